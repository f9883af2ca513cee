// The processor's Y'CbCr conversion on a 3840x2160 frame: SDR RGB48 to NV12,
// and linear float to P010 through PQ without and with a 33^3 LUT, on one
// thread and split by row pairs over 8 threads. Each rate is printed with its
// ratio to a plain pass in the same run that reads the same input and writes
// the same output bytes (a memcpy-class loop), and the 8-thread runs with
// their ratio to one thread (expected at least 4 on a machine with 8 free
// cores).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "core/develop/cube_lut.h"
#include "encoders/yuv/yuv_cpu.h"

namespace {

constexpr int W = 3840, H = 2160, PAIRS = (H + 1) / 2;

// A 33^3 LUT that bends every channel a little (a plain gamma and a tilt),
// parsed from text as a file would be.
bool make_lut(CubeLut *lut)
{
    const int n = 33;
    std::string text = "LUT_3D_SIZE 33\n";
    char line[96];
    for (int b = 0; b < n; b++)
        for (int g = 0; g < n; g++)
            for (int r = 0; r < n; r++) {
                const double R = r / 32.0, G = g / 32.0, B = b / 32.0;
                snprintf(line, sizeof line, "%.6f %.6f %.6f\n", std::pow(R, 0.9) * 0.95 + 0.05 * G,
                         std::pow(G, 1.1), 0.9 * B + 0.1 * R);
                text += line;
            }
    char err[256];
    return lut_parse_cube(text.data(), text.size(), lut, err, sizeof err) == 0;
}

// The pairs split over threads, one std::thread each (created per frame, as
// the cost a caller pays).
template <class F> void split(int threads, F fn)
{
    if (threads == 1) {
        fn(0, PAIRS);
        return;
    }
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back(fn, PAIRS * t / threads, PAIRS * (t + 1) / threads);
    for (auto &th : pool)
        th.join();
}

// Reads every input byte and writes every output byte once.
void plain_pass(const uint8_t *in, size_t in_bytes, uint8_t *out, size_t out_bytes)
{
    uint64_t acc = 0;
    for (size_t i = 0; i + 8 <= in_bytes; i += 8) {
        uint64_t v;
        memcpy(&v, in + i, 8);
        acc ^= v;
    }
    memcpy(out, in, out_bytes);
    vxbench::sink = vxbench::sink + acc;
}

} // namespace

int main()
{
    std::vector<uint16_t> s16((size_t)W * H * 3);
    std::vector<float> f32((size_t)W * H * 3);
    uint32_t seed = 1;
    for (size_t i = 0; i < s16.size(); i++) {
        seed = seed * 1664525u + 1013904223u;
        s16[i] = (uint16_t)(seed >> 16);
        f32[i] = (float)(seed >> 8) / (float)(1 << 24) * 6.0f;
    }
    CubeLut lut = {};
    if (!make_lut(&lut)) {
        fprintf(stderr, "bench_yuv: the LUT did not parse\n");
        return 1;
    }
    std::vector<uint8_t> out((size_t)yuv_frame_bytes(1, W, H));
    printf("bench_yuv: %dx%d, %u hardware threads\n", W, H, std::thread::hardware_concurrency());

    struct Case {
        const char *name;
        bool is_float, use_lut;
    } cases[] = {
        {"SDR rgb48 -> NV12", false, false},
        {"PQ float -> P010", true, false},
        {"PQ float -> P010 + 33^3 LUT", true, true},
    };
    for (const Case &c : cases) {
        YuvParams p;
        yuv_init(&p, c.is_float, c.is_float);
        if (c.is_float)
            yuv_set_hdr(&p, YUV_PQ, 4, 1000);
        p.lut = c.use_lut ? &lut : nullptr;
        const uint8_t *in = c.is_float ? (const uint8_t *)f32.data() : (const uint8_t *)s16.data();
        const size_t in_bytes = c.is_float ? f32.size() * 4 : s16.size() * 2;
        const size_t out_bytes = (size_t)yuv_frame_bytes(p.ten_bit, W, H);
        const double t_plain = vxbench::best_of(5, [&] { plain_pass(in, in_bytes, out.data(), out_bytes); });
        double t_one = 0;
        for (int threads : {1, 8}) {
            double light[2] = {0, 0};
            const double t = vxbench::best_of(3, [&] {
                split(threads, [&](int first, int end) {
                    if (c.is_float)
                        yuv_convert_float(&p, f32.data(), W, H, out.data(), first, end, threads == 1 ? light : nullptr);
                    else
                        yuv_convert_rgb48(&p, s16.data(), W, H, out.data(), first, end);
                });
            });
            if (threads == 1)
                t_one = t;
            printf("%-30s %d thread%s: %7.2f frames/s, %6.1f x the plain pass (%.0f frames/s)", c.name, threads,
                   threads == 1 ? " " : "s", 1 / t, t / t_plain, 1 / t_plain);
            if (threads > 1)
                printf(", %.2f x one thread", t_one / t);
            printf("\n");
        }
    }
    lut_clear(&lut);
    return 0;
}
