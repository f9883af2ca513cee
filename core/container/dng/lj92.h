// Lossless JPEG (ITU-T T.81 process 14, SOF3) decoding of DNG compression 7
// data into 16-bit samples: one stream into a rectangle of the caller's image,
// or every strip or tile of a DngInfo into a whole frame, on the calling
// thread or as worker-pool jobs. Streams are untrusted. Reentrant: all state
// lives in the call.
#pragma once
#include "core/base/vx_base.h"
#include "core/base/worker_pool.h"

struct DngInfo;

// Result codes.
enum {
    LJ92_OK = 0,
    LJ92_CORRUPT = -1,      // bad marker segment or table, code not in a table, bad restart marker
    LJ92_TRUNCATED = -2,    // a segment runs past the end, or the scan used more bits than the data holds
    LJ92_UNSUPPORTED = -3,  // not SOF3, DNL, components or tables that do not match, ...
    LJ92_NO_MEMORY = -4,
    LJ92_TOO_SMALL = -5,    // the JPEG frame is smaller than the area asked for
};

// What a stream holds (filled once its scan header was read; zeroed first).
struct Lj92Info {
    int width;             // X: samples per line and component
    int height;            // Y: lines
    int components;        // Nc, 1..4
    int precision;         // P, 2..16
    int predictor;         // 1..7
    int point_transform;   // Pt
    int restart_interval;  // in samples, 0 without restarts
    // 1 when the differences of category 16 were read with 16 extra bits
    // (and at least one occurred).
    int cat16_extra_bits;
};

// Decodes one stream and writes its first `height` rows, the first `width`
// samples of each (X x Nc interleaved samples per JPEG row), to out, row r at
// out + r x stride. info may be null. Returns a result code; after a failure
// out may hold partly decoded rows.
int lj92_decode(const u8 *data, u64 length, u16 *out, u64 stride, int width, int height, Lj92Info *info);

// Text of a result code ("LJ92: error" for unknown codes).
const char *lj92_result_text(int code);

// Strips or tiles of a compression-7 DngInfo: their number, -3 when the
// DngInfo is not compression 7 with one sample per pixel or has a zero width,
// height, strip count or (tiled) tile length, -1 when the count exceeds
// 0x7FFFFFFF or the DngInfo lists fewer strips than that.
int lj92_dng_job_count(const DngInfo *info);
// Decodes strip or tile `index` of record into its place in the width x
// height image.
int lj92_dng_decode_tile(const DngInfo *info, const u8 *record, u16 *image, int index);
// Every strip or tile in order: 0 or the first failing result code.
int lj92_dng_decode(const DngInfo *info, const u8 *record, u16 *image);
// One pool job per strip or tile: the run's result (the first non-zero piece
// result to finish), or the negative job count at once.
int pool_decode_lj92(WorkerPool *pool, const DngInfo *info, const u8 *record, u16 *samples, PoolTimingFn timing,
                     void *timing_data);
