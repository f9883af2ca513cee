// A read that needs a clip's checked plan waits for it. Every clip's plan
// change wakes the one condition the wait sleeps on; those wake-ups of other
// clips must not use up the wait's bound, or a busy drive fails the read
// (EIO) long before its clip's check pass is done.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "disk/disk_fs.h"
#include "disk/disk_state.h"

TEST(disk_wait, OtherClipsPlanChangesDoNotEndTheWait)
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
    const int ended_early = done.load();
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
