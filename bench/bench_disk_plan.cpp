// Clip plans on a 300-frame 1920x1080 12-bit writer clip, in one run: the
// fast plan (frame headers), the full plan (a dry export that decodes every
// frame) and `vxconv --cdng` into a tmpfs folder. Prints fast/full (target
// at most 0.10) and full/export (target at most 1.10).
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "bench/bench_util.h"
#include "disk/config/disk_text.h"
#include "disk/plan.h"

namespace {

constexpr int FRAMES = 300;

std::u16string to_u16(const std::string &s)
{
    std::u16string out(s.size() + 1, u'\0');
    disk_u16_from_utf8(out.data(), out.size(), s.data(), s.size());
    out.resize(disk_u16_len(out.c_str()));
    return out;
}

std::string bin(const char *name)
{
    const char *dir = getenv("VX_BIN");
    if (dir && *dir)
        return std::string(dir) + "/" + name;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return name;
    self[n] = 0;
    std::string s(self);
    return s.substr(0, s.rfind('/') + 1) + name;
}

}  // namespace

int main()
{
    const std::string work = vxbench::temp_dir("bench_disk_plan");
    // The export's files go to memory, as the disk's would.
    const std::string shm = access("/dev/shm", W_OK) == 0 ? vxbench::temp_dir("bench_disk_plan", "/dev/shm") : work;
    if (work.empty() || shm.empty()) {
        fprintf(stderr, "bench_disk_plan: no temporary folder\n");
        return 1;
    }
    const std::string clip = work + "/bench.lirvo";
    char cmd[8192];
    snprintf(cmd, sizeof cmd,
             "'%s' --preset frames --frames %d --size 1920x1080 --rows 120 --full-area --header-field 4109:I:12 "
             "--no-manifest '%s' >/dev/null",
             bin("mklirvo").c_str(), FRAMES, clip.c_str());
    if (system(cmd) != 0) {
        fprintf(stderr, "bench_disk_plan: the clip could not be written\n");
        return 1;
    }
    const std::u16string clip16 = to_u16(clip), cache16 = to_u16(work + "/cache");

    ClipPlan fast, full;
    memset(&fast, 0, sizeof fast);
    memset(&full, 0, sizeof full);
    int rc_fast = 0, rc_full = 0;
    const double t_fast = vxbench::best_of(3, [&] {
        plan_free(&fast);
        rc_fast = plan_build_fast(clip16.c_str(), cache16.c_str(), &fast);
    });
    const double t_full = vxbench::best_of(2, [&] {
        plan_free(&full);
        memset(&full, 0, sizeof full);
        if (plan_paths(clip16.c_str(), cache16.c_str(), &full, nullptr) == 0 && plan_make_cache_folder(&full) == 0)
            rc_full = plan_build(clip16.c_str(), 0, nullptr, nullptr, nullptr, &full);
        else
            rc_full = -1;
    });
    snprintf(cmd, sizeof cmd, "rm -rf '%s/out' && '%s' '%s' -o '%s/out' --cdng >/dev/null", shm.c_str(),
             bin("vxconv").c_str(), clip.c_str(), shm.c_str());
    const double t_export = vxbench::time_command(cmd, 2);
    if (rc_fast != 0 || rc_full != 0 || t_export < 0 || plan_slots_differ(&fast, &full) != 0) {
        fprintf(stderr, "bench_disk_plan: a plan or the export failed (fast %d, full %d: %s%s)\n", rc_fast, rc_full,
                fast.err, full.err);
        return 1;
    }
    printf("bench_disk_plan: %d frames 1920x1080 12-bit, %lld slots\n", FRAMES, (long long)full.slot_count);
    printf("  fast plan %.1f ms, full plan %.1f ms, vxconv --cdng %.1f ms\n", t_fast * 1e3, t_full * 1e3,
           t_export * 1e3);
    const double r1 = t_fast / t_full, r2 = t_full / t_export;
    printf("  fast/full %.3f (target <= 0.10: %s)\n", r1, r1 <= 0.10 ? "met" : "NOT met");
    printf("  full/export %.3f (target <= 1.10: %s)\n", r2, r2 <= 1.10 ? "met" : "NOT met");
    plan_free(&fast);
    plan_free(&full);
    snprintf(cmd, sizeof cmd, "rm -rf '%s' '%s'", work.c_str(), shm.c_str());
    return system(cmd) == 0 ? 0 : 1;
}
