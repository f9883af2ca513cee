// Slice decoder of .lirvo RAW frames: checks each slice's CRC32C, decodes
// the good ones (as worker-pool jobs) into 16-bit samples, fills the rows of
// bad slices from a reference frame or with zeros, maps the coded values as
// the frame's table kind asks, and reports a status byte per slice. The
// caller owns every buffer; calls are reentrant and may share one pool. The
// only process-wide state is the path choice.
#pragma once
#include "core/base/vx_base.h"

struct LirvoFrame;
struct WorkerPool;

// Slice map byte: the low nibble is the status; bit 4 says the rows came
// from the reference frame.
enum {
    VXDEC_SLICE_GOOD = 0,
    VXDEC_SLICE_CRC_MISMATCH = 1,
    VXDEC_SLICE_OUTSIDE = 2,       // not wholly inside the payload bytes read
    VXDEC_SLICE_UNDECODABLE = 3,   // the code data is malformed
    VXDEC_SLICE_SUBSTITUTED = 0x10,
    VXDEC_SLICE_STATUS_MASK = 0x0F,
};

// Decode flags.
enum {
    VXDEC_KEEP_CODED = 1,  // good rows keep the decoded values: no table, no shift
    VXDEC_SKIP_CRC = 2,    // every slice inside the payload counts as good before decoding
    VXDEC_SHIFT_ONLY = 4,  // kind 0: the shift; kinds 1 and 2: nothing (the map is the caller's)
};

struct SliceStats {
    i32 bad;          // slices of the range whose status is not 0
    i32 substituted;  // slices of the range filled from the reference
    i32 checked;      // slices whose CRC32C was checked
    double elapsed_ms;
    double read_ms;   // reading the slices from the file (vxdec_decode_frame_file), summed over the jobs
};

// Decodes slices [max(first, 0), min(end, S)) of a frame loaded by
// lirvo_frame_load. payload holds the frame's slice bytes from the first
// slice's file offset on, payload_len of them as read. row_stride is in
// samples (0: the width; a smaller non-zero stride is refused); out gets the
// rows of the range at row x stride, reference (a whole frame of the same
// stride, or null) fills the rows of bad slices, which are zeroed without
// it. slice_map (one byte per slice of the frame, or null) gets the range's
// status bytes; stats (or null) the counts. The number of bad slices of the
// range; -1 (nothing written) when the frame is not decodable or the stride
// is too small; -2 when memory runs out (before any job starts: nothing
// written; in a job: its slices are marked bad and their rows zeroed or
// taken from the reference).
int vxdec_decode_slices(WorkerPool *pool, const LirvoFrame *frame, const u8 *payload, u64 payload_len, u16 *out,
                        u64 row_stride, const u16 *reference, u8 *slice_map, int first, int end, int flags,
                        SliceStats *stats);
// All slices, stride = width.
int vxdec_decode_frame(WorkerPool *pool, const LirvoFrame *frame, const u8 *payload, u64 payload_len, u16 *out,
                       const u16 *reference, u8 *slice_map, int flags, SliceStats *stats);
// All slices, stride = width, the jobs reading each group of slices from fd
// themselves (at the slices' file offsets) into a small buffer of their
// thread, where the CRC check and the decode find them in the cache:
// payload_len bytes from the first slice's offset on are taken to be in the
// file, and a slice that cannot be read whole counts as outside them.
int vxdec_decode_frame_file(WorkerPool *pool, const LirvoFrame *frame, int fd, u64 payload_len, u16 *out,
                            const u16 *reference, u8 *slice_map, int flags, SliceStats *stats);
// Slices [first, end), stride = width.
int vxdec_decode_range(WorkerPool *pool, const LirvoFrame *frame, const u8 *payload, u64 payload_len, u16 *out,
                       const u16 *reference, u8 *slice_map, int first, int end, int flags, SliceStats *stats);

// The reference decoder of one slice of `rows` rows and `width` samples:
// writes the decoded (unmapped) rows to out at row x row_stride. scratch
// holds ceil(width / 32) x 32 values. 1 when the slice decoded exactly, 0
// when it is malformed (out then holds anything) or the arguments are not
// a slice: width or rows not above 0, coder above 1, a type other than 0
// and the coder's own (1 for coder 0, 2 for coder 1).
int vxdec_decode_slice(const u8 *data, u64 size, int width, int rows, int coder, int type, int predictor,
                       int threshold, u16 *scratch, u16 *out, u64 row_stride);

// Sets the process-wide path choice: -1 the processor's kernel table decides
// (the fast path where the processor has it, unless VXDEC_GENERIC=1), 0 the
// fast path, 1 the generic path. Every choice gives
// the same bits; a fast path that is not built runs the generic one.
void vxdec_set_generic(int choice);
