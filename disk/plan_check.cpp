// The check pass: every slice's CRC32C in file order at background
// priority, and the verified plan made from its findings.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "core/base/crc32c.h"
#include "core/clip/clip.h"
#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "disk/plan_internal.h"
#include "platform/vx_thread.h"

namespace {

// The I/O priority interface (linux/ioprio.h): class in the top bits.
constexpr int IOPRIO_CLASS_SHIFT = 13;
constexpr int IOPRIO_CLASS_IDLE = 3;
constexpr int IOPRIO_WHO_PROCESS = 1;
constexpr int BACKGROUND_NICE = 10;

// Process-wide, read by crc_pass after each frame it finishes; a null hook means nobody is told.
std::atomic<void (*)(void *, int)> g_hook{nullptr};
std::atomic<void *> g_hook_user{nullptr};

// The calling thread at idle I/O class and 10 steps nicer; leave() restores
// the I/O class and tries to restore the nice value (an unprivileged thread
// may not lower it again).
struct Background {
    int old_ioprio = -1;
    int old_nice = 0;
    bool niced = false;
    void enter()
    {
        const pid_t tid = (pid_t)syscall(SYS_gettid);
        old_ioprio = (int)syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, tid);
        // A failed read leaves a negative value, and leave() then knows there is nothing to
        // restore. The value set is 3 << 13 = 24576: the idle class with zero in the low 13 bits.
        if (old_ioprio >= 0)
            syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, tid, IOPRIO_CLASS_IDLE << IOPRIO_CLASS_SHIFT);
        // getpriority may return -1 as a real nice value, so errno, cleared first, is what tells
        // an error from a result.
        errno = 0;
        old_nice = getpriority(PRIO_PROCESS, (id_t)tid);
        if (errno == 0)
            niced = setpriority(PRIO_PROCESS, (id_t)tid, old_nice + BACKGROUND_NICE) == 0;
    }
    void leave()
    {
        const pid_t tid = (pid_t)syscall(SYS_gettid);
        if (old_ioprio >= 0)
            syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, tid, old_ioprio);
        if (niced)
            setpriority(PRIO_PROCESS, (id_t)tid, old_nice);
    }
};

bool same_identity(const ClipIdentity &a, const ClipIdentity &b)
{
    return a.size == b.size && a.mtime == b.mtime;
}

// The CRC loop. Fills bad (one entry per frame); *no_crc is set when a frame
// carries no CRCs (the pass stops there). 0, or -1 with the text.
int crc_pass(ClipContext *c, int *cancel, i16 *bad, int *no_crc, ClipPlan *out)
{
    LirvoFrame f;
    memset(&f, 0, sizeof f);
    u8 *buf = nullptr;
    u64 cap = 0;
    int rc = 0;
    for (int i = 0; i < c->frame_count && rc == 0; i++) {
        if (cancel && __atomic_load_n(cancel, __ATOMIC_RELAXED)) {
            vx_err(out->err, sizeof out->err, "cancelled");
            rc = -1;
            break;
        }
        // Drops the previous frame's head before f is reused; the first round frees the zeroed
        // one. The call after the loop covers the last head on every way out.
        lirvo_frame_head_free(&f);
        memset(&f, 0, sizeof f);
        if (lirvo_frame_head_read(c->lirvo, c->frames[i].record, &f) != 0 || !f.slice_table_valid) {
            // -1 marks a frame whose head or slice table cannot be used, 0 a good frame, and a
            // positive value the number of bad slices.
            bad[i] = -1;
        } else if (!f.slice_crcs) {
            *no_crc = 1;
            // Leaves with rc still 0, so the caller sees a finished pass and must look at no_crc
            // before it trusts bad.
            break;
        } else {
            // A head may claim far more than the file or any frame holds.
            u64 want = lirvo_frame_payload_in_file(c->lirvo, &f);
            if (want > c->max_chunk_bytes)
                want = c->max_chunk_bytes;
            // The buffer only grows and is shared by all frames. When realloc fails, the old block
            // stays in buf and is freed at the end.
            if (want > cap) {
                u8 *p = (u8 *)realloc(buf, (size_t)want);
                if (!p) {
                    vx_err(out->err, sizeof out->err, "out of memory");
                    rc = -1;
                    break;
                }
                buf = p;
                cap = want;
            }
            const u64 got = lirvo_frame_read_payload(c->lirvo, &f, buf, want);
            out->crc_bytes += (i64)got;
            int n_bad = 0;
            const u64 first = f.slice_offsets[0];
            for (int s = 0; s < f.slices; s++) {
                const u64 off = f.slice_offsets[s], size = f.slice_sizes[s];
                // buf starts at the first slice's offset. The tests run in this order so that no
                // unsigned subtraction wraps. With first 1000 and got 500, a slice at 1400 of size
                // 200 passes 400 <= 500 but fails 200 <= 100, so it counts as bad without being
                // read.
                const bool inside = off >= first && off - first <= got && size <= got - (off - first);
                if (!inside || crc32c_update(0, buf + (off - first), (size_t)size) != f.slice_crcs[s])
                    n_bad++;
            }
            // Capped to fit an i16: a larger count could wrap to a negative value or to 0, which
            // reads as a good frame.
            bad[i] = (i16)(n_bad < 32767 ? n_bad : 32767);
        }
        if (bad[i] != 0)
            out->bad_frames++;
        void (*hook)(void *, int) = g_hook.load();
        if (hook)
            hook(g_hook_user.load(), i);
    }
    lirvo_frame_head_free(&f);
    free(buf);
    return rc;
}

}  // namespace

void plan_check_set_frame_hook(void (*hook)(void *user, int frame), void *user)
{
    // The user pointer goes in before the hook, so a pass that sees a newly installed hook also
    // finds its user.
    g_hook_user.store(user);
    g_hook.store(hook);
}

int plan_copy(const ClipPlan *in, ClipPlan *out)
{
    memcpy(out, in, sizeof *out);
    // The memcpy also copied the source's array pointers. They are cleared before any allocation,
    // or plan_free on the failure path would free arrays that still belong to in.
    out->slots = nullptr;
    out->frame_map = nullptr;
    out->extras = nullptr;
    out->slot_cap = in->slot_count;
    out->extra_cap = in->extra_count;
    // At least one element is requested, because malloc(0) may return null and an empty plan would
    // look like a failed allocation.
    out->slots = (PlanSlot *)malloc(sizeof(PlanSlot) * (size_t)(in->slot_count > 0 ? in->slot_count : 1));
    out->frame_map = (i32 *)malloc(sizeof(i32) * (size_t)(in->frame_count > 0 ? in->frame_count : 1));
    out->extras = (PlanExtra *)malloc(sizeof(PlanExtra) * (size_t)(in->extra_count > 0 ? in->extra_count : 1));
    if (!out->slots || !out->frame_map || !out->extras) {
        plan_free(out);
        return -1;
    }
    if (in->slot_count > 0)
        memcpy(out->slots, in->slots, sizeof(PlanSlot) * (size_t)in->slot_count);
    if (in->frame_count > 0)
        memcpy(out->frame_map, in->frame_map, sizeof(i32) * (size_t)in->frame_count);
    if (in->extra_count > 0)
        memcpy(out->extras, in->extras, sizeof(PlanExtra) * (size_t)in->extra_count);
    return 0;
}

// On success out owns its arrays and the caller releases them with plan_free; fast is left
// unchanged. The identity is taken before the clip is opened and compared again at the end.
int plan_check(const char16_t *clip, const char16_t *cache_dir, const ClipPlan *fast, int *cancel, ClipPlan *out)
{
    memset(out, 0, sizeof *out);
    ClipIdentity id;
    if (clip_identity(clip, &id) != 0) {
        vx_err(out->err, sizeof out->err, "the clip is not there");
        return -1;
    }
    const double t0 = vx_clock_ms();
    ClipContext *ctx = (ClipContext *)calloc(1, sizeof(ClipContext));
    i16 *bad = nullptr;
    int fd = -1, no_crc = 0, rc = -1;
    i32 bad_frames = 0;
    i64 crc_bytes = 0;
    double crc_ms = 0;
    char16_t bin[PLAN_FILE_UNITS];
    ClipIdentity after;
    Background bg;
    bg.enter();
    if (!ctx) {
        vx_err(out->err, sizeof out->err, "out of memory");
    } else if (plan_open_clip(clip, ctx, &fd, out->err, sizeof out->err) == 0) {
        bad = (i16 *)calloc((size_t)(ctx->frame_count > 0 ? ctx->frame_count : 1), sizeof(i16));
        if (!bad)
            vx_err(out->err, sizeof out->err, "out of memory");
        else
            rc = crc_pass(ctx, cancel, bad, &no_crc, out);
    }
    // No path returns between enter() and here, so the priority is restored on failure too, and
    // the plan building below runs outside the background setting.
    bg.leave();
    if (ctx) {
        clip_close(ctx);
        free(ctx);
    }
    // plan_open_clip sets fd to -1 when it fails, having closed its own descriptor.
    if (fd >= 0)
        close(fd);
    if (rc != 0) {
        free(bad);
        return -1;
    }
    // Kept aside because plan_copy overwrites the whole of out, these counters included.
    bad_frames = out->bad_frames;
    crc_bytes = out->crc_bytes;
    crc_ms = vx_clock_ms() - t0;

    // The verified plan, built into the clip's cache folder.
    if (plan_paths(clip, cache_dir, out, bin) != 0) {
        free(bad);
        vx_err(out->err, sizeof out->err, "cannot create the cache folder");
        return -1;
    }
    // Missing CRCs win even if earlier frames were already counted bad: the plan is then built in
    // mode 0, as plan_get does. Bad frames need a mode 1 build, the one plan_build_fast uses, but
    // given the bad array. A clean pass just copies the fast plan.
    if (no_crc)
        rc = plan_build(clip, 0, nullptr, fast, cancel, out);
    else if (bad_frames > 0)
        rc = plan_build(clip, 1, bad, fast, cancel, out);
    else
        rc = plan_copy(fast, out);
    free(bad);
    if (rc != 0) {
        if (!out->err[0])
            vx_err(out->err, sizeof out->err, "out of memory");
        plan_free(out);
        return -1;
    }
    // Filled again because plan_copy replaced cache_dir with the one in fast.
    plan_paths(clip, cache_dir, out, bin);
    out->fast = 0;
    out->bad_frames = bad_frames;
    out->crc_ms = crc_ms;
    out->crc_bytes = crc_bytes;
    out->crc_checked = !no_crc;
    // A clip altered while it was read would give a plan that mixes two states, so it is dropped
    // before plan.bin can be written.
    if (clip_identity(clip, &after) != 0 || !same_identity(id, after)) {
        plan_free(out);
        vx_err(out->err, sizeof out->err, "the clip changed during the check");
        return -1;
    }
    // A failed write is ignored, since the plan in memory is complete. The bad-frame count and CRC
    // figures are not stored in plan.bin, so a plan loaded from it has zeros there.
    plan_write(bin, &id, out);
    return 0;
}
