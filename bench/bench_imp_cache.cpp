// Cache hits of the importer's frame pipeline: 10,000 requests of frames
// that are ready in the asked kind (1920x1080 BGRA 8-bit) through
// imp_get_frame, against the strip copy of the same bytes on the same pool in
// the same run. The frames come from a stand-in reader that leaves only the
// output buffer; the ratio shows what the cache's bookkeeping costs.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_util.h"
#include "core/base/worker_pool.h"
#include "importer/imp_internal.h"
#include "importer/imp_seams.h"

namespace {

constexpr int W = 1920, H = 1080, KIND = IMP_PIXEL_BGRA8, HITS = 10000;

int fill_output(int, ImportFrameNode *n)
{
    const int64_t bytes = imp_output_bytes(n->session, (int)n->level, KIND);
    if (bytes <= 0 || imp_node_buffer(n->session, n, KIND) != 0)
        return -1;
    memset(n->output, (int)(n->frame & 0xff), (size_t)bytes);
    n->outputValid = 1;
    return 0;
}

}  // namespace

int main()
{
    imp_set_reader_work(fill_output);
    ImportClipInfo info = {};
    info.width = W;
    info.height = H;
    info.frames = 100;
    ImportClip *c = imp_test_session_create(&info);
    if (!c) {
        fprintf(stderr, "out of memory\n");
        return 1;
    }
    const int rb = imp_row_bytes(KIND, W);
    std::vector<uint8_t> dst((size_t)rb * H), src((size_t)rb * H, 3);
    // Make frame 10 and its read-ahead ready.
    if (imp_get_frame(c, 10, 10, 0, KIND, dst.data(), rb, nullptr, nullptr) != 0) {
        fprintf(stderr, "first request failed\n");
        return 1;
    }
    WorkerPool *pool = imp_pipe().view_pool;
    ImpCopyJob job = {src.data(), dst.data(), H, (size_t)rb, (size_t)rb, 16};
    int failed = 0;
    const double t_hits = vxbench::best_of(3, [&] {
        for (int i = 0; i < HITS; i++)
            failed |= imp_get_frame(c, 10, i, 0, KIND, dst.data(), rb, nullptr, nullptr);
    });
    const double t_copy = vxbench::best_of(3, [&] {
        for (int i = 0; i < HITS; i++)
            failed |= pool_run(pool, 16, imp_copy_rows, &job);
    });
    const double ratio = t_copy / t_hits;
    printf("imp_cache: %d hits of %dx%d kind %d %.3f ms each, strip copy %.3f ms each on %d pool threads: "
           "ratio %.2f (target >= 0.8)%s\n",
           HITS, W, H, KIND, t_hits * 1e3 / HITS, t_copy * 1e3 / HITS, pool_thread_count(pool), ratio,
           failed ? " FAILED requests" : "");
    imp_clip_close(c);
    imp_shutdown();
    return failed ? 1 : 0;
}
