// Row pieces of a developed slot on worker threads.
#include "converter/conv_cpu_pool.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "converter/conv_threads.h"
#include "core/develop/gldev/developer.h"

// A job is handed over and joined through two counters that the threads wait
// on directly (futex waits on the atomics), without a lock: behind a lock
// every woken worker takes it in turn, so the workers start one after another
// and an empty job costs several times as long.
struct CpuPool {
    int threads;
    // Written by the owning thread before `job` moves on, read by the
    // workers after they see it move; not changed again before every worker
    // has counted itself in `done`.
    int stop;
    Developer *dev;
    int slot, rows;
    int pieces;                  // of the current job, taken in turn
    uint16_t *output;
    std::atomic<int> job;        // job number; moves on for each job and for the stop
    std::atomic<int> next_piece; // the next piece not taken
    std::atomic<int> done;       // workers that finished the current job
    std::atomic<int> failed;     // workers with a piece of the current job that failed
    VxThread *handles;
};

namespace {

// Pieces a job is cut into per worker: enough that a worker the system holds
// back leaves its share to the others, few enough that each piece stays a
// long run of rows (about 70 of a 2160-row frame on 8 workers).
constexpr int PIECES_PER_WORKER = 4;

void worker_main(void *arg)
{
    CpuPool *pool = (CpuPool *)arg;
    int seen = 0;
    for (;;) {
        pool->job.wait(seen, std::memory_order_acquire);
        seen = pool->job.load(std::memory_order_acquire);
        if (pool->stop)
            return;
        Developer *dev = pool->dev;
        const int slot = pool->slot, rows = pool->rows, pieces = pool->pieces;
        uint16_t *out = pool->output;
        int rc = 0;
        for (int k; (k = pool->next_piece.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
            const int first = (int)((i64)rows * k / pieces), end = (int)((i64)rows * (k + 1) / pieces);
            if (first < end && dev_output_rows_rgb48(dev, slot, out, first, end) != 0)
                rc = -1;
        }
        if (rc != 0)
            pool->failed.fetch_add(1, std::memory_order_relaxed);
        // Only the last worker of a job wakes the waiting thread.
        if (pool->done.fetch_add(1, std::memory_order_acq_rel) + 1 == pool->threads)
            pool->done.notify_one();
    }
}

} // namespace

CpuPool *cpu_pool_create(int threads)
{
    if (threads < 1)
        threads = 1;
    CpuPool *p = new (std::nothrow) CpuPool();
    if (!p)
        return nullptr;
    p->threads = threads;
    p->done.store(threads, std::memory_order_relaxed); // no job runs
    p->handles = (VxThread *)calloc((size_t)threads, sizeof(VxThread));
    if (!p->handles) {
        cpu_pool_stop(p);
        return nullptr;
    }
    for (int j = 0; j < threads; j++) {
        if (conv_thread_start(&p->handles[j], worker_main, p) != 0) {
            cpu_pool_stop(p); // joins the workers started so far
            return nullptr;
        }
    }
    return p;
}

void cpu_pool_submit(CpuPool *p, Developer *dev, int slot, int rows, uint16_t *rgb48)
{
    p->dev = dev;
    p->slot = slot;
    p->rows = rows;
    p->output = rgb48;
    p->pieces = p->threads * PIECES_PER_WORKER;
    p->next_piece.store(0, std::memory_order_relaxed);
    p->failed.store(0, std::memory_order_relaxed);
    p->done.store(0, std::memory_order_relaxed);
    p->job.fetch_add(1, std::memory_order_release);
    p->job.notify_all();
}

int cpu_pool_wait(CpuPool *p)
{
    for (int d; (d = p->done.load(std::memory_order_acquire)) < p->threads;)
        p->done.wait(d, std::memory_order_acquire);
    return p->failed.load(std::memory_order_relaxed) ? -1 : 0;
}

void cpu_pool_stop(CpuPool *p)
{
    if (!p)
        return;
    cpu_pool_wait(p); // a job still running ends first
    p->stop = 1;
    p->job.fetch_add(1, std::memory_order_release);
    p->job.notify_all();
    if (p->handles)
        for (int j = 0; j < p->threads; j++)
            vx_thread_join(&p->handles[j]);
    free(p->handles);
    delete p;
}
