// Shared internals of the IMU text readers: array growth, the number and
// text rules of sidecar values, and the JSON value helpers built on them.
#pragma once
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/base/vx_base.h"
#include "core/develop/imu/json_reader.h"

// First capacities of the growing arrays; both double afterwards.
constexpr int32_t IMU_SAMPLES_FIRST = 4096;
constexpr int32_t IMU_FRAMES_FIRST = 1024;

// Times beyond +-2^53 us (285 years) count as missing: below it every
// integer microsecond is exact in a double, so sums and roundings stay exact.
constexpr double IMU_TIME_LIMIT_US = 9007199254740992.0;

// Every heap block of the IMU code comes from these, so that a test can make
// the n-th allocation from now fail (imu_test_fail_alloc; 0: none) and show
// that each failure is reported and nothing leaks. imu_alloc_failures counts
// the allocations that failed so far, so that a caller can tell running out
// of memory from damage where a reader reports both alike (a JSON text whose
// tokens could not grow). Counts are per thread.
void *imu_malloc(size_t n);
void *imu_calloc(size_t count, size_t size);
void *imu_realloc(void *p, size_t n);
unsigned imu_alloc_failures();
// Counts down the allocations on this thread; the one that brings it to 0
// fails (0, always outside tests: none).
extern thread_local int imu_fail_countdown;
#ifdef VX_TESTING
inline void imu_test_fail_alloc(int n) { imu_fail_countdown = n > 0 ? n : 0; }
#endif

// The next capacity of an array of count entries in cap: 0 with *cap_out =
// cap when one more fits, 1 with the grown capacity (first, then doubling,
// at most INT32_MAX entries whose bytes fit a size_t), -1 when it cannot grow.
int imu_grow_cap(int32_t count, int32_t cap, int32_t first, size_t elem, int32_t *cap_out);
// Makes room for one more entry in the heap array *array of count entries,
// *cap allocated, growing it by imu_grow_cap. 0, or -1 when it cannot grow
// (the array is unchanged).
template <class T> int imu_array_room(T **array, int32_t count, int32_t *cap, int32_t first)
{
    int32_t n = 0;
    const int g = imu_grow_cap(count, *cap, first, sizeof(T), &n);
    if (g <= 0)
        return g;
    T *a = (T *)imu_realloc(*array, (size_t)n * sizeof(T));
    if (!a)
        return -1;
    *array = a;
    *cap = n;
    return 0;
}

// Longest number token that counts: a double needs at most 17 significant
// digits, a sign, a point and an exponent, so 63 bytes leave room for any
// plain spelling while refusing runs of padding.
constexpr int32_t IMU_NUMBER_BYTES_MAX = 63;

// Powers of ten that are exact in a double, and the largest mantissa that is.
constexpr double IMU_EXACT_POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr uint64_t IMU_EXACT_MANTISSA_MAX = 1ull << 53;

// The number readers below are inline: a sidecar line holds a few hundred
// numbers and the calls would cost a tenth of the reading.

// Eight ASCII digits at p as one number, or false when any byte is not a
// digit (the test and the three multiply steps of the fast_float parser).
inline bool imu_eight_digits(const char *p, uint64_t *out)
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
inline const char *imu_digit_run(const char *p, const char *end, uint64_t *m)
{
    uint64_t eight = 0;
    while (end - p >= 8 && imu_eight_digits(p, &eight)) {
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
// gives the bits the full conversion gives (and m x 10^22 stays far inside
// the double range). false for anything else (more than 19 digits, where
// the mantissa may have wrapped, included), which then takes the full
// conversion.
inline bool imu_fast_number(const char *s, int32_t n, double *out)
{
    const char *p = s, *end = s + n;
    const bool neg = *p == '-';
    p += neg;
    uint64_t m = 0;
    const char *int_start = p;
    p = imu_digit_run(p, end, &m);
    if (p == int_start)
        return false;
    int64_t digits = p - int_start, exp10 = 0;
    if (p < end && *p == '.') {
        const char *frac_start = ++p;
        p = imu_digit_run(p, end, &m);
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
    if (p != end || digits > 19 || m > IMU_EXACT_MANTISSA_MAX || exp10 < -22 || exp10 > 22)
        return false;
    const double v = exp10 < 0 ? (double)m / IMU_EXACT_POW10[-exp10] : (double)m * IMU_EXACT_POW10[exp10];
    *out = neg ? -v : v;
    return true;
}

// A JSON number value: a number token of 1 to 63 bytes that the C-locale
// conversion consumes whole and that is finite. false (and *out untouched)
// otherwise, also for a missing value (idx < 0).
inline bool imu_json_number(const JsonParser *p, int idx, double *out)
{
    if (idx < 0)
        return false;
    const JsonToken &t = p->tokens[idx];
    const int32_t n = t.end - t.start;
    if (t.kind != JSON_NUMBER || n < 1 || n > IMU_NUMBER_BYTES_MAX)
        return false;
    const char *s = p->text + t.start;
    double v = 0;
    if (!imu_fast_number(s, n, &v) && (vx_strtod_c(s, s + n, &v) != (size_t)n || !std::isfinite(v)))
        return false;
    *out = v;
    return true;
}

// The number or 0.
inline double imu_json_number_or0(const JsonParser *p, int idx)
{
    double v = 0;
    return imu_json_number(p, idx, &v) ? v : 0;
}

// A number for an int32 field: truncated toward zero; 0 when missing or
// outside int32.
inline int32_t imu_json_int32(const JsonParser *p, int idx)
{
    double v = 0;
    // Truncation toward zero keeps values in (-2^31 - 1, 2^31).
    if (!imu_json_number(p, idx, &v) || !(v > -2147483649.0 && v < 2147483648.0))
        return 0;
    return (int32_t)v;
}

// Doubles below this in magnitude round to a finite float: it lies half a
// float step (2^103) above the largest float, and a tie rounds to the even
// neighbour, an infinity. The largest float in its shortest decimal form
// (3.4028235e38) lies a little above that float but rounds to it.
constexpr double IMU_FLOAT_ROUND_LIMIT = 0x1.ffffffp127;
static_assert(IMU_FLOAT_ROUND_LIMIT == (double)FLT_MAX + 0x1p103, "half a step above the largest float");

// A value in float, 0 when it is not finite or rounds beyond the float range
// (converting such a double to float is undefined).
inline float imu_float(double v)
{
    return std::isfinite(v) && std::fabs(v) < IMU_FLOAT_ROUND_LIMIT ? (float)v : 0.0f;
}

// A number for a float field: 0 when missing or beyond the float range.
inline float imu_json_float(const JsonParser *p, int idx) { return imu_float(imu_json_number_or0(p, idx)); }

// Copies n bytes of raw string content into a field of size bytes (at most
// size - 1 bytes and a NUL): \n, \r and \t become spaces, \uXXXX becomes
// '?', a backslash before any other byte keeps that byte, everything else is
// copied as it stands. Never reads past s + n.
void imu_copy_text(const char *s, size_t n, char *out, size_t size);
// The same for a JSON string value; false and out untouched when the value
// is missing or not a string.
bool imu_json_text(const JsonParser *p, int idx, char *out, size_t size);
