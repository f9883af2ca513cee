// Pieces shared by the SSE4.1 and AVX2 kernel sets of the CineForm encoder:
// the byte shuffles that gather one component out of eight RGB48 pixels, and
// the factor pairs of the pair multiply-adds.
// Include only from the *_sse41.cpp and *_avx2.cpp files.
#pragma once
#if defined(__x86_64__)
#include <immintrin.h>

#include "converter/cfenc/cfenc_internal.h"

#define CFENC_SSE41 __attribute__((target("sse4.1")))

// Three 16-byte loads hold eight pixels (48 bytes). For each load, the
// shuffle that moves the 16-bit samples of one component (0 red, 1 green, 2
// blue) that lie in it to their output lanes, and zeros the other lanes. A
// sample sits at an even offset, so none straddles two loads.
struct CfencGather {
    alignas(16) u8 m[3][16];
};

constexpr CfencGather cfenc_make_gather(int component)
{
    CfencGather g{};
    for (int j = 0; j < 3; j++)
        for (int k = 0; k < 8; k++) {
            int pos = 6 * k + 2 * component - 16 * j;
            bool here = pos >= 0 && pos + 1 < 16;
            g.m[j][2 * k] = here ? (u8)pos : 0x80;
            g.m[j][2 * k + 1] = here ? (u8)(pos + 1) : 0x80;
        }
    return g;
}

inline constexpr CfencGather cfenc_gather[3] = {cfenc_make_gather(0), cfenc_make_gather(1), cfenc_make_gather(2)};

// Two 16-bit factors packed for _mm_madd_epi16 on interleaved pairs: the
// first multiplies the even element, the second the odd one.
static inline int cfenc_pair(int even, int odd) { return (int)((u32)(u16)even | (u32)(u16)odd << 16); }

#endif
