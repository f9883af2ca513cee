// TIFF field values and the IFD walker.
#include "core/container/dng/tiff.h"

#include <cstdio>

// Decodes TIFF field values and walks the directory tree of a file image. tiff_walk is
// tiff_walk_fetch without a fetch function; the latter checks the header, settles the byte order
// and starts visit at IFD0. visit recurses with one shared Walk, handing entries to the callback
// and using tiff_value to read the offsets of further directories. Each range is bounds-checked
// and fetched before it is read, and a failed fetch sets a flag that ends the walk.
u32 tiff_type_size(u16 type)
{
    static const u8 sizes[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < 14 ? sizes[type] : 0;
}

static inline u16 load16(const u8 *p, int be) { return be ? vx_be16(p) : vx_le16(p); }
static inline u32 load32(const u8 *p, int be) { return be ? vx_be32(p) : vx_le32(p); }
static inline u64 load64(const u8 *p, int be) { return be ? vx_be64(p) : vx_le64(p); }

double tiff_value(const void *value, u16 type, u32 index, int big_endian)
{
    const u8 *p = (const u8 *)value;
    const int be = big_endian;
    switch (type) {
    case TIFF_BYTE:
    case TIFF_ASCII:
    case TIFF_UNDEFINED:
        return p[index];
    case TIFF_SBYTE:
        return (i8)p[index];
    case TIFF_SHORT:
        // The index is widened first, since doubling a large u32 would wrap.
        return load16(p + 2 * (u64)index, be);
    case TIFF_SSHORT:
        return (i16)load16(p + 2 * (u64)index, be);
    case TIFF_LONG:
    case TIFF_IFD:
        return load32(p + 4 * (u64)index, be);
    case TIFF_SLONG:
        return (i32)load32(p + 4 * (u64)index, be);
    case TIFF_RATIONAL: {
        u32 n = load32(p + 8 * (u64)index, be), d = load32(p + 8 * (u64)index + 4, be);
        return d ? (double)n / (double)d : 0.0;
    }
    case TIFF_SRATIONAL: {
        i32 n = (i32)load32(p + 8 * (u64)index, be), d = (i32)load32(p + 8 * (u64)index + 4, be);
        return d ? (double)n / (double)d : 0.0;
    }
    case TIFF_FLOAT: {
        u32 bits = load32(p + 4 * (u64)index, be);
        float f;
        memcpy(&f, &bits, 4);
        return f;
    }
    case TIFF_DOUBLE: {
        u64 bits = load64(p + 8 * (u64)index, be);
        double d;
        memcpy(&d, &bits, 8);
        return d;
    }
    default:
        return 0.0;
    }
}

namespace {

struct Walk {
    const u8 *data;
    u64 size;
    int be;
    TiffTagFn callback;
    void *user;
    int visited;
    TiffFetchFn fetch;  // null when the data is whole
    void *fetch_user;
    bool failed;        // a fetch failed: the walk stops
    // Succeeds at once when there is no fetch function. After one failure it keeps returning false
    // without calling fetch again.
    bool need(u64 at, u64 n)
    {
        if (fetch && !failed && !fetch(fetch_user, at, n))
            failed = true;
        return !failed;
    }
};

}  // namespace

static void visit(Walk *w, u64 offset, const char *name, int depth, int chain)
{
    // Directories already seen are not remembered, so these limits are what ends a cycle such as a
    // SubIFD pointing back at its parent. Offsets below 8 would lie in the header, and 0 means
    // none.
    if (depth > TIFF_MAX_DEPTH || offset < 8 || chain > TIFF_MAX_CHAIN || w->visited >= TIFF_MAX_IFDS)
        return;
    // Testing offset against size first keeps the subtraction from wrapping. Only the entry count
    // is fetched here, as the directory's length depends on it.
    if (offset > w->size || w->size - offset < 2 || !w->need(offset, 2))
        return;
    const u8 *ifd = w->data + offset;
    const u32 n_entries = load16(ifd, w->be);
    // Entries and the next-IFD offset must lie inside the data.
    const u64 ifd_bytes = 2 + 12 * (u64)n_entries + 4;
    // Three entries need 2 + 36 + 4 = 42 bytes. A directory cut short is dropped whole, before it
    // takes a visit index or reaches the callback.
    if (w->size - offset < ifd_bytes || !w->need(offset, ifd_bytes))
        return;
    const int index = w->visited++;

    u32 subs[TIFF_MAX_SUBIFDS];
    int n_subs = 0;
    u32 exif = 0, gps = 0;
    for (u32 i = 0; i < n_entries; i++) {
        const u8 *e = ifd + 2 + 12 * (u64)i;
        const u16 tag = load16(e, w->be);
        const u16 type = load16(e + 2, w->be);
        const u32 count = load32(e + 4, w->be);
        const u32 tsize = tiff_type_size(type);
        const u8 *value = nullptr;
        if (tsize) {
            // 64 bits: a u32 count times 8 would wrap in 32.
            const u64 bytes = (u64)count * tsize;
            if (bytes <= 4) {
                value = e + 8;
            } else {
                const u64 at = load32(e + 8, w->be);
                if (at <= w->size && bytes <= w->size - at) {
                    if (!w->need(at, bytes))
                        return;
                    value = w->data + at;
                }
            }
        }
        if (w->callback)
            w->callback(w->user, index, name, (u32)offset, tag, type, count, value, w->be);
        if (!value || !count)
            continue;
        if (tag == 330) {
            // Offsets are only gathered here, so the callback sees all entries of this directory
            // before those of its children. Offsets past the sixteenth are ignored.
            for (u32 k = 0; k < count && n_subs < TIFF_MAX_SUBIFDS; k++)
                subs[n_subs++] = vx_sat_u32(tiff_value(value, type, k, w->be));
        } else if (tag == 34665) {
            exif = vx_sat_u32(tiff_value(value, type, 0, w->be));
        } else if (tag == 34853) {
            gps = vx_sat_u32(tiff_value(value, type, 0, w->be));
        }
    }

    char child[TIFF_NAME_CHARS + 1];
    // k counts gathered offsets, so a SubIFD that cannot be visited still uses up its number.
    for (int k = 0; k < n_subs && !w->failed; k++) {
        snprintf(child, sizeof child, "%s.Sub%d", name, k);
        visit(w, subs[k], child, depth + 1, chain);
    }
    if (exif && !w->failed) {
        snprintf(child, sizeof child, "%s.EXIF", name);
        visit(w, exif, child, depth + 1, chain);
    }
    if (gps && !w->failed) {
        snprintf(child, sizeof child, "%s.GPS", name);
        visit(w, gps, child, depth + 1, chain);
    }
    // Nested directories have a depth of at least 1, so their next-IFD offset is ignored.
    if (depth == 0 && !w->failed) {
        const u32 next = load32(ifd + 2 + 12 * (u64)n_entries, w->be);
        // An IFD that names itself as the next one ends the chain.
        if (next != 0 && next != offset) {
            snprintf(child, sizeof child, "IFD%d", chain + 1);
            // Depth stays 0 while chain grows, so a longer loop in the chain stops after IFD8 at
            // the latest.
            visit(w, next, child, 0, chain + 1);
        }
    }
}

int tiff_walk(const void *data, u64 size, TiffTagFn callback, void *user)
{
    return tiff_walk_fetch(data, size, nullptr, nullptr, callback, user);
}

int tiff_walk_fetch(const void *data, u64 size, TiffFetchFn fetch, void *fetch_user, TiffTagFn callback,
                    void *user)
{
    const u8 *d = (const u8 *)data;
    if (!d || size < 8)
        return -1;
    if (fetch && !fetch(fetch_user, 0, 8))
        return -3;
    int be;
    if (d[0] == 'I' && d[1] == 'I')
        be = 0;
    else if (d[0] == 'M' && d[1] == 'M')
        be = 1;
    else
        return -1;
    if (load16(d + 2, be) != 42)
        return -2;
    Walk w = {d, size, be, callback, user, 0, fetch, fetch_user, false};
    visit(&w, load32(d + 4, be), "IFD0", 0, 0);
    // A failed fetch hides the count even if entries were already handed out. An unusable IFD0
    // offset gives 0, not an error.
    return w.failed ? -3 : w.visited;
}
