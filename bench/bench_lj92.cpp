// lj92_dng_decode of a 4000x3000 12-bit DNG in 256x256 tiles (predictor 1):
// megapixels per second on one thread beside LibRaw's unpack() of the same
// file, then pool_decode_lj92 frames per second on a worker pool.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_util.h"
#include "core/base/worker_pool.h"
#include "core/container/dng/dng_info.h"
#include "core/container/dng/lj92.h"
#include "platform/vx_thread.h"
#include "tools/dngbuild/dngbuild.h"

#ifdef VX_HAVE_LIBRAW
#include <libraw/libraw.h>
#endif

// Builds the DNG in memory, so no file access enters the times. The first decode is checked
// against the samples the file was built from, and the decoded image then serves as the reference
// for LibRaw's result. The pool run comes last and writes into the same image, with the one-thread
// time as its base.
int main()
{
    DngbSpec s;
    dngb_preset("lj92-tiles", &s);
    s.width = 4000;
    s.height = 3000;
    s.lj92_predictors = {1};
    s.samples = dngb_pattern(s.width, s.height, 1, s.bits, 7);
    const std::vector<uint8_t> record = dngb_build(s);
    DngInfo info;
    char err[256];
    if (dng_parse(record.data(), record.size(), &info, err, sizeof err) != 0) {
        fprintf(stderr, "bench_lj92: %s\n", err);
        return 1;
    }
    std::vector<uint16_t> image((size_t)s.width * s.height);
    if (lj92_dng_decode(&info, record.data(), image.data()) != 0 || image != s.samples) {
        fprintf(stderr, "bench_lj92: the test frame does not decode to its samples\n");
        return 1;
    }
    // 4000 * 3000 / 1e6 = 12 megapixels a frame, the numerator of the MP/s figures.
    const double mp = s.width * (double)s.height / 1e6;
    const double t_one = vxbench::best_time([&] {
        lj92_dng_decode(&info, record.data(), image.data());
        vxbench::sink = image[12345];
    });
    // 4000 / 256 and 3000 / 256 round up to 16 and 12, so the frame takes 192 tiles; those at the
    // right and bottom reach past the picture.
    printf("lj92: %.1f MB record, %d tiles of 256x256\n", record.size() / 1e6, lj92_dng_job_count(&info));
    printf("lj92: lj92_dng_decode one thread %.1f ms, %.0f MP/s\n", t_one * 1e3, mp / t_one);

#ifdef VX_HAVE_LIBRAW
    {
        LibRaw raw;
        double best = 1e30;
        const double start = vxbench::now_s();
        // Goes on until there are at least three runs and half a second has passed. That half
        // second includes opening and comparing, but best is taken from unpack() alone.
        for (int runs = 0; runs < 3 || vxbench::now_s() - start < 0.5; runs++) {
            if (raw.open_buffer((void *)record.data(), record.size()) != LIBRAW_SUCCESS) {
                fprintf(stderr, "bench_lj92: LibRaw cannot open the frame\n");
                return 1;
            }
            const double t0 = vxbench::now_s();
            const int rc = raw.unpack();
            const double t = vxbench::now_s() - t0;
            // The return code is tested first, so raw_image is not read after a failed unpack. The
            // comparison takes both images as one packed block of 16-bit samples.
            if (rc != LIBRAW_SUCCESS || memcmp(raw.imgdata.rawdata.raw_image, image.data(), image.size() * 2) != 0) {
                fprintf(stderr, "bench_lj92: LibRaw's unpack differs\n");
                return 1;
            }
            if (t < best)
                best = t;
            // Drops the opened file and its buffers, so that the next round starts again from
            // open_buffer.
            raw.recycle();
        }
        printf("lj92: LibRaw unpack() %.1f ms, %.0f MP/s; ours is %.2fx (target >= 2x)\n", best * 1e3, mp / best,
               best / t_one);
    }
#else
    printf("lj92: LibRaw not available, no comparison\n");
#endif

    int cpus = vx_cpu_count();
    // Leaves one processor for the calling thread and keeps the count within 1 to 7: 1 processor
    // gives 1 thread, 4 give 3, 16 give 7.
    int threads = cpus - 1 < 1 ? 1 : (cpus - 1 > 7 ? 7 : cpus - 1);
    WorkerPool *pool = pool_create(threads);
    if (!pool)
        return 1;
    // The pool's own count replaces the requested one, so the printed target fits the threads that
    // really run.
    threads = pool_thread_count(pool);
    const double t_pool = vxbench::best_time([&] {
        pool_decode_lj92(pool, &info, record.data(), image.data(), nullptr, nullptr);
        vxbench::sink = image[777];
    });
    const int workers = threads + 1;  // the posting thread works too
    // With 7 threads there are 8 workers, so the target is 0.6 * 8 = 4.8 times the one-thread
    // speed.
    printf("lj92: pool_decode_lj92 %d threads (+ caller) %.1f frames/s = %.0f MP/s; %.2fx one thread "
           "(target >= 0.6 x %d = %.1fx)\n",
           threads, 1.0 / t_pool, mp / t_pool, t_one / t_pool, workers, 0.6 * workers);
    pool_destroy(pool);
    dng_info_free(&info);
    return 0;
}
