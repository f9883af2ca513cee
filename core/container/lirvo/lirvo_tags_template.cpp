// The tag template of a .lirvo frame: entries and their values, the
// double-to-rational rule, and serialisation as a little-endian TIFF.
#include <cmath>
#include <cstdlib>

#include "core/container/dng/tiff.h"
#include "core/container/lirvo/lirvo_tags.h"

// Collects directory entries and their little-endian values in memory, then lays them out as one
// TIFF. The tag_add functions reserve space through entry_new and fill it through entry_data, so
// all values share one growing buffer. A failed reservation sets the overflow flag, which stays
// set: later adds store nothing and tag_template_write returns -1. That function adds the
// directory pointers and sorts the entries before writing, so it comes after all adds.
static const u16 TAG_EXIF_IFD = 34665;
static const u16 TAG_GPS_IFD = 34853;

// Releases the value buffer only; the struct stays the caller's, with its overflow flag and entry
// limit as they were.
void tag_template_free(TagTemplate *t)
{
    if (!t)
        return;
    free(t->data);
    t->data = nullptr;
    t->data_bytes = 0;
    t->data_cap = 0;
    t->n_entries = 0;
}

// Room for one more entry and `bytes` more value bytes; the entry's place, or
// null with the overflow flag set.
static TagEntry *entry_new(TagTemplate *t, int ifd, u16 tag, u16 type, u32 count, u64 bytes)
{
    const int max = t->max_entries > 0 && t->max_entries < TAG_TEMPLATE_MAX_ENTRIES ? t->max_entries
                                                                                  : TAG_TEMPLATE_MAX_ENTRIES;
    if (t->overflow || t->n_entries >= max || ifd < 0 || ifd > TAG_IFD_GPS || bytes > 0x7FFFFFFF) {
        t->overflow = 1;
        return nullptr;
    }
    const u64 need = t->data_bytes + bytes;
    if (need > t->data_cap) {
        // 4 KiB plus the need at first, then double plus the need.
        const u64 cap = t->data_cap ? t->data_cap * 2 + bytes : 4096 + bytes;
        // On failure the old buffer stays in t and is still freed by tag_template_free. On success
        // it may move, which is why entries store offsets and not pointers.
        u8 *p = (u8 *)realloc(t->data, cap);
        if (!p) {
            t->overflow = 1;
            return nullptr;
        }
        t->data = p;
        t->data_cap = cap;
    }
    TagEntry *e = &t->entries[t->n_entries++];
    e->tag = tag;
    e->type = type;
    e->count = count;
    e->data_offset = (u32)t->data_bytes;
    e->data_bytes = (u32)bytes;
    e->ifd = (u32)ifd;
    t->data_bytes = need;
    return e;
}

// The pointer holds only until the next entry_new, which may move the buffer.
static u8 *entry_data(TagTemplate *t, const TagEntry *e) { return t->data + e->data_offset; }

void tag_add_ascii(TagTemplate *t, int ifd, u16 tag, const char *text, u32 length)
{
    // The count includes the closing zero: length 2 is stored as 3 bytes. The size is widened
    // before adding 1, so the largest length is refused instead of wrapping to 0.
    TagEntry *e = entry_new(t, ifd, tag, TIFF_ASCII, length + 1, (u64)length + 1);
    if (!e)
        return;
    u8 *d = entry_data(t, e);
    if (length)
        memcpy(d, text, length);
    d[length] = 0;
}

void tag_add_short(TagTemplate *t, int ifd, u16 tag, const u32 *values, int n)
{
    // A count of 0 or less adds nothing and leaves the overflow flag alone, unlike in
    // tag_add_rational and tag_add_bytes.
    TagEntry *e = n > 0 ? entry_new(t, ifd, tag, TIFF_SHORT, (u32)n, 2ull * n) : nullptr;
    if (!e)
        return;
    for (int i = 0; i < n; i++)
        vx_put_le16(entry_data(t, e) + 2 * i, (u16)values[i]);
}

void tag_add_long(TagTemplate *t, int ifd, u16 tag, const u32 *values, int n)
{
    TagEntry *e = n > 0 ? entry_new(t, ifd, tag, TIFF_LONG, (u32)n, 4ull * n) : nullptr;
    if (!e)
        return;
    for (int i = 0; i < n; i++)
        vx_put_le32(entry_data(t, e) + 4 * i, values[i]);
}

static i64 clamp_i64(i64 v, i64 lo, i64 hi) { return v < lo ? lo : v > hi ? hi : v; }

void tag_add_rational_pairs(TagTemplate *t, int ifd, u16 tag, u16 type, const i64 *pairs, int n)
{
    if (n <= 0 || n > TAG_MAX_RATIONALS) {
        t->overflow = 1;
        return;
    }
    TagEntry *e = entry_new(t, ifd, tag, type, (u32)n, 8ull * n);
    if (!e)
        return;
    const bool sign = type == TIFF_SRATIONAL;
    // Numbers outside the field's range saturate: -5 becomes 0 in an unsigned rational.
    const i64 lo = sign ? INT32_MIN : 0, hi = sign ? INT32_MAX : (i64)UINT32_MAX;
    for (int i = 0; i < 2 * n; i++)
        vx_put_le32(entry_data(t, e) + 4 * i, (u32)clamp_i64(pairs[i], lo, hi));
}

static u64 gcd_u64(u64 a, u64 b)
{
    while (b) {
        const u64 r = a % b;
        a = b;
        b = r;
    }
    return a;
}

void tag_double_to_rational(double v, int is_signed, i64 *num_out, i64 *den_out)
{
    *num_out = 0;
    *den_out = 1;
    if (v == 0 || !std::isfinite(v) || (!is_signed && v < 0))
        return;
    const double limit = is_signed ? 2147483647.0 : 4294967295.0;
    const double a = std::fabs(v);
    // Exact binary fractions come first: doubling until the value is whole turns 0.75 into 3 / 4
    // at i = 2. Once past the limit, further doubling cannot help.
    for (int i = 0; i < 32; i++) {
        const double x = std::ldexp(a, i);
        if (x > limit)
            break;
        if (x == std::floor(x)) {
            i64 num = (i64)x, den = (i64)1 << i;
            while ((num & 1) == 0 && den > 1) {
                num >>= 1;
                den >>= 1;
            }
            *num_out = v < 0 ? -num : num;
            *den_out = den;
            return;
        }
    }
    // Otherwise the largest power of ten that keeps the numerator in range is used and the
    // fraction reduced: signed 3000.7 is too large at 1000000, so 100000 gives 300070000 / 100000,
    // which reduces to 30007 / 10.
    static const i64 powers[] = {1000000, 100000, 10000, 1000, 100, 10};
    i64 p = 1;
    for (i64 q : powers) {
        if (a * (double)q <= limit) {
            p = q;
            break;
        }
    }
    // Beyond the limit even at 1: saturate (a file number never reaches a
    // cast out of range).
    const double r = std::round(a * (double)p);
    i64 num = r > limit ? (i64)limit : (i64)r;
    const u64 g = gcd_u64((u64)num, (u64)p);
    i64 den = p;
    if (g > 1) {
        num /= (i64)g;
        den /= (i64)g;
    }
    if (num == 0)
        den = 1;
    *num_out = v < 0 ? -num : num;
    *den_out = den;
}

void tag_add_rational(TagTemplate *t, int ifd, u16 tag, u16 type, const double *values, int n)
{
    // This check must come before the loop, as pairs has room for TAG_MAX_RATIONALS values only.
    if (n <= 0 || n > TAG_MAX_RATIONALS) {
        t->overflow = 1;
        return;
    }
    i64 pairs[2 * TAG_MAX_RATIONALS];
    for (int i = 0; i < n; i++)
        tag_double_to_rational(values[i], type == TIFF_SRATIONAL, &pairs[2 * i], &pairs[2 * i + 1]);
    tag_add_rational_pairs(t, ifd, tag, type, pairs, n);
}

void tag_add_bytes(TagTemplate *t, int ifd, u16 tag, u16 type, const void *bytes, u32 count)
{
    // The bytes are copied as they are, so wider types must already be little-endian. An empty
    // value counts as overflow.
    const u64 n = (u64)count * tiff_type_size(type);
    TagEntry *e = n > 0 ? entry_new(t, ifd, tag, type, count, n) : nullptr;
    if (!e) {
        t->overflow = 1;
        return;
    }
    memcpy(entry_data(t, e), bytes, n);
}

void tag_add_doubles(TagTemplate *t, int ifd, u16 tag, const double *values, int n)
{
    TagEntry *e = n > 0 ? entry_new(t, ifd, tag, TIFF_DOUBLE, (u32)n, 8ull * n) : nullptr;
    if (!e)
        return;
    for (int i = 0; i < n; i++)
        memcpy(entry_data(t, e) + 8 * i, &values[i], 8);
}

void tag_add_short_table(TagTemplate *t, int ifd, u16 tag, const u16 *values, u32 n)
{
    TagEntry *e = n > 0 ? entry_new(t, ifd, tag, TIFF_SHORT, n, 2ull * n) : nullptr;
    if (!e)
        return;
    u8 *d = entry_data(t, e);
    for (u32 i = 0; i < n; i++)
        vx_put_le16(d + 2 * i, values[i]);
}

// TIFF wants ascending tags within a directory; comparing ifd first also groups the entries in the
// order tag_template_write walks them.
int lirvo_tag_compare(const void *pa, const void *pb)
{
    const TagEntry *a = (const TagEntry *)pa, *b = (const TagEntry *)pb;
    if (a->ifd != b->ifd)
        return a->ifd < b->ifd ? -1 : 1;
    if (a->tag != b->tag)
        return a->tag < b->tag ? -1 : 1;
    if (a->type != b->type)
        return a->type < b->type ? -1 : 1;
    return 0;
}

// Changes the template: the pointers are added on each call, so after a second call on the same
// one it would hold them twice. The buffer in *out is reused and grown as *cap requires, and stays
// valid on failure.
int tag_template_write(TagTemplate *t, u8 **out, u64 *bytes_out, u64 *cap)
{
    int n_dir[3] = {0, 0, 0};
    for (int i = 0; i < t->n_entries; i++)
        n_dir[t->entries[i].ifd]++;
    // The pointers hold 0 until the layout is known.
    const u32 zero = 0;
    if (n_dir[TAG_IFD_EXIF])
        tag_add_long(t, TAG_IFD_MAIN, TAG_EXIF_IFD, &zero, 1);
    if (n_dir[TAG_IFD_GPS])
        tag_add_long(t, TAG_IFD_MAIN, TAG_GPS_IFD, &zero, 1);
    // Tested after the pointers are added, since those adds can overflow too.
    if (t->overflow)
        return -1;
    n_dir[TAG_IFD_MAIN] += (n_dir[TAG_IFD_EXIF] > 0) + (n_dir[TAG_IFD_GPS] > 0);
    qsort(t->entries, (size_t)t->n_entries, sizeof(TagEntry), lirvo_tag_compare);

    // Directory offsets: main at 8, then EXIF, then GPS; values after them.
    u64 dir_at[3];
    // With 3 main entries including the pointer, 2 EXIF and no GPS, main takes 2 + 36 + 4 bytes
    // from 8, EXIF 30 bytes from 50, and the values start at 80.
    u64 at = 8;
    for (int d = 0; d < 3; d++) {
        dir_at[d] = at;
        if (d == 0 || n_dir[d])
            at += 2 + 12ull * n_dir[d] + 4;
    }
    u64 total = at;
    // Values of up to 4 bytes sit in the entry itself; longer ones are padded to an even length,
    // so 5 bytes take 6.
    for (int i = 0; i < t->n_entries; i++)
        if (t->entries[i].data_bytes > 4)
            total += (t->entries[i].data_bytes + 1ull) & ~1ull;
    if (total > 0xFFFFFFFFull)
        return -1;
    if (total > *cap) {
        u8 *p = (u8 *)realloc(*out, total);
        if (!p)
            return -1;
        *out = p;
        *cap = total;
    }
    u8 *o = *out;
    // The zeros serve as padding, as the unused bytes of short values and as the next-IFD offsets.
    memset(o, 0, total);
    o[0] = 'I';
    o[1] = 'I';
    vx_put_le16(o + 2, 42);
    vx_put_le32(o + 4, 8);
    u64 value_at = at;
    // Runs on across the directories, relying on the sort by ifd.
    int i = 0;
    for (int d = 0; d < 3; d++) {
        if (d > 0 && !n_dir[d])
            continue;
        u8 *dir = o + dir_at[d];
        vx_put_le16(dir, (u16)n_dir[d]);
        for (int k = 0; k < n_dir[d]; k++, i++) {
            const TagEntry &e = t->entries[i];
            u8 *p = dir + 2 + 12 * k;
            vx_put_le16(p, e.tag);
            vx_put_le16(p + 2, e.type);
            vx_put_le32(p + 4, e.count);
            if (d == TAG_IFD_MAIN && e.tag == TAG_EXIF_IFD && e.type == TIFF_LONG) {
                vx_put_le32(p + 8, (u32)dir_at[TAG_IFD_EXIF]);
            } else if (d == TAG_IFD_MAIN && e.tag == TAG_GPS_IFD && e.type == TIFF_LONG) {
                vx_put_le32(p + 8, (u32)dir_at[TAG_IFD_GPS]);
            } else if (e.data_bytes <= 4) {
                memcpy(p + 8, t->data + e.data_offset, e.data_bytes);
            } else {
                vx_put_le32(p + 8, (u32)value_at);
                memcpy(o + value_at, t->data + e.data_offset, e.data_bytes);
                // Must advance exactly as total was summed, or values would run past the buffer.
                value_at += (e.data_bytes + 1ull) & ~1ull;
            }
        }
        // The next-IFD offset stays 0.
    }
    *bytes_out = total;
    return 0;
}
