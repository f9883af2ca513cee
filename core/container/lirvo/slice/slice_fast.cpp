// The fast slice-decoding path, for x86-64 processors with SSE4.1, BMI1 and
// BMI2 (every function here carries that target; the caller checks the
// processor). Groups of four slices are decoded row index by row index as
// in the generic path, but: the Rice streams of the four slices are read
// side by side, so that four independent code chains are in flight, and
// each 8-byte load gives two or four codes where they fit (on processors
// with AVX-512 and VPOPCNTDQ, groups of eight slices, whose eight streams
// are read in the lanes of one vector); the
// quotients of split blocks come eight stream bits at a time from a table
// of code ends; lane-ordered low parts are unpacked eight lanes at a time;
// and the gradient rule runs on the four slices' rows at once, sample pairs
// of the four slices in one vector. Bit extraction uses TZCNT, SHRX and
// BZHI only (PDEP and PEXT are slow on some processors that have them).
// Blocks near a stream's end go to the bounds-checked readers, codes with
// escapes to a load of their own; a slice that does not end exactly is decoded
// again by vxdec_decode_slice, whose verdict counts.
#include "core/container/lirvo/slice/slice_decoder_internal.h"

#if VXDEC_HAVE_FAST
#include <immintrin.h>

#include <array>

#define VXDEC_FAST __attribute__((target("sse4.1,bmi,bmi2")))

namespace {

// ---------------------------------------------------------------------------
// The code ends of one byte of a quotient stream: the zero bits that end
// quotients. Built at compile time, so concurrent first decodes share it
// without a race.
struct CodeEnds {
    u64 gaps;   // byte i: the one-bits before zero i since zero i - 1 (zero 0: since the byte's start)
    u8 pos[8];  // bit positions of the zeros, lowest first
    u8 count;   // zero bits in the byte
    u8 trail;   // one-bits above the last zero (8 without a zero)
    u8 keep;    // 0xFF without a zero: the run of ones goes on into the next byte
};

constexpr std::array<CodeEnds, 256> make_code_ends()
{
    std::array<CodeEnds, 256> t{};
    for (int b = 0; b < 256; b++) {
        CodeEnds e{};
        int last = -1;
        for (int i = 0; i < 8; i++) {
            if (b & (1 << i))
                continue;
            e.gaps |= (u64)(i - last - 1) << (8 * e.count);
            e.pos[e.count] = (u8)i;
            e.count++;
            last = i;
        }
        e.trail = (u8)(7 - last);
        e.keep = e.count ? 0 : 0xFF;
        t[b] = e;
    }
    return t;
}

constexpr std::array<CodeEnds, 256> CODE_ENDS = make_code_ends();
static_assert(CODE_ENDS[0xFF].count == 0 && CODE_ENDS[0xFF].trail == 8, "a byte of ones");
static_assert(CODE_ENDS[0x00].count == 8 && CODE_ENDS[0x00].gaps == 0, "a byte of zeros");
static_assert(CODE_ENDS[0x7B].count == 2 && CODE_ENDS[0x7B].gaps == 0x0402 && CODE_ENDS[0x7B].trail == 0,
              "0b01111011: zeros at bits 2 and 7");

// ---------------------------------------------------------------------------
// Row reconstruction.

VXDEC_FAST inline __m128i unzigzag8(__m128i v)
{
    const __m128i neg = _mm_srai_epi16(_mm_slli_epi16(v, 15), 15);  // -(v & 1)
    return _mm_xor_si128(_mm_srli_epi16(v, 1), neg);
}

// The horizontal rule for one row: out[i] = out[i - 2] + z(v[i]), a prefix
// sum over the even and the odd samples, eight samples a step.
VXDEC_FAST void horizontal_row(const u16 *v, u16 *out, int width)
{
    if (width < 8) {
        vxdec_reconstruct_row(v, out, nullptr, width, 0);
        return;
    }
    __m128i x = _mm_loadu_si128((const __m128i *)v);
    __m128i z = _mm_blend_epi16(unzigzag8(x), x, 0x03);  // samples 0 and 1 as they are
    __m128i carry = _mm_setzero_si128();
    int i = 0;
    for (;;) {
        z = _mm_add_epi16(z, _mm_slli_si128(z, 4));
        z = _mm_add_epi16(z, _mm_slli_si128(z, 8));
        z = _mm_add_epi16(z, carry);
        _mm_storeu_si128((__m128i *)(out + i), z);
        carry = _mm_shuffle_epi32(z, 0xFF);
        i += 8;
        if (i + 8 > width)
            break;
        z = unzigzag8(_mm_loadu_si128((const __m128i *)(v + i)));
    }
    vxdec_reconstruct_horizontal_from(v, out, i, width);
}

// The gradient rule for eight samples (a pair of each of four rows).
// Unsigned 16-bit lanes: the activity test is a saturating subtraction of
// the threshold; the edge rule is the clamp of lo + (hi - NW) to [lo, hi]
// with saturation, which gives lo when NW >= hi and hi when NW <= lo; the
// flat rule is (min(sum, 65535) + 2) >> 2 as the rounded half of the
// saturated sum's half.
VXDEC_FAST inline __m128i gradient8(__m128i n, __m128i w, __m128i nw, __m128i ne, __m128i z, __m128i thr)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i hi = _mm_max_epu16(n, w), lo = _mm_min_epu16(n, w);
    const __m128i hi4 = _mm_max_epu16(hi, _mm_max_epu16(nw, ne));
    const __m128i lo4 = _mm_min_epu16(lo, _mm_min_epu16(nw, ne));
    const __m128i flat = _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(hi4, lo4), thr), zero);
    const __m128i edge = _mm_min_epu16(_mm_adds_epu16(lo, _mm_subs_epu16(hi, nw)), hi);
    const __m128i sum = _mm_adds_epu16(_mm_adds_epu16(n, w), _mm_adds_epu16(nw, ne));
    const __m128i smooth = _mm_avg_epu16(_mm_srli_epi16(sum, 1), zero);
    return _mm_add_epi16(_mm_blendv_epi8(edge, smooth, flat), z);
}

VXDEC_FAST inline void load_pairs(const u16 *const rows[4], int i, __m128i p[4])
{
    for (int s = 0; s < 4; s++)
        p[s] = _mm_loadu_si128((const __m128i *)(rows[s] + i));
    vxdec_transpose_pairs(p[0], p[1], p[2], p[3]);
}

// The gradient rule for the same row of four slices (row 2 or later): each
// step of the chain out[i - 2] -> out[i] serves eight samples. The last
// columns (fewer than 16) are done one by one.
VXDEC_FAST void gradient_rows4(const u16 *const v[4], u16 *const out[4], const u16 *const up[4], int width,
                               int threshold)
{
    if (width < 16) {
        for (int s = 0; s < 4; s++)
            vxdec_reconstruct_row(v[s], out[s], up[s], width, threshold);
        return;
    }
    const __m128i thr = _mm_set1_epi16((short)threshold);
    __m128i n[4], z[4], o[4], next[4];
    load_pairs(up, 0, n);
    load_pairs(v, 0, z);
    for (int p = 0; p < 4; p++)
        z[p] = unzigzag8(z[p]);
    load_pairs(up, 8, next);
    // Samples 0 and 1 take N alone.
    o[0] = _mm_add_epi16(n[0], z[0]);
    o[1] = gradient8(n[1], o[0], n[0], n[2], z[1], thr);
    o[2] = gradient8(n[2], o[1], n[1], n[3], z[2], thr);
    o[3] = gradient8(n[3], o[2], n[2], next[0], z[3], thr);
    int i = 0;
    for (;;) {
        __m128i w = o[3], nw = n[3];
        vxdec_transpose_pairs(o[0], o[1], o[2], o[3]);
        for (int s = 0; s < 4; s++)
            _mm_storeu_si128((__m128i *)(out[s] + i), o[s]);
        i += 8;
        if (i + 16 > width)
            break;
        for (int p = 0; p < 4; p++)
            n[p] = next[p];
        load_pairs(up, i + 8, next);
        load_pairs(v, i, z);
        for (int p = 0; p < 4; p++)
            z[p] = unzigzag8(z[p]);
        o[0] = gradient8(n[0], w, nw, n[1], z[0], thr);
        o[1] = gradient8(n[1], o[0], n[0], n[2], z[1], thr);
        o[2] = gradient8(n[2], o[1], n[1], n[3], z[2], thr);
        o[3] = gradient8(n[3], o[2], n[2], next[0], z[3], thr);
    }
    for (int s = 0; s < 4; s++)
        vxdec_reconstruct_gradient_from(v[s], out[s], up[s], i, width, threshold);
}

// ---------------------------------------------------------------------------
// Block readers. Each takes a block that lies wholly inside its data (the
// callers check) and gives its 32 values.

template <int... I> struct Seq {};
template <int N, int... I> struct MakeSeq : MakeSeq<N - 1, N - 1, I...> {};
template <int... I> struct MakeSeq<0, I...> {
    using type = Seq<I...>;
};

// Lane-ordered low parts of k bits (4k bytes at p): lane j is one 16-bit
// vector lane, its bits gathered as up to four 16-bit chunks; value i of
// every lane (sample j + 8i) is then one shift-and-mask of the chunks.
template <int K, int I> VXDEC_FAST inline void lanes_value(const __m128i *c, __m128i mask, u16 *v)
{
    constexpr int at = K * I, lo = at >> 4, sh = at & 15;
    __m128i x = _mm_srli_epi16(c[lo], sh);
    if constexpr (sh != 0)
        x = _mm_or_si128(x, _mm_slli_epi16(c[lo + 1], 16 - sh));
    _mm_storeu_si128((__m128i *)(v + 8 * I), _mm_and_si128(x, mask));
}

template <int K, int... I> VXDEC_FAST inline void lanes_values(const __m128i *c, u16 *v, Seq<I...>)
{
    const __m128i mask = _mm_set1_epi16((short)((1u << K) - 1));
    (lanes_value<K, I>(c, mask, v), ...);
}

template <int K> VXDEC_FAST void lanes_k(const u8 *p, u16 *v)
{
    constexpr int G = K / 4;
    __m128i c[5];
    for (int g = 0; g < 5; g++)
        c[g] = _mm_setzero_si128();
    for (int g = 0; g < G; g++)
        c[g] = _mm_loadu_si128((const __m128i *)(p + 16 * g));
    const u8 *q = p + 16 * G;
    __m128i rest = _mm_setzero_si128();
    if constexpr ((K & 2) != 0) {
        rest = _mm_cvtepu8_epi16(_mm_loadl_epi64((const __m128i *)q));
        q += 8;
    }
    if constexpr ((K & 1) != 0) {
        // Byte m holds lane 2m in its low nibble, lane 2m + 1 in its high one.
        u32 w;
        memcpy(&w, q, 4);
        __m128i b = _mm_shuffle_epi8(_mm_cvtsi32_si128((int)w),
                                     _mm_setr_epi8(0, -1, 0, -1, 1, -1, 1, -1, 2, -1, 2, -1, 3, -1, 3, -1));
        b = _mm_blend_epi16(_mm_and_si128(b, _mm_set1_epi16(15)), _mm_srli_epi16(b, 4), 0xAA);
        rest = _mm_or_si128(rest, _mm_slli_epi16(b, (K & 2) ? 8 : 0));
    }
    c[G] = rest;
    lanes_values<K>(c, v, typename MakeSeq<4>::type{});
}

// 32 values of k bits as one bit string (4k bytes at p, with 8 more bytes
// readable after them): value i is an 8-byte load at its first byte,
// shifted and cut, with the offsets fixed at compile time.
template <int K, int I> VXDEC_FAST inline void packed_value(const u8 *p, u16 *v)
{
    constexpr int bit = K * I;
    v[I] = (u16)_bzhi_u32((u32)(vxdec_load64(p + (bit >> 3)) >> (bit & 7)), K);
}

template <int K, int... I> VXDEC_FAST inline void packed_values(const u8 *p, u16 *v, Seq<I...>)
{
    (packed_value<K, I>(p, v), ...);
}

template <int K> VXDEC_FAST void packed_k(const u8 *p, u16 *v)
{
    packed_values<K>(p, v, typename MakeSeq<VXDEC_BLOCK>::type{});
}

typedef void (*BlockFn)(const u8 *p, u16 *v);

template <int... K> constexpr std::array<BlockFn, 16> lanes_table(Seq<K...>)
{
    return {nullptr, &lanes_k<K + 1>...};
}
template <int... K> constexpr std::array<BlockFn, 16> packed_table(Seq<K...>)
{
    return {nullptr, &packed_k<K + 1>...};
}
// Indexed by k, 1..15.
constexpr std::array<BlockFn, 16> LANES = lanes_table(MakeSeq<15>::type{});
constexpr std::array<BlockFn, 16> PACKED = packed_table(MakeSeq<15>::type{});

// Rice streams are read at bit addresses: the byte address of the stream's
// data times eight plus the bit. Four streams then need no base registers
// besides their positions.
VXDEC_FAST inline u64 bit_address(const u8 *p, u64 pos) { return (u64)(uintptr_t)p * 8 + pos; }

VXDEC_FAST inline u64 load_at(u64 at) { return vxdec_load64((const u8 *)(uintptr_t)(at >> 3)) >> (at & 7); }

// One Rice code, read from an unchecked 8-byte load at the byte of its
// first bit: at least 57 valid bits, enough for an escape (32 bits).
VXDEC_FAST __attribute__((always_inline)) inline u16 rice_code(u64 &at, u64 k)
{
    return vxdec_rice_code_at(&at, (u32)k);
}

// Two Rice codes from one unchecked load. With k at most PAIR_K a code
// without an escape takes at most 16 + PAIR_K = 28 bits, so at least 29 of
// the load's 57 valid bits follow the first code: the whole second code, or
// the sixteen ones of its escape (bits past the valid ones read as zeros and
// end a run of ones no earlier than there). The quotients are found before
// either is checked; with an escape in either code (or a quotient taken from
// bits after the first code's escape) nothing is taken and false returned.
// The load is the one the first code alone would make, so the margin holds
// as for rice_code. step is 2k + 2.
constexpr u64 PAIR_K = 12;

VXDEC_FAST __attribute__((always_inline)) inline bool rice_pair(u64 &at, u64 k, u64 step, u16 *v)
{
    const u64 w = load_at(at);
    const u64 q = _tzcnt_u64(~w);
    const u64 s = (w >> 1) >> (q & 63);  // the first code's k bits on
    const u64 w2 = s >> k;
    const u64 q2 = _tzcnt_u64(~w2);
    if (__builtin_expect((q | q2) >= VXDEC_ESCAPE_ONES, 0))
        return false;
    v[0] = (u16)((q << k) + _bzhi_u64(s, (u32)k));
    v[1] = (u16)((q2 << k) + _bzhi_u64((w2 >> 1) >> q2, (u32)k));
    at += q + q2 + step;
    return true;
}

// Four Rice codes from one unchecked load, when they fit in its first 57
// bits without an escape: their quotients are found one after the other
// (bits past the valid ones read as zeros, and a quotient found there makes
// the sum too large), then one test of their sum q against limit =
// min(15, 57 - 4(k + 1)) says both that no code has sixteen ones and that
// the four end inside the valid bits. When it fails nothing is taken and
// false is returned. As for two codes, the load is the first code's own.
// step is 4k + 4. Four codes a load pay where k is at most QUAD_K (the
// limit is then at least 13).
VXDEC_FAST __attribute__((always_inline)) inline bool rice_quad(u64 &at, u64 k, u64 limit, u64 step, u16 *v)
{
    const u64 w0 = load_at(at);
    const u64 q0 = _tzcnt_u64(~w0), s0 = (w0 >> 1) >> (q0 & 63), w1 = s0 >> k;
    const u64 q1 = _tzcnt_u64(~w1), s1 = (w1 >> 1) >> (q1 & 63), w2 = s1 >> k;
    const u64 q2 = _tzcnt_u64(~w2), s2 = (w2 >> 1) >> (q2 & 63), w3 = s2 >> k;
    const u64 q3 = _tzcnt_u64(~w3), s3 = (w3 >> 1) >> (q3 & 63);
    const u64 sum = q0 + q1 + q2 + q3;
    if (__builtin_expect(sum > limit, 0))
        return false;
    v[0] = (u16)((q0 << k) + _bzhi_u64(s0, (u32)k));
    v[1] = (u16)((q1 << k) + _bzhi_u64(s1, (u32)k));
    v[2] = (u16)((q2 << k) + _bzhi_u64(s2, (u32)k));
    v[3] = (u16)((q3 << k) + _bzhi_u64(s3, (u32)k));
    at += sum + step;
    return true;
}
constexpr u64 QUAD_K = 10;

VXDEC_FAST inline u64 quad_limit(u64 k) { return std::min<u64>(VXDEC_ESCAPE_ONES - 1, 57 - 4 * (k + 1)); }

// n codes one by one, for two or four that one load does not hold; the new
// bit address.
VXDEC_FAST __attribute__((noinline)) u64 rice_codes(u64 at, u64 k, u16 *v, int n)
{
    for (int i = 0; i < n; i++)
        v[i] = rice_code(at, k);
    return at;
}

// A Rice block. Before its last code at most 31 x 32 bits were taken, so no
// load reaches past the block's first byte + 131: inside the margin.
VXDEC_FAST void rice_block(const u8 *base, u64 *pos, u64 k, u16 *v)
{
    u64 at = bit_address(base, *pos);
    if (k <= PAIR_K) {
        const u64 step = 2 * k + 2;
        for (int i = 0; i < VXDEC_BLOCK; i += 2)
            if (!rice_pair(at, k, step, v + i))
                at = rice_codes(at, k, v + i, 2);
    } else {
        for (int i = 0; i < VXDEC_BLOCK; i++)
            v[i] = rice_code(at, k);
    }
    *pos = at - bit_address(base, 0);
}

// Four Rice blocks of four streams side by side (bit addresses at[], the
// values of stream s at v + s x row): four independent code chains in
// flight, four or two codes a load where every k allows it.
VXDEC_FAST void rice_blocks4(u64 at[4], const u64 k[4], u16 *v, u64 row)
{
    u64 a0 = at[0], a1 = at[1], a2 = at[2], a3 = at[3];
    const u64 k0 = k[0], k1 = k[1], k2 = k[2], k3 = k[3];
    u16 *const end = v + VXDEC_BLOCK;
    const u64 top = std::max(std::max(k0, k1), std::max(k2, k3));
    if (top <= QUAD_K) {
        const u64 l0 = quad_limit(k0), l1 = quad_limit(k1), l2 = quad_limit(k2), l3 = quad_limit(k3);
        const u64 s0 = 4 * k0 + 4, s1 = 4 * k1 + 4, s2 = 4 * k2 + 4, s3 = 4 * k3 + 4;
        for (u16 *p = v; p < end; p += 4) {
            if (!rice_quad(a0, k0, l0, s0, p))
                a0 = rice_codes(a0, k0, p, 4);
            if (!rice_quad(a1, k1, l1, s1, p + row))
                a1 = rice_codes(a1, k1, p + row, 4);
            if (!rice_quad(a2, k2, l2, s2, p + 2 * row))
                a2 = rice_codes(a2, k2, p + 2 * row, 4);
            if (!rice_quad(a3, k3, l3, s3, p + 3 * row))
                a3 = rice_codes(a3, k3, p + 3 * row, 4);
        }
    } else if (top <= PAIR_K) {
        const u64 s0 = 2 * k0 + 2, s1 = 2 * k1 + 2, s2 = 2 * k2 + 2, s3 = 2 * k3 + 2;
        for (u16 *p = v; p < end; p += 2) {
            if (!rice_pair(a0, k0, s0, p))
                a0 = rice_codes(a0, k0, p, 2);
            if (!rice_pair(a1, k1, s1, p + row))
                a1 = rice_codes(a1, k1, p + row, 2);
            if (!rice_pair(a2, k2, s2, p + 2 * row))
                a2 = rice_codes(a2, k2, p + 2 * row, 2);
            if (!rice_pair(a3, k3, s3, p + 3 * row))
                a3 = rice_codes(a3, k3, p + 3 * row, 2);
        }
    } else {
        for (u16 *p = v; p < end; p++) {
            p[0] = rice_code(a0, k0);
            p[row] = rice_code(a1, k1);
            p[2 * row] = rice_code(a2, k2);
            p[3 * row] = rice_code(a3, k3);
        }
    }
    at[0] = a0;
    at[1] = a1;
    at[2] = a2;
    at[3] = a3;
}

// The 32 quotients of a split block, added (shifted by k) to its low parts
// in v. The stream is read eight bits at a time: the code-end table gives
// the byte's zero bits, whose gaps are the quotients; the gap that crosses
// into the byte carries the one-bits before it. A gap of 16 or more is an
// escape: the block then goes to the bounds-checked reader. Without
// escapes 32 quotients take at most 512 bits, and the run that makes an
// escape is seen within 16 bits, so the loads stay within the first 66
// bytes of the block.
VXDEC_FAST bool split_quotients(VxdecStream *s, int k, u16 *v)
{
    const u8 *p = s->p + (s->pos >> 3);
    const u32 skip = (u32)(s->pos & 7);
    alignas(16) u8 q[VXDEC_BLOCK + 16];  // quotients in stream order, and room for a last store
    u32 done = 0, carry = 0;
    u64 used;  // bits of the block's quotients
    for (u32 at = 0;; at++) {
        u16 two;
        memcpy(&two, p + at, 2);
        const CodeEnds &e = CODE_ENDS[(u8)(two >> skip)];
        const u64 gaps = e.gaps + carry;  // the carry goes to gap 0
        memcpy(q + done, &gaps, 8);
        const u32 next_carry = e.trail + (carry & e.keep);
        if (__builtin_expect(((u32)(u8)gaps | next_carry) & VXDEC_ESCAPE_ONES, 0))
            return vxdec_split_quotients_checked(s, k, v);
        if (done + e.count >= VXDEC_BLOCK) {
            used = 8 * (u64)at + e.pos[VXDEC_BLOCK - 1 - done] + 1;
            break;
        }
        done += e.count;
        carry = next_carry;
    }
    s->pos += used;
    // Quotient t belongs to sample (t / 4) + 8 (t % 4): gather the four
    // quotients of each l = t % 4, then add them to samples 8l..8l+7.
    const __m128i by_l = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m128i a = _mm_shuffle_epi8(_mm_load_si128((const __m128i *)q), by_l);
    const __m128i b = _mm_shuffle_epi8(_mm_load_si128((const __m128i *)(q + 16)), by_l);
    const __m128i l01 = _mm_unpacklo_epi32(a, b), l23 = _mm_unpackhi_epi32(a, b);
    const __m128i rows[4] = {l01, _mm_srli_si128(l01, 8), l23, _mm_srli_si128(l23, 8)};
    const __m128i sh = _mm_cvtsi32_si128(k);
    for (int l = 0; l < 4; l++) {
        __m128i *dst = (__m128i *)(v + 8 * l);
        const __m128i qs = _mm_sll_epi16(_mm_cvtepu8_epi16(rows[l]), sh);
        _mm_storeu_si128(dst, _mm_add_epi16(_mm_loadu_si128(dst), qs));
    }
    return true;
}

// One block of one slice; false when the slice's data runs out.
VXDEC_FAST bool decode_block(VxdecSliceState *st, int k, u16 *v)
{
    switch (st->form) {
    case VXDEC_PACKED:
        // A 15-bit block is one more k than coder 1 has, not a zero block.
        if (k == 0 || st->code_bytes - st->pos < 4 * (u64)k + VXDEC_LOAD_BYTES)
            return vxdec_block_checked(st, k, v);
        PACKED[k](st->code + st->pos, v);
        st->pos += 4 * (u64)k;
        return true;
    case VXDEC_LANES:
        if (k == 0 || st->code_bytes - st->pos < 4 * (u64)k)
            return vxdec_block_checked(st, k, v);
        LANES[k](st->code + st->pos, v);
        st->pos += 4 * (u64)k;
        return true;
    case VXDEC_RICE: {
        if (k == VXDEC_K_ZERO || st->stream.bytes_left() < VXDEC_MARGIN_BYTES)
            return vxdec_block_checked(st, k, v);
        rice_block(st->stream.p, &st->stream.pos, (u64)k, v);
        return true;
    }
    default:  // split
        if (k == VXDEC_K_ZERO)
            return vxdec_block_checked(st, k, v);
        // The set-up made sure the low parts lie inside the slice.
        if (k == 0)
            memset(v, 0, VXDEC_BLOCK * sizeof(u16));
        else
            LANES[k](st->code + st->pos, v);
        st->pos += 4 * (u64)k;
        if (st->stream.bytes_left() < VXDEC_MARGIN_BYTES)
            return vxdec_split_quotients_checked(&st->stream, k, v);
        return split_quotients(&st->stream, k, v);
    }
}

// One row of one slice's blocks.
VXDEC_FAST void decode_row(VxdecSliceState *st, int row, int blocks)
{
    const u64 n0 = (u64)row * blocks;
    for (int j = 0; j < blocks; j++) {
        if (!decode_block(st, st->k(n0 + j), st->values + VXDEC_BLOCK * j)) {
            st->active = false;
            return;
        }
    }
}

// One row of G Rice slices (four, or eight where the processor reads eight
// streams at once): the blocks at the same place in the G rows are read side
// by side whenever all G lie inside the margin and none is a zero block.
template <int G> VXDEC_FAST void decode_row_rice(VxdecSliceState *st, int row, int blocks)
{
    const u64 n0 = (u64)row * blocks;
    // The group's value rows lie one after another (vxdec_group_setup).
    const u64 values_row = (u64)(st[1].values - st[0].values);
    u64 at[G], k[G];
    for (int j = 0; j < blocks; j++) {
        bool side_by_side = true;
        for (int s = 0; s < G; s++) {
            k[s] = (u64)st[s].k(n0 + j);
            side_by_side &= k[s] != VXDEC_K_ZERO && st[s].stream.bytes_left() >= VXDEC_MARGIN_BYTES;
        }
        if (side_by_side) {
            for (int s = 0; s < G; s++)
                at[s] = bit_address(st[s].stream.p, st[s].stream.pos);
            if constexpr (G == VXDEC_WIDE)
                vxdec_rice_blocks8_avx512(at, k, st[0].values + VXDEC_BLOCK * j, values_row);
            else
                rice_blocks4(at, k, st[0].values + VXDEC_BLOCK * j, values_row);
            for (int s = 0; s < G; s++)
                st[s].stream.pos = at[s] - bit_address(st[s].stream.p, 0);
            continue;
        }
        for (int s = 0; s < G; s++) {
            if (!decode_block(&st[s], (int)k[s], st[s].values + VXDEC_BLOCK * j)) {
                // The rest of the row one slice at a time.
                st[s].active = false;
                for (int t = 0; t < G; t++) {
                    if (!st[t].active)
                        continue;
                    for (int jj = t <= s ? j + 1 : j; jj < blocks && st[t].active; jj++)
                        st[t].active = decode_block(&st[t], st[t].k(n0 + jj), st[t].values + VXDEC_BLOCK * jj);
                }
                return;
            }
        }
    }
}

// A group of n slices (at most G): rows decoded side by side when all G
// are Rice slices with rows left, and the gradient rule on all G slices'
// rows at once.
template <int G> VXDEC_FAST void decode_group(const VxdecRun *run, const VxdecSlice *slices, int n, u8 *good)
{
    const int width = run->width, blocks = vxdec_row_blocks(width);
    const int threshold = vxdec_clamp_threshold(run->threshold);
    VxdecSliceState st[G];
    const int rows = vxdec_group_setup(run, slices, n, st);
    for (int row = 0; row < rows; row++) {
        bool all = n == G, rice = true;
        for (int i = 0; i < n; i++) {
            all &= st[i].active && row < st[i].s->rows;
            rice &= st[i].form == VXDEC_RICE;
        }
        if (all && rice) {
            decode_row_rice<G>(st, row, blocks);
        } else {
            for (int i = 0; i < n; i++)
                if (st[i].active && row < st[i].s->rows)
                    decode_row(&st[i], row, blocks);
        }
        for (int i = 0; i < n; i++)
            all &= st[i].active;
        if (run->predictor == 1 && row >= 2 && all) {
            const u16 *v[G];
            u16 *out[G];
            const u16 *up[G];
            for (int i = 0; i < G; i++) {
                v[i] = st[i].values;
                out[i] = slices[i].out + (u64)row * run->stride;
                up[i] = out[i] - 2 * run->stride;
            }
            if constexpr (G == VXDEC_WIDE)
                vxdec_gradient_rows8_avx512(v, out, up, width, threshold);
            else
                gradient_rows4(v, out, up, width, threshold);
            continue;
        }
        for (int i = 0; i < n; i++) {
            if (!st[i].active || row >= st[i].s->rows)
                continue;
            u16 *out = slices[i].out + (u64)row * run->stride;
            if (run->predictor == 1 && row >= 2)
                vxdec_reconstruct_row(st[i].values, out, out - 2 * run->stride, width, threshold);
            else
                horizontal_row(st[i].values, out, width);
        }
    }
    vxdec_group_verdicts(run, slices, n, st, good);
}

}  // namespace

VXDEC_FAST void vxdec_decode_run_fast(const VxdecRun *run, const VxdecSlice *slices, int n, u8 *good)
{
    for (int at = 0; at < n; at += VXDEC_GROUP)
        decode_group<VXDEC_GROUP>(run, slices + at, std::min(VXDEC_GROUP, n - at), good + at);
}

VXDEC_FAST void vxdec_decode_run_fast8(const VxdecRun *run, const VxdecSlice *slices, int n, u8 *good)
{
    int at = 0;
    for (; at + VXDEC_WIDE <= n; at += VXDEC_WIDE)
        decode_group<VXDEC_WIDE>(run, slices + at, VXDEC_WIDE, good + at);
    for (; at < n; at += VXDEC_GROUP)
        decode_group<VXDEC_GROUP>(run, slices + at, std::min(VXDEC_GROUP, n - at), good + at);
}

#endif
