// Row stripes of a developed slot on worker threads.
#include "converter/conv_cpu_pool.h"

#include <cstdlib>
#include <new>

#include "converter/conv_pipeline_internal.h"
#include "converter/conv_threads.h"
#include "core/develop/gldev/developer.h"

struct CpuPoolArg {
    CpuPool *pool;
    int index;
};

struct CpuPool {
    RingSync sync;
    int threads;
    int stop;
    int done;       // workers that finished the current job
    int failed;     // stripes of the current job that failed
    i64 generation; // job number
    Developer *dev;
    int slot, rows;
    uint16_t *output;
    VxThread *handles;
    CpuPoolArg *args;
};

namespace {

void worker_main(void *p)
{
    const CpuPoolArg *a = (const CpuPoolArg *)p;
    CpuPool *pool = a->pool;
    const int j = a->index;
    i64 seen = 0;
    std::unique_lock<std::mutex> lk(pool->sync.lock);
    for (;;) {
        pool->sync.cond.wait(lk, [&] { return pool->stop || pool->generation != seen; });
        if (pool->stop)
            return;
        seen = pool->generation;
        Developer *dev = pool->dev;
        const int slot = pool->slot, rows = pool->rows, n = pool->threads;
        uint16_t *out = pool->output;
        lk.unlock();
        const int first = (int)((i64)rows * j / n), end = (int)((i64)rows * (j + 1) / n);
        const int rc = first < end ? dev_output_rows_rgb48(dev, slot, out, first, end) : 0;
        lk.lock();
        pool->failed += rc != 0;
        pool->done++;
        pool->sync.cond.notify_all();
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
    p->args = (CpuPoolArg *)calloc((size_t)threads, sizeof(CpuPoolArg));
    if (!p->handles || !p->args) {
        cpu_pool_stop(p);
        return nullptr;
    }
    for (int j = 0; j < threads; j++) {
        p->args[j] = CpuPoolArg{p, j};
        if (conv_thread_start(&p->handles[j], worker_main, &p->args[j]) != 0) {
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
    p->done = 0;
    p->failed = 0;
    p->generation++;
    p->sync.cond.notify_all();
}

int cpu_pool_wait(CpuPool *p)
{
    std::unique_lock<std::mutex> lk(p->sync.lock);
    p->sync.cond.wait(lk, [&] { return p->done >= p->threads; });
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
    free(p->args);
    delete p;
}
