// The simple lower-case mapping of UTF-16 units (the Unicode data's single
// unit mappings of the Basic Multilingual Plane), independent of the C
// locale, and the content-state text built from a lower-cased path.
#include <cstdio>
#include <cstring>

#include "importer/host/imp_record.h"

namespace {

// A run of units that map by a fixed distance (PAIRS: every second unit
// from `first` maps to the unit after it; the others are lower case).
enum RunKind : uint8_t { DELTA, PAIRS };
// Both ends of a run are inclusive. In a PAIRS run the offset from `first` decides, not whether
// the unit itself is even: the run from 0x0139 maps 0x0139 to 0x013A and leaves 0x013A alone,
// while the run from 0x0100 maps 0x0100 to 0x0101.
struct LowerRun {
    uint16_t first, last;
    RunKind kind;
    // Signed and wider than a unit, since the table holds distances from -42319 to 38864, which 16
    // signed bits cannot hold. In a PAIRS run it is 1.
    int32_t delta;
};

// Sorted by `first`; runs do not overlap.
constexpr LowerRun LOWER_RUNS[] = {
    {0x0041, 0x005A, DELTA, 32},     {0x00C0, 0x00D6, DELTA, 32},     {0x00D8, 0x00DE, DELTA, 32},
    {0x0100, 0x012F, PAIRS, 1},      {0x0130, 0x0130, DELTA, -199},   {0x0132, 0x0137, PAIRS, 1},
    {0x0139, 0x0148, PAIRS, 1},      {0x014A, 0x0177, PAIRS, 1},      {0x0178, 0x0178, DELTA, -121},
    {0x0179, 0x017E, PAIRS, 1},      {0x0181, 0x0181, DELTA, 210},    {0x0182, 0x0185, PAIRS, 1},
    {0x0186, 0x0186, DELTA, 206},    {0x0187, 0x0187, DELTA, 1},      {0x0189, 0x018A, DELTA, 205},
    {0x018B, 0x018B, DELTA, 1},      {0x018E, 0x018E, DELTA, 79},     {0x018F, 0x018F, DELTA, 202},
    {0x0190, 0x0190, DELTA, 203},    {0x0191, 0x0191, DELTA, 1},      {0x0193, 0x0193, DELTA, 205},
    {0x0194, 0x0194, DELTA, 207},    {0x0196, 0x0196, DELTA, 211},    {0x0197, 0x0197, DELTA, 209},
    {0x0198, 0x0198, DELTA, 1},      {0x019C, 0x019C, DELTA, 211},    {0x019D, 0x019D, DELTA, 213},
    {0x019F, 0x019F, DELTA, 214},    {0x01A0, 0x01A5, PAIRS, 1},      {0x01A6, 0x01A6, DELTA, 218},
    {0x01A7, 0x01A7, DELTA, 1},      {0x01A9, 0x01A9, DELTA, 218},    {0x01AC, 0x01AC, DELTA, 1},
    {0x01AE, 0x01AE, DELTA, 218},    {0x01AF, 0x01AF, DELTA, 1},      {0x01B1, 0x01B2, DELTA, 217},
    {0x01B3, 0x01B6, PAIRS, 1},      {0x01B7, 0x01B7, DELTA, 219},    {0x01B8, 0x01B8, DELTA, 1},
    {0x01BC, 0x01BC, DELTA, 1},      {0x01C4, 0x01C4, DELTA, 2},      {0x01C5, 0x01C5, DELTA, 1},
    {0x01C7, 0x01C7, DELTA, 2},      {0x01C8, 0x01C8, DELTA, 1},      {0x01CA, 0x01CA, DELTA, 2},
    {0x01CB, 0x01DC, PAIRS, 1},      {0x01DE, 0x01EF, PAIRS, 1},      {0x01F1, 0x01F1, DELTA, 2},
    {0x01F2, 0x01F5, PAIRS, 1},      {0x01F6, 0x01F6, DELTA, -97},    {0x01F7, 0x01F7, DELTA, -56},
    {0x01F8, 0x021F, PAIRS, 1},      {0x0220, 0x0220, DELTA, -130},   {0x0222, 0x0233, PAIRS, 1},
    {0x023A, 0x023A, DELTA, 10795},  {0x023B, 0x023B, DELTA, 1},      {0x023D, 0x023D, DELTA, -163},
    {0x023E, 0x023E, DELTA, 10792},  {0x0241, 0x0241, DELTA, 1},      {0x0243, 0x0243, DELTA, -195},
    {0x0244, 0x0244, DELTA, 69},     {0x0245, 0x0245, DELTA, 71},     {0x0246, 0x024F, PAIRS, 1},
    {0x0370, 0x0373, PAIRS, 1},      {0x0376, 0x0376, DELTA, 1},      {0x037F, 0x037F, DELTA, 116},
    {0x0386, 0x0386, DELTA, 38},     {0x0388, 0x038A, DELTA, 37},     {0x038C, 0x038C, DELTA, 64},
    {0x038E, 0x038F, DELTA, 63},     {0x0391, 0x03A1, DELTA, 32},     {0x03A3, 0x03AB, DELTA, 32},
    {0x03CF, 0x03CF, DELTA, 8},      {0x03D8, 0x03EF, PAIRS, 1},      {0x03F4, 0x03F4, DELTA, -60},
    {0x03F7, 0x03F7, DELTA, 1},      {0x03F9, 0x03F9, DELTA, -7},     {0x03FA, 0x03FA, DELTA, 1},
    {0x03FD, 0x03FF, DELTA, -130},   {0x0400, 0x040F, DELTA, 80},     {0x0410, 0x042F, DELTA, 32},
    {0x0460, 0x0481, PAIRS, 1},      {0x048A, 0x04BF, PAIRS, 1},      {0x04C0, 0x04C0, DELTA, 15},
    {0x04C1, 0x04CE, PAIRS, 1},      {0x04D0, 0x052F, PAIRS, 1},      {0x0531, 0x0556, DELTA, 48},
    {0x10A0, 0x10C5, DELTA, 7264},   {0x10C7, 0x10C7, DELTA, 7264},   {0x10CD, 0x10CD, DELTA, 7264},
    {0x13A0, 0x13EF, DELTA, 38864},  {0x13F0, 0x13F5, DELTA, 8},      {0x1C90, 0x1CBA, DELTA, -3008},
    {0x1CBD, 0x1CBF, DELTA, -3008},  {0x1E00, 0x1E95, PAIRS, 1},      {0x1E9E, 0x1E9E, DELTA, -7615},
    {0x1EA0, 0x1EFF, PAIRS, 1},      {0x1F08, 0x1F0F, DELTA, -8},     {0x1F18, 0x1F1D, DELTA, -8},
    {0x1F28, 0x1F2F, DELTA, -8},     {0x1F38, 0x1F3F, DELTA, -8},     {0x1F48, 0x1F4D, DELTA, -8},
    {0x1F59, 0x1F59, DELTA, -8},     {0x1F5B, 0x1F5B, DELTA, -8},     {0x1F5D, 0x1F5D, DELTA, -8},
    {0x1F5F, 0x1F5F, DELTA, -8},     {0x1F68, 0x1F6F, DELTA, -8},     {0x1F88, 0x1F8F, DELTA, -8},
    {0x1F98, 0x1F9F, DELTA, -8},     {0x1FA8, 0x1FAF, DELTA, -8},     {0x1FB8, 0x1FB9, DELTA, -8},
    {0x1FBA, 0x1FBB, DELTA, -74},    {0x1FBC, 0x1FBC, DELTA, -9},     {0x1FC8, 0x1FCB, DELTA, -86},
    {0x1FCC, 0x1FCC, DELTA, -9},     {0x1FD8, 0x1FD9, DELTA, -8},     {0x1FDA, 0x1FDB, DELTA, -100},
    {0x1FE8, 0x1FE9, DELTA, -8},     {0x1FEA, 0x1FEB, DELTA, -112},   {0x1FEC, 0x1FEC, DELTA, -7},
    {0x1FF8, 0x1FF9, DELTA, -128},   {0x1FFA, 0x1FFB, DELTA, -126},   {0x1FFC, 0x1FFC, DELTA, -9},
    {0x2126, 0x2126, DELTA, -7517},  {0x212A, 0x212A, DELTA, -8383},  {0x212B, 0x212B, DELTA, -8262},
    {0x2132, 0x2132, DELTA, 28},     {0x2160, 0x216F, DELTA, 16},     {0x2183, 0x2183, DELTA, 1},
    {0x24B6, 0x24CF, DELTA, 26},     {0x2C00, 0x2C2F, DELTA, 48},     {0x2C60, 0x2C60, DELTA, 1},
    {0x2C62, 0x2C62, DELTA, -10743}, {0x2C63, 0x2C63, DELTA, -3814},  {0x2C64, 0x2C64, DELTA, -10727},
    {0x2C67, 0x2C6C, PAIRS, 1},      {0x2C6D, 0x2C6D, DELTA, -10780}, {0x2C6E, 0x2C6E, DELTA, -10749},
    {0x2C6F, 0x2C6F, DELTA, -10783}, {0x2C70, 0x2C70, DELTA, -10782}, {0x2C72, 0x2C72, DELTA, 1},
    {0x2C75, 0x2C75, DELTA, 1},      {0x2C7E, 0x2C7F, DELTA, -10815}, {0x2C80, 0x2CE3, PAIRS, 1},
    {0x2CEB, 0x2CEE, PAIRS, 1},      {0x2CF2, 0x2CF2, DELTA, 1},      {0xA640, 0xA66D, PAIRS, 1},
    {0xA680, 0xA69B, PAIRS, 1},      {0xA722, 0xA72F, PAIRS, 1},      {0xA732, 0xA76F, PAIRS, 1},
    {0xA779, 0xA77C, PAIRS, 1},      {0xA77D, 0xA77D, DELTA, -35332}, {0xA77E, 0xA787, PAIRS, 1},
    {0xA78B, 0xA78B, DELTA, 1},      {0xA78D, 0xA78D, DELTA, -42280}, {0xA790, 0xA793, PAIRS, 1},
    {0xA796, 0xA7A9, PAIRS, 1},      {0xA7AA, 0xA7AA, DELTA, -42308}, {0xA7AB, 0xA7AB, DELTA, -42319},
    {0xA7AC, 0xA7AC, DELTA, -42315}, {0xA7AD, 0xA7AD, DELTA, -42305}, {0xA7AE, 0xA7AE, DELTA, -42308},
    {0xA7B0, 0xA7B0, DELTA, -42258}, {0xA7B1, 0xA7B1, DELTA, -42282}, {0xA7B2, 0xA7B2, DELTA, -42261},
    {0xA7B3, 0xA7B3, DELTA, 928},    {0xA7B4, 0xA7C3, PAIRS, 1},      {0xA7C4, 0xA7C4, DELTA, -48},
    {0xA7C5, 0xA7C5, DELTA, -42307}, {0xA7C6, 0xA7C6, DELTA, -35384}, {0xA7C7, 0xA7CA, PAIRS, 1},
    {0xA7D0, 0xA7D0, DELTA, 1},      {0xA7D6, 0xA7D9, PAIRS, 1},      {0xA7F5, 0xA7F5, DELTA, 1},
    {0xFF21, 0xFF3A, DELTA, 32},
};

// The two 64-bit hashes of the content state.
struct StateHash {
    // Both hashes take the same bytes but start from different values, and only `a` adds a
    // constant at each step, so the two halves of the text differ. A new StateHash starts afresh,
    // which makes the result depend on the bytes added and their order alone.
    uint64_t a = 0x9E3778B97F4A7DA6ull;
    uint64_t b = 0x14650FB0739D0383ull;
    void add(uint8_t byte)
    {
        // The byte goes in before the multiplication, as in FNV-1a, so that it spreads into the
        // higher bits. The unsigned arithmetic wraps at 64 bits, and the result relies on that.
        a = (a ^ byte) * 0x100000001B3ull + 0x632BE59BD9B4E019ull;
        b = (b ^ byte) * 0x100000001B3ull;
    }
    // Adds the low `bytes` bytes of v, lowest first, by shifting, so the hash does not depend on
    // the machine's byte order: 0x0041 with two bytes adds 0x41, then 0x00. The count must not
    // exceed 8, or the shift would pass the width of v.
    void add_le(uint64_t v, int bytes)
    {
        for (int i = 0; i < bytes; i++)
            add((uint8_t)(v >> (8 * i)));
    }
};

}  // namespace

// Finds the run that holds c by binary search, which is why the table must stay sorted and free of
// overlaps. Each unit is mapped on its own; surrogates lie in no run and come back unchanged, so
// characters outside the Basic Multilingual Plane keep their case.
char16_t imp_u16_lower(char16_t c)
{
    // The run, if there is one, lies in the half-open range from lo to hi; the search ends when
    // that range is empty.
    size_t lo = 0, hi = sizeof LOWER_RUNS / sizeof LOWER_RUNS[0];
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        const LowerRun &r = LOWER_RUNS[mid];
        if (c < r.first) {
            hi = mid;
        } else if (c > r.last) {
            lo = mid + 1;
        } else {
            // An odd offset is the lower-case half of a pair: 0x0101 lies 1 past 0x0100 and is
            // returned as it is.
            if (r.kind == PAIRS && (c - r.first) % 2)
                return c;
            // The sum is formed in int, so a negative distance works before the result is
            // narrowed: 0x2C62 - 10743 gives 0x026B.
            return (char16_t)(c + r.delta);
        }
    }
    // c fell into a gap between runs, as 0x00D7 does between 0x00D6 and 0x00D8, or outside the
    // table.
    return c;
}

// Builds the text from the path, size and write time alone; the file is not opened. Paths that
// differ only in case, as imp_u16_lower maps it, give the same text. `out` needs 37 bytes: 32 hex
// digits, four hyphens and the terminator.
void imp_content_state_text(const char16_t *path, size_t units, uint64_t size, uint64_t write_time, char out[37])
{
    StateHash h;
    for (size_t i = 0; i < units; i++)
        h.add_le(imp_u16_lower(path[i]), 2);
    // The high half of the size goes in first, though each half is added lowest byte first. A size
    // of 0x100000002 adds 01 00 00 00 02 00 00 00, which a single eight-byte add_le would not
    // give.
    h.add_le(size >> 32, 4);
    h.add_le(size & 0xFFFFFFFFu, 4);
    h.add_le(write_time, 8);
    // A fixed last field. Changing it, or the order or width of the fields before it, would give
    // an unchanged file a different text.
    h.add_le(1, 4);
    // Hash b fills the first 16 digits and a the last 16, so all 128 bits appear. The widths in
    // the format are only minimums; the masks keep higher bits from lengthening a group and
    // pushing the end of the text out of the 37 bytes.
    snprintf(out, 37, "%08x-%04x-%04x-%04x-%012llx", (unsigned)(h.b >> 32), (unsigned)(h.b >> 16 & 0xFFFF),
             (unsigned)(h.b & 0xFFFF), (unsigned)(h.a >> 48), (unsigned long long)(h.a & 0xFFFFFFFFFFFFull));
}
