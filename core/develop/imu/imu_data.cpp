// Release of the IMU record, its warning text and sample growth.
#include "core/develop/imu/imu_data.h"

#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/base/vx_base.h"
#include "core/develop/imu/imu_internal.h"

// Nothing is added once the text holds this many bytes: "; " and at least
// one byte of a message still fit before the last byte of the field.
constexpr size_t WARN_FULL = 508;
static_assert(WARN_FULL + 2 + 1 < IMU_WARNINGS_BYTES, "a separator and one byte fit");

thread_local int imu_fail_countdown;
static thread_local unsigned failures;

// True when this allocation is the one a test asked to fail.
static bool fail_now()
{
    return imu_fail_countdown > 0 && --imu_fail_countdown == 0;
}

// Counts a failed allocation.
static void *counted(void *p)
{
    if (!p)
        failures++;
    return p;
}

unsigned imu_alloc_failures() { return failures; }

void *imu_malloc(size_t n) { return counted(fail_now() ? nullptr : malloc(n ? n : 1)); }

void *imu_calloc(size_t count, size_t size)
{
    return counted(fail_now() ? nullptr : calloc(count ? count : 1, size ? size : 1));
}

// On failure the block stays the caller's.
void *imu_realloc(void *p, size_t n) { return counted(fail_now() ? nullptr : realloc(p, n ? n : 1)); }

void imu_free(ImuData *imu)
{
    if (!imu)
        return;
    free(imu->samples);
    free(imu->frame_recs);
    free(imu->anchor_x);
    free(imu->anchor_y);
    free(imu->additional);
    memset(imu, 0, sizeof *imu);
}

void imu_warn(ImuData *imu, const char *fmt, ...)
{
    char *w = imu->warnings;
    size_t n = strnlen(w, IMU_WARNINGS_BYTES - 1);
    w[n] = 0;
    if (n >= WARN_FULL)
        return;
    if (n > 0) {
        memcpy(w + n, "; ", 3);
        n += 2;
    }
    va_list ap;
    va_start(ap, fmt);
    const int r = vx_vsnprintf_c(w + n, IMU_WARNINGS_BYTES - n, fmt, ap);
    va_end(ap);
    if (r < 0)
        w[n] = 0;
    else if ((size_t)r >= IMU_WARNINGS_BYTES - n)
        vx_utf8_trim_tail(w);  // cut at the field's end, maybe inside a character
}

// The record layout frame records are matched into: the flag, then the
// source record at the next 8-byte boundary.
static_assert(offsetof(ImuFrameRecord, rec) == 8 && sizeof(ImuFrameRecord) == 48, "frame record layout");

int imu_grow_cap(int32_t count, int32_t cap, int32_t first, size_t elem, int32_t *cap_out)
{
    if (count < cap) {
        *cap_out = cap;
        return 0;
    }
    if (count >= INT32_MAX)
        return -1;
    int64_t n = cap < first ? first : (int64_t)cap * 2;
    if (n > INT32_MAX)
        n = INT32_MAX;
    u64 bytes = 0;
    if (!vx_mul_u64((u64)n, elem, &bytes) || bytes > SIZE_MAX)
        return -1;
    *cap_out = (int32_t)n;
    return 1;
}

int imu_sample_append(ImuData *imu, const ImuSample *s)
{
    if (imu_array_room(&imu->samples, imu->sample_count, &imu->sample_cap, IMU_SAMPLES_FIRST) < 0)
        return -1;
    imu->samples[imu->sample_count++] = *s;
    return 0;
}
