// libFuzzer target for the plan.bin reader: the input becomes a plan.bin
// whose header carries this build's identity and the clip identity the
// reader is asked for (so that the counts, names and frame numbers behind it
// are what gets fuzzed). A plan that is taken must satisfy every rule the
// reader promises.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "disk/config/disk_text.h"
#include "disk/plan.h"

namespace {

bool plain(const char *name, size_t field)
{
    return memchr(name, 0, field) && name[0] && strcmp(name, ".") && strcmp(name, "..") && !strchr(name, '/') &&
           !strchr(name, '\\');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static char path[64];
    static char16_t path16[64];
    if (!path[0]) {
        snprintf(path, sizeof path, "/tmp/plan_read_fuzz.%d.bin", (int)getpid());
        disk_u16_from_utf8(path16, 64, path, strlen(path));
    }
    uint8_t *copy = (uint8_t *)malloc(size > 56 ? size : 56);
    if (!copy)
        return 0;
    memset(copy, 0, 56);
    memcpy(copy, data, size);
    const ClipIdentity id = {123456, 987654321};
    if (size >= 56) {
        memcpy(copy, "VPLN", 4);
        vx_put_le32(copy + 4, 3);
        vx_put_le64(copy + 8, (u64)id.size);
        vx_put_le64(copy + 16, id.mtime);
        vx_put_le64(copy + 48, plan_build_identity());
    }
    FILE *f = fopen(path, "wb");
    if (f) {
        fwrite(copy, 1, size, f);
        fclose(f);
        ClipPlan plan;
        memset(&plan, 0, sizeof plan);
        if (plan_read(path16, &id, &plan) == 0) {
            for (i64 i = 0; i < plan.slot_count; i++)
                if (!plain(plan.slots[i].name, sizeof plan.slots[i].name) || plan.slots[i].frame < 0 ||
                    plan.slots[i].frame >= plan.frame_count)
                    abort();
            for (int i = 0; i < plan.frame_count; i++)
                if (plan.frame_map[i] < -1 || plan.frame_map[i] >= plan.frame_count)
                    abort();
            for (int i = 0; i < plan.extra_count; i++)
                if (!plain(plan.extras[i].name, sizeof plan.extras[i].name))
                    abort();
        }
        plan_free(&plan);
    }
    free(copy);
    return 0;
}
