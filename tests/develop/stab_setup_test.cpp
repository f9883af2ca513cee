// The stabilisation set-up on made-up IMU records whose answers are known in
// closed form: constant rates integrate to one rotation about a fixed axis,
// a constant pan smooths to itself, a shake on top of it is smoothed away;
// frame times, orientations between and beyond the samples, the options,
// the switches, the checks and damaged input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/develop/stab_internal.h"
#include "tests/develop/stab_test_util.h"
#include "tests/support/test_util.h"

namespace {

constexpr double PI = 3.14159265358979323846;
using stab_test::EnvSwitch;
using stab_test::even_times;
using stab_test::Made;

// Rotation by angle about the unit axis (w, x, y, z).
void axis_angle(const double axis[3], double angle, double q[4])
{
    q[0] = std::cos(angle / 2);
    for (int k = 0; k < 3; k++)
        q[k + 1] = std::sin(angle / 2) * axis[k];
}

// The angle in radians between two orientations (sign-free).
double angle_between(const double a[4], const double b[4])
{
    double d = std::fabs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]);
    return 2 * std::acos(std::min(d, 1.0));
}

double max_abs_diff(const double a[4], const double b[4])
{
    const double s = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3] < 0 ? -1 : 1;
    double m = 0;
    for (int k = 0; k < 4; k++)
        m = std::max(m, std::fabs(a[k] - s * b[k]));
    return m;
}

void multiply(const double a[4], const double b[4], double out[4])
{
    out[0] = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
    out[1] = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
    out[2] = a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
    out[3] = a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
}

bool all_finite(const StabState &st)
{
    for (int i = 0; i < st.frames; i++)
        for (int k = 0; k < 4; k++)
            if (!std::isfinite(st.corrections[i][k]) || !std::isfinite(st.frame_orient[i][k]))
                return false;
    for (int i = 0; i < st.samples; i++)
        for (int k = 0; k < 4; k++)
            if (!std::isfinite(st.sample_orient[i][k]))
                return false;
    return std::isfinite(st.max_deg) && std::isfinite(st.mean_deg);
}

// The closed form of constant gyro rates g (rad/s) under an axis text: the
// picture's rotation vector per second.
void mapped_rate(const char *axes, const float g[3], double v[3])
{
    StabAxes a;
    ASSERT_EQ(stab_parse_axes(axes, &a), 0) << axes;
    const double r1 = -a.sign[0] * g[a.index[0]], r2 = -a.sign[1] * g[a.index[1]], r3 = -a.sign[2] * g[a.index[2]];
    v[0] = r2;  // x from the second letter
    v[1] = r1;  // y from the first
    v[2] = r3;
}

TEST(stab_setup, ConstantRatesIntegrateToTheClosedForm)
{
    const float g[3] = {0.3f, -0.2f, 0.1f};
    struct Case {
        const char *clip_axes, *env, *used, *error;
    } cases[] = {
        {"XYZ", nullptr, "XYZ", nullptr},
        {"YxZ", nullptr, "YxZ", nullptr},
        {"XYZ", "xYz", "xYz", nullptr},
        {"XYZ", "xY", "XYZ", nullptr},     // two letters: ignored
        {"XYZ", "XYZW", "XYZ", nullptr},   // four: ignored
        {"zZx", nullptr, "zZx", nullptr},  // a letter twice is allowed
        {"XYZ", "XQZ", nullptr, "unknown IMU orientation 'XYZ'"},
        {"XQZ", nullptr, nullptr, "unknown IMU orientation 'XQZ'"},
        {"", nullptr, nullptr, "unknown IMU orientation ''"},
        {"XY", nullptr, nullptr, "unknown IMU orientation 'XY'"},
    };
    Made m(200, 10, [&](double, double r[3]) {
        for (int k = 0; k < 3; k++)
            r[k] = g[k];
    });
    m.frames(even_times(10, 1.1e6, 1e6));
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.clip_axes) + " env " + (c.env ? c.env : "-"));
        EnvSwitch env("VXCONV_STAB_AXES", c.env);
        strcpy(m.d.orientation, c.clip_axes);
        StabState st;
        std::string msg;
        const int rc = m.setup(&st, nullptr, &msg);
        if (c.error) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(msg, c.error);
            stab_free(&st);
            continue;
        }
        ASSERT_EQ(rc, 0) << msg;
        EXPECT_STREQ(st.axes, c.clip_axes);
        double v[3];
        mapped_rate(c.used, g, v);
        const double w = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        const double axis[3] = {v[0] / w, v[1] / w, v[2] / w};
        ASSERT_EQ(st.samples, 2001);
        double worst = 0;
        for (int i = 0; i < st.samples; i++) {
            double q[4];
            axis_angle(axis, w * (st.sample_time_us[i] - 1e6) * 1e-6, q);
            worst = std::max(worst, max_abs_diff(q, st.sample_orient[i]));
        }
        EXPECT_LT(worst, 1e-9);
        stab_free(&st);
    }

    // "XYZ": the step's x from gyro Y and its y from gyro X, both negated.
    Made x(200, 1, [](double, double r[3]) { r[0] = 0.5, r[1] = 0, r[2] = 0; });
    x.frames(even_times(4, 1.1e6, 2e5));
    StabState st;
    ASSERT_EQ(x.setup(&st), 0);
    const double *q = st.sample_orient[200];
    EXPECT_NEAR(q[0], std::cos(0.25), 1e-12);
    EXPECT_NEAR(q[1], 0, 1e-15);
    EXPECT_NEAR(q[2], -std::sin(0.25), 1e-12);
    EXPECT_NEAR(q[3], 0, 1e-15);
    stab_free(&st);
}

TEST(stab_setup, FrameOrientationsBetweenAndBeyondTheSamples)
{
    const float g[3] = {0.4f, 0.25f, -0.3f};
    Made m(200, 1, [&](double, double r[3]) {
        for (int k = 0; k < 3; k++)
            r[k] = g[k];
    });
    // Before the first sample, between samples at odd times, after the last.
    std::vector<double> t = {2e5, 999999, 1e6, 1001234.5, 1333333.3, 1502500, 1999999.9, 2e6, 2.5e6, 9e9};
    m.frames(t);
    StabState st;
    ASSERT_EQ(m.setup(&st), 0);
    double v[3];
    mapped_rate("XYZ", g, v);
    const double w = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const double axis[3] = {v[0] / w, v[1] / w, v[2] / w};
    for (size_t i = 0; i < t.size(); i++) {
        SCOPED_TRACE(t[i]);
        EXPECT_DOUBLE_EQ(st.frame_time_us[i], t[i]);
        const double clamped = std::min(std::max(t[i], 1e6), 2e6);
        double q[4];
        axis_angle(axis, w * (clamped - 1e6) * 1e-6, q);
        EXPECT_LT(angle_between(q, st.frame_orient[i]), 1e-7);
    }
    EXPECT_LT(max_abs_diff(st.frame_orient[0], st.sample_orient[0]), 1e-15);
    EXPECT_LT(max_abs_diff(st.frame_orient[9], st.sample_orient[st.samples - 1]), 1e-15);
    stab_free(&st);
}

TEST(stab_setup, FrameTimes)
{
    Made m(1000, 3, [](double, double r[3]) { r[0] = 0.1, r[1] = 0.2, r[2] = 0; });
    const double nan = NAN;
    struct Case {
        const char *name;
        std::vector<double> times;  // NaN: no record of its own
        const char *dt;
        std::vector<double> want;
        const char *error;
    } cases[] = {
        {"all timed", {1.1e6, 1.14e6, 1.18e6, 1.22e6}, nullptr, {1.1e6, 1.14e6, 1.18e6, 1.22e6}, nullptr},
        {"shifted", {1.1e6, 1.14e6, 1.18e6, 1.22e6}, "250", {1100250, 1140250, 1180250, 1220250}, nullptr},
        {"not a number shifts nothing", {1.1e6, 1.14e6}, "1e400", {1.1e6, 1.14e6}, nullptr},
        {"first untimed: from the first two", {nan, 1.14e6, 1.19e6, 1.22e6}, nullptr, {1.09e6, 1.14e6, 1.19e6, 1.22e6},
         nullptr},
        {"inner untimed: from both sides", {1.1e6, nan, nan, 1.22e6}, nullptr, {1.1e6, 1.14e6, 1.18e6, 1.22e6},
         nullptr},
        {"last untimed: from the last two", {1.1e6, 1.14e6, 1.2e6, nan, nan}, "-100",
         {1.0999e6, 1.1399e6, 1.1999e6, 1.2599e6, 1.3199e6}, nullptr},
        // A frame whose own time is out of order between two timed frames
        // in order (a damaged record) is filled from them instead.
        {"one far ahead: from its neighbours", {1.1e6, 1.14e6, 5e11, 1.22e6, 1.26e6}, nullptr,
         {1.1e6, 1.14e6, 1.18e6, 1.22e6, 1.26e6}, nullptr},
        {"one far behind: from its neighbours", {1.1e6, 1.14e6, -5e11, 1.22e6, 1.26e6}, nullptr,
         {1.1e6, 1.14e6, 1.18e6, 1.22e6, 1.26e6}, nullptr},
        // The first and the last frame against the two timed frames beside
        // them: filled when on the wrong side of its neighbour, kept when on
        // its own side however far (frames may be missing there).
        {"first one after its neighbour: from the next two", {5e11, 1.14e6, 1.18e6, 1.22e6}, nullptr,
         {1.1e6, 1.14e6, 1.18e6, 1.22e6}, nullptr},
        {"last one before its neighbour: from the last two", {1.1e6, 1.14e6, 1.18e6, -5e11}, nullptr,
         {1.1e6, 1.14e6, 1.18e6, 1.22e6}, nullptr},
        {"first and last ones beyond their neighbours are kept", {0.9e6, 1.14e6, 1.18e6, 1.5e6}, nullptr,
         {0.9e6, 1.14e6, 1.18e6, 1.5e6}, nullptr},
        // A damaged record beside the first or the last frame is filled; the
        // end frame, in order with the sound frames, keeps its own time.
        {"second far behind: the first is kept", {1.1e6, -5e11, 1.18e6, 1.2e6, 1.26e6}, nullptr,
         {1.1e6, 1.14e6, 1.18e6, 1.2e6, 1.26e6}, nullptr},
        {"last but one far ahead: the last is kept", {1.1e6, 1.14e6, 1.16e6, 5e11, 1.26e6}, nullptr,
         {1.1e6, 1.14e6, 1.16e6, 1.21e6, 1.26e6}, nullptr},
        // A frame recorded twice carries its record's time twice: both kept.
        {"a repeated time is kept", {1.1e6, 1.14e6, 1.14e6, 1.22e6}, nullptr, {1.1e6, 1.14e6, 1.14e6, 1.22e6}, nullptr},
        {"reversed times are kept", {1.22e6, 1.18e6, 1.14e6, 1.1e6}, nullptr, {1.22e6, 1.18e6, 1.14e6, 1.1e6},
         nullptr},
        {"one timed", {nan, 1.14e6, nan, nan, nan, nan}, nullptr, {}, "gyro: frame times are unknown (1 of 6)"},
        {"one frame", {1.14e6}, nullptr, {}, "gyro: frame times are unknown (1 of 1)"},
        {"no frame", {}, nullptr, {}, "gyro: frame times are unknown (0 of 0)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EnvSwitch env("VXCONV_STAB_DT", c.dt);
        m.frames(c.times);
        StabState st;
        std::string msg;
        const int rc = m.setup(&st, nullptr, &msg);
        if (c.error) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(msg, c.error);
        } else {
            ASSERT_EQ(rc, 0) << msg;
            ASSERT_EQ(st.frames, (int)c.want.size());
            for (size_t i = 0; i < c.want.size(); i++)
                EXPECT_NEAR(st.frame_time_us[i], c.want[i], 1e-6) << i;
        }
        stab_free(&st);
    }

    // No frame with a record of its own: every time from the frame timing
    // (here the timeline's own times), all counted as timed.
    m.frames({nan, nan, nan, nan});
    m.us = {0, 40000, 80000, 200000};
    m.sync();
    StabState st;
    ASSERT_EQ(m.setup(&st), 0);
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(st.frame_time_us[i], (double)m.us[i], 1e-6);
    EXPECT_NE(strstr(st.note, "4/4 frames timed"), nullptr) << st.note;
    // Median positive step (element n/2 of 40000, 40000, 120000).
    EXPECT_DOUBLE_EQ(st.frame_step_us, 40000);
    stab_free(&st);

    // Readouts: a frame's own when its last row comes after its first.
    m.frames({1.1e6, 1.14e6, nan});
    m.recs[1].rec.last_row_us = m.recs[1].rec.first_row_us;
    ASSERT_EQ(m.setup(&st), 0);
    EXPECT_DOUBLE_EQ(st.frame_readout_us[0], 10000);
    EXPECT_DOUBLE_EQ(st.frame_readout_us[1], m.d.readout_us);
    EXPECT_DOUBLE_EQ(st.frame_readout_us[2], m.d.readout_us);
    m.d.readout_us = 7000;
    stab_free(&st);
    ASSERT_EQ(m.setup(&st), 0);
    EXPECT_DOUBLE_EQ(st.frame_readout_us[2], 7000);
    // No positive step at all: 33333.
    stab_free(&st);
    m.frames({1.1e6, 1.1e6, 1.0e6});
    ASSERT_EQ(m.setup(&st), 0);
    EXPECT_DOUBLE_EQ(st.frame_step_us, 33333);
    stab_free(&st);
}

// A pan about the picture's x at 0.2 rad/s (gyro Y under "XYZ"), and a
// shake of amplitude amp_rad at 6 Hz on gyro Y and Z on top of it.
Made panned(double amp_rad)
{
    const double f = 6;
    return Made(1000, 8, [=](double t, double r[3]) {
        const double shake = amp_rad * 2 * PI * f * std::cos(2 * PI * f * t);
        r[0] = 0;
        r[1] = 0.2 + shake;
        r[2] = 0.5 * shake;
    });
}

TEST(stab_setup, SmoothingFollowsThePanAndCancelsTheShake)
{
    // 25 fps: no frame sits at exactly 3 sigma, where rounding would take
    // it on one side and not on the other.
    const double step = 40000;
    const int n = 170;  // all inside the 8 s of samples
    const double first = 1e6 + 0.5e5;
    // A constant pan: frames farther than 3 sigma from both ends get no
    // correction.
    Made pan = panned(0);
    pan.frames(even_times(n, first, step));
    StabState st;
    ASSERT_EQ(pan.setup(&st), 0);
    EXPECT_DOUBLE_EQ(st.smooth_sec, 0.5);
    int checked = 0;
    for (int i = 0; i < n; i++) {
        const double t = st.frame_time_us[i];
        if (t - first <= 1.5e6 || st.frame_time_us[n - 1] - t <= 1.5e6)
            continue;
        checked++;
        const double identity[4] = {1, 0, 0, 0};
        EXPECT_LT(angle_between(st.corrections[i], identity) * 180 / PI, 1e-6) << i;
    }
    EXPECT_GT(checked, 90);
    // Near the ends the one-sided window pulls the path back.
    EXPECT_GT(st.max_deg, 0.1);
    stab_free(&st);

    // The shake is cancelled: correction (x) orientation lies within 5 % of
    // the shake's amplitude of the pan alone.
    const double amp = 1 * PI / 180;
    Made shaky = panned(amp);
    shaky.frames(even_times(n, first, step));
    ASSERT_EQ(shaky.setup(&st), 0);
    checked = 0;
    double worst = 0, shaken = 0;
    for (int i = 0; i < n; i++) {
        const double t = st.frame_time_us[i];
        if (t - first <= 1.5e6 || st.frame_time_us[n - 1] - t <= 1.5e6)
            continue;
        checked++;
        double smoothed[4], want[4];
        multiply(st.frame_orient[i], st.corrections[i], smoothed);
        const double x[3] = {-1, 0, 0};  // the picture's x turns against gyro Y
        axis_angle(x, 0.2 * (t - 1e6) * 1e-6, want);
        worst = std::max(worst, angle_between(smoothed, want));
        // The frame itself is off the pan by up to the shake.
        const double off = angle_between(st.frame_orient[i], want);
        EXPECT_LT(off, 1.2 * amp * 1.12);
        shaken = std::max(shaken, off);
    }
    EXPECT_GT(shaken, 0.9 * amp);
    EXPECT_GT(checked, 90);
    EXPECT_LT(worst, 0.05 * amp);
    EXPECT_GT(st.max_deg, 0.5);
    stab_free(&st);
}

TEST(stab_setup, RollOnlyWithOpticalStabilisation)
{
    // Shake about the picture's x alone (gyro Y), then about z alone (gyro Z).
    for (int axis : {1, 2}) {
        SCOPED_TRACE(axis);
        Made m(1000, 3, [=](double t, double r[3]) {
            r[0] = r[1] = r[2] = 0;
            r[axis] = 0.3 * std::sin(2 * PI * 3 * t);
        });
        m.frames(even_times(60, 1.1e6, 1e6 / 30));
        strcpy(m.d.ois, "on");
        StabOptions o = {};
        StabState st;
        ASSERT_EQ(m.setup(&st, &o), 0);
        EXPECT_EQ(st.roll_only, 1u);
        EXPECT_EQ(st.rs_factor, 0);
        if (axis == 1)
            EXPECT_EQ(st.max_deg, 0);
        else
            EXPECT_GT(st.max_deg, 0.1);
        for (int i = 0; i < st.frames; i++)
            EXPECT_TRUE(st.corrections[i][1] == 0 && st.corrections[i][2] == 0) << i;
        EXPECT_NE(strstr(st.note, "OIS on -> roll only, rolling shutter off"), nullptr) << st.note;
        stab_free(&st);
        // Full correction asked for, or OIS not exactly "on": every axis.
        o.full_ois = 1;
        ASSERT_EQ(m.setup(&st, &o), 0);
        EXPECT_EQ(st.roll_only, 0u);
        EXPECT_GT(st.max_deg, 0.1);
        EXPECT_NE(strstr(st.note, "OIS on, rolling shutter on"), nullptr) << st.note;
        stab_free(&st);
        strcpy(m.d.ois, "On");
        ASSERT_EQ(m.setup(&st), 0);
        EXPECT_EQ(st.roll_only, 0u);
        stab_free(&st);
    }
}

TEST(stab_setup, OptionsSwitchesAndChecks)
{
    Made m(200, 2, [](double, double r[3]) { r[0] = 0.1, r[1] = 0, r[2] = 0; });
    m.frames(even_times(30, 1.2e6, 1e6 / 30));
    struct Opt {
        StabOptions o;
        double smooth, zoom, zoom_max;
        uint32_t dynamic;
    } opts[] = {
        {{0, 0, 0, 0, 0}, 0.5, 1.1, 1.25, 0},
        {{0.3, 1.5, 1.2, 1, 0}, 0.3, 1.5, 1.5, 1},
        {{-1, 0.9, 0.5, 0, 0}, 0.5, 1.1, 1.25, 0},
        {{NAN, NAN, NAN, 0, 0}, 0.5, 1.1, 1.25, 0},
        {{INFINITY, INFINITY, 2, 0, 0}, 0.5, 1.1, 2, 0},
        {{1e-9, 1, 1, 0, 0}, 1e-9, 1, 1, 0},
    };
    for (const Opt &c : opts) {
        SCOPED_TRACE(c.smooth);
        StabState st;
        ASSERT_EQ(m.setup(&st, &c.o), 0);
        EXPECT_DOUBLE_EQ(st.smooth_sec, c.smooth);
        EXPECT_DOUBLE_EQ(st.zoom, c.zoom);
        EXPECT_DOUBLE_EQ(st.zoom_max, c.zoom_max);
        EXPECT_EQ(st.dynamic_zoom, c.dynamic);
        EXPECT_TRUE(all_finite(st));
        stab_free(&st);
    }

    // The switches, each a number read in the C locale; anything else is 0.
    struct Sw {
        const char *name, *value;
        double fx, rs;
        uint32_t adaptive;
    } sws[] = {
        {"VXCONV_STAB_FSCALE", nullptr, 3000, 1, 1},
        {"VXCONV_STAB_FSCALE", "2", 6000, 1, 1},
        {"VXCONV_STAB_FSCALE", " 0.5x", 1500, 1, 1},
        {"VXCONV_STAB_FSCALE", "abc", 3000, 1, 1},
        {"VXCONV_STAB_FSCALE", "-2", 3000, 1, 1},
        {"VXCONV_STAB_FSCALE", "1e400", 3000, 1, 1},
        {"VXCONV_STAB_FSCALE", "nan", 3000, 1, 1},
        {"VXCONV_STAB_FSCALE", "1,5", 3000, 1, 1},
        {"VXCONV_STAB_RS", "0", 3000, 0, 1},
        {"VXCONV_STAB_RS", "0.25", 3000, 0.25, 1},
        {"VXCONV_STAB_RS", "abc", 3000, 0, 1},
        {"VXCONV_STAB_RS", "inf", 3000, 0, 1},
        {"VXCONV_STAB_FIXED", "1", 3000, 1, 0},
        {"VXCONV_STAB_FIXED", "0", 3000, 1, 1},
        {"VXCONV_STAB_FIXED", "0.5", 3000, 1, 1},
        {"VXCONV_STAB_FIXED", "nan", 3000, 1, 1},
        {"VXCONV_STAB_FIXED", "1e400", 3000, 1, 1},
        {"VXCONV_STAB_FIXED", "-3", 3000, 1, 0},
    };
    for (const Sw &c : sws) {
        SCOPED_TRACE(std::string(c.name) + "=" + (c.value ? c.value : "(unset)"));
        EnvSwitch env(c.name, c.value);
        StabState st;
        ASSERT_EQ(m.setup(&st), 0);
        EXPECT_DOUBLE_EQ(st.fx, c.fx);
        EXPECT_DOUBLE_EQ(st.fy, c.fx / 3000 * 3001);
        EXPECT_DOUBLE_EQ(st.cx, 2000);
        EXPECT_EQ(st.lens_w, 4000);
        EXPECT_DOUBLE_EQ(st.rs_factor, c.rs);
        EXPECT_EQ(st.adaptive, c.adaptive);
        EXPECT_NE(strstr(st.note, c.rs != 0 ? "rolling shutter on" : "rolling shutter off"), nullptr);
        stab_free(&st);
    }

    // The note.
    StabState st;
    ASSERT_EQ(m.setup(&st), 0);
    EXPECT_STREQ(st.note, "gyro jsonl, 401 IMU samples, 30/30 frames timed, axes XYZ, OIS ?, rolling shutter on");
    stab_free(&st);
    strcpy(m.d.ois, "off");
    m.d.src = IMU_SRC_VXPG;
    ASSERT_EQ(m.setup(&st), 0);
    EXPECT_STREQ(st.note, "gyro lirvo, 401 IMU samples, 30/30 frames timed, axes XYZ, OIS off, rolling shutter on");
    stab_free(&st);

    // The checks, in order.
    struct Check {
        const char *name;
        int src, samples, lens_ok;
        const char *orientation, *error;
    } checks[] = {
        {"no source", IMU_SRC_NONE, 401, 1, "XYZ", "the clip has no gyro data (w1; w2)"},
        {"one sample", IMU_SRC_GCSV, 1, 1, "XYZ", "the clip has no gyro data (w1; w2)"},
        {"no lens", IMU_SRC_GCSV, 401, 0, "QQQ", "the clip has no lens profile"},
        {"bad axes", IMU_SRC_GCSV, 401, 1, "QQQ", "unknown IMU orientation 'QQQ'"},
    };
    for (const Check &c : checks) {
        SCOPED_TRACE(c.name);
        Made k = m;
        k.d.src = c.src;
        k.d.lens_ok = c.lens_ok;
        strcpy(k.d.warnings, "w1; w2");
        strcpy(k.d.orientation, c.orientation);
        k.samples.resize(c.samples);
        std::string msg;
        EXPECT_EQ(k.setup(&st, nullptr, &msg), -1);
        EXPECT_EQ(msg, c.error);
        stab_free(&st);
    }
}

TEST(stab_setup, DumpFile)
{
    vxtest::TempDir tmp;
    Made m(200, 1, [](double, double r[3]) { r[0] = 0.1, r[1] = 0.2, r[2] = 0.3; });
    m.frames(even_times(5, 1.1e6 + 0.25, 1e5));
    {
        EnvSwitch env("VXCONV_STAB_DUMP", tmp.file("dump.txt").c_str());
        StabState st;
        ASSERT_EQ(m.setup(&st), 0);
        std::ifstream f(tmp.file("dump.txt"));
        std::string line;
        ASSERT_TRUE(std::getline(f, line));
        EXPECT_EQ(line, "# fx 3000.000 fy 3001.000 cx 2000.000 cy 1500.000 w 4000 h 3000");
        for (int i = 0; i < 5; i++) {
            ASSERT_TRUE(std::getline(f, line));
            char want[200];
            const double *q = st.frame_orient[i];
            snprintf(want, sizeof want, "%d %.1f %.9f %.9f %.9f %.9f", i, st.frame_time_us[i], q[0], q[1], q[2], q[3]);
            EXPECT_EQ(line, want);
        }
        EXPECT_FALSE(std::getline(f, line));
        stab_free(&st);
    }
    // A directory or a path that cannot be made: skipped, the set-up goes on.
    for (std::string path : {tmp.path(), tmp.file("no/such/folder/dump.txt")}) {
        EnvSwitch env("VXCONV_STAB_DUMP", path.c_str());
        StabState st;
        EXPECT_EQ(m.setup(&st), 0) << path;
        stab_free(&st);
    }
}

TEST(stab_setup, OneDamagedRateDoesNotMoveThePath)
{
    // A steady turn of 0.5 rad/s about every axis (0.866 rad/s in all):
    // one sample whose rate is not a number may cost the two steps around
    // it (2 x 5 ms x 0.866 rad/s, 0.50 degrees), never the orientation
    // reached so far (75 degrees at that sample).
    struct Case {
        const char *name;
        int axis;
        double value;
    } cases[] = {
        {"NaN on X", 0, NAN},
        {"+inf on Y", 1, INFINITY},
        {"-inf on Z", 2, -INFINITY},
    };
    auto pan = [](double, double r[3]) { r[0] = r[1] = r[2] = 0.5; };
    Made clean(200, 3, pan);
    clean.frames(even_times(60, 1.1e6, 1e6 / 30));
    StabState ref;
    ASSERT_EQ(clean.setup(&ref), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Made m(200, 3, pan);
        m.samples[300].gyro[c.axis] = (float)c.value;  // 1.5 s after the first sample
        m.frames(even_times(60, 1.1e6, 1e6 / 30));
        StabState st;
        ASSERT_EQ(m.setup(&st), 0);
        double worst = 0;
        for (int i = 0; i < st.frames; i++)
            worst = std::max(worst, angle_between(st.frame_orient[i], ref.frame_orient[i]));
        EXPECT_LT(worst * 180 / PI, 0.6);
        EXPECT_TRUE(all_finite(st));
        stab_free(&st);
    }
    stab_free(&ref);
}

TEST(stab_setup, OneFrameRecordFarOffLeavesTheOtherFramesAlone)
{
    // A 6 Hz shake: every frame's correction leans on its neighbours' times
    // within the smoothing width. One frame whose record puts its last row
    // (or its first) far away is timed and read out like its neighbours,
    // and no other frame's correction moves. The first and the last frame
    // have neighbours on one side only.
    auto shake = [](double t, double r[3]) {
        r[0] = 0.6 * std::sin(2 * PI * 6 * t);
        r[1] = 0.4 * std::cos(2 * PI * 6 * t);
        r[2] = 0.05;
    };
    Made clean(1000, 3, shake);
    clean.frames(even_times(60, 1.1e6, 1e6 / 30));
    StabState ref;
    ASSERT_EQ(clean.setup(&ref), 0);
    struct Case {
        const char *name;
        int frame;
        double first_add, last_add;
        double max_deg;  // the corrections' largest difference from the clean clip's
    } cases[] = {
        {"frame 30, last row 1e12 us late", 30, 0, 1e12, 1e-4},
        {"frame 30, both rows 1e9 us early", 30, -1e9, -1e9, 1e-4},
        // At the ends a few thousandths of a degree remain (hundredths of a
        // pixel); the damaged record moved the frame by more than a degree.
        {"first frame, last row 1e12 us late", 0, 0, 1e12, 0.01},
        {"last frame, both rows 1e9 us early", 59, -1e9, -1e9, 0.01},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Made m(1000, 3, shake);
        m.frames(even_times(60, 1.1e6, 1e6 / 30));
        m.recs[c.frame].rec.first_row_us += c.first_add;
        m.recs[c.frame].rec.last_row_us += c.last_add;
        StabState st;
        ASSERT_EQ(m.setup(&st), 0);
        EXPECT_NEAR(st.frame_time_us[c.frame], ref.frame_time_us[c.frame], 1e-6);
        EXPECT_DOUBLE_EQ(st.frame_readout_us[c.frame], ref.frame_readout_us[c.frame]);
        double worst = 0;
        int worst_at = -1;
        for (int i = 0; i < st.frames; i++) {
            const double a = angle_between(st.corrections[i], ref.corrections[i]);
            if (a > worst) {
                worst = a;
                worst_at = i;
            }
        }
        EXPECT_LT(worst * 180 / PI, c.max_deg) << "frame " << worst_at;
        stab_free(&st);
    }
    stab_free(&ref);
}

TEST(stab_setup, DamagedInputStaysFinite)
{
    const double nan = NAN;
    struct Case {
        const char *name;
        double rate;     // on gyro X for every sample in the middle third
        double sample_gap_s;  // 0, or a gap of this length after sample 100
        bool equal_times;     // samples 100..110 at one time
    } cases[] = {
        {"NaN rates", nan, 0, false},
        {"infinite rates", INFINITY, 0, false},
        {"1e6 rad/s", 1e6, 0, false},
        {"an hour-long step", 0.5, 3600, false},
        {"samples at one time", 0.5, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Made m(200, 3, [&](double t, double r[3]) {
            r[0] = t > 1 && t < 2 ? c.rate : 0.1;
            r[1] = r[2] = 0;
        });
        if (c.sample_gap_s > 0)
            for (size_t i = 101; i < m.samples.size(); i++)
                m.samples[i].t_us += (i64)(c.sample_gap_s * 1e6);
        if (c.equal_times)
            for (size_t i = 101; i <= 110; i++)
                m.samples[i].t_us = m.samples[100].t_us;
        m.frames(even_times(120, 0.9e6, 1e6 / 30));
        StabState st;
        ASSERT_EQ(m.setup(&st), 0);
        EXPECT_TRUE(all_finite(st));
        stab_free(&st);
    }

    // Frames at equal or decreasing times, and NaN-free huge times.
    Made m(200, 2, [](double t, double r[3]) { r[0] = std::sin(t), r[1] = 0.2, r[2] = 0; });
    std::vector<double> odd = {1.5e6, 1.5e6, 1.5e6, 1.2e6, 1.9e6, 1.1e6, 1e300, -1e300, 1.3e6, 1.3e6};
    m.frames(odd);
    StabState st;
    for (double smooth : {1e-9, 0.5, 1e9}) {
        SCOPED_TRACE(smooth);
        StabOptions o = {};
        o.smooth_sec = smooth;
        ASSERT_EQ(m.setup(&st, &o), 0);
        EXPECT_TRUE(all_finite(st));
        stab_free(&st);
    }
    // A width that is not a positive number, or a frame outside: identity.
    ASSERT_EQ(m.setup(&st), 0);
    for (double sigma : {0.0, -1.0, (double)NAN, (double)INFINITY}) {
        double c[4] = {9, 9, 9, 9};
        stab_smooth_frame(&st, 3, sigma, c);
        EXPECT_TRUE(c[0] == 1 && c[1] == 0 && c[2] == 0 && c[3] == 0) << sigma;
    }
    for (int frame : {-1, 10, 1 << 30}) {
        double c[4] = {9, 9, 9, 9};
        stab_smooth_frame(&st, frame, 1e5, c);
        EXPECT_TRUE(c[0] == 1 && c[1] == 0 && c[2] == 0 && c[3] == 0) << frame;
    }
    stab_free(&st);

    // A million frames (a second apart, so each window holds a few) against
    // a short gyro record; the smoothing walk stays bounded.
    const int big = 1000000;
    m.frames(even_times(big, 1e6, 1e6));
    StabOptions o = {};
    o.smooth_sec = 0.2;
    ASSERT_EQ(m.setup(&st, &o), 0);
    EXPECT_EQ(st.frames, big);
    EXPECT_TRUE(all_finite(st));
    EXPECT_LT(max_abs_diff(st.frame_orient[big - 1], st.sample_orient[st.samples - 1]), 1e-15);
    stab_free(&st);
}

TEST(stab_setup, FreeIsSafeTwiceAndOnAZeroedState)
{
    StabState st;
    memset(&st, 0, sizeof st);
    stab_free(&st);
    stab_free(&st);
    stab_free(nullptr);
    Made m(200, 1, [](double, double r[3]) { r[0] = 0.1, r[1] = 0, r[2] = 0; });
    m.frames(even_times(5, 1.1e6, 1e5));
    ASSERT_EQ(m.setup(&st), 0);
    // The state holds copies: the IMU record may go before the state.
    m.samples.clear();
    m.samples.shrink_to_fit();
    m.recs.clear();
    m.recs.shrink_to_fit();
    double c[4];
    stab_smooth_frame(&st, 2, 1e5, c);
    EXPECT_TRUE(std::isfinite(c[0]));
    stab_free(&st);
    stab_free(&st);
    EXPECT_EQ(st.corrections, nullptr);
    EXPECT_EQ(st.frames, 0);
}

}  // namespace

