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
#include "core/develop/cpudev_internal.h"

namespace {

constexpr int AHD_TILE = 64;

inline int clamp16(int v) { return v < 0 ? 0 : v > 65535 ? 65535 : v; }
inline int imin(int a, int b) { return a < b ? a : b; }
inline int imax(int a, int b) { return a > b ? a : b; }

// The Lab distances between two neighbours: |dL| and da^2 + db^2 (up to
// 8.2e9: 64 bits). Symmetric, so each is made once for both ends.
struct AhdEdge {
    int l;
    int64_t ab;
};

inline AhdEdge lab_edge(const int16_t *c, const int16_t *q)
{
    const int l = c[0] - q[0];
    const int64_t da = c[1] - q[1], db = c[2] - q[2];
    return {l < 0 ? -l : l, da * da + db * db};
}

}  // namespace

// Working buffers of one tile size, reused for every tile.
struct CpudevAhdWork {
    int t;              // tile size
    uint16_t *in;       // (t + 10)^2 input samples
    int32_t *green[2];  // (t + 6)^2 per direction
    uint16_t *rgb[2];   // (t + 4)^2 x 3 per direction
    int16_t *lab[2];    // (t + 4)^2 x 3 per direction
    uint8_t *hom[2];    // (t + 2)^2 per direction
    AhdEdge *across[2];   // t + 3 per direction: the edges along one Lab row
    AhdEdge *down[2][2];  // t + 2 per direction: the edges above and below it
    int32_t *column[2];   // t + 2 per direction: homogeneity summed over three rows
    bool alloc(int tile)
    {
        memset(this, 0, sizeof *this);
        t = tile;
        const size_t s10 = (size_t)(t + 10) * (t + 10), s6 = (size_t)(t + 6) * (t + 6);
        const size_t s4 = (size_t)(t + 4) * (t + 4), s2 = (size_t)(t + 2) * (t + 2);
        in = (uint16_t *)malloc(s10 * sizeof(uint16_t));
        bool ok = in != nullptr;
        for (int d = 0; d < 2; d++) {
            green[d] = (int32_t *)malloc(s6 * sizeof(int32_t));
            rgb[d] = (uint16_t *)malloc(s4 * 3 * sizeof(uint16_t));
            lab[d] = (int16_t *)malloc(s4 * 3 * sizeof(int16_t));
            hom[d] = (uint8_t *)malloc(s2);
            across[d] = (AhdEdge *)malloc((size_t)(t + 3) * sizeof(AhdEdge));
            down[d][0] = (AhdEdge *)malloc((size_t)(t + 2) * sizeof(AhdEdge));
            down[d][1] = (AhdEdge *)malloc((size_t)(t + 2) * sizeof(AhdEdge));
            column[d] = (int32_t *)malloc((size_t)(t + 2) * sizeof(int32_t));
            ok = ok && green[d] && rgb[d] && lab[d] && hom[d];
            ok = ok && across[d] && down[d][0] && down[d][1] && column[d];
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
            free(across[d]);
            free(down[d][0]);
            free(down[d][1]);
            free(column[d]);
        }
    }
};

namespace {

// CFA colour at absolute position (x, y); negative positions keep parity.
inline int colour_at(const uint8_t cfa[4], int x, int y) { return cfa[(y & 1) * 2 + (x & 1)]; }

// One tile with output origin (ox, oy) and size tw x th; rgb_out and dir_out
// hold the frame's rows from row0 on.
void ahd_tile(CpudevAhdWork &k, const uint8_t cfa[4], const uint16_t *src, int w, int h, const AhdParams *ahd,
              int ox, int oy, int tw, int th, int row0, uint16_t *rgb_out, uint8_t *dir_out)
{
    // Input block: origin (ox - 5, oy - 5), (tw + 10) x (th + 10).
    const int iw = tw + 10, ih = th + 10;
    for (int by = 0; by < ih; by++) {
        const uint16_t *row = src + (size_t)cpudev_mirror(oy - 5 + by, h) * w;
        uint16_t *dst = k.in + (size_t)by * iw;
        for (int bx = 0; bx < iw; bx++)
            dst[bx] = row[cpudev_mirror(ox - 5 + bx, w)];
    }
    auto IN = [&](int x, int y) -> int { return k.in[(size_t)(y - (oy - 5)) * iw + (x - (ox - 5))]; };

    // 1. Greens of both directions for T + 3.
    const int gw = tw + 6, gh = th + 6;
    for (int gy = 0; gy < gh; gy++) {
        const int y = oy - 3 + gy;
        for (int gx = 0; gx < gw; gx++) {
            const int x = ox - 3 + gx;
            const int p = IN(x, y);
            const size_t at = (size_t)gy * gw + gx;
            if (colour_at(cfa, x, y) == 1) {
                k.green[0][at] = p;
                k.green[1][at] = p;
                continue;
            }
            const int h1 = IN(x - 1, y), h2 = IN(x + 1, y);
            const int vh = (2 * (p + h1 + h2) - IN(x - 2, y) - IN(x + 2, y)) >> 2;
            k.green[0][at] = vh < imin(h1, h2) ? imin(h1, h2) : vh > imax(h1, h2) ? imax(h1, h2) : vh;
            const int v1 = IN(x, y - 1), v2 = IN(x, y + 1);
            const int vv = (2 * (p + v1 + v2) - IN(x, y - 2) - IN(x, y + 2)) >> 2;
            k.green[1][at] = vv < imin(v1, v2) ? imin(v1, v2) : vv > imax(v1, v2) ? imax(v1, v2) : vv;
        }
    }

    // 2 and 3. RGB and Lab of both directions for T + 2.
    const int rw = tw + 4, rh = th + 4;
    const int32_t *t_l = ahd->lab, *t_a = ahd->lab + CPUDEV_LAB_ENTRIES, *t_b = ahd->lab + 2 * CPUDEV_LAB_ENTRIES;
    for (int d = 0; d < 2; d++) {
        auto G = [&](int x, int y) -> int { return k.green[d][(size_t)(y - (oy - 3)) * gw + (x - (ox - 3))]; };
        for (int ry = 0; ry < rh; ry++) {
            const int y = oy - 2 + ry;
            for (int rx = 0; rx < rw; rx++) {
                const int x = ox - 2 + rx;
                const int col = colour_at(cfa, x, y);
                const int g = G(x, y);
                int c[3];
                c[1] = g;
                if (col == 1) {
                    const int hc = colour_at(cfa, x + 1, y), vc = 2 - hc;
                    c[hc] = clamp16(g + ((IN(x - 1, y) + IN(x + 1, y) - G(x - 1, y) - G(x + 1, y)) >> 1));
                    c[vc] = clamp16(g + ((IN(x, y - 1) + IN(x, y + 1) - G(x, y - 1) - G(x, y + 1)) >> 1));
                } else {
                    c[col] = IN(x, y);
                    const int sum = IN(x - 1, y - 1) + IN(x + 1, y - 1) + IN(x - 1, y + 1) + IN(x + 1, y + 1);
                    const int gs = G(x - 1, y - 1) + G(x + 1, y - 1) + G(x - 1, y + 1) + G(x + 1, y + 1);
                    c[2 - col] = clamp16(g + ((sum - gs + 1) >> 2));
                }
                const size_t at = ((size_t)ry * rw + rx) * 3;
                uint16_t *o = k.rgb[d] + at;
                o[0] = (uint16_t)c[0];
                o[1] = (uint16_t)c[1];
                o[2] = (uint16_t)c[2];
                int idx[3];
                for (int i = 0; i < 3; i++) {
                    const int64_t v =
                        (int64_t)ahd->m[i][0] * c[0] + (int64_t)ahd->m[i][1] * c[1] + (int64_t)ahd->m[i][2] * c[2];
                    idx[i] = v < 1 ? 0 : (int)((v + 512) >> 10 > 65535 ? 65535 : (v + 512) >> 10);
                }
                int16_t *l = k.lab[d] + at;
                l[0] = (int16_t)(t_l[idx[1]] - 1024);
                l[1] = (int16_t)(t_a[idx[0]] - t_a[idx[1]]);
                l[2] = (int16_t)(t_b[idx[1]] - t_b[idx[2]]);
            }
        }
    }

    // 4. Homogeneity for T + 1: per direction, how many of the four
    // neighbours lie within the smaller of the horizontal direction's
    // left/right and the vertical direction's up/down distances. Each Lab
    // row's edges across and the edges down to the next row are made once.
    const int hw = tw + 2, hh = th + 2;
    const size_t row_step = (size_t)rw * 3;
    int above = 0;  // down[d][above]: the edges between the row and the one above
    for (int d = 0; d < 2; d++)
        for (int hx = 0; hx < hw; hx++) {
            const int16_t *c = k.lab[d] + row_step + (size_t)(hx + 1) * 3;
            k.down[d][above][hx] = lab_edge(c, c - row_step);
        }
    for (int hy = 0; hy < hh; hy++) {
        for (int d = 0; d < 2; d++) {
            const int16_t *row = k.lab[d] + (size_t)(hy + 1) * row_step;
            for (int i = 0; i <= hw; i++)
                k.across[d][i] = lab_edge(row + (size_t)i * 3, row + (size_t)(i + 1) * 3);
            for (int hx = 0; hx < hw; hx++) {
                const int16_t *c = row + (size_t)(hx + 1) * 3;
                k.down[d][above ^ 1][hx] = lab_edge(c, c + row_step);
            }
        }
        const AhdEdge *a0 = k.across[0], *up0 = k.down[0][above], *dn0 = k.down[0][above ^ 1];
        const AhdEdge *a1 = k.across[1], *up1 = k.down[1][above], *dn1 = k.down[1][above ^ 1];
        uint8_t *h0 = k.hom[0] + (size_t)hy * hw, *h1 = k.hom[1] + (size_t)hy * hw;
        for (int hx = 0; hx < hw; hx++) {
            const int leps = imin(imax(a0[hx].l, a0[hx + 1].l), imax(up1[hx].l, dn1[hx].l));
            const int64_t ab0 = a0[hx].ab > a0[hx + 1].ab ? a0[hx].ab : a0[hx + 1].ab;
            const int64_t ab1 = up1[hx].ab > dn1[hx].ab ? up1[hx].ab : dn1[hx].ab;
            const int64_t abeps = ab0 < ab1 ? ab0 : ab1;
            auto near = [&](const AhdEdge &e) { return (int)(e.l <= leps && e.ab <= abeps); };
            h0[hx] = (uint8_t)(near(a0[hx]) + near(a0[hx + 1]) + near(up0[hx]) + near(dn0[hx]));
            h1[hx] = (uint8_t)(near(a1[hx]) + near(a1[hx + 1]) + near(up1[hx]) + near(dn1[hx]));
        }
        above ^= 1;
    }

    // 5. Direction with the more homogeneous 3x3 neighbourhood: sums down
    // three rows, then across three columns.
    for (int y = 0; y < th; y++) {
        for (int d = 0; d < 2; d++) {
            const uint8_t *h = k.hom[d] + (size_t)y * hw;
            for (int x = 0; x < hw; x++)
                k.column[d][x] = h[x] + h[x + hw] + h[x + 2 * hw];
        }
        for (int x = 0; x < tw; x++) {
            int sum[2];
            for (int d = 0; d < 2; d++)
                sum[d] = k.column[d][x] + k.column[d][x + 1] + k.column[d][x + 2];
            const int dir = sum[0] > sum[1] ? CPUDEV_DIR_H : sum[1] > sum[0] ? CPUDEV_DIR_V : CPUDEV_DIR_TIE;
            const size_t pix = (size_t)(oy - row0 + y) * w + ox + x;
            if (dir_out)
                dir_out[pix] = (uint8_t)dir;
            if (rgb_out) {
                const size_t at = ((size_t)(y + 2) * rw + x + 2) * 3;
                const uint16_t *a = k.rgb[0] + at, *b = k.rgb[1] + at;
                uint16_t *o = rgb_out + pix * 3;
                for (int c = 0; c < 3; c++)
                    o[c] = dir == CPUDEV_DIR_H ? a[c] : dir == CPUDEV_DIR_V ? b[c] : (uint16_t)((a[c] + b[c]) / 2);
            }
        }
    }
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
        if (!k.alloc(tile)) {
            k.release();
            return -1;
        }
        int first, end;
        while (q.take(&first, &end))
            for (int t = first; t < end; t++) {
                const int ox = (t % across) * tile, oy = (t / across) * tile;
                ahd_tile(k, cfa, in, width, height, ahd, ox, oy, imin(tile, width - ox), imin(tile, height - oy), 0,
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

CpudevAhdWork *cpudev_ahd_work_create(int tile)
{
    CpudevAhdWork *k = (CpudevAhdWork *)malloc(sizeof(CpudevAhdWork));
    if (!k)
        return nullptr;
    if (!k->alloc(tile)) {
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

void cpudev_ahd_rows(CpudevAhdWork *k, const uint8_t cfa[4], const uint16_t *in, int width, int height,
                     const AhdParams *ahd, int y0, int y1, uint16_t *rgb_rows)
{
    for (int ox = 0; ox < width; ox += k->t)
        ahd_tile(*k, cfa, in, width, height, ahd, ox, y0, imin(k->t, width - ox), y1 - y0, y0, rgb_rows, nullptr);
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
