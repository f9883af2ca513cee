// .jsonl IMU sidecars: a header line with the camera and clip description,
// then one line per frame with its timing, lens state and the IMU samples
// since the previous frame.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/container/vx_base.h"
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

// The first header line fills the record from its "camera" and "clip"
// objects; the crop ratio goes to the gather record. Returns -1 when the
// copy of additionalData cannot be made.
int header_fill(ImuData *imu, ImuGather *g, const JsonParser *p, int camera, int additional, int clip)
{
    if (camera >= 0) {
        imu_json_text(p, json_find(p, camera, "cameraBrand"), imu->camera_brand, 64);
        imu_json_text(p, json_find(p, camera, "cameraModel"), imu->camera_model, 64);
        imu_json_text(p, json_find(p, camera, "firmwareVersion"), imu->firmware, 64);
        imu_json_text(p, json_find(p, camera, "lensBrand"), imu->lens_brand, 64);
        imu_json_text(p, json_find(p, camera, "lensModel"), imu->lens_model, 64);
        imu_json_text(p, json_find(p, camera, "imuOrientation"), imu->orientation, 8);
        const struct {
            const char *key;
            int32_t *field;
        } ints[] = {{"pixelPitchXNm", &imu->pitch_x},
                    {"pixelPitchYNm", &imu->pitch_y},
                    {"sensorPixelWidth", &imu->sensor_w},
                    {"sensorPixelHeight", &imu->sensor_h}};
        for (const auto &f : ints) {
            const int v = json_find(p, camera, f.key);
            if (v >= 0)
                *f.field = imu_json_int32(p, v);
        }
    }
    if (additional >= 0) {
        const JsonToken &t = p->tokens[additional];
        const size_t n = (size_t)(t.end - t.start);
        char *copy = (char *)malloc(n + 1);
        if (!copy)
            return -1;
        memcpy(copy, p->text + t.start, n);
        copy[n] = 0;
        free(imu->additional);
        imu->additional = copy;
        imu_json_text(p, json_find(p, additional, "camera_id"), imu->camera_id, 16);
        const int ts = json_find(p, additional, "timestamp_source");
        if (ts >= 0)
            imu->ts_source = imu_json_int32(p, ts);
        imu_json_text(p, json_find(p, additional, "principal_point"), imu->pp_note, 160);
        int32_t sw = 0, sh = 0, cw = 0, ch = 0;
        if (size_text(p, json_find(p, additional, "stream_size"), &sw, &sh) &&
            size_text(p, json_find(p, additional, "buffer_crop"), &cw, &ch) && sh > 0 && ch > 0 && ch < sh)
            g->crop_ratio = (double)sh / (double)ch;
    }
    if (clip >= 0) {
        const struct {
            const char *key;
            int32_t *field;
        } ints[] = {{"frameWidth", &imu->lens_w}, {"frameHeight", &imu->lens_h}, {"imuSampleRate", &imu->imu_rate}};
        for (const auto &f : ints) {
            const int v = json_find(p, clip, f.key);
            if (v >= 0)
                *f.field = imu_json_int32(p, v);
        }
        const struct {
            const char *key;
            double *field;
        } reals[] = {{"recordFrameRate", &imu->record_fps},
                     {"sensorFrameRate", &imu->sensor_fps},
                     {"fileFrameRate", &imu->src_file_fps},
                     {"frameReadoutTimeUs", &imu->readout_us}};
        for (const auto &f : reals) {
            const int v = json_find(p, clip, f.key);
            if (v >= 0)
                *f.field = imu_json_number_or0(p, v);
        }
    }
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
