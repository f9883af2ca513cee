// Inside the noise model: the normalisation of a frame's samples, the block
// statistics, the fit, the dark variance with its clipped-Gaussian table, the
// module ratios and curves, and the hot-photosite scan. Used by the model's
// own files and its tests.
#pragma once
#include "core/develop/nmodel.h"

// Frames with fewer active photosites use every block position, larger ones
// every third.
constexpr u64 NMODEL_STEP3_PX = 6000000;
// Smallest active side measured.
constexpr int NMODEL_MIN_SIDE = 36;
// Points of the clipped-Gaussian table: a = -4 + 0.0625 k.
constexpr int NMODEL_CLIP_POINTS = 193;

// A frame's 16-bit samples as normalised values: per CFA phase of the
// active area (row parity x 2 + column parity) a table of 65536 values (the
// linearisation table, then (v - black) / (white - black)), and the levels
// after the table.
struct NmodelFrame {
    const u16 *samples;   // width x height, row order
    int stride;           // samples a row
    int left, top, width, height;  // active area
    int colour[4];        // CFA colour of each phase
    float black[4], range[4];  // after the linearisation table
    float *norm;          // 4 x 65536, owned
    const u16 *lin;       // linearisation table or null
    u32 n_lin;
};
// Sets up f for the frame (Bayer, active area inside the image and at least
// 36 x 36, finite levels with white above every black). -1 when the frame
// cannot be measured or the table cannot be allocated.
int nmodel_frame_init(NmodelFrame *f, const DngInfo *info, const u16 *samples);
void nmodel_frame_free(NmodelFrame *f);
// Normalised value of active photosite (x, y).
inline float nmodel_value(const NmodelFrame *f, int x, int y)
{
    const int phase = (y & 1) * 2 + (x & 1);
    return f->norm[phase * 65536 + f->samples[(size_t)(f->top + y) * f->stride + f->left + x]];
}

NmodelBlocks *nmodel_blocks_create();
void nmodel_blocks_free(NmodelBlocks *b);
// Appends one block to colour c: -1 when memory runs out.
int nmodel_blocks_add(NmodelBlocks *b, int c, float mean, float variance, float clipped);
// Room for n more blocks of colour c: -1 when memory runs out.
int nmodel_blocks_reserve(NmodelBlocks *b, int c, u32 n);
// Appends every block of src to dst: -1 when memory runs out.
int nmodel_blocks_append(NmodelBlocks *dst, const NmodelBlocks *src);
// Block statistics of the frame, every step-th block position: -1 when
// memory runs out.
int nmodel_block_stats(const NmodelFrame *f, int step, NmodelBlocks *out);

// Statistics of one block of 18 x 18 same-colour normalised values (rows
// stride floats apart): over the 16 x 16 inner values the mean, the mean
// square of the second difference (1, -2, 1) x (1, -2, 1) / 36, the clipped
// fraction (2 when an inner value exceeds 0.95, else the share at or below
// 0) and the count below 0. Sums in double precision, per inner column down
// the rows and then columns i and i + 8, i and i + 4, i and i + 2, i and
// i + 1 (a fixed order, so every kernel set gives the same bits).
struct NmodelBlockStat {
    float mean, variance, clipped;
    int below;
};
typedef void (*NmodelBlockStatFn)(const float *v, int stride, NmodelBlockStat *out);
void nmodel_block_stat_c(const float *v, int stride, NmodelBlockStat *out);
// n pairs of samples of two phases as they alternate along a row, normalised
// without a linearisation table: a[i] = ((float)s[2i] - level[0]) / level[1]
// and b[i] = ((float)s[2i + 1] - level[2]) / level[3], the very expression
// the frame's table holds for a sample (black, then range, per phase).
typedef void (*NmodelNormPairsFn)(const u16 *s, int n, const float level[4], float *a, float *b);
void nmodel_norm_pairs_c(const u16 *s, int n, const float level[4], float *a, float *b);

// The fit of block statistics: clipped set when the data was clipped at
// black, kind the required fit kind (0 free choice, NMODEL_FIT, _DARK,
// _BLACK). -1 without a green bin and dark variance, or without a positive
// slope.
int nmodel_fit(const NmodelBlocks *b, int clipped, int kind, NmodelFit *out, int *kind_out);
// The dark variance of one colour's blocks (0 when fewer than 12 blocks
// count).
double nmodel_dark_variance(const NmodelBlock *blocks, u32 n, int clipped);
// The clipped-Gaussian table: f(a) = a Phi(a) + phi(a) and
// g(a) = ((a^2 + 1) Phi(a) + a phi(a) - f^2) / f^2 at a = -4 + 0.0625 k.
void nmodel_clip_table(double f[NMODEL_CLIP_POINTS], double g[NMODEL_CLIP_POINTS]);
// The 25 % quantile of n values (reordered in place), linear between ranks:
// the value of the sorted values at (n - 1) / 4.
double nmodel_quantile25(float *v, u32 n);

// Medians of slope R / slope G, slope B / slope G and intercept x 1.3 /
// intercept over n fits.
void nmodel_module_ratios(const NmodelFit *fits, int n, double *rg, double *bg, double *ir);
// Makes v (n values, weights w) non-decreasing by weighted pooling of
// adjacent violators.
void nmodel_monotone(double *v, const double *w, int n);
// Builds the module's curve from its samples (ISO table when every sample
// has an ISO, else or when rejected the frame table): -1 when no point can
// be made or memory runs out.
int nmodel_module_curve(NmodelModule *m);

// The hot scan of one frame with its fit: candidates by the right-hand
// same-colour neighbour, then the full test; hits counted in the module's
// counters.
void nmodel_hot_scan(const NmodelFrame *f, const NmodelFit *fit, u8 *flags, float *excess);
// The first test of the hot scan over columns [x0, x1) of one row (at most
// NMODEL_HOT_CHUNK columns): the columns whose sample exceeds the one two
// columns right by more than the threshold of that neighbour's bin,
// thr[min(row[x + 2] >> shift, 15)]. Writes them ascending to xs and
// returns their count. The thresholds lie below the full test's, so a
// column left out cannot pass it.
constexpr int NMODEL_HOT_CHUNK = 256;
typedef int (*NmodelHotRowFn)(const u16 *row, int x0, int x1, const u16 thr[16], int shift, int *xs);
int nmodel_hot_row_c(const u16 *row, int x0, int x1, const u16 thr[16], int shift, int *xs);

// The model's kernel table: the portable kernels above, then the AVX2 ones.
struct NmodelDsp {
    const char *name;
    NmodelHotRowFn hot_row;
    NmodelNormPairsFn norm_pairs;
    NmodelBlockStatFn block_stat;
};
void nmodel_dsp_init(NmodelDsp *dsp, uint32_t cpu_flags);
// The table for this processor (and the test mask).
const NmodelDsp &nmodel_dsp();
// The AVX2 kernels, null where they are not built.
NmodelHotRowFn nmodel_hot_row_avx2();
NmodelNormPairsFn nmodel_norm_pairs_avx2();
NmodelBlockStatFn nmodel_block_stat_avx2();
// The full test of active photosite (x, y) (at least 3 from every edge):
// 1 with the excess when hot.
int nmodel_hot_test(const NmodelFrame *f, const NmodelFit *fit, int x, int y, float *excess);
// The hot list and histogram of a module from its counters (threshold
// samples x fraction, at least 3), then the counters freed.
void nmodel_hot_list(NmodelModule *m, float fraction, float min_excess);
// y (z when z is set) of the curve at x: linear between the points around
// it, the end values outside.
double nmodel_curve_at(const NmodelPoint *p, int n, double x, int z);
