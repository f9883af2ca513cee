// The clip probe: the open on a private context, the thumbnail, and the JSON
// object of either container in its fixed key order.
#include "core/clip/probe/probe.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>

#include "core/base/json_buf.h"
#include "core/clip/clip.h"
#include "core/clip/probe/probe_internal.h"
#include "core/clip/timeline.h"
#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "core/container/lirvo/lirvo_sound.h"
#include "platform/vx_file.h"
#include "platform/vx_thread.h"

// Open flags: without a thumbnail, with the lens warp, without it.
constexpr u32 PROBE_OPEN_DESCRIBE = 23;
constexpr u32 PROBE_OPEN_THUMB_WARP = 26;
constexpr u32 PROBE_OPEN_THUMB = 27;
// Escaped room of the texts, so that every member fits the field.
constexpr size_t PROBE_ERR_ESCAPED = 400;
constexpr int PROBE_THUMB_ERR_BYTES = 241; // 240 bytes before escaping
constexpr size_t PROBE_TEXT_ESCAPED = 256;

namespace
{

// The object under construction in the result's field. Each member goes in
// whole or not at all, and room for the closing brace is always kept.
struct ProbeJson {
    // Points at the json field of the caller's ProbeResult and is not owned, so nothing here frees
    // it.
    char *text;
    // Bytes written so far without the terminator. pj_add keeps it at PROBE_JSON_BYTES - 2 or
    // less, which is what pj_close relies on.
    size_t length;
};

} // namespace

static void pj_add(ProbeJson *j, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats into a local buffer first, so a member that is too long for it or for the field leaves
// the object unchanged. Apart from the part that opens the object, the parts begin with their own
// comma, so a dropped one leaves no stray separator. Keys passed in one call are kept or dropped
// together.
static void pj_add(ProbeJson *j, const char *fmt, ...)
{
    char part[1536];
    va_list ap;
    va_start(ap, fmt);
    const int n = vx_vsnprintf_c(part, sizeof part, fmt, ap);
    va_end(ap);
    // The sum may reach PROBE_JSON_BYTES - 2 at most. The closing brace then lands on index
    // PROBE_JSON_BYTES - 2 and its terminator on PROBE_JSON_BYTES - 1, the last byte of the field.
    if (n < 0 || (size_t)n >= sizeof part ||
        j->length + (size_t)n + 1 > (size_t)PROBE_JSON_BYTES - 1)
        return;
    // The terminator is copied too, so the field is a valid C string after each member; the next
    // member overwrites it.
    memcpy(j->text + j->length, part, (size_t)n + 1);
    j->length += (size_t)n;
}

// Writes without a bounds check because pj_add has kept the two bytes free. Call it once, after
// the last member.
static void pj_close(ProbeJson *j)
{
    j->text[j->length++] = '}';
    j->text[j->length] = 0;
}

// JSON has no spelling for NaN or infinity, so such a value is written as 0.
static double fin(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

// The added half millisecond makes a truncating conversion round a non-negative time to the
// nearest one: 1.2346 s becomes 1235.1 before the conversion.
static long long ms_of(double seconds)
{
    return (long long)vx_sat_i64(fin(seconds) * 1000.0 + 0.5);
}

// Where the sound starts against the first picture: its source and
// microseconds (0 and 0 without sound).
static void audio_start(const ClipContext *ctx, int *src, long long *us)
{
    *src = 0;
    *us = 0;
    if (ctx->sound_kind == CLIP_SOUND_NONE)
        return;
    double start;
    if (ctx->sound_kind == CLIP_SOUND_LIRVO && ctx->sync_source == CLIP_SYNC_LIRVO_CHUNK) {
        *src = AUDIO_START_LIRVO;
        // A start stored in the file is taken as it is; the other cases go through
        // audio_start_estimate, which also sets the source.
        start = ctx->sound_offset;
    } else {
        // A .lirvo sound without its own start counts as one without any.
        const int source = ctx->sound_kind == CLIP_SOUND_LIRVO ? CLIP_SYNC_NONE : ctx->sync_source;
        // A sound of unknown rate or length is passed on as 0 seconds, which also avoids a
        // division by zero.
        const double sound_s = ctx->sound_rate > 0 && ctx->sound_frames > 0
                                   ? (double)ctx->sound_frames / ctx->sound_rate
                                   : 0.0;
        start = audio_start_estimate(source, ctx->sound_offset, clip_duration(ctx), sound_s,
                                     ctx->audio_stretch, src);
    }
    *us = *src == 0 ? 0 : (long long)vx_sat_i64(std::round(fin(start) * 1e6));
}

// The cast comes before the division to keep the fraction: 72000 frames at 48000 Hz give 1.5.
static double sound_seconds(const ClipContext *ctx)
{
    return ctx->sound_rate > 0 ? (double)ctx->sound_frames / ctx->sound_rate : 0.0;
}

static u64 file_bytes(const ClipContext *ctx, int fd)
{
    // The size is asked of the descriptor first; when that fails, the size the container reader
    // holds is used instead.
    const i64 s = vx_file_size(fd);
    if (s >= 0)
        return (u64)s;
    return ctx->container == CLIP_CONTAINER_LIRVO && ctx->lirvo ? ctx->lirvo->file_size
                                                                : ctx->zip.file_size;
}

// The product is taken in double, so a large byte count cannot wrap when multiplied by 8. Example:
// 3000000 bytes over 2 s give 12000000 bits per second. A zero, negative or non-finite duration
// gives 0.
static long long bitrate(u64 bytes, double seconds)
{
    seconds = fin(seconds);
    return seconds > 0 ? (long long)vx_sat_i64((double)bytes * 8.0 / seconds) : 0;
}

// A sum past 64 bits stays at UINT64_MAX instead of wrapping to a small number that would look
// plausible.
static u64 add_sat(u64 a, u64 b)
{
    u64 r;
    return vx_add_u64(a, b, &r) ? r : UINT64_MAX;
}

// The members shared by both containers, "ok" to "bitrateSrc" in part.
static void json_rates(ProbeJson *j, const ClipContext *ctx)
{
    pj_add(
        j,
        ",\"fps\":%.6f,\"fpsSrc\":%d,\"captureFps\":%.6f,\"speedChanged\":%d,\"durationMs\":%lld",
        fin(ctx->fps), ctx->fps_source, fin(ctx->capture_fps), ctx->speed_changed,
        ms_of(clip_duration(ctx)));
}

// The members from "audioStartSrc" to "thumbMs".
static void json_tail(ProbeJson *j, const ClipContext *ctx, const ProbeResult *out,
                      const ProbeThumb *t, const char *thumb_err)
{
    int src;
    long long us;
    audio_start(ctx, &src, &us);
    pj_add(j, ",\"audioStartSrc\":%d,\"audioStartUs\":%lld,\"index\":%d,\"orientation\":%d", src,
           us, ctx->index_state, ctx->first_dng_ok ? ctx->first_dng.orientation : 0);
    // One buffer serves both make and model. That works because pj_add has copied the first text
    // out before the second is escaped.
    char text[PROBE_TEXT_ESCAPED];
    pj_add(j, ",\"make\":\"%s\"",
           ctx->first_dng_ok ? json_escape_field(text, sizeof text, ctx->first_dng.make,
                                                 sizeof ctx->first_dng.make)
                             : "");
    pj_add(j, ",\"model\":\"%s\"",
           ctx->first_dng_ok ? json_escape_field(text, sizeof text, ctx->first_dng.model,
                                                 sizeof ctx->first_dng.model)
                             : "");
    // Width, height, frame and rotation come from the result, so the thumbnail step must have run
    // before this. Without a thumbnail they keep the values probe_clip starts with, a frame of -1
    // among them.
    pj_add(j,
           ",\"thumb\":%d,\"thumbW\":%u,\"thumbH\":%u,\"thumbFrame\":%d,\"thumbRotation\":%d,"
           "\"thumbWarp\":%d",
           t->src != 0, out->width, out->height, out->thumb_frame, out->rotation,
           out->warp_applied);
    // This text arrives already escaped; escaping it again would double its backslashes.
    pj_add(j, ",\"thumbErr\":\"%s\"", thumb_err);
    pj_add(j, ",\"openMs\":%.1f,\"thumbMs\":%.1f", fin(out->open_ms), fin(out->thumb_ms));
}

// Builds the object for a ZIP clip. The order of the calls is the key order, so a new member
// belongs where its key should appear.
static void json_zip(ProbeJson *j, const ClipContext *ctx, int fd, const ProbeResult *out,
                     const ProbeThumb *t, const char *thumb_err)
{
    const ZipArchive *z = &ctx->zip;
    const DngInfo *d = ctx->first_dng_ok ? &ctx->first_dng : nullptr;
    pj_add(j,
           "{\"ok\":1,\"fileBytes\":%llu,\"entries\":%d,\"recovered\":%d,\"zip64\":%d,"
           "\"hasComment\":%d",
           (unsigned long long)file_bytes(ctx, fd), z->n_entries, z->rebuilt, z->zip64,
           ctx->has_comment);
    // The first frame's DNG header takes precedence; the values from the archive comment stand in
    // only when that header was not read.
    pj_add(j, ",\"width\":%d,\"height\":%d", d ? vx_sat_i32(d->width) : ctx->comment_width,
           d ? vx_sat_i32(d->height) : ctx->comment_height);
    json_rates(j, ctx);
    const int bits = d ? d->bits_per_sample : ctx->comment_bits;
    pj_add(j,
           ",\"commentDurationMs\":%lld,\"frames\":%d,\"missing\":%lld,\"emptyFrames\":%d,"
           "\"firstFixed\":%d,\"bits\":%d",
           (long long)ctx->duration_ms, ctx->frame_count, (long long)ctx->missing_slots,
           ctx->small_records, ctx->first_wrapped, bits);
    // The clip's own type name comes first, then one made from the bit depth (12 bits give
    // "raw12"), then an empty string when neither is known.
    char text[PROBE_TEXT_ESCAPED];
    if (ctx->raw_type[0])
        json_escape_field(text, sizeof text, ctx->raw_type, sizeof ctx->raw_type);
    else if (bits > 0)
        vx_snprintf_c(text, sizeof text, "raw%d", bits);
    else
        text[0] = 0;
    pj_add(j, ",\"rawType\":\"%s\"", text);
    pj_add(j, ",\"quant\":\"%s\"",
           json_escape_field(text, sizeof text, ctx->raw_quantization_type,
                             sizeof ctx->raw_quantization_type));
    pj_add(j, ",\"compression\":\"%s\",\"zip\":\"%s\",\"framesCompressed\":%d",
           d && d->compression == 7 ? "LJ92" : "",
           ctx->frame_count > 0 ? zip_method_name(ctx->first_record_method) : "",
           ctx->compressed_records);
    long long bps;
    int bps_src;
    // A stated average of at least 1 is reported with source 1. Otherwise the compressed sizes of
    // the frame records are summed and divided by the duration, with source 2.
    if (ctx->avg_bitrate_bps >= 1) {
        bps = ctx->avg_bitrate_bps;
        bps_src = 1;
    } else {
        u64 bytes = 0;
        for (int i = 0; i < ctx->frame_count; i++) {
            const int rec = ctx->frames[i].record;
            // The index is checked against the entry table before use; a frame without a valid
            // record adds nothing to the sum.
            if (rec >= 0 && rec < z->n_entries)
                bytes = add_sat(bytes, z->entries[rec].compressed_size);
        }
        bps = bitrate(bytes, clip_duration(ctx));
        bps_src = 2;
    }
    pj_add(j, ",\"bitrateBps\":%lld,\"bitrateSrc\":%d", bps, bps_src);
    static const char *const kinds[] = {"", "WAV", "M4A", "OTHER"};
    // A kind outside the table is mapped to 0, the empty name, so the lookup below stays in
    // bounds.
    const int kind = ctx->sound_kind >= 0 && ctx->sound_kind <= 3 ? ctx->sound_kind : 0;
    pj_add(j,
           ",\"audio\":\"%s\",\"audioRate\":%d,\"audioChannels\":%d,\"audioBits\":%d,"
           "\"audioFloat\":%d,\"audioSec\":%.3f",
           kinds[kind], ctx->sound_rate, ctx->sound_channels, ctx->sound_bits,
           ctx->sound_format == 3, kind == CLIP_SOUND_WAV ? fin(sound_seconds(ctx)) : 0.0);
    // This key and audioStretch are left out when there is no value, so a reader can tell an
    // absent offset from an offset of 0.
    if (ctx->audio_offset_given)
        pj_add(j, ",\"audioOffsetUs\":%lld", (long long)ctx->audio_offset_us);
    if (ctx->audio_stretch > 0)
        pj_add(j, ",\"audioStretch\":%.6f", fin(ctx->audio_stretch));
    json_tail(j, ctx, out, t, thumb_err);
}

static void json_lirvo(ProbeJson *j, const ClipContext *ctx, int fd, const ProbeResult *out,
                       const ProbeThumb *t, const char *thumb_err)
{
    const LirvoReader *r = ctx->lirvo;
    const DngInfo *d = ctx->first_dng_ok ? &ctx->first_dng : nullptr;
    // All three conditions must hold; a single damaged chunk or resync is enough to report the
    // clip as recovered.
    const int clean = r->open_mode == 1 && r->n_damaged == 0 && r->n_resync == 0;
    pj_add(j,
           "{\"ok\":1,\"container\":\"lirvo\",\"fileBytes\":%llu,\"entries\":%d,\"recovered\":%d,"
           "\"zip64\":0,"
           "\"hasComment\":0",
           (unsigned long long)file_bytes(ctx, fd), r->n_chunks, !clean);
    pj_add(j, ",\"width\":%d,\"height\":%d", d ? vx_sat_i32(d->width) : 0,
           d ? vx_sat_i32(d->height) : 0);
    json_rates(j, ctx);
    // Keys that only a ZIP clip fills are still written, with constants, so that both containers
    // offer them to the reader.
    pj_add(j,
           ",\"commentDurationMs\":0,\"frames\":%d,\"missing\":%lld,\"emptyFrames\":0,"
           "\"firstFixed\":0,\"bits\":%d",
           ctx->frame_count, (long long)ctx->missing_slots, ctx->lirvo_bits);
    pj_add(j,
           ",\"rawType\":\"raw%d\",\"quant\":\"%s\",\"compression\":\"\",\"zip\":\"\","
           "\"framesCompressed\":0",
           ctx->lirvo_bits, ctx->lirvo_log ? "log" : "linear");
    // Whole chunk strides are summed, so the rate includes each frame chunk's overhead and not
    // just its picture data.
    u64 bytes = 0;
    for (int i = 0; i < r->n_frames; i++)
        bytes = add_sat(bytes, r->chunks[r->frames[i].chunk].stride);
    pj_add(j, ",\"bitrateBps\":%lld,\"bitrateSrc\":2", bitrate(bytes, clip_duration(ctx)));
    char level[64];
    json_escape(level, sizeof level, clip_level_name(ctx));
    // Leading frames the open found not decodable before its first whole frame.
    const int slice_err = ctx->first_frame       ? ctx->first_frame->frame_index
                          : ctx->frame_count < 8 ? ctx->frame_count
                                                 : 8;
    // sliceErr is the index of the first whole frame: 3 when frames 0 to 2 did not decode. With no
    // whole frame it is the frame count capped at 8, so 5 for a clip of 5 frames and 8 for one of
    // 100.
    pj_add(j,
           ",\"level\":\"%s\",\"k\":%.4g,\"log\":%d,\"sliceErr\":%d,\"lostFrames\":%d,"
           "\"framesTotal\":%lld,\"cache\":%d",
           level, fin(ctx->lirvo_k), ctx->lirvo_log, slice_err, ctx->lost_frames,
           (long long)ctx->expected_frames, r->cache_status);
    static const char *const pcm[] = {"", "s16", "s24", "s32", "f32"};
    const int sound = ctx->sound_kind == CLIP_SOUND_LIRVO;
    // The format is read from the first sound chunk only if there is one and its value lies within
    // the name table; otherwise it is 0 and the name is empty.
    const int format = sound && r->n_sound > 0 && r->sound[0].format >= 1 && r->sound[0].format <= 4
                           ? r->sound[0].format
                           : 0;
    pj_add(j,
           ",\"audio\":\"%s\",\"audioPcm\":\"%s\",\"audioRate\":%d,\"audioChannels\":%d,"
           "\"audioBits\":%d,"
           "\"audioFloat\":%d,\"audioSec\":%.3f",
           sound ? "PCM" : "", pcm[format], ctx->sound_rate, ctx->sound_channels, ctx->sound_bits,
           ctx->sound_format == 3, fin(sound_seconds(ctx)));
    if (ctx->audio_stretch > 0)
        pj_add(j, ",\"audioStretch\":%.6f", fin(ctx->audio_stretch));
    // The shared tail comes before the two thumbnail keys that only this container has, which
    // therefore end the object.
    json_tail(j, ctx, out, t, thumb_err);
    pj_add(j, ",\"thumbSrc\":\"%s\",\"thumbTs\":%lld",
           t->src == 1   ? "file"
           : t->src == 2 ? "develop"
                         : "",
           (long long)out->picture_ts);
}

// Returns -1 with an "ok":0 object when memory runs out or the clip does not open. A failed
// thumbnail still returns 0, and its reason goes into thumbErr.
int probe_clip(int fd, int thumb_width, int thumb_height, unsigned flags, ProbeResult *out)
{
    // The result is overwritten without freeing what it points to, so one that is used again must
    // go through probe_result_free first.
    memset(out, 0, sizeof *out);
    // Frame 0 is a real frame, so -1 stands for no thumbnail.
    out->thumb_frame = -1;
    ClipContext *ctx = (ClipContext *)calloc(1, sizeof(ClipContext));
    if (!ctx) {
        vx_snprintf_c(out->json, sizeof out->json, "{\"ok\":0,\"err\":\"out of memory\"}");
        return -1;
    }
    // Both sizes must be positive; if either is not, the clip is only described and no picture is
    // made.
    const int thumb = thumb_width > 0 && thumb_height > 0;
    const u32 open_flags = !thumb                 ? PROBE_OPEN_DESCRIBE
                           : (flags & PROBE_WARP) ? PROBE_OPEN_THUMB_WARP
                                                  : PROBE_OPEN_THUMB;
    double t0 = vx_clock_ms();
    const int rc = clip_open_nocache(ctx, fd, open_flags);
    out->open_ms = vx_clock_ms() - t0;
    if (rc != 0) {
        char err[PROBE_ERR_ESCAPED];
        // The message lives in the context, so it is escaped into the result before the context is
        // closed and freed.
        json_escape_field(err, sizeof err, ctx->error, sizeof ctx->error);
        vx_snprintf_c(out->json, sizeof out->json, "{\"ok\":0,\"err\":\"%s\"}", err);
        // A failed open is closed as well, before the context itself is freed.
        clip_close(ctx);
        free(ctx);
        return -1;
    }

    ProbeThumb t;
    memset(&t, 0, sizeof t);
    if (thumb) {
        t0 = vx_clock_ms();
        if (ctx->container == CLIP_CONTAINER_LIRVO)
            probe_thumb_lirvo(ctx, fd, thumb_width, thumb_height, flags, out, &t);
        else
            probe_thumb_zip(ctx, thumb_width, thumb_height, flags, out, &t);
        out->thumb_ms = vx_clock_ms() - t0;
        // Makes sure a requested thumbnail that was not produced has a reason, even when the step
        // that failed gave none.
        if (t.src == 0 && !t.err[0])
            vx_err(t.err, sizeof t.err, "no frame to develop");
    }
    // The message is cut to its room before escaping, at a character boundary.
    char cut[PROBE_THUMB_ERR_BYTES];
    // The message is passed as an argument and not as the format, so a percent sign in it stays
    // plain text. With a thumbnail the text is empty, whatever was noted on the way.
    vx_err(cut, sizeof cut, "%s", t.src == 0 ? t.err : "");
    // The cut above counts bytes and may split a multi-byte character; the incomplete rest is
    // removed so the JSON stays valid UTF-8.
    vx_utf8_trim_tail(cut);
    char thumb_err[PROBE_ERR_ESCAPED * 2];
    json_escape(thumb_err, sizeof thumb_err, cut);

    ProbeJson j = {out->json, 0};
    if (ctx->container == CLIP_CONTAINER_LIRVO)
        json_lirvo(&j, ctx, fd, out, &t, thumb_err);
    else
        json_zip(&j, ctx, fd, out, &t, thumb_err);
    pj_close(&j);
    // The context can go now because the JSON holds copies of its texts. The buffers in the result
    // stay with the caller until probe_result_free.
    clip_close(ctx);
    free(ctx);
    return 0;
}

// Releases the buffers but not the result structure, and leaves its JSON readable. The pointers
// are set to null, so a second call does no harm.
void probe_result_free(ProbeResult *r)
{
    if (!r)
        return;
    free(r->pixels);
    r->pixels = nullptr;
    free(r->picture);
    r->picture = nullptr;
    r->picture_bytes = 0;
}
