// The preview widget under X on Mesa: a 960 x 540 window, 640 x 360 clips at
// 30 fps from mklirvo, the engine drawing on the widget's own context. Each
// case runs in a process of its own (gl_run.py), the log in a private folder.
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_log.h"
#include "app/gpu_info.h"
#include "app/preview/hdr_surface.h"
#include "app/preview/playback_clock.h"
#include "app/preview/preview_widget.h"
#include "app/preview/stand/stand.h"
#include "core/develop/gldev/gl_shader.h"
#include "app/preview/audio_out.h"
#include "tests/app/preview/audio/audio_test_util.h"
#include "tests/app/preview/gl/gl_test_util.h"
#include "tests/support/test_util.h"

namespace {

// Generous: a loaded machine decodes and develops slowly; nothing is timed.
constexpr int kPatienceMs = 120000;

std::string widgetQuote(const std::string &s)
{
    return "'" + s + "'";
}

// A 640 x 360 clip of `frames` frames at `fps`; sound: "" none, else
// mklirvo's --audio-gen RATE:CHANNELS:FORMAT.
std::string makeClip(const vxtest::TempDir &dir, const std::string &name, int frames, const std::string &sound,
                     const std::string &extra = "", int fps = 30)
{
    const std::string path = dir.file(name);
    const std::string cmd = widgetQuote(vxtest::bin("mklirvo")) + " --preset frames --size 640x360 --full-area --fps " +
                            std::to_string(fps) + " --frames " + std::to_string(frames) +
                            (sound.empty() ? std::string(" --no-audio") : " --audio-gen " + sound) + " " + extra +
                            " --no-manifest " + widgetQuote(path) + " >/dev/null";
    EXPECT_EQ(vxtest::run(cmd), 0) << cmd;
    return path;
}

QString logText()
{
    QFile f(logFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

// The log's lines containing part.
QStringList logLines(const QString &part)
{
    QStringList out;
    for (const QString &l : logText().split(QLatin1Char('\n')))
        if (l.contains(part))
            out << l;
    return out;
}

// The application's log in a private folder, the sound clients pointed at an
// empty runtime folder (cases that want sound start their own server).
class Environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        setenv("VXCONV_LOG_DIR", logDir.path().c_str(), 1);
        initLog(false);
        audiotest::use_empty_runtime(runtimeDir);
    }
    vxtest::TempDir logDir;
    vxtest::TempDir runtimeDir;
};
[[maybe_unused]] const auto *g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

// The widget in a shown 960 x 540 window.
struct Host {
    QWidget window;
    PreviewWidget *preview;
    Host()
    {
        auto *l = new QVBoxLayout(&window);
        l->setContentsMargins(0, 0, 0, 0);
        preview = new PreviewWidget(&window);
        l->addWidget(preview);
        window.resize(960, 540);
        window.show();
        gltest::waitFor([this] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 20000);
    }
    // Opens the clip and waits until frame is on screen.
    bool openAndShow(const std::string &clip, qint64 frame = 0)
    {
        if (!preview->openClip(QString::fromStdString(clip)))
            return false;
        return shows(frame);
    }
    bool shows(qint64 frame)
    {
        return gltest::waitFor([&] { return preview->isShown(frame) && preview->lastReportedFrame == frame; },
                               kPatienceMs);
    }
};

std::string glxRenderer()
{
    std::string out;
    vxtest::run("glxinfo -B 2>/dev/null", &out);
    const std::string key = "OpenGL renderer string: ";
    const size_t at = out.find(key);
    if (at == std::string::npos)
        return std::string();
    const size_t end = out.find('\n', at);
    return out.substr(at + key.size(), end - at - key.size());
}

// The 16-bit RGB dump of the shown frame as an 8-bit picture.
QImage dumpAsImage(const std::string &path, int w, int h)
{
    const std::vector<uint8_t> raw = vxtest::read_file(path);
    if (raw.size() != size_t(w) * h * 6)
        return QImage();
    QImage img(w, h, QImage::Format_RGB32);
    const uint16_t *p = reinterpret_cast<const uint16_t *>(raw.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, p += 3)
            img.setPixel(x, y, qRgb((p[0] + 128) / 257, (p[1] + 128) / 257, (p[2] + 128) / 257));
    return img;
}

TEST(preview_widget, OpensAndDrawsTheDevelopedFrame)
{
    vxtest::TempDir dir;
    const std::string clip = makeClip(dir, "c.lirvo", 10, "48000:2:1");
    Host host;
    PreviewWidget &w = *host.preview;
    QSignalSpy slots(&w, &PreviewWidget::slotChanged);
    ASSERT_TRUE(w.openClip(QString::fromStdString(clip))) << qPrintable(w.lastError);
    ASSERT_GE(slots.count(), 1);
    EXPECT_EQ(slots.first().at(0).toLongLong(), 0);
    EXPECT_EQ(w.frameCount, 10);
    EXPECT_EQ(w.property("clipPath").toString(), QString::fromStdString(clip));
    ASSERT_TRUE(host.shows(0)) << qPrintable(w.lastError);

    const QStringList opengl = logLines(QStringLiteral("preview opengl: "));
    ASSERT_EQ(opengl.size(), 1) << qPrintable(logText());
    EXPECT_TRUE(opengl[0].contains(QStringLiteral(" (screen "))) << qPrintable(opengl[0]);
    const std::string renderer = glxRenderer();
    ASSERT_FALSE(renderer.empty()) << "glxinfo -B gave no renderer";
    EXPECT_TRUE(opengl[0].contains(QStringLiteral(" | %1 | ").arg(QString::fromStdString(renderer))))
        << qPrintable(opengl[0]) << " / " << renderer;
    EXPECT_EQ(w.glRenderer.toStdString(), renderer);
    EXPECT_EQ(logLines(QStringLiteral("preview: on GPU (OpenGL)")).size(), 1);
    EXPECT_TRUE(gpuInfo().usable);
    EXPECT_TRUE(gpuInfo().probed);
    EXPECT_EQ(gpuInfo().renderer.toStdString(), renderer);

    // The frame read back against the engine's own development of it, drawn
    // 1:1 in the middle of the window.
    // In device pixels (QT_SCALE_FACTOR=2 runs this case once more).
    const QImage grab = w.grabImage();
    const qreal dpr = w.devicePixelRatioF();
    ASSERT_EQ(grab.size(), QSize(qRound(960 * dpr), qRound(540 * dpr)));
    const std::string dumpPath = dir.file("frame0.rgb48");
    ASSERT_TRUE(w.dumpShownFrame(0, QString::fromStdString(dumpPath))) << qPrintable(w.lastError);
    const QImage dump = dumpAsImage(dumpPath, 640, 360);
    ASSERT_FALSE(dump.isNull()) << "dump of " << vxtest::read_file(dumpPath).size() << " bytes";
    const QRect picture((grab.width() - 640) / 2, (grab.height() - 360) / 2, 640, 360);
    const double diff = gltest::meanDifference(grab, picture, dump, dump.rect());
    std::printf("grabImage against the dumped frame: mean difference %.3f / 255\n", diff);
    EXPECT_GE(diff, 0);
    EXPECT_LE(diff, 3.0);
    EXPECT_FALSE(w.dumpShownFrame(5, QString::fromStdString(dir.file("not-shown.rgb48"))));
    EXPECT_FALSE(w.audioInfo().isEmpty());
    EXPECT_FALSE(w.statsJson().isEmpty());
    // The dump took the frame out of the ring's shown place: drawn again.
    ASSERT_TRUE(host.shows(0));
    EXPECT_EQ(w.clockReport(), QStringLiteral("clock 0.000 base 0.000 wait 0 audio nan shown 0"));
}

TEST(preview_widget, ControlsRefuseWhatTheyCannotDo)
{
    PreviewWidget bare;
    Look l;
    l.ev = 1.5;
    EXPECT_FALSE(bare.setLook(l)) << "no clip";
    EXPECT_TRUE(bare.look == Look()) << "the look is not kept";
    EXPECT_FALSE(bare.seek(0));
    EXPECT_EQ(bare.currentFrame(), -1);
    EXPECT_TRUE(bare.grabImage().isNull());
    EXPECT_FALSE(bare.openClip(QString()));

    vxtest::TempDir dir;
    const std::string clip = makeClip(dir, "c.lirvo", 10, "");
    Host host;
    PreviewWidget &w = *host.preview;
    ASSERT_TRUE(host.openAndShow(clip)) << qPrintable(w.lastError);
    QSignalSpy slots(&w, &PreviewWidget::slotChanged);
    for (qint64 f : {qint64(-1), w.frameCount, qint64(1) << 40}) {
        EXPECT_FALSE(w.seek(f)) << f;
        EXPECT_EQ(w.currentFrame(), 0);
    }
    EXPECT_EQ(slots.count(), 0);

    struct {
        double in, tempo;
    } tempos[] = {{0, 1}, {-2, 1}, {NAN, 1}, {1 + 1e-12, 1}, {2, 2}, {0.5, 0.5}, {0.5 + 1e-12, 0.5}, {1, 1}};
    for (const auto &t : tempos) {
        w.setTempo(t.in);
        EXPECT_EQ(w.tempo, t.tempo) << t.in;
        EXPECT_EQ(w.clock->tempo, t.tempo) << t.in;
    }

    w.setHdrSignal(true, 0);
    EXPECT_TRUE(w.pq);
    EXPECT_EQ(w.peak, 1000);
    w.setHdrSignal(false, -5);
    EXPECT_FALSE(w.pq);
    EXPECT_EQ(w.peak, 1000);
    EXPECT_EQ(w.monitorHdrState(), -1);

    EXPECT_TRUE(w.setLook(l)) << qPrintable(w.lastError);
    EXPECT_TRUE(w.look == l);
    EXPECT_EQ(logLines(QStringLiteral("preview: look set ")).size(), 1);
    Look bad = l;
    bad.lutPath = QString::fromStdString(dir.file("missing.cube"));
    EXPECT_FALSE(w.setLook(bad));
    EXPECT_EQ(w.lastError, QStringLiteral("cannot open the LUT"));
    EXPECT_TRUE(host.shows(0)) << "a refused look keeps the clip drawable";

    EXPECT_TRUE(w.dngFileName(-1).isEmpty());
    EXPECT_FALSE(w.dngFileName(0).isEmpty());
    EXPECT_EQ(w.saveFrameDng(w.frameCount, QString::fromStdString(dir.file("x.dng"))), -1);
    EXPECT_EQ(w.frameTime(1) > w.frameTime(0), true);
    EXPECT_NEAR(w.duration(), 10 / 30.0, 1e-6);

    // Nothing that opens: the engine's text, a grey picture, nothing open.
    EXPECT_FALSE(w.openClip(QString::fromStdString(dir.file("missing.lirvo"))));
    EXPECT_EQ(w.lastError, QStringLiteral("cannot open the file"));
    EXPECT_EQ(w.stand, nullptr);
    EXPECT_EQ(w.frameCount, 0);
    EXPECT_EQ(w.currentFrame(), -1);
    const QImage grey = w.grabImage();
    ASSERT_FALSE(grey.isNull());
    EXPECT_EQ(grey.pixel(0, 0), grey.pixel(grey.width() / 2, grey.height() / 2));
    EXPECT_NEAR(qRed(grey.pixel(10, 10)), 20, 1);
}

TEST(preview_widget, PlaysToTheEndOnTheSystemClock)
{
    vxtest::TempDir dir;
    const std::string clip = makeClip(dir, "c.lirvo", 15, "");
    Host host;
    PreviewWidget &w = *host.preview;
    ASSERT_TRUE(host.openAndShow(clip)) << qPrintable(w.lastError);
    EXPECT_TRUE(w.audioInfo().isEmpty());
    EXPECT_EQ(w.audio, nullptr);
    ASSERT_TRUE(w.seek(14));
    ASSERT_TRUE(host.shows(14));

    QSignalSpy playing(&w, &PreviewWidget::playingChanged);
    w.play();
    EXPECT_TRUE(w.isPlaying());
    EXPECT_EQ(w.clock->base, 0.0) << "play at the last frame starts from 0";
    ASSERT_EQ(playing.count(), 1);
    EXPECT_TRUE(playing.first().at(0).toBool());
    ASSERT_TRUE(gltest::waitFor([&] { return playing.count() >= 2; }, kPatienceMs)) << qPrintable(w.clockReport());
    EXPECT_FALSE(playing.at(1).at(0).toBool());
    EXPECT_FALSE(w.isPlaying());
    EXPECT_GE(w.chosenFrame, 0);
    EXPECT_EQ(w.chosenFrame, w.lastReportedFrame) << "the chosen frame is the last one drawn";
    EXPECT_EQ(w.currentFrame(), w.chosenFrame);
    EXPECT_GT(w.shown, 0);
    EXPECT_GT(w.needed, 0);
    std::printf("needed %d shown %d late %d maxLag %.1f ms\n", w.needed, w.shown, w.late, w.maxLagMs);
}

TEST(preview_widget, SeeksWhilePausedAndPlaying)
{
    vxtest::TempDir dir;
    const std::string clip = makeClip(dir, "c.lirvo", 100, "");
    Host host;
    PreviewWidget &w = *host.preview;
    ASSERT_TRUE(host.openAndShow(clip)) << qPrintable(w.lastError);

    // A frame far ahead is not decoded yet: announced at once, then again once drawn.
    QSignalSpy slots(&w, &PreviewWidget::slotChanged);
    ASSERT_TRUE(w.seek(80));
    ASSERT_EQ(slots.count(), 1);
    EXPECT_EQ(slots.at(0).at(0).toLongLong(), 80);
    ASSERT_TRUE(host.shows(80));
    ASSERT_EQ(slots.count(), 2);
    EXPECT_EQ(slots.at(1).at(0).toLongLong(), 80);

    // A thousand quick seeks settle on the last one, with nothing left over.
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(w.seek((i * 37) % 100));
    const qint64 last = (999 * 37) % 100;
    ASSERT_TRUE(host.shows(last));
    gltest::waitFor([] { return false; }, 300);
    slots.clear();
    gltest::waitFor([] { return false; }, 300);
    EXPECT_EQ(slots.count(), 0);

    // Scrubbing is taken while paused.
    w.setScrubbing(true);
    ASSERT_TRUE(w.seek(50));
    w.setScrubbing(false);
    ASSERT_TRUE(host.shows(50));

    // A seek while playing keeps it playing; another clip stops it.
    w.play();
    ASSERT_TRUE(w.seek(10));
    EXPECT_TRUE(w.isPlaying());
    QSignalSpy playing(&w, &PreviewWidget::playingChanged);
    const std::string other = makeClip(dir, "d.lirvo", 20, "");
    ASSERT_TRUE(w.openClip(QString::fromStdString(other)));
    EXPECT_FALSE(w.isPlaying());
    ASSERT_GE(playing.count(), 1);
    EXPECT_FALSE(playing.last().at(0).toBool());
    EXPECT_EQ(w.frameCount, 20);
    EXPECT_TRUE(host.shows(0));
}

// A pause stops on the frame the window is showing or about to show: after
// a seek while playing whose frame is not drawn yet, on that frame (which the
// ruler was told of), not on the last frame of the segment before; after a
// look change, which makes the engine develop its frame again, on the frame
// on screen, not on frame 0.
TEST(preview_widget, PauseStopsOnTheFrameOnScreen)
{
    vxtest::TempDir dir;
    const std::string clip = makeClip(dir, "c.lirvo", 200, "");
    Host host;
    PreviewWidget &w = *host.preview;
    ASSERT_TRUE(host.openAndShow(clip)) << qPrintable(w.lastError);

    w.play();
    ASSERT_TRUE(gltest::waitFor([&] { return w.lastReportedFrame >= 5; }, kPatienceMs)) << qPrintable(w.clockReport());
    QSignalSpy slots(&w, &PreviewWidget::slotChanged);
    ASSERT_TRUE(w.seek(150));
    w.pause();
    EXPECT_EQ(w.currentFrame(), 150);
    ASSERT_TRUE(host.shows(150)) << "current " << w.currentFrame();
    for (const QList<QVariant> &s : slots)
        EXPECT_EQ(s.at(0).toLongLong(), 150) << "the ruler was sent elsewhere";

    ASSERT_TRUE(w.seek(20));
    ASSERT_TRUE(host.shows(20));
    w.play();
    ASSERT_TRUE(gltest::waitFor([&] { return w.lastReportedFrame >= 25; }, kPatienceMs)) << qPrintable(w.clockReport());
    Look l;
    l.ev = 0.5;
    ASSERT_TRUE(w.setLook(l)) << qPrintable(w.lastError);
    const qint64 onScreen = w.lastReportedFrame;
    w.pause();
    EXPECT_EQ(w.currentFrame(), onScreen);
    EXPECT_TRUE(host.shows(onScreen)) << "current " << w.currentFrame();
}

// Playback started while the ruler is held (scrubbing) ends the scrub: the
// engine reads ahead of the play head again instead of around the frame the
// ruler left it at, so the picture runs to the end of the clip rather than
// freezing where the scrub window ends, and the ruler's release while
// playing leaves nothing behind.
TEST(preview_widget, PlayEndsScrubbing)
{
    vxtest::TempDir dir;
    const std::string clip = makeClip(dir, "c.lirvo", 90, "");
    Host host;
    PreviewWidget &w = *host.preview;
    ASSERT_TRUE(host.openAndShow(clip)) << qPrintable(w.lastError);
    w.setScrubbing(true);
    ASSERT_TRUE(w.seek(20));
    ASSERT_TRUE(host.shows(20));
    w.play();
    {
        std::lock_guard<std::mutex> lock(w.stand->engine->stateLock);
        EXPECT_EQ(w.stand->engine->scrubOn, 0);
    }
    w.setScrubbing(false);
    ASSERT_TRUE(gltest::waitFor([&] { return !w.isPlaying(); }, kPatienceMs)) << qPrintable(w.clockReport());
    // The scrub window around frame 20 ends at frame 60.
    EXPECT_GT(w.lastReportedFrame, 70) << "the picture stood still where the scrub window ended";
}

// Each playback segment (play, a seek while playing) starts on its own first
// frame and the clock runs from there, at any frame rate: at 60 fps and up a
// frame is no longer than a refresh of the (60 Hz) screen.
TEST(preview_widget, SegmentsStartOnTheirFirstFrameAtAnyRate)
{
    vxtest::TempDir dir;
    Host host;
    PreviewWidget &w = *host.preview;
    for (int fps : {30, 60, 120}) {
        SCOPED_TRACE(fps);
        const std::string clip = makeClip(dir, "c" + std::to_string(fps) + ".lirvo", 400, "", "", fps);
        ASSERT_TRUE(host.openAndShow(clip)) << qPrintable(w.lastError);
        ASSERT_TRUE(w.seek(50));
        ASSERT_TRUE(host.shows(50));
        audiotest::MessageCatcher messages;
        w.play();
        ASSERT_TRUE(gltest::waitFor([&] { return !w.clock->waitingFirstFrame; }, kPatienceMs));
        EXPECT_TRUE(messages.contains("часы: кадр " + QString::number(50.0 / fps, 'f', 3).toStdString() + " с на экране"));
        ASSERT_TRUE(w.seek(200));
        EXPECT_TRUE(w.clock->waitingFirstFrame);
        ASSERT_TRUE(gltest::waitFor([&] { return !w.clock->waitingFirstFrame; }, kPatienceMs));
        EXPECT_TRUE(messages.contains("часы: кадр " + QString::number(200.0 / fps, 'f', 3).toStdString() + " с на экране"));
        EXPECT_FALSE(messages.contains("кадр начала отрезка не на экране")) << "a segment waited for a frame never drawn";
        w.pause();
    }
}

TEST(preview_widget, SoundDrivesPlayback)
{
    audiotest::PulseServer server;
    std::string why;
    if (!server.start(&why))
        GTEST_SKIP() << "no sound server can be started: " << why;
    vxtest::TempDir dir;
    // Ten seconds of picture and tone.
    const std::string clip = makeClip(dir, "tone.lirvo", 300, "48000:2:1");
    Host host;
    PreviewWidget &w = *host.preview;
    ASSERT_TRUE(host.openAndShow(clip)) << qPrintable(w.lastError);
    ASSERT_NE(w.audio, nullptr);
    EXPECT_FALSE(w.audioInfo().isEmpty());
    w.play();
    // Three seconds of playback after the sound started (waits are for states).
    const bool started = gltest::waitFor([&] { return !std::isnan(w.audio->position()); }, kPatienceMs);
    ASSERT_TRUE(started) << qPrintable(w.clockReport());
    const double from = w.audio->position();
    gltest::waitFor([&] { return !w.isPlaying() || w.audio->position() - from >= 3.0; }, kPatienceMs);
    std::printf("%s\nneeded %d shown %d late %d maxLag %.1f ms; av checks %d skew avg %.1f ms max %.1f ms "
                "over-frame %d\n",
                qPrintable(w.clockReport()), w.needed, w.shown, w.late, w.maxLagMs, w.avChecks,
                w.avChecks ? w.skewSumMs / w.avChecks : 0.0, w.maxSkewMs, w.overFrame);
    EXPECT_GT(w.avChecks, 0);
    w.pause();
    EXPECT_FALSE(w.isPlaying());
}

// Sound shorter than the picture: once it has run out, its position stands at
// its end while the picture plays on; the sync statistics leave that tail out
// instead of reporting the picture as ever further out of step.
TEST(preview_widget, SyncStatisticsEndWithTheSound)
{
    audiotest::PulseServer server;
    std::string why;
    if (!server.start(&why))
        GTEST_SKIP() << "no sound server can be started: " << why;
    vxtest::TempDir dir;
    // One second of sound (48 kHz, stereo, 16 bit) under three seconds of picture.
    const std::string pcm = dir.file("one-second.raw");
    const std::string zeros(48000 * 4, '\0');
    vxtest::write_file(pcm, zeros.data(), zeros.size());
    const std::string clip = makeClip(dir, "short-sound.lirvo", 90, "", "--audio 48000:2:1:" + widgetQuote(pcm));
    Host host;
    PreviewWidget &w = *host.preview;
    ASSERT_TRUE(host.openAndShow(clip)) << qPrintable(w.lastError);
    ASSERT_NE(w.audio, nullptr);
    w.play();
    ASSERT_TRUE(gltest::waitFor([&] { return !w.isPlaying(); }, kPatienceMs)) << qPrintable(w.clockReport());
    std::printf("av checks %d skew avg %.1f ms max %.1f ms over-frame %d\n", w.avChecks,
                w.avChecks ? w.skewSumMs / w.avChecks : 0.0, w.maxSkewMs, w.overFrame);
    EXPECT_GT(w.lastReportedFrame, 80) << "the picture went on to the end after the sound";
    // The two seconds of picture after the sound would show as up to 2000 ms.
    EXPECT_LT(w.maxSkewMs, 1000.0) << "skew measured against the end of the sound";
}

TEST(preview_widget, HdrSignalFromTheEnvironment)
{
    vxtest::TempDir dir;
    const std::string clip = makeClip(dir, "c.lirvo", 10, "");
    struct {
        const char *value;
        bool pq;
    } cases[] = {{"pq", true}, {"hlg", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        setenv("VXCONV_STAND_HDR", c.value, 1);
        setenv("VXCONV_STAND_PEAK", "600", 1);
        Host host;
        PreviewWidget &w = *host.preview;
        QSignalSpy hdr(&w, &PreviewWidget::hdrChanged);
        const bool opened = w.openClip(QString::fromStdString(clip));
        unsetenv("VXCONV_STAND_HDR");
        unsetenv("VXCONV_STAND_PEAK");
        ASSERT_TRUE(opened) << qPrintable(w.lastError);
        EXPECT_TRUE(w.hdrMode);
        EXPECT_EQ(w.pq, c.pq);
        EXPECT_EQ(w.peak, 600);
        ASSERT_NE(w.hdrSurface, nullptr);
        EXPECT_EQ(w.hdrSurface->mode, c.pq ? 2 : 0);
        ASSERT_TRUE(gltest::waitFor([&] { return w.monitorHdrState() == 0; }, kPatienceMs))
            << qPrintable(w.hdrSurface->errorText);
        EXPECT_GE(hdr.count(), 1);
        EXPECT_EQ(w.monitorPeak(), 1000);
        EXPECT_EQ(logLines(QStringLiteral("preview hdr: ")).isEmpty(), false);
        ASSERT_TRUE(gltest::waitFor([&] { return w.lastHdrSerial != 0 && w.hdrSurface->frameWidth > 0; },
                                    kPatienceMs))
            << "shown " << w.lastReportedFrame << ", error " << qPrintable(w.lastError) << ", "
            << qPrintable(w.clockReport());
        EXPECT_EQ(w.hdrSurface->frameWidth, 640);
        EXPECT_EQ(w.hdrSurface->frameHeight, 360);
        const int first = w.lastHdrSerial;
        ASSERT_TRUE(w.seek(5));
        EXPECT_TRUE(gltest::waitFor([&] { return w.lastHdrSerial != first; }, kPatienceMs));
        // Back to the standard window and again.
        w.setHdr(false);
        EXPECT_EQ(w.monitorHdrState(), -1);
        EXPECT_TRUE(host.shows(5));
    }
}

// An HDR window that cannot make its program stays black and presents
// nothing: playback in HDR mode still runs through the clip and stops at its
// end rather than standing on its first frame while the clock runs on.
TEST(preview_widget, PlaysOnWhenTheHdrSurfaceCannotDraw)
{
    vxtest::TempDir dir;
    const std::string clip = makeClip(dir, "c.lirvo", 15, "");
    gldev_shader_substitute("hdr_surface.frag", "not a shader");
    setenv("VXCONV_STAND_HDR", "hlg", 1);
    Host host;
    PreviewWidget &w = *host.preview;
    const bool opened = w.openClip(QString::fromStdString(clip));
    unsetenv("VXCONV_STAND_HDR");
    ASSERT_TRUE(opened) << qPrintable(w.lastError);
    ASSERT_TRUE(w.hdrMode);
    ASSERT_NE(w.hdrSurface, nullptr);
    ASSERT_TRUE(gltest::waitFor([&] { return !w.hdrSurface->errorText.isEmpty(); }, kPatienceMs));
    EXPECT_EQ(w.hdrSurface->errorText, QStringLiteral("HDR shader pipeline not created"));

    QSignalSpy playing(&w, &PreviewWidget::playingChanged);
    w.play();
    EXPECT_TRUE(gltest::waitFor([&] { return playing.count() >= 2; }, kPatienceMs)) << qPrintable(w.clockReport());
    EXPECT_FALSE(w.isPlaying());
    EXPECT_GT(w.lastReportedFrame, 0) << "the frames moved on";
    EXPECT_EQ(w.chosenFrame, w.lastReportedFrame);
    EXPECT_FALSE(w.hdrSurface->created);
    gldev_shader_substitute("hdr_surface.frag", nullptr);
}

TEST(preview_widget, UnavailableWithoutOpenGl)
{
    vxtest::TempDir dir;
    const std::string clip = makeClip(dir, "c.lirvo", 4, "");
    const GpuInfo before = gpuInfo();
    {
        setenv("VXCONV_NO_PREVIEW", "1", 1);
        Host host;
        PreviewWidget &w = *host.preview;
        EXPECT_FALSE(w.openClip(QString::fromStdString(clip)));
        unsetenv("VXCONV_NO_PREVIEW");
        EXPECT_EQ(w.lastError, QStringLiteral("VXCONV_NO_PREVIEW is set"));
        EXPECT_TRUE(logLines(QStringLiteral("preview: unavailable")).isEmpty());
        EXPECT_EQ(gpuInfo().usable, before.usable);
        EXPECT_EQ(gpuInfo().probed, before.probed);
        EXPECT_EQ(gpuInfo().problem, before.problem);
        EXPECT_EQ(w.messageLabel->text(), QStringLiteral("VXCONV_NO_PREVIEW is set"));
    }
    {
        setenv("VXCONV_NO_GL", "1", 1);
        Host host;
        PreviewWidget &w = *host.preview;
        w.setUnavailableTemplate(QStringLiteral("Preview off: %1."));
        EXPECT_FALSE(w.openClip(QString::fromStdString(clip)));
        unsetenv("VXCONV_NO_GL");
        EXPECT_EQ(w.lastError, QStringLiteral("VXCONV_NO_GL is set"));
        EXPECT_EQ(w.messageLabel->text(), QStringLiteral("Preview off: VXCONV_NO_GL is set."));
        EXPECT_TRUE(w.messageLabel->isVisible());
        EXPECT_FALSE(gpuInfo().usable);
        EXPECT_TRUE(gpuInfo().probed);
        EXPECT_EQ(gpuInfo().problem, QStringLiteral("VXCONV_NO_GL is set"));
        EXPECT_EQ(logLines(QStringLiteral("preview: unavailable, conversion on CPU (--cpu); reason: VXCONV_NO_GL is set"))
                      .size(),
                  1);
        EXPECT_TRUE(w.setLook(Look())) << "no effect once unavailable";
        EXPECT_EQ(w.glContext, nullptr);
        // Unavailable for good: later opens fail with the reason.
        EXPECT_FALSE(w.openClip(QString::fromStdString(clip)));
        EXPECT_EQ(w.lastError, QStringLiteral("VXCONV_NO_GL is set"));
        w.setUnavailableTemplate(QString());
        EXPECT_EQ(w.messageLabel->text(), QStringLiteral("VXCONV_NO_GL is set"));
    }
    setGpuInfo(before);
}

TEST(preview_widget, TheScreenShowsIt)
{
    if (vxtest::run("command -v import >/dev/null") != 0)
        FAIL() << "import not installed (imagemagick; scripts/install-deps installs it)";
    vxtest::TempDir dir;
    const std::string clip = makeClip(dir, "c.lirvo", 4, "");
    Host host;
    PreviewWidget &w = *host.preview;
    ASSERT_TRUE(host.openAndShow(clip)) << qPrintable(w.lastError);
    gltest::waitFor([] { return false; }, 500);
    const QRect rect(w.mapToGlobal(QPoint(0, 0)), w.size());
    const std::string shot = dir.file("shot.png");
    ASSERT_EQ(vxtest::run("import -window root " + widgetQuote(shot)), 0);
    QImage screen(QString::fromStdString(shot));
    ASSERT_FALSE(screen.isNull());
    const QImage grab = w.grabImage();
    ASSERT_EQ(grab.size(), rect.size());
    const double diff = gltest::meanDifference(screen, rect, grab, grab.rect());
    std::printf("screen against grabImage: mean difference %.3f / 255\n", diff);
    EXPECT_GE(diff, 0);
    EXPECT_LE(diff, 3.0);

    // Without a clip the preview is a uniform grey.
    EXPECT_FALSE(w.openClip(QString()));
    gltest::waitFor([] { return false; }, 500);
    ASSERT_EQ(vxtest::run("import -window root " + widgetQuote(shot)), 0);
    screen = QImage(QString::fromStdString(shot)).convertToFormat(QImage::Format_RGB32);
    const QImage part = screen.copy(rect);
    int lo = 255, hi = 0;
    for (int y = 0; y < part.height(); ++y)
        for (int x = 0; x < part.width(); ++x) {
            const int v = qGray(part.pixel(x, y));
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    EXPECT_LE(hi - lo, 1) << "grey from " << lo << " to " << hi;
    EXPECT_NEAR(lo, 20, 1);
}

}  // namespace

