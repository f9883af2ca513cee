// The self-test parts that wait for the window's row removal and frame
// saving: "--autotest-remove" says in the log that it is not available and
// ends with exit code 2, and a batch's frame request is reported as not saved.
#include "app/app_log.h"
#include "app/autotest.h"
#include "app/mainwindow.h"

void MainWindow::autotestRemove(const QString &outDir, const QString &report, const QStringList &clips)
{
    Q_UNUSED(outDir);
    Q_UNUSED(report);
    Q_UNUSED(clips);
    logLine(QStringLiteral("--autotest-remove: not available in this build"));
    exitSoon(2);
}

void MainWindow::batchFrame()
{
    AutotestRun *r = autotestRun();
    writeReportLine(&r->report, QStringLiteral("frame %1\t%2\t\t").arg(r->frame.clip).arg(r->frame.slot));
}
