// The timeline build: the frames' grid slots, the exact rate, frame and end
// times, the start timecode, the slot map under each timing, and the queries
// over slots and times.
#include <cmath>
#include <cstdlib>

#include "core/clip/clip_internal.h"
#include "core/clip/timeline_internal.h"

static int sensor_timing(const ClipContext *clip) { return clip->frame_times && clip->index_state == 1; }

i64 export_slot_map(ClipContext *clip, i64 slots_out[])
{
    if (!clip || clip->frame_count <= 0 || !clip->frames || !slots_out)
        return 0;
    // TimeCodes still unread decide the positions (and may re-sort the frames).
    if (clip->frame_tcs && clip->tcs_known < clip->frame_count)
        clip_fill_timecodes(clip);
    const ClipFrame *f = clip->frames;
    const int sensor = sensor_timing(clip);
    slots_out[0] = 0;
    for (int i = 1; i < clip->frame_count; i++) {
        i64 s;
        if (sensor) {
            // A step below 0 (a .lirvo slot going back) would move the frame
            // before its predecessor; it shares the slot instead.
            i64 step = clip_frame_step(clip, i);
            s = clip_sat_add(slots_out[i - 1], step < 0 ? 0 : step);
        } else {
            s = clip_sat_sub(f[i].position, f[0].position);
            if (s <= slots_out[i - 1])
                s = clip_sat_add(slots_out[i - 1], 1);
        }
        slots_out[i] = s;
    }
    return clip_sat_add(slots_out[clip->frame_count - 1], 1);
}

// The rate as an exact fraction: whole rates over 1, NTSC rates over 1001,
// anything else in thousandths.
static void rate_fraction(double v, i32 *num, i32 *den)
{
    const double r = floor(v + 0.5);
    if (fabs(v - r) < 1e-6) {
        *num = vx_sat_i32(r);
        *den = 1;
        return;
    }
    const double b = 1001 * v, c = floor(b + 0.5);
    if (fabs(b - c) <= b * 2e-5 && fmod(c, 1000) == 0) {
        *num = vx_sat_i32(c);
        *den = 1001;
        return;
    }
    *num = vx_sat_i32(round(v * 1000));
    *den = 1000;
}

// llround that saturates instead of overflowing (NaN gives 0).
static i64 round_sat(double v) { return vx_sat_i64(round(v)); }

int timeline_build(Timeline *t, ClipContext *clip, int timing)
{
    if (!t)
        return -1;
    memset(t, 0, sizeof *t);
    t->timing = timing == TIMELINE_GRID || timing == TIMELINE_IGNORE ? (u32)timing : (u32)TIMELINE_SHOT;
    if (!clip || clip->frame_count <= 0 || !clip->frames) {
        vx_err(t->error, sizeof t->error, "no frames in the clip");
        return -1;
    }
    const int n = clip->frame_count;
    t->frames = n;
    t->frame_slot = (i64 *)malloc(sizeof(i64) * (size_t)n);
    t->frame_us = (i64 *)malloc(sizeof(i64) * (size_t)n);
    t->frame_out = (i64 *)malloc(sizeof(i64) * (size_t)n);
    t->frame_bad = (u8 *)calloc((size_t)n, 1);
    if (!t->frame_slot || !t->frame_us || !t->frame_out || !t->frame_bad) {
        vx_err(t->error, sizeof t->error, "out of memory");
        return -1;
    }

    // Grid slots, checked before any slot map exists.
    t->grid_slots = export_slot_map(clip, t->frame_slot);
    if (t->grid_slots < 1) {
        vx_err(t->error, sizeof t->error, "the frame timeline is empty");
        return -1;
    }
    if (t->grid_slots > TIMELINE_MAX_SLOTS) {
        vx_err(t->error, sizeof t->error, "more than 50 million slots — the timeline is corrupt");
        return -1;
    }
    const i64 map_slots = t->timing == TIMELINE_GRID ? t->grid_slots : n;
    t->slot_map = (TimelineSlot *)malloc(sizeof(TimelineSlot) * (size_t)map_slots);
    if (!t->slot_map) {
        vx_err(t->error, sizeof t->error, "out of memory for slots");
        return -1;
    }

    t->index_state = clip->index_state;
    t->source = clip->index_state == 1 ? 2 : clip->positions_from_tc ? 1 : 0;

    // A rate that is not a positive number (0, negative, NaN, infinite) is unknown.
    t->fps = clip->fps > 0 && std::isfinite(clip->fps) ? clip->fps : 24;
    rate_fraction(t->fps, &t->fps_num, &t->fps_den);
    t->capture_fps = clip->capture_fps;
    t->speed_changed = clip->speed_changed ? 1 : 0;
    const int sensor = sensor_timing(clip);
    t->shot_duration = sensor ? clip_duration(clip) : (double)t->grid_slots / t->fps;

    // Frame times, strictly increasing.
    for (int j = 0; j < n; j++) {
        i64 us;
        if (t->timing == TIMELINE_IGNORE)
            us = timeline_grid_at(t->fps_num, t->fps_den, j);
        else if (t->timing == TIMELINE_SHOT && sensor)
            us = round_sat(clip_frame_time(clip, j) * 1e6);
        else
            us = timeline_grid_at(t->fps_num, t->fps_den, t->frame_slot[j]);
        if (j > 0 && us <= t->frame_us[j - 1])
            us = clip_sat_add(t->frame_us[j - 1], 1);
        t->frame_us[j] = us;
    }

    if (t->timing == TIMELINE_GRID) {
        t->duration = (double)t->grid_slots / t->fps;
        t->end_us = timeline_grid_at(t->fps_num, t->fps_den, t->grid_slots);
    } else if (t->timing == TIMELINE_IGNORE) {
        t->duration = (double)n / t->fps;
        t->end_us = timeline_grid_at(t->fps_num, t->fps_den, n);
    } else {
        t->duration = t->shot_duration;
        t->end_us = sensor ? round_sat(t->shot_duration * 1e6)
                           : timeline_grid_at(t->fps_num, t->fps_den, t->grid_slots);
    }
    // The last slot always ends after its frame starts.
    if (t->end_us <= t->frame_us[n - 1])
        t->end_us = clip_sat_add(t->frame_us[n - 1], 1);

    // Start timecode.
    t->fpsi = vx_sat_i32(floor(t->fps + 0.5));
    if (t->fpsi < 1)
        t->fpsi = 1;
    t->numbering = clip->numbering_check;
    t->tc_base = clip->numbering_check == 1 && clip->frames[0].number > 0 ? clip->frames[0].number : 0;
    const i64 start = clip->start_tc < 0 ? (i64)t->fpsi * 3600 : clip->start_tc;
    t->tc_frames = (u64)clip_sat_add(t->tc_base, start);
    const u64 fpsi = (u64)t->fpsi, seconds = t->tc_frames / fpsi;
    t->tc_ff = (i32)(t->tc_frames % fpsi);
    t->tc_ss = (i32)(seconds % 60);
    t->tc_mm = (i32)(seconds / 60 % 60);
    t->tc_hh = seconds / 3600 > (u64)INT32_MAX ? INT32_MAX : (i32)(seconds / 3600);
    t->tc_tmcd_ok = t->fpsi < 256;

    if (timeline_build_slot_map(t) != 0) {
        vx_err(t->error, sizeof t->error, "no frame");
        return -1;
    }
    timeline_plan_audio(t, clip);
    return 0;
}

void timeline_free(Timeline *t)
{
    if (!t)
        return;
    free(t->frame_slot);
    free(t->frame_us);
    free(t->frame_out);
    free(t->frame_bad);
    free(t->slot_map);
    t->frame_slot = nullptr;
    t->frame_us = nullptr;
    t->frame_out = nullptr;
    t->frame_bad = nullptr;
    t->slot_map = nullptr;
}

const char *timeline_timing_name(int timing)
{
    if (timing == TIMELINE_GRID)
        return "grid";
    if (timing == TIMELINE_IGNORE)
        return "ignore";
    return "shot";
}

static i64 period_us(const Timeline *t) { return timeline_grid_at(t->fps_num, t->fps_den, 1); }

static void set_slot(Timeline *t, i64 s, int frame, int kind, int first)
{
    t->slot_map[s].frame = frame;
    t->slot_map[s].kind = (u8)kind;
    t->slot_map[s].first = (u8)first;
}

// Grid: every position from 0 to the last frame's slot. Holes repeat the last
// good frame; positions before the first good frame show it as lead fill.
static int grid_map(Timeline *t)
{
    int last_good = -1;
    i64 next = 0;
    for (int j = 0; j < t->frames; j++) {
        if (t->frame_bad[j]) {
            t->bad_frames++;
            continue;
        }
        // frame_slot never goes back and ends below grid_slots, so s is a
        // valid index; a frame sharing its predecessor's slot takes it over.
        const i64 s = t->frame_slot[j];
        for (; next < s; next++) {
            if (last_good < 0) {
                set_slot(t, next, j, TIMELINE_SLOT_LEAD, next == 0);
                t->lead_fill++;
            } else {
                set_slot(t, next, last_good, TIMELINE_SLOT_REPEAT, 0);
                t->repeats++;
            }
        }
        set_slot(t, s, j, TIMELINE_SLOT_FRAME, !(last_good < 0 && t->lead_fill > 0));
        t->good_frames++;
        last_good = j;
        if (next < s + 1)
            next = s + 1;
    }
    if (last_good < 0)
        return -1;
    for (; next < t->grid_slots; next++) {
        set_slot(t, next, last_good, TIMELINE_SLOT_REPEAT, 0);
        t->repeats++;
    }
    t->slots = t->grid_slots;
    for (int j = 0; j < t->frames; j++)
        t->frame_out[j] = t->frame_slot[j];
    t->max_gap_us = period_us(t);
    return 0;
}

// Shot and ignore: one slot per good frame in order.
static int frame_map(Timeline *t)
{
    i64 i = 0;
    for (int j = 0; j < t->frames; j++) {
        if (t->frame_bad[j]) {
            t->bad_frames++;
            t->frame_out[j] = -1;
            continue;
        }
        const int lead = i == 0 && j > 0;
        set_slot(t, i, j, lead ? TIMELINE_SLOT_LEAD : TIMELINE_SLOT_FRAME, 1);
        if (lead)
            t->lead_fill = 1;
        t->frame_out[j] = i++;
    }
    t->slots = i;
    t->good_frames = (i32)i;
    if (i == 0)
        return -1;
    // Slot intervals: slot 0 from time 0, the last to end_us.
    const __int128 period = period_us(t);
    for (i64 k = 0; k < i; k++) {
        const i64 from = k == 0 ? 0 : t->frame_us[t->slot_map[k].frame];
        const i64 to = k + 1 < i ? t->frame_us[t->slot_map[k + 1].frame] : t->end_us;
        const __int128 len = (__int128)to - from;
        if (2 * len > 3 * period)
            t->gaps++;
        if (len > t->max_gap_us)
            t->max_gap_us = timeline_sat_i64(len);
    }
    return 0;
}

int timeline_build_slot_map(Timeline *t)
{
    t->slots = 0;
    t->repeats = 0;
    t->lead_fill = 0;
    t->bad_frames = 0;
    t->good_frames = 0;
    t->gaps = 0;
    t->max_gap_us = 0;
    const int rc = t->timing == TIMELINE_GRID ? grid_map(t) : frame_map(t);
    if (rc != 0) {
        // Nothing is left to show: no slot may point at a bad frame.
        t->slots = 0;
        t->good_frames = 0;
    }
    return rc;
}

int timeline_mark_bad_frame(Timeline *t, int frame)
{
    if (!t || !t->frame_bad || frame < 0 || frame >= t->frames || t->frame_bad[frame])
        return 0;
    t->frame_bad[frame] = 1;
    if (timeline_build_slot_map(t) != 0) {
        vx_err(t->error, sizeof t->error, "no whole frame");
        return -1;
    }
    return 0;
}

i64 timeline_grid_us(const Timeline *t, i64 slot)
{
    return t ? timeline_grid_at(t->fps_num, t->fps_den, slot) : 0;
}

i64 timeline_slot_us(const Timeline *t, i64 slot)
{
    if (!t)
        return 0;
    if (t->timing == TIMELINE_GRID)
        return timeline_grid_us(t, slot);
    if (slot < 1)
        return 0;
    if (slot < t->slots && t->slot_map && t->frame_us)
        return t->frame_us[t->slot_map[slot].frame];
    return t->end_us;
}

i64 timeline_frame_us(const Timeline *t, int frame)
{
    if (!t || !t->frame_us || frame < 0 || frame >= t->frames)
        return 0;
    return t->frame_us[frame];
}

i64 timeline_end_us(const Timeline *t) { return t ? t->end_us : 0; }

i64 timeline_frame_slot(const Timeline *t, int frame)
{
    if (!t || !t->frame_out || frame < 0 || frame >= t->frames)
        return -1;
    return t->frame_out[frame];
}

// floor(a / b) for b > 0.
static __int128 floor_div(__int128 a, __int128 b)
{
    __int128 q = a / b;
    if (a % b != 0 && a < 0)
        q--;
    return q;
}

i64 timeline_slot_at_us(const Timeline *t, i64 us)
{
    if (!t || t->slots < 1 || !t->slot_map)
        return -1;
    if (t->timing == TIMELINE_GRID) {
        // floor(num x us / (den x 1e6) + 0.5), exactly.
        const i32 num = t->fps_num > 0 ? t->fps_num : 24;
        const i32 den = t->fps_den > 0 ? t->fps_den : 1;
        const __int128 d = (__int128)den * 1000000;
        return timeline_sat_i64(floor_div(2 * (__int128)num * us + d, 2 * d));
    }
    // First slot whose time is at or after us.
    i64 lo = 0, hi = t->slots;
    while (lo < hi) {
        const i64 mid = lo + (hi - lo) / 2;
        if (timeline_slot_us(t, mid) >= us)
            hi = mid;
        else
            lo = mid + 1;
    }
    if (lo >= t->slots)
        return t->slots - 1;
    if (lo == 0)
        return 0;
    const __int128 after = (__int128)timeline_slot_us(t, lo) - us;
    const __int128 before = (__int128)us - timeline_slot_us(t, lo - 1);
    return after <= before ? lo : lo - 1;
}
