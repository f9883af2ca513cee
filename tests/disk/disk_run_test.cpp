// dngdisk --run and --stop for real: one disk per user, the stop object in
// the user's runtime folder, the log file, and every way run mode ends with
// its exit code. Each test has its own runtime, drives and configuration
// folders, so tests may run side by side.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <sstream>

#include "disk/config/disk_config.h"
#include "tests/disk/disk_mount_util.h"

namespace {

using disktest::count_of;
using disktest::Disk;
using disktest::q;
using disktest::seconds_since;
using disktest::sh;
using disktest::SMALL;

// A disk started by dngdisk --run from its configuration folder (F, and
// disk.ini with the settings given), with a private runtime folder.
struct RunDisk : Disk {
    std::string conf, runtime;

    explicit RunDisk(const std::string &settings_text = "letter=E\n")
    {
        conf = tree.dir("conf");
        runtime = tree.dir("rt");
        chmod(runtime.c_str(), 0700);
        settings(settings_text);
    }
    void settings(const std::string &text) { vxtest::write_file(conf + "/disk.ini", text.data(), text.size()); }
    bool add(const std::string &dir)
    {
        return vxtest::run(vxtest::bin("dngdisk") + " --add-folder " + q(dir) + " --config-dir " + q(conf) +
                           " >/dev/null") == 0;
    }
    // The environment of every run and --stop of this disk.
    std::string env() const
    {
        return "DNGDISK_DRIVES=" + q(drives) + " XDG_RUNTIME_DIR=" + q(runtime) +
               " LIRVO_DNGDISK_DIR=" + q(tree.path("home")) + " ";
    }
    // The program with the extra variables, run as this session's own user
    // (whatever the test itself was started by).
    static std::string program(const std::string &extra_env)
    {
        return "env -u SUDO_UID -u PKEXEC_UID " + extra_env + vxtest::bin("dngdisk");
    }
    // dngdisk --run in the background, logging into the fixture's log; the
    // wrapper (a command and its options) runs it.
    bool start_run(const std::string &wrapper = "")
    {
        return start_program(env(), program(wrapper) + " --run --config-dir " + q(conf) + " --cache " + q(cache) +
                                        " --log " + q(log));
    }
    // A dngdisk command that ends by itself: its exit code, stderr into *out.
    int command(const std::string &args, std::string *out, const std::string &extra_env = "")
    {
        out->clear();
        return vxtest::run(env() + program(extra_env) + " " + args + " 2>&1", out);
    }
    int run_once(std::string *out, const std::string &extra = "")
    {
        return command("--run --config-dir " + q(conf) + " --cache " + q(cache) + extra, out);
    }
    bool on(char letter) const
    {
        return disktest::slurp("/proc/self/mountinfo").find(" " + drives + "/" + letter + " ") != std::string::npos;
    }
};

// Mounted on the fixed letter; a second run is refused; --stop unmounts it
// and says so in the log; a further --stop finds no disk.
TEST(disk_run, RunAndStop)
{
    REQUIRE_FUSE();
    RunDisk d;
    ASSERT_TRUE(d.clip("c.lirvo", SMALL));
    ASSERT_TRUE(d.add(d.folder));
    ASSERT_TRUE(d.start_run()) << d.text();
    EXPECT_EQ(sh("findmnt -no SOURCE,FSTYPE " + q(d.drive)), "orvistudio fuse.dngdisk\n");
    sh("ls " + q(d.drive + "/F"));
    ASSERT_TRUE(d.wait_log("c.lirvo: ready")) << d.text();

    std::string out;
    EXPECT_EQ(d.run_once(&out), 15);
    EXPECT_EQ(out, "[dngdisk] already running\n");

    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(d.command("--stop", &out), 0) << out;
    EXPECT_EQ(out, "");
    EXPECT_EQ(d.wait_exit(), 0) << d.text();
    // Seen within one 500 ms pass, then at most 5 s serving queued releases;
    // the bound only catches a stop that is never seen, with room for a
    // loaded machine under the sanitizers.
    EXPECT_LT(seconds_since(t0), 30.0);
    EXPECT_NE(d.text().find("[dngdisk] stop requested\n"), std::string::npos) << d.text();
    EXPECT_NE(d.text().find("[dngdisk] unmounted (exit 0)\n"), std::string::npos) << d.text();
    EXPECT_FALSE(d.mounted());
    EXPECT_EQ(d.command("--stop", &out), 1);
    EXPECT_EQ(out, "the disk is not running\n");

    // Every line of the log is the service's, and the log is private.
    std::istringstream in(d.text());
    for (std::string line; std::getline(in, line);)
        EXPECT_EQ(line.rfind("[dngdisk] ", 0), 0u) << line;
    struct stat st;
    ASSERT_EQ(stat(d.log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Several disks started on one letter at the same moment (a user starting
// the disk twice, the tray's and a terminal's): one mounts, the others end
// with 11 (the letter is taken), and after the one is stopped nothing is
// mounted there. Before, both found the letter free and mounted one over
// the other: of 8 pairs, 4 left two mounts and two live disks on E, and
// after both were stopped a mount stayed behind whose server was gone.
TEST(disk_run, StartsAtOnceMountOnce)
{
    REQUIRE_FUSE();
    constexpr int STARTS = 3;
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        Disk d;
        std::vector<pid_t> pids;
        for (int i = 0; i < STARTS; i++) {
            const std::string cmd = "DNGDISK_DRIVES=" + q(d.drives) + " exec " + vxtest::bin("dngdisk") +
                                    " --mount E --folder " + q(d.folder) + " --cache " +
                                    q(d.cache + std::to_string(i)) + " 2>" + q(d.log + std::to_string(i));
            const pid_t pid = fork();
            if (pid == 0) {
                execl("/bin/sh", "sh", "-c", cmd.c_str(), (char *)nullptr);
                _exit(127);
            }
            pids.push_back(pid);
        }
        // Each start mounts or ends within the bound; the wait ends as
        // soon as all but the mounted ones have ended and a mount is there.
        std::vector<int> codes(STARTS, -2);
        for (int tick = 0; tick < 300; tick++) {
            int ended = 0, mounted = 0;
            for (int i = 0; i < STARTS; i++) {
                int status;
                if (codes[i] == -2 && waitpid(pids[i], &status, WNOHANG) == pids[i])
                    codes[i] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                ended += codes[i] != -2;
                mounted += count_of(disktest::slurp(d.log + std::to_string(i)), "[dngdisk] mounted ");
            }
            if (mounted >= 1 && ended + mounted >= STARTS)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        int live = 0, busy = 0;
        for (int i = 0; i < STARTS; i++) {
            live += codes[i] == -2;
            busy += codes[i] == 11;
        }
        EXPECT_EQ(count_of(disktest::slurp("/proc/self/mountinfo"), " " + d.drive + " "), 1);
        EXPECT_EQ(live, 1);
        EXPECT_EQ(busy, STARTS - 1);
        for (int i = 0; i < STARTS; i++)
            if (codes[i] == -2) {
                kill(pids[i], SIGTERM);
                d.pid = pids[i];
                EXPECT_EQ(d.wait_exit(), 0) << disktest::slurp(d.log + std::to_string(i));
            }
        EXPECT_FALSE(d.mounted());
        // Mounts stacked on the letter come off one at a time.
        for (int i = 0; i < STARTS && d.mounted(); i++)
            vxtest::run("fusermount3 -u -z " + q(d.drive) + " 2>/dev/null");
    }
}

// A stop while a program keeps a file of the disk open (an editor that has
// a clip loaded when the tray quits): the disk ends with 0 and unmounts, and
// the open file fails from then on. Before, the disk waited for the file to
// be closed, however long, and the tray killed it after 15 s.
TEST(disk_run, StopWhileAFileIsOpen)
{
    REQUIRE_FUSE();
    RunDisk d;
    ASSERT_TRUE(d.clip("c.lirvo", SMALL));
    ASSERT_TRUE(d.add(d.folder));
    ASSERT_TRUE(d.start_run()) << d.text();
    sh("ls " + q(d.drive + "/F"));
    ASSERT_TRUE(d.wait_log("c.lirvo: ready")) << d.text();
    const int fd = open((d.drive + "/F/c/A001-00000001.DNG").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char head[4];
    ASSERT_EQ(pread(fd, head, sizeof head, 0), 4);
    EXPECT_EQ(std::string(head, 2), "II");

    std::string out;
    EXPECT_EQ(d.command("--stop", &out), 0) << out;
    // The file is still open: wait_exit gives -1 when the disk had to be killed.
    EXPECT_EQ(d.wait_exit(), 0) << d.text();
    EXPECT_NE(d.text().find("[dngdisk] unmounted (exit 0)\n"), std::string::npos) << d.text();
    EXPECT_FALSE(d.mounted());
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    errno = 0;
    EXPECT_EQ(pread(fd, head, sizeof head, 0), -1);
    EXPECT_EQ(errno, ENOTCONN);
    close(fd);
}

// Runs that end before a mount, each with its code and its log line.
TEST(disk_run, EndsBeforeTheMount)
{
    REQUIRE_FUSE();
    RunDisk d;
    std::string out;
    // No folders.txt, then an empty one.
    EXPECT_EQ(d.run_once(&out), 13);
    EXPECT_EQ(out, "[dngdisk] no folders\n");
    vxtest::write_file(d.conf + "/folders.txt", "", 0);
    EXPECT_EQ(d.run_once(&out), 13);
    EXPECT_EQ(out, "[dngdisk] no folders\n");

    // --log appends (two runs), into a missing folder the run logs to stderr.
    const std::string log2 = d.tree.path("run.log");
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(d.run_once(&out, " --log " + q(log2)), 13);
    EXPECT_EQ(disktest::slurp(log2), "[dngdisk] no folders\n[dngdisk] no folders\n");
    struct stat st;
    ASSERT_EQ(stat(log2.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(d.run_once(&out, " --log " + q(d.tree.path("missing/run.log"))), 13);
    EXPECT_NE(out.find("[dngdisk] cannot open the log "), std::string::npos) << out;
    EXPECT_NE(out.find("[dngdisk] no folders\n"), std::string::npos) << out;

    // Root serving another user's session.
    ASSERT_TRUE(d.add(d.folder));
    if (geteuid() == 0) {
        EXPECT_EQ(d.command("--run --config-dir " + q(d.conf), &out, "SUDO_UID=1000 "), 17);
        EXPECT_EQ(out,
                  "[dngdisk] running as root for another user's session: the mount would be invisible to that user "
                  "\xE2\x80\x94 not mounting\n");
        EXPECT_FALSE(d.on('E'));
    }
    // No FUSE: fusermount3 not on the path.
    EXPECT_EQ(d.command("--run --config-dir " + q(d.conf), &out, "PATH=/nonexistent "), 12);
    EXPECT_EQ(out, "[dngdisk] FUSE is not available\n");

    if (!disktest::can_mount(d.tree.root))
        return;  // the busy letters need mounts
    disktest::Mounts m;
    ASSERT_TRUE(m.tmpfs("vxrun-test", d.tree.dir("drives/E")));
    EXPECT_EQ(d.run_once(&out), 11);
    EXPECT_EQ(out, "[dngdisk] drive letter E: is busy\n");
    // Automatic with every letter D..Z taken.
    d.settings("letter=auto\n");
    for (char c = 'D'; c <= 'Z'; c++) {
        if (c == 'E')
            continue;
        ASSERT_TRUE(m.tmpfs("vxrun-test", d.tree.dir("drives/" + std::string(1, c))));
    }
    EXPECT_EQ(d.run_once(&out), 11);
    EXPECT_EQ(out, "[dngdisk] drive letter ?: is busy\n");
}

// Automatic letters: the chosen letter is saved before the mount.
TEST(disk_run, AutomaticLetterSaved)
{
    REQUIRE_FUSE();
    RunDisk d("tray=1\n");
    d.drive = d.drives + "/Z";
    ASSERT_TRUE(d.add(d.folder));
    ASSERT_TRUE(d.start_run()) << d.text();
    EXPECT_TRUE(d.on('Z'));
    EXPECT_NE(disktest::slurp(d.conf + "/disk.ini").find("auto_letter=Z\n"), std::string::npos)
        << disktest::slurp(d.conf + "/disk.ini");
    std::string out;
    EXPECT_EQ(d.command("--stop", &out), 0) << out;
    EXPECT_EQ(d.wait_exit(), 0) << d.text();
}

// A disk killed while mounted leaves its mount behind (every access fails
// with ENOTCONN); the next run takes the letter back, fixed or automatic,
// with the files served again. Before, a fixed letter ended with 11 ("taken
// by another disk" in the tray) and an automatic one moved to the next free
// letter (Z to Y), breaking every path into the disk.
TEST(disk_run, KilledDiskLeavesNoLetterBehind)
{
    REQUIRE_FUSE();
    const struct {
        const char *name;
        std::string settings;
        char letter;
    } cases[] = {
        {"fixed letter", "letter=E\n", 'E'},
        {"automatic letter", "letter=auto\n", 'Z'},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        RunDisk d(k.settings);
        d.drive = d.drives + "/" + k.letter;
        ASSERT_TRUE(d.clip("c.lirvo", SMALL));
        ASSERT_TRUE(d.add(d.folder));
        ASSERT_TRUE(d.start_run()) << d.text();
        ASSERT_TRUE(d.on(k.letter));
        kill(d.pid, SIGKILL);
        EXPECT_EQ(d.wait_exit(), -1);
        // Still in the mount table, answering nothing.
        ASSERT_TRUE(d.on(k.letter));
        int status;
        const std::string dead = sh("ls " + q(d.drive) + " 2>&1", &status);
        EXPECT_NE(status, 0);
        EXPECT_NE(dead.find("Transport endpoint is not connected"), std::string::npos) << dead;

        ASSERT_TRUE(d.start_run()) << d.text();
        EXPECT_TRUE(d.on(k.letter));
        EXPECT_NE(d.text().find(": the mount of a disk that ended without unmounting was removed\n"),
                  std::string::npos)
            << d.text();
        EXPECT_EQ(count_of(disktest::slurp("/proc/self/mountinfo"), " " + d.drives + "/"), 1);
        EXPECT_NE(disktest::slurp(d.conf + "/disk.ini").find(k.letter == 'Z' ? "auto_letter=Z\n" : "letter=E\n"),
                  std::string::npos)
            << disktest::slurp(d.conf + "/disk.ini");
        sh("ls " + q(d.drive + "/F"));
        ASSERT_TRUE(d.wait_log("c.lirvo: ready")) << d.text();
        EXPECT_EQ(sh("ls " + q(d.drive + "/F")), "c\n");
        std::string out;
        EXPECT_EQ(d.command("--stop", &out), 0) << out;
        EXPECT_EQ(d.wait_exit(), 0) << d.text();
        EXPECT_FALSE(d.mounted());
    }
}

// The letter checks of the tray's settings window read the mount table
// alone: a running disk that answers nothing (here stopped) does not hold
// them. Before, every check asked each mount of the disk whether its server
// was gone, and waited as long as the disk did (the window froze with it).
TEST(disk_run, LetterChecksDoNotAskTheDisk)
{
    REQUIRE_FUSE();
    Disk d;
    ASSERT_TRUE(d.clip("c.lirvo", SMALL));
    ASSERT_TRUE(d.start()) << d.text();
    disktest::EnvGuard env;
    env.set("DNGDISK_DRIVES", d.drives);
    ASSERT_EQ(kill(d.pid, SIGSTOP), 0);
    const pid_t child = fork();
    if (child == 0)
        _exit(disk_letter_usable(u'E') == 0 && disk_drive_is_ours(u'E') == 1 && disk_letter_usable(u'F') == 1 ? 0
                                                                                                            : 1);
    ASSERT_GT(child, 0);
    // Up to 30 s: only checks held by the stopped disk take longer.
    int status = -1;
    bool ended = false;
    for (int i = 0; i < 300 && !ended; i++) {
        ended = waitpid(child, &status, WNOHANG) == child;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(d.pid, SIGCONT);
    if (!ended)
        waitpid(child, &status, 0);
    EXPECT_TRUE(ended) << "the letter checks waited for the stopped disk";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(d.stop(), 0) << d.text();
}

// The stop object is the user's own: another user cannot stop the disk, a
// name put in its place is refused by --stop and made anew by a run, a
// lock left by a killed run does not hold the next one, and without a
// private runtime folder only signals stop the disk.
TEST(disk_run, StopObjectPerUser)
{
    REQUIRE_FUSE();
    RunDisk d;
    ASSERT_TRUE(d.add(d.folder));
    std::string out;
    // Left behind: a lock file, and a regular file at the event's name.
    vxtest::write_file(d.runtime + "/orvistudio-dngdisk.lock", "", 0);
    vxtest::write_file(d.runtime + "/orvistudio-dngdisk-stop", "x", 1);
    EXPECT_EQ(d.command("--stop", &out), 1);
    EXPECT_NE(out.find("refused"), std::string::npos) << out;
    ASSERT_TRUE(d.start_run()) << d.text();
    struct stat st;
    ASSERT_EQ(lstat((d.runtime + "/orvistudio-dngdisk-stop").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    if (geteuid() == 0 && vxtest::run("command -v setpriv >/dev/null") == 0) {
        // A copy of the program that user 65534 may run.
        vxtest::TempDir pub;
        chmod(pub.path().c_str(), 0755);
        const std::string copy = pub.file("dngdisk");
        ASSERT_EQ(vxtest::run("cp " + q(vxtest::bin("dngdisk")) + " " + q(copy) + " && chmod 755 " + q(copy)), 0);
        const std::string as_nobody = "setpriv --reuid 65534 --regid 65534 --clear-groups ";
        // (Where the temporary folder is closed to that user, it cannot run.)
        const bool runs = vxtest::run(as_nobody + "test -x " + q(copy)) == 0;
        for (const std::string &env : {d.env(), std::string("TMPDIR=" + pub.path() + " ")}) {
            if (!runs)
                break;
            SCOPED_TRACE(env);
            const int rc = vxtest::run(env + as_nobody + q(copy) + " --stop 2>/dev/null");
            EXPECT_EQ(rc, 1);
        }
        EXPECT_TRUE(d.mounted());
        EXPECT_EQ(d.text().find("stop requested"), std::string::npos) << d.text();
    }
    // A link put in place of the FIFO is refused; the disk runs on.
    ASSERT_EQ(rename((d.runtime + "/orvistudio-dngdisk-stop").c_str(), (d.runtime + "/fifo").c_str()), 0);
    ASSERT_EQ(symlink((d.runtime + "/fifo").c_str(), (d.runtime + "/orvistudio-dngdisk-stop").c_str()), 0);
    EXPECT_EQ(d.command("--stop", &out), 1);
    EXPECT_NE(out.find("refused"), std::string::npos) << out;
    EXPECT_TRUE(d.mounted());
    EXPECT_EQ(d.stop(), 0) << d.text();

    // A runtime folder others may write: no stop object; signals still work.
    chmod(d.runtime.c_str(), 0777);
    ASSERT_TRUE(d.start_run()) << d.text();
    EXPECT_TRUE(d.wait_log("[dngdisk] no stop object (")) << d.text();
    EXPECT_EQ(d.command("--stop", &out), 1);
    EXPECT_TRUE(d.mounted());
    EXPECT_EQ(d.stop(), 0) << d.text();
    chmod(d.runtime.c_str(), 0700);
}

// A new letter setting ends the run with 14; the next run mounts on it.
TEST(disk_run, RemountOnTheNewLetter)
{
    REQUIRE_FUSE();
    RunDisk d;
    ASSERT_TRUE(d.add(d.folder));
    ASSERT_TRUE(d.start_run()) << d.text();
    d.settings("letter=F\n");
    EXPECT_EQ(d.wait_exit(), 14) << d.text();
    EXPECT_FALSE(d.on('E'));
    d.drive = d.drives + "/F";
    ASSERT_TRUE(d.start_run()) << d.text();
    EXPECT_TRUE(d.on('F'));
    std::string out;
    EXPECT_EQ(d.command("--stop", &out), 0) << out;
    EXPECT_EQ(d.wait_exit(), 0) << d.text();
}

// Configuration files the disk cannot read (mode 0, with root's right to
// read any file taken from the disk) leave the disk as it runs until they
// can be read: an edit of folders.txt made meanwhile removes its folder
// only then. A disk.ini unreadable at start mounts on an automatic letter
// and, once readable, remounts on its fixed letter. Before, that disk.ini
// was never read while the disk ran: its identity at start counted as read,
// so the disk stayed on the automatic letter until it was started again.
TEST(disk_run, UnreadableFilesWaitUntilReadable)
{
    REQUIRE_FUSE();
    std::string wrapper;
    if (geteuid() == 0) {
        if (vxtest::run("command -v setpriv >/dev/null") != 0)
            GTEST_SKIP() << "skipped: setpriv is not installed";
        wrapper = "setpriv --bounding-set=-dac_override,-dac_read_search ";
    }
    RunDisk d;
    const std::string ini = d.conf + "/disk.ini", list = d.conf + "/folders.txt";
    const std::string G = d.tree.dir("G");
    ASSERT_TRUE(d.add(d.folder));
    ASSERT_TRUE(d.add(G));
    ASSERT_EQ(chmod(ini.c_str(), 0), 0);
    d.drive = d.drives + "/Z";
    ASSERT_TRUE(d.start_run(wrapper)) << d.text();
    ASSERT_TRUE(d.on('Z')) << d.text();
    EXPECT_NE(d.text().find("[dngdisk] cannot read " + ini), std::string::npos) << d.text();
    ASSERT_EQ(chmod(ini.c_str(), 0644), 0);
    ASSERT_TRUE(d.wait_log("[dngdisk] drive letter setting changed: remount\n")) << d.text();
    EXPECT_EQ(d.wait_exit(), 14) << d.text();
    EXPECT_EQ(disktest::slurp(ini), "letter=E\n");

    d.drive = d.drives + "/E";
    ASSERT_TRUE(d.start_run(wrapper)) << d.text();
    ASSERT_TRUE(d.on('E'));
    // folders.txt without G, and disk.ini with another letter, put in
    // place unreadable.
    const auto put_unreadable = [&d](const std::string &path, const std::string &bytes) {
        const std::string tmp = d.tree.path("unreadable");
        return vxtest::write_file(tmp, bytes.data(), bytes.size()) && chmod(tmp.c_str(), 0) == 0 &&
               rename(tmp.c_str(), path.c_str()) == 0;
    };
    std::string text = disktest::slurp(list);
    const size_t g = text.find("\nG\t");
    ASSERT_NE(g, std::string::npos) << text;
    text.erase(g + 1, text.find('\n', g + 1) - g);
    ASSERT_TRUE(put_unreadable(list, text));
    ASSERT_TRUE(put_unreadable(ini, "letter=F\n"));
    // A clip copied in is planned after four polls of the watcher.
    const std::string src = d.tree.path("src.lirvo");
    ASSERT_TRUE(d.clip(src, SMALL));
    ASSERT_EQ(vxtest::run("cp " + q(src) + " " + q(d.folder + "/c.lirvo")), 0);
    ASSERT_TRUE(d.wait_log("c.lirvo: ready")) << d.text();
    EXPECT_EQ(sh("ls " + q(d.drive)), "F\nG\n");
    EXPECT_EQ(d.text().find("removed"), std::string::npos) << d.text();
    EXPECT_EQ(d.text().find("remount"), std::string::npos) << d.text();

    ASSERT_EQ(chmod(list.c_str(), 0644), 0);
    ASSERT_TRUE(d.wait_log("[dngdisk] folder G: removed\n")) << d.text();
    EXPECT_EQ(sh("ls " + q(d.drive)), "F\n");
    EXPECT_TRUE(d.mounted());
    ASSERT_EQ(chmod(ini.c_str(), 0644), 0);
    ASSERT_TRUE(d.wait_log("[dngdisk] drive letter setting changed: remount\n")) << d.text();
    EXPECT_EQ(d.wait_exit(), 14) << d.text();
}

}  // namespace
