// Frame buffers: a per-session pool of exact sizes, the process-wide
// deferred-free thread that frees large buffers off the requesting threads,
// and the node buffers readers fill.
#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "importer/imp_internal.h"

namespace {

// The pool keeps at least this much, or three full frames when that is more.
constexpr int64_t POOL_FLOOR_BYTES = 300LL << 20;
constexpr int DEFERRED_NICE_STEP = 5;
// Buffers from this size on are aligned to, and asked to be backed by,
// large pages.
constexpr size_t HUGE_PAGE_BYTES = 2u << 20;

std::atomic<int> g_fail_allocs{0};
std::atomic<int64_t> g_freed_bytes{0}, g_freed_us{0};

struct Deferred {
    std::mutex lock;
    std::condition_variable cond;   // the thread waits for work (or the hold to end)
    std::condition_variable idle;   // the stack became empty
    void *stack[IMP_DEFERRED_STACK];
    int depth;
    int state;                      // 0 not tried, 1 running, -1 could not start
    int hold;
    VxThread thread;
};
// Never destroyed: its thread waits on it until the process ends.
Deferred &deferred()
{
    static Deferred *d = new Deferred();
    return *d;
}

void *deferred_main(void *)
{
    pid_t tid = (pid_t)syscall(SYS_gettid);
    errno = 0;
    int nv = getpriority(PRIO_PROCESS, (id_t)tid);
    if (!errno)
        setpriority(PRIO_PROCESS, (id_t)tid, nv + DEFERRED_NICE_STEP > 19 ? 19 : nv + DEFERRED_NICE_STEP);
    std::unique_lock<std::mutex> lk(deferred().lock);
    for (;;) {
        deferred().cond.wait(lk, [] { return deferred().depth > 0 && !deferred().hold; });
        void *b = deferred().stack[--deferred().depth];
        lk.unlock();
        free(b);
        lk.lock();
        if (!deferred().depth)
            deferred().idle.notify_all();
    }
    return nullptr;
}

// Pushes the buffer onto the deferred stack; false when the thread does not
// run or the stack is full.
bool defer_free(void *b)
{
    std::lock_guard<std::mutex> lk(deferred().lock);
    if (deferred().state == 0)
        deferred().state = vx_thread_start(&deferred().thread, 0, deferred_main, nullptr) == 0 ? 1 : -1;
    if (deferred().state != 1 || deferred().depth >= IMP_DEFERRED_STACK)
        return false;
    deferred().stack[deferred().depth++] = b;
    deferred().cond.notify_one();
    return true;
}

}  // namespace

void *imp_alloc(size_t bytes, int zeroed)
{
    int left = g_fail_allocs.load();
    while (left > 0)
        if (g_fail_allocs.compare_exchange_weak(left, left - 1))
            return nullptr;
    if (bytes == 0)
        bytes = 1;
    if (zeroed || bytes < HUGE_PAGE_BYTES)
        return zeroed ? calloc(1, bytes) : malloc(bytes);
    // Frame buffers: every cached frame is new memory, and touching it page
    // by page costs more than developing the frame on a virtual machine.
    // Large pages, where the system gives them on request, cut the faults
    // 512-fold. They only back whole aligned 2 MiB spans, so the size is
    // rounded up to one: a frame's last partial span would otherwise take
    // hundreds of small-page faults (most of the first-touch time).
    if (bytes > SIZE_MAX - HUGE_PAGE_BYTES)
        return nullptr;
    const size_t span = (bytes + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    void *p = nullptr;
    if (posix_memalign(&p, HUGE_PAGE_BYTES, span) != 0)
        return nullptr;
    madvise(p, span, MADV_HUGEPAGE);
    return p;
}

int64_t imp_freed_bytes()
{
    return g_freed_bytes.load();
}

int64_t imp_freed_us()
{
    return g_freed_us.load();
}

void *imp_take_buffer(ImportClip *c, int64_t bytes)
{
    if (bytes <= 0 || (uint64_t)bytes > SIZE_MAX)
        return nullptr;
    {
        std::lock_guard<std::mutex> lk(c->pool_lock);
        for (int i = 0; i < c->pool_count; i++)
            if (c->pool[i].bytes == bytes) {
                void *b = c->pool[i].buffer;
                c->pool[i] = c->pool[--c->pool_count];
                return b;
            }
    }
    return imp_alloc((size_t)bytes, 0);
}

void imp_release_buffer(ImportClip *c, void *buffer, int64_t bytes)
{
    if (!buffer)
        return;
    int64_t limit = 3 * imp_frame_bytes(c, IMP_LEVEL_FULL);
    if (limit < POOL_FLOOR_BYTES)
        limit = POOL_FLOOR_BYTES;
    {
        std::lock_guard<std::mutex> lk(c->pool_lock);
        int64_t pooled = 0;
        for (int i = 0; i < c->pool_count; i++)
            pooled += c->pool[i].bytes;
        if (c->pool_count <= IMP_POOL_ENTRIES - 1 && bytes > 0 && pooled + bytes <= limit) {
            c->pool[c->pool_count++] = {buffer, bytes};
            return;
        }
    }
    if (defer_free(buffer))
        return;
    const double t0 = vx_clock_ms();
    free(buffer);
    g_freed_bytes.fetch_add(bytes > 0 ? bytes : 0);
    g_freed_us.fetch_add((int64_t)((vx_clock_ms() - t0) * 1000.0));
}

void imp_pool_clear(ImportClip *c)
{
    std::lock_guard<std::mutex> lk(c->pool_lock);
    for (int i = 0; i < c->pool_count; i++)
        free(c->pool[i].buffer);
    c->pool_count = 0;
}

int imp_node_buffer(ImportClip *c, ImportFrameNode *n, int kind)
{
    if (kind == IMP_PIXEL_RGB48) {
        if (!n->rgb48)
            n->rgb48 = (uint16_t *)imp_take_buffer(c, imp_rgb48_bytes(c, (int)n->level));
        return n->rgb48 ? 0 : -1;
    }
    if (n->output && (int)n->outputKind == kind) {
        n->outputValid = 0;
        return 0;
    }
    if (n->output)
        imp_release_buffer(c, n->output, imp_output_bytes(c, (int)n->level, (int)n->outputKind));
    n->output = nullptr;
    n->outputValid = 0;
    n->output = (uint8_t *)imp_take_buffer(c, imp_output_bytes(c, (int)n->level, kind));
    if (!n->output)
        return -1;
    n->outputKind = (uint32_t)kind;
    return 0;
}

void imp_test_fail_allocs(int n)
{
    g_fail_allocs.store(n);
}

void imp_test_hold_deferred(int on)
{
    std::lock_guard<std::mutex> lk(deferred().lock);
    deferred().hold = on;
    deferred().cond.notify_all();
}

int imp_test_deferred_depth()
{
    std::lock_guard<std::mutex> lk(deferred().lock);
    return deferred().depth;
}

void imp_test_deferred_wait_empty()
{
    std::unique_lock<std::mutex> lk(deferred().lock);
    deferred().idle.wait(lk, [] { return deferred().depth == 0; });
}
