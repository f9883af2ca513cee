// RAW-ZIP export (warm page cache): a 120-frame STORE archive of 1920x1080
// 16-bit DNGs exported into a sink that writes to /dev/null, beside, in the
// same run, a loop that only preads every record and writes it to /dev/null;
// MB/s of both (target: the export at least 60% of the loop). Both make
// their record buffers per run; the heap keeps freed memory (mallopt), so
// that the best runs compare the work on the records rather than the first
// touch of fresh pages, which some virtual machines make slow (the first
// export is printed too). Peak RSS of the export of 30 and of 120 frames,
// each in a child process of its own (target: they differ by less than two
// records).
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"
#include "core/clip/export/export.h"
#include "platform/vx_cpu.h"
#include "platform/vx_file.h"
#include "tools/mkrawzip/rawzip_build.h"

namespace {

int null_open(void *, const char *, const char *) { return open("/dev/null", O_WRONLY | O_CLOEXEC); }
int null_close(void *, int fd, int) { return close(fd); }

// Exports an opened clip into /dev/null: the bytes written, or -1.
long long export_to_null(ClipContext *clip)
{
    ExportSink sink{};
    sink.open = null_open;
    sink.close = null_close;
    static ExportReport r;
    if (export_clip(clip, "bench", &sink, &r) != 0) {
        fprintf(stderr, "bench_export_rawzip: %s\n", r.err);
        return -1;
    }
    return (long long)r.bytes;
}

// Opens the clip at path and exports it: the bytes written, or -1.
long long export_once(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    static ClipContext clip;
    long long bytes = -1;
    if (clip_open_nocache(&clip, fd, CLIP_OPEN_NO_WARP_SCAN) == 0)
        bytes = export_to_null(&clip);
    clip_close(&clip);
    close(fd);
    return bytes;
}

// pread of every frame record into one buffer of the largest record's size
// (made by the run, as the export makes its two) and a write of it to
// /dev/null.
long long copy_loop(const ZipArchive *z)
{
    const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    u64 cap = 1;
    for (int i = 0; i < z->n_entries; i++)
        if (z->entries[i].uncompressed_size > cap)
            cap = z->entries[i].uncompressed_size;
    u8 *buf = (u8 *)malloc(cap);
    long long bytes = 0;
    for (int i = 0; buf && out >= 0 && i < z->n_entries; i++) {
        const u64 n = z->entries[i].uncompressed_size;
        if (vx_pread(z->fd, buf, n, z->entries[i].data_offset) != (i64)n || vx_write_all(out, buf, n) != 0) {
            bytes = -1;
            break;
        }
        bytes += (long long)n;
    }
    free(buf);
    close(out);
    return buf ? bytes : -1;
}

// Peak RSS in KiB of a child process that exports the clip.
long child_export_rss(const std::string &path)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(export_once(path) > 0 ? 0 : 1);
    int status = 0;
    struct rusage ru;
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return ru.ru_maxrss;
}

// Writes the two archives in a child so that the parent stays small.
bool build(const std::string &dir)
{
    const pid_t pid = fork();
    if (pid == 0) {
        RzSpec s;
        s.dng.width = 1920;
        s.dng.height = 1080;
        s.dng.bits = 16;
        s.dng.frame_rate_num = 30;
        s.dng.frame_rate_den = 1;
        s.dng.timecodes = dngb_timecode(1, 0, 0, 0);
        s.dng.private_data = dngb_private_timecode(0, 0);
        s.drops = {40, 41, 42};
        std::string err;
        s.count = 30;
        if (rz_write(dir + "/c30.zip", s, nullptr, &err) != 0)
            _exit(1);
        s.count = 123;
        _exit(rz_write(dir + "/c120.zip", s, nullptr, &err) != 0 ? 1 : 0);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main()
{
    const std::string dir = vxbench::temp_dir("bench_export_rawzip");
    if (dir.empty() || !build(dir)) {
        fprintf(stderr, "bench_export_rawzip: cannot build the archives\n");
        return 1;
    }
    const std::string c30 = dir + "/c30.zip", c120 = dir + "/c120.zip";
    const u64 record = 1920ull * 1080 * 2;
    const long rss30 = child_export_rss(c30), rss120 = child_export_rss(c120);

    // Freed record buffers stay with the heap between runs.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    // The clip is opened once (and the archive's directory read once): the
    // export and the loop alone are timed.
    const int fd = open(c120.c_str(), O_RDONLY | O_CLOEXEC);
    static ClipContext clip;
    ZipArchive z;
    char err[256];
    if (fd < 0 || clip_open_nocache(&clip, fd, CLIP_OPEN_NO_WARP_SCAN) != 0 ||
        zip_read_directory(&z, fd, err, sizeof err) != 0) {
        fprintf(stderr, "bench_export_rawzip: the clip does not open\n");
        return 1;
    }
    for (int i = 0; i < z.n_entries; i++)
        zip_entry_data_offset(&z, i);
    const long long loop_bytes = copy_loop(&z);
    const double t_first = vxbench::now_s();
    const long long export_bytes = export_to_null(&clip);
    const double first_mbs = (double)export_bytes / (vxbench::now_s() - t_first) / 1e6;
    if (loop_bytes <= 0 || export_bytes <= 0 || rss30 < 0 || rss120 < 0) {
        fprintf(stderr, "bench_export_rawzip: a run failed\n");
        return 1;
    }
    // The loop and the export take turns, so that a change in the machine's
    // load during the run weighs on both alike.
    double t_loop = 1e30, t_export = 1e30;
    for (int run = 0; run < 7; run++) {
        const double t0 = vxbench::now_s();
        vxbench::sink = (unsigned long long)copy_loop(&z);
        const double t1 = vxbench::now_s();
        vxbench::sink = (unsigned long long)export_to_null(&clip);
        const double t2 = vxbench::now_s();
        t_loop = t1 - t0 < t_loop ? t1 - t0 : t_loop;
        t_export = t2 - t1 < t_export ? t2 - t1 : t_export;
    }
    // The same export with the CRC-32 of libdeflate alone.
    const uint32_t old_mask = vx_cpu_set_mask(~VX_CPU_AVX512_VPCLMUL);
    const double t_table = vxbench::best_of(3, [&] { vxbench::sink = (unsigned long long)export_to_null(&clip); });
    vx_cpu_set_mask(old_mask);
    clip_close(&clip);
    zip_archive_close(&z);
    close(fd);
    const double loop_mbs = (double)loop_bytes / t_loop / 1e6, export_mbs = (double)export_bytes / t_export / 1e6;
    printf("export_rawzip: 120 frames of 1920x1080 16-bit (with 3 repeats), STORE, to /dev/null\n");
    printf("export_rawzip: export %.0f MB/s, pread+write loop %.0f MB/s, ratio %.2f (target >= 0.60); "
           "first export %.0f MB/s\n",
           export_mbs, loop_mbs, export_mbs / loop_mbs, first_mbs);
    printf("export_rawzip: with the table CRC-32 only: %.0f MB/s, ratio %.2f%s\n",
           (double)export_bytes / t_table / 1e6, (double)export_bytes / t_table / 1e6 / loop_mbs,
           vx_cpu_flags() & VX_CPU_AVX512_VPCLMUL ? "" : " (no 512-bit kernel on this processor)");
    printf("export_rawzip: peak RSS 30 frames %ld KiB, 120 frames %ld KiB, difference %.2f records "
           "(target < 2)\n",
           rss30, rss120, (double)(rss120 - rss30) * 1024 / (double)record);
    unlink(c30.c_str());
    unlink(c120.c_str());
    rmdir(dir.c_str());
    return 0;
}
