// The playback clock on a fake nanosecond source, with a sound output whose
// position is scripted: the wait for the first frame, the sound as master,
// the fallbacks to the system clock and their messages, time limits, tempo,
// re-entry under the lock, the end of the sound.
#include <atomic>
#include <cmath>
#include <limits>
#include <string>

#include <QMutexLocker>

#include <gtest/gtest.h>

#include "app/preview/audio_out.h"
#include "app/preview/playback_clock.h"
#include "app/preview/stand/stand.h"
#include "tests/app/preview/audio/audio_test_util.h"

namespace {

constexpr qint64 kMs = 1000000;
constexpr qint64 kS = 1000000000;
const double kNan = std::numeric_limits<double>::quiet_NaN();

std::atomic<qint64> g_ns{0};
qint64 fake_ns()
{
    return g_ns.load();
}

StandAudioFormat stereo48k()
{
    StandAudioFormat f{};
    f.present = 1;
    f.sampleRate = 48000;
    f.channels = 2;
    f.bitsPerSample = 16;
    f.format = 1;
    f.blockAlign = 4;
    f.frames = 48000 * 20;
    return f;
}

// A sound output whose position and end are set by the test, and which
// counts its starts.
class ScriptedAudio : public AudioOut {
public:
    ScriptedAudio() : AudioOut(nullptr, stereo48k(), nullptr) {}
    double position() const override { return pos; }
    bool soundEnded() const override { return ended; }
    void startOutput() override { starts++; }
    double pos = kNan;
    bool ended = false;
    int starts = 0;
};

// A clock on the fake source at `at` ns.
struct Fixture {
    ScriptedAudio audio;
    PlaybackClock clock;
    explicit Fixture(bool withAudio = true, double duration = 10) : clock(withAudio ? &audio : nullptr, duration)
    {
        g_ns = 5 * kS;
        clock.clockNs = fake_ns;
    }
};

}  // namespace

// Waiting for the segment's first frame: base for up to 3 s, then a warning,
// the clock runs and the sound starts.
TEST(playback_clock, FirstFrameNeverShown)
{
    audiotest::MessageCatcher messages;
    for (bool withAudio : {false, true}) {
        SCOPED_TRACE(withAudio);
        Fixture f(withAudio);
        f.clock.setTime(2);
        EXPECT_EQ(f.clock.now(), 2.0);
        f.clock.start();
        EXPECT_TRUE(f.clock.running);
        EXPECT_TRUE(f.clock.waitingFirstFrame);
        EXPECT_EQ(f.audio.startFrame, withAudio ? 96000 : 0);
        for (qint64 at : {0 * kMs, 100 * kMs, 2999 * kMs}) {
            g_ns = 5 * kS + at;
            EXPECT_EQ(f.clock.now(), 2.0);
        }
        EXPECT_EQ(f.audio.starts, 0);
        EXPECT_TRUE(messages.take().empty());
        g_ns = 8 * kS;
        EXPECT_EQ(f.clock.now(), 2.0);
        EXPECT_FALSE(f.clock.waitingFirstFrame);
        EXPECT_EQ(f.audio.starts, withAudio ? 1 : 0);
        EXPECT_TRUE(messages.contains("кадр начала отрезка не на экране за 3000 мс — часы идут без него"));
        EXPECT_TRUE(messages.contains("часы: кадр 2.000 с на экране через 3000 мс после старта отрезка"));
        messages.take();
        f.audio.pos = 2.5;  // the sound runs
        g_ns = 8 * kS + 500 * kMs;
        EXPECT_DOUBLE_EQ(f.clock.now(), 2.5);
    }
}

// The first frame starts the sound and the clock, and says so.
TEST(playback_clock, FrameShownStartsTheSound)
{
    audiotest::MessageCatcher messages;
    Fixture f;
    f.clock.soundOffset = 0.25;
    f.clock.setTime(1);
    f.clock.start();
    EXPECT_EQ(f.audio.startFrame, 60000);  // (1 + 0.25) s x 48 kHz
    g_ns = 5 * kS + 40 * kMs;
    f.clock.frameShown(5 * kS + 45 * kMs);
    EXPECT_FALSE(f.clock.waitingFirstFrame);
    EXPECT_EQ(f.clock.epochNs, 5 * kS + 45 * kMs);
    EXPECT_EQ(f.audio.starts, 1);
    f.clock.frameShown(6 * kS);  // once per segment
    EXPECT_EQ(f.audio.starts, 1);
    EXPECT_TRUE(messages.contains("часы: кадр 1.000 с на экране через 45 мс после старта отрезка"));
    // Sound time = clip time + offset.
    f.audio.pos = 1.75;
    EXPECT_DOUBLE_EQ(f.clock.now(), 1.5);
    EXPECT_TRUE(f.clock.soundStarted);
}

// The sound's position rules; gaps and steps back never move the clock back;
// a sound that never starts hands over to the system clock after 3 s.
TEST(playback_clock, SoundPositionRules)
{
    audiotest::MessageCatcher messages;
    Fixture f;
    f.clock.start();
    f.clock.frameShown(5 * kS);
    messages.take();
    struct Step {
        qint64 at;
        double pos;
        double want;
    } steps[] = {
        {100 * kMs, kNan, 0},       // not started yet: base
        {200 * kMs, 0.05, 0.05},    // the sound runs
        {300 * kMs, 0.15, 0.15},
        {400 * kMs, 0.10, 0.15},    // jumps back: held
        {500 * kMs, kNan, 0.15},    // gap after the start: last
        {5000 * kMs, kNan, 0.15},   // however long
        {5100 * kMs, 0.40, 0.40},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.at);
        g_ns = 5 * kS + s.at;
        f.audio.pos = s.pos;
        EXPECT_DOUBLE_EQ(f.clock.now(), s.want);
    }
    EXPECT_FALSE(f.clock.soundFailed);
    EXPECT_TRUE(messages.take().empty());

    // A new segment whose sound never comes.
    f.clock.stop();
    EXPECT_FALSE(f.clock.running);
    EXPECT_DOUBLE_EQ(f.clock.base, 0.40);
    f.audio.pos = kNan;
    g_ns = 20 * kS;
    f.clock.start();
    f.clock.frameShown(20 * kS);
    messages.take();
    g_ns = 22999 * kMs;
    EXPECT_DOUBLE_EQ(f.clock.now(), 0.40);
    EXPECT_TRUE(messages.take().empty());
    g_ns = 23 * kS;
    EXPECT_DOUBLE_EQ(f.clock.now(), 0.40);
    EXPECT_TRUE(f.clock.soundFailed);
    EXPECT_TRUE(messages.contains("звук не пошёл за 3000 мс — ведут системные часы"));
    g_ns = 24 * kS;
    EXPECT_DOUBLE_EQ(f.clock.now(), 1.40);
    f.audio.pos = 0.1;  // late sound no longer rules this segment
    g_ns = 24500 * kMs;
    EXPECT_DOUBLE_EQ(f.clock.now(), 1.90);
}

// setTime keeps the time within the clip and restarts a running segment.
TEST(playback_clock, SetTimeLimits)
{
    Fixture f;
    struct Row {
        double t, want;
    } rows[] = {{-3, 0}, {2.5, 2.5}, {10, 10}, {11, 10}, {kNan, 0},
                {std::numeric_limits<double>::infinity(), 10}, {-std::numeric_limits<double>::infinity(), 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.t);
        f.clock.setTime(r.t);
        EXPECT_EQ(f.clock.base, r.want);
        EXPECT_EQ(f.clock.now(), r.want);
        EXPECT_FALSE(f.clock.running);
    }
    f.clock.start();
    f.clock.frameShown(5 * kS);
    f.audio.pos = 1.0;
    EXPECT_EQ(f.clock.now(), 1.0);
    f.clock.setTime(4);
    EXPECT_TRUE(f.clock.running);
    EXPECT_TRUE(f.clock.waitingFirstFrame);
    EXPECT_EQ(f.clock.base, 4.0);
    EXPECT_EQ(f.clock.last, 4.0);
    EXPECT_EQ(f.audio.startFrame, 4 * 48000);
    EXPECT_EQ(f.clock.now(), 4.0);
}

// Tempo 2 on the system clock runs at 2 s per second.
TEST(playback_clock, TempoOnTheSystemClock)
{
    Fixture f(false);
    f.clock.tempo = 2;
    f.clock.setTime(1);
    f.clock.start();
    f.clock.frameShown(5 * kS);
    g_ns = 6 * kS;
    EXPECT_DOUBLE_EQ(f.clock.now(), 3.0);
    g_ns = 7500 * kMs;
    EXPECT_DOUBLE_EQ(f.clock.now(), 6.0);
    f.clock.stop();
    EXPECT_DOUBLE_EQ(f.clock.base, 6.0);
    g_ns = 9 * kS;
    EXPECT_DOUBLE_EQ(f.clock.now(), 6.0);
}

// stop and setTime inside the clock's own lock (as the widget does while it
// reads the clock's fields) finish.
TEST(playback_clock, ReentryUnderTheLock)
{
    Fixture f;
    f.clock.start();
    f.clock.frameShown(5 * kS);
    {
        QMutexLocker outer(&f.clock.lock);
        f.audio.pos = 0.5;
        EXPECT_EQ(f.clock.now(), 0.5);
        f.clock.stop();
        f.clock.setTime(3);
        f.clock.start();
        f.clock.setTime(2);
        f.clock.stop();
    }
    EXPECT_EQ(f.clock.base, 2.0);
    EXPECT_FALSE(f.clock.running);
}

// Sound shorter than the picture: once the sound has run out, the clock goes
// on from where it stopped on the system clock and reaches the clip's end.
TEST(playback_clock, SoundEndsBeforeThePicture)
{
    Fixture f(true, 10);
    f.clock.setTime(9);
    f.clock.start();
    f.clock.frameShown(5 * kS);
    f.audio.pos = 9.5;
    g_ns = 5500 * kMs;
    EXPECT_DOUBLE_EQ(f.clock.now(), 9.5);
    f.audio.pos = kNan;  // draining, not yet run out: held
    g_ns = 5600 * kMs;
    EXPECT_DOUBLE_EQ(f.clock.now(), 9.5);
    f.audio.ended = true;
    g_ns = 5700 * kMs;
    EXPECT_DOUBLE_EQ(f.clock.now(), 9.5);
    g_ns = 6200 * kMs;
    EXPECT_DOUBLE_EQ(f.clock.now(), 10.0);
    g_ns = 7 * kS;
    EXPECT_GE(f.clock.now(), f.clock.duration);

    // A sink that stays active at the end of the sound, its position
    // standing there: the same.
    f.audio.ended = false;
    f.clock.setTime(8);
    f.clock.frameShown(7 * kS);
    f.audio.pos = 8.7;
    g_ns = 7100 * kMs;
    EXPECT_DOUBLE_EQ(f.clock.now(), 8.7);
    f.audio.ended = true;
    g_ns = 7200 * kMs;
    EXPECT_DOUBLE_EQ(f.clock.now(), 8.7);
    g_ns = 7500 * kMs;
    EXPECT_DOUBLE_EQ(f.clock.now(), 9.0);

    // A segment that starts where the sound has already ended runs on the
    // system clock at once.
    f.audio.pos = kNan;
    g_ns = 7 * kS;
    f.clock.setTime(9.8);
    f.clock.frameShown(7 * kS);
    g_ns = 7100 * kMs;
    EXPECT_DOUBLE_EQ(f.clock.now(), 9.8);
    g_ns = 7300 * kMs;
    EXPECT_DOUBLE_EQ(f.clock.now(), 10.0);
}

// The process-wide monotonic timer counts forward from its first use.
TEST(playback_clock, MonotonicTimer)
{
    const qint64 a = previewMonotonicNs();
    const qint64 b = previewMonotonicNs();
    EXPECT_GE(a, 0);
    EXPECT_GE(b, a);
    PlaybackClock c(nullptr, 1);
    EXPECT_EQ(c.clockNs, &previewMonotonicNs);
}
