// The disk under concurrent use through a real mount: listings and lookups
// on several threads while clips are renamed in the watched folder, so that
// FUSE's worker threads walk the clip registry and the listing tables while
// the folder's watcher drops and registers records. Run in the
// ThreadSanitizer tree too, where a race in the disk ends the disk process.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/disk/disk_mount_util.h"

namespace {

using disktest::Disk;
using disktest::SMALL;
using disktest::q;
using disktest::sh;
using disktest::slurp;

// Lists a folder and looks up each name and the first file inside it; the
// number of names listed, or -1 when the folder could not be read.
int list_and_look(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return -1;
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    closedir(d);
    for (const std::string &n : names) {
        struct stat st;
        const std::string p = dir + "/" + n;
        if (stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;  // renamed away between the listing and the lookup
        if (DIR *c = opendir(p.c_str())) {
            while (struct dirent *e = readdir(c))
                if (e->d_name[0] != '.') {
                    stat((p + "/" + e->d_name).c_str(), &st);
                    break;
                }
            closedir(c);
        }
    }
    return (int)names.size();
}

TEST(disk_stress, ListingsAndLookupsWhileClipsAreRenamed)
{
    REQUIRE_FUSE();
    Disk d;
    constexpr int CLIPS = 6;
    for (int i = 0; i < CLIPS; i++)
        ASSERT_TRUE(d.clip("s/c" + std::to_string(i) + ".lirvo", SMALL)) << i;
    ASSERT_TRUE(d.start()) << d.text();
    const std::string S = d.drive + "/F/s";
    sh("ls " + q(S));
    for (int i = 0; i < CLIPS; i++)
        ASSERT_TRUE(d.wait_log("/F/s/c" + std::to_string(i) + ".lirvo: ready")) << d.text();

    // Each clip goes round c.lirvo -> c.LIRVO -> e.lirvo -> c.lirvo: one name
    // in two spellings of its extension, then another name.
    std::atomic<bool> done{false};
    std::atomic<int> unreadable{0};
    std::vector<std::thread> lookers;
    for (int k = 0; k < 3; k++)
        lookers.emplace_back([&] {
            while (!done.load())
                if (list_and_look(S) < 0)
                    unreadable++;
        });
    const std::string real = d.folder + "/s/";
    const char *const round[] = {"c%d.lirvo", "c%d.LIRVO", "e%d.lirvo", "c%d.lirvo"};
    for (int pass = 0; pass < 8; pass++)
        for (int step = 0; step < 3; step++)
            for (int i = 0; i < CLIPS; i++) {
                char from[32], to[32];
                snprintf(from, sizeof from, round[step], i);
                snprintf(to, sizeof to, round[step + 1], i);
                ASSERT_EQ(rename((real + from).c_str(), (real + to).c_str()), 0) << from;
            }
    done.store(true);
    for (std::thread &t : lookers)
        t.join();
    EXPECT_EQ(unreadable.load(), 0);

    // Every clip back under its first name is listed once and opens.
    std::string want;
    for (int i = 0; i < CLIPS; i++)
        want += "c" + std::to_string(i) + " 12\n";
    const std::string each = "for n in $(LC_ALL=C ls); do echo \"$n $(ls \"$n\" 2>/dev/null | wc -l)\"; done";
    std::string got;
    for (int i = 0; i < 600 && got != want; i++) {
        got = sh("cd " + q(S) + " && " + each);
        if (got != want)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(got, want) << d.text();
    EXPECT_EQ(d.stop(), 0) << d.text();
}

// One clip's DNGs opened and read at once by several readers, as when a few
// programs load the same clip: FUSE's workers run the opens side by side,
// each walking the open files while the others add theirs. Every read must
// give the export's bytes and the disk must stop cleanly.
TEST(disk_stress, OneClipOpenedAndReadBySeveralReadersAtOnce)
{
    REQUIRE_FUSE();
    Disk d;
    ASSERT_TRUE(d.clip("s/c.lirvo", SMALL));
    ASSERT_TRUE(d.start()) << d.text();
    sh("ls " + q(d.drive + "/F/s"));
    ASSERT_TRUE(d.wait_log("/F/s/c.lirvo: ready")) << d.text();
    const std::string want_dir = d.exported("s/c.lirvo");
    const std::string got_dir = d.drive + "/F/s/c";
    std::vector<std::string> names;
    if (DIR *dir = opendir(want_dir.c_str())) {
        while (struct dirent *e = readdir(dir))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(dir);
    }
    ASSERT_GE(names.size(), 12u);
    std::vector<std::string> want;
    for (const std::string &n : names)
        want.push_back(slurp(want_dir + "/" + n));

    constexpr int READERS = 6, ROUNDS = 4;
    std::atomic<int> wrong{0}, reads{0};
    std::vector<std::thread> readers;
    for (int k = 0; k < READERS; k++)
        readers.emplace_back([&, k] {
            for (int r = 0; r < ROUNDS; r++)
                for (size_t j = 0; j < names.size(); j++) {
                    // Half the readers walk the files backwards.
                    const size_t i = k % 2 ? names.size() - 1 - j : j;
                    if (slurp(got_dir + "/" + names[i]) != want[i])
                        wrong++;
                    reads++;
                }
        });
    for (std::thread &t : readers)
        t.join();
    EXPECT_EQ(reads.load(), READERS * ROUNDS * (int)names.size());
    EXPECT_EQ(wrong.load(), 0) << d.text();
    EXPECT_EQ(d.stop(), 0) << d.text();
}

}  // namespace
