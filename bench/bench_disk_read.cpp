// Reading the virtual disk, in one run on a 300-frame 1920x1080 12-bit
// writer clip mounted with dngdisk --mount --threads 4: cat of every DNG
// through a fresh mount (slots built on demand with read-ahead) against
// vxconv --cdng into tmpfs (target: MB/s ratio at least 1.0), then a second
// cat from the warm slot cache against cat of the exported files on tmpfs
// (target at least 0.25: every read is a FUSE round trip). Without
// /dev/fuse or fusermount3 it says so and ends with 0.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/bench_disk_util.h"
#include "bench/bench_util.h"

namespace {

double timed(const std::string &cmd)
{
    const double t0 = vxbench::now_s();
    const int rc = system(cmd.c_str());
    return rc == 0 ? vxbench::now_s() - t0 : -1;
}

}  // namespace

int main()
{
    if (access("/dev/fuse", R_OK | W_OK) != 0 || system("command -v fusermount3 >/dev/null") != 0) {
        printf("bench_disk_read: skipped: /dev/fuse or fusermount3 is not available\n");
        return 0;
    }
    const std::string work = vxbench::temp_dir("bench_disk_read");
    const std::string shm = vxbench::temp_dir("bench_disk_read", "/dev/shm");
    const std::string folder = work + "/F", clip = folder + "/bench.lirvo", drives = work + "/drives";
    const std::string log = work + "/log", mount = drives + "/E/F/bench";
    if (work.empty() || shm.empty() || system(("mkdir -p '" + folder + "'").c_str()) != 0 ||
        vxbench::disk_write_clip(clip) != 0 || system(("touch -d '1 min ago' '" + clip + "'").c_str()) != 0) {
        fprintf(stderr, "bench_disk_read: the clip could not be written\n");
        return 1;
    }
    const std::string start = "DNGDISK_DRIVES='" + drives + "' exec '" + vxbench::disk_bin("dngdisk") +
                              "' --mount E --threads 4 --folder '" + folder + "' --cache '" + work + "/C' 2>'" + log +
                              "'";
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", start.c_str(), (char *)nullptr);
        _exit(127);
    }
    // Listing the folder registers the clip; planning is not timed.
    bool ready = false;
    for (int i = 0; i < 1200 && !ready; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (vxbench::disk_slurp(log).find("mounted") != std::string::npos)
            system(("ls '" + drives + "/E/F' >/dev/null 2>&1").c_str());
        ready = vxbench::disk_slurp(log).find("bench.lirvo: ready") != std::string::npos;
    }
    double cold = -1, warm = -1, conv = -1, plain = -1;
    const std::string bytes_cmd = "du -sb --apparent-size '" + shm + "/bench' | cut -f1";
    if (ready) {
        cold = timed("cat '" + mount + "'/*.DNG >/dev/null");
        warm = timed("cat '" + mount + "'/*.DNG >/dev/null");
        conv = timed("'" + vxbench::disk_bin("vxconv") + "' '" + clip + "' -o '" + shm + "' --cdng >/dev/null");
        plain = timed("cat '" + shm + "/bench'/*.DNG >/dev/null");
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    system(("fusermount3 -u -z '" + drives + "/E' 2>/dev/null").c_str());
    std::string out;
    if (FILE *p = popen(bytes_cmd.c_str(), "r")) {
        char buf[64] = "";
        if (fgets(buf, sizeof buf, p))
            out = buf;
        pclose(p);
    }
    const double mb = atof(out.c_str()) / 1e6;
    system(("rm -rf '" + work + "' '" + shm + "'").c_str());
    if (!ready || cold <= 0 || warm <= 0 || conv <= 0 || plain <= 0 || mb <= 0) {
        fprintf(stderr, "bench_disk_read: a step failed\n%s", vxbench::disk_slurp(log).c_str());
        return 1;
    }
    const double r1 = conv / cold, r2 = plain / warm;
    printf("bench_disk_read: %d frames of 1920x1080 12-bit, %.0f MB of DNGs\n", vxbench::DISK_CLIP_FRAMES, mb);
    printf("  fresh mount cat %.0f MB/s, vxconv --cdng into tmpfs %.0f MB/s: ratio %.3f (target >= 1.0: %s)\n",
           mb / cold, mb / conv, r1, r1 >= 1.0 ? "met" : "NOT met");
    printf("  warm cat %.0f MB/s, cat of the exported files on tmpfs %.0f MB/s: ratio %.3f (target >= 0.25: %s)\n",
           mb / warm, mb / plain, r2, r2 >= 0.25 ? "met" : "NOT met");
    return 0;
}
