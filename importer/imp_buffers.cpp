// Frame buffers: a per-session pool of exact sizes, the process-wide
// deferred-free thread that frees large buffers off the requesting threads,
// the process-wide thread that prepares large buffers ahead of the readers,
// and the node buffers readers fill.
#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "importer/imp_internal.h"
#include "importer/imp_seams.h"
#include "platform/vx_memory.h"

// Never destroyed: its thread waits on it until the process ends.
ImpDeferred &imp_deferred()
{
    static ImpDeferred *d = new ImpDeferred();
    return *d;
}

// Never destroyed, like the deferred-free thread's state.
ImpPreparer &imp_preparer()
{
    static ImpPreparer *p = new ImpPreparer();
    return *p;
}

namespace {

// The pool keeps at least this much, or three full frames when that is more.
constexpr int64_t POOL_FLOOR_BYTES = 300LL << 20;
constexpr int DEFERRED_NICE_STEP = 5;
// Buffers from this size on are aligned to, and asked to be backed by,
// large pages.
constexpr size_t HUGE_PAGE_BYTES = (size_t)IMP_LARGE_BUFFER;
// Buffers are touched at this stride when prepared (the small page size).
constexpr size_t TOUCH_STRIDE = 4096;

std::atomic<int64_t> g_freed_bytes{0}, g_freed_us{0};

ImpDeferred &deferred() { return imp_deferred(); }
ImpPreparer &preparer() { return imp_preparer(); }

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

// Frame buffers: every cached frame is new memory, and touching it page by
// page costs more than developing the frame on a virtual machine. Frames
// below one large page take a whole one too: one fault instead of hundreds.
//
// Every frame buffer is mapped for itself and unmapped when freed. The
// allocator's own rule raises the size from which it maps blocks to the
// largest block freed so far, after which frame buffers come from its heaps,
// and with clips of several sizes coming and going those heaps only grow:
// the frames of closed sessions stayed with the process, gigabytes after a
// day of opening clips. Fixing that size at one large page keeps the frame
// buffers out of the heaps.
void *frame_alloc(size_t bytes)
{
    static const int fixed = mallopt(M_MMAP_THRESHOLD, (int)HUGE_PAGE_BYTES);
    (void)fixed;
    return vx_alloc_large(bytes < HUGE_PAGE_BYTES ? HUGE_PAGE_BYTES : bytes);
}

// The pool's byte limit for the session (see imp_release_buffer).
int64_t pool_limit(ImportClip *c)
{
    const int64_t limit = 3 * imp_frame_bytes(c, IMP_LEVEL_FULL);
    return limit < POOL_FLOOR_BYTES ? POOL_FLOOR_BYTES : limit;
}

// Whether the pool takes one more buffer of this size; the pool lock is held.
bool pool_fits(const ImportClip *c, int64_t bytes, int64_t limit)
{
    int64_t pooled = 0;
    for (int i = 0; i < c->pool_count; i++)
        pooled += c->pool[i].bytes;
    return c->pool_count <= IMP_POOL_ENTRIES - 1 && bytes > 0 && pooled + bytes <= limit;
}

// Whether the pool holds a buffer of this size; the pool lock is held.
bool pool_has(const ImportClip *c, int64_t bytes)
{
    for (int i = 0; i < c->pool_count; i++)
        if (c->pool[i].bytes == bytes)
            return true;
    return false;
}

// Preparing buffers ahead. While a session's cache grows its pool is empty,
// so every frame would go into new memory that the reader faults in, and the
// system clears, in the middle of its work. When a reader takes the pool's
// last large buffer of a size (or finds none), this thread makes the next one:
// it allocates it, touches every page and puts it into the pool if the pool
// still has no buffer of that size and room for it under the usual limits.
// It only ever adds new memory to the pool, so it never hands out a buffer a
// node holds, and at most one prepared buffer per size waits in a pool.

// Gives every page of the buffer its memory now.
void touch_pages(void *b, size_t bytes)
{
    auto *p = (volatile uint8_t *)b;
    for (size_t i = 0; i < bytes; i += TOUCH_STRIDE)
        p[i] = 0;
}

void prepare_one(const ImpPrepareJob &j)
{
    {
        std::lock_guard<std::mutex> lk(j.c->pool_lock);
        if (pool_has(j.c, j.bytes) || !pool_fits(j.c, j.bytes, j.limit))
            return;
    }
    void *b = frame_alloc((size_t)j.bytes);
    if (!b)
        return;
    touch_pages(b, (size_t)j.bytes);
    {
        std::lock_guard<std::mutex> lk(j.c->pool_lock);
        if (!pool_has(j.c, j.bytes) && pool_fits(j.c, j.bytes, j.limit)) {
            j.c->pool[j.c->pool_count++] = {b, j.bytes};
            return;
        }
    }
    free(b);
}

void *prepare_main(void *)
{
    ImpPreparer &p = preparer();
    std::unique_lock<std::mutex> lk(p.lock);
    for (;;) {
        p.cond.wait(lk, [&p] { return p.count > 0 && !p.hold; });
        const ImpPrepareJob j = p.jobs[0];
        for (int i = 1; i < p.count; i++)
            p.jobs[i - 1] = p.jobs[i];
        p.count--;
        p.busy = j.c;
        lk.unlock();
        prepare_one(j);
        lk.lock();
        p.busy = nullptr;
        p.idle.notify_all();
    }
    return nullptr;
}

// Asks for a buffer of this size in the session's pool; dropped when the
// same is asked already, the list is full or the thread does not run.
void prepare_request(ImportClip *c, int64_t bytes)
{
    const int64_t limit = pool_limit(c);
    ImpPreparer &p = preparer();
    std::lock_guard<std::mutex> lk(p.lock);
    if (p.state == 0)
        p.state = vx_thread_start(&p.thread, 0, prepare_main, nullptr) == 0 ? 1 : -1;
    if (p.state != 1 || p.count >= IMP_PREPARE_JOBS)
        return;
    for (int i = 0; i < p.count; i++)
        if (p.jobs[i].c == c && p.jobs[i].bytes == bytes)
            return;
    p.jobs[p.count++] = {c, bytes, limit};
    p.cond.notify_one();
}

// Drops the session's requests and waits until the thread no longer works
// for it.
void prepare_forget(ImportClip *c)
{
    ImpPreparer &p = preparer();
    std::unique_lock<std::mutex> lk(p.lock);
    int kept = 0;
    for (int i = 0; i < p.count; i++)
        if (p.jobs[i].c != c)
            p.jobs[kept++] = p.jobs[i];
    p.count = kept;
    p.idle.wait(lk, [&p, c] { return p.busy != c; });
}

// A pooled buffer of exactly this size, or null. Taking the last large
// buffer of a size, or finding none, asks for the next one to be made.
void *pool_take(ImportClip *c, int64_t bytes)
{
    if (bytes <= 0 || (uint64_t)bytes > SIZE_MAX)
        return nullptr;
    void *b = nullptr;
    bool more = false;
    {
        std::lock_guard<std::mutex> lk(c->pool_lock);
        for (int i = 0; i < c->pool_count; i++)
            if (c->pool[i].bytes == bytes) {
                b = c->pool[i].buffer;
                c->pool[i] = c->pool[--c->pool_count];
                more = pool_has(c, bytes);
                break;
            }
    }
    if (!more && bytes >= IMP_LARGE_BUFFER)
        prepare_request(c, bytes);
    return b;
}

}  // namespace

void *imp_alloc(size_t bytes, int zeroed)
{
    int left = imp_seams.fail_allocs.load();
    while (left > 0)
        if (imp_seams.fail_allocs.compare_exchange_weak(left, left - 1))
            return nullptr;
    if (bytes == 0)
        bytes = 1;
    if (zeroed || bytes < HUGE_PAGE_BYTES)
        return zeroed ? calloc(1, bytes) : malloc(bytes);
    return frame_alloc(bytes);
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
    void *b = pool_take(c, bytes);
    return b || bytes <= 0 ? b : imp_alloc((size_t)bytes, 0);
}

void imp_release_buffer(ImportClip *c, void *buffer, int64_t bytes)
{
    if (!buffer)
        return;
    const int64_t limit = pool_limit(c);
    {
        std::lock_guard<std::mutex> lk(c->pool_lock);
        if (pool_fits(c, bytes, limit)) {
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
    prepare_forget(c);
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
