// Internals of the CineForm encoder: the bit writer of one band stream, the
// table record and the kernel-set record, shared by the encoder's files and
// its tests. A writer belongs to one thread at a time; the tables and kernel
// sets are read-only once cfenc_init has returned.
#pragma once
#include <cstring>

#include "converter/cfenc/cfenc.h"
#include "core/container/vx_base.h"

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

// Tests only: the next growth of any writer or sample buffer fails as if
// memory ran out.
void cfenc_test_fail_next_growth();
// Tests only: heap requests made through cfenc_mem_* so far, by any thread.
u64 cfenc_test_allocations();
// Tests only: the n-th heap request from now (1 = the next one) fails; 0
// disarms.
void cfenc_test_fail_allocation(u64 n);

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

// The reference set (plain scalar code).
const CfencKernels *cfenc_kernels_ref();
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

// Tests only: this context calls the given kernel set from now on.
void cfenc_test_set_kernels(CfencContext *ctx, const CfencKernels *kernels);
