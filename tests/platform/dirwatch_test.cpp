// Tree change notification: the events of files and directories anywhere
// below the root, directories that appear (and what was made in them before
// their watch), renamed directories, lost changes, waking and the end of
// the root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/vx_dirwatch.h"
#include "tests/support/test_util.h"

namespace {

struct Seen {
    std::vector<std::string> events;  // "<action> <d|f> <name>"
};

void collect(void *user, const VxDirWatchEvent *e)
{
    ((Seen *)user)->events.push_back(std::to_string(e->action) + (e->is_dir ? " d " : " f ") + e->name);
}

bool has(const Seen &s, const std::string &ev)
{
    for (const std::string &e : s.events)
        if (e == ev)
            return true;
    return false;
}

std::string all(const Seen &s)
{
    std::string t;
    for (const std::string &e : s.events)
        t += e + "\n";
    return t;
}

// Reads changes until every wanted event came (true) or 20 s passed (a
// guard thread wakes the wait).
bool wait_for(VxDirWatch *w, Seen *s, const std::vector<std::string> &want)
{
    std::atomic<bool> done{false};
    std::thread guard([&] {
        for (int i = 0; i < 200; i++) {
            if (done.load())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        vx_dirwatch_wake(w);
    });
    bool ok = false;
    for (;;) {
        ok = true;
        for (const std::string &e : want)
            ok = ok && has(*s, e);
        if (ok)
            break;
        if (vx_dirwatch_wait(w, collect, s) != 0)
            break;
    }
    done.store(true);
    guard.join();
    return ok;
}

std::string num(int action)
{
    return std::to_string(action);
}

struct Tree {
    vxtest::TempDir tmp;
    std::string root;
    VxDirWatch *w = nullptr;
    Tree()
    {
        root = tmp.path() + "/r";
        mkdir(root.c_str(), 0755);
        mkdir((root + "/old").c_str(), 0755);
        char err[128];
        w = vx_dirwatch_open(root.c_str(), err, sizeof err);
    }
    ~Tree() { vx_dirwatch_close(w); }
    int sh(const std::string &cmd) { return vxtest::run("cd '" + root + "' && " + cmd); }
};

}  // namespace

TEST(platform_dirwatch, FilesAndDirectories)
{
    Tree t;
    ASSERT_NE(t.w, nullptr);
    Seen s;
    // Files at the root and in a directory that existed at the start.
    ASSERT_EQ(t.sh("echo x > a && echo y >> a && mv a b && rm b && echo z > old/c"), 0);
    const std::string A = num(VX_DIRWATCH_ADDED), M = num(VX_DIRWATCH_MODIFIED), R = num(VX_DIRWATCH_REMOVED),
                      O = num(VX_DIRWATCH_RENAMED_OLD), N = num(VX_DIRWATCH_RENAMED_NEW);
    EXPECT_TRUE(wait_for(t.w, &s, {A + " f a", M + " f a", O + " f a", N + " f b", R + " f b", A + " f old/c"}))
        << all(s);

    // A directory made with a tree inside at once: what was made before its
    // watch came is reported from the listing, and changes inside it follow.
    s.events.clear();
    ASSERT_EQ(t.sh("mkdir -p new/deep && echo 1 > new/deep/x.lirvo"), 0);
    EXPECT_TRUE(wait_for(t.w, &s, {A + " d new", A + " d new/deep", A + " f new/deep/x.lirvo"})) << all(s);
    ASSERT_EQ(t.sh("echo 2 > new/deep/y"), 0);
    EXPECT_TRUE(wait_for(t.w, &s, {A + " f new/deep/y"})) << all(s);

    // A renamed directory: its changes come under the new name.
    s.events.clear();
    ASSERT_EQ(t.sh("mv new moved && echo 3 > moved/deep/z"), 0);
    EXPECT_TRUE(wait_for(t.w, &s, {O + " d new", N + " d moved", A + " f moved/deep/z"})) << all(s);
    for (const std::string &e : s.events)
        EXPECT_EQ(e.find(" new/"), std::string::npos) << all(s);

    // A removed directory.
    s.events.clear();
    ASSERT_EQ(t.sh("rm -r moved"), 0);
    EXPECT_TRUE(wait_for(t.w, &s, {R + " d moved"})) << all(s);
}

TEST(platform_dirwatch, LostChangesWakeAndEnd)
{
    Tree t;
    ASSERT_NE(t.w, nullptr);
    Seen s;
    // Queued changes thrown away: one overflow, not the change.
    ASSERT_EQ(t.sh("echo x > lost"), 0);
    vx_dirwatch_lose_changes(t.w);
    EXPECT_EQ(vx_dirwatch_wait(t.w, collect, &s), 0);
    EXPECT_EQ(all(s), num(VX_DIRWATCH_OVERFLOW) + " d \n");
    // Still watching, directories included.
    ASSERT_EQ(t.sh("echo y > old/after"), 0);
    EXPECT_TRUE(wait_for(t.w, &s, {num(VX_DIRWATCH_ADDED) + " f old/after"})) << all(s);

    // A wake from another thread ends a waiting read.
    std::thread waker([&] { vx_dirwatch_wake(t.w); });
    waker.join();
    Seen none;
    EXPECT_EQ(vx_dirwatch_wait(t.w, collect, &none), 1);

    // The root removed: the watch ends.
    ASSERT_EQ(vxtest::run("rm -r '" + t.root + "'"), 0);
    int rc = 0;
    for (int i = 0; i < 100 && rc == 0; i++)
        rc = vx_dirwatch_wait(t.w, collect, &s);
    EXPECT_EQ(rc, -1) << all(s);
}

TEST(platform_dirwatch, NotAFolder)
{
    vxtest::TempDir tmp;
    const std::string file = tmp.file("f");
    ASSERT_TRUE(vxtest::write_file(file, "x", 1));
    char err[64] = "";
    for (const std::string &p : {file, tmp.file("missing")}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(vx_dirwatch_open(p.c_str(), err, sizeof err), nullptr);
        EXPECT_STREQ(err, "not a folder");
    }
    vx_dirwatch_close(nullptr);
}
