// Curve names and gamuts, the exact log encoders, gamut matrices and the
// 16-bit fast tables with the row converters.
#include "core/develop/curves.h"
#include "core/develop/curves_internal.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/vx_cpu.h"
#include "platform/vx_dsp.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// One row per curve with a name. The three names serve lookup, display and output metadata. When
// has_gamut is 0, curve_descriptor ignores primaries and white and uses the identity matrix.
struct CurveRow {
    int id;
    const char *option_name;
    const char *short_name;
    const char *long_name;
    int has_gamut;
    double primaries[6];  // red x, y; green x, y; blue x, y
    double white[2];
};

// curve_descriptor compares white points with these values using ==, so a D65 row has to use the
// constants themselves. A rounded literal would send it through the adaptation branch.
constexpr double D65_X = 0.3127, D65_Y = 0.3290;
#define REC2020_XY 0.708, 0.292, 0.170, 0.797, 0.131, 0.046
#define CINEMA_GAMUT_XY 0.740, 0.270, 0.170, 1.140, 0.080, -0.100

// The row order is visible through curve_id_at, and k_row_of_id stores positions in it, so moving
// or inserting a row means updating that array too. For example, id 17 reads k_row_of_id[16] = 7,
// which is the applelog2 row.
const CurveRow k_rows[CURVE_ROWS] = {
    {3, "rec709", "Rec.709", "Rec709", 0, {0, 0, 0, 0, 0, 0}, {0, 0}},
    {2, "slog3", "S-Log3", "S-Log3 / S-Gamut3.Cine", 1,
     {0.766, 0.275, 0.225, 0.800, 0.089, -0.087}, {D65_X, D65_Y}},
    {1, "di", "DaVinci Intermediate", "DaVinci Intermediate / DaVinci Wide Gamut", 1,
     {0.8000, 0.3130, 0.1682, 0.9877, 0.0790, -0.1155}, {D65_X, D65_Y}},
    {11, "slog3sg3", "S-Log3 (S-Gamut3)", "S-Log3 / S-Gamut3", 1,
     {0.730, 0.280, 0.140, 0.855, 0.100, -0.050}, {D65_X, D65_Y}},
    {5, "logc3", "ARRI LogC3", "ARRI LogC3 (EI 800) / ARRI Wide Gamut 3", 1,
     {0.684, 0.313, 0.221, 0.848, 0.0861, -0.102}, {D65_X, D65_Y}},
    {6, "logc4", "ARRI LogC4", "ARRI LogC4 / ARRI Wide Gamut 4", 1,
     {0.7347, 0.2653, 0.1424, 0.8576, 0.0991, -0.0308}, {D65_X, D65_Y}},
    {7, "applelog", "Apple Log", "Apple Log / Rec.2020", 1, {REC2020_XY}, {D65_X, D65_Y}},
    {17, "applelog2", "Apple Log 2", "Apple Log 2 / Apple Wide Gamut", 1,
     {0.725, 0.301, 0.221, 0.814, 0.068, -0.076}, {D65_X, D65_Y}},
    {18, "samsunglog", "Samsung Log", "Samsung Log / Rec.2020", 1, {REC2020_XY}, {D65_X, D65_Y}},
    {8, "acescct", "ACEScct", "ACEScct / ACES AP1", 1,
     {0.713, 0.293, 0.165, 0.830, 0.128, 0.044}, {0.32168, 0.33767}},
    {9, "log3g10", "RED Log3G10", "RED Log3G10 / REDWideGamutRGB", 1,
     {0.780308, 0.304253, 0.121595, 1.493994, 0.095612, -0.084589}, {D65_X, D65_Y}},
    {10, "vlog", "Panasonic V-Log", "Panasonic V-Log / V-Gamut", 1,
     {0.730, 0.280, 0.165, 0.840, 0.100, -0.030}, {D65_X, D65_Y}},
    {12, "clog2", "Canon Log 2", "Canon Log 2 / Cinema Gamut", 1, {CINEMA_GAMUT_XY},
     {D65_X, D65_Y}},
    {13, "clog3", "Canon Log 3", "Canon Log 3 / Cinema Gamut", 1, {CINEMA_GAMUT_XY},
     {D65_X, D65_Y}},
    {14, "dlog", "DJI D-Log", "DJI D-Log / D-Gamut", 1, {0.71, 0.31, 0.21, 0.88, 0.09, -0.08},
     {D65_X, D65_Y}},
    {15, "nlog", "Nikon N-Log", "Nikon N-Log / N-Gamut (Rec.2020)", 1, {REC2020_XY},
     {D65_X, D65_Y}},
    {16, "flog2", "Fujifilm F-Log2", "Fujifilm F-Log2 / F-Gamut (Rec.2020)", 1, {REC2020_XY},
     {D65_X, D65_Y}},
};

// Row of each id (index id - 1). Id 4 has no row of its own; its entry points
// at the Rec.709 row and is never read for names.
const int k_row_of_id[CURVE_ID_MAX] = {2, 1, 0, 0, 4, 5, 6, 9, 10, 11, 3, 12, 13, 14, 15, 16, 7, 8};

// Gives null for id 4 as well as for ids out of range. Without that test id 4 would pick up the
// Rec.709 names.
const CurveRow *row_for_id(int id)
{
    if (id < 1 || id > CURVE_ID_MAX || id == CURVE_LINEAR_REC2020)
        return nullptr;
    return &k_rows[k_row_of_id[id - 1]];
}

}  // namespace

int curve_id_at(int index)
{
    if (index < 0 || index >= CURVE_ROWS)
        return -1;
    return k_rows[index].id;
}

int curve_id_by_name(const char *name)
{
    if (!name)
        return -1;
    for (const CurveRow &r : k_rows)
        if (strcmp(r.option_name, name) == 0)
            return r.id;
    return -1;
}

const char *curve_option_name(int id)
{
    // A missing row turns into a text constant here, so callers get a valid string for every id.
    const CurveRow *r = row_for_id(id);
    return r ? r->option_name : "";
}

const char *curve_short_name(int id)
{
    const CurveRow *r = row_for_id(id);
    return r ? r->short_name : "";
}

const char *curve_long_name(int id)
{
    const CurveRow *r = row_for_id(id);
    return r ? r->long_name : "Rec709";
}

// ---------------------------------------------------------------------------
// Exact encoders. DaVinci Intermediate and S-Log3 are evaluated in single
// precision, the others in double; every result is a float.

float curve_encode(unsigned id, float x)
{
    double d = x;
    double y;
    // The DaVinci Intermediate and S-Log3 cases return directly in single precision. The other
    // curves set y in double and share the one narrowing at the end.
    switch (id) {
    case CURVE_DAVINCI_INTERMEDIATE:
        // A straight line through zero up to the cut, logarithmic above it. For example, 0.18
        // gives log2(0.1875) + 7 = 4.585, times 0.07329248 = 0.336.
        if (x <= 0.00262409f)
            return 10.444268f * x;
        return 0.07329248f * (log2f(x + 0.0075f) + 7.0f);
    case CURVE_SLOG3:
    case CURVE_SLOG3_SGAMUT3:
        // The constants are 10-bit code values, hence the division by 1023. At 0.18 the
        // logarithm's argument is 1, so the result is 420 / 1023 = 0.4106; at 0 it is 95 / 1023 =
        // 0.0929.
        if (x >= 0.01125f)
            return (261.5f * log10f((x + 0.01f) / 0.19f) + 420.0f) / 1023.0f;
        return (76.2103f * x / 0.01125f + 95.0f) / 1023.0f;
    case CURVE_LOGC3:
        y = d > 0.010591 ? 0.24719 * log10(5.555556 * d + 0.052272) + 0.385537
                         : 5.367655 * d + 0.092809;
        break;
    case CURVE_LOGC4:
        // The cut is where the signal crosses 0: both pieces give 0 there. Below it the line goes
        // negative, and the logarithm's argument stays positive (about 23.7 at the cut).
        y = d >= -0.01805699611991131
                ? 0.9071358748778103 * (log2(2231.8263090676883 * d + 64.0) - 6.0) / 14.0 +
                      0.09286412512218964
                : (d + 0.01805699611991131) / 0.1135972086105891;
        break;
    case CURVE_APPLE_LOG:
    case CURVE_APPLE_LOG2:
        // The parabola has its vertex at -0.05641088, so the curve settles smoothly into the flat
        // 0 below. Zero light gives 47.287 * 0.05641088^2 = 0.1505. NaN fails both tests and ends
        // at 0.
        if (d >= 0.01)
            y = 0.08550479 * log2(d + 0.00964052) + 0.69336945;
        else if (d >= -0.05641088)
            y = 47.28711236 * (d + 0.05641088) * (d + 0.05641088);
        else
            y = 0.0;
        break;
    case CURVE_ACESCCT:
        // The cut is 2^-7, where both pieces agree: (-7 + 9.72) / 17.52 = 0.1553 and 10.5402 *
        // 0.0078125 + 0.0729 = 0.1553.
        y = d <= 0.0078125 ? 10.5402377416545 * d + 0.0729055341958355 : (log2(d) + 9.72) / 17.52;
        break;
    case CURVE_LOG3G10: {
        // The offset puts the signal's zero at -0.01, so small negative values still encode above
        // 0. Zero light gives 0.224282 * log10(2.55975) = 0.0916.
        double t = d + 0.01;
        y = t < 0.0 ? 15.1927 * t : 0.224282 * log10(155.975327 * t + 1.0);
        break;
    }
    case CURVE_VLOG:
        y = d < 0.01 ? 5.6 * d + 0.125 : 0.241514 * log10(d + 0.00873) + 0.598206;
        break;
    case CURVE_CANON_LOG2: {
        // The two branches mirror each other around 0.092864125, the code of zero light. Negating
        // t for negative input keeps the logarithm's argument at 1 or more.
        double t = d / 0.9;
        y = t < 0.0 ? -(0.24136077 * log10(-87.09937546 * t + 1.0) - 0.092864125)
                    : 0.24136077 * log10(87.09937546 * t + 1.0) + 0.092864125;
        break;
    }
    case CURVE_CANON_LOG3: {
        // The two bounds are the single-precision neighbours of -0.014 and
        // 0.014, as the camera's own tables use them.
        const double lo = (double)-0.014f, hi = (double)0.014f;
        double t = d / 0.9;
        // Three pieces: mirrored logarithms outside and a line through 0.12512219 between them. At
        // t = 0.014 the line and the upper logarithm both give about 0.1528.
        if (t < lo)
            y = -0.36726845 * log10(-14.98325 * t + 1.0) + 0.12783901;
        else if (t <= hi)
            y = 1.9754798 * t + 0.12512219;
        else
            y = 0.36726845 * log10(14.98325 * t + 1.0) + 0.12240537;
        break;
    }
    case CURVE_DLOG:
        y = d <= 0.0078 ? 6.025 * d + 0.0929 : 0.256663 * log10(0.9892 * d + 0.0108) + 0.584555;
        break;
    case CURVE_NLOG:
        // cbrt accepts negative arguments, so input below -0.0075 gives a negative signal and not
        // NaN, as a fractional pow would. The upper piece uses the natural logarithm, unlike the
        // log10 curves.
        y = d < 0.328 ? 0.635386119257087 * cbrt(d + 0.0075)
                      : 0.1466275659824047 * log(d) + 0.6050830889540567;
        break;
    case CURVE_FLOG2:
        y = d < 0.000889 ? 8.799461 * d + 0.092864
                         : 0.245281 * log10(5.555556 * d + 0.064829) + 0.384316;
        break;
    case CURVE_SAMSUNG_LOG:
        // In the middle piece 0.016904 - d stays above 0.0069, so the logarithm is defined. At
        // -0.05 that piece has come down to about 0, where the flat part takes over.
        if (d >= 0.01)
            y = 0.258984868 * log10(d + 0.0003645) + 0.720504856;
        else if (d >= -0.05)
            y = -0.20942 * log10(0.016904 - d) - 0.24597;
        else
            y = 0.0;
        break;
    // Ids 0, 3 and 4 come here along with unknown ones, so their fast tables are plain ramps of x
    // * 65535.
    default:
        return x;
    }
    return (float)y;
}

// ---------------------------------------------------------------------------
// Gamut matrices.

namespace {

typedef double Mat3[3][3];

// The product is built in a temporary, so out may be one of the inputs. bradford and
// curve_descriptor both rely on that.
void mat_mul(const Mat3 a, const Mat3 b, Mat3 out)
{
    Mat3 t;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            t[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    memcpy(out, t, sizeof t);
}

// Inverse by the adjugate; the matrices here are well conditioned colour
// matrices, never singular.
void mat_inv(const Mat3 m, Mat3 out)
{
    // Cofactors of the first row. They give the determinant and are used again as the first column
    // of the inverse.
    double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    Mat3 t = {{c00 / det, (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det,
               (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det},
              {c01 / det, (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det,
               (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det},
              {c02 / det, (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det,
               (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det}};
    memcpy(out, t, sizeof t);
}

// Chromaticity to XYZ at luminance Y = 1. For D65, X = 0.3127 / 0.3290 = 0.9505 and Z = 0.3583 /
// 0.3290 = 1.0891.
void white_xyz(const double xy[2], double out[3])
{
    out[0] = xy[0] / xy[1];
    out[1] = 1.0;
    out[2] = (1.0 - xy[0] - xy[1]) / xy[1];
}

// Normalised primary matrix (RGB to XYZ) from primaries and white point:
// the primaries' XYZ columns scaled so that RGB 1,1,1 gives the white.
void npm(const double prim[6], const double white[2], Mat3 out)
{
    Mat3 p;
    for (int c = 0; c < 3; c++) {
        double x = prim[2 * c], y = prim[2 * c + 1];
        p[0][c] = x;
        p[1][c] = y;
        p[2][c] = 1.0 - x - y;
    }
    Mat3 pi;
    mat_inv(p, pi);
    double w[3];
    white_xyz(white, w);
    for (int c = 0; c < 3; c++) {
        // s is the amount of primary c needed to mix the white point: the inverse primary matrix
        // applied to the white's XYZ. Scaling each column by its own s makes every row sum to the
        // matching white component.
        double s = pi[c][0] * w[0] + pi[c][1] * w[1] + pi[c][2] * w[2];
        for (int r = 0; r < 3; r++)
            out[r][c] = p[r][c] * s;
    }
}

// Bradford chromatic adaptation from one white point to another (XYZ to XYZ).
void bradford(const double from[2], const double to[2], Mat3 out)
{
    static const Mat3 mb = {{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367},
                            {0.0389, -0.0685, 1.0296}};
    Mat3 mbi;
    mat_inv(mb, mbi);
    double ws[3], wd[3];
    white_xyz(from, ws);
    white_xyz(to, wd);
    Mat3 scale = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    for (int i = 0; i < 3; i++) {
        // Both whites are taken into the cone-like space of mb, and the ratio of target to source
        // becomes the gain of that channel.
        double s = mb[i][0] * ws[0] + mb[i][1] * ws[1] + mb[i][2] * ws[2];
        double d = mb[i][0] * wd[0] + mb[i][1] * wd[1] + mb[i][2] * wd[2];
        scale[i][i] = d / s;
    }
    // Read right to left, the result is mb, then the gains, then the inverse of mb. The second
    // product overwrites its own left operand.
    mat_mul(mbi, scale, out);
    mat_mul(out, mb, out);
}

// Rec.709 primaries with D65, RGB to XYZ.
const Mat3 k_npm_rec709 = {
    {0.4123907992659594, 0.3575843393838779, 0.1804807884018343},
    {0.2126390058715103, 0.7151686787677558, 0.07219231536073371},
    {0.019330818715591825, 0.11919477979462594, 0.9505321522496607}};

void set_identity(CurveDesc *desc)
{
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            desc->m[i][j] = i == j ? 1.0f : 0.0f;
}

}  // namespace

int curve_descriptor(CurveDesc *desc, unsigned id)
{
    memset(desc->m, 0, sizeof desc->m);
    // The id is stored even when it is unknown. curve_apply_rows maps such an id to the identity
    // table.
    desc->id = (int32_t)id;
    static const double rec2020[6] = {REC2020_XY};
    static const double d65[2] = {D65_X, D65_Y};
    const double *prim = nullptr, *white = nullptr;
    // Linear Rec.2020 has no row in k_rows, so its primaries are supplied here.
    if (id == CURVE_LINEAR_REC2020) {
        prim = rec2020;
        white = d65;
    } else if (id <= (unsigned)CURVE_ID_MAX) {
        const CurveRow *r = row_for_id((int)id);
        if (r && r->has_gamut) {
            prim = r->primaries;
            white = r->white;
        }
    }
    // Reached for id 0, for Rec.709 because has_gamut is 0, and for unknown ids. The descriptor is
    // filled and usable even when -1 is returned.
    if (!prim) {
        set_identity(desc);
        return id == 0 ? 0 : -1;
    }
    Mat3 to_xyz, from_xyz, adapt, m;
    npm(prim, white, to_xyz);
    mat_inv(to_xyz, from_xyz);
    // With equal whites the matrix is just Rec.709 to XYZ to the target gamut. ACEScct is the one
    // row with another white; adapting D65 to it keeps neutral Rec.709 values neutral in the
    // target.
    if (white[0] == D65_X && white[1] == D65_Y) {
        mat_mul(from_xyz, k_npm_rec709, m);
    } else {
        bradford(d65, white, adapt);
        mat_mul(from_xyz, adapt, m);
        mat_mul(m, k_npm_rec709, m);
    }
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            desc->m[i][j] = (float)m[i][j];
    // Id 4 is left out here; its table is built on first use by the row converter or the fast
    // lookup.
    if (id != CURVE_LINEAR_REC2020)
        curve_build_table((int)id);
    return 0;
}

// ---------------------------------------------------------------------------
// Fast tables. Entry i covers the non-negative floats whose upper 16 bits are
// i: 128 steps an octave, so linear interpolation inside a step stays far
// below one code for these smooth curves. Value and slope of one step sit side
// by side so that a lookup touches one cache line.

namespace {

// A 0..1 value to 16 bits: clamped (NaN to 0), times 65535, plus 0.5,
// truncated. Done with max/min so that random pictures cost no mispredicted
// branches: maxss returns its second operand when the first is NaN.
inline uint16_t unit_code(float v)
{
#if defined(__SSE2__)
    // The value has to be the first operand of the max so that NaN turns into 0. Swapped operands
    // would pass NaN on to the integer conversion. For example, 0.5 gives 32767.5 + 0.5 = 32768.
    __m128 x = _mm_min_ss(_mm_max_ss(_mm_set_ss(v), _mm_setzero_ps()), _mm_set_ss(1.0f));
    return (uint16_t)_mm_cvttss_si32(_mm_add_ss(_mm_mul_ss(x, _mm_set_ss(65535.0f)), _mm_set_ss(0.5f)));
#else
    if (!(v > 0.0f))
        return 0;
    if (v > 1.0f)
        v = 1.0f;
    return (uint16_t)(v * 65535.0f + 0.5f);
#endif
}

// One entry for each upper half-word with the sign bit clear, 0 to 0x7FFF.
constexpr int FAST_STEPS = 32768;
CurveFastEntry g_fast[CURVE_ID_MAX + 1][FAST_STEPS];
std::atomic<bool> g_built[CURVE_ID_MAX + 1];
// A single lock for all ids, so builds of different curves also wait for each other. Finished
// tables are read without it.
std::mutex g_build_lock;

float float_of_bits(uint32_t b)
{
    float f;
    memcpy(&f, &b, 4);
    return f;
}

// 0 below 0 and for NaN, 65535 above 65535, else rounded half up.
inline uint16_t code_of(float e)
{
    if (!(e >= 0.0f))
        return 0;
    // Tested before the cast, because converting a float beyond the range of uint16_t is
    // undefined. Exactly 65535 still truncates to 65535 after the 0.5 is added.
    if (e > 65535.0f)
        return 65535;
    return (uint16_t)(e + 0.5f);
}

// t must be the table of the same id: non-negative values are read from t, while negative ones are
// computed from id.
inline uint16_t fast_code(unsigned id, const CurveFastEntry *t, float v)
{
    uint32_t b;
    memcpy(&b, &v, 4);
    if ((b & 0x7FFFFFFFu) >= 0x7F800000u) {
        // Infinite or NaN: +inf saturates, -inf encodes below 0, NaN is 0.
        return b == 0x7F800000u ? 65535 : 0;
    }
    if (b & 0x80000000u)
        return code_of(curve_encode(id, v) * 65535.0f);
    // With the sign clear and infinities gone, the index is at most 0x7F7F. For example, 0.18 has
    // upper bits 0x3E38, entry 15928, which starts at 0.1796875; the remaining 0.0003125 is
    // multiplied by the slope.
    const CurveFastEntry &f = t[b >> 16];
    float e = f.value + (v - float_of_bits(b & 0xFFFF0000u)) * f.slope;
    return code_of(e);
}

// An id without a curve of its own (unknown ids included) encodes like
// curve_encode does for it: unchanged, through the identity table 0.
unsigned table_id(int64_t id) { return id >= 0 && id <= CURVE_ID_MAX ? (unsigned)id : 0u; }


}  // namespace

void curve_build_table(int id)
{
    if (id < 0 || id > CURVE_ID_MAX)
        return;
    // The acquire pairs with the release store at the end, so a thread that sees true also sees
    // the whole table.
    if (g_built[id].load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(g_build_lock);
    // Another thread may have built the table while this one waited. Relaxed order is enough
    // because the mutex already orders the two.
    if (g_built[id].load(std::memory_order_relaxed))
        return;
    CurveFastEntry *t = g_fast[id];
    for (uint32_t i = 0; i < (uint32_t)FAST_STEPS; i++) {
        float a = float_of_bits(i << 16);
        // The step ends where the next one begins, so neighbouring segments meet without a jump.
        float c = float_of_bits((i + 1) << 16);
        // Steps that start above 1000000, or have a non-finite end, become a constant 65535. This
        // also keeps NaN and infinity out of the slope division.
        if (!std::isfinite(a) || a > 1000000.0f || !std::isfinite(c)) {
            t[i].value = 65535.0f;
            t[i].slope = 0.0f;
            continue;
        }
        double va = (double)curve_encode((unsigned)id, a) * 65535.0;
        double vc = (double)curve_encode((unsigned)id, c) * 65535.0;
        t[i].value = (float)va;
        t[i].slope = (float)((vc - va) / ((double)c - (double)a));
    }
    // Set only after the last entry is written; an earlier store would let readers that skip the
    // lock use a partly filled table.
    g_built[id].store(true, std::memory_order_release);
}

// Lets the AVX2 kernel evaluate its negative, infinite and NaN lanes exactly as the portable code
// does, without a build check for each value.
uint16_t curve_fast_code_with(unsigned id, const CurveFastEntry *t, float v)
{
    return fast_code(id, t, v);
}

// The pointer refers to static storage, so it stays valid and must not be freed. Unknown ids get
// table 0.
const CurveFastEntry *curve_fast_table(unsigned id)
{
    const unsigned t = table_id(id);
    curve_build_table((int)t);
    return g_fast[t];
}

uint16_t curve_fast_code(unsigned id, float v)
{
    unsigned t = table_id(id);
    curve_build_table((int)t);
    return fast_code(id, g_fast[t], v);
}

void curve_rows_c(const CurveDesc *desc, unsigned id, const CurveFastEntry *t, const float *in,
                  size_t stride, size_t n_px, uint16_t *out)
{
    const float m00 = desc->m[0][0], m01 = desc->m[0][1], m02 = desc->m[0][2];
    const float m10 = desc->m[1][0], m11 = desc->m[1][1], m12 = desc->m[1][2];
    const float m20 = desc->m[2][0], m21 = desc->m[2][1], m22 = desc->m[2][2];
    // The sums are evaluated left to right, as in the AVX2 kernel. Regrouping them here would
    // change the rounding, and its codes would no longer match, nor would the tail pixels it
    // leaves to this function.
    for (size_t k = 0; k < n_px; k++) {
        const float *p = in + k * stride;
        float r = p[0], g = p[1], b = p[2];
        out[3 * k + 0] = fast_code(id, t, m00 * r + m01 * g + m02 * b);
        out[3 * k + 1] = fast_code(id, t, m10 * r + m11 * g + m12 * b);
        out[3 * k + 2] = fast_code(id, t, m20 * r + m21 * g + m22 * b);
    }
}

void curve_dsp_init(CurveDsp *dsp, uint32_t cpu_flags)
{
    dsp->name = "ref";
    dsp->rows = curve_rows_c;
    // The portable kernel is set first and stays unless the CPU reports AVX2 and the build
    // provides that kernel; curve_rows_avx2 returns null on other architectures.
    if (!(cpu_flags & VX_CPU_AVX2))
        return;
    if (CurveRowsFn f = curve_rows_avx2()) {
        dsp->name = "avx2";
        dsp->rows = f;
    }
}

static VxDspTables<CurveDsp> g_dsp(curve_dsp_init);

const char *curve_rows_kernel_name() { return g_dsp.get().name; }

void curve_apply_rows(const CurveDesc *desc, const float *in, int stride, int width, int rows,
                      uint16_t *out)
{
    // Has to come before the casts to size_t, which would turn a negative size into a huge pixel
    // count.
    if (width <= 0 || rows <= 0)
        return;
    unsigned id = table_id(desc->id);
    // The kernels read the table without checking that it was built, so it must be complete before
    // the call.
    curve_build_table((int)id);
    // All rows go in as one run of pixels, so there can be no padding between rows. Multiplying as
    // size_t avoids int overflow on large pictures.
    g_dsp.get().rows(desc, id, g_fast[id], in, (size_t)stride, (size_t)width * (size_t)rows, out);
}

void curve_quantise_rows(const float *in, int stride, int width, int rows, uint16_t *out)
{
    if (width <= 0 || rows <= 0)
        return;
    size_t n = (size_t)width * (size_t)rows;
    if (stride == 3) {
        // Packed pixels: one run of values, eight at a time with the same
        // operations as unit_code in every lane, then the tail.
        const size_t values = n * 3;
        size_t i = 0;
#if defined(__SSE2__)
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(65535.0f),
                     half = _mm_set1_ps(0.5f);
        // SSE2 packs 32-bit values to 16 bits only with signed saturation. So code 65535 becomes
        // 32767, survives the pack, and flipping the top bit gives 0xFFFF; code 0 goes through
        // -32768 back to 0.
        const __m128i bias = _mm_set1_epi32(32768), flip = _mm_set1_epi16((short)0x8000);
        for (; i + 8 <= values; i += 8) {
            __m128i q[2];
            for (int k = 0; k < 2; k++) {
                const __m128 x = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + i + 4 * k), zero), one);
                // 0..65535 as signed 16 bits around 0 for the saturating pack.
                q[k] = _mm_sub_epi32(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(x, scale), half)), bias);
            }
            _mm_storeu_si128((__m128i *)(out + i), _mm_xor_si128(_mm_packs_epi32(q[0], q[1]), flip));
        }
#endif
        // Finishes the last 0 to 7 values after the vector loop, or handles all of them in builds
        // without SSE2.
        for (; i < values; i++)
            out[i] = unit_code(in[i]);
        return;
    }
    // Pixels with another stride: the first three floats of each are used and the output is
    // packed.
    for (size_t k = 0; k < n; k++) {
        const float *p = in + k * (size_t)stride;
        for (int c = 0; c < 3; c++)
            out[3 * k + c] = unit_code(p[c]);
    }
}
