// The disk configuration against real mounts: a folder follows its volume to
// another mount point, and a mount on a letter's folder takes the letter.
// Runs where the test may mount (root with CAP_SYS_ADMIN); skips otherwise.
#include <gtest/gtest.h>

#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>

#include "disk/config/disk_config.h"
#include "platform/vx_volume.h"
#include "tests/disk/disk_test_util.h"

using disktest::Mounts;
using disktest::Tree;

namespace {

// Splits at runs of whitespace, so column padding and the final newline of a command's output drop
// out: "vxdisk-test  tmpfs\n" gives two words.
std::vector<std::string> words(const std::string &s)
{
    std::istringstream in(s);
    std::vector<std::string> w;
    std::string x;
    while (in >> x)
        w.push_back(x);
    return w;
}

}  // namespace

TEST(disk_config_mount, FolderFollowsItsVolume)
{
    Tree t;
    if (!disktest::can_mount(t.root))
        GTEST_SKIP() << "skipped: making mounts needs root with CAP_SYS_ADMIN";
    std::string a = t.dir("A"), b = t.dir("B");
    // Declared after the tree, so it is destroyed first: the mounts go before the folders they sit
    // on.
    Mounts m;
    ASSERT_TRUE(m.tmpfs("vxdisk-test", a));
    // Made after the mount, so it lies on the tmpfs; a folder made earlier would be hidden beneath
    // it.
    std::string clips = t.dir("A/clips");
    DiskFolders list;
    disk_folders_load(&list, nullptr);
    char err[128];
    ASSERT_EQ(disk_folders_add(&list, disktest::u16(clips).c_str(), err, sizeof err), 0) << err;
    EXPECT_EQ(disktest::u8(list.items[0].current_path), clips);
    // The path counted from the volume's root, which stays valid wherever the volume is mounted.
    EXPECT_EQ(disktest::u8(list.items[0].inside), "clips");
    EXPECT_EQ(disktest::u8(list.items[0].volume_id).substr(0, 4), "DEV=");

    // mount --bind A B; umount A
    ASSERT_TRUE(m.bind(a, b));
    // The bind mount holds the same file system, so its content outlives this unmount and is
    // reachable through B alone.
    ASSERT_EQ(umount2(a.c_str(), 0), 0);
    EXPECT_EQ(disk_folders_resolve(&list), 1);
    EXPECT_EQ(disktest::u8(list.items[0].current_path), b + "/clips");
    EXPECT_EQ(disktest::u8(list.items[0].last_path), b + "/clips");
    // Nothing moved since the last call, so no change is reported.
    EXPECT_EQ(disk_folders_resolve(&list), 0);

    // The layer's view of B agrees with findmnt's.
    std::string out;
    ASSERT_EQ(vxtest::run("findmnt -no SOURCE,FSTYPE '" + b + "'", &out), 0);
    VxVolumeList vl = {};
    ASSERT_EQ(vx_volume_of_path(b.c_str(), &vl), 0);
    ASSERT_EQ(vl.count, 1);
    EXPECT_EQ(words(out), (std::vector<std::string>{vl.items[0].source, vl.items[0].fstype}));
    EXPECT_EQ(std::string(vl.items[0].source), "vxdisk-test");
    EXPECT_EQ(std::string(vl.items[0].mount_point), b);
    EXPECT_EQ(vl.items[0].serial, list.items[0].serial);
    vx_volume_list_free(&vl);

    // Unmounted everywhere: offline.
    ASSERT_EQ(umount2(b.c_str(), 0), 0);
    EXPECT_EQ(disk_folders_resolve(&list), 1);
    // An offline folder stays in the list with an empty current path.
    EXPECT_EQ(list.items[0].current_path[0], 0);
    disk_folders_free(&list);
}

TEST(disk_config_mount, MountTakesTheLetter)
{
    Tree t;
    if (!disktest::can_mount(t.root))
        GTEST_SKIP() << "skipped: making mounts needs root with CAP_SYS_ADMIN";
    disktest::EnvGuard env;
    env.set("DNGDISK_DRIVES", t.dir("drives"));
    char e[4096];
    ASSERT_EQ(disk_drive_path(u'E', e, sizeof e), 0);
    mkdir(e, 0755);
    // The baseline: a bare folder leaves the letter free, so the 0 below comes from the mount.
    EXPECT_EQ(disk_letter_usable(u'E'), 1);
    {
        Mounts m;
        ASSERT_TRUE(m.tmpfs("orvistudio", e));
        EXPECT_EQ(disk_letter_usable(u'E'), 0);
        EXPECT_EQ(disk_drive_in_use(u'E'), 1);
        EXPECT_EQ(disk_drive_is_ours(u'E'), 0);  // a tmpfs, not the disk
        DiskSettings s;
        disk_settings_load(&s, nullptr);
        s.letter = u'E';
        // A letter set by the user has no fallback: taken, it yields 0 rather than another letter.
        EXPECT_EQ(disk_choose_letter(&s, nullptr), 0);
        s.letter = 0;
        // A remembered automatic letter may be replaced: E is taken, so Z comes back and fresh
        // turns 1.
        s.auto_letter = u'E';
        int fresh = 0;
        EXPECT_EQ(disk_choose_letter(&s, &fresh), u'Z');
        EXPECT_EQ(fresh, 1);
    }
    // Leaving the block destroyed the mount, and the folder left behind does not hold the letter.
    EXPECT_EQ(disk_letter_usable(u'E'), 1);
}
