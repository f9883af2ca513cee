// HEVC VPS and PPS codec: every VPS and PPS of the annexb_gen HEVC streams
// and every crafted one round-trips bit for bit and reads as ffmpeg reads
// it; counts beyond the records and cut data are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "encoders/annexb/annexb.h"
#include "encoders/paramsets/ps_hevc.h"
#include "tests/encoders/bitstring.h"
#include "tests/encoders/ps_hevc_craft.h"
#include "tests/encoders/ps_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vxtest::HevcPpsSpec;
using vxtest::HevcVpsSpec;

// Takes VPS and PPS bytes through the codec and back: bytes are parsed into a zeroed heap record,
// its fields are checked, and the record is written again and compared with the source bytes. The
// bytes come from preset streams that annexb_gen writes into a temporary directory and from the
// spec tables that vps_rows and pps_rows build. Those tables feed the round-trip, trace and
// truncation tests alike, so a new row takes part in all three unless its own fields opt it out.
// The last tests pass counts past the record arrays, cut data and null pointers, and expect -1
// from the parsers and a null pointer from the writers.
struct VpsFree {
    void operator()(void *p) const { free(p); }
};
// The deleter has to be free because new_rec takes the memory from calloc; the default deleter
// would call delete on it.
template <typename T>
using Rec = std::unique_ptr<T, VpsFree>;

// No constructor runs, so T must be a plain C record for which all-zero bytes are a valid state.
// The unwritable-record test depends on the zeroes: it writes the untouched record first and
// expects that to succeed.
template <typename T>
Rec<T> new_rec()
{
    return Rec<T>((T *)calloc(1, sizeof(T)));
}

// Overloaded on the record type, like write below, so that the row templates can call parse(rbsp,
// r.get()) for either kind. Returns the codec's own result, 0 for a parsed set and -1 for a
// refused one.
int parse(const Bytes &rbsp, HevcVps *v)
{
    vxtest::ExactCopy c(rbsp);
    return ps_hevc_vps_parse(c.data(), (uint32_t)c.size(), v);
}

int parse(const Bytes &rbsp, HevcPps *p)
{
    vxtest::ExactCopy c(rbsp);
    return ps_hevc_pps_parse(c.data(), (uint32_t)c.size(), p);
}

// Takes ownership of out, the buffer a writer returned, and frees it after copying n bytes. A null
// out becomes an empty vector, so callers see a refused write as Bytes() and n is not used.
Bytes written(uint8_t *out, int32_t n)
{
    Bytes b = out ? Bytes(out, out + n) : Bytes();
    // Needs no null check of its own, since free does nothing for a null pointer.
    free(out);
    return b;
}

// Starts n at 0 so that it has a defined value when it is passed on, even if the writer returns
// early.
Bytes write(const HevcVps *v)
{
    int32_t n = 0;
    uint8_t *out = ps_hevc_vps_write(v, &n);
    return written(out, n);
}

Bytes write(const HevcPps *p)
{
    int32_t n = 0;
    uint8_t *out = ps_hevc_pps_write(p, &n);
    return written(out, n);
}

// --- streams of the test-stream writer ---

// The presets made for the PPS flags; the SPS presets come before them.
const char *const kSpsPresets[] = {"hevc-main",     "hevc-main10", "hevc-hrd",      "hevc-scaling-list",
                                   "hevc-temporal-layers", "hevc-vui", "hevc-odd-size", "hevc-main444-8"};
// Keep the order in which annexb_gen --list prints the presets, because PresetListMatchesTool
// compares whole vectors. The trace test runs on this array alone, while the round trip runs on
// both arrays.
const char *const kPpsPresets[] = {"hevc-wpp",       "hevc-wpp-off",       "hevc-deblock",           "hevc-aq-off",
                                   "hevc-weighted",  "hevc-sign-hide-off", "hevc-constrained-intra", "hevc-transquant-bypass"};

// A preset that the tool gains, loses or reorders fails here, so the lists in this test cannot
// silently fall behind the generator.
TEST(ps_hevc_vps_pps_generated, PresetListMatchesTool)
{
    std::vector<std::string> want(std::begin(kSpsPresets), std::end(kSpsPresets));
    want.insert(want.end(), std::begin(kPpsPresets), std::end(kPpsPresets));
    EXPECT_EQ(vxtest::listed_presets("hevc"), want);
}

// What each PPS preset is there for, read back from its first PPS.
struct VpsCoverage {
    // Compared by text with the test parameter, so it must be spelled as in kPpsPresets; a
    // misspelled name would match no preset and its check would not run.
    const char *preset;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    bool (*holds)(const HevcPps &);
    const char *what;
};

// Holds one entry for each name in kPpsPresets. The round trip alone would pass on a stream that
// lacks the feature its preset was made for; these checks show that the feature really is in the
// PPS.
const VpsCoverage kVpsCoverage[] = {
    {"hevc-wpp", [](const HevcPps &p) { return p.entropy_coding_sync_enabled_flag != 0; }, "entropy coding sync"},
    {"hevc-wpp-off", [](const HevcPps &p) { return !p.entropy_coding_sync_enabled_flag; }, "no entropy coding sync"},
    {"hevc-deblock",
     [](const HevcPps &p) {
         // The fields hold half of the offset, so 3 and -2 stand for offsets of 6 and -4. Their
         // different sizes and signs would show the two fields being swapped.
         return p.deblocking_filter_control_present_flag && p.pps_beta_offset_div2 == 3 && p.pps_tc_offset_div2 == -2;
     },
     "deblocking offsets"},
    {"hevc-aq-off", [](const HevcPps &p) { return !p.cu_qp_delta_enabled_flag; }, "cu_qp_delta off"},
    {"hevc-weighted", [](const HevcPps &p) { return p.weighted_pred_flag && p.weighted_bipred_flag; }, "weighted P and B"},
    {"hevc-sign-hide-off", [](const HevcPps &p) { return !p.sign_data_hiding_enabled_flag; }, "no sign hiding"},
    {"hevc-constrained-intra", [](const HevcPps &p) { return p.constrained_intra_pred_flag != 0; }, "constrained intra"},
    {"hevc-transquant-bypass", [](const HevcPps &p) { return p.transquant_bypass_enabled_flag != 0; }, "transquant bypass"},
};

class ps_hevc_vps_pps_stream : public testing::TestWithParam<const char *> {
protected:
    // The preset's stream; false with *skip set when the installed library
    // cannot make it.
    bool stream(std::string *path, bool *skip) { return vxtest::generate_stream(dir_, GetParam(), "hevc", path, skip); }
    // The framework builds a new fixture for each test instance, so the round-trip and trace tests
    // generate their streams into separate directories.
    vxtest::TempDir dir_;
};

// Works on RBSP bytes: hevc_units_of has already dropped the two-byte NAL header and the emulation
// prevention bytes, so neither takes part in the comparison.
TEST_P(ps_hevc_vps_pps_stream, RoundTripByteForByte)
{
    std::string path;
    bool skip = false;
    if (!stream(&path, &skip)) {
        // Two kinds of failure arrive here as false. Exit code 3 from the generator sets skip, and
        // other non-zero codes do not.
        if (skip)
            GTEST_SKIP() << "the installed libx265 cannot make " << GetParam();
        // A bare return is enough, because generate_stream has already recorded a failed
        // expectation for the exit code and the test stays failed.
        return;
    }
    std::vector<Bytes> vpss = vxtest::hevc_units_of(path, NAL_HEVC_VPS);
    std::vector<Bytes> ppss = vxtest::hevc_units_of(path, NAL_HEVC_PPS);
    // These two must be ASSERT: without them an empty list would let the loops below pass with
    // nothing checked, and ppss[0] further down would read past the end.
    ASSERT_GE(vpss.size(), 1u);
    ASSERT_GE(ppss.size(), 1u);
    for (const Bytes &rbsp : vpss) {
        // A new zeroed record for each unit keeps values of the previous set from hiding a field
        // that the parser fails to set.
        Rec<HevcVps> v = new_rec<HevcVps>();
        ASSERT_EQ(parse(rbsp, v.get()), 0) << vxtest::hex(rbsp);
        EXPECT_EQ(write(v.get()), rbsp);
    }
    for (const Bytes &rbsp : ppss) {
        Rec<HevcPps> p = new_rec<HevcPps>();
        ASSERT_EQ(parse(rbsp, p.get()), 0) << vxtest::hex(rbsp);
        EXPECT_EQ(write(p.get()), rbsp);
    }
    // Parses the first PPS again because the records of the loop above are already gone.
    Rec<HevcPps> first = new_rec<HevcPps>();
    ASSERT_EQ(parse(ppss[0], first.get()), 0);
    // The SPS presets have no entry in the table, so for them this loop finds nothing and the
    // round trip is the whole test.
    for (const VpsCoverage &c : kVpsCoverage)
        if (std::string(c.preset) == GetParam()) {
            EXPECT_TRUE(c.holds(*first)) << c.what;
        }
}

// The SPS presets' files are traced whole (VPS and PPS included) by the SPS
// tests; these are the PPS presets'.
class ps_hevc_vps_pps_trace : public ps_hevc_vps_pps_stream {};

// A missing ffmpeg fails the test, while an encoder library that cannot make the preset skips it.
// The order matters: ffmpeg is looked for before time is spent on a stream.
TEST_P(ps_hevc_vps_pps_trace, MatchFfmpegTrace)
{
    ASSERT_TRUE(vxtest::have_ffmpeg()) << "ffmpeg not installed (scripts/install-deps installs it)";
    std::string path;
    bool skip = false;
    if (!stream(&path, &skip)) {
        if (skip)
            GTEST_SKIP() << "the installed libx265 cannot make " << GetParam();
        return;
    }
    std::string out;
    EXPECT_EQ(vxtest::trace_compare("hevc", path, &out), 0) << out;
}

// The vector copies pointers to string literals, which live as long as the program, so the values
// stay valid when the framework uses them later.
std::vector<const char *> all_presets()
{
    std::vector<const char *> v(std::begin(kSpsPresets), std::end(kSpsPresets));
    v.insert(v.end(), std::begin(kPpsPresets), std::end(kPpsPresets));
    return v;
}

// The framework accepts letters, digits and underscores in a test name, so hevc-odd-size becomes
// hevc_odd_size. Names must stay unique after this change, so two presets must not differ just in
// '-' against '_'.
std::string param_name(const testing::TestParamInfo<const char *> &info)
{
    std::string n = info.param;
    for (char &c : n)
        if (c == '-')
            c = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(presets, ps_hevc_vps_pps_stream, testing::ValuesIn(all_presets()), param_name);
// The derived fixture adds no members; it exists so that the trace test can have a parameter list
// of its own, the eight PPS presets instead of all sixteen.
INSTANTIATE_TEST_SUITE_P(presets, ps_hevc_vps_pps_trace, testing::ValuesIn(kPpsPresets), param_name);

// --- crafted sets ---

std::vector<int> vps_coefs(int n, int seed)
{
    std::vector<int> v;
    // Gives deltas from -14 to 14 that repeat after 29 steps, for a seed of 0 or more. Seed 18
    // starts 4, 9, 14 and then wraps: (18 + 15) % 29 = 4 gives -10.
    for (int i = 0; i < n; i++)
        v.push_back(((seed + 5 * i) % 29) - 14);
    return v;
}

template <typename Spec, typename Record>
struct VpsCraftRow {
    // Labels failures, and Refused also looks up the PPS row called scaling_lists by this name.
    const char *name;
    Spec spec;
    // Tests a few telling fields of the parsed record. The fields it leaves out are still covered
    // by the byte comparison.
    bool (*check)(const Record &);
    // Rows that leave this out get true. False removes the row from the ffmpeg comparison and from
    // nothing else; it is still round-tripped.
    bool traced = true;  // ffmpeg's reader accepts it
};
using VpsRow = VpsCraftRow<HevcVpsSpec, HevcVps>;
using PpsRow = VpsCraftRow<HevcPpsSpec, HevcPps>;

// Three sub-layers, timing with POC proportional, two layer sets with their
// layer-id rows and two HRDs.
HevcVpsSpec layered_vps(int second_cprms)
{
    HevcVpsSpec v;
    v.temporal_id_nesting = 0;
    // Two entries make three sub-layers, because the highest one is described by the general part.
    // The record therefore reads vps_max_sub_layers_minus1 == 2.
    v.sub_layers.resize(2);
    v.sub_layers[0].profile_present = true;
    v.sub_layers[0].level_present = true;
    v.sub_layers[0].profile.level = 60;
    // The first sub-layer carries a profile and a level and the second just a level, so both forms
    // of the presence flags are coded.
    v.sub_layers[1].level_present = true;
    v.sub_layers[1].profile.level = 90;
    v.max_layer_id = 3;
    // Layer set 0 has no row in the syntax, so these rows are sets 1 and 2 and the record's count
    // minus one is 2. Each row needs max_layer_id + 1 flags, here 4.
    v.layer_rows = {{1, 0, 1, 1}, {1, 1, 0, 0}};
    v.timing = true;
    v.poc_proportional = true;
    v.hrds.resize(2);
    v.hrds[0].hrd.vcl = true;
    v.hrds[0].hrd.cpb_entries = 2;
    v.hrds[1].layer_set_idx = 2;
    // With 0 the second HRD is coded without its common part, so the sub_pic setting below does
    // not reach the bits; with 1 it does. The two callers cover both forms.
    v.hrds[1].cprms = second_cprms;
    v.hrds[1].hrd.sub_pic = true;
    // The flag for a fixed rate within the sequence is coded when the general one is 0, so both
    // must be 0 to get that flag into the bits as 0.
    v.hrds[1].hrd.fixed_general = 0;
    v.hrds[1].hrd.fixed_within = 0;
    v.hrds[1].hrd.cpb_entries = 3;
    return v;
}

std::vector<VpsRow> vps_rows()
{
    std::vector<VpsRow> rows;
    rows.push_back({"plain", HevcVpsSpec(), [](const HevcVps &v) {
                        return v.vps_base_layer_flags == 3 && v.vps_reserved_0xffff_16bits == 0xFFFF &&
                               v.vps_max_dec_pic_buffering_minus1[0] == 15 && !v.vps_timing_info_present_flag;
                    }});
    rows.push_back({"layer_sets_hrd_second_without_common_part", layered_vps(0), [](const HevcVps &v) {
                        // The second HRD is the one that changes with the argument of layered_vps;
                        // in this row it has no common part but still has its own sub-layer
                        // values.
                        const HevcHrd &h1 = v.hrd_parameters[1];
                        // Record indexes are shifted against the spec: layer_rows[0] is set 1, so
                        // {1, 0, 1, 1} reads back with [1][2] set and [1][1] clear. Counts are
                        // stored minus one, so cpb_entries 2 reads as 1 and 3 reads as 2.
                        return v.vps_max_sub_layers_minus1 == 2 && v.profile_tier_level.sub_layer[1].level_idc == 90 &&
                               v.vps_max_latency_increase_plus1[2] == 2 && v.vps_num_layer_sets_minus1 == 2 &&
                               v.layer_id_included_flag[1][2] && !v.layer_id_included_flag[1][1] &&
                               v.layer_id_included_flag[2][1] && v.vps_poc_proportional_to_timing_flag &&
                               v.vps_num_ticks_poc_diff_one_minus1 == 3 && v.vps_num_hrd_parameters == 2 &&
                               v.cprms_present_flag[0] && v.hrd_parameters[0].vcl[2].cbr_flag[1] == 0 &&
                               v.hrd_parameters[0].cpb_cnt_minus1[2] == 1 && v.hrd_layer_set_idx[1] == 2 &&
                               !v.cprms_present_flag[1] && !h1.common_inf_present_flag &&
                               !h1.fixed_pic_rate_within_cvs_flag[0] && h1.cpb_cnt_minus1[1] == 2;
                    }});
    rows.push_back({"layer_sets_hrd_second_with_common_part", layered_vps(1), [](const HevcVps &v) {
                        const HevcHrd &h1 = v.hrd_parameters[1];
                        // The index pair [2], [2] is the third CPB entry of the third sub-layer,
                        // the last one coded, so a parser that lost its place earlier in the HRD
                        // would fail here.
                        return v.cprms_present_flag[1] && h1.common_inf_present_flag && h1.sub_pic_hrd_params_present_flag &&
                               h1.nal[2].bit_rate_du_value_minus1[2] == 600 + 14 && h1.cpb_size_du_scale == 6;
                    }});
    {
        HevcVpsSpec v = layered_vps(1);
        // Ordering values are then coded for the highest sub-layer alone. The check expects 15 at
        // index 2 and 0 at index 0: the record keeps what was coded and does not copy it down to
        // the lower sub-layers.
        v.ordering_info_all = false;
        // Leaves the timing part present with an HRD count of 0.
        v.hrds.clear();
        rows.push_back({"ordering_info_for_highest_sub_layer_only", v, [](const HevcVps &r) {
                            return !r.vps_sub_layer_ordering_info_present_flag && r.vps_max_dec_pic_buffering_minus1[0] == 0 &&
                                   r.vps_max_dec_pic_buffering_minus1[2] == 15 && r.vps_num_hrd_parameters == 0;
                        }});
    }
    {
        HevcVpsSpec v;
        v.reserved_0xffff = 0x1234;
        rows.push_back({"reserved_16_bits_kept", v, [](const HevcVps &r) { return r.vps_reserved_0xffff_16bits == 0x1234; },
                        false});  // ffmpeg's reader refuses anything but 0xffff
    }
    {
        // The record's bounds: 8 layer sets with 64 layer ids, 8 HRDs.
        HevcVpsSpec v;
        v.max_layer_id = 63;
        // Starts at 1 because set 0 has no row, so seven rows fill the record's eight sets.
        for (int i = 1; i <= 7; i++) {
            std::vector<int> row;
            // Sets every third flag, shifted by one for each set. For set 7, id 62 gives 69 % 3 =
            // 0 and is set, and id 63 gives 70 % 3 = 1 and is clear, which is what the check
            // reads.
            for (int j = 0; j < 64; j++)
                row.push_back((i + j) % 3 == 0);
            v.layer_rows.push_back(row);
        }
        // HRDs are coded inside the timing part of a VPS, so they need this flag to reach the
        // bits.
        v.timing = true;
        v.hrds.resize(8);
        for (int i = 0; i < 8; i++) {
            v.hrds[i].layer_set_idx = i;
            // Alternates HRDs with and without a common part, so the check finds the flag set at 7
            // and clear at 6.
            v.hrds[i].cprms = i % 2;
        }
        rows.push_back({"eight_layer_sets_eight_hrds", v, [](const HevcVps &r) {
                            return r.vps_num_layer_sets_minus1 == 7 && r.layer_id_included_flag[7][62] &&
                                   !r.layer_id_included_flag[7][63] && r.vps_num_hrd_parameters == 8 &&
                                   r.hrd_layer_set_idx[7] == 7 && r.cprms_present_flag[7] && !r.cprms_present_flag[6];
                        },
                        false});  // layer id 63 is beyond ffmpeg's reader
    }
    {
        HevcVpsSpec v;
        // Packed from the top bit down, 1001101 and one padding zero make 0x9A, while the count
        // stays at 7.
        v.raw_extension_bits = {1, 0, 0, 1, 1, 0, 1};
        rows.push_back({"extension_data", v,
                        [](const HevcVps &r) {
                            return r.vps_extension_flag && r.extension_bit_count == 7 && r.extension_data[0] == 0x9A;
                        },
                        false});  // ps_dump does not break up VPS extensions
    }
    return rows;
}

// One SPS for every crafted PPS: 640 x 704 in 32 x 32 coding tree blocks,
// room for the widest tile grid (20 x 22), with scaling lists enabled.
vxtest::HevcSpsSpec pps_sps()
{
    vxtest::HevcSpsSpec s;
    s.width = 640;
    s.height = 704;
    s.scaling_enabled = true;
    return s;
}

std::vector<PpsRow> pps_rows()
{
    std::vector<PpsRow> rows;
    rows.push_back({"plain", HevcPpsSpec(), [](const HevcPps &p) {
                        return p.sign_data_hiding_enabled_flag && !p.tiles_enabled_flag && !p.pps_extension_present_flag &&
                               p.pps_loop_filter_across_slices_enabled_flag;
                    }});
    {
        HevcPpsSpec p;
        p.tiles = true;
        p.tile_columns_minus1 = 2;
        p.tile_rows_minus1 = 1;
        // Set to 0 here and to 1 in the next row, so both values of the flag pass through the
        // codec. With uniform spacing no widths are coded and column_width_minus1 stays 0.
        p.loop_filter_across_tiles = 0;
        rows.push_back({"uniform_tiles_no_filter_across", p, [](const HevcPps &r) {
                            return r.tiles_enabled_flag && r.num_tile_columns_minus1 == 2 && r.uniform_spacing_flag &&
                                   !r.loop_filter_across_tiles_enabled_flag && r.column_width_minus1[0] == 0;
                        }});
        // The earlier row holds its own copy of the spec, so p can be changed and pushed again;
        // the tile counts carry over from above.
        p.uniform = false;
        // Sizes are coded minus one and the last column and row are left to the remainder. Of 20
        // block columns these take 6, 7 and then 7; of 22 block rows the next line takes 10 and
        // leaves 12.
        p.column_width_minus1 = {5, 6};
        p.row_height_minus1 = {9};
        p.loop_filter_across_tiles = 1;
        rows.push_back({"non_uniform_tiles_3x2", p, [](const HevcPps &r) {
                            return !r.uniform_spacing_flag && r.column_width_minus1[0] == 5 && r.column_width_minus1[1] == 6 &&
                                   r.row_height_minus1[0] == 9 && r.loop_filter_across_tiles_enabled_flag;
                        }});
        // The largest grid the record takes; Refused tries one more in each direction.
        p.tile_columns_minus1 = 19;
        p.tile_rows_minus1 = 21;
        // Nineteen coded columns of one block and the implied last one fill the 20 block columns
        // of pps_sps; 21 coded rows and the last one fill the 22 block rows.
        p.column_width_minus1.assign(19, 0);
        p.row_height_minus1.assign(21, 0);
        p.column_width_minus1[18] = 0;
        rows.push_back({"widest_tile_grid_20x22", p, [](const HevcPps &r) {
                            return r.num_tile_columns_minus1 == 19 && r.num_tile_rows_minus1 == 21 &&
                                   r.row_height_minus1[20] == 0;
                        }});
    }
    {
        HevcPpsSpec p;
        p.deblocking_control = true;
        p.deblocking_override = 1;
        // Offsets are not coded when the filter is disabled, which is why the check expects a beta
        // offset of 0.
        p.deblocking_disabled = 1;
        rows.push_back({"deblocking_disabled_with_override", p, [](const HevcPps &r) {
                            return r.deblocking_filter_control_present_flag && r.deblocking_filter_override_enabled_flag &&
                                   r.pps_deblocking_filter_disabled_flag && r.pps_beta_offset_div2 == 0;
                        }});
        p.deblocking_override = 0;
        p.deblocking_disabled = 0;
        // The signs are the reverse of those in the hevc-deblock preset, so both fields are read
        // with a positive and a negative value across the tests.
        p.beta_div2 = -3;
        p.tc_div2 = 2;
        rows.push_back({"deblocking_offsets", p, [](const HevcPps &r) {
                            return !r.pps_deblocking_filter_disabled_flag && r.pps_beta_offset_div2 == -3 &&
                                   r.pps_tc_offset_div2 == 2;
                        }});
    }
    {
        HevcPpsSpec p;
        p.scaling_data = true;
        for (int size = 0; size < 4; size++)
            for (int slot = 0; slot < (size == 3 ? 2 : 6); slot++) {
                vxtest::HevcMatrixSpec &m = p.scaling.m[size][slot];
                // Mixes both ways of coding a list. The sum leaves remainder 1 for slots 1 and 4
                // of size 0, slots 0 and 3 of size 1, slots 2 and 5 of size 2 and slot 1 of size
                // 3; those refer to another matrix.
                m.pred_mode = (size + slot) % 3 != 1;
                if (m.pred_mode) {
                    m.deltas = vps_coefs(size == 0 ? 16 : 64, size * 7 + slot);
                    // The DC value is coded for the two larger sizes. Size 3, slot 0 gives 4 - 0 -
                    // 3 = 1, the value the check expects.
                    m.dc_minus8 = 4 - slot - size;
                } else {
                    // A delta of 1 points at the matrix just before. Slot 0 has none before it, so
                    // it uses 0, which selects the default list.
                    m.matrix_id_delta = slot > 0 ? 1 : 0;
                }
            }
        rows.push_back({"scaling_lists", p, [](const HevcPps &r) {
                            // The delta compared last belongs to size 2, slot 4, whose seed is 2 *
                            // 7 + 4 = 18.
                            const HevcScalingLists &l = r.scaling_list_data;
                            return r.pps_scaling_list_data_present_flag && l.list[0][0].coefficient_count == 16 &&
                                   !l.list[0][1].scaling_list_pred_mode_flag && l.list[3][0].coefficient_count == 64 &&
                                   l.list[3][0].scaling_list_dc_coef_minus8 == 1 &&
                                   !l.list[3][1].scaling_list_pred_mode_flag &&
                                   l.list[3][1].scaling_list_pred_matrix_id_delta == 1 &&
                                   l.list[2][4].scaling_list_delta_coef[63] == vps_coefs(64, 18)[63];
                        }});
    }
    {
        HevcPpsSpec p;
        p.id = 3;
        p.dependent_slices = 1;
        p.output_flag_present = 1;
        p.extra_slice_header_bits = 3;
        p.sign_hiding = 0;
        p.cabac_init = 1;
        // The two reference counts differ, as do the Cb and Cr offsets below, so a parser that
        // swapped a pair would fail the check on the second of each.
        p.l0_minus1 = 3;
        p.l1_minus1 = 2;
        p.init_qp_minus26 = -5;
        p.constrained_intra = 1;
        p.transform_skip = 1;
        p.cu_qp_delta_depth = 1;
        p.cb_offset = 2;
        p.cr_offset = -3;
        p.slice_chroma_offsets = 1;
        p.weighted_pred = p.weighted_bipred = 1;
        p.transquant_bypass = 1;
        p.wavefront = 1;
        p.lists_modification = 1;
        p.log2_parallel_merge_level_minus2 = 2;
        p.slice_header_extension = 1;
        rows.push_back({"every_flag_lists_modification_extra_bits_3", p, [](const HevcPps &r) {
                            return r.pps_pic_parameter_set_id == 3 && r.num_extra_slice_header_bits == 3 &&
                                   r.lists_modification_present_flag && r.init_qp_minus26 == -5 &&
                                   r.diff_cu_qp_delta_depth == 1 && r.pps_cr_qp_offset == -3 &&
                                   r.entropy_coding_sync_enabled_flag && r.log2_parallel_merge_level_minus2 == 2 &&
                                   r.slice_segment_header_extension_present_flag && r.num_ref_idx_l1_default_active_minus1 == 2;
                        }});
    }
    {
        HevcPpsSpec p;
        // The transform-skip size in the range extension is coded only when transform skip is
        // enabled, so this flag has to be set with it.
        p.transform_skip = 1;
        p.range_extension = true;
        p.log2_max_transform_skip_minus2 = 2;
        p.chroma_qp_offsets = {2, -2, 1, 3};
        rows.push_back({"range_extension", p, [](const HevcPps &r) {
                            // The record keeps the extension as raw bits. The first of the eight
                            // extension flags is the range extension, so the first byte is 0x80
                            // and the payload brings the count above 8.
                            return r.pps_extension_present_flag && r.extension_data[0] == 0x80 && r.extension_bit_count > 8;
                        }});
        p = HevcPpsSpec();
        // The first eight bits, 00001101, make 0x0D; the last two spill into a second byte, for a
        // count of 10.
        p.raw_extension_bits = {0, 0, 0, 0, 1, 1, 0, 1, 0, 1};
        rows.push_back({"extension_data_flags", p,
                        [](const HevcPps &r) { return r.extension_bit_count == 10 && r.extension_data[0] == 0x0D; },
                        false});  // ps_dump breaks up the range extension only
    }
    return rows;
}

// Each row parses, holds what its check expects and writes back to the
// same bytes.
template <typename Record, typename Row, typename Spec>
void round_trip_rows(const std::vector<Row> &rows, std::vector<uint8_t> (*emit)(const Spec &))
{
    // Record appears in no parameter, so callers must name it, while Row and Spec are deduced from
    // the arguments.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Bytes rbsp = emit(row.spec);
        Rec<Record> r = new_rec<Record>();
        // In this helper a failed ASSERT returns from the helper, so the rows after a refused one
        // are not run.
        ASSERT_EQ(parse(rbsp, r.get()), 0) << vxtest::hex(rbsp);
        // Needed beside the byte comparison: two fields confused in the same way by parser and
        // writer would still give back the same bytes.
        EXPECT_TRUE(row.check(*r));
        EXPECT_EQ(write(r.get()), rbsp);
    }
}

TEST(ps_hevc_vps_pps, CraftedVps)
{
    round_trip_rows<HevcVps>(vps_rows(), vxtest::emit_hevc_vps);
}

TEST(ps_hevc_vps_pps, CraftedPps)
{
    round_trip_rows<HevcPps>(pps_rows(), vxtest::emit_hevc_pps);
}

// Every traced VPS (each with an SPS of its sub-layers, as a stream has it)
// in one file, and every traced PPS behind one VPS and SPS (ffmpeg's reader
// wants the SPS a PPS names) in another, read the same in ffmpeg's tracer as
// in ps_dump.
TEST(ps_hevc_vps_pps_crafted, MatchFfmpegTrace)
{
    ASSERT_TRUE(vxtest::have_ffmpeg()) << "ffmpeg not installed (scripts/install-deps installs it)";
    vxtest::TempDir dir;
    auto unit = [](int type, const Bytes &rbsp) { return vxtest::nal_of(vxtest::hevc_header(type), rbsp); };
    std::vector<Bytes> units;
    for (const VpsRow &row : vps_rows()) {
        if (!row.traced)
            continue;
        vxtest::HevcSpsSpec sps;
        // The SPS repeats the profile, sub-layers and nesting flag of its VPS so that the pair
        // agrees, as the two sets of a real stream do.
        sps.general = row.spec.general;
        sps.sub_layers = row.spec.sub_layers;
        sps.temporal_id_nesting = row.spec.temporal_id_nesting;
        units.push_back(unit(NAL_HEVC_VPS, vxtest::emit_hevc_vps(row.spec)));
        units.push_back(unit(NAL_HEVC_SPS, vxtest::emit_hevc_sps(sps)));
    }
    std::string path = dir.file("vps.hevc");
    ASSERT_TRUE(vxtest::write_file(path, vxtest::annexb_of(units)));
    std::string out;
    EXPECT_EQ(vxtest::trace_compare("hevc", path, &out), 0) << out;
    printf("%s", out.c_str());

    vxtest::HevcSpsSpec sps = pps_sps();
    // Replaces the units of the first file. The VPS and SPS come first because the reader must
    // know them when the PPS units arrive.
    units = {unit(NAL_HEVC_VPS, vxtest::emit_hevc_vps_for(sps)), unit(NAL_HEVC_SPS, vxtest::emit_hevc_sps(sps))};
    for (const PpsRow &row : pps_rows())
        if (row.traced)
            units.push_back(unit(NAL_HEVC_PPS, vxtest::emit_hevc_pps(row.spec)));
    path = dir.file("pps.hevc");
    ASSERT_TRUE(vxtest::write_file(path, vxtest::annexb_of(units)));
    // Empties the text so that nothing of the first comparison can show up in the second message.
    out.clear();
    EXPECT_EQ(vxtest::trace_compare("hevc", path, &out), 0) << out;
    printf("%s", out.c_str());
}

// --- refused input ---

Bytes pps_with_ue_32_zeros()
{
    vxtest::PsEmit e;
    // With 32 leading zeros the code means 2^32 - 1 + 5 = 4294967300, which does not fit in 32
    // bits.
    e.ue(0).u(32, 0).u(1, 1).u(32, 5);  // pps_seq_parameter_set_id of 32 leading zeros
    return e.trailing().bytes();
}

TEST(ps_hevc_vps_pps_bad, Refused)
{
    struct Row {
        const char *name;
        Bytes rbsp;
        // Selects the parser that gets the bytes.
        bool vps;
    };
    std::vector<Row> rows;
    {
        HevcVpsSpec v;
        // Seven entries and the highest sub-layer make eight, so the coded value is 7, one above
        // the largest accepted.
        v.sub_layers.resize(7);
        rows.push_back({"vps_max_sub_layers_minus1_7", vxtest::emit_hevc_vps(v), true});
        v = HevcVpsSpec();
        // Eight rows and the implied set 0 make nine sets, coded as 8, while the record has room
        // for eight.
        v.layer_rows.assign(8, std::vector<int>(1, 1));
        rows.push_back({"vps_num_layer_sets_minus1_8", vxtest::emit_hevc_vps(v), true});
        v = HevcVpsSpec();
        v.timing = true;
        v.hrds.resize(9);
        rows.push_back({"vps_num_hrd_parameters_9", vxtest::emit_hevc_vps(v), true});
        v.hrds.resize(1);
        // Coded as 32, one past the last index of a 32-entry table. The timing flag set above is
        // still in v, and the HRD needs it.
        v.hrds[0].hrd.cpb_entries = 33;
        rows.push_back({"vps_cpb_cnt_minus1_32", vxtest::emit_hevc_vps(v), true});
        v = HevcVpsSpec();
        // 2049 bits, one more than the 256 bytes of extension data that the record holds.
        v.raw_extension_bits.assign(256 * 8 + 1, 1);
        rows.push_back({"vps_extension_above_256_bytes", vxtest::emit_hevc_vps(v), true});
        Bytes full = vxtest::emit_hevc_vps(layered_vps(1));
        rows.push_back({"vps_ends_inside", Bytes(full.begin(), full.begin() + 20), true});
        // One byte holds the id, the two base-layer flags and the first two bits of the six-bit
        // layer count, so the data ends inside a field.
        rows.push_back({"vps_of_one_byte", {0x0C}, true});
        rows.push_back({"empty_vps", {}, true});
    }
    {
        HevcPpsSpec p;
        p.tiles = true;
        p.tile_columns_minus1 = 20;
        rows.push_back({"tile_columns_minus1_20", vxtest::emit_hevc_pps(p), false});
        // Goes back to 0 so that the row count is the single value out of range in the next case.
        p.tile_columns_minus1 = 0;
        p.tile_rows_minus1 = 22;
        rows.push_back({"tile_rows_minus1_22", vxtest::emit_hevc_pps(p), false});
        p = HevcPpsSpec();
        p.raw_extension_bits.assign(256 * 8 + 1, 1);
        rows.push_back({"pps_extension_above_256_bytes", vxtest::emit_hevc_pps(p), false});
        rows.push_back({"pps_ue_32_leading_zeros", pps_with_ue_32_zeros(), false});
        Bytes full;
        // The name must match the one in pps_rows: without a match full stays empty, and the cut
        // to three bytes below needs at least that many.
        for (const PpsRow &r : pps_rows())
            if (std::string(r.name) == "scaling_lists")
                full = vxtest::emit_hevc_pps(r.spec);
        rows.push_back({"pps_ends_inside", Bytes(full.begin(), full.begin() + 3), false});
        rows.push_back({"empty_pps", {}, false});
    }
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.vps) {
            Rec<HevcVps> v = new_rec<HevcVps>();
            EXPECT_EQ(parse(row.rbsp, v.get()), -1);
        } else {
            Rec<HevcPps> p = new_rec<HevcPps>();
            EXPECT_EQ(parse(row.rbsp, p.get()), -1);
        }
    }
}

// Every prefix of a crafted VPS or PPS is refused, or reads exactly the
// elements of the whole set (only trailing bits were cut). Extension bits
// are carried up to the last set bit, so rows with them are left out.
template <typename Record, typename Row, typename Spec>
void check_prefixes(const std::vector<Row> &rows, std::vector<uint8_t> (*emit)(const Spec &),
                    bool (*has_extension)(const Spec &))
{
    for (const Row &row : rows) {
        if (has_extension(row.spec))
            continue;
        SCOPED_TRACE(row.name);
        Bytes full = emit(row.spec);
        // Runs from the empty prefix to one byte short of the whole set.
        for (size_t n = 0; n < full.size(); n++) {
            Rec<Record> r = new_rec<Record>();
            // A prefix may parse when the bytes cut off held nothing but trailing bits.
            if (parse(Bytes(full.begin(), full.begin() + (long)n), r.get()) == 0) {
                // Compares with the whole set and not with the prefix, because the writer adds the
                // trailing bits again. A parser that took missing data for zeroes would give other
                // bytes here.
                EXPECT_EQ(write(r.get()), full) << n << " bytes";
            }
        }
    }
}

TEST(ps_hevc_vps_pps_bad, TruncatedNeverHalfRead)
{
    // The unary plus turns the lambda into a function pointer; the template could not deduce Spec
    // from a closure type.
    check_prefixes<HevcVps>(vps_rows(), vxtest::emit_hevc_vps,
                            +[](const HevcVpsSpec &s) { return !s.raw_extension_bits.empty(); });
    check_prefixes<HevcPps>(pps_rows(), vxtest::emit_hevc_pps, +[](const HevcPpsSpec &s) {
        // The record stores the range extension as raw extension bits as well, so those rows are
        // left out together with the raw ones.
        return s.range_extension || !s.raw_extension_bits.empty();
    });
}

TEST(ps_hevc_vps_pps_bad, MissingArgumentsAndUnwritableRecords)
{
    const uint8_t b[4] = {0x0C, 0x01, 0xFF, 0xFF};
    // Not zero on purpose: the checks for 0 after the null-record calls then show that the writer
    // itself cleared the count. It is set to 7 again before the PPS call.
    int32_t n = 7;
    Rec<HevcVps> v = new_rec<HevcVps>();
    Rec<HevcPps> p = new_rec<HevcPps>();
    EXPECT_EQ(ps_hevc_vps_parse(nullptr, 4, v.get()), -1);
    EXPECT_EQ(ps_hevc_vps_parse(b, 4, nullptr), -1);
    EXPECT_EQ(ps_hevc_pps_parse(nullptr, 4, p.get()), -1);
    EXPECT_EQ(ps_hevc_pps_parse(b, 4, nullptr), -1);
    EXPECT_EQ(ps_hevc_vps_write(nullptr, &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(ps_hevc_vps_write(v.get(), nullptr), nullptr);
    n = 7;
    EXPECT_EQ(ps_hevc_pps_write(nullptr, &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(ps_hevc_pps_write(p.get(), nullptr), nullptr);

    // Records whose counts exceed their arrays, or that the syntax cannot
    // carry, are not written.
    struct VpsChange {
        const char *name;
        void (*apply)(HevcVps *);
    };
    const VpsChange kVps[] = {
        {"sub_layers_7", [](HevcVps *r) { r->vps_max_sub_layers_minus1 = 7; }},
        {"layer_sets_8", [](HevcVps *r) { r->vps_num_layer_sets_minus1 = 8; }},
        {"layer_id_64", [](HevcVps *r) { r->vps_max_layer_id = 64; }},
        {"hrds_9", [](HevcVps *r) { r->vps_timing_info_present_flag = 1, r->vps_num_hrd_parameters = 9; }},
        {"first_hrd_without_common_part",
         [](HevcVps *r) { r->vps_timing_info_present_flag = 1, r->vps_num_hrd_parameters = 1; }},
        {"cprms_differs_from_hrd",
         [](HevcVps *r) {
             // HRD 0 is made consistent, with the flag set in both places. HRD 1 has the flag in
             // the VPS but not in its own record, so the mismatch is the single reason for
             // refusal.
             r->vps_timing_info_present_flag = 1, r->vps_num_hrd_parameters = 2;
             r->cprms_present_flag[0] = r->hrd_parameters[0].common_inf_present_flag = 1;
             r->cprms_present_flag[1] = 1;
         }},
        {"extension_bits", [](HevcVps *r) { r->vps_extension_flag = 1, r->extension_bit_count = 256 * 8 + 1; }},
    };
    for (const VpsChange &c : kVps) {
        SCOPED_TRACE(c.name);
        Rec<HevcVps> r = new_rec<HevcVps>();
        // The zeroed record must be writable first, which proves that a refusal further down comes
        // from the change alone.
        ASSERT_NE(write(r.get()), Bytes());
        c.apply(r.get());
        EXPECT_EQ(ps_hevc_vps_write(r.get(), &n), nullptr);
    }
    struct PpsChange {
        const char *name;
        void (*apply)(HevcPps *);
    };
    const PpsChange kPps[] = {
        {"tile_columns_20", [](HevcPps *r) { r->tiles_enabled_flag = 1, r->num_tile_columns_minus1 = 20; }},
        {"tile_rows_22", [](HevcPps *r) { r->tiles_enabled_flag = 1, r->num_tile_rows_minus1 = 22; }},
        {"scaling_count",
         [](HevcPps *r) {
             // List [0][0] is of the smallest size and has 16 coefficients, so a count of 64
             // contradicts its place in the table.
             r->pps_scaling_list_data_present_flag = 1;
             r->scaling_list_data.list[0][0].scaling_list_pred_mode_flag = 1;
             r->scaling_list_data.list[0][0].coefficient_count = 64;
         }},
        {"extension_bits", [](HevcPps *r) { r->pps_extension_present_flag = 1, r->extension_bit_count = 256 * 8 + 1; }},
    };
    for (const PpsChange &c : kPps) {
        SCOPED_TRACE(c.name);
        Rec<HevcPps> r = new_rec<HevcPps>();
        ASSERT_NE(write(r.get()), Bytes());
        c.apply(r.get());
        EXPECT_EQ(ps_hevc_pps_write(r.get(), &n), nullptr);
    }
}

}  // namespace
