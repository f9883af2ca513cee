// The plan's engine: a dry run of the CinemaDNG export whose sink records
// every file instead of keeping the DNGs (they go to the null device) and
// sees every frame: the full plan lets the export decode them (on its decode
// threads), the fast plan's frame hook hands the export a 2 x 2 placeholder
// of each frame's header instead (the sizes then come from the header
// measures).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/clip/export/export.h"
#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "core/container/lirvo/lirvo_tags.h"
#include "core/container/source/lirvo_decode.h"
#include "disk/plan_internal.h"
#include "platform/vx_thread.h"

namespace {

constexpr int HELD_ENTRIES = 8;
constexpr int PLACEHOLDER_SAMPLE_BYTES = 16;

struct BuildState {
    ClipPlan *plan;
    ClipContext *clip;
    const ClipPlan *previous;
    const i16 *bad_slices;
    const PlanHeaderRecord *headers;  // headers-only builds
    LirvoFrame *templ;                // headers-only: the template header, or null
    int null_fd;
    int has_text;                     // the clip has a timecode text
    int failed;                       // the sink failed (growth, slot index)
    char failed_text[PLAN_ERROR_BYTES];
    char extra_path[PLAN_UTF8_PATH_BYTES];  // the extra being written, "" none
    char extra_temp[PLAN_UTF8_PATH_BYTES];  // where its bytes go until it is whole
    i64 prev_frame_slot;              // the last frame's own slot, -1 none
    i32 prev_frame;                   // the frame it showed
    // Which decoded-frame object holds which frame (-1 after a failed decode).
    const DecodedFrame *held_obj[HELD_ENTRIES];
    i32 held_frame[HELD_ENTRIES];
};

void sink_fail(BuildState *b, const char *text)
{
    if (!b->failed)
        vx_snprintf_c(b->failed_text, sizeof b->failed_text, "%s", text);
    b->failed = 1;
}

bool plain_name(const char *name)
{
    return name[0] && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && !strchr(name, '/') && !strchr(name, '\\');
}

int sink_open(void *user, const char *name, const char *mime)
{
    BuildState *b = (BuildState *)user;
    b->extra_path[0] = 0;
    if (b->failed)
        return -1;
    if (!strcmp(mime, EXPORT_MIME_DNG) || b->previous)
        return b->null_fd;
    // The name comes from the clip: it must stay a file in the cache folder.
    char dir[PLAN_UTF8_PATH_BYTES];
    if (!plain_name(name) || plan_path_utf8(b->plan->cache_dir, dir, sizeof dir) != 0)
        return -1;
    const int n = vx_snprintf_c(b->extra_path, sizeof b->extra_path, "%s/%s", dir, name);
    if (n < 0 || n >= (int)sizeof b->extra_path) {
        b->extra_path[0] = 0;
        return -1;
    }
    // Written beside it and put in its place when whole: a file of this name
    // may be open on the disk for a plan of the clip's earlier contents, and
    // its reader keeps that file's bytes (never half of each).
    const int t = vx_snprintf_c(b->extra_temp, sizeof b->extra_temp, "%s/.%s.XXXXXX", dir, name);
    const int fd = t > 0 && t < (int)sizeof b->extra_temp ? mkostemp(b->extra_temp, O_CLOEXEC) : -1;
    if (fd < 0) {
        // Our own failure: the plan fails rather than saying that the clip
        // does not export.
        b->extra_path[0] = 0;
        sink_fail(b, "cannot create the cache folder");
    }
    return fd;
}

int sink_close(void *user, int fd, int ok)
{
    BuildState *b = (BuildState *)user;
    int rc = 0;
    if (fd != b->null_fd)
        rc = close(fd);
    if (b->extra_path[0]) {
        if (ok && rc == 0 && rename(b->extra_temp, b->extra_path) != 0)
            rc = -1;
        if (!ok || rc != 0)
            unlink(b->extra_temp);
    }
    b->extra_path[0] = 0;
    return rc;
}

void sink_begin(void *user, const ExportNaming *, i64, i64 slot_count, const char *, i64)
{
    BuildState *b = (BuildState *)user;
    ClipPlan *p = b->plan;
    if (slot_count <= p->slot_cap)
        return;
    if ((u64)slot_count > SIZE_MAX / sizeof(PlanSlot)) {
        sink_fail(b, "plan: out of memory or bad slot");
        return;
    }
    PlanSlot *s = (PlanSlot *)realloc(p->slots, sizeof(PlanSlot) * (size_t)slot_count);
    if (!s) {
        sink_fail(b, "plan: out of memory or bad slot");
        return;
    }
    memset(s + p->slot_cap, 0, sizeof(PlanSlot) * (size_t)(slot_count - p->slot_cap));
    p->slots = s;
    p->slot_cap = slot_count;
}

void add_extra(BuildState *b, const ExportFileInfo *info)
{
    ClipPlan *p = b->plan;
    if (strlen(info->name) >= PLAN_EXTRA_NAME_BYTES) {
        char text[PLAN_ERROR_BYTES];
        vx_snprintf_c(text, sizeof text, "plan: file name too long (%s)", info->name);
        sink_fail(b, text);
        return;
    }
    if (p->extra_count == p->extra_cap) {
        const i32 cap = p->extra_cap ? p->extra_cap * 2 : 16;
        PlanExtra *e = (PlanExtra *)realloc(p->extras, sizeof(PlanExtra) * (size_t)cap);
        if (!e) {
            sink_fail(b, "plan: out of memory or bad slot");
            return;
        }
        p->extras = e;
        p->extra_cap = cap;
    }
    PlanExtra &e = p->extras[p->extra_count++];
    memset(&e, 0, sizeof e);
    memcpy(e.name, info->name, strlen(info->name));
    e.size = info->bytes;
}

void sink_file_written(void *user, const ExportFileInfo *info)
{
    BuildState *b = (BuildState *)user;
    ClipPlan *p = b->plan;
    if (b->failed)
        return;
    if (info->kind != EXPORT_FILE_DNG) {
        add_extra(b, info);
        return;
    }
    const i64 k = info->slot;
    if (k < 0 || k >= p->slot_cap) {
        sink_fail(b, "plan: out of memory or bad slot");
        return;
    }
    // A cut name could make two slots share one name: never cut.
    if (strlen(info->name) >= PLAN_SLOT_NAME_BYTES) {
        char text[PLAN_ERROR_BYTES];
        vx_snprintf_c(text, sizeof text, "plan: file name too long (%s)", info->name);
        sink_fail(b, text);
        return;
    }
    PlanSlot &s = p->slots[k];
    memset(&s, 0, sizeof s);
    memcpy(s.name, info->name, strlen(info->name));
    s.size = info->bytes;
    // The timecode text goes where the export writes it: the first slot, a
    // frame after a gap, and the first frame after lead fill.
    int tc;
    switch (info->copy_kind) {
    case EXPORT_COPY_FRAME:
        s.frame = info->source_index;
        tc = !(b->prev_frame_slot >= 0 && b->prev_frame_slot == k - 1);
        b->prev_frame_slot = k;
        b->prev_frame = s.frame;
        break;
    case EXPORT_COPY_REPEAT:
        s.frame = b->prev_frame_slot >= 0 ? b->prev_frame : info->source_index;
        tc = k == 0;
        break;
    default:
        s.frame = info->source_index;
        tc = k == 0;
        break;
    }
    // A clip without a text writes none.
    s.timecode = tc && b->has_text;
    if (b->headers && s.frame >= 0 && s.frame < b->clip->frame_count) {
        const PlanHeaderRecord &h = b->headers[s.frame];
        s.size = (u64)(s.timecode ? h.size_tc : h.size);
    }
    if (k + 1 > p->slot_count)
        p->slot_count = k + 1;
}

int held_lookup(const BuildState *b, const DecodedFrame *obj)
{
    for (int i = 0; i < HELD_ENTRIES; i++)
        if (obj && b->held_obj[i] == obj)
            return b->held_frame[i];
    return -1;
}

void held_note(BuildState *b, const DecodedFrame *obj, int frame)
{
    int free_slot = -1;
    for (int i = 0; i < HELD_ENTRIES; i++) {
        if (b->held_obj[i] == obj) {
            b->held_frame[i] = frame;
            return;
        }
        if (!b->held_obj[i] && free_slot < 0)
            free_slot = i;
    }
    // The export uses at most five objects; a ninth is never seen.
    if (free_slot >= 0) {
        b->held_obj[free_slot] = obj;
        b->held_frame[free_slot] = frame;
    }
}

// The frame map entry of a frame decoded with `previous` as its reference.
void map_donor(BuildState *b, int frame, const DecodedFrame *previous, int decoded, int bad_slices)
{
    i32 *map = b->plan->frame_map;
    map[frame] = decoded && previous && bad_slices > 0 ? held_lookup(b, previous) : -1;
}

// A frame the export decoded (full plan): which object holds it, and its
// donor when it has bad slices.
void frame_seen(void *user, int frame, int rc, const DecodedFrame *rec, const DecodedFrame *reference)
{
    BuildState *b = (BuildState *)user;
    held_note(b, rec, rc == 0 ? frame : -1);
    if (frame >= 0 && frame < b->plan->frame_count)
        map_donor(b, frame, reference, rc == 0, rec->bad_slices);
}

int header_hook(void *user, ClipContext *, int frame, const DecodedFrame *previous, const u16 *, DecodedFrame *out,
                int *gpu)
{
    BuildState *b = (BuildState *)user;
    *gpu = 0;
    const int bad = b->bad_slices && frame >= 0 && frame < b->plan->frame_count ? b->bad_slices[frame] : 0;
    if (frame < 0 || frame >= b->plan->frame_count || !b->headers[frame].ok || !b->templ || bad < 0) {
        held_note(b, out, -1);
        return -1;
    }
    if (out->frame_loaded)
        lirvo_frame_free(&out->frame);
    // The template's arrays are shared, never owned: frame_loaded stays 0
    // so that releasing the object frees nothing of the template.
    out->frame = *b->templ;
    out->frame_loaded = 0;
    out->frame.width = 2;
    out->frame.height = 2;
    out->frame.slices = (u16)b->headers[frame].slices;
    if (out->samples_cap < PLACEHOLDER_SAMPLE_BYTES) {
        u16 *s = (u16 *)calloc(1, PLACEHOLDER_SAMPLE_BYTES);
        if (!s)
            return -2;
        free(out->samples);
        out->samples = s;
        out->samples_cap = PLACEHOLDER_SAMPLE_BYTES;
    }
    out->bad_slices = bad;
    out->substituted_slices = 0;
    out->missing_slices = 0;
    held_note(b, out, frame);
    map_donor(b, frame, previous, 1, bad);
    return 0;
}

// Headers-only step: measure every frame, then load the template (the
// first ok frame whose header loads again). 0, or -1 with the text.
int headers_prepare(const char16_t *clip_path, BuildState *b, PlanHeaderRecord *records)
{
    ClipContext *c = b->clip;
    const double t0 = vx_clock_ms();
    if (plan_measure_headers(clip_path, c->frame_count, records, nullptr) != 0) {
        vx_err(b->plan->err, sizeof b->plan->err, "cannot read frame headers");
        return -1;
    }
    for (int i = 0; i < c->frame_count && !b->templ; i++) {
        if (!records[i].ok)
            continue;
        LirvoFrame *f = (LirvoFrame *)calloc(1, sizeof *f);
        if (!f) {
            vx_err(b->plan->err, sizeof b->plan->err, "out of memory");
            return -1;
        }
        if (lirvo_frame_load(c->lirvo, c->frames[i].record, &c->raw_tables, f) == 0 && f->tags_built &&
            f->decodable) {
            b->templ = f;
        } else {
            lirvo_frame_free(f);
            free(f);
        }
    }
    if (plan_prof())
        fprintf(stderr, "[prof] frames_info %.1f ms\n", vx_clock_ms() - t0);
    return 0;
}

// Decides the build's result from the sink and the export (step after the run).
int build_result(BuildState *b, i64 export_slots)
{
    ClipPlan *p = b->plan;
    if (b->failed) {
        vx_err(p->err, sizeof p->err, "%s", b->failed_text);
        return -1;
    }
    // Frames go to the null device: a write that came up short is the cache
    // folder's (full, or its disk failing), never the clip's, and must not be
    // kept as a clip that does not export.
    if (p->export_code != 0)
        return p->export_code == EXPORT_ERR_CANCELLED || p->export_code == EXPORT_ERR_WRITE ? -1 : 0;
    if (p->slot_count != export_slots) {
        vx_err(p->err, sizeof p->err, "plan: %lld slots, export %lld", (long long)p->slot_count,
               (long long)export_slots);
        return -1;
    }
    if (b->previous) {
        const ClipPlan *q = b->previous;
        bool same = q->extra_count == p->extra_count;
        for (int i = 0; same && i < p->extra_count; i++)
            same = !strncmp(q->extras[i].name, p->extras[i].name, PLAN_EXTRA_NAME_BYTES) &&
                   q->extras[i].size == p->extras[i].size;
        if (!same) {
            vx_err(p->err, sizeof p->err, "plan: sound/gcsv/lens files differ from the fast plan");
            return -1;
        }
    }
    return 0;
}

}  // namespace

int plan_clip_intact(const ClipContext *ctx)
{
    const LirvoReader *r = ctx->lirvo;
    return r && r->trailer_found && (r->trailer_flags & 2) && r->end_index_used && r->n_damaged == 0 &&
           r->n_unconfirmed == 0 && r->n_crc_mismatch == 0;
}

int plan_build(const char16_t *clip_path, int headers_only, const i16 *bad_slices, const ClipPlan *previous,
               int *cancel, ClipPlan *out)
{
    // Everything but the cache folder is the build's.
    char16_t dir[PLAN_DIR_UNITS];
    memcpy(dir, out->cache_dir, sizeof dir);
    memset(out, 0, sizeof *out);
    memcpy(out->cache_dir, dir, sizeof dir);

    ClipContext *ctx = (ClipContext *)calloc(1, sizeof(ClipContext));
    ExportReport *report = (ExportReport *)calloc(1, sizeof(ExportReport));
    PlanHeaderRecord *records = nullptr;
    BuildState b;
    memset(&b, 0, sizeof b);
    b.plan = out;
    b.clip = ctx;
    b.previous = previous;
    b.bad_slices = bad_slices;
    b.null_fd = -1;
    b.prev_frame_slot = -1;
    int fd = -1, rc = -1;
    char name[EXPORT_NAME_BYTES];
    char text[PLAN_TIMECODE_TEXT_BYTES];
    ExportSink sink;
    double t0;
    if (!ctx || !report) {
        vx_err(out->err, sizeof out->err, "out of memory");
        goto done;
    }
    if (plan_open_clip(clip_path, ctx, &fd, out->err, sizeof out->err) != 0)
        goto done;
    if (headers_only && !bad_slices && !previous && !plan_clip_intact(ctx)) {
        rc = 1;
        goto done;
    }
    b.null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    out->frame_count = ctx->frame_count;
    out->frame_map = (i32 *)malloc(sizeof(i32) * (size_t)(ctx->frame_count > 0 ? ctx->frame_count : 1));
    if (headers_only)
        records = (PlanHeaderRecord *)calloc((size_t)(ctx->frame_count > 0 ? ctx->frame_count : 1), sizeof *records);
    if (b.null_fd < 0 || !out->frame_map || (headers_only && !records)) {
        vx_err(out->err, sizeof out->err, "out of memory");
        goto done;
    }
    for (int i = 0; i < ctx->frame_count; i++)
        out->frame_map[i] = -1;
    b.has_text = ctx->lirvo && lirvo_timecode_text(ctx->lirvo, text, sizeof text) > 0;
    if (headers_only) {
        b.headers = records;
        if (headers_prepare(clip_path, &b, records) != 0)
            goto done;
    }

    memset(&sink, 0, sizeof sink);
    sink.user = &b;
    sink.open = sink_open;
    sink.close = sink_close;
    sink.file_written = sink_file_written;
    sink.begin = sink_begin;
    sink.cancel = cancel;
    if (headers_only) {
        sink.frame_hook = header_hook;
        sink.hook_user = &b;
    } else {
        sink.frame_seen = frame_seen;
    }
    plan_clip_name(clip_path, name, sizeof name);
    t0 = vx_clock_ms();
    out->export_code = export_clip(ctx, name, &sink, report);
    out->export_ms = vx_clock_ms() - t0;
    // The disk plans a clip now and then and lives long: the frame buffers
    // the export keeps for a next export go back now.
    if (!headers_only)
        export_lirvo_release_records();
    if (plan_prof())
        fprintf(stderr, "[prof] export pass %.1f ms (fake %d)\n", out->export_ms, headers_only ? 1 : 0);
    if (out->export_code != 0)
        vx_err(out->err, sizeof out->err, "%s", report->err);
    rc = build_result(&b, report->slots);

done:
    // A plan that failed keeps its texts, never half-filled arrays.
    if (rc != 0)
        plan_free(out);
    if (b.templ) {
        lirvo_frame_free(b.templ);
        free(b.templ);
    }
    free(records);
    if (b.null_fd >= 0)
        close(b.null_fd);
    if (ctx)
        clip_close(ctx);
    if (fd >= 0)
        close(fd);
    free(ctx);
    free(report);
    return rc;
}
