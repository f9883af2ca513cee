// The disk supervisor on fake hooks and a virtual clock: which state each
// exit code gives, how long it waits before the next start, the back-off,
// the wake event, quitting with the stop event and the kill, the log's
// rotation. No real process and no real wait.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/test_util.h"
#include "tray/tray_supervisor.h"

namespace {

// One run of the fake disk: how long it lasts and how it ends (-1: a signal).
struct FakeRun {
    int64_t run_ms;
    int code;
};

struct Post {
    int64_t at_ms;
    int what;
    int state;
    char16_t letter;
};

constexpr int64_t NEVER = INT64_MAX / 4;

// The system as the supervisor sees it. Time moves only inside wait_wake,
// up to the next thing that would end the wait (the child's end, the wake
// event, the quit).
struct Fake {
    TraySupervisor *sup = nullptr;
    int64_t now = 0;
    std::vector<FakeRun> runs;  // one per start; the last one repeats
    size_t starts = 0;
    size_t quit_after_starts = 8;  // quit once this many children were started
    bool spawn_fails = false;
    bool child_alive = false;
    int64_t child_end = NEVER;
    int child_code = 0;
    int64_t stop_delay_ms = 0;     // a stopped child ends after this; NEVER: it hangs
    int64_t event_after_ms = 0;    // a child makes its stop event this long after its start
    int64_t quit_at = NEVER;
    std::vector<int64_t> wake_at;  // the wake event is set at these times
    bool woken = false;
    int64_t folders_change_at = NEVER;
    int64_t present_after_ms = NEVER;  // the drive shows up this long after a start
    int64_t started_at = 0;
    char16_t fixed = 0, automatic = 0;
    std::vector<int64_t> spawn_times;
    std::vector<int64_t> stop_times;
    std::vector<int64_t> kill_times;
    std::vector<Post> posts;
    std::vector<int> wait_lengths;
    int second_child = 0;
    int zero_waits = 0;

    TraySupervisorHooks hooks()
    {
        TraySupervisorHooks h;
        h.ctx = this;
        h.spawn = [](void *c, const char *, const char *, int *pid) {
            Fake *f = static_cast<Fake *>(c);
            if (f->child_alive)
                f->second_child++;
            if (f->spawn_fails) {
                f->spawn_times.push_back(f->now);
                f->after_start();
                return -1;
            }
            const FakeRun &r = f->runs[f->starts < f->runs.size() ? f->starts : f->runs.size() - 1];
            f->spawn_times.push_back(f->now);
            f->started_at = f->now;
            f->child_alive = true;
            f->child_end = r.run_ms >= NEVER ? NEVER : f->now + r.run_ms;
            f->child_code = r.code;
            *pid = 1000 + int(f->starts);
            f->after_start();
            return 0;
        };
        h.poll_child = [](void *c, int, int *code) {
            Fake *f = static_cast<Fake *>(c);
            if (!f->child_alive || f->now < f->child_end)
                return 0;
            f->child_alive = false;
            *code = f->child_code;
            return 1;
        };
        h.kill_child = [](void *c, int) {
            Fake *f = static_cast<Fake *>(c);
            f->kill_times.push_back(f->now);
            f->child_alive = false;
        };
        h.now_ms = [](void *c) { return static_cast<Fake *>(c)->now; };
        h.wait_wake = [](void *c, int ms) { return static_cast<Fake *>(c)->wait(ms); };
        h.wake = [](void *c) { static_cast<Fake *>(c)->woken = true; };
        h.set_stop = [](void *c) {
            Fake *f = static_cast<Fake *>(c);
            f->stop_times.push_back(f->now);
            // Before the child made its event, the set reaches nobody.
            if (f->child_alive && f->now - f->started_at < f->event_after_ms)
                return 1;
            if (f->child_alive && f->stop_delay_ms < NEVER && f->now + f->stop_delay_ms < f->child_end)
                f->child_end = f->now + f->stop_delay_ms;
            return 0;
        };
        h.letters = [](void *c, char16_t *fixed, char16_t *automatic) {
            *fixed = static_cast<Fake *>(c)->fixed;
            *automatic = static_cast<Fake *>(c)->automatic;
        };
        h.drive_present = [](void *c, char16_t) {
            Fake *f = static_cast<Fake *>(c);
            return f->child_alive && f->now - f->started_at >= f->present_after_ms ? 1 : 0;
        };
        h.folders_key = [](void *c) {
            Fake *f = static_cast<Fake *>(c);
            return uint64_t(f->now >= f->folders_change_at ? 2 : 1);
        };
        h.post = [](void *c, int what) {
            Fake *f = static_cast<Fake *>(c);
            f->posts.push_back({f->now, what, tray_supervisor_state(f->sup), tray_supervisor_letter(f->sup)});
        };
        return h;
    }

    void after_start()
    {
        starts++;
        if (starts >= quit_after_starts)
            tray_supervisor_quit(sup);
    }

    int wait(int ms)
    {
        wait_lengths.push_back(ms);
        if (ms <= 0)
            zero_waits++;
        if (woken) {
            woken = false;
            return 1;
        }
        const int64_t target = now + ms;
        int64_t next_wake = NEVER;
        size_t wake_index = 0;
        for (size_t i = 0; i < wake_at.size(); i++)
            if (wake_at[i] < next_wake) {
                next_wake = wake_at[i];
                wake_index = i;
            }
        const int64_t end = child_alive ? child_end : NEVER;
        int64_t first = target;
        if (end < first)
            first = end;
        if (next_wake <= first && next_wake <= quit_at) {
            now = next_wake > now ? next_wake : now;
            wake_at.erase(wake_at.begin() + long(wake_index));
            return 1;
        }
        if (quit_at <= first) {
            now = quit_at > now ? quit_at : now;
            quit_at = NEVER + 1;  // once
            tray_supervisor_quit(sup);
            woken = false;
            return 1;
        }
        now = first > now ? first : now;
        return 0;
    }

    // Runs the supervisor until it quits.
    void run(const std::string &log = "/nonexistent/dngdisk.log")
    {
        const TraySupervisorHooks h = hooks();
        sup = tray_supervisor_create(&h, "/fake/dngdisk", log.c_str());
        ASSERT_NE(sup, nullptr);
        tray_supervisor(sup);
        tray_supervisor_free(sup);
        sup = nullptr;
        EXPECT_EQ(second_child, 0) << "a second child was started while one ran";
        EXPECT_EQ(zero_waits, 0) << "a wait of no time (busy waiting)";
        EXPECT_FALSE(child_alive) << "the supervisor ended with its child running";
    }

    std::vector<int64_t> gaps() const
    {
        std::vector<int64_t> g;
        for (size_t i = 1; i < spawn_times.size(); i++)
            g.push_back(spawn_times[i] - spawn_times[i - 1]);
        return g;
    }

    std::vector<int> refresh_states() const
    {
        std::vector<int> s;
        for (const Post &p : posts)
            if (p.what == TRAY_POST_REFRESH)
                s.push_back(p.state);
        return s;
    }

    int count_posts(int what) const
    {
        int n = 0;
        for (const Post &p : posts)
            n += p.what == what;
        return n;
    }
};

using Gaps = std::vector<int64_t>;

TEST(tray_supervisor, FailingDiskBacksOffUpToThirtySeconds)
{
    for (int code : {16, 0, 1, -1}) {
        SCOPED_TRACE("exit code " + std::to_string(code));
        Fake f;
        f.runs = {{0, code}};
        f.run();
        EXPECT_EQ(f.gaps(), (Gaps{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
        EXPECT_EQ(f.refresh_states(), (std::vector<int>{TRAY_STATE_RESTARTING}));
    }
}

// The back-off is kept after a run shorter than 60,001 ms and starts again
// at one second after a longer one, or once the disk was connected.
TEST(tray_supervisor, LongRunOrConnectionResetsTheBackOff)
{
    struct Case {
        const char *name;
        int64_t third_run_ms;
        int64_t present_after_ms;
        int64_t pause_after_third;
    };
    const Case cases[] = {
        {"run of 60,001 ms", 60001, NEVER, 1000},
        {"run of 60,000 ms", 60000, NEVER, 4000},
        {"short run that connected", 5000, 500, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake f;
        f.runs = {{0, 16}, {0, 16}, {c.third_run_ms, 16}, {0, 16}};
        f.present_after_ms = c.present_after_ms;
        f.fixed = u'E';
        f.quit_after_starts = 5;
        f.run();
        ASSERT_EQ(f.spawn_times.size(), 5u);
        EXPECT_EQ(f.gaps()[0], 1000);
        EXPECT_EQ(f.gaps()[1], 2000);
        EXPECT_EQ(f.spawn_times[3] - (f.spawn_times[2] + c.third_run_ms), c.pause_after_third);
    }
}

// Each special exit code: the state, the letter, the posts and the pause
// before the next start.
TEST(tray_supervisor, ExitCodeTable)
{
    struct Case {
        const char *name;
        int code;
        char16_t fixed;
        int64_t pause_ms;
        std::vector<int> states;  // at each refresh
        char16_t letter;
        int letter_posts;
        int stops;
    };
    const Case cases[] = {
        {"11 with a fixed letter", 11, u'E', 30000, {TRAY_STATE_LETTER_TAKEN}, u'E', 1, 0},
        {"11 with an automatic letter", 11, 0, 30000, {TRAY_STATE_LETTER_TAKEN}, u'?', 1, 0},
        {"12: no FUSE", 12, u'E', 60000, {TRAY_STATE_NO_DRIVER}, 0, 0, 0},
        {"15: another disk runs", 15, u'E', 3000, {}, 0, 0, 1},
        {"17: root for another user", 17, u'E', 60000, {TRAY_STATE_RESTARTING}, 0, 0, 0},
        {"14: remount", 14, u'E', 0, {}, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake f;
        f.runs = {{0, c.code}};
        f.fixed = c.fixed;
        f.quit_after_starts = 2;
        f.run();
        ASSERT_EQ(f.spawn_times.size(), 2u);
        EXPECT_EQ(f.gaps()[0], c.pause_ms);
        EXPECT_EQ(f.refresh_states(), c.states);
        if (!c.states.empty()) {
            EXPECT_EQ(f.posts.front().letter, c.letter);
        }
        EXPECT_EQ(f.count_posts(TRAY_POST_LETTER_TAKEN), c.letter_posts);
        // The quit at the end sets the stop event once more.
        EXPECT_EQ(int(f.stop_times.size()), c.stops + 1);
        if (c.code == 15) {
            EXPECT_EQ(f.stop_times.front(), 0);
            for (int ms : f.wait_lengths)
                EXPECT_LE(ms, TRAY_RUN_STEP_MS);
        }
    }
}

// 14 after a connected run: back to "starting", and started again at once.
TEST(tray_supervisor, RemountAfterConnectedRun)
{
    Fake f;
    f.runs = {{2000, 14}, {NEVER, 0}};
    f.fixed = u'F';
    f.present_after_ms = 0;
    f.quit_after_starts = 2;
    f.run();
    ASSERT_EQ(f.spawn_times.size(), 2u);
    EXPECT_EQ(f.gaps(), (Gaps{2000}));
    EXPECT_EQ(f.refresh_states(), (std::vector<int>{TRAY_STATE_CONNECTED, TRAY_STATE_STARTING}));
    EXPECT_EQ(f.posts.front().letter, u'F');
}

// The connected check reads the fixed letter, else the remembered one.
TEST(tray_supervisor, ConnectedOnTheAutomaticLetter)
{
    Fake f;
    f.runs = {{NEVER, 0}};
    f.automatic = u'Z';
    f.present_after_ms = 1500;
    f.quit_at = 10000;
    f.run();
    ASSERT_EQ(f.posts.size(), 1u);
    EXPECT_EQ(f.posts[0].state, TRAY_STATE_CONNECTED);
    EXPECT_EQ(f.posts[0].letter, u'Z');
    // Seen at the first look after it appeared (500 ms steps).
    EXPECT_GE(f.posts[0].at_ms, 1500);
    EXPECT_LE(f.posts[0].at_ms, 2000);
}

TEST(tray_supervisor, NoFoldersWaitsForTheFolderList)
{
    Fake f;
    f.runs = {{0, 13}};
    f.folders_change_at = 5500;
    f.quit_after_starts = 2;
    f.run();
    ASSERT_EQ(f.spawn_times.size(), 2u);
    // Polled each second: the change at 5.5 s is seen at 6 s.
    EXPECT_EQ(f.gaps(), (Gaps{6000}));
    EXPECT_EQ(f.refresh_states(), (std::vector<int>{TRAY_STATE_NO_FOLDERS}));
    for (int ms : f.wait_lengths)
        EXPECT_EQ(ms, TRAY_POLL_STEP_MS);
}

// A folder added while the disk starts (folders.txt written after the disk
// read it empty, before its exit 13 was seen) starts the disk again: the
// change counts from the list the disk read, not from the exit. Before,
// the new list was taken as the one to wait past, and the disk stayed
// stopped with "No folders yet" although folders.txt named a folder.
TEST(tray_supervisor, FolderAddedWhileTheDiskStartedIsNotWaitedFor)
{
    struct Case {
        int64_t run_ms, change_at, gap;
    } cases[] = {
        {300, 100, 300},    // written while the disk ran: at once
        {300, 2500, 3300},  // written after its exit: at the next poll
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.change_at);
        Fake f;
        f.runs = {{c.run_ms, 13}, {NEVER, 0}};
        f.folders_change_at = c.change_at;
        f.quit_at = 20000;
        f.run();
        ASSERT_EQ(f.spawn_times.size(), 2u);
        EXPECT_EQ(f.gaps(), (Gaps{c.gap}));
    }
}

TEST(tray_supervisor, MissingProgramRetriesAfterAMinute)
{
    Fake f;
    f.spawn_fails = true;
    f.quit_after_starts = 3;
    f.run();
    EXPECT_EQ(f.gaps(), (Gaps{60000, 60000}));
    EXPECT_EQ(f.refresh_states(), (std::vector<int>{TRAY_STATE_NO_DRIVER}));
    for (int ms : f.wait_lengths)
        EXPECT_LE(ms, TRAY_POLL_STEP_MS);
}

// The wake event (the settings were saved) ends every kind of wait.
TEST(tray_supervisor, WakeEndsEveryWait)
{
    struct Case {
        const char *name;
        int code;
        int64_t wake_ms;
    };
    const Case cases[] = {
        {"letter taken", 11, 7300},
        {"no FUSE", 12, 12345},
        {"no folders", 13, 2500},
        {"another disk", 15, 1200},
        {"back-off", 16, 600},
        {"elevated", 17, 59999},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake f;
        f.runs = {{0, c.code}};
        f.wake_at = {c.wake_ms};
        f.quit_after_starts = 2;
        f.run();
        ASSERT_EQ(f.spawn_times.size(), 2u);
        EXPECT_EQ(f.gaps(), (Gaps{c.wake_ms}));
    }
    // Woken while the disk runs: it goes on running.
    Fake f;
    f.runs = {{10000, 16}};
    f.wake_at = {3000};
    f.quit_after_starts = 2;
    f.run();
    EXPECT_EQ(f.gaps(), (Gaps{11000}));
}

TEST(tray_supervisor, QuitStopsTheDiskOrKillsIt)
{
    struct Case {
        const char *name;
        int64_t stop_delay_ms;
        std::vector<int64_t> kills;
    };
    const Case cases[] = {
        {"ends through the stop event", 2000, {}},
        {"ends just in time", 14999, {}},
        {"hangs on stop", NEVER, {5000 + 15000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake f;
        f.runs = {{NEVER, 0}};
        f.stop_delay_ms = c.stop_delay_ms;
        f.quit_at = 5000;
        f.run();
        EXPECT_EQ(f.spawn_times, (std::vector<int64_t>{0}));
        EXPECT_EQ(f.stop_times, (std::vector<int64_t>{5000}));
        EXPECT_EQ(f.kill_times, c.kills);
    }
    // Quit during a pause: no stop event is needed, nothing more starts.
    Fake f;
    f.runs = {{0, 12}};
    f.quit_at = 30000;
    f.run();
    EXPECT_EQ(f.spawn_times.size(), 1u);
    EXPECT_EQ(f.now, 30000);
}

// A quit while the disk is still starting: its stop event does not exist
// yet, so the first set reaches nobody. It is set again at every step until
// the disk has made it, and the disk ends through it rather than being
// killed (which leaves its mount behind) after the grace time.
TEST(tray_supervisor, QuitWhileTheDiskStartsReachesItOnceItListens)
{
    struct Case {
        const char *name;
        int64_t event_after_ms;
        std::vector<int64_t> stops;
        std::vector<int64_t> kills;
    };
    std::vector<int64_t> every_step;
    for (int64_t t = 100; t < 100 + TRAY_STOP_GRACE_MS; t += TRAY_RUN_STEP_MS)
        every_step.push_back(t);
    const Case cases[] = {
        {"listening already", 0, {100}, {}},
        {"listens 1.2 s after its start", 1200, {100, 600, 1100, 1600}, {}},
        {"never listens", NEVER, every_step, {100 + 15000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake f;
        f.runs = {{NEVER, 0}};
        f.stop_delay_ms = 300;
        f.event_after_ms = c.event_after_ms;
        f.quit_at = 100;
        f.run();
        EXPECT_EQ(f.spawn_times, (std::vector<int64_t>{0}));
        EXPECT_EQ(f.stop_times, c.stops);
        EXPECT_EQ(f.kill_times, c.kills);
        if (c.kills.empty()) {
            EXPECT_EQ(f.now, c.stops.back() + 300);
        }
    }
}

// The log is moved aside above 5 MiB before a start; a move that fails
// does not keep the disk from starting.
TEST(tray_supervisor, LogRotation)
{
    struct Case {
        const char *name;
        off_t size;
        bool blocked;  // "<log>.1" is a non-empty folder: the rename fails
        bool moved;
    };
    const Case cases[] = {
        {"exactly 5 MiB stays", off_t(TRAY_LOG_ROTATE_BYTES), false, false},
        {"5 MiB + 1 moves", off_t(TRAY_LOG_ROTATE_BYTES) + 1, false, true},
        {"rename fails", off_t(TRAY_LOG_ROTATE_BYTES) + 1, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::TempDir dir;
        const std::string log = dir.file("dngdisk.log");
        ASSERT_TRUE(vxtest::write_file(log, "x", 1));
        ASSERT_EQ(truncate(log.c_str(), c.size), 0);
        if (c.blocked) {
            ASSERT_EQ(mkdir((log + ".1").c_str(), 0700), 0);
            ASSERT_TRUE(vxtest::write_file(log + ".1/keep", "k", 1));
        } else {
            ASSERT_TRUE(vxtest::write_file(log + ".1", "old", 3));
        }
        Fake f;
        f.runs = {{NEVER, 0}};
        f.quit_after_starts = 1;
        f.run(log);
        EXPECT_EQ(f.spawn_times.size(), 1u);
        struct stat st;
        EXPECT_EQ(stat(log.c_str(), &st) == 0, !c.moved);
        if (c.moved) {
            ASSERT_EQ(stat((log + ".1").c_str(), &st), 0);
            EXPECT_EQ(st.st_size, c.size);
        }
    }
}

TEST(tray_supervisor, FileKeyFollowsTheFile)
{
    vxtest::TempDir dir;
    const std::string path = dir.file("folders.txt");
    EXPECT_EQ(tray_file_key(path.c_str()), 0u);
    ASSERT_TRUE(vxtest::write_file(path, "a\n", 2));
    const uint64_t one = tray_file_key(path.c_str());
    EXPECT_NE(one, 0u);
    EXPECT_EQ(tray_file_key(path.c_str()), one);
    // Rewritten through a new file and a rename, same size.
    ASSERT_TRUE(vxtest::write_file(path + ".new", "b\n", 2));
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
    EXPECT_NE(tray_file_key(path.c_str()), one);
}

}  // namespace
