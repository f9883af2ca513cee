// The pipeline's shared internals: the clip session, the frame node, the
// process-wide pipeline state and the functions the cache, the buffer pool
// and the reader threads share. Lock order: session lock, then queue lock or
// buffer-pool lock or developer lock; the deferred-free and the preparation
// locks are leaves.
#pragma once
#include <atomic>
#include <cstdarg>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <sys/types.h>

#include "core/clip/clip.h"
#include "core/clip/timeline.h"
#include "core/container/source/frame_source.h"
#include "core/develop/cube_lut.h"
#include "core/develop/gldev/developer.h"
#include "core/develop/nmodel.h"
#include "core/develop/stab.h"
#include "importer/imp_convert.h"
#include "importer/imp_pipeline.h"
#include "importer/import_settings.h"
#include "platform/vx_thread.h"

struct WorkerPool;

constexpr int IMP_MAX_READERS = 8;
constexpr int IMP_HISTORY = 8;
constexpr int IMP_POOL_ENTRIES = 12;
constexpr int IMP_DEFERRED_STACK = 32;
// A request drops queued reads more than this many frames behind it, and
// eviction prefers ready frames that far behind the last position.
constexpr int64_t IMP_BEHIND_FRAMES = 8;

enum ImpNodeState : int32_t {
    IMP_NODE_QUEUED = 0,
    IMP_NODE_READING = 1,
    IMP_NODE_READY = 2,
    IMP_NODE_FAILED = 3,
    IMP_NODE_CANCELLED = 4,
};

// One frame of a session at one level.
struct ImportFrameNode {
    ImportClip *session;
    int64_t frame;
    uint32_t level;
    // ImpNodeState. Queue moves (queued, reading, cancelled) happen under the
    // queue lock, the others under the clip lock; readers hold either.
    std::atomic<int32_t> state;
    int32_t users;           // requests holding the node
    int32_t developedOnGpu;
    uint32_t gpuKind;        // kind asked of the GPU (4: RGB48 read-back)
    uint16_t *rgb48;         // full-level size (level 0) or half-level size, or null
    uint8_t *output;         // outputKind at the node's own level size, tight rows, or null
    uint32_t outputKind;
    int32_t outputValid;
    int32_t delivered;
    int64_t stamp;           // session use counter at the last use
    // The settings generation of the development the pixels came from (at
    // creation: the session's); only a node of the session's generation is
    // found again.
    std::atomic<uint32_t> gen;
    double readMs, developMs, readbackWaitMs, copyMs;
    ImportFrameNode *nextInSession;
    ImportFrameNode *nextInQueue;
};

// A reader thread's own frame source of a session.
struct ImportReaderSlot {
    int32_t fd;              // -1 when none
    FrameSource *source;
    SourceFrame frame;       // reused for every read
    int64_t lastFrame;       // -1: none
    int32_t lastUnpacked;
};

struct ImpPoolEntry {
    void *buffer;
    int64_t bytes;
};

struct ImportClip {
    std::mutex lock;                 // the session lock
    std::condition_variable cond;    // every waiter for a frame of the session
    char16_t *path;
    int32_t clip_fd, source_fd;
    ClipContext clip;
    int32_t clip_opened;
    Timeline timeline;
    int32_t timeline_built;
    FrameSource *source;
    ImportClipInfo info;             // ends with curveId and narrowRange of the template
    DevSettings dev;                 // development template
    // frame cache
    ImportFrameNode *nodes;          // newest first
    int32_t node_count;
    std::atomic<int32_t> readers_at_work;
    uint64_t use_counter;
    int64_t last_position;
    int64_t step;
    int64_t history[IMP_HISTORY];
    int32_t request_count;
    std::atomic<int32_t> requested_kind;
    // buffer pool and sound
    std::mutex pool_lock;
    ImpPoolEntry pool[IMP_POOL_ENTRIES];
    int32_t pool_count;
    std::mutex audio_lock;
    uint8_t *audio_buf;
    int64_t audio_cap;
    ImportReaderSlot slots[IMP_MAX_READERS];
    // developers
    std::mutex dev_lock;
    Developer *cpu_full, *cpu_reduced;
    Developer *gpu_full, *gpu_reduced;
    int64_t gpu_full_used, gpu_reduced_used;
    int32_t gpu_full_frames, gpu_reduced_frames;
    uint32_t gpu_full_gen, gpu_reduced_gen;  // settings generation each GPU developer was made in
    std::atomic<int32_t> gpu_failed;
    std::atomic<int32_t> packed_bits;
    ImportSettings settings;
    // Raised by every settings change applied, with the development
    // template and under both the session lock and the developer lock.
    std::atomic<uint32_t> settings_gen;
    CubeLut lut;
    int32_t lut_loaded;
    // noise model
    VxThread nm_thread;              // started: the thread exists
    int32_t nm_start_failed;
    NoiseModel *noise_model;
    int32_t nm_done;
    std::atomic<int32_t> closing;
    int nm_cancel;                   // the estimate's cancel flag, set with closing
    // stabilisation
    StabState stab;
    int32_t stab_done, stab_ok;
    // the first frame's active area, taken at open
    int32_t active_width, active_height;
    ImportClip *next_live;           // the pipeline's list of open sessions
};

// The process-wide pipeline state.
struct ImpPipeline {
    std::atomic<ImpLogSink> sink;
    std::atomic<int32_t> cpu_only;
    std::atomic<int32_t> export_mode;
    std::atomic<int32_t> stop;
    std::atomic<int32_t> started;    // imp_pipeline_start ran
    std::atomic<int32_t> output_pass;  // the GPU output pass exists
    // readers
    VxThread threads[IMP_MAX_READERS];
    pid_t tids[IMP_MAX_READERS];     // under queue_lock; 0 until the thread runs
    int nice_start[IMP_MAX_READERS];
    int thread_count;                // the last started index + 1
    int view_readers;
    int ended;                       // readers that left their loop, under queue_lock
    std::condition_variable ended_cond;
    // read-job queue
    std::mutex queue_lock;
    std::condition_variable view_cond, extra_cond;
    ImportFrameNode *queue_head, *queue_tail;
    // strip pools
    WorkerPool *view_pool, *export_pool;
    int copy_threads, export_copy_threads;
    // tuning
    int processors;
    int prefetch_depth;
    int in_flight;
    std::atomic<int64_t> budget;
    int priority_warned;
    // busy time of the readers and of the GPU thread, microseconds
    std::atomic<int64_t> reader_busy_us;
    std::atomic<int64_t> gpu_busy_us;
    // open sessions, for shutdown
    std::mutex live_lock;
    ImportClip *live;
};

ImpPipeline &imp_pipe();
// Runs the start-up once per process; every later call returns at once.
void imp_pipeline_start();
// One log line through the sink (nothing without one), numbers formatted
// in the C locale.
void imp_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The same through the given sink (nothing without one).
void imp_log_to(ImpLogSink sink, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));

// The work a reader thread does on a node it took (state 1): leave the
// node's buffers and timings filled and return 0 (ready) or -1 (failed).
// The thread then finishes the node. Null: every node fails.
typedef int (*ImpReaderWork)(int index, ImportFrameNode *node);
void imp_set_reader_work(ImpReaderWork work);

// The real work: read and develop the node's frame (processor road).
int imp_reader_work(int index, ImportFrameNode *node);
// Opens the UTF-16 path read-only when it names a regular file; the
// descriptor, or -1 (also at once for a named pipe or a device).
int imp_open_path(const char16_t *path);
// A new descriptor of the file the session opened (not of whatever its path
// names by now), read-only with an offset of its own; -1 when there is none.
int imp_open_session_file(const ImportClip *c);
// Fills the development template from the session's settings and starts the
// noise-model thread when the settings need it: 0, or -1 with the error.
int imp_dev_settings(ImportClip *c, char *err, int errlen);
// The one-time stabilisation set-up of a session that asks for it.
void imp_stab_setup(ImportClip *c);
// The session's frame callback for graphics-card developers (the session is
// the user pointer): the stabilisation warp of the frame from the session's
// state; -1 with identities when the session is not stabilised or the frame
// is outside the clip. Runs on the developing thread.
int imp_stab_callback(void *session, uint32_t frame_index, const DevParams *params, int32_t active_width,
                      int32_t active_height, float h[16][9]);

// Width and height of a level of the session (the quarter level for 2).
void imp_level_size(const ImportClip *c, int level, int *w, int *h);
// Bytes of the node's RGB48 buffer: full level for level 0, else half.
int64_t imp_rgb48_bytes(const ImportClip *c, int level);
// Bytes of an output buffer of the kind at the level; -1 when too large.
int64_t imp_output_bytes(const ImportClip *c, int level, int kind);
// Bytes one cached frame of the level costs with the requested kind.
int64_t imp_frame_bytes(const ImportClip *c, int level);

// Buffers from this size on are frame buffers: on large pages and made ahead
// of the readers.
constexpr int64_t IMP_LARGE_BUFFER = 2 << 20;

// Cache and queue; the session lock is held by the caller.
ImportFrameNode *imp_frame_node(ImportClip *c, int64_t frame, int level, int urgent);
int imp_cache_capacity(ImportClip *c, int level);
void imp_free_node(ImportClip *c, ImportFrameNode *n);
// Reader side, without the session lock.
int imp_node_buffer(ImportClip *c, ImportFrameNode *n, int kind);
void imp_release_buffer(ImportClip *c, void *buffer, int64_t bytes);
// A pooled buffer of exactly this size, or a new one; null when out of memory.
// Taking the last large buffer of a size asks for the next one to be made
// ahead, off the calling thread.
void *imp_take_buffer(ImportClip *c, int64_t bytes);
// Stops preparing buffers for the session and frees its pooled buffers.
void imp_pool_clear(ImportClip *c);
// Allocation used for nodes and buffers (the test seam can fail it).
void *imp_alloc(size_t bytes, int zeroed);

// A zeroed session with its descriptors at -1 and default settings,
// registered with the pipeline; null when out of memory.
ImportClip *imp_session_alloc();
// Open sessions, known to the pipeline so that shutdown can wake waiters.
void imp_session_register(ImportClip *c);
void imp_session_unregister(ImportClip *c);
// Cancels the queued nodes of one session: the session lock is held.
void imp_cancel_queued(ImportClip *c);

// Freed-buffer counters: bytes and microseconds of direct frees.
int64_t imp_freed_bytes();
int64_t imp_freed_us();

// ---- the GPU thread (imp_gpu.cpp, imp_gl_context.cpp)

// Most frames in flight on the GPU thread, and its developer-slot buffers.
constexpr int IMP_GPU_RING = 8;
// Slots of persistently mapped buffers for direct frames.
constexpr int IMP_DIRECT_SLOTS = 10;
// GPU developers alive across all sessions.
constexpr int IMP_GPU_DEVELOPERS = 3;

enum ImpGpuJobKind : int32_t {
    IMP_GPU_DEVELOP = 1,   // develop the node's frame into its buffer
    IMP_GPU_RELEASE = 2,   // free the session's GPU developers
    IMP_GPU_RESERVE = 3,   // reserve a direct slot
};

// A reader's signal that its direct frame's read-back is complete: set by
// the GPU thread once the frame's fence signalled (failed: the wait on it
// failed), taken (and cleared) by the reader.
struct ImpReaderEvent {
    std::mutex lock;
    std::condition_variable cond;
    int set, failed;
};

inline void imp_event_set(ImpReaderEvent *e, int failed)
{
    std::lock_guard<std::mutex> lk(e->lock);
    e->set = 1;
    e->failed = failed;
    e->cond.notify_all();
}

// Waits for the event and clears it: 0, or -1 when the frame failed.
inline int imp_event_wait(ImpReaderEvent *e)
{
    std::unique_lock<std::mutex> lk(e->lock);
    e->cond.wait(lk, [e] { return e->set != 0; });
    e->set = 0;
    return e->failed ? -1 : 0;
}

// One request to the GPU thread, in the submitting thread's storage until
// answered.
struct ImportGpuJob {
    int32_t kind;
    ImportClip *session;
    ImportFrameNode *node;
    const SourceFrame *frame;
    int32_t result;          // -1 until the GPU thread answers
    int32_t done;            // set (under the GPU job lock) with the result
    ImportGpuJob *next;
    int32_t direct;
    int32_t upload_slot, readback_slot;
    int64_t upload_size, uploaded, readback_size;
    ImpReaderEvent *reader_event;  // direct develop jobs
};

// A persistently mapped buffer of the GPU thread.
struct ImpMappedBuffer {
    GLuint name;
    int64_t capacity;
    void *mapped;
};

// Starts the GPU thread once (every later call returns at once) and waits
// for it to have its context: 1 ready, -1 no GPU.
int imp_gpu_start();
// 0 not started, 1 ready, -1 no GPU.
int imp_gpu_state();
// Hands the job to the GPU thread and waits for its answer, without time
// limit; -1 when there is no GPU or the thread is stopping. A reservation
// (kind 3) answers 1 while every direct slot is busy.
int imp_gpu_submit(ImportGpuJob *job);
// 1 when readers upload and read back through direct slots (the thread
// runs with persistently mapped buffers), else 0.
int imp_gpu_direct();
// The mapped upload and read-back buffers of a direct slot the caller
// reserved, with their capacities.
void imp_gpu_direct_slot(int slot, uint8_t **upload, int64_t *upload_bytes, const uint8_t **readback,
                         int64_t *readback_bytes);
// Gives a reserved direct slot back (after its read-back was copied).
void imp_gpu_direct_free(int slot);
// Grows b to at least size bytes of persistently and coherently mapped
// storage, for writing (write 1) or reading: 0, or -1 (b then empty). GPU
// thread only.
int imp_gl_mapped_buffer(ImpMappedBuffer *b, int64_t size, int write);
// Finishes the pending direct frames whose fences signalled: their GPU
// times, then their readers' events. GPU thread only.
void imp_gpu_poll();
// A release job for the session when the GPU thread runs (after the
// session's frames in flight); nothing otherwise.
void imp_gpu_release(ImportClip *c);
// Stops the GPU thread once nothing is in flight, waiting up to ms for it;
// it frees its developers and every GL object it made.
void imp_gpu_stop(double ms);
// The session's GPU developer of index 0 (full) or 1 (reduced), made on
// first use, the least recently used of the three alive freed for it. GPU
// thread only.
Developer *imp_gpu_developer(ImportClip *c, int index);
// The output pass of the developer's slot into kind (others as RGB48) at the
// developed width x height, copied into buffer or the slot's read buffer,
// with a fence. GPU thread only. 0 or -1.
int imp_output_pass(Developer *dev, int slot, int kind, int width, int height, GLuint buffer, int quarter);
// The thread's OpenGL context, current on the calling thread: 0 with
// "<renderer> | <version>" in text, or -1 with the reason. Lines go to sink.
int imp_gl_context(char *text, int len, ImpLogSink sink);
int imp_gl_context_at(int x, int y, char *text, int len, ImpLogSink sink);
// Releases and destroys the context imp_gl_context made on this thread.
void imp_gl_context_release();
