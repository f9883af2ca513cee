// The self-test modes that change the queue under a running conversion:
// removing rows while the queue converts and while the preview plays
// ("--autotest-remove"), and the batch's saved frame.
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include "app/autotest.h"
#include "app/drop_hint.h"
#include "app/mainwindow.h"
#include "app/preview/preview_widget.h"

namespace {

constexpr int kPlayPumpMs = 800;

}  // namespace

// "--autotest-remove outdir report clip clip clip…"
void MainWindow::autotestRemove(const QString &outDir, const QString &report, const QStringList &clips)
{
    AutotestRun *r = autotestRun();
    if (!openReport(&r->report, report)) {
        exitSoon(3);
        return;
    }
    QFile *out = &r->report;
    // As for a conversion run: an empty folder leaves the outputs beside
    // the clips.
    if (outDir.isEmpty()) {
        folderCombo->setCurrentIndex(0);
    } else {
        folderEdit->setText(QDir::toNativeSeparators(outDir));
        folderCombo->setCurrentIndex(1);
    }
    addPaths(clips);
    QStringList names;
    for (const ClipInfo &clip : std::as_const(items))
        names << clip.name;
    writeReportLine(out, QStringLiteral("clips ") + names.join(QLatin1Char(' ')));

    convertAll();
    writeReportLine(out, QStringLiteral("converting row %1, queued %2, clear enabled %3")
                             .arg(running)
                             .arg(pending.size())
                             .arg(reportFlag(clearButton->isEnabled())));
    removeRow(running);
    writeReportLine(out, QStringLiteral("after remove current: clips %1").arg(items.size()));
    removeRow(2);
    QStringList queued;
    for (const PendingJob &j : std::as_const(pending))
        queued << (j.row >= 0 && j.row < items.size() ? items[j.row].name : QStringLiteral("?"));
    writeReportLine(out, QStringLiteral("after remove 2: clips %1, current %2 (%3), queue %4")
                             .arg(items.size())
                             .arg(running)
                             .arg(running >= 0 && running < items.size() ? items[running].name : QStringLiteral("-"),
                                  queued.join(QLatin1Char(' '))));
    connect(&job, &ConvertJob::finished, this,
            [this](bool, bool, const QString &, const QString &outPath) { removeFinished(outPath); });
    // No clip to convert, or none that could start: no finished signal will
    // come, so the run goes on at once instead of waiting for ever.
    if (running < 0 && pending.isEmpty())
        QTimer::singleShot(0, this, [this] { removeQueueDone(); });
}

void MainWindow::removeFinished(const QString &outPath)
{
    writeReportLine(&autotestRun()->report, QStringLiteral("finished ") + QFileInfo(outPath).fileName());
    removeQueueDone();
}

// Once no conversion runs or waits: the rows' outputs, then the removals
// while playing.
void MainWindow::removeQueueDone()
{
    AutotestRun *r = autotestRun();
    QFile *out = &r->report;
    if (running >= 0 || !pending.isEmpty() || r->statusPending)
        return;
    r->statusPending = true;
    for (int i = 0; i < items.size(); i++)
        writeReportLine(out, QStringLiteral("row %1 %2 -> %3")
                                 .arg(QString::number(i), items[i].name, QFileInfo(rowOutput.value(i)).fileName()));
    writeReportLine(out, QStringLiteral("clear enabled %1").arg(reportFlag(clearButton->isEnabled())));
    QTimer::singleShot(0, this, [this] { removeWhilePlayingStep(); });
}

void MainWindow::removeWhilePlayingStep()
{
    QFile *out = &autotestRun()->report;
    queueList->setCurrentRow(0);
    preview->play();
    pumpEvents(kPlayPumpMs);
    writeReportLine(out, QStringLiteral("playing before remove %1").arg(reportFlag(preview->isPlaying())));
    removeRow(0);
    QCoreApplication::processEvents();
    writeReportLine(out, QStringLiteral("after remove while playing: clips %1, playing %2, tip %3")
                             .arg(items.size())
                             .arg(reportFlag(preview->isPlaying()), playButton->toolTip()));
    preview->play();
    pumpEvents(kPlayPumpMs);
    writeReportLine(out, QStringLiteral("playing before clear %1").arg(reportFlag(preview->isPlaying())));
    clearQueue();
    QCoreApplication::processEvents();
    writeReportLine(out, QStringLiteral("after clear while playing: clips %1, playing %2, tip %3, hint %4")
                             .arg(items.size())
                             .arg(reportFlag(preview->isPlaying()), playButton->toolTip(),
                                  reportFlag(stage->currentWidget() == dropHint)));
    out->close();
    exitSoon(0);
}

// The batch spec's "frame": that slot of that row saved as a DNG before
// the conversions.
void MainWindow::batchFrame()
{
    AutotestRun *r = autotestRun();
    const FrameSpec &f = r->frame;
    queueList->setCurrentRow(f.clip);
    frameWait(f.slot);
    lastSavedFrame.clear();
    saveFrame();
    writeReportLine(&r->report, QStringLiteral("frame %1\t%2\t%3\t%4")
                                    .arg(QString::number(f.clip), QString::number(f.slot),
                                         QDir::toNativeSeparators(lastSavedFrame), preview->dngFileName(f.slot)));
}
