// CPU development of a 3840x2160 12-bit RGGB frame, single thread: Mpx/s of
// cpudev_linearize, the four demosaics and the colour matrix, and in the same
// run dcraw's whole development of that frame's DNG (-q 0 bilinear, -q 3
// AHD) as the outside reference. Targets: linearise + bilinear at least 2x
// dcraw -q 0, linearise + AHD at least dcraw -q 3.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/container/dng/dng_unpack.h"
#include "core/develop/cpudev.h"
#include "core/develop/dng_color.h"
#include "tools/dngbuild/bayer_scene.h"

int main()
{
    const int w = 3840, h = 2160;
    const double mpx = w * (double)h / 1e6;
    BayerRaw r;
    r.bits = 12;
    r.color_matrix = {0.6461, -0.1164, -0.0857, -0.3825, 1.1597, 0.2534, -0.0416, 0.154, 0.6039};
    bayer_d65_neutral(r.color_matrix, r.neutral);
    const DngbSpec spec = bayer_dng(BAYER_ZONE, w, h, r);
    const std::vector<uint8_t> file = dngb_build(spec);
    DngInfo info;
    if (dng_parse(file.data(), file.size(), &info, nullptr, 0) != 0) {
        fprintf(stderr, "bench_demosaic: the frame does not parse\n");
        return 1;
    }
    std::vector<uint16_t> raw((size_t)w * h), lin((size_t)w * h), rgb((size_t)w * h * 3);
    std::vector<float> frgb((size_t)w * h * 3);
    dng_unpack16(&info, file.data(), raw.data());
    DevParams p;
    dng_color_compute(&info, 0, 1, nullptr, &p);
    AhdParams ahd;
    int32_t *lab = cpudev_lab_table();
    ahd.lab = lab;
    cpudev_lab_matrix(&p, &ahd);

    const double t_lin = vxbench::best_time([&] { cpudev_linearize(&info, raw.data(), &p, lin.data()); });
    double t_mode[4];
    const char *names[4] = {"MHC", "AHD", "bilinear", "AHD + refine"};
    // The AHD modes take a large part of a second: two runs each.
    for (int mode = 0; mode < 4; mode++)
        t_mode[mode] = vxbench::best_of(mode == CPUDEV_AHD || mode == CPUDEV_AHD_REFINE ? 2 : 5, [&] {
            cpudev_demosaic(info.cfa_pattern, mode, lin.data(), w, h, &ahd, rgb.data());
        });
    const double t_cm = vxbench::best_time([&] { cpudev_color_matrix(&p, rgb.data(), (size_t)w * h, frgb.data()); });
    printf("%dx%d 12-bit RGGB, one thread\n", w, h);
    printf("linearise      %7.1f Mpx/s\n", mpx / t_lin);
    for (int mode = 0; mode < 4; mode++)
        printf("%-14s %7.1f Mpx/s\n", names[mode], mpx / t_mode[mode]);
    printf("colour matrix  %7.1f Mpx/s\n", mpx / t_cm);

    const char *tmp = getenv("TMPDIR");
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_demosaic.dng";
    FILE *f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(file.data(), 1, file.size(), f);
        fclose(f);
        const double d0 = vxbench::time_command("dcraw -4 -q 0 -c '" + path + "' > /dev/null 2>&1");
        const double d3 = vxbench::time_command("dcraw -4 -q 3 -o 0 -c '" + path + "' > /dev/null 2>&1");
        remove(path.c_str());
        if (d0 > 0 && d3 > 0) {
            const double bil = mpx / (t_lin + t_mode[2]), a = mpx / (t_lin + t_mode[1]);
            printf("dcraw -q 0     %7.1f Mpx/s; linearise + bilinear %.1f Mpx/s = %.2fx (target 2x)\n", mpx / d0,
                   bil, bil * d0 / mpx);
            printf("dcraw -q 3     %7.1f Mpx/s; linearise + AHD %.1f Mpx/s = %.2fx (target 1x)\n", mpx / d3, a,
                   a * d3 / mpx);
        } else {
            printf("dcraw not available: no reference rates\n");
        }
    }
    free(lab);
    dng_info_free(&info);
    return 0;
}
