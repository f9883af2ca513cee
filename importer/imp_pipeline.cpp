// The pipeline's process-wide state: start-up tuning from the environment,
// the reader threads and their job taking, view and export mode with the
// readers' priority, shutdown, and the log sink.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/base/vx_base.h"
#include "core/base/worker_pool.h"
#include "importer/imp_internal.h"
#include "importer/imp_seams.h"

ImpSeams imp_seams;

namespace {

std::once_flag g_start_once;
std::atomic<ImpReaderWork> g_work{imp_reader_work};

constexpr int64_t MIB = 1 << 20;
constexpr int64_t DEFAULT_BUDGET = 800 * MIB;
constexpr int EXPORT_NICE_STEP = 5;
constexpr double READER_STOP_WAIT_MS = 10000.0;
constexpr double GPU_STOP_WAIT_MS = 10000.0;
// A bit in CapEff of /proc/self/status.
constexpr int CAP_SYS_NICE_BIT = 23;

pid_t current_tid()
{
    return (pid_t)syscall(SYS_gettid);
}

// A decimal int32 with optional sign and surrounding blanks; 0 with *out set,
// -1 for anything else (no digits, trailing text, a value beyond int32).
int parse_int(const char *s, int *out)
{
    while (*s == ' ' || *s == '\t')
        s++;
    int neg = 0;
    if (*s == '-' || *s == '+')
        neg = *s++ == '-';
    if (*s < '0' || *s > '9')
        return -1;
    int64_t v = 0;
    while (*s >= '0' && *s <= '9') {
        v = v * 10 + (*s++ - '0');
        if (v > (int64_t)INT_MAX + 1)
            return -1;
    }
    while (*s == ' ' || *s == '\t' || *s == '\n')
        s++;
    if (*s)
        return -1;
    v = neg ? -v : v;
    if (v > INT_MAX || v < INT_MIN)
        return -1;
    *out = (int)v;
    return 0;
}

// A positive environment number, or 0 when unset, not a number or not > 0.
int env_positive(const char *name)
{
    const char *s = getenv(name);
    int v = 0;
    if (!s || parse_int(s, &v) != 0 || v <= 0)
        return 0;
    return v;
}

// LIRVO_IMPORT_TUNE as "%d,%d,%d": up to three numbers, each ended by a comma
// or the end; reading stops at the first field that is not a number in
// int32 range. Returns how many were read.
int parse_tune(const char *text, int vals[3])
{
    char buf[64];
    snprintf(buf, sizeof buf, "%s", text);
    int n = 0;
    char *p = buf;
    while (n < 3 && *p) {
        char *end = strchr(p, ',');
        if (end)
            *end = 0;
        if (parse_int(p, &vals[n]) != 0)
            break;
        n++;
        if (!end)
            break;
        p = end + 1;
    }
    return n;
}

// Whether the process may set a reader back to its start value after
// lowering it: CAP_SYS_NICE, or an RLIMIT_NICE that allows it.
bool can_restore_priority(int start_nice)
{
    if (imp_seams.refuse_raise.load())
        return false;
    FILE *f = fopen("/proc/self/status", "r");
    if (f) {
        char line[256];
        unsigned long long caps = 0;
        while (fgets(line, sizeof line, f))
            if (sscanf(line, "CapEff: %llx", &caps) == 1)
                break;
        fclose(f);
        if (caps >> CAP_SYS_NICE_BIT & 1)
            return true;
    }
    struct rlimit rl;
    if (getrlimit(RLIMIT_NICE, &rl) != 0)
        return false;
    if (rl.rlim_cur == RLIM_INFINITY)
        return true;
    // The limit r allows nice values down to 20 - r.
    return 20 - (long long)rl.rlim_cur <= start_nice;
}

// Sets thread i to the mode's priority; the queue lock is held.
void apply_priority(int i, int export_mode)
{
    ImpPipeline &p = imp_pipe();
    if (!p.tids[i])
        return;
    int want = p.nice_start[i];
    if (export_mode) {
        if (!can_restore_priority(p.nice_start[i])) {
            if (!p.priority_warned) {
                p.priority_warned = 1;
                imp_log("mode: reader priority unchanged");
            }
            return;
        }
        want = p.nice_start[i] + EXPORT_NICE_STEP > 19 ? 19 : p.nice_start[i] + EXPORT_NICE_STEP;
    }
    setpriority(PRIO_PROCESS, (id_t)p.tids[i], want);
}

// Takes a node for reader `index` by the queue rules; null when the thread
// is to leave.
ImportFrameNode *reader_take(int index)
{
    ImpPipeline &p = imp_pipe();
    const bool view = index < p.view_readers;
    std::unique_lock<std::mutex> lk(p.queue_lock);
    for (;;) {
        if (p.stop.load())
            return nullptr;
        const bool may_take = (view || p.export_mode.load()) && !imp_seams.hold_readers;
        if (p.queue_head && may_take)
            break;
        (view ? p.view_cond : p.extra_cond).wait(lk);
    }
    ImportFrameNode *n = p.queue_head;
    p.queue_head = n->nextInQueue;
    if (!p.queue_head)
        p.queue_tail = nullptr;
    n->nextInQueue = nullptr;
    n->state = IMP_NODE_READING;
    n->session->readers_at_work.fetch_add(1);
    return n;
}

void reader_finish(ImportFrameNode *n, int rc)
{
    ImportClip *c = n->session;
    std::lock_guard<std::mutex> lk(c->lock);
    n->state = rc == 0 ? IMP_NODE_READY : IMP_NODE_FAILED;
    c->readers_at_work.fetch_sub(1);
    c->cond.notify_all();
}

void *reader_main(void *arg)
{
    ImpPipeline &p = imp_pipe();
    const int index = (int)(intptr_t)arg;
    {
        std::lock_guard<std::mutex> lk(p.queue_lock);
        p.tids[index] = current_tid();
        errno = 0;
        int nv = getpriority(PRIO_PROCESS, (id_t)p.tids[index]);
        p.nice_start[index] = errno ? 0 : nv;
        if (p.export_mode.load())
            apply_priority(index, 1);
    }
    for (;;) {
        ImportFrameNode *n = reader_take(index);
        if (!n)
            break;
        const double t0 = vx_clock_ms();
        ImpReaderWork work = g_work.load();
        const int rc = work ? work(index, n) : -1;
        p.reader_busy_us.fetch_add((int64_t)((vx_clock_ms() - t0) * 1000.0));
        reader_finish(n, rc);
    }
    std::lock_guard<std::mutex> lk(p.queue_lock);
    p.ended++;
    p.ended_cond.notify_all();
    return nullptr;
}

void pipeline_start_once()
{
    ImpPipeline &p = imp_pipe();
    const int test_p = imp_seams.processors.load();
    const int procs = test_p > 0 ? test_p : vx_cpu_count();
    p.processors = procs;
    p.prefetch_depth = 6;
    p.in_flight = 3;

    int tune_readers = 0;
    if (const char *t = getenv("LIRVO_IMPORT_TUNE")) {
        int v[3] = {0, 0, 0};
        int n = parse_tune(t, v);
        if (n >= 1)
            tune_readers = v[0];
        if (n >= 2 && v[1] > 0)
            p.prefetch_depth = v[1];
        if (n >= 3 && v[2] > 0)
            p.in_flight = v[2] > IMP_MAX_READERS ? IMP_MAX_READERS : v[2];
    }
    if (int mb = env_positive("LIRVO_IMPORT_CLIPMB"))
        p.budget.store((int64_t)mb * MIB);

    int v = 1;
    if (tune_readers >= 1 && tune_readers <= IMP_MAX_READERS)
        v = tune_readers;
    else if (procs >= 5)
        v = 3;
    else if (procs >= 3)
        v = 2;
    int t = procs / 2 > v ? procs / 2 : v;
    if (int x = env_positive("LIRVO_IMPORT_XREADERS"))
        t = x;
    t = t > IMP_MAX_READERS ? IMP_MAX_READERS : t;
    t = t < v ? v : t;
    p.view_readers = v;

    imp_log("pipeline: readers %d (export %d), prefetch %d, in flight %d, clip cache %d MB", v, t,
            p.prefetch_depth, p.in_flight, (int)(p.budget.load() / MIB));

    for (int i = 0; i < t; i++)
        if (vx_thread_start(&p.threads[i], 0, reader_main, (void *)(intptr_t)i) == 0)
            p.thread_count = i + 1;
    if (p.thread_count == 0) {
        // Nobody would ever read a queued frame: the pipeline is stopped as
        // at shutdown, so that requests fail at once instead of waiting.
        imp_log("pipeline: no reader thread could be started; frames cannot be read");
        p.stop.store(1);
    }

    int c = procs < 5 ? 1 : 3;
    if (int x = env_positive("LIRVO_IMPORT_COPYTH"))
        c = x;
    p.copy_threads = c;
    p.export_copy_threads = procs / 2 > c ? procs / 2 : c;
    p.view_pool = pool_create(c);
    p.export_pool = pool_create(p.export_copy_threads);
    p.started.store(1);
}

}  // namespace

ImpPipeline &imp_pipe()
{
    // Never destroyed: reader threads may still wait on its conditions when
    // the process ends. The clip cache budget holds its default from the
    // start: memory estimates are asked for before the first frame.
    static ImpPipeline *p = [] {
        auto *q = new ImpPipeline();
        q->budget.store(DEFAULT_BUDGET);
        return q;
    }();
    return *p;
}

void imp_pipeline_start()
{
    std::call_once(g_start_once, pipeline_start_once);
}

void imp_log_to(ImpLogSink sink, const char *fmt, va_list ap)
{
    if (!sink)
        return;
    char line[1024];
    // Numbers with a decimal point whatever locale the host has set.
    vx_vsnprintf_c(line, sizeof line, fmt, ap);
    sink(line);
}

void imp_log(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    imp_log_to(imp_pipe().sink.load(), fmt, ap);
    va_end(ap);
}

void imp_set_reader_work(ImpReaderWork work)
{
    g_work.store(work);
}

void imp_set_log_sink(ImpLogSink sink)
{
    imp_pipe().sink.store(sink);
}

void imp_set_cpu_only(int on)
{
    imp_pipe().cpu_only.store(on != 0);
}

void imp_set_export_mode(int on)
{
    imp_pipeline_start();
    ImpPipeline &p = imp_pipe();
    const int want = on != 0;
    if (p.export_mode.exchange(want) == want)
        return;
    imp_log("mode: %s", want ? "export (all readers below normal priority, wider copy)" : "view");
    std::lock_guard<std::mutex> lk(p.queue_lock);
    for (int i = 0; i < p.thread_count; i++)
        apply_priority(i, want);
    p.extra_cond.notify_all();
}

void imp_session_register(ImportClip *c)
{
    std::lock_guard<std::mutex> lk(imp_pipe().live_lock);
    c->next_live = imp_pipe().live;
    imp_pipe().live = c;
}

void imp_session_unregister(ImportClip *c)
{
    std::lock_guard<std::mutex> lk(imp_pipe().live_lock);
    for (ImportClip **pp = &imp_pipe().live; *pp; pp = &(*pp)->next_live)
        if (*pp == c) {
            *pp = c->next_live;
            break;
        }
    c->next_live = nullptr;
}

void imp_shutdown(void)
{
    ImpPipeline &p = imp_pipe();
    if (!p.started.load())
        return;
    {
        std::unique_lock<std::mutex> lk(p.queue_lock);
        p.stop.store(1);
        p.view_cond.notify_all();
        p.extra_cond.notify_all();
        if (p.thread_count > 0) {
            int want = 0;
            for (int i = 0; i < p.thread_count; i++)
                want += p.threads[i].started;
            const bool all = p.ended_cond.wait_for(lk, std::chrono::duration<double, std::milli>(READER_STOP_WAIT_MS),
                                                   [&] { return p.ended >= want; });
            lk.unlock();
            for (int i = 0; i < p.thread_count; i++) {
                if (all) {
                    vx_thread_join(&p.threads[i]);
                } else if (p.threads[i].started) {
                    pthread_detach(p.threads[i].handle);
                    p.threads[i].started = 0;
                }
            }
            lk.lock();
            p.thread_count = 0;
        }
    }
    // The readers are gone, so nothing new reaches the GPU thread: it ends
    // once its frames in flight are done.
    imp_gpu_stop(GPU_STOP_WAIT_MS);
    // Nobody reads queued nodes any more: cancel them so that no request
    // waits for them.
    std::lock_guard<std::mutex> live(p.live_lock);
    for (ImportClip *c = p.live; c; c = c->next_live) {
        std::lock_guard<std::mutex> lk(c->lock);
        imp_cancel_queued(c);
        c->cond.notify_all();
    }
}
