// lut_apply over a 3840x2160 rgb48 frame with a 33^3 LUT (16-bit in, float
// sampling, 16-bit out, one thread) against ffmpeg's lut3d filter with
// tetrahedral interpolation on the same frame in the same run, one thread
// (target: at least 50% of ffmpeg's pixel rate). ffmpeg's filter time is its
// user processor time with the filter minus the same run through a null filter.
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/base/vx_base.h"
#include "core/develop/cube_lut.h"

// User processor time of the finished children: the filter runs there, while
// reading the input costs system time in both runs alike.
static double children_cpu_s()
{
    struct rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    return (double)ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6;
}

// Best processor time of one run of cmd, in seconds; negative on failure.
static double run_cpu_s(const std::string &cmd, int runs)
{
    double best = 1e30;
    for (int i = 0; i < runs; i++) {
        double t0 = children_cpu_s();
        if (system(cmd.c_str()) != 0)
            return -1;
        double t = children_cpu_s() - t0;
        if (t < best)
            best = t;
    }
    return best;
}

int main()
{
    const int w = 3840, h = 2160, n = 33, frames = 2;
    const size_t px = (size_t)w * h;
    const char *tmp = getenv("TMPDIR");
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    std::string cube_path = dir + "/vx_bench_lut.cube", frame_path = dir + "/vx_bench_lut.rgb48";

    // A smooth non-identity 33^3 LUT, written as text and parsed back.
    std::string text = "LUT_3D_SIZE 33\n";
    char line[96];
    for (int b = 0; b < n; b++)
        for (int g = 0; g < n; g++)
            for (int r = 0; r < n; r++) {
                double x = r / 32.0, y = g / 32.0, z = b / 32.0;
                vx_snprintf_c(line, sizeof line, "%.6f %.6f %.6f\n", 0.8 * pow(x, 0.8) + 0.2 * y,
                              0.9 * pow(y, 1.1) + 0.1 * z, 0.7 * z + 0.3 * x * y);
                text += line;
            }
    CubeLut lut;
    char err[256];
    if (lut_parse_cube(text.data(), text.size(), &lut, err, sizeof err) != 0) {
        fprintf(stderr, "lut: %s\n", err);
        return 1;
    }
    std::vector<uint16_t> in(px * 3), out(px * 3);
    uint32_t s = 777;
    for (uint16_t &v : in) {
        s = s * 1664525u + 1013904223u;
        v = (uint16_t)(s >> 16);
    }
    FILE *f = fopen(cube_path.c_str(), "wb");
    bool ok = f && fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f)
        fclose(f);
    f = fopen(frame_path.c_str(), "wb");
    ok = ok && f && fwrite(in.data(), 2, in.size(), f) == in.size();
    if (f)
        fclose(f);
    if (!ok) {
        fprintf(stderr, "lut: cannot write the input files in %s\n", dir.c_str());
        return 1;
    }

    double t_ours = vxbench::best_time([&] {
        for (size_t i = 0; i < px * 3; i += 3) {
            float c[3] = {in[i] / 65535.0f, in[i + 1] / 65535.0f, in[i + 2] / 65535.0f};
            lut_apply(&lut, c, c);
            out[i] = (uint16_t)(c[0] * 65535.0f + 0.5f);
            out[i + 1] = (uint16_t)(c[1] * 65535.0f + 0.5f);
            out[i + 2] = (uint16_t)(c[2] * 65535.0f + 0.5f);
        }
        vxbench::sink = out[px];
    });

    char size_arg[32];
    snprintf(size_arg, sizeof size_arg, "%dx%d", w, h);
    std::string base = "ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -filter_threads 1 "
                       "-f rawvideo -pix_fmt rgb48le -s " + std::string(size_arg) +
                       " -stream_loop " + std::to_string(frames - 1) + " -i '" + frame_path + "' ";
    double t_lut = run_cpu_s(base + "-vf lut3d=file='" + cube_path +
                                 "':interp=tetrahedral -f null - ", 2);
    double t_null = run_cpu_s(base + "-vf null -f null -", 2);
    remove(cube_path.c_str());
    remove(frame_path.c_str());
    lut_clear(&lut);

    const double mpx = (double)px / 1e6;
    printf("lut: lut_apply 33^3 tetrahedral: %.0f ms a 3840x2160 frame, %.1f Mpx/s\n",
           t_ours * 1e3, mpx / t_ours);
    if (t_lut < 0 || t_null < 0 || t_lut <= t_null) {
        printf("lut: ffmpeg lut3d could not be timed\n");
        return 0;
    }
    double t_ff = (t_lut - t_null) / frames;
    printf("lut: ffmpeg lut3d (1 thread): %.0f ms a frame, %.1f Mpx/s; lut_apply runs at %.0f%% "
           "of its rate (target >= 50%%)\n",
           t_ff * 1e3, mpx / t_ff, 100.0 * t_ff / t_ours);
    return 0;
}
