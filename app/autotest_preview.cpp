// The self-test modes that watch the preview: a frame with a look
// ("--autotest-look"), playback with its clock ("--autotest-play") and one
// frame's view and dump ("--autotest-view"), with the frame wait they share.
#include <QComboBox>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include "app/autotest.h"
#include "app/mainwindow.h"
#include "app/picture_file.h"
#include "app/preview/look_panel.h"
#include "app/preview/preview_widget.h"
#include "app/preview/time_ruler.h"

namespace {

// Runs three preview checks, each in two stages: an entry method adds the clip and returns to the
// event loop, and a step queued half a second later does the work. The look and view steps seek
// through frameWait, save pictures and dump the frame, while the play step starts playback and
// leaves its figures to playReport. Exit code 3 means the report could not be opened or, through
// exitSoon, that one of its lines was lost; 2 means the step could not start its check, and 1 that
// the frame dump failed.
constexpr int kPreviewDelayMs = 500;
constexpr int kFrameWaitMs = 5000;
constexpr int kFrameWaitSliceMs = 5;
constexpr int kClockTickMs = 500;

}  // namespace

// Returns the nanoseconds spent waiting, counted from after the ruler was set. A timeout is not
// signalled: after 5 seconds it returns just the same, and callers learn from dumpShownFrame
// whether the frame could be dumped.
qint64 MainWindow::frameWait(qint64 frame)
{
    // The ruler takes an int, so frame 3000000000 sets it to 2147483647, while the loop below
    // still asks for the unclamped number.
    ruler->setValue(int(qBound(qint64(INT32_MIN), frame, qint64(INT32_MAX))));
    QElapsedTimer t;
    t.start();
    while (!preview->isShown(frame) && t.elapsed() < kFrameWaitMs) {
        // The slice is an upper limit and no sleep: processEvents returns as soon as nothing is
        // pending, so the loop checks and draws again at once.
        QCoreApplication::processEvents(QEventLoop::AllEvents, kFrameWaitSliceMs);
        preview->renderNow();
    }
    return t.nsecsElapsed();
}

// "--autotest-look clip frame look base report"
void MainWindow::autotestLook(const QString &clip, qint64 frame, const QString &look, const QString &base,
                              const QString &report)
{
    addPaths({clip});
    // The lambda holds copies of the strings, because the caller's references may be gone when the
    // timer fires.
    QTimer::singleShot(kPreviewDelayMs, this, [=, this] { lookStep(frame, look, base, report); });
}

void MainWindow::lookStep(qint64 frame, const QString &lookPath, const QString &base, const QString &report)
{
    QFile out;
    if (!openReport(&out, report)) {
        exitSoon(3);
        return;
    }
    Look look;
    QString error;
    // With the ruler disabled the look file is not read, so the error line then carries only the
    // preview's own reason.
    if (!ruler->isEnabled() || !readLookFile(lookPath, &look, &error)) {
        writeReportLine(&out, QStringLiteral("error %1 %2").arg(preview->lastError, error));
        out.close();
        exitSoon(2);
        return;
    }
    if (qEnvironmentVariable("VXCONV_STAND_ALGO") == QLatin1String("ahd"))
        debayerCombo->setCurrentIndex(1);
    lookPanel->setLook(look);
    applyLook(look);
    const int shownRow = queueList->currentRow();
    if (shownRow >= 0 && shownRow < items.size() && !(items[shownRow].look == look)) {
        // The preview refused the look (a LUT it cannot read): what would
        // be dumped is not the look asked for.
        writeReportLine(&out, QStringLiteral("error look not applied: ") + preview->lastError);
        out.close();
        exitSoon(2);
        return;
    }
    // No look file is written beside the clip by a test run.
    sidecarTimer->stop();
    frameWait(frame);
    savePicture(preview->grabImage(), base + QStringLiteral(".png"));
    const bool dumped = preview->dumpShownFrame(frame, base);
    const int row = queueList->currentRow();
    // The args line gives the look stored in the current row, and the requested one only when no
    // valid row is selected.
    const Look &used = row >= 0 && row < items.size() ? items[row].look : look;
    writeReportLine(&out, QStringLiteral("dump %1\nargs %2")
                              .arg(dumped ? QStringLiteral("ok") : QStringLiteral("error ") + preview->lastError,
                                   used.toArgs().join(QLatin1Char(' '))));
    out.close();
    exitSoon(dumped ? 0 : 1);
}

// "--autotest-play clip seconds report"
void MainWindow::autotestPlay(const QString &clip, double seconds, const QString &report)
{
    addPaths({clip});
    QTimer::singleShot(kPreviewDelayMs, this, [=, this] { playStep(seconds, report); });
}

void MainWindow::playStep(double seconds, const QString &report)
{
    // No report is open yet at this point, so the exit code alone tells that playback was not
    // possible.
    if (!playButton->isEnabled()) {
        exitSoon(2);
        return;
    }
    if (qEnvironmentVariableIsSet("VXCONV_STAND_FPS")) {
        // The choice is set before the list is refilled and the options updated, and all of it
        // before play, so that playback starts with the new rate.
        fpsChoice = qEnvironmentVariable("VXCONV_STAND_FPS");
        fillFpsChoices(currentClip());
        updateOptions();
    }
    preview->play();
    AutotestRun *r = autotestRun();
    // The clock log and its timer live in the shared run state because they are used long after
    // this step returns. If the log cannot be opened, playback goes on without clock lines.
    if (openReport(&r->clock, report + QStringLiteral(".clock"))) {
        r->clockStart.start();
        r->clockTimer = new QTimer(this);
        connect(r->clockTimer, &QTimer::timeout, this, [this, r] {
            writeReportLine(&r->clock, QStringLiteral("wall %1 %2")
                                           .arg(QString::number(double(r->clockStart.elapsed()) / 1000.0, 'f', 2),
                                                preview->clockReport()));
        });
        r->clockTimer->start(kClockTickMs);
    }
    // Negative, NaN or huge lengths play for no time or for a day at most.
    const double ms = seconds * 1000.0;
    // The range is checked before the cast, since converting a double that does not fit an int is
    // undefined. 2.5 seconds give 2500, 100000 seconds give 86400000, and NaN fails both
    // comparisons and gives 0.
    const int wait = ms > 0 && ms < 86400000.0 ? int(ms) : (ms >= 86400000.0 ? 86400000 : 0);
    QTimer::singleShot(wait, this, [this, report] { playReport(report); });
}

void MainWindow::playReport(const QString &report)
{
    const int checks = preview->avChecks;
    // Three checks with a sum of 4.5 ms give 1.5; without checks the average is 0 instead of a
    // division by zero.
    const double skewAvg = checks > 0 ? preview->skewSumMs / checks : 0.0;
    // The first arg call fills %1 to %9 and the second %10 and %11, so a new field means
    // renumbering across both. The figures are read before the pause below.
    const QString block =
        QStringLiteral("gl %1\naudio %2\nneeded %3 shown %4 late %5 maxLag %6 ms\n"
                       "av checks %7 skew avg %8 ms max %9 ms over-frame %10\nplayer %11\n")
            .arg(preview->glRenderer,
                 preview->audioInfo().isEmpty() ? QStringLiteral("none") : preview->audioInfo(),
                 QString::number(preview->needed), QString::number(preview->shown), QString::number(preview->late),
                 QString::number(preview->maxLagMs, 'f', 1), QString::number(checks),
                 QString::number(skewAvg, 'f', 1), QString::number(preview->maxSkewMs, 'f', 1))
            .arg(QString::number(preview->overFrame), preview->statsJson());
    preview->pause();
    QFile out;
    if (openReport(&out, report)) {
        out.write(block.toUtf8());
        out.close();
    }
    // Keeps 0 even when a clock line was lost, where exitSoon would turn it into 3.
    exitSoonAnyReport(0);
}

// "--autotest-view clip frame dump image report"
void MainWindow::autotestView(const QString &clip, qint64 frame, const QString &dump, const QString &image,
                              const QString &report)
{
    // The report is opened before the clip is added and stays open in the run state, where
    // viewStep picks it up.
    AutotestRun *r = autotestRun();
    if (!openReport(&r->report, report)) {
        exitSoon(3);
        return;
    }
    addPaths({clip});
    QTimer::singleShot(kPreviewDelayMs, this, [=, this] { viewStep(frame, dump, image); });
}

void MainWindow::viewStep(qint64 frame, const QString &dump, const QString &image)
{
    QFile *out = &autotestRun()->report;
    if (!ruler->isEnabled()) {
        // A clip the probe refused never reaches the preview: its reason is
        // the row's; a path that was not taken as a clip gives no row.
        QString reason = preview->lastError;
        const int row = queueList->currentRow();
        if (reason.isEmpty())
            reason = row >= 0 && row < items.size() ? items[row].error : QStringLiteral("no clip is shown");
        writeReportLine(out, QStringLiteral("preview error ") + reason);
        exitSoon(2);
        return;
    }
    const qint64 seekNs = frameWait(frame);
    // frameWait draws nothing when the frame is already shown, so this round makes sure that a
    // draw comes before the grab.
    QCoreApplication::processEvents();
    preview->renderNow();
    const QImage shown = preview->grabImage();
    savePicture(shown, image);
    // The whole window goes beside the preview picture: "a.png" gets "a.png.window.png".
    savePicture(grab().toImage(), image + QStringLiteral(".window.png"));
    writeReportLine(out, QStringLiteral("gl ") + preview->glRenderer);
    // The size is that of the grabbed image, and the seek time is turned from nanoseconds into
    // milliseconds: 12345678 becomes 12.3.
    writeReportLine(out, QStringLiteral("slot %1 view %2x%3 dpr %4 seek %5 ms draw %6 ms")
                             .arg(preview->currentFrame())
                             .arg(shown.width())
                             .arg(shown.height())
                             .arg(preview->devicePixelRatioF())
                             .arg(QString::number(double(seekNs) / 1e6, 'f', 1),
                                  QString::number(preview->lastRenderMs, 'f', 2)));
    const bool dumped = preview->dumpShownFrame(frame, dump);
    writeReportLine(out, dumped ? QStringLiteral("dump ok ") + dump : QStringLiteral("dump error ") + preview->lastError);
    exitSoon(dumped ? 0 : 1);
}
