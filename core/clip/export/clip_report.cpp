// The timeline JSON, the clip metadata JSON and the clip summary.
#include "core/clip/export/clip_report.h"

#include <cmath>
#include <cstdlib>

#include "core/base/json_buf.h"
#include "core/container/lirvo/lirvo_meta.h"
#include "core/develop/dev_geometry.h"
#include "core/develop/dng_color.h"

// Header field of a .lirvo recording: raw bits, then a log flag byte.
constexpr u16 FIELD_RAW_TYPE = 4109;

// printf writes nan and inf, which JSON does not know.
static double fin(double v) { return std::isfinite(v) ? v : 0.0; }

// Frame period in microseconds, rounded: the timeline's grid step.
static long long period_us(const Timeline *t)
{
    // A numerator of 0 or less counts as 24, and a denominator below 2 counts as 1, so an unset
    // rate still gives a period and the division can't be by zero. Both are widened to 64 bits
    // because a denominator above 2147 times a million no longer fits in 32.
    const i64 num = t->fps_num > 0 ? t->fps_num : 24;
    const i64 den = t->fps_den < 2 ? 1 : t->fps_den;
    // Adding half the divisor first rounds to nearest: 24/1 gives 1000012 / 24 = 41667 where plain
    // division gives 41666, and 24000/1001 gives 1001012000 / 24000 = 41708.
    return (long long)((den * 1000000 + num / 2) / num);
}

// The text is built front to back in one buffer. The first two appends end in a comma and the
// audio object does not, so the holes array brings its own leading comma and the closing brace
// fits with or without it.
char *timeline_json(const Timeline *t, int with_holes)
{
    if (!t)
        return nullptr;
    JsonBuf b;
    if (json_buf_init(&b, 4096) != 0)
        return nullptr;
    // Arguments meet their conversions by position alone, so a new key needs its argument at the
    // same place in the list. The 64-bit values are cast because %lld and %llu demand exactly
    // those types.
    json_append(&b,
                "{\"frames\":%d,\"slots\":%lld,\"repeats\":%d,\"leadFill\":%d,\"badFrames\":%d,"
                "\"goodFrames\":%d,\"timeline\":%d,\"index\":%d,\"fps\":%.6f,\"fpsNum\":%d,\"fpsDen\":%d,"
                "\"captureFps\":%.6f,\"speedChanged\":%d,\"duration\":%.6f,\"fpsi\":%d,\"tcFrames\":%llu,"
                "\"tc\":\"%02d:%02d:%02d:%02d\",\"tcTmcdOk\":%d,\"numbering\":%d,\"tcBase\":%lld,",
                t->frames, (long long)t->slots, t->repeats, t->lead_fill, t->bad_frames, t->good_frames,
                (int)t->source, t->index_state, fin(t->fps), t->fps_num, t->fps_den, fin(t->capture_fps),
                (int)t->speed_changed, fin(t->duration), t->fpsi, (unsigned long long)t->tc_frames, t->tc_hh,
                t->tc_mm, t->tc_ss, t->tc_ff, t->tc_tmcd_ok, t->numbering, (long long)t->tc_base);
    // periodUs comes from period_us, not from the fps printed above: a timeline with fpsNum 0 and
    // fpsDen 1 still reports 41667 here.
    json_append(&b,
                "\"timing\":\"%s\",\"timingId\":%d,\"gridSlots\":%lld,\"endUs\":%lld,\"shotDuration\":%.6f,"
                "\"periodUs\":%lld,\"gaps\":%d,\"maxGapUs\":%lld,",
                timeline_timing_name((int)t->timing), (int)t->timing, (long long)t->grid_slots,
                (long long)t->end_us, fin(t->shot_duration), period_us(t), t->gaps, (long long)t->max_gap_us);

    const TimelineAudio *a = &t->audio;
    // Two hex digits per byte of the field plus the terminator.
    char asc[2 * sizeof a->asc + 1];
    static const char hex[] = "0123456789abcdef";
    // The stated length is capped at the field's size, which keeps the loop inside both the source
    // bytes and the room of asc.
    const u32 asc_n = a->asc_len < sizeof a->asc ? a->asc_len : (u32)sizeof a->asc;
    for (u32 i = 0; i < asc_n; i++) {
        // High half first, so the byte 26 (0x1a) becomes "1a".
        asc[2 * i] = hex[a->asc[i] >> 4];
        asc[2 * i + 1] = hex[a->asc[i] & 15];
    }
    // With no bytes this ends the string at once, and the key prints as an empty text.
    asc[2 * asc_n] = 0;
    json_append(&b,
                "\"audio\":{\"kind\":%d,\"offer\":%d,\"reason\":%d,\"out\":%d,\"entry\":%d,\"entryOffset\":%llu,"
                "\"entrySize\":%llu,\"rate\":%d,\"channels\":%d,\"format\":%d,\"bits\":%d,\"blockAlign\":%d,"
                "\"dataOffset\":%llu,\"dataBytes\":%llu,\"mediaTs\":%u,\"mediaDur\":%llu,\"auCount\":%lld,"
                "\"aot\":%d,\"frameLen\":%d,\"asc\":\"%s\",\"delay\":%d,\"delaySrc\":%d,\"padding\":%d,"
                "\"decoded\":%lld,\"srcFrames\":%lld,\"srcDur\":%.6f,\"stretch\":%.6f,\"startSrc\":%d,"
                "\"start\":%.6f,\"startSamples\":%lld,\"pad\":%lld,\"skip\":%lld,\"play\":%lld,"
                "\"outFrames\":%lld,\"timeRef\":%llu}",
                (int)a->kind, (int)a->offer, a->reason, a->out, a->entry, (unsigned long long)a->entry_offset,
                (unsigned long long)a->entry_size, a->rate, a->channels, a->format, a->bits, a->block_align,
                (unsigned long long)a->data_offset, (unsigned long long)a->data_bytes, a->media_ts,
                (unsigned long long)a->media_dur, (long long)a->au_count, a->aot, a->frame_len, asc, a->delay,
                a->delay_src, a->padding, (long long)a->decoded, (long long)a->src_frames, fin(a->src_dur),
                fin(a->stretch), a->start_src, fin(a->start), (long long)a->start_samples, (long long)a->pad,
                (long long)a->skip, (long long)a->play, (long long)a->out_frames, (unsigned long long)a->time_ref);

    if (with_holes) {
        json_append(&b, ",\"holes\":[");
        const char *sep = "";
        // Without a slot map the loop runs zero times, and the key is still written with an empty
        // array.
        const i64 n = t->slot_map ? t->slots : 0;
        // The loop header has no step: each path through the body moves s to e, which is at least
        // s + 1, so the walk always ends.
        for (i64 s = 0; s < n;) {
            const TimelineSlot &first = t->slot_map[s];
            i64 e = s + 1;
            // A slot that shows its own frame is no hole and is passed over singly.
            if (first.kind == TIMELINE_SLOT_FRAME) {
                s = e;
                continue;
            }
            // A run goes on only while both the kind and the frame stay the same, so a lead fill
            // and a repeat next to each other give two entries. If slot 0 is frame 0, slots 1 and
            // 2 repeat it and slot 3 is frame 1, the one entry is [1,2,0,kind]. The test of e
            // against n must come first, since it guards the read.
            while (e < n && t->slot_map[e].kind == first.kind && t->slot_map[e].frame == first.frame)
                e++;
            json_append(&b, "%s[%lld,%lld,%d,%d]", sep, (long long)s, (long long)(e - s), first.frame,
                        (int)first.kind);
            sep = ",";
            s = e;
        }
        json_append(&b, "]");
    }
    json_append(&b, "}");
    // None of the appends is checked on the way, so the pointer taken here is the only result the
    // caller sees.
    return json_buf_take(&b);
}

// Needs d, kelvin and tint to be non-null. Both outputs are zeroed before the first test, so every
// early return leaves them at 0.
int clip_as_shot_white(const DngInfo *d, double *kelvin, double *tint)
{
    *kelvin = *tint = 0;
    const double *n = d->as_shot_neutral;
    // All three parts must be above zero and finite. A NaN already fails the comparison; isfinite
    // is there for positive infinity.
    const bool neutral = d->has_as_shot_neutral && n[0] > 0 && n[1] > 0 && n[2] > 0 && std::isfinite(n[0]) &&
                         std::isfinite(n[1]) && std::isfinite(n[2]);
    // An unusable neutral is not the end when the file also gives a white point; the check after
    // the colour computation then decides.
    if (!neutral && !d->has_as_shot_white_xy)
        return 0;
    DevParams p;
    dng_color_compute(d, 0.0f, 0.0f, nullptr, &p);
    if (p.profile_status == DEV_PROFILE_NONE)
        return 0;
    // Without a usable neutral the pictures are balanced to AsShotWhiteXY
    // when the colour model could take it; a white it could not take is no
    // as-shot white.
    if (!neutral && (p.white_xy[0] != d->as_shot_white_xy[0] || p.white_xy[1] != d->as_shot_white_xy[1]))
        return 0;
    // Computed into locals so that only values passed through fin reach the caller.
    double k = 0, t = 0;
    dng_xy_to_temp_tint(p.white_xy, &k, &t);
    *kelvin = fin(k);
    *tint = fin(t);
    // The result is 1 even when fin turned a value into 0, so callers must go by the return value
    // and not by the numbers.
    return 1;
}

void clip_lirvo_raw_type(const ClipContext *ctx, int *bits, int *log)
{
    *bits = *log = 0;
    // The outputs are already 0 here, so a clip of another container needs no special handling by
    // the caller.
    if (!ctx || ctx->container != CLIP_CONTAINER_LIRVO || !ctx->lirvo)
        return;
    u32 len = 0;
    const u8 *rt = lirvo_header_field(ctx->lirvo, FIELD_RAW_TYPE, &len);
    // Both bytes are read below, so a one-byte field counts as absent instead of giving bits
    // without a log flag. Bytes 12 and 1 would give 12 bits, log 1; any other nonzero second byte
    // also reads as 1.
    if (!rt || len < 2)
        return;
    *bits = rt[0];
    *log = rt[1] != 0 ? 1 : 0;
}

// Escapes a fixed field of a struct into out (its room).
#define ESC(out, field) json_escape_field(out, sizeof out, field, sizeof field)

char *clip_meta_json(const ClipContext *ctx)
{
    if (!ctx)
        return nullptr;
    // An empty description lets everything below read through d without asking each time whether
    // the first frame was parsed.
    static const DngInfo k_none{};
    const DngInfo *d = ctx->first_dng_ok ? &ctx->first_dng : &k_none;
    // An array and not a pointer, because ESC takes sizeof of its field argument.
    static const char k_empty[1] = "";

    // Rooms of the escaped texts.
    char make[160], model[160], unique[300], reel[300], software[220], raw_type[80], quant[80];
    char lens[1544], app[776];
    // ESC measures both arguments with sizeof, so the buffers and the struct fields must be true
    // arrays; a pointer would pass the size of the pointer.
    ESC(make, d->make);
    ESC(model, d->model);
    ESC(unique, d->unique_camera_model);
    ESC(software, d->software);
    ESC(reel, d->reel_name);
    ESC(lens, d->lens_model);
    // Either branch fills all three buffers, which the appends below print with %s.
    if (ctx->has_comment) {
        ESC(app, ctx->app_version);
        ESC(raw_type, ctx->raw_type);
        ESC(quant, ctx->raw_quantization_type);
    } else {
        ESC(app, k_empty);
        ESC(raw_type, k_empty);
        ESC(quant, k_empty);
    }

    JsonBuf b;
    if (json_buf_init(&b, 2048) != 0)
        return nullptr;
    // Some values are derived: tiled is 1 for a nonzero tile width, and a missing frame rate
    // prints as "0/0". The %g forms keep significant digits, so an exposure of 1/48 s prints as
    // 0.0208333333.
    json_append(&b,
                "{\"firstOk\":%d,\"make\":\"%s\",\"model\":\"%s\",\"uniqueModel\":\"%s\",\"software\":\"%s\","
                "\"reel\":\"%s\",\"lensModel\":\"%s\",\"cAppVersion\":\"%s\",\"dngVersion\":\"%d.%d.%d.%d\","
                "\"width\":%u,\"height\":%u,\"bps\":%d,\"compression\":%d,\"tiled\":%d,\"orientation\":%d,"
                "\"iso\":%d,\"exposure\":%.9g,\"fnumber\":%.4g,\"focal\":%.4g,\"frameRate\":\"%d/%d\",",
                ctx->first_dng_ok ? 1 : 0, make, model, unique, software, reel, lens, app, d->dng_version[0],
                d->dng_version[1], d->dng_version[2], d->dng_version[3], d->width, d->height, d->bits_per_sample,
                d->compression, d->tile_width != 0 ? 1 : 0, d->orientation, d->iso, fin(d->exposure_time),
                fin(d->f_number), fin(d->focal_length), d->has_frame_rate ? d->frame_rate_num : 0,
                d->has_frame_rate ? d->frame_rate_den : 0);

    const double *n = d->as_shot_neutral;
    // Only the flag counts here, while clip_as_shot_white also wants positive, finite parts. A
    // neutral with a zero in it is therefore still printed, though that function will not use it.
    const bool neutral = d->has_as_shot_neutral != 0;
    double kelvin = 0, tint = 0;
    // Skipped for an unparsed first frame, so the colour model never runs on the empty
    // description. The function has already made both numbers finite, so they are printed without
    // fin.
    const int as_shot = ctx->first_dng_ok ? clip_as_shot_white(d, &kelvin, &tint) : 0;
    json_append(&b,
                "\"neutral\":[%.6f,%.6f,%.6f],\"asShotOk\":%d,\"asShotTemp\":%.1f,\"asShotTint\":%.2f,"
                "\"warp\":%d,\"gainMaps\":%d,",
                neutral ? fin(n[0]) : 0.0, neutral ? fin(n[1]) : 0.0, neutral ? fin(n[2]) : 0.0, as_shot, kelvin,
                tint, d->warp.valid ? 1 : 0, (int)d->gain_maps.n_maps);
    // The flags tell a real position at 0, 0 from a missing one.
    json_append(&b, "\"gps\":%d,\"gpsLat\":%.7f,\"gpsLon\":%.7f,\"gpsAlt\":%d,\"gpsAltM\":%.2f,",
                d->has_gps_position ? 1 : 0, fin(d->latitude), fin(d->longitude), d->has_gps_altitude ? 1 : 0,
                fin(d->altitude));
    // Only the texts were blanked for a clip without a comment; the numbers come straight from the
    // context, so readers should look at the "comment" flag first.
    json_append(&b,
                "\"comment\":%d,\"cWidth\":%d,\"cHeight\":%d,\"cBps\":%d,\"cFps\":%.6f,\"cDurationMs\":%lld,"
                "\"cBitrate\":%lld,\"cRawType\":\"%s\",\"cQuant\":\"%s\",\"cDebayer\":%d,\"cAudioStretch\":%.6f,"
                "\"cAudioOffset\":%d,\"cAudioOffsetUs\":%lld,",
                ctx->has_comment ? 1 : 0, ctx->comment_width, ctx->comment_height, ctx->comment_bits,
                fin(ctx->comment_fps), (long long)ctx->duration_ms, (long long)ctx->avg_bitrate_bps, raw_type, quant,
                ctx->raw_debayer, fin(ctx->audio_stretch), ctx->audio_offset_given,
                (long long)ctx->audio_offset_us);
    // gyro_entry and lens_entry are record indexes in which 0 is valid, hence the tests for >= 0.
    json_append(&b,
                "\"nframes\":%d,\"zipMethod\":%d,\"framesCompressed\":%d,\"missing\":%lld,\"emptyFrames\":%d,"
                "\"duplicates\":%d,\"index\":%d,\"gcsv\":%d,\"lens\":%d,",
                ctx->frame_count, ctx->first_record_method, ctx->compressed_records, (long long)ctx->missing_slots,
                ctx->small_records, ctx->repeats, ctx->index_state, ctx->gyro_entry >= 0 ? 1 : 0,
                ctx->lens_entry >= 0 ? 1 : 0);
    // Damage of the archive only when there is some.
    if (ctx->damaged_records > 0) {
        // Twice the note's size leaves room for a quote or backslash to take two characters.
        char damage[2 * CLIP_NOTE_BYTES];
        ESC(damage, ctx->damage_text);
        json_append(&b, "\"damagedRecords\":%d,\"damage\":\"%s\",", ctx->damaged_records, damage);
    }
    // This key and the next are also left out at zero, so a reader must take a missing key as 0.
    if (ctx->crc_none_records > 0)
        json_append(&b, "\"crcNone\":%d,", ctx->crc_none_records);
    if (ctx->special_records > 0)
        json_append(&b, "\"specialRecords\":%d,", ctx->special_records);
    // No comma at the end: the .lirvo block starts with its own, and other clips go straight to
    // the closing brace.
    json_append(&b,
                "\"audioKind\":%d,\"audioFormat\":%d,\"audioBits\":%d,\"audioRate\":%d,\"audioChannels\":%d,"
                "\"audioFrames\":%lld,\"audioSize\":%llu",
                ctx->sound_kind, ctx->sound_format, ctx->sound_bits, ctx->sound_rate, ctx->sound_channels,
                (long long)ctx->sound_frames, (unsigned long long)ctx->sound_data_bytes);
    // These keys exist only for this container. The pointer test also protects the reads of the
    // recording's header.
    if (ctx->container == CLIP_CONTAINER_LIRVO && ctx->lirvo) {
        int raw_bits = 0, raw_log = 0;
        clip_lirvo_raw_type(ctx, &raw_bits, &raw_log);
        char level[64];
        json_escape(level, sizeof level, clip_level_name(ctx));
        json_append(&b,
                    ",\"container\":\"lirvo\",\"vxLevel\":\"%s\",\"vxK\":%.3f,\"vxKind\":%d,\"vxBits\":%d,"
                    "\"vxLog\":%d,\"vxRawBits\":%d,\"vxRawLog\":%d,\"vxFramesTotal\":%lld,\"vxLost\":%d",
                    level, fin(ctx->lirvo_k), ctx->lirvo_kind, ctx->lirvo_bits, ctx->lirvo_log, raw_bits, raw_log,
                    (long long)ctx->expected_frames, ctx->lost_frames);
    }
    json_append(&b, "}");
    return json_buf_take(&b);
}

#undef ESC

// The clip, the timeline and the first frame each fill their own part, so any of them may be null
// without disturbing the others.
void conv_clip_summary(const ClipContext *ctx, const Timeline *t, const DngInfo *first, ClipSummary *out)
{
    if (!out)
        return;
    memset(out, 0, sizeof *out);
    // Set even without a timeline, which takes the name of timing 0, so the zeroed pointer is
    // replaced in both cases.
    out->timing_name = timeline_timing_name(t ? (int)t->timing : 0);
    // An unparsed first frame has no valid description to develop from.
    if (first && (!ctx || ctx->first_dng_ok)) {
        DevParams p;
        dng_color_compute(first, 0.0f, 0.0f, nullptr, &p);
        // Sizes of 0 or less become 0 before the cast; -1 would otherwise turn into 4294967295.
        out->source_width = p.source_size[0] > 0 ? (u32)p.source_size[0] : 0;
        out->source_height = p.source_size[1] > 0 ? (u32)p.source_size[1] : 0;
        out->bits = first->bits_per_sample;
        // The three modes match the first dimension of out_size; raising the count means enlarging
        // that array too.
        for (int mode = 0; mode < 3; mode++) {
            int w = 0, h = 0;
            dev_size_for_mode(&p, mode, &w, &h);
            out->out_size[mode][0] = w > 0 ? (u32)w : 0;
            out->out_size[mode][1] = h > 0 ? (u32)h : 0;
        }
    }
    if (t) {
        out->fps = t->fps;
        out->capture_fps = t->capture_fps;
        out->duration = t->duration;
        out->slots = t->slots;
        out->frames = t->frames;
        // When no sound is offered, its rate, channels and bits stay 0 even if the timeline holds
        // values for them.
        if (t->audio.offer) {
            out->sound_offered = 1;
            out->sound_rate = t->audio.rate;
            out->sound_channels = t->audio.channels;
            out->sound_bits = t->audio.bits;
        }
    }
    if (ctx) {
        const char *level = clip_level_name(ctx);
        // At most 31 characters are taken, which keeps the last byte of level free for the
        // terminator.
        size_t n = strnlen(level, sizeof out->level - 1);
        memcpy(out->level, level, n);
        out->level[n] = 0;
    }
}
