// The accessors of a loaded ImuData on hand-made records: the time mapping
// and its inverse, frame timing of timed and untimed frames, the lens for
// the development output, and the report's text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/develop/dev_geometry.h"
#include "core/develop/imu_clock.h"

namespace {

// A record with anchors (x sensor, y timeline).
struct Anchored {
    ImuData d = {};
    std::vector<double> x, y;
    Anchored(std::vector<double> ax, std::vector<double> ay, double s0, double s1) : x(ax), y(ay)
    {
        d.anchor_x = x.data();
        d.anchor_y = y.data();
        d.anchors = (int32_t)x.size();
        d.slope0 = s0;
        d.slope1 = s1;
    }
};

TEST(imu_clock, MappingAndItsInverse)
{
    Anchored one({1000.0}, {50.0}, 0.5, 0.5);
    EXPECT_DOUBLE_EQ(imu_sensor_to_timeline_us(&one.d, 3000), 50 + 2000 * 0.5);
    EXPECT_DOUBLE_EQ(imu_timeline_to_sensor_us(&one.d, 50 + 2000 * 0.5), 3000);
    EXPECT_DOUBLE_EQ(imu_sensor_to_timeline_us(&one.d, 0), 50 - 500);

    Anchored many({1000, 34000, 66000, 101000}, {0, 33333, 66667, 100000}, 1.01, 0.99);
    for (double t : {-5e6, 0.0, 999.0, 1000.0, 20000.0, 34000.0, 50000.0, 100999.0, 101000.0, 3e6}) {
        const double y = imu_sensor_to_timeline_us(&many.d, t);
        EXPECT_NEAR(imu_timeline_to_sensor_us(&many.d, y), t, 1e-3) << t;
    }
    EXPECT_DOUBLE_EQ(imu_sensor_to_timeline_us(&many.d, 0), -1000 * 1.01);
    EXPECT_DOUBLE_EQ(imu_sensor_to_timeline_us(&many.d, 111000), 100000 + 10000 * 0.99);

    ImuData none = {};
    EXPECT_DOUBLE_EQ(imu_sensor_to_timeline_us(&none, 1234.5), 1234.5);
    ImuData pseudo = {};
    pseudo.pseudo = 1;
    pseudo.capture_fps = 60;
    pseudo.fps_out = 30;
    EXPECT_DOUBLE_EQ(imu_sensor_to_timeline_us(&pseudo, 1000), 2000);
    EXPECT_DOUBLE_EQ(imu_timeline_to_sensor_us(&pseudo, 2000), 1000);
    pseudo.capture_fps = 0;
    EXPECT_DOUBLE_EQ(imu_sensor_to_timeline_us(&pseudo, 1000), 1000);
    // A zero slope maps back with slope 1 rather than dividing by zero.
    Anchored flat({1000.0}, {0.0}, 0, 0);
    EXPECT_DOUBLE_EQ(imu_timeline_to_sensor_us(&flat.d, 500), 1500);
}

TEST(imu_clock, FrameTiming)
{
    ImuData d = {};
    d.src = IMU_SRC_JSONL;
    d.frames = 6;
    std::vector<ImuFrameRecord> recs(6);
    memset(recs.data(), 0, recs.size() * sizeof recs[0]);
    for (int i : {1, 4}) {
        recs[i].timed = 1;
        recs[i].rec = {100000.0 * i, 100000.0 * i + 10000, 8000, 100 * i, 4.5f, 1.8f, 900.0f + i};
    }
    d.frame_recs = recs.data();
    d.e0_us = 7000;
    d.readout_us = 10000;
    d.dng_iso = 50;
    d.dng_focal = 3;
    d.dng_f_number = 2;
    Timeline tl = {};
    tl.frames = 6;
    std::vector<i64> us = {0, 33333, 66667, 100000, 133333, 166667};
    tl.frame_us = us.data();
    ImuFrameTiming t;
    imu_frame_timing(&d, &tl, 1, &t);
    EXPECT_EQ(t.real, 1);
    EXPECT_DOUBLE_EQ(t.start_us, 100000 - 8000);
    EXPECT_DOUBLE_EQ(t.readout_us, 10000);
    EXPECT_EQ(t.iso, 100);
    // Untimed: the clock's time (no anchors: the presentation time), e0,
    // and the lens of the nearest timed frame, one back first.
    const struct {
        int frame;
        double iso, focus;
    } near[] = {{0, 100, 901}, {2, 100, 901}, {3, 400, 904}, {5, 400, 904}};
    for (const auto &n : near) {
        imu_frame_timing(&d, &tl, n.frame, &t);
        EXPECT_EQ(t.real, 0) << n.frame;
        EXPECT_DOUBLE_EQ(t.exposure_us, 7000) << n.frame;
        EXPECT_DOUBLE_EQ(t.start_us, (double)us[n.frame] - 3500 - 5000) << n.frame;
        EXPECT_DOUBLE_EQ(t.iso, n.iso) << n.frame;
        EXPECT_FLOAT_EQ((float)t.focus_mm, (float)n.focus) << n.frame;
    }
    d.src = IMU_SRC_GCSV;
    imu_frame_timing(&d, &tl, 3, &t);
    EXPECT_EQ(t.iso, 50);
    EXPECT_EQ(t.focus_mm, 0);
    // Outside the timeline: zeros and the index.
    for (int bad : {-1, 6, 1000}) {
        imu_frame_timing(&d, &tl, bad, &t);
        EXPECT_EQ(t.frame, bad);
        EXPECT_EQ(t.start_us, 0);
        EXPECT_EQ(t.real, 0);
    }
    // The output rows: their share of the readout and the rows above them.
    d.out.ok = 1;
    d.out.readout_us = 5000;
    d.out.row_us = 2500;
    imu_frame_timing(&d, &tl, 4, &t);
    EXPECT_DOUBLE_EQ(t.readout_us, 5000);
    EXPECT_DOUBLE_EQ(t.start_us, 400000 + 2500 - 8000);
}

TEST(imu_clock, LensForOutput)
{
    ImuData d = {};
    d.lens_ok = 1;
    d.lens_w = 4000;
    d.lens_h = 3000;
    d.fx = 3000;
    d.fy = 3002;
    d.cx = 1999.5;
    d.cy = 1500.25;
    d.dist = 1;
    d.k[0] = 0.1;
    d.readout_us = 10000;
    DevParams p;
    memset(&p, 0, sizeof p);
    p.source_size[0] = 2000;
    p.source_size[1] = 1500;
    imu_lens_for_output(&d, &p, 2000, 1500, 1000, 750, 0);
    EXPECT_STREQ(d.warnings, "объектив сайдкара 4000x3000, кадр 2000x1500 — приведён");
    const ImuOutputLens &o = d.out;
    EXPECT_EQ(o.ok, 1);
    EXPECT_EQ(o.w, 1000);
    EXPECT_EQ(o.h, 750);
    EXPECT_DOUBLE_EQ(o.fx, 3000 * 0.5 / 2);
    EXPECT_DOUBLE_EQ(o.cx, (((1999.5 + 0.5) * 0.5 - 0.5) + 0.5) / 2 - 0.5);
    EXPECT_DOUBLE_EQ(o.readout_us, 10000);
    EXPECT_EQ(o.dist, 1);
    EXPECT_DOUBLE_EQ(o.k[0], 0.1);
    EXPECT_DOUBLE_EQ(o.kr0, 1);

    // A centre crop: a scene point projected with the output intrinsics
    // lands where its frame projection lands after the crop and the scale.
    memset(d.warnings, 0, sizeof d.warnings);
    d.lens_w = 2000;
    d.lens_h = 1500;
    ASSERT_EQ(dev_set_center_crop(&p, 1000, 750, 800, 450), 0);
    imu_lens_for_output(&d, &p, 2000, 1500, 800, 450, 0);
    EXPECT_STREQ(d.warnings, "");
    const double X = 0.2, Y = -0.1;  // x / z, y / z of a scene point
    const double u = d.fx * X + d.cx, v = d.fy * Y + d.cy;  // frame pixel
    const double m = 2000.0 / 1000.0;                        // source over the full crop size
    EXPECT_NEAR(d.out.fx * X + d.out.cx, ((u + 0.5) / m - 0.5) - p.crop_offset_x, 1e-9);
    EXPECT_NEAR(d.out.fy * Y + d.out.cy, ((v + 0.5) / m - 0.5) - p.crop_offset_y, 1e-9);
    // The output's 450 rows are 900 source rows, 300 rows below the top.
    EXPECT_DOUBLE_EQ(d.out.readout_us, 900 * 10000.0 / 1500);
    EXPECT_DOUBLE_EQ(d.out.row_us, 300 * 10000.0 / 1500);

    // An active warp model replaces the distortion.
    memset(&p, 0, sizeof p);
    p.source_size[0] = 2000;
    p.source_size[1] = 1500;
    p.warp.active = 1;
    p.warp.kr[0] = 0.8;
    p.warp.cx_px = 1001;
    p.warp.cy_px = 749;
    imu_lens_for_output(&d, &p, 2000, 1500, 2000, 1500, 1);
    EXPECT_EQ(d.out.warp, 1);
    EXPECT_DOUBLE_EQ(d.out.kr0, 0.8);
    EXPECT_DOUBLE_EQ(d.out.fx, 3000 / 0.8);
    EXPECT_DOUBLE_EQ(d.out.cx, 1001);
    EXPECT_EQ(d.out.dist, 0);
    EXPECT_EQ(d.out.k[0], 0);
}

TEST(imu_clock, ReportTexts)
{
    ImuData d = {};
    strcpy(d.camera_brand, "A \"q\" \\ b\x01");
    strcpy(d.orientation, "Y\"Z");
    strcpy(d.intrinsics_source, "a\\b");
    d.fx = NAN;
    std::string add = "{\"k\": \"v\"}";
    d.additional = &add[0];
    char *r = imu_report_json(&d);
    ASSERT_NE(r, nullptr);
    const std::string s = r;
    free(r);
    EXPECT_NE(s.find("\"cameraBrand\":\"A \\\"q\\\" \\\\ b\\u0001\""), std::string::npos) << s;
    EXPECT_NE(s.find("\"additional\":\"{\\\"k\\\": \\\"v\\\"}\""), std::string::npos) << s;
    EXPECT_NE(s.find("\"fx\":0.0000"), std::string::npos) << s;
    EXPECT_NE(s.find("\"orientation\":\"Y\\\"Z\""), std::string::npos) << s;
    EXPECT_NE(s.find("\"intrinsicsSource\":\"a\\\\b\""), std::string::npos) << s;
    EXPECT_EQ(s.rfind("{\"src\":\"none\",\"clock\":0,", 0), 0u) << s;
    EXPECT_EQ(s.back(), '}');
    // Control bytes escape to six bytes each: past the buffer, no report.
    std::string big(40000, '\x02');
    d.additional = &big[0];
    EXPECT_EQ(imu_report_json(&d), nullptr);
}

}  // namespace
