// The CineForm encoder pool: worker threads, each coding one frame at a time
// on a context of the frame's slot, and samples handed back in submission
// order. One lock and one condition variable guard every slot; every change
// wakes all waiters; no frame is coded under the lock.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>

#include "converter/cfenc/cfenc_internal.h"
#include "platform/vx_thread.h"

namespace {

enum : i32 { SLOT_FREE = 0, SLOT_SUBMITTED = 1, SLOT_ENCODING = 2, SLOT_DONE = 3 };

constexpr int POOL_MAX_WORKERS = 64;

}  // namespace

std::atomic<int> cfenc_pool_fail_thread_start{-1};

// Takes submitted frames in slot order until the pool stops; a frame still
// waiting then is never coded.
static void cfenc_pool_worker(CfencPool *p)
{
    std::unique_lock<std::mutex> lk(p->lock);
    while (!p->stop) {
        CfencSlot *s = nullptr;
        for (int i = 0; i < p->slot_count && !s; i++)
            if (p->slots[i].state == SLOT_SUBMITTED)
                s = &p->slots[i];
        if (!s) {
            p->changed.wait(lk);
            continue;
        }
        s->state = SLOT_ENCODING;
        CfencPoolHook hook = p->hook;
        void *user = p->hook_user;
        lk.unlock();
        const u8 *sample = nullptr;
        size_t bytes = 0;
        int rc = hook ? hook(user, s->sequence) : 0;
        if (rc >= 0)
            rc = cfenc_encode_frame(s->ctx, s->frame, s->stride_bytes, &sample, &bytes);
        lk.lock();
        s->result = rc;
        s->sample = rc == 0 ? sample : nullptr;
        s->sample_bytes = rc == 0 ? bytes : 0;
        s->state = SLOT_DONE;
        p->changed.notify_all();
    }
}

struct ThreadStart {
    void (*routine)(CfencPool *);
    CfencPool *pool;
};

// The new thread frees its start record before it runs the routine.
static void *cfenc_thread_start(void *arg)
{
    ThreadStart start = *(ThreadStart *)arg;
    free(arg);
    start.routine(start.pool);
    return nullptr;
}

int cfenc_pool(CfencPool **out, int width, int height, int chroma, int level, int workers)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (workers < 1 || workers > POOL_MAX_WORKERS)
        return -1;
    CfencPool *p = new (std::nothrow) CfencPool();
    if (!p)
        return -2;
    p->held = -1;
    p->slots = (CfencSlot *)calloc((size_t)workers + 1, sizeof(CfencSlot));
    p->threads = (VxThread *)calloc((size_t)workers, sizeof(VxThread));
    if (!p->slots || !p->threads) {
        cfenc_pool_free(p);
        return -2;
    }
    p->slot_count = workers + 1;
    for (int i = 0; i < p->slot_count; i++) {
        int rc = cfenc_create(&p->slots[i].ctx, width, height, chroma, level);
        if (rc != 0) {
            cfenc_pool_free(p);
            return rc;
        }
    }
    for (int i = 0; i < workers; i++) {
        ThreadStart *start = (ThreadStart *)malloc(sizeof(ThreadStart));
        int expected = i;
        bool refuse = cfenc_pool_fail_thread_start.compare_exchange_strong(expected, -1);
        if (start)
            *start = ThreadStart{cfenc_pool_worker, p};
        if (!start || refuse || vx_thread_start(&p->threads[i], 0, cfenc_thread_start, start) != 0) {
            free(start);
            break;
        }
        p->thread_count++;
    }
    if (p->thread_count == 0) {
        cfenc_pool_free(p);
        return -2;
    }
    *out = p;
    return 0;
}

int cfenc_pool_submit(CfencPool *p, const void *pixels, size_t stride_bytes)
{
    if (!p || !pixels)
        return -1;
    std::lock_guard<std::mutex> g(p->lock);
    // Only the caller's own collect frees a slot, so when none is free now
    // none will be: refuse instead of waiting for ever.
    for (int i = 0; i < p->slot_count; i++) {
        CfencSlot &s = p->slots[i];
        if (s.state != SLOT_FREE || i == p->held)
            continue;
        s.frame = pixels;
        s.stride_bytes = stride_bytes;
        s.sequence = p->next_submit++;
        s.result = 0;
        s.sample = nullptr;
        s.sample_bytes = 0;
        s.state = SLOT_SUBMITTED;
        p->changed.notify_all();
        return 0;
    }
    return -1;
}

int cfenc_pool_collect(CfencPool *p, const uint8_t **sample_out, size_t *size_out)
{
    if (sample_out)
        *sample_out = nullptr;
    if (size_out)
        *size_out = 0;
    if (!p || !sample_out || !size_out)
        return -1;
    std::unique_lock<std::mutex> lk(p->lock);
    if (p->held >= 0) {
        p->slots[p->held].state = SLOT_FREE;
        p->held = -1;
        p->changed.notify_all();
    }
    if (p->next_collect == p->next_submit)
        return -1;
    int idx = -1;
    for (int i = 0; i < p->slot_count && idx < 0; i++)
        if (p->slots[i].state != SLOT_FREE && p->slots[i].sequence == p->next_collect)
            idx = i;
    if (idx < 0)
        return -1;  // not reached: every outstanding frame has a slot
    CfencSlot &s = p->slots[idx];
    p->changed.wait(lk, [&] { return s.state == SLOT_DONE; });
    p->next_collect++;
    p->held = idx;
    *sample_out = s.sample;
    *size_out = s.sample_bytes;
    return s.result;
}

void cfenc_pool_free(CfencPool *p)
{
    if (!p)
        return;
    {
        std::lock_guard<std::mutex> g(p->lock);
        p->stop = 1;
        p->changed.notify_all();
    }
    for (int i = 0; i < p->thread_count; i++)
        vx_thread_join(&p->threads[i]);
    if (p->slots)
        for (int i = 0; i < p->slot_count; i++)
            cfenc_free(p->slots[i].ctx);
    free(p->slots);
    free(p->threads);
    delete p;
}
