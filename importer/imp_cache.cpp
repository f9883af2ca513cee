// The per-session frame cache and the read-job queue: finding or creating a
// frame's node, eviction within the memory budget, the request step that
// drives read-ahead, frame delivery into the host's buffer, prefetch and
// cancel.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/base/worker_pool.h"
#include "importer/imp_convert.h"
#include "importer/imp_internal.h"

namespace {

// Handed both to the job and to pool_run, so the number of parts the rows are split into matches
// the number of parts run.
constexpr int DELIVERY_STRIPS = 16;
// Read-ahead that takes longer than this is logged.
constexpr double SLOW_PREFETCH_MS = 5.0;
// The step estimate never goes beyond this many frames.
constexpr int64_t MAX_STEP = 8;
// Requests further than this ahead restart the history.
constexpr int64_t JUMP_AHEAD = 64;

// A frame outside the clip is served as the nearest end rather than refused: in a clip of 100
// frames, 100 gives 99 and -3 gives 0. An empty clip gives 0.
int64_t clamp_frame(const ImportClip *c, int64_t frame)
{
    if (frame < 0 || c->info.frames <= 0)
        return 0;
    return frame >= c->info.frames ? c->info.frames - 1 : frame;
}

// The level a request is served at: reduced levels the clip lacks fall back.
int resolve_level(const ImportClip *c, int level)
{
    // The order of the two tests matters: a quarter request on a clip with no reduced levels first
    // becomes half and then, by the second test, full.
    if (level == IMP_LEVEL_QUARTER && c->info.quarterWidth <= 0)
        level = IMP_LEVEL_HALF;
    if (level != IMP_LEVEL_FULL && c->info.halfWidth <= 0)
        level = IMP_LEVEL_FULL;
    return level;
}

// The caller holds queue_lock. The queue is singly linked, so the walk from the head finds the
// predecessor; a node that is not queued changes nothing.
void queue_unlink(ImpPipeline &p, ImportFrameNode *n)
{
    ImportFrameNode *prev = nullptr;
    for (ImportFrameNode *q = p.queue_head; q; prev = q, q = q->nextInQueue) {
        if (q != n)
            continue;
        if (prev)
            prev->nextInQueue = q->nextInQueue;
        else
            p.queue_head = q->nextInQueue;
        // When the only node goes, prev is null and so is the tail, which is how queue_push
        // recognises an empty queue.
        if (p.queue_tail == q)
            p.queue_tail = prev;
        q->nextInQueue = nullptr;
        return;
    }
}

// The caller holds queue_lock and the node must not be queued already, or the links would form a
// loop. Urgent nodes go to the head, so the latest urgent request is read first; read-ahead keeps
// its order at the tail.
void queue_push(ImpPipeline &p, ImportFrameNode *n, int urgent)
{
    if (urgent) {
        n->nextInQueue = p.queue_head;
        p.queue_head = n;
        if (!p.queue_tail)
            p.queue_tail = n;
    } else {
        n->nextInQueue = nullptr;
        if (p.queue_tail)
            p.queue_tail->nextInQueue = n;
        else
            p.queue_head = n;
        p.queue_tail = n;
    }
}

// The node with no users that the first eviction rule finding one names.
ImportFrameNode *eviction_victim(ImportClip *c)
{
    // Nodes with users are skipped by every rule, because a request is waiting on them or copying
    // their pixels without the session lock.
    ImportFrameNode *best = nullptr;
    // Failed, cancelled and already delivered frames go first, oldest use first.
    for (ImportFrameNode *n = c->nodes; n; n = n->nextInSession)
        if (!n->users && (n->state == IMP_NODE_FAILED || n->state == IMP_NODE_CANCELLED ||
                          (n->state == IMP_NODE_READY && n->delivered)))
            if (!best || n->stamp < best->stamp)
                best = n;
    if (best)
        return best;
    // Then finished frames far behind the last position, oldest use first.
    for (ImportFrameNode *n = c->nodes; n; n = n->nextInSession)
        if (!n->users && n->state >= IMP_NODE_READY && n->frame < c->last_position - IMP_BEHIND_FRAMES)
            if (!best || n->stamp < best->stamp)
                best = n;
    if (best)
        return best;
    // Then the finished frame furthest ahead.
    for (ImportFrameNode *n = c->nodes; n; n = n->nextInSession)
        if (!n->users && n->state >= IMP_NODE_READY && (!best || n->frame > best->frame))
            best = n;
    return best;
}

// The queued node furthest ahead, taken out of the queue; null when none.
ImportFrameNode *evict_queued(ImportClip *c)
{
    // The lock covers both the choice and the unlinking, so the chosen node cannot leave the queue
    // in between. It must be unlinked here because the caller frees it next, and the queue would
    // keep a dangling pointer.
    ImpPipeline &p = imp_pipe();
    std::lock_guard<std::mutex> lk(p.queue_lock);
    ImportFrameNode *best = nullptr;
    for (ImportFrameNode *n = c->nodes; n; n = n->nextInSession)
        if (!n->users && n->state == IMP_NODE_QUEUED && (!best || n->frame > best->frame))
            best = n;
    if (best) {
        queue_unlink(p, best);
        best->state = IMP_NODE_CANCELLED;
    }
    return best;
}

// Estimates the distance between requested frames as the span of the recent history divided by its
// gaps: 10, 12 and 14 give (14 - 10) / 2 = 2. The order of the requests does not count, so the
// step is positive for backward play too.
void update_step(ImportClip *c, int64_t frame)
{
    const int64_t d = frame - c->last_position;
    // From position 100, frame 164 still continues the history and 165 restarts it. A short step
    // back is kept in the history but leaves last_position where it was, so read-ahead does not
    // move back with it.
    if (d < -IMP_BEHIND_FRAMES || d > JUMP_AHEAD) {
        c->request_count = 0;
        c->last_position = frame;
    } else if (d > 0) {
        c->last_position = frame;
    }
    // The history is a ring: the count before this request picks the slot, overwriting the oldest
    // entry once it is full. After a restart the count is 0, and only the slots written since are
    // looked at.
    c->history[c->request_count % IMP_HISTORY] = frame;
    const int n = c->request_count + 1 < IMP_HISTORY ? c->request_count + 1 : IMP_HISTORY;
    // Held at INT_MAX, since an overflowing count could give a negative index into the history.
    if (c->request_count < INT_MAX)
        c->request_count++;
    // A single request has no gap to measure, and n - 1 would divide by zero below.
    if (n < 2) {
        c->step = 1;
        return;
    }
    int64_t lo = c->history[0], hi = c->history[0];
    for (int i = 1; i < n; i++) {
        lo = c->history[i] < lo ? c->history[i] : lo;
        hi = c->history[i] > hi ? c->history[i] : hi;
    }
    // Repeated requests for one frame give 0, which is raised to 1 because a step of 0 would read
    // ahead the same frame again. A span of 20 over one gap is held to MAX_STEP, 8.
    int64_t s = (hi - lo) / (n - 1);
    c->step = s <= 0 ? 1 : (s > MAX_STEP ? MAX_STEP : s);
}

// Drops the session's queued nodes more than the behind distance before frame.
void drop_behind(ImportClip *c, int64_t frame)
{
    // The nodes stay in the session list as cancelled, where lookups pass over them and eviction
    // takes them first.
    ImpPipeline &p = imp_pipe();
    std::lock_guard<std::mutex> lk(p.queue_lock);
    for (ImportFrameNode *n = c->nodes; n; n = n->nextInSession)
        if (n->state == IMP_NODE_QUEUED && !n->users && n->frame < frame - IMP_BEHIND_FRAMES) {
            queue_unlink(p, n);
            n->state = IMP_NODE_CANCELLED;
        }
}

const char *level_suffix(int level)
{
    return level == IMP_LEVEL_HALF ? " half" : level == IMP_LEVEL_QUARTER ? " quarter" : "";
}

}  // namespace

void imp_level_size(const ImportClip *c, int level, int *w, int *h)
{
    if (level == IMP_LEVEL_HALF) {
        *w = c->info.halfWidth;
        *h = c->info.halfHeight;
    } else if (level == IMP_LEVEL_QUARTER) {
        *w = c->info.quarterWidth;
        *h = c->info.quarterHeight;
    } else {
        *w = c->info.width;
        *h = c->info.height;
    }
}

// A quarter-level node keeps its RGB48 picture at half size; the reduction happens on conversion.
// At three 16-bit channels a pixel, a 1920 by 1080 picture takes 12,441,600 bytes.
int64_t imp_rgb48_bytes(const ImportClip *c, int level)
{
    int w, h;
    imp_level_size(c, level == IMP_LEVEL_FULL ? IMP_LEVEL_FULL : IMP_LEVEL_HALF, &w, &h);
    return 6 * (int64_t)w * h;
}

int64_t imp_output_bytes(const ImportClip *c, int level, int kind)
{
    int w, h;
    imp_level_size(c, level, &w, &h);
    int rb = imp_row_bytes(kind, w);
    return rb < 0 ? -1 : (int64_t)rb * h;
}

// Estimates what one cached frame costs: its output in the kind last requested plus r bytes for
// each RGB48 pixel. With r at 0, the RGB48 picture is left out of the count.
int64_t imp_frame_bytes(const ImportClip *c, int level)
{
    int k = c->requested_kind.load();
    if (k == IMP_PIXEL_UNKNOWN || k == IMP_PIXEL_RGB48)
        k = IMP_PIXEL_BGRA8;
    int r = 6;
    if (imp_pipe().output_pass.load() && !c->gpu_failed.load() && !imp_pipe().cpu_only.load() &&
        !c->settings.cpuOnly)
        r = k == IMP_PIXEL_BGRAF ? 6 : 0;
    int64_t out = imp_output_bytes(c, level, k);
    if (out < 0)
        out = 0;
    return out + r * (imp_rgb48_bytes(c, level) / 6);
}

int imp_cache_capacity(ImportClip *c, int level)
{
    int64_t budget = imp_pipe().budget.load();
    if (imp_pipe().export_mode.load())
        budget *= 2;
    const int64_t per = imp_frame_bytes(c, level);
    // A frame size of 0 means no limit here instead of a division by zero.
    int64_t cap = per > 0 ? budget / per : INT_MAX;
    if (cap > INT_MAX)
        cap = INT_MAX;
    // At least 6 frames are allowed even when they exceed the budget, so the read-ahead limit of
    // capacity less 2 is never below 4.
    return cap < 6 ? 6 : (int)cap;
}

// The caller holds the session lock, and the node must be out of the read queue and without users.
void imp_free_node(ImportClip *c, ImportFrameNode *n)
{
    for (ImportFrameNode **pp = &c->nodes; *pp; pp = &(*pp)->nextInSession)
        if (*pp == n) {
            *pp = n->nextInSession;
            c->node_count--;
            break;
        }
    // The sizes given back are worked out from the node's level and output kind, so neither may
    // change while it holds buffers.
    imp_release_buffer(c, n->rgb48, imp_rgb48_bytes(c, (int)n->level));
    if (n->output)
        imp_release_buffer(c, n->output, imp_output_bytes(c, (int)n->level, (int)n->outputKind));
    free(n);
}

// Called with the session lock held. The node comes back without a user counted: a caller that
// goes on using it must raise users before letting go of the lock, or an eviction may free it.
// Null means the pipeline is stopping or memory ran out.
ImportFrameNode *imp_frame_node(ImportClip *c, int64_t frame, int level, int urgent)
{
    ImpPipeline &p = imp_pipe();
    frame = clamp_frame(c, frame);
    // A failed node is found too: it is served as a failure until it is
    // evicted. Cancelled nodes never come back, nor do nodes developed with
    // settings changed since (read across the change, or held by a request
    // while it was made).
    const uint32_t gen = c->settings_gen.load();
    for (ImportFrameNode *n = c->nodes; n; n = n->nextInSession) {
        if (n->frame != frame || (int)n->level != level || n->state == IMP_NODE_CANCELLED || n->gen.load() != gen)
            continue;
        if (urgent && n->state == IMP_NODE_QUEUED) {
            std::lock_guard<std::mutex> lk(p.queue_lock);
            // The state was tested before queue_lock was taken, so the node may have left the
            // queue since. Only one still found there is moved to the head; pushing it blindly
            // could queue a frame already being read.
            ImportFrameNode *q = p.queue_head;
            while (q && q != n)
                q = q->nextInQueue;
            if (q) {
                queue_unlink(p, n);
                queue_push(p, n, 1);
            }
        }
        return n;
    }
    if (p.stop.load())
        return nullptr;
    const int cap = imp_cache_capacity(c, level);
    // A loop, because the capacity can shrink between calls, for instance when export mode ends
    // and the budget is no longer doubled.
    while (c->node_count >= cap) {
        ImportFrameNode *v = eviction_victim(c);
        if (!v)
            v = evict_queued(c);
        if (!v)
            break;  // nothing can go: the cache grows beyond its capacity
        imp_free_node(c, v);
    }
    auto *n = (ImportFrameNode *)imp_alloc(sizeof(ImportFrameNode), 1);
    if (!n)
        return nullptr;
    n->session = c;
    n->frame = frame;
    n->level = (uint32_t)level;
    n->state = IMP_NODE_QUEUED;
    n->gen.store(gen);
    n->stamp = (int64_t)++c->use_counter;
    n->nextInSession = c->nodes;
    c->nodes = n;
    c->node_count++;
    imp_pipeline_start();
    std::lock_guard<std::mutex> lk(p.queue_lock);
    // Tested again under queue_lock, as the stop may have come after the first test.
    if (p.stop.load()) {
        // No reader will come for it any more.
        n->state = IMP_NODE_CANCELLED;
        return n;
    }
    queue_push(p, n, urgent);
    p.view_cond.notify_one();
    if (p.export_mode.load())
        p.extra_cond.notify_one();
    return n;
}

// The caller holds the session lock and must notify c->cond afterwards: unlike drop_behind, this
// also cancels nodes that requests are waiting on. Nodes being read are left alone.
void imp_cancel_queued(ImportClip *c)
{
    ImpPipeline &p = imp_pipe();
    std::lock_guard<std::mutex> lk(p.queue_lock);
    for (ImportFrameNode *n = c->nodes; n; n = n->nextInSession)
        if (n->state == IMP_NODE_QUEUED) {
            queue_unlink(p, n);
            n->state = IMP_NODE_CANCELLED;
        }
}

int imp_get_frame(ImportClip *c, int64_t frame, int64_t label, int level, int kind, void *dst, int dst_stride,
                  int *developed_on_gpu, double *total_ms)
{
    if (developed_on_gpu)
        *developed_on_gpu = 0;
    if (total_ms)
        *total_ms = 0;
    if (!c || !dst || level < IMP_LEVEL_FULL || level > IMP_LEVEL_QUARTER)
        return -1;
    level = resolve_level(c, level);
    int lw, lh;
    imp_level_size(c, level, &lw, &lh);
    const int row_bytes = imp_row_bytes(kind, lw);
    if (row_bytes < 0 || dst_stride < row_bytes)
        return -1;
    imp_pipeline_start();
    ImpPipeline &p = imp_pipe();
    if (p.stop.load())
        return -1;
    const double t0 = vx_clock_ms();
    std::unique_lock<std::mutex> lk(c->lock);
    frame = clamp_frame(c, frame);
    update_step(c, frame);
    // Stored before the node lookup, whose cache capacity depends on the requested kind.
    c->requested_kind.exchange(kind);
    drop_behind(c, frame);
    ImportFrameNode *n = imp_frame_node(c, frame, level, 1);
    if (!n)
        return -1;
    bool copy = false, convert = false;
    for (int pass = 0;; pass++) {
        // Counted before the wait releases the lock, so no eviction can free the node meanwhile.
        n->users++;
        n->stamp = (int64_t)++c->use_counter;
        c->cond.wait(lk, [n] { return n->state != IMP_NODE_QUEUED && n->state != IMP_NODE_READING; });
        // Only a node that was read holds buffers: a cancelled one with
        // pixels was ready and given up by another request that wanted
        // another kind. Its pixels are still good for this one.
        const bool ready =
            n->state == IMP_NODE_READY || (n->state == IMP_NODE_CANCELLED && (n->rgb48 || n->output));
        copy = ready && n->output && n->outputValid && (int)n->outputKind == kind;
        convert = ready && !copy && n->rgb48;
        // The second pass ends whatever it finds, so two requests wanting different kinds cannot
        // go on cancelling each other's nodes.
        if (!ready || copy || convert || pass > 0)
            break;
        // Ready, but in a kind this request cannot use: read it once more.
        n->users--;
        n->state = IMP_NODE_CANCELLED;
        n = imp_frame_node(c, frame, level, 1);
        if (!n)
            return -1;
    }
    const double t_wait = vx_clock_ms();
    // The pixels are copied without the lock, so other requests can proceed; the user count keeps
    // the node and its buffers alive.
    lk.unlock();

    WorkerPool *pool = p.export_mode.load() ? p.export_pool : p.view_pool;
    int rc = -1;
    const bool converted = convert;
    if (copy) {
        ImpCopyJob job = {n->output, (uint8_t *)dst, lh, (size_t)row_bytes, (size_t)dst_stride, DELIVERY_STRIPS};
        rc = pool_run(pool, DELIVERY_STRIPS, imp_copy_rows, &job);
    } else if (convert) {
        ImpConvertJob job = {n->rgb48, lw, lh, kind, (size_t)dst_stride, DELIVERY_STRIPS, (uint8_t *)dst,
                             level == IMP_LEVEL_QUARTER};
        rc = pool_run(pool, DELIVERY_STRIPS, imp_convert_rows, &job);
    }
    const double t_copy = vx_clock_ms();

    lk.lock();
    n->users--;
    // A delivered frame is among the first to be evicted, possibly by the read-ahead below, so n
    // must not be touched once that starts.
    if (rc == 0)
        n->delivered = 1;
    if (developed_on_gpu)
        *developed_on_gpu = n->developedOnGpu;
    imp_log("frame %lld%s: %s %s, read %.1f, develop %.1f (readback wait %.1f, copy %.1f), wait %.1f, %s %.1f ms, "
            "step %lld",
            (long long)label, level_suffix(level), rc == 0 ? "ok" : "FAIL", n->developedOnGpu ? "GPU" : "CPU",
            n->readMs, n->developMs, n->readbackWaitMs, n->copyMs, t_wait - t0, converted ? "convert" : "copy",
            t_copy - t_wait, (long long)c->step);

    const int cap = imp_cache_capacity(c, level);
    const int k = p.prefetch_depth < cap - 2 ? p.prefetch_depth : cap - 2;
    if (rc == 0 && k > 0) {
        const double t_pre = vx_clock_ms();
        const int before = c->node_count;
        const int64_t freed_b = imp_freed_bytes(), freed_us = imp_freed_us();
        for (int j = 1; j <= k; j++) {
            // Counted from last_position rather than from this frame: at position 20 with step 2,
            // it asks for 22, 24, 26 and so on. Frames already cached are simply found.
            const int64_t f = c->last_position + j * c->step;
            if (f >= c->info.frames)
                break;
            imp_frame_node(c, f, level, 0);
        }
        const double took = vx_clock_ms() - t_pre;
        if (took > SLOW_PREFETCH_MS)
            imp_log("  prefetch %.1f ms: reqs %d -> %d, freed %lld MB in %.1f ms", took, before, c->node_count,
                    (long long)((imp_freed_bytes() - freed_b) >> 20), (double)(imp_freed_us() - freed_us) / 1000.0);
    }
    lk.unlock();
    if (total_ms)
        *total_ms = t_copy - t0;
    return rc == 0 ? 0 : -1;
}

int imp_get_frame_at(ImportClip *c, int64_t frame, int level, int kind, void *dst, int dst_stride,
                     int *developed_on_gpu, double *total_ms)
{
    return imp_get_frame(c, frame, frame, level, kind, dst, dst_stride, developed_on_gpu, total_ms);
}

void imp_prefetch(ImportClip *c, int64_t frame, int level)
{
    // Out-of-range frames are ignored here, not clamped as in imp_get_frame.
    if (!c || level < IMP_LEVEL_FULL || level > IMP_LEVEL_QUARTER || frame < 0 || frame >= c->info.frames)
        return;
    if (level != IMP_LEVEL_FULL && c->info.halfWidth <= 0)
        return;
    level = resolve_level(c, level);
    if (imp_pipe().stop.load())
        return;
    std::lock_guard<std::mutex> lk(c->lock);
    if (ImportFrameNode *n = imp_frame_node(c, frame, level, 0))
        n->stamp = (int64_t)++c->use_counter;
}

void imp_cancel(ImportClip *c)
{
    if (!c)
        return;
    imp_pipeline_start();
    std::unique_lock<std::mutex> lk(c->lock);
    // Emptying the queue first leaves the readers only their current work to finish. The wait
    // releases the lock, so other threads may queue new frames meanwhile.
    imp_cancel_queued(c);
    c->cond.wait(lk, [c] { return c->readers_at_work.load() == 0; });
    // Wakes requests whose nodes were cancelled above; finding no pixels, they return -1.
    c->cond.notify_all();
}
