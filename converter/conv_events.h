// vxconv's events: one JSON object per line on standard output, key "ev"
// first, numbers in the C locale whatever the process locale, non-finite
// numbers as 0. The printers take the stream so that tests can capture it;
// the runs pass stdout. Each printer writes one whole line; those that end a
// phase (start, progress, done, error, encoders, info, the sound note) flush.
// The error table and the writers are reentrant; printing to one stream is
// the caller's thread's job.
#pragma once
#include <cstdio>

#include "core/base/vx_base.h"

struct ClipSummary;
struct EncoderInfo;

// Writes text as a JSON string: quotation marks around it, a backslash before
// '"' and '\\', bytes 1..31 as \u00xx, valid UTF-8 unchanged and U+FFFD for
// every byte that is not part of a valid UTF-8 sequence (file names need not
// be UTF-8; the line must stay valid JSON). Null writes "".
void json_write_string(FILE *f, const char *text);
// Copies text into out (cap bytes, cap >= 1) as valid UTF-8: valid sequences
// unchanged, U+FFFD for every byte that is not part of one, cut before the
// first character that would not fit whole. Returns the bytes written.
size_t conv_utf8_copy(char *out, size_t cap, const char *text);

// The message of an error code; "Internal converter error" for an unknown or
// null code.
const char *conv_error_message(const char *code);
// Prints {"ev":"error","code":...,"msg":...,"detail":...} to stdout and
// flushes; a null detail prints "".
void conv_error_event(const char *code, const char *detail);
void conv_ev_error(FILE *f, const char *code, const char *detail);
// The failed CinemaDNG export: code (a table word), its message, seconds
// since start and the export report (JSON text inserted unchanged).
void conv_ev_error_export(FILE *f, const char *code, double sec, const char *result_json);

// Wall-clock seconds (calendar time with nanoseconds).
double conv_clock();

// start of the H.264/HEVC run.
struct ConvStartVideo {
    const char *clip, *out;
    i64 frames;
    i32 w, h;
    double fps, stretch;
    const char *timing;  // "shot", "grid", "ignore"
    const char *dev;     // "gpu" or "cpu"
    i32 vui[3];          // colour primaries, transfer, matrix codes
    u64 shift;           // composition shift in ticks
    const char *encoder; // the encoder's description
    const char *gl;      // "vendor | renderer", empty on the processor
    const char *tmp;     // the file written until the movie is finished; none when null
};
void conv_ev_start_video(FILE *f, const ConvStartVideo *e);

// start of the CineForm run.
struct ConvStartCineform {
    const char *clip, *out;
    i64 frames;
    i32 w, h;
    double fps, stretch;
    const char *timing;
    const char *isa; // kernel set name
    i32 workers;
    const char *dev; // "gpu" or "cpu"
    const char *enc; // "gpu" or "cpu"
    const char *gl;
    const char *tmp; // as in ConvStartVideo
};
void conv_ev_start_cineform(FILE *f, const ConvStartCineform *e);

// start of the CinemaDNG road.
void conv_ev_start_cdng(FILE *f, const char *clip, const char *out_dir);

// progress of the movie runs (slots) and of the CinemaDNG road (files).
void conv_ev_progress(FILE *f, i64 done, i64 total, double fps);
void conv_ev_progress_files(FILE *f, i32 done, i32 total, u64 bytes);

// notes. The frame note prints "frame not read" for a null or empty message.
void conv_ev_note_frame(FILE *f, i64 frame, const char *msg);
// A sound failure; flushed.
void conv_ev_note_sound(FILE *f, const char *msg);
// Files of the export skipped because their records failed (the first one's
// message); flushed.
void conv_ev_note_skipped(FILE *f, i32 files, const char *msg);
// The noise model could not be estimated ("no-model").
void conv_ev_note_no_model(FILE *f, const char *msg);
// The active area is too small for noise reduction ("no-nr").
void conv_ev_note_no_nr(FILE *f);
// The GPU CineForm encoder could not be made ("cpu-encoder").
void conv_ev_note_cpu_encoder(FILE *f, const char *msg);
// No second OpenGL context: the main thread uploads.
void conv_ev_note_main_upload(FILE *f);

// The noise model is ready.
void conv_ev_prepare(FILE *f, const char *model, i32 modules, i32 hot, double ms);

// Stabilisation solved, and its summary after done.
struct ConvStabEvent {
    double smooth, zoom;
    i32 zoom_dynamic; // 1: "dynamic", else "fixed"
    double crop_pct;
    i32 zoom_capped_frames;
    double mean_deg, max_deg;
    const char *note;
};
void conv_ev_stab(FILE *f, const ConvStabEvent *e);
void conv_ev_stab_done(FILE *f, i32 limited_frames, double zoom_max, double smooth_min);

// The clip information of --info (values from conv_clip_summary); flushed.
void conv_ev_info(FILE *f, const char *clip, const ClipSummary *s);

// The encoder list, rows in list order; flushed.
void conv_ev_encoders(FILE *f, const EncoderInfo *rows, int n_rows);

// done of the H.264/HEVC run; the light-level keys only when pq is set.
struct ConvDoneVideo {
    const char *out;
    i32 pq;
    u32 max_cll, max_fall;
    i32 sei_patched;
    i32 peak;
    i64 frames, developed, bad, packets, keys;
    u64 bytes;
    double mbps, duration, fps, total_sec, enc_sec;
    i32 audio;
    i64 audio_frames;
    const char *encoder;
};
void conv_ev_done_video(FILE *f, const ConvDoneVideo *e);

// done of the CineForm run.
struct ConvDoneCineform {
    const char *out;
    i64 frames, encoded, bad;
    u64 bytes;
    double mbps, duration;
    double video_sec, src_sec, read_sec, dev_sec, wait_sec, fps, total_sec;
    i32 audio;
    i64 audio_frames;
    const char *enc; // "gpu" or "cpu"
    i64 cpu_frames;
    i32 readers;
    i64 repaired;
    const char *upload; // "sync", "async", "async-glerr"
    double up_sec;
};
void conv_ev_done_cineform(FILE *f, const ConvDoneCineform *e);

// done of the CinemaDNG road: seconds since start and the export report.
void conv_ev_done_cdng(FILE *f, double sec, const char *result_json);
