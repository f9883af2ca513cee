// Header measures of a fast plan: threads that each open the clip on their
// own and measure the DNG of every frame of a consecutive range from its
// header alone (a 2 x 2 placeholder written into a byte counter, corrected
// by the strip size of the real geometry). The threads share nothing but
// the record array, each writing only its own range.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/clip/clip.h"
#include "core/container/lirvo/dng_write.h"
#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/lirvo_tags.h"
#include "disk/disk_threads.h"
#include "disk/plan_internal.h"
#include "platform/vx_thread.h"

namespace {

constexpr int MAX_THREADS = 16;
constexpr int FRAMES_PER_THREAD = 256;
constexpr int DEFAULT_MAX_THREADS = 4;

struct HeaderJob {
    const char16_t *clip;
    PlanHeaderRecord *records;
    int first, end;
    int done;  // the clip opened and the range was measured
    VxThread thread;
};

int count_bytes(void *user, const void *, u64 size)
{
    *(u64 *)user += size;
    return 0;
}

u64 even(u64 n)
{
    return n + (n & 1);
}

void *header_main(void *arg)
{
    HeaderJob *j = (HeaderJob *)arg;
    const double t0 = vx_clock_ms();
    ClipContext *ctx = (ClipContext *)calloc(1, sizeof(ClipContext));
    int fd = -1;
    char err[CLIP_ERROR_BYTES];
    disk_set_thread_cores(1);
    const int opened = ctx && plan_open_clip(j->clip, ctx, &fd, err, sizeof err) == 0;
    disk_set_thread_cores(0);
    if (!opened) {
        free(ctx);
        return nullptr;
    }
    const double t1 = vx_clock_ms();
    char text[PLAN_TIMECODE_TEXT_BYTES];
    const int text_bytes = ctx->lirvo ? lirvo_timecode_text(ctx->lirvo, text, sizeof text) : 0;
    LirvoFrame f;
    memset(&f, 0, sizeof f);
    for (int i = j->first; i < j->end && i < ctx->frame_count; i++) {
        PlanHeaderRecord &r = j->records[i];
        memset(&r, 0, sizeof r);
        const int rc = lirvo_frame_load(ctx->lirvo, ctx->frames[i].record, &ctx->raw_tables, &f);
        if (rc == 0 && f.decodable && f.tags_built) {
            r.slices = f.slices;
            r.size = plan_dng_measure(&f, nullptr, 0);
            r.size_tc = text_bytes > 0 ? plan_dng_measure(&f, text, text_bytes) : r.size;
            r.ok = r.size > 0 && r.size_tc > 0;
        }
        lirvo_frame_free(&f);
    }
    if (plan_prof())
        fprintf(stderr, "[prof] frames %d..%d: open %.1f ms, headers %.1f ms\n", j->first, j->end - 1, t1 - t0,
                vx_clock_ms() - t1);
    clip_close(ctx);
    free(ctx);
    close(fd);
    j->done = 1;
    return nullptr;
}

}  // namespace

i64 plan_dng_measure(const LirvoFrame *frame, const char *text, int text_bytes)
{
    LirvoFrame small = *frame;
    small.width = 2;
    small.height = 2;
    const u16 samples[8] = {};
    const u8 tc[8] = {};
    u64 bytes = 0;
    const i64 n = dng_write(&small, samples, tc, text, text_bytes, count_bytes, &bytes, nullptr);
    if (n <= 0)
        return -1;
    const int bits = frame->bits_per_sample;
    const u64 real = even(dng_packed_size(frame->width, frame->height, (u32)bits));
    const u64 placeholder = even(dng_packed_size(2, 2, (u32)bits));
    // The writer refuses files whose offsets pass 32 bits: so does the measure.
    const u64 size = (u64)n + real - placeholder;
    if (size > 0xFFFFFFFFull)
        return -1;
    return (i64)size;
}

int plan_header_threads(int frame_count)
{
    const char *env = getenv("DNGDISK_FI_THREADS");
    int n;
    if (env) {
        n = atoi(env);
    } else {
        n = vx_cpu_count();
        const int by_frames = (frame_count > 0 ? frame_count : 0) / FRAMES_PER_THREAD + 1;
        if (by_frames < n)
            n = by_frames;
        if (n > DEFAULT_MAX_THREADS)
            n = DEFAULT_MAX_THREADS;
    }
    return n < 1 || n > MAX_THREADS ? 1 : n;
}

int plan_measure_headers(const char16_t *clip, int frame_count, PlanHeaderRecord *records, int *threads_out)
{
    const int threads = plan_header_threads(frame_count);
    if (threads_out)
        *threads_out = threads;
    if (frame_count <= 0)
        return 0;
    HeaderJob jobs[MAX_THREADS];
    memset(jobs, 0, sizeof jobs);
    const int per = (frame_count + threads - 1) / threads;
    for (int t = 0; t < threads; t++) {
        HeaderJob &j = jobs[t];
        j.clip = clip;
        j.records = records;
        j.first = t * per < frame_count ? t * per : frame_count;
        j.end = j.first + per < frame_count ? j.first + per : frame_count;
        // A thread that cannot be had runs its range here.
        if (j.first < j.end && vx_thread_start(&j.thread, 0, header_main, &j) != 0)
            header_main(&j);
    }
    int rc = 0;
    for (int t = 0; t < threads; t++) {
        vx_thread_join(&jobs[t].thread);
        if (jobs[t].first < jobs[t].end && !jobs[t].done)
            rc = -1;
    }
    return rc;
}
