// The user guide's screenshot tour, started by "--autotest-guide" once the
// window has its tour size. This build has no tour: the run says so in the
// log and ends with exit code 2.
#include "app/app_log.h"
#include "app/autotest.h"
#include "app/mainwindow.h"

void MainWindow::startGuide(const QString &folder, const QStringList &clips)
{
    Q_UNUSED(folder);
    Q_UNUSED(clips);
    logLine(QStringLiteral("--autotest-guide: the screenshot tour is not available in this build"));
    exitSoon(2);
}
