// MP4/M4A sound entries of a clip: a box walk over bytes in memory, the
// description of the first sound track (time scales, access units, AAC
// configuration, encoder delay and padding) for the sound plan, and the file
// place of every access unit. Every value read comes from the file and is
// checked before use; nothing here keeps state, so any thread may call it.
#pragma once
#include "core/base/vx_base.h"

struct TimelineAudio;

// A view of box bytes already in memory (no ownership).
struct Mp4Box {
    const u8 *data;
    u64 size;
};

// The largest movie box read into memory.
constexpr u64 MP4_MAX_MOOV_BYTES = 0x2000000;

// Big-endian 64-bit load.
static inline u64 be64(const void *p) { return vx_be64(p); }

// Finds the first box of `type` (four characters) in `within`, starting at
// the box that begins at `after` (the start of `within` when null; `after`
// is usually the end of the previous hit's payload). Box sizes are 32-bit
// big-endian; size 1 takes a 64-bit size after the type, size 0 runs to the
// end of the view. 0 with the box's payload in *out; -1 when there is none,
// when `after` lies outside the view, or when a box on the way is malformed
// (its size below its header or beyond the view).
int mp4_find_box(const Mp4Box *within, const char *type, const u8 *after, Mp4Box *out);

// The encoder delay and padding of an iTunSMPB tag in a `meta` box payload
// (with or without its version and flags): 0 with both set, -1 when the tag
// is absent, has fewer than three hexadecimal numbers, or a number does not
// fit 31 bits.
int mp4_itunsmpb(Mp4Box meta, int *delay, int *padding);

// Reads the MP4 file held in bytes [entry_offset, entry_offset + entry_size)
// of fd and fills the MP4 fields of the plan from its first sound track:
// media_ts, media_dur, au_count, aot, frame_len, asc, delay, delay_src,
// padding, decoded and src_frames (decoded - delay - padding, may be
// negative), and rate and channels from the sample entry and the AAC
// configuration. 0 when the track is usable (AAC LC, a rate, access units
// and a media time scale), -1 otherwise; fields found before a failure stay.
// Reads only inside the entry, through the platform file table.
int mp4_read_sound(int fd, u64 entry_offset, u64 entry_size, TimelineAudio *a);

// File offset and size of every access unit of the plan's MP4 track (sound
// kind 2 with access units): the count (equal to au_count) with two new
// arrays in *offsets and *sizes that the caller frees with free(), or -1
// with both null when the tables are missing, inconsistent or place a unit
// outside the entry, or memory runs out.
i64 mp4_sample_table(int fd, const TimelineAudio *a, u64 **offsets, u32 **sizes);
