// Output curves: Rec.709, linear Rec.2020 and the camera log curves with
// their gamut matrices, the exact encoders, the process-wide 16-bit fast
// tables and the row converters from developed float RGB to 16-bit RGB.
// The name tables are constants. A fast table is built once (build it on one
// thread before several threads convert rows of that curve) and then only read.
#pragma once
#include <cstdint>

// Curve ids. 3 (Rec.709) is the default; 4 is linear light with Rec.2020
// primaries for HDR output and has no row in the name table.
enum : int {
    CURVE_DAVINCI_INTERMEDIATE = 1,
    CURVE_SLOG3 = 2,
    CURVE_REC709 = 3,
    CURVE_LINEAR_REC2020 = 4,
    CURVE_LOGC3 = 5,
    CURVE_LOGC4 = 6,
    CURVE_APPLE_LOG = 7,
    CURVE_ACESCCT = 8,
    CURVE_LOG3G10 = 9,
    CURVE_VLOG = 10,
    CURVE_SLOG3_SGAMUT3 = 11,
    CURVE_CANON_LOG2 = 12,
    CURVE_CANON_LOG3 = 13,
    CURVE_DLOG = 14,
    CURVE_NLOG = 15,
    CURVE_FLOG2 = 16,
    CURVE_APPLE_LOG2 = 17,
    CURVE_SAMSUNG_LOG = 18,
};

// The largest curve id; fast tables exist for ids 0..CURVE_ID_MAX.
constexpr int CURVE_ID_MAX = 18;
// Rows of the name table (the order of curve_id_at).
constexpr int CURVE_ROWS = 17;

// Filled by curve_descriptor: the curve id and the row-major matrix that turns
// linear Rec.709 RGB into linear RGB of the curve's gamut.
struct CurveDesc {
    int32_t id;
    float m[3][3];
};

// The id of name-table row index (0..16, Rec.709 first); -1 for any other index.
int curve_id_at(int index);
// The id whose option name ("slog3", "rec709", ...) equals name exactly
// (case-sensitive); -1 when none does or name is null.
int curve_id_by_name(const char *name);
// Option and short names of an id; the empty text for id 4 and unknown ids.
const char *curve_option_name(int id);
const char *curve_short_name(int id);
// Long name (written into output metadata); "Rec709" for id 4 and unknown ids.
const char *curve_long_name(int id);

// Fills desc for id: 0 with the gamut matrix for ids 1, 2 and 4-18 (building
// the fast table of every log curve), 0 with the identity for id 0, and -1
// with the identity for id 3 and unknown ids.
int curve_descriptor(CurveDesc *desc, unsigned id);
// Builds the fast table of id (0..18) once; other ids are ignored.
void curve_build_table(int id);

// The exact curve: linear scene value to encoded signal (0..1 scale). Ids
// 0, 3, 4 and unknown ids return x unchanged.
float curve_encode(unsigned id, float x);

// Fast evaluation of one channel value to a 16-bit code through the id's
// table (built first if missing): negative values through the exact curve,
// NaN to 0, +inf and values above 1000000 to 65535.
uint16_t curve_fast_code(unsigned id, float v);

// width x rows pixels, stride floats from one pixel to the next (three used,
// stride >= 3): the descriptor's matrix, then its curve through the fast
// table (built first if missing), written as three 16-bit values a pixel.
// NaN encodes to 0 and +inf to 65535.
void curve_apply_rows(const CurveDesc *desc, const float *in, int stride, int width, int rows,
                      uint16_t *out);
// The same layout: each channel clamped to 0..1 (NaN to 0), times 65535, plus
// 0.5, truncated.
void curve_quantise_rows(const float *in, int stride, int width, int rows, uint16_t *out);
