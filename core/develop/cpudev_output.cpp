// Output transfers (knee, Rec.709, HLG, PQ, LUT looks) and the 8-bit SDR
// table of the previews. All arithmetic is single precision so that the
// table's thresholds and the per-pixel encodings agree bit for bit.
#include "core/develop/cpudev_output.h"

#include <cmath>
#include <cstdlib>

namespace {

// Knee starts and the stored 1 - start of each output.
constexpr float k_sdr_knee = 0.8f, k_sdr_room = 0.19999999f;
constexpr float k_hlg_knee = 0.75f, k_hlg_room = 0.25f;
constexpr float k_pq_knee = 0.6f, k_pq_room = 0.39999998f;
// Reference white of HLG and PQ (203 cd/m2 of the 1000 cd/m2 PQ range).
constexpr float k_hlg_scale = 0.2647f, k_pq_scale = 0.203f;

// Linear BT.709 to BT.2020 (rows).
constexpr float k_to_2020[3][3] = {{0.6274039f, 0.32928303f, 0.043313064f},
                                   {0.06909729f, 0.9195404f, 0.011362316f},
                                   {0.01639144f, 0.088013306f, 0.89559525f}};

inline float positive(float v) { return v > 0 ? v : 0.0f; }  // NaN gives 0

inline float unit(float v) { return v > 0 ? (v < 1 ? v : 1.0f) : 0.0f; }

inline float sdr_channel(float v, int knee, float g)
{
    return cpudev_rec709(cpudev_knee(positive(v), knee, k_sdr_knee, k_sdr_room, g));
}

// HLG or PQ of one linear Rec.709 pixel.
void encode_hdr(const float rgb[3], int mode, int knee, float g, float out[3])
{
    float c[3];
    for (int i = 0; i < 3; i++)
        c[i] = positive(k_to_2020[i][0] * rgb[0] + k_to_2020[i][1] * rgb[1] + k_to_2020[i][2] * rgb[2]);
    if (mode == CPUDEV_OUT_HLG) {
        const float top = k_hlg_scale * g;
        for (int i = 0; i < 3; i++)
            out[i] = cpudev_hlg(cpudev_knee(c[i] * k_hlg_scale, knee, k_hlg_knee, k_hlg_room, top));
    } else {
        const float top = k_pq_scale * g;
        for (int i = 0; i < 3; i++)
            out[i] = cpudev_pq(cpudev_knee(c[i] * k_pq_scale, knee, k_pq_knee, k_pq_room, top));
    }
}

}  // namespace

float cpudev_knee(float v, int knee, float k, float one_minus_k, float t)
{
    if (!(v > k))
        return v;
    if (!knee || !(t > 1))
        return v < 1 ? v : 1.0f;
    const float x = (v - k) / (t - k);
    if (x >= 1)
        return 1.0f;
    // The exponent keeps the slope 1 at the start: e (1 - k) / (t - k) = 1.
    const float e = (t - k) / one_minus_k;
    return k + one_minus_k * (1.0f - powf(1.0f - x, e));
}

float cpudev_rec709(float v)
{
    v = unit(v);
    if (v < 0.018f)
        return 4.5f * v;
    return 1.099f * powf(v, 0.45f) - 0.099f;
}

float cpudev_hlg(float v)
{
    if (!(v > 0))
        return 0.0f;
    if (v <= 0.083333336f)
        return sqrtf(3.0f * v);
    return 0.17883277f * logf(12.0f * v - 0.28466892f) + 0.5599107f;
}

float cpudev_pq(float v)
{
    float y = v * 1000.0f / 10000.0f;
    if (!(y > 0))
        y = 0.0f;
    const float p = powf(y, 0.15930176f);
    return powf((0.8359375f + 18.851563f * p) / (1.0f + 18.6875f * p), 78.84375f);
}

void cpudev_pixel_output(const float rgb[3], int mode, int knee, float g, const CubeLut *lut, float out[3])
{
    const bool hdr = mode == CPUDEV_OUT_HLG || mode == CPUDEV_OUT_PQ;
    if (!lut) {
        if (hdr) {
            encode_hdr(rgb, mode, knee, g, out);
        } else {
            for (int i = 0; i < 3; i++)
                out[i] = sdr_channel(rgb[i], knee, g);
        }
        return;
    }
    // A look expects Rec.709 input: the pixel goes in as SDR, and for HLG and
    // PQ its result is taken back to linear (power 2.4) and encoded.
    float sdr[3], looked[3];
    for (int i = 0; i < 3; i++)
        sdr[i] = sdr_channel(rgb[i], knee, g);
    lut_apply(lut, sdr, looked);
    if (!hdr) {
        for (int i = 0; i < 3; i++)
            out[i] = looked[i];
        return;
    }
    float lin[3];
    for (int i = 0; i < 3; i++)
        lin[i] = powf(unit(looked[i]), 2.4f);
    encode_hdr(lin, mode, knee, g, out);
}

int cpudev_code8(float v, int knee, float g)
{
    const float e = sdr_channel(v, knee, g) * 255.0f + 0.5f;
    const int code = (int)e;  // e lies within 0.5..255.5
    return code < 255 ? code : 255;
}

int cpudev_curve8_build(OutputCurve8 *curve, int knee, float g)
{
    curve->table = nullptr;
    uint16_t *table = (uint16_t *)malloc(CPUDEV_CURVE8_ENTRIES * sizeof(uint16_t));
    if (!table)
        return -1;
    float *t = curve->thresholds;
    // The code rises with the value, so each threshold is found by bisection
    // over the bit patterns of the non-negative finite floats, which sort
    // like the floats they stand for.
    t[0] = 0.0f;
    for (int i = 1; i < 256; i++) {
        uint32_t lo = 0, hi = 0x7F7FFFFFu;  // code(hi) is 255
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            float f;
            memcpy(&f, &mid, 4);
            if (cpudev_code8(f, knee, g) >= i)
                hi = mid;
            else
                lo = mid + 1;
        }
        memcpy(&t[i], &lo, 4);
    }
    int c = 0;
    for (uint32_t j = 0; j < 0x8000u; j++) {
        const uint32_t first_bits = j << 16, last_bits = first_bits | 0xFFFFu;
        float first, last;
        memcpy(&first, &first_bits, 4);
        memcpy(&last, &last_bits, 4);
        if (first_bits > 0x7F800000u) {
            table[j] = 0;  // buckets of NaNs only
            continue;
        }
        while (c < 255 && t[c + 1] <= first)
            c++;
        uint16_t e = (uint16_t)c;
        if (c < 255 && t[c + 1] <= last)
            e |= CPUDEV_CURVE8_RISES;
        table[j] = e;
    }
    for (uint32_t j = 0x8000u; j < (uint32_t)CPUDEV_CURVE8_ENTRIES; j++)
        table[j] = 0;
    curve->table = table;
    return 0;
}

void cpudev_curve8_free(OutputCurve8 *curve)
{
    if (!curve)
        return;
    free(curve->table);
    curve->table = nullptr;
}
