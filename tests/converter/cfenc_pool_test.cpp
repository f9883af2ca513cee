// The CineForm encoder pool: samples in submission order however the workers
// finish (random delays on the workers), equal to a single context's; an
// encode failure travels with its frame; misuse is refused at once; freeing
// with frames queued codes none of them. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "converter/cfenc/cfenc_internal.h"
#include "tools/cfenc_tool/cfenc_frames.h"

namespace {

const int kW = 256, kH = 24;

// Distinct frames (seeded noise per index) and the MD5 of each frame's sample
// from one context.
struct Frames {
    std::vector<std::vector<uint16_t>> rgb;
    std::vector<std::string> md5;
    explicit Frames(int n)
    {
        CfencContext *ctx = nullptr;
        EXPECT_EQ(cfenc_create(&ctx, kW, kH, CFENC_CHROMA_444, 5), 0);
        for (int i = 0; i < n; i++) {
            rgb.emplace_back((size_t)kW * kH * 3);
            cftool_fill(rgb.back().data(), kW, kH, i % 3 ? CFTOOL_NOISE : CFTOOL_ZONE, 0, 21, i);
            const uint8_t *p = nullptr;
            size_t bytes = 0;
            EXPECT_EQ(cfenc_encode_frame(ctx, rgb.back().data(), kW * 6, &p, &bytes), 0);
            md5.push_back(cftool_md5_hex(p, bytes));
        }
        cfenc_free(ctx);
    }
};

// Sleeps a random 0-800 microseconds before a quarter of the frames, and
// fails the frame `fail` (if any) with -2. Workers call it concurrently.
struct Delay {
    std::mutex lock;
    std::mt19937 rng{77};
    i64 fail = -1;
    std::vector<i64> seen;
    static int hook(void *user, i64 seq)
    {
        Delay *d = (Delay *)user;
        int us = 0;
        {
            std::lock_guard<std::mutex> g(d->lock);
            d->seen.push_back(seq);
            if (d->rng() % 4 == 0)
                us = (int)(d->rng() % 800);
        }
        if (us)
            std::this_thread::sleep_for(std::chrono::microseconds(us));
        return seq == d->fail ? -2 : 0;
    }
};

CfencPool *make_pool(int workers)
{
    CfencPool *pool = nullptr;
    EXPECT_EQ(cfenc_pool(&pool, kW, kH, CFENC_CHROMA_444, 5, workers), 0);
    return pool;
}

}  // namespace

// 200 frames, submitted and collected as the conversion run does it:
// collect first whenever `workers` frames are outstanding.
TEST(cfenc_pool, SamplesInSubmissionOrder)
{
    const int n = 200;
    Frames frames(n);
    for (int workers : {1, 3, 7}) {
        SCOPED_TRACE(workers);
        CfencPool *pool = make_pool(workers);
        ASSERT_NE(pool, nullptr);
        Delay delay;
        cfenc_pool_test_hook(pool, Delay::hook, &delay);
        int next_out = 0;
        auto collect_one = [&] {
            const uint8_t *p = nullptr;
            size_t bytes = 0;
            ASSERT_EQ(cfenc_pool_collect(pool, &p, &bytes), 0) << "frame " << next_out;
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(cftool_md5_hex(p, bytes), frames.md5[next_out]) << "frame " << next_out;
            next_out++;
        };
        for (int i = 0; i < n; i++) {
            if (i - next_out == workers)
                collect_one();
            ASSERT_EQ(cfenc_pool_submit(pool, frames.rgb[i].data(), kW * 6), 0) << "frame " << i;
            // One worker: the previous frame has been collected before this
            // one was submitted.
            if (workers == 1) {
                EXPECT_EQ(next_out, i);
            }
        }
        while (next_out < n)
            collect_one();
        const uint8_t *p = (const uint8_t *)1;
        size_t bytes = 1;
        EXPECT_EQ(cfenc_pool_collect(pool, &p, &bytes), -1);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(bytes, 0u);
        cfenc_pool_free(pool);
        EXPECT_EQ(delay.seen.size(), (size_t)n);
    }
}

TEST(cfenc_pool, FailureTravelsWithItsFrame)
{
    Frames frames(3);
    CfencPool *pool = make_pool(2);
    ASSERT_NE(pool, nullptr);
    Delay delay;
    delay.fail = 1;
    cfenc_pool_test_hook(pool, Delay::hook, &delay);
    for (int i = 0; i < 2; i++)
        ASSERT_EQ(cfenc_pool_submit(pool, frames.rgb[i].data(), kW * 6), 0);
    const uint8_t *p = nullptr;
    size_t bytes = 0;
    ASSERT_EQ(cfenc_pool_collect(pool, &p, &bytes), 0);
    EXPECT_EQ(cftool_md5_hex(p, bytes), frames.md5[0]);
    ASSERT_EQ(cfenc_pool_submit(pool, frames.rgb[2].data(), kW * 6), 0);
    EXPECT_EQ(cfenc_pool_collect(pool, &p, &bytes), -2);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(bytes, 0u);
    ASSERT_EQ(cfenc_pool_collect(pool, &p, &bytes), 0);
    EXPECT_EQ(cftool_md5_hex(p, bytes), frames.md5[2]);
    cfenc_pool_free(pool);
}

// N + 1 slots: with none free (outstanding, or the sample the caller
// holds) submit says -1 at once instead of waiting for a collect that only
// the caller could make. A collect with nothing outstanding gives -1 and
// releases the held slot.
TEST(cfenc_pool, SubmitAndCollectLimits)
{
    const int workers = 2;
    Frames frames(6);
    CfencPool *pool = make_pool(workers);
    ASSERT_NE(pool, nullptr);
    const uint8_t *p = nullptr;
    size_t bytes = 0;
    EXPECT_EQ(cfenc_pool_collect(pool, &p, &bytes), -1);
    for (int i = 0; i <= workers; i++)
        ASSERT_EQ(cfenc_pool_submit(pool, frames.rgb[i].data(), kW * 6), 0);
    EXPECT_EQ(cfenc_pool_submit(pool, frames.rgb[3].data(), kW * 6), -1);
    // Collecting frame 0 holds its slot: still no room.
    ASSERT_EQ(cfenc_pool_collect(pool, &p, &bytes), 0);
    EXPECT_EQ(cftool_md5_hex(p, bytes), frames.md5[0]);
    EXPECT_EQ(cfenc_pool_submit(pool, frames.rgb[3].data(), kW * 6), -1);
    // Collecting frame 1 releases frame 0's slot.
    ASSERT_EQ(cfenc_pool_collect(pool, &p, &bytes), 0);
    EXPECT_EQ(cftool_md5_hex(p, bytes), frames.md5[1]);
    ASSERT_EQ(cfenc_pool_submit(pool, frames.rgb[3].data(), kW * 6), 0);
    for (int i = 2; i <= 3; i++) {
        ASSERT_EQ(cfenc_pool_collect(pool, &p, &bytes), 0);
        EXPECT_EQ(cftool_md5_hex(p, bytes), frames.md5[i]);
    }
    // Nothing outstanding: -1, and frame 3's slot is free again, so all
    // N + 1 slots take frames.
    EXPECT_EQ(cfenc_pool_collect(pool, &p, &bytes), -1);
    for (int i = 3; i <= 3 + workers; i++)
        ASSERT_EQ(cfenc_pool_submit(pool, frames.rgb[i].data(), kW * 6), 0) << i;
    for (int i = 3; i <= 3 + workers; i++) {
        ASSERT_EQ(cfenc_pool_collect(pool, &p, &bytes), 0);
        EXPECT_EQ(cftool_md5_hex(p, bytes), frames.md5[i]);
    }
    EXPECT_EQ(cfenc_pool_submit(nullptr, frames.rgb[0].data(), kW * 6), -1);
    EXPECT_EQ(cfenc_pool_submit(pool, nullptr, kW * 6), -1);
    EXPECT_EQ(cfenc_pool_collect(nullptr, &p, &bytes), -1);
    cfenc_pool_free(pool);
    cfenc_pool_free(nullptr);
}

// A sample handed out stays readable, and unchanged, while later frames are
// coded, until the next collect (the sanitizer tree checks the reads).
TEST(cfenc_pool, HeldSampleStaysValid)
{
    const int workers = 3;
    Frames frames(1 + workers);
    CfencPool *pool = make_pool(workers);
    ASSERT_NE(pool, nullptr);
    ASSERT_EQ(cfenc_pool_submit(pool, frames.rgb[0].data(), kW * 6), 0);
    const uint8_t *held = nullptr;
    size_t held_bytes = 0;
    ASSERT_EQ(cfenc_pool_collect(pool, &held, &held_bytes), 0);
    for (int i = 1; i <= workers; i++)
        ASSERT_EQ(cfenc_pool_submit(pool, frames.rgb[i].data(), kW * 6), 0);
    // Wait until the workers have coded the others.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(cftool_md5_hex(held, held_bytes), frames.md5[0]);
    for (int i = 1; i <= workers; i++) {
        const uint8_t *p = nullptr;
        size_t bytes = 0;
        ASSERT_EQ(cfenc_pool_collect(pool, &p, &bytes), 0);
        EXPECT_EQ(cftool_md5_hex(p, bytes), frames.md5[i]);
    }
    cfenc_pool_free(pool);
}

namespace {

// Holds every worker inside its frame until the pool is being freed.
struct Block {
    CfencPool *pool = nullptr;
    std::atomic<int> entered{0};
    std::mutex lock;
    std::vector<i64> seen;
    static int hook(void *user, i64 seq)
    {
        Block *b = (Block *)user;
        {
            std::lock_guard<std::mutex> g(b->lock);
            b->seen.push_back(seq);
        }
        b->entered.fetch_add(1);
        while (!cfenc_pool_test_stopping(b->pool))
            std::this_thread::yield();
        return -2;  // no need to code it
    }
};

}  // namespace

// Freeing the pool with frames queued ends every worker; the queued frames
// are never coded.
TEST(cfenc_pool, FreeWithFramesQueued)
{
    for (int workers : {1, 3}) {
        SCOPED_TRACE(workers);
        Frames frames(workers + 1);
        CfencPool *pool = make_pool(workers);
        ASSERT_NE(pool, nullptr);
        Block block;
        block.pool = pool;
        cfenc_pool_test_hook(pool, Block::hook, &block);
        for (int i = 0; i < workers; i++)
            ASSERT_EQ(cfenc_pool_submit(pool, frames.rgb[i].data(), kW * 6), 0);
        while (block.entered.load() < workers)
            std::this_thread::yield();
        // Every worker is busy: this one stays queued.
        ASSERT_EQ(cfenc_pool_submit(pool, frames.rgb[workers].data(), kW * 6), 0);
        cfenc_pool_free(pool);
        EXPECT_EQ(block.seen.size(), (size_t)workers);
        for (i64 s : block.seen)
            EXPECT_LT(s, workers);
    }
}

TEST(cfenc_pool, CreateLimits)
{
    const struct Case {
        int width, height, chroma, level, workers, rc;
    } cases[] = {
        {kW, kH, 0, 5, 0, -1},   {kW, kH, 0, 5, 65, -1}, {kW, kH, 0, 5, -3, -1}, {127, kH, 0, 5, 2, -1},
        {kW, kH, 2, 5, 2, -3},   {kW, kH, 0, 7, 2, -3},  {kW, kH, 0, 5, 64, 0},  {kW, kH, 1, 4, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.workers);
        CfencPool *pool = (CfencPool *)&c;
        EXPECT_EQ(cfenc_pool(&pool, c.width, c.height, c.chroma, c.level, c.workers), c.rc);
        if (c.rc != 0)
            EXPECT_EQ(pool, nullptr);
        else
            EXPECT_EQ(cfenc_pool_test_threads(pool), c.workers);
        cfenc_pool_free(pool);
    }
    EXPECT_EQ(cfenc_pool(nullptr, kW, kH, 0, 5, 2), -1);
}

// A worker that cannot be started leaves the pool with those that did; none
// at all fails with -2. Contexts that cannot be made fail with -2 too.
TEST(cfenc_pool, StartFailures)
{
    Frames frames(1);
    cfenc_pool_test_fail_thread(1);
    CfencPool *pool = make_pool(3);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(cfenc_pool_test_threads(pool), 1);
    ASSERT_EQ(cfenc_pool_submit(pool, frames.rgb[0].data(), kW * 6), 0);
    const uint8_t *p = nullptr;
    size_t bytes = 0;
    ASSERT_EQ(cfenc_pool_collect(pool, &p, &bytes), 0);
    EXPECT_EQ(cftool_md5_hex(p, bytes), frames.md5[0]);
    cfenc_pool_free(pool);

    cfenc_pool_test_fail_thread(0);
    pool = (CfencPool *)&frames;
    EXPECT_EQ(cfenc_pool(&pool, kW, kH, 0, 5, 3), -2);
    EXPECT_EQ(pool, nullptr);

    // The second context's first allocation fails.
    const u64 per_context = 1 + 3 * (3 + 3 + 3 + 10);
    cfenc_test_fail_allocation(per_context + 1);
    pool = (CfencPool *)&frames;
    EXPECT_EQ(cfenc_pool(&pool, kW, kH, 0, 5, 3), -2);
    cfenc_test_fail_allocation(0);
    EXPECT_EQ(pool, nullptr);
}
