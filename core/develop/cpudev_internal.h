// Helpers shared by the CPU development files: mirrored indices, the Bayer
// test, AHD with a chosen tile size (tests compare tilings) and the spreading
// of a stage's rows over the worker pool.
#pragma once
#include <atomic>

#include "core/base/worker_pool.h"
#include "core/develop/cpudev.h"

// Index i of a side of n (n >= 4, i within -3..n + 2) mirrored without
// repeating the edge: -1 becomes 1, n becomes n - 2. Mirroring keeps the
// parity, so a mirrored CFA position has the colour of the original one.
static inline int cpudev_mirror(int i, int n)
{
    if (i < 0)
        return -i;
    if (i >= n)
        return 2 * (n - 1) - i;
    return i;
}

// 1 when the 2x2 cell is RGGB, BGGR, GRBG or GBRG.
int cpudev_cfa_is_bayer(const uint8_t cfa[4]);

// cpudev_ahd with output tiles of tile x tile pixels (at least 1); the
// result does not depend on the tile size.
int cpudev_ahd_tiled(const uint8_t cfa[4], const uint16_t *in, int width, int height, const AhdParams *ahd,
                     uint16_t *rgb_out, uint8_t *dir_out, int tile, WorkerPool *pool = nullptr);

// AHD's buffers for tiles of up to tile x tile pixels and its kernels for the
// parameters ahd, for one thread: null when memory runs out.
struct CpudevAhdWork;
CpudevAhdWork *cpudev_ahd_work_create(int tile, const AhdParams *ahd);
void cpudev_ahd_work_free(CpudevAhdWork *k);
// AHD of the rows y0..y1 - 1 of the frame (at most the work's tile size of
// them; the frame checked by the caller as for cpudev_ahd) into rgb_rows,
// which holds those rows only. in holds the frame's rows from row in_first
// on, at least those within CPUDEV_AHD_MARGIN of the output rows (mirrored
// at the frame's edges).
void cpudev_ahd_rows(CpudevAhdWork *k, const uint8_t cfa[4], const uint16_t *in, int in_first, int width,
                     int height, const AhdParams *ahd, int y0, int y1, uint16_t *rgb_rows);
// The input rows AHD reads above and below its output rows.
constexpr int CPUDEV_AHD_MARGIN = 5;

// The items 0..n-1 of a stage in runs of chunk, handed out in order to the
// worker that asks next.
struct CpudevChunks {
    std::atomic<int> next{0};
    int n = 0, chunk = 1;
    // The next run [*lo, *hi); false when none is left.
    bool take(int *lo, int *hi)
    {
        const i64 first = (i64)next.fetch_add(1, std::memory_order_relaxed) * chunk;
        if (first >= n)
            return false;
        *lo = (int)first;
        *hi = first + chunk < n ? (int)(first + chunk) : n;
        return true;
    }
    // True when every run has been taken.
    bool empty() const { return (i64)next.load(std::memory_order_relaxed) * chunk >= n; }
};

// Runs work(chunks) on the calling thread and, with a pool, on as many of its
// threads as there are runs to share: each call makes its scratch once, then
// takes runs until none is left, so every item is done once whatever the
// number of threads. Items must not depend on each other. The first non-zero
// result of a call, or 0.
template <class Work> int cpudev_parallel(WorkerPool *pool, int n, int chunk, Work &&work)
{
    if (n <= 0)
        return 0;
    CpudevChunks q;
    q.n = n;
    q.chunk = chunk < 1 ? 1 : chunk;
    const i64 runs = ((i64)n + q.chunk - 1) / q.chunk;
    const int workers = (int)(runs < pool_thread_count(pool) + 1 ? runs : pool_thread_count(pool) + 1);
    if (workers <= 1)
        return work(q);
    struct Ctx {
        Work *work;
        CpudevChunks *q;
    } ctx{&work, &q};
    return pool_run(pool, workers, [](void *user, int) -> int {
        Ctx *c = (Ctx *)user;
        // A thread that comes late makes no scratch for nothing.
        return c->q->empty() ? 0 : (*c->work)(*c->q);
    }, &ctx);
}

// Runs rows(y0, y1) over the rows first..last - 1 in bands of
// CPUDEV_BAND_ROWS on the pool (rows that depend on no other row of the
// stage).
template <class Rows> void cpudev_each_band(WorkerPool *pool, int first, int last, Rows rows);

// Swaps the two bytes of n values at v.
inline void cpudev_swap_codes(uint16_t *v, size_t n)
{
    for (size_t i = 0; i < n; i++)
        v[i] = (uint16_t)((v[i] << 8) | (v[i] >> 8));
}

// pixels RGB triples through the matrix of p and its gain (negative results
// 0), quantised to 16 bits (curve_quantise_rows) over their own values, in
// the byte order order (CPUDEV_CODES_*): the codes of cpudev_color_matrix
// followed by the quantiser.
void cpudev_color_codes(const DevParams *p, uint16_t *rgb, size_t pixels, int order);

// Rows of a stage in runs of this many, enough to pay for a hand-over and
// small enough to share a frame among many threads.
constexpr int CPUDEV_BAND_ROWS = 16;
// AHD's bands in cpudev_develop_rows: tiles this high (and 64 across) share a
// frame among many threads with margins that still cost little.
constexpr int CPUDEV_AHD_BAND_ROWS = 32;

template <class Rows> void cpudev_each_band(WorkerPool *pool, int first, int last, Rows rows)
{
    cpudev_parallel(pool, last - first, CPUDEV_BAND_ROWS, [&](CpudevChunks &q) {
        int y0, y1;
        while (q.take(&y0, &y1))
            rows(first + y0, first + y1);
        return 0;
    });
}
