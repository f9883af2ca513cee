// The sound output through a real Qt audio sink into a PulseAudio null sink
// of the test's own: what parec records is the clip's tone (at the tempo's
// pitch), the position follows the wall clock, stop removes the sink; with no
// sound server nothing starts and the clock runs on the system clock.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QAudioSink>
#include <QThread>

#include <gtest/gtest.h>

#include "app/preview/audio_out.h"
#include "app/preview/playback_clock.h"
#include "app/preview/stand/stand.h"
#include "tests/app/preview/audio/audio_test_util.h"

namespace {

// Qt's sound backend connects once per process: a case that sets up its own
// server runs alone (ctest runs every case in a process of its own).
bool g_sound_used = false;

#define SOUND_CASE_ALONE()                                                                         \
    do {                                                                                           \
        if (g_sound_used)                                                                          \
            GTEST_SKIP() << "runs in a process of its own (ctest runs each case alone)";           \
        g_sound_used = true;                                                                       \
    } while (0)

// Waits (running Qt's events) until done() holds or the limit passes.
template <class F>
bool wait_for(F done, int limitMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(5);
    }
    return true;
}

double rms_db(double amplitude)
{
    return 20 * std::log10(amplitude);
}

// The slope of position over wall time by least squares.
double slope(const std::vector<std::pair<double, double>> &points)
{
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double n = (double)points.size();
    for (const auto &p : points) {
        sx += p.first;
        sy += p.second;
        sxx += p.first * p.first;
        sxy += p.first * p.second;
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// One play of the tone at `tempo`, recorded from the null sink's monitor.
void play_and_record(double tempo, double expectHz)
{
    audiotest::PulseServer server;
    std::string why;
    if (!server.start(&why))
        GTEST_SKIP() << "no sound server can be started: " << why;
    vxtest::TempDir dir;
    std::string raw;
    audiotest::SoundStand st;
    // Four seconds of play at any tempo: the rate is judged over a few seconds.
    const int seconds = (int)(4 * tempo);
    ASSERT_TRUE(audiotest::open_pcm16_clip(dir, "tone", "synth " + std::to_string(seconds) + " sine 1000", &st, &raw))
        << st.error;
    AudioOut *ao = st.out;
    ASSERT_NE(ao, nullptr);
    ao->setTempo(tempo);
    EXPECT_EQ(ao->description().toStdString(),
              tempo == 1 ? "PCM .lirvo 48000 Hz, 2 ch, 16 bit" : "PCM .lirvo 48000 Hz, 2 ch, 16 bit, tempo 48000/24000");

    // The recorder, on the null sink's monitor, connected before the sound.
    QProcess parec;
    const std::string recorded = dir.file("rec.raw");
    parec.setStandardOutputFile(QString::fromStdString(recorded));
    parec.start(QStringLiteral("parec"), {QStringLiteral("--device=vxnull.monitor"), QStringLiteral("--raw"),
                                         QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                                         QStringLiteral("--channels=2"), QStringLiteral("--latency-msec=20")});
    ASSERT_TRUE(parec.waitForStarted(30000)) << "parec: " << parec.errorString().toStdString();
    ASSERT_TRUE(wait_for([&] { return !server.pactl({QStringLiteral("list"), QStringLiteral("short"),
                                                    QStringLiteral("source-outputs")}).isEmpty(); },
                         60000))
        << "parec never connected";

    ao->setStart(0);
    QElapsedTimer wall;
    wall.start();
    ao->startOutput();
    ASSERT_NE(ao->audioSink, nullptr) << "no sink on the null device";
    EXPECT_TRUE(wait_for([&] { return !std::isnan(ao->position()); }, 20000)) << "position stayed NaN";
    const double firstMs = (double)wall.elapsed();
    // Starting took more than a second only on a starved machine; it is
    // reported, and the rate below still holds.
    if (firstMs > 1000)
        fprintf(stderr, "note: the first position came %.0f ms after the start\n", firstMs);

    // Position against wall time while the sound plays. The null sink
    // renders its first block late (its processed time stands still for up
    // to a second after the first buffer), so the rate is taken from where
    // the position has begun to move. On a machine too busy to keep the
    // sound in real time the sink takes less than a second of sound per
    // second: the position then has to follow what the sink takes (the
    // sink's processed time against the wall clock), and that is said.
    std::vector<std::pair<double, double>> points, processed;
    QElapsedTimer since;
    since.start();
    ASSERT_TRUE(wait_for([&] {
        const double p = ao->position();
        const double now = (double)since.nsecsElapsed() / 1e9;
        if (!std::isnan(p) && p > 0.25) {
            points.emplace_back(now, p);
            processed.emplace_back(now, (double)ao->audioSink->processedUSecs() / 1e6);
        }
        return ao->soundEnded() || (!std::isnan(p) && p > seconds - 0.5);
    }, 120000)) << "the sound never ended";
    ASSERT_GE(points.size(), 10u);
    const double span = points.back().first - points.front().first;
    ASSERT_GT(span, 0.8) << "too short a stretch of positions";
    const double taken = slope(processed);
    double wantRate = tempo;
    if (std::fabs(taken - 1) > 0.02) {
        fprintf(stderr, "note: the sink took %.3f s of sound per second (a busy machine)\n", taken);
        wantRate = tempo * taken;
    }
    EXPECT_NEAR(slope(points), wantRate, 0.05 * tempo)
        << points.size() << " points over " << span << " s; the sink took " << taken << " s per second";
    // The position goes steadily on: the sink's buffer refills in bursts,
    // and a read between a drain and its refill must not put the sound
    // ahead of itself only to fall back a moment later (the clock would
    // hold the picture at the peak and then skip frames).
    double top = -1e300, fellBack = 0, at = 0;
    for (const auto &p : points) {
        top = std::max(top, p.second);
        if (top - p.second > fellBack) {
            fellBack = top - p.second;
            at = p.second;
        }
    }
    EXPECT_LT(fellBack, 0.02) << "the position fell back " << fellBack * 1000 << " ms at " << at << " s";

    // The rest of the tone reaches the monitor, then stop.
    ASSERT_TRUE(wait_for([&] { return ao->soundEnded(); }, 120000));
    ao->stop();
    EXPECT_EQ(ao->audioSink, nullptr);
    EXPECT_EQ(ao->audioSource, nullptr);
    EXPECT_TRUE(std::isnan(ao->position()));
    // Half a second of the monitor after the end, so that the sink's last
    // buffer is in the recording.
    const qint64 endBytes = QFileInfo(QString::fromStdString(recorded)).size();
    EXPECT_TRUE(wait_for([&] { return QFileInfo(QString::fromStdString(recorded)).size() > endBytes + 96000; }, 60000));
    parec.terminate();
    if (!parec.waitForFinished(20000)) {
        parec.kill();
        parec.waitForFinished(20000);
    }

    const std::string trim = "remix 1 silence 1 0.05 1% reverse silence 1 0.05 1% reverse";
    const std::string got = audiotest::sox_stat(recorded, 48000, 2, "signed", 16, trim);
    const std::string want = audiotest::sox_stat(raw, 48000, 2, "signed", 16, "remix 1");
    ASSERT_FALSE(got.empty());
    ASSERT_FALSE(want.empty());
    EXPECT_NEAR(audiotest::stat_value(got, "Rough   frequency"), expectHz, 20) << got;
    EXPECT_NEAR(rms_db(audiotest::stat_value(got, "RMS     amplitude")),
                rms_db(audiotest::stat_value(want, "RMS     amplitude")), 1.0)
        << got << want;
}

}  // namespace

TEST(audio_sink_null, ToneAtTempoOne)
{
    SOUND_CASE_ALONE();
    play_and_record(1, 1000);
}

TEST(audio_sink_null, ToneAtTempoTwo)
{
    SOUND_CASE_ALONE();
    play_and_record(2, 2000);
}

// No sound server: no sink starts, nothing hangs, and the clock hands over
// to the system clock after 3 s of its (fake) time.
TEST(audio_sink_null, NoServer)
{
    SOUND_CASE_ALONE();
    vxtest::TempDir runtime;
    audiotest::use_empty_runtime(runtime);
    vxtest::TempDir dir;
    std::string raw;
    audiotest::SoundStand st;
    ASSERT_TRUE(audiotest::open_pcm16_clip(dir, "tone", "synth 1 sine 1000", &st, &raw)) << st.error;
    AudioOut *ao = st.out;
    ASSERT_NE(ao, nullptr);
    static qint64 fake = 0;
    fake = 1000000000;
    audiotest::MessageCatcher messages;
    {
        PlaybackClock clock(ao, 1.0);
        clock.clockNs = [] { return fake; };
        clock.start();
        clock.frameShown(fake);
        EXPECT_TRUE(std::isnan(ao->position()));
        EXPECT_EQ(clock.now(), 0.0);
        fake += 3000000000LL;
        EXPECT_EQ(clock.now(), 0.0);
        EXPECT_TRUE(clock.soundFailed);
        EXPECT_TRUE(messages.contains("звук не пошёл за 3000 мс — ведут системные часы"));
        fake += 500000000LL;
        EXPECT_DOUBLE_EQ(clock.now(), 0.5);
        clock.stop();
    }
    EXPECT_EQ(ao->audioSink == nullptr || ao->audioSink->state() != QAudio::ActiveState, true);
}

// Sound a little shorter than the picture, played through the null sink on
// the real clock: after the sound has run out the clock still reaches the
// clip's end (the player would otherwise stand on a frozen picture).
TEST(audio_sink_null, SoundShorterThanThePicture)
{
    SOUND_CASE_ALONE();
    audiotest::PulseServer server;
    std::string why;
    if (!server.start(&why))
        GTEST_SKIP() << "no sound server can be started: " << why;
    vxtest::TempDir dir;
    // 24 frames at 24 fps: one second of picture, three quarters of sound.
    audiotest::SoundStand st;
    ASSERT_TRUE(audiotest::open_pcm16_clip(dir, "short", "synth 0.75 sine 1000", &st, nullptr, "--frames 24")) << st.error;
    AudioOut *ao = st.out;
    ASSERT_NE(ao, nullptr);
    {
        PlaybackClock clock(ao, 1.0);
        clock.soundOffset = stand_audio_format(st.stand)->startOffset;
        clock.start();
        clock.frameShown(previewMonotonicNs());
        ASSERT_NE(ao->audioSink, nullptr);
        double t = 0;
        EXPECT_TRUE(wait_for([&] { return (t = clock.now()) >= clock.duration; }, 60000))
            << "the clock stood at " << t << " s";
        // (On a starved machine the clock may have given up on the sound
        // before it ran out; it reaches the end all the same.)
        EXPECT_TRUE(wait_for([&] { return ao->soundEnded(); }, 60000))
            << "sink state " << (ao->audioSink ? (int)ao->audioSink->state() : -1) << ", error "
            << (ao->audioSink ? (int)ao->audioSink->error() : -1) << ", processed "
            << (ao->audioSink ? ao->audioSink->processedUSecs() : -1) << " us, buffer "
            << (ao->audioSink ? ao->audioSink->bufferSize() : -1) << " free "
            << (ao->audioSink ? ao->audioSink->bytesFree() : -1) << ", source ended "
            << (ao->audioSource ? (int)ao->audioSource->ended() : -1) << " after "
            << (ao->audioSource ? ao->audioSource->deliveredBytes() : -1) << " bytes, position " << ao->position()
            << ", sound started " << clock.soundStarted << " failed " << clock.soundFailed;
        clock.stop();
        EXPECT_EQ(ao->audioSink, nullptr);
    }
}

// Test files are compiled together in batches: the macro ends here.
#undef SOUND_CASE_ALONE
