// Test hook of the DNG writer. Not for callers outside core/container/lirvo
// and the tests.
#pragma once
#include "core/base/vx_base.h"

// The function dng_write_fd writes each piece with: vx_write_all, or
// (tests only) a replacement. Process-wide and not thread-safe.
extern int (*dng_write_piece_writer)(int fd, const void *data, u64 size);
#ifdef VX_TESTING
#include "platform/vx_file.h"

// Null restores vx_write_all.
inline void dng_write_test_set_piece_writer(int (*fn)(int fd, const void *data, u64 size))
{
    dng_write_piece_writer = fn ? fn : vx_write_all;
}
#endif
