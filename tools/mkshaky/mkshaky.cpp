// mkshaky OUTDIR [options]: a shaky test clip whose camera path is known.
// A textured scene (checkers, dots, dark vertical bars) on the plane at
// infinity is seen through a camera turning along a slow pan plus a pan-
// and-tilt shake; every row is taken at its own readout time (rolling
// shutter) by the homography K R K^-1 of the camera's orientation then,
// mosaicked into 12-bit frames. Written into OUTDIR:
//   NAME.zip          RAW-ZIP: the frames, NAME.jsonl and clip.frames.csv
//   NAME.jsonl        gyro sidecar: header, per frame its row times,
//                     exposure, intrinsics and the gyro samples of the
//                     same path (axis text "XYZ")
//   NAME.frames.csv   frame index (sensor timestamps)
//   NAME.truth.json   the path's parameters and the expected motion
// With --format lirvo, NAME.lirvo instead of the RAW-ZIP and its sidecars:
// coded frames stamped at their sensor times, the same gyro samples in the
// recording's own gyro chunks (rad/s, axis text "XYZ"), exposure and
// rolling-shutter skew in every frame's metadata, and a lens profile of
// the same intrinsics without distortion.
// Standard options: 640x360, 90 frames at 30 fps, gyro at 1 kHz, readout
// 20 ms, pan 5 deg/s, shake +-1 deg at 6 Hz.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/dngbuild/bayer_scene.h"
#include "tools/mklirvo/lirvo_writer.h"
#include "tools/mkrawzip/rawzip_build.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double DEG = PI / 180;

struct Shaky {
    std::string name = "shaky";
    int width = 640, height = 360, frames = 90;
    double fps = 30, imu_hz = 1000, readout_us = 20000, exposure_us = 8000;
    double pan_dps = 5, shake_deg = 1, shake_hz = 6;
    double focal_px = 520;  // fx = fy; the principal point in the middle
    long long t0_us = 2000000;  // first row of frame 0, sensor clock
};

// The camera's orientation at t (seconds from frame 0's first row): a turn
// about the picture's vertical axis (pan plus shake), then about its
// horizontal axis (tilt shake). Quaternion (w, x, y, z), Hamilton product.
void orientation(const Shaky &s, double t, double q[4])
{
    const double w = 2 * PI * s.shake_hz;
    const double pan = (s.pan_dps * t + s.shake_deg * std::sin(w * t)) * DEG;
    const double tilt = s.shake_deg * std::sin(w * t + 1.1) * DEG;
    const double a[4] = {std::cos(pan / 2), 0, std::sin(pan / 2), 0};
    const double b[4] = {std::cos(tilt / 2), std::sin(tilt / 2), 0, 0};
    q[0] = a[0] * b[0] - a[2] * b[2];
    q[1] = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
    q[2] = a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
    q[3] = a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
}

// The body rates (rad/s about the picture's x, y, z) by a central
// difference: 2 vec(conj(q(t - h)) (x) q(t + h)) / 2h.
void body_rates(const Shaky &s, double t, double out[3])
{
    const double h = 1e-5;
    double a[4], b[4];
    orientation(s, t - h, a);
    orientation(s, t + h, b);
    const double c[4] = {a[0], -a[1], -a[2], -a[3]};
    out[0] = 2 * (c[0] * b[1] + c[1] * b[0] + c[2] * b[3] - c[3] * b[2]) / (2 * h);
    out[1] = 2 * (c[0] * b[2] - c[1] * b[3] + c[2] * b[0] + c[3] * b[1]) / (2 * h);
    out[2] = 2 * (c[0] * b[3] + c[1] * b[2] - c[2] * b[1] + c[3] * b[0]) / (2 * h);
}

void rotation_matrix(const double q[4], double r[9])
{
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                         2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                         2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
    memcpy(r, m, sizeof m);
}

// The scene at (u, v) of the reference view: grey checkers of 40 px with a
// bright dot in each, and a dark bar 10 px wide every 200 px.
double scene(double u, double v)
{
    const double bu = u - 200 * std::floor(u / 200);
    if (bu >= 95 && bu < 105)
        return 0.03;
    const long long cu = (long long)std::floor(u / 40), cv = (long long)std::floor(v / 40);
    const double du = u - (cu * 40 + 20), dv = v - (cv * 40 + 20);
    if (du * du + dv * dv < 25 && bu > 20 && bu < 180)
        return 0.85;
    return ((cu + cv) & 1) ? 0.55 : 0.25;
}

// Frame k's first-row time in microseconds on the sensor clock.
double frame_start_us(const Shaky &s, int k)
{
    return (double)s.t0_us + std::nearbyint(k * 1e6 / s.fps);
}

// Frame k as grey values: row y at the middle of its exposure, each pixel
// the mean of 2 x 2 samples of the scene through K R K^-1.
std::vector<double> render(const Shaky &s, int k)
{
    const double f = s.focal_px, cx = (s.width - 1) / 2.0, cy = (s.height - 1) / 2.0;
    std::vector<double> out((size_t)s.width * s.height);
    for (int y = 0; y < s.height; y++) {
        const double t_us = frame_start_us(s, k) + (double)y / (s.height - 1) * s.readout_us - s.exposure_us / 2;
        double q[4], r[9];
        orientation(s, (t_us - (double)s.t0_us) / 1e6, q);
        rotation_matrix(q, r);
        for (int x = 0; x < s.width; x++) {
            double sum = 0;
            for (int j = 0; j < 4; j++) {
                const double px = x - 0.25 + 0.5 * (j & 1), py = y - 0.25 + 0.5 * (j >> 1);
                const double d[3] = {(px - cx) / f, (py - cy) / f, 1};
                const double e[3] = {r[0] * d[0] + r[1] * d[1] + r[2] * d[2], r[3] * d[0] + r[4] * d[1] + r[5] * d[2],
                                     r[6] * d[0] + r[7] * d[1] + r[8] * d[2]};
                sum += scene(cx + f * e[0] / e[2], cy + f * e[1] / e[2]);
            }
            out[(size_t)y * s.width + x] = sum / 4;
        }
    }
    return out;
}

// The grey frame as 12-bit RGGB samples (black 256, white 4095).
DngbSpec frame_dng(const Shaky &s, int k)
{
    BayerRaw raw;
    DngbSpec spec = bayer_dng(BAYER_FLAT, s.width, s.height, raw);
    const std::vector<double> grey = render(s, k);
    for (size_t i = 0; i < grey.size(); i++) {
        const double v = raw.black[0] + grey[i] * 0.9 * (raw.white - raw.black[0]);
        spec.samples[i] = (uint16_t)std::lround(std::fmin(std::fmax(v, 0), raw.white));
    }
    spec.frame_rate_num = (int32_t)std::lround(s.fps);
    spec.frame_rate_den = 1;
    return spec;
}

// The gyro samples of the path, from one frame before the first to two
// after the last, at the IMU rate: time (us, sensor clock) and the rates in
// the sidecar's axes ("XYZ": the picture's x turns with gyro Y, its y with
// gyro X, all negated), in rad/s.
struct GyroSample {
    double t_us;
    double g[3];
};

std::vector<GyroSample> gyro_samples(const Shaky &s)
{
    std::vector<GyroSample> out;
    const double step_us = 1e6 / s.imu_hz;
    const double first = frame_start_us(s, 0) - 1e6 / s.fps, last = frame_start_us(s, s.frames - 1) + 2e6 / s.fps;
    for (long long i = 0;; i++) {
        const double t = first + (double)i * step_us;
        if (t > last)
            break;
        double w[3];
        body_rates(s, (t - (double)s.t0_us) / 1e6, w);
        out.push_back({t, {-w[1], -w[0], -w[2]}});
    }
    return out;
}

std::string jsonl_text(const Shaky &s)
{
    char buf[512];
    std::string out;
    snprintf(buf, sizeof buf,
             "{\"header\":{\"camera\":{\"cameraBrand\":\"Vxraw\",\"cameraModel\":\"Shaky\",\"imuOrientation\":\"XYZ\","
             "\"additionalData\":{\"camera_id\":\"0\",\"timestamp_source\":1,\"stream_size\":\"%dx%d\","
             "\"buffer_crop\":\"%dx%d\"}},\"clip\":{\"frameWidth\":%d,\"frameHeight\":%d,\"recordFrameRate\":%g,"
             "\"sensorFrameRate\":%g,\"fileFrameRate\":%g,\"imuSampleRate\":%d,\"frameReadoutTimeUs\":%.1f}}}\n",
             s.width, s.height, s.width, s.height, s.width, s.height, s.fps, s.fps, s.fps, (int)s.imu_hz,
             s.readout_us);
    out += buf;
    // Gyro samples from one frame before the first to two after the last,
    // each written with the frame that started last at or before it.
    const std::vector<GyroSample> gyro = gyro_samples(s);
    size_t i = 0;
    for (int k = 0; k < s.frames; k++) {
        const double start = frame_start_us(s, k);
        snprintf(buf, sizeof buf,
                 "{\"frame\":{\"startTimestampUs\":%.0f,\"endTimestampUs\":%.0f,\"exposureTimeUs\":%.1f,\"iso\":100,"
                 "\"lens\":[{\"focalLengthMm\":4.3,\"fNumber\":1.8,\"focusDistanceMm\":1200.0,"
                 "\"cameraIntrinsicMatrix\":[%.3f,0.0,%.3f,0.0,%.3f,%.3f,0.0,0.0,1.0]}],\"imu\":[",
                 start, start + s.readout_us, s.exposure_us, s.focal_px, (s.width - 1) / 2.0, s.focal_px,
                 (s.height - 1) / 2.0);
        out += buf;
        const double next = k + 1 < s.frames ? frame_start_us(s, k + 1) : 1e300;
        bool first_sample = true;
        for (; i < gyro.size() && gyro[i].t_us < next; i++) {
            const GyroSample &g = gyro[i];
            snprintf(buf, sizeof buf,
                     "%s{\"sampleTimestampUs\":%.0f,\"gyroscopeX\":%.9g,\"gyroscopeY\":%.9g,\"gyroscopeZ\":%.9g,"
                     "\"accelerometerX\":0.0,\"accelerometerY\":9.8,\"accelerometerZ\":0.0}",
                     first_sample ? "" : ",", g.t_us, g.g[0] / DEG, g.g[1] / DEG, g.g[2] / DEG);
            out += buf;
            first_sample = false;
        }
        out += "]}}\n";
    }
    return out;
}

// The index rows: each frame's sensor timestamp, the start of the exposure
// of its first row.
std::string frames_csv(const Shaky &s)
{
    std::string out = "name,sensor_timestamp_ns,slot\n";
    char buf[128];
    for (int k = 0; k < s.frames; k++) {
        snprintf(buf, sizeof buf, "frame_%08d.dng,%.0f,%d\n", k, (frame_start_us(s, k) - s.exposure_us) * 1000, k);
        out += buf;
    }
    return out;
}

std::string truth_json(const Shaky &s)
{
    char buf[1024];
    snprintf(buf, sizeof buf,
             "{\"width\":%d,\"height\":%d,\"frames\":%d,\"fps\":%g,\"imuHz\":%g,\"readoutUs\":%g,\"exposureUs\":%g,"
             "\"panDps\":%g,\"shakeDeg\":%g,\"shakeHz\":%g,\"fx\":%g,\"fy\":%g,\"cx\":%g,\"cy\":%g,"
             "\"panPxPerFrame\":%.6f,\"shakePxAmplitude\":%.6f,\"barSpacingPx\":200,\"barWidthPx\":10}\n",
             s.width, s.height, s.frames, s.fps, s.imu_hz, s.readout_us, s.exposure_us, s.pan_dps, s.shake_deg,
             s.shake_hz, s.focal_px, s.focal_px, (s.width - 1) / 2.0, (s.height - 1) / 2.0,
             s.focal_px * std::tan(s.pan_dps * DEG / s.fps), s.focal_px * std::tan(s.shake_deg * DEG));
    return buf;
}

// Frame k's 12-bit samples (black 256, white 4095), one value per photosite
// of the grey picture.
int lirvo_samples(void *user, u32 index, int width, int height, std::vector<u16> *out, char *err, int errlen)
{
    const Shaky &s = *(const Shaky *)user;
    if (width != s.width || height != s.height) {
        snprintf(err, (size_t)errlen, "frame %dx%d, clip %dx%d", width, height, s.width, s.height);
        return -1;
    }
    const std::vector<double> grey = render(s, (int)index);
    for (size_t i = 0; i < grey.size(); i++)
        (*out)[i] = (uint16_t)std::lround(std::fmin(std::fmax(256 + grey[i] * 0.9 * (4095 - 256), 0), 4095));
    return 0;
}

std::string lens_profile_json(const Shaky &s)
{
    char buf[1024];
    snprintf(buf, sizeof buf,
             "{\"name\":\"mkshaky pinhole\",\"camera_brand\":\"Vxraw\",\"camera_model\":\"Shaky\","
             "\"calib_dimension\":{\"w\":%d,\"h\":%d},\"frame_readout_time\":%.3f,\"fps\":%g,"
             "\"fisheye_params\":{\"camera_matrix\":[[%.3f,0.0,%.3f],[0.0,%.3f,%.3f],[0.0,0.0,1.0]],"
             "\"distortion_coeffs\":[0.0,0.0,0.0,0.0]}}",
             s.width, s.height, s.readout_us / 1000, s.fps, s.focal_px, (s.width - 1) / 2.0, s.focal_px,
             (s.height - 1) / 2.0);
    return buf;
}

void put_f32(u8 *p, double v)
{
    const float f = (float)v;
    memcpy(p, &f, 4);
}

// NAME.lirvo: frame k stamped at its sensor time (first row minus the
// exposure), its gyro samples in a chunk after it.
int write_lirvo(const Shaky &s, const std::string &path, char *err, int errlen)
{
    if (s.fps != std::floor(s.fps)) {
        snprintf(err, (size_t)errlen, "--format lirvo needs a whole frame rate");
        return -1;
    }
    LwClipSpec c;
    lw_preset("frames", &c);
    c.frames = (u32)s.frames;
    c.fps_num = (u32)s.fps;
    c.fps_den = 1;
    c.hdr.capture_num = c.hdr.nominal_num = c.fps_num;
    c.hdr.capture_den = c.hdr.nominal_den = 1;
    c.t0_ns = (u64)std::llround((frame_start_us(s, 0) - s.exposure_us) * 1000);
    c.frame.width = (u16)s.width;
    c.frame.height = (u16)s.height;
    c.frame.rows = 24;
    c.frame.slices = (u16)((s.height + 23) / 24);
    c.hdr.sensor_w = (u16)s.width;
    c.hdr.sensor_h = (u16)s.height;
    c.hdr.white = 4095;
    for (u32 &b : c.hdr.black)
        b = 256;
    u8 b[32] = {};
    vx_put_le32(b, 4095);
    for (int i = 0; i < 4; i++)
        vx_put_le32(b + 4 + 4 * i, 256);
    for (LwBlobSpec &m : c.blobs)
        if (m.kind == 6) {
            LwFieldList f;
            f.bytes = m.payload;
            if (f.set(4226, b, 20))
                m.payload = f.bytes;
        }
    lw_set_full_area(&c);
    vx_put_le32(b, 12);
    c.header_fields.set(4109, b, 4);
    c.header_fields.add_text(4161, "XYZ");
    put_f32(b, s.imu_hz);
    c.header_fields.add(4160, b, 4);
    LwBlobSpec lens;
    lens.kind = 4;
    lens.id = 1;
    const std::string profile = lens_profile_json(s);
    lens.payload.assign(profile.begin(), profile.end());
    c.blobs.push_back(lens);
    // Every metadata record: exposure, skew and the 12-bit levels.
    vx_put_le64(b, (u64)std::llround(s.exposure_us * 1000));
    c.meta_fields.add(1, b, 8);
    vx_put_le64(b, (u64)std::llround(s.readout_us * 1000));
    c.meta_fields.add(12, b, 8);
    for (int i = 0; i < 4; i++)
        put_f32(b + 4 * i, 256);
    c.meta_fields.add(5, b, 16);
    vx_put_le32(b, 4095);
    c.meta_fields.add(6, b, 4);
    c.coded = true;
    c.coding.bits = 12;
    c.coding.samples = lirvo_samples;
    c.coding.samples_user = (void *)&s;
    // The gyro chunks: samples before frame k + 1's start go after frame k.
    const std::vector<GyroSample> gyro = gyro_samples(s);
    size_t at = 0;
    for (int k = 0; k < s.frames && at < gyro.size(); k++) {
        const double end = k + 1 < s.frames ? frame_start_us(s, k + 1) : 1e300;
        std::vector<u8> recs;
        u64 ts = 0;
        for (; at < gyro.size() && gyro[at].t_us < end; at++) {
            u8 r[32] = {};
            ts = (u64)std::llround(gyro[at].t_us * 1000);
            vx_put_le64(r, ts);
            for (int a = 0; a < 3; a++)
                put_f32(r + 8 + 4 * a, gyro[at].g[a]);
            put_f32(r + 24, 9.8);  // accelerometer y
            recs.insert(recs.end(), r, r + 32);
        }
        if (recs.empty())
            continue;
        LwExtraChunk x;
        x.before_frame = (u32)k + 1;
        x.chunk = lw_gyro_chunk((u32)c.extras.size(), (u32)(recs.size() / 32), 1, 32, recs, ts);
        c.extras.push_back(x);
    }
    LwManifest m;
    return lw_write_clip(path.c_str(), c, &m, err, errlen);
}

bool write_text(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
}

bool parse_number(const char *text, double lo, double hi, double *out)
{
    char *end = nullptr;
    const double v = strtod(text, &end);
    if (end == text || *end || !(v >= lo && v <= hi))
        return false;
    *out = v;
    return true;
}

const char k_usage[] =
    "usage: mkshaky OUTDIR [--name N] [--frames N] [--size WxH] [--fps F] [--imu-hz F] [--readout-us U]\n"
    "               [--pan-dps D] [--shake-deg D] [--shake-hz F] [--focal-px F] [--format zip|lirvo]\n";

}  // namespace

int main(int argc, char **argv)
{
    Shaky s;
    const char *outdir = nullptr;
    bool lirvo = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        double n = 0;
        bool ok = true;
        if (a[0] != '-') {
            ok = !outdir;
            outdir = argv[i];
            continue;
        }
        if (!v) {
            ok = false;
        } else if (a == "--name") {
            s.name = v;
        } else if (a == "--frames") {
            ok = parse_number(v, 2, 100000, &n);
            s.frames = (int)n;
        } else if (a == "--size") {
            ok = sscanf(v, "%dx%d", &s.width, &s.height) == 2 && s.width >= 16 && s.height >= 16 &&
                 s.width <= 8192 && s.height <= 8192 && s.width % 2 == 0 && s.height % 2 == 0;
        } else if (a == "--fps") {
            ok = parse_number(v, 1, 1000, &s.fps);
        } else if (a == "--imu-hz") {
            ok = parse_number(v, 10, 100000, &s.imu_hz);
        } else if (a == "--readout-us") {
            ok = parse_number(v, 0, 1e6, &s.readout_us);
        } else if (a == "--pan-dps") {
            ok = parse_number(v, -360, 360, &s.pan_dps);
        } else if (a == "--shake-deg") {
            ok = parse_number(v, 0, 30, &s.shake_deg);
        } else if (a == "--shake-hz") {
            ok = parse_number(v, 0, 100, &s.shake_hz);
        } else if (a == "--focal-px") {
            ok = parse_number(v, 10, 1e5, &s.focal_px);
        } else if (a == "--format") {
            lirvo = !strcmp(v, "lirvo");
            ok = lirvo || !strcmp(v, "zip");
        } else {
            ok = false;
        }
        if (!ok) {
            fputs(k_usage, stderr);
            return 2;
        }
        i++;
    }
    if (!outdir) {
        fputs(k_usage, stderr);
        return 2;
    }
    const std::string base = std::string(outdir) + "/" + s.name;
    if (lirvo) {
        char err[512] = "";
        if (!write_text(base + ".truth.json", truth_json(s)) || write_lirvo(s, base + ".lirvo", err, sizeof err) != 0) {
            fprintf(stderr, "mkshaky: %s\n", err[0] ? err : "cannot write the clip");
            return 1;
        }
        printf("%s.lirvo\n", base.c_str());
        return 0;
    }
    const std::string jsonl = jsonl_text(s), csv = frames_csv(s);
    if (!write_text(base + ".jsonl", jsonl) || !write_text(base + ".frames.csv", csv) ||
        !write_text(base + ".truth.json", truth_json(s))) {
        fprintf(stderr, "mkshaky: cannot write into %s\n", outdir);
        return 1;
    }
    RzSpec spec;
    spec.count = s.frames;
    spec.first = 0;
    spec.dng.width = (uint32_t)s.width;
    spec.dng.height = (uint32_t)s.height;
    spec.frame_dng = [&](const RzFrameInfo &f, DngbSpec &d) { d = frame_dng(s, f.slot); };
    RzExtra side;
    side.name = s.name + ".jsonl";
    side.data.assign(jsonl.begin(), jsonl.end());
    spec.extras.push_back(side);
    RzExtra index;
    index.name = "clip.frames.csv";
    index.data.assign(csv.begin(), csv.end());
    spec.extras.push_back(index);
    std::string err;
    if (rz_write(base + ".zip", spec, nullptr, &err) != 0) {
        fprintf(stderr, "mkshaky: %s\n", err.c_str());
        return 1;
    }
    printf("%s.zip\n", base.c_str());
    return 0;
}
