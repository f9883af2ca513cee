// Read-only accessors of an opened clip: frame times and positions, the frame
// at a time, duration, slot steps, start seconds and record reads.
#include <cmath>

#include "core/clip/clip_internal.h"

// Answers time, position and record queries on an opened clip from its frame list. When
// frame_times exists it is the time axis; otherwise a frame's time is its slot position, counted
// from first_pos, divided by fps. Frame time, lookup by time and duration all choose between the
// two in this way, so their answers fit together. Time and position queries clamp the index, but
// only after testing for an empty clip, since clamping with no frames would give -1. Record
// queries refuse a bad index instead, so one frame's data is never taken for another's.
static int clamp_frame(const ClipContext *ctx, int frame)
{
    if (frame < 0)
        return 0;
    if (frame >= ctx->frame_count)
        return ctx->frame_count - 1;
    return frame;
}

double clip_frame_time(const ClipContext *ctx, int frame)
{
    if (!ctx || ctx->frame_count <= 0)
        return 0;
    const int i = clamp_frame(ctx, frame);
    if (ctx->frame_times)
        return ctx->frame_times[i];
    if (!(ctx->fps > 0))
        return 0;
    return ((double)ctx->frames[i].position - (double)ctx->first_pos) / ctx->fps;
}

i64 clip_frame_pos(const ClipContext *ctx, int frame)
{
    if (!ctx || ctx->frame_count <= 0)
        return 0;
    return ctx->frames[clamp_frame(ctx, frame)].position;
}

int clip_frame_at_time(const ClipContext *ctx, double seconds)
{
    if (!ctx || ctx->frame_count <= 1 || std::isnan(seconds))
        return 0;
    // Last index whose start is at or before the time: binary search over a
    // non-decreasing key.
    int lo = 0, hi = ctx->frame_count - 1, found = 0;
    if (ctx->frame_times) {
        const double t = seconds + 1e-6;
        while (lo <= hi) {
            const int mid = lo + (hi - lo) / 2;
            if (ctx->frame_times[mid] <= t) {
                found = mid;
                lo = mid + 1;
            } else {
                hi = mid - 1;
            }
        }
        return found;
    }
    if (!(ctx->fps > 0))
        return 0;
    // The 1e-6 here is a fraction of a slot and absorbs rounding just below a slot boundary. A
    // missing slot resolves to the frame before it: with positions 10, 11, 13 at 25 fps, 0.08 s
    // gives target 12 and so index 1.
    const double target = floor(seconds * ctx->fps + 1e-6) + (double)ctx->first_pos;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        if ((double)ctx->frames[mid].position <= target) {
            found = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return found;
}

double clip_duration(const ClipContext *ctx)
{
    if (!ctx || ctx->frame_count <= 0 || !(ctx->fps > 0))
        return 0;
    if (ctx->frame_times)
        return ctx->frame_times[ctx->frame_count - 1] + 1.0 / ctx->fps;
    // The last frame fills its own slot, hence the + 1: positions 10 to 13 at 25 fps last 4 / 25 =
    // 0.16 s.
    return ((double)ctx->last_pos - (double)ctx->first_pos + 1) / ctx->fps;
}

i64 clip_frame_step(const ClipContext *ctx, int frame)
{
    if (!ctx || frame <= 0 || frame >= ctx->frame_count || !ctx->frame_times)
        return 1;
    const ClipFrame *f = ctx->frames;
    if (ctx->container == CLIP_CONTAINER_LIRVO)
        return f[frame].position - f[frame - 1].position;
    const double rate = ctx->capture_fps > 0 ? ctx->capture_fps : ctx->fps;
    // Timestamps are in ns: a gap of 83333333 at 24 fps is 1.99999 slots, rounded to 2.
    const double slots = round(((double)f[frame].sensor_ts - (double)f[frame - 1].sensor_ts) * rate / 1e9);
    const i64 step = vx_sat_i64(slots);
    // Equal or decreasing timestamps would give 0 or less.
    return step < 1 ? 1 : step;
}

double clip_start_seconds(const ClipContext *ctx)
{
    if (!ctx || !(ctx->fps > 0))
        return 0;
    const double default_start = std::fmax(1.0, clip_round_half_up(ctx->fps)) * 3600;
    // The default start is returned as exactly 3600, because dividing would drift at fractional
    // rates: at 23.976 fps, 86400 / 23.976 is about 3603.6.
    if (ctx->start_tc < 0 || (double)ctx->start_tc == default_start)
        return 3600;
    return (double)ctx->start_tc / ctx->fps;
}

i64 clip_read_frame_record_with(ClipContext *ctx, int frame, void *buf, size_t cap, ZipDecoder *dec)
{
    if (!ctx || ctx->container != CLIP_CONTAINER_ZIP || frame < 0 || frame >= ctx->frame_count)
        return -1;
    return zip_read_record(&ctx->zip, ctx->frames[frame].record, buf, cap, dec);
}

int clip_frame_record_plausible(const ClipContext *ctx, int frame)
{
    if (!ctx || ctx->container != CLIP_CONTAINER_ZIP || frame < 0 || frame >= ctx->frame_count)
        return 0;
    return clip_record_plausible(ctx, &ctx->zip.entries[ctx->frames[frame].record]);
}

i64 clip_read_frame_record(ClipContext *ctx, int frame, void *buf, size_t cap)
{
    // The null test comes first because the decoder's address is taken from ctx before the callee
    // can check it.
    return ctx ? clip_read_frame_record_with(ctx, frame, buf, cap, &ctx->decoder) : -1;
}
