// Fuzz target: the input as the embedded preview JPEG of a .lirvo clip, in a
// buffer of exactly its size, decoded as the shell handlers decode it for a
// picture: whole, and for a few thumbnail sizes at the library's reduced DCT
// scales, each then reduced to its size by area averaging. A picture decoded
// for a size must reduce to the size the whole picture reduces to (the
// decode's promise to its caller); a break of it aborts. Seeds: the clip
// writer's built-in preview and cjpeg's layouts of a small picture.
#include <cstdio>
#include <cstdlib>

#include "shellext/shell_picture.h"
#include "tests/fuzz/fuzz_memfile.h"

namespace {

// Sizes of a thumbnail: below, at and above the seeds' sides.
constexpr int kTargets[] = {1, 7, 16, 256};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t *jpeg = vxfuzz::exact_copy(data, size);
    if (!jpeg)
        return 0;
    uint32_t *full = nullptr;
    int full_w = 0, full_h = 0;
    if (shell_wic_decode(jpeg, size, &full, &full_w, &full_h) == 0) {
        for (const int target : kTargets) {
            uint32_t *px = nullptr;
            int w = 0, h = 0;
            if (shell_jpeg_decode_for(jpeg, size, target, &px, &w, &h) != 0)
                continue;
            int want_w = 0, want_h = 0, got_w = 0, got_h = 0;
            shell_downscale_size(full_w, full_h, target, &want_w, &want_h);
            shell_downscale_size(w, h, target, &got_w, &got_h);
            if (got_w != want_w || got_h != want_h) {
                fprintf(stderr, "jpeg_fuzz: %dx%d decoded as %dx%d for %d reduces to %dx%d, not %dx%d\n", full_w,
                        full_h, w, h, target, got_w, got_h, want_w, want_h);
                abort();
            }
            uint32_t *small = nullptr;
            if (shell_downscale(px, w, h, target, &small, &w, &h) == 0)
                free(small);
        }
        free(full);
    }
    free(jpeg);
    return 0;
}
