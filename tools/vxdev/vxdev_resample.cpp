// vxdev resample IN.rgb48 W H OUTW OUTH OUT.rgb48 [--filter box|catrom]
//   [--gpu] [--out linear|sdr|hlg|pq|log:ID] [--white W] [--lut F.cube]
//   [--warp kr0,kr1,kr2,kr3,kt0,kt1]:
// raw rgb48le pixels (value / 65535, linear light) through the output stage
// of a development: scaled (default Catmull-Rom), through the lens warp
// (centre in the middle of the picture) and encoded: linear (default), SDR
// (Rec.709 with the highlight knee up to W, default 1), HLG, PQ or a camera
// log curve with its gamut (an id without a curve encodes as V-Log, 10);
// the LUT applies to sdr, hlg and pq. The processor road is
// cpudev_develop_frame; --gpu loads the picture into the card pipeline's
// linear texture and reads its pack buffer. Written as rgb48le (clamped to
// 0..1, times 65535, rounded).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/develop/cpudev.h"
#include "core/develop/cube_lut.h"
#include "core/develop/curves.h"
#include "core/develop/gldev/gldev_output.h"
#include "core/develop/warp_model.h"
#include "tools/vxdev/vxdev.h"

namespace {

// What the output is encoded as.
struct Encoding {
    int profile = GLDEV_OUT_LOG;  // GLDEV_OUT_*
    int log = 0;                  // with GLDEV_OUT_LOG: 0 linear, else the curve
    float white = 1.0f;
    CurveDesc desc;
};

bool parse_out(const char *text, Encoding *e)
{
    static const char *const k_names[3] = {"sdr", "hlg", "pq"};
    for (int k = 0; k < 3; k++)
        if (!strcmp(text, k_names[k])) {
            e->profile = k;
            return true;
        }
    if (!strcmp(text, "linear"))
        return true;
    int id;
    if (strncmp(text, "log:", 4) != 0 || !vxdev_parse_count(text + 4, 1, 1000000, &id) || id == CURVE_REC709)
        return false;
    if (curve_descriptor(&e->desc, (unsigned)id) != 0)
        curve_descriptor(&e->desc, CURVE_VLOG);
    e->log = e->desc.id;
    return true;
}

bool parse_warp(const char *text, int w, int h, DevParams *p)
{
    double v[6];
    const char *s = text;
    for (int k = 0; k < 6; k++) {
        const char *comma = strchr(s, ',');
        const size_t n = comma ? (size_t)(comma - s) : strlen(s);
        char one[64];
        if ((k < 5) != (comma != nullptr) || n >= sizeof one)
            return false;
        memcpy(one, s, n);
        one[n] = 0;
        if (!vxdev_parse_double(one, &v[k]) || !(v[k] > -1e6 && v[k] < 1e6))
            return false;
        s = comma ? comma + 1 : s + n;
    }
    WarpParams wp;
    memset(&wp, 0, sizeof wp);
    wp.valid = 1;
    wp.planes = 1;
    memcpy(wp.kr[0], v, 4 * sizeof(double));
    memcpy(wp.kt[0], v + 4, 2 * sizeof(double));
    wp.cx = wp.cy = 0.5;
    warp_model_init(&wp, w, h, &p->warp);
    p->warp_on = p->warp.active != 0.0;
    return true;
}

// The processor road: floats out, then the codes.
bool develop_cpu(const float *src, int w, int h, const DevParams *p, int ow, int oh, int filter, const Encoding &e,
                 const CubeLut *lut, uint16_t *codes)
{
    std::unique_ptr<float[]> dst(new (std::nothrow) float[(size_t)ow * oh * 3]);
    if (!dst) {
        vxdev_fail("out of memory");
        return false;
    }
    const int mode = e.profile == GLDEV_OUT_LOG ? CPUDEV_CURVE_LINEAR : e.profile;
    if (cpudev_develop_frame(src, w, h, p, ow, oh, mode, 1, e.white, lut, filter, dst.get()) != 0) {
        vxdev_fail("cannot be resampled to %dx%d", ow, oh);
        return false;
    }
    if (e.profile == GLDEV_OUT_LOG && e.log != 0)
        curve_apply_rows(&e.desc, dst.get(), 3, ow, oh, codes);
    else
        curve_quantise_rows(dst.get(), 3, ow, oh, codes);
    return true;
}

// The card's road: the picture as the pipeline's linear image, one output
// into a pack buffer.
bool develop_gpu(const float *src, int w, int h, const DevParams *p, int ow, int oh, int filter, const Encoding &e,
                 const CubeLut *lut, uint16_t *codes)
{
    GlPipeline *gp = vxdev_gpu_pipeline();
    if (!gp)
        return false;
    char text[256] = "";
    std::unique_ptr<float[]> rgba(new (std::nothrow) float[(size_t)w * h * 4]);
    bool ok = rgba != nullptr;
    for (size_t i = 0; ok && i < (size_t)w * h; i++) {
        memcpy(&rgba[4 * i], src + 3 * i, 12);
        rgba[4 * i + 3] = 1;
    }
    const int linear = e.profile == GLDEV_OUT_LOG;
    gldev_set_signed(gp, linear);
    ok = ok && gldev_check_limits(gp, w, h, ow, oh, 0, text, sizeof text) == 0;
    ok = ok && gldev_load_linear(gp, rgba.get(), w, h, p) == 0 && gldev_set_filter(gp, filter) == 0 &&
         gldev_set_lut(gp, lut) == 0 && gldev_set_log_curve(gp, e.log, &e.desc.m[0][0]) == 0 &&
         gldev_output_to_pack_buffer(gp, 0, ow, oh, e.profile, 1, e.white) == 0;
    const uint16_t *px = ok ? gldev_map_pack_buffer(gp, 0) : nullptr;
    if (px)
        memcpy(codes, px, (size_t)ow * oh * 6);
    else
        vxdev_fail("GPU output of %dx%d failed%s%s", ow, oh, text[0] ? ": " : "", text);
    gldev_pipeline_free(gp);
    return px != nullptr;
}

}  // namespace

bool vxdev_parse_count(const char *text, int lo, int hi, int *out)
{
    double v;
    if (!vxdev_parse_double(text, &v) || !(v >= lo && v <= hi) || v != (int)v)
        return false;
    *out = (int)v;
    return true;
}

int vxdev_cmd_resample(int argc, char **argv)
{
    const char k_usage[] =
        "usage: vxdev resample IN.rgb48 W H OUTW OUTH OUT.rgb48 [--filter box|catrom] [--gpu]\n"
        "         [--out linear|sdr|hlg|pq|log:ID] [--white W] [--lut F.cube] [--warp kr0,kr1,kr2,kr3,kt0,kt1]";
    std::vector<const char *> pos;
    int filter = CPUDEV_FILTER_CATROM;
    bool gpu = false, ok = true;
    Encoding enc;
    curve_descriptor(&enc.desc, 0);
    const char *lut_path = nullptr, *warp = nullptr;
    for (int i = 0; i < argc && ok; i++) {
        const bool more = i + 1 < argc;
        if (!strcmp(argv[i], "--filter") && more) {
            ++i;
            filter = !strcmp(argv[i], "box") ? CPUDEV_FILTER_BOX : !strcmp(argv[i], "catrom") ? CPUDEV_FILTER_CATROM : -1;
            ok = filter >= 0;
        } else if (!strcmp(argv[i], "--gpu")) {
            gpu = true;
        } else if (!strcmp(argv[i], "--out") && more) {
            ok = parse_out(argv[++i], &enc);
        } else if (!strcmp(argv[i], "--white") && more) {
            double v;
            ok = vxdev_parse_double(argv[++i], &v) && v > 0 && v < 1e6;
            enc.white = (float)v;
        } else if (!strcmp(argv[i], "--lut") && more) {
            lut_path = argv[++i];
        } else if (!strcmp(argv[i], "--warp") && more) {
            warp = argv[++i];
        } else {
            pos.push_back(argv[i]);
        }
    }
    int size[4];
    ok = ok && pos.size() == 6 && !(lut_path && enc.profile == GLDEV_OUT_LOG);
    for (int k = 0; ok && k < 4; k++)
        ok = vxdev_parse_count(pos[1 + k], 1, 65536, &size[k]);
    const int w = size[0], h = size[1], ow = size[2], oh = size[3];
    DevParams p;
    memset(&p, 0, sizeof p);
    p.exposure_gain = 1;
    if (ok) {
        p.source_size[0] = w;
        p.source_size[1] = h;
        ok = !warp || parse_warp(warp, w, h, &p);
    }
    if (!ok) {
        vxdev_fail("%s", k_usage);
        return 2;
    }
    std::vector<uint8_t> in;
    if (!vxdev_read_file(pos[0], &in))
        return 1;
    const size_t n = (size_t)w * h, n_out = (size_t)ow * oh;
    if (in.size() != n * 6) {
        vxdev_fail("%s: %zu bytes, %zu expected for %dx%d rgb48", pos[0], in.size(), n * 6, w, h);
        return 1;
    }
    CubeLut lut;
    memset(&lut, 0, sizeof lut);
    if (lut_path) {
        char sha[65], err[512];
        if (conv_load_lut(lut_path, &lut, sha, err) != 0) {
            vxdev_fail("%s: %s", lut_path, err);
            return 1;
        }
    }
    // Left uninitialised: every value is written before it is read.
    std::unique_ptr<float[]> src(new (std::nothrow) float[n * 3]);
    std::unique_ptr<uint16_t[]> codes(new (std::nothrow) uint16_t[n_out * 3]);
    if (!src || !codes) {
        vxdev_fail("out of memory");
        lut_clear(&lut);
        return 1;
    }
    for (size_t i = 0; i < n * 3; i++)
        src[i] = vx_le16(&in[2 * i]) / 65535.0f;
    const CubeLut *use = lut_path ? &lut : nullptr;
    const bool done = gpu ? develop_gpu(src.get(), w, h, &p, ow, oh, filter, enc, use, codes.get())
                          : develop_cpu(src.get(), w, h, &p, ow, oh, filter, enc, use, codes.get());
    lut_clear(&lut);
    if (!done)
        return 1;
    // The input's bytes are no longer needed: the output goes there.
    in.resize(n_out * 6);
    for (size_t i = 0; i < n_out * 3; i++)
        vx_put_le16(&in[2 * i], codes[i]);
    return vxdev_write_file(pos[5], in.data(), in.size()) ? 0 : 1;
}
