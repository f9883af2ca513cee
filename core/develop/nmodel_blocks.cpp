// Block statistics of the noise model: a frame's samples normalised per CFA
// phase, then per same-colour plane the mean, the second-difference
// variance and the clipped fraction of 16 x 16 samples inside 18 x 18
// blocks placed every 16 samples.
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/develop/nmodel_internal.h"

namespace {

// Inner samples of a block and the second-difference kernel's gain: the
// kernel (1, -2, 1) x (1, -2, 1) has squared weights summing to 36, so the
// mean of D^2 over 256 samples divided by 36 estimates white noise.
constexpr int k_inner = 16;
constexpr float k_var_div = 256.0f * 36.0f;
static_assert(256 * 36 == 9216, "variance divisor");

}  // namespace

int nmodel_frame_init(NmodelFrame *f, const DngInfo *info, const u16 *samples)
{
    memset(f, 0, sizeof *f);
    if (!samples || !dng_cfa_is_bayer(info))
        return -1;
    const i64 top = info->active_area[0], left = info->active_area[1];
    const i64 bottom = info->active_area[2], right = info->active_area[3];
    if (!dng_active_inside(info))
        return -1;
    if (right - left < NMODEL_MIN_SIDE || bottom - top < NMODEL_MIN_SIDE)
        return -1;
    // A white at or below a black level, or levels that are no numbers,
    // leave nothing to normalise by.
    for (int p = 0; p < 4; p++) {
        const float range = info->white_level - info->black_level[p];
        if (!std::isfinite(info->black_level[p]) || !std::isfinite(info->white_level) || !(range > 0) ||
            !std::isfinite(range))
            return -1;
        f->black[p] = info->black_level[p];
        f->range[p] = range;
        f->colour[p] = info->cfa_pattern[p];
    }
    f->samples = samples;
    f->stride = (int)info->width;
    f->left = (int)left;
    f->top = (int)top;
    f->width = (int)(right - left);
    f->height = (int)(bottom - top);
    f->lin = info->n_linearization ? info->linearization : nullptr;
    f->n_lin = info->n_linearization;
    f->norm = (float *)malloc(4 * 65536 * sizeof(float));
    if (!f->norm)
        return -1;
    for (int p = 0; p < 4; p++)
        for (u32 v = 0; v < 65536; v++) {
            const u32 lin = f->lin ? f->lin[v < f->n_lin ? v : f->n_lin - 1] : v;
            f->norm[p * 65536 + v] = ((float)lin - f->black[p]) / f->range[p];
        }
    return 0;
}

void nmodel_frame_free(NmodelFrame *f)
{
    free(f->norm);
    f->norm = nullptr;
}

NmodelBlocks *nmodel_blocks_create()
{
    return (NmodelBlocks *)calloc(1, sizeof(NmodelBlocks));
}

void nmodel_blocks_free(NmodelBlocks *b)
{
    if (!b)
        return;
    for (int c = 0; c < 3; c++)
        free(b->list[c]);
    free(b);
}

int nmodel_blocks_reserve(NmodelBlocks *b, int c, u32 n)
{
    const u64 want = (u64)b->n[c] + n;
    if (want <= b->cap[c])
        return 0;
    if (want > 0xFFFFFFFFu || want * sizeof(NmodelBlock) > (u64)SIZE_MAX / 2)
        return -1;
    NmodelBlock *grown = (NmodelBlock *)realloc(b->list[c], (size_t)want * sizeof(NmodelBlock));
    if (!grown)
        return -1;
    b->list[c] = grown;
    b->cap[c] = (u32)want;
    return 0;
}

int nmodel_blocks_add(NmodelBlocks *b, int c, float mean, float variance, float clipped)
{
    if (b->n[c] == b->cap[c]) {
        const u32 cap = b->cap[c] ? b->cap[c] * 2 : 256;
        if (cap < b->cap[c] || (u64)cap * sizeof(NmodelBlock) > (u64)SIZE_MAX / 2)
            return -1;
        NmodelBlock *grown = (NmodelBlock *)realloc(b->list[c], (size_t)cap * sizeof(NmodelBlock));
        if (!grown)
            return -1;
        b->list[c] = grown;
        b->cap[c] = cap;
    }
    b->list[c][b->n[c]++] = NmodelBlock{mean, variance, clipped};
    return 0;
}

int nmodel_blocks_append(NmodelBlocks *dst, const NmodelBlocks *src)
{
    for (int c = 0; c < 3; c++)
        if (nmodel_blocks_reserve(dst, c, src->n[c]) != 0)
            return -1;
    for (int c = 0; c < 3; c++)
        for (u32 i = 0; i < src->n[c]; i++) {
            const NmodelBlock &k = src->list[c][i];
            if (nmodel_blocks_add(dst, c, k.mean, k.variance, k.clipped) != 0)
                return -1;
        }
    dst->below_black += src->below_black;
    return 0;
}

void nmodel_norm_pairs_c(const u16 *s, int n, const float level[4], float *a, float *b)
{
    for (int i = 0; i < n; i++) {
        a[i] = ((float)s[2 * i] - level[0]) / level[1];
        b[i] = ((float)s[2 * i + 1] - level[2]) / level[3];
    }
}

void nmodel_block_stat_c(const float *v, int stride, NmodelBlockStat *out)
{
    // Per column running sums, so that the loops run on vectors.
    double h[18][k_inner];
    for (int j = 0; j < 18; j++) {
        const float *r = v + (size_t)j * stride;
        for (int i = 0; i < k_inner; i++)
            h[j][i] = (double)r[i] - 2.0 * r[i + 1] + r[i + 2];
    }
    double sum[k_inner] = {}, d2[k_inner] = {};
    float largest = -INFINITY;
    int at_or_below = 0, below = 0;
#if defined(__SSE2__)
    // The normalised values are no NaN (finite levels, a range above 0), so
    // the vector maximum is the plain one.
    __m128 top = _mm_set1_ps(-INFINITY);
    __m128i n_le = _mm_setzero_si128(), n_lt = _mm_setzero_si128();
#endif
    for (int j = 1; j <= k_inner; j++) {
        const float *row = v + (size_t)j * stride + 1;
        for (int i = 0; i < k_inner; i++) {
            const double d = h[j - 1][i] - 2.0 * h[j][i] + h[j + 1][i];
            d2[i] += d * d;
            sum[i] += row[i];
        }
#if defined(__SSE2__)
        for (int i = 0; i < k_inner; i += 4) {
            const __m128 x = _mm_loadu_ps(row + i);
            top = _mm_max_ps(x, top);
            n_le = _mm_sub_epi32(n_le, _mm_castps_si128(_mm_cmple_ps(x, _mm_setzero_ps())));
            n_lt = _mm_sub_epi32(n_lt, _mm_castps_si128(_mm_cmplt_ps(x, _mm_setzero_ps())));
        }
#else
        for (int i = 0; i < k_inner; i++) {
            largest = row[i] > largest ? row[i] : largest;
            at_or_below += row[i] <= 0;
            below += row[i] < 0;
        }
#endif
    }
#if defined(__SSE2__)
    alignas(16) float tops[4];
    alignas(16) int les[4], lts[4];
    _mm_store_ps(tops, top);
    _mm_store_si128((__m128i *)les, n_le);
    _mm_store_si128((__m128i *)lts, n_lt);
    for (int k = 0; k < 4; k++) {
        largest = tops[k] > largest ? tops[k] : largest;
        at_or_below += les[k];
        below += lts[k];
    }
#endif
    for (int w = k_inner / 2; w >= 1; w /= 2)
        for (int i = 0; i < w; i++) {
            sum[i] += sum[i + w];
            d2[i] += d2[i + w];
        }
    out->mean = (float)(sum[0] / 256.0);
    out->variance = (float)(d2[0] / k_var_div);
    out->clipped = largest > 0.95f ? 2.0f : (float)at_or_below / 256.0f;
    out->below = below;
}

int nmodel_block_stats(const NmodelFrame *f, int step, NmodelBlocks *out)
{
    if (step < 1)
        step = 1;
    const int pw = f->width / 2, ph = f->height / 2;
    const int nbx = (pw - 2) >> 4, nby = (ph - 2) >> 4;
    if (nbx <= 0 || nby <= 0)
        return 0;
    // The two phases of a row parity are measured from one read of their
    // rows, and a row of blocks is read row by row of samples (one stream
    // the processor can fetch ahead). Their colours differ on a Bayer
    // pattern, so each colour's blocks still arrive phase by phase in block
    // order.
    const int per_row = (nbx + step - 1) / step;
    // Each phase gives per_row blocks a measured row of blocks: the lists
    // are made that long at once.
    const u32 per_phase = (u32)per_row * (u32)((nby + step - 1) / step);
    u32 want[3] = {};
    for (int p = 0; p < 4; p++)
        want[f->colour[p]] += per_phase;
    for (int c = 0; c < 3; c++)
        if (nmodel_blocks_reserve(out, c, want[c]) != 0)
            return -1;
    typedef float Block[2][18][18];
    Block *v = (Block *)malloc((size_t)per_row * sizeof(Block));
    if (!v)
        return -1;
    const NmodelDsp &dsp = nmodel_dsp();
    for (int py = 0; py < 2; py++) {
        const float *norm0 = f->norm + (size_t)(py * 2) * 65536, *norm1 = norm0 + 65536;
        const float level[4] = {f->black[py * 2], f->range[py * 2], f->black[py * 2 + 1], f->range[py * 2 + 1]};
        for (int by = 0; by < nby; by += step) {
            for (int j = 0; j < 18; j++) {
                const u16 *src = f->samples + (size_t)(f->top + (by * 16 + j) * 2 + py) * f->stride + f->left;
                // The row read two rows of this colour later: in this row of
                // blocks, or the first rows of the next.
                const int ahead_by = j + 2 < 18 ? by : by + step, ahead_j = j + 2 < 18 ? j + 2 : j - 16;
                const u16 *ahead = ahead_by < nby ? f->samples +
                                                        (size_t)(f->top + (ahead_by * 16 + ahead_j) * 2 + py) * f->stride +
                                                        f->left
                                                  : nullptr;
                for (int k = 0; k < per_row; k++) {
                    const u16 *s = src + k * step * 32;
                    if (ahead) {
                        __builtin_prefetch(ahead + k * step * 32);
                        __builtin_prefetch(ahead + k * step * 32 + 32);
                    }
                    if (f->lin) {
                        for (int i = 0; i < 18; i++) {
                            v[k][0][j][i] = norm0[s[2 * i]];
                            v[k][1][j][i] = norm1[s[2 * i + 1]];
                        }
                    } else {
                        // Without a linearisation table the table holds
                        // exactly this arithmetic.
                        dsp.norm_pairs(s, 18, level, v[k][0][j], v[k][1][j]);
                    }
                }
            }
            for (int k = 0; k < per_row; k++)
                for (int px = 0; px < 2; px++) {
                    NmodelBlockStat b;
                    dsp.block_stat(&v[k][px][0][0], 18, &b);
                    out->below_black += (u64)b.below;
                    if (nmodel_blocks_add(out, f->colour[py * 2 + px], b.mean, b.variance, b.clipped) != 0) {
                        free(v);
                        return -1;
                    }
                }
        }
    }
    free(v);
    return 0;
}
