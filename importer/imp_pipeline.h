// The importer's frame pipeline: one clip session per opened clip, reader
// threads that read and develop its frames, a per-clip frame cache that reads
// ahead along the direction the editor walks, and delivery in the editor's
// pixel layouts. Every operation may be called from any thread, several at
// once and also for one session, except imp_clip_close: once per session,
// when no other call on it runs or can start.
#pragma once
#include <cstdint>

#include "import_settings.h"

struct ImportClip;

// What imp_clip_open tells the caller about a clip.
struct ImportClipInfo {
    uint32_t isLirvo;            // 1 .lirvo clip, 0 RAW-ZIP clip
    int32_t width, height;       // full developed size
    int32_t halfWidth, halfHeight;        // 0, 0: no half level
    int32_t quarterWidth, quarterHeight;  // 0, 0: no quarter level
    int64_t frames;              // frames of the clip's timeline
    int32_t fpsNum, fpsDen;
    int32_t hasAudio;            // 1: imp_read_audio delivers the sound
    int32_t sampleRate, channels;  // 0 without sound
    int64_t audioFrames;         // sample frames of the sound
    char timecode[16];           // "hh:mm:ss:ff"
    char formatName[64];         // ".lirvo RAW[ level]" or "CinemaDNG RAW-ZIP"
    int32_t curveId;             // development curve id; 0 while a LUT is loaded
    int32_t narrowRange;         // 1: video range output
};

// Figures of one session for the host's load display.
struct ImportLoadStats {
    int32_t queued;      // nodes waiting in the read-job queue
    int32_t reading;     // nodes being read
    int32_t readyAhead;  // ready nodes after the last requested position
    int32_t total;       // all nodes of the session
    double readerBusy;   // reader seconds per second, per reader in use
    double gpuBusy;      // GPU-thread seconds per second
    double processCores; // process CPU seconds per second
};

// Levels of imp_get_frame and imp_prefetch.
enum ImportLevel : int { IMP_LEVEL_FULL = 0, IMP_LEVEL_HALF = 1, IMP_LEVEL_QUARTER = 2 };

extern "C" {

typedef void (*ImpLogSink)(const char *line);

// Installs the sink of the pipeline's log lines (null: no lines). The sink
// is called from any thread, one line (no newline) at a time.
void imp_set_log_sink(ImpLogSink sink);
// Non-zero: every frame is developed on the processor.
void imp_set_cpu_only(int on);
// Starts the pipeline when needed and switches between view mode (0) and
// export mode (1): export lets every reader thread take jobs at lower
// priority, uses the wider copy pool and doubles the clip cache budget.
void imp_set_export_mode(int on);
// Stops the reader threads (waits up to 10 s for them). Queued reads of every
// session are cancelled; later requests fail at once and prefetches are
// dropped. The host makes no further calls that need frames.
void imp_shutdown(void);

// Opens a clip session on the .lirvo clip or RAW-ZIP archive at path with
// the settings (null: the defaults) and describes the clip in *info. Null on
// failure with the reason in err ("out of memory", "cannot open the file",
// the clip's, timeline's or frame source's text, "no first frame", "CFA is
// not Bayer", the LUT loader's text, "output curve %d is not supported yet",
// "bad demosaic %d", "empty clip").
ImportClip *imp_clip_open(const char16_t *path, const ImportSettings *settings, ImportClipInfo *info, char *err,
                          int errlen);
// A new session, as imp_clip_open gives it, on the file the open session
// reads (not on whatever its path names by now: a recording moved over
// it), under the same path. Fails with "cannot open the file" when that
// file cannot be opened again.
ImportClip *imp_clip_reopen(const ImportClip *open, const ImportSettings *settings, ImportClipInfo *info, char *err,
                            int errlen);
// Cancels the session's work, waits for its threads and frees it; null is
// ignored.
void imp_clip_close(ImportClip *clip);
// The session's settings; the defaults without a session.
void imp_settings_get(const ImportClip *clip, ImportSettings *out);
// Applies new settings to a live session: 0 applied (cached frames dropped,
// later frames develop with them); 1 they need a new session (curve, range,
// processor choice, LUT presence or mode word differ; nothing changed); -1
// refused with the reason in err, the previous settings kept.
int imp_settings_apply(ImportClip *clip, const ImportSettings *settings, char *err, int errlen);
// Float samples of `count` sample frames from sample frame `first` into
// channels[0 .. channels-1] (count floats each); positions before the sound
// or past its end are zeros. 0, or -1 for a null session, count <= 0 or a
// read failure.
int imp_read_audio(ImportClip *clip, int64_t first, int count, float **channels);
// Fills the session's load figures (zero for null) and returns the current
// time in seconds (0 for null). The rates cover the time since the previous
// call by any session; the first call leaves them 0.
double imp_load_stats(ImportClip *clip, ImportLoadStats *out);

// Noise-reduction state 0..5 of the session (0 for null): 0 fine or still
// estimating, 1 no noise model for the clip, 2 active area below 512 pixels,
// 3 the demosaic choice has none, 4 processor development, 5 the GPU failed.
int imp_nr_state(ImportClip *clip);

// Waits until frame `frame` (clamped to the clip) is developed at the level
// and writes it into dst in the pixel kind, rows dst_stride bytes apart.
// label is used only in the log line. 0, or -1 for a null session or
// destination, a level outside 0..2, a stride below the kind's row size, a
// frame that could not be read or developed, work cancelled while waiting,
// no memory, or a pipeline already shut down. developed_on_gpu and total_ms
// (from the call to the end of the copy) may be null.
int imp_get_frame(ImportClip *clip, int64_t frame, int64_t label, int level, int kind, void *dst,
                  int dst_stride, int *developed_on_gpu, double *total_ms);
// The same with the frame index as the label (the settings preview's entry).
int imp_get_frame_at(ImportClip *clip, int64_t frame, int level, int kind, void *dst, int dst_stride,
                     int *developed_on_gpu, double *total_ms);
// Queues the frame for reading behind the queued work; frames outside the
// clip, bad levels and reduced levels of a clip without them are ignored.
void imp_prefetch(ImportClip *clip, int64_t frame, int level);
// Drops the session's queued reads and returns once no reader works for it;
// callers waiting for a dropped frame get -1.
void imp_cancel(ImportClip *clip);

// Memory the session may hold: the clip cache budget plus its full frame
// size x 62 while it has a full-size processor developer, else x 6; 0 for
// null.
int64_t imp_memory_estimate(const ImportClip *clip);

}  // extern "C"
