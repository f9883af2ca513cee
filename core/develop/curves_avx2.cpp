// AVX2 row kernel of curve_apply_rows for packed RGB (stride 3): eight
// pixels at a time. The arithmetic is the portable kernel's, operation for
// operation, so the codes are bit for bit the same; negative, infinite and NaN
// lanes go through the portable evaluation. Table steps are fetched with
// scalar loads: hardware gathers are slower than that on several processors.
#include "core/develop/curves_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace {

// The codes of eight values of one channel.
__attribute__((target("avx2"))) inline __m256i lane_codes(__m256 v, unsigned id,
                                                         const CurveFastEntry *t)
{
    __m256i bits = _mm256_castps_si256(v);
    // Lanes with the sign bit set or an all-ones exponent (as signed integers:
    // below 0 or above the largest finite pattern).
    __m256i special = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), bits),
                                      _mm256_cmpgt_epi32(bits, _mm256_set1_epi32(0x7F7FFFFF)));
    int special_mask = _mm256_movemask_ps(_mm256_castsi256_ps(special));
    // Special lanes read step 0 (their code is replaced below), so every load
    // stays inside the table.
    bits = _mm256_andnot_si256(special, bits);
    __m256i step = _mm256_srli_epi32(bits, 16);
    __m128i lo = _mm256_castsi256_si128(step), hi = _mm256_extracti128_si256(step, 1);
    uint64_t s01 = (uint64_t)_mm_cvtsi128_si64(lo), s23 = (uint64_t)_mm_extract_epi64(lo, 1);
    uint64_t s45 = (uint64_t)_mm_cvtsi128_si64(hi), s67 = (uint64_t)_mm_extract_epi64(hi, 1);
    const __m64 *e0 = (const __m64 *)&t[(uint32_t)s01], *e1 = (const __m64 *)&t[s01 >> 32];
    const __m64 *e2 = (const __m64 *)&t[(uint32_t)s23], *e3 = (const __m64 *)&t[s23 >> 32];
    const __m64 *e4 = (const __m64 *)&t[(uint32_t)s45], *e5 = (const __m64 *)&t[s45 >> 32];
    const __m64 *e6 = (const __m64 *)&t[(uint32_t)s67], *e7 = (const __m64 *)&t[s67 >> 32];
    __m128 p01 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), e0), e1);  // v0 s0 v1 s1
    __m128 p23 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), e2), e3);
    __m128 p45 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), e4), e5);
    __m128 p67 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), e6), e7);
    __m256 q0 = _mm256_insertf128_ps(_mm256_castps128_ps256(p01), p45, 1);
    __m256 q1 = _mm256_insertf128_ps(_mm256_castps128_ps256(p23), p67, 1);
    __m256 value = _mm256_shuffle_ps(q0, q1, 0x88);  // v0 v1 v2 v3 | v4 v5 v6 v7
    __m256 slope = _mm256_shuffle_ps(q0, q1, 0xDD);
    __m256 a = _mm256_castsi256_ps(_mm256_and_si256(bits, _mm256_set1_epi32((int)0xFFFF0000u)));
    __m256 x = _mm256_castsi256_ps(bits);
    __m256 e = _mm256_add_ps(value, _mm256_mul_ps(_mm256_sub_ps(x, a), slope));
    // e is finite here: clamping to 0..65535 and then adding 0.5 and
    // truncating gives what the portable code does with its two tests.
    e = _mm256_min_ps(_mm256_max_ps(e, _mm256_setzero_ps()), _mm256_set1_ps(65535.0f));
    __m256i code = _mm256_cvttps_epi32(_mm256_add_ps(e, _mm256_set1_ps(0.5f)));
    if (special_mask) {
        alignas(32) float val[8];
        alignas(32) int32_t c[8];
        _mm256_store_ps(val, v);
        _mm256_store_si256((__m256i *)c, code);
        for (int j = 0; j < 8; j++)
            if (special_mask & (1 << j))
                c[j] = curve_fast_code_with(id, t, val[j]);
        code = _mm256_load_si256((const __m256i *)c);
    }
    return code;
}

__attribute__((target("avx2"))) void rows_avx2(const CurveDesc *desc, unsigned id,
                                               const CurveFastEntry *t, const float *in,
                                               size_t stride, size_t n_px, uint16_t *out)
{
    size_t k = 0;
    if (stride == 3) {
        const __m256 m00 = _mm256_set1_ps(desc->m[0][0]), m01 = _mm256_set1_ps(desc->m[0][1]),
                     m02 = _mm256_set1_ps(desc->m[0][2]);
        const __m256 m10 = _mm256_set1_ps(desc->m[1][0]), m11 = _mm256_set1_ps(desc->m[1][1]),
                     m12 = _mm256_set1_ps(desc->m[1][2]);
        const __m256 m20 = _mm256_set1_ps(desc->m[2][0]), m21 = _mm256_set1_ps(desc->m[2][1]),
                     m22 = _mm256_set1_ps(desc->m[2][2]);
        // Eight pixels are three vectors: r0 g0 b0 r1 g1 b1 r2 g2 / b2 r3 g3 b3
        // r4 g4 b4 r5 / g5 b5 r6 g6 b6 r7 g7 b7. Two blends put each channel's
        // eight values in one vector, a permute puts them in pixel order.
        const __m256i perm_r = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
        const __m256i perm_g = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
        const __m256i perm_b = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
        alignas(32) int32_t code[3][8];
        for (; k + 8 <= n_px; k += 8) {
            const float *p = in + 3 * k;
            __m256 a0 = _mm256_loadu_ps(p), a1 = _mm256_loadu_ps(p + 8),
                   a2 = _mm256_loadu_ps(p + 16);
            __m256 r = _mm256_permutevar8x32_ps(
                _mm256_blend_ps(_mm256_blend_ps(a0, a1, 0x92), a2, 0x24), perm_r);
            __m256 g = _mm256_permutevar8x32_ps(
                _mm256_blend_ps(_mm256_blend_ps(a0, a1, 0x24), a2, 0x49), perm_g);
            __m256 b = _mm256_permutevar8x32_ps(
                _mm256_blend_ps(_mm256_blend_ps(a0, a1, 0x49), a2, 0x92), perm_b);
            __m256 x0 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m00, r), _mm256_mul_ps(m01, g)),
                                      _mm256_mul_ps(m02, b));
            __m256 x1 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m10, r), _mm256_mul_ps(m11, g)),
                                      _mm256_mul_ps(m12, b));
            __m256 x2 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m20, r), _mm256_mul_ps(m21, g)),
                                      _mm256_mul_ps(m22, b));
            _mm256_store_si256((__m256i *)code[0], lane_codes(x0, id, t));
            _mm256_store_si256((__m256i *)code[1], lane_codes(x1, id, t));
            _mm256_store_si256((__m256i *)code[2], lane_codes(x2, id, t));
            uint16_t *o = out + 3 * k;
            for (int j = 0; j < 8; j++) {
                o[3 * j + 0] = (uint16_t)code[0][j];
                o[3 * j + 1] = (uint16_t)code[1][j];
                o[3 * j + 2] = (uint16_t)code[2][j];
            }
        }
    }
    if (k < n_px)
        curve_rows_c(desc, id, t, in + k * stride, stride, n_px - k, out + 3 * k);
}

}  // namespace

CurveRowsFn curve_rows_avx2() { return rows_avx2; }

#else

CurveRowsFn curve_rows_avx2() { return nullptr; }

#endif
