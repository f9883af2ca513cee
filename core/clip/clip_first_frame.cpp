// The first frame of a RAW-ZIP clip: its record read (whole, or only the TIFF
// head and IFD area), its DngInfo, the frame and capture rates, and the start
// timecode from the private timecode mark.
#include <cmath>
#include <cstdlib>

#include "core/clip/clip_internal.h"
#include "core/clip/zip_frame_warp.h"
#include "platform/vx_file.h"

namespace {

// The head walk of a record read from its IFD onwards: everything the parse
// needs must lie at or after the first IFD, since the bytes before it were
// not read (they hold zeros).
struct HeadFit {
    const u8 *data;
    u64 size;
    u64 ifd0;
    int big_endian;
    int fits;
    u32 last_ifd;  // the IFD whose next-IFD pointer was checked last
};

u32 load32(const u8 *p, int be) { return be ? vx_be32(p) : vx_le32(p); }
u16 load16(const u8 *p, int be) { return be ? vx_be16(p) : vx_le16(p); }

}  // namespace

static void clip_head_fits_cb(void *user, int ifd_index, const char *ifd_name, u32 ifd_offset,
                              u16 tag, u16 type, u32 count, const void *value, int be)
{
    HeadFit *h = (HeadFit *)user;
    if (ifd_offset < h->ifd0)
        h->fits = 0;
    if (value && (u64)((const u8 *)value - h->data) < h->ifd0)
        h->fits = 0;
    // IFDs the walk reaches through a pointer below the first IFD read as
    // empty and never reach this callback: check the pointers themselves.
    if (value && (tag == 330 || tag == 34665 || tag == 34853) && tiff_type_size(type) == 4) {
        for (u32 i = 0; i < count && i < 16; i++) {
            const u32 off = load32((const u8 *)value + 4 * (u64)i, be);
            if (off != 0 && off < h->ifd0)
                h->fits = 0;
        }
    }
    if (ifd_offset != h->last_ifd && strncmp(ifd_name, "IFD", 3) == 0 && !strchr(ifd_name, '.')) {
        h->last_ifd = ifd_offset;
        if ((u64)ifd_offset + 2 <= h->size) {
            const u64 next_at = (u64)ifd_offset + 2 + 12 * (u64)load16(h->data + ifd_offset, be);
            if (next_at + 4 <= h->size) {
                const u32 next = load32(h->data + next_at, be);
                if (next != 0 && next < h->ifd0)
                    h->fits = 0;
            }
        }
    }
}

// Flag 0x4: reads the 8-byte header and the bytes from the first IFD to the
// end of a stored record into the zero-filled buf, and parses them when the
// head fits. 1 when first_dng came from it; *ifd0_out gets the IFD offset.
static int load_head_only(ClipContext *ctx, u64 data_offset, u8 *buf, u64 n, u64 *ifd0_out)
{
    const int fd = ctx->zip.fd;
    *ifd0_out = 0;
    if (vx_pread(fd, buf, 8, data_offset) != 8)
        return 0;
    int be;
    if (buf[0] == 'I' && buf[1] == 'I')
        be = 0;
    else if (buf[0] == 'M' && buf[1] == 'M')
        be = 1;
    else
        return 0;
    const u64 ifd0 = load32(buf + 4, be);
    if (ifd0 < 8 || ifd0 >= n)
        return 0;
    if (vx_pread(fd, buf + ifd0, n - ifd0, data_offset + ifd0) != (i64)(n - ifd0))
        return 0;
    *ifd0_out = ifd0;
    HeadFit h = {buf, n, ifd0, be, 1, ~0u};
    if (tiff_walk(buf, n, clip_head_fits_cb, &h) <= 0 || !h.fits)
        return 0;
    if (dng_parse(buf, n, &ctx->first_dng, nullptr, 0) != 0) {
        memset(&ctx->first_dng, 0, sizeof ctx->first_dng);
        return 0;
    }
    return 1;
}

static inline int is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A decimal int as %d reads it (blanks, sign, digits); 0 without digits or
// beyond int32.
static int scan_int(const char **pp, long long *out)
{
    const char *p = *pp;
    while (is_space(*p))
        p++;
    int neg = 0;
    if (*p == '+' || *p == '-')
        neg = *p++ == '-';
    if (*p < '0' || *p > '9')
        return 0;
    long long v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        if (v > INT32_MAX)
            return 0;
    }
    *out = neg ? -v : v;
    *pp = p;
    return 1;
}

// "%dt%d%3s" reading "fps" at a dash of the reel name ("-120t30fps"): the
// capture rate and the playback rate the name was made for.
static int reel_rates(const char *p, long long *capture, long long *playback)
{
    if (!scan_int(&p, capture) || *p++ != 't' || !scan_int(&p, playback))
        return 0;
    while (is_space(*p))
        p++;
    return strncmp(p, "fps", 3) == 0;
}

static void take_rates(ClipContext *ctx)
{
    const DngInfo *d = &ctx->first_dng;
    double tag_fps = 0;
    if (ctx->first_dng_ok && d->has_frame_rate && d->frame_rate_num > 0)
        tag_fps = (double)d->frame_rate_num / d->frame_rate_den;
    if (clip_rate_ok(tag_fps)) {
        ctx->fps = ctx->capture_fps = tag_fps;
        ctx->fps_source = 1;
        ctx->speed_changed = 0;
    } else {
        if (ctx->comment_fps > 0.5) {
            ctx->fps = ctx->comment_fps;
            ctx->fps_source = 2;
        } else {
            ctx->fps = 24;
            ctx->fps_source = 0;
        }
        ctx->capture_fps = ctx->fps;
    }
    if (!ctx->first_dng_ok)
        return;
    for (const char *dash = strchr(d->reel_name, '-'); dash; dash = strchr(dash + 1, '-')) {
        long long capture, playback;
        if (reel_rates(dash + 1, &capture, &playback) && capture > 0 && playback > 0 &&
            clip_rate_ok((double)capture)) {
            ctx->capture_fps = (double)capture;
            ctx->speed_changed = capture != playback;
            break;
        }
    }
}

void clip_load_first_frame(ClipContext *ctx)
{
    ctx->first_dng_ok = 0;
    ctx->first_head_only = 0;
    if (ctx->frame_count <= 0)
        return;
    const int rec = ctx->frames[0].record;
    const ZipEntry *e = &ctx->zip.entries[rec];
    const u64 n = e->uncompressed_size;
    ctx->first_record_bytes = n;
    ctx->first_record_method = e->method;
    u8 *buf = nullptr;
    int parsed = 0;
    // A method without a reader is refused before the buffer is made.
    const int refused = clip_record_plausible(ctx, e) ? zip_entry_size_check(e) : ZIP_ERR_SIZE;
    if (refused) {
        vx_err(ctx->error, sizeof ctx->error, "first frame (%s, ZIP %s): %s", e->name,
               zip_method_name(e->method), zip_result_text(refused));
    } else if (!(buf = (u8 *)calloc(n ? n : 1, 1))) {
        vx_err(ctx->error, sizeof ctx->error, "out of memory");
    } else {
        u64 ifd0 = 0;
        const u64 data_offset = e->method == ZIP_METHOD_STORE ? zip_entry_data_offset(&ctx->zip, rec) : 0;
        if ((ctx->open_flags & CLIP_OPEN_HEAD_ONLY) && e->method == ZIP_METHOD_STORE && n >= 16 &&
            data_offset && load_head_only(ctx, data_offset, buf, n, &ifd0)) {
            parsed = 1;
            ctx->first_head_only = 1;
            // A kept record must be whole: fetch the bytes before the IFD too.
            if ((ctx->open_flags & CLIP_OPEN_KEEP_RECORD) &&
                vx_pread(ctx->zip.fd, buf + 8, ifd0 - 8, data_offset + 8) != (i64)(ifd0 - 8)) {
                free(buf);
                buf = nullptr;
            }
        } else {
            const i64 r = zip_read_record(&ctx->zip, rec, buf, n, &ctx->decoder);
            if (r != (i64)n)
                vx_err(ctx->error, sizeof ctx->error, "first frame (%s, ZIP %s): %s", e->name,
                       zip_method_name(e->method),
                       r < 0 ? zip_result_text((int)r) : "shorter than the record");
            else if (dng_parse(buf, n, &ctx->first_dng, ctx->error, sizeof ctx->error) == 0)
                parsed = 1;
            else
                memset(&ctx->first_dng, 0, sizeof ctx->first_dng);
        }
    }
    ctx->first_dng_ok = parsed;
    if (parsed && buf && (ctx->open_flags & CLIP_OPEN_KEEP_RECORD)) {
        ctx->first_record = buf;
        ctx->first_record_len = n;
        buf = nullptr;
    }
    free(buf);
    if (parsed && !(ctx->open_flags & CLIP_OPEN_NO_WARP_SCAN))
        zip_scan_frame_meta(ctx);
    take_rates(ctx);
}

// ------------------------------------------------------------ start timecode

namespace {

// A record read for dng_read_private_data: from memory (a decompressed
// record) or from the file at the record's data offset.
struct RecordSource {
    int fd;
    const u8 *mem;
    u64 size;
    u64 data_offset;
};

}  // namespace

static i64 clip_record_read_cb(void *user, void *buffer, u64 length, u64 offset)
{
    const RecordSource *s = (const RecordSource *)user;
    if (offset >= s->size)
        return 0;
    if (length > s->size - offset)
        length = s->size - offset;
    if (s->mem) {
        memcpy(buffer, s->mem + offset, length);
        return (i64)length;
    }
    return vx_pread(s->fd, buffer, length, s->data_offset + offset);
}

// The private timecode mark of an entry's record, read without parsing the
// whole frame. 1 with out's mark fields set, else 0.
static int read_mark(ClipContext *ctx, int rec, DngInfo *out)
{
    const ZipEntry *e = &ctx->zip.entries[rec];
    if (!clip_record_plausible(ctx, e))
        return 0;
    RecordSource src = {ctx->zip.fd, nullptr, e->uncompressed_size, 0};
    if (e->method == ZIP_METHOD_STORE) {
        src.data_offset = zip_entry_data_offset(&ctx->zip, rec);
        if (!src.data_offset)
            return 0;
    } else {
        u8 *scratch = e->uncompressed_size <= ctx->max_record_bytes ? clip_scratch(ctx) : nullptr;
        if (!scratch ||
            zip_read_record(&ctx->zip, rec, scratch, ctx->max_record_bytes, &ctx->decoder) !=
                (i64)e->uncompressed_size)
            return 0;
        src.mem = scratch;
    }
    return dng_read_private_data(clip_record_read_cb, &src, src.size, out);
}

static void use_mark(ClipContext *ctx, int source, i64 start, i64 default_start)
{
    ctx->tc_source = source;
    ctx->start_tc = source > 0 ? start : default_start;
}

void clip_find_start_timecode(ClipContext *ctx)
{
    const i64 default_start = (i64)clip_round_half_up(ctx->fps) * 3600;
    const DngInfo *d = &ctx->first_dng;
    if (ctx->first_dng_ok && d->has_private_timecode) {
        use_mark(ctx, d->timecode_source, d->timecode_start, default_start);
        return;
    }
    if (ctx->frame_count >= 2) {
        // The earliest-written record carries the mark when the recorder
        // wrote one, even when another frame sorts first.
        int lowest = 0;
        i32 lowest_record = ctx->frames[0].record;
        for (int i = 1; i < ctx->frame_count; i++) {
            if (ctx->frames[i].record < lowest_record) {
                lowest = i;
                lowest_record = ctx->frames[i].record;
            }
        }
        DngInfo mark;
        memset(&mark, 0, sizeof mark);
        if (lowest != 0 && read_mark(ctx, ctx->frames[lowest].record, &mark)) {
            use_mark(ctx, mark.timecode_source, mark.timecode_start, default_start);
            return;
        }
    }
    ctx->tc_source = -1;
    ctx->start_tc = default_start;
}
