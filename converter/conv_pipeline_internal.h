// What the pipeline's rings and pool share inside the converter: the lock and
// condition variable of each ring or pool (every change of a shared counter
// wakes all waiters; no lock is held across a read, a decode or a GL call).
#pragma once
#include <condition_variable>
#include <mutex>

struct RingSync {
    std::mutex lock;
    std::condition_variable cond;
};
