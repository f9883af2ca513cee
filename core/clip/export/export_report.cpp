// The export report as one JSON object: the members every export has, the
// start timecode when it is not the default one, and the .lirvo part. The
// text goes whole into the caller's buffer or not at all.
#include <cmath>

#include "core/clip/export/export_internal.h"

namespace {

// Appends into buf while it fits and counts the length either way.
struct Text {
    char *buf;
    size_t cap;
    size_t len;
};

void add(Text *t, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void add(Text *t, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *at = t->len < t->cap ? t->buf + t->len : nullptr;
    const size_t room = at ? t->cap - t->len : 0;
    const int n = vx_vsnprintf_c(at, room, fmt, ap);
    va_end(ap);
    if (n > 0)
        t->len += (size_t)n;
}

// Non-finite values print as 0.
double fin(double v) { return std::isfinite(v) ? v : 0; }

// ,"count_key":count,"text_key":"text" with the text (a fixed field that
// need not end in a NUL) made printable.
void add_counted_text(Text *t, const char *count_key, i32 count, const char *text_key, const char *field,
                      size_t field_bytes)
{
    char in[EXPORT_ERROR_BYTES > CLIP_NOTE_BYTES ? EXPORT_ERROR_BYTES + 1 : CLIP_NOTE_BYTES + 1];
    char out[sizeof in];
    const size_t n = field_bytes < sizeof in - 1 ? field_bytes : sizeof in - 1;
    memcpy(in, field, n);
    in[n] = 0;
    // As long as the field at the most.
    text_sanitize(in, out, (int)(field_bytes < sizeof out ? field_bytes : sizeof out), '?');
    add(t, ",\"%s\":%d,\"%s\":\"%s\"", count_key, count, text_key, out);
}

void add_slots(Text *t, const i64 *slots, int n, size_t stop_at)
{
    if (n > EXPORT_SLOT_LIST)
        n = EXPORT_SLOT_LIST;
    for (int i = 0; i < n && t->len < stop_at; i++)
        add(t, i ? ",%lld" : "%lld", (long long)slots[i]);
}

}  // namespace

int export_report_json(const ExportReport *r, char *buf, int len)
{
    if (!r)
        return 0;
    char err[EXPORT_ERROR_BYTES], base[EXPORT_BASE_BYTES];
    char err_in[EXPORT_ERROR_BYTES + 1], base_in[EXPORT_BASE_BYTES + 1];
    // The fixed fields need not be terminated.
    memcpy(err_in, r->err, sizeof r->err);
    err_in[sizeof r->err] = 0;
    memcpy(base_in, r->seq_base, sizeof r->seq_base);
    base_in[sizeof r->seq_base] = 0;
    text_sanitize(err_in, err, sizeof err, '?');
    text_sanitize(base_in, base, sizeof base, '?');

    // The main object goes into buf directly (counted past its end).
    Text m{buf, buf && len > 0 ? (size_t)len : 0, 0};
    add(&m,
        "{\"code\":%d,\"err\":\"%s\",\"namesFromZip\":%d,\"seqBase\":\"%s\",\"frames\":%d,\"slots\":%lld,"
        "\"repeats\":%d,\"leadFill\":%d,\"badFrames\":%d,\"timeline\":%d,\"index\":%d,\"fps\":%.6f,"
        "\"fpsi\":%d,\"captureFps\":%.6f,\"speedChanged\":%d,\"audioStretch\":%.6f,",
        r->code, err, r->names_from_zip, base, r->frames, (long long)r->slots, r->repeats, r->lead_fill,
        r->bad_frames, r->timeline, r->index, fin(r->fps), r->fpsi, fin(r->capture_fps), r->speed_changed,
        fin(r->audio_stretch));
    add(&m,
        "\"tcPatched\":%d,\"tcAbsent\":%d,\"dngUnparsed\":%d,\"warpFrames\":%d,\"warpFull\":%d,"
        "\"warpChanged\":%d,\"warpNoMatch\":%d,\"warpPrevDiffers\":%d,\"warpSets\":%d,\"bextReserved\":%d,",
        r->tc_patched, r->tc_absent, r->dng_unparsed, r->warp_frames, r->warp_full, r->warp_changed,
        r->warp_no_match, r->warp_prev_differs, r->warp_sets, r->bext_reserved);
    add(&m,
        "\"audio\":%d,\"audioWritten\":%d,\"audioRate\":%d,\"audioChannels\":%d,\"audioOffset\":%llu,"
        "\"audioSize\":%llu,\"audioStartSrc\":%d,\"audioStart\":%.6f,\"timeRef\":%llu,\"bextAdded\":%d,"
        "\"wavFixed\":%d,",
        r->audio, r->audio_written, r->audio_rate, r->audio_channels, (unsigned long long)r->audio_offset,
        (unsigned long long)r->audio_size, r->audio_start_src, fin(r->audio_start),
        (unsigned long long)r->time_ref, r->bext_added, r->wav_fixed);
    add(&m,
        "\"sidecars\":%d,\"gcsvRenamed\":%d,\"files\":%d,\"bytes\":%llu,\"numbering\":%d,\"slotBase\":%lld",
        r->sidecars, r->gcsv_renamed, r->files, (unsigned long long)r->bytes, r->numbering,
        (long long)r->slot_base);
    // Damage of the archive only when there is some.
    if (r->damaged_records > 0)
        add_counted_text(&m, "damagedRecords", r->damaged_records, "damage", r->damage, sizeof r->damage);
    if (r->crc_none > 0)
        add(&m, ",\"crcNone\":%d", r->crc_none);
    if (r->skipped_files > 0)
        add_counted_text(&m, "skippedFiles", r->skipped_files, "skipped", r->skipped, sizeof r->skipped);
    if (r->special_records > 0)
        add(&m, ",\"specialRecords\":%d", r->special_records);
    if (r->crc_fallback)
        add(&m, ",\"crcFallback\":1");
    if (r->damaged_areas > 0)
        add(&m, ",\"damagedAreas\":%d,\"damagedBytes\":%llu", r->damaged_areas,
            (unsigned long long)r->damaged_bytes);
    // The start timecode only when it is not the default hour.
    const i64 default_start = r->fpsi > 0 ? (i64)r->fpsi * 3600 : 3600;
    if (r->tc_start >= 0 && r->tc_start != default_start)
        add(&m, ",\"tcStart\":%lld,\"tcStartSec\":%.6f", (long long)r->tc_start, fin(r->tc_start_sec));
    add(&m, "}");
    const size_t main_len = m.len;

    size_t total = main_len;
    char tail[1600];
    Text t{tail, sizeof tail, 0};
    if (r->lirvo) {
        add(&t, ",\"container\":\"lirvo\",\"partialFrames\":%d,\"slicesBad\":%d,\"slicesSubst\":%d,\"badSlots\":[",
            r->partial_frames, r->slices_bad, r->slices_subst);
        add_slots(&t, r->bad_slots, r->n_bad_slots, 1568);
        add(&t, "],\"partialSlots\":[");
        add_slots(&t, r->partial_slots, r->n_partial_slots, 1568);
        add(&t,
            "],\"clamped\":%llu,\"gcsv\":%d,\"imuRows\":%lld,\"lensProfiles\":%d,\"readMs\":%.1f,\"decMs\":%.1f,"
            "\"writeMs\":%.1f,\"imuLate\":%lld,\"decGpu\":%d,\"decCpu\":%d}",
            (unsigned long long)r->clamped, r->gcsv, (long long)r->imu_rows, r->lens_profiles, fin(r->read_ms),
            fin(r->dec_ms), fin(r->write_ms), (long long)r->imu_late, r->dec_gpu, r->dec_cpu);
        // The tail replaces the closing brace.
        total = main_len - 1 + t.len;
    }

    if (main_len >= m.cap) {
        // The object does not fit: no text rather than a cut one.
        if (buf && len > 0)
            buf[0] = 0;
    } else if (r->lirvo && t.len < sizeof tail && total < m.cap) {
        memcpy(buf + main_len - 1, tail, t.len + 1);
    }
    return total > (size_t)INT32_MAX ? INT32_MAX : (int)total;
}
