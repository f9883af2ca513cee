// Set-up steps both movie runs share: the output frame rate of --fps with its
// time stretch, the start timecode at that rate, and the noise model with the
// noise fields of the developer's settings. Each step that fails prints one
// event itself; the runs only pass the result on. Main thread only.
#pragma once
#include "core/base/vx_base.h"

struct ConvOptions;
struct DevSettings;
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
// -1 when the reduced factors exceed CONV_RATE_FACTOR_MAX (the run reports
// "arg" with "unsupported output frame rate for this clip"). *out is filled in
// both cases (unchanged rate on failure).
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
