// Bit writer of one CineForm band stream: growth by doubling, room reserved
// per row and per band end, and the band end itself.
#include <atomic>
#include <cstdlib>

#include "converter/cfenc/cfenc_internal.h"

std::atomic<int> cfenc_mem_fail_next_growth{0};
std::atomic<u64> cfenc_mem_requests{0};
std::atomic<u64> cfenc_mem_fail_at{0};

// Counts the request; true when the test seam says it must fail.
static bool count_request()
{
    u64 k = cfenc_mem_requests.fetch_add(1) + 1;
    u64 f = cfenc_mem_fail_at.load();
    return f != 0 && k == f && cfenc_mem_fail_at.compare_exchange_strong(f, 0);
}

void *cfenc_mem_alloc(size_t n_bytes)
{
    if (count_request())
        return nullptr;
    return malloc(n_bytes ? n_bytes : 1);
}

void *cfenc_mem_grow(void *p, size_t n_bytes)
{
    if (count_request() || cfenc_mem_fail_next_growth.exchange(0))
        return nullptr;
    return realloc(p, n_bytes ? n_bytes : 1);
}

int cfenc_writer_init(CfencBitWriter *w)
{
    memset(w, 0, sizeof(*w));
    w->buf = (u8 *)cfenc_mem_alloc(CFENC_WRITER_START_BYTES);
    if (!w->buf)
        return -2;
    w->cap_bytes = CFENC_WRITER_START_BYTES;
    return 0;
}

void cfenc_writer_free(CfencBitWriter *w)
{
    if (!w)
        return;
    free(w->buf);
    memset(w, 0, sizeof(*w));
}

void cfenc_writer_reset(CfencBitWriter *w)
{
    w->len_bytes = 0;
    w->acc = 0;
    w->acc_bits = 0;
    w->pending_run = 0;
    w->error = 0;
}

int cfenc_writer_reserve(CfencBitWriter *w, u64 more_bytes)
{
    if (w->error)
        return -2;
    u64 need;
    if (!vx_add_u64(w->len_bytes, more_bytes, &need)) {
        w->error = 1;
        return -2;
    }
    if (need <= w->cap_bytes)
        return 0;
    u64 cap = w->cap_bytes ? w->cap_bytes : CFENC_WRITER_START_BYTES;
    while (cap < need) {
        if (!vx_mul_u64(cap, 2, &cap)) {
            w->error = 1;
            return -2;
        }
    }
    u8 *grown = nullptr;
    if (cap <= SIZE_MAX)
        grown = (u8 *)cfenc_mem_grow(w->buf, (size_t)cap);
    if (!grown) {
        w->error = 1;
        return -2;
    }
    w->buf = grown;
    w->cap_bytes = cap;
    return 0;
}

int cfenc_reserve_row(CfencBitWriter *w, int n)
{
    // A run of z zeros costs at most one bit per zero below 12 and well under
    // 32 bits per 12 zeros above; a coefficient with the zeros before it at
    // most 27 bits plus one bit per zero. 64 bytes cover the partial word.
    u64 row = (u64)(n > 0 ? n : 0) * 4 + 64;
    u64 carried = (u64)(w->pending_run > 0 ? w->pending_run : 0) / 12 * 4;
    return cfenc_writer_reserve(w, row + carried);
}

int cfenc_band_close(CfencBitWriter *w, const CfencTables *t)
{
    u64 carried = (u64)(w->pending_run > 0 ? w->pending_run : 0) / 12 * 4;
    if (cfenc_writer_reserve(w, carried + 64) != 0)
        return -2;
    CfencBits b = cfenc_bits_load(w);
    cfenc_bits_put_run(&b, w->pending_run, t->run);
    cfenc_bits_put(&b, CFENC_BAND_END_CODE, CFENC_BAND_END_BITS);
    cfenc_bits_store(w, &b);
    w->pending_run = 0;
    if (cfenc_writer_reserve(w, 8) != 0)
        return -2;
    cfenc_writer_flush(w);
    return 0;
}

void cfenc_writer_put(CfencBitWriter *w, u32 code, int nbits)
{
    CfencBits b = cfenc_bits_load(w);
    cfenc_bits_put(&b, code, nbits);
    cfenc_bits_store(w, &b);
}

void cfenc_writer_flush(CfencBitWriter *w)
{
    if (w->acc_bits > 0)
        cfenc_writer_put(w, 0, 32 - w->acc_bits);
}
