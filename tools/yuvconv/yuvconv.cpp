// yuvconv: converts one raw frame of 16-bit RGB (R, G, B per pixel, little
// endian) or 32-bit float RGB (linear light) into a raw NV12 or P010 frame
// and, for PQ output, prints the frame's light statistics:
//   yuvconv --size WxH [--float] [--ten-bit] [--bt2020] [--hlg | --pq]
//           [--input-peak V] [--peak NITS] [--lut FILE.cube] [--threads N] [--gpu] IN OUT
// --gpu converts on the graphics card instead (a hidden OpenGL context; the
// width a multiple of 4), so that the two roads can be compared on any frame.
// With --pattern bars|ramp|noise|flat:V it writes a test frame of that size
// and kind to OUT instead (float frames hold linear values, ramps and noise
// reach 6 so that HDR output passes the knee).
// Exit 0 when done, 1 when a file cannot be used, 2 for usage.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/develop/cube_lut.h"
#include "core/develop/gpu/gl_context.h"
#include "encoders/yuv/yuv_cpu.h"
#include "encoders/yuv/yuv_gpu.h"

namespace {

struct Options {
    int width = 0, height = 0;
    bool is_float = false, ten_bit = false, bt2020 = false;
    int transfer = YUV_SDR;
    float input_peak = 1, peak = 0;
    const char *lut = nullptr;
    const char *pattern = nullptr;
    int threads = 1;
    bool gpu = false;
    const char *in = nullptr, *out = nullptr;
};

int usage()
{
    fprintf(stderr,
            "usage: yuvconv --size WxH [--float] [--ten-bit] [--bt2020] [--hlg|--pq] [--input-peak V]\n"
            "               [--peak NITS] [--lut FILE] [--threads N] [--gpu] IN OUT\n"
            "       yuvconv --size WxH [--float] --pattern bars|ramp|noise|flat:V OUT\n");
    return 2;
}

bool parse_float(const char *s, float *v)
{
    const char *end = s + strlen(s);
    auto r = std::from_chars(s, end, *v);
    return r.ec == std::errc() && r.ptr == end;
}

bool parse_int(const char *s, const char *end, int *v)
{
    auto r = std::from_chars(s, end, *v);
    return r.ec == std::errc() && r.ptr == end;
}

bool parse_size(const char *s, int *w, int *h)
{
    const char *x = strchr(s, 'x');
    return x && parse_int(s, x, w) && parse_int(x + 1, s + strlen(s), h) && *w > 0 && *h > 0 &&
           (int64_t)*w * *h <= (int64_t)1 << 28;
}

bool parse_args(int argc, char **argv, Options *o)
{
    std::vector<const char *> files;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        const bool has_value = i + 1 < argc;
        if (!strcmp(a, "--float")) {
            o->is_float = true;
        } else if (!strcmp(a, "--ten-bit")) {
            o->ten_bit = true;
        } else if (!strcmp(a, "--bt2020")) {
            o->bt2020 = true;
        } else if (!strcmp(a, "--hlg")) {
            o->transfer = YUV_HLG;
        } else if (!strcmp(a, "--gpu")) {
            o->gpu = true;
        } else if (!strcmp(a, "--pq")) {
            o->transfer = YUV_PQ;
        } else if (!strcmp(a, "--size") && has_value) {
            if (!parse_size(argv[++i], &o->width, &o->height))
                return false;
        } else if (!strcmp(a, "--input-peak") && has_value) {
            if (!parse_float(argv[++i], &o->input_peak))
                return false;
        } else if (!strcmp(a, "--peak") && has_value) {
            if (!parse_float(argv[++i], &o->peak))
                return false;
        } else if (!strcmp(a, "--lut") && has_value) {
            o->lut = argv[++i];
        } else if (!strcmp(a, "--pattern") && has_value) {
            o->pattern = argv[++i];
        } else if (!strcmp(a, "--threads") && has_value) {
            const char *s = argv[++i];
            if (!parse_int(s, s + strlen(s), &o->threads) || o->threads < 1 || o->threads > 64)
                return false;
        } else if (a[0] == '-' && a[1] == '-') {
            return false;
        } else {
            files.push_back(a);
        }
    }
    if (o->width <= 0)
        return false;
    if (o->pattern) {
        if (files.size() != 1)
            return false;
        o->out = files[0];
        return true;
    }
    if (files.size() != 2)
        return false;
    o->in = files[0];
    o->out = files[1];
    return true;
}

bool write_all(const char *path, const void *data, size_t n)
{
    FILE *f = fopen(path, "wb");
    if (!f)
        return false;
    const bool ok = fwrite(data, 1, n, f) == n;
    return fclose(f) == 0 && ok;
}

// Reads exactly n bytes: a file of another size is refused.
bool read_exact(const char *path, void *data, size_t n)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    const bool ok = fread(data, 1, n, f) == n && fgetc(f) == EOF;
    fclose(f);
    return ok;
}

// Test frames, as channel values 0..1 (float frames: linear, scaled by the
// caller). Bars: white, yellow, cyan, green, magenta, red, blue, black.
bool pattern_value(const char *pattern, int x, int y, int w, int h, uint64_t *rng, float rgb[3], float *flat)
{
    if (!strcmp(pattern, "bars")) {
        static const uint8_t bars[8] = {7, 6, 3, 2, 5, 4, 1, 0}; // bits: red 4, green 2, blue 1
        const int bar = bars[(int)((int64_t)x * 8 / w)];
        rgb[0] = (bar >> 2) & 1, rgb[1] = (bar >> 1) & 1, rgb[2] = bar & 1;
        return true;
    }
    if (!strcmp(pattern, "ramp")) {
        const float t = w > 1 ? (float)x / (w - 1) : 0, u = h > 1 ? (float)y / (h - 1) : 0;
        rgb[0] = t, rgb[1] = u, rgb[2] = 1 - t;
        return true;
    }
    if (!strcmp(pattern, "noise")) {
        for (int k = 0; k < 3; k++) {
            // xorshift64*: the same frame on every machine.
            *rng ^= *rng >> 12, *rng ^= *rng << 25, *rng ^= *rng >> 27;
            rgb[k] = (float)((*rng * 2685821657736338717ull) >> 40) / (float)(1 << 24);
        }
        return true;
    }
    if (!strncmp(pattern, "flat:", 5)) {
        rgb[0] = rgb[1] = rgb[2] = *flat;
        return true;
    }
    return false;
}

int write_pattern(const Options &o)
{
    float flat = 0;
    if (!strncmp(o.pattern, "flat:", 5) && !parse_float(o.pattern + 5, &flat))
        return usage();
    const size_t n = (size_t)o.width * o.height * 3;
    std::vector<uint16_t> s16(o.is_float ? 0 : n);
    std::vector<float> f32(o.is_float ? n : 0);
    // Flat values are given as they are stored (a sample, or a linear value);
    // the other patterns reach 65535, or 6.0 in float.
    const bool is_flat = !strncmp(o.pattern, "flat:", 5);
    const float span = is_flat ? 1.0f : (o.is_float ? 6.0f : 65535.0f);
    const bool bars_float = o.is_float && !strcmp(o.pattern, "bars");
    uint64_t rng = 0x9e3779b97f4a7c15ull;
    for (int y = 0; y < o.height; y++) {
        for (int x = 0; x < o.width; x++) {
            float rgb[3];
            if (!pattern_value(o.pattern, x, y, o.width, o.height, &rng, rgb, &flat))
                return usage();
            const size_t i = ((size_t)y * o.width + x) * 3;
            for (int k = 0; k < 3; k++) {
                const float v = rgb[k] * (bars_float ? 1.0f : span);
                if (o.is_float) {
                    f32[i + k] = v;
                } else {
                    const float c = v < 0 ? 0 : (v > 65535 ? 65535 : v);
                    s16[i + k] = (uint16_t)(c + 0.5f);
                }
            }
        }
    }
    const bool ok = o.is_float ? write_all(o.out, f32.data(), n * 4) : write_all(o.out, s16.data(), n * 2);
    if (!ok) {
        fprintf(stderr, "yuvconv: cannot write %s\n", o.out);
        return 1;
    }
    return 0;
}

// The card's light level (maximum, average) of the frame it converted.
double g_gpu_light[2];

// Writes the frame and, for PQ, the light statistics: from `threads` pairs
// of (max, sum) in light, or, with light null, the card's levels.

int finish(const Options &o, const std::vector<uint8_t> &out, const double *light, int threads)
{
    if (!write_all(o.out, out.data(), out.size())) {
        fprintf(stderr, "yuvconv: cannot write %s\n", o.out);
        return 1;
    }
    if (o.is_float && o.transfer == YUV_PQ) {
        double max = 0, sum = 0;
        for (int t = 0; t < threads; t++) {
            max = light[2 * t] > max ? light[2 * t] : max;
            sum += light[2 * t + 1];
        }
        double average = sum / ((double)o.width * o.height);
        if (!light) {
            max = g_gpu_light[0];
            average = g_gpu_light[1];
        }
        printf("light max %.6f average %.6f\n", max, average);
    }
    return 0;
}

// The card's road: the frame as the developer's slot texture (RGBA16 or
// RGBA32F), one slot, read back.
int convert_gpu(const Options &o, const YuvParams *p, const std::vector<uint16_t> &s16,
                const std::vector<float> &f32, std::vector<uint8_t> *out)
{
    char text[512];
    if (gl_create_hidden_context(text, sizeof text) != 0) {
        fprintf(stderr, "yuvconv: %s\n", text);
        return 1;
    }
    const size_t px = (size_t)o.width * o.height;
    GLuint tex = 0;
    vxgl.GenTextures(1, &tex);
    vxgl.BindTexture(GL_TEXTURE_2D, tex);
    vxgl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (o.is_float) {
        std::vector<float> rgba(px * 4, 1.0f);
        for (size_t i = 0; i < px; i++)
            memcpy(&rgba[4 * i], &f32[3 * i], 12);
        vxgl.TexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA32F, o.width, o.height);
        vxgl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, o.width, o.height, GL_RGBA, GL_FLOAT, rgba.data());
    } else {
        std::vector<uint16_t> rgba(px * 4, 65535);
        for (size_t i = 0; i < px; i++)
            memcpy(&rgba[4 * i], &s16[3 * i], 6);
        vxgl.TexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA16, o.width, o.height);
        vxgl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, o.width, o.height, GL_RGBA, GL_UNSIGNED_SHORT, rgba.data());
    }
    vxgl.BindTexture(GL_TEXTURE_2D, 0);
    char err[1100];
    YuvGpu *g = yuvgpu_create(o.width, o.height, p, 1, err, sizeof err);
    const uint8_t *m = nullptr;
    if (!g)
        fprintf(stderr, "yuvconv: %s\n", err);
    else if (yuvgpu_submit(g, 0, tex) != 0 || !(m = yuvgpu_map_output(g, 0)))
        fprintf(stderr, "yuvconv: the card's conversion failed\n");
    if (m) {
        memcpy(out->data(), m, out->size());
        yuvgpu_light_level(g, &g_gpu_light[0], &g_gpu_light[1]);
    }
    yuvgpu_free(g);
    vxgl.DeleteTextures(1, &tex);
    return m ? 0 : 1;
}

int convert(const Options &o)
{
    YuvParams p;
    yuv_init(&p, o.ten_bit, o.bt2020);
    if (o.transfer != YUV_SDR)
        yuv_set_hdr(&p, o.transfer, o.input_peak, o.peak);
    CubeLut lut = {};
    if (o.lut) {
        char sha[65], err[512];
        if (conv_load_lut(o.lut, &lut, sha, err) != 0) {
            fprintf(stderr, "yuvconv: %s: %s\n", o.lut, err);
            return 1;
        }
        p.lut = &lut;
    }
    const size_t n = (size_t)o.width * o.height * 3;
    std::vector<uint16_t> s16(o.is_float ? 0 : n);
    std::vector<float> f32(o.is_float ? n : 0);
    const bool read_ok = o.is_float ? read_exact(o.in, f32.data(), n * 4) : read_exact(o.in, s16.data(), n * 2);
    if (!read_ok) {
        fprintf(stderr, "yuvconv: cannot read %s as a %dx%d %s frame\n", o.in, o.width, o.height,
                o.is_float ? "float RGB" : "RGB48");
        lut_clear(&lut);
        return 1;
    }
    std::vector<uint8_t> out((size_t)yuv_frame_bytes(o.ten_bit, o.width, o.height));
    if (o.gpu) {
        int rc = convert_gpu(o, &p, s16, f32, &out);
        lut_clear(&lut);
        return rc ? rc : finish(o, out, nullptr, 0);
    }
    const int pairs = (o.height + 1) / 2;
    const int threads = o.threads < pairs ? o.threads : pairs;
    std::vector<double> light(2 * (size_t)threads, 0.0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        const int first = (int)((int64_t)pairs * t / threads), end = (int)((int64_t)pairs * (t + 1) / threads);
        double *l = &light[2 * (size_t)t];
        pool.emplace_back([&, first, end, l] {
            if (o.is_float)
                yuv_convert_float(&p, f32.data(), o.width, o.height, out.data(), first, end, l);
            else
                yuv_convert_rgb48(&p, s16.data(), o.width, o.height, out.data(), first, end);
        });
    }
    for (auto &th : pool)
        th.join();
    lut_clear(&lut);
    return finish(o, out, light.data(), threads);
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse_args(argc, argv, &o))
        return usage();
    if (o.pattern)
        return write_pattern(o);
    if (o.width % (o.gpu ? 4 : 2)) {
        fprintf(stderr, "yuvconv: the width must be %s\n", o.gpu ? "a multiple of 4 with --gpu" : "even");
        return 2;
    }
    return convert(o);
}
