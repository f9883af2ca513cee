// The main window's part of the self-update: the Help menu's entry, one
// update dialog at a time, the bar that follows the offer and the window's
// conversions (the fake converter beside this program), the bar's buttons,
// and the hand-over that closes the window and quits once the installer runs.
#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

#include "app/about_dialog.h"
#include "app/clip_info.h"
#include "app/language.h"
#include "app/mainwindow.h"
#include "app/update_bar.h"
#include "app/update_dialog.h"
#include "app/updater.h"
#include "tests/app/qt_print.h"
#include "tests/app/updater/update_fixture.h"

namespace {

constexpr int kPatienceMs = 120000;

// Works on the update dialog the window runs modally: step is called every
// 20 ms while one is open until it returns true. A dialog still open after
// two minutes is closed and the run counts as failed.
class DialogDriver {
public:
    explicit DialogDriver(std::function<bool(UpdateDialog *)> step)
    {
        QObject::connect(&poll, &QTimer::timeout, [this, step] {
            auto *d = qobject_cast<UpdateDialog *>(QApplication::activeModalWidget());
            if (!d)
                return;
            if (deadline.hasExpired()) {
                failed = true;
                poll.stop();
                d->done(QDialog::Rejected);
                return;
            }
            if (step(d))
                poll.stop();
        });
        poll.start(20);
    }
    bool failed = false;

private:
    QTimer poll;
    QDeadlineTimer deadline{kPatienceMs};
};

// Whether a stage is one the dialog rests in after its check.
bool checked(const UpdateDialog *d)
{
    const int s = d->currentStage();
    return s == UpdateDialog::UpToDate || s == UpdateDialog::CheckFailed || s == UpdateDialog::Available;
}

// A driver step: notes the stage the dialog rests in after its check and closes it.
std::function<bool(UpdateDialog *)> noteStageAndClose(int *stage)
{
    return [stage](UpdateDialog *d) {
        if (!checked(d))
            return false;
        *stage = d->currentStage();
        d->reject();
        return true;
    };
}

QAction *helpEntry(MainWindow &w, const QString &text)
{
    auto *help = w.findChild<QMenu *>(QStringLiteral("helpMenu"));
    if (!help)
        return nullptr;
    for (QAction *a : help->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

UpdateBar *bar(MainWindow &w)
{
    return w.findChild<UpdateBar *>(QStringLiteral("updateBar"));
}

QPushButton *barButton(MainWindow &w, const QString &text)
{
    for (QPushButton *b : bar(w)->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// A clip the window takes as readable; the fake converter reads nothing.
ClipInfo clipRecord(const QString &path)
{
    ClipInfo c;
    c.path = path;
    c.name = QFileInfo(path).completeBaseName();
    c.width = 640;
    c.height = 360;
    c.bits = 12;
    c.fps = 30;
    c.duration = 1;
    c.slots = c.frames = 30;
    c.fileSize = 1000000;
    c.sizes = {QSize(640, 360), QSize(640, 360), QSize(640, 360)};
    return c;
}

// Every case: English, an installed copy (per user, without the importer),
// the bar not put off by an earlier "Later".
class app_update_window : public ::testing::Test {
protected:
    void SetUp() override
    {
        applyLanguage(qApp, QStringLiteral("en"));
        setInstallKind(1);
        QSettings().remove(QStringLiteral("update/later"));
    }
    void TearDown() override
    {
        QSettings().remove(QStringLiteral("update/info"));
        Updater::instance()->reload();
    }
};

}  // namespace

// Only an installed copy has "Check for updates…"; it opens the dialog in
// its checking mode (the check here reaches no service and fails).
TEST_F(app_update_window, HelpEntryOnlyInInstalledCopies)
{
    const QString entry = QStringLiteral("Check for updates…");
    setInstallKind(0);
    {
        MainWindow w(true);
        EXPECT_EQ(helpEntry(w, entry), nullptr);
        EXPECT_NE(helpEntry(w, QStringLiteral("About orvistudio RAW Converter…")), nullptr);
    }
    setInstallKind(1);
    MainWindow w(true);
    QAction *check = helpEntry(w, entry);
    ASSERT_NE(check, nullptr);
    int stage = -1;
    DialogDriver driver(noteStageAndClose(&stage));
    check->trigger();
    EXPECT_FALSE(driver.failed);
    EXPECT_EQ(stage, UpdateDialog::CheckFailed);
    EXPECT_TRUE(w.findChildren<UpdateDialog *>().isEmpty());
}

// "Check for updates…" in the About box closes the box and then opens the
// update dialog.
TEST_F(app_update_window, AboutBoxHandsItsCheckToTheWindow)
{
    MainWindow w(true);
    QAction *about = helpEntry(w, QStringLiteral("About orvistudio RAW Converter…"));
    ASSERT_NE(about, nullptr);
    bool clicked = false;
    bool aboutGone = false;
    int stage = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *box = qobject_cast<AboutDialog *>(modal); box && !clicked) {
            auto *check = box->findChild<QPushButton *>(QStringLiteral("checkUpdates"));
            if (!check)
                return;
            clicked = true;
            check->click();
        } else if (auto *d = qobject_cast<UpdateDialog *>(modal); d && checked(d)) {
            aboutGone = w.findChildren<AboutDialog *>().isEmpty();
            stage = d->currentStage();
            poll.stop();
            d->reject();
        }
    });
    poll.start(20);
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [&] {
        poll.stop();
        if (QWidget *modal = QApplication::activeModalWidget())
            static_cast<QDialog *>(modal)->done(QDialog::Rejected);
    });
    giveUp.start(kPatienceMs);
    about->trigger();
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(waitUntil([&] { return stage >= 0; }));
    EXPECT_TRUE(aboutGone);
    EXPECT_EQ(stage, UpdateDialog::CheckFailed);
}

// A second request while the dialog is open brings that dialog forward
// instead of opening another.
TEST_F(app_update_window, ShowUpdateTwiceGivesOneDialog)
{
    MainWindow w(true);
    w.show();
    UpdateDialog *first = nullptr;
    int dialogs = 0;
    bool secondReturned = false;
    DialogDriver driver([&](UpdateDialog *d) {
        if (!first) {
            first = d;
            w.showUpdate(0);
            secondReturned = true;
            dialogs = w.findChildren<UpdateDialog *>().size();
        }
        if (!checked(d))
            return false;
        EXPECT_EQ(QApplication::activeModalWidget(), first);
        EXPECT_TRUE(first->isVisible());
        d->reject();
        return true;
    });
    w.showUpdate(0);
    EXPECT_FALSE(driver.failed);
    EXPECT_TRUE(secondReturned);
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(w.findChildren<UpdateDialog *>().isEmpty());
}

// The bar shows the offer; while a conversion runs or waits its Update
// button waits, also when the offer is read again meanwhile; a withdrawn
// offer hides it.
TEST_F(app_update_window, BarFollowsTheOfferAndTheConversions)
{
    QTemporaryDir dir;
    QFile scenario(dir.filePath(QStringLiteral("scenario.json")));
    ASSERT_TRUE(scenario.open(QIODevice::WriteOnly));
    scenario.write(R"({"calls": [{"steps": [{"pause": "cancel"}], "exit": 3}]})");
    scenario.close();
    qputenv("FAKE_VXCONV_SCRIPT", scenario.fileName().toUtf8());

    MainWindow w(true);
    w.show();
    EXPECT_TRUE(bar(w)->isHidden());
    storeOffer(offerJson(QStringLiteral("0.7.1"), QStringLiteral("https://orvistudio.com/a.run"), QString(64, QLatin1Char('a')),
                         10));
    ASSERT_FALSE(bar(w)->isHidden());
    QPushButton *update = barButton(w, QStringLiteral("Update"));
    ASSERT_NE(update, nullptr);
    EXPECT_TRUE(update->isEnabled());

    w.setClipsForTest({clipRecord(dir.filePath(QStringLiteral("A.lirvo")))}, 0);
    w.convertCurrent();
    EXPECT_TRUE(waitUntil([&] { return !update->isEnabled(); }));
    EXPECT_EQ(update->toolTip(), QStringLiteral("Stop the conversion first"));
    Updater::instance()->reload();
    EXPECT_FALSE(update->isEnabled());
    EXPECT_FALSE(bar(w)->isHidden());

    w.cancelJobs(true);
    EXPECT_TRUE(waitUntil([&] { return update->isEnabled(); }, kPatienceMs));
    EXPECT_EQ(update->toolTip(), QString());

    QSettings().remove(QStringLiteral("update/info"));
    Updater::instance()->reload();
    EXPECT_TRUE(bar(w)->isHidden());
    qunsetenv("FAKE_VXCONV_SCRIPT");
}

// The update dialog opened while a conversion runs holds the installation
// back ("Stop the conversion first"); the conversion ends while the dialog
// stays open. Before, the dialog kept its button off and the note on until
// it was closed and opened again.
TEST_F(app_update_window, OpenDialogFollowsTheConversionsEnd)
{
    Release r;
    ASSERT_TRUE(r.make());
    storeOffer(offerJson(QStringLiteral("0.7.1"), r.url(QStringLiteral("/dl/setup.run")), r.sha256, r.size));
    QTemporaryDir dir;
    QFile scenario(dir.filePath(QStringLiteral("scenario.json")));
    ASSERT_TRUE(scenario.open(QIODevice::WriteOnly));
    scenario.write(R"({"calls": [{"steps": [{"line": {"ev": "done"}, "split": 1, "delay_ms": 1500}], "exit": 0}]})");
    scenario.close();
    qputenv("FAKE_VXCONV_SCRIPT", scenario.fileName().toUtf8());

    MainWindow w(true);
    w.show();
    w.setClipsForTest({clipRecord(dir.filePath(QStringLiteral("A.lirvo")))}, 0);
    w.convertCurrent();
    QPushButton *update = barButton(w, QStringLiteral("Update"));
    ASSERT_NE(update, nullptr);
    ASSERT_FALSE(update->isEnabled());

    bool heldWhileBusy = false;
    bool offeredAfter = false;
    QString textAfter;
    {
        DialogDriver driver([&](UpdateDialog *d) {
            if (d->currentStage() != UpdateDialog::Available)
                return false;
            QPushButton *action = d->findChildren<QPushButton *>().value(0);
            if (!update->isEnabled()) {  // the conversion still runs
                heldWhileBusy = !action->isEnabled();
                return false;
            }
            offeredAfter = action->isEnabled();
            for (QLabel *l : d->findChildren<QLabel *>())
                if (!l->isHidden())
                    textAfter += l->text() + QLatin1Char('\n');
            d->reject();
            return true;
        });
        barButton(w, QStringLiteral("What's new"))->click();
        EXPECT_FALSE(driver.failed);
    }
    EXPECT_TRUE(heldWhileBusy);
    EXPECT_TRUE(offeredAfter);
    EXPECT_FALSE(textAfter.contains(QStringLiteral("Stop the conversion first"))) << textAfter.toStdString();
    qunsetenv("FAKE_VXCONV_SCRIPT");
}

// "What's new" shows the offer and downloads nothing; "Update" downloads and
// checks the installer, and once it runs the window closes and the
// application's event loop ends with 0.
TEST_F(app_update_window, BarOpensTheDialogAndHandsOverToTheInstaller)
{
    Release r;
    ASSERT_TRUE(r.make());
    storeOffer(offerJson(QStringLiteral("0.7.1"), r.url(QStringLiteral("/dl/setup.run")), r.sha256, r.size));
    MainWindow w(true);
    w.show();
    ASSERT_FALSE(bar(w)->isHidden());

    int stage = -1;
    {
        DialogDriver driver(noteStageAndClose(&stage));
        barButton(w, QStringLiteral("What's new"))->click();
        EXPECT_FALSE(driver.failed);
    }
    EXPECT_EQ(stage, UpdateDialog::Available);
    EXPECT_EQ(r.requests(QStringLiteral("GET")), 0);

    // Only the hand-over may end the loop: closing the last window does not.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    bool installed = false;
    DialogDriver driver([&](UpdateDialog *d) {
        if (d->currentStage() == UpdateDialog::Failed) {
            d->reject();
            return true;
        }
        if (d->currentStage() != UpdateDialog::Ready)
            return false;
        installed = true;
        d->install();
        return true;
    });
    QTimer::singleShot(0, barButton(w, QStringLiteral("Update")), &QPushButton::click);
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(3); });
    giveUp.start(2 * kPatienceMs);
    const int code = QApplication::exec();
    giveUp.stop();
    QGuiApplication::setQuitOnLastWindowClosed(true);
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(driver.failed);
    EXPECT_TRUE(installed);
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(logText().contains(QStringLiteral("update: closing for the installer")));
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(r.argsFile); }));
}
