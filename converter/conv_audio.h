// The clip's sound in the movie: linear PCM as the sound plan delivers it, or
// stretched by the output rate's factors (same sample rate, more or fewer
// samples) when --fps conforms the clip. The runs set the copy up once the
// movie file exists and then call conv_audio_copy with a target a little ahead
// of each video sample; a failed read or write ends the sound only (a note),
// never the run. One copy per run, used by its main thread.
#pragma once
#include "core/base/vx_base.h"

struct ConvOptions;
struct OutputRate;
struct Resampler;
struct Timeline;
struct TimelineAudio;
struct vx_mov;

struct AudioCopy {
    vx_mov *writer;
    i32 null_output;             // --null: nothing is appended, the counts still move
    i32 active;                  // sound is being written
    i32 fd;                      // the clip descriptor the sound is read from
    const TimelineAudio *plan;   // inside the run's Timeline
    i64 written;                 // sample frames written
    i64 total;                   // sample frames to write
    u8 *buffer;                  // one second of output: rate x block align bytes
    u32 timescale;               // of the video track
    Resampler *resampler;        // null without conforming
    u8 *raw;                     // one second of plan input
    float *input;                // one second of input: rate x channels
    float *output;               // one second of output
    i64 input_position;          // plan frames read
    i64 input_total;             // plan frames to read
    i32 flushed;                 // the resampler's input is complete
    // The track: rate, channels, bits, float flag and bytes per sample frame.
    i32 rate, channels, bits, is_float, out_align;
    // The plain copy hands the stored bytes from file to file in the kernel
    // where it can (copy_file_range); kernel_copy goes to 0 once the kernel
    // refuses these files (another filesystem, say) and the bytes then pass
    // through buffer. kernel_bytes counts the bytes the kernel copied.
    i32 kernel_copy;
    i64 kernel_bytes;
};

// Sample rates above this give no sound (the resampler's own limit; a larger
// rate read from a damaged file would otherwise ask for gigabytes).
constexpr i32 CONV_AUDIO_RATE_MAX = 1000000;

// Sets up the sound of a run whose movie file exists: zeroes *a, then, when
// the options and the plan allow sound (--audio on, --repeat at most 1, no
// --null, a PCM plan with sound to play in a format the track can hold), adds
// the sound track and sets a->active. slots_encoded of timeline_slots output
// slots are written (fewer with --frames: the sound ends where the pictures
// of the first slots_encoded slots end).
// Without sound a->active stays 0 and nothing is reported (a track the writer
// refuses also means no sound). 0, or 1 after one error event ("nomem").
int conv_audio_setup(AudioCopy *a, vx_mov *writer, const ConvOptions *o, const Timeline *t, const OutputRate *rate,
                     int fd, u32 timescale, i64 slots_encoded, i64 timeline_slots);
// Frees the buffers and the resampler and zeroes *a; null allowed.
void conv_audio_free(AudioCopy *a);

// The resampler that stretches the sound by rate's up/down at the same sample
// rate, and its buffers: input_total = source_frames, total = the stretched
// length. 0, or -1 when out of memory or the factors are refused.
int conv_audio_resampler_init(AudioCopy *a, const OutputRate *rate, i64 source_frames);

// How the sound is copied, process-wide: 0 (always, outside tests) the plain
// copy as built, 1 never through the kernel (every stored byte read into the
// buffer and written), 2 every step through audio_read (no byte map).
extern int conv_audio_copy_mode;
#ifdef VX_TESTING
inline void conv_audio_test_copy_mode(int mode) { conv_audio_copy_mode = mode; }
#endif

// Writes sound until `written` reaches min(target, total), or the sound ends
// (total becomes what was written) or fails (a note event, active 0).
void conv_audio_copy(AudioCopy *a, i64 target);
