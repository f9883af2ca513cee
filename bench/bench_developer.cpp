// A processor developer on a 4000x3000 12-bit frame (MHC, box, fit within
// 1920x1080: 1440x1080 for 4:3) against the same steps called directly in
// the same run (target: the developer at least 0.9x their speed), and the
// hand-over of its rows on 8 threads against a memcpy of the output bytes
// (target: at least 0.5x).
#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "core/container/dng/dng_unpack.h"
#include "core/container/source/frame_source.h"
#include "core/develop/cpudev.h"
#include "core/develop/cpudev_output.h"
#include "core/develop/curves.h"
#include "core/develop/dng_color.h"
#include "core/develop/gldev/developer.h"
#include "tools/dngbuild/dngbuild.h"

int main()
{
    DngbSpec s;
    s.width = 4000;
    s.height = 3000;
    s.bits = 12;
    s.white_level = 4095;
    s.black_level = {64};
    s.color_matrix[0] = {0.6461, -0.1164, -0.0857, -0.3825, 1.1597, 0.2534, -0.0416, 0.154, 0.6039};
    s.illuminant[0] = 21;
    s.as_shot_neutral = {0.5, 1, 0.75};
    const std::vector<uint8_t> file = dngb_build(s);
    DngInfo info;
    char err[256];
    if (dng_parse(file.data(), file.size(), &info, err, sizeof err) != 0) {
        fprintf(stderr, "bench_developer: %s\n", err);
        return 1;
    }
    std::vector<uint16_t> samples((size_t)info.width * info.height);
    dng_unpack16(&info, file.data(), samples.data());
    SourceFrame f;
    memset(&f, 0, sizeof f);
    f.dng = info;
    f.samples_dng = &info;
    f.raw_data = file.data();
    f.samples = samples.data();

    DevSettings set;
    memset(&set, 0, sizeof set);
    set.curve = CURVE_REC709;
    set.vignette = 1;
    set.size_mode = 2;
    Developer *dev = dev_create(&info, &set, err, sizeof err);
    if (!dev) {
        fprintf(stderr, "bench_developer: %s\n", err);
        return 1;
    }
    int ow = 0, oh = 0;
    dev_output_size(dev, &ow, &oh, nullptr, nullptr);

    // The same steps called directly on buffers of their own.
    u32 w = 0, h = 0;
    dng_active_size(&info, &w, &h);
    const size_t n = (size_t)w * h;
    std::vector<uint16_t> lin(n), rgb(n * 3);
    std::vector<float> frgb(n * 3), out((size_t)ow * oh * 3);
    DevParams p = *dev_params(dev);
    AhdParams ahd;
    memset(&ahd, 0, sizeof ahd);
    auto direct = [&] {
        cpudev_linearize(&info, samples.data(), &p, lin.data());
        cpudev_demosaic(info.cfa_pattern, CPUDEV_MHC, lin.data(), (int)w, (int)h, &ahd, rgb.data());
        cpudev_color_matrix(&p, rgb.data(), n, frgb.data());
        cpudev_develop_frame(frgb.data(), (int)w, (int)h, &p, ow, oh, CPUDEV_OUT_SDR, 1, p.exposure_gain, nullptr,
                             CPUDEV_FILTER_BOX, out.data());
        vxbench::sink = (int)(out[7] * 1000);
    };
    // Turns taken in alternation, so that a loaded machine slows both alike.
    double t_dev = 1e30, t_direct = 1e30;
    for (int i = 0; i < 7; i++) {
        t_dev = std::min(t_dev, vxbench::best_of(1, [&] { dev_develop(dev, &f, 0); }));
        t_direct = std::min(t_direct, vxbench::best_of(1, direct));
    }
    const double r1 = t_direct / t_dev;
    printf("%ux%u -> %dx%d MHC box: dev_develop %.1f ms, the steps directly %.1f ms: %.2fx (target 0.9x)%s\n", w, h,
           ow, oh, t_dev * 1e3, t_direct * 1e3, r1, r1 >= 0.9 ? "" : " NOT MET");

    // Rows on 8 threads of a pool that lives through the run (as the
    // converter's), against one memcpy of as many bytes.
    std::vector<uint16_t> rows((size_t)ow * oh * 3), copy(rows.size());
    std::barrier sync(9);
    std::atomic<bool> stop{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; t++)
        pool.emplace_back([&, t] {
            for (;;) {
                sync.arrive_and_wait();
                if (stop)
                    return;
                dev_output_rows_rgb48(dev, 0, rows.data(), oh * t / 8, oh * (t + 1) / 8);
                sync.arrive_and_wait();
            }
        });
    const double t_rows = vxbench::best_time([&] {
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        vxbench::sink = rows[7];
    });
    stop = true;
    sync.arrive_and_wait();
    for (std::thread &t : pool)
        t.join();
    const double t_copy = vxbench::best_time([&] {
        memcpy(copy.data(), rows.data(), rows.size() * 2);
        vxbench::sink = copy[9];
    });
    const double r2 = t_copy / t_rows;
    printf("dev_output_rows_rgb48 on 8 threads %.2f ms, memcpy %.2f ms: %.2fx (target 0.5x)%s\n", t_rows * 1e3,
           t_copy * 1e3, r2, r2 >= 0.5 ? "" : " NOT MET");
    dev_free(dev);
    dng_info_free(&info);
    return 0;
}
