// The update dialog; see update_dialog.h.
#include "app/update_dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/app_log.h"
#include "app/install_kind.h"
#include "app/language.h"
#include "app/update/upd_client.h"
#include "app/update_install.h"
#include "app/updater.h"

namespace {

constexpr int kPollMs = 1500;
constexpr int kElevationPollMs = 100;
constexpr int kWidthPx = 540;
constexpr int kNotesHeightPx = 180;
// Progress reaches the GUI at most this many times per download.
constexpr int kProgressSteps = 200;
constexpr char kWebsiteDomain[] = "orvistudio.com";

QString dataSize(qint64 bytes) { return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat); }

QLabel *plainLabel(QWidget *parent)
{
    auto *l = new QLabel(parent);
    // Versions and notes come from the service: never read as markup.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

// The address as the log shows it: a user name or password written before
// the host ("https://name:password@host/...") is left out, so that the log,
// which users attach to their reports, never carries them. Such an address is
// refused by the download anyway; any other address is logged as it stands.
QString addressForLog(const QString &url)
{
    const qsizetype scheme = url.indexOf(QLatin1String("://"));
    if (scheme < 0)
        return url;
    const qsizetype host = scheme + 3;
    qsizetype end = host;
    while (end < url.size() && url[end] != QLatin1Char('/') && url[end] != QLatin1Char('?') &&
           url[end] != QLatin1Char('#') && url[end] != QLatin1Char('\\'))
        end++;
    const qsizetype at = url.lastIndexOf(QLatin1Char('@'), end - 1);
    if (at < host || end == host)
        return url;
    return url.left(host) + url.mid(at + 1);
}

// The update folder, made for the owner only.
void makeUpdateDir(const QString &dir)
{
    QDir().mkpath(dir);
    chmod(QFile::encodeName(dir).constData(), 0700);
}

// What a download thread shares with the dialog.
struct DownloadContext {
    QPointer<UpdateDialog> dialog;
    std::shared_ptr<std::atomic<bool>> cancel;
    int lastStep = -1;
};

}  // namespace

UpdateDialog::UpdateDialog(QWidget *parent, int mode_, std::function<bool()> busy_, std::function<void()> quit_)
    : QDialog(parent), mode(mode_), busy(std::move(busy_)), quit(std::move(quit_))
{
    title = plainLabel(this);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.3);
    big.setWeight(QFont::Bold);
    title->setFont(big);
    body = plainLabel(this);
    heading = new QLabel(this);
    QFont bold = heading->font();
    bold.setWeight(QFont::Bold);
    heading->setFont(bold);
    note = plainLabel(this);
    note->setStyleSheet(QStringLiteral("color: rgb(255, 170, 70)"));
    notesView = new QPlainTextEdit(this);
    notesView->setReadOnly(true);
    notesView->setFixedHeight(kNotesHeightPx);
    progress = new QProgressBar(this);
    progress->setTextVisible(false);
    action = new QPushButton(this);
    action->setDefault(true);
    closeButton = new QPushButton(this);
    for (QWidget *w : {(QWidget *)title, (QWidget *)body, (QWidget *)note, (QWidget *)notesView, (QWidget *)progress})
        w->setFixedWidth(kWidthPx);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(body);
    layout->addWidget(heading);
    layout->addWidget(notesView);
    layout->addWidget(progress);
    layout->addWidget(note);
    layout->addSpacing(6);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(action);
    row->addWidget(closeButton);
    layout->addLayout(row);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    pollTimer.setInterval(kPollMs);
    elevationTimer.setInterval(kElevationPollMs);
    connect(closeButton, &QPushButton::clicked, this, &UpdateDialog::reject);
    connect(action, &QPushButton::clicked, this, &UpdateDialog::onAction);
    connect(&pollTimer, &QTimer::timeout, this, &UpdateDialog::onPoll);
    connect(&elevationTimer, &QTimer::timeout, this, &UpdateDialog::watchElevation);
    connect(Updater::instance(), &Updater::checked, this, &UpdateDialog::onChecked);

    setStage(Checking);
    Updater::instance()->check(true);
}

UpdateDialog::~UpdateDialog()
{
    if (cancelFlag)
        cancelFlag->store(true);
    closeHeldFile();
}

void UpdateDialog::setStage(int s)
{
    stage = s;
    if (stage == WaitingForEditors)
        pollTimer.start();
    else
        pollTimer.stop();
    logLine(QStringLiteral("update: stage %1").arg(stage));
    refresh();
}

void UpdateDialog::refresh()
{
    Updater *u = Updater::instance();
    const UpdateInfo &offer = u->offer();
    setWindowTitle(tr("Update orvistudio RAW Converter"));

    const QString notes = u->notesText();
    const bool showNotes = stage >= Available && stage <= CheckingFile && !notes.isEmpty();
    heading->setText(tr("What's new"));
    heading->setVisible(showNotes);
    notesView->setVisible(showNotes);
    if (notesView->toPlainText() != notes)
        notesView->setPlainText(notes);
    const bool rtl = currentLanguage() == QLatin1String("ar") && offer.notes.contains(QStringLiteral("ar"));
    notesView->setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);

    progress->setVisible(stage == Downloading || stage == CheckingFile);
    action->setVisible(stage == CheckFailed || stage == Available || stage == Ready || stage == Failed);
    if (stage == CheckFailed || stage == Failed)
        action->setText(tr("Try again"));
    else if (stage == Ready)
        action->setText(tr("Install"));
    else
        action->setText(tr("Update"));
    // A per-machine start that waits for permission cannot be left either.
    closeButton->setEnabled(stage != CheckingFile && elevation < 0);
    closeButton->setText(stage == Downloading || stage == WaitingForEditors || stage == Ready ? tr("Cancel")
                                                                                               : tr("Close"));

    const QString offered = tr("Version %1 is available").arg(offer.version);
    const QString offerBody = tr("You have version %1. Download size: %2.").arg(appVersion(), dataSize(offer.size));
    QString t, b, n;
    switch (stage) {
    case Checking: t = tr("Checking for updates…"); break;
    case UpToDate: t = tr("You have the latest version: %1.").arg(appVersion()); break;
    case CheckFailed:
        t = tr("Could not check for updates");
        b = checkCode == UPD_ERR_CONNECT ? tr("Could not reach the orvistudio server. Check the internet connection.")
                                         : tr("Something went wrong (%1).").arg(checkCode);
        break;
    case Available: t = offered; b = offerBody; break;
    case Downloading:
        t = offered;
        b = offerBody + QLatin1Char('\n') + tr("Downloading: %1 of %2").arg(dataSize(received), dataSize(offer.size));
        break;
    case CheckingFile: t = offered; b = offerBody + QLatin1Char('\n') + tr("Checking the downloaded file…"); break;
    case WaitingForEditors:
        t = tr("Close Adobe programs");
        b = tr("Close Adobe Premiere Pro, Media Encoder and After Effects. The importer can't be replaced while they "
               "are open. The update will continue once they are closed.");
        n = tr("Still open: %1").arg(QLocale().createSeparatedList(runningEditors()));
        break;
    case Ready:
        t = tr("Version %1 is ready to install").arg(offer.version);
        b = tr("The converter will close, update itself and open again.");
        if (isPerMachineInstall())
            b += QStringLiteral("\n\n") + tr("The system will ask for permission to make changes.");
        break;
    case Failed: t = offered; b = offerBody; n = errorText; break;
    default: break;
    }
    if (stage == Available || stage == Ready || stage == Failed) {
        // A per-machine start waits for pkexec: no second start meanwhile.
        action->setEnabled(!isBusy() && elevation < 0);
        if (isBusy())
            n = tr("Stop the conversion first");
    } else {
        action->setEnabled(true);
    }
    title->setText(t);
    body->setText(b);
    body->setVisible(!b.isEmpty());
    note->setText(n);
    note->setVisible(!n.isEmpty());

    if (stage == Downloading) {
        progress->setRange(0, 1000);
        progress->setValue(offer.size >= 1 ? (int)(received * 1000 / offer.size) : 0);
    } else if (stage == CheckingFile) {
        progress->setRange(0, 0);
    }
}

void UpdateDialog::onChecked(int code)
{
    if (stage != Checking)
        return;
    checkCode = code;
    setStage(code != UPD_OK ? CheckFailed : Updater::instance()->hasUpdate() ? Available : UpToDate);
    if (stage == Available && mode == 2)
        startDownload();
}

void UpdateDialog::onAction()
{
    switch (stage) {
    case CheckFailed:
        setStage(Checking);
        Updater::instance()->check(true);
        break;
    case Available:
    case Failed: startDownload(); break;
    case Ready: install(); break;
    default: break;
    }
}

void UpdateDialog::startDownload()
{
    const UpdateInfo offer = Updater::instance()->offer();
    if (!isValidOffer(offer, false) || isBusy())
        return;
    closeHeldFile();
    const QString dir = Updater::updateDir();
    makeUpdateDir(dir);
    installerPath = QDir(dir).filePath(installerFileName(offer.url));
    downloadUrl = offer.url;
    downloadSha = offer.sha256.toLatin1();
    downloadSize = offer.size;
    received = 0;
    errorText.clear();
    if (cancelFlag)
        cancelFlag->store(true);
    cancelFlag = std::make_shared<std::atomic<bool>>(false);
    setStage(Downloading);
    logLine(QStringLiteral("update: download ") + addressForLog(offer.url));

    auto ctx = std::make_shared<DownloadContext>();
    ctx->dialog = this;
    ctx->cancel = cancelFlag;
    const int err = runDetached([ctx, url = offer.url.toUtf8(), path = QFile::encodeName(installerPath),
                                 size = offer.size] {
        auto onProgress = [](int64_t done, int64_t total, void *user) -> int {
            auto *c = (DownloadContext *)user;
            if (total > 0) {
                const int step = (int)(done * kProgressSteps / total);
                if (step != c->lastStep) {
                    c->lastStep = step;
                    QPointer<UpdateDialog> dialog = c->dialog;
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(),
                        [dialog, done] {
                            if (dialog && dialog->stage == Downloading) {
                                dialog->received = done;
                                dialog->refresh();
                            }
                        },
                        Qt::QueuedConnection);
                }
            }
            return c->cancel->load() ? 1 : 0;
        };
        const int code = upd_download(url.constData(), nullptr, size, path.constData(), onProgress, ctx.get());
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [ctx, code] {
                if (ctx->dialog && !ctx->cancel->load() && ctx->dialog->stage == Downloading)
                    ctx->dialog->onDownloaded(code);
            },
            Qt::QueuedConnection);
    });
    if (err != 0) {
        logLine(QStringLiteral("update: download not started (%1)").arg(err));
        fail(tr("Something went wrong (%1).").arg(err));
    }
}

void UpdateDialog::onDownloaded(int code)
{
    logLine(QStringLiteral("update: download %1 (%2)").arg(code).arg(QLatin1String(upd_error_text(code))));
    if (code == UPD_OK)
        checkFile(installerPath);
    else if (code == UPD_ERR_CONNECT || code == UPD_ERR_RESPONSE)
        fail(tr("The download did not finish. Check the internet connection and try again."));
    else
        fail(tr("Something went wrong (%1).").arg(code));
}

void UpdateDialog::checkFile(const QString &path)
{
    setStage(CheckingFile);
    closeHeldFile();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(tr("Something went wrong (%1).").arg(errno));
        return;
    }
    heldFile = fd;
    // The check reads its own descriptor of the same open file, so that the
    // dialog may close heldFile (or go away) while the check still reads.
    const int checkFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    QPointer<UpdateDialog> guard(this);
    const int err = runDetached([guard, checkFd, path, url = downloadUrl, sha = downloadSha] {
        const int result = checkFd >= 0 ? verifyInstaller(checkFd, url, sha) : 3;
        if (checkFd >= 0)
            ::close(checkFd);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, result, path] {
                if (guard)
                    guard->onFileChecked(result, path);
            },
            Qt::QueuedConnection);
    });
    if (err != 0) {
        // Unchecked counts as failed: the file goes.
        if (checkFd >= 0)
            ::close(checkFd);
        onFileChecked(3, path);
    }
}

void UpdateDialog::onFileChecked(int result, const QString &path)
{
    static const char *const kResults[] = {"ok", "SHA-256 mismatch", "signature not ours", "failed"};
    const int r = result >= 0 && result <= 3 ? result : 3;
    logLine(QStringLiteral("update: file check %1").arg(QLatin1String(kResults[r])));
    if (r == 0) {
        setStage(importerComponentSelected() && !runningEditors().isEmpty() ? WaitingForEditors : Ready);
        return;
    }
    closeHeldFile();
    QFile::remove(path);
    if (r == 3)
        errorText = tr("Something went wrong (%1).").arg(3);
    else
        errorText = tr("The downloaded file failed the check and was deleted.") + QLatin1Char(' ') +
                    tr("Get the installer from %1 instead.").arg(QLatin1String(kWebsiteDomain));
    setStage(Failed);
}

void UpdateDialog::onPoll()
{
    if (runningEditors().isEmpty()) {
        setStage(Ready);
        return;
    }
    if (stage == WaitingForEditors)
        refresh();
}

void UpdateDialog::install()
{
    if (isBusy()) {
        refresh();
        return;
    }
    if (importerComponentSelected() && !runningEditors().isEmpty()) {
        setStage(WaitingForEditors);
        return;
    }
    // The file that runs must be the file that was checked.
    if (!sameFile(heldFile, installerPath)) {
        logLine(QStringLiteral("update: installer not started (the file changed after the check)"));
        fail(tr("Something went wrong (%1).").arg(3));
        return;
    }
    if (fchmod(heldFile, 0700) != 0) {
        const int err = errno;
        logLine(QStringLiteral("update: installer not started (%1)").arg(err));
        fail(tr("Something went wrong (%1).").arg(err));
        return;
    }
    const QString language = currentLanguage();
    const QStringList args = installerArguments(isPerMachineInstall(), language);
    logLine(QStringLiteral("update: run installer ") + args.join(QLatin1Char(' ')) +
            QStringLiteral(" (window language ") + language + QLatin1Char(')'));
    startInstaller(args);
}

void UpdateDialog::startInstaller(const QStringList &args)
{
    pid_t pid = -1;
    int err;
    if (isPerMachineInstall()) {
        err = spawnProgram(installerElevator, QStringList{installerPath} + args, &pid);
        if (err == 0) {
            // pkexec asks for permission and then becomes the installer.
            elevation = pid;
            // The kernel keeps the first 15 bytes of a program's name.
            elevatorName = QFileInfo(installerElevator).fileName().left(15);
            elevationTimer.start();
            refresh();
            return;
        }
    } else {
        err = spawnProgram(installerPath, args, &pid);
        if (err == 0) {
            // The descriptor stays open until the application ends.
            heldFile = -1;
            accept();
            if (quit)
                quit();
            return;
        }
    }
    logLine(QStringLiteral("update: installer not started (%1)").arg(err));
    fail(tr("Something went wrong (%1).").arg(err));
}

void UpdateDialog::watchElevation()
{
    // Looked at without reaping, so that the name of an installer that has
    // already ended can still be read.
    siginfo_t info = {};
    const bool ended = waitid(P_PID, (id_t)elevation, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == elevation;
    const QString name = processName(elevation);
    if (!name.isEmpty() && name != elevatorName) {
        elevationTimer.stop();
        if (ended)
            waitpid(elevation, nullptr, 0);
        elevation = -1;
        heldFile = -1;
        accept();
        if (quit)
            quit();
        return;
    }
    if (!ended)
        return;
    elevationTimer.stop();
    int status = 0;
    waitpid(elevation, &status, 0);
    elevation = -1;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    logLine(QStringLiteral("update: installer not started (%1)").arg(code));
    // pkexec's own codes: 126 permission refused, 127 not authorised or failed.
    if (code == 126 || code == 127)
        fail(tr("The system did not allow the installation. Nothing has changed."));
    else
        fail(tr("Something went wrong (%1).").arg(code));
}

void UpdateDialog::fail(const QString &text)
{
    errorText = text;
    setStage(Failed);
}

void UpdateDialog::closeHeldFile()
{
    if (heldFile >= 0)
        ::close(heldFile);
    heldFile = -1;
}

void UpdateDialog::reject()
{
    // While pkexec asks for permission the installer may still start, and
    // then the application must close for it: the dialog stays until the
    // start succeeds or is refused.
    if (stage == CheckingFile || elevation >= 0)
        return;
    if (stage == Downloading) {
        if (cancelFlag)
            cancelFlag->store(true);
        logLine(QStringLiteral("update: download cancelled"));
    }
    QDialog::reject();
}

void UpdateDialog::closeEvent(QCloseEvent *event)
{
    if (stage == CheckingFile || elevation >= 0) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void UpdateDialog::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        refresh();
    QDialog::changeEvent(event);
}
