// Adaptive homogeneity-directed demosaic in integers, tile by tile, and its
// float variant that reuses the integer direction choice.
//
// A tile of T x T output pixels needs: homogeneity counts for T + 1 around
// it, CIE Lab (and RGB) for T + 2, greens for T + 3 and input samples for
// T + 5. Every intermediate value at a position depends only on the mirrored
// input around that position, so the result does not depend on the tiling,
// and tiles may run on any thread in any order (each worker with its own
// buffers).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/develop/cpudev.h"
#include "core/develop/cpudev_ahd_internal.h"
#include "core/develop/cpudev_internal.h"

namespace {

constexpr int AHD_TILE = 64;

inline int imin(int a, int b) { return a < b ? a : b; }

// CFA colour at absolute position (x, y); negative positions keep parity.
inline int colour_at(const uint8_t cfa[4], int x, int y) { return cfa[(y & 1) * 2 + (x & 1)]; }

}  // namespace

// Working buffers of one tile size, reused for every tile, and the kernels
// of the development they serve.
struct CpudevAhdWork {
    int t;               // tile size
    CpudevAhdKernels kernels;
    uint16_t *in;        // (t + 10)^2 input samples
    uint16_t *green[2];  // (t + 6)^2 per direction
    uint16_t *rgb[2];    // three planes of (t + 4)^2 per direction
    int16_t *lab[2];     // three planes of (t + 4)^2 per direction: L, a, b
    uint8_t *hom[2];     // (t + 2)^2 per direction
    bool alloc(int tile, const AhdParams *ahd)
    {
        memset(this, 0, sizeof *this);
        t = tile;
        kernels = cpudev_ahd_kernels(ahd);
        const size_t s10 = (size_t)(t + 10) * (t + 10), s6 = (size_t)(t + 6) * (t + 6);
        const size_t s4 = (size_t)(t + 4) * (t + 4), s2 = (size_t)(t + 2) * (t + 2);
        in = (uint16_t *)malloc(s10 * sizeof(uint16_t));
        bool ok = in != nullptr;
        for (int d = 0; d < 2; d++) {
            green[d] = (uint16_t *)malloc(s6 * sizeof(uint16_t));
            rgb[d] = (uint16_t *)malloc(s4 * 3 * sizeof(uint16_t));
            lab[d] = (int16_t *)malloc(s4 * 3 * sizeof(int16_t));
            hom[d] = (uint8_t *)malloc(s2);
            ok = ok && green[d] && rgb[d] && lab[d] && hom[d];
        }
        return ok;
    }
    void release()
    {
        free(in);
        for (int d = 0; d < 2; d++) {
            free(green[d]);
            free(rgb[d]);
            free(lab[d]);
            free(hom[d]);
        }
    }
    // The planes' size: rows of a tile's RGB and Lab planes are at most
    // t + 4 apart.
    size_t plane() const { return (size_t)(t + 4) * (t + 4); }
};

namespace {

// One tile: its output origin and size, and the sides of the regions each
// stage fills around it (each region's rows are its width apart).
struct AhdTile {
    int ox, oy, tw, th;
    int iw;  // samples from (ox - 5, oy - 5), (tw + 10) x (th + 10)
    int gw;  // greens from (ox - 3, oy - 3), (tw + 6) x (th + 6)
    int rw;  // RGB and Lab from (ox - 2, oy - 2), (tw + 4) x (th + 4)
    int hw;  // homogeneity from (ox - 1, oy - 1), (tw + 2) x (th + 2)
};

AhdTile tile_at(int ox, int oy, int tw, int th)
{
    return {ox, oy, tw, th, tw + 10, tw + 6, tw + 4, tw + 2};
}

// The parity of the green pixels of row y, counted from column x0.
inline int green_parity(const uint8_t cfa[4], int x0, int y) { return colour_at(cfa, x0, y) == 1 ? 0 : 1; }

// The samples of the tile's block, mirrored at the frame's edges. src holds
// the frame's rows from row first on.
void load_samples(CpudevAhdWork &k, const AhdTile &t, const uint16_t *src, int first, int w, int h)
{
    const int x0 = t.ox - 5;
    for (int by = 0; by < t.th + 10; by++) {
        const uint16_t *row = src + (size_t)(cpudev_mirror(t.oy - 5 + by, h) - first) * w;
        uint16_t *dst = k.in + (size_t)by * t.iw;
        if (x0 >= 0 && x0 + t.iw <= w) {
            memcpy(dst, row + x0, (size_t)t.iw * sizeof(uint16_t));
            continue;
        }
        for (int bx = 0; bx < t.iw; bx++)
            dst[bx] = row[cpudev_mirror(x0 + bx, w)];
    }
}

// The greens of both directions, two pixels beyond the Lab region.
void make_greens(CpudevAhdWork &k, const AhdTile &t, const uint8_t cfa[4])
{
    for (int gy = 0; gy < t.th + 6; gy++) {
        const size_t at = (size_t)gy * t.gw;
        k.kernels.greens(k.in + (size_t)(gy + 2) * t.iw + 2, t.iw, t.gw, green_parity(cfa, t.ox - 3, t.oy - 3 + gy),
                         k.green[0] + at, k.green[1] + at);
    }
}

// The RGB and Lab planes of both directions, one pixel beyond the
// homogeneity region.
void make_colour(CpudevAhdWork &k, const AhdTile &t, const uint8_t cfa[4], const AhdParams *ahd)
{
    const size_t plane = k.plane();
    for (int d = 0; d < 2; d++)
        for (int ry = 0; ry < t.th + 4; ry++) {
            const int y = t.oy - 2 + ry;
            const int green = green_parity(cfa, t.ox - 2, y);
            CpudevAhdRow row;
            row.in = k.in + (size_t)(ry + 3) * t.iw + 3;
            row.in_stride = t.iw;
            row.green = k.green[d] + (size_t)(ry + 1) * t.gw + 1;
            row.green_stride = t.gw;
            row.n = t.rw;
            row.parity = green;
            row.other = colour_at(cfa, t.ox - 2 + (green ^ 1), y);
            row.m = &ahd->m[0][0];
            row.lab = ahd->lab;
            for (int c = 0; c < 3; c++) {
                row.rgb[c] = k.rgb[d] + c * plane + (size_t)ry * t.rw;
                row.lab_out[c] = k.lab[d] + c * plane + (size_t)ry * t.rw;
            }
            k.kernels.colour(&row);
        }
}

// The homogeneity counts of both directions, one pixel beyond the tile.
void make_homogeneity(CpudevAhdWork &k, const AhdTile &t)
{
    const size_t plane = k.plane();
    for (int hy = 0; hy < t.th + 2; hy++) {
        const size_t at = (size_t)(hy + 1) * t.rw + 1;
        const int16_t *const lab[2][3] = {{k.lab[0] + at, k.lab[0] + plane + at, k.lab[0] + 2 * plane + at},
                                          {k.lab[1] + at, k.lab[1] + plane + at, k.lab[1] + 2 * plane + at}};
        uint8_t *const hom[2] = {k.hom[0] + (size_t)hy * t.hw, k.hom[1] + (size_t)hy * t.hw};
        k.kernels.homogeneity(lab, t.rw, t.hw, hom);
    }
}

// Each pixel's direction: the one with the more homogeneous 3x3
// neighbourhood, and its RGB (the mean of both on a tie). rgb_out and
// dir_out hold the frame's rows from row0 on.
void choose_direction(CpudevAhdWork &k, const AhdTile &t, int w, int row0, uint16_t *rgb_out, uint8_t *dir_out)
{
    const size_t plane = k.plane();
    for (int y = 0; y < t.th; y++) {
        const uint8_t *const hom[2] = {k.hom[0] + (size_t)y * t.hw, k.hom[1] + (size_t)y * t.hw};
        const size_t at = (size_t)(y + 2) * t.rw + 2;
        const uint16_t *const rgb[2][3] = {{k.rgb[0] + at, k.rgb[0] + plane + at, k.rgb[0] + 2 * plane + at},
                                           {k.rgb[1] + at, k.rgb[1] + plane + at, k.rgb[1] + 2 * plane + at}};
        const size_t first = (size_t)(t.oy - row0 + y) * w + t.ox;
        k.kernels.choose(hom, t.hw, rgb, t.tw, rgb_out ? rgb_out + first * 3 : nullptr,
                         dir_out ? dir_out + first : nullptr);
    }
}

// One tile with output origin (ox, oy) and size tw x th: greens, RGB and
// Lab of both directions, homogeneity, then the direction of each pixel.
// A region is the next one's plus the margin its stencil reads.
void ahd_tile(CpudevAhdWork &k, const uint8_t cfa[4], const uint16_t *src, int src_first, int w, int h,
              const AhdParams *ahd, int ox, int oy, int tw, int th, int row0, uint16_t *rgb_out, uint8_t *dir_out)
{
    const AhdTile t = tile_at(ox, oy, tw, th);
    load_samples(k, t, src, src_first, w, h);
    make_greens(k, t, cfa);
    make_colour(k, t, cfa, ahd);
    make_homogeneity(k, t);
    choose_direction(k, t, w, row0, rgb_out, dir_out);
}

}  // namespace

int cpudev_ahd_tiled(const uint8_t cfa[4], const uint16_t *in, int width, int height, const AhdParams *ahd,
                     uint16_t *rgb_out, uint8_t *dir_out, int tile, WorkerPool *pool)
{
    if (!cpudev_cfa_is_bayer(cfa) || width < CPUDEV_MIN_SIDE || height < CPUDEV_MIN_SIDE || !ahd || !ahd->lab || tile < 1)
        return -1;
    // Tiles in row order, numbered across then down.
    const int across = (int)(((i64)width + tile - 1) / tile), down = (int)(((i64)height + tile - 1) / tile);
    if ((i64)across * down > INT32_MAX)
        return -1;
    return cpudev_parallel(pool, across * down, 1, [&](CpudevChunks &q) {
        CpudevAhdWork k;
        if (!k.alloc(tile, ahd)) {
            k.release();
            return -1;
        }
        int first, end;
        while (q.take(&first, &end))
            for (int t = first; t < end; t++) {
                const int ox = (t % across) * tile, oy = (t / across) * tile;
                ahd_tile(k, cfa, in, 0, width, height, ahd, ox, oy, imin(tile, width - ox), imin(tile, height - oy), 0,
                         rgb_out, dir_out);
            }
        k.release();
        return 0;
    });
}

int cpudev_ahd(const uint8_t cfa[4], const uint16_t *in, int width, int height, const AhdParams *ahd,
               uint16_t *rgb_out, uint8_t *dir_out, WorkerPool *pool)
{
    return cpudev_ahd_tiled(cfa, in, width, height, ahd, rgb_out, dir_out, AHD_TILE, pool);
}

CpudevAhdWork *cpudev_ahd_work_create(int tile, const AhdParams *ahd)
{
    CpudevAhdWork *k = (CpudevAhdWork *)malloc(sizeof(CpudevAhdWork));
    if (!k)
        return nullptr;
    if (!k->alloc(tile, ahd)) {
        k->release();
        free(k);
        return nullptr;
    }
    return k;
}

void cpudev_ahd_work_free(CpudevAhdWork *k)
{
    if (!k)
        return;
    k->release();
    free(k);
}

void cpudev_ahd_rows(CpudevAhdWork *k, const uint8_t cfa[4], const uint16_t *in, int in_first, int width,
                     int height, const AhdParams *ahd, int y0, int y1, uint16_t *rgb_rows)
{
    for (int ox = 0; ox < width; ox += k->t)
        ahd_tile(*k, cfa, in, in_first, width, height, ahd, ox, y0, imin(k->t, width - ox), y1 - y0, y0, rgb_rows, nullptr);
}

// ------------------------------------------------------------- float AHD

namespace {

inline float fclamp01(float v) { return v > 0 ? (v < 1 ? v : 1.0f) : 0.0f; }

inline float fin(const float *in, int w, int h, int x, int y)
{
    return in[(size_t)cpudev_mirror(y, h) * w + cpudev_mirror(x, w)];
}

}  // namespace

float cpudev_green_float(const uint8_t cfa[4], const float *in, int width, int height, int x, int y, int dir)
{
    const float p = fin(in, width, height, x, y);
    if (colour_at(cfa, x, y) == 1)
        return p;
    const int dx = dir == 0 ? 1 : 0, dy = dir == 0 ? 0 : 1;
    const float g1 = fin(in, width, height, x - dx, y - dy), g2 = fin(in, width, height, x + dx, y + dy);
    const float c1 = fin(in, width, height, x - 2 * dx, y - 2 * dy);
    const float c2 = fin(in, width, height, x + 2 * dx, y + 2 * dy);
    const float v = (2 * (p + g1 + g2) - c1 - c2) * 0.25f;
    const float lo = g1 < g2 ? g1 : g2, hi = g1 < g2 ? g2 : g1;
    return v < lo ? lo : v > hi ? hi : v;
}

void cpudev_ahd_pixel_float(const uint8_t cfa[4], const float *in, int width, int height, int x, int y, int dir,
                            float rgb_out[3])
{
    if (dir == CPUDEV_DIR_TIE) {
        float a[3], b[3];
        cpudev_ahd_pixel_float(cfa, in, width, height, x, y, CPUDEV_DIR_H, a);
        cpudev_ahd_pixel_float(cfa, in, width, height, x, y, CPUDEV_DIR_V, b);
        for (int c = 0; c < 3; c++)
            rgb_out[c] = (a[c] + b[c]) * 0.5f;
        return;
    }
    auto G = [&](int px, int py) { return cpudev_green_float(cfa, in, width, height, px, py, dir); };
    auto I = [&](int px, int py) { return fin(in, width, height, px, py); };
    const int col = colour_at(cfa, x, y);
    const float g = G(x, y);
    rgb_out[1] = g;
    if (col == 1) {
        const int hc = colour_at(cfa, x + 1, y), vc = 2 - hc;
        rgb_out[hc] = fclamp01(g + 0.5f * (I(x - 1, y) + I(x + 1, y) - G(x - 1, y) - G(x + 1, y)));
        rgb_out[vc] = fclamp01(g + 0.5f * (I(x, y - 1) + I(x, y + 1) - G(x, y - 1) - G(x, y + 1)));
    } else {
        rgb_out[col] = I(x, y);
        const float sum = I(x - 1, y - 1) + I(x + 1, y - 1) + I(x - 1, y + 1) + I(x + 1, y + 1);
        const float gs = G(x - 1, y - 1) + G(x + 1, y - 1) + G(x - 1, y + 1) + G(x + 1, y + 1);
        rgb_out[2 - col] = fclamp01(g + 0.25f * (sum - gs));
    }
}

int cpudev_demosaic_ahd_float(const uint8_t cfa[4], const float *in, int width, int height, const AhdParams *ahd,
                              float *rgb_out)
{
    if (!cpudev_cfa_is_bayer(cfa) || width < CPUDEV_MIN_SIDE || height < CPUDEV_MIN_SIDE || !ahd || !ahd->lab)
        return -1;
    const size_t n = (size_t)width * height;
    uint16_t *q = (uint16_t *)malloc(n * sizeof(uint16_t));
    uint8_t *dir = (uint8_t *)malloc(n);
    int rc = -1;
    if (q && dir) {
        for (size_t i = 0; i < n; i++) {
            const float v = in[i];
            // NaN counts as 0.
            q[i] = !(v > 0) ? 0 : v >= 1 ? 65535 : (uint16_t)(v * 65535.0f + 0.5f);
        }
        rc = cpudev_ahd(cfa, q, width, height, ahd, nullptr, dir);
        if (rc == 0)
            for (int y = 0; y < height; y++)
                for (int x = 0; x < width; x++) {
                    const size_t i = (size_t)y * width + x;
                    cpudev_ahd_pixel_float(cfa, in, width, height, x, y, dir[i], rgb_out + 3 * i);
                }
    }
    free(q);
    free(dir);
    return rc;
}
