// The RAW-ZIP frame source: a frame's .dng record read (and CRC-checked on
// request), parsed, its lens warp completed from earlier frames, and its
// samples delivered as stored, unpacked to 16 bits or decoded from lossless
// JPEG.
#include <cstdlib>

#include "core/container/dng/dng_unpack.h"
#include "core/container/dng/lj92.h"
#include "core/container/source/frame_source_internal.h"
#include "core/container/zip/zip_archive.h"

const FrameSourceOps FSRC_ZIP_OPS = {
    fsrc_zip_frame_count, fsrc_zip_frame_rate, fsrc_zip_first_dng,
    fsrc_zip_read_frame,  fsrc_zip_last_error, fsrc_zip_destroy,
};

static ZipSource *state(FrameSource *src)
{
    return (ZipSource *)src->self;
}

static const char NO_FRAMES[] = "no frames in the archive";

// 1 when a parsed frame may describe the source: it has width and rows (a
// frame of neither has no picture, and no read of it gives samples, however
// large the crop or active area it claims) and its record could hold it.
static int describes_source(const DngInfo *d, u64 record_bytes)
{
    return d->width > 0 && d->height > 0 && dng_fits_record(d, record_bytes);
}

// The first later frame whose record parses into a frame with a picture the
// record could hold, as the source's description when the first frame's does
// not (a head may claim a frame of gigabytes in a record of kilobytes, or no
// columns and billions of rows, and readers and editors size their frames by
// this description). 0, or -1 when none does.
static int find_fallback(ZipSource *s)
{
    ClipContext *clip = &s->clip;
    if (clip->frame_count < 2 || clip->max_record_bytes == 0)
        return -1;
    u8 *buf = (u8 *)malloc(clip->max_record_bytes);
    if (!buf)
        return -1;
    for (int i = 1; i < clip->frame_count && !s->fallback_valid; i++) {
        const i64 n = clip_read_frame_record(clip, i, buf, clip->max_record_bytes);
        if (n <= 0 || dng_parse(buf, (u64)n, &s->fallback, nullptr, 0) != 0)
            continue;
        if (describes_source(&s->fallback, (u64)n))
            s->fallback_valid = 1;
        else
            dng_info_free(&s->fallback);
    }
    free(buf);
    return s->fallback_valid ? 0 : -1;
}

int fsrc_zip_create(FrameSource **out, int fd, char *err, int errlen)
{
    *out = nullptr;
    ZipSource *s = (ZipSource *)calloc(1, sizeof(ZipSource));
    const char *msg = nullptr;
    if (!s) {
        vx_err(err, errlen, "out of memory");
        return -1;
    }
    ClipContext *clip = &s->clip;
    if (clip_open_nocache(clip, fd, CLIP_OPEN_NO_WARP_SCAN) != 0) {
        msg = clip->error;
        goto fail;
    }
    if (clip->frame_tcs && clip->tcs_known < clip->frame_count)
        clip_fill_timecodes(clip);
    if (clip->frame_count < 1 ||
        (!(clip->first_dng_ok && describes_source(&clip->first_dng, clip->first_record_bytes)) &&
         find_fallback(s) != 0)) {
        msg = NO_FRAMES;
        goto fail;
    }
    s->warps_ready = zip_warp_table_init(&s->warps, clip->frame_count) == 0;
    s->base.ops = &FSRC_ZIP_OPS;
    s->base.self = s;
    *out = &s->base;
    return 0;

fail:
    vx_err(err, errlen, "%s", msg);
    fsrc_zip_destroy(&s->base);
    return -1;
}

int fsrc_zip_frame_count(FrameSource *src)
{
    return state(src)->clip.frame_count;
}

double fsrc_zip_frame_rate(FrameSource *src)
{
    return state(src)->clip.fps;
}

const DngInfo *fsrc_zip_first_dng(FrameSource *src)
{
    ZipSource *s = state(src);
    if (s->fallback_valid)
        return &s->fallback;
    return s->clip.first_dng_ok ? &s->clip.first_dng : nullptr;
}

const char *fsrc_zip_last_error(FrameSource *src)
{
    return state(src)->error;
}

void fsrc_zip_destroy(FrameSource *src)
{
    if (!src)
        return;
    // Also called on a half-made source, whose self pointer is not set yet.
    ZipSource *s = (ZipSource *)src;
    zip_warp_table_free(&s->warps);
    if (s->fallback_valid)
        dng_info_free(&s->fallback);
    clip_close(&s->clip);
    free(s->head_buf);
    free(s);
}

// The lens warp of a read: the frame's own warp recorded, earlier frames'
// warps read until the answer is known, and a radial warp completed from the
// full one of its class.
static void complete_warp(ZipSource *s, int index, SourceFrame *out, u64 record_bytes)
{
    DngInfo *dng = &out->dng;
    DngWarp own;
    memset(&own, 0, sizeof own);
    const u64 at = dng->opcode_list_offset[DNG_OPCODE_LIST3];
    const u64 bytes = dng->opcode_list_bytes[DNG_OPCODE_LIST3];
    if (at > 0 && bytes > 0 && at <= record_bytes && record_bytes - at >= bytes)
        dng_warp_from_opcodes(out->payload + at, bytes, &own);
    out->warp_source = own.planes > 0 ? index : -1;
    out->warp_known = 1;
    if (!s->warps_ready)
        return;
    ClipContext *clip = &s->clip;
    FrameWarpTable *t = &s->warps;
    FrameWarpRef ref;
    // A table that cannot grow leaves the frame with its own warp.
    if (zip_warp_table_set(t, index, own.planes > 0 ? &own : nullptr) != 0)
        return;
    zip_warp_table_lookup(t, index, &ref);
    // Each round records one more frame (a frame whose warp cannot be read
    // counts as without one), so the loop ends.
    while (!ref.known && ref.frame_to_read >= 0) {
        if (!s->head_buf && clip->max_record_bytes > 0)
            s->head_buf = (u8 *)malloc(clip->max_record_bytes);
        if (!s->head_buf)
            break;
        const int j = ref.frame_to_read;
        DngWarp w;
        const int found =
            zip_read_frame_warp(clip, clip->frames[j].record, &clip->decoder, s->head_buf, &w);
        if (zip_warp_table_set(t, j, found == 1 ? &w : nullptr) != 0)
            break;
        zip_warp_table_lookup(t, index, &ref);
    }
    out->warp_source = ref.source;
    out->warp_known = ref.known;
    if (ref.source >= 0 && ref.source != index && ref.full_index >= 0 && own.planes > 0) {
        dng_warp_copy_tail(&own, &t->fulls[ref.full_index]);
        dng_warp_to_opcodes(&own, dng->warp.flags, &dng->warp);
        dng->warp.source_frame = ref.source;
    }
}

int fsrc_zip_read_frame(FrameSource *src, int index, SourceFrame *out, int flags)
{
    ZipSource *s = state(src);
    ClipContext *clip = &s->clip;
    s->error[0] = 0;
    if (index < 0 || index >= clip->frame_count) {
        vx_err(s->error, sizeof s->error, "frame %d missing", index);
        return -1;
    }
    // What another kind of source attached goes back first; a description
    // this record does not own points into that attachment.
    if (!out->owns_dng)
        memset(&out->dng, 0, sizeof out->dng);
    if (out->release)
        out->release(out->attachment);
    out->attachment = nullptr;
    out->release = nullptr;
    out->samples_dng = nullptr;
    out->raw_data = nullptr;
    out->samples = nullptr;

    // The record, into a buffer of its uncompressed size.
    const ZipEntry *e = &clip->zip.entries[clip->frames[index].record];
    if (const int refused = zip_entry_size_check(e)) {
        vx_err(s->error, sizeof s->error, "frame %d not read (%lld)", index, (long long)refused);
        return -1;
    }
    // A damaged directory may declare gigabytes for a record whose data is
    // not in the archive: no buffer is made for what no read can give.
    if (!clip_frame_record_plausible(clip, index)) {
        vx_err(s->error, sizeof s->error, "frame %d not read (%d)", index, ZIP_ERR_SIZE);
        return -1;
    }
    if (fsrc_buffer_grow((void **)&out->payload, &out->payload_cap, e->uncompressed_size) != 0) {
        vx_err(s->error, sizeof s->error, "out of memory");
        return -1;
    }
    const i64 n = clip_read_frame_record(clip, index, out->payload, out->payload_cap);

    if (out->owns_dng) {
        dng_info_free(&out->dng);
        out->owns_dng = 0;
    }
    memset(&out->dng, 0, sizeof out->dng);
    out->crc_status = FSRC_CRC_UNTESTED;
    out->crc_ms = 0;
    if ((flags & FSRC_READ_CHECK_CRC) && n > 0) {
        if (!zip_entry_has_crc(e)) {
            out->crc_status = FSRC_CRC_NONE;
        } else {
            const double t0 = lirvo_clock_ms();
            const u32 crc = zip_crc32(0, out->payload, (size_t)n);
            out->crc_ms = lirvo_clock_ms() - t0;
            if (crc != e->crc32) {
                out->crc_status = FSRC_CRC_MISMATCH;
                vx_err(s->error, sizeof s->error, "frame %d: record CRC-32 %08X, archive %08X",
                       index, crc, e->crc32);
                return -1;
            }
            out->crc_status = FSRC_CRC_EQUAL;
        }
    }
    if (n <= 0) {
        vx_err(s->error, sizeof s->error, "frame %d not read (%lld)", index, (long long)n);
        return -1;
    }

    if (dng_parse(out->payload, (u64)n, &out->dng, s->error, sizeof s->error) != 0)
        return -1;
    out->owns_dng = 1;
    out->index = index;
    out->time = clip_frame_time(clip, index);
    out->slot = clip_frame_pos(clip, index);

    complete_warp(s, index, out, (u64)n);

    // The samples.
    const DngInfo *d = &out->dng;
    u64 samples_bytes = 0;
    // A frame without width or rows has no samples, however many rows or
    // columns it claims: unpacking it would cost a call a row for nothing.
    const bool geometry_ok = d->width > 0 && d->height > 0 &&
                             vx_mul_u64((u64)d->width * d->height, 2, &samples_bytes);
    if (d->compression == 1 && d->contiguous && d->strip_count >= 1 && d->samples_per_pixel == 1) {
        out->samples_dng = d;
        out->raw_data = out->payload;
        if (!(flags & FSRC_READ_UNPACK16))
            return 0;
        // Only as many samples as the strips can hold.
        u64 need_bytes = 0;
        if (!geometry_ok || !vx_mul_u64(d->height, d->row_bytes, &need_bytes) ||
            need_bytes > d->data_bytes ||
            fsrc_buffer_grow((void **)&out->sample_buf, &out->sample_cap, samples_bytes) != 0 ||
            dng_unpack16(d, out->payload, out->sample_buf) != 0) {
            vx_err(s->error, sizeof s->error, "unpacking not supported (bps %u)",
                   (unsigned)d->bits_per_sample);
            return -1;
        }
        out->samples = out->sample_buf;
        return 0;
    }
    if (d->compression == 7) {
        // Every coded sample takes at least one bit of strips that share no
        // bytes: strips that repeat one range would pass the sample count
        // and cost the decode of a frame far beyond the record.
        u64 most_samples = 0;
        if (!geometry_ok || !dng_strips_fit_record(d, (u64)n) || !vx_mul_u64(d->data_bytes, 8, &most_samples) ||
            (u64)d->width * d->height > most_samples) {
            vx_err(s->error, sizeof s->error, "LJ92: %s", lj92_result_text(LJ92_TRUNCATED));
            return -1;
        }
        if (fsrc_buffer_grow((void **)&out->sample_buf, &out->sample_cap, samples_bytes) != 0) {
            vx_err(s->error, sizeof s->error, "out of memory");
            return -1;
        }
        const int rc = lj92_dng_decode(d, out->payload, out->sample_buf);
        if (rc != 0) {
            vx_err(s->error, sizeof s->error, "LJ92: %s", lj92_result_text(rc));
            return -1;
        }
        dng_info_unpacked16(d, &out->dng16, out->dng16_strip);
        out->samples_dng = &out->dng16;
        out->raw_data = out->sample_buf;
        out->samples = out->sample_buf;
        return 0;
    }
    vx_err(s->error, sizeof s->error,
           "compression %u, strips %u (contiguous %d) \xE2\x80\x94 not supported",
           (unsigned)d->compression, d->strip_count, d->contiguous);
    return -1;
}
