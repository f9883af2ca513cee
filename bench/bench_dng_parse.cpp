// dng_parse of a 4000x3000 12-bit DNG with four 17x13 gain maps and a warp,
// beside one memcpy of the same record: the parse addresses the strip data in
// place, so it should cost a small fraction of copying the record.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_util.h"
#include "core/container/dng/dng_info.h"
#include "tools/dngbuild/dngbuild.h"

int main()
{
    DngbSpec s;
    dngb_preset("full", &s);
    s.width = 4000;
    s.height = 3000;
    s.bits = 12;
    s.rows_per_strip = 0;
    s.linearization.clear();
    s.active_area = {0, 0, 3000, 4000};
    s.crop_origin = {0, 0};
    s.crop_size = {4000, 3000};
    // A flat frame: the sample values do not matter to the parse.
    s.samples.assign((size_t)s.width * s.height, 1000);
    DngbOpcodes l2;
    for (uint32_t j = 0; j < 4; j++) {
        DngbGainMap m;
        m.top = j / 2;
        m.left = j % 2;
        m.bottom = s.height;
        m.right = s.width;
        m.points_v = 13;
        m.points_h = 17;
        m.spacing_v = 1.0 / 12;
        m.spacing_h = 1.0 / 16;
        m.gains.assign(13 * 17, 1.25f);
        dngb_op_gain_map(l2, m);
    }
    s.opcode_list[1] = dngb_op_list(l2);
    const std::vector<uint8_t> record = dngb_build(s);
    std::vector<uint8_t> copy(record.size());

    DngInfo info;
    char err[256];
    if (dng_parse(record.data(), record.size(), &info, err, sizeof err) != 0 || info.gain_maps.n_maps != 4 ||
        !info.warp.valid) {
        fprintf(stderr, "bench_dng_parse: the test record does not parse as expected: %s\n", err);
        return 1;
    }
    dng_info_free(&info);
    const double t_parse = vxbench::best_time([&] {
        dng_parse(record.data(), record.size(), &info, nullptr, 0);
        vxbench::sink = info.data_bytes;
        dng_info_free(&info);
    });
    const double t_copy = vxbench::best_time([&] {
        memcpy(copy.data(), record.data(), record.size());
        vxbench::sink = copy[copy.size() / 2];
    });
    printf("dng_parse: %.1f us per parse of a %.1f MB record (4 gain maps 17x13, warp)\n", t_parse * 1e6,
           record.size() / 1e6);
    printf("dng_parse: memcpy of the record %.1f us; parse = %.2f%% of the copy (target <= 5%%)\n", t_copy * 1e6,
           100.0 * t_parse / t_copy);
    return 0;
}
