// An idle mounted disk: 64 watched folders holding 1,000 small clips in
// all, mounted with dngdisk --mount, every clip listed and planned first;
// then the process's CPU time over 10 s of wall time with nothing read
// (its watchers wait for changes, the configuration watcher polls every
// 500 ms). Target: CPU time / wall time at most 0.01. Without /dev/fuse or
// fusermount3 it says so and ends with 0.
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

namespace {

constexpr int FOLDERS = 64;
constexpr int CLIPS = 1000;
constexpr int IDLE_S = 10;

}  // namespace

int main()
{
    if (access("/dev/fuse", R_OK | W_OK) != 0 || system("command -v fusermount3 >/dev/null") != 0) {
        printf("bench_disk_idle: skipped: /dev/fuse or fusermount3 is not available\n");
        return 0;
    }
    const std::string work = vxbench::temp_dir("bench_disk_idle");
    const std::string drives = work + "/drives", conf = work + "/conf", log = work + "/log";
    const std::string clip = work + "/clip.lirvo", dngdisk = vxbench::disk_bin("dngdisk");
    std::string made = "'" + vxbench::disk_bin("mklirvo") +
                       "' --preset frames --frames 4 --size 64x48 --rows 16 --full-area --no-manifest '" + clip +
                       "' >/dev/null";
    bool ok = !work.empty() && system(made.c_str()) == 0;
    for (int f = 0; ok && f < FOLDERS; f++) {
        const std::string dir = work + "/F" + std::to_string(f);
        std::string cmd = "mkdir -p '" + dir + "'";
        for (int c = f; c < CLIPS; c += FOLDERS)
            cmd += " && cp '" + clip + "' '" + dir + "/c" + std::to_string(c) + ".lirvo'";
        cmd += " && touch -d '1 min ago' '" + dir + "'/*.lirvo && '" + dngdisk + "' --add-folder '" + dir +
               "' --config-dir '" + conf + "' >/dev/null";
        ok = system(cmd.c_str()) == 0;
    }
    if (!ok) {
        fprintf(stderr, "bench_disk_idle: the folders could not be made\n");
        return 1;
    }
    const std::string start = "DNGDISK_DRIVES='" + drives + "' exec '" + dngdisk + "' --mount E --config '" + conf +
                              "/folders.txt' --cache '" + work + "/C' 2>'" + log + "'";
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", start.c_str(), (char *)nullptr);
        _exit(127);
    }
    // Listing registers the clips; planning and the check passes end first.
    bool listed = false, planned = false;
    for (int i = 0; i < 3000 && !planned; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string text = vxbench::disk_slurp(log);
        if (!listed && text.find("mounted") != std::string::npos)
            listed = system(("ls '" + drives + "/E'/* >/dev/null 2>&1").c_str()) >= 0;
        planned = vxbench::disk_count_of(text, ".lirvo: ready") == CLIPS && vxbench::disk_count_of(text, ".lirvo: checked") == CLIPS;
    }
    // Idle decoder instances close 5 s after their last use: wait them out.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    const double cpu0 = vxbench::disk_cpu_s(pid), t0 = vxbench::now_s();
    std::this_thread::sleep_for(std::chrono::seconds(IDLE_S));
    const double cpu1 = vxbench::disk_cpu_s(pid), t1 = vxbench::now_s();
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    system(("fusermount3 -u -z '" + drives + "/E' 2>/dev/null").c_str());
    const std::string text = vxbench::disk_slurp(log);
    system(("rm -rf '" + work + "'").c_str());
    if (!planned || cpu0 < 0 || cpu1 < 0) {
        fprintf(stderr, "bench_disk_idle: the clips were not all planned\n%s", text.c_str());
        return 1;
    }
    const double ratio = (cpu1 - cpu0) / (t1 - t0);
    printf("bench_disk_idle: %d folders, %d clips, %.1f s idle\n", FOLDERS, CLIPS, t1 - t0);
    printf("  CPU time %.3f s / wall time %.3f s: ratio %.4f (target <= 0.01: %s)\n", cpu1 - cpu0, t1 - t0, ratio,
           ratio <= 0.01 ? "met" : "NOT met");
    return 0;
}
