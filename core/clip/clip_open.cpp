// clip_open for RAW-ZIP archives: directory, archive comment, entry roles,
// frame order, first frame, start timecode and sound; clip_close.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/clip/clip_internal.h"
#include "core/container/lirvo/lirvo_chunk.h"

int clip_rate_ok(double v) { return std::isfinite(v) && v > 0 && v <= CLIP_MAX_RATE; }

int clip_record_plausible(const ClipContext *ctx, const ZipEntry *e)
{
    if (e->uncompressed_size > CLIP_MAX_RECORD_BYTES || zip_entry_size_check(e) == ZIP_ERR_SIZE)
        return 0;
    u64 end;
    return vx_add_u64(e->local_header_offset, e->compressed_size, &end) && end <= ctx->zip.file_size;
}

u8 *clip_scratch(ClipContext *ctx)
{
    if (!ctx->tc_scratch)
        ctx->tc_scratch = (u8 *)malloc(ctx->max_record_bytes ? ctx->max_record_bytes : 1);
    return ctx->tc_scratch;
}

// ------------------------------------------------------------------ comment

// Leading integer of a value as strtoll would see it (blanks, sign, digits);
// 0 (out untouched) when there are no digits or the number does not fit.
template <class T> static int lead_integer(const char *s, const char *end, T *out)
{
    while (s < end && (*s == ' ' || *s == '\t'))
        s++;
    if (s < end && *s == '+')
        s++;
    T v;
    auto r = std::from_chars(s, end, v, 10);
    if (r.ec != std::errc() || r.ptr == s)
        return 0;
    *out = v;
    return 1;
}

static double lead_double(const char *s, const char *end, int *ok)
{
    while (s < end && (*s == ' ' || *s == '\t'))
        s++;
    double v = 0;
    *ok = vx_strtod_c(s, end, &v) > 0;
    return *ok ? v : 0;
}

static void copy_value(char *out, size_t cap, const char *s, const char *end)
{
    size_t n = (size_t)(end - s);
    if (n > cap - 1)
        n = cap - 1;
    memcpy(out, s, n);
    out[n] = 0;
}

static int key_is(const char *k, size_t n, const char *name)
{
    return strlen(name) == n && memcmp(k, name, n) == 0;
}

void clip_parse_comment(ClipContext *ctx, const char *comment)
{
    if (!comment)
        return;
    ctx->has_comment = 1;
    const char *p = comment;
    while (*p) {
        const char *eol = strchr(p, '\n');
        const char *next = eol ? eol + 1 : p + strlen(p);
        const char *end = eol ? eol : next;
        // Keys and values are read from the first 159 bytes of a line.
        if (end - p > CLIP_NOTE_BYTES - 1)
            end = p + CLIP_NOTE_BYTES - 1;
        const char *colon = (const char *)memchr(p, ':', (size_t)(end - p));
        if (colon) {
            const size_t kn = (size_t)(colon - p);
            const char *v = colon + 1;
            int ok = 0;
            if (key_is(p, kn, "Width"))
                lead_integer(v, end, &ctx->comment_width);
            else if (key_is(p, kn, "Height"))
                lead_integer(v, end, &ctx->comment_height);
            else if (key_is(p, kn, "BitsPerSample"))
                lead_integer(v, end, &ctx->comment_bits);
            else if (key_is(p, kn, "RawDebayer"))
                lead_integer(v, end, &ctx->raw_debayer);
            else if (key_is(p, kn, "FrameRate")) {
                // A rate outside (0, 1000] would feed integer counts: absent.
                double f = lead_double(v, end, &ok);
                ctx->comment_fps = ok && clip_rate_ok(f) ? f : 0;
            } else if (key_is(p, kn, "DurationMS"))
                lead_integer(v, end, &ctx->duration_ms);
            else if (key_is(p, kn, "AvgBitrateBps"))
                lead_integer(v, end, &ctx->avg_bitrate_bps);
            else if (key_is(p, kn, "RawType"))
                copy_value(ctx->raw_type, sizeof ctx->raw_type, v, end);
            else if (key_is(p, kn, "RawQuantizationType"))
                copy_value(ctx->raw_quantization_type, sizeof ctx->raw_quantization_type, v, end);
            else if (key_is(p, kn, "AudioOffsetUs")) {
                // Signed: a sound may start before the first picture.
                if (lead_integer(v, end, &ctx->audio_offset_us))
                    ctx->audio_offset_given = 1;
            } else if (key_is(p, kn, "AudioStretch")) {
                double s = lead_double(v, end, &ok);
                if (ok && s > 0 && s < 1000000.0)
                    ctx->audio_stretch = s;
            } else if (key_is(p, kn, "DngNumbering")) {
                ctx->numbering_mark = (end - v == 6 && memcmp(v, "sensor", 6) == 0) ? 1 : -1;
            } else if (key_is(p, kn, "AppVersion")) {
                copy_value(ctx->app_version, sizeof ctx->app_version, v, end);
                vx_utf8_trim_tail(ctx->app_version);
            }
        }
        p = next;
    }
}

// ------------------------------------------------------------------ entries

int clip_name_ends_with(const char *s, size_t n, const char *suffix)
{
    const size_t k = strlen(suffix);
    if (n < k)
        return 0;
    const char *t = s + n - k;
    for (size_t i = 0; i < k; i++) {
        char c = t[i];
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
        if (c != suffix[i])
            return 0;
    }
    return 1;
}

static inline int is_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal digits that end [start, end), digit by digit: -1 without
// digits or beyond int64.
__attribute__((noinline)) static i64 trailing_number_slow(const char *start, const char *end)
{
    const char *s = end;
    while (s > start && is_digit(s[-1]))
        s--;
    if (s == end)
        return -1;
    while (s < end - 1 && *s == '0')
        s++;
    if (end - s > 19)
        return -1;
    u64 v = 0;
    for (; s < end; s++)
        v = v * 10 + (u64)(*s - '0');
    // 19 digits fit in 64 bits unsigned (10^19 - 1 < 2^64) but may pass INT64_MAX.
    return v > (u64)INT64_MAX ? -1 : (i64)v;
}

// The decimal digits that end [start, end): -1 without digits or beyond int64.
// Every name of a clip comes here, so a run of at most 8 digits is taken from
// one 8-byte load; longer runs and short names go the slow way.
static inline i64 trailing_number(const char *start, const char *end)
{
    if (end - start < 8)
        return trailing_number_slow(start, end);
    const u64 x = vx_le64(end - 8);
    const u64 non_digit = clip_non_digit_bytes(x);
    int run;  // digits at the end of the 8 bytes
    if (non_digit) {
        // The last byte in memory is the top byte: the highest non-digit
        // byte ends the run.
        run = 7 - ((63 - __builtin_clzll(non_digit)) >> 3);
        if (run == 0)
            return -1;
    } else {
        if (end - start > 8 && is_digit(end[-9]))
            return trailing_number_slow(start, end);
        run = 8;
    }
    // The bytes before the run read as '0'.
    const u64 lead = run == 8 ? 0 : ~0ull >> (8 * run);
    return (i64)clip_eight_digits_value((x & ~lead) | (0x3030303030303030ull & lead));
}

i64 clip_name_number(const char *name)
{
    const char *base = strrchr(name, '/');
    base = base ? base + 1 : name;
    const char *dot = strrchr(base, '.');
    return trailing_number(base, dot ? dot : base + strlen(base));
}

// ".dng" in any case.
static inline int is_dng_name(const char *name, size_t n)
{
    return n >= 4 && name[n - 4] == '.' && (name[n - 3] | 0x20) == 'd' && (name[n - 2] | 0x20) == 'n' &&
           (name[n - 1] | 0x20) == 'g';
}

// A lens profile saved per take ("-NNNNNNNN.lensprofile.json").
static int numbered_lens_profile(const char *name, size_t n)
{
    const size_t k = sizeof ".lensprofile.json" - 1;
    if (n < k + 9)
        return 0;
    const char *s = name + n - k - 9;
    if (s[0] != '-')
        return 0;
    for (int i = 1; i <= 8; i++)
        if (!is_digit(s[i]))
            return 0;
    return 1;
}

// Roles of the entries by the end of their names; frames in directory order.
// *unnumbered_out: 1 when a frame name has no number. 0, or -1 when the frame
// array cannot be had.
static int classify_entries(ClipContext *ctx, int *unnumbered_out)
{
    int unnumbered = 0;
    ZipArchive *z = &ctx->zip;
    // Sized by the directory, which is already in memory.
    ctx->frames = (ClipFrame *)malloc((size_t)(z->n_entries > 0 ? z->n_entries : 1) * sizeof(ClipFrame));
    if (!ctx->frames)
        return -1;
    static const char *const sound_suffixes[] = {".wav", ".m4a", ".mp4", ".aac", ".flac", ".opus"};
    for (int i = 0; i < z->n_entries; i++) {
        const ZipEntry *e = &z->entries[i];
        const size_t n = strlen(e->name);
        // Links, devices and directories hold no clip data, whatever their
        // names: a link's bytes are the name of its target.
        if (e->kind != ZIP_KIND_FILE) {
            if (e->kind != ZIP_KIND_DIRECTORY)
                ctx->special_records++;
            continue;
        }
        if (is_dng_name(e->name, n)) {
            if (e->uncompressed_size < 8) {
                ctx->small_records++;
                continue;
            }
            // The base name ends at the ".dng"; the digits before it are
            // the number (a '/' stops them as any non-digit does).
            ClipFrame *f = &ctx->frames[ctx->frame_count++];
            f->record = i;
            f->number = trailing_number(e->name, e->name + n - 4);
            f->position = f->number;
            unnumbered |= f->number < 0;
            f->sensor_ts = 0;
            // A size no read could satisfy does not size the clip's buffers.
            if (e->uncompressed_size > ctx->max_record_bytes && clip_record_plausible(ctx, e) &&
                zip_entry_size_check(e) == 0)
                ctx->max_record_bytes = e->uncompressed_size;
            if (e->method != ZIP_METHOD_STORE)
                ctx->compressed_records++;
            if (e->crc_unknown)
                ctx->crc_none_records++;
        } else if (clip_name_ends_with(e->name, n, ".gcsv")) {
            ctx->gyro_entry = i;
        } else if (clip_name_ends_with(e->name, n, ".lensprofile.json")) {
            if (!(ctx->lens_entry >= 0 && numbered_lens_profile(e->name, n)))
                ctx->lens_entry = i;
        } else if (clip_name_ends_with(e->name, n, ".frames.csv")) {
            ctx->index_entry = i;
        } else {
            for (const char *s : sound_suffixes)
                if (clip_name_ends_with(e->name, n, s)) {
                    ctx->sound_entry = i;
                    break;
                }
        }
    }
    // Frames the archive scan had to pass over are missing from the list;
    // they are counted, and the first is named with the reason.
    for (int i = 0; i < z->n_damaged; i++) {
        const ZipDamage *d = &z->damaged[i];
        if (!is_dng_name(d->name, strlen(d->name)))
            continue;
        if (ctx->damaged_records++ > 0)
            continue;
        // The name as printable ASCII, cut to leave room for the reason.
        char name[64];
        size_t k = 0;
        for (; d->name[k] && k < sizeof name - 1; k++) {
            const unsigned char ch = (unsigned char)d->name[k];
            name[k] = ch >= 0x20 && ch < 0x7F ? (char)ch : '?';
        }
        name[k] = 0;
        vx_err(ctx->damage_text, sizeof ctx->damage_text, "%s: %s", name, zip_damage_text(d->reason));
    }
    *unnumbered_out = unnumbered;
    return 0;
}

// Step 7: when any name lacks a number, positions follow directory order
// (record sizes were taken while the entries were classified).
static void number_in_directory_order(ClipContext *ctx)
{
    for (int k = 0; k < ctx->frame_count; k++)
        ctx->frames[k].position = k;
}

// ------------------------------------------------------------------ order

static inline bool frame_less(const ClipFrame &a, const ClipFrame &b)
{
    return a.position != b.position ? a.position < b.position : a.record < b.record;
}

void clip_order_by_number(ClipContext *ctx)
{
    ClipFrame *f = ctx->frames;
    const int n = ctx->frame_count;
    if (n <= 0)
        return;
    if (n > 3) {
        // A recorder that numbers from a running counter can leave the first
        // file with the counter's old value: far beyond the ones after it.
        i64 hi = f[1].position, lo = f[1].position;
        for (int i = 2; i <= 8 && i < n; i++) {
            hi = std::max(hi, f[i].position);
            lo = std::min(lo, f[i].position);
        }
        const i64 rate = ctx->comment_fps > 0.5 ? (i64)ctx->comment_fps : 30;
        if (clip_sat_sub(f[0].position, hi) > rate) {
            f[0].position = clip_sat_sub(lo, 1);
            ctx->first_wrapped = 1;
        }
    }
    int sorted = 1;
    for (int i = 1; i < n; i++) {
        if (f[i].position < f[i - 1].position)
            ctx->out_of_order = 1;
        if (frame_less(f[i], f[i - 1]))
            sorted = 0;
    }
    // Recorders write in order: most archives need no sort at all.
    if (!sorted)
        std::sort(f, f + n, [](const ClipFrame &a, const ClipFrame &b) { return frame_less(a, b); });
    clip_refresh_span(ctx);
}

void clip_refresh_span(ClipContext *ctx)
{
    const ClipFrame *f = ctx->frames;
    const int n = ctx->frame_count;
    ctx->missing_slots = 0;
    ctx->repeats = 0;
    if (n <= 0)
        return;
    for (int i = 1; i < n; i++) {
        const i64 gap = clip_sat_sub(f[i].position, f[i - 1].position);
        if (gap > 1)
            ctx->missing_slots = clip_sat_add(ctx->missing_slots, gap - 1);
        else if (gap == 0)
            ctx->repeats++;
    }
    ctx->first_pos = f[0].position;
    ctx->last_pos = f[n - 1].position;
}

// ------------------------------------------------------------------ open

// Drops what the first frame's load and an accepted index left.
static void forget_first_frame(ClipContext *ctx)
{
    dng_info_free(&ctx->first_dng);
    memset(&ctx->first_dng, 0, sizeof ctx->first_dng);
    ctx->first_dng_ok = 0;
    // The kept record and the head-only flag belong to the old first frame.
    free(ctx->first_record);
    ctx->first_record = nullptr;
    ctx->first_record_len = 0;
    ctx->first_head_only = 0;
}

// The frames as classified: directory order (which is record order), each
// at its number or, when a name lacks one, at its index; no sensor time.
// Undoes what a refused or dropped frame index left.
static void restore_directory_order(ClipContext *ctx)
{
    ClipFrame *f = ctx->frames;
    const int n = ctx->frame_count;
    auto record_less = [](const ClipFrame &a, const ClipFrame &b) { return a.record < b.record; };
    if (!std::is_sorted(f, f + n, record_less))
        std::sort(f, f + n, record_less);
    int unnumbered = 0;
    for (int i = 0; i < n; i++) {
        f[i].position = f[i].number;
        f[i].sensor_ts = 0;
        unnumbered |= f[i].number < 0;
    }
    if (unnumbered)
        number_in_directory_order(ctx);
}

// Steps 8-10: the frame order (by the frame index when it is accepted and
// agrees with the TimeCodes, else by number), the first frame and the start
// timecode.
static void order_and_load(ClipContext *ctx)
{
    if (ctx->index_entry >= 0) {
        clip_read_frame_index(ctx);
        if (ctx->index_state != 1)
            restore_directory_order(ctx);
    }
    if (ctx->index_state != 1)
        clip_order_by_number(ctx);
    for (;;) {
        clip_load_first_frame(ctx);
        clip_find_start_timecode(ctx);
        if (ctx->index_state != 1)
            break;
        if (clip_check_index_timecodes(ctx) == 0 && clip_build_frame_times(ctx) == 0)
            break;
        // The index is dropped: back to the order by number, with the first
        // frame of that order.
        restore_directory_order(ctx);
        free(ctx->frame_times);
        ctx->frame_times = nullptr;
        ctx->first_ts = 0;
        ctx->tc_checked = ctx->tc_agree = ctx->out_of_order = 0;
        clip_order_by_number(ctx);
        forget_first_frame(ctx);
    }
}

// Step 15. A .lirvo file whose start is damaged carries no signature and
// reads as a broken archive: with .lirvo files accepted, the deep test gets
// its turn before the archive's message is given.
static int open_failed(ClipContext *ctx, int fd, const LirvoOpenOptions *lirvo_options)
{
    char msg[CLIP_ERROR_BYTES];
    memcpy(msg, ctx->error, sizeof msg);
    const u32 flags = ctx->open_flags;
    clip_close(ctx);
    if ((flags & CLIP_OPEN_LIRVO) && lirvo_probe_deep(fd)) {
        const int rc = clip_open_lirvo(ctx, fd, flags, lirvo_options);
        if (rc != 0 && !ctx->error[0])
            memcpy(ctx->error, msg, sizeof msg);
        return rc;
    }
    memcpy(ctx->error, msg, sizeof msg);
    return -1;
}

int clip_open(ClipContext *ctx, int fd, u32 flags, const LirvoOpenOptions *lirvo_options)
{
    if ((flags & CLIP_OPEN_LIRVO) && lirvo_probe_signature(fd))
        return clip_open_lirvo(ctx, fd, flags, lirvo_options);
    memset(ctx, 0, sizeof *ctx);
    ctx->open_flags = flags;
    ctx->container = CLIP_CONTAINER_ZIP;
    ctx->index_entry = ctx->gyro_entry = ctx->lens_entry = ctx->sound_entry = -1;
    ctx->tc_source = -1;
    zip_decoder_init(&ctx->decoder);

    if (zip_read_directory(&ctx->zip, fd, ctx->error, sizeof ctx->error) != 0)
        return open_failed(ctx, fd, lirvo_options);
    clip_parse_comment(ctx, ctx->zip.comment);
    int unnumbered = 0;
    if (classify_entries(ctx, &unnumbered) != 0) {
        vx_err(ctx->error, sizeof ctx->error, "out of memory");
        return open_failed(ctx, fd, lirvo_options);
    }
    if (ctx->frame_count == 0) {
        vx_err(ctx->error, sizeof ctx->error, "no .dng frames in the archive (%d records)",
               ctx->zip.n_entries);
        return open_failed(ctx, fd, lirvo_options);
    }
    if (unnumbered)
        number_in_directory_order(ctx);
    order_and_load(ctx);
    clip_check_numbering(ctx);
    clip_check_timecodes(ctx);
    clip_read_sound_entry(ctx);
    if (ctx->sound_entry < 0 && ctx->sound_kind == CLIP_SOUND_NONE)
        return 0;
    clip_find_sound_offset(ctx);
    return 0;
}

int clip_open_nocache(ClipContext *ctx, int fd, u32 flags) { return clip_open(ctx, fd, flags, nullptr); }

int clip_open_plain(ClipContext *ctx, int fd) { return clip_open(ctx, fd, 0, nullptr); }

void clip_close(ClipContext *ctx)
{
    if (!ctx)
        return;
    if (ctx->container == CLIP_CONTAINER_LIRVO)
        clip_lirvo_release(ctx);
    dng_info_free(&ctx->first_dng);
    zip_decoder_free(&ctx->decoder);
    free(ctx->first_record);
    free(ctx->tc_scratch);
    free(ctx->frame_tcs);
    free(ctx->frame_times);
    free(ctx->frames);
    zip_archive_close(&ctx->zip);
    memset(ctx, 0, sizeof *ctx);
}
