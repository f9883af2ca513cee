// The upload thread and its ring of three shader-storage buffers.
#include "converter/conv_upload_ring.h"

#include <atomic>
#include <cstring>
#include <sys/mman.h>
#include <cstdio>
#include <new>

#include "converter/conv_pipeline_internal.h"
#include "core/develop/gldev/developer.h"
#include "core/develop/gldev/gldev.h"
#include "core/develop/gpu/gl_context.h"

std::atomic<int> upload_ring_no_gl{0};

namespace {

double now_s()
{
    return vx_clock_ms() / 1000.0;
}

// Bytes of memory behind the frame's delivered data: the record or sample
// buffer a RAW-ZIP source filled, or the decoded samples a .lirvo source
// describes itself; 0 when that is not known.
u64 delivered_bytes(const SourceFrame *f, const DngInfo *info)
{
    if (!f->raw_data)
        return 0;
    if (f->raw_data == f->payload)
        return f->payload_cap;
    if (f->raw_data == f->sample_buf)
        return f->sample_cap;
    if (f->raw_data == f->samples && info && info->strip_offsets && info->strip_count == 1)
        return info->strip_offsets[0] + info->data_bytes;
    return 0;
}

// Asks for large pages behind the whole 2 MiB blocks of a fresh mapping: the
// first copy into it then faults a few large pages instead of a page per
// 4 KiB, which on a virtual machine costs far more than the copy. Only a
// hint; nothing changes where the system refuses it.
void large_pages(u8 *p, size_t bytes)
{
    constexpr uintptr_t k_large = (uintptr_t)2 << 20;
    const uintptr_t first = ((uintptr_t)p + k_large - 1) & ~(k_large - 1), end = ((uintptr_t)p + bytes) & ~(k_large - 1);
    if (end > first)
        madvise((void *)first, end - first, MADV_HUGEPAGE);
}

// Makes buffer b anew with room for alloc bytes. Where the driver has
// immutable storage the buffer stays mapped for writing from here on, so
// each upload is a copy into pages that stay resident (a data upload into a
// buffer lets the driver give it fresh storage every frame); otherwise it
// gets plain storage that the upload fills with BufferSubData.
void grow_buffer(UploadRing *u, int b, size_t alloc)
{
    if (u->allocated[b] > 0 || u->mapped[b]) {
        // Immutable storage cannot be resized: a new buffer replaces it
        // (deleting a buffer also ends its mapping).
        vxgl.DeleteBuffers(1, &u->buffers[b]);
        vxgl.GenBuffers(1, &u->buffers[b]);
        u->mapped[b] = nullptr;
    }
    u->allocated[b] = (i64)alloc;
    u->allocations++;
    vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, u->buffers[b]);
    constexpr GLbitfield k_map = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    if (!vxgl.BufferStorage)
        u->plain_storage = 1;
    if (!u->plain_storage) {
        vxgl.BufferStorage(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)alloc, nullptr, k_map);
        u->mapped[b] = (u8 *)vxgl.MapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, (GLsizeiptr)alloc, k_map);
        if (u->mapped[b] && vxgl.GetError() == GL_NO_ERROR) {
            vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
            large_pages(u->mapped[b], alloc);
            return;
        }
        // No mapping: this ring goes on with plain storage.
        u->mapped[b] = nullptr;
        u->plain_storage = 1;
        vxgl.DeleteBuffers(1, &u->buffers[b]);
        vxgl.GenBuffers(1, &u->buffers[b]);
        vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, u->buffers[b]);
    }
    vxgl.BufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)alloc, nullptr, GL_STREAM_DRAW);
    vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

// Copies the frame's stored bytes into buffer b and fences them: 1 with the
// fence in *fence, or 0 (nothing fenced) when the frame has no span inside its
// delivered data or GL reports an error.
int upload_frame(UploadRing *u, int b, const SourceFrame *f, GLsync *fence)
{
    *fence = nullptr;
    const DngInfo *info = f->samples_dng ? f->samples_dng : &f->dng;
    size_t offset = 0, bytes = 0, alloc = 0;
    if (gldev_raw_upload_span(info, &offset, &bytes, &alloc) != 0)
        return 0;
    const u64 have = delivered_bytes(f, info);
    if (offset > have || bytes > have - offset)
        return 0;
    while (vxgl.GetError() != GL_NO_ERROR) {
    }
    if ((i64)alloc > u->allocated[b]) {
        const double t0 = now_s();
        grow_buffer(u, b, alloc);
        u->allocation_seconds += now_s() - t0;
    }
    const u8 *from = (const u8 *)f->raw_data + offset;
    if (u->mapped[b]) {
        memcpy(u->mapped[b], from, bytes);
    } else {
        vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, u->buffers[b]);
        vxgl.BufferSubData(GL_SHADER_STORAGE_BUFFER, 0, (GLsizeiptr)bytes, from);
        vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    }
    GLsync s = vxgl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    vxgl.Flush();
    if (!s || vxgl.GetError() != GL_NO_ERROR) {
        if (s)
            vxgl.DeleteSync(s);
        u->allocated[b] = 0; // the buffer's state is unknown: make it anew
        return 0;
    }
    *fence = s;
    return 1;
}

void upload_main(void *p)
{
    UploadRing *u = (UploadRing *)p;
    // no_gl set at the start: the test seam leaves the context unused.
    const bool current = !u->no_gl && u->context && gl_make_current(u->context) == 0;
    std::unique_lock<std::mutex> lk(u->sync->lock);
    u->no_gl = !current;
    for (i64 i = 0; i < u->count; i++) {
        const int b = (int)(i % UPLOAD_RING_BUFFERS);
        // Buffer b was last used by frame i - 3: wait for its release.
        u->sync->cond.wait(lk, [&] { return u->stop || u->released >= i - 2; });
        if (u->stop)
            break; // a release fence left set is deleted by the stop
        GLsync release = nullptr;
        if (current) {
            release = u->release_fences[b];
            u->release_fences[b] = nullptr;
        }
        lk.unlock();
        int ok = 0;
        SourceFrame *f = reader_ring_take(u->ring, &ok);
        const double t0 = now_s();
        // Without the consumer's fence signalled the card may still read the
        // buffer: the frame then goes on without an upload and the developer
        // takes it from memory.
        bool buffer_free = true;
        if (release) {
            const GLenum w = vxgl.ClientWaitSync(release, GL_SYNC_FLUSH_COMMANDS_BIT, UPLOAD_RING_FENCE_NS);
            vxgl.DeleteSync(release);
            buffer_free = w == GL_ALREADY_SIGNALED || w == GL_CONDITION_SATISFIED;
        }
        GLsync fence = nullptr;
        const int uploaded = ok && f && current && buffer_free ? upload_frame(u, b, f, &fence) : 0;
        const double dt = now_s() - t0;
        lk.lock();
        u->upload_seconds += dt;
        u->slots[b] = UploadSlot{f, ok, uploaded, fence};
        u->produced = i + 1;
        u->sync->cond.notify_all();
    }
    lk.unlock();
    if (current)
        gl_make_current(nullptr);
}

} // namespace

int upload_ring_start(UploadRing *u, ReaderRing *ring, GlSharedContext *context)
{
    memset(u, 0, sizeof *u);
    u->ring = ring;
    u->context = context;
    u->count = ring->list_length;
    u->no_gl = upload_ring_no_gl.load();
    vxgl.GenBuffers(UPLOAD_RING_BUFFERS, u->buffers);
    u->sync = new (std::nothrow) RingSync;
    if (!u->sync)
        return -1;
    return conv_thread_start(&u->thread, upload_main, u);
}

SourceFrame *upload_ring_take(UploadRing *u, Developer *dev, int *ok)
{
    *ok = 0;
    const i64 n = u->taken;
    if (!u->sync || n >= u->count)
        return nullptr;
    u->taken = n + 1;
    UploadSlot s;
    {
        std::unique_lock<std::mutex> lk(u->sync->lock);
        u->sync->cond.wait(lk, [&] { return u->produced > n; });
        s = u->slots[n % UPLOAD_RING_BUFFERS];
    }
    *ok = s.ok;
    if (s.uploaded) {
        vxgl.WaitSync(s.upload_fence, 0, GL_TIMEOUT_IGNORED);
        if (dev)
            dev_use_uploaded_buffer(dev, u->buffers[n % UPLOAD_RING_BUFFERS]);
    }
    return s.frame;
}

void upload_ring_release(UploadRing *u)
{
    const i64 a = u->taken;
    if (!u->sync || a < 1)
        return;
    const int b = (int)((a - 1) % UPLOAD_RING_BUFFERS);
    GLsync f = vxgl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    vxgl.Flush();
    // The thread writes slot b again only after this release.
    if (u->slots[b].upload_fence) {
        vxgl.DeleteSync(u->slots[b].upload_fence);
        u->slots[b].upload_fence = nullptr;
    }
    GLsync old;
    {
        std::lock_guard<std::mutex> lk(u->sync->lock);
        old = u->release_fences[b];
        u->release_fences[b] = f;
        u->released = a;
        u->sync->cond.notify_all();
    }
    // A fence the thread did not take (it has no context) is ours to delete.
    if (old)
        vxgl.DeleteSync(old);
}

void upload_ring_stop(UploadRing *u)
{
    if (u->sync) {
        std::lock_guard<std::mutex> lk(u->sync->lock);
        u->stop = 1;
        u->sync->cond.notify_all();
    }
    vx_thread_join(&u->thread);
    for (int b = 0; b < UPLOAD_RING_BUFFERS; b++) {
        if (u->release_fences[b])
            vxgl.DeleteSync(u->release_fences[b]);
        u->release_fences[b] = nullptr;
        if (u->slots[b].upload_fence)
            vxgl.DeleteSync(u->slots[b].upload_fence);
        u->slots[b].upload_fence = nullptr;
    }
    if (u->buffers[0] || u->buffers[1] || u->buffers[2])
        vxgl.DeleteBuffers(UPLOAD_RING_BUFFERS, u->buffers);
    memset(u->buffers, 0, sizeof u->buffers);
    gl_free_shared_context(u->context);
    u->context = nullptr;
    delete u->sync;
    u->sync = nullptr;
}
