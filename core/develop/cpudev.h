// Development on the processor: linearisation of a RAW frame (levels,
// linearisation table, gain maps, white balance), the four demosaics (MHC,
// AHD, bilinear, AHD with median refinement), the CIE Lab table and matrix of
// AHD, the camera colour matrix with exposure, the float AHD used by noise
// reduction, and the resampling pass (crop, scale, lens warp, output
// transfer) that makes the output frame. Every function works on whole frames
// in the caller's buffers (active area w x h) on the calling thread, or, given
// a worker pool, in bands of rows (AHD in tiles) shared between the calling
// thread and the pool's threads; the output bits do not depend on the pool.
// They are reentrant, and the Lab table is read-only once made.
#pragma once
#include <cstddef>

#include "core/container/dng/dng_info.h"
#include "core/develop/dev_params.h"

struct CubeLut;
struct WorkerPool;

// Demosaic modes.
enum : int {
    CPUDEV_MHC = 0,       // Malvar-He-Cutler (also any unknown mode)
    CPUDEV_AHD = 1,       // adaptive homogeneity-directed
    CPUDEV_BILINEAR = 2,
    CPUDEV_AHD_REFINE = 3,  // AHD, then three median refinement passes
};

// The smallest width and height a frame may have (8 is refused).
constexpr int CPUDEV_MIN_SIDE = 9;

// Entries of each of the three Lab table arrays.
constexpr int CPUDEV_LAB_ENTRIES = 65536;

// Colour parameters of AHD: camera RGB to XYZ over the D65 white, times 1024
// (each entry within -8191..8191), and the Lab table (cpudev_lab_table).
struct AhdParams {
    int32_t m[3][3];
    const int32_t *lab;
};

// Per-pixel direction that AHD chose: horizontal, vertical, or both averaged.
enum : uint8_t { CPUDEV_DIR_H = 0, CPUDEV_DIR_V = 1, CPUDEV_DIR_TIE = 2 };

// Linearises the active area of a frame of width x height samples into out
// (active width x height, row order): levels per CFA position, the
// linearisation table, the first covering gain map (when the gain-map switch
// of p is on) and the white-balance multiplier, as 0..65535. -1 for a frame
// that is not a 2x2 Bayer CFA, an active area narrower or lower than
// CPUDEV_MIN_SIDE or outside the image, a white level not above a black level (or not finite),
// or when the gain-map positions cannot be allocated.
int cpudev_linearize(const DngInfo *info, const uint16_t *samples, const DevParams *p, uint16_t *out,
                     WorkerPool *pool = nullptr);

// The linearisation of cpudev_linearize ready to run on rows: made once for
// a frame (its tables on the pool), then read by any thread. Null where
// cpudev_linearize gives -1. The info must outlive it.
struct CpudevLinear;
CpudevLinear *cpudev_linear_create(const DngInfo *info, const DevParams *p, WorkerPool *pool = nullptr);
void cpudev_linear_free(CpudevLinear *l);
// The active area's width and height.
void cpudev_linear_size(const CpudevLinear *l, int *width, int *height);
// The active rows y0..y1 - 1 (counted from the active area's top) into out,
// active width values a row, row after row. samples points at the first
// sample (column 0) of frame row top + y0, rows stride samples apart. out
// may be samples itself when the active area starts at column 0 and stride
// is its width: each value depends on its own sample alone.
void cpudev_linear_rows(const CpudevLinear *l, const uint16_t *samples, size_t stride, int y0, int y1,
                        uint16_t *out);
// cpudev_linearize with the linearisation kept in *kept (null at first,
// freed with cpudev_linear_free) for the next frame: the kept one runs again
// when this frame's levels, CFA, active area, image size, storage bits,
// readable table entries, gain-map placement, the multipliers, the gain-map
// switch and the processor's kernels are those it was made from; otherwise
// a new one replaces it. The info need only outlive the call. -1 as
// cpudev_linearize, *kept then null.
int cpudev_linearize_kept(CpudevLinear **kept, const DngInfo *info, const uint16_t *samples, const DevParams *p,
                          uint16_t *out, WorkerPool *pool = nullptr);

// Demosaics width x height linearised samples of the CFA pattern (colours of
// the 2x2 cell in row order, relative to the first sample) into rgb_out
// (three values a pixel). -1 for a pattern that is not Bayer, a side below
// CPUDEV_MIN_SIDE, AHD modes without a Lab table, or memory running out.
int cpudev_demosaic(const uint8_t cfa[4], int mode, const uint16_t *in, int width, int height,
                    const AhdParams *ahd, uint16_t *rgb_out, WorkerPool *pool = nullptr);
// AHD alone: rgb_out may be null (directions only); dir_out, when not null,
// receives one CPUDEV_DIR_* a pixel. -1 as cpudev_demosaic.
int cpudev_ahd(const uint8_t cfa[4], const uint16_t *in, int width, int height, const AhdParams *ahd,
               uint16_t *rgb_out, uint8_t *dir_out, WorkerPool *pool = nullptr);
// Median refinement of a demosaiced frame in place, passes times. -1 for a
// pattern that is not Bayer, a side below CPUDEV_MIN_SIDE, or no memory.
int cpudev_median_refine(const uint8_t cfa[4], uint16_t *rgb, int width, int height, int passes,
                         WorkerPool *pool = nullptr);

// Receives the finished rows y0..y1 - 1 of cpudev_develop_rows: three 16-bit
// codes a pixel, row after row, in the worker's band buffer (the receiver
// may change them). Called on any worker, for disjoint rows in no particular
// order; non-zero stops the development with that result.
typedef int (*CpudevRowsFn)(void *user, int y0, int y1, uint16_t *rgb);
// The byte order of the codes a sink receives: the processor's, or most
// significant byte first (as 16-bit PPM files store them), which the
// quantisation writes at no cost of its own.
enum : int { CPUDEV_CODES_NATIVE = 0, CPUDEV_CODES_BE = 1 };
// The demosaic of the linearised frame lin (width x height, as
// cpudev_demosaic) and, when p is not null, the colour matrix of p with its
// gain, clipped to 0..1 and quantised to 16 bits (curve_quantise_rows), in
// bands of rows: each worker takes bands through buffers of its own, so the
// working set is a few rows a thread (median refinement alone runs on a
// whole-frame copy first). Each band goes to sink, its codes in the byte
// order order (CPUDEV_CODES_*). -1 as cpudev_demosaic, or the sink's result.
int cpudev_develop_rows(const uint8_t cfa[4], int mode, const uint16_t *lin, int width, int height,
                        const AhdParams *ahd, const DevParams *p, CpudevRowsFn sink, void *user,
                        WorkerPool *pool = nullptr, int order = CPUDEV_CODES_NATIVE);

// Where cpudev_develop_source takes its input: rows(user, y0, y1, out,
// scratch) puts the linearised rows y0..y1 - 1 (width values each, row
// after row) into out. scratch holds scratch_row_bytes for each row asked;
// it belongs to the calling worker and keeps its contents between that
// worker's calls. Called on any worker, for overlapping rows in no
// particular order; non-zero stops the development with that result.
struct CpudevSource {
    int (*rows)(void *user, int y0, int y1, uint16_t *out, void *scratch);
    void *user;
    size_t scratch_row_bytes;
};
// cpudev_develop_rows with the input taken from src band by band (each band
// with the rows around it that its demosaic reads), so that no whole frame
// is held: the same bits. -1 as there, for a missing source, and for AHD
// with median refinement (which needs the whole frame).
int cpudev_develop_source(const uint8_t cfa[4], int mode, const CpudevSource *src, int width, int height,
                          const AhdParams *ahd, const DevParams *p, CpudevRowsFn sink, void *user,
                          WorkerPool *pool = nullptr, int order = CPUDEV_CODES_NATIVE);

// The AHD matrix from the camera matrix of p.
void cpudev_lab_matrix(const DevParams *p, AhdParams *ahd);
// The Lab table: three arrays of CPUDEV_LAB_ENTRIES int32 in one allocation
// (free() it), or null when memory runs out; made on the pool when given.
int32_t *cpudev_lab_table(WorkerPool *pool = nullptr);

// pixels RGB triples / 65535 through the matrix of p, times its exposure
// gain, into out (three floats a pixel); negative results become 0.
void cpudev_color_matrix(const DevParams *p, const uint16_t *rgb, size_t pixels, float *out);
// The same keeping negative results (a log curve follows).
void cpudev_color_matrix_signed(const DevParams *p, const uint16_t *rgb, size_t pixels, float *out);
// Either of them (keep_negative 0 or 1) with the pixels shared over the pool.
void cpudev_color_matrix_pool(const DevParams *p, const uint16_t *rgb, size_t pixels, float *out, int keep_negative,
                              WorkerPool *pool);

// AHD on float samples (0..1): the directions come from the integer AHD of
// the samples as 16 bits, the colours are interpolated in float in the chosen
// direction. -1 as cpudev_demosaic.
int cpudev_demosaic_ahd_float(const uint8_t cfa[4], const float *in, int width, int height, const AhdParams *ahd,
                              float *rgb_out);
// One pixel (x, y) of the float AHD in direction dir (CPUDEV_DIR_*).
void cpudev_ahd_pixel_float(const uint8_t cfa[4], const float *in, int width, int height, int x, int y, int dir,
                            float rgb_out[3]);
// The green estimate at (x, y) along direction dir (0 horizontal, 1
// vertical): the sample itself at a green pixel.
float cpudev_green_float(const uint8_t cfa[4], const float *in, int width, int height, int x, int y, int dir);

// Resampling filters of cpudev_develop_frame: CPUDEV_FILTER_BOX, anything
// else Catmull-Rom.
enum : int { CPUDEV_FILTER_CATROM = 0, CPUDEV_FILTER_BOX = 3 };
// Curve modes of cpudev_develop_frame: linear keeps the floats, clipped makes
// negatives 0; any other mode goes through cpudev_pixel_output (0 SDR, 1 HLG,
// 2 PQ).
enum : int { CPUDEV_CURVE_CLIPPED = 3, CPUDEV_CURVE_LINEAR = 4 };

// Develops one output frame (out_width x out_height, three floats a pixel)
// from the float RGB active area in (w x h): the crop origin and source size
// of p (and its centre crop) select the area, which is scaled to the output
// with the filter, through the lens warp when p's warp switch is on, and
// encoded by curve_mode (with knee, g and lut for cpudev_pixel_output). At
// unit scale without warp, box and Catmull-Rom (filter 0) copy pixels. 0, or
// -1 (out untouched) for missing buffers, sizes below 1, a scale above the
// input side, or memory running out (on a pool, out may then be partly
// written). in and out must not overlap.
int cpudev_develop_frame(const float *in, int w, int h, const DevParams *p, int out_width, int out_height,
                         int curve_mode, int knee, float g, const CubeLut *lut, int filter, float *out,
                         WorkerPool *pool = nullptr);
