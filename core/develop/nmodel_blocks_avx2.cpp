// AVX2 forms of the block statistics' kernels. The normalisation converts
// eight sample pairs a step (each 32-bit lane holds one pair) and divides as
// the portable form does. The statistics work on four columns of doubles a
// vector, in two halves of eight inner columns: the portable form's sums per
// column and its final order of adding columns (i + 8, i + 4, i + 2, i + 1)
// map onto the vectors and their halves, and no product is fused with a sum,
// so the bits are the portable form's.
#include "core/develop/nmodel_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <cmath>

namespace {

__attribute__((target("avx2"))) void norm_pairs_avx2(const u16 *s, int n, const float level[4], float *a,
                                                     float *b)
{
    const __m256 black_a = _mm256_set1_ps(level[0]), range_a = _mm256_set1_ps(level[1]);
    const __m256 black_b = _mm256_set1_ps(level[2]), range_b = _mm256_set1_ps(level[3]);
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i x = _mm256_loadu_si256((const __m256i *)(s + 2 * i));
        const __m256 pa = _mm256_cvtepi32_ps(_mm256_and_si256(x, low));
        const __m256 pb = _mm256_cvtepi32_ps(_mm256_srli_epi32(x, 16));
        _mm256_storeu_ps(a + i, _mm256_div_ps(_mm256_sub_ps(pa, black_a), range_a));
        _mm256_storeu_ps(b + i, _mm256_div_ps(_mm256_sub_ps(pb, black_b), range_b));
    }
    for (; i < n; i++) {
        a[i] = ((float)s[2 * i] - level[0]) / level[1];
        b[i] = ((float)s[2 * i + 1] - level[2]) / level[3];
    }
}

// Horizontal second differences of four columns of one row:
// (v[i] - 2 v[i + 1]) + v[i + 2] in double precision; mid gets the values
// v[i + 1], the row's inner values.
__attribute__((target("avx2"))) inline __m256d h_four(const float *r, __m256d *mid)
{
    const __m256d x0 = _mm256_cvtps_pd(_mm_loadu_ps(r));
    const __m256d x1 = _mm256_cvtps_pd(_mm_loadu_ps(r + 1));
    const __m256d x2 = _mm256_cvtps_pd(_mm_loadu_ps(r + 2));
    *mid = x1;
    return _mm256_add_pd(_mm256_sub_pd(x0, _mm256_add_pd(x1, x1)), x2);  // 2 x is exactly x + x
}

// The sums of one half (eight inner columns from c) as two vectors of four
// columns each. Named variables rather than arrays, so that the running
// sums stay in registers.
__attribute__((target("avx2"))) inline void half_sums(const float *v, int stride, int c, __m256d sum[2],
                                                      __m256d d2[2])
{
    const float *base = v + c;
    __m256d m0, m1;
    __m256d hm0 = h_four(base, &m0), hm1 = h_four(base + 4, &m1);
    __m256d h00 = h_four(base + stride, &m0), h01 = h_four(base + stride + 4, &m1);
    // Inner rows 1 .. 16 added in order: row j's values come with its
    // second differences.
    __m256d s0 = _mm256_add_pd(_mm256_setzero_pd(), m0), s1 = _mm256_add_pd(_mm256_setzero_pd(), m1);
    __m256d e0 = _mm256_setzero_pd(), e1 = _mm256_setzero_pd();
    for (int j = 1; j <= 16; j++) {
        const float *r = base + (size_t)(j + 1) * stride;
        const __m256d hp0 = h_four(r, &m0), hp1 = h_four(r + 4, &m1);
        const __m256d d0 = _mm256_add_pd(_mm256_sub_pd(hm0, _mm256_add_pd(h00, h00)), hp0);
        const __m256d d1 = _mm256_add_pd(_mm256_sub_pd(hm1, _mm256_add_pd(h01, h01)), hp1);
        e0 = _mm256_add_pd(e0, _mm256_mul_pd(d0, d0));
        e1 = _mm256_add_pd(e1, _mm256_mul_pd(d1, d1));
        if (j < 16) {
            s0 = _mm256_add_pd(s0, m0);
            s1 = _mm256_add_pd(s1, m1);
        }
        hm0 = h00;
        hm1 = h01;
        h00 = hp0;
        h01 = hp1;
    }
    sum[0] = s0;
    sum[1] = s1;
    d2[0] = e0;
    d2[1] = e1;
}

__attribute__((target("avx2"))) void block_stat_avx2(const float *v, int stride, NmodelBlockStat *out)
{
    __m256d sum[2][2], d2[2][2];
    half_sums(v, stride, 0, sum[0], d2[0]);
    half_sums(v, stride, 8, sum[1], d2[1]);
    // Column i + 8 onto i, i + 4 onto i, then the upper two lanes onto the
    // lower two and lane 1 onto lane 0.
    const __m256d s4 = _mm256_add_pd(_mm256_add_pd(sum[0][0], sum[1][0]), _mm256_add_pd(sum[0][1], sum[1][1]));
    const __m256d e4 = _mm256_add_pd(_mm256_add_pd(d2[0][0], d2[1][0]), _mm256_add_pd(d2[0][1], d2[1][1]));
    const __m128d s2 = _mm_add_pd(_mm256_castpd256_pd128(s4), _mm256_extractf128_pd(s4, 1));
    const __m128d e2 = _mm_add_pd(_mm256_castpd256_pd128(e4), _mm256_extractf128_pd(e4, 1));
    const double total = _mm_cvtsd_f64(_mm_add_sd(s2, _mm_unpackhi_pd(s2, s2)));
    const double squares = _mm_cvtsd_f64(_mm_add_sd(e2, _mm_unpackhi_pd(e2, e2)));

    // The inner values' largest, and their counts at or below and below 0.
    __m256 top = _mm256_set1_ps(-INFINITY);
    __m256i n_le = _mm256_setzero_si256(), n_lt = _mm256_setzero_si256();
    const __m256 zero = _mm256_setzero_ps();
    for (int j = 1; j <= 16; j++)
        for (int q = 0; q < 2; q++) {
            const __m256 x = _mm256_loadu_ps(v + (size_t)j * stride + 1 + 8 * q);
            top = _mm256_max_ps(x, top);
            n_le = _mm256_sub_epi32(n_le, _mm256_castps_si256(_mm256_cmp_ps(x, zero, _CMP_LE_OQ)));
            n_lt = _mm256_sub_epi32(n_lt, _mm256_castps_si256(_mm256_cmp_ps(x, zero, _CMP_LT_OQ)));
        }
    alignas(32) float tops[8];
    alignas(32) int les[8], lts[8];
    _mm256_store_ps(tops, top);
    _mm256_store_si256((__m256i *)les, n_le);
    _mm256_store_si256((__m256i *)lts, n_lt);
    float largest = -INFINITY;
    int at_or_below = 0, below = 0;
    for (int k = 0; k < 8; k++) {
        largest = tops[k] > largest ? tops[k] : largest;
        at_or_below += les[k];
        below += lts[k];
    }
    out->mean = (float)(total / 256.0);
    out->variance = (float)(squares / (double)(256.0f * 36.0f));
    out->clipped = largest > 0.95f ? 2.0f : (float)at_or_below / 256.0f;
    out->below = below;
}

}  // namespace

NmodelNormPairsFn nmodel_norm_pairs_avx2() { return norm_pairs_avx2; }
NmodelBlockStatFn nmodel_block_stat_avx2() { return block_stat_avx2; }

#else

NmodelNormPairsFn nmodel_norm_pairs_avx2() { return nullptr; }
NmodelBlockStatFn nmodel_block_stat_avx2() { return nullptr; }

#endif
