// The session buffer pool and the deferred-free thread: exact-size reuse, the
// twelve entries, the byte limit (three full frames, at least 300 MiB), the
// stack of 32 and the freed counters. Buffers are 1 byte; the sizes they are
// released with are what the pool accounts.
#include <gtest/gtest.h>

#include <cstdlib>

#include "imp_fake.h"

using namespace impfake;

namespace {

constexpr int64_t MIB = 1 << 20;

int pooled(ImportClip *c)
{
    std::lock_guard<std::mutex> lk(c->pool_lock);
    return c->pool_count;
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

}  // namespace
