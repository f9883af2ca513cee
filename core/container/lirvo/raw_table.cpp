// Decode tables: reading the firsts from a VXRL chunk or synthesising them,
// the kind-1 and kind-2 entries, and the clip's table cache.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "core/container/lirvo/lirvo_reader_internal.h"
#include "core/container/lirvo/raw_table_internal.h"
#include "platform/vx_thread.h"

int rawtab_fail_alloc_at;

static bool alloc_refused()
{
    if (rawtab_fail_alloc_at <= 0)
        return false;
    return --rawtab_fail_alloc_at == 0;
}

static void *table_malloc(size_t n) { return alloc_refused() ? nullptr : malloc(n); }
static void *table_realloc(void *p, size_t n) { return alloc_refused() ? nullptr : realloc(p, n); }

// A file float rounded to the nearest integer (ties to even), saturated to
// the int range (NaN gives 0).
static int nearest_int(float x) { return vx_sat_i32(std::nearbyint((double)x)); }

// ---------------------------------------------------------------------------
// Bit-depth quantiser

void rawtab_quantiser_init(RawtabQuantiser *q, int bits, int white, int log)
{
    q->white = white;
    q->max_code = (int)((1u << bits) - 1);
    q->log = log;
    q->ratio = (float)q->max_code / (float)white;
    q->tie_limit = white >= 1 ? (white - 1) / 4 * 4 : 0;
    q->log_white = std::log2((double)white + 1.0);
}

int rawtab_quantise(const RawtabQuantiser *q, int v)
{
    const int m = q->max_code;
    if (m >= q->white)
        return v;
    double code;
    if (q->log) {
        code = std::round(std::log2((double)v + 1.0) / q->log_white * m);
    } else {
        // Single precision, like the recorder's own quantiser: the ratio and
        // the product are floats. Ties go to even for the bulk of the range
        // and away from zero for the last values below the white level.
        const float p = (float)v * q->ratio;
        code = v <= q->tie_limit ? std::nearbyint((double)p) : std::round((double)p);
    }
    if (code < 0)
        return 0;
    return code > m ? m : (int)code;
}

// ---------------------------------------------------------------------------
// Synthesis

static int synthesize_bitdepth(float b, float c, float d, u16 *out)
{
    const int bits = nearest_int(-d);
    const int w = nearest_int(c);
    if (bits < 1 || bits > 16 || w < 0 || w > 65535)
        return 0;
    RawtabQuantiser q;
    rawtab_quantiser_init(&q, bits, w, b > 0.5f);
    int n = 0;
    out[n++] = 0;
    int prev = rawtab_quantise(&q, 0);
    bool forced = false;
    for (int v = 1; v <= w; v++) {
        const int cur = rawtab_quantise(&q, v);
        if (cur != prev) {
            out[n++] = (u16)v;
        } else if (v == w) {
            // The white level keeps a code of its own.
            out[n++] = (u16)v;
            forced = true;
        }
        prev = cur;
    }
    // ... unless that code would lie beyond the first 16,384.
    if (forced && n - 1 >= 16384)
        n--;
    return n;
}

// Code of linear value v on the variance-stabilising scale, unshifted; false
// when it is not a number or too large for an integer code.
struct VstParams {
    float a;
    double b, d, s0, sqrt_s0;
};

static bool vst_code(const VstParams &p, int v, i64 *out)
{
    const float x = (float)v - p.a;  // single precision
    const double xd = x;
    const double code = x < 0 ? xd / (p.sqrt_s0 * p.d) : (std::sqrt(xd * p.b + p.s0) - p.sqrt_s0) * 2.0 / (p.d * p.b);
    if (!(std::fabs(code) < 2147483648.0))
        return false;
    *out = (i64)std::llround(code);
    return true;
}

static int synthesize_vst(float a, float b, float c, float d, int white_point, int table_top, u16 *out)
{
    if (!(b > 0))
        return 0;
    VstParams p;
    p.a = a;
    p.b = b;
    p.d = d;
    const double inv = 1.0 / ((double)d * (double)d);
    p.s0 = (double)c > inv ? (double)c : inv;
    p.sqrt_s0 = std::sqrt(p.s0);
    const int n_last = white_point > 0 ? (white_point < table_top ? white_point : table_top) : table_top;

    // Pass 1: the range of the codes (every code is checked here).
    i64 lo = 0, hi = 0;
    for (int v = 0; v <= n_last; v++) {
        i64 k;
        if (!vst_code(p, v, &k))
            return 0;
        if (v == 0 || k < lo)
            lo = k;
        if (v == 0 || k > hi)
            hi = k;
    }
    i64 count = hi - lo + 1;
    // The white point gets a code of its own when its neighbour shares its
    // code (it is the last value then), as long as the count stays in range.
    bool raise = false;
    if (white_point > 0 && white_point <= table_top) {
        i64 below, at;
        vst_code(p, white_point - 1, &below);
        vst_code(p, white_point, &at);
        if (below == at && count + 1 <= RAWTAB_MAX_CODES) {
            raise = true;
            count++;
        }
    }
    if (count > RAWTAB_MAX_CODES)
        return 0;

    // Pass 2: code k starts at the smallest v whose code is k or more.
    int next = 0;
    for (int v = 0; v <= n_last && next < count; v++) {
        i64 k;
        vst_code(p, v, &k);
        k -= lo;
        if (raise && v == white_point)
            k++;
        while (next <= k && next < count)
            out[next++] = (u16)v;
    }
    const int beyond = (n_last < 65534 ? n_last : 65534) + 1;
    while (next < count)
        out[next++] = (u16)beyond;
    return (int)count;
}

int rawtab_synthesize(float a, float b, float c, float d, int white_point, int table_top, u16 *out)
{
    if (table_top > 65535 || table_top < 0 || d == 0)
        return 0;
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || !std::isfinite(d))
        return 0;
    if (d < 0)
        return synthesize_bitdepth(b, c, d, out);
    return synthesize_vst(a, b, c, d, white_point, table_top, out);
}

// ---------------------------------------------------------------------------
// Reading the firsts

int lirvo_rawtable_read(LirvoReader *r, const LirvoFrame *f, u16 *out, int *count, int *top)
{
    *count = 0;
    *top = 0;
    const int k = lirvo_kind_find(r->tables, r->n_tables, 0, f->table_id);
    if (k >= 0 && k < r->n_chunks) {
        LirvoChunk c = r->chunks[k];
        bool ok = true;
        if (c.length == 0) {
            // Named by an index without being read: check it now.
            ok = lirvo_validate(r, c.offset, LIRVO_TAG_VXRL, &c) && c.sequence == f->table_id;
            if (ok)
                r->chunks[k] = c;
        }
        const u64 payload = ok && c.length > c.head_length ? c.length - c.head_length : 0;
        u64 n = c.b;
        if (n > payload / 2)
            n = payload / 2;
        if (n > (u64)RAWTAB_MAX_CODES)
            n = RAWTAB_MAX_CODES;
        const u8 *p = ok && n > 0 ? lirvo_read_at(r, c.offset + c.head_length, n * 2) : nullptr;
        if (ok && (p || n == 0)) {
            for (u64 i = 0; i < n; i++)
                out[i] = vx_le16(p + 2 * i);
            *count = (int)n;
            *top = (int)c.c;
            return 1 + (c.flags & 1);
        }
    }
    const int n = rawtab_synthesize(f->table_a, f->table_b, f->table_c, f->table_d, f->white_point, f->table_top, out);
    if (n <= 0)
        return 0;
    *count = n;
    *top = f->table_top;
    return RAWTAB_SOURCE_SYNTH;
}

// ---------------------------------------------------------------------------
// Entries

static void entry_free(RawTableEntry *e)
{
    if (!e)
        return;
    free(e->firsts);
    free(e->means);
    free(e->code_values);
    free(e->linearization);
    free(e);
}

// Kind 2: the value of each code on the target bit depth and the
// linearization back from it. 0, -1 for the bit depth (message written),
// -2 out of memory.
static int build_bitdepth(RawTableEntry *e, char *err, int errlen)
{
    const int bits = nearest_int(-e->d);
    const int w = nearest_int(e->c);
    if (bits < 1 || bits > 16 || w < 0) {
        vx_err(err, errlen, "bit depth table: bits %d, white %d", bits, w);
        return -1;
    }
    const int m = (int)((1u << bits) - 1);
    e->bits = bits;
    e->white = w;
    e->log = m < w && e->b > 0.5f;
    e->n_linearization = m + 1;
    e->code_values = (u16 *)table_malloc((size_t)e->n_codes * sizeof(u16));
    e->linearization = (u16 *)table_malloc((size_t)e->n_linearization * sizeof(u16));
    if (!e->code_values || !e->linearization)
        return -2;
    RawtabQuantiser q;
    rawtab_quantiser_init(&q, bits, w, e->log);
    for (int k = 0; k < e->n_codes; k++)
        e->code_values[k] = (u16)rawtab_quantise(&q, e->firsts[k] < w ? e->firsts[k] : w);
    e->linearization[0] = 0;
    // The inverse of the logarithmic scale in single precision.
    const float log_white = (float)std::log2((double)w + 1.0);
    for (int k = 1; k <= m; k++) {
        if (!e->log) {
            e->linearization[k] = (u16)k;
            continue;
        }
        if (!(log_white > 0)) {
            e->linearization[k] = 0;
            continue;
        }
        const float t = (float)k / (float)m;
        const float x = (float)std::pow(2.0, (double)(t * log_white));
        float y = (x - 1.0f) / (float)w;
        y = y * (float)m;
        if (!(y > 0))
            y = 0;
        if (y > (float)m)
            y = (float)m;
        e->linearization[k] = (u16)std::lround((double)y);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Conditional means kept for the whole process
//
// A clip's tables live with its open, and a clip is opened more than once
// (the preview, the damage scan, each reader of a conversion), as are the
// clips of one camera, which share their tables. The means are the slow part
// of a table: the last few computed are kept, keyed by everything they are
// computed from (the firsts, the top, pedestal, slope and offset as bit
// patterns, and the white point), and a table built again takes a copy.

std::atomic<u64> rawtab_means_reused;

namespace {

struct KeptMeans {
    u16 *firsts;   // n values; null: the slot is free
    double *means;  // n values
    int n, top, white_point;
    float a, b, c;
    u64 last_use;
};

struct MeansStore {
    std::mutex lock;
    KeptMeans slots[RAWTAB_KEPT_MEANS];
    u64 uses;
};

MeansStore g_means;

bool same_bits(float x, float y) { return memcmp(&x, &y, sizeof x) == 0; }

bool kept_matches(const KeptMeans &k, const RawTableEntry *e)
{
    return k.firsts && k.n == e->n_codes && k.top == e->top && k.white_point == e->white_point &&
           same_bits(k.a, e->a) && same_bits(k.b, e->b) && same_bits(k.c, e->c) &&
           memcmp(k.firsts, e->firsts, (size_t)e->n_codes * sizeof(u16)) == 0;
}

// Copies the kept means of the entry's table into e->means; false when none
// are kept.
bool means_take(RawTableEntry *e)
{
    std::lock_guard<std::mutex> hold(g_means.lock);
    for (KeptMeans &k : g_means.slots)
        if (kept_matches(k, e)) {
            memcpy(e->means, k.means, (size_t)e->n_codes * sizeof(double));
            k.last_use = ++g_means.uses;
            rawtab_means_reused.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
    return false;
}

// Keeps a copy of the entry's means in place of the least recently used
// ones; without memory nothing is kept.
void means_keep(const RawTableEntry *e)
{
    const size_t n = (size_t)e->n_codes;
    KeptMeans fresh = {(u16 *)malloc(n * sizeof(u16)), (double *)malloc(n * sizeof(double)), e->n_codes, e->top,
                       e->white_point, e->a, e->b, e->c, 0};
    if (fresh.firsts && fresh.means) {
        memcpy(fresh.firsts, e->firsts, n * sizeof(u16));
        memcpy(fresh.means, e->means, n * sizeof(double));
        std::lock_guard<std::mutex> hold(g_means.lock);
        KeptMeans *slot = &g_means.slots[0];
        for (KeptMeans &k : g_means.slots) {
            if (kept_matches(k, e)) {
                slot = nullptr;  // another thread kept them meanwhile
                break;
            }
            if (!k.firsts || (slot->firsts && k.last_use < slot->last_use))
                slot = &k;
        }
        if (slot) {
            fresh.last_use = ++g_means.uses;
            std::swap(*slot, fresh);
        }
    }
    free(fresh.firsts);
    free(fresh.means);
}

}  // namespace

// Kind 1: conditional means, the shift and the linearization. 0, -1 means
// not computed (message written), -2 out of memory.
static int build_condmean(RawTableEntry *e, WorkerPool *pool, char *err, int errlen)
{
    e->means = (double *)table_malloc((size_t)e->n_codes * sizeof(double));
    e->linearization = (u16 *)table_malloc((size_t)e->n_codes * sizeof(u16));
    if (!e->means || !e->linearization)
        return -2;
    if (!means_take(e)) {
        if (rawtab_condmean(pool, e->firsts, e->n_codes, e->top, e->a, e->b, e->c, e->white_point, e->means) != 0) {
            vx_err(err, errlen, "table #%u: conditional mean not computed (S %g, O %g)", e->table_id, (double)e->b,
                   (double)e->c);
            return -1;
        }
        means_keep(e);
    }
    int shift = 0;
    if (e->top > 0)
        for (int i = 15; i >= 0; i--)
            if ((i64)e->top << i < 65536) {
                shift = i;
                break;
            }
    e->shift = shift;
    e->n_linearization = e->n_codes;
    const double scale = (double)(1 << shift);
    for (int k = 0; k < e->n_codes; k++) {
        const double x = std::floor(e->means[k] * scale + 0.5);
        e->linearization[k] = !(x > 0) ? 0 : x >= 65535.0 ? 65535 : (u16)x;
    }
    return 0;
}

// The firsts of a frame's table into a buffer of their count (*firsts, the
// caller's): the source as lirvo_rawtable_read gives it, 0 when there is no
// table, -1 out of memory. They are read into one scratch for the whole
// process, with room for the largest table: a buffer of that size made for
// every table costs more than most tables take to build.
static int read_firsts(LirvoReader *reader, const LirvoFrame *frame, u16 **firsts, int *n, int *top)
{
    static std::mutex lock;
    static u16 scratch[RAWTAB_MAX_CODES];
    std::lock_guard<std::mutex> hold(lock);
    const int source = lirvo_rawtable_read(reader, frame, scratch, n, top);
    if (source == 0 || *n < 1)
        return 0;
    *firsts = (u16 *)table_malloc((size_t)*n * sizeof(u16));
    if (!*firsts)
        return -1;
    memcpy(*firsts, scratch, (size_t)*n * sizeof(u16));
    return source;
}

RawTableEntry *rawtab_get(LirvoReader *reader, const LirvoFrame *frame, RawTableSet *set, char *err, int errlen)
{
    for (int i = 0; i < set->count; i++) {
        RawTableEntry *e = set->entries[i];
        if (e->table_id == frame->table_id && same_bits(e->a, frame->table_a) && same_bits(e->b, frame->table_b) &&
            same_bits(e->c, frame->table_c) && same_bits(e->d, frame->table_d) &&
            e->white_point == frame->white_point) {
            e->last_use = ++set->use_counter;
            return e;
        }
    }

    RawTableEntry *e = nullptr;
    u16 *firsts = nullptr;
    int source, n = 0, top = 0, rc;
    const double t0 = vx_clock_ms();
    e = (RawTableEntry *)table_malloc(sizeof *e);
    if (!e)
        goto oom;
    memset(e, 0, sizeof *e);
    source = read_firsts(reader, frame, &firsts, &n, &top);
    if (source < 0)
        goto oom;
    if (source == 0) {
        vx_err(err, errlen, "table #%u: neither VXRL nor valid frame parameters", frame->table_id);
        goto fail;
    }
    e->firsts = firsts;
    e->table_id = frame->table_id;
    e->source = source;
    e->a = frame->table_a;
    e->b = frame->table_b;
    e->c = frame->table_c;
    e->d = frame->table_d;
    e->white_point = frame->white_point;
    e->top = top;
    e->n_codes = n;

    if (e->d < 0) {
        e->kind = RAWTAB_KIND_BITDEPTH;
        rc = build_bitdepth(e, err, errlen);
    } else {
        e->kind = RAWTAB_KIND_CONDMEAN;
        rc = build_condmean(e, set->pool, err, errlen);
    }
    if (rc == -2)
        goto oom;
    if (rc != 0)
        goto fail;
    e->build_ms = vx_clock_ms() - t0;

    {
        const int limit = set->limit > 0 ? set->limit : RAWTAB_DEFAULT_LIMIT;
        if (set->count >= limit) {
            // Room comes from the least recently used entry.
            while (set->count >= limit) {
                int lru = 0;
                for (int i = 1; i < set->count; i++)
                    if (set->entries[i]->last_use < set->entries[lru]->last_use)
                        lru = i;
                entry_free(set->entries[lru]);
                set->entries[lru] = set->entries[set->count - 1];
                set->count--;
            }
        } else if (set->count == set->capacity) {
            const int cap = set->capacity ? set->capacity * 2 : 8;
            RawTableEntry **grown =
                (RawTableEntry **)table_realloc(set->entries, (size_t)cap * sizeof(RawTableEntry *));
            if (!grown) {
                vx_err(err, errlen, "out of memory (table cache)");
                goto fail;
            }
            set->entries = grown;
            set->capacity = cap;
        }
    }
    set->entries[set->count++] = e;
    e->last_use = ++set->use_counter;
    return e;

oom:
    vx_err(err, errlen, "out of memory (table)");
fail:
    entry_free(e);
    return nullptr;
}

void rawtab_set_free(RawTableSet *set)
{
    if (!set)
        return;
    for (int i = 0; i < set->count; i++)
        entry_free(set->entries[i]);
    free(set->entries);
    set->entries = nullptr;
    set->count = 0;
    set->capacity = 0;
    set->use_counter = 0;
    set->pool = nullptr;
}
