// Gain-map evaluation (coverage, bilinear gains, power, CFA planes) and the
// lens-warp model (forward map, Newton inverse against bisection, the
// half-resolution mapping). Records are built here in memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/develop/gain_map.h"
#include "core/develop/warp_model.h"

namespace {

// A map over the given rectangle with points_v x points_h gains (one plane).
GainMap make_map(std::vector<float> &gains, u32 top, u32 left, u32 bottom, u32 right, u32 pv, u32 ph, u32 pitch)
{
    // The map does not own its gains: it points into the caller's vector, which must outlive it. A
    // test that later makes the vector larger has to set m.gains again, since growth moves the
    // storage. The zeroed fields leave both origins at 0.
    GainMap m;
    memset(&m, 0, sizeof m);
    m.top = top;
    m.left = left;
    m.bottom = bottom;
    m.right = right;
    m.planes = 1;
    m.row_pitch = m.col_pitch = pitch;
    m.map_points_v = pv;
    m.map_points_h = ph;
    m.map_planes = 1;
    // Positions are fractions of the image size, so n points spread over 0..1 lie 1 / (n - 1)
    // apart: 5 points give 0.25. A single point has no gap, and the 1.0 avoids a division by zero.
    m.map_spacing_v = pv > 1 ? 1.0 / (pv - 1) : 1.0;
    m.map_spacing_h = ph > 1 ? 1.0 / (ph - 1) : 1.0;
    gains.resize((size_t)pv * ph);
    m.gains = gains.data();
    return m;
}

// Fills plane 0 only. The kr values are the radial polynomial in r squared and the kt values the
// two tangential terms, as ForwardMapFormula writes them out. cx and cy are fractions of the image
// size, 0.5 being the middle. The identity warp is kr0 = 1 with the rest 0, so an all-zero record
// would not be neutral.
WarpParams make_warp(double kr0, double kr1, double kr2, double kr3, double kt0, double kt1, double cx = 0.5,
                     double cy = 0.5)
{
    WarpParams w;
    memset(&w, 0, sizeof w);
    w.valid = 1;
    w.planes = 1;
    w.kr[0][0] = kr0;
    w.kr[0][1] = kr1;
    w.kr[0][2] = kr2;
    w.kr[0][3] = kr3;
    w.kt[0][0] = kt0;
    w.kt[0][1] = kt1;
    w.cx = cx;
    w.cy = cy;
    return w;
}

}  // namespace

TEST(gainmap_warp, Coverage)
{
    std::vector<float> g;
    // Top 0, bottom 100 and pitch 2 cover the even rows 0 to 98. The bottom edge is exclusive, so
    // row 100 is out although it is even, and -2 is on the grid but above the top.
    GainMap m = make_map(g, 0, 0, 100, 100, 2, 2, 2);
    struct {
        int row;
        u32 covered;
    } rows[] = {{0, 1}, {4, 1}, {5, 0}, {98, 1}, {99, 0}, {100, 0}, {-2, 0}};
    // The map is square with equal pitches, so one table serves rows and columns alike.
    for (const auto &r : rows) {
        GainMapPos p;
        dng_gainmap_row_pos(&m, r.row, 100, &p);
        EXPECT_EQ(r.covered, p.covered) << r.row;
        dng_gainmap_col_pos(&m, r.row, 100, &p);
        EXPECT_EQ(r.covered, p.covered) << "column " << r.row;
    }
    // An offset top: rows top, top + pitch, ... are covered.
    m.top = 1;
    // The pitch counts from top, not from row 0: with top 1 the covered rows are 1, 4, 7 and so
    // on. Row 3 is a multiple of the pitch but lies 2 rows below the top, so it is not covered.
    m.row_pitch = 3;
    GainMapPos p;
    dng_gainmap_row_pos(&m, 1, 100, &p);
    EXPECT_EQ(1u, p.covered);
    dng_gainmap_row_pos(&m, 4, 100, &p);
    EXPECT_EQ(1u, p.covered);
    dng_gainmap_row_pos(&m, 3, 100, &p);
    EXPECT_EQ(0u, p.covered);
}

TEST(gainmap_warp, Positions)
{
    std::vector<float> g;
    // Five points from 0.1 in steps of 0.2 sit at 0.1, 0.3, 0.5, 0.7 and 0.9 of the height. Row
    // 500 has its centre at 0.5005, which is 2.0025 steps in: points 2 and 3, fraction 0.0025. Row
    // 950 is 4.2525 steps in, past the last point, and holds to point 4.
    GainMap m = make_map(g, 0, 0, 1000, 1000, 5, 3, 1);
    m.map_origin_v = 0.1;
    m.map_spacing_v = 0.2;
    struct {
        const char *name;
        int row;
        double origin, spacing;
        u32 i0, i1;
        double fraction;
    } cases[] = {
        {"before the origin", 10, 0.1, 0.2, 0, 0, 0},
        {"on the origin row", 99, 0.1, 0.2, 0, 0, 0},  // (99.5/1000 - 0.1) < 0
        {"between points", 500, 0.1, 0.2, 2, 3, (500.5 / 1000 - 0.1) / 0.2 - 2},
        {"beyond the last point", 950, 0.1, 0.2, 4, 4, 0},
        {"spacing 0", 500, 0.1, 0.0, 0, 0, 0},
        {"NaN origin", 500, std::nan(""), 0.2, 0, 0, 0},
        {"NaN spacing", 500, 0.1, std::nan(""), 0, 0, 0},
        {"infinite origin", 500, -HUGE_VAL, 0.2, 0, 0, 0},
    };
    // Pitch 1 over the whole height covers each of these rows, so only the interpolation differs
    // between cases. Non-finite positions must fall back to point 0: spacing 0 and the infinite
    // origin both give an infinite step count, yet they are expected at the first point and not
    // clamped to the last.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m.map_origin_v = c.origin;
        m.map_spacing_v = c.spacing;
        GainMapPos p;
        dng_gainmap_row_pos(&m, c.row, 1000, &p);
        EXPECT_EQ(1u, p.covered);
        EXPECT_EQ(c.i0, p.i0);
        EXPECT_EQ(c.i1, p.i1);
        EXPECT_NEAR(c.fraction, p.fraction, 1e-12);
        // Both indices address the gains array, so even a NaN or infinite record must not give one
        // past the last point.
        EXPECT_LT(p.i1, m.map_points_v);
    }
}

TEST(gainmap_warp, BilinearGain)
{
    // 2 x 3 points of two planes: only plane 0 is used.
    std::vector<float> g;
    GainMap m = make_map(g, 0, 0, 10, 20, 2, 3, 1);
    m.map_planes = 2;
    const float plane0[6] = {1, 2, 3, 5, 7, 11};
    // Planes are interleaved per point, so plane 0 sits at the even indices. The 100s left in
    // plane 1 would show up at once in a sample that read the wrong plane or stride.
    g.assign(12, 100.0f);
    for (int i = 0; i < 6; i++)
        g[2 * i] = plane0[i];
    // The vector grew from 6 to 12 floats, so the pointer make_map stored is stale and has to be
    // set again.
    m.gains = g.data();
    // The fields are covered, i0, i1 and fraction. The row average at column 1.5 is (2 + 3) / 2 =
    // 2.5 above and (7 + 11) / 2 = 9 below, so the expected gain is 2.5 + 0.25 * 6.5 = 4.125.
    GainMapPos r{1, 0, 1, 0.25}, c{1, 1, 2, 0.5};
    // Rows 0 and 1 at column 1.5: 2.5 and 9; a quarter of the way down.
    EXPECT_FLOAT_EQ(2.5f + 0.25f * (9.0f - 2.5f), dng_gainmap_sample(&m, &r, &c));
    GainMapSet set;
    memset(&set, 0, sizeof set);
    // A set without maps gives the neutral gain 1. gain_at takes the column before the row and the
    // width before the height.
    EXPECT_EQ(1.0f, dng_gainmap_gain_at(&set, 3, 3, 20, 10));
    set.n_maps = 1;
    set.maps[0] = m;
    // The pixel centre of the last column sits at (19.5 / 20 - 0) / 0.5 = 1.95.
    GainMapPos rr, cc;
    dng_gainmap_row_pos(&m, 9, 10, &rr);
    dng_gainmap_col_pos(&m, 19, 20, &cc);
    EXPECT_EQ(dng_gainmap_sample(&m, &rr, &cc), dng_gainmap_gain_at(&set, 19, 9, 20, 10));
    EXPECT_EQ(1.0f, dng_gainmap_gain_at(&set, 20, 9, 20, 10));  // outside the map
    // The first covering map wins.
    std::vector<float> g2;
    GainMap other = make_map(g2, 0, 0, 10, 20, 2, 2, 2);
    g2.assign(4, 4.0f);
    set.n_maps = 2;
    set.maps[0] = other;
    set.maps[1] = m;
    // Pixel (2, 2) lies on the grids of both maps. The second would give 2.3125 there, so 4 shows
    // that the maps are neither multiplied nor averaged.
    EXPECT_EQ(4.0f, dng_gainmap_gain_at(&set, 2, 2, 20, 10));
    // Column 3 is off the pitch-2 grid of the first map: the second answers.
    GainMapPos a, b;
    dng_gainmap_row_pos(&m, 2, 10, &a);
    dng_gainmap_col_pos(&m, 3, 20, &b);
    EXPECT_EQ(dng_gainmap_sample(&m, &a, &b), dng_gainmap_gain_at(&set, 3, 2, 20, 10));
}

TEST(gainmap_warp, Power)
{
    std::vector<float> g1, g2;
    GainMapSet set;
    memset(&set, 0, sizeof set);
    set.n_maps = 2;
    set.maps[0] = make_map(g1, 0, 0, 10, 10, 2, 2, 1);
    set.maps[1] = make_map(g2, 0, 0, 10, 10, 1, 3, 1);
    // Four gains and then three: the shared buffer must hold all seven in map order. The 0 and the
    // -2 check that gains that are not positive pass through unchanged, where a plain pow of -2
    // would give NaN.
    g1 = {4, 0, -2, 9};
    g2 = {16, 1, 0.25f};
    set.maps[0].gains = g1.data();
    set.maps[1].gains = g2.data();
    set.stamp = 0x12345678u;
    // Copies to compare with afterwards, since the call must write to the shared buffer and leave
    // these arrays alone.
    const std::vector<float> frame1 = g1, frame2 = g2;

    // The buffer starts empty and the call allocates it. The capacity counts floats and may exceed
    // the seven needed, so it is checked with a lower bound.
    float *shared = nullptr;
    size_t cap = 0;
    ASSERT_EQ(0, dng_gainmap_pow(&set, 0.5, &shared, &cap));
    ASSERT_GE(cap, 7u);
    const float want[7] = {2, 0, -2, 3, 4, 1, 0.5f};
    for (int i = 0; i < 7; i++)
        EXPECT_FLOAT_EQ(want[i], shared[i]) << i;
    // The maps now point into the shared buffer, the second one after the four gains of the first.
    EXPECT_EQ(shared, set.maps[0].gains);
    EXPECT_EQ(shared + 4, set.maps[1].gains);
    EXPECT_EQ(frame1, g1);  // the frame's gains are only read
    EXPECT_EQ(frame2, g2);
    // The stamp is mixed with the exponent in millionths, 0.5 becoming 500000. Setting the low bit
    // keeps that factor odd, and an odd number times the odd constant is odd modulo 2^32, so the
    // xor never leaves the stamp as it was.
    EXPECT_EQ(0x12345678u ^ ((500000u | 1u) * 2654435769u), set.stamp);

    // Again on the same copy: the powers apply to the redirected gains.
    const u32 stamp = set.stamp;
    // Source and destination are now the same buffer. Squaring undoes the square root, which
    // brings back the first values: 4 became 2 and is 4 again.
    ASSERT_EQ(0, dng_gainmap_pow(&set, 2.0, &shared, &cap));
    const float want2[7] = {4, 0, -2, 9, 16, 1, 0.25f};
    for (int i = 0; i < 7; i++)
        EXPECT_FLOAT_EQ(want2[i], set.maps[i < 4 ? 0 : 1].gains[i < 4 ? i : i - 4]) << i;
    EXPECT_EQ(stamp ^ ((2000000u | 1u) * 2654435769u), set.stamp);
    // An exponent whose scaled value needs more than 32 bits.
    ASSERT_EQ(0, dng_gainmap_pow(&set, 5000.0, &shared, &cap));
    // 5000 in millionths is 5000000000, above 2^32. Only the low 32 bits, 705032704, enter the
    // stamp, so the conversion has to go through 64 bits before it is cut.
    const u64 e = 5000000000ull;
    EXPECT_EQ(stamp ^ ((2000000u | 1u) * 2654435769u) ^ (((u32)e | 1u) * 2654435769u), set.stamp);
    // The caller owns the shared buffer and releases it with free. The maps still point into it,
    // so the set must not be sampled after this.
    free(shared);
}

TEST(gainmap_warp, CfaFourOrder)
{
    std::vector<float> g[4];
    struct {
        const char *name;
        u32 tl[4][2];  // (top, left) of each map
        u32 bad_pitch;  // index of a map given pitch 1, 4 for none
        int ok;
        int order[4];
    } cases[] = {
        {"in order", {{0, 0}, {0, 1}, {1, 0}, {1, 1}}, 4, 1, {0, 1, 2, 3}},
        {"shuffled", {{1, 1}, {0, 0}, {1, 0}, {0, 1}}, 4, 1, {1, 3, 2, 0}},
        {"one pitch of 1", {{0, 0}, {0, 1}, {1, 0}, {1, 1}}, 2, 0, {-9, 0, 0, 0}},
        {"a position twice", {{0, 0}, {0, 1}, {0, 1}, {1, 1}}, 4, 0, {-9, 0, 0, 0}},
        {"top 2", {{0, 0}, {0, 1}, {2, 0}, {1, 1}}, 4, 0, {-9, 0, 0, 0}},
    };
    // order[i] is the index of the map whose top is i / 2 and whose left is i % 2. In the shuffled
    // case the map at (0, 0) is number 1, (0, 1) is 3, (1, 0) is 2 and (1, 1) is 0. The -9 entries
    // are fillers: order is compared only when the call succeeds.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        GainMapSet set;
        memset(&set, 0, sizeof set);
        set.n_maps = 4;
        for (int k = 0; k < 4; k++) {
            set.maps[k] = make_map(g[k], c.tl[k][0], c.tl[k][1], 100, 100, 3, 3, 2);
            if ((u32)k == c.bad_pitch)
                set.maps[k].col_pitch = 1;
        }
        int order[4];
        EXPECT_EQ(c.ok, dng_gainmap_cfa4_order(&set, order));
        if (c.ok) {
            for (int i = 0; i < 4; i++)
                EXPECT_EQ(c.order[i], order[i]) << i;
        }
    }
    // Three maps, or grids that differ: not the planes of one CFA.
    GainMapSet set;
    memset(&set, 0, sizeof set);
    set.n_maps = 4;
    for (int k = 0; k < 4; k++)
        set.maps[k] = make_map(g[k], k / 2, k % 2, 100, 100, 3, 3, 2);
    int order[4];
    EXPECT_EQ(1, dng_gainmap_cfa4_order(&set, order));
    // A slightly different origin on one map is enough to refuse the set, because the four planes
    // must share one grid of points.
    set.maps[3].map_origin_h = 0.01;
    EXPECT_EQ(0, dng_gainmap_cfa4_order(&set, order));
    // The origin goes back to 0 so that the next refusal can come only from the map count.
    set.maps[3].map_origin_h = 0;
    set.n_maps = 3;
    EXPECT_EQ(0, dng_gainmap_cfa4_order(&set, order));
    // On failure each entry is set to -1, replacing what the earlier calls left there.
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(-1, order[i]);
}

TEST(gainmap_warp, ScaleAndModel)
{
    // Scaling moves the warp towards the identity, so kr0 is scaled by its distance from 1: 1.2
    // becomes 1 + 0.2 * 0.5 = 1.1 and 0.8 becomes 0.9. The other coefficients go towards 0. Plane
    // 1 checks that the scaling covers each plane in use.
    WarpParams w = make_warp(1.2, 0.1, -0.04, 0.02, 0.004, -0.006);
    w.planes = 2;
    w.kr[1][0] = 0.8;
    w.kt[1][1] = 0.5;
    warp_scale(&w, 0.5);
    EXPECT_DOUBLE_EQ(1.1, w.kr[0][0]);
    EXPECT_DOUBLE_EQ(0.05, w.kr[0][1]);
    EXPECT_DOUBLE_EQ(-0.02, w.kr[0][2]);
    EXPECT_DOUBLE_EQ(0.01, w.kr[0][3]);
    EXPECT_DOUBLE_EQ(0.002, w.kt[0][0]);
    EXPECT_DOUBLE_EQ(-0.003, w.kt[0][1]);
    EXPECT_DOUBLE_EQ(0.9, w.kr[1][0]);
    EXPECT_DOUBLE_EQ(0.25, w.kt[1][1]);

    // Radius: distance to the farthest corner from an off-centre centre.
    WarpModel m;
    // The centre is (200, 150), so each corner is sqrt(200^2 + 150^2) = 250 away.
    warp_model_init(&w, 400, 300, &m);
    EXPECT_EQ(1.0, m.active);
    EXPECT_DOUBLE_EQ(200, m.cx_px);
    EXPECT_DOUBLE_EQ(250, m.radius_px);
    EXPECT_DOUBLE_EQ(1.0 / 250, m.inv_radius);
    // The centre is (100, 0) and the farthest corner (400, 300), 300 away on both axes.
    WarpParams off = make_warp(1, 0.1, 0, 0, 0, 0, 0.25, 0.0);
    warp_model_init(&off, 400, 300, &m);
    EXPECT_DOUBLE_EQ(100, m.cx_px);
    EXPECT_DOUBLE_EQ(std::sqrt(300.0 * 300 + 300.0 * 300), m.radius_px);

    struct {
        const char *name;
        bool valid;
        WarpParams w;
        int width, height;
    } inactive[] = {
        {"identity coefficients", true, make_warp(1, 0, 0, 0, 0, 0), 400, 300},
        {"not valid", false, make_warp(1.1, 0, 0, 0, 0, 0), 400, 300},
        {"zero width", true, make_warp(1.1, 0, 0, 0, 0, 0), 0, 300},
        {"negative height", true, make_warp(1.1, 0, 0, 0, 0, 0), 400, -1},
    };
    // The loop takes each case by reference because it writes the valid flag, which make_warp sets
    // to 1.
    for (auto &c : inactive) {
        SCOPED_TRACE(c.name);
        c.w.valid = c.valid;
        warp_model_init(&c.w, c.width, c.height, &m);
        EXPECT_EQ(0.0, m.active);
    }
    // A null record must still write the model, which holds values from the case before.
    warp_model_init(nullptr, 400, 300, &m);
    EXPECT_EQ(0.0, m.active);
    EXPECT_EQ(0.0, m.radius_px);

    // The identity model maps the centre (and every point) to itself.
    warp_model_init(&inactive[0].w, 400, 300, &m);
    double xs, ys;
    warp_map(&m, 200, 150, &xs, &ys);
    EXPECT_EQ(200, xs);
    EXPECT_EQ(150, ys);
    // warp_solve_y on the identity: four updates of size 0, x unchanged.
    double x_out = -1;
    EXPECT_EQ(0, warp_solve_y(&m, 37.25, 123.5, &x_out));
    EXPECT_DOUBLE_EQ(37.25, x_out);
}

TEST(gainmap_warp, ForwardMapFormula)
{
    WarpParams w = make_warp(1.02, -0.08, 0.03, -0.01, 0.003, -0.002, 0.45, 0.55);
    WarpModel m;
    warp_model_init(&w, 640, 480, &m);
    ASSERT_EQ(1.0, m.active);
    const double pts[][2] = {{0, 0}, {320, 240}, {639, 479}, {100, 400}, {600, 20}};
    for (const auto &pt : pts) {
        const double dx = (pt[0] - m.cx_px) / m.radius_px, dy = (pt[1] - m.cy_px) / m.radius_px;
        // The radius reaches the farthest corner, here 440 pixels from (288, 264) to (640, 0), so
        // r2 stays below 1 at these points and the cap does not act.
        const double r2 = std::min(dx * dx + dy * dy, 1.0);
        const double f = 1.02 - 0.08 * r2 + 0.03 * r2 * r2 - 0.01 * r2 * r2 * r2;
        // The tangential terms swap roles between the axes: kt0 goes with 2 * dx * dy in x and
        // with r2 + 2 * dy * dy in y, and kt1 the other way round.
        const double wx = m.cx_px + m.radius_px * (dx * f + 0.003 * 2 * dx * dy - 0.002 * (r2 + 2 * dx * dx));
        const double wy = m.cy_px + m.radius_px * (dy * f - 0.002 * 2 * dx * dy + 0.003 * (r2 + 2 * dy * dy));
        double xs, ys;
        warp_map(&m, pt[0], pt[1], &xs, &ys);
        EXPECT_NEAR(wx, xs, 1e-9);
        EXPECT_NEAR(wy, ys, 1e-9);
    }
}

// The Newton inverse against a bisection on the forward map: for an output
// column x and a source row y, find t with warp_map(x, t).ys = y; then
// warp_solve_y's x must be warp_map(x, t).xs.
TEST(gainmap_warp, SolveYMatchesBisection)
{
    WarpParams w = make_warp(1.01, -0.06, 0.02, -0.008, 0.002, -0.0015, 0.48, 0.52);
    WarpModel m;
    const int width = 1920, height = 1080;
    warp_model_init(&w, width, height, &m);
    ASSERT_EQ(1.0, m.active);
    double worst = 0;
    for (int gx = 0; gx <= 16; gx++) {
        for (int gy = 1; gy < 16; gy++) {
            const double x = width * gx / 16.0, y = height * gy / 16.0;
            // The bracket reaches half a height past the image on both sides, as the output row
            // that reads source row y may lie outside it. The halving relies on ys growing with
            // the output row.
            double lo = -0.5 * height, hi = 1.5 * height;
            for (int i = 0; i < 200; i++) {
                const double mid = (lo + hi) / 2;
                double xs, ys;
                warp_map(&m, x, mid, &xs, &ys);
                (ys < y ? lo : hi) = mid;
            }
            double xs, ys, x_out;
            warp_map(&m, x, (lo + hi) / 2, &xs, &ys);
            // Confirms that the bisection met the wanted row before its x serves as the reference.
            ASSERT_NEAR(y, ys, 1e-6);
            const int left = warp_solve_y(&m, x, y, &x_out);
            EXPECT_GE(left, 0);
            worst = std::max(worst, std::fabs(x_out - xs));
            EXPECT_NEAR(xs, x_out, 1e-3) << x << "," << y;
        }
    }
    RecordProperty("worst_px", std::to_string(worst));
    // A derivative inside -0.05..0.05 stops at once: kr0 near 0.
    WarpParams flat = make_warp(0.01, 0, 0, 0, 0, 0);
    warp_model_init(&flat, width, height, &m);
    double x_out;
    // The return value is the number of Newton updates left of four. Here the slope is 0.01,
    // inside the limit, so none is used and all 4 remain.
    EXPECT_EQ(4, warp_solve_y(&m, 100, 200, &x_out));
}

TEST(gainmap_warp, HalfResolutionMap)
{
    WarpParams w = make_warp(1.03, -0.07, 0.02, 0.005, 0.002, -0.003, 0.47, 0.53);
    WarpModel m;
    warp_model_init(&w, 4000, 3000, &m);
    for (int cfa = 0; cfa < 4; cfa++) {
        // Bit 0 of cfa is the column offset within the 2 x 2 cell and bit 1 the row offset.
        const double cx = cfa & 1, cy = cfa >> 1;
        for (double hx : {0.0, 17.25, 999.5, 1999.0}) {
            for (double hy : {0.0, 402.75, 1499.0}) {
                double sx, sy, xs, ys;
                warp_map_half(&m, cx, cy, hx, hy, &sx, &sy);
                // Half-resolution position h of a plane is full-resolution pixel 2h + c, and the
                // 0.5 moves to the pixel centre. With hx 17.25 and cx 1 that is 34.5 + 1 + 0.5 =
                // 36. The same relation takes the half-size result back to full size for the
                // comparison.
                warp_map(&m, 2 * hx + cx + 0.5, 2 * hy + cy + 0.5, &xs, &ys);
                EXPECT_NEAR(xs, 2 * sx + cx + 0.5, 1e-9);
                EXPECT_NEAR(ys, 2 * sy + cy + 0.5, 1e-9);
            }
        }
    }
}
