// Fuzz target: the disk's plan of a .lirvo clip made from its frame headers,
// and the DNG slots built from it on demand. The input, after its first
// byte, is written to a clip file; the plan is built as the disk builds it:
//   bit 0 clear  the fast plan (refused for a clip that is not an intact
//                recording), then the check pass over it, slots served from
//                the verified plan;
//   bit 0 set    the header-only rebuild the check pass makes for damaged
//                frames, with a bad-slice table from bits 1-3 (bit 1: every
//                odd frame has one bad slice; bit 2: frame 0's header does
//                not load; bit 3: every frame has two bad slices).
// The first slots (kMaxSlots) are then built and read at the offsets bits
// 4-7 pick, as the disk's reads copy them. A plan must keep its frame
// numbers inside the clip and its donors inside the frames; a slot built
// with 0 must have exactly its planned size. Seeds: the clip writer's
// recordings, damaged ones among them, behind each choice byte.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <unistd.h>

#include "core/clip/clip.h"
#include "disk/config/disk_text.h"
#include "disk/disk_threads.h"
#include "disk/plan.h"
#include "disk/slot_build.h"

namespace {

constexpr int kMaxSlots = 6;

char g_path[64], g_dir[64];

int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    remove(path);
    return 0;
}

// The clip file and the cache folder go when the process ends.
void remove_files()
{
    unlink(g_path);
    nftw(g_dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void fail(const char *what)
{
    fprintf(stderr, "plan_build_fuzz: %s\n", what);
    abort();
}

void check_plan(const ClipPlan &p)
{
    if (p.slot_count < 0 || p.frame_count < 0 || p.extra_count < 0)
        fail("negative count");
    for (i64 i = 0; i < p.slot_count; i++) {
        const PlanSlot &s = p.slots[i];
        if (!memchr(s.name, 0, sizeof s.name) || !s.name[0])
            fail("slot name");
        if (s.frame < 0 || s.frame >= p.frame_count)
            fail("slot frame outside the clip");
    }
    for (int i = 0; i < p.frame_count; i++)
        if (p.frame_map[i] < -1 || p.frame_map[i] >= p.frame_count)
            fail("donor outside the clip");
    for (int i = 0; i < p.extra_count; i++)
        if (!memchr(p.extras[i].name, 0, sizeof p.extras[i].name) || !p.extras[i].name[0])
            fail("extra name");
}

// Builds the first slots and copies a read of each at the chosen offset.
void serve(const char16_t *clip, const ClipPlan &plan, unsigned choice)
{
    SlotBuilderPool *pool = slot_pool_create(clip, 1, 2);
    if (!pool)
        return;
    u8 *buffer = nullptr;
    i64 cap = 0;
    char out[4096];
    for (i64 i = 0; i < plan.slot_count && i < kMaxSlots; i++) {
        i64 size = 0;
        const int rc = slot_build(pool, &plan, i, &buffer, &cap, &size, nullptr);
        if (rc != 0)
            continue;
        if (size < 0 || (u64)size != plan.slots[i].size || size > cap)
            fail("slot size differs from its plan");
        const u64 at = (u64)size * ((choice >> 4) & 15) / 16;
        const u64 n = (u64)size - at < sizeof out ? (u64)size - at : sizeof out;
        memcpy(out, buffer + at, n);
    }
    free(buffer);
    slot_pool_free(pool);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char *path = g_path, *dir = g_dir;
    static char16_t path16[64], dir16[64];
    if (!path[0]) {
        // Headers are measured on one thread: the fuzzer's runs stay
        // repeatable and a finding names one thread.
        setenv("DNGDISK_FI_THREADS", "1", 1);
        snprintf(path, sizeof g_path, "/tmp/plan_build_fuzz.%d.lirvo", (int)getpid());
        snprintf(dir, sizeof g_dir, "/tmp/plan_build_fuzz.%d.cache", (int)getpid());
        atexit(remove_files);
        disk_u16_from_utf8(path16, 64, path, strlen(path));
        disk_u16_from_utf8(dir16, 64, dir, strlen(dir));
    }
    if (size < 1)
        return 0;
    // Clips opened here decode on a pool of one thread, as a decoder
    // instance of two cores does, rather than one per processor.
    disk_set_thread_cores(2);
    const unsigned choice = data[0];
    FILE *f = fopen(path, "wb");
    if (!f)
        return 0;
    fwrite(data + 1, 1, size - 1, f);
    fclose(f);

    ClipPlan plan;
    memset(&plan, 0, sizeof plan);
    if (!(choice & 1)) {
        if (plan_build_fast(path16, dir16, &plan) == 0) {
            check_plan(plan);
            serve(path16, plan, choice);
            ClipPlan checked;
            memset(&checked, 0, sizeof checked);
            if (plan_check(path16, dir16, &plan, nullptr, &checked) == 0) {
                check_plan(checked);
                serve(path16, checked, choice);
            }
            plan_free(&checked);
        }
    } else {
        // The table has one entry per frame of the clip, as the check pass
        // makes it.
        ClipContext *ctx = (ClipContext *)calloc(1, sizeof(ClipContext));
        int fd = -1;
        int frames = -1;
        char err[PLAN_ERROR_BYTES];
        if (ctx && plan_open_clip(path16, ctx, &fd, err, sizeof err) == 0) {
            frames = ctx->frame_count;
            clip_close(ctx);
            if (fd >= 0)
                close(fd);
        }
        free(ctx);
        i16 *bad = frames >= 0 ? (i16 *)calloc((size_t)frames + 1, sizeof(i16)) : nullptr;
        if (bad && plan_paths(path16, dir16, &plan, nullptr) == 0 && plan_make_cache_folder(&plan) == 0) {
            for (int i = 0; i < frames; i++)
                bad[i] = (i16)(((choice & 2) && (i & 1) ? 1 : 0) + ((choice & 8) ? 2 : 0));
            if (choice & 4)
                bad[0] = -1;
            ClipPlan built;
            memset(&built, 0, sizeof built);
            memcpy(built.cache_dir, plan.cache_dir, sizeof built.cache_dir);
            if (plan_build(path16, 1, bad, nullptr, nullptr, &built) == 0) {
                check_plan(built);
                serve(path16, built, choice);
            }
            plan_free(&built);
        }
        free(bad);
    }
    plan_free(&plan);
    return 0;
}
