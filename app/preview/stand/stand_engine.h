// The preview's playback engine: an opened .lirvo clip, a ring of up to 64
// frame slots that decoder workers fill ahead of the play head, the positions
// that tell them what to read (seek, scrub), the thread and memory budget,
// frames saved as DNG, and the locks every engine thread shares. No Qt, no
// GL: the preview's render step, GPU side and statistics build on it.
//
// Locks: stateLock (with ringCond, on which the workers sleep) guards the
// slots, positions, planning, prediction and counters; clipLock guards the
// clip's frame-time queries; readerLock serialises every use of the clip's
// .lirvo reader. Order: stateLock before clipLock; readerLock is taken alone.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/clip/clip.h"
#include "core/container/dng/dng_opcodes.h"
#include "core/container/lirvo/lirvo_frame.h"
#include "platform/vx_thread.h"

constexpr int STAND_SLOTS_MAX = 64;
constexpr int STAND_WORKERS_MAX = 16;
constexpr int STAND_SCRUB_SLOTS_MAX = 61;
constexpr int STAND_WARM_SAMPLES = 16;
// features: the value 8 switches saving frames as DNG on.
constexpr uint32_t STAND_FEATURE_DNG = 8;

enum { STAND_SLOT_FREE = 0, STAND_SLOT_FILLING = 1, STAND_SLOT_READY = 2, STAND_SLOT_IN_USE = 3 };

struct StandSlot {
    int32_t frame;      // clip frame held, -1 none
    int32_t state;      // STAND_SLOT_*
    int32_t record;     // the clip's record the slot was filled from
    uint16_t *samples;  // slotBytes of decoded samples, allocated on demand
    int64_t dataSize;   // payload bytes; -1 when the frame cannot be read
    LirvoFrame header;  // the loaded frame head with its DngInfo
    int32_t headerLoaded;
    int32_t decoded;    // samples and DngInfo are valid
    double readMs;
    int32_t warpKnown;  // warp taken from the frame's DNG opcodes
    DngWarp warp;
    int32_t badSlices, substitutedSlices;
};

struct StandEngine;

struct StandWorker {
    StandEngine *engine;
    int32_t index;
    VxThread thread;
    uint8_t *readBuf;
    uint64_t readCap;
    uint8_t *scratch;     // the frame's slice map (64 KiB)
    uint8_t *refMap;      // the reference's slice map (64 KiB)
    uint16_t *subst;      // a reference frame's samples
    uint64_t substCap;
    double workStart;     // ms, 0 when idle
    int32_t framesDone;
};

// Interval counters (the statistics report and clear them).
struct StandCounters {
    int64_t read, shown, late, missed, decoded, dropped, dropLate, vxBad, vxSubst, vxErr;
    double readMs, readBytes, frameBytes, decodeMs, busyMs, uploadMs;
};

// The thread controller's window, fed by the workers.
struct StandCtlWindow {
    double start;
    double busyMs, frameMs, readMs;
    int64_t frames, advances, misses;
};

struct StandEngine {
    // Clip.
    int fd;
    ClipContext clip;
    int32_t clipOpen;
    int32_t isLirvo;

    // Locks.
    std::mutex stateLock;
    std::condition_variable_any ringCond;
    std::mutex clipLock;
    std::mutex readerLock;

    // Slot ring and workers.
    StandSlot slots[STAND_SLOTS_MAX];
    int32_t ringSize;
    int32_t running;
    int32_t workerCount;
    StandWorker workers[STAND_WORKERS_MAX];

    // Positions.
    int32_t readPos, seekPos, generation;
    int32_t shownFrame, shownGeneration;
    int32_t scrubOn, scrubFrame, scrubDir;

    // Planning.
    int32_t autoThreads, desiredThreads, explicitSlots, cores, maxThreads, slotCount;
    char limitLabel[16];
    int64_t memoryBudget, slotMemory, slotBytes, readBufferBytes;

    // Prediction (the render step writes the wanted frame).
    int32_t wantedFrame;
    double wantedSetTime, wantedAdvanceTime;
    int32_t dropMark;
    double workMs, decodeMs;

    // Missed-frame books and the thread controller (the render step's).
    int32_t lastCounted, lastCountedShown;
    double graceEnd;
    int32_t ctlState, estimate;
    StandCtlWindow window;
    double warm[STAND_WARM_SAMPLES];
    int32_t warmCount;
    double warmReadMs;
    double prevFps;
    int32_t justGrew, resetPending, growthStopped, limitLogged;

    uint32_t features;
    char pacingLine[400];
    int32_t logCount;
    void *programs;

    StandCounters stats;
    double intervalStart;

    // The clock of every engine thread (ms); tests replace it.
    double (*clock)(void);
    // Called (without locks) when a slot became ready, to wake the upload
    // side; null for none.
    void (*onReady)(void *user, int slot);
    void *onReadyUser;
    // The body of every worker thread started from here on (stand_worker;
    // tests replace it to hold the pool still).
    void *(*workerMain)(void *worker);
};

// stand_plan_threads options, in order. Zero means automatic.
struct StandPlanOptions {
    int32_t threads;       // 0: automatic
    int32_t slots;         // 0: automatic
    int32_t cores;         // 0: assume 4
    int64_t memoryBudget;  // bytes; 0: 4 GiB
};

extern "C" {

// Opens the clip on a duplicate of fd (the engine owns it). Null when the
// record cannot be allocated (no text), "dup" or the clip opener's text.
StandEngine *stand_engine_open(int fd, const LirvoOpenOptions *options, char *err, int errlen);
// Plans threads and memory and starts the workers; 0 when they are already
// running. -1 when not a single worker could be started.
int stand_plan_threads(StandEngine *e, const StandPlanOptions *options);
// Grows the pool to min(n, 16) workers; -1 when none could be started here.
int stand_spawn_workers(StandEngine *e, int n);
// Stops and joins every worker.
void stand_stop_workers(StandEngine *e);
// Moves the read window to frame i (clamped to the clip).
void stand_engine_seek(StandEngine *e, int i);
// Scrubbing on (a window around i) or off (back to playing from i).
void stand_engine_scrub(StandEngine *e, int on, int i);
// Writes frame i as a DNG to fd: bytes written; -1 saving is switched off,
// -2 i outside the clip, -3 out of memory, -4 the frame cannot be decoded,
// -5 the write failed.
int64_t stand_engine_save_dng(StandEngine *e, int i, int fd);
// The default DNG file name of frame i ("" outside the clip).
void stand_engine_dng_name(StandEngine *e, int i, char *buf, int len);
// Frame accessors (each under clipLock).
int32_t stand_engine_frame_count(StandEngine *e);
double stand_engine_frame_time(StandEngine *e, int frame);
int32_t stand_engine_frame_at_time(StandEngine *e, double seconds);
int64_t stand_engine_frame_pos(StandEngine *e, int frame);
double stand_engine_duration(StandEngine *e);
// Stops the workers and frees everything; null allowed.
void stand_engine_free(StandEngine *e);

// The decoder workers' thread body (a StandWorker record).
void *stand_worker(void *worker);
// The frame playback will show at now + aheadMs, or -1 when playback is not
// running steadily. Called with stateLock held.
int32_t stand_predict_frame(StandEngine *e, double nowMs, double aheadMs);

}  // extern "C"
