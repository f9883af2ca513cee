// The mount: clip registry, plan and check workers, notifications, the main
// loop and the orderly stop.
#include "disk/disk_mount.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

#include "disk/config/disk_config.h"
#include "disk/config/disk_exit.h"
#include "disk/config/disk_text.h"
#include "disk/disk_fs.h"
#include "disk/disk_mount_internal.h"
#include "disk/disk_print.h"
#include "disk/disk_watch.h"
#include "disk/plan.h"
#include "disk/plan_internal.h"
#include "disk/slot_build.h"
#include "disk/slot_cache.h"
#include "platform/vx_fuse.h"
#include "platform/vx_named.h"
#include "platform/vx_thread.h"

namespace {

constexpr u64 SETTLED_100NS = 20000000ull;  // a clip untouched for 2 s counts as complete
constexpr int PLAN_WORKERS = 2;
constexpr int LOOP_MS = 500;
// How long the stop waits for closes the kernel has already queued.
constexpr int RELEASE_WAIT_MS = 5000;
constexpr int STATS_EVERY = 10;
// Request threads: a read may wait for its clip's checked plan as long as the
// check pass runs, and the others go on meanwhile.
constexpr int FUSE_THREADS = 64;
// No more builds run at once than the request threads and the read-ahead
// workers (64 at most) ask for: a clip's decoder instances beyond that are
// never used, and each costs its record whether used or not (a pool of a
// few hundred thousand is gigabytes, and one that cannot be had at all
// hides the clip).
constexpr int MAX_BUILD_THREADS = FUSE_THREADS + 64;
constexpr u64 CACHE_MB = 1024;
// A disk that starts waits this long for another one's start to end.
constexpr int START_LOCK_WAIT_MS = 10000;

MountGlobals g_mount;

u64 now_100ns()
{
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return disk_time_100ns(t);
}

// Appends to a queue (lock held).
template <ClipRecord *ClipRecord::*Next>
void push(ClipRecord **head, ClipRecord **tail, ClipRecord *r)
{
    r->*Next = nullptr;
    if (*tail)
        (*tail)->*Next = r;
    else
        *head = r;
    *tail = r;
    disk_state().work_cv.notify_all();
}


void check_queue_push(ClipRecord *r)
{
    r->in_check = 1;
    push<&ClipRecord::next_check>(&g_mount.check_head, &g_mount.check_tail, r);
}

template <ClipRecord *ClipRecord::*Next>
void unlink(ClipRecord **head, ClipRecord **tail, ClipRecord *r)
{
    ClipRecord *prev = nullptr;
    for (ClipRecord *x = *head; x; prev = x, x = x->*Next) {
        if (x != r)
            continue;
        if (prev)
            prev->*Next = x->*Next;
        else
            *head = x->*Next;
        if (*tail == x)
            *tail = prev;
        x->*Next = nullptr;
        return;
    }
}

// The last-write time and the identity of a clip file.
int clip_stat(const char *path, ClipIdentity *id, u64 *last_write)
{
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        memset(id, 0, sizeof *id);
        return -1;
    }
    id->size = (i64)st.st_size;
    id->mtime = disk_time_100ns(st.st_mtim);
    if (last_write)
        *last_write = id->mtime;
    return 0;
}

int check_delay_ms()
{
    // Test seam: holds the check pass back (until a reader waits for it) so
    // that a test can read a frame of the fast plan that needs the full plan.
    const char *v = getenv("DNGDISK_CHECK_DELAY_MS");
    return v ? atoi(v) : 0;
}

void plan_one(ClipRecord *r)
{
    MountGlobals &m = g_mount;
    ClipIdentity first;
    clip_stat(r->path, &first, nullptr);
    ClipPlan *plan = (ClipPlan *)calloc(1, sizeof(ClipPlan));
    NameIndex *index = nullptr;
    SlotBuilderPool *pool = nullptr;
    int fast = 0;
    if (plan) {
        if (plan_load_cached(r->path16, m.cache, plan) != 0) {
            const int rc = plan_build_fast(r->path16, m.cache, plan);
            fast = rc == 0 && plan->export_code == 0;
            if (!fast) {
                plan_free(plan);
                plan_get(r->path16, m.cache, &r->gone, plan);
            }
        }
    }
    const i64 files = plan ? plan->slot_count + plan->extra_count : 0;
    const double ms = plan ? plan->export_ms : 0;
    char err[PLAN_ERROR_BYTES] = "out of memory";
    if (plan)
        memcpy(err, plan->err, sizeof err);
    if (plan && plan->export_code == 0 && plan->slots) {
        index = name_index_create(plan);
        if (index)
            pool = slot_pool_create(r->path16, m.threads, m.inst_cores);
        // The export copies the frames of a RAW-ZIP archive, which a
        // .lirvo name may hide; the slot builder decodes .lirvo frames
        // alone, so such a clip would list DNGs that never read.
        if (pool && slot_pool_can_build(pool) == 0) {
            vx_err(err, sizeof err, "not a .lirvo recording: its DNGs cannot be built");
            slot_pool_free(pool);
            pool = nullptr;
        }
        if (index && !pool) {
            name_index_free(index);
            index = nullptr;
        }
    }
    ClipIdentity second;
    u64 last_write = 0;
    clip_stat(r->path, &second, &last_write);

    int ready = 0;
    char disk_path[DISK_PATH_BYTES];
    {
        std::unique_lock<std::shared_mutex> lk(disk_state().lock);
        r->last_write = last_write;
        r->identity = first;
        if (r->gone) {
            if (pool)
                slot_pool_close_all(pool);
            // Nothing of a gone record is read again but its fields.
            r->pool = pool;
            r->index = index;
            r->plan = index ? &index->plan : nullptr;
        } else if (pool && (second.size != first.size || second.mtime != first.mtime)) {
            // Changed while it was planned: planned again once it settles.
            slot_pool_free(pool);
            name_index_free(index);
            pool = nullptr;
            index = nullptr;
            r->state = CLIP_WAITING;
            r->settle = 0;
            r->identity = second;
        } else {
            r->pool = pool;
            r->index = index;
            r->plan = index ? &index->plan : nullptr;
            r->state = pool ? CLIP_READY : CLIP_FAILED;
            ready = pool != nullptr;
            if (ready && fast)
                check_queue_push(r);
        }
        memcpy(disk_path, r->disk_path, sizeof disk_path);
    }
    if (ready)
        disk_notify(disk_path);
    disk_print(stderr, "[dngdisk] %s: %s (%lld files, %.0f ms)%s%s\n", r->path,
               ready ? (fast ? "ready, fast plan" : "ready") : "skipped", (long long)files, ms,
               err[0] ? " \xE2\x80\x94 " : "", err);
    if (plan && !index)
        plan_free(plan);
    free(plan);
}

void check_one(ClipRecord *r)
{
    MountGlobals &m = g_mount;
    NameIndex *old;
    {
        std::shared_lock<std::shared_mutex> lk(disk_state().lock);
        old = r->index;
    }
    // A reader waiting for the checked plan ends the hold at once.
    const int delay = check_delay_ms();
    const u64 waits = m.waits.load();
    for (int waited = 0; waited < delay && !m.stop.load() &&
                         !__atomic_load_n(&r->gone, __ATOMIC_RELAXED) && m.waits.load() == waits;
         waited += 10)
        usleep(10000);
    ClipPlan *plan = (ClipPlan *)calloc(1, sizeof(ClipPlan));
    int rc = -1;
    if (plan && old)
        rc = plan_check(r->path16, m.cache, &old->plan, &r->gone, plan);
    NameIndex *index = nullptr;
    if (rc == 0 && plan->export_code == 0)
        index = name_index_create(plan);
    char err[PLAN_ERROR_BYTES] = "";
    if (plan)
        memcpy(err, plan->err, sizeof err);
    else
        vx_snprintf_c(err, sizeof err, "out of memory");
    const char *status = "ok";
    i64 differ = -1;
    char disk_path[DISK_PATH_BYTES];
    bool gone;
    if (!index) {
        {
            std::unique_lock<std::shared_mutex> lk(disk_state().lock);
            gone = r->gone;
            if (!gone) {
                r->state = CLIP_FAILED;
                disk_state().plan_cv.notify_all();
            }
            memcpy(disk_path, r->disk_path, sizeof disk_path);
        }
        if (!gone)
            disk_notify(disk_path);
        status = gone ? "cancelled (clip gone)" : "failed";
    } else {
        differ = plan_slots_differ(&old->plan, &index->plan);
        {
            std::unique_lock<std::shared_mutex> lk(disk_state().lock);
            gone = r->gone;
            if (!gone) {
                index->previous = old;
                if (differ == 0)
                    slot_cache_rekey(&old->plan, &index->plan);
                r->index = index;
                r->plan = &index->plan;
                disk_state().plan_cv.notify_all();
            }
            memcpy(disk_path, r->disk_path, sizeof disk_path);
        }
        if (gone) {
            name_index_free(index);
            index = nullptr;
            status = "cancelled (clip gone)";
        } else {
            // New extras appear, DNGs whose size changed are renewed.
            char p[DISK_PATH_BYTES];
            for (int k = old->plan.extra_count; k < index->plan.extra_count; k++)
                if (vx_snprintf_c(p, sizeof p, "%s/%s", disk_path, index->plan.extras[k].name) < (int)sizeof p)
                    disk_notify(p);
            for (i64 k = 0; differ && k < old->plan.slot_count && k < index->plan.slot_count; k++)
                if (old->plan.slots[k].size != index->plan.slots[k].size &&
                    vx_snprintf_c(p, sizeof p, "%s/%s", disk_path, index->plan.slots[k].name) < (int)sizeof p)
                    disk_notify(p);
        }
    }
    const ClipPlan *shown = index ? &index->plan : plan;
    const bool crc = shown && shown->crc_checked;
    disk_print(stderr,
               "[dngdisk] %s: checked %s (%s %.0f ms, %.2f GB, %d bad frames), fast plan differed in %lld slots%s%s\n",
               r->path, status, crc ? "CRC" : "full decode", shown ? (crc ? shown->crc_ms : shown->export_ms) : 0.0,
               shown ? (double)shown->crc_bytes / 1e9 : 0.0, shown ? shown->bad_frames : 0, (long long)differ,
               err[0] ? " \xE2\x80\x94 " : "", err);
    if (plan)
        plan_free(plan);
    free(plan);
}

// Plan workers (kind 0) and the check worker (kind 1).
void *worker_main(void *arg)
{
    const bool check = arg != nullptr;
    MountGlobals &m = g_mount;
    DiskState &st = disk_state();
    for (;;) {
        ClipRecord *r;
        {
            std::unique_lock<std::shared_mutex> lk(st.lock);
            while (!m.stop.load() && !(check ? m.check_head : m.plan_head))
                st.work_cv.wait(lk);
            if (m.stop.load())
                return nullptr;
            // The worker holds the record while it plans or checks it outside
            // the lock: a drop meanwhile leaves it to the worker's release.
            if (check) {
                r = m.check_head;
                m.check_head = r->next_check;
                if (!m.check_head)
                    m.check_tail = nullptr;
                r->next_check = nullptr;
                r->in_check = 0;
            } else {
                r = m.plan_head;
                m.plan_head = r->next_plan;
                if (!m.plan_head)
                    m.plan_tail = nullptr;
                r->next_plan = nullptr;
            }
            clip_record_hold(r);
        }
        if (check)
            check_one(r);
        else
            plan_one(r);
        clip_record_release(r);
    }
}

void print_stats(u64 *last_sum)
{
    MountGlobals &m = g_mount;
    const u64 opens = m.opens.load(), reads = m.reads.load(), bytes = m.bytes.load(), waits = m.waits.load();
    const u64 builds = slot_cache_builds();
    const u64 sum = opens + reads + bytes + waits + builds;
    if (sum == *last_sum)
        return;
    *last_sum = sum;
    disk_print(stderr,
               "[dngdisk] DNG opens %lld, reads %lld, %.2f GB served, builds %lld (avg %.1f ms), waits for full plan "
               "%lld\n",
               (long long)opens, (long long)reads, (double)bytes / 1e9, (long long)builds,
               builds ? slot_cache_build_ms() / (double)builds : 0.0, (long long)waits);
}

i64 env_i64(const char *name, i64 fallback)
{
    const char *v = getenv(name);
    return v && *v ? strtoll(v, nullptr, 10) : fallback;
}

void trace_records()
{
    if (g_mount.trace_records)
        disk_print(stderr, "[trace] records %lld\n", (long long)g_mount.alive);
}

// Frees a record nothing holds any more (lock held exclusively): it is in
// neither the registry nor a queue, which hold it.
void record_free(ClipRecord *r)
{
    MountGlobals &m = g_mount;
    if (r->prev_all)
        r->prev_all->next_all = r->next_all;
    else
        m.all = r->next_all;
    if (r->next_all)
        r->next_all->prev_all = r->prev_all;
    m.alive--;
    slot_cache_forget(r);
    slot_pool_free(r->pool);
    name_index_free(r->index);
    free(r);
    trace_records();
}

// Every record left when the mount ends, held or not: no thread runs and
// no file is open any more.
void free_registry()
{
    MountGlobals &m = g_mount;
    for (ClipRecord *r = m.all; r;) {
        ClipRecord *next = r->next_all;
        slot_pool_free(r->pool);
        name_index_free(r->index);
        free(r);
        r = next;
    }
    free(m.by_key);
    m.by_key = nullptr;
    m.by_key_mask = 0;
    m.registered = 0;
    m.alive = 0;
    m.all = m.registry = m.plan_head = m.plan_tail = m.check_head = m.check_tail = nullptr;
}

}  // namespace

MountGlobals &disk_mount_globals()
{
    return g_mount;
}

void clip_record_hold(ClipRecord *r)
{
    __atomic_add_fetch(&r->holds, 1, __ATOMIC_RELAXED);
}

void clip_record_release_locked(ClipRecord *r)
{
    if (r && __atomic_sub_fetch(&r->holds, 1, __ATOMIC_RELAXED) == 0)
        record_free(r);
}

void clip_record_release(ClipRecord *r)
{
    if (!r)
        return;
    std::unique_lock<std::shared_mutex> lk(disk_state().lock);
    clip_record_release_locked(r);
}

void clip_queue_plan(ClipRecord *r)
{
    r->state = CLIP_QUEUED;
    r->settle = 0;
    push<&ClipRecord::next_plan>(&g_mount.plan_head, &g_mount.plan_tail, r);
}

int clip_identity_of(const char *path, ClipIdentity *id)
{
    return clip_stat(path, id, nullptr);
}

void disk_notify(const char *disk_path)
{
    if (disk_path && disk_path[0])
        vx_fuse_notify(g_mount.fuse.load(), disk_path);
}

void disk_request_exit(int code)
{
    g_mount.exit_code.store(code);
    disk_request_stop();
}

void disk_request_stop()
{
    g_mount.stop.store(1);
    DiskState &st = disk_state();
    std::unique_lock<std::shared_mutex> lk(st.lock);
    st.work_cv.notify_all();
    st.plan_cv.notify_all();
}

void disk_path_of(const char *real_path, char *out, int size)
{
    out[0] = 0;
    const DiskFolders *f = g_mount.folders;
    for (int i = 0; f && i < f->count; i++) {
        const DiskFolder &d = f->items[i];
        if (!d.current_path[0] || d.removed)
            continue;
        char base[DISK_PATH_BYTES];
        disk_u16_to_utf8(base, sizeof base, d.current_path);
        const size_t n = strlen(base);
        if (strncmp(real_path, base, n) != 0 || (real_path[n] != '/' && real_path[n] != 0))
            continue;
        char name[DISK_NAME_UNITS * 3];
        disk_u16_to_utf8(name, sizeof name, d.name);
        const int len = vx_snprintf_c(out, (size_t)size, "/%s%s", name, real_path + n);
        if (len < 0 || len >= size) {
            out[0] = 0;
            return;
        }
        if (len > 6 + 1 && strcasecmp(out + len - 6, ".lirvo") == 0)
            out[len - 6] = 0;
        return;
    }
}

// FNV-1a over the folded units of a path: equal for spellings that differ
// only in case.
static u64 fold_key(const char16_t *path)
{
    u64 h = 0x14650fb0739d0383ull;
    for (; *path; path++) {
        h ^= (u64)disk_u16_fold(*path);
        h *= 0x100000001b3ull;
    }
    return h;
}

// 1 when two spellings of a path lead to one directory entry, links not
// followed, or when neither leads to any (the file went away).
static bool same_entry(const char *a, const char *b)
{
    struct stat sa, sb;
    const bool has_a = lstat(a, &sa) == 0, has_b = lstat(b, &sb) == 0;
    if (!has_a || !has_b)
        return !has_a && !has_b;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Links a registered record into its chain, newest first as in the
// registry. The chains double once they hold more records than there are
// chains (a failed doubling keeps them, only longer). -1 when there are no
// chains and none can be made.
static int key_link(ClipRecord *r)
{
    MountGlobals &m = g_mount;
    const u64 chains = m.by_key ? m.by_key_mask + 1 : 0;
    if ((u64)m.registered >= chains) {
        const u64 grown = chains ? chains * 2 : 64;
        ClipRecord **table = (ClipRecord **)calloc(grown, sizeof *table);
        if (!table && !m.by_key)
            return -1;
        if (table) {
            // A chain splits in two, each keeping its order.
            for (u64 b = 0; b < chains; b++) {
                ClipRecord **tail[2] = {&table[b], &table[b + chains]};
                for (ClipRecord *x = m.by_key[b], *next; x; x = next) {
                    next = x->next_key;
                    const int high = (x->fold_key & (grown - 1)) >= chains;
                    x->next_key = nullptr;
                    *tail[high] = x;
                    tail[high] = &x->next_key;
                }
            }
            free(m.by_key);
            m.by_key = table;
            m.by_key_mask = grown - 1;
        }
    }
    ClipRecord **head = &m.by_key[r->fold_key & m.by_key_mask];
    r->next_key = *head;
    *head = r;
    m.registered++;
    return 0;
}

static void key_unlink(ClipRecord *r)
{
    MountGlobals &m = g_mount;
    if (!m.by_key)
        return;
    for (ClipRecord **at = &m.by_key[r->fold_key & m.by_key_mask]; *at; at = &(*at)->next_key)
        if (*at == r) {
            *at = r->next_key;
            r->next_key = nullptr;
            m.registered--;
            return;
        }
}

ClipRecord *clip_registry_lookup(const char *clip_path)
{
    // Every spelling of a path that differs only in case is in one chain,
    // the spelling itself too (a record's path always converts).
    char16_t u[PLAN_CLIP_PATH_UNITS];
    if (!g_mount.by_key || disk_u16_from_utf8(u, PLAN_CLIP_PATH_UNITS, clip_path, strlen(clip_path)) <= 0)
        return nullptr;
    const u64 key = fold_key(u);
    ClipRecord *chain = g_mount.by_key[key & g_mount.by_key_mask];
    for (ClipRecord *r = chain; r; r = r->next_key)
        if (!strcmp(r->path, clip_path))
            return r;
    // On a volume that ignores case (a camera card) one clip file answers to
    // every spelling: a listing meets it as X.LIRVO, a lookup of the name X
    // reaches it as X.lirvo, and a watcher reports a change under the
    // spelling it was made by. All of them are one record, so that a change
    // seen under one spelling ends the plan served under another. Where case
    // counts, x.lirvo and x.LIRVO are two entries and two records.
    for (ClipRecord *r = chain; r; r = r->next_key)
        if (r->fold_key == key && disk_u16_casecmp(r->path16, u) == 0 && same_entry(r->path, clip_path))
            return r;
    return nullptr;
}

ClipRecord *clip_registry_find(const char *clip_path)
{
    MountGlobals &m = g_mount;
    if (ClipRecord *found = clip_registry_lookup(clip_path))
        return found;
    const size_t n = strlen(clip_path);
    if (n >= (size_t)DISK_PATH_BYTES)
        return nullptr;
    ClipRecord *r = (ClipRecord *)calloc(1, sizeof(ClipRecord));
    if (!r)
        return nullptr;
    memcpy(r->path, clip_path, n + 1);
    if (disk_u16_from_utf8(r->path16, PLAN_CLIP_PATH_UNITS, clip_path, n) <= 0 ||
        disk_u16_len(r->path16) >= (size_t)PLAN_CLIP_PATH_UNITS - 1) {
        free(r);
        return nullptr;
    }
    r->fold_key = fold_key(r->path16);
    if (key_link(r) != 0) {
        free(r);
        return nullptr;
    }
    disk_path_of(clip_path, r->disk_path, sizeof r->disk_path);
    r->next = m.registry;
    r->prev = nullptr;
    if (m.registry)
        m.registry->prev = r;
    m.registry = r;
    r->next_all = m.all;
    if (m.all)
        m.all->prev_all = r;
    m.all = r;
    r->holds = 1;  // the registry's
    m.alive++;
    trace_records();
    // Settled at first sight: old enough to be complete. Linux has no
    // share modes that would show a writer, so the age alone decides here.
    u64 last_write = 0;
    if (clip_stat(clip_path, &r->identity, &last_write) == 0 && last_write + SETTLED_100NS < now_100ns())
        clip_queue_plan(r);
    else
        r->state = CLIP_WAITING;
    return r;
}

int clip_registry_drop(ClipRecord *r)
{
    MountGlobals &m = g_mount;
    const int was_ready = r->state == CLIP_READY;
    // Out of the registry in one step (a record dropped before is in it no
    // more): dropping every clip of a folder takes time in proportion to
    // the clips, not their square.
    if (r->prev || m.registry == r) {
        if (r->prev)
            r->prev->next = r->next;
        else
            m.registry = r->next;
        if (r->next)
            r->next->prev = r->prev;
    }
    r->next = nullptr;
    r->prev = nullptr;
    key_unlink(r);
    // Only a queued record can be in the plan queue, and only one marked
    // for the check in the check queue: the others are not looked for there.
    if (r->state == CLIP_QUEUED)
        unlink<&ClipRecord::next_plan>(&m.plan_head, &m.plan_tail, r);
    if (r->in_check)
        unlink<&ClipRecord::next_check>(&m.check_head, &m.check_tail, r);
    r->in_check = 0;
    disk_print(stderr, "[dngdisk] %s: gone\n", r->path);
    __atomic_store_n(&r->gone, 1, __ATOMIC_RELAXED);
    r->state = CLIP_FAILED;
    if (r->pool)
        slot_pool_close_all(r->pool);
    disk_state().plan_cv.notify_all();
    clip_record_release_locked(r);
    return was_ready;
}

namespace {

// Locks the folder that holds the drive folders from the look at the
// letter to the end of the mount, so that two disks starting on one letter
// at once do not both find it free and mount one over the other. The lock's
// descriptor, or -1 (the start goes on unlocked) when the folder cannot be
// opened or another start holds it longer than START_LOCK_WAIT_MS.
int lock_drive_starts(const char *mount_point)
{
    char base[DISK_PATH_BYTES];
    vx_snprintf_c(base, sizeof base, "%s", mount_point);
    char *slash = strrchr(base, '/');
    if (!slash || slash == base)
        return -1;
    *slash = 0;
    return disk_dir_lock(base, START_LOCK_WAIT_MS);
}

}  // namespace

int disk_mount(char16_t letter, DiskFolders *folders, const char16_t *cache_dir, int threads,
               const DiskRunConfig *run)
{
    MountGlobals &m = g_mount;
    DiskState &st = disk_state();
    m.folders = folders;
    m.run = run;
    m.exit_code.store(0);
    disk_u16_copy(m.cache, PLAN_DIR_UNITS, cache_dir);
    m.threads = threads >= 1 ? threads : vx_cpu_count();
    if (m.threads > MAX_BUILD_THREADS) {
        disk_print(stderr, "[dngdisk] build threads %d: no more than %d build at once\n", m.threads,
                   MAX_BUILD_THREADS);
        m.threads = MAX_BUILD_THREADS;
    }
    m.inst_cores = (int)env_i64("DNGDISK_INST_CORES", SLOT_DEFAULT_INST_CORES);
    m.trace_slot = env_i64("DNGDISK_TRACE", -1);
    // Test seam: the count of records alive, printed as it changes.
    m.trace_records = env_i64("DNGDISK_TRACE_RECORDS", 0) != 0;
    m.mount_time = now_100ns();
    m.stop.store(0);
    m.handles.store(0);
    const int ahead = (int)env_i64("DNGDISK_AHEAD", m.threads);

    // The log goes to standard error, which may be a pipe whose reader ends
    // (`2>&1 | tee`, a terminal's pager): a line that cannot be written is
    // lost, and the disk goes on serving the files open on it instead of
    // ending by SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    // Signals are taken by the main loop alone: every thread started from
    // here on inherits the blocked set.
    sigset_t sigs, old_sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &sigs, &old_sigs);

    char mount_point[DISK_PATH_BYTES];
    char err[256];
    char drive[8];
    vx_snprintf_c(drive, sizeof drive, "%c:", (char)(letter < 128 ? letter : '?'));
    if (disk_drive_path(letter, mount_point, sizeof mount_point) != 0) {
        disk_print(stderr, "[dngdisk] mount failed: no folder for drive %s\n", drive);
        pthread_sigmask(SIG_SETMASK, &old_sigs, nullptr);
        return DNGDISK_EXIT_MOUNT_FAILED;
    }
    const int start_lock = lock_drive_starts(mount_point);
    // A mount a disk killed earlier left behind answers nothing: it is
    // replaced, so that a restarted disk comes back on its letter.
    if (disk_drive_left_over(letter)) {
        if (vx_fuse_detach(mount_point, err, sizeof err) == 0)
            disk_print(stderr, "[dngdisk] %s: the mount of a disk that ended without unmounting was removed\n",
                       mount_point);
        else
            disk_print(stderr, "[dngdisk] %s: a left-over mount cannot be removed (%s)\n", mount_point, err);
    }
    if (disk_drive_in_use(letter)) {
        disk_print(stderr, "[dngdisk] mount failed: %s is already a mount point\n", mount_point);
        disk_config_unlock(start_lock);
        pthread_sigmask(SIG_SETMASK, &old_sigs, nullptr);
        return DNGDISK_EXIT_LETTER_BUSY;
    }
    if (vx_fuse_available(err, sizeof err) != 0) {
        disk_print(stderr, "[dngdisk] mount failed: %s is not available\n", err);
        disk_config_unlock(start_lock);
        pthread_sigmask(SIG_SETMASK, &old_sigs, nullptr);
        return DNGDISK_EXIT_NO_DOKANY;
    }
    mkdir(mount_point, 0700);

    // A folder past the watcher slots would be shown with its changes never
    // followed (a clip replaced would keep its old plan): it is left out, as
    // an edit of the list leaves it out. The file keeps it.
    for (int i = DISK_WATCH_SLOTS; i < folders->count; i++)
        disk_print(stderr, "[dngdisk] folder %s: not added (%d folders at most)\n",
                   DiskU8(folders->items[i].name).c_str(), DISK_WATCH_SLOTS);
    if (folders->count > DISK_WATCH_SLOTS)
        folders->count = DISK_WATCH_SLOTS;
    {
        std::unique_lock<std::shared_mutex> lk(st.lock);
        disk_folders_resolve(folders);
    }
    for (int i = 0; i < folders->count; i++)
        disk_print(stderr, "[dngdisk] folder %s: %s\n", DiskU8(folders->items[i].name).c_str(),
                   folders->items[i].current_path[0] ? DiskU8(folders->items[i].current_path).c_str() : "offline");

    VxThread workers[PLAN_WORKERS + 1] = {};
    for (int i = 0; i < PLAN_WORKERS; i++)
        vx_thread_start(&workers[i], 0, worker_main, nullptr);
    vx_thread_start(&workers[PLAN_WORKERS], 0, worker_main, (void *)1);
    if (ahead > 0)
        slot_ahead_start(m.threads);
    disk_print(stderr, "[dngdisk] build threads %d (decode pool %d each), read-ahead %d slots, cache %llu MB\n",
               m.threads, m.inst_cores, ahead, (unsigned long long)CACHE_MB);

    // Run mode's stop event, made anew (not set) for this mount.
    VxNamedEvent *stop_event = nullptr;
    if (run && run->stop_name[0] && !(stop_event = vx_named_event_create(run->stop_name, err, sizeof err)))
        disk_print(stderr, "[dngdisk] no stop object (%s): only signals stop the disk\n", err);

    int code = DNGDISK_EXIT_OK;
    VxFuse *fuse = vx_fuse_mount(mount_point, disk_fs_operations(), nullptr,
                                 "ro,fsname=orvistudio,subtype=dngdisk", FUSE_THREADS, err, sizeof err);
    // The mount is in the table now: a later start finds the letter taken.
    disk_config_unlock(start_lock);
    if (!fuse) {
        disk_print(stderr, "[dngdisk] mount failed: %s\n", err);
        code = DNGDISK_EXIT_MOUNT_FAILED;
    } else {
        m.fuse.store(fuse);
        disk_print(stderr, "[dngdisk] mounted %s\n", mount_point);
        disk_watchers_start(run);
        u64 last_sum = 0;
        struct timespec wait = {0, LOOP_MS * 1000000L};
        for (int pass = 1; !m.stop.load() && vx_fuse_running(fuse); pass++) {
            if (sigtimedwait(&sigs, nullptr, &wait) > 0)
                disk_request_stop();
            if (vx_named_event_is_set(stop_event)) {
                disk_print(stderr, "[dngdisk] stop requested\n");
                disk_request_stop();
            }
            if (pass % STATS_EVERY == 0)
                print_stats(&last_sum);
        }
        print_stats(&last_sum);
        code = m.exit_code.load();
    }

    // The stop: every clip is cancelled, every waiter woken, the watchers
    // (which notify the file system) joined, the file system unmounted and
    // every thread joined before anything is freed.
    disk_request_stop();
    disk_watchers_stop();
    {
        std::unique_lock<std::shared_mutex> lk(st.lock);
        for (ClipRecord *r = m.all; r; r = r->next_all) {
            __atomic_store_n(&r->gone, 1, __ATOMIC_RELAXED);
            if (r->pool)
                slot_pool_close_all(r->pool);
        }
        st.plan_cv.notify_all();
        st.cache_cv.notify_all();
    }
    // Files and folders closed just before the stop have their release on
    // its way: it is served before the unmount, which would drop it with
    // the handle. A program that keeps a file open holds the stop no longer
    // than the bound.
    for (int waited = 0; fuse && m.handles.load() > 0 && vx_fuse_running(fuse) && waited < RELEASE_WAIT_MS;
         waited += 10) {
        const struct timespec step = {0, 10 * 1000000L};
        nanosleep(&step, nullptr);
    }
    // The plan and check workers notify the file system: they end (their
    // clips are cancelled) before it goes.
    for (VxThread &t : workers)
        vx_thread_join(&t);
    m.fuse.store(nullptr);
    vx_fuse_unmount(fuse);
    disk_fs_free_open();
    slot_ahead_stop();
    slot_cache_clear();
    free_registry();
    m.folders = nullptr;
    m.run = nullptr;
    vx_named_event_free(stop_event);
    disk_print(stderr, "[dngdisk] unmounted (exit %d)\n", code);
    pthread_sigmask(SIG_SETMASK, &old_sigs, nullptr);
    return code;
}
