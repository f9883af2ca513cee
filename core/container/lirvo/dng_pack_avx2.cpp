// AVX2 row kernels of dng_pack_rows for 10, 12 and 14 bits: sixteen samples
// a step, clamped with an unsigned minimum (the changed lanes counted),
// pairs joined by a multiply-add, two pairs joined per 64-bit lane, and the
// 4 x B bits of each lane put out most significant byte first by a byte
// shuffle. The portable packer finishes each row, so the results are the
// portable kernels' bit for bit.
#include "core/container/lirvo/dng_pack_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace {

// Byte shuffle for B bits: each 128-bit half holds two 64-bit lanes of
// 4 x B bits (B / 2 bytes each), written out big-endian one after the other.
template <int B> struct PackConsts {
    alignas(32) u8 shuffle[32];
    constexpr PackConsts() : shuffle{}
    {
        constexpr int n = B / 2;  // bytes of one lane
        for (int h = 0; h < 2; h++)
            for (int k = 0; k < 16; k++) {
                const int lane = k / n, byte = k % n;
                shuffle[16 * h + k] = k < 2 * n ? (u8)(8 * lane + (n - 1 - byte)) : (u8)0x80;
            }
    }
};

template <int B> __attribute__((target("avx2"))) static u64 row_avx2(const u16 *s, int width, u8 *out)
{
    static_assert(B == 10 || B == 12 || B == 14, "depths whose four samples fill whole bytes");
    static constexpr PackConsts<B> k{};
    const __m256i shuf = _mm256_load_si256((const __m256i *)k.shuffle);
    const __m256i max = _mm256_set1_epi16((short)((1 << B) - 1));
    // Multiply-add of (low s0, high s1) u16 pairs by (2^B, 1): s0 x 2^B + s1.
    const __m256i mul = _mm256_set1_epi32(1 << 16 | 1 << B);
    const __m256i low32 = _mm256_set1_epi64x(0xFFFFFFFF);
    const u64 row_bytes = ((u64)width * B + 7) / 8;
    u64 clamped = 0, pos = 0;
    int x = 0;
    // A step writes 2 x B bytes with two 16-byte stores, the second at B:
    // it may run while that store ends inside the row.
    while (x + 16 <= width && pos + B + 16 <= row_bytes) {
        const __m256i v = _mm256_loadu_si256((const __m256i *)(s + x));
        const __m256i c = _mm256_min_epu16(v, max);
        clamped += 16 - (u64)__builtin_popcount((u32)_mm256_movemask_epi8(_mm256_cmpeq_epi16(c, v))) / 2;
        // 64-bit lanes of four samples: s0 x 2^B + s1 below, s2 x 2^B + s3
        // above, then joined to the lane's 4 x B bits.
        const __m256i pairs = _mm256_madd_epi16(c, mul);
        const __m256i lane = _mm256_or_si256(_mm256_slli_epi64(_mm256_and_si256(pairs, low32), 2 * B),
                                             _mm256_srli_epi64(pairs, 32));
        const __m256i bytes = _mm256_shuffle_epi8(lane, shuf);
        _mm_storeu_si128((__m128i *)(out + pos), _mm256_castsi256_si128(bytes));
        _mm_storeu_si128((__m128i *)(out + pos + B), _mm256_extracti128_si256(bytes, 1));
        x += 16;
        pos += 2 * B;
    }
    return clamped + dng_pack_bits_tail(s + x, width - x, B, out + pos);
}

}  // namespace

DngPackRowFn dng_pack_row_avx2(int bits)
{
    switch (bits) {
    case 10: return row_avx2<10>;
    case 12: return row_avx2<12>;
    case 14: return row_avx2<14>;
    default: return nullptr;
    }
}

#else

DngPackRowFn dng_pack_row_avx2(int) { return nullptr; }

#endif
