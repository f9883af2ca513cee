// Clip plans on a 300-frame 1920x1080 12-bit writer clip, in one run: the
// fast plan (frame headers), the full plan (a dry export that decodes every
// frame) and `vxconv --cdng` into a tmpfs folder. Prints fast/full (target
// at most 0.10) and full/export (target at most 1.10).
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "bench/bench_disk_util.h"
#include "bench/bench_util.h"
#include "disk/plan.h"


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
    if (vxbench::disk_write_clip(clip) != 0) {
        fprintf(stderr, "bench_disk_plan: the clip could not be written\n");
        return 1;
    }
    const std::u16string clip16 = vxbench::disk_u16(clip), cache16 = vxbench::disk_u16(work + "/cache");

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
             vxbench::disk_bin("vxconv").c_str(), clip.c_str(), shm.c_str());
    const double t_export = vxbench::time_command(cmd, 2);
    if (rc_fast != 0 || rc_full != 0 || t_export < 0 || plan_slots_differ(&fast, &full) != 0) {
        fprintf(stderr, "bench_disk_plan: a plan or the export failed (fast %d, full %d: %s%s)\n", rc_fast, rc_full,
                fast.err, full.err);
        return 1;
    }
    printf("bench_disk_plan: %d frames 1920x1080 12-bit, %lld slots\n", vxbench::DISK_CLIP_FRAMES, (long long)full.slot_count);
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
