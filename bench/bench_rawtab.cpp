// Decode-table build: the conditional means of a synthesised kind-1 table
// (top 65,535; pedestal 64, slope 1.5, offset 8, scale 1) on a pool of 7
// threads against the calling thread alone.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_util.h"
#include "core/base/worker_pool.h"
#include "core/container/lirvo/raw_table.h"
#include "platform/vx_thread.h"

// Synthesises the first value of each code, then computes the same means once without a pool and
// once with it. The results must match byte for byte before any speed-up is printed, so a fast but
// different answer counts as a failure.
int main()
{
    std::vector<u16> firsts(RAWTAB_MAX_CODES);
    const int n = rawtab_synthesize(64, 1.5f, 8, 1, 0, 65535, firsts.data());
    if (n <= 0) {
        fprintf(stderr, "bench_rawtab: synthesis failed\n");
        return 1;
    }
    std::vector<double> one(n), many(n);
    WorkerPool *pool = pool_create(7);
    if (!pool)
        return 1;
    // Gathers the return codes of all timed runs, since one failing call among many would
    // otherwise go unnoticed.
    int rc = 0;
    const double t_one = vxbench::best_time(
        [&] { rc |= rawtab_condmean(nullptr, firsts.data(), n, 65535, 64, 1.5, 8, 0, one.data()); }, 1.0);
    const double t_pool = vxbench::best_time(
        [&] { rc |= rawtab_condmean(pool, firsts.data(), n, 65535, 64, 1.5, 8, 0, many.data()); }, 1.0);
    pool_destroy(pool);
    if (rc != 0 || memcmp(one.data(), many.data(), (size_t)n * sizeof(double)) != 0) {
        fprintf(stderr, "bench_rawtab: the means failed or differ between the pool and one thread\n");
        return 1;
    }
    const int cores = vx_cpu_count();
    // The target grows with the cores up to 8: 4 cores ask for 2.4x, 8 or more for 4.8x.
    const double target = 0.6 * (cores < 8 ? cores : 8);
    printf("rawtab: kind-1 table of %d codes, top 65535: one thread %.1f ms, pool of 7 %.1f ms\n", n, t_one * 1e3,
           t_pool * 1e3);
    printf("rawtab: pool speed-up %.2fx on %d cores (target >= %.2fx)\n", t_one / t_pool, cores, target);
    return 0;
}
