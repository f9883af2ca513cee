// The developer's side of the noise model: each frame's noise parameters and
// hot pixels, the noise-reduction context made on first use, and the unpack
// hook that repairs hot pixels on the graphics card.
#include <cstring>

#include "core/develop/gldev/developer_internal.h"
#include "core/develop/gldev/nr.h"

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
    if (s.hot_pixels && hot && hot_count > 0) {
        dev->hot = hot;
        dev->hot_count = hot_count;
    }
}

NrContext *dev_nr_context(Developer *dev)
{
    if (dev->nr || !dev->pipeline)
        return dev->nr;
    GlUnpackOps ops;
    gldev_unpack_ops(dev->pipeline, &ops);
    dev->nr = nr_create(&ops, gldev_linear_format(dev->pipeline), 1, dev->error, sizeof dev->error);
    return dev->nr;
}

int dev_hot_pixel_pass(void *user, GLuint q_texture, int width, int height)
{
    Developer *dev = (Developer *)user;
    return nr_fix_hot_pixels(dev->nr, q_texture, width, height, dev->hot, dev->hot_count, dev->error,
                             sizeof dev->error);
}
