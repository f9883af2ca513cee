// The AVX2 kernels of the importer's pixel conversions. BGRA 16-bit and
// 8-bit shuffle each pixel in place and scale the samples in 16-bit lanes;
// UYVY and v210 split sixteen pixels into R, G and B registers (two blends
// and one byte shuffle a component) and compute the Rec.709 sums with
// pairwise multiply-adds. Every formula below gives the scalar kernel's
// integer for each 16-bit input (the argument sits beside it); the rest of
// a row goes through the scalar kernels.
#include "importer/imp_convert_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>

#define IMP_AVX2 __attribute__((target("avx2")))

namespace {

// ---- splitting RGB48 into components

// Three registers x, y, z hold, in each 128-bit half, eight interleaved
// pixels: 16-bit elements 0-7, 8-15, 16-23 of R0 G0 B0 R1 ... B7. Element e
// belongs to component e % 3. At each position i exactly one of x, y, z holds
// an element of component c (the one with (8 s + i) % 3 == c): two blends
// gather them, and a byte shuffle puts pixel k where it belongs.
constexpr int blend_mask(int c, int s)
{
    int m = 0;
    for (int i = 0; i < 8; i++)
        if ((8 * s + i) % 3 == c)
            m |= 1 << i;
    return m;
}

struct SplitMasks {
    int8_t order[3][32];  // per component, both halves
};

constexpr SplitMasks make_split()
{
    SplitMasks m{};
    for (int c = 0; c < 3; c++)
        for (int k = 0; k < 8; k++) {
            const int i = (3 * k + c) % 8;  // where pixel k's element sits after the blends
            for (int h = 0; h < 2; h++) {
                m.order[c][16 * h + 2 * k] = (int8_t)(2 * i);
                m.order[c][16 * h + 2 * k + 1] = (int8_t)(2 * i + 1);
            }
        }
    return m;
}

constexpr SplitMasks k_split = make_split();

IMP_AVX2 inline __m256i load_m256(const int8_t *m) { return _mm256_loadu_si256((const __m256i *)m); }

template <int C> IMP_AVX2 inline __m256i component(__m256i x, __m256i y, __m256i z)
{
    const __m256i t = _mm256_blend_epi16(_mm256_blend_epi16(x, y, blend_mask(C, 1)), z, blend_mask(C, 2));
    return _mm256_shuffle_epi8(t, load_m256(k_split.order[C]));
}

// Eight pixels from a in the low half, eight from b in the high half.
IMP_AVX2 inline __m256i load_halves(const uint16_t *a, const uint16_t *b)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)a)),
                                   _mm_loadu_si128((const __m128i *)b), 1);
}

struct Rgb16 {
    __m256i r, g, b;  // sixteen 16-bit samples each
};

// Pixels a[0..7] and b[0..7]; shift moves every sample right first.
template <int SHIFT> IMP_AVX2 inline Rgb16 split16(const uint16_t *a, const uint16_t *b)
{
    __m256i x = load_halves(a, b), y = load_halves(a + 8, b + 8), z = load_halves(a + 16, b + 16);
    if (SHIFT) {
        x = _mm256_srli_epi16(x, SHIFT);
        y = _mm256_srli_epi16(y, SHIFT);
        z = _mm256_srli_epi16(z, SHIFT);
    }
    return Rgb16{component<0>(x, y, z), component<1>(x, y, z), component<2>(x, y, z)};
}

// ---- Rec.709 luma with pairwise multiply-adds

// The weight 46871 of green does not fit a signed 16-bit factor, so green is
// counted twice: 13933 r + 23436 g in one product pair, 23435 g + 4732 b in
// the other.
IMP_AVX2 inline __m256i weights_rg() { return _mm256_set1_epi32(23436 << 16 | 13933); }
IMP_AVX2 inline __m256i weights_gb() { return _mm256_set1_epi32(4732 << 16 | 23435); }

// imp_luma of samples below 2^15 given as (r | g << 16) and (g | b << 16)
// pairs in 32-bit lanes: each product pair stays below 2^31.
IMP_AVX2 inline __m256i luma_small(__m256i rg, __m256i gb)
{
    const __m256i s = _mm256_add_epi32(_mm256_madd_epi16(rg, weights_rg()), _mm256_madd_epi16(gb, weights_gb()));
    return _mm256_srli_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(32768)), 16);
}

// imp_luma of full 16-bit samples given with their top bits flipped (v -
// 32768 as signed): the weights add up to 65536, so the true sum is the
// signed one plus 2^31, which modulo 2^32 is exact as it stays below 2^32.
IMP_AVX2 inline __m256i luma_flipped(__m256i rg, __m256i gb)
{
    const __m256i s = _mm256_add_epi32(_mm256_madd_epi16(rg, weights_rg()), _mm256_madd_epi16(gb, weights_gb()));
    return _mm256_srli_epi32(_mm256_add_epi32(s, _mm256_set1_epi32((int)0x80008000u)), 16);
}

// The rounded mean of each even and odd sample pair, in the low 16 bits of
// the pair's 32-bit lane (the high 16 bits are not zero).
IMP_AVX2 inline __m256i pair_mean(__m256i v) { return _mm256_avg_epu16(v, _mm256_srli_epi32(v, 16)); }

// The low 16 bits of a's lanes below the low 16 bits of b's.
IMP_AVX2 inline __m256i pair_lo(__m256i a, __m256i b) { return _mm256_blend_epi16(a, _mm256_slli_epi32(b, 16), 0xAA); }

// ---- BGRA 16-bit

// (v x 32768 + 32767) / 65535 is ceil(v / 2): for v = 2k the quotient is
// k + (k + 32767) / 65535 = k, for v = 2k + 1 it is k + 1 + k / 65535. The
// average with zero gives that, without overflow.
IMP_AVX2 void row_bgra16(const uint16_t *s, int width, uint8_t *out, const ImpConvTables *t)
{
    // Two pixels a half: elements 2 1 0 and 5 4 3 of the sixteen bytes
    // loaded at the first of them, alpha slots zero.
    const __m256i order = _mm256_setr_epi8(4, 5, 2, 3, 0, 1, -1, -1, 10, 11, 8, 9, 6, 7, -1, -1, 4, 5, 2, 3, 0, 1,
                                           -1, -1, 10, 11, 8, 9, 6, 7, -1, -1);
    const __m256i alpha = _mm256_setr_epi16(0, 0, 0, (short)32768, 0, 0, 0, (short)32768, 0, 0, 0, (short)32768,
                                            0, 0, 0, (short)32768);
    const __m256i zero = _mm256_setzero_si256();
    int x = 0;
    // The load of pixels x + 6 and x + 7 reads 4 bytes of pixel x + 8.
    for (; x + 9 <= width; x += 8) {
        const uint16_t *p = s + 3 * (size_t)x;
        uint8_t *o = out + 8 * (size_t)x;
        for (int h = 0; h < 2; h++) {
            const __m256i v = _mm256_shuffle_epi8(load_halves(p + 12 * h, p + 12 * h + 6), order);
            _mm256_storeu_si256((__m256i *)(o + 32 * h), _mm256_or_si256(_mm256_avg_epu16(v, zero), alpha));
        }
    }
    imp_conv_ref()->row[IMP_PIXEL_BGRA16](s + 3 * (size_t)x, width - x, out + 8 * (size_t)x, t);
}

// ---- BGRA 8-bit

// (v x 255 + 32767) / 65535 for v = 257 k + r (0 <= r < 257) is k + (r +
// 128.498) / 257, so k + (r >= 129): that is (v + 128) / 257, and since the
// largest result is 255, adding 128 with saturation keeps it. For x below
// 2^16, x / 257 = x x 65281 >> 24 (65281 x 257 = 2^24 + 1; the error stays
// below 2^-14, under the 1/257 a quotient can lie below the next integer).
IMP_AVX2 inline __m256i scale8(__m256i v)
{
    const __m256i x = _mm256_adds_epu16(v, _mm256_set1_epi16(128));
    return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16((short)65281)), 8);
}

IMP_AVX2 void row_bgra8(const uint16_t *s, int width, uint8_t *out, const ImpConvTables *t)
{
    // Eight pixels (24 samples): a holds samples 0-7 | 12-19, b 8-15 | 16-23;
    // packed to bytes, the low half holds samples 0-15 and the high half
    // 12-19, 16-23, so that each half has its four whole pixels.
    const __m256i order = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1,  //
                                           2, 1, 0, -1, 5, 4, 3, -1, 12, 7, 6, -1, 15, 14, 13, -1);
    const __m256i alpha = _mm256_set1_epi32((int)0xFF000000u);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const uint16_t *p = s + 3 * (size_t)x;
        const __m256i a = scale8(load_halves(p, p + 12)), b = scale8(load_halves(p + 8, p + 16));
        const __m256i v = _mm256_shuffle_epi8(_mm256_packus_epi16(a, b), order);
        _mm256_storeu_si256((__m256i *)(out + 4 * (size_t)x), _mm256_or_si256(v, alpha));
    }
    imp_conv_ref()->row[IMP_PIXEL_BGRA8](s + 3 * (size_t)x, width - x, out + 4 * (size_t)x, t);
}

// ---- UYVY

// Sixteen 12-bit pixels a step (eight a half). Y = (luma x 219 + 65520 +
// 2047) / 4095: floor(n / 4095) = (n + 1) x 4097 >> 24 for every n below
// 2^20, folded into one product (the sum stays below 2^32). U and V:
// (d x k + 128.5 x 2^20) >> 20 with d = mb - ym in -4095..4095; the scalar
// kernel's clamp to 0..255 never binds, as U and V stay within 16..240 for
// every input (d lies within -3799..3799 for U, -3224..3224 for V), so it is
// left out. The U product pair holds (d, -4112) x (30911, -32768), whose
// second product is the offset; 36423 is split as 18212 + 18211.
IMP_AVX2 void row_uyvy(const uint16_t *s, int width, uint8_t *out, const ImpConvTables *t)
{
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const uint16_t *p = s + 3 * (size_t)x;
        const Rgb16 c = split16<4>(p, p + 24);
        __m256i y[2];
        for (int h = 0; h < 2; h++) {
            const __m256i rg = h ? _mm256_unpackhi_epi16(c.r, c.g) : _mm256_unpacklo_epi16(c.r, c.g);
            const __m256i gb = h ? _mm256_unpackhi_epi16(c.g, c.b) : _mm256_unpacklo_epi16(c.g, c.b);
            const __m256i l = luma_small(rg, gb);
            y[h] = _mm256_srli_epi32(
                _mm256_add_epi32(_mm256_mullo_epi32(l, _mm256_set1_epi32(219 * 4097)),
                                 _mm256_set1_epi32((65520 + 2047 + 1) * 4097)),
                24);
        }
        // Y0 in the low and Y1 in the high 16 bits of each pair's lane.
        const __m256i yy = _mm256_packus_epi32(y[0], y[1]);
        const __m256i mr = pair_mean(c.r), mg = pair_mean(c.g), mb = pair_mean(c.b);
        const __m256i ym = luma_small(pair_lo(mr, mg), pair_lo(mg, mb));
        const __m256i db = _mm256_sub_epi16(mb, ym), dr = _mm256_sub_epi16(mr, ym);
        const __m256i u = _mm256_srai_epi32(
            _mm256_madd_epi16(_mm256_blend_epi16(db, _mm256_set1_epi32(-4112 * 65536), 0xAA),
                              _mm256_set1_epi32((int)(0x8000u << 16 | 30911u))),
            20);
        const __m256i v = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(pair_lo(dr, dr), _mm256_set1_epi32(18211 << 16 | 18212)),
                             _mm256_set1_epi32(134742016)),
            20);
        // U and V are positive: nothing above their 8 bits.
        const __m256i uv = _mm256_or_si256(u, _mm256_slli_epi32(v, 16));
        const __m256i o = _mm256_or_si256(uv, _mm256_slli_epi32(yy, 8));
        _mm256_storeu_si256((__m256i *)(out + 2 * (size_t)x), o);
    }
    imp_conv_ref()->row[IMP_PIXEL_UYVY](s + 3 * (size_t)x, width - x, out + 2 * (size_t)x, t);
}

// ---- v210

// Y = 64 + 876 x luma / 65535 and Cb, Cr = (d x k + 512.5 x 2^20) >> 20 with
// d = mb - ym of the pair's 16-bit mean. The scalar kernel's clamp to 4..1019
// never binds: Y stays within 64..940, Cb and Cr within 64..960 (|d| is at
// most 60803 for Cb, 51603 for Cr), so it is left out. floor(n / 65535) is
// (n + (n >> 16) + 1) >> 16 for n below 2^26, as in the SSE4.1 kernel.
IMP_AVX2 inline __m256i div65535(__m256i n)
{
    return _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(n, _mm256_srli_epi32(n, 16)), _mm256_set1_epi32(1)),
                             16);
}

struct V210Masks {
    // Per group of six pixels (Y0-Y5 in one register, Cb0 Cr0 Cb1 Cr1 Cb2 Cr2
    // in another), the four words' first two fields as 16-bit pairs and their
    // third field alone, each gathered from the Y and the chroma register.
    int8_t pair_y[32], pair_c[32], third_y[32], third_c[32];
};

constexpr V210Masks make_v210()
{
    // Word k holds fields (src, index): Y = 0, chroma = 1.
    const int f[4][3][2] = {{{1, 0}, {0, 0}, {1, 1}},
                            {{0, 1}, {1, 2}, {0, 2}},
                            {{1, 3}, {0, 3}, {1, 4}},
                            {{0, 4}, {1, 5}, {0, 5}}};
    V210Masks m{};
    for (int h = 0; h < 2; h++)
        for (int k = 0; k < 4; k++)
            for (int b = 0; b < 4; b++) {
                const int at = 16 * h + 4 * k + b;
                // Bytes 0-1 and 2-3 of the pair word: fields 0 and 1.
                const int pf = b / 2, pb = b % 2;
                m.pair_y[at] = f[k][pf][0] == 0 ? (int8_t)(2 * f[k][pf][1] + pb) : (int8_t)-1;
                m.pair_c[at] = f[k][pf][0] == 1 ? (int8_t)(2 * f[k][pf][1] + pb) : (int8_t)-1;
                // The third field in bytes 0-1, zeros above.
                m.third_y[at] = b < 2 && f[k][2][0] == 0 ? (int8_t)(2 * f[k][2][1] + b) : (int8_t)-1;
                m.third_c[at] = b < 2 && f[k][2][0] == 1 ? (int8_t)(2 * f[k][2][1] + b) : (int8_t)-1;
            }
    return m;
}

constexpr V210Masks k_v210 = make_v210();

// The four words of a group from its Y and chroma registers (six 16-bit
// values at the start of each half).
IMP_AVX2 inline __m256i v210_words(__m256i gy, __m256i gc)
{
    const __m256i pair = _mm256_or_si256(_mm256_shuffle_epi8(gy, load_m256(k_v210.pair_y)),
                                         _mm256_shuffle_epi8(gc, load_m256(k_v210.pair_c)));
    const __m256i third = _mm256_or_si256(_mm256_shuffle_epi8(gy, load_m256(k_v210.third_y)),
                                          _mm256_shuffle_epi8(gc, load_m256(k_v210.third_c)));
    return _mm256_or_si256(_mm256_madd_epi16(pair, _mm256_set1_epi32(1024 << 16 | 1)), _mm256_slli_epi32(third, 20));
}

// Forty-eight pixels (eight groups) a step: the low halves take pixels 0-23,
// the high halves 24-47, eight at a time; the groups are then cut out of
// the Y and chroma registers with byte alignments within each half.
IMP_AVX2 void row_v210(const uint16_t *s, int width, uint8_t *out, const ImpConvTables *t)
{
    const __m256i flip = _mm256_set1_epi16((short)0x8000), lo16 = _mm256_set1_epi32(0xFFFF);
    int x = 0;
    for (; x + 48 <= width; x += 48) {
        const uint16_t *p = s + 3 * (size_t)x;
        __m256i ys[3], cs[3];
        for (int q = 0; q < 3; q++) {
            const Rgb16 c = split16<0>(p + 24 * q, p + 72 + 24 * q);
            const __m256i fr = _mm256_xor_si256(c.r, flip), fg = _mm256_xor_si256(c.g, flip),
                          fb = _mm256_xor_si256(c.b, flip);
            __m256i y[2];
            for (int h = 0; h < 2; h++) {
                const __m256i rg = h ? _mm256_unpackhi_epi16(fr, fg) : _mm256_unpacklo_epi16(fr, fg);
                const __m256i gb = h ? _mm256_unpackhi_epi16(fg, fb) : _mm256_unpacklo_epi16(fg, fb);
                const __m256i l = luma_flipped(rg, gb);
                y[h] = div65535(_mm256_add_epi32(_mm256_mullo_epi32(l, _mm256_set1_epi32(876)),
                                                 _mm256_set1_epi32(4194240 + 32767)));
            }
            ys[q] = _mm256_packus_epi32(y[0], y[1]);
            const __m256i mr = pair_mean(c.r), mg = pair_mean(c.g), mb = pair_mean(c.b);
            const __m256i ym = luma_flipped(_mm256_xor_si256(pair_lo(mr, mg), flip),
                                            _mm256_xor_si256(pair_lo(mg, mb), flip));
            const __m256i cb = _mm256_srai_epi32(
                _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(_mm256_and_si256(mb, lo16), ym),
                                                    _mm256_set1_epi32(7726)),
                                 _mm256_set1_epi32(537395200)),
                20);
            const __m256i cr = _mm256_srai_epi32(
                _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(_mm256_and_si256(mr, lo16), ym),
                                                    _mm256_set1_epi32(9104)),
                                 _mm256_set1_epi32(537395200)),
                20);
            cs[q] = _mm256_or_si256(cb, _mm256_slli_epi32(cr, 16));
        }
        // Group g of each half: pixels 6g..6g+5 of its 24.
        const __m256i w0 = v210_words(ys[0], cs[0]);
        const __m256i w1 = v210_words(_mm256_alignr_epi8(ys[1], ys[0], 12), _mm256_alignr_epi8(cs[1], cs[0], 12));
        const __m256i w2 = v210_words(_mm256_alignr_epi8(ys[2], ys[1], 8), _mm256_alignr_epi8(cs[2], cs[1], 8));
        const __m256i w3 = v210_words(_mm256_srli_si256(ys[2], 4), _mm256_srli_si256(cs[2], 4));
        uint8_t *o = out + 16 * (size_t)(x / 6);
        _mm256_storeu_si256((__m256i *)o, _mm256_permute2x128_si256(w0, w1, 0x20));
        _mm256_storeu_si256((__m256i *)(o + 32), _mm256_permute2x128_si256(w2, w3, 0x20));
        _mm256_storeu_si256((__m256i *)(o + 64), _mm256_permute2x128_si256(w0, w1, 0x31));
        _mm256_storeu_si256((__m256i *)(o + 96), _mm256_permute2x128_si256(w2, w3, 0x31));
    }
    imp_conv_v210_tail(s, width, x / 6, out, t);
}

const ImpConvDsp k_avx2 = {"avx2", {nullptr, row_bgra16, row_bgra8, nullptr, nullptr, row_uyvy, row_v210, nullptr},
                           nullptr};

}  // namespace

const ImpConvDsp *imp_conv_dsp_avx2() { return &k_avx2; }

#else
const ImpConvDsp *imp_conv_dsp_avx2() { return nullptr; }
#endif
