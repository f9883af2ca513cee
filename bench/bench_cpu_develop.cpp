// The whole development of a frame on the processor, as processes, against
// the raw developers people know, in the same run on the same DNG: `vxdev
// develop F --demosaic ahd|mhc --stage rgb` on one processor (affinity set to
// the first one the process may use) and on all of them, `dcraw -q 3 -4 -T`
// (one thread, on that same processor) and LibRaw's `dcraw_emu -q 3 -4 -T`
// (on all of them). Rounds alternate the programs; the
// medians of the wall times give the ratios, and the largest resident size of
// each program (wait4) the peak memory per pixel. Frames: a 4000x3000 14-bit
// builder scene and the real 1888x1182 DNG. Last, the floor under them all:
// the time a process that does nothing takes, and vxdev's own start-up.
// Targets: AHD on one thread >= 1.5x dcraw; AHD on all threads >= 5x
// dcraw_emu; MHC >= 3x AHD; peak <= 12 bytes a pixel at 12 MP.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "tools/dngbuild/bayer_scene.h"
#include "tools/dngbuild/dngbuild.h"

namespace {

constexpr int ROUNDS = 3;

// One run of argv with stdout and stderr to /dev/null, optionally bound to
// one processor: wall seconds and the child's peak resident size in bytes;
// false when it cannot start or does not exit 0. The child is spawned, not
// forked: a fork would copy this process's page tables into every timing.
// The kernel starts the child's peak from this process's largest resident
// size, which is why this process never holds a frame itself.
bool run_child(const std::vector<std::string> &args, int one_cpu, double *seconds, double *peak)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The child takes the affinity of the thread that spawns it.
    cpu_set_t saved;
    const bool bind = one_cpu >= 0 && sched_getaffinity(0, sizeof saved, &saved) == 0;
    if (bind) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(one_cpu, &set);
        sched_setaffinity(0, sizeof set, &set);
    }
    const double t0 = vxbench::now_s();
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    if (bind)
        sched_setaffinity(0, sizeof saved, &saved);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) != pid)
        return false;
    *seconds = vxbench::now_s() - t0;
    *peak = ru.ru_maxrss * 1024.0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The first processor this process may use.
int first_cpu()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 0;
    for (int i = 0; i < CPU_SETSIZE; i++)
        if (CPU_ISSET(i, &set))
            return i;
    return 0;
}

int cpus_allowed()
{
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

struct Program {
    const char *name;
    std::vector<std::string> args;
    int one_cpu;  // -1: every processor
    std::vector<double> times;
    double peak = 0;
    bool ok = true;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void bench_file(const std::string &dng, const std::string &dir, int w, int h, const char *label)
{
    const std::string vxdev = vxbench::bin_dir() + "/vxdev", out = dir + "/out.ppm";
    const int cpu0 = first_cpu();
    auto ours = [&](const char *mode) {
        return std::vector<std::string>{vxdev, "develop", dng, "--demosaic", mode, "--stage", "rgb", out};
    };
    // dcraw writes F.tiff beside the input, dcraw_emu F.dng.tiff.
    std::vector<Program> progs = {
        {"vxdev ahd, 1 thread", ours("ahd"), cpu0, {}},
        {"vxdev ahd, all threads", ours("ahd"), -1, {}},
        {"vxdev mhc, 1 thread", ours("mhc"), cpu0, {}},
        {"vxdev mhc, all threads", ours("mhc"), -1, {}},
        {"dcraw -q 3 -4 -T", {"dcraw", "-q", "3", "-4", "-T", dng}, cpu0, {}},
        {"dcraw_emu -q 3 -4 -T", {"dcraw_emu", "-q", "3", "-4", "-T", dng}, -1, {}},
    };
    for (int round = 0; round < ROUNDS; round++)
        for (Program &p : progs) {
            if (!p.ok)
                continue;
            double t = 0, peak = 0;
            if (!run_child(p.args, p.one_cpu, &t, &peak)) {
                p.ok = false;
                continue;
            }
            p.times.push_back(t);
            p.peak = std::max(p.peak, peak);
        }
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    const double px = (double)w * h;
    printf("%s (%dx%d), %d processors allowed, load %.1f, median of %d rounds:\n", label, w, h, cpus_allowed(),
           load[0], ROUNDS);
    for (const Program &p : progs) {
        if (!p.ok) {
            printf("  %-24s not available or failed\n", p.name);
            continue;
        }
        printf("  %-24s %7.3f s  peak %7.1f MiB = %5.1f bytes a pixel\n", p.name, median(p.times),
               p.peak / 1048576.0, p.peak / px);
    }
    auto t = [&](int i) { return progs[i].ok ? median(progs[i].times) : -1.0; };
    auto ratio = [&](const char *what, double ours_s, double peer_s, double target) {
        if (ours_s > 0 && peer_s > 0)
            printf("  %-46s %5.2fx (target %.1fx)\n", what, peer_s / ours_s, target);
    };
    ratio("AHD 1 thread against dcraw", t(0), t(4), 1.5);
    ratio("AHD all threads against dcraw_emu", t(1), t(5), 5);
    ratio("MHC against AHD, all threads", t(3), t(1), 3);
    ratio("MHC against AHD, 1 thread", t(2), t(0), 3);
    if (t(0) > 0 && t(1) > 0)
        printf("  %-46s %5.2fx\n", "AHD all threads against 1 thread", t(0) / t(1));
    if (progs[1].ok)
        printf("  %-46s %5.1f (target 12)\n", "peak bytes a pixel, vxdev ahd", progs[1].peak / px);
}

// The floor under every process above: a program that does nothing
// (`/bin/true`) and vxdev doing next to nothing (one curve value), started
// as the developments are, after them; medians of a few runs.
void print_floor()
{
    std::vector<Program> progs = {
        {"/bin/true", {"/bin/true"}, -1, {}},
        {"vxdev curve 2 0", {vxbench::bin_dir() + "/vxdev", "curve", "2", "0"}, -1, {}},
    };
    for (int round = 0; round < 3 * ROUNDS; round++)
        for (Program &p : progs) {
            double t = 0, peak = 0;
            if (p.ok && run_child(p.args, p.one_cpu, &t, &peak))
                p.times.push_back(t);
            else
                p.ok = false;
        }
    printf("process floor, median of %d runs:\n", 3 * ROUNDS);
    for (const Program &p : progs)
        if (p.ok)
            printf("  %-24s %7.4f s\n", p.name, median(p.times));
        else
            printf("  %-24s not available or failed\n", p.name);
}

// The 14-bit builder scene written to path, by a child process: this
// process stays small, and a spawned program's peak (which starts from the
// spawning process's largest resident size) stays its own.
bool write_scene(const std::string &path, int w, int h)
{
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        BayerRaw r;
        r.bits = 14;
        r.black[0] = r.black[1] = r.black[2] = r.black[3] = 512;
        r.white = 16383;
        r.color_matrix = {0.6461, -0.1164, -0.0857, -0.3825, 1.1597, 0.2534, -0.0416, 0.154, 0.6039};
        bayer_d65_neutral(r.color_matrix, r.neutral);
        const std::vector<uint8_t> file = dngb_build(bayer_dng(BAYER_ZONE, w, h, r));
        FILE *f = fopen(path.c_str(), "wb");
        if (!f)
            _exit(1);
        const bool ok = fwrite(file.data(), 1, file.size(), f) == file.size();
        _exit(fclose(f) == 0 && ok ? 0 : 1);
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main()
{
    const std::string dir = vxbench::temp_dir("bench_cpu_develop");
    if (dir.empty()) {
        fprintf(stderr, "bench_cpu_develop: no temporary folder\n");
        return 1;
    }
    {
        const int w = 4000, h = 3000;
        const std::string path = dir + "/scene.dng";
        if (!write_scene(path, w, h)) {
            fprintf(stderr, "bench_cpu_develop: cannot write %s\n", path.c_str());
            return 1;
        }
        bench_file(path, dir, w, h, "builder zone plate, 14-bit");
        remove(path.c_str());
        remove((dir + "/scene.tiff").c_str());
        remove((path + ".tiff").c_str());
    }
    const std::string real = std::string(VX_BENCH_REALDATA) + "/dng/real/ml_colorchart_1888x1182_14bit.dng";
    if (access(real.c_str(), R_OK) == 0) {
        // The peers write beside their input: a copy in the temporary folder.
        const std::string path = dir + "/chart.dng";
        const std::string cp = "cp " + vxbench::quoted(real) + " " + vxbench::quoted(path);
        if (system(cp.c_str()) == 0)
            bench_file(path, dir, 1888, 1182, "real colour chart");
        remove(path.c_str());
        remove((dir + "/chart.tiff").c_str());
        remove((path + ".tiff").c_str());
    } else {
        printf("real colour chart: %s not present\n", real.c_str());
    }
    print_floor();
    remove((dir + "/out.ppm").c_str());
    rmdir(dir.c_str());
    return 0;
}
