// Thumbnails of the clip probe: the embedded preview picture of a .lirvo
// recording (its size from the JPEG's SOF marker), or the first frame of a
// few that develops, at half size on the calling thread, turned upright.
#include <cstdlib>

#include "core/clip/clip_internal.h"
#include "core/clip/probe/probe_internal.h"
#include "core/container/dng/lj92.h"
#include "core/container/lirvo/lirvo_meta.h"
#include "core/container/lirvo/lirvo_quick.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "core/container/source/lirvo_decode.h"
#include "core/develop/cpudev_preview.h"
#include "core/develop/dng_color.h"
#include "platform/vx_memory.h"

// Frames tried for a thumbnail before giving up.
constexpr int PROBE_FRAME_TRIES = 8;
// Frames a bounded scan of a .lirvo file looks for.
constexpr int PROBE_SCAN_TARGET = 8;

int probe_jpeg_size(const u8 *data, u64 size, u32 *width, u32 *height)
{
    *width = *height = 0;
    if (!data)
        return 0;
    u64 p = 2;
    while (size >= 4 && p <= size - 4 && data[p] == 0xFF) {
        const u8 m = data[p + 1];
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            if (size < 9 || p > size - 9)
                return 0;
            *height = vx_be16(data + p + 5);
            *width = vx_be16(data + p + 7);
            return 1;
        }
        const u16 len = vx_be16(data + p + 2);
        if (len < 2)
            return 0;
        p += 2 + (u64)len;
    }
    return 0;
}

int probe_rotation(int orientation)
{
    return orientation == 3 ? 180 : orientation == 6 ? 90 : orientation == 8 ? 270 : 0;
}

void probe_fit(int hw, int hh, int want_w, int want_h, int rotation, int *w, int *h)
{
    const int turned = rotation == 90 || rotation == 270;
    const double fw = turned ? hh : hw, fh = turned ? hw : hh;
    double m = 1;
    if (fw > 0 && want_w / fw < m)
        m = want_w / fw;
    if (fh > 0 && want_h / fh < m)
        m = want_h / fh;
    const int ow = (int)(hw * m + 0.5), oh = (int)(hh * m + 0.5);
    *w = ow > 1 ? ow : 1;
    *h = oh > 1 ? oh : 1;
}

void probe_upright(const u8 *rgb, int w, int h, int rotation, u32 *out)
{
    const int turned = rotation == 90 || rotation == 270;
    const int ow = turned ? h : w, oh = turned ? w : h;
    for (int i = 0; i < oh; i++) {
        for (int j = 0; j < ow; j++) {
            int x, y;
            switch (rotation) {
            case 90:
                x = i, y = h - 1 - j;
                break;
            case 180:
                x = w - 1 - j, y = h - 1 - i;
                break;
            case 270:
                x = w - 1 - i, y = j;
                break;
            default:
                x = j, y = i;
                break;
            }
            const u8 *s = rgb + ((size_t)y * (size_t)w + (size_t)x) * 3;
            out[(size_t)i * (size_t)ow + (size_t)j] =
                0xFF000000u | (u32)s[0] << 16 | (u32)s[1] << 8 | s[2];
        }
    }
}

void probe_spread_in_place(u32 *px, size_t n)
{
    // Pixel i is read before it is written, and its four bytes end before
    // the next pixel's three begin (4i + 4 <= n + 3i + 3 for i < n).
    const u8 *rgb = (const u8 *)px + n;
    for (size_t i = 0; i < n; i++) {
        const u8 *s = rgb + 3 * i;
        px[i] = 0xFF000000u | (u32)s[0] << 16 | (u32)s[1] << 8 | s[2];
    }
}

// Strips or tiles of a frame when it is tiled, else 0.
static u32 tile_count(const DngInfo *info)
{
    return info->tile_width || info->tile_length ? info->strip_count : 0;
}

// Develops one frame (stored bytes, or 16-bit samples when not null) into
// out's pixels with the colour of `colour`. 1 with pixels, else 0 with t->err.
static int develop(const DngInfo *info, const DngInfo *colour, const u8 *bytes, const u16 *samples,
                   int frame, int want_w, int want_h, unsigned flags, ProbeResult *out,
                   ProbeThumb *t)
{
    DevParams *p = (DevParams *)calloc(1, sizeof(DevParams));
    if (!p) {
        vx_err(t->err, sizeof t->err, "out of memory");
        return 0;
    }
    dng_color_compute(info, 0, 1.0f, nullptr, p);
    if (colour && colour != info)
        dng_color_compact(colour, 0, 1.0f, nullptr, p);
    p->highlight_knee = 1;
    const int warp = (flags & PROBE_WARP) && p->warp_on;
    if (!warp)
        p->warp_on = 0;
    const int rotation = probe_rotation(info->orientation);
    const int sw = p->source_size[0], sh = p->source_size[1];
    int ok = 0;
    if (sw >= 2 && sh >= 2) {
        int w, h;
        probe_fit(sw / 2, sh / 2, want_w, want_h, rotation, &w, &h);
        const u64 n = (u64)w * (u64)h;
        // New memory faults in a page at a time, and a picture for the
        // shell is a megapixel or so: the pixels take large pages when they
        // are big enough. An upright picture is developed into their last
        // three quarters and spread in place; a turned one has a buffer of
        // its own.
        u32 *px = n <= SIZE_MAX / 4 ? (u32 *)vx_alloc_large((size_t)n * 4) : nullptr;
        u8 *rgb = !px ? nullptr : rotation == 0 ? (u8 *)px + n : (u8 *)vx_alloc_large((size_t)n * 3);
        if (!rgb) {
            free(px);
            free(p);
            vx_err(t->err, sizeof t->err, "out of memory for a thumbnail (%dx%d)", w, h);
            return 0;
        }
        if (cpudev_thumbnail(info, bytes, samples, p, w, h, warp ? &p->warp : nullptr, rgb) == 0) {
            if (rotation == 0)
                probe_spread_in_place(px, (size_t)n);
            else
                probe_upright(rgb, w, h, rotation, px);
            free(out->pixels);
            out->pixels = px;
            px = nullptr;
            const int turned = rotation == 90 || rotation == 270;
            out->width = (u32)(turned ? h : w);
            out->height = (u32)(turned ? w : h);
            out->thumb_frame = frame;
            out->rotation = rotation;
            out->warp_applied = warp;
            ok = 1;
        }
        if (rotation != 0)
            free(rgb);
        free(px);
    }
    free(p);
    if (ok) {
        t->src = 2;
        t->err[0] = 0;
    } else {
        vx_err(t->err, sizeof t->err,
               "frame %d: development not supported (compression %u, bps %u, spp %u, tiles %u)",
               frame, (unsigned)info->compression, (unsigned)info->bits_per_sample,
               (unsigned)info->samples_per_pixel, (unsigned)tile_count(info));
    }
    return ok;
}

// ------------------------------------------------------------------ RAW-ZIP

// Frame i's record read whole and parsed into *own (buffer in *buf). 1, or 0
// with t->err.
static int zip_frame(ClipContext *ctx, int i, DngInfo *own, u8 **buf, u64 *len, ProbeThumb *t)
{
    const ZipEntry *e = &ctx->zip.entries[ctx->frames[i].record];
    const u64 size = e->uncompressed_size;
    if (size <= 7 || !clip_record_plausible(ctx, e)) {
        vx_err(t->err, sizeof t->err, "frame %d: %s", i, zip_result_text(ZIP_ERR_SIZE));
        return 0;
    }
    *buf = (u8 *)malloc((size_t)size);
    if (!*buf) {
        vx_err(t->err, sizeof t->err, "out of memory for a frame (%llu bytes)",
               (unsigned long long)size);
        return 0;
    }
    const i64 got = clip_read_frame_record(ctx, i, *buf, size);
    if (got != (i64)size) {
        vx_err(t->err, sizeof t->err, "frame %d: %s", i,
               got < 0 ? zip_result_text((int)got) : "shorter than the record");
        return 0;
    }
    char perr[200] = "";
    if (dng_parse(*buf, size, own, perr, sizeof perr) != 0) {
        vx_err(t->err, sizeof t->err, "frame %d: %s", i, perr);
        return 0;
    }
    *len = size;
    return 1;
}

void probe_thumb_zip(ClipContext *ctx, int want_w, int want_h, unsigned flags, ProbeResult *out,
                     ProbeThumb *t)
{
    const int n = ctx->frame_count < PROBE_FRAME_TRIES ? ctx->frame_count : PROBE_FRAME_TRIES;
    for (int i = 0; i < n && t->src == 0; i++) {
        DngInfo own;
        memset(&own, 0, sizeof own);
        u8 *buf = nullptr;
        u16 *samples = nullptr;
        const DngInfo *info = nullptr;
        const u8 *bytes = nullptr;
        u64 len = 0;
        if (i == 0 && ctx->first_dng_ok && ctx->first_record) {
            info = &ctx->first_dng;
            bytes = ctx->first_record;
            len = ctx->first_record_len;
        } else if (zip_frame(ctx, i, &own, &buf, &len, t)) {
            info = &own;
            bytes = buf;
        }
        if (info && info->compression == 7) {
            // A stream codes at least one bit a sample: a frame the record
            // cannot hold at that rate gets no sample buffer.
            const u64 count = (u64)info->width * info->height;
            if (count == 0 || count / 8 > len) {
                vx_err(t->err, sizeof t->err,
                       "frame %d: LJ92 \xE2\x80\x94 %ux%u samples do not fit %llu bytes", i,
                       info->width, info->height, (unsigned long long)len);
                info = nullptr;
            } else if (!dng_strips_fit_record(info, len)) {
                // Strips that repeat one range would cost the decode of a
                // frame far beyond the record.
                vx_err(t->err, sizeof t->err,
                       "frame %d: LJ92 \xE2\x80\x94 strips of %llu bytes do not fit %llu bytes", i,
                       (unsigned long long)info->data_bytes, (unsigned long long)len);
                info = nullptr;
            } else if (!(samples = (u16 *)malloc((size_t)count * 2))) {
                vx_err(t->err, sizeof t->err, "out of memory for a frame (%llu bytes)",
                       (unsigned long long)(count * 2));
                info = nullptr;
            } else {
                const int rc = lj92_dng_decode(info, bytes, samples);
                if (rc != LJ92_OK) {
                    const char *text = lj92_result_text(rc);
                    if (strncmp(text, "LJ92: ", 6) == 0)
                        text += 6;
                    vx_err(t->err, sizeof t->err, "frame %d: LJ92 \xE2\x80\x94 %s", i, text);
                    info = nullptr;
                }
            }
        }
        if (info)
            develop(info, ctx->first_dng_ok ? &ctx->first_dng : info, bytes, samples, i, want_w,
                    want_h, flags, out, t);
        free(samples);
        dng_info_free(&own);
        free(buf);
    }
}

// ------------------------------------------------------------------- .lirvo

// The clip frame of a reader's frame (the clip's own reader: the same index;
// another reader: the clip frame of the same sequence, else the index).
static int clip_frame_of(const ClipContext *ctx, const LirvoReader *r, int index)
{
    if (r == ctx->lirvo)
        return index;
    const u32 seq = r->frames[index].key;
    const LirvoReader *c = ctx->lirvo;
    for (int i = 0; i < c->n_frames; i++)
        if (c->frames[i].key == seq)
            return i;
    return index;
}

// Frames start.. of reader r until one develops. 1 with pixels, else 0
// with the last message in t->err.
static int lirvo_try_frames(ClipContext *ctx, LirvoReader *r, int start, int want_w, int want_h,
                            unsigned flags, DecodedFrame *dec, ProbeResult *out, ProbeThumb *t)
{
    const int tries = lirvo_first_frame_tries(PROBE_FRAME_TRIES);
    for (int k = 0; k < tries && start + k < r->n_frames; k++) {
        const int i = start + k;
        const int frame = clip_frame_of(ctx, r, i);
        // Only a whole frame is developed: one whose slices cannot all be
        // in the file is passed over before its samples are allocated.
        const int rc = lirvo_decode_reader_frame_whole(ctx, r, i, dec);
        const LirvoFrame *f = &dec->frame;
        if (rc == -3) {
            vx_err(t->err, sizeof t->err, "frame %d: %d bad slices of %u", frame, dec->bad_slices,
                   (unsigned)f->slices);
            continue;
        }
        if (rc == -2) {
            vx_err(t->err, sizeof t->err, "out of memory for a frame (%llu samples)",
                   (unsigned long long)((u64)f->width * f->height));
            continue;
        }
        if (rc != 0) {
            vx_err(t->err, sizeof t->err, "frame %d: %s", frame,
                   f->error[0] ? f->error : "not decodable");
            continue;
        }
        if (dec->bad_slices > 0) {
            vx_err(t->err, sizeof t->err, "frame %d: %d bad slices of %u", frame, dec->bad_slices,
                   (unsigned)f->slices);
            continue;
        }
        if (develop(&f->dng16, &f->dng16, nullptr, dec->samples, frame, want_w, want_h, flags, out,
                    t))
            return 1;
    }
    return 0;
}

void probe_thumb_lirvo(ClipContext *ctx, int fd, int want_w, int want_h, unsigned flags,
                       ProbeResult *out, ProbeThumb *t)
{
    LirvoReader *r = ctx->lirvo;
    if ((flags & (PROBE_WARP | PROBE_EMBEDDED)) == PROBE_EMBEDDED) {
        u8 *data = nullptr;
        u32 size = 0;
        u64 ts = 0;
        if (lirvo_read_preview(r, &data, &size, &ts) == 0 && data) {
            probe_jpeg_size(data, size, &out->width, &out->height);
            out->picture = data;
            out->picture_bytes = size;
            out->picture_ts = ts > (u64)INT64_MAX ? INT64_MAX : (i64)ts;
            for (int i = 0; i < r->n_frames; i++) {
                if (r->chunks[r->frames[i].chunk].timestamp == ts) {
                    out->thumb_frame = i;
                    break;
                }
            }
            t->src = 1;
            return;
        }
        free(data);
    }
    DecodedFrame dec;
    memset(&dec, 0, sizeof dec);
    int done = 0;
    if (flags & PROBE_CLIP_READER) {
        const int start = lirvo_pick_thumb_frame(r);
        if (start >= 0)
            done = lirvo_try_frames(ctx, r, start, want_w, want_h, flags, &dec, out, t);
    }
    if (!done) {
        // A bounded scan of the file's start, on its own reader; the clip's
        // reader when the scan finds no frames.
        ProbeThumb second;
        memset(&second, 0, sizeof second);
        LirvoReader *scan = (LirvoReader *)calloc(1, sizeof(LirvoReader));
        LirvoReader *use = r;
        if (scan && lirvo_open_scan(scan, fd, PROBE_SCAN_TARGET) == 0 && scan->n_frames > 0)
            use = scan;
        done = lirvo_try_frames(ctx, use, 0, want_w, want_h, flags, &dec, out, &second);
        if (done || second.err[0])
            *t = second;
        lirvo_decoded_free(&dec);
        lirvo_reader_close(scan);
        free(scan);
    }
    lirvo_decoded_free(&dec);
}
