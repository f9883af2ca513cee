// One frame through the developer: its private description, then the card's
// road (upload, pipeline, stabilisation, output pass into the slot) or the
// processor's (linearise, hot pixels, demosaic, colour, resampling).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/container/source/frame_source.h"
#include "core/develop/cpudev.h"
#include "core/develop/cpudev_output.h"
#include "core/develop/dev_geometry.h"
#include "core/develop/dng_color.h"
#include "core/develop/gain_map.h"
#include "core/develop/gldev/developer_internal.h"
#include "core/develop/gldev/gldev_output.h"

int dev_prepare_frame(Developer *dev, const DngInfo *frame, DngInfo *copy)
{
    const DevSettings &s = dev->settings;
    *copy = *frame;
    // Only a strength strictly between 0 and 1 changes the gains. The buffer and its capacity are
    // passed by address because they live in the developer and serve later frames too.
    if (s.vignette > 0 && s.vignette < 1 && copy->gain_maps.n_maps > 0 &&
        dng_gainmap_pow(&copy->gain_maps, s.vignette, &dev->gain_buf, &dev->gain_cap) != 0) {
        vx_err(dev->error, sizeof dev->error, "out of memory (GainMap)");
        return -1;
    }
    // Must come before dev_warp_setup, which reads the scaled warp from the copy.
    if (s.warp > 0 && s.warp < 1)
        warp_scale(&copy->warp, s.warp);
    dev_warp_setup(&dev->params, dev->first, &copy->warp, s.warp > 0);
    const DngInfo *profile = dng_profile_equal(copy, dev->first) ? dev->first : copy;
    // The colour is computed again only when the profile differs from the cached one. Exposure and
    // white point are not compared, so changing them alone does not refresh params here.
    if (!dng_profile_equal(profile, &dev->cached_profile)) {
        const double white[2] = {s.wb_x, s.wb_y};
        dng_color_compact(profile, s.ev, 1.0f, s.wb_manual ? white : nullptr, &dev->params);
        dev->cached_profile = *profile;
    }
    return 0;
}

float dev_srgb_encode(float x)
{
    // Written so that NaN fails the first comparison and becomes 0. An input of 0.5 encodes to
    // about 0.735.
    x = x > 0 ? (x < 1 ? x : 1) : 0;
    return x <= 0.0031308f ? 12.92f * x : 1.055f * powf(x, 0.41666666f) - 0.055f;
}

int dev_develop_gpu(Developer *dev, const SourceFrame *frame, const DngInfo *info)
{
    GlPipeline *p = dev->pipeline;
    const DevSettings &s = dev->settings;
    // Signed output is asked for with HDR on, or with a curve other than Rec.709 and no LUT. The
    // HDR mode is read at development, so switching it later takes effect here only with the next
    // developed frame.
    const int is_signed = dev->hdr.mode != 0 || (!s.lut && s.curve != CURVE_REC709);
    gldev_set_signed(p, is_signed);
    // Stays -1 when the frame has neither an uploaded buffer nor raw data; the noise is then
    // cleared and development fails below.
    int raw = -1;
    if (dev->uploaded) {
        raw = gldev_use_raw_buffer(p, dev->uploaded, info);
        // Given up even when the pipeline refused it, so that a buffer is never used for a second
        // frame.
        dev->uploaded = 0;
    } else if (frame->raw_data) {
        raw = gldev_upload_raw(p, frame->raw_data, info);
    }
    dev_trace_mark(-1, 1, 1);
    if (raw == 0)
        dev_frame_noise(dev, (int)frame->index, info);
    else
        dev_frame_noise(dev, -1, nullptr);
    // Noise reduction takes the place of gldev_develop and receives the hot list itself, so the
    // unpack hook is not set on this way.
    if (raw == 0 && dev_nr_runs(dev, info))
        return dev_nr_frame(dev, (int)frame->index, info, is_signed);
    // Hot pixels are repaired on Q, right after the unpack, for this frame
    // only.
    if (dev->hot_count > 0) {
        // The hook passes dev->nr on without creating it, so the context must exist before the
        // hook can run.
        if (!dev_nr_context(dev))
            return -1;
        gldev_set_unpack_hook(p, dev_hot_pixel_pass, dev);
    }
    const int rc = raw == 0 ? gldev_develop(p, info, &dev->params, s.demosaic) : -1;
    // Removed on failure too, or the next frame would run the repair without having asked for it.
    gldev_set_unpack_hook(p, nullptr, nullptr);
    if (rc != 0) {
        vx_err(dev->error, sizeof dev->error, "frame %d: GPU development failed", frame->index);
        return -1;
    }
    return 0;
}

int dev_repair_hot_pixels(uint16_t *px, int width, int height, const uint32_t *list, int count)
{
    if (count <= 0)
        return 0;
    uint16_t *values = (uint16_t *)malloc((size_t)count * sizeof(uint16_t));
    if (!values)
        return -1;
    // Beyond an edge, the nearest index of the same parity (the same CFA
    // colour): a plain clamp takes column 1's left neighbours from column 0.
    auto clamp = [](int v, int n) {
        // Column 1 looking two to the left gives -1, and -1 & 1 = 1. At the far edge with n = 100,
        // 100 becomes 98 and 101 becomes 99. The final clamp is for pictures one photosite wide or
        // high.
        if (v < 0)
            v = v & 1;
        else if (v >= n)
            v = n - 1 - ((v - n + 1) & 1);
        return v < 0 ? 0 : v >= n ? n - 1 : v;
    };
    for (int i = 0; i < count; i++) {
        const int x = (int)(list[i] & 0xFFFF), y = (int)(list[i] >> 16);
        // Leaves values[i] unset, so the second loop has to make the same test before it writes.
        if (x >= width || y >= height)
            continue;
        uint16_t n[8];
        int k = 0;
        for (int dy = -2; dy <= 2; dy += 2)
            for (int dx = -2; dx <= 2; dx += 2)
                if (dx || dy)
                    n[k++] = px[(size_t)clamp(y + dy, height) * width + clamp(x + dx, width)];
        std::sort(n, n + 8);
        // The mean of the fourth and fifth of the sorted eight, halves rounded up: 100 and 103
        // give 204 / 2 = 102. One or two hot neighbours sort to the end and do not count.
        values[i] = (uint16_t)(((unsigned)n[3] + n[4] + 1) / 2);
    }
    // A second loop, because writing at once would let one repaired pixel feed the repair of a
    // listed neighbour.
    for (int i = 0; i < count; i++) {
        const int x = (int)(list[i] & 0xFFFF), y = (int)(list[i] >> 16);
        if (x < width && y < height)
            px[(size_t)y * width + x] = values[i];
    }
    free(values);
    return 0;
}

// The stages are chained with ok, so the first failure skips the rest, and all failures share one
// message. The result lands in cpu_frame[slot]; marking the slot ready is left to dev_develop.
int dev_develop_cpu(Developer *dev, const SourceFrame *frame, const DngInfo *info, int slot)
{
    const DevSettings &s = dev->settings;
    u32 w = 0, h = 0;
    dng_active_size(info, &w, &h);
    // The work buffers hold the first frame's active area: a frame wider or
    // taller than that is refused.
    bool ok = frame->samples && w > 0 && h > 0 && w <= dev->act_w && h <= dev->act_h;
    AhdParams ahd;
    cpudev_lab_matrix(&dev->params, &ahd);
    ahd.lab = dev->lab;
    const size_t n = (size_t)w * h;
    dev_frame_noise(dev, (int)frame->index, info);
    WorkerPool *pool = dev->cpu_pool;
    // Hot pixels are repaired before the demosaic, which would otherwise spread them into their
    // neighbours.
    ok = ok && cpudev_linearize_kept(&dev->linear, info, frame->samples, &dev->params, dev->work_lin, pool) == 0 &&
         dev_repair_hot_pixels(dev->work_lin, (int)w, (int)h, dev->hot, dev->hot_count) == 0 &&
         cpudev_demosaic(info->cfa_pattern, s.demosaic, dev->work_lin, (int)w, (int)h, &ahd, dev->work_rgb, pool) ==
             0;
    if (ok) {
        cpudev_color_matrix_pool(&dev->params, dev->work_rgb, n, dev->work_frgb, dev->transfer == 3, pool);
        // Transfer 3 leaves the processor as linear values; otherwise the SDR output is made.
        ok = cpudev_develop_frame(dev->work_frgb, (int)w, (int)h, &dev->params, dev->out_w, dev->out_h,
                                  dev->transfer == 3 ? (int)CPUDEV_CURVE_LINEAR : (int)CPUDEV_OUT_SDR, 1,
                                  dev->params.exposure_gain, s.lut,
                                  s.filter == 0 ? CPUDEV_FILTER_BOX : CPUDEV_FILTER_CATROM, dev->cpu_frame[slot],
                                  pool) == 0;
    }
    if (!ok) {
        vx_err(dev->error, sizeof dev->error, "frame %d: CPU development failed", frame->index);
        return -1;
    }
    return 0;
}

namespace {

// The stabilisation of this frame from the callback, when one is set.
void run_callback(Developer *dev, const SourceFrame *frame)
{
    if (!dev->callback)
        return;
    float h[16][9];
    memset(h, 0, sizeof h);
    const int rc = dev->callback(dev->callback_user, (uint32_t)frame->index, &dev->params, (int32_t)dev->act_w,
                                 (int32_t)dev->act_h, h);
    // A failed callback clears the warp, so the frame does not inherit the one set for an earlier
    // frame. This has to run between development and the output pass.
    gldev_set_stab_warp(dev->pipeline, rc == 0 ? &h[0][0] : nullptr);
}

}  // namespace

int dev_gpu_frame(Developer *dev, const SourceFrame *frame)
{
    // The description that belongs to the samples wins over the frame's own when there is one.
    const DngInfo *src = frame->samples_dng ? frame->samples_dng : &frame->dng;
    DngInfo info;
    if (dev_prepare_frame(dev, src, &info) != 0) {
        // dev_develop_gpu, which normally gives up the buffer, is not reached on this path.
        dev->uploaded = 0;
        return -1;
    }
    if (dev_develop_gpu(dev, frame, &info) != 0)
        return -1;
    run_callback(dev, frame);
    return 0;
}

int dev_develop(Developer *dev, const SourceFrame *frame, int frame_number)
{
    if (!dev)
        return -1;
    if (frame_number < 0 || !frame) {
        vx_err(dev->error, sizeof dev->error, "frame %d: no such frame", frame_number);
        dev->uploaded = 0;
        return -1;
    }
    // Slots are reused in turn: with 4 slots, frame 10 goes to slot 2 and replaces frame 6. The
    // slot is marked not ready first and ready only at the end, so a failure in between never
    // shows the older frame as this one.
    const int slot = frame_number % dev->slots;
    dev->slot_ready[slot] = 0;
    const DngInfo *src = frame->samples_dng ? frame->samples_dng : &frame->dng;
    DngInfo info;
    // A buffer named for this development is given up with it, also when
    // the frame fails before it reaches the card.
    if (dev_prepare_frame(dev, src, &info) != 0) {
        dev->uploaded = 0;
        return -1;
    }
    if (!dev->pipeline) {
        if (dev_develop_cpu(dev, frame, &info, slot) != 0)
            return -1;
        dev->slot_ready[slot] = 1;
        dev->error[0] = 0;
        return 0;
    }
    GlPipeline *p = dev->pipeline;
    // The mapped pointer belongs to the slot's earlier frame and must not be read while the slot
    // is filled again.
    dev->slot_out[slot] = nullptr;
    if (dev_develop_gpu(dev, frame, &info) != 0)
        return -1;
    run_callback(dev, frame);
    const float white = dev->params.exposure_gain;
    const int rc = dev->settings.texture_output
                       ? gldev_output_to_texture(p, slot, dev->out_w, dev->out_h, dev->transfer, 1, white)
                       : gldev_output_to_pack_buffer(p, slot, dev->out_w, dev->out_h, dev->transfer, 1, white);
    dev_trace_mark(-1, 2, 1);
    if (rc != 0) {
        vx_err(dev->error, sizeof dev->error, "frame %d: GPU output failed", frame->index);
        return -1;
    }
    dev->slot_ready[slot] = 1;
    dev->error[0] = 0;
    return 0;
}
