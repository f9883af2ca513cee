// Half-resolution 8-bit previews: quads read from stored strips or unpacked
// samples, levels, gain maps, white balance, colour matrix and exposure, and
// the 8-bit table; the row job and the thumbnail with or without the warp.
#include "core/develop/cpudev_preview.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/develop/cpudev_output.h"
#include "core/develop/cpudev_preview_internal.h"
#include "core/develop/gain_map.h"
#include "platform/vx_dsp.h"

struct CpudevRowsJob {
    const DngInfo *info;
    const u8 *bytes;        // stored frame, or null
    const u16 *samples;     // unpacked frame, or null
    int columns, rows;
    i64 x0, y0;             // development area origin (image pixels)
    int half_w, half_h;     // half-resolution size of the area
    CpudevQuadParams q;     // the quad's development
    int *col_map;           // source half-column of every output column
    // Gain maps: the first n_maps of the set, positions relative to the
    // active origin (ax, ay) over the active size.
    u32 n_maps;
    const GainMapSet *maps;
    i64 ax, ay;
    int active_w, active_h;
    GainMapPos *col_pos;    // [column][side 0/1][map]
    // Stored strips.
    unsigned bits;
    int big_endian;
    u64 row_bytes;
    u64 rows_per_strip;
};

namespace {

// A coordinate relative to the active origin as an int; positions outside
// the int range are before every map (not covered).
inline int rel(i64 v, i64 origin)
{
    const i64 d = v - origin;
    return d >= 0 && d <= INT32_MAX ? (int)d : -1;
}

// Sample x of a stored row of row_bytes: 8 bits are bytes, 16 bits are in the
// file's byte order, other depths are packed most significant bit first.
// The strip checks guarantee the row's bytes; nothing past them is read.
inline u16 stored_sample(const CpudevRowsJob *j, const u8 *row, u64 x)
{
    switch (j->bits) {
    case 8:
        return row[x];
    case 16:
        return j->big_endian ? vx_be16(row + 2 * x) : vx_le16(row + 2 * x);
    default: {
        const u64 bit = x * j->bits, byte = bit >> 3;
        u32 v = (u32)row[byte] << 16;
        if (byte + 1 < j->row_bytes)
            v |= (u32)row[byte + 1] << 8;
        if (byte + 2 < j->row_bytes)
            v |= row[byte + 2];
        const unsigned shift = 24 - (unsigned)(bit & 7) - j->bits;
        return (u16)((v >> shift) & ((1u << j->bits) - 1));
    }
    }
}

// Start of image row y: stored bytes, or unpacked samples.
struct RowRef {
    const u8 *bytes;
    const u16 *samples;
};

inline RowRef row_ref(const CpudevRowsJob *j, i64 y)
{
    RowRef r = {nullptr, nullptr};
    if (j->samples) {
        r.samples = j->samples + (u64)y * j->info->width;
    } else {
        const u64 strip = (u64)y / j->rows_per_strip;
        r.bytes = j->bytes + j->info->strip_offsets[strip] + ((u64)y % j->rows_per_strip) * j->row_bytes;
    }
    return r;
}

inline u16 row_sample(const CpudevRowsJob *j, const RowRef &r, u64 x)
{
    return r.samples ? r.samples[x] : stored_sample(j, r.bytes, x);
}

// The quad at image column x of the two rows: top-left, top-right,
// bottom-left, bottom-right.
inline void cpudev_read_quad(const CpudevRowsJob *j, const RowRef &top, const RowRef &bottom, u64 x, u16 v[4])
{
    v[0] = row_sample(j, top, x);
    v[1] = row_sample(j, top, x + 1);
    v[2] = row_sample(j, bottom, x);
    v[3] = row_sample(j, bottom, x + 1);
}

// One quad to three codes: levels (after the linearisation table), gains,
// the mean of each colour times its multiplier capped at 1, then the matrix
// and exposure, negatives (and NaN) 0, through the 8-bit table.
inline void cpudev_quad(const CpudevQuadParams *j, const u16 v[4], const float gain[4], u8 out[3])
{
    float sum[3] = {0, 0, 0};
    int count[3] = {0, 0, 0};
    for (int k = 0; k < 4; k++) {
        const unsigned c = j->colour[k];
        if (c > 2)
            continue;
        u32 raw = v[k];
        if (j->lin)
            raw = j->lin[raw < j->n_lin ? raw : j->n_lin - 1];
        float n = ((float)raw - j->black[k]) / j->range[k];
        n = n > 0 ? n : 0.0f;
        sum[c] += n * gain[k];
        count[c]++;
    }
    float rgb[3];
    for (int c = 0; c < 3; c++) {
        const float m = count[c] ? sum[c] / (float)count[c] * j->wb[c] : 0.0f;
        rgb[c] = m > 0 ? (m < 1 ? m : 1.0f) : 0.0f;
    }
    for (int c = 0; c < 3; c++) {
        const float *row = j->matrix + 3 * c;
        const float o = (row[0] * rgb[0] + row[1] * rgb[1] + row[2] * rgb[2]) * j->exposure;
        out[c] = (u8)cpudev_curve8_code(&j->curve, o > 0 ? o : 0.0f);
    }
}

// The gain of each quad slot from the row records (two rows) and column
// records (two columns) of every map: the first map covering the pixel.
inline void quad_gains(const CpudevRowsJob *j, const GainMapPos *rows, const GainMapPos *cols, float gain[4])
{
    for (int k = 0; k < 4; k++) {
        gain[k] = 1.0f;
        const GainMapPos *r = rows + (k >> 1) * j->n_maps, *c = cols + (k & 1) * j->n_maps;
        for (u32 m = 0; m < j->n_maps; m++) {
            if (r[m].covered && c[m].covered && j->maps->maps[m].gains) {
                gain[k] = dng_gainmap_sample(&j->maps->maps[m], &r[m], &c[m]);
                break;
            }
        }
    }
}

void row_records(const CpudevRowsJob *j, i64 y, GainMapPos out[2 * DNG_MAX_GAIN_MAPS])
{
    for (int side = 0; side < 2; side++)
        for (u32 m = 0; m < j->n_maps; m++)
            dng_gainmap_row_pos(&j->maps->maps[m], rel(y + side, j->ay), j->active_h, &out[side * j->n_maps + m]);
}

void col_records(const CpudevRowsJob *j, i64 x, GainMapPos out[2 * DNG_MAX_GAIN_MAPS])
{
    for (int side = 0; side < 2; side++)
        for (u32 m = 0; m < j->n_maps; m++)
            dng_gainmap_col_pos(&j->maps->maps[m], rel(x + side, j->ax), j->active_w, &out[side * j->n_maps + m]);
}

// Stored strips that hold every row of the frame: uncompressed, one sample
// per pixel, untiled, 1..16 bits, and each strip at least its rows long.
bool strips_cover_rows(const DngInfo *info, u64 row_bytes)
{
    if (info->compression != 1 || info->samples_per_pixel != 1 || info->tile_width || info->tile_length ||
        info->bits_per_sample < 1 || info->bits_per_sample > 16 || !info->strip_offsets ||
        !info->strip_byte_counts || info->rows_per_strip == 0)
        return false;
    const u64 height = info->height, rps = info->rows_per_strip;
    const u64 n_strips = height / rps + (height % rps != 0);
    if (n_strips > info->strip_count)
        return false;
    for (u64 k = 0; k < n_strips; k++) {
        const u64 rows_in = height - k * rps < rps ? height - k * rps : rps;
        u64 need = 0;
        if (!vx_mul_u64(rows_in, row_bytes, &need) || need > info->strip_byte_counts[k])
            return false;
    }
    return true;
}

}  // namespace

void cpudev_quad_row_c(const CpudevQuadRow *row, uint8_t *rgb)
{
    const float unit[4] = {1, 1, 1, 1};
    for (int c = 0; c < row->columns; c++) {
        const i64 x = (i64)row->x0 + 2 * (i64)row->map[c];
        const u16 v[4] = {row->top[x], row->top[x + 1], row->bottom[x], row->bottom[x + 1]};
        cpudev_quad(row->params, v, unit, rgb + 3 * (size_t)c);
    }
}

void cpudev_preview_dsp_init(CpudevPreviewDsp *dsp, uint32_t cpu_flags)
{
    dsp->name = "ref";
    dsp->quad_row = cpudev_quad_row_c;
    CpudevQuadRowFn fn = nullptr;
    if (!(cpu_flags & VX_CPU_AVX512BW) || !(fn = cpudev_quad_row_avx512()))
        return;
    dsp->name = "avx512bw";
    dsp->quad_row = fn;
}

static VxDspTables<CpudevPreviewDsp> g_preview_dsp(cpudev_preview_dsp_init);

CpudevRowsJob *cpudev_rows_job_create(const DngInfo *info, const uint8_t *frame_bytes, const uint16_t *samples,
                                      const DevParams *p, int columns, int rows)
{
    if (!info || !p || columns < 1 || rows < 1 || (!samples && !frame_bytes))
        return nullptr;
    const i64 x0 = p->crop_origin[0], y0 = p->crop_origin[1];
    const i64 w = p->source_size[0], h = p->source_size[1];
    // The area must lie inside this frame (the parameters may be another
    // frame's).
    if (x0 < 0 || y0 < 0 || w < 2 || h < 2 || x0 + w > (i64)info->width || y0 + h > (i64)info->height)
        return nullptr;
    const u64 row_bytes = ((u64)info->width * info->bits_per_sample + 7) / 8;
    if (!samples && !strips_cover_rows(info, row_bytes))
        return nullptr;
    if (!std::isfinite(info->white_level))
        return nullptr;

    CpudevRowsJob *j = (CpudevRowsJob *)calloc(1, sizeof(CpudevRowsJob));
    if (!j)
        return nullptr;
    j->info = info;
    j->bytes = samples ? nullptr : frame_bytes;
    j->samples = samples;
    j->columns = columns;
    j->rows = rows;
    j->x0 = x0;
    j->y0 = y0;
    j->half_w = (int)(w / 2);
    j->half_h = (int)(h / 2);
    j->ax = p->active_origin[0];
    j->ay = p->active_origin[1];
    j->bits = info->bits_per_sample;
    j->big_endian = info->big_endian;
    j->row_bytes = row_bytes;
    j->rows_per_strip = info->rows_per_strip;
    // Colours and levels of the quad slots: the CFA position of each slot
    // counts from the active origin.
    for (int k = 0; k < 4; k++) {
        const i64 cx = x0 + (k & 1) - j->ax, cy = y0 + (k >> 1) - j->ay;
        const int pos = (int)(((cy & 1) << 1) | (cx & 1));
        j->q.colour[k] = info->cfa_pattern[pos];
        j->q.black[k] = info->black_level[pos];
        j->q.range[k] = info->white_level - info->black_level[pos];
        // A white at or below black (or levels that are no numbers) leave
        // nothing to scale by.
        if (!std::isfinite(j->q.black[k]) || !(j->q.range[k] > 0) || !std::isfinite(j->q.range[k]))
            goto fail;
    }
    if (info->linearization && info->n_linearization) {
        j->q.lin = info->linearization;
        j->q.n_lin = info->n_linearization;
    }
    memcpy(j->q.wb, p->wb_mul, sizeof j->q.wb);
    memcpy(j->q.matrix, p->matrix, sizeof j->q.matrix);
    j->q.exposure = p->exposure_gain;
    if (cpudev_curve8_build(&j->q.curve, p->highlight_knee, p->exposure_gain) != 0)
        goto fail;

    j->col_map = (int *)malloc((size_t)columns * sizeof(int));
    if (!j->col_map)
        goto fail;
    for (int c = 0; c < columns; c++) {
        const double t = std::floor((c + 0.5) * j->half_w / columns);
        j->col_map[c] = t < 0 ? 0 : t > j->half_w - 1 ? j->half_w - 1 : (int)t;
    }

    {
        u32 aw = 0, ah = 0;
        dng_active_size(info, &aw, &ah);
        const u32 n = info->gain_maps.n_maps < (u32)DNG_MAX_GAIN_MAPS ? info->gain_maps.n_maps
                                                                       : (u32)DNG_MAX_GAIN_MAPS;
        if (p->gain_maps_on && aw && ah && aw <= INT32_MAX && ah <= INT32_MAX)
            j->n_maps = n;
        j->maps = &info->gain_maps;
        j->active_w = (int)aw;
        j->active_h = (int)ah;
    }
    if (j->n_maps) {
        j->col_pos = (GainMapPos *)malloc((size_t)columns * 2 * j->n_maps * sizeof(GainMapPos));
        if (!j->col_pos)
            goto fail;
        for (int c = 0; c < columns; c++)
            col_records(j, x0 + 2 * (i64)j->col_map[c], j->col_pos + (size_t)c * 2 * j->n_maps);
    }
    return j;
fail:
    cpudev_rows_job_free(j);
    return nullptr;
}

void cpudev_rows_job_run(const CpudevRowsJob *j, int first_row, int end_row, uint8_t *rgb_out)
{
    if (!j)
        return;
    first_row = first_row < 0 ? 0 : first_row;
    end_row = end_row > j->rows ? j->rows : end_row;
    GainMapPos rows_pos[2 * DNG_MAX_GAIN_MAPS];
    const float unit[4] = {1, 1, 1, 1};
    // Rows of unpacked samples without gain maps go through the row kernel
    // (the same codes); its columns are int32, which the frame's width
    // bounds.
    const CpudevQuadRowFn row_kernel =
        j->samples && !j->n_maps && j->info->width <= (u32)INT32_MAX ? g_preview_dsp.get().quad_row : nullptr;
    for (int r = first_row; r < end_row; r++) {
        const double t = std::floor((r + 0.5) * j->half_h / j->rows);
        const int hr = t < 0 ? 0 : t > j->half_h - 1 ? j->half_h - 1 : (int)t;
        const i64 y = j->y0 + 2 * (i64)hr;
        const RowRef top = row_ref(j, y), bottom = row_ref(j, y + 1);
        if (row_kernel) {
            const CpudevQuadRow row = {&j->q, top.samples, bottom.samples, j->col_map, (int32_t)j->x0, j->columns};
            row_kernel(&row, rgb_out + (size_t)r * j->columns * 3);
            continue;
        }
        if (j->n_maps)
            row_records(j, y, rows_pos);
        u8 *dst = rgb_out + (size_t)r * j->columns * 3;
        for (int c = 0; c < j->columns; c++) {
            u16 v[4];
            cpudev_read_quad(j, top, bottom, (u64)(j->x0 + 2 * (i64)j->col_map[c]), v);
            float gain[4];
            if (j->n_maps)
                quad_gains(j, rows_pos, j->col_pos + (size_t)c * 2 * j->n_maps, gain);
            cpudev_quad(&j->q, v, j->n_maps ? gain : unit, dst + 3 * (size_t)c);
        }
    }
}

void cpudev_rows_job_free(CpudevRowsJob *j)
{
    if (!j)
        return;
    cpudev_curve8_free(&j->q.curve);
    free(j->col_map);
    free(j->col_pos);
    free(j);
}

int cpudev_thumbnail(const DngInfo *info, const uint8_t *frame_bytes, const uint16_t *samples, const DevParams *p,
                     int columns, int rows, const WarpModel *warp, uint8_t *rgb_out)
{
    if (!rgb_out)
        return -1;
    CpudevRowsJob *j = cpudev_rows_job_create(info, frame_bytes, samples, p, columns, rows);
    if (!j)
        return -1;
    if (!warp || warp->active == 0.0 || !p->warp_on) {
        cpudev_rows_job_run(j, 0, rows, rgb_out);
        cpudev_rows_job_free(j);
        return 0;
    }
    // Through the warp: each pixel takes the quad nearest to where the
    // half-resolution map sends it. The CFA offset is the area's origin
    // relative to the active origin, in which the model's centre lies.
    const double cfa_x = (double)(j->x0 - j->ax), cfa_y = (double)(j->y0 - j->ay);
    const float unit[4] = {1, 1, 1, 1};
    GainMapPos rows_pos[2 * DNG_MAX_GAIN_MAPS], cols_pos[2 * DNG_MAX_GAIN_MAPS];
    for (int r = 0; r < rows; r++) {
        const double hy = (r + 0.5) * j->half_h / rows - 0.5;
        u8 *dst = rgb_out + (size_t)r * columns * 3;
        for (int c = 0; c < columns; c++) {
            const double hx = (c + 0.5) * j->half_w / columns - 0.5;
            double sx, sy;
            warp_map_half(warp, cfa_x, cfa_y, hx, hy, &sx, &sy);
            // Clamped to the area before the rounding: a warp with huge
            // coefficients maps far outside (NaN goes to the first quad).
            sx = sx > 0 ? (sx < j->half_w - 1 ? sx : j->half_w - 1) : 0;
            sy = sy > 0 ? (sy < j->half_h - 1 ? sy : j->half_h - 1) : 0;
            const i64 qx = (i64)std::floor(sx + 0.5), qy = (i64)std::floor(sy + 0.5);
            const i64 x = j->x0 + 2 * qx, y = j->y0 + 2 * qy;
            u16 v[4];
            cpudev_read_quad(j, row_ref(j, y), row_ref(j, y + 1), (u64)x, v);
            float gain[4];
            if (j->n_maps) {
                row_records(j, y, rows_pos);
                col_records(j, x, cols_pos);
                quad_gains(j, rows_pos, cols_pos, gain);
            }
            cpudev_quad(&j->q, v, j->n_maps ? gain : unit, dst + 3 * (size_t)c);
        }
    }
    cpudev_rows_job_free(j);
    return 0;
}
