// plan_dump: a clip's plan as JSON lines. The first line holds the plan
// (fast, code, slots, frames, extra, ms, err, rc, the getter's result, and
// the check pass's badFrames, crcChecked, crcBytes),
// then one line per slot (slot, name, size, frame, tc) and per extra (name,
// size, path).
//
//   plan_dump CLIP --cache DIR [--fast | --full | --cached | --check]
//
// Without a mode the plan comes from plan_get (the cache, else a full plan
// written to it); --full builds a full plan without the cache, --fast the
// fast plan, --cached reads the cache only, --check runs the check pass on
// the fast plan and prints the verified plan. Exit 0 when a plan was made, 1
// when it failed, 2 for a usage error, 3 when the fast way was refused.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/base/json_buf.h"
#include "disk/config/disk_text.h"
#include "disk/plan.h"

namespace {

int usage()
{
    fprintf(stderr, "usage: plan_dump CLIP --cache DIR [--fast | --full | --cached | --check]\n");
    return 2;
}

bool to_u16(const char *s, char16_t *out, size_t cap)
{
    return disk_u16_from_utf8(out, cap, s, strlen(s)) > 0 && disk_u16_len(out) < cap - 1;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *clip = nullptr, *cache = nullptr, *mode = "get";
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--cache") && i + 1 < argc)
            cache = argv[++i];
        else if (!strcmp(argv[i], "--fast") || !strcmp(argv[i], "--full") || !strcmp(argv[i], "--cached") ||
                 !strcmp(argv[i], "--check"))
            mode = argv[i] + 2;
        else if (argv[i][0] == '-' || clip)
            return usage();
        else
            clip = argv[i];
    }
    if (!clip || !cache)
        return usage();
    static char16_t clip16[PLAN_CLIP_PATH_UNITS], cache16[PLAN_DIR_UNITS];
    if (!to_u16(clip, clip16, PLAN_CLIP_PATH_UNITS) || !to_u16(cache, cache16, PLAN_DIR_UNITS)) {
        fprintf(stderr, "plan_dump: path too long or not UTF-8\n");
        return 2;
    }

    static ClipPlan plan;
    int rc;
    if (!strcmp(mode, "fast")) {
        rc = plan_build_fast(clip16, cache16, &plan);
    } else if (!strcmp(mode, "check")) {
        static ClipPlan fast;
        rc = plan_build_fast(clip16, cache16, &fast);
        if (rc == 0)
            rc = plan_check(clip16, cache16, &fast, nullptr, &plan);
        else
            memcpy(plan.err, fast.err, sizeof plan.err);
        plan_free(&fast);
    } else if (!strcmp(mode, "cached")) {
        rc = plan_load_cached(clip16, cache16, &plan);
    } else if (!strcmp(mode, "full")) {
        memset(&plan, 0, sizeof plan);
        rc = plan_paths(clip16, cache16, &plan, nullptr) == 0 && plan_make_cache_folder(&plan) == 0
                 ? plan_build(clip16, 0, nullptr, nullptr, nullptr, &plan)
                 : -1;
    } else {
        rc = plan_get(clip16, cache16, nullptr, &plan);
    }

    char esc[PLAN_ERROR_BYTES * 6 + 8];
    printf("{\"rc\":%d,\"fast\":%d,\"code\":%d,\"slots\":%lld,\"frames\":%d,\"extra\":%d,\"ms\":%.1f,\"err\":\"%s\","
           "\"badFrames\":%d,\"crcChecked\":%d,\"crcBytes\":%lld}\n",
           rc, plan.fast, plan.export_code, (long long)plan.slot_count, plan.frame_count, plan.extra_count,
           plan.export_ms, json_escape(esc, sizeof esc, plan.err), plan.bad_frames, plan.crc_checked,
           (long long)plan.crc_bytes);
    for (i64 i = 0; i < plan.slot_count; i++) {
        const PlanSlot &s = plan.slots[i];
        printf("{\"slot\":%lld,\"name\":\"%s\",\"size\":%llu,\"frame\":%d,\"tc\":%d}\n", (long long)i,
               json_escape_field(esc, sizeof esc, s.name, sizeof s.name), (unsigned long long)s.size, s.frame,
               s.timecode);
    }
    for (int i = 0; i < plan.extra_count; i++) {
        char path[4096], esc_path[4096 * 6];
        if (plan_extra_path(&plan, i, path, sizeof path) != 0)
            path[0] = 0;
        printf("{\"name\":\"%s\",\"size\":%llu,\"path\":\"%s\"}\n",
               json_escape_field(esc, sizeof esc, plan.extras[i].name, sizeof plan.extras[i].name),
               (unsigned long long)plan.extras[i].size, json_escape(esc_path, sizeof esc_path, path));
    }
    plan_free(&plan);
    return rc == 0 ? 0 : rc == 1 ? 3 : 1;
}
