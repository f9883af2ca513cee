// The DNG colour model: temperature and tint, illuminant weights, the two
// matrix paths, the fallbacks for missing or degenerate profiles, geometry
// members and profile equality. Profiles come from builder DNGs parsed by
// dng_parse; damaged values that no tag can carry are set on the DngInfo.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "core/develop/dng_color.h"
#include "tools/dngbuild/dngbuild.h"

namespace {

// The test profiles are built from these row-major matrices, which take XYZ to camera values. The
// first is ColorMatrix1 in profile_spec and the second is added where a test needs two
// illuminants. They differ in each element, so a blend that used the wrong weight or only one
// matrix would show.
const std::vector<double> k_cm_a = {0.6461, -0.1164, -0.0857, -0.3825, 1.1597, 0.2534, -0.0416, 0.154, 0.6039};
const std::vector<double> k_cm_b = {0.9, -0.3, -0.05, -0.35, 1.2, 0.15, -0.1, 0.25, 0.5};
// This serves in several roles: the matrix expected when no profile is usable, a ColorMatrix1 or
// ForwardMatrix that the model must refuse, and a CameraCalibration that changes no number but
// still counts as present in the equality test.
const std::vector<double> k_identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// Forward matrices whose rows sum to the D50 white, as real profiles do.
const std::vector<double> k_fm_a = {0.7, 0.15, 0.1142119944, 0.3, 0.65, 0.05, 0.05, 0.1, 0.6751882845};
const std::vector<double> k_fm_b = {0.6, 0.25, 0.1142119944, 0.25, 0.7, 0.05, 0.02, 0.15, 0.6551882845};

// Owns the bytes of a built DNG together with the DngInfo parsed from them. The destructor
// releases what the parser put in info, so copying is deleted: two copies would free the same
// members twice.
struct Frame {
    std::vector<uint8_t> file;
    DngInfo info{};
    explicit Frame(const DngbSpec &s)
    {
        // The bytes go into the member before parsing, so they live as long as info does. A parse
        // failure is recorded with the parser's message but does not stop the test.
        file = dngb_build(s);
        char err[256] = "";
        EXPECT_EQ(0, dng_parse(file.data(), file.size(), &info, err, sizeof err)) << err;
    }
    Frame(const Frame &) = delete;
    ~Frame() { dng_info_free(&info); }
};

// The plain starting profile: one colour matrix under illuminant 21, a usable neutral and no
// forward matrix, which leads to DEV_PROFILE_COLOR. It is returned by value, so each test edits
// its own copy and states only what differs.
DngbSpec profile_spec()
{
    DngbSpec s;
    s.width = 16;
    s.height = 8;
    s.bits = 12;
    s.black_level = {256};
    s.white_level = 4095;
    s.color_matrix[0] = k_cm_a;
    s.illuminant[0] = 21;
    s.as_shot_neutral = {0.5, 1, 0.75};
    return s;
}

// Checks what must hold for any profile, however damaged. Multipliers and exposure gain must also
// be above zero, since a zero would blacken a channel or the picture, while matrix elements may be
// negative and need only be finite.
void expect_finite(const DevParams &p, const std::string &what)
{
    SCOPED_TRACE(what);
    for (float v : p.wb_mul)
        EXPECT_TRUE(std::isfinite(v) && v > 0);
    for (float v : p.matrix)
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_TRUE(std::isfinite(p.exposure_gain) && p.exposure_gain > 0);
    EXPECT_TRUE(std::isfinite(p.white_xy[0]) && std::isfinite(p.white_xy[1]));
    EXPECT_GE(p.profile_status, 0);
    EXPECT_LE(p.profile_status, 2);
    EXPECT_GE(p.source_size[0], 0);
    EXPECT_GE(p.source_size[1], 0);
    // The low bit must be clear: source sizes are even, and zero is allowed.
    EXPECT_EQ(0, p.source_size[0] & 1);
    EXPECT_EQ(0, p.source_size[1] & 1);
}

// Matrix applied to the white-balanced neutral (1, 1, 1): grey stays grey.
void expect_grey_kept(const DevParams &p)
{
    // Multiplying by (1, 1, 1) leaves the sum of each row, so the three sums are the developed
    // grey.
    double row[3];
    for (int i = 0; i < 3; i++)
        row[i] = (double)p.matrix[i * 3] + p.matrix[i * 3 + 1] + p.matrix[i * 3 + 2];
    // The sums need only equal each other, not 1. The tolerance is relative to the green sum, so
    // the overall scale of the matrix does not matter.
    EXPECT_NEAR(row[0], row[1], 2e-3 * std::fabs(row[1]));
    EXPECT_NEAR(row[2], row[1], 2e-3 * std::fabs(row[1]));
}

}  // namespace

// Checks known chromaticities first, then that the two conversions undo each other, then that
// useless temperatures still give numbers.
TEST(dng_color, TemperatureTint)
{
    // A NaN x marks a value that is not compared; those rows test only how tint moves y. At 5000 K
    // a tint of 10 raises y from 0.3516 to 0.3588, and -10 lowers it to 0.3446.
    struct {
        double kelvin, tint, x, y;
    } cases[] = {
        {5000, 0, 0.3451, 0.3516},
        {5000, 10, std::nan(""), 0.3588},
        {5000, -10, std::nan(""), 0.3446},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tint);
        double xy[2];
        dng_temp_tint_to_xy(c.kelvin, c.tint, xy);
        if (!std::isnan(c.x)) {
            EXPECT_NEAR(c.x, xy[0], 1e-4);
        }
        EXPECT_NEAR(c.y, xy[1], 1e-4);
    }
    // Back and forth over the table's range, both sides of the locus.
    for (double k : {2000.0, 2856.0, 3200.0, 4000.0, 5000.0, 6504.0, 8000.0, 12000.0, 30000.0}) {
        for (double tint : {-40.0, -10.0, 0.0, 10.0, 40.0}) {
            SCOPED_TRACE(k);
            SCOPED_TRACE(tint);
            double xy[2], k2, t2;
            dng_temp_tint_to_xy(k, tint, xy);
            dng_xy_to_temp_tint(xy, &k2, &t2);
            // The allowance grows with temperature, because equal steps in xy cover more kelvins
            // at the blue end: 1.02 K at 2000 K, 1.3 K at 30000 K.
            EXPECT_NEAR(k, k2, 1.0 + k * 1e-5);
            EXPECT_NEAR(tint, t2, 0.01);
        }
    }
    // Temperatures at or below 1 K stay numbers.
    for (double k : {1.0, 0.0, -5.0, std::nan("")}) {
        double xy[2];
        dng_temp_tint_to_xy(k, 0, xy);
        // Only finiteness is asked for here; which chromaticity stands in for such a temperature
        // is left open.
        EXPECT_TRUE(std::isfinite(xy[0]) && std::isfinite(xy[1])) << k;
    }
}

// The weight belongs to the first matrix: 1 means that matrix alone, 0 the second alone. The test
// covers when blending applies at all, then its direction, its limits and its use in the mixed
// matrix.
TEST(dng_color, IlluminantWeight)
{
    // 5000 K lies between the 2856 K and 6504 K of illuminants 17 and 21, so the weight must be
    // strictly between 0 and 1 whichever of the two comes first in the file.
    double xy5000[2];
    dng_temp_tint_to_xy(5000, 0, xy5000);
    struct {
        const char *name;
        int illum1, illum2;
        bool cm2;
        bool between;  // strictly inside (0, 1); else exactly 1
    } cases[] = {
        {"17 and 21", 17, 21, true, true},
        {"21 and 17", 21, 17, true, true},
        {"21 and 16 (no temperature)", 21, 16, true, false},
        {"255 and 21", 255, 21, true, false},
        {"equal temperatures", 1, 4, true, false},
        {"no second matrix", 17, 21, false, false},
        {"second illuminant absent", 17, 0, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DngbSpec s = profile_spec();
        s.illuminant[0] = c.illum1;
        s.illuminant[1] = c.illum2;
        // The second illuminant is written even when its matrix is not, so the case without a
        // second matrix shows that an illuminant alone does not start a blend.
        if (c.cm2)
            s.color_matrix[1] = k_cm_b;
        Frame f(s);
        const double w = dng_illuminant_weight(&f.info, xy5000);
        if (c.between) {
            EXPECT_GT(w, 0.0);
            EXPECT_LT(w, 1.0);
        } else {
            // Exact equality is intended: without two distinct known temperatures and a second
            // matrix there is nothing to interpolate, so the first matrix must be used unmixed.
            EXPECT_EQ(1.0, w);
        }
    }
    // 17 is 2856 K, 21 is 6504 K: a warmer white leans to the first matrix.
    DngbSpec s = profile_spec();
    s.illuminant[0] = 17;
    s.illuminant[1] = 21;
    s.color_matrix[1] = k_cm_b;
    Frame f(s);
    double warm[2], cool[2];
    dng_temp_tint_to_xy(2856, 0, warm);
    dng_temp_tint_to_xy(6504, 0, cool);
    // At the illuminants' own temperatures the weight should reach its ends. The 0.02 leaves room
    // for the approximation that turns xy back into a temperature.
    EXPECT_NEAR(1.0, dng_illuminant_weight(&f.info, warm), 0.02);
    EXPECT_NEAR(0.0, dng_illuminant_weight(&f.info, cool), 0.02);
    EXPECT_GT(dng_illuminant_weight(&f.info, warm), dng_illuminant_weight(&f.info, xy5000));
    // A white on the approximation's pole still gives a weight in 0..1.
    for (double x : {0.332, 0.2, 0.5}) {
        // The approximation divides by 0.1858 - y, which is zero here. With x at 0.332 the
        // numerator is zero too and the quotient is NaN; 0.2 and 0.5 give infinities of opposite
        // sign. The weight must absorb all three.
        const double pole[2] = {x, 0.1858};
        const double w = dng_illuminant_weight(&f.info, pole);
        EXPECT_TRUE(w >= 0 && w <= 1) << x;
    }
    // The mixed matrix is the element-wise blend at the white's weight.
    DevParams p;
    dng_color_compute(&f.info, 0, 1, xy5000, &p);
    const double w = dng_illuminant_weight(&f.info, xy5000);
    double m[9];
    // This profile has no calibration or analog balance, so the result is the bare blend. For
    // illustration, a weight of 0.5 would make the first element (0.6461 + 0.9) / 2 = 0.77305.
    dng_xyz_to_camera(&f.info, xy5000, m);
    for (int i = 0; i < 9; i++)
        EXPECT_NEAR(w * k_cm_a[i] + (1 - w) * k_cm_b[i], m[i], 1e-12) << i;
}

// Each case edits a fresh profile_spec and states which path the model must report. Besides the
// status, the test checks the exact fallback values when no profile is usable and the neutrality
// of grey otherwise.
TEST(dng_color, ProfileStatusAndFallbacks)
{
    struct Case {
        const char *name;
        std::function<void(DngbSpec &)> edit;
        int status;
    };
    // Two matrices for 2856 K and 6504 K, with the given forward matrices.
    auto two_illuminants = [](const std::vector<double> &fm1, const std::vector<double> &fm2) {
        // The matrices are captured by value because the returned function outlives this call's
        // reference parameters; capturing those by reference would dangle if a caller passed a
        // temporary.
        return [fm1, fm2](DngbSpec &s) {
            s.color_matrix[1] = k_cm_b;
            s.illuminant[0] = 17;
            s.illuminant[1] = 21;
            s.forward_matrix[0] = fm1;
            s.forward_matrix[1] = fm2;
        };
    };
    // An identity matrix counts as no profile, but identity forward matrices only drop the model
    // to the colour matrix path. The singular matrix has a second row twice its first, so it has
    // no inverse. The negated identity turns D50 into three negative camera values, which cannot
    // be balanced.
    const Case cases[] = {
        {"ColorMatrix1 only", [](DngbSpec &) {}, DEV_PROFILE_COLOR},
        {"no ColorMatrix1", [](DngbSpec &s) { s.color_matrix[0].clear(); }, DEV_PROFILE_NONE},
        {"identity ColorMatrix1", [](DngbSpec &s) { s.color_matrix[0] = k_identity; }, DEV_PROFILE_NONE},
        {"forward matrices", two_illuminants(k_fm_a, k_fm_b), DEV_PROFILE_FORWARD},
        {"identity forward matrices", two_illuminants(k_identity, k_identity), DEV_PROFILE_COLOR},
        {"singular ColorMatrix1", [](DngbSpec &s) { s.color_matrix[0] = {1, 2, 3, 2, 4, 6, 0, 0, 1}; },
         DEV_PROFILE_NONE},
        {"no positive response to D50",
         [](DngbSpec &s) { s.color_matrix[0] = {-1, 0, 0, 0, -1, 0, 0, 0, -1}; }, DEV_PROFILE_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DngbSpec s = profile_spec();
        c.edit(s);
        Frame f(s);
        DevParams p;
        // A null white asks for the as-shot white, here taken from the neutral (0.5, 1, 0.75).
        dng_color_compute(&f.info, 0, 1, nullptr, &p);
        EXPECT_EQ(c.status, p.profile_status);
        expect_finite(p, c.name);
        if (c.status == DEV_PROFILE_NONE) {
            // The fallback is compared exactly: the output is the identity itself, not the result
            // of some calculation near it. The white is then the fixed D50 point, whatever the
            // neutral says, while the multipliers still follow the neutral.
            for (int i = 0; i < 9; i++)
                EXPECT_EQ(k_identity[i], p.matrix[i]) << i;
            EXPECT_FLOAT_EQ(2.0f, p.wb_mul[0]);  // max(N) / N of (0.5, 1, 0.75)
            EXPECT_FLOAT_EQ(1.0f, p.wb_mul[1]);
            EXPECT_FLOAT_EQ(4.0f / 3.0f, p.wb_mul[2]);
            EXPECT_DOUBLE_EQ(0.34567, p.white_xy[0]);
            EXPECT_DOUBLE_EQ(0.3585, p.white_xy[1]);
        } else {
            expect_grey_kept(p);
        }
    }
}

// Covers which neutrals are usable and how a caller's white replaces the as-shot one, including a
// white the camera matrix cannot represent.
TEST(dng_color, AsShotNeutralAndGivenWhite)
{
    // One component at or below zero discards the whole neutral, not just that channel, giving (1,
    // 1, 1). Values above 1 are not clipped: with a largest component of 2.477, red gets 2.477 /
    // 1, green 1 and blue 2.477 / 1.462, about 1.694.
    struct {
        const char *name;
        std::vector<double> neutral;  // empty: absent
        float wb[3];
    } neutrals[] = {
        {"absent", {}, {1, 1, 1}},
        {"zero", {0, 1, 1}, {1, 1, 1}},
        {"negative", {0.5, -1, 0.75}, {1, 1, 1}},
        {"above 1", {1, 2.477, 1.462}, {2.477f, 1, 2.477f / 1.462f}},
    };
    for (const auto &c : neutrals) {
        SCOPED_TRACE(c.name);
        DngbSpec s = profile_spec();
        s.color_matrix[0] = k_identity;  // status 0: multipliers straight from N
        s.as_shot_neutral = c.neutral;
        Frame f(s);
        DevParams p;
        dng_color_compute(&f.info, 0, 1, nullptr, &p);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(c.wb[i], p.wb_mul[i], 1e-5) << i;
    }

    DngbSpec s = profile_spec();
    Frame f(s);
    DevParams as_shot, given, outside;
    dng_color_compute(&f.info, 0, 1, nullptr, &as_shot);
    // The as-shot white is where the camera neutral comes from: giving it back
    // reproduces the same parameters.
    dng_color_compute(&f.info, 0, 1, as_shot.white_xy, &given);
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(as_shot.wb_mul[i], given.wb_mul[i], 1e-4 * as_shot.wb_mul[i]);
    // Matrix elements can lie near zero, so their tolerance is absolute, while the multipliers
    // above use a relative one.
    for (int i = 0; i < 9; i++)
        EXPECT_NEAR(as_shot.matrix[i], given.matrix[i], 1e-4);
    // A white far outside the gamut gives a negative camera response: ignored.
    const double far[2] = {0.05, 0.9};
    // Here XYZ is about (0.0556, 1, 0.0556), and the first row of the matrix gives 0.0359 - 0.1164
    // - 0.0048, about -0.085 for red. No positive multiplier can balance that.
    dng_color_compute(&f.info, 0, 1, far, &outside);
    // The whole struct is compared by bytes, so the refused white must not show even in white_xy.
    // It also requires dng_color_compute to set all of DevParams, as neither struct is initialised
    // here.
    EXPECT_EQ(0, memcmp(&as_shot, &outside, sizeof as_shot));
    // A D65 white balances the camera's D65 response to grey.
    const double d65[2] = {0.3127, 0.3290};
    DevParams p;
    dng_color_compute(&f.info, 0, 1, d65, &p);
    EXPECT_EQ(d65[0], p.white_xy[0]);
    double cam[3], m[9];
    // D65 scaled to Y = 1: X is x / y, about 0.9505, and Z is (1 - x - y) / y, about 1.0891.
    const double xyz[3] = {0.3127 / 0.329, 1, (1 - 0.3127 - 0.329) / 0.329};
    dng_xyz_to_camera(&f.info, d65, m);
    for (int i = 0; i < 3; i++)
        cam[i] = m[i * 3] * xyz[0] + m[i * 3 + 1] * xyz[1] + m[i * 3 + 2] * xyz[2];
    // Balanced means that response times multiplier is the same in the three channels, so green
    // serves as the reference for the other two.
    EXPECT_NEAR(cam[0] * p.wb_mul[0], cam[1] * p.wb_mul[1], 1e-5);
    EXPECT_NEAR(cam[2] * p.wb_mul[2], cam[1] * p.wb_mul[1], 1e-5);
}

// A file that states its as-shot white as AsShotWhiteXY instead of a camera
// neutral is balanced to that white: a grey lit by it develops grey. A usable
// AsShotNeutral and a caller's white both come first.
TEST(dng_color, AsShotWhiteXY)
{
    const double warm[2] = {0.4, 0.38}, d65[2] = {0.3127, 0.3290}, far[2] = {0.05, 0.9};
    struct {
        const char *name;
        std::vector<double> neutral;  // empty: absent
        std::vector<double> white_xy; // empty: absent
        const double *given;          // the caller's white, or null
        const double *want;           // the white balanced for; null: as without AsShotWhiteXY
    } cases[] = {
        {"white xy alone", {}, {warm[0], warm[1]}, nullptr, warm},
        {"white xy and a zero neutral", {0, 1, 1}, {warm[0], warm[1]}, nullptr, warm},
        {"neutral first", {0.5, 1, 0.75}, {warm[0], warm[1]}, nullptr, nullptr},
        {"caller first", {}, {warm[0], warm[1]}, d65, d65},
        {"white xy outside the gamut", {}, {far[0], far[1]}, nullptr, nullptr},
        {"white xy with y 0", {}, {0.3, 0}, nullptr, nullptr},
    };
    // Where a white is expected, the test rebuilds the camera's response to it and develops that
    // by hand. Where none is, it compares with the same file without the tag.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DngbSpec s = profile_spec();
        // Two matrices make the colour matrix itself depend on the white, so balancing for the
        // wrong white would also pick the wrong blend.
        s.color_matrix[1] = k_cm_b;
        s.illuminant[0] = 17;
        s.illuminant[1] = 21;
        s.as_shot_neutral = c.neutral;
        s.as_shot_white_xy = c.white_xy;
        Frame f(s);
        DevParams p;
        dng_color_compute(&f.info, 0, 1, c.given, &p);
        if (!c.want) {
            // Only the white tag is removed, and the neutral and the caller's white stay as they
            // were. Equal bytes then show that the tag had no influence, either because something
            // came before it or because it was unusable.
            s.as_shot_white_xy.clear();
            Frame plain(s);
            DevParams q;
            dng_color_compute(&plain.info, 0, 1, c.given, &q);
            EXPECT_EQ(0, memcmp(&p, &q, sizeof p));
            continue;
        }
        EXPECT_EQ(c.want[0], p.white_xy[0]);
        EXPECT_EQ(c.want[1], p.white_xy[1]);
        EXPECT_EQ(DEV_PROFILE_COLOR, p.profile_status);
        double m[9], cam[3];
        const double xyz[3] = {c.want[0] / c.want[1], 1, (1 - c.want[0] - c.want[1]) / c.want[1]};
        dng_xyz_to_camera(&f.info, c.want, m);
        for (int i = 0; i < 3; i++)
            cam[i] = m[i * 3] * xyz[0] + m[i * 3 + 1] * xyz[1] + m[i * 3 + 2] * xyz[2];
        // Balanced and through the matrix, that white's response is grey.
        float bal[3], rgb[3];
        // Dividing by the green response fixes the brightness, which the check does not depend on.
        // The multipliers come before the matrix, the order in which the two are meant to be
        // applied.
        for (int i = 0; i < 3; i++)
            bal[i] = (float)(cam[i] / cam[1]) * p.wb_mul[i];
        for (int i = 0; i < 3; i++)
            rgb[i] = p.matrix[i * 3] * bal[0] + p.matrix[i * 3 + 1] * bal[1] + p.matrix[i * 3 + 2] * bal[2];
        EXPECT_NEAR(rgb[0], rgb[1], 1e-4 * rgb[1]);
        EXPECT_NEAR(rgb[2], rgb[1], 1e-4 * rgb[1]);
    }
}

// AnalogBalance and CameraCalibration multiply the colour matrix from the
// left: a profile that carries them equals one with the product folded in.
TEST(dng_color, CalibrationAndAnalogBalance)
{
    const std::vector<double> ab = {1.2, 1.0, 0.9};
    const std::vector<double> cc = {1.05, 0.02, 0, 0, 0.97, 0, 0.01, 0, 1.1};
    // The balance is a diagonal on the left, so it scales whole rows of calibration times colour
    // matrix. The first element is 1.2 x (1.05 x 0.6461 + 0.02 x -0.3825) = 0.804906. Applying the
    // factors in another order would give other numbers.
    std::vector<double> folded(9, 0.0);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++)
                folded[i * 3 + j] += ab[i] * cc[i * 3 + k] * k_cm_a[k * 3 + j];
    DngbSpec split = profile_spec();
    split.analog_balance = ab;
    split.camera_calibration[0] = cc;
    DngbSpec joined = profile_spec();
    joined.color_matrix[0] = folded;
    Frame a(split), b(joined);
    DevParams pa, pb;
    dng_color_compute(&a.info, 0, 1, nullptr, &pa);
    dng_color_compute(&b.info, 0, 1, nullptr, &pb);
    EXPECT_EQ(DEV_PROFILE_COLOR, pa.profile_status);
    for (int i = 0; i < 9; i++)
        EXPECT_NEAR(pb.matrix[i], pa.matrix[i], 2e-4) << i;
    for (int i = 0; i < 2; i++)
        EXPECT_NEAR(pb.white_xy[i], pa.white_xy[i], 1e-6);

    // On the forward path the calibration changes the reference neutral,
    // and a neutral grey still maps to grey.
    DngbSpec fwd = profile_spec();
    fwd.forward_matrix[0] = k_fm_a;
    // Copied after the forward matrix is set, so the two specs differ only in calibration and
    // analog balance.
    DngbSpec fwd_cc = fwd;
    fwd_cc.camera_calibration[0] = cc;
    fwd_cc.analog_balance = ab;
    Frame c(fwd), d(fwd_cc);
    DevParams pc, pd;
    dng_color_compute(&c.info, 0, 1, nullptr, &pc);
    dng_color_compute(&d.info, 0, 1, nullptr, &pd);
    EXPECT_EQ(DEV_PROFILE_FORWARD, pc.profile_status);
    EXPECT_EQ(DEV_PROFILE_FORWARD, pd.profile_status);
    expect_grey_kept(pc);
    expect_grey_kept(pd);
    // Both results keep grey, so that check alone would pass if the calibration were ignored. This
    // one demands that it really changes the matrix.
    EXPECT_GT(std::fabs(pc.matrix[0] - pd.matrix[0]), 1e-3);
}

// Uses one file with exposure, crop and warp tags to check the members that do not come from the
// colour profile, then checks that dng_color_compact leaves those alone.
TEST(dng_color, ExposureGeometryAndWarp)
{
    DngbSpec s = profile_spec();
    s.has_baseline_exposure = true;
    s.baseline_exposure = 0.5;
    // The order is top, left, bottom, right, so the active area is 12 wide and 6 high. The crop
    // below is given x first and relative to this area.
    s.active_area = {2, 4, 8, 16};
    s.crop_origin = {1, 1};
    s.crop_size = {9, 5};
    DngbOpcodes l3;
    const double coef[1][6] = {{1.0, -0.05, 0.01, 0, 0.001, -0.002}};
    dngb_op_warp(l3, 1, coef, 0.5, 0.5);
    s.opcode_list[2] = dngb_op_list(l3);
    Frame f(s);
    DevParams p;
    dng_color_compute(&f.info, -0.25f, 1.0f, nullptr, &p);
    // The expected exponent 1.25 is the 0.5 baseline, minus 0.25, plus 1, a gain of about 2.378.
    EXPECT_FLOAT_EQ(std::exp2(1.25f), p.exposure_gain);
    EXPECT_EQ(1, p.highlight_knee);
    EXPECT_EQ(1, p.gain_maps_on);
    // The crop origin is counted from the full image: 4 + 1 across and 2 + 1 down. The 9 x 5 crop
    // is cut to even sizes, 8 x 4.
    EXPECT_EQ(5, p.crop_origin[0]);
    EXPECT_EQ(3, p.crop_origin[1]);
    EXPECT_EQ(8, p.source_size[0]);
    EXPECT_EQ(4, p.source_size[1]);
    EXPECT_EQ(4, p.active_origin[0]);
    EXPECT_EQ(2, p.active_origin[1]);
    EXPECT_EQ(1.0, p.warp.active);
    EXPECT_EQ(1, p.warp_on);
    EXPECT_DOUBLE_EQ(6.0, p.warp.cx_px);  // half the active width 12
    EXPECT_DOUBLE_EQ(3.0, p.warp.cy_px);
    EXPECT_EQ(0, p.crop_full_width | p.crop_full_height | p.crop_offset_x | p.crop_offset_y);

    // compact: colour only; warp, crop and size members stay.
    DevParams q;
    memset(&q, 0, sizeof q);
    // These values differ from what the full calculation gives for this file, 8, 0 and a warp that
    // is on, so a stray write by the compact call would show.
    q.source_size[0] = 77;
    q.crop_full_width = 1920;
    q.warp_on = 0;
    const double d65[2] = {0.3127, 0.329};
    dng_color_compact(&f.info, 1.0f, 1.0f, d65, &q);
    DevParams full;
    dng_color_compute(&f.info, 1.0f, 1.0f, d65, &full);
    EXPECT_EQ(0, memcmp(q.matrix, full.matrix, sizeof q.matrix));
    EXPECT_EQ(0, memcmp(q.wb_mul, full.wb_mul, sizeof q.wb_mul));
    EXPECT_EQ(full.exposure_gain, q.exposure_gain);
    EXPECT_EQ(full.profile_status, q.profile_status);
    EXPECT_EQ(d65[0], q.white_xy[0]);
    EXPECT_EQ(77, q.source_size[0]);
    EXPECT_EQ(1920, q.crop_full_width);
    EXPECT_EQ(0, q.warp_on);
    EXPECT_EQ(0.0, q.warp.active);
}

// DefaultCropOrigin and DefaultCropSize in any state give an origin inside
// the image, at least the active origin, and an even size that fits.
TEST(dng_color, CropGeometry)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The origin is cut to whole pixels, moved by the active corner and clamped; the size is then
    // limited to the room left and rounded down to even. With active left 4, origin 8 becomes 12
    // and width 3999 becomes 4000 - 12 = 3988. An origin of -20 ends at 4, the active edge. Huge
    // origins land on the image's far edge with size 0, and a NaN counts as 0.
    struct {
        const char *name;
        u32 width, height;
        i32 left;
        float ox, oy, sw, sh;
        i32 want_ox, want_oy, want_w, want_h;
    } cases[] = {
        {"4000 wide, origin 8, size 3999", 4000, 3000, 0, 8, 0, 3999, 3000, 8, 0, 3992, 3000},
        {"active left 4", 4000, 3000, 4, 8, 2, 3999, 2999, 12, 2, 3988, 2998},
        {"odd sizes", 100, 50, 0, 0.9f, 1.5f, 99.9f, 47, 0, 1, 98, 46},
        {"negative origin", 100, 50, 4, -20, -1, 40, 40, 4, 0, 40, 40},
        {"NaN origin and size", 100, 50, 0, nan, nan, nan, nan, 0, 0, 0, 0},
        {"huge origin", 100, 50, 0, 1e30f, 1e30f, 10, 10, 100, 50, 0, 0},
        {"huge size", 100, 50, 0, 2, 2, 1e30f, inf, 2, 2, 98, 48},
        {"negative size", 100, 50, 0, 2, 2, -10, -inf, 2, 2, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DngInfo d;
        // The info is filled by hand because only geometry matters. With no colour matrix set, the
        // colour side takes its fallback, which expect_finite checks below. Nothing is allocated,
        // so nothing is freed.
        memset(&d, 0, sizeof d);
        d.width = c.width;
        d.height = c.height;
        d.active_area[0] = 0;
        d.active_area[1] = c.left;
        d.active_area[2] = (i32)c.height;
        d.active_area[3] = (i32)c.width;
        d.crop_origin[0] = c.ox;
        d.crop_origin[1] = c.oy;
        d.crop_size[0] = c.sw;
        d.crop_size[1] = c.sh;
        DevParams p;
        dng_color_compute(&d, 0, 1, nullptr, &p);
        EXPECT_EQ(c.want_ox, p.crop_origin[0]);
        EXPECT_EQ(c.want_oy, p.crop_origin[1]);
        EXPECT_EQ(c.want_w, p.source_size[0]);
        EXPECT_EQ(c.want_h, p.source_size[1]);
        expect_finite(p, c.name);
    }
}

// Damaged profiles: every member stays finite and the status says which
// path was taken; none of them fails.
TEST(dng_color, DamagedProfilesStayFinite)
{
    const double nan = std::nan(""), inf = HUGE_VAL;
    struct Case {
        const char *name;
        // Works on the parsed DngInfo rather than on the spec, so it can place NaN and infinities
        // directly in its members.
        std::function<void(DngInfo &)> edit;
    };
    auto set_all = [](double *m, double v) {
        for (int i = 0; i < 9; i++)
            m[i] = v;
    };
    // The sizes are chosen to break arithmetic, not just input checks: products of 1e300 overflow
    // double, products of three 1e-300 elements underflow to zero, and dividing by a neutral of
    // 1e-300 gives a multiplier beyond the range of float.
    const Case cases[] = {
        {"NaN ColorMatrix1", [&](DngInfo &d) { d.color_matrix[0][4] = nan; }},
        {"+inf ColorMatrix1", [&](DngInfo &d) { d.color_matrix[0][0] = inf; }},
        {"-inf ColorMatrix1", [&](DngInfo &d) { d.color_matrix[0][8] = -inf; }},
        {"1e300 ColorMatrix1", [&](DngInfo &d) { set_all(d.color_matrix[0], 1e300); }},
        {"1e300 element", [&](DngInfo &d) { d.color_matrix[0][1] = 1e300; }},
        {"tiny ColorMatrix1", [&](DngInfo &d) { set_all(d.color_matrix[0], 1e-300); d.color_matrix[0][0] = 2e-300; }},
        {"NaN second matrix", [&](DngInfo &d) {
             // The base profile has a single matrix, so the flag and both illuminants are set as
             // well; otherwise the damaged matrix would not take part in a blend.
             d.has_color_matrix[1] = 1;
             set_all(d.color_matrix[1], nan);
             d.illuminant[0] = 17;
             d.illuminant[1] = 21;
         }},
        {"NaN forward matrix", [&](DngInfo &d) {
             d.has_forward_matrix[0] = 1;
             set_all(d.forward_matrix[0], nan);
         }},
        {"1e300 forward matrix", [&](DngInfo &d) {
             d.has_forward_matrix[0] = 1;
             set_all(d.forward_matrix[0], 1e300);
         }},
        {"singular calibration, forward path", [&](DngInfo &d) {
             d.has_forward_matrix[0] = 1;
             // The forward matrix is a good one, so the all-zero calibration is the only damage on
             // this path.
             memcpy(d.forward_matrix[0], k_fm_a.data(), 9 * sizeof(double));
             d.has_camera_calibration[0] = 1;
             set_all(d.camera_calibration[0], 0);
         }},
        {"NaN analog balance", [&](DngInfo &d) {
             d.has_analog_balance = 1;
             d.analog_balance[0] = nan;
             d.analog_balance[1] = 1;
             d.analog_balance[2] = 1;
         }},
        {"zero AsShotNeutral", [&](DngInfo &d) { d.as_shot_neutral[0] = d.as_shot_neutral[1] = d.as_shot_neutral[2] = 0; }},
        {"negative AsShotNeutral", [&](DngInfo &d) { d.as_shot_neutral[1] = -1; }},
        {"NaN AsShotNeutral", [&](DngInfo &d) { d.as_shot_neutral[2] = nan; }},
        {"1e-300 AsShotNeutral", [&](DngInfo &d) { d.as_shot_neutral[0] = 1e-300; }},
        {"neutral far outside the gamut", [&](DngInfo &d) {
             d.as_shot_neutral[0] = 1;
             d.as_shot_neutral[1] = 1e-6;
             d.as_shot_neutral[2] = 1;
         }},
        {"neutral that leaves the search oscillating", [&](DngInfo &d) {
             // With two matrices the blend depends on the white, and the white found from the
             // neutral depends on the blend, so it has to be searched for in steps. This pair
             // keeps the steps from settling, and the result must still be usable.
             d.has_color_matrix[1] = 1;
             const double m2[9] = {3, -2, 0, -2, 3, 0, 0, 0, 0.2};
             memcpy(d.color_matrix[1], m2, sizeof m2);
             d.illuminant[0] = 17;
             d.illuminant[1] = 21;
             d.as_shot_neutral[0] = 0.2;
         }},
        {"huge baseline exposure", [&](DngInfo &d) { d.baseline_exposure = 1e300; }},
        {"NaN baseline exposure", [&](DngInfo &d) { d.baseline_exposure = nan; }},
        {"-inf baseline exposure", [&](DngInfo &d) { d.baseline_exposure = -inf; }},
    };
    DngbSpec s = profile_spec();
    for (const Case &c : cases) {
        Frame f(s);
        // A shallow copy: the edits change only members held in the struct itself, and f remains
        // the owner that frees the rest. Freeing d too would release the same memory twice.
        DngInfo d = f.info;
        c.edit(d);
        // One ordinary white, two on the pole of the temperature approximation, one with NaN, and
        // one with y = 0, where x / y would divide by zero.
        const double whites[][2] = {{0.3127, 0.329}, {0.332, 0.1858}, {0.2, 0.1858}, {nan, 0.3}, {0.3, 0}};
        DevParams p;
        dng_color_compute(&d, 0, 1, nullptr, &p);
        expect_finite(p, c.name);
        for (const auto &w : whites) {
            dng_color_compute(&d, 0, 1, w, &p);
            expect_finite(p, std::string(c.name) + " with a given white");
        }
        dng_color_compute(&d, std::nanf(""), 1, nullptr, &p);
        expect_finite(p, std::string(c.name) + " with NaN ev");
    }
}

// Two profiles are equal when the tags that describe the camera agree. The as-shot neutral belongs
// to the shot, so changing or removing it must not matter.
TEST(dng_color, ProfileEqual)
{
    // The base carries a second matrix, a forward matrix and an analog balance, so the cases can
    // change or remove a tag as well as add one. Presence counts by itself: an identity
    // calibration alters no colour, yet makes the profiles differ.
    DngbSpec s = profile_spec();
    s.color_matrix[1] = k_cm_b;
    s.illuminant[1] = 17;
    s.forward_matrix[0] = k_fm_a;
    s.analog_balance = {1, 1, 1.01};
    struct Case {
        const char *name;
        std::function<void(DngbSpec &)> edit;
        int equal;
    };
    const Case cases[] = {
        {"same", [](DngbSpec &) {}, 1},
        {"other AsShotNeutral", [](DngbSpec &t) { t.as_shot_neutral = {0.4, 1, 0.9}; }, 1},
        {"AsShotNeutral absent", [](DngbSpec &t) { t.as_shot_neutral.clear(); }, 1},
        {"ColorMatrix2 element", [](DngbSpec &t) { t.color_matrix[1][4] += 0.0001; }, 0},
        {"ForwardMatrix2 added", [](DngbSpec &t) { t.forward_matrix[1] = k_fm_b; }, 0},
        {"CameraCalibration1 added", [](DngbSpec &t) { t.camera_calibration[0] = k_identity; }, 0},
        {"AnalogBalance absent", [](DngbSpec &t) { t.analog_balance.clear(); }, 0},
        {"AnalogBalance value", [](DngbSpec &t) { t.analog_balance[2] = 1.02; }, 0},
        {"illuminant 2", [](DngbSpec &t) { t.illuminant[1] = 21; }, 0},
        {"illuminant 1", [](DngbSpec &t) { t.illuminant[0] = 17; }, 0},
    };
    Frame a(s);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DngbSpec t = s;
        c.edit(t);
        t.big_endian = true;  // the byte order of the file does not matter
        Frame b(t);
        // Compared both ways round, since a tag present on only one side must be noticed whichever
        // argument holds it.
        EXPECT_EQ(c.equal, dng_profile_equal(&a.info, &b.info));
        EXPECT_EQ(c.equal, dng_profile_equal(&b.info, &a.info));
    }
}
