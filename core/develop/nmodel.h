// The noise model of a clip, measured from a few of its own frames: per
// camera module (frames sharing one colour profile), a signal-dependent
// variance per colour (slope x signal + intercept, in units normalised to
// black 0 and white 1) along a curve over the ISO or the frame index, and the
// photosites that are hot in enough sampled frames. nmodel_estimate builds
// the model on the calling thread from a frame source of the caller's own;
// the finished model is read-only, may be read from any thread, and is freed
// by its owner with nmodel_free after the last developer borrowing it.
#pragma once
#include "core/base/vx_base.h"
#include "core/container/dng/dng_info.h"

struct FrameSource;

// Estimate options; a null record means all defaults.
struct NmodelOptions {
    int frames;           // frames to sample; below 1: 16; at most 16 and the clip's count
    float hot_fraction;   // flagged in max(3, ceil(samples x f)) samples is hot; 0: 0.5; < 0: no hot scan
    float position;       // where in each part of the clip a sample is taken (0..1); <= 0: 0.5
    float min_excess;     // a hot photosite's mean excess at least this; <= 0: 0.05
    int ignore_iso;       // non-zero: samples carry no ISO (the curve runs over the frame index)
    const volatile int *cancel;  // non-zero at *cancel stops sampling before the next frame
};

// Fit kinds and black kinds.
enum : int { NMODEL_FIT = 1, NMODEL_DARK = 2, NMODEL_BLACK = 3 };
enum : int { NMODEL_KEEP = 1, NMODEL_FLOOR = 2 };

// Noise of one fit: slopes R, G, B and the intercepts in colour order
// (intercept x 1.3, intercept, intercept x 1.3), normalised units.
struct NmodelFit {
    float slope[3];
    float intercept[3];
};

// Block statistics of one or more frames: per colour a growing list of
// (mean, variance, clipped fraction), and the count of normalised values
// below 0 seen in the blocks.
struct NmodelBlock {
    float mean, variance, clipped;
};
struct NmodelBlocks {
    NmodelBlock *list[3];
    u32 n[3], cap[3];
    u64 below_black;
};

// One sampled frame.
struct NmodelSample {
    int frame;
    int iso;          // 0 without ISO (or ignored)
    int fitted;
    NmodelFit fit;
    int kind;         // NMODEL_FIT, _DARK, _BLACK
    NmodelBlocks *blocks;  // owned until the estimate ends
};

struct NmodelPoint {
    double x, y, z;   // log2 ISO or frame index; log2 slope G; log2 intercept
};

constexpr int NMODEL_MAX_MODULES = 4;
constexpr int NMODEL_MAX_SAMPLES = 32;
constexpr int NMODEL_HISTOGRAM = 33;

// One camera module.
struct NmodelModule {
    DngInfo info;            // scalar members of the first sample's description (no owned arrays)
    int width, height;       // active size
    int black_kind;          // NMODEL_KEEP, NMODEL_FLOOR
    int fit_kind;
    int iso_axis;            // 1: curve over log2 ISO; 0: over the frame index
    int iso_rejected;        // an ISO curve was built and rejected
    double rg_ratio, bg_ratio, intercept_ratio;
    int n_points;
    NmodelPoint *points;     // owned, sorted by x
    int n_samples;
    NmodelSample *samples[NMODEL_MAX_SAMPLES];  // cleared when the estimate ends
    u8 *flags;               // per active photosite, during the estimate only
    float *excess;
    int hot_count;
    u32 *hot_pos;            // x in bits 0-15, y in bits 16-31 (active area); owned
    float *hot_excess;       // owned
    int histogram[NMODEL_HISTOGRAM];
};

struct NoiseModel {
    int n_modules;
    NmodelModule modules[NMODEL_MAX_MODULES];
    int n_samples;
    int sample_frame[NMODEL_MAX_SAMPLES];
    int sample_module[NMODEL_MAX_SAMPLES];
};

// What the estimate found; zeroed by it.
struct NmodelStatsModule {
    int samples, iso_axis, iso_rejected, n_points, fit_kind, black_kind, hot_count;
    int histogram[NMODEL_HISTOGRAM];
    float noise[6];  // at the first curve point: slopes R, G, B, intercepts x 1.3, x 1, x 1.3
};
struct NmodelStats {
    int modules;
    int samples_used;
    int samples_failed;
    double read_ms, fit_ms, hot_ms;
    double total_ms;
    NmodelStatsModule module[NMODEL_MAX_MODULES];
};

// The noise parameters of one frame for the noise reduction.
struct NrFrameParams {
    u32 valid;            // 1, set by the developer
    float slope_r, slope_g, slope_b;
    float intercept_r;    // intercept x 1.3
    float intercept;
    float intercept_b;    // intercept x 1.3
    float strength;       // set by the developer, 1.0 = 100 %
    i32 black_kind;
    u32 mix, colour_programs, ahd;  // set by the developer
};

// Measures the clip behind src (read with 16-bit samples into a frame
// record of its own). Null with "out of memory", or "noise model: no usable
// frames" when no module ends with a usable curve.
NoiseModel *nmodel_estimate(FrameSource *src, const NmodelOptions *options, NmodelStats *stats, char *err,
                            int errlen);
// Frees the model; null ignored.
void nmodel_free(NoiseModel *m);
// The parameters of frame `frame` described by info: the module of the
// frame's colour profile (else that of the nearest sampled frame), its curve
// at the frame's ISO or index. *hot (not a copy; valid while the model lives)
// and *hot_count get the module's hot list, a count of 0 when the frame's
// active size differs from the module's. -1 when the module has no curve.
int nmodel_frame_params(const NoiseModel *m, int frame, const DngInfo *info, NrFrameParams *out, const u32 **hot,
                        int *hot_count);
// The fit of one frame alone (block step 3): info describes data (the bytes
// its strip offsets address). -1 when the frame cannot be read or fitted.
int nmodel_estimate_frame(const DngInfo *info, const void *data, NmodelFit *fit, int *kind);
