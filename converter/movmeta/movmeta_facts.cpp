// The clip's and the timeline's facts the movie items are made from, read
// once from the typed records.
#include <cmath>
#include <cstring>

#include "converter/movmeta/movmeta.h"
#include "core/base/vx_base.h"
#include "core/clip/export/clip_report.h"

// v as the clip metadata report prints it with fmt and a reader reads it
// back, so an item says what the report says; not finite reads 0.
static double as_printed(double v, const char *fmt)
{
    if (!std::isfinite(v))
        return 0;
    char t[400];
    vx_snprintf_c(t, sizeof t, fmt, v);
    double back = 0;
    if (vx_strtod_c(t, nullptr, &back) == 0 || !std::isfinite(back))
        return 0;
    return back;
}

// A fixed text field (up to its first NUL) into a facts text.
static void copy_field(char *out, size_t size, const char *field, size_t field_bytes)
{
    // The smaller of the two limits bounds the scan, so a field without a NUL is not read past its
    // end and one byte of out stays free for the terminator.
    const size_t n = strnlen(field, field_bytes < size - 1 ? field_bytes : size - 1);
    memcpy(out, field, n);
    out[n] = 0;
}

// Both arguments must be real arrays, since sizeof on a pointer would give the pointer's size as
// the limit.
#define COPY(out, field) copy_field(out, sizeof out, field, sizeof field)

void movmeta_clip_facts(const ClipContext *ctx, MovClipFacts *out)
{
    if (!out)
        return;
    // Cleared before ctx is tested, so a null ctx, or a block skipped below, leaves zeros and
    // empty texts.
    memset(out, 0, sizeof *out);
    if (!ctx)
        return;
    if (ctx->first_dng_ok) {
        const DngInfo *d = &ctx->first_dng;
        COPY(out->make, d->make);
        COPY(out->model, d->model);
        COPY(out->unique_model, d->unique_camera_model);
        COPY(out->software, d->software);
        COPY(out->lens, d->lens_model);
        // Four significant digits: 23.987 becomes 23.99.
        out->focal_mm = as_printed(d->focal_length, "%.4g");
        out->iso = d->iso;
        out->exposure_s = as_printed(d->exposure_time, "%.9g");
        // Start values, so both read 0 if clip_as_shot_white leaves them unwritten.
        double kelvin = 0, tint = 0;
        out->as_shot_ok = clip_as_shot_white(d, &kelvin, &tint);
        out->as_shot_temp = as_printed(kelvin, "%.1f");
        out->as_shot_tint = as_printed(tint, "%.2f");
        out->width = d->width;
        out->height = d->height;
        out->bps = d->bits_per_sample;
        out->warp = d->warp.valid ? 1 : 0;
        out->gps = d->has_gps_position ? 1 : 0;
        // Filled whether or not a position exists, so out->gps has to be tested before the
        // coordinates are used; out->gps_alt does the same for the altitude.
        out->gps_lat = as_printed(d->latitude, "%.7f");
        out->gps_lon = as_printed(d->longitude, "%.7f");
        out->gps_alt = d->has_gps_altitude ? 1 : 0;
        out->gps_alt_m = as_printed(d->altitude, "%.2f");
    }
    if (ctx->has_comment)
        COPY(out->app_version, ctx->app_version);
    out->audio_stretch = as_printed(ctx->audio_stretch, "%.6f");
    // Level, k, raw type and lost frames need both the container kind and the lirvo record;
    // otherwise they stay zero.
    if (ctx->container == CLIP_CONTAINER_LIRVO && ctx->lirvo) {
        const char *level = clip_level_name(ctx);
        // level is a pointer, so COPY would measure the wrong size; strlen gives its length
        // instead.
        copy_field(out->level, sizeof out->level, level, strlen(level));
        out->k = as_printed(ctx->lirvo_k, "%.3f");
        clip_lirvo_raw_type(ctx, &out->raw_bits, &out->raw_log);
        out->lost = ctx->lost_frames;
    }
}

#undef COPY

void movmeta_timeline_facts(const Timeline *t, MovTimelineFacts *out)
{
    if (!out)
        return;
    // As with the clip facts, a null timeline gives an all-zero result.
    memset(out, 0, sizeof *out);
    if (!t)
        return;
    // Rounded to six decimals: 24000/1001 becomes 23.976024.
    out->capture_fps = as_printed(t->capture_fps, "%.6f");
    out->fps_num = t->fps_num;
    out->fps_den = t->fps_den;
    out->slots = t->slots;
    out->grid_slots = t->grid_slots;
    out->frames = t->frames;
    out->good_frames = t->good_frames;
    out->repeats = t->repeats;
    out->lead_fill = t->lead_fill;
    out->bad_frames = t->bad_frames;
    out->gaps = t->gaps;
    out->speed_changed = (i32)t->speed_changed;
    out->timing = timeline_timing_name((int)t->timing);
    out->audio_kind = (i32)t->audio.kind;
    out->audio_format = t->audio.format;
    out->audio_bits = t->audio.bits;
    out->audio_rate = t->audio.rate;
    out->audio_channels = t->audio.channels;
}
