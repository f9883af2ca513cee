// gldev_upload_raw of a 4000x3000 12-bit packed frame (its stored bytes into
// the pipeline's raw buffer, finished) beside a memcpy of the same bytes in
// the same run. Target: at least 50% of the memcpy rate.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_util.h"
#include "core/develop/gldev/gldev.h"
#include "core/develop/gpu/gl_context.h"
#include "tools/dngbuild/dngbuild.h"

// Builds a DNG in memory, parses it, and times a plain copy of its stored bytes before timing
// their upload to the card. Both timings cover info.data_bytes, so the ratio of the times is also
// the ratio of the rates. Once the parse has succeeded, every way out frees info.
int main()
{
    const uint32_t w = 4000, h = 3000;
    DngbSpec s;
    s.width = w;
    s.height = h;
    s.bits = 12;
    s.white_level = 4095;
    s.samples = dngb_pattern(w, h, 1, 12, 3);
    const std::vector<uint8_t> record = dngb_build(s);
    DngInfo info;
    if (dng_parse(record.data(), record.size(), &info, nullptr, 0) != 0) {
        fprintf(stderr, "bench_gl_upload: the frame does not parse\n");
        return 1;
    }
    // Packed at 12 bits, a row of 4000 samples takes 6000 bytes, so 3000 rows make 18,000,000.
    const size_t bytes = (size_t)info.data_bytes;
    std::vector<uint8_t> copy(bytes);
    const uint8_t *data = record.data() + info.strip_offsets[0];
    const double t_copy = vxbench::best_time([&] {
        memcpy(copy.data(), data, bytes);
        vxbench::sink = copy[bytes / 3];
    });
    printf("memcpy %zu bytes: %.0f MB/s\n", bytes, bytes / t_copy / 1e6);

    char text[256];
    if (gl_create_hidden_context(text, sizeof text) != 0) {
        printf("no OpenGL context (%s): upload not measured\n", text);
        dng_info_free(&info);
        return 0;
    }
    printf("context: %s\n", text);
    GlPipeline *p = gldev_pipeline_create(1, 1, text, sizeof text);
    // This upload is checked and stays outside the timing; the timed ones ignore the result.
    if (!p || gldev_upload_raw(p, record.data(), &info) != 0) {
        fprintf(stderr, "bench_gl_upload: %s\n", p ? "the frame is not uploaded" : text);
        gldev_pipeline_free(p);
        dng_info_free(&info);
        return 1;
    }
    const double t_up = vxbench::best_time([&] {
        gldev_upload_raw(p, record.data(), &info);
        // OpenGL may return before the work is done; Finish waits for it, so the time covers the
        // whole upload.
        vxgl.Finish();
    });
    // A copy of 2 ms against an upload of 4 ms gives 0.5, which just meets the target.
    const double ratio = t_copy / t_up;
    printf("gldev_upload_raw: %.2f ms, %.0f MB/s, %.0f%% of memcpy (target 50%%)%s\n", t_up * 1e3,
           bytes / t_up / 1e6, ratio * 100, ratio >= 0.5 ? "" : "  BELOW TARGET");
    gldev_pipeline_free(p);
    dng_info_free(&info);
    return 0;
}
