// Engines over writer clips for the playback engine's tests.
#pragma once
#include <dirent.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/preview/stand/stand_engine.h"
#include "app/preview/stand/stand_internal.h"
#include "core/base/vx_base.h"
#include "core/container/lirvo/lirvo_chunk.h"
#include "tests/container/source/lirvo_source_clips.h"

namespace standtest {

// The engine's clock in tests: a fixed time, optionally stepping on each call.
inline std::atomic<double> g_now{1000.0};
inline std::atomic<double> g_step{0.0};
inline double test_clock()
{
    return g_now.fetch_add(g_step.load());
}

inline void use_test_clock(StandEngine *e, double now, double step = 0)
{
    g_now = now;
    g_step = step;
    e->clock = test_clock;
}

// A writer clip (coded frames with truth files) and an engine opened on it.
struct Engine {
    srctest::Clip clip;
    StandEngine *e = nullptr;
    explicit Engine(const LwClipSpec &s, const srctest::FrameCodings *v = nullptr) : clip(s, v)
    {
        char err[256] = "";
        e = stand_engine_open(clip.fd, nullptr, err, sizeof err);
        EXPECT_NE(e, nullptr) << err;
    }
    ~Engine() { stand_engine_free(e); }
    Engine(const Engine &) = delete;
    // A ring of n slots with buffers and no worker threads, for single steps.
    void ring_without_threads(int n)
    {
        std::lock_guard<std::mutex> lock(e->stateLock);
        const LirvoFrame *f = e->clip.first_frame;
        ASSERT_NE(f, nullptr);
        e->slotBytes = (int64_t)f->width * f->height * 2;
        e->slotCount = STAND_SLOTS_MAX;
        e->running = 1;
        ASSERT_EQ(stand_grow_ring_locked(e, n), n);
    }
};

// A worker body that does nothing until the pool stops: the controller's
// decisions and the reports can be followed without frames arriving.
inline void *idle_worker(void *arg)
{
    StandEngine *e = ((StandWorker *)arg)->engine;
    std::unique_lock<std::mutex> lock(e->stateLock);
    while (e->running)
        e->ringCond.wait(lock);
    return nullptr;
}

// The samples of a slot (width x height of its frame head).
inline std::vector<u16> slot_samples(const StandSlot &s)
{
    const size_t n = (size_t)s.header.width * s.header.height;
    return std::vector<u16>(s.samples, s.samples + n);
}

// Two frames of a coded clip that cannot be developed: frame 2 is twice as
// tall as the first frame, and (after break_slice_count) frame 4's head names
// more slices than it holds.
inline int taller_frame_2(void *user, u32 i, LwFrameHead *head, std::vector<std::vector<u8>> *slices, char *err,
                          int errlen)
{
    if (i == 2) {
        head->height = (u16)(head->height * 2);
        head->slices = (u16)(head->slices * 2);
    }
    return lw_coded_frame_encoder(user, i, head, slices, err, errlen);
}

// A coded clip of `frames` frames whose frame 2 is the taller one; coding and
// truth must last until the clip is written.
inline LwClipSpec taller_frame_2_spec(u32 frames, LwFrameCoding *coding, const vxtest::TempDir &truth)
{
    LwClipSpec s = srctest::coded_spec(frames);
    *coding = s.coding;
    coding->truth_dir = truth.path();
    s.encoder = taller_frame_2;
    s.encoder_user = coding;
    return s;
}

// Raises the slice count in frame's head past what it holds; the chunk's
// checksum is made to match again, so only the head is at fault.
inline void break_slice_count(const srctest::Clip &clip, int frame)
{
    const LwChunkRec &c = clip.m.chunks[(size_t)clip.m.frames[(size_t)frame].chunk];
    std::vector<u8> file = vxtest::read_file(clip.path);
    u8 *chunk = file.data() + c.offset;
    vx_put_le16(chunk + 60, 60000);
    vx_put_le32(chunk + 12, lirvo_chunk_bytes_crc(chunk, c.length));
    ASSERT_TRUE(vxtest::write_file(clip.path, file));
}

}  // namespace standtest
