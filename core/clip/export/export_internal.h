// The export's shared state and the steps its files share: failures into the
// report, the sink's open/close/accounting, descriptor writes, frame naming,
// the archive entry copy and the two WAV writers with their header builders.
#pragma once
#include <atomic>

#include "core/clip/export/export.h"
#include "core/container/lirvo/lirvo_sound.h"

// Pieces of one write call, and of one archive or sound read: sound and
// sidecar files go through buffers of this size, whatever size they declare.
constexpr u64 EXPORT_WRITE_PIECE_BYTES = 16ull << 20;
constexpr u64 EXPORT_COPY_PIECE_BYTES = 1ull << 20;
static_assert(EXPORT_COPY_PIECE_BYTES == ZIP_STREAM_PIECE_BYTES);
// DNGPrivateData values longer than this are never blanked.
constexpr u32 EXPORT_PRIVATE_BLANK_MAX = 256;

// An archive sidecar, the slot its output name carries (-1: it keeps its
// own name) and that output name.
struct ExportSidecar {
    int entry;
    i64 slot;
    char *name;  // owned; null when no name shorter than EXPORT_NAME_BYTES could be made
};

// One export run. Lives on export_clip's stack.
struct ExportState {
    ClipContext *clip;
    const ExportSink *sink;
    ExportReport *rep;
    const char *clip_name;
    ExportNaming naming;
    ExportProgress progress;
    i64 slot_base;
    i64 slots;
    i64 *frame_slots;  // owned: the slot of every frame
    ExportSidecar *sidecars;  // owned: the archive's sidecars in archive order
    int n_sidecars;
    u8 *piece;  // owned: .lirvo frames' DNG strip piece buffer, reused from frame to frame
    u64 piece_cap;
};

// The number a slot carries in file names: slot + slot base, saturated.
static inline i64 export_slot_number(const ExportState *st, i64 slot)
{
    i64 n;
    return __builtin_add_overflow(slot, st->slot_base, &n) ? INT64_MAX : n;
}

// Stores code and message in the report and returns code.
int export_fail(ExportState *st, int code, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// 1 when the sink's cancel flag is set (a relaxed load: another thread may
// set it at any time).
int export_cancel_requested(const ExportState *st);

// Opens name through the sink: 0 with *fd_out, or -3 "the sink did not open".
int export_open(ExportState *st, const char *name, const char *mime, int *fd_out);
// Writes all n bytes in pieces of at most 16 MiB until done or a write
// returns less than 1: 0, or -1 when short.
int export_write(int fd, const void *data, u64 n);
// Hands fd back with ok 0 (nothing is reported about it).
void export_discard(ExportState *st, int fd);
// Closes a complete file (ok 1; -3 "the sink did not close" when the sink
// refuses) and accounts it: files, bytes, DNG files and repeats and lead
// fills by copy kind, the file-written member, then progress (-6).
int export_finish(ExportState *st, int fd, const ExportFileInfo *info);

// 1 when name ends in suffix (given in lower-case ASCII), case ignored.
int export_name_ends_with(const char *name, const char *suffix);
// The name of the sound entry copied unchanged without touching the report:
// 0, or -1 when it would take EXPORT_NAME_BYTES or more.
int export_sound_copy_name_make(const ExportState *st, int entry, char out[EXPORT_NAME_BYTES]);

// The frame file name of slot (number slot + slot base): 0, or -8 "clip
// name too long" when it would take EXPORT_NAME_BYTES or more.
int export_frame_name(ExportState *st, i64 slot, char out[EXPORT_NAME_BYTES]);
// RAW-ZIP naming for `numbers` = slots + slot base: the archive's pattern
// when every frame name follows it and it can number them, else the clip
// name. 0, or -8 "clip name too long".
int export_naming_init(ExportState *st, i64 numbers);
// The name of a sound entry copied unchanged: base + the entry name's
// extension (from its last '.' after the last '/'), sanitized with '_'.
// 0, or -8 when the name would be too long.
int export_sound_copy_name(ExportState *st, int entry, char out[EXPORT_NAME_BYTES]);

// Copies archive entry `entry` unchanged into a file `name` (kind, slot as
// given; source index = the entry), streamed through pieces of at most
// EXPORT_COPY_PIECE_BYTES whatever its method and declared size. 0 or an
// export code.
int export_zip_entry_copy(ExportState *st, int entry, const char *name, int kind, i64 slot);
// After a sound or sidecar file failed with rc: a record whose data cannot be
// read or unpacked only skips that file, counted and named in the report,
// and gives 0; any other failure (the sink's, a short write, out of memory,
// cancellation, names) stays rc.
int export_skip_file(ExportState *st, int rc);

// The RAW-ZIP sound entry (kind 1) rewritten with a bext TimeReference on
// the frames' timecode. 0 or an export code.
int export_wav_copy(ExportState *st, const char *name, double video_seconds);
// The .lirvo sound as a Broadcast WAV (iXML, chna, bext). 0 or an export code.
int export_lirvo_wav(ExportState *st, const char *name, const char *clip_name, double video_seconds);

// The .lirvo export, after the name checks and the report set-up: frames
// decoded once (or by the sink's frame hook) and written as DNGs at their
// slots, the WAV, the gyro logs, the lens profiles. 0 or an export code (also
// in the report).
int export_lirvo(ExportState *st);
// How a .lirvo export without a frame hook decodes: 0 (always, outside
// tests) its own choice (decode threads as the processors allow), n > 0 that
// many decode threads (at most 3), -1 every frame in turn on the calling
// thread.
extern std::atomic<int> export_lirvo_decoders;
#ifdef VX_TESTING
inline void export_lirvo_test_decoders(int n) { export_lirvo_decoders.store(n, std::memory_order_relaxed); }
#endif
// Writes one DNG file of frame (samples: its whole frame) at slot with the
// slot's TimeCodes and, with with_private, the recorder's timecode text;
// frame_index is the source index of the file info. 0 or an export code.
int export_lirvo_frame_write(ExportState *st, const DecodedFrame *frame, const u16 *samples, i64 slot, int copy_kind,
                             int frame_index, int with_private);

// ---- WAV pieces shared by both writers.

// Data bytes for frames x block_align behind a data chunk head at data_head:
// cut so that the RIFF size stays within 32 bits (*cut set), then to whole
// sample frames.
u64 wav_data_bytes(i64 frames, int block_align, u64 data_head, int *cut);
// audio_start_estimate with the clip's offset and stretch; the start and its
// source go into the report.
double export_sound_start(ExportState *st, int source, double video_seconds, double sound_seconds);
// Fills `frames` sample frames from sample frame `first` into buf: 0, or -1
// for a short read.
typedef int (*WavReadFn)(ExportState *st, void *user, i64 first, i64 frames, u8 *buf);
// Opens name as "audio/x-wav", writes the header, data_bytes of samples read
// through read_fn in 4 MiB pieces and the pad byte of an odd size, then
// closes and accounts it (file kind 1, slot -1); "audioWritten" on success.
// A failed read gives -5 with read_message, a short write -4.
int export_wav_write(ExportState *st, const char *name, const u8 *header, u64 header_bytes, u64 data_bytes,
                     int block_align, WavReadFn read_fn, void *user, int source_index, const char *read_message);

// ---- Broadcast WAV pieces, built from plain inputs.

// "%u000/1000" for den 1, "%lld/1000" of round(num x 1000 / den), "0/1000"
// for den 0.
void bwf_rate_rational(u32 num, u32 den, char out[32]);
// "%u" for den 1, "%.3f" of num / den, "0.000" for den 0.
void bwf_rate_decimal(u32 num, u32 den, char out[32]);
// "%.6f" with trailing zeros and then a trailing '.' removed.
void bwf_stretch_text(double stretch, char out[64]);

// What the iXML text says.
struct BwfIxml {
    const char *clip_name;       // PROJECT, after sanitizing
    u32 recorded_num, recorded_den;  // the recorded frame rate
    u32 played_num, played_den;      // the played frame rate
    int note;                    // 1: the NOTE form (speed-changed sound)
    double stretch;              // capture fps / fps
    int file_rate;               // the file's sample rate
    int recorded_rate;           // the rate the sound was recorded at
};
// The iXML text into out: its length, or -1 when longer than 1,535 bytes.
int bwf_ixml_build(const BwfIxml *x, char out[2048]);

// The sound format of a written Broadcast WAV.
struct BwfFormat {
    int float_samples;  // 1: format tag 3, 18-byte fmt and a fact chunk
    int channels;
    int rate;
    int bits;
    int block_align;
    i64 frames;
};
constexpr u32 BWF_HEADER_MAX_BYTES = 12 + 26 + 8 + 1536 + 12 + 76 + WAV_BEXT_BYTES + 8;
// The whole header up to the data payload (RIFF, fmt, iXML, fact, chna,
// bext, data head) into out; the data size is frames x block align cut to
// the RIFF limit. Returns the header length; *data_bytes_out gets the data
// size, *cut_out 1 when the RIFF limit cut it.
u32 bwf_header_build(const BwfFormat *f, const char *ixml, int ixml_len, u64 time_reference,
                     u8 out[BWF_HEADER_MAX_BYTES], u64 *data_bytes_out, int *cut_out);

// ---- The planned file list handed to the sink's file-list member.

struct ExportFileList {
    char **names;  // owned copies
    const char **mimes;
    i64 *sizes;
    int count;
    int cap;
    int failed;  // a growth failed: the list is dropped, the export goes on
};
// Appends a copy of name: 0, or -1 when the list could not grow (it is then
// marked failed and takes no more entries).
int export_list_add(ExportFileList *list, const char *name, const char *mime, i64 size);
void export_list_free(ExportFileList *list);
// Hands the list to the sink's file-list member unless it failed.
void export_list_deliver(ExportState *st, const ExportFileList *list);
// Growth beyond this many entries fails; negative (always, outside tests):
// no limit.
extern int export_list_limit;
#ifdef VX_TESTING
inline void export_list_test_limit(int n) { export_list_limit = n; }
#endif

// ---- Archive sidecars.

// Lists the archive's sidecars and, unless the frame numbers follow the
// sensor timestamps, gives "<prefix>-NNNNNNNN.gcsv" logs the slot of their
// frame (none when two would share a name). Then settles every sidecar's
// output name, the one name the file list, the copies and every planning
// sink see: the first sidecar in archive order under a name (ASCII case
// ignored, as output folders may) keeps it, a later one gets "-2", "-3", ...
// before its suffix, the first such name no other sidecar has. 0, or -7.
int export_rename_gcsv(ExportState *st);
// Frees the sidecars and their names.
void export_sidecars_free(ExportState *st);
// A sidecar's name before collisions are settled: base, separator and slot
// for a numbered log, else its own base name sanitized. 0, or -1 when it
// would be too long.
int export_sidecar_name(const ExportState *st, const ExportSidecar *sc, char out[EXPORT_NAME_BYTES]);
// The RAW-ZIP file list (sound file first, then the sidecars) handed to the
// sink's file-list member when it has one.
void export_zip_file_list(ExportState *st);
// Copies every sidecar unchanged under its output name. 0 or an export code.
int export_zip_sidecars(ExportState *st);

// ---- Gyro logs and lens profiles of a .lirvo clip.

// Bytes of the header buffer (the header must be shorter) and of the row
// buffer.
constexpr int GCSV_HEADER_BYTES = 8192;
constexpr u64 GCSV_ROW_BUFFER_BYTES = 1ull << 20;

// Rows collected before a write.
struct GcsvRows {
    char *data;
    u64 len;
    u64 cap;
};
// Appends the row "time,gx,gy,gz,ax,ay,az\n" (gyroscope with 6 decimals,
// accelerometer with 5; a value that lies exactly halfway at that precision
// is rounded away from zero): 0, or -1 when it does not fit (nothing added).
int gcsv_row_append(GcsvRows *rows, i64 time, const float values[6]);

// One .gcsv log per run of frames on consecutive slots (slots[] as the slot
// map gives them), rows of the samples (sorted by time) timed on the frames.
// Nothing without samples. 0 or an export code; "imuLate" counts the samples
// that came behind a frame already passed.
int export_gcsv(ExportState *st, const i64 slots[], const LirvoImuSample *samples, i64 sample_count);
// One .lensprofile.json per change of the lens-profile blob along the
// frames. With a list: adds each (name, "application/json", blob size) and
// returns the number of profiles planned. Without: writes them, 0 or an
// export code.
int export_lens_profiles(ExportState *st, const i64 slots[], ExportFileList *list);
