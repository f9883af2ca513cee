// The clip records of a mounted disk while clips change, come and go: the
// record of a changed or removed clip, with its name index and decoder pool,
// goes once nothing holds it any more, and an open file of it holds it until
// the file is closed. Counted through the disk's DNGDISK_TRACE_RECORDS lines
// ("[trace] records N" each time a record is made or freed). Before, every
// record stayed until the unmount: a clip touched 30 times took the disk from
// 5.0 to 55.6 MB. Run in the sanitizer trees too, where reads racing the
// replacements must give no report.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/disk/disk_mount_util.h"

namespace {

namespace dt = disktest;
using disktest::Disk;
using disktest::SMALL;
using disktest::q;
using disktest::sh;

// The count of the last "[trace] records N" line of a log, -1 none.
long records_in(const std::string &log)
{
    const std::string key = "[trace] records ";
    const size_t at = log.rfind(key);
    return at == std::string::npos ? -1 : strtol(log.c_str() + at + key.size(), nullptr, 10);
}

// Waits up to 20 s for the count to be `want`; the count last seen.
long wait_records(Disk &d, long want)
{
    long now = -1;
    for (int i = 0; i < 200 && (now = records_in(d.text())) != want; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return now;
}

// Last writes an hour back and one second apart, the k-th of them: an old
// clip is planned at once, and one of another last write is another clip to
// the disk even with the same bytes.
struct LastWrites {
    long base = (long)time(nullptr) - 3600;
    int k = 0;
    std::string next() { return "@" + std::to_string(base + k++); }
};

// Gives a file the next last write; true when done.
bool touch(LastWrites &w, const std::string &path)
{
    return sh("touch -d " + w.next() + " " + q(path) + " && echo ok") == "ok\n";
}

// A clip made aside with the seed and moved over `to` with the next last write.
bool replace_clip(Disk &d, LastWrites &w, const std::string &to, int seed)
{
    const std::string aside = d.tree.path("aside.lirvo");
    return d.clip(aside, std::string(SMALL) + " --seed " + std::to_string(seed)) && touch(w, aside) &&
           rename(aside.c_str(), to.c_str()) == 0;
}

// A DNG of a clip folder read whole through the mount ("" when it fails).
std::string read_dng(const std::string &folder)
{
    return dt::slurp(folder + "/A001-00000002.DNG");
}

TEST(disk_records, ChangedAndRemovedClipsLeaveNoRecordBehind)
{
    REQUIRE_FUSE();
    Disk d;
    ASSERT_TRUE(d.clip("c.lirvo", SMALL));
    ASSERT_TRUE(d.start("DNGDISK_TRACE_RECORDS=1")) << d.text();
    const std::string F = d.drive + "/F";
    sh("ls " + q(F));
    ASSERT_TRUE(d.wait_log("c.lirvo: ready")) << d.text();
    ASSERT_FALSE(read_dng(F + "/c").empty());
    ASSERT_EQ(records_in(d.text()), 1) << d.text();

    // Each change is followed by a listing and a read through the mount,
    // which hold the record they reach while they run.
    constexpr int ROUNDS = 4;
    int ready = 1;
    LastWrites w;
    const struct {
        const char *what;
        int kind;  // 0 touched, 1 replaced by another recording, 2 another clip added and removed
    } changes[] = {{"touched", 0}, {"replaced", 1}, {"added and removed", 2}};
    for (const auto &change : changes)
        for (int round = 0; round < ROUNDS; round++) {
            SCOPED_TRACE(std::string(change.what) + ", round " + std::to_string(round));
            const std::string c = d.folder + "/c.lirvo";
            if (change.kind == 0) {
                ASSERT_TRUE(touch(w, c));
            } else if (change.kind == 1) {
                ASSERT_TRUE(replace_clip(d, w, c, round));
            } else {
                const std::string a = "a" + std::to_string(round);
                ASSERT_TRUE(d.clip(a + ".lirvo", SMALL));
                ASSERT_TRUE(d.wait_log(a + ".lirvo: ready")) << d.text();
                sh("ls " + q(F));
                EXPECT_FALSE(read_dng(F + "/" + a).empty());
                ASSERT_EQ(unlink((d.folder + "/" + a + ".lirvo").c_str()), 0);
                ASSERT_TRUE(d.wait_log(a + ".lirvo: gone")) << d.text();
                continue;
            }
            ASSERT_TRUE(d.wait_log("c.lirvo: ready", ++ready)) << d.text();
            sh("ls " + q(F) + " " + q(F + "/c"));
            EXPECT_FALSE(read_dng(F + "/c").empty());
        }
    // Only the clip there now keeps a record.
    EXPECT_EQ(wait_records(d, 1), 1) << d.text();
    EXPECT_EQ(d.stop(), 0) << d.text();
}

TEST(disk_records, OpenFileHoldsItsReplacedRecordUntilClosed)
{
    REQUIRE_FUSE();
    Disk d;
    ASSERT_TRUE(d.clip("c.lirvo", SMALL));
    const std::string old_dng = read_dng(d.exported("c.lirvo"));
    ASSERT_GT(old_dng.size(), 4096u);
    vxtest::run("rm -rf " + q(d.tree.path("V")));
    ASSERT_TRUE(d.start("DNGDISK_TRACE_RECORDS=1 DNGDISK_AHEAD=0")) << d.text();
    const std::string F = d.drive + "/F";
    sh("ls " + q(F));
    // Opened under the checked plan, whose DNG the first read builds whole.
    ASSERT_TRUE(d.wait_log("c.lirvo: checked ok")) << d.text();
    const int fd = open((F + "/c/A001-00000002.DNG").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string got(old_dng.size(), '\0');
    ASSERT_EQ(pread(fd, &got[0], 1000, 0), 1000);

    // Replaced by another recording: the open file's record stays beside the new one.
    LastWrites w;
    ASSERT_TRUE(replace_clip(d, w, d.folder + "/c.lirvo", 7));
    ASSERT_TRUE(d.wait_log("c.lirvo: ready", 2)) << d.text();
    const std::string new_dng = read_dng(F + "/c");
    ASSERT_FALSE(new_dng.empty());
    EXPECT_NE(new_dng, old_dng);
    EXPECT_EQ(records_in(d.text()), 2) << d.text();

    // The open file reads on in the clip it opened, from the disk rather than
    // pages the kernel kept.
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    size_t n = 1000;
    ssize_t r;
    while (n < got.size() && (r = pread(fd, &got[n], got.size() - n, (off_t)n)) > 0)
        n += (size_t)r;
    EXPECT_EQ(n, old_dng.size());
    EXPECT_TRUE(got == old_dng) << "the open file does not read the clip it opened";
    EXPECT_EQ(records_in(d.text()), 2) << d.text();
    close(fd);
    // Its release lets the old record go.
    EXPECT_EQ(wait_records(d, 1), 1) << d.text();
    EXPECT_EQ(read_dng(F + "/c"), new_dng);
    EXPECT_EQ(d.stop(), 0) << d.text();
}

// Readers open, read and list a clip's files on several threads while a
// writer replaces the clip again and again: each read gives one of the two
// recordings' DNG whole or fails, the disk stops cleanly, and (in the
// sanitizer trees) no record is used after it was freed.
TEST(disk_records, ReadsRacingReplacements)
{
    REQUIRE_FUSE();
    Disk d;
    ASSERT_TRUE(d.clip("c.lirvo", std::string(SMALL) + " --seed 3"));
    const std::string one = read_dng(d.exported("c.lirvo"));
    vxtest::run("rm -rf " + q(d.tree.path("V")));
    ASSERT_TRUE(d.clip("other/c.lirvo", std::string(SMALL) + " --seed 7"));
    const std::string two = read_dng(d.exported("other/c.lirvo"));
    vxtest::run("rm -rf " + q(d.folder + "/other") + " " + q(d.tree.path("V")));
    ASSERT_FALSE(one.empty());
    ASSERT_FALSE(two.empty());
    ASSERT_TRUE(d.start("DNGDISK_TRACE_RECORDS=1")) << d.text();
    const std::string F = d.drive + "/F";
    sh("ls " + q(F));
    ASSERT_TRUE(d.wait_log("c.lirvo: ready")) << d.text();

    std::atomic<bool> done{false};
    std::atomic<int> whole{0}, wrong{0};
    std::vector<std::thread> readers;
    for (int k = 0; k < 4; k++)
        readers.emplace_back([&, k] {
            while (!done.load()) {
                if (k == 3) {
                    // Listings of the clip folder, through an open folder.
                    if (DIR *dir = opendir((F + "/c").c_str())) {
                        while (readdir(dir)) {
                        }
                        closedir(dir);
                    }
                    continue;
                }
                const int fd = open((F + "/c/A001-00000002.DNG").c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0)
                    continue;
                std::string got;
                char buf[16384];
                ssize_t r;
                while ((r = read(fd, buf, sizeof buf)) > 0)
                    got.append(buf, (size_t)r);
                close(fd);
                if (r == 0 && !got.empty()) {
                    whole++;
                    if (got != one && got != two)
                        wrong++;
                }
            }
        });
    // Seeds 7 and 3 in turn, ending with the first recording's.
    constexpr int REPLACEMENTS = 12;
    LastWrites w;
    for (int i = 0; i < REPLACEMENTS; i++) {
        ASSERT_TRUE(replace_clip(d, w, d.folder + "/c.lirvo", i % 2 ? 3 : 7));
        ASSERT_TRUE(d.wait_log("c.lirvo: ready", 2 + i)) << d.text();
    }
    done.store(true);
    for (std::thread &t : readers)
        t.join();
    EXPECT_GT(whole.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    std::string last;
    for (int i = 0; i < 200 && (last = read_dng(F + "/c")) != one; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(last == one) << last.size() << " bytes";
    EXPECT_EQ(wait_records(d, 1), 1) << d.text();
    EXPECT_EQ(d.stop(), 0) << d.text();
    EXPECT_EQ(d.text().find("Sanitizer"), std::string::npos) << d.text();
    EXPECT_EQ(d.text().find("runtime error"), std::string::npos) << d.text();
}

}  // namespace
