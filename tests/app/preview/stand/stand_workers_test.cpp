// The decoder workers, one step of one worker's loop at a time under a clock
// the test sets: scrub candidates, eviction, pausing, skipped and late
// frames, repair of damaged slices, frames that cannot be read.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "core/container/lirvo/slice/slice_decoder.h"
#include "core/container/source/lirvo_decode.h"
#include "tests/app/preview/stand/stand_test_util.h"

using standtest::Engine;
using standtest::g_now;
using standtest::g_step;
using standtest::use_test_clock;

namespace {

std::vector<int> ready_frames(StandEngine *e)
{
    std::lock_guard<std::mutex> lock(e->stateLock);
    std::vector<int> v;
    for (int i = 0; i < e->ringSize; i++)
        if (e->slots[i].state == STAND_SLOT_READY)
            v.push_back(e->slots[i].frame);
    std::sort(v.begin(), v.end());
    return v;
}

const StandSlot *slot_of(StandEngine *e, int frame)
{
    for (const StandSlot &s : e->slots)
        if (s.state != STAND_SLOT_FREE && s.frame == frame)
            return &s;
    return nullptr;
}

// Playing steadily: the render step has shown frame `shown` of the current
// seek and asked for `wanted` at time `set`; the play head moved just now.
void playing(StandEngine *e, int wanted, double set, int shown)
{
    std::lock_guard<std::mutex> lock(e->stateLock);
    e->wantedFrame = wanted;
    e->wantedSetTime = set;
    e->wantedAdvanceTime = set;
    e->shownFrame = shown;
    e->shownGeneration = e->generation;
}

}  // namespace

// Scrub candidates: the target, then about three ahead for two behind,
// ending where both directions leave the clip.
TEST(stand_workers, ScrubCandidates)
{
    Engine en(srctest::coded_spec(100));
    StandEngine *e = en.e;
    struct Row {
        int target, dir, max;
        std::vector<int> want;
    } rows[] = {
        {0, 1, 8, {0, 1, 2, 3, 4, 5, 6, 7}},
        {50, 1, 12, {50, 51, 49, 52, 53, 48, 54, 47, 55, 56, 46, 57}},
        {50, -1, 6, {50, 49, 51, 48, 47, 52}},
        {99, 1, 5, {99, 98, 97, 96, 95}},
        {1, -1, 6, {1, 0, 2, 3, 4, 5}},
        {-1, 1, 4, {}},
        {100, 1, 4, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.target);
        e->scrubFrame = r.target;
        e->scrubDir = r.dir;
        std::vector<int32_t> out(64, -9);
        const int n = stand_scrub_candidates(e, out.data(), r.max);
        EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + n), r.want);
    }
    Engine two(srctest::coded_spec(2));
    two.e->scrubFrame = 1;
    two.e->scrubDir = 1;
    int32_t out[8];
    ASSERT_EQ(stand_scrub_candidates(two.e, out, 8), 2);
    EXPECT_EQ(out[1], 0);
}

// Paused playback fills the window from readPos; once frames 10-13 fill a
// ring of 4 with readPos 10 no slot may be taken and the worker waits. Every
// ready slot holds its frame's true samples.
TEST(stand_workers, FillThenWait)
{
    Engine en(srctest::coded_spec(30));
    StandEngine *e = en.e;
    en.ring_without_threads(4);
    use_test_clock(e, 1000);
    stand_engine_seek(e, 10);
    // Shown frame 10, asked for 10 long ago: paused (the limit is 100 ms at 30 fps).
    playing(e, 10, 1000 - 100, 10);
    EXPECT_EQ(stand_predict_frame(e, 1000, 0), -1);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(stand_worker_step(e, 0), 1) << i;
    EXPECT_EQ(ready_frames(e), (std::vector<int>{10, 11, 12, 13}));
    EXPECT_EQ(stand_worker_step(e, 0), 0);
    EXPECT_EQ(ready_frames(e), (std::vector<int>{10, 11, 12, 13}));
    EXPECT_EQ(e->stats.dropped, 0);
    EXPECT_EQ(e->readPos, 10);
    EXPECT_EQ(e->stats.decoded, 4);
    EXPECT_EQ(e->stats.read, 4);
    for (int f = 10; f < 14; f++) {
        const StandSlot *s = slot_of(e, f);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->decoded, 1);
        EXPECT_GT(s->dataSize, 0);
        EXPECT_TRUE(standtest::slot_samples(*s) == en.clip.truth((u32)f)) << f;
    }
    // The render step moves on: frame 11 shown, readPos 12; slot of 10 is
    // behind the shown frame and is taken for frame 14.
    {
        std::lock_guard<std::mutex> lock(e->stateLock);
        e->shownFrame = 11;
        e->readPos = 12;
    }
    EXPECT_EQ(stand_worker_step(e, 0), 1);
    EXPECT_EQ(ready_frames(e), (std::vector<int>{11, 12, 13, 14}));
    stand_worker_free_buffers(&e->workers[0]);
}

// Playing with a clock that runs ahead of the decoded frames: the frames
// playback passes are skipped, each counted once in "dropped"; a decode that
// the play head would pass first is abandoned ("dropLate") and its slot freed.
TEST(stand_workers, SkippedAndLateFrames)
{
    Engine en(srctest::coded_spec(60));
    StandEngine *e = en.e;
    en.ring_without_threads(4);
    use_test_clock(e, 10000);
    stand_engine_seek(e, 0);
    // Frame 10 shown and wanted at 9800 ms, the play head moving: at 10000
    // it is at 10 + 0.22 s x 30 fps = 16.6, so frames 0..15 are passed.
    playing(e, 10, 9800, 10);
    {
        std::lock_guard<std::mutex> lock(e->stateLock);
        e->wantedAdvanceTime = 10000;
        ASSERT_EQ(stand_predict_frame(e, 10000, 20), 16);
    }
    EXPECT_EQ(stand_worker_step(e, 0), 1);
    EXPECT_EQ(e->stats.dropped, 16);
    EXPECT_EQ(e->dropMark, 16);
    EXPECT_EQ(e->readPos, 16);
    EXPECT_EQ(e->stats.dropLate, 0);
    EXPECT_EQ(ready_frames(e), (std::vector<int>{16}));
    // Back to frame 12 (as a render step may put it): frames 12..15 are
    // passed again but were counted already.
    {
        std::lock_guard<std::mutex> lock(e->stateLock);
        e->readPos = 12;
    }
    EXPECT_EQ(stand_worker_step(e, 0), 1);
    EXPECT_EQ(e->stats.dropped, 16);
    EXPECT_EQ(e->readPos, 16);
    EXPECT_EQ(ready_frames(e), (std::vector<int>{16, 17}));

    // Each clock reading now moves 100 ms on: by the time frame 18 is read
    // the play head is past it.
    const int64_t late0 = e->stats.dropLate;
    {
        std::lock_guard<std::mutex> lock(e->stateLock);
        e->readPos = 18;
        e->dropMark = 100;  // nothing more counts as dropped
        e->wantedFrame = 18;
        e->wantedSetTime = 10000;
        e->wantedAdvanceTime = 1e12;  // the play head keeps moving
    }
    g_now = 10000;
    g_step = 100;
    EXPECT_EQ(stand_worker_step(e, 0), 1);
    EXPECT_EQ(e->stats.dropLate, late0 + 1);
    EXPECT_EQ(slot_of(e, 18), nullptr);
    int filling = 0;
    for (const StandSlot &s : e->slots)
        filling += s.state == STAND_SLOT_FILLING;
    EXPECT_EQ(filling, 0);
    stand_worker_free_buffers(&e->workers[0]);
}

// Damaged slices: two in frame 5 with frame 4 intact are taken from frame 4
// ("vxBad" and "vxSubst" +1); one in frame 0 has no reference and stays as
// decoded (the same samples lirvo_decode_frame gives).
TEST(stand_workers, Repair)
{
    LwClipSpec s = srctest::coded_spec(8);
    s.damage = {srctest::flip_slice(5, 1), srctest::flip_slice(5, 3), srctest::flip_slice(0, 2)};
    Engine en(s);
    StandEngine *e = en.e;
    en.ring_without_threads(4);
    use_test_clock(e, 1000);
    stand_engine_seek(e, 5);
    ASSERT_EQ(stand_worker_step(e, 0), 1);
    const StandSlot *s5 = slot_of(e, 5);
    ASSERT_NE(s5, nullptr);
    EXPECT_EQ(s5->badSlices, 2);
    EXPECT_EQ(s5->substitutedSlices, 2);
    EXPECT_EQ(e->stats.vxBad, 1);
    EXPECT_EQ(e->stats.vxSubst, 1);
    int w = 0;
    std::vector<u16> want = en.clip.truth(5, &w);
    const std::vector<u16> t4 = en.clip.truth(4);
    const int rows = s5->header.rows;
    for (int slice : {1, 3})
        std::copy(t4.begin() + (long)slice * rows * w, t4.begin() + (long)(slice + 1) * rows * w,
                  want.begin() + (long)slice * rows * w);
    EXPECT_TRUE(standtest::slot_samples(*s5) == want);
    EXPECT_EQ(e->workers[0].scratch[1] & VXDEC_SLICE_SUBSTITUTED, VXDEC_SLICE_SUBSTITUTED);

    stand_engine_seek(e, 0);
    ASSERT_EQ(stand_worker_step(e, 0), 1);
    const StandSlot *s0 = slot_of(e, 0);
    ASSERT_NE(s0, nullptr);
    EXPECT_EQ(s0->badSlices, 1);
    EXPECT_EQ(s0->substitutedSlices, 0);
    EXPECT_EQ(e->stats.vxBad, 2);
    EXPECT_EQ(e->stats.vxSubst, 1);
    DecodedFrame d{};
    ASSERT_EQ(lirvo_decode_frame(&e->clip, 0, nullptr, nullptr, nullptr, nullptr, &d), 0);
    EXPECT_TRUE(standtest::slot_samples(*s0) == std::vector<u16>(d.samples, d.samples + (size_t)d.frame.width * d.frame.height));
    lirvo_decoded_free(&d);
    stand_worker_free_buffers(&e->workers[0]);
}

// Frames that cannot be read: one larger than the clip's decoded-frame size
// (the first frame's) and one whose slice table does not fit its head give a
// ready slot with data size -1 and no decode; "vxErr" counts them.
TEST(stand_workers, FramesThatCannotBeRead)
{
    vxtest::TempDir truth;
    LwFrameCoding coding;
    Engine en(standtest::taller_frame_2_spec(6, &coding, truth));
    StandEngine *e = en.e;
    ASSERT_NO_FATAL_FAILURE(standtest::break_slice_count(en.clip, 4));
    // Reopened on the changed file.
    stand_engine_free(en.e);
    char err[256] = "";
    const int fd = vxtest::open_read(en.clip.path);
    e = en.e = stand_engine_open(fd, nullptr, err, sizeof err);
    close(fd);
    ASSERT_NE(e, nullptr) << err;
    ASSERT_EQ(e->clip.frame_count, 6);
    en.ring_without_threads(6);
    use_test_clock(e, 1000);
    for (int i = 0; i < 6; i++)
        ASSERT_EQ(stand_worker_step(e, 0), 1);
    EXPECT_EQ(stand_worker_step(e, 0), 0);
    EXPECT_EQ(ready_frames(e), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    for (int f : {2, 4}) {
        const StandSlot *sl = slot_of(e, f);
        ASSERT_NE(sl, nullptr);
        EXPECT_EQ(sl->dataSize, -1) << f;
        EXPECT_EQ(sl->decoded, 0) << f;
        EXPECT_EQ(sl->headerLoaded, 0) << f;
    }
    EXPECT_EQ(e->stats.vxErr, 2);
    int w = 0, h = 0;
    std::vector<u16> t3;
    char perr[256] = "";
    ASSERT_EQ(lw_read_pgm16(truth.file("frame-3.pgm"), &w, &h, &t3, perr, sizeof perr), 0) << perr;
    EXPECT_TRUE(standtest::slot_samples(*slot_of(e, 3)) == t3);
    stand_worker_free_buffers(&e->workers[0]);
}

// Clips of one frame: the worker fills it and then waits; seeks clamp.
TEST(stand_workers, OneFrame)
{
    Engine en(srctest::coded_spec(1));
    StandEngine *e = en.e;
    en.ring_without_threads(4);
    use_test_clock(e, 1000);
    stand_engine_seek(e, 7);
    EXPECT_EQ(e->readPos, 0);
    EXPECT_EQ(stand_worker_step(e, 0), 1);
    EXPECT_EQ(stand_worker_step(e, 0), 0);
    stand_engine_scrub(e, 1, 5);
    EXPECT_EQ(e->scrubFrame, 0);
    EXPECT_EQ(stand_worker_step(e, 0), 0);
    stand_worker_free_buffers(&e->workers[0]);
}
