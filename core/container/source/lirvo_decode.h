// Decoded .lirvo frames: frame i of an opened clip turned into 16-bit Bayer
// samples with its DNG description, damaged slices filled from a reference
// frame of the same format. A DecodedFrame is the caller's, reused from frame
// to frame (its buffers only grow). Threads may decode frames of one clip at
// once, each into its own record, when all pass the same lock callback.
#pragma once
#include "core/base/vx_base.h"
#include "core/container/lirvo/lirvo_frame.h"

struct ClipContext;
struct LirvoReader;

struct DecodedFrame {
    LirvoFrame frame;      // the loaded frame with its DNG description
    u32 frame_loaded;      // 1 while frame holds arrays lirvo_frame_free must release
    u16 *samples;          // width x height samples, rows of width; owned
    u64 samples_cap;       // bytes
    u8 *slice_map;         // one status byte per slice (VXDEC_SLICE_*); owned
    i32 slice_map_cap;     // bytes
    i32 bad_slices;        // slices with a non-zero status
    u32 substituted_slices;  // slices filled from the reference
    u32 missing_slices;    // slices outside the bytes read (the file ends inside the frame)
    double read_ms;        // reading the slices, summed over the decode's jobs
    double decode_ms;      // decoding the slices, their reads included
};

// Called with enter = 1 right before a frame load and 0 right after. The load
// uses the clip's reader and decode tables, which have no lock of their own;
// payload reads and decoding run outside the callback.
typedef void (*LirvoFrameLockFn)(void *user, int enter);

// Decodes frame `index` of the clip (an index of the clip's frame list) into
// out. reference and reference_samples (a whole frame of the reference's
// width) fill the bad slices when the reference has the same format
// (lirvo_decoded_same_format); otherwise bad slices are zeroed. Returns 0
// (possibly with bad slices: see the counts), -1 when the clip is not an
// opened .lirvo clip, the index is outside it (the lock is not called then),
// the frame cannot be loaded, is not decodable, has no description or is
// larger than any file of this size could hold (lirvo_frame_fits_file; no
// sample is allocated for it) (out->frame.error tells), -2 when out of
// memory (buffers held stay valid).
int lirvo_decode_frame(ClipContext *clip, int index, LirvoFrameLockFn lock, void *user, const DecodedFrame *reference,
                       const u16 *reference_samples, DecodedFrame *out);

// The same for frame `reader_index` of another reader's frame list, opened on
// the clip's file (a bounded scan of it, say): the frame is loaded through
// that reader with the clip's decode tables and decoded on the clip's pool.
// -1 also for a null reader or an index outside its frame list.
int lirvo_decode_reader_frame(ClipContext *clip, LirvoReader *reader, int reader_index,
                              LirvoFrameLockFn lock, void *user, const DecodedFrame *reference,
                              const u16 *reference_samples, DecodedFrame *out);

// The same without a lock or a reference, for a caller that uses only whole
// frames: -3 with out->bad_slices set to lirvo_frame_slices_lost when that
// is above 0, before any sample is allocated; otherwise as above.
int lirvo_decode_reader_frame_whole(ClipContext *clip, LirvoReader *reader, int reader_index, DecodedFrame *out);

// Grows the record's buffers to at least samples_bytes of samples and
// `slices` status bytes, ahead of the decodes that will fill it (those then
// allocate nothing while the frames fit). 0, or -2 when memory runs out
// (buffers held stay valid).
int lirvo_decoded_reserve(DecodedFrame *frame, u64 samples_bytes, int slices);

// Fills the bad slices of a frame decoded without a reference from
// reference_samples, as a decode with that reference would have: only when
// the reference has the same format (lirvo_decoded_same_format), setting the
// slices' VXDEC_SLICE_SUBSTITUTED bit and counting them in
// substituted_slices. Returns the slices filled.
int lirvo_decoded_substitute(DecodedFrame *frame, const DecodedFrame *reference, const u16 *reference_samples);

// Frees the loaded frame and the buffers and zeroes the record; null allowed.
void lirvo_decoded_free(DecodedFrame *frame);

// 1 when both are non-null and decodable with equal width, height, rows per
// slice, slice count and table kind, and then the same table id (kinds 1 and
// 2) or the same shift (kind 0). Only values the frames hold are compared:
// the decode table they were loaded with may be gone.
int lirvo_decoded_same_format(const DecodedFrame *a, const DecodedFrame *b);

// Wall-clock milliseconds (seconds x 1000 + nanoseconds / 10^6).
double lirvo_clock_ms();
