// Eight slices decoded side by side on processors with AVX-512 (F, BW and
// VPOPCNTDQ): their Rice blocks read together, the eight streams in the
// 64-bit lanes of one register, and the gradient rule on their rows at once.
// Each gives the results of its plain twin (vxdec_rice_blocks8,
// vxdec_gradient_rows8) for every input the callers may give.
#include "core/container/lirvo/slice/slice_decoder_internal.h"

#if VXDEC_HAVE_FAST
#include <immintrin.h>

// GCC 12 reports the deliberately undefined pass-through operand inside its
// own AVX-512 intrinsic wrappers as uninitialized: a false alarm.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define VXDEC_AVX512 __attribute__((target("avx512f,avx512bw,avx512vpopcntdq")))

namespace {

// Value I of every lane (16 bits) into its field of the lanes' packed values.
template <int I> VXDEC_AVX512 inline __m512i put_field(__m512i packed, __m512i value)
{
    return _mm512_mask_blend_epi16((__mmask32)(0x11111111u << I), packed, _mm512_slli_epi64(value, 16 * I));
}

// N codes of every lane (N = 2, 4 or 8) from w, the lane's 8-byte load at
// the byte that holds its bit address (the load the lane's first code alone
// would make) shifted by the bit: at least 57 valid bits, the bits above
// them zeros. The values are packed 16 bits a code from the lane's bit 0 up,
// four to a vector; `taken` gets the bits the codes take, `top` the largest
// q + 1. The caller reads a lane again one code at a time when its codes do
// not all end inside its valid bits, or one of its quotients reaches
// sixteen (an escape, or a run of ones that goes on past the valid bits).
// q + 1 is the population count of w ^ (w + 1): the trailing ones and the
// zero that ends them.
template <int N, int I = 0>
VXDEC_AVX512 inline void codes(__m512i w, __m512i k, __m512i kmask, __m512i *packed, __m512i &taken, __m512i &top)
{
    if constexpr (I < N) {
        const __m512i one = _mm512_set1_epi64(1);
        const __m512i q1 = _mm512_popcnt_epi64(_mm512_xor_si512(w, _mm512_add_epi64(w, one)));
        const __m512i s = _mm512_srlv_epi64(w, q1);  // a count of 64 gives zero
        const __m512i value =
            _mm512_add_epi64(_mm512_sllv_epi64(_mm512_sub_epi64(q1, one), k), _mm512_and_si512(s, kmask));
        taken = _mm512_add_epi64(taken, q1);
        top = _mm512_max_epu64(top, q1);
        packed[I / 4] = put_field<I % 4>(packed[I / 4], value);
        codes<N, I + 1>(_mm512_srlv_epi64(s, k), k, kmask, packed, taken, top);
    }
}

// 8 x 8 64-bit elements transposed: p[s] lane l becomes p[l] lane s.
VXDEC_AVX512 inline void transpose8(__m512i p[8])
{
    __m512i t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm512_unpacklo_epi64(p[i], p[i + 1]);
        t[i + 1] = _mm512_unpackhi_epi64(p[i], p[i + 1]);
    }
    const __m512i even = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
    const __m512i odd = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    for (int h = 0; h < 8; h += 4) {
        u[h + 0] = _mm512_permutex2var_epi64(t[h], even, t[h + 2]);      // elements 0, 4
        u[h + 1] = _mm512_permutex2var_epi64(t[h], odd, t[h + 2]);       // 2, 6
        u[h + 2] = _mm512_permutex2var_epi64(t[h + 1], even, t[h + 3]);  // 1, 5
        u[h + 3] = _mm512_permutex2var_epi64(t[h + 1], odd, t[h + 3]);   // 3, 7
    }
    p[0] = _mm512_shuffle_i64x2(u[0], u[4], 0x44);
    p[4] = _mm512_shuffle_i64x2(u[0], u[4], 0xEE);
    p[2] = _mm512_shuffle_i64x2(u[1], u[5], 0x44);
    p[6] = _mm512_shuffle_i64x2(u[1], u[5], 0xEE);
    p[1] = _mm512_shuffle_i64x2(u[2], u[6], 0x44);
    p[5] = _mm512_shuffle_i64x2(u[2], u[6], 0xEE);
    p[3] = _mm512_shuffle_i64x2(u[3], u[7], 0x44);
    p[7] = _mm512_shuffle_i64x2(u[3], u[7], 0xEE);
}

// The lanes in `bad` read again one code at a time: their addresses and
// packed values (n / 4 vectors, or one) replaced.
VXDEC_AVX512 __attribute__((noinline)) void reread(__mmask8 bad, int n, const u64 k[VXDEC_WIDE], __m512i at,
                                                   __m512i *next, __m512i *packed)
{
    alignas(64) u64 a[VXDEC_WIDE], x[2][VXDEC_WIDE];
    const int vectors = (n + 3) / 4;
    _mm512_store_si512((__m512i *)a, at);
    for (int i = 0; i < vectors; i++)
        _mm512_store_si512((__m512i *)x[i], packed[i]);
    for (int l = 0; l < VXDEC_WIDE; l++) {
        if (!(bad >> l & 1))
            continue;
        u16 t[8] = {};
        for (int i = 0; i < n; i++)
            t[i] = vxdec_rice_code_at(&a[l], (u32)k[l]);
        for (int i = 0; i < vectors; i++)
            memcpy(&x[i][l], t + 4 * i, 8);
    }
    *next = _mm512_mask_load_epi64(*next, bad, a);
    for (int i = 0; i < vectors; i++)
        packed[i] = _mm512_load_si512((const __m512i *)x[i]);
}

// The eight blocks with N codes a load. Each four values of a lane fill one
// vector's lane; the eight vectors, transposed, are the eight blocks' values.
template <int N> VXDEC_AVX512 void blocks8(u64 at_io[VXDEC_WIDE], const u64 k_in[VXDEC_WIDE], u16 *v, u64 row)
{
    const __m512i zero = _mm512_setzero_si512(), one = _mm512_set1_epi64(1);
    const __m512i k = _mm512_loadu_si512(k_in);
    const __m512i kmask = _mm512_sub_epi64(_mm512_sllv_epi64(one, k), one);
    const __m512i nk = _mm512_slli_epi64(k, N == 8 ? 3 : N == 4 ? 2 : 1);
    const __m512i seven = _mm512_set1_epi64(7), valid = _mm512_set1_epi64(64);
    __m512i at = _mm512_loadu_si512(at_io);
    __m512i p[8];
    constexpr int LOADS = VXDEC_BLOCK / N, VECTORS = N >= 4 ? N / 4 : 1;
#pragma GCC unroll 16
    for (int g = 0; g < LOADS; g++) {
        const __m512i bit = _mm512_and_si512(at, seven);
        const __m512i w = _mm512_srlv_epi64(_mm512_i64gather_epi64(_mm512_srli_epi64(at, 3), nullptr, 1), bit);
        __m512i taken = nk, top = zero;
        __m512i packed[VECTORS];
        for (int i = 0; i < VECTORS; i++)
            packed[i] = zero;
        codes<N>(w, k, kmask, packed, taken, top);
        const __mmask8 bad = _mm512_cmpgt_epu64_mask(taken, _mm512_sub_epi64(valid, bit)) |
                             _mm512_cmpgt_epu64_mask(top, _mm512_set1_epi64(VXDEC_ESCAPE_ONES));
        __m512i next = _mm512_add_epi64(at, taken);
        if (__builtin_expect(bad != 0, 0))
            reread(bad, N, k_in, at, &next, packed);
        at = next;
        if constexpr (N == 2) {
            if (g % 2 == 0)
                p[g / 2] = packed[0];
            else
                p[g / 2] = _mm512_or_si512(p[g / 2], _mm512_slli_epi64(packed[0], 32));
        } else {
            for (int i = 0; i < VECTORS; i++)
                p[g * VECTORS + i] = packed[i];
        }
    }
    transpose8(p);
    for (int l = 0; l < VXDEC_WIDE; l++)
        _mm512_storeu_si512(v + (u64)l * row, p[l]);
    _mm512_storeu_si512(at_io, at);
}

// ---------------------------------------------------------------------------
// The gradient rule on the same row of eight slices: as the four-slice form
// of the fast path, with the sample pairs of eight rows in one 256-bit
// vector, so that each step of the chain out[i - 2] -> out[i] serves sixteen
// samples.

VXDEC_AVX512 inline __m256i unzigzag16(__m256i v)
{
    const __m256i neg = _mm256_srai_epi16(_mm256_slli_epi16(v, 15), 15);  // -(v & 1)
    return _mm256_xor_si256(_mm256_srli_epi16(v, 1), neg);
}

// Samples i..i + 7 of eight rows (row r at p + r x d) as four vectors of
// pairs: p[q] holds pair q of rows 0..3 in its low half, of rows 4..7 in its
// high half.
VXDEC_AVX512 __attribute__((always_inline)) inline void load_pairs8(const u16 *p, i64 d, __m256i x[4])
{
    __m128i a = _mm_loadu_si128((const __m128i *)p), b = _mm_loadu_si128((const __m128i *)(p + d));
    __m128i c = _mm_loadu_si128((const __m128i *)(p + 2 * d)), e = _mm_loadu_si128((const __m128i *)(p + 3 * d));
    const u16 *h = p + 4 * d;
    __m128i f = _mm_loadu_si128((const __m128i *)h), g = _mm_loadu_si128((const __m128i *)(h + d));
    __m128i k = _mm_loadu_si128((const __m128i *)(h + 2 * d)), l = _mm_loadu_si128((const __m128i *)(h + 3 * d));
    vxdec_transpose_pairs(a, b, c, e);
    vxdec_transpose_pairs(f, g, k, l);
    x[0] = _mm256_inserti128_si256(_mm256_castsi128_si256(a), f, 1);
    x[1] = _mm256_inserti128_si256(_mm256_castsi128_si256(b), g, 1);
    x[2] = _mm256_inserti128_si256(_mm256_castsi128_si256(c), k, 1);
    x[3] = _mm256_inserti128_si256(_mm256_castsi128_si256(e), l, 1);
}

VXDEC_AVX512 __attribute__((always_inline)) inline void store_pairs8(u16 *p, i64 d, const __m256i x[4])
{
    __m128i a = _mm256_castsi256_si128(x[0]), b = _mm256_castsi256_si128(x[1]);
    __m128i c = _mm256_castsi256_si128(x[2]), e = _mm256_castsi256_si128(x[3]);
    __m128i f = _mm256_extracti128_si256(x[0], 1), g = _mm256_extracti128_si256(x[1], 1);
    __m128i k = _mm256_extracti128_si256(x[2], 1), l = _mm256_extracti128_si256(x[3], 1);
    vxdec_transpose_pairs(a, b, c, e);
    vxdec_transpose_pairs(f, g, k, l);
    _mm_storeu_si128((__m128i *)p, a);
    _mm_storeu_si128((__m128i *)(p + d), b);
    _mm_storeu_si128((__m128i *)(p + 2 * d), c);
    _mm_storeu_si128((__m128i *)(p + 3 * d), e);
    u16 *h = p + 4 * d;
    _mm_storeu_si128((__m128i *)h, f);
    _mm_storeu_si128((__m128i *)(h + d), g);
    _mm_storeu_si128((__m128i *)(h + 2 * d), k);
    _mm_storeu_si128((__m128i *)(h + 3 * d), l);
}

// The rule for sixteen samples (a pair of each of eight rows), in unsigned
// 16-bit lanes: the activity test is a saturating subtraction of the
// threshold; the edge rule is the clamp of lo + (hi - NW) to [lo, hi] with
// saturation, which gives lo when NW >= hi and hi when NW <= lo; the flat
// rule is (min(sum, 65535) + 2) >> 2 as the rounded half of the saturated
// sum's half.
VXDEC_AVX512 inline __m256i gradient16(__m256i n, __m256i w, __m256i nw, __m256i ne, __m256i z, __m256i thr)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i hi = _mm256_max_epu16(n, w), lo = _mm256_min_epu16(n, w);
    const __m256i hi4 = _mm256_max_epu16(hi, _mm256_max_epu16(nw, ne));
    const __m256i lo4 = _mm256_min_epu16(lo, _mm256_min_epu16(nw, ne));
    const __m256i flat = _mm256_cmpeq_epi16(_mm256_subs_epu16(_mm256_sub_epi16(hi4, lo4), thr), zero);
    const __m256i edge = _mm256_min_epu16(_mm256_adds_epu16(lo, _mm256_subs_epu16(hi, nw)), hi);
    const __m256i sum = _mm256_adds_epu16(_mm256_adds_epu16(n, w), _mm256_adds_epu16(nw, ne));
    const __m256i smooth = _mm256_avg_epu16(_mm256_srli_epi16(sum, 1), zero);
    return _mm256_add_epi16(_mm256_blendv_epi8(edge, smooth, flat), z);
}

}  // namespace

namespace {

// The eight rows a fixed distance apart: values row s at v + s x vd, output
// row s at o + s x od, the row above it at o + s x od - above.
VXDEC_AVX512 void gradient_rows8(const u16 *v, i64 vd, u16 *o, i64 od, i64 above, int width, int threshold)
{
    const __m256i thr = _mm256_set1_epi16((short)threshold);
    const u16 *up = o - above;
    __m256i n[4], z[4], x[4], next[4];
    load_pairs8(up, od, n);
    load_pairs8(v, vd, z);
    for (int p = 0; p < 4; p++)
        z[p] = unzigzag16(z[p]);
    load_pairs8(up + 8, od, next);
    // Samples 0 and 1 take N alone.
    x[0] = _mm256_add_epi16(n[0], z[0]);
    x[1] = gradient16(n[1], x[0], n[0], n[2], z[1], thr);
    x[2] = gradient16(n[2], x[1], n[1], n[3], z[2], thr);
    x[3] = gradient16(n[3], x[2], n[2], next[0], z[3], thr);
    int i = 0;
    for (;;) {
        const __m256i w = x[3], nw = n[3];
        store_pairs8(o + i, od, x);
        i += 8;
        if (i + 16 > width)
            break;
        for (int p = 0; p < 4; p++)
            n[p] = next[p];
        load_pairs8(up + i + 8, od, next);
        load_pairs8(v + i, vd, z);
        for (int p = 0; p < 4; p++)
            z[p] = unzigzag16(z[p]);
        x[0] = gradient16(n[0], w, nw, n[1], z[0], thr);
        x[1] = gradient16(n[1], x[0], n[0], n[2], z[1], thr);
        x[2] = gradient16(n[2], x[1], n[1], n[3], z[2], thr);
        x[3] = gradient16(n[3], x[2], n[2], next[0], z[3], thr);
    }
    for (int s = 0; s < VXDEC_WIDE; s++)
        vxdec_reconstruct_gradient_from(v + s * vd, o + s * od, o + s * od - above, i, width, threshold);
}

}  // namespace

VXDEC_AVX512 void vxdec_gradient_rows8_avx512(const u16 *const v[VXDEC_WIDE], u16 *const out[VXDEC_WIDE],
                                              const u16 *const up[VXDEC_WIDE], int width, int threshold)
{
    // The vector form takes rows a fixed distance apart, as a group's value
    // rows and its slices' rows of a frame are.
    const i64 vd = v[1] - v[0], od = out[1] - out[0], above = out[0] - up[0];
    bool even = width >= 16;
    for (int s = 0; s < VXDEC_WIDE && even; s++)
        even = v[s] == v[0] + s * vd && out[s] == out[0] + s * od && up[s] == out[s] - above;
    if (!even) {
        vxdec_gradient_rows8(v, out, up, width, threshold);
        return;
    }
    gradient_rows8(v[0], vd, out[0], od, above, width, threshold);
}

VXDEC_AVX512 void vxdec_rice_blocks8_avx512(u64 at[VXDEC_WIDE], const u64 k[VXDEC_WIDE], u16 *v, u64 row)
{
    u64 top = 0;
    for (int l = 0; l < VXDEC_WIDE; l++)
        top = std::max(top, k[l]);
    // Eight codes of k up to 3 take at most 32 bits besides their
    // quotients, four of k up to 10 at most 44: the rest of the 57 bits is
    // room for the quotients. Above that two a load.
    if (top <= 3)
        blocks8<8>(at, k, v, row);
    else if (top <= 10)
        blocks8<4>(at, k, v, row);
    else
        blocks8<2>(at, k, v, row);
}

#endif
