// Value tables of the frame tags: the double-to-rational rule, the tag
// template's layout, ExposureTime reduction, EXIF dates, SMPTE timecodes,
// the private timecode text, the black level of a bit-depth table, and the
// opcode lists against values worked out apart from this code
// (tests/data/lirvo_tags).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "core/container/dng/dng_info.h"
#include "core/container/dng/dng_opcodes.h"
#include "core/container/lirvo/lirvo_tags.h"
#include "core/container/lirvo/lirvo_tags_internal.h"
#include "core/develop/gain_map.h"
#include "tests/container/lirvo/lirvo_tags_util.h"

using vxtest::find_tag;
using vxtest::TagFrame;
using vxtest::tags_spec;
using vxtest::tiff_tags;

TEST(lirvo_tags_values, DoubleToRational)
{
    struct Case {
        double v;
        int is_signed;
        i64 num, den;
    } cases[] = {
        {0.5493230223655701, 0, 9216111, 16777216},  // a float value: 2^24 makes it whole
        {1.0 / 3, 0, 333333, 1000000},
        {1e-7, 0, 0, 1},
        {-2.5, 1, -5, 2},
        {-2.5, 0, 0, 1},
        {0.0, 1, 0, 1},
        {NAN, 1, 0, 1},
        {INFINITY, 0, 0, 1},
        {-INFINITY, 1, 0, 1},
        {72, 0, 72, 1},
        {0.75, 0, 3, 4},
        {1.7999999523162842, 0, 7549747, 4194304},  // f32 1.8: a power of two makes it whole
        {4294967295.0, 0, 4294967295, 1},
        {4294967296.0, 0, 4294967295, 1},  // beyond the limit: saturates
        {2147483648.0, 1, 2147483647, 1},
        {-1e300, 1, -2147483647, 1},
        {123.456, 0, 15432, 125},  // 123456000/1000000 reduced
        {6.643856189774724, 1, 415241, 62500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.v << (c.is_signed ? " signed" : " unsigned"));
        i64 n = -99, d = -99;
        tag_double_to_rational(c.v, c.is_signed, &n, &d);
        EXPECT_EQ(n, c.num);
        EXPECT_EQ(d, c.den);
    }
}

TEST(lirvo_tags_values, TemplateLayoutAndLimit)
{
    TagTemplate t{};
    const u32 one = 1, two[2] = {7, 8};
    tag_add_ascii(&t, TAG_IFD_MAIN, 271, "Make5", 5);  // 6 bytes with the NUL
    tag_add_short(&t, TAG_IFD_GPS, 5, &one, 1);
    tag_add_long(&t, TAG_IFD_EXIF, 33434, two, 2);
    tag_add_short(&t, TAG_IFD_MAIN, 256, two, 2);
    tag_add_ascii(&t, TAG_IFD_MAIN, 305, "odd", 3);
    u8 *out = nullptr;
    u64 bytes = 0, cap = 0;
    ASSERT_EQ(tag_template_write(&t, &out, &bytes, &cap), 0);
    // Main: 256, 271, 305, ExifIFD, GPSInfo (5 entries) at 8; EXIF at
    // 12 x 5 + 14 = 74, GPS after it at 74 + 18 = 92; values from 110.
    EXPECT_EQ(vx_le16(out + 8), 5);
    EXPECT_EQ(vx_le16(out + 10), 256);
    EXPECT_EQ(vx_le16(out + 10 + 12 * 3), 34665);
    EXPECT_EQ(vx_le32(out + 10 + 12 * 3 + 8), 74u);
    EXPECT_EQ(vx_le32(out + 10 + 12 * 4 + 8), 92u);
    EXPECT_EQ(vx_le16(out + 74), 1);
    EXPECT_EQ(vx_le16(out + 92), 1);
    // Values longer than 4 bytes in entry order, each at an even offset:
    // Make at 110 (6 bytes), the EXIF LONG pair at 116; "odd" (4 bytes) is
    // inline.
    EXPECT_EQ(vx_le32(out + 10 + 12 + 8), 110u);
    EXPECT_EQ(memcmp(out + 110, "Make5", 6), 0);
    EXPECT_EQ(vx_le32(out + 76 + 8), 116u);
    EXPECT_EQ(memcmp(out + 10 + 24 + 8, "odd", 4), 0);
    EXPECT_EQ(bytes, 124u);
    const auto tags = tiff_tags(out, bytes);
    EXPECT_EQ(tags.size(), 7u);
    ASSERT_TRUE(find_tag(tags, "IFD0.EXIF", 33434));
    EXPECT_EQ(find_tag(tags, "IFD0.EXIF", 33434)->num(1), 8);
    ASSERT_TRUE(find_tag(tags, "IFD0.GPS", 5));
    free(out);
    out = nullptr;
    cap = 0;
    tag_template_free(&t);

    // A 129th entry overflows, and so do the pointer entries of a full
    // template.
    TagTemplate full{};
    for (int i = 0; i < 129; i++)
        tag_add_short(&full, TAG_IFD_MAIN, (u16)(300 + i), &one, 1);
    EXPECT_EQ(full.n_entries, 128);
    EXPECT_EQ(full.overflow, 1);
    EXPECT_EQ(tag_template_write(&full, &out, &bytes, &cap), -1);
    tag_template_free(&full);
    TagTemplate edge{};
    for (int i = 0; i < 128; i++)
        tag_add_short(&edge, i < 127 ? TAG_IFD_MAIN : TAG_IFD_EXIF, (u16)(300 + i), &one, 1);
    EXPECT_EQ(edge.overflow, 0);
    EXPECT_EQ(tag_template_write(&edge, &out, &bytes, &cap), -1);
    tag_template_free(&edge);
    // Seventeen rationals are refused.
    TagTemplate r{};
    double v[17] = {};
    tag_add_rational(&r, TAG_IFD_MAIN, 50714, TIFF_RATIONAL, v, 17);
    EXPECT_EQ(r.overflow, 1);
    EXPECT_EQ(r.n_entries, 0);
    tag_template_free(&r);
    free(out);
}

TEST(lirvo_tags_values, ExposureTimeReduction)
{
    struct Case {
        i64 ns;
        u32 num, den;
    } cases[] = {
        {10000000, 1, 100},
        {1000000001, 1000000001, 1000000000},
        {5000000001, 500000000, 100000000},          // one division by 10
        {123456789012345, 2469135780, 20000},        // gcd 5, then four divisions
        {1000000000000000000, 1000000000, 1},        // whole seconds: no division
        {4294967296000000001, 4294967295, 1},        // divided down to den 1, then saturated
    };
    LwClipSpec s = tags_spec();
    s.frames = 6;
    s.meta_frame_fields.resize(6);
    for (int i = 0; i < 6; i++)
        s.meta_frame_fields[i].add(1, &cases[i].ns, 8);
    TagFrame t(s);
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(cases[i].ns);
        t.load(i);
        ASSERT_EQ(t.f.tags_built, 1) << t.f.error;
        const auto tags = tiff_tags(t.f.tiff, t.f.tiff_bytes);
        const vxtest::TiffTag *e = find_tag(tags, "IFD0.EXIF", 33434);
        ASSERT_TRUE(e);
        EXPECT_EQ(vx_le32(e->value.data()), cases[i].num);
        EXPECT_EQ(vx_le32(e->value.data() + 4), cases[i].den);
        const vxtest::TiffTag *sv = find_tag(tags, "IFD0.EXIF", 37377);
        ASSERT_TRUE(sv);
        EXPECT_NEAR(sv->num(), -std::log2(cases[i].ns / 1e9), 1e-5);
    }
}

TEST(lirvo_tags_values, ExifDates)
{
    // Expected texts from `date -u -d @SECONDS '+%Y:%m:%d %H:%M:%S'`.
    struct Case {
        i64 ns;
        const char *text;
    } cases[] = {
        {0, "1970:01:01 00:00:00"},
        {-1, "1969:12:31 23:59:59"},
        {-86401000000000, "1969:12:30 23:59:59"},
        {-86400999999999, "1969:12:30 23:59:59"},
        {-2208988800000000000, "1900:01:01 00:00:00"},
        {-2203891201000000000, "1900:02:28 23:59:59"},
        {-2203891200000000000, "1900:03:01 00:00:00"},
        {951782400000000000, "2000:02:29 00:00:00"},
        {951868799999999999, "2000:02:29 23:59:59"},
        {1709251199000000000, "2024:02:29 23:59:59"},
        {1709251200000000000, "2024:03:01 00:00:00"},
        {946684799000000000, "1999:12:31 23:59:59"},
        {946684800000000000, "2000:01:01 00:00:00"},
        {1704067199500000000, "2023:12:31 23:59:59"},
        {4102444800000000000, "2100:01:01 00:00:00"},
        {INT64_MIN, "1677:09:21 00:12:43"},
        {INT64_MAX, "2262:04:11 23:47:16"},
    };
    for (const Case &c : cases) {
        char out[24];
        lirvo_exif_date(c.ns, out);
        EXPECT_STREQ(out, c.text) << c.ns;
    }
}

namespace {

// A one-frame clip with the given frame rate and header field 4176 (empty:
// none).
LwClipSpec rate_spec(u32 num, u32 den, const std::vector<u8> &tc)
{
    LwClipSpec s = tags_spec();
    s.frames = 1;
    s.hdr.nominal_num = num;
    s.hdr.nominal_den = den;
    if (tc.empty())
        vxtest::drop_field(s.header_fields, 4176);
    else
        s.header_fields.add(4176, tc.data(), (u16)tc.size());
    return s;
}

std::vector<u8> tc_field(u32 start, int source, int bytes = 8)
{
    std::vector<u8> v(bytes, 0);
    vx_put_le32(v.data(), start);
    if (bytes > 5)
        v[5] = (u8)source;
    return v;
}

}  // namespace

TEST(lirvo_tags_values, TimecodeBytes)
{
    // d = slot + start; hours d / (3600 rate), minutes, seconds, frames
    // fmod(d, rate). 30000/1001 at 01:00:00:00 (107892 frames) is still in
    // hour 0: 3600 x 29.97 = 107892.1. Without a start the slot alone is
    // counted in single precision from hour 1. Hours are a time of day.
    struct Case {
        u32 num, den;
        i64 start;  // -1: no field 4176
        i64 slot;
        u8 bcd[4];
    } cases[] = {
        {24, 1, 86400, 1000, {0x16, 0x41, 0x00, 0x01}},
        {25, 1, 90000, 12345, {0x20, 0x13, 0x08, 0x01}},
        {30000, 1001, 107892, 0, {0x29, 0x59, 0x59, 0x00}},
        {30000, 1001, 107892, 1800, {0x01, 0x00, 0x01, 0x01}},
        {24, 1, 0, 4320007, {0x07, 0x00, 0x00, 0x02}},   // hour 50 shows as 02
        {24, 1, 0, 10627205, {0x05, 0x00, 0x00, 0x03}},  // hour 123 shows as 03
        // A time-of-day start just before midnight rolls over to hour 0.
        {30, 1, 2591970, 29, {0x29, 0x59, 0x59, 0x23}},
        {30, 1, 2591970, 30, {0x00, 0x00, 0x00, 0x00}},
        {30, 1, 2591970, 1861, {0x01, 0x01, 0x01, 0x00}},
        {25, 1, -1, 2069999, {0x24, 0x59, 0x59, 0x23}},  // hour 1 + 23 hours
        {25, 1, -1, 2070000, {0x00, 0x00, 0x00, 0x00}},
        {24, 1, -1, 0, {0x00, 0x00, 0x00, 0x01}},
        {25, 1, -1, 90061, {0x11, 0x02, 0x00, 0x02}},
        {30000, 1001, -1, 1798, {0x29, 0x59, 0x00, 0x01}},
        {30000, 1001, -1, 107892, {0x29, 0x59, 0x59, 0x01}},
        {0, 1, 86400, 5, {0, 0, 0, 0}},  // no rate: nothing
        {24, 0, 86400, 5, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.num << "/" << c.den << " start " << c.start << " slot " << c.slot);
        LwClipSpec s = rate_spec(c.num, c.den, c.start < 0 ? std::vector<u8>() : tc_field((u32)c.start, 1));
        vxtest::Clip clip(s);
        ASSERT_EQ(clip.open(), 0);
        u8 out[8];
        memset(out, 0xEE, 8);
        lirvo_timecode_bcd(&clip.r, c.slot, out);
        const u8 want[8] = {c.bcd[0], c.bcd[1], c.bcd[2], c.bcd[3], 0, 0, 0, 0};
        EXPECT_EQ(memcmp(out, want, 8), 0) << std::hex << (int)out[0] << " " << (int)out[1] << " " << (int)out[2]
                                           << " " << (int)out[3];
    }
}

TEST(lirvo_tags_values, TimecodeText)
{
    static const char brand[11] = "orvistudio";
    struct Case {
        u32 num, den;
        std::vector<u8> tc;
        int capacity;
        const char *text;  // null: result 0
    } cases[] = {
        {30, 1, tc_field(108000, 1), 96, "TimecodeSource:1\nTimecodeStart:108000\n"},
        {25, 1, tc_field(5, 0), 96, "TimecodeSource:0\nTimecodeStart:90000\n"},  // source 0: the rate's hour
        {30000, 1001, tc_field(7, 0), 96, "TimecodeSource:0\nTimecodeStart:108000\n"},
        {30, 1, tc_field(4294967295u, 2), 96, "TimecodeSource:2\nTimecodeStart:4294967295\n"},
        {30, 1, tc_field(108000, 1), 50, "TimecodeSource:1\nTimecodeStart:108000\n"},  // 11 + 38 + NUL
        {30, 1, tc_field(108000, 1), 49, nullptr},
        {30, 1, tc_field(108000, 1), 11, nullptr},
        {30, 1, tc_field(108000, 1, 5), 96, nullptr},  // shorter than 6 bytes
        {30, 1, {}, 96, nullptr},
        {30, 0, tc_field(108000, 1), 96, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.num << "/" << c.den << " capacity " << c.capacity);
        vxtest::Clip clip(rate_spec(c.num, c.den, c.tc));
        ASSERT_EQ(clip.open(), 0);
        char out[128];
        memset(out, 'x', sizeof out);
        const int n = lirvo_timecode_text(&clip.r, out, c.capacity);
        if (!c.text) {
            EXPECT_EQ(n, 0);
            continue;
        }
        ASSERT_EQ(n, 11 + (int)strlen(c.text));
        EXPECT_EQ(memcmp(out, brand, 11), 0);
        EXPECT_EQ(std::string(out + 11, n - 11), c.text);
        // The DNG reader takes it back.
        DngInfo d{};
        ASSERT_EQ(dng_private_text_parse((const u8 *)out, (u64)n, &d), 1);
        EXPECT_EQ(d.timecode_source, c.tc[5]);
    }
}

namespace {

// The lines of tests/data/lirvo_tags/warp_values.txt by case name.
std::map<std::string, std::vector<double>> warp_values()
{
    std::map<std::string, std::vector<double>> out;
    std::ifstream in(vxtest::source("tests/data/lirvo_tags/warp_values.txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        ls.imbue(std::locale::classic());
        std::string name;
        ls >> name;
        std::vector<double> v;
        double x;
        while (ls >> x)
            v.push_back(x);
        out[name] = v;
    }
    return out;
}

void expect_coefficients(const std::vector<double> &want, double v, const double coef[6], float cx, float cy)
{
    ASSERT_EQ(want.size(), 9u);
    EXPECT_NEAR(v, want[0], 1e-12);
    for (int i = 0; i < 6; i++)
        EXPECT_NEAR(coef[i], want[1 + i], 1e-9 * (1 + std::fabs(want[1 + i]))) << i;
    EXPECT_EQ(cx, (float)want[7]);
    EXPECT_EQ(cy, (float)want[8]);
}

}  // namespace

TEST(lirvo_tags_values, WarpCoefficientsAgainstTheReference)
{
    const auto ref = warp_values();
    ASSERT_EQ(ref.size(), 6u) << "tests/data/lirvo_tags/warp_values.txt";
    struct Lens {
        const char *name;
        float intr[5], dist[5];
        int w, h, cw, ch, aw;
    } lenses[] = {
        {"lens_full", {1500, 2000, 1500, 0, 0}, {0.1f, -0.05f, 0.01f, 0.001f, -0.0005f}, 4000, 3000, 4000, 3000, 4000},
        {"lens_barrel", {1800, 1990, 1510, 0, 0}, {-0.08f, 0.02f, 0, 0, 0}, 4000, 3000, 4000, 3000, 4000},
        {"lens_crop", {1500, 2016, 1126, 0, 0}, {0.05f, -0.01f, 0.002f, 0.0005f, 0.0002f}, 4000, 3000, 4000, 2252, 4032},
        {"lens_nofit", {100, 64, 32, 0, 0}, {50, 0, 0, 0, 0}, 128, 64, 128, 64, 128},
    };
    for (const Lens &l : lenses) {
        SCOPED_TRACE(l.name);
        double coef[6];
        float cx, cy;
        ASSERT_EQ(warp_from_lens(l.intr, l.dist, l.w, l.h, l.cw, l.ch, l.aw, coef, &cx, &cy), 0);
        const std::vector<double> &want = ref.at(l.name);
        // The zoom on its own: warp_fit_zoom with the moved principal point.
        double fit[6] = {1, l.dist[0], l.dist[1], l.dist[2], l.dist[3], l.dist[4]};
        const double s = (double)l.cw / l.aw;
        const double v = warp_fit_zoom(fit, l.intr[0] * s, cx, cy, l.w, l.h);
        expect_coefficients(want, v == 0 ? -1 : v, coef, cx, cy);
        EXPECT_EQ(fit[0], v == 0 ? 1 : v);
    }
    struct Coef {
        const char *name;
        float a[6];
        int w, h, cw, ch;
    } coefs[] = {
        {"coef_full", {1.0f, 0.1f, -0.05f, 0.01f, 0.001f, -0.002f}, 4000, 3000, 4000, 3000},
        {"coef_crop", {1.0f, 0.1f, -0.05f, 0.01f, 0.001f, -0.002f}, 4001, 3001, 3840, 2160},
    };
    for (const Coef &c : coefs) {
        SCOPED_TRACE(c.name);
        double coef[6];
        float cx, cy;
        ASSERT_EQ(warp_from_coefficients(c.a, c.w, c.h, c.cw, c.ch, coef, &cx, &cy), 0);
        expect_coefficients(ref.at(c.name), 0, coef, cx, cy);
    }
    // Values that give no warp.
    double coef[6];
    float cx, cy;
    const float ok5[5] = {100, 50, 30, 0, 0}, zero5[5] = {};
    EXPECT_EQ(warp_from_lens(ok5, zero5, 100, 60, 100, 60, 0, coef, &cx, &cy), -1);
    const float nan5[5] = {NAN, 50, 30, 0, 0};
    EXPECT_EQ(warp_from_lens(nan5, zero5, 100, 60, 100, 60, 100, coef, &cx, &cy), -1);
    const float neg5[5] = {-100, 50, 30, 0, 0};
    EXPECT_EQ(warp_from_lens(neg5, zero5, 100, 60, 100, 60, 100, coef, &cx, &cy), -1);
}

TEST(lirvo_tags_values, WarpOpcodeReadsBack)
{
    struct Case {
        double coef[6];
        float cx, cy;
        int w, h;
        double want_kr0, want_cx, want_cy;
    } cases[] = {
        {{0.9, 0.1, -0.02, 0.003, 0.0004, -0.0005}, 1999.5f, 1500, 4000, 3000, 0.9, 1999.5 / 3999, 1500.0 / 2999},
        {{0, 0, 0, 0, 0, 0}, 0, 0, 4000, 3000, 1, 2000.0 / 3999, 1500.0 / 2999},  // kr0 0 is 1; 0 is the middle
        {{1, 0, 0, 0, 0, 0}, -5, 9000, 100, 50, 1, 0, 1},                         // clamped
    };
    for (const Case &c : cases) {
        u8 list[88];
        ASSERT_EQ(dng_opcode_warp(list, c.coef, c.cx, c.cy, c.w, c.h), 88);
        WarpParams w;
        ASSERT_EQ(dng_warp_parse(list, 88, &w), 0);
        EXPECT_EQ(w.valid, 1);
        EXPECT_EQ(w.planes, 1u);
        EXPECT_EQ(w.flags, 1u);
        EXPECT_EQ(w.kr[0][0], c.want_kr0);
        EXPECT_EQ(w.kr[0][3], c.coef[3]);
        EXPECT_EQ(w.kt[0][1], c.coef[5]);
        EXPECT_DOUBLE_EQ(w.cx, c.want_cx);
        EXPECT_DOUBLE_EQ(w.cy, c.want_cy);
        char text[DNG_OPCODE_TEXT_BYTES];
        dng_opcodes_text(list, 88, text, sizeof text);
        EXPECT_STREQ(text, "WarpRectilinear(68 bytes)");
    }
}

TEST(lirvo_tags_values, GainMapsFollowThePattern)
{
    // Three columns by two rows; gains 10 x point + colour.
    std::vector<float> gains(6 * 4);
    for (int k = 0; k < 6; k++)
        for (int c = 0; c < 4; c++)
            gains[4 * k + c] = (float)(10 * k + c);
    // (top, left) of red, green beside red, green beside blue, blue.
    const int pos[4][4][2] = {{{0, 0}, {0, 1}, {1, 0}, {1, 1}},
                              {{0, 1}, {0, 0}, {1, 1}, {1, 0}},
                              {{1, 0}, {1, 1}, {0, 0}, {0, 1}},
                              {{1, 1}, {1, 0}, {0, 1}, {0, 0}}};
    for (int cfa = 0; cfa < 4; cfa++) {
        SCOPED_TRACE(cfa);
        std::vector<u8> list(dng_opcodes_gain_maps_bytes(3, 2));
        ASSERT_EQ(list.size(), 4u + 4 * (16 + 76 + 24));
        ASSERT_EQ(dng_opcodes_gain_maps(list.data(), 3, 2, 400, 200, 400, 300, cfa, gains.data()), list.size());
        GainMapSet set;
        ASSERT_EQ(dng_gainmaps_parse(list.data(), list.size(), &set), 0);
        ASSERT_EQ(set.n_maps, 4u);
        int order[4];
        EXPECT_EQ(dng_gainmap_cfa4_order(&set, order), 1);
        for (int j = 0; j < 4; j++) {
            const GainMap &m = set.maps[j];
            EXPECT_EQ(m.top, (u32)pos[cfa][j][0]);
            EXPECT_EQ(m.left, (u32)pos[cfa][j][1]);
            EXPECT_EQ(m.bottom, 200u - m.top);
            EXPECT_EQ(m.right, 400u - m.left);
            EXPECT_EQ(m.map_points_v, 2u);
            EXPECT_EQ(m.map_points_h, 3u);
            EXPECT_DOUBLE_EQ(m.map_spacing_v, 200.0 / 1 / 300);
            EXPECT_DOUBLE_EQ(m.map_spacing_h, 400.0 / 2 / 400);
            EXPECT_DOUBLE_EQ(m.map_origin_v, 50.0 / 300);
            EXPECT_EQ(m.map_origin_h, 0.0);
            EXPECT_EQ(m.gains[5], 50.0f + j);
        }
        dng_gainmaps_free(&set);
    }
    EXPECT_EQ(dng_opcodes_gain_maps(nullptr, 1, 2, 400, 200, 400, 300, 0, gains.data()), 0u);
    EXPECT_EQ(dng_opcodes_gain_maps(nullptr, 3, 2, 400, 200, 400, 300, 4, gains.data()), 0u);
}

// The black level of a bit-depth table on its code scale, against the rule
// walked value by value (the control), and with the values probed counted:
// the white comes from the frame head, and a 1-bit table with a white of
// 2^31 - 1 once walked 2^30 values for each black level, seconds on every
// load of the frame (probes 1,073,741,890 a level). Huge whites are checked
// against values worked out apart from this code.
TEST(lirvo_tags_values, BitDepthBlackFindsItsCodeRunByHalving)
{
    auto walked = [](float b, int m, int w) {
        const float q = (float)m / (float)w;
        const long c = std::lroundf(b < 0 ? 0.0f : b > 65535.0f ? 65535.0f : b);
        auto code = [&](long v) { return std::nearbyint((double)((float)v * q)); };
        const double q0 = code(c);
        long lo = c, hi = c;
        while (lo > 0 && code(lo - 1) == q0)
            lo--;
        while (hi < std::max<long>(w, c) && code(hi + 1) == q0)
            hi++;
        return (float)(q0 - (double)q * ((lo + hi) / 2.0 - (double)b));
    };
    struct Case {
        float b;
        int m, w;
        float want;  // NAN: the walk's value
    } cases[] = {
        {64, 255, 1023, 15.8753662109375f},
        {1, 255, 1023, 0},
        {64.5f, 255, 1023, NAN},
        {100, 1, 262140, NAN},
        {65535, 1, 262140, NAN},
        {70000, 1, 262140, NAN},  // above 65535: the run of 65535
        {3000, 15, 1000000, NAN},
        {0.25f, 65535, 1 << 24, NAN},
        {256, 1, 2147483647, -0.24999989569187164f},
        {70000, 1, 2147483647, -0.24996742606163025f},
        {3000, 15, 2000000000, -0.24997751414775848f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "black " << c.b << ", " << c.m << " codes over " << c.w);
        int probes = -1;
        const float got = lirvo_tags_bitdepth_black(c.b, 0, c.m, c.w, &probes);
        EXPECT_EQ(got, std::isnan(c.want) ? walked(c.b, c.m, c.w) : c.want);
        // The value at c, then at most 32 halvings below and above it.
        EXPECT_LE(probes, 65);
    }
    // A logarithmic table takes the plain ratio.
    int probes = -1;
    EXPECT_EQ(lirvo_tags_bitdepth_black(64, 1, 255, 1023, &probes), 16.0f);
    EXPECT_EQ(probes, 0);
}
