// The window's part of the self-update: the bar above the panes, the Help
// menu's "Check for updates…", the update dialog (one at a time) and the
// hand-over to a running installer.
#include <QAction>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include "app/app_log.h"
#include "app/mainwindow.h"
#include "app/update_bar.h"
#include "app/update_dialog.h"
#include "app/updater.h"

void MainWindow::connectUpdates()
{
    connect(updateBar, &UpdateBar::whatsNew, this, [this] { showUpdate(1); });
    connect(updateBar, &UpdateBar::update, this, [this] { showUpdate(2); });
    connect(Updater::instance(), &Updater::changed, this, [this] { updateBar->setBusy(conversionBusy()); });
    if (checkUpdatesAction)
        connect(checkUpdatesAction, &QAction::triggered, this, [this] { showUpdate(0); });
}

bool MainWindow::conversionBusy() const
{
    return running >= 0 || !pending.isEmpty();
}

void MainWindow::showUpdate(int mode)
{
    for (UpdateDialog *open : findChildren<UpdateDialog *>()) {
        if (open->isVisible()) {
            open->raise();
            open->activateWindow();
            return;
        }
    }
    QPointer<UpdateDialog> dialog =
        new UpdateDialog(this, mode, [this] { return conversionBusy(); }, [this] { handOverToInstaller(); });
    dialog->exec();
    delete dialog.data();
}

void MainWindow::handOverToInstaller()
{
    logLine(QStringLiteral("update: closing for the installer"));
    QTimer::singleShot(0, this, [this] {
        close();
        QCoreApplication::quit();
    });
}
