// Shared internals of the IMU text readers: array growth, the number and
// text rules of sidecar values, and the JSON value helpers built on them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/develop/imu/json_reader.h"

// First capacities of the growing arrays; both double afterwards.
constexpr int32_t IMU_SAMPLES_FIRST = 4096;
constexpr int32_t IMU_FRAMES_FIRST = 1024;

// Times beyond +-2^53 us (285 years) count as missing: below it every
// integer microsecond is exact in a double, so sums and roundings stay exact.
constexpr double IMU_TIME_LIMIT_US = 9007199254740992.0;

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
    T *a = (T *)realloc(*array, (size_t)n * sizeof(T));
    if (!a)
        return -1;
    *array = a;
    *cap = n;
    return 0;
}

// A JSON number value: a number token of 1 to 63 bytes that the C-locale
// conversion consumes whole and that is finite. false (and *out untouched)
// otherwise, also for a missing value (idx < 0).
bool imu_json_number(const JsonParser *p, int idx, double *out);
// The number or 0.
double imu_json_number_or0(const JsonParser *p, int idx);
// A number for an int32 field: truncated toward zero; 0 when missing or
// outside int32.
int32_t imu_json_int32(const JsonParser *p, int idx);
// A number for a float field: 0 when missing or beyond the float range.
float imu_json_float(const JsonParser *p, int idx);
// A value in float, 0 when it is not finite or beyond the float range.
float imu_float(double v);

// Copies n bytes of raw string content into a field of size bytes (at most
// size - 1 bytes and a NUL): \n, \r and \t become spaces, \uXXXX becomes
// '?', a backslash before any other byte keeps that byte, everything else is
// copied as it stands. Never reads past s + n.
void imu_copy_text(const char *s, size_t n, char *out, size_t size);
// The same for a JSON string value; false and out untouched when the value
// is missing or not a string.
bool imu_json_text(const JsonParser *p, int idx, char *out, size_t size);
