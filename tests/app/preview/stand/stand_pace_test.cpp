// The render step under the engine's test clock, with a display hook and GL
// entry points that record what they are asked to do (no GL context): the
// books on missed frames, the slot to show, failed developments, the thread
// controller's decisions and lines, the centred draw, the log line. And a
// playback on the real clock with real workers, checked against the writer's
// truth.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/preview/stand/stand_gl.h"
#include "app/preview/stand/stand_pace.h"
#include "tests/app/preview/stand/stand_test_util.h"

using standtest::Engine;
using standtest::idle_worker;
using standtest::g_now;
using standtest::use_test_clock;

namespace {

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
    char b[512];
    va_list ap;
    va_start(ap, f);
    vsnprintf(b, sizeof b, f, ap);
    va_end(ap);
    return b;
}

// What the GL entry points and the display hook were asked to do.
struct Recorder {
    StandEngine *e = nullptr;
    std::vector<std::string> gl;
    std::vector<int> developed;  // frames of the slots developed
    std::vector<std::string> draws;
    int out_w = 0, out_h = 0;
    int develop_rc = 0;
    // When set: the true samples of each clip frame, checked at development.
    const std::map<int, std::vector<u16>> *truth = nullptr;
    std::atomic<int> wrong{0};
};
Recorder *g_rec;

void rec_bind(GLenum target, GLuint fb) { g_rec->gl.push_back(fmt("bind %#x %u", target, fb)); }
void rec_viewport(GLint x, GLint y, GLsizei w, GLsizei h) { g_rec->gl.push_back(fmt("viewport %d %d %d %d", x, y, w, h)); }
void rec_clear_color(GLfloat r, GLfloat g, GLfloat b, GLfloat a)
{
    g_rec->gl.push_back(fmt("clear-colour %g %g %g %g", r, g, b, a));
}
void rec_clear(GLbitfield mask) { g_rec->gl.push_back(fmt("clear %#x", mask)); }

int32_t rec_develop(void *user, int slot)
{
    Recorder *r = (Recorder *)user;
    const StandSlot &s = r->e->slots[slot];  // in use: the workers leave it alone
    r->developed.push_back(s.frame);
    if (r->truth) {
        auto t = r->truth->find(s.frame);
        if (t == r->truth->end() || standtest::slot_samples(s) != t->second)
            r->wrong++;
    }
    return r->develop_rc;
}
void rec_size(void *user, int *w, int *h)
{
    *w = ((Recorder *)user)->out_w;
    *h = ((Recorder *)user)->out_h;
}
int32_t rec_draw(void *user, int x, int y, int w, int h)
{
    ((Recorder *)user)->draws.push_back(fmt("%d %d %d %d", x, y, w, h));
    return 0;
}

// Recording GL entry points and, unless told otherwise, the recording hook
// installed for engine e; both removed again at the end.
struct Recording {
    Recorder rec;
    StandEngine *e;
    explicit Recording(StandEngine *engine, bool hook = true, int fbo = 7) : e(engine)
    {
        rec.e = engine;
        g_rec = &rec;
        stand_gl = StandGlTable{};
        stand_gl.BindFramebuffer = rec_bind;
        stand_gl.Viewport = rec_viewport;
        stand_gl.ClearColor = rec_clear_color;
        stand_gl.Clear = rec_clear;
        if (hook) {
            const StandDisplayHook h{&rec, fbo, rec_develop, rec_size, rec_draw, nullptr};
            stand_display_hook_install(engine, &h);
        }
    }
    ~Recording()
    {
        stand_display_hook_remove(e, nullptr);
        stand_gl = StandGlTable{};
        g_rec = nullptr;
    }
    Recording(const Recording &) = delete;
};

// Slot si holds frame f, ready (decoded or not).
void put_ready(StandEngine *e, int si, int f, bool decoded = true)
{
    std::lock_guard<std::mutex> lock(e->stateLock);
    StandSlot &s = e->slots[si];
    s.frame = f;
    s.state = STAND_SLOT_READY;
    s.record = stand_frame_record(e, f);
    s.decoded = decoded ? 1 : 0;
    s.dataSize = decoded ? 100 : -1;
}


LwClipSpec clip_at(u32 frames, u32 fps)
{
    LwClipSpec s = srctest::coded_spec(frames);
    s.fps_num = fps;
    s.hdr.capture_num = s.hdr.nominal_num = fps;  // as mklirvo --fps sets it
    return s;
}

}  // namespace

// The books on frames the play clock passed: a jump of more than 64 frames
// counts nothing and leaves the prediction's advance time alone; 10 -> 13
// misses 2 when 10 was shown and 3 when it was not; within two seconds of a
// seek misses count in "missed" but not in the controller's window.
TEST(stand_pace, MissedFrames)
{
    struct Row {
        const char *name;
        bool show_first;    // frame 10 is ready and gets shown
        bool seek_before;   // a seek just before: the grace period runs
        int64_t missed, window_misses, window_advances;
    } rows[] = {
        {"10 shown", true, false, 2, 2, 3},
        {"10 not shown", false, false, 3, 3, 3},
        {"within the grace period", false, true, 3, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Engine en(srctest::coded_spec(16));
        StandEngine *e = en.e;
        en.ring_without_threads(4);
        use_test_clock(e, 10000);
        Recording rec(e);
        if (r.seek_before)
            stand_engine_seek(e, 0);
        if (r.show_first)
            put_ready(e, 0, 10);
        EXPECT_EQ(stand_pace(e, 10, 100, 100, 0), r.show_first ? 1 : 0);
        g_now = 10100;
        stand_pace(e, 13, 100, 100, 0);
        EXPECT_EQ(e->stats.missed, r.missed);
        EXPECT_EQ(e->window.misses, r.window_misses);
        EXPECT_EQ(e->window.advances, r.window_advances);
        EXPECT_EQ(e->wantedFrame, 13);
        EXPECT_EQ(e->wantedAdvanceTime, 10100);
        EXPECT_EQ(e->lastCounted, 13);
    }

    // A wanted jump of 100: no misses, the advance time stays.
    Engine en(srctest::coded_spec(16));
    StandEngine *e = en.e;
    en.ring_without_threads(4);
    use_test_clock(e, 5000);
    Recording rec(e);
    stand_pace(e, 5, 100, 100, 0);
    g_now = 5050;
    stand_pace(e, 6, 100, 100, 0);
    EXPECT_EQ(e->wantedAdvanceTime, 5050);
    const int64_t missed = e->stats.missed;
    g_now = 5100;
    stand_pace(e, 106, 100, 100, 0);
    EXPECT_EQ(e->stats.missed, missed);
    EXPECT_EQ(e->wantedAdvanceTime, 5050);
    EXPECT_EQ(e->wantedFrame, 106);
    EXPECT_EQ(e->wantedSetTime, 5100);
    // Backwards and negative wanted frames count nothing either.
    stand_pace(e, 50, 100, 100, 0);
    stand_pace(e, -7, 100, 100, 0);
    stand_pace(e, -3, 100, 100, 0);
    EXPECT_EQ(e->stats.missed, missed);
    EXPECT_EQ(e->wantedAdvanceTime, 5050);
}

// The slot to show, scrubbing and playing.
TEST(stand_pace, SlotChoice)
{
    Engine en(srctest::coded_spec(100));
    StandEngine *e = en.e;
    en.ring_without_threads(8);
    use_test_clock(e, 1000);
    Recording rec(e);
    const std::vector<int> &dev = rec.rec.developed;

    // Playing: the highest ready frame <= n; "late" when it is not n.
    put_ready(e, 0, 10);
    put_ready(e, 1, 12);
    put_ready(e, 2, 15);
    put_ready(e, 3, 30);
    EXPECT_EQ(stand_pace(e, 14, 100, 100, 0), 1);
    EXPECT_EQ(dev, (std::vector<int>{12}));
    EXPECT_EQ(e->stats.late, 1);
    EXPECT_EQ(e->shownFrame, 12);
    EXPECT_EQ(e->readPos, 13);
    EXPECT_EQ(e->slots[1].state, STAND_SLOT_READY);
    EXPECT_EQ(stand_pace(e, 15, 100, 100, 0), 1);
    EXPECT_EQ(dev, (std::vector<int>{12, 15}));
    EXPECT_EQ(e->stats.late, 1);
    EXPECT_EQ(e->stats.shown, 2);
    EXPECT_EQ(e->readPos, 16);
    // The same frame again: nothing developed, drawn again.
    EXPECT_EQ(stand_pace(e, 15, 100, 100, 0), 0);
    EXPECT_EQ(dev.size(), 2u);
    // Frames at or below the shown one of this seek are no candidates; n
    // inside the read window leaves readPos; n outside sends it there.
    EXPECT_EQ(stand_pace(e, 17, 100, 100, 0), 0);
    EXPECT_EQ(e->stats.late, 2);
    EXPECT_EQ(e->readPos, 16);
    EXPECT_EQ(stand_pace(e, 40, 100, 100, 0), 1);  // frame 30
    EXPECT_EQ(e->stats.late, 3);
    EXPECT_EQ(e->readPos, 31);
    EXPECT_EQ(stand_pace(e, 60, 100, 100, 0), 0);
    EXPECT_EQ(e->stats.late, 4);
    EXPECT_EQ(e->readPos, 60);
    // Beyond the clip: readPos stays inside it.
    EXPECT_EQ(stand_pace(e, 500, 100, 100, 0), 0);
    EXPECT_EQ(e->readPos, 99);

    // After a seek to 20: a ready frame before the seek position is no
    // candidate unless it is n itself; one after it is, though older than
    // the frame shown before the seek.
    stand_engine_seek(e, 20);
    put_ready(e, 4, 18);
    put_ready(e, 5, 21);
    put_ready(e, 6, 25);
    EXPECT_EQ(stand_pace(e, 22, 100, 100, 0), 1);
    EXPECT_EQ(dev.back(), 21);
    EXPECT_EQ(e->shownGeneration, e->generation);
    EXPECT_EQ(stand_pace(e, 18, 100, 100, 0), 1);
    EXPECT_EQ(dev.back(), 18);

    // Scrubbing: the ready slot nearest n, the lower index on a tie; the
    // shown frame again gives nothing new.
    stand_engine_scrub(e, 1, 45);
    for (int i = 0; i < e->ringSize; i++) {
        std::lock_guard<std::mutex> lock(e->stateLock);
        e->slots[i].state = STAND_SLOT_FREE;
        e->slots[i].frame = -1;
    }
    put_ready(e, 0, 40);
    put_ready(e, 1, 46);
    put_ready(e, 2, 44);
    put_ready(e, 3, 60);
    const int64_t late = e->stats.late, missed = e->stats.missed;
    EXPECT_EQ(stand_pace(e, 45, 100, 100, 0), 1);
    EXPECT_EQ(dev.back(), 46);
    EXPECT_EQ(stand_pace(e, 45, 100, 100, 0), 0);
    EXPECT_EQ(dev.back(), 46);
    EXPECT_EQ(stand_pace(e, 57, 100, 100, 0), 1);
    EXPECT_EQ(dev.back(), 60);
    EXPECT_EQ(stand_pace(e, 0, 100, 100, 0), 1);
    EXPECT_EQ(dev.back(), 40);
    EXPECT_EQ(e->stats.late, late);
    EXPECT_EQ(e->stats.missed, missed);  // scrubbing keeps no books
}

// A slot without decoded data is shown once as a failure; a failing
// development too; with neither hook nor programs nothing happens at all.
TEST(stand_pace, FailedDevelopment)
{
    Engine en(srctest::coded_spec(50));
    StandEngine *e = en.e;
    en.ring_without_threads(4);
    use_test_clock(e, 1000);
    {
        Recording rec(e);
        put_ready(e, 0, 3, false);
        EXPECT_EQ(stand_pace(e, 3, 100, 100, 0), -1);
        EXPECT_TRUE(rec.rec.developed.empty());
        EXPECT_EQ(e->shownFrame, 3);
        EXPECT_EQ(e->stats.shown, 0);
        EXPECT_EQ(stand_pace(e, 3, 100, 100, 0), 0);  // not retried
        rec.rec.develop_rc = -1;
        put_ready(e, 1, 4);
        EXPECT_EQ(stand_pace(e, 4, 100, 100, 0), -1);
        EXPECT_EQ(rec.rec.developed, (std::vector<int>{4}));
        EXPECT_EQ(e->shownFrame, 4);
        EXPECT_EQ(e->stats.shown, 0);
        EXPECT_EQ(e->slots[1].state, STAND_SLOT_READY);
    }
    Recording gl_only(e, false);
    put_ready(e, 2, 5);
    EXPECT_EQ(stand_pace(e, 5, 100, 100, 0), -1);
    EXPECT_TRUE(gl_only.rec.gl.empty());
    EXPECT_EQ(e->wantedFrame, 4);
    EXPECT_EQ(e->slots[2].state, STAND_SLOT_READY);
}

// Every paint binds the hook's framebuffer, sets the viewport and clears to
// opaque black; the picture is drawn centred, rotated, never enlarged.
TEST(stand_pace, Draw)
{
    struct Row {
        int width, height, rotation, out_w, out_h;
        const char *draw;  // null: nothing drawn
    } rows[] = {
        {1000, 1000, 90, 4000, 3000, "125 0 750 1000"},
        {1000, 1000, 270, 4000, 3000, "125 0 750 1000"},
        {1000, 1000, 0, 4000, 3000, "0 125 1000 750"},
        {1000, 1000, 180, 4000, 3000, "0 125 1000 750"},
        {1920, 1080, 0, 640, 360, "640 360 640 360"},
        {1921, 1081, 0, 640, 360, "640 360 640 360"},
        {1024, 16, 0, 4096, 2048, "496 0 32 16"},
        {0, 1080, 0, 640, 360, nullptr},
        {-5, 1080, 0, 640, 360, nullptr},
        {1920, -1, 0, 640, 360, nullptr},
        {1920, 1080, 0, 0, 360, nullptr},
        {1920, 1080, 0, 640, 0, nullptr},
    };
    Engine en(srctest::coded_spec(10));
    StandEngine *e = en.e;
    use_test_clock(e, 1000);
    Recording rec(e, true, 9);
    for (const Row &r : rows) {
        SCOPED_TRACE(fmt("%dx%d rot %d, picture %dx%d", r.width, r.height, r.rotation, r.out_w, r.out_h));
        rec.rec.gl.clear();
        rec.rec.draws.clear();
        rec.rec.out_w = r.out_w;
        rec.rec.out_h = r.out_h;
        EXPECT_EQ(stand_pace(e, -1, r.width, r.height, r.rotation), 0);
        const std::vector<std::string> want = {
            "bind 0x8d40 9", fmt("viewport 0 0 %d %d", std::max(r.width, 0), std::max(r.height, 0)),
            "clear-colour 0 0 0 1", "clear 0x4000"};
        EXPECT_EQ(rec.rec.gl, want);
        EXPECT_EQ(rec.rec.draws, r.draw ? std::vector<std::string>{r.draw} : std::vector<std::string>{});
    }
}

// The thread controller's decisions and their lines, on a pool of idle
// workers whose measurements the test writes into the window.
TEST(stand_pace, ControllerSettlesAtOnce)
{
    // 30 fps, 40 ms a frame of which 8 ms reading, 2 workers: enough.
    Engine en(clip_at(120, 30));
    StandEngine *e = en.e;
    e->workerMain = idle_worker;
    use_test_clock(e, 1000);
    Recording rec(e);
    const StandPlanOptions o{0, 0, 4, 0};
    ASSERT_EQ(stand_plan_threads(e, &o), 0);
    ASSERT_EQ(e->workerCount, 2);
    {
        std::lock_guard<std::mutex> lock(e->stateLock);
        e->window.frames = 2;
        e->window.frameMs = 80;
        e->window.readMs = 16;
    }
    stand_pace(e, 0, 100, 100, 0);
    EXPECT_STREQ(e->pacingLine, "estimate from 2 frames: 40.0 ms/frame (read 20%) \u00d7 30.00 fps -> 2 is enough, slots 4");
    EXPECT_EQ(e->ctlState, 1);
    EXPECT_EQ(e->workerCount, 2);
    EXPECT_EQ(e->window.frames, 0);

    // Settled at the limit of 2 workers ("cores" of 4) with too little
    // headroom: the limit line, once.
    const int logs = e->logCount;
    for (int i = 1; i <= 3; i++) {
        {
            std::lock_guard<std::mutex> lock(e->stateLock);
            e->window.frames = 10;
            e->window.frameMs = 1000;
            e->window.readMs = 100;
        }
        g_now = 1000 + 1000.0 * i;
        stand_pace(e, 0, 100, 100, 0);
    }
    EXPECT_STREQ(e->pacingLine, "limit of 2 threads (cores): threads give 20.0 fps of the needed 30.00");
    EXPECT_EQ(e->logCount, logs + 1);
    EXPECT_EQ(e->workerCount, 2);
}

TEST(stand_pace, ControllerGrows)
{
    struct Row {
        double read_ms;  // of 800 in the window after the growth
        const char *stop;
    } rows[] = {
        {160, "thread 4 gave no gain (50.0 -> 50.0 fps; read 20% of the work) \u2014 limited by CPU; growth stopped"},
        {400, "thread 4 gave no gain (50.0 -> 50.0 fps; read 50% of the work) \u2014 limited by read; growth stopped"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.read_ms);
        // 60 fps, 50 ms a frame, read share 0.2, 2 workers, limit 16: a cold
        // estimate of 4 with 3 workers for now.
        Engine en(clip_at(120, 60));
        StandEngine *e = en.e;
        e->workerMain = idle_worker;
        use_test_clock(e, 1000);
        Recording rec(e);
        const StandPlanOptions o{0, 0, 19, 0};
        ASSERT_EQ(stand_plan_threads(e, &o), 0);
        ASSERT_EQ(e->maxThreads, 16);
        auto window = [&](int64_t frames, double frame_ms, double read_ms, double busy_ms) {
            std::lock_guard<std::mutex> lock(e->stateLock);
            e->window.frames = frames;
            e->window.frameMs = frame_ms;
            e->window.readMs = read_ms;
            e->window.busyMs = busy_ms;
        };
        window(2, 100, 20, 0);
        stand_pace(e, 0, 100, 100, 0);
        EXPECT_EQ(e->workerCount, 3);
        EXPECT_EQ(e->estimate, 4);
        EXPECT_EQ(e->ctlState, 2);
        EXPECT_EQ(std::string(e->pacingLine),
                  fmt("cold estimate from 2 frames: 50.0 ms/frame (read 20%%) \u00d7 60.00 fps -> 4; threads for now 3 "
                      "(slots %d), refining on warm frames",
                      e->ringSize));

        // Warm samples of 36 and 48 ms (median 36): 3 are enough.
        {
            std::lock_guard<std::mutex> lock(e->stateLock);
            e->warm[0] = 48;
            e->warm[1] = 36;
            e->warmCount = 2;
            e->warmReadMs = 16.8;
        }
        stand_pace(e, 0, 100, 100, 0);
        EXPECT_EQ(e->ctlState, 1);
        EXPECT_EQ(e->workerCount, 3);
        EXPECT_EQ(std::string(e->pacingLine),
                  fmt("refined on 2 warm frames: 36.0 ms/frame (median; read 20%%; cold estimate 4) -> 3 is enough, "
                      "slots %d",
                      e->ringSize));

        // Not a full second yet: nothing judged.
        int logs = e->logCount;
        window(10, 600, 120, 1500);
        g_now = 1999;
        stand_pace(e, 0, 100, 100, 0);
        EXPECT_EQ(e->logCount, logs);
        EXPECT_EQ(e->window.frames, 10);
        // 60 ms a frame over 3 workers is 50 fps, below 1.15 x 60: +1.
        g_now = 2000;
        stand_pace(e, 0, 100, 100, 0);
        EXPECT_EQ(e->workerCount, 4);
        EXPECT_EQ(std::string(e->pacingLine),
                  fmt("+1 thread -> 4 (slots %d): low headroom; threads give 50.0 fps of the needed 60.00 (60.0 "
                      "ms/frame, read 20%%), misses 0 of 0, load 50%%",
                      e->ringSize));
        EXPECT_EQ(e->ringSize, 6);
        EXPECT_EQ(e->window.start, 2000);
        // The first window after the growth is not judged.
        logs = e->logCount;
        window(10, 600, 120, 1500);
        g_now = 3000;
        stand_pace(e, 0, 100, 100, 0);
        EXPECT_EQ(e->logCount, logs);
        EXPECT_EQ(e->window.frames, 0);
        // 80 ms a frame over 4 workers: still 50 fps, no gain.
        window(10, 800, r.read_ms, 3000);
        g_now = 4000;
        stand_pace(e, 0, 100, 100, 0);
        EXPECT_STREQ(e->pacingLine, r.stop);
        EXPECT_EQ(e->growthStopped, 1);
        // Growth stays stopped.
        logs = e->logCount;
        window(10, 800, r.read_ms, 3000);
        g_now = 5000;
        stand_pace(e, 0, 100, 100, 0);
        EXPECT_EQ(e->logCount, logs);
        EXPECT_EQ(e->workerCount, 4);
    }
}

// Misses with enough headroom grow the pool too; a clock that stands still
// (no frame time) prints finite figures.
TEST(stand_pace, ControllerMissesAndStillClock)
{
    Engine en(clip_at(120, 30));
    StandEngine *e = en.e;
    e->workerMain = idle_worker;
    use_test_clock(e, 1000);
    Recording rec(e);
    const StandPlanOptions o{0, 0, 8, 0};
    ASSERT_EQ(stand_plan_threads(e, &o), 0);
    {
        std::lock_guard<std::mutex> lock(e->stateLock);
        e->window.frames = 3;  // no time measured at all
    }
    stand_pace(e, 0, 100, 100, 0);
    EXPECT_STREQ(e->pacingLine, "estimate from 3 frames: 0.0 ms/frame (read 0%) \u00d7 30.00 fps -> 0 is enough, slots 4");
    // 20 ms a frame over 2 workers: 100 fps; 5 misses of 40 advances at a
    // load of 90 %.
    {
        std::lock_guard<std::mutex> lock(e->stateLock);
        e->window = StandCtlWindow{1000, 1800, 200, 20, 10, 40, 5};
    }
    g_now = 2000;
    stand_pace(e, 0, 100, 100, 0);
    EXPECT_EQ(e->workerCount, 3);
    EXPECT_EQ(std::string(e->pacingLine),
              fmt("+1 thread -> 3 (slots %d): misses; threads give 100.0 fps of the needed 30.00 (20.0 ms/frame, "
                  "read 10%%), misses 5 of 40, load 90%%",
                  e->ringSize));
    // Too few misses (1 in 40): no growth.
    {
        std::lock_guard<std::mutex> lock(e->stateLock);
        e->resetPending = 0;
        e->justGrew = 0;
        e->window = StandCtlWindow{2000, 2700, 300, 30, 10, 40, 1};
    }
    const int logs = e->logCount;
    g_now = 3000;
    stand_pace(e, 0, 100, 100, 0);
    EXPECT_EQ(e->logCount, logs);
    EXPECT_EQ(e->workerCount, 3);
    // A settled window without frame time: fps 0, which is low headroom.
    {
        std::lock_guard<std::mutex> lock(e->stateLock);
        e->window = StandCtlWindow{3000, 0, 0, 0, 10, 0, 0};
    }
    g_now = 4000;
    stand_pace(e, 0, 100, 100, 0);
    EXPECT_EQ(e->workerCount, 4);
    EXPECT_EQ(std::string(e->pacingLine).find("nan"), std::string::npos);
    EXPECT_EQ(std::string(e->pacingLine).find("inf"), std::string::npos);
    EXPECT_NE(std::string(e->pacingLine).find("threads give 0.0 fps of the needed 30.00 (0.0 ms/frame, read 0%)"),
              std::string::npos);
}

// The log line: cut at 399 bytes on a UTF-8 boundary, counted.
TEST(stand_pace, LogLine)
{
    Engine en(srctest::coded_spec(2));
    StandEngine *e = en.e;
    std::string e_acute;
    for (int i = 0; i < 300; i++)
        e_acute += "\u00e9";
    ASSERT_EQ(e_acute.size(), 600u);
    std::string three;  // 3-byte characters: 399 is a boundary
    for (int i = 0; i < 200; i++)
        three += "\u2014";
    std::string four = "a";  // 1 + 4k: the limit falls inside a 4-byte one
    for (int i = 0; i < 120; i++)
        four += "\U0001F600";
    const struct {
        std::string text;
        size_t len;
    } cases[] = {
        {e_acute, 398}, {three, 399}, {four, 397}, {std::string(600, 'a'), 399}, {"short \u00e9", 8},
    };
    vxtest::TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.len);
        const int before = e->logCount;
        {
            std::lock_guard<std::mutex> lock(e->stateLock);
            stand_log(e, "%s", c.text.c_str());
        }
        EXPECT_EQ(e->logCount, before + 1);
        EXPECT_EQ(strlen(e->pacingLine), c.len);
        EXPECT_EQ(std::string(e->pacingLine), c.text.substr(0, c.len));
        const std::string path = dir.file("line");
        ASSERT_TRUE(vxtest::write_file(path, e->pacingLine, strlen(e->pacingLine)));
        EXPECT_EQ(vxtest::run("/usr/bin/python3 -c \"import sys; open(sys.argv[1], 'rb').read().decode('utf-8')\" '" +
                              path + "'"),
                  0);
    }
}

// Playback on the real clock: the workers fill the ring, a 60 Hz loop asks
// for the frame the clock wants and the hook checks each developed slot
// against the writer's truth. Every shown frame is right, none goes
// backwards within a seek, and the reports add up to the frames handled.
TEST(stand_pace, PlaysOnTheRealClock)
{
    struct Row {
        u32 fps;
        std::vector<u32> drops;
        int seek_at, seek_to;  // after the play head passes seek_at, seek to seek_to
    } rows[] = {
        {30, {}, 60, 90},
        {60, {20, 21, 22, 50}, 40, 10},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.fps);
        LwClipSpec spec = clip_at(r.fps == 30 ? 120 : 60, r.fps);
        spec.drop_frames = r.drops;
        Engine en(spec);
        StandEngine *e = en.e;
        const int frames = stand_engine_frame_count(e);
        ASSERT_EQ(frames, (int)(spec.frames - r.drops.size()));
        std::map<int, std::vector<u16>> truth;
        for (int f = 0; f < frames; f++)
            truth[f] = en.clip.truth(en.clip.m.frames[f].sequence);
        std::atomic<int64_t> ready{0};
        e->onReadyUser = &ready;
        e->onReady = [](void *user, int) { ((std::atomic<int64_t> *)user)->fetch_add(1); };
        Recording rec(e);
        rec.rec.truth = &truth;
        rec.rec.out_w = 256;
        rec.rec.out_h = 128;
        ASSERT_EQ(stand_plan_threads(e, nullptr), 0);

        int64_t read = 0, decoded = 0, shown = 0;
        char json[2048];
        auto report = [&] {
            ASSERT_LT(stand_engine_stats_json(e, json, sizeof json), (int)sizeof json);
            long rd = 0, dec = 0, sh = 0;
            const char *p = strstr(json, "\"read\":"), *q = strstr(json, "\"decoded\":"), *s = strstr(json, "\"shown\":");
            ASSERT_TRUE(p && q && s) << json;
            sscanf(p, "\"read\":%ld", &rd);
            sscanf(q, "\"decoded\":%ld", &dec);
            sscanf(s, "\"shown\":%ld", &sh);
            read += rd;
            decoded += dec;
            shown += sh;
        };
        // Plays from `from` until the clock passes frame `until` (the last
        // frame: until it is shown), a paint every 1/60 s.
        int successes = 0;
        auto play = [&](int from, int until) {
            stand_engine_seek(e, from);
            const double t0 = stand_engine_frame_time(e, from);
            const auto start = std::chrono::steady_clock::now();
            int last_shown = -1, paints = 0;
            for (;;) {
                const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                int n = stand_engine_frame_at_time(e, t0 + s);
                const int rc = stand_pace(e, n, 1920, 1080, 0);
                ASSERT_NE(rc, -1);
                successes += rc == 1;
                int now_shown;
                {
                    std::lock_guard<std::mutex> lock(e->stateLock);
                    now_shown = e->shownFrame;
                }
                if (rc == 1) {
                    EXPECT_GE(now_shown, last_shown) << "backwards within a seek";
                    EXPECT_LE(now_shown, n);
                    last_shown = now_shown;
                }
                if (++paints % 30 == 0)
                    report();
                if (n >= until && (until < frames - 1 || now_shown == frames - 1))
                    break;
                // Generous: a loaded machine slows the workers, not the result.
                ASSERT_LT(s, 120.0) << "the last frame was never shown";
                std::this_thread::sleep_for(std::chrono::microseconds(16667));
            }
        };
        play(0, r.seek_at);
        play(r.seek_to, frames - 1);
        stand_stop_workers(e);
        report();
        EXPECT_EQ(rec.rec.wrong.load(), 0);
        EXPECT_EQ(shown, successes);
        EXPECT_EQ((size_t)shown, rec.rec.developed.size());
        EXPECT_EQ(read, ready.load());
        EXPECT_EQ(decoded, ready.load());
        EXPECT_GT(shown, 0);
    }
}
