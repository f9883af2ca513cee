// Named objects of one user: the runtime folder and when it is refused, the
// lock held once, and the stop event: set, seen, kept set, made anew, and
// names that are not this user's event.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/vx_named.h"
#include "tests/support/test_util.h"

namespace {

// Points $XDG_RUNTIME_DIR (or, with null, $TMPDIR) at a folder for one
// test and restores both after it.
class RuntimeDir {
public:
    explicit RuntimeDir(const char *xdg, const char *tmpdir = nullptr)
    {
        save("XDG_RUNTIME_DIR", &xdg_);
        save("TMPDIR", &tmp_);
        set("XDG_RUNTIME_DIR", xdg);
        set("TMPDIR", tmpdir);
    }
    ~RuntimeDir()
    {
        set("XDG_RUNTIME_DIR", xdg_.first ? xdg_.second.c_str() : nullptr);
        set("TMPDIR", tmp_.first ? tmp_.second.c_str() : nullptr);
    }

private:
    static void save(const char *name, std::pair<bool, std::string> *out)
    {
        const char *v = getenv(name);
        *out = {v != nullptr, v ? v : ""};
    }
    static void set(const char *name, const char *value)
    {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    std::pair<bool, std::string> xdg_, tmp_;
};

}  // namespace

TEST(platform_named, RuntimeFolder)
{
    vxtest::TempDir t;
    const std::string rt = t.file("rt"), tmp = t.file("tmp");
    mkdir(rt.c_str(), 0700);
    mkdir(tmp.c_str(), 0755);
    char dir[PATH_MAX], err[256];
    {
        RuntimeDir env(rt.c_str());
        ASSERT_EQ(vx_named_dir(dir, sizeof dir, err, sizeof err), 0) << err;
        EXPECT_EQ(std::string(dir), rt);
        // Writable by the group or others: refused, and nothing is made.
        chmod(rt.c_str(), 0770);
        EXPECT_EQ(vx_named_dir(dir, sizeof dir, err, sizeof err), -1);
        EXPECT_NE(std::string(err).find("is not this user's private folder"), std::string::npos) << err;
        VxNamedLock *lock = nullptr;
        EXPECT_EQ(vx_named_lock_take("x", &lock, err, sizeof err), -1);
        EXPECT_EQ(vx_named_event_create("x", err, sizeof err), nullptr);
        EXPECT_EQ(vx_named_event_set("x", err, sizeof err), 1);
        chmod(rt.c_str(), 0700);
    }
    {
        // No session folder: a private folder in the temporary folder.
        RuntimeDir env(nullptr, tmp.c_str());
        ASSERT_EQ(vx_named_dir(dir, sizeof dir, err, sizeof err), 0) << err;
        const std::string want = tmp + "/orvistudio-" + std::to_string(geteuid());
        EXPECT_EQ(std::string(dir), want);
        struct stat st;
        ASSERT_EQ(lstat(want.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // Someone else's name there (here: a link to our own folder) is refused.
        rmdir(want.c_str());
        ASSERT_EQ(symlink(rt.c_str(), want.c_str()), 0);
        EXPECT_EQ(vx_named_dir(dir, sizeof dir, err, sizeof err), -1);
        EXPECT_NE(std::string(err).find("is not a folder"), std::string::npos) << err;
    }
    if (geteuid() == 0) {
        // Owned by another user.
        RuntimeDir env(rt.c_str());
        ASSERT_EQ(chown(rt.c_str(), 65534, 65534), 0);
        EXPECT_EQ(vx_named_dir(dir, sizeof dir, err, sizeof err), -1);
        ASSERT_EQ(chown(rt.c_str(), 0, 0), 0);
    }
}

TEST(platform_named, LockHeldOnce)
{
    vxtest::TempDir t;
    RuntimeDir env(t.path().c_str());
    chmod(t.path().c_str(), 0700);
    char err[256];
    VxNamedLock *a = nullptr, *b = nullptr;
    ASSERT_EQ(vx_named_lock_take("app", &a, err, sizeof err), 0) << err;
    EXPECT_EQ(vx_named_lock_take("app", &b, err, sizeof err), 1);
    EXPECT_EQ(b, nullptr);
    vx_named_lock_free(a);
    // The file stays; the lock is free again.
    EXPECT_TRUE(access(t.file("app.lock").c_str(), F_OK) == 0);
    ASSERT_EQ(vx_named_lock_take("app", &b, err, sizeof err), 0) << err;
    vx_named_lock_free(b);
    vx_named_lock_free(nullptr);
    // A link put at the lock's name is not followed.
    ASSERT_EQ(symlink(t.file("elsewhere").c_str(), t.file("linked.lock").c_str()), 0);
    EXPECT_EQ(vx_named_lock_take("linked", &a, err, sizeof err), -1);
    EXPECT_FALSE(access(t.file("elsewhere").c_str(), F_OK) == 0);
    for (const char *bad : {"", "../x", "a/b", ".hidden"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(vx_named_lock_take(bad, &a, err, sizeof err), -1);
    }
}

TEST(platform_named, StopEvent)
{
    vxtest::TempDir t;
    RuntimeDir env(t.path().c_str());
    chmod(t.path().c_str(), 0700);
    char err[256] = "";
    // No such event, or nobody holding it open: not running.
    EXPECT_EQ(vx_named_event_set("stop", err, sizeof err), 1);
    VxNamedEvent *e = vx_named_event_create("stop", err, sizeof err);
    ASSERT_NE(e, nullptr) << err;
    struct stat st;
    ASSERT_EQ(lstat(t.file("stop").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(vx_named_event_is_set(e), 0);
    EXPECT_EQ(vx_named_event_set("stop", err, sizeof err), 0) << err;
    EXPECT_EQ(vx_named_event_is_set(e), 1);
    // Manual reset: it stays set, and setting it again is fine.
    EXPECT_EQ(vx_named_event_is_set(e), 1);
    EXPECT_EQ(vx_named_event_set("stop", err, sizeof err), 0) << err;
    vx_named_event_free(e);
    EXPECT_FALSE(access(t.file("stop").c_str(), F_OK) == 0);
    EXPECT_EQ(vx_named_event_set("stop", err, sizeof err), 1);

    // Made anew over a set one: not set.
    e = vx_named_event_create("stop", err, sizeof err);
    ASSERT_NE(e, nullptr) << err;
    ASSERT_EQ(vx_named_event_set("stop", err, sizeof err), 0);
    VxNamedEvent *fresh = vx_named_event_create("stop", err, sizeof err);
    ASSERT_NE(fresh, nullptr) << err;
    EXPECT_EQ(vx_named_event_is_set(fresh), 0);
    vx_named_event_free(e);  // not its name any more: left alone
    EXPECT_TRUE(access(t.file("stop").c_str(), F_OK) == 0);
    vx_named_event_free(fresh);
    vx_named_event_free(nullptr);

    // Held: only while its owner has it; looking does not set it. A FIFO
    // left by an owner that is gone (killed) is not held.
    EXPECT_EQ(vx_named_event_held("stop"), 0);
    e = vx_named_event_create("stop", err, sizeof err);
    ASSERT_NE(e, nullptr) << err;
    EXPECT_EQ(vx_named_event_held("stop"), 1);
    EXPECT_EQ(vx_named_event_is_set(e), 0);
    vx_named_event_free(e);
    EXPECT_EQ(vx_named_event_held("stop"), 0);
    ASSERT_EQ(mkfifo(t.file("stale").c_str(), 0600), 0);
    EXPECT_EQ(vx_named_event_held("stale"), 0);

    // A regular file or a link at the name is refused, and replaced by create.
    const struct {
        const char *name;
        const char *make;
    } bad[] = {{"file", "echo x > '%s'"}, {"link", "ln -s /dev/null '%s'"}};
    for (const auto &k : bad) {
        SCOPED_TRACE(k.name);
        char cmd[1024];
        snprintf(cmd, sizeof cmd, k.make, t.file(k.name).c_str());
        ASSERT_EQ(vxtest::run(cmd), 0);
        EXPECT_EQ(vx_named_event_set(k.name, err, sizeof err), -1);
        EXPECT_NE(std::string(err).find("refused"), std::string::npos) << err;
        EXPECT_EQ(vx_named_event_held(k.name), -1);
        VxNamedEvent *made = vx_named_event_create(k.name, err, sizeof err);
        ASSERT_NE(made, nullptr) << err;
        EXPECT_EQ(vx_named_event_set(k.name, err, sizeof err), 0) << err;
        EXPECT_EQ(vx_named_event_is_set(made), 1);
        vx_named_event_free(made);
    }
}
