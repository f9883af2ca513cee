// The worker pool: one lock guards the job list and the count of threads
// inside each job; indices are handed out by an atomic counter, so the lock
// is taken only to enter and to leave a job, and job code runs outside it.
#include "core/base/worker_pool.h"

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <new>

#include "platform/vx_thread.h"

struct PoolJob {
    PoolJobFn fn;
    void *user;
    PoolTimingFn timing;
    void *timing_data;
    int count;
    // The counters sit on their own cache line: every thread of the job
    // claims indices from it.
    alignas(64) std::atomic<int> next;  // next index to hand out
    std::atomic<int> result;            // first non-zero result recorded
    int users;                          // pool threads inside the job (under the lock)
    PoolJob *older;
    int fifo = 0;  // taken oldest first, after every other job
};

struct WorkerPool {
    std::mutex lock;
    std::condition_variable work;
    std::condition_variable done;
    VxThread threads[POOL_MAX_THREADS];
    // Threads asked for; lowered to those started when a start fails. Read
    // without the lock (pool_thread_count), written under it.
    std::atomic<int> thread_count;
    int stop;
    int starting;  // 1 while the first thread is still starting the others
    PoolJob *jobs;  // newest first
};

static double wall_ms()
{
    struct timespec ts;
    timespec_get(&ts, TIME_UTC);
    return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

// A contended lock sleeps at once, and waking a sleeping thread can take a
// good part of a millisecond on a virtual machine; the lock is only ever held
// for a few instructions, so a short bounded try comes first.
static void lock_briefly_spinning(std::unique_lock<std::mutex> &lk)
{
    for (int i = 0; i < 64; i++) {
        if (lk.try_lock())
            return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    lk.lock();
}

// Claims and runs indices of j until none is left; called without the lock.
static void run_indices(PoolJob *j)
{
    for (;;) {
        const int index = j->next.fetch_add(1, std::memory_order_relaxed);
        if (index >= j->count)
            return;
        int r;
        if (j->timing) {
            double t0 = wall_ms();
            r = j->fn(j->user, index);
            j->timing(j->timing_data, 1, 0.0, wall_ms() - t0);
        } else {
            r = j->fn(j->user, index);
        }
        if (r != 0) {
            int none = 0;
            j->result.compare_exchange_strong(none, r, std::memory_order_relaxed);
        }
    }
}

// A thread of the pool, given the pool itself: a thread that never calls the
// allocator gets no allocator arena of its own (whose set-up maps and unmaps
// memory while the other threads start).
static void *worker_main(void *arg)
{
    WorkerPool *p = (WorkerPool *)arg;
    std::unique_lock<std::mutex> lk(p->lock);
    while (!p->stop) {
        // The newest job with indices left, unless only first-in-first-out
        // jobs have: then the oldest of those.
        PoolJob *j = nullptr, *oldest_fifo = nullptr;
        for (PoolJob *k = p->jobs; k; k = k->older) {
            if (k->next.load(std::memory_order_relaxed) >= k->count)
                continue;
            if (!k->fifo) {
                j = k;
                break;
            }
            oldest_fifo = k;
        }
        if (!j)
            j = oldest_fifo;
        if (!j) {
            p->work.wait(lk);
            continue;
        }
        // The job stays listed, and so alive, while a thread is inside it.
        j->users++;
        lk.unlock();
        run_indices(j);
        lock_briefly_spinning(lk);
        if (--j->users == 0)
            p->done.notify_all();
    }
    return nullptr;
}

// The first thread of pool_create_background: starts the others in turn
// (giving up at a stop or at the first start that fails), then works as
// they do.
static void *starter_main(void *arg)
{
    WorkerPool *p = (WorkerPool *)arg;
    const int n = p->thread_count.load(std::memory_order_relaxed);
    int started = 1;
    for (; started < n; started++) {
        {
            std::lock_guard<std::mutex> lk(p->lock);
            if (p->stop)
                break;
        }
        if (vx_thread_start(&p->threads[started], POOL_STACK_BYTES, worker_main, p) != 0)
            break;
    }
    {
        std::lock_guard<std::mutex> lk(p->lock);
        p->thread_count.store(started, std::memory_order_relaxed);
        p->starting = 0;
    }
    p->done.notify_all();
    return worker_main(arg);
}

WorkerPool *pool_create_background(int threads)
{
    WorkerPool *p = new (std::nothrow) WorkerPool();
    if (!p)
        return nullptr;
    const int n = threads < 0 ? 0 : (threads > POOL_MAX_THREADS ? POOL_MAX_THREADS : threads);
    if (n == 0)
        return p;
    p->thread_count.store(n, std::memory_order_relaxed);
    p->starting = 1;
    if (vx_thread_start(&p->threads[0], POOL_STACK_BYTES, starter_main, p) != 0) {
        p->thread_count.store(0, std::memory_order_relaxed);
        p->starting = 0;
    }
    return p;
}

WorkerPool *pool_create(int threads)
{
    WorkerPool *p = new (std::nothrow) WorkerPool();
    if (!p)
        return nullptr;
    int n = threads < 0 ? 0 : (threads > POOL_MAX_THREADS ? POOL_MAX_THREADS : threads);
    for (int i = 0; i < n; i++) {
        if (vx_thread_start(&p->threads[i], POOL_STACK_BYTES, worker_main, p) != 0)
            break;
        p->thread_count++;
    }
    return p;
}

void pool_destroy(WorkerPool *p)
{
    if (!p)
        return;
    {
        // The threads still to start see the stop and are not started; the
        // count is final once the first thread is done starting.
        std::unique_lock<std::mutex> lk(p->lock);
        p->stop = 1;
        while (p->starting)
            p->done.wait(lk);
    }
    p->work.notify_all();
    const int n = p->thread_count.load(std::memory_order_relaxed);
    for (int i = 0; i < n; i++)
        vx_thread_join(&p->threads[i]);
    delete p;
}

int pool_thread_count(const WorkerPool *p) { return p ? p->thread_count.load(std::memory_order_relaxed) : 0; }

static int run_job(WorkerPool *p, int count, PoolJobFn fn, void *user, PoolTimingFn timing, void *timing_data,
                   int fifo)
{
    if (count <= 0)
        return 0;
    if (!p || p->thread_count.load(std::memory_order_relaxed) == 0 || count <= 1) {
        for (int i = 0; i < count; i++) {
            int r;
            if (timing) {
                double t0 = wall_ms();
                r = fn(user, i);
                timing(timing_data, 1, 0.0, wall_ms() - t0);
            } else {
                r = fn(user, i);
            }
            if (r != 0)
                return r;
        }
        return 0;
    }
    PoolJob job = {fn, user, timing, timing_data, count, {0}, {0}, 0, nullptr, fifo};
    std::unique_lock<std::mutex> lk(p->lock);
    job.older = p->jobs;
    p->jobs = &job;
    lk.unlock();
    // Woken threads find the lock free.
    p->work.notify_all();
    run_indices(&job);
    // Every index is claimed; the threads still inside finish theirs. The
    // lock orders their results and the job code's writes before the return.
    lock_briefly_spinning(lk);
    while (job.users > 0)
        p->done.wait(lk);
    for (PoolJob **link = &p->jobs; *link; link = &(*link)->older) {
        if (*link == &job) {
            *link = job.older;
            break;
        }
    }
    return job.result.load(std::memory_order_relaxed);
}

int pool_run_timed(WorkerPool *p, int count, PoolJobFn fn, void *user, PoolTimingFn timing,
                   void *timing_data)
{
    return run_job(p, count, fn, user, timing, timing_data, 0);
}

int pool_run(WorkerPool *p, int count, PoolJobFn fn, void *user)
{
    if (count <= 0)
        return 0;
    return run_job(p, count, fn, user, nullptr, nullptr, 0);
}

int pool_run_fifo(WorkerPool *p, int count, PoolJobFn fn, void *user)
{
    if (count <= 0)
        return 0;
    return run_job(p, count, fn, user, nullptr, nullptr, 1);
}
