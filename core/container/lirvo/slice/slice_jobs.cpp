// Decoding a frame's slices as worker-pool jobs: CRC states, runs of good
// slices through the chosen path, substitution of bad slices, the mapping of
// coded values, and the counts.
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "core/base/crc32c.h"
#include "core/base/worker_pool.h"
#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/raw_table.h"
#include "core/container/lirvo/slice/slice_decoder_internal.h"
#include "platform/vx_cpu.h"
#include "platform/vx_dsp.h"
#include "platform/vx_file.h"
#include "platform/vx_thread.h"

// -1: the kernel table decides; 0 fast, 1 generic: set by hand.
static std::atomic<int> path_choice{-1};

void vxdec_set_generic(int choice)
{
    path_choice.store(choice < -1 ? -1 : choice > 1 ? 1 : choice, std::memory_order_relaxed);
}

// VXDEC_GENERIC is read once, at the first table fill.
static bool env_asks_generic()
{
    static const bool generic = [] {
        const char *e = getenv("VXDEC_GENERIC");
        return e && e[0] == '1';
    }();
    return generic;
}

void vxdec_dsp_init(VxdecDsp *dsp, u32 cpu_flags)
{
    *dsp = VxdecDsp{"ref",   vxdec_decode_run_generic, vxdec_decode_run_generic, nullptr, vxdec_rice_blocks8,
                    vxdec_gradient_rows8};
#if VXDEC_HAVE_FAST
    const u32 need = VX_CPU_SSE41 | VX_CPU_BMI1 | VX_CPU_BMI2;
    if ((cpu_flags & need) != need)
        return;
    dsp->fast = vxdec_decode_run_fast;
    const u32 wide = need | VX_CPU_AVX2 | VX_CPU_AVX512BW | VX_CPU_AVX512_VPOPCNTDQ;
    const bool eight = (cpu_flags & wide) == wide;
    if (eight) {
        dsp->rice8 = vxdec_rice_blocks8_avx512;
        dsp->gradient8 = vxdec_gradient_rows8_avx512;
        dsp->fast = vxdec_decode_run_fast8;
    }
    if (!env_asks_generic()) {
        dsp->name = eight ? "fast8" : "fast";
        dsp->run = dsp->fast;
    }
#else
    (void)cpu_flags;
#endif
}

static VxDspTables<VxdecDsp> g_dsp(vxdec_dsp_init);

bool vxdec_fast_supported() { return g_dsp.get().fast != nullptr; }

bool vxdec_wide_supported() { return g_dsp.get().rice8 != vxdec_rice_blocks8; }

int vxdec_path_choice()
{
    const int c = path_choice.load(std::memory_order_relaxed);
    if (c >= 0)
        return c;
    return g_dsp.get().run == vxdec_decode_run_generic ? 1 : 0;
}

VxdecRunFn vxdec_path_run()
{
    const VxdecDsp &dsp = g_dsp.get();
    switch (path_choice.load(std::memory_order_relaxed)) {
    case 0:
        // A fast choice on a processor without the features runs the
        // generic path.
        return dsp.fast ? dsp.fast : dsp.generic;
    case 1:
        return dsp.generic;
    default:
        return dsp.run;
    }
}

std::atomic<int> vxdec_fail_alloc_at{0};

namespace {

// Slices checked and then decoded together: the paths keep four or eight
// bit readers in flight, and the slices' bytes stay in the cache between the
// passes.
constexpr int GROUP_SLICES = VXDEC_WIDE;

// Scratch buffers of threads that have ended, kept for threads started
// later (an export starts its decode threads anew): their pages are touched
// already, and a fresh page costs a fault. At most SPARES of each kind.
constexpr int SPARES = 16;
struct Spares {
    std::mutex lock;
    u16 *p[SPARES] = {};
    u64 cap[SPARES] = {};
    int n = 0;

    // The spares go with this code: a library unloaded and loaded again
    // (the thumbnail server) would otherwise lose them on every round. A
    // thread that gives a buffer back later still finds the list, empty.
    ~Spares()
    {
        std::lock_guard<std::mutex> lk(lock);
        for (int i = 0; i < n; i++)
            free(p[i]);
        n = 0;
    }
};

Spares g_scratch_spares, g_slice_spares;

// Each thread keeps the largest decode scratch it needed: jobs of later
// frames allocate nothing. Given to the spares, or freed, when the thread
// ends. The holds are reached through plain thread-local data and ended by
// a thread-specific key's destructor: a thread-local object with a
// destructor of its own is registered with the C library on its first use,
// which allocates, and that library ends the whole process when the
// allocation fails.
struct ScratchHold {
    u16 *p;
    u64 cap;

    void release(Spares *spares)
    {
        if (!p)
            return;
        u16 *give = p;
        const u64 give_cap = cap;
        p = nullptr;
        cap = 0;
        {
            std::lock_guard<std::mutex> lk(spares->lock);
            if (spares->n < SPARES) {
                spares->p[spares->n] = give;
                spares->cap[spares->n++] = give_cap;
                return;
            }
        }
        free(give);
    }
    // At least `bytes`: a spare that holds them, else a new buffer. Null
    // when out of memory.
    u16 *grow(Spares *spares, u64 bytes)
    {
        if (cap >= bytes)
            return p;
        free(p);
        p = nullptr;
        cap = 0;
        {
            std::lock_guard<std::mutex> lk(spares->lock);
            for (int i = 0; i < spares->n; i++)
                if (spares->cap[i] >= bytes) {
                    p = spares->p[i];
                    cap = spares->cap[i];
                    spares->n--;
                    spares->p[i] = spares->p[spares->n];
                    spares->cap[i] = spares->cap[spares->n];
                    return p;
                }
        }
        p = (u16 *)malloc((size_t)bytes);
        cap = p ? bytes : 0;
        return p;
    }
};

// A thread's holds live apart from the thread, in a list of this code's, so
// that they can be freed when the code goes while the thread lives on (a
// shell thread that made a thumbnail, then the server unloaded and loaded
// again: the holds of the first load were lost on every round).
struct ThreadHolds {
    ScratchHold scratch, slice;
    ThreadHolds *prev, *next;
};

// The calling thread's holds (null until its first decode job), and whether
// its current job may use them.
thread_local ThreadHolds *t_holds;
thread_local bool t_may_hold;

// The list of the living threads' holds, and the key whose destructor ends
// a thread's holds. The key is deleted when this code goes (the library
// that holds it unloaded, or the process at its end): a thread that ends
// after that must not be sent into code that is no longer there. The holds
// are then freed, unless decode jobs are still under way (a process ending
// with work in flight): their threads keep what they use.
struct HoldsList {
    pthread_key_t key;
    std::atomic<bool> ok;
    std::mutex lock;
    ThreadHolds *head = nullptr;
    std::atomic<bool> closed{false};
    std::atomic<int> busy{0};  // decode jobs running
    HoldsList();
    ~HoldsList();
};

void holds_end(void *arg);

HoldsList::HoldsList() { ok.store(pthread_key_create(&key, holds_end) == 0); }

HoldsList::~HoldsList()
{
    closed.store(true);
    std::lock_guard<std::mutex> lk(lock);
    if (ok.exchange(false))
        pthread_key_delete(key);
    if (busy.load() != 0)
        return;
    while (head) {
        ThreadHolds *h = head;
        head = h->next;
        free(h->scratch.p);
        free(h->slice.p);
        free(h);
    }
}

HoldsList g_holds;

void holds_end(void *arg)
{
    ThreadHolds *h = (ThreadHolds *)arg;
    std::lock_guard<std::mutex> lk(g_holds.lock);
    if (g_holds.closed.load())
        return;  // freed with the list, or kept by a job still running
    (h->prev ? h->prev->next : g_holds.head) = h->next;
    if (h->next)
        h->next->prev = h->prev;
    h->scratch.release(&g_scratch_spares);
    h->slice.release(&g_slice_spares);
    free(h);
}

// The calling thread's holds, or null when their end cannot be arranged
// (then nothing is kept, as when memory runs out).
ThreadHolds *thread_holds()
{
    if (!t_may_hold)
        return nullptr;
    if (t_holds)
        return t_holds;
    ThreadHolds *h = (ThreadHolds *)malloc(sizeof(ThreadHolds));
    if (!h)
        return nullptr;
    *h = ThreadHolds{};
    std::lock_guard<std::mutex> lk(g_holds.lock);
    if (g_holds.closed.load() || !g_holds.ok.load() || pthread_setspecific(g_holds.key, h) != 0) {
        free(h);
        return nullptr;
    }
    h->next = g_holds.head;
    if (h->next)
        h->next->prev = h;
    g_holds.head = h;
    t_holds = h;
    return h;
}

// A thread-buffer request that fails on request of the test hook.
bool buffer_fails()
{
    int n = vxdec_fail_alloc_at.load(std::memory_order_relaxed);
    while (n > 0) {
        if (vxdec_fail_alloc_at.compare_exchange_weak(n, n - 1, std::memory_order_relaxed))
            return n == 1;
    }
    return false;
}

// The calling thread's scratch of at least `bytes`; null when out of memory.
u16 *thread_scratch(u64 bytes)
{
    if (buffer_fails())
        return nullptr;
    ThreadHolds *h = thread_holds();
    return h ? h->scratch.grow(&g_scratch_spares, bytes) : nullptr;
}

// The calling thread's buffer for the bytes of a group of slices read from
// the file, at least `bytes` (it stays in the cache from the read to the
// decode); null when out of memory.
u8 *thread_slice_bytes(u64 bytes)
{
    if (buffer_fails())
        return nullptr;
    ThreadHolds *h = thread_holds();
    return h ? (u8 *)h->slice.grow(&g_slice_spares, (bytes + 1) / 2 * 2) : nullptr;
}

struct Job {
    const LirvoFrame *f;
    const u8 *payload;  // null when the jobs read the slices from fd
    int fd;
    u64 base;           // fd: the first slice's file offset
    std::atomic<u64> *read_ns;  // fd: the reads' time, summed over the jobs
    u64 payload_len;
    u16 *out;
    u64 stride;
    const u16 *reference;
    u8 *map;
    const u64 *rel;  // slice offsets relative to the first slice, by slice index
    u8 *good;        // per slice of the range
    int first, end;
    int per_job;
    int flags;
    VxdecRunFn run;
    std::atomic<int> *nomem;  // set when a job's thread buffers could not be had
};

// Coded values of good rows become sample values as the flags and the
// frame's table kind ask.
void map_rows(const Job &j, u16 *rows_out, int rows)
{
    const LirvoFrame *f = j.f;
    const int w = f->width;
    int shift = -1;  // -1: nothing to do
    const u16 *map = nullptr;
    if (j.flags & VXDEC_SHIFT_ONLY) {
        if (f->table_kind == 0 && f->shift != 0)
            shift = f->shift;
    } else if (j.flags & VXDEC_KEEP_CODED) {
    } else if (f->table_kind == RAWTAB_KIND_BITDEPTH) {
        map = f->bitdepth_map;
    } else if (f->table_kind == 0 && f->shift != 0) {
        shift = f->shift;
    }
    if (map) {
        const int last = f->bitdepth_count - 1;
        for (int r = 0; r < rows; r++) {
            u16 *o = rows_out + (u64)r * j.stride;
            for (int i = 0; i < w; i++)
                o[i] = last < 0 ? 0 : map[o[i] < last ? o[i] : last];
        }
    } else if (shift >= 16) {
        // Every bit shifted out.
        for (int r = 0; r < rows; r++)
            memset(rows_out + (u64)r * j.stride, 0, (size_t)w * sizeof(u16));
    } else if (shift > 0) {
        for (int r = 0; r < rows; r++) {
            u16 *o = rows_out + (u64)r * j.stride;
            for (int i = 0; i < w; i++)
                o[i] = (u16)(o[i] << shift);
        }
    }
}

u64 clock_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (u64)ts.tv_sec * 1000000000u + (u64)ts.tv_nsec;
}

// The statuses of slices [g, ge): outside the payload bytes, then (for the
// ones read from the file: read whole) the CRC; data[] gets each slice's
// bytes.
void group_status(const Job &j, int g, int ge, const u8 **data)
{
    const LirvoFrame *f = j.f;
    u8 *buf = nullptr;
    if (j.fd >= 0) {
        u64 total = 1;
        for (int i = g; i < ge; i++)
            if (j.rel[i] <= j.payload_len && f->slice_sizes[i] <= j.payload_len - j.rel[i])
                total += f->slice_sizes[i];
        buf = thread_slice_bytes(total);
        if (!buf)
            j.nomem->store(1, std::memory_order_relaxed);
    }
    const u64 t0 = j.fd >= 0 ? clock_ns() : 0;
    u64 pos = 0;
    for (int i = g; i < ge; i++) {
        const u32 size = f->slice_sizes[i];
        u8 st = VXDEC_SLICE_GOOD;
        data[i - g] = nullptr;
        if (j.rel[i] > j.payload_len || size > j.payload_len - j.rel[i]) {
            st = VXDEC_SLICE_OUTSIDE;
        } else if (j.fd < 0) {
            data[i - g] = j.payload + j.rel[i];
        } else if (buf && vx_pread(j.fd, buf + pos, size, j.base + j.rel[i]) == (i64)size) {
            data[i - g] = buf + pos;
            pos += size;
        } else {
            // Gone from the file since its size was taken, or no buffer.
            st = VXDEC_SLICE_OUTSIDE;
        }
        if (st == VXDEC_SLICE_GOOD && f->slice_crcs && !(j.flags & VXDEC_SKIP_CRC) &&
            crc32c_update(0, data[i - g], size) != f->slice_crcs[i])
            st = VXDEC_SLICE_CRC_MISMATCH;
        j.map[i] = st;
    }
    if (j.fd >= 0)
        j.read_ns->fetch_add(clock_ns() - t0, std::memory_order_relaxed);
}

int slice_job_run(void *user, int index);

// A decode job counted as running while it may use its thread's holds; once
// the holds' list has gone, a job has none.
int slice_job(void *user, int index)
{
    g_holds.busy.fetch_add(1);
    t_may_hold = !g_holds.closed.load();
    const int rc = slice_job_run(user, index);
    t_may_hold = false;
    g_holds.busy.fetch_sub(1);
    return rc;
}

int slice_job_run(void *user, int index)
{
    const Job &j = *(const Job *)user;
    const LirvoFrame *f = j.f;
    const int a = j.first + index * j.per_job;
    const int b = std::min(a + j.per_job, j.end);
    const int R = f->rows, H = f->height, W = f->width;
    auto slice_rows = [&](int i) { return std::min(R, H - i * R); };
    auto slice_out = [&](int i) { return j.out + (u64)i * R * j.stride; };

    // Groups of eight slices: the status of each (inside the payload, read
    // from the file when the jobs read, then the CRC), the runs of good ones
    // through the path while their bytes are still in the cache from the CRC
    // pass, then their rows.
    const u64 scratch_bytes = vxdec_scratch_bytes(W);
    u16 *scratch = thread_scratch(scratch_bytes);
    VxdecRun run = {W, f->coder, f->predictor, f->pred_threshold, j.stride, scratch, scratch_bytes};
    VxdecSlice batch[GROUP_SLICES];
    const u8 *data[GROUP_SLICES];
    for (int g = a; g < b; g += GROUP_SLICES) {
        const int ge = std::min(g + GROUP_SLICES, b);
        group_status(j, g, ge, data);
        for (int i = g; i < ge;) {
            if (j.map[i] != VXDEC_SLICE_GOOD) {
                i++;
                continue;
            }
            int e = i;
            while (e < ge && j.map[e] == VXDEC_SLICE_GOOD)
                e++;
            u8 *good = j.good + (i - j.first);
            if (!scratch) {
                j.nomem->store(1, std::memory_order_relaxed);
                memset(good, 0, (size_t)(e - i));
            } else {
                for (int s = i; s < e; s++)
                    batch[s - i] = {data[s - g], f->slice_sizes[s], slice_rows(s),
                                    lirvo_slice_type(f->coder, f->layout, f->parts, f->boundary, f->slices, s),
                                    slice_out(s)};
                j.run(&run, batch, e - i, good);
            }
            for (int s = i; s < e; s++)
                j.map[s] = good[s - i] ? VXDEC_SLICE_GOOD : VXDEC_SLICE_UNDECODABLE;
            i = e;
        }
        // The rows: bad slices from the reference or zeroed, good ones mapped.
        for (int i = g; i < ge; i++) {
            u16 *o = slice_out(i);
            const int rows = slice_rows(i);
            if (j.map[i] == VXDEC_SLICE_GOOD) {
                map_rows(j, o, rows);
                continue;
            }
            for (int r = 0; r < rows; r++) {
                u16 *dst = o + (u64)r * j.stride;
                if (j.reference)
                    memcpy(dst, j.reference + (dst - j.out), (size_t)W * sizeof(u16));
                else
                    memset(dst, 0, (size_t)W * sizeof(u16));
            }
            if (j.reference)
                j.map[i] |= VXDEC_SLICE_SUBSTITUTED;
        }
    }
    return 0;
}

// The geometry decoding relies on, checked once more: a frame record can be
// changed by its holder after the load.
bool frame_sound(const LirvoFrame *f)
{
    if (!f->decodable || !f->slice_table_valid || !f->slice_sizes || !f->slice_offsets || f->slices == 0 ||
        f->width == 0 || f->rows == 0 || f->coder > 1)
        return false;
    if ((f->height + f->rows - 1) / f->rows != f->slices)
        return false;
    if (f->table_kind == RAWTAB_KIND_BITDEPTH && !f->bitdepth_map && f->bitdepth_count > 0)
        return false;
    return true;
}

}  // namespace

namespace {

// The decode of either source: payload bytes in memory, or fd >= 0 (the jobs
// read each group of slices from the file themselves).
int decode_slices(WorkerPool *pool, const LirvoFrame *f, const u8 *payload, int fd, u64 payload_len, u16 *out,
                  u64 row_stride, const u16 *reference, u8 *slice_map, int first, int end, int flags,
                  SliceStats *stats)
{
    const double t0 = vx_clock_ms();
    if (stats)
        memset(stats, 0, sizeof *stats);
    if (!frame_sound(f))
        return -1;
    const u64 stride = row_stride ? row_stride : f->width;
    if (stride < f->width)
        return -1;
    first = std::max(first, 0);
    end = std::min(end, (int)f->slices);
    if (first >= end) {
        if (stats)
            stats->elapsed_ms = vx_clock_ms() - t0;
        return 0;
    }
    if (!payload && fd < 0)
        payload_len = 0;
    std::atomic<u64> read_ns{0};
    std::atomic<int> nomem{0};

    const int n = end - first;
    u8 *own_map = slice_map ? nullptr : (u8 *)malloc(f->slices);
    u64 *rel = (u64 *)malloc((size_t)f->slices * sizeof(u64));
    u8 *good = (u8 *)malloc((size_t)n);
    int bad = -2;
    if ((!slice_map && !own_map) || !rel || !good)
        goto done;
    for (int i = first; i < end; i++)
        rel[i] = f->slice_offsets[i] - f->slice_offsets[0];
    {
        Job j;
        j.f = f;
        j.payload = fd < 0 ? payload : nullptr;
        j.fd = fd;
        j.base = f->slice_offsets[0];
        j.read_ns = &read_ns;
        j.payload_len = payload_len;
        j.out = out;
        j.stride = stride;
        j.reference = reference;
        j.map = slice_map ? slice_map : own_map;
        j.rel = rel;
        j.good = good;
        j.first = first;
        j.end = end;
        j.flags = flags;
        j.run = vxdec_path_run();
        j.nomem = &nomem;
        // About four jobs a pool thread, each a multiple of eight slices so
        // that the paths can keep eight bit readers in flight.
        const int threads = pool_thread_count(pool);
        const int target = std::min(pool ? 4 * threads + 4 : 1, n);
        j.per_job = ((n + target - 1) / target + GROUP_SLICES - 1) / GROUP_SLICES * GROUP_SLICES;
        const int jobs = (n + j.per_job - 1) / j.per_job;
        // Frames decoded at once by several threads finish in the order
        // they were started.
        pool_run_fifo(pool, jobs, slice_job, &j);

        bad = 0;
        int substituted = 0;
        for (int i = first; i < end; i++) {
            bad += (j.map[i] & VXDEC_SLICE_STATUS_MASK) != 0;
            substituted += (j.map[i] & VXDEC_SLICE_SUBSTITUTED) != 0;
        }
        if (stats) {
            stats->bad = bad;
            stats->substituted = substituted;
            stats->checked = f->slice_crcs && !(flags & VXDEC_SKIP_CRC) ? n : 0;
        }
        // Slices that could not be read or decoded for want of memory are
        // not damaged: the caller learns that the decode failed.
        if (nomem.load(std::memory_order_relaxed))
            bad = -2;
    }
done:
    free(own_map);
    free(rel);
    free(good);
    if (stats) {
        stats->elapsed_ms = vx_clock_ms() - t0;
        stats->read_ms = (double)read_ns.load(std::memory_order_relaxed) / 1e6;
    }
    return bad;
}

}  // namespace

int vxdec_decode_slices(WorkerPool *pool, const LirvoFrame *f, const u8 *payload, u64 payload_len, u16 *out,
                        u64 row_stride, const u16 *reference, u8 *slice_map, int first, int end, int flags,
                        SliceStats *stats)
{
    return decode_slices(pool, f, payload, -1, payload_len, out, row_stride, reference, slice_map, first, end, flags,
                         stats);
}

int vxdec_decode_frame_file(WorkerPool *pool, const LirvoFrame *f, int fd, u64 payload_len, u16 *out,
                            const u16 *reference, u8 *slice_map, int flags, SliceStats *stats)
{
    return decode_slices(pool, f, nullptr, fd, payload_len, out, 0, reference, slice_map, 0,
                         f->slices, flags, stats);
}

int vxdec_decode_frame(WorkerPool *pool, const LirvoFrame *f, const u8 *payload, u64 payload_len, u16 *out,
                       const u16 *reference, u8 *slice_map, int flags, SliceStats *stats)
{
    return vxdec_decode_slices(pool, f, payload, payload_len, out, 0, reference, slice_map, 0, f->slices, flags,
                               stats);
}

int vxdec_decode_range(WorkerPool *pool, const LirvoFrame *f, const u8 *payload, u64 payload_len, u16 *out,
                       const u16 *reference, u8 *slice_map, int first, int end, int flags, SliceStats *stats)
{
    return vxdec_decode_slices(pool, f, payload, payload_len, out, 0, reference, slice_map, first, end, flags,
                               stats);
}
