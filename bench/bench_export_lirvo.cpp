// .lirvo export of a 120-frame 1920x1080 12-bit writer clip (the shared test
// crop tiled, or a built-in picture without the test data) into a sink whose
// files all go to /dev/null, against a plain lirvo_decode_frame loop over the
// same frames; and the peak RSS after 40 and after 120 exported frames. Then
// a 30-frame 4000x3000 clip: its export into files against `cp` of the files
// it wrote and against plain writes of the same bytes on one thread, the frames decoded in turn on the calling thread against the
// ring of decode threads, the speed-up from 1 to 2, 4 and 8 processors (the
// process's affinity, each count in a child of its own) and the peak RSS
// against eight frames of samples. The clips are written by child processes
// so that the writer's memory does not count in the peaks; eight distinct
// frames repeat through them.
#include <algorithm>
#include <cstdio>
#include <sched.h>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"
#include "core/clip/export/export.h"
#include "core/clip/export/export_internal.h"
#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/slice/slice_decoder.h"
#include "core/container/source/lirvo_decode.h"
#include "platform/vx_thread.h"
#include "tools/mklirvo/lirvo_frames.h"
#include "tools/mklirvo/lirvo_writer.h"

namespace {

constexpr int W = 1920, H = 1080, FRAMES = 120;
constexpr int BIG_W = 4000, BIG_H = 3000, BIG_FRAMES = 30;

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

int write_clip(const std::string &path, int w, int h, int frames, char *err, int errlen)
{
    LwClipSpec s;
    lw_preset("frames", &s);
    s.frames = frames;
    s.frame.width = w;
    s.frame.height = h;
    s.frame.rows = 16;
    s.frame.slices = (h + 15) / 16;
    s.hdr.sensor_w = w;
    s.hdr.sensor_h = h;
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


// Writes a clip in a child process: 0 when it was written.
int write_clip_child(const std::string &path, int w, int h, int frames)
{
    const pid_t child = fork();
    if (child == 0) {
        char err[256];
        const int rc = write_clip(path, w, h, frames, err, sizeof err);
        if (rc != 0)
            fprintf(stderr, "bench_export_lirvo: %s\n", err);
        _exit(rc == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

// A sink writing every file into a folder.
struct FolderSink {
    std::string dir;
    u64 bytes = 0;
};

int folder_open(void *user, const char *name, const char *)
{
    FolderSink *f = (FolderSink *)user;
    return open((f->dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

int folder_close(void *user, int fd, int)
{
    FolderSink *f = (FolderSink *)user;
    struct stat st;
    if (fstat(fd, &st) == 0)
        f->bytes += (u64)st.st_size;
    return close(fd);
}

// Removes the files of dir and writes every dirty page out: each timed
// round then writes new files into an empty folder, as cp does into a new
// one, instead of truncating the files of the round before (ext4 starts
// writing those back when they are closed, and a truncate waits for it).
void empty_folder(const std::string &dir)
{
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                unlink((dir + "/" + e->d_name).c_str());
        closedir(d);
    }
    sync();
}

// Best of `rounds` runs of fn, each into the emptied folder dir.
template <class F> double best_into_empty(int rounds, const std::string &dir, F fn)
{
    double best = 1e30;
    for (int i = 0; i < rounds; i++) {
        empty_folder(dir);
        const double t0 = vxbench::now_s();
        fn();
        best = std::min(best, vxbench::now_s() - t0);
    }
    return best;
}

// What a child measured.
struct ChildResult {
    int ok;
    double export_s;    // best export
    double in_turn_s;   // best export with the frames decoded in turn
    double ring_read_ms, turn_read_ms;  // the report's payload read time of the last export of each
    double dec_ms, write_ms;
    u64 bytes;          // the files' bytes of one export
    long peak_kib;      // peak RSS of the child
    int cpus;
    double cpu_s;       // processor time of the best export
    // The frames decoded in turn with the payload read up front into one
    // buffer (the read before the jobs' own reads) and read by the jobs.
    double upfront_read_ms, upfront_decode_ms, jobs_read_ms, jobs_decode_ms;
};

double cpu_now_s()
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
}

// Every frame read and decoded in turn twice: its payload read up front
// into a buffer (pread) then decoded from it, and decoded by jobs that read
// their slices themselves. Sums of milliseconds into r.
void read_compare(ClipContext *clip, ChildResult *r)
{
    LirvoReader *reader = clip->lirvo;
    std::vector<u8> payload;
    std::vector<u16> samples((size_t)BIG_W * BIG_H);
    std::vector<u8> map(65536);
    DecodedFrame d{};
    for (int i = 0; i < clip->frame_count; i++) {
        LirvoFrame f;
        if (lirvo_frame_load(reader, clip->frames[i].record, &clip->raw_tables, &f) == 0 && f.decodable) {
            payload.resize(lirvo_frame_payload_in_file(reader, &f) + 1);
            double t0 = vxbench::now_s();
            const u64 got = lirvo_frame_read_payload(reader, &f, payload.data(), payload.size());
            r->upfront_read_ms += (vxbench::now_s() - t0) * 1e3;
            t0 = vxbench::now_s();
            vxdec_decode_frame(clip->pool, &f, payload.data(), got, samples.data(), nullptr, map.data(), 0, nullptr);
            r->upfront_decode_ms += (vxbench::now_s() - t0) * 1e3;
        }
        lirvo_frame_free(&f);
        if (lirvo_decode_frame(clip, i, nullptr, nullptr, nullptr, nullptr, &d) == 0) {
            r->jobs_read_ms += d.read_ms;
            r->jobs_decode_ms += d.decode_ms;
        }
    }
    lirvo_decoded_free(&d);
}

// Exports the clip at path `rounds` times (best time) into dir, or to
// /dev/null without one, on the first `cpus` processors of the process's
// set (0: all), in a child; with in_turn also the frames decoded in turn.
ChildResult export_child(const std::string &path, const std::string &dir, int cpus, int rounds, bool in_turn)
{
    ChildResult res{};
    int fds[2];
    if (pipe(fds) != 0)
        return res;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        ChildResult r{};
        if (cpus > 0) {
            cpu_set_t have, want;
            CPU_ZERO(&want);
            if (sched_getaffinity(0, sizeof have, &have) == 0) {
                int n = 0;
                for (int c = 0; c < CPU_SETSIZE && n < cpus; c++)
                    if (CPU_ISSET(c, &have)) {
                        CPU_SET(c, &want);
                        n++;
                    }
                sched_setaffinity(0, sizeof want, &want);
            }
        }
        r.cpus = vx_cpu_count();
        const int fd = open(path.c_str(), O_RDONLY);
        ClipContext clip;
        if (fd >= 0 && clip_open_nocache(&clip, fd, CLIP_OPEN_LIRVO) == 0 && clip.frame_count == BIG_FRAMES) {
            FolderSink fs;
            fs.dir = dir;
            NullSink ns;
            ExportSink sink{};
            if (dir.empty()) {
                sink.user = &ns;
                sink.open = sink_open;
                sink.close = sink_close;
            } else {
                sink.user = &fs;
                sink.open = folder_open;
                sink.close = folder_close;
            }
            ExportReport rep;
            r.ok = 1;
            r.export_s = r.in_turn_s = 1e30;
            for (int round = 0; round < rounds && r.ok; round++) {
                for (int turn = 0; turn < (in_turn ? 2 : 1); turn++) {
                    export_lirvo_test_decoders(turn ? -1 : 0);
                    fs.bytes = 0;
                    if (!dir.empty())
                        empty_folder(dir);
                    const double t0 = vxbench::now_s(), c0 = cpu_now_s();
                    r.ok &= export_clip(&clip, "bench", &sink, &rep) == 0;
                    const double t = vxbench::now_s() - t0;
                    if (turn) {
                        r.in_turn_s = std::min(r.in_turn_s, t);
                        r.turn_read_ms = rep.read_ms;
                    } else {
                        if (t < r.export_s)
                            r.cpu_s = cpu_now_s() - c0;
                        r.export_s = std::min(r.export_s, t);
                        r.ring_read_ms = rep.read_ms;
                        r.dec_ms = rep.dec_ms;
                        r.write_ms = rep.write_ms;
                        r.bytes = fs.bytes;
                    }
                }
            }
            export_lirvo_test_decoders(0);
            // The records the exports keep are not the comparison's.
            export_lirvo_release_records();
            if (in_turn)
                read_compare(&clip, &r);
            clip_close(&clip);
        }
        if (fd >= 0)
            close(fd);
        r.peak_kib = peak_rss_kib();
        const ssize_t n = write(fds[1], &r, sizeof r);
        _exit(n == (ssize_t)sizeof r ? 0 : 1);
    }
    close(fds[1]);
    if (child > 0) {
        if (read(fds[0], &res, sizeof res) != (ssize_t)sizeof res)
            res = ChildResult{};
        int status = 0;
        waitpid(child, &status, 0);
    }
    close(fds[0]);
    return res;
}

// The 4000x3000 part.
int big_clip(const char *dir)
{
    const std::string path = std::string(dir) + "/big.lirvo";
    const std::string out = std::string(dir) + "/out", copy = std::string(dir) + "/copy";
    const double t_write = vxbench::now_s();
    if (write_clip_child(path, BIG_W, BIG_H, BIG_FRAMES) != 0)
        return fail("the 4000x3000 clip was not written");
    struct stat st;
    stat(path.c_str(), &st);
    printf("\nexport lirvo: %d frames of %dx%d, 12-bit, %.0f MB, written in %.1f s\n", BIG_FRAMES, BIG_W, BIG_H,
           (double)st.st_size / 1e6, vxbench::now_s() - t_write);
    if (mkdir(out.c_str(), 0755) != 0 || mkdir(copy.c_str(), 0755) != 0)
        return fail("no output folder");
    double load[3] = {};
    if (getloadavg(load, 3) > 0)
        printf("load average %.1f %.1f %.1f on %d processors\n", load[0], load[1], load[2], vx_cpu_count());
    if (FILE *ag = fopen("/proc/sys/kernel/sched_autogroup_enabled", "r")) {
        int on = 0;
        if (fscanf(ag, "%d", &on) == 1 && on)
            printf("the scheduler shares the processors between sessions (autogroup): a loaded machine gives this "
                   "session its share whatever its thread count\n");
        fclose(ag);
    }

    // Export into files (the ring and the frames in turn) against cp of the
    // files written, best of three each, every round into an emptied folder.
    const ChildResult all = export_child(path, out, 0, 3, true);
    if (!all.ok)
        return fail("the 4000x3000 export failed");
    const std::string cp = "cp " + out + "/* " + copy + "/";
    const double t_cp = best_into_empty(3, copy, [&] {
        if (system(cp.c_str()) != 0)
            fprintf(stderr, "bench_export_lirvo: cp failed\n");
    });
    // The export writes its files one after another on the calling thread:
    // the same bytes written from memory into new files on one thread, best
    // of three as cp, bound it from below.
    const std::string plain = std::string(dir) + "/plain";
    std::vector<std::pair<std::string, u64>> files;
    if (DIR *d = opendir(out.c_str())) {
        while (dirent *e = readdir(d)) {
            struct stat fs;
            if (e->d_name[0] != '.' && stat((out + "/" + e->d_name).c_str(), &fs) == 0)
                files.emplace_back(e->d_name, (u64)fs.st_size);
        }
        closedir(d);
    }
    u64 largest = 0;
    for (const auto &f : files)
        largest = std::max(largest, f.second);
    std::vector<u8> bytes((size_t)largest, 1);
    const double t_plain = mkdir(plain.c_str(), 0755) == 0 ? best_into_empty(3, plain, [&] {
        for (const auto &f : files) {
            const int fd = open((plain + "/" + f.first).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || write(fd, bytes.data(), (size_t)f.second) != (ssize_t)f.second)
                fprintf(stderr, "bench_export_lirvo: a plain write failed\n");
            if (fd >= 0)
                close(fd);
        }
    })
                                                           : 0;
    const double mb = (double)all.bytes / 1e6;
    const double samples_kib = (double)BIG_W * BIG_H * 2 / 1024;
    printf("export into files: %.2f s for %.0f MB of DNGs (%.1f frames/s); cp of them %.2f s\n", all.export_s, mb,
           BIG_FRAMES / all.export_s, t_cp);
    printf("  export speed / cp speed: %.2f (target >= 0.6 on 8 processors, >= 0.3 on 2; %d here)\n",
           t_cp / all.export_s, all.cpus);
    printf("  the same bytes written from memory into new files on one thread: %.2f s, %.2f of cp's speed: the "
           "export, which writes its files in turn, stays below that\n",
           t_plain, t_plain > 0 ? t_cp / t_plain : 0.0);
    printf("  frames decoded in turn on the caller's thread: %.2f s (%.1f frames/s); the ring %.2fx that\n",
           all.in_turn_s, BIG_FRAMES / all.in_turn_s, all.in_turn_s / all.export_s);
    printf("  report (ring, summed over threads): read %.0f ms (%.1f ms a frame), decode %.0f ms, DNG write %.0f ms\n",
           all.ring_read_ms, all.ring_read_ms / BIG_FRAMES, all.dec_ms, all.write_ms);
    printf("  report (in turn): read %.0f ms (%.1f ms a frame)\n", all.turn_read_ms, all.turn_read_ms / BIG_FRAMES);
    printf("  payload read up front into a buffer: read %.1f ms a frame (decode %.1f ms);\n"
           "  slices read by the decode's jobs: read %.1f ms a frame summed over the jobs (decode with reads %.1f ms)\n",
           all.upfront_read_ms / BIG_FRAMES, all.upfront_decode_ms / BIG_FRAMES, all.jobs_read_ms / BIG_FRAMES,
           all.jobs_decode_ms / BIG_FRAMES);
    printf("  peak RSS %ld KiB = %.1f frames of samples (target <= 8)\n", all.peak_kib, all.peak_kib / samples_kib);

    // The speed-up with the processors, exports to /dev/null, best of two.
    // "busy" is the processor time used over the wall time: how many
    // processors the export kept running. Where the scheduler shares the
    // machine between sessions (autogroups) that, not the export, sets the
    // speed-up.
    printf("processors  frames/s  speed-up  target (0.7 x processors)  busy\n");
    double one = 0;
    for (int cpus : {1, 2, 4, 8}) {
        if (cpus > vx_cpu_count())
            break;
        const ChildResult r = export_child(path, "", cpus, 2, false);
        if (!r.ok)
            return fail("an export on fewer processors failed");
        const double fps = BIG_FRAMES / r.export_s;
        if (cpus == 1)
            one = fps;
        printf("%10d  %8.1f  %7.2fx  %6.1fx%-11s  %4.2f\n", r.cpus, fps, fps / one, 0.7 * cpus,
               fps / one >= 0.7 * cpus ? "" : " (not met)", r.cpu_s / r.export_s);
    }
    if (getloadavg(load, 3) > 0)
        printf("load average %.1f %.1f %.1f\n", load[0], load[1], load[2]);
    system(("rm -rf " + out + " " + copy + " " + plain).c_str());
    unlink(path.c_str());
    return 0;
}

}  // namespace

int main()
{
    char dir[] = "/tmp/vxbench-XXXXXX";
    if (!mkdtemp(dir))
        return fail("no temporary folder");
    const std::string path = std::string(dir) + "/clip.lirvo";
    const double t_write = vxbench::now_s();
    if (write_clip_child(path, W, H, FRAMES) != 0)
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
    const int rc = big_clip(dir);
    rmdir(dir);
    return rc;
}
