// Set-up steps both movie runs share: the output frame rate of --fps with its
// time stretch, the start timecode at that rate, the noise model with the
// noise fields of the developer's settings, and the gyro stabilisation of the
// developed picture. Each step that fails prints one
// event itself; the runs only pass the result on. Main thread only.
#pragma once
#include <cstdint>

#include "core/base/vx_base.h"

struct ClipContext;
struct ConvOptions;
struct DevParams;
struct DevSettings;
struct Developer;
struct DngInfo;
struct StabState;
struct FrameSource;
struct NoiseModel;
struct Timeline;
struct vx_mov;

// The output rate. up/down is the reduced ratio clip rate / output rate, and
// stretch = up / down: every time of the clip is multiplied by it, so no frame
// is dropped or added and time and sound follow the new rate (a 60 fps clip
// written at 30 fps lasts twice as long).
struct OutputRate {
    i32 num, den;   // output frame rate
    i32 conformed;  // 1 when --fps changes the rate
    i32 up, down;
    double stretch;
};

// Largest factor up or down may have: the resampler's rate limit.
constexpr i64 CONV_RATE_FACTOR_MAX = 1000000;

// The timeline's rate, changed by the options' --fps when that differs: 0, or
// -1 when the timeline's rate is not positive or the reduced factors exceed
// CONV_RATE_FACTOR_MAX (the run reports "arg" with "unsupported output frame
// rate for this clip"). *out is filled in both cases (unchanged rate on
// failure).
int conv_output_rate(OutputRate *out, const Timeline *t, const ConvOptions *o);

// The frame field of the clip's start timecode at the output rate: the
// timecode's frame field scaled from the timeline's timecode rate to the
// output's whole rate when --fps conformed the clip; always within 0 and that
// rate - 1.
int conv_start_timecode_frames(const Timeline *t, const OutputRate *rate);
// Gives the writer the clip's start timecode at the output rate (hours,
// minutes and seconds of the timeline, the frame field above).
void conv_set_start_timecode(vx_mov *m, const Timeline *t, const OutputRate *rate);

// Size of the model description of conv_prepare_nr.
constexpr int CONV_MODEL_TEXT_BYTES = 96;

// Checks --nr and --hot, estimates the noise model of the clip behind src and
// fills the noise fields of *settings (called after the other settings and
// before the developer is made). Outputs: *model_out the model (the caller
// frees it after the developer) or null, model_text its description
// ("MHC, frame table, FIT, KEEP"), *nr_strength_out the strength in percent
// that is used (0: noise reduction off), *hot_count_out the hot photosites
// found (-1 when no model was estimated). Prints a prepare event, or a note
// when no model could be made or the frame is too small for noise reduction
// (the run goes on). 0, or 1 after one error event ("arg").
int conv_prepare_nr(const ConvOptions *o, FrameSource *src, DevSettings *settings, NoiseModel **model_out,
                    char model_text[CONV_MODEL_TEXT_BYTES], int *nr_strength_out, int *hot_count_out);

// Sets the clip's gyro stabilisation up for the developer (called after
// dev_create): zeroes *state first, so conv_stab_done is harmless when
// nothing ran; with --stab on, loads the gyro with the five --stab-* options,
// registers conv_stab_callback with the state, solves the clip for the
// developer's geometry and the first frame's active size, and prints the stab
// event. 0, or 1 after one error event ("stab"); a failure leaves the state
// zeroed and no callback registered. The state must outlive the developer's
// last frame.
int conv_prepare_stab(const ConvOptions *o, ClipContext *ctx, Timeline *tl, const DngInfo *first_frame,
                      Developer *dev, StabState *state);

// The developer's frame callback, the StabState as user: the frame's sixteen
// row-band homographies from stab_frame_warp. An index above INT_MAX gives -1
// (no warp).
int conv_stab_callback(void *user, uint32_t frame, const DevParams *params, int32_t active_width,
                       int32_t active_height, float homographies[16][9]);

// After the run's done event: prints stab_done when stabilisation ran (the
// state holds its frames), then frees the state. A zeroed state prints
// nothing.
void conv_stab_done(StabState *state);
