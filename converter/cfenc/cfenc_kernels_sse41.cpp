// The SSE4.1 kernel set: the shared kernels on eight 16-bit values at a
// time, where every instruction keeps element order.
#include "converter/cfenc/cfenc_x86.h"

#if defined(__x86_64__)

// Names the same marker the wrappers below carry, and is set ahead of the kernel body include that
// ends this branch.
#define CFENC_TARGET CFENC_SSE41

// The instruction layer that the shared kernel templates are instantiated with: all members are
// static and hold no state, so the type serves purely as a template argument to cfk_kernel_set.
struct CfencSse41 {
    typedef __m128i R;
    // Counted in 16-bit elements; the 32-bit operations see the same register as four elements, so
    // widened data needs two registers.
    static constexpr int W = 8;

    CFENC_SSE41 static R load(const i16 *p) { return _mm_loadu_si128((const __m128i *)p); }
    CFENC_SSE41 static void store(i16 *p, R v) { _mm_storeu_si128((__m128i *)p, v); }
    CFENC_SSE41 static R set16(short v) { return _mm_set1_epi16(v); }
    CFENC_SSE41 static R set32(int v) { return _mm_set1_epi32(v); }
    CFENC_SSE41 static R zero() { return _mm_setzero_si128(); }

    CFENC_SSE41 static R add16(R a, R b) { return _mm_add_epi16(a, b); }
    CFENC_SSE41 static R sub16(R a, R b) { return _mm_sub_epi16(a, b); }
    // Saturates where add16 wraps: 32767 + 1 stays 32767 here but becomes -32768 there.
    CFENC_SSE41 static R adds16(R a, R b) { return _mm_adds_epi16(a, b); }
    CFENC_SSE41 static R srai16(R a, int n) { return _mm_srai_epi16(a, n); }
    CFENC_SSE41 static R srli16(R a, int n) { return _mm_srli_epi16(a, n); }
    CFENC_SSE41 static R and_(R a, R b) { return _mm_and_si128(a, b); }
    CFENC_SSE41 static R cmpgt16(R a, R b) { return _mm_cmpgt_epi16(a, b); }
    CFENC_SSE41 static R cmpeq16(R a, R b) { return _mm_cmpeq_epi16(a, b); }
    CFENC_SSE41 static R abs16(R a) { return _mm_abs_epi16(a); }
    CFENC_SSE41 static R sign16(R a, R b) { return _mm_sign_epi16(a, b); }
    // The upper half of each unsigned 32-bit product, so 0x8000 times 4 gives 2.
    CFENC_SSE41 static R mulhi_u16(R a, R b) { return _mm_mulhi_epu16(a, b); }

    CFENC_SSE41 static R add32(R a, R b) { return _mm_add_epi32(a, b); }
    CFENC_SSE41 static R sub32(R a, R b) { return _mm_sub_epi32(a, b); }
    CFENC_SSE41 static R srai32(R a, int n) { return _mm_srai_epi32(a, n); }
    CFENC_SSE41 static R mullo32(R a, R b) { return _mm_mullo_epi32(a, b); }
    CFENC_SSE41 static R madd16(R a, R b) { return _mm_madd_epi16(a, b); }

    CFENC_SSE41 static R unpacklo16(R a, R b) { return _mm_unpacklo_epi16(a, b); }
    CFENC_SSE41 static R unpackhi16(R a, R b) { return _mm_unpackhi_epi16(a, b); }
    // Same instruction as packs32, because a 128-bit register is a single lane and packing cannot
    // leave the halves out of order.
    CFENC_SSE41 static R packs32_lanes(R a, R b) { return _mm_packs_epi32(a, b); }
    CFENC_SSE41 static R packs32(R a, R b) { return _mm_packs_epi32(a, b); }
    CFENC_SSE41 static R packs16(R a, R b) { return _mm_packs_epi16(a, b); }
    CFENC_SSE41 static R hadd32(R a, R b) { return _mm_hadd_epi32(a, b); }
    CFENC_SSE41 static R widen_lo_u16(R a) { return _mm_cvtepu16_epi32(a); }
    // Interleaving with zero extends without sign: 0xFFFF becomes 65535, not -1.
    CFENC_SSE41 static R widen_hi_u16(R a) { return _mm_unpackhi_epi16(a, _mm_setzero_si128()); }
    // Two mask bits per 16-bit element: a match in element 3 sets bits 6 and 7.
    CFENC_SSE41 static u32 movemask8(R a) { return (u32)_mm_movemask_epi8(a); }

    // Eight pixels: 48 bytes in three loads.
    struct Px {
        // At six bytes a pixel the loads split pixels: a ends with the first four bytes of pixel
        // 2, and b begins with its last two.
        __m128i a, b, c;
    };
    CFENC_SSE41 static Px load_px(const u8 *p)
    {
        return Px{_mm_loadu_si128((const __m128i *)p), _mm_loadu_si128((const __m128i *)(p + 16)),
                  _mm_loadu_si128((const __m128i *)(p + 32))};
    }
    CFENC_SSE41 static R gather(const Px &px, const VxRgb48Gather &g) { return vx_rgb48_gather8(px.a, px.b, px.c, g); }
};

#include "converter/cfenc/cfenc_kernel_body.h"

// Says only that the set is built; cfenc_choose_kernels checks the processor before using it.
const CfencKernels *cfenc_kernels_sse41() { return &cfk_kernel_set<CfencSse41>; }

#else

const CfencKernels *cfenc_kernels_sse41() { return nullptr; }

#endif
