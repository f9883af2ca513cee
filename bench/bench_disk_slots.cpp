// DNG slots on a 300-frame 1920x1080 12-bit writer clip, in one run: every
// slot built through slot_build on one decoder instance of 2 cores against
// the full plan's export pass on the same clip (target: export pass / slot
// builds at least 0.8), then 1,000 reads of one cached slot (cache lookup,
// copy of its bytes, release) against memcpy of the same bytes (target:
// memcpy / read at least 0.9).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_disk_util.h"
#include "bench/bench_util.h"
#include "disk/disk_state.h"
#include "disk/plan.h"
#include "disk/slot_build.h"
#include "disk/slot_cache.h"

int main()
{
    const std::string work = vxbench::temp_dir("bench_disk_slots");
    const std::string clip = work + "/bench.lirvo";
    if (work.empty() || vxbench::disk_write_clip(clip) != 0) {
        fprintf(stderr, "bench_disk_slots: the clip could not be written\n");
        return 1;
    }
    const std::u16string clip16 = vxbench::disk_u16(clip), cache16 = vxbench::disk_u16(work + "/cache");
    ClipPlan plan;
    memset(&plan, 0, sizeof plan);
    if (plan_get(clip16.c_str(), cache16.c_str(), nullptr, &plan) != 0 || plan.export_code != 0) {
        fprintf(stderr, "bench_disk_slots: no plan: %s\n", plan.err);
        return 1;
    }
    SlotBuilderPool *pool = slot_pool_create(clip16.c_str(), 1, 2);
    u8 *buf = nullptr;
    i64 cap = 0, size = 0;
    int failed = 0;
    // The first build opens the instance: not counted.
    failed |= !pool || slot_build(pool, &plan, 0, &buf, &cap, &size, nullptr) != 0;
    const double t0 = vxbench::now_s();
    for (i64 k = 0; k < plan.slot_count && !failed; k++)
        failed |= slot_build(pool, &plan, k, &buf, &cap, &size, nullptr) != 0;
    const double builds_s = vxbench::now_s() - t0;
    if (failed) {
        fprintf(stderr, "bench_disk_slots: a slot did not build\n");
        return 1;
    }

    ClipRecord rec{};
    rec.pool = pool;
    rec.plan = &plan;
    SlotCacheEntry *e = slot_cache_get(&rec, &plan, 0, nullptr);
    if (!e) {
        fprintf(stderr, "bench_disk_slots: the cache did not build slot 0\n");
        return 1;
    }
    const i64 bytes = e->size;
    slot_cache_release(e);
    std::vector<u8> src((size_t)bytes, 1), dst((size_t)bytes);
    constexpr int READS = 1000;
    const double t_read = vxbench::best_of(3, [&] {
        for (int i = 0; i < READS; i++) {
            SlotCacheEntry *x = slot_cache_get(&rec, &plan, 0, nullptr);
            memcpy(dst.data(), x->buffer, (size_t)x->size);
            slot_cache_release(x);
        }
        vxbench::sink = vxbench::sink + dst[(size_t)bytes / 2];
    });
    const double t_copy = vxbench::best_of(3, [&] {
        for (int i = 0; i < READS; i++) {
            memcpy(dst.data(), src.data(), (size_t)bytes);
            vxbench::sink = vxbench::sink + dst[(size_t)(i % bytes)];
        }
    });

    const double r1 = plan.export_ms / 1e3 / builds_s, r2 = t_copy / t_read;
    printf("bench_disk_slots: %lld slots of 1920x1080 12-bit (%lld bytes each)\n", (long long)plan.slot_count,
           (long long)bytes);
    printf("  slot builds %.1f ms (%.2f ms a slot), export pass %.1f ms\n", builds_s * 1e3,
           builds_s * 1e3 / (double)plan.slot_count, plan.export_ms);
    printf("  export pass / slot builds %.3f (target >= 0.8: %s)\n", r1, r1 >= 0.8 ? "met" : "NOT met");
    printf("  %d cached reads %.2f ms, memcpy %.2f ms: memcpy / read %.3f (target >= 0.9: %s)\n", READS,
           t_read * 1e3, t_copy * 1e3, r2, r2 >= 0.9 ? "met" : "NOT met");
    slot_cache_clear();
    free(buf);
    slot_pool_free(pool);
    plan_free(&plan);
    const std::string rm = "rm -rf '" + work + "'";
    return system(rm.c_str()) == 0 ? 0 : 1;
}
