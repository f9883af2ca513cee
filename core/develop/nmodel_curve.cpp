// The curve of a camera module: the green slope and the intercept over log2
// ISO (the samples grouped by quarter stops, each group's blocks fitted
// together, made non-decreasing) or, when the ISO does not explain the noise,
// over the frame index (each sample fitted alone, smoothed), with the colour
// ratios as medians over the fits.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/develop/nmodel_internal.h"

namespace {

// Largest median distance (log2) of the samples' green slopes from an ISO
// curve that still explains them.
constexpr double k_iso_tolerance = 0.35;
// Green slopes spanning more than 1.3 times tie the intercept to them.
const double k_span_log2 = std::log2(1.3);

double median(double *v, int n)
{
    std::sort(v, v + n);
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// y (or z) of the curve at x: linear between the points around it, the end
// values outside.
double curve_at(const NmodelPoint *p, int n, double x, bool z)
{
    auto val = [&](int i) { return z ? p[i].z : p[i].y; };
    if (x <= p[0].x)
        return val(0);
    if (x >= p[n - 1].x)
        return val(n - 1);
    int i = 0;
    while (i + 1 < n && p[i + 1].x < x)
        i++;
    const double dx = p[i + 1].x - p[i].x;
    const double t = dx > 0 ? (x - p[i].x) / dx : 0.0;
    return val(i) + t * (val(i + 1) - val(i));
}

// Stable insertion sort of the points by x, weights along.
void sort_points(NmodelPoint *p, double *w, int n)
{
    for (int i = 1; i < n; i++) {
        const NmodelPoint k = p[i];
        const double kw = w ? w[i] : 0;
        int j = i - 1;
        while (j >= 0 && p[j].x > k.x) {
            p[j + 1] = p[j];
            if (w)
                w[j + 1] = w[j];
            j--;
        }
        p[j + 1] = k;
        if (w)
            w[j + 1] = kw;
    }
}

NmodelPoint point_of(double x, const NmodelFit &f)
{
    return NmodelPoint{x, std::log2((double)f.slope[1]), std::log2((double)f.intercept[1])};
}

struct CurveWork {
    NmodelPoint pts[NMODEL_MAX_SAMPLES];
    double w[NMODEL_MAX_SAMPLES];
    NmodelFit fits[NMODEL_MAX_SAMPLES];
    int n = 0;
};

int module_clipped(const NmodelModule *m)
{
    for (int i = 0; i < m->n_samples; i++)
        if (m->samples[i]->blocks && m->samples[i]->blocks->below_black > 0)
            return 0;
    return 1;
}

// The ISO table: -1 when no group fits or memory runs out.
int iso_table(NmodelModule *m, int clipped, CurveWork *cw)
{
    int keys[NMODEL_MAX_SAMPLES], groups = 0;
    for (int i = 0; i < m->n_samples; i++) {
        const int key = (int)std::lround(4.0 * std::log2((double)m->samples[i]->iso));
        bool seen = false;
        for (int g = 0; g < groups; g++)
            seen |= keys[g] == key;
        if (!seen)
            keys[groups++] = key;
    }
    for (int g = 0; g < groups; g++) {
        NmodelBlocks *merged = nmodel_blocks_create();
        if (!merged)
            return -1;
        double sum_x = 0;
        int count = 0;
        for (int i = 0; i < m->n_samples; i++) {
            const NmodelSample *s = m->samples[i];
            if ((int)std::lround(4.0 * std::log2((double)s->iso)) != keys[g])
                continue;
            if (s->blocks && nmodel_blocks_append(merged, s->blocks) != 0) {
                nmodel_blocks_free(merged);
                return -1;
            }
            sum_x += std::log2((double)s->iso);
            count++;
        }
        NmodelFit fit;
        const int rc = nmodel_fit(merged, clipped, m->fit_kind, &fit, nullptr);
        nmodel_blocks_free(merged);
        if (rc != 0)
            continue;
        cw->fits[cw->n] = fit;
        cw->pts[cw->n] = point_of(sum_x / count, fit);
        cw->w[cw->n] = count;
        cw->n++;
    }
    if (cw->n == 0)
        return -1;
    nmodel_module_ratios(cw->fits, cw->n, &m->rg_ratio, &m->bg_ratio, &m->intercept_ratio);
    sort_points(cw->pts, cw->w, cw->n);
    double v[NMODEL_MAX_SAMPLES];
    for (int k = 0; k < 2; k++) {
        for (int i = 0; i < cw->n; i++)
            v[i] = k == 0 ? cw->pts[i].y : cw->pts[i].z;
        nmodel_monotone(v, cw->w, cw->n);
        for (int i = 0; i < cw->n; i++)
            (k == 0 ? cw->pts[i].y : cw->pts[i].z) = v[i];
    }
    return 0;
}

// Whether the ISO curve explains the samples' own green slopes.
bool iso_table_holds(const NmodelModule *m, const CurveWork *cw)
{
    double d[NMODEL_MAX_SAMPLES];
    int n = 0;
    for (int i = 0; i < m->n_samples; i++) {
        const NmodelSample *s = m->samples[i];
        if (!s->fitted)
            continue;
        const double y = curve_at(cw->pts, cw->n, std::log2((double)s->iso), false);
        d[n++] = std::fabs(std::log2((double)s->fit.slope[1]) - y);
    }
    return n == 0 || median(d, n) <= k_iso_tolerance;
}

// The frame table: -1 when no sample fits.
int frame_table(NmodelModule *m, int clipped, CurveWork *cw)
{
    cw->n = 0;
    for (int i = 0; i < m->n_samples; i++) {
        const NmodelSample *s = m->samples[i];
        NmodelFit fit;
        if (!s->blocks || nmodel_fit(s->blocks, clipped, m->fit_kind, &fit, nullptr) != 0)
            continue;
        cw->fits[cw->n] = fit;
        cw->pts[cw->n] = point_of(s->frame, fit);
        cw->n++;
    }
    const int n = cw->n;
    if (n == 0)
        return -1;
    nmodel_module_ratios(cw->fits, n, &m->rg_ratio, &m->bg_ratio, &m->intercept_ratio);
    sort_points(cw->pts, nullptr, n);
    double raw[NMODEL_MAX_SAMPLES] = {}, med[NMODEL_MAX_SAMPLES], z[NMODEL_MAX_SAMPLES];
    for (int i = 0; i < n; i++) {
        raw[i] = cw->pts[i].y;
        z[i] = cw->pts[i].z;
    }
    // Running median of three, then (1, 2, 1) / 4; the ends repeat.
    auto at = [n](const double *v, int i) { return v[i < 0 ? 0 : (i >= n ? n - 1 : i)]; };
    for (int i = 0; i < n; i++) {
        double t[3] = {at(raw, i - 1), at(raw, i), at(raw, i + 1)};
        med[i] = median(t, 3);
    }
    double smooth[NMODEL_MAX_SAMPLES];
    for (int i = 0; i < n; i++)
        smooth[i] = (at(med, i - 1) + 2 * at(med, i) + at(med, i + 1)) / 4;
    // The intercept regressed on the raw green slopes.
    double sy = 0, sz = 0, syy = 0, syz = 0, lo = raw[0], hi = raw[0];
    for (int i = 0; i < n; i++) {
        sy += raw[i];
        sz += z[i];
        syy += raw[i] * raw[i];
        syz += raw[i] * z[i];
        lo = std::min(lo, raw[i]);
        hi = std::max(hi, raw[i]);
    }
    const double spread = n * syy - sy * sy;
    double s = 0;
    if (hi - lo > k_span_log2 && spread > 0)
        s = (n * syz - sy * sz) / spread;
    s = std::clamp(s, 0.0, 2.5);
    const double mean_y = sy / n;
    double zs[NMODEL_MAX_SAMPLES];
    memcpy(zs, z, sizeof(double) * n);
    const double base = s > 0 ? sz / n : median(zs, n);
    for (int i = 0; i < n; i++) {
        cw->pts[i].y = smooth[i];
        cw->pts[i].z = (smooth[i] - mean_y) * s + base;
    }
    return 0;
}

}  // namespace

void nmodel_module_ratios(const NmodelFit *fits, int n, double *rg, double *bg, double *ir)
{
    double a[NMODEL_MAX_SAMPLES], b[NMODEL_MAX_SAMPLES], c[NMODEL_MAX_SAMPLES];
    if (n > NMODEL_MAX_SAMPLES)
        n = NMODEL_MAX_SAMPLES;
    if (n <= 0) {
        *rg = *bg = 1.0;
        *ir = 1.3;
        return;
    }
    for (int i = 0; i < n; i++) {
        a[i] = (double)fits[i].slope[0] / fits[i].slope[1];
        b[i] = (double)fits[i].slope[2] / fits[i].slope[1];
        c[i] = (double)fits[i].intercept[0] / fits[i].intercept[1];
    }
    *rg = median(a, n);
    *bg = median(b, n);
    *ir = median(c, n);
}

void nmodel_monotone(double *v, const double *w, int n)
{
    // Blocks of pooled values: mean, weight and length.
    double mean[NMODEL_MAX_SAMPLES], weight[NMODEL_MAX_SAMPLES];
    int len[NMODEL_MAX_SAMPLES], blocks = 0;
    if (n > NMODEL_MAX_SAMPLES)
        n = NMODEL_MAX_SAMPLES;
    for (int i = 0; i < n; i++) {
        mean[blocks] = v[i];
        weight[blocks] = w[i];
        len[blocks] = 1;
        blocks++;
        while (blocks > 1 && mean[blocks - 2] > mean[blocks - 1]) {
            const double wsum = weight[blocks - 2] + weight[blocks - 1];
            mean[blocks - 2] = wsum > 0 ? (mean[blocks - 2] * weight[blocks - 2] + mean[blocks - 1] * weight[blocks - 1]) / wsum
                                        : 0.5 * (mean[blocks - 2] + mean[blocks - 1]);
            weight[blocks - 2] = wsum;
            len[blocks - 2] += len[blocks - 1];
            blocks--;
        }
    }
    int i = 0;
    for (int b = 0; b < blocks; b++)
        for (int k = 0; k < len[b]; k++)
            v[i++] = mean[b];
}

int nmodel_module_curve(NmodelModule *m)
{
    // The fit kind: DARK when strictly more common than FIT, then BLACK when
    // strictly more common than that.
    int counts[4] = {};
    for (int i = 0; i < m->n_samples; i++)
        if (m->samples[i]->fitted && m->samples[i]->kind >= 1 && m->samples[i]->kind <= 3)
            counts[m->samples[i]->kind]++;
    int kind = counts[NMODEL_DARK] > counts[NMODEL_FIT] ? NMODEL_DARK : NMODEL_FIT;
    if (counts[NMODEL_BLACK] > counts[kind])
        kind = NMODEL_BLACK;
    m->fit_kind = kind;
    const int clipped = module_clipped(m);

    CurveWork *cw = (CurveWork *)calloc(1, sizeof(CurveWork));
    if (!cw)
        return -1;
    bool all_iso = m->n_samples > 0;
    for (int i = 0; i < m->n_samples; i++)
        all_iso &= m->samples[i]->iso > 0;
    int rc = -1;
    m->iso_axis = 0;
    if (all_iso && iso_table(m, clipped, cw) == 0) {
        if (iso_table_holds(m, cw)) {
            m->iso_axis = 1;
            rc = 0;
        } else {
            m->iso_rejected = 1;
        }
    }
    if (rc != 0)
        rc = frame_table(m, clipped, cw);
    if (rc == 0) {
        m->points = (NmodelPoint *)malloc(sizeof(NmodelPoint) * cw->n);
        if (m->points) {
            memcpy(m->points, cw->pts, sizeof(NmodelPoint) * cw->n);
            m->n_points = cw->n;
        } else {
            rc = -1;
        }
    }
    free(cw);
    return rc;
}

// Used by the frame parameters.
double nmodel_curve_at(const NmodelPoint *p, int n, double x, int z)
{
    return curve_at(p, n, x, z != 0);
}
