// The host tables of the noise reduction: strength and mix weights, the
// variance-stabilising constants, the per-level uniforms, the visibility
// and unclip tables packed into uTab, and their upload. Everything is
// computed in double from the frame's noise parameters and rounded to float
// once at the end.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/develop/cpudev_output.h"
#include "core/develop/gldev/nr_internal.h"
#include "core/develop/gpu/gl_functions.h"

namespace {

// Noise of each pyramid level after the demosaic and reduction, per colour
// (red, green, blue) six coefficients k1..k6 of the quadratic form over the
// colour weights, levels 0..6.
constexpr double k_coef[18][NR_LEVELS] = {
    {0.295773, 0.1163, 0.0357026, 0.00925972, 0.00237776, 0.000618735, 0.000160228},
    {0.0756044, 0.00138231, 4.55843e-05, 7.8704e-07, 1.27863e-08, 2.1671e-10, 4.0646e-12},
    {0.17011, 0.0031102, 0.000102565, 1.77084e-06, 2.87692e-08, 4.87598e-10, 9.14533e-12},
    {0.10484, 0.0109035, 0.00104468, 6.94483e-05, 4.45272e-06, 2.92421e-07, 1.93044e-08},
    {0.157261, 0.0163552, 0.00156702, 0.000104172, 6.67908e-06, 4.38631e-07, 2.89566e-08},
    {0.113407, 0.00207346, 6.83764e-05, 1.18056e-06, 1.91795e-08, 3.25066e-10, 6.0969e-12},
    {0.234836, 0.00601986, 8.71908e-05, 1.36222e-06, 2.17655e-08, 3.84571e-10, 8.01477e-12},
    {0.449895, 0.0806644, 0.0190236, 0.00471378, 0.00118573, 0.000303077, 7.98861e-05},
    {0.240731, 0.00281624, 7.50232e-05, 1.30395e-06, 2.13717e-08, 3.55603e-10, 6.70323e-12},
    {0.282661, 0.0160393, 0.000863766, 5.3325e-05, 3.3523e-06, 2.17209e-07, 1.41414e-08},
    {0.205739, 0.00268257, 3.42713e-05, 4.90137e-07, 7.58859e-09, 1.28449e-10, 2.22819e-12},
    {0.289487, 0.012322, 0.000847261, 5.3163e-05, 3.35405e-06, 2.14403e-07, 1.41088e-08},
    {0.160559, 0.0081575, 0.000109396, 1.77811e-06, 2.89525e-08, 4.81789e-10, 9.44471e-12},
    {0.0713596, 0.00362555, 4.86203e-05, 7.90269e-07, 1.28678e-08, 2.14128e-10, 4.19766e-12},
    {0.263559, 0.133723, 0.0356779, 0.00922437, 0.00234936, 0.000596489, 0.000149952},
    {0.107039, 0.00543833, 7.29305e-05, 1.1854e-06, 1.93017e-08, 3.21192e-10, 6.29648e-12},
    {0.139789, 0.0257459, 0.00159666, 0.000103936, 6.65613e-06, 4.21028e-07, 2.74978e-08},
    {0.0931929, 0.0171639, 0.00106444, 6.92906e-05, 4.43742e-06, 2.80686e-07, 1.83319e-08},
};
// Level strengths: uK.x = kA x K; uK.z = kB x K and uK.w from kC on the
// three finest levels.
constexpr double k_a[NR_LEVELS] = {8, 4, 4, 4, 4, 4, 4};
constexpr double k_b[3] = {1.5, 1.2, 1.0};
constexpr double k_c[3] = {0.6, 0.55, 0.6};
// Signal of the colour weights, and the visibility index map: (ln x +
// 11.512925) x 7.3647866 runs 0..95 over x = 1e-5..4.
constexpr double k_weight_signal = 0.02;
constexpr float k_vis_offset = 11.512925f, k_vis_scale = 7.3647866f;
// The SDR knee: start 0.8, top the exposure gain.
constexpr float k_knee = 0.8f, k_knee_room = 0.19999999f;

bool finite_all(const float *v, int n)
{
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

// Double to float without overflow to infinity.
float to_float(double v)
{
    // NaN passes through so that the finite check at the end of nr_host_tables can refuse it,
    // while an infinite or too large value becomes plus or minus FLT_MAX and passes that check.
    if (!(v == v))
        return v;
    return v > FLT_MAX ? FLT_MAX : v < -FLT_MAX ? -FLT_MAX : (float)v;
}

// erfc keeps the small values at negative x accurate, where 1 + erf would lose its digits by
// cancellation.
double normal_cdf(double x)
{
    return 0.5 * std::erfc(-x / std::sqrt(2.0));
}

double normal_pdf(double x)
{
    return std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI);
}

// Variance-stabilised value of x: (2 / a) sqrt(a x + b), continued as a line
// below a x + b = b / 4.
double stabilised(double x, double a, double b)
{
    // Needs a > 0 and b > 0. The line below the join is the tangent there, so value and slope both
    // continue and no root of a negative number is taken. With a = 1, b = 4 the join is at x = -3
    // with value 2 and slope 1, and x = -5 gives 2 - 2 = 0.
    const double v = a * x + b;
    if (v >= b / 4)
        return 2 / a * std::sqrt(v);
    return 2 / a * std::sqrt(b / 4) + (x - (b / 4 - b) / a) / std::sqrt(b / 4);
}

}  // namespace

// With the switch on, a strength below 1 leaves the thresholds at k = 1 and weakens the result
// through the mix weights instead: 0.5 gives mix 0.570 and mixc 0.833. Both weights are 0 at
// strength 0 and reach 1 at strength 1, so the two branches meet without a jump.
void nr_mix_weights(float strength, int mix_switch, NrMix *out)
{
    const double s = strength;
    if (mix_switch && s < 1) {
        out->k = 1;
        out->mix = (float)((1 - std::pow(0.57, s)) / 0.43);
        out->mixc = (float)((1 - std::pow(0.04, s)) / 0.96);
    } else {
        out->k = strength;
        out->mix = out->mixc = 1;
    }
}

// Moves the noise line, variance = slope x + intercept, to white-balanced values. Scaling a signal
// by w scales its variance by w squared, which in terms of the scaled signal is slope w and
// intercept w squared: slope 0.01 and w = 2 give 0.02. On -1 out may already hold the colours
// before the refused one.
int nr_level_noise(const NrFrameParams *fp, const float wb[3], NrNoise *out)
{
    const double slope[3] = {fp->slope_r, fp->slope_g, fp->slope_b};
    const double icpt[3] = {fp->intercept_r, fp->intercept, fp->intercept_b};
    for (int c = 0; c < 3; c++) {
        const double w = wb[c];
        if (!std::isfinite(slope[c]) || !(slope[c] > 0) || !std::isfinite(icpt[c]) || !std::isfinite(w) || !(w > 0))
            return -1;
        // A low intercept is raised before the scaling because the green one becomes b in
        // nr_host_tables, which is divided by and stands under square roots.
        const double i = icpt[c] < NR_INTERCEPT_FLOOR ? NR_INTERCEPT_FLOOR : icpt[c];
        out->slope[c] = slope[c] * w;
        out->intercept[c] = i * w * w;
        if (!std::isfinite(out->slope[c]) || !std::isfinite(out->intercept[c]))
            return -1;
    }
    return 0;
}

void nr_unclip_table(float out[NR_UNCLIP_ENTRIES])
{
    for (int j = 0; j < NR_UNCLIP_ENTRIES; j++) {
        const double m = 1.6 * j / 127;
        double lo = -4, hi = 8;
        // The clipped mean rises with x, so bisection finds the one root; 40 halvings of a width
        // of 12 leave about 1e-11. For j = 0 no x reaches m = 0, lo never moves and the entry is
        // -4.
        for (int it = 0; it < 40; it++) {
            const double mid = 0.5 * (lo + hi);
            if (mid * normal_cdf(mid) + normal_pdf(mid) < m)
                lo = mid;
            else
                hi = mid;
        }
        out[j] = (float)lo;
    }
}

// Clears out first, so out must not be null even when other arguments are. On -1 it may be partly
// filled and must not be used. The steps depend on their order: the levels need the colour
// weights, and the visibility table needs the noise of level 0.
int nr_host_tables(const NrFrameParams *fp, const DevParams *params, float (*transfer)(float), NrTables *out)
{
    memset(out, 0, sizeof *out);
    NrNoise n;
    if (!fp || !params || !transfer || nr_level_noise(fp, params->wb_mul, &n) != 0)
        return -1;
    const double gain = params->exposure_gain;
    if (!std::isfinite(gain) || !(gain > 0))
        return -1;
    nr_mix_weights(fp->strength, (int)fp->mix, &out->mix);
    const double K = out->mix.k;
    if (!std::isfinite(K))
        return -1;
    // The stabiliser follows the green noise line alone; red and blue enter through the weights
    // and the level sums.
    const double a = n.slope[1], b = n.intercept[1];
    NrConstants &c = out->c;
    const double b4 = b / 4;
    // The parts of stabilised() worked out once per frame: the join b / 4 and its x, then the
    // factor 2 / a, the root, value and slope at the join. For a = 1, b = 4 they are {1, 4, 1, -3}
    // and {2, 1, 2, 1}.
    const double vst[4] = {a, b, b4, (b4 - b) / a};
    const double vst2[4] = {2 / a, std::sqrt(b4), 2 * std::sqrt(b4) / a, 1 / std::sqrt(b4)};
    double v[3];
    for (int k = 0; k < 3; k++)
        v[k] = n.slope[k] * k_weight_signal + n.intercept[k];
    // Each colour counts by the inverse of its noise variance, relative to green, and the division
    // by wsum makes the weights add up to 1. Variances 2, 1, 4 give 0.5, 1, 0.25 and then 0.286,
    // 0.571, 0.143.
    const double w3[3] = {v[1] / v[0], 1, v[1] / v[2]};
    const double wsum = w3[0] + w3[1] + w3[2];
    for (int k = 0; k < 4; k++) {
        c.vst[k] = to_float(vst[k]);
        c.vst2[k] = to_float(vst2[k]);
    }
    for (int k = 0; k < 3; k++)
        c.w[k] = to_float(w3[k] / wsum);
    c.cs = to_float(a / b);

    const double u[3] = {w3[0] / wsum, w3[1] / wsum, w3[2] / wsum};
    for (int lev = 0; lev < NR_LEVELS; lev++) {
        NrLevelUniforms &L = out->level[lev];
        L.k[0] = to_float(k_a[lev] * K);
        L.k[1] = lev >= 1 ? 0.02f : 0.0f;
        // The test on lev also keeps the index inside k_b and k_c, which have three entries.
        L.k[2] = lev <= 2 ? to_float(k_b[lev] * K) : 0.0f;
        // K = 1 gives k_c itself, and a larger K lowers it down to the floor: on level 0, K = 2
        // gives 0.2 and K = 3 would give -0.2, so 0.15 is used.
        L.k[3] = lev <= 2 ? to_float(std::fmax(0.15, 1 - (1 - k_c[lev]) * K)) : 0.0f;
        double sy[2] = {0, 0}, sc[4] = {0, 0, 0, 0};
        for (int col = 0; col < 3; col++) {
            auto k = [&](int i) { return k_coef[col * 6 + i][lev]; };  // k1..k6 of this colour
            // k1..k3 act as variances of red, green and blue and k4..k6 as the covariances
            // red-green, red-blue and green-blue, so q is the variance of the weighted sum caused
            // by noise in this one input colour.
            const double q = k(0) * u[0] * u[0] + k(1) * u[1] * u[1] + k(2) * u[2] * u[2] +
                             2 * (k(3) * u[0] * u[1] + k(4) * u[0] * u[2] + k(5) * u[1] * u[2]);
            // The same rule for the differences red - green (d1) and blue - green (d2). For the
            // red input on level 0, d1 = 0.295773 + 0.0756044 - 2 x 0.10484 = 0.1617.
            const double d1 = k(0) + k(1) - 2 * k(3), d2 = k(2) + k(1) - 2 * k(5);
            // Contributions of the three input colours add up, with the part proportional to the
            // signal kept apart from the constant part. In sc blue - green comes before red -
            // green.
            sy[0] += q * n.slope[col];
            sy[1] += q * n.intercept[col];
            sc[0] += d2 * n.slope[col];
            sc[1] += d2 * n.intercept[col];
            sc[2] += d1 * n.slope[col];
            sc[3] += d1 * n.intercept[col];
        }
        L.sy[0] = to_float(sy[0]);
        L.sy[1] = to_float(sy[1]);
        L.sy[3] = 1.0f / 9.0f;
        for (int i = 0; i < 4; i++)
            L.sc[i] = to_float(sc[i]);
        L.vis[0] = -k_vis_offset;
        L.vis[1] = k_vis_scale;
        L.vis[2] = lev == 1 ? 1.0f : 0.0f;
    }

    // Visibility: how many codes of 255 the level-0 luminance noise spans
    // after the output transfer, mapped to 0..1 between 3 and 12 codes.
    double xs[NR_VIS_ENTRIES], V[NR_VIS_ENTRIES], D[NR_VIS_ENTRIES];
    for (int i = 0; i < NR_VIS_ENTRIES; i++) {
        // The inverse of the index map in k_vis_offset and k_vis_scale: entry 0 is x = 1e-5 and
        // entry 95 is x = 4. Range and constants must change together.
        xs[i] = std::pow(400000.0, i / 95.0) * 1e-5;
        V[i] = stabilised(xs[i], a, b);
        const float lin = to_float(xs[i] * gain);
        D[i] = 255.0 * transfer(cpudev_knee(lin, 1, k_knee, k_knee_room, (float)gain));
    }
    const double sy_signal = out->level[0].sy[0], sy_const = out->level[0].sy[1];
    // The slope of output codes over the stabilised value, one-sided at both ends. The steps in V
    // are uneven, so inner entries use the three-point formula for unequal steps; with h1 = h2 = h
    // it becomes (D[i + 1] - D[i - 1]) / 2h.
    for (int i = 0; i < NR_VIS_ENTRIES; i++) {
        double slope;
        if (i == 0) {
            slope = (D[1] - D[0]) / (V[1] - V[0]);
        } else if (i == NR_VIS_ENTRIES - 1) {
            slope = (D[i] - D[i - 1]) / (V[i] - V[i - 1]);
        } else {
            const double h1 = V[i] - V[i - 1], h2 = V[i + 1] - V[i];
            slope = (-h2 / (h1 * (h1 + h2))) * D[i - 1] + ((h2 - h1) / (h1 * h2)) * D[i] +
                    (h1 / (h2 * (h1 + h2))) * D[i + 1];
        }
        // The stabiliser has slope 1 / sqrt(a x + b), so dividing by that variance expresses the
        // level-0 noise in units of V, and slope x dev is then in codes.
        const double dev = std::sqrt((sy_const + sy_signal * xs[i]) / (a * xs[i] + b));
        // After the factor 0.88, 3 codes give 0, 7.5 give 0.5 and 12 give 1.
        double e = (std::fabs(slope) * dev * 0.88 - 3) / 9;
        e = e > 0 ? (e < 1 ? e : 1) : 0;  // NaN gives 0
        out->tab[i * 4] = (float)e;
    }
    // The rest of the channel repeats the last entry, so a lookup past the end reads the value for
    // the brightest x.
    for (int i = NR_VIS_ENTRIES; i < NR_TAB_TEXELS; i++)
        out->tab[i * 4] = out->tab[(NR_VIS_ENTRIES - 1) * 4];
    float unclip[NR_UNCLIP_ENTRIES];
    nr_unclip_table(unclip);
    // The unclip table shares the texels with the visibility table, in the second channel.
    for (int j = 0; j < NR_UNCLIP_ENTRIES; j++)
        out->tab[j * 4 + 1] = unclip[j];

    // The whole level array is checked as one run of floats from k[0], so NrLevelUniforms must
    // hold nothing but floats and begin with k.
    const int n_level = (int)(sizeof(out->level) / (sizeof(float)));
    if (!finite_all(c.vst, 4) || !finite_all(c.vst2, 4) || !finite_all(c.w, 4) || !std::isfinite(c.cs) ||
        !finite_all(&out->level[0].k[0], n_level) || !finite_all(out->tab, NR_TAB_TEXELS * 4) ||
        !std::isfinite(out->mix.mix) || !std::isfinite(out->mix.mixc))
        return -1;
    return 0;
}

// Needs the GL context current. The textures are made on first use and then only refilled; with cn
// null the colour texture is left as it was.
int nr_upload_tables(NrContext *nr, const NrTables *t, const float *cn)
{
    if (!nr->tab_tex)
        nr->tab_tex = nr_make_texture(GL_RGBA32F, NR_TAB_TEXELS, 1, 0);
    if (cn && !nr->cn_tex)
        nr->cn_tex = nr_make_texture(GL_RGBA32F, NR_CN_LEVELS, NR_CN_CLASSES, 0);
    if (!nr->tab_tex || (cn && !nr->cn_tex))
        return -1;
    // With an unpack buffer bound, GL would take the table's pointer as an offset into that
    // buffer, and a leftover row length would misplace the rows of the colour table.
    vxgl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    vxgl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    vxgl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    vxgl.BindTexture(GL_TEXTURE_2D, nr->tab_tex);
    vxgl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, NR_TAB_TEXELS, 1, GL_RGBA, GL_FLOAT, t->tab);
    if (cn) {
        float texels[NR_CN_LEVELS * NR_CN_CLASSES * 4];
        // Expands three floats per entry to RGBA. The levels run along a row and each class is one
        // row, so cn must be ordered class by class.
        for (int i = 0; i < NR_CN_LEVELS * NR_CN_CLASSES; i++) {
            texels[i * 4] = cn[i * 3];
            texels[i * 4 + 1] = cn[i * 3 + 1];
            texels[i * 4 + 2] = cn[i * 3 + 2];
            texels[i * 4 + 3] = 1;
        }
        vxgl.BindTexture(GL_TEXTURE_2D, nr->cn_tex);
        vxgl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, NR_CN_LEVELS, NR_CN_CLASSES, GL_RGBA, GL_FLOAT, texels);
    }
    vxgl.BindTexture(GL_TEXTURE_2D, 0);
    return 0;
}

int nr_frame_tables(NrContext *nr, const NrFrameInput *in, const NrFrameParams *fp, NrTables *out)
{
    // nr_host_tables refuses a null fp or transfer, which is why fp can be read without a test
    // below.
    if (!in || !in->params || !in->info || nr_host_tables(fp, in->params, in->transfer, out) != 0)
        return -1;
    float cn[NR_CN_VALUES];
    const float *colour = nullptr;
    if (fp->colour_programs) {
        NrNoise n;
        if (nr_level_noise(fp, in->params->wb_mul, &n) != 0)
            return -1;
        // Only the AHD table depends on the Lab matrix, so only this branch computes it and passes
        // it on.
        if (fp->ahd) {
            AhdParams ahd;
            cpudev_lab_matrix(in->params, &ahd);
            nr_colour_table_ahd_cached(nr, &n, &ahd.m[0][0], in->info->cfa_pattern, cn);
        } else {
            nr_colour_table_mhc_cached(nr, &n, in->info->cfa_pattern, cn);
        }
        colour = cn;
    }
    // -2 tells a failed upload from refused input (-1); out is complete in that case.
    return nr_upload_tables(nr, out, colour) == 0 ? 0 : -2;
}
