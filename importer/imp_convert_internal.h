// The row kernels of the importer's pixel conversions, chosen per processor
// through one table, and the test seam of the quarter job's scratch row.
#pragma once
#include <atomic>
#include <cstdint>

#include "importer/imp_convert.h"

// One row of width RGB48 pixels into the kind's layout at out (any
// alignment); the tables are those of imp_conv_tables().
typedef void (*ImpRowFn)(const uint16_t *src, int width, uint8_t *out, const ImpConvTables *t);
// The quarter level of one row pair: width output pixels, each the rounded
// mean of the 2x2 block of source pixels 2x, 2x + 1 in rows a and b.
typedef void (*ImpBoxFn)(const uint16_t *a, const uint16_t *b, int width, uint16_t *out);

struct ImpConvDsp {
    const char *name;  // "ref", "sse41", "avx2", "avx512"
    ImpRowFn row[8];   // by kind; row[0] is null
    ImpBoxFn box;
};
// Fills dsp with the scalar kernels, then the vector ones cpu_flags
// (VX_CPU_*) allows.
void imp_conv_dsp_init(ImpConvDsp *dsp, uint32_t cpu_flags);

// The scalar kernels.
const ImpConvDsp *imp_conv_ref();
// The SSE4.1 kernels (null entries where the scalar one stays), or null when
// the build has none. Each hands the rest of a row to the scalar kernel.
const ImpConvDsp *imp_conv_dsp_sse41();
// The AVX2 kernels, the same way; the SSE4.1 ones stay where it has none.
const ImpConvDsp *imp_conv_dsp_avx2();
// The AVX-512 (F and BW) kernels, the same way over the AVX2 ones.
const ImpConvDsp *imp_conv_dsp_avx512();
// The UYVY kernel with AVX-512 VNNI, VBMI and VBMI2, the same way over those.
const ImpConvDsp *imp_conv_dsp_avx512_vnni();

// The v210 groups first_group and later of a row (row points at the row's
// first group): the scalar kernel from a group on.
void imp_conv_v210_tail(const uint16_t *s, int width, int first_group, uint8_t *row, const ImpConvTables *t);

// While set (never outside the tests), the quarter job's scratch allocation
// fails.
extern std::atomic<int> imp_conv_scratch_fails;
#ifdef VX_TESTING
inline void imp_conv_fail_scratch(int fail) { imp_conv_scratch_fails.store(fail, std::memory_order_relaxed); }
#endif

// The Rec.709 arithmetic shared by the scalar and vector kernels.
// Luma in units of 1/65536 of 16-bit (or 12-bit) samples; the sum of the
// weights is 65536, so the result stays below 2^32.
static inline uint32_t imp_luma(uint32_t r, uint32_t g, uint32_t b)
{
    return (13933u * r + 46871u * g + 4732u * b + 32768u) >> 16;
}
