// vxdev linearize F.dng OUT.pgm [--gpu]: the frame's active area linearised
// (levels, table, gain maps, as-shot white balance) into 16-bit values, as a
// 16-bit binary PGM: by the processor (cpudev_linearize) or, with --gpu, by
// the graphics card's unpack pass, read in its hook. Uncompressed frames go
// to the card as stored; lossless-JPEG frames are decoded first and go as
// 16-bit samples.
#include <cstdlib>
#include <cstring>

#include "core/container/dng/dng_unpack.h"
#include "core/develop/cpudev.h"
#include "core/develop/dng_color.h"
#include "core/develop/gldev/gldev_internal.h"
#include "tools/vxdev/vxdev.h"

namespace {

// Frames above 2^30 samples are not camera frames.
constexpr u64 k_max_samples = 1ull << 30;

struct QRead {
    std::vector<uint32_t> q;
    int w = 0, h = 0;
};

int read_q(void *user, GLuint texture, int width, int height)
{
    QRead *r = (QRead *)user;
    r->w = width;
    r->h = height;
    r->q.resize((size_t)width * height);
    return gldev_read_texture(texture, GL_RED_INTEGER, GL_UNSIGNED_INT, width, height, r->q.data());
}

}  // namespace

int vxdev_cmd_linearize(int argc, char **argv)
{
    const char *in = nullptr, *out = nullptr;
    bool gpu = false;
    for (int i = 0; i < argc; i++) {
        if (!strcmp(argv[i], "--gpu"))
            gpu = true;
        else if (argv[i][0] == '-' || (in && out))
            in = out = nullptr, i = argc;
        else
            (in ? out : in) = argv[i];
    }
    if (!in || !out) {
        vxdev_fail("usage: vxdev linearize F.dng OUT.pgm [--gpu]");
        return 2;
    }
    std::vector<uint8_t> file;
    DngInfo info;
    if (!vxdev_load_dng(in, &file, &info))
        return 1;
    const u64 n = (u64)info.width * info.height;
    u32 aw = 0, ah = 0;
    dng_active_size(&info, &aw, &ah);
    u16 *samples = nullptr;
    QRead q;
    DevParams dp;
    dng_color_compute(&info, 0.0f, 1.0f, nullptr, &dp);
    bool ok = n > 0 && n <= k_max_samples && (u64)aw * ah <= n;
    // The processor reads unpacked samples; the card reads lossless JPEG
    // frames as 16-bit samples. The description sizes them, which may be
    // more than the machine gives.
    if (ok && (!gpu || info.compression != 1)) {
        samples = (u16 *)malloc((size_t)n * sizeof(u16));
        if (!samples) {
            vxdev_fail("out of memory");
            dng_info_free(&info);
            return 1;
        }
        ok = dng_unpack16(&info, file.data(), samples) == 0;
    }
    if (ok && gpu) {
        ok = vxdev_gpu_develop(&info, file.data(), samples, &dp, CPUDEV_MHC, 0, read_q, &q, nullptr);
    } else if (ok) {
        q.w = (int)aw;
        q.h = (int)ah;
        std::vector<u16> lin((size_t)aw * ah);
        ok = cpudev_linearize(&info, samples, &dp, lin.data()) == 0;
        q.q.assign(lin.begin(), lin.end());
    }
    free(samples);
    dng_info_free(&info);
    if (!ok) {
        vxdev_fail("%s: the frame cannot be linearised%s", in, gpu ? " on the GPU" : "");
        return 1;
    }
    const std::vector<u16> px(q.q.begin(), q.q.end());
    return vxdev_write_pgm16(out, (u32)q.w, (u32)q.h, px.data()) ? 0 : 1;
}
