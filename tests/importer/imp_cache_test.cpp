// The frame cache and read-job queue with the stand-in reader: the request
// step and read-ahead, clamping, the one re-read of a frame ready in another
// kind, the behind rule, the four eviction rules, failed frames, cancel.
#include <gtest/gtest.h>

#include <thread>

#include "imp_fake.h"
#include "importer/imp_convert.h"

using namespace impfake;

namespace {

// Three sizes follow from this picture of 128 pixels: 512 bytes for a frame in 8-bit BGRA, 768 in
// RGB48, and 96 for an RGB48 row.
constexpr int W = 16, H = 8;

// The destructor puts the old budget back, so a test that leaves early through a failed ASSERT
// does not hand its small cache on to the next one.
struct Budget {  // sets the clip cache budget for one test
    int64_t saved;
    explicit Budget(int64_t b) : saved(imp_pipe().budget.load()) { imp_test_set_budget(b); }
    ~Budget() { imp_test_set_budget(saved); }
};

// Asks for one frame as RGB48 with the tightest stride, three 16-bit samples a pixel. The buffer
// starts as zeros, so a sample that was not written shows as 0. The pixels are handed to px on
// failure too, so check the result first.
int get_rgb48(ImportClip *c, int64_t frame, int level, std::vector<uint16_t> *px = nullptr, int w = W, int h = H)
{
    std::vector<uint16_t> buf((size_t)w * h * 3, 0);
    int rc = imp_get_frame(c, frame, frame, level, IMP_PIXEL_RGB48, buf.data(), w * 6, nullptr, nullptr);
    if (px)
        *px = buf;
    return rc;
}

// Asks for a full-size frame in the given kind and keeps just the result; the pixels are dropped.
int get_kind(ImportClip *c, int64_t frame, int kind)
{
    std::vector<uint8_t> buf((size_t)imp_row_bytes(kind, W) * H);
    return imp_get_frame(c, frame, frame, 0, kind, buf.data(), imp_row_bytes(kind, W), nullptr, nullptr);
}

// Both ends are included: range(18, 28, 2) gives 18, 20, 22, 24, 26 and 28.
std::set<int64_t> range(int64_t a, int64_t b, int64_t step = 1)
{
    std::set<int64_t> s;
    for (int64_t f = a; f <= b; f += step)
        s.insert(f);
    return s;
}

// Frames in have beyond those wanted do not matter; a test that needs a frame to be missing checks
// that separately.
bool contains(const std::set<int64_t> &have, const std::set<int64_t> &want)
{
    for (int64_t f : want)
        if (!have.count(f))
            return false;
    return true;
}

// The present frames are the read-ahead expected after the last request, and absent is the next
// frame in that step, which shows where the read-ahead stops.
struct StepCase {
    const char *name;
    std::vector<int64_t> requests;
    int64_t step;
    int64_t last_position;
    std::set<int64_t> present;
    int64_t absent;
};

// Read-ahead is six frames in the current step from the last position. After 10, 12, 14, 16 the
// step is 2, so 18 to 28 are there and 30 is not. After the jump to 116 the step is 1 again,
// giving 117 to 122. Asking for 11 after 16 leaves the position at 16 but sets the step to 1, so
// 17 to 22 are expected.
TEST(imp_cache, RequestStepDrivesReadAhead)
{
    install();
    const StepCase cases[] = {
        {"every second frame", {10, 12, 14, 16}, 2, 16, range(18, 28, 2), 30},
        {"a jump of 100 restarts the history", {10, 12, 14, 16, 116}, 1, 116, range(117, 122), 123},
        {"5 behind keeps the last position", {10, 12, 14, 16, 11}, 1, 16, range(17, 22), 23},
    };
    for (const StepCase &k : cases) {
        SCOPED_TRACE(k.name);
        ImportClip *c = session(W, H, 500);
        ASSERT_TRUE(c);
        for (int64_t f : k.requests)
            ASSERT_EQ(get_rgb48(c, f, 0), 0) << f;
        {
            std::lock_guard<std::mutex> lk(c->lock);
            EXPECT_EQ(c->step, k.step);
            EXPECT_EQ(c->last_position, k.last_position);
        }
        // A node is in the session from the moment its frame is queued, so this need not wait for
        // the reads to finish.
        std::set<int64_t> have = node_frames(c);
        EXPECT_TRUE(contains(have, k.present));
        EXPECT_FALSE(have.count(k.absent));
        imp_clip_close(c);
    }
}

// The budget is 6 * 10 * 128 = 7680 bytes, which is six frames. The request for 10 may then read
// ahead just 11 to 14, two frames fewer than with the usual budget, so five of the six places are
// taken.
TEST(imp_cache, CapacityOfSixPrefetchesFour)
{
    install();
    ImportClip *c = session(W, H, 500);
    ASSERT_TRUE(c);
    // Bytes a frame with the default kind (BGRA 8-bit) plus its RGB48 share.
    Budget b(6 * (4 + 6) * W * H);
    ASSERT_EQ(get_rgb48(c, 10, 0), 0);
    {
        std::lock_guard<std::mutex> lk(c->lock);
        EXPECT_EQ(imp_cache_capacity(c, 0), 6);
    }
    std::set<int64_t> have = node_frames(c);
    EXPECT_TRUE(contains(have, range(10, 14)));
    EXPECT_FALSE(have.count(15));
    imp_clip_close(c);
}

// A request outside the clip is served with the nearest end frame: in a clip of 40, -5 gives frame
// 0 and 50 gives 39. The values of 2^62 check that the clamp comes before any arithmetic that such
// numbers would upset.
TEST(imp_cache, FramesOutsideTheClipAreClamped)
{
    install();
    ImportClip *c = session(W, H, 40);
    ASSERT_TRUE(c);
    const struct {
        int64_t asked, served;
    } cases[] = {{-5, 0}, {40 + 10, 39}, {-(1LL << 62), 0}, {1LL << 62, 39}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.asked);
        std::vector<uint16_t> px;
        ASSERT_EQ(get_rgb48(c, k.asked, 0, &px), 0);
        EXPECT_EQ(px[0], pattern_r(k.served));
        // The last sample of the last row; as the buffer began as zeros, a 7 here shows that the
        // copy reached the end of the picture.
        EXPECT_EQ(px.back(), 7);
    }
    imp_clip_close(c);
}

// The first sample tells which frame was served and the second at which level. A session without
// reduced levels answers a quarter request with the full picture, so the caller's buffer and
// stride must then be full-size.
TEST(imp_cache, ReducedLevelsAndTheirFallBack)
{
    install();
    const struct {
        const char *name;
        bool levels;
        int level, w, h, served_level;
    } cases[] = {
        {"quarter", true, 2, W / 4, H / 4, 2},
        {"half", true, 1, W / 2, H / 2, 1},
        {"no reduced levels: full", false, 2, W, H, 0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        ImportClip *c = session(W, H, 20, k.levels);
        ASSERT_TRUE(c);
        std::vector<uint16_t> px;
        ASSERT_EQ(get_rgb48(c, 3, k.level, &px, k.w, k.h), 0);
        EXPECT_EQ(px[0], pattern_r(3));
        EXPECT_EQ(px[1], pattern_g(k.served_level));
        imp_clip_close(c);
    }
}

// A finished frame whose pixels cannot serve the asked kind is read once more. If the second read
// leaves the old kind again, the request fails instead of reading on, so both cases end at two
// reads.
TEST(imp_cache, ReadyInAnotherKindIsReadAgainOnce)
{
    const struct {
        const char *name;
        int mode;
        int second_rc;
    } cases[] = {
        {"the re-read gives the asked kind", OUTPUT_ASKED, 0},
        {"the re-read gives the old kind again", OUTPUT_FIXED, -1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        install();
        fake().mode = k.mode;
        ImportClip *c = session(W, H, 20);
        ASSERT_TRUE(c);
        EXPECT_EQ(get_kind(c, 5, IMP_PIXEL_BGRA8), 0);
        EXPECT_EQ(get_kind(c, 5, IMP_PIXEL_BGRA16), k.second_rc);
        // Cancel returns once no reader is at work, so the count below is final and the close,
        // which runs with fake().m still held, has no reader to wait for.
        imp_cancel(c);
        std::lock_guard<std::mutex> lk(fake().m);
        EXPECT_EQ(fake().reads[5], 2);
        imp_clip_close(c);
    }
}

// Two requests wait for one frame in different kinds; the reader leaves
// only the first kind. The one that cannot use it reads the frame again;
// the other is still served from the pixels it waited for, whichever of the
// two wakes first.
TEST(imp_cache, OtherKindReReadLeavesTheFrameToItsOtherWaiter)
{
    install();
    fake().mode = OUTPUT_FIXED;
    fake().fixed_kind = IMP_PIXEL_BGRA8;
    ImportClip *c = session(W, H, 2000);
    // Two orders of eight rounds, 100 frames apart, reach frame 1600, so the clip must be longer
    // than that for each request to get a frame of its own.
    ASSERT_TRUE(c);
    // Frames far apart: each request is a jump, so no read-ahead reaches the
    // next frame asked for.
    int64_t f = 0;
    const struct {
        const char *name;
        int first_kind, second_kind;
    } orders[] = {
        {"the other kind waits first", IMP_PIXEL_UYVY, IMP_PIXEL_BGRA8},
        {"the ready kind waits first", IMP_PIXEL_BGRA8, IMP_PIXEL_UYVY},
    };
    for (const auto &o : orders) {
        SCOPED_TRACE(o.name);
        // Which of the two waiters wakes first is up to the scheduler, so each order is run
        // several times.
        for (int round = 0; round < 8; round++) {
            f += 100;
            {
                std::lock_guard<std::mutex> lk(fake().m);
                // The gate holds the read of this frame until both requests wait on its node;
                // without it the first could be served before the second arrives.
                fake().gate = {f};
            }
            // 1 is neither success nor failure here, so a result that was not set cannot pass for
            // either.
            int rc[2] = {1, 1};
            const int kinds[2] = {o.first_kind, o.second_kind};
            std::thread t[2];
            for (int i = 0; i < 2; i++) {
                t[i] = std::thread([&, i] { rc[i] = get_kind(c, f, kinds[i]); });
                // The second thread starts after the first is counted as a user, which fixes the
                // order in which they begin to wait.
                ASSERT_TRUE(wait_until([&] {
                    std::lock_guard<std::mutex> lk(c->lock);
                    ImportFrameNode *n = find_node(c, f);
                    return n && n->users == i + 1;
                }));
            }
            open_gate(f);
            for (std::thread &th : t)
                th.join();
            // The index of the request that the 8-bit BGRA pixels can serve. With UYVY first it is
            // 1, so rc[1] must be 0 and rc[0], whose second read gives BGRA again, must be -1.
            const int bgra = o.first_kind == IMP_PIXEL_BGRA8 ? 0 : 1;
            EXPECT_EQ(rc[bgra], 0) << "frame " << f;
            EXPECT_EQ(rc[1 - bgra], -1) << "frame " << f;
        }
    }
    imp_cancel(c);
    imp_clip_close(c);
}

// A request for 30 cancels the queued frames 0 to 19, which lie 11 or more behind it, and leaves
// 25, just 5 behind, in the queue. Cancelled nodes stay in the session, which is why they can
// still be looked up.
TEST(imp_cache, BehindRuleCancelsQueuedFramesFarBack)
{
    install();
    ImportClip *c = session(W, H, 100);
    ASSERT_TRUE(c);
    // With the readers held the prefetched frames stay queued; otherwise they could be read before
    // the rule is applied.
    imp_test_hold_readers(1);
    for (int f = 0; f < 20; f++)
        imp_prefetch(c, f, 0);
    imp_prefetch(c, 25, 0);
    int rc = 1;
    // The request blocks while the readers are held, so it needs its own thread; its count in
    // users shows that it has passed the queueing step.
    std::thread t([&] { rc = get_rgb48(c, 30, 0); });
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lk(c->lock);
        ImportFrameNode *n = find_node(c, 30);
        return n && n->users == 1;
    }));
    {
        std::lock_guard<std::mutex> lk(c->lock);
        for (int f = 0; f < 20; f++)
            EXPECT_EQ(find_node(c, f)->state, IMP_NODE_CANCELLED) << f;
        EXPECT_EQ(find_node(c, 25)->state, IMP_NODE_QUEUED);
    }
    imp_test_hold_readers(0);
    t.join();
    EXPECT_EQ(rc, 0);
    imp_clip_close(c);
}

// One node of an eviction fixture.
struct Fix {
    // The cases give the state as a number: by their names 0 is queued, 2 is finished, and 3 and 4
    // are failed or cancelled. A higher stamp means a later use, and a node with users is not
    // evicted.
    int64_t frame;
    int state;
    int64_t stamp;
    int delivered;
    int users;
};

// Each case needs exactly six nodes, the capacity set below, so that one more frame forces a
// choice.
struct EvictCase {
    const char *name;
    int64_t last_position;
    std::vector<Fix> nodes;
    int64_t evicted;  // -1: none, the cache grows
};

TEST(imp_cache, EvictionRules)
{
    install();
    // The rules are tried in this order. In the first case 1, 2 and 3 qualify and 2 has the oldest
    // stamp of them; 4 and 5 are older but finished and not yet delivered. In the second 20 is
    // older than 10, while 45 is too near to 50 and 41 has a user. In the third 60 is the largest
    // finished frame without a user, and in the fourth 58 is the largest queued one.
    const EvictCase cases[] = {
        {"failed, cancelled or delivered: oldest use",
         0,
         {{1, 2, 5, 1, 0}, {2, 3, 3, 0, 0}, {3, 4, 7, 0, 0}, {4, 2, 1, 0, 0}, {5, 2, 2, 0, 0}, {6, 0, 0, 0, 0}},
         2},
        {"finished far behind the last position: oldest use",
         50,
         {{10, 2, 9, 0, 0}, {20, 2, 4, 0, 0}, {45, 2, 1, 0, 0}, {41, 2, 0, 0, 1}, {60, 0, 0, 0, 0}, {61, 0, 0, 0, 0}},
         20},
        {"finished: the largest frame",
         50,
         {{50, 2, 1, 0, 0}, {60, 2, 2, 0, 0}, {55, 2, 3, 0, 0}, {70, 2, 4, 0, 1}, {80, 0, 0, 0, 0}, {90, 1, 0, 0, 0}},
         60},
        {"queued: the largest frame, out of the queue",
         50,
         {{51, 0, 0, 0, 0}, {58, 0, 0, 0, 0}, {53, 0, 0, 0, 0}, {90, 1, 0, 0, 0}, {99, 2, 0, 0, 1}, {98, 3, 0, 0, 1}},
         58},
        {"nothing evictable: the cache grows",
         50,
         {{51, 0, 0, 0, 1}, {52, 1, 0, 0, 0}, {53, 2, 0, 1, 1}, {54, 3, 0, 0, 2}, {55, 4, 0, 0, 1}, {56, 2, 0, 0, 1}},
         -1},
    };
    Budget b(6 * (4 + 6) * W * H);
    // Held readers keep the queued nodes in the queue and leave the states of the fixture as they
    // were set.
    imp_test_hold_readers(1);
    for (const EvictCase &k : cases) {
        SCOPED_TRACE(k.name);
        ImportClip *c = session(W, H, 200);
        ASSERT_TRUE(c);
        {
            std::lock_guard<std::mutex> lk(c->lock);
            // Queued nodes are made by the cache itself, so that they sit in the queue.
            for (const Fix &f : k.nodes) {
                ImportFrameNode *n;
                if (f.state == IMP_NODE_QUEUED) {
                    n = imp_frame_node(c, f.frame, 0, 0);
                } else {
                    // A node made by hand must be linked into the session's list and counted, as
                    // the cache does for its own; it is not put in the queue.
                    n = (ImportFrameNode *)calloc(1, sizeof(ImportFrameNode));
                    n->session = c;
                    n->frame = f.frame;
                    n->state = f.state;
                    n->nextInSession = c->nodes;
                    c->nodes = n;
                    c->node_count++;
                }
                ASSERT_TRUE(n);
                // Set after the node is made, so that the fixture's values replace whatever the
                // cache put there.
                n->stamp = f.stamp;
                n->delivered = f.delivered;
                n->users = f.users;
            }
            c->last_position = k.last_position;
            // Above each stamp in the cases, so that the new frame counts as the latest use.
            c->use_counter = 100;
            ASSERT_EQ(c->node_count, 6);
            // The seventh frame: making its node is what triggers the eviction.
            ASSERT_TRUE(imp_frame_node(c, 150, 0, 0));
            EXPECT_EQ(c->node_count, k.evicted < 0 ? 7 : 6);
            if (k.evicted >= 0) {
                EXPECT_FALSE(find_node(c, k.evicted));
            }
            for (const Fix &f : k.nodes) {
                if (f.frame != k.evicted) {
                    EXPECT_TRUE(find_node(c, f.frame)) << f.frame;
                }
            }
            // The queue still ends with the new node and holds no evicted one.
            std::lock_guard<std::mutex> q(imp_pipe().queue_lock);
            EXPECT_EQ(imp_pipe().queue_tail->frame, 150);
            ImportFrameNode *last = nullptr;
            // Walking from the head must end at the tail. This matters most for frame 58, which
            // was queued between 51 and 53: taking it out must join its neighbours.
            for (ImportFrameNode *n = imp_pipe().queue_head; n; n = n->nextInQueue) {
                EXPECT_NE(n->frame, k.evicted);
                last = n;
            }
            EXPECT_EQ(last, imp_pipe().queue_tail);
            // These counts stand for waiters that do not exist, so they are cleared before the
            // session is closed.
            for (ImportFrameNode *n = c->nodes; n; n = n->nextInSession)
                n->users = 0;
        }
        imp_clip_close(c);
    }
    imp_test_hold_readers(0);
}

// A failure is kept like a finished frame: the second request gets -1 with no second read. The
// frame is read again once its node has been evicted.
TEST(imp_cache, FailedFrameIsServedAsFailureUntilEvicted)
{
    install();
    fake().fail = {7};
    ImportClip *c = session(W, H, 50);
    ASSERT_TRUE(c);
    EXPECT_EQ(get_rgb48(c, 7, 0), -1);
    EXPECT_EQ(get_rgb48(c, 7, 0), -1);
    imp_cancel(c);
    {
        std::lock_guard<std::mutex> lk(fake().m);
        EXPECT_EQ(fake().reads[7], 1);
        fake().fail.clear();
    }
    // A full cache evicts the failed node first; then the frame is read again.
    {
        Budget b(6 * (4 + 6) * W * H);
        bool gone = false;
        // New frames are asked for until the six places are full and the failed node has to go;
        // the exact number depends on the read-ahead, so the loop watches for the node itself.
        for (int f = 20; f < 50 && !gone; f++) {
            ASSERT_EQ(get_rgb48(c, f, 0), 0);
            std::lock_guard<std::mutex> lk(c->lock);
            gone = !find_node(c, 7);
        }
        ASSERT_TRUE(gone);
        ASSERT_EQ(get_rgb48(c, 7, 0), 0);
    }
    imp_cancel(c);
    {
        std::lock_guard<std::mutex> lk(fake().m);
        EXPECT_EQ(fake().reads[7], 2);
    }
    imp_clip_close(c);
}

// Frame 3 is still queued when the cancel comes. The readers are released after the join, so the
// -1 can come from nothing but the cancel.
TEST(imp_cache, CancelWakesAWaiterWithFailure)
{
    install();
    ImportClip *c = session(W, H, 50);
    ASSERT_TRUE(c);
    imp_test_hold_readers(1);
    int rc = 1;
    std::thread t([&] { rc = get_rgb48(c, 3, 0); });
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lk(c->lock);
        ImportFrameNode *n = find_node(c, 3);
        return n && n->users == 1;
    }));
    imp_cancel(c);
    t.join();
    EXPECT_EQ(rc, -1);
    imp_test_hold_readers(0);
    imp_clip_close(c);
}

TEST(imp_cache, CancelReturnsOnlyWhenNoReaderWorks)
{
    install();
    fake().gate = {4};
    ImportClip *c = session(W, H, 50);
    ASSERT_TRUE(c);
    int rc = 1;
    std::thread t([&] { rc = get_rgb48(c, 4, 0); });
    // A count of 1 means that a reader has taken the frame and is held at the gate, so the cancel
    // meets a read in progress and not a queued frame.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lk(fake().m);
        return fake().reads[4] == 1;
    }));
    int done_at_return = -1;
    std::thread canceller([&] {
        imp_cancel(c);
        std::lock_guard<std::mutex> lk(fake().m);
        // Read in the cancelling thread straight after the cancel returns. It must be 1 whether
        // the gate opens before or during the cancel; 0 would mean that the cancel left a reader
        // at work.
        done_at_return = fake().done[4];
    });
    open_gate(4);
    canceller.join();
    t.join();
    EXPECT_EQ(done_at_return, 1);
    EXPECT_EQ(rc, 0);  // it was being read, not queued: it is delivered
    imp_cancel(c);     // its read-ahead
    EXPECT_EQ(c->readers_at_work.load(), 0);
    imp_clip_close(c);
}

// The last row is the control: a valid kind with a matching stride succeeds through the same call,
// so the failures above it come from their one bad argument.
TEST(imp_cache, BadArgumentsFailOrAreIgnored)
{
    install();
    ImportClip *c = session(W, H, 30);
    ASSERT_TRUE(c);
    std::vector<uint8_t> buf(W * H * 16);
    const struct {
        const char *name;
        ImportClip *clip;
        int level, kind, stride;
        void *dst;
        int rc;
    } cases[] = {
        {"null session", nullptr, 0, 4, W * 6, buf.data(), -1},
        {"null destination", c, 0, 4, W * 6, nullptr, -1},
        {"level 7", c, 7, 4, W * 6, buf.data(), -1},
        {"level -1", c, -1, 4, W * 6, buf.data(), -1},
        {"stride below a row", c, 0, 4, W * 6 - 1, buf.data(), -1},
        {"negative stride", c, 0, 4, -W * 6, buf.data(), -1},
        {"kind 9 (6 bytes a pixel, no conversion)", c, 0, 9, W * 6, buf.data(), -1},
        {"kind 0", c, 0, 0, W * 6, buf.data(), -1},
        {"kind 2", c, 0, 2, W * 4, buf.data(), 0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(imp_get_frame(k.clip, 2, 2, k.level, k.kind, k.dst, k.stride, nullptr, nullptr), k.rc);
    }
    // Ends the read-ahead of the request that succeeded, so the node count is steady before it is
    // compared.
    imp_cancel(c);
    const int nodes = c->node_count;
    // Unlike a request, a prefetch does not clamp: -1 and 30, one past the last frame 29, are
    // ignored and make no node.
    imp_prefetch(c, 5, 7);
    imp_prefetch(c, 5, -1);
    imp_prefetch(c, 5, 1);  // no half level
    imp_prefetch(c, -1, 0);
    imp_prefetch(c, 30, 0);
    imp_prefetch(c, 1LL << 62, 0);
    EXPECT_EQ(c->node_count, nodes);
    imp_prefetch(nullptr, 1, 0);
    imp_cancel(nullptr);
    imp_clip_close(nullptr);
    EXPECT_EQ(imp_nr_state(nullptr), 0);
    EXPECT_EQ(imp_memory_estimate(nullptr), 0);
    imp_clip_close(c);
}

// A failed allocation must leave no half-made node behind: the count is still 0 after both the
// request and the prefetch.
TEST(imp_cache, AllocationFailuresFailTheRequest)
{
    install();
    ImportClip *c = session(W, H, 30);
    ASSERT_TRUE(c);
    imp_test_fail_allocs(1);  // the node
    EXPECT_EQ(get_rgb48(c, 3, 0), -1);
    EXPECT_EQ(c->node_count, 0);
    imp_test_fail_allocs(1);  // the prefetched node is dropped
    imp_prefetch(c, 9, 0);
    EXPECT_EQ(c->node_count, 0);
    imp_test_fail_allocs(0);
    // The reader's buffer: the node fails, nobody is left waiting.
    imp_test_hold_readers(1);
    int rc = 1;
    std::thread t([&] { rc = get_rgb48(c, 4, 0); });
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lk(c->lock);
        ImportFrameNode *n = find_node(c, 4);
        return n && n->users == 1;
    }));
    // Armed once the request waits on its node and before the readers are let go, so the
    // allocation that fails is the reader's and not the node's.
    imp_test_fail_allocs(1);
    imp_test_hold_readers(0);
    t.join();
    imp_test_fail_allocs(0);
    EXPECT_EQ(rc, -1);
    imp_clip_close(c);
}

TEST(imp_cache, LogLineOfARequest)
{
    install();
    capture_log();
    ImportClip *c = session(W, H, 30, true);
    ASSERT_TRUE(c);
    std::vector<uint16_t> px;
    ASSERT_EQ(get_rgb48(c, 3, 1, &px, W / 2, H / 2), 0);
    {
        // Readers may still be reading ahead.
        std::lock_guard<std::mutex> lk(fake().m);
        // Frame 20 lies beyond the read-ahead of the request for 3, which ends at 9, so it has not
        // been read before it is set to fail.
        fake().fail = {20};
    }
    EXPECT_EQ(get_rgb48(c, 20, 0), -1);
    bool ok_line = false, fail_line = false;
    for (const std::string &l : log_lines()) {
        ok_line |= l.rfind("frame 3 half: ok CPU, read 1.0, develop 2.0 (readback wait 0.0, copy 0.0), wait ", 0) == 0 &&
                   l.find(", convert ") != std::string::npos && l.find(" ms, step 1") != std::string::npos;
        fail_line |= l.rfind("frame 20: FAIL CPU", 0) == 0;
    }
    EXPECT_TRUE(ok_line);
    EXPECT_TRUE(fail_line);
    imp_set_log_sink(nullptr);
    imp_clip_close(c);
}

}  // namespace
