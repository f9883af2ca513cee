// The check pass, DNG slots built on demand, the slot cache with its
// read-ahead, and `dngdisk --dump` against the converter's own export.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/clip/clip.h"
#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "disk/disk_state.h"
#include "disk/plan.h"
#include "disk/slot_build.h"
#include "disk/slot_cache.h"
#include "tests/disk/disk_plan_util.h"

namespace dt = disktest;
using disktest::Clip;
using disktest::PlanGuard;
using disktest::SMALL;

namespace {

// The sum of every slice's size, read from the frame heads.
i64 slice_bytes(const Clip &c)
{
    ClipContext ctx;
    int fd;
    char err[256];
    if (plan_open_clip(c.path16.c_str(), &ctx, &fd, err, sizeof err) != 0)
        return -1;
    i64 sum = 0;
    for (int i = 0; i < ctx.frame_count; i++) {
        LirvoFrame f;
        memset(&f, 0, sizeof f);
        if (lirvo_frame_head_read(ctx.lirvo, ctx.frames[i].record, &f) == 0)
            for (int s = 0; s < f.slices; s++)
                sum += f.slice_sizes[s];
        lirvo_frame_head_free(&f);
    }
    clip_close(&ctx);
    close(fd);
    return sum;
}

std::vector<int> frame_map(const ClipPlan &p)
{
    return std::vector<int>(p.frame_map, p.frame_map + p.frame_count);
}

}  // namespace

// ---- the check pass ----

// Clean, damaged and CRC-less recordings: the verified plan equals the full
// plan (slots and donor frames) and says how it was checked.
TEST(disk_check, VerifiedPlanEqualsFullPlan)
{
    const struct {
        const char *name, *options;
        int bad_frames, crc_checked;
    } cases[] = {
        {"clean", "", 0, 1},
        {"two damaged frames", "--flip-slice 3 --flip-slice 9", 2, 1},
        {"no slice CRCs", "--no-slice-crc", 0, 0},
        {"repeats and drops", "--dup 4 --drop 7", 0, 1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        Clip c(std::string(SMALL) + " " + k.options);
        ASSERT_TRUE(c.made);
        PlanGuard fast, checked, full;
        ASSERT_EQ(plan_build_fast(c.path16.c_str(), c.cache16.c_str(), &fast.p), 0) << fast.p.err;
        ASSERT_EQ(plan_check(c.path16.c_str(), c.cache16.c_str(), &fast.p, nullptr, &checked.p), 0) << checked.p.err;
        EXPECT_EQ(checked.p.fast, 0);
        EXPECT_EQ(checked.p.bad_frames, k.bad_frames);
        EXPECT_EQ(checked.p.crc_checked, k.crc_checked);
        EXPECT_EQ(checked.p.crc_bytes, k.crc_checked ? slice_bytes(c) : 0);
        // The full plan from the cache is the verified one written by the check.
        ASSERT_EQ(plan_load_cached(c.path16.c_str(), c.cache16.c_str(), &full.p), 0);
        EXPECT_EQ(plan_slots_differ(&checked.p, &full.p), 0);
        PlanGuard fresh;
        ASSERT_EQ(plan_paths(c.path16.c_str(), c.cache16.c_str(), &fresh.p, nullptr), 0);
        ASSERT_EQ(plan_build(c.path16.c_str(), 0, nullptr, nullptr, nullptr, &fresh.p), 0);
        EXPECT_EQ(plan_slots_differ(&checked.p, &fresh.p), 0);
        EXPECT_EQ(frame_map(checked.p), frame_map(fresh.p));
        if (k.bad_frames) {
            EXPECT_EQ(checked.p.frame_map[3], 2);
            EXPECT_EQ(checked.p.frame_map[9], 8);
        }
    }
}

struct HookState {
    std::string touch;  // the clip to touch, or ""
    int *cancel = nullptr;
    int at = 2;
};

void check_hook(void *user, int frame)
{
    HookState *h = (HookState *)user;
    if (frame != h->at)
        return;
    if (!h->touch.empty()) {
        struct timeval tv[2];
        gettimeofday(&tv[0], nullptr);
        tv[0].tv_sec += 3600;
        tv[1] = tv[0];
        utimes(h->touch.c_str(), tv);
    }
    if (h->cancel)
        *h->cancel = 1;
}

// A clip touched during the pass, or a cancel, ends it without plan.bin.
TEST(disk_check, ChangedOrCancelled)
{
    for (int cancel_it = 0; cancel_it < 2; cancel_it++) {
        SCOPED_TRACE(cancel_it ? "cancelled" : "touched");
        Clip c(SMALL);
        ASSERT_TRUE(c.made);
        PlanGuard fast, out;
        ASSERT_EQ(plan_build_fast(c.path16.c_str(), c.cache16.c_str(), &fast.p), 0);
        int cancel = 0;
        HookState h;
        if (cancel_it)
            h.cancel = &cancel;
        else
            h.touch = c.path;
        plan_check_set_frame_hook(check_hook, &h);
        EXPECT_EQ(plan_check(c.path16.c_str(), c.cache16.c_str(), &fast.p, &cancel, &out.p), -1);
        plan_check_set_frame_hook(nullptr, nullptr);
        EXPECT_STREQ(out.p.err, cancel_it ? "cancelled" : "the clip changed during the check");
        EXPECT_EQ(out.p.slots, nullptr);
        EXPECT_FALSE(dt::exists(dt::u8(fast.p.cache_dir) + "/plan.bin"));
    }
}

// ---- slots and the cache ----

struct CacheFixture {
    Clip clip;
    PlanGuard plan;
    SlotBuilderPool *pool = nullptr;
    ClipRecord rec{};
    explicit CacheFixture(const std::string &options, bool fast = false) : clip(options)
    {
        slot_cache_clear();
        slot_cache_set_budget(0);
        if (!clip.made)
            return;
        const int rc = fast ? plan_build_fast(clip.path16.c_str(), clip.cache16.c_str(), &plan.p)
                            : plan_get(clip.path16.c_str(), clip.cache16.c_str(), nullptr, &plan.p);
        if (rc != 0)
            return;
        pool = slot_pool_create(clip.path16.c_str(), 2, 1);
        rec.pool = pool;
        rec.plan = &plan.p;
        // The fixture's own hold, as the registry holds a registered clip:
        // a read-ahead build holds and lets go of it too.
        rec.holds = 1;
    }
    ~CacheFixture()
    {
        slot_cache_clear();
        slot_cache_set_budget(0);
        slot_pool_free(pool);
    }
};

// Two readers of one slot: one build, one shared entry.
TEST(slot_cache, TwoReadersBuildOnce)
{
    CacheFixture f(SMALL);
    ASSERT_NE(f.pool, nullptr);
    const u64 before = slot_cache_builds();
    SlotCacheEntry *got[2] = {};
    std::thread a([&] { got[0] = slot_cache_get(&f.rec, &f.plan.p, 5, nullptr); });
    std::thread b([&] { got[1] = slot_cache_get(&f.rec, &f.plan.p, 5, nullptr); });
    a.join();
    b.join();
    ASSERT_NE(got[0], nullptr);
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(slot_cache_builds() - before, 1u);
    EXPECT_EQ((u64)got[0]->size, f.plan.p.slots[5].size);
    EXPECT_EQ(got[0]->pins, 2);
    slot_cache_release(got[0]);
    slot_cache_release(got[1]);
}

// A planned size that is off by one, or that cannot be this DNG's at all,
// never gives a short or long file: the build fails and the entry is free
// again. The buffer takes a plausible planned size at once, never one that
// is far beyond what the DNG can need.
TEST(slot_cache, WrongPlannedSizeFails)
{
    CacheFixture f(SMALL);
    ASSERT_NE(f.pool, nullptr);
    const u64 right = f.plan.p.slots[2].size;
    const struct {
        const char *name;
        u64 planned;
        bool reserved;  // the buffer holds the planned size before the write
    } cases[] = {
        {"one byte long", right + 1, true},
        {"one byte short", right - 1, true},
        {"shorter than the header", 7, false},
        {"64 MiB long", right + (64ull << 20), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        f.plan.p.slots[2].size = c.planned;
        int needs_full = -1;
        EXPECT_EQ(slot_cache_get(&f.rec, &f.plan.p, 2, &needs_full), nullptr);
        EXPECT_EQ(needs_full, 0);
        EXPECT_EQ(slot_cache_state(&f.plan.p, 2), -1);
        u8 *buf = nullptr;
        i64 cap = 0, size = 7;
        EXPECT_EQ(slot_build(f.pool, &f.plan.p, 2, &buf, &cap, &size, nullptr), -1);
        EXPECT_EQ(size, 0);
        if (c.reserved) {
            EXPECT_GE((u64)cap, c.planned);
        } else if (c.planned > right) {
            EXPECT_LT((u64)cap, c.planned);
        }
        free(buf);
        f.plan.p.slots[2].size = right;
    }
    // Slots outside the plan.
    u8 *buf = nullptr;
    i64 cap = 0, size = 0;
    EXPECT_EQ(slot_build(f.pool, &f.plan.p, -1, &buf, &cap, &size, nullptr), -1);
    EXPECT_EQ(slot_build(f.pool, &f.plan.p, f.plan.p.slot_count, &buf, &cap, &size, nullptr), -1);
    free(buf);
}

// Over the budget the least recently used unpinned entry goes first;
// pinned entries never go.
TEST(slot_cache, EvictsLeastRecentlyUsedUnpinned)
{
    CacheFixture f(SMALL);
    ASSERT_NE(f.pool, nullptr);
    SlotCacheEntry *pinned = slot_cache_get(&f.rec, &f.plan.p, 0, nullptr);
    ASSERT_NE(pinned, nullptr);
    for (i64 s = 1; s <= 3; s++) {
        SlotCacheEntry *e = slot_cache_get(&f.rec, &f.plan.p, s, nullptr);
        ASSERT_NE(e, nullptr);
        slot_cache_release(e);
    }
    // Slot 2 used again: slot 1 is now the oldest unpinned one.
    slot_cache_release(slot_cache_get(&f.rec, &f.plan.p, 2, nullptr));
    const u64 held = slot_cache_total();
    // Room for what is held, not for one more buffer.
    slot_cache_set_budget(held - 1);
    SlotCacheEntry *e = slot_cache_get(&f.rec, &f.plan.p, 4, nullptr);
    ASSERT_NE(e, nullptr);
    slot_cache_release(e);
    EXPECT_EQ(slot_cache_state(&f.plan.p, 0), SLOT_READY);  // pinned
    EXPECT_EQ(slot_cache_state(&f.plan.p, 1), -1);          // evicted first
    EXPECT_EQ(slot_cache_state(&f.plan.p, 2), SLOT_READY);
    EXPECT_EQ(slot_cache_state(&f.plan.p, 4), SLOT_READY);
    // A tiny budget: everything unpinned goes, the pinned entry stays.
    slot_cache_set_budget(1);
    e = slot_cache_get(&f.rec, &f.plan.p, 5, nullptr);
    ASSERT_NE(e, nullptr);
    slot_cache_release(e);
    EXPECT_EQ(slot_cache_state(&f.plan.p, 0), SLOT_READY);
    EXPECT_EQ(slot_cache_state(&f.plan.p, 2), -1);
    EXPECT_EQ(slot_cache_state(&f.plan.p, 3), -1);
    slot_cache_release(pinned);
}

// Reading slot 0 of a 10-slot plan with depth 4 queues slots 1 to 4, none
// twice; slots already cached are skipped; the end of the plan stops it; an
// empty DNGDISK_AHEAD counts as unset, as it does for the mount.
TEST(slot_cache, AheadQueuesNextSlots)
{
    dt::EnvGuard env;
    env.set("DNGDISK_AHEAD", "4");
    CacheFixture f("--preset frames --frames 10 --size 64x48 --rows 16 --full-area");
    ASSERT_NE(f.pool, nullptr);
    ASSERT_EQ(f.plan.p.slot_count, 10);
    i64 q[16];
    slot_ahead_queue(&f.rec, &f.plan.p, 0);
    slot_ahead_queue(&f.rec, &f.plan.p, 0);
    ASSERT_EQ(slot_ahead_pending(&f.plan.p, q, 16), 4);
    EXPECT_EQ(std::vector<i64>(q, q + 4), (std::vector<i64>{1, 2, 3, 4}));
    slot_cache_clear();
    slot_cache_release(slot_cache_get(&f.rec, &f.plan.p, 7, nullptr));
    slot_ahead_queue(&f.rec, &f.plan.p, 6);
    ASSERT_EQ(slot_ahead_pending(&f.plan.p, q, 16), 2);
    EXPECT_EQ(std::vector<i64>(q, q + 2), (std::vector<i64>{8, 9}));

    // The workers build what is queued.
    slot_cache_clear();
    ASSERT_EQ(slot_ahead_start(2), 0);
    slot_ahead_queue(&f.rec, &f.plan.p, 0);
    for (int tries = 0; tries < 500 && slot_cache_state(&f.plan.p, 4) != SLOT_READY; tries++)
        usleep(10000);
    slot_ahead_stop();
    for (i64 s = 1; s <= 4; s++)
        EXPECT_EQ(slot_cache_state(&f.plan.p, s), SLOT_READY) << s;
    EXPECT_EQ(slot_cache_state(&f.plan.p, 5), -1);

    // The depth: DNGDISK_AHEAD when it holds a value, else the build-thread
    // count (3 here; no workers start while the depth is 0).
    env.set("DNGDISK_AHEAD", "0");
    ASSERT_EQ(slot_ahead_start(3), 0);
    const struct {
        const char *value;  // null: unset
        int queued;
    } depths[] = {{nullptr, 3}, {"", 3}, {"2", 2}, {"0", 0}, {"-1", 0}};
    for (const auto &d : depths) {
        SCOPED_TRACE(d.value ? d.value : "unset");
        if (d.value)
            env.set("DNGDISK_AHEAD", d.value);
        else
            env.unset("DNGDISK_AHEAD");
        slot_cache_clear();
        slot_ahead_queue(&f.rec, &f.plan.p, 0);
        EXPECT_EQ(slot_ahead_pending(&f.plan.p, q, 16), d.queued);
    }
    slot_ahead_stop();
}

// A pool closed while a build runs closes that instance when the build ends.
TEST(slot_cache, PoolClosedDuringBuild)
{
    CacheFixture f(SMALL);
    ASSERT_NE(f.pool, nullptr);
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        int in_build = 0, go = 0;
    } gate;
    slot_build_set_test_hook(
        [](void *user) {
            Gate *g = (Gate *)user;
            std::unique_lock<std::mutex> lk(g->m);
            g->in_build = 1;
            g->cv.notify_all();
            g->cv.wait(lk, [g] { return g->go; });
        },
        &gate);
    int rc = -2;
    std::thread t([&] {
        u8 *buf = nullptr;
        i64 cap = 0, size = 0;
        rc = slot_build(f.pool, &f.plan.p, 1, &buf, &cap, &size, nullptr);
        free(buf);
    });
    {
        std::unique_lock<std::mutex> lk(gate.m);
        gate.cv.wait(lk, [&] { return gate.in_build; });
    }
    slot_pool_close_all(f.pool);
    EXPECT_EQ(slot_pool_open_count(f.pool), 1);  // the busy one
    {
        std::lock_guard<std::mutex> lk(gate.m);
        gate.go = 1;
        gate.cv.notify_all();
    }
    t.join();
    slot_build_set_test_hook(nullptr, nullptr);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(slot_pool_open_count(f.pool), 0);
    // A closing pool opens nothing again.
    u8 *buf = nullptr;
    i64 cap = 0, size = 0;
    EXPECT_EQ(slot_build(f.pool, &f.plan.p, 1, &buf, &cap, &size, nullptr), -1);
    free(buf);
}

#if defined(VX_SANITIZE) || defined(VX_TSAN)
// The sanitizer runtime's count of bytes its allocator hands out now.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// Heap bytes in use: every arena and mapped block counted, or what the
// sanitizer's allocator holds in the sanitizer trees.
size_t heap_in_use()
{
#if defined(VX_SANITIZE) || defined(VX_TSAN)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

// A closed instance gives its decoded frames back, whether its pool closed
// (a dropped clip keeps its record while the disk is mounted, and its pool
// is never built on again) while it was idle or busy with a build that then
// ends, or it was closed for being idle. Each used to keep a full frame, so
// every clip read, or dropped and seen again, left frames behind for good.
TEST(slot_cache, ClosedInstanceFreesItsFrames)
{
    constexpr size_t FRAME_BYTES = 640 * 480 * 2;
    enum How { POOL_CLOSED, POOL_CLOSED_DURING_BUILD, IDLE };
    const struct {
        const char *name;
        How how;
    } cases[] = {
        {"pool closed, instance idle", POOL_CLOSED},
        {"pool closed, instance busy with a build", POOL_CLOSED_DURING_BUILD},
        {"instance idle too long", IDLE},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        CacheFixture f("--preset frames --frames 4 --size 640x480 --rows 16 --full-area");
        ASSERT_NE(f.pool, nullptr);
        u8 *buf = nullptr;
        i64 cap = 0, size = 0;
        ASSERT_EQ(slot_build(f.pool, &f.plan.p, 1, &buf, &cap, &size, nullptr), 0);
        const size_t before = heap_in_use();
        if (k.how == POOL_CLOSED_DURING_BUILD) {
            slot_build_set_test_hook([](void *pool) { slot_pool_close_all((SlotBuilderPool *)pool); }, f.pool);
            EXPECT_EQ(slot_build(f.pool, &f.plan.p, 2, &buf, &cap, &size, nullptr), 0);
            slot_build_set_test_hook(nullptr, nullptr);
        } else if (k.how == POOL_CLOSED) {
            slot_pool_close_all(f.pool);
        } else {
            usleep(20000);
            slot_pool_close_idle(f.pool, 1);
        }
        const size_t after = heap_in_use();
        EXPECT_EQ(slot_pool_open_count(f.pool), 0);
        EXPECT_GE(before, after + FRAME_BYTES) << "freed " << (i64)(before - after);
        free(buf);
    }
}

// On a fast plan a frame with a bad slice answers 1 (it needs the checked
// plan); its neighbours build.
TEST(slot_cache, FastPlanBadFrameNeedsFull)
{
    CacheFixture f(std::string(SMALL) + " --flip-slice 3", true);
    ASSERT_NE(f.pool, nullptr);
    ASSERT_EQ(f.plan.p.fast, 1);
    u8 *buf = nullptr;
    i64 cap = 0, size = 0;
    EXPECT_EQ(slot_build(f.pool, &f.plan.p, 3, &buf, &cap, &size, nullptr), 1);
    // Slot 4 follows the bad frame without a timecode text: its CRC test fails.
    EXPECT_EQ(slot_build(f.pool, &f.plan.p, 4, &buf, &cap, &size, nullptr), 1);
    EXPECT_EQ(slot_build(f.pool, &f.plan.p, 2, &buf, &cap, &size, nullptr), 0);
    EXPECT_EQ((u64)size, f.plan.p.slots[2].size);
    free(buf);
    int needs_full = 0;
    EXPECT_EQ(slot_cache_get(&f.rec, &f.plan.p, 3, &needs_full), nullptr);
    EXPECT_EQ(needs_full, 1);
}

// ---- dngdisk --dump ----

struct DumpCase {
    const char *name;
    std::string options;
};

class disk_dump : public ::testing::TestWithParam<DumpCase> {};

// The dumped folder is the converter's folder, file for file; the JSON
// lines say so; dcraw reads every DNG.
TEST_P(disk_dump, SameFilesAsTheExport)
{
    Clip c(GetParam().options);
    ASSERT_TRUE(c.made);
    const std::string d = c.dir.file("D"), v = c.dir.file("V");
    std::string out;
    ASSERT_EQ(vxtest::run(vxtest::bin("dngdisk") + " --dump '" + c.path + "' '" + d + "' --cache '" +
                              dt::u8(c.cache16) + "'",
                          &out),
              0);
    ASSERT_EQ(vxtest::run(vxtest::bin("vxconv") + " '" + c.path + "' -o '" + v + "' --cdng >/dev/null"), 0);
    std::string diff;
    EXPECT_EQ(vxtest::run("diff -r '" + d + "/clip' '" + v + "/clip'", &diff), 0) << diff;
    EXPECT_EQ(diff, "");
    const std::string first = out.substr(0, out.find('\n'));
    const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
    EXPECT_EQ(vxtest::run("printf '%s' '" + first + "' | jq -e '.ev==\"plan\" and .code==0' >/dev/null"), 0) << first;
    EXPECT_EQ(vxtest::run("printf '%s' '" + last + "' | jq -e '.ev==\"done\" and .bad==0' >/dev/null"), 0) << last;
    EXPECT_EQ(vxtest::run("cd '" + d + "/clip' && for f in *.DNG; do dcraw -i -v \"$f\" >/dev/null || exit 1; done"),
              0);
}

INSTANTIATE_TEST_SUITE_P(
    clips, disk_dump,
    ::testing::Values(
        DumpCase{"demo", disktest::DEMO},
        DumpCase{"repaired_frames", "--preset frames --frames 12 --size 64x48 --rows 16 --full-area --flip-slice 3 "
                                    "--flip-slice 9"},
        DumpCase{"no_slice_crc", std::string(SMALL) + " --no-slice-crc"},
        DumpCase{"repeats", std::string(SMALL) + " --dup 4,7"},
        DumpCase{"full_hd", "--preset frames --frames 3 --size 1920x1080 --rows 120 --full-area"}),
    [](const ::testing::TestParamInfo<DumpCase> &i) { return std::string(i.param.name); });

// Exit codes and their texts.
TEST(disk_dump_codes, ExitCodes)
{
    Clip good(SMALL);
    Clip bad("--preset frames --frames 3 --size 64x48 --rows 48 --full-area --flip-slice 0 --flip-slice 1 "
             "--flip-slice 2");
    ASSERT_TRUE(good.made && bad.made);
    const std::string file = good.dir.file("file");
    ASSERT_TRUE(vxtest::write_file(file, "x", 1));
    const struct {
        const char *name;
        std::string args;
        int code;
        const char *text;
    } cases[] = {
        {"does not export", "--dump '" + bad.path + "' '" + bad.dir.file("D") + "'", 2,
         "the clip does not export: no whole frame"},
        {"OUTDIR under a file", "--dump '" + good.path + "' '" + file + "/out'", 3,
         "slot 0 (A001-00000000.DNG): build failed"},
        {"missing clip", "--dump '" + good.dir.file("none.lirvo") + "' '" + good.dir.file("D") + "'", 1,
         "plan: the clip is not there"},
        {"no arguments", "", 1, "dngdisk --dump clip.lirvo OUTDIR [--cache DIR]"},
        {"--check without its clip", "--check", 1, "unknown argument --check"},
        {"--dump without OUTDIR", "--dump '" + good.path + "'", 1, "unknown argument --dump"},
        {"--stop with no disk", "--stop", 1, "the disk is not running"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        vxtest::TempDir t;
        std::string out;
        const int status = vxtest::run("XDG_RUNTIME_DIR='" + t.path() + "' " + vxtest::bin("dngdisk") + " --cache '" +
                                           t.file("cache") + "' " + k.args + " 2>'" + t.file("err") + "'",
                                       &out);
        EXPECT_EQ(status, k.code) << out;
        EXPECT_NE(dt::slurp(t.file("err")).find(k.text), std::string::npos) << dt::slurp(t.file("err"));
    }
}

// A clip named "..lirvo" or "...lirvo" has the clip name "." or "..": its
// folder would be OUTDIR itself or the folder above it. Before, the dump
// exited 0 having written its files there (the second one beside OUTDIR).
TEST(disk_dump_codes, ClipNameThatNamesAFolder)
{
    Clip good(SMALL);
    ASSERT_TRUE(good.made);
    const struct {
        const char *file;
        const char *name;
    } cases[] = {{"..lirvo", "."}, {"...lirvo", ".."}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.file);
        vxtest::TempDir t;
        const std::string clip = t.file(k.file), above = t.file("D");
        ASSERT_EQ(vxtest::run("cp '" + good.path + "' '" + clip + "' && mkdir '" + above + "'"), 0);
        std::string out;
        const int status = vxtest::run(vxtest::bin("dngdisk") + " --cache '" + t.file("cache") + "' --dump '" + clip +
                                           "' '" + above + "/out' 2>'" + t.file("err") + "'",
                                       &out);
        EXPECT_EQ(status, 1) << out;
        EXPECT_EQ(dt::slurp(t.file("err")), std::string("the clip name cannot name a folder: ") + k.name + "\n");
        std::string files;
        vxtest::run("find '" + above + "' -type f 2>/dev/null | wc -l", &files);
        EXPECT_EQ(files, "0\n");
    }
}
