// Clip export into a caller's sink: an opened clip becomes a CinemaDNG file
// set (one DNG per output slot, the sound as a Broadcast WAV) handed to an
// ExportSink whose callbacks open, close and account for every file; the
// ExportReport says what happened and export_report_json prints it. The
// export runs on the caller's thread, calls every sink member there and
// writes one file at a time; the sink, the clip and the report are borrowed.
// Without a frame hook a .lirvo clip's next frame is decoded on a second
// thread while a file is written: sink members leave the clip alone.
#pragma once
#include "core/clip/clip.h"

struct DecodedFrame;

// Results of export_clip (also the report's code).
enum {
    EXPORT_OK = 0,
    EXPORT_ERR_SINK = -3,       // the sink failed to open or close a file
    EXPORT_ERR_WRITE = -4,      // a write came up short
    EXPORT_ERR_DATA = -5,       // the clip's data is unusable
    EXPORT_ERR_CANCELLED = -6,
    EXPORT_ERR_MEMORY = -7,
    EXPORT_ERR_NAME = -8,       // a name problem
};

// Kinds of exported files (ExportFileInfo::kind).
enum {
    EXPORT_FILE_DNG = 0,
    EXPORT_FILE_WAV = 1,        // a WAV written by the export
    EXPORT_FILE_SOUND_COPY = 2, // a sound entry copied unchanged
    EXPORT_FILE_SIDECAR = 3,    // sidecar, gyro log or lens profile
};

// How a DNG file relates to its frame (ExportFileInfo::copy_kind).
enum {
    EXPORT_COPY_FRAME = 0,   // the frame's own slot
    EXPORT_COPY_REPEAT = 1,  // repeat of the previous good frame
    EXPORT_COPY_LEAD = 2,    // lead fill before the first good frame
};

// MIME texts handed to the sink.
extern const char EXPORT_MIME_DNG[];     // "image/x-adobe-dng"
extern const char EXPORT_MIME_WAV[];     // "audio/x-wav"
extern const char EXPORT_MIME_JSON[];    // "application/json"
extern const char EXPORT_MIME_OTHER[];   // "application/octet-stream"

constexpr int EXPORT_ERROR_BYTES = 256;
constexpr int EXPORT_BASE_BYTES = 512;
// Names handed to the sink are shorter than this.
constexpr int EXPORT_NAME_BYTES = 1024;
// Bad and partial slots kept in the report.
constexpr int EXPORT_SLOT_LIST = 32;

// The running counters, handed to the progress member after every file.
struct ExportProgress {
    i32 files_written;
    i32 files_expected;   // slots plus the other files planned
    i32 dng_written;
    i32 slots_expected;
    u64 bytes_written;
};

// One written file, handed to the file-written member.
struct ExportFileInfo {
    const char *name;      // the text handed to open
    i32 kind;              // EXPORT_FILE_*
    i32 source_index;      // archive record whose bytes it holds; .lirvo DNG: the
                           // frame being written; -1 none
    i64 slot;              // the number in a DNG file's name; -1 none
    i32 copy_kind;         // EXPORT_COPY_*
    u64 bytes;
    i32 timecode_offset;   // offset of the TimeCodes value in the file, 0 none
    i32 warp_offset;       // the warp parameters completed in the file
    i32 warp_bytes;
    i32 warp_source_frame; // -1 none
};

// How frame files are named: "%s%c%0*lld%s" with base, separator, digits and
// suffix; the number is the slot plus the slot base.
struct ExportNaming {
    i32 from_archive;      // 1: the archive's own frame names (or the REEL key)
    char base[EXPORT_BASE_BYTES];
    char separator;
    i32 digits;
    char suffix[8];
};

typedef int (*ExportOpenFn)(void *user, const char *name, const char *mime);
typedef int (*ExportCloseFn)(void *user, int fd, int ok);
typedef int (*ExportProgressFn)(void *user, const ExportProgress *progress);
typedef void (*ExportFileWrittenFn)(void *user, const ExportFileInfo *info);
typedef void (*ExportBeginFn)(void *user, const ExportNaming *naming, i64 slot_base, i64 slot_count,
                              const char *mime, i64 frame_file_bytes);
typedef int (*ExportFrameHookFn)(void *hook_user, ClipContext *clip, int frame, const DecodedFrame *previous,
                                 const u16 *previous_samples, DecodedFrame *out, int *gpu);
typedef void (*ExportFileListFn)(void *user, int count, char **names, const char **mimes, i64 *sizes);
typedef void (*ExportFrameSeenFn)(void *user, int frame, int rc, const DecodedFrame *rec,
                                  const DecodedFrame *reference);

// The caller's callbacks. Only open is required.
struct ExportSink {
    void *user;                       // handed to open, close, progress, file_written, begin, file_list,
                                      // frame_seen
    // Returns a C runtime descriptor the export writes to (never seeks or
    // reads); negative fails the export with -3.
    ExportOpenFn open;
    // ok is 1 when every byte was written, else 0 (the sink discards the
    // file). Non-zero with ok 1 fails the export with -3. Without it the
    // export never closes a descriptor.
    ExportCloseFn close;
    // After every file (after file_written); non-zero cancels with -6.
    ExportProgressFn progress;
    ExportFileWrittenFn file_written;
    // Read (relaxed) before every frame; non-zero cancels with -6. Another
    // thread may set it at any time.
    int *cancel;
    // Once, before any file.
    ExportBeginFn begin;
    // .lirvo clips: supplies a decoded frame instead of the slice decoder.
    // 0 done, -2 out of memory, else the frame is unusable.
    ExportFrameHookFn frame_hook;
    void *hook_user;
    // Once after begin: every file other than the DNG frames the export
    // plans (size -1 when not known in advance).
    ExportFileListFn file_list;
    // .lirvo clips: every frame in order once its turn comes, decoded (with
    // or without the hook) with the decode's or the hook's result rc, in
    // the record rec that holds it from now on, and reference, the record
    // whose samples filled its bad slices (null none). Records are the
    // export's and are reused: one holds a frame until a later frame is seen
    // in it. Unlike frame_hook, it leaves the frames to the decode threads.
    ExportFrameSeenFn frame_seen;
};

// What an export did. The JSON key of each field is in brackets.
struct ExportReport {
    i32 code;                      // [code]
    char err[EXPORT_ERROR_BYTES];  // [err]
    i32 frames;                    // [frames] frames of the clip
    i64 slots;                     // [slots]
    i32 repeats;                   // [repeats]
    i32 lead_fill;                 // [leadFill]
    i32 bad_frames;                // [badFrames]
    i32 timeline;                  // [timeline] 2 frame index, 1 TimeCodes, 0 numbers
    i32 index;                     // [index] the clip's frame-index state
    double fps;                    // [fps]
    i32 fpsi;                      // [fpsi] fps + 0.5 truncated
    double capture_fps;            // [captureFps]
    i32 speed_changed;             // [speedChanged]
    double audio_stretch;          // [audioStretch]
    i32 tc_patched;                // [tcPatched]
    i32 tc_absent;                 // [tcAbsent]
    i32 dng_unparsed;              // [dngUnparsed]
    i32 warp_frames;               // [warpFrames]
    i32 warp_full;                 // [warpFull]
    i32 warp_changed;              // [warpChanged]
    i32 warp_no_match;             // [warpNoMatch]
    i32 warp_prev_differs;         // [warpPrevDiffers]
    i32 warp_sets;                 // [warpSets]
    i32 bext_reserved;             // [bextReserved] non-zero reserved bytes cleared
    i32 audio;                     // [audio] the clip's sound kind
    i32 audio_written;             // [audioWritten]
    i32 audio_rate;                // [audioRate]
    i32 audio_channels;            // [audioChannels]
    u64 audio_offset;              // [audioOffset] sound kind 2: entry data offset
    u64 audio_size;                // [audioSize] sound kind 2: entry size
    i32 audio_start_src;           // [audioStartSrc] 1..5, as the timeline's start_src
    double audio_start;            // [audioStart] seconds
    u64 time_ref;                  // [timeRef] bext TimeReference
    i32 bext_added;                // [bextAdded]
    i32 wav_fixed;                 // [wavFixed] WAV sizes corrected
    i32 numbering;                 // [numbering]
    i64 slot_base;                 // [slotBase]
    i64 tc_start;                  // [tcStart] start timecode in frames at fpsi
    double tc_start_sec;           // [tcStartSec]
    i32 names_from_zip;            // [namesFromZip]
    char seq_base[EXPORT_BASE_BYTES];  // [seqBase]
    i32 sidecars;                  // [sidecars]
    i32 gcsv_renamed;              // [gcsvRenamed]
    i32 files;                     // [files]
    u64 bytes;                     // [bytes]
    // Printed only when damaged_records or crc_none is not 0.
    i32 damaged_records;           // [damagedRecords] .dng records the archive scan passed over
    char damage[CLIP_NOTE_BYTES];  // [damage] the first of them and why
    i32 crc_none;                  // [crcNone] frames the archive gives no CRC-32 for
    i32 special_records;           // [specialRecords] links and other non-files, never used (when not 0)
    i32 crc_fallback;              // [crcFallback] no frame passed its CRC-32: mismatched ones served (when 1)
    i32 skipped_files;             // [skippedFiles] sound or sidecar files whose records failed (when not 0)
    char skipped[EXPORT_ERROR_BYTES];  // [skipped] why the first of them was skipped
    i32 damaged_areas;             // [damagedAreas] .lirvo: areas the walk passed over (when not 0)
    u64 damaged_bytes;             // [damagedBytes] .lirvo: their bytes
    i32 lirvo;                     // 1 for a .lirvo export: the fields below are printed
    i32 partial_frames;            // [partialFrames]
    i32 slices_bad;                // [slicesBad]
    i32 slices_subst;              // [slicesSubst]
    i64 bad_slots[EXPORT_SLOT_LIST];  // [badSlots]
    i32 n_bad_slots;
    i64 partial_slots[EXPORT_SLOT_LIST];  // [partialSlots]
    i32 n_partial_slots;
    u64 clamped;                   // [clamped]
    i32 gcsv;                      // [gcsv]
    i64 imu_rows;                  // [imuRows]
    i64 imu_late;                  // [imuLate]
    i32 dec_gpu;                   // [decGpu]
    i32 dec_cpu;                   // [decCpu]
    i32 lens_profiles;             // [lensProfiles]
    double read_ms;                // [readMs]
    double dec_ms;                 // [decMs]
    double write_ms;               // [writeMs]
};

// Exports clip through sink. clip_name is the base of the default file names
// and must not hold '/' or '\\'. out (zeroed first; null allowed) gets the
// report. Returns EXPORT_OK or a negative EXPORT_ERR_* (also in out->code
// with its message in out->err). Files already handed to the sink stay
// there after a failure.
int export_clip(ClipContext *clip, const char *clip_name, const ExportSink *sink, ExportReport *out);
// Frees the frame records and the piece buffer a .lirvo export without a
// frame hook keeps for the next export in the process (nothing while an
// export has them). A long-running process calls it when it exports rarely.
void export_lirvo_release_records();

// The report as one JSON object (C locale, no spaces). Returns the length of
// the whole text. When it does not fit in len bytes: with a .lirvo part that
// alone does not fit, the text stops before that part; otherwise buf gets an
// empty text. Never a cut object.
int export_report_json(const ExportReport *report, char *buf, int len);

// Copies in to out (out_size bytes) keeping printable ASCII other than '"'
// and '\\' and well-formed 2- and 3-byte UTF-8 sequences (no surrogates);
// every other byte becomes `replacement`. Copies while four bytes of room
// remain; always NUL-terminates (out_size >= 1). Returns the bytes replaced.
int text_sanitize(const char *in, char *out, int out_size, char replacement);

// 1 for names ending in ".gcsv", ".jsonl" or ".lensprofile.json" (ASCII case
// ignored).
int is_sidecar_name(const char *name);
// A regular file entry with a sidecar name (links and other entries are never
// copied out).
int export_entry_is_sidecar(const ZipEntry *e);

// MIME of a file the export writes other than a DNG frame: "audio/x-wav" for
// ".wav", "application/json" for ".json", else "application/octet-stream"
// (ASCII case ignored).
const char *export_mime(const char *name);

// Bytes of the bext chunk the export writes: "bext", size 602, zeros except
// TimeReference (byte 346) and version 1 (byte 354).
constexpr int WAV_BEXT_BYTES = 610;
void wav_bext_build(u8 out[WAV_BEXT_BYTES], u64 time_reference);

// A .lirvo frame's time in microseconds for the gyro logs: its sensor
// timestamp plus half of its exposure and rolling-shutter skew (each only
// when stored and positive). 0 for a frame out of range or a clip that is
// not a .lirvo recording.
i64 lirvo_frame_mid_time(ClipContext *clip, int frame);

// round((a + b) x rate) as a sample position; 0 when not positive, not
// finite or beyond 64 bits.
u64 audio_samples_at(double a, double b, int rate);
