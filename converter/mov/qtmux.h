// Our QuickTime muxing layer: a movie of tracks whose samples go to the file
// as they are appended (no copy is kept) and whose movie box is written when
// the movie is finished. One root per output file; the root owns its tracks
// and tables. A root is used by one thread at a time.
#pragma once
#include <cstddef>

#include "core/base/vx_base.h"

struct QtmuxRoot;

// Four-character codes as they stand in the file, most significant byte first.
constexpr u32 qtmux_fourcc(const char s[5])
{
    return ((u32)(u8)s[0] << 24) | ((u32)(u8)s[1] << 16) | ((u32)(u8)s[2] << 8) | (u32)(u8)s[3];
}

// The layer's results (negative); 0 is success.
constexpr int QTMUX_ERR_MEMORY = -2; // out of memory
constexpr int QTMUX_ERR_PARAM = -3;  // bad argument or call order (unknown track, time order)
constexpr int QTMUX_ERR_LIMIT = -4;  // a value does not fit the file's fields
constexpr int QTMUX_ERR_IO = -5;     // a write to the file failed; errno is kept
constexpr int QTMUX_ERR_FAILED = -6; // an earlier write failed: the file misses bytes
constexpr int QTMUX_ERR_STATE = -7;  // no file is set, or the movie is already finished

// Track modes (tkhd flags).
constexpr u32 QTMUX_TRACK_ENABLED = 1;
constexpr u32 QTMUX_TRACK_IN_MOVIE = 2;
constexpr u32 QTMUX_TRACK_IN_PREVIEW = 4;

// Handler (media) types.
constexpr u32 QTMUX_HANDLER_VIDEO = qtmux_fourcc("vide");
constexpr u32 QTMUX_HANDLER_SOUND = qtmux_fourcc("soun");
constexpr u32 QTMUX_HANDLER_TIMECODE = qtmux_fourcc("tmcd");

// A new root with no file; null when memory runs out.
QtmuxRoot *qtmux_root_create();
// Frees the root, its tracks and tables, and closes the file when it is still
// open (without finishing the movie). Null is ignored.
void qtmux_root_destroy(QtmuxRoot *root);

// Opens (creates or truncates) the output file. 0, QTMUX_ERR_IO with errno
// kept, QTMUX_ERR_STATE when a file is already open.
int qtmux_open_file(QtmuxRoot *root, const char *path);
// Sets the file type: major brand, minor version and up to 8 compatible
// brands. Nothing is written yet; the file type box goes out with the first
// media bytes or with the movie. 0 or QTMUX_ERR_PARAM / QTMUX_ERR_STATE.
int qtmux_set_file(QtmuxRoot *root, u32 major_brand, u32 minor_version, const u32 *compatible,
                   u32 n_compatible);
// Closes the file. 0, or QTMUX_ERR_IO when the close reports a failure.
int qtmux_close_file(QtmuxRoot *root);

struct QtmuxMovieParams {
    // Movie time scale; 0 takes the media time scale of the first track.
    u32 timescale;
};
void qtmux_movie_params_init(QtmuxMovieParams *p);
int qtmux_set_movie_params(QtmuxRoot *root, const QtmuxMovieParams *p);

// A new track of a handler type; its ID (1, 2, ...) or 0 when there is no
// usable root or memory runs out.
u32 qtmux_create_track(QtmuxRoot *root, u32 handler_type);
// Removes a track that has no samples yet, with every reference to it.
int qtmux_delete_track(QtmuxRoot *root, u32 track_ID);

struct QtmuxTrackParams {
    u32 mode;              // QTMUX_TRACK_* flags
    u32 display_width_fx;  // 16.16 fixed point
    u32 display_height_fx; // 16.16 fixed point
};
void qtmux_track_params_init(QtmuxTrackParams *p);
int qtmux_set_track_params(QtmuxRoot *root, u32 track_ID, const QtmuxTrackParams *p);

struct QtmuxMediaParams {
    u32 timescale;            // ticks per second, > 0
    const char *handler_name; // at most 255 bytes; null for none
    u16 language;             // packed ISO-639-2 code; 0x55C4 is "und"
};
void qtmux_media_params_init(QtmuxMediaParams *p);
int qtmux_set_media_params(QtmuxRoot *root, u32 track_ID, const QtmuxMediaParams *p);

// One sample as the caller hands it over; the bytes are written at once and
// not kept.
struct QtmuxSample {
    const void *data;
    u64 size;  // 1 .. 2^32 - 1
    u64 dts;   // decode time; 0 for the first sample, rising after it
    u64 cts;   // composition time, dts .. dts + 2^31 - 1
    u32 index; // sample description index (1-based)
    int sync;  // 1 for a sync sample
};

// Appends one sample: writes its bytes to the media data and records it in the
// track's tables. The decode time of the previous sample's successor fixes the
// previous sample's duration. Failures leave the tables unchanged; a failed
// write marks the file failed (every later write gives QTMUX_ERR_FAILED).
int qtmux_append_sample(QtmuxRoot *root, u32 track_ID, const QtmuxSample *s);
// Ends the track's open chunk and gives its last sample the duration
// last_delta (> 0) when that duration is still open.
int qtmux_flush_samples(QtmuxRoot *root, u32 track_ID, u32 last_delta);
// The track's media duration in its time scale (the sum of the sample
// durations known so far); 0 for an unknown track.
u64 qtmux_get_media_duration(QtmuxRoot *root, u32 track_ID);

// Queues a custom text item ('----' with mean, name and UTF-8 data) for the
// movie's user data. 0, QTMUX_ERR_PARAM for a null or overlong text,
// QTMUX_ERR_MEMORY.
int qtmux_add_custom_item(QtmuxRoot *root, const char *mean, const char *name, const char *value);

// Linear PCM sound description in the version-2 form, which carries the
// format flags: format 'sowt' or 'lpcm', rate, channels, bits per channel,
// format flags and bytes per frame; one frame per packet.
struct QtmuxPcmDesc {
    u32 format;
    double rate;
    u32 channels;
    u32 bits;
    u32 flags;
    u32 bytes_per_frame;
};
// Adds the description to a track; its 1-based index, or 0.
u32 qtmux_add_pcm_entry(QtmuxRoot *root, u32 track_ID, const QtmuxPcmDesc *d);

// The fixed head of a QuickTime visual sample description, the 78 bytes after
// the entry's box header: data reference index 1, the frame size, 72 dpi,
// one frame per sample, the compressor name (at most 31 bytes, cut), depth
// 24 and no colour table.
constexpr u32 QTMUX_VISUAL_HEAD_BYTES = 78;
void qtmux_visual_head(u8 out[QTMUX_VISUAL_HEAD_BYTES], u16 width, u16 height,
                       const char *compressor_name);

// The codec configuration ('avcC' for H.264, 'hvcC' for HEVC) of a track,
// gathered from the encoder's parameter sets. Owned by its creator.
struct QtmuxCodecConfig;
// Null when memory runs out.
QtmuxCodecConfig *qtmux_codec_config_create(int hevc);
void qtmux_codec_config_free(QtmuxCodecConfig *cfg);
// Takes one parameter set: a whole NAL unit with its header and without start
// code, read by the parameter-set codec of the stream. 0; QTMUX_ERR_PARAM when
// it is empty, not a VPS (HEVC), SPS or PPS, a second one of its kind, an
// H.264 PPS before its SPS, or cannot be read; QTMUX_ERR_LIMIT above 65,535
// bytes (the record's 16-bit lengths); QTMUX_ERR_MEMORY. A refused set
// leaves the configuration as it was.
int qtmux_codec_config_append(QtmuxCodecConfig *cfg, const u8 *nal, u64 length);
// The record's box type ('avcC' or 'hvcC').
u32 qtmux_codec_config_type(const QtmuxCodecConfig *cfg);
// The record's body in a new buffer (*out, *n_out; the caller frees it), with
// 4-byte NAL unit lengths: the SPS and PPS for H.264 (with the chroma format
// and bit depths for the High profiles), the VPS, SPS and PPS arrays, each
// complete, for HEVC. 0; QTMUX_ERR_PARAM when a set is missing;
// QTMUX_ERR_MEMORY.
int qtmux_codec_config_record(const QtmuxCodecConfig *cfg, u8 **out, u32 *n_out);

// A video sample description for a compressed stream: the visual head, the
// codec configuration, the colour as 'colr' of type 'nclx' (primaries,
// transfer, matrix and the full-range flag) and square pixels ('pasp' 1:1).
struct QtmuxVideoDesc {
    u32 format;                  // 'avc1', 'hvc1'
    u32 width, height;           // 1 .. 65535
    const char *compressor_name; // at most 31 bytes
    u16 primaries, transfer, matrix;
    int full_range;
    u32 config_type;  // 'avcC', 'hvcC'
    const u8 *config; // the record's body
    u32 config_size;
};
// Adds the description to a track; its 1-based index, or 0 for an unusable
// root, an unknown track, a size outside 1..65535, a missing record or when
// memory runs out.
u32 qtmux_add_video_entry(QtmuxRoot *root, u32 track_ID, const QtmuxVideoDesc *d);

// One explicit edit of a track's timeline: `duration` media ticks of the
// media from `media_time` on, played at `rate_fx` (16.16). Duration 0 means
// the rest of the media after media_time (at least one tick); it is worked
// out when the movie is written. The edit is stored in the movie's time scale
// and sets the track's duration. 0, QTMUX_ERR_PARAM, QTMUX_ERR_MEMORY.
int qtmux_add_edit(QtmuxRoot *root, u32 track_ID, u64 duration, u64 media_time, u32 rate_fx);

// Finishes the movie: ends open chunks, writes the movie box after the media
// data and sets the media data's size. The root and its tables stay readable
// (get_sample_offsets) until it is destroyed.
int qtmux_finish_movie(QtmuxRoot *root);

// errno of the first failed write (0 when none).
int qtmux_io_errno(const QtmuxRoot *root);


// The additions the movie writer uses beside the calls above.

// Adds a sample entry given as bytes: the box {size = length + 8, type,
// payload}, written unchanged. The entry's 1-based index, or 0 when the root is
// unusable, length < 8, the payload is null or the track is unknown.
u32 add_raw_sample_entry(QtmuxRoot *root, u32 track_ID, u32 box_type, const u8 *payload,
                         u32 length);
// Adds a reference of reference_type from track_ID to referenced_track_ID
// (creating the track's reference box when missing). 0; -4 unusable root or
// movie; -1 unknown track; -2 out of memory.
int add_track_reference(QtmuxRoot *root, u32 track_ID, u32 reference_type, u32 referenced_track_ID);
// Writes `count` samples of `sample_size` bytes each (s->data holds all of
// them, s->dts is the first one's time) as one chunk at the end of the media
// data. 0; -4 bad argument (null root or data, track 0, count or size 0, a
// block of 4 GiB or more, too many samples); -3 a sample size other than the
// track's; -1 no usable file or track, or a failed write (the file is then
// marked failed); -2 out of memory.
int append_sample_block(QtmuxRoot *root, u32 track_ID, const QtmuxSample *s, u32 sample_size,
                        u32 count);
// Writes the block's `bytes` bytes at file offset `at` of the output
// descriptor fd (which may lie beyond the file's end). 0; QTMUX_FILL_SOURCE
// when the bytes could not be had (a failed read: the output stays usable);
// QTMUX_FILL_OUTPUT with errno set when writing failed.
typedef int (*QtmuxFill)(void *ctx, int fd, u64 at, u64 bytes);
constexpr int QTMUX_FILL_SOURCE = 1;
constexpr int QTMUX_FILL_OUTPUT = 2;
// append_sample_block with the bytes written by fill (s->data is not used).
// The same results, and -5 when fill gave QTMUX_FILL_SOURCE: nothing is
// recorded and the file is cut back to where the block began.
int append_sample_block_fill(QtmuxRoot *root, u32 track_ID, const QtmuxSample *s, u32 sample_size, u32 count,
                             QtmuxFill fill, void *ctx);
// Adds or updates the HDR colour boxes of the track's first sample entry,
// written with the entry: with has_mastering, 'mdcv' from `primaries`
// (green x, green y, blue x, blue y, red x, red y, white x, white y, units of
// 0.00002) and the maximum and minimum luminance (units of 0.0001 cd/m2);
// with has_light_level, 'clli' (MaxCLL, MaxFALL in cd/m2). 0; -1 for an
// unusable or finished root, an unknown track, a track that is not video or
// has no entry, or mastering asked for without primaries.
int set_hdr_boxes(QtmuxRoot *root, u32 track_ID, int has_mastering, const u16 primaries[8],
                  u32 max_luminance, u32 min_luminance, int has_light_level, u16 max_cll,
                  u16 max_fall);
// File offsets of the track's first `count` samples, in decode order, from its
// chunk offsets, chunk runs and sample sizes. The number written, or -1 for an
// unknown track.
i64 get_sample_offsets(QtmuxRoot *root, u32 track_ID, u64 *offsets, u32 count);
