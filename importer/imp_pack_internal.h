// The row kernels of raw-sample packing, chosen per processor through one
// table, and the test seam of the readers' scratch row.
#pragma once
#include <cstdint>

// One row of width 16-bit samples (little-endian unless big_endian) at src
// into bits-bit samples (8..15; others as 15) at dst, each limited to n,
// which lies below 2^bits. dst holds the row's bytes and 8 more, which the
// kernel may overwrite.
typedef void (*ImpPackRowFn)(const uint8_t *src, int big_endian, uint32_t width, int bits, uint32_t n, uint8_t *dst);

struct ImpPackDsp {
    const char *name;  // "ref", "avx2"
    ImpPackRowFn row;
};
// Fills dsp with the scalar kernel, then the vector one cpu_flags (VX_CPU_*)
// allows.
void imp_pack_dsp_init(ImpPackDsp *dsp, uint32_t cpu_flags);

// The scalar kernel.
void imp_pack_row_ref(const uint8_t *src, int big_endian, uint32_t width, int bits, uint32_t n, uint8_t *dst);
// The AVX2 kernel, or null when the build has none. It hands the rest of a
// row (below 16 samples) to the scalar kernel.
ImpPackRowFn imp_pack_row_avx2();
