// The slot builder: decoder instances per clip and the build of one DNG
// slot into memory, byte for byte the export's file of that slot.
#include "disk/slot_build.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

#include "core/base/crc32c.h"
#include "core/clip/clip.h"
#include "core/container/lirvo/dng_write.h"
#include "core/container/lirvo/lirvo_chunk.h"
#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "core/container/lirvo/lirvo_tags.h"
#include "core/container/source/lirvo_decode.h"
#include "disk/config/disk_text.h"
#include "disk/disk_threads.h"
#include "disk/plan.h"
#include "disk/plan_internal.h"
#include "platform/vx_file.h"
#include "platform/vx_memory.h"
#include "platform/vx_thread.h"

struct SlotInstance {
    ClipContext ctx;
    i32 open;
    i32 busy;
    int fd;
    u64 last_use_ms;
    DecodedFrame donor;
    DecodedFrame frame;
};

struct SlotBuilderPool {
    char16_t clip[PLAN_CLIP_PATH_UNITS];
    int instances;
    int cores;
    int closing;
    SlotInstance *inst;
    std::mutex lock;
    std::condition_variable cv;
};

std::atomic<void (*)(void *)> slot_build_hook{nullptr};
std::atomic<void *> slot_build_hook_user{nullptr};

namespace {

// The most a DNG's directory block (its tags and their values, after the
// strip) is taken to need when the buffer is sized from the plan.
constexpr u64 STRIP_TAIL_BYTES = (u64)16 << 20;

u64 now_ms()
{
    return (u64)vx_clock_ms();
}

// Closes an instance and frees its two frames: a closed instance is one
// left idle or one of a clip that went away (whose record, and with it the
// pool, stays as long as a program keeps a file of it open), and each frame
// it kept would stay that long, a full frame per build thread for every
// clip read.
void instance_close(SlotInstance *in)
{
    lirvo_decoded_free(&in->donor);
    lirvo_decoded_free(&in->frame);
    if (!in->open)
        return;
    clip_close(&in->ctx);
    if (in->fd >= 0)
        close(in->fd);
    in->fd = -1;
    in->open = 0;
}

// The memory sink: appends to the caller's buffer, growing it by a quarter
// plus 64 KiB past what is needed. A chunk that already lies where it goes
// (the strip packed in place) is not copied. A fresh buffer's first write
// would fault its pages one by one, and on a virtual machine those faults
// cost more than building the DNG: its pages are faulted in when it is made
// (vx_alloc_faulted; not rounded up, as the cache's budget counts sizes).
struct MemSink {
    u8 **buf;
    i64 *cap;
    i64 size;
};

int mem_write(void *user, const void *data, u64 n)
{
    MemSink *s = (MemSink *)user;
    const u64 need = (u64)s->size + n;
    if (need > (u64)INT64_MAX / 2)
        return -1;
    const u8 *from = (const u8 *)data;
    if ((i64)need > *s->cap) {
        // A chunk inside the buffer would be read from a freed block.
        if (*s->buf && from >= *s->buf && from < *s->buf + *s->cap)
            return -1;
        const u64 grown = need + need / 4 + 65536;
        u8 *p = (u8 *)vx_alloc_faulted((size_t)grown);
        if (!p)
            return -1;
        if (s->size > 0)
            memcpy(p, *s->buf, (size_t)s->size);
        free(*s->buf);
        *s->buf = p;
        *s->cap = (i64)grown;
    }
    if (from != *s->buf + s->size)
        memcpy(*s->buf + s->size, data, (size_t)n);
    s->size = (i64)need;
    return 0;
}

// Gives the sink's buffer room for `bytes` at least (its bytes are not
// kept). 0 / -1.
int mem_reserve(MemSink *s, u64 bytes)
{
    if ((i64)bytes <= *s->cap)
        return 0;
    u8 *p = (u8 *)vx_alloc_faulted((size_t)bytes);
    if (!p)
        return -1;
    free(*s->buf);
    *s->buf = p;
    *s->cap = (i64)bytes;
    return 0;
}

// Takes a free instance (waiting for one) and opens it when needed. Null
// when the pool is closing and the instance is not open, or the open fails.
SlotInstance *instance_take(SlotBuilderPool *pool)
{
    SlotInstance *in = nullptr;
    {
        std::unique_lock<std::mutex> lk(pool->lock);
        for (;;) {
            for (int i = 0; i < pool->instances && !in; i++)
                if (!pool->inst[i].busy)
                    in = &pool->inst[i];
            if (in)
                break;
            pool->cv.wait(lk);
        }
        in->busy = 1;
        if (!in->open && pool->closing) {
            in->busy = 0;
            pool->cv.notify_one();
            return nullptr;
        }
    }
    if (!in->open) {
        char err[CLIP_ERROR_BYTES];
        disk_set_thread_cores(pool->cores);
        const int rc = plan_open_clip(pool->clip, &in->ctx, &in->fd, err, sizeof err);
        disk_set_thread_cores(0);
        std::lock_guard<std::mutex> lk(pool->lock);
        in->open = rc == 0;
        if (rc != 0) {
            in->busy = 0;
            pool->cv.notify_one();
            return nullptr;
        }
    }
    return in;
}

void instance_give_back(SlotBuilderPool *pool, SlotInstance *in)
{
    std::lock_guard<std::mutex> lk(pool->lock);
    if (pool->closing)
        instance_close(in);
    in->busy = 0;
    in->last_use_ms = now_ms();
    pool->cv.notify_one();
}

// Decodes the slot's frame (with its donor) and writes the DNG: 0, 1 or -1.
int build_on(SlotInstance *in, const ClipPlan *plan, i64 slot, MemSink *sink)
{
    ClipContext *c = &in->ctx;
    const PlanSlot &s = plan->slots[slot];
    const int d = s.frame;
    if (d < 0 || d >= c->frame_count || d >= plan->frame_count)
        return -1;
    const DecodedFrame *ref = nullptr;
    const int donor = plan->frame_map ? plan->frame_map[d] : -1;
    if (donor >= 0 && donor < c->frame_count &&
        lirvo_decode_frame(c, donor, nullptr, nullptr, nullptr, nullptr, &in->donor) == 0)
        ref = &in->donor;
    const int rc = lirvo_decode_frame(c, d, nullptr, nullptr, ref, ref ? ref->samples : nullptr, &in->frame);
    if (plan->fast) {
        if (rc != 0 || in->frame.bad_slices > 0)
            return 1;
        // A slot without the timecode text follows the previous slot: that
        // frame must be sound too, or the checked plan may place this one
        // differently.
        if (!s.timecode && slot > 0) {
            const int m = plan->slots[slot - 1].frame;
            if (m >= 0 && m != d && !slot_frame_crc_ok(in, m))
                return 1;
        }
    } else if (rc != 0) {
        return -1;
    }
    void (*hook)(void *) = slot_build_hook.load();
    if (hook)
        hook(slot_build_hook_user.load());
    u8 tc[8] = {};
    char text[PLAN_TIMECODE_TEXT_BYTES];
    int text_bytes = 0;
    if (c->lirvo) {
        lirvo_timecode_bcd(c->lirvo, slot, tc);
        if (s.timecode)
            text_bytes = lirvo_timecode_text(c->lirvo, text, sizeof text);
    }
    sink->size = 0;
    // A sound plan's size is the DNG's size: the buffer takes it at once and
    // the strip is packed straight into its place after the 8-byte header,
    // so no byte of it is copied. A planned size that cannot be this DNG's
    // (shorter than the header and the strip, or more than STRIP_TAIL_BYTES
    // longer) is left to the plain write, whose size test then fails it.
    const LirvoFrame &f = in->frame.frame;
    const u64 strip = dng_packed_size(f.width, f.height, (u32)f.bits_per_sample);
    const void *tc_text = text_bytes > 0 ? text : nullptr;
    i64 n;
    if (strip > 0 && s.size >= 8 + strip && s.size - 8 - strip <= STRIP_TAIL_BYTES && mem_reserve(sink, s.size) == 0)
        n = dng_write_pieces(&f, in->frame.samples, *sink->buf + 8, strip, tc, tc_text, text_bytes, mem_write, sink,
                             nullptr);
    else
        n = dng_write(&f, in->frame.samples, tc, tc_text, text_bytes, mem_write, sink, nullptr);
    return n > 0 && n == sink->size && (u64)n == s.size ? 0 : -1;
}

}  // namespace

SlotBuilderPool *slot_pool_create(const char16_t *clip, int instances, int cores)
{
    if (!clip || disk_u16_len(clip) >= (size_t)PLAN_CLIP_PATH_UNITS)
        return nullptr;
    SlotBuilderPool *pool = new (std::nothrow) SlotBuilderPool();
    if (!pool)
        return nullptr;
    pool->instances = instances > 0 ? instances : 1;
    pool->cores = cores > 0 ? cores : 0;
    pool->inst = (SlotInstance *)calloc((size_t)pool->instances, sizeof(SlotInstance));
    if (!pool->inst) {
        delete pool;
        return nullptr;
    }
    for (int i = 0; i < pool->instances; i++)
        pool->inst[i].fd = -1;
    disk_u16_copy(pool->clip, PLAN_CLIP_PATH_UNITS, clip);
    return pool;
}

void slot_pool_free(SlotBuilderPool *pool)
{
    if (!pool)
        return;
    for (int i = 0; i < pool->instances; i++)
        instance_close(&pool->inst[i]);
    free(pool->inst);
    delete pool;
}

void slot_pool_close_all(SlotBuilderPool *pool)
{
    if (!pool)
        return;
    std::lock_guard<std::mutex> lk(pool->lock);
    pool->closing = 1;
    for (int i = 0; i < pool->instances; i++)
        if (!pool->inst[i].busy)
            instance_close(&pool->inst[i]);
}

void slot_pool_close_idle(SlotBuilderPool *pool, u64 idle_ms)
{
    if (!pool)
        return;
    std::lock_guard<std::mutex> lk(pool->lock);
    // Read under the lock: a decoder handed back between an earlier reading
    // and the lock has its last use after that reading, and the unsigned
    // difference would close it at once.
    const u64 now = now_ms();
    for (int i = 0; i < pool->instances; i++) {
        SlotInstance &in = pool->inst[i];
        if (!in.busy && in.open && now - in.last_use_ms > idle_ms)
            instance_close(&in);
    }
}

int slot_pool_open_count(SlotBuilderPool *pool)
{
    std::lock_guard<std::mutex> lk(pool->lock);
    int n = 0;
    for (int i = 0; i < pool->instances; i++)
        n += pool->inst[i].open;
    return n;
}

int slot_pool_can_build(SlotBuilderPool *pool)
{
    // The file's signature decides how a clip opens: without it the clip is
    // read as a RAW-ZIP archive. Only the signature is read, so that a mount
    // of many clips with stored plans opens none of them before a read.
    char p[PLAN_UTF8_PATH_BYTES];
    const int fd = pool && plan_path_utf8(pool->clip, p, sizeof p) == 0 ? open(p, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0)
        return -1;
    const int lirvo = lirvo_probe_signature(fd);
    close(fd);
    return lirvo ? 1 : 0;
}

int slot_build(SlotBuilderPool *pool, const ClipPlan *plan, i64 slot, u8 **buffer, i64 *capacity, i64 *size_out,
               double *ms_out)
{
    const double t0 = vx_clock_ms();
    *size_out = 0;
    if (ms_out)
        *ms_out = 0;
    if (!pool || !plan || slot < 0 || slot >= plan->slot_count || !plan->slots)
        return -1;
    SlotInstance *in = instance_take(pool);
    if (!in)
        return -1;
    MemSink sink = {buffer, capacity, 0};
    const int rc = build_on(in, plan, slot, &sink);
    instance_give_back(pool, in);
    *size_out = rc == 0 ? sink.size : 0;
    if (ms_out)
        *ms_out = vx_clock_ms() - t0;
    return rc;
}

int slot_frame_crc_ok(SlotInstance *inst, int frame)
{
    ClipContext *c = &inst->ctx;
    if (!c->lirvo || frame < 0 || frame >= c->frame_count)
        return 0;
    LirvoFrame f;
    memset(&f, 0, sizeof f);
    int ok = 0;
    if (lirvo_frame_head_read(c->lirvo, c->frames[frame].record, &f) == 0 && f.slice_table_valid) {
        if (!f.slice_crcs || f.slices == 0) {
            ok = 1;
        } else {
            // A head may claim more than any frame of the clip holds.
            const u32 n = f.slice_sizes[0];
            u8 *buf = (u64)n <= c->max_chunk_bytes ? (u8 *)malloc(n ? n : 1) : nullptr;
            if (buf && vx_pread(inst->fd, buf, n, f.slice_offsets[0]) == (int64_t)n)
                ok = crc32c_update(0, buf, n) == f.slice_crcs[0];
            free(buf);
        }
    }
    lirvo_frame_head_free(&f);
    return ok;
}
