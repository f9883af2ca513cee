// Stabilisation solve and per-frame warp on a shaky 10-minute clip (18,000
// frames at 30 fps, gyro at 1 kHz, a slow pan, a 6 Hz shake and a stronger
// burst every minute) with adaptive smoothing and dynamic zoom, rolling
// shutter on, at 1920x1080. Reported against the clip itself: the solve as
// a share of the clip's duration (target <= 2 %) and one frame's
// stab_frame_warp after it as a share of a 30 fps frame period (target
// <= 1 %). The per-frame figure shows that the solution is cached by
// geometry: a call that solved again would take the whole solve.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_util.h"
#include "core/develop/stab_internal.h"

namespace {

constexpr int FRAMES = 18000;
constexpr double FPS = 30;
constexpr double IMU_HZ = 1000;
constexpr double PI = 3.14159265358979323846;
constexpr int W = 1920, H = 1080;

void rates(double t, float g[3])
{
    const double w = 2 * PI * 6;
    // 1 degree of shake, 4 in the first ten seconds of every minute.
    const double a = std::fmod(t, 60) < 10 ? 4 : 1;
    g[0] = (float)((3 + a * w * std::cos(w * t)) * PI / 180);
    g[1] = (float)(a * w * std::cos(w * t + 1) * PI / 180);
    g[2] = (float)(0.2 * a * w * std::sin(w * t) * PI / 180);
}

}  // namespace

int main()
{
    const double seconds = FRAMES / FPS + 0.5;
    const int n = (int)(seconds * IMU_HZ) + 1;
    std::vector<ImuSample> samples((size_t)n);
    for (int i = 0; i < n; i++) {
        samples[(size_t)i] = {};
        samples[(size_t)i].t_us = 1000000 + (i64)i * 1000;
        rates(i / IMU_HZ, samples[(size_t)i].gyro);
    }
    std::vector<ImuFrameRecord> recs((size_t)FRAMES);
    std::vector<i64> us((size_t)FRAMES);
    for (int i = 0; i < FRAMES; i++) {
        const double t = 1100000 + i * 1e6 / FPS;
        recs[(size_t)i] = {};
        recs[(size_t)i].timed = 1;
        recs[(size_t)i].rec.exposure_us = 8000;
        recs[(size_t)i].rec.first_row_us = t - 6000;
        recs[(size_t)i].rec.last_row_us = t + 14000;
        us[(size_t)i] = (i64)(i * 1e6 / FPS);
    }
    ImuData d = {};
    d.src = IMU_SRC_JSONL;
    d.lens_ok = 1;
    d.fx = d.fy = 1500;
    d.cx = (W - 1) / 2.0;
    d.cy = (H - 1) / 2.0;
    d.lens_w = W;
    d.lens_h = H;
    d.readout_us = 20000;
    strcpy(d.orientation, "XYZ");
    d.samples = samples.data();
    d.sample_count = n;
    d.frame_recs = recs.data();
    d.frames = FRAMES;
    Timeline tl = {};
    tl.frames = FRAMES;
    tl.frame_us = us.data();

    StabOptions o = {};
    o.dynamic_zoom = 1;
    StabState st = {};
    char err[256];
    const double t0 = vxbench::now_s();
    if (stab_setup_imu(&st, &d, &tl, &o, err, sizeof err) != 0) {
        fprintf(stderr, "stab_solve: %s\n", err);
        return 1;
    }
    const double t_setup = vxbench::now_s() - t0;
    DevParams p = {};
    p.source_size[0] = W;
    p.source_size[1] = H;
    int rc = 0;
    // Every run solves afresh: the active size alternates by 2 pixels.
    int run = 0;
    const double t_solve = vxbench::best_of(2, [&] {
        rc |= stab_solve(&st, &p, W + 2 * (run++ % 2), H);
    });
    rc |= stab_solve(&st, &p, W, H);
    float h[16][9];
    double sink = 0;
    const double t_frames = vxbench::best_of(3, [&] {
        for (int i = 0; i < FRAMES; i++) {
            rc |= stab_frame_warp(&st, i, &p, W, H, h);
            sink += h[7][2];
        }
    });
    if (rc != 0) {
        fprintf(stderr, "stab_solve: a call failed\n");
        return 1;
    }
    const double clip_s = FRAMES / FPS, per_frame = t_frames / FRAMES;
    printf("stab_solve: %d frames, %d gyro samples, set-up %.3f s, zoom used %.4f, limited frames %d, smoothing "
           "down to %.3f s (sink %g)\n",
           FRAMES, n, t_setup, st.zoom_used, st.limited_frames, st.smooth_min, sink);
    printf("stab_solve: solve %.3f s = %.3f %% of the clip's %.0f s (target <= 2 %%)\n", t_solve,
           100 * t_solve / clip_s, clip_s);
    printf("stab_solve: stab_frame_warp %.2f us a frame = %.4f %% of a 30 fps frame period (target <= 1 %%)\n",
           per_frame * 1e6, 100 * per_frame * FPS);
    stab_free(&st);
    return 0;
}
