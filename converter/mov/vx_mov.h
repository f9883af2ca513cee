// The converter's QuickTime movie writer: one .mov per conversion with a
// CineForm, H.264 or HEVC video track (composition offsets, the shift edit,
// HDR colour boxes), linear PCM sound, a start timecode track and text items,
// over our muxing layer (qtmux.h). Samples go to the
// file as they are appended; the movie box is written by vx_mov_finish. The
// writer belongs to the conversion that created it, which uses it from one
// thread; a successful vx_mov_finish or vx_mov_discard frees it.
#pragma once
#include <cstddef>

#include "core/base/vx_base.h"
#include "encoders/annexb/annexb_rewrite.h"

struct QtmuxRoot;

struct vx_mov_item {
    char *key;
    char *value;
};

struct vx_mov {
    QtmuxRoot *root;
    // File parameters.
    u32 major_brand;
    u32 minor_version;
    u32 compatible_brand;
    // Video: track ID, sample description index, media time scale.
    u32 video_track;
    u32 video_entry;
    u32 video_timescale;
    // Sound: the same, plus bytes per frame (channels x bits / 8).
    u32 audio_track;
    u32 audio_entry;
    u32 audio_rate;
    u32 bytes_per_frame;
    i64 shift; // composition shift in video ticks
    i32 video_samples;
    // State saved at the last failed layer call.
    int last_result;
    int saved_errno;
    unsigned long windows_error; // always 0 here: Linux has no such error
    // Start timecode; on when fps > 0.
    int timecode_on;
    int tc_hours, tc_minutes, tc_seconds, tc_frames, tc_fps;
    // Values for the content light level box.
    int light_level_on;
    u16 max_cll, max_fall;
    i64 audio_frames;
    // Queued metadata items, owned copies.
    vx_mov_item *items;
    u32 item_count;
    u32 item_capacity;
};

// An H.264 or HEVC video track as the caller describes it. The parameter sets
// are whole NAL units without start codes; they live only in the sample
// entry (the samples carry none).
struct VideoTrackDesc {
    i32 hevc;
    u32 width, height;
    u32 timescale;
    const u8 *vps; // null for H.264
    const u8 *sps;
    const u8 *pps;
    i32 vps_length, sps_length, pps_length;
    StreamColour colour;
};

// All functions return 0 for success and a negative code otherwise.

// Creates the writer and its file: -1 no memory or no root, -2 the file cannot
// be opened for writing, -3 the file cannot be set on the root, -4 the movie
// parameters are refused.
int vx_mov_create(vx_mov **out, const char *path);
// Frees everything without finishing the movie: the file stays as far as
// written (file type and media data, no movie box). Also frees the record a
// failed vx_mov_finish leaves. Null is ignored.
void vx_mov_discard(vx_mov *m);

// The CineForm video track with its 'CFHD' sample entry and colour codes:
// -1 track, -2 track parameters, -3 media parameters, -4 sample entry.
int vx_mov_add_cfhd_track(vx_mov *m, u32 width, u32 height, u32 timescale, int primaries,
                          int transfer, int matrix);
// One CineForm frame as a sync sample at decode and composition time `time`:
// -3 size 0, -1 no memory, -2 refused (no video track, a time not above the
// previous one, a size of 4 GiB or more, or a failed write).
int vx_mov_append_cfhd(vx_mov *m, const void *data, size_t size, u64 time);

// The H.264 ('avc1') or HEVC ('hvc1') video track: its codec configuration
// from the parameter sets, 'colr' (nclx) from the colour, square pixels, and
// 'mdcv' / 'clli' when the colour has mastering data or a light level.
// -1 track, -2 track parameters, -3 media parameters (time scale 0),
// -4 description (width or height 0 or above 65535), -5 codec configuration
// object, -6 a parameter set refused (missing, not readable, above 65,535
// bytes), -7 codec configuration refused, -10 sample entry, -8 HDR boxes.
// After a failure nothing is added to the movie.
int vx_mov_add_video_track(vx_mov *m, const VideoTrackDesc *d);
// One access unit of length-prefixed NAL units with its decode and
// composition times and the sync flag: -3 size 0, -1 no memory, -2 refused
// (no video track, a decode time not above the previous one, a composition
// time below the decode time or more than 2^31 - 1 ticks after it, a size of
// 4 GiB or more, or a failed write).
int vx_mov_append_video(vx_mov *m, const void *data, size_t size, u64 dts, u64 cts, int key);
// The composition shift in video ticks: one edit starts the presentation at
// it and lasts as long as the media.
void vx_mov_set_shift(vx_mov *m, u64 ticks);
// The content light level box, written into the video entry at finish.
void vx_mov_set_light_level(vx_mov *m, u16 max_cll, u16 max_fall);

// The sound track: 'lpcm' whose format flags tell little-endian signed
// integers from 32-bit float, one frame per sample: -1 track, -2 description (rate or
// channels not above 0, bits other than 8/16/24/32, or 32/64 for float),
// -3 sample entry.
int vx_mov_add_audio_track(vx_mov *m, int rate, int channels, int bits, int is_float);
// `count` frames (count x bytes per frame) as one chunk: -1 without a sound
// track, 0 for count 0, -2 refused (also a failed write).
int vx_mov_append_audio(vx_mov *m, const void *frames, u32 count);
// The same chunk with its bytes written by fill: fill writes `bytes` bytes at
// offset `at` of descriptor fd (perhaps beyond the file's end) and returns 0,
// VX_MOV_FILL_SOURCE when it could not have the bytes, or VX_MOV_FILL_OUTPUT
// with errno set when a write failed. The same results as
// vx_mov_append_audio, and -3 after VX_MOV_FILL_SOURCE (nothing is added,
// the file is cut back, the movie goes on).
constexpr int VX_MOV_FILL_SOURCE = 1;
constexpr int VX_MOV_FILL_OUTPUT = 2;
int vx_mov_append_audio_fill(vx_mov *m, u32 count, int (*fill)(void *ctx, int fd, u64 at, u64 bytes), void *ctx);

// The start timecode, written as a timecode track by vx_mov_finish. Nothing is
// written for fps outside 1..255 (the entry holds the frame count in one byte)
// or a frame number that does not fit 32 bits.
void vx_mov_set_timecode(vx_mov *m, int hours, int minutes, int seconds, int frames, int fps);
// Queues a copy of a text item; null or empty keys and values are ignored, and
// an item that cannot be copied is dropped.
void vx_mov_add_meta(vx_mov *m, const char *key, const char *value);

// "message; L-SMASH <last result>, errno <n> (<text>), Windows <n>; video
// samples <n>, audio frames <n>" into out; a null writer gives zeros and "-".
void vx_mov_error_text(const vx_mov *m, const char *message, char *out, size_t size);

// Finishes the movie, closes the file and frees the writer: -1 the video
// samples could not be flushed, -4 the light-level box could not be set (no
// video track), -3 the movie could not be written. After a
// failure only the writer's record stays, so that vx_mov_error_text can still
// tell why; free it with vx_mov_discard. With non-null `offsets` a success
// returns a new array (the caller frees it) with the file offset of every
// video sample, and its length in *count.
int vx_mov_finish(vx_mov *m, u32 last_duration, u64 **offsets, u64 *count);
int vx_mov_finish_simple(vx_mov *m, u32 last_duration);

#ifdef VX_TESTING
#include "converter/mov/qtmux_internal.h"

// Leaves `bytes` unwritten (a sparse hole) at the start of the media data
// when it is opened, so that tests reach offsets above 4 GiB quickly.
inline void vx_mov_test_set_mdat_hole(vx_mov *m, u64 bytes)
{
    if (m && m->root && !m->root->mdat_open)
        m->root->mdat_hole_bytes = bytes;
}
#endif
