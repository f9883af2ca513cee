// Hot photosites of the noise model: per frame a cheap candidate test
// against the right-hand same-colour neighbour, the full test against the
// eight same-colour neighbours and the three other colours around, counted
// per photosite; per module the photosites flagged in enough frames.
#include <cmath>
#include <cstdlib>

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
    for (int y = 3; y <= f->height - 4; y++) {
        const u16 *row = f->samples + (size_t)(f->top + y) * f->stride + f->left;
        for (int x = 3; x <= f->width - 4; x++) {
            const u16 sp = row[x], sn = row[x + 2];
            if (lin == nullptr && sn >= sp)
                continue;
            const float vp = level(sp), vn = level(sn);
            if (!(vn < vp))
                continue;
            const int p = phase_of(x, y);
            const float d = vp - vn;
            const float var = (vn - f->black[p]) * slope_raw[p] + icpt_raw[p];
            if (!(d * d > var))
                continue;
            float e;
            if (!nmodel_hot_test(f, fit, x, y, &e))
                continue;
            const size_t i = (size_t)y * f->width + x;
            if (flags[i] < 255) {
                flags[i]++;
                excess[i] += e;
            }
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
