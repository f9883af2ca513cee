// AVX2 form of the hot scan's first test: sixteen columns at a time, the
// neighbour's bin threshold looked up with two byte shuffles, the unsigned
// comparison made through the saturated sum (a sum that saturates at 65535
// cannot be exceeded, as in the portable test, which adds without limit).
#include "core/develop/nmodel_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace {

__attribute__((target("avx2"))) int hot_row_avx2(const u16 *row, int x0, int x1, const u16 thr[16], int shift,
                                                 int *xs)
{
    alignas(16) u8 lo[16], hi[16];
    for (int b = 0; b < 16; b++) {
        lo[b] = (u8)(thr[b] & 0xFF);
        hi[b] = (u8)(thr[b] >> 8);
    }
    const __m256i tlo = _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i *)lo));
    const __m256i thi = _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i *)hi));
    const __m256i fifteen = _mm256_set1_epi16(15);
    const __m256i low_only = _mm256_set1_epi16((short)0x8000);   // the high byte of each lane reads nothing
    const __m256i high_only = _mm256_set1_epi16((short)0x0080);  // the low byte reads nothing
    const __m128i count = _mm_cvtsi32_si128(shift);
    int n = 0, x = x0;
    for (; x + 16 <= x1; x += 16) {
        const __m256i sp = _mm256_loadu_si256((const __m256i *)(row + x));
        const __m256i sn = _mm256_loadu_si256((const __m256i *)(row + x + 2));
        const __m256i bin = _mm256_min_epu16(_mm256_srl_epi16(sn, count), fifteen);
        const __m256i t = _mm256_or_si256(_mm256_shuffle_epi8(tlo, _mm256_or_si256(bin, low_only)),
                                          _mm256_shuffle_epi8(thi, _mm256_or_si256(_mm256_slli_epi16(bin, 8), high_only)));
        const __m256i limit = _mm256_adds_epu16(sn, t);
        // sp > limit: the larger of the two is not the limit.
        const __m256i at_most = _mm256_cmpeq_epi16(_mm256_max_epu16(sp, limit), limit);
        unsigned mask = ~(unsigned)_mm256_movemask_epi8(at_most);
        while (mask) {
            const int bit = __builtin_ctz(mask);
            xs[n++] = x + bit / 2;
            mask &= ~(3u << bit);
        }
    }
    for (; x < x1; x++) {
        const u32 s = row[x + 2];
        const u32 b = s >> shift < 15 ? s >> shift : 15;
        if ((u32)row[x] > s + thr[b])
            xs[n++] = x;
    }
    return n;
}

}  // namespace

NmodelHotRowFn nmodel_hot_row_avx2() { return hot_row_avx2; }

#else

NmodelHotRowFn nmodel_hot_row_avx2() { return nullptr; }

#endif
