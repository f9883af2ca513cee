// The SSE4.1 kernels of the importer's pixel conversions: eight RGB48 pixels
// a step, split into three vectors of R, G and B by byte shuffles, then the
// scalar formulas lane by lane (the table divisions by 65535 and 4095 as
// exact multiply-and-shift forms, checked over their whole input range in
// the comments below); the rest of a row goes through the scalar kernels.
#include "importer/imp_convert_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstring>

#define IMP_SSE41 __attribute__((target("sse4.1")))

namespace {

// Shuffle masks between 48 bytes of eight interleaved pixels (three
// registers) and the three component registers: byte s = 6 j + 2 c + t of the
// block is byte 2 j + t of component c.
struct Masks {
    int8_t split[3][3][16];  // [component][source register][byte]
    int8_t join[3][3][16];   // [destination register][component][byte]
};

constexpr Masks make_masks()
{
    Masks m{};
    for (int a = 0; a < 3; a++)
        for (int b = 0; b < 3; b++)
            for (int i = 0; i < 16; i++)
                m.split[a][b][i] = m.join[a][b][i] = (int8_t)0x80;
    for (int s = 0; s < 48; s++) {
        const int j = s / 6, c = s % 6 / 2, t = s % 2;
        m.split[c][s / 16][2 * j + t] = (int8_t)(s % 16);
        m.join[s / 16][c][s % 16] = (int8_t)(2 * j + t);
    }
    return m;
}

constexpr Masks k_masks = make_masks();

struct Rgb8 {
    __m128i r, g, b;  // eight 16-bit samples each
};

IMP_SSE41 inline __m128i mask(const int8_t *m) { return _mm_loadu_si128((const __m128i *)m); }

IMP_SSE41 inline Rgb8 split8(const uint16_t *p)
{
    const __m128i x = _mm_loadu_si128((const __m128i *)p), y = _mm_loadu_si128((const __m128i *)(p + 8)),
                  z = _mm_loadu_si128((const __m128i *)(p + 16));
    __m128i c[3];
    for (int k = 0; k < 3; k++)
        c[k] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(x, mask(k_masks.split[k][0])),
                                         _mm_shuffle_epi8(y, mask(k_masks.split[k][1]))),
                            _mm_shuffle_epi8(z, mask(k_masks.split[k][2])));
    return Rgb8{c[0], c[1], c[2]};
}

// Eight pixels from three component registers back to 48 interleaved bytes.
IMP_SSE41 inline void join8(const __m128i *c, uint16_t *p)
{
    for (int k = 0; k < 3; k++) {
        const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(c[0], mask(k_masks.join[k][0])),
                                                    _mm_shuffle_epi8(c[1], mask(k_masks.join[k][1]))),
                                       _mm_shuffle_epi8(c[2], mask(k_masks.join[k][2])));
        _mm_storeu_si128((__m128i *)(p + 8 * k), v);
    }
}

// floor(x / 65535) for 0 <= x < 2^26: (x + (x >> 16) + 1) >> 16 (checked for
// every x the tables and the v210 luma reach).
IMP_SSE41 inline __m128i div65535(__m128i x)
{
    return _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(x, _mm_srli_epi32(x, 16)), _mm_set1_epi32(1)), 16);
}

// The 8-bit and 16-bit tables of eight samples: (v x k + 32767) / 65535.
IMP_SSE41 inline __m128i scale8(__m128i v, int k)
{
    const __m128i zero = _mm_setzero_si128(), kk = _mm_set1_epi32(k), half = _mm_set1_epi32(32767);
    const __m128i lo = div65535(_mm_add_epi32(_mm_mullo_epi32(_mm_unpacklo_epi16(v, zero), kk), half));
    const __m128i hi = div65535(_mm_add_epi32(_mm_mullo_epi32(_mm_unpackhi_epi16(v, zero), kk), half));
    return _mm_packus_epi32(lo, hi);
}

IMP_SSE41 void row_bgra16(const uint16_t *s, int width, uint8_t *out, const ImpConvTables *t)
{
    int x = 0;
    const __m128i alpha = _mm_set1_epi16((short)32768);
    for (; x + 8 <= width; x += 8) {
        const Rgb8 px = split8(s + 3 * x);
        const __m128i b = scale8(px.b, 32768), g = scale8(px.g, 32768), r = scale8(px.r, 32768);
        const __m128i bg_lo = _mm_unpacklo_epi16(b, g), bg_hi = _mm_unpackhi_epi16(b, g);
        const __m128i ra_lo = _mm_unpacklo_epi16(r, alpha), ra_hi = _mm_unpackhi_epi16(r, alpha);
        uint8_t *o = out + 8 * (size_t)x;
        _mm_storeu_si128((__m128i *)o, _mm_unpacklo_epi32(bg_lo, ra_lo));
        _mm_storeu_si128((__m128i *)(o + 16), _mm_unpackhi_epi32(bg_lo, ra_lo));
        _mm_storeu_si128((__m128i *)(o + 32), _mm_unpacklo_epi32(bg_hi, ra_hi));
        _mm_storeu_si128((__m128i *)(o + 48), _mm_unpackhi_epi32(bg_hi, ra_hi));
    }
    imp_conv_ref()->row[IMP_PIXEL_BGRA16](s + 3 * x, width - x, out + 8 * (size_t)x, t);
}

IMP_SSE41 void row_bgra8(const uint16_t *s, int width, uint8_t *out, const ImpConvTables *t)
{
    int x = 0;
    const __m128i alpha = _mm_set1_epi16((short)0xFF00);
    for (; x + 8 <= width; x += 8) {
        const Rgb8 px = split8(s + 3 * x);
        const __m128i bg = _mm_or_si128(scale8(px.b, 255), _mm_slli_epi16(scale8(px.g, 255), 8));
        const __m128i ra = _mm_or_si128(scale8(px.r, 255), alpha);
        uint8_t *o = out + 4 * (size_t)x;
        _mm_storeu_si128((__m128i *)o, _mm_unpacklo_epi16(bg, ra));
        _mm_storeu_si128((__m128i *)(o + 16), _mm_unpackhi_epi16(bg, ra));
    }
    imp_conv_ref()->row[IMP_PIXEL_BGRA8](s + 3 * x, width - x, out + 4 * (size_t)x, t);
}

// Four pixels of four float components each from four vectors of the
// components, stored in order.
IMP_SSE41 inline void store4x4(uint8_t *o, __m128 c0, __m128 c1, __m128 c2, __m128 c3)
{
    const __m128 a = _mm_unpacklo_ps(c0, c1), b = _mm_unpacklo_ps(c2, c3);
    const __m128 c = _mm_unpackhi_ps(c0, c1), d = _mm_unpackhi_ps(c2, c3);
    _mm_storeu_ps((float *)o, _mm_movelh_ps(a, b));
    _mm_storeu_ps((float *)(o + 16), _mm_movehl_ps(b, a));
    _mm_storeu_ps((float *)(o + 32), _mm_movelh_ps(c, d));
    _mm_storeu_ps((float *)(o + 48), _mm_movehl_ps(d, c));
}

// Pixels 4h to 4h + 3 of eight, widened to 32-bit lanes.
struct Rgb4 {
    __m128i r, g, b;
};

IMP_SSE41 inline __m128i widen(__m128i v, int h)
{
    return h ? _mm_unpackhi_epi16(v, _mm_setzero_si128()) : _mm_cvtepu16_epi32(v);
}

IMP_SSE41 inline Rgb4 half4(const Rgb8 &px, int h) { return Rgb4{widen(px.r, h), widen(px.g, h), widen(px.b, h)}; }

// The same as floats.
struct Rgb4f {
    __m128 r, g, b;
};

IMP_SSE41 inline Rgb4f half4f(const Rgb8 &px, int h)
{
    const Rgb4 v = half4(px, h);
    return Rgb4f{_mm_cvtepi32_ps(v.r), _mm_cvtepi32_ps(v.g), _mm_cvtepi32_ps(v.b)};
}

// v / 65535 in single precision: the division rounds once, as in the table.
IMP_SSE41 void row_bgraf(const uint16_t *s, int width, uint8_t *out, const ImpConvTables *t)
{
    int x = 0;
    const __m128 k = _mm_set1_ps(65535.0f), one = _mm_set1_ps(1.0f);
    for (; x + 8 <= width; x += 8) {
        const Rgb8 px = split8(s + 3 * x);
        for (int h = 0; h < 2; h++) {
            const Rgb4f f = half4f(px, h);
            store4x4(out + 16 * (size_t)(x + 4 * h), _mm_div_ps(f.b, k), _mm_div_ps(f.g, k), _mm_div_ps(f.r, k), one);
        }
    }
    imp_conv_ref()->row[IMP_PIXEL_BGRAF](s + 3 * x, width - x, out + 16 * (size_t)x, t);
}

// The products rounded one by one and summed left to right, as the scalar
// kernel does (no fused multiply-add in this set).
IMP_SSE41 void row_vuya(const uint16_t *s, int width, uint8_t *out, const ImpConvTables *t)
{
    int x = 0;
    const __m128 k = _mm_set1_ps(1.0f / 65535.0f), one = _mm_set1_ps(1.0f);
    const __m128 kr = _mm_set1_ps(0.2126f), kg = _mm_set1_ps(0.7152f), kb = _mm_set1_ps(0.0722f);
    const __m128 sv = _mm_set1_ps(0.63500124f), su = _mm_set1_ps(0.53890926f);
    for (; x + 8 <= width; x += 8) {
        const Rgb8 px = split8(s + 3 * x);
        for (int h = 0; h < 2; h++) {
            const Rgb4f f = half4f(px, h);
            const __m128 fr = _mm_mul_ps(f.r, k), fg = _mm_mul_ps(f.g, k), fb = _mm_mul_ps(f.b, k);
            const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(kr, fr), _mm_mul_ps(kg, fg)), _mm_mul_ps(kb, fb));
            store4x4(out + 16 * (size_t)(x + 4 * h), _mm_mul_ps(_mm_sub_ps(fr, y), sv),
                     _mm_mul_ps(_mm_sub_ps(fb, y), su), y, one);
        }
    }
    imp_conv_ref()->row[IMP_PIXEL_VUYA](s + 3 * x, width - x, out + 16 * (size_t)x, t);
}

// Pair sums of 16 pixels of one component: the even and odd 16-bit lanes of
// two registers added in 32 bits (outputs 0-3 and 4-7).
IMP_SSE41 inline void pair_sums(__m128i v0, __m128i v1, __m128i *s0, __m128i *s1)
{
    const __m128i lo16 = _mm_set1_epi32(0xFFFF);
    *s0 = _mm_add_epi32(_mm_and_si128(v0, lo16), _mm_srli_epi32(v0, 16));
    *s1 = _mm_add_epi32(_mm_and_si128(v1, lo16), _mm_srli_epi32(v1, 16));
}

IMP_SSE41 void box(const uint16_t *a, const uint16_t *b, int width, uint16_t *out)
{
    int x = 0;
    const __m128i two = _mm_set1_epi32(2);
    // Eight output pixels from sixteen source pixels of each row.
    for (; x + 8 <= width; x += 8) {
        const Rgb8 a0 = split8(a + 6 * x), a1 = split8(a + 6 * x + 24);
        const Rgb8 b0 = split8(b + 6 * x), b1 = split8(b + 6 * x + 24);
        const __m128i ca[3][2] = {{a0.r, a1.r}, {a0.g, a1.g}, {a0.b, a1.b}};
        const __m128i cb[3][2] = {{b0.r, b1.r}, {b0.g, b1.g}, {b0.b, b1.b}};
        __m128i c[3];
        for (int k = 0; k < 3; k++) {
            __m128i sa0, sa1, sb0, sb1;
            pair_sums(ca[k][0], ca[k][1], &sa0, &sa1);
            pair_sums(cb[k][0], cb[k][1], &sb0, &sb1);
            const __m128i lo = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(sa0, sb0), two), 2);
            const __m128i hi = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(sa1, sb1), two), 2);
            c[k] = _mm_packus_epi32(lo, hi);
        }
        join8(c, out + 3 * x);
    }
    imp_conv_ref()->box(a + 6 * x, b + 6 * x, width - x, out + 3 * x);
}

// Rec.709 luma of four pixels in 32-bit lanes (unsigned: the sum reaches
// 2^32 - 2^15 for 16-bit samples).
IMP_SSE41 inline __m128i luma4(__m128i r, __m128i g, __m128i b)
{
    const __m128i s = _mm_add_epi32(_mm_add_epi32(_mm_mullo_epi32(r, _mm_set1_epi32(13933)),
                                                  _mm_mullo_epi32(g, _mm_set1_epi32(46871))),
                                    _mm_add_epi32(_mm_mullo_epi32(b, _mm_set1_epi32(4732)), _mm_set1_epi32(32768)));
    return _mm_srli_epi32(s, 16);
}

IMP_SSE41 inline __m128i lo16(__m128i v) { return _mm_and_si128(v, _mm_set1_epi32(0xFFFF)); }

// The rounded means of the four pixel pairs of eight samples, in 32-bit
// lanes.
IMP_SSE41 inline __m128i pair_mean(__m128i v)
{
    return _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(lo16(v), _mm_srli_epi32(v, 16)), _mm_set1_epi32(1)), 1);
}

// clamp(((c - ym) x k + offset) >> 20, lo, hi) in 32-bit lanes; the sum
// stays inside int32 for every input.
IMP_SSE41 inline __m128i chroma4(__m128i c, __m128i ym, int k, int offset, int lo, int hi)
{
    const __m128i v = _mm_srai_epi32(
        _mm_add_epi32(_mm_mullo_epi32(_mm_sub_epi32(c, ym), _mm_set1_epi32(k)), _mm_set1_epi32(offset)), 20);
    return _mm_min_epi32(_mm_max_epi32(v, _mm_set1_epi32(lo)), _mm_set1_epi32(hi));
}

// Four pixel pairs a step: the luma of each 12-bit pixel, one U and V of each
// pair's mean, stored as U Y0 V Y1.
IMP_SSE41 void row_uyvy(const uint16_t *s, int width, uint8_t *out, const ImpConvTables *t)
{
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const Rgb8 full = split8(s + 3 * x);
        const Rgb8 px = {_mm_srli_epi16(full.r, 4), _mm_srli_epi16(full.g, 4), _mm_srli_epi16(full.b, 4)};
        // 16 + 219 x luma / 4095, rounded: floor(x / 4095) = (x + 1) x 4097 >> 24
        // for every x below 2^20, and x stays below 964373 here.
        __m128i y[2];
        for (int h = 0; h < 2; h++) {
            const Rgb4 p = half4(px, h);
            const __m128i n = _mm_add_epi32(_mm_mullo_epi32(luma4(p.r, p.g, p.b), _mm_set1_epi32(219)),
                                            _mm_set1_epi32(65520 + 2047 + 1));
            y[h] = _mm_srli_epi32(_mm_mullo_epi32(n, _mm_set1_epi32(4097)), 24);
        }
        // Y0 in the low and Y1 in the high half of each pair's 32 bits.
        const __m128i yy = _mm_packus_epi32(y[0], y[1]);
        const __m128i mr = pair_mean(px.r), mg = pair_mean(px.g), mb = pair_mean(px.b);
        const __m128i ym = luma4(mr, mg, mb);
        // 134742016 = 128.5 x 2^20.
        const __m128i u = chroma4(mb, ym, 30911, 134742016, 0, 255);
        const __m128i v = chroma4(mr, ym, 36423, 134742016, 0, 255);
        const __m128i o = _mm_or_si128(_mm_or_si128(u, _mm_slli_epi32(v, 16)), _mm_slli_epi32(yy, 8));
        _mm_storeu_si128((__m128i *)(out + 2 * (size_t)x), o);
    }
    imp_conv_ref()->row[IMP_PIXEL_UYVY](s + 3 * x, width - x, out + 2 * (size_t)x, t);
}

// v210: four whole groups (24 pixels) a step while the row lasts; their Y,
// Cb and Cr come from vectors, the packing into words is scalar. Groups that
// reach past the row (repeated last pixel, padding) go through the scalar
// kernel.
IMP_SSE41 void row_v210(const uint16_t *s, int width, uint8_t *out, const ImpConvTables *t)
{
    int x = 0;
    for (; x + 24 <= width; x += 24) {
        alignas(16) uint32_t ys[24], cb[12], cr[12];
        for (int q = 0; q < 3; q++) {
            const Rgb8 px = split8(s + 3 * (x + 8 * q));
            for (int h = 0; h < 2; h++) {
                const Rgb4 p = half4(px, h);
                // 64 + 876 x luma / 65535, rounded, within 4..1019.
                const __m128i n = _mm_add_epi32(_mm_mullo_epi32(luma4(p.r, p.g, p.b), _mm_set1_epi32(876)),
                                                _mm_set1_epi32(4194240 + 32767));
                const __m128i yv = _mm_min_epi32(_mm_max_epi32(div65535(n), _mm_set1_epi32(4)), _mm_set1_epi32(1019));
                _mm_store_si128((__m128i *)(ys + 8 * q + 4 * h), yv);
            }
            const __m128i mr = pair_mean(px.r), mg = pair_mean(px.g), mb = pair_mean(px.b);
            const __m128i ym = luma4(mr, mg, mb);
            // 537395200 = 512.5 x 2^20.
            _mm_store_si128((__m128i *)(cb + 4 * q), chroma4(mb, ym, 7726, 537395200, 4, 1019));
            _mm_store_si128((__m128i *)(cr + 4 * q), chroma4(mr, ym, 9104, 537395200, 4, 1019));
        }
        for (int k = 0; k < 4; k++) {
            const uint32_t *y = ys + 6 * k, *b = cb + 3 * k, *r = cr + 3 * k;
            const uint32_t words[4] = {b[0] | y[0] << 10 | r[0] << 20, y[1] | b[1] << 10 | y[2] << 20,
                                       r[1] | y[3] << 10 | b[2] << 20, y[4] | r[2] << 10 | y[5] << 20};
            memcpy(out + 16 * (size_t)(x / 6 + k), words, 16);
        }
    }
    imp_conv_v210_tail(s, width, x / 6, out, t);
}

const ImpConvDsp k_sse41 = {"sse41",
                            {nullptr, row_bgra16, row_bgra8, row_bgraf, nullptr, row_uyvy, row_v210, row_vuya},
                            box};

}  // namespace

const ImpConvDsp *imp_conv_dsp_sse41() { return &k_sse41; }

#else
const ImpConvDsp *imp_conv_dsp_sse41() { return nullptr; }
#endif
