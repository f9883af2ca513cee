// The GPU thread: one thread with an OpenGL context of its own develops the
// readers' frames with the sessions' GPU developers (three alive at most,
// the least recently used freed first), converts each developed texture into
// the requested layout with the output pass, and reads the result back.
// Readers hand it jobs through a FIFO and wait for the answers. Frames of one
// session and level class are pipelined up to the in-flight limit, each in a
// developer slot of its own; the oldest is completed when no job can be
// taken. With persistently mapped buffers (direct mode) readers upload the
// raw samples and copy the results out themselves: the thread only develops
// into a reserved direct slot and hands the frame's fence to a pending list
// that it polls, waking the reader when the fence signalled.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/base/worker_pool.h"
#include "core/develop/gldev/gl_shader.h"
#include "core/develop/gpu/gl_context.h"
#include "importer/imp_internal.h"
#include "importer/imp_seams.h"

// Serves the readers' GPU requests on one thread that owns the OpenGL context, with all state in
// the single object returned here. imp_gpu_submit appends a job and blocks; gpu_main takes it and
// passes it to handle. Queued frames enter the ring and are answered by complete_oldest, while
// direct frames are answered once issued and finish through imp_gpu_poll. A direct frame has a
// fixed order: reserve a slot, fill its upload buffer, submit the development, wait for the event,
// copy out, free the slot. The lock guards the job list, the ring and the answers.
ImpGpuState &imp_gpu_globals()
{
    // Never destroyed: readers may still wait on it when the process ends.
    static ImpGpuState *g = new ImpGpuState();
    return *g;
}

namespace {

constexpr int POOL_THREADS = 3;
constexpr int COPY_RANGES = 4;
constexpr int ROW_STRIPS = 8;
// Items covered by one work group when imp_output_pass counts its groups: 65 items take two.
constexpr int PASS_GROUP = 64;
// OpenGL guarantees at least this many work groups in each dimension; imp_output_pass spreads
// larger counts over a second dimension.
constexpr int MAX_GROUPS_X = 65535;
constexpr const char *PASS_TEXT = "importer/output_pass.comp";
constexpr int TIME_REPORT_FRAMES = 30;
constexpr double SLOW_FRAME_MS = 40.0;

ImpGpuState &gs()
{
    return imp_gpu_globals();
}

// ---- GL object counting (test seam): the thread's table entries wrapped.

GlEntryPoints g_real;
// The counts the wrapped entries add to.
std::atomic<int64_t> &g_made = imp_seams.gl_made;
std::atomic<int64_t> &g_deleted = imp_seams.gl_deleted;

// Zero names are passed over because GL ignores them in a delete; counting them would make the
// made and deleted totals drift apart.
void count_names(std::atomic<int64_t> &to, GLsizei n, const GLuint *names)
{
    for (GLsizei i = 0; names && i < n; i++)
        if (names[i])
            to.fetch_add(1);
}
// Names are counted after a Gen call, when they exist, and before a Delete call, while they are
// still valid.
void APIENTRY c_gen_buffers(GLsizei n, GLuint *b) { g_real.GenBuffers(n, b); count_names(g_made, n, b); }
void APIENTRY c_del_buffers(GLsizei n, const GLuint *b) { count_names(g_deleted, n, b); g_real.DeleteBuffers(n, b); }
void APIENTRY c_gen_textures(GLsizei n, GLuint *t) { g_real.GenTextures(n, t); count_names(g_made, n, t); }
void APIENTRY c_del_textures(GLsizei n, const GLuint *t) { count_names(g_deleted, n, t); g_real.DeleteTextures(n, t); }
void APIENTRY c_gen_fbs(GLsizei n, GLuint *f) { g_real.GenFramebuffers(n, f); count_names(g_made, n, f); }
void APIENTRY c_del_fbs(GLsizei n, const GLuint *f) { count_names(g_deleted, n, f); g_real.DeleteFramebuffers(n, f); }
void APIENTRY c_gen_vas(GLsizei n, GLuint *v) { g_real.GenVertexArrays(n, v); count_names(g_made, n, v); }
void APIENTRY c_del_vas(GLsizei n, const GLuint *v) { count_names(g_deleted, n, v); g_real.DeleteVertexArrays(n, v); }
void APIENTRY c_gen_queries(GLsizei n, GLuint *q) { g_real.GenQueries(n, q); count_names(g_made, n, q); }
void APIENTRY c_del_queries(GLsizei n, const GLuint *q) { count_names(g_deleted, n, q); g_real.DeleteQueries(n, q); }
GLuint APIENTRY c_create_program()
{
    const GLuint p = g_real.CreateProgram();
    count_names(g_made, 1, &p);
    return p;
}
void APIENTRY c_del_program(GLuint p) { count_names(g_deleted, 1, &p); g_real.DeleteProgram(p); }
GLuint APIENTRY c_create_shader(GLenum type)
{
    const GLuint s = g_real.CreateShader(type);
    count_names(g_made, 1, &s);
    return s;
}
void APIENTRY c_del_shader(GLuint s) { count_names(g_deleted, 1, &s); g_real.DeleteShader(s); }

// Only the GPU thread draws in a process that counts (a test's); run after
// every load of the table.
void wrap_table()
{
    // The real entries are saved before they are replaced. Running this twice on one load would
    // save the wrappers themselves, and each would then call itself without end.
    g_real = vxgl;
    vxgl.GenBuffers = c_gen_buffers;
    vxgl.DeleteBuffers = c_del_buffers;
    vxgl.GenTextures = c_gen_textures;
    vxgl.DeleteTextures = c_del_textures;
    vxgl.GenFramebuffers = c_gen_fbs;
    vxgl.DeleteFramebuffers = c_del_fbs;
    vxgl.GenVertexArrays = c_gen_vas;
    vxgl.DeleteVertexArrays = c_del_vas;
    vxgl.GenQueries = c_gen_queries;
    vxgl.DeleteQueries = c_del_queries;
    vxgl.CreateProgram = c_create_program;
    vxgl.DeleteProgram = c_del_program;
    vxgl.CreateShader = c_create_shader;
    vxgl.DeleteShader = c_del_shader;
}

// ---- helpers

void drain_errors()
{
    // GL keeps errors until they are read, so old ones are cleared here to let a later GetError
    // speak only for the calls after this point.
    while (vxgl.GetError() != GL_NO_ERROR) {
    }
}

// The ring has IMP_GPU_RING places, so the configured number is held between 1 and that. It also
// sets how many slots a developer is created with.
int in_flight_limit()
{
    const int n = imp_pipe().in_flight;
    return n < 1 ? 1 : n > IMP_GPU_RING ? IMP_GPU_RING : n;
}

// Half and quarter frames share one class because both come from the reduced developer; the output
// pass does the further halving for quarter. A job without a node counts as class 0.
int level_class(const ImportGpuJob *j)
{
    return j->node && j->node->level != IMP_LEVEL_FULL ? 1 : 0;
}

const char *level_suffix(int level)
{
    return level == IMP_LEVEL_HALF ? " half" : level == IMP_LEVEL_QUARTER ? " quarter" : "";
}

// Answers the job; the GPU job lock is not held.
void answer(ImportGpuJob *job, int result)
{
    // The waiting reader owns the job and may drop it as soon as it sees done, so the job must not
    // be touched after the lock is released. All waiters share one condition, hence notify_all.
    std::lock_guard<std::mutex> lk(gs().lock);
    job->result = result;
    job->done = 1;
    gs().answered.notify_all();
}

// Takes the head job when the rules allow it; the GPU job lock is held.
ImportGpuJob *take_job()
{
    ImpGpuState &g = gs();
    // Only the head is looked at, so a job that cannot be taken yet also holds back those behind
    // it and the order of submission is kept.
    ImportGpuJob *j = g.head;
    if (!j)
        return nullptr;
    bool take;
    // A reservation touches no ring entry, so it need not wait for queued frames.
    if (j->kind == IMP_GPU_RESERVE) {
        take = true;
    } else if (j->direct) {
        // A direct frame picks its developer slot from a counter without looking at the ring, so
        // queued frames must have left their slots first.
        take = g.ring_count == 0;
    } else if (g.ring_count >= in_flight_limit()) {
        take = false;
    } else if (g.ring_count == 0) {
        take = true;
    } else {
        const ImportGpuJob *o = g.ring[g.ring_start].job;
        // Restricting the ring to one session and class means a further frame finds its developer
        // already made and evicts none. A release also waits for an empty ring, so no developer is
        // freed while the ring still holds its frames.
        take = j->kind == IMP_GPU_DEVELOP && j->session == o->session && level_class(j) == level_class(o);
    }
    if (!take)
        return nullptr;
    g.head = j->next;
    // imp_gpu_submit appends behind tail, so a tail left pointing at the taken job would lose the
    // next one.
    if (!g.head)
        g.tail = nullptr;
    j->next = nullptr;
    return j;
}

// Returns a reference to the clip's own pointer, so that creating and freeing a developer update
// the clip directly.
Developer *&owned(ImportClip *c, int index)
{
    return index ? c->gpu_reduced : c->gpu_full;
}

// Stamps come from one rising counter, so the smallest is the developer unused for longest.
int64_t stamp_of(ImportClip *c, int index)
{
    return index ? c->gpu_reduced_used : c->gpu_full_used;
}

// Runs on the GPU thread with its context current. Clearing the session marks the entry as free
// for imp_gpu_developer, and the clip's pointer is nulled so the next frame makes a new developer.
void free_developer(ImpGpuRecent &r)
{
    Developer *&d = owned(r.session, r.index);
    dev_free(d);
    d = nullptr;
    gs().developers.fetch_sub(1);
    r.session = nullptr;
}

// A clip can hold a full and a reduced developer, so the search goes on after a hit.
void release_session(ImportClip *c)
{
    for (ImpGpuRecent &r : gs().recent)
        if (r.session == c)
            free_developer(r);
}

// ---- completion of queued frames

struct CopyJob {
    const uint8_t *src;
    uint8_t *dst;
    int64_t bytes;
};

int copy_range(void *user, int i)
{
    auto *j = (CopyJob *)user;
    // Each range ends where the next begins, so nothing is left out or copied twice: 10 bytes
    // split into 0-2, 2-5, 5-7 and 7-10.
    const int64_t a = j->bytes * i / COPY_RANGES, b = j->bytes * (i + 1) / COPY_RANGES;
    memcpy(j->dst + a, j->src + a, (size_t)(b - a));
    return 0;
}

struct RowsJob {
    Developer *dev;
    int slot;
    uint16_t *out;
    int rows;
};

int copy_rows(void *user, int i)
{
    auto *j = (RowsJob *)user;
    // The same kind of split by rows: 1081 rows end with the strip from 945 to 1081, one row
    // longer than the first.
    return dev_output_rows_rgb48(j->dev, j->slot, j->out, j->rows * i / ROW_STRIPS, j->rows * (i + 1) / ROW_STRIPS);
}

// The node's buffer the frame lands in and its size.
uint8_t *node_target(const ImportFrameNode *n, int64_t *bytes)
{
    ImportClip *c = n->session;
    if (n->gpuKind == IMP_PIXEL_RGB48) {
        *bytes = imp_rgb48_bytes(c, (int)n->level);
        return (uint8_t *)n->rgb48;
    }
    *bytes = imp_output_bytes(c, (int)n->level, (int)n->gpuKind);
    return n->output;
}

void complete_oldest()
{
    ImpGpuState &g = gs();
    ImpGpuInFlight f;
    {
        std::lock_guard<std::mutex> lk(g.lock);
        // The entry is copied but stays in the ring until the end, which keeps its slot marked as
        // used. The reader is still blocked on the job, so its node remains valid throughout.
        f = g.ring[g.ring_start];
    }
    ImportFrameNode *n = f.job->node;
    const double t0 = vx_clock_ms();
    double t_wait = t0;
    int rc = -1;
    const char *why = "output pass";
    if (f.pass) {
        ImpGpuSlotBuffers &b = g.bufs[f.slot];
        bool ok = b.fence != nullptr;
        // Polls the fence with a zero timeout and sleeps between tries, which keeps the thread
        // from spinning. A failed wait clears ok, and the frame is then answered with an error.
        while (ok) {
            const GLenum r = vxgl.ClientWaitSync(b.fence, 0, 0);
            if (r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED)
                break;
            if (r == GL_WAIT_FAILED)
                ok = false;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (b.fence)
            vxgl.DeleteSync(b.fence);
        b.fence = nullptr;
        t_wait = vx_clock_ms();
        int64_t bytes = 0;
        uint8_t *dst = node_target(n, &bytes);
        // The node's size and the size the pass wrote are worked out separately. Copying when they
        // differ would overrun one of the two buffers.
        if (ok && dst && bytes == b.size) {
            drain_errors();
            vxgl.BindBuffer(GL_COPY_READ_BUFFER, b.read);
            const void *src = vxgl.MapBufferRange(GL_COPY_READ_BUFFER, 0, (GLsizeiptr)b.size, GL_MAP_READ_BIT);
            if (src) {
                CopyJob cj = {(const uint8_t *)src, dst, bytes};
                // The pool threads only copy memory; mapping and unmapping stay on this thread,
                // where the context is current.
                rc = pool_run(g.pool, COPY_RANGES, copy_range, &cj);
                vxgl.UnmapBuffer(GL_COPY_READ_BUFFER);
            }
            vxgl.BindBuffer(GL_COPY_READ_BUFFER, 0);
            if (rc == 0 && n->gpuKind != IMP_PIXEL_RGB48)
                n->outputValid = 1;
        }
    } else {
        const int ok = dev_read_output(f.dev, f.slot);
        t_wait = vx_clock_ms();
        int w = 0, h = 0;
        dev_output_size(f.dev, &w, &h, nullptr, nullptr);
        int64_t bytes = 0;
        uint8_t *dst = node_target(n, &bytes);
        // Without the output pass the only layout available is RGB48 at 6 bytes a pixel, for
        // example 1920 x 1080 x 6 = 12441600 bytes. Another requested kind leaves rc at -1.
        if (ok == 0 && dst && n->gpuKind == IMP_PIXEL_RGB48 && bytes == (int64_t)w * h * 6) {
            RowsJob rj = {f.dev, f.slot, (uint16_t *)dst, h};
            rc = pool_run(g.pool, ROW_STRIPS, copy_rows, &rj);
        }
        why = dev_last_error(f.dev);
    }
    const double t1 = vx_clock_ms();
    if (rc != 0)
        imp_log("GPU frame failed: %s", why);
    n->readbackWaitMs = t_wait - t0;
    n->copyMs = t1 - t_wait;
    // Issue time and completion time are added, in milliseconds, and stored as microseconds.
    imp_pipe().gpu_busy_us.fetch_add((int64_t)((f.issue_ms + t1 - t0) * 1000.0));
    imp_log("  GPU frame %lld%s: issue %.1f, wait %.1f, rows %.1f ms", (long long)n->frame,
            level_suffix((int)n->level), f.issue_ms, t_wait - t0, t1 - t_wait);
    {
        std::lock_guard<std::mutex> lk(g.lock);
        // The slot is given up and the job answered under one lock, so answer(), which takes the
        // lock itself, cannot be used here. The job and its node may be gone once the lock is
        // released.
        g.ring_start = (g.ring_start + 1) % IMP_GPU_RING;
        g.ring_count--;
        f.job->result = rc == 0 ? 0 : -1;
        f.job->done = 1;
        g.answered.notify_all();
    }
}

// ---- jobs

// The session's developer of the node's level class, its use stamped, and
// its developed size; null when it cannot be made. The node takes the
// developer's settings generation: until the release a settings change asks
// for, frames are still developed with the settings before it.
Developer *stamped_developer(ImportClip *c, ImportFrameNode *n, int *w, int *h)
{
    // Half and quarter both select the reduced developer.
    const int index = n->level != IMP_LEVEL_FULL;
    (index ? c->gpu_reduced_used : c->gpu_full_used) = ++gs().use_counter;
    Developer *dev = imp_gpu_developer(c, index);
    if (dev) {
        dev_output_size(dev, w, h, nullptr, nullptr);
        n->gen.store(index ? c->gpu_reduced_gen : c->gpu_full_gen);
    }
    return dev;
}

// One development on the card into slot t, its failure logged; the test
// switch fails the chosen one as the card would.
int develop(Developer *dev, const SourceFrame *frame, int t)
{
    int fail_in = imp_seams.gpu_fail_develop.load();
    // Counts the switch down by one per development and stops below zero. From 2, two developments
    // pass and the third, which reads 0, fails; at -1 the switch is off.
    while (fail_in >= 0 && !imp_seams.gpu_fail_develop.compare_exchange_weak(fail_in, fail_in - 1)) {
    }
    if (fail_in == 0) {
        imp_log("GPU frame failed: test failure");
        return -1;
    }
    if (dev_develop(dev, frame, t) != 0) {
        imp_log("GPU frame failed: %s", dev_last_error(dev));
        return -1;
    }
    return 0;
}

void develop_queued(ImportGpuJob *job)
{
    ImpGpuState &g = gs();
    const double t0 = vx_clock_ms();
    ImportClip *c = job->session;
    ImportFrameNode *n = job->node;
    bool used[IMP_GPU_RING] = {};
    {
        std::lock_guard<std::mutex> lk(g.lock);
        // The ring starts at ring_start and wraps, so its places are walked modulo its size to
        // collect the slots still waiting to be read back.
        for (int i = 0; i < g.ring_count; i++)
            used[g.ring[(g.ring_start + i) % IMP_GPU_RING].slot] = true;
    }
    int t = 0;
    // take_job admits a frame only below the in-flight limit, so a free slot exists and the first
    // one is below that limit too.
    while (t < IMP_GPU_RING - 1 && used[t])
        t++;
    int w = 0, h = 0;
    Developer *dev = stamped_developer(c, n, &w, &h);
    if (!dev) {
        answer(job, -1);
        return;
    }
    if (develop(dev, job->frame, t) != 0) {
        answer(job, -1);
        return;
    }
    // Without the program the result stays in the developer's slot, and complete_oldest reads it
    // from there.
    const int pass = g.program != 0;
    if (pass && imp_output_pass(dev, t, (int)n->gpuKind, w, h, 0, n->level == IMP_LEVEL_QUARTER) != 0) {
        imp_log("GPU output pass failed");
        answer(job, -1);
        return;
    }
    std::lock_guard<std::mutex> lk(g.lock);
    // The job is not answered here on success: its reader keeps waiting until complete_oldest has
    // filled the node.
    g.ring[(g.ring_start + g.ring_count) % IMP_GPU_RING] = {job, dev, t, h, pass, vx_clock_ms() - t0};
    g.ring_count++;
    if (g.ring_count > g.most_in_flight.load())
        g.most_in_flight.store(g.ring_count);
}

// ---- direct frames

void unmap_buffer(ImpMappedBuffer *b)
{
    // Also cleans up a half-made buffer that has a name but no mapping. The count of mapped
    // buffers falls only for those that were mapped.
    if (b->mapped) {
        vxgl.BindBuffer(GL_COPY_WRITE_BUFFER, b->name);
        vxgl.UnmapBuffer(GL_COPY_WRITE_BUFFER);
        vxgl.BindBuffer(GL_COPY_WRITE_BUFFER, 0);
        gs().mapped.fetch_sub(1);
    }
    if (b->name)
        vxgl.DeleteBuffers(1, &b->name);
    *b = ImpMappedBuffer{};
}

GLuint take_query()
{
    ImpGpuState &g = gs();
    // 0 means no name was free; GL does not hand out 0 as a query name.
    return g.query_free_count > 0 ? g.query_free[--g.query_free_count] : 0;
}

void give_query(GLuint q)
{
    ImpGpuState &g = gs();
    // Accepts 0, so callers can give back a name they did not get.
    if (q && g.query_free_count < IMP_GPU_QUERY_NAMES)
        g.query_free[g.query_free_count++] = q;
    g.queries_free_now.store(g.query_free_count);
}

// Kind 3: the first free direct slot, its buffers grown to the job's sizes.
void reserve_slot(ImportGpuJob *job)
{
    ImpGpuState &g = gs();
    int i = 0;
    // The acquire pairs with the release in imp_gpu_direct_free: a slot seen as free is one whose
    // reader has finished with its memory. hold_slots makes all slots look busy.
    while (i < IMP_DIRECT_SLOTS && (g.hold_slots.load() || g.slots[i].busy.load(std::memory_order_acquire)))
        i++;
    if (i == IMP_DIRECT_SLOTS) {
        g.busy_answers.fetch_add(1);
        // 1 tells the reader that no slot is free at the moment, as opposed to -1 for a failure.
        answer(job, 1);
        return;
    }
    ImpDirectSlot &s = g.slots[i];
    // Growing replaces the buffer and its mapping, which is possible here because no reader holds
    // the slot.
    if (job->upload_size <= 0 || job->readback_size <= 0 || imp_gl_mapped_buffer(&s.upload, job->upload_size, 1) != 0 ||
        imp_gl_mapped_buffer(&s.readback, job->readback_size, 0) != 0) {
        imp_log("GPU direct buffers failed");
        answer(job, -1);
        return;
    }
    // Marked busy only after both buffers exist, so a failure leaves the slot free.
    s.busy.store(1);
    job->upload_slot = job->readback_slot = i;
    answer(job, 0);
}

// Bytes the output pass writes for the kind at the developed size.
int64_t pass_bytes(int kind, int width, int height, int quarter)
{
    // Follows the same size rules as imp_output_pass, so develop_direct can compare the result
    // with the reader's size before anything is written. A change to one has to be made in the
    // other.
    const int code = imp_gpu_format_code(kind);
    quarter = quarter && (code == 1 || code == 2 || code == 3);
    const int rb = imp_row_bytes(code == 0 ? (int)IMP_PIXEL_RGB48 : kind, quarter ? width / 2 : width);
    return rb < 0 ? -1 : (int64_t)rb * (quarter ? height / 2 : height);
}

void develop_direct(ImportGpuJob *job)
{
    ImpGpuState &g = gs();
    const double t0 = vx_clock_ms();
    ImportClip *c = job->session;
    ImportFrameNode *n = job->node;
    const int index = n->level != IMP_LEVEL_FULL;
    const int si = job->upload_slot;
    // The slot must come from an earlier reservation, and the event is needed because the answer
    // to this job comes before the frame is finished.
    if (si < 0 || si >= IMP_DIRECT_SLOTS || !g.slots[si].busy.load() || !job->reader_event) {
        answer(job, -1);
        return;
    }
    ImpDirectSlot &s = g.slots[si];
    int w = 0, h = 0;
    Developer *dev = stamped_developer(c, n, &w, &h);
    if (!dev) {
        answer(job, -1);
        return;
    }
    // A timed frame needs a start and an end stamp. With fewer than two names free it goes
    // untimed.
    GLuint q0 = g.query_free_count >= 2 ? take_query() : 0;
    if (q0)
        vxgl.QueryCounter(q0, GL_TIMESTAMP);
    if (job->uploaded > 0)
        dev_use_uploaded_buffer(dev, s.upload.name);
    int32_t &counter = index ? c->gpu_reduced_frames : c->gpu_full_frames;
    // Successive frames of one developer rotate through its slots: with a limit of 3 they use 0,
    // 1, 2 and then 0 again.
    const int ws = counter % in_flight_limit();
    counter = (counter + 1) % (IMP_GPU_RING * IMP_DIRECT_SLOTS);
    const int quarter = n->level == IMP_LEVEL_QUARTER;
    bool failed = false;
    if (develop(dev, job->frame, ws) != 0) {
        // A development that stopped early leaves the upload named.
        dev_use_uploaded_buffer(dev, 0);
        failed = true;
    } else if (pass_bytes((int)n->gpuKind, w, h, quarter) != job->readback_size ||
               job->readback_size > s.readback.capacity ||
               imp_output_pass(dev, ws, (int)n->gpuKind, w, h, s.readback.name, quarter) != 0) {
        imp_log("GPU output pass failed");
        failed = true;
    }
    if (failed || g.pending_count >= IMP_DIRECT_SLOTS) {
        give_query(q0);
        answer(job, -1);
        return;
    }
    ImpPendingFrame &p = g.pending[g.pending_count++];
    p.fence = g.bufs[ws].fence;
    // The fence now belongs to the pending entry, and imp_gpu_poll deletes it. Left in bufs as
    // well, the next pass in this slot would delete it while it is still polled.
    g.bufs[ws].fence = nullptr;
    p.event = job->reader_event;
    p.queries[0] = q0;
    // q0 was taken with another name free, so the end stamp has its name.
    p.queries[1] = q0 ? take_query() : 0;
    if (p.queries[1])
        vxgl.QueryCounter(p.queries[1], GL_TIMESTAMP);
    p.frame = n->frame;
    g.pending_now.store(g.pending_count);
    g.queries_free_now.store(g.query_free_count);
    const double issue = vx_clock_ms() - t0;
    imp_pipe().gpu_busy_us.fetch_add((int64_t)(issue * 1000.0));
    imp_log("  GPU frame %lld%s: issue %.1f ms (direct%s)", (long long)n->frame, level_suffix((int)n->level), issue,
            job->uploaded > 0 ? "" : ", own upload");
    // This answer says that the frame was issued, not that it is done; the reader has to wait for
    // its event before using the readback buffer. What polling needs was copied into the pending
    // entry, since the job may vanish now.
    answer(job, 0);
}

// The GPU time of a finished direct frame, from its two timestamps.
void note_gpu_time(const ImpPendingFrame &p)
{
    ImpGpuState &g = gs();
    GLuint64 a = 0, b = 0;
    vxgl.GetQueryObjectui64v(p.queries[0], GL_QUERY_RESULT, &a);
    vxgl.GetQueryObjectui64v(p.queries[1], GL_QUERY_RESULT, &b);
    give_query(p.queries[0]);
    give_query(p.queries[1]);
    // The stamps are unsigned nanoseconds, so the order is tested before subtracting. A difference
    // of 12500000 gives 12.5 ms.
    const double ms = b > a ? (double)(b - a) / 1e6 : 0.0;
    if (ms > SLOW_FRAME_MS)
        imp_log("gpu time: frame %lld \xE2\x80\x94 %.1f ms", (long long)p.frame, ms);
    g.time_sum += ms;
    // The first frame sets both extremes, whatever they held before.
    g.time_min = g.time_count == 0 || ms < g.time_min ? ms : g.time_min;
    g.time_max = g.time_count == 0 || ms > g.time_max ? ms : g.time_max;
    g.time_count++;
    // The report comes at regular frame counts, but its figures cover all timed frames so far, not
    // just the latest group.
    if (g.time_count % TIME_REPORT_FRAMES == 0)
        imp_log("gpu time: %d frames, mean %.2f ms, min %.2f, max %.2f", g.time_count, g.time_sum / g.time_count,
                g.time_min, g.time_max);
}

void handle(ImportGpuJob *job)
{
    // Jobs are answered even when the GPU is unusable, as their readers would otherwise wait
    // without end.
    if (gs().state.load() != 1) {
        answer(job, -1);
        return;
    }
    switch (job->kind) {
    case IMP_GPU_RELEASE:
        release_session(job->session);
        answer(job, 0);
        return;
    case IMP_GPU_DEVELOP:
        // Direct jobs are refused outside direct mode instead of being queued, because their
        // reader expects the result in a mapped slot.
        if (!job->direct)
            develop_queued(job);
        else if (gs().direct.load())
            develop_direct(job);
        else
            answer(job, -1);
        return;
    case IMP_GPU_RESERVE:
        if (gs().direct.load())
            reserve_slot(job);
        else
            answer(job, -1);
        return;
    default:
        answer(job, -1);
        return;
    }
}

// ---- the thread

void build_pass()
{
    ImpGpuState &g = gs();
    char err[1100] = "";
    char *text = gldev_shader_text(PASS_TEXT, err, sizeof err);
    if (text) {
        GldevBuildStage stage;
        const char *parts[] = {text};
        g.program = gldev_compute_from_parts(parts, nullptr, 1, &stage, err, 1025);
        free(text);
    }
    // A failed build does not stop the thread. g.program stays 0, which turns off direct mode and
    // sends frames through the slower readback.
    if (!g.program) {
        imp_log("output pass: not built (%s), readback of RG48", err);
        return;
    }
    g.loc_w = vxgl.GetUniformLocation(g.program, "uW");
    g.loc_h = vxgl.GetUniformLocation(g.program, "uH");
    g.loc_f = vxgl.GetUniformLocation(g.program, "uF");
    g.loc_q = vxgl.GetUniformLocation(g.program, "uQ");
    g.loc_in = vxgl.GetUniformLocation(g.program, "uIn");
}

void shutdown_gl()
{
    ImpGpuState &g = gs();
    for (ImpGpuRecent &r : g.recent)
        if (r.session)
            free_developer(r);
    for (ImpGpuSlotBuffers &b : g.bufs) {
        if (b.fence)
            vxgl.DeleteSync(b.fence);
        const GLuint names[2] = {b.pass, b.read};
        for (GLuint name : names)
            if (name)
                vxgl.DeleteBuffers(1, &name);
        b = ImpGpuSlotBuffers{};
    }
    if (g.program)
        vxgl.DeleteProgram(g.program);
    g.program = 0;
    // The readers of pending direct frames wait for them.
    while (g.pending_count > 0) {
        // Polling sets the events, so readers of direct frames are woken before the mapped buffers
        // go.
        imp_gpu_poll();
        if (g.pending_count > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (ImpDirectSlot &d : g.slots) {
        unmap_buffer(&d.upload);
        unmap_buffer(&d.readback);
    }
    // All pending frames have given their names back by now, so the free list holds the complete
    // set.
    if (g.query_made > 0) {
        vxgl.DeleteQueries(g.query_free_count, g.query_free);
        g.query_free_count = g.query_made = 0;
        g.queries_free_now.store(0);
    }
    vxgl.Finish();
}

// Direct mode and timer queries, once the output pass exists.
void start_direct()
{
    ImpGpuState &g = gs();
    // Direct frames get their result from the output pass, so without the program there is nothing
    // to start.
    if (!g.program)
        return;
    if (getenv("LIRVO_IMPORT_GPUTIME") && vxgl.GenQueries && vxgl.QueryCounter && vxgl.GetQueryObjectui64v) {
        vxgl.GenQueries(IMP_GPU_QUERY_NAMES, g.query_free);
        g.query_free_count = g.query_made = IMP_GPU_QUERY_NAMES;
        g.queries_free_now.store(IMP_GPU_QUERY_NAMES);
    }
    // Persistent mapping needs BufferStorage, which a 4.3 context may lack. The environment switch
    // forces the path through the GPU thread.
    g.direct.store(vxgl.BufferStorage != nullptr && !getenv("LIRVO_IMPORT_NOFAST"));
}

// Sets up the context, the output pass and the copy pool, publishes the outcome, then works until
// it is stopped. After a failed set-up it still runs the loop, so imp_gpu_stop can end it in the
// same way.
void *gpu_main(void *)
{
    ImpGpuState &g = gs();
    ImpLogSink sink = imp_pipe().sink.load();
    char text[256] = "";
    // Developers load the table again for the context: the counting entries
    // go in after every load.
    if (imp_seams.gl_count.load())
        gl_set_after_load(wrap_table);
    // Kept apart from ok, because a context that was made has to be released even when a later
    // step fails.
    const bool made = imp_gl_context(text, sizeof text, sink) == 0;
    bool ok = made && gl_use_current_context(text, sizeof text) == 0;
    if (!ok) {
        imp_log("GL: %s (%s)", text, "no GPU, CPU path");
    } else {
        imp_log("GL: %s (%s)", text, "ok");
        if (!getenv("LIRVO_IMPORT_NOPASS"))
            build_pass();
        start_direct();
        imp_log("output: %s", g.direct.load() ? "output pass, direct (readers upload and read back)"
                              : g.program     ? "output pass, readback in GPU thread"
                                              : "readback of RG48 (no output pass)");
        imp_pipe().output_pass.store(g.program != 0);
        g.pool = pool_create(POOL_THREADS);
        if (!g.pool) {
            imp_log("GL: %s (%s)", text, "no GPU, CPU path");
            ok = false;
        }
    }
    {
        std::lock_guard<std::mutex> lk(g.lock);
        snprintf(g.text, sizeof g.text, "%s", text);
        // The state is stored before started is set, so start_once wakes to a final 1 or -1.
        g.state.store(ok ? 1 : -1);
        g.started = 1;
        g.answered.notify_all();
    }
    std::unique_lock<std::mutex> lk(g.lock);
    for (;;) {
        if (g.pending_count > 0) {
            // The lock is dropped around polling, handling and completion: these take time, and
            // answer() takes the same lock again.
            lk.unlock();
            imp_gpu_poll();
            lk.lock();
        }
        // New jobs come before completing old frames, which keeps the GPU supplied up to the
        // limit. The oldest frame is completed when the head job has to wait or there is none.
        if (ImportGpuJob *job = take_job()) {
            lk.unlock();
            handle(job);
            lk.lock();
            continue;
        }
        if (g.ring_count > 0) {
            lk.unlock();
            complete_oldest();
            lk.lock();
            continue;
        }
        // Reached only with no job that can be taken and an empty ring, so jobs queued before the
        // stop are still worked off.
        if (g.stop)
            break;
        // Pending direct frames are polled every millisecond.
        if (g.pending_count > 0)
            g.wake.wait_for(lk, std::chrono::milliseconds(1));
        else
            g.wake.wait(lk);
    }
    // Nothing in flight and no job waiting: the thread ends.
    lk.unlock();
    // GL objects are deleted while the context is still current; the context itself goes last.
    if (ok)
        shutdown_gl();
    pool_destroy(g.pool);
    g.pool = nullptr;
    if (made)
        imp_gl_context_release();
    lk.lock();
    g.ended = 1;
    g.answered.notify_all();
    return nullptr;
}

void start_once()
{
    ImpGpuState &g = gs();
    if (vx_thread_start(&g.thread, 0, gpu_main, nullptr) != 0) {
        imp_log("GL: %s (%s)", "no thread", "no GPU, CPU path");
        g.state.store(-1);
        return;
    }
    std::unique_lock<std::mutex> lk(g.lock);
    // Blocks the first caller until the set-up is over. call_once holds other callers as well, so
    // none sees an undecided state.
    g.answered.wait(lk, [&] { return g.started != 0; });
}

}  // namespace

int imp_gpu_start()
{
    std::call_once(gs().once, start_once);
    return gs().state.load();
}

int imp_gpu_state()
{
    return gs().state.load();
}

int imp_gpu_direct()
{
    return gs().state.load() == 1 && gs().direct.load();
}

// The slot is not range-checked and must be one the caller has reserved. The pointers hold until
// it is freed, after which a reservation may replace the buffers.
void imp_gpu_direct_slot(int slot, uint8_t **upload, int64_t *upload_bytes, const uint8_t **readback,
                         int64_t *readback_bytes)
{
    const ImpDirectSlot &s = gs().slots[slot];
    *upload = (uint8_t *)s.upload.mapped;
    *upload_bytes = s.upload.capacity;
    *readback = (const uint8_t *)s.readback.mapped;
    *readback_bytes = s.readback.capacity;
}

// Call it only after the result has been copied out, since another reader may get the slot at
// once. An index outside the range is ignored.
void imp_gpu_direct_free(int slot)
{
    if (slot >= 0 && slot < IMP_DIRECT_SLOTS)
        gs().slots[slot].busy.store(0, std::memory_order_release);
}

int imp_gl_mapped_buffer(ImpMappedBuffer *b, int64_t size, int write)
{
    // A buffer that is large enough is kept, so a slot soon settles at the largest size asked for.
    if (b->mapped && b->capacity >= size)
        return 0;
    unmap_buffer(b);
    if (size <= 0)
        return -1;
    ImpGpuState &g = gs();
    int fail = g.fail_maps.load();
    // Each request lowers a positive count by one and fails: a count of 2 makes the next two
    // allocations fail.
    while (fail > 0 && !g.fail_maps.compare_exchange_weak(fail, fail - 1)) {
    }
    if (fail > 0)
        return -1;
    // Persistent lets the mapping stay in place while the GPU uses the buffer, and coherent makes
    // writes visible without explicit flushes. Storage and mapping share the flags because a
    // mapping may only ask for what its storage allows.
    const GLbitfield flags = (write ? GL_MAP_WRITE_BIT : GL_MAP_READ_BIT) | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    drain_errors();
    vxgl.GenBuffers(1, &b->name);
    vxgl.BindBuffer(GL_COPY_WRITE_BUFFER, b->name);
    vxgl.BufferStorage(GL_COPY_WRITE_BUFFER, (GLsizeiptr)size, nullptr, flags);
    b->mapped = vxgl.GetError() == GL_NO_ERROR ? vxgl.MapBufferRange(GL_COPY_WRITE_BUFFER, 0, (GLsizeiptr)size, flags)
                                               : nullptr;
    vxgl.BindBuffer(GL_COPY_WRITE_BUFFER, 0);
    // Counted before the error check, because unmap_buffer subtracts one for a mapped buffer on
    // the failure path.
    if (b->mapped)
        g.mapped.fetch_add(1);
    if (!b->mapped || vxgl.GetError() != GL_NO_ERROR) {
        unmap_buffer(b);
        return -1;
    }
    b->capacity = size;
    return 0;
}

void imp_gpu_poll()
{
    ImpGpuState &g = gs();
    for (int i = 0; i < g.pending_count;) {
        ImpPendingFrame &p = g.pending[i];
        const GLenum r = vxgl.ClientWaitSync(p.fence, 0, 0);
        // Only a timeout leaves the frame pending. A failed wait also ends it and is passed on to
        // the reader through the event.
        if (r == GL_TIMEOUT_EXPIRED) {
            i++;
            continue;
        }
        vxgl.DeleteSync(p.fence);
        if (p.queries[0])
            note_gpu_time(p);
        imp_event_set(p.event, r == GL_WAIT_FAILED);
        // The last entry fills the gap, so i stays where it is and that entry is looked at next.
        // The order of pending frames is not kept.
        p = g.pending[--g.pending_count];
    }
    g.pending_now.store(g.pending_count);
}

// Blocks until the job is answered, which is why a job may live on the caller's stack. It must not
// be called from the GPU thread, which would then wait for itself.
int imp_gpu_submit(ImportGpuJob *job)
{
    if (imp_gpu_start() != 1 || !job)
        return -1;
    ImpGpuState &g = gs();
    job->result = -1;
    job->done = 0;
    job->next = nullptr;
    std::unique_lock<std::mutex> lk(g.lock);
    // Once a stop is asked for, no job may join the list: the thread could end without seeing it,
    // and its caller would wait for ever.
    if (g.stop || g.ended)
        return -1;
    if (g.tail)
        g.tail->next = job;
    else
        g.head = job;
    g.tail = job;
    g.wake.notify_one();
    g.answered.wait(lk, [job] { return job->done != 0; });
    return job->result;
}

void imp_gpu_release(ImportClip *c)
{
    // Returns early so that closing a clip does not start the GPU thread merely to free nothing.
    if (gs().state.load() != 1 || !c)
        return;
    ImportGpuJob job = {};
    job.kind = IMP_GPU_RELEASE;
    job.session = c;
    imp_gpu_submit(&job);
}

void imp_gpu_stop(double ms)
{
    ImpGpuState &g = gs();
    std::unique_lock<std::mutex> lk(g.lock);
    if (!g.thread.started)
        return;
    g.stop = 1;
    g.wake.notify_all();
    // The wait is bounded, so a driver that hangs cannot hold up the caller for longer than ms.
    const bool ended = g.answered.wait_for(lk, std::chrono::duration<double, std::milli>(ms), [&] { return g.ended != 0; });
    lk.unlock();
    if (ended) {
        vx_thread_join(&g.thread);
    } else {
        // A detached thread may run on after this. The state it uses stays alive, because
        // imp_gpu_globals does not destroy it.
        pthread_detach(g.thread.handle);
        g.thread.started = 0;
    }
}

// Returns the clip's developer or makes one, freeing the least recently used when all places are
// taken. It has to run on the GPU thread, as a developer uses the current context.
Developer *imp_gpu_developer(ImportClip *c, int index)
{
    ImpGpuState &g = gs();
    Developer *&mine = owned(c, index);
    if (mine)
        return mine;
    int slot = -1;
    for (int i = 0; i < IMP_GPU_DEVELOPERS && slot < 0; i++)
        if (!g.recent[i].session)
            slot = i;
    if (slot < 0) {
        slot = 0;
        for (int i = 1; i < IMP_GPU_DEVELOPERS; i++)
            if (stamp_of(g.recent[i].session, g.recent[i].index) <
                stamp_of(g.recent[slot].session, g.recent[slot].index))
                slot = i;
        free_developer(g.recent[slot]);
    }
    const double t0 = vx_clock_ms();
    DevSettings s;
    const NoiseModel *model;
    bool stabilize;
    {
        // The noise-model thread and the stabilisation set-up write these
        // under the session lock only.
        std::lock_guard<std::mutex> lk(c->lock);
        model = c->noise_model;
        stabilize = c->stab_ok && c->settings.stabilize;
    }
    uint32_t gen;
    {
        std::lock_guard<std::mutex> dl(c->dev_lock);
        s = c->dev;
        // Settings and generation are read under one lock, so the number stored with the developer
        // belongs to the settings it was made from.
        gen = c->settings_gen.load();
    }
    s.noise_model = model;
    s.gpu = 1;
    s.use_current_context = 1;
    // One slot for each frame that may be in flight, so queued frames do not overwrite one
    // another's results.
    s.slots = in_flight_limit();
    s.size_mode = index ? 2 : 0;
    s.gpu_encoder_input = s.texture_output = g.program != 0;
    char err[512] = "";
    Developer *dev = dev_create(c->source->ops->first_dng(c->source), &s, err, sizeof err);
    if (dev) {
        // The node buffers are sized by the levels found at open.
        int w = 0, h = 0, want_w, want_h;
        dev_output_size(dev, &w, &h, nullptr, nullptr);
        imp_level_size(c, index ? IMP_LEVEL_HALF : IMP_LEVEL_FULL, &want_w, &want_h);
        if (w != want_w || h != want_h) {
            snprintf(err, sizeof err, "output %dx%d, expected %dx%d", w, h, want_w, want_h);
            dev_free(dev);
            dev = nullptr;
        }
    }
    if (!dev) {
        imp_log("GPU session failed: %s", err);
        return nullptr;
    }
    if (stabilize)
        dev_set_frame_callback(dev, imp_stab_callback, c);
    // The developer is registered only after the checks. After a failure the place stays free,
    // even if an older developer was evicted for it.
    mine = dev;
    (index ? c->gpu_reduced_gen : c->gpu_full_gen) = gen;
    g.recent[slot] = {c, index};
    g.developers.fetch_add(1);
    imp_log("GPU session %s: %.1f ms", index ? "half" : "full", vx_clock_ms() - t0);
    return dev;
}

int imp_output_pass(Developer *dev, int slot, int kind, int width, int height, GLuint buffer, int quarter)
{
    ImpGpuState &g = gs();
    const int code = imp_gpu_format_code(kind);
    const int sized_kind = code == 0 ? (int)IMP_PIXEL_RGB48 : kind;
    // Only three layout codes can be halved again here; the others are written at the developed
    // size.
    quarter = quarter && (code == 1 || code == 2 || code == 3);
    const int ow = quarter ? width / 2 : width, oh = quarter ? height / 2 : height;
    const int rb = imp_row_bytes(sized_kind, ow);
    if (rb <= 0 || ow < 1 || oh < 1 || slot < 0 || slot >= IMP_GPU_RING)
        return -1;
    const int64_t bytes = (int64_t)rb * oh;
    const GLuint tex = dev_slot_texture(dev, slot);
    if (!tex)
        return -1;
    ImpGpuSlotBuffers &b = g.bufs[slot];
    drain_errors();
    // Both buffers grow together and do not shrink. After an error the capacity is set to 0, so
    // the next frame tries the allocation again.
    if (b.capacity < bytes) {
        if (!b.pass)
            vxgl.GenBuffers(1, &b.pass);
        if (!b.read)
            vxgl.GenBuffers(1, &b.read);
        vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, b.pass);
        vxgl.BufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)bytes, nullptr, GL_DYNAMIC_COPY);
        vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, b.read);
        vxgl.BufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)bytes, nullptr, GL_STREAM_READ);
        vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        if (vxgl.GetError() != GL_NO_ERROR) {
            b.capacity = 0;
            return -1;
        }
        b.capacity = bytes;
    }
    vxgl.UseProgram(g.program);
    vxgl.Uniform1i(g.loc_w, width);
    vxgl.Uniform1i(g.loc_h, height);
    vxgl.Uniform1i(g.loc_f, code);
    vxgl.Uniform1i(g.loc_q, quarter);
    vxgl.Uniform1i(g.loc_in, 0);
    vxgl.ActiveTexture(GL_TEXTURE0);
    vxgl.BindTexture(GL_TEXTURE_2D, tex);
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, b.pass);
    const int64_t n = code == 6 ? (int64_t)(width + 47) / 48 * 8 * height : (int64_t)(width / 2) * oh;
    const int64_t groups = (n + PASS_GROUP - 1) / PASS_GROUP;
    // 4096 x 2160 without quartering gives 2048 x 2160 = 4423680 items, or 69120 groups. That
    // exceeds one dimension, so 65535 x 2 groups are dispatched, which is more than needed.
    const int64_t gx = groups < MAX_GROUPS_X ? groups : MAX_GROUPS_X, gy = (groups + gx - 1) / gx;
    vxgl.DispatchCompute((GLuint)gx, (GLuint)gy, 1);
    // Makes the shader's writes visible to the buffer copy below; without it the copy could read
    // old contents.
    vxgl.MemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, 0);
    vxgl.BindTexture(GL_TEXTURE_2D, 0);
    vxgl.UseProgram(0);
    vxgl.BindBuffer(GL_COPY_READ_BUFFER, b.pass);
    // A direct frame goes into the reader's mapped buffer, a queued one into b.read for
    // complete_oldest to map.
    vxgl.BindBuffer(GL_COPY_WRITE_BUFFER, buffer ? buffer : b.read);
    vxgl.CopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0, (GLsizeiptr)bytes);
    vxgl.BindBuffer(GL_COPY_READ_BUFFER, 0);
    vxgl.BindBuffer(GL_COPY_WRITE_BUFFER, 0);
    if (b.fence)
        vxgl.DeleteSync(b.fence);
    // Placed after the copy, so a signalled fence means the bytes have reached the target buffer.
    b.fence = vxgl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    b.size = bytes;
    // The fence is later polled with a zero timeout and no flush flag, so without this flush it
    // might not reach the GPU and would not signal.
    vxgl.Flush();
    return vxgl.GetError() == GL_NO_ERROR && b.fence ? 0 : -1;
}
