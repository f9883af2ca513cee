// CineForm encoder on the processor: the process-wide code tables, built once
// and shared read-only by the CPU and GPU encoders, and the kernel-set choice
// (any thread, any time); the encoder context that turns an RGB48 frame into
// one sample (one thread at a time per context); the pool that runs several
// contexts on worker threads (one caller thread).
#pragma once
#include <cstddef>
#include <cstdint>

// Right-aligned code of `bits` bits (0..32).
struct CfencCodeEntry {
    uint32_t code;
    uint8_t bits;
};

// The codes of a run of zeros: the greedy zero-run codes for `zeros` of the
// run length asked for, right-aligned, at most 31 bits.
struct CfencRunEntry {
    uint32_t code;
    uint8_t bits;
    uint16_t zeros;
};

enum : int {
    CFENC_RUN_ENTRIES = 3072,    // run table: run lengths 0..3071
    CFENC_VALUE_MAX = 1023,      // coefficients are clamped to -1023..1023
    CFENC_VALUE_ENTRIES = 2047,  // value table: index v + 1023
};

// Builds the tables and chooses the kernel set, once per process; concurrent
// callers all return after the tables are visible to them.
void cfenc_init();

// Name of the chosen kernel set: "ref", "sse41" or "avx2". Runs cfenc_init.
const char *cfenc_isa_name();

// The run table (CFENC_RUN_ENTRIES entries, index = run length) and the value
// table (CFENC_VALUE_ENTRIES entries, index = v + 1023; the full code of v with
// its sign bit when v is not 0). Runs cfenc_init; the tables live for the
// whole process and never change.
void cfenc_tables(const CfencRunEntry **run_out, const CfencCodeEntry **value_out);

// ---- The encoder -----------------------------------------------------------
// One CfencContext codes frames of one size, kind and level; it is used by one
// thread at a time, and several contexts may code in parallel. Results: 0
// success, -1 bad argument, -2 out of memory, -3 unsupported kind or level, or
// a frame that cannot be stored as a sample.

struct CfencContext;

enum : int {
    CFENC_CHROMA_444 = 0,  // 4:4:4 RGB, 12 bits: green, red, blue at full width
    CFENC_CHROMA_422 = 1,  // 4:2:2 Y'CbCr, 10 bits: luma, then Cr and Cb at half width
    CFENC_LEVEL_MIN = 4,
    CFENC_LEVEL_MAX = 6,
    CFENC_SIZE_MAX = 16384,
};

// Makes a context for frames of width x height. chroma is CFENC_CHROMA_444 or
// CFENC_CHROMA_422 and level 4..6 (else -3). -1 for a height outside
// 24..16384 or a width outside 128..16384 (256 for 4:2:2) or not a multiple of
// 8 (16 for 4:2:2); -2 out of memory. *out is the context on 0, else null.
int cfenc_create(CfencContext **out, int width, int height, int chroma, int level);
// Frees the context and everything it holds; accepts null.
void cfenc_free(CfencContext *ctx);

// Codes one RGB48 frame (three host-order unsigned 16-bit samples per pixel,
// red, green, blue; rows stride_bytes apart, any alignment) into one sample.
// *sample_out and *size_out are null and 0 first; on 0 they hold the sample,
// which lives in the context until its next frame or its cfenc_free. -1 for a
// null context or frame or a stride below width x 6, -2 out of memory (the
// context stays usable), -3 when the sample would be too large to store.
int cfenc_encode_frame(CfencContext *ctx, const void *pixels, size_t stride_bytes, const uint8_t **sample_out,
                       size_t *size_out);

// Lays out one sample in the context's sample buffer from coded streams: for
// channel c, band b of transform level w (0 finest) at bands[9c + 3w + b], and
// each channel's low-pass stream; every size is a whole number of 32-bit
// words. 0 with the sample (valid like cfenc_encode_frame's), -2 when the
// buffer cannot grow, -3 when a chunk would reach 2^24 words (no sample then).
int cfenc_write_sample(CfencContext *ctx, const uint8_t *const bands[27], const size_t band_bytes[27],
                       const uint8_t *const lowpass[3], const size_t lowpass_bytes[3], const uint8_t **sample_out,
                       size_t *size_out);

// ---- The encoder pool ---------------------------------------------------------
// Worker threads that code frames in parallel, one context per slot, and hand
// the samples back in submission order. One thread submits and collects.

struct CfencPool;

// A pool of `workers` threads (1..64, else -1) with workers + 1 contexts for
// frames of this size, kind and level (errors as cfenc_create; -2 when no
// thread starts). Fewer threads may start; the pool then runs with those.
// *out is the pool on 0, else null.
int cfenc_pool(CfencPool **out, int width, int height, int chroma, int level, int workers);
// Queues a frame (RGB48 as for cfenc_encode_frame; the pixels must stay
// untouched until its sample is collected). 0, or -1 for a null pool or
// frame, or when every slot holds a frame not yet collected or the sample
// last collected: collect first (keep fewer than `workers` frames
// outstanding).
int cfenc_pool_submit(CfencPool *pool, const void *pixels, size_t stride_bytes);
// Waits for the oldest frame not yet collected and returns its encode result
// (0 with its sample, or the negative code of cfenc_encode_frame); -1 when
// every submitted frame has been collected. Outputs are null and 0 first.
// The sample stays valid until the next collect or cfenc_pool_free; the
// previous one is released now.
int cfenc_pool_collect(CfencPool *pool, const uint8_t **sample_out, size_t *size_out);
// Stops the workers (a frame not yet taken is never coded), waits for them
// and frees everything; accepts null.
void cfenc_pool_free(CfencPool *pool);
