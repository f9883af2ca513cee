// CRC32C throughput of the table and instruction paths beside memcpy
// bandwidth over the same buffer, and of the chosen path through
// crc32c_update on the whole buffer and on short blocks (chunk heads, small
// slices), where the cost of each call shows.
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
    const double t_update = vxbench::best_time([&] { vxbench::sink = crc32c_update(0, buf.data(), n); });
    printf("crc32c: crc32c_update %.0f MB/s (%.1fx the table path)\n", mb / t_update, t_table / t_update);
    printf("crc32c: memcpy %.0f MB/s over the same %zu MiB\n", mb / t_copy, n >> 20);

    // Short blocks from a cache-resident 64 KiB window: the chosen path
    // through crc32c_update against the table path called directly.
    const size_t window = 64u << 10;
    for (size_t block : {12u, 64u, 1024u, 16384u}) {
        const size_t count = window / block;
        auto run = [&](uint32_t (*fn)(uint32_t, const void *, size_t)) {
            return vxbench::best_time([&] {
                uint32_t c = 0;
                for (int rep = 0; rep < 16; rep++)
                    for (size_t i = 0; i < count; i++)
                        c ^= fn(c, buf.data() + i * block, block);
                vxbench::sink = c;
            }, 0.1);
        };
        const double calls = 16.0 * (double)count;
        const double t_short_table = run(crc32c_table);
        const double t_short = run(crc32c_update);
        printf("crc32c: %zu-byte blocks: crc32c_update %.1f ns/call (%.1fx the table path)\n", block,
               t_short / calls * 1e9, t_short_table / t_short);
    }
    return 0;
}
