// The CinemaDNG road's folder sink and its result words: names that would
// leave the folder, paths that do not fit, unfinished files removed, and the
// word and message of every export result code.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "converter/conv_cdng.h"
#include "converter/conv_events.h"
#include "tests/support/test_util.h"

namespace {

bool exists(const std::string &p)
{
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// A folder's entries in the order the file system lists them.
std::vector<std::string> listed(const std::string &folder)
{
    std::vector<std::string> out;
    DIR *d = opendir(folder.c_str());
    if (!d)
        return out;
    while (const dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, ".."))
            out.push_back(e->d_name);
    closedir(d);
    return out;
}

// What a folder holds, one level down: the bytes of each file, the target of
// each link, and the listing of each folder.
std::map<std::string, std::string> contents(const std::string &folder)
{
    std::map<std::string, std::string> out;
    for (const std::string &n : listed(folder)) {
        const std::string p = folder + "/" + n;
        struct stat st;
        char target[PATH_MAX] = "";
        if (lstat(p.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode) && readlink(p.c_str(), target, sizeof target - 1) >= 0)
            out[n] = std::string("link ") + target;
        else if (S_ISDIR(st.st_mode)) {
            out[n] = "folder";
            for (const std::string &in : listed(p))
                out[n] += " " + in;
        } else {
            const std::vector<uint8_t> b = vxtest::read_file(p);
            out[n] = "file " + std::string(b.begin(), b.end());
        }
    }
    return out;
}

// The hidden entries of a folder (the working folders of exports).
std::vector<std::string> hidden_entries(const std::string &folder)
{
    std::vector<std::string> out;
    for (const std::string &n : listed(folder))
        if (n[0] == '.')
            out.push_back(n);
    return out;
}

void name_take1(CdngSinkUser *u)
{
    u->began = 1;
    snprintf(u->naming.base, sizeof u->naming.base, "take1");
    u->naming.separator = '_';
    snprintf(u->naming.suffix, sizeof u->naming.suffix, ".DNG");
}

// What a test makes fail in a folder whose name holds ".earlier-" (where a
// commit keeps the files it replaced), as a file system that refuses it
// would: removing files (1), moving files out (2).
int g_cdng_aside_fails;

// 1 when the folder open as dir_fd is such a folder and `what` is to fail.
bool aside_fails(int dir_fd, int what)
{
    if (!(__atomic_load_n(&g_cdng_aside_fails, __ATOMIC_RELAXED) & what))
        return false;
    char fd_link[64], folder[PATH_MAX];
    snprintf(fd_link, sizeof fd_link, "/proc/self/fd/%d", dir_fd);
    const ssize_t n = readlink(fd_link, folder, sizeof folder - 1);
    if (n <= 0)
        return false;
    folder[n] = 0;
    return strstr(folder, ".earlier-") != nullptr;
}

}  // namespace

extern "C" int unlinkat(int dir_fd, const char *name, int flags) noexcept
{
    using Fn = int (*)(int, const char *, int);
    static const Fn real = (Fn)dlsym(RTLD_NEXT, "unlinkat");
    if (aside_fails(dir_fd, 1)) {
        errno = EPERM;
        return -1;
    }
    return real(dir_fd, name, flags);
}

extern "C" int renameat(int from_fd, const char *from, int to_fd, const char *to) noexcept
{
    using Fn = int (*)(int, const char *, int, const char *);
    static const Fn real = (Fn)dlsym(RTLD_NEXT, "renameat");
    if (aside_fails(from_fd, 2)) {
        errno = EPERM;
        return -1;
    }
    return real(from_fd, from, to_fd, to);
}

// Every export result code becomes one event word whose message the caller
// shows; a cancelled export reads "Conversion cancelled".
TEST(vxconv_cdng, ResultWords)
{
    const struct {
        int code;
        const char *word, *msg;
    } cases[] = {
        {-7, "nomem", nullptr},    {-6, "cancel", "Conversion cancelled"},
        {-5, "open", nullptr},     {-4, "write", nullptr},
        {-3, "output", nullptr},   {-2, "open", nullptr},
        {-8, "arg", nullptr},      {-1, "internal", "Internal converter error"},
        {-9, "internal", nullptr}, {1, "internal", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(cdng_result_word(c.code), c.word);
        // Each word is one of the error table's, with a message of its own.
        EXPECT_TRUE(!strcmp(c.word, "internal") ||
                    strcmp(conv_error_message(cdng_result_word(c.code)), "Internal converter error") != 0);
        if (c.msg) {
            EXPECT_STREQ(conv_error_message(cdng_result_word(c.code)), c.msg);
        }
    }
}

// Files open inside the folder only, mode 0644 under the usual umask; a
// file the export gives up on (or whose close fails) is removed, a finished
// one stays.
TEST(vxconv_cdng, SinkFiles)
{
    vxtest::TempDir dir;
    CdngSinkUser u;
    memset(&u, 0, sizeof u);
    snprintf(u.folder, sizeof u.folder, "%s", dir.path().c_str());

    const mode_t old = umask(022);
    int fd = cdng_sink_open(&u, "A001-00000000.DNG", "image/x-adobe-dng");
    umask(old);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(std::string(u.path), dir.file("A001-00000000.DNG"));
    ASSERT_EQ(write(fd, "II*\0", 4), 4);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(cdng_sink_close(&u, fd, 1), 0);
    EXPECT_EQ(vxtest::read_file(dir.file("A001-00000000.DNG")).size(), 4u);

    // Files are made new: a name that exists is refused and left whole, and
    // so is a symbolic link (never followed).
    EXPECT_EQ(cdng_sink_open(&u, "A001-00000000.DNG", nullptr), -1);
    EXPECT_EQ(u.path[0], 0);
    EXPECT_EQ(vxtest::read_file(dir.file("A001-00000000.DNG")).size(), 4u);
    ASSERT_TRUE(vxtest::write_file(dir.file("outside"), std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    ASSERT_EQ(symlink(dir.file("outside").c_str(), dir.file("A001-00000001.DNG").c_str()), 0);
    EXPECT_EQ(cdng_sink_open(&u, "A001-00000001.DNG", nullptr), -1);
    EXPECT_EQ(vxtest::read_file(dir.file("outside")).size(), 4u);
    ASSERT_EQ(unlink(dir.file("A001-00000000.DNG").c_str()), 0);
    fd = cdng_sink_open(&u, "A001-00000000.DNG", nullptr);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(cdng_sink_close(&u, fd, 0), 0);
    EXPECT_FALSE(exists(dir.file("A001-00000000.DNG")));

    // A close that fails removes the file too.
    fd = cdng_sink_open(&u, "A001.wav", "audio/wav");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(close(fd), 0);
    EXPECT_NE(cdng_sink_close(&u, fd, 1), 0);
    EXPECT_FALSE(exists(dir.file("A001.wav")));

    // Names that would leave the folder, and a path that does not fit: no
    // file, and nothing a later close could delete.
    const std::string long_name(sizeof u.path - strlen(u.folder) - 1, 'n');
    for (const char *bad : {"", ".", "..", "../x.DNG", "a/b.DNG", "a\\b.DNG", "/etc/passwd", long_name.c_str()}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(cdng_sink_open(&u, bad, nullptr), -1);
        EXPECT_EQ(u.path[0], 0);
    }
    EXPECT_EQ(cdng_sink_open(&u, nullptr, nullptr), -1);
}

// The names of an earlier export that a new one with this naming replaces;
// every other name stays.
TEST(vxconv_cdng, EarlierFiles)
{
    ExportNaming nm{};
    snprintf(nm.base, sizeof nm.base, "take1");
    nm.separator = '_';
    nm.digits = 6;
    snprintf(nm.suffix, sizeof nm.suffix, ".DNG");
    const struct {
        const char *name;
        int earlier;
    } cases[] = {
        {"take1_000000.DNG", 1},  {"take1_000037.dng", 1},     {"take1_1234567.DNG", 1},
        {"take1_7.Dng", 1},       {"take1.wav", 1},            {"take1_000012.gcsv", 1},
        {"take1.gcsv", 1},        {"take1.lensprofile.json", 1}, {"take1_000010.lensprofile.json", 1},
        {"take1_.DNG", 0},        {"take1_00a1.DNG", 0},       {"take1-000001.DNG", 0},
        {"take2_000001.DNG", 0},  {"take10_000001.DNG", 0},    {"notes.txt", 0},
        {"take1_000001.DNG.bak", 0}, {"take1.WAV.txt", 0},     {"take1", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cdng_earlier_file(&nm, c.name), c.earlier);
    }
    ExportNaming none{};
    EXPECT_EQ(cdng_earlier_file(&none, "_000001.DNG"), 0);
}

// The hidden folder beside the sequence folder: made new, dropped whole on
// failure; on success the earlier export's files are replaced, others stay.
TEST(vxconv_cdng, StageCommitAndDrop)
{
    vxtest::TempDir dir;
    CdngSinkUser u;
    memset(&u, 0, sizeof u);
    ASSERT_EQ(cdng_stage_make(&u, dir.path().c_str(), "take1"), 0);
    EXPECT_EQ(std::string(u.target), dir.file("take1"));
    const std::string stage = u.folder;
    EXPECT_EQ(stage.rfind(dir.file(".take1.partial-"), 0), 0u) << stage;
    EXPECT_TRUE(exists(stage));

    // A failed export: nothing of it stays.
    int fd = cdng_sink_open(&u, "take1_000000.DNG", nullptr);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(cdng_sink_close(&u, fd, 1), 0);
    cdng_stage_drop(&u);
    EXPECT_FALSE(exists(stage));
    EXPECT_FALSE(exists(dir.file("take1")));

    // An earlier export of three frames and a sound, a note and a link
    // under a frame's name; the new export has one frame.
    ASSERT_EQ(mkdir(dir.file("take1").c_str(), 0755), 0);
    for (const char *n : {"take1_000000.DNG", "take1_000001.DNG", "take1_000002.dng", "take1.wav", "notes.txt",
                          "other_000001.DNG"})
        ASSERT_TRUE(vxtest::write_file(dir.file("take1/") + n, std::vector<uint8_t>{'o', 'l', 'd'}));
    ASSERT_TRUE(vxtest::write_file(dir.file("outside"), std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    ASSERT_EQ(symlink(dir.file("outside").c_str(), dir.file("take1/take1_000003.DNG").c_str()), 0);
    memset(&u, 0, sizeof u);
    ASSERT_EQ(cdng_stage_make(&u, dir.path().c_str(), "take1"), 0);
    u.began = 1;
    snprintf(u.naming.base, sizeof u.naming.base, "take1");
    u.naming.separator = '_';
    snprintf(u.naming.suffix, sizeof u.naming.suffix, ".DNG");
    fd = cdng_sink_open(&u, "take1_000000.DNG", nullptr);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "new!", 4), 4);
    EXPECT_EQ(cdng_sink_close(&u, fd, 1), 0);
    char msg[256] = "";
    ASSERT_EQ(cdng_stage_commit(&u, msg, (int)sizeof msg), 0) << msg;
    EXPECT_FALSE(exists(u.folder));
    EXPECT_EQ(vxtest::read_file(dir.file("take1/take1_000000.DNG")), (std::vector<uint8_t>{'n', 'e', 'w', '!'}));
    for (const char *gone : {"take1_000001.DNG", "take1_000002.dng", "take1.wav", "take1_000003.DNG"})
        EXPECT_FALSE(exists(dir.file("take1/") + gone)) << gone;
    EXPECT_TRUE(exists(dir.file("take1/notes.txt")));
    EXPECT_TRUE(exists(dir.file("take1/other_000001.DNG")));
    EXPECT_EQ(vxtest::read_file(dir.file("outside")).size(), 4u);
    EXPECT_TRUE(hidden_entries(dir.path()).empty()) << hidden_entries(dir.path())[0];

    // A parent that cannot hold the hidden folder: every open fails.
    memset(&u, 0, sizeof u);
    EXPECT_EQ(cdng_stage_make(&u, dir.file("outside").c_str(), "take1"), -1);
    EXPECT_EQ(u.folder[0], 0);
    EXPECT_EQ(cdng_sink_open(&u, "take1_000000.DNG", nullptr), -1);
}

// A commit whose renames fail part-way: a folder (empty, or holding a file)
// under the name of the first or the last new file that moves in. Every file
// that had moved goes back: the sequence folder holds the earlier export as
// it was (a link under a frame's name included), the new files are in the
// hidden folder again, and once that is dropped no hidden folder is left.
TEST(vxconv_cdng, StageCommitFailingPartWayKeepsEarlierExport)
{
    const struct {
        bool last, with_file;
    } cases[] = {{true, true}, {true, false}, {false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.last ? "last" : "first") + (c.with_file ? ", with a file" : ", empty"));
        vxtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("take1").c_str(), 0755), 0);
        for (const char *n : {"take1_000000.DNG", "take1_000001.DNG", "take1_000002.dng", "take1_000003.DNG",
                              "take1.wav", "notes.txt", "other_000001.DNG"}) {
            const std::string body = std::string("old ") + n;
            ASSERT_TRUE(vxtest::write_file(dir.file("take1/") + n, body.data(), body.size()));
        }
        ASSERT_TRUE(vxtest::write_file(dir.file("outside"), std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
        ASSERT_EQ(symlink(dir.file("outside").c_str(), dir.file("take1/take1_000004.DNG").c_str()), 0);

        CdngSinkUser u;
        memset(&u, 0, sizeof u);
        ASSERT_EQ(cdng_stage_make(&u, dir.path().c_str(), "take1"), 0);
        name_take1(&u);
        const std::string stage = u.folder;
        for (const char *n : {"take1_000000.DNG", "take1_000001.DNG", "take1_000002.DNG", "take1_000005.DNG",
                              "take1_000006.DNG", "take1.wav"}) {
            const int fd = cdng_sink_open(&u, n, nullptr);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, "new!", 4), 4);
            EXPECT_EQ(cdng_sink_close(&u, fd, 1), 0);
        }
        const std::map<std::string, std::string> fresh = contents(stage);
        // The hidden folder's files move in in the order it lists them.
        const std::vector<std::string> order = listed(stage);
        ASSERT_EQ(order.size(), 6u);
        const std::string blocker = dir.file("take1/") + (c.last ? order.back() : order.front());
        // In the earlier export a folder stands where that file was.
        unlink(blocker.c_str());
        ASSERT_EQ(mkdir(blocker.c_str(), 0755), 0);
        if (c.with_file) {
            ASSERT_TRUE(vxtest::write_file(blocker + "/inside", std::vector<uint8_t>{'i', 'n'}));
        }
        const std::map<std::string, std::string> before = contents(dir.file("take1"));

        char msg[256] = "";
        EXPECT_EQ(cdng_stage_commit(&u, msg, (int)sizeof msg), -1);
        EXPECT_EQ(std::string(msg), "moving the files in of " + dir.file("take1") + ": " + strerror(EISDIR));
        EXPECT_EQ(contents(dir.file("take1")), before);
        EXPECT_EQ(contents(stage), fresh);
        EXPECT_EQ(vxtest::read_file(dir.file("outside")).size(), 4u);
        cdng_stage_drop(&u);
        EXPECT_TRUE(hidden_entries(dir.path()).empty()) << hidden_entries(dir.path())[0];
        EXPECT_EQ(contents(dir.file("take1")), before);
    }
}

// The files a commit set aside stay whole in their hidden folder when the
// file system refuses to let them go: when they cannot be removed after the
// new export is in (not a failure of the commit), and when they cannot move
// back after a rename failed (the message says where they are).
TEST(vxconv_cdng, StageCommitNeverLosesSetAsideFiles)
{
    const struct {
        int fails;
        bool blocked;
        int rc;
        std::map<std::string, std::string> seq;
    } cases[] = {
        {1, false, 0, {{"notes.txt", "file old"}, {"take1_000000.DNG", "file new!"}, {"take1_000002.DNG", "file new!"}}},
        {2, true, -1, {{"notes.txt", "file old"}, {"take1_000002.DNG", "folder"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fails);
        vxtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("take1").c_str(), 0755), 0);
        for (const char *n : {"take1_000000.DNG", "take1_000001.DNG", "take1.wav", "notes.txt"})
            ASSERT_TRUE(vxtest::write_file(dir.file("take1/") + n, std::vector<uint8_t>{'o', 'l', 'd'}));
        if (c.blocked) {
            ASSERT_EQ(mkdir(dir.file("take1/take1_000002.DNG").c_str(), 0755), 0);
        }
        CdngSinkUser u;
        memset(&u, 0, sizeof u);
        ASSERT_EQ(cdng_stage_make(&u, dir.path().c_str(), "take1"), 0);
        name_take1(&u);
        const std::string stage = u.folder;
        for (const char *n : {"take1_000000.DNG", "take1_000002.DNG"}) {
            const int fd = cdng_sink_open(&u, n, nullptr);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, "new!", 4), 4);
            EXPECT_EQ(cdng_sink_close(&u, fd, 1), 0);
        }

        char msg[256] = "";
        __atomic_store_n(&g_cdng_aside_fails, c.fails, __ATOMIC_RELAXED);
        EXPECT_EQ(cdng_stage_commit(&u, msg, (int)sizeof msg), c.rc) << msg;
        __atomic_store_n(&g_cdng_aside_fails, 0, __ATOMIC_RELAXED);
        cdng_stage_drop(&u);
        EXPECT_FALSE(exists(stage));
        EXPECT_EQ(contents(dir.file("take1")), c.seq);
        const std::vector<std::string> left = hidden_entries(dir.path());
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].rfind(".take1.earlier-", 0), 0u) << left[0];
        EXPECT_EQ(contents(dir.file(left[0])),
                  (std::map<std::string, std::string>{{"take1.wav", "file old"},
                                                      {"take1_000000.DNG", "file old"},
                                                      {"take1_000001.DNG", "file old"}}));
        if (c.rc != 0) {
            EXPECT_EQ(std::string(msg), "moving the files in of " + dir.file("take1") + ": " + strerror(EISDIR) +
                                            " (the earlier files that did not move back are in " + dir.file(left[0]) +
                                            ")");
        }
    }
}

// Sequence folders that the file system takes, as long as they may be: a
// name of 245 bytes (ASCII, and three-byte characters) and a folder path of
// 1023 bytes. The hidden folder beside each is made too (its name cut at a
// character boundary when it would be longer than one file name), and the
// finished export moves into the sequence folder under its whole name.
TEST(vxconv_cdng, LongSequenceFolders)
{
    vxtest::TempDir dir;
    std::string cjk;
    while (cjk.size() + 3 <= 245)
        cjk += "\xE5\xBD\xB1"; // U+5F71
    // A parent deep enough that parent/name is 1023 bytes.
    std::string deep = dir.path();
    while (deep.size() < 1023 - 1 - 20 - 201) {
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << deep.size();
    }
    const std::string last(1023 - deep.size() - 1, 's');
    const struct {
        std::string parent, name;
    } cases[] = {
        {dir.path(), std::string(245, 'n')},
        {dir.path(), cjk},
        {dir.path(), std::string(NAME_MAX, 'm')},
        {deep, last},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.size());
        const std::string target = c.parent + "/" + c.name;
        CdngSinkUser u;
        memset(&u, 0, sizeof u);
        ASSERT_EQ(cdng_stage_make(&u, c.parent.c_str(), c.name.c_str()), 0);
        EXPECT_EQ(std::string(u.target), target);
        const std::string stage = u.folder;
        ASSERT_EQ(stage.rfind(c.parent + "/.", 0), 0u) << stage;
        const std::string hidden = stage.substr(c.parent.size() + 1);
        EXPECT_LE(hidden.size(), (size_t)NAME_MAX);
        // The kept part of the name is the name's start, whole characters only.
        const size_t kept = hidden.size() - (size_t)CDNG_STAGE_EXTRA;
        EXPECT_EQ(hidden.substr(1, kept), c.name.substr(0, kept));
        EXPECT_EQ(hidden.substr(1 + kept, 9), ".partial-");
        EXPECT_TRUE(kept == c.name.size() || ((unsigned char)c.name[kept] & 0xC0) != 0x80);
        const int fd = cdng_sink_open(&u, "A001-00000000.DNG", nullptr);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "II*\0", 4), 4);
        EXPECT_EQ(cdng_sink_close(&u, fd, 1), 0);
        // A file of that name already there is replaced: it waits in a
        // second hidden folder whose name fits as well.
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        ASSERT_TRUE(vxtest::write_file(target + "/A001-00000000.DNG", std::vector<uint8_t>{'o', 'l', 'd'}));
        char msg[256] = "";
        ASSERT_EQ(cdng_stage_commit(&u, msg, (int)sizeof msg), 0) << msg;
        EXPECT_FALSE(exists(stage));
        EXPECT_EQ(vxtest::read_file(target + "/A001-00000000.DNG").size(), 4u);
        EXPECT_TRUE(hidden_entries(c.parent).empty()) << hidden_entries(c.parent)[0];
    }
}

// A sequence folder that is a link to a folder on another file system (here
// the shared-memory one): the export replaces the earlier one there. A hidden
// folder that cannot move its files in removes nothing of the earlier export.
TEST(vxconv_cdng, SequenceFolderOnAnotherFileSystem)
{
    vxtest::TempDir dir;
    struct stat a, b;
    char other_tmpl[] = "/dev/shm/vxconv-cdng-XXXXXX";
    if (stat("/dev/shm", &b) != 0 || stat(dir.path().c_str(), &a) != 0 || a.st_dev == b.st_dev ||
        !mkdtemp(other_tmpl))
        GTEST_SKIP() << "no second file system at /dev/shm";
    const std::string other = other_tmpl;
    auto earlier = [&] {
        for (const char *n : {"take1_000000.DNG", "take1_000001.DNG", "take1.wav"})
            ASSERT_TRUE(vxtest::write_file(other + "/" + n, std::vector<uint8_t>{'o', 'l', 'd'}));
    };
    auto named = [](CdngSinkUser *u) {
        u->began = 1;
        snprintf(u->naming.base, sizeof u->naming.base, "take1");
        u->naming.separator = '_';
        snprintf(u->naming.suffix, sizeof u->naming.suffix, ".DNG");
    };
    earlier();
    ASSERT_EQ(symlink(other.c_str(), dir.file("take1").c_str()), 0);

    CdngSinkUser u;
    memset(&u, 0, sizeof u);
    ASSERT_EQ(cdng_stage_make(&u, dir.path().c_str(), "take1"), 0);
    named(&u);
    int fd = cdng_sink_open(&u, "take1_000000.DNG", nullptr);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "new!", 4), 4);
    EXPECT_EQ(cdng_sink_close(&u, fd, 1), 0);
    char msg[256] = "";
    EXPECT_EQ(cdng_stage_commit(&u, msg, (int)sizeof msg), 0) << msg;
    EXPECT_EQ(vxtest::read_file(other + "/take1_000000.DNG"), (std::vector<uint8_t>{'n', 'e', 'w', '!'}));
    EXPECT_FALSE(exists(other + "/take1_000001.DNG"));
    EXPECT_FALSE(exists(other + "/take1.wav"));
    EXPECT_FALSE(exists(u.folder));
    EXPECT_TRUE(hidden_entries(other).empty()) << hidden_entries(other)[0];
    struct stat st;
    EXPECT_TRUE(lstat(dir.file("take1").c_str(), &st) == 0 && S_ISLNK(st.st_mode));

    // The link appears after the hidden folder was made: the commit fails
    // and the earlier export stays whole.
    ASSERT_EQ(unlink(dir.file("take1").c_str()), 0);
    earlier();
    memset(&u, 0, sizeof u);
    ASSERT_EQ(cdng_stage_make(&u, dir.path().c_str(), "take1"), 0);
    named(&u);
    fd = cdng_sink_open(&u, "take1_000000.DNG", nullptr);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(cdng_sink_close(&u, fd, 1), 0);
    ASSERT_EQ(symlink(other.c_str(), dir.file("take1").c_str()), 0);
    EXPECT_EQ(cdng_stage_commit(&u, msg, (int)sizeof msg), -1);
    EXPECT_NE(strstr(msg, "cross-device"), nullptr) << msg;
    for (const char *n : {"take1_000000.DNG", "take1_000001.DNG", "take1.wav"})
        EXPECT_EQ(vxtest::read_file(other + "/" + n), (std::vector<uint8_t>{'o', 'l', 'd'})) << n;
    cdng_stage_drop(&u);
    EXPECT_FALSE(exists(u.folder));
    for (const char *n : {"take1_000000.DNG", "take1_000001.DNG", "take1.wav"})
        unlink((other + "/" + n).c_str());
    EXPECT_EQ(rmdir(other.c_str()), 0);
}

// Files taken from the hidden folder while the export ran (a removal of the
// output folder racing it): the commit moves nothing, says how many are
// missing, and the earlier export stays as it was; with every file there it
// goes in.
TEST(vxconv_cdng, StageCommitRefusesAnExportWithFilesGone)
{
    const struct {
        int removed;
        int rc;
    } cases[] = {{0, 0}, {1, -1}, {3, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE("removed " + std::to_string(c.removed));
        vxtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("take1").c_str(), 0755), 0);
        for (const char *n : {"take1_000000.DNG", "take1_000001.DNG", "take1.wav"})
            ASSERT_TRUE(vxtest::write_file(dir.file("take1/") + n, std::vector<uint8_t>{'o', 'l', 'd'}));
        const std::map<std::string, std::string> before = contents(dir.file("take1"));
        CdngSinkUser u;
        memset(&u, 0, sizeof u);
        ASSERT_EQ(cdng_stage_make(&u, dir.path().c_str(), "take1"), 0);
        name_take1(&u);
        const std::string stage = u.folder;
        for (const char *n : {"take1_000000.DNG", "take1_000001.DNG", "take1_000002.DNG", "take1.wav"}) {
            const int fd = cdng_sink_open(&u, n, nullptr);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, "new!", 4), 4);
            EXPECT_EQ(cdng_sink_close(&u, fd, 1), 0);
        }
        const std::vector<std::string> names = listed(stage);
        for (int i = 0; i < c.removed; i++)
            ASSERT_EQ(unlink((stage + "/" + names[(size_t)i]).c_str()), 0);
        char msg[256] = "";
        EXPECT_EQ(cdng_stage_commit(&u, msg, (int)sizeof msg), c.rc) << msg;
        if (c.rc == 0) {
            EXPECT_EQ(listed(dir.file("take1")).size(), 4u);
            EXPECT_EQ(vxtest::read_file(dir.file("take1/take1.wav")), (std::vector<uint8_t>{'n', 'e', 'w', '!'}));
            continue;
        }
        EXPECT_EQ(std::string(msg),
                  std::to_string(c.removed) + " of the 4 files written are missing from " + stage);
        EXPECT_EQ(contents(dir.file("take1")), before);
        EXPECT_EQ(listed(stage).size(), 4u - (size_t)c.removed);
        cdng_stage_drop(&u);
        EXPECT_TRUE(hidden_entries(dir.path()).empty()) << hidden_entries(dir.path())[0];
        EXPECT_EQ(contents(dir.file("take1")), before);
    }
}
