// The pipeline's start-up tuning, view and export mode, shutdown, the
// session figures and a concurrent run. The start-up runs once per process:
// CTest runs every case in a process of its own; a case that finds the
// pipeline already started in a shared run skips.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <sys/resource.h>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "core/base/worker_pool.h"
#include "imp_fake.h"
#include "tests/support/no_threads.h"
#include "tests/support/test_util.h"

using namespace impfake;

namespace {

// Must stand directly in a test body, because GTEST_SKIP returns from the function it is used in.
// The do-while makes it one statement that takes a semicolon.
#define NEED_FRESH_PROCESS()                                                                  \
    do {                                                                                      \
        if (imp_pipe().started.load())                                                        \
            GTEST_SKIP() << "the pipeline started earlier in this process; run it alone";    \
    } while (0)

// Field 19 (nice) of /proc/self/task/TID/stat.
int thread_nice(pid_t tid)
{
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The thread's name stands in parentheses as field 2 and may itself hold spaces or
    // parentheses, so counting starts from the last one.
    size_t close = s.rfind(')');
    if (close == std::string::npos)
        return -100;
    // Skips the parenthesis and the space after it, so the first word read is field 3.
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 19 && rest >> field; i++)
        if (i == 19)
            return std::stoi(field);
    // -100 lies outside the nice range of -20 to 19, so it can't be taken for a real value.
    return -100;
}

// Copied under the queue lock, so callers can read the ids without holding it. An entry is 0 until
// its reader is running.
std::vector<pid_t> reader_tids()
{
    std::vector<pid_t> t;
    std::lock_guard<std::mutex> lk(imp_pipe().queue_lock);
    for (int i = 0; i < imp_pipe().thread_count; i++)
        t.push_back(imp_pipe().tids[i]);
    return t;
}

bool all_readers_running()
{
    for (pid_t t : reader_tids())
        if (!t)
            return false;
    return true;
}

// One start-up: the processor count and environment going in, then the log line and thread counts
// expected. The name becomes part of the test's name, so it may hold only letters, digits and
// underscores.
struct StartCase {
    const char *name;
    int processors;
    std::vector<std::pair<const char *, const char *>> env;
    const char *line;
    int view_pool, export_pool, threads;
};

class imp_startup : public ::testing::TestWithParam<StartCase> {};

TEST_P(imp_startup, TuningAndLogLine)
{
    NEED_FRESH_PROCESS();
    const StartCase &k = GetParam();
    // Clears the four variables first, so settings in the developer's shell can't change the
    // result. They have to be in place before the pipeline starts, because it starts only once.
    for (const char *v : {"LIRVO_IMPORT_TUNE", "LIRVO_IMPORT_CLIPMB", "LIRVO_IMPORT_XREADERS", "LIRVO_IMPORT_COPYTH"})
        unsetenv(v);
    for (const auto &e : k.env)
        setenv(e.first, e.second, 1);
    imp_test_set_processors(k.processors);
    capture_log();
    // The first call starts the pipeline and thereby writes the one line checked below.
    imp_set_export_mode(0);
    std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);  // the mode did not change: no mode line
    EXPECT_EQ(lines[0], k.line);
    EXPECT_EQ(pool_thread_count(imp_pipe().view_pool), k.view_pool);
    EXPECT_EQ(pool_thread_count(imp_pipe().export_pool), k.export_pool);
    EXPECT_EQ(imp_pipe().thread_count, k.threads);
    imp_set_log_sink(nullptr);
}

// Shared by the cases with bad values, which must give exactly the line of a start without any
// settings.
const char *const LINE_P4 = "pipeline: readers 2 (export 2), prefetch 6, in flight 3, clip cache 800 MB";

// LIRVO_IMPORT_TUNE holds readers, prefetch and frames in flight. A 0 keeps the default, and a
// value too high for the last is held to 8, as 0,0,20 shows. The list ends at an empty item, so
// "3,,7" sets only the readers. Export never gets fewer readers than view: asking for 2 beside 3
// gives 3, and 5 view readers raise export to 5. The threads started equal the export readers.
// LIRVO_IMPORT_COPYTH sets both copy pools, and text after a number makes the value bad.
INSTANTIATE_TEST_SUITE_P(
    cases, imp_startup,
    ::testing::Values(
        StartCase{"P4", 4, {}, LINE_P4, 1, 2, 2},
        StartCase{"P16", 16, {}, "pipeline: readers 3 (export 8), prefetch 6, in flight 3, clip cache 800 MB", 3, 8, 8},
        StartCase{"P2", 2, {}, "pipeline: readers 1 (export 1), prefetch 6, in flight 3, clip cache 800 MB", 1, 1, 1},
        StartCase{"Tune0_0_20",
                  4,
                  {{"LIRVO_IMPORT_TUNE", "0,0,20"}},
                  "pipeline: readers 2 (export 2), prefetch 6, in flight 8, clip cache 800 MB",
                  1, 2, 2},
        StartCase{"Tune5", 4, {{"LIRVO_IMPORT_TUNE", "5"}},
                  "pipeline: readers 5 (export 5), prefetch 6, in flight 3, clip cache 800 MB", 1, 2, 5},
        StartCase{"Tune1_9_4", 16, {{"LIRVO_IMPORT_TUNE", "1,9,4"}},
                  "pipeline: readers 1 (export 8), prefetch 9, in flight 4, clip cache 800 MB", 3, 8, 8},
        StartCase{"XReaders2With3View", 16, {{"LIRVO_IMPORT_XREADERS", "2"}},
                  "pipeline: readers 3 (export 3), prefetch 6, in flight 3, clip cache 800 MB", 3, 8, 3},
        StartCase{"ClipMB100", 4, {{"LIRVO_IMPORT_CLIPMB", "100"}},
                  "pipeline: readers 2 (export 2), prefetch 6, in flight 3, clip cache 100 MB", 1, 2, 2},
        StartCase{"CopyThreads5", 4, {{"LIRVO_IMPORT_COPYTH", "5"}}, LINE_P4, 5, 5, 2},
        // Bad values leave the defaults.
        StartCase{"BadValues",
                  4,
                  {{"LIRVO_IMPORT_TUNE", "abc"},
                   {"LIRVO_IMPORT_CLIPMB", "99999999999"},
                   {"LIRVO_IMPORT_XREADERS", "3x"},
                   {"LIRVO_IMPORT_COPYTH", "-1"}},
                  LINE_P4, 1, 2, 2},
        StartCase{"BadValues2",
                  4,
                  {{"LIRVO_IMPORT_TUNE", "9,-3,99999999999"},
                   {"LIRVO_IMPORT_CLIPMB", "-5"},
                   {"LIRVO_IMPORT_XREADERS", "-2"},
                   {"LIRVO_IMPORT_COPYTH", "0"}},
                  LINE_P4, 1, 2, 2},
        StartCase{"TrailingText", 4, {{"LIRVO_IMPORT_CLIPMB", "100MB"}, {"LIRVO_IMPORT_TUNE", "3,,7"}},
                  "pipeline: readers 3 (export 3), prefetch 6, in flight 3, clip cache 800 MB", 1, 2, 3}),
    [](const ::testing::TestParamInfo<StartCase> &i) { return std::string(i.param.name); });

TEST(imp_mode, PrioritiesFollowTheMode)
{
    // getpriority may return -1 as a real priority, so only errno, cleared beforehand, tells an
    // error apart.
    errno = 0;
    if (getpriority(PRIO_PROCESS, 0) >= 19 && errno == 0)
        GTEST_SKIP() << "the test runs at nice 19: no lower priority is left for the readers in export mode";
    imp_test_set_processors(16);
    install();
    capture_log();
    imp_set_export_mode(0);
    // A reader has no id until it runs, and its nice value can't be read before that.
    ASSERT_TRUE(wait_until(all_readers_running));
    const std::vector<pid_t> tids = reader_tids();
    ASSERT_EQ(tids.size(), 8u);
    // The values in view mode are the baseline, so the checks hold whatever nice value the test
    // itself runs at.
    std::vector<int> view;
    for (pid_t t : tids)
        view.push_back(thread_nice(t));
    clear_log();
    imp_set_export_mode(1);
    EXPECT_EQ(count_lines("mode: export (all readers below normal priority, wider copy)"), 1);
    // A higher nice value means a lower priority. All readers must move, including those that also
    // serve view mode.
    for (size_t i = 0; i < tids.size(); i++)
        EXPECT_GT(thread_nice(tids[i]), view[i]) << i;
    imp_set_export_mode(1);  // no change: no line
    EXPECT_EQ(log_lines().size(), 1u);
    imp_set_export_mode(0);
    EXPECT_EQ(count_lines("mode: view"), 1);
    // Back to exactly the old value, not merely a lower one.
    for (size_t i = 0; i < tids.size(); i++)
        EXPECT_EQ(thread_nice(tids[i]), view[i]) << i;
    imp_set_log_sink(nullptr);
}

TEST(imp_mode, PriorityLeftAloneWhenItCouldNotBeRestored)
{
    imp_test_set_processors(16);
    install();
    capture_log();
    imp_set_export_mode(0);
    ASSERT_TRUE(wait_until(all_readers_running));
    const std::vector<pid_t> tids = reader_tids();
    std::vector<int> view;
    for (pid_t t : tids)
        view.push_back(thread_nice(t));
    // Makes the pipeline find that it couldn't raise a priority again. Lowering it would then be
    // for good, so it has to leave the readers as they are.
    imp_test_refuse_raise(1);
    clear_log();
    imp_set_export_mode(1);
    imp_set_export_mode(0);
    imp_set_export_mode(1);
    // Two changes to export mode still give one line, so the notice isn't repeated.
    EXPECT_EQ(count_lines("mode: reader priority unchanged"), 1);
    for (size_t i = 0; i < tids.size(); i++)
        EXPECT_EQ(thread_nice(tids[i]), view[i]) << i;
    imp_set_export_mode(0);
    imp_test_refuse_raise(0);
    imp_set_log_sink(nullptr);
}

TEST(imp_mode, ExtraReadersWorkOnlyInExportMode)
{
    imp_test_set_processors(16);
    install();
    imp_set_export_mode(0);
    ImportClip *c = session(16, 8, 400);
    ASSERT_TRUE(c);
    const int v = imp_pipe().view_readers;
    // Without readers beyond those for view mode the check below would prove nothing.
    ASSERT_LT(v, imp_pipe().thread_count);
    std::vector<uint8_t> buf(16 * 8 * 6);
    // Steps of three spread 40 requests over the clip and give an extra reader many chances to
    // take work wrongly.
    for (int f = 0; f < 120; f += 3)
        ASSERT_EQ(imp_get_frame(c, f, f, 0, IMP_PIXEL_RGB48, buf.data(), 16 * 6, nullptr, nullptr), 0);
    imp_cancel(c);
    {
        std::lock_guard<std::mutex> lk(fake().m);
        // Shifting out the first v readers leaves the bits of the extra ones. With v = 3 a mask of
        // 7 passes, and a mask of 8 means that an extra reader took a frame.
        EXPECT_EQ(fake().index_mask >> v, 0u) << std::hex << fake().index_mask;
        // Every reader now stays inside the work of one held frame.
        for (int f = 200; f < 200 + imp_pipe().thread_count; f++)
            fake().gate.insert(f);
    }
    imp_set_export_mode(1);
    // One held frame for each reader, and a held reader can't take a second one. All readers count
    // as working only if the extra ones have joined in.
    for (int f = 200; f < 200 + imp_pipe().thread_count; f++)
        imp_prefetch(c, f, 0);
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lk(fake().m);
        return fake().working == imp_pipe().thread_count;
    }));
    // Opened before the cancel, so that no reader is still held inside a frame when the clip is
    // cancelled and closed.
    open_gate();
    imp_cancel(c);
    imp_set_export_mode(0);
    imp_clip_close(c);
}

TEST(imp_shutdown, ReadersEndAndRequestsFailAtOnce)
{
    NEED_FRESH_PROCESS();
    imp_test_set_processors(4);
    install();
    ImportClip *c = session(16, 8, 50);
    ASSERT_TRUE(c);
    imp_set_export_mode(0);
    ASSERT_TRUE(wait_until(all_readers_running));
    const int readers = imp_pipe().thread_count;
    ASSERT_EQ(readers, 2);
    // A request waiting for a queued frame when the readers go.
    imp_test_hold_readers(1);
    int rc = 1;
    std::vector<uint16_t> buf(16 * 8 * 3);
    std::thread t([&] { rc = imp_get_frame(c, 3, 3, 0, IMP_PIXEL_RGB48, buf.data(), 96, nullptr, nullptr); });
    // A node with one user shows that the request has registered its frame. The clip's lock must
    // be held while its nodes are searched.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lk(c->lock);
        ImportFrameNode *n = find_node(c, 3);
        return n && n->users == 1;
    }));
    const int before = vxtest::thread_count();  // the waiting thread counted
    imp_shutdown();
    t.join();
    // rc started at 1, so -1 shows that the waiting call returned with a failure.
    EXPECT_EQ(rc, -1);
    // The readers and the joined request thread must be gone: with 2 readers that is three threads
    // fewer than before.
    EXPECT_EQ(vxtest::thread_count_settled(before - readers - 1), before - readers - 1);
    EXPECT_EQ(imp_pipe().thread_count, 0);
    imp_test_hold_readers(0);
    EXPECT_EQ(imp_get_frame(c, 4, 4, 0, IMP_PIXEL_RGB48, buf.data(), 96, nullptr, nullptr), -1);
    const int nodes = c->node_count;
    // After shutdown a prefetch must add no node, since no reader is left to fill it.
    imp_prefetch(c, 9, 0);
    EXPECT_EQ(c->node_count, nodes);
    imp_clip_close(c);
}

// Start-up without a reader thread: no queued frame would ever be read, so
// requests, prefetches and cancels fail or end at once instead of waiting.
TEST(imp_shutdown, NoReaderThreadFailsRequestsAtOnce)
{
    NEED_FRESH_PROCESS();
    imp_test_set_processors(4);
    install();
    ImportClip *c = session(16, 8, 50);
    ASSERT_TRUE(c);
    capture_log();
    {
        // Threads are refused only inside this block. It must end before the request thread below
        // is created.
        NoThreads none;
        imp_set_export_mode(0);
    }
    EXPECT_EQ(imp_pipe().thread_count, 0);
    const std::vector<std::string> lines = log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "pipeline: no reader thread could be started; frames cannot be read");
    imp_set_log_sink(nullptr);
    // Atomic because this thread polls it while the other one writes it. 1 stands for a call that
    // hasn't returned.
    std::atomic<int> rc{1};
    std::vector<uint16_t> buf(16 * 8 * 3);
    std::thread t([&] { rc = imp_get_frame(c, 3, 3, 0, IMP_PIXEL_RGB48, buf.data(), 96, nullptr, nullptr); });
    if (!wait_until([&] { return rc.load() != 1; })) {
        // Joining a thread that never ends would hang the whole run, so it is let go and the case
        // fails instead.
        t.detach();  // it waits for ever
        FAIL() << "the request waits for a reader that never comes";
    }
    t.join();
    EXPECT_EQ(rc.load(), -1);
    const int nodes = c->node_count;
    imp_prefetch(c, 9, 0);
    EXPECT_EQ(c->node_count, nodes);
    // Must return although no reader exists to finish anything.
    imp_cancel(c);
    imp_clip_close(c);
}

TEST(imp_session, NoiseReductionState)
{
    ImportClip *c = session(1920, 1080, 10);
    ASSERT_TRUE(c);
    // Serves only as a pointer that isn't null, to stand for a finished model.
    NoiseModel *dummy = reinterpret_cast<NoiseModel *>(&c->settings);  // never read
    const struct {
        // The rows also fix which reason wins. Work on the processor gives 4 before the model is
        // looked at. While estimating, a failed GPU isn't reported. An active area 400 wide gives
        // 2, and the same settings at 1920 with a failed GPU give 5. With only hot pixels on, the
        // processor, a small area and a failed GPU don't matter: a missing model after estimating
        // gives 1 and the rest 0.
        const char *name;
        int nr, hot, cpu, process_cpu, debayer;
        int running, done, model, active, gpu_failed;
        int state;
    } cases[] = {
        {"off", 0, 0, 0, 0, 0, 0, 1, 1, 1920, 0, 0},
        {"clip on the processor", 50, 0, 1, 0, 0, 1, 0, 0, 1920, 0, 4},
        {"process on the processor", 50, 0, 0, 1, 0, 0, 1, 1, 1920, 0, 4},
        {"bilinear while estimating", 50, 0, 0, 0, 2, 1, 0, 0, 1920, 0, 3},
        {"estimating", 50, 0, 0, 0, 0, 1, 0, 0, 400, 1, 0},
        {"no model", 50, 0, 0, 0, 0, 0, 1, 0, 1920, 0, 1},
        {"small active area", 50, 0, 0, 0, 0, 0, 1, 1, 400, 0, 2},
        {"GPU failed", 50, 0, 0, 0, 0, 0, 1, 1, 1920, 1, 5},
        {"working", 50, 0, 0, 0, 1, 0, 1, 1, 1920, 0, 0},
        {"hot pixels without a model", 0, 1, 0, 0, 0, 0, 1, 0, 1920, 0, 1},
        {"hot pixels while estimating", 0, 1, 0, 0, 0, 1, 0, 0, 1920, 0, 0},
        {"hot pixels with a model", 0, 1, 1, 0, 2, 0, 1, 1, 100, 1, 0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        c->settings.nr = k.nr;
        c->settings.hotPixels = k.hot;
        c->settings.cpuOnly = k.cpu;
        c->settings.debayer = k.debayer;
        imp_set_cpu_only(k.process_cpu);
        // A thread that has finished was started too, so both flags set it. No thread really runs
        // here.
        c->nm_thread.started = k.running || k.done;
        c->nm_done = k.done;
        c->noise_model = k.model ? dummy : nullptr;
        c->active_width = k.active;
        c->gpu_failed.store(k.gpu_failed);
        EXPECT_EQ(imp_nr_state(c), k.state);
    }
    // The made-up thread and model are taken back before closing, so the close doesn't act on a
    // thread that was never created or a model that was never allocated.
    imp_set_cpu_only(0);
    c->nm_thread.started = 0;
    c->noise_model = nullptr;
    imp_clip_close(c);
}

TEST(imp_session, MemoryEstimate)
{
    ImportClip *c = session(1920, 1080, 10);
    ASSERT_TRUE(c);
    const int64_t budget = imp_pipe().budget.load();
    // The cache budget plus one frame at 6 bytes a pixel, here 12,441,600 bytes. A developer on
    // the processor raises this to 62 bytes a pixel, or 128,563,200 bytes. The LL suffix keeps the
    // product in 64 bits.
    EXPECT_EQ(imp_memory_estimate(c), budget + 1920LL * 1080 * 6);
    c->cpu_full = reinterpret_cast<Developer *>(&c->settings);  // never used
    EXPECT_EQ(imp_memory_estimate(c), budget + 1920LL * 1080 * 62);
    // Cleared so that closing the clip doesn't treat its settings as a developer.
    c->cpu_full = nullptr;
    imp_clip_close(c);
}

// Host threads asking, prefetching and cancelling at random on three
// sessions while readers fail now and then: every call returns, nothing is
// left waiting, and closing frees every node (the sanitizer tree checks).
TEST(imp_stress, RandomRequestsPrefetchesAndCancels)
{
    install();
    // Set before any session opens, so failing reads are mixed in from the start.
    fake().fail_percent = 5;
    ImportClip *s[3];
    for (int i = 0; i < 3; i++) {
        // The middle session is opened with the last argument false, so both kinds run side by
        // side.
        s[i] = session(32, 16, 100, i != 1);
        ASSERT_TRUE(s[i]);
    }
    std::atomic<int> ok{0}, failed{0};
    std::vector<std::thread> host;
    for (int t = 0; t < 8; t++)
        host.emplace_back([&, t] {
            // Each thread has its own generator with a fixed seed. The calls of a thread are the
            // same on each run; only their interleaving varies.
            std::mt19937 rng(1234 + t);
            // 16 rows at the 512-byte pitch passed below, enough for a full frame in any of the
            // four formats.
            std::vector<uint8_t> buf(32 * 16 * 16);
            const int kinds[] = {IMP_PIXEL_BGRA8, IMP_PIXEL_BGRA16, IMP_PIXEL_RGB48, IMP_PIXEL_UYVY};
            for (int i = 0; i < 2000; i++) {
                ImportClip *c = s[rng() % 3];
                // Frames from -20 to 119 on a clip of 100, so some requests fall before its start
                // and some past its end.
                const int64_t f = (int64_t)(rng() % 140) - 20;
                const int level = (int)(rng() % 3);
                const unsigned op = rng() % 100;
                // About 60 calls in 100 ask for a frame, 37 prefetch and 3 cancel. Cancels are
                // rare so that frames still get finished.
                if (op < 60) {
                    const int kind = kinds[rng() % 4];
                    // The result is only counted: failed reads, frames outside the clip and
                    // cancels from other threads make single failures normal.
                    int rc = imp_get_frame(c, f, f, level, kind, buf.data(), 32 * 16, nullptr, nullptr);
                    (rc == 0 ? ok : failed)++;
                } else if (op < 97) {
                    imp_prefetch(c, f, level);
                } else {
                    imp_cancel(c);
                }
            }
        });
    for (std::thread &t : host)
        t.join();
    // Guards against a run in which everything failed, which would otherwise pass.
    EXPECT_GT(ok.load(), 0);
    for (ImportClip *c : s) {
        // Comes after all host threads have joined, so no new work can arrive. When the cancel
        // returns, no reader may still be inside this clip, or the close would free nodes in use.
        imp_cancel(c);
        EXPECT_EQ(c->readers_at_work.load(), 0);
        imp_clip_close(c);
    }
}

}  // namespace

// Test files are compiled together in batches: the macro ends here.
#undef NEED_FRESH_PROCESS
