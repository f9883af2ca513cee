// H.264 SPS/PPS codec: every set of the annexb_gen streams and every crafted
// set round-trips bit for bit and reads as ffmpeg reads it; bad sets are
// refused with nothing left allocated.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "encoders/annexb/annexb.h"
#include "encoders/bits/emulation.h"
#include "encoders/paramsets/ps_h264.h"
#include "tests/encoders/bitstring.h"
#include "tests/encoders/ps_h264_craft.h"
#include "tests/encoders/ps_test_util.h"
#include "tests/support/test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vxtest::HrdSpec;
using vxtest::PpsSpec;
using vxtest::SpsSpec;

// The record comes from calloc, so it has to go back through free and not delete. Nothing inside
// an H264Sps is released separately, unlike H264Pps, which has its own free function.
struct SpsDeleter {
    void operator()(H264Sps *s) const { free(s); }
};
using SpsPtr = std::unique_ptr<H264Sps, SpsDeleter>;

// Starts zeroed. MissingArguments relies on that when it sets a few fields by hand and passes the
// record to the writer.
SpsPtr new_sps() { return SpsPtr((H264Sps *)calloc(1, sizeof(H264Sps))); }

// Returns the parser's result, 0 when the set was read and -1 when it was refused. The parser sees
// a temporary copy that is gone on return, so the record must not be expected to point into it.
int parse_sps(const Bytes &rbsp, H264Sps *s)
{
    vxtest::ExactCopy c(rbsp);
    return ps_h264_sps_parse(c.data(), (uint32_t)c.size(), s);
}

// sps may be null, in which case the PPS is read without knowing the chroma format. After a 0 the
// record can own slice_group_id, and the caller has to release it with ps_h264_pps_free.
int parse_pps(const Bytes &rbsp, H264Pps *p, const H264Sps *sps)
{
    vxtest::ExactCopy c(rbsp);
    return ps_h264_pps_parse(c.data(), (uint32_t)c.size(), p, sps);
}

// The writer hands over a heap buffer, which is copied and freed here. A refused record gives an
// empty vector, so a comparison with a real RBSP then fails instead of reading through null.
Bytes write_sps(const H264Sps *s)
{
    uint32_t n = 0;
    uint8_t *out = ps_h264_sps_write(s, &n);
    Bytes b = out ? Bytes(out, out + n) : Bytes();
    free(out);
    return b;
}

// Same contract as write_sps, but the PPS writer reports its length through a signed int32_t.
Bytes write_pps(const H264Pps *p)
{
    int32_t n = 0;
    uint8_t *out = ps_h264_pps_write(p, &n);
    Bytes b = out ? Bytes(out, out + n) : Bytes();
    free(out);
    return b;
}

// --- streams of the test-stream writer ---

struct Stream {
    std::string preset;
    std::string path;
};

// The H.264 presets of annexb_gen (checked against its --list below).
const char *const kPresets[] = {
    "baseline", "main", "high", "lossless", "cqm-jvt", "cqm-custom", "hrd", "hrd-cbr", "interlaced", "odd-size",
    "sar", "sar-idc", "bframes0", "bframes3", "cavlc", "weightp", "colour-709", "colour-2020", "vui-full", "high10",
};

// On false, *skip tells the callers which way to leave: set means the installed libx264 cannot
// make the preset and the test is skipped, clear means they simply return.
bool generate(const vxtest::TempDir &dir, const std::string &preset, std::string *path, bool *skip)
{
    return vxtest::generate_stream(dir, preset, "h264", path, skip);
}

// Compares contents and order, so a preset added to the tool, dropped or moved there has to be
// changed in kPresets as well.
TEST(ps_h264_generated, PresetListMatchesTool)
{
    EXPECT_EQ(vxtest::listed_presets("h264"), std::vector<std::string>(std::begin(kPresets), std::end(kPresets)));
}

// type holds the NAL unit type, NAL_H264_SPS or NAL_H264_PPS; rbsp has neither the header byte nor
// the emulation prevention bytes.
struct Unit {
    int type;
    Bytes rbsp;
};

// The SPS and PPS units of a file, as RBSP bytes.
std::vector<Unit> sets_of(const std::string &path)
{
    Bytes data = vxtest::read_file(path);
    std::vector<Unit> out;
    uint64_t pos = 0;
    NalUnit nal;
    // pos carries the read position from one call to the next; the loop ends when no further unit
    // is found.
    while (annexb_next_nal(data.data(), data.size(), &pos, &nal)) {
        int type = annexb_nal_type(0, &nal);
        if (type != NAL_H264_SPS && type != NAL_H264_PPS)
            continue;
        size_t n = 0;
        // An H.264 parameter set has a one-byte NAL header, hence the + 1 and - 1. The unescaped
        // bytes arrive in a heap buffer that is freed after the copy.
        uint8_t *r = annexb_unescape_rbsp(nal.data + 1, (size_t)nal.length - 1, &n);
        out.push_back({type, Bytes(r, r + n)});
        free(r);
    }
    return out;
}

// What each preset is there for, read back from its first SPS and PPS.
struct Coverage {
    // holds is a plain function pointer, so the lambdas in the table cannot capture anything; what
    // is the text printed when the condition fails.
    const char *preset;
    bool (*holds)(const H264Sps &, const H264Pps &);
    const char *what;
};

// Needs a row for every entry of kPresets, because RoundTripByteForByte fails with "no coverage
// row" for a preset it cannot find here.
const Coverage kCoverage[] = {
    {"baseline", [](const H264Sps &s, const H264Pps &p) { return s.profile_idc == 66 && !p.entropy_coding_mode_flag; },
     "profile 66, CAVLC"},
    {"main", [](const H264Sps &s, const H264Pps &) { return s.profile_idc == 77 && !s.chroma_syntax_present; },
     "profile 77 without chroma block"},
    {"high", [](const H264Sps &s, const H264Pps &p) { return s.profile_idc == 100 && s.chroma_syntax_present && p.transform_8x8_mode_flag; },
     "profile 100 with chroma block and 8x8 transform"},
    {"lossless", [](const H264Sps &s, const H264Pps &) { return s.profile_idc == 244 && s.chroma_format_idc == 1 && s.qpprime_y_zero_transform_bypass_flag; },
     "profile 244 4:2:0, transform bypass"},
    {"cqm-jvt", [](const H264Sps &, const H264Pps &p) { return p.pic_scaling_matrix_present_flag && p.scaling_list_count == 8; },
     "PPS scaling matrix"},
    {"cqm-custom", [](const H264Sps &, const H264Pps &p) { return p.pic_scaling_matrix_present_flag && p.scaling_lists[1].present && p.scaling_lists[1].count > 0; },
     "coded scaling deltas"},
    {"hrd", [](const H264Sps &s, const H264Pps &) { return s.vui.nal_hrd_parameters_present_flag && !s.vui.nal_hrd.cbr_flag[0]; },
     "NAL HRD, VBR"},
    {"hrd-cbr", [](const H264Sps &s, const H264Pps &) { return s.vui.nal_hrd_parameters_present_flag && s.vui.nal_hrd.cbr_flag[0]; },
     "NAL HRD, CBR"},
    {"interlaced", [](const H264Sps &s, const H264Pps &) { return !s.frame_mbs_only_flag && s.mb_adaptive_frame_field_flag; },
     "MBAFF"},
    {"odd-size", [](const H264Sps &s, const H264Pps &) { return s.frame_cropping_flag && s.frame_crop_right_offset > 0 && s.frame_crop_bottom_offset > 0; },
     "cropping"},
    {"sar", [](const H264Sps &s, const H264Pps &) { return s.vui.aspect_ratio_idc == 255 && s.vui.sar_width == 7 && s.vui.sar_height == 5; },
     "aspect_ratio_idc 255, 7:5"},
    {"sar-idc", [](const H264Sps &s, const H264Pps &) { return s.vui.aspect_ratio_info_present_flag && s.vui.aspect_ratio_idc == 1; },
     "aspect_ratio_idc 1"},
    {"bframes0", [](const H264Sps &s, const H264Pps &) { return s.pic_order_cnt_type == 2; }, "POC type 2"},
    {"bframes3", [](const H264Sps &s, const H264Pps &) { return s.pic_order_cnt_type == 0; }, "POC type 0"},
    {"cavlc", [](const H264Sps &, const H264Pps &p) { return !p.entropy_coding_mode_flag; }, "CAVLC"},
    {"weightp", [](const H264Sps &, const H264Pps &p) { return p.weighted_pred_flag && p.weighted_bipred_idc != 0; },
     "weighted prediction"},
    {"colour-709", [](const H264Sps &s, const H264Pps &) { return s.vui.colour_primaries == 1 && s.vui.transfer_characteristics == 1 && s.vui.matrix_coefficients == 1; },
     "colour 1/1/1"},
    {"colour-2020", [](const H264Sps &s, const H264Pps &) { return s.vui.colour_primaries == 9 && s.vui.transfer_characteristics == 16 && s.vui.matrix_coefficients == 9; },
     "colour 9/16/9"},
    {"vui-full", [](const H264Sps &s, const H264Pps &) { return s.vui.overscan_info_present_flag && s.vui.video_full_range_flag && s.vui.chroma_loc_info_present_flag && s.vui.pic_struct_present_flag; },
     "overscan, full range, chroma location, pic_struct"},
    {"high10", [](const H264Sps &s, const H264Pps &) { return s.profile_idc == 110 && s.bit_depth_luma_minus8 == 2; },
     "High 10"},
};

// 0 means that both readings agree; otherwise the callers print *out as the explanation.
int trace_compare(const std::string &path, std::string *out)
{
    return vxtest::trace_compare("h264", path, out);
}

// One case per preset, so that the presets run side by side.
class ps_h264_stream : public testing::TestWithParam<const char *> {
protected:
    // googletest builds a new fixture for every test, so no two cases share a directory even when
    // they run side by side.
    vxtest::TempDir dir_;
};

// Every SPS and PPS of the stream: parse then write gives the RBSP back,
// and the first pair shows what the preset is there for.
TEST_P(ps_h264_stream, RoundTripByteForByte)
{
    std::string path;
    bool skip;
    if (!generate(dir_, GetParam(), &path, &skip)) {
        if (skip)
            GTEST_SKIP() << "the installed libx264 cannot make " << GetParam();
        return;
    }
    // Keyed by seq_parameter_set_id. A later SPS with the same id replaces the earlier one, so a
    // PPS is read against the latest SPS before it in the stream.
    std::map<uint32_t, SpsPtr> sps_by_id;
    int n_sps = 0, n_pps = 0;
    bool covered = false;
    for (const Unit &u : sets_of(path)) {
        if (u.type == NAL_H264_SPS) {
            SpsPtr sps = new_sps();
            ASSERT_EQ(parse_sps(u.rbsp, sps.get()), 0) << vxtest::hex(u.rbsp);
            EXPECT_EQ(write_sps(sps.get()), u.rbsp);
            // Has to be read before the move below, which leaves sps null.
            uint32_t id = sps->seq_parameter_set_id;
            sps_by_id[id] = std::move(sps);
            n_sps++;
        } else {
            // Left uninitialised on purpose of no consequence: the parser clears the record before
            // reading.
            H264Pps p;
            // First of two passes. The SPS is needed to know how many scaling lists to expect, but
            // which SPS it is stands in the PPS itself, so this pass runs without one just to get
            // the id.
            ASSERT_EQ(parse_pps(u.rbsp, &p, nullptr), 0);
            uint32_t id = p.seq_parameter_set_id;
            // The second pass reuses p and clears it, which would lose a slice_group_id array
            // still held from the first.
            ps_h264_pps_free(&p);
            // Without this check, operator[] below would insert a null SPS for an unknown id, and
            // the coverage check would dereference it.
            ASSERT_TRUE(sps_by_id.count(id));
            ASSERT_EQ(parse_pps(u.rbsp, &p, sps_by_id[id].get()), 0) << vxtest::hex(u.rbsp);
            EXPECT_EQ(write_pps(&p), u.rbsp);
            for (const Coverage &c : kCoverage)
                if (!covered && std::string(c.preset) == GetParam()) {
                    EXPECT_TRUE(c.holds(*sps_by_id[id], p)) << c.what;
                    covered = true;
                }
            ps_h264_pps_free(&p);
            n_pps++;
        }
    }
    // The loop passes trivially if it finds no sets, so these counts make an empty or unreadable
    // stream a failure.
    EXPECT_GE(n_sps, 1);
    EXPECT_GE(n_pps, 1);
    EXPECT_TRUE(covered) << "no coverage row";
}

// The round trip cannot show an element that is read and written wrongly in the same way;
// comparing with ffmpeg's reading of the same file can.
TEST_P(ps_h264_stream, MatchFfmpegTrace)
{
    // A missing ffmpeg fails the test, while a preset that libx264 cannot make is skipped further
    // down.
    ASSERT_TRUE(vxtest::have_ffmpeg()) << "ffmpeg not installed (scripts/install-deps installs it)";
    std::string path;
    bool skip;
    if (!generate(dir_, GetParam(), &path, &skip)) {
        if (skip)
            GTEST_SKIP() << "the installed libx264 cannot make " << GetParam();
        return;
    }
    std::string out;
    EXPECT_EQ(trace_compare(path, &out), 0) << out;
}

INSTANTIATE_TEST_SUITE_P(presets, ps_h264_stream, testing::ValuesIn(kPresets),
                         [](const testing::TestParamInfo<const char *> &info) {
                             // googletest allows only letters, digits and underscores in these
                             // names, so "cqm-jvt" becomes "cqm_jvt".
                             std::string n = info.param;
                             for (char &c : n)
                                 if (c == '-')
                                     c = '_';
                             return n;
                         });

// --- crafted sets ---

struct CraftRow {
    // check looks at the parsed record and not at the spec, so it catches values that survive the
    // round trip but land in the wrong field.
    const char *name;
    SpsSpec sps;
    bool (*check)(const H264Sps &);
    bool traced = true;  // ffmpeg's reader accepts it (it refuses reserved bits other than 0)
};

// n scaling-list deltas whose running scale never reaches 0, so that all n
// are coded.
std::vector<int> deltas(int n, int start, int step)
{
    std::vector<int> v;
    // H.264 starts the running scale of each list at 8; a scale that reaches 0 ends the list
    // early.
    int scale = 8;
    for (int i = 0; i < n; i++) {
        // Gives -30 to 30 for the non-negative start and step used here. For deltas(16, 1, 3) the
        // first delta is 1 - 30 = -29 and the scale becomes (8 - 29 + 256) % 256 = 235.
        int d = ((start + step * i) % 61) - 30;
        // One more moves the scale to 1 instead of 0, so the list goes on and its count stays n.
        if ((scale + d + 256) % 256 == 0)
            d++;
        scale = (scale + d + 256) % 256;
        v.push_back(d);
    }
    return v;
}

// Offsets of varying size and sign, with every odd index pulled down by 3 * step. ramp(255, -100,
// 37) begins -100, -174, -26, and its last value is -26 too, as 254 % 7 is 2.
std::vector<int> ramp(int n, int start, int step)
{
    std::vector<int> v;
    for (int i = 0; i < n; i++)
        v.push_back(start + step * (i % 7) - (i % 2 ? 3 * step : 0));
    return v;
}

// Rows start from the default SpsSpec and change what their name says. The checks are lambdas
// without captures, so they repeat expected values as literals or compute them again.
std::vector<CraftRow> craft_rows()
{
    std::vector<CraftRow> rows;
    {
        SpsSpec s;
        s.profile = 77;
        rows.push_back({"main_77_no_chroma_block", s, [](const H264Sps &r) {
                            // The spec's chroma_format of 1 is not emitted for profile 77, and the
                            // record is expected to keep 0 for it. The width check shows that
                            // reading went on at the right bit afterwards.
                            return !r.chroma_syntax_present && r.chroma_format_idc == 0 && r.pic_width_in_mbs_minus1 == 3;
                        }});
    }
    {
        SpsSpec s;
        s.profile = 100;
        // Luma and chroma depth differ, so that swapping them is caught.
        s.bit_depth_luma_minus8 = 2;
        s.bit_depth_chroma_minus8 = 1;
        rows.push_back({"high_100_chroma_block", s, [](const H264Sps &r) {
                            return r.chroma_syntax_present && r.chroma_format_idc == 1 && r.bit_depth_luma_minus8 == 2 &&
                                   r.bit_depth_chroma_minus8 == 1;
                        }});
    }
    {
        SpsSpec s;
        s.poc_type = 1;
        s.offset_non_ref = -4;
        s.offset_top_bottom = 3;
        s.ref_offsets = {2, -5, 7};
        rows.push_back({"poc_type1_three_offsets", s, [](const H264Sps &r) {
                            return r.pic_order_cnt_type == 1 && r.num_ref_frames_in_pic_order_cnt_cycle == 3 &&
                                   r.offset_for_ref_frame[0] == 2 && r.offset_for_ref_frame[1] == -5 &&
                                   r.offset_for_ref_frame[2] == 7 && r.offset_for_non_ref_pic == -4 &&
                                   r.offset_for_top_to_bottom_field == 3;
                        }});
    }
    {
        SpsSpec s;
        s.poc_type = 1;
        s.delta_always_zero = 1;
        // 255 is the highest count that is accepted; bad_rows holds the same kind of set with 256.
        s.ref_offsets = ramp(255, -100, 37);
        rows.push_back({"poc_type1_255_offsets", s, [](const H264Sps &r) {
                            return r.num_ref_frames_in_pic_order_cnt_cycle == 255 &&
                                   r.offset_for_ref_frame[254] == ramp(255, -100, 37)[254];
                        }});
    }
    {
        SpsSpec s;
        // The spec still has log2_max_poc_lsb_minus4 = 2, but type 2 does not code it, so the
        // record must show 0. The reference frame count comes next in the bitstream and proves
        // that nothing was read in between.
        s.poc_type = 2;
        rows.push_back({"poc_type2", s, [](const H264Sps &r) {
                            return r.pic_order_cnt_type == 2 && r.log2_max_pic_order_cnt_lsb_minus4 == 0 &&
                                   r.max_num_ref_frames == 1;
                        }});
    }
    {
        SpsSpec s;
        s.n_lists = 8;
        // The first list takes the scale from 8 through 10, 12, 14 and 16 to 0, so reading must
        // stop after five deltas. An empty entry is a list that is not present; index 6 is the
        // first of the 8x8 lists with 64 entries.
        s.lists = {{2, 2, 2, 2, -16}, {}, deltas(16, 1, 3), {}, {}, {}, deltas(64, 5, 11), {}};
        rows.push_back({"scaling_list_ends_after_5", s, [](const H264Sps &r) {
                            return r.scaling_list_count == 8 && r.scaling_lists[0].present && r.scaling_lists[0].count == 5 &&
                                   r.scaling_lists[0].delta_scale[4] == -16 && !r.scaling_lists[1].present &&
                                   r.scaling_lists[2].count == 16 && r.scaling_lists[6].size == 64 &&
                                   r.scaling_lists[6].count == 64;
                        }});
    }
    {
        SpsSpec s;
        s.vui = false;
        rows.push_back({"no_vui", s, [](const H264Sps &r) { return !r.vui_parameters_present_flag; }});
    }
    {
        SpsSpec s;
        s.vui = true;
        s.aspect_idc = 255;
        s.sar_w = 7;
        s.sar_h = 5;
        rows.push_back({"aspect_255_with_sar", s, [](const H264Sps &r) {
                            return r.vui.aspect_ratio_idc == 255 && r.vui.sar_width == 7 && r.vui.sar_height == 5 &&
                                   r.vui.colour_primaries == 1 && r.vui.video_format == 5;
                        }});
    }
    {
        SpsSpec s;
        s.vui = true;
        // With any value but 255 no width and height follow, so both must stay 0 in the record.
        s.aspect_idc = 1;
        rows.push_back({"aspect_1_without_sar", s, [](const H264Sps &r) {
                            return r.vui.aspect_ratio_idc == 1 && r.vui.sar_width == 0 && r.vui.sar_height == 0;
                        }});
    }
    {
        SpsSpec s;
        s.vui = true;
        s.timing = true;
        // 32 entries, cpb_cnt_minus1 31, is the most that is accepted. Checks on the last entries
        // and on the elements behind both HRDs show that neither block was read too short or too
        // long.
        s.nal_hrd.entries = 32;
        s.vcl_hrd.entries = 32;
        s.restriction = true;
        rows.push_back({"nal_and_vcl_hrd_32_entries", s, [](const H264Sps &r) {
                            return r.vui.nal_hrd.cpb_cnt_minus1 == 31 && r.vui.vcl_hrd.cpb_cnt_minus1 == 31 &&
                                   r.vui.vcl_hrd.bit_rate_value_minus1[31] == 1000 + 37 * 31 &&
                                   r.vui.nal_hrd.cbr_flag[30] == 1 && r.vui.low_delay_hrd_flag == 1 &&
                                   r.vui.time_scale == 60000 && r.vui.max_dec_frame_buffering == 4;
                        }});
    }
    {
        SpsSpec s;
        s.profile = 244;
        s.chroma_format = 3;
        s.separate_colour_plane = 1;
        s.bit_depth_luma_minus8 = 4;
        s.bit_depth_chroma_minus8 = 4;
        s.qpprime = 1;
        s.n_lists = 12;
        // Lists 1, 4, 7 and 10 are left out. The first six have 16 entries and the other six 64,
        // the layout that 4:4:4 uses with its twelve lists.
        for (int i = 0; i < 12; i++)
            s.lists.push_back(i % 3 == 1 ? std::vector<int>{} : deltas(i < 6 ? 16 : 64, i + 1, 3));
        rows.push_back({"high444_12_lists_separate_planes", s, [](const H264Sps &r) {
                            return r.profile_idc == 244 && r.chroma_format_idc == 3 && r.separate_colour_plane_flag &&
                                   r.scaling_list_count == 12 && r.scaling_lists[11].present &&
                                   r.scaling_lists[11].count == 64 && !r.scaling_lists[10].present;
                        }});
    }
    {
        SpsSpec s;
        s.profile = 100;
        s.constraint_byte = 0xAB;  // flags 1,0,1,0,1,0 and reserved bits 11
        s.frame_mbs_only = 0;
        s.mbaff = 1;
        s.crop = {1, 2, 3, 4};
        s.gaps = 1;
        rows.push_back({"flags_reserved_bits_crop_mbaff", s, [](const H264Sps &r) {
                            return r.constraint_set0_flag && !r.constraint_set1_flag && r.constraint_set2_flag &&
                                   r.constraint_set4_flag && r.reserved_zero_2bits == 3 && r.mb_adaptive_frame_field_flag &&
                                   r.frame_crop_bottom_offset == 4 && r.gaps_in_frame_num_value_allowed_flag;
                        },
                        false});
        // The row above holds its own copy of the spec, so s can be changed and used again. 0xA8
        // keeps the constraint flags and clears the two reserved bits, which lets ffmpeg read the
        // cropping and MBAFF elements as well.
        s.constraint_byte = 0xA8;
        rows.push_back({"flags_crop_mbaff", s, [](const H264Sps &r) {
                            return r.constraint_set0_flag && r.reserved_zero_2bits == 0 && r.frame_crop_left_offset == 1;
                        }});
    }
    return rows;
}

// Parses each set into a fresh record, checks the fields, and writes it back. The round trip alone
// would pass if two fields of the same coding were swapped in both directions.
TEST(ps_h264_sps, CraftedRows)
{
    for (const CraftRow &row : craft_rows()) {
        SCOPED_TRACE(row.name);
        Bytes rbsp = vxtest::emit_sps(row.sps);
        SpsPtr s = new_sps();
        ASSERT_EQ(parse_sps(rbsp, s.get()), 0);
        EXPECT_TRUE(row.check(*s));
        EXPECT_EQ(write_sps(s.get()), rbsp);
    }
}

TEST(ps_h264_sps, NoVuiEndsAfterItsFlag)
{
    SpsSpec spec;
    Bytes rbsp = vxtest::emit_sps(spec);
    SpsPtr s = new_sps();
    ASSERT_EQ(parse_sps(rbsp, s.get()), 0);
    Bytes out = write_sps(s.get());
    ASSERT_FALSE(out.empty());
    // vui_parameters_present_flag 0 is the bit just before the stop bit.
    uint8_t last = out.back();
    // The stop bit is the lowest set bit of the last byte, as only zeros follow it. For this spec
    // the last byte is 0xE4, so stop is 2 and the flag is bit 3. The count is undefined for a zero
    // byte, but a byte with the stop bit is not zero.
    int stop = __builtin_ctz(last);
    int flag_bit = stop + 1;
    // If the stop bit is bit 7, the last byte is 0x80 and the flag is bit 0 of the byte before;
    // flag_bit is then 8, and 8 % 8 selects that bit.
    uint8_t byte = flag_bit < 8 ? last : out[out.size() - 2];
    EXPECT_EQ((byte >> (flag_bit % 8)) & 1, 0);
}

// sps is the set that the PPS is parsed against, and also the one placed before it in the file for
// ffmpeg.
struct PpsRow {
    const char *name;
    PpsSpec pps;
    SpsSpec sps;
    bool (*check)(const H264Pps &);
};

std::vector<PpsRow> pps_rows()
{
    std::vector<PpsRow> rows;
    SpsSpec base;  // 4 x 3 macroblocks: 12 map units
    SpsSpec baseline = base;
    // Several slice groups belong to the Baseline profile and not to High, so the fmo rows use an
    // SPS of profile 66.
    baseline.profile = 66;
    {
        PpsSpec p;
        rows.push_back({"without_tail", p, base, [](const H264Pps &r) {
                            return !r.optional_tail_present && r.pic_init_qp_minus26 == -3 && r.chroma_qp_index_offset == -2;
                        }});
    }
    {
        PpsSpec p;
        p.tail = true;
        p.transform_8x8 = 1;
        // Differs from the first chroma offset of -2, so a reader that copies that one is caught.
        p.second_chroma_qp = 5;
        rows.push_back({"with_tail_8x8", p, base, [](const H264Pps &r) {
                            return r.optional_tail_present && r.transform_8x8_mode_flag &&
                                   r.second_chroma_qp_index_offset == 5 && !r.pic_scaling_matrix_present_flag;
                        }});
    }
    {
        PpsSpec p;
        p.tail = true;
        p.transform_8x8 = 1;
        p.n_lists = 8;
        // With the 8x8 transform and no 4:4:4, there are six lists of 16 and two of 64. List 6
        // ends after five deltas, so list 7 is read correctly only if the early end was noticed.
        p.lists = {deltas(16, 3, 7), {}, {}, {}, {}, deltas(16, 2, 5), {2, 2, 2, 2, -16}, deltas(64, 4, 9)};
        rows.push_back({"tail_8_lists", p, base, [](const H264Pps &r) {
                            return r.scaling_list_count == 8 && r.scaling_lists[6].count == 5 && r.scaling_lists[7].size == 64;
                        }});
    }
    {
        PpsSpec p;
        p.tail = true;
        p.transform_8x8 = 1;
        p.n_lists = 12;
        for (int i = 0; i < 12; i++)
            p.lists.push_back(i % 2 ? std::vector<int>{} : deltas(i < 6 ? 16 : 64, 2, 5));
        // Twelve lists are valid only with chroma format 3. Read against the base SPS, the same
        // PPS would be taken to have eight, and the rest of its bits would be misread.
        SpsSpec s444 = base;
        s444.profile = 244;
        s444.chroma_format = 3;
        rows.push_back({"tail_12_lists_with_444_sps", p, s444, [](const H264Pps &r) {
                            return r.scaling_list_count == 12 && r.scaling_lists[10].present && r.scaling_lists[10].count == 64;
                        }});
    }
    {
        PpsSpec p;
        p.slice_groups_minus1 = 3;
        p.map_type = 0;
        p.map_values = {0, 3, 5, 1};
        rows.push_back({"fmo_type0_run_lengths", p, baseline, [](const H264Pps &r) {
                            return r.num_slice_groups_minus1 == 3 && r.slice_group_map_type == 0 && r.run_length_minus1[3] == 1;
                        }});
    }
    {
        PpsSpec p;
        p.slice_groups_minus1 = 2;
        p.map_type = 2;
        // Two rectangles for three groups, map units 0 to 5 and 4 to 10; the last group takes what
        // is left over and has no rectangle.
        p.map_values = {0, 5, 4, 10};
        rows.push_back({"fmo_type2_rectangles", p, baseline, [](const H264Pps &r) {
                            return r.slice_group_map_type == 2 && r.top_left[1] == 4 && r.bottom_right[1] == 10;
                        }});
    }
    {
        PpsSpec p;
        p.slice_groups_minus1 = 1;
        p.map_type = 3;
        p.change_direction = 1;
        p.change_rate_minus1 = 4;
        rows.push_back({"fmo_type3_box_out", p, baseline, [](const H264Pps &r) {
                            return r.slice_group_map_type == 3 && r.slice_group_change_direction_flag &&
                                   r.slice_group_change_rate_minus1 == 4;
                        }});
    }
    {
        PpsSpec p;
        p.slice_groups_minus1 = 4;  // 3 bits an id
        p.map_type = 6;
        // 11 + 1 = 12 ids, one for each map unit of the 4 x 3 picture. At 3 bits each they take 36
        // bits, so they cross byte boundaries.
        p.map_units_minus1 = 11;
        p.map_values = {0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 4, 0};
        rows.push_back({"fmo_type6_explicit_ids", p, baseline, [](const H264Pps &r) {
                            return r.slice_group_map_type == 6 && r.slice_group_id_count == 12 && r.slice_group_id &&
                                   r.slice_group_id[10] == 4 && r.slice_group_id[11] == 0;
                        }});
    }
    {
        PpsSpec p;
        p.redundant_pic_cnt = 1;
        p.cabac = 0;
        p.bottom_field_poc = 1;
        p.weighted_pred = 1;
        p.weighted_bipred = 2;
        // The two reference counts differ, so that a swap of the lists would show.
        p.ref_l0 = 3;
        p.ref_l1 = 1;
        rows.push_back({"redundant_pic_cnt_present", p, base, [](const H264Pps &r) {
                            return r.redundant_pic_cnt_present_flag && r.bottom_field_pic_order_in_frame_present_flag &&
                                   r.weighted_bipred_idc == 2 && r.num_ref_idx_l0_default_active_minus1 == 3;
                        }});
    }
    return rows;
}

TEST(ps_h264_pps, CraftedRows)
{
    for (const PpsRow &row : pps_rows()) {
        SCOPED_TRACE(row.name);
        Bytes srbsp = vxtest::emit_sps(row.sps);
        SpsPtr s = new_sps();
        // The SPS has to be parsed first, since the PPS parser takes its scaling list count from
        // it.
        ASSERT_EQ(parse_sps(srbsp, s.get()), 0);
        Bytes rbsp = vxtest::emit_pps(row.pps);
        H264Pps p;
        ASSERT_EQ(parse_pps(rbsp, &p, s.get()), 0);
        EXPECT_TRUE(row.check(p));
        EXPECT_EQ(write_pps(&p), rbsp);
        ps_h264_pps_free(&p);
        // The free function also resets the pointer, so the record does not keep a dangling
        // address.
        EXPECT_EQ(p.slice_group_id, nullptr);
    }
}

// Every crafted set, as a file of its SPS (and PPS), reads the same in
// ffmpeg's tracer as in ps_dump.
void check_trace(const vxtest::TempDir &dir, const std::string &name, const Bytes &file)
{
    std::string path = dir.file(name + ".h264");
    // ASSERT returns from this helper only. The calling loop carries on with the next row, and the
    // row's name is in the message below.
    ASSERT_TRUE(vxtest::write_file(path, file));
    std::string out;
    EXPECT_EQ(trace_compare(path, &out), 0) << name << ": " << out;
}

TEST(ps_h264_crafted, SpsMatchFfmpegTrace)
{
    ASSERT_TRUE(vxtest::have_ffmpeg()) << "ffmpeg not installed (scripts/install-deps installs it)";
    vxtest::TempDir dir;
    // 0x67 is the header byte of an SPS: nal_ref_idc 3 and unit type 7. nal_of adds the emulation
    // prevention bytes that emit_sps leaves out.
    for (const CraftRow &row : craft_rows())
        if (row.traced)
            check_trace(dir, row.name, vxtest::annexb_of({vxtest::nal_of({0x67}, vxtest::emit_sps(row.sps))}));
}

TEST(ps_h264_crafted, PpsMatchFfmpegTrace)
{
    ASSERT_TRUE(vxtest::have_ffmpeg()) << "ffmpeg not installed (scripts/install-deps installs it)";
    vxtest::TempDir dir;
    // The SPS comes first because the PPS refers to it by id; both specs use id 0. Header 0x68 is
    // unit type 8, a PPS.
    for (const PpsRow &row : pps_rows())
        check_trace(dir, row.name, vxtest::annexb_of({vxtest::nal_of({0x67}, vxtest::emit_sps(row.sps)),
                                                     vxtest::nal_of({0x68}, vxtest::emit_pps(row.pps))}));
}

// --- refused input ---

struct BadRow {
    // pps selects the parser that must refuse the bytes.
    const char *name;
    bool pps;
    Bytes rbsp;
};

Bytes with_ue_32_zeros()
{
    vxtest::PsEmit e;
    // A code of 32 zeros, a one and the suffix 5 stands for 2^32 - 1 + 5 = 4294967300, which no
    // longer fits 32 bits.
    e.u(8, 100).u(8, 0).u(8, 30).u(32, 0).u(1, 1).u(32, 5);  // seq_parameter_set_id of 32 leading zeros
    return e.trailing().bytes();
}

std::vector<BadRow> bad_rows()
{
    std::vector<BadRow> rows;
    {
        SpsSpec s;
        s.vui = true;
        s.nal_hrd.entries = 33;  // cpb_cnt_minus1 32
        rows.push_back({"cpb_cnt_minus1_32", false, vxtest::emit_sps(s)});
        // Back to no NAL HRD, so that the VCL count of 40 is the one at fault in the next row.
        s.nal_hrd.entries = 0;
        s.vcl_hrd.entries = 40;
        rows.push_back({"vcl_cpb_cnt_minus1_39", false, vxtest::emit_sps(s)});
    }
    {
        SpsSpec s;
        s.poc_type = 1;
        // The count is one above the limit and all 256 offsets are really there, so the set is
        // refused for its count and not for running out of bits.
        s.ref_offsets = ramp(256, 1, 1);
        rows.push_back({"ref_frames_in_poc_cycle_256", false, vxtest::emit_sps(s)});
    }
    rows.push_back({"ue_32_leading_zeros", false, with_ue_32_zeros()});
    // Profile and constraint byte only; the data ends before the level.
    rows.push_back({"two_byte_sps", false, {0x64, 0x00}});
    rows.push_back({"empty_sps", false, {}});
    {
        SpsSpec s;
        Bytes full = vxtest::emit_sps(s);
        // Four bytes reach exactly to the scaling matrix flag, so the cut falls between two
        // elements and the next read finds no bits.
        rows.push_back({"sps_ends_inside", false, Bytes(full.begin(), full.begin() + 4)});
    }
    {
        PpsSpec p;
        // Nine slice groups, one more than H.264 allows. Map type 1 carries no data, so nothing
        // else in the set can be the reason for refusal.
        p.slice_groups_minus1 = 8;
        p.map_type = 1;
        rows.push_back({"slice_groups_minus1_8", true, vxtest::emit_pps(p)});
    }
    {
        PpsSpec p;
        p.slice_groups_minus1 = 1;
        p.map_type = 6;
        p.map_units_minus1 = (int)H264_MAX_MAP_UNITS;  // one above the largest picture
        rows.push_back({"map_units_above_largest_picture", true, vxtest::emit_pps(p)});
    }
    {
        PpsSpec p;
        p.slice_groups_minus1 = 1;
        p.map_type = 6;
        p.map_units_minus1 = 100000;  // 100,001 one-bit ids in a few bytes
        // Three ids are supplied for 100,001 announced. The refusal must not leave an array
        // behind, which the Refused test checks through slice_group_id.
        p.map_values = {1, 0, 1};
        rows.push_back({"more_ids_than_bits_left", true, vxtest::emit_pps(p)});
    }
    {
        vxtest::PsEmit e;
        // Two slice groups, then a map type coded as 32 zeros, a one and a zero suffix: 2^32 - 1,
        // the largest value that still fits 32 bits.
        e.ue(0).ue(0).flag(0).flag(0).ue(1).u(32, 0).u(1, 1).u(32, 0);  // map type of 32 leading zeros
        rows.push_back({"pps_ue_32_leading_zeros", true, e.trailing().bytes()});
    }
    {
        PpsSpec p;
        p.tail = true;
        p.transform_8x8 = 1;
        Bytes full = vxtest::emit_pps(p);
        // The first byte ends right after the weighted_pred flag, so weighted_bipred is the first
        // element with no bits left.
        rows.push_back({"pps_ends_inside", true, Bytes(full.begin(), full.begin() + 1)});
    }
    rows.push_back({"empty_pps", true, {}});
    return rows;
}

TEST(ps_h264_bad, Refused)
{
    for (const BadRow &row : bad_rows()) {
        SCOPED_TRACE(row.name);
        if (row.pps) {
            H264Pps p;
            // Garbage in the record: the parser clears it before reading.
            memset(&p, row.rbsp.empty() ? 0 : 0x5A, sizeof p);
            // No SPS is passed, so these sets have to be refused on their own content.
            EXPECT_EQ(parse_pps(row.rbsp, &p, nullptr), -1);
            EXPECT_EQ(p.slice_group_id, nullptr);  // nothing left allocated
        } else {
            // The SPS record starts zeroed here, and there is no pointer to check afterwards
            // because an H264Sps owns no further memory.
            SpsPtr s = new_sps();
            EXPECT_EQ(parse_sps(row.rbsp, s.get()), -1);
        }
    }
}

// Every prefix of a crafted SPS is refused, or reads exactly the elements of
// the whole SPS (only trailing bits were cut): never a record that holds
// invented zeros.
TEST(ps_h264_bad, TruncatedSpsNeverHalfRead)
{
    for (const CraftRow &row : craft_rows()) {
        SCOPED_TRACE(row.name);
        Bytes full = vxtest::emit_sps(row.sps);
        // Starts with the empty prefix and stops one byte short of the full set.
        for (size_t n = 0; n < full.size(); n++) {
            SpsPtr s = new_sps();
            Bytes cut(full.begin(), full.begin() + (long)n);
            if (parse_sps(cut, s.get()) == 0) {
                // Possible when the elements end on a byte boundary and the last byte is a bare
                // 0x80. The writer adds the trailing bits again, so the result equals the whole
                // set and not the shortened one.
                EXPECT_EQ(write_sps(s.get()), full) << n << " bytes";
            }
        }
    }
}

TEST(ps_h264_bad, MissingArguments)
{
    SpsPtr s = new_sps();
    H264Pps p{};
    // Serves only as a non-null buffer; in each call that gets it, the record pointer is null.
    const uint8_t b[4] = {0x64, 0, 0x1E, 0xAC};
    EXPECT_EQ(ps_h264_sps_parse(nullptr, 4, s.get()), -1);
    EXPECT_EQ(ps_h264_sps_parse(b, 4, nullptr), -1);
    EXPECT_EQ(ps_h264_pps_parse(nullptr, 4, &p, nullptr), -1);
    EXPECT_EQ(ps_h264_pps_parse(b, 4, nullptr, nullptr), -1);
    // Start values other than 0, so that the checks below prove that the writers reset the length
    // when they refuse.
    uint32_t n = 7;
    int32_t m = 7;
    EXPECT_EQ(ps_h264_sps_write(nullptr, &n), nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ps_h264_sps_write(s.get(), nullptr), nullptr);
    EXPECT_EQ(ps_h264_pps_write(nullptr, &m), nullptr);
    EXPECT_EQ(m, 0);
    ps_h264_pps_free(nullptr);
    // Records whose counts exceed their arrays are not written.
    s->scaling_list_count = 13;
    // Both flags are needed for the list count to matter to the writer; 13 is one more than the
    // twelve lists a set can have.
    s->seq_scaling_matrix_present_flag = 1;
    s->chroma_syntax_present = 1;
    EXPECT_EQ(ps_h264_sps_write(s.get(), &n), nullptr);
    // Takes the list count out of play, so that the oversized HRD count is what the next call is
    // about.
    s->scaling_list_count = 0;
    s->vui_parameters_present_flag = 1;
    s->vui.nal_hrd_parameters_present_flag = 1;
    // Means 33 entries, one more than the accepted maximum of 32.
    s->vui.nal_hrd.cpb_cnt_minus1 = 32;
    EXPECT_EQ(ps_h264_sps_write(s.get(), &n), nullptr);
    p.num_slice_groups_minus1 = 1;
    p.slice_group_map_type = 6;
    p.pic_size_in_map_units_minus1 = 3;
    // Agrees with the 3 + 1 map units above, so the counts are consistent and the null
    // slice_group_id, left from the zeroed record, is what must be noticed.
    p.slice_group_id_count = 4;  // but no array
    EXPECT_EQ(ps_h264_pps_write(&p, &m), nullptr);
}

}  // namespace
