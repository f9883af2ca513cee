// The desktop application's playback engine behind one C interface: a Stand
// opens one .lirvo clip, decodes its frames ahead of the play head on worker
// threads, develops the wanted frame with a look on the caller's OpenGL
// context and draws it into the caller's framebuffer, and offers the clip's
// sound to the audio output. Paths and texts are UTF-8. Every operation is
// called on the GUI thread, which owns the OpenGL context, except
// stand_read_audio, which the audio output calls from its own thread.
#pragma once
#include <atomic>
#include <cstdint>

#include "app/preview/stand/stand_engine.h"
#include "core/develop/gldev/developer.h"
#include "core/develop/stab.h"
#include "platform/vx_thread.h"

// The look applied to the picture.
struct StandLook {
    double ev;             // exposure in stops
    int32_t wbKelvin;      // non-zero: temp and tint give the white balance
    int32_t reserved;      // 0
    double temp;           // kelvin; used when wbKelvin is set and temp > 0
    double tint;
    int32_t warp;          // lens-warp correction in percent (100 full)
    int32_t vignette;      // vignette correction in percent
    int32_t nr;            // noise reduction in percent (0..150)
    int32_t hot;           // hot-pixel repair on
    int32_t ahdNr;         // with nr > 0: AHD demosaic, else MHC
    int32_t curve;         // output curve id
    int32_t displayMode;   // 0 SDR, 1 HLG, 2 PQ
    int32_t peak;          // display peak in cd/m2 for HLG and PQ
    const char *lutPath;   // UTF-8 path of a .cube file; null or empty: none
    int32_t stab;          // gyro stabilisation on
};

// The sound format offered to the audio output (all zero when the clip has
// no playable sound).
struct StandAudioFormat {
    int32_t present;        // 1 when the clip has playable sound
    int32_t sampleRate;     // Hz
    int32_t channels;
    int32_t bitsPerSample;
    int32_t format;         // WAVE format tag: 1 integer PCM, 3 IEEE float
    int32_t blockAlign;     // bytes per sample frame
    int64_t frames;         // sample frames in the clip
    double startOffset;     // seconds: the clip's audio start time negated, else 0
};

struct StandGpu;
struct CubeLut;
struct NoiseModel;

// One open clip (zero-filled on creation; stand_open / stand_close).
struct Stand {
    int32_t fd;             // -1 after opening: the engine keeps its own descriptor
    StandEngine *engine;    // owned
    int32_t gpuReady;       // the engine's GL programs exist
    StandGpu *gpu;          // the GPU side, owned; null until it is set up
    StandAudioFormat audio;
    CubeLut *lut;           // the LUT in use, owned; null: none
    char lutPath[1024];     // where it was loaded from ("" none)
    DevSettings settings;   // the settings last applied to the developer
    // The noise-model estimate, the Stand's one thread: it writes the model,
    // its time and then done; the GUI thread reads them after done.
    VxThread nmThread;
    int32_t nmStarted, nmThreadCreated, nmJoined, nmApplied;
    std::atomic<int32_t> nmDone;
    NoiseModel *noiseModel;  // kept for the life of the Stand
    double noiseModelMs;
    int32_t savedShownFrame;  // the shown frame when the model was applied
    volatile int closing;     // set by stand_close; cancels the estimate
    char *clipPath;           // copy of the path given to stand_open
    StabState stab;
    int32_t stabTried, stabReady, stabActive;
    char stabReason[256];
    char lastError[512];
};

extern "C" {

// Opens the clip at path and starts its decoder workers (automatic count).
// Null on failure with the text in err: "out of memory", "cannot open the
// file" (also for anything that is not a regular file), the engine's text,
// "not .lirvo", "reader threads not started".
Stand *stand_open(const char *path, char *err, int errlen);
// Stops the workers and frees everything; null allowed.
void stand_close(Stand *stand);
// The clip's sound format, inside the Stand.
const StandAudioFormat *stand_audio_format(Stand *stand);
// Reads count sample frames from firstSampleFrame into out (room for count x
// blockAlign bytes; gaps read as zeros, a range past the end is cut): the
// sample frames read, or -1 when a read fails. Takes no engine lock.
int64_t stand_read_audio(Stand *stand, int64_t firstSampleFrame, int64_t count, void *out);

// Sets up the GPU side on the caller's current OpenGL context (4.3 or later):
// the entry points, the engine's programs, a developer with the default
// settings and, unless VXCONV_STAND_NOUPLOAD is set, the upload thread. 0
// (also when it exists already) or -1 with the text in lastError.
int stand_gpu_init(Stand *stand);
const char *stand_last_error(Stand *stand);

// The clip's frames and times (under the engine's clip lock).
int32_t stand_frame_count(Stand *stand);
double stand_duration(Stand *stand);
double stand_frame_time(Stand *stand, int32_t i);
int32_t stand_frame_at(Stand *stand, double t);
// Frame i's position on the clip's time axis in frame periods (i clamped to
// the clip): the number the preview shows.
int64_t stand_frame_info(Stand *stand, int32_t i);
// The frame drawn last, -1 when none or after the picture was invalidated.
int32_t stand_shown_frame(Stand *stand);
void stand_seek(Stand *stand, int32_t i);
void stand_set_scrub(Stand *stand, int32_t on, int32_t i);
// The playback statistics since the previous call as one line of JSON (as
// snprintf: the length of the whole report).
int32_t stand_stats_json(Stand *stand, char *buf, int32_t len);

// 0 while noise reduction can run or nothing is known yet, 2 when the frame
// is too small for it, 1 when it cannot run for another reason.
int32_t stand_nr_state(Stand *stand);
// 1 with the crop in percent when stabilisation is active, 0 when it was
// never asked for or is off, -1 with the stabiliser's reason when its set-up
// failed. Both outputs may be null.
int32_t stand_stab_state(Stand *stand, double *cropPct, const char **reason);
// Applies a look (LUT, development settings, noise model, stabilisation,
// HDR display); the next render develops again. 0, or -1 with the text in
// lastError and the previous look kept.
int stand_set_look(Stand *stand, const StandLook *look);
// Puts the estimated noise model into the development once the estimate has
// ended: 1 once (render again), else 0. ms: -1 when no estimate was started,
// 0 while it runs, else its time.
int32_t stand_apply_noise_model(Stand *stand, double *ms);
// Writes the shown frame's development as 16-bit RGB rows to path. 0 or -1.
int stand_dump_shown_frame(Stand *stand, const char *path);
// Saves frame i as a DNG at path, which must not exist: bytes written, or -1
// saving unsupported, -2 i outside the clip, -3 out of memory, -4 the frame
// cannot be read, -5 write error, -10 path longer than 1024 UTF-16 units or
// not UTF-8, -11 the file cannot be created (an existing file stays as it
// was). A failed save leaves no file; the frame takes its name only when it
// is written whole.
int64_t stand_save_dng(Stand *stand, int32_t i, const char *path);
// The default file name of frame i as a DNG ("" outside the clip).
void stand_dng_name(Stand *stand, int32_t i, char *buf, int32_t len);
// Draws the wanted frame centred into framebuffer fbo of width x height: 1
// when a newly developed frame was drawn, 0 when the previous picture was
// drawn again, -1 without a GPU side or when the development failed.
int32_t stand_render(Stand *stand, int32_t frame, int32_t width, int32_t height, uint32_t fbo);
// The developer's last HDR display frame (half-float RGBA rows), its size and
// a serial that changes with each new frame; null when none.
const void *stand_hdr_frame(Stand *stand, int *width, int *height, int *serial);

}  // extern "C"
