// Timing helpers for the benchmark programs: best-of-N wall time and a
// sink that keeps results alive.
#pragma once
#include <chrono>
#include <cstdio>
#include <cstring>

namespace vxbench {

inline double now_s()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs fn repeatedly for at least min_s seconds (at least 3 times) and returns
// the best time of one call in seconds.
template <class F> double best_time(F fn, double min_s = 0.3)
{
    double best = 1e30, start = now_s();
    int runs = 0;
    while (runs < 3 || now_s() - start < min_s) {
        double t0 = now_s();
        fn();
        double t = now_s() - t0;
        if (t < best)
            best = t;
        runs++;
    }
    return best;
}

inline volatile unsigned long long sink;

}  // namespace vxbench
