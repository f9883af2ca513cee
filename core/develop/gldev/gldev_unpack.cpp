// The unpack uniforms of a frame, the gain-map texture they point at, and
// the unpack operations another module's own unpack programs use.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/base/vx_base.h"
#include "core/develop/gain_map.h"
#include "core/develop/gldev/gldev_internal.h"

namespace {

// OpenGL's int uniforms are signed: 0xFFFFFFFF cast directly would turn into -1, so it becomes
// 2147483647 and still acts as a very large bound.
int clamp_int(u32 v)
{
    return v > 0x7FFFFFFFu ? 0x7FFFFFFF : (int)v;
}

// Chooses the map of each CFA phase: found only for four maps of one grid
// that are the phases' planes, each with gains.
void choose_maps(const GainMapSet *set, GldevGain *g, int order[4])
{
    // Clearing first makes each early return mean no gain. The order is to be used only when found
    // is set.
    memset(g, 0, sizeof *g);
    if (!dng_gainmap_cfa4_order(set, order))
        return;
    for (int ph = 0; ph < 4; ph++)
        if (!set->maps[order[ph]].gains)
            return;
    const GainMap &m = set->maps[order[0]];
    // A map of no points covers nothing: gain 1, as on the processor.
    if (m.map_points_h < 1 || m.map_points_v < 1)
        return;
    g->found = 1;
    // The geometry puts vertical before horizontal, but the points below are horizontal first,
    // because they become the texture's width and height.
    g->geom[0] = (float)m.map_spacing_v;
    g->geom[1] = (float)m.map_spacing_h;
    g->geom[2] = (float)m.map_origin_v;
    g->geom[3] = (float)m.map_origin_h;
    g->pts[0] = clamp_int(m.map_points_h);
    g->pts[1] = clamp_int(m.map_points_v);
    // Spacing and origin come from the first map, as the grid is shared, but each phase keeps its
    // own area.
    for (int ph = 0; ph < 4; ph++) {
        const GainMap &k = set->maps[order[ph]];
        g->area[ph][0] = clamp_int(k.top);
        g->area[ph][1] = clamp_int(k.left);
        g->area[ph][2] = clamp_int(k.bottom);
        g->area[ph][3] = clamp_int(k.right);
    }
}

// Refreshes the gain maps from the frame's set: the choice when the set's
// stamp changed (or no texture exists), the texture re-made only for a new
// size. -1 for maps beyond the texture limit or no memory.
int refresh_gain(GlPipeline *p, const GainMapSet *set)
{
    // The stamp is made invalid so that the next frame with maps chooses afresh. The texture is
    // kept and can be filled again.
    if (set->n_maps == 0) {
        p->gain_stamp_valid = 0;
        p->gain.found = 0;
        return 0;
    }
    if (p->gain_stamp_valid && p->gain_stamp == set->stamp && (p->gain_tex || !p->gain.found))
        return 0;
    int order[4];
    choose_maps(set, &p->gain, order);
    // Recorded before the texture work, so each failure below takes it back; the next frame then
    // tries again instead of trusting an upload that never happened.
    p->gain_stamp = set->stamp;
    p->gain_stamp_valid = 1;
    if (!p->gain.found)
        return 0;
    const int w = p->gain.pts[0], h = p->gain.pts[1];
    if (w > p->max_texture || h > p->max_texture) {
        p->gain_stamp_valid = 0;
        p->gain.found = 0;
        return -1;
    }
    // One texel per grid point, with the gain of phase ph in channel ph. The cast comes first so
    // that the whole product is computed in size_t.
    float *texels = (float *)malloc((size_t)w * h * 4 * sizeof(float));
    if (!texels) {
        p->gain_stamp_valid = 0;
        p->gain.found = 0;
        return -1;
    }
    for (int ph = 0; ph < 4; ph++) {
        const GainMap &m = set->maps[order[ph]];
        // Every map has the first one's points (cfa4 order checked that).
        for (size_t i = 0; i < (size_t)w * h; i++)
            texels[i * 4 + ph] = m.gains[i * m.map_planes];
    }
    vxgl.ActiveTexture(GL_TEXTURE0 + GLDEV_UNIT_GAIN);
    // A texture of the same size is overwritten in place; its immutable storage cannot be resized,
    // so a new size means a new texture.
    if (!p->gain_tex || p->gain_w != w || p->gain_h != h) {
        if (p->gain_tex)
            vxgl.DeleteTextures(1, &p->gain_tex);
        p->gain_tex = gldev_make_texture(GL_RGBA32F, w, h);
        p->gain_w = w;
        p->gain_h = h;
    }
    vxgl.BindTexture(GL_TEXTURE_2D, p->gain_tex);
    // Texels come from memory whatever an adopted context had bound.
    vxgl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    vxgl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    vxgl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    vxgl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, texels);
    vxgl.ActiveTexture(GL_TEXTURE0);
    free(texels);
    // Tested after the texels are freed, so this path leaks nothing. The 0 name forces a new
    // texture next time, even though gain_w and gain_h already hold the size.
    if (!p->gain_tex) {
        p->gain_stamp_valid = 0;
        p->gain.found = 0;
        return -1;
    }
    return 0;
}

// Another module's program index is shifted by one, because entry 0 belongs to the pipeline's own
// unpack program. An index out of range is ignored here and refused later by ops_set.
void ops_locate(void *user, GLuint program, int index)
{
    GlPipeline *p = (GlPipeline *)user;
    if (index < 0 || index + 1 >= GLDEV_UNPACK_ENTRIES)
        return;
    for (int u = 0; u < GLDEV_UNPACK_UNIFORMS; u++)
        p->unpack_loc[index + 1][u] = vxgl.GetUniformLocation(program, gldev_unpack_uniform_names[u]);
}

// Reports success without work: ops_set binds the raw and linearisation buffers the pipeline
// already holds.
int ops_upload(void *, int, const DngInfo *)
{
    return 0;
}

// Needs ops_locate for the same index beforehand; until then the locations are -1 and the values
// go nowhere.
int ops_set(void *user, GLuint program, int index, const DngInfo *info, int left, int top, int gain_switch)
{
    if (index < 0 || index + 1 >= GLDEV_UNPACK_ENTRIES)
        return -1;
    return gldev_set_unpack_uniforms((GlPipeline *)user, program, index + 1, info, left, top, gain_switch);
}

}  // namespace

int gldev_levels_ok(const DngInfo *info)
{
    if (!std::isfinite(info->white_level))
        return 0;
    for (int k = 0; k < 4; k++) {
        // The negated test also refuses NaN, which a plain range <= 0 would let by. White 16383
        // over black 512 leaves 15871 and passes; black equal to white leaves 0 and fails. Two
        // finite levels can still differ by more than a float holds, hence the last test.
        const float b = info->black_level[k], range = info->white_level - b;
        if (!std::isfinite(b) || !(range > 0) || !std::isfinite(range))
            return 0;
    }
    return 1;
}

// The locations of the entry must come from this same program. Levels and CFA colours are checked
// before any OpenGL call, and on success the program is left current with its buffers bound, ready
// for the dispatch.
int gldev_set_unpack_uniforms(GlPipeline *p, GLuint program, int entry, const DngInfo *info, int left, int top,
                              int gain_switch)
{
    if (entry < 0 || entry >= GLDEV_UNPACK_ENTRIES || !gldev_levels_ok(info))
        return -1;
    GLint cfa[4];
    for (int k = 0; k < 4; k++) {
        if (info->cfa_pattern[k] > 2)
            return -1;
        cfa[k] = info->cfa_pattern[k];
    }
    // Runs even when gain_switch is 0, so maps that cannot be uploaded fail the frame in that case
    // too.
    if (refresh_gain(p, &info->gain_maps) != 0)
        return -1;
    const GLint *loc = p->unpack_loc[entry];
    u32 aw = 0, ah = 0;
    dng_active_size(info, &aw, &ah);
    // A missing table counts as no entries, and a longer one is cut to GLDEV_LIN_ENTRIES.
    const u32 n_lin =
        info->linearization ? (info->n_linearization < GLDEV_LIN_ENTRIES ? info->n_linearization : GLDEV_LIN_ENTRIES)
                            : 0;
    const int has_gain = gain_switch && p->gain.found;
    vxgl.UseProgram(program);
    vxgl.Uniform1ui(loc[GLDEV_U_BASE], 0);
    vxgl.Uniform1ui(loc[GLDEV_U_ROW_BYTES], info->row_bytes);
    vxgl.Uniform1i(loc[GLDEV_U_BPS], info->bits_per_sample);
    vxgl.Uniform1i(loc[GLDEV_U_BIG_ENDIAN], info->big_endian ? 1 : 0);
    vxgl.Uniform2i(loc[GLDEV_U_ACTIVE], left, top);
    vxgl.Uniform4iv(loc[GLDEV_U_CFA], 1, cfa);
    vxgl.Uniform4fv(loc[GLDEV_U_BLACK], 1, info->black_level);
    vxgl.Uniform1f(loc[GLDEV_U_WHITE], info->white_level);
    vxgl.Uniform1i(loc[GLDEV_U_NLIN], (GLint)n_lin);
    vxgl.Uniform2i(loc[GLDEV_U_ACT_SIZE], clamp_int(aw), clamp_int(ah));
    vxgl.Uniform1i(loc[GLDEV_U_HAS_GAIN], has_gain);
    // Without gain these uniforms keep the values of an earlier frame; uHasGain is what tells the
    // shader.
    if (has_gain) {
        vxgl.Uniform4fv(loc[GLDEV_U_GAIN_GEOM], 1, p->gain.geom);
        vxgl.Uniform2i(loc[GLDEV_U_GAIN_PTS], p->gain.pts[0], p->gain.pts[1]);
        vxgl.Uniform4iv(loc[GLDEV_U_GAIN_AREA], 4, &p->gain.area[0][0]);
    }
    vxgl.Uniform1i(loc[GLDEV_U_GAIN_TEX], GLDEV_UNIT_GAIN);
    vxgl.ActiveTexture(GL_TEXTURE0 + GLDEV_UNIT_GAIN);
    vxgl.BindTexture(GL_TEXTURE_2D, p->gain_tex);
    vxgl.ActiveTexture(GL_TEXTURE0);
    // A raw buffer supplied by the caller takes precedence over the pipeline's own.
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, GLDEV_BIND_RAW, p->caller_raw ? p->caller_raw : p->raw_buffer);
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, GLDEV_BIND_LIN, p->lin_buffer);
    return 0;
}

// The table holds the pipeline as a bare pointer, so it must not be used after
// gldev_pipeline_free.
void gldev_unpack_ops(GlPipeline *p, GlUnpackOps *out)
{
    out->user = p;
    out->locate = ops_locate;
    out->upload = ops_upload;
    out->set = ops_set;
}
