// Sixteen RGB48 pixels (host-order 16-bit red, green, blue; 96 bytes) by
// AVX-512BW two-register word permutes: one component out of the pixels'
// 48 values (the first 32 in one register, the last 16 in another), and
// the way back from three components to the interleaved values (host order,
// or each value's bytes swapped). For the vector kernels of AVX-512BW: a
// function with that target may inline them.
#pragma once
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>

// For each component, the lanes of the 48 values that hold it, in pixel
// order (upper 16 lanes unused); and for the first 32 and the last 16
// interleaved values, the lanes of red and green (0-15, 16-31 of one
// register) and blue (0-15 of the other, 32-47) they come from.
struct VxRgb48Permutes {
    alignas(64) uint16_t gather[3][32];
    alignas(64) uint16_t spread[2][32];
    alignas(64) uint8_t swap[64];  // each value's two bytes exchanged
};

constexpr VxRgb48Permutes vx_rgb48_make_permutes()
{
    VxRgb48Permutes t{};
    for (int c = 0; c < 3; c++)
        for (int k = 0; k < 32; k++)
            t.gather[c][k] = (uint16_t)(k < 16 ? 3 * k + c : 0);
    for (int j = 0; j < 64; j++) {
        const int pixel = j / 3 % 16, c = j % 3;
        const int lane = j < 48 ? (c == 2 ? 32 + pixel : 16 * c + pixel) : 0;
        t.spread[j / 32][j % 32] = (uint16_t)lane;
    }
    for (int i = 0; i < 64; i++)
        t.swap[i] = (uint8_t)(i % 16 ^ 1);
    return t;
}

inline constexpr VxRgb48Permutes vx_rgb48_permutes = vx_rgb48_make_permutes();

// One component (0 red, 1 green, 2 blue) of the sixteen pixels whose first
// 32 values are in lo and last 16 in the low half of hi, in pixel order.
__attribute__((target("avx512f,avx512bw"))) static inline __m256i vx_rgb48_gather16(__m512i lo, __m512i hi, int c)
{
    const __m512i v = _mm512_permutex2var_epi16(lo, _mm512_load_si512(vx_rgb48_permutes.gather[c]), hi);
    return _mm512_castsi512_si256(v);
}

// Sixteen pixels of the components r, g, b (in pixel order) as 48
// interleaved values at out, each value's bytes swapped when swap is set.
__attribute__((target("avx512f,avx512bw"))) static inline void vx_rgb48_store16(uint16_t *out, __m256i r, __m256i g,
                                                                              __m256i b, bool swap = false)
{
    const __m512i red_green = _mm512_inserti64x4(_mm512_castsi256_si512(r), g, 1);
    const __m512i blue = _mm512_castsi256_si512(b);
    __m512i first = _mm512_permutex2var_epi16(red_green, _mm512_load_si512(vx_rgb48_permutes.spread[0]), blue);
    __m512i last = _mm512_permutex2var_epi16(red_green, _mm512_load_si512(vx_rgb48_permutes.spread[1]), blue);
    if (swap) {
        const __m512i bytes = _mm512_load_si512(vx_rgb48_permutes.swap);
        first = _mm512_shuffle_epi8(first, bytes);
        last = _mm512_shuffle_epi8(last, bytes);
    }
    _mm512_storeu_si512(out, first);
    _mm256_storeu_si256((__m256i *)(out + 32), _mm512_castsi512_si256(last));
}

#endif
