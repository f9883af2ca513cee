// The CPU CineForm encoder: the context, three wavelet levels per channel
// with their band coding, and the frame that ties the channels to the sample.
#include <cstdlib>

#include "converter/cfenc/cfenc_internal.h"

// Per kind, level, luma/chroma: the coarsest level's bands first (the order
// in which the sample lists them), then level 1, then the finest.
const u16 cfenc_quantisers[2][3][2][9] = {
    {
        // 4:4:4
        {{24, 24, 12, 24, 24, 12, 96, 96, 144}, {24, 24, 12, 24, 24, 12, 192, 192, 288}},  // level 4
        {{16, 16, 8, 16, 16, 8, 32, 32, 48}, {16, 16, 8, 16, 16, 8, 64, 64, 96}},          // level 5
        {{16, 16, 8, 16, 16, 8, 24, 24, 36}, {16, 16, 8, 16, 16, 8, 48, 48, 72}},          // level 6
    },
    {
        // 4:2:2
        {{24, 24, 12, 6, 6, 3, 24, 24, 36}, {24, 24, 12, 6, 6, 3, 24, 24, 48}},  // level 4
        {{16, 16, 8, 4, 4, 2, 8, 8, 12}, {16, 16, 8, 4, 4, 2, 8, 8, 16}},        // level 5
        {{16, 16, 8, 4, 4, 2, 6, 6, 9}, {16, 16, 8, 4, 4, 2, 6, 6, 12}},         // level 6
    },
};

static_assert(sizeof(cfenc_quantisers) / sizeof(u16) == 108, "108 quantisers");

// A block of n_values 16-bit samples; the sizes come from checked limits
// (16384 x 16384 at most), so the product fits easily in size_t.
static i16 *alloc_samples(u64 n_values) { return (i16 *)cfenc_mem_alloc((size_t)(n_values * sizeof(i16))); }

static void channel_free(CfencChannel *ch)
{
    for (CfencPlane &p : ch->lowpass)
        free(p.px);
    free(ch->ring_low);
    free(ch->ring_high);
    free(ch->input_row);
    for (i16 *&r : ch->band_row)
        free(r);
    for (CfencBitWriter &w : ch->writers)
        cfenc_writer_free(&w);
}

static int channel_init(CfencContext *ctx, int c)
{
    CfencChannel *ch = &ctx->ch[c];
    ch->owner = ctx;
    ch->index = c;
    ch->width = ctx->is422 && c > 0 ? ctx->width / 2 : ctx->width;
    const u64 half = (u64)ch->width / 2;
    for (int k = 0; k < 3; k++) {
        CfencPlane &p = ch->lowpass[k];
        p.width = ch->width >> (k + 1);
        p.height = ctx->coded_height >> (k + 1);
        p.px = alloc_samples((u64)p.width * (u64)p.height);
        if (!p.px)
            return -2;
    }
    ch->ring_low = alloc_samples(8 * half);
    ch->ring_high = alloc_samples(8 * half);
    ch->input_row = alloc_samples((u64)ch->width);
    if (!ch->ring_low || !ch->ring_high || !ch->input_row)
        return -2;
    for (i16 *&r : ch->band_row)
        if (!(r = alloc_samples(half)))
            return -2;
    for (CfencBitWriter &w : ch->writers)
        if (cfenc_writer_init(&w) != 0)
            return -2;
    return 0;
}

int cfenc_create(CfencContext **out, int width, int height, int chroma, int level)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (chroma != CFENC_CHROMA_444 && chroma != CFENC_CHROMA_422)
        return -3;
    if (level < CFENC_LEVEL_MIN || level > CFENC_LEVEL_MAX)
        return -3;
    const int is422 = chroma == CFENC_CHROMA_422;
    // Three levels halve the channel width three times; a 4:2:2 chroma
    // channel is half the frame, hence the larger minimum and multiple.
    const int min_width = is422 ? 256 : 128, multiple = is422 ? 16 : 8;
    if (height < 24 || height > CFENC_SIZE_MAX || width < min_width || width > CFENC_SIZE_MAX || width % multiple)
        return -1;
    cfenc_init();
    CfencContext *ctx = (CfencContext *)cfenc_mem_alloc(sizeof(CfencContext));
    if (!ctx)
        return -2;
    memset(ctx, 0, sizeof(*ctx));
    ctx->width = width;
    ctx->height = height;
    ctx->coded_height = (height + 7) & ~7;
    ctx->is422 = is422;
    ctx->level = level;
    ctx->bit_depth = is422 ? 10 : 12;
    ctx->kernels = cfenc_kernels();
    for (int c = 0; c < 3; c++)
        if (channel_init(ctx, c) != 0)
            goto fail;
    *out = ctx;
    return 0;
fail:
    cfenc_free(ctx);
    return -2;
}

void cfenc_free(CfencContext *ctx)
{
    if (!ctx)
        return;
    for (CfencChannel &ch : ctx->ch)
        channel_free(&ch);
    free(ctx->sample);
    free(ctx);
}

// Rows of one level come from the frame (level 0: unpacked, rows past the
// height repeat the last row) or from the previous level's low-pass plane.
static const i16 *level_input_row(CfencChannel *ch, int w, int r)
{
    if (w > 0) {
        const CfencPlane &p = ch->lowpass[w - 1];
        return p.px + (size_t)r * (size_t)p.width;
    }
    const CfencContext *ctx = ch->owner;
    int src_row = r < ctx->height ? r : ctx->height - 1;
    const u8 *src = ch->src + (size_t)src_row * ch->stride_bytes;
    if (ctx->is422)
        ctx->kernels->unpack422(src, ctx->width, ch->index, ch->input_row);
    else
        ctx->kernels->unpack444(src, ctx->width, ch->index, ch->input_row);
    return ch->input_row;
}

void cfenc_transform_level(CfencChannel *ch, int w, int prescale, int q0, int q1, int q2)
{
    const CfencKernels *k = ch->owner->kernels;
    const CfencTables *t = cfenc_table_record();
    const int in_w = ch->width >> w, in_h = ch->owner->coded_height >> w;
    const int out_w = in_w / 2, pairs = in_h / 2;
    const size_t ring_stride = (size_t)ch->width / 2;
    CfencPlane &out = ch->lowpass[w];
    CfencBitWriter *bw = &ch->writers[1 + 3 * w];
    int filtered = 0;  // input rows 0 .. filtered - 1 are in the rings
    for (int pair = 0; pair < pairs; pair++) {
        const int position = pair == 0 ? 0 : pair == pairs - 1 ? 2 : 1;
        const int first = position == 0 ? 0 : position == 2 ? in_h - 6 : 2 * pair - 2;
        // Six rows at most are live and the ring holds eight, so a new row
        // never overwrites one still needed.
        for (; filtered < first + 6; filtered++) {
            size_t slot = (size_t)(filtered & 7) * ring_stride;
            k->filter_row(level_input_row(ch, w, filtered), in_w, prescale, ch->ring_low + slot,
                          ch->ring_high + slot);
        }
        const i16 *low[6], *high[6];
        for (int i = 0; i < 6; i++) {
            size_t slot = (size_t)((first + i) & 7) * ring_stride;
            low[i] = ch->ring_low + slot;
            high[i] = ch->ring_high + slot;
        }
        k->filter_columns(low, high, out_w, position, q0, q1, q2, out.px + (size_t)pair * (size_t)out_w,
                          ch->band_row[0], ch->band_row[1], ch->band_row[2]);
        for (int b = 0; b < 3; b++)
            if (cfenc_reserve_row(&bw[b], out_w) == 0)
                k->code_row(&bw[b], ch->band_row[b], out_w, t);
    }
    for (int b = 0; b < 3; b++)
        cfenc_band_close(&bw[b], t);
}

// The level-3 low-pass plane as big-endian 16-bit values, two to a word; an
// odd count leaves the last word's low half zero.
static void write_lowpass(CfencChannel *ch)
{
    CfencBitWriter *w = &ch->writers[0];
    const CfencPlane &p = ch->lowpass[2];
    const u64 n = (u64)p.width * (u64)p.height;
    if (cfenc_writer_reserve(w, n * 2 + 16) != 0)
        return;
    u8 *o = w->buf + w->len_bytes;
    for (u64 i = 0; i < n; i++)
        vx_put_be16(o + 2 * i, (u16)p.px[i]);
    u64 bytes = n * 2;
    if (n & 1) {
        vx_put_be16(o + bytes, 0);
        bytes += 2;
    }
    w->len_bytes += bytes;
}

void cfenc_encode_channel(CfencChannel *ch)
{
    const CfencContext *ctx = ch->owner;
    for (CfencBitWriter &w : ch->writers)
        cfenc_writer_reset(&w);
    const u16 *q = cfenc_quantisers[ctx->is422][ctx->level - CFENC_LEVEL_MIN][ch->index > 0 ? 1 : 0];
    for (int w = 0; w < 3; w++) {
        // Level 0 takes the samples as they are; the coarser levels shift
        // their inputs by 2, except the last level of 4:2:2.
        int prescale = w == 0 ? 0 : w == 2 && ctx->is422 ? 0 : 2;
        const u16 *qw = q + 3 * (2 - w);
        cfenc_transform_level(ch, w, prescale, qw[0], qw[1], qw[2]);
    }
    write_lowpass(ch);
    ch->status = 0;
    for (const CfencBitWriter &w : ch->writers)
        if (w.error)
            ch->status = -2;
}

int cfenc_encode_frame(CfencContext *ctx, const void *pixels, size_t stride_bytes, const uint8_t **sample_out,
                       size_t *size_out)
{
    if (sample_out)
        *sample_out = nullptr;
    if (size_out)
        *size_out = 0;
    if (!ctx || !pixels || !sample_out || !size_out || stride_bytes < (size_t)ctx->width * 6)
        return -1;
    for (CfencChannel &ch : ctx->ch) {
        ch.src = (const u8 *)pixels;
        ch.stride_bytes = stride_bytes;
    }
    for (CfencChannel &ch : ctx->ch)
        cfenc_encode_channel(&ch);
    for (const CfencChannel &ch : ctx->ch)
        if (ch.status != 0)
            return ch.status;
    const u8 *bands[27], *lowpass[3];
    size_t band_bytes[27], lowpass_bytes[3];
    for (int c = 0; c < 3; c++) {
        const CfencChannel &ch = ctx->ch[c];
        lowpass[c] = ch.writers[0].buf;
        lowpass_bytes[c] = (size_t)ch.writers[0].len_bytes;
        for (int i = 0; i < 9; i++) {
            bands[9 * c + i] = ch.writers[1 + i].buf;
            band_bytes[9 * c + i] = (size_t)ch.writers[1 + i].len_bytes;
        }
    }
    return cfenc_write_sample(ctx, bands, band_bytes, lowpass, lowpass_bytes, sample_out, size_out);
}
