// The mounted disk follows changes: clips that come, settle, change and go,
// directories that appear, edits of folders.txt and disk.ini, a folder
// whose volume moved, and changes lost by the system's queue. Each test
// mounts for real through the watchers' test host (run mode's mount from a
// configuration folder) and waits for the log lines that mark each step.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>

#include <chrono>
#include <sstream>
#include <vector>

#include "tests/disk/disk_mount_util.h"

namespace {

using disktest::count_of;
using disktest::Disk;
using disktest::q;
using disktest::seconds_since;
using disktest::sh;
using disktest::SMALL;

// The disk with a configuration folder (folders.txt with F, disk.ini with
// letter E) mounted through the test host.
struct Watched : Disk {
    std::string conf;

    Watched()
    {
        conf = tree.dir("conf");
        settings("letter=E\ntray=1\n");
    }
    bool add(const std::string &dir)
    {
        return vxtest::run(vxtest::bin("dngdisk") + " --add-folder " + q(dir) + " --config-dir " + q(conf) +
                           " >/dev/null") == 0;
    }
    void settings(const std::string &text)
    {
        vxtest::write_file(conf + "/disk.ini", text.data(), text.size());
    }
    std::string folders() const { return disktest::slurp(conf + "/folders.txt"); }
    void set_folders(const std::string &text)
    {
        vxtest::write_file(conf + "/folders.txt", text.data(), text.size());
    }
    bool start_host(const std::string &env = "")
    {
        return add(folder) &&
               start_program(env, vxtest::bin("disk_watch_host") + " " + q(conf) + " E " + q(cache));
    }
    // True when `ls` of a path on the drive works.
    bool listed(const std::string &rel)
    {
        return vxtest::run("ls " + q(drive + "/" + rel) + " >/dev/null 2>&1") == 0;
    }
    // Waits up to 30 s for a path on the drive to be listed (or not).
    bool wait_listed(const std::string &rel, bool want)
    {
        for (int i = 0; i < 300; i++) {
            if (listed(rel) == want)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // `diff -r` of a clip folder on the drive against the export.
    int differs(const std::string &disk_rel, const std::string &clip_rel)
    {
        return vxtest::run("diff -r " + q(drive + "/" + disk_rel) + " " + q(exported(clip_rel)) + " >/dev/null");
    }
};

// A clip copied in is hidden until four polls found it unchanged, then
// planned; one written in four pieces with pauses shorter than that is
// planned once, after its last piece.
TEST(disk_watch, NewClipsAppearOnceSettled)
{
    REQUIRE_FUSE();
    Watched d;
    const std::string src = d.tree.path("src.lirvo");
    ASSERT_TRUE(d.clip(src, SMALL));
    ASSERT_TRUE(d.start_host()) << d.text();

    // cp gives it a fresh last write.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(vxtest::run("cp " + q(src) + " " + q(d.folder + "/a.lirvo")), 0);
    const bool absent = !d.listed("F/a");
    // Four polls 500 ms apart: never planned within 1.5 s of being met.
    if (seconds_since(t0) < 1.4) {
        EXPECT_TRUE(absent);
    }
    ASSERT_TRUE(d.wait_log("a.lirvo: ready")) << d.text();
    EXPECT_GE(seconds_since(t0), 1.5);
    EXPECT_EQ(sh("ls " + q(d.drive + "/F/a") + " | wc -l"), "12\n");

    // Four pieces, 1 s apart.
    const std::string bytes = disktest::slurp(src);
    const size_t piece = (bytes.size() + 3) / 4;
    const std::string b = d.folder + "/b.lirvo";
    const int fd = open(b.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    for (size_t k = 0; k < 4; k++) {
        if (k)
            std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(count_of(d.text(), "b.lirvo: "), 0) << "planned before piece " << k << "\n" << d.text();
        const size_t at = k * piece, n = std::min(piece, bytes.size() - at);
        ASSERT_EQ(pwrite(fd, bytes.data() + at, n, (off_t)at), (ssize_t)n);
    }
    close(fd);
    ASSERT_TRUE(d.wait_log("b.lirvo: ready")) << d.text();
    EXPECT_EQ(count_of(d.text(), "b.lirvo: ready"), 1) << d.text();
    EXPECT_EQ(count_of(d.text(), "b.lirvo: skipped"), 0) << d.text();
    EXPECT_EQ(d.differs("F/b", "b.lirvo"), 0);
    EXPECT_EQ(d.stop(), 0) << d.text();
}

// Clips deleted one by one, from either end of the clips met and between,
// go each on its own while their checks wait: the others are still listed
// and served, and a clip copied in afterwards is met as before.
TEST(disk_watch, ClipsDeletedInAnyOrderLeaveTheOthersServed)
{
    REQUIRE_FUSE();
    Watched d;
    for (int i = 0; i < 6; i++)
        ASSERT_TRUE(d.clip("c" + std::to_string(i) + ".lirvo", SMALL));
    const std::string src = d.tree.path("src.lirvo");
    ASSERT_TRUE(d.clip(src, SMALL));
    ASSERT_TRUE(d.start_host("DNGDISK_CHECK_DELAY_MS=600000 DNGDISK_AHEAD=0")) << d.text();
    sh("ls " + q(d.drive + "/F"));
    ASSERT_TRUE(d.wait_log(": ready, fast plan", 6)) << d.text();

    for (int i : {2, 5, 0})
        ASSERT_EQ(unlink((d.folder + "/c" + std::to_string(i) + ".lirvo").c_str()), 0);
    ASSERT_TRUE(d.wait_log(": gone", 3)) << d.text();
    for (int i : {2, 5, 0})
        EXPECT_TRUE(d.wait_listed("F/c" + std::to_string(i), false)) << i;
    EXPECT_EQ(sh("ls " + q(d.drive + "/F")), "c1\nc3\nc4\n");
    for (int i : {1, 3, 4})
        EXPECT_EQ(d.differs("F/c" + std::to_string(i), "c" + std::to_string(i) + ".lirvo"), 0) << i;

    ASSERT_EQ(vxtest::run("cp " + q(src) + " " + q(d.folder + "/n.lirvo")), 0);
    ASSERT_TRUE(d.wait_log("/n.lirvo: ready")) << d.text();
    EXPECT_EQ(d.differs("F/n", "n.lirvo"), 0);
    for (const char *name : {"c3", "n", "c1", "c4"})
        ASSERT_EQ(unlink((d.folder + "/" + name + ".lirvo").c_str()), 0);
    ASSERT_TRUE(d.wait_log(": gone", 7)) << d.text();
    EXPECT_TRUE(d.wait_listed("F/n", false));
    EXPECT_EQ(sh("ls " + q(d.drive + "/F")), "");
    EXPECT_EQ(d.stop(), 0) << d.text();
}

// New directories are watched at once; a deleted clip disappears and its
// running check is cancelled; a touched clip is planned again.
TEST(disk_watch, FollowsTheTree)
{
    REQUIRE_FUSE();
    Watched d;
    ASSERT_TRUE(d.clip("c.lirvo", SMALL));
    const std::string src = d.tree.path("src.lirvo");
    ASSERT_TRUE(d.clip(src, SMALL));
    // The check pass of a fast plan is held back (until the clip goes).
    ASSERT_TRUE(d.start_host("DNGDISK_CHECK_DELAY_MS=600000 DNGDISK_AHEAD=0")) << d.text();
    sh("ls " + q(d.drive + "/F"));
    ASSERT_TRUE(d.wait_log("c.lirvo: ready, fast plan")) << d.text();

    ASSERT_EQ(vxtest::run("mkdir " + q(d.folder + "/sub") + " && cp " + q(src) + " " + q(d.folder + "/sub/s.lirvo")),
              0);
    ASSERT_TRUE(d.wait_log("/sub/s.lirvo: ready")) << d.text();
    EXPECT_EQ(sh("ls " + q(d.drive + "/F/sub/s") + " | wc -l"), "12\n");

    ASSERT_EQ(unlink((d.folder + "/c.lirvo").c_str()), 0);
    ASSERT_TRUE(d.wait_log("/c.lirvo: gone")) << d.text();
    EXPECT_TRUE(d.wait_listed("F/c", false));
    ASSERT_TRUE(d.wait_log("/c.lirvo: checked cancelled (clip gone)")) << d.text();

    ASSERT_EQ(vxtest::run("touch " + q(d.folder + "/sub/s.lirvo")), 0);
    ASSERT_TRUE(d.wait_log("/sub/s.lirvo: gone")) << d.text();
    ASSERT_TRUE(d.wait_log("/sub/s.lirvo: ready", 2)) << d.text();
    EXPECT_EQ(d.differs("F/sub/s", "sub/s.lirvo"), 0);
    EXPECT_EQ(d.stop(), 0) << d.text();
}

// folders.txt edits: a new name renames the directory without planning its
// clips again, a removed line removes it, a new line adds one, and the
// list holds 64 folders at most.
TEST(disk_watch, FolderListEdits)
{
    REQUIRE_FUSE();
    Watched d;
    ASSERT_TRUE(d.clip("c.lirvo", SMALL));
    const std::string G = d.tree.dir("G"), H = d.tree.dir("H");
    ASSERT_TRUE(d.add(G));
    ASSERT_TRUE(d.start_host()) << d.text();
    EXPECT_EQ(sh("ls " + q(d.drive)), "F\nG\n");
    sh("ls " + q(d.drive + "/F"));
    ASSERT_TRUE(d.wait_log("c.lirvo: ready")) << d.text();

    // Lines: name, serial, volume, label, inside, last path, network.
    std::vector<std::string> lines;
    {
        std::istringstream in(d.folders());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 3u);
    // G was added first, F when the host started.
    ASSERT_EQ(lines[1].rfind("G\t", 0), 0u);
    ASSERT_EQ(lines[2].rfind("F\t", 0), 0u);
    const std::string f_line = lines[2], renamed = "Renamed" + f_line.substr(1);
    d.set_folders(lines[0] + "\n" + lines[1] + "\n" + renamed + "\n");
    ASSERT_TRUE(d.wait_log("[dngdisk] folder F: renamed to Renamed\n")) << d.text();
    EXPECT_EQ(sh("ls " + q(d.drive)), "G\nRenamed\n");
    EXPECT_EQ(sh("ls " + q(d.drive + "/Renamed/c") + " | wc -l"), "12\n");
    EXPECT_EQ(count_of(d.text(), "c.lirvo: ready"), 1) << d.text();

    d.set_folders(lines[0] + "\n" + renamed + "\n");
    ASSERT_TRUE(d.wait_log("[dngdisk] folder G: removed\n")) << d.text();
    EXPECT_EQ(sh("ls " + q(d.drive)), "Renamed\n");

    ASSERT_TRUE(d.add(H));
    ASSERT_TRUE(d.wait_log("[dngdisk] folder H: added (" + H + ")\n")) << d.text();
    EXPECT_EQ(sh("ls " + q(d.drive)), "H\nRenamed\n");

    // 63 more folders (offline: their paths do not exist) for 2 listed:
    // one takes G's place, 61 are appended, the 65th is not added.
    std::string text = d.folders();
    std::vector<std::string> f;  // the fields of F's line
    {
        std::istringstream in(f_line);
        for (std::string x; std::getline(in, x, '\t');)
            f.push_back(x);
    }
    ASSERT_EQ(f.size(), 7u);
    for (int i = 0; i < 63; i++) {
        const std::string n = "off" + std::to_string(i);
        text += n + "\t" + f[1] + "\t" + f[2] + "\t" + f[3] + "\t" + f[4] + "/" + n + "\t" + f[5] + "/" + n + "\t" +
                f[6] + "\n";
    }
    d.set_folders(text);
    ASSERT_TRUE(d.wait_log("[dngdisk] folder off62: not added (64 folders at most)\n")) << d.text();
    EXPECT_EQ(count_of(d.text(), ": added (offline)\n"), 62) << d.text();
    EXPECT_EQ(count_of(d.text(), "not added"), 1) << d.text();
    EXPECT_EQ(sh("ls " + q(d.drive)), "H\nRenamed\n");
    EXPECT_EQ(d.stop(), 0) << d.text();
}

// A list of more than 64 folders at start (--add-folder sets no limit)
// shows the first 64, as an edit would, and says which folder was left
// out; folders.txt keeps it. Before, the 65th was shown without a watcher:
// a clip replaced in it kept the old clip's plan (12 DNGs served for a clip
// of 5 frames, built from the new file).
TEST(disk_watch, FoldersPastTheLimitAtStart)
{
    REQUIRE_FUSE();
    Watched d;
    for (int i = 0; i < 64; i++) {
        const std::string n = std::to_string(100 + i);
        ASSERT_TRUE(d.add(d.tree.dir(n))) << n;
    }
    // F, the 65th, comes last.
    ASSERT_TRUE(d.start_host()) << d.text();
    EXPECT_TRUE(d.wait_log("[dngdisk] folder F: not added (64 folders at most)\n")) << d.text();
    EXPECT_EQ(sh("ls " + q(d.drive) + " | wc -l"), "64\n");
    EXPECT_FALSE(d.listed("F"));
    EXPECT_EQ(count_of(d.folders(), "\n"), 66);
    EXPECT_EQ(d.stop(), 0) << d.text();
}

// Two folders whose paths differ only in case, Clips with the clip a and
// clips with the clip b, listed by hand under the names Clips and clips.
// Lines put in another order keep each name on its own folder, and with
// Clips' line gone, clips still shows b. Before, an edit matched each
// folder with the other's line: the reorder swapped the names (Clips showed
// b), and the removal renamed Clips to clips and dropped the folder clips,
// so clips showed a.
TEST(disk_watch, FoldersThatDifferOnlyInCase)
{
    REQUIRE_FUSE();
    Watched d;
    const std::string upper = d.tree.dir("K/Clips"), lower = d.tree.dir("K/clips");
    ASSERT_TRUE(d.clip(upper + "/a.lirvo", SMALL));
    ASSERT_TRUE(d.clip(lower + "/b.lirvo", SMALL));
    ASSERT_TRUE(d.add(upper));
    // clips' line from Clips' line: the name, the path inside and the last
    // path end in the folder's name.
    std::vector<std::string> f;
    {
        std::istringstream in(d.folders().substr(d.folders().find('\n') + 1));
        std::string line;
        std::getline(in, line);
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');)
            f.push_back(x);
    }
    ASSERT_EQ(f.size(), 7u);
    ASSERT_EQ(f[0], "Clips");
    auto line_of = [&f](const std::string &name) {
        const auto cut = [&name](const std::string &p) { return p.substr(0, p.size() - 5) + name; };
        return name + "\t" + f[1] + "\t" + f[2] + "\t" + f[3] + "\t" + cut(f[4]) + "\t" + cut(f[5]) + "\t" + f[6] +
               "\n";
    };
    const std::string head = "# folders\n";
    d.set_folders(head + line_of("Clips") + line_of("clips"));
    ASSERT_TRUE(d.start_host()) << d.text();
    const auto shows = [&d](const std::string &top, const std::string &clip) {
        for (int i = 0; i < 300; i++) {
            if (sh("ls " + q(d.drive + "/" + top) + " 2>/dev/null") == clip + "\n")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    EXPECT_TRUE(shows("Clips", "a")) << d.text();
    EXPECT_TRUE(shows("clips", "b")) << d.text();
    const std::string f_line = d.folders().substr(d.folders().rfind("\nF\t") + 1);
    // F renamed in the same edit marks the end of its pass.
    d.set_folders(head + "G" + f_line.substr(1) + line_of("clips") + line_of("Clips"));
    ASSERT_TRUE(d.wait_log("[dngdisk] folder F: renamed to G\n")) << d.text();
    EXPECT_EQ(count_of(d.text(), "renamed"), 1) << d.text();
    EXPECT_TRUE(shows("Clips", "a")) << d.text();
    EXPECT_TRUE(shows("clips", "b")) << d.text();
    d.set_folders(head + "G" + f_line.substr(1) + line_of("clips"));
    ASSERT_TRUE(d.wait_log(": removed\n")) << d.text();
    EXPECT_EQ(count_of(d.text(), "[dngdisk] folder Clips: removed\n"), 1) << d.text();
    EXPECT_EQ(sh("LC_ALL=C ls " + q(d.drive)), "G\nclips\n");
    EXPECT_TRUE(shows("clips", "b")) << d.text();
    EXPECT_EQ(d.stop(), 0) << d.text();
}

// disk.ini: a new tray setting changes nothing; a new letter ends the mount
// with exit code 14, unmounted.
TEST(disk_watch, LetterChangeRemounts)
{
    REQUIRE_FUSE();
    Watched d;
    ASSERT_TRUE(d.start_host()) << d.text();
    d.settings("letter=E\ntray=0\n");
    // Two folders.txt edits later the settings change was read.
    const std::string H = d.tree.dir("H"), I = d.tree.dir("I");
    ASSERT_TRUE(d.add(H));
    ASSERT_TRUE(d.wait_log("[dngdisk] folder H: added")) << d.text();
    ASSERT_TRUE(d.add(I));
    ASSERT_TRUE(d.wait_log("[dngdisk] folder I: added")) << d.text();
    EXPECT_EQ(d.text().find("remount"), std::string::npos) << d.text();
    EXPECT_TRUE(d.mounted());

    d.settings("letter=F\ntray=0\n");
    ASSERT_TRUE(d.wait_log("[dngdisk] drive letter setting changed: remount\n")) << d.text();
    EXPECT_EQ(d.wait_exit(), 14) << d.text();
    EXPECT_NE(d.text().find("[dngdisk] unmounted (exit 14)\n"), std::string::npos) << d.text();
    EXPECT_FALSE(d.mounted());
}

// A folder whose volume shows up at another mount point is found again by
// the sixth-poll look, and its clips come back.
TEST(disk_watch, MovedVolumeFoundAgain)
{
    REQUIRE_FUSE();
    Watched d;
    if (!disktest::can_mount(d.tree.root))
        GTEST_SKIP() << "skipped: making mounts needs root with CAP_SYS_ADMIN";
    const std::string A = d.tree.dir("A"), B = d.tree.dir("B");
    disktest::Mounts m;
    ASSERT_TRUE(m.tmpfs("vxwatch-test", A, 16 << 20));
    const std::string clips = d.tree.dir("A/clips");
    ASSERT_TRUE(d.clip(clips + "/c.lirvo", SMALL));
    ASSERT_TRUE(d.add(clips));
    ASSERT_TRUE(d.start_host()) << d.text();
    sh("ls " + q(d.drive + "/clips"));
    ASSERT_TRUE(d.wait_log(clips + "/c.lirvo: ready")) << d.text();

    ASSERT_TRUE(m.bind(A, B));
    ASSERT_EQ(umount2(A.c_str(), MNT_DETACH), 0);
    ASSERT_TRUE(d.wait_log("[dngdisk] folder clips: " + B + "/clips\n")) << d.text();
    sh("ls " + q(d.drive + "/clips"));
    ASSERT_TRUE(d.wait_log(B + "/clips/c.lirvo: ready")) << d.text();
    EXPECT_EQ(sh("ls " + q(d.drive + "/clips/c") + " | wc -l"), "12\n");
    EXPECT_EQ(d.stop(), 0) << d.text();
}

// Changes lost by the system's queue: the folder is looked at again; a clip
// deleted meanwhile goes, an unchanged one is not planned again.
TEST(disk_watch, LostChangesRescan)
{
    REQUIRE_FUSE();
    Watched d;
    ASSERT_TRUE(d.clip("a.lirvo", SMALL));
    ASSERT_TRUE(d.clip("b.lirvo", SMALL));
    ASSERT_TRUE(d.start_host()) << d.text();
    sh("ls " + q(d.drive + "/F"));
    ASSERT_TRUE(d.wait_log("/a.lirvo: ready") && d.wait_log("/b.lirvo: ready")) << d.text();

    ASSERT_EQ(kill(d.pid, SIGUSR1), 0);
    ASSERT_TRUE(d.wait_log("[host] held\n")) << d.text();
    ASSERT_EQ(unlink((d.folder + "/a.lirvo").c_str()), 0);
    ASSERT_EQ(kill(d.pid, SIGUSR2), 0);
    ASSERT_TRUE(d.wait_log(": changes were lost, looked again\n")) << d.text();
    EXPECT_NE(d.text().find("/a.lirvo: gone\n"), std::string::npos) << d.text();
    EXPECT_EQ(count_of(d.text(), "/b.lirvo: ready"), 1) << d.text();
    EXPECT_TRUE(d.wait_listed("F/a", false));
    EXPECT_TRUE(d.listed("F/b"));
    EXPECT_EQ(d.stop(), 0) << d.text();
}

// A clip in a directory reached through a symbolic link is shown, but no
// watcher follows the link: a clip of 12 frames replaced there by one of 5
// (moved over it, or copied over it in place) kept the old plan, listed 12
// DNGs and served the old DNGs and sound. Each lookup now compares the file
// with the one the clip was planned from and plans a changed one again.
TEST(disk_watch, ClipChangedBehindALinkIsPlannedAgain)
{
    REQUIRE_FUSE();
    const char *FIVE = "--preset frames --frames 5 --size 64x48 --rows 16 --full-area --seed 3";
    struct Case {
        const char *name, *replace;
    } cases[] = {
        {"moved over it", "mv -f"},
        {"copied over it", "cp"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Disk d;
        const std::string out = d.tree.dir("out");
        ASSERT_TRUE(d.clip(out + "/z.lirvo", SMALL));
        ASSERT_TRUE(d.clip(d.tree.path("five.lirvo"), FIVE));
        ASSERT_EQ(symlink(out.c_str(), (d.folder + "/ln").c_str()), 0);
        ASSERT_TRUE(d.start()) << d.text();
        sh("ls " + q(d.drive + "/F/ln"));
        ASSERT_TRUE(d.wait_log("/ln/z.lirvo: ready")) << d.text();
        EXPECT_EQ(sh("ls " + q(d.drive + "/F/ln/z") + " | wc -l"), "12\n");
        // Every DNG read once: built and kept by the slot cache.
        sh("cat " + q(d.drive + "/F/ln/z") + "/* >/dev/null");

        ASSERT_EQ(vxtest::run(std::string(c.replace) + " " + q(d.tree.path("five.lirvo")) + " " + q(out + "/z.lirvo")),
                  0);
        ASSERT_EQ(vxtest::run("touch -d '1 min ago' " + q(out + "/z.lirvo")), 0);
        std::string files;
        for (int i = 0; i < 300 && (files = sh("ls " + q(d.drive + "/F/ln/z") + " 2>/dev/null | wc -l")) != "5\n"; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(files, "5\n") << d.text();
        EXPECT_EQ(vxtest::run("diff -r " + q(d.drive + "/F/ln/z") + " " + q(d.exported("ln/z.lirvo")) + " >/dev/null"), 0);
        EXPECT_EQ(d.stop(), 0) << d.text();
    }
}

}  // namespace
