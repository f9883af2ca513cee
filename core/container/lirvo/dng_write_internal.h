// Test hook of the DNG writer. Not for callers outside core/container/lirvo
// and the tests.
#pragma once
#include "core/base/vx_base.h"

// The function dng_write_fd writes each piece with (null restores
// vx_write_all). Process-wide and not thread-safe: tests only.
void dng_write_test_set_piece_writer(int (*fn)(int fd, const void *data, u64 size));
