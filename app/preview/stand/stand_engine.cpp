// The playback engine's record: open, budget, workers, seek and scrub, frame
// queries, DNG saving and names, shutdown.
#include "app/preview/stand/stand_engine.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "app/preview/stand/stand_internal.h"
#include "app/preview/stand/stand_pace.h"
#include "core/base/vx_base.h"
#include "core/container/dng/dng_info.h"
#include "core/container/lirvo/dng_write.h"
#include "core/container/lirvo/lirvo_meta.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "core/container/source/lirvo_decode.h"
#include "platform/vx_file.h"
#include "platform/vx_memory.h"

namespace {

// The budget used when the options give 0. An eighth of it goes to the ring, so this default
// leaves 512 MiB for slots and read buffers.
constexpr int64_t kDefaultBudget = 4294967296LL;  // 4 GiB
constexpr int64_t kReadSlack = (64 << 10) + (1 << 20);
constexpr size_t kWorkerStack = 1 << 20;
constexpr int kRefLookback = 8;

// Bytes one slot's sample buffer takes: 16 bits per pixel, and twice that when the first frame's
// DNG has compression 7. A 4096 x 3072 frame gives 25165824 bytes, or 50331648 when doubled. With
// 0 the ring gets no buffers, since stand_grow_ring_locked stops at such a size.
int64_t slot_bytes_of(const ClipContext *c)
{
    // A first frame no file of this size could hold sizes no slot: its head
    // may claim gigabytes in a file of kilobytes.
    const LirvoFrame *f = c->first_frame;
    if (!f || !lirvo_frame_fits_file(c->lirvo, f))
        return 0;
    // The cast comes first so that the whole product is worked out in 64 bits.
    int64_t b = (int64_t)f->width * f->height * 2;
    if (c->first_dng_ok && c->first_dng.compression == 7)
        b += (int64_t)f->width * f->height * 2;
    return b;
}

}  // namespace

// Frees the header and, when buffers is set, the samples too. The cleared flag and null pointer
// make a second call harmless and let stand_grow_ring_locked allocate the slot again. The slot's
// state and frame number are left to the caller.
void stand_release_slot(StandSlot *s, int buffers)
{
    if (s->headerLoaded) {
        lirvo_frame_free(&s->header);
        s->headerLoaded = 0;
    }
    s->decoded = 0;
    if (buffers) {
        free(s->samples);
        s->samples = nullptr;
    }
}

// Looks past ringSize on purpose: after a shrink, a slot beyond the ring that was neither free nor
// ready still has its frame. Any state but free counts.
int stand_frame_held(const StandEngine *e, int f)
{
    for (int i = 0; i < STAND_SLOTS_MAX; i++)
        if (e->slots[i].state != STAND_SLOT_FREE && e->slots[i].frame == f)
            return 1;
    return 0;
}

// Gives the first n slots a buffer, in order, and returns the ring size reached, which can be less
// than n. With a ring of 4, n = 6 and a failed allocation for slot 5, the ring ends at 5. It never
// makes the ring smaller, and every slot inside the ring has a buffer. The caller holds stateLock.
int stand_grow_ring_locked(StandEngine *e, int n)
{
    n = std::min(n, STAND_SLOTS_MAX);
    int i = 0;
    for (; i < n; i++) {
        StandSlot *s = &e->slots[i];
        if (s->samples)
            continue;
        if (e->slotBytes <= 0)
            break;
        // Large pages: the first decode into a slot would otherwise take a
        // fault for every small page of it.
        s->samples = (uint16_t *)vx_alloc_large((size_t)e->slotBytes);
        if (!s->samples)
            break;
    }
    if (i > e->ringSize)
        e->ringSize = i;
    return e->ringSize;
}

void stand_shrink_ring_locked(StandEngine *e, int n)
{
    // Never larger than it is: the slots beyond it may have no buffer (an
    // allocation failed), and a worker would take such a slot.
    e->ringSize = std::max(0, std::min({n, STAND_SLOTS_MAX, e->ringSize}));
    for (int i = e->ringSize; i < STAND_SLOTS_MAX; i++) {
        StandSlot *s = &e->slots[i];
        // A slot in any other state keeps its buffer and frame number, as its samples may still be
        // in use.
        if (s->state == STAND_SLOT_FREE || s->state == STAND_SLOT_READY) {
            stand_release_slot(s, 1);
            s->state = STAND_SLOT_FREE;
            s->frame = -1;
        }
    }
}

// Opens the clip on a duplicate of fd, so the caller still owns and closes its own descriptor. No
// thread runs until stand_plan_threads is called. Each failure undoes the steps before it and
// returns null.
StandEngine *stand_engine_open(int fd, const LirvoOpenOptions *options, char *err, int errlen)
{
    vx_err(err, errlen, "%s", "");
    StandEngine *e = new (std::nothrow) StandEngine();
    if (!e)
        return nullptr;
    e->fd = dup(fd);
    if (e->fd < 0) {
        vx_err(err, errlen, "dup");
        delete e;
        return nullptr;
    }
    // dup does not carry the close-on-exec flag over, so it is set on the new descriptor.
    fcntl(e->fd, F_SETFD, FD_CLOEXEC);
    if (clip_open(&e->clip, e->fd, CLIP_OPEN_LIRVO | CLIP_OPEN_NO_WARP_SCAN, options) != 0) {
        // The text lives inside the clip, so it is copied out before the clip is closed and the
        // engine deleted.
        vx_err(err, errlen, "%s", e->clip.error);
        clip_close(&e->clip);
        close(e->fd);
        delete e;
        return nullptr;
    }
    e->clipOpen = 1;
    e->isLirvo = e->clip.container == CLIP_CONTAINER_LIRVO;
    for (StandSlot &s : e->slots)
        s.frame = -1;
    e->shownFrame = -1;
    e->wantedFrame = -1;
    e->lastCounted = -1;
    e->scrubDir = 1;
    e->features = 15;
    e->clock = vx_clock_ms;
    e->workerMain = stand_worker;
    e->intervalStart = e->clock();
    return e;
}

// Works out worker and slot limits, then starts the workers and sizes the ring. Null options mean
// that everything is automatic. A call while the engine runs returns 0 and changes nothing; -1
// means that no worker could be started.
int stand_plan_threads(StandEngine *e, const StandPlanOptions *options)
{
    StandPlanOptions o{};
    if (options)
        o = *options;
    std::unique_lock<std::mutex> lock(e->stateLock);
    if (e->running)
        return 0;
    // Cores and the memory budget (an eighth of it for the ring).
    e->cores = o.cores > 0 ? o.cores : 4;
    e->memoryBudget = o.memoryBudget != 0 ? o.memoryBudget : kDefaultBudget;
    e->slotMemory = e->memoryBudget / 8;
    // One slot holds a decoded frame; one read buffer the largest chunk.
    e->slotBytes = slot_bytes_of(&e->clip);
    e->readBufferBytes = (int64_t)e->clip.max_chunk_bytes + kReadSlack;
    // Most workers the cores allow.
    e->limitLabel[0] = 0;
    // Two cores are left free from 4 to 18 cores: 8 cores allow 6 workers. limitLabel keeps the
    // name of the limit that applied last, so the memory and slot checks below may overwrite it.
    if (e->cores < 4) {
        e->maxThreads = 1;
    } else if (e->cores <= 18) {
        e->maxThreads = e->cores - 2;
        snprintf(e->limitLabel, sizeof e->limitLabel, "cores");
    } else {
        e->maxThreads = STAND_WORKERS_MAX;
        snprintf(e->limitLabel, sizeof e->limitLabel, "RP_THREADS_MAX");
    }
    // Slots the memory holds after every worker's read buffer.
    const int64_t h = e->slotBytes > 0 ? (e->slotMemory - e->readBufferBytes * e->maxThreads) / e->slotBytes
                                       : STAND_SLOTS_MAX;
    // Ring size, automatic or asked for, with two slots beyond the workers.
    if (o.slots <= 0) {
        e->explicitSlots = 0;
        // Example: 512 MiB of slot memory, 6 workers with 40 MiB read buffers and slots of 48 MiB
        // leave 272 MiB, so h = 5. Five slots less two allow 3 workers, and the limit becomes
        // memory.
        e->slotCount = (int32_t)std::min<int64_t>(h, STAND_SLOTS_MAX);
        // h is negative when the read buffers alone exceed the slot memory; two slots are then
        // planned all the same.
        if (e->slotCount < 3)
            e->slotCount = 2;
        if (e->slotCount - 2 < e->maxThreads) {
            snprintf(e->limitLabel, sizeof e->limitLabel, "memory");
            // Two slots less two would allow no worker, so at least one is kept.
            e->maxThreads = e->slotCount < 4 ? 1 : e->slotCount - 2;
        }
    } else {
        e->slotCount = std::max(2, std::min(o.slots, STAND_SLOTS_MAX));
        e->explicitSlots = e->slotCount;
        if (e->slotCount - 2 < e->maxThreads) {
            snprintf(e->limitLabel, sizeof e->limitLabel, "slots");
            e->maxThreads = o.slots < 3 ? 1 : e->slotCount - 2;
        }
    }
    // Workers to start with.
    if (o.threads <= 0) {
        e->autoThreads = 1;
        // A count left from an earlier run is kept if it still fits the new limit; otherwise the
        // start is two workers, or one where only one is allowed.
        if (e->desiredThreads <= 0 || e->desiredThreads > e->maxThreads)
            e->desiredThreads = std::min(2, e->maxThreads);
    } else {
        e->autoThreads = 0;
        // A count asked for is held to the size of the worker array, not to maxThreads.
        e->desiredThreads = std::min<int32_t>(o.threads, STAND_WORKERS_MAX);
        stand_log(e, "threads set to %d", e->desiredThreads);
    }
    // Running, with an empty ring and the thread controller reset.
    e->running = 1;
    e->workerCount = 0;
    e->ringSize = 0;
    const double now = e->clock();
    // The thread controller starts again from no estimate.
    e->ctlState = 0;
    e->estimate = 0;
    e->window = StandCtlWindow{};
    e->window.start = now;
    e->warmCount = 0;
    e->warmReadMs = 0;
    e->prevFps = 0;
    e->justGrew = e->resetPending = e->growthStopped = e->limitLogged = 0;
    e->graceEnd = now + 2000;
    // stand_spawn_workers takes stateLock itself, and the mutex is not recursive. running must
    // already be set here, because the spawn loop starts nothing without it.
    lock.unlock();
    // The workers.
    if (stand_spawn_workers(e, e->desiredThreads) != 0) {
        lock.lock();
        // With running cleared, a later call can plan again instead of returning early.
        e->running = 0;
        e->ringCond.notify_all();
        return -1;
    }
    // The ring: at once while scrubbing, else grown by the controller.
    lock.lock();
    // While scrubbing, the ring needs no more slots than the clip has frames. Otherwise the shrink
    // to the present size keeps the ring and frees buffers left beyond it.
    if (e->scrubOn)
        stand_grow_ring_locked(e, std::min({e->slotCount, e->clip.frame_count, STAND_SCRUB_SLOTS_MAX}));
    else
        stand_shrink_ring_locked(e, e->ringSize);
    e->ringCond.notify_all();
    return 0;
}

// For callers that do not hold stateLock; those that do must use the locked form.
int stand_spawn_workers(StandEngine *e, int n)
{
    std::lock_guard<std::mutex> lock(e->stateLock);
    return stand_spawn_workers_locked(e, n);
}

// Brings the number of workers up to n, growing the ring before each start. Returns -1 only when a
// worker was wanted and none started; having n already is a success.
int stand_spawn_workers_locked(StandEngine *e, int n)
{
    n = std::min(n, STAND_WORKERS_MAX);
    int started = 0, wanted = 0;
    while (e->running && e->workerCount < n) {
        wanted++;
        // The automatic ring is 4 slots for the first two workers, 5 for the third and 6 for the
        // fourth, never above slotCount.
        const int ring = e->explicitSlots > 0 ? e->explicitSlots
                                              : std::min(e->workerCount < 2 ? 4 : e->workerCount + 3, e->slotCount);
        if (stand_grow_ring_locked(e, ring) < ring && e->autoThreads) {
            // The ring cannot grow: no more workers than there is room for.
            e->desiredThreads = e->workerCount;
            // The first worker starts even with a short ring; only further ones are given up.
            if (e->workerCount > 0)
                break;
        }
        StandWorker *w = &e->workers[e->workerCount];
        // The record is filled in before the start because the new thread receives it as its
        // argument.
        w->engine = e;
        w->index = e->workerCount;
        w->workStart = 0;
        w->framesDone = 0;
        if (vx_thread_start(&w->thread, kWorkerStack, e->workerMain, w) != 0)
            break;
        // Counted only after a successful start, so stand_stop_workers joins no thread that does
        // not exist.
        e->workerCount++;
        started++;
    }
    if (e->autoThreads)
        e->desiredThreads = e->workerCount;
    e->ringCond.notify_all();
    return wanted > 0 && started == 0 ? -1 : 0;
}

// Clears running under the lock, then joins without it, so a worker that needs stateLock to finish
// can take it. The spawn loop tests running, so no worker is added meanwhile. Slots and their
// buffers stay.
void stand_stop_workers(StandEngine *e)
{
    int n;
    {
        std::lock_guard<std::mutex> lock(e->stateLock);
        e->running = 0;
        n = e->workerCount;
        e->ringCond.notify_all();
    }
    for (int i = 0; i < n; i++)
        vx_thread_join(&e->workers[i].thread);
    std::lock_guard<std::mutex> lock(e->stateLock);
    e->workerCount = 0;
}

// An empty clip gives 0; with 100 frames, -5 gives 0 and 250 gives 99.
static int clamp_frame(const StandEngine *e, int i)
{
    const int n = e->clip.frame_count;
    return n <= 0 ? 0 : std::max(0, std::min(i, n - 1));
}

// The missed-frame books and the grace period start again.
static void restart_books(StandEngine *e)
{
    e->lastCounted = -1;
    e->graceEnd = e->clock() + 2000;
}

void stand_engine_seek(StandEngine *e, int i)
{
    std::lock_guard<std::mutex> lock(e->stateLock);
    i = clamp_frame(e, i);
    if (e->scrubOn) {
        // Seeking to the same frame keeps the previous direction.
        if (i != e->scrubFrame)
            e->scrubDir = i > e->scrubFrame ? 1 : -1;
        e->scrubFrame = e->readPos = i;
        e->ringCond.notify_all();
        return;
    }
    // No prediction until the wanted frame advances again.
    e->wantedAdvanceTime = -1e18;
    e->dropMark = i;
    restart_books(e);
    e->seekPos = i;
    // Raised even when the read position is already i; only the wake-up depends on a real move.
    e->generation++;
    if (i != e->readPos) {
        e->readPos = i;
        e->ringCond.notify_all();
    }
}

// Entering scrub mode sets the direction forward and grows the ring at once; repeated calls move
// the frame but leave the direction to stand_engine_seek. Leaving shrinks the ring and restarts
// reading at i, much as a seek does.
void stand_engine_scrub(StandEngine *e, int on, int i)
{
    std::lock_guard<std::mutex> lock(e->stateLock);
    i = clamp_frame(e, i);
    if (on) {
        if (!e->scrubOn)
            e->scrubDir = 1;
        e->scrubOn = 1;
        e->scrubFrame = e->readPos = i;
        stand_grow_ring_locked(e, std::min({e->slotCount, e->clip.frame_count, STAND_SCRUB_SLOTS_MAX}));
    } else if (e->scrubOn) {
        e->scrubOn = 0;
        // Without a fixed slot count, 6 workers keep 8 slots and fewer than 3 keep 4, within
        // slotCount. The shrink never enlarges a ring that is smaller.
        stand_shrink_ring_locked(e, e->explicitSlots > 0
                                        ? e->explicitSlots
                                        : std::min(e->workerCount < 3 ? 4 : e->workerCount + 2, e->slotCount));
        e->seekPos = e->readPos = i;
        e->generation++;
        restart_books(e);
    }
    e->ringCond.notify_all();
}

int32_t stand_engine_frame_count(StandEngine *e)
{
    std::lock_guard<std::mutex> lock(e->clipLock);
    return e->clip.frame_count;
}

double stand_engine_frame_time(StandEngine *e, int frame)
{
    std::lock_guard<std::mutex> lock(e->clipLock);
    return clip_frame_time(&e->clip, frame);
}

int32_t stand_engine_frame_at_time(StandEngine *e, double seconds)
{
    std::lock_guard<std::mutex> lock(e->clipLock);
    return clip_frame_at_time(&e->clip, seconds);
}

int64_t stand_engine_frame_pos(StandEngine *e, int frame)
{
    std::lock_guard<std::mutex> lock(e->clipLock);
    return clip_frame_pos(&e->clip, frame);
}

double stand_engine_duration(StandEngine *e)
{
    std::lock_guard<std::mutex> lock(e->clipLock);
    return clip_duration(&e->clip);
}

// ---------------------------------------------------------------------------
// Frames saved as DNG

namespace {

// Lock callback for lirvo_decode_frame: non-zero enter takes readerLock, zero releases it.
void reader_lock(void *user, int enter)
{
    StandEngine *e = (StandEngine *)user;
    if (enter)
        e->readerLock.lock();
    else
        e->readerLock.unlock();
}

int write_fd(void *user, const void *data, u64 n)
{
    return vx_write_all(*(const int *)user, data, n) == 0 ? 0 : -1;
}

// -3 out of memory, -4 any other failure, 0 decoded.
int decode_code(int rc)
{
    return rc == -2 ? -3 : rc != 0 ? -4 : 0;
}

}  // namespace

// Decodes frame i, repairs bad slices from an earlier frame if it can, and writes the DNG to fd,
// which stays open for the caller. stateLock is held only for the feature test and the frame
// count, not during the decoding and writing.
int64_t stand_engine_save_dng(StandEngine *e, int i, int fd)
{
    int frames;
    {
        std::lock_guard<std::mutex> lock(e->stateLock);
        if (!(e->features & STAND_FEATURE_DNG))
            return -1;
        frames = e->clip.frame_count;
    }
    if (i < 0 || i >= frames)
        return -2;
    // Zero-filled so that both can be freed at the end whichever way the function gets there.
    DecodedFrame f{}, ref{};
    int64_t result;
    int rc = decode_code(lirvo_decode_frame(&e->clip, i, reader_lock, e, nullptr, nullptr, &f));
    if (rc == 0 && f.frame.slices > 0 && f.bad_slices >= f.frame.slices)
        rc = -4;  // nothing of the frame is left
    // A reference for the bad slices: the nearest intact earlier frame of
    // the same format, at most eight back.
    for (int back = i - 1; rc == 0 && f.bad_slices > 0 && back >= 0 && back >= i - kRefLookback; back--) {
        // For i = 20 this tries 19 down to 12; for i = 3, 2 down to 0.
        const int r = lirvo_decode_frame(&e->clip, back, reader_lock, e, nullptr, nullptr, &ref);
        // Running out of memory ends the save, while any other failure just moves on to the next
        // older frame.
        if (r == -2) {
            rc = -3;
            break;
        }
        if (r != 0 || ref.bad_slices > 0 || !lirvo_decoded_same_format(&f, &ref))
            continue;
        // Decodes frame i again, now with the reference. If no earlier frame qualifies, the first
        // decode is written with its bad slices.
        rc = decode_code(lirvo_decode_frame(&e->clip, i, reader_lock, e, &ref, ref.samples, &f));
        break;
    }
    if (rc != 0) {
        result = rc;
    } else {
        const int64_t n = dng_write(&f.frame, f.samples, nullptr, nullptr, 0, write_fd, &fd, nullptr);
        result = n >= 0 ? n : n == DNG_WRITE_NO_MEMORY ? -3 : -5;
    }
    lirvo_decoded_free(&f);
    lirvo_decoded_free(&ref);
    return result;
}

// Builds the name from a header text and the frame's clip position. The text A, tab, B with
// position 42 gives A_B-00000042.DNG. An empty text or one over 127 bytes falls back to frame.
void stand_engine_dng_name(StandEngine *e, int i, char *buf, int len)
{
    if (!buf || len <= 0)
        return;
    buf[0] = 0;
    std::lock_guard<std::mutex> lock(e->stateLock);
    if (i < 0 || i >= e->clip.frame_count)
        return;
    char base[128] = "frame";
    u32 n = 0;
    const u8 *v = e->clip.lirvo ? lirvo_header_field(e->clip.lirvo, 4105, &n) : nullptr;
    while (v && n > 0 && v[n - 1] == 0)
        n--;
    if (v && n >= 1 && n <= 127) {
        for (u32 k = 0; k < n; k++)
            base[k] = v[k] >= 32 && v[k] <= 126 ? (char)v[k] : '_';
        base[n] = 0;
    }
    long long pos;
    {
        // clipLock is taken inside stateLock here; code that needs both must keep this order to
        // avoid a deadlock.
        std::lock_guard<std::mutex> clock(e->clipLock);
        pos = (long long)clip_frame_pos(&e->clip, i);
    }
    snprintf(buf, (size_t)len, "%s-%08lld.DNG", base, pos);
}

// The workers are joined first, since they use the slots, their own buffers and the clip freed
// after them. The descriptor is closed after the clip that reads through it. Null is allowed.
void stand_engine_free(StandEngine *e)
{
    if (!e)
        return;
    stand_stop_workers(e);
    for (StandSlot &s : e->slots)
        stand_release_slot(&s, 1);
    for (StandWorker &w : e->workers)
        stand_worker_free_buffers(&w);
    if (e->clipOpen)
        clip_close(&e->clip);
    if (e->fd >= 0)
        close(e->fd);
    delete e;
}
