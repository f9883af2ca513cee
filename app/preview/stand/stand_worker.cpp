// The decoder workers: pick the next frame the player will need and a slot
// for it, load, read and decode it, repair damaged slices from an earlier
// frame, hand the slot over as ready. And the frame prediction they share
// with the render step.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/preview/stand/stand_internal.h"
#include "core/container/dng/dng_info.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "core/container/lirvo/slice/slice_decoder.h"
#include "platform/vx_memory.h"

namespace {

constexpr int kMapBytes = 64 << 10;  // one status byte for up to 65,535 slices
// Repair tries at most this many frames before the damaged one: for frame 20 it looks at 19 down
// to 12, for frame 3 at 2, 1 and 0.
constexpr int kRefLookback = 8;
constexpr int kCandidatesMax = STAND_SLOTS_MAX;

// Takes the address of a pointer so that it can null the pointer after freeing; a second call then
// frees null, which does nothing.
void free_ptr(void *pp)
{
    void **p = (void **)pp;
    free(*p);
    *p = nullptr;
}

// Grows a buffer to at least need bytes (freed and allocated anew). From
// half a large page on it is made of large pages: a frame's payload or
// samples in fresh small pages cost more in page faults than the decode.
bool grow(void **buf, uint64_t *cap, uint64_t need)
{
    // A buffer that is large enough is kept. Otherwise its old contents are lost, so callers fill
    // it after this call.
    if (*buf && *cap >= need)
        return true;
    free(*buf);
    *cap = 0;
    const uint64_t bytes = need >= VX_LARGE_PAGE / 2 ? std::max<uint64_t>(need, VX_LARGE_PAGE) : need;
    *buf = vx_alloc_large((size_t)bytes);
    if (!*buf)
        return false;
    *cap = bytes;
    return true;
}

// Equal values here mean that slice i covers the same rows in both frames, which lets repair copy
// rows by slice index.
bool same_format(const LirvoFrame &a, const LirvoFrame &b)
{
    return a.width == b.width && a.height == b.height && a.rows == b.rows && a.slices == b.slices &&
           a.table_kind == b.table_kind && a.table_id == b.table_id && a.shift == b.shift;
}

int frame_count(const StandEngine *e) { return e->clip.frame_count; }

// Playing: the frame to read, or -1 (wait).
int pick_playing_frame(StandEngine *e, double now)
{
    const int n = frame_count(e);
    // Looks ahead by the average work time plus 20 ms, because a frame begun now is wasted if
    // playback has passed it by the time it is done.
    const int p = stand_predict_frame(e, now, e->workMs + 20);
    if (e->readPos < p && p < n) {
        // With readPos 10, p 14, dropMark 12 and frame 11 held, skipped is 3 (10, 12, 13) but
        // counted is 2 (12, 13), as frames below dropMark were counted before. Both readPos and
        // dropMark then become 14.
        int skipped = 0, counted = 0;
        for (int f = e->readPos; f < p; f++) {
            if (!stand_frame_held(e, f)) {
                skipped++;
                counted += f >= e->dropMark;
            }
        }
        if (skipped > 0) {
            e->stats.dropped += counted;
            e->dropMark = std::max(e->dropMark, p);
            e->readPos = p;
        }
    }
    // The search covers ringSize frames from readPos, cut at the clip's end: readPos 10, ringSize
    // 4 and 12 frames leave 10 and 11.
    const int end = std::min(e->readPos + e->ringSize, n);
    for (int f = std::max(e->readPos, 0); f < end; f++)
        if (!stand_frame_held(e, f))
            return f;
    return -1;
}

// Playing: the slot to fill, or -1 (wait).
int pick_playing_slot(StandEngine *e, double now)
{
    // The lowest rank is given up first. Starting at 3 with a strict comparison keeps slots of
    // rank 3 from being chosen, so -1 comes back when every slot is still needed.
    int best = -1, best_rank = 3;
    const int t = stand_predict_frame(e, now, 0);
    // A shownFrame left over from another generation says nothing about this seek, so it must not
    // make frames count as shown.
    const bool shownOfSeek = e->shownGeneration == e->generation && e->shownFrame >= 0;
    for (int i = 0; i < e->ringSize; i++) {
        const StandSlot &s = e->slots[i];
        int rank;
        if (s.state == STAND_SLOT_FREE) {
            return i;
        } else if (s.state != STAND_SLOT_READY) {
            // A slot neither free nor ready is being filled by a worker, which writes to it
            // without holding the lock.
            rank = 3;
        } else if (s.frame >= e->readPos && s.frame < e->readPos + e->ringSize) {
            rank = 3;
        } else if (s.frame < e->seekPos || s.frame >= e->readPos + e->ringSize) {
            rank = 1;
        } else if (shownOfSeek) {
            // With seekPos 0, readPos 10, ringSize 4, shownFrame 6 and t 8, frame 5 gets rank 1
            // (shown), frame 7 rank 2 (passed over), frames 8 and 9 rank 3 (still to come).
            rank = s.frame <= e->shownFrame ? 1 : (t == -1 || s.frame < t) ? 2 : 3;
        } else {
            rank = (t == -1 || s.frame < t) ? 2 : 3;
        }
        if (rank < best_rank) {
            best_rank = rank;
            best = i;
        }
    }
    return best;
}

// Scrubbing: the slot to fill (a free one, else the ready slot farthest
// from the target whose frame is no candidate), or -1.
int pick_scrub_slot(StandEngine *e, const int32_t *cand, int n_cand)
{
    int best = -1;
    long best_d = -1;
    for (int i = 0; i < e->ringSize; i++) {
        const StandSlot &s = e->slots[i];
        if (s.state == STAND_SLOT_FREE)
            return i;
        if (s.state != STAND_SLOT_READY || std::find(cand, cand + n_cand, s.frame) != cand + n_cand)
            continue;
        // With scrubFrame 50, a slot holding frame 40 (distance 10) goes before one holding 55
        // (distance 5).
        const long d = labs((long)s.frame - e->scrubFrame);
        if (d > best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

// Adds what the worker did since its work start to the busy counters.
void count_busy(StandEngine *e, const StandWorker *w, double now)
{
    e->stats.busyMs += now - w->workStart;
    // Work begun before the window counts only from the window's start: workStart 900, window
    // start 1000 and now 1030 add 130 ms above but 30 ms here.
    e->window.busyMs += now - std::max(w->workStart, e->window.start);
}

// Loads a frame head under readerLock; 0 when it loaded.
int load_head(StandEngine *e, int record, LirvoFrame *f)
{
    std::lock_guard<std::mutex> lock(e->readerLock);
    return lirvo_frame_load(e->clip.lirvo, record, &e->clip.raw_tables, f);
}

// Locks readerLock itself, so read_payload has to call it before taking the same mutex, which is
// not recursive.
uint64_t payload_in_file(StandEngine *e, const LirvoFrame *f)
{
    std::lock_guard<std::mutex> lock(e->readerLock);
    return lirvo_frame_payload_in_file(e->clip.lirvo, f);
}

// Reads a loaded frame's payload into the worker's read buffer: bytes read,
// or -1 when the buffer cannot grow.
int64_t read_payload(StandEngine *e, StandWorker *w, const LirvoFrame *f)
{
    const uint64_t payload = payload_in_file(e, f);
    // Sizing for the clip's largest chunk lets one allocation serve later frames too, instead of
    // growing frame by frame.
    const uint64_t need = std::max<uint64_t>(payload + 1, e->clip.max_chunk_bytes + 1);
    if (!grow((void **)&w->readBuf, &w->readCap, need))
        return -1;
    std::lock_guard<std::mutex> lock(e->readerLock);
    return (int64_t)lirvo_frame_read_payload(e->clip.lirvo, f, w->readBuf, w->readCap);
}

// Fills the bad slices of slot s (frame f) from the nearest intact earlier
// frame of the same format; the number of slices substituted.
int repair(StandEngine *e, StandWorker *w, StandSlot *s, int f)
{
    const LirvoFrame &h = s->header;
    const uint64_t frame_bytes = (uint64_t)h.width * h.height * 2;
    // The reference's slice states need a map of their own: scratch still holds those of the
    // damaged frame, which the copy loop below reads.
    if (!w->refMap && !(w->refMap = (uint8_t *)malloc(kMapBytes)))
        return 0;
    for (int back = f - 1; back >= 0 && back >= f - kRefLookback; back--) {
        LirvoFrame r;
        // Zeroed so that lirvo_frame_free, which runs even after a failed load, finds no stray
        // pointers.
        memset(&r, 0, sizeof r);
        const int rec = e->clip.frames[back].record;
        const bool ok = load_head(e, rec, &r) == 0 && r.decodable && r.slice_table_valid && same_format(h, r);
        int bad = -1;
        if (ok && grow((void **)&w->subst, &w->substCap, frame_bytes)) {
            // This overwrites the payload of frame f in readBuf, which is no longer needed once f
            // has been decoded.
            const int64_t got = read_payload(e, w, &r);
            if (got >= 0)
                bad = vxdec_decode_frame(e->clip.pool, &r, w->readBuf, (uint64_t)got, w->subst, nullptr, w->refMap,
                                         0, nullptr);
        } else if (ok) {
            lirvo_frame_free(&r);
            return 0;  // no memory: the repair ends here
        }
        lirvo_frame_free(&r);
        // bad is still -1 if the reference did not qualify or could not be read, and above 0 if it
        // is damaged itself. A reference has to be wholly intact.
        if (bad != 0)
            continue;
        int n = 0;
        const size_t row_bytes = (size_t)h.width * 2;
        for (int i = 0; i < h.slices; i++) {
            if ((w->scratch[i] & VXDEC_SLICE_STATUS_MASK) == VXDEC_SLICE_GOOD)
                continue;
            const int y0 = i * h.rows;
            // The last slice can be shorter than the others: with 16 rows per slice and height 40,
            // slice 2 covers rows 32 to 39.
            const int y1 = std::min<int>(y0 + h.rows, h.height);
            if (y0 >= y1)
                continue;
            memcpy((uint8_t *)s->samples + (size_t)y0 * row_bytes, (const uint8_t *)w->subst + (size_t)y0 * row_bytes,
                   (size_t)(y1 - y0) * row_bytes);
            w->scratch[i] |= VXDEC_SLICE_SUBSTITUTED;
            n++;
        }
        // One reference serves all the bad slices, so the search ends with the first intact one.
        return n;
    }
    return 0;
}

}  // namespace

// Gives -1 for a frame outside the clip. The worker pass asks again after decoding to see whether
// the frame number still leads to the same record.
int stand_frame_record(const StandEngine *e, int f)
{
    return f >= 0 && f < e->clip.frame_count ? e->clip.frames[f].record : -1;
}

// Lists the frames worth holding around the scrub position, most urgent first: the target, then
// about three frames in the scrub direction for two against it. Going forward from 100 in a long
// clip the order is 100, 101, 99, 102, 103, 98, 104, 97. Returns the count, 0 if the target lies
// outside the clip.
int stand_scrub_candidates(const StandEngine *e, int32_t *out, int max)
{
    const int n = frame_count(e);
    const int target = e->scrubFrame;
    if (target < 0 || target >= n || max <= 0)
        return 0;
    const int dir = e->scrubDir >= 0 ? 1 : -1;
    int count = 0, ahead = 0, behind = 0;
    out[count++] = target;
    while (count < max) {
        const int next_ahead = target + dir * (ahead + 1);
        const int next_behind = target - dir * (behind + 1);
        const bool ahead_in = next_ahead >= 0 && next_ahead < n;
        const bool behind_in = next_behind >= 0 && next_behind < n;
        if (!ahead_in && !behind_in)
            break;
        // When one side has run off the clip, the other takes all the remaining places. Otherwise
        // the side behind gets its turn when 3 times its next distance is below 2 times the next
        // distance ahead: after 103, 3 * 2 < 2 * 4 picks 98.
        if (!ahead_in || (behind_in && 3 * (behind + 1) < 2 * (ahead + 1))) {
            out[count++] = next_behind;
            behind++;
        } else {
            out[count++] = next_ahead;
            ahead++;
        }
    }
    return count;
}

// Extrapolates from the wanted frame to the one due aheadMs from now. Gives -1 while scrubbing,
// before a frame of the current seek is shown, or when playback has stalled; callers hold
// stateLock.
int32_t stand_predict_frame(StandEngine *e, double nowMs, double aheadMs)
{
    if (e->scrubOn || e->wantedFrame < 0 || e->shownGeneration != e->generation || e->shownFrame < e->seekPos)
        return -1;
    const double fps = e->clip.fps;
    // The wanted frame may stand still for three frame times, but at least 100 ms, before playback
    // counts as stalled: 125 ms at 24 fps, 100 ms at 60 fps.
    const double limit = fps > 0 ? std::max(3000.0 / fps, 100.0) : 100.0;
    if (nowMs - e->wantedAdvanceTime >= limit)
        return -1;
    // Taken while stateLock is held, so code that needs both locks must take them in this order or
    // risk a deadlock.
    std::lock_guard<std::mutex> lock(e->clipLock);
    const double t = clip_frame_time(&e->clip, e->wantedFrame) + (nowMs - e->wantedSetTime + aheadMs) / 1000.0;
    return clip_frame_at_time(&e->clip, t);
}

// Zeroes the capacities along with the pointers, so that grow allocates anew. The worker must not
// be inside a pass.
void stand_worker_free_buffers(StandWorker *w)
{
    free_ptr(&w->readBuf);
    free_ptr(&w->scratch);
    free_ptr(&w->refMap);
    free_ptr(&w->subst);
    w->readCap = w->substCap = 0;
}

// Does one unit of work: choose frame and slot, claim the slot, load and decode, hand over. Lock
// is held on entry and on return but let go during reading and decoding, so shared state has to be
// looked at again afterwards. Returns 1 after work on a frame, 0 when there was nothing to do.
int stand_worker_pass(StandEngine *e, StandWorker *w, std::unique_lock<std::mutex> &lock)
{
    // The frame to fetch next.
    double now = e->clock();
    int f = -1, si = -1;
    if (e->ringSize <= 0 || frame_count(e) <= 0)
        return 0;
    if (e->scrubOn) {
        int32_t cand[kCandidatesMax];
        // No more candidates than slots, so the whole list can be held at once.
        const int n = stand_scrub_candidates(e, cand, std::min(e->ringSize, kCandidatesMax));
        for (int i = 0; i < n && f < 0; i++)
            if (!stand_frame_held(e, cand[i]))
                f = cand[i];
        if (f < 0)
            return 0;
        // The slot: a free one, else the one farthest from the scrub position.
        si = pick_scrub_slot(e, cand, n);
    } else {
        // Runs before the slot choice because it may move readPos, on which the slot ranks depend.
        f = pick_playing_frame(e, now);
        if (f < 0)
            return 0;
        si = pick_playing_slot(e, now);
    }
    if (si < 0)
        return 0;

    // Claim the slot.
    StandSlot *s = &e->slots[si];
    stand_release_slot(s, 0);
    s->frame = f;
    // Set before the lock is released: both slot pickers pass over a filling slot, so no other
    // worker can claim it meanwhile.
    s->state = STAND_SLOT_FILLING;
    s->record = stand_frame_record(e, f);
    s->dataSize = -1;
    s->readMs = 0;
    s->warpKnown = 0;
    s->badSlices = s->substitutedSlices = 0;
    w->workStart = now;
    const int record = s->record;
    const int64_t slotBytes = e->slotBytes;
    uint16_t *const samples = s->samples;  // a slot below ringSize keeps its buffer while filling
    const double workStart = now;
    lock.unlock();

    // The frame's head.
    LirvoFrame *h = &s->header;
    bool usable = load_head(e, record, h) == 0;
    s->headerLoaded = 1;
    // The head's fields are looked at only if it loaded. The size is worked out in 64 bits: 4096 x
    // 3000 samples need 24,576,000 bytes.
    usable = usable && h->decodable && h->tags_built && h->slice_table_valid && samples &&
             (int64_t)h->width * h->height * 2 <= slotBytes;
    int64_t got = -1;
    double decodeMs = 0;
    bool late = false, decoded = false;
    if (usable) {
        // Read the payload.
        if (!w->scratch)
            w->scratch = (uint8_t *)malloc(kMapBytes);
        const double t0 = e->clock();
        got = w->scratch ? read_payload(e, w, h) : -1;
        s->readMs = e->clock() - t0;
    }
    if (got >= 0) {
        s->dataSize = (int64_t)lirvo_frame_payload_size(h);
        // Would playback pass the frame before it is decoded?
        lock.lock();
        // Playback is predicted for the moment the decode would end. A prediction of -1 is not
        // above f, so without one the frame is decoded.
        const int p = stand_predict_frame(e, e->clock(), e->decodeMs + 20);
        late = p > f;
        lock.unlock();
    }
    if (got >= 0 && !late) {
        // Decode.
        const double t0 = e->clock();
        const int bad =
            vxdec_decode_frame(e->clip.pool, h, w->readBuf, (uint64_t)got, samples, nullptr, w->scratch, 0, nullptr);
        decodeMs = e->clock() - t0;
        decoded = bad >= 0;
        s->badSlices = std::max(bad, 0);
        // Repair damaged slices.
        if (bad > 0)
            s->substitutedSlices = repair(e, w, s, f);
        const DngInfo &d = h->dng;
        const uint32_t off = d.opcode_list_offset[DNG_OPCODE_LIST3], bytes = d.opcode_list_bytes[DNG_OPCODE_LIST3];
        // Summing in 64 bits keeps a large offset from wrapping round and passing the bounds test.
        if (decoded && off > 0 && bytes > 0 && (uint64_t)off + bytes <= h->tiff_bytes && h->tiff)
            s->warpKnown = dng_warp_from_opcodes(h->tiff + off, bytes, &s->warp) ? 1 : 0;
    }

    lock.lock();
    now = e->clock();
    if (late) {
        // Too late: abandon the frame.
        stand_release_slot(s, si >= e->ringSize);
        s->frame = -1;
        s->state = STAND_SLOT_FREE;
        e->stats.dropLate++;
        count_busy(e, w, now);
        w->workStart = 0;
        e->ringCond.notify_all();
        return 1;
    }
    // Hand the frame over.
    if (decoded && got >= 0) {
        const double work = now - workStart;
        // A running average that takes the first sample whole and later ones at a fifth: 10 ms
        // followed by 20 ms gives 12 ms. pick_playing_frame and the lateness test look ahead by
        // these averages.
        e->workMs = e->workMs == 0 ? work : e->workMs * 0.8 + work * 0.2;
        e->decodeMs = e->decodeMs == 0 ? decodeMs : e->decodeMs * 0.8 + decodeMs * 0.2;
    }
    if (!decoded) {
        e->stats.vxErr++;
        stand_release_slot(s, 0);
    } else {
        // Counts frames, not slices: three bad slices in a frame add 1.
        e->stats.vxBad += s->badSlices > 0;
        e->stats.vxSubst += s->substitutedSlices > 0;
    }
    s->decoded = decoded ? 1 : 0;
    if (got < 0)
        s->dataSize = -1;
    // The clip may have changed while the lock was free; the samples belong to frame f only if it
    // still has the record that was read.
    const bool valid = stand_frame_record(e, f) == record;
    if (valid) {
        s->state = STAND_SLOT_READY;
    } else {
        stand_release_slot(s, 0);
        s->state = STAND_SLOT_FREE;
        s->frame = -1;
    }
    if (si >= e->ringSize) {
        stand_release_slot(s, 1);
        s->state = STAND_SLOT_FREE;
        s->frame = -1;
    }
    if (got >= 0) {
        e->stats.read++;
        e->stats.readMs += s->readMs;
        e->stats.readBytes += (double)got;
        e->stats.frameBytes += (double)std::max<int64_t>(s->dataSize, 0);
    }
    if (decoded) {
        e->stats.decoded++;
        e->stats.decodeMs += decodeMs;
    }
    count_busy(e, w, now);
    e->window.frameMs += now - workStart;
    e->window.readMs += std::max(s->readMs, 0.0);
    e->window.frames++;
    // A worker's first frame is left out, as it also pays for allocating the buffers.
    if (w->framesDone > 0 && e->ctlState == 2 && e->warmCount < STAND_WARM_SAMPLES) {
        e->warm[e->warmCount++] = now - workStart;
        e->warmReadMs += s->readMs;
    }
    w->framesDone++;
    w->workStart = 0;
    e->ringCond.notify_all();
    if (valid && s->state == STAND_SLOT_READY && e->onReady) {
        // Copied under the lock and called without it, so the hook can take stateLock itself.
        void (*hook)(void *, int) = e->onReady;
        void *user = e->onReadyUser;
        lock.unlock();
        hook(user, si);
        lock.lock();
    }
    return 1;
}

// Runs a single pass on the calling thread, without the loop or the waiting of stand_worker.
int stand_worker_step(StandEngine *e, int worker)
{
    StandWorker *w = &e->workers[worker];
    w->engine = e;
    w->index = worker;
    std::unique_lock<std::mutex> lock(e->stateLock);
    return stand_worker_pass(e, w, lock);
}

void *stand_worker(void *arg)
{
    StandWorker *w = (StandWorker *)arg;
    StandEngine *e = w->engine;
    std::unique_lock<std::mutex> lock(e->stateLock);
    while (e->running) {
        // A pass returns 0 only on paths that kept the lock, and wait gives it up atomically, so a
        // change made under stateLock cannot slip in unnoticed between finding no work and
        // sleeping.
        if (!stand_worker_pass(e, w, lock) && e->running)
            e->ringCond.wait(lock);
    }
    w->workStart = 0;
    return nullptr;
}
