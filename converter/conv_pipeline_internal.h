// What the pipeline's rings share inside the converter: the lock and
// condition variable of each ring (every change of a shared counter wakes all
// waiters; no lock is held across a read, a decode or a GL call). The row
// pool hands its jobs over without a lock (conv_cpu_pool.cpp).
#pragma once
#include <condition_variable>
#include <mutex>

struct RingSync {
    std::mutex lock;
    std::condition_variable cond;
};
