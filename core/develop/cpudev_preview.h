// Quick 8-bit pictures of a RAW frame without the developer: each 2x2 Bayer
// quad of the development area becomes one pixel (half resolution), sampled
// to the wanted size, developed with the DNG colour parameters and written as
// SDR codes through the 8-bit table; optionally through the lens warp.
// Inputs are borrowed for the call (or the job's life); a row job is read-only
// while it runs, so jobs over disjoint row ranges may run on several threads.
#pragma once
#include <cstdint>

#include "core/container/dng/dng_info.h"
#include "core/develop/dev_params.h"
#include "core/develop/warp_model.h"

struct CpudevRowsJob;

// Develops columns x rows pixels of 8-bit RGB (3 bytes each, rows top to
// bottom) into rgb_out from the frame as stored (frame_bytes: the record
// dng_parse checked the strips against) or, when samples is not null, from
// its samples unpacked to 16 bits (row stride = width). The development area
// is p's crop origin and source size; quad colours count from p's active
// origin. With warp not null, active and p's warp switch on, each pixel is
// taken from the quad the half-resolution warp maps it to. 0, or -1 for
// columns or rows below 1, an area smaller than 2x2 or outside the frame, a
// white level not above every black level, stored bytes that are not
// uncompressed one-sample strips of 1..16 bits covering every row, or memory
// running out.
int cpudev_thumbnail(const DngInfo *info, const uint8_t *frame_bytes, const uint16_t *samples, const DevParams *p,
                     int columns, int rows, const WarpModel *warp, uint8_t *rgb_out);

// A job for developing rows of that picture without the warp: the checks of
// cpudev_thumbnail, the 8-bit table, the column map and the gain-map column
// records. Null on refusal or when memory runs out. The inputs must outlive it.
CpudevRowsJob *cpudev_rows_job_create(const DngInfo *info, const uint8_t *frame_bytes, const uint16_t *samples,
                                      const DevParams *p, int columns, int rows);
// Develops rows [first_row, end_row) (clamped to the picture) into their
// place in rgb_out, the whole picture's buffer.
void cpudev_rows_job_run(const CpudevRowsJob *job, int first_row, int end_row, uint8_t *rgb_out);
// Frees a job; null is ignored.
void cpudev_rows_job_free(CpudevRowsJob *job);
