// folders.txt and disk.ini: reading handmade files (bad lines, long lines,
// widths), the exact bytes written, kept lines, and saves that fail without
// touching the old file.
#include <gtest/gtest.h>

#include <functional>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "disk/config/disk_config.h"
#include "disk/config/disk_text.h"
#include "tests/disk/disk_test_util.h"
#include "tests/support/test_util.h"

// A string literal with its NUL bytes.
#define BYTES(lit) std::string(lit, sizeof(lit) - 1)

using disktest::exists;
using disktest::slurp;

namespace {

void spit(const std::string &path, const std::string &text)
{
    ASSERT_TRUE(vxtest::write_file(path, text.data(), text.size()));
}

// A loaded folder as one comparable line.
std::string describe(const DiskFolder &f)
{
    char serial[16];
    snprintf(serial, sizeof serial, "%08X", f.serial);
    return disktest::u8(f.name) + "|" + serial + "|" + disktest::u8(f.volume_id) + "|" + disktest::u8(f.label) + "|" + disktest::u8(f.inside) + "|" +
           disktest::u8(f.last_path) + "|" + std::to_string(f.network);
}

std::vector<std::string> load_described(const std::string &path)
{
    DiskFolders list;
    disk_folders_load(&list, disktest::u16(path).c_str());
    std::vector<std::string> out;
    for (int i = 0; i < list.count; i++)
        out.push_back(describe(list.items[i]));
    disk_folders_free(&list);
    return out;
}

const std::string GOOD = "clips\t0000ABCD\tUUID=1234\tUSB\tvideo/clips\t/media/u/USB/video/clips\t0\n";

}  // namespace

TEST(disk_config_folders, LoadSkipsBadLines)
{
    const std::string bad_utf8 = "bad\xC3(\t00000001\tid\tl\tin\t/l\t0\n";
    struct Case {
        const char *name;
        std::string text;
        std::vector<std::string> want;
    } cases[] = {
        {"good line", GOOD, {"clips|0000ABCD|UUID=1234|USB|video/clips|/media/u/USB/video/clips|0"}},
        {"six fields", "six\t1\tid\tl\tin\t/l\n" + GOOD, {"clips|0000ABCD|UUID=1234|USB|video/clips|/media/u/USB/video/clips|0"}},
        {"empty name", "\t1\tid\tl\tin\t/l\t0\n", {}},
        {"eight fields load seven", "eight\t2\tid\tl\tin\t/l\t1\textra\tmore\n", {"eight|00000002|id|l|in|/l|1"}},
        {"comment", "# eight\t2\tid\tl\tin\t/l\t1\n", {}},
        {"CR LF and no final LF", "a\t1\t\t\t\t/a\t0\r\nb\t2\t\t\t\t/b\t1", {"a|00000001||||/a|0", "b|00000002||||/b|1"}},
        {"invalid UTF-8", bad_utf8 + GOOD, {"clips|0000ABCD|UUID=1234|USB|video/clips|/media/u/USB/video/clips|0"}},
        {"binary junk", BYTES("\x00\x01\xff\xfe\t\t\t\t\t\t\n\x7f\x80"), {}},
        {"serial forms", "x\tzz\t\t\t\t\t0\ny\tFFFFFFFFFF\t\t\t\t\t-3\nz\t  1f\t\t\t\t\t 12abc\n",
         {"x|00000000|||||0", "y|FFFFFFFF|||||-3", "z|0000001F|||||12"}},
        {"bad names", "a/b\t1\t\t\t\t\t0\n.\t1\t\t\t\t\t0\n..\t1\t\t\t\t\t0\nx.\t1\t\t\t\t\t0\nx \t1\t\t\t\t\t0\n"
                      "a:b\t1\t\t\t\t\t0\nc\x1f\t1\t\t\t\t\t0\nq?\t1\t\t\t\t\t0\nok name\t1\t\t\t\t\t0\n",
         {"ok name|00000001|||||0"}},
    };
    vxtest::TempDir d;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = d.file("folders.txt");
        spit(p, c.text);
        EXPECT_EQ(load_described(p), c.want);
    }
}

TEST(disk_config_folders, LongLinesAreCutNeverSplit)
{
    vxtest::TempDir d;
    std::string p = d.file("folders.txt");
    // The first 8191 bytes hold seven fields; the rest of the line would load
    // as a folder "evil" if it were read as a line of its own.
    std::string head = "ok\t1\tid\tl\tin\t/l\t0\t";
    std::string line = head + std::string(8191 - head.size(), 'p') + "evil\t00000001\tid\tl\tin\t/l\t0";
    spit(p, line + "\n" + GOOD);
    auto got = load_described(p);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "ok|00000001|id|l|in|/l|0");
    EXPECT_EQ(got[1].substr(0, 6), "clips|");

    // A line of exactly 8191 bytes is read whole; one byte more cuts the
    // network field's last digit off... which here is the only digit.
    std::string base = "n\t1\t\t\t\t";
    std::string exact = base + std::string(8191 - base.size() - 2, 'a') + "\t1";
    ASSERT_EQ(exact.size(), 8191u);
    spit(p, exact + "\n");
    got = load_described(p);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].back(), '1');
    std::string longer = base + std::string(8191 - base.size() - 1, 'a') + "\t1";
    spit(p, longer + "\n");
    got = load_described(p);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].back(), '0');

    // A cut inside a multi-byte character drops the whole character: the
    // line stays valid UTF-8 and loads.
    std::string u = "u\t1\t\t\t\t";
    std::string multi = u + std::string(8190 - u.size(), 'b') + "\xC3\xA9" + "tail";
    spit(p, multi + "\n");
    got = load_described(p);
    ASSERT_EQ(got.size(), 0u);  // six fields only: the cut removed the seventh
    std::string seven = "u\t1\t\t\t\t\t0\t";
    std::string multi7 = seven + std::string(8190 - seven.size(), 'b') + "\xC3\xA9" + "tail";
    spit(p, multi7 + "\n");
    got = load_described(p);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "u|00000001|||||0");
}

TEST(disk_config_folders, FieldsCutToTheirWidths)
{
    vxtest::TempDir d;
    std::string p = d.file("folders.txt");
    std::string e_acute = "\xC3\xA9";         // one unit, two bytes
    std::string smile = "\xF0\x9F\x98\x80";  // two units (a pair), four bytes
    std::string name, label, inside, last;
    for (int i = 0; i < 200; i++)
        name += e_acute;
    for (int i = 0; i < 100; i++)
        label += smile;
    inside = std::string(1000, 'i');
    last = "/" + std::string(2000, 'l');
    spit(p, name + "\t1\t" + std::string(100, 'g') + "\t" + label + "\t" + inside + "\t" + last + "\t0\n");
    DiskFolders list;
    disk_folders_load(&list, disktest::u16(p).c_str());
    ASSERT_EQ(list.count, 1);
    const DiskFolder &f = list.items[0];
    EXPECT_EQ(disk_u16_len(f.name), 127u);
    EXPECT_EQ(disk_u16_len(f.volume_id), 63u);
    EXPECT_EQ(disk_u16_len(f.label), 62u);  // 31 pairs: the 32nd would be split
    EXPECT_EQ(f.label[61], 0xDE00);
    EXPECT_EQ(disk_u16_len(f.inside), 799u);
    EXPECT_EQ(disk_u16_len(f.last_path), 1023u);
    disk_folders_free(&list);
}

TEST(disk_config_folders, LoadPaths)
{
    vxtest::TempDir d;
    DiskFolders list;
    EXPECT_EQ(disk_folders_load(&list, nullptr), 0);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.path[0], 0);
    EXPECT_EQ(disk_folders_save(&list), 0);
    disk_folders_free(&list);
    EXPECT_EQ(disk_folders_load(&list, u""), 0);
    EXPECT_EQ(list.path[0], 0);
    disk_folders_free(&list);
    // A missing file keeps the path.
    std::string p = d.file("missing/folders.txt");
    disk_folders_load(&list, disktest::u16(p).c_str());
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(disktest::u8(list.path), p);
    disk_folders_free(&list);
    // A path that does not fit the field is not kept, so it is never saved to
    // a cut-off name.
    std::string far = d.path() + "/" + std::string(700, 'x');
    disk_folders_load(&list, disktest::u16(far).c_str());
    EXPECT_EQ(list.path[0], 0);
    disk_folders_free(&list);
    disk_folders_free(nullptr);
}

TEST(disk_config_folders, SaveWritesExactBytes)
{
    vxtest::TempDir d;
    std::string p = d.file("cfg/sub/folders.txt");  // missing folders are made
    DiskFolders list;
    disk_folders_load(&list, disktest::u16(p).c_str());
    DiskFolder items[3] = {};
    disk_u16_copy(items[0].name, DISK_NAME_UNITS, u"clips");
    items[0].serial = 0xABCD;
    disk_u16_copy(items[0].volume_id, DISK_VOLUME_ID_UNITS, u"UUID=1b2c3d4e-0000");
    disk_u16_copy(items[0].label, DISK_LABEL_UNITS, u"USB");
    disk_u16_copy(items[0].inside, DISK_INSIDE_UNITS, u"video/clips");
    disk_u16_copy(items[0].last_path, DISK_LAST_PATH_UNITS, u"/media/u/USB/video/clips");
    disk_u16_copy(items[0].current_path, DISK_CURRENT_PATH_UNITS, u"/not/stored");
    disk_u16_copy(items[1].name, DISK_NAME_UNITS, u"caf\u00e9 \U0001F600");
    items[1].serial = 0xFFFFFFFFu;
    disk_u16_copy(items[1].last_path, DISK_LAST_PATH_UNITS, u"/net/share");
    items[1].network = 1;
    items[1].removed = 1;
    // TAB, CR and LF inside a field are written as blanks; a lone surrogate
    // as U+FFFD.
    disk_u16_copy(items[2].name, DISK_NAME_UNITS, u"x");
    disk_u16_copy(items[2].inside, DISK_INSIDE_UNITS, u"a\tb\rc\nd");
    items[2].label[0] = 0xD800;
    list.items = (DiskFolder *)malloc(sizeof items);
    memcpy(list.items, items, sizeof items);
    list.count = list.cap = 3;
    ASSERT_EQ(disk_folders_save(&list), 0);
    const std::string want =
        "# orvistudio Virtual Disk folders: name, volume serial, volume GUID, label, path inside the volume, last "
        "path, network\n"
        "clips\t0000ABCD\tUUID=1b2c3d4e-0000\tUSB\tvideo/clips\t/media/u/USB/video/clips\t0\n"
        "caf\xC3\xA9 \xF0\x9F\x98\x80\tFFFFFFFF\t\t\t\t/net/share\t1\n"
        "x\t00000000\t\t\xEF\xBF\xBD\ta b c d\t\t0\n";
    EXPECT_EQ(slurp(p), want);
    EXPECT_FALSE(exists(p + ".new"));
    disk_folders_free(&list);
    // Read back: the same fields.
    auto got = load_described(p);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "clips|0000ABCD|UUID=1b2c3d4e-0000|USB|video/clips|/media/u/USB/video/clips|0");
    EXPECT_EQ(got[1], "caf\xC3\xA9 \xF0\x9F\x98\x80|FFFFFFFF||||/net/share|1");
}

TEST(disk_config_settings, LoadValues)
{
    struct Case {
        const char *name;
        std::string text;
        char letter, auto_letter;
        int tray, autostart;
    } cases[] = {
        {"lower case with colon", "letter=e:\n", 'E', 0, 1, 1},
        {"C is not usable", "letter=C\n", 0, 0, 1, 1},
        {"E followed by junk", "letter=E-\n", 0, 0, 1, 1},
        {"AUTO", "letter=AUTO\n", 0, 0, 1, 1},
        {"auto", "letter=auto\nauto_letter=x\n", 0, 'X', 1, 1},
        {"plain Z", "letter=Z", 'Z', 0, 1, 1},
        {"empty value", "letter=\n", 0, 0, 1, 1},
        {"blank around the key", "letter =E\n letter=F\n", 0, 0, 1, 1},
        {"keys are case-sensitive", "Letter=E\nTRAY=0\n", 0, 0, 1, 1},
        {"trailing blanks and CR LF", "letter=G \t\r\nauto_letter=h:\r\n", 'G', 'H', 1, 1},
        {"switches", "tray=0\nautostart=5\n", 0, 0, 0, 1},
        {"switch junk", "tray=abc\nautostart=-1\n", 0, 0, 0, 1},
        {"comments and lines without =", "# letter=E\nletter\nfoo=bar\n", 0, 0, 1, 1},
        {"last value wins", "letter=E\nletter=F\n", 'F', 0, 1, 1},
        {"value with =", "letter=E=\n", 0, 0, 1, 1},
        {"binary junk", BYTES("\x00\xff=\x01\n=\n==\nletter=\xc3\xa9\n"), 0, 0, 1, 1},
    };
    vxtest::TempDir d;
    std::string p = d.file("disk.ini");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        spit(p, c.text);
        DiskSettings s;
        disk_settings_load(&s, disktest::u16(p).c_str());
        EXPECT_EQ(s.letter, (char16_t)c.letter);
        EXPECT_EQ(s.auto_letter, (char16_t)c.auto_letter);
        EXPECT_EQ(s.tray, c.tray);
        EXPECT_EQ(s.autostart, c.autostart);
        EXPECT_EQ(disktest::u8(s.path), p);
    }
    DiskSettings s;
    for (const char16_t *path : {(const char16_t *)nullptr, u"", u"/no/such/disk.ini"}) {
        s.letter = 'Q';
        disk_settings_load(&s, path);
        EXPECT_EQ(s.letter, 0);
        EXPECT_EQ(s.auto_letter, 0);
        EXPECT_EQ(s.tray, 1);
        EXPECT_EQ(s.autostart, 1);
    }
    EXPECT_EQ(s.path[0] != 0, true);  // the missing file keeps its path
}

TEST(disk_config_settings, SaveKeepsOtherLines)
{
    vxtest::TempDir d;
    std::string p = d.file("disk.ini");
    spit(p, "# old comment\nfoo=bar\nletter=E\nzap\r\ntray=0\n\n# another\nauto_letter=Q\nlast=1");
    DiskSettings s;
    disk_settings_load(&s, disktest::u16(p).c_str());
    s.letter = 'F';
    s.auto_letter = 0;
    s.tray = 1;
    s.autostart = 0;
    ASSERT_EQ(disk_settings_save(&s), 0);
    EXPECT_EQ(slurp(p),
              "# orvistudio Virtual Disk settings\nletter=F\ntray=1\nautostart=0\nfoo=bar\nzap\r\n\nlast=1\n");
    s.letter = 0;
    s.auto_letter = 'W';
    ASSERT_EQ(disk_settings_save(&s), 0);
    EXPECT_EQ(slurp(p), "# orvistudio Virtual Disk settings\nletter=auto\nauto_letter=W\ntray=1\nautostart=0\n"
                        "foo=bar\nzap\r\n\nlast=1\n");
    EXPECT_FALSE(exists(p + ".new"));
    // No path: nothing written.
    DiskSettings none;
    disk_settings_load(&none, nullptr);
    EXPECT_EQ(disk_settings_save(&none), 0);
}

TEST(disk_config_settings, HugeFileKeepsAtMost8191Bytes)
{
    vxtest::TempDir d;
    std::string p = d.file("disk.ini");
    // 10 MiB of other keys' lines, a long line among them, and the letter
    // at the very end.
    std::string text;
    text.reserve(10u << 20);
    text += "k0=" + std::string(600, 'v') + "\xC3\xA9" + "\n";
    for (int i = 1; text.size() < (10u << 20); i++)
        text += "key" + std::to_string(i) + "=value\n";
    text += "letter=K\n";
    spit(p, text);
    DiskSettings s;
    disk_settings_load(&s, disktest::u16(p).c_str());
    EXPECT_EQ(s.letter, u'K');
    ASSERT_EQ(disk_settings_save(&s), 0);
    std::string out = slurp(p);
    const std::string head = "# orvistudio Virtual Disk settings\nletter=K\ntray=1\nautostart=1\n";
    ASSERT_EQ(out.substr(0, head.size()), head);
    std::string kept = out.substr(head.size());
    EXPECT_LE(kept.size(), 8191u);
    EXPECT_GT(kept.size(), 8000u);
    // The long line is cut to 511 bytes (the rest is not a line of its own),
    // then the following lines come in their order.
    EXPECT_EQ(kept.substr(0, 512), "k0=" + std::string(508, 'v') + "\n");
    EXPECT_EQ(kept.substr(512, 11), "key1=value\n");
    EXPECT_EQ(kept.back(), '\n');
}

// Saves that cannot complete leave the old file as it was and no ".new".
TEST(disk_config_files, FailedSaveKeepsOldFile)
{
    struct Saver {
        const char *name;
        const char *file;
        std::function<int(const std::string &)> save;
    } savers[] = {
        {"folders.txt", "folders.txt",
         [](const std::string &p) {
             DiskFolders list;
             disk_folders_load(&list, disktest::u16(p).c_str());
             int rc = disk_folders_save(&list);
             disk_folders_free(&list);
             return rc;
         }},
        {"disk.ini", "disk.ini",
         [](const std::string &p) {
             DiskSettings s;
             disk_settings_load(&s, disktest::u16(p).c_str());
             s.letter = 'M';
             return disk_settings_save(&s);
         }},
    };
    for (const Saver &sv : savers) {
        SCOPED_TRACE(sv.name);
        vxtest::TempDir d;
        chmod(d.path().c_str(), 0755);
        std::string dir = d.file("cfg");
        mkdir(dir.c_str(), 0755);
        std::string p = dir + "/" + sv.file;
        const std::string old = std::string("# old\n") + (std::string(sv.file) == "disk.ini" ? "letter=E\n" : GOOD);
        spit(p, old);
        chmod(p.c_str(), 0644);
        std::string sum_before;
        vxtest::run("sha256sum '" + p + "'", &sum_before);

        // A folder the writer may not write into.
        chmod(dir.c_str(), 0555);
        int rc = disktest::run_as_nobody([&] { return sv.save(p) == -1 ? 0 : 1; });
        chmod(dir.c_str(), 0755);
        ASSERT_GE(rc, 0) << "could not run the save as an unprivileged user";
        EXPECT_EQ(rc, 0) << "the save did not report the failure";
        std::string sum_after;
        vxtest::run("sha256sum '" + p + "'", &sum_after);
        EXPECT_EQ(sum_before, sum_after);
        EXPECT_FALSE(exists(p + ".new"));

        // The rename fails: the path is a directory now.
        std::string q = dir + "/as-dir";
        mkdir(q.c_str(), 0755);
        std::string qf = q + "/" + sv.file;
        mkdir(qf.c_str(), 0755);
        EXPECT_EQ(sv.save(qf), -1);
        EXPECT_FALSE(exists(qf + ".new"));

        // A save that works keeps the old file's permission bits.
        chmod(p.c_str(), 0640);
        EXPECT_EQ(sv.save(p), 0);
        struct stat st;
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
}

// A file that is there but cannot be read is never replaced: the load
// reports it and keeps no path, so the record is never saved. Before, it
// loaded as an empty list (or the defaults) that kept the path, and the
// next save replaced the user's folders with the one just added, or their
// letter and switches with the defaults (0 returned each time).
TEST(disk_config_files, UnreadableFileIsNeverReplaced)
{
    struct Reader {
        const char *file;
        std::string text;
        // Loads, changes and saves as the programs do: 0 when the load said
        // it could not read and kept no path, and nothing was written.
        std::function<int(const std::string &path, const std::string &folder)> run;
    } readers[] = {
        {"folders.txt", "# folders\n" + GOOD,
         [](const std::string &p, const std::string &folder) {
             DiskFolders list;
             const int loaded = disk_folders_load(&list, disktest::u16(p).c_str());
             const int kept = list.path[0] != 0;
             char err[64] = "";
             const int added = disk_folders_add(&list, disktest::u16(folder).c_str(), err, sizeof err);
             disk_folders_free(&list);
             return loaded == -1 && !kept && added == 0 && !err[0] ? 0 : 1;
         }},
        {"disk.ini", "letter=E\ntray=0\ncolour=blue\n",
         [](const std::string &p, const std::string &) {
             DiskSettings s;
             const int loaded = disk_settings_load(&s, disktest::u16(p).c_str());
             const int kept = s.path[0] != 0;
             s.auto_letter = 'Z';
             const int saved = disk_settings_save(&s);
             return loaded == -1 && !kept && saved == 0 ? 0 : 1;
         }},
    };
    for (const Reader &rd : readers) {
        SCOPED_TRACE(rd.file);
        vxtest::TempDir d;
        chmod(d.path().c_str(), 0755);
        const std::string dir = d.file("cfg"), folder = d.file("clips"), p = dir + "/" + rd.file;
        mkdir(dir.c_str(), 0755);
        mkdir(folder.c_str(), 0755);
        spit(p, rd.text);
        // The owner's own file and folder, the file's reading taken away.
        ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
        chmod(p.c_str(), 0200);
        const int rc = disktest::run_as_nobody([&] { return rd.run(p, folder); });
        chmod(p.c_str(), 0644);
        ASSERT_GE(rc, 0) << "could not run as an unprivileged user";
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(slurp(p), rd.text);
        EXPECT_FALSE(exists(p + ".new"));
    }
}

// Several --add-folder runs on one configuration folder at once, as a user
// adding folders from two terminals or scripts does: every run ends with 0
// and its folder is in the list, and no sibling file is left. Before, each
// run loaded the list, added its own folder and saved through the same
// "folders.txt.new": of 8 runs at once, about 3 ended in the list, runs that
// printed their disk name and ended with 0 were missing from it, and others
// failed with "cannot save the folder list" as their sibling was renamed
// away by another run.
TEST(disk_config_files, AddsAtOnceAllEndInTheList)
{
    constexpr int RUNS = 8;
    vxtest::TempDir d;
    const std::string cfg = d.file("cfg");
    std::string script = "cd '" + d.path() + "' || exit 1; ";
    for (int i = 0; i < RUNS; i++) {
        const std::string dir = d.file("f" + std::to_string(i));
        mkdir(dir.c_str(), 0755);
        script += "{ " + vxtest::bin("dngdisk") + " --add-folder '" + dir + "' --config-dir '" + cfg +
                  "' >out" + std::to_string(i) + " 2>&1; echo $? >rc" + std::to_string(i) + "; } & ";
    }
    script += "wait";
    for (int round = 0; round < 5; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        unlink((cfg + "/folders.txt").c_str());
        ASSERT_EQ(vxtest::run(script), 0);
        const std::vector<std::string> listed = load_described(cfg + "/folders.txt");
        EXPECT_EQ(listed.size(), size_t(RUNS));
        for (int i = 0; i < RUNS; i++) {
            const std::string name = "f" + std::to_string(i);
            EXPECT_EQ(slurp(d.file("rc" + std::to_string(i))), "0\n") << slurp(d.file("out" + std::to_string(i)));
            bool found = false;
            for (const std::string &line : listed)
                found = found || line.rfind(name + "|", 0) == 0;
            EXPECT_TRUE(found) << name << " is not in the list";
        }
        std::string left;
        vxtest::run("ls -A '" + cfg + "'", &left);
        EXPECT_EQ(left, "folders.txt\n");
    }
}

// A FIFO, or a link to a device, under the name of a configuration file is
// no file to read: the load reports it at once and keeps no path. Before,
// the open of a FIFO waited for a writer for good, and /dev/zero was read
// without end, so vxdisk hung at its start and dngdisk before it mounted.
TEST(disk_config_files, FifoOrDeviceIsNotRead)
{
    struct Load {
        const char *file;
        std::function<bool(const std::string &path)> run;  // true: -1 and no path kept
    } loads[] = {
        {"folders.txt",
         [](const std::string &p) {
             DiskFolders list;
             const int rc = disk_folders_load(&list, disktest::u16(p).c_str());
             const bool ok = rc == -1 && !list.path[0] && list.count == 0;
             disk_folders_free(&list);
             return ok;
         }},
        {"disk.ini",
         [](const std::string &p) {
             DiskSettings s;
             return disk_settings_load(&s, disktest::u16(p).c_str()) == -1 && !s.path[0];
         }},
    };
    for (const Load &l : loads) {
        for (const bool fifo : {true, false}) {
            SCOPED_TRACE(std::string(l.file) + (fifo ? " as a FIFO" : " as a link to /dev/zero"));
            vxtest::TempDir d;
            const std::string p = d.file(l.file);
            ASSERT_EQ(fifo ? mkfifo(p.c_str(), 0600) : symlink("/dev/zero", p.c_str()), 0);
            fflush(nullptr);
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0)
                _exit(l.run(p) ? 0 : 1);
            // A load that has not ended after this long never will.
            int status = 0;
            pid_t r = 0;
            for (int i = 0; i < 600 && (r = waitpid(pid, &status, WNOHANG)) == 0; i++)
                usleep(50000);
            if (r == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "the load did not end";
                continue;
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }
}

// An --add-folder whose configuration folder another one holds for good (a
// run stopped with Ctrl-Z or in a debugger between its load and its save)
// waits a while and then adds its folder unlocked, as it did before the
// lock. Before, it waited for the holder without end: a run behind one
// stopped in a debugger was still waiting after 30 s, and its folder never
// reached the list.
TEST(disk_config_files, AddBehindAHolderThatNeverLetsGoEnds)
{
    vxtest::TempDir d;
    const std::string cfg = d.file("cfg");
    const std::string dir = d.file("f");
    ASSERT_EQ(mkdir(cfg.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const int held = open(cfg.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    // timeout only ends a run that would otherwise never end (124).
    std::string out;
    const int rc = vxtest::run("timeout 60 " + vxtest::bin("dngdisk") + " --add-folder '" + dir +
                                   "' --config-dir '" + cfg + "' 2>&1; echo rc=$?",
                               &out);
    close(held);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
    const std::vector<std::string> listed = load_described(cfg + "/folders.txt");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].rfind("f|", 0), 0u) << listed[0];
}

TEST(disk_config_dir, FromTheEnvironment)
{
    const std::string tail = "/orvistudio/orvistudio Virtual Disk";
    struct Case {
        const char *name;
        const char *dir, *xdg, *home;  // null: unset
        std::string want;
        int from_env;
    } cases[] = {
        {"named by the variable", "/x/y", "/d", "/h", "/x/y", 1},
        {"empty variable", "", "/d", "/h", "/d" + tail, 0},
        {"data home", nullptr, "/d", "/h", "/d" + tail, 0},
        {"home", nullptr, nullptr, "/h", "/h/.local/share" + tail, 0},
        {"relative data home is not used", nullptr, "rel", "/h", "/h/.local/share" + tail, 0},
        {"neither", nullptr, nullptr, nullptr, "." + tail, 0},
        {"base of 258 units", nullptr, nullptr, nullptr, "", 0},
        {"base of 259 units", nullptr, nullptr, nullptr, "." + tail, 0},
        {"home of 259 units with its suffix", nullptr, nullptr, nullptr, "." + tail, 0},
    };
    std::string b258 = "/" + std::string(257, 'a'), b259 = "/" + std::string(258, 'a');
    std::string h259 = "/" + std::string(259 - 13 - 1, 'h');  // with "/.local/share": 259 units
    cases[6].xdg = b258.c_str();
    cases[6].want = b258 + tail;
    cases[7].xdg = b259.c_str();
    cases[8].home = h259.c_str();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        disktest::EnvGuard env;
        const char *names[] = {"LIRVO_DNGDISK_DIR", "XDG_DATA_HOME", "HOME"};
        const char *values[] = {c.dir, c.xdg, c.home};
        for (int k = 0; k < 3; k++) {
            if (values[k])
                env.set(names[k], values[k]);
            else
                env.unset(names[k]);
        }
        char16_t buf[DISK_FILE_PATH_UNITS];
        EXPECT_EQ(disk_config_dir(buf, DISK_FILE_PATH_UNITS), c.from_env);
        EXPECT_EQ(disktest::u8(buf), c.want);
        disk_folders_path(buf, DISK_FILE_PATH_UNITS);
        EXPECT_EQ(disktest::u8(buf), c.want + "/folders.txt");
        disk_settings_path(buf, DISK_FILE_PATH_UNITS);
        EXPECT_EQ(disktest::u8(buf), c.want + "/disk.ini");
        // A small buffer gets the start, terminated.
        char16_t small[6];
        EXPECT_EQ(disk_config_dir(small, 6), c.from_env);
        EXPECT_EQ(disktest::u8(small), c.want.substr(0, 5));
    }
    ASSERT_EQ(h259.size() + std::string("/.local/share").size(), 259u);
}

// Test files are compiled together in batches: the macro ends here.
#undef BYTES
