// .lirvo frame-source reads of a 3840x2160 12-bit writer clip (the shared
// test crop tiled, or a built-in picture without the test data): the read of
// a clean frame against its parts done directly (payload read and slice
// decode on the same pool), and the read of a damaged frame whose reference
// the source already holds against a clean read.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "core/container/lirvo/slice/slice_decoder.h"
#include "core/container/source/frame_source_internal.h"
#include "tools/mklirvo/lirvo_writer.h"

namespace
{

constexpr int W = 3840, H = 2160, FRAMES = 6, DAMAGED = 4;

int fail(const char *what)
{
    fprintf(stderr, "bench_lirvo_read: %s\n", what);
    return 1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main()
{
    char dir[] = "/tmp/vxbench-XXXXXX";
    if (!mkdtemp(dir))
        return fail("no temporary folder");
    const std::string path = std::string(dir) + "/clip.lirvo";
    LwClipSpec s;
    lw_preset("frames", &s);
    s.frames = FRAMES;
    s.frame.width = W;
    s.frame.height = H;
    s.frame.rows = 16;
    s.hdr.sensor_w = W;
    s.hdr.sensor_h = H;
    s.coding.bits = 12;
    s.coding.content = LW_CONTENT_CFA;
    const std::string crop = std::string(VX_BENCH_REALDATA) + "/dng/derived/ml_crop_512x256_reference_16bit.pgm";
    if (access(crop.c_str(), R_OK) == 0)
        s.coding.cfa_pgm = crop;
    else
        s.coding.content = LW_CONTENT_MIX;
    // Three damaged slices in frame DAMAGED.
    for (int sl : {10, 50, 90}) {
        LwDamage d;
        d.kind = LW_DAMAGE_FLIP_SLICE;
        d.frame = DAMAGED;
        d.slice = sl;
        d.byte = 3;
        s.damage.push_back(d);
    }
    LwManifest m;
    char err[256];
    if (lw_write_clip(path.c_str(), s, &m, err, sizeof err) != 0)
        return fail(err);
    const int fd = open(path.c_str(), O_RDONLY);
    FrameSource *src = nullptr;
    if (fd < 0 || fsrc_lirvo_create(&src, fd, err, sizeof err) != 0)
        return fail(err);
    LirvoSource *ls = (LirvoSource *)src->self;
    ClipContext *clip = &ls->clip;
    printf("lirvo read: %dx%d, 12-bit %s, %d rows a slice, pool of %d\n", W, H,
           s.coding.cfa_pgm.empty() ? "built-in picture" : "tiled test crop", s.frame.rows,
           clip_pool_threads());

    SourceFrame f{};
    int rc = 0;
    // The same work done directly on clean frames 0..3: the payload read and
    // the decode of a loaded frame on the clip's pool.
    LirvoFrame lf[DAMAGED] = {};
    u64 payload_bytes = 0;
    for (int i = 0; i < DAMAGED; i++) {
        if (lirvo_frame_load(clip->lirvo, clip->frames[i].record, &clip->raw_tables, &lf[i]) != 0 ||
            !lf[i].decodable)
            return fail("a clean frame does not load");
        const u64 n = lirvo_frame_payload_in_file(clip->lirvo, &lf[i]) + 1;
        payload_bytes = n > payload_bytes ? n : payload_bytes;
    }
    u8 *payload = (u8 *)malloc(payload_bytes);
    u16 *out = (u16 *)malloc((size_t)W * H * 2);
    u8 *map = (u8 *)malloc(lf[0].slices + 1u);
    if (!payload || !out || !map)
        return fail("out of memory");
    // Both ways take turns on the same frames, so that the load of a shared
    // machine falls on both alike: the best time of each, and the median of
    // the ratios of neighbouring pairs (steadier when the machine is busy).
    double t_read = 1e30, t_parts = 1e30;
    std::vector<double> ratios;
    const double t_start = vxbench::now_s();
    for (int run = 0; run < 8 * DAMAGED || vxbench::now_s() - t_start < 2.0; run++) {
        const int i = run % DAMAGED;
        const double t0 = vxbench::now_s();
        rc |= src->ops->read_frame(src, i, &f, 0);
        const double t1 = vxbench::now_s();
        const u64 got = lirvo_frame_read_payload(clip->lirvo, &lf[i], payload, payload_bytes);
        rc |= vxdec_decode_frame(clip->pool, &lf[i], payload, got, out, nullptr, map, 0, nullptr) !=
              0;
        const double t2 = vxbench::now_s();
        t_read = std::min(t_read, t1 - t0);
        t_parts = std::min(t_parts, t2 - t1);
        ratios.push_back((t1 - t0) / (t2 - t1));
    }
    for (LirvoFrame &x : lf)
        lirvo_frame_free(&x);
    const double mb = (double)payload_bytes / 1e6;
    printf("read_frame: %.2f ms a frame (%.1f frames/s, %.0f MB/s of payload)\n", 1e3 * t_read,
           1 / t_read, mb / t_read);
    printf("payload read + decode directly: %.2f ms; overhead %.1f%% of best times, %.1f%% median "
           "of pairs "
           "(target <= 10%%)\n",
           1e3 * t_parts, 100 * (t_read / t_parts - 1), 100 * (median(ratios) - 1));

    // The damaged frame with its reference held: frame 3 clean, then 4.
    rc |= src->ops->read_frame(src, DAMAGED - 1, &f, 0);
    rc |= src->ops->read_frame(src, DAMAGED, &f, 0);
    if (fsrc_frame_bad_slices(&f) != 3 || ls->ref_held != DAMAGED - 1)
        return fail("the damaged frame was not repaired from the one before");
    // Clean frame 3 and damaged frame 4 in turn: the reference stays held.
    double t_clean = 1e30, t_damaged = 1e30;
    ratios.clear();
    for (int run = 0; run < 8; run++) {
        const double t0 = vxbench::now_s();
        rc |= src->ops->read_frame(src, DAMAGED - 1, &f, 0);
        const double t1 = vxbench::now_s();
        rc |= src->ops->read_frame(src, DAMAGED, &f, 0);
        const double t2 = vxbench::now_s();
        t_clean = std::min(t_clean, t1 - t0);
        t_damaged = std::min(t_damaged, t2 - t1);
        ratios.push_back((t2 - t1) / (t1 - t0));
    }
    printf("damaged frame (3 bad slices, reference held): %.2f ms, %.2fx a clean read's best, "
           "%.2fx median of "
           "pairs (target <= 2.2x)\n",
           1e3 * t_damaged, t_damaged / t_clean, median(ratios));

    fsrc_frame_release(&f);
    src->ops->destroy(src);
    close(fd);
    free(payload);
    free(out);
    free(map);
    unlink(path.c_str());
    rmdir(dir);
    if (rc)
        return fail("a read failed");
    return 0;
}
