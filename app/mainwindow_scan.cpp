// The damage scan of the shown clip: a background thread reads every record
// of the clip and reports damaged frames and its progress to the time ruler;
// reports of a scan that was stopped or replaced are dropped on arrival.
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <climits>
#include <cstring>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/app_log.h"
#include "app/mainwindow.h"
#include "app/preview/probe_session.h"
#include "app/preview/time_ruler.h"

namespace {

constexpr int kMaxSlowMs = 1000;   // the slow-down of one progress report, at most
constexpr int kListedDamaged = 20;  // damaged frames named in the log line
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioWhoProcess = 1;

// What the scan's callbacks need, on the scan thread's stack. The window is
// only a context for posted calls: the thread never touches it, and the
// window joins the thread before it goes.
struct ScanContext {
    MainWindow *window;
    int generation;
    int slowMs;
};

// The scan yields to everything else: lowest CPU priority and idle disk
// class for this thread.
void backgroundMode()
{
    const pid_t tid = pid_t(syscall(SYS_gettid));
    setpriority(PRIO_PROCESS, id_t(tid), 19);
    syscall(SYS_ioprio_set, kIoprioWhoProcess, tid, kIoprioClassIdle << kIoprioClassShift);
}

}  // namespace

int scanSlowMs(const QByteArray &value)
{
    const QByteArray text = value.trimmed();
    bool ok = false;
    const qlonglong ms = text.toLongLong(&ok);
    if (ok)
        return ms <= 0 ? 0 : int(qMin<qlonglong>(ms, kMaxSlowMs));
    // Digits only, too many for a number: far above the limit.
    const bool digits = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    return digits ? kMaxSlowMs : 0;
}

// probe_scan's callbacks, on the scan thread: each posts a call that runs on
// the GUI thread while the window exists.
void MainWindow::scanReportBad(void *user, uint64_t frame, uint64_t damaged, uint64_t slices)
{
    const auto *ctx = static_cast<const ScanContext *>(user);
    MainWindow *w = ctx->window;
    const int generation = ctx->generation;
    const int f = int(qMin<uint64_t>(frame, uint64_t(INT_MAX)));
    // An unreadable slice table comes as -1 (slices 0); passed on unchanged.
    const int d = int(damaged);
    const int s = int(qMin<uint64_t>(slices, uint64_t(INT_MAX)));
    QMetaObject::invokeMethod(
        w, [w, generation, f, d, s] {
            if (generation == w->scanGeneration)
                w->ruler->markDamaged(f, d, s);
        },
        Qt::QueuedConnection);
}

void MainWindow::scanReportProgress(void *user, uint64_t scanned)
{
    const auto *ctx = static_cast<const ScanContext *>(user);
    MainWindow *w = ctx->window;
    const int generation = ctx->generation;
    const int n = int(qMin<uint64_t>(scanned, uint64_t(INT_MAX)));
    QMetaObject::invokeMethod(
        w, [w, generation, n] {
            if (generation == w->scanGeneration)
                w->ruler->setChecked(n);
        },
        Qt::QueuedConnection);
    if (ctx->slowMs > 0)
        QThread::msleep(ulong(ctx->slowMs));
}

void MainWindow::runDamageScan(MainWindow *window, std::shared_ptr<int> cancel, int generation, const QString &path)
{
    backgroundMode();
    ScanContext ctx{window, generation, scanSlowMs(qgetenv("VXCONV_SCAN_SLOW_MS"))};
    QElapsedTimer clock;
    clock.start();
    ScanResult r;
    r.generation = generation;
    char err[256] = {};
    r.rc = probe_scan(QFile::encodeName(path).constData(), cancel.get(), scanReportBad, scanReportProgress, &ctx,
                      &r.frames, &r.checked, err, int(sizeof err));
    r.ms = clock.elapsed();
    r.error = QString::fromUtf8(err, qsizetype(strnlen(err, sizeof err)));
    QMetaObject::invokeMethod(window, [window, r] { window->finishDamageScan(r); }, Qt::QueuedConnection);
}

void MainWindow::finishDamageScan(const ScanResult &r)
{
    const bool currentScan = r.generation == scanGeneration;
    if (currentScan && (r.rc == 1 || r.rc == 2))
        ruler->setChecked(0);
    const int damaged = currentScan ? ruler->damagedCount : -1;
    const QString error = r.error.isEmpty() ? QString() : QStringLiteral(", ") + r.error;
    const QString frames = currentScan && damaged > 0 ? QStringLiteral("; frames ") + ruler->damagedList(kListedDamaged) : QString();
    logLine(QStringLiteral("damage scan: rc %1, frames %2, checked %3, damaged %4, %5 ms%6%7")
                .arg(QString::number(r.rc), QString::number(r.frames), QString::number(r.checked),
                     QString::number(damaged), QString::number(r.ms), error, frames));
}

void MainWindow::startScan(const QString &path)
{
    stopScan();
    scanCancel = std::make_shared<int>(0);
    scanGeneration++;
    const int generation = scanGeneration;
    std::shared_ptr<int> cancel = scanCancel;
    QThread *thread = QThread::create([this, cancel, generation, path] { runDamageScan(this, cancel, generation, path); });
    thread->setObjectName(QStringLiteral("damage-scan"));
    scanThreads.append(thread);
    connect(thread, &QThread::finished, this, [this, thread] {
        scanThreads.removeOne(thread);
        thread->deleteLater();
    });
    thread->start();
}

void MainWindow::stopScan()
{
    if (scanCancel)
        __atomic_store_n(scanCancel.get(), 1, __ATOMIC_RELAXED);
    scanCancel.reset();
    scanGeneration++;
}

void MainWindow::joinScans()
{
    stopScan();
    for (QThread *thread : std::as_const(scanThreads))
        thread->wait();
    qDeleteAll(scanThreads);
    scanThreads.clear();
}
