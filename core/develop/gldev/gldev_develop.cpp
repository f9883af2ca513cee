// One frame through the pipeline: the checks, the textures of its size, the
// unpack pass with its hook, and the frame's parameters kept for the output.
#include "core/base/vx_base.h"
#include "core/develop/gldev/gldev_internal.h"

namespace {

// The Q and linear textures at the active size, re-made only when it
// changes. -1 when either cannot be made.
int size_textures(GlPipeline *p, int w, int h)
{
    if (p->q_tex && p->linear_tex && p->q_w == w && p->q_h == h)
        return 0;
    if (p->q_tex)
        vxgl.DeleteTextures(1, &p->q_tex);
    if (p->linear_tex)
        vxgl.DeleteTextures(1, &p->linear_tex);
    p->q_tex = gldev_make_texture(GL_R32UI, w, h);
    p->linear_tex = gldev_make_texture(gldev_linear_format(p), w, h);
    p->q_w = w;
    p->q_h = h;
    if (!p->q_tex || !p->linear_tex) {
        p->q_w = p->q_h = 0;
        return -1;
    }
    return 0;
}

// The frame's parameters for the passes after the demosaic: a new serial,
// the DevParams and the lens warp narrowed to floats.
void keep_params(GlPipeline *p, const DevParams *params)
{
    p->serial++;
    p->params = *params;
    const WarpModel &m = params->warp;
    p->warp_on = params->warp_on && m.active != 0;
    const double w[12] = {m.kr[0], m.kr[1], m.kr[2], m.kr[3], m.kt[0], m.kt[1],
                          m.cx_px, m.cy_px, m.radius_px, m.inv_radius, 0, 0};
    for (int i = 0; i < 12; i++)
        p->warp[i] = (float)w[i];
}

// The checks of both entry points, the errors already pending drained, and
// the textures sized: -1 when the frame cannot go through.
int begin_frame(GlPipeline *p, const DngInfo *info, int demosaic)
{
    if (gldev_frame_ok(p, info, demosaic) != 0)
        return -1;
    gldev_drain_errors();
    u32 w = 0, h = 0;
    dng_active_size(info, &w, &h);
    if (size_textures(p, (int)w, (int)h) != 0)
        return -1;
    return gldev_size_demosaic_textures(p, demosaic);
}

}  // namespace

int gldev_frame_ok(const GlPipeline *p, const DngInfo *info, int demosaic)
{
    if (!dng_cfa_is_bayer(info) || demosaic < 0 || demosaic > 3 || !gldev_levels_ok(info))
        return -1;
    const i64 top = info->active_area[0], left = info->active_area[1];
    const i64 bottom = info->active_area[2], right = info->active_area[3];
    if (top < 0 || left < 0 || bottom > (i64)info->height || right > (i64)info->width)
        return -1;
    const i64 w = right - left, h = bottom - top;
    if (w < GLDEV_MIN_SIDE || h < GLDEV_MIN_SIDE || w > p->max_texture || h > p->max_texture)
        return -1;
    return 0;
}

int gldev_prepare_frame(GlPipeline *p, const DngInfo *info, const DevParams *params, int demosaic)
{
    if (begin_frame(p, info, demosaic) != 0)
        return -1;
    keep_params(p, params);
    return gldev_drain_errors() == GL_NO_ERROR ? 0 : -1;
}

int gldev_develop(GlPipeline *p, const DngInfo *info, const DevParams *params, int demosaic)
{
    // The unpack reads the active rows: only a frame whose bytes were all
    // uploaded goes on.
    u64 need;
    if (gldev_raw_need(info, &need) != 0 || need > p->raw_ready)
        return -1;
    if (begin_frame(p, info, demosaic) != 0)
        return -1;
    const int w = p->q_w, h = p->q_h;
    const GLuint unpack = p->programs[GLDEV_PROG_UNPACK];
    if (gldev_set_unpack_uniforms(p, unpack, 0, info, info->active_area[1], info->active_area[0],
                                  params->gain_maps_on) != 0)
        return -1;
    vxgl.Uniform2i(p->loc_aa, w, h);
    vxgl.Uniform3fv(p->loc_wb, 1, params->wb_mul);
    vxgl.BindImageTexture(0, p->q_tex, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R32UI);
    gldev_dispatch(w, h);
    if (p->hook && p->hook(p->hook_user, p->q_tex, w, h) != 0)
        return -1;
    gldev_run_demosaic(p, info, params, demosaic);
    vxgl.ActiveTexture(GL_TEXTURE0);
    keep_params(p, params);
    return gldev_drain_errors() == GL_NO_ERROR ? 0 : -1;
}
