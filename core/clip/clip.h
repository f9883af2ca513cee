// ClipContext: one opened clip, whatever its container. clip_open fills the
// caller's context from a descriptor (which stays the caller's and is never
// closed here); clip_close frees what the context owns and zeroes it. One
// thread at a time uses a context; several contexts may share one file.
#pragma once
#include "core/base/vx_base.h"
#include "core/container/dng/dng_info.h"
#include "core/container/lirvo/lirvo_sound.h"
#include "core/container/lirvo/raw_table.h"
#include "core/container/zip/zip_archive.h"

struct LirvoOpenOptions;
struct LirvoReader;
struct LirvoFrame;
struct WorkerPool;

// Bits of clip_open's flags.
constexpr u32 CLIP_OPEN_NO_WARP_SCAN = 0x1;      // keep the first frame's warp as parsed
constexpr u32 CLIP_OPEN_NO_TC_DECOMPRESS = 0x2;  // compressed records keep unknown TimeCodes
constexpr u32 CLIP_OPEN_HEAD_ONLY = 0x4;         // first frame: TIFF head and IFD area only
constexpr u32 CLIP_OPEN_KEEP_RECORD = 0x8;       // keep the first frame's whole record
constexpr u32 CLIP_OPEN_LIRVO = 0x10;            // accept .lirvo files

// Container kinds (ClipContext::container).
enum { CLIP_CONTAINER_ZIP = 0, CLIP_CONTAINER_LIRVO = 1 };

// Sound kinds (ClipContext::sound_kind).
enum {
    CLIP_SOUND_NONE = 0,
    CLIP_SOUND_WAV = 1,    // WAV PCM entry, header parsed
    CLIP_SOUND_MP4 = 2,    // MP4/M4A entry
    CLIP_SOUND_OTHER = 3,  // AAC, FLAC, Opus, a compressed entry, or an unusable WAV
    CLIP_SOUND_LIRVO = 4,  // the .lirvo file's own sound
};

// How the sound offset was found (ClipContext::sync_source).
enum {
    CLIP_SYNC_NONE = 0,
    CLIP_SYNC_AUDIO_OFFSET = 1,  // archive comment AudioOffsetUs
    CLIP_SYNC_BEXT = 2,          // bext TimeReference
    CLIP_SYNC_LIRVO_CHUNK = 3,   // timestamp of the first .lirvo sound chunk
};

// Message field sizes.
constexpr int CLIP_ERROR_BYTES = 256;
constexpr int CLIP_NOTE_BYTES = 160;

// One frame of the clip.
struct ClipFrame {
    i32 record;     // RAW-ZIP: index of the frame's .dng entry; .lirvo: index in the reader
    i64 position;   // slot on the clip's time axis
    i64 number;     // RAW-ZIP: number ending the entry name (-1 none); .lirvo: the slot
    i64 sensor_ts;  // sensor timestamp in ns, 0 when unknown
};

struct ClipContext {
    ZipArchive zip;  // the archive directory; its descriptor is the clip's
    ClipFrame *frames;  // owned; sorted by position (ties by record), or by
                        // sensor timestamp when the frame index was accepted
    i32 frame_count;

    // Sound.
    i32 sound_kind;             // CLIP_SOUND_*
    i32 sound_entry;            // -1 none
    u64 sound_data_offset;      // file offset of the sound data
    u64 sound_data_bytes;
    i32 sound_format;           // WAV format tag (0xFFFE: the sub-format's)
    i32 sound_channels;
    i32 sound_rate;             // sample frames per second
    i32 sound_bits;
    i32 sound_block_align;      // bytes per sample frame
    i64 sound_frames;
    i32 sound_truncated;        // the data chunk claimed more (or 0) bytes: cut to the entry
    i32 bext_present;
    u64 bext_time_reference;    // samples since midnight
    i32 gyro_entry;             // .gcsv, -1 none
    i32 lens_entry;             // .lensprofile.json, -1 none

    // Archive comment.
    i32 has_comment;
    i32 comment_width, comment_height, comment_bits;
    i32 raw_debayer;
    double comment_fps;         // 0 unless a rate in (0, 1000]
    i64 duration_ms;
    i64 avg_bitrate_bps;
    char raw_type[32];
    char raw_quantization_type[32];
    i32 audio_offset_given;
    i64 audio_offset_us;
    double audio_stretch;       // 0 when absent
    char app_version[128];

    // Numbering and frame index.
    i32 numbering_mark;         // 0 absent, 1 "sensor", -1 another value
    i32 numbering_check;        // 0 no mark, 1 numbers agree, -1 failed or not run
    char numbering_text[CLIP_NOTE_BYTES];
    i32 index_entry;            // .frames.csv, -1 none
    i32 index_state;            // 0 none, 1 accepted, -1..-4 rejected
    i32 index_rows;
    char index_text[CLIP_ERROR_BYTES];
    double *frame_times;        // owned, seconds from the first frame; null
                                // unless the timeline runs by sensor timestamps
    i64 first_ts;

    // Timecode and sync.
    i64 start_tc;               // start as a frame count at round(fps)
    i32 tc_source;              // -1 no mark, 0 mark with source 0, 1 local, 2 UTC
    i32 sync_source;            // CLIP_SYNC_*
    double sound_offset;        // seconds from the first picture to the sound's start
    char sync_text[CLIP_NOTE_BYTES];

    // First frame and rates.
    DngInfo first_dng;          // owned (.lirvo: a copy of first_frame's)
    i32 first_dng_ok;
    u64 max_record_bytes;       // largest plausible uncompressed .dng entry
    double fps;                 // playback rate
    i32 fps_source;             // 0 default, 1 DNG FrameRate, 2 comment, 3 .lirvo header
    double capture_fps;
    i32 speed_changed;

    // Frame order.
    i64 first_pos, last_pos;
    i64 missing_slots;
    i32 out_of_order;
    i32 repeats;
    i32 small_records;          // .dng entries under 8 bytes
    i32 first_wrapped;

    // TimeCodes.
    i32 tc_checked;
    i32 tc_agree;
    i32 positions_from_tc;
    i64 *frame_tcs;             // owned, per frame, -1 unknown
    i32 tcs_known;
    i32 positions_forced;

    // Records.
    u64 first_record_bytes;
    i32 first_record_method;
    i32 compressed_records;     // .dng entries that are not STORE
    i32 damaged_records;        // .dng records the archive scan passed over (frames missing)
    i32 crc_none_records;       // .dng entries the archive gives no CRC-32 for: never checked
    char damage_text[CLIP_NOTE_BYTES];  // the first damaged .dng record and why
    i32 special_records;        // links, devices and other entries that are not files: never used
    ZipDecoder decoder;
    u8 *tc_scratch;             // owned, max_record_bytes, made on first use
    u32 open_flags;
    i32 first_head_only;
    u8 *first_record;           // owned copy of the first record (CLIP_OPEN_KEEP_RECORD)
    u64 first_record_len;

    char error[CLIP_ERROR_BYTES];

    i32 container;              // CLIP_CONTAINER_*

    // .lirvo only; a RAW-ZIP context leaves them zero.
    LirvoReader *lirvo;         // owned
    LirvoFrame *first_frame;    // owned: the first whole frame; first_dng is a
                                // shallow copy of its description
    RawTableSet raw_tables;     // the decode tables; they borrow the pool
    WorkerPool *pool;           // frame loads of this clip run on it; owned
                                // unless pool_borrowed
    i32 pool_borrowed;          // 1: the pool is another's (clip_share_pool)
    LirvoAudioFormats sound_summary;
    i32 lirvo_level;            // 0..3 from the k value (Lossless, HQ, SQ, LT), -1 other
    float lirvo_k;              // the header's k value, 0 when not positive or no header
    i32 lirvo_bits;             // the first whole frame's bits, or the header's raw bits
    i32 lirvo_log;              // the table's (kind 2) or the header's logarithmic flag
    i32 lirvo_kind;             // first whole frame's table kind: 0 none, 1 cond. mean, 2 bit depth
    i64 expected_frames;        // frames the recording should have
    i32 lost_frames;            // expected minus present, 0 when not fewer
    i32 frames_past_end;        // frames whose chunk reaches past the end of the file
    u64 max_chunk_bytes;        // bounds any frame's payload: the first whole
                                // frame's payload, raised to the largest frame chunk
};

// Opens the clip on fd into ctx (zeroed first): 0, or negative with ctx->error
// set. A RAW-ZIP archive opens even when its first frame cannot be described
// (first_dng_ok 0). `lirvo_options` go to the .lirvo open; null for none.
// After a failure clip_close is still allowed (and needed for nothing).
int clip_open(ClipContext *ctx, int fd, u32 flags, const LirvoOpenOptions *lirvo_options);
// The .lirvo branch of clip_open (no signature test): 0, or negative with
// ctx->error set (-2 when the options' progress callback cancelled). Damage
// never fails it; a recording without any whole frame does.
int clip_open_lirvo(ClipContext *ctx, int fd, u32 flags, const LirvoOpenOptions *lirvo_options);
// clip_open without .lirvo options.
int clip_open_nocache(ClipContext *ctx, int fd, u32 flags);
// clip_open with flags 0 and no options.
int clip_open_plain(ClipContext *ctx, int fd);
// Frees what the context owns and zeroes it; safe on a zeroed context; null allowed.
void clip_close(ClipContext *ctx);

// Accessors. Frame indexes are clamped to 0..frame_count-1 unless said.
// Seconds of frame i from the first frame.
double clip_frame_time(const ClipContext *ctx, int frame);
i64 clip_frame_pos(const ClipContext *ctx, int frame);
// Index of the last frame starting at or before t (1e-6 s tolerance); 0
// before the first frame.
int clip_frame_at_time(const ClipContext *ctx, double seconds);
double clip_duration(const ClipContext *ctx);
// Slots spanned by the gap before frame i (at least 1; 1 for frame 0, an
// index out of range or a clip without frame times).
i64 clip_frame_step(const ClipContext *ctx, int frame);
// The start timecode in seconds of the day (3600 for the default start).
double clip_start_seconds(const ClipContext *ctx);
// Reads frame i's .dng record into buf: its size, or a ZIP_ERR_* code; -1 for
// an index out of range or a .lirvo clip.
i64 clip_read_frame_record(ClipContext *ctx, int frame, void *buf, size_t cap);
// 1 when frame i's .dng record is worth a buffer of its uncompressed size:
// its data lies within the archive and its sizes are ones a read can give
// (at most 1 GiB, and no more than its compression can expand to); 0 else,
// and for an index out of range or a .lirvo clip.
int clip_frame_record_plausible(const ClipContext *ctx, int frame);
// The same through the caller's decoder.
i64 clip_read_frame_record_with(ClipContext *ctx, int frame, void *buf, size_t cap, ZipDecoder *dec);

// Reads count sample frames of a .lirvo clip's sound from sample frame first
// into out (room for count x sound_block_align bytes); gaps read as zeros.
// The frames delivered, or -1 for a RAW-ZIP clip or a failed read. It uses
// no buffer of the reader, so it may run on another thread while frames of
// the same context load.
i64 clip_read_audio(ClipContext *ctx, i64 first, i64 count, void *out);
// 1 when the n bytes of name end with suffix (lower case), ASCII case
// ignored; the archive's entry roles are found by these endings.
int clip_name_ends_with(const char *name, size_t n, const char *suffix);

// "Lossless", "HQ", "SQ" or "LT" for .lirvo levels 0..3, "" otherwise.
const char *clip_level_name(const ClipContext *ctx);

// Threads of the pool that a .lirvo open on the calling thread creates:
// thread-local; unless set, one less than the processors the process may use
// (vx_cpu_count), from 1 to 16; n <= 0 restores that (pool_create caps at 16).
void clip_set_pool_threads(int n);
int clip_pool_threads();
// A .lirvo open on the calling thread decodes on this pool instead of making
// one of its own: thread-local, borrowed (it must outlive the clip, which
// leaves it alone on close); null restores pools of their own. Clips that
// share a pool post their frames into it side by side, and frames posted
// first finish first.
void clip_share_pool(WorkerPool *pool);

// Four SMPTE bytes (frames, seconds, minutes, hours; BCD, units in the low
// nibble) as a frame count at round(fps); -1 when a digit is invalid.
i64 timecode_bcd_frames(const u8 bcd[4], double fps);
// The DngInfo's first TimeCodes value at the clip's rate; -1 when absent or invalid.
i64 clip_timecode_frames(const ClipContext *ctx, const DngInfo *info);

// Frame TimeCodes read from records. Both give the TimeCodes as a frame count
// at round(fps), or -1 when unknown (no TimeCodes, an invalid digit, an
// unreadable record, or a compressed record under CLIP_OPEN_NO_TC_DECOMPRESS
// or above max_record_bytes). A record of the first record's size is read
// by 8 bytes at the first frame's TimeCodes offset.
i64 clip_frame_timecode_at(ClipContext *ctx, int record);
i64 clip_frame_timecode(ClipContext *ctx, int frame);

// Positions from TimeCodes: a = frame 1's, b = the last frame's. Makes
// frame_tcs (the first frame's own when it is consistent, else a - 1 with
// first_wrapped set), interpolates the positions and commits them when every
// TimeCodes value is known. 0, or -1 when out of memory.
int clip_positions_from_timecodes(ClipContext *ctx, i64 a, i64 b);
// Positions from the known entries of frame_tcs: linear between known ones
// (rounded), raised where a known value would not increase
// (positions_forced), one more per frame after the last known one.
void clip_interpolate_positions(ClipContext *ctx);
// When every TimeCodes value is known: positions become them and the frames
// are sorted by (position, record) with frame_tcs. 1 when the values were
// not strictly increasing, 0 when they were, -1 when some are unknown.
int clip_positions_commit(ClipContext *ctx);
// Reads every unknown TimeCodes value, interpolates and commits. The frame
// list may be re-sorted. 0, or -1 without frame_tcs or when any stays unknown.
int clip_fill_timecodes(ClipContext *ctx);
// Records a TimeCodes value learnt elsewhere for an unknown entry and, with
// reinterpolate, moves the positions after the previous known frame until a
// known frame keeps its position. 0, or -1 when refused (no frame_tcs, an
// index out of range, a known entry, a negative value, or frame 0 of a clip
// whose first frame was wrapped).
int clip_add_frame_timecode(ClipContext *ctx, int frame, i64 tc, int reinterpolate);
