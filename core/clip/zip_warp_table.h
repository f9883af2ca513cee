// Per-frame lens warp bookkeeping of a RAW-ZIP clip: recorders write the full
// warp (kr3 and the tangential terms) on some frames and only the radial part
// on others, so each frame's warp is completed from the nearest earlier frame
// with the same radial part. A table belongs to one frame source or export
// and is used from the thread that reads its frames.
#pragma once
#include "core/base/vx_base.h"
#include "core/container/dng/dng_opcodes.h"

struct ClipContext;
struct ZipDecoder;

struct FrameWarpTable {
    int frame_count;   // at least 1
    int *radial_class; // per frame: -2 unknown, -1 no warp, else index into classes
    int *full;         // per frame: index into fulls, -1 when the frame's warp is radial
    int *resolved;    // per frame: -2 not resolved, -1 none, else the frame whose full warp applies
    int known_frames; // frames recorded so far
    DngWarp *fulls;   // distinct non-radial warps, compared byte for byte
    DngWarp *classes; // distinct radial parts
    int full_count, class_count;
    int full_cap, class_cap;
    // Hash indexes of the two lists (slots hold list indexes, -1 empty; a
    // power of two at least twice the list's count, or 0), so that a clip
    // whose frames each bring a warp of their own is recorded in time
    // growing with its frames, not their square.
    int *full_slots, *class_slots;
    int full_slot_cap, class_slot_cap;
    // The lookup's shortcut: the first unrecorded frame (every frame before
    // it is recorded), and per radial class the last frame that ends a walk
    // back (one with a full warp or with its answer kept), -1 none.
    int first_unrecorded;
    int *class_end;
    int class_end_cap;
    // The last walk that met an unrecorded frame: its frame and the first
    // unrecorded frame it met, where the next walk for that frame goes on
    // (the frames between stay recorded); walk_frame -1 none.
    int walk_frame, walk_resume;
};

// Answer of a lookup.
struct FrameWarpRef {
    int source;        // frame whose warp applies, -1 none
    int full_index;    // index into the table's fulls, -1 when the frame's own warp applies
    int known;         // 0 when frame_to_read must be read (and recorded) first
    int frame_to_read; // -1 none
};

// Warps compared and frames walked over by the tables on this thread (a
// count for tests; never reset here).
extern thread_local u64 zip_warp_steps;

// Every frame unrecorded: 0, or -1 (count below 1, out of memory).
int zip_warp_table_init(FrameWarpTable *t, int frame_count);
// Frees the arrays and zeroes the table; null allowed.
void zip_warp_table_free(FrameWarpTable *t);
// Every frame unrecorded again; the lists stay (the full count is zeroed).
void zip_warp_table_reset(FrameWarpTable *t);
// Records frame's warp (null or no planes: the frame has none). A frame
// outside the table or already recorded is left as it is. 0, or -1 when a
// list cannot grow.
int zip_warp_table_set(FrameWarpTable *t, int frame, const DngWarp *warp);
// The index of an equal warp in the list (radial: kr0..kr2 of every plane and
// the centre; else every byte), searched from the end, or of the copy
// appended (capacity 8, then doubling); -1 when the list cannot grow.
int zip_warp_table_add(DngWarp **list, int *count, int *cap, const DngWarp *warp, int radial);
void zip_warp_table_lookup(FrameWarpTable *t, int frame, FrameWarpRef *out);

// Entry `record`'s warp as stored: from the opcode bytes alone (at most
// 4 KiB, at the position learnt from the first frame) for a stored record,
// else by parsing the whole record read into `record_buf` (the clip's
// max_record_bytes; null: no such read). 1 found, 0 none, -1 failure.
int zip_read_frame_warp(ClipContext *clip, int record, ZipDecoder *dec, u8 *record_buf,
                        DngWarp *out);
