// The clip probe: an 8-frame RAW-ZIP of 4000x3000 12-bit DNGs probed for a
// 256x256 thumbnail, beside LibRaw's dcraw_half on its first DNG; and a
// .lirvo clip probed with its own reader (flag 2), beside one
// lirvo_decode_frame of the frame the probe develops.
// Targets: RAW-ZIP probe at least 3x faster than dcraw_half; the .lirvo
// "thumbMs" at most 1.3x the decode alone.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"
#include "core/clip/clip.h"
#include "core/clip/probe/probe.h"
#include "core/container/lirvo/lirvo_quick.h"
#include "core/container/source/lirvo_decode.h"
#include "tools/dngbuild/bayer_scene.h"
#include "tools/mklirvo/lirvo_writer.h"
#include "tools/mkrawzip/rawzip_build.h"

// Times both kinds of clip through one helper, which opens the file afresh for each run, keeps the
// best figures in milliseconds and returns -1 when a run gives no thumbnail. The main function
// writes its own inputs to TMPDIR, or to /tmp when that is unset or empty, and removes them after
// measuring. Each probe is followed by its reference on the same data, so both sides of a ratio
// come from one run of the program. The helper yields two times: the whole call, and the thumbnail
// part that the probe itself reports.
static double probe_ms(const std::string &path, unsigned flags, int runs, double *thumb_ms)
{
    ProbeResult *r = (ProbeResult *)calloc(1, sizeof(ProbeResult));
    double best = 1e30, best_thumb = 1e30;
    for (int i = 0; i < runs; i++) {
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0)
            break;
        // The clock starts after the open and stops before the close, so neither counts towards
        // the probe's time.
        const double t0 = vxbench::now_s();
        const int rc = probe_clip(fd, 256, 256, flags, r);
        const double t = (vxbench::now_s() - t0) * 1e3;
        close(fd);
        if (rc != 0 || !r->pixels) {
            fprintf(stderr, "bench_probe: no thumbnail of %s: %s\n", path.c_str(), r->json);
            probe_result_free(r);
            free(r);
            return -1;
        }
        best = t < best ? t : best;
        // The two minima are kept apart, so the best total and the best thumbnail time may come
        // from different runs.
        best_thumb = r->thumb_ms < best_thumb ? r->thumb_ms : best_thumb;
        // Releases what the result holds but keeps the record itself, which the next run fills
        // again.
        probe_result_free(r);
    }
    free(r);
    if (thumb_ms)
        *thumb_ms = best_thumb;
    return best;
}

int main()
{
    const char *tmp = getenv("TMPDIR");
    const std::string dir = std::string(tmp && *tmp ? tmp : "/tmp");

    // RAW-ZIP: 8 frames of 4000x3000 12-bit samples.
    const std::string zip = dir + "/bench_probe.zip";
    RzSpec s;
    s.count = 8;
    BayerRaw raw;
    raw.bits = 12;
    raw.color_matrix = {0.6461, -0.1164, -0.0857, -0.3825, 1.1597, 0.2534, -0.0416, 0.154, 0.6039};
    // The neutral is derived from the matrix, so the matrix has to be set first, and both before
    // the DNG is built from them.
    bayer_d65_neutral(raw.color_matrix, raw.neutral);
    s.dng = bayer_dng(BAYER_SMOOTH, 4000, 3000, raw);
    // 3000 rows in strips of 256 give 12 strips, the last with 3000 - 11 * 256 = 184 rows.
    s.dng.rows_per_strip = 256;
    RzResult built;
    std::string err;
    if (rz_write(zip, s, &built, &err) != 0) {
        fprintf(stderr, "bench_probe: %s\n", err.c_str());
        return 1;
    }
    double zip_thumb = 0;
    const double zip_ms = probe_ms(zip, 0, 5, &zip_thumb);
    printf("RAW-ZIP 8 x 4000x3000 12-bit, thumbnail 256x256\n");
    printf("probe_clip          %8.2f ms (thumbMs %.2f)\n", zip_ms, zip_thumb);
    const std::string dng = dir + "/bench_probe.dng";
    FILE *f = fopen(dng.c_str(), "wb");
    const std::vector<uint8_t> &first = built.dngs.front();
    if (f && fwrite(first.data(), 1, first.size(), f) == first.size() && fclose(f) == 0) {
        // The command's time is in seconds and the probe's in milliseconds, hence the factor 1e3
        // in the ratio: 0.3 s against 60 ms prints 5.0x. A negative time means that the tool could
        // not be run.
        const double d = vxbench::time_command("dcraw_half '" + dng + "' > /dev/null 2>&1", 3);
        remove((dng + ".ppm").c_str());
        if (d < 0)
            printf("dcraw_half not available: no reference\n");
        else
            printf("dcraw_half (LibRaw) %8.2f ms; probe %.1fx faster (target 3x)\n", d * 1e3,
                   d * 1e3 / zip_ms);
    } else if (f) {
        fclose(f);
    }
    remove(dng.c_str());
    remove(zip.c_str());

    // .lirvo: 12 coded frames of 1920x1080 (under 2 s: the middle frame).
    const std::string clip = dir + "/bench_probe.lirvo";
    LwClipSpec ls;
    if (lw_preset("frames", &ls) != 0)
        return 1;
    ls.frames = 12;
    ls.frame.width = 1920;
    ls.frame.height = 1080;
    // Rows and slices go with the height: 27 slices of 40 rows make exactly 1080, so a change to
    // one needs the others changed too.
    ls.frame.rows = 40;
    ls.frame.slices = 27;
    LwManifest m;
    char lerr[256] = "";
    if (lw_write_clip(clip.c_str(), ls, &m, lerr, sizeof lerr) != 0) {
        fprintf(stderr, "bench_probe: %s\n", lerr);
        return 1;
    }
    double lirvo_thumb = 0;
    const double lirvo_ms = probe_ms(clip, PROBE_CLIP_READER, 5, &lirvo_thumb);
    const int fd = open(clip.c_str(), O_RDONLY);
    ClipContext ctx{};
    // Stays at -1 unless the clip opens and every decode succeeds, which keeps the ratio below
    // from being printed without a valid time.
    double decode_ms = -1;
    if (fd >= 0 && clip_open_nocache(&ctx, fd, 27) == 0) {
        const int frame = lirvo_pick_thumb_frame(ctx.lirvo);
        // The timed lambda returns nothing, so a failure in any of its runs is gathered here and
        // checked after the timing.
        int failed = 0;
        // A fresh record each time, as the probe decodes into one.
        decode_ms = vxbench::best_of(5,
                                     [&] {
                                         DecodedFrame dec{};
                                         failed |= lirvo_decode_frame(&ctx, frame, nullptr, nullptr,
                                                                      nullptr, nullptr, &dec) != 0;
                                         lirvo_decoded_free(&dec);
                                     }) *
                    1e3;
        if (failed)
            decode_ms = -1;
    }
    clip_close(&ctx);
    if (fd >= 0)
        close(fd);
    remove(clip.c_str());
    remove((clip + ".manifest.json").c_str());
    printf(".lirvo 12 x 1920x1080, own reader (flag 2), thumbnail 256x256\n");
    printf("probe_clip          %8.2f ms (thumbMs %.2f)\n", lirvo_ms, lirvo_thumb);
    if (decode_ms > 0)
        printf("lirvo_decode_frame  %8.2f ms; thumbMs / decode %.2f (target <= 1.3)\n", decode_ms,
               lirvo_thumb / decode_ms);
    else
        printf("lirvo_decode_frame failed\n");
    return 0;
}
