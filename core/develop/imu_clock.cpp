// The accessors of a loaded ImuData: time mapping through the clock
// anchors, per-frame timing, the lens for the development output and the
// IMU report.
#include "core/develop/imu_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/base/json_buf.h"
#include "core/develop/imu/imu_internal.h"

namespace {

// Timeline time per unit of sensor time for a pseudo clock: 120 fps captured and 24 fps out give
// 5, so one sensor second spans five timeline seconds. The result is always positive, since the
// inverse mapping divides by it; an unknown rate gives 1.
double pseudo_ratio(const ImuData *imu)
{
    return imu->capture_fps > 0 && imu->fps_out > 0 ? imu->capture_fps / imu->fps_out : 1;
}

// Keeps the reciprocals in the inverse mapping finite: a slope of zero or below counts as 1.
double positive_or1(double s) { return s > 0 ? s : 1; }

// Linear interpolation through the anchors (from[] to to[]), with the
// slopes s0 before the first and s1 after the last.
double through_anchors(const double *from, const double *to, int n, double t, double s0, double s1)
{
    // A single anchor has no segment to interpolate, so s0 then serves both sides of it and s1
    // goes unused.
    if (t <= from[0] || n == 1)
        return to[0] + (t - from[0]) * s0;
    if (t >= from[n - 1])
        return to[n - 1] + (t - from[n - 1]) * s1;
    // The two returns above leave t strictly inside the anchors, so j lies in 1..n-1. With from =
    // {0, 100, 200}, t = 100 gives j = 2 and the result is exactly to[1]. from[] must ascend; as
    // from[j - 1] <= t < from[j], the divisor is never zero.
    const int j = (int)(std::upper_bound(from, from + n, t) - from);
    return to[j - 1] + (t - from[j - 1]) * (to[j] - to[j - 1]) / (from[j] - from[j - 1]);
}

}  // namespace

double imu_sensor_to_timeline_us(const ImuData *imu, double t)
{
    // The pseudo ratio takes precedence over any anchors; with neither, both clocks count as the
    // same.
    if (imu->pseudo)
        return t * pseudo_ratio(imu);
    if (imu->anchors < 1)
        return t;
    return through_anchors(imu->anchor_x, imu->anchor_y, imu->anchors, t, imu->slope0, imu->slope1);
}

// Takes the same branches in the same order as imu_sensor_to_timeline_us; a change to one needs
// its counterpart in the other, or the two stop being inverses.
double imu_timeline_to_sensor_us(const ImuData *imu, double t)
{
    if (imu->pseudo)
        return t / pseudo_ratio(imu);
    if (imu->anchors < 1)
        return t;
    // The anchor arrays swap roles and the end slopes become reciprocals, so anchor_y has to
    // ascend just as anchor_x does.
    return through_anchors(imu->anchor_y, imu->anchor_x, imu->anchors, t, 1 / positive_or1(imu->slope0),
                           1 / positive_or1(imu->slope1));
}

void imu_frame_timing(const ImuData *imu, const Timeline *tl, int frame, ImuFrameTiming *out)
{
    memset(out, 0, sizeof *out);
    out->frame = frame;
    // Both frame counts are checked because the index goes into frame_recs and into the timeline's
    // frame_us.
    if (frame < 0 || frame >= imu->frames || frame >= tl->frames || !imu->frame_recs)
        return;
    // The output rows' share of the readout and the rows above them.
    double c0 = 1, c1 = 0;
    // These shares need imu_lens_for_output to have run first; otherwise the whole readout is
    // reported. An output covering 2400 of 3000 rows from row 300 gives c0 = 0.8 and c1 = 0.1.
    if (imu->readout_us > 0 && imu->out.ok) {
        c0 = imu->out.readout_us / imu->readout_us;
        c1 = imu->out.row_us / imu->readout_us;
    }
    const ImuFrameRecord &fr = imu->frame_recs[frame];
    if (fr.timed) {
        const ImuSourceFrame &r = fr.rec;
        out->real = 1;
        // The record's row times mark the end of exposure, so the exposure is subtracted to get
        // the start. Rows from 10000 to 30000 us with c1 = 0.1 and a 5000 us exposure start at
        // 10000 + 2000 - 5000 = 7000.
        out->start_us = r.first_row_us + c1 * (r.last_row_us - r.first_row_us) - r.exposure_us;
        out->readout_us = c0 * (r.last_row_us - r.first_row_us);
        out->exposure_us = r.exposure_us;
        out->iso = r.iso;
        out->focal_mm = r.focal_mm;
        out->f_number = r.f_number;
        out->focus_mm = r.focus_mm;
        return;
    }
    // Without its own record the frame's time is taken as mid-exposure of the middle row. For t =
    // 100000, e0 = 10000 and a 20000 us readout, row 0 starts at 85000; c1 then moves that to the
    // first output row.
    const double t = imu_timeline_to_sensor_us(imu, (double)tl->frame_us[frame]);
    out->exposure_us = imu->e0_us;
    out->start_us = t - imu->e0_us / 2 - imu->readout_us / 2 + c1 * imu->readout_us;
    out->readout_us = c0 * imu->readout_us;
    out->iso = imu->dng_iso;
    out->focal_mm = imu->dng_focal;
    out->f_number = imu->dng_f_number;
    if (imu->src != IMU_SRC_JSONL && imu->src != IMU_SRC_VXPG)
        return;
    // The nearest timed frame: one back, one forward, two back, ...
    for (int d = 1; d < imu->frames; d++) {
        // Equal distances go to the earlier frame. Only ISO and the optical values are borrowed;
        // the times stay as estimated above, and if no frame is timed the DNG values stand.
        for (int k : {frame - d, frame + d}) {
            if (k < 0 || k >= imu->frames || !imu->frame_recs[k].timed)
                continue;
            const ImuSourceFrame &r = imu->frame_recs[k].rec;
            out->iso = r.iso;
            out->focal_mm = r.focal_mm;
            out->f_number = r.f_number;
            out->focus_mm = r.focus_mm;
            return;
        }
    }
}

// Works in source pixels first (calibration, then warp model) and converts to output pixels at the
// end. The loaded calibration and readout are read but not changed, so it can run again for
// another output size.
void imu_lens_for_output(ImuData *imu, const DevParams *p, int frame_w, int frame_h, int out_w, int out_h,
                         int use_warp)
{
    ImuOutputLens &o = imu->out;
    memset(&o, 0, sizeof o);
    const double src_w = p->source_size[0], src_h = p->source_size[1];
    // The output's top-left corner in source pixels, counted from the active area's origin.
    double lx = p->crop_origin[0] - p->active_origin[0], ly = p->crop_origin[1] - p->active_origin[1];
    double mx = out_w > 0 ? src_w / out_w : 1, my = out_h > 0 ? src_h / out_h : 1;
    const bool centre = p->crop_full_width > 0 && p->crop_full_height > 0;
    if (centre) {
        // With a centre crop the scale comes from the uncropped output size, and the offset is in
        // output pixels. A source 4000 wide, full width 2000 and offset 500 give mx = 2 and move
        // lx by 1000.
        mx = src_w / p->crop_full_width;
        my = src_h / p->crop_full_height;
        lx += p->crop_offset_x * mx;
        ly += p->crop_offset_y * my;
    }
    double fx = imu->fx, fy = imu->fy, cx, cy;
    if (imu->lens_w > 0 && imu->lens_h > 0 && frame_w > 0 && frame_h > 0 &&
        (imu->lens_w != frame_w || imu->lens_h != frame_h)) {
        const double sx = (double)frame_w / imu->lens_w, sy = (double)frame_h / imu->lens_h;
        fx *= sx;
        fy *= sy;
        // Whole coordinates are pixel centres, so scaling is done from the picture edge at -0.5.
        // Halving a 3840-wide frame takes its centre 1919.5 to 959.5, again the exact centre.
        cx = (imu->cx + 0.5) * sx - 0.5;
        cy = (imu->cy + 0.5) * sy - 0.5;
        imu_warn(imu, "объектив сайдкара %dx%d, кадр %dx%d — приведён", imu->lens_w, imu->lens_h, frame_w, frame_h);
    } else {
        cx = imu->cx - p->active_origin[0];
        cy = imu->cy - p->active_origin[1];
    }
    o.kr0 = 1;
    if (use_warp && p->warp.active != 0) {
        // The warp model supplies the centre and scales the focal lengths; the distortion stays
        // zero from the memset above. A kr[0] that is not positive becomes 1, which keeps the
        // divisions valid.
        o.warp = 1;
        o.kr0 = p->warp.kr[0] > 0 ? p->warp.kr[0] : 1;
        fx /= o.kr0;
        fy /= o.kr0;
        cx = p->warp.cx_px;
        cy = p->warp.cy_px;
    } else {
        o.dist = imu->dist;
        memcpy(o.k, imu->k, sizeof o.k);
    }
    o.fx = fx / mx;
    o.fy = fy / my;
    // Shifts by the crop, then scales about the pixel edge: cx = 1999.5, lx = 1000 and mx = 2 give
    // 1000 / 2 - 0.5 = 499.5.
    o.cx = (cx - lx + 0.5) / mx - 0.5;
    o.cy = (cy - ly + 0.5) / my - 0.5;
    const double h = frame_h > 0 ? frame_h : src_h;
    // Source rows the output spans; the readout is shared out in proportion to them over the frame
    // height.
    const double rows = centre ? my * out_h : src_h;
    o.readout_us = h > 0 ? rows * imu->readout_us / h : 0;
    o.row_us = h > 0 ? ly * imu->readout_us / h : 0;
    o.ok = 1;
    o.w = out_w;
    o.h = out_h;
}

namespace {

// A number as the report prints it: 0 when not finite.
double fin(double v) { return std::isfinite(v) ? v : 0; }

// Appends "key":"text" with the text escaped into at most limit bytes.
void put_text(JsonBuf *b, const char *key, const char *text, size_t field, size_t limit)
{
    char *out = (char *)imu_malloc(limit);
    if (!out) {
        // The failure is only flagged here; imu_report_json tests the flag once, at its end.
        b->failed = 1;
        return;
    }
    json_escape_field(out, limit, text, field);
    // Each member ends with a comma, so whoever closes an object after this call must drop it
    // first.
    json_append(b, "\"%s\":\"%s\",", key, out);
    free(out);
}

void put_k(JsonBuf *b, const double k[5])
{
    json_append(b, "\"k\":[%.8g,%.8g,%.8g,%.8g,%.8g],", fin(k[0]), fin(k[1]), fin(k[2]), fin(k[3]), fin(k[4]));
}

}  // namespace

char *imu_report_json(const ImuData *imu)
{
    static const char *const src_names[] = {"none", "jsonl", "gcsv", "vxpg"};
    static const char *const match_names[] = {"none", "index", "order", "slots"};
    const size_t add_len = imu->additional ? strlen(imu->additional) : 0;
    // The free-form text is the one part without a fixed bound, so the buffer grows with it. A
    // report that still does not fit comes out null, not cut short.
    const size_t cap = 8192 + 2 * add_len;
    JsonBuf b;
    json_buf_init(&b, cap);
    const ImuData &d = *imu;
    // The range checks keep an unexpected src or match from indexing past the four names.
    json_append(&b, "{\"src\":\"%s\",\"clock\":%d,\"rateReal\":%d,\"pseudo\":%d,\"files\":%d,\"srcFrames\":%d,"
                    "\"frames\":%d,\"matched\":%d,\"match\":\"%s\",\"imu\":%d,\"filled\":%d,\"dtMedUs\":%.3f,"
                    "\"imuRate\":%d,",
                d.src >= 0 && d.src <= 3 ? src_names[d.src] : "none", d.clock, d.rate_real, d.pseudo, d.files,
                d.src_frames, d.frames, d.matched, d.match >= 0 && d.match <= 3 ? match_names[d.match] : "none",
                d.sample_count, d.filled, fin(d.dt_med_us), d.imu_rate);
    // The short texts are escaped too: a sidecar may put a quote in them.
    put_text(&b, "orientation", d.orientation, sizeof d.orientation, 6 * sizeof d.orientation + 8);
    put_text(&b, "cameraBrand", d.camera_brand, sizeof d.camera_brand, 160);
    put_text(&b, "cameraModel", d.camera_model, sizeof d.camera_model, 160);
    put_text(&b, "firmware", d.firmware, sizeof d.firmware, 256);
    put_text(&b, "lensBrand", d.lens_brand, sizeof d.lens_brand, 160);
    put_text(&b, "lensModel", d.lens_model, sizeof d.lens_model, 256);
    put_text(&b, "cameraId", d.camera_id, sizeof d.camera_id, 64);
    put_text(&b, "ois", d.ois, sizeof d.ois, 6 * sizeof d.ois + 8);
    put_text(&b, "intrinsicsSource", d.intrinsics_source, sizeof d.intrinsics_source,
             6 * sizeof d.intrinsics_source + 8);
    json_append(&b, "\"clockBaseFiles\":%d,\"tsSource\":%d,"
                    "\"pitchX\":%d,\"pitchY\":%d,\"sensorW\":%d,\"sensorH\":%d,\"recordFps\":%.6f,\"sensorFps\":%.6f,"
                    "\"srcFileFps\":%.6f,\"gcsvFps\":%.6f,\"fpsOut\":%.6f,\"captureFps\":%.6f,",
                d.clock_base_files, d.ts_source, d.pitch_x, d.pitch_y, d.sensor_w,
                d.sensor_h, fin(d.record_fps), fin(d.sensor_fps), fin(d.src_file_fps), fin(d.gcsv_fps),
                fin(d.fps_out), fin(d.capture_fps));
    put_text(&b, "additional", d.additional ? d.additional : "", add_len, add_len * 6 + 8);
    json_append(&b, "\"lens\":{\"ok\":%d,", d.lens_ok);
    put_text(&b, "from", d.lens_from, sizeof d.lens_from, 6 * sizeof d.lens_from + 8);
    json_append(&b, "\"w\":%d,\"h\":%d,\"fx\":%.4f,\"fy\":%.4f,\"cx\":%.4f,\"cy\":%.4f,\"dist\":%d,", d.lens_w,
                d.lens_h, fin(d.fx), fin(d.fy), fin(d.cx), fin(d.cy), d.dist);
    put_k(&b, d.k);
    json_append(&b, "\"readoutUs\":%.3f,", fin(d.readout_us));
    put_text(&b, "ppNote", d.pp_note, sizeof d.pp_note, 400);
    // Skipped after a failure, when the last byte need not be that comma.
    b.length -= b.failed ? 0 : 1;  // the comma after the last member
    // The count check also keeps an empty record from reading samples[-1]; both times are then 0.
    const long long first = d.sample_count > 0 ? (long long)d.samples[0].t_us : 0;
    const long long last = d.sample_count > 0 ? (long long)d.samples[d.sample_count - 1].t_us : 0;
    json_append(&b, "},\"e0Us\":%.3f,\"anchors\":%d,\"slope0\":%.9f,\"slope1\":%.9f,\"firstUs\":%lld,\"lastUs\":%lld,"
                    "\"out\":{\"ok\":%d,\"w\":%d,\"h\":%d,\"warp\":%d,\"kr0\":%.9f,\"fx\":%.4f,\"fy\":%.4f,"
                    "\"cx\":%.4f,\"cy\":%.4f,\"dist\":%d,",
                fin(d.e0_us), d.anchors, fin(d.slope0), fin(d.slope1), first, last, d.out.ok, d.out.w, d.out.h,
                d.out.warp, fin(d.out.kr0), fin(d.out.fx), fin(d.out.fy), fin(d.out.cx), fin(d.out.cy), d.out.dist);
    put_k(&b, d.out.k);
    json_append(&b, "\"readoutUs\":%.3f,\"rowUs\":%.3f},", fin(d.out.readout_us), fin(d.out.row_us));
    put_text(&b, "note", d.warnings, sizeof d.warnings, 1100);
    b.length -= b.failed ? 0 : 1;
    json_append(&b, "}");
    if (!b.failed && b.length >= cap)  // the text and its NUL must fit
        b.failed = 1;
    char *t = json_buf_take(&b);
    return t;
}
