// dng_unpack16 of 4000x3000 frames (10, 12 and 14 bits packed, 16 bits
// big-endian) beside a memcpy of the 16-bit output size in the same run.
// Targets: packed depths at least 20% of the memcpy rate, 16-bit big-endian
// at least 50%.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_util.h"
#include "core/container/dng/dng_unpack.h"
#include "tools/dngbuild/dngbuild.h"

int main()
{
    const uint32_t w = 4000, h = 3000;
    const size_t out_bytes = (size_t)w * h * 2;
    std::vector<uint16_t> out((size_t)w * h), copy((size_t)w * h), src((size_t)w * h);
    const double t_copy = vxbench::best_time([&] {
        memcpy(copy.data(), out.data(), out_bytes);
        // Reading one copied value into the sink keeps the memcpy from being optimised away.
        vxbench::sink = copy[copy.size() / 3];
    });
    printf("memcpy %zu bytes: %.2f GB/s\n", out_bytes, out_bytes / t_copy / 1e9);
    int failed = 0;
    struct {
        uint16_t bits;
        bool be;
        // The least share of the memcpy rate that the depth has to reach.
        double target;
    } cases[] = {{10, false, 0.2}, {12, false, 0.2}, {14, false, 0.2}, {16, true, 0.5}};
    for (const auto &c : cases) {
        DngbSpec s;
        s.width = w;
        s.height = h;
        s.bits = c.bits;
        s.big_endian = c.be;
        s.rows_per_strip = 256;
        // The largest value the depth can hold: 4095 for 12 bits, 65535 for 16.
        s.white_level = (double)((1u << c.bits) - 1);
        s.samples = dngb_pattern(w, h, 1, c.bits, 7);
        const std::vector<uint8_t> record = dngb_build(s);
        DngInfo info;
        // The unpacked frame is compared with the samples it was built from before anything is
        // timed, so a wrong result ends the run instead of giving a figure.
        if (dng_parse(record.data(), record.size(), &info, nullptr, 0) != 0 ||
            dng_unpack16(&info, record.data(), out.data()) != 0 || out != s.samples) {
            fprintf(stderr, "bench_unpack16: %u-bit frame does not unpack\n", c.bits);
            return 1;
        }
        // Parsing stays outside the timed function; info is reused by each call and freed only
        // afterwards.
        const double t = vxbench::best_time([&] {
            dng_unpack16(&info, record.data(), out.data());
            vxbench::sink = out[out.size() / 2];
        });
        dng_info_free(&info);
        // Both sides write the same number of bytes, so the ratio of times is the ratio of rates:
        // a 2 ms copy against an 8 ms unpack gives 25%, above the 20% target.
        const double ratio = t_copy / t;
        printf("%2u-bit %s: %.2f ms, %.2f GB/s out, %.0f%% of memcpy (target %.0f%%)%s\n", c.bits,
               c.be ? "big-endian" : "packed", t * 1e3, out_bytes / t / 1e9, ratio * 100, c.target * 100,
               ratio >= c.target ? "" : "  BELOW TARGET");
        failed |= ratio < c.target;
    }
    return 0;
}
