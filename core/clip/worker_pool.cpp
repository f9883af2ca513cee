// The worker pool: one lock guards the job list and every job's counters; job
// code always runs outside it.
#include "core/clip/worker_pool.h"

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <new>

#include "platform/vx_thread.h"

// Spreads the indices 0 to count - 1 of a job over the pool's threads and the calling thread. A
// run links a job on its own stack into the list, wakes the workers, claims indices of that job
// itself, and unlinks it only after the last index has finished. Without threads, or for a single
// index, the caller runs a plain loop instead.
struct PoolJob {
    PoolJobFn fn;
    void *user;
    PoolTimingFn timing;
    void *timing_data;
    int count;
    int next;      // next index to hand out
    int finished;  // indices finished
    int result;    // first non-zero result recorded
    PoolJob *older;
};

// work wakes idle workers for a new job or a stop. done is shared by the callers of all jobs, so
// each one rechecks its own counters after waking.
struct WorkerPool {
    std::mutex lock;
    std::condition_variable work;
    std::condition_variable done;
    VxThread threads[POOL_MAX_THREADS];
    int thread_count;
    int stop;
    PoolJob *jobs;  // newest first
};

// Heap argument of a new thread: the worker frees it, or pool_create does when the thread does not
// start.
struct PoolStart {
    WorkerPool *pool;
};

static double wall_ms()
{
    struct timespec ts;
    timespec_get(&ts, TIME_UTC);
    return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

// Runs one claimed index outside the lock and records it under the lock.
// Called with the lock held; returns with it held.
static void run_index(WorkerPool *p, std::unique_lock<std::mutex> &lk, PoolJob *j, int index)
{
    lk.unlock();
    int r;
    if (j->timing) {
        double t0 = wall_ms();
        r = j->fn(j->user, index);
        // Timing callbacks run outside the lock too, so those of one job can overlap on several
        // threads.
        j->timing(j->timing_data, 1, 0.0, wall_ms() - t0);
    } else {
        r = j->fn(j->user, index);
    }
    lk.lock();
    // Keeps the failure that finished first, which need not have the lowest index; the remaining
    // indices still run.
    if (r != 0 && j->result == 0)
        j->result = r;
    // After the last increment the caller may return once the lock is free, ending the job's life,
    // so a worker must not touch j again.
    if (++j->finished == j->count)
        p->done.notify_all();
}

static void *worker_main(void *arg)
{
    PoolStart *start = (PoolStart *)arg;
    WorkerPool *p = start->pool;
    delete start;
    std::unique_lock<std::mutex> lk(p->lock);
    while (!p->stop) {
        PoolJob *j = p->jobs;
        // A job stays listed while its last indices run; those with nothing left to claim are
        // passed over.
        while (j && j->next >= j->count)
            j = j->older;
        if (!j) {
            p->work.wait(lk);
            continue;
        }
        int index = j->next++;
        run_index(p, lk, j, index);
    }
    return nullptr;
}

WorkerPool *pool_create(int threads)
{
    WorkerPool *p = new (std::nothrow) WorkerPool();
    if (!p)
        return nullptr;
    int n = threads < 0 ? 0 : (threads > POOL_MAX_THREADS ? POOL_MAX_THREADS : threads);
    for (int i = 0; i < n; i++) {
        PoolStart *s = new (std::nothrow) PoolStart{p};
        if (!s)
            break;
        if (vx_thread_start(&p->threads[i], POOL_STACK_BYTES, worker_main, s) != 0) {
            delete s;
            // A failed start leaves a smaller pool, possibly with no threads, which still runs
            // jobs on the caller.
            break;
        }
        p->thread_count++;
    }
    return p;
}

void pool_destroy(WorkerPool *p)
{
    if (!p)
        return;
    {
        // Setting stop under the lock keeps a worker from missing the wakeup between its test of
        // stop and its wait.
        std::lock_guard<std::mutex> lk(p->lock);
        p->stop = 1;
    }
    p->work.notify_all();
    for (int i = 0; i < p->thread_count; i++)
        vx_thread_join(&p->threads[i]);
    delete p;
}

int pool_thread_count(const WorkerPool *p) { return p ? p->thread_count : 0; }

int pool_run_timed(WorkerPool *p, int count, PoolJobFn fn, void *user, PoolTimingFn timing,
                   void *timing_data)
{
    if (count <= 0)
        return 0;
    if (!p || p->thread_count == 0 || count <= 1) {
        for (int i = 0; i < count; i++) {
            int r;
            if (timing) {
                double t0 = wall_ms();
                r = fn(user, i);
                timing(timing_data, 1, 0.0, wall_ms() - t0);
            } else {
                r = fn(user, i);
            }
            // The plain loop ends at the first failure, unlike the shared run below.
            if (r != 0)
                return r;
        }
        return 0;
    }
    PoolJob job = {fn, user, timing, timing_data, count, 0, 0, 0, nullptr};
    std::unique_lock<std::mutex> lk(p->lock);
    job.older = p->jobs;
    p->jobs = &job;
    p->work.notify_all();
    // The caller claims only its own job's indices, so a job started from inside another one
    // progresses even when every worker is busy.
    while (job.next < job.count) {
        int index = job.next++;
        run_index(p, lk, &job, index);
    }
    while (job.finished < job.count)
        p->done.wait(lk);
    // Other callers may have put newer jobs in front, so the link to this one is searched for.
    for (PoolJob **link = &p->jobs; *link; link = &(*link)->older) {
        if (*link == &job) {
            *link = job.older;
            break;
        }
    }
    return job.result;
}

int pool_run(WorkerPool *p, int count, PoolJobFn fn, void *user)
{
    if (count <= 0)
        return 0;
    return pool_run_timed(p, count, fn, user, nullptr, nullptr);
}
