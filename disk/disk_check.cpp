// The self-tests: the real export captured through pipes against the disk's
// files, and the fast and checked plans against a full plan.
#include "disk/disk_check.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "core/clip/export/export.h"
#include "core/develop/sha256.h"
#include "disk/config/disk_exit.h"
#include "disk/config/disk_text.h"
#include "disk/disk_print.h"
#include "disk/plan.h"
#include "disk/plan_internal.h"
#include "disk/slot_build.h"
#include "platform/vx_file.h"
#include "platform/vx_thread.h"

namespace {

// First buffer of a captured file. It doubles from here (32, 64, 128 MiB) whenever less than
// CAPTURE_READ_BYTES is free.
constexpr u64 CAPTURE_START_BYTES = 32ull << 20;
constexpr u64 CAPTURE_READ_BYTES = 1ull << 20;
constexpr int PIPE_BYTES = 1 << 20;
constexpr int CAPTURED_START = 1024;
constexpr int REPORTED_DIFFERENCES = 10;
constexpr int REPORTED_SLOT_DIFFS = 5;

// Ceiling for one capture buffer, 0 for none. It is held against the next buffer size, not the
// bytes captured: a limit of 40 MiB allows the first 32 MiB buffer and refuses the step to 64. It
// guards no other data, so relaxed access is enough.
std::atomic<u64> capture_limit{0};

// One file the export writes, while it is open.
struct Capture {
    // -1 marks an end that is not open; capture_free closes only the others.
    int read_fd = -1, write_fd = -1;
    // The reader thread owns buf, len, cap and failed until it is joined. The other functions look
    // at them only after the join, which is why there is no lock.
    u8 *buf = nullptr;
    u64 len = 0, cap = 0;
    int failed = 0;  // the buffer could not grow, or a read failed
    VxThread reader = {};
    char name[PLAN_EXTRA_NAME_BYTES];
    Capture *next = nullptr;
};

// One file the export finished.
struct CapturedFile {
    char name[PLAN_EXTRA_NAME_BYTES];
    u64 size;
    char sha[65];
    int failed;  // not captured whole: always a difference
};

// The sink's user data during one export. Entries join files in the order the export closes them,
// and disk_check later matches them by index with the plan. Neither list is locked, so the sink
// callbacks must not run at the same time.
struct CheckState {
    Capture *open = nullptr;  // files handed out and not closed yet
    CapturedFile *files = nullptr;
    int count = 0, cap = 0;
    int out_of_memory = 0;
};

// Reads the pipe to its end. When the buffer cannot grow the rest is still
// read and dropped, so the export never blocks on a full pipe; the file
// then counts as failed.
void *reader_main(void *arg)
{
    Capture *c = (Capture *)arg;
    // Read once per file, so a new limit does not affect a capture already running.
    const u64 limit = capture_limit.load(std::memory_order_relaxed);
    for (;;) {
        // Keeps a full read's worth of space free, so the read below cannot run past buf. The test
        // comes before the end of the file is known: a buffer with less than 1 MiB left must grow
        // even if no byte follows, and a refusal then fails the file.
        if (!c->failed && c->cap - c->len < CAPTURE_READ_BYTES) {
            const u64 want = c->cap ? c->cap * 2 : CAPTURE_START_BYTES;
            // When realloc fails the old block stays in c->buf, and capture_free releases it.
            u8 *grown = (limit && want > limit) ? nullptr : (u8 *)realloc(c->buf, want);
            if (grown) {
                c->buf = grown;
                c->cap = want;
            } else {
                c->failed = 1;
            }
        }
        u8 drop[4096];
        u8 *into = c->failed ? drop : c->buf + c->len;
        const size_t room = c->failed ? sizeof drop : CAPTURE_READ_BYTES;
        const ssize_t got = read(c->read_fd, into, room);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            c->failed = 1;
        // Zero is the end of the file, seen once the write end is closed. A read error also ends
        // the loop, with failed already set.
        if (got <= 0)
            break;
        if (!c->failed)
            c->len += (u64)got;
    }
    return nullptr;
}

void capture_free(Capture *c)
{
    // The write end has to close before the join, or the reader would wait for an end of file that
    // never comes. The read end closes after it, because the reader is still using it until then.
    if (c->write_fd >= 0)
        close(c->write_fd);
    // Also reached for a reader that never started and for one capture_close has joined already,
    // so the call must accept both.
    vx_thread_join(&c->reader);
    if (c->read_fd >= 0)
        close(c->read_fd);
    free(c->buf);
    delete c;
}

int capture_open(void *user, const char *name, const char *)
{
    CheckState *st = (CheckState *)user;
    int fds[2];
    // Close-on-exec keeps the write end out of programs started meanwhile; a copy held there would
    // delay the reader's end of file.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    // A larger pipe lets the export write a DNG in few round trips; a
    // refusal keeps the default size.
    fcntl(fds[1], F_SETPIPE_SZ, PIPE_BYTES);
    Capture *c = new (std::nothrow) Capture;
    if (!c) {
        close(fds[0]);
        close(fds[1]);
        st->out_of_memory = 1;
        return -1;
    }
    c->read_fd = fds[0];
    c->write_fd = fds[1];
    vx_snprintf_c(c->name, sizeof c->name, "%s", name);
    // Without its reader the file cannot be captured: the export's open
    // fails (and the check with it) rather than the program.
    if (vx_thread_start(&c->reader, 0, reader_main, c) != 0) {
        // c is not in the open list yet, so this is its only release; it closes both pipe ends
        // too.
        capture_free(c);
        return -1;
    }
    c->next = st->open;
    st->open = c;
    // The export writes to this descriptor, and capture_close finds the capture again by its
    // number.
    return c->write_fd;
}

// Adds a finished capture to files. It must run after the reader is joined, since it takes len,
// failed and the hash from the buffer.
int record(CheckState *st, const Capture *c)
{
    if (st->count == st->cap) {
        const int cap = st->cap ? st->cap * 2 : CAPTURED_START;
        // Through a separate pointer, so that on failure st->files still holds the old array for
        // check_state_free.
        CapturedFile *grown = (CapturedFile *)realloc(st->files, sizeof(CapturedFile) * (size_t)cap);
        if (!grown) {
            st->out_of_memory = 1;
            return -1;
        }
        st->files = grown;
        st->cap = cap;
    }
    CapturedFile &f = st->files[st->count++];
    memcpy(f.name, c->name, sizeof f.name);
    f.size = c->len;
    f.failed = c->failed;
    // An empty hash stays for a failed capture, whose buffer holds only part of the file.
    f.sha[0] = 0;
    if (!c->failed)
        sha256_hex(c->buf, c->len, f.sha);
    return 0;
}

int capture_close(void *user, int fd, int ok)
{
    CheckState *st = (CheckState *)user;
    Capture **at = &st->open;
    // at points to the link itself, so taking out the first capture needs no special case.
    while (*at && (*at)->write_fd != fd)
        at = &(*at)->next;
    Capture *c = *at;
    if (!c)
        return -1;
    *at = c->next;
    // End of file for the reader, then wait for it to take the rest.
    close(c->write_fd);
    // Stops capture_free from closing the number a second time, when it may already belong to
    // another file.
    c->write_fd = -1;
    vx_thread_join(&c->reader);
    // A file closed with ok 0 is dropped without an entry and without an error.
    const int rc = ok ? record(st, c) : 0;
    capture_free(c);
    return rc;
}

void check_state_free(CheckState *st)
{
    // Covers captures still open on an early exit; each is unlinked before it is freed.
    while (st->open) {
        Capture *c = st->open;
        st->open = c->next;
        capture_free(c);
    }
    free(st->files);
    st->files = nullptr;
}

// The whole file into a new buffer (*size_out bytes). Null when it cannot
// be read.
u8 *read_whole(const char *path, u64 *size_out)
{
    *size_out = 0;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    u8 *buf = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // The extra byte gives an empty file a real buffer, so null means failure only.
        buf = (u8 *)malloc((size_t)st.st_size + 1);
        if (buf && vx_pread(fd, buf, (u64)st.st_size, 0) != (int64_t)st.st_size) {
            free(buf);
            buf = nullptr;
        }
        if (buf)
            *size_out = (u64)st.st_size;
    }
    close(fd);
    return buf;
}

// The disk's file j of the plan: name, size and SHA-256 (empty when it
// could not be made).
struct DiskFile {
    const char *name;
    u64 size;
    char sha[65];
};

// Slots come first and are built in memory; the extras follow and are read from their files. buf
// and cap are kept between calls for slot_build to reuse, and the caller frees buf at the end.
void disk_file(SlotBuilderPool *pool, const ClipPlan *plan, i64 j, u8 **buf, i64 *cap, DiskFile *out)
{
    out->sha[0] = 0;
    out->size = 0;
    if (j < plan->slot_count) {
        out->name = plan->slots[j].name;
        i64 size = 0;
        // A missing pool or a failed build leaves the hash empty, which disk_check counts as a
        // difference.
        if (pool && slot_build(pool, plan, j, buf, cap, &size, nullptr) == 0) {
            out->size = (u64)size;
            sha256_hex(*buf, (size_t)size, out->sha);
        }
        return;
    }
    // With 100 slots, j 102 is extra 2.
    const int e = (int)(j - plan->slot_count);
    out->name = plan->extras[e].name;
    char path[PLAN_UTF8_PATH_BYTES];
    u64 size = 0;
    u8 *bytes = plan_extra_path(plan, e, path, sizeof path) == 0 ? read_whole(path, &size) : nullptr;
    if (bytes) {
        out->size = size;
        sha256_hex(bytes, (size_t)size, out->sha);
        free(bytes);
    }
}

int inst_cores()
{
    const char *v = getenv("DNGDISK_INST_CORES");
    // Unset or not a number gives 0.
    return v ? atoi(v) : 0;
}

// The differing count of one plan against the full plan, as --fastcheck
// reports it.
i64 plans_differ(const ClipPlan *p, const ClipPlan *full)
{
    // If either export failed, only the codes are compared: equal codes give 0, unequal ones 1.
    if (p->export_code != 0 || full->export_code != 0)
        return p->export_code != full->export_code ? 1 : 0;
    return plan_slots_differ(p, full);
}

i64 donors_differ(const ClipPlan *p, const ClipPlan *full)
{
    // Maps of different lengths are not compared entry by entry; the larger count is the result,
    // so 90 against 100 frames gives 100.
    if (p->frame_count != full->frame_count)
        return p->frame_count > full->frame_count ? p->frame_count : full->frame_count;
    i64 n = 0;
    for (i32 i = 0; i < p->frame_count; i++)
        n += p->frame_map[i] != full->frame_map[i];
    return n;
}

}  // namespace

void disk_check_set_capture_limit(u64 bytes)
{
    capture_limit.store(bytes, std::memory_order_relaxed);
}

int disk_check(const char16_t *clip, const char16_t *cache_dir)
{
    // Zeroed memory lets the exit path call plan_free on a plan that was never filled.
    ClipContext *ctx = (ClipContext *)calloc(1, sizeof(ClipContext));
    ExportReport *report = (ExportReport *)calloc(1, sizeof(ExportReport));
    ClipPlan *plan = (ClipPlan *)calloc(1, sizeof(ClipPlan));
    CheckState st;
    SlotBuilderPool *pool = nullptr;
    u8 *buf = nullptr;
    i64 cap = 0;
    // rc starts as failed, so an early jump to done reports failure. fd at 0 or above also tells
    // the exit path that the clip still has to be closed. The variables stand up here because a
    // goto may not jump over an initialised one.
    int rc = DNGDISK_EXIT_FAILED, fd = -1, export_code, disk_count, differ = 0;
    char err[PLAN_ERROR_BYTES];
    char name[EXPORT_NAME_BYTES];
    ExportSink sink;
    if (!ctx || !report || !plan) {
        disk_print(stderr, "out of memory\n");
        goto done;
    }
    if (plan_open_clip(clip, ctx, &fd, err, sizeof err) != 0) {
        if (fd < 0 && !strcmp(err, "cannot open the clip"))
            disk_print(stderr, "cannot open the clip\n");
        else
            disk_print(stderr, "clip: %s\n", err);
        goto done;
    }
    memset(&sink, 0, sizeof sink);
    sink.user = &st;
    sink.open = capture_open;
    sink.close = capture_close;
    plan_clip_name(clip, name, sizeof name);
    export_code = export_clip(ctx, name, &sink, report);
    // Files the export left open end here: their readers see end of file.
    while (st.open) {
        Capture *c = st.open;
        st.open = c->next;
        capture_free(c);
    }
    clip_close(ctx);
    close(fd);
    // The clip is closed already, so the exit path must not close it again.
    fd = -1;
    // Tested before the comparison, since a file lost for lack of memory would otherwise look like
    // a difference between export and disk.
    if (st.out_of_memory) {
        disk_print(stderr, "out of memory\n");
        goto done;
    }
    if (plan_get(clip, cache_dir, nullptr, plan) != 0) {
        disk_print(stderr, "plan: %s\n", plan->err);
        goto done;
    }
    // A code other than 0 on either side ends the check with the codes alone. The same failure on
    // both sides passes, and no files are compared.
    if (export_code != 0 || plan->export_code != 0) {
        const int same = export_code == plan->export_code;
        disk_print_out("{\"ev\":\"check\",\"exportCode\":%d,\"planCode\":%d,\"same\":%d}\n", export_code,
                       plan->export_code, same);
        rc = same ? DNGDISK_EXIT_OK : DNGDISK_EXIT_CODES_DIFFER;
        goto done;
    }
    disk_count = (int)(plan->slot_count + plan->extra_count);
    // Unequal counts add one difference, and the loop below still compares the files both sides
    // have: with 102 exported and 100 on the disk, the first 100.
    if (disk_count != st.count) {
        disk_print(stderr, "file count: export %d, disk %d\n", st.count, disk_count);
        differ++;
    }
    pool = slot_pool_create(clip, 1, inst_cores());
    // Files are paired by position, so the export has to close them in the plan's order, slots
    // before extras.
    for (int j = 0; j < disk_count && j < st.count; j++) {
        DiskFile d;
        disk_file(pool, plan, j, &buf, &cap, &d);
        const CapturedFile &e = st.files[j];
        if (!e.failed && d.sha[0] && d.size == e.size && !strcmp(d.name, e.name) && !strcmp(d.sha, e.sha))
            continue;
        // Only the messages stop at the limit; differ goes on counting. A count mismatch above has
        // already used one of the ten.
        if (differ < REPORTED_DIFFERENCES)
            disk_print(stderr, "differs: %s (%llu) vs export %s (%llu)\n", d.name, (unsigned long long)d.size, e.name,
                       (unsigned long long)e.size);
        differ++;
    }
    disk_print_out("{\"ev\":\"check\",\"files\":%d,\"exportFiles\":%d,\"slots\":%lld,\"extra\":%d,\"differ\":%d,"
                   "\"badFrames\":%d,\"repeats\":%d,\"partial\":%d,\"planMs\":%.0f}\n",
                   disk_count, st.count, (long long)plan->slot_count, plan->extra_count, differ, report->bad_frames,
                   report->repeats, report->partial_frames, plan->export_ms);
    rc = differ ? DNGDISK_EXIT_DIFFER : DNGDISK_EXIT_OK;

done:
    // Early jumps arrive here with a null pool and buffer.
    slot_pool_free(pool);
    free(buf);
    check_state_free(&st);
    if (fd >= 0) {
        clip_close(ctx);
        close(fd);
    }
    if (plan)
        plan_free(plan);
    free(plan);
    free(report);
    free(ctx);
    return rc;
}

// Compares the extras by index and stops at the first difference, the only one it prints.
int plan_extras_same(const ClipPlan *a, const ClipPlan *b)
{
    if (a->extra_count != b->extra_count)
        return 0;
    for (int i = 0; i < a->extra_count; i++) {
        const PlanExtra &x = a->extras[i], &y = b->extras[i];
        int same = !strncmp(x.name, y.name, PLAN_EXTRA_NAME_BYTES) && x.size == y.size;
        // The files are read only when name and size agree.
        if (same) {
            char pa[PLAN_UTF8_PATH_BYTES], pb[PLAN_UTF8_PATH_BYTES];
            u64 na = 0, nb = 0;
            u8 *ba = plan_extra_path(a, i, pa, sizeof pa) == 0 ? read_whole(pa, &na) : nullptr;
            u8 *bb = plan_extra_path(b, i, pb, sizeof pb) == 0 ? read_whole(pb, &nb) : nullptr;
            // An extra that cannot be read counts as a difference.
            same = ba && bb && na == nb && na == x.size && memcmp(ba, bb, (size_t)na) == 0;
            free(ba);
            free(bb);
        }
        if (!same) {
            disk_print(stderr, "extra %s differs\n", x.name);
            return 0;
        }
    }
    return 1;
}

void plan_print_slot_diffs(const char *label, const ClipPlan *plan, const ClipPlan *full)
{
    // With unequal slot counts only slot 0 is printed, even if it matches, as a sample of both
    // plans. With equal counts the first five differing slots are printed.
    const bool counts_differ = plan->slot_count != full->slot_count;
    const i64 n = plan->slot_count < full->slot_count ? plan->slot_count : full->slot_count;
    int printed = 0;
    for (i64 k = 0; k < n && printed < REPORTED_SLOT_DIFFS; k++) {
        const PlanSlot &a = plan->slots[k], &b = full->slots[k];
        const bool same = !strncmp(a.name, b.name, PLAN_SLOT_NAME_BYTES) && a.size == b.size && a.frame == b.frame &&
                          a.timecode == b.timecode;
        if (!same || counts_differ) {
            disk_print(stderr, "%s slot %lld: %s %llu fr %d mk %d, full %s %llu fr %d mk %d\n", label, (long long)k,
                       a.name, (unsigned long long)a.size, a.frame, a.timecode, b.name, (unsigned long long)b.size,
                       b.frame, b.timecode);
            printed++;
        }
        if (counts_differ)
            break;
    }
}

int disk_fastcheck(const char16_t *clip, const char16_t *cache_dir)
{
    ClipPlan *fast = (ClipPlan *)calloc(1, sizeof(ClipPlan));
    ClipPlan *verified = (ClipPlan *)calloc(1, sizeof(ClipPlan));
    ClipPlan *full = (ClipPlan *)calloc(1, sizeof(ClipPlan));
    int rc = DNGDISK_EXIT_FAILED, r = 1, extras_same = 0;
    // -1 means not compared, and is printed as such when the fast plan is suspect.
    i64 fast_differ = -1, verified_differ = -1, donors = -1;
    char16_t full_dir[PLAN_DIR_UNITS];
    char dir8[PLAN_UTF8_PATH_BYTES];
    const size_t n = disk_u16_len(cache_dir);
    if (!fast || !verified || !full) {
        disk_print(stderr, "out of memory\n");
        goto done;
    }
    // Below 0 is an error, 1 is reported as suspect, and 0 means there is a fast plan to check and
    // compare.
    r = plan_build_fast(clip, cache_dir, fast);
    if (r < 0) {
        disk_print(stderr, "fast: %s\n", fast->err);
        goto done;
    }
    if (r == 0 && plan_check(clip, cache_dir, fast, nullptr, verified) != 0) {
        disk_print(stderr, "verify: %s\n", verified->err);
        goto done;
    }
    // The full plan is built and cached apart from the service's plans.
    if (n + 6 >= (size_t)PLAN_DIR_UNITS) {
        disk_print(stderr, "plan: cannot create the cache folder\n");
        goto done;
    }
    memcpy(full_dir, cache_dir, sizeof(char16_t) * n);
    // Six units: the five of "/full" and the terminator, for which the length test above left
    // room.
    memcpy(full_dir + n, u"/full", sizeof(char16_t) * 6);
    if (plan_path_utf8(full_dir, dir8, sizeof dir8) != 0 || plan_mkdirs(dir8) != 0) {
        disk_print(stderr, "plan: cannot create the cache folder\n");
        goto done;
    }
    if (plan_get(clip, full_dir, nullptr, full) != 0) {
        disk_print(stderr, "plan: %s\n", full->err);
        goto done;
    }
    // A suspect fast plan has nothing to compare; the full plan is still built and its slots and
    // time are reported.
    if (r == 0) {
        fast_differ = plans_differ(fast, full);
        verified_differ = plans_differ(verified, full);
        donors = donors_differ(verified, full);
        // The verified plan's extras are looked at only when the fast plan's match.
        extras_same = plan_extras_same(fast, full) && plan_extras_same(verified, full);
        plan_print_slot_diffs("fast", fast, full);
        plan_print_slot_diffs("verified", verified, full);
    }
    disk_print_out("{\"ev\":\"fastcheck\",\"suspect\":%d,\"slots\":%lld,\"fullSlots\":%lld,\"fastDiffer\":%lld,"
                   "\"verifiedDiffer\":%lld,\"donorsDiffer\":%lld,\"extras\":%d,\"extrasSame\":%d,\"badFrames\":%d,"
                   "\"fastMs\":%.1f,\"crcMs\":%.0f,\"crcGB\":%.2f,\"fullMs\":%.0f}\n",
                   r == 1, (long long)(r == 0 ? fast->slot_count : 0), (long long)full->slot_count,
                   (long long)fast_differ, (long long)verified_differ, (long long)donors,
                   r == 0 ? fast->extra_count : 0, extras_same, r == 0 ? verified->bad_frames : 0,
                   r == 0 ? fast->export_ms : 0.0, r == 0 ? verified->crc_ms : 0.0,
                   r == 0 ? (double)verified->crc_bytes / 1e9 : 0.0, full->export_ms);
    // Suspect passes without any comparison. Otherwise the extras, the verified slots and the
    // frame maps must all match; fast_differ is only reported, so slot differences in the fast
    // plan alone do not fail the check.
    rc = r == 1 || (extras_same && verified_differ == 0 && donors == 0) ? DNGDISK_EXIT_OK : DNGDISK_EXIT_DIFFER;

done:
    // Each plan may be null here if its allocation failed.
    if (fast)
        plan_free(fast);
    if (verified)
        plan_free(verified);
    if (full)
        plan_free(full);
    free(fast);
    free(verified);
    free(full);
    return rc;
}
