// Row kernels of dng_unpack16 shared between the portable file and the AVX2
// file: each turns one row of packed samples into 16-bit samples.
#pragma once
#include "core/base/vx_base.h"

// One row: width samples from row_bytes bytes (the row's own bytes only).
typedef void (*DngUnpackRowFn)(const u8 *row, u64 row_bytes, u16 *out, u64 width);

// Portable reader of n samples of bits (1..16) bits from bit position bit of
// a row, most significant bit first; the vector kernels finish rows with it.
void dng_unpack_bits_tail(const u8 *row, u64 row_bytes, u64 bit, unsigned bits, u16 *out, u64 n);
// The AVX2 kernel for a depth (1..16 but 8; 16 only big-endian), or null.
// Call only when the processor has AVX2.
DngUnpackRowFn dng_unpack_row_avx2(unsigned bits, int big_endian);

// The row kernels of one set, by depth and byte order (row[bits][big_endian];
// null for depth 0 and above 16). Const once filled.
struct DngUnpackDsp {
    const char *name;  // "ref", "avx2"
    DngUnpackRowFn row[17][2];
};
// Fills dsp with the portable kernels, then the AVX2 ones when cpu_flags
// (VX_CPU_*) has AVX2.
void dng_unpack_dsp_init(DngUnpackDsp *dsp, uint32_t cpu_flags);
