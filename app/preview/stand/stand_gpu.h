// The playback engine's GPU side: a developer on the preview's OpenGL
// context, offered to the render step as the display hook (develop a ring
// slot, report the picture size, draw it, wake the uploads), and the optional
// upload thread, which on a second context sharing the preview's objects
// copies the raw samples of ready slots into storage buffers ahead of time
// and fences them.
//
// Two contexts share buffers and fences: the GUI thread's (development,
// drawing, deleting at the end) and the upload thread's (storage and copies).
// The development waits on the GPU for a buffer's upload fence; the upload
// thread waits on the processor for its display fence before overwriting it.
// Lock order: the engine's stateLock before the GPU side's lock; neither the
// upload thread nor a development holds both.
#pragma once
#include <GL/glcorearb.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "app/preview/stand/stand_engine.h"
#include "app/preview/stand/stand_pace.h"
#include "core/develop/gldev/developer.h"
#include "core/develop/gpu/gl_context.h"
#include "platform/vx_thread.h"

// One upload record per ring slot index.
struct StandUpload {
    GLuint buffer;        // 0 until first use
    int64_t capacity;     // bytes of the buffer's storage
    GLsync uploadFence;   // the copy into the buffer is complete
    GLsync displayFence;  // the last development that read the buffer is complete
    int32_t frame;        // the frame last taken for the buffer, -1 none (kept also when its upload made no fence)
    int32_t record;       // the clip record the frame came from
};

struct StandGpu {
    Developer *developer;
    StandDisplayHook hook;  // user: this record
    StandEngine *engine;    // the engine whose slots the hook develops (set by the Stand)
    GlSharedContext *uploadContext;
    VxThread uploadThread;
    int32_t started, stop, workPending;
    std::mutex lock;  // the flags and the upload records
    std::condition_variable cond;
    StandUpload uploads[STAND_SLOTS_MAX];
    int32_t uploadCount;
    int32_t uploadedDevelops;
};

extern "C" {

// Makes the GPU side with a developer for the clip's first frame (borrowed:
// it must outlive the GPU side) on the calling thread's context. Null with
// "out of memory" or the developer's text.
StandGpu *stand_gpu_new(const DngInfo *firstFrame, const DevSettings *settings, char *err, int errlen);
// Starts the upload thread on a shared context: 0 when running (or already
// started), -1 when the context or the thread cannot be made.
int stand_gpu_start_upload(StandGpu *gpu, StandEngine *engine);
// Develops the slot's frame and writes its picture as 16-bit RGB rows
// (width x height x 6 bytes, the developer's output size) to path. 0 or -1.
int stand_gpu_dump_slot(StandGpu *gpu, const StandSlot *slot, const char *path);
// Stops and joins the upload thread, deletes the buffers and fences, frees
// the developer; null allowed. The GUI thread's context must be current.
void stand_gpu_free(StandGpu *gpu);
}  // extern "C"
