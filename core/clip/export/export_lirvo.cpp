// The .lirvo export: every frame is decoded once (or handed over by the
// sink's frame hook) into one of three DecodedFrame records and written
// through the DNG writer at its slot; dropped and unusable frames are covered
// by repeats of the last good frame or, before it, by lead fills; then the
// sound as a Broadcast WAV, the gyro logs and the lens profiles.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "core/clip/export/export_internal.h"
#include "core/clip/timeline.h"
#include "core/container/lirvo/dng_write.h"
#include "core/container/lirvo/lirvo_meta.h"
#include "core/container/lirvo/lirvo_tags.h"
#include "core/container/source/lirvo_decode.h"
#include "platform/vx_thread.h"

std::atomic<int> export_lirvo_decoders{0};

namespace {

// The recording's reel name in the header field list.
constexpr u16 LIRVO_KEY_REEL = 4105;
// Beyond this many slots the reel's eight digits cannot number them.
constexpr i64 REEL_MAX_SLOTS = 100000000;
// The recorder's private timecode text is never longer.
constexpr int PRIVATE_TEXT_BYTES = 96;

// 1 when the header's REEL text can name the files: 1 to 255 bytes after
// trailing NULs, none of the characters file systems refuse, nothing that
// sanitizing would replace (which also turns away inner NULs, control bytes
// and invalid UTF-8).
int reel_name(const ClipContext *c, char out[EXPORT_BASE_BYTES])
{
    u32 len = 0;
    const u8 *v = c->lirvo ? lirvo_header_field(c->lirvo, LIRVO_KEY_REEL, &len) : nullptr;
    if (!v)
        return 0;
    while (len > 0 && v[len - 1] == 0)
        len--;
    if (len < 1 || len > 255)
        return 0;
    char text[256];
    memcpy(text, v, len);
    text[len] = 0;
    if (strlen(text) != len || strpbrk(text, "/\\:*?\"<>|"))
        return 0;
    char clean[EXPORT_BASE_BYTES];
    if (text_sanitize(text, clean, sizeof clean, '_') != 0 || strcmp(clean, text) != 0)
        return 0;
    memcpy(out, text, len + 1);
    return 1;
}

int lirvo_naming(ExportState *st)
{
    ExportNaming *n = &st->naming;
    memset(n, 0, sizeof *n);
    if (st->slots <= REEL_MAX_SLOTS && reel_name(st->clip, n->base)) {
        n->separator = '-';
        n->digits = 8;
        memcpy(n->suffix, ".DNG", 5);
        n->from_archive = 1;
        return 0;
    }
    if (strlen(st->clip_name) >= sizeof n->base)
        return export_fail(st, EXPORT_ERR_NAME, "clip name too long");
    strcpy(n->base, st->clip_name);
    n->separator = '_';
    n->digits = 6;
    memcpy(n->suffix, ".dng", 5);
    return 0;
}

// What a DNG file of the first whole frame takes, near enough for a sink
// to plan with: the packed strip (even), the tag template and the TIFF head.
// -1 when the first frame has no usable description.
i64 expected_dng_bytes(const ClipContext *c)
{
    const LirvoFrame *f = c->first_frame;
    if (!f || !f->tags_built || !f->width || !f->height || f->bits_per_sample < 8 || f->bits_per_sample > 16)
        return -1;
    u64 n = dng_packed_size(f->width, f->height, (u32)f->bits_per_sample);
    n += n & 1;
    if (!vx_add_u64(n, f->tiff_bytes, &n) || !vx_add_u64(n, 8, &n) || n > (u64)INT64_MAX)
        return -1;
    return (i64)n;
}

// 1 when frame i starts a run of frames on consecutive slots (one gyro log
// each).
int starts_run(const i64 *slots, int i)
{
    return i == 0 || slots[i - 1] == INT64_MAX || slots[i] != slots[i - 1] + 1;
}

int gyro_runs(const i64 *slots, int frames)
{
    int runs = 0;
    for (int i = 0; i < frames; i++)
        runs += starts_run(slots, i);
    return runs;
}

// Counters of slices can pass 32 bits on a long damaged recording: they stop
// at the largest value.
void count_add(i32 *counter, i64 n)
{
    const i64 v = (i64)*counter + n;
    *counter = v > INT32_MAX ? INT32_MAX : v < 0 ? 0 : (i32)v;
}

void slot_list_add(i64 *list, i32 *count, i64 slot)
{
    if (*count < EXPORT_SLOT_LIST)
        list[(*count)++] = slot;
}

// A frame the writer can take: its description and a whole frame of samples
// (a hook's frame is checked as closely as the decoder's).
int frame_usable(const DecodedFrame *d)
{
    const LirvoFrame *f = &d->frame;
    return f->tags_built && d->samples && f->width && f->height &&
           d->samples_cap / 2 >= (u64)f->width * f->height;
}

// Decodes frame i into out (the hook's or the slice decoder's), with ref as
// the reference for damaged slices; the report is left alone. Returns the
// hook's or the decoder's result, *gpu the hook's flag.
int frame_decode(const ExportState *st, int i, const DecodedFrame *ref, DecodedFrame *out, int *gpu)
{
    const ExportSink *s = st->sink;
    const u16 *ref_samples = ref ? ref->samples : nullptr;
    out->read_ms = 0;
    out->decode_ms = 0;
    *gpu = 0;
    if (s->frame_hook)
        return s->frame_hook(s->hook_user, st->clip, i, ref, ref_samples, out, gpu);
    return lirvo_decode_frame(st->clip, i, nullptr, nullptr, ref, ref_samples, out);
}

// Accounts a decode's result rc into the report: 0 usable, 1 bad, or -7.
int frame_account(ExportState *st, int rc, int gpu, const DecodedFrame *out)
{
    ExportReport *r = st->rep;
    if (gpu)
        r->dec_gpu++;
    else
        r->dec_cpu++;
    if (rc == -2)
        return export_fail(st, EXPORT_ERR_MEMORY, "out of memory for a frame");
    if (out->read_ms > 0)
        r->read_ms += out->read_ms;
    if (out->decode_ms > 0)
        r->dec_ms += out->decode_ms;
    if (rc != 0 || !frame_usable(out) || out->bad_slices >= (i32)out->frame.slices)
        return 1;
    return 0;
}

// The frames flow through a ring of records sized at the start: decode
// threads each take the next frame in order and a free record, load the
// frame (under one lock: the clip's reader and decode tables have none of
// their own) and decode its slices on the clip's pool, whose jobs read the
// slices they decode; so the reads and decodes of the next frames and the
// caller's write of the current frame run at once.
// Frames are decoded without a reference: the caller fills their bad
// slices when their turn comes, from the reference the frames before gave
// (as a decode with it would have), and does the accounting then, after the
// cancel check, so the report, the files and the sink calls are those of
// frames decoded in turn. A record is free unless it holds a frame not yet
// handed over, the frame being written, the last good frame or the
// reference. A sink's frame hook is a sink call: with one the frames are
// decoded in turn on the caller's thread.
constexpr int RING_MAX_DECODERS = 3;
constexpr int RING_MAX_RECORDS = RING_MAX_DECODERS + 2;
constexpr int RING_FREE = -1;


struct FrameRing;


struct FrameRing {
    std::mutex lock;
    std::mutex load_lock;           // frame loads, one at a time
    std::condition_variable work;   // a record was freed, or stop
    std::condition_variable ready;  // a frame's decode finished
    ExportState *st = nullptr;
    DecodedFrame *recs = nullptr;
    int n_recs = 0;
    int frame[RING_MAX_RECORDS] = {};  // the frame a record holds, or RING_FREE
    int done[RING_MAX_RECORDS] = {};   // its decode finished, with rc
    int rc[RING_MAX_RECORDS] = {};
    int next = 0;  // the next frame to take
    int stop = 0;
    VxThread threads[RING_MAX_DECODERS] = {};
    int n_dec = 0;
};

void ring_load_lock(void *user, int enter)
{
    FrameRing *r = (FrameRing *)user;
    if (enter)
        r->load_lock.lock();
    else
        r->load_lock.unlock();
}

int ring_free_record(const FrameRing *r)
{
    for (int k = 0; k < r->n_recs; k++)
        if (r->frame[k] == RING_FREE)
            return k;
    return -1;
}

void *ring_main(void *arg)
{
    FrameRing *r = (FrameRing *)arg;
    ClipContext *c = r->st->clip;
    std::unique_lock<std::mutex> lk(r->lock);
    for (;;) {
        int k = -1;
        while (!r->stop && r->next < c->frame_count && (k = ring_free_record(r)) < 0)
            r->work.wait(lk);
        if (r->stop || r->next >= c->frame_count)
            return nullptr;
        const int i = r->next++;
        r->frame[k] = i;
        r->done[k] = 0;
        lk.unlock();
        const int rc = lirvo_decode_frame(c, i, ring_load_lock, r, nullptr, nullptr, &r->recs[k]);
        lk.lock();
        r->rc[k] = rc;
        r->done[k] = 1;
        r->ready.notify_all();
    }
}

// How many decode threads: two or three as the processors the process may
// use allow (one for a single processor), or the tests' choice; 0 decodes in
// turn.
int ring_decoders()
{
    const int set = export_lirvo_decoders.load(std::memory_order_relaxed);
    if (set < 0)
        return 0;
    if (set > 0)
        return std::min(set, RING_MAX_DECODERS);
    const int cpus = vx_cpu_count();
    return cpus <= 1 ? 1 : std::clamp(cpus / 2, 2, RING_MAX_DECODERS);
}

// Sizes the records for the clip's first whole frame and starts the
// threads. 0; 1 when no thread could be started (the frames are then decoded
// in turn); -7 when memory runs out.
int ring_start(FrameRing *r, ExportState *st, DecodedFrame *recs, int n_decoders)
{
    ClipContext *c = st->clip;
    r->st = st;
    r->recs = recs;
    r->n_recs = n_decoders + 2;
    for (int k = 0; k < r->n_recs; k++)
        r->frame[k] = RING_FREE;
    // A first frame no file of this size could hold is never decoded: the
    // records are not sized for it.
    const LirvoFrame *f = c->first_frame && lirvo_frame_fits_file(c->lirvo, c->first_frame)
                              ? c->first_frame
                              : nullptr;
    const u64 samples = f ? (u64)f->width * f->height * 2 : 0;
    for (int k = 0; k < r->n_recs; k++)
        if (lirvo_decoded_reserve(&recs[k], samples, f ? f->slices : 0) != 0)
            return export_fail(st, EXPORT_ERR_MEMORY, "out of memory for a frame");
    for (int t = 0; t < n_decoders; t++) {
        if (vx_thread_start(&r->threads[t], 0, ring_main, r) != 0)
            break;
        r->n_dec++;
    }
    return r->n_dec > 0 ? 0 : 1;
}

// Stops the threads (a decode under way finishes first) and joins them.
void ring_stop(FrameRing *r)
{
    {
        std::lock_guard<std::mutex> lk(r->lock);
        r->stop = 1;
        r->work.notify_all();
    }
    for (int t = 0; t < r->n_dec; t++)
        vx_thread_join(&r->threads[t]);
}

// Waits for frame i's decode: its record and *rc.
int ring_take(FrameRing *r, int i, int *rc)
{
    std::unique_lock<std::mutex> lk(r->lock);
    for (;;) {
        for (int k = 0; k < r->n_recs; k++)
            if (r->frame[k] == i && r->done[k]) {
                *rc = r->rc[k];
                return k;
            }
        r->ready.wait(lk);
    }
}

// Frees the records other than the ones named.
void ring_keep_only(FrameRing *r, const DecodedFrame *a, const DecodedFrame *b, int below)
{
    std::lock_guard<std::mutex> lk(r->lock);
    int freed = 0;
    for (int k = 0; k < r->n_recs; k++) {
        if (r->frame[k] == RING_FREE || r->frame[k] >= below || &r->recs[k] == a || &r->recs[k] == b)
            continue;
        r->frame[k] = RING_FREE;
        freed = 1;
    }
    if (freed)
        r->work.notify_all();
}

// Frame i's record and result: handed over by the ring, or decoded here in
// turn into the record neither good nor ref (with ref as the reference);
// then shown to the sink's frame_seen. 0 usable, 1 bad, or -7.
int frame_obtain(ExportState *st, FrameRing *ring, int i, DecodedFrame *bufs, const DecodedFrame *good,
                 const DecodedFrame *ref, DecodedFrame **out)
{
    const ExportSink *s = st->sink;
    int gpu = 0, dec_rc, rc;
    if (ring) {
        *out = &bufs[ring_take(ring, i, &dec_rc)];
        rc = frame_account(st, dec_rc, 0, *out);
        if (rc == 0)
            lirvo_decoded_substitute(*out, ref, ref ? ref->samples : nullptr);
    } else {
        for (int b = 0; b < 3; b++)
            if (&bufs[b] != good && &bufs[b] != ref) {
                *out = &bufs[b];
                break;
            }
        dec_rc = frame_decode(st, i, ref, *out, &gpu);
        rc = frame_account(st, dec_rc, gpu, *out);
    }
    if (rc >= 0 && s->frame_seen)
        s->frame_seen(s->user, i, dec_rc, *out, ref);
    return rc;
}

// The frames in order: the one handed over or decoded, the last good frame
// (source of repeats) and the last frame without bad slices (the
// reference); the last two may be the same record.
int lirvo_frames(ExportState *st, DecodedFrame *bufs, FrameRing *ring)
{
    ClipContext *c = st->clip;
    ExportReport *r = st->rep;
    DecodedFrame *dec = nullptr, *good = nullptr, *ref = nullptr;
    i64 k = 0;  // the next slot to write
    for (int i = 0; i < c->frame_count; i++) {
        if (export_cancel_requested(st))
            return export_fail(st, EXPORT_ERR_CANCELLED, "cancelled");
        const i64 slot = st->frame_slots[i];
        int rc = frame_obtain(st, ring, i, bufs, good, ref, &dec);
        if (rc < 0)
            return rc;
        if (rc == 1) {
            r->bad_frames++;
            slot_list_add(r->bad_slots, &r->n_bad_slots, slot);
            if (ring)
                ring_keep_only(ring, good, ref, i + 1);
            continue;
        }
        if (dec->bad_slices > 0) {
            r->partial_frames++;
            count_add(&r->slices_bad, dec->bad_slices);
            count_add(&r->slices_subst, dec->substituted_slices);
            slot_list_add(r->partial_slots, &r->n_partial_slots, slot);
        }
        const int first_good = good == nullptr;
        int repeated = 0;
        for (; k < slot; k++) {
            rc = good ? export_lirvo_frame_write(st, good, good->samples, k, EXPORT_COPY_REPEAT, i, k == 0)
                      : export_lirvo_frame_write(st, dec, dec->samples, k, EXPORT_COPY_LEAD, i, k == 0);
            if (rc != 0)
                return rc;
            repeated |= good != nullptr;
        }
        good = dec;
        if (dec->bad_slices == 0)
            ref = dec;
        // Records neither written from now on nor read as the reference go
        // back to the ring.
        if (ring)
            ring_keep_only(ring, good, ref, i + 1);
        // A frame on a slot already written (a duplicate) is not written
        // again, but becomes the frame that later gaps repeat.
        if (slot >= k) {
            rc = export_lirvo_frame_write(st, dec, dec->samples, slot, EXPORT_COPY_FRAME, i,
                                          slot == 0 || first_good || repeated);
            if (rc != 0)
                return rc;
            k = slot + 1;
        }
    }
    if (!good)
        return export_fail(st, EXPORT_ERR_DATA, "no whole frame");
    for (; k < st->slots; k++) {
        const int rc = export_lirvo_frame_write(st, good, good->samples, k, EXPORT_COPY_REPEAT, -1, k == 0);
        if (rc != 0)
            return rc;
    }
    return 0;
}

// The files other than the frames, in the order they are written: the WAV,
// a gyro log per run, the lens profiles. Returns the lens profiles planned.
int lirvo_file_list(ExportState *st, int sound_file, int with_gyro, ExportFileList *list)
{
    const ClipContext *c = st->clip;
    const ExportNaming *nm = &st->naming;
    char name[EXPORT_NAME_BYTES];
    if (sound_file) {
        i64 bytes = -1;
        if (c->sound_block_align > 0 && c->sound_frames > 0 &&
            c->sound_frames <= (INT64_MAX - 2048) / c->sound_block_align)
            bytes = c->sound_frames * c->sound_block_align + 2048;
        const int len = vx_snprintf_c(name, sizeof name, "%s.wav", nm->base);
        if (len > 0 && len < (int)sizeof name)
            export_list_add(list, name, EXPORT_MIME_WAV, bytes);
    }
    for (int i = 0; with_gyro && i < c->frame_count; i++) {
        if (!starts_run(st->frame_slots, i))
            continue;
        const int len = vx_snprintf_c(name, sizeof name, "%s%c%0*lld.gcsv", nm->base, nm->separator,
                                      (int)nm->digits, (long long)st->frame_slots[i]);
        if (len > 0 && len < (int)sizeof name)
            export_list_add(list, name, EXPORT_MIME_OTHER, -1);
    }
    return export_lens_profiles(st, st->frame_slots, list);
}

int lirvo_run(ExportState *st, DecodedFrame *bufs, LirvoImuSample **imu, ExportFileList *list)
{
    ClipContext *c = st->clip;
    ExportReport *r = st->rep;
    const ExportSink *s = st->sink;
    r->timeline = 2;
    r->numbering = 1;
    r->index = c->index_state;
    r->lirvo = 1;
    // What the reader's walk passed over between the chunks it found.
    if (c->lirvo) {
        r->damaged_areas = c->lirvo->n_damaged;
        for (i32 i = 0; i < c->lirvo->n_damaged; i++)
            r->damaged_bytes += c->lirvo->damaged[i].end - c->lirvo->damaged[i].start;
    }

    st->frame_slots = (i64 *)malloc(sizeof(i64) * (size_t)(c->frame_count > 0 ? c->frame_count : 1));
    if (!st->frame_slots)
        return export_fail(st, EXPORT_ERR_MEMORY, "out of memory");
    st->slots = c->frame_count > 0 ? export_slot_map(c, st->frame_slots) : 0;
    r->slots = st->slots;
    if (st->slots < 1)
        return export_fail(st, EXPORT_ERR_DATA, "the frame timeline is empty");
    // One timestamp jump would otherwise ask for millions of repeat files.
    if (st->slots > TIMELINE_MAX_SLOTS)
        return export_fail(st, EXPORT_ERR_DATA, "more than 50 million slots — the timeline is corrupt");

    st->slot_base = 0;
    r->slot_base = 0;
    int rc = lirvo_naming(st);
    if (rc != 0)
        return rc;
    r->names_from_zip = st->naming.from_archive;
    memcpy(r->seq_base, st->naming.base, sizeof r->seq_base);

    // The plan: the frames, the WAV, a gyro log per run of frames on
    // consecutive slots (with gyro samples), the lens profiles.
    i64 n_imu = 0;
    *imu = c->lirvo ? lirvo_imu_samples(c->lirvo, &n_imu) : nullptr;
    const int with_gyro = *imu && n_imu > 0;
    const int runs = with_gyro ? gyro_runs(st->frame_slots, c->frame_count) : 0;
    const int sound_file = c->sound_kind == CLIP_SOUND_LIRVO;
    const int profiles = lirvo_file_list(st, sound_file, with_gyro, list);
    st->progress.slots_expected = (i32)st->slots;
    const i64 files = st->slots + runs + (profiles > 0 ? profiles : 0) + sound_file;
    st->progress.files_expected = files > INT32_MAX ? INT32_MAX : (i32)files;

    if (s->begin)
        s->begin(s->user, &st->naming, 0, st->slots, EXPORT_MIME_DNG, expected_dng_bytes(c));
    if (list->count > 0)
        export_list_deliver(st, list);

    // Without a frame hook the frames flow through the ring when a thread
    // can be had; the records are not freed before it has stopped.
    FrameRing ring;
    const int decoders = s->frame_hook || c->frame_count < 2 ? 0 : ring_decoders();
    const int ring_rc = decoders > 0 ? ring_start(&ring, st, bufs, decoders) : 1;
    if (ring_rc >= 0)
        rc = lirvo_frames(st, bufs, ring_rc == 0 ? &ring : nullptr);
    else
        rc = ring_rc;
    ring_stop(&ring);
    if (rc != 0)
        return rc;

    if (sound_file) {
        char name[EXPORT_NAME_BYTES];
        const int len = vx_snprintf_c(name, sizeof name, "%s.wav", st->naming.base);
        if (len < 0 || len >= (int)sizeof name)
            return export_fail(st, EXPORT_ERR_NAME, "clip name too long");
        const double fps = r->fps > 0 ? r->fps : 24;
        rc = export_lirvo_wav(st, name, st->clip_name, (double)st->slots / fps);
        if (rc != 0)
            return rc;
    }
    if (with_gyro) {
        rc = export_gcsv(st, st->frame_slots, *imu, n_imu);
        if (rc != 0)
            return rc;
    }
    return export_lens_profiles(st, st->frame_slots, nullptr);
}

// A frame's strip goes out in pieces of about this, each packed into the
// export's piece buffer and written at once while it is in the processor's
// cache (a strip packed whole is cold again when it is written).
constexpr u64 PIECE_BYTES = 256u << 10;

// The piece buffer, had once per export; null (the writer then has its own)
// when there is no memory.
u8 *export_piece(ExportState *st)
{
    if (!st->piece) {
        st->piece = (u8 *)malloc((size_t)PIECE_BYTES);
        st->piece_cap = st->piece ? PIECE_BYTES : 0;
    }
    return st->piece;
}

}  // namespace

int export_lirvo_frame_write(ExportState *st, const DecodedFrame *frame, const u16 *samples, i64 slot, int copy_kind,
                             int frame_index, int with_private)
{
    ClipContext *c = st->clip;
    ExportReport *r = st->rep;
    char name[EXPORT_NAME_BYTES];
    int rc = export_frame_name(st, slot, name);
    if (rc != 0)
        return rc;
    // A hook may supply frames of a clip whose reader is gone: no timecode.
    u8 tc[8] = {};
    char text[PRIVATE_TEXT_BYTES];
    int text_bytes = 0;
    if (c->lirvo) {
        lirvo_timecode_bcd(c->lirvo, slot, tc);
        if (with_private)
            text_bytes = lirvo_timecode_text(c->lirvo, text, sizeof text);
    }
    int fd;
    rc = export_open(st, name, EXPORT_MIME_DNG, &fd);
    if (rc != 0)
        return rc;
    const double t0 = lirvo_clock_ms();
    u64 clamped = 0;
    const void *priv = text_bytes > 0 ? text : nullptr;
    // The buffer is had before its size is read: as arguments of one call
    // the two could be taken in either order, and the first frame would then
    // go out through a strip buffer of its own.
    u8 *piece = export_piece(st);
    const i64 bytes = dng_write_pieces(&frame->frame, samples, piece, st->piece_cap, tc, priv, text_bytes,
                                       dng_write_fd, &fd, &clamped);
    const double ms = lirvo_clock_ms() - t0;
    if (ms > 0)
        r->write_ms += ms;
    r->clamped += clamped;
    if (bytes < 0) {
        export_discard(st, fd);
        if (bytes == DNG_WRITE_NO_MEMORY)
            return export_fail(st, EXPORT_ERR_MEMORY, "out of memory (DNG %s)", name);
        if (bytes == DNG_WRITE_FAILED)
            return export_fail(st, EXPORT_ERR_WRITE, "writing %s", name);
        return export_fail(st, EXPORT_ERR_DATA, "writing %s", name);
    }
    r->tc_patched++;
    ExportFileInfo info{};
    info.name = name;
    info.kind = EXPORT_FILE_DNG;
    info.source_index = frame_index;
    info.slot = slot;
    info.copy_kind = copy_kind;
    info.bytes = (u64)bytes;
    info.warp_source_frame = -1;
    return export_finish(st, fd, &info);
}

namespace {

// The records and the piece buffer are kept for the next export in the
// process, their pages touched already: on a virtual machine a fresh frame
// buffer costs more than decoding into it, and the piece buffer's page faults
// fall on the writing thread. One export at a time has them; another one at
// the same time, or one with a frame hook (whose records hold what the hook
// gave), has buffers of its own.
struct KeptRecords {
    std::mutex lock;
    DecodedFrame recs[RING_MAX_RECORDS] = {};
    u8 *piece = nullptr;  // PIECE_BYTES, or null before the first export
    int taken = 0;
};

KeptRecords g_kept;

// The kept records, the piece buffer into st; null when another export has
// them.
DecodedFrame *kept_take(ExportState *st)
{
    std::lock_guard<std::mutex> lk(g_kept.lock);
    if (g_kept.taken)
        return nullptr;
    g_kept.taken = 1;
    st->piece = g_kept.piece;
    st->piece_cap = st->piece ? PIECE_BYTES : 0;
    return g_kept.recs;
}

// Gives the records back with their buffers, the frames they held dropped,
// and st's piece buffer.
void kept_give_back(ExportState *st)
{
    std::lock_guard<std::mutex> lk(g_kept.lock);
    g_kept.piece = st->piece;
    st->piece = nullptr;
    st->piece_cap = 0;
    for (DecodedFrame &d : g_kept.recs) {
        if (d.frame_loaded)
            lirvo_frame_free(&d.frame);
        DecodedFrame keep{};
        keep.samples = d.samples;
        keep.samples_cap = d.samples_cap;
        keep.slice_map = d.slice_map;
        keep.slice_map_cap = d.slice_map_cap;
        d = keep;
    }
    g_kept.taken = 0;
}

}  // namespace

void export_lirvo_release_records()
{
    std::lock_guard<std::mutex> lk(g_kept.lock);
    if (g_kept.taken)
        return;
    for (DecodedFrame &d : g_kept.recs)
        lirvo_decoded_free(&d);
    free(g_kept.piece);
    g_kept.piece = nullptr;
}

int export_lirvo(ExportState *st)
{
    DecodedFrame own[RING_MAX_RECORDS];
    memset(own, 0, sizeof own);
    DecodedFrame *kept = st->sink->frame_hook ? nullptr : kept_take(st);
    DecodedFrame *bufs = kept ? kept : own;
    LirvoImuSample *imu = nullptr;
    ExportFileList list{};
    const int rc = lirvo_run(st, bufs, &imu, &list);
    if (kept)
        kept_give_back(st);
    for (DecodedFrame &d : own)
        lirvo_decoded_free(&d);
    free(imu);
    free(st->piece);
    st->piece = nullptr;
    st->piece_cap = 0;
    export_list_free(&list);
    st->rep->code = rc;
    return rc;
}
