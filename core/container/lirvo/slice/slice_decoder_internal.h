// Declarations shared by the slice decoder's files: the form of one slice's
// code data, row reconstruction, and the interface of a decoding path. A
// path decodes a run of slices that passed their CRC check; every path gives
// exactly the samples and verdicts of vxdec_decode_slice (a faster path
// plugs in through vxdec_path_run). Not for callers outside
// core/container/lirvo/slice.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/container/lirvo/slice/slice_decoder.h"

constexpr int VXDEC_BLOCK = 32;  // samples per block
constexpr int VXDEC_K_ZERO = 15;  // coder 1: a block of 32 zeros that takes no bits
constexpr int VXDEC_ESCAPE_ONES = 16;  // one-bits in a row that make an escape

// The code-data form of a slice from its coder and type.
enum VxdecForm {
    VXDEC_PACKED = 0,  // coder 0, type 0
    VXDEC_LANES = 1,   // coder 0, type 1
    VXDEC_RICE = 2,    // coder 1, type 0
    VXDEC_SPLIT = 3,   // coder 1, type 2
};
// The form, or -1 when the coder and type do not make one.
static inline int vxdec_form(int coder, int type)
{
    if (coder == 0)
        return type == 0 ? VXDEC_PACKED : type == 1 ? VXDEC_LANES : -1;
    if (coder == 1)
        return type == 0 ? VXDEC_RICE : type == 2 ? VXDEC_SPLIT : -1;
    return -1;
}

static inline u16 vxdec_unzigzag(u16 v) { return (u16)((v >> 1) ^ (u16)(0u - (v & 1u))); }

// The k-bit low parts of one block stored in lane order (4k bytes at p) into
// v. Lane j holds samples j, j + 8, j + 16 and j + 24, k bits each from its
// bit 0 up; its bits are stored as k / 4 groups of one u16 per lane, then
// (k & 2) one byte per lane, then (k & 1) one nibble per lane.
static inline void vxdec_unpack_lanes(const u8 *p, int k, u16 *v)
{
    u64 lane[8] = {};
    const int groups = k / 4;
    for (int g = 0; g < groups; g++)
        for (int j = 0; j < 8; j++, p += 2)
            lane[j] |= (u64)(p[0] | (p[1] << 8)) << (16 * g);
    if (k & 2) {
        for (int j = 0; j < 8; j++)
            lane[j] |= (u64)p[j] << (16 * groups);
        p += 8;
    }
    if (k & 1) {
        for (int m = 0; m < 4; m++) {
            lane[2 * m] |= (u64)(p[m] & 15) << (4 * k - 4);
            lane[2 * m + 1] |= (u64)(p[m] >> 4) << (4 * k - 4);
        }
    }
    const u64 mask = (1u << k) - 1;
    for (int j = 0; j < 8; j++)
        for (int i = 0; i < 4; i++)
            v[j + 8 * i] = (u16)((lane[j] >> (k * i)) & mask);
}

// The horizontal rule for samples [from, width) of a row (from >= 2).
static inline void vxdec_reconstruct_horizontal_from(const u16 *v, u16 *out, int from, int width)
{
    for (int i = from; i < width; i++)
        out[i] = (u16)(out[i - 2] + vxdec_unzigzag(v[i]));
}

// The gradient rule for samples [from, width) of a row (from >= 2), once
// out[from - 2] and out[from - 1] are known; threshold is clamped already.
static inline void vxdec_reconstruct_gradient_from(const u16 *v, u16 *out, const u16 *up, int from, int width,
                                                   int threshold)
{
    for (int i = from; i < width; i++) {
        const int n = up[i], w = out[i - 2], nw = up[i - 2], ne = i + 2 < width ? up[i + 2] : up[i];
        const int hi4 = std::max(std::max(n, w), std::max(nw, ne));
        const int lo4 = std::min(std::min(n, w), std::min(nw, ne));
        int p;
        if (hi4 - lo4 > threshold) {
            const int hi = std::max(n, w), lo = std::min(n, w);
            p = nw >= hi ? lo : nw <= lo ? hi : n + w - nw;
        } else {
            // The sum is clamped before rounding, so p never passes 16,384.
            const int sum = n + w + nw + ne;
            p = ((sum < 65535 ? sum : 65535) + 2) >> 2;
        }
        out[i] = (u16)(p + vxdec_unzigzag(v[i]));
    }
}

// Rebuilds one output row from its decoded values v (width values). up is
// the output row two rows above in the same slice for the gradient
// predictor, null for the horizontal rule (the slice's first two rows, and
// every row with predictor 0). Arithmetic is modulo 2^16.
static inline void vxdec_reconstruct_row(const u16 *v, u16 *out, const u16 *up, int width, int threshold)
{
    if (!up) {
        out[0] = v[0];
        if (width > 1)
            out[1] = v[1];
        vxdec_reconstruct_horizontal_from(v, out, 2, width);
        return;
    }
    out[0] = (u16)(up[0] + vxdec_unzigzag(v[0]));
    if (width > 1)
        out[1] = (u16)(up[1] + vxdec_unzigzag(v[1]));
    vxdec_reconstruct_gradient_from(v, out, up, 2, width, threshold);
}

// One slice of a run.
struct VxdecSlice {
    const u8 *data;
    u64 size;
    int rows;
    int type;
    u16 *out;  // the slice's first output row
};

// What every slice of a run shares.
struct VxdecRun {
    int width;
    int coder;
    int predictor;
    int threshold;
    u64 stride;       // output row stride in samples
    u16 *scratch;     // the job's scratch (vxdec_scratch_bytes of the width)
    u64 scratch_bytes;
};

// Scratch of one job: (width rounded up to 32) x 48 + 64 bytes (residual
// rows of four slices and more).
static inline u64 vxdec_scratch_bytes(int width) { return (u64)((width + 31) / 32 * 32) * 48 + 64; }

// Unchecked 8-byte loads are used only this far from a stream's end. A Rice
// block of 32 codes takes at most 32 escapes of 32 bits: 128 bytes, and a
// split block's quotients fewer. A load reads 8 bytes at the byte holding
// the next bit, which lies at most 128 bytes past the block's first byte;
// so with 136 bytes left where a block starts, none of its loads passes the
// stream's end.
constexpr u64 VXDEC_BLOCK_MAX_BYTES = VXDEC_BLOCK * 32 / 8;
constexpr u64 VXDEC_LOAD_BYTES = 8;
constexpr u64 VXDEC_MARGIN_BYTES = VXDEC_BLOCK_MAX_BYTES + VXDEC_LOAD_BYTES;
static_assert(VXDEC_MARGIN_BYTES == 136, "the unchecked-load margin");

static inline u64 vxdec_load64(const u8 *p)
{
    u64 v;
    memcpy(&v, p, 8);
    return v;
}

// Number of one-bits at the bottom of w, at most 64.
static inline int vxdec_ones_below(u64 w)
{
    const u64 t = ~w;
    return t ? __builtin_ctzll(t) : 64;
}

// One Rice code of parameter k (0..14) at the bit address *at (the byte
// address times eight plus the bit), read with an unchecked 8-byte load at
// the byte that holds its first bit; *at moves past the code.
static inline u16 vxdec_rice_code_at(u64 *at, u32 k)
{
    const u64 w = vxdec_load64((const u8 *)(uintptr_t)(*at >> 3)) >> (*at & 7);
    const int q = vxdec_ones_below(w);
    if (q >= VXDEC_ESCAPE_ONES) {
        *at += 32;
        return (u16)(w >> 16);
    }
    *at += (u64)q + 1 + k;
    return (u16)(((u32)q << k) + ((u32)(w >> (q + 1)) & ((1u << k) - 1)));
}

// LSB-first bit stream with a position in bits; bits past its end read as
// zeros.
struct VxdecStream {
    const u8 *p;
    u64 n_bytes;
    u64 pos;  // bits taken

    u64 bytes_left() const { return (pos >> 3) < n_bytes ? n_bytes - (pos >> 3) : 0; }
    // At least 57 bits from the position on, checked.
    u64 peek() const
    {
        const u64 byte = pos >> 3;
        if (byte + 8 <= n_bytes)
            return vxdec_load64(p + byte) >> (pos & 7);
        u64 w = 0;
        for (u64 i = 0; i < 8 && byte + i < n_bytes; i++)
            w |= (u64)p[byte + i] << (8 * i);
        return w >> (pos & 7);
    }
};

// One slice's reading state while its group is decoded.
struct VxdecSliceState {
    const VxdecSlice *s;
    int form;
    bool active;  // decoding goes on (a slice set up inactive is left to the reference decoder)
    const u8 *nib;
    const u8 *code;
    u64 code_bytes;
    u64 pos;            // bytes used: packed and lanes data, split low parts
    VxdecStream stream;  // Rice codes, split quotients
    u16 *values;        // one row of decoded values

    int k(u64 n) const { return (n & 1) ? nib[n >> 1] >> 4 : nib[n >> 1] & 15; }
};

// Sets up the state of a slice whose rows have `blocks` blocks; a slice
// whose type is invalid or whose size cannot hold its nibbles and low parts
// stays inactive.
void vxdec_slice_setup(VxdecSliceState *st, const VxdecSlice *s, int coder, int blocks, u16 *values);
// Sets up the n slices of a group, each with its row of values in the run's
// scratch; returns the most rows any of them has.
int vxdec_group_setup(const VxdecRun *run, const VxdecSlice *slices, int n, VxdecSliceState *st);
static inline int vxdec_clamp_threshold(int t) { return t < 0 ? 0 : t > 65535 ? 65535 : t; }
static inline int vxdec_row_blocks(int width) { return (width + VXDEC_BLOCK - 1) / VXDEC_BLOCK; }

// Decodes the next block (parameter k) of the slice into v with the
// bounds-checked readers; false when the slice's data runs out.
bool vxdec_block_checked(VxdecSliceState *st, int k, u16 *v);
// The 32 quotients of a split block, bounds-checked, added (shifted by k)
// to the block's low parts in v; false when one does not lie inside the
// stream.
bool vxdec_split_quotients_checked(VxdecStream *s, int k, u16 *v);
// The verdicts of a group decoded to its end: a slice that stayed active and
// ended exactly as its form requires is good; every other one is decoded
// again by vxdec_decode_slice, whose verdict counts. Uses the scratch past
// the group's value rows.
void vxdec_group_verdicts(const VxdecRun *run, const VxdecSlice *slices, int n, const VxdecSliceState *st,
                          u8 *good);

constexpr int VXDEC_GROUP = 4;  // slices decoded side by side
constexpr int VXDEC_WIDE = 8;   // slices decoded side by side where the processor reads eight streams at once

// The Rice blocks of eight streams: stream l starts at the bit address
// at[l] (byte address x 8 + bit), has parameter k[l] (0..14) and at least
// VXDEC_MARGIN_BYTES from the byte of its first bit on; its 32 values go to
// v + l x row, and at[l] gets the address past its block.
typedef void (*VxdecRice8Fn)(u64 at[VXDEC_WIDE], const u64 k[VXDEC_WIDE], u16 *v, u64 row);
// One stream after another.
void vxdec_rice_blocks8(u64 at[VXDEC_WIDE], const u64 k[VXDEC_WIDE], u16 *v, u64 row);
// The gradient rule on the same row (row 2 or later) of eight slices: v[s]
// the row's values, out[s] the row, up[s] the row two above it; threshold
// clamped already.
typedef void (*VxdecGradient8Fn)(const u16 *const v[VXDEC_WIDE], u16 *const out[VXDEC_WIDE],
                                 const u16 *const up[VXDEC_WIDE], int width, int threshold);
// One row after another.
void vxdec_gradient_rows8(const u16 *const v[VXDEC_WIDE], u16 *const out[VXDEC_WIDE], const u16 *const up[VXDEC_WIDE],
                          int width, int threshold);
#if defined(__x86_64__)
#include <immintrin.h>

// Four rows of eight samples to four vectors of sample pairs: vector p
// holds pair p (samples 2p, 2p + 1) of rows 0..3. Its own inverse. (SSE2:
// every x86-64 processor.)
static inline void vxdec_transpose_pairs(__m128i &a, __m128i &b, __m128i &c, __m128i &d)
{
    const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
    const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
}

// The eight streams in the lanes of one vector, and the eight rows' sample
// pairs in one vector (AVX-512 F, BW and VPOPCNTDQ only: the caller checks).
void vxdec_rice_blocks8_avx512(u64 at[VXDEC_WIDE], const u64 k[VXDEC_WIDE], u16 *v, u64 row);
void vxdec_gradient_rows8_avx512(const u16 *const v[VXDEC_WIDE], u16 *const out[VXDEC_WIDE],
                                 const u16 *const up[VXDEC_WIDE], int width, int threshold);
#endif

// Decodes n slices, good[i] = 1 when slice i decoded exactly, 0 when not.
typedef void (*VxdecRunFn)(const VxdecRun *run, const VxdecSlice *slices, int n, u8 *good);
// The generic path: four slices side by side.
void vxdec_decode_run_generic(const VxdecRun *run, const VxdecSlice *slices, int n, u8 *good);
// The fast path (x86-64 processors with SSE4.1, BMI1 and BMI2 only: the
// caller checks). Not built elsewhere.
#if defined(__x86_64__)
#define VXDEC_HAVE_FAST 1
void vxdec_decode_run_fast(const VxdecRun *run, const VxdecSlice *slices, int n, u8 *good);
// The fast path with groups of eight slices whose Rice streams are read by
// vxdec_rice_blocks8_avx512 (processors with its features only).
void vxdec_decode_run_fast8(const VxdecRun *run, const VxdecSlice *slices, int n, u8 *good);
#else
#define VXDEC_HAVE_FAST 0
#endif
// The slice-run kernels of one set; const once filled.
struct VxdecDsp {
    const char *name;     // "ref" (generic), "fast"
    VxdecRunFn run;       // the path the set decodes with
    VxdecRunFn generic;   // the generic path
    VxdecRunFn fast;      // the fast path, null where the flags lack it
    VxdecRice8Fn rice8;   // eight Rice streams at once
    VxdecGradient8Fn gradient8;  // the gradient rule on eight slices' rows
};
// Fills dsp with the generic path, then the fast one when cpu_flags
// (VX_CPU_*) has SSE4.1, BMI1 and BMI2; VXDEC_GENERIC=1 (read once) keeps
// `run` on the generic path.
void vxdec_dsp_init(VxdecDsp *dsp, u32 cpu_flags);
// Whether this processor can run the fast path (the feature mask applies).
bool vxdec_fast_supported();
// Whether it reads eight Rice streams at once (vxdec_decode_run_fast8).
bool vxdec_wide_supported();
// The path choice: the one set by vxdec_set_generic, else the kernel
// table's (0 fast, 1 generic).
int vxdec_path_choice();
// The path the choice selects.
VxdecRunFn vxdec_path_run();

// Counts down the requests of the decode jobs for their thread buffers; the
// one that brings it to 0 fails as out of memory (0, always outside tests:
// none).
extern std::atomic<int> vxdec_fail_alloc_at;
#ifdef VX_TESTING
// The n-th thread-buffer request from now on fails (0 turns it off).
inline void vxdec_test_fail_alloc(int n) { vxdec_fail_alloc_at.store(n > 0 ? n : 0, std::memory_order_relaxed); }
#endif
