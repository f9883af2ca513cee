// The IMU record of one clip: gyroscope and accelerometer samples, frame
// timing on the samples' clock, lens intrinsics and readout, descriptive
// camera texts and a warning text. The record lives in the caller's storage,
// owns its heap arrays until imu_free, and is used by one thread at a time.
// Member names follow the IMU report's keys in snake_case (the report's name
// is in the comment where it differs).
#pragma once
#include <cstddef>
#include <cstdint>

// One IMU sample on the sample clock.
struct ImuSample {
    int64_t t_us;
    float gyro[3];   // x, y, z in rad/s
    float accel[3];  // x, y, z in m/s^2
};

// One frame as a source describes it, gathered before the records are
// matched to the timeline's frames. first_row_us and last_row_us are the
// moments the first and the last recorded rows are read out (the end of
// their exposure), on the sample clock.
struct ImuSourceFrame {
    double first_row_us;
    double last_row_us;
    double exposure_us;
    int32_t iso;
    float focal_mm;
    float f_number;
    float focus_mm;  // focus distance
};

// Timing and lens state of one timeline frame: the source record matched to
// it, if any.
struct ImuFrameRecord {
    uint32_t timed;  // 1 when a source frame record was matched to the frame
    ImuSourceFrame rec;
};

// The lens and readout scaled to the development output.
struct ImuOutputLens {
    int32_t ok;
    int32_t w, h;
    int32_t warp;  // 1 when the lens-warp model replaces the distortion
    double fx, fy, cx, cy;
    int32_t dist;
    double k[5];
    double readout_us;
    double row_us;
    double kr0;
};

// Values of src and match.
enum ImuSourceKind { IMU_SRC_NONE = 0, IMU_SRC_JSONL = 1, IMU_SRC_GCSV = 2, IMU_SRC_VXPG = 3 };
enum ImuMatchKind { IMU_MATCH_NONE = 0, IMU_MATCH_INDEX = 1, IMU_MATCH_ORDER = 2, IMU_MATCH_SLOTS = 3 };

constexpr size_t IMU_WARNINGS_BYTES = 512;

struct ImuData {
    int32_t src;              // ImuSourceKind
    int32_t clock;            // map sample times onto the timeline and fill gaps
    int32_t rate_real;        // [rateReal] gyro rates scaled to real time
    double time_stretch;      // [timeStretch] first .gcsv time_stretch other than 1; 0 = none
    int32_t pseudo;           // samples from .gcsv (times derived from frame numbers)
    int32_t files;            // sidecar files read
    int32_t clock_base_files; // [clockBaseFiles] .jsonl header lines with a non-zero clock base
    int32_t src_frames;       // [srcFrames] distinct source frame records (.gcsv: rows taken)
    int32_t matched;          // timeline frames that received a frame record
    int32_t match;            // ImuMatchKind
    char warnings[IMU_WARNINGS_BYTES];  // [note] messages separated by "; " (imu_warn)
    char orientation[8];      // IMU axis text, three letters
    char camera_brand[64];    // [cameraBrand]
    char camera_model[64];    // [cameraModel]
    char firmware[128];
    char lens_brand[64];      // [lensBrand]
    char lens_model[128];     // [lensModel]
    char camera_id[16];       // [cameraId]
    char ois[8];              // optical stabilisation text
    char intrinsics_source[40];  // [intrinsicsSource]
    int32_t ts_source;        // [tsSource] timestamp source code
    int32_t pitch_x, pitch_y; // [pitchX, pitchY] pixel pitch in nm
    int32_t sensor_w, sensor_h;  // [sensorW, sensorH] sensor size in pixels
    char *additional;         // heap: raw JSON text of the .jsonl header's additionalData
    double record_fps;        // [recordFps]
    double sensor_fps;        // [sensorFps]
    double src_file_fps;      // [srcFileFps]
    double gcsv_fps;          // [gcsvFps]
    int32_t imu_rate;         // [imuRate] sample rate in Hz
    int32_t lens_ok;          // [lensOk] fx and fy are known
    int32_t lens_w, lens_h;   // [lensW, lensH] size the intrinsics hold for
    int32_t dist;             // distortion coefficients were given
    double fx, fy, cx, cy;    // intrinsics in pixels of lens_w x lens_h
    double k[5];              // distortion k1, k2, p1, p2, k3
    char lens_from[24];       // [lensFrom] "vxpb", "jsonl", "gcsv", "lensprofile"
    char pp_note[160];        // [ppNote] principal-point note
    double readout_us;        // [readoutUs] readout of the recorded rows; 0 = not given
    double e0_us;             // [e0Us] exposure of the first matched frame
    int32_t dng_iso;          // [dngIso]
    float dng_focal;          // [dngFocal]
    float dng_f_number;       // [dngFNumber]
    ImuSample *samples;       // heap
    int32_t sample_count;     // [sampleCount]
    int32_t sample_cap;       // entries allocated in samples
    int32_t filled;           // samples inserted into gaps
    double dt_med_us;         // [dtMedUs] median sample interval
    int32_t frames;           // timeline frame count
    ImuFrameRecord *frame_recs;  // [frameRecs] heap: `frames` records (at least one)
    double *anchor_x;         // [anchorX] heap: clock anchors, sensor time in us
    double *anchor_y;         // [anchorY] heap: the matching timeline times in us
    int32_t anchors;
    double slope0, slope1;    // timeline per sensor time before the first / after the last anchor
    ImuOutputLens out;        // imu_lens_for_output
    double fps_out;           // [fpsOut] timeline output frame rate
    double capture_fps;       // [captureFps]
    int64_t slots;            // the timeline's slot count
};

// Frees samples, frame records, anchors and the additional text, and zeroes
// the whole record; null is ignored.
void imu_free(ImuData *imu);

// Appends one formatted message (numbers in the C locale) to warnings, after
// "; " when the text is not empty. Once the text holds 508 bytes or more
// nothing is added; a message that does not fit is cut at 511 bytes plus the
// NUL, back to a UTF-8 character boundary.
void imu_warn(ImuData *imu, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Appends one sample; the array grows from 4096 entries, doubling, and never
// beyond INT32_MAX entries. 0, or -1 when memory runs out or the count is
// full (the record is unchanged).
int imu_sample_append(ImuData *imu, const ImuSample *s);
