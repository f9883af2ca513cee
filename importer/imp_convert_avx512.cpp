// The AVX-512 kernels of the importer's UYVY and v210 layouts. Sixteen
// pixels at a time are gathered by word permutes from two registers into
// (R, G) and (B, G) pairs for the Rec.709 sums of their luma, and into the
// (B, G), (R, G) pairs of both pixels of each pixel pair, whose rounded
// mean gives the chroma: the two sums of one pair's mean lie in neighbouring
// 32-bit lanes, so a swap and an add give its luma in both, and each lane
// then yields one chroma sample (Cb or U in the even lane, Cr or V in the
// odd one). Every formula gives the scalar kernel's integer for each 16-bit
// input (the argument sits beside it); the rest of a row goes through the
// scalar kernels. Processors with VNNI, VBMI and VBMI2 take a UYVY kernel of
// the same integers with fewer operations.
#include "importer/imp_convert_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>

// GCC 12 reports the deliberately undefined pass-through operand inside its
// own AVX-512 intrinsic wrappers as maybe uninitialized: a false alarm.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define IMP_AVX512 __attribute__((target("avx512f,avx512bw")))

namespace {

// ---- gathering sixteen pixels

// Word indices into the 64 words of two registers, for sixteen pixels whose
// first sample is word 0: the (R, G) and (B, G) pair of each pixel in its
// 32-bit lane, and for pixel pair k the (B, G) and (R, G) pairs of its first
// (qa) and second (qb) pixel in lanes 2k and 2k + 1.
struct GatherIdx {
    int16_t rg[32], bg[32], qa[32], qb[32];
};

constexpr GatherIdx make_gather()
{
    GatherIdx m{};
    for (int j = 0; j < 16; j++) {
        m.rg[2 * j] = (int16_t)(3 * j);
        m.rg[2 * j + 1] = (int16_t)(3 * j + 1);
        m.bg[2 * j] = (int16_t)(3 * j + 2);
        m.bg[2 * j + 1] = (int16_t)(3 * j + 1);
    }
    for (int k = 0; k < 8; k++)
        for (int h = 0; h < 2; h++) {
            int16_t *q = h ? m.qb : m.qa;
            const int px = 3 * (2 * k + h);
            q[4 * k] = (int16_t)(px + 2);
            q[4 * k + 1] = (int16_t)(px + 1);
            q[4 * k + 2] = (int16_t)px;
            q[4 * k + 3] = (int16_t)(px + 1);
        }
    return m;
}

constexpr GatherIdx k_gather = make_gather();

IMP_AVX512 inline __m512i load_idx(const int16_t *p) { return _mm512_loadu_si512((const void *)p); }

// The index registers for pixels starting at word `first` of the first
// register (0, or 16 for the second half of 32 pixels in three registers).
struct Gather {
    __m512i rg, bg, qa, qb;
};

IMP_AVX512 inline Gather gather_at(int first)
{
    const __m512i d = _mm512_set1_epi16((short)first);
    return Gather{_mm512_add_epi16(load_idx(k_gather.rg), d), _mm512_add_epi16(load_idx(k_gather.bg), d),
                  _mm512_add_epi16(load_idx(k_gather.qa), d), _mm512_add_epi16(load_idx(k_gather.qb), d)};
}

// The Rec.709 weights: green's 46871 does not fit a signed 16-bit factor,
// so it is split over both pairs (23436 with red, 23435 with blue).
IMP_AVX512 inline __m512i weights_rg() { return _mm512_set1_epi32(23436 << 16 | 13933); }
IMP_AVX512 inline __m512i weights_bg() { return _mm512_set1_epi32(23435 << 16 | 4732); }
// Lane 2k: (B, G), lane 2k + 1: (R, G).
IMP_AVX512 inline __m512i weights_q()
{
    return _mm512_set_epi32(23436 << 16 | 13933, 23435 << 16 | 4732, 23436 << 16 | 13933, 23435 << 16 | 4732,
                            23436 << 16 | 13933, 23435 << 16 | 4732, 23436 << 16 | 13933, 23435 << 16 | 4732,
                            23436 << 16 | 13933, 23435 << 16 | 4732, 23436 << 16 | 13933, 23435 << 16 | 4732,
                            23436 << 16 | 13933, 23435 << 16 | 4732, 23436 << 16 | 13933, 23435 << 16 | 4732);
}
// Two 32-bit constants alternating, lo in the even lanes.
IMP_AVX512 inline __m512i alternate(int lo, int hi)
{
    return _mm512_set_epi32(hi, lo, hi, lo, hi, lo, hi, lo, hi, lo, hi, lo, hi, lo, hi, lo);
}

const __mmask32 HIGH_WORDS = 0xAAAAAAAAu;

// The luma sum plus 32768 of the pair mean q (lanes 2k and 2k + 1 hold its
// two products): the same value in both lanes.
IMP_AVX512 inline __m512i pair_sum(__m512i q)
{
    const __m512i se = _mm512_madd_epi16(q, weights_q());
    return _mm512_add_epi32(_mm512_add_epi32(se, _mm512_shuffle_epi32(se, _MM_PERM_CDAB)),
                            _mm512_set1_epi32(32768));
}

// ---- UYVY

// Sixteen 12-bit pixels of registers a, b (samples already shifted right by
// 4) at the indices g. Y = (luma x 219 + 65520 + 2047) / 4095 with luma in
// the high 16 bits of its sum plus 32768: floor(n / 4095) = (n + 1) x 4097
// >> 24 for every n below 2^20, which leaves Y in the top byte of its lane.
// U and V: (d x k + 128.5 x 2^20) >> 20 with d = mb - ym or mr - ym in
// -4095..4095 and k = 30911 or 36423; the scalar kernel's clamp to 0..255
// never binds (U and V stay within 16..240 for every input, see the AVX2
// kernel), so the sum lies within 0..2^28 and its shift right by 4 leaves
// the sample in byte 2 of its lane. Lane j of the result holds Y of pixel
// j in byte 3 and, for j = 2k, U of pair k in byte 2, for j = 2k + 1, V.
IMP_AVX512 inline __m512i uyvy_half(__m512i a, __m512i b, const Gather &g)
{
    const __m512i rg = _mm512_permutex2var_epi16(a, g.rg, b), bg = _mm512_permutex2var_epi16(a, g.bg, b);
    const __m512i s = _mm512_add_epi32(
        _mm512_add_epi32(_mm512_madd_epi16(rg, weights_rg()), _mm512_madd_epi16(bg, weights_bg())),
        _mm512_set1_epi32(32768));
    // 219 x luma + 65520 + 2047 + 1, luma taken from the high 16 bits.
    const __m512i n1 = _mm512_add_epi32(_mm512_madd_epi16(s, _mm512_set1_epi32(219 << 16)),
                                        _mm512_set1_epi32(65520 + 2047 + 1));
    const __m512i y = _mm512_mullo_epi32(n1, _mm512_set1_epi32(4097));
    const __m512i q =
        _mm512_avg_epu16(_mm512_permutex2var_epi16(a, g.qa, b), _mm512_permutex2var_epi16(a, g.qb, b));
    // (mb, ym) in lane 2k, (mr, ym) in lane 2k + 1; their difference.
    const __m512i cp = _mm512_mask_blend_epi16(HIGH_WORDS, q, pair_sum(q));
    const __m512i d = _mm512_madd_epi16(cp, _mm512_set1_epi32((int)(0xFFFFu << 16 | 1u)));
    // 134742016 = 128.5 x 2^20: the offset and the rounding.
    const __m512i x = _mm512_add_epi32(_mm512_mullo_epi32(d, alternate(30911, 36423)), _mm512_set1_epi32(134742016));
    return _mm512_mask_blend_epi8(0x8888888888888888ull, _mm512_srli_epi32(x, 4), y);
}

// Output word 2k is word 4k + 1 of the pixel-pair lanes, word 2k + 1 word
// 4k + 3: (U, Y0) and (V, Y1).
struct UyvyIdx {
    int16_t out[32];
};

constexpr UyvyIdx make_uyvy()
{
    UyvyIdx m{};
    for (int k = 0; k < 16; k++) {
        m.out[2 * k] = (int16_t)(4 * k + 1);
        m.out[2 * k + 1] = (int16_t)(4 * k + 3);
    }
    return m;
}

constexpr UyvyIdx k_uyvy = make_uyvy();

// Thirty-two pixels a step: three registers of samples, two halves.
IMP_AVX512 void row_uyvy(const uint16_t *s, int width, uint8_t *out, const ImpConvTables *t)
{
    const Gather g0 = gather_at(0), g16 = gather_at(16);
    const __m512i order = load_idx(k_uyvy.out);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const uint16_t *p = s + 3 * (size_t)x;
        const __m512i r0 = _mm512_srli_epi16(_mm512_loadu_si512((const void *)p), 4);
        const __m512i r1 = _mm512_srli_epi16(_mm512_loadu_si512((const void *)(p + 32)), 4);
        const __m512i r2 = _mm512_srli_epi16(_mm512_loadu_si512((const void *)(p + 64)), 4);
        const __m512i lo = uyvy_half(r0, r1, g0), hi = uyvy_half(r1, r2, g16);
        _mm512_storeu_si512((void *)(out + 2 * (size_t)x), _mm512_permutex2var_epi16(lo, order, hi));
    }
    imp_conv_ref()->row[IMP_PIXEL_UYVY](s + 3 * (size_t)x, width - x, out + 2 * (size_t)x, t);
}

// ---- UYVY with VNNI, VBMI and VBMI2

#define IMP_AVX512_VNNI __attribute__((target("avx512f,avx512bw,avx512vnni,avx512vbmi,avx512vbmi2")))

// The word indices of the (R, G) and (B, G) gathers as byte indices (word
// w: bytes 2w and 2w + 1), for the byte permutes, which cost less than the
// word permutes; and the output order: output word k is the chroma byte
// (byte 0) and Y byte (byte 3) of lane k of the first half for k < 16, of
// lane k - 16 of the second half for the rest.
struct ByteIdx {
    int8_t b[64];
};

struct UyvyByteIdx {
    ByteIdx rg[2], bg[2], out;
};

constexpr ByteIdx word_bytes(const int16_t *w, int first)
{
    ByteIdx r{};
    for (int i = 0; i < 32; i++) {
        r.b[2 * i] = (int8_t)(2 * (w[i] + first));
        r.b[2 * i + 1] = (int8_t)(2 * (w[i] + first) + 1);
    }
    return r;
}

constexpr UyvyByteIdx make_uyvy_bytes()
{
    UyvyByteIdx m{};
    for (int h = 0; h < 2; h++) {
        m.rg[h] = word_bytes(k_gather.rg, 16 * h);
        m.bg[h] = word_bytes(k_gather.bg, 16 * h);
    }
    for (int k = 0; k < 32; k++) {
        const int lane = 64 * (k / 16) + 4 * (k % 16);
        m.out.b[2 * k] = (int8_t)lane;
        m.out.b[2 * k + 1] = (int8_t)(lane + 3);
    }
    return m;
}

constexpr UyvyByteIdx k_uyvy_bytes = make_uyvy_bytes();

IMP_AVX512_VNNI inline __m512i load_bytes(const ByteIdx &i) { return _mm512_loadu_si512((const void *)i.b); }

struct UyvyGather {
    __m512i rg, bg;
};

IMP_AVX512_VNNI inline UyvyGather uyvy_gather(int h)
{
    return UyvyGather{load_bytes(k_uyvy_bytes.rg[h]), load_bytes(k_uyvy_bytes.bg[h])};
}

// uyvy_half's integers in fewer operations. The luma sum plus 32768 comes
// from two dot products that add into it, n + 1 for Y from one more. The
// pixel pairs' (B, G) and (R, G) pairs come from the luma gathers: a lane
// swap of the (R, G) pairs into the odd lanes of the (B, G) ones gives both
// pairs of a pair's first pixel, the other way round those of its second,
// and their rounded mean is q. Each lane's dot product with weights_q plus
// 16384, added to that of its neighbour, is the mean's luma sum plus 32768
// in both lanes of the pair. d x k plus the offset comes from (m, ym) as two
// products with (k1, -k1) and (k2, -k2), k1 + k2 = k (30911 + 0 for U, 18212
// + 18211 for V: 36423 does not fit a signed 16-bit factor).
// Y = (n + 1) x 4097 >> 24 = ((n + 1) + ((n + 1) >> 12)) >> 12 (n + 1 below
// 2^20), so y holds Y in bits 12-19 and nothing above; one funnel shift then
// puts the chroma sample (x >> 20, below 256) in byte 0 of each lane and
// bits 0-19 of y above it, Y in byte 3.
IMP_AVX512_VNNI inline __m512i uyvy_half_vnni(__m512i a, __m512i b, const UyvyGather &g)
{
    const __m512i rg = _mm512_permutex2var_epi8(a, g.rg, b), bg = _mm512_permutex2var_epi8(a, g.bg, b);
    const __m512i s = _mm512_dpwssd_epi32(_mm512_dpwssd_epi32(_mm512_set1_epi32(32768), rg, weights_rg()), bg,
                                          weights_bg());
    const __m512i n1 = _mm512_dpwssd_epi32(_mm512_set1_epi32(65520 + 2047 + 1), s, _mm512_set1_epi32(219 << 16));
    const __m512i q = _mm512_avg_epu16(_mm512_mask_shuffle_epi32(bg, 0xAAAA, rg, _MM_PERM_CDAB),
                                       _mm512_mask_shuffle_epi32(rg, 0x5555, bg, _MM_PERM_CDAB));
    const __m512i t = _mm512_dpwssd_epi32(_mm512_set1_epi32(16384), q, weights_q());
    const __m512i ys = _mm512_add_epi32(t, _mm512_shuffle_epi32(t, _MM_PERM_CDAB));
    const __m512i cp = _mm512_mask_blend_epi16(HIGH_WORDS, q, ys);
    const __m512i x = _mm512_dpwssd_epi32(
        _mm512_dpwssd_epi32(_mm512_set1_epi32(134742016), cp,
                            alternate((int)((uint32_t)(uint16_t)-30911 << 16 | 30911u),
                                      (int)((uint32_t)(uint16_t)-18212 << 16 | 18212u))),
        cp, alternate(0, (int)((uint32_t)(uint16_t)-18211 << 16 | 18211u)));
    const __m512i y = _mm512_add_epi32(n1, _mm512_srli_epi32(n1, 12));
    return _mm512_shrdi_epi32(x, y, 20);
}

// Thirty-two samples from p, shifted to 12 bits.
IMP_AVX512_VNNI inline __m512i load12(const uint16_t *p)
{
    return _mm512_srli_epi16(_mm512_loadu_si512((const void *)p), 4);
}

// 128 pixels a step while they last, as four independent runs of 32 whose
// loads come first, so that the processor overlaps their work; then 32 a
// step.
IMP_AVX512_VNNI void row_uyvy_vnni(const uint16_t *s, int width, uint8_t *out, const ImpConvTables *t)
{
    const UyvyGather g0 = uyvy_gather(0), g16 = uyvy_gather(1);
    const __m512i order = load_bytes(k_uyvy_bytes.out);
    int x = 0;
    for (; x + 128 <= width; x += 128) {
        const uint16_t *p = s + 3 * (size_t)x;
        const __m512i a0 = load12(p), a1 = load12(p + 32), a2 = load12(p + 64);
        const __m512i b0 = load12(p + 96), b1 = load12(p + 128), b2 = load12(p + 160);
        const __m512i c0 = load12(p + 192), c1 = load12(p + 224), c2 = load12(p + 256);
        const __m512i d0 = load12(p + 288), d1 = load12(p + 320), d2 = load12(p + 352);
        const __m512i al = uyvy_half_vnni(a0, a1, g0), ah = uyvy_half_vnni(a1, a2, g16);
        const __m512i bl = uyvy_half_vnni(b0, b1, g0), bh = uyvy_half_vnni(b1, b2, g16);
        const __m512i cl = uyvy_half_vnni(c0, c1, g0), ch = uyvy_half_vnni(c1, c2, g16);
        const __m512i dl = uyvy_half_vnni(d0, d1, g0), dh = uyvy_half_vnni(d1, d2, g16);
        uint8_t *o = out + 2 * (size_t)x;
        _mm512_storeu_si512((void *)o, _mm512_permutex2var_epi8(al, order, ah));
        _mm512_storeu_si512((void *)(o + 64), _mm512_permutex2var_epi8(bl, order, bh));
        _mm512_storeu_si512((void *)(o + 128), _mm512_permutex2var_epi8(cl, order, ch));
        _mm512_storeu_si512((void *)(o + 192), _mm512_permutex2var_epi8(dl, order, dh));
    }
    for (; x + 32 <= width; x += 32) {
        const uint16_t *p = s + 3 * (size_t)x;
        const __m512i a0 = load12(p), a1 = load12(p + 32), a2 = load12(p + 64);
        _mm512_storeu_si512((void *)(out + 2 * (size_t)x),
                            _mm512_permutex2var_epi8(uyvy_half_vnni(a0, a1, g0), order, uyvy_half_vnni(a1, a2, g16)));
    }
    imp_conv_ref()->row[IMP_PIXEL_UYVY](s + 3 * (size_t)x, width - x, out + 2 * (size_t)x, t);
}

// ---- v210

// Sixteen 16-bit pixels of registers a, b at the indices g, as Y of the
// sixteen pixels (32-bit lanes 0-15) packed with Cb, Cr of the eight pairs
// (lanes 2k, 2k + 1) into 16-bit words, lane by lane.
//
// The samples enter the sums with their top bits flipped (v - 32768 as
// signed), so the products fit; the weights add up to 65536, so the sum
// plus 32768 has luma - 32768 in its high 16 bits as a signed number. Y =
// 64 + (876 x luma + 32767) / 65535: with m = 876 x luma + 4194240 + 32767
// + 1 (below 2^26), floor((m - 1) / 65535) = (m + (m >> 16)) >> 16. Cb and
// Cr: (d x k + 512.5 x 2^20) >> 20 with d = mb - ym or mr - ym, the same
// with both flipped, k = 7726 or 9104; the scalar kernel's clamp to 4..1019
// never binds (Y stays within 64..940, Cb and Cr within 64..960, see the
// AVX2 kernel).
IMP_AVX512 inline __m512i v210_half(__m512i a, __m512i b, const Gather &g)
{
    const __m512i flip = _mm512_set1_epi16((short)0x8000);
    const __m512i rg = _mm512_xor_si512(_mm512_permutex2var_epi16(a, g.rg, b), flip);
    const __m512i bg = _mm512_xor_si512(_mm512_permutex2var_epi16(a, g.bg, b), flip);
    const __m512i s = _mm512_add_epi32(
        _mm512_add_epi32(_mm512_madd_epi16(rg, weights_rg()), _mm512_madd_epi16(bg, weights_bg())),
        _mm512_set1_epi32(32768));
    const __m512i m = _mm512_add_epi32(_mm512_madd_epi16(s, _mm512_set1_epi32(876 << 16)),
                                       _mm512_set1_epi32(876 * 32768 + 4194240 + 32767 + 1));
    const __m512i y = _mm512_srli_epi32(_mm512_add_epi32(m, _mm512_srli_epi32(m, 16)), 16);
    const __m512i q = _mm512_xor_si512(
        _mm512_avg_epu16(_mm512_permutex2var_epi16(a, g.qa, b), _mm512_permutex2var_epi16(a, g.qb, b)), flip);
    const __m512i cp = _mm512_mask_blend_epi16(HIGH_WORDS, q, pair_sum(q));
    // 537395200 = 512.5 x 2^20: the offset and the rounding.
    const __m512i c = _mm512_srai_epi32(
        _mm512_add_epi32(_mm512_madd_epi16(cp, alternate((int)((uint32_t)(uint16_t)-7726 << 16 | 7726u),
                                                         (int)((uint32_t)(uint16_t)-9104 << 16 | 9104u))),
                         _mm512_set1_epi32(537395200)),
        20);
    return _mm512_packus_epi32(y, c);
}

// Where a value of sixteen pixels sits after v210_half's pack: Y of pixel j
// and chroma lane d (2k Cb, 2k + 1 Cr of pair k).
constexpr int y_word(int j) { return 8 * (j / 4) + j % 4; }
constexpr int c_word(int d) { return 8 * (d / 4) + 4 + d % 4; }

// For each block of 24 pixels (four groups of six) made from two packed
// halves of sixteen pixels: the words of each group's four fields f0, f1
// (pair) and f2 (third, in the high word), as indices into the two halves.
struct V210Idx {
    int16_t pair[2][32], third[2][32];
};

constexpr V210Idx make_v210()
{
    // Word w of a group holds fields (Y: 0, chroma: 1; index 0-5 within the
    // group's six Y values or its Cb0 Cr0 Cb1 Cr1 Cb2 Cr2).
    const int f[4][3][2] = {{{1, 0}, {0, 0}, {1, 1}},
                            {{0, 1}, {1, 2}, {0, 2}},
                            {{1, 3}, {0, 3}, {1, 4}},
                            {{0, 4}, {1, 5}, {0, 5}}};
    V210Idx m{};
    for (int blk = 0; blk < 2; blk++)
        for (int jj = 0; jj < 16; jj++) {
            const int grp = jj / 4, w = jj % 4;
            int16_t at[3];
            for (int i = 0; i < 3; i++) {
                const int src = f[w][i][0], idx = f[w][i][1];
                int half, word;
                if (src == 0) {
                    const int px = 24 * blk + 6 * grp + idx;
                    half = px / 16;
                    word = y_word(px % 16);
                } else {
                    const int pair = 12 * blk + 3 * grp + idx / 2;
                    half = pair / 8;
                    word = c_word(2 * (pair % 8) + idx % 2);
                }
                at[i] = (int16_t)((half == blk ? 0 : 32) + word);
            }
            m.pair[blk][2 * jj] = at[0];
            m.pair[blk][2 * jj + 1] = at[1];
            m.third[blk][2 * jj] = 0;
            m.third[blk][2 * jj + 1] = at[2];
        }
    return m;
}

constexpr V210Idx k_v210 = make_v210();

// Four words of each of four groups: f0 | f1 << 10 | f2 << 20.
IMP_AVX512 inline __m512i v210_block(__m512i a, __m512i b, int blk)
{
    const __m512i pair = _mm512_permutex2var_epi16(a, load_idx(k_v210.pair[blk]), b);
    const __m512i third = _mm512_maskz_permutex2var_epi16(HIGH_WORDS, a, load_idx(k_v210.third[blk]), b);
    return _mm512_or_si512(_mm512_madd_epi16(pair, _mm512_set1_epi32(1024 << 16 | 1)), _mm512_slli_epi32(third, 4));
}

// Forty-eight pixels (eight groups) a step: 144 samples in four and a half
// registers, three halves of sixteen pixels, two blocks of four groups.
IMP_AVX512 void row_v210(const uint16_t *s, int width, uint8_t *out, const ImpConvTables *t)
{
    const Gather g0 = gather_at(0), g16 = gather_at(16);
    int x = 0;
    for (; x + 48 <= width; x += 48) {
        const uint16_t *p = s + 3 * (size_t)x;
        const __m512i r0 = _mm512_loadu_si512((const void *)p), r1 = _mm512_loadu_si512((const void *)(p + 32));
        const __m512i r2 = _mm512_loadu_si512((const void *)(p + 64)), r3 = _mm512_loadu_si512((const void *)(p + 96));
        const __m512i r4 = _mm512_zextsi256_si512(_mm256_loadu_si256((const __m256i *)(p + 128)));
        const __m512i h0 = v210_half(r0, r1, g0), h1 = v210_half(r1, r2, g16), h2 = v210_half(r3, r4, g0);
        uint8_t *o = out + 16 * (size_t)(x / 6);
        _mm512_storeu_si512((void *)o, v210_block(h0, h1, 0));
        _mm512_storeu_si512((void *)(o + 64), v210_block(h1, h2, 1));
    }
    imp_conv_v210_tail(s, width, x / 6, out, t);
}

const ImpConvDsp k_avx512 = {"avx512", {nullptr, nullptr, nullptr, nullptr, nullptr, row_uyvy, row_v210, nullptr},
                             nullptr};
const ImpConvDsp k_avx512_vnni = {
    "avx512vnni", {nullptr, nullptr, nullptr, nullptr, nullptr, row_uyvy_vnni, nullptr, nullptr}, nullptr};

}  // namespace

const ImpConvDsp *imp_conv_dsp_avx512() { return &k_avx512; }
const ImpConvDsp *imp_conv_dsp_avx512_vnni() { return &k_avx512_vnni; }

#else
const ImpConvDsp *imp_conv_dsp_avx512() { return nullptr; }
const ImpConvDsp *imp_conv_dsp_avx512_vnni() { return nullptr; }
#endif
