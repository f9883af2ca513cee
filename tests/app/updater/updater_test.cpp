// The update check against the local HTTPS stub (offers kept or refused, one
// request for two manual checks, a failed check that keeps the offer), the
// bar and "Later", the install kind and components from the manifests, the
// start-up clean-up, the installer's file name and language, and the About
// box's update area.
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include "app/about_dialog.h"
#include "app/install_kind.h"
#include "app/language.h"
#include "app/update_bar.h"
#include "app/update_install.h"
#include "app/updater.h"
#include "tests/app/updater/update_fixture.h"
#include "tests/support/test_util.h"

namespace {

// As long as a SHA-256 in hex. The rows make the variants from it: left(63) is one character
// short, and toUpper() tells whether letter case matters.
const QString kHash = QString(64, QLatin1Char('a'));

// Runs one manual check and waits for its answer; the code, or -100 when
// none came.
int checkNow()
{
    // The spy is connected before check() is called, so an answer given before check() returns
    // would still be counted.
    QSignalSpy spy(Updater::instance(), &Updater::checked);
    Updater::instance()->check(true);
    // -100 is none of the codes the tests expect (0 for an answer read, -2 for a server error), so
    // a missing answer can't pass as a result.
    if (!waitUntil([&] { return spy.count() > 0; }))
        return -100;
    return spy.at(0).at(0).toInt();
}

TEST(app_update, OffersFromTheService)
{
    // The client is pointed at the stub before the first check; a check made earlier would not go
    // to it.
    UpdStub stub;
    ASSERT_TRUE(stub.ok());
    stub.point_client();
    const QString url = QStringLiteral("https://orvistudio.com/dl/setup.run");
    // Stored again before each row, so a refused answer has to remove an older offer as well as
    // not store its own. 0.7.5 is newer than the 0.7.0 the program has here, so it counts as an
    // update by itself.
    const QByteArray kept = offerJson(QStringLiteral("0.7.5"), url, kHash, 1000);
    // 31 characters: "0.8" and fourteen ".1".
    const QString v31 = QStringLiteral("0.8") + QStringLiteral(".1").repeated(14);
    // A row is one answer of the service and what must be left of it. The answers are raw bytes,
    // so that broken JSON and numbers out of range can be sent too.
    struct Row {
        const char *name;
        QByteArray answer;
        bool offered;
        const char *notes;  // notesText of an offer
    } rows[] = {
        {"same version", offerJson(QStringLiteral("0.7.0"), url, kHash, 1000), false, ""},
        {"older version", offerJson(QStringLiteral("0.6.9"), url, kHash, 1000), false, ""},
        {"hash of 63", offerJson(QStringLiteral("0.7.1"), url, kHash.left(63), 1000), false, ""},
        {"size 0", offerJson(QStringLiteral("0.7.1"), url, kHash, 0), false, ""},
        {"fourth segment", offerJson(QStringLiteral("0.7.0.1"), url, kHash, 1000), true, "Faster export."},
        {"capital hash", offerJson(QStringLiteral("0.7.1"), url, kHash.toUpper(), 1000), true, "Faster export."},
        {"beta", offerJson(QStringLiteral("0.7.0-beta"), url, kHash, 1000), false, ""},
        {"markup", offerJson(QStringLiteral("0.8<a href=x>"), url, kHash, 1000), false, ""},
        {"letter first", offerJson(QStringLiteral("v1"), url, kHash, 1000), false, ""},
        // The bar shows the version on one line: before, a version of 1004
        // characters was offered and made the bar 8698 px wide at the least.
        {"version of 32 characters", offerJson(v31 + QStringLiteral("1"), url, kHash, 1000), true,
         "Faster export."},
        {"version of 33 characters", offerJson(v31 + QStringLiteral("11"), url, kHash, 1000), false, ""},
        {"version of 1004 characters", offerJson(QStringLiteral("0.8.") + QString(1000, QLatin1Char('9')), url,
                                                 kHash, 1000), false, ""},
        // A number beyond the comparison's range: before, offered as
        // 0.8.99999999999 while compared as 0.8.
        {"number beyond the comparison", offerJson(QStringLiteral("0.8.99999999999"), url, kHash, 1000), false,
         ""},
        {"not JSON", "<html>maintenance</html>", false, ""},
        {"size 1e300", QByteArray(R"({"update":true,"version":"0.7.1","url":"x","sha256":")") + kHash.toLatin1() +
                           R"(","size":1e300})", false, ""},
        {"size negative", offerJson(QStringLiteral("0.7.1"), url, kHash, -5), false, ""},
        {"note not text", offerJson(QStringLiteral("0.7.1"), url, kHash, 1000, QStringLiteral("{\"en\":5}")), true, ""},
        {"no update", R"({"update":false,"version":"0.9.0"})", false, ""},
    };
    applyLanguage(qApp, QStringLiteral("en"));
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Without a known offer in place, a refused row would pass even if the check did nothing
        // at all.
        storeOffer(kept);
        ASSERT_TRUE(Updater::instance()->hasUpdate());
        // The answer goes into the stub's route table as a JSON string, so JSON is quoted inside
        // JSON here: jsonString escapes the inner quotes, which would otherwise end the body
        // early.
        stub.routes(QStringLiteral(R"({"/v1/desktop/update": {"body": %1}})")
                        .arg(jsonString(QString::fromUtf8(r.answer)))
                        .toStdString());
        // The code is 0 for refused offers and even for the HTML page: the check got its answer,
        // and whether that holds a usable offer is a separate matter.
        EXPECT_EQ(checkNow(), 0);
        Updater *u = Updater::instance();
        EXPECT_EQ(u->hasUpdate(), r.offered);
        // The stored copy has to agree with the one in memory, or a refused offer would be back
        // after the next start.
        EXPECT_EQ(QSettings().contains(QStringLiteral("update/info")), r.offered);
        if (r.offered) {
            // kHash is in small letters, so the "capital hash" row passes only if the hash is
            // turned to small letters on the way in.
            EXPECT_EQ(u->offer().sha256, kHash);
            // A note that is not text does not cost the offer: with {"en":5} the update is still
            // offered, with empty notes.
            EXPECT_EQ(u->notesText(), QLatin1String(r.notes));
            // What was stored is read back the same after a restart.
            u->load();
            EXPECT_TRUE(u->hasUpdate());
        }
    }
    EXPECT_TRUE(logText().contains(QStringLiteral("update: version 0.7.0.1 available")));
    // The time of the last check is stored in seconds since the epoch. Ten minutes of difference
    // are allowed, so a slow run does not fail.
    const qint64 checked = QSettings().value(QStringLiteral("update/checked")).toLongLong();
    EXPECT_LE(qAbs(checked - QDateTime::currentSecsSinceEpoch()), 600);
}

TEST(app_update, TwoManualChecksMakeOneRequest)
{
    UpdStub stub;
    ASSERT_TRUE(stub.ok());
    stub.point_client();
    stub.routes(R"({"/v1/desktop/update": {"body": "{\"update\":false}"}})");
    QSignalSpy spy(Updater::instance(), &Updater::checked);
    // The calls follow each other with no wait, so the second one comes while the first is still
    // without its answer.
    Updater::instance()->check(true);
    Updater::instance()->check(true);
    ASSERT_TRUE(waitUntil([&] { return spy.count() > 0; }));
    // Anything queued behind the answer has run by now.
    QTest::qWait(300);
    // The second call gets neither a request nor a signal of its own: whoever asked twice sees a
    // single answer.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(stub.requests().size(), 1u);
}

TEST(app_update, FailedCheckKeepsTheOffer)
{
    UpdStub stub;
    ASSERT_TRUE(stub.ok());
    stub.point_client();
    const QByteArray kept = offerJson(QStringLiteral("0.7.1"), QStringLiteral("https://orvistudio.com/a.run"), kHash, 10);
    storeOffer(kept);
    stub.routes(R"({"/v1/desktop/update": {"status": 500, "body": "down"}})");
    // Connected after storeOffer, so that only signals of the failed check itself are counted.
    QSignalSpy changed(Updater::instance(), &Updater::changed);
    // Status 500 is reported as -2. Unlike a readable answer without an offer, which removes the
    // stored one, a failure says nothing about the offer and leaves it alone.
    EXPECT_EQ(checkNow(), -2);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(Updater::instance()->hasUpdate());
    // Compared byte for byte: the stored offer must not even be rewritten.
    EXPECT_EQ(QSettings().value(QStringLiteral("update/info")).toByteArray(), kept);
    EXPECT_TRUE(logText().contains(QStringLiteral("update: check -2 (unexpected server response)")));
}

TEST(app_update, BarLaterHidesForAWeek)
{
    // The bar needs an installed copy, an offer and no running "Later" time. The three are set up
    // here before the bar is made.
    setInstallKind(1);
    storeOffer(offerJson(QStringLiteral("0.7.1"), QStringLiteral("https://orvistudio.com/a.run"), kHash, 10));
    QSettings().remove(QStringLiteral("update/later"));
    UpdateBar bar;
    // As the main window wires it.
    QObject::connect(Updater::instance(), &Updater::changed, &bar, [&bar] { bar.setBusy(false); });
    // setBusy also refreshes the bar: calling it with false makes it look at the updater again and
    // show or hide itself.
    bar.setBusy(false);
    EXPECT_FALSE(bar.isHidden());
    EXPECT_EQ(bar.objectName(), QStringLiteral("updateBar"));
    auto *label = bar.findChild<QLabel *>();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), QStringLiteral("Version 0.7.1 is available"));
    // The version comes from the service, so it must be shown as it is and not read as rich text.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);

    // The buttons are told apart by their place among the bar's children, so a button added or
    // moved there changes what the indexes below mean.
    QList<QPushButton *> buttons = bar.findChildren<QPushButton *>();
    ASSERT_EQ(buttons.size(), 3);
    QPushButton *whatsNew = buttons[0], *update = buttons[1], *later = buttons[2];
    EXPECT_EQ(whatsNew->text(), QStringLiteral("What's new"));
    EXPECT_EQ(update->text(), QStringLiteral("Update"));
    EXPECT_EQ(later->toolTip(), QStringLiteral("Hide for a week"));
    QSignalSpy whatsNewSpy(&bar, &UpdateBar::whatsNew), updateSpy(&bar, &UpdateBar::update);
    whatsNew->click();
    update->click();
    EXPECT_EQ(whatsNewSpy.count(), 1);
    EXPECT_EQ(updateSpy.count(), 1);

    // While a conversion runs the update can't be started, and the tool tip says why. Going back
    // to false must clear the tip as well as enable the button.
    bar.setBusy(true);
    EXPECT_FALSE(update->isEnabled());
    EXPECT_EQ(update->toolTip(), QStringLiteral("Stop the conversion first"));
    bar.setBusy(false);
    EXPECT_TRUE(update->isEnabled());
    EXPECT_TRUE(update->toolTip().isEmpty());

    // The clock is read on both sides of the click, as a second may pass in between. 604800 is 7 *
    // 24 * 3600: with before = 1000 and after = 1001, the stored time has to lie between 605800
    // and 605801.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    later->click();
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    const qint64 until = QSettings().value(QStringLiteral("update/later")).toLongLong();
    EXPECT_GE(until, before + 604800);
    EXPECT_LE(until, after + 604800);
    EXPECT_TRUE(bar.isHidden());
    EXPECT_FALSE(Updater::instance()->barVisible());
    EXPECT_TRUE(logText().contains(QStringLiteral("update: later (a week)")));
    // A copy that is not installed never shows the bar.
    QSettings().remove(QStringLiteral("update/later"));
    // The "Later" time is gone and the offer is still stored, so the install kind is the one
    // reason left to hide the bar.
    setInstallKind(0);
    bar.setBusy(false);
    EXPECT_TRUE(bar.isHidden());
}

TEST(app_update, InstallKindFromManifests)
{
    // A manifest counts when its InstallLocation is the folder of the running program, which here
    // is the folder of the test program.
    const QString here = QCoreApplication::applicationDirPath();
    // The kinds are 0 for not installed, 1 for installed per user and 2 for per machine. A null
    // text means that manifest is not written.
    struct Row {
        const char *name;
        const char *package;  // environment variable set, or null
        const char *userLines, *machineLines;
        int kind;
    } rows[] = {
        {"none", nullptr, nullptr, nullptr, 0},
        {"per user", nullptr, "InstallLocation=%1\n", nullptr, 1},
        {"per machine", nullptr, nullptr, "[Setup]\r\nInstallLocation=%1\r\n", 2},
        {"both: the machine's first", nullptr, "InstallLocation=%1\n", "InstallLocation=%1\n", 2},
        {"machine elsewhere, user here", nullptr, "InstallLocation=%1\n", "InstallLocation=/opt/other\n", 1},
        {"trailing slash and dots", nullptr, "InstallLocation=%1/./\n", nullptr, 1},
        {"another folder", nullptr, "InstallLocation=%1/other\n", nullptr, 0},
        {"other case", nullptr, "InstallLocation=%2\n", nullptr, 0},
        {"empty location", nullptr, "InstallLocation=\n", nullptr, 0},
        {"Flatpak", "FLATPAK_ID", "InstallLocation=%1\n", nullptr, 0},
        {"Snap", "SNAP", nullptr, "InstallLocation=%1\n", 0},
        {"AppImage", "APPIMAGE", "InstallLocation=%1\n", nullptr, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Back to no install before each row; a manifest left by the row before would decide this
        // one.
        setInstallKind(0);
        // %1 this program's folder, %2 the same in capitals.
        auto lines = [&](const char *text) {
            // Plain replacement instead of arg(), since a row may hold either marker or none.
            // Folders are compared with letter case: the path in capitals is another folder and
            // gives 0.
            return QString::fromLatin1(text)
                .replace(QStringLiteral("%1"), here)
                .replace(QStringLiteral("%2"), here.toUpper())
                .toUtf8();
        };
        if (r.userLines)
            writeManifest(false, lines(r.userLines));
        if (r.machineLines)
            writeManifest(true, lines(r.machineLines));
        // The variable alone has to outweigh a manifest that matches: each of the three package
        // rows has one and still expects 0.
        if (r.package)
            qputenv(r.package, "1");
        EXPECT_EQ(installKind(), r.kind);
        // Both installed kinds can update themselves; the difference between 1 and 2 matters for
        // how the installer is run.
        EXPECT_EQ(canSelfUpdate(), r.kind > 0);
        EXPECT_EQ(isPerMachineInstall(), r.kind == 2);
        // The environment belongs to the whole process, so a variable left set would turn the
        // later rows into kind 0. The checks above are EXPECT, not ASSERT, so this line is reached
        // after a failure too.
        if (r.package)
            qunsetenv(r.package);
    }
    // A file too long to be a manifest counts as none.
    setInstallKind(0);
    // The right location stands on the first line and the 70000 filler characters come after it,
    // so the result of 0 is due to the length alone.
    writeManifest(false, "InstallLocation=" + here.toUtf8() + "\n" + QByteArray(70000, '#'));
    EXPECT_EQ(installKind(), 0);
}

TEST(app_update, ImporterComponent)
{
    // A missing or empty list counts as selected. Otherwise an entry must be exactly "premiere": a
    // space before it or a capital letter makes it another name, while empty entries, as in
    // ",premiere,", do no harm.
    struct Row {
        const char *components;
        bool selected;
    } rows[] = {
        {"main,premiere", true}, {"main, premiere", false}, {"", true},     {nullptr, true},
        {"premiere", true},      {"Premiere", false},       {"main", false}, {",premiere,", true},
    };
    for (int kind : {1, 2}) {
        for (const Row &r : rows) {
            SCOPED_TRACE(std::to_string(kind) + (r.components ? r.components : "(missing)"));
            setInstallKind(0);
            QByteArray lines = "InstallLocation=" + QCoreApplication::applicationDirPath().toUtf8() + "\n";
            // Null leaves the line out and "" writes "Components=" with nothing after it; these
            // are two different manifests with the same expected result.
            if (r.components)
                lines += QByteArray("Components=") + r.components + "\n";
            writeManifest(kind == 2, lines);
            // Shows first that the manifest was found, since "selected" is also the answer when no
            // component list is there.
            EXPECT_EQ(installKind(), kind);
            EXPECT_EQ(importerComponentSelected(), r.selected);
        }
    }
}

TEST(app_update, StartupCleansOnlyInstalledCopies)
{
    UpdStub stub;
    ASSERT_TRUE(stub.ok());
    stub.point_client();
    stub.routes(R"({"/v1/desktop/update": {"body": "{\"update\":false}"}})");
    const QString dir = Updater::updateDir();
    // a.run and b.part are to be deleted. c.run.txt has ".run" in the middle only, so it stays,
    // like keep.txt.
    const QStringList names{QStringLiteral("a.run"), QStringLiteral("b.part"), QStringLiteral("keep.txt"),
                            QStringLiteral("c.run.txt")};
    auto makeFiles = [&] {
        // A folder whose name ends like an installer: the clean-up may take files only. mkpath
        // also creates the update folder itself, so it has to come before the files.
        QDir().mkpath(dir + QStringLiteral("/folder.run"));
        for (const QString &n : names) {
            QFile f(dir + QLatin1Char('/') + n);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    };
    auto present = [&] {
        QStringList left = QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        // Sorted here so that the expected texts don't depend on the order the folder is listed
        // in.
        left.sort();
        return left.join(QLatin1Char(','));
    };

    // Not installed: nothing deleted, no check.
    makeFiles();
    setInstallKind(0);
    QSettings().setValue(QStringLiteral("update/auto"), true);
    // This spy counts through all three parts of the test: 0 after the first, 1 after the second,
    // at least 3 at the end.
    QSignalSpy changed(Updater::instance(), &Updater::changed);
    Updater::instance()->startup();
    EXPECT_EQ(present(), QStringLiteral("a.run,b.part,c.run.txt,folder.run,keep.txt"));
    EXPECT_EQ(changed.count(), 0);

    // Installed, automatic checks off: installers and partial files go, no check.
    setInstallKind(1);
    Updater::instance()->setAutoCheck(false);
    Updater::instance()->startup();
    EXPECT_EQ(present(), QStringLiteral("c.run.txt,folder.run,keep.txt"));
    EXPECT_EQ(changed.count(), 1);

    // Installed with automatic checks: one check, not reported as asked for.
    makeFiles();
    Updater::instance()->setAutoCheck(true);
    QSignalSpy checked(Updater::instance(), &Updater::checked);
    Updater::instance()->startup();
    EXPECT_EQ(present(), QStringLiteral("c.run.txt,folder.run,keep.txt"));
    // The stub may have the request before the client has handled the answer, so the wait is for
    // the signals as well. It can't use checked, which an automatic check does not emit.
    ASSERT_TRUE(waitUntil([&] { return !stub.requests().empty() && changed.count() >= 3; }));
    EXPECT_EQ(stub.requests().size(), 1u);
    EXPECT_EQ(checked.count(), 0);
    EXPECT_TRUE(QSettings().contains(QStringLiteral("update/checked")));
}

TEST(app_update, InstallerFileNames)
{
    // The name is the last part of the URL's path after percent-decoding, without the query. It is
    // kept if it ends in .run in any letter case. Decoded separators, "..", a colon, control
    // characters or a leading dot give the fixed name: "x%2F..%2F..%2Fevil.run" does not become
    // "evil.run".
    struct Row {
        const char *url;
        const char *name;
    } rows[] = {
        {"https://orvistudio.com/dl/setup-0.7.1.run", "setup-0.7.1.run"},
        {"https://orvistudio.com/dl/Setup.RUN", "Setup.RUN"},
        {"https://orvistudio.com/dl/download", "orvistudioRawConverter-update.run"},
        {"https://orvistudio.com/dl/my%20setup.run", "my setup.run"},
        {"https://orvistudio.com/dl/x%2F..%2F..%2Fevil.run", "orvistudioRawConverter-update.run"},
        {"https://orvistudio.com/dl/%2E%2E%2Fevil.run", "orvistudioRawConverter-update.run"},
        {"https://orvistudio.com/dl/a%5Cb.run", "orvistudioRawConverter-update.run"},
        {"https://orvistudio.com/dl/a..b.run", "orvistudioRawConverter-update.run"},
        {"https://orvistudio.com/dl/c%3Asetup.run", "orvistudioRawConverter-update.run"},
        {"https://orvistudio.com/dl/.hidden.run", "orvistudioRawConverter-update.run"},
        {"https://orvistudio.com/dl/a%0Ab.run", "orvistudioRawConverter-update.run"},
        {"https://orvistudio.com/dl/a%7Fb.run", "orvistudioRawConverter-update.run"},
        {"https://orvistudio.com/dl/", "orvistudioRawConverter-update.run"},
        {"https://orvistudio.com/dl/setup.run?x=/y.exe", "setup.run"},
        {"https://orvistudio.com/dl/setup.exe", "orvistudioRawConverter-update.run"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.url);
        EXPECT_EQ(installerFileName(QLatin1String(r.url)), QString::fromUtf8(r.name));
    }
}

TEST(app_update, InstallerLanguageAndArguments)
{
    // Codes are matched exactly, so "JA" is unknown although "ja" is Japanese. An unknown code
    // gives an empty name.
    struct Row {
        const char *code;
        const char *name;
    } rows[] = {
        {"en", "english"}, {"ru", "russian"}, {"de", "german"},   {"es", "spanish"},
        {"fr", "french"},  {"it", "italian"}, {"ja", "japanese"}, {"pt", "brazilianportuguese"},
        {"uk", "ukrainian"}, {"ar", ""},      {"zh_CN", ""},      {"JA", ""}, {"", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(installerLanguage(QLatin1String(r.code)), QLatin1String(r.name));
    }
    // Joined into one text, so the order of the arguments is checked too. Arabic has no installer
    // language, and the second call shows that /LANG is then left out, not passed empty.
    EXPECT_EQ(installerArguments(false, QStringLiteral("ja")).join(QLatin1Char(' ')),
              QStringLiteral("/SILENT /NORESTART /VXRELAUNCH=1 /CURRENTUSER /LANG=japanese"));
    EXPECT_EQ(installerArguments(true, QStringLiteral("ar")).join(QLatin1Char(' ')),
              QStringLiteral("/SILENT /NORESTART /VXRELAUNCH=1 /ALLUSERS"));
}

// The editors are found in any letter case in every locale: in a Turkish one
// the C library's case fold does not pair 'I' with 'i'.
TEST(app_update, EditorProgramsInAnyCaseAndLocale)
{
    vxtest::TempDir dir;
    // The Turkish locale is built into the temporary folder, so the test does not depend on which
    // locales the system has installed.
    const std::string made =
        "localedef -i tr_TR -f UTF-8 '" + dir.file("tr_TR.UTF-8") + "' >/dev/null 2>&1";
    if (vxtest::run(made) != 0)
        GTEST_SKIP() << "skipped: localedef or the locale source tr_TR is missing";
    const char *was = getenv("LOCPATH");
    // Copied, because the text getenv points to may change or go away once setenv is called.
    const std::string saved = was ? was : "";
    setenv("LOCPATH", dir.path().c_str(), 1);
    // LOCPATH tells the C library where to look for locales and is needed just for this call. It
    // is put back before the assertion below, which would otherwise leave the test with the
    // variable changed.
    const locale_t turkish = newlocale(LC_ALL_MASK, "tr_TR.UTF-8", (locale_t)0);
    if (was)
        setenv("LOCPATH", saved.c_str(), 1);
    else
        unsetenv("LOCPATH");
    ASSERT_NE(turkish, (locale_t)0);

    struct Row {
        const char *program;
        const char *editor;
    } rows[] = {
        {"Adobe Premiere Pro.exe", "Adobe Premiere Pro"},
        {"ADOBE PREMIERE PRO.EXE", "Adobe Premiere Pro"},
        {"adobe premiere pro.exe", "Adobe Premiere Pro"},
        {"ADOBE MEDIA ENCODER.EXE", "Adobe Media Encoder"},
        {"AfterFX.exe", "Adobe After Effects"},
        {"AFTERFX.EXE", "Adobe After Effects"},
        // Not the same letters: a dotless and a dotted i, a shorter or longer name.
        {"Adobe Prem\xC4\xB1ere Pro.exe", ""},
        {"ADOBE PREM\xC4\xB0ERE PRO.EXE", ""},
        {"Adobe Premiere Pro", ""},
        {"AfterFX.exe ", ""},
        {"", ""},
    };
    // uselocale switches this thread only, so the rest of the process keeps its locale.
    const locale_t before = uselocale(turkish);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.program);
        EXPECT_EQ(editorOfProgram(r.program), QLatin1String(r.editor));
    }
    // The old locale goes back first: freeing one that is still in use is undefined.
    uselocale(before);
    freelocale(turkish);
}

TEST(app_update, CompareVersions)
{
    // Segments are compared as numbers, so 0.10.0 is above 0.9.9. An extra segment makes a version
    // newer even when it is 0, and a suffix such as "-beta" is ignored, which is why 0.7.0-beta is
    // not offered to 0.7.0.
    struct Row {
        const char *a, *b;
        int sign;
    } rows[] = {
        {"0.7.0.1", "0.7.0", 1}, {"0.7.0.0", "0.7.0", 1}, {"0.7.0-beta", "0.7.0", 0}, {"0.6.9", "0.7.0", -1},
        {"0.10.0", "0.9.9", 1},  {"1", "0.99", 1},         {"0.7.0", "0.7.0", 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.a) + " " + r.b);
        const int c = compareVersions(QLatin1String(r.a), QLatin1String(r.b));
        // Only the sign of the result counts, so it is brought to -1, 0 or 1 before comparing.
        EXPECT_EQ(c > 0 ? 1 : c < 0 ? -1 : 0, r.sign);
    }
}

TEST(app_update, AboutUpdateArea)
{
    applyLanguage(qApp, QStringLiteral("en"));
    // A copy that is not installed: no update area.
    setInstallKind(0);
    {
        AboutDialog d;
        EXPECT_EQ(d.findChild<QCheckBox *>(QStringLiteral("autoCheck")), nullptr);
        EXPECT_EQ(d.findChild<QLabel *>(QStringLiteral("updateState")), nullptr);
        EXPECT_EQ(d.findChild<QPushButton *>(QStringLiteral("checkUpdates")), nullptr);
    }
    // Installed, never checked, no offer: the state line is hidden.
    setInstallKind(1);
    QSettings().remove(QStringLiteral("update/checked"));
    storeOffer(QByteArray());
    {
        // The dialog takes its state when it is made, so each case builds a new one after its
        // settings are in place.
        AboutDialog d;
        auto *state = d.findChild<QLabel *>(QStringLiteral("updateState"));
        ASSERT_TRUE(state);
        // isHidden tells whether the label itself was hidden. isVisible would be false in any
        // case, as the dialog is never shown. The text is filled in even while the label is
        // hidden.
        EXPECT_TRUE(state->isHidden());
        EXPECT_EQ(state->text(), QStringLiteral("You have the latest version: 0.7.0."));
    }
    // Installed with an offer: the offer, the box tied to update/auto, the button.
    storeOffer(offerJson(QStringLiteral("0.7.1"), QStringLiteral("https://orvistudio.com/a.run"), kHash, 10));
    // Set before the dialog is made, so that the tick of the box shows the stored value.
    QSettings().setValue(QStringLiteral("update/auto"), true);
    AboutDialog d;
    auto *state = d.findChild<QLabel *>(QStringLiteral("updateState"));
    auto *box = d.findChild<QCheckBox *>(QStringLiteral("autoCheck"));
    auto *button = d.findChild<QPushButton *>(QStringLiteral("checkUpdates"));
    ASSERT_TRUE(state && box && button);
    EXPECT_FALSE(state->isHidden());
    EXPECT_EQ(state->text(), QStringLiteral("Version 0.7.1 is available"));
    EXPECT_EQ(state->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), QStringLiteral("Check for updates automatically"));
    EXPECT_EQ(button->text(), QStringLiteral("Check for updates…"));
    EXPECT_TRUE(box->isChecked());
    // setChecked emits toggled but not clicked, so the setting has to follow the state of the box
    // and not just the mouse.
    box->setChecked(false);
    EXPECT_FALSE(QSettings().value(QStringLiteral("update/auto")).toBool());
    EXPECT_FALSE(Updater::instance()->autoCheck());
    QSignalSpy spy(&d, &AboutDialog::checkUpdates);
    // The dialog passes the wish on as a signal; the test looks at that signal and not at a
    // request.
    button->click();
    EXPECT_EQ(spy.count(), 1);
}

}  // namespace
