// H.264 presets through libx264, linked directly.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/annexb_gen/annexb_gen.h"

extern "C" {
#include <x264.h>
}

// Encodes generated test pictures to H.264 with libx264 and passes each coded frame with its
// timestamps to a sink. A row of this table supplies size, bit depth, profile and a
// semicolon-separated option string. The encode function lays down its own settings, then the
// row's options, then the profile, and opens the encoder from the result. One picture buffer is
// redrawn for each frame, and once the input ends the encoder is drained of the frames it still
// holds.
static const AnnexbPreset kPresets[] = {
    {"baseline", "h264", 64, 48, 8, "baseline", "", "Constrained Baseline, CAVLC, no B-frames"},
    {"main", "h264", 64, 48, 8, "main", "bframes=2", "Main with B-frames"},
    {"high", "h264", 64, 48, 8, "high", "bframes=2", "High with 8x8 transform"},
    {"lossless", "h264", 64, 48, 8, nullptr, "qp=0", "qp 0: High 4:4:4 Predictive (244) with 4:2:0"},
    {"cqm-jvt", "h264", 64, 48, 8, "high", "cqm=jvt", "JVT default scaling matrices"},
    {"cqm-custom", "h264", 64, 48, 8, "high",
     "cqm4iy=6,13,20,28,13,20,28,32,20,28,32,37,28,32,37,42;"
     "cqm4py=10,14,20,24,14,20,24,27,20,24,27,30,24,27,30,34;"
     "cqm4ic=8,8,8,8,8,8,8,8,8,8,8,8,8,8,8,9;cqm4pc=16,16,16,16,16,16,16,16,16,16,16,16,16,16,16,16;"
     "cqm8i=6,10,13,16,18,23,25,27,10,11,16,18,23,25,27,29,13,16,18,23,25,27,29,31,16,18,23,25,27,29,31,33,"
     "18,23,25,27,29,31,33,36,23,25,27,29,31,33,36,38,25,27,29,31,33,36,38,40,27,29,31,33,36,38,40,42;"
     "cqm8p=9,13,15,17,19,21,22,24,13,13,17,19,21,22,24,25,15,17,19,21,22,24,25,27,17,19,21,22,24,25,27,28,"
     "19,21,22,24,25,27,28,30,21,22,24,25,27,28,30,32,22,24,25,27,28,30,32,33,24,25,27,28,30,32,33,35",
     "custom scaling matrices (coded deltas)"},
    {"hrd", "h264", 64, 48, 8, "high", "nal-hrd=vbr;bitrate=300;vbv-maxrate=400;vbv-bufsize=800",
     "NAL HRD, VBR, with VBV"},
    {"hrd-cbr", "h264", 64, 48, 8, "high", "nal-hrd=cbr;bitrate=300;vbv-maxrate=300;vbv-bufsize=600",
     "NAL HRD, CBR"},
    {"interlaced", "h264", 64, 64, 8, "high", "interlaced=1;bframes=2", "MBAFF: frame_mbs_only 0"},
    {"odd-size", "h264", 70, 46, 8, "high", "", "70x46: frame cropping"},
    {"sar", "h264", 64, 48, 8, "high", "sar=7:5", "aspect_ratio_idc 255 with sar 7:5"},
    {"sar-idc", "h264", 64, 48, 8, "high", "sar=1:1", "aspect_ratio_idc 1"},
    {"bframes0", "h264", 64, 48, 8, "high", "bframes=0", "no B-frames: POC type 2"},
    {"bframes3", "h264", 64, 48, 8, "high", "bframes=3;b-pyramid=normal", "3 B-frames: POC type 0"},
    {"cavlc", "h264", 64, 48, 8, "main", "cabac=0;bframes=1", "CAVLC"},
    {"weightp", "h264", 64, 48, 8, "high", "weightp=2;weightb=1;bframes=2", "weighted prediction"},
    {"colour-709", "h264", 64, 48, 8, "high", "colorprim=bt709;transfer=bt709;colormatrix=bt709",
     "VUI colour 1/1/1"},
    {"colour-2020", "h264", 64, 48, 8, "high", "colorprim=bt2020;transfer=smpte2084;colormatrix=bt2020nc",
     "VUI colour 9/16/9"},
    {"vui-full", "h264", 64, 48, 8, "high",
     "overscan=show;videoformat=pal;fullrange=on;colorprim=bt470bg;transfer=bt470bg;colormatrix=bt470bg;chromaloc=2;"
     "aud=1;pic-struct=1",
     "every VUI group: overscan, video format, full range, chroma location, pic_struct"},
    {"high10", "h264", 64, 48, 10, "high10", "bframes=2", "High 10 (when the library offers 10 bits)"},
};

// Callers borrow the rows: the table has static storage and is not theirs to free.
const AnnexbPreset *annexb_gen_x264_presets(int *n_out)
{
    *n_out = (int)(sizeof kPresets / sizeof kPresets[0]);
    return kPresets;
}

// Draws frame t as planar 4:2:0. Chroma is halved both ways, so a 70x46 picture has 35x23 chroma
// planes.
static void fill(x264_picture_t *pic, const AnnexbPreset *p, int t)
{
    for (int plane = 0; plane < 3; plane++) {
        int w = plane ? p->width / 2 : p->width;
        int h = plane ? p->height / 2 : p->height;
        for (int y = 0; y < h; y++) {
            // The stride is in bytes and may exceed the visible width, so each row start is
            // computed from it and not from w.
            uint8_t *row = pic->img.plane[plane] + (size_t)y * pic->img.i_stride[plane];
            for (int x = 0; x < w; x++) {
                uint16_t v = annexb_gen_sample(plane, x, y, t, p->bit_depth);
                // Deeper samples take two bytes in host order, so x = 3 lands on bytes 6 and 7.
                if (p->bit_depth > 8)
                    memcpy(row + 2 * x, &v, 2);
                else
                    row[x] = (uint8_t)v;
            }
        }
    }
}

// Returns 0 on success and -1 on failure. A result of 1 means that the library refused the profile
// or the encoder for a preset above 8 bits, which a caller can tell apart from a real failure.
int annexb_gen_x264(const AnnexbPreset *p, int frames, AnnexbSink *sink, char *err, int errlen)
{
    x264_param_t prm;
    // This fills the whole structure, so it has to come before every assignment below.
    if (x264_param_default_preset(&prm, "medium", nullptr) < 0) {
        snprintf(err, (size_t)errlen, "libx264: no medium preset");
        return -1;
    }
    prm.i_bitdepth = p->bit_depth;
    // The high-depth flag tells the library that input samples are 16 bits wide. It must agree
    // with the two-byte samples that fill() writes.
    prm.i_csp = X264_CSP_I420 | (p->bit_depth > 8 ? X264_CSP_HIGH_DEPTH : 0);
    prm.i_width = p->width;
    prm.i_height = p->height;
    prm.i_fps_num = 25;
    prm.i_fps_den = 1;
    // One tick is one frame at 25 fps, which lets the loop use the frame number as the timestamp.
    prm.i_timebase_num = 1;
    prm.i_timebase_den = 25;
    prm.i_threads = 1;
    prm.b_deterministic = 1;
    prm.i_log_level = X264_LOG_ERROR;
    prm.b_annexb = 1;
    // Parameter sets are repeated in the stream at key frames, so the headers are not fetched with
    // a separate call.
    prm.b_repeat_headers = 1;
    prm.i_keyint_max = 4;  // a key frame with its headers every few frames
    auto set = [](void *ctx, const char *k, const char *v) { return x264_param_parse((x264_param_t *)ctx, k, v); };
    // Options come after the settings above, so a preset can override them.
    if (!annexb_gen_options(p->options, "libx264", set, &prm, err, errlen))
        return -1;
    // The profile goes last because it constrains what the options chose. The lossless preset has
    // none, since qp 0 does not fit the High profile.
    if (p->profile && x264_param_apply_profile(&prm, p->profile) < 0) {
        snprintf(err, (size_t)errlen, "libx264 refused profile %s", p->profile);
        return p->bit_depth > 8 ? 1 : -1;
    }
    x264_t *enc = x264_encoder_open(&prm);
    if (!enc) {
        snprintf(err, (size_t)errlen, "libx264 cannot open an encoder for %s (%d-bit)", p->name, p->bit_depth);
        return p->bit_depth > 8 ? 1 : -1;
    }
    x264_picture_t pic, out;
    if (x264_picture_alloc(&pic, prm.i_csp, p->width, p->height) < 0) {
        x264_encoder_close(enc);
        snprintf(err, (size_t)errlen, "out of memory");
        return -1;
    }
    int rc = 0;
    // Frames go in while t < frames; after that a null picture pulls out delayed ones until none
    // remain. The counter keeps rising while draining, so an error message can name a number past
    // the last input frame.
    for (int t = 0; t < frames || x264_encoder_delayed_frames(enc) > 0; t++) {
        x264_nal_t *nals = nullptr;
        int n_nal = 0;
        int size;
        if (t < frames) {
            fill(&pic, p, t);
            pic.i_pts = t;
            size = x264_encoder_encode(enc, &nals, &n_nal, &pic, &out);
        } else {
            size = x264_encoder_encode(enc, &nals, &n_nal, nullptr, &out);
        }
        // A negative size is an error. Zero means that the encoder kept the frame for later, so
        // nothing is written in that pass.
        if (size < 0) {
            snprintf(err, (size_t)errlen, "libx264 failed on frame %d", t);
            rc = -1;
            break;
        }
        // The NAL payloads of one call lie back to back in one buffer.
        if (size > 0 && !annexb_gen_put(sink, nals[0].p_payload, (size_t)size, out.i_pts, out.i_dts, out.b_keyframe)) {
            snprintf(err, (size_t)errlen, "write failed");
            rc = -1;
            break;
        }
    }
    // Errors inside the loop break out to here, so the picture and the encoder are released on
    // those paths too.
    x264_picture_clean(&pic);
    x264_encoder_close(enc);
    return rc;
}
