// The developer's side of the noise model: each frame's noise parameters and
// hot pixels, the noise-reduction context made on first use, and the unpack
// hook that repairs hot pixels on the graphics card.
#include <cstdio>
#include <cstring>

#include "core/develop/gldev/developer_internal.h"
#include "core/develop/gldev/nr.h"

// Clears the previous frame's result first, so every early return leaves no parameters and no hot
// pixels. The parameters are filled in a local and copied only when the model succeeded.
void dev_frame_noise(Developer *dev, int frame_index, const DngInfo *info)
{
    const DevSettings &s = dev->settings;
    dev->nr_params_ok = 0;
    dev->hot = nullptr;
    dev->hot_count = 0;
    if (!s.noise_model || !info)
        return;
    NrFrameParams fp;
    memset(&fp, 0, sizeof fp);
    const u32 *hot = nullptr;
    int hot_count = 0;
    if (nmodel_frame_params(s.noise_model, frame_index, info, &fp, &hot, &hot_count) != 0)
        return;
    fp.valid = 1;
    fp.mix = 1;
    fp.colour_programs = 1;
    fp.strength = s.nr_strength;
    fp.ahd = s.demosaic == 1 ? 1 : 0;
    dev->nr_params = fp;
    dev->nr_params_ok = 1;
    // The list is borrowed from the model, so the model must outlive its use in this frame.
    if (s.hot_pixels && hot && hot_count > 0) {
        dev->hot = hot;
        dev->hot_count = hot_count;
    }
}

NrContext *dev_nr_context(Developer *dev)
{
    // A failed creation leaves null, so the next call tries again. Without a pipeline null comes
    // back with no new message.
    if (dev->nr || !dev->pipeline)
        return dev->nr;
    GlUnpackOps ops;
    gldev_unpack_ops(dev->pipeline, &ops);
    dev->nr = nr_create(&ops, gldev_linear_format(dev->pipeline), 1, dev->error, sizeof dev->error);
    return dev->nr;
}

// Needs dev->nr to exist already; dev_develop_gpu makes sure of that before it installs this hook.
int dev_hot_pixel_pass(void *user, GLuint q_texture, int width, int height)
{
    Developer *dev = (Developer *)user;
    return nr_fix_hot_pixels(dev->nr, q_texture, width, height, dev->hot, dev->hot_count, dev->error,
                             sizeof dev->error);
}

int dev_nr_runs(const Developer *dev, const DngInfo *info)
{
    const DevSettings &s = dev->settings;
    // Written as a negated comparison so that a NaN strength also turns noise reduction off.
    if (!dev->nr_params_ok || !(s.nr_strength > 0) || s.demosaic < 0 || s.demosaic > 1 || !s.noise_model)
        return 0;
    // The frame's own active area: a smaller later frame develops plainly.
    u32 w = 0, h = 0;
    dng_active_size(info, &w, &h);
    return w >= 512 && h >= 512;
}

int dev_nr_frame(Developer *dev, int frame_index, const DngInfo *info, int signed_linear)
{
    // Collects the reason apart from dev->error, because the final message is written into
    // dev->error and could not safely read its text from there.
    char step[256] = "";
    int rc = -1;
    GlPipeline *p = dev->pipeline;
    if (!dev_nr_context(dev)) {
        snprintf(step, sizeof step, "%s", dev->error);
    } else if (gldev_prepare_frame(p, info, &dev->params, dev->settings.demosaic) != 0) {
        // The pipeline must have taken the frame before its linear texture and active size are
        // asked for below.
        snprintf(step, sizeof step, "the pipeline cannot take the frame");
    } else {
        NrFrameInput in;
        memset(&in, 0, sizeof in);
        in.linear_texture = gldev_linear_texture(p);
        gldev_active_size(p, &in.width, &in.height);
        in.upload_flag = 1;
        in.upload_info = *info;
        in.info = info;
        in.params = &dev->params;
        in.transfer = dev_srgb_encode;
        in.hot = dev->hot;
        in.hot_count = dev->hot_count;
        in.signed_linear = signed_linear;
        rc = nr_run(dev->nr, &in, &dev->nr_params, 0, nullptr, nullptr, step, sizeof step);
    }
    if (rc != 0) {
        vx_err(dev->error, sizeof dev->error, "frame %d: noise reduction failed: %.199s", frame_index, step);
        return -1;
    }
    return 0;
}
