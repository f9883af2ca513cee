// Clip probe and damage scan.
#include "app/preview/probe_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/preview/clip_file.h"
#include "core/base/vx_base.h"
#include "core/base/worker_pool.h"
#include "core/clip/export/clip_report.h"
#include "core/container/lirvo/lirvo_chunk.h"
#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "platform/vx_thread.h"

std::atomic<int> probe_scan_fail_after{-1};

namespace {

void copy_text(char *dst, size_t room, const char *src)
{
    snprintf(dst, room, "%s", src ? src : "");
}

// Grows the status buffer to n bytes; false when memory runs out.
bool grow(u8 **buf, int *cap, int n)
{
    if (n <= *cap)
        return true;
    int f = probe_scan_fail_after.load(std::memory_order_relaxed);
    if (f >= 0) {
        if (f == 0)
            return false;
        probe_scan_fail_after.store(f - 1, std::memory_order_relaxed);
    }
    u8 *p = (u8 *)realloc(*buf, (size_t)n);
    if (!p)
        return false;
    *buf = p;
    *cap = n;
    return true;
}

// The slices of large frames are checked on up to this many threads (the
// scan's own among them). One thread copying slices out of the page cache
// and checksumming them runs at half the speed of the checksum alone.
constexpr int SCAN_THREADS = 4;
// The scan reads the slice tables of up to GROUP_FRAMES records ahead (fewer
// once they hold GROUP_BYTES of slices) and checks their slices together on
// the threads when they hold SPLIT_BYTES or more; a smaller group stays on
// the scan's thread. The records are reported one by one as before: a
// cancel or a failure only leaves checks of later records unused.
constexpr int GROUP_FRAMES = 8;
constexpr u64 GROUP_BYTES = 32u << 20;
constexpr u64 SPLIT_BYTES = 1u << 20;

// The records read ahead, the threads that share their checks, each with a
// buffer of its own (a piece at most), and the slices handed out.
struct SliceChecks {
    int first, count;  // records first .. first + count - 1
    LirvoSliceTable table[GROUP_FRAMES];
    int table_rc[GROUP_FRAMES];  // lirvo_frame_slice_table's result
    int checked[GROUP_FRAMES];   // bad[k] holds the record's count
    std::atomic<int> bad[GROUP_FRAMES];
    int unit_start[GROUP_FRAMES + 1];  // the first slice number of each record
    std::atomic<int> next;             // the next slice number to hand out

    const LirvoReader *reader;
    WorkerPool *pool;  // made for the first large group; null before and on failure
    int tried;         // the pool was asked for once
    int workers;       // pool threads + 1
    u8 *buf[SCAN_THREADS];
    u64 cap[SCAN_THREADS];
};

// One worker's share: slices claimed one at a time until none is left. The
// numbers claimed only grow, so the record they fall in is found by moving on.
int check_slices(void *user, int worker)
{
    SliceChecks *c = (SliceChecks *)user;
    const int units = c->unit_start[c->count];
    int k = 0, bad = 0;
    for (;;) {
        const int u = c->next.fetch_add(1, std::memory_order_relaxed);
        if (u >= units)
            break;
        while (u >= c->unit_start[k + 1]) {
            c->bad[k].fetch_add(bad, std::memory_order_relaxed);
            bad = 0;
            k++;
        }
        const int st = lirvo_slice_state(c->reader, &c->table[k], u - c->unit_start[k], c->buf[worker], c->cap[worker]);
        bad += st == LIRVO_SLICE_CRC_MISMATCH || st == LIRVO_SLICE_MISSING;
    }
    c->bad[k].fetch_add(bad, std::memory_order_relaxed);
    return 0;
}

void group_free(SliceChecks *c)
{
    for (int k = 0; k < c->count; k++)
        lirvo_frame_slice_table_free(&c->table[k]);
    c->count = 0;
}

// Reads the slice tables of the records from `first` on and, when they hold
// enough slice bytes and the threads and buffers are to be had, checks them.
void group_read(LirvoReader *r, int first, int total, SliceChecks *c)
{
    group_free(c);
    c->first = first;
    u64 bytes = 0, largest = 0;
    while (c->count < GROUP_FRAMES && first + c->count < total && bytes < GROUP_BYTES) {
        const int k = c->count++;
        c->checked[k] = 0;
        c->bad[k].store(0, std::memory_order_relaxed);
        c->table_rc[k] = lirvo_frame_slice_table(r, first + k, &c->table[k]);
        const LirvoSliceTable &t = c->table[k];
        if (c->table_rc[k] != 0 || !t.fits || t.slice_count <= 0 || !t.sizes || !t.offsets || !t.crcs)
            continue;
        c->checked[k] = 1;
        for (int i = 0; i < t.slice_count; i++) {
            bytes += t.sizes[i];
            largest = t.sizes[i] > largest ? t.sizes[i] : largest;
        }
    }
    if (bytes < SPLIT_BYTES)
        goto single;
    if (!c->tried) {
        c->tried = 1;
        const int cpus = vx_cpu_count();
        c->pool = pool_create((cpus < SCAN_THREADS ? cpus : SCAN_THREADS) - 1);
        c->workers = pool_thread_count(c->pool) + 1;
        if (c->workers < 2) {
            pool_destroy(c->pool);
            c->pool = nullptr;
        }
    }
    if (!c->pool)
        goto single;
    {
        const u64 want = largest < LIRVO_CRC_PIECE_BYTES ? largest : LIRVO_CRC_PIECE_BYTES;
        for (int w = 0; w < c->workers; w++) {
            if (c->cap[w] >= want)
                continue;
            u8 *p = (u8 *)realloc(c->buf[w], (size_t)want);
            if (!p)
                goto single;
            c->buf[w] = p;
            c->cap[w] = want;
        }
    }
    c->unit_start[0] = 0;
    for (int k = 0; k < c->count; k++)
        c->unit_start[k + 1] = c->unit_start[k] + (c->checked[k] ? c->table[k].slice_count : 0);
    c->reader = r;
    c->next.store(0, std::memory_order_relaxed);
    // The pool's return orders the workers' counts before their reads.
    pool_run(c->pool, c->workers, check_slices, c);
    return;
single:
    // Checked one by one as they are reported.
    for (int k = 0; k < c->count; k++)
        c->checked[k] = 0;
}

void slice_checks_free(SliceChecks *c)
{
    group_free(c);
    pool_destroy(c->pool);
    for (int w = 0; w < SCAN_THREADS; w++)
        free(c->buf[w]);
}

}  // namespace

ProbeSession *probe_open(const char *path, char *err, int errlen)
{
    vx_err(err, errlen, "%s", "");
    ProbeSession *p = (ProbeSession *)calloc(1, sizeof *p);
    if (!p) {
        vx_err(err, errlen, "out of memory");
        return nullptr;
    }
    p->sourceFd = p->readerFd = -1;
    p->sourceFd = preview_open_clip_file(path);
    p->readerFd = p->sourceFd >= 0 ? preview_open_clip_file(path) : -1;
    if (p->sourceFd < 0 || p->readerFd < 0) {
        vx_err(p->error, sizeof p->error, "cannot open the file");
        goto fail;
    }
    if (clip_open(&p->clip, p->sourceFd, CLIP_OPEN_LIRVO, nullptr) != 0) {
        copy_text(p->error, sizeof p->error, p->clip.error);
        clip_close(&p->clip);
        goto fail;
    }
    p->clipOpen = 1;
    if (p->clip.container != CLIP_CONTAINER_LIRVO) {
        vx_err(p->error, sizeof p->error, "not .lirvo");
        goto fail;
    }
    if (timeline_build(&p->timeline, &p->clip, 0) != 0) {
        copy_text(p->error, sizeof p->error, p->timeline.error);
        timeline_free(&p->timeline);
        goto fail;
    }
    p->timelineBuilt = 1;
    {
        char ferr[FSRC_ERROR_BYTES] = "";
        if (fsrc_open(&p->source, p->readerFd, ferr, sizeof ferr) != 0) {
            copy_text(p->error, sizeof p->error, ferr[0] ? ferr : "cannot open the frame source");
            p->source = nullptr;
            goto fail;
        }
    }
    {
        ClipSummary s;
        conv_clip_summary(&p->clip, &p->timeline, p->source->ops->first_dng(p->source), &s);
        ProbeInfo *i = &p->info;
        i->source_width = s.source_width;
        i->source_height = s.source_height;
        i->bits = s.bits;
        i->fps = s.fps;
        i->capture_fps = s.capture_fps;
        i->duration = s.duration;
        i->slots = s.slots;
        i->frames = s.frames;
        copy_text(i->timing_name, sizeof i->timing_name, s.timing_name);
        copy_text(i->level, sizeof i->level, s.level);
        i->sound_offered = s.sound_offered;
        i->sound_rate = s.sound_rate;
        i->sound_channels = s.sound_channels;
        i->sound_bits = s.sound_bits;
        memcpy(i->out_size, s.out_size, sizeof i->out_size);
    }
    return p;

fail:
    copy_text(err, errlen > 0 ? (size_t)errlen : 0, p->error);
    probe_close(p);
    return nullptr;
}

const ProbeInfo *probe_info(const ProbeSession *probe)
{
    return probe ? &probe->info : nullptr;
}

void probe_close(ProbeSession *probe)
{
    if (!probe)
        return;
    if (probe->source)
        probe->source->ops->destroy(probe->source);
    if (probe->timelineBuilt)
        timeline_free(&probe->timeline);
    if (probe->clipOpen)
        clip_close(&probe->clip);
    if (probe->sourceFd >= 0)
        close(probe->sourceFd);
    if (probe->readerFd >= 0)
        close(probe->readerFd);
    free(probe);
}

int32_t probe_scan(const char *path, const int *cancel, ProbeBadFn bad, ProbeProgressFn progress, void *user,
                   int *total, int *scanned, char *err, int errlen)
{
    int total_local = 0, scanned_local = 0;
    if (!total)
        total = &total_local;
    if (!scanned)
        scanned = &scanned_local;
    *total = 0;
    *scanned = 0;
    vx_err(err, errlen, "%s", "");

    const int fd = preview_open_clip_file(path);
    if (fd < 0) {
        vx_err(err, errlen, "cannot open the file");
        return -1;
    }
    if (lirvo_probe_signature(fd) != 1) {
        close(fd);
        return 1;
    }
    LirvoReader *r = (LirvoReader *)calloc(1, sizeof *r);
    if (!r) {
        close(fd);
        vx_err(err, errlen, "out of memory");
        return -1;
    }
    if (lirvo_open_cached(r, fd, nullptr) != 0) {
        vx_err(err, errlen, ".lirvo: %s", r->error);
        lirvo_reader_close(r);
        free(r);
        close(fd);
        return -1;
    }

    int rc = 0;
    bool cancelled = false, any_crc = false;
    u8 *status = nullptr;
    int cap = 0;
    SliceChecks checks{};
    *total = r->n_frames;
    for (int i = 0; i < *total; i++) {
        if (cancel && __atomic_load_n(cancel, __ATOMIC_RELAXED)) {
            cancelled = true;
            break;
        }
        if (i >= checks.first + checks.count)
            group_read(r, i, *total, &checks);
        const int k = i - checks.first;
        const LirvoSliceTable &t = checks.table[k];
        if (checks.table_rc[k] != 0) {
            if (bad)
                bad(user, (uint64_t)i, (uint64_t)-1, 0);
        } else {
            if (!grow(&status, &cap, t.slice_count > 0 ? t.slice_count : 1)) {
                vx_err(err, errlen, "out of memory");
                rc = -1;
                break;
            }
            if (t.has_crcs)
                any_crc = true;
            const int n_bad = checks.checked[k] ? checks.bad[k].load(std::memory_order_relaxed)
                                                : lirvo_slice_status(r, &t, status);
            if (n_bad > 0 && bad)
                bad(user, (uint64_t)i, (uint64_t)n_bad, (uint64_t)t.slice_count);
        }
        *scanned += 1;
        if (progress && *scanned % 32 == 0)
            progress(user, (uint64_t)*scanned);
    }
    if (rc == 0 && !cancelled) {
        if (progress)
            progress(user, (uint64_t)*scanned);
        if (*scanned > 0 && !any_crc)
            rc = 2;
    }
    slice_checks_free(&checks);
    free(status);
    lirvo_reader_close(r);
    free(r);
    close(fd);
    return rc;
}
