// One component out of eight RGB48 pixels (host-order 16-bit red, green,
// blue; 48 bytes) in three 16-byte loads, and the way back: eight pixels of
// three components interleaved in three 16-byte stores (host order, or
// each value's bytes swapped), for the vector
// kernels of any instruction set from SSSE3 up: a function with a wider
// target may inline vx_rgb48_gather8 and vx_rgb48_store8.
#pragma once
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>

// For each load, the shuffle that moves the 16-bit samples of one component
// (0 red, 1 green, 2 blue) that lie in it to their output lanes, and zeros
// the other lanes. A sample sits at an even offset, so none straddles two
// loads.
struct VxRgb48Gather {
    alignas(16) uint8_t m[3][16];
};

constexpr VxRgb48Gather vx_rgb48_make_gather(int component)
{
    VxRgb48Gather g{};
    for (int j = 0; j < 3; j++)
        for (int k = 0; k < 8; k++) {
            const int pos = 6 * k + 2 * component - 16 * j;
            const bool here = pos >= 0 && pos + 1 < 16;
            g.m[j][2 * k] = here ? (uint8_t)pos : 0x80;
            g.m[j][2 * k + 1] = here ? (uint8_t)(pos + 1) : 0x80;
        }
    return g;
}

inline constexpr VxRgb48Gather vx_rgb48_gather[3] = {vx_rgb48_make_gather(0), vx_rgb48_make_gather(1),
                                                     vx_rgb48_make_gather(2)};

// One component of eight pixels from their three loads, in pixel order.
__attribute__((target("ssse3"))) static inline __m128i vx_rgb48_gather8(__m128i a, __m128i b, __m128i c,
                                                                      const VxRgb48Gather &g)
{
    const __m128i x = _mm_shuffle_epi8(a, _mm_load_si128((const __m128i *)g.m[0]));
    const __m128i y = _mm_shuffle_epi8(b, _mm_load_si128((const __m128i *)g.m[1]));
    const __m128i z = _mm_shuffle_epi8(c, _mm_load_si128((const __m128i *)g.m[2]));
    return _mm_or_si128(_mm_or_si128(x, y), z);
}

// For each output vector k of 16 bytes and each component c, the shuffle
// that moves c's samples of the eight pixels into their places in k and
// zeros the other bytes; with swap set each value's two bytes change places
// on the way (big-endian values from host-order ones, on this host).
struct VxRgb48Spread {
    alignas(16) uint8_t m[3][3][16];
};

constexpr VxRgb48Spread vx_rgb48_make_spread(int swap)
{
    VxRgb48Spread t{};
    for (int k = 0; k < 3; k++)
        for (int c = 0; c < 3; c++)
            for (int pos = 0; pos < 8; pos++) {
                const int j = 8 * k + pos, pixel = j / 3;
                const bool mine = j % 3 == c;
                t.m[k][c][2 * pos] = mine ? (uint8_t)(2 * pixel + swap) : 0x80;
                t.m[k][c][2 * pos + 1] = mine ? (uint8_t)(2 * pixel + 1 - swap) : 0x80;
            }
    return t;
}

inline constexpr VxRgb48Spread vx_rgb48_spread = vx_rgb48_make_spread(0);
inline constexpr VxRgb48Spread vx_rgb48_spread_swapped = vx_rgb48_make_spread(1);

// Eight pixels of the three components r, g, b (in pixel order) as 24
// interleaved values at out, through spread (one of the two above).
__attribute__((target("ssse3"))) static inline void vx_rgb48_store8(uint16_t *out, __m128i r, __m128i g, __m128i b,
                                                                    const VxRgb48Spread &spread = vx_rgb48_spread)
{
    for (int k = 0; k < 3; k++) {
        const __m128i v = _mm_or_si128(
            _mm_or_si128(_mm_shuffle_epi8(r, _mm_load_si128((const __m128i *)spread.m[k][0])),
                         _mm_shuffle_epi8(g, _mm_load_si128((const __m128i *)spread.m[k][1]))),
            _mm_shuffle_epi8(b, _mm_load_si128((const __m128i *)spread.m[k][2])));
        _mm_storeu_si128((__m128i *)(out + 8 * k), v);
    }
}

#endif
