// Bilinear and Malvar-He-Cutler demosaics (their portable row kernels and
// the choice of kernel set), the mode dispatch and the Bayer test. Rows are
// read through a ring of five copies padded by two mirrored samples on each
// side, so the row kernels need no bounds checks; each worker of a band has a
// ring of its own.
#include <bit>
#include <cstdlib>
#include <cstring>

#include "core/develop/cpudev.h"
#include "core/develop/cpudev_demosaic_internal.h"
#include "core/develop/cpudev_internal.h"
#include "platform/vx_cpu.h"
#include "platform/vx_dsp.h"
#include "platform/vx_memory.h"

int cpudev_cfa_is_bayer(const uint8_t cfa[4])
{
    static const uint8_t k[4][4] = {{0, 1, 1, 2}, {2, 1, 1, 0}, {1, 0, 2, 1}, {1, 2, 0, 1}};
    for (const auto &p : k)
        if (memcmp(p, cfa, 4) == 0)
            return 1;
    return 0;
}

namespace {

constexpr int PAD = 2;

// Five padded rows around the current one: row(k) for k in -2..2 is input
// row mirror(y + k) with samples -2..width + 1 (mirrored at both ends).
class RowRing {
public:
    // The bytes of the five rows of a ring of width samples.
    static size_t bytes(int width) { return 5 * (size_t)(width + 2 * PAD) * sizeof(uint16_t); }
    // The ring's rows in the caller's buffer of bytes(width) at buf, or
    // without one in memory of its own.
    bool init(const uint16_t *in, int width, int height, uint16_t *buf = nullptr)
    {
        in_ = in;
        w_ = width;
        h_ = height;
        own_ = buf == nullptr;
        buf_ = own_ ? (uint16_t *)malloc(bytes(width)) : buf;
        for (int i = 0; i < 5; i++)
            held_[i] = -1;
        return buf_ != nullptr;
    }
    // The input's rows from now on: those from row first on at rows. A row
    // already copied stays valid, as every source gives a row the same
    // values.
    void view(const uint16_t *rows, int first)
    {
        in_ = rows;
        first_ = first;
    }
    ~RowRing()
    {
        if (own_)
            free(buf_);
    }
    // Pointer to sample 0 of the padded copy of input row mirror(y).
    const uint16_t *row(int y)
    {
        const int r = cpudev_mirror(y, h_);
        const int slot = r % 5;
        uint16_t *dst = buf_ + (size_t)slot * (w_ + 2 * PAD);
        if (held_[slot] != r) {
            const uint16_t *src = in_ + (size_t)(r - first_) * w_;
            memcpy(dst + PAD, src, (size_t)w_ * sizeof(uint16_t));
            for (int k = 1; k <= PAD; k++) {
                dst[PAD - k] = src[k];
                dst[PAD + w_ - 1 + k] = src[w_ - 1 - k];
            }
            held_[slot] = r;
        }
        return dst + PAD;
    }

private:
    const uint16_t *in_ = nullptr;
    uint16_t *buf_ = nullptr;
    int first_ = 0;
    int w_ = 0, h_ = 0;
    bool own_ = false;
    int held_[5];
};

// Colours of row y: the parity of its green pixels and the colour of the
// others (the colour of a green pixel's horizontal neighbours; the vertical
// ones have the third colour).
struct RowColours {
    int green, colour;
};

inline RowColours row_colours(const uint8_t cfa[4], int y)
{
    const int c0 = cfa[(y & 1) * 2], c1 = cfa[(y & 1) * 2 + 1];
    return c0 == 1 ? RowColours{0, c1} : RowColours{1, c0};
}

// Rows y0..y1 - 1 into rgb_rows, which holds those rows only, through the
// row kernel fn.
void ring_rows(RowRing &ring, CpudevRingRowFn fn, const uint8_t cfa[4], int w, int y0, int y1, uint16_t *rgb_rows)
{
    for (int y = y0; y < y1; y++) {
        const uint16_t *const rows[5] = {ring.row(y - 2), ring.row(y - 1), ring.row(y), ring.row(y + 1),
                                         ring.row(y + 2)};
        const RowColours rc = row_colours(cfa, y);
        fn(rows, w, rc.green, rc.colour, rgb_rows + (size_t)(y - y0) * w * 3);
    }
}

inline uint16_t clamp_div(int s, int round, int shift)
{
    if (s <= 0)
        return 0;
    const int v = (s + round) >> shift;
    return (uint16_t)(v > 65535 ? 65535 : v);
}

}  // namespace

void cpudev_bilinear_row_c(const uint16_t *const rows[5], int n, int green, int colour, uint16_t *out)
{
    const uint16_t *u = rows[1], *m = rows[2], *d = rows[3];
    const int hc = colour, vc = 2 - colour;
    uint16_t *o = out;
    for (int x = 0; x < n; x++, o += 3) {
        const int p = m[x];
        if ((x & 1) == green) {
            o[1] = (uint16_t)p;
            o[hc] = clamp_div(2 * (m[x - 1] + m[x + 1]), 2, 2);
            o[vc] = clamp_div(2 * (u[x] + d[x]), 2, 2);
        } else {
            o[colour] = (uint16_t)p;
            o[1] = clamp_div(m[x - 1] + m[x + 1] + u[x] + d[x], 2, 2);
            o[vc] = clamp_div(u[x - 1] + u[x + 1] + d[x - 1] + d[x + 1], 2, 2);
        }
    }
}

void cpudev_mhc_row_c(const uint16_t *const rows[5], int n, int green, int colour, uint16_t *out)
{
    const uint16_t *u2 = rows[0], *u = rows[1], *m = rows[2], *d = rows[3], *d2 = rows[4];
    const int hc = colour, vc = 2 - colour;
    uint16_t *o = out;
    for (int x = 0; x < n; x++, o += 3) {
        const int p = m[x];
        const int diag = u[x - 1] + u[x + 1] + d[x - 1] + d[x + 1];
        if ((x & 1) == green) {
            const int l2r2 = m[x - 2] + m[x + 2], u2d2 = u2[x] + d2[x];
            o[1] = (uint16_t)p;
            o[hc] = clamp_div(10 * p + 8 * (m[x - 1] + m[x + 1]) + u2d2 - 2 * (l2r2 + diag), 8, 4);
            o[vc] = clamp_div(10 * p + 8 * (u[x] + d[x]) + l2r2 - 2 * (u2d2 + diag), 8, 4);
        } else {
            const int far = m[x - 2] + m[x + 2] + u2[x] + d2[x];
            o[colour] = (uint16_t)p;
            o[1] = clamp_div(8 * p + 4 * (m[x - 1] + m[x + 1] + u[x] + d[x]) - 2 * far, 8, 4);
            o[vc] = clamp_div(12 * p + 4 * diag - 3 * far, 8, 4);
        }
    }
}

void cpudev_ring_dsp_init(CpudevRingDsp *dsp, uint32_t cpu_flags)
{
    dsp->name = "ref";
    dsp->mhc = cpudev_mhc_row_c;
    dsp->bilinear = cpudev_bilinear_row_c;
    if (!(cpu_flags & VX_CPU_AVX2))
        return;
    CpudevRingRowFn mhc = cpudev_mhc_row_avx2(), bilinear = cpudev_bilinear_row_avx2();
    if (mhc && bilinear) {
        dsp->name = "avx2";
        dsp->mhc = mhc;
        dsp->bilinear = bilinear;
    }
    if (!(cpu_flags & VX_CPU_AVX512BW) || !(mhc = cpudev_mhc_row_avx512()))
        return;
    dsp->name = "avx512bw";
    dsp->mhc = mhc;
}

static VxDspTables<CpudevRingDsp> g_ring_dsp(cpudev_ring_dsp_init);

namespace {

// The row kernel of a ring demosaic: MHC, or bilinear.
CpudevRingRowFn ring_kernel(bool mhc)
{
    const CpudevRingDsp &dsp = g_ring_dsp.get();
    return mhc ? dsp.mhc : dsp.bilinear;
}

// The rows of a ring demosaic in bands, one ring per worker.
int ring_demosaic(const uint8_t cfa[4], bool mhc, const uint16_t *in, int w, int h, uint16_t *rgb, WorkerPool *pool)
{
    const CpudevRingRowFn fn = ring_kernel(mhc);
    return cpudev_parallel(pool, h, CPUDEV_BAND_ROWS, [&](CpudevChunks &q) {
        RowRing ring;
        if (!ring.init(in, w, h))
            return -1;
        int y0, y1;
        while (q.take(&y0, &y1))
            ring_rows(ring, fn, cfa, w, y0, y1, rgb + (size_t)y0 * w * 3);
        return 0;
    });
}

}  // namespace

int cpudev_demosaic(const uint8_t cfa[4], int mode, const uint16_t *in, int width, int height,
                    const AhdParams *ahd, uint16_t *rgb_out, WorkerPool *pool)
{
    if (!cpudev_cfa_is_bayer(cfa) || width < CPUDEV_MIN_SIDE || height < CPUDEV_MIN_SIDE)
        return -1;
    switch (mode) {
    case CPUDEV_AHD:
        return cpudev_ahd(cfa, in, width, height, ahd, rgb_out, nullptr, pool);
    case CPUDEV_AHD_REFINE:
        if (cpudev_ahd(cfa, in, width, height, ahd, rgb_out, nullptr, pool) != 0)
            return -1;
        return cpudev_median_refine(cfa, rgb_out, width, height, 3, pool);
    case CPUDEV_BILINEAR:
        return ring_demosaic(cfa, false, in, width, height, rgb_out, pool);
    default:
        return ring_demosaic(cfa, true, in, width, height, rgb_out, pool);
    }
}

namespace {

// One worker's buffers of the banded development: the demosaic's own, a band
// of 16-bit RGB, and with a source the window of linearised rows around the
// band and the source's scratch. The band, window, scratch and a ring
// demosaic's rows are the worker's share of one block that all workers
// share (see develop_bands), so that a worker allocates nothing.
struct RowsWork {
    RowRing ring;
    CpudevAhdWork *ahd = nullptr;
    uint16_t *band = nullptr;
    uint16_t *window = nullptr;
    void *scratch = nullptr;
    uint16_t *ring_rows = nullptr;
    static size_t up(size_t n) { return (n + 63) / 64 * 64; }
    // The bytes of one share: sizes in bytes (0 for none).
    static size_t share(size_t band_bytes, size_t window_bytes, size_t scratch_bytes, size_t ring_bytes)
    {
        return up(band_bytes) + up(window_bytes) + up(scratch_bytes) + up(ring_bytes);
    }
    // Carves the buffers out of the share at.
    void carve(uint8_t *at, size_t band_bytes, size_t window_bytes, size_t scratch_bytes, size_t ring_bytes)
    {
        band = (uint16_t *)at;
        at += up(band_bytes);
        window = window_bytes ? (uint16_t *)at : nullptr;
        at += up(window_bytes);
        scratch = scratch_bytes ? at : nullptr;
        at += up(scratch_bytes);
        ring_rows = ring_bytes ? (uint16_t *)at : nullptr;
    }
    ~RowsWork() { cpudev_ahd_work_free(ahd); }
};

// The demosaic's rows y0..y1 - 1 (and the colour stage with p) to the sink,
// in bands; the input is the whole frame lin, or the source's rows.
int develop_bands(const uint8_t cfa[4], int mode, const uint16_t *lin, const CpudevSource *src, int width,
                  int height, const AhdParams *ahd, const DevParams *p, CpudevRowsFn sink, void *user,
                  WorkerPool *pool, int order)
{
    const size_t w = (size_t)width;
    const bool swap = order == CPUDEV_CODES_BE && std::endian::native == std::endian::little;
    // Median refinement looks a few rows further with each pass: it runs on
    // the whole frame first, and the bands copy from it.
    uint16_t *whole = nullptr;
    if (mode == CPUDEV_AHD_REFINE) {
        whole = (uint16_t *)malloc(w * height * 3 * sizeof(uint16_t));
        if (!whole || cpudev_demosaic(cfa, mode, lin, width, height, ahd, whole, pool) != 0) {
            free(whole);
            return -1;
        }
    }
    // AHD's bands are one tile high, 64 across. The others' are short from a
    // whole frame; from a source, whose margins are read twice, they are
    // taller: fewer rows read twice, and fewer, longer turns of the sink
    // (whose writes into one file take turns), outweigh the fresh memory.
    constexpr int SOURCE_BAND_ROWS = 64;
    const int band = mode == CPUDEV_AHD ? CPUDEV_AHD_BAND_ROWS : src ? SOURCE_BAND_ROWS : CPUDEV_BAND_ROWS;
    const int margin = mode == CPUDEV_AHD ? CPUDEV_AHD_MARGIN : PAD;
    const size_t window_rows = (size_t)band + 2 * margin;
    const CpudevRingRowFn ring_fn = ring_kernel(mode != CPUDEV_BILINEAR);
    const size_t band_bytes = w * band * 3 * sizeof(uint16_t),
                 window_bytes = src ? w * window_rows * sizeof(uint16_t) : 0,
                 scratch_bytes = src ? src->scratch_row_bytes * window_rows + 1 : 0,
                 ring_bytes = mode == CPUDEV_AHD || mode == CPUDEV_AHD_REFINE ? 0 : RowRing::bytes(width);
    // The workers' shares side by side in one block on large pages: fresh
    // memory faults in page by page, and on a virtual machine those faults
    // cost more than the work on the band; shares packed together fill
    // fewer large pages than one each. From a quarter of a large page on, a
    // whole one costs less than the faults of its small pages.
    const size_t share = RowsWork::share(band_bytes, window_bytes, scratch_bytes, ring_bytes);
    const int workers = pool_thread_count(pool) + 1;
    if (share > SIZE_MAX / 2 / (size_t)workers) {
        free(whole);
        return -1;
    }
    const size_t total = share * (size_t)workers;
    uint8_t *shares = (uint8_t *)vx_alloc_large(total >= VX_LARGE_PAGE / 4 && total < VX_LARGE_PAGE ? VX_LARGE_PAGE
                                                                                                   : total);
    if (!shares) {
        free(whole);
        return -1;
    }
    std::atomic<int> next_share{0};
    const int rc = cpudev_parallel(pool, height, band, [&](CpudevChunks &q) {
        RowsWork k;
        const int i = next_share.fetch_add(1, std::memory_order_relaxed);
        if (i >= workers)
            return -1;
        k.carve(shares + (size_t)i * share, band_bytes, window_bytes, scratch_bytes, ring_bytes);
        bool ok = true;
        if (mode == CPUDEV_AHD)
            ok = ok && (k.ahd = cpudev_ahd_work_create(64, ahd)) != nullptr;
        else if (mode != CPUDEV_AHD_REFINE)
            ok = ok && k.ring.init(lin, width, height, k.ring_rows);
        if (!ok)
            return -1;
        int y0, y1;
        while (q.take(&y0, &y1)) {
            // The rows the band reads: mirrored rows past the frame's edges
            // lie within margin of the band too.
            const uint16_t *in = lin;
            int first = 0;
            if (src) {
                first = y0 - margin > 0 ? y0 - margin : 0;
                const int last = y1 + margin < height ? y1 + margin : height;
                const int s = src->rows(src->user, first, last, k.window, k.scratch);
                if (s != 0)
                    return s;
                in = k.window;
                k.ring.view(in, first);
            }
            if (mode == CPUDEV_AHD)
                cpudev_ahd_rows(k.ahd, cfa, in, first, width, height, ahd, y0, y1, k.band);
            else if (whole)
                memcpy(k.band, whole + (size_t)y0 * w * 3, (size_t)(y1 - y0) * w * 3 * sizeof(uint16_t));
            else
                ring_rows(k.ring, ring_fn, cfa, width, y0, y1, k.band);
            if (p)
                cpudev_color_codes(p, k.band, (size_t)(y1 - y0) * w, order);
            else if (swap)
                cpudev_swap_codes(k.band, (size_t)(y1 - y0) * w * 3);
            const int s = sink(user, y0, y1, k.band);
            if (s != 0)
                return s;
        }
        return 0;
    });
    free(shares);
    free(whole);
    return rc;
}

}  // namespace

int cpudev_develop_rows(const uint8_t cfa[4], int mode, const uint16_t *lin, int width, int height,
                        const AhdParams *ahd, const DevParams *p, CpudevRowsFn sink, void *user, WorkerPool *pool,
                        int order)
{
    const bool is_ahd = mode == CPUDEV_AHD || mode == CPUDEV_AHD_REFINE;
    if (!cpudev_cfa_is_bayer(cfa) || width < CPUDEV_MIN_SIDE || height < CPUDEV_MIN_SIDE ||
        (is_ahd && (!ahd || !ahd->lab)))
        return -1;
    return develop_bands(cfa, mode, lin, nullptr, width, height, ahd, p, sink, user, pool, order);
}

int cpudev_develop_source(const uint8_t cfa[4], int mode, const CpudevSource *src, int width, int height,
                          const AhdParams *ahd, const DevParams *p, CpudevRowsFn sink, void *user, WorkerPool *pool,
                          int order)
{
    if (!cpudev_cfa_is_bayer(cfa) || width < CPUDEV_MIN_SIDE || height < CPUDEV_MIN_SIDE || !src || !src->rows ||
        mode == CPUDEV_AHD_REFINE || (mode == CPUDEV_AHD && (!ahd || !ahd->lab)))
        return -1;
    return develop_bands(cfa, mode, nullptr, src, width, height, ahd, p, sink, user, pool, order);
}
