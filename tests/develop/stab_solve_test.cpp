// The stabilisation solver and per-frame warp on made-up camera paths: the
// homographies' closed forms (identity, zoom towards the principal point,
// equal bands without rolling shutter), the zoom and strength choices, the
// windowed filter, re-solving on a geometry change only, and a coverage
// check of every 4th pixel of the output border that does not use the
// solver's own 64 test points. Damaged input ends in -1 with identities or
// in finite matrices, in bounded time.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/develop/dev_geometry.h"
#include "core/develop/stab_internal.h"
#include "tests/develop/stab_test_util.h"
#include "tests/support/test_util.h"

namespace {

using stab_test::EnvSwitch;
using stab_test::even_times;
using stab_test::Made;

constexpr double SOLVE_PI = 3.14159265358979323846;
constexpr double DEG = SOLVE_PI / 180;
constexpr int AW = 640, AH = 360;

// A camera path: a slow pan about the picture's vertical axis plus a shake
// of `shake_deg` at 6 Hz on pan and tilt, and optionally a burst of
// `burst_deg` for a second from `burst_at`. Rates in rad/s on gyro X and Y (axes
// "XYZ": the picture's y turns with gyro X, its x with gyro Y).
struct Path {
    double pan_dps = 3, shake_deg = 1, burst_deg = 0, burst_at = 3, seconds = 6;
};

void path_rates(const Path &p, double t, double r[3])
{
    const double w = 2 * SOLVE_PI * 6;
    double a = p.shake_deg;
    if (p.burst_deg > 0 && t >= p.burst_at && t < p.burst_at + 1)
        a = p.burst_deg;
    r[0] = p.pan_dps * DEG + a * DEG * w * std::cos(w * t);
    r[1] = a * DEG * w * std::cos(w * t + 1);
    r[2] = 0.2 * a * DEG * w * std::sin(w * t);
}

// A 16:9 lens calibrated at twice the active size.
void lens_16x9(Made &m)
{
    m.d.fx = 1000;
    m.d.fy = 1000;
    m.d.cx = 639.5;
    m.d.cy = 359.5;
    m.d.lens_w = 1280;
    m.d.lens_h = 720;
}

// The parameters of a 640x360 frame developed whole.
DevParams whole_frame(bool warp)
{
    DevParams p = {};
    p.source_size[0] = AW;
    p.source_size[1] = AH;
    if (warp) {
        WarpParams w = {};
        w.valid = 1;
        w.planes = 1;
        w.kr[0][0] = 1.0;
        w.kr[0][1] = -0.04;
        w.cx = 0.5;
        w.cy = 0.5;
        warp_model_init(&w, AW, AH, &p.warp);
        p.warp_on = 1;
    }
    return p;
}

// A state set up over a made-up clip of the path at 30 fps (or fps), gyro
// 1 kHz.
struct Clip {
    Made m;
    StabState st = {};
    explicit Clip(const Path &p, const StabOptions &o = {}, const char *ois = "", double fps = 30)
        : m(1000, p.seconds + 0.2, [&](double t, double r[3]) { path_rates(p, t, r); })
    {
        lens_16x9(m);
        snprintf(m.d.ois, sizeof m.d.ois, "%s", ois);
        const int frames = (int)(p.seconds * fps) - 3;
        m.frames(even_times(frames, 1.05e6, 1e6 / fps));
        std::string msg;
        EXPECT_EQ(m.setup(&st, &o, &msg), 0) << msg;
    }
    ~Clip() { stab_free(&st); }
};

bool is_identity(const float h[16][9])
{
    for (int k = 0; k < 16; k++)
        for (int i = 0; i < 9; i++)
            if (h[k][i] != (i % 4 == 0 ? 1.0f : 0.0f))
                return false;
    return true;
}

bool all_finite_h(const float h[16][9])
{
    for (int k = 0; k < 16; k++)
        for (int i = 0; i < 9; i++)
            if (!std::isfinite(h[k][i]))
                return false;
    return true;
}

// One point through float bands the way the output pass maps it: the band
// pair around the point's own row, then around the row it lands on.
bool map_like_output(const float h[16][9], double x, double y, double *mx, double *my)
{
    double px = x, py = y;
    for (int pass = 0; pass < 2; pass++) {
        const double row = pass == 0 ? y : py;
        double f = std::clamp(row / AH * 15.0, 0.0, 15.0);
        const int k = (int)std::floor(f), k1 = std::min(k + 1, 15);
        f -= k;
        double ox[2], oy[2];
        for (int i = 0; i < 2; i++) {
            const float *m = h[i == 0 ? k : k1];
            const double w = m[6] * x + m[7] * y + m[8];
            if (!(w > 0))
                return false;
            ox[i] = (m[0] * x + m[1] * y + m[2]) / w;
            oy[i] = (m[3] * x + m[4] * y + m[5]) / w;
        }
        px = (1 - f) * ox[0] + f * ox[1];
        py = (1 - f) * oy[0] + f * oy[1];
    }
    *mx = px;
    *my = py;
    return true;
}

// Every 4th pixel position along the output rectangle's border, through
// the bands and the lens warp when on: the farthest it lands outside the
// active area, in pixels (0 when all land inside).
double worst_outside(const float h[16][9], const DevParams &p)
{
    const double x0 = p.crop_origin[0] - p.active_origin[0] - 0.5, y0 = p.crop_origin[1] - p.active_origin[1] - 0.5;
    const double w = p.source_size[0], ht = p.source_size[1];
    std::vector<std::pair<double, double>> pts;
    for (double t = 0; t <= w; t += 4) {
        pts.push_back({x0 + t, y0});
        pts.push_back({x0 + t, y0 + ht});
    }
    for (double t = 0; t <= ht; t += 4) {
        pts.push_back({x0, y0 + t});
        pts.push_back({x0 + w, y0 + t});
    }
    pts.push_back({x0 + w, y0 + ht});
    double worst = 0;
    for (auto [x, y] : pts) {
        double mx, my;
        if (!map_like_output(h, x, y, &mx, &my))
            return INFINITY;
        if (p.warp_on)
            warp_map(&p.warp, mx, my, &mx, &my);
        const double out = std::max({-0.5 - mx, mx - (AW - 0.5), -0.5 - my, my - (AH - 0.5), 0.0});
        worst = std::max(worst, std::isnan(out) ? INFINITY : out);
    }
    return worst;
}

TEST(stab_solve, OutsideTheClipGivesIdentities)
{
    Clip c(Path{});
    const DevParams p = whole_frame(false);
    StabState empty = {};
    struct Case {
        const char *name;
        StabState *st;
        int frame;
        const DevParams *p;
        int aw, ah;
    } cases[] = {
        {"index -1", &c.st, -1, &p, AW, AH},
        {"index = frames", &c.st, c.st.frames, &p, AW, AH},
        {"INT_MIN", &c.st, INT_MIN, &p, AW, AH},
        {"no corrections", &empty, 0, &p, AW, AH},
        {"no parameters", &c.st, 0, nullptr, AW, AH},
        {"active width 0", &c.st, 0, &p, 0, AH},
        {"active height 0", &c.st, 0, &p, AW, 0},
        {"active size negative", &c.st, 0, &p, -640, -360},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        float h[16][9];
        memset(h, 0x7f, sizeof h);
        EXPECT_EQ(stab_frame_warp(k.st, k.frame, k.p, k.aw, k.ah, h), -1);
        EXPECT_TRUE(is_identity(h));
    }
    // Through the developer's callback an index above INT_MAX reads as
    // negative.
    for (uint32_t index : {0x80000000u, 0xffffffffu, (uint32_t)c.st.frames}) {
        float h[16][9];
        EXPECT_EQ(stab_frame_callback(&c.st, index, &p, AW, AH, h), -1) << index;
        EXPECT_TRUE(is_identity(h));
    }
    float h[16][9];
    EXPECT_EQ(stab_frame_callback(&c.st, 3, &p, AW, AH, h), 0);
    EXPECT_EQ(stab_solve(&empty, &p, AW, AH), -1);
    EXPECT_EQ(stab_solve(&c.st, &p, AW, AH), 0);
}

TEST(stab_solve, StillCameraAtZoomOneGivesIdentities)
{
    EnvSwitch rs("VXCONV_STAB_RS", "0");
    StabOptions o = {};
    o.zoom = 1;
    o.zoom_max = 1;
    Path still;
    still.pan_dps = 0;
    still.shake_deg = 0;
    Clip c(still, o);
    const DevParams p = whole_frame(false);
    for (int i = 0; i < c.st.frames; i++) {
        float h[16][9];
        ASSERT_EQ(stab_frame_warp(&c.st, i, &p, AW, AH, h), 0);
        for (int k = 0; k < 16; k++)
            for (int e = 0; e < 9; e++)
                ASSERT_NEAR(h[k][e], e % 4 == 0 ? 1 : 0, 1e-6) << "frame " << i << " band " << k;
    }
    EXPECT_EQ(c.st.zoom_used, 1.0);
}

TEST(stab_solve, IdentityCorrectionZoomsTowardsThePrincipalPoint)
{
    Clip c(Path{});
    c.st.rs_factor = 0;
    const StabCamera cam = {480, 470, 300.25, 170.75};
    const double id[4] = {1, 0, 0, 0};
    const double pts[][2] = {{0, 0}, {639, 359}, {300.25, 170.75}, {-20, 500}, {17.5, 3}};
    for (double zoom : {1.0, 1.1, 1.25, 2.0}) {
        double h[16][9];
        stab_band_homographies(&c.st, 5, id, zoom, &cam, h);
        for (auto &pt : pts) {
            double x, y;
            ASSERT_EQ(stab_map_point(h, pt[1], AH, pt[0], pt[1], &x, &y), 1);
            EXPECT_NEAR(x, cam.cx + (pt[0] - cam.cx) / zoom, 1e-9) << zoom;
            EXPECT_NEAR(y, cam.cy + (pt[1] - cam.cy) / zoom, 1e-9) << zoom;
        }
    }
}

TEST(stab_solve, BandsAreEqualWithoutRollingShutterAndDifferWithIt)
{
    const DevParams p = whole_frame(false);
    auto spread = [&](StabState *st) {
        double worst = 0;
        for (int i = 0; i < st->frames; i += 7) {
            float h[16][9];
            EXPECT_EQ(stab_frame_warp(st, i, &p, AW, AH, h), 0);
            for (int k = 1; k < 16; k++)
                for (int e = 0; e < 9; e++)
                    worst = std::max(worst, (double)std::fabs(h[k][e] - h[0][e]) * (e == 2 || e == 5 ? 1 : 640));
        }
        return worst;
    };
    {
        Clip roll(Path{}, {}, "on");  // optical stabilisation on: roll only
        ASSERT_EQ(roll.st.roll_only, 1u);
        EXPECT_EQ(roll.st.rs_factor, 0.0);
        EXPECT_EQ(spread(&roll.st), 0.0);
    }
    {
        EnvSwitch rs("VXCONV_STAB_RS", "0");
        Clip off(Path{});
        EXPECT_EQ(spread(&off.st), 0.0);
    }
    Clip rs(Path{});
    ASSERT_EQ(rs.st.rs_factor, 1.0);
    // The path turns by about 1 degree x 2 pi x 6 Hz x 10 ms over a readout:
    // several pixels between the top and the bottom band.
    EXPECT_GT(spread(&rs.st), 1.0);
}

TEST(stab_solve, FramesThatFitKeepTheRequestedZoom)
{
    Path small;
    small.shake_deg = 0.1;
    for (int dynamic : {0, 1}) {
        SCOPED_TRACE(dynamic ? "dynamic" : "fixed");
        StabOptions o = {};
        o.dynamic_zoom = dynamic;
        Clip c(small, o);
        const DevParams p = whole_frame(false);
        ASSERT_EQ(stab_solve(&c.st, &p, AW, AH), 0);
        StabCamera cam;
        stab_camera(&c.st, &p, AW, AH, &cam);
        for (int i = 0; i < c.st.frames; i++) {
            ASSERT_EQ(stab_frame_zoom(&c.st, i, &cam, &p, AW, AH), 1.1) << i;
            ASSERT_NEAR(c.st.frame_zoom[i], 1.1, 1e-12) << i;
            ASSERT_EQ(c.st.strength[i], 1.0) << i;
        }
        EXPECT_NEAR(c.st.zoom_used, 1.1, 1e-12);
        EXPECT_EQ(c.st.limited_frames, 0);
        EXPECT_EQ(c.st.capped_frames, 0);
        EXPECT_EQ(c.st.smooth_min, c.st.smooth_sec);
    }
}

TEST(stab_solve, WindowFilterNeverCrossesItsInput)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> uni(-3, 5);
    for (int n : {1, 2, 5, 31, 200}) {
        for (int r : {0, 1, 3, 15, 1000}) {
            std::vector<double> v((size_t)n), hi((size_t)n), lo((size_t)n);
            for (double &x : v)
                x = uni(rng);
            ASSERT_EQ(stab_window_filter(v.data(), n, r, 1, hi.data()), 0);
            ASSERT_EQ(stab_window_filter(v.data(), n, r, 0, lo.data()), 0);
            for (int i = 0; i < n; i++) {
                ASSERT_GE(hi[(size_t)i], v[(size_t)i]) << n << " " << r << " " << i;
                ASSERT_LE(lo[(size_t)i], v[(size_t)i]) << n << " " << r << " " << i;
            }
        }
    }
    // A spike spreads over the radius when keeping the maximum and a dip
    // when keeping the minimum; a constant stays constant.
    std::vector<double> spike(41, 1.0), out(41);
    spike[20] = 2;
    ASSERT_EQ(stab_window_filter(spike.data(), 41, 5, 1, out.data()), 0);
    EXPECT_GT(out[15], 1.5);
    EXPECT_GT(out[25], 1.5);
    EXPECT_EQ(out[5], 1.0);
    ASSERT_EQ(stab_window_filter(spike.data(), 41, 5, 0, out.data()), 0);
    for (double x : out)
        EXPECT_EQ(x, 1.0);
}

TEST(stab_solve, OnlyAnotherGeometrySolvesAgain)
{
    Clip c(Path{});
    DevParams p = whole_frame(false);
    float h[16][9];
    ASSERT_EQ(stab_frame_warp(&c.st, 0, &p, AW, AH, h), 0);
    EXPECT_EQ(c.st.geometry_key[0], AW);
    EXPECT_EQ(c.st.geometry_key[1], AH);
    // A mark in the solution survives a call with the same geometry only.
    struct Case {
        const char *name;
        void (*change)(DevParams *, int *aw, int *ah);
        bool solves;
    } cases[] = {
        {"same", [](DevParams *, int *, int *) {}, false},
        {"other active size", [](DevParams *, int *aw, int *) { *aw = AW + 2; }, true},
        {"crop origin", [](DevParams *q, int *, int *) { q->crop_origin[0] = 2; }, true},
        {"source size", [](DevParams *q, int *, int *) { q->source_size[1] = AH - 2; }, true},
        {"lens warp on", [](DevParams *q, int *, int *) { *q = whole_frame(true); }, true},
        {"ev only", [](DevParams *q, int *, int *) { q->exposure_gain = 3; }, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        DevParams q = whole_frame(false);
        int aw = AW, ah = AH;
        ASSERT_EQ(stab_frame_warp(&c.st, 0, &q, aw, ah, h), 0);
        c.st.strength[1] = 0.123;
        k.change(&q, &aw, &ah);
        ASSERT_EQ(stab_frame_warp(&c.st, 2, &q, aw, ah, h), 0);
        EXPECT_EQ(c.st.strength[1] != 0.123, k.solves);
    }
}

TEST(stab_solve, SolutionCoversTheOutputBorder)
{
    struct Case {
        const char *name;
        int dynamic;
        bool warp, crop;
        double shake_deg;
    } cases[] = {
        {"fixed", 0, false, false, 1},        {"dynamic", 1, false, false, 1},
        {"fixed warp", 0, true, false, 1},    {"dynamic warp", 1, true, false, 1},
        {"fixed crop", 0, false, true, 1},    {"dynamic crop warp", 1, true, true, 1},
        {"fixed large", 0, false, false, 4},  {"dynamic large warp", 1, true, false, 4},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        StabOptions o = {};
        o.dynamic_zoom = k.dynamic;
        Path path;
        path.shake_deg = k.shake_deg;
        Clip c(path, o);
        DevParams p = whole_frame(k.warp);
        if (k.crop) {
            // A developed area inside the active area, shown centre-cropped.
            p.active_origin[0] = 8;
            p.active_origin[1] = 4;
            p.crop_origin[0] = 24;
            p.crop_origin[1] = 14;
            p.source_size[0] = 592;
            p.source_size[1] = 332;
            ASSERT_EQ(dev_set_center_crop(&p, 592, 332, 480, 270), 0);
        }
        double worst = 0;
        for (int i = 0; i < c.st.frames; i++) {
            float h[16][9];
            ASSERT_EQ(stab_frame_warp(&c.st, i, &p, AW, AH, h), 0) << i;
            worst = std::max(worst, worst_outside(h, p));
        }
        EXPECT_LE(worst, 1.0);
        // The stabilised picture moves: the corrections are not identities.
        EXPECT_GT(c.st.max_deg, 0.3 * k.shake_deg);
    }
}

TEST(stab_solve, ShakeBeyondZoomMaxLowersStrengthAndNarrowsSmoothingAroundIt)
{
    Path burst;
    burst.burst_deg = 8;
    burst.burst_at = 6;
    burst.seconds = 12;
    const DevParams p = whole_frame(false);
    struct Case {
        const char *name;
        int dynamic;
        const char *fixed;  // VXCONV_STAB_FIXED
    } cases[] = {
        {"fixed zoom, fixed smoothing", 0, "1"},
        {"dynamic zoom, fixed smoothing", 1, "1"},
        {"fixed zoom, adaptive smoothing", 0, nullptr},
        {"dynamic zoom, adaptive smoothing", 1, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        EnvSwitch fixed("VXCONV_STAB_FIXED", k.fixed);
        StabOptions o = {};
        o.dynamic_zoom = k.dynamic;
        Clip c(burst, o);
        ASSERT_EQ(stab_solve(&c.st, &p, AW, AH), 0);
        const int n = c.st.frames;
        auto seconds = [&](int i) { return (c.st.frame_time_us[i] - 1e6) / 1e6; };
        // Frames far enough from the burst that neither the smoothing
        // window (3 x 0.5 s) nor the filters (0.5 s each way) reach it.
        auto far = [&](int i) { return (seconds(i) > 1 && seconds(i) < 3) || (seconds(i) > 10 && seconds(i) < 11); };
        for (int i = 0; i < n; i++)
            EXPECT_LE(c.st.frame_zoom[i], c.st.zoom_max);
        EXPECT_LE(c.st.zoom_used, c.st.zoom_max);
        if (k.fixed) {
            // The whole correction cannot be had inside the burst: the
            // strength drops there and only there.
            EXPECT_EQ(c.st.smooth_min, c.st.smooth_sec);
            EXPECT_GT(c.st.limited_frames, 0);
            if (k.dynamic) {
                EXPECT_EQ(c.st.capped_frames, 0);
            } else {
                EXPECT_GT(c.st.capped_frames, 0);
            }
            double least_inside = 1;
            for (int i = 0; i < n; i++) {
                if (seconds(i) > 6.2 && seconds(i) < 6.8)
                    least_inside = std::min(least_inside, c.st.strength[i]);
                if (far(i)) {
                    EXPECT_EQ(c.st.strength[i], 1.0) << i;
                }
            }
            EXPECT_LT(least_inside, 1.0);
            continue;
        }
        // Adaptive: the smoothing narrows around the burst, and far from it
        // the corrections are those of full smoothing.
        EXPECT_LT(c.st.smooth_min, c.st.smooth_sec);
        int compared = 0;
        for (int i = 0; i < n; i++) {
            if (!far(i))
                continue;
            double full[4];
            stab_smooth_frame(&c.st, i, c.st.smooth_sec * 1e6, full);
            for (int e = 0; e < 4; e++)
                EXPECT_EQ(c.st.corrections[i][e], full[e]) << i;
            compared++;
        }
        EXPECT_GT(compared, 80);
        double narrowed = 0;
        for (int i = 0; i < n; i++) {
            double full[4];
            stab_smooth_frame(&c.st, i, c.st.smooth_sec * 1e6, full);
            if (seconds(i) > 6 && seconds(i) < 7)
                narrowed = std::max(narrowed, std::fabs(c.st.corrections[i][1] - full[1]));
        }
        EXPECT_GT(narrowed, 1e-3);
    }
}

// The strength filter reaches a quarter of a second each way, in frames
// rounded half up: at 50 fps 12.5 frames make 13. A frame then stays below
// full strength exactly when a limited frame lies within twice that radius
// (the windowed minimum, then its smoothing, each reach 13 frames).
TEST(stab_solve, StrengthWindowIsAQuarterSecondRoundedHalfUp)
{
    Path burst;
    burst.burst_deg = 8;
    burst.burst_at = 2;
    burst.seconds = 5;
    const DevParams p = whole_frame(false);
    EnvSwitch fixed("VXCONV_STAB_FIXED", "1");
    Clip c(burst, {}, "", 50);
    ASSERT_EQ(c.st.frame_step_us, 20000.0);
    ASSERT_EQ(stab_solve(&c.st, &p, AW, AH), 0);
    StabCamera cam;
    stab_camera(&c.st, &p, AW, AH, &cam);
    const int n = c.st.frames;
    int first = -1, last = -1;
    for (int i = 0; i < n; i++) {
        double h[16][9];
        stab_scaled_warp(&c.st, i, 1, c.st.frame_zoom[i], &cam, h);
        if (!stab_covers_output(h, &p, AW, AH)) {
            first = first < 0 ? i : first;
            last = i;
        }
    }
    const int reach = 2 * 13;
    ASSERT_GE(first, reach + 1);
    ASSERT_LT(last + reach + 1, n);
    EXPECT_LT(c.st.strength[first - reach], 1.0);
    EXPECT_EQ(c.st.strength[first - reach - 1], 1.0);
    EXPECT_LT(c.st.strength[last + reach], 1.0);
    EXPECT_EQ(c.st.strength[last + reach + 1], 1.0);
}

std::string read_text(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(stab_solve, StrengthDumpHasOneLinePerFrameInAnyLocale)
{
    vxtest::TempDir dir;
    const std::string path = dir.path() + "/kdump.txt";
    Path burst;
    burst.burst_deg = 6;
    const DevParams p = whole_frame(false);
    std::string first;
    for (const char *locale : {"C", "de_DE.UTF-8"}) {
        SCOPED_TRACE(locale);
        ASSERT_NE(setlocale(LC_ALL, locale), nullptr)
            << "locale " << locale << " not installed (scripts/install-deps generates it)";
        {
            EnvSwitch dump("VXCONV_STAB_KDUMP", path.c_str());
            Clip c(burst);
            ASSERT_EQ(stab_solve(&c.st, &p, AW, AH), 0);
            const std::string text = read_text(path);
            std::istringstream lines(text);
            std::string line;
            int count = 0;
            while (std::getline(lines, line)) {
                std::istringstream fields(line);
                fields.imbue(std::locale::classic());
                int index = -1;
                double raw = -1, filtered = -1, zoom = -1;
                std::string tail;
                fields >> index >> raw >> filtered >> zoom;
                ASSERT_FALSE(fields.fail()) << line;
                ASSERT_FALSE(fields >> tail) << line;
                EXPECT_EQ(index, count);
                EXPECT_LE(filtered, raw + 1e-4) << line;
                count++;
            }
            EXPECT_EQ(count, c.st.frames);
            EXPECT_NE(text.find(" 1.0000 1.0000 1.2500\n"), std::string::npos);
            if (first.empty())
                first = text;
            else
                EXPECT_EQ(text, first);
        }
        // A path that cannot be written is skipped.
        EnvSwitch dump("VXCONV_STAB_KDUMP", dir.path().c_str());
        Clip c(burst);
        EXPECT_EQ(stab_solve(&c.st, &p, AW, AH), 0);
    }
    setlocale(LC_ALL, "C");
}

TEST(stab_solve, DamagedInputEndsInIdentitiesOrFiniteMatrices)
{
    const DevParams whole = whole_frame(false);
    // A point whose W is not above 1e-9 does not map.
    double h[16][9] = {};
    for (int k = 0; k < 16; k++) {
        h[k][0] = h[k][4] = 1;
        h[k][8] = 1e-10;
    }
    double x, y;
    EXPECT_EQ(stab_map_point(h, 10, AH, 5, 10, &x, &y), 0);
    h[15][8] = 1;
    EXPECT_EQ(stab_map_point(h, 1e9, AH, 5, 10, &x, &y), 1);  // a row beyond the frame takes band 15
    EXPECT_EQ(stab_map_point(h, NAN, AH, 5, 10, &x, &y), 0);  // and NaN band 0

    auto run_all = [&](StabState *st, const DevParams &p, int aw, int ah) {
        int failed = 0;
        for (int i = 0; i < st->frames; i++) {
            float m[16][9];
            const int rc = stab_frame_warp(st, i, &p, aw, ah, m);
            EXPECT_TRUE(rc == 0 || is_identity(m)) << i;
            EXPECT_TRUE(all_finite_h(m)) << i;
            failed += rc != 0;
        }
        return failed;
    };
    {
        SCOPED_TRACE("crop beyond the active area");
        Clip c(Path{});
        DevParams p = whole;
        p.crop_origin[0] = 5000;
        p.crop_origin[1] = -3000;
        EXPECT_EQ(run_all(&c.st, p, AW, AH), 0);
        EXPECT_EQ(c.st.limited_frames, c.st.frames);
    }
    {
        SCOPED_TRACE("turns near 180 degrees within the smoothing");
        Path spin;
        spin.pan_dps = 360;
        spin.shake_deg = 20;
        Clip c(spin);
        run_all(&c.st, whole, AW, AH);
    }
    {
        SCOPED_TRACE("camera that is not finite");
        Clip c(Path{});
        c.st.fx = NAN;
        EXPECT_EQ(run_all(&c.st, whole, AW, AH), c.st.frames);
        // The solve tells this apart from memory running out; the frame
        // callback's answer stays -1.
        EXPECT_EQ(stab_solve(&c.st, &whole, AW, AH), STAB_ERR_NOT_FINITE);
        for (const double fx : {5e-324, (double)INFINITY}) {
            Clip k(Path{});
            k.st.fx = fx;
            float m[16][9];
            EXPECT_EQ(stab_solve(&k.st, &whole, AW, AH), STAB_ERR_NOT_FINITE) << fx;
            EXPECT_EQ(stab_frame_warp(&k.st, 0, &whole, AW, AH, m), -1) << fx;
            EXPECT_TRUE(is_identity(m)) << fx;
        }
        Clip z(Path{});
        z.st.fy = 0;
        run_all(&z.st, whole, AW, AH);
    }
    {
        SCOPED_TRACE("frames microseconds apart");
        Made m(1000, 1, [](double t, double r[3]) { r[0] = std::sin(40 * t), r[1] = 0.3, r[2] = 0; });
        lens_16x9(m);
        m.frames(even_times(1000, 1.2e6, 1.0));
        StabState st = {};
        ASSERT_EQ(m.setup(&st), 0);
        EXPECT_EQ(run_all(&st, whole, AW, AH), 0);
        stab_free(&st);
    }
    {
        SCOPED_TRACE("zoom maximum 1");
        StabOptions o = {};
        o.zoom = 1;
        o.zoom_max = 1;
        Clip c(Path{}, o);
        EXPECT_EQ(run_all(&c.st, whole, AW, AH), 0);
        EXPECT_EQ(c.st.zoom_used, 1.0);
        EXPECT_GT(c.st.limited_frames, c.st.frames / 2);
    }
    {
        SCOPED_TRACE("another active size on every call");
        Clip c(Path{});
        for (int i = 0; i < 12; i++) {
            float m[16][9];
            EXPECT_EQ(stab_frame_warp(&c.st, i, &whole, i % 2 ? AW / 2 : AW, i % 2 ? AH / 2 : AH, m), 0);
            EXPECT_TRUE(all_finite_h(m));
        }
    }
}

TEST(stab_solve, HundredThousandFramesSolveOnce)
{
    Path still;
    still.pan_dps = 0;
    still.shake_deg = 0;
    Made m(50, 3400, [](double, double r[3]) { r[0] = r[1] = r[2] = 0; });
    lens_16x9(m);
    m.frames(even_times(100000, 1.05e6, 1e6 / 30));
    StabState st = {};
    EnvSwitch rs("VXCONV_STAB_RS", "0");
    EnvSwitch fixed("VXCONV_STAB_FIXED", "1");
    ASSERT_EQ(m.setup(&st), 0);
    const DevParams p = whole_frame(false);
    ASSERT_EQ(stab_solve(&st, &p, AW, AH), 0);
    float h[16][9];
    EXPECT_EQ(stab_frame_warp(&st, 99999, &p, AW, AH, h), 0);
    EXPECT_EQ(st.limited_frames, 0);
    stab_free(&st);
}

}  // namespace
