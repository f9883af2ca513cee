// Timeline: which source frame every output slot of a clip shows and when,
// under one timing kind (shot, grid, ignore), with the exact frame rate, the
// start timecode and the sound plan. timeline_build fills the caller's record
// from an opened ClipContext; timeline_free frees its arrays. One thread at a
// time uses a timeline.
#pragma once
#include "core/clip/clip.h"

struct LirvoReader;

// Timing kinds (Timeline::timing).
enum {
    TIMELINE_SHOT = 0,    // one slot per readable frame at its sensor time
    TIMELINE_GRID = 1,    // one slot per grid position; holes repeat, lead fill before the first
    TIMELINE_IGNORE = 2,  // one slot per readable frame, evenly spaced
};

// Slot kinds (TimelineSlot::kind).
enum {
    TIMELINE_SLOT_FRAME = 0,   // the frame itself
    TIMELINE_SLOT_REPEAT = 1,  // repeat of the previous good frame
    TIMELINE_SLOT_LEAD = 2,    // lead fill before the first good frame
};

// Why sound is or is not offered (TimelineAudio::reason).
enum {
    TIMELINE_AUDIO_OFFERED = 0,
    TIMELINE_AUDIO_NONE = 1,         // the clip has no sound
    TIMELINE_AUDIO_NO_STRETCH = 2,   // speed-changed clip without a known stretch
    TIMELINE_AUDIO_UNUSABLE = 3,     // unsupported or unreadable sound
    TIMELINE_AUDIO_NOTHING = 4,      // nothing left to play
};

// Where the sound's start came from (TimelineAudio::start_src).
enum {
    AUDIO_START_OFFSET = 1,     // archive comment AudioOffsetUs
    AUDIO_START_BEXT = 2,       // WAV bext TimeReference
    AUDIO_START_ESTIMATE = 3,   // aligned to the end of the pictures
    AUDIO_START_NONE = 4,       // nothing usable: start 0
    AUDIO_START_LIRVO = 5,      // first .lirvo sound chunk
};

// Most slots a timeline may have; more means a corrupt frame list.
constexpr i64 TIMELINE_MAX_SLOTS = 50000000;

struct TimelineSlot {
    i32 frame;  // the source frame shown
    u8 kind;    // TIMELINE_SLOT_*
    u8 first;   // 1 when this slot is the first to show its picture
};

// The sound plan: which source samples go with the slots. The JSON key of
// each field is in brackets.
struct TimelineAudio {
    u32 kind;           // [kind] the clip's sound_kind
    u32 offer;          // [offer] 1 when sound is delivered with the slots
    i32 reason;         // [reason] TIMELINE_AUDIO_*
    i32 out;            // [out] 1 PCM, 2 AAC
    i32 entry;          // [entry] the sound entry, -1 for .lirvo
    u64 entry_offset;   // [entryOffset] file offset of the entry's data
    u64 entry_size;     // [entrySize] the entry's uncompressed size
    i32 rate;           // [rate] sample frames per second
    i32 channels;       // [channels]
    i32 format;         // [format] 1 PCM integer, 3 float
    i32 bits;           // [bits]
    i32 block_align;    // [blockAlign] bytes per sample frame
    u64 data_offset;    // [dataOffset] file offset of the PCM data (WAV)
    u64 data_bytes;     // [dataBytes] src_frames x block_align
    u32 media_ts;       // [mediaTs] MP4: media time scale
    u64 media_dur;      // [mediaDur] MP4: sum of sample durations
    i64 au_count;       // [auCount] MP4: AAC access units
    i32 aot;            // [aot] MP4: AAC audio object type
    i32 frame_len;      // [frameLen] MP4: samples per access unit
    u8 asc[64];         // [asc] MP4: AudioSpecificConfig
    u32 asc_len;
    i32 delay;          // [delay] MP4: encoder delay in samples
    i32 delay_src;      // [delaySrc] 0 none, 1 edit list, 2 iTunSMPB
    i32 padding;        // [padding] MP4: remainder samples at the end
    i64 decoded;        // [decoded] MP4: au_count x frame_len
    i64 src_frames;     // [srcFrames] playable source sample frames
    double src_dur;     // [srcDur] src_frames / rate
    double stretch;     // [stretch] the clip's audio_stretch
    i32 start_src;      // [startSrc] AUDIO_START_*
    double start;       // [start] seconds from the first slot to the first sample
    i64 start_samples;  // [startSamples] llround(rate x start)
    i64 pad;            // [pad] silent sample frames before the sound
    i64 skip;           // [skip] source sample frames skipped
    i64 play;           // [play] source sample frames delivered after the skip
    i64 out_frames;     // [outFrames] sample frames the slots span
    u64 time_ref;       // [timeRef] samples since midnight of the delivered sound
    LirvoReader *lirvo;  // .lirvo sound: the clip's reader (not owned)
};

struct Timeline {
    u32 timing;          // TIMELINE_SHOT, _GRID, _IGNORE
    i32 frames;          // the clip's frame count
    i64 slots;           // grid: grid_slots; shot and ignore: good frames
    i64 grid_slots;      // last frame's grid slot + 1
    i32 repeats;         // grid: slots repeating the previous good frame
    i32 lead_fill;       // grid: slots before the first good frame; else 1 when
                         // the first slot's frame is not frame 0
    i32 bad_frames;
    i32 good_frames;     // frames that have a slot
    u32 source;          // positions from: 2 sensor timestamps, 1 TimeCodes, 0 numbers
    i32 index_state;     // the clip's frame-index state
    double fps;          // the clip's rate, 24 when unknown
    i32 fps_num, fps_den;  // the rate as an exact fraction
    double capture_fps;
    u32 speed_changed;
    double duration;       // seconds the slots cover
    double shot_duration;  // the clip's real duration
    i64 end_us;            // end of the last slot
    i32 gaps;              // shot/ignore: intervals above 1.5 frame periods
    i64 max_gap_us;        // shot/ignore: longest interval; grid: one period
    i32 fpsi;              // timecode rate: floor(fps + 0.5), at least 1
    i32 numbering;         // the clip's numbering_check
    i64 tc_base;           // numbering 1: the first frame's name number
    u64 tc_frames;         // start timecode as a frame count at fpsi
    i32 tc_hh, tc_mm, tc_ss, tc_ff;  // hours not wrapped at 24
    i32 tc_tmcd_ok;        // 1 when fpsi < 256
    TimelineAudio audio;
    i64 *frame_slot;       // per frame: its grid slot
    i64 *frame_us;         // per frame: presentation time, strictly increasing
    i64 *frame_out;        // per frame: grid its slot; else its slot index, -1 when bad
    u8 *frame_bad;         // per frame: 1 when unreadable
    TimelineSlot *slot_map;  // per slot
    char error[CLIP_ERROR_BYTES];
};

// Builds the timeline of clip into t (zeroed first, so a built timeline must
// be freed before it is built again): 0, or -1 with t->error.
// A timing outside 1..2 counts as shot. The clip is not const: TimeCodes not
// yet read are read first, which may re-sort its frame list. After a failure
// arrays may stay allocated: timeline_free releases them in every case.
int timeline_build(Timeline *t, ClipContext *clip, int timing);
// Frees the arrays and nulls them; the record stays the caller's. Null allowed.
void timeline_free(Timeline *t);
// "grid" (1), "ignore" (2), otherwise "shot".
const char *timeline_timing_name(int timing);

// Marks a frame unreadable and rebuilds the slot map (the sound plan stays).
// 0, also for an index out of range or a frame already marked; -1 with "no
// whole frame" when no good frame is left (the timeline then has no slots).
int timeline_mark_bad_frame(Timeline *t, int frame);

// Microseconds of grid slot `slot`: (slot x fps_den x 1e6 + fps_num / 2) /
// fps_num, with fps_num 24 when not positive and fps_den 1 when below 2.
i64 timeline_grid_us(const Timeline *t, i64 slot);
// Time of a slot: grid timing its grid time; otherwise 0 below slot 1, its
// frame's time below `slots`, end_us beyond.
i64 timeline_slot_us(const Timeline *t, i64 slot);
// frame_us[frame]; 0 out of range.
i64 timeline_frame_us(const Timeline *t, int frame);
i64 timeline_end_us(const Timeline *t);
// The frame's slot (grid: its grid slot); -1 out of range.
i64 timeline_frame_slot(const Timeline *t, int frame);
// The slot to show at a time: grid timing floor(fps_num x us / (fps_den x
// 1e6) + 0.5), not clamped to the slots; otherwise the nearer of the two
// slots around the time (the later on a tie), slot 0 before the second slot
// and the last slot past it. -1 without slots. No allocation.
i64 timeline_slot_at_us(const Timeline *t, i64 us);

// Edit-list entries for the sound track of a movie with time scale
// movie_scale: an empty edit for the pad (media time -1), then the sound
// from its skip; media_scale is the track's time scale, or 0 for the sound's
// own (the rate for PCM, the MP4 media time scale for AAC). Returns 0..2
// entries; 0 also when a value does not fit 64 bits.
int timeline_audio_edits(const Timeline *t, u32 movie_scale, i32 media_scale, i64 durations_out[2],
                         i64 media_times_out[2]);

// Slots of the clip's frames: slots_out[i] for each frame (the caller gives
// frame_count entries), in the frame order after any TimeCodes still unread
// were read. Returns the slot count (last frame's slot + 1), 0 without frames.
i64 export_slot_map(ClipContext *clip, i64 slots_out[]);

// Where the sound starts against the first picture, in seconds. Sources 1 and
// 2 keep clip_start; otherwise the sound is taken to end with the pictures,
// 0.11 s later per unit of stretch, when that start lies inside [-2g, 4g] (g
// = max(stretch, 1)) and the sound has a length (source 3), else 0 (source
// 4). out_source gets the source; null allowed.
double audio_start_estimate(int source, double clip_start, double video_seconds, double sound_seconds,
                            double stretch, int *out_source);
