// The window's remaining handlers: the transport and its shortcuts, the
// queue's row menu and removing rows, the open dialog, the output folder in
// the file manager, the language and Help menus, the folder choice, and the
// look files beside the clips.
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPersistentModelIndex>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <climits>
#include <functional>

#include "app/about_dialog.h"
#include "app/app_log.h"
#include "app/drop_hint.h"
#include "app/language.h"
#include "app/mainwindow.h"
#include "app/preview/look_panel.h"
#include "app/preview/preview_widget.h"
#include "app/preview/time_ruler.h"

namespace {

constexpr int kToStart = -1000000000;  // Home and End step this far
constexpr int kToEnd = 1000000000;

// Leaves to a focused control the keys it works with, which the window's
// transport shortcuts would otherwise take first: Space to a button or a
// check box; Space, Home and End to a combo box; the arrows, Home and End to
// a slider. Accepting the shortcut override hands the key press to the
// control.
class ControlKeys : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (e->type() != QEvent::ShortcutOverride)
            return false;
        auto *key = static_cast<QKeyEvent *>(e);
        // The keypad's arrows, Home and End (Num Lock off) are these keys
        // too, and the shortcuts match them.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        const int k = key->key();
        const bool ends = k == Qt::Key_Home || k == Qt::Key_End;
        bool own = false;
        if (qobject_cast<QAbstractButton *>(watched))
            own = k == Qt::Key_Space;
        else if (qobject_cast<QComboBox *>(watched))
            own = k == Qt::Key_Space || ends;
        else
            own = k == Qt::Key_Left || k == Qt::Key_Right || ends;
        if (own)
            e->accept();
        return false;
    }
};

}  // namespace

void MainWindow::connectActions()
{
    connect(ruler, &QAbstractSlider::valueChanged, this, [this](int v) { preview->seek(v); });
    connect(ruler, &QAbstractSlider::sliderPressed, this, [this] {
        preview->pause();
        preview->setScrubbing(true);
    });
    connect(ruler, &QAbstractSlider::sliderReleased, this, [this] { preview->setScrubbing(false); });
    connect(preview, &PreviewWidget::slotChanged, this, [this](qint64 frame) {
        // The ruler follows the shown frame without seeking back.
        if (frame >= 0 && frame != ruler->value() && !ruler->isSliderDown()) {
            const QSignalBlocker block(ruler);
            ruler->setValue(int(qMin<qint64>(frame, INT_MAX)));
        }
        updatePosition();
    });
    connect(playButton, &QPushButton::clicked, this, [this] { togglePlay(); });
    connect(preview, &PreviewWidget::playingChanged, this, [this](bool on) { playIcon(on); });
    connect(prevButton, &QPushButton::clicked, this, [this] { stepFrame(-1); });
    connect(nextButton, &QPushButton::clicked, this, [this] { stepFrame(1); });

    const std::pair<Qt::Key, std::function<void()>> keys[] = {
        {Qt::Key_Space, [this] { if (playButton->isEnabled()) togglePlay(); }},
        {Qt::Key_Left, [this] { stepFrame(-1); }},
        {Qt::Key_Right, [this] { stepFrame(1); }},
        {Qt::Key_Home, [this] { stepFrame(kToStart); }},
        {Qt::Key_End, [this] { stepFrame(kToEnd); }},
    };
    for (const auto &[key, run] : keys)
        connect(new QShortcut(QKeySequence(key), this), &QShortcut::activated, this, run);
    // The time ruler takes no focus, so the keys stay the transport's there.
    auto *controlKeys = new ControlKeys(this);
    for (QAbstractButton *b : findChildren<QAbstractButton *>())
        b->installEventFilter(controlKeys);
    for (QComboBox *c : findChildren<QComboBox *>())
        c->installEventFilter(controlKeys);
    for (QAbstractSlider *s : findChildren<QAbstractSlider *>())
        s->installEventFilter(controlKeys);
    auto *remove = new QShortcut(QKeySequence(Qt::Key_Delete), queueList);
    remove->setContext(Qt::WidgetShortcut);
    connect(remove, &QShortcut::activated, this, [this] { removeRow(queueList->currentRow()); });

    connect(openButton, &QPushButton::clicked, this, [this] { openClips(); });
    connect(dropHint, &DropHint::openClicked, this, [this] { openClips(); });
    connect(queueList, &QListWidget::currentRowChanged, this, [this](int row) { showClip(row); });
    connect(queueList, &QListWidget::customContextMenuRequested, this, [this](const QPoint &at) { showRowMenu(at); });
    connect(openFolderButton, &QPushButton::clicked, this, [this] { showInExplorer(); });
    connect(saveFrameButton, &QPushButton::clicked, this, [this] { saveFrame(); });
    connect(chooseFolderButton, &QPushButton::clicked, this, [this] { chooseOutputFolder(); });
    connect(lookPanel, &LookPanel::applyToAll, this, [this](const Look &look) { applyToAll(look); });

    connect(systemLanguageAction->actionGroup(), &QActionGroup::triggered, this,
            [this](QAction *a) { chooseLanguage(a); });
    // The update entry (installed copies only) is connected with the update
    // dialog it opens.
    connect(aboutAction, &QAction::triggered, this, [this] { showAbout(); });
    connect(aboutQtAction, &QAction::triggered, this, [this] { QMessageBox::aboutQt(this, QString()); });
    connect(logFolderAction, &QAction::triggered, this, [] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(logFilePath()).absolutePath()));
    });
}

void MainWindow::togglePlay()
{
    if (preview->isPlaying())
        preview->pause();
    else
        preview->play();
}

void MainWindow::showRowMenu(const QPoint &at)
{
    const QPersistentModelIndex index(queueList->indexAt(at));
    if (!index.isValid())
        return;
    QMenu menu(this);
    QAction *remove = menu.addAction(tr("Remove from queue"));
    remove->setShortcut(QKeySequence(Qt::Key_Delete));
    remove->setEnabled(index.row() != running);
    // The rows may have changed while the menu was open.
    if (menu.exec(queueList->viewport()->mapToGlobal(at)) == remove && index.isValid())
        removeRow(index.row());
}

void MainWindow::chooseLanguage(const QAction *action)
{
    const QString code = action->data().toString();
    if (!testRun)
        saveLanguage(code);
    applyLanguage(QCoreApplication::instance(), code);
}

void MainWindow::alignPanel()
{
    alignFormLabels();
    panelScroll->setMinimumWidth(panel->minimumSizeHint().width() +
                                 panelScroll->verticalScrollBar()->sizeHint().width());
}

void MainWindow::showAbout()
{
    AboutDialog about(this);
    // The box's update request opens the update dialog once the box has
    // closed.
    connect(&about, &AboutDialog::checkUpdates, &about, [this, &about] {
        about.accept();
        QTimer::singleShot(0, this, [this] { showUpdate(0); });
    });
    about.exec();
}

void MainWindow::removeRow(int row)
{
    if (row < 0 || row >= items.size() || row == running)
        return;
    if (row == sidecarRow && sidecarTimer->isActive()) {
        sidecarTimer->stop();
        saveSidecar(row);
    }
    if (sidecarRow == row)
        sidecarRow = -1;
    else if (sidecarRow > row)
        sidecarRow--;
    for (auto it = pending.begin(); it != pending.end();) {
        if (it->row == row) {
            it = pending.erase(it);
            batchTotal--;
            continue;
        }
        if (it->row > row)
            it->row--;
        ++it;
    }
    if (running > row) {
        running--;
        current.row = running;
    }

    const bool wasCurrent = queueList->currentRow() == row;
    items.removeAt(row);
    rowStatus.removeAt(row);
    rowStatusText.removeAt(row);
    rowError.removeAt(row);
    rowOutput.removeAt(row);
    {
        const QSignalBlocker block(queueList);
        delete queueList->takeItem(row);
    }
    if (wasCurrent || items.isEmpty())
        showClip(queueList->currentRow());
    stage->setCurrentIndex(items.isEmpty() ? 0 : 1);
    if (!items.isEmpty())
        dropHint->setActive(false);
    updateButtons();
}

void MainWindow::openClips()
{
    const QStringList paths =
        QFileDialog::getOpenFileNames(this, tr("Open clips"), QString(), tr(".lirvo clips (*.lirvo)"));
    if (!paths.isEmpty())
        addPaths(paths);
}

// The file manager shows the output selected, asked over D-Bus; without one
// that answers, the desktop opens the output's folder. The path travels as
// a URI argument, never through a shell.
void MainWindow::showInExplorer()
{
    const int row = queueList->currentRow();
    const QString output = row >= 0 && row < rowOutput.size() ? rowOutput[row] : QString();
    if (output.isEmpty())
        return;
    const QString absolute = QFileInfo(output).absoluteFilePath();
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(absolute).absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded)} << QString();
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [folder](QDBusPendingCallWatcher *w) {
        if (w->isError()) {
            logLine(QStringLiteral("open folder: no file manager answered (%1)").arg(w->error().name()));
            QDesktopServices::openUrl(folder);
        }
        w->deleteLater();
    });
}

void MainWindow::chooseOutputFolder()
{
    QFileDialog dialog(this, tr("Output folder"), folderEdit->text());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        folderEdit->setText(QDir::toNativeSeparators(dialog.selectedFiles().constFirst()));
        // The folder is kept with the options, also when it is changed
        // through the button alone.
        saveSettings();
    }
    // Cancelled with no folder set before: back to the clip's folder.
    if (folderEdit->text().isEmpty())
        folderCombo->setCurrentIndex(0);
}

void MainWindow::saveSidecar(int row)
{
    if (row < 0 || row >= items.size())
        return;
    // An untouched clip gets no file; a look set back to the default still
    // replaces an earlier one.
    const QString sidecar = lookSidecarPath(items[row].path);
    if (items[row].look == Look() && !QFileInfo::exists(sidecar))
        return;
    QString error;
    if (!items[row].look.save(sidecar, &error)) {
        logLine(QStringLiteral("look not saved next to the clip: ") + error);
        setStatus([error] { return tr("Look not saved next to the clip: %1").arg(error); });
    }
}

void MainWindow::applyToAll(const Look &look)
{
    for (int row = 0; row < items.size(); row++) {
        if (!items[row].readable())
            continue;
        items[row].look = look;
        saveSidecar(row);
    }
    applyLook(look);
}
