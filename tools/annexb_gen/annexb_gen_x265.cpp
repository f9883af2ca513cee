// HEVC presets through libx265, linked directly; the library of the preset's
// bit depth is taken with x265_api_get (Debian's build carries 8, 10 and 12).
// Preset names start with "hevc-", apart from the H.264 ones.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/annexb_gen/annexb_gen.h"

extern "C" {
#include <x265.h>
}

// Options every preset starts from: headers with every key frame, no
// version SEI, one thread, a key frame every few frames, and 32x32 coding
// tree units (a picture must hold at least one).
static const char kCommon[] = "repeat-headers=1;info=0;annexb=1;pools=none;frame-threads=1;lookahead-slices=0;"
                              "keyint=4;min-keyint=4;scenecut=0;ctu=32;log-level=error";

// Each row's options are applied after kCommon, so a row can replace a common setting: hevc-wpp
// turns pools=none into pools=2. Its 128x64 picture holds 4 by 2 coding tree units of 32, giving
// wavefronts a second row to work on.
static const AnnexbPreset kPresets[] = {
    {"hevc-main", "hevc", 64, 48, 8, "main", "bframes=2", "Main with B-frames"},
    {"hevc-main10", "hevc", 64, 48, 10, "main10", "bframes=2", "Main 10"},
    {"hevc-hrd", "hevc", 64, 48, 8, "main", "hrd=1;bitrate=300;vbv-maxrate=400;vbv-bufsize=800",
     "VUI HRD with its sub-layer HRD, VBV"},
    {"hevc-scaling-list", "hevc", 64, 48, 8, "main", "scaling-list=default", "default scaling lists"},
    {"hevc-temporal-layers", "hevc", 64, 48, 8, "main", "temporal-layers=1;bframes=3;b-pyramid=0",
     "two temporal sub-layers (sps_max_sub_layers_minus1 1)"},
    {"hevc-vui", "hevc", 64, 48, 10, "main10",
     "sar=7:5;overscan=show;videoformat=pal;range=full;colorprim=bt2020;transfer=smpte2084;"
     "colormatrix=bt2020nc;chromaloc=2;display-window=2,4,6,8",
     "every VUI group: SAR 7:5, overscan, video format, full range, colour 9/16/9, chroma location, "
     "display window, timing"},
    {"hevc-odd-size", "hevc", 70, 46, 8, "main", "", "70x46: conformance window"},
    {"hevc-main444-8", "hevc", 64, 48, 8, "main444-8", "", "4:4:4, range extensions profile"},
    {"hevc-wpp", "hevc", 128, 64, 8, "main", "pools=2;wpp=1", "wavefront parallel processing (entropy coding sync)"},
    {"hevc-wpp-off", "hevc", 64, 48, 8, "main", "wpp=0", "wavefront parallel processing off"},
    {"hevc-deblock", "hevc", 64, 48, 8, "main", "deblock=-2:3", "deblocking offsets tc -2, beta 3"},
    {"hevc-aq-off", "hevc", 64, 48, 8, "main", "aq-mode=0;cutree=0", "no adaptive quantisation: cu_qp_delta off"},
    {"hevc-weighted", "hevc", 64, 48, 8, "main", "weightp=1;weightb=1;bframes=2", "weighted P and B prediction"},
    {"hevc-sign-hide-off", "hevc", 64, 48, 8, "main", "signhide=0", "sign data hiding off"},
    {"hevc-constrained-intra", "hevc", 64, 48, 8, "main", "constrained-intra=1", "constrained intra prediction"},
    {"hevc-transquant-bypass", "hevc", 64, 48, 8, "main", "cu-lossless=1", "lossless coding units: transquant bypass"},
};

// libx265 keeps a few copies of option strings and a block of its own that
// param_free and encoder_close do not release: not ours to fix, so a leak
// check of this tool (sanitizer builds) passes over the library's frames.
extern "C" const char *__lsan_default_suppressions()
{
    // The leak checker finds this function by its exact name and reads one pattern per line. In a
    // build without the sanitizer nothing in this tool calls it.
    return "leak:libx265.so\n";
}

const AnnexbPreset *annexb_gen_x265_presets(int *n_out)
{
    *n_out = (int)(sizeof kPresets / sizeof kPresets[0]);
    return kPresets;
}

// Decides the chroma layout from the profile name: "main444-8" matches, while "main10" or a null
// profile means 4:2:0.
static bool is_444(const AnnexbPreset *p)
{
    return p->profile && strstr(p->profile, "444");
}

// One library option into the parameters of the library in use.
struct OptionTarget {
    // Library calls go through this table, because each bit depth has its own build behind it.
    const x265_api *api;
    x265_param *prm;
};

// Adapter that lets the shared option parser feed libx265. The context must be an OptionTarget,
// and param_parse's result is passed back unchanged, with 0 meaning accepted.
static int set_option(void *ctx, const char *key, const char *value)
{
    OptionTarget *t = (OptionTarget *)ctx;
    return t->api->param_parse(t->prm, key, value);
}

// Returns 0 on success, 1 when the library lacks the bit depth or refuses the profile, and -1 for
// other failures. Once the parameters are allocated, every exit goes through the out label.
int annexb_gen_x265(const AnnexbPreset *p, int frames, AnnexbSink *sink, char *err, int errlen)
{
    const x265_api *api = x265_api_get(p->bit_depth);
    if (!api) {
        snprintf(err, (size_t)errlen, "the installed libx265 has no %d-bit encoder", p->bit_depth);
        return 1;
    }
    x265_param *prm = api->param_alloc();
    if (!prm) {
        snprintf(err, (size_t)errlen, "out of memory");
        return -1;
    }
    // These variables are declared before the first goto because C++ does not allow a jump past an
    // initialised variable that is still in scope at the label. A new one at this level belongs
    // here too. The null pointers tell the cleanup what was never created.
    int rc = 0;
    x265_encoder *enc = nullptr;
    x265_picture *pic = nullptr;
    std::vector<uint8_t> planes[3];
    bool high = p->bit_depth > 8;
    bool full_chroma = is_444(p);
    OptionTarget target{api, prm};
    // The preset overwrites the parameters, so it runs before any field is set.
    if (api->param_default_preset(prm, "medium", nullptr) < 0) {
        snprintf(err, (size_t)errlen, "libx265: no medium preset");
        rc = -1;
        goto out;
    }
    prm->sourceWidth = p->width;
    prm->sourceHeight = p->height;
    prm->fpsNum = 25;
    prm->fpsDenom = 1;
    prm->internalCsp = full_chroma ? X265_CSP_I444 : X265_CSP_I420;
    // The common options go first so that the preset's own win. If the first call fails, the
    // second is not made.
    if (!annexb_gen_options(kCommon, "libx265", set_option, &target, err, errlen) ||
        !annexb_gen_options(p->options, "libx265", set_option, &target, err, errlen)) {
        rc = -1;
        goto out;
    }
    // Applied after all options, so that the profile is checked against the final settings.
    if (p->profile && api->param_apply_profile(prm, p->profile) < 0) {
        snprintf(err, (size_t)errlen, "libx265 refused profile %s", p->profile);
        rc = 1;
        goto out;
    }
    enc = api->encoder_open(prm);
    if (!enc) {
        snprintf(err, (size_t)errlen, "libx265 cannot open an encoder for %s (%d-bit)", p->name, p->bit_depth);
        rc = -1;
        goto out;
    }
    pic = api->picture_alloc();
    if (!pic) {
        snprintf(err, (size_t)errlen, "out of memory");
        rc = -1;
        goto out;
    }
    // Initialising resets the picture, so depth, colour space, planes and strides are set after
    // it.
    api->picture_init(prm, pic);
    pic->bitDepth = p->bit_depth;
    pic->colorSpace = prm->internalCsp;
    // The vectors own the sample memory and the picture only points into it. They must not be
    // resized while the encoder is being fed.
    for (int plane = 0; plane < 3; plane++) {
        int w = plane && !full_chroma ? p->width / 2 : p->width;
        int h = plane && !full_chroma ? p->height / 2 : p->height;
        int bytes = high ? 2 : 1;
        // Rows are packed without padding. A 10-bit 64x48 luma plane takes 64 * 48 * 2 = 6144
        // bytes with a stride of 128, and an 8-bit 70x46 picture has chroma planes of 35 * 23 =
        // 805 bytes.
        planes[plane].assign((size_t)w * h * bytes, 0);
        pic->planes[plane] = planes[plane].data();
        pic->stride[plane] = w * bytes;
    }
    // The loop has no bound of its own. It ends when a flushing call returns nothing, or on an
    // error.
    for (int t = 0;; t++) {
        x265_picture out;
        api->picture_init(prm, &out);
        x265_nal *nals = nullptr;
        uint32_t n_nal = 0;
        int got;
        if (t < frames) {
            for (int plane = 0; plane < 3; plane++) {
                int w = plane && !full_chroma ? p->width / 2 : p->width;
                int h = plane && !full_chroma ? p->height / 2 : p->height;
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++) {
                        uint16_t v = annexb_gen_sample(plane, x, y, t, p->bit_depth);
                        // The offset counts samples and is then doubled: with w = 64, x = 3 and y
                        // = 1 it is (64 + 3) * 2 = 134.
                        if (high)
                            memcpy(&planes[plane][((size_t)y * w + x) * 2], &v, 2);
                        else
                            planes[plane][(size_t)y * w + x] = (uint8_t)v;
                    }
            }
            pic->pts = t;
            got = api->encoder_encode(enc, &nals, &n_nal, pic, &out);
        } else {
            got = api->encoder_encode(enc, &nals, &n_nal, nullptr, &out);
        }
        if (got < 0) {
            snprintf(err, (size_t)errlen, "libx265 failed on frame %d", t);
            rc = -1;
            break;
        }
        // Zero while frames are still going in only means that the encoder is buffering. Once
        // input has ended it means that the encoder is empty.
        if (got == 0 && t >= frames)
            break;
        if (n_nal == 0)
            continue;
        // One access unit: the NAL units of one call, each with its start code.
        std::vector<uint8_t> au;
        for (uint32_t i = 0; i < n_nal; i++)
            au.insert(au.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
        bool key = out.sliceType == X265_TYPE_IDR || out.sliceType == X265_TYPE_I;
        if (!annexb_gen_put(sink, au.data(), au.size(), out.pts, out.dts, key)) {
            snprintf(err, (size_t)errlen, "write failed");
            rc = -1;
            break;
        }
    }
// Shared cleanup for success and failure. The picture and encoder may still be null after an early
// exit, but prm is always allocated by now. The sample planes are freed by their vectors on
// return.
out:
    if (pic)
        api->picture_free(pic);
    if (enc)
        api->encoder_close(enc);
    api->param_free(prm);
    return rc;
}
