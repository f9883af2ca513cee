// MP4/M4A sound entries: the top-level walk to the movie box (read whole, at
// most 32 MiB), the first sound track's sample entry, ES descriptor and
// AudioSpecificConfig, its sample counts and durations, the encoder delay and
// padding from an edit list or the iTunSMPB tag, and the place of every
// access unit from the chunk and size tables. Box sizes, descriptor lengths
// and table counts are all checked against the bytes that hold them.
#include "core/clip/mp4_sound.h"

#include <cstdlib>

#include "core/clip/clip.h"
#include "core/clip/timeline.h"
#include "platform/vx_file.h"

static int is_type(const u8 *p, const char *type) { return memcmp(p, type, 4) == 0; }

int mp4_find_box(const Mp4Box *within, const char *type, const u8 *after, Mp4Box *out)
{
    if (!within || !type || !out)
        return -1;
    const u8 *base = within->data;
    const u64 n = base ? within->size : 0;
    u64 pos = 0;
    if (after) {
        // Compared as integers: `after` may come from anywhere.
        const uintptr_t at = (uintptr_t)after, start = (uintptr_t)base;
        if (!base || at < start || at - start > n)
            return -1;
        pos = at - start;
    }
    while (n - pos >= 8) {
        const u8 *h = base + pos;
        u64 size = vx_be32(h);
        u64 head = 8;
        if (size == 1) {
            if (n - pos < 16)
                return -1;
            size = be64(h + 8);
            head = 16;
        } else if (size == 0) {
            size = n - pos;
        }
        if (size < head || size > n - pos)
            return -1;
        if (is_type(h + 4, type)) {
            out->data = h + head;
            out->size = size - head;
            return 0;
        }
        pos += size;
    }
    return -1;
}

static int child(Mp4Box parent, const char *type, Mp4Box *out) { return mp4_find_box(&parent, type, nullptr, out); }

// Walks the top-level boxes of the entry to `moov` and reads its payload into
// a new buffer (the caller frees it); null for a malformed box, no movie box,
// one above MP4_MAX_MOOV_BYTES, a short read or no memory.
static u8 *load_moov(int fd, u64 entry_offset, u64 entry_size, u64 *len_out)
{
    u64 end;
    if (entry_size < 8 || !vx_add_u64(entry_offset, entry_size, &end))
        return nullptr;
    u64 pos = 0;
    while (entry_size - pos >= 8) {
        const u64 left = entry_size - pos;
        const u64 want = left >= 16 ? 16 : 8;
        u8 h[16];
        if (vx_pread(fd, h, want, entry_offset + pos) != (i64)want)
            return nullptr;
        u64 size = vx_be32(h);
        u64 head = 8;
        if (size == 1) {
            if (want < 16)
                return nullptr;
            size = be64(h + 8);
            head = 16;
        } else if (size == 0) {
            size = left;
        }
        if (size < head || size > left)
            return nullptr;
        if (is_type(h + 4, "moov")) {
            const u64 n = size - head;
            if (n > MP4_MAX_MOOV_BYTES)
                return nullptr;
            u8 *buf = (u8 *)malloc(n ? n : 1);
            if (!buf)
                return nullptr;
            if (n && vx_pread(fd, buf, n, entry_offset + pos + head) != (i64)n) {
                free(buf);
                return nullptr;
            }
            *len_out = n;
            return buf;
        }
        pos += size;
    }
    return nullptr;
}

// The first track whose media handler is `soun`; other tracks, and tracks
// without a media box or handler, are passed over.
static int sound_track(Mp4Box moov, Mp4Box *trak_out, Mp4Box *mdia_out)
{
    Mp4Box trak;
    const u8 *after = nullptr;
    while (mp4_find_box(&moov, "trak", after, &trak) == 0) {
        after = trak.data + trak.size;
        Mp4Box mdia, hdlr;
        if (child(trak, "mdia", &mdia) == 0 && child(mdia, "hdlr", &hdlr) == 0 && hdlr.size >= 12 &&
            is_type(hdlr.data + 8, "soun")) {
            *trak_out = trak;
            *mdia_out = mdia;
            return 0;
        }
    }
    return -1;
}

static int sound_table_box(Mp4Box moov, Mp4Box *trak, Mp4Box *mdia, Mp4Box *stbl)
{
    Mp4Box minf;
    if (sound_track(moov, trak, mdia) || child(*mdia, "minf", &minf) || child(minf, "stbl", stbl))
        return -1;
    return 0;
}

// An MPEG-4 descriptor length: 1..4 bytes of 7 bits each, the high bit
// saying that another follows. -1 when the bytes run out or the length
// passes what is left of the esds.
static i64 descriptor_length(VxReader *r)
{
    u32 len = 0;
    for (int i = 0; i < 4; i++) {
        const u8 b = vx_read_u8(r);
        len = len << 7 | (b & 0x7Fu);
        if (!(b & 0x80))
            break;
    }
    if (r->error || len > vx_reader_left(r))
        return -1;
    return len;
}

// ES descriptor, DecoderConfigDescriptor (MPEG-4 or MPEG-2 AAC) and the
// DecoderSpecificInfo copied to asc.
static int read_esds(Mp4Box esds, TimelineAudio *a)
{
    VxReader r;
    vx_reader_init(&r, esds.data, esds.size, 1);
    vx_reader_skip(&r, 4);  // version and flags
    if (vx_read_u8(&r) != 3 || descriptor_length(&r) < 0)
        return -1;
    vx_reader_skip(&r, 2);  // ES id
    const u8 flags = vx_read_u8(&r);
    if (flags & 0x80)
        vx_reader_skip(&r, 2);  // the stream it depends on
    if (flags & 0x40)
        vx_reader_skip(&r, vx_read_u8(&r));  // URL
    if (flags & 0x20)
        vx_reader_skip(&r, 2);  // OCR stream
    if (r.error || vx_read_u8(&r) != 4 || descriptor_length(&r) < 0)
        return -1;
    const u8 object_type = vx_read_u8(&r);
    if (object_type != 0x40 && object_type != 0x66 && object_type != 0x67 && object_type != 0x68)
        return -1;
    // Stream type, buffer size, maximum and average bit rates.
    vx_reader_skip(&r, 12);
    if (r.error || vx_read_u8(&r) != 5)
        return -1;
    const i64 n = descriptor_length(&r);
    if (n < 1 || n > (i64)sizeof a->asc)
        return -1;
    vx_reader_bytes(&r, a->asc, (size_t)n);
    a->asc_len = (u32)n;
    return r.error ? -1 : 0;
}

// MSB-first bits of the AudioSpecificConfig; a read past the end sets error.
struct AscBits {
    const u8 *p;
    u32 n_bits;
    u32 pos;
    int error;
};

static u32 asc_bits(AscBits *b, int n)
{
    u32 v = 0;
    for (int i = 0; i < n; i++) {
        if (b->pos >= b->n_bits) {
            b->error = 1;
            return 0;
        }
        v = v << 1 | ((b->p[b->pos >> 3] >> (7 - (b->pos & 7))) & 1u);
        b->pos++;
    }
    return v;
}

static int asc_has_frame_length_flag(int aot)
{
    return (aot >= 1 && aot <= 4) || aot == 6 || aot == 7 || aot == 17 || (aot >= 19 && aot <= 23);
}

static int read_asc(TimelineAudio *a)
{
    static const i32 kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};
    AscBits b = {a->asc, a->asc_len * 8, 0, 0};
    int aot = (int)asc_bits(&b, 5);
    if (aot == 31)
        aot = 32 + (int)asc_bits(&b, 6);
    const u32 index = asc_bits(&b, 4);
    i32 rate = 0;
    if (index == 15)
        rate = (i32)asc_bits(&b, 24);
    else if (index < 13)
        rate = kRates[index];
    const u32 config = asc_bits(&b, 4);
    int frame_len = 1024;
    if (asc_has_frame_length_flag(aot) && asc_bits(&b, 1))
        frame_len = 960;
    if (b.error)
        return -1;
    a->aot = aot;
    if (index == 15 || index < 13)
        a->rate = rate;
    if (config >= 1 && config <= 6)
        a->channels = (i32)config;
    else if (config == 7)
        a->channels = 8;
    a->frame_len = frame_len;
    return 0;
}

// The sample-size table of stsz (a constant size, or 32-bit sizes) or stz2
// (4-, 8- or 16-bit sizes).
struct SizeTable {
    u64 count;
    u32 constant;  // 0: per-sample sizes in table
    int field_bits;
    const u8 *table;
};

// -1 when neither box is there, the stz2 field size is another, or the
// per-sample table cannot hold `count` sizes.
static int size_table(Mp4Box stbl, SizeTable *t)
{
    Mp4Box b;
    memset(t, 0, sizeof *t);
    if (child(stbl, "stsz", &b) == 0 && b.size > 11) {
        t->constant = vx_be32(b.data + 4);
        t->field_bits = 32;
    } else if (child(stbl, "stz2", &b) == 0 && b.size > 11) {
        t->field_bits = b.data[7];
        if (t->field_bits != 4 && t->field_bits != 8 && t->field_bits != 16)
            return -1;
    } else {
        return -1;
    }
    t->count = vx_be32(b.data + 8);
    t->table = b.data + 12;
    // count < 2^32 and at most 32 bits each: no overflow.
    if (!t->constant && (t->count * (u64)t->field_bits + 7) / 8 > b.size - 12)
        return -1;
    return 0;
}

static u32 size_at(const SizeTable *t, u64 i)
{
    if (t->constant)
        return t->constant;
    switch (t->field_bits) {
    case 32:
        return vx_be32(t->table + 4 * i);
    case 16:
        return vx_be16(t->table + 2 * i);
    case 8:
        return t->table[i];
    default:  // 4 bits, the first sample in the high half
        return (t->table[i / 2] >> (i & 1 ? 0 : 4)) & 15u;
    }
}

// Sum of count x delta over the stts entries the box holds; -1 when the sum
// passes 64 bits. No stts gives 0.
static int stts_duration(Mp4Box stbl, u64 *out)
{
    Mp4Box b;
    *out = 0;
    if (child(stbl, "stts", &b) != 0 || b.size <= 7)
        return 0;
    u64 n = vx_be32(b.data + 4);
    if (n > (b.size - 8) / 8)
        n = (b.size - 8) / 8;
    u64 sum = 0;
    for (u64 i = 0; i < n; i++) {
        const u8 *e = b.data + 8 + 8 * i;
        if (!vx_add_u64(sum, (u64)vx_be32(e) * vx_be32(e + 4), &sum))
            return -1;
    }
    *out = sum;
    return 0;
}

// The edit list of the sound track: with exactly one edit that shows media
// (empty edits, media time below 0, are passed over), its media time is the
// encoder delay and the media past its end the padding. 1 when used, 0 when
// not, -1 when a value does not fit the plan.
static int read_edit_list(Mp4Box trak, u32 movie_ts, TimelineAudio *a)
{
    Mp4Box edts, elst;
    if (child(trak, "edts", &edts) || child(edts, "elst", &elst) || elst.size <= 7)
        return 0;
    if (!movie_ts || !a->media_ts || a->rate <= 0)
        return 0;
    const int v1 = elst.data[0] == 1;
    const u64 entry_bytes = v1 ? 20 : 12;
    u64 n = vx_be32(elst.data + 4);
    if (n > (elst.size - 8) / entry_bytes)
        n = (elst.size - 8) / entry_bytes;
    int shown = 0;
    i64 media_time = 0;
    u64 duration = 0;
    for (u64 i = 0; i < n && shown < 2; i++) {
        const u8 *e = elst.data + 8 + i * entry_bytes;
        const i64 t = v1 ? (i64)be64(e + 8) : (i64)(i32)vx_be32(e + 4);
        if (t < 0)
            continue;
        shown++;
        media_time = t;
        duration = v1 ? be64(e) : vx_be32(e);
    }
    if (shown != 1)
        return 0;
    // Rates below 2^31 times values below 2^64: 128 bits hold every product.
    const __int128 rate = a->rate, media = a->media_ts, movie = movie_ts;
    const __int128 delay = (rate * media_time + media / 2) / media;
    const __int128 total = (rate * (__int128)a->media_dur + media / 2) / media;
    const __int128 played = (rate * (__int128)duration + movie / 2) / movie;
    __int128 padding = total - played - delay;
    if (padding < 0)
        padding = 0;
    if (delay > INT32_MAX || padding > INT32_MAX)
        return -1;
    a->delay = (i32)delay;
    a->padding = (i32)padding;
    a->delay_src = 1;
    return 1;
}

// Three hexadecimal numbers, each after optional white space and an
// optional 0x; -1 when fewer are there or one passes 32 bits.
static int parse_hex3(const char *s, u32 v[3])
{
    for (int k = 0; k < 3; k++) {
        while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
            s++;
        if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && vx_hex_digit(s[2]) >= 0)
            s += 2;
        u64 x = 0;
        int digits = 0;
        for (; vx_hex_digit(*s) >= 0; s++, digits++) {
            x = x * 16 + (u64)vx_hex_digit(*s);
            if (x > 0xFFFFFFFFu)
                return -1;
        }
        if (!digits)
            return -1;
        v[k] = (u32)x;
    }
    return 0;
}

int mp4_itunsmpb(Mp4Box meta, int *delay, int *padding)
{
    if (!delay || !padding || !meta.data)
        return -1;
    // An ISO `meta` is a full box: its handler then starts 4 bytes in.
    if (meta.size >= 12 && is_type(meta.data + 8, "hdlr")) {
        meta.data += 4;
        meta.size -= 4;
    }
    Mp4Box ilst, item;
    if (child(meta, "ilst", &ilst))
        return -1;
    const u8 *after = nullptr;
    while (mp4_find_box(&ilst, "----", after, &item) == 0) {
        after = item.data + item.size;
        Mp4Box name, data;
        if (child(item, "name", &name) || name.size <= 11 || memcmp(name.data + 4, "iTunSMPB", 8) != 0 ||
            (name.size > 12 && name.data[12] != 0))
            continue;
        if (child(item, "data", &data) || data.size < 8)
            return -1;
        // The text is not NUL-terminated in the file.
        char text[256];
        const u64 n = data.size - 8 < sizeof text - 1 ? data.size - 8 : sizeof text - 1;
        memcpy(text, data.data + 8, n);
        text[n] = 0;
        u32 v[3];
        if (parse_hex3(text, v) || v[1] > INT32_MAX || v[2] > INT32_MAX)
            return -1;
        *delay = (int)v[1];
        *padding = (int)v[2];
        return 0;
    }
    return -1;
}

// The iTunSMPB tag under moov/udta/meta, else moov/meta.
static int find_itunsmpb(Mp4Box moov, int *delay, int *padding)
{
    Mp4Box udta, meta;
    if (child(moov, "udta", &udta) == 0 && child(udta, "meta", &meta) == 0 &&
        mp4_itunsmpb(meta, delay, padding) == 0)
        return 0;
    if (child(moov, "meta", &meta) == 0 && mp4_itunsmpb(meta, delay, padding) == 0)
        return 0;
    return -1;
}

static int describe_track(Mp4Box moov, TimelineAudio *a)
{
    Mp4Box mvhd, trak, mdia, mdhd, stbl, stsd, entry, esds, wave;
    u32 movie_ts = 0;
    if (child(moov, "mvhd", &mvhd) == 0 && mvhd.size >= 24)
        movie_ts = vx_be32(mvhd.data + (mvhd.data[0] == 1 ? 20 : 12));
    if (sound_table_box(moov, &trak, &mdia, &stbl))
        return -1;
    if (child(mdia, "mdhd", &mdhd) == 0 && mdhd.size >= 24) {
        const int v1 = mdhd.data[0] == 1;
        if (!v1 || mdhd.size >= 32)
            a->media_ts = vx_be32(mdhd.data + (v1 ? 20 : 12));
    }

    // The first sample entry: channels and rate of the sound description
    // (versions 1 and 2 have longer headers), then its esds, alone or in a
    // QuickTime `wave` box.
    if (child(stbl, "stsd", &stsd) || stsd.size < 8 || vx_be32(stsd.data + 4) == 0)
        return -1;
    const Mp4Box entries = {stsd.data + 8, stsd.size - 8};
    if (child(entries, "mp4a", &entry) || entry.size < 28)
        return -1;
    const u16 version = vx_be16(entry.data + 8);
    const u64 head = version == 1 ? 44 : version == 2 ? 64 : 28;
    if (entry.size < head)
        return -1;
    a->channels = vx_be16(entry.data + 16);
    a->rate = vx_be16(entry.data + 24);
    const Mp4Box rest = {entry.data + head, entry.size - head};
    if (child(rest, "esds", &esds) && (child(rest, "wave", &wave) || child(wave, "esds", &esds)))
        return -1;
    if (read_esds(esds, a) || read_asc(a))
        return -1;

    SizeTable sizes;
    if (size_table(stbl, &sizes) || stts_duration(stbl, &a->media_dur))
        return -1;
    a->au_count = (i64)sizes.count;
    a->decoded = (i64)a->frame_len * a->au_count;
    // AAC LC decoders put out 2048 samples of priming unless told otherwise.
    a->delay = a->aot == 2 ? 2048 : 0;
    a->delay_src = 0;
    a->padding = 0;
    const int edit = read_edit_list(trak, movie_ts, a);
    if (edit < 0)
        return -1;
    int delay, padding;
    if (edit == 0 && find_itunsmpb(moov, &delay, &padding) == 0 && delay <= a->decoded &&
        padding <= a->decoded) {
        a->delay = delay;
        a->padding = padding;
        a->delay_src = 2;
    }
    a->src_frames = a->decoded - a->delay - a->padding;
    return a->aot == 2 && a->rate > 0 && a->au_count > 0 && a->media_ts > 0 ? 0 : -1;
}

int mp4_read_sound(int fd, u64 entry_offset, u64 entry_size, TimelineAudio *a)
{
    if (!a)
        return -1;
    u64 len = 0;
    u8 *moov = load_moov(fd, entry_offset, entry_size, &len);
    if (!moov)
        return -1;
    const int rc = describe_track({moov, len}, a);
    free(moov);
    return rc;
}

// Lays the access units out chunk by chunk as stsc says and checks every one
// against the entry.
static i64 build_sample_table(Mp4Box moov, const TimelineAudio *a, u64 **offsets_out, u32 **sizes_out)
{
    Mp4Box trak, mdia, stbl, chunk_box, stsc;
    if (sound_table_box(moov, &trak, &mdia, &stbl))
        return -1;
    SizeTable st;
    if (size_table(stbl, &st) || st.count != (u64)a->au_count)
        return -1;
    int wide = 0;
    if (child(stbl, "stco", &chunk_box) != 0) {
        if (child(stbl, "co64", &chunk_box) != 0)
            return -1;
        wide = 1;
    }
    if (chunk_box.size < 8 || child(stbl, "stsc", &stsc) || stsc.size < 8)
        return -1;
    const u64 chunks = vx_be32(chunk_box.data + 4);
    const u64 runs = vx_be32(stsc.data + 4);
    if (chunks > (chunk_box.size - 8) / (wide ? 8 : 4) || runs == 0 || runs > (stsc.size - 8) / 12)
        return -1;
    for (u64 k = 0; k < runs; k++) {
        const u8 *e = stsc.data + 8 + 12 * k;
        if (vx_be32(e) == 0 || vx_be32(e + 4) == 0 || (k && vx_be32(e) <= vx_be32(e - 12)))
            return -1;
    }
    const u64 count = st.count;
    u64 total;
    if (st.constant && (!vx_mul_u64(st.constant, count, &total) || total > a->entry_size))
        return -1;

    u64 *offsets = (u64 *)malloc(count * sizeof(u64));
    u32 *sizes = (u32 *)malloc(count * sizeof(u32));
    u64 done = 0;
    if (!offsets || !sizes)
        goto fail;
    for (u64 k = 0; k < runs && done < count; k++) {
        const u8 *e = stsc.data + 8 + 12 * k;
        const u64 first = vx_be32(e), per_chunk = vx_be32(e + 4);
        const u64 last = k + 1 < runs ? (u64)vx_be32(e + 12) - 1 : chunks;
        for (u64 c = first; c <= last && c <= chunks && done < count; c++) {
            const u8 *o = chunk_box.data + 8 + (c - 1) * (wide ? 8 : 4);
            u64 pos = wide ? be64(o) : vx_be32(o);
            for (u64 s = 0; s < per_chunk && done < count; s++) {
                const u32 size = size_at(&st, done);
                u64 end;
                if (!vx_add_u64(pos, size, &end) || end > a->entry_size)
                    goto fail;
                offsets[done] = a->entry_offset + pos;  // within entry_offset + entry_size
                sizes[done] = size;
                pos = end;
                done++;
            }
        }
    }
    if (done != count)
        goto fail;
    *offsets_out = offsets;
    *sizes_out = sizes;
    return (i64)count;
fail:
    free(offsets);
    free(sizes);
    return -1;
}

i64 mp4_sample_table(int fd, const TimelineAudio *a, u64 **offsets, u32 **sizes)
{
    if (offsets)
        *offsets = nullptr;
    if (sizes)
        *sizes = nullptr;
    u64 end;
    if (!a || !offsets || !sizes || a->kind != CLIP_SOUND_MP4 || a->au_count <= 0 || !a->entry_offset ||
        !vx_add_u64(a->entry_offset, a->entry_size, &end))
        return -1;
    u64 len = 0;
    u8 *moov = load_moov(fd, a->entry_offset, a->entry_size, &len);
    if (!moov)
        return -1;
    const i64 n = build_sample_table({moov, len}, a, offsets, sizes);
    free(moov);
    return n;
}
