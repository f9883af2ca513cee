// The AVX2 kernel set: the shared kernels on sixteen 16-bit values at a
// time. Packs and pair sums work within each 128-bit half, so their results
// are put back in order with one 64-bit permute.
#include "converter/cfenc/cfenc_x86.h"

#if defined(__x86_64__)

#define CFENC_AVX2 __attribute__((target("avx2")))
#define CFENC_TARGET CFENC_AVX2

struct CfencAvx2 {
    typedef __m256i R;
    static constexpr int W = 16;
    // The 64-bit quarters 0, 2, 1, 3: undoes the lane split of a 256-bit pack.
    static constexpr int IN_ORDER = 0xD8;

    CFENC_AVX2 static R load(const void *p) { return _mm256_loadu_si256((const __m256i *)p); }
    CFENC_AVX2 static void store(i16 *p, R v) { _mm256_storeu_si256((__m256i *)p, v); }
    CFENC_AVX2 static R set16(short v) { return _mm256_set1_epi16(v); }
    CFENC_AVX2 static R set32(int v) { return _mm256_set1_epi32(v); }
    CFENC_AVX2 static R zero() { return _mm256_setzero_si256(); }

    CFENC_AVX2 static R add16(R a, R b) { return _mm256_add_epi16(a, b); }
    CFENC_AVX2 static R sub16(R a, R b) { return _mm256_sub_epi16(a, b); }
    CFENC_AVX2 static R adds16(R a, R b) { return _mm256_adds_epi16(a, b); }
    CFENC_AVX2 static R srai16(R a, int n) { return _mm256_srai_epi16(a, n); }
    CFENC_AVX2 static R srli16(R a, int n) { return _mm256_srli_epi16(a, n); }
    CFENC_AVX2 static R and_(R a, R b) { return _mm256_and_si256(a, b); }
    CFENC_AVX2 static R cmpgt16(R a, R b) { return _mm256_cmpgt_epi16(a, b); }
    CFENC_AVX2 static R cmpeq16(R a, R b) { return _mm256_cmpeq_epi16(a, b); }
    CFENC_AVX2 static R abs16(R a) { return _mm256_abs_epi16(a); }
    CFENC_AVX2 static R sign16(R a, R b) { return _mm256_sign_epi16(a, b); }
    CFENC_AVX2 static R mulhi_u16(R a, R b) { return _mm256_mulhi_epu16(a, b); }

    CFENC_AVX2 static R add32(R a, R b) { return _mm256_add_epi32(a, b); }
    CFENC_AVX2 static R sub32(R a, R b) { return _mm256_sub_epi32(a, b); }
    CFENC_AVX2 static R srai32(R a, int n) { return _mm256_srai_epi32(a, n); }
    CFENC_AVX2 static R mullo32(R a, R b) { return _mm256_mullo_epi32(a, b); }
    CFENC_AVX2 static R madd16(R a, R b) { return _mm256_madd_epi16(a, b); }

    CFENC_AVX2 static R unpacklo16(R a, R b) { return _mm256_unpacklo_epi16(a, b); }
    CFENC_AVX2 static R unpackhi16(R a, R b) { return _mm256_unpackhi_epi16(a, b); }
    CFENC_AVX2 static R packs32_lanes(R a, R b) { return _mm256_packs_epi32(a, b); }
    CFENC_AVX2 static R packs32(R a, R b) { return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), IN_ORDER); }
    CFENC_AVX2 static R packs16(R a, R b) { return _mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), IN_ORDER); }
    CFENC_AVX2 static R hadd32(R a, R b) { return _mm256_permute4x64_epi64(_mm256_hadd_epi32(a, b), IN_ORDER); }
    CFENC_AVX2 static R widen_lo_u16(R a) { return _mm256_cvtepu16_epi32(_mm256_castsi256_si128(a)); }
    CFENC_AVX2 static R widen_hi_u16(R a) { return _mm256_cvtepu16_epi32(_mm256_extracti128_si256(a, 1)); }
    CFENC_AVX2 static u32 movemask8(R a) { return (u32)_mm256_movemask_epi8(a); }

    // Sixteen pixels (96 bytes) in three loads, rearranged so that each
    // 128-bit half holds the same part of its eight pixels as the SSE4.1
    // loads: the low half pixels 0-7, the high half pixels 8-15.
    struct Px {
        __m256i x, y, z;
    };
    CFENC_AVX2 static Px load_px(const u8 *p)
    {
        const __m256i a = load(p), b = load(p + 32), c = load(p + 64);
        return Px{_mm256_blend_epi32(a, b, 0xF0), _mm256_permute2x128_si256(a, c, 0x21),
                  _mm256_blend_epi32(b, c, 0xF0)};
    }
    CFENC_AVX2 static R mask(const VxRgb48Gather &g, int j)
    {
        return _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i *)g.m[j]));
    }
    CFENC_AVX2 static R gather(const Px &px, const VxRgb48Gather &g)
    {
        const __m256i x = _mm256_shuffle_epi8(px.x, mask(g, 0));
        const __m256i y = _mm256_shuffle_epi8(px.y, mask(g, 1));
        const __m256i z = _mm256_shuffle_epi8(px.z, mask(g, 2));
        return _mm256_or_si256(_mm256_or_si256(x, y), z);
    }
};

#include "converter/cfenc/cfenc_kernel_body.h"

const CfencKernels *cfenc_kernels_avx2() { return &cfk_kernel_set<CfencAvx2>; }

#else

const CfencKernels *cfenc_kernels_avx2() { return nullptr; }

#endif
