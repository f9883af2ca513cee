// DNG colour model: camera neutral, white search, forward-matrix and
// colour-matrix paths into one camera-to-sRGB matrix, temperature and tint.
#include "core/develop/dng_color.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

// Robertson's isotemperature lines in the CIE 1960 uv plane: reciprocal
// megakelvin, u, v and the slope t of the line.
struct IsoLine {
    // Rows of the table ascend in r, which both conversions rely on when they look for the
    // bracketing pair. The direction along a line is (1, t) divided by sqrt(1 + t * t).
    double r, u, v, t;
};
const IsoLine k_iso[31] = {
    {0, 0.18006, 0.26352, -0.24341},   {10, 0.18066, 0.26589, -0.25479},  {20, 0.18133, 0.26846, -0.26876},
    {30, 0.18208, 0.27119, -0.28539},  {40, 0.18293, 0.27407, -0.30470},  {50, 0.18388, 0.27709, -0.32675},
    {60, 0.18494, 0.28021, -0.35156},  {70, 0.18611, 0.28342, -0.37915},  {80, 0.18740, 0.28668, -0.40955},
    {90, 0.18880, 0.28997, -0.44278},  {100, 0.19032, 0.29326, -0.47888}, {125, 0.19462, 0.30141, -0.58204},
    {150, 0.19962, 0.30921, -0.70471}, {175, 0.20525, 0.31647, -0.84901}, {200, 0.21142, 0.32312, -1.0182},
    {225, 0.21807, 0.32909, -1.2168},  {250, 0.22511, 0.33439, -1.4512},  {275, 0.23247, 0.33904, -1.7298},
    {300, 0.24010, 0.34308, -2.0637},  {325, 0.24792, 0.34655, -2.4681},  {350, 0.25591, 0.34951, -2.9641},
    {375, 0.26400, 0.35200, -3.5814},  {400, 0.27218, 0.35407, -4.3633},  {425, 0.28039, 0.35577, -5.3762},
    {450, 0.28863, 0.35714, -6.7262},  {475, 0.29685, 0.35823, -8.5955},  {500, 0.30505, 0.35907, -11.324},
    {525, 0.31320, 0.35968, -15.628},  {550, 0.32129, 0.36011, -23.325},  {575, 0.32931, 0.36038, -40.770},
    {600, 0.33724, 0.36051, -116.45},
};

// The profile connection space white (D50) as xy and as XYZ with Y = 1.
const double k_d50_xy[2] = {0.34567, 0.3585};
const double k_d50_xyz[3] = {0.9642119944211994, 1.0, 0.8251882845188288};

// XYZ to Bradford cone responses, row-major.
const double k_bradford[9] = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
// XYZ relative to D50 to linear sRGB, row-major. The D50 white k_d50_xyz comes out as about (1, 1,
// 1), so a neutral stays grey through it.
const double k_d50_to_srgb[9] = {3.1338561, -1.6168667, -0.4906146, -0.9787684, 1.9161415,
                                 0.0334540, 0.0719453,  -0.2289914, 1.4052427};
const double k_identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Temperatures of the EXIF LightSource codes that have one; 0 for the rest.
double illuminant_kelvin(int code)
{
    // The 0 for other codes is a marker, not a temperature: dng_illuminant_weight tests for it
    // before it divides by either value.
    switch (code) {
    case 1: case 4: case 9: return 5500;
    case 2: return 3500;
    case 3: return 2850;
    case 10: return 6500;
    case 11: return 7500;
    case 12: return 6430;
    case 13: return 5000;
    case 14: return 4150;
    case 15: return 3450;
    case 17: return 2856;
    case 18: return 4874;
    case 19: return 6774;
    case 20: return 5503;
    case 21: return 6504;
    case 22: return 7504;
    case 23: return 5003;
    case 24: return 3200;
    default: return 0;
    }
}

void mat_mul(const double a[9], const double b[9], double out[9])
{
    // The product is built in a local array so that out may be the same array as a or b;
    // bradford_from_d50 and forward_path multiply in place this way.
    double r[9];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
    memcpy(out, r, sizeof r);
}

void mat_vec(const double m[9], const double v[3], double out[3])
{
    double r[3];
    for (int i = 0; i < 3; i++)
        r[i] = m[i * 3] * v[0] + m[i * 3 + 1] * v[1] + m[i * 3 + 2] * v[2];
    memcpy(out, r, sizeof r);
}

double mat_det(const double m[9])
{
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// Inverse by the adjugate: false (out untouched) when |det| < 1e-12 or the
// determinant is not a finite number.
bool mat_inv(const double m[9], double out[9])
{
    const double det = mat_det(m);
    // The comparison is negated so that a NaN determinant, for which every ordered comparison is
    // false, is rejected too.
    if (!(std::fabs(det) >= 1e-12) || !std::isfinite(det))
        return false;
    double r[9];
    r[0] = m[4] * m[8] - m[5] * m[7];
    r[1] = m[2] * m[7] - m[1] * m[8];
    r[2] = m[1] * m[5] - m[2] * m[4];
    r[3] = m[5] * m[6] - m[3] * m[8];
    r[4] = m[0] * m[8] - m[2] * m[6];
    r[5] = m[2] * m[3] - m[0] * m[5];
    r[6] = m[3] * m[7] - m[4] * m[6];
    r[7] = m[1] * m[6] - m[0] * m[7];
    r[8] = m[0] * m[4] - m[1] * m[3];
    for (int i = 0; i < 9; i++)
        r[i] /= det;
    memcpy(out, r, sizeof r);
    return true;
}

bool all_finite(const double *v, int n)
{
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

bool differs_from_identity(const double m[9])
{
    // Written as a negated <= so that a NaN entry counts as a difference. Such a matrix then goes
    // through the profile path, where the finiteness checks decide, instead of passing for an
    // identity.
    for (int i = 0; i < 9; i++)
        if (!(std::fabs(m[i] - k_identity[i]) <= 1e-6))
            return true;
    return false;
}

void mat_lerp(double w, const double a[9], const double b[9], double out[9])
{
    // w is the share of a, the first illuminant's matrix: 1 gives a, 0 gives b.
    for (int i = 0; i < 9; i++)
        out[i] = w * a[i] + (1 - w) * b[i];
}

// The pair (first, second) of a profile matrix with the fallbacks: a missing
// second one is the first; a missing first one is the identity.
void matrix_pair(const i32 has[2], const double m[2][9], const double **first, const double **second)
{
    *first = has[0] ? m[0] : k_identity;
    *second = has[1] ? m[1] : *first;
}

void xy_to_xyz(const double xy[2], double xyz[3])
{
    xyz[0] = xy[0] / xy[1];
    xyz[1] = 1.0;
    xyz[2] = (1.0 - xy[0] - xy[1]) / xy[1];
}

// The camera neutral is usable when all three components are positive and
// their multipliers (max / component) stay finite in float.
bool neutral_usable(const double n[3])
{
    const double mx = std::fmax(n[0], std::fmax(n[1], n[2]));
    // The negated tests also turn away NaN. The ratio test matters for tiny components: (1, 1,
    // 1e-40) is positive and finite, but its multiplier of 1e40 would not fit in a float.
    for (int i = 0; i < 3; i++)
        if (!(n[i] > 0) || !std::isfinite(n[i]) || !(mx / n[i] < (double)FLT_MAX))
            return false;
    return true;
}

void normalise_max(const double in[3], double out[3])
{
    // The largest component becomes 1, so the multipliers 1 / n are at least 1: (0.5, 1, 0.8)
    // stays as it is and later gives 2, 1 and 1.25. Callers pass a neutral that neutral_usable has
    // accepted, so mx is above zero.
    const double mx = std::fmax(in[0], std::fmax(in[1], in[2]));
    for (int i = 0; i < 3; i++)
        out[i] = in[i] / mx;
}

// Bradford adaptation of XYZ from the D50 white to the given white.
bool bradford_from_d50(const double white_xy[2], double a[9])
{
    double inv[9];
    if (!mat_inv(k_bradford, inv))
        return false;
    double wx[3], cw[3], cd[3];
    xy_to_xyz(white_xy, wx);
    mat_vec(k_bradford, wx, cw);
    mat_vec(k_bradford, k_d50_xyz, cd);
    // Each cone response is scaled by the ratio of the target white to D50. With inv on the left
    // and k_bradford on the right, the result takes the D50 white exactly, up to rounding, to the
    // XYZ of white_xy.
    double d[9] = {cw[0] / cd[0], 0, 0, 0, cw[1] / cd[1], 0, 0, 0, cw[2] / cd[2]};
    mat_mul(inv, d, a);
    mat_mul(a, k_bradford, a);
    return all_finite(a, 9);
}

// The white xy of the camera neutral n, by fixed-point iteration from D50;
// the last estimate when it does not converge.
void find_white(const DngInfo *info, const double n[3], double xy[2])
{
    xy[0] = k_d50_xy[0];
    xy[1] = k_d50_xy[1];
    // The matrix depends on the white through the illuminant weight, and the white depends on the
    // matrix, hence the iteration. Each pass builds the matrix for the current estimate, inverts
    // it and projects the neutral back to xy. Any break on bad numbers leaves the last good
    // estimate, which is D50 if the first pass fails.
    for (int pass = 1; pass <= 30; pass++) {
        double m[9], inv[9], xyz[3];
        dng_xyz_to_camera(info, xy, m);
        if (!mat_inv(m, inv))
            break;
        mat_vec(inv, n, xyz);
        const double s = xyz[0] + xyz[1] + xyz[2];
        if (!(s > 0) || !std::isfinite(s))
            break;
        const double nx = xyz[0] / s, ny = xyz[1] / s;
        if (!std::isfinite(nx) || !std::isfinite(ny))
            break;
        // The summed change in x and y decides convergence; the newer of the two estimates is
        // kept.
        if (std::fabs(nx - xy[0]) + std::fabs(ny - xy[1]) < 1e-7) {
            xy[0] = nx;
            xy[1] = ny;
            break;
        }
        if (pass <= 11) {
            xy[0] = nx;
            xy[1] = ny;
        } else {
            // Averaging damps the oscillation of profiles that do not settle.
            xy[0] = (xy[0] + nx) / 2;
            xy[1] = (xy[1] + ny) / 2;
        }
    }
}

// Camera to D50 XYZ through the forward matrices; false when not finite.
bool forward_path(const DngInfo *info, const double white[2], const double n[3], double cam_to_d50[9])
{
    // The weight depends on the white, so the caller must have settled white and n before this
    // runs.
    const double w = dng_illuminant_weight(info, white);
    const double *f1, *f2, *c1, *c2;
    matrix_pair(info->has_forward_matrix, info->forward_matrix, &f1, &f2);
    matrix_pair(info->has_camera_calibration, info->camera_calibration, &c1, &c2);
    double fm[9], cc[9], b[9], binv[9], r[3];
    mat_lerp(w, f1, f2, fm);
    mat_lerp(w, c1, c2, cc);
    const double ab[3] = {info->has_analog_balance ? info->analog_balance[0] : 1.0,
                          info->has_analog_balance ? info->analog_balance[1] : 1.0,
                          info->has_analog_balance ? info->analog_balance[2] : 1.0};
    // b is the analog balance, as a diagonal, times the interpolated calibration. Its inverse
    // takes this camera's values back to those of the reference camera that the forward matrices
    // expect.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            b[i * 3 + j] = ab[i] * cc[i * 3 + j];
    // A singular calibration is used as it stands.
    if (!mat_inv(b, binv))
        memcpy(binv, b, sizeof b);
    // r is the neutral in reference-camera terms. The diagonal 1 / r turns it into (1, 1, 1), so
    // the forward matrix maps the neutral to the sums of its rows. A zero in r gives an infinity
    // here, which the final all_finite check turns into a failure.
    mat_vec(binv, n, r);
    double d[9] = {1 / r[0], 0, 0, 0, 1 / r[1], 0, 0, 0, 1 / r[2]};
    mat_mul(fm, d, cam_to_d50);
    mat_mul(cam_to_d50, binv, cam_to_d50);
    return all_finite(cam_to_d50, 9);
}

// Camera to D50 XYZ through the colour matrices adapted to the white; false
// when the adapted matrix is degenerate.
bool color_matrix_path(const DngInfo *info, const double white[2], double cam_to_d50[9])
{
    double xyz_to_cam[9], a[9], pcs_to_cam[9], d[3];
    dng_xyz_to_camera(info, white, xyz_to_cam);
    if (!bradford_from_d50(white, a))
        return false;
    // Read from right to left: a moves D50-relative XYZ to the shooting white, then xyz_to_cam
    // gives the camera response. The path needed is the opposite one, so the product is inverted
    // at the end.
    mat_mul(xyz_to_cam, a, pcs_to_cam);
    if (!all_finite(pcs_to_cam, 9))
        return false;
    // d is the camera response to the D50 white. Dividing by its largest component makes that
    // response peak at 1, the same scale normalise_max gives the neutral, so after the inversion a
    // full-scale neutral lands on D50 with Y = 1.
    mat_vec(pcs_to_cam, k_d50_xyz, d);
    const double mx = std::fmax(d[0], std::fmax(d[1], d[2]));
    if (!(mx > 0) || !std::isfinite(mx))
        return false;
    for (int i = 0; i < 9; i++)
        pcs_to_cam[i] /= mx;
    return mat_inv(pcs_to_cam, cam_to_d50) && all_finite(cam_to_d50, 9);
}

void set_identity_colour(DevParams *p, const double n[3])
{
    for (int i = 0; i < 9; i++)
        p->matrix[i] = (float)k_identity[i];
    // n must already be usable, as it is divided by here; dng_color_compute passes either the unit
    // neutral or one that went through neutral_usable and normalise_max. The white balance
    // therefore survives even when the matrix falls back to the identity.
    for (int i = 0; i < 3; i++)
        p->wb_mul[i] = (float)(1.0 / n[i]);
    p->white_xy[0] = k_d50_xy[0];
    p->white_xy[1] = k_d50_xy[1];
    p->profile_status = DEV_PROFILE_NONE;
}

void set_geometry(const DngInfo *info, DevParams *p)
{
    // active_area holds top before left, while the crop arrays are x first, so the pair is swapped
    // here. The sums are made in 64 bits so that origin plus offset cannot overflow.
    const i64 left = info->active_area[1], top = info->active_area[0];
    const i64 image[2] = {(i64)info->width, (i64)info->height};
    const i64 active[2] = {left, top};
    for (int k = 0; k < 2; k++) {
        // Origin: at least the active origin and inside the image.
        i64 o = (i64)vx_sat_i32(info->crop_origin[k]) + active[k];
        if (o < active[k])
            o = active[k];
        if (o < 0)
            o = 0;
        if (o > image[k])
            o = image[k];
        // The size is cut to what remains right of or below the origin and then rounded down to
        // even. With an image width of 4000, an active left of 10, a crop origin of 5 and a crop
        // size of 3990, o is 15, s is cut to 3985 and 3984 is stored.
        i64 s = vx_sat_i32(info->crop_size[k]);
        if (s > image[k] - o)
            s = image[k] - o;
        if (s < 0)
            s = 0;
        s &= ~(i64)1;
        p->crop_origin[k] = (i32)(o > INT32_MAX ? INT32_MAX : o);
        // The cap is INT32_MAX - 1 because INT32_MAX is odd and the size must stay even.
        p->source_size[k] = (i32)(s > INT32_MAX - 1 ? INT32_MAX - 1 : s);
    }
    p->active_origin[0] = info->active_area[1];
    p->active_origin[1] = info->active_area[0];
}

}  // namespace

void dng_temp_tint_to_xy(double kelvin, double tint, double xy[2])
{
    const double r = kelvin > 1.0 ? 1e6 / kelvin : 1e6;
    if (!std::isfinite(tint))
        tint = 0;
    int i = 0;
    // Finds the pair of lines around r. 6500 K is r = 153.8, which stops at i = 12, between 150
    // and 175, and f is then about 0.85 in favour of the first. The limit of 29 keeps i + 1 inside
    // the table; beyond r = 600 (below about 1667 K) the last pair is extrapolated with a negative
    // f.
    while (i < 29 && !(r < k_iso[i + 1].r))
        i++;
    const IsoLine &a = k_iso[i], &b = k_iso[i + 1];
    const double f = (b.r - r) / (b.r - a.r);
    double u = a.u * f + b.u * (1 - f);
    double v = a.v * f + b.v * (1 - f);
    const double la = std::sqrt(1 + a.t * a.t), lb = std::sqrt(1 + b.t * b.t);
    // The unit directions of the two lines are blended with the same weights as the point, then
    // brought back to length 1, since a blend of unit vectors is shorter and would shrink the
    // tint.
    double du = f / la + (1 - f) / lb;
    double dv = f * a.t / la + (1 - f) * b.t / lb;
    const double len = std::sqrt(du * du + dv * dv);
    du /= len;
    dv /= len;
    // Tint is a distance along the isotemperature line, 3000 units to 1 in uv, with the sign
    // reversed: a tint of 30 moves the point by 0.01 against the direction (du, dv).
    // dng_xy_to_temp_tint uses the same factor to undo it.
    u += du * (tint / -3000.0);
    v += dv * (tint / -3000.0);
    xy[0] = 1.5 * u / (u - 4 * v + 2);
    xy[1] = v / (u - 4 * v + 2);
}

void dng_xy_to_temp_tint(const double xy[2], double *kelvin, double *tint)
{
    const double den = 1.5 - xy[0] + 6 * xy[1];
    const double u = 2 * xy[0] / den, v = 3 * xy[1] / den;
    double last_dt = 0, last_du = 0, last_dv = 0;
    for (int i = 1; i <= 30; i++) {
        const double len = std::sqrt(1 + k_iso[i].t * k_iso[i].t);
        double du = 1 / len, dv = k_iso[i].t / len;
        // The signed distance of the point from line i. It is positive while the point lies beyond
        // the line, so the first value at or below zero means that the point is between lines i -
        // 1 and i.
        double dt = (v - k_iso[i].v) * du - (u - k_iso[i].u) * dv;
        if (dt <= 0 || i == 30) {
            // A point past the last line is placed on it, which gives 1e6 / 600, about 1667 K.
            // Because i == 30 always enters this branch, both outputs are written before the loop
            // can end.
            if (dt > 0)
                dt = 0;
            const double f = i == 1 ? 0.0 : -dt / (last_dt - dt);
            *kelvin = 1e6 / (k_iso[i - 1].r * f + k_iso[i].r * (1 - f));
            const double uu = u - (k_iso[i - 1].u * f + k_iso[i].u * (1 - f));
            const double vv = v - (k_iso[i - 1].v * f + k_iso[i].v * (1 - f));
            // The direction is blended with the previous line's, so last_du and last_dv must still
            // hold the values of step i - 1 here.
            du = du * (1 - f) + last_du * f;
            dv = dv * (1 - f) + last_dv * f;
            const double l = std::sqrt(du * du + dv * dv);
            du /= l;
            dv /= l;
            *tint = (uu * du + vv * dv) * -3000.0;
            return;
        }
        last_dt = dt;
        last_du = du;
        last_dv = dv;
    }
}

double dng_illuminant_weight(const DngInfo *info, const double xy[2])
{
    const double t1 = illuminant_kelvin(info->illuminant[0]), t2 = illuminant_kelvin(info->illuminant[1]);
    // Equal temperatures would make the divisor below zero, and an unknown one gives no
    // reciprocal. Without a second colour matrix there is nothing to interpolate, so the first set
    // is used alone.
    if (t1 == t2 || t1 == 0 || t2 == 0 || !info->has_color_matrix[1])
        return 1.0;
    // McCamy's cubic approximation of the correlated colour temperature.
    const double n = (xy[0] - 0.332) / (0.1858 - xy[1]);
    const double cct = 449 * n * n * n + 3525 * n * n + 6823.3 * n + 5520.33;
    // The weight is linear in reciprocal temperature, not in kelvin. For illuminants of 2856 K and
    // 6504 K, a white of 5003 K gives about 0.23 for the first matrix. Whites outside the two
    // temperatures are clamped below, not extrapolated.
    const double w = (1 / cct - 1 / t2) / (1 / t1 - 1 / t2);
    // A white on the approximation's pole gives no number: the first matrix.
    if (!(w == w))
        return 1.0;
    return w < 0 ? 0.0 : w > 1 ? 1.0 : w;
}

void dng_xyz_to_camera(const DngInfo *info, const double xy[2], double m[9])
{
    const double w = dng_illuminant_weight(info, xy);
    const double *m1, *m2, *c1, *c2;
    matrix_pair(info->has_color_matrix, info->color_matrix, &m1, &m2);
    matrix_pair(info->has_camera_calibration, info->camera_calibration, &c1, &c2);
    double cm[9], cc[9];
    mat_lerp(w, m1, m2, cm);
    mat_lerp(w, c1, c2, cc);
    // The calibration multiplies from the left, as it acts on camera values. Scaling row i by
    // analog_balance[i] afterwards equals a further diagonal matrix on the left.
    mat_mul(cc, cm, m);
    if (info->has_analog_balance)
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                m[i * 3 + j] *= info->analog_balance[i];
}

void dng_color_compute(const DngInfo *info, float ev, float exposure_offset, const double *white_xy, DevParams *p)
{
    // Clearing the whole record also sets the centre crop to none, so dev_set_center_crop has to
    // come after this call.
    memset(p, 0, sizeof *p);
    double n[3] = {1, 1, 1};
    const bool neutral_shot = info->has_as_shot_neutral && neutral_usable(info->as_shot_neutral);
    if (neutral_shot)
        normalise_max(info->as_shot_neutral, n);
    double white[2] = {k_d50_xy[0], k_d50_xy[1]};

    // The first colour matrix decides alone: without it, or with an identity there, the frame is
    // treated as having no profile even if it carries a second matrix or forward matrices.
    const bool profile = info->has_color_matrix[0] && differs_from_identity(info->color_matrix[0]);
    if (!profile) {
        set_identity_colour(p, n);
    } else {
        // A white is taken when the camera responds to it in all three
        // channels; its response becomes the neutral.
        auto take_white = [&](const double xy[2]) {
            // The y test comes first because xy_to_xyz divides by y.
            if (!(xy[1] > 0) || !std::isfinite(xy[0]) || !std::isfinite(xy[1]))
                return false;
            double m[9], xyz[3], cam[3];
            xy_to_xyz(xy, xyz);
            dng_xyz_to_camera(info, xy, m);
            mat_vec(m, xyz, cam);
            if (!neutral_usable(cam))
                return false;
            // white and n are changed only after the response has been accepted, so a refused
            // white leaves the as-shot neutral in place for the next choice.
            white[0] = xy[0];
            white[1] = xy[1];
            normalise_max(cam, n);
            return true;
        };
        // The order of preference is the caller's white, the as-shot neutral, then the as-shot xy.
        // take_white derives n from a white, whereas find_white goes the other way and derives the
        // white from n, which is (1, 1, 1) if the file gave nothing usable.
        bool white_taken = white_xy && take_white(white_xy);
        // A file that gives its as-shot white as xy instead of a camera
        // neutral is balanced to that white.
        if (!white_taken && !neutral_shot && info->has_as_shot_white_xy)
            white_taken = take_white(info->as_shot_white_xy);
        if (!white_taken)
            find_white(info, n, white);

        double cam_to_d50[9];
        bool ok;
        i32 status;
        if (info->has_forward_matrix[0] && differs_from_identity(info->forward_matrix[0])) {
            status = DEV_PROFILE_FORWARD;
            ok = forward_path(info, white, n, cam_to_d50);
        } else {
            status = DEV_PROFILE_COLOR;
            ok = color_matrix_path(info, white, cam_to_d50);
        }
        double m[9];
        if (ok) {
            mat_mul(k_d50_to_srgb, cam_to_d50, m);
            // The matrix is meant for values already multiplied by wb_mul = 1 / n. Scaling column
            // j by n[j] cancels that, so matrix times balanced values equals the unbalanced
            // transform, and a balanced neutral enters as (1, 1, 1).
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 3; j++)
                    m[i * 3 + j] *= n[j];
            // Tested before the narrowing to float: an entry above FLT_MAX is finite as a double
            // but has no float value. NaN fails the comparison as well.
            for (int i = 0; i < 9 && ok; i++)
                ok = std::fabs(m[i]) < (double)FLT_MAX;
        }
        if (ok) {
            for (int i = 0; i < 9; i++)
                p->matrix[i] = (float)m[i];
            for (int i = 0; i < 3; i++)
                p->wb_mul[i] = (float)(1.0 / n[i]);
            p->white_xy[0] = white[0];
            p->white_xy[1] = white[1];
            p->profile_status = status;
        } else {
            // A degenerate profile (singular, not finite, no positive
            // response to D50) develops as if it had none.
            set_identity_colour(p, n);
        }
    }

    // The exposure exponent is kept within the float range of the gain.
    double e = (double)ev + (double)exposure_offset + info->baseline_exposure;
    // NaN is replaced before the clamp, because both of the clamp's comparisons would be false for
    // it and let it through.
    if (!(e == e))
        e = 0;
    e = e < -120 ? -120 : e > 120 ? 120 : e;
    // With ev 1, an offset of 1 and a baseline of 0 the exponent is 2 and the gain 4.
    p->exposure_gain = (float)std::exp2(e);
    p->highlight_knee = 1;
    p->gain_maps_on = 1;
    set_geometry(info, p);
    u32 aw = 0, ah = 0;
    dng_active_size(info, &aw, &ah);
    warp_model_init(&info->warp, aw > INT32_MAX ? 0 : (int)aw, ah > INT32_MAX ? 0 : (int)ah, &p->warp);
    // Here the switch follows the model alone; dev_warp_setup can later rebuild the model and
    // combine it with the caller's setting.
    p->warp_on = p->warp.active != 0.0;
}

void dng_color_params(const DngInfo *info, float ev, float exposure_offset, DevParams *p)
{
    dng_color_compute(info, ev, exposure_offset, nullptr, p);
}

void dng_color_compact(const DngInfo *info, float ev, float exposure_offset, const double *white_xy, DevParams *p)
{
    // A separate record is needed because dng_color_compute clears its target, which would wipe
    // the warp, crop and size members that p has to keep.
    DevParams full;
    dng_color_compute(info, ev, exposure_offset, white_xy, &full);
    memcpy(p->wb_mul, full.wb_mul, sizeof p->wb_mul);
    memcpy(p->matrix, full.matrix, sizeof p->matrix);
    p->exposure_gain = full.exposure_gain;
    p->profile_status = full.profile_status;
    p->white_xy[0] = full.white_xy[0];
    p->white_xy[1] = full.white_xy[1];
}

int dng_profile_equal(const DngInfo *a, const DngInfo *b)
{
    const struct {
        const i32 *ha, *hb;
        const double *ma, *mb;
    } pairs[6] = {
        {&a->has_color_matrix[0], &b->has_color_matrix[0], a->color_matrix[0], b->color_matrix[0]},
        {&a->has_color_matrix[1], &b->has_color_matrix[1], a->color_matrix[1], b->color_matrix[1]},
        {&a->has_forward_matrix[0], &b->has_forward_matrix[0], a->forward_matrix[0], b->forward_matrix[0]},
        {&a->has_forward_matrix[1], &b->has_forward_matrix[1], a->forward_matrix[1], b->forward_matrix[1]},
        {&a->has_camera_calibration[0], &b->has_camera_calibration[0], a->camera_calibration[0],
         b->camera_calibration[0]},
        {&a->has_camera_calibration[1], &b->has_camera_calibration[1], a->camera_calibration[1],
         b->camera_calibration[1]},
    };
    for (const auto &p : pairs) {
        // The flags are compared by truth value, so 1 and another non-zero value agree. When both
        // are unset the matrices are not looked at, and leftover values there make no difference.
        if (!*p.ha != !*p.hb)
            return 0;
        // A comparison of bytes, not of numbers: 0.0 and -0.0 count as different, while NaNs with
        // the same bits count as equal.
        if (*p.ha && memcmp(p.ma, p.mb, 9 * sizeof(double)) != 0)
            return 0;
    }
    if (!a->has_analog_balance != !b->has_analog_balance)
        return 0;
    if (a->has_analog_balance && memcmp(a->analog_balance, b->analog_balance, sizeof a->analog_balance) != 0)
        return 0;
    return a->illuminant[0] == b->illuminant[0] && a->illuminant[1] == b->illuminant[1];
}
