// DNG writer: a 4000x3000 frame at 12 and at 16 bits written into a
// preallocated memory sink, in MB/s of samples consumed, against memcpy of
// the same sample bytes in the same run. Targets: 12-bit packing at least
// 20% of memcpy, 16-bit at least 70%.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_util.h"
#include "core/container/lirvo/dng_write.h"
#include "core/container/lirvo/lirvo_frame.h"
#include "tools/dngbuild/dngbuild.h"

namespace {

struct MemSink {
    u8 *buf;
    u64 cap, used;
    static int write(void *user, const void *data, u64 size)
    {
        MemSink *s = (MemSink *)user;
        if (s->used + size > s->cap)
            return 1;
        memcpy(s->buf + s->used, data, size);
        s->used += size;
        return 0;
    }
};

}  // namespace

int main()
{
    const int w = 4000, h = 3000;
    // The template: a small builder DNG with the usual IFD0, EXIF and GPS tags.
    DngbSpec spec;
    spec.width = 16;
    spec.height = 8;
    spec.make = "Bench";
    spec.exposure_time = 0.01;
    spec.gps = true;
    const std::vector<u8> tiff = dngb_build(spec);
    std::vector<u16> samples((size_t)w * h);
    u32 x = 1;
    for (u16 &v : samples) {
        x = x * 1664525u + 1013904223u;
        v = (u16)(x >> 20);  // 12-bit values
    }
    const u64 sample_bytes = (u64)w * h * 2;
    std::vector<u8> sink_buf(sample_bytes + (1u << 20)), copy(sample_bytes);
    // Touch the destination pages once so neither side pays for first faults.
    memset(sink_buf.data(), 0, sink_buf.size());
    memset(copy.data(), 0, copy.size());
    const double t_copy = vxbench::best_time([&] { memcpy(copy.data(), samples.data(), sample_bytes); }, 1.0);
    vxbench::sink = copy[12345];
    const double copy_mbs = sample_bytes / t_copy / 1e6;
    printf("dng_write: memcpy of %llu sample bytes: %.0f MB/s\n", (unsigned long long)sample_bytes, copy_mbs);
    int rc = 0;
    for (int bits : {12, 16}) {
        LirvoFrame f{};
        f.tags_built = 1;
        f.width = w;
        f.height = h;
        f.bits_per_sample = bits;
        f.tiff = (u8 *)malloc(tiff.size());
        memcpy(f.tiff, tiff.data(), tiff.size());
        f.tiff_bytes = tiff.size();
        MemSink sink{sink_buf.data(), sink_buf.size(), 0};
        i64 n = 0;
        const double t = vxbench::best_time(
            [&] {
                sink.used = 0;
                n = dng_write(&f, samples.data(), nullptr, nullptr, 0, MemSink::write, &sink, nullptr);
            },
            1.0);
        lirvo_frame_free(&f);
        if (n <= 0) {
            fprintf(stderr, "bench_dng_write: write failed (%lld)\n", (long long)n);
            rc = 1;
            continue;
        }
        const double mbs = sample_bytes / t / 1e6;
        printf("dng_write: %dx%d at %d bits: %.2f ms, %.0f MB/s of samples, %.0f%% of memcpy (target >= %d%%)\n", w, h,
               bits, t * 1e3, mbs, 100 * mbs / copy_mbs, bits == 12 ? 20 : 70);
    }
    return rc;
}
