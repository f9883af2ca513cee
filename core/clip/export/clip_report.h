// Clip reports: the timeline and the clip metadata as JSON texts with a fixed
// key order, the typed facts both the reports and the movie items are made
// of, and the clip summary behind the converter's --info. The texts are heap
// copies that the caller frees with free(); the summary is the caller's
// record. Reentrant: nothing is kept between calls.
#pragma once
#include "core/clip/timeline.h"

// The caller's summary record (zeroed by conv_clip_summary).
struct ClipSummary {
    u32 source_width, source_height;  // the development's source size
    i32 bits;                         // bits per sample of the first frame
    double fps;
    double capture_fps;
    double duration;                  // seconds the slots cover
    i64 slots;
    i32 frames;
    const char *timing_name;          // a static text: "shot", "grid", "ignore"
    char level[32];                   // "Lossless", "HQ", "SQ", "LT" or ""
    i32 sound_offered;
    i32 sound_rate, sound_channels;
    i32 sound_bits;
    u32 out_size[3][2];               // width, height of size modes 0, 1, 2
};

// The timeline as one JSON object: counts, rates, start timecode, timing and
// the sound plan under "audio"; with with_holes also "holes", one
// [first slot, length, frame, kind] per run of repeated or lead-fill slots.
// Null when t is null or out of memory.
char *timeline_json(const Timeline *t, int with_holes);

// The clip metadata as one JSON object: the first frame's camera, exposure,
// colour, GPS and DNG facts, the archive comment, the container facts, the
// sound, and for a .lirvo clip the recording's level and raw type. Texts are
// escaped with json_escape and cut at their room; a first frame that was not
// parsed gives empty texts and zeros; numbers that are not finite print 0.
// Null when ctx is null or out of memory.
char *clip_meta_json(const ClipContext *ctx);

// The as-shot white of the first frame in kelvin and tint, when the colour
// model finds one (a colour profile and a usable AsShotNeutral): 1, else 0
// with both 0. Values that are not finite read 0.
int clip_as_shot_white(const DngInfo *d, double *kelvin, double *tint);
// A .lirvo recording's raw type from its header: the raw bits and 1 for a
// log encoding; both 0 for another container or without the field.
void clip_lirvo_raw_type(const ClipContext *ctx, int *bits, int *log);

// Fills out (zeroed first) from the clip, its timeline and the first frame's
// description. Without a parsed first frame (first null, or the clip's
// first_dng_ok 0) the source and output sizes and the bits stay 0. Null
// clip or timeline leave their fields 0.
void conv_clip_summary(const ClipContext *ctx, const Timeline *t, const DngInfo *first, ClipSummary *out);
