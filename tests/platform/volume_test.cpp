// The volume table: the mount-table parser on handmade text, the longest
// mount point that holds a path, and the system table against findmnt.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/vx_volume.h"
#include "tests/support/test_util.h"

namespace {

std::string entry(const VxVolume &v)
{
    return std::string(v.mount_point) + "|" + v.root + "|" + v.fstype + "|" + v.source + "|" + v.id + "|" +
           std::to_string(v.network) + std::to_string(v.hidden);
}

}  // namespace

TEST(platform_volume, ParseMountinfo)
{
    const std::string text =
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        // Escaped blank, tab, back-slash and line feed in the mount point.
        "30 27 8:1 / /media/u/My\\040Disk\\011x\\134y\\012z rw shared:5 master:2 - ext4 /dev/sda1 rw\n"
        // A bind mount of a sub-folder, and a stray back-slash kept as is.
        "31 27 8:1 /data/sub /mnt/b\\9 rw - ext4 /dev/sda1 rw\n"
        // Too few fields, no separator, a bad device number: skipped.
        "32 27 0:40 / /short\n"
        "33 27 0:41 / /nosep rw ext4 /dev/x rw\n"
        "34 27 x:41 / /baddev rw - ext4 /dev/x rw\n"
        "35 27 0:42 / /nosource rw - ext4\n"
        "\n"
        "binary \x01\x02\xff junk\n"
        // Network mounts; a second mount over the same point hides the first.
        "36 27 0:50 / /net rw - nfs4 server:/export rw\n"
        "37 27 0:51 / /net rw - fuse.sshfs user@host: rw\n"
        "38 27 0:52 / /mnt/c\\040 rw - cifs //srv/share rw";  // no final line feed
    VxVolumeList list = {};
    ASSERT_EQ(vx_mountinfo_parse(text.data(), text.size(), &list), 0);
    std::vector<std::string> got;
    for (int i = 0; i < list.count; i++)
        got.push_back(entry(list.items[i]));
    const std::vector<std::string> want = {
        "/proc|/|proc|proc|DEV=0:20|00",
        "/media/u/My Disk\tx\\y\nz|/|ext4|/dev/sda1|DEV=8:1|00",
        "/mnt/b\\9|/data/sub|ext4|/dev/sda1|DEV=8:1|00",
        "/net|/|nfs4|server:/export|DEV=0:50|11",
        "/net|/|fuse.sshfs|user@host:|DEV=0:51|10",
        "/mnt/c |/|cifs|//srv/share|DEV=0:52|10",
    };
    EXPECT_EQ(got, want);
    EXPECT_EQ(list.items[1].dev_major, 8u);
    EXPECT_EQ(list.items[1].dev_minor, 1u);
    EXPECT_STREQ(list.items[1].label, "");
    vx_volume_list_free(&list);
    vx_volume_list_free(&list);  // freeing twice is harmless
    vx_volume_list_free(nullptr);

    ASSERT_EQ(vx_mountinfo_parse("", 0, &list), 0);
    EXPECT_EQ(list.count, 0);
    // Every prefix of the text parses without overrunning it.
    for (size_t n = 0; n <= text.size(); n += 7) {
        std::vector<char> exact(text.begin(), text.begin() + (long)n);
        ASSERT_EQ(vx_mountinfo_parse(exact.data(), n, &list), 0);
        vx_volume_list_free(&list);
    }
}

TEST(platform_volume, FindAndNarrow)
{
    const std::string text =
        "1 0 0:1 / / rw - ext4 /dev/root rw\n"
        "2 1 0:2 / /mnt/a rw - ext4 /dev/a rw\n"
        "3 1 0:3 / /mnt/ab rw - ext4 /dev/ab rw\n"
        "4 1 0:4 / /mnt/a/deep rw - ext4 /dev/deep rw\n"
        "5 1 0:5 / /mnt/a rw - tmpfs over rw\n";  // mounted over /mnt/a
    VxVolumeList list = {};
    ASSERT_EQ(vx_mountinfo_parse(text.data(), text.size(), &list), 0);
    struct Case {
        const char *path;
        const char *source;
    } cases[] = {
        {"/", "/dev/root"},          {"/etc", "/dev/root"},        {"/mnt/a", "over"},
        {"/mnt/a/x", "over"},        {"/mnt/ab/x", "/dev/ab"},     {"/mnt/abc", "/dev/root"},
        {"/mnt/a/deep", "/dev/deep"}, {"/mnt/a/deeper", "over"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        int i = vx_volume_find(&list, c.path);
        ASSERT_GE(i, 0);
        EXPECT_STREQ(list.items[i].source, c.source);
    }
    EXPECT_EQ(vx_volume_find(&list, "relative"), -1);
    EXPECT_EQ(vx_volume_find_mount(&list, "/mnt/a"), 4);
    EXPECT_EQ(vx_volume_find_mount(&list, "/mnt/a/"), -1);
    EXPECT_EQ(vx_volume_find_mount(&list, "/mnt"), -1);
    ASSERT_EQ(vx_volume_narrow(&list, "/mnt/ab/file"), 0);
    ASSERT_EQ(list.count, 1);
    EXPECT_STREQ(list.items[0].source, "/dev/ab");
    EXPECT_EQ(vx_volume_narrow(&list, "relative"), -1);
    EXPECT_EQ(list.count, 0);
    vx_volume_list_free(&list);
}

TEST(platform_volume, SystemTableAgreesWithFindmnt)
{
    vxtest::TempDir d;
    char real[PATH_MAX];
    ASSERT_NE(realpath(d.path().c_str(), real), nullptr);
    VxVolumeList list = {};
    ASSERT_EQ(vx_volume_list(&list), 0);
    ASSERT_GT(list.count, 0);
    EXPECT_GE(vx_volume_find_mount(&list, "/"), 0);
    for (int i = 0; i < list.count; i++) {
        const VxVolume &v = list.items[i];
        EXPECT_TRUE(strncmp(v.id, "UUID=", 5) == 0 || strncmp(v.id, "DEV=", 4) == 0) << v.id;
        EXPECT_NE(v.serial, 0u) << v.mount_point;
    }
    vx_volume_list_free(&list);

    ASSERT_EQ(vx_volume_of_path(real, &list), 0);
    ASSERT_EQ(list.count, 1);
    std::string out;
    ASSERT_EQ(vxtest::run(std::string("findmnt -no TARGET,SOURCE,FSTYPE -T '") + real + "'", &out), 0);
    std::istringstream in(out);
    std::string target, source, fstype;
    in >> target >> source >> fstype;
    EXPECT_EQ(target, list.items[0].mount_point);
    EXPECT_EQ(fstype, list.items[0].fstype);
    // findmnt shows a bind mount's source with its root in brackets.
    std::string src = list.items[0].source;
    EXPECT_EQ(source.substr(0, src.size()), src);
    vx_volume_list_free(&list);
    EXPECT_EQ(vx_volume_of_path("relative/path", &list), -1);
    EXPECT_EQ(list.count, 0);
}
