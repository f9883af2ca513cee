// CRC32C throughput of the table and instruction paths beside memcpy
// bandwidth over the same buffer.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/bench_util.h"
#include "core/base/crc32c.h"

int main()
{
    const size_t n = 64u << 20;
    std::vector<uint8_t> buf(n), dst(n);
    for (size_t i = 0; i < n; i++)
        buf[i] = (uint8_t)(i * 2654435761u >> 13);
    crc32c_init();
    double t_table = vxbench::best_time([&] { vxbench::sink = crc32c_table(0, buf.data(), n); });
    double t_copy = vxbench::best_time([&] {
        memcpy(dst.data(), buf.data(), n);
        vxbench::sink = dst[n / 2];
    });
    const double mb = (double)n / 1e6;
    printf("crc32c: table path %.0f MB/s\n", mb / t_table);
    if (crc32c_hw_available()) {
        double t_hw = vxbench::best_time([&] { vxbench::sink = crc32c_hw(0, buf.data(), n); });
        printf("crc32c: sse4.2 path %.0f MB/s (%.1fx the table path; target >= 5x)\n", mb / t_hw,
               t_table / t_hw);
    } else {
        printf("crc32c: sse4.2 path not available on this processor\n");
    }
    printf("crc32c: memcpy %.0f MB/s over the same %zu MiB\n", mb / t_copy, n >> 20);
    return 0;
}
