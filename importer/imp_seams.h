// The importer's test seams: forced failures, holds and figures of its
// threads. The product keeps every value of ImpSeams at rest (nothing forced,
// nothing held, the real processor count) and only counts into the figures;
// the functions that turn the values or read the threads' state exist only
// where VX_TESTING is defined (the test programs and the benchmarks).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "importer/imp_internal.h"

// Called by a settings change between its cancel and its session lock.
typedef void (*ImpApplyHook)(ImportClip *c);
// Called by a clip open by name between its first and its second open.
typedef void (*ImpOpenHook)(const char16_t *path);

struct ImpSeams {
    std::atomic<const char *> gl_renderer{nullptr};  // checked instead of the context's renderer text
    std::atomic<int> gl_refuse_profiles{0};          // no versioned context
    std::atomic<int> gl_count{0};                     // the GPU thread counts its GL objects
    std::atomic<int64_t> gl_made{0}, gl_deleted{0};   // GL objects counted so far
    std::atomic<int> gpu_fail_develop{-1};            // developments until one fails; -1 none
    std::atomic<int> processors{0};                   // processors the pipeline sees; 0 the real count
    std::atomic<int> refuse_raise{0};                 // the process cannot raise priority back
    int hold_readers = 0;                             // readers take no node; under the queue lock
    std::atomic<int> fail_allocs{0};                  // node and buffer allocations still to fail
    // Direct frames whose samples the readers uploaded packed and as stored.
    std::atomic<int64_t> uploads_packed{0}, uploads_stored{0};
    std::atomic<ImpApplyHook> apply_cancelled{nullptr};
    std::atomic<ImpOpenHook> between_opens{nullptr};
};
extern ImpSeams imp_seams;

// ---- The state of the importer's own threads, shared with the seams below.

// Preparation requests waiting at most; further ones are dropped.
constexpr int IMP_PREPARE_JOBS = 16;
// Timer-query names the GPU thread keeps.
constexpr int IMP_GPU_QUERY_NAMES = 20;

// The deferred-free thread's stack of buffers.
struct ImpDeferred {
    std::mutex lock;
    std::condition_variable cond;   // the thread waits for work (or the hold to end)
    std::condition_variable idle;   // the stack became empty
    void *stack[IMP_DEFERRED_STACK];
    int depth;
    int state;                      // 0 not tried, 1 running, -1 could not start
    int hold;
    VxThread thread;
};
ImpDeferred &imp_deferred();

struct ImpPrepareJob {
    ImportClip *c;
    int64_t bytes, limit;
};

// The thread that prepares large buffers ahead of the readers.
struct ImpPreparer {
    std::mutex lock;
    std::condition_variable cond;  // a job arrived, or the hold ended
    std::condition_variable idle;  // a job finished
    ImpPrepareJob jobs[IMP_PREPARE_JOBS];
    int count;
    ImportClip *busy;              // the session of the job being made
    int state;                     // 0 not tried, 1 running, -1 could not start
    int hold;
    VxThread thread;
};
ImpPreparer &imp_preparer();

struct ImpGpuSlotBuffers {
    GLuint pass, read;
    int64_t capacity;
    GLsync fence;
    int64_t size;
};

struct ImpGpuInFlight {
    ImportGpuJob *job;
    Developer *dev;
    int slot;
    int rows;
    int pass;
    double issue_ms;
};

struct ImpGpuRecent {
    ImportClip *session;  // null: a free entry
    int index;
};

// Busy from the reservation until the reader gives the slot back.
struct ImpDirectSlot {
    ImpMappedBuffer upload, readback;
    std::atomic<int> busy;
};

// A direct frame whose results are on their way into its read-back buffer.
struct ImpPendingFrame {
    GLsync fence;
    ImpReaderEvent *event;
    GLuint queries[2];  // start and end timestamps, 0 without timing
    int64_t frame;
};

// The GPU thread's state (imp_gpu.cpp).
struct ImpGpuState {
    std::once_flag once;
    std::mutex lock;                  // the GPU job lock
    std::condition_variable wake;     // jobs or stop for the thread
    std::condition_variable answered; // a job was answered, or the thread started or ended
    std::atomic<int> state{0};
    int started, ended, stop;
    ImportGpuJob *head, *tail;
    VxThread thread;
    char text[256];
    GLuint program;
    GLint loc_w, loc_h, loc_f, loc_q, loc_in;
    WorkerPool *pool;
    ImpGpuSlotBuffers bufs[IMP_GPU_RING];
    ImpGpuInFlight ring[IMP_GPU_RING];
    int ring_start, ring_count;
    ImpGpuRecent recent[IMP_GPU_DEVELOPERS];
    int64_t use_counter;
    std::atomic<int> developers{0}, most_in_flight{0};
    // direct mode
    std::atomic<int> direct{0};
    ImpDirectSlot slots[IMP_DIRECT_SLOTS];
    ImpPendingFrame pending[IMP_DIRECT_SLOTS];
    int pending_count;
    // GPU timing of direct frames
    GLuint query_free[IMP_GPU_QUERY_NAMES];
    int query_free_count, query_made;
    double time_sum, time_min, time_max;
    int time_count;
    // held and failed by the tests; counted for them
    std::atomic<int> hold_slots{0}, fail_maps{0}, mapped{0}, pending_now{0}, queries_free_now{0};
    std::atomic<int64_t> busy_answers{0};
};
ImpGpuState &imp_gpu_globals();

#ifdef VX_TESTING
// Before the GPU thread starts: the renderer text checked.
inline void imp_test_gl_renderer(const char *text) { imp_seams.gl_renderer.store(text); }
// Before the GPU thread starts: no versioned context.
inline void imp_test_gl_refuse_profiles(int on) { imp_seams.gl_refuse_profiles.store(on); }
// Before the GPU thread starts: count GL objects.
inline void imp_test_gl_count(int on) { imp_seams.gl_count.store(on); }
// GL objects the GPU thread made and deleted so far (with counting on).
inline void imp_test_gl_objects(int64_t *made, int64_t *deleted)
{
    *made = imp_seams.gl_made.load();
    *deleted = imp_seams.gl_deleted.load();
}
// GPU developers alive.
inline int imp_test_gpu_developers() { return imp_gpu_globals().developers.load(); }
// The most frames in flight at once since the start or the last reset.
inline int imp_test_gpu_most_in_flight(int reset)
{
    ImpGpuState &g = imp_gpu_globals();
    return reset ? g.most_in_flight.exchange(0) : g.most_in_flight.load();
}
// Every direct slot counts as busy while held.
inline void imp_test_hold_direct_slots(int on) { imp_gpu_globals().hold_slots.store(on); }
// The next n buffer mappings fail.
inline void imp_test_fail_maps(int n) { imp_gpu_globals().fail_maps.store(n); }
// Direct slots: busy now, frames pending, buffers mapped, reservations
// answered "busy" so far.
inline void imp_test_direct_counts(int *busy, int *pending, int *mapped, int64_t *busy_answers)
{
    ImpGpuState &g = imp_gpu_globals();
    *busy = 0;
    for (const ImpDirectSlot &s : g.slots)
        *busy += s.busy.load();
    *pending = g.pending_now.load();
    *mapped = g.mapped.load();
    *busy_answers = g.busy_answers.load();
}
// Timer-query names: free and made (0, 0 without timing).
inline void imp_test_gpu_queries(int *free_names, int *made)
{
    *free_names = imp_gpu_globals().queries_free_now.load();
    *made = imp_gpu_globals().query_made;
}
// The GPU thread's develop job after n more fails as a development failure
// would ("GPU frame failed: test failure"); -1: none.
inline void imp_test_gpu_fail_develop(int n) { imp_seams.gpu_fail_develop.store(n); }
// Direct frames whose samples the readers uploaded packed and as stored
// so far.
inline void imp_test_direct_uploads(int64_t *packed, int64_t *stored)
{
    *packed = imp_seams.uploads_packed.load(std::memory_order_relaxed);
    *stored = imp_seams.uploads_stored.load(std::memory_order_relaxed);
}

// Before start; 0: the real count.
inline void imp_test_set_processors(int n) { imp_seams.processors.store(n); }
// The process cannot raise priority back.
inline void imp_test_refuse_raise(int on) { imp_seams.refuse_raise.store(on); }
// Readers take no node while held.
inline void imp_test_hold_readers(int on)
{
    ImpPipeline &p = imp_pipe();
    std::lock_guard<std::mutex> lk(p.queue_lock);
    imp_seams.hold_readers = on;
    p.view_cond.notify_all();
    p.extra_cond.notify_all();
}
// fn runs inside every settings change after its cancel, before it locks
// the session (null: none).
inline void imp_test_on_apply_cancelled(ImpApplyHook fn) { imp_seams.apply_cancelled.store(fn); }
// fn runs inside every clip open by name after the file was first opened,
// before the frame source is opened (null: none).
inline void imp_test_between_opens(ImpOpenHook fn) { imp_seams.between_opens.store(fn); }
// The next n node/buffer allocations fail.
inline void imp_test_fail_allocs(int n) { imp_seams.fail_allocs.store(n); }
// Clip cache budget in bytes.
inline void imp_test_set_budget(int64_t bytes) { imp_pipe().budget.store(bytes); }
// The deferred-free thread frees nothing while held.
inline void imp_test_hold_deferred(int on)
{
    ImpDeferred &d = imp_deferred();
    std::lock_guard<std::mutex> lk(d.lock);
    d.hold = on;
    d.cond.notify_all();
}
// Buffers on the deferred stack.
inline int imp_test_deferred_depth()
{
    ImpDeferred &d = imp_deferred();
    std::lock_guard<std::mutex> lk(d.lock);
    return d.depth;
}
// Waits until the stack is empty (not held).
inline void imp_test_deferred_wait_empty()
{
    ImpDeferred &d = imp_deferred();
    std::unique_lock<std::mutex> lk(d.lock);
    d.idle.wait(lk, [&d] { return d.depth == 0; });
}
// The preparing thread makes no buffer while held.
inline void imp_test_hold_prepare(int on)
{
    ImpPreparer &p = imp_preparer();
    std::lock_guard<std::mutex> lk(p.lock);
    p.hold = on;
    p.cond.notify_all();
}
// Preparation requests waiting or being made.
inline int imp_test_prepare_pending()
{
    ImpPreparer &p = imp_preparer();
    std::lock_guard<std::mutex> lk(p.lock);
    return p.count + (p.busy != nullptr);
}
// Waits until nothing is being made (nor waits, unless held).
inline void imp_test_prepare_wait_idle()
{
    ImpPreparer &p = imp_preparer();
    std::unique_lock<std::mutex> lk(p.lock);
    p.idle.wait(lk, [&p] { return !p.busy && (!p.count || p.hold); });
}
// A session without a clip: sizes and frames from info, default settings.
inline ImportClip *imp_test_session_create(const ImportClipInfo *info)
{
    if (!info || info->width <= 0 || info->height <= 0 || info->frames <= 0)
        return nullptr;
    ImportClip *c = imp_session_alloc();
    if (c) {
        c->info = *info;
        c->active_width = info->width;
        c->active_height = info->height;
    }
    return c;
}
#endif
