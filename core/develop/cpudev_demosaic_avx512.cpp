// AVX-512 row kernel of the Malvar-He-Cutler demosaic: 32 pixels at a time,
// the AVX2 kernel's formulas in registers twice as wide. Every pixel gets
// each formula of its row in 32-bit lanes (the sums need up to 22 bits), and
// the pixel's colour picks its values. The rounding shift is arithmetic and
// the packing to 16 bits saturates, so a sum at or below zero gives 0 and
// one past the top 65535, as in the portable kernel: its bits for any input.
// Rows shorter than one step go to the portable kernel.
#include "core/develop/cpudev_demosaic_internal.h"

#if defined(__x86_64__)
#include "core/develop/cpudev_avx512.h"

#include "platform/vx_rgb48_avx512.h"

namespace {

// 32 samples from p, as two halves widened to 32 bits: per 128-bit lane, lo
// holds the lane's first four pixels and hi its last four, so that packing
// lo with hi gives the pixel order back.
struct Wide {
    __m512i lo, hi;
};

CPUDEV_AVX512 inline Wide load_wide(const uint16_t *p)
{
    const __m512i v = _mm512_loadu_si512(p), zero = _mm512_setzero_si512();
    return {_mm512_unpacklo_epi16(v, zero), _mm512_unpackhi_epi16(v, zero)};
}

CPUDEV_AVX512 inline Wide add(Wide a, Wide b) { return {_mm512_add_epi32(a.lo, b.lo), _mm512_add_epi32(a.hi, b.hi)}; }
CPUDEV_AVX512 inline Wide sub(Wide a, Wide b) { return {_mm512_sub_epi32(a.lo, b.lo), _mm512_sub_epi32(a.hi, b.hi)}; }
// a times K, in shifts and adds.
template <int K> CPUDEV_AVX512 inline Wide times(Wide a)
{
    constexpr int low = K & -K;
    if constexpr (low != K) {
        return add(times<low>(a), times<K - low>(a));
    } else {
        constexpr int s = __builtin_ctz(K);
        return {_mm512_slli_epi32(a.lo, s), _mm512_slli_epi32(a.hi, s)};
    }
}

// (s + round) >> shift (arithmetic), saturated to 0..65535, in pixel order.
template <int Round, int Shift> CPUDEV_AVX512 inline __m512i finish(Wide s)
{
    const __m512i r = _mm512_set1_epi32(Round);
    return _mm512_packus_epi32(_mm512_srai_epi32(_mm512_add_epi32(s.lo, r), Shift),
                               _mm512_srai_epi32(_mm512_add_epi32(s.hi, r), Shift));
}

// The three components of 32 pixels as 96 interleaved values.
CPUDEV_AVX512 inline void store_rgb32(uint16_t *out, __m512i r, __m512i g, __m512i b)
{
    vx_rgb48_store16(out, _mm512_castsi512_si256(r), _mm512_castsi512_si256(g), _mm512_castsi512_si256(b));
    vx_rgb48_store16(out + 48, _mm512_extracti64x4_epi64(r, 1), _mm512_extracti64x4_epi64(g, 1),
                     _mm512_extracti64x4_epi64(b, 1));
}

// The next step of a row of n >= 32 pixels after the one at x: 32 on, and
// where n is no multiple of 32 the last 32 pixels again; n when the row is
// done.
inline int next_step(int x, int n) { return x == n - 32 ? n : x + 64 <= n ? x + 32 : n - 32; }

CPUDEV_AVX512 void mhc_row_avx512(const uint16_t *const rows[5], int n, int green, int colour, uint16_t *out)
{
    if (n < 32) {
        cpudev_mhc_row_c(rows, n, green, colour, out);
        return;
    }
    const uint16_t *u2 = rows[0], *u = rows[1], *m = rows[2], *d = rows[3], *d2 = rows[4];
    for (int x = 0; x < n; x = next_step(x, n)) {
        const __m512i pv = _mm512_loadu_si512(m + x);
        const Wide p = load_wide(m + x);
        const Wide lr1 = add(load_wide(m + x - 1), load_wide(m + x + 1));
        const Wide l2r2 = add(load_wide(m + x - 2), load_wide(m + x + 2));
        const Wide ud = add(load_wide(u + x), load_wide(d + x));
        const Wide u2d2 = add(load_wide(u2 + x), load_wide(d2 + x));
        const Wide diag = add(add(load_wide(u + x - 1), load_wide(u + x + 1)),
                              add(load_wide(d + x - 1), load_wide(d + x + 1)));
        const Wide far = add(l2r2, u2d2);
        const Wide p10 = times<10>(p);
        // At a green pixel: the row's colour from the sides, the third from
        // above and below.
        const __m512i horiz = finish<8, 4>(sub(add(add(p10, times<8>(lr1)), u2d2), times<2>(add(l2r2, diag))));
        const __m512i vert = finish<8, 4>(sub(add(add(p10, times<8>(ud)), l2r2), times<2>(add(u2d2, diag))));
        // At another: green, and the third from the diagonals.
        const __m512i at_green = finish<8, 4>(sub(add(times<8>(p), times<4>(add(lr1, ud))), times<2>(far)));
        const __m512i third = finish<8, 4>(sub(add(times<12>(p), times<4>(diag)), times<3>(far)));
        // The pixels of green parity.
        const __mmask32 is_green = ((x ^ green) & 1) == 0 ? 0x55555555u : 0xAAAAAAAAu;
        const __m512i own = _mm512_mask_blend_epi16(is_green, pv, horiz);
        const __m512i g = _mm512_mask_blend_epi16(is_green, at_green, pv);
        const __m512i other = _mm512_mask_blend_epi16(is_green, third, vert);
        if (colour == 0)
            store_rgb32(out + 3 * x, own, g, other);
        else
            store_rgb32(out + 3 * x, other, g, own);
    }
}

}  // namespace

CpudevRingRowFn cpudev_mhc_row_avx512() { return mhc_row_avx512; }

#else

CpudevRingRowFn cpudev_mhc_row_avx512() { return nullptr; }

#endif
