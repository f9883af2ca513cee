// Assembly of one CineForm sample: the tag/value header, three channel
// sections with their wavelet and band chunks around the coded streams, and
// the channel index, big-endian 32-bit words throughout.
#include "converter/cfenc/cfenc_internal.h"

namespace {

// Chunk families; a chunk header holds -(family | n >> 16) and n & 0xFFFF,
// n being the words after the header up to the chunk's last word.
enum : u16 {
    FAMILY_DATA = 0x2000,     // low-pass data and band data
    FAMILY_WAVELET = 0x2100,  // the three bands of one wavelet
    FAMILY_SAMPLE = 0x2200,   // everything after the sample header
};

// The 8 family bits sit above n's top 8 bits, so n must stay below 2^24.
constexpr u64 CHUNK_MAX_WORDS = (u64)1 << 24;

enum : u16 {
    MARK_LOWPASS = 0x1A4A,
    MARK_LOWPASS_DATA = 0x0F0F,
    MARK_LOWPASS_END = 0x1B4B,
    MARK_WAVELET = 0x0D0D,
    MARK_BAND = 0x0E0E,
    MARK_WAVELET_END = 0x0C0C,
};

struct SampleOut {
    CfencContext *ctx;
    bool too_large;  // a chunk reached 2^24 words
};

// Room for more bytes, doubling from the current capacity (64 KiB when there
// is none). False once the buffer could not grow; nothing more is written.
bool room(SampleOut *s, u64 more)
{
    CfencContext *ctx = s->ctx;
    if (ctx->sample_error)
        return false;
    u64 need;
    if (!vx_add_u64(ctx->sample_len_bytes, more, &need)) {
        ctx->sample_error = 1;
        return false;
    }
    if (need <= ctx->sample_cap_bytes)
        return true;
    u64 cap = ctx->sample_cap_bytes ? ctx->sample_cap_bytes : CFENC_SAMPLE_START_BYTES;
    while (cap < need)
        if (!vx_mul_u64(cap, 2, &cap)) {
            ctx->sample_error = 1;
            return false;
        }
    u8 *grown = cap <= SIZE_MAX ? (u8 *)cfenc_mem_grow(ctx->sample, (size_t)cap) : nullptr;
    if (!grown) {
        ctx->sample_error = 1;
        return false;
    }
    ctx->sample = grown;
    ctx->sample_cap_bytes = cap;
    return true;
}

void put_word(SampleOut *s, u32 word)
{
    if (!room(s, 4))
        return;
    vx_put_be32(s->ctx->sample + s->ctx->sample_len_bytes, word);
    s->ctx->sample_len_bytes += 4;
}

// One tag/value word; negative tags (optional for a reader) go in as their
// 16-bit two's complement.
void put_tag(SampleOut *s, int tag, u32 value) { put_word(s, (u32)(u16)tag << 16 | (value & 0xFFFF)); }

void put_block(SampleOut *s, const u8 *data, u64 n)
{
    if (n == 0 || !room(s, n))
        return;
    memcpy(s->ctx->sample + s->ctx->sample_len_bytes, data, (size_t)n);
    s->ctx->sample_len_bytes += n;
}

// A chunk's placeholder (the family as tag, value 0); returns its offset.
u64 open_chunk(SampleOut *s, u16 family)
{
    u64 at = s->ctx->sample_len_bytes;
    put_tag(s, family, 0);
    return at;
}

// Writes the real header once the chunk's last word is in place.
void close_chunk(SampleOut *s, u64 at, u16 family)
{
    CfencContext *ctx = s->ctx;
    if (ctx->sample_error)
        return;
    u64 n = (ctx->sample_len_bytes - at) / 4 - 1;
    if (n >= CHUNK_MAX_WORDS) {
        s->too_large = true;
        return;
    }
    u16 tag = (u16)-(i32)(family | (u32)(n >> 16));
    vx_put_be32(ctx->sample + at, (u32)tag << 16 | (u32)(n & 0xFFFF));
}

// Tag 45 and tag 54 per wavelet (coarsest last in these tables: w = 0, 1, 2).
const u16 lowpass_scale[3] = {4, 16, 64};
const u16 band_scale[3][3] = {{2, 2, 1}, {8, 8, 4}, {32, 32, 16}};

void put_header(SampleOut *s)
{
    const CfencContext *ctx = s->ctx;
    put_tag(s, 1, 9);
    put_tag(s, 2, 3);
    for (int c = 0; c < 3; c++)
        put_word(s, 0);  // the channel index, filled in at the end
    put_tag(s, 10, 0);
    put_tag(s, 11, 1);
    put_tag(s, 12, 3);
    put_tag(s, 71, 120);
    put_tag(s, 84, ctx->is422 ? 1 : 3);
    if (ctx->is422)
        put_tag(s, -91, 2);
    put_tag(s, 13, 3);
    put_tag(s, 14, 10);
    put_tag(s, 15, 2);
    put_tag(s, 16, 3);
    put_tag(s, 20, (u32)ctx->width);
    put_tag(s, 21, (u32)ctx->coded_height);
    put_tag(s, -69, 1);
    put_tag(s, 70, (u32)ctx->bit_depth);
    put_tag(s, -85, (u32)ctx->height);
    put_tag(s, -79, 0xA100);
    put_tag(s, -80, (u32)ctx->level);
    put_tag(s, -81, ctx->is422 ? 0x0800 : 0);
    // The prescale shifts of levels 0, 1, 2 in bits 15-14, 13-12, 11-10:
    // (0, 2, 2) for 4:4:4, (0, 2, 0) for 4:2:2.
    if (ctx->is422)
        put_tag(s, -83, 0x2000);
    else
        put_tag(s, 83, 0x2800);
}

// One channel's section: the low-pass chunk, then the wavelets coarsest
// first, each a chunk of three band chunks.
void put_channel(SampleOut *s, int c, const u8 *const *bands, const size_t *band_bytes, const u8 *lowpass,
                 size_t lowpass_bytes)
{
    const CfencContext *ctx = s->ctx;
    const CfencChannel &ch = ctx->ch[c];
    put_tag(s, 4, MARK_LOWPASS);
    put_tag(s, 25, 0);
    put_tag(s, 26, 3);
    put_tag(s, 27, (u32)(ch.width / 8));
    put_tag(s, 28, (u32)(ctx->coded_height / 8));
    put_tag(s, 31, 0);
    put_tag(s, 29, 0);
    put_tag(s, 32, 0);
    put_tag(s, 30, 0);
    put_tag(s, 33, 0);
    put_tag(s, 34, 1);
    put_tag(s, 35, 16);
    u64 data = open_chunk(s, FAMILY_DATA);
    put_tag(s, 4, MARK_LOWPASS_DATA);
    put_block(s, lowpass, lowpass_bytes);
    put_tag(s, 4, MARK_LOWPASS_END);
    close_chunk(s, data, FAMILY_DATA);

    const u16 *q = cfenc_quantisers[ctx->is422][ctx->level - CFENC_LEVEL_MIN][c > 0 ? 1 : 0];
    for (int w = 2; w >= 0; w--) {
        const u32 band_w = (u32)(ch.width >> (w + 1)), band_h = (u32)(ctx->coded_height >> (w + 1));
        put_tag(s, 4, MARK_WAVELET);
        put_tag(s, 37, w == 0 ? 5 : 3);
        put_tag(s, 38, (u32)w + 1);
        put_tag(s, 39, (u32)w + 1);
        put_tag(s, 40, 4);
        put_tag(s, 41, band_w);
        put_tag(s, 42, band_h);
        put_tag(s, 43, 0);
        put_tag(s, 44, 0);
        put_tag(s, 45, lowpass_scale[w]);
        put_tag(s, 46, 0);
        u64 wavelet = open_chunk(s, FAMILY_WAVELET);
        for (int b = 0; b < 3; b++) {
            put_tag(s, 4, MARK_BAND);
            put_tag(s, 48, (u32)b + 1);
            put_tag(s, 72, 1);
            put_tag(s, 49, band_w);
            put_tag(s, 50, band_h);
            put_tag(s, 51, (u32)(3 * (2 - w) + 1 + b));
            put_tag(s, 52, 3);
            put_tag(s, 53, q[3 * (2 - w) + b]);
            put_tag(s, 54, band_scale[w][b]);
            u64 band = open_chunk(s, FAMILY_DATA);
            put_tag(s, 55, 0);
            put_block(s, bands[3 * w + b], band_bytes[3 * w + b]);
            put_tag(s, 56, 0);
            close_chunk(s, band, FAMILY_DATA);
        }
        put_tag(s, 4, MARK_WAVELET_END);
        close_chunk(s, wavelet, FAMILY_WAVELET);
    }
}

}  // namespace

int cfenc_write_sample(CfencContext *ctx, const uint8_t *const bands[27], const size_t band_bytes[27],
                       const uint8_t *const lowpass[3], const size_t lowpass_bytes[3], const uint8_t **sample_out,
                       size_t *size_out)
{
    if (sample_out)
        *sample_out = nullptr;
    if (size_out)
        *size_out = 0;
    if (!ctx || !bands || !band_bytes || !lowpass || !lowpass_bytes || !sample_out || !size_out)
        return -1;
    ctx->sample_len_bytes = 0;
    ctx->sample_error = 0;
    SampleOut s = {ctx, false};
    put_header(&s);
    const u64 index_at = 8;  // after tags 1 and 2
    u64 sample_chunk = open_chunk(&s, FAMILY_SAMPLE);
    put_tag(&s, -63, 0);
    put_tag(&s, -64, 0);
    put_tag(&s, -65, 16);  // picture aspect 16:9
    put_tag(&s, -66, 9);
    put_tag(&s, 68, 1);
    u64 channel_bytes[3];
    for (int c = 0; c < 3; c++) {
        // These two words come before the section and do not count into its
        // size.
        if (c > 0) {
            put_tag(&s, 1, 3);
            put_tag(&s, 62, (u32)c);
        }
        u64 start = ctx->sample_len_bytes;
        put_channel(&s, c, bands + 9 * c, band_bytes + 9 * c, lowpass[c], lowpass_bytes[c]);
        channel_bytes[c] = ctx->sample_len_bytes - start;
    }
    put_tag(&s, 24, 0);
    close_chunk(&s, sample_chunk, FAMILY_SAMPLE);
    if (ctx->sample_error)
        return -2;
    // Every other chunk lies inside the sample chunk, so a sample that fits
    // one 24-bit size fits them all; the 32-bit index cannot overflow then.
    if (s.too_large)
        return -3;
    for (int c = 0; c < 3; c++)
        vx_put_be32(ctx->sample + index_at + 4 * c, (u32)channel_bytes[c]);
    *sample_out = ctx->sample;
    *size_out = (size_t)ctx->sample_len_bytes;
    return 0;
}
