// The ZIP CRC-32 (reflected polynomial 0xEDB88320) by folding: four 512-bit
// accumulators take 256 bytes a step, each 128-bit lane multiplied forward
// by x^2048 modulo the polynomial with carry-less multiplies and added to
// the data that far ahead. The accumulators then fold into one, and the 64
// bytes left with the tail of under 64 bytes go through libdeflate's CRC-32,
// so the result equals it bit for bit.
#include "core/container/zip/zip_crc32_internal.h"

#include <libdeflate.h>

#if defined(__x86_64__)
#include <immintrin.h>

namespace {

// x^n modulo P = x^32 + 0x04C11DB7 terms, bit d the coefficient of x^d.
constexpr u32 xpow_mod(u32 n)
{
    u64 r = 1;
    for (u32 i = 0; i < n; i++) {
        r <<= 1;
        if (r >> 32)
            r ^= 0x104C11DB7ull;
    }
    return (u32)r;
}

// A remainder in the reflected 64-bit frame: x^d at bit 63 - d.
constexpr u64 reflect64(u32 q)
{
    u64 v = 0;
    for (int d = 0; d < 32; d++)
        if (q >> d & 1)
            v |= 1ull << (63 - d);
    return v;
}

// A 128-bit lane holds L x^64 + U with L in its low half (the higher
// degrees, reflected). Moving it D bits ahead multiplies L by x^(64 + D) and
// U by x^D modulo P; a reflected carry-less product carries one extra factor
// x, which the constants take back (exponents less 1). The low constant
// multiplies the low half.
struct FoldConsts {
    u64 lo, hi;
};
constexpr FoldConsts fold_consts(u32 distance_bits)
{
    return {reflect64(xpow_mod(64 + distance_bits - 1)), reflect64(xpow_mod(distance_bits - 1))};
}
constexpr FoldConsts FOLD_2048 = fold_consts(2048);  // four accumulators of 512 bits ahead
constexpr FoldConsts FOLD_512 = fold_consts(512);    // one accumulator ahead

#define ZIP_CRC_TARGET __attribute__((target("avx512f,vpclmulqdq")))

ZIP_CRC_TARGET inline __m512i broadcast(FoldConsts k)
{
    return _mm512_set_epi64((long long)k.hi, (long long)k.lo, (long long)k.hi, (long long)k.lo, (long long)k.hi,
                            (long long)k.lo, (long long)k.hi, (long long)k.lo);
}

// a moved ahead by k, plus x.
ZIP_CRC_TARGET inline __m512i fold(__m512i a, __m512i k, __m512i x)
{
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a, k, 0x00), _mm512_clmulepi64_epi128(a, k, 0x11), x,
                                     0x96);
}

}  // namespace

ZIP_CRC_TARGET u32 zip_crc32_avx512(u32 crc, const u8 *p, size_t n)
{
    if (n < ZIP_CRC32_VPCLMUL_MIN_BYTES)
        return libdeflate_crc32(crc, p, n);
    const __m512i k2048 = broadcast(FOLD_2048), k512 = broadcast(FOLD_512);
    // The register's starting value enters as the first four message bytes.
    __m512i a0 = _mm512_xor_si512(_mm512_loadu_si512(p), _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, (long long)(u32)~crc));
    __m512i a1 = _mm512_loadu_si512(p + 64);
    __m512i a2 = _mm512_loadu_si512(p + 128);
    __m512i a3 = _mm512_loadu_si512(p + 192);
    p += 256;
    n -= 256;
    while (n >= 256) {
        a0 = fold(a0, k2048, _mm512_loadu_si512(p));
        a1 = fold(a1, k2048, _mm512_loadu_si512(p + 64));
        a2 = fold(a2, k2048, _mm512_loadu_si512(p + 128));
        a3 = fold(a3, k2048, _mm512_loadu_si512(p + 192));
        p += 256;
        n -= 256;
    }
    __m512i a = fold(a0, k512, a1);
    a = fold(a, k512, a2);
    a = fold(a, k512, a3);
    while (n >= 64) {
        a = fold(a, k512, _mm512_loadu_si512(p));
        p += 64;
        n -= 64;
    }
    // The 64 folded bytes stand for everything before them: a register of 0
    // over them and the tail gives the CRC (libdeflate inverts on the way in
    // and out, hence ~0).
    alignas(64) u8 rest[128];
    _mm512_store_si512(rest, a);
    memcpy(rest + 64, p, n);
    return libdeflate_crc32(0xFFFFFFFFu, rest, 64 + n);
}

#else

u32 zip_crc32_avx512(u32 crc, const u8 *p, size_t n) { return libdeflate_crc32(crc, p, n); }

#endif
