// The noise reduction's colour tables: the AHD and MHC-like tables on a
// cache miss and on a hit, and in the same run cpudev_demosaic_ahd_float of
// one 1920x1080 frame. Targets: AHD miss at most that frame's time, MHC-like
// miss at most a tenth of it, a hit at most a thousandth of an MHC-like miss.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench/bench_util.h"
#include "core/develop/gldev/nr_internal.h"

namespace {

constexpr int k_w = 1920, k_h = 1080;
const uint8_t k_rggb[4] = {0, 1, 1, 2};
const int32_t k_matrix[9] = {422, 366, 185, 218, 732, 74, 20, 122, 973};

NrNoise noise(double scale)
{
    NrNoise n;
    const double a = 3e-4 * scale, b = 2e-6 * scale;
    const double k[3] = {1.6, 1, 1.3};
    for (int c = 0; c < 3; c++) {
        n.slope[c] = k[c] * a;
        n.intercept[c] = k[c] * b;
    }
    return n;
}

}  // namespace

int main()
{
    int32_t *lab = cpudev_lab_table();
    if (!lab)
        return 1;
    std::vector<float> mosaic((size_t)k_w * k_h), rgb((size_t)k_w * k_h * 3);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(0.01f, 0.6f);
    for (float &v : mosaic)
        v = d(rng);
    AhdParams ahd;
    memcpy(ahd.m, k_matrix, sizeof ahd.m);
    ahd.lab = lab;
    const double t_frame = vxbench::best_of(3, [&] {
        cpudev_demosaic_ahd_float(k_rggb, mosaic.data(), k_w, k_h, &ahd, rgb.data());
        vxbench::sink = (int)rgb[rgb.size() / 2];
    });
    NrContext *nr = (NrContext *)calloc(1, sizeof(NrContext));
    nr->ahd_cache.slots = NR_AHD_SLOTS;
    nr->mhc_cache.slots = NR_MHC_SLOTS;
    float table[NR_CN_VALUES];
    // Each miss uses noise one stop further, which no earlier key holds.
    int step = 0;
    const double t_ahd_miss = vxbench::best_of(3, [&] {
        const NrNoise n = noise(std::exp2(step++));
        nr_colour_table_ahd_cached(nr, &n, k_matrix, k_rggb, table);
    });
    const double t_mhc_miss = vxbench::best_of(5, [&] {
        const NrNoise n = noise(std::exp2(step++));
        nr_colour_table_mhc_cached(nr, &n, k_rggb, table);
    });
    const NrNoise held = noise(std::exp2(step - 1));
    const double t_hit = vxbench::best_time([&] {
        for (int i = 0; i < 1000; i++)
            nr_colour_table_mhc_cached(nr, &held, k_rggb, table);
        vxbench::sink = (int)table[7];
    }) / 1000;
    printf("AHD float demosaic of %dx%d  %8.2f ms\n", k_w, k_h, t_frame * 1e3);
    printf("AHD table, cache miss          %8.2f ms = %.3fx the frame (target 1x)%s\n", t_ahd_miss * 1e3,
           t_ahd_miss / t_frame, t_ahd_miss <= t_frame ? "" : "  ABOVE TARGET");
    printf("MHC-like table, cache miss     %8.2f ms = %.3fx the frame (target 0.1x)%s\n", t_mhc_miss * 1e3,
           t_mhc_miss / t_frame, t_mhc_miss <= 0.1 * t_frame ? "" : "  ABOVE TARGET");
    printf("table, cache hit               %8.2f us = %.6fx an MHC-like miss (target 0.001x)%s\n", t_hit * 1e6,
           t_hit / t_mhc_miss, t_hit <= 0.001 * t_mhc_miss ? "" : "  ABOVE TARGET");
    nr_free(nr);
    free(lab);
    return 0;
}
