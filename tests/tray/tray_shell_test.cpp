// The tray program's status texts, icon tip, autostart entry and menu (the
// menu through tray_host, as a user's right click would build it).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QString>

#include <string>
#include <vector>

#include "tests/support/test_util.h"
#include "tests/tray/tray_test_util.h"
#include "tray/tray_autostart.h"
#include "tray/tray_status.h"
#include "tray/tray_supervisor.h"

namespace {

// Turns the text into a QString while the stack buffer is still alive. fromUtf16 gets no length
// here, so it reads up to the terminating zero that tray_status_text has to leave within
// TRAY_STATUS_UNITS.
QString status(int state, char16_t letter)
{
    char16_t out[TRAY_STATUS_UNITS];
    return QString::fromUtf16(tray_status_text(out, TRAY_STATUS_UNITS, state, letter));
}

TEST(tray_status, TextByState)
{
    struct Case {
        int state;
        char16_t letter;
        const char *text;
    };
    // The no-folders and restarting rows pass E to show that those texts ignore the letter. A
    // state without a text of its own, such as 2 or 99, reads as starting.
    const Case cases[] = {
        {TRAY_STATE_STARTING, 0, "Starting the disk…"},
        {TRAY_STATE_CONNECTED, u'E', "Disk E: is connected"},
        {TRAY_STATE_LETTER_TAKEN, u'E', "Drive letter E: is taken by another disk"},
        {TRAY_STATE_LETTER_TAKEN, u'?', "Drive letter ?: is taken by another disk"},
        {TRAY_STATE_NO_DRIVER, 0, "FUSE is missing. Reinstall orvistudio RAW Converter."},
        {TRAY_STATE_NO_FOLDERS, u'E', "No folders yet. Add one in the disk settings."},
        {TRAY_STATE_RESTARTING, u'E', "The disk stopped. Starting it again…"},
        {2, 0, "Starting the disk…"},
        {99, 0, "Starting the disk…"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(status(c.state, c.letter), QString::fromUtf8(c.text));
    }
}

TEST(tray_status, TipIsTitleAndStatusWithinTheLimit)
{
    char16_t tip[TRAY_TIP_UNITS];
    tray_tip_text(tip, TRAY_TIP_UNITS, TRAY_STATE_CONNECTED, u'E');
    EXPECT_EQ(QString::fromUtf16(tip), QString::fromUtf8("orvistudio Virtual Disk\nDisk E: is connected"));
    // A short buffer cuts the text, never past it.
    char16_t small[10];
    tray_tip_text(small, 10, TRAY_STATE_CONNECTED, u'E');
    // Ten units hold nine characters and the terminating zero, so the title loses its last "o" and
    // nothing of the status is left.
    EXPECT_EQ(QString::fromUtf16(small), QString::fromUtf8("orvistudi"));
    for (int state : {0, 1, 3, 4, 5, 6}) {
        tray_tip_text(tip, TRAY_TIP_UNITS, state, u'E');
        // size() counts UTF-16 units without the terminating zero, hence the minus one.
        EXPECT_LE(QString::fromUtf16(tip).size(), TRAY_TIP_UNITS - 1);
    }
}

TEST(tray_autostart, EntryQuotesTheProgramPath)
{
    struct Case {
        const char *program;
        const char *exec;  // the Exec line; null: refused
    };
    // Two layers of escaping meet in the third row. Quoting puts a backslash before each quote,
    // dollar, backtick and backslash, then the desktop file's string rules double every backslash.
    // In the file a quote thus has two backslashes before it, and one backslash becomes four. A
    // percent sign is doubled because a single one starts a field code. A newline would end the
    // Exec line early, so that path is refused.
    const Case cases[] = {
        {"/usr/bin/vxdisk", "Exec=\"/usr/bin/vxdisk\" --autostart"},
        {"/opt/my apps/vxdisk", "Exec=\"/opt/my apps/vxdisk\" --autostart"},
        {"/opt/a\"b$c`d\\e%f/vxdisk", "Exec=\"/opt/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f/vxdisk\" --autostart"},
        {"/opt/line\nbreak/vxdisk", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        char text[4096];
        const int rc = tray_desktop_entry(c.program, text, sizeof text);
        if (!c.exec) {
            EXPECT_EQ(rc, -1);
            continue;
        }
        ASSERT_EQ(rc, 0);
        // The newlines on both sides make this match a whole line, so anything extra after
        // --autostart fails too.
        EXPECT_NE(std::string(text).find(std::string("\n") + c.exec + "\n"), std::string::npos) << text;
    }
}

TEST(tray_autostart, WrittenRemovedAndSkippedForAPortableSetUp)
{
    vxtest::TempDir dir;
    traytest::ScopedEnv env;
    // The entry goes below this folder, which keeps the test out of the user's real autostart
    // folder.
    env.set("XDG_CONFIG_HOME", dir.path().c_str());
    env.set("LIRVO_DNGDISK_DIR", nullptr);
    const std::string entry = dir.file("autostart/orvistudio-virtual-disk.desktop");
    // The space, dollar sign and quotes put the escaping in front of the real validator below.
    const std::string program = dir.file("odd $dir \"x\"/vxdisk");

    ASSERT_EQ(tray_set_autostart(1, program.c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(entry.c_str(), &st), 0);
    // No leftover may stay beside the entry under the ".new" name.
    EXPECT_NE(stat((entry + ".new").c_str(), &st), 0);
    if (system("command -v desktop-file-validate >/dev/null") == 0) {
        std::string out;
        // Error output is merged into out, so a mere warning fails the next check even when the
        // exit code is 0.
        EXPECT_EQ(vxtest::run("desktop-file-validate '" + entry + "' 2>&1", &out), 0);
        EXPECT_EQ(out, "");
    } else {
        // A missing validator fails the test instead of skipping the check, but the steps below
        // still run.
        ADD_FAILURE() << "desktop-file-validate not installed (package desktop-file-utils; scripts/install-deps)";
    }
    ASSERT_EQ(tray_set_autostart(0, program.c_str()), 0);
    EXPECT_NE(stat(entry.c_str(), &st), 0);
    // Removing what is not there is fine.
    EXPECT_EQ(tray_set_autostart(0, program.c_str()), 0);

    env.set("LIRVO_DNGDISK_DIR", dir.file("portable").c_str());
    // 1 means skipped, as opposed to 0 for done. The entry was removed above, so its absence
    // afterwards shows that this call wrote none.
    EXPECT_EQ(tray_set_autostart(1, program.c_str()), 1);
    EXPECT_NE(stat(entry.c_str(), &st), 0);
}

// The menu for a state, as tray_host prints it: direction first, then each
// entry (or "-" for a separator), "(grey)" and "(default)" marked.
std::vector<std::string> menu_lines(const std::vector<std::string> &args, int *rc)
{
    std::string out;
    *rc = traytest::run_host(args, {"QT_QPA_PLATFORM=offscreen", "HOME=/nonexistent"}, &out);
    std::vector<std::string> lines;
    // A key missing from an object reads as false: without "separator" it counts as an entry, and
    // without "enabled" it is marked grey.
    for (const QJsonObject &o : traytest::json_lines(out)) {
        if (o.contains("direction")) {
            lines.push_back(o["direction"].toString().toStdString());
        } else if (o["separator"].toBool()) {
            lines.push_back("-");
        } else {
            std::string l = o["text"].toString().toStdString();
            if (!o["enabled"].toBool())
                l += " (grey)";
            if (o["default"].toBool())
                l += " (default)";
            lines.push_back(l);
        }
    }
    return lines;
}

TEST(tray_menu, EntriesByState)
{
    using Lines = std::vector<std::string>;
    struct Case {
        std::vector<std::string> args;
        Lines lines;
    };
    // The status line is grey in every state. The Open entry, which is also the default one,
    // appears only when connected: state 5 has a letter too but gets none.
    const Case cases[] = {
        {{"menu", "--state", "1", "--letter", "E"},
         {"LeftToRight", "Disk E: is connected (grey)", "-", "Open E: (default)", "Disk settings…", "-", "Quit"}},
        {{"menu", "--state", "5", "--letter", "E"},
         {"LeftToRight", "No folders yet. Add one in the disk settings. (grey)", "-", "Disk settings…", "-",
          "Quit"}},
        {{"menu", "--state", "3", "--letter", "G"},
         {"LeftToRight", "Drive letter G: is taken by another disk (grey)", "-", "Disk settings…", "-", "Quit"}},
        {{"menu", "--state", "0", "--letter", "-"},
         {"LeftToRight", "Starting the disk… (grey)", "-", "Disk settings…", "-", "Quit"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[2]);
        // Starts at a value that fails the check below unless run_host sets it.
        int rc = -1;
        EXPECT_EQ(menu_lines(c.args, &rc), c.lines);
        EXPECT_EQ(rc, 0);
    }
}

TEST(tray_menu, ArabicIsRightToLeftAndShotIsSaved)
{
    vxtest::TempDir dir;
    const std::string png = dir.file("m.png");
    int rc = -1;
    const std::vector<std::string> lines =
        menu_lines({"menu", "--state", "1", "--letter", "E", "--lang", "ar", "--shot", png}, &rc);
    EXPECT_EQ(rc, 0);
    // Stops here on a short list, since lines[3] is read below. Seven is the direction plus the
    // six lines of the connected menu.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "RightToLeft");
    // Index 3 is the Open entry, after direction, status and separator. Its wording is translated,
    // so only the letter and the mark are compared.
    EXPECT_NE(lines[3].find("E:"), std::string::npos);
    EXPECT_NE(lines[3].find("(default)"), std::string::npos);
    const QImage img(QString::fromStdString(png));
    // The image is null if the file is missing or cannot be decoded.
    EXPECT_FALSE(img.isNull());
    EXPECT_GT(img.width(), 20);
    EXPECT_GT(img.height(), 20);
    // Bad arguments are refused.
    EXPECT_EQ(menu_lines({"menu", "--state", "1", "--letter", "e"}, &rc).size(), 0u);
    // A lower-case letter gives exit code 2 and prints no menu lines.
    EXPECT_EQ(rc, 2);
    // The letter is valid here; leaving out --state is what gets refused.
    menu_lines({"menu", "--letter", "E"}, &rc);
    EXPECT_EQ(rc, 2);
}

}  // namespace
