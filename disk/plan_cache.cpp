// Plans on disk: the clip identity, the cache folder key, plan.bin, and the
// ways of getting a plan (cached, full, fast).
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "core/clip/clip.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "core/container/lirvo/lirvo_tags.h"
#include "disk/config/disk_text.h"
#include "disk/disk_threads.h"
#include "disk/plan_internal.h"
#include "platform/vx_file.h"
#include "platform/vx_thread.h"

namespace {

constexpr u64 FNV_START = 0x14650fb0739d0383ull;
constexpr u64 FNV_PRIME = 0x100000001b3ull;
constexpr u32 PLAN_VERSION = 3;
constexpr int HEAD_BYTES = 56;
// No export writes more slots than this (its corrupt-timeline limit), and
// no clip has more frames than an int32 holds; extras are a handful.
constexpr i64 MAX_SLOTS = 50000000;
constexpr i32 MAX_EXTRAS = 1 << 16;

u64 fnv(u64 h, u64 w)
{
    return (h ^ w) * FNV_PRIME;
}

u64 mtime_100ns(const struct stat &st)
{
    return (u64)st.st_mtim.tv_sec * 10000000ull + (u64)st.st_mtim.tv_nsec / 100;
}

// A name field holds a plain file name: a NUL inside it, not empty, not "."
// or "..", no '/' or '\\'.
bool name_ok(const char *name, size_t field)
{
    const void *nul = memchr(name, 0, field);
    if (!nul || name[0] == 0 || !strcmp(name, ".") || !strcmp(name, ".."))
        return false;
    return !strchr(name, '/') && !strchr(name, '\\');
}

// Reads exactly n bytes at *offset and moves it on. 0 / -1.
int read_at(int fd, void *data, size_t n, u64 *offset)
{
    if (n == 0)
        return 0;
    if (vx_pread(fd, data, n, *offset) != (int64_t)n)
        return -1;
    *offset += n;
    return 0;
}

// Every extra of the plan exists in its folder with its planned size.
bool extras_present(const ClipPlan *plan)
{
    char path[PLAN_UTF8_PATH_BYTES];
    for (int i = 0; i < plan->extra_count; i++) {
        struct stat st;
        if (plan_extra_path(plan, i, path, sizeof path) != 0 || stat(path, &st) != 0 || !S_ISREG(st.st_mode) ||
            (u64)st.st_size != plan->extras[i].size)
            return false;
    }
    return true;
}

// Steps shared by the three getters: zero the plan (keeping nothing), read
// the identity, fill the paths. 0, or -1 with the text.
int plan_start(const char16_t *clip, const char16_t *cache_dir, ClipPlan *plan, ClipIdentity *id, char16_t *bin)
{
    memset(plan, 0, sizeof *plan);
    if (clip_identity(clip, id) != 0) {
        vx_err(plan->err, sizeof plan->err, "the clip is not there");
        return -1;
    }
    if (plan_paths(clip, cache_dir, plan, bin) != 0) {
        vx_err(plan->err, sizeof plan->err, "cannot create the cache folder");
        return -1;
    }
    return 0;
}

// The cache step: plan.bin read and every extra in place. The folder stays
// in the plan either way.
bool try_cache(const char16_t *bin, const ClipIdentity *id, ClipPlan *plan)
{
    if (plan_read(bin, id, plan) == 0 && extras_present(plan))
        return true;
    plan_free(plan);
    return false;
}

}  // namespace

int plan_prof()
{
    static const int on = getenv("DNGDISK_PROF") != nullptr;
    return on;
}

int plan_path_utf8(const char16_t *path, char *out, int size)
{
    if (size <= 0)
        return -1;
    out[0] = 0;
    if (!path || !path[0])
        return -1;
    const size_t units = disk_u16_len(path);
    // Each unit needs at most 3 bytes; a shorter result than that bound is
    // whole only when the conversion did not stop for room.
    if (units >= (size_t)PLAN_CLIP_PATH_UNITS || units * 3 + 1 > (size_t)size)
        return -1;
    disk_u16_to_utf8(out, (size_t)size, path);
    return out[0] ? 0 : -1;
}

int plan_mkdirs(const char *path)
{
    char p[PLAN_UTF8_PATH_BYTES];
    const size_t n = strlen(path);
    if (n == 0 || n >= sizeof p)
        return -1;
    memcpy(p, path, n + 1);
    for (size_t i = 1; i <= n; i++) {
        if (p[i] != '/' && p[i] != 0)
            continue;
        const char c = p[i];
        p[i] = 0;
        if (mkdir(p, 0700) != 0 && errno != EEXIST) {
            return -1;
        }
        p[i] = c;
    }
    // A folder that exists but cannot take files fails here, not as a clip
    // whose export fails.
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) && access(path, W_OK | X_OK) == 0 ? 0 : -1;
}

int plan_make_cache_folder(ClipPlan *plan)
{
    char dir[PLAN_UTF8_PATH_BYTES];
    if (plan_path_utf8(plan->cache_dir, dir, sizeof dir) != 0 || plan_mkdirs(dir) != 0) {
        vx_err(plan->err, sizeof plan->err, "cannot create the cache folder");
        return -1;
    }
    return 0;
}

int clip_identity(const char16_t *path, ClipIdentity *out)
{
    memset(out, 0, sizeof *out);
    char p[PLAN_UTF8_PATH_BYTES];
    struct stat st;
    if (plan_path_utf8(path, p, sizeof p) != 0 || stat(p, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    out->size = (i64)st.st_size;
    out->mtime = mtime_100ns(st);
    return 0;
}

// The key follows the file system's own comparison of names, which here is
// exact: two clips whose paths differ only in case are two files, and each
// needs its own folder (their extras share names). The separator '/' counts
// as '\\', as on Windows; a '\\' inside a name is no separator here and
// counts as unit 0, which no path holds. A clip reached under two spellings
// (a volume that ignores case) gets two folders: that costs a second plan,
// never wrong bytes.
u64 plan_cache_key(const char16_t *clip)
{
    u64 h = FNV_START;
    for (const char16_t *p = clip; p && *p; p++) {
        const char16_t u = *p == u'/' ? u'\\' : *p == u'\\' ? 0 : *p;
        h = fnv(h, u);
    }
    return h;
}

int plan_paths(const char16_t *clip, const char16_t *cache_dir, ClipPlan *plan, char16_t *plan_bin)
{
    plan->cache_dir[0] = 0;
    if (plan_bin)
        plan_bin[0] = 0;
    if (!clip || !clip[0] || !cache_dir || !cache_dir[0])
        return -1;
    char key[24];
    vx_snprintf_c(key, sizeof key, "/%016llx", (unsigned long long)plan_cache_key(clip));
    const size_t dir_len = disk_u16_len(cache_dir);
    // The folder, and with it the plan.bin path, must fit whole.
    if (dir_len + 17 >= (size_t)PLAN_DIR_UNITS || dir_len + 17 + 9 >= (size_t)PLAN_FILE_UNITS)
        return -1;
    char16_t tail[32];
    for (int i = 0; i <= 17; i++)
        tail[i] = (char16_t)(u8)key[i];
    disk_u16_copy(plan->cache_dir, PLAN_DIR_UNITS, cache_dir);
    disk_u16_append(plan->cache_dir, PLAN_DIR_UNITS, tail);
    if (plan_bin) {
        disk_u16_copy(plan_bin, PLAN_FILE_UNITS, plan->cache_dir);
        disk_u16_append(plan_bin, PLAN_FILE_UNITS, u"/plan.bin");
    }
    return 0;
}

u64 plan_build_identity()
{
    static std::atomic<u64> cached{0};
    u64 id = cached.load(std::memory_order_acquire);
    if (id)
        return id;
    u64 h = FNV_START;
    struct stat st;
    if (stat("/proc/self/exe", &st) == 0) {
        const u64 size = (u64)st.st_size, mtime = mtime_100ns(st);
        h = fnv(h, (u32)size);
        h = fnv(h, (u32)(size >> 32));
        h = fnv(h, (u32)mtime);
        h = fnv(h, (u32)(mtime >> 32));
    }
    // The floor the DNG writer takes: a value it ignores (out of range, or
    // not a plain number) makes the DNGs of no floor, and counts as none.
    const u64 b = (u64)(i64)lirvo_dng_min_bits();
    id = h == b ? 1 : fnv(h, b);
    if (id == 0)
        id = 1;
    cached.store(id, std::memory_order_release);
    return id;
}

int plan_write(const char16_t *path, const ClipIdentity *id, const ClipPlan *plan)
{
    char p[PLAN_UTF8_PATH_BYTES], tmp[PLAN_UTF8_PATH_BYTES + 8];
    if (plan_path_utf8(path, p, sizeof p) != 0 || plan->slot_count < 0 || plan->frame_count < 0 ||
        plan->extra_count < 0)
        return -1;
    vx_snprintf_c(tmp, sizeof tmp, "%s.tmp", p);
    u8 head[HEAD_BYTES] = {'V', 'P', 'L', 'N'};
    vx_put_le32(head + 4, PLAN_VERSION);
    vx_put_le64(head + 8, (u64)id->size);
    vx_put_le64(head + 16, id->mtime);
    vx_put_le64(head + 24, (u64)plan->slot_count);
    vx_put_le32(head + 32, (u32)plan->frame_count);
    vx_put_le32(head + 36, (u32)plan->extra_count);
    vx_put_le32(head + 40, (u32)plan->export_code);
    vx_put_le64(head + 48, plan_build_identity());
    const int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    int rc = vx_write_all(fd, head, sizeof head);
    if (rc == 0 && plan->slot_count > 0)
        rc = vx_write_all(fd, plan->slots, sizeof(PlanSlot) * (size_t)plan->slot_count);
    if (rc == 0 && plan->frame_count > 0)
        rc = vx_write_all(fd, plan->frame_map, sizeof(i32) * (size_t)plan->frame_count);
    if (rc == 0 && plan->extra_count > 0)
        rc = vx_write_all(fd, plan->extras, sizeof(PlanExtra) * (size_t)plan->extra_count);
    if (close(fd) != 0)
        rc = -1;
    if (rc == 0 && rename(tmp, p) == 0)
        return 0;
    unlink(tmp);
    return -1;
}

int plan_read(const char16_t *path, const ClipIdentity *id, ClipPlan *plan)
{
    plan_free(plan);
    char p[PLAN_UTF8_PATH_BYTES];
    if (plan_path_utf8(path, p, sizeof p) != 0)
        return -1;
    const int fd = open(p, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    int rc = -1;
    u8 head[HEAD_BYTES];
    struct stat st;
    i64 slots = 0;
    i32 frames = 0, extras = 0;
    u64 at = 0;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || read_at(fd, head, sizeof head, &at) != 0)
        goto done;
    slots = (i64)vx_le64(head + 24);
    frames = (i32)vx_le32(head + 32);
    extras = (i32)vx_le32(head + 36);
    if (memcmp(head, "VPLN", 4) != 0 || vx_le32(head + 4) != PLAN_VERSION || (i64)vx_le64(head + 8) != id->size ||
        vx_le64(head + 16) != id->mtime || vx_le64(head + 48) != plan_build_identity() || slots < 0 ||
        slots > MAX_SLOTS || frames < 0 || extras < 0 || extras > MAX_EXTRAS)
        goto done;
    // The counts must account for the file exactly: no array is allocated
    // beyond what the file holds.
    if ((u64)st.st_size != (u64)HEAD_BYTES + sizeof(PlanSlot) * (u64)slots + sizeof(i32) * (u64)frames +
                               sizeof(PlanExtra) * (u64)extras)
        goto done;
    plan->slots = (PlanSlot *)malloc(sizeof(PlanSlot) * (size_t)(slots > 0 ? slots : 1));
    plan->frame_map = (i32 *)malloc(sizeof(i32) * (size_t)(frames > 0 ? frames : 1));
    plan->extras = (PlanExtra *)malloc(sizeof(PlanExtra) * (size_t)(extras > 0 ? extras : 1));
    if (!plan->slots || !plan->frame_map || !plan->extras)
        goto done;
    if (read_at(fd, plan->slots, sizeof(PlanSlot) * (size_t)slots, &at) != 0 ||
        read_at(fd, plan->frame_map, sizeof(i32) * (size_t)frames, &at) != 0 ||
        read_at(fd, plan->extras, sizeof(PlanExtra) * (size_t)extras, &at) != 0)
        goto done;
    for (i64 i = 0; i < slots; i++) {
        const PlanSlot &s = plan->slots[i];
        if (!name_ok(s.name, sizeof s.name) || s.frame < 0 || s.frame >= frames || (s.timecode != 0 && s.timecode != 1))
            goto done;
    }
    for (i32 i = 0; i < frames; i++)
        if (plan->frame_map[i] < -1 || plan->frame_map[i] >= frames)
            goto done;
    for (i32 i = 0; i < extras; i++)
        if (!name_ok(plan->extras[i].name, sizeof plan->extras[i].name))
            goto done;
    plan->slot_count = plan->slot_cap = slots;
    plan->frame_count = frames;
    plan->extra_count = plan->extra_cap = extras;
    plan->export_code = (i32)vx_le32(head + 40);
    rc = 0;
done:
    close(fd);
    if (rc != 0)
        plan_free(plan);
    return rc;
}

int plan_get(const char16_t *clip, const char16_t *cache_dir, int *cancel, ClipPlan *plan)
{
    ClipIdentity id;
    char16_t bin[PLAN_FILE_UNITS];
    if (plan_start(clip, cache_dir, plan, &id, bin) != 0 || plan_make_cache_folder(plan) != 0)
        return -1;
    if (try_cache(bin, &id, plan))
        return 0;
    const int rc = plan_build(clip, 0, nullptr, nullptr, cancel, plan);
    if (rc == 0)
        plan_write(bin, &id, plan);
    return rc;
}

int plan_load_cached(const char16_t *clip, const char16_t *cache_dir, ClipPlan *plan)
{
    ClipIdentity id;
    char16_t bin[PLAN_FILE_UNITS];
    if (plan_start(clip, cache_dir, plan, &id, bin) != 0)
        return -1;
    if (try_cache(bin, &id, plan))
        return 0;
    vx_err(plan->err, sizeof plan->err, "no cached plan");
    return -1;
}

int plan_build_fast(const char16_t *clip, const char16_t *cache_dir, ClipPlan *plan)
{
    const double t0 = vx_clock_ms();
    memset(plan, 0, sizeof *plan);
    if (plan_paths(clip, cache_dir, plan, nullptr) != 0) {
        vx_err(plan->err, sizeof plan->err, "cannot create the cache folder");
        return -1;
    }
    if (plan_make_cache_folder(plan) != 0)
        return -1;
    const int rc = plan_build(clip, 1, nullptr, nullptr, nullptr, plan);
    if (rc != 0) {
        plan_free(plan);
        return rc;
    }
    plan->fast = 1;
    plan->export_ms = vx_clock_ms() - t0;
    return 0;
}

i64 plan_slots_differ(const ClipPlan *a, const ClipPlan *b)
{
    if (a->slot_count != b->slot_count)
        return a->slot_count > b->slot_count ? a->slot_count : b->slot_count;
    i64 n = 0;
    for (i64 i = 0; i < a->slot_count; i++) {
        const PlanSlot &x = a->slots[i], &y = b->slots[i];
        if (strncmp(x.name, y.name, sizeof x.name) != 0 || x.size != y.size || x.frame != y.frame ||
            x.timecode != y.timecode)
            n++;
    }
    return n;
}

void plan_free(ClipPlan *plan)
{
    if (!plan)
        return;
    free(plan->slots);
    free(plan->frame_map);
    free(plan->extras);
    plan->slots = nullptr;
    plan->frame_map = nullptr;
    plan->extras = nullptr;
    plan->slot_count = plan->slot_cap = 0;
    plan->frame_count = 0;
    plan->extra_count = plan->extra_cap = 0;
}

void plan_clip_name(const char16_t *path, char *out, int size)
{
    if (!out || size <= 0)
        return;
    out[0] = 0;
    if (!path)
        return;
    const char16_t *base = path;
    for (const char16_t *p = path; *p; p++)
        if (*p == u'/' || *p == u'\\')
            base = p + 1;
    size_t n = disk_u16_len(base);
    // A final ".lirvo" in any case goes; a name that is only that stays.
    static const char16_t ext[] = u".lirvo";
    if (n >= 7) {
        bool match = true;
        for (int i = 0; i < 6 && match; i++)
            match = disk_u16_fold(base[n - 6 + i]) == ext[i];
        if (match)
            n -= 6;
    }
    char16_t name[PLAN_CLIP_PATH_UNITS];
    disk_u16_ncopy(name, PLAN_CLIP_PATH_UNITS, base, n);
    disk_u16_to_utf8(out, (size_t)size, name);
}

int plan_extra_path(const ClipPlan *plan, int index, char *out, int size)
{
    if (size <= 0)
        return -1;
    out[0] = 0;
    char dir[PLAN_UTF8_PATH_BYTES];
    if (index < 0 || index >= plan->extra_count || !plan->extras ||
        !name_ok(plan->extras[index].name, sizeof plan->extras[index].name) ||
        plan_path_utf8(plan->cache_dir, dir, sizeof dir) != 0)
        return -1;
    const int n = vx_snprintf_c(out, (size_t)size, "%s/%s", dir, plan->extras[index].name);
    if (n < 0 || n >= size) {
        out[0] = 0;
        return -1;
    }
    return 0;
}

int plan_open_clip(const char16_t *path, ClipContext *ctx, int *fd_out, char *err, int errlen)
{
    *fd_out = -1;
    memset(ctx, 0, sizeof *ctx);
    char p[PLAN_UTF8_PATH_BYTES];
    const int fd = plan_path_utf8(path, p, sizeof p) == 0 ? open(p, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        vx_err(err, errlen, "cannot open the clip");
        return -1;
    }
    LirvoOpenOptions opts;
    memset(&opts, 0, sizeof opts);
    opts.cache_folder = "";
    disk_pool_threads_begin();
    const int rc = clip_open(ctx, fd, CLIP_OPEN_LIRVO, &opts);
    disk_pool_threads_end();
    if (rc != 0) {
        vx_err(err, errlen, "%s", ctx->error[0] ? ctx->error : "cannot open the clip");
        clip_close(ctx);
        close(fd);
        return -1;
    }
    *fd_out = fd;
    return 0;
}
