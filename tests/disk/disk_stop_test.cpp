// The disk stops while a program keeps one of its files open: a DNG left
// open in an editor, on the mounted drive or on a drive already detached
// with `fusermount3 -u -z`. Before, the stop waited in the unmount until the
// file was closed, however long that took; the test's holder keeps its file
// open until the disk has ended (or was killed after the helper's bound).
// It keeps the clip's folder open as well, as a file manager showing it
// does: neither handle is released before the mount ends, and the stop must
// still end with 0 (in the sanitizer trees, with the leak check passed but
// for libfuse's own record of the open folder, lsan_fuse_dir.supp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/disk/disk_mount_util.h"

namespace {

using disktest::Disk;
using disktest::SMALL;
using disktest::q;
using disktest::sh;

TEST(disk_stop, EndsWhileAFileIsOpen)
{
    REQUIRE_FUSE();
    const struct {
        const char *name;
        bool detach_first;
    } rows[] = {
        {"mounted", false},
        {"detached with the file open", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Disk d;
        ASSERT_TRUE(d.clip("c.lirvo", SMALL));
        const std::string V = d.exported("c.lirvo");
        ASSERT_TRUE(d.start("DNGDISK_AHEAD=0 LSAN_OPTIONS=suppressions=" +
                            q(vxtest::source("tests/disk/lsan_fuse_dir.supp"))))
            << d.text();
        sh("ls " + q(d.drive + "/F"));
        ASSERT_TRUE(d.wait_log("c.lirvo: ready")) << d.text();

        const std::string name = "/A001-00000005.DNG";
        const int fd = open((d.drive + "/F/c" + name).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        const int folder = open((d.drive + "/F/c").c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(folder, 0);
        char got[64] = {}, want[64] = {};
        EXPECT_EQ(pread(fd, got, sizeof got, 0), (ssize_t)sizeof got);
        const std::string bytes = disktest::slurp(V + name);
        ASSERT_GE(bytes.size(), sizeof want);
        bytes.copy(want, sizeof want);
        EXPECT_EQ(std::string(got, sizeof got), std::string(want, sizeof want));
        if (row.detach_first) {
            ASSERT_EQ(vxtest::run("fusermount3 -u -z " + q(d.drive)), 0);
            EXPECT_FALSE(d.mounted());
            // The detached drive still serves the open file.
            EXPECT_EQ(pread(fd, got, sizeof got, 0), (ssize_t)sizeof got);
            EXPECT_EQ(std::string(got, sizeof got), std::string(want, sizeof want));
        }

        EXPECT_EQ(d.stop(), 0) << d.text();
        EXPECT_NE(d.text().find("[dngdisk] unmounted (exit 0)\n"), std::string::npos) << d.text();
        EXPECT_FALSE(d.mounted());
        close(fd);
        close(folder);
    }
}

}  // namespace
