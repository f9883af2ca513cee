// Decoded .lirvo frames: the load under the caller's lock, the payload read,
// the slice decode on the clip's pool with an optional reference, the counts.
#include "core/container/source/lirvo_decode.h"

#include <atomic>
#include <cstdlib>
#include <ctime>

#include "core/clip/clip.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "core/container/lirvo/slice/slice_decoder.h"
#include "core/container/source/frame_source_internal.h"

// Test hook: the n-th buffer growth from now on fails (0: none).
static std::atomic<int> fail_alloc_at{0};

void lirvo_decode_test_fail_alloc(int n)
{
    fail_alloc_at.store(n > 0 ? n : 0, std::memory_order_relaxed);
}

static bool alloc_fails()
{
    int n = fail_alloc_at.load(std::memory_order_relaxed);
    while (n > 0) {
        if (fail_alloc_at.compare_exchange_weak(n, n - 1, std::memory_order_relaxed))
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

int lirvo_decode_reader_frame(ClipContext *clip, LirvoReader *reader, int reader_index,
                              LirvoFrameLockFn lock, void *user, const DecodedFrame *reference,
                              const u16 *reference_samples, DecodedFrame *out)
{
    // 1.
    if (out->frame_loaded) {
        lirvo_frame_free(&out->frame);
        out->frame_loaded = 0;
    }
    out->bad_slices = 0;
    out->substituted_slices = 0;
    out->missing_slices = 0;
    out->read_ms = 0;
    out->decode_ms = 0;

    // 2.
    if (!clip || clip->container != CLIP_CONTAINER_LIRVO || !reader || reader_index < 0 ||
        reader_index >= reader->n_frames)
        return -1;

    // 3.
    if (lock)
        lock(user, 1);
    const int rc = lirvo_frame_load(reader, reader_index, &clip->raw_tables, &out->frame);
    if (lock)
        lock(user, 0);
    out->frame_loaded = 1;
    LirvoFrame *f = &out->frame;
    if (rc != 0 || !f->decodable || !f->tags_built)
        return -1;

    // 4.
    const u16 *ref = reference_samples && lirvo_decoded_same_format(out, reference)
                         ? reference_samples
                         : nullptr;

    // 5. The payload buffer is sized by what the file can hold from the first
    // slice on: a head may claim slices far past the end of the file, and
    // the read stops there anyway (the slices beyond get status 2).
    u64 samples_bytes;
    if (!vx_mul_u64((u64)f->width * f->height, 2, &samples_bytes))
        return -2;
    const u64 payload_bytes = lirvo_frame_payload_in_file(reader, f) + 1;
    u64 map_cap = out->slice_map_cap > 0 ? (u64)out->slice_map_cap : 0;
    if (grow((void **)&out->samples, &out->samples_cap, samples_bytes) != 0 ||
        grow((void **)&out->payload, &out->payload_cap, payload_bytes) != 0 ||
        grow((void **)&out->slice_map, &map_cap, (u64)f->slices + 1) != 0) {
        out->slice_map_cap = (i32)map_cap;
        return -2;
    }
    out->slice_map_cap = (i32)map_cap;

    // 6.
    double t0 = lirvo_clock_ms();
    const u64 got = lirvo_frame_read_payload(reader, f, out->payload, out->payload_cap);
    out->read_ms = lirvo_clock_ms() - t0;

    // 7.
    t0 = lirvo_clock_ms();
    SliceStats stats;
    const int bad = vxdec_decode_frame(clip->pool, f, out->payload, got, out->samples, ref,
                                       out->slice_map, 0, &stats);
    out->decode_ms = lirvo_clock_ms() - t0;
    if (bad < 0)
        return -1;

    // 8.
    out->bad_slices = stats.bad;
    out->substituted_slices = (u32)stats.substituted;
    for (int i = 0; i < f->slices; i++)
        out->missing_slices += (out->slice_map[i] & VXDEC_SLICE_STATUS_MASK) == VXDEC_SLICE_OUTSIDE;
    return 0;
}

void lirvo_decoded_free(DecodedFrame *frame)
{
    if (!frame)
        return;
    if (frame->frame_loaded)
        lirvo_frame_free(&frame->frame);
    free(frame->samples);
    free(frame->payload);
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
