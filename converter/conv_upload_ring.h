// The upload thread of the movie runs' GPU development: on a second OpenGL
// context that shares objects with the main one it takes the reader ring's
// frames in order and copies their stored bytes into a ring of three
// shader-storage buffers, ordered by fences, so that the developer reads each
// frame from the card instead of uploading it itself. Where the driver has
// immutable storage the buffers stay mapped and an upload is a copy into the
// mapping. The upload thread is
// the reader ring's only consumer; start, take, release and stop run on the
// main thread with the main context current.
#pragma once
#include <atomic>

#include "converter/conv_reader_ring.h"
#include "core/develop/gpu/gl_functions.h"

struct Developer;
struct GlSharedContext;

constexpr int UPLOAD_RING_BUFFERS = 3;
// The longest the upload thread waits for the consumer's release fence of a
// buffer before it gives the frame on without an upload.
constexpr GLuint64 UPLOAD_RING_FENCE_NS = 10000000000ull;

struct UploadSlot {
    SourceFrame *frame;
    i32 ok;
    i32 uploaded;
    GLsync upload_fence;
};

struct UploadRing {
    ReaderRing *ring;         // borrowed
    GlSharedContext *context; // owned from start to stop
    i64 count;                // the ring's list length
    i64 produced;
    i64 taken;
    i64 released;
    GLuint buffers[UPLOAD_RING_BUFFERS];
    i64 allocated[UPLOAD_RING_BUFFERS];
    u8 *mapped[UPLOAD_RING_BUFFERS]; // the upload thread's write mapping, or null
    i32 plain_storage;        // 1: no mappable storage, BufferSubData fills the buffers
    GLsync release_fences[UPLOAD_RING_BUFFERS];
    UploadSlot slots[UPLOAD_RING_BUFFERS];
    i32 stop;
    i32 no_gl;                // the thread could not make its context current
    double upload_seconds;
    double allocation_seconds; // of upload_seconds, making the buffers
    i64 allocations;          // buffer (re)allocations made
    RingSync *sync;
    VxThread thread;
};

// 1: the upload thread of rings started afterwards leaves its context unused,
// as when it cannot be made current; 0 always outside tests.
extern std::atomic<int> upload_ring_no_gl;
#ifdef VX_TESTING
inline void upload_ring_test_no_gl(int on) { upload_ring_no_gl.store(on ? 1 : 0); }
#endif

// Starts the upload thread over the reader ring (started with extra 3) with
// the shared context, which the ring owns from here on (also on failure).
// 0, or -1 (no memory, no thread); reader_ring_stop and upload_ring_stop
// undo what was made either way.
int upload_ring_start(UploadRing *u, ReaderRing *ring, GlSharedContext *context);
// The next frame, waiting for it; *ok 1 for a good read. When the frame was
// uploaded, the card waits for the upload and the developer's next
// development reads it from the ring's buffer. Null once the list is taken.
SourceFrame *upload_ring_take(UploadRing *u, Developer *dev, int *ok);
// After the taken frame was developed: fences its buffer for the upload
// thread. The reader ring's record is released separately
// (reader_ring_release).
void upload_ring_release(UploadRing *u);
// Stops and joins the thread, deletes every fence still set (each once) and
// the buffers, frees the shared context.
void upload_ring_stop(UploadRing *u);
