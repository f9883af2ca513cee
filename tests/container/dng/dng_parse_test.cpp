// dng_parse and the TIFF walker over builder files: the choice of the RAW
// IFD, CFA and black-level rules, walk limits, private timecode, GPS, strip
// checks and the header errors. Every builder case is also written
// big-endian and must give the same DngInfo.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "core/container/dng/dng_info.h"
#include "tests/support/test_util.h"
#include "tools/dngbuild/dngbuild.h"

namespace {

// Everything of a DngInfo but the byte-order flag and the owned pointers,
// which are compared by content.
void expect_same_info(const DngInfo &a, const DngInfo &b)
{
    // Works on byte copies so that fields can be cleared without changing the caller's structs.
    // The copies share their arrays with the originals, so they must not be passed to
    // dng_info_free.
    DngInfo x, y;
    memcpy(&x, &a, sizeof x);
    memcpy(&y, &b, sizeof y);
    x.big_endian = y.big_endian = 0;
    // The count must match before the loop indexes both arrays with it. A failed ASSERT returns
    // from this helper, not from the test that called it.
    ASSERT_EQ(x.strip_count, y.strip_count);
    for (u32 i = 0; i < x.strip_count; i++) {
        EXPECT_EQ(x.strip_offsets[i], y.strip_offsets[i]) << i;
        EXPECT_EQ(x.strip_byte_counts[i], y.strip_byte_counts[i]) << i;
    }
    ASSERT_EQ(x.n_linearization, y.n_linearization);
    // The negations compare only whether a table is present, since two parses hold their tables at
    // different addresses.
    ASSERT_EQ(!x.linearization, !y.linearization);
    if (x.n_linearization) {
        // Table entries are 16 bits wide, hence two bytes per entry.
        EXPECT_EQ(0, memcmp(x.linearization, y.linearization, x.n_linearization * 2));
    }
    ASSERT_EQ(x.gain_maps.n_maps, y.gain_maps.n_maps);
    for (u32 i = 0; i < x.gain_maps.n_maps; i++) {
        GainMap &m = x.gain_maps.maps[i], &n = y.gain_maps.maps[i];
        // The number of gains is rows times columns times planes, formed in size_t and compared at
        // 4 bytes per gain.
        size_t count = (size_t)m.map_points_v * m.map_points_h * m.map_planes;
        EXPECT_EQ(0, memcmp(m.gains, n.gains, count * 4));
        // The addresses differ between two parses even when the gains match, so they are cleared
        // before the whole-struct compare below.
        m.gains = n.gains = nullptr;
    }
    x.strip_offsets = y.strip_offsets = nullptr;
    x.strip_byte_counts = y.strip_byte_counts = nullptr;
    x.linearization = y.linearization = nullptr;
    // Comparing the whole struct covers a newly added plain field without a change here, but it
    // also compares padding and unused array slots. A new owned pointer has to be compared by
    // content and set to null above, or its address makes this fail.
    EXPECT_EQ(0, memcmp(&x, &y, sizeof x)) << "DngInfo fields differ between byte orders";
}

// Owns the result of one parse. Copying is deleted because the destructor frees the arrays in
// info, and two copies would free them twice.
struct Parsed {
    // A value that no test expects, so a parse that did not run is not mistaken for a result of
    // dng_parse.
    int rc = -9;
    std::string err;
    // Zeroed from the start, because the destructor also runs when parse() returned before calling
    // dng_parse.
    DngInfo info{};
    std::vector<uint8_t> file;
    Parsed() = default;
    Parsed(const Parsed &) = delete;
    ~Parsed() { dng_info_free(&info); }
};

void parse(const std::vector<uint8_t> &file, Parsed *p)
{
    // Returns from this helper alone. The caller goes on with rc still at -9, so its own check of
    // rc is what ends the test.
    ASSERT_FALSE(file.empty()) << "missing test file";
    char err[256] = "";
    p->file = file;
    // Parses the copy held in p, so a caller may pass a temporary vector and still use offsets
    // from info on p->file afterwards.
    p->rc = dng_parse(p->file.data(), p->file.size(), &p->info, err, sizeof err);
    p->err = err;
}

// A small CFA spec used as the base of most cases.
DngbSpec base_spec()
{
    // 8 pixels of 12 bits fill exactly 12 bytes, so rows need no padding bits. The 6 rows divide
    // evenly into the strips of 2 or 3 rows that later cases ask for.
    DngbSpec s;
    s.width = 8;
    s.height = 6;
    s.bits = 12;
    s.make = "Vxraw";
    s.model = "Case";
    s.black_level = {100};
    s.white_level = 4000;
    return s;
}

// One row of the BuilderCases table. The build function is called once per byte order, and both
// files must lead to the same return code.
struct Case {
    const char *name;
    // Builds the file in the given byte order.
    std::function<std::vector<uint8_t>(bool be)> build;
    // Expected return of dng_parse: 0 for success, -1 for failure.
    int rc;
    const char *message;  // expected message when rc != 0
    // Runs on the little-endian and then on the big-endian result, along with the file bytes it
    // came from. It may be null, and failing cases do not reach it.
    std::function<void(const DngInfo &, const std::vector<uint8_t> &)> check;
};

std::vector<uint8_t> build_spec(DngbSpec s, bool be)
{
    // The spec is taken by value, so setting the byte order leaves the caller's spec as it was.
    s.big_endian = be;
    return dngb_build(s);
}

// Adds a second raw IFD of the same size to the chain after IFD0.
std::vector<uint8_t> two_equal_raw(bool be)
{
    DngbSpec s = base_spec();
    s.big_endian = be;
    TiffBuild b;
    dngb_tree(s, &b);
    // The two images differ in bit depth alone, 12 against 16, so bits_per_sample in the result
    // tells which IFD was chosen.
    DngbSpec t = s;
    t.bits = 16;
    TiffBuild other;
    dngb_tree(t, &other);
    int second = tb_add_ifd(b);
    // Replaces the whole new node, strips included, with the IFD0 of the other tree. The link from
    // IFD0 is made afterwards and lives in the node before it.
    b.ifds[second] = other.ifds[0];
    b.ifds[0].next = second;
    return tb_write(b);
}

// Builds a chain of n raw IFDs, numbered from 0. They are 8x6 except number big_at, which is
// 64x64, so the parsed width shows whether the walk got that far. The loop starts at 1, so a
// big_at of 0 would have no effect.
std::vector<uint8_t> chain_of(int n, bool be, int big_at)
{
    DngbSpec s = base_spec();
    s.big_endian = be;
    TiffBuild b;
    dngb_tree(s, &b);
    int prev = 0;
    for (int i = 1; i < n; i++) {
        // A fresh copy in each round keeps the 64x64 size from carrying over to the IFDs after
        // big_at.
        DngbSpec t = s;
        if (i == big_at) {
            t.width = 64;
            t.height = 64;
        }
        TiffBuild other;
        dngb_tree(t, &other);
        int id = tb_add_ifd(b);
        // The assignment overwrites the node's own next field too. That is harmless in this order,
        // because a node's next is set one round later, after its content is in place.
        b.ifds[id] = other.ifds[0];
        b.ifds[prev].next = id;
        prev = id;
    }
    return tb_write(b);
}

// Builds the table that BuilderCases runs. A build function receives the byte order and must use
// it both for the file and for any bytes it patches afterwards, otherwise the two results would
// differ.
std::vector<Case> cases()
{
    std::vector<Case> v;
    v.push_back({"thumbnail IFD0, CFA image in SubIFD",
                 [](bool be) {
                     DngbSpec s = base_spec();
                     s.width = 64;
                     s.height = 48;
                     s.raw_in_subifd = true;
                     // 1.5 and the exposure time 0.25 are exact in binary, so the checks can ask
                     // for equality instead of a tolerance.
                     s.color_matrix[0] = {1, 0, 0, 0, 1, 0, 0, 0, 1.5};
                     s.exposure_time = 0.25;
                     s.iso = 800;
                     s.lens_model = "Lens";
                     return build_spec(s, be);
                 },
                 0, nullptr,
                 [](const DngInfo &d, const std::vector<uint8_t> &) {
                     EXPECT_EQ(64u, d.width);
                     EXPECT_EQ(48u, d.height);
                     EXPECT_EQ(12, d.bits_per_sample);
                     EXPECT_EQ(DNG_PHOTOMETRIC_CFA, d.photometric);
                     EXPECT_EQ(1, d.has_color_matrix[0]);
                     EXPECT_EQ(1.5, d.color_matrix[0][8]);
                     EXPECT_EQ(0.25, d.exposure_time);
                     EXPECT_EQ(800, d.iso);
                     EXPECT_STREQ("Lens", d.lens_model);
                     EXPECT_STREQ("Vxraw", d.make);
                 }});
    v.push_back({"two raw IFDs of equal size: the first visited wins", two_equal_raw, 0, nullptr,
                 [](const DngInfo &d, const std::vector<uint8_t> &) { EXPECT_EQ(12, d.bits_per_sample); }});
    v.push_back({"CFA pattern translated through CFAPlaneColor",
                 [](bool be) {
                     DngbSpec s = base_spec();
                     // The plane colours map the pattern's indices: 0 becomes 2, 1 stays 1 and 2
                     // becomes 0. The stored pattern {0, 1, 1, 2} therefore has to come out as {2,
                     // 1, 1, 0}.
                     s.cfa_plane_color = {2, 1, 0};
                     s.cfa_pattern = {0, 1, 1, 2};
                     return build_spec(s, be);
                 },
                 0, nullptr,
                 [](const DngInfo &d, const std::vector<uint8_t> &) {
                     const u8 bggr[4] = {2, 1, 1, 0};
                     EXPECT_EQ(0, memcmp(bggr, d.cfa_pattern, 4));
                     EXPECT_EQ(1, dng_cfa_is_bayer(&d));
                 }});
    v.push_back({"4x2 repeat keeps the default pattern and reports its size",
                 [](bool be) {
                     DngbSpec s = base_spec();
                     s.cfa_rows = 2;
                     s.cfa_cols = 4;
                     // The eight entries start with {1, 0, 1, 2}, which differs from the default
                     // {0, 1, 1, 2}. A parser that copied the first four entries would be caught
                     // by the check.
                     s.cfa_pattern = {1, 0, 1, 2, 2, 1, 0, 1};
                     return build_spec(s, be);
                 },
                 0, nullptr,
                 [](const DngInfo &d, const std::vector<uint8_t> &) {
                     const u8 rggb[4] = {0, 1, 1, 2};
                     EXPECT_EQ(0, memcmp(rggb, d.cfa_pattern, 4));
                     // The real repeat size is kept next to the default pattern. It is what makes
                     // dng_cfa_is_bayer answer 0, since the pattern taken alone would pass.
                     EXPECT_EQ(4u, d.cfa_cols);
                     EXPECT_EQ(2u, d.cfa_rows);
                     EXPECT_EQ(0, dng_cfa_is_bayer(&d));
                 }});
    v.push_back({"BlackLevelRepeatDim 1x1: one level everywhere",
                 [](bool be) {
                     DngbSpec s = base_spec();
                     s.black_rows = s.black_cols = 1;
                     // A single level has to be spread over the four positions of the 2x2 black
                     // level array. Its fraction also shows that levels are not rounded to
                     // integers.
                     s.black_level = {64.5};
                     return build_spec(s, be);
                 },
                 0, nullptr,
                 [](const DngInfo &d, const std::vector<uint8_t> &) {
                     for (int i = 0; i < 4; i++)
                         EXPECT_EQ(64.5f, d.black_level[i]) << i;
                 }});
    v.push_back({"BlackLevelRepeatDim 2x2: a level per position",
                 [](bool be) {
                     DngbSpec s = base_spec();
                     s.black_rows = s.black_cols = 2;
                     // Four different values, so a swap of rows and columns or a repeated first
                     // value would show.
                     s.black_level = {10, 11, 12, 13};
                     return build_spec(s, be);
                 },
                 0, nullptr,
                 [](const DngInfo &d, const std::vector<uint8_t> &) {
                     const float want[4] = {10, 11, 12, 13};
                     EXPECT_EQ(0, memcmp(want, d.black_level, sizeof want));
                 }});
    v.push_back({"next-IFD pointing at itself ends the chain",
                 [](bool be) {
                     DngbSpec s = base_spec();
                     s.big_endian = be;
                     TiffBuild b;
                     dngb_tree(s, &b);
                     // The link leads back to the IFD that holds it. Following it again would
                     // visit the same IFD until some other limit stopped the walk.
                     b.ifds[0].next = TB_NEXT_SELF;
                     return tb_write(b);
                 },
                 0, nullptr,
                 [](const DngInfo &d, const std::vector<uint8_t> &f) {
                     // The walk returns the number of IFDs visited, so IFD0 is counted once. The
                     // visitor may be null when only the count matters.
                     EXPECT_EQ(1, tiff_walk(f.data(), f.size(), nullptr, nullptr));
                 }});
    v.push_back({"chain stops at IFD8: a larger image in IFD9 is not seen",
                 [](bool be) { return chain_of(12, be, 9); }, 0, nullptr,
                 [](const DngInfo &d, const std::vector<uint8_t> &f) {
                     // Of the 12 IFDs in the file, IFD0 to IFD8 are visited, which makes nine. The
                     // 64x64 image sits one place further, so an 8-pixel image is chosen.
                     EXPECT_EQ(9, tiff_walk(f.data(), f.size(), nullptr, nullptr));
                     EXPECT_EQ(8u, d.width);
                 }});
    // The same chain with the large image moved from place 9 to place 8. Together with the case
    // before, it pins the limit from both sides.
    v.push_back({"chain reaches IFD8: a larger image there is chosen",
                 [](bool be) { return chain_of(12, be, 8); }, 0, nullptr,
                 [](const DngInfo &d, const std::vector<uint8_t> &) { EXPECT_EQ(64u, d.width); }});
    v.push_back({"private data without TimecodeStart sets no timecode",
                 [](bool be) {
                     DngbSpec s = base_spec();
                     s.private_data = dngb_private_data("TimecodeSource:1\n");
                     return build_spec(s, be);
                 },
                 0, nullptr,
                 [](const DngInfo &d, const std::vector<uint8_t> &) {
                     EXPECT_EQ(0, d.has_private_timecode);
                     // Data that yields no timecode also leaves its size at 0, so a non-zero size
                     // goes along with an accepted block.
                     EXPECT_EQ(0u, d.private_data_bytes);
                 }});
    v.push_back({"private data with TimecodeSource 3 sets no timecode",
                 [](bool be) {
                     DngbSpec s = base_spec();
                     // PrivateDataText shows sources 0, 1 and 2 being accepted, which makes 3 the
                     // first value above the range.
                     s.private_data = dngb_private_timecode(3, 100);
                     return build_spec(s, be);
                 },
                 0, nullptr,
                 [](const DngInfo &d, const std::vector<uint8_t> &) { EXPECT_EQ(0, d.has_private_timecode); }});
    v.push_back({"private data with a valid timecode",
                 [](bool be) {
                     DngbSpec s = base_spec();
                     s.private_data = dngb_private_timecode(2, 1234567);
                     return build_spec(s, be);
                 },
                 0, nullptr,
                 [](const DngInfo &d, const std::vector<uint8_t> &f) {
                     EXPECT_EQ(1, d.has_private_timecode);
                     EXPECT_EQ(2, d.timecode_source);
                     EXPECT_EQ(1234567, d.timecode_start);
                     // The size is asserted first because the compare on the next line reads the
                     // file at the offset found by the parser.
                     ASSERT_EQ(dngb_private_timecode(2, 1234567).size(), d.private_data_bytes);
                     // The offset counts from the start of the file and points at the brand. The
                     // 11 bytes compared are its ten letters and the terminating NUL.
                     EXPECT_EQ(0, memcmp(f.data() + d.private_data_offset, "orvistudio", 11));
                 }});
    v.push_back({"GPS south and west are negative; IFD1.GPS is not read",
                 [](bool be) {
                     DngbSpec s = base_spec();
                     s.gps = true;
                     s.gps_altitude = true;
                     s.latitude = -12.5;
                     s.longitude = -45.25;
                     s.altitude = -3.5;
                     s.big_endian = be;
                     TiffBuild b;
                     dngb_tree(s, &b);
                     // IFD1 with a GPS IFD of its own that must be ignored.
                     int ifd1 = tb_add_ifd(b);
                     // IFD1 gets a width but no photometric tag, so it cannot compete for the raw
                     // image and matters here for its GPS IFD alone.
                     tb_set(b, ifd1, 256, 4, {4});
                     int gps1 = tb_add_ifd(b);
                     tb_set_ascii(b, gps1, 1, "N");
                     // 80 degrees north and east differ from the expected position in both sign
                     // and size, so a value taken from this IFD cannot go unnoticed.
                     tb_set(b, gps1, 2, 5, {80, 0, 0});
                     tb_set_ascii(b, gps1, 3, "E");
                     tb_set(b, gps1, 4, 5, {80, 0, 0});
                     b.ifds[ifd1].gps = gps1;
                     // The chain is walked after the GPS IFD of IFD0, so a parser that accepted a
                     // GPS IFD from anywhere would overwrite the right position with this one.
                     b.ifds[0].next = ifd1;
                     return tb_write(b);
                 },
                 0, nullptr,
                 [](const DngInfo &d, const std::vector<uint8_t> &) {
                     EXPECT_EQ(1, d.has_gps_position);
                     EXPECT_DOUBLE_EQ(-12.5, d.latitude);
                     EXPECT_DOUBLE_EQ(-45.25, d.longitude);
                     EXPECT_EQ(1, d.has_gps_altitude);
                     EXPECT_DOUBLE_EQ(-3.5, d.altitude);
                 }});
    v.push_back({"a strip one byte past the end",
                 [](bool be) {
                     DngbSpec s = base_spec();
                     s.big_endian = be;
                     TbLayout lay;
                     std::vector<uint8_t> f = dngb_build(s, &lay);
                     const TbEntryPos *bc = lay.find(0, 279);
                     const uint64_t off = lay.strip_pos[0][0];
                     // Offset plus count becomes f.size() + 1, the smallest overrun there is. The
                     // expected message stays null because its text contains numbers of this file;
                     // StripOutsideMessage checks the wording.
                     tb_put32(f, bc->value_pos, (uint32_t)(f.size() - off + 1), be);
                     return f;
                 },
                 -1, nullptr, nullptr});
    v.push_back({"no StripByteCounts: zero counts, parse passes",
                 [](bool be) {
                     DngbSpec s = base_spec();
                     s.rows_per_strip = 2;
                     s.big_endian = be;
                     TiffBuild b;
                     dngb_tree(s, &b);
                     // The strip offsets remain, so the 6 rows at 2 rows per strip still give
                     // three strips. With their lengths unknown, the total size is 0 and the
                     // strips cannot be reported as contiguous.
                     b.ifds[0].omit_byte_counts = true;
                     return tb_write(b);
                 },
                 0, nullptr,
                 [](const DngInfo &d, const std::vector<uint8_t> &) {
                     ASSERT_EQ(3u, d.strip_count);
                     for (u32 i = 0; i < 3; i++)
                         EXPECT_EQ(0u, d.strip_byte_counts[i]);
                     EXPECT_EQ(0u, d.data_bytes);
                     EXPECT_EQ(0, d.contiguous);
                 }});
    v.push_back({"magic 43",
                 [](bool be) {
                     DngbSpec s = base_spec();
                     s.big_endian = be;
                     TiffBuild b;
                     dngb_tree(s, &b);
                     b.magic = 43;
                     return tb_write(b);
                 },
                 -1, "BigTIFF is not supported", nullptr});
    v.push_back({"no raw image IFD",
                 [](bool be) {
                     TiffBuild b;
                     b.big_endian = be;
                     int i = tb_add_ifd(b);
                     tb_set(b, i, 256, 4, {100});
                     // Photometric 2 is RGB, so the file has an image but none that counts as raw.
                     tb_set(b, i, 262, 3, {2});
                     b.ifds[i].strips.push_back(std::vector<uint8_t>(10, 1));
                     return tb_write(b);
                 },
                 -1, "no IFD with RAW (Photometric CFA/LinearRaw)", nullptr});
    v.push_back({"reduced-resolution CFA image is not the raw image",
                 [](bool be) {
                     DngbSpec s = base_spec();
                     s.big_endian = be;
                     TiffBuild b;
                     dngb_tree(s, &b);
                     // Bit 0 of NewSubfileType marks a reduced-resolution image. IFD0 is the one
                     // CFA image in this file, so nothing is left to choose.
                     tb_set(b, 0, 254, 4, {1});
                     return tb_write(b);
                 },
                 -1, "no IFD with RAW (Photometric CFA/LinearRaw)", nullptr});
    v.push_back({"IFD0 offset outside the data",
                 [](bool be) {
                     std::vector<uint8_t> f = build_spec(base_spec(), be);
                     // Bytes 4 to 7 of the header hold the offset of IFD0. An offset equal to the
                     // file size is the first one that lies outside the data.
                     tb_put32(f, 4, (uint32_t)f.size(), be);
                     return f;
                 },
                 -1, "not TIFF", nullptr});
    return v;
}

}  // namespace

TEST(dng_parse, BuilderCases)
{
    // Builds and parses each case in both byte orders. A failed ASSERT leaves the test, so the
    // cases after it in the table do not run; a failed EXPECT lets them go on.
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        Parsed le, be;
        parse(c.build(false), &le);
        parse(c.build(true), &be);
        ASSERT_EQ(c.rc, le.rc) << le.err;
        ASSERT_EQ(c.rc, be.rc) << be.err;
        if (c.rc != 0) {
            if (c.message) {
                EXPECT_EQ(c.message, le.err);
                EXPECT_EQ(c.message, be.err);
            }
            // Also compared when the case names no message: the text must not depend on the byte
            // order, even where it contains offsets and sizes.
            EXPECT_EQ(le.err, be.err);
            // A failed parse must hand back no arrays, so a caller that gives up on the error has
            // nothing to free.
            EXPECT_EQ(nullptr, le.info.strip_offsets);
            EXPECT_EQ(nullptr, le.info.linearization);
            continue;
        }
        EXPECT_EQ(0, le.info.big_endian);
        EXPECT_EQ(1, be.info.big_endian);
        expect_same_info(le.info, be.info);
        if (c.check) {
            c.check(le.info, le.file);
            c.check(be.info, be.file);
        }
    }
}

// The strip message names the strip, its offset and count and the data size.
TEST(dng_parse, StripOutsideMessage)
{
    DngbSpec s = base_spec();
    // Splits the 6 rows into two strips, so that the index in the message can be told apart from a
    // fixed 0.
    s.rows_per_strip = 3;
    TbLayout lay;
    std::vector<uint8_t> f = dngb_build(s, &lay);
    const TbEntryPos *bc = lay.find(0, 279);
    const uint64_t off = lay.strip_pos[0][1];
    const uint32_t count = (uint32_t)(f.size() - off + 1);
    // The byte counts are an array of 4-byte values, so the count of strip 1 lies 4 bytes after
    // that of strip 0. The value makes the strip end one byte past the file.
    tb_put32(f, bc->value_pos + 4, count, false);
    Parsed p;
    parse(f, &p);
    ASSERT_EQ(-1, p.rc);
    char want[256];
    snprintf(want, sizeof want, "strip 1 outside the record (%llu+%u > %zu)", (unsigned long long)off, count,
             f.size());
    EXPECT_EQ(want, p.err);
    EXPECT_EQ(nullptr, p.info.strip_offsets);
    EXPECT_EQ(nullptr, p.info.strip_byte_counts);
}

// Feeds hand-written headers to both entry points, since the walker and the parser report the same
// fault in different ways.
TEST(dng_parse, HeaderErrors)
{
    struct {
        const char *name;
        std::vector<uint8_t> bytes;
        // The walk separates three outcomes: -1 for a short header or a bad byte order, -2 for a
        // magic other than 42, and 0 when the header passes but no IFD can be visited. For
        // example, the bytes 42, 0 after MM read as 0x2A00, which is not 42, so the result is -2.
        int walk;
        const char *message;
    } rows[] = {
        {"empty", {}, -1, "not TIFF"},
        {"7 bytes", {'I', 'I', 42, 0, 8, 0, 0}, -1, "not TIFF"},
        {"byte order XX", {'X', 'X', 42, 0, 8, 0, 0, 0}, -1, "not TIFF"},
        {"mixed byte order", {'I', 'M', 42, 0, 8, 0, 0, 0}, -1, "not TIFF"},
        {"magic 43 little-endian", {'I', 'I', 43, 0, 8, 0, 0, 0}, -2, "BigTIFF is not supported"},
        {"magic 42 big-endian read little", {'M', 'M', 42, 0, 0, 0, 0, 8}, -2, "BigTIFF is not supported"},
        {"header only", {'I', 'I', 42, 0, 8, 0, 0, 0}, 0, "not TIFF"},
        {"IFD0 below 8", {'I', 'I', 42, 0, 4, 0, 0, 0, 0, 0, 0, 0}, 0, "not TIFF"},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.walk, tiff_walk(r.bytes.data(), r.bytes.size(), nullptr, nullptr));
        DngInfo d;
        char err[256] = "";
        // dng_parse folds the three outcomes of the walk into -1 and tells them apart by text
        // alone. A walk result of 0 gives the same text as a bad header.
        EXPECT_EQ(-1, dng_parse(r.bytes.data(), r.bytes.size(), &d, err, sizeof err));
        EXPECT_STREQ(r.message, err);
    }
    // Messages are cut to the caller's buffer and nothing is written without one.
    std::vector<uint8_t> magic = {'I', 'I', 43, 0, 8, 0, 0, 0};
    DngInfo info;
    char small[8];
    memset(small, 'x', sizeof small);
    // The buffer has 8 bytes but 6 are announced: five letters and the NUL fill them. Byte 6 must
    // keep its 'x', which shows that the stated size is respected and not the real one.
    EXPECT_EQ(-1, dng_parse(magic.data(), magic.size(), &info, small, 6));
    EXPECT_STREQ("BigTI", small);
    EXPECT_EQ('x', small[6]);
    EXPECT_EQ(-1, dng_parse(magic.data(), magic.size(), &info, nullptr, 0));
}

// Values of every field type in both byte orders, and the walk's value
// pointers: inline up to 4 bytes, else at the offset when it fits.
TEST(dng_parse, FieldTypesAndValues)
{
    // Each row gives a field type, the values stored with it and the doubles expected back. The
    // rows use the ends of the integer ranges, such as -128 and 4294967295, where a wrong width or
    // sign would show.
    struct {
        uint16_t type;
        std::vector<double> in;
        std::vector<double> out;
    } rows[] = {
        {TIFF_BYTE, {0, 255, 7}, {0, 255, 7}},
        {TIFF_ASCII, {65, 0}, {65, 0}},
        {TIFF_SHORT, {1, 65535, 300}, {1, 65535, 300}},
        {TIFF_LONG, {4294967295.0, 70000}, {4294967295.0, 70000}},
        {TIFF_RATIONAL, {0.5, 3}, {0.5, 3}},
        {TIFF_SBYTE, {-128, 127}, {-128, 127}},
        {TIFF_UNDEFINED, {9}, {9}},
        {TIFF_SSHORT, {-32768, 5}, {-32768, 5}},
        {TIFF_SLONG, {-2147483648.0, 9}, {-2147483648.0, 9}},
        {TIFF_SRATIONAL, {-0.25, 2}, {-0.25, 2}},
        {TIFF_FLOAT, {1.5, -2}, {1.5, -2}},
        {TIFF_DOUBLE, {1e300, -0.125}, {1e300, -0.125}},
        {TIFF_IFD, {8}, {8}},
    };
    for (bool be : {false, true}) {
        for (auto &r : rows) {
            SCOPED_TRACE(testing::Message() << "type " << r.type << (be ? " MM" : " II"));
            TiffBuild b;
            b.big_endian = be;
            int i = tb_add_ifd(b);
            tb_set(b, i, 40000, r.type, r.in);
            std::vector<uint8_t> f = tb_write(b);
            // The visitor is a lambda without captures, so that it converts to a plain function
            // pointer. What it sees travels through the user pointer into this struct.
            struct Seen {
                const void *value = nullptr;
                u16 type = 0;
                u32 count = 0;
                // Neither 0 nor 1, so a visitor that was not called cannot pass for one that
                // reported a byte order.
                int be = -1;
            } seen;
            int n = tiff_walk(f.data(), f.size(),
                              [](void *u, int, const char *, u32, u16, u16 type, u32 count, const void *value,
                                 int big) {
                                  Seen *s = (Seen *)u;
                                  s->value = value;
                                  s->type = type;
                                  s->count = count;
                                  s->be = big;
                              },
                              &seen);
            ASSERT_EQ(1, n);
            ASSERT_NE(nullptr, seen.value);
            EXPECT_EQ(be ? 1 : 0, seen.be);
            // Three BYTEs take 3 bytes and stay inside the entry, while two LONGs take 8 and are
            // stored elsewhere in the file.
            const bool inl = r.in.size() * tiff_type_size(r.type) <= 4;
            // The inline value is at byte 18: 8 bytes of header, 2 of entry count, then 8 for the
            // entry's tag, type and count. This relies on the builder placing IFD0 directly after
            // the header.
            EXPECT_EQ(inl, (const u8 *)seen.value == f.data() + 8 + 2 + 8) << "inline value position";
            for (size_t k = 0; k < r.out.size(); k++)
                EXPECT_EQ(r.out[k], tiff_value(seen.value, r.type, (u32)k, be)) << k;
        }
    }
    // Types 0 and 14 lie just outside the types listed above. A size of 0 marks them as unknown,
    // and reading a value of type 14 gives 0.
    EXPECT_EQ(0u, tiff_type_size(0));
    EXPECT_EQ(0u, tiff_type_size(14));
    // Read as little-endian this is 1 over 0. The result must be 0.0 and not infinity, so that no
    // later calculation has to deal with it.
    const u8 zero_den[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0.0, tiff_value(zero_den, TIFF_RATIONAL, 0, 0));
    EXPECT_EQ(0.0, tiff_value(zero_den, TIFF_SRATIONAL, 0, 0));
    EXPECT_EQ(0.0, tiff_value(zero_den, 14, 0, 0));
}

// IFD names and visit order: entries, SubIFDs, EXIF, GPS, then the chain.
TEST(dng_parse, WalkNamesAndOrder)
{
    TiffBuild b;
    int ifd0 = tb_add_ifd(b);
    int sub0 = tb_add_ifd(b), sub1 = tb_add_ifd(b), subsub = tb_add_ifd(b);
    int exif = tb_add_ifd(b), gps = tb_add_ifd(b), ifd1 = tb_add_ifd(b), ifd1exif = tb_add_ifd(b);
    // The visitor is called per entry, so one known tag in each IFD yields one record per IFD. The
    // stored number is not read back.
    for (int i = 0; i < (int)b.ifds.size(); i++)
        tb_set(b, i, 50000, 3, {(double)i});
    b.ifds[ifd0].subs = {sub0, sub1};
    b.ifds[sub0].subs = {subsub};
    b.ifds[ifd0].exif = exif;
    b.ifds[ifd0].gps = gps;
    b.ifds[ifd0].next = ifd1;
    b.ifds[ifd1].exif = ifd1exif;
    std::vector<uint8_t> f = tb_write(b);
    std::vector<std::string> names;
    std::vector<int> indices;
    struct Out {
        std::vector<std::string> *names;
        std::vector<int> *indices;
    } out = {&names, &indices};
    int n = tiff_walk(f.data(), f.size(),
                      [](void *u, int index, const char *name, u32, u16 tag, u16, u32, const void *, int) {
                          Out *o = (Out *)u;
                          if (tag == 50000) {
                              o->names->push_back(name);
                              o->indices->push_back(index);
                          }
                      },
                      &out);
    EXPECT_EQ(8, n);
    std::vector<std::string> want = {"IFD0",      "IFD0.Sub0", "IFD0.Sub0.Sub0", "IFD0.Sub1",
                                     "IFD0.EXIF", "IFD0.GPS",  "IFD1",           "IFD1.EXIF"};
    EXPECT_EQ(want, names);
    // Indices count visits and have nothing to do with the order in which the builder made the
    // IFDs. IFD0.Sub0.Sub0 was added fourth but is visited third, before IFD0.Sub1, because a
    // SubIFD's own children come first.
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}), indices);
}

// Depth above 4 and more than 32 IFDs are not visited; SubIFDs are taken up
// to 16 per IFD.
TEST(dng_parse, WalkLimits)
{
    TiffBuild deep;
    int prev = tb_add_ifd(deep);
    // Makes seven nested IFDs at depths 0 to 6, two levels more than the walk enters.
    for (int d = 1; d <= 6; d++) {
        int id = tb_add_ifd(deep);
        deep.ifds[prev].subs = {id};
        prev = id;
    }
    std::vector<uint8_t> f = tb_write(deep);
    EXPECT_EQ(5, tiff_walk(f.data(), f.size(), nullptr, nullptr)) << "depths 0..4";

    TiffBuild wide;
    int root = tb_add_ifd(wide);
    // 20 SubIFDs exceed the 16 taken from one IFD, while the total of 17 visits stays below the
    // limit of 32. That way the limit per IFD is the one being tested.
    for (int i = 0; i < 20; i++) {
        int id = tb_add_ifd(wide);
        wide.ifds[root].subs.push_back(id);
    }
    f = tb_write(wide);
    EXPECT_EQ(17, tiff_walk(f.data(), f.size(), nullptr, nullptr)) << "IFD0 and 16 SubIFDs";

    TiffBuild many;
    int top = tb_add_ifd(many);
    int chain_prev = top;
    // Nine IFDs in the chain, eight of them with 16 SubIFDs, make 137 in the file without breaking
    // the chain or SubIFD limit. The total stops the walk: IFD0 with 16 children makes 17, then
    // IFD1 with 14 of its children makes 32.
    for (int c = 0; c < 8; c++) {
        for (int i = 0; i < 16; i++) {
            int id = tb_add_ifd(many);
            many.ifds[chain_prev].subs.push_back(id);
        }
        int next = tb_add_ifd(many);
        many.ifds[chain_prev].next = next;
        chain_prev = next;
    }
    f = tb_write(many);
    EXPECT_EQ(32, tiff_walk(f.data(), f.size(), nullptr, nullptr));

    // A SubIFD that points back at its parent stops at the depth limit.
    TiffBuild loop;
    int a = tb_add_ifd(loop);
    // The same IFD is visited again at depths 0 to 4, hence five visits. SubIFDs already seen are
    // not recognised, so the depth limit is what ends this loop.
    loop.ifds[a].subs = {a};
    std::vector<uint8_t> g = tb_write(loop);
    EXPECT_EQ(5, tiff_walk(g.data(), g.size(), nullptr, nullptr));
}

// Sizes are formed in 64 bits: a count of 0x20000001 DOUBLEs would be 8 bytes
// in 32-bit arithmetic and pass as in range.
TEST(dng_parse, HugeCountsAreOutOfRange)
{
    DngbSpec s = base_spec();
    s.color_matrix[0] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Four entries of real data, so the table would be loaded if its count were not damaged below.
    s.linearization = {0, 10, 20, 30};
    for (bool be : {false, true}) {
        s.big_endian = be;
        TbLayout lay;
        std::vector<uint8_t> f = dngb_build(s, &lay);
        // ColorMatrix1 as DOUBLE with count 0x20000001 at an offset near the start.
        const TbEntryPos *cm = lay.find(0, 50721);
        // Patches the 12-byte entry in place: the type is at byte 2, the count at byte 4 and the
        // value or offset at byte 8.
        tb_put16(f, cm->entry_pos + 2, TIFF_DOUBLE, be);
        tb_put32(f, cm->entry_pos + 4, 0x20000001u, be);
        // The product 0x20000001 * 8 is 0x100000008, which 32 bits would cut to 8. Offset 8 plus 8
        // bytes lies well inside the file, so only the 64-bit size reveals the overrun.
        tb_put32(f, cm->entry_pos + 8, 8, be);
        // LinearizationTable with a count near 2^32.
        const TbEntryPos *lt = lay.find(0, 50712);
        tb_put32(f, lt->entry_pos + 4, 0xFFFFFFFFu, be);
        // StripOffsets with a huge count: the tag is ignored, so no raw image.
        Parsed p;
        parse(f, &p);
        // Both damaged tags are optional, so they are treated as absent and the parse still
        // succeeds.
        ASSERT_EQ(0, p.rc) << p.err;
        EXPECT_EQ(0, p.info.has_color_matrix[0]);
        EXPECT_EQ(nullptr, p.info.linearization);
        const TbEntryPos *so = lay.find(0, 273);
        // At 4 bytes per offset the size is 0x100000004, which 32 bits would cut to 4. Without
        // usable strip offsets the IFD no longer counts as a raw image, and the parse fails as if
        // there were none.
        tb_put32(f, so->entry_pos + 4, 0x40000001u, be);
        // A second holder is needed because the first still owns the arrays of its successful
        // parse.
        Parsed q;
        parse(f, &q);
        EXPECT_EQ(-1, q.rc);
        EXPECT_EQ("no IFD with RAW (Photometric CFA/LinearRaw)", q.err);
    }
}

// Integer fields stored as DOUBLE, RATIONAL or FLOAT with NaN, huge or
// negative values convert with saturation.
TEST(dng_parse, IntegerFieldsOfOtherTypesSaturate)
{
    DngbSpec s = base_spec();
    s.active_area = {0, 0, 6, 8};
    TiffBuild b;
    dngb_tree(s, &b);
    tb_set(b, 0, 278, TIFF_DOUBLE, {NAN});          // RowsPerStrip NaN -> 0 -> height
    tb_set(b, 0, 258, TIFF_DOUBLE, {1e300});        // BitsPerSample -> 65535
    tb_set(b, 0, 277, TIFF_FLOAT, {-5});            // SamplesPerPixel -> 0 -> 1
    // The order is top, left, bottom, right. Expected are INT32_MIN, 0 for the NaN, INT32_MAX and
    // a plain 4.
    tb_set(b, 0, 50829, TIFF_DOUBLE, {-1e300, NAN, 1e300, 4});
    tb_set(b, 0, 274, TIFF_DOUBLE, {NAN});
    tb_set(b, 0, 50778, TIFF_DOUBLE, {-1e12});
    tb_set(b, 0, 33421, TIFF_DOUBLE, {2, NAN});    // CFA dim: 2 x 0
    std::vector<uint8_t> f = tb_write(b);
    Parsed p;
    parse(f, &p);
    ASSERT_EQ(0, p.rc) << p.err;
    EXPECT_EQ(6u, p.info.rows_per_strip);
    EXPECT_EQ(65535, p.info.bits_per_sample);
    EXPECT_EQ(1, p.info.samples_per_pixel);
    EXPECT_EQ(INT32_MIN, p.info.active_area[0]);
    EXPECT_EQ(0, p.info.active_area[1]);
    EXPECT_EQ(INT32_MAX, p.info.active_area[2]);
    EXPECT_EQ(0, p.info.orientation);
    EXPECT_EQ(INT32_MIN, p.info.illuminant[0]);
    EXPECT_EQ(0u, p.info.cfa_cols);
    // Set to 1 so that a call that writes nothing would fail the checks below.
    u32 aw = 1, ah = 1;
    dng_active_size(&p.info, &aw, &ah);
    EXPECT_EQ(4u, aw);
    // Bottom minus top is 2147483647 + 2147483648 = 4294967295. That fits in an unsigned 32-bit
    // value but overflows a signed one, so the difference must not be formed in int32.
    EXPECT_EQ(0xFFFFFFFFu, ah);
}

// Defaults of a file with only the required tags.
TEST(dng_parse, Defaults)
{
    DngbSpec s;
    s.width = 10;
    s.height = 4;
    s.bits = 16;
    s.orientation = 0;
    TiffBuild b;
    dngb_tree(s, &b);
    // Removed so that the values checked below come from the parser's defaults and not from the
    // file. The list includes DNGVersion, so a file without it must still parse.
    for (uint16_t tag : {33421, 33422, 50711, 284, 277, 259, 50706})
        tb_remove(b, 0, tag);
    std::vector<uint8_t> f = tb_write(b);
    Parsed p;
    parse(f, &p);
    ASSERT_EQ(0, p.rc) << p.err;
    const DngInfo &d = p.info;
    EXPECT_EQ(1, d.compression);
    EXPECT_EQ(1, d.samples_per_pixel);
    EXPECT_EQ(1, d.planar_config);
    EXPECT_EQ(1, d.fill_order);
    EXPECT_EQ(2u, d.cfa_cols);
    EXPECT_EQ(2u, d.cfa_rows);
    const u8 rggb[4] = {0, 1, 1, 2};
    EXPECT_EQ(0, memcmp(rggb, d.cfa_pattern, 4));
    // With no WhiteLevel given, the largest value of the sample depth is used: 2^16 - 1 for 16
    // bits.
    EXPECT_EQ(65535.0f, d.white_level);
    for (float bl : d.black_level)
        EXPECT_EQ(0.0f, bl);
    // The default active area is the whole image. It is stored as top, left, bottom, right,
    // whereas crop_size has the width first, so 4 and 10 swap places in the checks that follow.
    EXPECT_EQ((std::vector<int>{0, 0, 4, 10}), std::vector<int>(d.active_area, d.active_area + 4));
    EXPECT_EQ(10.0f, d.crop_size[0]);
    EXPECT_EQ(4.0f, d.crop_size[1]);
    EXPECT_EQ(1.0f, d.default_scale[0]);
    EXPECT_EQ(1.0f, d.default_scale[1]);
    EXPECT_EQ(3u, d.color_count);
    // 10 samples of 16 bits make 20 bytes a row, and 4 such rows make the 80 bytes of data_bytes.
    EXPECT_EQ(20u, d.row_bytes);
    EXPECT_EQ(1, d.contiguous);
    EXPECT_EQ(80u, d.data_bytes);
    EXPECT_EQ(-1, d.warp.source_frame);
    EXPECT_EQ(0u, d.gain_maps.n_maps);
    EXPECT_STREQ("", d.opcode_list_text[2]);
}

// Every tag of the full preset lands in its field.
TEST(dng_parse, FullPreset)
{
    // The preset's values differ between neighbouring fields, so a tag stored in the wrong place
    // tends to show as a wrong number.
    DngbSpec s;
    ASSERT_TRUE(dngb_preset("full", &s));
    Parsed p;
    parse(dngb_build(s), &p);
    ASSERT_EQ(0, p.rc) << p.err;
    const DngInfo &d = p.info;
    EXPECT_EQ(96u, d.width);
    EXPECT_EQ(2u, d.strip_count);
    EXPECT_EQ(1, d.contiguous);
    // 96 samples of 12 bits are 144 bytes. Times 64 rows this gives the 9216 bytes expected in
    // data_bytes, summed over the two strips.
    EXPECT_EQ(144u, d.row_bytes);
    EXPECT_EQ(96u * 64 * 12 / 8, d.data_bytes);
    // One entry for each 12-bit sample value, so index 4095 is the last.
    EXPECT_EQ(4096u, d.n_linearization);
    EXPECT_EQ(4095, d.linearization[4095]);
    // Index 1 is the second of the two calibration sets. Checking it, and not just index 0, shows
    // that the two sets are kept apart.
    EXPECT_EQ(0.7, d.color_matrix[1][0]);
    EXPECT_EQ(0.65, d.forward_matrix[1][0]);
    EXPECT_EQ(0.98, d.camera_calibration[1][8]);
    EXPECT_EQ(1, d.has_analog_balance);
    EXPECT_EQ(0.3127, d.as_shot_white_xy[0]);
    EXPECT_EQ(-0.5, d.baseline_exposure);
    EXPECT_EQ(21, d.illuminant[0]);
    EXPECT_EQ(17, d.illuminant[1]);
    EXPECT_EQ(1, d.has_frame_rate);
    EXPECT_EQ(30000, d.frame_rate_num);
    EXPECT_EQ(1001, d.frame_rate_den);
    EXPECT_EQ(1, d.has_timecode);
    EXPECT_EQ(0, memcmp(dngb_timecode(1, 2, 3, 4).data(), d.timecode, 8));
    EXPECT_EQ(1, d.has_private_timecode);
    EXPECT_EQ(86400, d.timecode_start);
    EXPECT_EQ(0.02, d.exposure_time);
    EXPECT_EQ(1.8, d.f_number);
    EXPECT_EQ(5.5, d.focal_length);
    EXPECT_EQ(100, d.iso);
    EXPECT_STREQ("A001C002", d.reel_name);
    EXPECT_STREQ("Vxraw Builder One", d.unique_camera_model);
    EXPECT_EQ(4u, d.gain_maps.n_maps);
    EXPECT_EQ(1, d.warp.valid);
    EXPECT_EQ(0, d.warp.radial_only);
    EXPECT_STREQ("FixBadPixelsConstant(8 bytes)", d.opcode_list_text[0]);
    EXPECT_STREQ("WarpRectilinear(68 bytes)", d.opcode_list_text[2]);
    // The list has 4 bytes of opcode count, 16 bytes of header for its one opcode and 68 bytes of
    // parameters, 88 in total. The text above reports the parameters alone.
    EXPECT_EQ(88u, d.opcode_list_bytes[2]);
    // DNG stores opcode lists big-endian whatever the byte order of the file, so the count is read
    // with vx_be32.
    EXPECT_EQ(1u, vx_be32(p.file.data() + d.opcode_list_offset[2])) << "the offset points at the list's count";
    EXPECT_EQ(1, d.dng_version[0]);
    EXPECT_EQ(4, d.dng_version[1]);
}

// Texts are cut to their field and NUL-terminated.
TEST(dng_parse, TextsCutToField)
{
    DngbSpec s = base_spec();
    // 200 letters come back as 63, which leaves room for the NUL in 64 bytes. The lens model is
    // cut from 300 to 255 in the same way, and the reel name of 127 letters comes back whole.
    s.make = std::string(200, 'M');
    s.lens_model = std::string(300, 'L');
    s.reel_name = std::string(127, 'R');
    Parsed p;
    parse(dngb_build(s), &p);
    ASSERT_EQ(0, p.rc);
    EXPECT_EQ(std::string(63, 'M'), p.info.make);
    EXPECT_EQ(std::string(255, 'L'), p.info.lens_model);
    EXPECT_EQ(std::string(127, 'R'), p.info.reel_name);
}

// Exercises the text parser on its own, without a TIFF file around the block. A timecode needs
// both keys with acceptable values, in either order, and a repeated key replaces the earlier
// value.
TEST(dng_parse, PrivateDataText)
{
    struct {
        const char *name;
        std::string text;
        int present;
        int source;
        long long start;
    } rows[] = {
        {"both", "TimecodeSource:0\nTimecodeStart:86400\n", 1, 0, 86400},
        {"start first, no final line feed", "TimecodeStart:5\nTimecodeSource:2", 1, 2, 5},
        {"other keys and lines ignored", "Foo:1\nbar\nTimecodeSource:1\nTimecodeStart:0\n", 1, 1, 0},
        {"negative start", "TimecodeSource:1\nTimecodeStart:-1\n", 0, 0, 0},
        {"source not a whole number", "TimecodeSource:1x\nTimecodeStart:3\n", 0, 0, 0},
        {"source 3", "TimecodeSource:3\nTimecodeStart:3\n", 0, 0, 0},
        {"source given again as 3", "TimecodeSource:1\nTimecodeSource:3\nTimecodeStart:3\n", 0, 0, 0},
        {"no start", "TimecodeSource:1\n", 0, 0, 0},
        {"space before the number", "TimecodeSource: 1\nTimecodeStart:3\n", 0, 0, 0},
        {"line cut at 63 characters",
         "TimecodeSource:1\nTimecodeStart:" + std::string(40, '0') + "12345678912345\n", 1, 1, 123456789},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        // In the last row the key takes 14 characters and the zeros 40, so a line cut at 63 keeps
        // 9 more digits. That makes the start 123456789, and the digits after it are dropped.
        std::vector<uint8_t> v = dngb_private_data(r.text);
        DngInfo d;
        // Cleared first, because the flag is also checked for rows in which the parser finds no
        // timecode.
        memset(&d, 0, sizeof d);
        EXPECT_EQ(r.present, dng_private_text_parse(v.data(), v.size(), &d));
        EXPECT_EQ(r.present, d.has_private_timecode);
        if (r.present) {
            EXPECT_EQ(r.source, d.timecode_source);
            EXPECT_EQ(r.start, d.timecode_start);
        }
    }
    DngInfo d;
    memset(&d, 0, sizeof d);
    std::vector<uint8_t> v = dngb_private_data("");
    EXPECT_EQ(0, dng_private_text_parse(v.data(), v.size(), &d)) << "11 bytes are too short";
    // The text would be accepted but for the last letter of the brand. The length is passed with
    // sizeof because strlen would stop at the NUL behind the brand.
    const char wrong[] = "orvistudiX\0TimecodeSource:1\nTimecodeStart:3\n";
    EXPECT_EQ(0, dng_private_text_parse((const u8 *)wrong, sizeof wrong, &d));
}

namespace {

// A file in memory that counts how often it is read. It does not own the bytes, so the vector must
// outlive it.
struct MemFile {
    const std::vector<uint8_t> *bytes;
    int reads = 0;
};

// Reads like pread: it returns the number of bytes copied, which is short near the end of the data
// and 0 at or beyond it.
i64 mem_read(void *user, void *buf, u64 len, u64 off)
{
    MemFile *m = (MemFile *)user;
    m->reads++;
    // Must come before the subtraction below, which is unsigned and would wrap to a huge length
    // for an offset past the end.
    if (off > m->bytes->size())
        return 0;
    u64 n = std::min<u64>(len, m->bytes->size() - off);
    memcpy(buf, m->bytes->data() + off, n);
    return (i64)n;
}

}  // namespace

// Checks the reader that fetches the private data through a callback against the result of the
// full parse of the same file.
TEST(dng_parse, ReadPrivateDataThroughCallback)
{
    for (bool be : {false, true}) {
        SCOPED_TRACE(be ? "MM" : "II");
        DngbSpec s;
        ASSERT_TRUE(dngb_preset("full", &s));
        // Set after the preset is loaded, which fills the spec.
        s.big_endian = be;
        std::vector<uint8_t> f = dngb_build(s);
        Parsed p;
        parse(f, &p);
        MemFile m = {&f};
        DngInfo d;
        memset(&d, 0, sizeof d);
        EXPECT_EQ(1, dng_read_private_data(mem_read, &m, f.size(), &d));
        EXPECT_EQ(1, d.has_private_timecode);
        EXPECT_EQ(1, d.timecode_source);
        EXPECT_EQ(86400, d.timecode_start);
        // Both routes must report the same place and size in the file, though this one does not
        // have the whole file in memory.
        EXPECT_EQ(p.info.private_data_offset, d.private_data_offset);
        EXPECT_EQ(p.info.private_data_bytes, d.private_data_bytes);
        EXPECT_LT(m.reads, 60) << "reads the entries up to the tag, not the image";

        // Without the tag: 0, and a stale flag is cleared.
        s.private_data.clear();
        std::vector<uint8_t> g = dngb_build(s);
        MemFile n = {&g};
        // Reuses d from the successful read on purpose: its flag is still 1, so the next check
        // proves that the call resets it.
        EXPECT_EQ(0, dng_read_private_data(mem_read, &n, g.size(), &d));
        EXPECT_EQ(0, d.has_private_timecode);
        // A short file and a bad header.
        EXPECT_EQ(0, dng_read_private_data(mem_read, &n, 15, &d));
        std::vector<uint8_t> bad = g;
        bad[0] = 'X';
        MemFile b = {&bad};
        EXPECT_EQ(0, dng_read_private_data(mem_read, &b, bad.size(), &d));
    }
    // A small inline value: too short for the brand.
    DngbSpec s = base_spec();
    // Four bytes fit into the entry's own value field, so no offset is followed here, and the
    // block is shorter than the brand.
    s.private_data = {'o', 'r', 'v', 'i'};
    std::vector<uint8_t> f = dngb_build(s);
    MemFile m = {&f};
    DngInfo d;
    memset(&d, 0, sizeof d);
    EXPECT_EQ(0, dng_read_private_data(mem_read, &m, f.size(), &d));
}

// Checks the description of a frame after its samples were unpacked to 16 bits: the layout fields
// change, while size, levels and texts carry over.
TEST(dng_parse, UnpackedCopy)
{
    DngbSpec s;
    ASSERT_TRUE(dngb_preset("be12", &s));
    Parsed p;
    parse(dngb_build(s), &p);
    ASSERT_EQ(0, p.rc);
    DngInfo u;
    // Supplied by the caller, with 7 as a filler that the call must overwrite. Element 0 receives
    // the strip offset and element 1 the byte count.
    u64 strip[2] = {7, 7};
    dng_info_unpacked16(&p.info, &u, strip);
    EXPECT_EQ(0u, strip[0]);
    EXPECT_EQ(128u * 64 * 2, strip[1]);
    EXPECT_EQ(0, u.big_endian);
    EXPECT_EQ(16, u.bits_per_sample);
    EXPECT_EQ(1, u.samples_per_pixel);
    EXPECT_EQ(1, u.compression);
    EXPECT_EQ(1u, u.strip_count);
    // The copy points into the caller's array and owns nothing there. The array must live as long
    // as u, and u must not be given to dng_info_free.
    EXPECT_EQ(&strip[0], u.strip_offsets);
    EXPECT_EQ(&strip[1], u.strip_byte_counts);
    EXPECT_EQ(64u, u.rows_per_strip);
    EXPECT_EQ(1, u.contiguous);
    // 128 samples at 2 bytes each. Times the 64 rows of the single strip this gives 16384 bytes.
    EXPECT_EQ(256u, u.row_bytes);
    EXPECT_EQ(128u * 64 * 2, u.data_bytes);
    EXPECT_EQ(0u, u.tile_width);
    EXPECT_EQ(p.info.white_level, u.white_level);
    EXPECT_EQ(p.info.width, u.width);
    EXPECT_STREQ(p.info.make, u.make);
}

TEST(dng_parse, BayerAndActiveSize)
{
    DngInfo d;
    memset(&d, 0, sizeof d);
    d.cfa_cols = d.cfa_rows = 2;
    // The four 2x2 layouts in which the two greens, colour 1, lie on a diagonal with one red and
    // one blue on the other.
    const u8 good[4][4] = {{0, 1, 1, 2}, {2, 1, 1, 0}, {1, 0, 2, 1}, {1, 2, 0, 1}};
    for (auto &g : good) {
        memcpy(d.cfa_pattern, g, 4);
        EXPECT_EQ(1, dng_cfa_is_bayer(&d));
    }
    // In turn: a doubled red with one green, two greens in the same column, and a colour index
    // above 2.
    const u8 bad[3][4] = {{0, 0, 1, 2}, {0, 1, 2, 1}, {3, 1, 1, 2}};
    for (auto &g : bad) {
        memcpy(d.cfa_pattern, g, 4);
        EXPECT_EQ(0, dng_cfa_is_bayer(&d));
    }
    memcpy(d.cfa_pattern, good[0], 4);
    // The pattern is valid again here, so the refusal comes from the repeat size alone.
    d.cfa_cols = 4;
    EXPECT_EQ(0, dng_cfa_is_bayer(&d));
    d.active_area[0] = 26;
    d.active_area[1] = 152;
    d.active_area[2] = 1182;
    d.active_area[3] = 1886;
    u32 w, h;
    dng_active_size(&d, &w, &h);
    // Width is right minus left, 1886 - 152 = 1734, and height is bottom minus top, 1182 - 26 =
    // 1156.
    EXPECT_EQ(1734u, w);
    EXPECT_EQ(1156u, h);
    // The bottom edge now lies above the top at 26. The unsigned difference would be 4294967280,
    // so the result has to be clamped to 0.
    d.active_area[2] = 10;
    dng_active_size(&d, &w, &h);
    EXPECT_EQ(0u, h) << "an inverted area has no height";
}

// The real files kept with the sources: a recorder frame with ActiveArea and
// the big-endian two-strip derived file.
TEST(dng_parse, RealFiles)
{
    {
        VX_REAL_FILE(f, "dng/real/ml_colorchart_1888x1182_14bit.dng", 3906864);
        Parsed p;
        parse(f, &p);
        ASSERT_EQ(0, p.rc) << p.err;
        const DngInfo &d = p.info;
        EXPECT_EQ(1888u, d.width);
        EXPECT_EQ(1182u, d.height);
        EXPECT_EQ(14, d.bits_per_sample);
        EXPECT_EQ(1u, d.strip_count);
        // 1888 samples of 14 bits come to 3304 whole bytes, so the rows have no padding.
        EXPECT_EQ(1888u * 14 / 8, d.row_bytes);
        EXPECT_EQ(2056.0f, d.black_level[3]);
        EXPECT_EQ(15000.0f, d.white_level);
        EXPECT_EQ((std::vector<int>{26, 152, 1182, 1886}), std::vector<int>(d.active_area, d.active_area + 4));
        // The crop has the width of the active area, 1886 - 152, and not the 1888 of the stored
        // image.
        EXPECT_EQ(1734.0f, d.crop_size[0]);
        EXPECT_EQ(1, dng_cfa_is_bayer(&d));
        EXPECT_NEAR(2.477, d.as_shot_neutral[1], 1e-9);
        EXPECT_STREQ("Magic Lantern", d.software);
        EXPECT_EQ(0, d.has_timecode);
        EXPECT_EQ(0u, d.opcode_list_bytes[1]);
    }
    {
        VX_REAL_FILE(f, "dng/derived/ml_crop_512x256_12bit_packed_bigendian_2strips.dng", 197134);
        Parsed p;
        parse(f, &p);
        ASSERT_EQ(0, p.rc) << p.err;
        EXPECT_EQ(1, p.info.big_endian);
        EXPECT_EQ(2u, p.info.strip_count);
        EXPECT_EQ(1, p.info.contiguous);
        // A quarter of the 2056 checked above, which fits 12-bit samples in place of 14-bit ones.
        EXPECT_EQ(514.0f, p.info.black_level[0]);
    }
}

// Outside real files, one test each: a minimal 16-bit frame, a tiny one with
// FrameRate and a 38-byte stub.
TEST(dng_parse, RealMinimalSixteenBit)
{
    VX_OUTSIDE_FILE(f, "dng/real/emubayer_1024x1024_16bit_minimal.dng", 2097418);
    Parsed p;
    parse(f, &p);
    ASSERT_EQ(0, p.rc) << p.err;
    EXPECT_EQ(1024u, p.info.width);
    EXPECT_EQ(16, p.info.bits_per_sample);
    // The value matches the default for 16 bits, as in the Defaults test.
    EXPECT_EQ(65535.0f, p.info.white_level);
    EXPECT_EQ(0.0f, p.info.black_level[0]);
    EXPECT_EQ(0, p.info.has_as_shot_neutral);
    EXPECT_STREQ("", p.info.make);
}

TEST(dng_parse, RealTinyWithFrameRate)
{
    VX_OUTSIDE_FILE(f, "dng/real/axiom_beta_2x2_12bit_framerate.dng", 582);
    Parsed p;
    parse(f, &p);
    ASSERT_EQ(0, p.rc) << p.err;
    EXPECT_EQ(2u, p.info.width);
    EXPECT_EQ(1, p.info.has_frame_rate);
    EXPECT_EQ(24.0, (double)p.info.frame_rate_num / p.info.frame_rate_den);
    EXPECT_EQ(1u, p.info.rows_per_strip);
    // The strip count follows the strips that the file lists, not the height divided by
    // RowsPerStrip. Two 12-bit samples take 3 bytes a row, so the 6 bytes of this one strip hold
    // two rows.
    EXPECT_EQ(1u, p.info.strip_count);
    EXPECT_EQ(6u, p.info.strip_byte_counts[0]);
    EXPECT_EQ(17, p.info.illuminant[0]);
    EXPECT_STREQ("AXIOM Beta", p.info.model);
}

TEST(dng_parse, RealStubWithoutRaw)
{
    VX_OUTSIDE_FILE(f, "dng/invalid/stub_38_bytes.dng", 38);
    Parsed p;
    parse(f, &p);
    EXPECT_EQ(-1, p.rc);
    // The text differs from the "not TIFF" of a header without an IFD: here the stub gets past
    // that check and fails for want of a raw image.
    EXPECT_EQ("no IFD with RAW (Photometric CFA/LinearRaw)", p.err);
}
