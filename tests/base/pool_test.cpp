// Worker pool: inline runs, the thread cap, concurrent posters, first result
// to finish, every index exactly once, nested runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/base/worker_pool.h"

namespace {

struct Counts {
    std::vector<std::atomic<int>> hits;
    std::atomic<int> order{0};
    std::vector<int> ran_at;
    explicit Counts(int n) : hits(n), ran_at(n, -1) {}
};

int count_job(void *u, int i)
{
    Counts *c = (Counts *)u;
    c->hits[i].fetch_add(1);
    return 0;
}

int inner_fn(void *u, int i)
{
    int *row = (int *)u;
    row[i] = i + 1;
    return 0;
}

}  // namespace

TEST(pool, CreateCapsAndNull)
{
    WorkerPool *p = pool_create(40);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pool_thread_count(p), 16);
    pool_destroy(p);
    p = pool_create(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pool_thread_count(p), 0);
    Counts c(5);
    EXPECT_EQ(pool_run(p, 5, count_job, &c), 0);
    for (auto &h : c.hits)
        EXPECT_EQ(h.load(), 1);
    pool_destroy(p);
    pool_destroy(nullptr);
    EXPECT_EQ(pool_thread_count(nullptr), 0);
    EXPECT_EQ(pool_run(nullptr, 0, count_job, &c), 0);
}

TEST(pool, InlineRunStopsAtFirstFailure)
{
    struct State {
        int ran[6] = {0};
    } st;
    auto job = [](void *u, int i) {
        State *s = (State *)u;
        s->ran[i]++;
        return i == 2 ? 5 : 0;
    };
    WorkerPool *p = pool_create(0);
    EXPECT_EQ(pool_run(p, 6, job, &st), 5);
    EXPECT_EQ(st.ran[3], 0);
    pool_destroy(p);
    State one;
    WorkerPool *q = pool_create(4);
    auto fail = [](void *u, int i) {
        ((State *)u)->ran[i]++;
        return 3;
    };
    EXPECT_EQ(pool_run(q, 1, fail, &one), 3);  // count 1 runs inline
    EXPECT_EQ(pool_run(nullptr, 2, fail, &one), 3);
    EXPECT_EQ(one.ran[1], 0);
    pool_destroy(q);
}

TEST(pool, EveryIndexExactlyOnce)
{
    WorkerPool *p = pool_create(7);
    for (int n : {2, 7, 8, 100, 5000}) {
        Counts c(n);
        EXPECT_EQ(pool_run(p, n, count_job, &c), 0);
        for (int i = 0; i < n; i++)
            ASSERT_EQ(c.hits[i].load(), 1) << "n " << n << " index " << i;
    }
    pool_destroy(p);
}

TEST(pool, FirstNonZeroToFinishWins)
{
    WorkerPool *p = pool_create(4);
    // Index 5 fails at once, index 3 fails late: 9 is recorded first.
    struct S {
        std::atomic<int> ran{0};
    } s;
    auto job = [](void *u, int i) {
        ((S *)u)->ran++;
        if (i == 3) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return 7;
        }
        return i == 5 ? 9 : 0;
    };
    EXPECT_EQ(pool_run(p, 8, job, &s), 9);
    EXPECT_EQ(s.ran.load(), 8);
    pool_destroy(p);
}

TEST(pool, TwoPostersAtOnce)
{
    WorkerPool *p = pool_create(3);
    auto job = [](void *u, int i) {
        Counts *c = (Counts *)u;
        c->hits[i].fetch_add(1);
        return i == 10 ? (int)c->hits.size() : 0;
    };
    for (int round = 0; round < 50; round++) {
        Counts a(200), b(300);
        int ra = -1, rb = -1;
        std::thread ta([&] { ra = pool_run(p, 200, job, &a); });
        std::thread tb([&] { rb = pool_run(p, 300, job, &b); });
        ta.join();
        tb.join();
        EXPECT_EQ(ra, 200);
        EXPECT_EQ(rb, 300);
        for (auto &h : a.hits)
            ASSERT_EQ(h.load(), 1);
        for (auto &h : b.hits)
            ASSERT_EQ(h.load(), 1);
    }
    pool_destroy(p);
}

// Runs posted first-in-first-out by two threads at once, while a third
// posts ordinary runs: every index of each once, the first non-zero result
// returned; without threads the runs are inline and stop at that result.
TEST(pool, FifoPostersBesideOrdinaryOnes)
{
    auto job = [](void *u, int i) {
        Counts *c = (Counts *)u;
        c->hits[i].fetch_add(1);
        return i == 7 ? (int)c->hits.size() : 0;
    };
    for (int threads : {0, 1, 3}) {
        SCOPED_TRACE(threads);
        WorkerPool *p = pool_create(threads);
        for (int round = 0; round < 20; round++) {
            Counts a(100), b(150), c(200);
            int ra = -1, rb = -1, rc = -1;
            std::thread ta([&] { ra = pool_run_fifo(p, 100, job, &a); });
            std::thread tb([&] { rb = pool_run_fifo(p, 150, job, &b); });
            std::thread tc([&] { rc = pool_run(p, 200, job, &c); });
            ta.join();
            tb.join();
            tc.join();
            EXPECT_EQ(ra, 100);
            EXPECT_EQ(rb, 150);
            EXPECT_EQ(rc, 200);
            for (Counts *k : {&a, &b, &c})
                for (size_t i = 0; i < k->hits.size(); i++)
                    ASSERT_EQ(k->hits[i].load(), threads == 0 && i > 7 ? 0 : 1);
        }
        EXPECT_EQ(pool_run_fifo(p, 0, job, nullptr), 0);
        pool_destroy(p);
    }
}

TEST(pool, TimedRunCallsBackPerIndex)
{
    WorkerPool *p = pool_create(2);
    struct T {
        std::atomic<int> calls{0};
        std::atomic<int> bad{0};
    } t;
    auto timing = [](void *d, int one, double zero, double ms) {
        T *tt = (T *)d;
        tt->calls++;
        if (one != 1 || zero != 0.0 || ms < 0)
            tt->bad++;
    };
    Counts c(40);
    EXPECT_EQ(pool_run_timed(p, 40, count_job, &c, timing, &t), 0);
    EXPECT_EQ(t.calls.load(), 40);
    EXPECT_EQ(t.bad.load(), 0);
    pool_destroy(p);
}

// Jobs that post into their own pool, with plain (not atomic) writes that
// the poster reads once its run has returned.
TEST(pool, NestedRunsAndPlainWritesSeenAfterReturn)
{
    WorkerPool *p = pool_create(5);
    struct S {
        WorkerPool *p;
        int cells[16][32];
    };
    auto outer = [](void *u, int i) {
        S *s = (S *)u;
        // Each outer index posts an inner run over its own row.
        return pool_run(s->p, 32, inner_fn, s->cells[i]);
    };
    for (int round = 0; round < 20; round++) {
        S s = {p, {}};
        ASSERT_EQ(pool_run(p, 16, outer, &s), 0);
        for (int i = 0; i < 16; i++)
            for (int k = 0; k < 32; k++)
                ASSERT_EQ(s.cells[i][k], k + 1) << "round " << round << " row " << i;
    }
    pool_destroy(p);
}

// A pool whose threads start one another in the background: the count asked
// for (capped), every index once in runs posted while the threads are still
// starting, a job seen on the threads that came up, and a destroy that comes
// before the threads are all up.
TEST(pool, BackgroundStartRunsAndStops)
{
    struct Case {
        int asked, count;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {3, 3}, {40, 16}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.asked);
        WorkerPool *p = pool_create_background(k.asked);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(pool_thread_count(p), k.count);
        Counts c(500);
        EXPECT_EQ(pool_run(p, 500, count_job, &c), 0);
        for (auto &h : c.hits)
            ASSERT_EQ(h.load(), 1);
        // Every thread joins a job that waits until all of them are in it.
        struct Gate {
            std::atomic<int> in{0};
            int want;
        } gate{{0}, k.count + 1};
        auto meet = [](void *u, int) {
            Gate *g = (Gate *)u;
            g->in.fetch_add(1);
            while (g->in.load() < g->want)
                std::this_thread::yield();
            return 0;
        };
        EXPECT_EQ(pool_run(p, gate.want, meet, &gate), 0);
        pool_destroy(p);
        // Stopped at once, while the first thread is still starting others.
        pool_destroy(pool_create_background(k.asked));
    }
}
