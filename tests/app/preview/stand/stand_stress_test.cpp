// Four workers on a 300-frame clip while the test thread seeks, scrubs on and
// off, shrinks the ring and takes ready slots in and out of use for 5,000
// steps: every slot handed out holds its frame's true samples, and no slot is
// left being filled once the workers are stopped. Run under ThreadSanitizer
// too (`make tsan`).
#include <chrono>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/crc32c.h"
#include "tests/app/preview/stand/stand_test_util.h"

using standtest::Engine;

namespace {

uint32_t stress_next(uint32_t *s)
{
    *s = *s * 1664525u + 1013904223u;
    return *s >> 8;
}

bool any_ready(const StandEngine *e)
{
    for (int i = 0; i < e->ringSize; i++)
        if (e->slots[i].state == STAND_SLOT_READY)
            return true;
    return false;
}

}  // namespace

TEST(stand_stress, WorkersWhileSeekingAndScrubbing)
{
    constexpr int kFrames = 300;
    Engine en(srctest::coded_spec(kFrames));
    StandEngine *e = en.e;
    ASSERT_NE(e, nullptr);
    std::vector<uint32_t> crc(kFrames);
    for (int f = 0; f < kFrames; f++) {
        const std::vector<u16> t = en.clip.truth((u32)f);
        crc[(size_t)f] = crc32c_update(0, t.data(), t.size() * 2);
    }
    const StandPlanOptions o{4, 0, 8, 0};
    ASSERT_EQ(stand_plan_threads(e, &o), 0);
    ASSERT_EQ(e->workerCount, 4);

    uint32_t rng = 12345;
    int verified = 0, wrong = 0, waits = 0;
    for (int step = 0; step < 5000; step++) {
        const uint32_t r = stress_next(&rng);
        const int frame = (int)(stress_next(&rng) % (kFrames + 20)) - 10;
        switch (r % 10) {
        case 0:
            stand_engine_seek(e, frame);
            break;
        case 1:
            stand_engine_scrub(e, 1, frame);
            break;
        case 2:
            stand_engine_scrub(e, 0, frame);
            break;
        case 3: {
            std::lock_guard<std::mutex> lock(e->stateLock);
            stand_shrink_ring_locked(e, std::max(2, e->ringSize - 1 - (int)(r >> 4) % 3));
            e->ringCond.notify_all();
            break;
        }
        default: {
            // Take a ready slot out of the ring, check it, give it back.
            std::unique_lock<std::mutex> lock(e->stateLock);
            int si = -1;
            const int start = (int)(r >> 4) % std::max(e->ringSize, 1);
            for (int k = 0; k < e->ringSize && si < 0; k++) {
                const int i = (start + k) % e->ringSize;
                if (e->slots[i].state == STAND_SLOT_READY)
                    si = i;
            }
            if (si < 0)
                break;
            StandSlot *s = &e->slots[si];
            s->state = STAND_SLOT_IN_USE;
            lock.unlock();
            if (s->decoded) {
                const size_t n = (size_t)s->header.width * s->header.height;
                const bool ok = s->frame >= 0 && s->frame < kFrames && crc32c_update(0, s->samples, n * 2) == crc[(size_t)s->frame];
                verified++;
                wrong += !ok;
            } else {
                wrong++;  // a clean clip decodes every frame
            }
            lock.lock();
            if (si >= e->ringSize) {
                stand_release_slot(s, 1);
                s->state = STAND_SLOT_FREE;
                s->frame = -1;
            } else {
                s->state = STAND_SLOT_READY;
            }
            e->ringCond.notify_all();
            break;
        }
        }
        // Now and then wait for the workers to hand a frame over (they always
        // can: the ring never falls below two slots).
        if (step % 250 == 249) {
            std::unique_lock<std::mutex> lock(e->stateLock);
            waits += e->ringCond.wait_for(lock, std::chrono::seconds(300), [&] { return any_ready(e); }) ? 1 : 0;
        }
    }
    stand_stop_workers(e);
    EXPECT_EQ(waits, 20);
    EXPECT_GT(verified, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(e->workerCount, 0);
    for (const StandSlot &s : e->slots)
        EXPECT_NE(s.state, STAND_SLOT_FILLING);
}

// Freeing the engine while its workers sleep or decode returns: every worker
// is woken and joined.
TEST(stand_stress, FreeWhileWorking)
{
    for (int round = 0; round < 3; round++) {
        Engine en(srctest::coded_spec(40));
        ASSERT_NE(en.e, nullptr);
        const StandPlanOptions o{4, 0, 8, 0};
        ASSERT_EQ(stand_plan_threads(en.e, &o), 0);
        if (round == 1)
            stand_engine_scrub(en.e, 1, 20);
        if (round == 2) {
            std::unique_lock<std::mutex> lock(en.e->stateLock);
            EXPECT_TRUE(en.e->ringCond.wait_for(lock, std::chrono::seconds(300), [&] { return any_ready(en.e); }));
        }
        // The engine is freed by en's destructor.
    }
}
