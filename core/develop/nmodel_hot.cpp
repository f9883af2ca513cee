// Hot photosites of the noise model: per frame a cheap candidate test
// against the right-hand same-colour neighbour, the full test against the
// eight same-colour neighbours and the three other colours around, counted
// per photosite; per module the photosites flagged in enough frames.
#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "core/develop/nmodel_internal.h"

namespace {

// Noise variance (normalised) of phase p at level v.
inline float noise_at(const NmodelFrame *f, const NmodelFit *fit, int p, float v)
{
    const int c = f->colour[p];
    return (v > 0 ? v : 0.0f) * fit->slope[c] + fit->intercept[c];
}

inline int phase_of(int x, int y)
{
    return (y & 1) * 2 + (x & 1);
}

// Mean of the values at the offsets (dx, dy pairs) around (x, y).
float mean_at(const NmodelFrame *f, int x, int y, const int (*off)[2], int n)
{
    float s = 0;
    for (int i = 0; i < n; i++)
        s += nmodel_value(f, x + off[i][0], y + off[i][1]);
    return s / (float)n;
}

// Whether the neighbours of one other colour rise with the photosite: their
// mean d above the base goes beyond 5 % of the excess and beyond three times
// the noise expected at the base (scaled by the variance factor of the mean
// difference).
bool follows(const NmodelFrame *f, const NmodelFit *fit, int x, int y, const int (*direct)[2], int n_direct,
             const int (*around)[2], int n_around, float factor, float e)
{
    const float base = mean_at(f, x, y, around, n_around);
    const float d = mean_at(f, x, y, direct, n_direct) - base;
    const int p = phase_of(x + direct[0][0], y + direct[0][1]);
    return d > 0.05f * e && d > 3.0f * std::sqrt(noise_at(f, fit, p, base) * factor);
}

}  // namespace

int nmodel_hot_test(const NmodelFrame *f, const NmodelFit *fit, int x, int y, float *excess)
{
    static const int same[8][2] = {{-2, -2}, {0, -2}, {2, -2}, {-2, 0}, {2, 0}, {-2, 2}, {0, 2}, {2, 2}};
    static const int h_direct[2][2] = {{-1, 0}, {1, 0}};
    static const int h_around[6][2] = {{-1, -2}, {1, -2}, {-1, 2}, {1, 2}, {-3, 0}, {3, 0}};
    static const int v_direct[2][2] = {{0, -1}, {0, 1}};
    static const int v_around[6][2] = {{-2, -1}, {2, -1}, {-2, 1}, {2, 1}, {0, -3}, {0, 3}};
    static const int d_direct[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    static const int d_around[8][2] = {{-1, -3}, {1, -3}, {-3, -1}, {3, -1}, {-3, 1}, {3, 1}, {-1, 3}, {1, 3}};
    const float v = nmodel_value(f, x, y);
    float g = -INFINITY;
    for (const auto &o : same) {
        const float n = nmodel_value(f, x + o[0], y + o[1]);
        g = n > g ? n : g;
    }
    const float e = v - g;
    if (!(e > 6.0f * std::sqrt(noise_at(f, fit, phase_of(x, y), g))))
        return 0;
    if (follows(f, fit, x, y, h_direct, 2, h_around, 6, 2.0f / 3.0f, e) ||
        follows(f, fit, x, y, v_direct, 2, v_around, 6, 2.0f / 3.0f, e) ||
        follows(f, fit, x, y, d_direct, 4, d_around, 8, 0.375f, e))
        return 0;
    *excess = e;
    return 1;
}

int nmodel_hot_row_c(const u16 *row, int x0, int x1, const u16 thr[16], int shift, int *xs)
{
    int n = 0;
    for (int x = x0; x < x1; x++) {
        const u32 s = row[x + 2];
        const u32 b = s >> shift < 15 ? s >> shift : 15;
        if ((u32)row[x] > s + thr[b])
            xs[n++] = x;
    }
    return n;
}

namespace {

// The first test's thresholds for the rows of parity py: per bin of the
// right-hand neighbour's sample, the largest difference that fails the
// pre-test for every sample of the bin and both phases of the row, less one
// for the rounding of the pre-test's own arithmetic.
void row_thresholds(const NmodelFrame *f, const float slope_raw[4], const float icpt_raw[4], int py, int shift,
                    u16 thr[16])
{
    for (int b = 0; b < 16; b++) {
        const float lo = (float)((u32)b << shift);
        const float hi = b == 15 ? 65535.0f : (float)((((u32)b + 1) << shift) - 1);
        float least = INFINITY;
        for (int p = py * 2; p < py * 2 + 2; p++)
            for (const float s : {lo, hi}) {
                const float var = (s - f->black[p]) * slope_raw[p] + icpt_raw[p];
                least = var < least ? var : least;
            }
        const double t = least > 0 ? std::floor(std::sqrt((double)least)) - 1.0 : 0.0;
        thr[b] = (u16)(t > 0 ? (t < 65535 ? t : 65535) : 0);
    }
}

}  // namespace

void nmodel_hot_scan(const NmodelFrame *f, const NmodelFit *fit, u8 *flags, float *excess)
{
    // The pre-test in linearised sample units: the second-difference
    // variance (36 x the noise) at the neighbour's level.
    float slope_raw[4], icpt_raw[4];
    for (int p = 0; p < 4; p++) {
        const int c = f->colour[p];
        slope_raw[p] = 36.0f * fit->slope[c] * f->range[p];
        icpt_raw[p] = 36.0f * fit->intercept[c] * f->range[p] * f->range[p];
    }
    const u16 *lin = f->lin;
    const u32 n_lin = f->n_lin;
    auto level = [&](u16 s) { return (float)(lin ? lin[s < n_lin ? s : n_lin - 1] : s); };
    // The pre-test, then the full test, of photosite (x, y).
    auto consider = [&](const u16 *row, int x, int y) {
        const u16 sp = row[x], sn = row[x + 2];
        if (lin == nullptr && sn >= sp)
            return;
        const float vp = level(sp), vn = level(sn);
        if (!(vn < vp))
            return;
        const int p = phase_of(x, y);
        const float d = vp - vn;
        const float var = (vn - f->black[p]) * slope_raw[p] + icpt_raw[p];
        if (!(d * d > var))
            return;
        float e;
        if (!nmodel_hot_test(f, fit, x, y, &e))
            return;
        const size_t i = (size_t)y * f->width + x;
        if (flags[i] < 255) {
            flags[i]++;
            excess[i] += e;
        }
    };
    if (lin) {
        for (int y = 3; y <= f->height - 4; y++) {
            const u16 *row = f->samples + (size_t)(f->top + y) * f->stride + f->left;
            for (int x = 3; x <= f->width - 4; x++)
                consider(row, x, y);
        }
        return;
    }
    // Raw samples are their own levels: a row test on the samples, with
    // thresholds by bin of the neighbour's level, leaves only the columns
    // that can pass the pre-test.
    int shift = 0;
    const float top = f->black[0] + f->range[0];
    const u32 largest = top >= 65535.0f || !(top > 0) ? 65535u : (u32)top;
    while ((largest >> shift) > 15)
        shift++;
    u16 thr[2][16];
    row_thresholds(f, slope_raw, icpt_raw, 0, shift, thr[0]);
    row_thresholds(f, slope_raw, icpt_raw, 1, shift, thr[1]);
    const NmodelHotRowFn hot_row = nmodel_dsp().hot_row;
    int xs[NMODEL_HOT_CHUNK];
    for (int y = 3; y <= f->height - 4; y++) {
        const u16 *row = f->samples + (size_t)(f->top + y) * f->stride + f->left;
        for (int x0 = 3; x0 <= f->width - 4; x0 += NMODEL_HOT_CHUNK) {
            const int x1 = x0 + NMODEL_HOT_CHUNK < f->width - 3 ? x0 + NMODEL_HOT_CHUNK : f->width - 3;
            const int n = hot_row(row, x0, x1, thr[y & 1], shift, xs);
            for (int k = 0; k < n; k++)
                consider(row, xs[k], y);
        }
    }
}

void nmodel_hot_list(NmodelModule *m, float fraction, float min_excess)
{
    const u64 n = (u64)m->width * m->height;
    int threshold = (int)std::ceil(m->n_samples * (double)fraction);
    if (threshold < 3)
        threshold = 3;
    u64 hot = 0;
    for (u64 i = 0; i < n; i++) {
        const int k = m->flags[i];
        if (k < 1)
            continue;
        m->histogram[k < NMODEL_HISTOGRAM ? k : NMODEL_HISTOGRAM - 1]++;
        hot += k >= threshold && m->excess[i] / k >= min_excess;
    }
    if (hot > 0 && hot <= (u64)INT32_MAX) {
        m->hot_pos = (u32 *)malloc(hot * sizeof(u32));
        m->hot_excess = (float *)malloc(hot * sizeof(float));
        if (!m->hot_pos || !m->hot_excess) {
            free(m->hot_pos);
            free(m->hot_excess);
            m->hot_pos = nullptr;
            m->hot_excess = nullptr;
        } else {
            int j = 0;
            for (u64 i = 0; i < n; i++) {
                const int k = m->flags[i];
                if (k >= threshold && k >= 1 && m->excess[i] / k >= min_excess) {
                    m->hot_pos[j] = (u32)(i % m->width) | (u32)(i / m->width) << 16;
                    m->hot_excess[j] = m->excess[i] / k;
                    j++;
                }
            }
            m->hot_count = j;
        }
    }
    free(m->flags);
    free(m->excess);
    m->flags = nullptr;
    m->excess = nullptr;
}
