// AVX2 row kernels of the integer AHD: eight pixels at a time in 32-bit
// lanes (the choice of direction sixteen in 16-bit lanes), with the portable
// kernels' operations, so the results are bit for bit theirs within the
// ranges the header gives; the portable kernels take rows shorter than one
// step.
#include "core/develop/cpudev_ahd_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "platform/vx_rgb48_gather.h"

#define CPUDEV_AVX2 __attribute__((target("avx2")))

namespace {

// Eight 16-bit values widened to 32 bits.
CPUDEV_AVX2 inline __m256i load_u16(const uint16_t *p)
{
    return _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i *)p));
}

CPUDEV_AVX2 inline __m256i load_i16(const int16_t *p)
{
    return _mm256_cvtepi16_epi32(_mm_loadu_si128((const __m128i *)p));
}

// Stores the low 16 bits of the eight lanes of a at pa and of b at pb.
CPUDEV_AVX2 inline void store_16(void *pa, void *pb, __m256i a, __m256i b)
{
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    // [a0-3 b0-3 | a4-7 b4-7] to [a0-7 | b0-7].
    const __m256i packed =
        _mm256_permute4x64_epi64(_mm256_packus_epi32(_mm256_and_si256(a, low), _mm256_and_si256(b, low)), 0xD8);
    _mm_storeu_si128((__m128i *)pa, _mm256_castsi256_si128(packed));
    _mm_storeu_si128((__m128i *)pb, _mm256_extracti128_si256(packed, 1));
}

// The lanes whose pixel has the parity green, for a run that starts at an
// even pixel.
CPUDEV_AVX2 inline __m256i parity_mask(int green)
{
    return green ? _mm256_setr_epi32(0, -1, 0, -1, 0, -1, 0, -1) : _mm256_setr_epi32(-1, 0, -1, 0, -1, 0, -1, 0);
}

// v limited to the range of a and b.
CPUDEV_AVX2 inline __m256i between(__m256i v, __m256i a, __m256i b)
{
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_min_epi32(a, b)), _mm256_max_epi32(a, b));
}

CPUDEV_AVX2 inline __m256i clamp16(__m256i v)
{
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(65535));
}

// (2 (p + n1 + n2) - f1 - f2) >> 2 within n1..n2.
CPUDEV_AVX2 inline __m256i green_along(__m256i p, __m256i n1, __m256i n2, __m256i f1, __m256i f2)
{
    const __m256i s = _mm256_slli_epi32(_mm256_add_epi32(_mm256_add_epi32(p, n1), n2), 1);
    return between(_mm256_srai_epi32(_mm256_sub_epi32(_mm256_sub_epi32(s, f1), f2), 2), n1, n2);
}

CPUDEV_AVX2 void greens_avx2(const uint16_t *in, ptrdiff_t s, int n, int green, uint16_t *gh, uint16_t *gv)
{
    if (n < 8) {
        cpudev_ahd_greens_c(in, s, n, green, gh, gv);
        return;
    }
    // The last eight pixels again where n is no multiple of eight: every
    // value depends on its position alone, so they are written twice alike.
    for (int x = 0;; x = x + 16 <= n ? x + 8 : n - 8) {
        const __m256i keep = parity_mask(green ^ (x & 1));
        const uint16_t *c = in + x;
        const __m256i p = load_u16(c);
        const __m256i h = green_along(p, load_u16(c - 1), load_u16(c + 1), load_u16(c - 2), load_u16(c + 2));
        const __m256i v =
            green_along(p, load_u16(c - s), load_u16(c + s), load_u16(c - 2 * s), load_u16(c + 2 * s));
        store_16(gh + x, gv + x, _mm256_blendv_epi8(h, p, keep), _mm256_blendv_epi8(v, p, keep));
        if (x == n - 8)
            break;
    }
}

// The Lab table's index through one matrix row: within the matrix's range
// the products and their sum fit 32 bits; v < 1 gives 0 since (v + 512) >>
// 10 is then at most 0.
CPUDEV_AVX2 inline __m256i lab_index(const int32_t *m, __m256i r, __m256i g, __m256i b)
{
    const __m256i v = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_set1_epi32(m[0]), r),
                                                        _mm256_mullo_epi32(_mm256_set1_epi32(m[1]), g)),
                                       _mm256_mullo_epi32(_mm256_set1_epi32(m[2]), b));
    const __m256i i = _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(512)), 10);
    return _mm256_max_epi32(_mm256_min_epi32(i, _mm256_set1_epi32(65535)), _mm256_setzero_si256());
}

CPUDEV_AVX2 inline __m256i gather(const int32_t *t, __m256i i) { return _mm256_i32gather_epi32((const int *)t, i, 4); }

CPUDEV_AVX2 void colour_avx2(const CpudevAhdRow *row)
{
    const uint16_t *in = row->in, *gr = row->green;
    const ptrdiff_t is = row->in_stride, gs = row->green_stride;
    const int32_t *t_l = row->lab, *t_a = t_l + CPUDEV_LAB_ENTRIES, *t_b = t_a + CPUDEV_LAB_ENTRIES;
    const int n = row->n;
    if (n < 8) {
        cpudev_ahd_colour_c(row);
        return;
    }
    const __m256i one = _mm256_set1_epi32(1);
    // The last eight pixels again where n is no multiple of eight.
    for (int x = 0;; x = x + 16 <= n ? x + 8 : n - 8) {
        const __m256i at_green = parity_mask(row->parity ^ (x & 1));
        const uint16_t *c = in + x, *g8 = gr + x;
        const __m256i g = load_u16(g8), p = load_u16(c);
        // At a green pixel: the other colour from the left and right, the
        // third from above and below.
        const __m256i oh = _mm256_sub_epi32(_mm256_add_epi32(load_u16(c - 1), load_u16(c + 1)),
                                            _mm256_add_epi32(load_u16(g8 - 1), load_u16(g8 + 1)));
        const __m256i ov = _mm256_sub_epi32(_mm256_add_epi32(load_u16(c - is), load_u16(c + is)),
                                            _mm256_add_epi32(load_u16(g8 - gs), load_u16(g8 + gs)));
        const __m256i other_g = clamp16(_mm256_add_epi32(g, _mm256_srai_epi32(oh, 1)));
        const __m256i third_g = clamp16(_mm256_add_epi32(g, _mm256_srai_epi32(ov, 1)));
        // Elsewhere: the sample, and the third colour from the diagonals.
        const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(load_u16(c - is - 1), load_u16(c - is + 1)),
                                             _mm256_add_epi32(load_u16(c + is - 1), load_u16(c + is + 1)));
        const __m256i gsum = _mm256_add_epi32(_mm256_add_epi32(load_u16(g8 - gs - 1), load_u16(g8 - gs + 1)),
                                              _mm256_add_epi32(load_u16(g8 + gs - 1), load_u16(g8 + gs + 1)));
        const __m256i third_n =
            clamp16(_mm256_add_epi32(g, _mm256_srai_epi32(_mm256_add_epi32(_mm256_sub_epi32(sum, gsum), one), 2)));
        const __m256i other = _mm256_blendv_epi8(p, other_g, at_green);
        const __m256i third = _mm256_blendv_epi8(third_n, third_g, at_green);
        const __m256i r = row->other == 0 ? other : third, b = row->other == 0 ? third : other;
        store_16(row->rgb[0] + x, row->rgb[2] + x, r, b);
        _mm_storeu_si128((__m128i *)(row->rgb[1] + x), _mm_loadu_si128((const __m128i *)g8));
        const __m256i i0 = lab_index(row->m, r, g, b), i1 = lab_index(row->m + 3, r, g, b);
        const __m256i i2 = lab_index(row->m + 6, r, g, b);
        const __m256i l = _mm256_sub_epi32(gather(t_l, i1), _mm256_set1_epi32(1024));
        const __m256i a = _mm256_sub_epi32(gather(t_a, i0), gather(t_a, i1));
        const __m256i bb = _mm256_sub_epi32(gather(t_b, i1), gather(t_b, i2));
        store_16(row->lab_out[0] + x, row->lab_out[1] + x, l, a);
        store_16(row->lab_out[2] + x, row->lab_out[2] + x, bb, bb);
        if (x == n - 8)
            break;
    }
}

// The Lab distances of eight pixels to one neighbour each: |dL|, and da^2 +
// db^2 as unsigned 32 bits (exact within the a and b ranges).
struct Edge8 {
    __m256i l, ab;
};

CPUDEV_AVX2 inline Edge8 edge8(const __m256i c[3], const int16_t *const q[3], ptrdiff_t at)
{
    const __m256i dl = _mm256_sub_epi32(c[0], load_i16(q[0] + at));
    const __m256i da = _mm256_sub_epi32(c[1], load_i16(q[1] + at));
    const __m256i db = _mm256_sub_epi32(c[2], load_i16(q[2] + at));
    return {_mm256_abs_epi32(dl), _mm256_add_epi32(_mm256_mullo_epi32(da, da), _mm256_mullo_epi32(db, db))};
}

CPUDEV_AVX2 inline __m256i max_u(__m256i a, __m256i b) { return _mm256_max_epu32(a, b); }

// All ones where the edge is within both limits: l <= leps and ab <= abeps
// (unsigned).
CPUDEV_AVX2 inline __m256i near(const Edge8 &e, __m256i leps, __m256i abeps)
{
    const __m256i ab_in = _mm256_cmpeq_epi32(_mm256_max_epu32(e.ab, abeps), abeps);
    return _mm256_andnot_si256(_mm256_cmpgt_epi32(e.l, leps), ab_in);
}

// The count of near edges (0..4) of four masks as bytes at out.
CPUDEV_AVX2 inline void store_count(uint8_t *out, __m256i a, __m256i b, __m256i c, __m256i d)
{
    const __m256i sum = _mm256_sub_epi32(_mm256_setzero_si256(),
                                         _mm256_add_epi32(_mm256_add_epi32(a, b), _mm256_add_epi32(c, d)));
    const __m128i w = _mm_packus_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    _mm_storel_epi64((__m128i *)out, _mm_packus_epi16(w, w));
}

CPUDEV_AVX2 void hom_avx2(const int16_t *const lab[2][3], ptrdiff_t s, int n, uint8_t *const hom[2])
{
    if (n < 8) {
        cpudev_ahd_hom_c(lab, s, n, hom);
        return;
    }
    // The last eight pixels again where n is no multiple of eight.
    for (int x = 0;; x = x + 16 <= n ? x + 8 : n - 8) {
        Edge8 e[2][4];  // left, right, up, down
        for (int d = 0; d < 2; d++) {
            const __m256i c[3] = {load_i16(lab[d][0] + x), load_i16(lab[d][1] + x), load_i16(lab[d][2] + x)};
            e[d][0] = edge8(c, lab[d], x - 1);
            e[d][1] = edge8(c, lab[d], x + 1);
            e[d][2] = edge8(c, lab[d], x - s);
            e[d][3] = edge8(c, lab[d], x + s);
        }
        const __m256i leps = _mm256_min_epi32(_mm256_max_epi32(e[0][0].l, e[0][1].l),
                                              _mm256_max_epi32(e[1][2].l, e[1][3].l));
        const __m256i abeps = _mm256_min_epu32(max_u(e[0][0].ab, e[0][1].ab), max_u(e[1][2].ab, e[1][3].ab));
        for (int d = 0; d < 2; d++)
            store_count(hom[d] + x, near(e[d][0], leps, abeps), near(e[d][1], leps, abeps),
                        near(e[d][2], leps, abeps), near(e[d][3], leps, abeps));
        if (x == n - 8)
            break;
    }
}

// The 3x3 sums of sixteen pixels' counts, from the count above and left of
// the first, in 16-bit lanes (at most 9 x 255).
CPUDEV_AVX2 inline __m256i box_sum(const uint8_t *h, ptrdiff_t s)
{
    __m256i v = _mm256_setzero_si256();
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            v = _mm256_add_epi16(v, _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i *)(h + r * s + c))));
    return v;
}

// Sixteen pixels at a time in 16-bit lanes; the sums and the mean
// ((a & b) + ((a ^ b) >> 1), the floor of (a + b) / 2) are exact for any
// input, so no range limits the kernel.
CPUDEV_AVX2 void choose_avx2(const uint8_t *const hom[2], ptrdiff_t s, const uint16_t *const rgb[2][3], int n,
                             uint16_t *out, uint8_t *dir)
{
    if (n < 16) {
        cpudev_ahd_choose_c(hom, s, rgb, n, out, dir);
        return;
    }
    // The last sixteen pixels again where n is no multiple of sixteen.
    for (int x = 0;; x = x + 32 <= n ? x + 16 : n - 16) {
        const __m256i s0 = box_sum(hom[0] + x, s), s1 = box_sum(hom[1] + x, s);
        const __m256i h = _mm256_cmpgt_epi16(s0, s1), v = _mm256_cmpgt_epi16(s1, s0);
        if (dir) {
            // 2 - 2 [h] - [v] with masks of -1: horizontal 0, vertical 1, a tie 2.
            const __m256i d = _mm256_add_epi16(_mm256_set1_epi16(CPUDEV_DIR_TIE), _mm256_add_epi16(_mm256_add_epi16(h, h), v));
            _mm_storeu_si128((__m128i *)(dir + x),
                             _mm_packus_epi16(_mm256_castsi256_si128(d), _mm256_extracti128_si256(d, 1)));
        }
        if (out) {
            __m256i c[3];
            for (int k = 0; k < 3; k++) {
                const __m256i a = _mm256_loadu_si256((const __m256i *)(rgb[0][k] + x));
                const __m256i b = _mm256_loadu_si256((const __m256i *)(rgb[1][k] + x));
                const __m256i mean = _mm256_add_epi16(_mm256_and_si256(a, b), _mm256_srli_epi16(_mm256_xor_si256(a, b), 1));
                c[k] = _mm256_blendv_epi8(_mm256_blendv_epi8(mean, b, v), a, h);
            }
            vx_rgb48_store8(out + 3 * x, _mm256_castsi256_si128(c[0]), _mm256_castsi256_si128(c[1]),
                       _mm256_castsi256_si128(c[2]));
            vx_rgb48_store8(out + 3 * x + 24, _mm256_extracti128_si256(c[0], 1), _mm256_extracti128_si256(c[1], 1),
                       _mm256_extracti128_si256(c[2], 1));
        }
        if (x == n - 16)
            break;
    }
}

}  // namespace

CpudevAhdGreensFn cpudev_ahd_greens_avx2() { return greens_avx2; }
CpudevAhdColourFn cpudev_ahd_colour_avx2() { return colour_avx2; }
CpudevAhdHomFn cpudev_ahd_hom_avx2() { return hom_avx2; }
CpudevAhdChooseFn cpudev_ahd_choose_avx2() { return choose_avx2; }

#else

CpudevAhdGreensFn cpudev_ahd_greens_avx2() { return nullptr; }
CpudevAhdColourFn cpudev_ahd_colour_avx2() { return nullptr; }
CpudevAhdHomFn cpudev_ahd_hom_avx2() { return nullptr; }
CpudevAhdChooseFn cpudev_ahd_choose_avx2() { return nullptr; }

#endif
