// Bounded opens of .lirvo files for probes and thumbnails: a walk from the
// start of the file that stops once the frames asked for are in the table,
// filling the caller's LirvoReader (close it with lirvo_reader_close). They
// never use the reader cache (status 4). One thread at a time per reader.
#pragma once
#include "core/container/lirvo/lirvo_reader.h"

// Walks chunks from offset 0 (which must hold a whole VXPH; its recording is
// taken) while a head fits below min(byte_limit, file size), at most 200,000
// steps, until target_frame frames were seen (or, when target_time_ns is not
// 0, a frame stamped at or after it), then frames_after more frames or an
// index chunk. Then validates and adds the heads at the extra offsets.
// 0, or -1 with "no whole VXPH header at the start of the file" or "out of
// memory" in r->error. No byte at or beyond the limit is read by the walk.
int lirvo_open_bounded(LirvoReader *r, int fd, int target_frame, u64 target_time_ns, int frames_after,
                       u64 byte_limit, const u64 *extra_offsets, int extra_count);
// The first frames: target_frame, two more, within the first 256 MiB.
int lirvo_open_scan(LirvoReader *r, int fd, int target_frame);
// Opens just enough of a finished recording (header, trailer, the frames up
// to its choice plus frames_after) to pick a thumbnail frame: the middle one
// of a recording shorter than 2 s, else the first frame at least 1 s after
// the start. The frame's index, or -1 with the message in r->error.
int lirvo_open_quick(LirvoReader *r, int fd, int frames_after);
// Opens the start of the recording plus the three offsets and finds the
// frame whose VXRF starts at frame_offset: its index when it matches frame 0
// (decode table, metadata status, camera module, shading map, hot pixels),
// -2 "preview frame differs from the start: %s" when it does not, -1 when
// it is not found (or the open fails).
int lirvo_check_preview(LirvoReader *r, int fd, u64 frame_offset, u64 offset2, u64 offset3);
// A representative frame of an opened reader (as lirvo_open_quick picks), or
// -1 without frames.
int lirvo_pick_thumb_frame(const LirvoReader *r);
