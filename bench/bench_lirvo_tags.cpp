// Frame tags: lirvo_frame_tags (template, parse, gain maps, warp fit) of a
// 3840x2160 frame with a 17x13 shading map and lens items, against the
// slice decode of the same frame on a pool of 7 threads, in the same run.
// Target: the tags cost at most 5% of the decode.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"
#include "core/base/worker_pool.h"
#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "core/container/lirvo/lirvo_tags.h"
#include "core/container/lirvo/raw_table.h"
#include "core/container/lirvo/slice/slice_decoder.h"
#include "platform/vx_file.h"
#include "tools/mklirvo/lirvo_writer.h"

// Writes a one-frame clip into a fresh temporary folder, loads the frame through the reader, then
// times two jobs on that loaded frame: rebuilding its tags and decoding its slices. The payload is
// read once, ahead of both timings, so file access stays out of the decode time. The results are
// printed after the frame, table set, pool, reader and folder are gone, so the figures they need
// are kept in locals.
int main()
{
    char dir[] = "/tmp/bench_lirvo_tags_XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    const std::string path = std::string(dir) + "/tags.lirvo";
    LwClipSpec s;
    lw_preset("tags", &s);
    s.frames = 1;
    s.frame.width = 3840;
    s.frame.height = 2160;
    s.frame.rows = 16;
    // Must agree with the height and the rows a slice: 2160 / 16 = 135 slices with no remainder.
    s.frame.slices = 2160 / 16;
    s.hdr.sensor_w = 3840;
    s.hdr.sensor_h = 2160;
    const i16 active[4] = {0, 0, 3840, 2160}, crop[4] = {8, 8, 3832, 2152};
    memcpy(s.hdr.active, active, sizeof active);
    memcpy(s.hdr.crop, crop, sizeof crop);
    const float intr[5] = {3000, 1925, 1078, 0, 0}, dist[5] = {0.08f, -0.02f, 0.004f, 0.0005f, -0.0003f};
    // The last argument is the size in bytes: five floats of 4 bytes are 20.
    s.meta_fields.add(17, intr, 20);
    s.meta_fields.add(18, dist, 20);
    LwBlobSpec &sh = s.blobs.back();  // the preset's shading map, now 17 x 13
    // 8 bytes of head, then four floats for each grid point: 8 + 16 * 221 = 3544 bytes. The head
    // starts with the two grid sizes as 16-bit little-endian values; its other bytes stay zero.
    sh.payload.assign(8 + 16 * 17 * 13, 0);
    vx_put_le16(sh.payload.data(), 17);
    vx_put_le16(sh.payload.data() + 2, 13);
    // 884 gains that rise from 1.0 to 1.883, so no two neighbouring entries are equal and the map
    // is not flat.
    for (int k = 0; k < 17 * 13 * 4; k++) {
        const float g = 1.0f + 0.001f * (float)k;
        memcpy(sh.payload.data() + 8 + 4 * k, &g, 4);
    }
    char err[256] = "";
    LwManifest m;
    if (lw_write_clip(path.c_str(), s, &m, err, sizeof err) != 0) {
        fprintf(stderr, "bench_lirvo_tags: %s\n", err);
        return 1;
    }
    const int fd = open(path.c_str(), O_RDONLY);
    LirvoReader r{};
    RawTableSet set{};
    set.pool = pool_create(7);
    LirvoFrame f{};
    // The load runs only when both the file and the reader opened; otherwise rc is -1 and the
    // check below ends the run.
    int rc = fd >= 0 && lirvo_open_cached(&r, fd, nullptr) == 0 ? lirvo_frame_load(&r, 0, &set, &f) : -1;
    // Without the gain maps or the warp the tag build would skip part of the work to be measured,
    // and its time would look too good.
    if (rc != 0 || !f.tags_built || !f.has_gain_maps || !f.has_warp) {
        fprintf(stderr, "bench_lirvo_tags: frame not loaded with its tags: %s\n", f.error);
        return 1;
    }
    std::vector<u8> payload(lirvo_frame_payload_in_file(&r, &f));
    lirvo_frame_read_payload(&r, &f, payload.data(), payload.size());
    std::vector<u16> samples((size_t)f.width * f.height);

    // The load has already built the tags once, so this times rebuilding them on the same frame.
    // Failures gather in rc and are looked at after the cleanup.
    const double t_tags = vxbench::best_time([&] { rc |= lirvo_frame_tags(&r, &f); }, 1.0);
    const double t_decode = vxbench::best_time(
        [&] {
            rc |= vxdec_decode_frame(set.pool, &f, payload.data(), payload.size(), samples.data(), nullptr, nullptr,
                                     0, nullptr) != 0;
        },
        1.0);
    const u64 template_bytes = f.tiff_bytes;
    lirvo_frame_free(&f);
    // The pointer is taken out first, so that the pool can be destroyed after the table set that
    // refers to it without reading the freed set.
    WorkerPool *pool = set.pool;
    rawtab_set_free(&set);
    pool_destroy(pool);
    lirvo_reader_close(&r);
    close(fd);
    unlink(path.c_str());
    rmdir(dir);
    if (rc != 0) {
        fprintf(stderr, "bench_lirvo_tags: a tag build or decode failed\n");
        return 1;
    }
    printf("lirvo_tags: 3840x2160 frame, 17x13 shading map, lens items: tags %.3f ms (template %llu bytes), "
           "decode %.2f ms on a pool of 7\n",
           t_tags * 1e3, (unsigned long long)template_bytes, t_decode * 1e3);
    printf("lirvo_tags: tags are %.2f%% of the decode (target <= 5%%)\n", 100.0 * t_tags / t_decode);
    return 0;
}
