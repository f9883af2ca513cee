// The slot cache (least-recently-used, pinned entries never evicted) and
// the read-ahead ring with its workers.
#include "disk/slot_cache.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "disk/disk_state.h"
#include "disk/plan.h"
#include "disk/slot_build.h"
#include "platform/vx_thread.h"

namespace {

// Serves built DNG slots from a fixed table of entries and builds the following slots in advance
// on worker threads. A lookup returns a pinned ready entry, or claims one, builds into its buffer
// with the lock released and publishes the result; the caller unpins it with the release call.
// Queued slots pass through a ring to the workers, which make the same lookup and unpin at once,
// so the slot simply stays cached. Table and ring are guarded by the lock of the shared disk
// state, whose two condition variables wake lookups and workers.
constexpr int MAX_AHEAD_THREADS = 64;
// Eviction rounds per lookup: no more than the entries there are.
constexpr int EVICT_ROUNDS = SLOT_CACHE_ENTRIES;

struct AheadEntry {
    ClipRecord *record;
    const ClipPlan *plan;
    i64 slot;
};

// total sums the buffer capacities, not the DNG sizes, of the entries that are not building. A
// failed build leaves its buffer with the free entry, still counted, for the next build to reuse.
struct Cache {
    SlotCacheEntry e[SLOT_CACHE_ENTRIES];
    u64 total;
    u64 budget = SLOT_CACHE_BUDGET;
    u64 counter;
    AheadEntry ring[AHEAD_RING_ENTRIES];
    int head;
    int count;
    int threads;  // build threads: the default read-ahead depth
    VxThread workers[MAX_AHEAD_THREADS];
    int n_workers;
};

Cache g;
// Atomic because builds add to these two while the state's lock is released.
std::atomic<u64> g_builds{0};
std::atomic<u64> g_build_us{0};

SlotCacheEntry *find(const ClipPlan *plan, i64 slot)
{
    for (SlotCacheEntry &x : g.e)
        if (x.state != SLOT_FREE && x.plan == plan && x.slot == slot)
            return &x;
    return nullptr;
}

// The entry to fill: the first free one, else the ready unpinned one used
// longest ago; never one that is building or pinned.
SlotCacheEntry *choose()
{
    SlotCacheEntry *best = nullptr;
    for (SlotCacheEntry &x : g.e) {
        if (x.state == SLOT_BUILDING || x.pins > 0)
            continue;
        // A free entry ends the search at once, so nothing cached is given up while one is left.
        if (x.state == SLOT_FREE)
            return &x;
        if (!best || x.stamp < best->stamp)
            best = &x;
    }
    return best;
}

// Frees the least recently used ready, unpinned buffers until total fits the budget. It stops
// early when no victim is left, so pinned entries can hold the total above the budget.
void evict_over_budget(const SlotCacheEntry *keep)
{
    for (int round = 0; round < EVICT_ROUNDS && g.total > g.budget; round++) {
        SlotCacheEntry *victim = nullptr;
        for (SlotCacheEntry &x : g.e)
            if (&x != keep && x.state == SLOT_READY && x.pins == 0 && x.buffer &&
                (!victim || x.stamp < victim->stamp))
                victim = &x;
        if (!victim)
            return;
        free(victim->buffer);
        g.total -= (u64)victim->capacity;
        memset(victim, 0, sizeof *victim);
    }
}

// DNGDISK_AHEAD when it holds a value (an empty one counts as unset, as
// for the mount's own reading of it), else the build-thread count.
int ahead_depth()
{
    // A value of 0, or text atoi cannot read, gives depth 0: nothing is queued and no workers
    // start.
    const char *env = getenv("DNGDISK_AHEAD");
    return env && *env ? atoi(env) : g.threads;
}

bool ring_holds(const ClipPlan *plan, i64 slot)
{
    for (int k = 0; k < g.count; k++) {
        // The ring wraps: with 8 places, head 6 and count 3 the entries lie at 6, 7 and 0.
        const AheadEntry &a = g.ring[(g.head + k) % AHEAD_RING_ENTRIES];
        if (a.plan == plan && a.slot == slot)
            return true;
    }
    return false;
}

void *ahead_main(void *)
{
    DiskState &st = disk_state();
    for (;;) {
        AheadEntry a;
        {
            std::unique_lock<std::shared_mutex> lk(st.lock);
            while (g.count == 0 && !st.stopping)
                st.ahead_cv.wait(lk);
            if (st.stopping)
                return nullptr;
            a = g.ring[g.head];
            g.head = (g.head + 1) % AHEAD_RING_ENTRIES;
            g.count--;
            // The entry may have gone stale while queued: the slot was cached or is being built,
            // or the record is gone or has another plan.
            if (find(a.plan, a.slot) || !a.record || a.record->gone || a.record->plan != a.plan)
                continue;
            // The ring names records without holding them (a freed record's
            // entries leave it); the build does.
            clip_record_hold(a.record);
        }
        // No needs_full is passed: a failed build leaves no entry, so a later reader of the slot
        // builds again and gets the answer itself.
        SlotCacheEntry *e = slot_cache_get(a.record, a.plan, a.slot, nullptr);
        if (e)
            slot_cache_release(e);
        clip_record_release(a.record);
    }
}

}  // namespace

SlotCacheEntry *slot_cache_get(ClipRecord *record, const ClipPlan *plan, i64 slot, int *needs_full)
{
    if (needs_full)
        *needs_full = 0;
    DiskState &st = disk_state();
    std::unique_lock<std::shared_mutex> lk(st.lock);
    SlotCacheEntry *e;
    for (;;) {
        // Searched again after every wait, since the lock was released meanwhile: the slot may now
        // be ready, or its build may have failed and left no entry, in which case this caller
        // builds it.
        e = find(plan, slot);
        if (e && e->state == SLOT_READY) {
            e->stamp = ++g.counter;
            e->pins++;
            return e;
        }
        if (!e) {
            e = choose();
            if (e)
                break;
        }
        st.cache_cv.wait(lk);
    }
    // Runs before the build, with the chosen entry's old capacity still counted, so the new buffer
    // can take total over the budget until a later miss evicts.
    evict_over_budget(e);
    // The chosen entry's buffer is reused by this build.
    g.total -= (u64)e->capacity;
    e->record = record;
    e->plan = plan;
    e->slot = slot;
    // From here other lookups of this slot wait instead of building it twice, and neither choose
    // nor eviction touches the entry while the lock is released.
    e->state = SLOT_BUILDING;
    e->pins = 1;
    e->size = 0;
    u8 *buffer = e->buffer;
    i64 capacity = e->capacity, size = 0;
    lk.unlock();

    double ms = 0;
    const int rc = record && record->pool ? slot_build(record->pool, plan, slot, &buffer, &capacity, &size, &ms) : -1;
    g_builds.fetch_add(1);
    // Milliseconds to whole microseconds: 12.5 ms adds 12500.
    g_build_us.fetch_add((u64)(ms * 1000));

    lk.lock();
    // Written back on failure too: the build may have freed the old buffer and made a larger one.
    // The plan is left alone, so a rekey during the build stands.
    e->buffer = buffer;
    e->capacity = capacity;
    e->size = size;
    e->stamp = ++g.counter;
    g.total += (u64)capacity;
    if (rc != 0) {
        e->record = nullptr;
        e->plan = nullptr;
        e->slot = 0;
        e->pins = 0;
        e->state = SLOT_FREE;
        if (needs_full && rc == 1)
            *needs_full = 1;
        e = nullptr;
    } else {
        e->state = SLOT_READY;
    }
    // Wakes all, as waiters differ: some want this slot, others any entry they can claim.
    st.cache_cv.notify_all();
    return e;
}

// Moves cached and queued slots to another plan without rebuilding them. Takes no lock, so the
// caller must hold the state's lock exclusively.
void slot_cache_rekey(const ClipPlan *from, const ClipPlan *to)
{
    for (SlotCacheEntry &x : g.e)
        if (x.state != SLOT_FREE && x.plan == from)
            x.plan = to;
    for (int i = 0; i < g.count; i++) {
        AheadEntry &a = g.ring[(g.head + i) % AHEAD_RING_ENTRIES];
        if (a.plan == from)
            a.plan = to;
    }
}

// Also relies on the caller holding the state's lock.
void slot_cache_forget(const ClipRecord *record)
{
    for (SlotCacheEntry &x : g.e) {
        if (x.state == SLOT_FREE || x.record != record)
            continue;
        // A build in progress or a pin comes with a hold on the record.
        if (x.state == SLOT_BUILDING || x.pins > 0)
            continue;
        free(x.buffer);
        g.total -= (u64)x.capacity;
        memset(&x, 0, sizeof x);
    }
    int kept = 0;
    for (int k = 0; k < g.count; k++) {
        const AheadEntry a = g.ring[(g.head + k) % AHEAD_RING_ENTRIES];
        // Compacts the ring in place and in order; kept never passes k, so no unread entry is
        // overwritten.
        if (a.record != record)
            g.ring[(g.head + kept++) % AHEAD_RING_ENTRIES] = a;
    }
    g.count = kept;
}

void slot_cache_release(SlotCacheEntry *entry)
{
    if (!entry)
        return;
    DiskState &st = disk_state();
    std::unique_lock<std::shared_mutex> lk(st.lock);
    if (entry->pins > 0)
        entry->pins--;
    st.cache_cv.notify_all();
}

void slot_ahead_queue(ClipRecord *record, const ClipPlan *plan, i64 slot)
{
    if (!plan)
        return;
    DiskState &st = disk_state();
    std::unique_lock<std::shared_mutex> lk(st.lock);
    const int depth = ahead_depth();
    for (int j = 1; j <= depth; j++) {
        // Slot 10 with depth 4 queues 11 to 14, cut off at the plan's end.
        const i64 u = slot + j;
        if (u >= plan->slot_count)
            break;
        if (find(plan, u) || ring_holds(plan, u))
            continue;
        // A full ring drops its oldest entry in favour of the newer request.
        if (g.count == AHEAD_RING_ENTRIES) {
            g.head = (g.head + 1) % AHEAD_RING_ENTRIES;
            g.count--;
        }
        g.ring[(g.head + g.count) % AHEAD_RING_ENTRIES] = {record, plan, u};
        g.count++;
    }
    st.ahead_cv.notify_all();
}

int slot_ahead_start(int threads)
{
    DiskState &st = disk_state();
    {
        std::unique_lock<std::shared_mutex> lk(st.lock);
        g.threads = threads > 0 ? threads : 1;
        // Cleared before any worker starts, or a worker would see the flag of an earlier stop and
        // return at once.
        st.stopping = 0;
    }
    if (ahead_depth() <= 0)
        return 0;
    const int n = g.threads < MAX_AHEAD_THREADS ? g.threads : MAX_AHEAD_THREADS;
    for (int i = 0; i < n; i++) {
        if (vx_thread_start(&g.workers[i], 0, ahead_main, nullptr) != 0) {
            slot_ahead_stop();
            return -1;
        }
        // Counted one by one, so that a stop after a failed start joins just the threads that run.
        g.n_workers = i + 1;
    }
    return 0;
}

void slot_ahead_stop()
{
    DiskState &st = disk_state();
    {
        std::unique_lock<std::shared_mutex> lk(st.lock);
        st.stopping = 1;
        st.ahead_cv.notify_all();
    }
    // Joined with the lock released, since workers need it to see the flag; a build in progress is
    // waited for.
    for (int i = 0; i < g.n_workers; i++)
        vx_thread_join(&g.workers[i]);
    std::unique_lock<std::shared_mutex> lk(st.lock);
    g.n_workers = 0;
    g.count = 0;
    g.head = 0;
}

u64 slot_cache_builds()
{
    return g_builds.load();
}

double slot_cache_build_ms()
{
    return (double)g_build_us.load() / 1000.0;
}

u64 slot_cache_total()
{
    std::shared_lock<std::shared_mutex> lk(disk_state().lock);
    return g.total;
}

int slot_cache_state(const ClipPlan *plan, i64 slot)
{
    std::shared_lock<std::shared_mutex> lk(disk_state().lock);
    const SlotCacheEntry *e = find(plan, slot);
    return e ? e->state : -1;
}

int slot_ahead_pending(const ClipPlan *plan, i64 *slots, int n)
{
    std::shared_lock<std::shared_mutex> lk(disk_state().lock);
    int got = 0;
    for (int k = 0; k < g.count; k++) {
        const AheadEntry &a = g.ring[(g.head + k) % AHEAD_RING_ENTRIES];
        if (a.plan == plan && got < n)
            slots[got++] = a.slot;
    }
    return got;
}

void slot_cache_set_budget(u64 bytes)
{
    std::unique_lock<std::shared_mutex> lk(disk_state().lock);
    // 0 restores the default. Nothing is evicted here: a lower budget takes effect at the next
    // lookup that has to build.
    g.budget = bytes ? bytes : SLOT_CACHE_BUDGET;
}

void slot_cache_clear()
{
    std::unique_lock<std::shared_mutex> lk(disk_state().lock);
    for (SlotCacheEntry &x : g.e) {
        if (x.pins > 0 || x.state == SLOT_BUILDING)
            continue;
        free(x.buffer);
        g.total -= (u64)x.capacity;
        memset(&x, 0, sizeof x);
    }
    g.count = 0;
    g.head = 0;
}
