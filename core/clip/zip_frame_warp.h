// Per-frame lens warp of RAW-ZIP clips: where a frame's OpcodeList3 lies in
// its record (learnt from the first frame), one frame's WarpRectilinear read
// from there, and the open's refresh of the first frame's warp from a later
// frame that carries the full model. Used on the thread that owns the clip.
#pragma once
#include "core/base/vx_base.h"
#include "core/container/dng/dng_opcodes.h"

struct ClipContext;

// Opcode lists longer than this are not looked for at the learnt position.
constexpr u32 ZIP_WARP_LIST_MAX_BYTES = 4096;
// The first-frame refresh looks at frames 1 up to this one.
constexpr int ZIP_WARP_SCAN_LAST_FRAME = 299;

// Where entry `record`'s OpcodeList3 lies when its record is laid out like
// the first frame's: at the first frame's offset when both records have the
// same size, else at the same distance from the record's end. 0 with the
// offset within the record and the list's bytes; -1 when the first frame
// has no list of 1..4,096 bytes or the list would not lie inside the record.
int zip_warp_list_position(const ClipContext *clip, int record, u64 *offset_out, u32 *bytes_out);

// Frame `frame`'s warp (frame index of the clip's sorted frame list) read from
// the learnt position: 1 valid, 0 not valid (a truncated list gives an empty
// record), -1 when it cannot be read (index, position, short read, or a
// compressed record without allow_decompression). source_frame = frame.
int zip_frame_warp_params(ClipContext *clip, int frame, int allow_decompression, WarpParams *out);

// When the first frame's warp is valid but radial only, reads the stored
// frames after it (up to ZIP_WARP_SCAN_LAST_FRAME) until one carries a full
// warp, which replaces the first frame's. Sets source_frame and
// frames_examined (frame 0 counts one, each later read one more).
void zip_scan_frame_meta(ClipContext *clip);
