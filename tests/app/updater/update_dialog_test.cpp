// The update dialog against a release on the local HTTPS stub: no offer, a
// good installer, files that fail the hash or the signature, the editors
// that hold the installation back, the start per user and per machine
// (through a fake pkexec), a file swapped after the check, a cancelled
// download, a stage the user cannot leave, work that gets no thread, and an
// installer address whose user part must stay out of the log.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <memory>
#include <string.h>

#include "app/language.h"
#include "app/update/upd_testhooks.h"
#include "app/update_dialog.h"
#include "app/update_install.h"
#include "app/updater.h"
#include "tests/app/updater/update_fixture.h"
#include "tests/support/no_threads.h"

namespace {

// A dialog as the main window opens it, with a quit that only counts.
struct DialogRun {
    bool busy = false;
    int quits = 0;
    std::unique_ptr<UpdateDialog> dialog;

    UpdateDialog &open(int mode)
    {
        dialog = std::make_unique<UpdateDialog>(
            nullptr, mode, [this] { return busy; }, [this] { quits++; });
        return *dialog;
    }
    // Waits until the dialog rests in one of the final stages of a check
    // and a download.
    int settle()
    {
        waitUntil([this] {
            const int s = dialog->currentStage();
            return s == 1 || s == 2 || s == 3 || s == 6 || s == 7 || s == 8;
        });
        return dialog->currentStage();
    }
    QString labels() const
    {
        QString all;
        for (QLabel *l : dialog->findChildren<QLabel *>())
            if (!l->isHidden())
                all += l->text() + QLatin1Char('\n');
        return all;
    }
};

// Every case: an installed copy (per user, without the importer) and a
// release on its own stub, with a dialog opened by the case.
class app_update_dialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        setInstallKind(1);
        ASSERT_TRUE(r.make());
    }
    Release r;
    DialogRun run;
};

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A fake pkexec in a folder of the release: "refuse" exits 126 as pkexec
// does when permission is refused, "allow" becomes the program it is given
// after a second (the user's answer to the prompt).
QString fakePkexec(const Release &r, const char *kind)
{
    const QString dir = QString::fromStdString(r.stub.file(kind));
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/pkexec");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(strcmp(kind, "refuse") == 0 ? "#!/bin/sh\nexit 126\n" : "#!/bin/sh\nsleep 1\nexec \"$@\"\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

TEST_F(app_update_dialog, NoOfferEndsUpToDate)
{
    r.serve(QStringLiteral("setup.run"), R"({"update":false})");
    run.open(2);
    EXPECT_EQ(run.settle(), UpdateDialog::UpToDate);
    EXPECT_TRUE(run.labels().contains(QStringLiteral("You have the latest version: 0.7.0.")));
    EXPECT_EQ(r.requests(QStringLiteral("GET")), 0);
    EXPECT_FALSE(QFileInfo::exists(Updater::updateDir() + QStringLiteral("/setup.run")));
}

TEST_F(app_update_dialog, GoodFileIsReady)
{
    applyLanguage(qApp, QStringLiteral("en"));
    UpdateDialog &d = run.open(2);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Update orvistudio RAW Converter"));
    ASSERT_EQ(run.settle(), UpdateDialog::Ready);
    EXPECT_TRUE(logText().contains(QStringLiteral("update: file check ok")));
    EXPECT_EQ(d.installerFile(), Updater::updateDir() + QStringLiteral("/setup.run"));
    EXPECT_EQ(QString::fromStdString(upd_sha256(d.installerFile().toStdString())), r.sha256);
    EXPECT_EQ(QFileInfo(Updater::updateDir()).permissions() & 0x0077, 0);
    const QString labels = run.labels();
    EXPECT_TRUE(labels.contains(QStringLiteral("Version 0.7.1 is ready to install"))) << labels.toStdString();
    EXPECT_TRUE(labels.contains(QStringLiteral("The converter will close, update itself and open again.")));
    EXPECT_FALSE(labels.contains(QStringLiteral("permission")));
    // Busy: the installation waits for the conversion.
    run.busy = true;
    d.refresh();
    auto buttons = d.findChildren<QPushButton *>();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_FALSE(buttons[0]->isEnabled());
    EXPECT_TRUE(run.labels().contains(QStringLiteral("Stop the conversion first")));
    d.install();
    EXPECT_EQ(run.quits, 0);
    EXPECT_FALSE(QFileInfo::exists(r.argsFile));
}

TEST_F(app_update_dialog, BadFilesAreDeleted)
{
    const QString failedCheck =
        QStringLiteral("The downloaded file failed the check and was deleted. Get the installer from orvistudio.com instead.");
    struct Row {
        const char *name;
        QString sha256;
        std::string sig;  // served as the signature; "" none
        const char *logged;
        QString note;
    } rows[] = {
        {"wrong hash", QString(64, QLatin1Char('0')), r.sig, "SHA-256 mismatch", failedCheck},
        {"another signer", r.sha256, r.otherSig, "signature not ours", failedCheck},
        {"no signature", r.sha256, "", "failed", QStringLiteral("Something went wrong (3).")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QString routes = QStringLiteral(R"({"/v1/desktop/update": {"body": %1}, "/dl/x.run": {"file": "%2"})")
                             .arg(jsonString(QString::fromUtf8(offerJson(QStringLiteral("0.7.1"),
                                                                         r.url(QStringLiteral("/dl/x.run")), row.sha256,
                                                                         r.size))),
                                  QString::fromStdString(r.installer));
        if (!row.sig.empty())
            routes += QStringLiteral(R"(, "/dl/x.run.sig": {"file": "%1"})").arg(QString::fromStdString(row.sig));
        r.stub.routes((routes + QLatin1Char('}')).toStdString());
        DialogRun run;
        UpdateDialog &d = run.open(2);
        ASSERT_EQ(run.settle(), UpdateDialog::Failed);
        EXPECT_TRUE(logText().contains(QStringLiteral("update: file check ") + QLatin1String(row.logged)));
        EXPECT_FALSE(QFileInfo::exists(d.installerFile()));
        EXPECT_TRUE(run.labels().contains(row.note)) << run.labels().toStdString();
        // "Try again" downloads again.
        auto buttons = d.findChildren<QPushButton *>();
        ASSERT_EQ(buttons.size(), 2);
        EXPECT_EQ(buttons[0]->text(), QStringLiteral("Try again"));
    }
}

// An installer address with a user part before the host: the download is
// refused and the log shows the address without that part. Before, the log
// read "update: download https://user:pw-1@127.0.0.1:<port>/dl/x.run".
TEST_F(app_update_dialog, UserPartOfTheAddressStaysOutOfTheLog)
{
    const QString address = r.url(QStringLiteral("/dl/x.run"));
    const QString host = address.mid(8);  // after "https://"
    struct Row {
        const char *name;
        QString url;
        const char *secret;  // never in the log; null: none
        QString logged;
    } rows[] = {
        {"name and password", QStringLiteral("https://user:pw-1@") + host, "pw-1", address},
        {"name alone", QStringLiteral("https://pw-2@") + host, "pw-2", address},
        {"two at signs", QStringLiteral("https://user:pw@3@") + host, "pw@3", address},
        {"at sign in the path", address + QStringLiteral("@4"), nullptr, address + QStringLiteral("@4")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        r.stub.routes(QStringLiteral(R"({"/v1/desktop/update": {"body": %1}, "/dl/x.run": {"file": "%2"}})")
                          .arg(jsonString(QString::fromUtf8(offerJson(QStringLiteral("0.7.1"), row.url, r.sha256, r.size))),
                               QString::fromStdString(r.installer))
                          .toStdString());
        DialogRun run;
        run.open(2);
        ASSERT_EQ(run.settle(), UpdateDialog::Failed);
        EXPECT_TRUE(run.labels().contains(QStringLiteral("Something went wrong (-12).")));
        EXPECT_EQ(r.requests(QStringLiteral("GET")), 0);
        const QString log = logText();
        EXPECT_TRUE(log.contains(QStringLiteral("update: download ") + row.logged + QLatin1Char('\n'))) << log.toStdString();
        if (row.secret)
            EXPECT_FALSE(log.contains(QLatin1String(row.secret))) << log.toStdString();
    }
}

TEST_F(app_update_dialog, EditorsHoldTheInstallation)
{
    // Nothing else starts editors: the other dialog tests leave the importer out.
    setInstallKind(1, QString());
    QProcess editors[2];
    for (QProcess &p : editors)
        p.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("exec -a AfterFX.exe sleep 60")});
    auto stop = [&] {
        for (QProcess &p : editors) {
            p.kill();
            p.waitForFinished();
        }
    };
    ASSERT_TRUE(waitUntil([] { return runningEditors() == QStringList{QStringLiteral("Adobe After Effects")}; }));
    UpdateDialog &d = run.open(2);
    EXPECT_EQ(run.settle(), UpdateDialog::WaitingForEditors);
    const QString labels = run.labels();
    EXPECT_TRUE(labels.contains(QStringLiteral("Still open: Adobe After Effects"))) << labels.toStdString();
    EXPECT_TRUE(labels.contains(QStringLiteral("Close Adobe programs")));
    // Still held a while later.
    QTest::qWait(2000);
    EXPECT_EQ(d.currentStage(), UpdateDialog::WaitingForEditors);
    stop();
    EXPECT_TRUE(waitUntil([&] { return d.currentStage() == UpdateDialog::Ready; }, 30000));
    EXPECT_TRUE(runningEditors().isEmpty());

    // An editor opened again before "Install" holds the installation back again.
    QProcess encoder;
    encoder.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("exec -a 'Adobe Media Encoder.exe' sleep 60")});
    ASSERT_TRUE(waitUntil([] { return !runningEditors().isEmpty(); }));
    d.install();
    EXPECT_EQ(d.currentStage(), UpdateDialog::WaitingForEditors);
    EXPECT_TRUE(run.labels().contains(QStringLiteral("Still open: Adobe Media Encoder")));
    EXPECT_EQ(run.quits, 0);
    EXPECT_FALSE(QFileInfo::exists(r.argsFile));
}

TEST_F(app_update_dialog, NotesFollowTheLanguage)
{
    r.serve(QStringLiteral("setup.run"),
            offerJson(QStringLiteral("0.7.1"), r.url(QStringLiteral("/dl/setup.run")), r.sha256, r.size,
                      QStringLiteral(R"({"en":"Faster export.","ar":"\u062a\u0635\u062f\u064a\u0631 \u0623\u0633\u0631\u0639."})")));
    applyLanguage(qApp, QStringLiteral("ar"));
    UpdateDialog &d = run.open(1);
    ASSERT_EQ(run.settle(), UpdateDialog::Available);
    auto *notes = d.findChild<QPlainTextEdit *>();
    ASSERT_TRUE(notes);
    EXPECT_FALSE(notes->isHidden());
    EXPECT_EQ(notes->toPlainText(), QString::fromUtf8("\u062a\u0635\u062f\u064a\u0631 \u0623\u0633\u0631\u0639."));
    EXPECT_EQ(notes->layoutDirection(), Qt::RightToLeft);
    EXPECT_TRUE(run.labels().contains(QStringLiteral("You have version 0.7.0. Download size: ")));
    // No download in mode 1 until "Update".
    EXPECT_EQ(r.requests(QStringLiteral("GET")), 0);
    applyLanguage(qApp, QStringLiteral("en"));
    EXPECT_EQ(notes->toPlainText(), QStringLiteral("Faster export."));
    EXPECT_EQ(notes->layoutDirection(), Qt::LeftToRight);
    // The download's stages hide the notes from stage 6 on.
    d.setStage(UpdateDialog::Ready);
    EXPECT_TRUE(notes->isHidden());
}

TEST_F(app_update_dialog, StartPerUser)
{
    applyLanguage(qApp, QStringLiteral("ja"));
    UpdateDialog &d = run.open(2);
    ASSERT_EQ(run.settle(), UpdateDialog::Ready);
    d.install();
    EXPECT_EQ(run.quits, 1);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(r.argsFile); }));
    EXPECT_EQ(readText(r.argsFile), QStringLiteral("/SILENT\n/NORESTART\n/VXRELAUNCH=1\n/CURRENTUSER\n/LANG=japanese\n"));
    EXPECT_TRUE(logText().contains(
        QStringLiteral("update: run installer /SILENT /NORESTART /VXRELAUNCH=1 /CURRENTUSER /LANG=japanese (window language ja)")));
    EXPECT_EQ(QFileInfo(d.installerFile()).permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                                       QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    applyLanguage(qApp, QStringLiteral("en"));
}

TEST_F(app_update_dialog, StartPerMachine)
{
    applyLanguage(qApp, QStringLiteral("en"));
    setInstallKind(2);

    // Permission refused.
    installerTestElevator(fakePkexec(r, "refuse"));
    {
        DialogRun run;
        UpdateDialog &d = run.open(2);
        ASSERT_EQ(run.settle(), UpdateDialog::Ready);
        EXPECT_TRUE(run.labels().contains(QStringLiteral("The system will ask for permission to make changes.")));
        d.install();
        EXPECT_TRUE(waitUntil([&] { return d.currentStage() == UpdateDialog::Failed; }));
        EXPECT_TRUE(run.labels().contains(QStringLiteral("The system did not allow the installation. Nothing has changed.")));
        EXPECT_EQ(run.quits, 0);
        EXPECT_FALSE(QFileInfo::exists(r.argsFile));
    }
    // Permission given: pkexec becomes the installer and the application quits.
    installerTestElevator(fakePkexec(r, "allow"));
    UpdateDialog &d = run.open(2);
    d.show();
    ASSERT_EQ(run.settle(), UpdateDialog::Ready);
    d.install();
    // While the prompt is open the dialog cannot be closed: the installer
    // may still start, and the application must then close for it.
    QTest::keyClick(&d, Qt::Key_Escape);
    d.close();
    EXPECT_TRUE(d.isVisible());
    auto buttons = d.findChildren<QPushButton *>();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_FALSE(buttons[1]->isEnabled());
    EXPECT_EQ(run.quits, 0);
    EXPECT_TRUE(waitUntil([&] { return run.quits == 1; }));
    EXPECT_EQ(d.result(), QDialog::Accepted);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(r.argsFile); }));
    EXPECT_EQ(readText(r.argsFile), QStringLiteral("/SILENT\n/NORESTART\n/VXRELAUNCH=1\n/ALLUSERS\n/LANG=english\n"));
    installerTestElevator(QStringLiteral("/usr/bin/pkexec"));
}

TEST_F(app_update_dialog, SwappedFileIsNotStarted)
{
    UpdateDialog &d = run.open(2);
    ASSERT_EQ(run.settle(), UpdateDialog::Ready);
    // Same bytes, another file: what runs must be what was checked.
    const QString other = d.installerFile() + QStringLiteral(".new");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(r.installer), other));
    ASSERT_EQ(rename(QFile::encodeName(other).constData(), QFile::encodeName(d.installerFile()).constData()), 0);
    d.install();
    EXPECT_EQ(d.currentStage(), UpdateDialog::Failed);
    EXPECT_EQ(run.quits, 0);
    QTest::qWait(500);
    EXPECT_FALSE(QFileInfo::exists(r.argsFile));
}

TEST_F(app_update_dialog, CancelDuringDownload)
{
    // A large installer sent slowly, so that the cancel lands mid-way.
    const std::string big = r.stub.file("big.run");
    QByteArray bytes(8 << 20, 'x');
    ASSERT_TRUE(vxtest::write_file(big, bytes.constData(), bytes.size()));
    r.stub.routes(QStringLiteral(R"({"/v1/desktop/update": {"body": %1}, "/dl/big.run": {"file": "%2", "pace": [65536, 0.1]}})")
                      .arg(jsonString(QString::fromUtf8(offerJson(QStringLiteral("0.7.1"), r.url(QStringLiteral("/dl/big.run")),
                                                                   QString::fromStdString(upd_sha256(big)), bytes.size()))),
                           QString::fromStdString(big))
                      .toStdString());
    UpdateDialog &d = run.open(2);
    d.show();
    auto *bar = d.findChild<QProgressBar *>();
    ASSERT_TRUE(bar);
    ASSERT_TRUE(waitUntil([&] { return d.currentStage() == UpdateDialog::Downloading && bar->value() > 0; }));
    const QString file = d.installerFile();
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_TRUE(logText().contains(QStringLiteral("update: download cancelled")));
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(file); }));
    EXPECT_LT(r.requests(QStringLiteral("GET")), 2);
}

TEST_F(app_update_dialog, CheckingStageCannotBeLeft)
{
    UpdateDialog &d = run.open(0);
    d.show();
    d.setStage(UpdateDialog::CheckingFile);
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_TRUE(d.isVisible());
    d.close();
    EXPECT_TRUE(d.isVisible());
    auto buttons = d.findChildren<QPushButton *>();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_FALSE(buttons[1]->isEnabled());
    EXPECT_EQ(d.currentStage(), UpdateDialog::CheckingFile);
    // The answer to this dialog's own check counts only in stage 0: here it
    // is ignored.
    QTest::qWait(500);
    EXPECT_EQ(d.currentStage(), UpdateDialog::CheckingFile);
}

TEST_F(app_update_dialog, CheckFailedOffersTryAgain)
{
    // A port where nothing listens.
    upd_test_set_server("127.0.0.1", 1, nullptr);
    run.open(0);
    ASSERT_EQ(run.settle(), UpdateDialog::CheckFailed);
    EXPECT_TRUE(run.labels().contains(QStringLiteral("Could not reach the orvistudio server. Check the internet connection.")));
    auto buttons = run.dialog->findChildren<QPushButton *>();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Try again"));
    EXPECT_EQ(buttons[1]->text(), QStringLiteral("Close"));
}

// The check, the download and the file check each run on a thread of their
// own; when none can be made the dialog ends in the stage of that work's
// failure (and a downloaded file is deleted) instead of ending the
// application.
TEST_F(app_update_dialog, WorkWithoutAThread)
{
    applyLanguage(qApp, QStringLiteral("en"));
    const QString checkRoutes =
        QStringLiteral(R"({"/v1/desktop/update": {"status": 500, "body": "down"}})");
    struct Row {
        const char *name;
        int mode;
        int from;  // the stage the work starts in
        int to;
        const char *note;  // shown in the end (the body in stage 2)
    } rows[] = {
        {"check", 0, UpdateDialog::CheckFailed, UpdateDialog::CheckFailed,
         "Could not reach the orvistudio server. Check the internet connection."},
        {"download", 1, UpdateDialog::Available, UpdateDialog::Failed, "Something went wrong ("},
        {"file check", 2, UpdateDialog::Ready, UpdateDialog::Failed, "Something went wrong (3)."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.from == UpdateDialog::CheckFailed)
            r.stub.routes(checkRoutes.toStdString());
        else
            r.serve();
        DialogRun run;
        UpdateDialog &d = run.open(row.mode);
        ASSERT_EQ(run.settle(), row.from);
        {
            NoThreads none;
            if (row.from == UpdateDialog::CheckFailed)
                d.findChildren<QPushButton *>()[0]->click();  // "Try again"
            else if (row.from == UpdateDialog::Available)
                d.startDownload();
            else
                d.checkFile(d.installerFile());
        }
        EXPECT_EQ(run.settle(), row.to);
        const QString file = d.installerFile();
        EXPECT_TRUE(run.labels().contains(QLatin1String(row.note))) << run.labels().toStdString();
        if (!file.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(file));
        }
        EXPECT_EQ(run.quits, 0);
    }
}

}  // namespace
