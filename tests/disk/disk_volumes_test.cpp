// Adding and resolving folders against a fake volume table, drive letters
// as folders under a base folder, and the root-for-another-user test.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "disk/config/disk_config.h"
#include "disk/config/disk_text.h"
#include "tests/disk/disk_test_util.h"
#include "tests/support/test_util.h"

using disktest::FakeVolume;
using disktest::FakeVolumes;
using disktest::Tree;
using disktest::inode;
using disktest::slurp;

namespace {

int add(DiskFolders *list, const std::string &path, std::string *err = nullptr)
{
    char buf[256] = "junk";
    int rc = disk_folders_add(list, disktest::u16(path).c_str(), buf, sizeof buf);
    if (err)
        *err = buf;
    return rc;
}

// Adds each folder in turn to a list that is never saved and checks the
// name it gets.
void expect_names(const Tree &t, const std::vector<std::pair<std::string, std::string>> &steps, DiskFolders *list)
{
    for (const auto &s : steps) {
        SCOPED_TRACE(s.first);
        std::string err;
        int i = add(list, t.dir(s.first), &err);
        ASSERT_EQ(i, list->count - 1);
        EXPECT_EQ(err, "");
        EXPECT_EQ(disktest::u8(list->items[i].name), s.second);
        EXPECT_TRUE(disk_name_valid(list->items[i].name));
    }
}

DiskFolder local_folder(const char16_t *name, uint32_t serial, const char16_t *id, const char16_t *inside)
{
    DiskFolder f = {};
    disk_u16_copy(f.name, DISK_NAME_UNITS, name);
    f.serial = serial;
    disk_u16_copy(f.volume_id, DISK_VOLUME_ID_UNITS, id);
    disk_u16_copy(f.inside, DISK_INSIDE_UNITS, inside);
    return f;
}

void put(DiskFolders *list, const DiskFolder &f)
{
    if (list->count == list->cap) {
        list->cap = list->cap ? list->cap * 2 : 8;
        list->items = (DiskFolder *)realloc(list->items, (size_t)list->cap * sizeof(DiskFolder));
    }
    list->items[list->count++] = f;
}

}  // namespace

TEST(disk_config_add, SameFolderTwiceReturnsFirstIndex)
{
    Tree t;
    std::string clips = t.dir("vol1/video/clips");
    FakeVolumes fake({{t.path("vol1"), "UUID=1b2c3d4e-aaaa", 0x1B2C3D4E, "USB"}});
    DiskFolders list;
    std::string file = t.path("cfg/folders.txt");
    disk_folders_load(&list, disktest::u16(file).c_str());
    std::string err;
    ASSERT_EQ(add(&list, clips, &err), 0);
    EXPECT_EQ(err, "");
    ASSERT_EQ(list.count, 1);
    const DiskFolder &f = list.items[0];
    EXPECT_EQ(disktest::u8(f.name), "clips");
    EXPECT_EQ(f.serial, 0x1B2C3D4Eu);
    EXPECT_EQ(disktest::u8(f.volume_id), "UUID=1b2c3d4e-aaaa");
    EXPECT_EQ(disktest::u8(f.label), "USB");
    EXPECT_EQ(disktest::u8(f.inside), "video/clips");
    EXPECT_EQ(disktest::u8(f.last_path), clips);
    EXPECT_EQ(disktest::u8(f.current_path), clips);
    EXPECT_EQ(f.network, 0);
    std::string bytes = slurp(file);
    unsigned long ino = inode(file);
    ASSERT_FALSE(bytes.empty());

    // The same folder by other spellings: nothing new, the file untouched.
    ASSERT_EQ(symlink(clips.c_str(), t.path("vol1/link").c_str()), 0);
    for (const std::string &same : {clips, clips + "/", clips + "/.", t.path("vol1/./video/clips"),
                                    t.path("vol1/video/../video/clips"), t.path("vol1/link"), t.path("vol1/link/")}) {
        SCOPED_TRACE(same);
        EXPECT_EQ(add(&list, same, &err), 0);
        EXPECT_EQ(list.count, 1);
    }
    EXPECT_EQ(slurp(file), bytes);
    EXPECT_EQ(inode(file), ino);
    disk_folders_free(&list);
}

// Folders whose paths differ only in case are two folders on this file
// system: each is added under a name of its own and found again by its own
// spelling. Before, such a pair counted as one folder: adding clips after
// Clips returned Clips' index and left the list and the file as they were.
TEST(disk_config_add, FoldersThatDifferOnlyInCase)
{
    Tree t;
    const std::string upper = t.dir("vol/video/Clips"), lower = t.dir("vol/video/clips");
    const std::string net_upper = t.dir("net/Share"), net_lower = t.dir("net/share");
    FakeVolumes fake({{t.path("vol"), "UUID=v", 7, "USB"}, {t.path("net"), "DEV=0:99", 8, "", "/", "nfs4", "srv:/x"}});
    DiskFolders list;
    std::string file = t.path("cfg/folders.txt");
    disk_folders_load(&list, disktest::u16(file).c_str());
    const struct {
        std::string path;
        int index;
        const char *name;  // of a new folder
    } steps[] = {
        {upper, 0, "Clips"},          {lower, 1, "clips (USB)"},    {net_upper, 2, "Share"},
        {net_lower, 3, "share (2)"},  {upper + "/", 0, nullptr},    {lower, 1, nullptr},
        {net_upper, 2, nullptr},      {net_lower + "/.", 3, nullptr},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.path);
        std::string err;
        ASSERT_EQ(add(&list, s.path, &err), s.index);
        EXPECT_EQ(err, "");
        if (s.name) {
            EXPECT_EQ(disktest::u8(list.items[s.index].name), s.name);
        }
    }
    ASSERT_EQ(list.count, 4);
    EXPECT_EQ(disktest::u8(list.items[1].inside), "video/clips");
    EXPECT_EQ(disktest::u8(list.items[3].last_path), net_lower);
    DiskFolders again;
    disk_folders_load(&again, disktest::u16(file).c_str());
    EXPECT_EQ(again.count, 4);
    disk_folders_free(&again);
    disk_folders_free(&list);
}

// On a volume that ignores case a folder answers to every spelling, and
// two spellings are still one folder: a listed spelling that leads to the
// same directory as the added path is that folder. A symbolic link named
// in another case stands in for such a volume here.
TEST(disk_config_add, OtherSpellingOfOneFolderOnAVolumeThatIgnoresCase)
{
    Tree t;
    const std::string cards = t.dir("vol/cards"), share = t.dir("net/share");
    ASSERT_EQ(symlink("cards", t.path("vol/CARDS").c_str()), 0);
    ASSERT_EQ(symlink("share", t.path("net/SHARE").c_str()), 0);
    FakeVolumes fake({{t.path("vol"), "UUID=v", 7, "USB"}, {t.path("net"), "DEV=0:99", 8, "", "/", "nfs4", "srv:/x"}});
    DiskFolders list = {};
    put(&list, local_folder(u"CARDS", 7, u"UUID=v", u"CARDS"));
    DiskFolder n = {};
    disk_u16_copy(n.name, DISK_NAME_UNITS, u"SHARE");
    disk_u16_copy(n.last_path, DISK_LAST_PATH_UNITS, disktest::u16(t.path("net/SHARE")).c_str());
    n.network = 1;
    put(&list, n);
    EXPECT_EQ(add(&list, cards), 0);
    EXPECT_EQ(add(&list, share), 1);
    EXPECT_EQ(list.count, 2);
    disk_folders_free(&list);
}

TEST(disk_config_add, NamesMadeUnique)
{
    Tree t;
    FakeVolumes fake({
        {t.path("usb"), "UUID=u", 1, "USB"},
        {t.path("card"), "UUID=c", 2, "CARD"},
        {t.path("named"), "UUID=n", 3, "clips"},
        {t.path("bare"), "UUID=b", 4, ""},
    });
    DiskFolders list;
    disk_folders_load(&list, nullptr);  // no path: never saved
    expect_names(t,
                 {
                     {"usb/a/clips", "clips"},
                     {"card/clips", "clips (CARD)"},
                     {"usb/b/clips", "clips (USB)"},  // its label differs from the name
                     {"named/clips", "clips (2)"},    // the label is the name itself
                     {"named/x/clips", "clips (3)"},
                     {"bare/clips", "clips (4)"},     // no label
                     {"usb/c/CLIPS", "CLIPS (5)"},    // names compare without case: "clips (USB)", (2)..(4) are taken
                 },
                 &list);
    disk_folders_free(&list);
}

TEST(disk_config_add, BadCharactersAndEmptyNames)
{
    Tree t;
    FakeVolumes fake({
        {t.path("v"), "UUID=v", 1, "Label"},
        {t.path("root1"), "UUID=r1", 2, ""},
        {t.path("root2"), "UUID=r2", 3, "My/Disk."},
        {t.path("root3"), "UUID=r3", 4, "Card"},
    });
    DiskFolders list;
    disk_folders_load(&list, nullptr);
    expect_names(t,
                 {
                     {"v/a:b*c?", "a_b_c_"},
                     {"v/x.", "x_"},
                     {"v/...", ".._"},
                     {"v/y ", "y_"},
                     {"v/tab\there", "tab_here"},
                     {"v/new\nline", "new_line"},
                     {"v/q\"<>|\\", "q_____"},
                     {"root1", "Drive"},     // the volume's root, no label
                     {"root2", "My_Disk_"},  // the root, named by its label
                     {"root3", "Card"},
                     {"v/#clips", "_clips"},  // a line beginning with '#' is a comment
                     {"v/#", "_"},
                     {"v/a#", "a#"},
                 },
                 &list);
    // A volume's root has an empty path inside.
    EXPECT_EQ(list.items[7].inside[0], 0);
    EXPECT_EQ(disktest::u8(list.items[7].last_path), t.path("root1"));
    // A long last component is cut to 100 units before any suffix.
    int i = add(&list, t.dir("v/" + std::string(150, 'n')));
    EXPECT_EQ(disktest::u8(list.items[i].name), std::string(100, 'n'));
    disk_folders_free(&list);
}

TEST(disk_config_add, Errors)
{
    Tree t;
    std::string dir = t.dir("v/clips");
    std::string file = t.path("v/file");
    ASSERT_TRUE(vxtest::write_file(file, "x", 1));
    // Folders nested past what the records hold.
    std::string deep_inside = "v", deep_full = "v";
    for (int k = 0; k < 8; k++)
        deep_inside += "/" + std::string(100, 'd');
    for (int k = 0; k < 11; k++)
        deep_full += "/" + std::string(100, 'e');
    t.dir(deep_inside);
    t.dir(deep_full);
    FakeVolumes fake({{t.path("v"), "UUID=v", 1, "L"}});
    struct Case {
        const char *name;
        std::string path;
        const char *err;
    } cases[] = {
        {"a file", file, "not a folder"},
        {"missing", t.path("v/none"), "not a folder"},
        {"empty", "", "not a folder"},
        {"path inside longer than its field", t.path(deep_inside), "not a folder"},
        {"full path longer than its field", t.path(deep_full), "not a folder"},
    };
    DiskFolders list;
    disk_folders_load(&list, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string err;
        EXPECT_EQ(add(&list, c.path, &err), -1);
        EXPECT_EQ(err, c.err);
    }
    char small[4];
    EXPECT_EQ(disk_folders_add(&list, nullptr, small, sizeof small), -1);
    EXPECT_STREQ(small, "not");
    EXPECT_EQ(disk_folders_add(&list, nullptr, nullptr, 0), -1);
    fake.set({});
    std::string err;
    EXPECT_EQ(add(&list, dir, &err), -1);
    EXPECT_EQ(err, "cannot find the volume");
    EXPECT_EQ(list.count, 0);
    disk_folders_free(&list);
}

TEST(disk_config_add, NetworkFolder)
{
    Tree t;
    std::string clips = t.dir("net/share/clips");
    FakeVolumes fake({{t.path("net"), "DEV=0:99", 7, "", "/", "nfs4", "server:/export"}});
    DiskFolders list;
    disk_folders_load(&list, nullptr);
    ASSERT_EQ(add(&list, clips), 0);
    const DiskFolder &f = list.items[0];
    EXPECT_EQ(f.network, 1);
    EXPECT_EQ(f.volume_id[0], 0);
    EXPECT_EQ(f.inside[0], 0);
    EXPECT_EQ(f.serial, 0u);
    EXPECT_EQ(disktest::u8(f.last_path), clips);
    EXPECT_EQ(disktest::u8(f.current_path), clips);
    EXPECT_EQ(disktest::u8(f.name), "clips");
    EXPECT_EQ(add(&list, clips + "/"), 0);
    EXPECT_EQ(list.count, 1);
    disk_folders_free(&list);
}

TEST(disk_config_add, SaveFailureIsReported)
{
    Tree t;
    std::string clips = t.dir("v/clips");
    std::string file = t.dir("cfg/folders.txt");  // a directory: the save cannot replace it
    FakeVolumes fake({{t.path("v"), "UUID=v", 1, "L"}});
    DiskFolders list;
    disk_folders_load(&list, disktest::u16(file).c_str());
    std::string err;
    EXPECT_EQ(add(&list, clips, &err), 0);
    EXPECT_EQ(err, "cannot save the folder list");
    EXPECT_EQ(list.count, 1);
    disk_folders_free(&list);
}

// folders.txt cannot hold a path with a tab or a line break: a list that is
// saved refuses such a folder and stays as it was. Before, the folder was
// added and saved with blanks in its paths, and read back it named another
// folder ("v/tab here", whose clips the disk then showed).
TEST(disk_config_add, LineBreaksRefusedInASavedList)
{
    Tree t;
    FakeVolumes fake({{t.path("v"), "UUID=v", 1, "L"}});
    t.dir("v/tab here");
    t.dir("v/new line");
    const std::string file = t.path("cfg/folders.txt");
    DiskFolders list;
    disk_folders_load(&list, disktest::u16(file).c_str());
    ASSERT_EQ(add(&list, t.dir("v/plain")), 0);
    const std::string saved = slurp(file);
    for (const char *rel : {"v/tab\there", "v/new\nline", "v/cr\rhere", "v/tab\there/inside"}) {
        SCOPED_TRACE(rel);
        std::string err;
        EXPECT_EQ(add(&list, t.dir(rel), &err), -1);
        EXPECT_EQ(err, "a tab or line break in the path");
        EXPECT_EQ(list.count, 1);
        EXPECT_EQ(slurp(file), saved);
    }
    disk_folders_free(&list);
    // Read back, the list still names only the folder it had.
    disk_folders_load(&list, disktest::u16(file).c_str());
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(disktest::u8(list.items[0].last_path), t.path("v/plain"));
    disk_folders_free(&list);
}

// A folder's name begins its line of folders.txt, where a line beginning
// with '#' is a comment. Before, a folder named "#clips" was added and
// reported, but read back the list had lost it: the disk never showed it,
// and the next add saved the list without it.
TEST(disk_config_add, NameNeverBeginsAComment)
{
    Tree t;
    FakeVolumes fake({{t.path("v"), "UUID=v", 1, "#CARD"}});
    const std::string file = t.path("cfg/folders.txt");
    DiskFolders list;
    disk_folders_load(&list, disktest::u16(file).c_str());
    ASSERT_EQ(add(&list, t.dir("v/#clips")), 0);
    ASSERT_EQ(add(&list, t.path("v")), 1);  // the root, named by its label
    disk_folders_free(&list);
    disk_folders_load(&list, disktest::u16(file).c_str());
    ASSERT_EQ(add(&list, t.dir("v/plain")), 2);
    disk_folders_free(&list);
    disk_folders_load(&list, disktest::u16(file).c_str());
    ASSERT_EQ(list.count, 3);
    EXPECT_EQ(disktest::u8(list.items[0].name), "_clips");
    EXPECT_EQ(disktest::u8(list.items[0].last_path), t.path("v/#clips"));
    EXPECT_EQ(disktest::u8(list.items[1].name), "_CARD");
    EXPECT_EQ(disktest::u8(list.items[2].name), "plain");
    disk_folders_free(&list);
}

namespace {
int unreadable_list(VxVolumeList *out)
{
    memset(out, 0, sizeof *out);
    return -1;
}
int unreadable_of_path(const char *, VxVolumeList *out)
{
    return unreadable_list(out);
}
const VxVolumeOps g_unreadable = {unreadable_list, unreadable_of_path};
}  // namespace

// A mount table that cannot be read for a moment (every descriptor taken)
// is no volume gone: the folders keep their paths until a look that reads
// it.
TEST(disk_config_resolve, UnreadableMountTableKeepsTheFolders)
{
    Tree t;
    const std::string first = t.dir("m1/clips");
    FakeVolumes fake({{t.path("m1"), "UUID=a", 0xA, "USB"}});
    DiskFolders list;
    disk_folders_load(&list, nullptr);
    ASSERT_EQ(add(&list, first), 0);
    ASSERT_EQ(disktest::u8(list.items[0].current_path), first);
    const VxVolumeOps *prev = vx_volume_set_ops(&g_unreadable);
    const int changed = disk_folders_resolve(&list);
    const std::string kept = disktest::u8(list.items[0].current_path);
    vx_volume_set_ops(prev);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(kept, first);
    // Gone once the table is read again: offline then.
    fake.set({});
    EXPECT_EQ(disk_folders_resolve(&list), 1);
    EXPECT_EQ(list.items[0].current_path[0], 0);
    disk_folders_free(&list);
}

TEST(disk_config_resolve, VolumeMovedToAnotherMountPoint)
{
    Tree t;
    std::string first = t.dir("m1/clips");
    std::string second = t.dir("m2/clips");
    FakeVolumes fake({{t.path("m1"), "UUID=a", 0xA, "USB"}});
    DiskFolders list;
    disk_folders_load(&list, nullptr);
    ASSERT_EQ(add(&list, first), 0);
    EXPECT_EQ(disk_folders_resolve(&list), 0);
    fake.set({{t.path("m2"), "UUID=a", 0xA, "USB"}});
    EXPECT_EQ(disk_folders_resolve(&list), 1);
    EXPECT_EQ(disktest::u8(list.items[0].current_path), second);
    EXPECT_EQ(disktest::u8(list.items[0].last_path), second);
    EXPECT_EQ(disk_folders_resolve(&list), 0);
    // Gone: offline, the last path stays.
    fake.set({});
    EXPECT_EQ(disk_folders_resolve(&list), 1);
    EXPECT_EQ(list.items[0].current_path[0], 0);
    EXPECT_EQ(disktest::u8(list.items[0].last_path), second);
    // A removed folder is left alone.
    fake.set({{t.path("m1"), "UUID=a", 0xA, "USB"}});
    list.items[0].removed = 1;
    EXPECT_EQ(disk_folders_resolve(&list), 0);
    EXPECT_EQ(list.items[0].current_path[0], 0);
    list.items[0].removed = 0;
    EXPECT_EQ(disk_folders_resolve(&list), 1);
    EXPECT_EQ(disktest::u8(list.items[0].current_path), first);
    disk_folders_free(&list);
}

TEST(disk_config_resolve, CandidatesWithOneSerial)
{
    Tree t;
    std::string one = t.dir("v1/clips");
    std::string two = t.dir("v2/clips");
    struct Case {
        const char *name;
        std::vector<FakeVolume> mounts;
        const char16_t *stored_id;
        std::string want_path;
        const char *want_id;
    } cases[] = {
        {"the stored id picks the second", {{t.path("v1"), "UUID=x1", 5}, {t.path("v2"), "UUID=x2", 5}}, u"uuid=X2", two,
         "uuid=X2"},
        {"no stored id matches: the first, id kept", {{t.path("v1"), "UUID=x1", 5}, {t.path("v2"), "UUID=x2", 5}},
         u"UUID=zz", one, "UUID=zz"},
        {"one candidate: its id replaces the stored one", {{t.path("v2"), "UUID=x2", 5}, {t.path("v1"), "UUID=x1", 6}},
         u"UUID=old", two, "UUID=x2"},
        {"bind mounts of one volume count once", {{t.path("v2"), "UUID=x2", 5}, {t.path("v1"), "UUID=x2", 5}},
         u"UUID=old", two, "UUID=x2"},
        {"the chosen volume lacks the folder: offline", {{t.path("v1"), "UUID=x1", 5}, {t.path("v3"), "UUID=x3", 5}},
         u"UUID=x3", "", "UUID=x3"},
        {"another serial: offline", {{t.path("v1"), "UUID=x1", 9}}, u"UUID=x1", "", "UUID=x1"},
    };
    t.dir("v3");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeVolumes fake(c.mounts);
        DiskFolders list = {};
        put(&list, local_folder(u"clips", 5, c.stored_id, u"clips"));
        EXPECT_EQ(disk_folders_resolve(&list), c.want_path.empty() ? 0 : 1);
        EXPECT_EQ(disktest::u8(list.items[0].current_path), c.want_path);
        EXPECT_EQ(disktest::u8(list.items[0].volume_id), c.want_id);
        disk_folders_free(&list);
    }
}

TEST(disk_config_resolve, MountRootsAndHiddenMounts)
{
    Tree t;
    // A bind mount of a sub-folder shows the folder under a shorter path;
    // the whole file system, mounted later, shows it under its full path.
    std::string via_bind = t.dir("bind/clips");
    std::string via_full = t.dir("full/data/sub/clips");
    t.dir("other/clips");
    t.dir("hid/data/sub/clips");
    FakeVolumes fake({{t.path("bind"), "UUID=c", 3, "", "/data/sub"}});
    DiskFolders list;
    disk_folders_load(&list, nullptr);
    ASSERT_EQ(add(&list, via_bind), 0);
    EXPECT_EQ(disktest::u8(list.items[0].inside), "data/sub/clips");
    // A mount of another part of the file system does not show it.
    fake.set({{t.path("other"), "UUID=c", 3, "", "/elsewhere"}, {t.path("full"), "UUID=c", 3, "", "/"}});
    EXPECT_EQ(disk_folders_resolve(&list), 1);
    EXPECT_EQ(disktest::u8(list.items[0].current_path), via_full);
    // A mount hidden by a later mount on the same point is not used.
    fake.set({{t.path("hid"), "UUID=c", 3}, {t.path("hid"), "DEV=0:50", 77, "", "/", "tmpfs", "tmpfs"}});
    EXPECT_EQ(disk_folders_resolve(&list), 1);
    EXPECT_EQ(list.items[0].current_path[0], 0);
    disk_folders_free(&list);
}

TEST(disk_config_resolve, NetworkFolderByLastPath)
{
    Tree t;
    std::string share = t.dir("n/clips");
    FakeVolumes fake({});
    DiskFolders list = {};
    DiskFolder f = {};
    disk_u16_copy(f.name, DISK_NAME_UNITS, u"clips");
    disk_u16_copy(f.last_path, DISK_LAST_PATH_UNITS, disktest::u16(share).c_str());
    f.network = 1;
    put(&list, f);
    EXPECT_EQ(disk_folders_resolve(&list), 1);
    EXPECT_EQ(disktest::u8(list.items[0].current_path), share);
    rmdir(share.c_str());
    EXPECT_EQ(disk_folders_resolve(&list), 1);
    EXPECT_EQ(list.items[0].current_path[0], 0);
    disk_folders_free(&list);
}

TEST(disk_config_resolve, FolderSame)
{
    // Paths that differ only in case are two folders, unless both lead to
    // one directory now, as on a volume that ignores case (a symbolic link
    // in another case stands in for it).
    Tree t;
    const std::string upper = t.dir("v/Video/Clips"), lower = t.dir("v/video/clips"), cards = t.dir("v/cards");
    ASSERT_EQ(symlink("cards", t.path("v/CARDS").c_str()), 0);
    auto at = [](DiskFolder f, const std::string &now) {
        disk_u16_copy(f.current_path, DISK_CURRENT_PATH_UNITS, disktest::u16(now).c_str());
        return f;
    };
    DiskFolder a = at(local_folder(u"a", 5, u"UUID=1", u"Video/Clips"), upper);
    DiskFolder b = at(local_folder(u"b", 5, u"UUID=2", u"video/clips"), lower);
    DiskFolder b_off = local_folder(u"b", 5, u"UUID=2", u"video/clips");
    DiskFolder a_off = local_folder(u"a", 5, u"UUID=9", u"Video/Clips");
    DiskFolder c = at(local_folder(u"c", 6, u"UUID=1", u"Video/Clips"), upper);
    DiskFolder d = at(local_folder(u"d", 5, u"UUID=1", u"cards"), cards);
    DiskFolder e = at(local_folder(u"e", 5, u"UUID=1", u"CARDS"), t.path("v/CARDS"));
    DiskFolder n1 = {}, n2 = {}, n3 = {}, n5 = {}, n6 = {};
    n1.network = n2.network = n3.network = n5.network = n6.network = 1;
    disk_u16_copy(n1.last_path, DISK_LAST_PATH_UNITS, u"/net/Share");
    disk_u16_copy(n2.last_path, DISK_LAST_PATH_UNITS, u"/NET/share");
    disk_u16_copy(n3.last_path, DISK_LAST_PATH_UNITS, u"/net/other");
    disk_u16_copy(n5.last_path, DISK_LAST_PATH_UNITS, disktest::u16(cards).c_str());
    disk_u16_copy(n6.last_path, DISK_LAST_PATH_UNITS, disktest::u16(t.path("v/CARDS")).c_str());
    n5 = at(n5, cards);
    n6 = at(n6, t.path("v/CARDS"));
    DiskFolder n4 = n1;
    n4.network = 0;
    struct Case {
        const char *name;
        const DiskFolder *x, *y;
        int same;
    } cases[] = {
        {"two folders that differ in case", &a, &b, 0},
        {"one of them offline", &a, &b_off, 0},
        {"equal paths inside, one offline", &a_off, &a, 1},
        {"another serial", &a, &c, 0},
        {"spellings of one directory", &d, &e, 1},
        {"network paths that differ in case", &n1, &n2, 0},
        {"network spellings of one directory", &n5, &n6, 1},
        {"another network path", &n1, &n3, 0},
        {"network against local", &n1, &n4, 0},
        {"itself", &a, &a, 1},
        {"a network folder itself", &n1, &n1, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(disk_folder_same(k.x, k.y), k.same);
        EXPECT_EQ(disk_folder_same(k.y, k.x), k.same);
    }
}

// ---- drive letters ----

namespace {

std::vector<FakeVolume> mounts_on(const std::string &drives, const std::string &letters)
{
    std::vector<FakeVolume> v;
    for (char c : letters)
        v.push_back({drives + "/" + c, "DEV=0:" + std::to_string(100 + c), (uint32_t)c, "", "/", "tmpfs", "tmpfs"});
    return v;
}

}  // namespace

TEST(disk_config_letters, DrivePath)
{
    Tree t;
    disktest::EnvGuard env;
    env.set("DNGDISK_DRIVES", t.path("drives"));
    char buf[PATH_MAX];
    ASSERT_EQ(disk_drive_path(u'E', buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), t.path("drives/E"));
    struct stat st;
    EXPECT_EQ(stat(t.path("drives").c_str(), &st), 0);  // the base is made
    ASSERT_EQ(disk_drive_path(u'e', buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), t.path("drives/E"));
    EXPECT_EQ(disk_drive_path(u'1', buf, sizeof buf), -1);
    EXPECT_EQ(disk_drive_path(u'\u00c4', buf, sizeof buf), -1);
    EXPECT_EQ(disk_drive_path(u'E', buf, 4), -1);
    EXPECT_EQ(buf[0], 0);

    // Without DNGDISK_DRIVES: the runtime folder, then the temporary folder.
    env.unset("DNGDISK_DRIVES");
    env.set("XDG_RUNTIME_DIR", t.dir("run"));
    ASSERT_EQ(disk_drive_path(u'F', buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), t.path("run/orvistudio-drives/F"));
    ASSERT_EQ(stat(t.path("run/orvistudio-drives").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    env.unset("XDG_RUNTIME_DIR");
    env.set("TMPDIR", t.dir("tmp"));
    std::string own = t.path("tmp/orvistudio-drives-" + std::to_string(geteuid()));
    ASSERT_EQ(disk_drive_path(u'G', buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), own + "/G");
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());

    // A name in the shared folder that is not our own directory is refused.
    rmdir(own.c_str());
    ASSERT_EQ(symlink(t.dir("elsewhere").c_str(), own.c_str()), 0);
    EXPECT_EQ(disk_drive_path(u'G', buf, sizeof buf), -1);
    EXPECT_EQ(disk_letter_usable(u'G'), 0);
    unlink(own.c_str());
    if (geteuid() == 0) {
        mkdir(own.c_str(), 0700);
        ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
        EXPECT_EQ(disk_drive_path(u'G', buf, sizeof buf), -1);
    }
}

TEST(disk_config_letters, ChooseLetter)
{
    Tree t;
    disktest::EnvGuard env;
    env.set("DNGDISK_DRIVES", t.dir("drives"));
    std::string drives = t.path("drives");
    FakeVolumes fake({});
    struct Case {
        const char *name;
        std::string taken;
        char letter, auto_letter;
        char want;
        int want_new;
    } cases[] = {
        {"every letter taken", "DEFGHIJKLMNOPQRSTUVWXYZ", 0, 'M', 0, 0},
        {"every letter taken, fixed", "DEFGHIJKLMNOPQRSTUVWXYZ", 'E', 0, 0, 0},
        {"remembered letter still free wins over Z", "", 0, 'M', 'M', 0},
        {"remembered letter taken: Z, new", "M", 0, 'M', 'Z', 1},
        {"nothing remembered: Z, new", "", 0, 0, 'Z', 1},
        {"Z and Y taken: X", "ZY", 0, 0, 'X', 1},
        {"only D left", "EFGHIJKLMNOPQRSTUVWXYZ", 0, 0, 'D', 1},
        {"fixed free", "", 'E', 'M', 'E', 0},
        {"fixed lower case", "", 'e', 0, 'E', 0},
        {"fixed taken", "E", 'E', 'M', 0, 0},
        {"fixed C is never usable", "", 'C', 0, 0, 0},
        {"a remembered A is not usable", "", 0, 'A', 'Z', 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.set(mounts_on(drives, c.taken));
        DiskSettings s;
        disk_settings_load(&s, nullptr);
        s.letter = (char16_t)c.letter;
        s.auto_letter = (char16_t)c.auto_letter;
        int fresh = -1;
        EXPECT_EQ(disk_choose_letter(&s, &fresh), (char16_t)c.want);
        EXPECT_EQ(fresh, c.want_new);
        EXPECT_EQ(disk_choose_letter(&s, nullptr), (char16_t)c.want);
        for (char L = 'A'; L <= 'Z'; L++)
            EXPECT_EQ(disk_letter_usable((char16_t)L), L >= 'D' && c.taken.find(L) == std::string::npos) << L;
    }
}

TEST(disk_config_letters, OursAndInUse)
{
    Tree t;
    disktest::EnvGuard env;
    env.set("DNGDISK_DRIVES", t.dir("drives"));
    std::string d = t.path("drives");
    FakeVolumes fake({
        {d + "/E", "DEV=0:60", 1, "", "/", "fuse.dngdisk", "orvistudio"},
        {d + "/F", "DEV=0:61", 2, "", "/", "tmpfs", "orvistudio"},
        {d + "/G", "DEV=0:62", 3, "", "/", "fuse.dngdisk", "orvistudio"},
        {d + "/G", "DEV=0:63", 4, "", "/", "tmpfs", "tmpfs"},  // mounted over ours
        {d + "/H/sub", "DEV=0:64", 5, "", "/", "tmpfs", "tmpfs"},
    });
    struct Case {
        char letter;
        int ours, in_use, usable;
    } cases[] = {{'E', 1, 1, 0}, {'F', 0, 1, 0}, {'G', 0, 1, 0}, {'H', 0, 0, 1}, {'I', 0, 0, 1}, {'e', 1, 1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.letter);
        EXPECT_EQ(disk_drive_is_ours((char16_t)c.letter), c.ours);
        EXPECT_EQ(disk_drive_in_use((char16_t)c.letter), c.in_use);
        EXPECT_EQ(disk_letter_usable((char16_t)c.letter), c.usable);
    }
}

TEST(disk_config_elevated, RootForAnotherUser)
{
    Tree t;
    disktest::EnvGuard env;
    for (const char *v : {"SUDO_UID", "PKEXEC_UID", "XDG_RUNTIME_DIR"})
        env.unset(v);
    std::string other_run = t.dir("run-other");
    std::string root_run = t.dir("run-root");
    if (geteuid() == 0) {
        ASSERT_EQ(chown(other_run.c_str(), 1000, 1000), 0);
    }
    struct Case {
        const char *name;
        const char *var;
        std::string value;
        int want_root;
    } cases[] = {
        {"plain run", nullptr, "", 0},
        {"sudo from a user", "SUDO_UID", "1000", 1},
        {"sudo from root", "SUDO_UID", "0", 0},
        {"not a number", "SUDO_UID", "10x", 0},
        {"pkexec from a user", "PKEXEC_UID", "1000", 1},
        {"a user's runtime folder", "XDG_RUNTIME_DIR", other_run, 1},
        {"root's runtime folder", "XDG_RUNTIME_DIR", root_run, 0},
        {"a missing runtime folder", "XDG_RUNTIME_DIR", t.path("none"), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        disktest::EnvGuard one;
        if (c.var)
            one.set(c.var, c.value);
        int want = geteuid() == 0 ? c.want_root : 0;
        EXPECT_EQ(disk_elevated_without_explorer(), want);
        // Any user other than root: never.
        EXPECT_EQ(disktest::run_as_nobody([] { return disk_elevated_without_explorer(); }), 0);
    }
    if (geteuid() != 0)
        GTEST_SKIP() << "skipped the root cases: this test runs as a user other than root";
}
