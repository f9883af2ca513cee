// The readers' packed upload of raw samples: bytes uploaded per frame packed
// against as stored (14/16 for a .lirvo clip, 10/16 for a frame with a
// 1024-entry table), and the reader's time for packing a 4000x3000 14-bit
// frame into an upload buffer against memcpy of its 16-bit samples in the
// same run. Target: packing at most 2x the memcpy.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_util.h"
#include "core/develop/gldev/gldev.h"
#include "importer/imp_pack.h"
#include "tests/importer/imp_pack_frame.h"
#include "tools/dngbuild/dngbuild.h"

namespace {

struct Frame : PackTestFrame {
    Frame(uint32_t w, uint32_t h, uint16_t bits, uint32_t table_entries)
        : PackTestFrame(w, h, dngb_pattern(w, h, 1, bits, 7), table_entries, (float)((1u << bits) - 1))
    {
    }
};

// Upload bytes of the frame packed at its own width and as stored.
bool upload_sizes(const Frame &fr, int is_lirvo, size_t *packed, size_t *stored, int *bits)
{
    size_t off, bytes;
    if (!imp_pack_qualifies(&fr.f) || gldev_raw_upload_span(&fr.f.dng, &off, &bytes, stored) != 0)
        return false;
    *bits = imp_pack_bits(imp_pack_max_code(&fr.f.dng, is_lirvo));
    ImpPackedFrame p;
    return *bits < 16 && imp_pack_copy(&fr.f, *bits, &p) == 0 &&
           gldev_raw_upload_span(&p.dng, &off, &bytes, packed) == 0;
}

}  // namespace

int main()
{
    const uint32_t w = 4000, h = 3000;
    const struct {
        const char *name;
        uint16_t bits;
        uint32_t table;
        int lirvo;
        double expected;
    } sizes[] = {{".lirvo clip, 14-bit samples", 14, 0, 1, 14.0 / 16},
                 {"RAW-ZIP frame, 1024-entry table", 10, 1024, 0, 10.0 / 16}};
    for (const auto &c : sizes) {
        Frame fr(w, h, c.bits, c.table);
        size_t packed = 0, stored = 0;
        int bits = 16;
        if (!upload_sizes(fr, c.lirvo, &packed, &stored, &bits)) {
            fprintf(stderr, "bench_imp_upload: %s does not pack\n", c.name);
            return 1;
        }
        printf("%s: %d-bit upload %zu bytes, as stored %zu: ratio %.4f (expected %.4f)\n", c.name, bits, packed,
               stored, (double)packed / stored, c.expected);
    }

    Frame fr(w, h, 14, 0);
    const size_t bytes16 = (size_t)w * h * 2;
    std::vector<uint8_t> copy(bytes16), upload(bytes16);
    uint8_t *scratch = nullptr;
    size_t cap = 0;
    if (imp_pack_scratch(&scratch, &cap, imp_pack_row_bytes(w, 14)) != 0)
        return 1;
    const double t_copy = vxbench::best_time([&] {
        memcpy(copy.data(), fr.samples.data(), bytes16);
        vxbench::sink = copy[copy.size() / 3];
    });
    const double t_pack = vxbench::best_time([&] {
        imp_pack_frame(&fr.f, 14, 16383, scratch, cap, upload.data(), upload.size());
        vxbench::sink = upload[upload.size() / 3];
    });
    free(scratch);
    const double ratio = t_pack / t_copy;
    printf("memcpy of 16-bit samples %dx%d: %.2f ms\n", (int)w, (int)h, t_copy * 1e3);
    printf("packing to 14 bits: %.2f ms, %.2fx the memcpy (target at most 2x)%s\n", t_pack * 1e3, ratio,
           ratio <= 2.0 ? "" : "  ABOVE TARGET");
    return 0;
}
