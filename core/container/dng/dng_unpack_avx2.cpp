// AVX2 row kernels of dng_unpack16: sixteen packed samples a step, each
// 32-bit lane gathering the three bytes that hold its sample (byte shuffle)
// and shifting it into place (variable shift); 16-bit big-endian rows are
// byte-swapped 16 samples at a time. The portable bit reader finishes each
// row, so the results are the portable kernels' bit for bit.
#include "core/container/dng/dng_unpack_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace {

// Shuffle and shift constants for eight samples of B bits: lane half h holds
// samples 4h..4h+3 and is loaded from byte (4 x B) / 8 x h of the group.
template <unsigned B> struct PackedConsts {
    alignas(32) u8 shuffle[32];
    alignas(32) u32 shift[8];
    constexpr PackedConsts() : shuffle{}, shift{}
    {
        for (unsigned h = 0; h < 2; h++) {
            const unsigned base_bits = h * ((4 * B) / 8) * 8;
            for (unsigned j = 0; j < 4; j++) {
                const unsigned bp = (4 * h + j) * B - base_bits;
                const unsigned o = bp / 8, sh = bp % 8;
                // Little-endian dword = byte[o] << 16 | byte[o + 1] << 8 | byte[o + 2].
                shuffle[16 * h + 4 * j + 0] = (u8)(o + 2);
                shuffle[16 * h + 4 * j + 1] = (u8)(o + 1);
                shuffle[16 * h + 4 * j + 2] = (u8)o;
                shuffle[16 * h + 4 * j + 3] = 0x80;
                shift[4 * h + j] = 24 - sh - B;
            }
        }
    }
};

template <unsigned B>
__attribute__((target("avx2"))) static inline __m256i eight(const u8 *p, __m256i shuf, __m256i shift, __m256i mask)
{
    const __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)p)),
                                                  _mm_loadu_si128((const __m128i *)(p + (4 * B) / 8)), 1);
    return _mm256_and_si256(_mm256_srlv_epi32(_mm256_shuffle_epi8(bytes, shuf), shift), mask);
}

template <unsigned B>
__attribute__((target("avx2"))) static void row_packed_avx2(const u8 *row, u64 row_bytes, u16 *out, u64 width)
{
    static_assert(B >= 1 && B <= 15 && B != 8, "packed depths only");
    static constexpr PackedConsts<B> k{};
    const __m256i shuf = _mm256_load_si256((const __m256i *)k.shuffle);
    const __m256i shift = _mm256_load_si256((const __m256i *)k.shift);
    const __m256i mask = _mm256_set1_epi32((int)((1u << B) - 1));
    // Sixteen samples are 2 x B bytes; the last 16-byte load of a step starts
    // at B + (4 x B) / 8, so a step may run while that load ends in the row.
    constexpr u64 reach = B + (4 * B) / 8 + 16;
    u64 x = 0, pos = 0;
    while (x + 16 <= width && pos + reach <= row_bytes) {
        const __m256i a = eight<B>(row + pos, shuf, shift, mask);
        const __m256i b = eight<B>(row + pos + B, shuf, shift, mask);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
        _mm256_storeu_si256((__m256i *)(out + x), packed);
        x += 16;
        pos += 2 * B;
    }
    dng_unpack_bits_tail(row, row_bytes, pos * 8, B, out + x, width - x);
}

__attribute__((target("avx2"))) static void row_16_be_avx2(const u8 *row, u64, u16 *out, u64 width)
{
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4, 7,
                                          6, 9, 8, 11, 10, 13, 12, 15, 14);
    u64 x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i v = _mm256_loadu_si256((const __m256i *)(row + 2 * x));
        _mm256_storeu_si256((__m256i *)(out + x), _mm256_shuffle_epi8(v, swap));
    }
    dng_unpack_bits_tail(row, width * 2, x * 16, 16, out + x, width - x);
}

}  // namespace

DngUnpackRowFn dng_unpack_row_avx2(unsigned bits, int big_endian)
{
    static const DngUnpackRowFn packed[16] = {
        nullptr,
        row_packed_avx2<1>,
        row_packed_avx2<2>,
        row_packed_avx2<3>,
        row_packed_avx2<4>,
        row_packed_avx2<5>,
        row_packed_avx2<6>,
        row_packed_avx2<7>,
        nullptr,
        row_packed_avx2<9>,
        row_packed_avx2<10>,
        row_packed_avx2<11>,
        row_packed_avx2<12>,
        row_packed_avx2<13>,
        row_packed_avx2<14>,
        row_packed_avx2<15>,
    };
    if (bits == 16)
        return big_endian ? row_16_be_avx2 : nullptr;
    return bits < 16 ? packed[bits] : nullptr;
}

#else

DngUnpackRowFn dng_unpack_row_avx2(unsigned, int) { return nullptr; }

#endif
