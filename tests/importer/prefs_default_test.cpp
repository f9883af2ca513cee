// The default for new clips (a block in the user's configuration folder) and
// the LIRVO_IMPORT_CURVE override.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "importer/import_prefs.h"
#include "platform/vx_regval.h"
#include "tests/importer/prefs_test_util.h"
#include "tests/support/test_util.h"

using imptest::path_of;

namespace {

// Points XDG_CONFIG_HOME (and HOME) at a fresh folder while it lives.
class ConfigHome {
public:
    // Both old values are saved before either variable is overwritten, since saving later would
    // record the test's own folder and the destructor would then leave it in place. HOME is
    // pointed at a subfolder that is only named here, not created; a test that needs it calls
    // mkdirs.
    ConfigHome()
    {
        save("XDG_CONFIG_HOME", &xdg_);
        save("HOME", &home_);
        setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
        setenv("HOME", (dir_.path() + "/home").c_str(), 1);
    }
    ~ConfigHome()
    {
        restore("XDG_CONFIG_HOME", xdg_);
        restore("HOME", home_);
    }
    std::string folder() const { return dir_.path() + "/orvistudio/Premiere"; }
    std::string file() const { return folder() + "/Defaults.bin"; }
    const std::string &root() const { return dir_.path(); }

private:
    // Keeps a flag beside the text because an unset variable and an empty one must be put back
    // differently. The text is copied, as a later setenv may invalidate the pointer from getenv.
    static void save(const char *k, std::pair<bool, std::string> *out)
    {
        const char *v = getenv(k);
        *out = {v != nullptr, v ? v : ""};
    }
    static void restore(const char *k, const std::pair<bool, std::string> &v)
    {
        if (v.first)
            setenv(k, v.second.c_str(), 1);
        else
            unsetenv(k);
    }
    vxtest::TempDir dir_;
    // The first member tells whether the variable was set, the second holds its text.
    std::pair<bool, std::string> xdg_, home_;
};

// The curve (2) and exposure (1.5) differ from the defaults of 0, so a read that falls back to the
// defaults can't be mistaken for one that found this record. The path asks for 214 UTF-16 units,
// including a surrogate pair and 200 characters outside ASCII, to exercise the encoding as well as
// the length.
ImportSettings sample()
{
    ImportSettings s;
    imp_settings_reset(&s);
    s.curve = 2;
    s.ev = 1.5f;
    s.debayer = 1;
    s.nr = 60;
    s.stabilize = 1;
    s.temperature = 3200;
    s.wbKelvin = 1;
    imptest::set_path(&s, u"/луты/\U0001F3A5/" + std::u16string(200, u'界') + u".cube");
    return s;
}

// Creates each prefix that ends before a slash, then the whole path: "/a/b" gives "/a" at i = 2
// and "/a/b" at i = 4. Starting at 1 skips the empty prefix before the leading slash. Results are
// ignored because the upper folders normally exist already.
void mkdirs(const std::string &p)
{
    for (size_t i = 1; i <= p.size(); i++)
        if (i == p.size() || p[i] == '/')
            mkdir(p.substr(0, i).c_str(), 0700);
}

}  // namespace

TEST(imp_prefs_default, MissingGivesDefaults)
{
    ConfigHome home;
    ImportSettings s;
    // Filled with a non-default pattern so that a field the reader leaves untouched shows up as a
    // difference.
    memset(&s, 0x33, sizeof s);
    imp_defaults_read(&s);
    ImportSettings d;
    imp_settings_reset(&d);
    IMP_EXPECT_SAME_FIELDS(s, d);
    EXPECT_EQ(path_of(s), u"");
}

TEST(imp_prefs_default, WriteThenRead)
{
    ConfigHome home;
    const ImportSettings s = sample();
    imp_defaults_write(&s);
    const auto bytes = vxtest::read_file(home.file());
    ASSERT_EQ(bytes.size(), IMP_PREFS_BLOCK_BYTES);
    // An empty block that takes over the file's bytes, just to use its get32 on them.
    imptest::Block b(0);
    b.b = bytes;
    EXPECT_EQ(memcmp(bytes.data(), "VXPS", 4), 0);
    // After the four magic bytes come 32-bit fields: the version at 4, the block length in bytes
    // at 8 and the generation at 12.
    EXPECT_EQ(b.get32(4), 3u);
    EXPECT_EQ(b.get32(8), 1024u);
    EXPECT_EQ(b.get32(12), 0u);  // the default always has generation 0
    ImportSettings r;
    imp_defaults_read(&r);
    IMP_EXPECT_SAME_FIELDS(r, s);
    EXPECT_EQ(path_of(r), path_of(s));  // a full block keeps the longest path

    // No temporary file is left beside it, and only its owner may read it.
    EXPECT_EQ(vxtest::names_in(home.folder()), std::vector<std::string>{"Defaults.bin"});
    struct stat st;
    ASSERT_EQ(stat(home.folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(home.file().c_str(), &st), 0);
    // Tests only the group and other bits, so the owner's bits may be anything.
    EXPECT_EQ(st.st_mode & 0077, 0u);

    char path[PATH_MAX];
    ASSERT_EQ(imp_defaults_path(path, sizeof path), 0);
    EXPECT_EQ(std::string(path), home.file());
}

// Files that are not a usable default give the defaults.
TEST(imp_prefs_default, DamagedFileGivesDefaults)
{
    struct Case {
        const char *name;
        std::function<void(const std::string &file, const std::vector<uint8_t> &good)> make;
    } cases[] = {
        {"truncated",
         [](const std::string &f, const std::vector<uint8_t> &g) {
             // The header still claims 1024 bytes while only 600 follow.
             vxtest::write_file(f, g.data(), 600);
         }},
        {"75 bytes",
         [](const std::string &f, const std::vector<uint8_t> &g) {
             // One byte short of the 76 that end with the path length, a 32-bit field at 72 to 75,
             // so that field itself is cut.
             vxtest::write_file(f, g.data(), 75);
         }},
        {"empty", [](const std::string &f, const std::vector<uint8_t> &) { vxtest::write_file(f, "", 0); }},
        // A larger value does not fit the 1024-byte read and counts as
        // missing, even with a valid block at its start.
        {"1025 bytes",
         [](const std::string &f, const std::vector<uint8_t> &g) {
             std::vector<uint8_t> big = g;
             big.push_back(0);
             vxtest::write_file(f, big);
         }},
        {"foreign",
         [](const std::string &f, const std::vector<uint8_t> &g) {
             std::vector<uint8_t> x = g;
             // Only the last magic byte changes; everything after it stays valid, so the magic
             // alone must cause the refusal.
             memcpy(x.data(), "VXPT", 4);
             vxtest::write_file(f, x);
         }},
        {"folder", [](const std::string &f, const std::vector<uint8_t> &) { mkdir(f.c_str(), 0700); }},
        {"FIFO", [](const std::string &f, const std::vector<uint8_t> &) { mkfifo(f.c_str(), 0600); }},
        {"dangling link",
         [](const std::string &f, const std::vector<uint8_t> &) {
             EXPECT_EQ(symlink((f + ".gone").c_str(), f.c_str()), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConfigHome home;
        const ImportSettings s = sample();
        imp_defaults_write(&s);
        const auto good = vxtest::read_file(home.file());
        ASSERT_EQ(good.size(), 1024u);
        // The name must be free before make runs: mkdir, mkfifo and symlink all fail on an
        // existing entry.
        ASSERT_EQ(unlink(home.file().c_str()), 0);
        c.make(home.file(), good);
        ImportSettings r;
        // This must return for every case. The FIFO has no writer, so a plain blocking open for
        // reading would hang the test here.
        imp_defaults_read(&r);
        EXPECT_EQ(r.curve, 0);
        EXPECT_EQ(r.ev, 0.0f);
        // A default that isn't zero, so a record merely cleared to zeros fails.
        EXPECT_EQ(r.warp, 100);
        EXPECT_EQ(path_of(r), u"");
    }
}

TEST(imp_prefs_default, UnreadableFileGivesDefaults)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root: file modes do not stop a read";
    ConfigHome home;
    const ImportSettings s = sample();
    imp_defaults_write(&s);
    // Succeeds only if the write above made the file, so the defaults below can't come from a
    // missing one.
    ASSERT_EQ(chmod(home.file().c_str(), 0), 0);
    ImportSettings r;
    imp_defaults_read(&r);
    EXPECT_EQ(r.curve, 0);
}

// A writer that cannot store leaves no trace and reports nothing.
TEST(imp_prefs_default, WriteFailureIsSilent)
{
    ConfigHome home;
    // Occupies the name of the first folder the writer needs, so nothing can be created beneath
    // it.
    ASSERT_TRUE(vxtest::write_file(home.root() + "/orvistudio", "x", 1));  // a file, not a folder
    const ImportSettings s = sample();
    imp_defaults_write(&s);
    ImportSettings r;
    imp_defaults_read(&r);
    EXPECT_EQ(r.curve, 0);
    // The blocking file must survive with its single byte, not be replaced by a folder.
    EXPECT_EQ(vxtest::read_file(home.root() + "/orvistudio").size(), 1u);
}

// Readers that run while the default is replaced see the old block or the
// new one, never a half-written file.
TEST(imp_prefs_default, ReplacedWhileRead)
{
    ConfigHome home;
    ImportSettings a = sample();
    ImportSettings b = sample();
    b.curve = 5;
    b.ev = -2.0f;
    imptest::set_path(&b, u"/other.cube");
    // Stored before the writer thread starts; otherwise an early read could find no file, return
    // the defaults and count as bad.
    imp_defaults_write(&a);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 200; i++)
            imp_defaults_write(i & 1 ? &a : &b);
        stop = true;
    });
    int reads = 0, bad = 0;
    // Runs until the writer has finished and at least 50 reads are done, so a fast writer can't
    // end the test with hardly any reads.
    while (!stop || reads < 50) {
        ImportSettings r;
        imp_defaults_read(&r);
        const bool is_a = r.curve == a.curve && r.ev == a.ev && path_of(r) == path_of(a);
        const bool is_b = r.curve == b.curve && r.ev == b.ev && path_of(r) == path_of(b);
        // Curve, exposure and path must all match the same record. A mix of the two counts as bad,
        // and so do the defaults, whose curve is 0 rather than 2 or 5.
        bad += !(is_a || is_b);
        reads++;
    }
    writer.join();
    EXPECT_EQ(bad, 0) << "of " << reads << " reads";
    EXPECT_EQ(vxtest::names_in(home.folder()), std::vector<std::string>{"Defaults.bin"});
}

// Without an absolute XDG_CONFIG_HOME the file lives under ~/.config.
TEST(imp_prefs_default, HomeConfigFallback)
{
    struct Case {
        const char *name;
        const char *xdg;  // null: unset
    } cases[] = {{"unset", nullptr}, {"empty", ""}, {"relative", "rel/config"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConfigHome home;
        const std::string h = home.root() + "/home";
        // ConfigHome only names this folder, so it is made here before the writer has to build
        // .config below it.
        mkdirs(h);
        // Replaces the absolute path ConfigHome has just set; its destructor still restores the
        // value from before the test.
        if (c.xdg)
            setenv("XDG_CONFIG_HOME", c.xdg, 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        const ImportSettings s = sample();
        imp_defaults_write(&s);
        EXPECT_EQ(vxtest::read_file(h + "/.config/orvistudio/Premiere/Defaults.bin").size(), 1024u);
        ImportSettings r;
        imp_defaults_read(&r);
        EXPECT_EQ(r.curve, 2);
        char path[PATH_MAX];
        ASSERT_EQ(imp_defaults_path(path, sizeof path), 0);
        EXPECT_EQ(std::string(path), h + "/.config/orvistudio/Premiere/Defaults.bin");
    }
}

// Keys are relative folder names joined by slashes, and a value is a single name. Empty, "." and
// ".." parts, a leading slash in the key or a slash in the value give -1, which keeps the result
// below the configuration folder: "orvistudio/../x" would otherwise climb out of its first folder.
TEST(imp_prefs_default, ValuePathsRefuseOddNames)
{
    ConfigHome home;
    char buf[PATH_MAX];
    struct Case {
        const char *key, *value;
        int rc;
    } cases[] = {
        {"orvistudio/Premiere", "Defaults", 0}, {"a", "b", 0},
        {"", "Defaults", -1},                   {"orvistudio//Premiere", "Defaults", -1},
        {"orvistudio/../x", "Defaults", -1},    {"./x", "Defaults", -1},
        {"/abs", "Defaults", -1},               {"orvistudio", "a/b", -1},
        {"orvistudio", "..", -1},               {"orvistudio", "", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " / " + c.value);
        EXPECT_EQ(vx_regval_path(c.key, c.value, buf, sizeof buf), c.rc);
    }
    // A path that does not fit the caller's buffer is refused, not cut.
    char small[8];
    // Eight bytes can't hold even the key, let alone the folder before it.
    EXPECT_EQ(vx_regval_path("orvistudio/Premiere", "Defaults", small, sizeof small), -1);
}

// Names match in full and without regard to case: "ClOg3" gives 6, while "rec" and "rec709 " with
// its trailing space match nothing. An unknown name still counts as set and gives 0, the same
// curve as "slog3". An empty or unset variable returns false and leaves the caller's value alone.
TEST(imp_prefs_curve, FromEnvironment)
{
    struct Case {
        const char *value;  // null: unset
        bool set;
        int32_t curve;
    } cases[] = {
        {"VLOG", true, 4},
        {"Linear", true, 3},
        {"slog3", true, 0},
        {"di", true, 1},
        {"REC709", true, 2},
        {"clog2", true, 5},
        {"ClOg3", true, 6},
        {"rec709 ", true, 0},
        {"rec", true, 0},
        {"vlog\xC3\xA9", true, 0},
        {"abcdefghijklmno", true, 0},                            // 15 characters
        {"linearlinearlinearlinearlinearlinearline", true, 0},   // 40 characters
        {"", false, -7},
        {nullptr, false, -7},
    };
    const char *saved = getenv("LIRVO_IMPORT_CURVE");
    // Copied before the loop, because the setenv calls there may invalidate the pointer; the
    // pointer itself then only tells whether the variable was set.
    const std::string saved_v = saved ? saved : "";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("LIRVO_IMPORT_CURVE", c.value, 1);
        else
            unsetenv("LIRVO_IMPORT_CURVE");
        // Lies outside the curve range, so a stored result can't be confused with an untouched
        // one.
        int32_t curve = -7;
        EXPECT_EQ(imp_curve_from_env(&curve), c.set);
        EXPECT_EQ(curve, c.curve);
        if (c.value) {
            // The lookup by name has no "not set" result, so an empty string gives 0 here although
            // the environment call leaves -7.
            EXPECT_EQ(imp_curve_from_name(c.value), c.set ? c.curve : 0);
        }
    }
    EXPECT_EQ(imp_curve_from_name(nullptr), 0);
    if (saved)
        setenv("LIRVO_IMPORT_CURVE", saved_v.c_str(), 1);
    else
        unsetenv("LIRVO_IMPORT_CURVE");
}
