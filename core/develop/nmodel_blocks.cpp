// Block statistics of the noise model: a frame's samples normalised per CFA
// phase, then per same-colour plane the mean, the second-difference
// variance and the clipped fraction of 16 x 16 samples inside 18 x 18
// blocks placed every 16 samples.
#include <cmath>
#include <cstdlib>
#include <cstring>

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
    if (top < 0 || left < 0 || bottom > (i64)info->height || right > (i64)info->width)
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
        for (u32 i = 0; i < src->n[c]; i++) {
            const NmodelBlock &k = src->list[c][i];
            if (nmodel_blocks_add(dst, c, k.mean, k.variance, k.clipped) != 0)
                return -1;
        }
    dst->below_black += src->below_black;
    return 0;
}

int nmodel_block_stats(const NmodelFrame *f, int step, NmodelBlocks *out)
{
    if (step < 1)
        step = 1;
    const int pw = f->width / 2, ph = f->height / 2;
    const int nbx = (pw - 2) >> 4, nby = (ph - 2) >> 4;
    float v[18][18];
    for (int phase = 0; phase < 4; phase++) {
        const int py = phase >> 1, px = phase & 1;
        const int colour = f->colour[phase];
        for (int by = 0; by < nby; by += step) {
            for (int bx = 0; bx < nbx; bx += step) {
                // The 18 x 18 same-colour samples of the block.
                for (int j = 0; j < 18; j++)
                    for (int i = 0; i < 18; i++)
                        v[j][i] = nmodel_value(f, (bx * 16 + i) * 2 + px, (by * 16 + j) * 2 + py);
                double sum = 0, d2 = 0;
                float largest = -INFINITY;
                int at_or_below = 0, below = 0;
                for (int j = 1; j <= k_inner; j++) {
                    for (int i = 1; i <= k_inner; i++) {
                        const float c = v[j][i];
                        sum += c;
                        largest = c > largest ? c : largest;
                        at_or_below += c <= 0;
                        below += c < 0;
                        const double d = (double)v[j - 1][i - 1] - 2.0 * v[j - 1][i] + v[j - 1][i + 1] -
                                         2.0 * v[j][i - 1] + 4.0 * c - 2.0 * v[j][i + 1] + v[j + 1][i - 1] -
                                         2.0 * v[j + 1][i] + v[j + 1][i + 1];
                        d2 += d * d;
                    }
                }
                out->below_black += (u64)below;
                const float clipped = largest > 0.95f ? 2.0f : (float)at_or_below / 256.0f;
                if (nmodel_blocks_add(out, colour, (float)(sum / 256.0), (float)(d2 / k_var_div), clipped) != 0)
                    return -1;
            }
        }
    }
    return 0;
}
