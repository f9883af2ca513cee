// Internals of imu_load shared by its source files.
#pragma once
#include <cstring>

#include "core/develop/imu_load.h"

// The clip's own gyro: samples, frame records from the per-frame metadata,
// header texts and the lens blob. 0, or -1 when memory runs out.
int imu_load_lirvo(ImuData *imu, ImuGather *g, const ClipContext *clip);

// After a source was read: samples sorted, frame records matched and the
// clock anchors made, the final defaults, and the samples placed by the
// flags. 0, or -1 when memory runs out.
int imu_load_clock(ImuData *imu, ImuGather *g, const ClipContext *clip, const Timeline *tl, unsigned flags);

// Copies a text value of n bytes into a field of size bytes when, without
// its trailing NULs, it holds 1 to max bytes (max < size); else leaves the
// field as it is.
inline void imu_field_from_bytes(char *field, size_t size, const void *value, size_t n, size_t max)
{
    const char *s = (const char *)value;
    if (!s)
        return;
    while (n > 0 && s[n - 1] == 0)
        n--;
    if (n == 0 || n > max || max >= size)
        return;
    memcpy(field, s, n);
    field[n] = 0;
}
