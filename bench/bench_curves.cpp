// Row converters on a 3840x2160 float RGB frame: curve_apply_rows with the
// S-Log3 descriptor and curve_quantise_rows, beside memcpy of the same input
// plus output bytes (target: curve_apply_rows at 20% of that bandwidth or more).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_util.h"
#include "core/develop/curves.h"
#include "core/develop/curves_internal.h"
#include "platform/vx_cpu.h"

int main()
{
    const int w = 3840, h = 2160;
    const size_t px = (size_t)w * h;
    std::vector<float> in(px * 3);
    std::vector<uint16_t> out(px * 3);
    // Scene-linear values from deep shadows to a few stops over white.
    uint32_t s = 12345;
    for (float &v : in) {
        s = s * 1664525u + 1013904223u;
        float u = (float)(s >> 8) / 16777216.0f;
        v = u * u * 4.0f;
    }
    CurveDesc desc;
    curve_descriptor(&desc, CURVE_SLOG3);
    double t_apply = vxbench::best_time([&] {
        curve_apply_rows(&desc, in.data(), 3, w, h, out.data());
        vxbench::sink = out[px];
    });
    // The portable kernel too, with the vector sets masked off.
    uint32_t mask = vx_cpu_set_mask(0);
    const char *portable = curve_rows_kernel_name();
    double t_portable = vxbench::best_time([&] {
        curve_apply_rows(&desc, in.data(), 3, w, h, out.data());
        vxbench::sink = out[px];
    });
    vx_cpu_set_mask(mask);
    double t_quant = vxbench::best_time([&] {
        curve_quantise_rows(in.data(), 3, w, h, out.data());
        vxbench::sink = out[px];
    });
    const size_t in_bytes = px * 3 * sizeof(float), out_bytes = px * 3 * sizeof(uint16_t);
    std::vector<uint8_t> src(in_bytes + out_bytes, 1), dst(in_bytes + out_bytes);
    double t_copy = vxbench::best_time([&] {
        memcpy(dst.data(), src.data(), src.size());
        vxbench::sink = dst[src.size() / 2];
    });
    const double mb = (double)(in_bytes + out_bytes) / 1e6;
    const double copy_rate = mb / t_copy;
    printf("curves: memcpy of input + output bytes (%.0f MB): %.0f MB/s\n", mb, copy_rate);
    printf("curves: curve_apply_rows S-Log3 (%s kernel): %.1f ms a frame, %.0f MB/s = %.0f%% of "
           "memcpy (target >= 20%%)\n",
           curve_rows_kernel_name(), t_apply * 1e3, mb / t_apply, 100.0 * (mb / t_apply) / copy_rate);
    printf("curves: curve_apply_rows S-Log3 (%s kernel): %.1f ms a frame, %.0f%% of memcpy\n",
           portable, t_portable * 1e3, 100.0 * (mb / t_portable) / copy_rate);
    printf("curves: curve_quantise_rows: %.1f ms a frame, %.0f MB/s = %.0f%% of memcpy\n",
           t_quant * 1e3, mb / t_quant, 100.0 * (mb / t_quant) / copy_rate);
    return 0;
}
