// Internals of the CineForm encoder: the bit writer of one band stream, the
// table record and the kernel-set record, shared by the encoder's files and
// its tests. A writer belongs to one thread at a time; the tables and kernel
// sets are read-only once cfenc_init has returned.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "converter/cfenc/cfenc.h"
#include "core/base/vx_base.h"
#include "platform/vx_thread.h"

// ---- Code tables ----------------------------------------------------------

// The fixed codebook, indexed by companded magnitude 0..255. The code of
// magnitude 0 (one 0 bit) is also the code of a run of one zero.
extern const CfencCodeEntry cfenc_codebook[256];

// One zero-run code: `zeros` zeros coded in `bits` bits.
struct CfencZeroRunCode {
    u16 zeros;
    u8 bits;
    u32 code;
};
// The eight zero-run codes, longest run first (320 down to 1).
extern const CfencZeroRunCode cfenc_zero_run_codes[8];

constexpr u32 CFENC_BAND_END_CODE = 0x3114BA3u;
constexpr int CFENC_BAND_END_BITS = 26;
constexpr int CFENC_RUN_CODE_MAX_BITS = 31;   // a run-table entry stops before passing this
constexpr int CFENC_COMBINED_RUNS = 16;       // combined table: runs 0..15 ...
constexpr int CFENC_COMBINED_VALUE_MAX = 63;  // ... by values -63..63
constexpr int CFENC_COMBINED_ROW = 2 * CFENC_COMBINED_VALUE_MAX + 1;

// What the row coder reads. combined[k * CFENC_COMBINED_ROW + v + 63] is the
// code of k zeros followed by the value v, or bits 0 where that pair has to
// be coded as a run and a value.
struct CfencTables {
    const CfencRunEntry *run;
    const CfencCodeEntry *value;
    const CfencCodeEntry *combined;
};

// The table record (runs cfenc_init).
const CfencTables *cfenc_table_record();
// The companding table: 1,025 entries, magnitude 0..1024 to 0..255 (runs
// cfenc_init).
const u32 *cfenc_compand_table();

// ---- Bit writer -----------------------------------------------------------

// One band stream. Codes enter the accumulator at its low end; as soon as 32
// or more bits are pending, the oldest 32 go out as one big-endian word. The
// emitters below do not check capacity: the caller reserves room first
// (cfenc_reserve_row, cfenc_band_close). A writer whose buffer could not grow
// keeps its error flag until it is reset and takes no further codes.
struct CfencBitWriter {
    u8 *buf;
    u64 len_bytes;
    u64 cap_bytes;
    u64 acc;
    i32 acc_bits;     // bits pending in acc, 0..31 between codes
    i32 pending_run;  // zeros not yet coded, carried from row to row
    i32 error;        // 1 after a failed growth
};

constexpr u64 CFENC_WRITER_START_BYTES = 16384;

// Sets up an empty writer with its first 16 KiB. 0, or -2 when out of memory
// (the writer is then empty and may still be freed).
int cfenc_writer_init(CfencBitWriter *w);
// Frees the buffer; accepts null. The writer is empty afterwards.
void cfenc_writer_free(CfencBitWriter *w);
// Empties the writer for a new stream and clears the error flag; the buffer
// is kept.
void cfenc_writer_reset(CfencBitWriter *w);
// Makes room for more_bytes beyond the current length, doubling the capacity
// from 16 KiB as needed. 0, or -2 when the writer is in error or cannot grow
// (the error flag is then set).
int cfenc_writer_reserve(CfencBitWriter *w, u64 more_bytes);
// Room for one band row of n coefficients: 4 bytes per coefficient and 64
// more, plus 4 bytes per 12 zeros of the run carried in from earlier rows,
// which is coded at the row's first non-zero value. 0 when the row may be
// coded, -2 when it must not (out of memory or earlier error).
int cfenc_reserve_row(CfencBitWriter *w, int n);
// Ends a band: codes the pending run, the band-end code and zero bits to a
// whole 32-bit word. 0, or -2 when the writer is in error or cannot grow
// (no code is taken after the failed growth).
int cfenc_band_close(CfencBitWriter *w, const CfencTables *t);
// Appends nbits (0..32) bits, right-aligned in code. Room for the code and 4
// bytes beyond it must have been reserved.
void cfenc_writer_put(CfencBitWriter *w, u32 code, int nbits);
// Pads the pending bits with zeros to a whole word and writes it.
void cfenc_writer_flush(CfencBitWriter *w);

// ---- Memory -----------------------------------------------------------------

// Every heap request of the encoder goes through these two, so that tests can
// count them and make them fail. cfenc_mem_alloc: a new block (null when out
// of memory). cfenc_mem_grow: realloc for a buffer that grows while coding
// (the growth seam below applies). Free with free().
void *cfenc_mem_alloc(size_t n_bytes);
void *cfenc_mem_grow(void *p, size_t n_bytes);

// The failure switches of those two: the next growth fails when set; the heap
// request with number cfenc_mem_fail_at fails (0, always outside tests:
// none); cfenc_mem_requests counts the requests so far, by any thread.
extern std::atomic<int> cfenc_mem_fail_next_growth;
extern std::atomic<u64> cfenc_mem_requests;
extern std::atomic<u64> cfenc_mem_fail_at;
#ifdef VX_TESTING
// The next growth of any writer or sample buffer fails as if memory ran out.
inline void cfenc_test_fail_next_growth() { cfenc_mem_fail_next_growth.store(1); }
// Heap requests made through cfenc_mem_* so far, by any thread.
inline u64 cfenc_test_allocations() { return cfenc_mem_requests.load(); }
// The n-th heap request from now (1 = the next one) fails; 0 disarms.
inline void cfenc_test_fail_allocation(u64 n) { cfenc_mem_fail_at.store(n ? cfenc_mem_requests.load() + n : 0); }
#endif

// Accumulator state that a row coder keeps in registers; loaded from and
// stored back to the writer around one row.
struct CfencBits {
    u64 acc;
    int n;   // pending bits, < 32 between codes
    u8 *out;
};

static inline CfencBits cfenc_bits_load(const CfencBitWriter *w)
{
    return CfencBits{w->acc, w->acc_bits, w->buf + w->len_bytes};
}

static inline void cfenc_bits_store(CfencBitWriter *w, const CfencBits *b)
{
    w->acc = b->acc;
    w->acc_bits = b->n;
    w->len_bytes = (u64)(b->out - w->buf);
}

// Pending bits stay below 32 between codes and a code has at most 32 bits, so
// the accumulator never holds more than 63 unwritten bits. The word at `out`
// is stored every time and kept only when 32 bits were complete: no branch
// to mispredict, at the price of 4 bytes of room beyond the stream, which
// every reserve includes.
__attribute__((always_inline)) static inline void cfenc_bits_put(CfencBits *b, u32 code, int nbits)
{
    b->acc = (b->acc << nbits) | code;
    b->n += nbits;
    int full = b->n >> 5;
    b->n &= 31;
    vx_put_be32(b->out, (u32)(b->acc >> b->n));
    b->out += full * 4;
}

// Codes z zeros through the run table. Every entry from 1 up covers at least
// one zero, so the loop ends.
__attribute__((always_inline)) static inline void cfenc_bits_put_run(CfencBits *b, i32 z, const CfencRunEntry *run)
{
    while (z > 0) {
        const CfencRunEntry &e = run[z < CFENC_RUN_ENTRIES ? z : CFENC_RUN_ENTRIES - 1];
        cfenc_bits_put(b, e.code, e.bits);
        z -= e.zeros;
    }
}

static inline int cfenc_clamp_value(int v)
{
    v = v > CFENC_VALUE_MAX ? CFENC_VALUE_MAX : v;
    return v < -CFENC_VALUE_MAX ? -CFENC_VALUE_MAX : v;
}

// Codes the coefficient v with no zeros before it: the value code alone, which
// is also what the combined table's run-0 row holds.
__attribute__((always_inline)) static inline void cfenc_bits_put_value(CfencBits *b, int v, const CfencTables *t)
{
    const CfencCodeEntry &e = t->value[cfenc_clamp_value(v) + CFENC_VALUE_MAX];
    cfenc_bits_put(b, e.code, e.bits);
}

// Codes z zeros and then the non-zero coefficient v (any 16-bit value; it is
// clamped here): one combined code for a run below 16 and a value within
// -63..63 where the entry is usable, else the run codes and the value code.
__attribute__((always_inline)) static inline void cfenc_bits_put_coef(CfencBits *b, i32 z, int v, const CfencTables *t)
{
    v = cfenc_clamp_value(v);
    if ((u32)z < (u32)CFENC_COMBINED_RUNS && (u32)(v + CFENC_COMBINED_VALUE_MAX) < (u32)CFENC_COMBINED_ROW) {
        const CfencCodeEntry &c = t->combined[z * CFENC_COMBINED_ROW + v + CFENC_COMBINED_VALUE_MAX];
        if (c.bits) {
            cfenc_bits_put(b, c.code, c.bits);
            return;
        }
    }
    cfenc_bits_put_run(b, z, t->run);
    const CfencCodeEntry &e = t->value[v + CFENC_VALUE_MAX];
    cfenc_bits_put(b, e.code, e.bits);
}

// Codes one block of BLOCK coefficients c (16 or 32) given the mask of its
// non-zero ones (bit k for c[k]), visited lowest first, and updates the
// pending run z: an empty mask only lengthens the run; a full one has only
// its first value after zeros. The vector row coders share it, so their
// codes are those of the one-at-a-time walk.
template <int BLOCK>
__attribute__((always_inline)) static inline void cfenc_code_block(CfencBits *b, i32 *z, const i16 *c, u32 mask,
                                                                   const CfencTables *t)
{
    constexpr u32 full = BLOCK == 32 ? 0xFFFFFFFFu : (1u << BLOCK) - 1;
    if (!mask) {
        *z += BLOCK;
        return;
    }
    if (mask == full) {
        cfenc_bits_put_coef(b, *z, c[0], t);
        for (int k = 1; k < BLOCK; k++)
            cfenc_bits_put_value(b, c[k], t);
        *z = 0;
        return;
    }
    int prev = -1;
    i32 run = *z;
    do {
        int k = __builtin_ctz(mask);
        cfenc_bits_put_coef(b, run + (k - prev - 1), c[k], t);
        run = 0;
        prev = k;
        mask &= mask - 1;
    } while (mask);
    *z = BLOCK - 1 - prev;
}

// Zeros a band row of n coefficients is padded with (to a multiple of 8).
static inline int cfenc_row_padding(int n) { return ((n + 7) & ~7) - n; }

// ---- Kernel sets ----------------------------------------------------------

// The five inner routines of the encoder. Every set gives the same bits.
struct CfencKernels {
    // 0: one RGB48 row (host-order 16-bit red, green, blue; any alignment)
    // to one 12-bit channel row (4:4:4; channel 0 green, 1 red, 2 blue).
    void (*unpack444)(const u8 *src, int width, int channel, i16 *out);
    // 1: one RGB48 row to a 10-bit luma row (channel 0, width values) or a
    // half-width chroma row (channels 1 Cr and 2 Cb, width / 2 values).
    void (*unpack422)(const u8 *src, int width, int channel, i16 *out);
    // 2: horizontal wavelet step of n values (n even, >= 6) into n/2 low and
    // n/2 high values; prescale 0, or non-zero for the shift by 2.
    void (*filter_row)(const i16 *in, int n, int prescale, i16 *low, i16 *high);
    // 3: vertical wavelet step of one output row pair from six low and six
    // high rows of n values; position 0 first, 1 middle, 2 last; writes the
    // low-pass row and the three quantised band rows.
    void (*filter_columns)(const i16 *const low[6], const i16 *const high[6], int n, int position,
                           int q0, int q1, int q2, i16 *lowpass, i16 *band0, i16 *band1, i16 *band2);
    // 4: entropy codes one band row of n coefficients into w, starting with
    // w's pending run; stores and returns the new pending run (the row's
    // padding included). Capacity must have been reserved (cfenc_reserve_row).
    int (*code_row)(CfencBitWriter *w, const i16 *row, int n, const CfencTables *t);
};

// ---- Scalar steps shared by the kernel sets ---------------------------------
// One output at a time, exactly as the reference set computes it; the vector
// sets use them for the boundary outputs and the remainders of a row.

static inline i16 cfenc_sat16(i32 v) { return (i16)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

static inline u32 cfenc_load16(const u8 *p)
{
    u16 v;
    memcpy(&v, p, 2);
    return v;
}

// Offset of a channel's sample within an RGB48 pixel (red, green, blue):
// channel 0 is green, 1 red, 2 blue.
static inline int cfenc_channel_offset(int channel) { return channel == 0 ? 1 : channel == 1 ? 0 : 2; }

// 4:2:2 luma of one pixel, in unsigned 32-bit arithmetic (at most 14074 x
// 65535 before the shift).
static inline i16 cfenc_luma(const u8 *px)
{
    u32 y = (2998u * cfenc_load16(px) + 10060u * cfenc_load16(px + 2) + 1016u * cfenc_load16(px + 4)) >> 20;
    return (i16)(y + 64);
}

// 4:2:2 chroma weights (red, green, blue) of channel 1 (Cr) or 2 (Cb).
struct CfencChromaWeights {
    i32 r, g, b;
};
static inline CfencChromaWeights cfenc_chroma_weights(int channel)
{
    return channel == 1 ? CfencChromaWeights{7193, -6537, -655} : CfencChromaWeights{-1655, -5538, 7193};
}

// Chroma of the pixel pair at px, in signed 32-bit arithmetic: each pixel's
// weighted sum shifted, then the pair's mean.
static inline i16 cfenc_chroma(const u8 *px, CfencChromaWeights k)
{
    i32 s0 = (k.r * (i32)cfenc_load16(px) + k.g * (i32)cfenc_load16(px + 2) + k.b * (i32)cfenc_load16(px + 4)) >> 20;
    i32 s1 = (k.r * (i32)cfenc_load16(px + 6) + k.g * (i32)cfenc_load16(px + 8) + k.b * (i32)cfenc_load16(px + 10)) >> 20;
    return (i16)(((s0 + s1) >> 1) + 512);
}

// Horizontal step: with prescale every input enters the high-pass as
// (x + 3) >> 2, while the low-pass shifts the pair's sum once.
static inline i32 cfenc_pre(i32 x, int prescale) { return prescale ? (x + 3) >> 2 : x; }

static inline i16 cfenc_low_out(const i16 *x, int i, int prescale)
{
    i32 s = (i32)x[2 * i] + x[2 * i + 1];
    return prescale ? (i16)((s + 3) >> 2) : cfenc_sat16(s);
}

static inline i16 cfenc_high_first(const i16 *x, int ps)
{
    return cfenc_sat16((5 * cfenc_pre(x[0], ps) - 11 * cfenc_pre(x[1], ps) + 4 * cfenc_pre(x[2], ps) +
                        4 * cfenc_pre(x[3], ps) - cfenc_pre(x[4], ps) - cfenc_pre(x[5], ps) + 4) >> 3);
}

// high[i] for 0 < i < n/2 - 1.
static inline i16 cfenc_high_middle(const i16 *x, int i, int ps)
{
    const i16 *p = x + 2 * i;
    return cfenc_sat16((cfenc_pre(p[0], ps) - cfenc_pre(p[1], ps)) +
                       ((cfenc_pre(p[2], ps) + cfenc_pre(p[3], ps) - cfenc_pre(p[-2], ps) - cfenc_pre(p[-1], ps) + 4) >> 3));
}

static inline i16 cfenc_high_last(const i16 *x, int n, int ps)
{
    const i16 *p = x + n - 6;
    return cfenc_sat16((cfenc_pre(p[0], ps) + cfenc_pre(p[1], ps) - 4 * cfenc_pre(p[2], ps) - 4 * cfenc_pre(p[3], ps) +
                        11 * cfenc_pre(p[4], ps) - 5 * cfenc_pre(p[5], ps) + 4) >> 3);
}

// Q(q, v): the magnitude rounded by (q >> 1) - 1 and divided through a 16-bit
// reciprocal, in unsigned 32-bit arithmetic: (32768 + q/2 - 1) x 65536/q is
// at most 2^30 for every q of 2 or more. q below 2 passes v.
struct CfencQuant {
    u32 add, recip;
    bool pass;
};

static inline CfencQuant cfenc_quant_of(int q)
{
    CfencQuant z;
    z.pass = q < 2;
    z.add = z.pass ? 0 : (u32)(q >> 1) - 1;
    z.recip = z.pass ? 0 : 65536u / (u32)q;
    return z;
}

// The sign is applied without a branch: bands of noisy pictures change sign
// at random.
static inline i16 cfenc_quantise(const CfencQuant &z, i16 v)
{
    if (z.pass)
        return v;
    i32 s = v >> 15;  // 0 or -1
    u32 m = (u32)((v ^ s) - s);
    i32 r = (i32)(u16)(((m + z.add) * z.recip) >> 16);
    return (i16)((r ^ s) - s);
}

// The vertical high-pass of six rows at one column for the pair at rows 0-1
// (position 0), 2-3 (1) or 4-5 (2), saturated.
static inline i16 cfenc_vertical_high(int position, i32 r0, i32 r1, i32 r2, i32 r3, i32 r4, i32 r5)
{
    if (position == 0)
        return cfenc_sat16((5 * r0 - 11 * r1 + 4 * r2 + 4 * r3 - r4 - r5 + 4) >> 3);
    if (position == 1)
        return cfenc_sat16((r2 - r3) + ((r4 + r5 - r0 - r1 + 4) >> 3));
    return cfenc_sat16((r0 + r1 - 4 * r2 - 4 * r3 + 11 * r4 - 5 * r5 + 4) >> 3);
}

// One column j of the vertical step: the low-pass value and the three
// quantised band values.
__attribute__((always_inline)) static inline void cfenc_column(const i16 *const L[6], const i16 *const H[6], int j,
                                                               int position, const CfencQuant &z0,
                                                               const CfencQuant &z1, const CfencQuant &z2,
                                                               i16 *lowpass, i16 *band0, i16 *band1, i16 *band2)
{
    const int a = 2 * position, b = a + 1;
    lowpass[j] = cfenc_sat16((i32)L[a][j] + L[b][j]);
    band0[j] = cfenc_quantise(z0, cfenc_sat16((i32)H[a][j] + H[b][j]));
    band1[j] = cfenc_quantise(z1, cfenc_vertical_high(position, L[0][j], L[1][j], L[2][j], L[3][j], L[4][j], L[5][j]));
    band2[j] = cfenc_quantise(z2, cfenc_vertical_high(position, H[0][j], H[1][j], H[2][j], H[3][j], H[4][j], H[5][j]));
}

// The quantisers with no pass-through among them (every quantiser the
// encoder uses is 2 or more): lets a loop drop the per-value test.
static inline bool cfenc_quant_all(const CfencQuant &z0, const CfencQuant &z1, const CfencQuant &z2)
{
    return !z0.pass && !z1.pass && !z2.pass;
}

// The reference set (plain scalar code).
const CfencKernels *cfenc_kernels_ref();
// The vector sets (null where the build has none); call only on a processor
// that has the instructions.
const CfencKernels *cfenc_kernels_sse41();
const CfencKernels *cfenc_kernels_avx2();

// The set for a CFENC_ISA text (null when unset) on a processor with the
// given features (vx_cpu flags): "ref" gives the reference set; "sse41" the
// SSE4.1 set when there is SSE4.1; "avx2" or unset the AVX2 set when there is
// AVX2 with operating-system support; anything else, or no AVX2, the SSE4.1
// set when there is SSE4.1; else the reference set. Names are compared
// exactly. *name_out gets "ref", "sse41" or "avx2".
const CfencKernels *cfenc_choose_kernels(const char *isa, uint32_t cpu_flags, const char **name_out);
// One kernel set under its name, the module's kernel table.
struct CfencDsp {
    const char *name;  // "ref", "sse41", "avx2"
    CfencKernels k;
};
// Fills dsp with the set cfenc_choose_kernels gives for CFENC_ISA (the one
// place that reads it) on a processor with cpu_flags (VX_CPU_*).
void cfenc_dsp_init(CfencDsp *dsp, uint32_t cpu_flags);
// The set chosen by cfenc_init (runs it).
const CfencKernels *cfenc_kernels();

// The reference row coder (slot 4 of the reference set).
int cfenc_code_row_ref(CfencBitWriter *w, const i16 *row, int n, const CfencTables *t);

// ---- Encoder context ----------------------------------------------------------

// Quantisers by [4:2:2 flag][level - 4][chroma][3 * (2 - transform level) +
// band]: the coarsest level's three bands first. Chroma means channels 1 and
// 2; the sample carries the same values per band.
extern const u16 cfenc_quantisers[2][3][2][9];

struct CfencPlane {
    i16 *px;
    i32 width;
    i32 height;
};

struct CfencContext;

struct CfencChannel {
    CfencContext *owner;
    i32 index;
    i32 width;               // frame width, halved for channels 1 and 2 of 4:2:2
    CfencPlane lowpass[3];   // low-pass planes of levels 1, 2, 3 (3: the band stored)
    i16 *ring_low;           // 8 rows of width / 2: horizontal low outputs, row r at r mod 8
    i16 *ring_high;          // the same for the high outputs
    i16 *input_row;          // one unpacked frame row (width values)
    i16 *band_row[3];        // the three band rows of one output row pair
    // 0: the low-pass stream; 1 + 3w + b: band b of transform level w.
    CfencBitWriter writers[10];
    const u8 *src;           // the frame being coded and its row stride
    size_t stride_bytes;
    i32 status;              // 0, or -2 when a writer ran out of memory
};

struct CfencContext {
    i32 width;
    i32 height;
    i32 coded_height;        // height rounded up to a multiple of 8
    i32 is422;
    i32 level;
    i32 bit_depth;           // 12 for 4:4:4, 10 for 4:2:2
    CfencChannel ch[3];
    const CfencKernels *kernels;  // the process-wide set unless a test chose one
    // The sample buffer (cfenc_write_sample).
    u8 *sample;
    u64 sample_len_bytes;
    u64 sample_cap_bytes;
    i32 sample_error;
};

constexpr u64 CFENC_SAMPLE_START_BYTES = 65536;

// Codes one channel of the frame stored in it: the three wavelet levels with
// their bands, then the low-pass stream; sets its status.
void cfenc_encode_channel(CfencChannel *ch);
// One wavelet level w (0 finest) of one channel, its three bands coded into
// writers 1 + 3w .. 3 + 3w and closed.
void cfenc_transform_level(CfencChannel *ch, int w, int prescale, int q0, int q1, int q2);

#ifdef VX_TESTING
// This context calls the given kernel set from now on.
inline void cfenc_test_set_kernels(CfencContext *ctx, const CfencKernels *kernels) { ctx->kernels = kernels; }
#endif

// ---- The pool ------------------------------------------------------------------

// fn(user, sequence) runs on the worker before each frame is coded; a negative
// result fails that frame with that code instead of coding it.
typedef int (*CfencPoolHook)(void *user, i64 sequence);

struct CfencSlot {
    CfencContext *ctx;
    const void *frame;  // the caller's pixels and row stride
    size_t stride_bytes;
    i64 sequence;
    i32 state;
    i32 result;
    const u8 *sample;  // inside ctx; valid while the slot is held
    size_t sample_bytes;
};

struct CfencPool {
    i32 slot_count;    // workers + 1
    i32 thread_count;  // workers actually started
    CfencSlot *slots;
    VxThread *threads;
    std::mutex lock;
    std::condition_variable changed;
    i64 next_submit;
    i64 next_collect;
    i32 stop;
    i32 held;  // slot whose sample the caller holds since its last collect, or -1
    CfencPoolHook hook;  // null (always, outside tests): none
    void *hook_user;
};

// The next pool's worker thread with this index fails to start; -1 (always,
// outside tests): none.
extern std::atomic<int> cfenc_pool_fail_thread_start;

#ifdef VX_TESTING
inline void cfenc_pool_test_hook(CfencPool *pool, CfencPoolHook fn, void *user)
{
    std::lock_guard<std::mutex> g(pool->lock);
    pool->hook = fn;
    pool->hook_user = user;
}
// 1 once cfenc_pool_free has begun stopping the workers.
inline int cfenc_pool_test_stopping(CfencPool *pool)
{
    std::lock_guard<std::mutex> g(pool->lock);
    return pool->stop;
}
inline void cfenc_pool_test_fail_thread(int index) { cfenc_pool_fail_thread_start.store(index); }
// Worker threads the pool runs.
inline int cfenc_pool_test_threads(CfencPool *pool) { return pool->thread_count; }
#endif
