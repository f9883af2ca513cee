// Decoded .lirvo frames: the load under the caller's lock, the slice decode
// on the clip's pool (its jobs read the slices) with an optional reference,
// the counts.
#include "core/container/source/lirvo_decode.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>

#include "core/clip/clip.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "core/container/lirvo/slice/slice_decoder.h"
#include "core/container/source/frame_source_internal.h"

std::atomic<int> lirvo_decode_fail_alloc_at{0};

static bool alloc_fails()
{
    int n = lirvo_decode_fail_alloc_at.load(std::memory_order_relaxed);
    while (n > 0) {
        if (lirvo_decode_fail_alloc_at.compare_exchange_weak(n, n - 1, std::memory_order_relaxed))
            return n == 1;
    }
    return false;
}

double lirvo_clock_ms()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

// fsrc_buffer_grow, failing on request of the test hook.
static int grow(void **buf, u64 *cap, u64 need)
{
    if (*buf && *cap >= need)
        return 0;
    return alloc_fails() ? -1 : fsrc_buffer_grow(buf, cap, need);
}

int lirvo_decode_frame(ClipContext *clip, int index, LirvoFrameLockFn lock, void *user,
                       const DecodedFrame *reference, const u16 *reference_samples,
                       DecodedFrame *out)
{
    const int inside = clip && clip->container == CLIP_CONTAINER_LIRVO && clip->lirvo &&
                       index >= 0 && index < clip->frame_count && clip->frames;
    return lirvo_decode_reader_frame(clip, inside ? clip->lirvo : nullptr,
                                     inside ? clip->frames[index].record : -1, lock, user,
                                     reference, reference_samples, out);
}

// The decode of lirvo_decode_reader_frame; with `whole`, a frame that has
// lost slices is refused before its samples are allocated.
static int decode_reader_frame(ClipContext *clip, LirvoReader *reader, int reader_index, LirvoFrameLockFn lock,
                               void *user, const DecodedFrame *reference, const u16 *reference_samples,
                               bool whole, DecodedFrame *out)
{
    // Whatever the record held is dropped.
    if (out->frame_loaded) {
        lirvo_frame_free(&out->frame);
        out->frame_loaded = 0;
    }
    out->bad_slices = 0;
    out->substituted_slices = 0;
    out->missing_slices = 0;
    out->read_ms = 0;
    out->decode_ms = 0;

    // A .lirvo clip and a frame of its reader.
    if (!clip || clip->container != CLIP_CONTAINER_LIRVO || !reader || reader_index < 0 ||
        reader_index >= reader->n_frames)
        return -1;

    // The frame's record loaded under the caller's lock.
    if (lock)
        lock(user, 1);
    const int rc = lirvo_frame_load(reader, reader_index, &clip->raw_tables, &out->frame);
    if (lock)
        lock(user, 0);
    out->frame_loaded = 1;
    LirvoFrame *f = &out->frame;
    if (rc == -2)
        return -2;
    if (rc != 0 || !f->decodable || !f->tags_built)
        return -1;

    // The reference counts only when its format is the frame's.
    const u16 *ref = reference_samples && lirvo_decoded_same_format(out, reference)
                         ? reference_samples
                         : nullptr;

    // A caller that has no use for a frame with bad slices is spared the
    // samples of one that cannot be whole: its head may claim a frame of
    // gigabytes that the file holds a few bytes of.
    if (whole) {
        const u32 lost = lirvo_frame_slices_lost(reader, f);
        if (lost > 0) {
            out->bad_slices = (i32)lost;
            return -3;
        }
    }
    // Nor is any caller given the samples of a frame no file of this size
    // could hold whole: its head may claim a frame of gigabytes in a file of
    // kilobytes. It cannot be decoded, as a frame that fails its checks.
    if (!lirvo_frame_fits_file(reader, f)) {
        vx_err(f->error, sizeof f->error,
               "a %ux%u frame takes at least %llu bytes, the file holds %llu", f->width, f->height,
               (unsigned long long)lirvo_frame_least_payload(f),
               (unsigned long long)reader->file_size);
        f->decodable = 0;
        return -1;
    }

    // 5. Only the samples and the slice map are the record's: the decode's
    // jobs read the slices from the file themselves. The payload is taken
    // to end where the file does: a head may claim slices far past it (those
    // get status 2).
    u64 samples_bytes;
    if (!vx_mul_u64((u64)f->width * f->height, 2, &samples_bytes))
        return -2;
    u64 map_cap = out->slice_map_cap > 0 ? (u64)out->slice_map_cap : 0;
    if (grow((void **)&out->samples, &out->samples_cap, samples_bytes) != 0 ||
        grow((void **)&out->slice_map, &map_cap, (u64)f->slices + 1) != 0) {
        out->slice_map_cap = (i32)map_cap;
        return -2;
    }
    out->slice_map_cap = (i32)map_cap;

    // 6.-7. The decode's time holds its jobs' reads; those are also summed
    // on their own.
    const double t0 = lirvo_clock_ms();
    SliceStats stats;
    const int bad = vxdec_decode_frame_file(clip->pool, f, reader->fd, lirvo_frame_payload_in_file(reader, f),
                                            out->samples, ref, out->slice_map, 0, &stats);
    out->read_ms = stats.read_ms;
    out->decode_ms = lirvo_clock_ms() - t0;
    if (bad < 0)
        return bad == -2 ? -2 : -1;

    // The slice counts.
    out->bad_slices = stats.bad;
    out->substituted_slices = (u32)stats.substituted;
    for (int i = 0; i < f->slices; i++)
        out->missing_slices += (out->slice_map[i] & VXDEC_SLICE_STATUS_MASK) == VXDEC_SLICE_OUTSIDE;
    return 0;
}

int lirvo_decode_reader_frame(ClipContext *clip, LirvoReader *reader, int reader_index,
                              LirvoFrameLockFn lock, void *user, const DecodedFrame *reference,
                              const u16 *reference_samples, DecodedFrame *out)
{
    return decode_reader_frame(clip, reader, reader_index, lock, user, reference, reference_samples, false, out);
}

int lirvo_decode_reader_frame_whole(ClipContext *clip, LirvoReader *reader, int reader_index, DecodedFrame *out)
{
    return decode_reader_frame(clip, reader, reader_index, nullptr, nullptr, nullptr, nullptr, true, out);
}

int lirvo_decoded_reserve(DecodedFrame *out, u64 samples_bytes, int slices)
{
    u64 map_cap = out->slice_map_cap > 0 ? (u64)out->slice_map_cap : 0;
    const u64 map_bytes = (u64)(slices > 0 ? slices : 0) + 1;
    const int rc = grow((void **)&out->samples, &out->samples_cap, samples_bytes) != 0 ||
                           grow((void **)&out->slice_map, &map_cap, map_bytes) != 0
                       ? -2
                       : 0;
    out->slice_map_cap = (i32)map_cap;
    return rc;
}

int lirvo_decoded_substitute(DecodedFrame *out, const DecodedFrame *reference, const u16 *reference_samples)
{
    const LirvoFrame *f = &out->frame;
    if (out->bad_slices <= 0 || !reference_samples || !out->samples || !out->slice_map ||
        !lirvo_decoded_same_format(out, reference))
        return 0;
    const u64 w = f->width, rows = f->rows;
    int filled = 0;
    for (u32 i = 0; i < f->slices; i++) {
        u8 &st = out->slice_map[i];
        if ((st & VXDEC_SLICE_STATUS_MASK) == VXDEC_SLICE_GOOD || (st & VXDEC_SLICE_SUBSTITUTED))
            continue;
        const u64 first = (u64)i * rows;
        const u64 n = std::min<u64>(rows, f->height - first);
        memcpy(out->samples + first * w, reference_samples + first * w, (size_t)(n * w * sizeof(u16)));
        st |= VXDEC_SLICE_SUBSTITUTED;
        filled++;
    }
    out->substituted_slices += (u32)filled;
    return filled;
}

void lirvo_decoded_free(DecodedFrame *frame)
{
    if (!frame)
        return;
    if (frame->frame_loaded)
        lirvo_frame_free(&frame->frame);
    free(frame->samples);
    free(frame->slice_map);
    memset(frame, 0, sizeof *frame);
}

int lirvo_decoded_same_format(const DecodedFrame *a, const DecodedFrame *b)
{
    if (!a || !b || !a->frame.decodable || !b->frame.decodable)
        return 0;
    const LirvoFrame &x = a->frame, &y = b->frame;
    if (x.width != y.width || x.height != y.height || x.rows != y.rows || x.slices != y.slices ||
        x.table_kind != y.table_kind)
        return 0;
    if (x.table_kind == 1 || x.table_kind == 2)
        return x.table_id == y.table_id;
    return x.shift == y.shift;
}
