// Conditional means of decode-table codes: the expected linear value of each
// code under a Gaussian noise model, summed over a grid of signal levels in
// rows, optionally as worker-pool jobs. The sums are formed row by row and
// added to the totals in row order whichever way the rows were computed, so
// a pool gives the same bits as the calling thread alone.
#include <cmath>
#include <cstdlib>

#include "core/base/worker_pool.h"
#include "core/container/lirvo/raw_table_internal.h"

namespace {

struct Model {
    const u16 *firsts;
    int n;
    bool sorted;         // firsts non-decreasing
    const int *run_last;  // sorted only: last code of the run of equal firsts starting at k
    double pedestal, slope, offset;

    double sigma(double v) const
    {
        const double d = v - pedestal;
        return std::sqrt((d > 0 ? d : 0.0) * slope + offset);
    }
    // Lower end of code k's interval (k may be n: the end of the last code).
    double lower(int k) const { return (double)firsts[k] - 0.5; }
    // The first code whose interval reaches above a (the last code is open
    // upwards). Always within [0, n - 1], whatever the order of the firsts.
    int first_above(double a) const
    {
        int lo = 0, hi = n - 1;
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (lower(mid + 1) > a)
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    }
    // The last code whose interval starts at or below b, or -1.
    int last_at_or_below(double b) const
    {
        int lo = 0, hi = n - 1;
        while (lo < hi) {
            const int mid = lo + (hi - lo + 1) / 2;
            if (lower(mid) <= b)
                lo = mid;
            else
                hi = mid - 1;
        }
        return lower(lo) <= b ? lo : -1;
    }
};

// Normal distribution function through the five-term fit of the error
// function (absolute error below 1.5e-7).
double phi(double z)
{
    if (z == 0)
        return 0.5;
    const double t = 1.0 / (1.0 + 0.3275911 * std::fabs(z) / std::sqrt(2.0));
    const double poly =
        0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429)));
    const double s = z > 0 ? 1.0 : -1.0;
    return (1.0 + s * (1.0 - t * poly * std::exp(-z * z / 2.0))) / 2.0;
}

// Adds grid level v to the sums of the codes its window meets. sums holds
// (v x weight, weight) pairs for codes base.. (the caller's range covers
// every code the level can meet). Returns the codes met as [*kmin, *kmax].
void level_add(const Model &m, double v, double *sums, int base, int *kmin_out, int *kmax_out)
{
    const double s = m.sigma(v);
    const double a = v - 10 * s, b = v + 10 * s;
    int k = m.first_above(a);
    const int kmax = m.last_at_or_below(b);
    *kmin_out = k;
    *kmax_out = kmax;
    if (kmax < k)
        return;
    const double inv_var = 1.0 / (s * s);
    // Distribution function at a bound; 0 below the window and 1 above it.
    auto cdf = [&](double x) { return x < a ? 0.0 : x > b ? 1.0 : phi((x - v) / s); };
    double below = cdf(m.lower(k));
    for (; k <= kmax; k++) {
        if (m.sorted && k < m.n - 1 && m.firsts[k + 1] == m.firsts[k]) {
            // Empty codes carry no probability: go to the run's last code,
            // whose interval starts at the same bound.
            k = m.run_last[k];
            if (k > kmax)
                break;
        }
        const double above = k < m.n - 1 ? cdf(m.lower(k + 1)) : 1.0;
        const double p = above - below;
        below = above;
        if (p > 0) {
            const double w = p * inv_var;
            double *slot = sums + 2 * (size_t)(k - base);
            slot[0] += v * w;
            slot[1] += w;
        }
    }
}

struct Grid {
    const Model *m;
    i64 levels;
    int rows;
    int rows_per_job;
    // Per-row sums (pool path): row r holds codes [row_kmin[r], row_kmax[r]]
    // at row_at[r] (in pairs).
    const int *row_kmin;
    const int *row_kmax;
    const u64 *row_at;
    double *row_sums;
};

int row_job(void *user, int index)
{
    const Grid &g = *(const Grid *)user;
    const int r0 = index * g.rows_per_job;
    const int r1 = r0 + g.rows_per_job < g.rows ? r0 + g.rows_per_job : g.rows;
    for (int r = r0; r < r1; r++) {
        const i64 i0 = (i64)r * RAWTAB_ROW_LEVELS;
        const i64 i1 = i0 + RAWTAB_ROW_LEVELS < g.levels ? i0 + RAWTAB_ROW_LEVELS : g.levels;
        double *sums = g.row_sums + 2 * g.row_at[r];
        int kmin, kmax;
        for (i64 i = i0; i < i1; i++)
            level_add(*g.m, (double)i * RAWTAB_GRID_STEP, sums, g.row_kmin[r], &kmin, &kmax);
    }
    return 0;
}

// The pool path: every row's sums into storage of its own, then added to the
// totals in row order. false when the storage would be too large or cannot
// be had (the caller then runs the rows itself).
bool sums_on_pool(WorkerPool *pool, const Model &m, i64 levels, int rows, double *totals)
{
    int *kmin = (int *)malloc((size_t)rows * sizeof(int));
    int *kmax = (int *)malloc((size_t)rows * sizeof(int));
    u64 *at = (u64 *)malloc((size_t)rows * sizeof(u64));
    double *sums = nullptr;
    bool ok = false;
    u64 slots = 0;
    if (!kmin || !kmax || !at)
        goto done;
    // A row's levels lie in [v0, v1]; sigma grows with v, so every window of
    // the row lies inside [v0 - 10 sigma(v1), v1 + 10 sigma(v1)].
    for (int r = 0; r < rows; r++) {
        const i64 i0 = (i64)r * RAWTAB_ROW_LEVELS;
        const i64 i1 = (i0 + RAWTAB_ROW_LEVELS < levels ? i0 + RAWTAB_ROW_LEVELS : levels) - 1;
        const double v0 = (double)i0 * RAWTAB_GRID_STEP, v1 = (double)i1 * RAWTAB_GRID_STEP;
        const double s1 = m.sigma(v1);
        kmin[r] = m.first_above(v0 - 10 * s1);
        kmax[r] = m.last_at_or_below(v1 + 10 * s1);
        if (kmax[r] < kmin[r])
            kmax[r] = kmin[r];  // one unused slot keeps the layout simple
        at[r] = slots;
        slots += (u64)(kmax[r] - kmin[r] + 1);
        if (slots > RAWTAB_MAX_ROW_SLOTS)
            goto done;
    }
    sums = (double *)calloc((size_t)slots * 2, sizeof(double));
    if (!sums)
        goto done;
    {
        const int threads = pool_thread_count(pool);
        const int max_jobs = 4 * threads + 4;
        const int jobs_wanted = rows < max_jobs ? rows : max_jobs;
        Grid g = {&m, levels, rows, (rows + jobs_wanted - 1) / jobs_wanted, kmin, kmax, at, sums};
        const int jobs = (rows + g.rows_per_job - 1) / g.rows_per_job;
        pool_run(pool, jobs, row_job, &g);
    }
    for (int r = 0; r < rows; r++) {
        const double *s = sums + 2 * at[r];
        for (int k = kmin[r]; k <= kmax[r]; k++, s += 2) {
            totals[2 * k] += s[0];
            totals[2 * k + 1] += s[1];
        }
    }
    ok = true;
done:
    free(kmin);
    free(kmax);
    free(at);
    free(sums);
    return ok;
}

// The calling thread alone: one row's sums at a time in a scratch of n
// pairs kept zero outside the row being summed.
void sums_inline(const Model &m, i64 levels, int rows, double *totals, double *scratch)
{
    for (int r = 0; r < rows; r++) {
        const i64 i0 = (i64)r * RAWTAB_ROW_LEVELS;
        const i64 i1 = i0 + RAWTAB_ROW_LEVELS < levels ? i0 + RAWTAB_ROW_LEVELS : levels;
        int lo = m.n, hi = -1;
        for (i64 i = i0; i < i1; i++) {
            int kmin, kmax;
            level_add(m, (double)i * RAWTAB_GRID_STEP, scratch, 0, &kmin, &kmax);
            if (kmin <= kmax) {
                lo = kmin < lo ? kmin : lo;
                hi = kmax > hi ? kmax : hi;
            }
        }
        for (int k = lo; k <= hi; k++) {
            totals[2 * k] += scratch[2 * k];
            totals[2 * k + 1] += scratch[2 * k + 1];
            scratch[2 * k] = scratch[2 * k + 1] = 0;
        }
    }
}

}  // namespace

int rawtab_condmean(WorkerPool *pool, const u16 *firsts, int n, int top, double pedestal, double slope,
                    double offset, int white_point, double *means)
{
    if (!(offset > 0) || !(slope >= 0) || top < 0 || n <= 0 || !std::isfinite(slope) || !std::isfinite(offset) ||
        !std::isfinite(pedestal))
        return -1;
    Model m = {firsts, n, true, nullptr, pedestal, slope, offset};
    for (int k = 1; k < n; k++)
        if (firsts[k] < firsts[k - 1]) {
            m.sorted = false;
            break;
        }

    // Grid of signal levels up to six deviations above the top. Its size and
    // the codes a level can meet come from file values: bound the work before
    // anything runs (a sound table stays far inside: top 65,535 with a
    // deviation near 360 gives about 1.35 M levels of some 20 codes).
    const double levels_d = std::ceil((6 * m.sigma(top) + top) / RAWTAB_GRID_STEP);
    if (!(levels_d >= 1 && levels_d <= RAWTAB_MAX_LEVELS))
        return -1;
    const double reach = m.sorted ? 20 * m.sigma((levels_d - 1) * RAWTAB_GRID_STEP) + 2 : (double)n;
    const double per_level = reach < (double)n ? reach : (double)n;
    if (!(levels_d * per_level <= RAWTAB_MAX_LEVEL_CODES))
        return -1;
    const i64 levels = (i64)levels_d;
    const int rows = (int)((levels + RAWTAB_ROW_LEVELS - 1) / RAWTAB_ROW_LEVELS);

    int *run_last = nullptr;
    double *totals = (double *)calloc((size_t)n * 2, sizeof(double));
    double *scratch = nullptr;
    int rc = -1;
    if (!totals)
        goto done;
    if (m.sorted) {
        run_last = (int *)malloc((size_t)n * sizeof(int));
        if (!run_last)
            goto done;
        run_last[n - 1] = n - 1;
        for (int k = n - 2; k >= 0; k--)
            run_last[k] = firsts[k + 1] == firsts[k] ? run_last[k + 1] : k;
        m.run_last = run_last;
    }
    // Rows go to the pool only when the firsts are in order: the rows' code
    // ranges come from searches that need it.
    if (!(pool && pool_thread_count(pool) > 0 && m.sorted && sums_on_pool(pool, m, levels, rows, totals))) {
        scratch = (double *)calloc((size_t)n * 2, sizeof(double));
        if (!scratch)
            goto done;
        sums_inline(m, levels, rows, totals, scratch);
    }

    for (int k = 0; k < n; k++) {
        const double upper = k < n - 1 ? (double)firsts[k + 1] - 1 : (double)top;
        const double w = totals[2 * k + 1];
        if (top <= upper)
            means[k] = top;
        else if (w > 1e-200)
            means[k] = totals[2 * k] / (w > 1e-300 ? w : 1e-300);
        else
            means[k] = ((double)firsts[k] + upper) / 2;
    }
    if (white_point > 0 && white_point <= top) {
        // The last code whose first is at or below the white point.
        int lo = 0, hi = n;
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (firsts[mid] <= white_point)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo > 0)
            means[lo - 1] = white_point;
    }
    rc = 0;
done:
    free(run_last);
    free(totals);
    free(scratch);
    return rc;
}
