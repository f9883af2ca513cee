// The screenshot mode ("--shot NAME [--shot-lut FILE] clips…"): the window
// takes the clips, waits for the first one to show and then puts itself into
// the named page for a picture taken from outside: "main", "cdng", "video",
// "look" or "converting" (a conversion held at 40 % of its frames). Any other
// name only moves the ruler to the middle and shows the default look. The
// window stays so until it is closed; closing stops the conversion and
// removes the output this run made (mainwindow_convert.cpp).
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QProgressBar>
#include <QTimer>

#include "app/app_log.h"
#include "app/mainwindow.h"
#include "app/preview/look.h"
#include "app/preview/look_panel.h"
#include "app/preview/time_ruler.h"
#include "app/section.h"

namespace {

constexpr int kFirstPollMs = 300;  // after the clips were added
constexpr int kPollMs = 100;
constexpr int kPolls = 100;  // about 10 s for the clip to show
constexpr int kPausePercent = 40;
constexpr int kShotProgressSteps = 1000;
constexpr double kLookEv = 0.3;
constexpr int kLookKelvin = 7000;

void shotSelectData(QComboBox *combo, const char *data)
{
    const int i = combo->findData(QString::fromLatin1(data));
    if (i >= 0)
        combo->setCurrentIndex(i);
}

}  // namespace

void MainWindow::storeShot(const QString &shot, const QString &lut, const QStringList &clips)
{
    shotName = shot;
    shotLut = lut;
    // Outputs that exist get a numbered name instead of a question.
    existingOutput = QStringLiteral("index");
    logLine(QStringLiteral("shot: %1%2").arg(shot, lut.isEmpty() ? QString() : QStringLiteral(" lut ") + QDir::toNativeSeparators(lut)));
    addPaths(clips);
    QTimer::singleShot(kFirstPollMs, this, [this] { shotPage(kPolls); });
}

QString MainWindow::shotLutPath() const
{
    if (shotLut.isEmpty())
        return QString();
    // The check reads regular files only and never waits on a FIFO.
    Look probe;
    probe.lutPath = QDir::toNativeSeparators(QFileInfo(shotLut).absoluteFilePath());
    if (probe.lutState() == 1)
        return probe.lutPath;
    logLine(QStringLiteral("shot: LUT %1 cannot be read, the look has none").arg(probe.lutPath));
    return QString();
}

void MainWindow::showShotLook(const Look &look)
{
    lookPanel->setLook(look);
    applyLook(look);
    sidecarTimer->stop();
}

void MainWindow::shotPage(int n)
{
    if (!ruler->isEnabled() && n > 0) {
        QTimer::singleShot(kPollMs, this, [this, n] { shotPage(n - 1); });
        return;
    }
    ruler->setValue(ruler->maximum() / 2);
    const QString &page = shotName;
    const QString lut = shotLutPath();
    if (page != QLatin1String("look")) {
        Look look;
        if (page == QLatin1String("video"))
            look.lutPath = lut;
        showShotLook(look);
    }
    if (page == QLatin1String("main") || page == QLatin1String("converting")) {
        developSection->setOpen(false);
        colorSection->setOpen(false);
    }
    if (page == QLatin1String("converting"))
        outputSection->setOpen(false);

    if (page == QLatin1String("cdng")) {
        shotSelectData(formatCombo, "cdng");
    } else if (page == QLatin1String("video")) {
        shotSelectData(formatCombo, "video");
        shotSelectData(codecCombo, "hevc");
        shotSelectData(profileCombo, "sdr");
        developSection->setOpen(false);
        colorSection->setOpen(false);
    } else if (page == QLatin1String("look")) {
        outputSection->setOpen(false);
        Look look;
        look.ev = kLookEv;
        look.wbKelvin = true;
        look.temp = kLookKelvin;
        look.tint = 0;
        look.lutPath = lut;
        showShotLook(look);
    } else if (page == QLatin1String("converting")) {
        // Converters started from now on hold still at this share of their frames.
        qputenv("VXCONV_STAND_PAUSE", QByteArray::number(kPausePercent));
        connect(&job, &ConvertJob::progress, this, &MainWindow::shotProgress, Qt::UniqueConnection);
        convertCurrent();
        // Closing removes the output only when the run made it.
        shotOutput = current.outPath;
        shotOutputExisted = current.outExisted;
    }
}

// Holds the window at 40 % of the first conversion however far the converter
// has got: the job's signals stay blocked until the window closes.
void MainWindow::shotProgress(qint64 done, qint64 total, double fps)
{
    if (total <= 0 || running < 0 || __int128(done) * 100 < __int128(total) * kPausePercent)
        return;
    job.blockSignals(true);
    const qint64 held = qint64((__int128(total) * kPausePercent + 99) / 100);
    clipProgress->setValue(int(__int128(held) * kShotProgressSteps / total));
    setStatus(frameStatusText(items[running].name, held, total, fps));
    setRowStatus(running, convertingText(int(__int128(held) * 100 / total)));
    if (batchTotal > 0)
        batchProgress->setValue(int((double(held) / double(total) + batchCompleted) * kShotProgressSteps / batchTotal));
}
