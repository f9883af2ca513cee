// Reader threads with their ring of frame records, and the repair re-read.
#include "converter/conv_reader_ring.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "converter/conv_pipeline_internal.h"
#include "converter/conv_roads.h"
#include "core/clip/clip.h"
#include "core/clip/timeline.h"

namespace {

struct ReaderArg {
    ReaderRing *ring;
    int index;
};

// The readers' arguments, one array per process, and the ring that holds it.
ReaderArg g_args[READER_RING_MAX_READERS];
std::atomic<ReaderRing *> g_owner{nullptr};
std::atomic<ReaderOpenFn> g_opener{nullptr};

double now_s()
{
    return vx_clock_ms() / 1000.0;
}

void reader_main(void *p)
{
    const ReaderArg *a = (const ReaderArg *)p;
    ReaderRing *r = a->ring;
    const int i = a->index;
    FrameSource *src = r->sources[i];
    std::unique_lock<std::mutex> lk(r->sync->lock);
    while (!r->stop) {
        const i64 n = r->next_read;
        if (n >= r->list_length)
            break;
        if (n - r->released >= r->depth) {
            r->sync->cond.wait(lk);
            continue;
        }
        r->next_read = n + 1;
        lk.unlock();
        // The record is this reader's alone: the consumer released its
        // previous entry (n - depth) and takes it only after seq shows n.
        const int k = (int)(n % r->depth);
        const double t0 = now_s();
        const int rc = src->ops->read_frame(src, r->list[n], &r->records[k], r->read_flags);
        const int bad = rc == 0 ? fsrc_frame_bad_slices(&r->records[k]) : 0;
        r->read_seconds[i] += now_s() - t0;
        lk.lock();
        r->ok[k] = rc == 0;
        r->bad[k] = bad > 0 ? bad : 0;
        r->seq[k] = n;
        r->sync->cond.notify_all();
    }
}

// Opens a descriptor and a source on the clip, decoding on reader 0's pool
// when it has one; -1 with nothing left open. The clip is opened again here,
// after the run opened it and planned its output from it: it is the file the
// run's descriptor has open, not whatever the path names by now (another
// recording renamed over it, a FIFO), and a path opened for want of that
// descriptor is opened without waiting.
int open_source(const ReaderRing *r, FrameSource **src, i32 *fd)
{
    char err[FSRC_ERROR_BYTES];
    *src = nullptr;
    *fd = r->clip_fd >= 0 ? conv_open_same_file(r->clip_fd, r->path) : conv_open_read(r->path);
    if (*fd < 0)
        return -1;
    clip_share_pool(r->decode_pool);
    const int rc = r->open_source(src, *fd, err, sizeof err);
    clip_share_pool(nullptr);
    if (rc != 0 || !*src) {
        *src = nullptr;
        close(*fd);
        *fd = -1;
        return -1;
    }
    return 0;
}

} // namespace

int reader_pool_threads(int pool_threads, int readers)
{
    if (readers <= 1)
        return pool_threads;
    const int share = (pool_threads + readers - 1) / readers;
    return share > 1 ? share : 1;
}

void reader_ring_set_opener(ReaderOpenFn open_source)
{
    g_opener.store(open_source);
}

int reader_ring_start(ReaderRing *r, FrameSource *src0, const char *path, int clip_fd, int readers,
                      const Timeline *t, i64 total, i64 n_slots, int read_flags, int extra)
{
    memset(r, 0, sizeof *r);
    r->readers = readers < 1 ? 1 : readers > READER_RING_MAX_READERS ? READER_RING_MAX_READERS : readers;
    r->path = path;
    r->clip_fd = clip_fd;
    r->read_flags = read_flags;
    r->last_good = -1;
    r->repair_fd = -1;
    for (int i = 0; i < READER_RING_MAX_READERS; i++)
        r->fds[i] = -1;
    r->depth = r->readers + (extra > 0 ? extra : 0) + 2;
    const ReaderOpenFn opener = g_opener.load();
    r->open_source = opener ? opener : fsrc_open;
    ReaderRing *none = nullptr;
    if (!g_owner.compare_exchange_strong(none, r))
        return -1;
    r->running = 1;

    if (total < 0)
        total = 0;
    if (total > 0 && (n_slots <= 0 || !t || n_slots > t->slots))
        return -1;
    r->sync = new (std::nothrow) RingSync;
    r->list = (i32 *)malloc((size_t)(total > 0 ? total : 1) * sizeof(i32));
    r->records = (SourceFrame *)calloc((size_t)r->depth, sizeof(SourceFrame));
    r->ok = (i32 *)calloc((size_t)r->depth, sizeof(i32));
    r->bad = (i32 *)calloc((size_t)r->depth, sizeof(i32));
    r->seq = (i64 *)malloc((size_t)r->depth * sizeof(i64));
    if (!r->sync || !r->list || !r->records || !r->ok || !r->bad || !r->seq)
        return -1;
    for (int k = 0; k < r->depth; k++)
        r->seq[k] = -1;
    for (i64 j = 0; j < total; j++)
        if (conv_slot_brings_frame(t, n_slots, j))
            r->list[r->list_length++] = t->slot_map[j % n_slots].frame;

    r->sources[0] = src0;
    // The readers decode side by side on reader 0's pool when its source has
    // one. Otherwise every source decodes on a slice pool of its own: the
    // pools of readers 1 on get the default pool's share per reader, so that
    // several readers do not start several full pools.
    r->decode_pool = fsrc_decode_pool(src0);
    const int pool_threads = clip_pool_threads();
    if (!r->decode_pool)
        clip_set_pool_threads(reader_pool_threads(pool_threads, r->readers));
    int opened = 1;
    while (opened < r->readers && open_source(r, &r->sources[opened], &r->fds[opened]) == 0)
        opened++;
    if (!r->decode_pool)
        clip_set_pool_threads(pool_threads);
    if (opened < r->readers)
        return -1;
    for (int i = 0; i < r->readers; i++) {
        g_args[i] = ReaderArg{r, i};
        if (conv_thread_start(&r->threads[i], reader_main, &g_args[i]) != 0)
            return -1;
    }
    return 0;
}

SourceFrame *reader_ring_take(ReaderRing *r, int *ok)
{
    *ok = 0;
    const i64 n = r->next_take;
    if (!r->sync || n >= r->list_length)
        return nullptr;
    r->next_take = n + 1;
    const int k = (int)(n % r->depth);
    {
        std::unique_lock<std::mutex> lk(r->sync->lock);
        r->sync->cond.wait(lk, [&] { return r->seq[k] == n; });
    }
    *ok = r->ok[k];
    SourceFrame *rec = &r->records[k];
    if (*ok && r->bad[k] > 0 && r->readers >= 2) {
        // Read out of order, the frame was repaired from whatever its reader
        // had read clean last; read it again after the frame a one-reader
        // read would have repaired it from.
        if (!r->repair_source && open_source(r, &r->repair_source, &r->repair_fd) != 0) {
            *ok = 0;
            return rec;
        }
        FrameSource *s = r->repair_source;
        if (r->last_good >= 0)
            s->ops->read_frame(s, r->last_good, &r->scratch, r->read_flags);
        *ok = s->ops->read_frame(s, r->list[n], rec, r->read_flags) == 0;
        r->rereads++;
    }
    // Only a good read without bad slices is a reference for later repairs
    // (a failed read may carry a bad count of 0).
    if (*ok && r->bad[k] == 0)
        r->last_good = r->list[n];
    return rec;
}

void reader_ring_release(ReaderRing *r)
{
    if (!r->sync)
        return;
    std::lock_guard<std::mutex> lk(r->sync->lock);
    r->released++;
    r->sync->cond.notify_all();
}

void reader_ring_stop(ReaderRing *r)
{
    if (r->sync) {
        std::lock_guard<std::mutex> lk(r->sync->lock);
        r->stop = 1;
        r->sync->cond.notify_all();
    }
    for (int i = 0; i < READER_RING_MAX_READERS; i++)
        vx_thread_join(&r->threads[i]);
    r->read_seconds_total = 0;
    for (int i = 0; i < READER_RING_MAX_READERS; i++)
        r->read_seconds_total += r->read_seconds[i];
    if (r->records)
        for (int k = 0; k < r->depth; k++)
            fsrc_frame_release(&r->records[k]);
    fsrc_frame_release(&r->scratch);
    for (int i = 1; i < READER_RING_MAX_READERS; i++) {
        if (r->sources[i])
            r->sources[i]->ops->destroy(r->sources[i]);
        r->sources[i] = nullptr;
        if (r->fds[i] >= 0)
            close(r->fds[i]);
        r->fds[i] = -1;
    }
    if (r->repair_source)
        r->repair_source->ops->destroy(r->repair_source);
    r->repair_source = nullptr;
    if (r->repair_fd >= 0)
        close(r->repair_fd);
    r->repair_fd = -1;
    free(r->list);
    free(r->records);
    free(r->ok);
    free(r->bad);
    free(r->seq);
    r->list = nullptr;
    r->records = nullptr;
    r->ok = r->bad = nullptr;
    r->seq = nullptr;
    delete r->sync;
    r->sync = nullptr;
    if (r->running) {
        ReaderRing *me = r;
        g_owner.compare_exchange_strong(me, nullptr);
        r->running = 0;
    }
}
