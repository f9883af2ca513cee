// DNG writer: the tag table copied from a frame's template, the layout of
// the directories after the strip, and the one-pass write.
#include "core/container/lirvo/dng_write.h"

#include <cstdlib>

#include "core/container/dng/tiff.h"
#include "core/container/lirvo/dng_write_internal.h"
#include "core/container/lirvo/lirvo_frame.h"
#include "platform/vx_file.h"

static const u16 TAG_STRIP_OFFSETS = 273;
static const u16 TAG_ROWS_PER_STRIP = 278;
static const u16 TAG_STRIP_BYTE_COUNTS = 279;
static const u16 TAG_EXIF_IFD = 34665;
static const u16 TAG_GPS_IFD = 34853;
static const u16 TAG_PRIVATE_DATA = 50740;
static const u16 TAG_TIME_CODES = 51043;

// Files go out in pieces of at most this.
static const u64 FD_PIECE_BYTES = 0x1000000;
// Strip pieces are packed into a buffer of about this.
static const u64 STRIP_PIECE_BYTES = 4u << 20;
// The strip and 1 MiB of directories must stay below 4 GiB.
static const u64 STRIP_LIMIT = 0xFFEFFFF8ull;

int (*dng_write_piece_writer)(int, const void *, u64) = vx_write_all;

int dng_write_fd(void *fd, const void *data, u64 size)
{
    const u8 *p = (const u8 *)data;
    for (u64 done = 0; done < size;) {
        const u64 piece = size - done < FD_PIECE_BYTES ? size - done : FD_PIECE_BYTES;
        if (dng_write_piece_writer(*(int *)fd, p + done, piece) != 0)
            return -1;
        done += piece;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Tag table

// The next entry of the table, zeroed and filled but for its value; null
// when the table is full.
static DngTagEntry *entry_new(DngTagTable *t, int kind, u16 tag, u16 type, u32 count)
{
    if (t->count >= DNG_TAG_TABLE_MAX)
        return nullptr;
    DngTagEntry &e = t->entries[t->count++];
    memset(&e, 0, sizeof e);
    e.kind = kind;
    e.tag = tag;
    e.type = type;
    e.count = count;
    e.value_bytes = (u64)count * tiff_type_size(type);
    return &e;
}

int dng_tag_add(DngTagTable *t, int kind, u16 tag, u16 type, u32 count, const void *value)
{
    DngTagEntry *p = tiff_type_size(type) ? entry_new(t, kind, tag, type, count) : nullptr;
    if (!p) {
        t->failed = 1;
        return -1;
    }
    DngTagEntry &e = *p;
    if (e.value_bytes <= 4) {
        if (e.value_bytes)
            memcpy(e.inline_value, value, e.value_bytes);
        e.value = nullptr;  // inline_value holds it (the entry may move)
        e.is_inline = 1;
    } else {
        e.value = (const u8 *)value;
    }
    return 0;
}

void dng_tag_collect(void *user, int, const char *ifd_name, u32, u16 tag, u16 type, u32 count, const void *value,
                     int big_endian)
{
    DngTagTable *t = (DngTagTable *)user;
    int kind;
    if (!strcmp(ifd_name, "IFD0")) {
        if (tag == TAG_STRIP_OFFSETS || tag == TAG_ROWS_PER_STRIP || tag == TAG_STRIP_BYTE_COUNTS ||
            tag == TAG_EXIF_IFD || tag == TAG_GPS_IFD || tag == TAG_PRIVATE_DATA)
            return;
        kind = DNG_TAG_IFD0;
    } else if (!strcmp(ifd_name, "IFD0.EXIF")) {
        kind = DNG_TAG_EXIF;
    } else if (!strcmp(ifd_name, "IFD0.GPS")) {
        kind = DNG_TAG_GPS;
    } else {
        return;  // other directories are not copied
    }
    // Values are copied byte for byte: only a little-endian template with
    // every value inside it can be.
    DngTagEntry *e = big_endian || !value ? nullptr : entry_new(t, kind, tag, type, count);
    if (!e) {
        t->failed = 1;
        return;
    }
    e->value = (const u8 *)value;
}

int dng_tag_compare(const void *pa, const void *pb)
{
    const DngTagEntry *a = (const DngTagEntry *)pa, *b = (const DngTagEntry *)pb;
    if (a->kind != b->kind)
        return a->kind < b->kind ? -1 : 1;
    return a->tag < b->tag ? -1 : a->tag > b->tag ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Layout and write

namespace {

struct Layout {
    int first[3], n[3];  // entries of each kind in the sorted table
    u64 ifd_at[3];       // block offsets of the directories
    u64 block_bytes;
};

}  // namespace

// Places the directories and their long values in the block.
static void lay_out(const DngTagTable *t, Layout *l)
{
    memset(l, 0, sizeof *l);
    for (int k = 0; k < 3; k++)
        l->first[k] = -1;
    for (int i = 0; i < t->count; i++) {
        const int k = t->entries[i].kind;
        if (l->first[k] < 0)
            l->first[k] = i;
        l->n[k]++;
    }
    u64 at = 0;
    for (int k = 0; k < 3; k++) {
        if (k > 0 && l->n[k] == 0)
            continue;
        l->ifd_at[k] = at;
        at += 2 + 12ull * l->n[k] + 4;
        for (int i = 0; i < l->n[k]; i++) {
            const DngTagEntry &e = t->entries[l->first[k] + i];
            if (e.value_bytes > 4)
                at += (e.value_bytes + 1) & ~1ull;
        }
    }
    l->block_bytes = at;
}

// Writes the directories into the zeroed block whose file offset is base.
static void fill_block(const DngTagTable *t, const Layout *l, u64 base, u8 *block)
{
    for (int k = 0; k < 3; k++) {
        if (k > 0 && l->n[k] == 0)
            continue;
        u8 *ifd = block + l->ifd_at[k];
        vx_put_le16(ifd, (u16)l->n[k]);
        u64 value_at = l->ifd_at[k] + 2 + 12ull * l->n[k] + 4;
        for (int i = 0; i < l->n[k]; i++) {
            const DngTagEntry &e = t->entries[l->first[k] + i];
            u8 *p = ifd + 2 + 12 * i;
            vx_put_le16(p, e.tag);
            vx_put_le16(p + 2, e.type);
            vx_put_le32(p + 4, e.count);
            if (k == DNG_TAG_IFD0 && e.is_inline && e.tag == TAG_EXIF_IFD) {
                vx_put_le32(p + 8, (u32)(base + l->ifd_at[DNG_TAG_EXIF]));
            } else if (k == DNG_TAG_IFD0 && e.is_inline && e.tag == TAG_GPS_IFD) {
                vx_put_le32(p + 8, (u32)(base + l->ifd_at[DNG_TAG_GPS]));
            } else if (e.value_bytes <= 4) {
                // Inline values are read from the entry itself (sorting moved it).
                if (e.value_bytes)
                    memcpy(p + 8, e.is_inline ? e.inline_value : e.value, e.value_bytes);
            } else {
                vx_put_le32(p + 8, (u32)(base + value_at));
                memcpy(block + value_at, e.value, e.value_bytes);
                value_at += (e.value_bytes + 1) & ~1ull;
            }
        }
        // The next-IFD offset stays 0.
    }
}

// The strip's tags, the EXIF and GPS directory pointers when those hold
// tags, and the private data when there is room (it is left out silently
// otherwise). The values are copied into the entries, the private data is
// the caller's.
static void add_strip_tags(DngTagTable *t, u32 strip_bytes32, u32 rows_per_strip, const void *private_data,
                           int private_bytes)
{
    bool exif = false, gps = false;
    for (int i = 0; i < t->count; i++) {
        exif |= t->entries[i].kind == DNG_TAG_EXIF;
        gps |= t->entries[i].kind == DNG_TAG_GPS;
    }
    const u32 strip_offset = 8, zero = 0;
    dng_tag_add(t, DNG_TAG_IFD0, TAG_STRIP_OFFSETS, TIFF_LONG, 1, &strip_offset);
    const u16 rps = (u16)rows_per_strip;
    dng_tag_add(t, DNG_TAG_IFD0, TAG_ROWS_PER_STRIP, TIFF_SHORT, 1, &rps);
    dng_tag_add(t, DNG_TAG_IFD0, TAG_STRIP_BYTE_COUNTS, TIFF_LONG, 1, &strip_bytes32);
    if (exif)
        dng_tag_add(t, DNG_TAG_IFD0, TAG_EXIF_IFD, TIFF_LONG, 1, &zero);
    if (gps)
        dng_tag_add(t, DNG_TAG_IFD0, TAG_GPS_IFD, TIFF_LONG, 1, &zero);
    if (private_data && private_bytes > 0 && t->count < DNG_TAG_TABLE_MAX)
        dng_tag_add(t, DNG_TAG_IFD0, TAG_PRIVATE_DATA, TIFF_BYTE, (u32)private_bytes, private_data);
}

// What goes out after the header: the strip (given, or packed from the
// samples in pieces, into the caller's piece buffer when it holds a row),
// its pad byte and the directory block.
struct DngBody {
    const u16 *samples;
    const u8 *strip;
    u8 *piece;
    u64 piece_bytes;
    u32 width, height;
    int bits;
    u64 row_bytes, strip_bytes;
    const u8 *block;
    u64 block_bytes;
};

// Writes the header and the body. 0, DNG_WRITE_FAILED or
// DNG_WRITE_NO_MEMORY; *clamped gets the samples clamped while packing.
static i64 write_file(const DngBody &d, u64 base, DngWriteFn write, void *user, u64 *clamped)
{
    u8 head[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    vx_put_le32(head + 4, (u32)base);
    if (write(user, head, 8) != 0)
        return DNG_WRITE_FAILED;
    // 16-bit rows are the samples' own bytes on a little-endian host:
    // they go out without a copy.
    const bool direct = d.bits == 16 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    const bool given = !direct && d.piece && d.piece_bytes >= d.row_bytes;
    u64 piece_rows = (given ? d.piece_bytes : STRIP_PIECE_BYTES) / d.row_bytes;
    if (piece_rows < 1)
        piece_rows = 1;
    if (piece_rows > d.height)
        piece_rows = d.height;
    u8 *rows = given ? d.piece : nullptr;
    if (d.strip) {
        for (u64 done = 0; done < d.strip_bytes;) {
            const u64 piece = d.strip_bytes - done < STRIP_PIECE_BYTES ? d.strip_bytes - done : STRIP_PIECE_BYTES;
            if (write(user, d.strip + done, piece) != 0)
                return DNG_WRITE_FAILED;
            done += piece;
        }
        piece_rows = 0;
    } else if (!direct && !given) {
        rows = (u8 *)malloc(piece_rows * d.row_bytes);
        if (!rows)
            return DNG_WRITE_NO_MEMORY;
    }
    u64 total_clamped = 0;
    for (u64 y = 0; piece_rows > 0 && y < d.height; y += piece_rows) {
        const u64 end = y + piece_rows < d.height ? y + piece_rows : d.height;
        const u8 *piece = (const u8 *)(d.samples + y * d.width);
        if (!direct) {
            total_clamped += dng_pack_rows(d.samples, (int)d.width, (int)y, (int)end, d.bits, rows);
            piece = rows;
        }
        if (write(user, piece, (end - y) * d.row_bytes) != 0) {
            if (!given)
                free(rows);
            return DNG_WRITE_FAILED;
        }
    }
    if (!given)
        free(rows);
    if (d.strip_bytes & 1) {
        const u8 pad = 0;
        if (write(user, &pad, 1) != 0)
            return DNG_WRITE_FAILED;
    }
    if (write(user, d.block, d.block_bytes) != 0)
        return DNG_WRITE_FAILED;
    *clamped = total_clamped;
    return 0;
}

// dng_write with either the samples to pack (into piece when given) or the
// strip packed already.
static i64 write_dng(const LirvoFrame *f, const u16 *samples, const u8 *strip, u8 *piece, u64 piece_bytes,
                     const u8 *timecode, const void *private_data, int private_bytes, DngWriteFn write, void *user,
                     u64 *clamped)
{
    if (clamped)
        *clamped = 0;
    if (!f || !f->tags_built || !write || (!samples && !strip) || !f->tiff || f->tiff_bytes == 0 || f->width == 0 ||
        f->height == 0 || f->bits_per_sample < 8 || f->bits_per_sample > 16)
        return DNG_WRITE_BAD_INPUT;
    const int bits = f->bits_per_sample;
    const u32 width = f->width, height = f->height;

    DngTagTable t;
    memset(&t, 0, sizeof t);
    t.entries = (DngTagEntry *)malloc(DNG_TAG_TABLE_MAX * sizeof(DngTagEntry));
    if (!t.entries)
        return DNG_WRITE_NO_MEMORY;
    u8 *block = nullptr;
    i64 rc = DNG_WRITE_BAD_INPUT;
    Layout l;
    u64 base = 0, total_clamped = 0;
    const u64 row_bytes = ((u64)width * bits + 7) >> 3;
    const u64 strip_bytes = row_bytes * height;
    if (tiff_walk(f->tiff, f->tiff_bytes, dng_tag_collect, &t) < 0 || t.failed || t.count == 0)
        goto fail;
    if (strip_bytes >= STRIP_LIMIT)
        goto fail;
    if (timecode) {
        for (int i = 0; i < t.count; i++) {
            DngTagEntry &e = t.entries[i];
            if (e.kind == DNG_TAG_IFD0 && e.tag == TAG_TIME_CODES && e.type == TIFF_BYTE && e.count == 8)
                e.value = timecode;
        }
    }
    add_strip_tags(&t, (u32)strip_bytes, height, private_data, private_bytes);
    if (t.failed)
        goto fail;
    qsort(t.entries, (size_t)t.count, sizeof(DngTagEntry), dng_tag_compare);
    lay_out(&t, &l);
    base = 8 + strip_bytes + (strip_bytes & 1);
    if (base + l.block_bytes > 0xFFFFFFFFull)
        goto fail;
    block = (u8 *)calloc(1, l.block_bytes);
    if (!block) {
        rc = DNG_WRITE_NO_MEMORY;
        goto fail;
    }
    fill_block(&t, &l, base, block);
    rc = write_file(
        DngBody{samples, strip, piece, piece_bytes, width, height, bits, row_bytes, strip_bytes, block, l.block_bytes},
        base, write, user, &total_clamped);
    if (rc != 0)
        goto fail;
    rc = (i64)(base + l.block_bytes);
    if (clamped)
        *clamped = total_clamped;
fail:
    free(block);
    free(t.entries);
    return rc;
}

i64 dng_write(const LirvoFrame *f, const u16 *samples, const u8 *timecode, const void *private_data,
              int private_bytes, DngWriteFn write, void *user, u64 *clamped)
{
    return write_dng(f, samples, nullptr, nullptr, 0, timecode, private_data, private_bytes, write,
                     user, clamped);
}

i64 dng_write_pieces(const LirvoFrame *f, const u16 *samples, u8 *piece, u64 piece_bytes, const u8 *timecode,
                     const void *private_data, int private_bytes, DngWriteFn write, void *user, u64 *clamped)
{
    return write_dng(f, samples, nullptr, piece, piece_bytes, timecode, private_data,
                     private_bytes, write, user, clamped);
}

i64 dng_write_strip(const LirvoFrame *f, const u8 *strip, const u8 *timecode, const void *private_data,
                    int private_bytes, DngWriteFn write, void *user)
{
    return write_dng(f, nullptr, strip, nullptr, 0, timecode, private_data, private_bytes, write,
                     user, nullptr);
}

