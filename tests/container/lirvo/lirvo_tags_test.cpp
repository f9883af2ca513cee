// The DNG description of .lirvo frames built from writer clips: CFA and
// levels, bit depth by decode-table kind, crop, camera modules, opcode
// lists, timecodes, dates, and damaged or missing metadata.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "core/container/dng/dng_info.h"
#include "core/container/lirvo/lirvo_tags.h"
#include "core/container/lirvo/lirvo_tags_internal.h"
#include "core/develop/gain_map.h"
#include "tests/container/lirvo/lirvo_tags_util.h"

using vxtest::find_tag;
using vxtest::TagFrame;
using vxtest::tags_spec;
using vxtest::tiff_tags;

namespace {

// Tags of the frame's template.
std::vector<vxtest::TiffTag> frame_tags(const LirvoFrame &f) { return tiff_tags(f.tiff, f.tiff_bytes); }

// Every built frame: the template parses again and the decoded-sample
// description is one 16-bit strip at offset 0.
void expect_sound(const LirvoFrame &f)
{
    // In a void helper a failed ASSERT returns from this helper only. It keeps the reads of dng16
    // below from running on a frame without tags, but the calling test goes on with its own
    // checks.
    ASSERT_EQ(f.tags_built, 1) << f.error;
    // The template bytes are parsed afresh here, so the check covers what was written into the
    // template and not just the parsed copies the frame carries. The second DngInfo is this
    // helper's own and has to be freed.
    DngInfo again{};
    char err[160] = "";
    EXPECT_EQ(dng_parse(f.tiff, f.tiff_bytes, &again, err, sizeof err), 0) << err;
    dng_info_free(&again);
    const DngInfo &d = f.dng16;
    EXPECT_EQ(d.bits_per_sample, 16);
    EXPECT_EQ(d.strip_count, 1u);
    EXPECT_EQ(d.strip_offsets[0], 0u);
    // Two bytes a sample whatever the bit depth of the frame's own tags: the 128 x 64 preset frame
    // gives 128 x 64 x 2 = 16384 bytes in rows of 256. The u64 cast comes first so that the
    // product is formed in 64 bits.
    EXPECT_EQ(d.strip_byte_counts[0], (u64)f.width * f.height * 2);
    EXPECT_EQ(d.row_bytes, 2u * f.width);
    EXPECT_EQ(d.compression, 1);
    EXPECT_EQ(d.width, f.width);
}

}  // namespace

// Checks frame 0 of the unchanged preset field by field, then loads frame 1 into the same TagFrame
// to see the timecode advance. The other tests change one part of this preset, so a failure here
// usually explains failures further down.
TEST(lirvo_tags, PresetFrameHasTheWholeDescription)
{
    TagFrame t(tags_spec());
    ASSERT_EQ(t.rc, 0) << t.f.error;
    ASSERT_EQ(t.f.decodable, 1);
    expect_sound(t.f);
    const DngInfo &d = t.f.dng;
    EXPECT_EQ(d.width, 128u);
    EXPECT_EQ(d.height, 64u);
    EXPECT_EQ(d.bits_per_sample, 12);
    // A 12-bit description carries a table with one entry for each of its 4096 codes. It is the
    // identity here, so the last entry maps 4095 to itself.
    EXPECT_EQ(d.n_linearization, 4096u);
    EXPECT_EQ(d.linearization[4095], 4095);
    // Colour codes in reading order of the 2 x 2 cell: 0 is red, 1 green and 2 blue.
    const u8 rggb[4] = {0, 1, 1, 2};
    EXPECT_EQ(memcmp(d.cfa_pattern, rggb, 4), 0);
    EXPECT_EQ(t.f.cfa_code, 0);
    EXPECT_EQ(t.f.module_id, -1);
    for (float b : d.black_level)
        EXPECT_EQ(b, 256.0f);
    EXPECT_EQ(d.white_level, 4095.0f);
    // The active area is ordered top, left, bottom, right, so the height of 64 comes before the
    // width of 128. The crop origin and size below are ordered horizontal first.
    const i32 area[4] = {0, 0, 64, 128};
    EXPECT_EQ(memcmp(d.active_area, area, sizeof area), 0);
    // The crop is centred in the active area: (128 - 120) / 2 = 4 across and (64 - 60) / 2 = 2
    // down.
    EXPECT_EQ(d.crop_origin[0], 4.0f);
    EXPECT_EQ(d.crop_origin[1], 2.0f);
    EXPECT_EQ(d.crop_size[0], 120.0f);
    EXPECT_EQ(d.crop_size[1], 60.0f);
    EXPECT_EQ(d.orientation, 6);
    // Compared with a tolerance because a neutral such as 2/3 has no exact binary value.
    EXPECT_NEAR(d.as_shot_neutral[0], 0.5, 1e-6);
    EXPECT_NEAR(d.as_shot_neutral[2], 2.0 / 3, 1e-6);
    EXPECT_EQ(d.baseline_exposure, 1.0);
    EXPECT_EQ(d.illuminant[0], 21);
    EXPECT_EQ(d.color_matrix[0][4], 1.375);
    EXPECT_EQ(d.forward_matrix[1][0], 0.5625);
    EXPECT_STREQ(d.make, "VXMake");
    EXPECT_STREQ(d.unique_camera_model, "VX VX-1");
    EXPECT_STREQ(d.lens_model, "VX Lens 26mm");
    EXPECT_STREQ(d.reel_name, "A001");
    EXPECT_EQ(d.exposure_time, 0.01);
    EXPECT_EQ(d.iso, 400);
    EXPECT_EQ(d.focal_length, 4.5);
    EXPECT_EQ(d.has_gps_position, 1);
    EXPECT_NEAR(d.latitude, 48.8583, 1e-6);
    EXPECT_NEAR(d.longitude, -2.2945, 1e-6);
    EXPECT_NEAR(d.altitude, 35.5, 1e-9);
    EXPECT_EQ(d.has_frame_rate, 1);
    EXPECT_EQ(d.frame_rate_num, 30);
    // Byte 0 counts frames and byte 3 hours, with seconds and minutes between them: this is
    // 01:00:00:00. Frame 1 below differs from it in byte 0 alone.
    const u8 tc0[8] = {0, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(d.timecode, tc0, 8), 0);
    // Four gain maps, the planes of the 2x2 pattern over the whole frame.
    ASSERT_EQ(d.gain_maps.n_maps, 4u);
    EXPECT_EQ(t.f.has_gain_maps, 1);
    int order[4];
    EXPECT_EQ(dng_gainmap_cfa4_order(&d.gain_maps, order), 1);
    // A map ends as far from the far edge as its plane starts from the near one: red sits in row 0
    // and ends at 64 - 0, blue sits in column 1 and ends at 128 - 1 = 127.
    EXPECT_EQ(d.gain_maps.maps[0].bottom, 64u);
    EXPECT_EQ(d.gain_maps.maps[3].right, 128u - 1);
    EXPECT_EQ(d.gain_maps.maps[0].gains[0], 1.0f);      // red of point 0
    // 1.375 + 0.0625 x 19 = 2.5625. The terms are multiples of one sixteenth, which a float holds
    // exactly, so an exact comparison works.
    EXPECT_EQ(d.gain_maps.maps[3].gains[19], 1.375f + 0.0625f * 19);  // blue of point 19
    EXPECT_EQ(t.f.has_warp, 1);
    EXPECT_EQ(d.warp.valid, 1);
    // The next frame's timecode is one frame on.
    t.load(1);
    // The timecode is read from the reloaded frame, so a build that failed must stop the test
    // before the comparison.
    ASSERT_EQ(t.f.tags_built, 1) << t.f.error;
    const u8 tc1[8] = {1, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(t.f.dng.timecode, tc1, 8), 0);
}

// Only the parity of the origin counts. An odd x swaps the columns of the 2 x 2 cell and adds 1 to
// the code; an odd y swaps the rows and adds 2. Origin (3, 5) is odd in both, so the pattern 0 1 1
// 2 turns into 2 1 1 0, the code is 3 and the blacks 10 20 30 40 come out as 40 30 20 10.
TEST(lirvo_tags, CfaAndBlackLevelsFollowTheFrameOrigin)
{
    struct Case {
        u16 ox, oy;
        u8 pattern[4];
        int code;
        float black[4];
    } cases[] = {
        {0, 0, {0, 1, 1, 2}, 0, {10, 20, 30, 40}},
        {1, 0, {1, 0, 2, 1}, 1, {20, 10, 40, 30}},  // RGGB becomes GRBG
        {0, 1, {1, 2, 0, 1}, 2, {30, 40, 10, 20}},
        {3, 5, {2, 1, 1, 0}, 3, {40, 30, 20, 10}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "origin " << c.ox << "," << c.oy);
        LwClipSpec s = tags_spec();
        s.frame.origin_x = c.ox;
        s.frame.origin_y = c.oy;
        // Four different blacks in item 5 show which cell each one ends up in; equal values would
        // hide a wrong order.
        vxtest::put_f32s(s.meta_fields, 5, {10, 20, 30, 40});
        TagFrame t(s);
        ASSERT_EQ(t.rc, 0);
        expect_sound(t.f);
        EXPECT_EQ(memcmp(t.f.dng.cfa_pattern, c.pattern, 4), 0);
        EXPECT_EQ(t.f.cfa_code, c.code);
        // These blacks lie far below the header's 256. Only blacks on a larger scale may shift the
        // white, so the shift has to stay 0.
        EXPECT_EQ(t.f.bit_shift, 0);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(t.f.dng.black_level[i], c.black[i]) << i;
    }
}

// The ratio of the frame's black to the header's gives the shift when it is close to a power of
// two. 4.19 is 4.75 % above 4 and still counts as shift 2, while 4.25 is 6.25 % above and counts
// as no shift, as does 3. The white follows as 4095 << shift, so shift 2 gives 16380. Each shifted
// case is described with 16 bits, even 8190, which would fit in fewer.
TEST(lirvo_tags, PerFrameBlacksOnAFinerScaleShiftTheWhite)
{
    // Header blacks 256, white 4095, 12 significant bits; no per-frame white.
    struct Case {
        float ratio;
        int shift;
        double white;
        int bits;
    } cases[] = {
        {1, 0, 4095, 12},   {2, 1, 8190, 16},     {4, 2, 16380, 16}, {4.19f, 2, 16380, 16},
        {4.25f, 0, 4095, 12}, {8.3f, 3, 32760, 16}, {16, 4, 65520, 16}, {3, 0, 4095, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "ratio " << c.ratio);
        LwClipSpec s = tags_spec();
        const float b = 256 * c.ratio;
        vxtest::put_f32s(s.meta_fields, 5, {b, b, b, b});
        vxtest::drop_field(s.meta_fields, 6);
        // A per-frame white in item 6 would stand in for the header's 4095, and the shift could
        // not be seen in the white level.
        TagFrame t(s);
        expect_sound(t.f);
        EXPECT_EQ(t.f.bit_shift, c.shift);
        EXPECT_EQ(t.f.dng.white_level, (float)c.white);
        EXPECT_EQ(t.f.dng.bits_per_sample, c.bits);
        // The black keeps the frame's own value and is not rounded to the shifted header black:
        // ratio 4.19 gives about 1072.64, not 256 x 4 = 1024.
        EXPECT_NEAR(t.f.dng.black_level[0], b, 1e-3);
    }
}

// The header's bit depth is taken only if the white fits in it. With 12 bits a white of 4095 fits
// and gives 12 bits with a table of 4096 entries, but 4096 is one too many and falls back to 16
// bits without a table. A missing field and a depth of 7 fall back to 16 as well, the latter
// although its white of 100 would fit.
TEST(lirvo_tags, FramesWithoutTableTakeTheHeadersBits)
{
    struct Case {
        int raw_bits;  // header 4109 byte 0; 0: no field
        i32 white;     // per-frame white
        int bits;
        u32 linearization;
    } cases[] = {
        {12, 4095, 12, 4096}, {12, 4096, 16, 0}, {0, 4095, 16, 0}, {16, 4095, 16, 0}, {8, 255, 8, 256}, {7, 100, 16, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "bits " << c.raw_bits << " white " << c.white);
        LwClipSpec s = tags_spec();
        const u8 raw[4] = {(u8)c.raw_bits, 0, 0, 0};
        // A depth of 0 in the case means that the field is absent, so it is dropped from the
        // preset and not written as a zero.
        if (c.raw_bits)
            vxtest::put_field(s.header_fields, 4109, raw, 4);
        else
            vxtest::drop_field(s.header_fields, 4109);
        vxtest::put_u32(s.meta_fields, 6, (u32)c.white);
        TagFrame t(s);
        expect_sound(t.f);
        EXPECT_EQ(t.f.dng.bits_per_sample, c.bits);
        EXPECT_EQ(t.f.dng.n_linearization, c.linearization);
        // Samples the identity table at every 97th entry. For the 16-bit cases the count is 0 and
        // the loop does not run.
        for (u32 i = 0; i < c.linearization; i += 97)
            EXPECT_EQ(t.f.dng.linearization[i], i);
        EXPECT_EQ(t.f.dng.white_level, (float)c.white);
    }
}

// With a decode table the samples are described on the table's scale, so levels, bit depth and
// linearization have to agree with that table. The expected values for kind 1 are computed from
// the shift and code count the frame reports; those for kind 2 are fixed numbers.
TEST(lirvo_tags, DecodeTablesGiveTheirLevelsBitsAndLinearization)
{
    // Kind 1: conditional means of the writer's default noise model; the
    // levels scale by the table's shift.
    {
        LwClipSpec s = tags_spec();
        s.coding.kind = 1;
        s.coding.white_point = 3000;
        TagFrame t(s);
        ASSERT_EQ(t.f.table_kind, 1);
        expect_sound(t.f);
        const int shift = t.f.table_shift, n = t.f.table_codes;
        EXPECT_EQ(t.f.dng.black_level[0], 256.0f * (1 << shift));
        EXPECT_EQ(t.f.dng.white_level, 3000.0f * (1 << shift));
        // The smallest of the depths 8, 10, 12, 14 and 16 whose range holds n codes: 1024 codes
        // still give 10 bits and 1025 give 12.
        EXPECT_EQ(t.f.dng.bits_per_sample, n <= 256 ? 8 : n <= 1024 ? 10 : n <= 4096 ? 12 : n <= 16384 ? 14 : 16);
        ASSERT_EQ(t.f.dng.n_linearization, (u32)n);
        // The count is asserted first because the comparison covers n entries of two bytes each.
        EXPECT_EQ(memcmp(t.f.dng.linearization, t.f.table_linearization, 2 * (size_t)n), 0);
    }
    // Kind 2: 1023 values on 8 bits. A black of 64 shares code 16 with
    // 63..66 (q = 255/1023 in single precision, 64q = 15.953): the black
    // becomes 16 - q x (64.5 - 64) = 15.8753662 on the code scale. A black of
    // 1 shares code 0 with 0..2: 0 - q x (1 - 1) = 0.
    struct Case {
        float b;  // coding B: above 0.5 logarithmic
        float black_in[4];
        float black_out[4];
    } cases[] = {
        {0, {64, 64, 1, 100}, {15.8753662109375f, 15.8753662109375f, 0, 24.8753662109375f}},
        {0, {64.5f, 0, 0, 0}, {16, 0, 0, 0}},
        {1, {64, 64, 64, 64}, {16, 16, 16, 16}},  // logarithmic: round(64 x 255 / 1023)
    };
    // The 0.5 in the expected blacks is the distance from the middle of the values sharing a code.
    // Black 100 shares code 25 with 99..102, whose middle is 100.5, so it becomes 25 - q x 0.5 =
    // 24.8753662. Black 64.5 is itself the middle of 63..66 and stays exactly 16. The logarithmic
    // case has no such correction.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind 2, B " << c.b << ", black " << c.black_in[0]);
        LwClipSpec s = tags_spec();
        s.coding.kind = 2;
        s.coding.bits = 10;
        s.coding.b = c.b;
        s.coding.c = 1023;
        s.coding.d = -8;
        vxtest::put_f32s(s.meta_fields, 5, {c.black_in[0], c.black_in[1], c.black_in[2], c.black_in[3]});
        TagFrame t(s);
        ASSERT_EQ(t.f.table_kind, 2);
        expect_sound(t.f);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(t.f.dng.black_level[i], c.black_out[i]) << i;
        // The white is the last of the 256 codes, not the 1023 of the linear scale, because the
        // levels are given on the code scale.
        EXPECT_EQ(t.f.dng.white_level, 255.0f);
        EXPECT_EQ(t.f.dng.bits_per_sample, 8);
        ASSERT_EQ(t.f.dng.n_linearization, 256u);
        EXPECT_EQ(memcmp(t.f.dng.linearization, t.f.table_linearization, 512), 0);
    }
}

// Three clips are dumped under six settings, each dump in a process of its own, since this process
// could only show the first value it read. A setting of 14 raises the 10-bit and 12-bit clips to
// 14 and leaves the 16-bit one alone. The settings 7, 17 and 12x give the same depths as no
// setting.
TEST(lirvo_tags, MinimumBitsComeFromTheEnvironmentOnce)
{
    // Read once per process: each setting runs the dump tool (all at once).
    struct ClipBits {
        int raw_bits;
        i32 white;
    } clips[] = {{10, 1023}, {12, 4095}, {0, 4095}};
    struct Setting {
        const char *env;
        // One expected depth for each clip, in the order of the clips array, so bits[k] below
        // belongs to clip k.
        int bits[3];
    } settings[] = {
        {"", {10, 12, 16}}, {"14", {14, 14, 16}}, {"16", {16, 16, 16}}, {"7", {10, 12, 16}}, {"17", {10, 12, 16}},
        {"12x", {10, 12, 16}},
    };
    // The clips stay alive to the end of the test: the command holds their paths, and the dumps
    // are written to and read back from their directories.
    std::vector<std::unique_ptr<vxtest::Clip>> written;
    std::string cmd;
    for (int k = 0; k < 3; k++) {
        LwClipSpec s = tags_spec();
        s.frames = 1;
        const u8 raw[4] = {(u8)clips[k].raw_bits, 0, 0, 0};
        if (clips[k].raw_bits)
            vxtest::put_field(s.header_fields, 4109, raw, 4);
        else
            vxtest::drop_field(s.header_fields, 4109);
        vxtest::put_u32(s.meta_fields, 6, (u32)clips[k].white);
        written.push_back(std::make_unique<vxtest::Clip>(s));
        // Adds one background job for each setting, 3 x 6 = 18 in all. An empty setting adds no
        // assignment to its job, so that the default is tested and not an empty value.
        for (size_t e = 0; e < sizeof settings / sizeof settings[0]; e++)
            cmd += std::string(settings[e].env[0] ? "LIRVO_DNG_MIN_BITS=" : "") + settings[e].env + " " +
                   vxtest::bin("lirvo_dump") + " tags " + written[k]->path + " 0 " +
                   written[k]->dir.file("t" + std::to_string(e) + ".tif") + " & ";
    }
    // The closing wait holds the shell until the background dumps have ended, because their files
    // are read straight after. Without operands wait returns 0 whatever the jobs returned, so a
    // dump that failed shows up in the parse below.
    ASSERT_EQ(vxtest::run(cmd + "wait"), 0) << cmd;
    for (int k = 0; k < 3; k++)
        for (size_t e = 0; e < sizeof settings / sizeof settings[0]; e++) {
            SCOPED_TRACE(testing::Message() << "clip " << k << ", LIRVO_DNG_MIN_BITS=" << settings[e].env);
            const std::vector<u8> tif = vxtest::read_file(written[k]->dir.file("t" + std::to_string(e) + ".tif"));
            DngInfo d{};
            ASSERT_EQ(dng_parse(tif.data(), tif.size(), &d, nullptr, 0), 0);
            EXPECT_EQ(d.bits_per_sample, settings[e].bits[k]);
            dng_info_free(&d);
        }
}

// The date is the wall clock moved by the zone: 22:13:20 less 330 minutes is 16:43:20, and plus
// 600 minutes it is 08:13:20 on the next day. With -6000 minutes the clock moves 4 days and 4
// hours back from 2 January 1970, across the epoch to 28 December 1969. Subseconds are nanoseconds
// padded to nine digits, so 1 ns reads 000000001.
TEST(lirvo_tags, DatesOffsetsAndSubseconds)
{
    struct Case {
        i16 tz;
        u64 wall;
        const char *date;
        const char *offset;
        const char *sub;
    } cases[] = {
        {-330, 1700000000123456789ull, "2023:11:14 16:43:20", "-05:30", "123456789"},
        {0, 1700000000123456789ull, "2023:11:14 22:13:20", "Z", "123456789"},
        {600, 1700000000000000001ull, "2023:11:15 08:13:20", "+10:00", "000000001"},
        {-6000, 86400000000000ull, "1969:12:28 20:00:00", "-00:00", "000000000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        LwClipSpec s = tags_spec();
        s.hdr.tz_minutes = c.tz;
        s.hdr.wall_ns = c.wall;
        TagFrame t(s);
        expect_sound(t.f);
        const auto tags = frame_tags(t.f);
        // The lookup result is dereferenced on the next line, so a missing tag has to end the test
        // here.
        ASSERT_TRUE(find_tag(tags, "IFD0", 306));
        EXPECT_EQ(find_tag(tags, "IFD0", 306)->text(), c.date);
        // The EXIF directory repeats the date for the original and the digitised time. The offsets
        // and subseconds below come in threes, one for each of these two and one for the date in
        // IFD0.
        for (u16 tag : {36867, 36868})
            EXPECT_EQ(find_tag(tags, "IFD0.EXIF", tag)->text(), c.date);
        for (u16 tag : {36880, 36881, 36882})
            EXPECT_EQ(find_tag(tags, "IFD0.EXIF", tag)->text(), c.offset);
        for (u16 tag : {37520, 37521, 37522})
            EXPECT_EQ(find_tag(tags, "IFD0.EXIF", tag)->text(), c.sub);
    }
    // -6000 minutes is 100 hours: the hours are taken mod 100 in the offset.
    // Without a wall clock there are no dates at all.
    LwClipSpec s = tags_spec();
    // A wall clock of 0 means that none was recorded. It must not be written as a date in 1970.
    s.hdr.wall_ns = 0;
    TagFrame t(s);
    expect_sound(t.f);
    const auto tags = frame_tags(t.f);
    EXPECT_FALSE(find_tag(tags, "IFD0", 306));
    EXPECT_FALSE(find_tag(tags, "IFD0.EXIF", 36867));
    EXPECT_FALSE(find_tag(tags, "IFD0.EXIF", 37520));
}

// Without header field 4176 there is no recorded start, and counting begins at 01:00:00:00. Frame
// 3 is used so that the frame count shows too: 3 in byte 0 and 1 in byte 3.
TEST(lirvo_tags, TimeCodesWithoutStartBeginAtHourOne)
{
    LwClipSpec s = tags_spec();
    vxtest::drop_field(s.header_fields, 4176);
    TagFrame t(s, 3);
    expect_sound(t.f);
    const u8 tc[8] = {3, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(t.f.dng.timecode, tc, 8), 0);
    EXPECT_EQ(t.f.dng.has_private_timecode, 0);
    // No frame rate: neither TimeCodes nor FrameRate.
    LwClipSpec n = tags_spec();
    // A zero denominator gives no usable rate, and a timecode cannot be counted without one, so
    // both tags are left out.
    n.hdr.nominal_den = 0;
    TagFrame u(n);
    expect_sound(u.f);
    EXPECT_EQ(u.f.dng.has_timecode, 0);
    EXPECT_EQ(u.f.dng.has_frame_rate, 0);
}

// Each case starts from the preset, whose items 17 and 18 give a warp, and changes the sources.
// The expected centre is a pixel position over the width less one, so 64 in a 128-wide frame is 64
// / 127. Sources that are incomplete, not finite or of focal length 0 have to give no warp while
// the rest of the description is still built.
TEST(lirvo_tags, WarpSourcesAndTheSwitchThatTurnsItOff)
{
    struct Case {
        const char *name;
        std::function<void(LwClipSpec &)> change;
        bool warp;
        double cx;  // expected centre fraction (0: not checked)
    } cases[] = {
        {"items 17 and 18", [](LwClipSpec &) {}, true, 64 / 127.0},
        {"4108 byte 0 turns it off", [](LwClipSpec &s) { const u8 v[4] = {0, 1, 1, 1}; s.header_fields.add(4108, v, 4); },
         false, 0},
        {"4108 byte 1 keeps it", [](LwClipSpec &s) { const u8 v[4] = {1, 0, 0, 0}; s.header_fields.add(4108, v, 4); },
         true, 64 / 127.0},
        {"item 33 alone",
         [](LwClipSpec &s) {
             // With item 17 gone the pair 17 and 18 cannot supply the warp, so it has to come from
             // item 33's coefficients.
             vxtest::drop_field(s.meta_fields, 17);
             vxtest::put_f32s(s.meta_fields, 33, {0.7f, 0.01f, 0, 0, 0, 0});
         },
         true, 64 / 127.0},
        {"header lens when an item is missing",
         [](LwClipSpec &s) {
             // Item 17 stays in place with its centre at 64. The expected 40 / 127 shows that the
             // header's lens fields are used together and are not mixed with the item that is
             // left.
             vxtest::drop_field(s.meta_fields, 18);
             vxtest::put_f32s(s.header_fields, 4133, {100, 40, 20, 0, 0});
             vxtest::put_f32s(s.header_fields, 4134, {0.01f, 0, 0, 0, 0});
         },
         true, 40 / 127.0},
        {"nothing", [](LwClipSpec &s) { vxtest::drop_field(s.meta_fields, 17); }, false, 0},
        {"focal length 0", [](LwClipSpec &s) { vxtest::put_f32s(s.meta_fields, 17, {0, 64, 32, 0, 0}); }, false, 0},
        {"non-finite distortion",
         [](LwClipSpec &s) { vxtest::put_f32s(s.meta_fields, 18, {NAN, 0, 0, 0, 0}); }, false, 0},
        {"non-finite coefficients",
         [](LwClipSpec &s) {
             // Item 17 is dropped here too, as otherwise the warp could come from the pair and the
             // infinite coefficient would go untested.
             vxtest::drop_field(s.meta_fields, 17);
             vxtest::put_f32s(s.meta_fields, 33, {INFINITY, 0, 0, 0, 0, 0});
         },
         false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LwClipSpec s = tags_spec();
        c.change(s);
        TagFrame t(s);
        expect_sound(t.f);
        EXPECT_EQ(t.f.has_warp, c.warp ? 1 : 0);
        // 88 bytes is a list holding one rectilinear warp: 4 for the opcode count, 16 for the
        // opcode's header, 4 for the plane count, 48 for six coefficients and 16 for the centre.
        // Without a warp the list is absent and not an empty list with a count of 0.
        EXPECT_EQ(t.f.dng.opcode_list_bytes[DNG_OPCODE_LIST3], c.warp ? 88u : 0u);
        EXPECT_EQ(t.f.dng.warp.valid, c.warp ? 1 : 0);
        if (c.warp) {
            EXPECT_NEAR(t.f.dng.warp.cx, c.cx, 1e-6);
        }
    }
}

// Item 27 of the frame names the module and the blob carries that module's header fields. These
// replace the header's pattern, levels, areas and first colour matrix. What the module does not
// give, such as the second matrix, still comes from the header.
TEST(lirvo_tags, CameraModuleReplacesTheHeadersData)
{
    LwClipSpec s = tags_spec();
    LwFieldList mod;
    mod.bytes = lw_module_fields("tele", 3);  // BGGR, active 64x32, crop 60x28, white 4000, blacks 256
    u8 cm[72];
    // Nine rationals of eight bytes, numerator first. The first is 3 / 2 = 1.5, which is checked
    // below, and the others are 0 / 2.
    for (int i = 0; i < 9; i++) {
        vx_put_le32(cm + 8 * i, (u32)(i == 0 ? 3 : 0));
        vx_put_le32(cm + 8 * i + 4, 2);
    }
    // The matrix has to be added after mod.bytes is assigned, since the assignment would replace
    // it, and before the bytes are taken as the blob's payload.
    mod.add(4112, cm, 72);
    LwBlobSpec b;
    b.kind = 6;
    b.id = 9;
    b.payload = mod.bytes;
    s.blobs.push_back(b);
    s.meta_fields.add_text(27, "tele");
    // Without the frame's own white in item 6 the white has to come from the module's 4000.
    vxtest::drop_field(s.meta_fields, 6);
    TagFrame t(s);
    expect_sound(t.f);
    // The module is reported by the id of its blob, not by its place in a list.
    EXPECT_EQ(t.f.module_id, 9);
    EXPECT_STREQ(t.f.module_name, "tele");
    EXPECT_EQ(t.f.cfa_code, 3);
    EXPECT_EQ(t.f.dng.white_level, 4000.0f);
    const i32 area[4] = {0, 0, 32, 64};
    EXPECT_EQ(memcmp(t.f.dng.active_area, area, sizeof area), 0);
    // The crop is centred in the module's active area, not in the frame
    // (which gave 34, 18 and a crop reaching outside the area).
    EXPECT_EQ(t.f.dng.crop_origin[0], 2.0f);  // (64 - 60) / 2
    EXPECT_EQ(t.f.dng.crop_origin[1], 2.0f);  // (32 - 28) / 2
    EXPECT_EQ(t.f.dng.crop_size[0], 60.0f);
    EXPECT_EQ(t.f.dng.crop_size[1], 28.0f);
    EXPECT_EQ(t.f.dng.color_matrix[0][0], 1.5);
    EXPECT_EQ(t.f.dng.color_matrix[1][4], 1.25);  // the header's second matrix
    // The four gain maps now cover the module's 64 x 32 active area, centred.
    ASSERT_EQ(t.f.dng.gain_maps.n_maps, 4u);
    const GainMap &red = t.f.dng.gain_maps.maps[0];
    // In the module's BGGR pattern red sits at row 1, column 1, so its map starts there and ends
    // at 32 - 1 = 31.
    EXPECT_EQ(red.top, 1u);
    EXPECT_EQ(red.left, 1u);
    EXPECT_EQ(red.bottom, 31u);
    // Origin and spacing are fractions of the 64 x 32 area's place in the 128 x 64 frame: 16 rows
    // above it over 64 is 0.25, and 64 columns over four steps is 16, or 0.125 of the width.
    EXPECT_DOUBLE_EQ(red.map_origin_v, (64 - 32) / 2.0 / 64);
    EXPECT_DOUBLE_EQ(red.map_spacing_h, 64.0 / 4 / 128);
}

// DefaultCropOrigin counts from the active area's corner: the crop is
// centred inside the active area (halves toward zero), and a crop larger
// than the area in either direction becomes the whole area.
TEST(lirvo_tags, DefaultCropLiesInsideTheActiveArea)
{
    // Here active and crop are left, top, right, bottom as in the header, whereas area is top,
    // left, bottom, right as in the tag. For the odd margins (64 - 61) / 2 = 1.5 becomes 1. With
    // no crop the size is the area less one, 63 x 31, and the margin of one halves to 0.
    struct Case {
        const char *name;
        i16 active[4], crop[4];
        i32 area[4];
        float origin[2], size[2];
    };
    // The preset frame is 128 x 64.
    const Case cases[] = {
        {"whole frame active", {0, 0, 128, 64}, {4, 2, 124, 62}, {0, 0, 64, 128}, {4, 2}, {120, 60}},
        {"small active area", {0, 0, 64, 32}, {2, 2, 62, 30}, {0, 0, 32, 64}, {2, 2}, {60, 28}},
        {"odd margins halve toward zero", {0, 0, 64, 32}, {0, 0, 61, 29}, {0, 0, 32, 64}, {1, 1}, {61, 29}},
        {"active rounded down to fours", {0, 0, 67, 35}, {0, 0, 60, 28}, {0, 0, 32, 64}, {2, 2}, {60, 28}},
        {"crop wider than the area", {0, 0, 64, 32}, {0, 0, 100, 20}, {0, 0, 32, 64}, {0, 0}, {64, 32}},
        {"crop taller than the area", {0, 0, 64, 32}, {0, 0, 20, 40}, {0, 0, 32, 64}, {0, 0}, {64, 32}},
        {"area larger than the frame", {0, 0, 256, 128}, {0, 0, 200, 100}, {0, 0, 64, 128}, {0, 0}, {128, 64}},
        {"no crop: active less one", {0, 0, 64, 32}, {0, 0, 0, 0}, {0, 0, 32, 64}, {0, 0}, {63, 31}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LwClipSpec s = tags_spec();
        memcpy(s.hdr.active, c.active, sizeof c.active);
        memcpy(s.hdr.crop, c.crop, sizeof c.crop);
        TagFrame t(s);
        ASSERT_EQ(t.rc, 0) << t.f.error;
        ASSERT_EQ(t.f.tags_built, 1) << t.f.error;
        const DngInfo &d = t.f.dng;
        EXPECT_EQ(memcmp(d.active_area, c.area, sizeof c.area), 0);
        EXPECT_EQ(d.crop_origin[0], c.origin[0]);
        EXPECT_EQ(d.crop_origin[1], c.origin[1]);
        EXPECT_EQ(d.crop_size[0], c.size[0]);
        EXPECT_EQ(d.crop_size[1], c.size[1]);
        // Inside the area in both directions.
        EXPECT_LE(d.crop_origin[0] + d.crop_size[0], (float)(c.area[3] - c.area[1]));
        // The area's height is bottom less top, entries 2 and 0. The origin is relative to the
        // area's corner, so the crop's end is compared with the size and not with the bottom edge.
        EXPECT_LE(d.crop_origin[1] + d.crop_size[1], (float)(c.area[2] - c.area[0]));
    }
}

// With a crop mode in header field 4208 the aspect crop keeps the active
// area's shape: the frame's width by the height that shape gives, or, for an
// area wider than the frame, the width worked out from the frame's height
// (both rounded half away from zero to multiples of four). The gain maps end
// at it.
TEST(lirvo_tags, AspectCropKeepsTheActiveAreasShape)
{
    // The columns acw and ach are the expected width and height. They may exceed the frame: an
    // area of 96 x 80 in a 128 x 64 frame gives 128 x 108, since the width is kept and the height
    // follows from the shape.
    struct Case {
        const char *name;
        int mode;  // 4208 byte; -1: no field
        u16 height;
        i16 active[4];
        int acw, ach;
    };
    const Case cases[] = {
        {"no field: the active area", -1, 64, {0, 0, 96, 40}, 96, 40},
        {"mode 0: the active area", 0, 64, {0, 0, 96, 40}, 96, 40},
        {"narrower area: the frame's width", 1, 64, {0, 0, 96, 80}, 128, 108},  // 128 x 80 / 96 = 106.7
        {"wider area: from the frame's height", 1, 64, {0, 0, 400, 100}, 256, 64},
        // 60 x 196 / 24 = 490 exactly: 122.5 fours, rounded away from zero.
        {"wider area, a half of four", 1, 60, {0, 0, 196, 24}, 492, 60},
        // 128 x 60 / 100 = 76.8: 19.2 fours.
        {"narrower area, rounded to fours", 2, 64, {0, 0, 100, 60}, 128, 76},
        {"the frame's own shape", 1, 64, {0, 0, 256, 128}, 128, 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LwClipSpec s = tags_spec();
        s.frame.height = c.height;
        memcpy(s.hdr.active, c.active, sizeof c.active);
        // Mode -1 leaves the field out. The frame reports mode 0 for it, the same as for a field
        // that holds 0.
        if (c.mode >= 0) {
            const u8 v[4] = {(u8)c.mode, 0, 0, 0};
            s.header_fields.add(4208, v, 4);
        }
        TagFrame t(s);
        expect_sound(t.f);
        EXPECT_EQ(t.f.crop_mode, c.mode > 0 ? c.mode : 0);
        EXPECT_EQ(t.f.aspect_crop_w, c.acw);
        EXPECT_EQ(t.f.aspect_crop_h, c.ach);
        // The comparisons bind before the question mark, so the flag is 1 if either side is
        // smaller than the frame. 96 x 40 sets it. 256 x 64 does not, because a crop larger than
        // the frame takes nothing away.
        EXPECT_EQ(t.f.crop_differs, c.acw < 128 || c.ach < c.height ? 1 : 0);
        ASSERT_EQ(t.f.dng.gain_maps.n_maps, 4u);
        const GainMap &red = t.f.dng.gain_maps.maps[0];
        // The far edges are measured from the aspect crop and not from the frame, so with a
        // 256-wide crop the map runs past the frame's 128 columns.
        EXPECT_EQ(red.right, (u32)c.acw - red.left);
        EXPECT_EQ(red.bottom, (u32)c.ach - red.top);
    }
}

// Four ways to end without tags. In each of them tags_built is 0, and where the cause lies in the
// tags the error text names it. Samples can still be decodable without a description, as the case
// without a header shows.
TEST(lirvo_tags, FailuresLeaveTheTagsUnbuilt)
{
    {
        LwClipSpec s = tags_spec();
        // Without a header the camera's static data is unknown, but the frame itself reads well:
        // the call returns 0 and the frame stays decodable.
        s.header = false;
        TagFrame t(s);
        EXPECT_EQ(t.rc, 0);
        EXPECT_EQ(t.f.decodable, 1);
        EXPECT_EQ(t.f.tags_built, 0);
        EXPECT_STREQ(t.f.error,
                     "no header (neither original nor copy): camera static data unknown, tags cannot be built");
    }
    {
        LwClipSpec s = tags_spec();
        s.hdr.cfa = 4;
        TagFrame t(s);
        EXPECT_EQ(t.rc, 0);
        EXPECT_EQ(t.f.tags_built, 0);
        EXPECT_STREQ(t.f.error, "CFA 4 is not Bayer (RGB/MONO/NIR): tags are not built");
        EXPECT_FALSE(t.f.tiff);
    }
    {
        // The limit makes the tag builder run out of entries, which stands in for a failed
        // allocation. It applies beyond this frame, so it is set back to 0 before the checks and
        // later tests build their tags normally.
        lirvo_tags_test_entry_limit(40);
        TagFrame t(tags_spec());
        lirvo_tags_test_entry_limit(0);
        // Told from a frame that fails its checks (-1).
        EXPECT_EQ(t.rc, -2);
        EXPECT_EQ(t.f.tags_built, 0);
        EXPECT_STREQ(t.f.error, "out of memory (tags)");
    }
    {
        // A frame that fails its checks gets no description.
        LwClipSpec s = tags_spec();
        // The frame is made to fail its own checks here, so the build of the tags is not reached
        // and no template exists.
        s.coded = false;
        s.frame.slices = 3;
        TagFrame t(s);
        EXPECT_EQ(t.rc, 0);
        EXPECT_EQ(t.f.decodable, 0);
        EXPECT_EQ(t.f.tags_built, 0);
        EXPECT_FALSE(t.f.tiff);
    }
}

// Each case damages one part of the preset's metadata and then checks what takes its place: the
// header's value, a default, a value held to the tag's range, or no tag. In all of them the frame
// has to load and its description has to pass expect_sound, so one bad item never costs the rest.
TEST(lirvo_tags, DamagedMetadataGivesDefaultsOrNoTag)
{
    using Tags = std::vector<vxtest::TiffTag>;
    auto tag = [](const Tags &tags, const char *ifd, u16 t) { return find_tag(tags, ifd, t); };
    struct Case {
        const char *name;
        std::function<void(LwClipSpec &)> change;
        std::function<void(const LirvoFrame &, const Tags &)> check;
    } cases[] = {
        {"short black item",
         [](LwClipSpec &s) { s.meta_fields.add(5, "0123456789ab", 12); },
         [](const LirvoFrame &f, const Tags &) { EXPECT_EQ(f.dng.black_level[0], 256.0f); }},
        {"non-finite black item",
         [](LwClipSpec &s) { vxtest::put_f32s(s.meta_fields, 5, {300, NAN, 300, 300}); },
         [](const LirvoFrame &f, const Tags &) {
             // One NAN among the four rejects the whole item, so this cell shows the header's 256.
             // The finite 300s do not count as a finer scale either.
             EXPECT_EQ(f.dng.black_level[1], 256.0f);
             EXPECT_EQ(f.bit_shift, 0);
         }},
        {"short neutral falls back to the gains",
         [](LwClipSpec &s) { s.meta_fields.add(7, "01234567890123456789", 20); },
         [](const LirvoFrame &f, const Tags &) { EXPECT_NEAR(f.dng.as_shot_neutral[0], 0.5, 1e-6); }},
        {"non-finite gains give the default neutral",
         [](LwClipSpec &s) { vxtest::put_f32s(s.meta_fields, 8, {INFINITY, 1, 1, 1}); },
         [](const LirvoFrame &f, const Tags &) {
             EXPECT_NEAR(f.dng.as_shot_neutral[0], 0.5493230223655701, 1e-6);
             EXPECT_NEAR(f.dng.as_shot_neutral[2], 0.8021439909934998, 1e-6);
         }},
        {"zero gain gives the default neutral",
         [](LwClipSpec &s) { vxtest::put_f32s(s.meta_fields, 8, {2, 0, 1, 1}); },
         [](const LirvoFrame &f, const Tags &) { EXPECT_NEAR(f.dng.as_shot_neutral[1], 1, 1e-9); }},
        {"neutral item wins",
         [](LwClipSpec &s) {
             // Three numerator and denominator pairs in 24 bytes: 1/4, 1/1 and -3/4.
             const i32 n[6] = {1, 4, 1, 1, -3, 4};  // a negative RATIONAL saturates to 0
             s.meta_fields.add(7, n, 24);
         },
         [](const LirvoFrame &f, const Tags &) {
             EXPECT_EQ(f.dng.as_shot_neutral[0], 0.25);
             EXPECT_EQ(f.dng.as_shot_neutral[2], 0.0);
         }},
        {"non-finite f-number and focal length",
         [](LwClipSpec &s) {
             vxtest::put_f32s(s.meta_fields, 15, {NAN});
             vxtest::put_f32s(s.meta_fields, 14, {INFINITY});
         },
         [tag](const LirvoFrame &, const Tags &t) {
             // The f-number feeds two tags, FNumber and ApertureValue, so both have to be missing,
             // along with FocalLength.
             EXPECT_FALSE(tag(t, "IFD0.EXIF", 33437));
             EXPECT_FALSE(tag(t, "IFD0.EXIF", 37378));
             EXPECT_FALSE(tag(t, "IFD0.EXIF", 37386));
         }},
        {"non-finite GPS",
         [](LwClipSpec &s) {
             // The item is 32 bytes: latitude, longitude and altitude as doubles, then a 64-bit
             // time. A latitude that is not a number drops the whole GPS directory, although the
             // other values are finite.
             u8 g[32] = {};
             const double lat = NAN;
             memcpy(g, &lat, 8);
             s.meta_fields.add(31, g, 32);
         },
         [tag](const LirvoFrame &f, const Tags &t) {
             EXPECT_EQ(f.dng.has_gps_position, 0);
             EXPECT_FALSE(tag(t, "IFD0", 34853));
         }},
        {"short GPS item falls back to the header",
         [](LwClipSpec &s) {
             // One byte short of the 32 the item needs, so the position comes from header field
             // 4192. The last eight bytes there are zero, which means no time.
             s.meta_fields.add(31, "0123456789012345678901234567890", 31);
             u8 g[32] = {};
             const double v[3] = {-33.5, 151.25, -12.0};
             memcpy(g, v, 24);
             s.header_fields.add(4192, g, 32);
         },
         [tag](const LirvoFrame &f, const Tags &t) {
             EXPECT_EQ(f.dng.latitude, -33.5);
             EXPECT_EQ(f.dng.longitude, 151.25);
             EXPECT_EQ(f.dng.altitude, -12.0);
             EXPECT_FALSE(tag(t, "IFD0.GPS", 7));  // no time
         }},
        {"extreme GPS values",
         [](LwClipSpec &s) {
             u8 g[32];
             const double v[3] = {1e300, -1e-300, -1e300};
             memcpy(g, v, 24);
             vx_put_le64(g + 24, ~0ull);
             s.meta_fields.add(31, g, 32);
         },
         [tag](const LirvoFrame &, const Tags &t) {
             ASSERT_TRUE(tag(t, "IFD0.GPS", 2));
             // Degrees are written as an unsigned rational, so 1e300 is held at the largest 32-bit
             // value, 4294967295.
             EXPECT_EQ(tag(t, "IFD0.GPS", 2)->num(0), 4294967295.0);
             // The largest possible time still has to give a date stamp of ten characters, as in
             // YYYY:MM:DD.
             EXPECT_EQ(tag(t, "IFD0.GPS", 29)->text().size(), 10u);
         }},
        {"shading blob too small",
         [](LwClipSpec &s) { s.blobs.back().payload.pop_back(); },
         [tag](const LirvoFrame &f, const Tags &t) {
             EXPECT_EQ(f.has_gain_maps, 0);
             EXPECT_FALSE(tag(t, "IFD0", 51009));
         }},
        {"shading map of one column",
         [](LwClipSpec &s) { vx_put_le16(s.blobs.back().payload.data(), 1); },
         [](const LirvoFrame &f, const Tags &) { EXPECT_EQ(f.has_gain_maps, 0); }},
        {"shading map larger than its blob",
         [](LwClipSpec &s) {
             // 65535 x 65535 is 4294836225 points, so their size in bytes does not fit in 32 bits.
             // The map must be refused by its true size and not by a wrapped one.
             vx_put_le16(s.blobs.back().payload.data(), 65535);
             vx_put_le16(s.blobs.back().payload.data() + 2, 65535);
         },
         [](const LirvoFrame &f, const Tags &) { EXPECT_EQ(f.has_gain_maps, 0); }},
        {"no shading blob of that id",
         [](LwClipSpec &s) { vxtest::put_u32(s.meta_fields, 22, 77); },
         [](const LirvoFrame &f, const Tags &) { EXPECT_EQ(f.has_gain_maps, 0); }},
        {"inverted rectangles take the sensor size",
         [](LwClipSpec &s) {
             // A right edge left of the left edge and a bottom of 0 make both rectangles unusable.
             // The area then takes the sensor's width of 128, and the crop is that less one, 127.
             s.hdr.active[2] = -5;
             s.hdr.crop[3] = 0;
         },
         [](const LirvoFrame &f, const Tags &) {
             EXPECT_EQ(f.dng.active_area[3], 128);
             EXPECT_EQ(f.dng.crop_size[0], 127.0f);
         }},
        {"no rectangles and no sensor size: the frame",
         [](LwClipSpec &s) {
             memset(s.hdr.active, 0, sizeof s.hdr.active);
             memset(s.hdr.crop, 0, sizeof s.hdr.crop);
             // With the sensor size gone as well, the frame's own 128 x 64 is the last fallback,
             // and the gain maps are still built on it.
             s.hdr.sensor_w = s.hdr.sensor_h = 0;
         },
         [](const LirvoFrame &f, const Tags &) {
             EXPECT_EQ(f.dng.active_area[2], 64);
             EXPECT_EQ(f.dng.active_area[3], 128);
             EXPECT_EQ(f.has_gain_maps, 1);
         }},
        {"timecode field of 4 bytes",
         [](LwClipSpec &s) { vxtest::put_u32(s.header_fields, 4176, 216000); },
         [](const LirvoFrame &f, const Tags &) {
             // The field counts frames: 216000 at 30 a second is 7200 seconds, so the timecode
             // starts at hour 2.
             const u8 tc[8] = {0, 0, 0, 2, 0, 0, 0, 0};
             EXPECT_EQ(memcmp(f.dng.timecode, tc, 8), 0);
         }},
        {"extreme clocks",
         [](LwClipSpec &s) {
             // The sum of clock, frame time and zone is held to the signed 64-bit range. Its
             // largest value in nanoseconds is 2262:04:11 23:47:16, which a wrapped sum would turn
             // into an early date.
             s.hdr.wall_ns = ~0ull;
             s.hdr.start_ns = 0;
             s.hdr.tz_minutes = 32767;
         },
         [tag](const LirvoFrame &, const Tags &t) { EXPECT_EQ(tag(t, "IFD0", 306)->text(), "2262:04:11 23:47:16"); }},
        {"clock before the recording start",
         [](LwClipSpec &s) {
             s.hdr.wall_ns = 1;
             s.hdr.start_ns = ~0ull;
             s.hdr.tz_minutes = -32768;
         },
         [tag](const LirvoFrame &, const Tags &t) {
             // The smallest signed 64-bit nanosecond time. Seconds are rounded down for times
             // before 1970, so the subseconds stay positive and keep their nine digits.
             EXPECT_EQ(tag(t, "IFD0", 306)->text(), "1677:09:21 00:12:43");
             EXPECT_EQ(tag(t, "IFD0.EXIF", 37520)->text().size(), 9u);
         }},
        {"exposure, ISO and boost out of range",
         [](LwClipSpec &s) {
             const i64 e = INT64_MAX;
             s.meta_fields.add(1, &e, 8);
             vxtest::put_u32(s.meta_fields, 3, 1000000);
             vxtest::put_u32(s.meta_fields, 4, 0x80000000u);
         },
         [tag](const LirvoFrame &f, const Tags &t) {
             // ISO is held at 65535, the most a 16-bit tag can carry. The boost of 0x80000000 is
             // out of range and gives a baseline exposure of 0. The huge exposure time still has
             // to produce its tag.
             EXPECT_EQ(f.dng.iso, 65535);
             EXPECT_EQ(f.dng.baseline_exposure, 0.0);
             ASSERT_TRUE(tag(t, "IFD0.EXIF", 33434));
         }},
        {"negative exposure",
         [](LwClipSpec &s) {
             const i64 e = -5;
             s.meta_fields.add(1, &e, 8);
         },
         [tag](const LirvoFrame &, const Tags &t) {
             // A negative time has no meaning as an exposure or as a shutter speed, so neither tag
             // is written.
             EXPECT_FALSE(tag(t, "IFD0.EXIF", 33434));
             EXPECT_FALSE(tag(t, "IFD0.EXIF", 37377));
         }},
        {"noise profile of odd length",
         [](LwClipSpec &s) { vxtest::put_f64s(s.meta_fields, 10, {1, 2, 3}); },
         [](const LirvoFrame &f, const Tags &t) { EXPECT_FALSE(find_tag(t, "IFD0", 51041)); (void)f; }},
        {"noise profile for all planes",
         [](LwClipSpec &s) { vxtest::put_f64s(s.meta_fields, 10, {1e-4, 2e-6}); },
         [](const LirvoFrame &, const Tags &t) {
             ASSERT_TRUE(find_tag(t, "IFD0", 51041));
             // Two values are one pair of noise terms shared by the planes. The case above has
             // three, which do not form pairs, and gets no tag.
             EXPECT_EQ(find_tag(t, "IFD0", 51041)->count, 2u);
         }},
        {"empty texts and a lens name of NULs",
         [](LwClipSpec &s) {
             // The lengths are passed explicitly because the texts consist of NULs. The empty make
             // is kept as an empty string, whereas the lens name loses its tag.
             s.header_fields.add(4097, "\0\0", 2);
             s.header_fields.add(4107, "\0\0\0", 3);
         },
         [tag](const LirvoFrame &f, const Tags &t) {
             EXPECT_STREQ(f.dng.make, "");
             EXPECT_FALSE(tag(t, "IFD0.EXIF", 42036));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LwClipSpec s = tags_spec();
        // The change works on a fresh copy of the preset, so the cases do not depend on their
        // order.
        c.change(s);
        TagFrame t(s);
        ASSERT_EQ(t.rc, 0) << t.f.error;
        expect_sound(t.f);
        // The tags are parsed from the template bytes, so a check can tell a missing tag from a
        // field left at its default. An ASSERT inside a check ends that check only, and the next
        // case still runs.
        c.check(t.f, frame_tags(t.f));
    }
}
