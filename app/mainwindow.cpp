// The main window's construction.
#include "app/mainwindow.h"

#include "app/app_info.h"

namespace {

constexpr int kStartWidthPx = 1500;
constexpr int kStartHeightPx = 820;

}  // namespace

MainWindow::MainWindow(bool testMode, QWidget *parent) : QMainWindow(parent), testRun(testMode)
{
    setWindowTitle(QLatin1String(kAppName));
    resize(kStartWidthPx, kStartHeightPx);
}

MainWindow::~MainWindow() = default;

void MainWindow::addPaths(const QStringList &paths)
{
    // The window has no queue yet: nothing is added.
    Q_UNUSED(paths);
}
