// A read that needs a clip's checked plan waits for it however long the
// check pass takes: neither the wake-ups that other clips' plan changes give
// the one condition the wait sleeps on, nor the time a long check pass takes
// ends the wait, which would fail the read (EIO) before the plan is there.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "disk/disk_fs.h"
#include "disk/disk_state.h"

TEST(disk_wait, OnlyTheClipsNewPlanEndsTheWait)
{
    DiskState &st = disk_state();
    auto r = std::make_unique<ClipRecord>();
    NameIndex fast = {}, full = {};
    r->state = CLIP_READY;
    r->index = &fast;

    std::atomic<int> done{0};
    int rc = 1;
    std::thread waiter([&] {
        rc = disk_wait_for_plan(r.get(), &fast);
        done.store(1);
    });
    // Other clips' plans change many times while this one's check runs. The
    // loop's own time is capped far below the wait's bound.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20000 && !done.load(); i++) {
        {
            std::unique_lock<std::shared_mutex> lk(st.lock);
            st.plan_cv.notify_all();
        }
        sched_yield();
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(2))
            break;
    }
    int ended_early = done.load();
    // A check pass longer than the 5 s the wait once gave up after.
    while (!ended_early && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(5600)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ended_early = done.load();
    }
    {
        // The check pass puts the full plan in force.
        std::unique_lock<std::shared_mutex> lk(st.lock);
        r->index = &full;
        st.plan_cv.notify_all();
    }
    waiter.join();
    EXPECT_EQ(ended_early, 0) << "the wait ended before its clip's plan changed";
    EXPECT_EQ(rc, 0);
}
