// The conversion buttons and the close guard: convert the current clip or
// all, cancel one or all, clear the queue, the noise-reduction question the
// job asks, and what closing the window does to a running conversion.
#include <QAbstractButton>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QLocalServer>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>

#include "app/app_log.h"
#include "app/mainwindow.h"
#include "app/single_instance.h"
#include "app/test_answer.h"

namespace {

constexpr int kShotCloseWaitMs = 5000;
constexpr int kCloseSliceMs = 20;
constexpr int kCloseExtraMs = 1000;  // beyond the job's grace time

// A question without a default button. Qt would make its first button the
// default when the box shows, so that Return or Enter answered Yes; with no
// button taking those keys a stray one answers nothing.
void withoutDefaultButton(QMessageBox &box)
{
    for (QAbstractButton *b : box.buttons())
        if (auto *push = qobject_cast<QPushButton *>(b))
            push->setAutoDefault(false);
}

}  // namespace

void MainWindow::connectConversions()
{
    connect(convertButton, &QPushButton::clicked, this, [this] { convertCurrent(); });
    connect(convertAllButton, &QPushButton::clicked, this, [this] { convertAll(); });
    connect(cancelButton, &QPushButton::clicked, this, [this] {
        job.cancel();
        updateButtons();
    });
    connect(cancelAllButton, &QPushButton::clicked, this, [this] { cancelJobs(true); });
    connect(clearButton, &QPushButton::clicked, this, [this] { clearQueue(); });
    job.confirmWithoutNoiseReduction = [this] { return askWithoutNoiseReduction(); };
}

bool MainWindow::askWithoutNoiseReduction()
{
    if (testAnswer >= 0)
        return testAnswer == 0;
    QMessageBox box(QMessageBox::Question, tr("Noise reduction"),
                    tr("The graphics card failed, and noise reduction works only on it. Convert without noise reduction?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    withoutDefaultButton(box);
    return box.exec() == QMessageBox::Yes;
}

void MainWindow::convertCurrent()
{
    enqueue({queueList->currentRow()});
}

void MainWindow::convertAll()
{
    QList<int> rows;
    for (int i = 0; i < items.size(); i++)
        rows << i;
    enqueue(rows);
}

void MainWindow::cancelJobs(bool all)
{
    if (all) {
        const QList<PendingJob> waiting = pending;
        pending.clear();
        batchTotal -= int(waiting.size());
        for (const PendingJob &j : waiting)
            setRowStatus(j.row, TextBuilder());
    }
    job.cancel();
    updateButtons();
}

void MainWindow::clearQueue()
{
    if (running >= 0 || !pending.isEmpty() || items.isEmpty())
        return;
    // A look waiting for its file is written now.
    if (sidecarTimer->isActive()) {
        sidecarTimer->stop();
        saveSidecar(sidecarRow);
    }
    sidecarRow = -1;
    {
        const QSignalBlocker block(queueList);
        queueList->clear();
    }
    items.clear();
    rowStatus.clear();
    rowStatusText.clear();
    rowError.clear();
    rowOutput.clear();
    // The preview, the ruler and the clip information empty; the scan stops.
    showClip(-1);
    stage->setCurrentIndex(0);
    updateButtons();
}

// Waits, processing events, until the job's converter has ended or the time is up.
bool MainWindow::waitForJobEnd(int ms)
{
    const QDeadlineTimer deadline(ms);
    while (job.isRunning() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, kCloseSliceMs);
    return !job.isRunning();
}

void MainWindow::closeEvent(QCloseEvent *e)
{
    if (shotName.isEmpty()) {
        if (running >= 0 && !closeUnasked) {
            QMessageBox box(QMessageBox::Question, windowTitle(), tr("A clip is being converted. Stop and close?"),
                            QMessageBox::Yes | QMessageBox::No, this);
            withoutDefaultButton(box);
            // A signal that comes while the question waits ends the box and
            // answers it.
            if (box.exec() != QMessageBox::Yes && !closeUnasked) {
                e->ignore();
                return;
            }
        }
        // A look changed moments before the close would wait for a timer
        // that never runs again: its file is written now.
        if (sidecarTimer->isActive()) {
            sidecarTimer->stop();
            saveSidecar(sidecarRow);
        }
        beginClosing();
        pending.clear();
        job.cancel();
        // The converter stops through its own clean-up; quitting under it
        // would skip the job's removal of what it left.
        waitForJobEnd(job.killGrace() + kCloseExtraMs);
        e->accept();
        return;
    }
    beginClosing();
    pending.clear();
    job.blockSignals(false);
    job.cancel();
    waitForJobEnd(kShotCloseWaitMs);
    removeShotOutput();
    e->accept();
}

void MainWindow::setSecondStartServer(QLocalServer *server)
{
    secondStartServer = server;
}

// The close waits, with events running, for the converter to stop; files a
// second start handed over meanwhile would go into a queue that is about to
// close, while that start has ended as if they were queued. So the server
// stops listening first: such a start finds no window and opens its own.
void MainWindow::beginClosing()
{
    closing = true;
    if (secondStartServer && secondStartServer->isListening()) {
        secondStartServer->close();
        releaseInstanceLock();
        logLine(QStringLiteral("single window: closing, later starts open their own window"));
    }
}

// Nobody can be asked when a signal ends the application (the session ends,
// Ctrl+C, the terminal goes away): the window closes as when the user agreed
// to stop the running conversion, which ends the converter and removes what
// it left, and the application quits.
void MainWindow::closeBySignal()
{
    closeUnasked = true;
    close();
    QCoreApplication::quit();
}

void MainWindow::setShot(const QString &name, const QString &output)
{
    shotName = name;
    shotOutput = output;
    shotOutputExisted = !output.isEmpty() && QFileInfo::exists(output);
}

// The screenshot run's output goes when this run made it: a file is deleted,
// a CinemaDNG folder only when empty (the job took the files the run wrote,
// and files of other names stay). What existed before the run stays.
void MainWindow::removeShotOutput()
{
    if (shotOutput.isEmpty())
        return;
    const QFileInfo info(shotOutput);
    bool removed = !info.exists() && !info.isSymLink();
    if (!removed && !shotOutputExisted)
        removed = info.isDir() && !info.isSymLink() ? QDir().rmdir(shotOutput) : QFile::remove(shotOutput);
    logLine(QStringLiteral("shot: output %1 %2")
                .arg(QDir::toNativeSeparators(shotOutput), removed ? QStringLiteral("removed") : QStringLiteral("NOT removed")));
}
