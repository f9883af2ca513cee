// The software encoder transforms against their libraries called directly
// with the same parameters in the same run: 120 frames of 1920 x 1080 NV12
// through the libx264 transform and x264_encoder_encode, 60 through the
// libx265 transform and x265's encoder_encode. The layer adds one frame
// copy into the sample and a packet queue; the ratio of times must stay at
// or below 1.1.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <x264.h>
#include <x265.h>

#include "bench/bench_util.h"
#include "platform/transform/vx_transform.h"
#include "platform/transform/vxt_soft.h"

namespace {

constexpr int W = 1920, H = 1080;
// NV12 takes one luma byte per pixel and half as many chroma bytes: 1920 x 1080 x 3 / 2 =
// 3,110,400.
constexpr size_t kFrameBytes = (size_t)W * H * 3 / 2;

// Eight moving pictures, used in turn.
std::vector<std::vector<uint8_t>> make_frames()
{
    std::vector<std::vector<uint8_t>> f(8, std::vector<uint8_t>(kFrameBytes));
    for (int k = 0; k < 8; k++)
        for (size_t i = 0; i < kFrameBytes; i++) {
            size_t x = i % W, y = i / W;
            // Luma is a diagonal ramp from 16 to 215 in steps 8 pixels wide, raised by 3 from one
            // picture to the next, which makes it move. Chroma runs from 112 to 143 and is the
            // same in all eight.
            f[k][i] = i < (size_t)W * H ? (uint8_t)(16 + (x / 8 + y / 8 + k * 3) % 200) : (uint8_t)(128 + (x % 32) - 16);
        }
    return f;
}

// The configuration the transform resolves from quality 70 and the types.
VxtSoftConfig config()
{
    VxtSoftConfig c;
    // Fields not set below must read as zero, not as stack contents.
    memset(&c, 0, sizeof c);
    c.width = W;
    c.height = H;
    c.fps_num = 30;
    c.fps_den = 1;
    c.rate = VXT_SOFT_CRF;
    // This and the fields around it must agree with the quality and types set in through_layer;
    // otherwise the two sides encode differently and main reports unequal sizes.
    c.crf = 24;
    c.bframes = -1;
    c.primaries = VXT_PRIMARIES_BT709;
    c.transfer = VXT_TRANSFER_BT709;
    c.matrix = VXT_MATRIX_BT709;
    return c;
}

// Through the layer: returns the bytes that came out.
size_t through_layer(VxtCodec codec, const std::vector<std::vector<uint8_t>> &frames, int n)
{
    VxtActivate **acts = nullptr;
    uint32_t n_acts = 0;
    VxtTransform *t = nullptr;
    if (vxt_enum(codec, VXT_ENUM_ALL, &acts, &n_acts) < 0 || !n_acts || vxt_activate_object(acts[0], &t) < 0) {
        fprintf(stderr, "bench_transform: no transform\n");
        exit(1);
    }
    vxt_codec_set_value(t, VXT_PROP_RATE_CONTROL, VXT_RC_QUALITY);
    vxt_codec_set_value(t, VXT_PROP_QUALITY, 70);
    // The output type (k = 0, the compressed one) is set before the input type (k = 1, NV12).
    for (int k = 0; k < 2; k++) {
        VxtAttributes *a = vxt_attr_create();
        vxt_attr_set_u32(a, VXT_MT_MAJOR, VXT_MAJOR_VIDEO);
        vxt_attr_set_u32(a, VXT_MT_SUBTYPE,
                         k ? VXT_SUBTYPE_NV12 : codec == VXT_CODEC_H264 ? VXT_SUBTYPE_H264 : VXT_SUBTYPE_HEVC);
        vxt_attr_set_u64(a, VXT_MT_FRAME_SIZE, vxt_pack(W, H));
        vxt_attr_set_u64(a, VXT_MT_FRAME_RATE, vxt_pack(30, 1));
        if ((k ? vxt_transform_set_input_type(t, a) : vxt_transform_set_output_type(t, a)) < 0) {
            fprintf(stderr, "bench_transform: type refused\n");
            exit(1);
        }
        vxt_attr_free(a);
    }
    size_t bytes = 0;
    // Empties the packet queue until the transform has no more to give. Each sample belongs to the
    // caller, so it is freed here once its length is counted.
    auto take = [&] {
        VxtOutput o = {nullptr};
        while (vxt_transform_process_output(t, &o) == VXT_OK) {
            size_t len = 0;
            vxt_sample_data(o.sample, nullptr, &len);
            bytes += len;
            vxt_sample_free(o.sample);
            o.sample = nullptr;
        }
    };
    vxt_transform_process_message(t, VXT_MSG_START_OF_STREAM);
    // One sample carries every frame; its contents, length and time are rewritten for each.
    VxtSample *s = vxt_sample_create(kFrameBytes);
    for (int i = 0; i < n; i++) {
        memcpy(vxt_sample_data(s, nullptr, nullptr), frames[i % frames.size()].data(), kFrameBytes);
        vxt_sample_set_length(s, kFrameBytes);
        vxt_sample_set_time(s, 333333LL * i);
        // A transform that is not accepting wants its output taken first, so the queue is emptied
        // and the same sample offered again; moving on instead would lose a frame.
        while (vxt_transform_process_input(t, s) == VXT_E_NOTACCEPTING)
            take();
        take();
    }
    // The encoder holds frames back for lookahead and reordering. Draining brings them out, and
    // without it the byte count would fall short of the direct run's.
    vxt_transform_process_message(t, VXT_MSG_DRAIN);
    take();
    vxt_sample_free(s);
    vxt_transform_shutdown(t);
    vxt_enum_free(acts, n_acts);
    return bytes;
}

size_t direct_x264(const std::vector<std::vector<uint8_t>> &frames, int n)
{
    VxtSoftConfig c = config();
    x264_param_t p;
    // The layer's own function fills the parameters, so the library gets the same settings as the
    // transform.
    if (vxt_x264_fill_params(&c, &p) < 0)
        exit(1);
    x264_t *enc = x264_encoder_open(&p);
    x264_picture_t pic, out;
    x264_picture_init(&pic);
    pic.img.i_csp = X264_CSP_NV12;
    pic.img.i_plane = 2;
    // Both strides are W: a chroma row holds W / 2 pairs of two bytes.
    pic.img.i_stride[0] = pic.img.i_stride[1] = W;
    x264_nal_t *nals;
    int n_nal;
    size_t bytes = 0;
    for (int i = 0; i < n; i++) {
        uint8_t *f = (uint8_t *)frames[i % frames.size()].data();
        pic.img.plane[0] = f;
        pic.img.plane[1] = f + (size_t)W * H;
        pic.i_pts = 333333LL * i;
        // Returns the bytes of the packet, 0 while the frame is only buffered, or a negative
        // error; only a positive count is added.
        int b = x264_encoder_encode(enc, &nals, &n_nal, &pic, &out);
        bytes += b > 0 ? (size_t)b : 0;
    }
    // A null picture asks for a delayed frame, repeated until none is left.
    while (x264_encoder_delayed_frames(enc) > 0) {
        int b = x264_encoder_encode(enc, &nals, &n_nal, nullptr, &out);
        bytes += b > 0 ? (size_t)b : 0;
    }
    x264_encoder_close(enc);
    return bytes;
}

// x265 reads planar input: the direct caller splits the chroma too.
size_t direct_x265(const std::vector<std::vector<uint8_t>> &frames, int n)
{
    VxtSoftConfig c = config();
    const x265_api *api = x265_api_get(8);
    x265_param *p = api->param_alloc();
    if (vxt_x265_fill_params(&c, api, p) < 0)
        exit(1);
    x265_encoder *enc = api->encoder_open(p);
    x265_picture *pic = api->picture_alloc(), out;
    api->picture_init(p, pic);
    api->picture_init(p, &out);
    std::vector<uint8_t> planes(kFrameBytes);
    pic->planes[0] = planes.data();
    // U starts at byte 2,073,600 and V a quarter of the luma size later, at 2,592,000.
    pic->planes[1] = planes.data() + (size_t)W * H;
    pic->planes[2] = planes.data() + (size_t)W * H * 5 / 4;
    pic->stride[0] = W;
    pic->stride[1] = pic->stride[2] = W / 2;
    x265_nal *nals;
    uint32_t n_nal;
    size_t bytes = 0;
    // Unlike x264's, this encode call does not return a byte count, so the sizes of the NAL units
    // are summed.
    auto add = [&] {
        for (uint32_t k = 0; k < n_nal; k++)
            bytes += nals[k].sizeBytes;
    };
    for (int i = 0; i < n; i++) {
        const uint8_t *f = frames[i % frames.size()].data();
        memcpy(planes.data(), f, (size_t)W * H);
        const uint8_t *cc = f + (size_t)W * H;
        uint8_t *u = planes.data() + (size_t)W * H, *v = u + (size_t)W * H / 4;
        // Bytes 0, 2, 4 of the interleaved chroma go to U and 1, 3, 5 to V, 518,400 of each. This
        // split is part of the timed work.
        for (size_t k = 0; k < (size_t)W * H / 4; k++) {
            u[k] = cc[2 * k];
            v[k] = cc[2 * k + 1];
        }
        pic->pts = 333333LL * i;
        if (api->encoder_encode(enc, &nals, &n_nal, pic, &out) > 0)
            add();
    }
    while (api->encoder_encode(enc, &nals, &n_nal, nullptr, &out) > 0)
        add();
    api->picture_free(pic);
    api->encoder_close(enc);
    api->param_free(p);
    api->cleanup();
    return bytes;
}

} // namespace

int main()
{
    std::vector<std::vector<uint8_t>> frames = make_frames();
    int status = 0;
    const struct {
        const char *name;
        VxtCodec codec;
        int n;
        size_t (*direct)(const std::vector<std::vector<uint8_t>> &, int);
    } rows[] = {{"x264", VXT_CODEC_H264, 120, direct_x264}, {"x265", VXT_CODEC_HEVC, 60, direct_x265}};
    for (const auto &r : rows) {
        // Alternating runs, the best of two each.
        size_t b_layer = 0, b_direct = 0;
        double t_layer = 1e30, t_direct = 1e30;
        for (int k = 0; k < 2; k++) {
            double t0 = vxbench::now_s();
            b_direct = r.direct(frames, r.n);
            double t1 = vxbench::now_s();
            b_layer = through_layer(r.codec, frames, r.n);
            double t2 = vxbench::now_s();
            t_direct = std::min(t_direct, t1 - t0);
            t_layer = std::min(t_layer, t2 - t1);
        }
        // Below 1.1 the layer costs under a tenth extra: 2.10 s against 2.00 s gives 1.05.
        double ratio = t_layer / t_direct;
        printf("%s: %d frames 1920x1080: layer %.2f s (%zu bytes), library %.2f s (%zu bytes), ratio %.3f (target <= 1.1)%s\n",
               r.name, r.n, t_layer, b_layer, t_direct, b_direct, ratio, ratio <= 1.1 ? "" : " NOT MET");
        // A ratio over the target is a figure to report, like every other
        // bench's; only outputs that differ mean the comparison is void.
        if (b_layer != b_direct) {
            printf("%s: the outputs differ in size: not the same parameters\n", r.name);
            status = 1;
        }
    }
    return status;
}
