// Output transfers of the processor developments: the highlight knee, SDR
// (Rec.709), HLG and PQ encodings of linear Rec.709 pixels with an optional
// .cube look, and the 8-bit SDR table that turns preview pixels into codes
// without a power per pixel. Everything is single precision and reentrant;
// an OutputCurve8 is read-only once built and may be shared by threads.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/develop/cube_lut.h"

// Output modes of cpudev_pixel_output (any other value encodes as SDR).
enum : int { CPUDEV_OUT_SDR = 0, CPUDEV_OUT_HLG = 1, CPUDEV_OUT_PQ = 2 };

// Encodes one linear Rec.709 pixel: SDR is the knee (start 0.8, top g) and
// Rec.709; HLG and PQ convert to BT.2020, scale to their reference white
// (0.2647, 0.203), apply the knee (start 0.75, 0.6; top scaled g) and their
// transfer. knee = 0 (or a top at or below 1) clips at 1 instead. With a LUT
// the pixel is encoded as SDR and looked up; in HLG and PQ the LUT result is
// linearised (power 2.4) and encoded in the mode. NaN channels give 0.
void cpudev_pixel_output(const float rgb[3], int mode, int knee, float g, const CubeLut *lut, float out[3]);

// The pieces of the encodings, for tests and the 8-bit table.
// The highlight knee of value v with start k, top t and 1 - k given as
// one_minus_k: v up to k unchanged; above it compressed toward 1 when knee
// is on and t > 1 (slope 1 at k), else min(v, 1).
float cpudev_knee(float v, int knee, float k, float one_minus_k, float t);
float cpudev_rec709(float v);  // v clamped to 0..1
float cpudev_hlg(float v);     // scene-linear 0..1 (0.2647 = reference white)
float cpudev_pq(float v);      // v x 1000 cd/m2

// The SDR 8-bit code of a linear value: Rec.709 of the knee (start 0.8, top
// g) of max(v, 0), times 255, rounded, at most 255; NaN gives 0.
int cpudev_code8(float v, int knee, float g);

// T[i] is the smallest non-negative float whose code is at least i (T[0] =
// 0). The table, indexed by the upper 16 bits of a float, holds the code of
// the bucket's smallest float, plus 0x100 when the bucket also holds the next
// threshold; negative floats have entries of 0.
struct OutputCurve8 {
    float thresholds[256];
    uint16_t *table;  // 65536 entries
};

constexpr int CPUDEV_CURVE8_ENTRIES = 65536;
constexpr uint16_t CPUDEV_CURVE8_RISES = 0x100;

// Builds the table for the knee switch and g into the caller's record: 0, or
// -1 when the table cannot be allocated (the record then holds none).
int cpudev_curve8_build(OutputCurve8 *curve, int knee, float g);
// Frees the table and nulls it; null allowed.
void cpudev_curve8_free(OutputCurve8 *curve);

// The code of v through the table: one load, and in buckets that hold a
// threshold a few comparisons. Equals cpudev_code8 with the table's knee and g.
static inline int cpudev_curve8_code(const OutputCurve8 *c, float v)
{
    uint32_t bits;
    memcpy(&bits, &v, 4);
    // NaN (either sign) is 0; the table would give the code of +inf's bucket.
    if ((bits & 0x7FFFFFFFu) > 0x7F800000u)
        return 0;
    const unsigned e = c->table[bits >> 16];
    int code = (int)(e & 0xFF);
    if (e & CPUDEV_CURVE8_RISES)
        while (code < 255 && v >= c->thresholds[code + 1])
            code++;
    return code;
}
