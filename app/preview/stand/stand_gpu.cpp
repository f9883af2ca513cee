// The GPU side: the display hook's operations on the developer, the upload
// thread and the dump of one slot's picture.
#include "app/preview/stand/stand_gpu.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "app/preview/stand/stand_gl.h"
#include "app/preview/stand/stand_internal.h"
#include "core/base/vx_base.h"
#include "core/container/source/frame_source.h"
#include "core/develop/gldev/gldev.h"

namespace {

constexpr uint64_t kDisplayWaitNs = 10ull * 1000 * 1000 * 1000;
constexpr size_t kThreadStack = 1 << 20;

// The slot's frame as a frame source delivers it: its description, the
// description of the 16-bit samples and the samples themselves.
SourceFrame source_frame(const StandSlot *s)
{
    SourceFrame f{};
    f.index = s->frame;
    f.dng = s->header.dng;
    f.warp_source = f.dng.warp.planes > 0 ? s->frame : -1;
    f.warp_known = 1;
    f.samples_dng = &s->header.dng16;
    f.raw_data = s->samples;
    f.samples = s->samples;
    return f;
}

int32_t develop_slot(void *user, int si)
{
    StandGpu *g = (StandGpu *)user;
    if (!g->engine || si < 0 || si >= STAND_SLOTS_MAX)
        return -1;
    const StandSlot *s = &g->engine->slots[si];
    const SourceFrame f = source_frame(s);
    StandUpload *u = &g->uploads[si];
    GLsync upload = nullptr;
    GLuint buffer = 0;
    {
        std::lock_guard<std::mutex> lock(g->lock);
        if (g->started && u->uploadFence && u->frame == s->frame && u->record == s->record) {
            upload = u->uploadFence;
            buffer = u->buffer;
        }
    }
    if (!upload)
        return dev_develop_for_display(g->developer, &f) == 0 ? 0 : -1;
    // The slot is in use, so the upload thread leaves its record alone while
    // the development reads the buffer.
    stand_gl.WaitSync(upload, 0, GL_TIMEOUT_IGNORED);
    dev_use_uploaded_buffer(g->developer, buffer);
    const int r = dev_develop_for_display(g->developer, &f);
    GLsync done = stand_gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    stand_gl.Flush();
    GLsync old = nullptr;
    {
        std::lock_guard<std::mutex> lock(g->lock);
        old = u->displayFence;
        u->displayFence = done;
        g->uploadedDevelops++;
    }
    if (old)
        stand_gl.DeleteSync(old);
    return r == 0 ? 0 : -1;
}

void output_size(void *user, int *w, int *h)
{
    dev_output_size(((StandGpu *)user)->developer, w, h, nullptr, nullptr);
}

int32_t draw(void *user, int x, int y, int w, int h)
{
    StandGpu *g = (StandGpu *)user;
    return dev_display_output(g->developer, w, h, (GLuint)g->hook.fbo, x, y);
}

void wake_upload(void *user)
{
    StandGpu *g = (StandGpu *)user;
    std::lock_guard<std::mutex> lock(g->lock);
    g->workPending = 1;
    g->cond.notify_all();
}

// The engine's ready-slot callback (a worker, without locks).
void on_ready(void *user, int)
{
    StandGpu *g = (StandGpu *)user;
    if (g->hook.wakeUpload)
        g->hook.wakeUpload(g);
}

// One upload: the lowest ready frame at or after the seek position that the
// display has not passed and whose buffer does not hold it yet. 1 when a
// slot was handled, 0 when there was nothing to do.
int upload_pass(StandGpu *g)
{
    StandEngine *e = g->engine;
    int si = -1;
    {
        std::lock_guard<std::mutex> lock(e->stateLock);
        if (e->scrubOn || e->ringSize <= 0)
            return 0;
        const int n = e->ringSize < STAND_SLOTS_MAX ? e->ringSize : STAND_SLOTS_MAX;
        for (int i = 0; i < n; i++) {
            const StandSlot *s = &e->slots[i];
            if (s->state != STAND_SLOT_READY || !s->decoded || !s->samples || s->frame < e->seekPos)
                continue;
            if (e->shownGeneration == e->generation && s->frame <= e->shownFrame)
                continue;
            // The upload thread alone writes these fields of its records. A
            // record keeps the frame also when its upload came to no fence,
            // so that such a frame is tried once (its development uploads by
            // itself) and not again and again.
            const StandUpload *u = &g->uploads[i];
            if (u->frame == s->frame && u->record == s->record)
                continue;
            if (si < 0 || s->frame < e->slots[si].frame)
                si = i;
        }
        if (si < 0)
            return 0;
        e->slots[si].state = STAND_SLOT_IN_USE;
    }
    StandSlot *s = &e->slots[si];
    StandUpload *u = &g->uploads[si];
    GLsync upload = nullptr, display = nullptr;
    {
        std::lock_guard<std::mutex> lock(g->lock);
        upload = u->uploadFence;
        display = u->displayFence;
        u->uploadFence = nullptr;
        u->displayFence = nullptr;
        u->frame = -1;
    }
    if (display) {
        // A development may still read the buffer; after the limit it is
        // overwritten all the same.
        stand_gl.ClientWaitSync(display, GL_SYNC_FLUSH_COMMANDS_BIT, kDisplayWaitNs);
        stand_gl.DeleteSync(display);
    }
    if (upload)
        stand_gl.DeleteSync(upload);

    size_t offset = 0, bytes = 0, size = 0;
    GLsync fence = nullptr;
    if (gldev_raw_upload_span(&s->header.dng16, &offset, &bytes, &size) == 0) {
        if (!u->buffer)
            stand_gl.GenBuffers(1, &u->buffer);
        stand_gl.BindBuffer(GL_SHADER_STORAGE_BUFFER, u->buffer);
        if (u->capacity < (int64_t)size) {
            stand_gl.BufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)size, nullptr, GL_STREAM_DRAW);
            u->capacity = (int64_t)size;
        }
        stand_gl.BufferSubData(GL_SHADER_STORAGE_BUFFER, 0, (GLsizeiptr)bytes, (const uint8_t *)s->samples + offset);
        stand_gl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        // Only this thread works on its context, so an error here is this
        // upload's: a store the driver refused (out of memory) leaves the
        // buffer empty. The frame then gets no fence (its development
        // uploads by itself) and the next upload stores the buffer again
        // instead of copying into the empty one for good.
        if (gl_drain_errors(stand_gl.GetError) != GL_NO_ERROR) {
            u->capacity = 0;
        } else {
            fence = stand_gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            stand_gl.Flush();
        }
    }
    {
        // Without a fence the record holds the frame but no upload: the
        // development uploads by itself.
        std::lock_guard<std::mutex> lock(g->lock);
        u->uploadFence = fence;
        u->frame = s->frame;
        u->record = s->record;
        if (fence)
            g->uploadCount++;
    }

    std::lock_guard<std::mutex> lock(e->stateLock);
    if (si >= e->ringSize) {
        stand_release_slot(s, 1);
        s->state = STAND_SLOT_FREE;
        s->frame = -1;
    } else {
        s->state = STAND_SLOT_READY;
    }
    e->ringCond.notify_all();
    return 1;
}

void *upload_thread(void *arg)
{
    StandGpu *g = (StandGpu *)arg;
    if (gl_make_current(g->uploadContext) != 0)
        return nullptr;  // developments upload by themselves
    std::unique_lock<std::mutex> lock(g->lock);
    while (!g->stop) {
        if (!g->workPending) {
            g->cond.wait(lock);
            continue;
        }
        g->workPending = 0;
        // The pass takes stateLock, which comes before this lock.
        do {
            lock.unlock();
            const int did = upload_pass(g);
            lock.lock();
            if (!did)
                break;
        } while (!g->stop);
    }
    g->workPending = 0;
    lock.unlock();
    gl_make_current(nullptr);
    return nullptr;
}

}  // namespace

StandGpu *stand_gpu_new(const DngInfo *firstFrame, const DevSettings *settings, char *err, int errlen)
{
    StandGpu *g = new (std::nothrow) StandGpu{};
    if (!g) {
        vx_err(err, errlen, "out of memory");
        return nullptr;
    }
    for (StandUpload &u : g->uploads)
        u.frame = -1;
    g->developer = dev_create(firstFrame, settings, err, errlen);
    if (!g->developer) {
        delete g;
        return nullptr;
    }
    g->hook.user = g;
    g->hook.developSlot = develop_slot;
    g->hook.outputSize = output_size;
    g->hook.draw = draw;
    return g;
}

int stand_gpu_start_upload(StandGpu *g, StandEngine *e)
{
    if (g->started)
        return 0;
    g->engine = e;
    g->uploadContext = gl_create_shared_context();
    if (!g->uploadContext)
        return -1;
    if (vx_thread_start(&g->uploadThread, kThreadStack, upload_thread, g) != 0) {
        gl_free_shared_context(g->uploadContext);
        g->uploadContext = nullptr;
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(g->lock);
        g->started = 1;
    }
    g->hook.wakeUpload = wake_upload;
    {
        std::lock_guard<std::mutex> lock(e->stateLock);
        e->onReady = on_ready;
        e->onReadyUser = g;
    }
    wake_upload(g);  // slots that are ready already
    return 0;
}

int stand_gpu_dump_slot(StandGpu *g, const StandSlot *slot, const char *path)
{
    const SourceFrame f = source_frame(slot);
    if (dev_develop(g->developer, &f, 0) != 0 || dev_read_output(g->developer, 0) != 0)
        return -1;
    int w = 0, h = 0;
    dev_output_size(g->developer, &w, &h, nullptr, nullptr);
    const uint16_t *pixels = dev_slot_pixels(g->developer, 0);
    if (!pixels || w <= 0 || h <= 0)
        return -1;
    FILE *out = fopen(path, "wb");
    if (!out)
        return -1;
    const size_t bytes = (size_t)w * h * 6;
    const bool ok = fwrite(pixels, 1, bytes, out) == bytes;
    if (fclose(out) == 0 && ok)
        return 0;
    // A dump cut short (a full disk, a file-size limit) is no dump: it goes,
    // so that no file of the wrong size stays under the name. Only a plain
    // file of that name is removed, not a link or a device written through.
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISREG(st.st_mode))
        unlink(path);
    return -1;
}

void stand_gpu_free(StandGpu *g)
{
    if (!g)
        return;
    if (g->engine) {
        std::lock_guard<std::mutex> lock(g->engine->stateLock);
        if (g->engine->onReadyUser == g) {
            g->engine->onReady = nullptr;
            g->engine->onReadyUser = nullptr;
        }
    }
    if (g->started) {
        {
            std::lock_guard<std::mutex> lock(g->lock);
            g->stop = 1;
            g->cond.notify_all();
        }
        vx_thread_join(&g->uploadThread);
        gl_free_shared_context(g->uploadContext);
    }
    for (StandUpload &u : g->uploads) {
        if (u.uploadFence)
            stand_gl.DeleteSync(u.uploadFence);
        if (u.displayFence)
            stand_gl.DeleteSync(u.displayFence);
        if (u.buffer)
            stand_gl.DeleteBuffers(1, &u.buffer);
    }
    dev_free(g->developer);
    delete g;
}
