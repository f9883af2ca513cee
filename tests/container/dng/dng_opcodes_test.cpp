// Opcode lists: gain maps, the warp record in native and stored form, and the
// summary text, over lists written by the builder's opcode writer.
#include <gtest/gtest.h>

#include <cmath>

#include "core/container/dng/dng_info.h"
#include "tools/dngbuild/dngbuild.h"

namespace {

// Plane 0 to 3 selects the corner (0,0), (0,1), (1,0) or (1,1). The 3 x 2 points need six gains,
// so the parameters take 76 + 24 = 100 bytes, the number the summary tests expect. A caller
// changes first_gain to alter a single value.
DngbGainMap small_map(uint32_t plane, float first_gain = 1.5f)
{
    DngbGainMap m;
    m.top = plane / 2;
    m.left = plane % 2;
    m.bottom = 64;
    m.right = 96;
    m.points_v = 3;
    m.points_h = 2;
    m.spacing_v = 0.5;
    m.spacing_h = 1;
    m.gains = {first_gain, 1.25f, 1.125f, 1.0f, 2.0f, 0.5f};
    return m;
}

// A row holds four radial coefficients, kr0 to kr3, then the tangential kt0 and kt1. The last
// three are not zero here, so this warp does not count as radial.
const double WARP1[1][6] = {{1.0, -0.0625, 0.015625, 0.001, 0.002, -0.003}};
// Plane 0 ends in zeros, one of them -0.0, while plane 1 has tangential terms. It is still
// expected to be radial, which shows that plane 0 alone decides.
const double WARP_RADIAL[2][6] = {{1.0, -0.1, 0.02, 0.0, 0.0, -0.0}, {0.9, -0.2, 0.03, 0.5, 0.1, 0.2}};

// Holds a parsed set for the length of a scope. The destructor frees it after a failed parse too,
// since maps read before the damage stay in the set. The -9 is no result of the parser and is
// replaced in the constructor.
struct Maps {
    GainMapSet set{};
    int rc = -9;
    explicit Maps(const std::vector<uint8_t> &list) { rc = dng_gainmaps_parse(list.data(), list.size(), &set); }
    ~Maps() { dng_gainmaps_free(&set); }
};

}  // namespace

TEST(dng_opcodes, GainMapsTaken)
{
    DngbOpcodes ops;
    for (uint32_t j = 0; j < 4; j++)
        dngb_op_gain_map(ops, small_map(j));
    std::vector<uint8_t> list = dngb_op_list(ops);
    Maps m(list);
    ASSERT_EQ(0, m.rc);
    ASSERT_EQ(4u, m.set.n_maps);
    EXPECT_EQ(0u, m.set.n_other);
    // The last map has top and left both 1, so values left over from the first map would show.
    // small_map does not set the row pitch or the plane count; those come from the builder's
    // defaults.
    const GainMap &g = m.set.maps[3];
    EXPECT_EQ(1u, g.top);
    EXPECT_EQ(1u, g.left);
    EXPECT_EQ(64u, g.bottom);
    EXPECT_EQ(96u, g.right);
    EXPECT_EQ(2u, g.row_pitch);
    EXPECT_EQ(3u, g.map_points_v);
    EXPECT_EQ(2u, g.map_points_h);
    EXPECT_EQ(1u, g.map_planes);
    EXPECT_EQ(0.5, g.map_spacing_v);
    const float want[6] = {1.5f, 1.25f, 1.125f, 1.0f, 2.0f, 0.5f};
    EXPECT_EQ(0, memcmp(want, g.gains, sizeof want));
    // The stamp is FNV-1a over the opcodes, count excluded.
    u32 h = 0x811c9dc5u;
    // Unsigned arithmetic keeps the low 32 bits of each product, as the 32-bit hash requires.
    // Starting at 4 takes in the opcode headers along with the parameters.
    for (size_t i = 4; i < list.size(); i++)
        h = (h ^ list[i]) * 16777619u;
    EXPECT_EQ(h, m.set.stamp);
}

TEST(dng_opcodes, GainMapsNotTaken)
{
    struct {
        const char *name;
        void (*edit)(DngbGainMap &);
    } rows[] = {
        {"MapPlanes 0", [](DngbGainMap &m) { m.map_planes = 0; }},
        {"MapPointsV 0", [](DngbGainMap &m) { m.points_v = 0; }},
        {"RowPitch 0", [](DngbGainMap &m) { m.row_pitch = 0; }},
        {"ColPitch 0", [](DngbGainMap &m) { m.col_pitch = 0; }},
    };
    // A map with a zero in one of these fields is counted in n_other and the parse still returns
    // 0, so the good map before it is kept.
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        DngbOpcodes ops;
        dngb_op_gain_map(ops, small_map(0));
        DngbGainMap bad = small_map(1);
        r.edit(bad);
        dngb_op_gain_map(ops, bad);
        Maps m(dngb_op_list(ops));
        EXPECT_EQ(0, m.rc);
        EXPECT_EQ(1u, m.set.n_maps);
        EXPECT_EQ(1u, m.set.n_other);
    }
    // Parameters holding fewer gains than the points ask for.
    DngbOpcodes ops;
    DngbGainMap m = small_map(0);
    std::vector<uint8_t> params;
    {
        DngbOpcodes one;
        dngb_op_gain_map(one, m);
        // The body starts with the 16-byte opcode header, which dngb_op_raw writes anew. What
        // remains is 96 bytes, with 20 bytes of gains where six points need 24. The new header
        // states 96, so the list itself is well formed and the result stays 0.
        params.assign(one.body.begin() + 16, one.body.end() - 4);  // one gain short
    }
    dngb_op_raw(ops, 9, params);
    dngb_op_raw(ops, 9, std::vector<uint8_t>(75, 0));  // 75 bytes: too short for the fixed part
    Maps short_maps(dngb_op_list(ops));
    EXPECT_EQ(0, short_maps.rc);
    EXPECT_EQ(0u, short_maps.set.n_maps);
    EXPECT_EQ(2u, short_maps.set.n_other);
}

// MapPointsV x MapPointsH x MapPlanes is formed in 64 bits: 65536 x 65536 x 1
// wraps to 0 in 32 bits and would pass the size test with no gains at all.
TEST(dng_opcodes, GainMapPointProductDoesNotWrap)
{
    // One plane gives 2^32 points, which is 0 in 32 bits. With 0x40000000 planes the product is
    // 2^62 and still fits 64 bits, but 4 bytes a gain make it 2^64, which wraps to 0 again. The
    // byte size therefore must not be formed by a plain multiplication.
    for (uint32_t planes : {1u, 0x40000000u}) {
        SCOPED_TRACE(planes);
        // The fixed 76 bytes with huge point counts and no gains behind them.
        std::vector<uint8_t> params(76, 0);
        vx_put_be32(&params[24], 2);      // RowPitch
        vx_put_be32(&params[28], 2);      // ColPitch
        vx_put_be32(&params[32], 65536);  // MapPointsV
        vx_put_be32(&params[36], 65536);  // MapPointsH
        vx_put_be32(&params[72], planes); // MapPlanes
        DngbOpcodes ops;
        dngb_op_gain_map(ops, small_map(1));
        dngb_op_raw(ops, 9, params);
        Maps r(dngb_op_list(ops));
        EXPECT_EQ(0, r.rc);
        // The ordinary map in front is still held, and the huge one is passed over as an opcode of
        // no use, not as a damaged list.
        EXPECT_EQ(1u, r.set.n_maps);
        EXPECT_EQ(1u, r.set.n_other);
    }
}

TEST(dng_opcodes, FifthGainMapNotHeld)
{
    DngbOpcodes ops;
    // The fifth map repeats the corner of the first. It is counted in n_other together with the
    // opcode 4 that follows, which gives the 2 expected below.
    for (uint32_t j = 0; j < 5; j++)
        dngb_op_gain_map(ops, small_map(j % 4));
    dngb_op_raw(ops, 4, {0, 0, 0, 1, 0, 0, 0, 2});
    Maps m(dngb_op_list(ops));
    EXPECT_EQ(0, m.rc);
    EXPECT_EQ(4u, m.set.n_maps);
    EXPECT_EQ(2u, m.set.n_other);
}

TEST(dng_opcodes, StampFollowsContent)
{
    // Builds two maps, of which the second takes the given gain, and returns the stamp of the
    // list. The flags go into both opcode headers.
    auto stamp = [](float gain, uint32_t flags) {
        DngbOpcodes ops;
        dngb_op_gain_map(ops, small_map(0), flags);
        dngb_op_gain_map(ops, small_map(1, gain), flags);
        Maps m(dngb_op_list(ops));
        return m.set.stamp;
    };
    EXPECT_EQ(stamp(1.5f, 1), stamp(1.5f, 1));
    // 1.5000001f is the float next to 1.5f, so one byte of the list differs. Multiplying by an odd
    // number can be undone modulo 2^32, so a single changed byte cannot give the same FNV-1a
    // value.
    EXPECT_NE(stamp(1.5f, 1), stamp(1.5000001f, 1)) << "one gain changed";
    EXPECT_NE(stamp(1.5f, 1), stamp(1.5f, 0)) << "headers are hashed too";
    // With nothing to hash the stamp stays at the FNV starting value, not 0.
    Maps none(std::vector<uint8_t>{});
    EXPECT_EQ(0x811c9dc5u, none.set.stamp);
}

TEST(dng_opcodes, TruncatedListsKeepWhatWasParsed)
{
    DngbOpcodes ops;
    dngb_op_gain_map(ops, small_map(0));
    dngb_op_gain_map(ops, small_map(1));
    dngb_op_warp(ops, 1, WARP1, 0.5, 0.25);
    dngb_op_gain_map(ops, small_map(2));
    std::vector<uint8_t> list = dngb_op_list(ops);
    // The cut falls in the gains of the third map. The two maps before it are held, the warp is
    // the one counted as other, and the broken map appears in neither number.
    std::vector<uint8_t> cut(list.begin(), list.end() - 5);
    Maps m(cut);
    EXPECT_EQ(-1, m.rc);
    EXPECT_EQ(2u, m.set.n_maps);
    EXPECT_EQ(1u, m.set.n_other);
    WarpParams w;
    // The warp parser goes on to the end of the list after it has its warp, so it reports the
    // damage with -1 and still leaves a valid warp. Callers have to look at valid, not just at the
    // result.
    EXPECT_EQ(-1, dng_warp_parse(cut.data(), cut.size(), &w));
    EXPECT_EQ(1, w.valid);
    EXPECT_EQ(0.25, w.cy);
    // A parameter size beyond the list.
    DngbOpcodes big;
    // The last argument is the size written in the header, in place of the real 80. Added to the
    // 16-byte header it gives 0 in 32 bits, so the bound has to be checked without wrapping.
    dngb_op_raw(big, 9, std::vector<uint8_t>(80, 0), 0, 0xFFFFFFF0u);
    std::vector<uint8_t> l2 = dngb_op_list(big);
    Maps b(l2);
    EXPECT_EQ(-1, b.rc);
    EXPECT_EQ(0u, b.set.n_maps);
    // w still holds the valid warp from above, so these checks also show that the parse resets its
    // output before it reads.
    EXPECT_EQ(-1, dng_warp_parse(l2.data(), l2.size(), &w));
    EXPECT_EQ(0, w.valid);
    EXPECT_EQ(-1, w.source_frame);
}

TEST(dng_opcodes, WarpValidity)
{
    struct {
        // The rows fix the limits: a centre from 0 to 1 with both ends allowed, and coefficients
        // of a magnitude below 1e6. NaN makes ordered comparisons false, so a test written as "out
        // of range" would let it through.
        const char *name;
        uint32_t planes;
        double cx, cy;
        double coef;  // replaces kr1 of plane 0
        int valid;
        int radial;
    } rows[] = {
        {"one plane", 1, 0.5, 0.5, -0.0625, 1, 0},
        {"centre on the edge", 1, 0.0, 1.0, -0.0625, 1, 0},
        {"cx 1.2", 1, 1.2, 0.5, -0.0625, 0, 0},
        {"cy negative", 1, 0.5, -0.01, -0.0625, 0, 0},
        {"cx NaN", 1, NAN, 0.5, -0.0625, 0, 0},
        {"coefficient 1e6", 1, 0.5, 0.5, 1e6, 0, 0},
        {"coefficient just inside", 1, 0.5, 0.5, -999999.0, 1, 0},
        {"coefficient NaN", 1, 0.5, 0.5, NAN, 0, 0},
        {"four planes", 4, 0.5, 0.5, -0.0625, 1, 0},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.name);
        double coef[4][6];
        for (int k = 0; k < 4; k++)
            for (int j = 0; j < 6; j++)
                coef[k][j] = WARP1[0][j] + 0.01 * k;
        coef[0][1] = r.coef;
        DngbOpcodes ops;
        dngb_op_raw(ops, 3, std::vector<uint8_t>(12, 0));
        dngb_op_warp(ops, r.planes, coef, r.cx, r.cy, 7);
        std::vector<uint8_t> list = dngb_op_list(ops);
        WarpParams w;
        // Values out of range do not make the list damaged: the result is 0 and the planes and
        // flags are filled in, with valid alone saying the warp cannot be used.
        EXPECT_EQ(0, dng_warp_parse(list.data(), list.size(), &w));
        EXPECT_EQ(r.valid, w.valid);
        EXPECT_EQ(r.radial, w.radial_only);
        EXPECT_EQ(r.planes, w.planes);
        EXPECT_EQ(7u, w.flags);
        EXPECT_EQ(-1, w.source_frame);
        if (r.valid) {
            // The last coefficient of the last plane is the farthest one from the start. Exact
            // equality holds because the doubles are carried over without arithmetic.
            EXPECT_EQ(coef[r.planes - 1][5], w.kt[r.planes - 1][1]);
        }
    }
    // Five planes: not read at all.
    double coef[5][6] = {};
    DngbOpcodes ops;
    dngb_op_warp(ops, 5, coef, 0.5, 0.5);
    std::vector<uint8_t> list = dngb_op_list(ops);
    WarpParams w;
    EXPECT_EQ(0, dng_warp_parse(list.data(), list.size(), &w));
    EXPECT_EQ(0, w.valid);
    EXPECT_EQ(0u, w.planes);
    DngWarp dw;
    EXPECT_EQ(0, dng_warp_from_opcodes(list.data(), list.size(), &dw));
    // Radial: plane 0's kr3, kt0, kt1 all zero (-0 counts).
    DngbOpcodes rad;
    dngb_op_warp(rad, 2, WARP_RADIAL, 0.4, 0.6);
    list = dngb_op_list(rad);
    EXPECT_EQ(0, dng_warp_parse(list.data(), list.size(), &w));
    EXPECT_EQ(1, w.valid);
    EXPECT_EQ(1, w.radial_only);
    ASSERT_EQ(1, dng_warp_from_opcodes(list.data(), list.size(), &dw));
    EXPECT_EQ(1, dng_warp_is_radial(&dw));
}

// Only the first WarpRectilinear counts; WarpRectilinear2 is not read.
TEST(dng_opcodes, FirstWarpOnly)
{
    DngbOpcodes ops;
    dngb_op_raw(ops, 14, std::vector<uint8_t>(100, 0));
    dngb_op_warp(ops, 1, WARP1, 0.5, 0.25);
    dngb_op_warp(ops, 2, WARP_RADIAL, 0.1, 0.1);
    std::vector<uint8_t> list = dngb_op_list(ops);
    WarpParams w;
    EXPECT_EQ(0, dng_warp_parse(list.data(), list.size(), &w));
    EXPECT_EQ(1u, w.planes);
    EXPECT_EQ(0.25, w.cy);
    u32 at = 0, planes = 0;
    ASSERT_EQ(1, dng_opcodes_find_warp(list.data(), list.size(), &at, &planes));
    // The sum is the list's count, the header and 100 bytes of the skipped opcode, and the warp's
    // own header: 136. The position is thus that of the parameters, whose first number is the
    // plane count read below.
    EXPECT_EQ(4u + 16 + 100 + 16, at);
    EXPECT_EQ(1u, planes);
    EXPECT_EQ(1u, vx_be32(list.data() + at));
    // A warp whose parameters are short of its planes: nothing is found.
    DngbOpcodes shorter;
    // One plane needs 4 + 48 + 16 = 68 bytes and this has 67. The header states the true size, so
    // the list is whole and the parse returns 0.
    std::vector<uint8_t> params(4 + 48 + 15, 0);
    vx_put_be32(params.data(), 1);
    dngb_op_raw(shorter, 1, params);
    list = dngb_op_list(shorter);
    EXPECT_EQ(0, dng_opcodes_find_warp(list.data(), list.size(), &at, &planes));
    EXPECT_EQ(0, dng_warp_parse(list.data(), list.size(), &w));
    EXPECT_EQ(0, w.valid);
    // Count 0 or a list under 20 bytes: nothing.
    DngbOpcodes ok;
    dngb_op_warp(ok, 1, WARP1, 0.5, 0.5);
    // The second argument replaces the count written in the list. The 20 bytes are the 4-byte
    // count and one 16-byte opcode header, the least that can name an opcode.
    list = dngb_op_list(ok, 0);
    EXPECT_EQ(0, dng_opcodes_find_warp(list.data(), list.size(), &at, &planes));
    EXPECT_EQ(0, dng_opcodes_find_warp(list.data(), 19, &at, &planes));
    EXPECT_EQ(0, dng_opcodes_find_warp(nullptr, 0, &at, &planes));
}

// The stored form round-trips: the list rebuilt from a DngWarp parses to the
// same WarpParams as the original list.
TEST(dng_opcodes, WarpStoredFormRoundTrip)
{
    for (uint32_t planes : {1u, 2u, 4u}) {
        SCOPED_TRACE(planes);
        double coef[4][6];
        for (uint32_t k = 0; k < 4; k++)
            for (int j = 0; j < 6; j++)
                coef[k][j] = 0.001 * (k + 1) * (j + 1) - 0.0037 * j;
        DngbOpcodes ops;
        dngb_op_raw(ops, 9, std::vector<uint8_t>(20, 0));
        dngb_op_warp(ops, planes, coef, 0.31, 0.77, 3);
        std::vector<uint8_t> list = dngb_op_list(ops);
        WarpParams direct, rebuilt;
        ASSERT_EQ(0, dng_warp_parse(list.data(), list.size(), &direct));
        DngWarp dw;
        ASSERT_EQ(1, dng_warp_from_opcodes(list.data(), list.size(), &dw));
        EXPECT_EQ(planes, dw.planes);
        // The flags are passed in separately and must be the 3 of the original opcode, or the
        // comparison below fails.
        dng_warp_to_opcodes(&dw, 3, &rebuilt);
        // Neither struct was cleared beforehand, so this also asks both paths to fill the planes
        // that are not in use with the same bytes.
        EXPECT_EQ(0, memcmp(&direct, &rebuilt, sizeof direct));
        EXPECT_EQ(1, rebuilt.valid);
        // Planes beyond the count must be zero bytes in the stored form; with four planes there
        // are none to check.
        for (uint32_t k = planes; k < 4; k++)
            for (int i = 0; i < 48; i++)
                EXPECT_EQ(0, dw.plane[k][i]);
    }
    DngWarp none;
    memset(&none, 0, sizeof none);
    WarpParams w;
    // The fill pattern keeps leftover memory from passing for the reset values checked below.
    memset(&w, 0x55, sizeof w);
    dng_warp_to_opcodes(&none, 1, &w);
    EXPECT_EQ(0, w.valid);
    EXPECT_EQ(0u, w.planes);
    EXPECT_EQ(-1, w.source_frame);
}

TEST(dng_opcodes, WarpCopyTail)
{
    DngbOpcodes full_ops, radial_ops;
    double full[2][6] = {{1.0, -0.1, 0.02, 0.004, 0.005, 0.006}, {1.0, -0.2, 0.03, 0.007, 0.008, 0.009}};
    dngb_op_warp(full_ops, 2, full, 0.5, 0.5);
    double radial[1][6] = {{1.0, -0.1, 0.02, 0, 0, 0}};
    dngb_op_warp(radial_ops, 1, radial, 0.5, 0.5);
    std::vector<uint8_t> lf = dngb_op_list(full_ops), lr = dngb_op_list(radial_ops);
    DngWarp f, r;
    ASSERT_EQ(1, dng_warp_from_opcodes(lf.data(), lf.size(), &f));
    ASSERT_EQ(1, dng_warp_from_opcodes(lr.data(), lr.size(), &r));
    EXPECT_EQ(0, dng_warp_is_radial(&f));
    EXPECT_EQ(1, dng_warp_is_radial(&r));
    // The tail is kr3, kt0 and kt1. The first three coefficients of plane 0 are the same in both
    // warps, so after the copy the whole 48 bytes must match.
    dng_warp_copy_tail(&r, &f);
    EXPECT_EQ(0, dng_warp_is_radial(&r));
    EXPECT_EQ(1u, r.planes) << "only planes present in both";
    EXPECT_EQ(0, memcmp(r.plane[0], f.plane[0], 48));
    for (int i = 0; i < 48; i++)
        EXPECT_EQ(0, r.plane[1][i]);
    // A warp without planes does not count as radial, although its coefficients are all zero.
    DngWarp empty;
    memset(&empty, 0, sizeof empty);
    EXPECT_EQ(0, dng_warp_is_radial(&empty));
}

TEST(dng_opcodes, SummaryText)
{
    char text[DNG_OPCODE_TEXT_BYTES];
    DngbOpcodes ops;
    dngb_op_gain_map(ops, small_map(0));
    dngb_op_warp(ops, 1, WARP1, 0.5, 0.5);
    dngb_op_raw(ops, 42, {});
    std::vector<uint8_t> list = dngb_op_list(ops);
    dng_opcodes_text(list.data(), list.size(), text, sizeof text);
    // The sizes are 76 + 6 x 4 for the map and 4 + 48 + 16 for the warp. An opcode number without
    // a name is shown as a question mark.
    EXPECT_STREQ("GainMap(100 bytes), WarpRectilinear(68 bytes), ?(0 bytes)", text);
    // The declared count limits the text.
    list = dngb_op_list(ops, 2);
    dng_opcodes_text(list.data(), list.size(), text, sizeof text);
    EXPECT_STREQ("GainMap(100 bytes), WarpRectilinear(68 bytes)", text);
    // Every name, 14 opcodes: cut to the 160-byte field.
    DngbOpcodes all;
    for (uint32_t id = 1; id <= 14; id++)
        dngb_op_raw(all, id, std::vector<uint8_t>(4, 0));
    list = dngb_op_list(all);
    dng_opcodes_text(list.data(), list.size(), text, sizeof text);
    const std::string full =
        "WarpRectilinear(4 bytes), WarpFisheye(4 bytes), FixVignetteRadial(4 bytes), "
        "FixBadPixelsConstant(4 bytes), FixBadPixelsList(4 bytes), TrimBounds(4 bytes), MapTable(4 bytes), "
        "MapPolynomial(4 bytes), GainMap(4 bytes), DeltaPerRow(4 bytes), DeltaPerColumn(4 bytes), "
        "ScalePerRow(4 bytes), ScalePerColumn(4 bytes), WarpRectilinear2(4 bytes)";
    // One byte of the field is kept for the terminator, so 159 characters remain and the cut may
    // fall inside a name.
    EXPECT_EQ(full.substr(0, DNG_OPCODE_TEXT_BYTES - 1), text);
    // Empty for null, short or count-0 lists; a header that runs past the list
    // still names its opcode when the header itself fits.
    dng_opcodes_text(nullptr, 0, text, sizeof text);
    EXPECT_STREQ("", text);
    dng_opcodes_text(list.data(), 19, text, sizeof text);
    EXPECT_STREQ("", text);
    std::vector<uint8_t> zero = dngb_op_list(all, 0);
    dng_opcodes_text(zero.data(), zero.size(), text, sizeof text);
    EXPECT_STREQ("", text);
    DngbOpcodes cut;
    // The header claims 500 bytes where 8 follow. Its opcode is named with the claimed size, but
    // the next one would start at 4 + 16 + 500 = 520, past the end of a 52-byte list, so the warp
    // is missing from the text.
    dngb_op_raw(cut, 9, std::vector<uint8_t>(8, 0), 0, 500);
    dngb_op_raw(cut, 1, std::vector<uint8_t>(8, 0));
    list = dngb_op_list(cut);
    dng_opcodes_text(list.data(), list.size(), text, sizeof text);
    EXPECT_STREQ("GainMap(500 bytes)", text);
    char tiny[5];
    list = dngb_op_list(ops);
    dng_opcodes_text(list.data(), list.size(), tiny, sizeof tiny);
    EXPECT_STREQ("Gain", tiny);
}

// dng_parse hands the three lists of the raw IFD to the parsers and keeps
// what a truncated list gave.
TEST(dng_opcodes, ParsedIntoDngInfo)
{
    DngbSpec s;
    ASSERT_TRUE(dngb_preset("full", &s));
    DngbOpcodes ops;
    dngb_op_gain_map(ops, small_map(0));
    dngb_op_gain_map(ops, small_map(1));
    std::vector<uint8_t> l2 = dngb_op_list(ops);
    // The cut takes 3 bytes of the second map's last gain. Its header is whole, so the text names
    // two maps while one is held, and dng_parse as a whole still succeeds.
    l2.resize(l2.size() - 3);
    s.opcode_list[1] = l2;
    std::vector<uint8_t> f = dngb_build(s);
    DngInfo d;
    char err[256];
    ASSERT_EQ(0, dng_parse(f.data(), f.size(), &d, err, sizeof err)) << err;
    EXPECT_EQ(1u, d.gain_maps.n_maps);
    EXPECT_EQ((u32)l2.size(), d.opcode_list_bytes[1]);
    EXPECT_STREQ("GainMap(100 bytes), GainMap(100 bytes)", d.opcode_list_text[1]);
    // The replaced list has no warp in it, so this one comes from the preset and shows that damage
    // in one list does not stop the reading of another.
    EXPECT_EQ(1, d.warp.valid);
    dng_info_free(&d);
    // Freeing also clears the count and the pointers, which is what lets the second call below
    // find nothing to free.
    EXPECT_EQ(0u, d.gain_maps.n_maps);
    EXPECT_EQ(nullptr, d.gain_maps.maps[0].gains);
    dng_info_free(&d);  // twice is harmless
    dng_info_free(nullptr);
}
