// Colour tables of the noise reduction: per filter class, signal level and
// output channel, how far the noise variance of the variance-stabilised
// demosaiced picture departs from its first-order prediction (the linear
// variance times the squared slope of the transform, 1 / (a x + b)). The
// MHC-like demosaic is linear in the mosaic, so its table comes from
// Gauss-Hermite quadrature of pairs of its outputs; AHD is not, so its table
// is measured on simulated noise mosaics. Both are cached per context.
//
// Model: a flat white-balanced signal x, independent Gaussian noise per
// photosite of variance slope_c x + intercept_c for its colour c; the
// transform is the green one, f(y) = (2 / a) sqrt(a y + b) continued as a
// line below a y + b = b / 4. Class 0 looks at single pixels (the four CFA
// phases pooled), class 1 at 2 x 2 means and class 2 at 4 x 4 means of the
// transformed picture.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/develop/gldev/nr_internal.h"

int nr_colour_fail_next = 0;

namespace {

constexpr int k_nodes = 16;
// Simulated mosaic side (25 levels of 128 x 128 photosites: about a
// fifth of a 1920 x 1080 frame through AHD) and the border left out of the
// measurement (the demosaics' mirrored edges).
constexpr int k_sim_side = 128, k_sim_border = 8;
constexpr double k_sim_top = 0.5;
constexpr uint32_t k_seed = 0x9e3779b9u;
// Class filters: box sides.
constexpr int k_class_side[NR_CN_CLASSES] = {1, 2, 4};
// Grid of the weight maps of the quadrature: positions -2..7 of the class
// supports' kernels.
constexpr int k_grid = 10, k_grid_origin = 2;

double now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void *work_alloc(size_t bytes)
{
    if (nr_colour_fail_next) {
        nr_colour_fail_next = 0;
        return nullptr;
    }
    return malloc(bytes);
}

void all_ones(float *out)
{
    for (int i = 0; i < NR_CN_VALUES; i++)
        out[i] = 1.0f;
}

// Values that are not finite or not above 0 (extreme noise) become 1.
void sanitise(float *out)
{
    for (int i = 0; i < NR_CN_VALUES; i++)
        if (!std::isfinite(out[i]) || !(out[i] > 0))
            out[i] = 1.0f;
}

// Nodes and weights of the 16-point Gauss-Hermite rule (weight e^-t^2),
// by Newton's method on the Hermite polynomials.
struct Hermite {
    double t[k_nodes], w[k_nodes];
    Hermite()
    {
        const int n = k_nodes;
        const double pim4 = 0.7511255444649425;  // pi^-1/4
        double z = 0;
        for (int i = 0; i < (n + 1) / 2; i++) {
            if (i == 0)
                z = std::sqrt(2.0 * n + 1) - 1.85575 * std::pow(2.0 * n + 1, -0.16667);
            else if (i == 1)
                z -= 1.14 * std::pow((double)n, 0.426) / z;
            else if (i == 2)
                z = 1.86 * z - 0.86 * t[0];
            else if (i == 3)
                z = 1.91 * z - 0.91 * t[1];
            else
                z = 2.0 * z - t[i - 2];
            double pp = 0;
            for (int it = 0; it < 100; it++) {
                double p1 = pim4, p2 = 0;
                for (int j = 0; j < n; j++) {
                    const double p3 = p2;
                    p2 = p1;
                    p1 = z * std::sqrt(2.0 / (j + 1)) * p2 - std::sqrt((double)j / (j + 1)) * p3;
                }
                pp = std::sqrt(2.0 * n) * p2;
                const double z1 = z;
                z = z1 - p1 / pp;
                if (std::fabs(z - z1) <= 1e-15)
                    break;
            }
            t[i] = z;
            t[n - 1 - i] = -z;
            w[i] = w[n - 1 - i] = 2.0 / (pp * pp);
        }
    }
};

const Hermite &hermite()
{
    static const Hermite h;
    return h;
}

struct Transform {
    double a, b, x, fx, slope2;  // slope2: f'(x)^2 = 1 / (a x + b)
    double f(double y) const
    {
        const double v = a * y + b;
        if (v >= b / 4)
            return 2 / a * std::sqrt(v);
        return 2 / a * std::sqrt(b / 4) + (y - (b / 4 - b) / a) / std::sqrt(b / 4);
    }
    // f(y) - f(x), which keeps the digits of small noise.
    double df(double y) const { return f(y) - fx; }
};

Transform transform_at(double a, double b, double x)
{
    Transform t{a, b, x, 0, 0};
    t.fx = t.f(x);
    t.slope2 = 1 / (a * x + b);
    return t;
}

// Signal of column j: a x / b = 2^((j - 8) / 2).
double level_signal(double a, double b, int j)
{
    return b / a * std::pow(2.0, (j - NR_CN_LEVEL_OFFSET) / 2.0);
}

int cfa_at(const uint8_t cfa[4], int x, int y)
{
    return cfa[(y & 1) * 2 + (x & 1)];
}

// The MHC-like kernel of channel ch at (px, py), added (times scale) into
// the weight map (k_grid x k_grid, position (px, py) at px + origin).
void mhc_kernel(const uint8_t cfa[4], int px, int py, int ch, double scale, double *map)
{
    auto add = [&](int dx, int dy, double w) {
        map[(py + dy + k_grid_origin) * k_grid + px + dx + k_grid_origin] += scale * w / 16.0;
    };
    const int col = cfa_at(cfa, px, py);
    if (ch == col) {
        add(0, 0, 16);
        return;
    }
    if (col == 1) {
        // Red or blue at a green site: along the row when the row holds it.
        const bool row = cfa_at(cfa, px + 1, py) == ch;
        const int hx = row ? 1 : 0, hy = row ? 0 : 1;  // direction of the 8s
        add(0, 0, 10);
        add(hx, hy, 8);
        add(-hx, -hy, 8);
        add(2 * hx, 2 * hy, -2);
        add(-2 * hx, -2 * hy, -2);
        add(2 * hy, 2 * hx, 1);
        add(-2 * hy, -2 * hx, 1);
        for (int d = 0; d < 4; d++)
            add(d & 1 ? 1 : -1, d & 2 ? 1 : -1, -2);
        return;
    }
    if (ch == 1) {
        add(0, 0, 8);
        add(1, 0, 4), add(-1, 0, 4), add(0, 1, 4), add(0, -1, 4);
        add(2, 0, -2), add(-2, 0, -2), add(0, 2, -2), add(0, -2, -2);
        return;
    }
    add(0, 0, 12);
    for (int d = 0; d < 4; d++)
        add(d & 1 ? 1 : -1, d & 2 ? 1 : -1, 4);
    add(2, 0, -3), add(-2, 0, -3), add(0, 2, -3), add(0, -2, -3);
}

// Covariance of f(x + z1), f(x + z2) for zero-mean normal z1, z2 of
// deviations s1, s2 and correlation rho, with e1, e2 = E f(x + z) - f(x).
double cov_f(const Transform &t, double s1, double s2, double rho, double e1, double e2)
{
    const Hermite &h = hermite();
    const double r2 = std::sqrt(2.0), c = std::sqrt(std::fmax(0.0, 1 - rho * rho));
    double sum = 0;
    for (int i = 0; i < k_nodes; i++) {
        const double z1 = r2 * h.t[i];
        const double f1 = t.df(t.x + s1 * z1);
        double inner = 0;
        for (int j = 0; j < k_nodes; j++)
            inner += h.w[j] * t.df(t.x + s2 * (rho * z1 + c * r2 * h.t[j]));
        sum += h.w[i] * f1 * inner;
    }
    return sum / M_PI - e1 * e2;
}

double mean_f(const Transform &t, double s)
{
    const Hermite &h = hermite();
    double sum = 0;
    for (int i = 0; i < k_nodes; i++)
        sum += h.w[i] * t.df(t.x + s * std::sqrt(2.0) * h.t[i]);
    return sum / std::sqrt(M_PI);
}

// Numerator and denominator of one class at one signal for one channel:
// the pixels of a side x side box at (ox, oy), each with its weight map.
void class_terms(const Transform &t, const double var[3], const uint8_t cfa[4], int side, int ox, int oy, int ch,
                 double *maps, double *num, double *den)
{
    const int n = side * side;
    double sd[16], e[16];
    for (int k = 0; k < n; k++) {
        double *m = maps + (size_t)k * k_grid * k_grid;
        memset(m, 0, sizeof(double) * k_grid * k_grid);
        mhc_kernel(cfa, ox + k % side, oy + k / side, ch, 1.0, m);
    }
    auto cov = [&](int p, int q) {
        const double *mp = maps + (size_t)p * k_grid * k_grid, *mq = maps + (size_t)q * k_grid * k_grid;
        double s = 0;
        for (int y = 0; y < k_grid; y++)
            for (int x = 0; x < k_grid; x++) {
                const double wp = mp[y * k_grid + x], wq = mq[y * k_grid + x];
                if (wp != 0 && wq != 0)
                    s += wp * wq * var[cfa_at(cfa, x - k_grid_origin, y - k_grid_origin)];
            }
        return s;
    };
    for (int k = 0; k < n; k++) {
        sd[k] = std::sqrt(cov(k, k));
        e[k] = mean_f(t, sd[k]);
    }
    const double h2 = 1.0 / ((double)n * n);
    for (int p = 0; p < n; p++)
        for (int q = p; q < n; q++) {
            const double c = cov(p, q);
            const double rho = sd[p] > 0 && sd[q] > 0 ? c / (sd[p] * sd[q]) : 0;
            const double cf = cov_f(t, sd[p], sd[q], rho, e[p], e[q]);
            const double mult = p == q ? h2 : 2 * h2;
            *num += mult * cf;
            *den += mult * t.slope2 * c;
        }
}

// xorshift32 and the polar Box-Muller transform.
struct Gauss {
    uint32_t s = k_seed;
    int has = 0;
    double spare = 0;
    double uniform()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return (s + 0.5) / 4294967296.0 * 2 - 1;
    }
    double next()
    {
        if (has) {
            has = 0;
            return spare;
        }
        double u, v, r;
        do {
            u = uniform();
            v = uniform();
            r = u * u + v * v;
        } while (r >= 1 || r == 0);
        const double m = std::sqrt(-2 * std::log(r) / r);
        spare = v * m;
        has = 1;
        return u * m;
    }
};

int ahd_fn(void *user, const uint8_t cfa[4], const float *in, int width, int height, float *rgb)
{
    return cpudev_demosaic_ahd_float(cfa, in, width, height, (const AhdParams *)user, rgb);
}

// 2^(k / steps) nearest to v (v > 0), k whole.
float round_stops(double v, int steps)
{
    return (float)std::exp2(std::nearbyint(std::log2(v) * steps) / steps);
}

float cfa_code(const uint8_t cfa[4])
{
    return (float)(27 * cfa[0] + 9 * cfa[1] + 3 * cfa[2] + cfa[3]);
}

// The cached table of key into out: 1 on a hit.
int cache_find(const NrColourCache &c, const float *key, float *out)
{
    for (int i = 0; i < c.count; i++)
        if (memcmp(c.entries[i].key, key, sizeof c.entries[i].key) == 0) {
            memcpy(out, c.entries[i].rgb, sizeof c.entries[i].rgb);
            return 1;
        }
    return 0;
}

void cache_store(NrColourCache &c, const float *key, const float *rgb)
{
    NrColourEntry &e = c.entries[c.next];
    memcpy(e.key, key, sizeof e.key);
    memcpy(e.rgb, rgb, sizeof e.rgb);
    c.next = (c.next + 1) % c.slots;
    if (c.count < c.slots)
        c.count++;
}

// The MHC-like key's three terms of a noise.
void mhc_terms(const NrNoise *n, double terms[3])
{
    const double a = n->slope[1], b = n->intercept[1];
    const double vg = a * 0.02 + b;
    terms[0] = a * a / b;
    terms[1] = (n->slope[0] * 0.02 + n->intercept[0]) / vg;
    terms[2] = (n->slope[2] * 0.02 + n->intercept[2]) / vg;
}

}  // namespace

int nr_colour_table_mhc(const double terms[3], const uint8_t cfa[4], float *out)
{
    // Units where b = 1: a = sqrt(g); the variances k_c (a x + b).
    const double g = terms[0], kr = terms[1], kb = terms[2];
    double *maps = (double *)work_alloc(sizeof(double) * 16 * k_grid * k_grid);
    if (!maps || !(g > 0) || !std::isfinite(g)) {
        free(maps);
        all_ones(out);
        return -1;
    }
    const double a = std::sqrt(g), b = 1;
    for (int j = 0; j < NR_CN_LEVELS; j++) {
        const double x = level_signal(a, b, j);
        const Transform t = transform_at(a, b, x);
        const double base = a * x + b;
        const double var[3] = {kr * base, base, kb * base};
        for (int cl = 0; cl < NR_CN_CLASSES; cl++)
            for (int ch = 0; ch < 3; ch++) {
                double num = 0, den = 0;
                if (cl == 0) {
                    for (int ph = 0; ph < 4; ph++)
                        class_terms(t, var, cfa, 1, ph & 1, ph >> 1, ch, maps, &num, &den);
                } else {
                    class_terms(t, var, cfa, k_class_side[cl], 0, 0, ch, maps, &num, &den);
                }
                out[(cl * NR_CN_LEVELS + j) * 3 + ch] = den > 0 ? (float)(num / den) : 1.0f;
            }
    }
    free(maps);
    sanitise(out);
    return 0;
}

int nr_colour_table_simulate(const NrNoise *n, const uint8_t cfa[4], int side, NrDemosaicFn fn, void *user,
                             float *out)
{
    if (side < 4 * k_sim_border)
        side = k_sim_side;
    const size_t px = (size_t)side * side;
    float *mosaic = (float *)work_alloc(sizeof(float) * px * 4);
    if (!mosaic) {
        all_ones(out);
        return -1;
    }
    float *rgb = mosaic + px;
    const double a = n->slope[1], b = n->intercept[1];
    Gauss gauss;
    const int inner = side - 2 * k_sim_border;
    for (int j = 0; j < NR_CN_LEVELS; j++) {
        // Signals above k_sim_top are measured there: the picture clips at
        // 1 and AHD decides on 16-bit values.
        const double x = std::fmin(level_signal(a, b, j), k_sim_top);
        const Transform t = transform_at(a, b, x);
        double sd[3];
        for (int c = 0; c < 3; c++)
            sd[c] = std::sqrt(n->slope[c] * x + n->intercept[c]);
        for (int y = 0; y < side; y++)
            for (int i = 0; i < side; i++)
                mosaic[(size_t)y * side + i] = (float)(x + sd[cfa_at(cfa, i, y)] * gauss.next());
        if (fn(user, cfa, mosaic, side, side, rgb) != 0) {
            free(mosaic);
            all_ones(out);
            return -1;
        }
        for (int cl = 0; cl < NR_CN_CLASSES; cl++) {
            const int box = k_class_side[cl], nb = inner / box;
            for (int ch = 0; ch < 3; ch++) {
                // Sums over the boxes of the linear and the transformed
                // values, then their variances.
                double s_l = 0, s_l2 = 0, s_f = 0, s_f2 = 0;
                for (int by = 0; by < nb; by++)
                    for (int bx = 0; bx < nb; bx++) {
                        double l = 0, f = 0;
                        for (int dy = 0; dy < box; dy++)
                            for (int dx = 0; dx < box; dx++) {
                                const int yy = k_sim_border + by * box + dy, xx = k_sim_border + bx * box + dx;
                                const double v = rgb[((size_t)yy * side + xx) * 3 + ch];
                                l += v;
                                f += t.df(v);
                            }
                        l /= box * box;
                        f /= box * box;
                        s_l += l;
                        s_l2 += l * l;
                        s_f += f;
                        s_f2 += f * f;
                    }
                const double m = (double)nb * nb;
                const double var_l = s_l2 / m - (s_l / m) * (s_l / m);
                const double var_f = s_f2 / m - (s_f / m) * (s_f / m);
                const double den = t.slope2 * var_l;
                out[(cl * NR_CN_LEVELS + j) * 3 + ch] = den > 0 ? (float)(var_f / den) : 1.0f;
            }
        }
    }
    free(mosaic);
    sanitise(out);
    return 0;
}

int nr_colour_table_ahd(const NrNoise *n, const int32_t m[9], const int32_t *lab, const uint8_t cfa[4], float *out)
{
    if (!lab) {
        all_ones(out);
        return -1;
    }
    AhdParams ahd;
    memcpy(ahd.m, m, sizeof ahd.m);
    ahd.lab = lab;
    return nr_colour_table_simulate(n, cfa, k_sim_side, ahd_fn, &ahd, out);
}

void nr_colour_table_mhc_cached(NrContext *nr, const NrNoise *n, const uint8_t cfa[4], float *out)
{
    double terms[3];
    mhc_terms(n, terms);
    float key[NR_KEY_MAX] = {};
    for (int i = 0; i < 3; i++)
        key[i] = round_stops(terms[i], 8);
    key[3] = cfa_code(cfa);
    if (cache_find(nr->mhc_cache, key, out))
        return;
    const double t0 = now_ms();
    const double rounded[3] = {key[0], key[1], key[2]};
    const int rc = nr_colour_table_mhc(rounded, cfa, out);
    nr->colour_ms += now_ms() - t0;
    nr->colour_computed++;
    // The table of ones that stands in when memory runs short serves this
    // frame only: the next frame with the key computes it again.
    if (rc == 0)
        cache_store(nr->mhc_cache, key, out);
}

void nr_colour_table_ahd_cached(NrContext *nr, const NrNoise *n, const int32_t m[9], const uint8_t cfa[4],
                                float *out)
{
    float key[NR_KEY_MAX] = {};
    for (int c = 0; c < 3; c++) {
        key[c] = round_stops(n->slope[c], 2);
        key[3 + c] = round_stops(n->intercept[c], 2);
    }
    int32_t mr[9];
    for (int i = 0; i < 9; i++) {
        mr[i] = (int32_t)std::lround(m[i] / 8.0) * 8;
        key[6 + i] = (float)mr[i];
    }
    key[15] = cfa_code(cfa);
    if (cache_find(nr->ahd_cache, key, out))
        return;
    const double t0 = now_ms();
    if (!nr->lab_host)
        nr->lab_host = cpudev_lab_table();
    NrNoise r;
    for (int c = 0; c < 3; c++) {
        r.slope[c] = key[c];
        r.intercept[c] = key[3 + c];
    }
    const int rc = nr_colour_table_ahd(&r, mr, nr->lab_host, cfa, out);
    nr->colour_ms += now_ms() - t0;
    nr->colour_computed++;
    if (rc == 0)
        cache_store(nr->ahd_cache, key, out);
}

int nr_demosaic_mhc_float(void *, const uint8_t cfa[4], const float *in, int width, int height, float *rgb)
{
    auto mir = [](int i, int n) { return i < 0 ? -i : (i >= n ? 2 * (n - 1) - i : i); };
    // The 5 x 5 kernels of the four phases and three channels.
    float k[4][3][25];
    double map[k_grid * k_grid];
    for (int ph = 0; ph < 4; ph++)
        for (int ch = 0; ch < 3; ch++) {
            memset(map, 0, sizeof map);
            const int px = ph & 1, py = ph >> 1;
            mhc_kernel(cfa, px, py, ch, 1.0, map);
            for (int dy = -2; dy <= 2; dy++)
                for (int dx = -2; dx <= 2; dx++)
                    k[ph][ch][(dy + 2) * 5 + dx + 2] =
                        (float)map[(py + dy + k_grid_origin) * k_grid + px + dx + k_grid_origin];
        }
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            float nb[25];
            for (int dy = -2; dy <= 2; dy++)
                for (int dx = -2; dx <= 2; dx++)
                    nb[(dy + 2) * 5 + dx + 2] = in[(size_t)mir(y + dy, height) * width + mir(x + dx, width)];
            const int ph = (y & 1) * 2 + (x & 1);
            for (int ch = 0; ch < 3; ch++) {
                double s = 0;
                for (int i = 0; i < 25; i++)
                    s += (double)k[ph][ch][i] * nb[i];
                rgb[((size_t)y * width + x) * 3 + ch] = (float)s;
            }
        }
    return 0;
}
