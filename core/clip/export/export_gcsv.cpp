// Gyro logs and lens profiles of a .lirvo clip: one .gcsv text per run of
// frames on consecutive slots (a header from the recording's texts and the
// lens profile that applies at the run's start, then the IMU samples timed
// on the output frames) and one .lensprofile.json copy of the recorder's
// blob each time it changes along the frames.
#include <cmath>
#include <cstdarg>
#include <cstdlib>

#include "core/clip/export/export_internal.h"
#include "core/container/lirvo/lirvo_meta.h"
#include "core/container/lirvo/lirvo_reader.h"

namespace {

// Per-frame metadata items and header fields read here.
constexpr u16 ITEM_EXPOSURE_NS = 1;
constexpr u16 ITEM_RS_SKEW_NS = 12;
constexpr u16 ITEM_MODES = 21;
constexpr u16 ITEM_CROP_REGION = 26;
constexpr u16 ITEM_PHYS_ID = 27;
constexpr u16 FIELD_MODEL = 4098;
constexpr u16 FIELD_SOFTWARE = 4101;
constexpr u16 FIELD_CAMERA_ID = 4102;
constexpr u16 FIELD_INTRINSICS = 4133;
constexpr u16 FIELD_GCSV_ORIENTATION = 4161;
// Blob kind of the recorder's lens profiles.
constexpr u16 BLOB_LENS_PROFILE = 4;

const char ANDROID_CENTER_NOTE[] = "principal point from Android is implausible";

// Loads clip frame i's metadata (an empty set when nothing describes it).
void frame_meta(ClipContext *c, int i, LirvoMeta *meta)
{
    const LirvoReader *r = c->lirvo;
    const int rec = c->frames[i].record;
    if (!r || rec < 0 || rec >= r->n_frames || lirvo_meta_load(c->lirvo, r->frames[rec].key, meta) <= 0)
        meta->count = 0;
}

// A signed 64-bit item when stored (8 bytes or more) and positive, else 0.
i64 item_positive(const LirvoMeta *m, u16 key)
{
    const LirvoMetaEntry *e = lirvo_meta_find(m, key);
    if (!e || e->length < 8)
        return 0;
    const i64 v = (i64)vx_le64(e->value);
    return v > 0 ? v : 0;
}

i64 mid_time(const ClipContext *c, int i, const LirvoMeta *m)
{
    // Each part is below 2^63 / 1000, so neither sum overflows.
    const i64 half = (item_positive(m, ITEM_EXPOSURE_NS) / 1000 + item_positive(m, ITEM_RS_SKEW_NS) / 1000) / 2;
    return c->frames[i].sensor_ts / 1000 + half;
}

i64 sample_us(const LirvoImuSample &s) { return (i64)(s.time_ns / 1000); }

void sample_values(const LirvoImuSample &s, float out[6])
{
    for (int k = 0; k < 3; k++) {
        out[k] = s.gyro[k];
        out[3 + k] = s.accel[k];
    }
}

// The values between samples a and b (times differ) at time t, in single
// precision.
void interpolate(const LirvoImuSample &a, const LirvoImuSample &b, i64 t, float out[6])
{
    float va[6], vb[6];
    sample_values(a, va);
    sample_values(b, vb);
    const float f = (float)(t - sample_us(a)) / (float)(sample_us(b) - sample_us(a));
    for (int k = 0; k < 6; k++)
        out[k] = va[k] + (vb[k] - va[k]) * f;
}

// A text built in a fixed buffer; `over` once anything did not fit.
struct Text {
    char *buf;
    int cap;
    int len;
    int over;
};

void text_add(Text *t, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void text_add(Text *t, const char *fmt, ...)
{
    if (t->over)
        return;
    va_list ap;
    va_start(ap, fmt);
    const int n = vx_vsnprintf_c(t->buf + t->len, (size_t)(t->cap - t->len), fmt, ap);
    va_end(ap);
    if (n < 0 || n >= t->cap - t->len)
        t->over = 1;
    else
        t->len += n;
}

// Appends a recorder text as one CSV field: trailing NULs dropped, at most
// cap bytes, line feeds, carriage returns and commas made spaces, other
// NULs dropped.
void text_add_field(Text *t, const u8 *v, u32 n, u32 cap)
{
    while (v && n > 0 && v[n - 1] == 0)
        n--;
    if (n > cap)
        n = cap;
    for (u32 k = 0; k < n && !t->over; k++) {
        const u8 ch = v[k];
        if (ch == 0)
            continue;
        if (t->len + 1 >= t->cap) {
            t->over = 1;
            break;
        }
        t->buf[t->len++] = ch == '\n' || ch == '\r' || ch == ',' ? ' ' : (char)ch;
        t->buf[t->len] = 0;
    }
}

void text_add_header_field(Text *t, const LirvoReader *r, u16 key, u32 cap)
{
    u32 n = 0;
    const u8 *v = lirvo_header_field(r, key, &n);
    text_add_field(t, v, v ? n : 0, cap);
}

// Reads the first n numbers of the JSON array that is the value of key
// (quotes included) in the blob, counting only up to the bracket that
// closes it: 1 when it holds at least n finite numbers.
int blob_numbers(const u8 *blob, u32 len, const char *key, double *out, int n)
{
    const char *p = (const char *)blob, *end = p + len;
    const size_t klen = strlen(key);
    const char *k = (const char *)memmem(p, len, key, klen);
    if (!k)
        return 0;
    const char *q = k + klen;
    auto skip_space = [&] {
        while (q < end && (*q == ' ' || *q == '\t' || *q == '\n' || *q == '\r'))
            q++;
    };
    skip_space();
    if (q >= end || *q != ':')
        return 0;
    q++;
    skip_space();
    if (q >= end || *q != '[')
        return 0;
    int depth = 0, got = 0;
    while (q < end) {
        const char ch = *q;
        if (ch == '[') {
            depth++;
            q++;
        } else if (ch == ']') {
            q++;
            if (--depth == 0)
                break;
        } else if (ch == '-' || (ch >= '0' && ch <= '9')) {
            double v = 0;
            const size_t used = vx_strtod_c(q, end, &v);
            if (used == 0) {
                q++;
                continue;
            }
            if (!std::isfinite(v))
                return 0;
            if (got < n)
                out[got] = v;
            got++;
            q += used;
        } else {
            q++;
        }
    }
    return depth == 0 && got >= n;
}

// The header of one run's log (lines up to the column names) into t; lens
// answers which lens-profile blob applies at the run's first frame.
void gcsv_header(ExportState *st, int frame, const LirvoMeta *meta, const LirvoBlobTimeline *lens, Text *t)
{
    ClipContext *c = st->clip;
    LirvoReader *r = c->lirvo;
    const LirvoHeaderFields &h = r->header;
    double v = 1;
    if (c->speed_changed && c->fps > 0) {
        v = c->capture_fps / c->fps;
        if (!std::isfinite(v) || !(v > 0))
            v = 1;
    }
    text_add(t, "GYROFLOW IMU LOG\nversion,1.3\nid,");
    text_add_header_field(t, r, FIELD_MODEL, 255);
    text_add(t, "\nvendor,orvistudio\ntscale,0.000001\n");
    if (v == 1)
        text_add(t, "gscale,1.0\n");
    else
        text_add(t, "gscale,%.9f\n", 1 / v);
    text_add(t, "ascale,0.101971621\norientation,");
    const int before = t->len;
    text_add_header_field(t, r, FIELD_GCSV_ORIENTATION, 63);
    if (t->len == before)
        text_add(t, "YxZ");
    text_add(t, "\n");

    // The buffer the frames were cut from, and the sensor stream.
    const u32 dng_w = c->first_dng_ok ? c->first_dng.width : 0;
    const u32 dng_h = c->first_dng_ok ? c->first_dng.height : 0;
    const int buffer_w = h.v112[2] != 0 ? h.v112[2] : (int)dng_w;
    const int buffer_h = h.v112[3] != 0 ? h.v112[3] : (int)dng_h;
    const i64 skew = item_positive(meta, ITEM_RS_SKEW_NS);
    if (skew > 0) {
        const int stream_h = h.sensor_h;
        const double ratio = buffer_h > 0 && buffer_h < stream_h ? (double)buffer_h / stream_h : 1;
        text_add(t, "frame_readout_time,%.3f\nframe_readout_direction,0\n", (double)skew * ratio / 1000000.0);
    }
    text_add(t, "fps,%.3f\n", c->fps);
    if (v != 1)
        text_add(t, "time_stretch,%.9f\n", v);
    text_add(t, "camera_id,");
    text_add_header_field(t, r, FIELD_CAMERA_ID, 63);
    const LirvoMetaEntry *modes = lirvo_meta_find(meta, ITEM_MODES);
    text_add(t, "\nois,%s\n", modes && modes->length >= 7 && modes->value[6] == 1 ? "on" : "off");

    // The frame's camera module first: finding it may read blobs, which
    // would move the read window under the lens profile.
    const LirvoMetaEntry *phys = lirvo_meta_find(meta, ITEM_PHYS_ID);
    const LirvoModule *module = phys ? lirvo_module_find(r, (const char *)phys->value, phys->length) : nullptr;
    int crop[4];
    const LirvoMetaEntry *cr = lirvo_meta_find(meta, ITEM_CROP_REGION);
    if (cr && cr->length >= 16) {
        for (int k = 0; k < 4; k++)
            crop[k] = (i32)vx_le32(cr->value + 4 * k);
    } else {
        const i16 *b = module && module->has_arrays ? module->arrays + 4 : h.crop;
        crop[0] = crop[1] = 0;
        crop[2] = b[2] - b[0];
        crop[3] = b[3] - b[1];
    }
    int intrinsics_len = 0;
    const int android = lirvo_field_find(r, module, FIELD_INTRINSICS, &intrinsics_len) && intrinsics_len >= 8;

    int blob_id;
    u32 blob_len = 0;
    const u8 *blob = lirvo_blob_timeline_latest(lens, c->frames[frame].sensor_ts, &blob_id)
                         ? lirvo_blob_get(r, BLOB_LENS_PROFILE, (u32)blob_id, &blob_len)
                         : nullptr;
    double m[9], d[5];
    if (blob && blob_numbers(blob, blob_len, "\"camera_matrix\"", m, 9) &&
        blob_numbers(blob, blob_len, "\"distortion_coeffs\"", d, 5)) {
        const char *source = memmem(blob, blob_len, ANDROID_CENTER_NOTE, sizeof ANDROID_CENTER_NOTE - 1)
                                 ? "android_center_substituted"
                             : android ? "android"
                                       : "derived";
        const float scale_w = buffer_w != 0 ? (float)dng_w / (float)buffer_w : 1.0f;
        const float scale_h = buffer_h != 0 ? (float)dng_h / (float)buffer_h : 1.0f;
        text_add(t, "fx,%.3f\nfy,%.3f\ncx,%.3f\ncy,%.3f\n", m[0], m[4], m[2], m[5]);
        text_add(t, "k1,%.8f\nk2,%.8f\nk3,%.8f\np1,%.8f\np2,%.8f\n", d[0], d[1], d[4], d[2], d[3]);
        text_add(t,
                 "crop_region,%d %d %d %d\nstream_size,%ux%u\nbuffer_crop,%dx%d\nframe_scale,%.6f "
                 "%.6f\nintrinsics_source,%s\n",
                 crop[0], crop[1], crop[2], crop[3], (unsigned)h.sensor_w, (unsigned)h.sensor_h, buffer_w, buffer_h,
                 (double)scale_w, (double)scale_h, source);
    }

    // The second word of SOFTWARE: after its first space, up to the next.
    text_add(t, "app_version,");
    u32 sw_len = 0;
    const u8 *sw = lirvo_header_field(r, FIELD_SOFTWARE, &sw_len);
    const u8 *space = sw ? (const u8 *)memchr(sw, ' ', sw_len) : nullptr;
    if (space) {
        const u8 *word = space + 1;
        const u32 rest = sw_len - (u32)(word - sw);
        const u8 *next = (const u8 *)memchr(word, ' ', rest);
        const u32 n = next ? (u32)(next - word) : rest;
        text_add_field(t, word, n, n);
    }
    text_add(t, "\ntimestamp_source,%u\nt,gx,gy,gz,ax,ay,az\n", (unsigned)h.b106);
}

// One log being written.
struct GcsvLog {
    ExportState *st;
    int fd;
    GcsvRows rows;
    u64 bytes;
    i64 n_rows;
    double frame_us;  // F: microseconds per output frame
    LirvoBlobTimeline lens;  // the lens-profile blobs by time
    const LirvoImuSample *samples;
    i64 n_samples;
    i64 cursor;
    i64 late;
};

// Writes the collected rows: 0, or -1 for a short write.
int log_flush(GcsvLog *g)
{
    if (g->rows.len == 0)
        return 0;
    if (export_write(g->fd, g->rows.data, g->rows.len) != 0)
        return -1;
    g->bytes += g->rows.len;
    g->rows.len = 0;
    return 0;
}

int log_row(GcsvLog *g, i64 time, const float values[6])
{
    if (gcsv_row_append(&g->rows, time, values) != 0 &&
        (log_flush(g) != 0 || gcsv_row_append(&g->rows, time, values) != 0))
        return -1;
    g->n_rows++;
    return 0;
}

// Rows of the samples at the cursor before limit, timed from prev over the
// interval plus p frames; samples before prev are late.
int log_rows_until(GcsvLog *g, i64 limit, i64 prev, i64 interval, i64 p)
{
    float v[6];
    for (; g->cursor < g->n_samples; g->cursor++) {
        const LirvoImuSample &s = g->samples[g->cursor];
        const i64 t = sample_us(s);
        if (t >= limit)
            break;
        if (t < prev) {
            g->late++;
            continue;
        }
        const double at = std::round(((double)(t - prev) / (double)interval + (double)p) * g->frame_us);
        sample_values(s, v);
        if (log_row(g, vx_sat_i64(at), v) != 0)
            return -1;
    }
    return 0;
}

// The rows of frames [a, b): the opening row at t = 0 with the values at the
// first frame's time, then the samples between frames. -1 for a short write.
int log_run_rows(GcsvLog *g, ClipContext *c, int a, int b, i64 t0, LirvoMeta *meta)
{
    const LirvoImuSample *s = g->samples;
    float v[6];
    int opening = 0;
    if (g->cursor < g->n_samples && sample_us(s[g->cursor]) > t0) {
        opening = 1;
        if (g->cursor == 0 || sample_us(s[g->cursor - 1]) > t0)
            sample_values(s[g->cursor], v);
        else
            interpolate(s[g->cursor - 1], s[g->cursor], t0, v);
    } else {
        i64 d = g->cursor;
        while (d < g->n_samples && sample_us(s[d]) <= t0)
            d++;
        if (d < g->n_samples && d > 0) {
            opening = 1;
            interpolate(s[d - 1], s[d], t0, v);
        }
    }
    if (opening && log_row(g, 0, v) != 0)
        return -1;
    while (g->cursor < g->n_samples && sample_us(s[g->cursor]) <= t0)
        g->cursor++;

    i64 prev = t0, interval = 0, p = 0;
    for (int j = a + 1; j < b; j++, p++) {
        frame_meta(c, j, meta);
        const i64 tu = mid_time(c, j, meta);
        if (tu <= prev)
            continue;  // a time that did not grow leaves the interval as it was
        interval = tu - prev;
        if (log_rows_until(g, tu, prev, interval, p) != 0)
            return -1;
        prev = tu;
    }
    if (interval <= 0)
        interval = vx_sat_i64(std::round(g->frame_us));
    i64 limit;
    if (interval > 0 && !__builtin_add_overflow(prev, interval, &limit) &&
        log_rows_until(g, limit, prev, interval, p) != 0)
        return -1;
    return 0;
}

// Writes the log of frames [a, b). 0 or an export code.
int gcsv_run(GcsvLog *g, const i64 slots[], int a, int b, char *header)
{
    ExportState *st = g->st;
    ClipContext *c = st->clip;
    if (export_cancel_requested(st))
        return export_fail(st, EXPORT_ERR_CANCELLED, "cancelled");
    LirvoMeta meta{};
    frame_meta(c, a, &meta);
    Text t{header, GCSV_HEADER_BYTES, 0, 0};
    header[0] = 0;
    gcsv_header(st, a, &meta, &g->lens, &t);
    char name[EXPORT_NAME_BYTES];
    const ExportNaming *nm = &st->naming;
    const i64 slot = export_slot_number(st, slots[a]);
    const int nlen = vx_snprintf_c(name, sizeof name, "%s%c%0*lld.gcsv", nm->base, nm->separator, (int)nm->digits,
                                   (long long)slot);
    if (t.over || nlen < 0 || nlen >= (int)sizeof name) {
        lirvo_meta_free(&meta);
        return export_fail(st, EXPORT_ERR_NAME, "gcsv name or header too long");
    }
    int rc = export_open(st, name, EXPORT_MIME_OTHER, &g->fd);
    if (rc != 0) {
        lirvo_meta_free(&meta);
        return rc;
    }
    g->bytes = 0;
    g->n_rows = 0;
    g->rows.len = 0;
    int ok = export_write(g->fd, header, (u64)t.len) == 0;
    if (ok)
        g->bytes = (u64)t.len;
    ok = ok && log_run_rows(g, c, a, b, mid_time(c, a, &meta), &meta) == 0 && log_flush(g) == 0;
    lirvo_meta_free(&meta);
    if (!ok) {
        export_discard(st, g->fd);
        return export_fail(st, EXPORT_ERR_WRITE, "writing %s", name);
    }
    ExportReport *r = st->rep;
    r->gcsv++;
    r->imu_rows += g->n_rows;
    r->sidecars++;
    ExportFileInfo info{};
    info.name = name;
    info.kind = EXPORT_FILE_SIDECAR;
    info.source_index = -1;
    info.slot = slot;
    info.bytes = g->bytes;
    info.warp_source_frame = -1;
    return export_finish(st, g->fd, &info);
}

// The text of one value: the unscaled value with `prec` decimals, or, when
// the value scaled to that precision lies exactly halfway, rounded away from
// zero (the scaling is done in single precision, as the values are stored).
int value_text(char *out, size_t cap, float value, float scale, int prec)
{
    const float s = value * scale;
    if (std::isfinite(s) && s - std::floor(s) == 0.5f) {
        // Any float with a half is below 2^23 in magnitude.
        const long long n = (long long)(s < 0 ? std::floor(s) : std::ceil(s));
        const long long unit = prec == 6 ? 1000000 : 100000;
        const long long a = n < 0 ? -n : n;
        return vx_snprintf_c(out, cap, "%s%lld.%0*lld", n < 0 ? "-" : "", a / unit, prec, a % unit);
    }
    return vx_snprintf_c(out, cap, "%.*f", prec, (double)value);
}

}  // namespace

i64 lirvo_frame_mid_time(ClipContext *clip, int frame)
{
    if (!clip || clip->container != CLIP_CONTAINER_LIRVO || frame < 0 || frame >= clip->frame_count)
        return 0;
    LirvoMeta meta{};
    frame_meta(clip, frame, &meta);
    const i64 t = mid_time(clip, frame, &meta);
    lirvo_meta_free(&meta);
    return t;
}

int gcsv_row_append(GcsvRows *rows, i64 time, const float values[6])
{
    // A float printed with 6 decimals takes at most 47 characters.
    char line[400];
    int n = vx_snprintf_c(line, sizeof line, "%lld", (long long)time);
    for (int k = 0; k < 6 && n > 0 && n < (int)sizeof line - 1; k++) {
        line[n++] = ',';
        const int w = value_text(line + n, sizeof line - (size_t)n, values[k], k < 3 ? 1e6f : 1e5f, k < 3 ? 6 : 5);
        if (w < 0 || w >= (int)sizeof line - n)
            return -1;
        n += w;
    }
    if (n <= 0 || n >= (int)sizeof line - 1)
        return -1;
    line[n++] = '\n';
    if (rows->cap - rows->len < (u64)n)
        return -1;
    memcpy(rows->data + rows->len, line, (size_t)n);
    rows->len += (u64)n;
    return 0;
}

int export_gcsv(ExportState *st, const i64 slots[], const LirvoImuSample *samples, i64 sample_count)
{
    ClipContext *c = st->clip;
    if (!samples || sample_count <= 0 || !c->lirvo || c->frame_count <= 0)
        return 0;
    char *header = (char *)malloc(GCSV_HEADER_BYTES);
    GcsvLog g{};
    g.st = st;
    g.rows.data = (char *)malloc(GCSV_ROW_BUFFER_BYTES);
    g.rows.cap = GCSV_ROW_BUFFER_BYTES;
    if (!header || !g.rows.data) {
        free(header);
        free(g.rows.data);
        return export_fail(st, EXPORT_ERR_MEMORY, "out of memory (gcsv)");
    }
    float fps = (float)c->fps;
    if (!(fps > 0))
        fps = 30;
    g.frame_us = 1000000.0 / (double)fps;
    g.samples = samples;
    g.n_samples = sample_count;
    lirvo_blob_timeline_init(&g.lens, c->lirvo, BLOB_LENS_PROFILE);
    int rc = 0;
    for (int a = 0; a < c->frame_count && rc == 0;) {
        int b = a + 1;
        while (b < c->frame_count && slots[b - 1] < INT64_MAX && slots[b] == slots[b - 1] + 1)
            b++;
        rc = gcsv_run(&g, slots, a, b, header);
        a = b;
    }
    st->rep->imu_late += g.late;
    lirvo_blob_timeline_clear(&g.lens);
    free(header);
    free(g.rows.data);
    return rc;
}

namespace {

// export_lens_profiles with the lens-profile blobs ordered by time.
int lens_profiles(ExportState *st, const i64 slots[], ExportFileList *list, const LirvoBlobTimeline *lens)
{
    ClipContext *c = st->clip;
    LirvoReader *r = c->lirvo;
    int planned = 0, have_prev = 0, prev_id = 0;
    for (int i = 0; i < c->frame_count; i++) {
        int id;
        if (!lirvo_blob_timeline_latest(lens, c->frames[i].sensor_ts, &id)) {
            have_prev = 0;
            continue;
        }
        if (have_prev && id == prev_id)
            continue;
        have_prev = 1;
        prev_id = id;
        if (!list && export_cancel_requested(st))
            return export_fail(st, EXPORT_ERR_CANCELLED, "cancelled");
        u32 len = 0;
        const u8 *blob = lirvo_blob_get(r, BLOB_LENS_PROFILE, (u32)id, &len);
        if (!blob || len == 0)
            continue;
        char name[EXPORT_NAME_BYTES];
        const ExportNaming *nm = &st->naming;
        const i64 slot = export_slot_number(st, slots[i]);
        const int nlen = i == 0 ? vx_snprintf_c(name, sizeof name, "%s.lensprofile.json", nm->base)
                                : vx_snprintf_c(name, sizeof name, "%s%c%0*lld.lensprofile.json", nm->base,
                                                nm->separator, (int)nm->digits, (long long)slot);
        const int fits = nlen > 0 && nlen < (int)sizeof name;
        if (list) {
            if (fits) {
                export_list_add(list, name, EXPORT_MIME_JSON, len);
                planned++;
            }
            continue;
        }
        if (!fits)
            return export_fail(st, EXPORT_ERR_NAME, "clip name too long");
        // The blob points into the reader's window: a copy outlives the sink's calls.
        u8 *copy = (u8 *)malloc(len);
        if (!copy)
            return export_fail(st, EXPORT_ERR_MEMORY, "out of memory");
        memcpy(copy, blob, len);
        int fd;
        int rc = export_open(st, name, EXPORT_MIME_JSON, &fd);
        if (rc != 0) {
            free(copy);
            return rc;
        }
        const int ok = export_write(fd, copy, len) == 0;
        free(copy);
        if (!ok) {
            export_discard(st, fd);
            return export_fail(st, EXPORT_ERR_WRITE, "writing %s", name);
        }
        st->rep->lens_profiles++;
        st->rep->sidecars++;
        ExportFileInfo info{};
        info.name = name;
        info.kind = EXPORT_FILE_SIDECAR;
        info.source_index = -1;
        info.slot = slot;
        info.bytes = len;
        info.warp_source_frame = -1;
        rc = export_finish(st, fd, &info);
        if (rc != 0)
            return rc;
    }
    return list ? planned : 0;
}

}  // namespace

int export_lens_profiles(ExportState *st, const i64 slots[], ExportFileList *list)
{
    if (!st->clip->lirvo)
        return 0;
    // One ordered list for all frames: a walk over every blob per frame cost
    // frames x blobs, seconds for a crafted clip with 30,000 of both.
    LirvoBlobTimeline lens;
    lirvo_blob_timeline_init(&lens, st->clip->lirvo, BLOB_LENS_PROFILE);
    const int rc = lens_profiles(st, slots, list, &lens);
    lirvo_blob_timeline_clear(&lens);
    return rc;
}
