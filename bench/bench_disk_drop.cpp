// Clips removed under the virtual disk, mounted with dngdisk --mount: a
// folder of 2,000 and one of 8,000 tiny clips are listed (every clip
// registered and planned), then their files are deleted in the folder's
// order (find -delete) and the watcher drops each record. The processor
// time dngdisk spends until every record is gone, per clip, of the large
// folder against the small one (target: ratio <= 1.5): dropping a record
// must not cost more the more clips are registered. Each folder has a
// mount of its own. Without /dev/fuse or fusermount3 it says so and ends
// with 0.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/bench_disk_util.h"
#include "bench/bench_util.h"

namespace
{

// Waits until the log names `what` count times (at most ten minutes).
bool wait_for(const std::string &log, const char *what, int count)
{
    for (int i = 0; i < 6000; i++) {
        if (vxbench::disk_count_of(vxbench::disk_slurp(log), what) >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Mounts a folder of count links to one clip, lists it, deletes the files
// and gives dngdisk's processor seconds until every record is gone, or -1.
double drop_seconds(const std::string &work, const std::string &clip, int count)
{
    const std::string dir = work + "/F" + std::to_string(count), drives = work + "/drives" + std::to_string(count),
                      log = work + "/log" + std::to_string(count);
    if (system(("mkdir -p '" + dir + "'").c_str()) != 0)
        return -1;
    for (int i = 0; i < count; i++)
        if (link(clip.c_str(), (dir + "/c" + std::to_string(i) + ".lirvo").c_str()) != 0)
            return -1;
    const std::string start = "DNGDISK_DRIVES='" + drives + "' DNGDISK_AHEAD=0 exec '" + vxbench::disk_bin("dngdisk") +
                              "' --mount E --cache '" + work + "/C" + std::to_string(count) + "' --folder '" + dir +
                              "' 2>'" + log + "'";
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", start.c_str(), (char *)nullptr);
        _exit(127);
    }
    const std::string E = drives + "/E";
    double seconds = -1;
    if (wait_for(log, "mounted", 1) && system(("ls -l '" + E + "/F" + std::to_string(count) + "' >/dev/null").c_str()) == 0 &&
        wait_for(log, ": ready", count)) {
        const double before = vxbench::disk_cpu_s(pid);
        if (system(("find '" + dir + "' -name '*.lirvo' -delete").c_str()) == 0 && wait_for(log, ": gone", count))
            seconds = vxbench::disk_cpu_s(pid) - before;
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    system(("fusermount3 -u -z '" + E + "' 2>/dev/null").c_str());
    if (seconds < 0)
        fprintf(stderr, "bench_disk_drop: %d clips: not all planned and dropped\n%s", count,
                vxbench::disk_slurp(log).c_str());
    return seconds;
}

}  // namespace

int main()
{
    if (access("/dev/fuse", R_OK | W_OK) != 0 || system("command -v fusermount3 >/dev/null") != 0) {
        printf("bench_disk_drop: skipped: /dev/fuse or fusermount3 is not available\n");
        return 0;
    }
    const std::string work = vxbench::temp_dir("bench_disk_drop");
    const std::string clip = work + "/clip.lirvo";
    const std::string made = "'" + vxbench::disk_bin("mklirvo") +
                             "' --preset frames --frames 2 --size 64x48 --rows 16 --full-area --no-manifest '" + clip +
                             "' >/dev/null && touch -d '1 min ago' '" + clip + "'";
    if (work.empty() || system(made.c_str()) != 0) {
        fprintf(stderr, "bench_disk_drop: the clip could not be made\n");
        return 1;
    }
    const int counts[2] = {2000, 8000};
    double t[2];
    for (int k = 0; k < 2; k++)
        t[k] = drop_seconds(work, clip, counts[k]);
    system(("rm -rf '" + work + "'").c_str());
    if (t[0] < 0 || t[1] < 0)
        return 1;
    printf("bench_disk_drop: records dropped after their files went: %d clips %.2f s, %d clips %.2f s of dngdisk's "
           "processor time\n",
           counts[0], t[0], counts[1], t[1]);
    // Clock ticks are coarse: the small folder counts at least one.
    const double small = t[0] > 0 ? t[0] : 1.0 / (double)sysconf(_SC_CLK_TCK);
    const double r = (t[1] / counts[1]) / (small / counts[0]);
    printf("  per clip %d / %d clips: ratio %.2f (target <= 1.5: %s)\n", counts[1], counts[0], r,
           r <= 1.5 ? "met" : "NOT met");
    return 0;
}
