// The importer's pixel conversions of one 1920x1080 RGB48 frame, on one
// thread and on 16 strips of a worker pool, each against memcpy of the
// destination's bytes in the same run. Every buffer is a frame buffer as
// the importer's frames are (vx_alloc_large: large pages), the copy's too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_util.h"
#include "core/base/worker_pool.h"
#include "importer/imp_convert.h"
#include "platform/vx_memory.h"

int main()
{
    const int w = 1920, h = 1080;
    const size_t samples = (size_t)w * h * 3;
    // The largest destination (16 bytes a pixel) serves every kind.
    const size_t dst_cap = (size_t)16 * w * h;
    auto *src = (uint16_t *)vx_alloc_large(samples * sizeof(uint16_t));
    auto *dst = (uint8_t *)vx_alloc_large(dst_cap), *copy_src = (uint8_t *)vx_alloc_large(dst_cap);
    WorkerPool *pool = pool_create(8);
    if (!src || !dst || !copy_src || !pool) {
        fprintf(stderr, "out of memory\n");
        return 1;
    }
    uint32_t x = 12345;
    for (size_t i = 0; i < samples; i++) {
        x = x * 1664525u + 1013904223u;
        src[i] = (uint16_t)(x >> 16);
    }
    memset(dst, 0, dst_cap);
    memset(copy_src, 1, dst_cap);
    imp_conv_tables();
    struct Kind {
        int kind;
        const char *name;
        double target;
    };
    const Kind kinds[] = {{1, "BGRA 16-bit", 4}, {2, "BGRA 8-bit", 4}, {5, "UYVY", 4}, {6, "v210", 6}, {7, "VUYA float", 6}};
    for (const Kind &k : kinds) {
        const size_t rb = (size_t)imp_row_bytes(k.kind, w), bytes = rb * h;
        ImpConvertJob one{src, w, h, k.kind, rb, 1, dst, 0};
        ImpConvertJob strips{src, w, h, k.kind, rb, 16, dst, 0};
        const double t_copy = vxbench::best_time([&] {
            memcpy(dst, copy_src, bytes);
            vxbench::sink = dst[bytes / 2];
        });
        const double t_one = vxbench::best_time([&] { vxbench::sink = imp_convert_rows(&one, 0); });
        const double t_pool = vxbench::best_time([&] { vxbench::sink = pool_run(pool, 16, imp_convert_rows, &strips); });
        printf("imp_convert: kind %d %-11s one thread %6.2f ms = %4.1fx memcpy of %zu bytes (%.2f ms; target <= %.0fx); "
               "16 strips on %d threads %6.2f ms = %4.1fx\n",
               k.kind, k.name, t_one * 1e3, t_one / t_copy, bytes, t_copy * 1e3, k.target,
               pool_thread_count(pool), t_pool * 1e3, t_pool / t_copy);
    }
    pool_destroy(pool);
    free(src);
    free(dst);
    free(copy_src);
    return 0;
}
