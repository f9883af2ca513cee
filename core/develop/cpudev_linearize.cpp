// Linearisation of the active area: linearisation table, black and white
// levels per CFA position, gain maps and white balance into 0..65535.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/develop/cpudev.h"
#include "core/develop/cpudev_internal.h"
#include "core/develop/cpudev_linear_internal.h"
#include "core/develop/gain_map.h"
#include "platform/vx_cpu.h"
#include "platform/vx_dsp.h"
#include "platform/vx_memory.h"

namespace {

// The 16-bit code of a normalised value: NaN and negative values give 0,
// values at or above 1 give 65535.
inline uint16_t unit_to_u16(float n)
{
    if (!(n > 0))
        return 0;
    if (n >= 1)
        return 65535;
    return (uint16_t)(n * 65535.0f + 0.5f);
}

// Everything but the gain, per CFA position and raw value: the 16-bit code
// (no gain maps) or the normalised level (with gain maps).
struct Levels {
    float black[4];
    float range[4];  // white - black
    float wb[4];     // multiplier of the position's colour
};

inline float level_of(const Levels &l, int pos, float v)
{
    const float n = (v - l.black[pos]) / l.range[pos];
    return n > 0 ? n : 0.0f;
}

}  // namespace

void cpudev_linear_direct_c(const uint16_t *src, size_t n, const float black[2], const float range[2],
                            const float mul[2], uint16_t *dst)
{
    for (size_t x = 0; x < n; x++) {
        const float level = ((float)src[x] - black[x & 1]) / range[x & 1];
        dst[x] = unit_to_u16((level > 0 ? level : 0.0f) * mul[x & 1]);
    }
}

void cpudev_linear_dsp_init(CpudevLinearDsp *dsp, uint32_t cpu_flags)
{
    dsp->name = "ref";
    dsp->direct = cpudev_linear_direct_c;
    CpudevLinearDirectFn direct;
    if (!(cpu_flags & VX_CPU_AVX512BW) || !(direct = cpudev_linear_direct_avx512()))
        return;
    dsp->name = "avx512bw";
    dsp->direct = direct;
}

static VxDspTables<CpudevLinearDsp> g_linear_dsp(cpudev_linear_dsp_init);

// What the rows of one frame's linearisation share: the active area, and
// either one table of 16-bit codes per CFA position and raw value (no gain
// maps), or the levels per position and value with the gain maps' column
// positions; or, for a frame with neither a linearisation table nor gain
// maps on a processor with a vector kernel for it, that kernel.
struct CpudevLinear {
    const DngInfo *info;
    int top, left, w, h;
    Levels lv;
    CpudevLinearDirectFn direct;  // or null
    uint16_t *lut;       // 4 x (mask + 1) codes, or null
    uint16_t mask;       // the largest raw value the table holds
    float *levels;       // 4 x 65536 levels, or null
    GainMapPos *cols;    // n_maps x w
    u32 n_maps;
    // Of a linearisation kept for the next frame, what it was made from:
    // every field of the description and parameters it depends on, the
    // kernel set and the table's entries that can be read (at most 65536).
    u32 width, height, cfa_rows, cfa_cols;
    u8 cfa[4];
    float black[4], white;
    i32 active[4];
    u16 compression, bits;
    float wb_mul[3];
    GainMap maps[4];     // the first n_maps, their gains not kept
    CpudevLinearDirectFn dsp_direct;
    u16 *table;          // null without a table
    u32 n_table;
};

namespace {

// The entries of a linearisation table that are read: those of the 65536
// raw values.
inline u32 table_used(const DngInfo *info)
{
    return info->n_linearization < 65536 ? info->n_linearization : 65536;
}

inline bool same_bits(const void *a, const void *b, size_t n)
{
    return memcmp(a, b, n) == 0;
}

// Whether two gain maps place the columns alike (all but their gains).
bool same_map_geometry(const GainMap &a, const GainMap &b)
{
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right && a.plane == b.plane &&
           a.planes == b.planes && a.row_pitch == b.row_pitch && a.col_pitch == b.col_pitch &&
           a.map_points_v == b.map_points_v && a.map_points_h == b.map_points_h && a.map_planes == b.map_planes &&
           same_bits(&a.map_spacing_v, &b.map_spacing_v, sizeof(double)) &&
           same_bits(&a.map_spacing_h, &b.map_spacing_h, sizeof(double)) &&
           same_bits(&a.map_origin_v, &b.map_origin_v, sizeof(double)) &&
           same_bits(&a.map_origin_h, &b.map_origin_h, sizeof(double));
}

// Notes in l what cpudev_linear_create made it from (dsp_direct: the kernel
// set it saw). -1 when the table's copy cannot be allocated.
int remember_inputs(CpudevLinear *l, const DngInfo *info, const DevParams *p, CpudevLinearDirectFn dsp_direct)
{
    l->width = info->width;
    l->height = info->height;
    l->cfa_rows = info->cfa_rows;
    l->cfa_cols = info->cfa_cols;
    memcpy(l->cfa, info->cfa_pattern, sizeof l->cfa);
    memcpy(l->black, info->black_level, sizeof l->black);
    l->white = info->white_level;
    memcpy(l->active, info->active_area, sizeof l->active);
    l->compression = info->compression;
    l->bits = info->bits_per_sample;
    memcpy(l->wb_mul, p->wb_mul, sizeof l->wb_mul);
    for (u32 k = 0; k < l->n_maps; k++) {
        l->maps[k] = info->gain_maps.maps[k];
        l->maps[k].gains = nullptr;
    }
    l->dsp_direct = dsp_direct;
    l->n_table = table_used(info);
    if (l->n_table) {
        l->table = (u16 *)malloc(l->n_table * sizeof(u16));
        if (!l->table)
            return -1;
        memcpy(l->table, info->linearization, l->n_table * sizeof(u16));
    }
    return 0;
}

// Whether cpudev_linear_create would make l again from info and p: every
// field it reads holds the same bits, and the kernel set is the same.
bool made_from(const CpudevLinear *l, const DngInfo *info, const DevParams *p, CpudevLinearDirectFn dsp_direct)
{
    const u32 n_maps = p->gain_maps_on ? (info->gain_maps.n_maps < 4 ? info->gain_maps.n_maps : 4) : 0;
    const u32 n_table = table_used(info);
    if (l->width != info->width || l->height != info->height || l->cfa_rows != info->cfa_rows ||
        l->cfa_cols != info->cfa_cols || !same_bits(l->cfa, info->cfa_pattern, sizeof l->cfa) ||
        !same_bits(l->black, info->black_level, sizeof l->black) ||
        !same_bits(&l->white, &info->white_level, sizeof l->white) ||
        !same_bits(l->active, info->active_area, sizeof l->active) || l->compression != info->compression ||
        l->bits != info->bits_per_sample || !same_bits(l->wb_mul, p->wb_mul, sizeof l->wb_mul) ||
        l->dsp_direct != dsp_direct || l->n_maps != n_maps || l->n_table != n_table ||
        (n_table && !same_bits(l->table, info->linearization, n_table * sizeof(u16))))
        return false;
    for (u32 k = 0; k < n_maps; k++)
        if (!same_map_geometry(l->maps[k], info->gain_maps.maps[k]))
            return false;
    return true;
}

}  // namespace

CpudevLinear *cpudev_linear_create(const DngInfo *info, const DevParams *p, WorkerPool *pool)
{
    if (info->cfa_rows != 2 || info->cfa_cols != 2 || !cpudev_cfa_is_bayer(info->cfa_pattern))
        return nullptr;
    const i64 top = info->active_area[0], left = info->active_area[1];
    const i64 bottom = info->active_area[2], right = info->active_area[3];
    if (!dng_active_inside(info))
        return nullptr;
    if (right - left < CPUDEV_MIN_SIDE || bottom - top < CPUDEV_MIN_SIDE)
        return nullptr;
    Levels lv;
    for (int pos = 0; pos < 4; pos++) {
        lv.black[pos] = info->black_level[pos];
        lv.range[pos] = info->white_level - info->black_level[pos];
        // A white at or below black (or levels that are no numbers) leave
        // nothing to scale by.
        if (!std::isfinite(lv.black[pos]) || !std::isfinite(info->white_level) || !(lv.range[pos] > 0) ||
            !std::isfinite(lv.range[pos]))
            return nullptr;
        lv.wb[pos] = p->wb_mul[info->cfa_pattern[pos]];
    }
    CpudevLinear *l = (CpudevLinear *)calloc(1, sizeof(CpudevLinear));
    if (!l)
        return nullptr;
    l->info = info;
    l->top = (int)top;
    l->left = (int)left;
    l->w = (int)(right - left);
    l->h = (int)(bottom - top);
    l->lv = lv;
    // A table of no entries counts as absent.
    const u16 *table = info->n_linearization ? info->linearization : nullptr;
    const u32 n_table = info->n_linearization;
    const GainMapSet *set = &info->gain_maps;
    l->n_maps = p->gain_maps_on ? (set->n_maps < 4 ? set->n_maps : 4) : 0;

    // Without a table or gain maps a vector kernel works each code out as
    // it goes, in less time than a table takes to make (its fresh pages
    // are dear on a virtual machine) and to read; the portable kernel reads
    // a table instead.
    const CpudevLinearDsp &dsp = g_linear_dsp.get();
    if (!table && l->n_maps == 0 && dsp.direct != cpudev_linear_direct_c) {
        l->direct = dsp.direct;
        return l;
    }

    if (l->n_maps == 0) {
        // Without gain maps each output is a function of the position and the
        // raw value: one table per position, of every value the samples can
        // take. Those of uncompressed strips are as wide as their bits, other
        // sources may give any 16-bit value; the table is read through the
        // mask, so that no sample reads past it. New memory is dear on a
        // virtual machine: a table of 16-bit samples lies on one large page
        // (whose one fault costs less than those of its small pages), the 32
        // small pages of a 14-bit one cost less than that large page. Made in
        // pieces of a page each on every thread of the pool.
        const int bits = info->compression == 1 && info->bits_per_sample >= 1 && info->bits_per_sample < 16
                             ? (int)info->bits_per_sample
                             : 16;
        const u32 values = 1u << bits;
        l->mask = (uint16_t)(values - 1);
        void *lut = nullptr;
        if (bits == 16)
            lut = vx_alloc_large(VX_LARGE_PAGE);
        else if (posix_memalign(&lut, 4096, 4 * (size_t)values * sizeof(uint16_t)) != 0)
            lut = nullptr;
        l->lut = (uint16_t *)lut;
        if (!l->lut) {
            cpudev_linear_free(l);
            return nullptr;
        }
        const u32 piece = values < 2048 ? values : 2048;  // entries of 4 KiB
        const int pieces = (int)(values / piece);
        cpudev_parallel(pool, 4 * pieces, 1, [&](CpudevChunks &q) {
            int first, end;
            while (q.take(&first, &end))
                for (int i = first; i < end; i++) {
                    const int pos = i / pieces;
                    uint16_t *t = l->lut + (size_t)pos * values;
                    for (u32 v = (u32)(i % pieces) * piece, last = v + piece; v < last; v++) {
                        const u32 lin = table ? table[v < n_table ? v : n_table - 1] : v;
                        t[v] = unit_to_u16(level_of(lv, pos, (float)lin) * lv.wb[pos]);
                    }
                }
            return 0;
        });
        return l;
    }

    // With gain maps: the level per position and value, then the gain of the
    // first map that covers the pixel, then the multiplier.
    l->levels = (float *)malloc(4 * 65536 * sizeof(float));
    l->cols = (GainMapPos *)malloc((size_t)l->n_maps * l->w * sizeof(GainMapPos));
    if (!l->levels || !l->cols) {
        cpudev_linear_free(l);
        return nullptr;
    }
    for (int pos = 0; pos < 4; pos++)
        for (u32 v = 0; v < 65536; v++) {
            const u32 lin = table ? table[v < n_table ? v : n_table - 1] : v;
            l->levels[pos * 65536 + v] = level_of(lv, pos, (float)lin);
        }
    for (u32 k = 0; k < l->n_maps; k++)
        for (int x = 0; x < l->w; x++)
            dng_gainmap_col_pos(&set->maps[k], x, l->w, &l->cols[(size_t)k * l->w + x]);
    return l;
}

void cpudev_linear_free(CpudevLinear *l)
{
    if (!l)
        return;
    free(l->lut);
    free(l->levels);
    free(l->cols);
    free(l->table);
    free(l);
}

void cpudev_linear_size(const CpudevLinear *l, int *width, int *height)
{
    *width = l->w;
    *height = l->h;
}

void cpudev_linear_rows(const CpudevLinear *l, const uint16_t *samples, size_t stride, int y0, int y1,
                        uint16_t *out)
{
    const int w = l->w;
    const uint16_t *first = samples + l->left;
    if (l->direct) {
        for (int y = y0; y < y1; y++) {
            const int pos = (y & 1) * 2;
            const float black[2] = {l->lv.black[pos], l->lv.black[pos + 1]};
            const float range[2] = {l->lv.range[pos], l->lv.range[pos + 1]};
            const float mul[2] = {l->lv.wb[pos], l->lv.wb[pos + 1]};
            l->direct(first + (size_t)(y - y0) * stride, (size_t)w, black, range, mul, out + (size_t)(y - y0) * w);
        }
        return;
    }
    if (l->lut) {
        for (int y = y0; y < y1; y++) {
            const uint16_t *src = first + (size_t)(y - y0) * stride;
            uint16_t *dst = out + (size_t)(y - y0) * w;
            const size_t values = (size_t)l->mask + 1;
            const uint16_t *t0 = l->lut + ((y & 1) * 2) * values, *t1 = t0 + values;
            const uint16_t mask = l->mask;
            int x = 0;
            for (; x + 1 < w; x += 2) {
                dst[x] = t0[src[x] & mask];
                dst[x + 1] = t1[src[x + 1] & mask];
            }
            if (x < w)
                dst[x] = t0[src[x] & mask];
        }
        return;
    }
    const GainMapSet *set = &l->info->gain_maps;
    for (int y = y0; y < y1; y++) {
        GainMapPos rows[4];
        for (u32 k = 0; k < l->n_maps; k++)
            dng_gainmap_row_pos(&set->maps[k], y, l->h, &rows[k]);
        const uint16_t *src = first + (size_t)(y - y0) * stride;
        uint16_t *dst = out + (size_t)(y - y0) * w;
        for (int x = 0; x < w; x++) {
            const int pos = (y & 1) * 2 + (x & 1);
            float gain = 1.0f;
            for (u32 k = 0; k < l->n_maps; k++) {
                const GainMapPos &c = l->cols[(size_t)k * w + x];
                if (rows[k].covered && c.covered && set->maps[k].gains) {
                    gain = dng_gainmap_sample(&set->maps[k], &rows[k], &c);
                    break;
                }
            }
            dst[x] = unit_to_u16(l->levels[pos * 65536 + src[x]] * gain * l->lv.wb[pos]);
        }
    }
}

namespace {

void run_rows(const CpudevLinear *l, const DngInfo *info, const uint16_t *samples, uint16_t *out, WorkerPool *pool)
{
    const size_t stride = info->width;
    cpudev_parallel(pool, l->h, CPUDEV_BAND_ROWS, [&](CpudevChunks &q) {
        int y0, y1;
        while (q.take(&y0, &y1))
            cpudev_linear_rows(l, samples + (size_t)(l->top + y0) * stride, stride, y0, y1,
                               out + (size_t)y0 * l->w);
        return 0;
    });
}

}  // namespace

int cpudev_linearize(const DngInfo *info, const uint16_t *samples, const DevParams *p, uint16_t *out,
                     WorkerPool *pool)
{
    CpudevLinear *l = cpudev_linear_create(info, p, pool);
    if (!l)
        return -1;
    run_rows(l, info, samples, out, pool);
    cpudev_linear_free(l);
    return 0;
}

int cpudev_linearize_kept(CpudevLinear **kept, const DngInfo *info, const uint16_t *samples, const DevParams *p,
                          uint16_t *out, WorkerPool *pool)
{
    CpudevLinear *l = *kept;
    const CpudevLinearDirectFn dsp_direct = g_linear_dsp.get().direct;
    if (l && made_from(l, info, p, dsp_direct)) {
        // The rows read the gains of this frame's maps.
        l->info = info;
    } else {
        cpudev_linear_free(l);
        *kept = l = cpudev_linear_create(info, p, pool);
        if (l && remember_inputs(l, info, p, dsp_direct) != 0) {
            cpudev_linear_free(l);
            *kept = l = nullptr;
        }
        if (!l)
            return -1;
    }
    run_rows(l, info, samples, out, pool);
    return 0;
}
