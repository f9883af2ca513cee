// Row kernels of dng_pack_rows shared between the portable file and the AVX2
// file: each packs one row of 16-bit samples and counts the clamped ones.
#pragma once
#include "core/base/vx_base.h"

// One row of width samples into (width x bits + 7) / 8 bytes at out (those
// bytes only); returns the samples clamped to 2^bits - 1.
typedef u64 (*DngPackRowFn)(const u16 *samples, int width, u8 *out);

// Portable packer of n samples at `bits` (9..15) from a byte boundary, most
// significant bit first, the last byte filled with zero bits; the vector
// kernels finish rows with it. Returns the clamped count.
u64 dng_pack_bits_tail(const u16 *samples, int n, int bits, u8 *out);
// The AVX2 kernel for 10, 12 or 14 bits, or null. Call only when the
// processor has AVX2.
DngPackRowFn dng_pack_row_avx2(int bits);

// The row kernels of one set by depth (row[8..16]; null below 8). Const once
// filled.
struct DngPackDsp {
    const char *name;  // "ref", "avx2"
    DngPackRowFn row[17];
};
// Fills dsp with the portable kernels, then the AVX2 ones when cpu_flags
// (VX_CPU_*) has AVX2.
void dng_pack_dsp_init(DngPackDsp *dsp, uint32_t cpu_flags);
