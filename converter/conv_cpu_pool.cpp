// Row pieces of a developed slot on worker threads.
#include "converter/conv_cpu_pool.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "converter/conv_pipeline_internal.h"
#include "converter/conv_threads.h"
#include "core/develop/gldev/developer.h"

struct CpuPool {
    RingSync sync;                     // its condition: a job or the stop
    std::condition_variable finished;  // the last worker of a job is done
    int threads;
    int stop;
    int done;       // workers that finished the current job
    int failed;     // workers with a piece of the current job that failed
    i64 generation; // job number
    Developer *dev;
    int slot, rows;
    int pieces;                   // of the current job, taken in turn
    std::atomic<int> next_piece;  // the next piece not taken
    uint16_t *output;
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
    i64 seen = 0;
    std::unique_lock<std::mutex> lk(pool->sync.lock);
    for (;;) {
        pool->sync.cond.wait(lk, [&] { return pool->stop || pool->generation != seen; });
        if (pool->stop)
            return;
        seen = pool->generation;
        Developer *dev = pool->dev;
        const int slot = pool->slot, rows = pool->rows, pieces = pool->pieces;
        uint16_t *out = pool->output;
        lk.unlock();
        int rc = 0;
        for (int k; (k = pool->next_piece.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
            const int first = (int)((i64)rows * k / pieces), end = (int)((i64)rows * (k + 1) / pieces);
            if (first < end && dev_output_rows_rgb48(dev, slot, out, first, end) != 0)
                rc = -1;
        }
        lk.lock();
        pool->failed += rc != 0;
        // Only the last worker of a job wakes the waiting thread; the others
        // wake nobody (the workers sleep on the other condition).
        if (++pool->done == pool->threads)
            pool->finished.notify_one();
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
    p->done = threads;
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
    std::lock_guard<std::mutex> lk(p->sync.lock);
    p->dev = dev;
    p->slot = slot;
    p->rows = rows;
    p->output = rgb48;
    p->pieces = p->threads * PIECES_PER_WORKER;
    p->next_piece.store(0, std::memory_order_relaxed);
    p->done = 0;
    p->failed = 0;
    p->generation++;
    p->sync.cond.notify_all();
}

int cpu_pool_wait(CpuPool *p)
{
    std::unique_lock<std::mutex> lk(p->sync.lock);
    p->finished.wait(lk, [&] { return p->done >= p->threads; });
    return p->failed ? -1 : 0;
}

void cpu_pool_stop(CpuPool *p)
{
    if (!p)
        return;
    {
        std::lock_guard<std::mutex> lk(p->sync.lock);
        p->stop = 1;
        p->sync.cond.notify_all();
    }
    if (p->handles)
        for (int j = 0; j < p->threads; j++)
            vx_thread_join(&p->handles[j]);
    free(p->handles);
    delete p;
}
