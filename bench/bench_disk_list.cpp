// Listing folders of many clips on the virtual disk, mounted with dngdisk
// --mount: 5,000 tiny clips named c<n>.LIRVO (a card copied to a disk where
// case counts: the lookup of each name finds its file by the folder's
// names) against 5,000 named c<n>.lirvo (target: time ratio at most 1.5),
// and against 10 times the listing of 500 such clips (target at most 1.5):
// a listing costs about the same per clip whatever the spelling and the
// count. Each listing is opendir/readdir of the whole folder, best of 5,
// once every clip is planned. A walk that looks up every name listed (as
// ls -l, find and cp -r do) is measured the same way, each after the
// kernel's entry cache has run out: 5,000 x.LIRVO against 10 times 500
// (target at most 1.5: no growth with the square of the clips), and
// against 5,000 x.lirvo (target at most 4: a name stored in another case
// costs a few lookups in the real folder more than one reached at once).
// Without /dev/fuse or fusermount3 it says so and ends with 0.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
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

constexpr int FEW = 500;
constexpr int MANY = 5000;

int count_of(const std::string &text, const char *what)
{
    int n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at++)
        n++;
    return n;
}

// Names in a folder, -1 when it cannot be read.
int list(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return -1;
    int n = 0;
    while (readdir(d))
        n++;
    closedir(d);
    return n;
}

// Looks up every name in a folder, as ls -l does: the names that were
// found, -1 when it cannot be read.
int walk(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return -1;
    int n = 0;
    while (const dirent *e = readdir(d)) {
        struct stat st;
        n += fstatat(dirfd(d), e->d_name, &st, 0) == 0;
    }
    closedir(d);
    return n;
}

// The best of 5 walks, each after the disk's entries have left the
// kernel's cache (they are kept for 1 s).
double best_walk(const std::string &dir, int *names)
{
    double best = 1e30;
    for (int i = 0; i < 5; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        const double t0 = vxbench::now_s();
        *names = walk(dir);
        const double t = vxbench::now_s() - t0;
        if (t < best)
            best = t;
    }
    return best;
}

// A folder of count links to one clip, c<n> plus the suffix.
bool fill(const std::string &clip, const std::string &dir, int count, const char *suffix)
{
    if (system(("mkdir -p '" + dir + "'").c_str()) != 0)
        return false;
    for (int i = 0; i < count; i++)
        if (link(clip.c_str(), (dir + "/c" + std::to_string(i) + suffix).c_str()) != 0)
            return false;
    return true;
}

}  // namespace

int main()
{
    if (access("/dev/fuse", R_OK | W_OK) != 0 || system("command -v fusermount3 >/dev/null") != 0) {
        printf("bench_disk_list: skipped: /dev/fuse or fusermount3 is not available\n");
        return 0;
    }
    const std::string work = vxbench::temp_dir("bench_disk_list");
    const std::string drives = work + "/drives", log = work + "/log", clip = work + "/clip.lirvo";
    const std::string made = "'" + vxbench::disk_bin("mklirvo") +
                             "' --preset frames --frames 2 --size 64x48 --rows 16 --full-area --no-manifest '" + clip +
                             "' >/dev/null && touch -d '1 min ago' '" + clip + "'";
    // S: few upper-case clips, U: many upper-case, L: many lower-case.
    if (work.empty() || system(made.c_str()) != 0 || !fill(clip, work + "/S", FEW, ".LIRVO") ||
        !fill(clip, work + "/U", MANY, ".LIRVO") || !fill(clip, work + "/L", MANY, ".lirvo")) {
        fprintf(stderr, "bench_disk_list: the folders could not be made\n");
        system(("rm -rf '" + work + "'").c_str());
        return 1;
    }
    const std::string start = "DNGDISK_DRIVES='" + drives + "' DNGDISK_AHEAD=0 exec '" + vxbench::disk_bin("dngdisk") +
                              "' --mount E --cache '" + work + "/C' --folder '" + work + "/S' --folder '" + work +
                              "/U' --folder '" + work + "/L' 2>'" + log + "'";
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", start.c_str(), (char *)nullptr);
        _exit(127);
    }
    const std::string E = drives + "/E";
    const char *folders[] = {"S", "U", "L"};
    double first[3] = {-1, -1, -1};
    // The first listings register the clips; planning runs in the background.
    bool planned = false;
    for (int i = 0; i < 3000 && !planned; i++) {
        const std::string text = vxbench::disk_slurp(log);
        if (first[0] < 0 && text.find("mounted") != std::string::npos)
            for (int f = 0; f < 3; f++) {
                const double t0 = vxbench::now_s();
                list(E + "/" + folders[f]);
                first[f] = vxbench::now_s() - t0;
            }
        planned = count_of(text, ": ready") == FEW + 2 * MANY;
        if (!planned)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    int names[3] = {0, 0, 0};
    double t[3] = {0, 0, 0};
    for (int f = 0; planned && f < 3; f++)
        t[f] = vxbench::best_of(5, [&] { names[f] = list(E + "/" + folders[f]); });
    // Every name looked up in each folder.
    int walked[3] = {0, 0, 0};
    double w[3] = {0, 0, 0};
    for (int f = 0; planned && f < 3; f++)
        w[f] = best_walk(E + "/" + folders[f], &walked[f]);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    system(("fusermount3 -u -z '" + E + "' 2>/dev/null").c_str());
    const std::string text = vxbench::disk_slurp(log);
    system(("rm -rf '" + work + "'").c_str());
    // Each listing holds "." and ".." too.
    if (!planned || names[0] != FEW + 2 || names[1] != MANY + 2 || names[2] != MANY + 2 || walked[0] != FEW + 2 ||
        walked[1] != MANY + 2 || walked[2] != MANY + 2) {
        fprintf(stderr,
                "bench_disk_list: the clips were not all planned, listed and found (%d, %d, %d names, %d, %d, %d "
                "found)\n%s",
                names[0], names[1], names[2], walked[0], walked[1], walked[2], text.c_str());
        return 1;
    }
    const double r1 = t[1] / t[2], r2 = t[1] / (10 * t[0]);
    printf("bench_disk_list: first listings (clips registered) %.1f ms for %d, %.1f ms and %.1f ms for %d\n",
           first[0] * 1e3, FEW, first[1] * 1e3, first[2] * 1e3, MANY);
    printf("  %d x.LIRVO %.1f ms / %d x.lirvo %.1f ms: ratio %.2f (target <= 1.5: %s)\n", MANY, t[1] * 1e3, MANY,
           t[2] * 1e3, r1, r1 <= 1.5 ? "met" : "NOT met");
    printf("  %d x.LIRVO %.1f ms / 10 x %d x.LIRVO %.1f ms: ratio %.2f (target <= 1.5: %s)\n", MANY, t[1] * 1e3, FEW,
           t[0] * 1e3, r2, r2 <= 1.5 ? "met" : "NOT met");
    const double r3 = w[1] / (10 * w[0]), r4 = w[1] / w[2];
    printf("  every name looked up: %d x.LIRVO %.1f ms / 10 x %d x.LIRVO %.1f ms: ratio %.2f (target <= 1.5: %s)\n",
           MANY, w[1] * 1e3, FEW, w[0] * 1e3, r3, r3 <= 1.5 ? "met" : "NOT met");
    printf("  every name looked up: %d x.LIRVO %.1f ms / %d x.lirvo %.1f ms: ratio %.2f (target <= 4: %s)\n", MANY,
           w[1] * 1e3, MANY, w[2] * 1e3, r4, r4 <= 4 ? "met" : "NOT met");
    return 0;
}
