// .gcsv gyro logs: "key,value" lines up to the column line, then rows of
// up to seven numbers whose time column counts frames of the clip.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/base/vx_base.h"
#include "core/develop/imu/imu_internal.h"
#include "core/develop/imu/imu_text.h"

namespace {

constexpr double STANDARD_GRAVITY = 9.80665;
// Keeps a row whose time lands a rounding error below a frame boundary in
// the frame that starts there.
constexpr double FRAME_EPSILON = 1e-9;
constexpr int ROW_NUMBERS = 7;

// Settings of one log, reset at the start of every text.
struct LogScales {
    double tscale = 0.001;  // seconds per time unit
    double gscale = 1;
    double ascale = 1;      // in g
    double fps = 0;         // 0: the table's rate
    double stretch = 1;     // time_stretch
};

inline bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A number as the C conversion reads it: leading white space skipped, the
// longest prefix taken. Returns the bytes used (0: none) and a finite value;
// an infinite or NaN result counts as no number.
size_t c_number(const char *s, const char *end, double *out)
{
    const char *q = s;
    while (q < end && is_c_space(*q))
        q++;
    double v = 0;
    const size_t used = vx_strtod_c(q, end, &v);
    if (used == 0 || !std::isfinite(v))
        return 0;
    *out = v;
    return (size_t)(q - s) + used;
}

bool value_number(const char *s, const char *end, double *out) { return c_number(s, end, out) > 0; }

void value_text(const char *s, const char *end, char *out, size_t size)
{
    size_t n = (size_t)(end - s);
    if (n > size - 1)
        n = size - 1;
    memcpy(out, s, n);
    out[n] = 0;
}

bool key_is(const char *k, size_t n, const char *name) { return strlen(name) == n && memcmp(k, name, n) == 0; }

// Text keys: the value's bytes cut to the field, some only into an empty
// field.
struct TextKey {
    const char *key;
    size_t offset;  // in ImuData
    size_t bytes;
    bool when_empty;
};
#define TEXT_KEY(key, member, when_empty) {key, offsetof(ImuData, member), sizeof(ImuData::member), when_empty}
const TextKey TEXT_KEYS[] = {
    TEXT_KEY("orientation", orientation, true),
    TEXT_KEY("ois", ois, true),
    TEXT_KEY("camera_id", camera_id, true),
    TEXT_KEY("id", camera_model, true),
    TEXT_KEY("intrinsics_source", intrinsics_source, false),
};
#undef TEXT_KEY

// Lens keys in the order of their members: fx, fy, cx, cy, then k[0..4] as
// k1, k2, p1, p2, k3.
const char *const LENS_KEYS[] = {"fx", "fy", "cx", "cy", "k1", "k2", "p1", "p2", "k3"};

void key_line(ImuData *imu, LogScales *sc, const char *line, const char *end)
{
    const char *comma = (const char *)memchr(line, ',', (size_t)(end - line));
    const char *v = comma ? comma + 1 : end;
    const size_t kn = (size_t)((comma ? comma : end) - line);
    double x = 0;
    const bool num = value_number(v, end, &x);
    for (const TextKey &k : TEXT_KEYS) {
        if (!key_is(line, kn, k.key))
            continue;
        char *field = (char *)imu + k.offset;
        if (!k.when_empty || !field[0])
            value_text(v, end, field, k.bytes);
        return;
    }
    if (key_is(line, kn, "tscale"))
        sc->tscale = num ? x : 0.001;
    else if (key_is(line, kn, "gscale"))
        sc->gscale = num ? x : 1;
    else if (key_is(line, kn, "ascale"))
        sc->ascale = num ? x : 1;
    else if (key_is(line, kn, "fps"))
        sc->fps = num ? x : 0;
    else if (key_is(line, kn, "time_stretch")) {
        sc->stretch = num && x > 0 ? x : 1;
        if (sc->stretch != 1 && imu->time_stretch == 0)
            imu->time_stretch = sc->stretch;
    } else if (key_is(line, kn, "frame_readout_time")) {
        if (!(imu->readout_us > 0))
            imu->readout_us = num ? x * 1000 : 0;
    } else if (key_is(line, kn, "timestamp_source")) {
        imu->ts_source = num && x > -2147483649.0 && x < 2147483648.0 ? (int32_t)x : 0;
    } else {
        double *const lens_fields[] = {&imu->fx,   &imu->fy,   &imu->cx,   &imu->cy,  &imu->k[0],
                                       &imu->k[1], &imu->k[2], &imu->k[3], &imu->k[4]};
        for (int i = 0; i < 9; i++) {
            if (!key_is(line, kn, LENS_KEYS[i]))
                continue;
            if (imu->lens_ok && strcmp(imu->lens_from, "gcsv") != 0)
                return;
            *lens_fields[i] = num ? x : 0;
            if (i == 4)
                imu->dist = 1;
            if (imu->fx > 0 && imu->fy > 0 && !imu->lens_ok) {
                imu->lens_ok = 1;
                vx_snprintf_c(imu->lens_from, sizeof imu->lens_from, "gcsv");
            }
            return;
        }
    }
}

// The first table entry with this number, or -1.
int32_t find_number(const ImuFrameTable *t, int64_t number)
{
    int32_t lo = 0, hi = t->count;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (t->entries[mid].number < number)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < t->count && t->entries[lo].number == number ? lo : -1;
}

// The sample time of a row: its frame's presentation time plus the fraction
// of the time to the next frame number (else from the previous one, else one
// grid step). false when the row has no frame.
bool row_time(const ImuFrameTable *t, const LogScales *sc, double fps, double row_t, int64_t *out)
{
    if (!(sc->tscale > 0))
        return false;  // a time scale that does not move forward places no row
    const double p = row_t * sc->tscale * fps;
    if (!std::isfinite(p))
        return false;
    const double whole = std::floor(p + FRAME_EPSILON);
    // Whole numbers of magnitude below 2^63 convert exactly.
    if (!(whole > -9223372036854775808.0 && whole < 9223372036854775808.0))
        return false;
    int64_t number = 0;
    if (__builtin_add_overflow((int64_t)whole, t->base, &number))
        return false;
    double frac = p - whole;
    if (frac < 0)
        frac = 0;
    const int32_t i = find_number(t, number);
    if (i < 0)
        return false;
    const double at = (double)t->entries[i].time_us;
    double step = t->step_us;
    int32_t j = -1;
    if (number < INT64_MAX && (j = find_number(t, number + 1)) >= 0)
        step = (double)t->entries[j].time_us - at;
    else if (number > INT64_MIN && (j = find_number(t, number - 1)) >= 0)
        step = at - (double)t->entries[j].time_us;
    const double us = at + step * frac;
    if (!std::isfinite(us) || std::fabs(us) > IMU_TIME_LIMIT_US)
        return false;
    *out = (int64_t)std::llround(us);
    return true;
}

// One data row: up to seven numbers, each after one comma.
int data_row(ImuData *imu, ImuGather *g, const ImuFrameTable *t, const LogScales *sc, double fps, const char *line,
             const char *end)
{
    double v[ROW_NUMBERS] = {};
    int n = 0;
    for (const char *q = line; n < ROW_NUMBERS;) {
        const size_t used = c_number(q, end, &v[n]);
        if (used == 0)
            break;
        n++;
        q += used;
        if (q >= end || *q != ',')
            break;
        q++;
    }
    if (n < 4)
        return 0;
    ImuSample s = {};
    if (!row_time(t, sc, fps, v[0], &s.t_us)) {
        g->rows_no_frame++;
        return 0;
    }
    for (int i = 0; i < 3; i++) {
        s.gyro[i] = imu_float(v[1 + i] * sc->gscale * sc->stretch);
        s.accel[i] = n == ROW_NUMBERS ? imu_float(v[4 + i] * sc->ascale * STANDARD_GRAVITY) : 0.0f;
    }
    if (imu_sample_append(imu, &s) < 0)
        return -1;
    imu->src_frames++;
    return 0;
}

}  // namespace

int imu_gcsv_read(ImuData *imu, ImuGather *g, const ImuFrameTable *table, const char *text, size_t length)
{
    LogScales sc;
    bool header = true;
    double fps = 0;
    imu->files++;
    for (size_t pos = 0; pos < length;) {
        const char *nl = (const char *)memchr(text + pos, '\n', length - pos);
        const size_t line_end = nl ? (size_t)(nl - text) : length;
        const char *line = text + pos;
        const char *end = text + line_end;
        if (end > line && end[-1] == '\r')
            end--;
        pos = line_end + 1;
        if (!header) {
            if (data_row(imu, g, table, &sc, fps, line, end) < 0)
                return -1;
        } else if (end - line >= 2 && line[0] == 't' && line[1] == ',') {
            header = false;
            fps = sc.fps > 0 ? sc.fps : table->fps > 0 ? table->fps : 30;
            if (imu->gcsv_fps == 0)
                imu->gcsv_fps = fps;
        } else {
            key_line(imu, &sc, line, end);
        }
    }
    return 0;
}
