// The session buffer pool and the deferred-free thread: exact-size reuse, the
// twelve entries, the byte limit (three full frames, at least 300 MiB), the
// stack of 32 and the freed counters; large buffers made ahead of the
// readers. Buffers released by hand are 1 byte; the sizes they are released
// with are what the pool accounts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <malloc.h>
#include <set>
#include <vector>

#include "imp_fake.h"

using namespace impfake;

namespace {

constexpr int64_t MIB = 1 << 20;

int pooled(ImportClip *c)
{
    std::lock_guard<std::mutex> lk(c->pool_lock);
    return c->pool_count;
}

// The pool's buffers, under its lock.
std::vector<ImpPoolEntry> pool_entries(ImportClip *c)
{
    std::lock_guard<std::mutex> lk(c->pool_lock);
    return std::vector<ImpPoolEntry>(c->pool, c->pool + c->pool_count);
}

// Lets the deferred thread run until its stack is empty.
void drain_deferred()
{
    imp_test_hold_deferred(0);
    imp_test_deferred_wait_empty();
}

TEST(imp_pool, ExactSizeReuse)
{
    ImportClip *c = session(16, 8, 10);
    ASSERT_TRUE(c);
    void *a = imp_take_buffer(c, 1000);
    ASSERT_TRUE(a);
    imp_release_buffer(c, a, 1000);
    EXPECT_EQ(pooled(c), 1);
    void *b = imp_take_buffer(c, 999);
    EXPECT_NE(b, a);
    EXPECT_EQ(pooled(c), 1);
    void *d = imp_take_buffer(c, 1000);
    EXPECT_EQ(d, a);
    EXPECT_EQ(pooled(c), 0);
    // Taking moves the last entry into the hole.
    void *x = malloc(10), *y = malloc(20), *z = malloc(30);
    imp_release_buffer(c, x, 10);
    imp_release_buffer(c, y, 20);
    imp_release_buffer(c, z, 30);
    EXPECT_EQ(imp_take_buffer(c, 10), x);
    {
        std::lock_guard<std::mutex> lk(c->pool_lock);
        ASSERT_EQ(c->pool_count, 2);
        EXPECT_EQ(c->pool[0].buffer, z);
        EXPECT_EQ(c->pool[1].buffer, y);
    }
    free(x);
    free(b);
    free(d);
    imp_release_buffer(c, nullptr, 100);
    EXPECT_EQ(pooled(c), 2);
    imp_clip_close(c);
}

TEST(imp_pool, TwelveEntriesThenTheDeferredThread)
{
    drain_deferred();
    imp_test_hold_deferred(1);
    ImportClip *c = session(16, 8, 10);
    ASSERT_TRUE(c);
    for (int i = 1; i <= 12; i++)
        imp_release_buffer(c, malloc(1), 64);
    EXPECT_EQ(pooled(c), 12);
    EXPECT_EQ(imp_test_deferred_depth(), 0);
    imp_release_buffer(c, malloc(1), 64);  // the 13th
    EXPECT_EQ(pooled(c), 12);
    EXPECT_EQ(imp_test_deferred_depth(), 1);
    drain_deferred();
    imp_clip_close(c);
}

TEST(imp_pool, ByteLimit)
{
    drain_deferred();
    imp_test_hold_deferred(1);
    const struct {
        const char *name;
        int w, h;
        int64_t first, second;  // pooled
        int64_t third;          // over the limit
    } cases[] = {
        // 16 x 8 frames: the 300 MiB floor.
        {"small frames: 300 MiB", 16, 8, 200 * MIB, 100 * MIB, 1},
        // 8192 x 4096 x (4 + 6) bytes = 320 MiB a frame: 960 MiB.
        {"large frames: three frames", 8192, 4096, 900 * MIB, 60 * MIB, 1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        ImportClip *c = session(k.w, k.h, 10);
        ASSERT_TRUE(c);
        const int depth = imp_test_deferred_depth();
        imp_release_buffer(c, malloc(1), k.first);
        imp_release_buffer(c, malloc(1), k.second);
        EXPECT_EQ(pooled(c), 2);
        imp_release_buffer(c, malloc(1), k.third);
        EXPECT_EQ(pooled(c), 2);
        EXPECT_EQ(imp_test_deferred_depth(), depth + 1);
        imp_clip_close(c);
    }
    drain_deferred();
}

TEST(imp_pool, DeferredStackOfThirtyTwoAndTheFreedCounters)
{
    drain_deferred();
    ImportClip *c = session(16, 8, 10);
    ASSERT_TRUE(c);
    // Larger than the pool's limit: never pooled.
    const int64_t big = 400 * MIB;
    imp_test_hold_deferred(1);
    const int64_t bytes0 = imp_freed_bytes();
    for (int i = 0; i < 32; i++)
        imp_release_buffer(c, malloc(1), big);
    EXPECT_EQ(imp_test_deferred_depth(), 32);
    EXPECT_EQ(imp_freed_bytes(), bytes0);
    imp_release_buffer(c, malloc(1), big);  // the 33rd: the stack is full
    EXPECT_EQ(imp_test_deferred_depth(), 32);
    EXPECT_EQ(imp_freed_bytes(), bytes0 + big);
    drain_deferred();
    EXPECT_EQ(imp_freed_bytes(), bytes0 + big);  // deferred frees are not counted
    imp_test_hold_deferred(1);
    imp_release_buffer(c, malloc(1), big);  // room again
    EXPECT_EQ(imp_test_deferred_depth(), 1);
    EXPECT_EQ(imp_freed_bytes(), bytes0 + big);
    drain_deferred();
    EXPECT_EQ(pooled(c), 0);
    imp_clip_close(c);
}

TEST(imp_pool, NodeBuffers)
{
    ImportClip *c = session(16, 8, 10, true);
    ASSERT_TRUE(c);
    ImportFrameNode n = {};
    n.session = c;
    n.level = 2;
    // RGB48 of a reduced level is the half level's size.
    ASSERT_EQ(imp_node_buffer(c, &n, IMP_PIXEL_RGB48), 0);
    uint16_t *rgb = n.rgb48;
    ASSERT_EQ(imp_node_buffer(c, &n, IMP_PIXEL_RGB48), 0);
    EXPECT_EQ(n.rgb48, rgb);
    // The output is of the quarter size; the same kind keeps the buffer.
    ASSERT_EQ(imp_node_buffer(c, &n, IMP_PIXEL_BGRA8), 0);
    uint8_t *out = n.output;
    n.outputValid = 1;
    ASSERT_EQ(imp_node_buffer(c, &n, IMP_PIXEL_BGRA8), 0);
    EXPECT_EQ(n.output, out);
    EXPECT_EQ(n.outputValid, 0);
    // Another kind hands the old buffer to the pool.
    ASSERT_EQ(imp_node_buffer(c, &n, IMP_PIXEL_BGRA16), 0);
    EXPECT_EQ((int)n.outputKind, IMP_PIXEL_BGRA16);
    {
        std::lock_guard<std::mutex> lk(c->pool_lock);
        ASSERT_EQ(c->pool_count, 1);
        EXPECT_EQ(c->pool[0].buffer, out);
        EXPECT_EQ(c->pool[0].bytes, 4 * 4 * 2);
    }
    imp_test_fail_allocs(1);
    ImportFrameNode m = {};
    m.session = c;
    EXPECT_EQ(imp_node_buffer(c, &m, IMP_PIXEL_RGB48), -1);
    EXPECT_EQ(imp_node_buffer(c, &m, IMP_PIXEL_RGB48), 0);
    imp_test_fail_allocs(0);
    imp_release_buffer(c, m.rgb48, imp_rgb48_bytes(c, 0));
    imp_release_buffer(c, n.rgb48, imp_rgb48_bytes(c, 2));
    imp_release_buffer(c, n.output, imp_output_bytes(c, 2, IMP_PIXEL_BGRA16));
    imp_clip_close(c);
}


// 1024 x 512: an RGB48 frame of 3 MiB, a large buffer.
constexpr int BIG_W = 1024, BIG_H = 512;
constexpr int64_t BIG = 6LL * BIG_W * BIG_H;

TEST(imp_pool, TakingTheLastLargeBufferPreparesTheNext)
{
    imp_test_hold_prepare(0);
    ImportClip *c = session(BIG_W, BIG_H, 10);
    ASSERT_TRUE(c);
    // A small size is never made ahead.
    void *s = imp_take_buffer(c, 1000);
    ASSERT_TRUE(s);
    imp_test_prepare_wait_idle();
    EXPECT_EQ(pooled(c), 0);
    // The first large one is new; the next waits in the pool, every page
    // written, and is the one the next take gets.
    std::vector<void *> held;
    held.push_back(imp_take_buffer(c, BIG));
    ASSERT_TRUE(held.back());
    for (int i = 0; i < 3; i++) {
        imp_test_prepare_wait_idle();
        const std::vector<ImpPoolEntry> e = pool_entries(c);
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].bytes, BIG);
        EXPECT_EQ(std::count(held.begin(), held.end(), e[0].buffer), 0);
        void *b = imp_take_buffer(c, BIG);
        EXPECT_EQ(b, e[0].buffer);
        held.push_back(b);
    }
    // Two of the size in the pool: taking one asks for nothing.
    imp_test_prepare_wait_idle();
    imp_release_buffer(c, held.back(), BIG);
    held.pop_back();
    ASSERT_EQ(pooled(c), 2);
    imp_test_hold_prepare(1);
    held.push_back(imp_take_buffer(c, BIG));
    EXPECT_EQ(imp_test_prepare_pending(), 0);
    EXPECT_EQ(pooled(c), 1);
    imp_test_hold_prepare(0);
    for (void *b : held)
        imp_release_buffer(c, b, BIG);
    free(s);
    imp_clip_close(c);
}

TEST(imp_pool, PreparationKeepsThePoolLimits)
{
    imp_test_hold_prepare(0);
    const struct {
        const char *name;
        int fill;           // 1-byte buffers released first, as this many bytes each
        int64_t fill_bytes;
        int pooled_after;   // after a large take and the preparation
    } cases[] = {
        {"room: one made", 0, 0, 1},
        {"twelve entries: none made", 12, 64, 12},
        {"no bytes left: none made", 1, 300 * MIB, 1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        ImportClip *c = session(BIG_W, BIG_H, 10);
        ASSERT_TRUE(c);
        for (int i = 0; i < k.fill; i++)
            imp_release_buffer(c, malloc(1), k.fill_bytes);
        void *b = imp_take_buffer(c, BIG);
        ASSERT_TRUE(b);
        imp_test_prepare_wait_idle();
        EXPECT_EQ(pooled(c), k.pooled_after);
        free(b);
        imp_clip_close(c);
    }
}

TEST(imp_pool, ClosingDropsThePreparationOfTheSession)
{
    imp_test_hold_prepare(1);
    ImportClip *a = session(BIG_W, BIG_H, 10), *b = session(BIG_W, BIG_H, 10);
    ASSERT_TRUE(a && b);
    void *x = imp_take_buffer(a, BIG), *y = imp_take_buffer(b, BIG);
    ASSERT_TRUE(x && y);
    // Asked once per session and size, however often.
    free(imp_take_buffer(a, BIG));
    EXPECT_EQ(imp_test_prepare_pending(), 2);
    imp_clip_close(a);
    EXPECT_EQ(imp_test_prepare_pending(), 1);
    imp_test_hold_prepare(0);
    imp_test_prepare_wait_idle();
    EXPECT_EQ(pooled(b), 1);
    free(x);
    free(y);
    imp_clip_close(b);
    EXPECT_EQ(imp_test_prepare_pending(), 0);
}

// Buffers a session holds: its nodes' and its pool's, under both locks.
struct Held {
    std::vector<void *> nodes, pool;
    int64_t pool_bytes = 0;
};

Held held_buffers(ImportClip *c)
{
    Held h;
    std::lock_guard<std::mutex> lk(c->lock);
    std::lock_guard<std::mutex> pl(c->pool_lock);
    for (ImportFrameNode *n = c->nodes; n; n = n->nextInSession)
        for (void *b : {(void *)n->rgb48, (void *)n->output})
            if (b)
                h.nodes.push_back(b);
    for (int i = 0; i < c->pool_count; i++) {
        h.pool.push_back(c->pool[i].buffer);
        h.pool_bytes += c->pool[i].bytes;
    }
    return h;
}

// Frame f at the full level into px, with the stand-in reader's pattern.
bool delivers(ImportClip *c, int64_t f, std::vector<uint16_t> &px)
{
    return imp_get_frame(c, f, f, 0, IMP_PIXEL_RGB48, px.data(), BIG_W * 6, nullptr, nullptr) == 0 &&
           px[0] == pattern_r(f) && px[px.size() - 3] == pattern_r(f);
}

// Waits until no node of the session is queued or being read.
bool read_ahead_done(ImportClip *c)
{
    return wait_until([c] {
        std::lock_guard<std::mutex> lk(c->lock);
        for (ImportFrameNode *n = c->nodes; n; n = n->nextInSession)
            if (n->state < IMP_NODE_READY)
                return false;
        return true;
    });
}

TEST(imp_pool, PlayingALongClipReusesTheSameMemory)
{
    install();
    imp_test_hold_prepare(0);
    imp_pipeline_start();
    const int64_t saved = imp_pipe().budget.load();
    imp_test_set_budget(8 * BIG);  // six frames, the smallest cache
    ImportClip *c = session(BIG_W, BIG_H, 150);
    ASSERT_TRUE(c);
    std::vector<uint16_t> px((size_t)BIG / 2);
    for (int64_t f = 0; f < 150; f++) {
        ASSERT_TRUE(delivers(c, f, px)) << f;
        if (f % 10)
            continue;
        // Once the read-ahead is done: no buffer is both in the pool and in
        // a node, and what the session holds does not grow with the frames
        // played.
        ASSERT_TRUE(read_ahead_done(c));
        const Held h = held_buffers(c);
        for (void *b : h.pool)
            EXPECT_EQ(std::count(h.nodes.begin(), h.nodes.end(), b), 0) << f;
        EXPECT_LE(h.nodes.size(), 6u) << f;
        EXPECT_LE(h.pool_bytes, 4 * BIG) << f;
    }
    imp_clip_close(c);
    imp_test_set_budget(saved);
}

TEST(imp_pool, TheCacheKeepsEveryFrameUntilItIsFull)
{
    install();
    imp_pipeline_start();
    const int64_t saved = imp_pipe().budget.load();
    // Whether buffers are made ahead or every large one is new memory, the
    // cache drops frames only once it is full, by the eviction rules: played
    // in order, it holds the last frames delivered and the read-ahead.
    for (const bool prepare : {false, true}) {
        SCOPED_TRACE(prepare ? "buffers made ahead" : "nothing made ahead");
        imp_test_hold_prepare(prepare ? 0 : 1);
        ImportClip *c = session(BIG_W, BIG_H, 100);
        ASSERT_TRUE(c);
        constexpr int CAP = 16;
        imp_test_set_budget(CAP * imp_frame_bytes(c, 0));
        const int ahead = imp_pipe().prefetch_depth < CAP - 2 ? imp_pipe().prefetch_depth : CAP - 2;
        std::vector<uint16_t> px((size_t)BIG / 2);
        for (int64_t f = 0; f < 40; f++) {
            ASSERT_TRUE(delivers(c, f, px)) << f;
            ASSERT_TRUE(read_ahead_done(c));
            std::set<int64_t> want;
            for (int64_t g = f + ahead - CAP + 1; g <= f + ahead; g++)
                if (g >= 0)
                    want.insert(g);
            ASSERT_EQ(node_frames(c), want) << f;
        }
        imp_clip_close(c);
    }
    imp_test_set_budget(saved);
    imp_test_hold_prepare(0);
}

}  // namespace

// Bytes the allocator holds from the system, in use or kept free.
int64_t allocator_held()
{
    const struct mallinfo2 m = mallinfo2();
    return (int64_t)(m.arena + m.hblkhd);
}

// An editor opens and closes clips all day: once a session is closed, the
// memory of its cached frames goes back to the system rather than staying
// with the allocator, however many sessions came and went.
TEST(imp_pool, ClosedSessionsLeaveNoFrameMemoryBehind)
{
#if defined(VX_SANITIZE) || defined(VX_TSAN) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator stands in for the system's";
#endif
    install();
    imp_test_hold_prepare(0);
    drain_deferred();
    constexpr int ROUNDS = 30, FRAMES = 24;
    std::vector<uint8_t> dst((size_t)imp_row_bytes(IMP_PIXEL_BGRA8, 2 * BIG_W) * BIG_H);
    const int64_t before = allocator_held();
    int64_t most = 0;
    for (int r = 0; r < ROUNDS; r++) {
        SCOPED_TRACE(r);
        // Clips of several sizes, as an editor's are.
        const int w = BIG_W + 128 * (r % 7);
        ImportClip *c = session(w, BIG_H, 2 * FRAMES);
        ASSERT_TRUE(c);
        // Each session caches about 30 frames of 5 to 9 MiB (RGB48 and BGRA).
        for (int f = 0; f < FRAMES; f++)
            ASSERT_EQ(imp_get_frame(c, f, f, 0, IMP_PIXEL_BGRA8, dst.data(), imp_row_bytes(IMP_PIXEL_BGRA8, w),
                                    nullptr, nullptr),
                      0);
        imp_clip_close(c);
        imp_test_prepare_wait_idle();
        drain_deferred();
        most = std::max(most, allocator_held() - before);
    }
    // Less than what two frames take.
    EXPECT_LT(most, 10 * MIB) << "held after closing, most over " << ROUNDS << " rounds";
}
