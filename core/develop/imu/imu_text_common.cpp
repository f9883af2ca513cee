// The gathered frame records and the number and text rules shared by the
// sidecar readers.
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/base/vx_base.h"
#include "core/develop/imu/imu_internal.h"
#include "core/develop/imu/imu_text.h"

// Longest number token that counts: a double needs at most 17 significant
// digits, a sign, a point and an exponent, so 63 bytes leave room for any
// plain spelling while refusing runs of padding.
constexpr int32_t NUMBER_BYTES_MAX = 63;

void imu_gather_free(ImuGather *g)
{
    if (!g)
        return;
    free(g->frames);
    memset(g, 0, sizeof *g);
}

int imu_gather_append_frame(ImuGather *g, const ImuSourceFrame *f)
{
    if (imu_array_room(&g->frames, g->n_frames, &g->frames_cap, IMU_FRAMES_FIRST) < 0)
        return -1;
    g->frames[g->n_frames++] = *f;
    return 0;
}

// Powers of ten that are exact in a double.
constexpr double EXACT_POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr uint64_t EXACT_MANTISSA_MAX = 1ull << 53;

// Eight ASCII digits at p as one number, or false when any byte is not a
// digit (the test and the three multiply steps of the fast_float parser).
inline bool eight_digits(const char *p, uint64_t *out)
{
    uint64_t v;
    memcpy(&v, p, 8);
    if ((((v & 0xF0F0F0F0F0F0F0F0ull) | (((v + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) !=
         0x3333333333333333ull))
        return false;
    v -= 0x3030303030303030ull;
    v = v * 10 + (v >> 8);
    v = (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
         (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >> 32;
    *out = v;
    return true;
}

// Appends the digits at p (up to end) to m; returns the end of the run.
// Up to 19 digits fit m; longer runs are counted and refused by the caller.
inline const char *digit_run(const char *p, const char *end, uint64_t *m)
{
    uint64_t eight = 0;
    while (end - p >= 8 && eight_digits(p, &eight)) {
        *m = *m * 100000000 + eight;
        p += 8;
    }
    while (p < end && (unsigned)(*p - '0') < 10)
        *m = *m * 10 + (uint64_t)(*p++ - '0');
    return p;
}

// The common spelling -?digits(.digits)?([eE][+-]?digits)? converted with
// one rounding: a mantissa up to 2^53 and a power of ten up to 1e22 are both
// exact doubles, so one multiplication or division rounds correctly and
// gives the bits the full conversion gives. false for anything else (more
// than 19 digits, where the mantissa may have wrapped, included), which
// then takes the full conversion.
bool fast_number(const char *s, int32_t n, double *out)
{
    const char *p = s, *end = s + n;
    const bool neg = *p == '-';
    p += neg;
    uint64_t m = 0;
    const char *int_start = p;
    p = digit_run(p, end, &m);
    if (p == int_start)
        return false;
    int64_t digits = p - int_start, exp10 = 0;
    if (p < end && *p == '.') {
        const char *frac_start = ++p;
        p = digit_run(p, end, &m);
        if (p == frac_start)
            return false;
        digits += p - frac_start;
        exp10 = -(p - frac_start);
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        p++;
        const bool eneg = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+'))
            p++;
        const char *exp_start = p;
        int64_t e = 0;
        for (; p < end && (unsigned)(*p - '0') < 10 && e < 1000; p++)
            e = e * 10 + (*p - '0');
        if (p == exp_start || e >= 1000)
            return false;
        exp10 += eneg ? -e : e;
    }
    if (p != end || digits > 19 || m > EXACT_MANTISSA_MAX || exp10 < -22 || exp10 > 22)
        return false;
    const double v = exp10 < 0 ? (double)m / EXACT_POW10[-exp10] : (double)m * EXACT_POW10[exp10];
    *out = neg ? -v : v;
    return true;
}

bool imu_json_number(const JsonParser *p, int idx, double *out)
{
    if (idx < 0)
        return false;
    const JsonToken &t = p->tokens[idx];
    const int32_t n = t.end - t.start;
    if (t.kind != JSON_NUMBER || n < 1 || n > NUMBER_BYTES_MAX)
        return false;
    const char *s = p->text + t.start;
    double v = 0;
    if (fast_number(s, n, &v)) {
        // m x 10^22 with m below 2^53 stays far below the double range.
        *out = v;
        return true;
    }
    if (vx_strtod_c(s, s + n, &v) != (size_t)n || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

double imu_json_number_or0(const JsonParser *p, int idx)
{
    double v = 0;
    return imu_json_number(p, idx, &v) ? v : 0;
}

int32_t imu_json_int32(const JsonParser *p, int idx)
{
    double v = 0;
    if (!imu_json_number(p, idx, &v))
        return 0;
    // Truncation toward zero keeps values in (-2^31 - 1, 2^31).
    if (!(v > -2147483649.0 && v < 2147483648.0))
        return 0;
    return (int32_t)v;
}

float imu_float(double v)
{
    return std::isfinite(v) && std::fabs(v) <= (double)FLT_MAX ? (float)v : 0.0f;
}

float imu_json_float(const JsonParser *p, int idx) { return imu_float(imu_json_number_or0(p, idx)); }

void imu_copy_text(const char *s, size_t n, char *out, size_t size)
{
    if (size == 0)
        return;
    size_t w = 0;
    for (size_t i = 0; i < n && w + 1 < size;) {
        char c = s[i];
        if (c != '\\') {
            out[w++] = c;
            i++;
            continue;
        }
        if (i + 1 >= n)
            break;  // a lone backslash at the end (not left by the tokenizer)
        const char e = s[i + 1];
        if (e == 'u') {
            out[w++] = '?';
            i += 6;  // the u and four more bytes, whatever they are
        } else {
            out[w++] = e == 'n' || e == 'r' || e == 't' ? ' ' : e;
            i += 2;
        }
    }
    out[w] = 0;
}

bool imu_json_text(const JsonParser *p, int idx, char *out, size_t size)
{
    if (idx < 0 || p->tokens[idx].kind != JSON_STRING)
        return false;
    const JsonToken &t = p->tokens[idx];
    imu_copy_text(p->text + t.start, (size_t)(t.end - t.start), out, size);
    return true;
}
