// The disk settings window on the offscreen platform, with its
// configuration folder and drive folders in a temporary folder: the rename
// checks, Cancel and OK on both files, adding folders, the letter list, the
// enable rules, the layout and the painted rows.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QTextOption>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "disk/config/disk_config.h"
#include "disk/config/disk_text.h"
#include "tests/support/test_util.h"
#include "tests/tray/tray_test_util.h"
#include "tray/tray_settings.h"
#include "tray/tray_ui.h"

namespace {

std::u16string u16(const std::string &s)
{
    const QString q = QString::fromStdString(s);
    return std::u16string(reinterpret_cast<const char16_t *>(q.utf16()), size_t(q.size()));
}

std::string bytes(const std::string &path)
{
    const std::vector<uint8_t> b = vxtest::read_file(path);
    return std::string(b.begin(), b.end());
}

// A configuration folder with folders added as dngdisk --add-folder would.
struct Config {
    vxtest::TempDir dir;
    traytest::ScopedEnv env;
    std::string conf, drives;

    Config()
    {
        conf = dir.file("conf");
        drives = dir.file("drives");
        mkdir(conf.c_str(), 0700);
        mkdir(drives.c_str(), 0700);
        env.set("LIRVO_DNGDISK_DIR", conf.c_str());
        env.set("DNGDISK_DRIVES", drives.c_str());
        env.set("XDG_CONFIG_HOME", dir.file("config").c_str());
    }
    ~Config()
    {
        settings_set_picker(nullptr);
        for (char l = 'D'; l <= 'Z'; l++)
            umount2((drives + "/" + l).c_str(), MNT_DETACH);
    }
    std::string folder(const std::string &name)
    {
        const std::string p = dir.file(name);
        mkdir(p.c_str(), 0700);
        return p;
    }
    // Adds a folder to folders.txt; its disk name.
    std::string add(const std::string &name)
    {
        const std::string p = folder(name);
        DiskFolders l = {};
        disk_folders_load(&l, u16(conf + "/folders.txt").c_str());
        char err[128];
        const int i = disk_folders_add(&l, u16(p).c_str(), err, sizeof err);
        EXPECT_GE(i, 0) << err;
        const std::string n = i >= 0 ? QString::fromUtf16(l.items[i].name).toStdString() : "";
        disk_folders_free(&l);
        return n;
    }
    void ini(const std::string &text) { vxtest::write_file(conf + "/disk.ini", text.data(), text.size()); }
    std::string folders_txt() const { return bytes(conf + "/folders.txt"); }
    std::string disk_ini() const { return bytes(conf + "/disk.ini"); }
    // Mounts a tmpfs on the letter's folder (a foreign disk); false where
    // this process may not mount.
    bool take_letter(char l)
    {
        const std::string p = drives + "/" + l;
        mkdir(p.c_str(), 0700);
        return mount("vxtest", p.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
};

QAbstractButton *button(QDialog *dlg, int id)
{
    return qobject_cast<QAbstractButton *>(tray_control(dlg, id));
}

QListWidget *list(QDialog *dlg)
{
    return qobject_cast<QListWidget *>(tray_control(dlg, SETTINGS_ID_LIST));
}

QComboBox *combo(QDialog *dlg)
{
    return qobject_cast<QComboBox *>(tray_control(dlg, SETTINGS_ID_LETTER));
}

QString message_of(QDialog *box)
{
    auto *l = qobject_cast<QLabel *>(tray_control(box, TRAY_ID_MESSAGE));
    return l ? l->text() : QString();
}

// Clicks a button of dlg that opens a message box; the box's message, the
// box closed with answer (its button 1 or 2; 0 closes it).
QString answer_box(QDialog *dlg, int id, int answer)
{
    QString msg;
    traytest::with_dialog_over(dlg, [&msg, answer](QDialog *box) {
        msg = message_of(box);
        box->done(answer);
    });
    button(dlg, id)->click();
    return msg;
}

// Clicks a button of dlg that may open a message box: the box's message,
// the box closed, or "" when none came.
QString click_reading_any_box(QDialog *dlg, int id)
{
    QString shown;
    auto *watch = new QTimer(dlg);
    QObject::connect(watch, &QTimer::timeout, dlg, [dlg, &shown] {
        QDialog *box = tray_running_dialog();
        if (box && box != dlg && box->isVisible()) {
            shown = message_of(box);
            box->done(0);
        }
    });
    watch->start(5);
    button(dlg, id)->click();
    delete watch;
    return shown;
}

// The message text of number text with %1 = value.
QString text_with(int text, const QString &value)
{
    char16_t out[600];
    tray_format(out, 600, tray_text(text), reinterpret_cast<const char16_t *>(value.utf16()));
    return QString::fromUtf16(out);
}

// Opens the window and runs fn on it; the window's result.
int with_settings(std::function<void(QDialog *)> fn, int *saved = nullptr)
{
    traytest::with_modal_dialog(fn);
    int count = 0;
    const int r = settings_open(nullptr, [&count] { count++; });
    if (saved)
        *saved = count;
    return r;
}

TEST(tray_settings, RenameChecks)
{
    Config c;
    c.add("clips");
    c.add("other");
    struct Case {
        const char *typed;
        int refused;
        const char *name;
    };
    const Case cases[] = {
        {"", TRAY_TEXT_NAME_INVALID, ""},
        {"a/b", TRAY_TEXT_NAME_INVALID, "a/b"},
        {"a:b", TRAY_TEXT_NAME_INVALID, "a:b"},
        {"x\x1f", TRAY_TEXT_NAME_INVALID, "x\x1f"},
        {"name.", TRAY_TEXT_NAME_INVALID, "name."},
        {"  a.  ", TRAY_TEXT_NAME_INVALID, "a."},
        {" #x", TRAY_TEXT_NAME_INVALID, "#x"},  // folders.txt would read its line as a comment
        {"   ", TRAY_TEXT_NAME_INVALID, ""},
        {"CLIPS", TRAY_TEXT_NAME_TAKEN, "CLIPS"},
        {"  Other  ", 0, "Other"},  // its own name in other case
        {"New name", 0, "New name"},
    };
    DiskFolders l = {};
    disk_folders_load(&l, u16(c.conf + "/folders.txt").c_str());
    ASSERT_EQ(l.count, 2);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.typed);
        QString name;
        EXPECT_EQ(settings_check_name(&l, 1, QString::fromUtf8(k.typed), &name), k.refused);
        EXPECT_EQ(name, QString::fromUtf8(k.name));
    }
    disk_folders_free(&l);

    // The same through the rename dialog: each refusal shows its message
    // and keeps the dialog open; a long paste is cut to 100 characters.
    QString long_name;
    int rename_result = -1;
    const int r = with_settings([&](QDialog *dlg) {
        list(dlg)->setCurrentRow(1);
        traytest::with_dialog_over(dlg, [&](QDialog *ren) {
            auto *edit = qobject_cast<QLineEdit *>(tray_control(ren, SETTINGS_ID_RENAME_EDIT));
            ASSERT_NE(edit, nullptr);
            EXPECT_EQ(edit->text(), QString("other"));
            EXPECT_EQ(edit->selectedText(), QString("other"));
            for (const Case &k : cases) {
                if (k.refused == 0)
                    continue;
                SCOPED_TRACE(k.typed);
                edit->setText(QString::fromUtf8(k.typed));
                const QString want = k.refused == TRAY_TEXT_NAME_TAKEN
                                         ? text_with(TRAY_TEXT_NAME_TAKEN, QString::fromUtf8(k.name))
                                         : tray_string(TRAY_TEXT_NAME_INVALID);
                EXPECT_EQ(answer_box(ren, SETTINGS_ID_OK, 1), want);
                EXPECT_TRUE(ren->isVisible());
            }
            edit->selectAll();
            edit->insert(QString(140, QLatin1Char('x')));
            long_name = edit->text();
            button(ren, SETTINGS_ID_OK)->click();
        });
        button(dlg, SETTINGS_ID_RENAME)->click();
        rename_result = list(dlg)->item(1)->data(Qt::UserRole + 1).toString().size();
        button(dlg, SETTINGS_ID_OK)->click();
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(long_name, QString(100, QLatin1Char('x')));
    EXPECT_EQ(rename_result, 100);
    EXPECT_NE(c.folders_txt().find(std::string(100, 'x')), std::string::npos);
}

// Cancel after an add, a rename and a remove writes nothing; OK writes both
// files and asks for one refresh.
// Renaming or removing a folder with the keyboard leaves the focus on the
// button that did it, while the list keeps a selected row.
TEST(tray_settings, FocusStaysOnRenameAndRemove)
{
    Config c;
    c.add("clips");
    c.add("other");
    c.add("third");
    with_settings([&](QDialog *dlg) {
        dlg->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(dlg));
        for (int id : {SETTINGS_ID_RENAME, SETTINGS_ID_REMOVE}) {
            SCOPED_TRACE(id == SETTINGS_ID_RENAME ? "rename" : "remove");
            list(dlg)->setCurrentRow(1);
            QWidget *b = tray_control(dlg, id);
            b->setFocus();
            ASSERT_EQ(QApplication::focusWidget(), b);
            traytest::with_dialog_over(dlg, [](QDialog *over) {
                EXPECT_TRUE(QTest::qWaitForWindowActive(over));
                if (auto *edit = qobject_cast<QLineEdit *>(tray_control(over, SETTINGS_ID_RENAME_EDIT)))
                    edit->setText(QStringLiteral("renamed"));
                QTest::keyClick(over->focusWidget() ? over->focusWidget() : over, Qt::Key_Return);
            });
            QTest::keyClick(b, Qt::Key_Space);
            EXPECT_TRUE(QTest::qWaitFor([dlg] { return QApplication::activeWindow() == dlg; }, 30000));
            EXPECT_EQ(list(dlg)->currentRow(), 1);
            EXPECT_EQ(tray_control_id(QApplication::focusWidget()), id);
        }
        EXPECT_EQ(list(dlg)->count(), 2);
        EXPECT_EQ(list(dlg)->item(0)->data(Qt::UserRole + 1).toString(), QStringLiteral("clips"));
        EXPECT_EQ(list(dlg)->item(1)->data(Qt::UserRole + 1).toString(), QStringLiteral("third"));
        button(dlg, SETTINGS_ID_CANCEL)->click();
    });
}

TEST(tray_settings, CancelWritesNothingOkWritesBoth)
{
    Config c;
    c.add("clips");
    c.add("more");
    c.ini("letter=auto\nautostart=1\ncolour=blue\n");
    const std::string folders_before = c.folders_txt(), ini_before = c.disk_ini();
    const std::string extra = c.folder("extra");
    settings_set_picker([extra](QWidget *) { return QString::fromStdString(extra); });

    int saved = -1;
    int r = with_settings(
        [&](QDialog *dlg) {
            button(dlg, SETTINGS_ID_ADD)->click();
            EXPECT_EQ(list(dlg)->count(), 3);
            list(dlg)->setCurrentRow(0);
            traytest::with_dialog_over(dlg, [](QDialog *ren) {
                qobject_cast<QLineEdit *>(tray_control(ren, SETTINGS_ID_RENAME_EDIT))->setText("New name");
                button(ren, SETTINGS_ID_OK)->click();
            });
            button(dlg, SETTINGS_ID_RENAME)->click();
            list(dlg)->setCurrentRow(1);
            EXPECT_EQ(answer_box(dlg, SETTINGS_ID_REMOVE, 1), text_with(TRAY_TEXT_REMOVE_ASK, "more"));
            EXPECT_EQ(list(dlg)->count(), 2);
            EXPECT_EQ(list(dlg)->currentRow(), 1);
            button(dlg, SETTINGS_ID_CANCEL)->click();
        },
        &saved);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(c.folders_txt(), folders_before);
    EXPECT_EQ(c.disk_ini(), ini_before);

    r = with_settings(
        [&](QDialog *dlg) {
            list(dlg)->setCurrentRow(0);
            traytest::with_dialog_over(dlg, [](QDialog *ren) {
                qobject_cast<QLineEdit *>(tray_control(ren, SETTINGS_ID_RENAME_EDIT))->setText("New name");
                button(ren, SETTINGS_ID_OK)->click();
            });
            button(dlg, SETTINGS_ID_RENAME)->click();
            button(dlg, SETTINGS_ID_FIXED)->click();
            combo(dlg)->setCurrentIndex(combo(dlg)->findText("F:"));
            button(dlg, SETTINGS_ID_TRAY)->click();
            button(dlg, SETTINGS_ID_AUTOSTART)->click();
            button(dlg, SETTINGS_ID_OK)->click();
        },
        &saved);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(saved, 1);
    const std::string ini = c.disk_ini();
    DiskFolders l = {};
    disk_folders_load(&l, u16(c.conf + "/folders.txt").c_str());
    std::vector<std::string> names;
    for (int i = 0; i < l.count; i++)
        names.push_back(QString::fromUtf16(l.items[i].name).toStdString());
    disk_folders_free(&l);
    EXPECT_EQ(names, (std::vector<std::string>{"New name", "more"}));
    for (const char *line : {"letter=F\n", "tray=0\n", "autostart=0\n", "colour=blue\n"})
        EXPECT_NE(ini.find(line), std::string::npos) << line << " in " << ini;
}

// OK whose save fails (either file's name taken by a folder the save cannot
// replace, as a read-only or full folder would refuse it) says so and keeps
// the window open with its edits; that file stays as it was (disk.ini too
// when the folder list failed), no sibling is left, and OK once the folder
// is writable saves both.
TEST(tray_settings, OkWhoseSaveFailsKeepsTheWindowOpen)
{
    for (const char *blocked : {"folders.txt", "disk.ini"}) {
        SCOPED_TRACE(blocked);
        Config c;
        c.add("clips");
        c.ini("letter=auto\nautostart=1\n");
        const std::string folders_before = c.folders_txt(), ini_before = c.disk_ini();
        const std::string path = c.conf + "/" + blocked, held = c.conf + "/held";
        int saved = -1;
        const int r = with_settings(
            [&](QDialog *dlg) {
                list(dlg)->setCurrentRow(0);
                traytest::with_dialog_over(dlg, [](QDialog *ren) {
                    qobject_cast<QLineEdit *>(tray_control(ren, SETTINGS_ID_RENAME_EDIT))->setText("New name");
                    button(ren, SETTINGS_ID_OK)->click();
                });
                button(dlg, SETTINGS_ID_RENAME)->click();
                button(dlg, SETTINGS_ID_AUTOSTART)->click();
                // A folder that is not empty under the file's name: the
                // rename of the saved file over it fails.
                ASSERT_EQ(rename(path.c_str(), held.c_str()), 0);
                ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
                vxtest::write_file(path + "/x", "x", 1);
                EXPECT_EQ(answer_box(dlg, SETTINGS_ID_OK, 1), tray_string(TRAY_TEXT_NOT_SAVED));
                EXPECT_TRUE(dlg->isVisible());
                unlink((path + "/x").c_str());
                rmdir(path.c_str());
                ASSERT_EQ(rename(held.c_str(), path.c_str()), 0);
                // The earlier file stays; a failed folder list stops the
                // save before disk.ini.
                EXPECT_EQ(c.disk_ini(), ini_before);
                if (std::string(blocked) == "folders.txt")
                    EXPECT_EQ(c.folders_txt(), folders_before);
                if (DIR *d = opendir(c.conf.c_str())) {
                    while (const dirent *e = readdir(d))
                        EXPECT_EQ(strstr(e->d_name, ".new."), nullptr) << e->d_name;
                    closedir(d);
                }
                button(dlg, SETTINGS_ID_OK)->click();
            },
            &saved);
        EXPECT_EQ(r, 1);
        EXPECT_EQ(saved, 1);
        EXPECT_NE(c.folders_txt().find("New name"), std::string::npos);
        EXPECT_NE(c.disk_ini().find("autostart=0\n"), std::string::npos) << c.disk_ini();
    }
}

// The window never changes the remembered automatic letter, but the running
// disk stores the letter it chose in disk.ini, also while the window is open
// (vxdisk opens it at a manual start, as the disk starts). OK keeps the
// letter the file holds then. Before, OK wrote back the one read when the
// window opened: the letter the disk was mounted on was forgotten, or an
// older one came back, so the next start could mount on another letter.
TEST(tray_settings, OkKeepsTheLetterTheDiskStoredMeanwhile)
{
    struct Case {
        const char *name;
        const char *at_open;     // disk.ini when the window opens
        const char *meanwhile;   // disk.ini as the disk rewrote it while open ("" = untouched)
        bool fixed_e;            // the user picks the fixed letter E before OK
        const char *want_auto;   // the auto_letter line expected after OK ("" = none)
    };
    const Case cases[] = {
        {"first automatic letter chosen", "letter=auto\n", "letter=auto\nauto_letter=Z\n", false, "auto_letter=Z\n"},
        {"remembered letter replaced", "letter=auto\nauto_letter=Y\n", "letter=auto\nauto_letter=X\n", false,
         "auto_letter=X\n"},
        {"fixed letter chosen in the window", "letter=auto\n", "letter=auto\nauto_letter=Z\n", true,
         "auto_letter=Z\n"},
        {"file untouched", "letter=auto\nauto_letter=Y\n", "", false, "auto_letter=Y\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Config c;
        c.add("clips");
        c.ini(k.at_open);
        const int r = with_settings([&](QDialog *dlg) {
            if (k.meanwhile[0])
                c.ini(k.meanwhile);
            if (k.fixed_e) {
                button(dlg, SETTINGS_ID_FIXED)->click();
                combo(dlg)->setCurrentIndex(combo(dlg)->findText("E:"));
            }
            button(dlg, SETTINGS_ID_OK)->click();
        });
        EXPECT_EQ(r, 1);
        const std::string ini = c.disk_ini();
        EXPECT_NE(ini.find(k.want_auto), std::string::npos) << ini;
        EXPECT_NE(ini.find(k.fixed_e ? "letter=E\n" : "letter=auto\n"), std::string::npos) << ini;
    }
}

// Names of folders.txt in their order.
std::vector<std::string> folder_names(const Config &c)
{
    DiskFolders l = {};
    disk_folders_load(&l, u16(c.conf + "/folders.txt").c_str());
    std::vector<std::string> names;
    for (int i = 0; i < l.count; i++)
        names.push_back(QString::fromUtf16(l.items[i].name).toStdString());
    disk_folders_free(&l);
    return names;
}

// Other writers change the configuration while the window is open: a folder
// added with dngdisk --add-folder (one of them under the name of a folder
// added in the window), and, as a second window would, a folder renamed, one
// removed and the icon turned off. OK applies only what was done in the
// window (an add, a rename, a remove, autostart off) to the files as they
// are then. Before, OK wrote the window's own copy: the folders added
// meanwhile were lost, the removed one and the old name came back, and the
// icon was on again.
TEST(tray_settings, OkKeepsChangesMadeMeanwhile)
{
    Config c;
    for (const char *name : {"clips", "more", "keep", "gone"})
        c.add(name);
    c.ini("letter=auto\ntray=1\nautostart=1\ncolour=blue\n");
    const std::string extra = c.folder("extra");
    settings_set_picker([extra](QWidget *) { return QString::fromStdString(extra); });
    c.folder("elsewhere");
    const std::string late = c.folder("late"), other_extra = c.folder("elsewhere/extra");
    int saved = -1;
    const int r = with_settings(
        [&](QDialog *dlg) {
            button(dlg, SETTINGS_ID_ADD)->click();
            list(dlg)->setCurrentRow(0);
            traytest::with_dialog_over(dlg, [](QDialog *ren) {
                qobject_cast<QLineEdit *>(tray_control(ren, SETTINGS_ID_RENAME_EDIT))->setText("New name");
                button(ren, SETTINGS_ID_OK)->click();
            });
            button(dlg, SETTINGS_ID_RENAME)->click();
            list(dlg)->setCurrentRow(1);
            EXPECT_EQ(answer_box(dlg, SETTINGS_ID_REMOVE, 1), text_with(TRAY_TEXT_REMOVE_ASK, "more"));
            button(dlg, SETTINGS_ID_AUTOSTART)->click();

            for (const std::string &dir : {late, other_extra}) {
                std::string out;
                EXPECT_EQ(vxtest::run(vxtest::bin("dngdisk") + " --add-folder '" + dir + "' 2>&1", &out), 0) << out;
            }
            DiskFolders l = {};
            disk_folders_load(&l, u16(c.conf + "/folders.txt").c_str());
            for (int i = 0; i < l.count; i++)
                if (QString::fromUtf16(l.items[i].name) == "keep")
                    disk_u16_copy(l.items[i].name, DISK_NAME_UNITS, u"Kept");
            for (int i = 0; i < l.count; i++)
                if (QString::fromUtf16(l.items[i].name) == "gone") {
                    memmove(&l.items[i], &l.items[i + 1], sizeof(DiskFolder) * size_t(l.count - i - 1));
                    l.count--;
                }
            EXPECT_EQ(disk_folders_save(&l), 0);
            disk_folders_free(&l);
            c.ini("letter=auto\ntray=0\nautostart=1\ncolour=blue\n");
            button(dlg, SETTINGS_ID_OK)->click();
        },
        &saved);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(folder_names(c), (std::vector<std::string>{"New name", "Kept", "late", "extra", "extra (2)"}));
    const std::string ini = c.disk_ini();
    for (const char *line : {"letter=auto\n", "tray=0\n", "autostart=0\n", "colour=blue\n"})
        EXPECT_NE(ini.find(line), std::string::npos) << line << " in " << ini;
}

TEST(tray_settings, AddFolderMessages)
{
    Config c;
    c.add("clips");
    const std::string second = c.add("second");
    // The same folder through another path: already listed, its row selected.
    const std::string link = c.dir.file("link");
    ASSERT_EQ(symlink(c.dir.file("second").c_str(), link.c_str()), 0);
    std::string pick = link;
    settings_set_picker([&pick](QWidget *) { return QString::fromStdString(pick); });
    with_settings([&](QDialog *dlg) {
        list(dlg)->setCurrentRow(0);
        EXPECT_EQ(answer_box(dlg, SETTINGS_ID_ADD, 0),
                  text_with(TRAY_TEXT_ALREADY_LISTED, QString::fromStdString(second)));
        EXPECT_EQ(list(dlg)->currentRow(), 1);
        EXPECT_EQ(list(dlg)->count(), 2);
        pick = c.dir.file("missing/folder");
        EXPECT_EQ(answer_box(dlg, SETTINGS_ID_ADD, 0), tray_string(TRAY_TEXT_CANNOT_ADD));
        EXPECT_EQ(list(dlg)->currentRow(), 0);
        // Nothing picked: nothing happens.
        pick.clear();
        button(dlg, SETTINGS_ID_ADD)->click();
        EXPECT_EQ(list(dlg)->count(), 2);
        button(dlg, SETTINGS_ID_CANCEL)->click();
    });

    // 64 folders: a 65th is refused.
    for (int i = 2; i < SETTINGS_MAX_FOLDERS; i++)
        c.add("f" + std::to_string(i));
    pick = c.folder("sixty-fifth");
    with_settings([&](QDialog *dlg) {
        EXPECT_EQ(list(dlg)->count(), SETTINGS_MAX_FOLDERS);
        EXPECT_EQ(answer_box(dlg, SETTINGS_ID_ADD, 0), tray_string(TRAY_TEXT_TOO_MANY));
        EXPECT_EQ(list(dlg)->count(), SETTINGS_MAX_FOLDERS);
        button(dlg, SETTINGS_ID_CANCEL)->click();
    });
}

// folders.txt holds one folder a line with its fields between tabs, and
// the window saves its list on OK: a folder whose path holds a tab or a line
// break (also when reached through a link) cannot be added. Before, the add
// took it, and OK saved it with blanks in its paths, where the disk read
// another folder ("tab here").
TEST(tray_settings, AddFolderWithTabOrLineBreak)
{
    Config c;
    c.add("clips");
    const std::string before = c.folders_txt();
    c.folder("tab here");
    const std::string tab = c.folder("tab\there"), line = c.folder("new\nline"), link = c.dir.file("link");
    ASSERT_EQ(symlink(tab.c_str(), link.c_str()), 0);
    std::string pick;
    settings_set_picker([&pick](QWidget *) { return QString::fromStdString(pick); });
    const int r = with_settings([&](QDialog *dlg) {
        for (const std::string &p : {tab, line, link}) {
            SCOPED_TRACE(p);
            pick = p;
            EXPECT_EQ(click_reading_any_box(dlg, SETTINGS_ID_ADD).toStdString(),
                      tray_string(TRAY_TEXT_CANNOT_ADD).toStdString());
            EXPECT_EQ(list(dlg)->count(), 1);
        }
        button(dlg, SETTINGS_ID_OK)->click();
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(c.folders_txt(), before);
}

// A folder whose path differs from a listed one only in case is another
// folder: Add puts it in a row of its own without a message, and OK writes
// both. Before, the window said "This folder is already on the disk as
// “Clips”." and the folder could not be added.
TEST(tray_settings, AddFolderThatDiffersOnlyInCase)
{
    Config c;
    EXPECT_EQ(c.add("Clips"), "Clips");
    const std::string lower = c.folder("clips");
    settings_set_picker([&lower](QWidget *) { return QString::fromStdString(lower); });
    int r = with_settings([&](QDialog *dlg) {
        EXPECT_EQ(click_reading_any_box(dlg, SETTINGS_ID_ADD).toStdString(), "");
        EXPECT_EQ(list(dlg)->count(), 2);
        if (list(dlg)->count() == 2) {
            EXPECT_EQ(list(dlg)->currentRow(), 1);
            const QString name = list(dlg)->item(1)->data(Qt::UserRole + 1).toString();
            EXPECT_TRUE(name.startsWith("clips (")) << name.toStdString();
            // Picked again, it is the listed folder of that name.
            EXPECT_EQ(answer_box(dlg, SETTINGS_ID_ADD, 0), text_with(TRAY_TEXT_ALREADY_LISTED, name));
        }
        button(dlg, SETTINGS_ID_OK)->click();
    });
    EXPECT_EQ(r, 1);
    DiskFolders l = {};
    disk_folders_load(&l, u16(c.conf + "/folders.txt").c_str());
    EXPECT_EQ(l.count, 2);
    disk_folders_free(&l);
}

QStringList entries(QComboBox *cb)
{
    QStringList l;
    for (int i = 0; i < cb->count(); i++)
        l << cb->itemText(i);
    return l;
}

TEST(tray_settings, LetterListAndTakenLetter)
{
    Config c;
    c.add("clips");
    if (!c.take_letter('G'))
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root): the letter list's mounts are not tested";
    // G is taken by a foreign disk; H is the fixed letter although taken.
    ASSERT_TRUE(c.take_letter('H'));
    c.ini("letter=H\n");
    with_settings([&](QDialog *dlg) {
        const QStringList l = entries(combo(dlg));
        EXPECT_FALSE(l.contains("G:"));
        EXPECT_TRUE(l.contains("H:"));
        EXPECT_TRUE(l.contains("D:"));
        EXPECT_TRUE(l.contains("Z:"));
        EXPECT_EQ(l.size(), 22);
        EXPECT_EQ(combo(dlg)->currentText(), QString("H:"));
        EXPECT_TRUE(button(dlg, SETTINGS_ID_FIXED)->isChecked());
        // OK on H, taken by another disk: the message, the list refilled, still open.
        EXPECT_EQ(answer_box(dlg, SETTINGS_ID_OK, 0), text_with(TRAY_TEXT_LETTER_CHOOSE, "H:"));
        EXPECT_TRUE(dlg->isVisible());
        // A letter taken while the window is open goes at the refill.
        combo(dlg)->setCurrentIndex(combo(dlg)->findText("K:"));
        ASSERT_TRUE(c.take_letter('K'));
        EXPECT_EQ(answer_box(dlg, SETTINGS_ID_OK, 0), text_with(TRAY_TEXT_LETTER_CHOOSE, "K:"));
        EXPECT_FALSE(entries(combo(dlg)).contains("K:"));
        button(dlg, SETTINGS_ID_CANCEL)->click();
    });
    EXPECT_EQ(c.disk_ini(), "letter=H\n");
}

// The letter where this disk is mounted stays in the list and OK takes it.
TEST(tray_settings, LetterOfThisDiskIsAccepted)
{
    Config c;
    if (access("/dev/fuse", R_OK | W_OK) != 0 || system("command -v fusermount3 >/dev/null") != 0)
        GTEST_SKIP() << "no /dev/fuse or fusermount3: the disk cannot mount here";
    const std::string footage = c.folder("footage");
    const std::string cmd = "env -u SUDO_UID -u PKEXEC_UID DNGDISK_DRIVES='" + c.drives + "' " +
                            vxtest::bin("dngdisk") + " --mount E --folder '" + footage + "' --cache '" +
                            c.dir.file("cache") + "' >/dev/null 2>&1 & echo $!";
    std::string pid;
    ASSERT_EQ(vxtest::run(cmd, &pid), 0);
    // The disk ends with the test, whatever happens in it.
    struct Stop {
        std::string pid;
        ~Stop()
        {
            vxtest::run("kill -TERM " + pid + "; while kill -0 " + pid + " 2>/dev/null; do sleep 0.05; done");
        }
    } stop{pid.substr(0, pid.find_first_of("\n"))};
    // Wait for the mount (generous: the machine may be loaded).
    bool mounted = false;
    for (int i = 0; i < 6000 && !mounted; i++) {
        mounted = disk_drive_is_ours(u'E') == 1;
        if (!mounted)
            QTest::qWait(20);
    }
    ASSERT_TRUE(mounted);
    c.ini("letter=auto\n");
    const int r = with_settings([&](QDialog *dlg) {
        EXPECT_TRUE(entries(combo(dlg)).contains("E:"));
        button(dlg, SETTINGS_ID_FIXED)->click();
        combo(dlg)->setCurrentIndex(combo(dlg)->findText("E:"));
        button(dlg, SETTINGS_ID_OK)->click();
    });
    EXPECT_EQ(r, 1);
    EXPECT_NE(c.disk_ini().find("letter=E\n"), std::string::npos);
}

TEST(tray_settings, EnableRules)
{
    Config c;
    c.add("clips");
    c.ini("letter=auto\n");
    with_settings([&](QDialog *dlg) {
        QWidget *cb = combo(dlg);
        EXPECT_TRUE(button(dlg, SETTINGS_ID_AUTO)->isChecked());
        EXPECT_FALSE(cb->isEnabled());
        QTest::mouseClick(tray_control(dlg, 1021), Qt::LeftButton);
        EXPECT_TRUE(button(dlg, SETTINGS_ID_FIXED)->isChecked());
        EXPECT_TRUE(cb->isEnabled());
        QTest::mouseClick(tray_control(dlg, 1020), Qt::LeftButton);
        EXPECT_TRUE(button(dlg, SETTINGS_ID_AUTO)->isChecked());
        EXPECT_FALSE(cb->isEnabled());
        button(dlg, SETTINGS_ID_FIXED)->click();
        EXPECT_TRUE(cb->isEnabled());
        // The check boxes' labels toggle them.
        const bool tray = button(dlg, SETTINGS_ID_TRAY)->isChecked();
        QTest::mouseClick(tray_control(dlg, 1030), Qt::LeftButton);
        EXPECT_NE(button(dlg, SETTINGS_ID_TRAY)->isChecked(), tray);
        // Rename and Remove only with a selected row.
        EXPECT_EQ(list(dlg)->currentRow(), 0);
        EXPECT_TRUE(button(dlg, SETTINGS_ID_RENAME)->isEnabled());
        list(dlg)->clearSelection();
        EXPECT_FALSE(button(dlg, SETTINGS_ID_RENAME)->isEnabled());
        EXPECT_FALSE(button(dlg, SETTINGS_ID_REMOVE)->isEnabled());
        list(dlg)->setCurrentRow(0);
        EXPECT_TRUE(button(dlg, SETTINGS_ID_REMOVE)->isEnabled());
        // Removing the last row leaves nothing selected.
        answer_box(dlg, SETTINGS_ID_REMOVE, 1);
        EXPECT_EQ(list(dlg)->count(), 0);
        EXPECT_FALSE(button(dlg, SETTINGS_ID_RENAME)->isEnabled());
        button(dlg, SETTINGS_ID_CANCEL)->click();
    });
    // An empty list opens with nothing selected.
    Config empty;
    with_settings([&](QDialog *dlg) {
        EXPECT_EQ(list(dlg)->count(), 0);
        EXPECT_FALSE(button(dlg, SETTINGS_ID_REMOVE)->isEnabled());
        button(dlg, SETTINGS_ID_CANCEL)->click();
    });
}

TEST(tray_settings, ButtonWidthRule)
{
    struct Case {
        int add, rename, remove, b;
    };
    const Case cases[] = {
        {30, 40, 30, 70}, {52, 40, 40, 70}, {53, 40, 40, 71}, {40, 60, 30, 78}, {40, 30, 61, 79},
    };
    for (const Case &k : cases)
        EXPECT_EQ(settings_button_width(k.add, k.rename, k.remove), k.b) << k.add << " " << k.rename;
}

// Controls sit at their rectangles in dialog units (English here; German
// through tray_host, whose button texts are wider).
TEST(tray_settings, Geometry)
{
    Config c;
    with_settings([&](QDialog *dlg) {
        const TrayDialogUnits u = tray_dialog_units(dlg);
        auto du = [dlg](int text, int wrap, int *h) {
            return tray_measure_text(dlg, nullptr, tray_string(text), wrap, h);
        };
        int h1 = 0, h2 = 0;
        du(TRAY_TEXT_FOLDERS_NOTE, 302, &h1);
        du(TRAY_TEXT_LETTER_NOTE, 302, &h2);
        const int w = du(TRAY_TEXT_AUTO, 0, nullptr);
        const int b = settings_button_width(du(TRAY_TEXT_ADD, 0, nullptr), du(TRAY_TEXT_RENAME, 0, nullptr),
                                            du(TRAY_TEXT_REMOVE, 0, nullptr));
        const int y = h1, z = h1 + h2;
        struct Want {
            int id;
            TrayRect r;
        };
        const Want wants[] = {
            {SETTINGS_ID_LIST, {14, y + 29, 296 - b, 84}},  {SETTINGS_ID_ADD, {316 - b, y + 29, b, 14}},
            {SETTINGS_ID_REMOVE, {316 - b, y + 65, b, 14}}, {SETTINGS_ID_FIXED, {w + 44, y + 141, 10, 11}},
            {SETTINGS_ID_AUTOSTART, {14, z + 190, 10, 11}}, {SETTINGS_ID_OK, {211, z + 215, 54, 14}},
            {SETTINGS_ID_CANCEL, {269, z + 215, 54, 14}},   {1903, {14, y + 157, 302, h2}},
        };
        for (const Want &k : wants) {
            SCOPED_TRACE(k.id);
            const TrayRect px = tray_du_rect_to_px(u, k.r);
            const QWidget *ctl = tray_control(dlg, k.id);
            ASSERT_NE(ctl, nullptr);
            EXPECT_EQ(ctl->geometry(), QRect(px.x, px.y, px.w, px.h));
        }
        EXPECT_EQ(dlg->width(), tray_du_to_px_x(u, 330));
        EXPECT_EQ(dlg->height(), tray_du_to_px_y(u, z + 236));
        button(dlg, SETTINGS_ID_CANCEL)->click();
    });
}

// The brightest grey in a rectangle of img: text is drawn lighter than the
// row's fill, and its strokes reach (nearly) their full colour, whatever
// the antialiasing does at their edges.
int brightest_in(const QImage &img, QRect r)
{
    r = r.intersected(img.rect());
    int best = 0;
    for (int y = r.top(); y <= r.bottom(); y++)
        for (int x = r.left(); x <= r.right(); x++)
            best = std::max(best, qGreen(img.pixel(x, y)));
    return best;
}

// Text of grey level rgb (one byte of 0xRRGGBB) drawn in r: its brightest
// pixel is that grey, give or take what antialiasing leaves.
void expect_text_grey(const QImage &img, const QRect &r, uint32_t rgb, const char *what)
{
    const int want = int(rgb & 0xFF), got = brightest_in(img, r);
    EXPECT_LE(got, want) << what;
    EXPECT_GE(got, want - 0x18) << what;
}

// German button texts are wider: B follows them (the window built by
// tray_host in German, measured here with the same font).
TEST(tray_settings, GermanButtonWidth)
{
    Config c;
    std::string out;
    ASSERT_EQ(traytest::run_host({"settings", "--config-dir", c.conf, "--lang", "de", "--geometry"},
                                 {"QT_QPA_PLATFORM=offscreen", "HOME=/nonexistent", "DNGDISK_DRIVES=" + c.drives},
                                 &out),
              0);
    QWidget probe;
    QFont f(QString::fromLatin1(tray_font_family(TRAY_LANG_DE)));
    f.setPointSize(TRAY_FONT_POINTS);
    probe.setFont(f);
    auto du = [&probe](int text, int wrap, int *h) {
        return tray_measure_text(&probe, nullptr, QString::fromUtf16(tray_text_in(TRAY_LANG_DE, text)), wrap, h);
    };
    int h1 = 0;
    du(TRAY_TEXT_FOLDERS_NOTE, 302, &h1);
    const int b = settings_button_width(du(TRAY_TEXT_ADD, 0, nullptr), du(TRAY_TEXT_RENAME, 0, nullptr),
                                        du(TRAY_TEXT_REMOVE, 0, nullptr));
    const TrayDialogUnits u = tray_dialog_units(&probe);
    QJsonObject add;
    for (const QJsonObject &o : traytest::json_lines(out)) {
        if (o.contains("base_w")) {
            EXPECT_EQ(o["base_w"].toInt(), u.base_w_px);
            EXPECT_EQ(o["base_h"].toInt(), u.base_h_px);
        }
        if (o["id"].toInt() == SETTINGS_ID_ADD && o.contains("w"))
            add = o;
    }
    ASSERT_FALSE(add.isEmpty()) << out;
    const TrayRect px = tray_du_rect_to_px(u, TrayRect{316 - b, h1 + 29, b, 14});
    EXPECT_EQ(QRect(add["x"].toInt(), add["y"].toInt(), add["w"].toInt(), add["h"].toInt()),
              QRect(px.x, px.y, px.w, px.h));
    EXPECT_GT(b, 70);  // "Hinzufügen…", "Umbenennen…", "Entfernen" are wider than the minimum
}

// Online row: name in normal text, path in secondary text; offline row:
// both disabled; the selected row filled with the selection colour.
TEST(tray_settings, RowColours)
{
    Config c;
    c.add("online");
    c.add("offline");
    ASSERT_EQ(rmdir(c.dir.file("offline").c_str()), 0);
    with_settings([&](QDialog *dlg) {
        QListWidget *l = list(dlg);
        l->setCurrentRow(0);
        const QImage img = l->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect row0 = l->visualItemRect(l->item(0)), row1 = l->visualItemRect(l->item(1));
        const int split = row0.width() * 36 / 100;
        const QRect name0(row0.x(), row0.y(), split, row0.height()),
            path0(row0.x() + split, row0.y(), row0.width() - split, row0.height());
        const QRect name1(row1.x(), row1.y(), split, row1.height()),
            path1(row1.x() + split, row1.y(), row1.width() - split, row1.height());
        EXPECT_EQ(img.pixel(row0.right() - 2, row0.top() + 1) & 0xFFFFFF, TRAY_RGB_SELECTED);
        EXPECT_EQ(img.pixel(row1.right() - 2, row1.top() + 1) & 0xFFFFFF, TRAY_RGB_BASE);
        expect_text_grey(img, name0, TRAY_RGB_TEXT, "online name");
        expect_text_grey(img, path0, TRAY_RGB_SECONDARY, "online path");
        expect_text_grey(img, name1, TRAY_RGB_DISABLED, "offline name");
        expect_text_grey(img, path1, TRAY_RGB_DISABLED, "offline path");
        EXPECT_TRUE(l->item(1)->data(Qt::UserRole + 2).toString().endsWith("  (not connected)"));
        button(dlg, SETTINGS_ID_CANCEL)->click();
    });
}

// The text a row's path is drawn from, laid out right to left (as in the
// Arabic window) and left to right, gives the same picture: the path's
// leading '/' stays in front instead of moving to its right end.
QImage drawn(const QString &text, Qt::LayoutDirection dir)
{
    QImage img(900, 24, QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    p.setPen(Qt::white);
    p.setLayoutDirection(dir);
    QTextOption o(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
    o.setTextDirection(dir);
    o.setWrapMode(QTextOption::NoWrap);
    p.drawText(QRectF(img.rect()), text, o);
    return img;
}

TEST(tray_settings, PathsReadLeftToRightInARightToLeftRow)
{
    Config c;
    c.add("clips");
    c.add("2026 Harbour shoot");
    with_settings([&](QDialog *dlg) {
        QListWidget *l = list(dlg);
        ASSERT_EQ(l->count(), 2);
        for (int row = 0; row < l->count(); row++) {
            const QString shown = l->item(row)->data(Qt::UserRole + 2).toString();
            const QString path = QString::fromStdString(c.dir.path()) + QLatin1Char('/') +
                                 l->item(row)->data(Qt::UserRole + 1).toString();
            SCOPED_TRACE(path.toStdString());
            EXPECT_TRUE(drawn(shown, Qt::RightToLeft) == drawn(path, Qt::LeftToRight)) << "right to left";
            EXPECT_TRUE(drawn(shown, Qt::LeftToRight) == drawn(path, Qt::LeftToRight)) << "left to right";
        }
        button(dlg, SETTINGS_ID_CANCEL)->click();
    });
}

// A second open request while the window is up raises it; no second window.
TEST(tray_settings, SecondOpenRaisesTheFirst)
{
    Config c;
    int inner = -1;
    with_settings([&](QDialog *dlg) {
        EXPECT_EQ(settings_window(), dlg);
        inner = settings_open(nullptr, nullptr);
        EXPECT_EQ(settings_window(), dlg);
        button(dlg, SETTINGS_ID_CANCEL)->click();
    });
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(settings_window(), nullptr);
}

}  // namespace
