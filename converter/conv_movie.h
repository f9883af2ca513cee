// What both movie runs (CineForm, H.264/HEVC) share around their frame
// loops: the end of the process after an error event, the input clip with
// its timeline, frame source and LUT, the development settings the options
// give, the movie file (its path checked before anything is made, written
// into a temporary sibling until it is finished), the last sample's duration
// and the metadata items. Main thread only; one run per process.
#pragma once
#include <cstddef>

#include "converter/conv_options.h"
#include "converter/conv_setup.h"
#include "core/base/vx_base.h"
#include "core/clip/timeline.h"
#include "core/develop/cube_lut.h"

struct AudioCopy;
struct ClipContext;
struct DevSettings;
struct Developer;
struct FrameSource;
struct MovMeta;
struct vx_mov;

// Longest MOV path (bytes, terminator excluded).
constexpr size_t CONV_MOV_PATH_MAX = 1200;

// Ends the process with exit code 1 after the error event was printed:
// flushes standard output and removes the unfinished movie's file (the
// movie's path keeps what it held).
[[noreturn]] void conv_die();
// Prints the error event, then conv_die.
[[noreturn]] void conv_fail(const char *code, const char *detail);

// After SIGINT, SIGTERM or SIGHUP (caught from conv_create_movie on): prints
// the error event "cancel", removes the unfinished movie's temporary file
// and ends the process with exit code 1; else returns. The
// frame loops call it before every output slot.
void conv_check_stop();

// The input of a run: fd1 holds the clip context (and is read for the
// sound), fd2 the frame source.
struct ConvInput {
    int fd1 = -1, fd2 = -1;
    ClipContext *ctx = nullptr;
    Timeline tl = {};
    FrameSource *src = nullptr;
    CubeLut lut = {};        // with --lut
    char lut_sha[65] = {};   // its SHA-256, hexadecimal
    char clip_name[CONV_CLIP_NAME_BYTES] = {}; // the name events and the movie use
};
// Names the clip, opens it twice, requires .lirvo, builds the timeline,
// opens the frame source and loads the --lut: dies with "open", "not_lirvo" or "lut".
void conv_open_input(const ConvOptions *o, ConvInput *in);
// Frees everything conv_open_input made.
void conv_close_input(const ConvOptions *o, ConvInput *in);

// The settings every run takes from the options: device, demosaic, size,
// filter, warp, vignette, exposure and white balance (the rest zeroed).
void conv_dev_settings(const ConvOptions *o, DevSettings *s);

// The movie's path (the one the events name) and the file written: a
// temporary sibling "NAME.mov.XXXXXX" (NAME cut between whole characters
// where that name would be longer than one file name) that conv_commit_movie
// puts at the path once the movie is finished, and that --null drops.
struct ConvMoviePath {
    char path[CONV_MOV_PATH_MAX + 1];
    char file[CONV_MOV_PATH_MAX + 32];
};
// "%s/%s.mov" of the output folder (or ".") and --name (or the clip name):
// "output" "output path too long" above CONV_MOV_PATH_MAX bytes, checked
// before the folders are made; "output" when that path names the clip or the
// LUT (the same file, also through a link); then the writer, or "output"
// "cannot create the MOV file" (also for a movie name longer than the
// folder's file system takes, one that is a device, a FIFO or a socket, or
// another's movie in a sticky folder that this user may not replace; --null
// aside). Dies on failure. From here on a write beyond the process's
// file-size limit fails (and is reported) rather than raising SIGXFSZ, and
// a stop signal waits for conv_check_stop.
vx_mov *conv_create_movie(const ConvOptions *o, const ConvInput *in, ConvMoviePath *p);
// --null: frees the writer unfinished and removes its file.
void conv_drop_movie(vx_mov *writer, const ConvMoviePath *p);
// A finished movie: its file takes the movie's path, replacing what was
// there (an earlier movie's permissions, and its owner and group where this
// user may give them, kept); dies with "write" (and removes the file) when
// it cannot.
void conv_commit_movie(const ConvMoviePath *p);

// The output rate (dies with "arg" "unsupported output frame rate for this
// clip"), the movie's time scale and one frame's ticks (num and den when
// den >= 2, else num x 1000 and 1000), the timeline slots used (cut to
// --frames) and the passes of --repeat (at least 1).
struct ConvSlotPlan {
    OutputRate rate;
    u32 timescale, frame_ticks;
    i64 n_slots;
    int repeat;
};
void conv_slot_plan(const ConvOptions *o, const Timeline *t, ConvSlotPlan *out);

// The last sample's duration: under shot timing with every timeline slot
// written once, up to the clip's end (stretched) when that lies after the
// last slot's time; else one frame.
u32 conv_last_duration(const Timeline *t, int repeat, i64 total, u64 last_time, double stretch, u32 timescale,
                       u32 frame_ticks);

// What a run's development contributes to the metadata: source name,
// demosaic, filter, sizes, white balance, exposure, LUT, warp, vignette,
// gain maps, noise reduction and hot pixels.
struct ConvDevFacts {
    int nr_strength;
    const char *model_text;
    int hot_count;
};
void conv_meta_development(MovMeta *m, const ConvOptions *o, const ConvInput *in, const Developer *dev,
                           const ConvDevFacts *facts);
// Sets what both runs report alike (bit rate from the video bytes and the
// movie's seconds, the sound, software, device and time), then queues the
// items with the clip's and the timeline's JSON.
void conv_meta_write(vx_mov *writer, const ConvInput *in, MovMeta *m, u64 video_bytes, double movie_sec,
                     const AudioCopy *audio);
