// AVX2 row kernels of the bilinear and Malvar-He-Cutler demosaics: sixteen
// pixels at a time. Every pixel gets each formula of its row, in 32-bit lanes
// (the sums need up to 22 bits), and the pixel's colour picks its values.
// The rounding shift is arithmetic and the packing to 16 bits saturates, so a
// sum at or below zero gives 0 and one past the top 65535, as in the portable
// kernels: their bits for any input. Rows shorter than one step go to the
// portable kernels.
#include "core/develop/cpudev_demosaic_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "platform/vx_rgb48_gather.h"

#define CPUDEV_AVX2 __attribute__((target("avx2")))

namespace {

// Sixteen samples from p, as two halves widened to 32 bits: lo holds pixels
// 0-3 and 8-11, hi 4-7 and 12-15, so that packing lo with hi gives the
// pixel order back.
struct Wide {
    __m256i lo, hi;
};

CPUDEV_AVX2 inline Wide load_wide(const uint16_t *p)
{
    const __m256i v = _mm256_loadu_si256((const __m256i *)p), zero = _mm256_setzero_si256();
    return {_mm256_unpacklo_epi16(v, zero), _mm256_unpackhi_epi16(v, zero)};
}

CPUDEV_AVX2 inline Wide add(Wide a, Wide b) { return {_mm256_add_epi32(a.lo, b.lo), _mm256_add_epi32(a.hi, b.hi)}; }
CPUDEV_AVX2 inline Wide sub(Wide a, Wide b) { return {_mm256_sub_epi32(a.lo, b.lo), _mm256_sub_epi32(a.hi, b.hi)}; }
// a times K, in shifts and adds.
template <int K> CPUDEV_AVX2 inline Wide times(Wide a)
{
    constexpr int low = K & -K;
    if constexpr (low != K) {
        return add(times<low>(a), times<K - low>(a));
    } else {
        constexpr int s = __builtin_ctz(K);
        return {_mm256_slli_epi32(a.lo, s), _mm256_slli_epi32(a.hi, s)};
    }
}

// (s + round) >> shift (arithmetic), saturated to 0..65535, in pixel order.
template <int Round, int Shift> CPUDEV_AVX2 inline __m256i finish(Wide s)
{
    const __m256i r = _mm256_set1_epi32(Round);
    return _mm256_packus_epi32(_mm256_srai_epi32(_mm256_add_epi32(s.lo, r), Shift),
                               _mm256_srai_epi32(_mm256_add_epi32(s.hi, r), Shift));
}

// The 16-bit lanes of the pixels x..x + 15 whose parity is green.
CPUDEV_AVX2 inline __m256i green_lanes(int x, int green)
{
    const __m256i even = _mm256_set1_epi32(0x0000FFFF);
    return ((x ^ green) & 1) == 0 ? even : _mm256_xor_si256(even, _mm256_set1_epi32(-1));
}

// The three components, each sixteen pixels, as 48 interleaved values.
CPUDEV_AVX2 inline void store_rgb16(uint16_t *out, __m256i r, __m256i g, __m256i b)
{
    vx_rgb48_store8(out, _mm256_castsi256_si128(r), _mm256_castsi256_si128(g), _mm256_castsi256_si128(b));
    vx_rgb48_store8(out + 24, _mm256_extracti128_si256(r, 1), _mm256_extracti128_si256(g, 1),
                    _mm256_extracti128_si256(b, 1));
}

// At a green pixel: its sample as green, horiz as the colour of the row,
// vert as the third. At another: its sample as the row's colour, at_green as
// green, third as the third. colour 0 is red, 2 blue.
CPUDEV_AVX2 inline void pick_store(uint16_t *out, __m256i mask, int colour, __m256i p, __m256i horiz, __m256i vert,
                                   __m256i at_green, __m256i third)
{
    const __m256i own = _mm256_blendv_epi8(p, horiz, mask);
    const __m256i g = _mm256_blendv_epi8(at_green, p, mask);
    const __m256i other = _mm256_blendv_epi8(third, vert, mask);
    if (colour == 0)
        store_rgb16(out, own, g, other);
    else
        store_rgb16(out, other, g, own);
}

// The next step of a row of n >= 16 pixels after the one at x: 16 on, and
// where n is no multiple of sixteen the last sixteen pixels again; n when
// the row is done.
inline int next_step(int x, int n) { return x == n - 16 ? n : x + 32 <= n ? x + 16 : n - 16; }

CPUDEV_AVX2 void mhc_row_avx2(const uint16_t *const rows[5], int n, int green, int colour, uint16_t *out)
{
    if (n < 16) {
        cpudev_mhc_row_c(rows, n, green, colour, out);
        return;
    }
    const uint16_t *u2 = rows[0], *u = rows[1], *m = rows[2], *d = rows[3], *d2 = rows[4];
    for (int x = 0; x < n; x = next_step(x, n)) {
        const __m256i pv = _mm256_loadu_si256((const __m256i *)(m + x));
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
        const __m256i horiz = finish<8, 4>(sub(add(add(p10, times<8>(lr1)), u2d2), times<2>(add(l2r2, diag))));
        const __m256i vert = finish<8, 4>(sub(add(add(p10, times<8>(ud)), l2r2), times<2>(add(u2d2, diag))));
        // At another: green, and the third from the diagonals.
        const __m256i at_green = finish<8, 4>(sub(add(times<8>(p), times<4>(add(lr1, ud))), times<2>(far)));
        const __m256i third = finish<8, 4>(sub(add(times<12>(p), times<4>(diag)), times<3>(far)));
        pick_store(out + 3 * x, green_lanes(x, green), colour, pv, horiz, vert, at_green, third);
    }
}

CPUDEV_AVX2 void bilinear_row_avx2(const uint16_t *const rows[5], int n, int green, int colour, uint16_t *out)
{
    if (n < 16) {
        cpudev_bilinear_row_c(rows, n, green, colour, out);
        return;
    }
    const uint16_t *u = rows[1], *m = rows[2], *d = rows[3];
    for (int x = 0; x < n; x = next_step(x, n)) {
        const __m256i pv = _mm256_loadu_si256((const __m256i *)(m + x));
        const __m256i l = _mm256_loadu_si256((const __m256i *)(m + x - 1));
        const __m256i r = _mm256_loadu_si256((const __m256i *)(m + x + 1));
        const __m256i up = _mm256_loadu_si256((const __m256i *)(u + x));
        const __m256i down = _mm256_loadu_si256((const __m256i *)(d + x));
        // (2 (a + b) + 2) >> 2 is the rounded-up mean of a and b.
        const __m256i horiz = _mm256_avg_epu16(l, r), vert = _mm256_avg_epu16(up, down);
        const Wide cross = add(add(load_wide(m + x - 1), load_wide(m + x + 1)), add(load_wide(u + x), load_wide(d + x)));
        const Wide diag = add(add(load_wide(u + x - 1), load_wide(u + x + 1)),
                              add(load_wide(d + x - 1), load_wide(d + x + 1)));
        pick_store(out + 3 * x, green_lanes(x, green), colour, pv, horiz, vert, finish<2, 2>(cross),
                   finish<2, 2>(diag));
    }
}

}  // namespace

CpudevRingRowFn cpudev_mhc_row_avx2() { return mhc_row_avx2; }
CpudevRingRowFn cpudev_bilinear_row_avx2() { return bilinear_row_avx2; }

#else

CpudevRingRowFn cpudev_mhc_row_avx2() { return nullptr; }
CpudevRingRowFn cpudev_bilinear_row_avx2() { return nullptr; }

#endif
