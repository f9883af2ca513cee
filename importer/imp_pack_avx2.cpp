// The AVX2 kernel of raw-sample packing: sixteen samples a step, eight in
// each 128-bit half. Neighbouring samples are joined into 2L-bit values in
// 32-bit lanes by a multiply-add, those into 4L-bit values in 64-bit lanes
// by a multiply and a shift, the two of each half into one 8L-bit number,
// whose L bytes a byte shuffle writes most significant first. The rest of a
// row goes through the scalar kernel.
#include "importer/imp_pack_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>

#define IMP_AVX2 __attribute__((target("avx2")))

namespace {

// Bytes L - 1 .. 0 of each half, then zeros.
template <int L> IMP_AVX2 inline __m256i reverse_bytes()
{
    alignas(32) int8_t m[32];
    for (int h = 0; h < 2; h++)
        for (int i = 0; i < 16; i++)
            m[16 * h + i] = i < L ? (int8_t)(L - 1 - i) : (int8_t)-1;
    return _mm256_load_si256((const __m256i *)m);
}

template <int L, bool BE> IMP_AVX2 void pack_row(const uint8_t *src, uint32_t width, uint32_t n, uint8_t *dst)
{
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4, 7,
                                          6, 9, 8, 11, 10, 13, 12, 15, 14);
    const __m256i limit = _mm256_set1_epi16((short)n);
    const __m256i order = reverse_bytes<L>();
    // The earlier sample of a pair sits in the low 16 bits of its lane.
    const __m256i join = _mm256_set1_epi32(L < 15 ? (1 << 16 | 1 << L) : (int)(1u << 16 | 0x8000u));
    const __m256i shift_pair = _mm256_set1_epi64x(1ll << (2 * L));
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16, src += 32, dst += 2 * L) {
        __m256i v = _mm256_loadu_si256((const __m256i *)src);
        if (BE)
            v = _mm256_shuffle_epi8(v, swap);
        v = _mm256_min_epu16(v, limit);
        // a x 2^L + b; at L = 15 the factor is -2^15, and a x 2^16 (the
        // lane shifted left by 16) makes it +2^15.
        __m256i d = _mm256_madd_epi16(v, join);
        if (L == 15)
            d = _mm256_add_epi32(d, _mm256_slli_epi32(v, 16));
        // The earlier 2L-bit value of a 64-bit lane sits in its low half.
        const __m256i q = _mm256_or_si256(_mm256_mul_epu32(d, shift_pair), _mm256_srli_epi64(d, 32));
        // q0 x 2^4L + q1 over the 128 bits of each half.
        const __m256i top = _mm256_unpacklo_epi64(_mm256_slli_epi64(q, 4 * L), _mm256_srli_epi64(q, 64 - 4 * L));
        const __m256i w = _mm256_shuffle_epi8(_mm256_or_si256(top, _mm256_srli_si256(q, 8)), order);
        _mm_storeu_si128((__m128i *)dst, _mm256_castsi256_si128(w));
        _mm_storeu_si128((__m128i *)(dst + L), _mm256_extracti128_si256(w, 1));
    }
    if (x < width)
        imp_pack_row_ref(src, BE, width - x, L, n, dst);
}

template <bool BE> IMP_AVX2 void pack_at(int bits, const uint8_t *src, uint32_t width, uint32_t n, uint8_t *dst)
{
    switch (bits) {
    case 8: pack_row<8, BE>(src, width, n, dst); break;
    case 9: pack_row<9, BE>(src, width, n, dst); break;
    case 10: pack_row<10, BE>(src, width, n, dst); break;
    case 11: pack_row<11, BE>(src, width, n, dst); break;
    case 12: pack_row<12, BE>(src, width, n, dst); break;
    case 13: pack_row<13, BE>(src, width, n, dst); break;
    case 14: pack_row<14, BE>(src, width, n, dst); break;
    default: pack_row<15, BE>(src, width, n, dst); break;
    }
}

IMP_AVX2 void row_avx2(const uint8_t *src, int big_endian, uint32_t width, int bits, uint32_t n, uint8_t *dst)
{
    if (big_endian)
        pack_at<true>(bits, src, width, n, dst);
    else
        pack_at<false>(bits, src, width, n, dst);
}

}  // namespace

ImpPackRowFn imp_pack_row_avx2() { return row_avx2; }

#else
ImpPackRowFn imp_pack_row_avx2() { return nullptr; }
#endif
