// Helpers shared by the CPU development files: mirrored indices, the Bayer
// test and AHD with a chosen tile size (tests compare tilings).
#pragma once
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
                     uint16_t *rgb_out, uint8_t *dir_out, int tile);
