// The noise fit of block statistics: logarithmic brightness bins, a
// relative-error regression of the green variance on the signal, the dark
// variance (a clipped Gaussian where the data was floored at black), the
// intercept choice, and the red and blue slopes at a fixed intercept.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/develop/nmodel_internal.h"

namespace {

constexpr int k_bins = 23;
constexpr double k_bin_floor = 0.002;      // darkest mean binned
constexpr double k_bins_per_ln = 3.7009573;  // 23 bins over ln(1 / 0.002)
constexpr float k_flat = 0.02f;            // clipped fraction below this: a measurable block

// One bin's point: mean signal and the 25 % quantile of the variances.
struct BinPoint {
    double x, y;
};

// The points of one colour's bins (bins with more than two blocks and a
// usable quantile). Returns the count; -1 when memory runs out.
int bin_points(const NmodelBlock *blocks, u32 n, BinPoint out[k_bins])
{
    u32 count[k_bins] = {};
    double sum[k_bins] = {};
    auto usable = [](const NmodelBlock &b) {
        return b.clipped < k_flat && b.mean >= (float)k_bin_floor && b.mean < 1.0f;
    };
    // Each block's bin (-1 for none), worked out once, and the variances
    // gathered bin by bin in block order into one buffer.
    signed char *bin = (signed char *)malloc(n > 0 ? n : 1);
    float *v = (float *)malloc((n > 0 ? n : 1) * sizeof(float));
    if (!bin || !v) {
        free(bin);
        free(v);
        return -1;
    }
    for (u32 i = 0; i < n; i++) {
        bin[i] = -1;
        if (!usable(blocks[i]))
            continue;
        const int k = (int)std::floor(std::log(blocks[i].mean / k_bin_floor) * k_bins_per_ln);
        if (k < 0 || k >= k_bins)
            continue;
        bin[i] = (signed char)k;
        count[k]++;
        sum[k] += blocks[i].mean;
    }
    u32 first[k_bins], at[k_bins];
    u32 total = 0;
    for (int k = 0; k < k_bins; k++) {
        first[k] = at[k] = total;
        total += count[k];
    }
    for (u32 i = 0; i < n; i++)
        if (bin[i] >= 0)
            v[at[bin[i]]++] = blocks[i].variance;
    int points = 0;
    for (int k = 0; k < k_bins; k++) {
        if (count[k] <= 2)
            continue;
        const double y = nmodel_quantile25(v + first[k], count[k]);
        // A quantile of 0 (or no number) cannot weigh a relative error.
        if (!(y > 0) || !std::isfinite(y))
            continue;
        out[points++] = BinPoint{sum[k] / count[k], y};
    }
    free(bin);
    free(v);
    return points;
}

// The slope at a fixed intercept c over the points: minimises the relative
// errors with r_i = x_i / y_i; 0 without points.
double slope_at(const BinPoint *p, int n, double c)
{
    double num = 0, den = 0;
    for (int i = 0; i < n; i++) {
        const double r = p[i].x / p[i].y;
        num += r * (1.0 - c / p[i].y);
        den += r * r;
    }
    return den > 0 ? num / den : 0.0;
}

double normal_cdf(double a)
{
    return 0.5 * std::erfc(-a / std::sqrt(2.0));
}

double normal_pdf(double a)
{
    return std::exp(-0.5 * a * a) / std::sqrt(2.0 * M_PI);
}

}  // namespace

double nmodel_quantile25(float *v, u32 n)
{
    if (n == 0)
        return 0;
    const double pos = (n - 1) * 0.25;
    const u32 i = (u32)pos;
    const double t = pos - i;
    // Without a NaN the values are totally ordered, and the two ranks a
    // selection finds are the sorted order's (equal values, +0 and -0 among
    // them, give the same result either way). A NaN leaves no order, so
    // such values keep the full sort they always had.
    bool nan = false;
    for (u32 k = 0; k < n; k++)
        nan |= v[k] != v[k];
    float lo, hi;
    if (nan) {
        std::sort(v, v + n);
        lo = v[i];
        hi = i + 1 < n ? v[i + 1] : lo;
    } else {
        std::nth_element(v, v + i, v + n);
        lo = v[i];
        hi = i + 1 < n ? *std::min_element(v + i + 1, v + n) : lo;
    }
    return i + 1 < n ? lo + t * ((double)hi - lo) : lo;
}

void nmodel_clip_table(double f[NMODEL_CLIP_POINTS], double g[NMODEL_CLIP_POINTS])
{
    for (int k = 0; k < NMODEL_CLIP_POINTS; k++) {
        const double a = -4.0 + 0.0625 * k;
        const double cdf = normal_cdf(a), pdf = normal_pdf(a);
        f[k] = a * cdf + pdf;
        g[k] = ((a * a + 1) * cdf + a * pdf - f[k] * f[k]) / (f[k] * f[k]);
    }
}

double nmodel_dark_variance(const NmodelBlock *blocks, u32 n, int clipped)
{
    static double f[NMODEL_CLIP_POINTS], g[NMODEL_CLIP_POINTS];
    static const bool made = (nmodel_clip_table(f, g), true);
    (void)made;
    float *v = (float *)malloc((n ? n : 1) * sizeof(float));
    if (!v)
        return 0;
    u32 m = 0;
    for (u32 i = 0; i < n; i++) {
        const NmodelBlock &b = blocks[i];
        if (!(b.clipped >= 0.02f && b.clipped <= 0.95f))
            continue;
        if (!clipped) {
            v[m++] = b.variance;
            continue;
        }
        if (!(b.mean > 0))
            continue;
        // The observed squared coefficient of variation, looked up in g
        // (decreasing in a), gives f and so sigma = mean / f.
        const double r = (double)b.variance / ((double)b.mean * b.mean);
        double fa;
        if (!(r < g[0])) {
            fa = f[0];
        } else if (!(r > g[NMODEL_CLIP_POINTS - 1])) {
            fa = f[NMODEL_CLIP_POINTS - 1];
        } else {
            int lo = 0, hi = NMODEL_CLIP_POINTS - 1;  // g[lo] > r > g[hi]
            while (hi - lo > 1) {
                const int mid = (lo + hi) / 2;
                if (g[mid] > r)
                    lo = mid;
                else
                    hi = mid;
            }
            const double t = (g[lo] - r) / (g[lo] - g[hi]);
            fa = f[lo] + t * (f[hi] - f[lo]);
        }
        const double sigma = b.mean / fa;
        if (std::isfinite(sigma))
            v[m++] = (float)sigma;
    }
    double q = 0;
    if (m > 11) {
        q = nmodel_quantile25(v, m);
        if (clipped)
            q *= q;
    }
    free(v);
    return q;
}

int nmodel_fit(const NmodelBlocks *b, int clipped, int kind, NmodelFit *out, int *kind_out)
{
    BinPoint green[k_bins];
    const int ng = bin_points(b->list[1], b->n[1], green);
    if (ng < 0)
        return -1;
    const double c0 = nmodel_dark_variance(b->list[1], b->n[1], clipped);
    if (ng == 0 && !(c0 > 0))
        return -1;

    // Relative-error regression y = A x + B over the green bins: with
    // u = x / y and w = 1 / y it is least squares of A u + B w against 1.
    bool regression = false;
    double a = 0, bb = 0;
    if (ng > 2) {
        double suu = 0, sww = 0, suw = 0, su = 0, sw = 0;
        for (int i = 0; i < ng; i++) {
            const double u = green[i].x / green[i].y, w = 1.0 / green[i].y;
            suu += u * u;
            sww += w * w;
            suw += u * w;
            su += u;
            sw += w;
        }
        const double det = suu * sww - suw * suw;
        if (det > 0) {
            regression = true;
            a = (su * sww - sw * suw) / det;
            bb = (suu * sw - suw * su) / det;
            if (a < 1e-6)
                a = 1e-6;
        }
    }

    int got = NMODEL_FIT;
    double slope = 0, g = 0;
    bool refit = true;
    if ((!regression && c0 > 0) || (kind == NMODEL_BLACK && c0 > 0)) {
        got = NMODEL_BLACK;
        g = c0;
    } else {
        const double b16 = regression && bb > 0 ? 1.6 * bb : 0.0;
        if (kind == NMODEL_FIT) {
            g = b16;
        } else {
            g = 0.6 * c0;
            if (kind == NMODEL_DARK) {
                got = NMODEL_DARK;
                g = std::max(g, b16);
            } else if (g > b16) {
                got = NMODEL_DARK;
            } else {
                g = b16;
            }
        }
        if (got == NMODEL_FIT && regression) {
            slope = a;
            refit = false;
        }
    }
    if (refit)
        slope = slope_at(green, ng, g / 1.6);
    if (!(slope > 0))
        slope = 64.0 * g / 1.2;
    if (!(slope > 0) || !std::isfinite(slope))
        return -1;
    const double r = g > 0 ? g : 0.015625 * 1.2 * slope;
    const double t = 1.3 * r;
    const double green_out = 1.2 * slope;
    double colour_slope[3] = {0, green_out, 0};
    for (int c = 0; c < 3; c += 2) {
        BinPoint pts[k_bins];
        const int np = bin_points(b->list[c], b->n[c], pts);
        if (np < 0)
            return -1;
        double s = np > 0 ? slope_at(pts, np, t / 1.6) : 0.0;
        if (!(s > 0) || !std::isfinite(s))
            s = green_out;
        colour_slope[c] = 1.2 * s;
    }
    for (int c = 0; c < 3; c++)
        out->slope[c] = (float)colour_slope[c];
    out->intercept[0] = (float)t;
    out->intercept[1] = (float)r;
    out->intercept[2] = (float)t;
    if (kind_out)
        *kind_out = got;
    return 0;
}
