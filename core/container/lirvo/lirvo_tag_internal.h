// The kernel table of the byte-wise head search: the first 64-byte block
// whose positions hold a tag of four capital letters, per instruction set.
// Not for callers outside core/container/lirvo.
#pragma once
#include "core/base/vx_base.h"

// The first block i < n_blocks whose lirvo_tag_mask64(p + 64 i) is not zero,
// that mask in *mask_out; n_blocks and a zero mask when there is none. Reads
// at most the 64 n_blocks + 16 bytes at p (the 80 bytes of the last block).
typedef u64 (*LirvoTagFindFn)(const u8 *p, u64 n_blocks, u64 *mask_out);

// One kernel set; const after it is filled.
struct LirvoTagDsp {
    const char *name;  // "ref", "avx2", "avx512"
    LirvoTagFindFn find;
};

// Fills dsp with the portable kernel (lirvo_tag_mask64 block by block)
// first, then moves up to each set cpu_flags (VX_CPU_*) allows.
void lirvo_tag_dsp_init(LirvoTagDsp *dsp, uint32_t cpu_flags);
// The kernel set of this processor (chosen once).
const LirvoTagDsp *lirvo_tag_dsp();
// The AVX2 kernel, or null when the build has none. The caller checks
// VX_CPU_AVX2 before calling it.
LirvoTagFindFn lirvo_tag_get_avx2();
// The AVX-512 kernel, or null when the build has none. The caller checks
// VX_CPU_AVX512BW before calling it.
LirvoTagFindFn lirvo_tag_get_avx512();
