// The queue's conversions: queueing rows with their output names and the
// question about outputs that exist already, starting them one after another,
// and following their progress and end.
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <algorithm>
#include <limits>

#include "app/app_log.h"
#include "app/mainwindow.h"
#include "app/output_names.h"

namespace {

constexpr int kQueueEncoderListWaitMs = 5000;
constexpr int kQueueProgressSteps = 1000;
constexpr int kListedOutputs = 8;  // the question names this many outputs

// A folder as the file system resolves it: its nearest part that exists,
// resolved, with the names below it that do not exist yet (the converter
// makes them), so that one folder not made yet is one folder under any name.
QString resolvedFolder(const QString &folder)
{
    QString at = folder, rest;
    for (;;) {
        const QString real = QFileInfo(at).canonicalFilePath();
        if (!real.isEmpty())
            return rest.isEmpty() ? real : QDir(real).filePath(rest);
        const QFileInfo part(at);
        const QString up = part.path();
        if (up.isEmpty() || up == at)
            return folder;
        rest = rest.isEmpty() ? part.fileName() : part.fileName() + QLatin1Char('/') + rest;
        at = up;
    }
}

// Outputs are compared as the user would write them, letter case aside, in
// their folder as the file system resolves it: a folder reached through a
// link under another name is the same folder, and a conversion queued there
// would write over the other's output.
QString takenKey(const QString &path)
{
    const QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    return QDir(resolvedFolder(info.absolutePath())).filePath(info.fileName()).toLower();
}

// The whole percent of done frames: counted in integers, since the fraction
// times 100 falls just short for some counts (29 of 100 gives 28.999…, shown
// as 28 %). Counts too large to multiply by 100 keep the fraction f.
int wholePercent(qint64 done, qint64 total, double f)
{
    if (total <= 0)
        return 0;
    if (total > std::numeric_limits<qint64>::max() / 100)
        return int(f * 100);
    return int(std::clamp<qint64>(done, 0, total) * 100 / total);
}

}  // namespace

void MainWindow::connectQueue()
{
    connect(&job, &ConvertJob::progress, this, &MainWindow::onJobProgress);
    connect(&job, &ConvertJob::finished, this, &MainWindow::onJobFinished);
    connectConversions();
}

bool MainWindow::isQueued(int row) const
{
    return std::any_of(pending.begin(), pending.end(), [row](const PendingJob &j) { return j.row == row; });
}

QString MainWindow::askExistingOutputs(const QStringList &existing)
{
    QString text = tr("Files already exist: %1. Replace them?").arg(existing.size()) + QStringLiteral("\n\n") +
                   existing.mid(0, kListedOutputs).join(QLatin1Char('\n'));
    if (existing.size() > kListedOutputs)
        text += QStringLiteral("\n\u2026");
    QMessageBox box(QMessageBox::Question, tr("Convert"), text, QMessageBox::NoButton, this);
    QPushButton *replace = box.addButton(tr("Replace"), QMessageBox::AcceptRole);
    QPushButton *index = box.addButton(tr("Save with an index"), QMessageBox::ActionRole);
    QPushButton *skip = box.addButton(tr("Skip these"), QMessageBox::ActionRole);
    box.addButton(QMessageBox::Cancel);
    box.exec();
    const QAbstractButton *clicked = box.clickedButton();
    if (clicked == replace)
        return QStringLiteral("replace");
    if (clicked == index)
        return QStringLiteral("index");
    if (clicked == skip)
        return QStringLiteral("skip");
    return QStringLiteral("cancel");
}

void MainWindow::enqueue(const QList<int> &rows)
{
    // A closing window only waits for the running converter to stop; a
    // click meanwhile would start one that outlives the window.
    if (closing)
        return;
    // The encoder choice is final only once the encoder list has been read
    // (the reader forgets the process then).
    if (encodersProcess) {
        if (encodersProcess->state() != QProcess::NotRunning)
            encodersProcess->waitForFinished(kQueueEncoderListWaitMs);
        readEncoderList();
    }

    QList<PendingJob> jobs;
    QStringList existing;
    for (int row : rows) {
        if (row < 0 || row >= items.size() || !items[row].readable() || row == running || isQueued(row) ||
            std::any_of(jobs.begin(), jobs.end(), [row](const PendingJob &j) { return j.row == row; }))
            continue;
        PendingJob j;
        j.row = row;
        j.args = convertArgs(items[row]);
        j.outPath = outputPath(items[row].path, j.args);
        if (!j.outPath.isEmpty() && QFileInfo::exists(j.outPath))
            existing << QDir::toNativeSeparators(j.outPath);
        jobs << j;
    }
    if (jobs.isEmpty())
        return;

    // Every output is checked against those of the waiting and running
    // conversions and of the jobs before it, existing or not, so that no
    // conversion silently replaces another's output. The question runs
    // events, and a conversion that ends meanwhile leaves its output behind
    // as a file like any other, which "Replace" would then write over: the
    // outputs of the conversions as they were when asked count as well as
    // those of the conversions after the answer.
    QSet<QString> taken;
    const auto noteConversions = [this, &taken] {
        for (const PendingJob &j : std::as_const(pending))
            if (!j.outPath.isEmpty())
                taken.insert(takenKey(j.outPath));
        if (running >= 0 && !current.outPath.isEmpty())
            taken.insert(takenKey(current.outPath));
    };
    noteConversions();

    QString answer = QStringLiteral("replace");
    if (!existing.isEmpty()) {
        answer = testRun ? existingOutput : askExistingOutputs(existing);
        if (answer == QLatin1String("cancel"))
            return;
    }
    noteConversions();
    const auto isTaken = [&taken](const QString &path) { return QFileInfo::exists(path) || taken.contains(takenKey(path)); };

    QList<PendingJob> queued;
    for (PendingJob &j : jobs) {
        if (!j.outPath.isEmpty()) {
            const bool exists = QFileInfo::exists(j.outPath);
            if (exists && answer == QLatin1String("skip"))
                continue;
            if ((exists && answer == QLatin1String("index")) || taken.contains(takenKey(j.outPath))) {
                QString name;
                const QString numbered = numberedOutput(j.outPath, clipOutputName(items[j.row].path),
                                                        j.args.contains(QStringLiteral("--cdng")), isTaken, &name);
                if (numbered.isEmpty()) {
                    logLine(QStringLiteral("queue: no free output name beside %1").arg(QDir::toNativeSeparators(j.outPath)));
                    setRowStatus(j.row, [] { return tr("error: no free output name"); });
                    continue;
                }
                j.args << QStringLiteral("--name") << name;
                j.outPath = numbered;
            }
            taken.insert(takenKey(j.outPath));
        }
        queued << j;
    }
    if (queued.isEmpty())
        return;

    if (running < 0 && pending.isEmpty())
        batchTotal = batchCompleted = doneCount = failedCount = cancelledCount = 0;
    for (const PendingJob &j : std::as_const(queued)) {
        pending << j;
        setRowStatus(j.row, [] { return tr("queued"); });
    }
    batchTotal += int(queued.size());
    const int clip = batchCompleted + 1;
    const int total = batchTotal;
    setBatchStatus([clip, total] { return tr("Clip %1 of %2").arg(clip).arg(total); });
    startNext();
}

void MainWindow::startNext()
{
    bool failed = false;
    while (running < 0 && !pending.isEmpty() && !closing) {
        current = pending.takeFirst();
        running = current.row;
        lastPercent = -1;
        setRowStatus(running, [] { return tr("converting"); });
        clipProgress->setValue(0);
        // Noted before the converter can write there (a dangling link counts).
        const QFileInfo out(current.outPath);
        current.outExisted = !current.outPath.isEmpty() && (out.exists() || out.isSymLink());
        if (!job.start(items[running].path, current.args)) {
            const int row = running;
            running = -1;
            current = PendingJob();
            batchCompleted++;
            failedCount++;
            failed = true;
            setRowStatus(row, [] { return tr("error: converter did not start"); });
        }
    }
    // Runs that never started end the batch here, as the end of a run does.
    if (failed)
        showBatchEnd();
    updateButtons();
}

void MainWindow::showBatchEnd()
{
    if (running >= 0 || !pending.isEmpty() || batchTotal < 1)
        return;
    if (batchTotal > 0)
        batchProgress->setValue(batchCompleted * kQueueProgressSteps / batchTotal);
    const int done = doneCount, cancelled = cancelledCount, failed = failedCount;
    setBatchStatus([done, cancelled, failed] {
        return tr("Finished: %1 done, %2 cancelled, %3 failed")
            .arg(QString::number(done), QString::number(cancelled), QString::number(failed));
    });
}

void MainWindow::onJobProgress(qint64 done, qint64 total, double fps)
{
    if (running < 0)
        return;
    // Counts past the total or below 0 stay within the bar.
    const double f = total > 0 ? std::clamp(double(done) / double(total), 0.0, 1.0) : 0.0;
    clipProgress->setValue(int(f * kQueueProgressSteps));
    setStatus(frameStatusText(items[running].name, done, total, fps));
    const int percent = wholePercent(done, total, f);
    if (percent != lastPercent) {
        lastPercent = percent;
        setRowStatus(running, convertingText(percent));
    }
    if (batchTotal > 0) {
        batchProgress->setValue(int((batchCompleted + f) * kQueueProgressSteps / batchTotal));
        const int clip = batchCompleted + 1;
        const int all = batchTotal;
        setBatchStatus([clip, all] { return tr("Clip %1 of %2").arg(clip).arg(all); });
    }
}

TextBuilder MainWindow::frameStatusText(const QString &name, qint64 done, qint64 total, double fps)
{
    return [name, done, total, fps] {
        return tr("%1: frame %2 of %3, %4 fps")
            .arg(name, QString::number(done), QString::number(total), QString::number(fps, 'f', 1));
    };
}

TextBuilder MainWindow::convertingText(int percent)
{
    return [percent] { return tr("converting %1%").arg(percent); };
}

void MainWindow::onJobFinished(bool ok, bool cancelled, const QString &message, const QString &outPath)
{
    Q_UNUSED(message);  // the job's message builder follows the language
    const int row = running;
    running = -1;
    current = PendingJob();
    batchCompleted++;
    if (ok)
        doneCount++;
    else if (cancelled)
        cancelledCount++;
    else
        failedCount++;

    const TextBuilder text = job.messageText;
    const auto messageNow = [text] { return text ? text() : QString(); };
    const bool validRow = row >= 0 && row < items.size();
    if (validRow) {
        if (ok)
            rowOutput[row] = outPath;
        rowError[row] = ok || cancelled ? QString() : job.detail();
        if (ok)
            setRowStatus(row, [] { return tr("done"); });
        else if (cancelled)
            setRowStatus(row, [] { return tr("cancelled"); });
        else
            setRowStatus(row, [messageNow] { return tr("error: %1").arg(messageNow()); });
    }
    clipProgress->setValue(ok ? kQueueProgressSteps : 0);
    const QString name = validRow ? items[row].name : QString();
    const QString out = QDir::toNativeSeparators(outPath);
    if (ok)
        setStatus([out] { return tr("Done: %1").arg(out); });
    else
        setStatus([messageNow, name] { return name.isEmpty() ? messageNow() : name + QStringLiteral(": ") + messageNow(); });
    if (batchTotal > 0)
        batchProgress->setValue(batchCompleted * kQueueProgressSteps / batchTotal);
    startNext();
    showBatchEnd();
}
