// Steps of the timeline shared between its files: the slot map (rebuilt after
// frames are marked bad), the sound plan, and grid arithmetic in 128 bits.
#pragma once
#include "core/clip/timeline.h"

// A 128-bit value clamped to the 64-bit range.
static inline i64 timeline_sat_i64(__int128 v)
{
    if (v > (__int128)INT64_MAX)
        return INT64_MAX;
    if (v < (__int128)INT64_MIN)
        return INT64_MIN;
    return (i64)v;
}

// (x x den x 1e6 + num / 2) / num in 128 bits, with num 24 when not positive
// and den 1 when below 2; clamped to 64 bits.
static inline i64 timeline_grid_at(i32 num, i32 den, i64 x)
{
    if (num <= 0)
        num = 24;
    if (den < 2)
        den = 1;
    const __int128 v = (__int128)x * den * 1000000 + num / 2;
    return timeline_sat_i64(v / num);
}

// Fills slot_map, slots, repeats, lead_fill, bad_frames, good_frames, gaps
// and max_gap_us from frame_slot, frame_us and frame_bad. 0, or -1 when no
// frame is good (slots is then 0).
int timeline_build_slot_map(Timeline *t);
// Fills t->audio from the clip; the timeline's rates, durations and start
// timecode are set already.
void timeline_plan_audio(Timeline *t, ClipContext *clip);
