// The virtual disk mounted for real: dngdisk --mount on a folder of clips
// through FUSE under a temporary folder, read with ordinary tools and
// compared with the converter's own export; always unmounted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/disk/disk_mount_util.h"

namespace dt = disktest;
using disktest::SMALL;

namespace {

using disktest::Disk;
using disktest::q;
using disktest::sh;

// Every ready clip is a folder of exactly the converter's files; the tree
// mirrors real directories without hidden ones or plain files; clips that
// do not export are absent (clips that have not settled: disk_watch).
TEST(disk_mount, ServesTheExport)
{
    REQUIRE_FUSE();
    Disk d;
    ASSERT_TRUE(d.clip("demo.lirvo", disktest::DEMO));
    ASSERT_TRUE(d.clip("sub/small.lirvo", SMALL));
    ASSERT_TRUE(d.clip(".hidden/h.lirvo", SMALL));
    ASSERT_TRUE(d.clip("x.lirvo", SMALL));
    // Not an intact recording (no fast plan), and no frame exports.
    ASSERT_TRUE(d.clip("bad.lirvo", "--preset frames --frames 3 --size 64x48 --rows 48 --full-area --flip-slice 0 "
                                    "--flip-slice 1 --flip-slice 2 --no-trailer"));
    ASSERT_EQ(vxtest::run("mkdir " + q(d.folder + "/x") + " && echo hi > " + q(d.folder + "/plain.txt") + " && mkdir \"$(printf " +
                          q(d.folder + "/\\377") + ")\""),
              0);
    ASSERT_TRUE(d.start()) << d.text();
    const std::string E = d.drive;

    EXPECT_EQ(sh("findmnt -no SOURCE,FSTYPE " + q(E)), "orvistudio fuse.dngdisk\n");
    EXPECT_EQ(sh("findmnt -no OPTIONS " + q(E)).rfind("ro,", 0), 0u);
    EXPECT_EQ(sh("ls " + q(E)), "F\n");
    // Listing registers the clips; planning runs in the background.
    sh("ls " + q(E + "/F") + " " + q(E + "/F/sub"));
    ASSERT_TRUE(d.wait_log("demo.lirvo: ready") && d.wait_log("small.lirvo: ready") &&
                d.wait_log("bad.lirvo: skipped"))
        << d.text();
    EXPECT_EQ(sh("ls " + q(E + "/F")), "demo\nsub\nx\n");
    EXPECT_EQ(sh("ls " + q(E + "/F/sub")), "small\n");
    EXPECT_NE(d.text().find("bad.lirvo: skipped (0 files, "), std::string::npos) << d.text();
    EXPECT_NE(d.text().find("no whole frame"), std::string::npos) << d.text();
    EXPECT_EQ(d.text().find("/h.lirvo"), std::string::npos) << d.text();

    // Names, sizes and bytes of the export; dcraw reads a mounted DNG.
    const std::string V = d.exported("demo.lirvo"), M = E + "/F/demo";
    EXPECT_EQ(sh("cd " + q(M) + " && stat -c '%n %s' *"), sh("cd " + q(V) + " && stat -c '%n %s' *"));
    EXPECT_EQ(sh("ls -U " + q(M) + " | head -3"), "A001-00000000.DNG\nA001-00000001.DNG\nA001-00000002.DNG\n");
    int status;
    const std::string diff = sh("diff -r " + q(M) + " " + q(V) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << diff;
    EXPECT_EQ(vxtest::run("dcraw -i -v " + q(M + "/A001-00000007.DNG") + " | grep -q 'Image size:  *640 x 360'"), 0);
    EXPECT_EQ(sh("cd " + q(M) + " && ls | xargs -P 8 -n 4 sha256sum | sort"),
              sh("cd " + q(V) + " && ls | xargs -P 8 -n 4 sha256sum | sort"));
    EXPECT_EQ(sh("cmp " + q(E + "/F/sub/small/A001-00000003.DNG") + " " +
                 q(d.exported("sub/small.lirvo") + "/A001-00000003.DNG") + " && echo same"),
              "same\n");

    // Read-only everywhere, directories and names.
    const struct {
        const char *name;
        std::string cmd;
        std::string err;
    } cases[] = {
        {"touch", "touch " + q(E + "/F/new"), "Read-only file system"},
        {"touch of a DNG", "touch " + q(M + "/A001-00000000.DNG"), "Read-only file system"},
        {"mkdir", "mkdir " + q(E + "/F/dir"), "Read-only file system"},
        {"rm", "rm -f " + q(M + "/A001-00000000.DNG"), "Read-only file system"},
        {"echo >", "(echo x > " + q(M + "/A001-00000000.DNG") + ")", "Read-only file system"},
        {"echo > at the root", "(echo x > " + q(E + "/new") + ")", "Read-only file system"},
        {"cat of a folder", "cat " + q(E + "/F"), "Is a directory"},
        {"hidden directory", "ls " + q(E + "/F/.hidden"), "No such file or directory"},
        {"a DNG as a directory", "ls " + q(M + "/A001-00000000.DNG/x"), "Not a directory"},
        {"plain files are not shown", "ls " + q(E + "/F/plain.txt"), "No such file or directory"},
        {"a clip that does not export", "ls " + q(E + "/F/bad"), "No such file or directory"},
        {"an unknown folder", "ls " + q(E + "/G"), "No such file or directory"},
        {"a real name in another case", "ls " + q(E + "/F/SUB"), "No such file or directory"},
        {"an over-long name", "ls " + q(E + "/F/" + std::string(300, 'a')), "No such file or directory"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        const std::string out = sh(k.cmd + " 2>&1", &status);
        EXPECT_NE(status, 0) << out;
        EXPECT_NE(out.find(k.err), std::string::npos) << out;
    }
    // The folder and the names inside a clip folder match in any case; a
    // real directory beside a clip of its name wins.
    EXPECT_EQ(sh("stat -c %s " + q(E + "/f/demo/a001-00000000.dng")), sh("stat -c %s " + q(V + "/A001-00000000.DNG")));
    EXPECT_EQ(sh("stat -c %F " + q(E + "/F/x")), "directory\n");
    EXPECT_EQ(sh("ls -a " + q(E + "/F/x")), ".\n..\n");
    EXPECT_EQ(sh("stat -c '%a %U' " + q(M) + " " + q(M + "/A001-00000000.DNG")),
              "555 " + sh("id -un").substr(0, sh("id -un").size() - 1) + "\n444 " +
                  sh("id -un").substr(0, sh("id -un").size() - 1) + "\n");

    // Free space, reads at and past the end, reads anywhere.
    EXPECT_EQ(sh("df -B1 --output=size,avail " + q(E) + " | tail -1 | tr -s ' '"), "1099511627776 0\n");
    const long long size = atoll(sh("stat -c %s " + q(V + "/A001-00000000.DNG")).c_str());
    for (long long skip : {size, size + 1, size + 100000}) {
        SCOPED_TRACE(skip);
        EXPECT_EQ(sh("dd if=" + q(M + "/A001-00000000.DNG") + " iflag=skip_bytes skip=" + std::to_string(skip) +
                     " 2>/dev/null | wc -c"),
                  "0\n");
    }
    for (const char *piece : {"skip=1 count=1", "skip=4097 count=3", "skip=12345 count=100000"}) {
        SCOPED_TRACE(piece);
        const std::string dd = " iflag=skip_bytes,count_bytes bs=4096 " + std::string(piece) + " 2>/dev/null | sha256sum";
        EXPECT_EQ(sh("dd if=" + q(M + "/A001-00000009.DNG") + dd), sh("dd if=" + q(V + "/A001-00000009.DNG") + dd));
    }
    // 1,000 opens at once: 100 threads, ten files each held open together.
    const std::string want = dt::slurp(V + "/A001-00000001.DNG");
    std::atomic<int> same{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 100; t++)
        readers.emplace_back([&] {
            int fds[10];
            for (int &fd : fds)
                fd = open((M + "/A001-00000001.DNG").c_str(), O_RDONLY);
            for (int fd : fds) {
                std::string got(want.size() + 10, 0);
                ssize_t n = 0, r;
                while (fd >= 0 && (r = read(fd, &got[(size_t)n], got.size() - (size_t)n)) > 0)
                    n += r;
                got.resize(n > 0 ? (size_t)n : 0);
                if (fd >= 0 && got == want)
                    same++;
                if (fd >= 0)
                    close(fd);
            }
        });
    for (auto &t : readers)
        t.join();
    EXPECT_EQ(same.load(), 1000);

    EXPECT_EQ(d.stop(), 0) << d.text();
    EXPECT_NE(d.text().find("[dngdisk] unmounted (exit 0)\n"), std::string::npos) << d.text();
    EXPECT_FALSE(d.mounted());
}

// A damaged frame of a fast plan is served from the checked plan: the read
// waits for the check pass and the bytes equal the export.
TEST(disk_mount, DamagedFrameWaitsForTheFullPlan)
{
    REQUIRE_FUSE();
    Disk d;
    ASSERT_TRUE(d.clip("flip.lirvo", std::string(SMALL) + " --flip-slice 3 --flip-slice 9"));
    const std::string M = d.drive + "/F/flip", V = d.exported("flip.lirvo");
    // The check pass is held back until the read below waits for it.
    ASSERT_TRUE(d.start("DNGDISK_CHECK_DELAY_MS=600000 DNGDISK_AHEAD=0")) << d.text();
    sh("ls " + q(d.drive + "/F"));
    ASSERT_TRUE(d.wait_log("flip.lirvo: ready, fast plan")) << d.text();
    EXPECT_EQ(sh("cmp " + q(M + "/A001-00000003.DNG") + " " + q(V + "/A001-00000003.DNG") + " 2>&1 && echo same"),
              "same\n");
    EXPECT_TRUE(d.wait_log("flip.lirvo: checked ok (CRC ")) << d.text();
    int status;
    const std::string diff = sh("diff -r " + q(M) + " " + q(V) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << diff;
    EXPECT_EQ(d.stop(), 0);
    EXPECT_NE(d.text().find(", waits for full plan 1\n"), std::string::npos) << d.text();
    EXPECT_NE(d.text().find("2 bad frames"), std::string::npos) << d.text();
}

// A clip's folder and files carry the clip's modification time, also one
// before 1970 (served as the year 60415 before) or past 2106.
TEST(disk_mount, ClipTimesBefore1970AndFarAhead)
{
    REQUIRE_FUSE();
    Disk d;
    const struct {
        const char *name, *time;
    } cases[] = {
        {"old", "1960-06-01 12:00:00.25"},
        {"epoch", "1969-12-31 23:59:59.9"},
        {"late", "2150-01-01 00:00:01"},
    };
    for (const auto &c : cases) {
        const std::string clip = d.folder + "/" + c.name + ".lirvo";
        ASSERT_TRUE(d.clip(std::string(c.name) + ".lirvo", SMALL));
        ASSERT_EQ(vxtest::run("touch -d " + q(std::string(c.time) + " UTC") + " " + q(clip)), 0);
    }
    ASSERT_TRUE(d.start()) << d.text();
    const std::string F = d.drive + "/F";
    sh("ls " + q(F));
    for (const auto &c : cases)
        ASSERT_TRUE(d.wait_log(std::string(c.name) + ".lirvo: ready")) << d.text();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string y = sh("TZ=UTC stat -c %y " + q(d.folder + "/" + c.name + ".lirvo"));
        EXPECT_EQ(y.rfind(c.time, 0), 0u) << y;
        // Modification and change time of the folder and of a DNG.
        const std::string M = F + "/" + c.name, want = y.substr(0, y.size() - 1) + " " + y;
        EXPECT_EQ(sh("TZ=UTC stat -c '%y %z' " + q(M) + " " + q(M + "/A001-00000000.DNG")), want + want);
    }
    EXPECT_EQ(d.stop(), 0) << d.text();
}

// A frame that the check pass finds unreadable is repeated by the export,
// and the DNG after it then carries the timecode text: 62 bytes more than
// the fast plan said. A read of that DNG opened under the fast plan waited
// for the check and was then served the checked DNG cut at the old size
// (6924 of 6986 bytes, no error); it now fails, and an open after the
// check reads the whole DNG.
TEST(disk_mount, SizeChangedByTheCheckFailsTheOpenRead)
{
    REQUIRE_FUSE();
    Disk d;
    ASSERT_TRUE(d.clip("b.lirvo", "--preset frames --frames 8 --size 64x48 --rows 48 --full-area --flip-slice 3"));
    const std::string M = d.drive + "/F/b", V = d.exported("b.lirvo");
    ASSERT_TRUE(d.start("DNGDISK_CHECK_DELAY_MS=600000 DNGDISK_AHEAD=0")) << d.text();
    sh("ls " + q(d.drive + "/F"));
    ASSERT_TRUE(d.wait_log("b.lirvo: ready, fast plan")) << d.text();
    EXPECT_EQ(sh("stat -c %s " + q(M + "/A001-00000004.DNG")), "6924\n");
    EXPECT_EQ(sh("stat -c %s " + q(V + "/A001-00000004.DNG")), "6986\n");
    int status;
    const std::string out = sh("cat " + q(M + "/A001-00000004.DNG") + " 2>&1 >/dev/null", &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("Input/output error"), std::string::npos) << out;
    ASSERT_TRUE(d.wait_log("b.lirvo: checked ok (CRC ")) << d.text();
    EXPECT_NE(d.text().find("[dngdisk] slot 4: size changed by the full plan while open\n"), std::string::npos)
        << d.text();
    // The file's old length leaves the kernel's cache within a second.
    for (int i = 0; i < 100 && sh("stat -c %s " + q(M + "/A001-00000004.DNG")) != "6986\n"; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string diff = sh("diff -r " + q(M) + " " + q(V) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << diff;
    EXPECT_EQ(d.stop(), 0);
}

// A program that keeps the DNG open under the fast plan and reads it again
// after the check makes the kernel ask that open file for its size. It
// answered with the fast plan's 6924 bytes, which the kernel then kept for
// every stat and open for a second: a fresh cat gave the new DNG cut at
// 6924 bytes, with no error. Stat and fresh opens now see the checked DNG
// whole at once, while the old open's reads still fail.
TEST(disk_mount, SizeChangedByTheCheckStaysForOpenFiles)
{
    REQUIRE_FUSE();
    Disk d;
    ASSERT_TRUE(d.clip("b.lirvo", "--preset frames --frames 8 --size 64x48 --rows 48 --full-area --flip-slice 3"));
    const std::string F = d.drive + "/F/b/A001-00000004.DNG", V = d.exported("b.lirvo") + "/A001-00000004.DNG";
    ASSERT_TRUE(d.start("DNGDISK_CHECK_DELAY_MS=600000 DNGDISK_AHEAD=0")) << d.text();
    sh("ls " + q(d.drive + "/F"));
    ASSERT_TRUE(d.wait_log("b.lirvo: ready, fast plan")) << d.text();
    EXPECT_EQ(sh("stat -c %s " + q(F)), "6924\n");
    const int fd = open(F.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char buf[65536];
    // The first read waits for the check; both end with an I/O error.
    errno = 0;
    EXPECT_EQ(read(fd, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EIO);
    ASSERT_TRUE(d.wait_log("b.lirvo: checked ok (CRC ")) << d.text();
    errno = 0;
    EXPECT_EQ(pread(fd, buf, sizeof buf, 0), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(sh("stat -c %s " + q(F)), "6986\n");
    int status;
    const std::string got = d.tree.path("got");
    sh("cat " + q(F) + " > " + q(got), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sh("stat -c %s " + q(got)), "6986\n");
    EXPECT_EQ(vxtest::run("cmp -s " + q(got) + " " + q(V)), 0);
    close(fd);
    EXPECT_EQ(d.stop(), 0);
}

// The kernel reads a file in whole pages and takes a read that ends early for
// the file's end, for every open of it. A DNG of 8184 bytes under the fast
// plan is 8246 after the check; with its first two pages read by another
// program (one that reads only what it needs), a program that had it open
// since the fast plan got the third page, at 8192, through its own open:
// that read answered 0 bytes, so the program read 8192 bytes with no error,
// and stat and every fresh open then had the DNG cut at 8192. The old open's
// read fails now, and the DNG keeps its size for everyone.
TEST(disk_mount, GrownDngReadPastItsOldSizeThroughAnOldOpen)
{
    REQUIRE_FUSE();
    Disk d;
    // 68 x 60 samples of 10 bits: 8184 bytes, 8246 with the timecode text,
    // so that a page starts between the two sizes.
    ASSERT_TRUE(d.clip("b.lirvo", "--preset frames --frames 8 --size 68x60 --rows 60 --full-area --flip-slice 3"));
    const std::string M = d.drive + "/F/b", F = M + "/A001-00000004.DNG", V = d.exported("b.lirvo");
    ASSERT_EQ(sh("stat -c %s " + q(V + "/A001-00000004.DNG")), "8246\n");
    ASSERT_TRUE(d.start("DNGDISK_CHECK_DELAY_MS=600000 DNGDISK_AHEAD=0")) << d.text();
    sh("ls " + q(d.drive + "/F"));
    ASSERT_TRUE(d.wait_log("b.lirvo: ready, fast plan")) << d.text();
    ASSERT_EQ(sh("stat -c %s " + q(F)), "8184\n");
    // Block sizes of a reader: one page, cat's and cp's, a large one.
    const size_t blocks[] = {4096, 65536, 1 << 20};
    int old_fd[3];
    for (int &fd : old_fd) {
        fd = open(F.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
    }
    // Reading the bad frame brings the check forward.
    sh("cat " + q(M + "/A001-00000003.DNG") + " >/dev/null 2>&1");
    ASSERT_TRUE(d.wait_log("b.lirvo: checked ok (CRC ")) << d.text();
    std::vector<char> buf(1 << 20);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE("blocks of " + std::to_string(blocks[i]));
        // Another program reads the first two pages alone.
        const int other = open(F.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        posix_fadvise(other, 0, 0, POSIX_FADV_RANDOM);
        EXPECT_EQ(pread(other, buf.data(), 4096, 0), 4096);
        EXPECT_EQ(pread(other, buf.data(), 4096, 4096), 4096);
        close(other);
        size_t total = 0;
        ssize_t got;
        errno = 0;
        while ((got = read(old_fd[i], buf.data(), blocks[i])) > 0)
            total += (size_t)got;
        EXPECT_EQ(got, -1) << total << " bytes, then the end";
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(sh("stat -c %s " + q(F)), "8246\n");
        const std::string got_path = d.tree.path("got");
        int status;
        sh("cat " + q(F) + " > " + q(got_path), &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(vxtest::run("cmp -s " + q(got_path) + " " + q(V + "/A001-00000004.DNG")), 0);
    }
    for (int fd : old_fd)
        close(fd);
    EXPECT_NE(d.text().find("[dngdisk] slot 4: read past its 8184 bytes, which are now 8246\n"), std::string::npos)
        << d.text();
    EXPECT_EQ(d.stop(), 0);
}

// A clip changed under open files fails its reads rather than serving a
// wrong byte.
TEST(disk_mount, ClipTruncatedWhileOpen)
{
    REQUIRE_FUSE();
    Disk d;
    ASSERT_TRUE(d.clip("c.lirvo", SMALL));
    ASSERT_TRUE(d.start("DNGDISK_AHEAD=0")) << d.text();
    sh("ls " + q(d.drive + "/F"));
    ASSERT_TRUE(d.wait_log("c.lirvo: ready")) << d.text();
    const std::string M = d.drive + "/F/c", V = d.exported("c.lirvo");
    // Open first, then cut the clip to its first kilobytes and read.
    int status;
    const std::string out = sh("exec 3<" + q(M + "/A001-00000010.DNG") + " && truncate -s 2000 " +
                                   q(d.folder + "/c.lirvo") + " && cat <&3 > " + q(d.tree.path("got")) + " 2>/dev/null",
                               &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(vxtest::run("cmp -s " + q(d.tree.path("got")) + " " + q(V + "/A001-00000010.DNG")), 0);
    EXPECT_EQ(dt::slurp(d.tree.path("got")), "");
    EXPECT_EQ(d.stop(), 0);
}

// A clip replaced by another of the same name under an open sound file:
// the open file goes on giving the sound it was opened for, whole. Before,
// the new plan rewrote the cache file in place and the reader got the old
// file's head and the new clip's rest (77,768 bytes either way: no error).
TEST(disk_mount, ReplacedClipKeepsOpenExtrasWhole)
{
    REQUIRE_FUSE();
    Disk d;
    const std::string sound = std::string(SMALL) + " --audio-gen 48000:2:1";
    ASSERT_TRUE(d.clip("c.lirvo", sound));
    const std::string other = d.tree.path("other.lirvo");
    ASSERT_TRUE(d.clip(other, sound + " --seed 7"));
    ASSERT_TRUE(d.start("DNGDISK_AHEAD=0")) << d.text();
    sh("ls " + q(d.drive + "/F"));
    ASSERT_TRUE(d.wait_log("c.lirvo: ready")) << d.text();
    const std::string V = d.exported("c.lirvo");
    const std::string want = dt::slurp(V + "/A001.wav");
    ASSERT_GT(want.size(), 10000u);

    const int fd = open((d.drive + "/F/c/A001.wav").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string got(want.size() + 100, '\0');
    ASSERT_EQ(pread(fd, &got[0], 1000, 0), 1000);
    ASSERT_EQ(rename(other.c_str(), (d.folder + "/c.lirvo").c_str()), 0);
    // Planned again: the new sound is in the cache folder.
    ASSERT_TRUE(d.wait_log("c.lirvo: ready", 2)) << d.text();
    EXPECT_NE(dt::slurp(d.drive + "/F/c/A001.wav"), want);
    // The rest is read from the disk, not from pages kept by the kernel.
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ssize_t n = 1000, r;
    while ((r = pread(fd, &got[(size_t)n], got.size() - (size_t)n, n)) > 0)
        n += r;
    close(fd);
    got.resize((size_t)n);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the open sound file mixes two clips";
    EXPECT_EQ(d.stop(), 0) << d.text();
}

// The same for a sound file: a clip replaced by a longer recording under a
// sound file kept open. The old open read its sound to its end, and that end
// (a read answered short at 77,768 bytes) became the file's size for every
// reader: stat and a fresh cat gave the new, longer sound cut there with no
// error. The old open's read past its end fails now.
TEST(disk_mount, ReplacedByALongerClipKeepsTheNewSoundWhole)
{
    REQUIRE_FUSE();
    Disk d;
    const std::string sound = std::string(SMALL) + " --audio-gen 48000:2:1";
    ASSERT_TRUE(d.clip("c.lirvo", sound));
    const std::string longer = d.tree.path("longer.lirvo");
    ASSERT_TRUE(d.clip(longer, sound + " --seed 7 --frames 40"));
    ASSERT_TRUE(d.start("DNGDISK_AHEAD=0")) << d.text();
    sh("ls " + q(d.drive + "/F"));
    ASSERT_TRUE(d.wait_log("c.lirvo: ready")) << d.text();
    const std::string W = d.drive + "/F/c/A001.wav";
    ASSERT_EQ(sh("stat -c %s " + q(W)), "77768\n");
    const int fd = open(W.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<char> buf(65536);
    ASSERT_EQ(pread(fd, buf.data(), 1000, 0), 1000);
    ASSERT_EQ(rename(longer.c_str(), (d.folder + "/c.lirvo").c_str()), 0);
    ASSERT_TRUE(d.wait_log("c.lirvo: ready", 2)) << d.text();
    const std::string want = dt::slurp(d.exported("c.lirvo") + "/A001.wav");
    ASSERT_GT(want.size(), 77768u);
    const std::string size = std::to_string(want.size()) + "\n";
    for (int i = 0; i < 100 && sh("stat -c %s " + q(W)) != size; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(sh("stat -c %s " + q(W)), size);
    // The rest through the old open, from the disk rather than kept pages.
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    off_t at = 1000;
    ssize_t got;
    errno = 0;
    while ((got = pread(fd, buf.data(), buf.size(), at)) > 0)
        at += got;
    EXPECT_EQ(got, -1) << at << " bytes, then the end";
    EXPECT_EQ(errno, EIO);
    close(fd);
    EXPECT_EQ(sh("stat -c %s " + q(W)), size);
    EXPECT_TRUE(dt::slurp(W) == want) << dt::slurp(W).size() << " bytes";
    EXPECT_NE(d.text().find("[dngdisk] A001.wav: read past its 77768 bytes, which are now "), std::string::npos)
        << d.text();
    EXPECT_EQ(d.stop(), 0) << d.text();
}

// A clip replaced by a recording of the same length, a longer and a shorter
// one while a program keeps its sound and a DNG open, and another program
// opens the new files. The kernel keeps one set of pages per path for every
// open: what the old opens read went into the new files of the other
// program (its A001.wav differed from byte 5 on, its DNG from byte 2,249),
// and the old sound read through its open stopped at the shorter sound's
// 26,568 bytes with no error. The new files read whole; an old open gives
// its own file whole or fails.
TEST(disk_mount, ReplacedClipIsNotMixedIntoTheNewFiles)
{
    REQUIRE_FUSE();
    Disk d;
    const std::string sound = std::string(SMALL) + " --audio-gen 48000:2:1";
    struct Case {
        const char *clip, *frames;  // the clip and its replacement's frames
    } cases[] = {{"a.lirvo", "12"}, {"b.lirvo", "40"}, {"c.lirvo", "4"}};
    const char *files[] = {"A001.wav", "A001-00000002.DNG"};
    std::vector<std::string> old_bytes;
    for (const Case &c : cases) {
        ASSERT_TRUE(d.clip(c.clip, sound));
        ASSERT_TRUE(d.clip(d.tree.path(std::string("new-") + c.clip), sound + " --seed 7 --frames " + c.frames));
        const std::string V = d.exported(c.clip);
        for (const char *f : files)
            old_bytes.push_back(dt::slurp(V + "/" + f));
    }
    ASSERT_TRUE(d.start("DNGDISK_AHEAD=0")) << d.text();
    sh("ls " + q(d.drive + "/F"));
    std::vector<int> old_fd;
    for (const Case &c : cases) {
        ASSERT_TRUE(d.wait_log(std::string(c.clip) + ": ready")) << d.text();
        const std::string M = d.drive + "/F/" + std::string(c.clip).substr(0, 1);
        for (const char *f : files) {
            const int fd = open((M + "/" + f).c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0) << f;
            char head[1000];
            ASSERT_EQ(pread(fd, head, sizeof head, 0), (ssize_t)sizeof head);
            old_fd.push_back(fd);
        }
    }
    vxtest::run("rm -rf " + q(d.tree.path("V")));
    for (const Case &c : cases)
        ASSERT_EQ(rename(d.tree.path(std::string("new-") + c.clip).c_str(), (d.folder + "/" + c.clip).c_str()), 0);
    std::vector<char> buf(1 << 20);
    int k = 0;
    for (const Case &c : cases) {
        ASSERT_TRUE(d.wait_log(std::string(c.clip) + ": ready", 2)) << d.text();
        const std::string M = d.drive + "/F/" + std::string(c.clip).substr(0, 1), V = d.exported(c.clip);
        for (const char *f : files) {
            SCOPED_TRACE(std::string(c.clip) + " replaced by " + c.frames + " frames, " + f);
            const std::string want = dt::slurp(V + "/" + f), F = M + "/" + f, old = old_bytes[k];
            const std::string size = std::to_string(want.size()) + "\n";
            for (int i = 0; i < 100 && sh("stat -c %s " + q(F)) != size; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_EQ(sh("stat -c %s " + q(F)), size);
            // Another program opens the new file; the old open reads on,
            // from the disk rather than kept pages.
            const int fresh = open(F.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fresh, 0);
            const int fd = old_fd[k++];
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            std::string seen = old.substr(0, 1000);
            ssize_t got;
            errno = 0;
            while ((got = pread(fd, buf.data(), buf.size(), (off_t)seen.size())) > 0)
                seen.append(buf.data(), (size_t)got);
            if (got == 0)
                EXPECT_TRUE(seen == old) << seen.size() << " bytes of " << old.size() << ", then the end";
            else
                EXPECT_TRUE(errno == EIO && old.compare(0, seen.size(), seen) == 0) << seen.size() << " bytes";
            if (want.size() < old.size())
                EXPECT_EQ(got, -1) << "the old file cannot be read whole";
            seen.clear();
            while ((got = read(fresh, buf.data(), buf.size())) > 0)
                seen.append(buf.data(), (size_t)got);
            EXPECT_EQ(got, 0);
            close(fresh);
            EXPECT_TRUE(seen == want) << seen.size() << " bytes of " << want.size() << ", first difference at "
                                      << std::mismatch(seen.begin(), seen.end(), want.begin(), want.end()).first -
                                             seen.begin();
        }
    }
    for (int fd : old_fd)
        close(fd);
    EXPECT_NE(d.text().find("/F/c/A001.wav: the clip was replaced by a shorter one while open\n"), std::string::npos)
        << d.text();
    EXPECT_EQ(d.stop(), 0) << d.text();
}

// Clips whose paths the file system tells apart but that differ only in
// case, or in a '\\' inside a name against a directory, each serve their own
// export. Before, each pair shared one cache folder: the clip planned second
// replaced the other's A001.wav, which the disk then served for both (77,768
// bytes either way, no error).
TEST(disk_mount, ClipsOfSimilarPathsKeepTheirOwnFiles)
{
    REQUIRE_FUSE();
    Disk d;
    const std::string sound = std::string(SMALL) + " --audio-gen 48000:2:1";
    const char *clips[] = {"a.lirvo", "A.lirvo", "x/y.lirvo", "x\\y.lirvo"};
    for (int i = 0; i < 4; i++)
        ASSERT_TRUE(d.clip(clips[i], sound + " --seed " + std::to_string(i + 1)));
    ASSERT_TRUE(d.start("DNGDISK_AHEAD=0")) << d.text();
    sh("ls " + q(d.drive + "/F") + " " + q(d.drive + "/F/x"));
    for (const char *c : clips)
        ASSERT_TRUE(d.wait_log(std::string("/F/") + c + ": ready")) << d.text();
    std::string sounds[4];
    for (int i = 0; i < 4; i++) {
        const std::string rel(clips[i]);
        SCOPED_TRACE(rel);
        // Each export into a folder of its own: two of them have one name.
        const std::string V = d.tree.path("V" + std::to_string(i));
        ASSERT_EQ(vxtest::run(vxtest::bin("vxconv") + " " + q(d.folder + "/" + rel) + " -o " + q(V) +
                              " --cdng >/dev/null"),
                  0);
        // The converter names its folder after the last '/' or '\\'.
        const size_t cut = rel.find_last_of("/\\");
        const std::string base = rel.substr(cut == std::string::npos ? 0 : cut + 1);
        const std::string want = V + "/" + base.substr(0, base.size() - 6);
        const std::string M = d.drive + "/F/" + rel.substr(0, rel.size() - 6);
        sounds[i] = dt::slurp(want + "/A001.wav");
        ASSERT_GT(sounds[i].size(), 10000u);
        EXPECT_EQ(sh("ls " + q(M)), sh("ls " + q(want)));
        EXPECT_EQ(sh("cd " + q(M) + " && for f in *; do cmp -s \"$f\" " + q(want) + "/\"$f\" || echo \"$f\"; done"),
                  "");
        EXPECT_TRUE(dt::slurp(M + "/A001.wav") == sounds[i]) << "another clip's sound";
    }
    EXPECT_NE(sounds[0], sounds[1]);
    EXPECT_NE(sounds[2], sounds[3]);
    // Distinct files have distinct file numbers: cmp and diff take two
    // paths with one number for one file and call them equal unread.
    EXPECT_NE(dt::inode(d.drive + "/F/a/A001.wav"), dt::inode(d.drive + "/F/A/A001.wav"));
    EXPECT_NE(dt::inode(d.drive + "/F/a"), dt::inode(d.drive + "/F/A"));
    EXPECT_NE(sh("cmp -s " + q(d.drive + "/F/a/A001.wav") + " " + q(d.drive + "/F/A/A001.wav") + " || echo differ"),
              "");
    EXPECT_EQ(d.stop(), 0) << d.text();
}

// Every name a listing shows is shown once and opens what the listing
// meant, in any mix of clips whose extensions differ in case, real
// directories and plain files; once one of two clips of one name is gone,
// the other is shown and opens. Before, x.lirvo and x.LIRVO were both listed
// as x, which opened x.lirvo alone (ls showed x twice, find saw every DNG
// twice, cp -r failed with "File exists"), and an x listed for x.LIRVO
// beside a directory x.lirvo, or beside an x.lirvo that does not plan, did
// not open at all.
TEST(disk_mount, ClipNamesShownOnce)
{
    REQUIRE_FUSE();
    Disk d;
    const std::string eight = "--preset frames --frames 8 --size 64x48 --rows 16 --full-area --seed 2";
    const std::string bad = "--preset frames --frames 3 --size 64x48 --rows 48 --full-area --flip-slice 0 "
                            "--flip-slice 1 --flip-slice 2 --no-trailer";
    // Clips (12 DNGs for SMALL, 8 for `eight`) and what the disk says of
    // them once listed (the directory x hides dirs/x.lirvo), then
    // directories and a file.
    const struct {
        const char *rel, *options, *said;
    } clips[] = {
        {"pair/x.lirvo", SMALL, "ready"},
        {"pair/x.LIRVO", eight.c_str(), "ready"},
        {"upper/x.LIRVO", SMALL, "ready"},
        {"upper/x.Lirvo", eight.c_str(), "ready"},
        {"under/x.LIRVO", SMALL, "ready"},
        {"unplanned/x.lirvo", bad.c_str(), "skipped"},
        {"unplanned/x.LIRVO", SMALL, "ready"},
        {"dirs/x.lirvo", SMALL, nullptr},
        {"dirs/y.lirvo", SMALL, "ready"},
        {"file/x.lirvo", SMALL, "ready"},
        {"gone/x.lirvo", SMALL, "ready"},
        {"gone/x.LIRVO", eight.c_str(), "ready"},
        {"moved/x.lirvo", SMALL, "ready"},
        {"moved/x.LIRVO", eight.c_str(), "ready"},
        {"link/x.LIRVO", SMALL, "ready"},
        {"hard/x.LIRVO", SMALL, nullptr},
    };
    for (const auto &c : clips)
        ASSERT_TRUE(d.clip(c.rel, c.options)) << c.rel;
    ASSERT_EQ(vxtest::run("cd " + q(d.folder) + " && mkdir under/x.lirvo dirs/x dirs/Y dirs/d dirs/D && echo hi > file/x && "
                            "ln -s x.LIRVO link/x.lirvo && ln hard/x.LIRVO hard/x.lirvo"),
              0);
    ASSERT_TRUE(d.start("DNGDISK_AHEAD=0")) << d.text();
    const std::string F = d.drive + "/F";
    // Listing registers the clips; planning runs in the background.
    sh("cd " + q(F) + " && ls pair upper under unplanned dirs file gone moved link hard");
    for (const auto &c : clips) {
        if (c.said) {
            ASSERT_TRUE(d.wait_log(std::string("/F/") + c.rel + ": " + c.said)) << d.text();
        }
    }
    ASSERT_TRUE(d.wait_log("/F/link/x.lirvo: ready")) << d.text();
    // Two names of one file are one clip, under the name the listing met first.
    for (int i = 0; i < 600 && d.text().find("/F/hard/x.lirvo: ready") == std::string::npos &&
                    d.text().find("/F/hard/x.LIRVO: ready") == std::string::npos;
         i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // What each folder lists (one line per name) and what every name listed
    // there is (a directory of n files, or "dir" for a real one).
    const struct {
        const char *dir, *listed, *opened;
    } cases[] = {
        {"pair", "x\n", "x 12\n"},
        {"upper", "x\n", nullptr},  // either clip: the file system's order decides
        {"under", "x.lirvo\n", "x.lirvo dir\n"},
        {"unplanned", "", ""},
        {"dirs", "D\nY\nd\nx\ny\n", "D dir\nY dir\nd dir\nx dir\ny 12\n"},
        {"file", "x\n", "x 12\n"},
        // A link x.lirvo beside the x.LIRVO it points at is the name x; the
        // clip it reaches is not listed again under its own spelling.
        {"link", "x\n", "x 12\n"},
        // A hard link x.lirvo beside x.LIRVO: two entries of one file, one x.
        {"hard", "x\n", "x 12\n"},
    };
    // A clip folder holds DNGs alone, a real one here nothing.
    const std::string each = "for n in $(LC_ALL=C ls); do if [ ! -d \"$n\" ]; then echo \"$n missing\"; "
                             "elif [ -z \"$(ls \"$n\")\" ]; then echo \"$n dir\"; else echo \"$n $(ls \"$n\" | wc -l)\"; "
                             "fi; done 2>&1";
    for (const auto &k : cases) {
        SCOPED_TRACE(k.dir);
        const std::string at = "cd " + q(F + "/" + k.dir) + " && ";
        EXPECT_EQ(sh(at + "LC_ALL=C ls -f | grep -v '^[.][.]*$' | LC_ALL=C sort"), k.listed);
        EXPECT_EQ(sh(at + "LC_ALL=C ls -f | LC_ALL=C sort | uniq -d"), "");
        if (k.opened) {
            EXPECT_EQ(sh(at + each), k.opened);
        } else {
            EXPECT_NE(sh(at + "ls x | wc -l"), "0\n");
        }
    }
    // A whole copy and a walk see each DNG once.
    int status;
    const std::string copy = d.tree.path("copy");
    const std::string out = sh("cp -r " + q(F + "/pair") + " " + q(copy) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(sh("ls " + q(copy + "/x") + " | wc -l"), "12\n");
    EXPECT_EQ(sh("cd " + q(F) + " && find . | sort | uniq -d | wc -l"), "0\n");

    // One of the two gone, deleted or renamed: the other one opens under x.
    ASSERT_EQ(vxtest::run("cd " + q(d.folder) + " && rm gone/x.lirvo && mv moved/x.lirvo moved/y.lirvo"), 0);
    ASSERT_TRUE(d.wait_log("/F/moved/y.lirvo: ready")) << d.text();
    const struct {
        const char *dir, *opened;
    } after[] = {
        {"gone", "x 8\n"},
        {"moved", "x 8\ny 12\n"},
    };
    for (const auto &k : after) {
        SCOPED_TRACE(k.dir);
        std::string got;
        for (int i = 0; i < 300 && got != k.opened; i++) {
            got = sh("cd " + q(F + "/" + k.dir) + " && " + each);
            if (got != k.opened)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(got, k.opened) << d.text();
    }
    EXPECT_EQ(d.stop(), 0) << d.text();
}

// A view of a folder that ignores case in names, as a camera card does
// (disk_case_view), mounted on `at` for the life of the record.
struct CaseView {
    std::string at, log;
    pid_t pid = -1;
    CaseView(const std::string &folder, const std::string &mount_point, const std::string &log_path)
        : at(mount_point), log(log_path)
    {
        mkdir(at.c_str(), 0700);
        const std::string cmd = "exec " + vxtest::bin("disk_case_view") + " " + q(folder) + " " + q(at) + " 2>" + q(log);
        pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", cmd.c_str(), (char *)nullptr);
            _exit(127);
        }
    }
    ~CaseView()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        vxtest::run("fusermount3 -u -z " + q(at) + " 2>/dev/null");
    }
    // True once it serves (false when it ended or 30 s passed).
    bool serving()
    {
        for (int i = 0; i < 300; i++) {
            if (dt::slurp(log).find("[view] mounted") != std::string::npos)
                return true;
            if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
};

// On a volume that ignores case (a camera card) a clip stored as X.LIRVO
// is one clip under every spelling: the X its listing shows opens at once,
// and once a clip of 5 frames is put in its place, X holds that clip's 5
// DNGs. Before, a lookup of X reached the file as X.lirvo, a second record
// of it that the folder's watcher, which reports X.LIRVO, never heard of:
// the listed X did not open until that record was planned too, and after
// the clip was replaced X still held the old clip's 12 DNGs, 7 of them
// unreadable and the others built from the new file by the old plan.
TEST(disk_mount, ClipOnAVolumeThatIgnoresCase)
{
    REQUIRE_FUSE();
    Disk d;
    ASSERT_TRUE(d.clip(d.tree.path("back/F/X.LIRVO"), SMALL));
    ASSERT_TRUE(d.clip(d.tree.path("five.lirvo"), "--preset frames --frames 5 --size 64x48 --rows 16 --full-area --seed 3"));
    CaseView card(d.tree.path("back"), d.tree.path("card"), d.tree.path("view.log"));
    ASSERT_TRUE(card.serving()) << dt::slurp(card.log);
    ASSERT_TRUE(d.start("DNGDISK_AHEAD=0", "--folder " + q(card.at + "/F"))) << d.text();
    const std::string F = d.drive + "/F";
    sh("ls " + q(F));
    ASSERT_TRUE(d.wait_log("/F/X.LIRVO: ready")) << d.text();
    EXPECT_EQ(sh("ls " + q(F)), "X\n");
    EXPECT_EQ(sh("ls " + q(F + "/X") + " 2>&1 | wc -l"), "12\n") << d.text();

    // The new clip is put in place under the name it is stored under.
    ASSERT_EQ(vxtest::run("cp -p " + q(d.tree.path("five.lirvo")) + " " + q(card.at + "/F/new.tmp") + " && mv " +
                          q(card.at + "/F/new.tmp") + " " + q(card.at + "/F/X.LIRVO")),
              0);
    ASSERT_TRUE(d.wait_log("/F/X.LIRVO: ready, fast plan (5 files")) << d.text();
    std::string got;
    for (int i = 0; i < 100 && got != "5\n"; i++) {
        got = sh("ls " + q(F + "/X") + " 2>&1 | wc -l");
        if (got != "5\n")
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(got, "5\n") << d.text();
    int status;
    const std::string out = sh("cat " + q(F + "/X") + "/* 2>&1 >/dev/null", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(d.stop(), 0) << d.text();
}

// On a volume that ignores case, a clip X.LIRVO that has a second name in
// another folder (a hard link, as a backup keeps) is still the X its folder
// lists: the spelling X.lirvo a lookup reaches it by names no entry of its
// own there. Before, a file of more than one name was never taken for the
// entry another spelling reaches, and X was not listed at all.
TEST(disk_mount, LinkedClipOnAVolumeThatIgnoresCase)
{
    REQUIRE_FUSE();
    Disk d;
    ASSERT_TRUE(d.clip(d.tree.path("back/F/X.LIRVO"), SMALL));
    ASSERT_EQ(vxtest::run("ln " + q(d.tree.path("back/F/X.LIRVO")) + " " + q(d.tree.path("back/kept.lirvo"))), 0);
    CaseView card(d.tree.path("back"), d.tree.path("card"), d.tree.path("view.log"));
    ASSERT_TRUE(card.serving()) << dt::slurp(card.log);
    ASSERT_TRUE(d.start("DNGDISK_AHEAD=0", "--folder " + q(card.at + "/F"))) << d.text();
    const std::string F = d.drive + "/F";
    sh("ls " + q(F));
    ASSERT_TRUE(d.wait_log("/F/X.LIRVO: ready")) << d.text();
    EXPECT_EQ(sh("ls " + q(F)), "X\n");
    EXPECT_EQ(sh("ls " + q(F + "/X") + " 2>&1 | wc -l"), "12\n") << d.text();
    EXPECT_EQ(d.stop(), 0) << d.text();
}

// The watched folder deleted or moved away and made again under its path:
// the new directory is watched. Before, the watcher ended with the deleted
// directory or followed the moved one to its new name, so a clip replaced
// in the new directory kept the old plan (12 DNGs listed for a clip of 8,
// and the old clip's sound) until the disk was restarted.
TEST(disk_mount, FolderMadeAgainIsWatched)
{
    REQUIRE_FUSE();
    const struct {
        const char *name;
        const char *away;
    } cases[] = {
        {"moved away", "mv F F.old"},
        {"deleted", "mv F/c.lirvo . && rm -rf F"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        Disk d;
        ASSERT_TRUE(d.clip("c.lirvo", SMALL));
        const std::string other = d.tree.path("other.lirvo");
        ASSERT_TRUE(d.clip(other, "--preset frames --frames 8 --size 64x48 --rows 16 --full-area --seed 7"));
        ASSERT_TRUE(d.start("DNGDISK_AHEAD=0")) << d.text();
        const std::string M = d.drive + "/F/c";
        // The DNGs listed in the clip's folder once it holds `count` (up to
        // 30 s; the listing also registers the clip).
        auto listed = [&](const char *count) {
            std::string n;
            for (int i = 0; i < 300 && n != count; i++) {
                n = sh("ls " + q(d.drive + "/F") + " >/dev/null; ls " + q(M) + " 2>/dev/null | wc -l");
                if (n != count)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            return n;
        };
        EXPECT_EQ(listed("12\n"), "12\n") << d.text();

        const std::string root = d.tree.path("");
        ASSERT_EQ(vxtest::run("cd " + q(root) + " && " + k.away + " && mkdir F && cp -p " +
                              (std::string(k.away).find("rm") != std::string::npos ? "c.lirvo" : "F.old/c.lirvo") +
                              " F/"),
                  0);
        EXPECT_EQ(listed("12\n"), "12\n") << d.text();
        // Give the disk a few polls to notice the new directory, then replace
        // the clip in it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_EQ(rename(other.c_str(), (d.folder + "/c.lirvo").c_str()), 0);
        EXPECT_EQ(listed("8\n"), "8\n") << d.text();
        const std::string V = d.exported("c.lirvo");
        int status;
        const std::string diff = sh("diff -r " + q(M) + " " + q(V) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << diff;
        EXPECT_EQ(d.stop(), 0) << d.text();
    }
}

// A top-level name is a folder's only when it is that folder's whole name
// (in any case): a longer name that begins with it, or a shorter one, is
// not found, even at the longest name a folder can have.
TEST(disk_mount, FolderNamesMatchWhole)
{
    REQUIRE_FUSE();
    Disk d;
    const std::string name(127, 'a');
    // A network folder: found again by its last path alone.
    const std::string line = name + "\t00000000\t\t\t\t" + d.folder + "\t1\n";
    const std::string conf = d.tree.path("folders.txt");
    const std::string text = "# folders\n" + line;
    vxtest::write_file(conf, text.data(), text.size());
    ASSERT_EQ(vxtest::run("mkdir " + q(d.folder + "/sub")), 0);
    ASSERT_TRUE(d.start("", "--config " + q(conf))) << d.text();
    EXPECT_EQ(sh("ls " + q(d.drive)), name + "\n");
    const struct {
        const char *name;
        std::string top;
        bool found;
    } cases[] = {
        {"the whole name", name, true},
        {"in another case", std::string(127, 'A'), true},
        {"one unit more", name + "b", false},
        {"many units more", name + std::string(200, 'a'), false},
        {"one unit less", name.substr(1), false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        int status;
        const std::string out = sh("ls " + q(d.drive + "/" + k.top) + " 2>&1", &status);
        if (k.found) {
            EXPECT_EQ(status, 0) << out;
            EXPECT_EQ(out, "sub\n");
        } else {
            EXPECT_NE(status, 0) << out;
            EXPECT_NE(out.find("No such file or directory"), std::string::npos) << out;
        }
    }
    EXPECT_EQ(d.stop(), 0) << d.text();
    EXPECT_FALSE(d.mounted());
}

// A folder list edited by hand may name two folders "Clips" and "clips":
// the root lists both and each name opens its own folder; another spelling
// still finds one. Before, "clips" opened the first folder, Clips, and
// served its clip's sound under the other folder's name.
TEST(disk_mount, FolderNamesThatDifferInCase)
{
    REQUIRE_FUSE();
    Disk d;
    const std::string sound = std::string(SMALL) + " --audio-gen 48000:2:1";
    const std::string one = d.tree.dir("one"), two = d.tree.dir("two");
    ASSERT_TRUE(d.clip(one + "/c.lirvo", sound));
    ASSERT_TRUE(d.clip(two + "/c.lirvo", sound + " --seed 7"));
    // Network folders: found again by their last path alone.
    const std::string text =
        "# folders\nClips\t00000000\t\t\t\t" + one + "\t1\nclips\t00000000\t\t\t\t" + two + "\t1\n";
    const std::string conf = d.tree.path("folders.txt");
    vxtest::write_file(conf, text.data(), text.size());
    ASSERT_TRUE(d.start("DNGDISK_AHEAD=0", "--config " + q(conf))) << d.text();
    EXPECT_EQ(sh("LC_ALL=C ls " + q(d.drive)), "Clips\nclips\n");
    // Listing registers each folder's clip; its folder appears once ready.
    for (const char *top : {"Clips", "clips"}) {
        const std::string clip = d.drive + "/" + top + "/c";
        for (int i = 0; i < 300 && vxtest::run("ls " + q(d.drive + "/" + top) + " >/dev/null; test -d " + q(clip)); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(vxtest::run("test -d " + q(clip)), 0) << d.text();
    }
    const struct {
        const char *top;
        std::string folder;
    } cases[] = {{"Clips", one}, {"clips", two}, {"CLIPS", one}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.top);
        const std::string V = d.tree.path(std::string("V-") + k.top);
        ASSERT_EQ(vxtest::run(vxtest::bin("vxconv") + " " + q(k.folder + "/c.lirvo") + " -o " + q(V) +
                              " --cdng >/dev/null"),
                  0);
        const std::string want = dt::slurp(V + "/c/A001.wav");
        ASSERT_GT(want.size(), 10000u);
        EXPECT_TRUE(dt::slurp(d.drive + "/" + k.top + "/c/A001.wav") == want) << "another folder's clip";
    }
    EXPECT_EQ(d.stop(), 0) << d.text();
}

// A folder list edited by hand may name two folders "Clips": the root lists
// the name once and it opens the first of them. Before, the root listed
// Clips twice, both opening the first folder.
TEST(disk_mount, FolderNamesListedOnce)
{
    REQUIRE_FUSE();
    Disk d;
    const std::string one = d.tree.dir("one"), two = d.tree.dir("two"), three = d.tree.dir("three");
    ASSERT_EQ(vxtest::run("mkdir " + q(one + "/a") + " " + q(two + "/b") + " " + q(three + "/c")), 0);
    // Network folders: found again by their last path alone.
    const std::string text = "# folders\nClips\t00000000\t\t\t\t" + one + "\t1\nclips\t00000000\t\t\t\t" + two +
                             "\t1\nClips\t00000000\t\t\t\t" + three + "\t1\n";
    const std::string conf = d.tree.path("folders.txt");
    vxtest::write_file(conf, text.data(), text.size());
    ASSERT_TRUE(d.start("", "--config " + q(conf))) << d.text();
    EXPECT_EQ(sh("LC_ALL=C ls -f " + q(d.drive) + " | LC_ALL=C sort"), ".\n..\nClips\nclips\n");
    EXPECT_EQ(sh("ls " + q(d.drive + "/Clips") + " " + q(d.drive + "/clips")), d.drive + "/Clips:\na\n\n" +
                                                                                    d.drive + "/clips:\nb\n");
    EXPECT_EQ(d.stop(), 0) << d.text();
}

// Modes that end before a mount: no folder, the letter's folder already a
// mount point.
TEST(disk_mount, ExitCodes)
{
    REQUIRE_FUSE();
    Disk d;
    ASSERT_TRUE(d.clip("c.lirvo", SMALL));
    {
        std::string out;
        vxtest::TempDir conf;
        const int rc = vxtest::run("LIRVO_DNGDISK_DIR=" + q(conf.path()) + " DNGDISK_DRIVES=" + q(d.drives) + " " +
                                       vxtest::bin("dngdisk") + " --mount E 2>&1",
                                   &out);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(out, "no folders: add one with --folder\n");
    }
    // Without fusermount3 on the path, and with a letter that has no folder.
    const struct {
        const char *name;
        std::string env, letter;
        int code;
        const char *text;
    } early[] = {
        {"no fusermount3", "PATH=/nonexistent", "E", 12, "[dngdisk] mount failed: fusermount3 is not available\n"},
        {"not a letter", "", "1", 16, "[dngdisk] mount failed: no folder for drive 1:\n"},
    };
    for (const auto &k : early) {
        SCOPED_TRACE(k.name);
        std::string out;
        const int rc = vxtest::run("DNGDISK_DRIVES=" + q(d.drives) + " " + k.env + " " + vxtest::bin("dngdisk") +
                                       " --mount " + k.letter + " --folder " + q(d.folder) + " --cache " +
                                       q(d.cache) + " 2>&1",
                                   &out);
        EXPECT_EQ(rc, k.code) << out;
        EXPECT_NE(out.find(k.text), std::string::npos) << out;
        EXPECT_EQ(out.find("mounted"), std::string::npos) << out;
    }
    ASSERT_TRUE(d.start()) << d.text();
    std::string out;
    const int rc = vxtest::run("DNGDISK_DRIVES=" + q(d.drives) + " " + vxtest::bin("dngdisk") +
                                   " --mount e --folder " + q(d.folder) + " --cache " + q(d.cache) + " 2>&1",
                               &out);
    EXPECT_EQ(rc, 11) << out;
    EXPECT_NE(out.find("is already a mount point"), std::string::npos) << out;
    // A folders file of --config with a folder that is gone: listed offline.
    EXPECT_EQ(d.stop(), 0);
    const std::string conf = d.tree.path("folders.txt");
    ASSERT_EQ(vxtest::run(vxtest::bin("dngdisk") + " --add-folder " + q(d.folder) + " --config-dir " +
                          q(d.tree.path("")) + " >/dev/null"),
              0);
    Disk e;
    ASSERT_TRUE(e.start("", "--config " + q(conf))) << e.text();
    EXPECT_EQ(sh("ls " + q(e.drive)), "F\n");
    EXPECT_EQ(e.stop(), 0);
}

// Standard error a pipe whose reader goes once the disk has mounted (`2>&1 |
// head -1`): the lines it logs later are lost, and it goes on serving the
// export until SIGTERM unmounts it with 0.
TEST(disk_mount, LogReaderGoneKeepsServing)
{
    REQUIRE_FUSE();
    Disk d;
    ASSERT_TRUE(d.clip("s.lirvo", SMALL));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string cmd = "DNGDISK_DRIVES=" + q(d.drives) + " exec " + vxtest::bin("dngdisk") + " --mount E --cache " +
                            q(d.cache) + " --folder " + q(d.folder);
    d.pid = fork();
    if (d.pid == 0) {
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        execl("/bin/sh", "sh", "-c", cmd.c_str(), (char *)nullptr);
        _exit(127);
    }
    ASSERT_GT(d.pid, 0);
    close(fds[1]);
    std::string log;
    char buf[512];
    ssize_t n;
    while (log.find("[dngdisk] mounted ") == std::string::npos && (n = read(fds[0], buf, sizeof buf)) > 0)
        log.append(buf, (size_t)n);
    close(fds[0]);
    ASSERT_NE(log.find("[dngdisk] mounted "), std::string::npos) << log;

    // Listing plans the clip, and its log lines meet the closed pipe.
    const std::string M = d.drive + "/F/s", V = d.exported("s.lirvo");
    int listed = 1;
    for (int i = 0; i < 300 && listed != 0; i++) {
        sh("ls " + q(M) + " >/dev/null 2>&1", &listed);
        if (listed != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(listed, 0) << "the disk no longer serves " << M;
    int status;
    const std::string diff = sh("diff -r " + q(M) + " " + q(V) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << diff;
    EXPECT_EQ(waitpid(d.pid, &status, WNOHANG), 0) << "the disk ended";
    EXPECT_EQ(d.stop(), 0);
    EXPECT_FALSE(d.mounted());
}

// --threads at its ends: a count beyond the builds that can run at once
// (or beyond an int) once made every clip's decoder pool too large to have,
// so the disk mounted, called each clip "skipped" without a reason and
// showed none of them; a count past an int read as another number. The
// count is now held to what can build at once and every clip is served.
TEST(disk_mount, BuildThreadsAtTheirEnds)
{
    REQUIRE_FUSE();
    const struct {
        const char *value;
        const char *threads;  // the count the log reports
    } cases[] = {
        {"1", "build threads 1 "},
        {"2147483647", "build threads 128 "},
        {"99999999999", "build threads 128 "},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.value);
        Disk d;
        ASSERT_TRUE(d.clip("c.lirvo", SMALL));
        ASSERT_TRUE(d.start("", "--folder " + q(d.folder) + " --threads " + k.value)) << d.text();
        sh("ls " + q(d.drive + "/F"));
        ASSERT_TRUE(d.wait_log("c.lirvo: ")) << d.text();
        EXPECT_NE(d.text().find(k.threads), std::string::npos) << d.text();
        EXPECT_NE(d.text().find("c.lirvo: ready"), std::string::npos) << d.text();
        EXPECT_EQ(sh("ls " + q(d.drive + "/F")), "c\n");
        EXPECT_EQ(sh("cmp " + q(d.drive + "/F/c/A001-00000005.DNG") + " " +
                     q(d.exported("c.lirvo") + "/A001-00000005.DNG") + " && echo same"),
                  "same\n");
        EXPECT_EQ(d.stop(), 0);
    }
}

// A RAW-ZIP archive under a .lirvo name: the export copies its frames, so
// it plans, but the disk builds DNGs by decoding .lirvo frames alone. It
// was shown as a folder whose every DNG failed to read (Input/output
// error); it is now skipped with the reason, beside a clip that is served.
TEST(disk_mount, ArchiveUnderALirvoNameIsNotShown)
{
    REQUIRE_FUSE();
    Disk d;
    ASSERT_TRUE(d.clip("c.lirvo", SMALL));
    const std::string zip = d.folder + "/z.lirvo";
    ASSERT_EQ(vxtest::run(vxtest::bin("mkrawzip") + " " + q(zip) + " --frames 3 --size 32x24 >/dev/null && touch -d '1 min ago' " +
                          q(zip)),
              0);
    ASSERT_TRUE(d.start()) << d.text();
    sh("ls " + q(d.drive + "/F"));
    ASSERT_TRUE(d.wait_log("z.lirvo: ") && d.wait_log("c.lirvo: ready")) << d.text();
    EXPECT_NE(d.text().find("z.lirvo: skipped (3 files, "), std::string::npos) << d.text();
    EXPECT_NE(d.text().find("not a .lirvo recording"), std::string::npos) << d.text();
    EXPECT_EQ(sh("ls " + q(d.drive + "/F")), "c\n");
    EXPECT_EQ(sh("ls " + q(d.drive + "/F/z") + " 2>&1 | sed 's/.*: //'"), "No such file or directory\n");
    EXPECT_EQ(sh("cat " + q(d.drive + "/F/c") + "/*.DNG | wc -c"), sh("cat " + q(d.exported("c.lirvo")) + "/*.DNG | wc -c"));
    EXPECT_EQ(d.stop(), 0);
}

// The disk tells a .lirvo recording from an archive under such a name by
// the file's signature alone: a clip planned from its stored plan is not
// opened before something of it is read. Before, each planned clip kept a
// decoder instance open (one descriptor of the clip) until the idle close.
TEST(disk_mount, PlannedClipIsNotKeptOpen)
{
    REQUIRE_FUSE();
    Disk d;
    ASSERT_TRUE(d.clip("c.lirvo", SMALL));
    const std::string clip = d.folder + "/c.lirvo";
    // Descriptors of the disk's process on the clip file.
    auto clip_fds = [&] {
        return sh("for f in /proc/" + std::to_string(d.pid) + "/fd/*; do readlink \"$f\"; done | grep -cx " +
                  q(clip));
    };
    // The first mount checks the clip and stores its plan.
    ASSERT_TRUE(d.start()) << d.text();
    sh("ls " + q(d.drive + "/F"));
    ASSERT_TRUE(d.wait_log("c.lirvo: checked ok (CRC ")) << d.text();
    EXPECT_EQ(d.stop(), 0);
    ASSERT_TRUE(d.start()) << d.text();
    sh("ls " + q(d.drive + "/F"));
    ASSERT_TRUE(d.wait_log("c.lirvo: ready (")) << d.text();
    EXPECT_EQ(clip_fds(), "0\n");
    EXPECT_EQ(sh("cmp " + q(d.drive + "/F/c/A001-00000005.DNG") + " " +
                 q(d.exported("c.lirvo") + "/A001-00000005.DNG") + " && echo same"),
              "same\n");
    EXPECT_EQ(d.stop(), 0);
}

// A symbolic link in a watched folder to that folder or to a folder above
// it put the folder inside itself, again at every level: with two links
// x/up and y/up -> .., find on the mount listed 5423 entries in 30 s and was
// still going, and rsync -a copied 70 MB of one 126 KB clip before it was
// stopped. Two folders linked into each other did the same. A folder met
// again below itself is left out now; a link to another folder is still
// followed.
TEST(disk_mount, LinkBackToItsOwnFolderIsNotFollowed)
{
    REQUIRE_FUSE();
    Disk d;
    ASSERT_TRUE(d.clip("c.lirvo", SMALL));
    ASSERT_TRUE(d.clip(d.tree.path("elsewhere/q/e.lirvo"), SMALL));
    const std::string F = d.folder;
    const struct {
        const char *link, *target;
    } loops[] = {{"x/up", ".."}, {"y/self", "."}, {"z/abs", nullptr}};
    for (const auto &l : loops) {
        const std::string at = F + "/" + l.link;
        ASSERT_EQ(vxtest::run("mkdir -p \"$(dirname " + q(at) + ")\""), 0);
        ASSERT_EQ(symlink(l.target ? l.target : F.c_str(), at.c_str()), 0) << l.link;
    }
    // Two folders that lead into each other: each is met once below the
    // other, with its own link back left out.
    ASSERT_EQ(vxtest::run("mkdir " + q(F + "/a") + " " + q(F + "/b")), 0);
    ASSERT_EQ(symlink("../b", (F + "/a/l").c_str()), 0);
    ASSERT_EQ(symlink("../a", (F + "/b/l").c_str()), 0);
    ASSERT_EQ(symlink(d.tree.path("elsewhere").c_str(), (F + "/ext").c_str()), 0);
    ASSERT_TRUE(d.start()) << d.text();
    const std::string E = d.drive + "/F";
    sh("ls " + q(E) + " " + q(E + "/ext/q"));
    ASSERT_TRUE(d.wait_log("c.lirvo: ready") && d.wait_log("e.lirvo: ready")) << d.text();
    EXPECT_EQ(sh("ls " + q(E)), "a\nb\nc\next\nx\ny\nz\n");
    EXPECT_EQ(sh("ls -A " + q(E + "/a") + " " + q(E + "/a/l") + " " + q(E + "/b") + " " + q(E + "/b/l")),
              E + "/a:\nl\n\n" + E + "/a/l:\n\n" + E + "/b:\nl\n\n" + E + "/b/l:\n");
    for (const auto &l : loops) {
        SCOPED_TRACE(l.link);
        const std::string dir = std::string(l.link).substr(0, 1);
        EXPECT_EQ(sh("ls -A " + q(E + "/" + dir)), "");
        int status;
        sh("stat " + q(E + "/" + l.link) + " 2>/dev/null", &status);
        EXPECT_NE(status, 0);
    }
    // The walk ends (the time-out only keeps a failing run from hanging) and
    // meets each clip once.
    const std::string n = sh("ls " + q(E + "/c") + " | wc -l"), list = d.tree.path("walk");
    EXPECT_EQ(sh("timeout 60 find " + q(E) + " -type f > " + q(list) + "; echo $?"), "0\n");
    EXPECT_EQ(sh("head -c 100000 " + q(list) + " | sed 's|/[^/]*$||' | sort | uniq -c | awk '{print $2, $1}'"),
              E + "/c " + n + E + "/ext/q/e " + n);
    EXPECT_EQ(d.stop(), 0);
}

}  // namespace
