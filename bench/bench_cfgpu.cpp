// GPU CineForm encoder on llvmpipe: 100 frames of ffmpeg's testsrc2 at
// 640 x 360 (slowly moving) through two slots in the converter's order
// (frame d submitted to slot d & 1, then frame d - 1 collected). Per frame:
// the bytes read back (copies A and B) and the sample's size; the targets
// of the read-back estimate: bytes read back at most 1.3 x the sample + 1 MiB
// + the size of B, and second copies in at most 5% of the frames after the
// first. Frames per second for information only (llvmpipe is no GPU).
#include <GL/glcorearb.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "converter/cfgpu/cfgpu_internal.h"
#include "core/develop/gpu/gl_context.h"
#include "core/develop/gpu/gl_functions.h"

int main()
{
    const int w = 640, h = 360, frames = 100;
    char text[512] = "";
    if (gl_create_hidden_context(text, sizeof text) != 0) {
        printf("cfgpu: skipped, %s\n", text);
        return 0;
    }
    CfgpuEncoder *e = cfgpu_create(w, h, 0, 5, 2, text, sizeof text);
    if (!e) {
        printf("cfgpu: %s\n", text);
        return 1;
    }
    const std::string cmd = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=s=640x360:r=25 -frames:v " +
                            std::to_string(frames) + " -pix_fmt rgb48le -f rawvideo -";
    FILE *src = popen(cmd.c_str(), "r");
    if (!src) {
        printf("cfgpu: ffmpeg does not run\n");
        cfgpu_free(e);
        return 1;
    }
    const size_t frame_bytes = (size_t)w * h * 6;
    std::vector<uint8_t> rgb(frame_bytes);
    GLuint buf[2];
    vxgl.GenBuffers(2, buf);
    for (GLuint b : buf) {
        vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, b);
        vxgl.BufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)frame_bytes, nullptr, GL_DYNAMIC_DRAW);
    }
    vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    const u64 b_bytes = (u64)e->lp_words * 4 + CFGPU_READBACK_LP;
    int second = 0, over = 0, handed_back = 0, failed = 0;
    u64 total_read = 0, total_sample = 0;
    auto collect = [&](int d) {
        const u64 copied = e->slot[d & 1].copied_words;
        const uint8_t *sample = nullptr;
        size_t size = 0;
        const int rc = cfgpu_collect(e, d & 1, &sample, &size);
        if (rc != 0) {
            handed_back += rc == 1;
            failed += rc < 0;
            printf("frame %3d: collect %d\n", d, rc);
            return;
        }
        const u64 words = e->last_words;
        const bool again = words > copied;
        const u64 read = (again ? words : copied) * 4 + b_bytes;
        second += again && d > 0;
        const bool within = (double)read <= 1.3 * (double)size + 1048576.0 + (double)b_bytes;
        over += !within;
        total_read += read;
        total_sample += size;
        printf("frame %3d: read back %llu + %llu bytes, sample %zu bytes%s%s\n", d,
               (unsigned long long)(read - b_bytes), (unsigned long long)b_bytes, size, again ? ", second copy" : "",
               within ? "" : " (over the target)");
    };
    const double t0 = vxbench::now_s();
    int d = 0;
    for (; d < frames; d++) {
        if (fread(rgb.data(), 1, frame_bytes, src) != frame_bytes)
            break;
        vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, buf[d & 1]);
        vxgl.BufferSubData(GL_SHADER_STORAGE_BUFFER, 0, (GLsizeiptr)frame_bytes, rgb.data());
        vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        if (cfgpu_submit(e, d & 1, buf[d & 1], 0) != 0) {
            printf("frame %3d: submit failed\n", d);
            failed++;
            break;
        }
        if (d > 0)
            collect(d - 1);
    }
    if (d > 0)
        collect(d - 1);
    const double secs = vxbench::now_s() - t0;
    pclose(src);
    vxgl.DeleteBuffers(2, buf);
    cfgpu_free(e);
    const double share = d > 1 ? 100.0 * second / (d - 1) : 0;
    printf("cfgpu 640x360 4:4:4 level 5, %d frames: %.1f frames/s (llvmpipe, for information)\n", d,
           d / (secs > 0 ? secs : 1));
    printf("read back %llu bytes for %llu bytes of samples; frames over the read-back target: %d (target 0)\n",
           (unsigned long long)total_read, (unsigned long long)total_sample, over);
    printf("second copies after the first frame: %d of %d = %.1f%% (target at most 5%%); handed back %d\n", second,
           d > 1 ? d - 1 : 0, share, handed_back);
    return failed || d < frames ? 1 : 0;
}
