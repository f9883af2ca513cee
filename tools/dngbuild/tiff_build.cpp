// TIFF tree writer of the DNG/TIFF test builder.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/dngbuild/dngbuild.h"

// Builds a TIFF file in memory from a tree of IFDs. The tb_set functions pack values as
// little-endian bytes into entries, one per tag, whatever the byte order of the file. tb_write
// copies those entries, adds the ones that point to strips and other IFDs, fixes every position in
// a first pass, and in a second pass fills in the offsets, swaps to the file's byte order and
// writes. IFDs refer to each other by index, and indexes are used unchecked.
static uint32_t type_size(uint16_t type)
{
    // Indexed by TIFF type code. Rationals (5 and 10) take 8 bytes as two 4-byte halves, and a
    // double (12) takes 8 as one value; 0 means the code has no size.
    static const uint8_t sizes[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < 14 ? sizes[type] : 0;
}

// Bytes swapped together for a big-endian file: one value, or one half of a
// rational.
static uint32_t swap_unit(uint16_t type)
{
    if (type == 5 || type == 10)
        return 4;
    return type_size(type);
}

// Gives the first match in written order, or null. The pointer leads into entries, which tb_write
// clears when it is given this layout again.
const TbEntryPos *TbLayout::find(int ifd, uint16_t tag) const
{
    for (const TbEntryPos &e : entries)
        if (e.ifd == ifd && e.tag == tag)
            return &e;
    return nullptr;
}

// Keep the returned index rather than a reference: it stays valid as more IFDs are added, and
// subs, exif, gps and next use it.
int tb_add_ifd(TiffBuild &b)
{
    b.ifds.emplace_back();
    return (int)b.ifds.size() - 1;
}

// Null when the tag is absent. Use the pointer only until entries are next added to or removed
// from this IFD.
TbEntry *tb_find(TiffBuild &b, int ifd, uint16_t tag)
{
    for (TbEntry &e : b.ifds[ifd].entries)
        if (e.tag == tag)
            return &e;
    return nullptr;
}

// Does nothing if the tag is absent. The remaining entries keep their order, which shows in the
// file when the IFD is marked unsorted.
void tb_remove(TiffBuild &b, int ifd, uint16_t tag)
{
    auto &v = b.ifds[ifd].entries;
    v.erase(std::remove_if(v.begin(), v.end(), [&](const TbEntry &e) { return e.tag == tag; }), v.end());
}

// A repeated tag replaces the old entry in its place, so setting a tag twice neither duplicates it
// nor moves it in an unsorted IFD.
static void put_entry(TiffBuild &b, int ifd, TbEntry e)
{
    if (TbEntry *old = tb_find(b, ifd, e.tag))
        *old = std::move(e);
    else
        b.ifds[ifd].entries.push_back(std::move(e));
}

// Writes the low bytes of v, lowest first, and drops the rest: 0x0102 in 2 bytes gives 02 01.
// Negative numbers arrive as two's complement, so -1 becomes all FF at any width.
static void append_le(std::vector<uint8_t> &d, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        d.push_back((uint8_t)(v >> (8 * i)));
}

// A fraction for v: the smallest power of ten that makes it whole, else the
// largest that stays within the limit.
static std::pair<int64_t, int64_t> to_fraction(double v, bool is_signed)
{
    const double limit = is_signed ? 2147483647.0 : 4294967295.0;
    // NaN, infinities and negative values for an unsigned type have no fraction here and become
    // 0/1.
    if (!std::isfinite(v) || (!is_signed && v < 0))
        return {0, 1};
    int64_t best_den = 1;
    // Worked example: 2.8 is not whole over 1, but gives 28 over 10, so the result is 28/10. 1/3
    // never becomes whole and ends as 333333333/1000000000.
    for (int64_t den = 1; den <= 1000000000; den *= 10) {
        double n = v * (double)den;
        if (std::fabs(n) > limit)
            break;
        best_den = den;
        // The tolerance grows with n because a decimal such as 0.6461 times 10000 may miss the
        // whole number by a rounding error.
        if (std::fabs(n - std::nearbyint(n)) < 1e-9 * std::max(1.0, std::fabs(n)))
            break;
    }
    return {(int64_t)std::llround(v * (double)best_den), best_den};
}

// The count is the number of values, not bytes: one rational counts as 1 but adds 8 bytes. Integer
// types round to the nearest whole number, halves away from zero, so 257.5 becomes 258.
void tb_set(TiffBuild &b, int ifd, uint16_t tag, uint16_t type, const std::vector<double> &values)
{
    TbEntry e;
    e.tag = tag;
    e.type = type;
    e.count = (uint32_t)values.size();
    for (double v : values) {
        switch (type) {
        case 1: case 2: case 6: case 7:
            append_le(e.data, (uint64_t)std::llround(v), 1);
            break;
        case 3: case 8:
            append_le(e.data, (uint64_t)std::llround(v), 2);
            break;
        case 4: case 9: case 13:
            append_le(e.data, (uint64_t)std::llround(v), 4);
            break;
        case 5: case 10: {
            // Only type 10 can carry a sign: -0.5 becomes -5/10 there, but 0/1 as type 5.
            auto f = to_fraction(v, type == 10);
            append_le(e.data, (uint64_t)f.first, 4);
            append_le(e.data, (uint64_t)f.second, 4);
            break;
        }
        case 11: {
            float f = (float)v;
            uint32_t bits;
            memcpy(&bits, &f, 4);
            append_le(e.data, bits, 4);
            break;
        }
        case 12: {
            uint64_t bits;
            memcpy(&bits, &v, 8);
            append_le(e.data, bits, 8);
            break;
        }
        default:
            break;
        }
    }
    put_entry(b, ifd, std::move(e));
}

// Keeps the given pairs without reducing them, for fractions such as 30000/1001 that to_fraction
// could only approximate with a power of ten. Each half is cut to 32 bits.
void tb_set_rational(TiffBuild &b, int ifd, uint16_t tag, uint16_t type,
                     const std::vector<std::pair<int64_t, int64_t>> &values)
{
    TbEntry e;
    e.tag = tag;
    e.type = type;
    e.count = (uint32_t)values.size();
    for (auto &p : values) {
        append_le(e.data, (uint64_t)p.first, 4);
        append_le(e.data, (uint64_t)p.second, 4);
    }
    put_entry(b, ifd, std::move(e));
}

void tb_set_ascii(TiffBuild &b, int ifd, uint16_t tag, const std::string &text)
{
    TbEntry e;
    e.tag = tag;
    e.type = 2;
    e.data.assign(text.begin(), text.end());
    // TIFF counts the closing NUL, so an empty text still has a count of 1.
    e.data.push_back(0);
    e.count = (uint32_t)e.data.size();
    put_entry(b, ifd, std::move(e));
}

// The count goes into the file as given, while the space reserved follows data.size(), so the two
// may disagree. Multi-byte values must be little-endian in data, because tb_write reverses them
// for a big-endian file.
void tb_set_bytes(TiffBuild &b, int ifd, uint16_t tag, uint16_t type, const std::vector<uint8_t> &data,
                  uint32_t count)
{
    TbEntry e;
    e.tag = tag;
    e.type = type;
    e.count = count;
    e.data = data;
    put_entry(b, ifd, std::move(e));
}

// Overwrites bytes in place; f must already reach past pos + 1.
void tb_put16(std::vector<uint8_t> &f, uint64_t pos, uint16_t v, bool be)
{
    f[pos] = (uint8_t)(be ? v >> 8 : v);
    f[pos + 1] = (uint8_t)(be ? v : v >> 8);
}

void tb_put32(std::vector<uint8_t> &f, uint64_t pos, uint32_t v, bool be)
{
    for (int i = 0; i < 4; i++)
        f[pos + i] = (uint8_t)(v >> (be ? 24 - 8 * i : 8 * i));
}

namespace {

// Tells pass 2 which values to compute from positions or strip sizes; AUTO_NONE entries keep the
// caller's bytes.
enum AutoKind { AUTO_NONE, AUTO_OFFSETS, AUTO_COUNTS, AUTO_SUBS, AUTO_EXIF, AUTO_GPS };

struct Placed {
    TbEntry e;
    AutoKind kind;
    // File position of a value longer than 4 bytes; stays 0 when the value sits inside the entry.
    uint64_t value_pos;
};

struct PlacedIfd {
    std::vector<Placed> entries;
    uint64_t pos;
};

}  // namespace

static Placed auto_entry(uint16_t tag, uint16_t type, uint32_t count, AutoKind kind)
{
    Placed p;
    p.e.tag = tag;
    p.e.type = type;
    p.e.count = count;
    // Zero bytes of the final length let pass 1 reserve space before the offsets are known. Pass 2
    // must produce the same length.
    p.e.data.assign((size_t)count * type_size(type), 0);
    p.kind = kind;
    p.value_pos = 0;
    return p;
}

std::vector<uint8_t> tb_write(const TiffBuild &b, TbLayout *layout)
{
    const size_t n = b.ifds.size();
    std::vector<PlacedIfd> ifds(n);
    std::vector<std::vector<uint64_t>> strip_pos(n);
    // Entries of every IFD: the caller's plus the pointer and offsets entries.
    for (size_t i = 0; i < n; i++) {
        const TbIfd &src = b.ifds[i];
        for (const TbEntry &e : src.entries)
            ifds[i].entries.push_back({e, AUTO_NONE, 0});
        const uint32_t ns = (uint32_t)src.strips.size();
        if (ns) {
            ifds[i].entries.push_back(auto_entry(src.tiles ? 324 : 273, src.offsets_type, ns, AUTO_OFFSETS));
            if (!src.omit_byte_counts)
                ifds[i].entries.push_back(auto_entry(src.tiles ? 325 : 279, 4, ns, AUTO_COUNTS));
        }
        if (!src.subs.empty())
            ifds[i].entries.push_back(auto_entry(330, 4, (uint32_t)src.subs.size(), AUTO_SUBS));
        if (src.exif >= 0)
            ifds[i].entries.push_back(auto_entry(34665, 4, 1, AUTO_EXIF));
        if (src.gps >= 0)
            ifds[i].entries.push_back(auto_entry(34853, 4, 1, AUTO_GPS));
        // TIFF wants tags in ascending order. In an unsorted IFD the added entries simply follow
        // the caller's.
        if (!src.unsorted)
            std::stable_sort(ifds[i].entries.begin(), ifds[i].entries.end(),
                             [](const Placed &a, const Placed &c) { return a.e.tag < c.e.tag; });
    }

    // Pass 1: positions.
    uint64_t pos = 8;
    // The gap goes only between strips of one IFD. Odd lengths are padded to keep the next item on
    // an even offset: 5 bytes take up 6, while the byte count entry still says 5.
    auto place_strips = [&](bool before) {
        for (size_t i = 0; i < n; i++) {
            if (b.ifds[i].strips_before != before)
                continue;
            for (size_t k = 0; k < b.ifds[i].strips.size(); k++) {
                const auto &s = b.ifds[i].strips[k];
                if (k)
                    pos += b.ifds[i].strip_gap;
                strip_pos[i].push_back(pos);
                pos += s.size() + (s.size() & 1);
            }
        }
    };
    place_strips(true);
    auto place_values = [&](size_t i) {
        for (Placed &p : ifds[i].entries) {
            if (p.e.data.size() > 4) {
                p.value_pos = pos;
                pos += p.e.data.size() + (p.e.data.size() & 1);
            }
        }
    };
    // File order is header, early strips, early values, each IFD table with its remaining values
    // behind it, then the other strips.
    for (size_t i = 0; i < n; i++)
        if (b.ifds[i].values_before)
            place_values(i);
    for (size_t i = 0; i < n; i++) {
        ifds[i].pos = pos;
        // A 2-byte count, 12 bytes per entry and the 4-byte next offset: 10 entries take 126
        // bytes.
        pos += 2 + 12 * (uint64_t)ifds[i].entries.size() + 4;
        if (!b.ifds[i].values_before)
            place_values(i);
    }
    place_strips(false);

    // Pass 2: values that depend on positions, then the bytes.
    const bool be = b.big_endian;
    // Zero fill supplies the padding, the strip gaps and the unused bytes of short values. Offsets
    // are written as 32 bits, so the file must stay below 4 GiB.
    std::vector<uint8_t> f(pos, 0);
    f[0] = f[1] = be ? 'M' : 'I';
    tb_put16(f, 2, b.magic, be);
    tb_put32(f, 4, n ? (uint32_t)ifds[0].pos : 0, be);
    if (layout) {
        layout->ifd_pos.clear();
        layout->entries.clear();
        layout->strip_pos = strip_pos;
    }
    for (size_t i = 0; i < n; i++) {
        const TbIfd &src = b.ifds[i];
        PlacedIfd &pi = ifds[i];
        if (layout)
            layout->ifd_pos.push_back(pi.pos);
        for (Placed &p : pi.entries) {
            std::vector<uint8_t> le;
            switch (p.kind) {
            case AUTO_OFFSETS:
                for (uint64_t sp : strip_pos[i])
                    append_le(le, sp, (int)type_size(p.e.type));
                break;
            case AUTO_COUNTS:
                for (const auto &s : src.strips)
                    append_le(le, s.size(), 4);
                break;
            case AUTO_SUBS:
                // Pass 1 has placed every IFD, so an IFD may point to one that comes later in the
                // file.
                for (int s : src.subs)
                    append_le(le, ifds[s].pos, 4);
                break;
            case AUTO_EXIF:
                append_le(le, ifds[src.exif].pos, 4);
                break;
            case AUTO_GPS:
                append_le(le, ifds[src.gps].pos, 4);
                break;
            default:
                le = p.e.data;
                break;
            }
            // To the file's byte order, one value (or rational half) at a time.
            const uint32_t unit = swap_unit(p.e.type);
            // A rational is swapped by halves: 1/2 goes from 01 00 00 00 02 00 00 00 to 00 00 00
            // 01 00 00 00 02. Reversing all 8 bytes would exchange numerator and denominator.
            if (be && unit > 1)
                for (size_t k = 0; k + unit <= le.size(); k += unit)
                    std::reverse(le.begin() + k, le.begin() + k + unit);
            p.e.data = le;
        }
        uint64_t at = pi.pos;
        tb_put16(f, at, (uint16_t)pi.entries.size(), be);
        at += 2;
        for (Placed &p : pi.entries) {
            tb_put16(f, at, p.e.tag, be);
            tb_put16(f, at + 2, p.e.type, be);
            tb_put32(f, at + 4, p.e.count, be);
            // Short values start at the first of the 4 value bytes in either byte order: a
            // big-endian SHORT 5 is stored as 00 05 00 00.
            const bool inl = p.e.data.size() <= 4;
            if (inl) {
                if (!p.e.data.empty())
                    memcpy(&f[at + 8], p.e.data.data(), p.e.data.size());
            } else {
                tb_put32(f, at + 8, (uint32_t)p.value_pos, be);
                memcpy(&f[p.value_pos], p.e.data.data(), p.e.data.size());
            }
            if (layout)
                layout->entries.push_back(
                    {(int)i, p.e.tag, at, inl ? at + 8 : p.value_pos, p.e.data.size(), inl});
            at += 12;
        }
        uint32_t next = 0;
        // Pointing to itself makes an endless IFD chain; any other negative index writes 0, which
        // ends the chain.
        if (src.next == TB_NEXT_SELF)
            next = (uint32_t)pi.pos;
        else if (src.next >= 0)
            next = (uint32_t)ifds[src.next].pos;
        tb_put32(f, at, next, be);
        for (size_t k = 0; k < src.strips.size(); k++)
            if (!src.strips[k].empty())
                memcpy(&f[strip_pos[i][k]], src.strips[k].data(), src.strips[k].size());
    }
    return f;
}
