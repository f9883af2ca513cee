// Readers of the IMU sidecar texts a phone clip may carry: .jsonl IMU
// sidecars (one JSON object a line), .gcsv gyro logs and .lensprofile.json
// lens profiles. Each reader takes one file's text, adds what it finds to
// the caller's ImuData and ImuGather, and counts problems instead of failing;
// only running out of memory fails. Texts are untrusted and never read past
// their length. One thread at a time per record; numbers are read the same
// in every locale.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/develop/imu/imu_data.h"

// What the readers gather besides the ImuData members, for matching the
// frames afterwards. Zero it before the first text; imu_gather_free
// releases it.
struct ImuGather {
    ImuSourceFrame *frames;  // heap: source frame records in reading order
    int32_t n_frames;
    int32_t frames_cap;
    int32_t header_seen;     // a .jsonl header line has filled the record
    double crop_ratio;       // stream height / crop height from the first .jsonl
                             // header (> 1), 0 when not given (counts as 1)
    int32_t lines_failed;    // .jsonl lines that did not parse
    int32_t rows_no_frame;   // .gcsv rows whose frame number the table lacks
};

// Frees the frame records and zeroes the record; null is ignored.
void imu_gather_free(ImuGather *g);
// Appends one source frame record; the array grows from 1024 entries,
// doubling. 0, or -1 when memory runs out.
int imu_gather_append_frame(ImuGather *g, const ImuSourceFrame *f);

// Reads one .jsonl sidecar's text, line by line (lines end at line feeds;
// trailing spaces and carriage returns are dropped, empty lines skipped).
// The first header line over all texts fills the record's camera and clip
// fields; every header line sets the clock base that later lines of the text
// add to their times (each text starts at 0), and a non-zero one counts in
// clock_base_files. Frame lines with a start time append a source frame
// record, their IMU samples (gyro turned from degrees to radians per second)
// and, while lens_ok is 0, the intrinsics. Lines that do not parse count in
// lines_failed; lines that are not objects are ignored. files counts the
// text. 0, or -1 when memory runs out (what was added stays for imu_free).
int imu_jsonl_read(ImuData *imu, ImuGather *g, const char *text, size_t length);

// One clip frame in the .gcsv frame table.
struct ImuFrameNumber {
    int64_t number;   // the frame's file-name number
    int64_t time_us;  // its presentation time
};

// The clip's frames as a .gcsv log's rows find them.
struct ImuFrameTable {
    const ImuFrameNumber *entries;  // sorted by number; equal numbers in frame order
    int32_t count;
    int64_t base;      // added to every row's frame number
    double step_us;    // one frame step of the timeline grid
    double fps;        // the timeline's rate: a log without a positive fps uses it (30 when not positive)
};

// Reads one .gcsv log: key lines up to the column line ("t,..."), then rows
// of up to seven numbers t, gx, gy, gz, ax, ay, az. A row's frame number is
// floor(t x tscale x fps + 1e-9) + base; its sample is timed inside that
// frame of the table, gyro x gscale x time_stretch (rad/s), accelerometer x
// ascale x 9.80665 (m/s^2, zeros for rows of four to six numbers); rows of
// fewer than four numbers are ignored and rows whose frame the table lacks
// count in rows_no_frame. src_frames counts the rows taken and files the
// text; gcsv_fps keeps the first log's effective fps. 0, or -1 when memory
// runs out.
int imu_gcsv_read(ImuData *imu, ImuGather *g, const ImuFrameTable *table, const char *text, size_t length);

// Reads a lens profile: the intrinsics, distortion, calibration size,
// readout and the principal-point note from a JSON object. 0 when it was
// read; -1 when it is not a JSON object with nothing but white space after
// it (or memory ran out while reading it): then the warning
// "lensprofile.json не разобран" is added and nothing else changes.
int lens_profile_parse(ImuData *imu, const char *text, int length);
