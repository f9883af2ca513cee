// A loaded ImuData on the timeline's clock: the mapping between sensor time
// and timeline time, every frame's exposure and readout timing, the lens
// scaled to the developed picture, and the IMU report. All read the record
// only (imu_lens_for_output fills its output block); one thread at a time.
#pragma once
#include "core/clip/timeline.h"
#include "core/develop/dev_params.h"
#include "core/develop/imu/imu_data.h"

// One frame's timing (nine doubles).
struct ImuFrameTiming {
    double frame;        // the frame index asked for
    double real;         // 1 when the frame had its own record
    double start_us;     // exposure start of the first output row, sensor clock
    double exposure_us;
    double readout_us;   // readout of the output rows
    double iso;
    double focal_mm;
    double f_number;
    double focus_mm;
};

// Sensor time to timeline time in us, and the exact inverse.
double imu_sensor_to_timeline_us(const ImuData *imu, double t);
double imu_timeline_to_sensor_us(const ImuData *imu, double t);

// Frame `frame`'s timing; an index outside the timeline gives zeros (with
// the index).
void imu_frame_timing(const ImuData *imu, const Timeline *tl, int frame, ImuFrameTiming *out);

// Fills imu->out: the intrinsics, distortion and readout for an output of
// out_w x out_h developed from frames of frame_w x frame_h under p (source
// origin and size, centre crop, lens-warp model when use_warp).
void imu_lens_for_output(ImuData *imu, const DevParams *p, int frame_w, int frame_h, int out_w, int out_h,
                         int use_warp);

// The IMU report as one JSON object (a heap text the caller frees), or null
// when it does not fit its buffer or memory runs out.
char *imu_report_json(const ImuData *imu);
