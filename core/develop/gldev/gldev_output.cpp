// The output pass: its settings (filter, LUT, log curve, stabilisation), the
// uniforms of the programs that sample the way it does, the pass itself
// with the cache of the horizontal Catmull-Rom pass, and the loading of a
// linear picture in place of a developed frame.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/base/vx_base.h"
#include "core/develop/cpudev.h"
#include "core/develop/cube_lut.h"
#include "core/develop/gldev/gldev_internal.h"

namespace {

// Indexed like GldevOutputLocations::loc, so the order must match the GLDEV_G_, GLDEV_E_ and
// GLDEV_L_..._LOC constants that the setters below use. A name out of place would send values to
// the wrong uniform.
const char *const k_output_names[GLDEV_OUT_UNIFORMS] = {
    "uAA",      "uCrop",  "uFs",      "uVp",    "uWarp",    "uWarpKr",  "uWarpKtC", "uWarpGeom", "uStab",
    "uStabH",   "uCopy",  "uOW",      "uLinear", "uTone",   "uProfile", "uWhite",   "uLog",      "uSigned",
    "uGamut",   "uLutMode", "uLutN",  "uLut1Min", "uLut1Max", "uLut3Min", "uLut3Max",
};

// The programs whose locations the record keeps, in out_loc order.
constexpr GldevProgram k_output_programs[3] = {GLDEV_PROG_AREA, GLDEV_PROG_CATROM_H, GLDEV_PROG_CATROM_V};
// Indices into out_loc, which must keep the order of k_output_programs.
enum { OUT_AREA, OUT_HORIZONTAL, OUT_VERTICAL };

// The diagonal of a 3 x 3 matrix sits at 0, 4 and 8, the multiples of 4.
void set_identity(float m[9])
{
    for (int i = 0; i < 9; i++)
        m[i] = i % 4 == 0 ? 1.0f : 0.0f;
}

void delete_lut_textures(GlPipeline *p)
{
    if (p->lut1_tex)
        vxgl.DeleteTextures(1, &p->lut1_tex);
    if (p->lut3_tex)
        vxgl.DeleteTextures(1, &p->lut3_tex);
    p->lut1_tex = p->lut3_tex = 0;
    // Without this, gldev_set_lut could match lut_identity and skip the upload although the
    // textures are gone.
    p->lut_loaded = 0;
}

// A table counts only with at least two entries a side and its data present. The shift binds
// before the or, so a 1D table alone gives mode 1, a 3D table alone 2, and both 3.
void lut_mode_of(GlPipeline *p, const CubeLut *lut)
{
    const int has1 = lut->size_1d >= 2 && lut->table_1d, has3 = lut->size_3d >= 2 && lut->table_3d;
    p->lut_mode = has1 | has3 << 1;
    const float n[4] = {(float)(has1 ? lut->size_1d : 0), (float)(has3 ? lut->size_3d : 0), 0, 0};
    memcpy(p->lut_n, n, sizeof n);
    for (int k = 0; k < 3; k++) {
        p->lut1_min[k] = lut->domain_1d_min[k];
        p->lut1_max[k] = lut->domain_1d_max[k];
        p->lut3_min[k] = lut->domain_3d_min[k];
        p->lut3_max[k] = lut->domain_3d_max[k];
    }
    // The domains have three channels and the uniforms four, so the last one is filled with the
    // plain range 0 to 1.
    p->lut1_min[3] = p->lut3_min[3] = 0;
    p->lut1_max[3] = p->lut3_max[3] = 1;
}

// Returns with the texture still bound to target, which upload_1d and upload_3d rely on for their
// storage and upload calls. Nearest filtering makes a lookup return stored entries unblended.
GLuint make_lut_texture(GLenum target)
{
    GLuint t = 0;
    vxgl.GenTextures(1, &t);
    vxgl.BindTexture(target, t);
    vxgl.TexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    vxgl.TexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    vxgl.TexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    vxgl.TexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (target == GL_TEXTURE_3D)
        vxgl.TexParameteri(target, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    return t;
}

// The 1D table as rows of 1024 entries (the last row zero-padded). -1 when
// the padded copy cannot be made.
int upload_1d(GlPipeline *p, const CubeLut *lut)
{
    const int n = lut->size_1d;
    // A table of 1500 entries becomes 1024 x 2 texels, of which the last 548 stay zero from
    // calloc. One of 1024 or fewer is a single row exactly as wide as the table.
    const int w = n < 1024 ? n : 1024, h = (n + 1023) / 1024;
    float *rows = (float *)calloc((size_t)w * h * 3, sizeof(float));
    if (!rows)
        return -1;
    memcpy(rows, lut->table_1d, (size_t)n * 3 * sizeof(float));
    p->lut1_tex = make_lut_texture(GL_TEXTURE_2D);
    vxgl.TexStorage2D(GL_TEXTURE_2D, 1, GL_RGB32F, w, h);
    vxgl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGB, GL_FLOAT, rows);
    // TexSubImage2D has read client memory by the time it returns, so the copy can go at once.
    free(rows);
    return 0;
}

void upload_3d(GlPipeline *p, const CubeLut *lut)
{
    const int n = lut->size_3d;
    p->lut3_tex = make_lut_texture(GL_TEXTURE_3D);
    vxgl.TexStorage3D(GL_TEXTURE_3D, 1, GL_RGB32F, n, n, n);
    vxgl.TexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, n, n, n, GL_RGB, GL_FLOAT, lut->table_3d);
}

// A location of -1 marks a uniform the program does not have. Skipping it lets one set of calls
// serve the area program and both Catmull-Rom programs.
void uniform_vec4(GLint loc, const float *v)
{
    if (loc >= 0)
        vxgl.Uniform4fv(loc, 1, v);
}

void uniform_int(GLint loc, int v)
{
    if (loc >= 0)
        vxgl.Uniform1i(loc, v);
}

// Scale and origin of the output W x H in the active area (step 1 of the
// pass): the developed area at the crop origin, scaled to the output or,
// with the centre crop, to the full size and moved by its offset.
void output_geometry(const GlPipeline *p, int width, int height, double scale[2], double origin[2])
{
    const DevParams &d = p->params;
    const int full[2] = {d.crop_full_width, d.crop_full_height};
    const int offset[2] = {d.crop_offset_x, d.crop_offset_y};
    const int out[2] = {width, height};
    // The centre crop applies only when both full sides are set; otherwise the source is scaled to
    // the output itself.
    const bool centre = full[0] > 0 && full[1] > 0;
    for (int k = 0; k < 2; k++) {
        // Active pixels per output pixel: 6000 source pixels over an output of 1920 give 3.125.
        // With a full width of 3000 the scale is 2 whatever the output width, and an offset of 100
        // moves the origin by 200 active pixels.
        scale[k] = (double)d.source_size[k] / (centre ? full[k] : out[k]);
        // Turns the crop origin into active-area coordinates. Widening first keeps the subtraction
        // from overflowing an int.
        origin[k] = (double)((i64)d.crop_origin[k] - d.active_origin[k]);
        if (centre)
            origin[k] += scale[k] * offset[k];
    }
}

// The intermediate image of the horizontal Catmull-Rom pass for this frame
// at output width W: run unless it holds it already.
int horizontal_pass(GlPipeline *p, int width)
{
    // The key is the frame serial, the output width and the active height. The output height,
    // encoding and LUT are absent because this pass does not use them, so changing those reuses
    // the image.
    if (p->inter_valid && p->inter_serial == p->serial && p->inter_w == width && p->inter_h == p->q_h)
        return 0;
    if (!p->inter_tex || p->inter_w != width || p->inter_h != p->q_h) {
        if (p->inter_tex)
            vxgl.DeleteTextures(1, &p->inter_tex);
        p->inter_tex = gldev_make_texture(gldev_linear_format(p), width, p->q_h);
        p->inter_w = width;
        p->inter_h = p->q_h;
        // The old content went with the old texture. Should the new one fail, the missing
        // inter_tex makes the next call try again, even though the sizes already match.
        p->inter_valid = 0;
        if (!p->inter_tex)
            return -1;
    }
    const GldevOutputLocations *l = &p->out_loc[OUT_HORIZONTAL];
    vxgl.UseProgram(p->programs[GLDEV_PROG_CATROM_H]);
    vxgl.ActiveTexture(GL_TEXTURE0 + GLDEV_UNIT_LIN);
    vxgl.BindTexture(GL_TEXTURE_2D, p->linear_tex);
    // The height passed is that of the active area, because this pass resizes across only and
    // keeps one row for each active row. The vertical program then brings the rows to the output
    // height.
    gldev_set_geometry_uniforms(p, l, width, p->q_h, 0);
    uniform_int(l->loc[GLDEV_G_OW], width);
    vxgl.BindImageTexture(0, p->inter_tex, 0, GL_FALSE, 0, GL_WRITE_ONLY, gldev_linear_format(p));
    gldev_dispatch(width, p->q_h);
    p->inter_serial = p->serial;
    p->inter_valid = 1;
    return 0;
}

}  // namespace

void gldev_locate_output_uniforms(GLuint program, GldevOutputLocations *out)
{
    // A program of 0 gets -1 for every entry, which the setters skip; asking GL about program 0
    // would raise an error instead.
    for (int u = 0; u < GLDEV_OUT_UNIFORMS; u++)
        out->loc[u] = program ? vxgl.GetUniformLocation(program, k_output_names[u]) : -1;
}

void gldev_locate_output(GlPipeline *p)
{
    for (int k = 0; k < 3; k++)
        gldev_locate_output_uniforms(p->programs[k_output_programs[k]], &p->out_loc[k]);
    // Identity matrices are the defaults, so switching on a log curve without ever giving a gamut
    // leaves the colours unmixed.
    set_identity(p->log_gamut);
    for (int b = 0; b < 16; b++)
        set_identity(p->stab[b]);
}

void gldev_free_output(GlPipeline *p)
{
    delete_lut_textures(p);
    gldev_free_targets(p);
}

// An unknown mode is refused and the current filter stays.
int gldev_set_filter(GlPipeline *p, int mode)
{
    if (mode != CPUDEV_FILTER_BOX && mode != CPUDEV_FILTER_CATROM)
        return -1;
    p->filter_mode = mode;
    return 0;
}

int gldev_set_lut(GlPipeline *p, const CubeLut *lut)
{
    if (!lut || !((lut->size_1d >= 2 && lut->table_1d) || (lut->size_3d >= 2 && lut->table_3d))) {
        // Turns the LUT off but keeps its textures and identity, so setting the same one again
        // needs no upload.
        p->lut_mode = 0;
        return 0;
    }
    // Only the identity is compared. New tables under an unchanged identity would not reach the
    // textures; just the sizes and domains are read again.
    if (p->lut_loaded && p->lut_identity == lut->identity) {
        lut_mode_of(p, lut);
        return 0;
    }
    delete_lut_textures(p);
    // The old LUT is gone by now, so each failure below leaves the output with no LUT rather than
    // with the previous one.
    p->lut_mode = 0;
    if (lut->size_1d > LUT_1D_SIZE_MAX || lut->size_3d > LUT_3D_SIZE_MAX)
        return -1;
    gldev_drain_errors();
    if (lut->size_1d >= 2 && lut->table_1d && upload_1d(p, lut) != 0) {
        delete_lut_textures(p);
        return -1;
    }
    if (lut->size_3d >= 2 && lut->table_3d)
        upload_3d(p, lut);
    vxgl.BindTexture(GL_TEXTURE_2D, 0);
    vxgl.BindTexture(GL_TEXTURE_3D, 0);
    // Storage the driver refuses shows up only as a GL error, so both uploads are judged here
    // together.
    if (gldev_drain_errors() != GL_NO_ERROR) {
        delete_lut_textures(p);
        return -1;
    }
    lut_mode_of(p, lut);
    // Recorded only after the uploads succeeded, so a failed LUT is uploaded again the next time
    // it is set.
    p->lut_identity = lut->identity;
    p->lut_loaded = 1;
    return 0;
}

// A null gamut keeps the matrix set before. The curve takes effect only with the GLDEV_OUT_LOG
// profile, see gldev_set_encode_uniforms.
int gldev_set_log_curve(GlPipeline *p, int curve, const float gamut[9])
{
    p->log_curve = curve;
    if (gamut)
        memcpy(p->log_gamut, gamut, sizeof p->log_gamut);
    return 0;
}

// Only notes the request. Existing slot textures are replaced at the next gldev_output_to_texture,
// which compares this flag with the one they were made with.
void gldev_set_float_textures(GlPipeline *p, int flag)
{
    p->float_textures = flag ? 1 : 0;
}

// Null switches stabilisation off and leaves the old matrices unused. While it is on,
// gldev_output_pass takes the area program whatever the filter mode.
void gldev_set_stab_warp(GlPipeline *p, const float h[16 * 9])
{
    p->stab_on = h != nullptr;
    if (h)
        memcpy(p->stab, h, sizeof p->stab);
}

void gldev_set_geometry_uniforms(GlPipeline *p, const GldevOutputLocations *l, int width, int height, int copy)
{
    double scale[2], origin[2];
    output_geometry(p, width, height, scale, origin);
    const GLint *loc = l->loc;
    if (loc[GLDEV_G_AA] >= 0)
        vxgl.Uniform2i(loc[GLDEV_G_AA], p->q_w, p->q_h);
    const float crop[4] = {(float)origin[0], (float)origin[1], (float)scale[0], (float)scale[1]};
    // The scale is held at 1 or more: 3.125 passes as it is, while an enlargement with a scale of
    // 0.5 gives 1.
    const float fs[4] = {(float)std::fmax(scale[0], 1.0), (float)std::fmax(scale[1], 1.0), 0, 0};
    const float vp[4] = {0, 0, (float)width, (float)height};
    uniform_vec4(loc[GLDEV_G_CROP], crop);
    uniform_vec4(loc[GLDEV_G_FS], fs);
    uniform_vec4(loc[GLDEV_G_VP], vp);
    uniform_int(loc[GLDEV_G_COPY], copy);
    uniform_int(loc[GLDEV_G_WARP], p->warp_on);
    // keep_params lays the 12 floats out as three vectors: kr, then kt with the centre, then the
    // radius and its inverse. They are sent only while the warp is on.
    if (p->warp_on) {
        uniform_vec4(loc[GLDEV_G_WARP_KR], p->warp);
        uniform_vec4(loc[GLDEV_G_WARP_KTC], p->warp + 4);
        uniform_vec4(loc[GLDEV_G_WARP_GEOM], p->warp + 8);
    }
    uniform_int(loc[GLDEV_G_STAB], p->stab_on);
    // The homographies are stored by rows and GL expects columns, hence the transpose flag. All 16
    // bands go in one call.
    if (p->stab_on && loc[GLDEV_G_STAB_H] >= 0)
        vxgl.UniformMatrix3fv(loc[GLDEV_G_STAB_H], 16, GL_TRUE, &p->stab[0][0]);
}

// The log profile is sent as linear output with profile 0 plus the curve. Any other profile sends
// curve 0, so a curve left set from earlier has no effect on it.
void gldev_set_encode_uniforms(GlPipeline *p, const GldevOutputLocations *l, int profile, int tone, float white)
{
    const GLint *loc = l->loc;
    const int linear = profile == GLDEV_OUT_LOG;
    uniform_int(loc[GLDEV_E_LINEAR], linear);
    uniform_int(loc[GLDEV_E_TONE], tone);
    uniform_int(loc[GLDEV_E_PROFILE], linear ? 0 : profile);
    if (loc[GLDEV_E_WHITE] >= 0)
        vxgl.Uniform1f(loc[GLDEV_E_WHITE], white);
    uniform_int(loc[GLDEV_E_LOG], linear ? p->log_curve : 0);
    uniform_int(loc[GLDEV_E_SIGNED], p->signed_linear);
    if (loc[GLDEV_E_GAMUT] >= 0)
        vxgl.UniformMatrix3fv(loc[GLDEV_E_GAMUT], 1, GL_TRUE, p->log_gamut);
}

void gldev_set_lut_uniforms(GlPipeline *p, const GldevOutputLocations *l)
{
    const GLint *loc = l->loc;
    uniform_int(loc[GLDEV_L_MODE_LOC], p->lut_mode);
    // With mode 0 the sizes, domains and textures are not sent, and whatever the LUT units held
    // before stays bound.
    if (!p->lut_mode)
        return;
    uniform_vec4(loc[GLDEV_L_N_LOC], p->lut_n);
    uniform_vec4(loc[GLDEV_L_LUT1_MIN_LOC], p->lut1_min);
    uniform_vec4(loc[GLDEV_L_LUT1_MAX_LOC], p->lut1_max);
    uniform_vec4(loc[GLDEV_L_LUT3_MIN_LOC], p->lut3_min);
    uniform_vec4(loc[GLDEV_L_LUT3_MAX_LOC], p->lut3_max);
    vxgl.ActiveTexture(GL_TEXTURE0 + GLDEV_UNIT_LUT1);
    vxgl.BindTexture(GL_TEXTURE_2D, p->lut1_tex);
    vxgl.ActiveTexture(GL_TEXTURE0 + GLDEV_UNIT_LUT3);
    vxgl.BindTexture(GL_TEXTURE_3D, p->lut3_tex);
    // Unit 0 is made active again; its picture, bound by gldev_output_pass beforehand, is not
    // disturbed because the LUTs use units 2 and 3.
    vxgl.ActiveTexture(GL_TEXTURE0);
}

// Draws into whatever framebuffer is bound, so callers bind their target first and a frame must
// have been prepared or developed.
int gldev_output_pass(GlPipeline *p, int width, int height, int profile, int tone, float white)
{
    if (width < 1 || height < 1 || width > p->max_viewport || height > p->max_viewport || !p->linear_tex)
        return -1;
    gldev_drain_errors();
    double scale[2], origin[2];
    output_geometry(p, width, height, scale, origin);
    // An output pixel wider than the whole frame, or a scale that is no
    // number, belongs to other parameters than this frame's.
    for (int k = 0; k < 2; k++) {
        const int n = k ? p->q_h : p->q_w;
        // Written as !(scale > 0) so that a NaN is refused too, since every comparison with it is
        // false. An infinite scale fails the comparison with n.
        if (!(scale[k] > 0) || scale[k] > n || !std::isfinite(origin[k]) || std::fabs(origin[k]) > 1e7)
            return -1;
    }
    // An exact test is enough: equal integer sizes divide to exactly 1.0.
    const int copy = !p->warp_on && !p->stab_on && scale[0] == 1.0 && scale[1] == 1.0;
    const GldevOutputLocations *l;
    // The area program also serves the 1:1 copy and stabilised output when Catmull-Rom is
    // selected; only a plain resize takes the two-pass route.
    if (p->filter_mode == CPUDEV_FILTER_BOX || copy || p->stab_on) {
        l = &p->out_loc[OUT_AREA];
        vxgl.UseProgram(p->programs[GLDEV_PROG_AREA]);
        vxgl.ActiveTexture(GL_TEXTURE0 + GLDEV_UNIT_LIN);
        vxgl.BindTexture(GL_TEXTURE_2D, p->linear_tex);
    } else {
        // Has to come before UseProgram, since on a cache miss it switches to its own program and
        // binds another texture.
        if (horizontal_pass(p, width) != 0)
            return -1;
        l = &p->out_loc[OUT_VERTICAL];
        vxgl.UseProgram(p->programs[GLDEV_PROG_CATROM_V]);
        vxgl.ActiveTexture(GL_TEXTURE0 + GLDEV_UNIT_CRH);
        vxgl.BindTexture(GL_TEXTURE_2D, p->inter_tex);
    }
    vxgl.Viewport(0, 0, width, height);
    gldev_set_geometry_uniforms(p, l, width, height, copy);
    gldev_set_encode_uniforms(p, l, profile, tone, white);
    gldev_set_lut_uniforms(p, l);
    vxgl.BindVertexArray(p->vertex_array);
    // Four vertices as a strip make the two triangles of one quad.
    vxgl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    vxgl.BindVertexArray(0);
    vxgl.UseProgram(0);
    return gldev_drain_errors() == GL_NO_ERROR ? 0 : -1;
}

int gldev_load_linear(GlPipeline *p, const float *rgba, int w, int h, const DevParams *params)
{
    if (!rgba || w < GLDEV_MIN_SIDE || h < GLDEV_MIN_SIDE || w > p->max_texture || h > p->max_texture)
        return -1;
    // A frame of that active size: a plain Bayer description whose levels
    // pass the frame checks.
    DngInfo info;
    // Zeroing also sets the black levels and the active area's top and left to 0. The white level
    // of 65535 then lies above every black level, as gldev_levels_ok demands.
    memset(&info, 0, sizeof info);
    info.width = (u32)w;
    info.height = (u32)h;
    info.cfa_cols = info.cfa_rows = 2;
    const u8 rggb[4] = {0, 1, 1, 2};
    memcpy(info.cfa_pattern, rggb, 4);
    info.white_level = 65535;
    info.active_area[2] = h;
    info.active_area[3] = w;
    // Sizes linear_tex and stores the parameters. It also raises the serial, so a horizontal pass
    // cached from the previous picture is not reused.
    if (gldev_prepare_frame(p, &info, params, 0) != 0)
        return -1;
    // With an unpack buffer bound, GL would take rgba as an offset into it instead of a pointer.
    vxgl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    vxgl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    vxgl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    vxgl.BindTexture(GL_TEXTURE_2D, p->linear_tex);
    vxgl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, rgba);
    vxgl.BindTexture(GL_TEXTURE_2D, 0);
    return gldev_drain_errors() == GL_NO_ERROR ? 0 : -1;
}
