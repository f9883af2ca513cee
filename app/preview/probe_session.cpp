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

// The slices of a large frame are checked on up to this many threads (the
// scan's own among them); a frame with fewer checked bytes than the split
// size stays on the scan's thread. One thread copying slices out of the page
// cache and checksumming them runs at half the speed of the checksum alone.
constexpr int SCAN_THREADS = 4;
constexpr u64 SCAN_SPLIT_BYTES = 1u << 20;

// The threads that share the checks of a frame's slices, each with a buffer
// of its own (a piece at most), and the frame they work on.
struct SliceChecks {
    WorkerPool *pool;  // made at the first large frame; null before and on failure
    int tried;         // the pool was asked for once
    int workers;       // pool threads + 1
    u8 *buf[SCAN_THREADS];
    u64 cap[SCAN_THREADS];
    // The frame in work.
    const LirvoReader *reader;
    const LirvoSliceTable *table;
    u8 *status;
    std::atomic<int> next;
    std::atomic<int> bad;
};

// One worker's share: slices claimed one at a time until none is left.
int check_slices(void *user, int worker)
{
    SliceChecks *c = (SliceChecks *)user;
    const int n = c->table->slice_count;
    int bad = 0;
    for (;;) {
        const int i = c->next.fetch_add(1, std::memory_order_relaxed);
        if (i >= n)
            break;
        const int st = lirvo_slice_state(c->reader, c->table, i, c->buf[worker], c->cap[worker]);
        c->status[i] = (u8)st;
        bad += st == LIRVO_SLICE_CRC_MISMATCH || st == LIRVO_SLICE_MISSING;
    }
    c->bad.fetch_add(bad, std::memory_order_relaxed);
    return 0;
}

// lirvo_slice_status over the shared threads when the frame is large enough
// and they and their buffers are to be had; on the scan's thread otherwise.
// The same states either way.
int slice_status(LirvoReader *r, const LirvoSliceTable *t, u8 *status, SliceChecks *c)
{
    if (!t->fits || t->slice_count < 2 || !t->sizes || !t->offsets || !t->crcs)
        return lirvo_slice_status(r, t, status);
    u64 bytes = 0, largest = 0;
    for (int i = 0; i < t->slice_count; i++) {
        bytes += t->sizes[i];
        largest = t->sizes[i] > largest ? t->sizes[i] : largest;
    }
    if (bytes < SCAN_SPLIT_BYTES)
        return lirvo_slice_status(r, t, status);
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
        return lirvo_slice_status(r, t, status);
    const u64 want = largest < LIRVO_CRC_PIECE_BYTES ? largest : LIRVO_CRC_PIECE_BYTES;
    for (int w = 0; w < c->workers; w++) {
        if (c->cap[w] >= want)
            continue;
        u8 *p = (u8 *)realloc(c->buf[w], (size_t)want);
        if (!p)
            return lirvo_slice_status(r, t, status);
        c->buf[w] = p;
        c->cap[w] = want;
    }
    c->reader = r;
    c->table = t;
    c->status = status;
    c->next.store(0, std::memory_order_relaxed);
    c->bad.store(0, std::memory_order_relaxed);
    // The pool's return orders the workers' writes before the reads here.
    pool_run(c->pool, c->workers, check_slices, c);
    return c->bad.load(std::memory_order_relaxed);
}

void slice_checks_free(SliceChecks *c)
{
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
        LirvoSliceTable t;
        if (lirvo_frame_slice_table(r, i, &t) != 0) {
            if (bad)
                bad(user, (uint64_t)i, (uint64_t)-1, 0);
        } else {
            if (!grow(&status, &cap, t.slice_count > 0 ? t.slice_count : 1)) {
                lirvo_frame_slice_table_free(&t);
                vx_err(err, errlen, "out of memory");
                rc = -1;
                break;
            }
            if (t.has_crcs)
                any_crc = true;
            const int n_bad = slice_status(r, &t, status, &checks);
            if (n_bad > 0 && bad)
                bad(user, (uint64_t)i, (uint64_t)n_bad, (uint64_t)t.slice_count);
            lirvo_frame_slice_table_free(&t);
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
