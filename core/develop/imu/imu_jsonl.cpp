// .jsonl IMU sidecars: a header line with the camera and clip description,
// then one line per frame with its timing, lens state and the IMU samples
// since the previous frame.
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/base/vx_base.h"
#include "core/develop/imu/imu_internal.h"
#include "core/develop/imu/imu_text.h"

namespace {

constexpr double DEG_TO_RAD = 3.14159265358979323846 / 180.0;

// The member of an IMU sample that key k names: 0 the time, 1..3 gyroscope
// x..z, 4..6 accelerometer x..z, -1 any other key.
int sample_slot(const JsonParser *p, int k)
{
    const char *s = p->text + p->tokens[k].start;
    const int n = p->tokens[k].end - p->tokens[k].start;
    if (n == 17 && memcmp(s, "sampleTimestampUs", 17) == 0)
        return 0;
    if (n == 10 && memcmp(s, "gyroscope", 9) == 0 && s[9] >= 'X' && s[9] <= 'Z')
        return 1 + (s[9] - 'X');
    if (n == 14 && memcmp(s, "accelerometer", 13) == 0 && s[13] >= 'X' && s[13] <= 'Z')
        return 4 + (s[13] - 'X');
    return -1;
}

// A time value plus the clock base: false when missing, not finite or beyond
// +-2^53 us either before or after the base is added.
bool time_value(const JsonParser *p, int idx, double base, double *out)
{
    double v = 0;
    if (!imu_json_number(p, idx, &v) || std::fabs(v) > IMU_TIME_LIMIT_US)
        return false;
    const double t = v + base;
    if (std::fabs(t) > IMU_TIME_LIMIT_US)
        return false;
    *out = t;
    return true;
}

// "%dx%d": two int32 numbers around an 'x' (white space and a sign allowed
// before each, as scanf takes them); false when either is missing or does
// not fit.
bool size_text(const JsonParser *p, int idx, int32_t *w, int32_t *h)
{
    char s[64];
    if (!imu_json_text(p, idx, s, sizeof s))
        return false;
    const char *q = s;
    int32_t v[2];
    for (int i = 0; i < 2; i++) {
        while (*q == ' ' || *q == '\t' || *q == '\n' || *q == '\r' || *q == '\v' || *q == '\f')
            q++;
        const bool neg = *q == '-';
        if (*q == '-' || *q == '+')
            q++;
        if (*q < '0' || *q > '9')
            return false;
        int64_t n = 0;
        while (*q >= '0' && *q <= '9') {
            n = n * 10 + (*q++ - '0');
            if (n > 2147483648ll)
                return false;
        }
        n = neg ? -n : n;
        if (n > INT32_MAX)
            return false;
        v[i] = (int32_t)n;
        if (i == 0 && *q++ != 'x')
            return false;
    }
    *w = v[0];
    *h = v[1];
    return true;
}

// Members of the first header line and where they go: texts cut to the
// field (a value that is not a string leaves the field), numbers as 0 when
// unreadable.
enum HeaderObject { CAMERA, ADDITIONAL, CLIP };
enum FieldKind { TEXT, INT32, REAL };
struct HeaderField {
    HeaderObject in;
    const char *key;
    FieldKind kind;
    size_t offset;  // in ImuData
    size_t bytes;   // text fields: the field's size
};

#define FIELD(in, key, kind, member) {in, key, kind, offsetof(ImuData, member), sizeof(ImuData::member)}
const HeaderField HEADER_FIELDS[] = {
    FIELD(CAMERA, "cameraBrand", TEXT, camera_brand),
    FIELD(CAMERA, "cameraModel", TEXT, camera_model),
    // At most 63 bytes of the firmware and lens model, as of the other texts.
    {CAMERA, "firmwareVersion", TEXT, offsetof(ImuData, firmware), 64},
    FIELD(CAMERA, "lensBrand", TEXT, lens_brand),
    {CAMERA, "lensModel", TEXT, offsetof(ImuData, lens_model), 64},
    FIELD(CAMERA, "imuOrientation", TEXT, orientation),
    FIELD(CAMERA, "pixelPitchXNm", INT32, pitch_x),
    FIELD(CAMERA, "pixelPitchYNm", INT32, pitch_y),
    FIELD(CAMERA, "sensorPixelWidth", INT32, sensor_w),
    FIELD(CAMERA, "sensorPixelHeight", INT32, sensor_h),
    FIELD(ADDITIONAL, "camera_id", TEXT, camera_id),
    FIELD(ADDITIONAL, "timestamp_source", INT32, ts_source),
    FIELD(ADDITIONAL, "principal_point", TEXT, pp_note),
    FIELD(CLIP, "frameWidth", INT32, lens_w),
    FIELD(CLIP, "frameHeight", INT32, lens_h),
    FIELD(CLIP, "imuSampleRate", INT32, imu_rate),
    FIELD(CLIP, "recordFrameRate", REAL, record_fps),
    FIELD(CLIP, "sensorFrameRate", REAL, sensor_fps),
    FIELD(CLIP, "fileFrameRate", REAL, src_file_fps),
    FIELD(CLIP, "frameReadoutTimeUs", REAL, readout_us),
};
#undef FIELD

// The first header line fills the record from its "camera" and "clip"
// objects and the camera's additionalData; the crop ratio goes to the gather
// record. Returns -1 when the copy of additionalData cannot be made.
int header_fill(ImuData *imu, ImuGather *g, const JsonParser *p, int camera, int additional, int clip)
{
    const int objects[] = {camera, additional, clip};
    for (const HeaderField &f : HEADER_FIELDS) {
        const int v = json_find(p, objects[f.in], f.key);
        if (v < 0)
            continue;
        char *field = (char *)imu + f.offset;
        if (f.kind == TEXT)
            imu_json_text(p, v, field, f.bytes);
        else if (f.kind == INT32)
            *(int32_t *)field = imu_json_int32(p, v);
        else
            *(double *)field = imu_json_number_or0(p, v);
    }
    if (additional < 0)
        return 0;
    const JsonToken &t = p->tokens[additional];
    const size_t n = (size_t)(t.end - t.start);
    char *copy = (char *)imu_malloc(n + 1);
    if (!copy)
        return -1;
    memcpy(copy, p->text + t.start, n);
    copy[n] = 0;
    free(imu->additional);
    imu->additional = copy;
    int32_t sw = 0, sh = 0, cw = 0, ch = 0;
    if (size_text(p, json_find(p, additional, "stream_size"), &sw, &sh) &&
        size_text(p, json_find(p, additional, "buffer_crop"), &cw, &ch) && sh > 0 && ch > 0 && ch < sh)
        g->crop_ratio = (double)sh / (double)ch;
    return 0;
}

// A header line: sets the text's clock base, and fills the record when it is
// the first header line over all texts.
int header_line(ImuData *imu, ImuGather *g, const JsonParser *p, int header, double *clock_base)
{
    const int camera = json_find(p, header, "camera");
    int additional = json_find(p, camera, "additionalData");
    if (additional >= 0 && p->tokens[additional].kind != JSON_OBJECT)
        additional = -1;
    double base = 0;
    if (!time_value(p, json_find(p, additional, "clock_base_us"), 0, &base))
        base = 0;
    *clock_base = base;
    if (base != 0)
        imu->clock_base_files++;
    if (g->header_seen)
        return 0;
    g->header_seen = 1;
    // json_find gives -1 for members of anything but an object, so camera
    // and clip need no kind check of their own.
    return header_fill(imu, g, p, camera, additional, json_find(p, header, "clip"));
}

// The lens state of a frame from the first element of its "lens" array;
// the intrinsics are taken while the record has none.
void frame_lens(ImuData *imu, const JsonParser *p, int lens0, ImuSourceFrame *f)
{
    f->focal_mm = imu_json_float(p, json_find(p, lens0, "focalLengthMm"));
    f->f_number = imu_json_float(p, json_find(p, lens0, "fNumber"));
    f->focus_mm = imu_json_float(p, json_find(p, lens0, "focusDistanceMm"));
    if (imu->lens_ok)
        return;
    const int m = json_find(p, lens0, "cameraIntrinsicMatrix");
    if (m < 0 || p->tokens[m].kind != JSON_ARRAY)
        return;
    const double fx = imu_json_number_or0(p, json_at(p, m, 0));
    const double fy = imu_json_number_or0(p, json_at(p, m, 4));
    if (!(fx > 0 && fy > 0))
        return;
    imu->fx = fx;
    imu->fy = fy;
    imu->cx = imu_json_number_or0(p, json_at(p, m, 2));
    imu->cy = imu_json_number_or0(p, json_at(p, m, 5));
    imu->lens_ok = 1;
    vx_snprintf_c(imu->lens_from, sizeof imu->lens_from, "jsonl");
    const int c = json_find(p, json_find(p, lens0, "opencvStandard"), "coefficients");
    if (c >= 0) {
        imu->dist = 1;
        for (int i = 0; i < 5; i++)
            imu->k[i] = imu_json_number_or0(p, json_at(p, c, i));
    }
}

// The samples of a frame line's "imu" array.
int frame_samples(ImuData *imu, const JsonParser *p, int arr, double base)
{
    const int end = p->tokens[arr].next;
    for (int e = arr + 1; e < end; e = p->tokens[e].next) {
        if (p->tokens[e].kind != JSON_OBJECT)
            continue;
        // One pass over the element's members; the first of a repeated key
        // counts, as json_find would take it.
        int at[7] = {-1, -1, -1, -1, -1, -1, -1};
        const int obj_end = p->tokens[e].next;
        for (int k = e + 1; k + 1 < obj_end; k = p->tokens[k + 1].next) {
            const int slot = sample_slot(p, k);
            if (slot >= 0 && at[slot] < 0)
                at[slot] = k + 1;
        }
        double t = 0;
        if (!time_value(p, at[0], base, &t))
            continue;  // an element without a finite time is skipped
        ImuSample s;
        s.t_us = (int64_t)std::llround(t);
        for (int i = 0; i < 3; i++) {
            s.gyro[i] = imu_float(imu_json_number_or0(p, at[1 + i]) * DEG_TO_RAD);
            s.accel[i] = imu_json_float(p, at[4 + i]);
        }
        if (imu->sample_count < imu->sample_cap)
            imu->samples[imu->sample_count++] = s;
        else if (imu_sample_append(imu, &s) < 0)
            return -1;
    }
    return 0;
}

// A frame line: nothing without a start time; else one source frame record
// and its samples.
int frame_line(ImuData *imu, ImuGather *g, const JsonParser *p, int frame, double base)
{
    double start = 0, end = 0;
    if (!time_value(p, json_find(p, frame, "startTimestampUs"), base, &start))
        return 0;
    if (!time_value(p, json_find(p, frame, "endTimestampUs"), base, &end))
        end = start;
    ImuSourceFrame f = {};
    f.first_row_us = start;
    f.last_row_us = end > start ? end : start;
    f.exposure_us = imu_json_number_or0(p, json_find(p, frame, "exposureTimeUs"));
    f.iso = imu_json_int32(p, json_find(p, frame, "iso"));
    const int lens0 = json_at(p, json_find(p, frame, "lens"), 0);
    if (lens0 >= 0 && p->tokens[lens0].kind == JSON_OBJECT)
        frame_lens(imu, p, lens0, &f);
    if (imu_gather_append_frame(g, &f) < 0)
        return -1;
    const int samples = json_find(p, frame, "imu");
    if (samples >= 0 && p->tokens[samples].kind == JSON_ARRAY)
        return frame_samples(imu, p, samples, base);
    return 0;
}

}  // namespace

int imu_jsonl_read(ImuData *imu, ImuGather *g, const char *text, size_t length)
{
    JsonParser p = {};
    double clock_base = 0;
    int rc = 0;
    imu->files++;
    for (size_t pos = 0; pos < length && rc == 0;) {
        const char *nl = (const char *)memchr(text + pos, '\n', length - pos);
        const size_t line_end = nl ? (size_t)(nl - text) : length;
        size_t n = line_end - pos;
        while (n > 0 && (text[pos + n - 1] == ' ' || text[pos + n - 1] == '\r'))
            n--;
        const char *line = text + pos;
        pos = line_end + 1;
        if (n == 0)
            continue;
        if (json_parse_text(&p, line, n) < 0) {
            g->lines_failed++;
            continue;
        }
        if (p.tokens[0].kind != JSON_OBJECT)
            continue;
        const int header = json_find(&p, 0, "header");
        if (header >= 0 && p.tokens[header].kind == JSON_OBJECT)
            rc = header_line(imu, g, &p, header, &clock_base);
        const int frame = json_find(&p, 0, "frame");
        if (rc == 0 && frame >= 0 && p.tokens[frame].kind == JSON_OBJECT)
            rc = frame_line(imu, g, &p, frame, clock_base);
    }
    json_parser_free(&p);
    return rc;
}
