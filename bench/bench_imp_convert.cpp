// The importer's pixel conversions of one 1920x1080 RGB48 frame, on one
// thread and on 16 strips of a worker pool, each against memcpy of the
// destination's bytes in the same run.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_util.h"
#include "core/base/worker_pool.h"
#include "importer/imp_convert.h"

int main()
{
    const int w = 1920, h = 1080;
    std::vector<uint16_t> src((size_t)w * h * 3);
    uint32_t x = 12345;
    for (auto &v : src) {
        x = x * 1664525u + 1013904223u;
        v = (uint16_t)(x >> 16);
    }
    WorkerPool *pool = pool_create(8);
    if (!pool) {
        fprintf(stderr, "out of memory\n");
        return 1;
    }
    imp_conv_tables();
    struct Kind {
        int kind;
        const char *name;
        double target;
    };
    const Kind kinds[] = {{1, "BGRA 16-bit", 4}, {2, "BGRA 8-bit", 4}, {5, "UYVY", 4}, {6, "v210", 6}, {7, "VUYA float", 6}};
    for (const Kind &k : kinds) {
        const size_t rb = (size_t)imp_row_bytes(k.kind, w);
        std::vector<uint8_t> dst(rb * h), copy_src(rb * h, 1);
        ImpConvertJob one{src.data(), w, h, k.kind, rb, 1, dst.data(), 0};
        ImpConvertJob strips{src.data(), w, h, k.kind, rb, 16, dst.data(), 0};
        const double t_copy = vxbench::best_time([&] {
            memcpy(dst.data(), copy_src.data(), dst.size());
            vxbench::sink = dst[dst.size() / 2];
        });
        const double t_one = vxbench::best_time([&] { vxbench::sink = imp_convert_rows(&one, 0); });
        const double t_pool = vxbench::best_time([&] { vxbench::sink = pool_run(pool, 16, imp_convert_rows, &strips); });
        printf("imp_convert: kind %d %-11s one thread %6.2f ms = %4.1fx memcpy of %zu bytes (%.2f ms; target <= %.0fx); "
               "16 strips on %d threads %6.2f ms = %4.1fx\n",
               k.kind, k.name, t_one * 1e3, t_one / t_copy, dst.size(), t_copy * 1e3, k.target,
               pool_thread_count(pool), t_pool * 1e3, t_pool / t_copy);
    }
    pool_destroy(pool);
    return 0;
}
