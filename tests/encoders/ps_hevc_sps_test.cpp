// HEVC SPS codec: every SPS of the annexb_gen HEVC streams and every crafted
// SPS round-trips bit for bit and reads as ffmpeg reads it; the short-term
// sets predicted from their predecessors derive the standard's lists; sets
// beyond the record's bounds and cut data are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "encoders/annexb/annexb.h"
#include "encoders/annexb/annexb_rewrite.h"
#include "encoders/bits/emulation.h"
#include "encoders/paramsets/ps_hevc.h"
#include "tests/encoders/bitstring.h"
#include "tests/encoders/ps_hevc_craft.h"
#include "tests/encoders/ps_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vxtest::HevcRpsSpec;
using vxtest::HevcSpsSpec;

// The records come from calloc, so the smart pointer must release them with free; the default
// delete would not match that allocation.
struct Free {
    void operator()(void *p) const { free(p); }
};
using SpsPtr = std::unique_ptr<HevcSps, Free>;

// The zero fill matters: a field that the parser does not read from the bits stays 0, and several
// row checks compare such fields with 0. The same all-zero record also serves as the writable
// starting point in MissingArgumentsAndUnwritableRecords.
SpsPtr new_sps() { return SpsPtr((HevcSps *)calloc(1, sizeof(HevcSps))); }

// Returns the parser's own result, 0 for an accepted SPS and -1 for a refused one. The input is
// the raw payload without the NAL header.
int parse_sps(const Bytes &rbsp, HevcSps *s)
{
    vxtest::ExactCopy c(rbsp);
    return ps_hevc_sps_parse(c.data(), (uint32_t)c.size(), s);
}

// Takes ownership of the buffer that the writer returns, copies it and frees it. A refused write
// (null) becomes an empty vector, so comparing the result with a real SPS fails instead of
// crashing.
Bytes write_sps(const HevcSps *s)
{
    uint32_t n = 0;
    uint8_t *out = ps_hevc_sps_write(s, &n);
    Bytes b = out ? Bytes(out, out + n) : Bytes();
    free(out);
    return b;
}

// --- streams of the test-stream writer ---

const char *const kPresets[] = {"hevc-main", "hevc-main10", "hevc-hrd", "hevc-scaling-list", "hevc-temporal-layers",
                                "hevc-vui", "hevc-odd-size", "hevc-main444-8"};

TEST(ps_hevc_sps_generated, PresetListMatchesTool)
{
    // These come first; the presets for the VPS and PPS follow them.
    std::vector<std::string> listed = vxtest::listed_presets("hevc");
    // Must stop the test on a short list, because the next statement forms an iterator eight
    // entries into it.
    ASSERT_GE(listed.size(), std::size(kPresets));
    EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + (long)std::size(kPresets)),
              std::vector<std::string>(std::begin(kPresets), std::end(kPresets)));
    // annexb_gen --preset looks names up across its tables.
    std::vector<std::string> all = vxtest::listed_presets("h264");
    // A name found in the h264 table as well would make a lookup across the tables ambiguous, so
    // each HEVC preset must be absent there.
    for (const char *p : kPresets)
        EXPECT_EQ(std::count(all.begin(), all.end(), p), 0) << p;
}

// What each preset is there for, read back from its first SPS.
struct Coverage {
    const char *preset;
    // A plain function pointer, which works because the lambdas in the table capture nothing.
    bool (*holds)(const HevcSps &);
    const char *what;
};

// Holds one row for each entry of kPresets. A preset added there without a row here fails
// RoundTripByteForByte at its final check.
const Coverage kCoverage[] = {
    {"hevc-main", [](const HevcSps &s) { return s.profile_tier_level.general.profile_idc == 1 && s.vui_parameters_present_flag; },
     "Main with VUI"},
    {"hevc-main10", [](const HevcSps &s) { return s.profile_tier_level.general.profile_idc == 2 && s.bit_depth_luma_minus8 == 2; },
     "Main 10"},
    {"hevc-hrd", [](const HevcSps &s) { return s.vui.vui_hrd_parameters_present_flag && s.vui.hrd.nal_hrd_parameters_present_flag; },
     "VUI HRD with NAL sub-layer HRD"},
    {"hevc-scaling-list", [](const HevcSps &s) { return s.scaling_list_enabled_flag != 0; }, "scaling lists enabled"},
    {"hevc-temporal-layers", [](const HevcSps &s) { return s.sps_max_sub_layers_minus1 == 1; }, "two sub-layers"},
    {"hevc-vui",
     [](const HevcSps &s) {
         // An aspect_ratio_idc of 255 is the value for which the sample aspect ratio is coded
         // explicitly, so sar_width can be checked only together with it.
         const HevcVui &v = s.vui;
         return v.aspect_ratio_idc == 255 && v.sar_width == 7 && v.overscan_info_present_flag && v.video_format == 1 &&
                v.video_full_range_flag && v.colour_primaries == 9 && v.transfer_characteristics == 16 &&
                v.matrix_coeffs == 9 && v.chroma_loc_info_present_flag && v.default_display_window_flag &&
                v.vui_timing_info_present_flag;
     },
     "every VUI group"},
    {"hevc-odd-size", [](const HevcSps &s) { return s.conformance_window_flag && s.pic_width_in_luma_samples == 72; },
     "conformance window"},
    {"hevc-main444-8", [](const HevcSps &s) { return s.chroma_format_idc == 3 && s.profile_tier_level.general.profile_idc == 4; },
     "4:4:4 range extensions profile"},
};

class ps_hevc_sps_stream : public testing::TestWithParam<const char *> {
protected:
    vxtest::TempDir dir_;
};

// Generates the stream for one preset, then parses and writes back each SPS found in it. The
// comparison is on whole payloads, so a field that is dropped or coded differently shows up even
// if no coverage row looks at it.
TEST_P(ps_hevc_sps_stream, RoundTripByteForByte)
{
    std::string path;
    bool skip;
    // The skip flag has no initial value here and is read only after generate_stream has returned
    // false.
    if (!vxtest::generate_stream(dir_, GetParam(), "hevc", &path, &skip)) {
        if (skip)
            GTEST_SKIP() << "the installed libx265 cannot make " << GetParam();
        return;
    }
    std::vector<Bytes> sets = vxtest::hevc_units_of(path, NAL_HEVC_SPS);
    // Without at least one SPS the loop below would have nothing to compare.
    ASSERT_GE(sets.size(), 1u);
    bool covered = false;
    for (const Bytes &rbsp : sets) {
        SpsPtr s = new_sps();
        ASSERT_EQ(parse_sps(rbsp, s.get()), 0) << vxtest::hex(rbsp);
        EXPECT_EQ(write_sps(s.get()), rbsp);
        // Only the first SPS is held against the coverage row; once covered is set, later ones get
        // the round trip alone. The names are compared as strings, since comparing the two char
        // pointers would compare addresses.
        for (const Coverage &c : kCoverage)
            if (!covered && std::string(c.preset) == GetParam()) {
                EXPECT_TRUE(c.holds(*s)) << c.what;
                covered = true;
            }
    }
    EXPECT_TRUE(covered) << "no coverage row";
}

// Checks the meaning of the fields against an independent reader, which a round trip cannot do: a
// parser and a writer that share the same mistake still give back the same bytes. A missing ffmpeg
// fails the test, while a preset that libx265 cannot make skips it.
TEST_P(ps_hevc_sps_stream, MatchFfmpegTrace)
{
    ASSERT_TRUE(vxtest::have_ffmpeg()) << "ffmpeg not installed (scripts/install-deps installs it)";
    std::string path;
    bool skip;
    if (!vxtest::generate_stream(dir_, GetParam(), "hevc", &path, &skip)) {
        if (skip)
            GTEST_SKIP() << "the installed libx265 cannot make " << GetParam();
        return;
    }
    std::string out;
    EXPECT_EQ(vxtest::trace_compare("hevc", path, &out), 0) << out;
}

INSTANTIATE_TEST_SUITE_P(presets, ps_hevc_sps_stream, testing::ValuesIn(kPresets),
                         [](const testing::TestParamInfo<const char *> &info) {
                             // GoogleTest allows only letters, digits and underscores in parameter
                             // names, so "hevc-main444-8" becomes "hevc_main444_8".
                             std::string n = info.param;
                             for (char &c : n)
                                 if (c == '-')
                                     c = '_';
                             return n;
                         });

// --- crafted sets ---

// The predicted chain whose derived lists are worked out by hand in
// DerivedListsMatchHandTable.
std::vector<HevcRpsSpec> predicted_chain()
{
    // Explicit distances are coded minus 1 and add up: neg_minus1 {0, 1} gives -1, then -1 - 2 =
    // -3. For a predicted set, deltaRps is abs_minus1 + 1, negated when sign is 1. Sets 1 to 3
    // each build on the derived result of the set before, so an error in one carries into the
    // next; set 4 is explicit and starts afresh.
    std::vector<HevcRpsSpec> v(6);
    v[0].neg_minus1 = {0, 1};  // -1, -3
    v[0].neg_used = {1, 1};
    v[0].pos_minus1 = {0};  // +1
    v[0].pos_used = {1};
    v[1].predicted = true;  // deltaRps -1 from set 0
    v[1].sign = 1;
    v[1].abs_minus1 = 0;
    // A predicted set needs one flag more than its reference has pictures. The order is the
    // reference's negative pictures, its positive ones, then deltaRps itself; here that is -1, -3,
    // +1 and the extra one, four flags for three pictures.
    v[1].used = {1, 0, 1, 1};
    v[1].use_delta = {1, 0, 1, 1};
    v[2].predicted = true;  // deltaRps +2 from set 1
    v[2].sign = 0;
    v[2].abs_minus1 = 1;
    // The first entry is not used by the current picture but has use_delta 1, so it stays in the
    // derived list with its used flag 0. An entry with both flags 0, as in set 1, is left out
    // altogether.
    v[2].used = {0, 1, 1};
    v[2].use_delta = {1, 1, 1};
    v[3].predicted = true;  // deltaRps -3 from set 2
    v[3].sign = 1;
    v[3].abs_minus1 = 2;
    v[3].used = {1, 1, 0};
    v[3].use_delta = {1, 1, 1};
    v[4].neg_minus1 = {1, 0};  // -2, -3
    v[4].neg_used = {1, 0};
    v[4].pos_minus1 = {0, 2};  // +1, +4
    v[4].pos_used = {0, 1};
    v[5].predicted = true;  // deltaRps +1 from set 4
    v[5].sign = 0;
    v[5].abs_minus1 = 0;
    // Set 4 has four pictures, hence five flags. The fourth, for +4, is 0 in both lists and drops
    // that picture.
    v[5].used = {1, 0, 1, 0, 1};
    v[5].use_delta = {1, 1, 1, 0, 1};
    return v;
}

// Builds an explicit set with varied but predictable content. Negative steps cycle through 1, 2,
// 3, so the first three pictures are -1, -3 and -6; positive steps cycle through 1, 2, 3, 4. The
// used flags alternate, starting with 0 on the negative side and 1 on the positive side, so
// swapped sides would be noticed.
HevcRpsSpec explicit_set(int n_neg, int n_pos)
{
    HevcRpsSpec r;
    for (int i = 0; i < n_neg; i++) {
        r.neg_minus1.push_back(i % 3);
        r.neg_used.push_back(i % 2);
    }
    for (int i = 0; i < n_pos; i++) {
        r.pos_minus1.push_back((i * 5) % 4);
        r.pos_used.push_back((i + 1) % 2);
    }
    return r;
}

// Main 10: general_profile_idc 2 with compatibility flag 2.
HevcSpsSpec main10()
{
    HevcSpsSpec s;
    s.general.idc = 2;
    // Compatibility flag j sits at bit 31 - j, so flag 2 is bit 29. It has to agree with the idc
    // set above.
    s.general.compat = 0x20000000;
    s.general.level = 120;
    s.bit_depth_luma_minus8 = 2;
    s.bit_depth_chroma_minus8 = 2;
    return s;
}

// Gives n values between -15 and 15, with both signs mixed, that depend on the seed. For example
// coefs(64, 33)[63] is (33 + 441) % 31 - 15 = 9 - 15 = -6. The seed must not be negative, or the
// remainder could fall below the range.
std::vector<int> coefs(int n, int seed)
{
    std::vector<int> v;
    for (int i = 0; i < n; i++)
        v.push_back(((seed + 7 * i) % 31) - 15);
    return v;
}

// One crafted SPS with its expectations. The same rows feed the round trip, the ffmpeg comparison,
// the rewriter's check and the truncation test, so a new row has to hold in each of them.
struct CraftRow {
    const char *name;
    HevcSpsSpec sps;
    // Looks at parsed fields directly, which catches a value that is read wrongly and written back
    // the same wrong way.
    bool (*check)(const HevcSps &);
    // Set to false only to leave a row out of MatchFfmpegTrace; the other tests still run it.
    bool traced = true;  // ffmpeg's reader accepts it
};

// Each push_back copies the spec, so a block may go on changing s to make the next row. Such a row
// inherits whatever was set before it, and the order of the statements within a block therefore
// matters.
std::vector<CraftRow> craft_rows()
{
    std::vector<CraftRow> rows;
    {
        HevcSpsSpec s = main10();
        s.rps = predicted_chain();
        s.vui = true;
        s.aspect_idc = 255;
        s.sar_w = 4;
        s.sar_h = 3;
        s.timing = true;
        rows.push_back({"main10_predicted_sets_vui_timing", s, [](const HevcSps &r) {
                            // The time scale, matrix_coeffs and the display window offset are not
                            // set in this block; the expected numbers are what the crafting
                            // helpers supply by default.
                            return r.profile_tier_level.general.profile_idc == 2 && r.num_short_term_ref_pic_sets == 6 &&
                                   r.st_ref_pic_set[3].inter_ref_pic_set_prediction_flag &&
                                   r.st_ref_pic_set[3].abs_delta_rps_minus1 == 2 && r.vui.vui_time_scale == 60000 &&
                                   r.vui.sar_width == 4 && r.vui.matrix_coeffs == 9 && r.vui.def_disp_win_bottom_offset == 8;
                        }});
    }
    {
        HevcSpsSpec s;
        s.temporal_id_nesting = 0;
        // The vector holds the sub-layers below the highest one, so two entries mean
        // sps_max_sub_layers_minus1 is 2. The first carries profile and level, the second only a
        // level, which is why its profile_idc is expected to stay 0.
        s.sub_layers.resize(2);
        s.sub_layers[0].profile_present = true;
        s.sub_layers[0].level_present = true;
        s.sub_layers[0].profile.level = 60;
        s.sub_layers[1].level_present = true;
        s.sub_layers[1].profile.level = 90;
        rows.push_back({"three_sub_layers_some_present_flags", s, [](const HevcSps &r) {
                            const HevcPtl &p = r.profile_tier_level;
                            return r.sps_max_sub_layers_minus1 == 2 && p.max_sub_layers_minus1 == 2 &&
                                   p.sub_layer_profile_present_flag[0] && !p.sub_layer_profile_present_flag[1] &&
                                   p.sub_layer_level_present_flag[1] && p.sub_layer[0].profile_idc == 1 &&
                                   p.sub_layer[0].level_idc == 60 && p.sub_layer[1].profile_idc == 0 &&
                                   p.sub_layer[1].level_idc == 90 && r.sps_max_dec_pic_buffering_minus1[0] == 13 &&
                                   r.sps_max_latency_increase_plus1[2] == 2;
                        }});
        // With the flag off, only the highest sub-layer's values are coded. The check expects
        // entry 0 to remain 0: the record holds what was in the bits and does not copy the highest
        // layer's 15 downwards.
        s.ordering_info_all = false;
        rows.push_back({"ordering_info_for_highest_sub_layer_only", s, [](const HevcSps &r) {
                            return !r.sps_sub_layer_ordering_info_present_flag &&
                                   r.sps_max_dec_pic_buffering_minus1[0] == 0 &&
                                   r.sps_max_dec_pic_buffering_minus1[2] == 15;
                        }});
    }
    {
        HevcSpsSpec s;
        rows.push_back({"no_vui", s, [](const HevcSps &r) {
                            return !r.vui_parameters_present_flag && !r.sps_extension_present_flag;
                        }});
    }
    {
        HevcSpsSpec s;
        // The LSB width is 5 + 4 = 9 bits, which is why the values below are taken modulo 512. The
        // last one is 31 * 97 + 3 = 3010, and 3010 % 512 = 450.
        s.log2_poc_lsb_minus4 = 5;  // 9-bit LSBs
        s.long_term = true;
        for (int i = 0; i < 32; i++) {
            s.lt_lsb.push_back((i * 97 + 3) % 512);
            // Multiples of 3 are marked unused, so neighbours 29 (used) and 30 (unused) show
            // whether flags and values stay paired up.
            s.lt_used.push_back(i % 3 != 0);
        }
        rows.push_back({"long_term_32_pictures", s, [](const HevcSps &r) {
                            return r.num_long_term_ref_pics_sps == 32 && r.lt_ref_pic_poc_lsb_sps[31] == (31 * 97 + 3) % 512 &&
                                   r.used_by_curr_pic_lt_sps_flag[29] && !r.used_by_curr_pic_lt_sps_flag[30];
                        }});
        s.log2_poc_lsb_minus4 = 12;  // 16-bit LSBs, the widest
        // 65535 has all 16 bits set and 32768 only the top one, so a field read one bit too short
        // gives a different number.
        s.lt_lsb = {65535, 1, 32768};
        s.lt_used = {1, 0, 1};
        rows.push_back({"long_term_16_bit_lsb", s, [](const HevcSps &r) {
                            return r.num_long_term_ref_pics_sps == 3 && r.lt_ref_pic_poc_lsb_sps[0] == 65535 &&
                                   r.lt_ref_pic_poc_lsb_sps[2] == 32768;
                        }});
    }
    {
        HevcSpsSpec s;
        // Fills both sides to the record's limit of 16 pictures, 32 in total. This set is fine on
        // its own; bad_rows shows that it cannot serve as the reference of a predicted set.
        s.rps = {explicit_set(16, 16)};
        rows.push_back({"sixteen_negative_sixteen_positive", s,
                        [](const HevcSps &r) {
                            const HevcStRps &p = r.st_ref_pic_set[0];
                            return p.num_negative_pics == 16 && p.num_positive_pics == 16 && p.NumDeltaPocs == 32 &&
                                   p.delta_poc_s1_minus1[15] == (15 * 5) % 4;
                        },
                        false});  // beyond a 16-picture buffer: ffmpeg's reader refuses it
        // Each of the three sets has 15 pictures, as many as a 16-picture buffer holds beside the
        // current one, split as 8 + 7, all negative and all positive. That keeps the row
        // acceptable to ffmpeg's reader.
        s.rps = {explicit_set(8, 7), explicit_set(15, 0), explicit_set(0, 15)};
        rows.push_back({"full_buffer_sets", s, [](const HevcSps &r) {
                            return r.st_ref_pic_set[0].NumDeltaPocs == 15 && r.st_ref_pic_set[1].NumNegativePics == 15 &&
                                   r.st_ref_pic_set[2].NumPositivePics == 15;
                        }});
    }
    {
        HevcSpsSpec s;
        s.pcm = true;
        s.pcm_luma_minus1 = 6;
        s.pcm_chroma_minus1 = 4;
        // The second entry is the right offset, as the check below confirms. Luma and chroma PCM
        // depths differ above so that swapping them would be seen.
        s.conf_win = {0, 4, 0, 2};
        rows.push_back({"pcm_bit_depths_conformance_window", s, [](const HevcSps &r) {
                            return r.pcm_enabled_flag && r.pcm_sample_bit_depth_luma_minus1 == 6 &&
                                   r.pcm_sample_bit_depth_chroma_minus1 == 4 &&
                                   r.log2_diff_max_min_pcm_luma_coding_block_size == 2 &&
                                   r.pcm_loop_filter_disabled_flag && r.conf_win_right_offset == 4;
                        }});
    }
    {
        HevcSpsSpec s;
        s.scaling_enabled = true;
        s.scaling_data = true;
        for (int size = 0; size < 4; size++)
            for (int slot = 0; slot < (size == 3 ? 2 : 6); slot++) {
                vxtest::HevcMatrixSpec &m = s.scaling.m[size][slot];
                // Alternates explicit and predicted lists, with the pattern shifted by one for
                // each size: slots 0, 2, 4 are explicit for size 0, slots 1, 3, 5 for size 1. Size
                // 3 has just two slots, the first explicit and the second predicted.
                m.pred_mode = size == 3 ? slot == 0 : (size + slot) % 2 == 0;
                if (m.pred_mode) {
                    // Size 0 is the 4x4 matrix with 16 coefficients; the larger sizes code 64. The
                    // seed differs between sizes and slots, so lists stored in the wrong place do
                    // not match.
                    m.deltas = coefs(size == 0 ? 16 : 64, size * 11 + slot);
                    // For slot 0 this gives -5 + 2 = -3 at size 2 and -5 + 3 = -2 at size 3, the
                    // two values checked below. Only those two sizes code a DC value.
                    m.dc_minus8 = 3 * slot - 5 + size;
                } else {
                    // A delta of 1 refers to the list before this one. Slot 0 has no list before
                    // it, so it must use 0, which selects the default list.
                    m.matrix_id_delta = slot > 0 ? 1 : 0;
                }
            }
        rows.push_back({"explicit_scaling_lists_with_dc", s, [](const HevcSps &r) {
                            const HevcScalingLists &l = r.scaling_list_data;
                            return r.sps_scaling_list_data_present_flag && l.list[0][0].scaling_list_pred_mode_flag &&
                                   l.list[0][0].coefficient_count == 16 && !l.list[0][1].scaling_list_pred_mode_flag &&
                                   l.list[0][1].scaling_list_pred_matrix_id_delta == 1 &&
                                   l.list[2][0].scaling_list_dc_coef_minus8 == -3 &&
                                   l.list[3][0].scaling_list_dc_coef_minus8 == -2 && l.list[3][0].coefficient_count == 64 &&
                                   l.list[3][0].scaling_list_delta_coef[63] == coefs(64, 33)[63] &&
                                   !l.list[3][1].scaling_list_pred_mode_flag;
                        }});
        // Scaling stays enabled but no lists are coded. The two flags have to be kept apart,
        // because this is a different SPS from one with scaling disabled.
        s.scaling_data = false;
        rows.push_back({"default_scaling_lists", s, [](const HevcSps &r) {
                            return r.scaling_list_enabled_flag && !r.sps_scaling_list_data_present_flag;
                        }});
    }
    {
        HevcSpsSpec s;
        s.sub_layers.resize(1);
        s.sub_layers[0].level_present = true;
        s.vui = true;
        s.timing = true;
        s.poc_proportional = true;
        s.hrd = true;
        s.hrd_spec.vcl = true;
        s.hrd_spec.sub_pic = true;
        // The count is coded minus 1, so three entries read back as cpb_cnt_minus1 2. Sub-picture
        // parameters add the du values to each entry, and the check looks at both NAL and VCL
        // tables and at different sub-layers.
        s.hrd_spec.cpb_entries = 3;
        s.restriction = true;
        rows.push_back({"hrd_sub_picture_du_values", s, [](const HevcSps &r) {
                            const HevcHrd &h = r.vui.hrd;
                            return h.sub_pic_hrd_params_present_flag && h.tick_divisor_minus2 == 23 &&
                                   h.cpb_size_du_scale == 6 && h.cpb_cnt_minus1[1] == 2 &&
                                   h.vcl[1].bit_rate_du_value_minus1[2] == 600 + 14 &&
                                   h.nal[0].cpb_size_du_value_minus1[1] == 803 && r.vui.vui_poc_proportional_to_timing_flag &&
                                   r.vui.log2_max_mv_length_vertical == 15;
                        }});
        // Resets the HRD to its defaults, so the VCL part, the sub-picture values and the three
        // entries of the row above do not carry over.
        s.hrd_spec = vxtest::HevcHrdSpec();
        s.hrd_spec.fixed_general = 0;
        s.hrd_spec.fixed_within = 0;
        // The low-delay flag is coded only when the rate is not fixed within the CVS, and once it
        // is 1 no CPB count follows. The count then stays 0, meaning one entry, which is why the
        // check still finds cbr_flag[0].
        s.hrd_spec.low_delay = 1;
        rows.push_back({"hrd_low_delay", s, [](const HevcSps &r) {
                            const HevcHrd &h = r.vui.hrd;
                            return !h.fixed_pic_rate_general_flag[0] && !h.fixed_pic_rate_within_cvs_flag[1] &&
                                   h.low_delay_hrd_flag[1] && h.cpb_cnt_minus1[1] == 0 && h.nal[1].cbr_flag[0] == 1;
                        }});
        // Turns the previous case round: a rate fixed within the CVS codes the elemental duration
        // in place of the low-delay flag, so the count is coded again. Its 32 entries are the
        // maximum; the last bit rate is 3000 + 17 * 31 + 1 = 3528.
        s.hrd_spec.fixed_within = 1;
        s.hrd_spec.cpb_entries = 32;
        rows.push_back({"hrd_32_entries", s, [](const HevcSps &r) {
                            const HevcHrd &h = r.vui.hrd;
                            return h.fixed_pic_rate_within_cvs_flag[0] && h.elemental_duration_in_tc_minus1[1] == 1 &&
                                   h.cpb_cnt_minus1[0] == 31 && h.nal[1].bit_rate_value_minus1[31] == 3000 + 17 * 31 + 1;
                        }});
    }
    {
        HevcSpsSpec s;
        s.general.idc = 4;  // format range extensions
        // Bit 27 is compatibility flag 4, matching the idc above.
        s.general.compat = 0x08000000;
        s.general.constraint_bits = 0xE08ull << 32;  // max 12/10/8 bit, lower bit rate
        s.chroma_format = 3;
        s.range_extension = true;
        s.range_flags = {1, 0, 1, 1, 0, 1, 0, 1, 0};
        // The extension is kept as raw bits: 8 selector bits and the 9 range flags make 17. Only
        // the first selector bit is set, hence 0x80 as the first byte. The last range flag is 0,
        // so the count also shows that a trailing zero before the stop bit is not lost.
        rows.push_back({"range_extension", s, [](const HevcSps &r) {
                            return r.chroma_format_idc == 3 && r.sps_extension_present_flag &&
                                   r.extension_bit_count == 17 && r.extension_data[0] == 0x80 &&
                                   r.profile_tier_level.general.constraint_bits == 0xE08ull << 32;
                        }});
        s.range_extension = false;
        // The first eight bits, 0000 1010, give the byte 0x0A, and five more bits follow to make
        // 13. A length that is not a whole number of bytes has to survive the round trip.
        s.raw_extension_bits = {0, 0, 0, 0, 1, 0, 1, 0, 1, 1, 0, 0, 1};
        rows.push_back({"extension_data_flags", s,
                        [](const HevcSps &r) { return r.extension_bit_count == 13 && r.extension_data[0] == 0x0A; },
                        false});  // ps_dump breaks up the range extension only
    }
    return rows;
}

// Runs the field check as well as the byte comparison, since each catches errors that the other
// misses.
TEST(ps_hevc_sps, CraftedRows)
{
    for (const CraftRow &row : craft_rows()) {
        SCOPED_TRACE(row.name);
        Bytes rbsp = vxtest::emit_hevc_sps(row.sps);
        SpsPtr s = new_sps();
        ASSERT_EQ(parse_sps(rbsp, s.get()), 0) << vxtest::hex(rbsp);
        EXPECT_TRUE(row.check(*s));
        EXPECT_EQ(write_sps(s.get()), rbsp);
    }
}

// DeltaPocS0/S1 and UsedByCurrPicS0/S1 of predicted_chain(), worked out by
// hand from equations 7-61 and 7-62 of H.265.
TEST(ps_hevc_sps, DerivedListsMatchHandTable)
{
    // s0 and u0 are the negative distances and their used flags, s1 and u1 the positive ones, both
    // nearest picture first. A distance of 0 would be the current picture itself and appears in
    // neither list.
    struct Lists {
        std::vector<int> s0, u0, s1, u1;
    };
    const Lists kTable[] = {
        {{-1, -3}, {1, 1}, {1}, {1}},
        // deltaRps -1: -1 itself; ref -1 gives -2; ref -3 (use_delta 0) dropped; ref +1 gives 0
        {{-1, -2}, {1, 1}, {}, {}},
        // deltaRps +2: ref -1 gives +1 (used 0), then +2 itself; ref -2 gives 0
        {{}, {}, {1, 2}, {0, 1}},
        // deltaRps -3: ref +2, +1 give -1, -2, then -3 itself (used 0)
        {{-1, -2, -3}, {1, 1, 0}, {}, {}},
        {{-2, -3}, {1, 0}, {1, 4}, {0, 1}},
        // deltaRps +1: ref -2, -3 give -1, -2; +1 itself; ref +1 gives +2; ref +4 (use_delta 0) dropped
        {{-1, -2}, {1, 0}, {1, 2}, {1, 1}},
    };
    HevcSpsSpec spec = main10();
    spec.rps = predicted_chain();
    SpsPtr s = new_sps();
    ASSERT_EQ(parse_sps(vxtest::emit_hevc_sps(spec), s.get()), 0);
    for (int k = 0; k < 6; k++) {
        SCOPED_TRACE(k);
        const HevcStRps &r = s->st_ref_pic_set[k];
        const Lists &t = kTable[k];
        // Both counts must match before the lists are compared, because they also set how far the
        // loops below read into the arrays.
        ASSERT_EQ(r.NumNegativePics, (int)t.s0.size());
        ASSERT_EQ(r.NumPositivePics, (int)t.s1.size());
        EXPECT_EQ(r.NumDeltaPocs, (int)(t.s0.size() + t.s1.size()));
        EXPECT_EQ(std::vector<int>(r.DeltaPocS0, r.DeltaPocS0 + r.NumNegativePics), t.s0);
        EXPECT_EQ(std::vector<int>(r.UsedByCurrPicS0, r.UsedByCurrPicS0 + r.NumNegativePics), t.u0);
        EXPECT_EQ(std::vector<int>(r.DeltaPocS1, r.DeltaPocS1 + r.NumPositivePics), t.s1);
        EXPECT_EQ(std::vector<int>(r.UsedByCurrPicS1, r.UsedByCurrPicS1 + r.NumPositivePics), t.u1);
    }
}

// The writer codes a predicted set's flags, not its derived lists: changing
// the lists (but not their count) changes nothing written.
TEST(ps_hevc_sps, WritesCodedFlagsNotDerivedLists)
{
    HevcSpsSpec spec = main10();
    spec.rps = predicted_chain();
    Bytes rbsp = vxtest::emit_hevc_sps(spec);
    SpsPtr s = new_sps();
    ASSERT_EQ(parse_sps(rbsp, s.get()), 0);
    // Set 4 in this range is explicit, so the test also shows that an explicit set is written from
    // its coded steps. The counts stay untouched because the number of flags in a predicted set
    // follows from its reference's NumDeltaPocs.
    for (int k = 1; k < 6; k++) {
        HevcStRps &r = s->st_ref_pic_set[k];
        for (int i = 0; i < 16; i++) {
            r.DeltaPocS0[i] = -1000 - i;
            r.DeltaPocS1[i] = 1000 + i;
            r.UsedByCurrPicS0[i] = r.UsedByCurrPicS1[i] = 1;
        }
    }
    EXPECT_EQ(write_sps(s.get()), rbsp);
}

// The reserved 2-bit fields after the sub-layer flags are not kept: nonzero
// ones read back as written zeros, everything else unchanged.
TEST(ps_hevc_sps, ReservedSubLayerBitsWrittenAsZero)
{
    HevcSpsSpec spec;
    spec.sub_layers.resize(2);
    spec.sub_layers[1].level_present = true;
    Bytes clean = vxtest::emit_hevc_sps(spec);
    // The reserved bits for positions 2..7 follow the 4 sub-layer flags.
    size_t at = 8 + 88 + 8 + 4;
    // The offset is 108: 8 bits up to the nesting flag, 88 of general profile, 8 of level and two
    // flags for each of the two sub-layers. Six 2-bit fields, 12 bits, start there.
    std::string bits = vxtest::bytes_to_bits(clean.data(), clean.size() * 8);
    // Guards the offset: if the layout before it changed, the test would stop here instead of
    // overwriting real fields.
    ASSERT_EQ(bits.substr(at, 12), std::string(12, '0'));
    // Makes each of the six pairs nonzero: 10, 11, 01, 10, 10, 11.
    bits.replace(at, 12, "101101011011");
    Bytes dirty = vxtest::bits_to_bytes(bits);
    SpsPtr s = new_sps();
    ASSERT_EQ(parse_sps(dirty, s.get()), 0);
    // This level is coded after the reserved bits, so the right value shows that exactly 12 bits
    // were passed over.
    EXPECT_EQ(s->profile_tier_level.sub_layer[1].level_idc, 93);
    EXPECT_EQ(write_sps(s.get()), clean);
}

// Each crafted SPS, in a file behind a VPS, reads the same in ffmpeg's
// tracer as in ps_dump.
TEST(ps_hevc_sps_crafted, MatchFfmpegTrace)
{
    ASSERT_TRUE(vxtest::have_ffmpeg()) << "ffmpeg not installed (scripts/install-deps installs it)";
    vxtest::TempDir dir;
    for (const CraftRow &row : craft_rows()) {
        if (!row.traced)
            continue;
        std::string path = dir.file(std::string(row.name) + ".hevc");
        ASSERT_TRUE(vxtest::write_file(
            path, vxtest::annexb_of({vxtest::nal_of(vxtest::hevc_header(NAL_HEVC_VPS), vxtest::emit_hevc_vps_for(row.sps)),
                                     vxtest::nal_of(vxtest::hevc_header(NAL_HEVC_SPS), vxtest::emit_hevc_sps(row.sps))})));
        std::string out;
        EXPECT_EQ(vxtest::trace_compare("hevc", path, &out), 0) << row.name << ": " << out;
    }
}

// The rewriter's SPS round trip (parse and write again, no colour) gives
// back every crafted SPS unit as it was.
TEST(annexb_rewrite_crafted, RoundtripCheckHevcSps)
{
    // The passing result of this check is 1, unlike ps_hevc_sps_parse, where 0 means success.
    for (const CraftRow &row : craft_rows()) {
        SCOPED_TRACE(row.name);
        Bytes packet = vxtest::annexb_of({vxtest::nal_of(vxtest::hevc_header(NAL_HEVC_SPS), vxtest::emit_hevc_sps(row.sps))});
        EXPECT_EQ(annexb_sps_roundtrip_check(1, packet.data(), packet.size()), 1);
    }
}

// --- refused input ---

struct BadRow {
    const char *name;
    Bytes rbsp;
};

// An Exp-Golomb code with 32 leading zeros stands for 2^32 - 1 plus its suffix, here 4294967300.
// In 32-bit arithmetic that would wrap to 4, a small and plausible id, so the parser has to refuse
// the code by its length.
Bytes with_ue_32_zeros()
{
    vxtest::PsEmit e;
    e.u(8, 0x01);
    vxtest::emit_profile(e, vxtest::HevcProfileSpec(), true, true);
    e.u(32, 0).u(1, 1).u(32, 5);  // sps_seq_parameter_set_id of 32 leading zeros
    return e.trailing().bytes();
}

// Each row is meant to break one rule while the rest of the SPS stays valid. When a spec is reused
// for several rows, the fields of the earlier failure have to be put back within bounds first.
std::vector<BadRow> bad_rows()
{
    std::vector<BadRow> rows;
    {
        HevcSpsSpec s;
        s.sub_layers.resize(7);  // sps_max_sub_layers_minus1 7
        rows.push_back({"max_sub_layers_minus1_7", vxtest::emit_hevc_sps(s)});
    }
    {
        HevcSpsSpec s;
        s.vui = true;
        s.timing = true;
        s.hrd = true;
        // One entry above the limit of 32. VUI, timing and HRD are switched on as well, because
        // the count is only coded inside them.
        s.hrd_spec.cpb_entries = 33;
        rows.push_back({"cpb_cnt_minus1_32", vxtest::emit_hevc_sps(s)});
    }
    {
        HevcSpsSpec s;
        // The sets are empty, so nothing but their number, one above 64, can be the cause of the
        // refusal.
        s.rps.assign(65, HevcRpsSpec());
        rows.push_back({"short_term_sets_65", vxtest::emit_hevc_sps(s)});
        s.rps = {explicit_set(17, 0)};
        rows.push_back({"negative_pictures_17", vxtest::emit_hevc_sps(s)});
        s.rps = {explicit_set(3, 17)};
        rows.push_back({"positive_pictures_17", vxtest::emit_hevc_sps(s)});
        // A predicted set whose reference has 32 pictures: 33 flags.
        HevcRpsSpec p;
        p.predicted = true;
        p.used.assign(33, 1);
        p.use_delta.assign(33, 1);
        s.rps = {explicit_set(16, 16), p};
        rows.push_back({"prediction_from_32_pictures", vxtest::emit_hevc_sps(s)});
        // From 16 negative pictures with deltaRps -1: 17 in the derived list.
        p.used.assign(17, 1);
        p.use_delta.assign(17, 1);
        p.sign = 1;
        s.rps = {explicit_set(16, 0), p};
        rows.push_back({"derived_list_of_17", vxtest::emit_hevc_sps(s)});
        // With all flags 0 the derived list is empty and its length is no longer an issue. That
        // leaves the distance, one above the accepted 32767, as the only thing out of range.
        p.used.assign(17, 0);
        p.use_delta.assign(17, 0);  // the same set using no picture is fine: checked in the next row's twin
        p.abs_minus1 = 32768;
        s.rps = {explicit_set(16, 0), p};
        rows.push_back({"abs_delta_rps_minus1_32768", vxtest::emit_hevc_sps(s)});
    }
    {
        HevcSpsSpec s;
        s.long_term = true;
        s.lt_lsb.assign(33, 5);
        s.lt_used.assign(33, 1);
        rows.push_back({"long_term_33", vxtest::emit_hevc_sps(s)});
        // Brings the long-term list back to one valid picture, so that the next row fails for its
        // LSB width of 13 + 4 = 17 bits alone.
        s.lt_lsb.assign(1, 5);
        s.lt_used.assign(1, 1);
        s.log2_poc_lsb_minus4 = 13;
        rows.push_back({"poc_lsb_minus4_13", vxtest::emit_hevc_sps(s)});
    }
    {
        HevcSpsSpec s;
        // One bit more than the 2048 that fit into 256 bytes.
        s.raw_extension_bits.assign(256 * 8 + 1, 1);
        rows.push_back({"extension_above_256_bytes", vxtest::emit_hevc_sps(s)});
        // The extension flag is the last set bit: no stop bit follows.
        Bytes b = vxtest::emit_hevc_sps(HevcSpsSpec());
        std::string bits = vxtest::bytes_to_bits(b.data(), b.size() * 8);
        // The last set bit is the stop bit, as only alignment zeros follow it. The bit before it
        // is the extension flag, because this SPS has no extension.
        size_t stop = bits.rfind('1');
        bits[stop - 1] = '1';  // sps_extension_present_flag
        bits[stop] = '0';
        rows.push_back({"extension_without_stop_bit", vxtest::bits_to_bytes(bits)});
    }
    rows.push_back({"ue_32_leading_zeros", with_ue_32_zeros()});
    rows.push_back({"two_byte_sps", {0x01, 0x01}});
    rows.push_back({"empty_sps", {}});
    {
        Bytes full = vxtest::emit_hevc_sps(HevcSpsSpec());
        // The first 13 bytes hold the ids, profile and level (8 + 88 + 8 bits), so this cut falls
        // later, among the fields that follow them.
        rows.push_back({"sps_ends_inside", Bytes(full.begin(), full.begin() + 20)});
    }
    return rows;
}

TEST(ps_hevc_sps_bad, Refused)
{
    for (const BadRow &row : bad_rows()) {
        SCOPED_TRACE(row.name);
        SpsPtr s = new_sps();
        EXPECT_EQ(parse_sps(row.rbsp, s.get()), -1);
    }
}

// The bounds themselves are accepted: 64 sets, 16 pictures of each sign,
// 32 long-term pictures and abs_delta_rps_minus1 32767.
TEST(ps_hevc_sps_bad, BoundsAccepted)
{
    HevcSpsSpec s;
    s.rps.assign(64, HevcRpsSpec());
    HevcRpsSpec p;
    p.predicted = true;
    p.abs_minus1 = 32767;
    // 16 reference pictures need 17 flags. All are 0, so the derived set has no pictures, which is
    // the NumDeltaPocs of 0 expected below. This is the accepted counterpart of the
    // abs_delta_rps_minus1_32768 row.
    p.used.assign(17, 0);
    p.use_delta.assign(17, 0);
    s.rps[0] = explicit_set(16, 0);
    s.rps[1] = p;
    s.long_term = true;
    s.lt_lsb.assign(32, 7);
    s.lt_used.assign(32, 0);
    Bytes rbsp = vxtest::emit_hevc_sps(s);
    SpsPtr r = new_sps();
    ASSERT_EQ(parse_sps(rbsp, r.get()), 0);
    EXPECT_EQ(r->num_short_term_ref_pic_sets, 64u);
    EXPECT_EQ(r->st_ref_pic_set[1].NumDeltaPocs, 0);
    EXPECT_EQ(write_sps(r.get()), rbsp);
}

// Every prefix of a crafted SPS is refused, or reads exactly the elements of
// the whole SPS (only trailing bits were cut): never a record that holds
// invented zeros. Extension bits are carried up to the last set bit, so a
// cut inside them reads as a shorter extension; those rows are left out.
TEST(ps_hevc_sps_bad, TruncatedNeverHalfRead)
{
    for (const CraftRow &row : craft_rows()) {
        if (row.sps.range_extension || !row.sps.raw_extension_bits.empty())
            continue;
        SCOPED_TRACE(row.name);
        Bytes full = vxtest::emit_hevc_sps(row.sps);
        // Starts with the empty prefix and stops one byte short of the whole SPS.
        for (size_t n = 0; n < full.size(); n++) {
            SpsPtr s = new_sps();
            Bytes cut(full.begin(), full.begin() + (long)n);
            // A refusal passes without further checks. An accepted prefix must write back as the
            // full SPS, which works only if no element was lost: for instance, when the stop bit
            // has a byte to itself, cutting that byte removes no field and the writer puts it
            // back.
            if (parse_sps(cut, s.get()) == 0) {
                EXPECT_EQ(write_sps(s.get()), full) << n << " bytes";
            }
        }
    }
}

TEST(ps_hevc_sps_bad, MissingArgumentsAndUnwritableRecords)
{
    SpsPtr s = new_sps();
    const uint8_t b[4] = {0x01, 0x01, 0x60, 0x00};
    EXPECT_EQ(ps_hevc_sps_parse(nullptr, 4, s.get()), -1);
    EXPECT_EQ(ps_hevc_sps_parse(b, 4, nullptr), -1);
    // Starts at a nonzero value so that the check for 0 shows the writer cleared the size on
    // refusal.
    uint32_t n = 7;
    EXPECT_EQ(ps_hevc_sps_write(nullptr, &n), nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ps_hevc_sps_write(s.get(), nullptr), nullptr);
    // Records whose counts exceed their arrays are not written.
    struct Change {
        const char *name;
        // Damages a zeroed record. Where a count is written only under certain flags, the function
        // sets those too; otherwise the writer would pass over the bad count.
        void (*apply)(HevcSps *);
    };
    const Change kChanges[] = {
        {"sub_layers_7", [](HevcSps *r) { r->sps_max_sub_layers_minus1 = 7; }},
        {"sets_65", [](HevcSps *r) { r->num_short_term_ref_pic_sets = 65; }},
        {"negative_17", [](HevcSps *r) { r->num_short_term_ref_pic_sets = 1, r->st_ref_pic_set[0].num_negative_pics = 17; }},
        {"reference_of_17",
         [](HevcSps *r) {
             r->num_short_term_ref_pic_sets = 2;
             // The derived count of set 0 decides how many flags set 1 has, here 17 + 1 = 18. The
             // writer has to check this field although it does not code it.
             r->st_ref_pic_set[0].NumDeltaPocs = 17;
             r->st_ref_pic_set[1].inter_ref_pic_set_prediction_flag = 1;
         }},
        {"long_term_33", [](HevcSps *r) { r->long_term_ref_pics_present_flag = 1, r->num_long_term_ref_pics_sps = 33; }},
        {"poc_lsb_13", [](HevcSps *r) { r->log2_max_pic_order_cnt_lsb_minus4 = 13; }},
        {"cpb_32",
         [](HevcSps *r) {
             r->vui_parameters_present_flag = r->vui.vui_timing_info_present_flag = 1;
             r->vui.vui_hrd_parameters_present_flag = r->vui.hrd.common_inf_present_flag = 1;
             r->vui.hrd.nal_hrd_parameters_present_flag = 1;
             // Stands for 33 entries, since the count is stored minus 1.
             r->vui.hrd.cpb_cnt_minus1[0] = 32;
         }},
        {"scaling_count",
         [](HevcSps *r) {
             r->scaling_list_enabled_flag = r->sps_scaling_list_data_present_flag = 1;
             r->scaling_list_data.list[1][0].scaling_list_pred_mode_flag = 1;
             // One more than the 64 coefficients of the largest lists.
             r->scaling_list_data.list[1][0].coefficient_count = 65;
         }},
        {"extension_bits",
         [](HevcSps *r) { r->sps_extension_present_flag = 1, r->extension_bit_count = 256 * 8 + 1; }},
    };
    for (const Change &c : kChanges) {
        SCOPED_TRACE(c.name);
        SpsPtr r = new_sps();
        // Shows that the record can be written before the change, so the null result afterwards
        // comes from the change alone.
        ASSERT_NE(write_sps(r.get()), Bytes());
        c.apply(r.get());
        EXPECT_EQ(ps_hevc_sps_write(r.get(), &n), nullptr);
    }
}

}  // namespace
