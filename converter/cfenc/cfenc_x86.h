// Pieces shared by the SSE4.1 and AVX2 kernel sets of the CineForm encoder:
// the RGB48 component gather (platform/vx_rgb48_gather.h) and the factor
// pairs of the pair multiply-adds.
// Include only from the *_sse41.cpp and *_avx2.cpp files.
#pragma once
#if defined(__x86_64__)
#include <immintrin.h>

#include "converter/cfenc/cfenc_internal.h"
#include "platform/vx_rgb48_gather.h"

#define CFENC_SSE41 __attribute__((target("sse4.1")))

// Two 16-bit factors packed for _mm_madd_epi16 on interleaved pairs: the
// first multiplies the even element, the second the odd one.
static inline int cfenc_pair(int even, int odd) { return (int)((u32)(u16)even | (u32)(u16)odd << 16); }

#endif
