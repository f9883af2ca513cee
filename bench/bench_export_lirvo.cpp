// .lirvo export of a 120-frame 1920x1080 12-bit writer clip (the shared test
// crop tiled, or a built-in picture without the test data) into a sink whose
// files all go to /dev/null, against a plain lirvo_decode_frame loop over the
// same frames; and the peak RSS after 40 and after 120 exported frames. The
// clip is written by a child process so that the writer's memory does not
// count in the peak; eight distinct frames repeat through it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"
#include "core/clip/export/export.h"
#include "core/container/source/lirvo_decode.h"
#include "tools/mklirvo/lirvo_frames.h"
#include "tools/mklirvo/lirvo_writer.h"

namespace {

constexpr int W = 1920, H = 1080, FRAMES = 120;

int fail(const char *what)
{
    fprintf(stderr, "bench_export_lirvo: %s\n", what);
    return 1;
}

long peak_rss_kib()
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

struct NullSink {
    long rss_at_40 = 0, rss_at_120 = 0;
    int dngs = 0;
};

int sink_open(void *, const char *, const char *) { return open("/dev/null", O_WRONLY); }
int sink_close(void *, int fd, int) { return close(fd); }
int sink_progress(void *user, const ExportProgress *p)
{
    NullSink *s = (NullSink *)user;
    if (p->dng_written == 40 && !s->rss_at_40)
        s->rss_at_40 = peak_rss_kib();
    if (p->dng_written == FRAMES && !s->rss_at_120)
        s->rss_at_120 = peak_rss_kib();
    s->dngs = p->dng_written;
    return 0;
}

// Eight distinct frames coded once, then repeated: coding every frame would
// take the writer far longer than the export.
struct CachedCoder {
    LwFrameCoding coding;
    std::vector<std::vector<u8>> slices[8];
    LwFrameHead head[8];
};

int cached_encoder(void *user, u32 i, LwFrameHead *head, std::vector<std::vector<u8>> *slices, char *err, int errlen)
{
    CachedCoder *c = (CachedCoder *)user;
    const u32 k = i % 8;
    if (i < 8) {
        const int rc = lw_coded_frame_encoder(&c->coding, i, head, slices, err, errlen);
        c->slices[k] = *slices;
        c->head[k] = *head;
        return rc;
    }
    *head = c->head[k];
    *slices = c->slices[k];
    return 0;
}

int write_clip(const std::string &path, char *err, int errlen)
{
    LwClipSpec s;
    lw_preset("frames", &s);
    s.frames = FRAMES;
    s.frame.width = W;
    s.frame.height = H;
    s.frame.rows = 16;
    s.frame.slices = (H + 15) / 16;
    s.hdr.sensor_w = W;
    s.hdr.sensor_h = H;
    s.coding.bits = 12;
    const u8 raw[4] = {12, 0, 0, 0};
    s.header_fields.add(4109, raw, 4);
    const std::string crop = std::string(VX_BENCH_REALDATA) + "/dng/derived/ml_crop_512x256_reference_16bit.pgm";
    if (access(crop.c_str(), R_OK) == 0) {
        s.coding.content = LW_CONTENT_CFA;
        s.coding.cfa_pgm = crop;
    }
    static CachedCoder coder;
    coder.coding = s.coding;
    s.encoder = cached_encoder;
    s.encoder_user = &coder;
    LwManifest m;
    return lw_write_clip(path.c_str(), s, &m, err, errlen);
}

}  // namespace

int main()
{
    char dir[] = "/tmp/vxbench-XXXXXX";
    if (!mkdtemp(dir))
        return fail("no temporary folder");
    const std::string path = std::string(dir) + "/clip.lirvo";
    const double t_write = vxbench::now_s();
    const pid_t child = fork();
    if (child == 0) {
        char err[256];
        const int rc = write_clip(path, err, sizeof err);
        if (rc != 0)
            fprintf(stderr, "bench_export_lirvo: %s\n", err);
        _exit(rc == 0 ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail("the clip was not written");
    printf("export lirvo: %d frames of %dx%d, 12-bit, written in %.1f s\n", FRAMES, W, H,
           vxbench::now_s() - t_write);

    const int fd = open(path.c_str(), O_RDONLY);
    ClipContext clip;
    if (fd < 0 || clip_open_nocache(&clip, fd, CLIP_OPEN_LIRVO) != 0)
        return fail("the clip does not open");
    if (clip.frame_count != FRAMES)
        return fail("frames missing");

    // Export and decode-only loop take turns, best of three each, so that the
    // load of a shared machine falls on both alike. The first export comes
    // first: its peak RSS is not raised by the decode loop.
    NullSink ns;
    ExportSink sink{};
    sink.user = &ns;
    sink.open = sink_open;
    sink.close = sink_close;
    sink.progress = sink_progress;
    ExportReport rep;
    double t_export = 1e30, t_decode = 1e30;
    DecodedFrame d[2] = {};
    for (int round = 0; round < 3; round++) {
        ns.dngs = 0;
        const double t0 = vxbench::now_s();
        const int rc = export_clip(&clip, "bench", &sink, &rep);
        t_export = std::min(t_export, vxbench::now_s() - t0);
        if (rc != 0 || ns.dngs != FRAMES)
            return fail(rep.err[0] ? rep.err : "the export failed");
        // The last frame as the reference, as the export decodes them.
        const double t1 = vxbench::now_s();
        for (int i = 0; i < FRAMES; i++) {
            DecodedFrame *ref = i ? &d[(i - 1) & 1] : nullptr;
            if (lirvo_decode_frame(&clip, i, nullptr, nullptr, ref, ref ? ref->samples : nullptr, &d[i & 1]) != 0)
                return fail("a frame does not decode");
        }
        t_decode = std::min(t_decode, vxbench::now_s() - t1);
    }
    lirvo_decoded_free(&d[0]);
    lirvo_decoded_free(&d[1]);

    const double fps_export = FRAMES / t_export, fps_decode = FRAMES / t_decode;
    printf("decode only: %.1f frames/s\n", fps_decode);
    printf("export to /dev/null: %.1f frames/s, %.0f%% of the decode-only rate (target >= 75%%)\n", fps_export,
           100 * fps_export / fps_decode);
    printf("  report: read %.0f ms, decode %.0f ms, DNG write %.0f ms\n", rep.read_ms, rep.dec_ms, rep.write_ms);
    printf("peak RSS after 40 frames %ld KiB, after 120 frames %ld KiB (%+ld KiB; target flat)\n", ns.rss_at_40,
           ns.rss_at_120, ns.rss_at_120 - ns.rss_at_40);
    clip_close(&clip);
    close(fd);
    unlink(path.c_str());
    rmdir(dir);
    return 0;
}
