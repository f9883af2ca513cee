// Median refinement of a demosaiced frame: colour differences smoothed by
// 3x3 medians, first red and blue, then green at red and blue pixels.
#include <cstdlib>

#include "core/develop/cpudev.h"
#include "core/develop/cpudev_internal.h"

namespace {

inline void sort2(int32_t &a, int32_t &b)
{
    const int32_t lo = a < b ? a : b, hi = a < b ? b : a;
    a = lo;
    b = hi;
}

// Median of nine values by a 19-exchange network.
inline int32_t median9(int32_t p[9])
{
    sort2(p[1], p[2]); sort2(p[4], p[5]); sort2(p[7], p[8]);
    sort2(p[0], p[1]); sort2(p[3], p[4]); sort2(p[6], p[7]);
    sort2(p[1], p[2]); sort2(p[4], p[5]); sort2(p[7], p[8]);
    sort2(p[0], p[3]); sort2(p[5], p[8]); sort2(p[4], p[7]);
    sort2(p[3], p[6]); sort2(p[1], p[4]); sort2(p[2], p[5]);
    sort2(p[4], p[7]); sort2(p[4], p[2]); sort2(p[6], p[4]);
    sort2(p[4], p[2]);
    return p[4];
}

inline uint16_t clamp16(int32_t v) { return (uint16_t)(v < 0 ? 0 : v > 65535 ? 65535 : v); }

// Median of the 3x3 neighbourhood of column x over three rows, the columns
// to the left and right given (mirrored at the edges).
inline int32_t median_at(const int32_t *up, const int32_t *mid, const int32_t *down, int xl, int x, int xr)
{
    int32_t v[9] = {up[xl], up[x], up[xr], mid[xl], mid[x], mid[xr], down[xl], down[x], down[xr]};
    return median9(v);
}

// Calls fn(x, y, median of plane a, median of plane b) for every pixel of
// rows y0..y1 - 1 whose CFA colour passes want(colour).
template <class Want, class Fn>
void for_medians(const uint8_t cfa[4], const int32_t *a, const int32_t *b, int w, int h, int y0, int y1, Want want,
                 Fn fn)
{
    for (int y = y0; y < y1; y++) {
        const size_t up = (size_t)cpudev_mirror(y - 1, h) * w, mid = (size_t)y * w;
        const size_t down = (size_t)cpudev_mirror(y + 1, h) * w;
        const bool w0 = want(cfa[(y & 1) * 2]), w1 = want(cfa[(y & 1) * 2 + 1]);
        for (int x = 0; x < w; x++) {
            if (!((x & 1) ? w1 : w0))
                continue;
            const int xl = x > 0 ? x - 1 : 1, xr = x < w - 1 ? x + 1 : w - 2;
            fn(x, y, median_at(a + up, a + mid, a + down, xl, x, xr), median_at(b + up, b + mid, b + down, xl, x, xr));
        }
    }
}

}  // namespace

int cpudev_median_refine(const uint8_t cfa[4], uint16_t *rgb, int width, int height, int passes, WorkerPool *pool)
{
    if (!cpudev_cfa_is_bayer(cfa) || width < CPUDEV_MIN_SIDE || height < CPUDEV_MIN_SIDE)
        return -1;
    const size_t n = (size_t)width * height;
    int32_t *d0 = (int32_t *)malloc(n * sizeof(int32_t));
    int32_t *d1 = (int32_t *)malloc(n * sizeof(int32_t));
    if (!d0 || !d1) {
        free(d0);
        free(d1);
        return -1;
    }
    // Each step reads only the difference planes, which the step before it
    // finished for the whole frame, so the bands of a step are independent.
    const size_t w = (size_t)width;
    for (int pass = 0; pass < passes; pass++) {
        // 1. Red and blue from the medians of R - G and B - G.
        cpudev_each_band(pool, 0, height, [&](int y0, int y1) {
            for (size_t i = (size_t)y0 * w; i < (size_t)y1 * w; i++) {
                d0[i] = (int32_t)rgb[3 * i] - rgb[3 * i + 1];
                d1[i] = (int32_t)rgb[3 * i + 2] - rgb[3 * i + 1];
            }
        });
        // Every pixel is red or blue or neither, so at most one of the two
        // medians is wasted.
        cpudev_each_band(pool, 0, height, [&](int y0, int y1) {
            for_medians(cfa, d0, d1, width, height, y0, y1, [](int) { return true; },
                        [&](int x, int y, int32_t mr, int32_t mb) {
                            const int col = cfa[(y & 1) * 2 + (x & 1)];
                            uint16_t *p = rgb + ((size_t)y * width + x) * 3;
                            if (col != 0)
                                p[0] = clamp16(p[1] + mr);
                            if (col != 2)
                                p[2] = clamp16(p[1] + mb);
                        });
        });
        // 2. Green at red and blue pixels from the medians of G - R and G - B.
        cpudev_each_band(pool, 0, height, [&](int y0, int y1) {
            for (size_t i = (size_t)y0 * w; i < (size_t)y1 * w; i++) {
                d0[i] = (int32_t)rgb[3 * i + 1] - rgb[3 * i];
                d1[i] = (int32_t)rgb[3 * i + 1] - rgb[3 * i + 2];
            }
        });
        cpudev_each_band(pool, 0, height, [&](int y0, int y1) {
            for_medians(cfa, d0, d1, width, height, y0, y1, [](int col) { return col != 1; },
                        [&](int x, int y, int32_t mgr, int32_t mgb) {
                            uint16_t *p = rgb + ((size_t)y * width + x) * 3;
                            p[1] = clamp16((p[0] + p[2] + mgr + mgb) >> 1);
                        });
        });
    }
    free(d0);
    free(d1);
    return 0;
}
