// Gathering a clip's IMU data: the gyroscope and accelerometer samples, the
// frame timing records, the lens and readout and the camera texts, from the
// one right source of an opened clip: its own gyro chunks (.lirvo), else the
// .jsonl IMU sidecars of its archive, else its .gcsv gyro logs. Problems are
// noted in the record's warning text; only running out of memory fails.
// Reads through the clip's own reader: the caller must not use the clip
// from another thread meanwhile.
#pragma once
#include "core/clip/clip.h"
#include "core/clip/timeline.h"
#include "core/develop/imu/imu_data.h"
#include "core/develop/imu/imu_text.h"

// Bits of imu_load's flags.
constexpr unsigned IMU_LOAD_CLOCK = 0x1;         // map sample times onto the timeline, fill gaps
constexpr unsigned IMU_LOAD_RATE_REAL = 0x2;     // scale the rates to real time whatever the clip
constexpr unsigned IMU_LOAD_NO_RATE_REAL = 0x4;  // not even for a speed-changed clip under IMU_LOAD_CLOCK
constexpr unsigned IMU_LOAD_RATE_OUTPUT = 0x8;   // real-time rates also divided by capture / output rate

// Sidecar and lens-profile entries larger than this are not read.
constexpr u64 IMU_ENTRY_MAX_BYTES = 512ull << 20;

// Fills imu (zeroed first; imu_free releases it) with what the clip's
// source gives: the samples sorted, the source's frame records matched to
// the timeline's frames, the clock anchors, and with IMU_LOAD_CLOCK the
// samples moved onto the timeline with their gaps filled (imu_clock.h reads
// the result). 0, also when no source was found (src 0, the reason in the
// warnings); -1 when memory runs out, with everything freed.
int imu_load(ImuData *imu, const ClipContext *clip, const Timeline *tl, unsigned flags);

// The source steps of imu_load alone: the record started from the timeline
// and the flags, the source chosen and read, and the source's frame records
// gathered into g (zeroed first; imu_gather_free releases it) in reading
// order, not yet matched to the timeline's frames. For a .lirvo clip
// g->crop_ratio is the sensor's row count over the recorded rows when fewer
// rows were recorded, else 0. 0, or -1 when memory runs out (imu and g are
// then freed).
int imu_load_sources(ImuData *imu, ImuGather *g, const ClipContext *clip, const Timeline *tl, unsigned flags);
