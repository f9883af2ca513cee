// Evaluation of the lens-shading gain maps of a frame (GainMap opcodes parsed
// into a GainMapSet): which map covers a pixel, the bilinear gain there, the
// vignette-strength power of a set, and the test for four maps forming the
// planes of a 2x2 CFA. Every function is pure except dng_gainmap_pow, which
// changes the caller's set and shared buffer; all are reentrant.
#pragma once
#include <cstddef>

#include "core/container/dng/dng_opcodes.h"

// Where one image row (or column) falls in a map: covered flag, the two map
// indices to blend and the fraction between them. One per map and row or
// column, in the caller's storage.
struct GainMapPos {
    u32 covered;
    u32 i0, i1;
    double fraction;
};

// Row position of map for an image of the given height: covered when top <=
// row < bottom and (row - top) is a multiple of the row pitch.
void dng_gainmap_row_pos(const GainMap *map, int row, int height, GainMapPos *out);
// The same for a column (left, right, column pitch, horizontal map axis).
void dng_gainmap_col_pos(const GainMap *map, int column, int width, GainMapPos *out);

// Bilinear gain of plane 0 at the two positions (both from this map).
float dng_gainmap_sample(const GainMap *map, const GainMapPos *row, const GainMapPos *column);

// Gain of the first map of the set that covers both the row and the column;
// 1.0 when none does.
float dng_gainmap_gain_at(const GainMapSet *set, int column, int row, int width, int height);

// Raises every positive gain of every map to exponent (others unchanged),
// writing all gains in map order into the caller's shared buffer, which grows
// when too small; each map's gains pointer is redirected into it and the
// set's stamp changes with the exponent. The set must be the caller's private
// copy (the frame's own gains are only read). 0, or -1 when the buffer cannot
// grow (the set and buffer are then unchanged). The buffer belongs to the
// caller (free()).
int dng_gainmap_pow(GainMapSet *set, double exponent, float **shared, size_t *shared_cap);

// 1 when the set is four maps that are the planes of a 2x2 CFA (same grid,
// pitch 2, each (top, left) in {0, 1} once): order[left + 2 x top] is the
// index of that position's map. Otherwise 0; order is then set to -1 where
// no map was placed.
int dng_gainmap_cfa4_order(const GainMapSet *set, int order[4]);
