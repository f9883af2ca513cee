// Developed RGB to NV12/P010: the pixel routine (scale, soft knee, HLG or PQ,
// LUT, weights), the [1 2 1] x two-row chroma filter with left-co-sited
// chroma, quantisation and the PQ light statistics.
#include "encoders/yuv/yuv_cpu.h"

#include <cassert>
#include <cmath>

#include "core/develop/cube_lut.h"
#include "encoders/yuv/yuv_internal.h"

// BT.2100 PQ constants (m1, m2, c1, c2, c3).
static constexpr float PQ_M1 = 0.1593017578125f;
static constexpr float PQ_M2 = 78.84375f;
static constexpr float PQ_C1 = 0.8359375f;
static constexpr float PQ_C2 = 18.8515625f;
static constexpr float PQ_C3 = 18.6875f;
// BT.2100 HLG OETF constants (a, b, c).
static constexpr float HLG_A = 0.17883277f;
static constexpr float HLG_B = 0.28466892f;
static constexpr float HLG_C = 0.55991073f;
// Diffuse white: 0.2647 of the HLG range, 203 cd/m2 in PQ.
static constexpr float HLG_WHITE = 0.2647f;
static constexpr float PQ_WHITE_NITS = 203.0f;
static constexpr float DEFAULT_PEAK_NITS = 1000.0f;

void yuv_init(YuvParams *p, int ten_bit, int bt2020)
{
    p->input_scale = 1.0f / 65535.0f;
    p->kr = bt2020 ? 0.2627f : 0.2126f;
    p->kb = bt2020 ? 0.0593f : 0.0722f;
    p->kg = 1.0f - p->kr - p->kb;
    p->cb_scale = 0.5f / (1.0f - p->kb);
    p->cr_scale = 0.5f / (1.0f - p->kr);
    p->y_offset = ten_bit ? 64.0f : 16.0f;
    p->y_range = ten_bit ? 876.0f : 219.0f;
    p->c_offset = ten_bit ? 512.0f : 128.0f;
    p->c_range = ten_bit ? 896.0f : 224.0f;
    p->max_code = ten_bit ? 1023.0f : 255.0f;
    p->ten_bit = ten_bit ? 1 : 0;
    p->transfer = YUV_SDR;
    p->scale = 1.0f;
    p->knee_start = 1.0f;
    p->knee_end = 1.0f;
    p->peak = DEFAULT_PEAK_NITS;
    p->lut = nullptr;
}

void yuv_set_hdr(YuvParams *p, int transfer, float input_peak, float output_peak)
{
    p->transfer = transfer;
    p->peak = output_peak > 0 ? output_peak : DEFAULT_PEAK_NITS;
    const bool hlg = transfer == YUV_HLG;
    p->scale = hlg ? HLG_WHITE : PQ_WHITE_NITS / p->peak;
    p->knee_start = hlg ? 0.75f : 0.6f;
    p->knee_end = input_peak * p->scale;
}

int64_t yuv_frame_bytes(int ten_bit, int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    const int64_t rows = (int64_t)height + ((int64_t)height + 1) / 2;
    return (int64_t)width * rows * (ten_bit ? 2 : 1);
}

float yuv_knee(const YuvParams *p, float v)
{
    // NaN and -inf fail the test and count as black.
    v = v > 0 ? v * p->scale : 0.0f;
    const float ks = p->knee_start, ke = p->knee_end;
    if (v <= ks)
        return v;
    // The comparisons below are written so that a NaN (inf x 0) ends at 1.
    if (ke <= 1.0f)
        return v < 1.0f ? v : 1.0f;
    const float t = (v - ks) / (ke - ks);
    if (!(t < 1.0f))
        return 1.0f;
    // Exponent k = (ke - ks) / (1 - ks) gives the curve slope 1 at the
    // knee start, and it reaches 1 exactly at the knee end.
    const float k = (ke - ks) / (1.0f - ks);
    return ks + (1.0f - ks) * (1.0f - powf(1.0f - t, k));
}

float yuv_transfer(const YuvParams *p, float v)
{
    if (p->transfer == YUV_HLG) {
        if (v <= 1.0f / 12.0f)
            return sqrtf(3.0f * v);
        return HLG_A * logf(12.0f * v - HLG_B) + HLG_C;
    }
    if (p->transfer == YUV_PQ) {
        const float y = v * p->peak / 10000.0f;
        const float q = powf(y, PQ_M1);
        return powf((PQ_C1 + PQ_C2 * q) / (1.0f + PQ_C3 * q), PQ_M2);
    }
    return v;
}

float yuv_pq_to_nits(float coded)
{
    const float q = powf(coded, 1.0f / PQ_M2);
    const float num = q - PQ_C1 > 0 ? q - PQ_C1 : 0.0f;
    return 10000.0f * powf(num / (PQ_C2 - PQ_C3 * q), 1.0f / PQ_M1);
}

int yuv_quantise(float x, float range, float offset, float max_code)
{
    const float c = floorf(x * range + offset + 0.5f);
    if (!(c > 0))
        return 0;
    return c > max_code ? (int)max_code : (int)c;
}

namespace {

// One pixel's unscaled Y', Cb', Cr'.
struct Ycc {
    float y, cb, cr;
};

inline Ycc weigh(const YuvParams *p, float r, float g, float b)
{
    const float y = p->kr * r + p->kg * g + p->kb * b;
    return {y, (b - y) * p->cb_scale, (r - y) * p->cr_scale};
}

// 16-bit gamma-coded input: scale only.
struct Rgb48Pixel {
    const YuvParams *p;
    Ycc operator()(const uint16_t *px, double *) const
    {
        const float s = p->input_scale;
        return weigh(p, px[0] * s, px[1] * s, px[2] * s);
    }
};

// Linear float input: knee, transfer, LUT and, when light is asked for, the
// pixel's light in cd/m2 into *light.
struct FloatPixel {
    const YuvParams *p;
    Ycc operator()(const float *px, double *light) const
    {
        float lin[3], c[3];
        for (int k = 0; k < 3; k++) {
            lin[k] = yuv_knee(p, px[k]);
            c[k] = yuv_transfer(p, lin[k]);
        }
        if (p->lut)
            lut_apply(p->lut, c, c);
        if (light) {
            if (p->lut) {
                const float m = fmaxf(c[0], fmaxf(c[1], c[2]));
                *light = yuv_pq_to_nits(m);
            } else {
                *light = (double)fmaxf(lin[0], fmaxf(lin[1], lin[2])) * p->peak;
            }
        }
        return weigh(p, c[0], c[1], c[2]);
    }
};

inline void put_code(uint8_t *row, int x, int code, int ten_bit)
{
    if (ten_bit) {
        const unsigned v = (unsigned)code << 6;
        row[2 * x] = (uint8_t)(v & 0xff);
        row[2 * x + 1] = (uint8_t)(v >> 8);
    } else {
        row[x] = (uint8_t)code;
    }
}

template <class T, class Pixel>
void convert_pairs(const YuvParams *p, const T *rgb, int width, int height, uint8_t *out, int first_pair,
                   int end_pair, double light[2], Pixel pixel)
{
    assert(width % 2 == 0);
    if (width <= 0 || height <= 0 || !rgb || !out)
        return;
    const int pairs = (height + 1) / 2;
    if (first_pair < 0)
        first_pair = 0;
    if (end_pair > pairs)
        end_pair = pairs;
    const int bps = p->ten_bit ? 2 : 1;
    const int ten = p->ten_bit;
    const size_t row_bytes = (size_t)width * bps;
    uint8_t *chroma = out + row_bytes * (size_t)height;
    const float yr = p->y_range, yo = p->y_offset, cr = p->c_range, co = p->c_offset, mc = p->max_code;
    double light_max = 0, light_sum = 0;
    double lv[4];
    double *want = light ? lv : nullptr;
    for (int j = first_pair; j < end_pair; j++) {
        const int a = 2 * j;
        const bool b_real = a + 1 < height;
        const int b = b_real ? a + 1 : height - 1;
        const T *ra = rgb + (size_t)a * width * 3;
        const T *rb = rgb + (size_t)b * width * 3;
        uint8_t *ya = out + row_bytes * (size_t)a;
        uint8_t *yb = out + row_bytes * (size_t)(a + 1);
        uint8_t *crow = chroma + row_bytes * (size_t)j;
        // x + 1 < width: an odd width (outside the contract) drops its last
        // column instead of writing past the row.
        for (int x = 0; x + 1 < width; x += 2) {
            const int xl = x > 0 ? x - 1 : 0;
            const Ycc al = pixel(ra + 3 * xl, nullptr);
            const Ycc a0 = pixel(ra + 3 * x, want);
            const Ycc a1 = pixel(ra + 3 * (x + 1), want ? lv + 1 : nullptr);
            const Ycc bl = pixel(rb + 3 * xl, nullptr);
            const Ycc b0 = pixel(rb + 3 * x, want ? lv + 2 : nullptr);
            const Ycc b1 = pixel(rb + 3 * (x + 1), want ? lv + 3 : nullptr);
            put_code(ya, x, yuv_quantise(a0.y, yr, yo, mc), ten);
            put_code(ya, x + 1, yuv_quantise(a1.y, yr, yo, mc), ten);
            if (b_real) {
                put_code(yb, x, yuv_quantise(b0.y, yr, yo, mc), ten);
                put_code(yb, x + 1, yuv_quantise(b1.y, yr, yo, mc), ten);
            }
            const float cb = (al.cb + 2 * a0.cb + a1.cb + bl.cb + 2 * b0.cb + b1.cb) * 0.125f;
            const float crv = (al.cr + 2 * a0.cr + a1.cr + bl.cr + 2 * b0.cr + b1.cr) * 0.125f;
            put_code(crow, x, yuv_quantise(cb, cr, co, mc), ten);
            put_code(crow, x + 1, yuv_quantise(crv, cr, co, mc), ten);
            if (want) {
                const int n = b_real ? 4 : 2;
                for (int i = 0; i < n; i++) {
                    light_sum += lv[i];
                    if (lv[i] > light_max)
                        light_max = lv[i];
                }
            }
        }
    }
    if (light) {
        if (light_max > light[0])
            light[0] = light_max;
        light[1] += light_sum;
    }
}

} // namespace

void yuv_convert_rgb48(const YuvParams *p, const uint16_t *rgb, int width, int height, uint8_t *out,
                       int first_pair, int end_pair)
{
    convert_pairs(p, rgb, width, height, out, first_pair, end_pair, nullptr, Rgb48Pixel{p});
}

void yuv_convert_float(const YuvParams *p, const float *rgb, int width, int height, uint8_t *out,
                       int first_pair, int end_pair, double light[2])
{
    double *l = p->transfer == YUV_PQ ? light : nullptr;
    convert_pairs(p, rgb, width, height, out, first_pair, end_pair, l, FloatPixel{p});
}
