// The HEVC half of ps_dump, in the order of the syntax tables. The 44
// constraint bits of a profile and the extension bits the codec carries
// verbatim are broken into the standard's named elements here, for reading
// only.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "encoders/annexb/annexb.h"
#include "encoders/bits/bits.h"
#include "encoders/bits/emulation.h"
#include "encoders/paramsets/ps_hevc.h"
#include "tools/ps_dump/ps_dump.h"

// "name" with printf-style indices, as in "sub_layer_level_idc[2]".
static const char *nm(char *buf, size_t n, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // Cuts a name that is too long to n - 1 characters and still terminates it. Returning the
    // caller's buffer lets the call sit straight in a dump_u argument, but the next call with the
    // same buffer overwrites the text, so a name is good for one print at a time.
    vsnprintf(buf, n, fmt, ap);
    va_end(ap);
    return buf;
}

// Prints an element of the general (i < 0) or a sub-layer (i >= 0) profile;
// the reserved fields of a sub-layer go without its index, as ffmpeg's
// tracer prints them.
struct ProfileNames {
    DumpOut *o;
    const char *prefix;  // "general" or "sub_layer"
    int i;
    void u(const char *base, uint64_t v) const
    {
        // The test looks at the first eight characters of the base name. With prefix "sub_layer"
        // and i = 2, "tier_flag" becomes "sub_layer_tier_flag[2]", while "reserved_zero_43bits"
        // becomes "sub_layer_reserved_zero_43bits". With i = -1 no name gets an index.
        char b[96];
        if (i < 0 || !strncmp(base, "reserved", 8))
            dump_u(o, nm(b, sizeof b, "%s_%s", prefix, base), v);
        else
            dump_u(o, nm(b, sizeof b, "%s_%s[%d]", prefix, base, i), v);
    }
};

// Prints one profile block, one level value, both or neither, as `profile` and `level` say. These
// two are presence flags, not values: the general entry passes 1 for both, and a sub-layer passes
// its own two present flags, so a sub-layer with both at 0 prints nothing.
static void dump_profile(DumpOut *o, const char *prefix, int i, const HevcProfile *p, int profile, int level)
{
    ProfileNames n{o, prefix, i};
    if (profile) {
        n.u("profile_space", p->profile_space);
        n.u("tier_flag", p->tier_flag);
        n.u("profile_idc", p->profile_idc);
        char b[96];
        for (int j = 0; j < 32; j++) {
            // Flag j is kept most significant bit first, so flag 0 is bit 31 and flag 2 is bit 29.
            // The names are built here and not through ProfileNames because a sub-layer flag
            // carries two indices, the sub-layer and then j.
            uint32_t f = (p->profile_compatibility_flags >> (31 - j)) & 1;
            if (i < 0)
                dump_u(o, nm(b, sizeof b, "%s_profile_compatibility_flag[%d]", prefix, j), f);
            else
                dump_u(o, nm(b, sizeof b, "%s_profile_compatibility_flag[%d][%d]", prefix, i, j), f);
        }
        n.u("progressive_source_flag", p->progressive_source_flag);
        n.u("interlaced_source_flag", p->interlaced_source_flag);
        n.u("non_packed_constraint_flag", p->non_packed_constraint_flag);
        n.u("frame_only_constraint_flag", p->frame_only_constraint_flag);
        // The 44 bits by the profiles the set claims (profile_idc or a
        // compatibility flag), as the standard names them.
        auto compatible = [p](int x) {
            // Profile x counts as claimed when it is the profile_idc itself or when its
            // compatibility flag is set. For x = 4 the flag is bit 31 - 4 = 27. A set may
            // therefore match several profiles at once, which makes the order of the tests below
            // matter.
            return p->profile_idc == x || ((p->profile_compatibility_flags >> (31 - x)) & 1);
        };
        uint64_t c = p->constraint_bits;
        // `at` is the number of constraint bits not yet taken. Each take() lowers it and returns
        // the bits just above the new position, so the field is consumed from the top: the first
        // take(1) moves it from 44 to 43 and returns bit 43. The calls must stay in syntax order,
        // and each branch below must use exactly 43 bits so that the last bit is left over for the
        // final element.
        int at = 44;
        auto take = [&](int bits) {
            at -= bits;
            return (c >> at) & ((1ull << bits) - 1);
        };
        bool rext = false;
        // Profiles 4 to 11 share the layout that opens with nine separate constraint flags. This
        // is tested before profile 2, so a set that claims both 2 and 4 is printed with the longer
        // list of flags.
        for (int x = 4; x <= 11; x++)
            rext = rext || compatible(x);
        if (rext) {
            // Nine flags of one bit each bring `at` from 44 down to 35. The order of the names is
            // the order of the bits, so moving a name would attach it to another flag's value.
            for (const char *f : {"max_12bit_constraint_flag", "max_10bit_constraint_flag", "max_8bit_constraint_flag",
                                  "max_422chroma_constraint_flag", "max_420chroma_constraint_flag",
                                  "max_monochrome_constraint_flag", "intra_constraint_flag",
                                  "one_picture_only_constraint_flag", "lower_bit_rate_constraint_flag"})
                n.u(f, take(1));
            // Both arms take the same 34 bits, as 1 + 33 or as 34, and leave `at` at 1. The extra
            // flag is named only for profiles 5, 9, 10 and 11; a set that claims just 4, for
            // instance, shows the whole run as reserved.
            if (compatible(5) || compatible(9) || compatible(10) || compatible(11)) {
                n.u("max_14bit_constraint_flag", take(1));
                n.u("reserved_zero_33bits", take(33));
            } else {
                n.u("reserved_zero_34bits", take(34));
            }
        } else if (compatible(2)) {
            // The layout for profile 2 has a single named flag inside the reserved run: 7 + 1 + 35
            // = 43 bits, which again leaves one bit.
            n.u("reserved_zero_7bits", take(7));
            n.u("one_picture_only_constraint_flag", take(1));
            n.u("reserved_zero_35bits", take(35));
        } else {
            n.u("reserved_zero_43bits", take(43));
        }
        // The last of the 44 bits is bit 0 in every branch, and only its name depends on the
        // profile. A set that claims none of the listed profiles shows it as reserved. take(1) is
        // called once here whichever name is chosen.
        bool inbld = compatible(1) || compatible(2) || compatible(3) || compatible(4) || compatible(5) ||
                     compatible(9) || compatible(11);
        n.u(inbld ? "inbld_flag" : "reserved_zero_bit", take(1));
    }
    if (level)
        n.u("level_idc", p->level_idc);
}

static void dump_ptl(DumpOut *o, const HevcPtl *ptl, int max_sub)
{
    char b[96];
    // The general entry has no present flags of its own in the syntax, so both are passed as 1.
    // The index -1 selects the names without a sub-layer index.
    dump_profile(o, "general", -1, &ptl->general, 1, 1);
    // All pairs of present flags come first and the sub-layer profiles follow in a second loop,
    // since that is how the bits lie in the stream. The loop stops before max_sub because the
    // highest sub-layer is described by the general entry.
    for (int i = 0; i < max_sub; i++) {
        dump_u(o, nm(b, sizeof b, "sub_layer_profile_present_flag[%d]", i), ptl->sub_layer_profile_present_flag[i]);
        dump_u(o, nm(b, sizeof b, "sub_layer_level_present_flag[%d]", i), ptl->sub_layer_level_present_flag[i]);
    }
    // When there are sub-layers the syntax pads their flag pairs to eight. With max_sub = 2, two
    // real pairs and six reserved pairs make 16 bits. The padding is printed as a constant 0 and
    // is not taken from the record. With max_sub = 0 there is no padding at all.
    if (max_sub > 0)
        for (int i = max_sub; i < 8; i++)
            dump_u(o, "reserved_zero_2bits", 0);
    for (int i = 0; i < max_sub; i++)
        dump_profile(o, "sub_layer", i, &ptl->sub_layer[i], ptl->sub_layer_profile_present_flag[i],
                     ptl->sub_layer_level_present_flag[i]);
}

static void dump_sub_layer_hrd(DumpOut *o, const HevcSubLayerHrd *s, uint32_t cpb_cnt_minus1, int sub_pic)
{
    // The count is stored minus one, so the bound is inclusive and a value of 0 still gives one
    // entry. The limit of 32 matches the largest count the standard allows and keeps the index
    // bounded whatever the record holds.
    for (uint32_t i = 0; i <= cpb_cnt_minus1 && i < 32; i++) {
        dump_ui(o, "bit_rate_value_minus1", (int)i, s->bit_rate_value_minus1[i]);
        dump_ui(o, "cpb_size_value_minus1", (int)i, s->cpb_size_value_minus1[i]);
        // The values for decoding units are coded between the CPB size and the CBR flag of the
        // same entry, not in a list of their own, so they must be printed inside this loop.
        if (sub_pic) {
            dump_ui(o, "cpb_size_du_value_minus1", (int)i, s->cpb_size_du_value_minus1[i]);
            dump_ui(o, "bit_rate_du_value_minus1", (int)i, s->bit_rate_du_value_minus1[i]);
        }
        dump_ui(o, "cbr_flag", (int)i, s->cbr_flag[i]);
    }
}

static void dump_hrd(DumpOut *o, const HevcHrd *h, int max_sub)
{
    // The common part is printed only when this structure carries it. The two present flags and
    // the sub-picture flag are still consulted in the sub-layer loop below, so what the record
    // holds for them decides which lists appear there even when the common part is skipped.
    if (h->common_inf_present_flag) {
        dump_u(o, "nal_hrd_parameters_present_flag", h->nal_hrd_parameters_present_flag);
        dump_u(o, "vcl_hrd_parameters_present_flag", h->vcl_hrd_parameters_present_flag);
        if (h->nal_hrd_parameters_present_flag || h->vcl_hrd_parameters_present_flag) {
            dump_u(o, "sub_pic_hrd_params_present_flag", h->sub_pic_hrd_params_present_flag);
            if (h->sub_pic_hrd_params_present_flag) {
                dump_u(o, "tick_divisor_minus2", h->tick_divisor_minus2);
                dump_u(o, "du_cpb_removal_delay_increment_length_minus1",
                       h->du_cpb_removal_delay_increment_length_minus1);
                dump_u(o, "sub_pic_cpb_params_in_pic_timing_sei_flag", h->sub_pic_cpb_params_in_pic_timing_sei_flag);
                dump_u(o, "dpb_output_delay_du_length_minus1", h->dpb_output_delay_du_length_minus1);
            }
            dump_u(o, "bit_rate_scale", h->bit_rate_scale);
            dump_u(o, "cpb_size_scale", h->cpb_size_scale);
            if (h->sub_pic_hrd_params_present_flag)
                dump_u(o, "cpb_size_du_scale", h->cpb_size_du_scale);
            dump_u(o, "initial_cpb_removal_delay_length_minus1", h->initial_cpb_removal_delay_length_minus1);
            dump_u(o, "au_cpb_removal_delay_length_minus1", h->au_cpb_removal_delay_length_minus1);
            dump_u(o, "dpb_output_delay_length_minus1", h->dpb_output_delay_length_minus1);
        }
    }
    // max_sub is the number of sub-layers minus one, so the bound is inclusive: max_sub = 2 prints
    // sub-layers 0, 1 and 2. dump_ptl uses the same value with an exclusive bound, because there
    // the highest sub-layer is covered by the general entry.
    for (int i = 0; i <= max_sub && i < HEVC_MAX_SUB_LAYERS; i++) {
        dump_ui(o, "fixed_pic_rate_general_flag", i, h->fixed_pic_rate_general_flag[i]);
        // A general flag of 1 implies that the rate is also fixed within the CVS, so the second
        // flag is not coded then. The next test still reads it from the record, which must hold
        // the implied 1 for the elemental duration to be printed.
        if (!h->fixed_pic_rate_general_flag[i])
            dump_ui(o, "fixed_pic_rate_within_cvs_flag", i, h->fixed_pic_rate_within_cvs_flag[i]);
        if (h->fixed_pic_rate_within_cvs_flag[i])
            dump_ui(o, "elemental_duration_in_tc_minus1", i, h->elemental_duration_in_tc_minus1[i]);
        else
            dump_ui(o, "low_delay_hrd_flag", i, h->low_delay_hrd_flag[i]);
        // With low delay set the CPB count is absent from the syntax, but cpb_cnt_minus1 is still
        // passed on below. A stored 0 then gives one entry per list.
        if (!h->low_delay_hrd_flag[i])
            dump_ui(o, "cpb_cnt_minus1", i, h->cpb_cnt_minus1[i]);
        // The NAL list precedes the VCL list for each sub-layer. Both use the same CPB count and
        // the same sub-picture flag, and their elements print under the same names, so only this
        // order tells them apart in the output.
        if (h->nal_hrd_parameters_present_flag)
            dump_sub_layer_hrd(o, &h->nal[i], h->cpb_cnt_minus1[i], h->sub_pic_hrd_params_present_flag);
        if (h->vcl_hrd_parameters_present_flag)
            dump_sub_layer_hrd(o, &h->vcl[i], h->cpb_cnt_minus1[i], h->sub_pic_hrd_params_present_flag);
    }
}

static void dump_scaling_lists(DumpOut *o, const HevcScalingLists *sl)
{
    char b[96];
    for (int size = 0; size < 4; size++)
        for (int slot = 0; slot < (size == 3 ? 2 : 6); slot++) {
            // The largest size holds two lists, kept in slots 0 and 1 but numbered 0 and 3 in the
            // standard. Slot 1 of size 3 is thus printed with the indices [3][3], while the array
            // is still read by slot.
            int m = size == 3 ? slot * 3 : slot;  // matrixId
            const HevcScalingList *l = &sl->list[size][slot];
            dump_u(o, nm(b, sizeof b, "scaling_list_pred_mode_flag[%d][%d]", size, m), l->scaling_list_pred_mode_flag);
            // A mode flag of 0 means the list is copied from a reference list or a default, so
            // only the delta that picks it is coded. The DC value and the coefficients are skipped
            // for this list, and the loop goes on with the next one.
            if (!l->scaling_list_pred_mode_flag) {
                dump_u(o, nm(b, sizeof b, "scaling_list_pred_matrix_id_delta[%d][%d]", size, m),
                       l->scaling_list_pred_matrix_id_delta);
                continue;
            }
            // Only the 16x16 and 32x32 sizes code a separate DC value. Its first index counts from
            // the first of these sizes, so size 2 prints as [0] and size 3 as [1]. The value is
            // signed, hence dump_i.
            if (size > 1)
                dump_i(o, nm(b, sizeof b, "scaling_list_dc_coef_minus8[%d][%d]", size - 2, m),
                       l->scaling_list_dc_coef_minus8);
            for (int i = 0; i < l->coefficient_count && i < 64; i++)
                dump_i(o, nm(b, sizeof b, "scaling_list_delta_coef[%d][%d][%d]", size, m, i),
                       l->scaling_list_delta_coef[i]);
        }
}

static void dump_st_rps(DumpOut *o, const HevcSps *s, uint32_t idx)
{
    // Set 0 has no earlier set to be predicted from, so its prediction flag is not coded and not
    // printed. The branch below reads the set at idx - 1, so it depends on that flag being 0 in
    // the record for set 0.
    const HevcStRps *r = &s->st_ref_pic_set[idx];
    if (idx > 0)
        dump_u(o, "inter_ref_pic_set_prediction_flag", r->inter_ref_pic_set_prediction_flag);
    if (r->inter_ref_pic_set_prediction_flag) {
        dump_u(o, "delta_rps_sign", r->delta_rps_sign);
        dump_u(o, "abs_delta_rps_minus1", r->abs_delta_rps_minus1);
        // In an SPS the reference is the set just before this one. One pair of flags is coded for
        // each of its pictures and one more for the reference picture itself, hence the inclusive
        // bound: a previous set with NumDeltaPocs = 3 gives four rounds. The limit of 17 is 16
        // pictures plus that extra one.
        int n = s->st_ref_pic_set[idx - 1].NumDeltaPocs;
        for (int j = 0; j <= n && j < 17; j++) {
            dump_ui(o, "used_by_curr_pic_flag", j, r->used_by_curr_pic_flag[j]);
            // use_delta_flag is coded only for an entry the current picture does not use; a used
            // entry is kept in the set anyway.
            if (!r->used_by_curr_pic_flag[j])
                dump_ui(o, "use_delta_flag", j, r->use_delta_flag[j]);
        }
        // A predicted set has no explicit picture lists in the stream, so the counts and deltas
        // below belong only to sets coded on their own.
        return;
    }
    dump_u(o, "num_negative_pics", r->num_negative_pics);
    dump_u(o, "num_positive_pics", r->num_positive_pics);
    // The negative pictures are listed in full before the positive ones, and each delta is
    // followed by its own flag. The limits of 16 bound the index apart from the counts, which are
    // printed above just as the record holds them.
    for (uint32_t i = 0; i < r->num_negative_pics && i < 16; i++) {
        dump_ui(o, "delta_poc_s0_minus1", (int)i, r->delta_poc_s0_minus1[i]);
        dump_ui(o, "used_by_curr_pic_s0_flag", (int)i, r->used_by_curr_pic_s0_flag[i]);
    }
    for (uint32_t i = 0; i < r->num_positive_pics && i < 16; i++) {
        dump_ui(o, "delta_poc_s1_minus1", (int)i, r->delta_poc_s1_minus1[i]);
        dump_ui(o, "used_by_curr_pic_s1_flag", (int)i, r->used_by_curr_pic_s1_flag[i]);
    }
}

static void dump_vui(DumpOut *o, const HevcVui *v, int max_sub)
{
    // The elements ahead of neutral_chroma_indication_flag come from the shared helper. It is
    // given the matrix field as a member pointer together with the name to print, so the two must
    // be changed as a pair.
    dump_vui_head(o, v, &HevcVui::matrix_coeffs, "matrix_coeffs");
    dump_u(o, "neutral_chroma_indication_flag", v->neutral_chroma_indication_flag);
    dump_u(o, "field_seq_flag", v->field_seq_flag);
    dump_u(o, "frame_field_info_present_flag", v->frame_field_info_present_flag);
    dump_u(o, "default_display_window_flag", v->default_display_window_flag);
    if (v->default_display_window_flag) {
        dump_u(o, "def_disp_win_left_offset", v->def_disp_win_left_offset);
        dump_u(o, "def_disp_win_right_offset", v->def_disp_win_right_offset);
        dump_u(o, "def_disp_win_top_offset", v->def_disp_win_top_offset);
        dump_u(o, "def_disp_win_bottom_offset", v->def_disp_win_bottom_offset);
    }
    dump_u(o, "vui_timing_info_present_flag", v->vui_timing_info_present_flag);
    // The HRD is nested in the timing block: without timing information neither its present flag
    // nor its contents are coded. max_sub is passed through only for the loop over sub-layers in
    // dump_hrd.
    if (v->vui_timing_info_present_flag) {
        dump_u(o, "vui_num_units_in_tick", v->vui_num_units_in_tick);
        dump_u(o, "vui_time_scale", v->vui_time_scale);
        dump_u(o, "vui_poc_proportional_to_timing_flag", v->vui_poc_proportional_to_timing_flag);
        if (v->vui_poc_proportional_to_timing_flag)
            dump_u(o, "vui_num_ticks_poc_diff_one_minus1", v->vui_num_ticks_poc_diff_one_minus1);
        dump_u(o, "vui_hrd_parameters_present_flag", v->vui_hrd_parameters_present_flag);
        if (v->vui_hrd_parameters_present_flag)
            dump_hrd(o, &v->hrd, max_sub);
    }
    dump_u(o, "bitstream_restriction_flag", v->bitstream_restriction_flag);
    if (v->bitstream_restriction_flag) {
        dump_u(o, "tiles_fixed_structure_flag", v->tiles_fixed_structure_flag);
        dump_u(o, "motion_vectors_over_pic_boundaries_flag", v->motion_vectors_over_pic_boundaries_flag);
        dump_u(o, "restricted_ref_pic_lists_flag", v->restricted_ref_pic_lists_flag);
        dump_u(o, "min_spatial_segmentation_idc", v->min_spatial_segmentation_idc);
        dump_u(o, "max_bytes_per_pic_denom", v->max_bytes_per_pic_denom);
        dump_u(o, "max_bits_per_min_cu_denom", v->max_bits_per_min_cu_denom);
        dump_u(o, "log2_max_mv_length_horizontal", v->log2_max_mv_length_horizontal);
        dump_u(o, "log2_max_mv_length_vertical", v->log2_max_mv_length_vertical);
    }
}

// The carried extension bits of an SPS or PPS read as the standard's four
// extension flags and its 4 reserved bits; when the range extension is
// flagged, `range` prints its elements from the reader. Other extensions
// are not broken up.
static void dump_extension(DumpOut *o, const char *prefix, const uint8_t *data, uint32_t bits,
                           void (*range)(DumpOut *, BitReader *, uint32_t, const void *), const void *ctx)
{
    BitReader r;
    // The size in bits is rounded up to whole bytes for the reader, so 12 bits give 2 bytes. The
    // last byte may hold padding, which is why the exact bit count is also handed to `range`.
    bits_reader_init(&r, data, (bits + 7) / 8, 0);
    char b[96];
    // The flag is kept because the range elements start only after all eight header bits. Each
    // read moves the reader on, so the reads below must stay in this order, one to a statement,
    // and `range` must come last.
    uint32_t range_flag = bits_read_flag(&r);
    dump_u(o, nm(b, sizeof b, "%s_range_extension_flag", prefix), range_flag);
    dump_u(o, nm(b, sizeof b, "%s_multilayer_extension_flag", prefix), bits_read_flag(&r));
    dump_u(o, nm(b, sizeof b, "%s_3d_extension_flag", prefix), bits_read_flag(&r));
    dump_u(o, nm(b, sizeof b, "%s_scc_extension_flag", prefix), bits_read_flag(&r));
    dump_u(o, nm(b, sizeof b, "%s_extension_4bits", prefix), bits_read_u(&r, 4));
    if (range_flag)
        range(o, &r, bits, ctx);
}

static void dump_sps_range(DumpOut *o, BitReader *r, uint32_t bits, const void *)
{
    static const char *const kFlags[] = {
        "transform_skip_rotation_enabled_flag", "transform_skip_context_enabled_flag", "implicit_rdpcm_enabled_flag",
        "explicit_rdpcm_enabled_flag", "extended_precision_processing_flag", "intra_smoothing_disabled_flag",
        "high_precision_offsets_enabled_flag", "persistent_rice_adaptation_enabled_flag",
        "cabac_bypass_alignment_enabled_flag",
    };
    // `bits` counts the whole extension, with the eight header bits that dump_extension has
    // already read. With 17 bits all nine flags are printed; with 12 bits the first four are
    // printed and the rest are left out.
    for (const char *f : kFlags)
        if (r->position < bits)
            dump_u(o, f, bits_read_flag(r));
}

// pps_range_extension(); ctx is the PPS (its transform_skip_enabled_flag).
static void dump_pps_range(DumpOut *o, BitReader *r, uint32_t, const void *ctx)
{
    // The block size is coded only when the PPS enables transform skip. That flag lies outside the
    // extension bits, so the record has to come in through ctx, and the caller must pass a HevcPps
    // there. A wrong value would shift every read that follows.
    const HevcPps *p = (const HevcPps *)ctx;
    if (p->transform_skip_enabled_flag)
        dump_u(o, "log2_max_transform_skip_block_size_minus2", bits_read_ue(r));
    dump_u(o, "cross_component_prediction_enabled_flag", bits_read_flag(r));
    uint32_t list = bits_read_flag(r);
    dump_u(o, "chroma_qp_offset_list_enabled_flag", list);
    if (list) {
        dump_u(o, "diff_cu_chroma_qp_offset_depth", bits_read_ue(r));
        // The length is read into a variable because it is both printed and used as the loop
        // bound. It is stored minus one, so 0 means one pair of offsets. The loop also ends after
        // 6 pairs, the standard's maximum, or as soon as the reader reports a failure.
        uint32_t n = bits_read_ue(r);
        dump_u(o, "chroma_qp_offset_list_len_minus1", n);
        for (uint32_t i = 0; i <= n && i < 6 && !bits_reader_failed(r); i++) {
            dump_ii(o, "cb_qp_offset_list", (int)i, bits_read_se(r));
            dump_ii(o, "cr_qp_offset_list", (int)i, bits_read_se(r));
        }
    }
    dump_u(o, "log2_sao_offset_scale_luma", bits_read_ue(r));
    dump_u(o, "log2_sao_offset_scale_chroma", bits_read_ue(r));
}

static void dump_sps(DumpOut *o, const HevcSps *s)
{
    // Kept as the coded value, one less than the number of sub-layers. It serves as the index of
    // the highest sub-layer here and is the form that dump_ptl, dump_vui and dump_hrd expect.
    int max_sub = s->sps_max_sub_layers_minus1;
    dump_u(o, "sps_video_parameter_set_id", s->sps_video_parameter_set_id);
    dump_u(o, "sps_max_sub_layers_minus1", s->sps_max_sub_layers_minus1);
    dump_u(o, "sps_temporal_id_nesting_flag", s->sps_temporal_id_nesting_flag);
    dump_ptl(o, &s->profile_tier_level, max_sub);
    dump_u(o, "sps_seq_parameter_set_id", s->sps_seq_parameter_set_id);
    dump_u(o, "chroma_format_idc", s->chroma_format_idc);
    // The flag exists only for 4:4:4 content, which is chroma_format_idc 3.
    if (s->chroma_format_idc == 3)
        dump_u(o, "separate_colour_plane_flag", s->separate_colour_plane_flag);
    dump_u(o, "pic_width_in_luma_samples", s->pic_width_in_luma_samples);
    dump_u(o, "pic_height_in_luma_samples", s->pic_height_in_luma_samples);
    dump_u(o, "conformance_window_flag", s->conformance_window_flag);
    if (s->conformance_window_flag) {
        dump_u(o, "conf_win_left_offset", s->conf_win_left_offset);
        dump_u(o, "conf_win_right_offset", s->conf_win_right_offset);
        dump_u(o, "conf_win_top_offset", s->conf_win_top_offset);
        dump_u(o, "conf_win_bottom_offset", s->conf_win_bottom_offset);
    }
    dump_u(o, "bit_depth_luma_minus8", s->bit_depth_luma_minus8);
    dump_u(o, "bit_depth_chroma_minus8", s->bit_depth_chroma_minus8);
    dump_u(o, "log2_max_pic_order_cnt_lsb_minus4", s->log2_max_pic_order_cnt_lsb_minus4);
    dump_u(o, "sps_sub_layer_ordering_info_present_flag", s->sps_sub_layer_ordering_info_present_flag);
    // Without the present flag a single entry is coded, for the highest sub-layer, and it stands
    // for all of them. With max_sub = 2 the loop then prints only index 2; with the flag set it
    // prints 0, 1 and 2.
    for (int i = s->sps_sub_layer_ordering_info_present_flag ? 0 : max_sub; i <= max_sub; i++) {
        dump_ui(o, "sps_max_dec_pic_buffering_minus1", i, s->sps_max_dec_pic_buffering_minus1[i]);
        dump_ui(o, "sps_max_num_reorder_pics", i, s->sps_max_num_reorder_pics[i]);
        dump_ui(o, "sps_max_latency_increase_plus1", i, s->sps_max_latency_increase_plus1[i]);
    }
    dump_u(o, "log2_min_luma_coding_block_size_minus3", s->log2_min_luma_coding_block_size_minus3);
    dump_u(o, "log2_diff_max_min_luma_coding_block_size", s->log2_diff_max_min_luma_coding_block_size);
    dump_u(o, "log2_min_luma_transform_block_size_minus2", s->log2_min_luma_transform_block_size_minus2);
    dump_u(o, "log2_diff_max_min_luma_transform_block_size", s->log2_diff_max_min_luma_transform_block_size);
    dump_u(o, "max_transform_hierarchy_depth_inter", s->max_transform_hierarchy_depth_inter);
    dump_u(o, "max_transform_hierarchy_depth_intra", s->max_transform_hierarchy_depth_intra);
    dump_u(o, "scaling_list_enabled_flag", s->scaling_list_enabled_flag);
    if (s->scaling_list_enabled_flag) {
        // Enabled lists without data mean that the default lists apply, so the flag can be 0 here
        // with nothing more to print.
        dump_u(o, "sps_scaling_list_data_present_flag", s->sps_scaling_list_data_present_flag);
        if (s->sps_scaling_list_data_present_flag)
            dump_scaling_lists(o, &s->scaling_list_data);
    }
    dump_u(o, "amp_enabled_flag", s->amp_enabled_flag);
    dump_u(o, "sample_adaptive_offset_enabled_flag", s->sample_adaptive_offset_enabled_flag);
    dump_u(o, "pcm_enabled_flag", s->pcm_enabled_flag);
    if (s->pcm_enabled_flag) {
        dump_u(o, "pcm_sample_bit_depth_luma_minus1", s->pcm_sample_bit_depth_luma_minus1);
        dump_u(o, "pcm_sample_bit_depth_chroma_minus1", s->pcm_sample_bit_depth_chroma_minus1);
        dump_u(o, "log2_min_pcm_luma_coding_block_size_minus3", s->log2_min_pcm_luma_coding_block_size_minus3);
        dump_u(o, "log2_diff_max_min_pcm_luma_coding_block_size", s->log2_diff_max_min_pcm_luma_coding_block_size);
        dump_u(o, "pcm_loop_filter_disabled_flag", s->pcm_loop_filter_disabled_flag);
    }
    dump_u(o, "num_short_term_ref_pic_sets", s->num_short_term_ref_pic_sets);
    // The whole SPS is passed with an index, not the single set, because a predicted set needs the
    // picture count of its predecessor.
    for (uint32_t i = 0; i < s->num_short_term_ref_pic_sets && i < 64; i++)
        dump_st_rps(o, s, i);
    dump_u(o, "long_term_ref_pics_present_flag", s->long_term_ref_pics_present_flag);
    if (s->long_term_ref_pics_present_flag) {
        dump_u(o, "num_long_term_ref_pics_sps", s->num_long_term_ref_pics_sps);
        for (uint32_t i = 0; i < s->num_long_term_ref_pics_sps && i < 32; i++) {
            dump_ui(o, "lt_ref_pic_poc_lsb_sps", (int)i, s->lt_ref_pic_poc_lsb_sps[i]);
            dump_ui(o, "used_by_curr_pic_lt_sps_flag", (int)i, s->used_by_curr_pic_lt_sps_flag[i]);
        }
    }
    dump_u(o, "sps_temporal_mvp_enabled_flag", s->sps_temporal_mvp_enabled_flag);
    dump_u(o, "strong_intra_smoothing_enabled_flag", s->strong_intra_smoothing_enabled_flag);
    dump_u(o, "vui_parameters_present_flag", s->vui_parameters_present_flag);
    if (s->vui_parameters_present_flag)
        dump_vui(o, &s->vui, max_sub);
    dump_u(o, "sps_extension_present_flag", s->sps_extension_present_flag);
    // The SPS range elements depend on nothing outside the extension bits, so no context is
    // passed.
    if (s->sps_extension_present_flag)
        dump_extension(o, "sps", s->extension_data, s->extension_bit_count, dump_sps_range, nullptr);
}

static void dump_vps(DumpOut *o, const HevcVps *v)
{
    int max_sub = v->vps_max_sub_layers_minus1;
    char b[96];
    dump_u(o, "vps_video_parameter_set_id", v->vps_video_parameter_set_id);
    // One field holds both flags, with the internal flag in the upper bit: a stored 2 prints as
    // internal 1 and available 0. The shift yields a clean flag only while the field is no wider
    // than two bits.
    dump_u(o, "vps_base_layer_internal_flag", v->vps_base_layer_flags >> 1);
    dump_u(o, "vps_base_layer_available_flag", v->vps_base_layer_flags & 1);
    dump_u(o, "vps_max_layers_minus1", v->vps_max_layers_minus1);
    dump_u(o, "vps_max_sub_layers_minus1", v->vps_max_sub_layers_minus1);
    dump_u(o, "vps_temporal_id_nesting_flag", v->vps_temporal_id_nesting_flag);
    dump_u(o, "vps_reserved_0xffff_16bits", v->vps_reserved_0xffff_16bits);
    dump_ptl(o, &v->profile_tier_level, max_sub);
    dump_u(o, "vps_sub_layer_ordering_info_present_flag", v->vps_sub_layer_ordering_info_present_flag);
    // The rule is the same as for the SPS: without the present flag only the entry of the highest
    // sub-layer is coded.
    for (int i = v->vps_sub_layer_ordering_info_present_flag ? 0 : max_sub; i <= max_sub; i++) {
        dump_ui(o, "vps_max_dec_pic_buffering_minus1", i, v->vps_max_dec_pic_buffering_minus1[i]);
        dump_ui(o, "vps_max_num_reorder_pics", i, v->vps_max_num_reorder_pics[i]);
        dump_ui(o, "vps_max_latency_increase_plus1", i, v->vps_max_latency_increase_plus1[i]);
    }
    dump_u(o, "vps_max_layer_id", v->vps_max_layer_id);
    dump_u(o, "vps_num_layer_sets_minus1", v->vps_num_layer_sets_minus1);
    // Layer set 0 holds just the base layer by definition and is not coded, so the loop starts at
    // 1 and vps_num_layer_sets_minus1 = 0 prints nothing. The layer bound is inclusive because
    // vps_max_layer_id is an id, not a count.
    for (uint32_t i = 1; i <= v->vps_num_layer_sets_minus1 && i < HEVC_MAX_VPS_LAYER_SETS; i++)
        for (uint32_t j = 0; j <= v->vps_max_layer_id && j < 64; j++)
            dump_u(o, nm(b, sizeof b, "layer_id_included_flag[%u][%u]", i, j), v->layer_id_included_flag[i][j]);
    dump_u(o, "vps_timing_info_present_flag", v->vps_timing_info_present_flag);
    if (v->vps_timing_info_present_flag) {
        dump_u(o, "vps_num_units_in_tick", v->vps_num_units_in_tick);
        dump_u(o, "vps_time_scale", v->vps_time_scale);
        dump_u(o, "vps_poc_proportional_to_timing_flag", v->vps_poc_proportional_to_timing_flag);
        if (v->vps_poc_proportional_to_timing_flag)
            dump_u(o, "vps_num_ticks_poc_diff_one_minus1", v->vps_num_ticks_poc_diff_one_minus1);
        dump_u(o, "vps_num_hrd_parameters", v->vps_num_hrd_parameters);
        for (uint32_t i = 0; i < v->vps_num_hrd_parameters && i < HEVC_MAX_VPS_HRDS; i++) {
            dump_ui(o, "hrd_layer_set_idx", (int)i, v->hrd_layer_set_idx[i]);
            // The first HRD structure has to carry the common part, so its cprms_present_flag is
            // implied and not coded. Later structures state it, and each is printed right after
            // its own index and flag.
            if (i > 0)
                dump_ui(o, "cprms_present_flag", (int)i, v->cprms_present_flag[i]);
            dump_hrd(o, &v->hrd_parameters[i], max_sub);
        }
    }
    dump_u(o, "vps_extension_flag", v->vps_extension_flag);
}

static void dump_pps(DumpOut *o, const HevcPps *p)
{
    dump_u(o, "pps_pic_parameter_set_id", p->pps_pic_parameter_set_id);
    dump_u(o, "pps_seq_parameter_set_id", p->pps_seq_parameter_set_id);
    dump_u(o, "dependent_slice_segments_enabled_flag", p->dependent_slice_segments_enabled_flag);
    dump_u(o, "output_flag_present_flag", p->output_flag_present_flag);
    dump_u(o, "num_extra_slice_header_bits", p->num_extra_slice_header_bits);
    dump_u(o, "sign_data_hiding_enabled_flag", p->sign_data_hiding_enabled_flag);
    dump_u(o, "cabac_init_present_flag", p->cabac_init_present_flag);
    dump_u(o, "num_ref_idx_l0_default_active_minus1", p->num_ref_idx_l0_default_active_minus1);
    dump_u(o, "num_ref_idx_l1_default_active_minus1", p->num_ref_idx_l1_default_active_minus1);
    // Signed elements of the PPS go through dump_i: this QP offset, the two chroma QP offsets and
    // the deblocking offsets can all be negative.
    dump_i(o, "init_qp_minus26", p->init_qp_minus26);
    dump_u(o, "constrained_intra_pred_flag", p->constrained_intra_pred_flag);
    dump_u(o, "transform_skip_enabled_flag", p->transform_skip_enabled_flag);
    dump_u(o, "cu_qp_delta_enabled_flag", p->cu_qp_delta_enabled_flag);
    if (p->cu_qp_delta_enabled_flag)
        dump_u(o, "diff_cu_qp_delta_depth", p->diff_cu_qp_delta_depth);
    dump_i(o, "pps_cb_qp_offset", p->pps_cb_qp_offset);
    dump_i(o, "pps_cr_qp_offset", p->pps_cr_qp_offset);
    dump_u(o, "pps_slice_chroma_qp_offsets_present_flag", p->pps_slice_chroma_qp_offsets_present_flag);
    dump_u(o, "weighted_pred_flag", p->weighted_pred_flag);
    dump_u(o, "weighted_bipred_flag", p->weighted_bipred_flag);
    dump_u(o, "transquant_bypass_enabled_flag", p->transquant_bypass_enabled_flag);
    dump_u(o, "tiles_enabled_flag", p->tiles_enabled_flag);
    dump_u(o, "entropy_coding_sync_enabled_flag", p->entropy_coding_sync_enabled_flag);
    if (p->tiles_enabled_flag) {
        dump_u(o, "num_tile_columns_minus1", p->num_tile_columns_minus1);
        dump_u(o, "num_tile_rows_minus1", p->num_tile_rows_minus1);
        dump_u(o, "uniform_spacing_flag", p->uniform_spacing_flag);
        if (!p->uniform_spacing_flag) {
            // Only the sizes of all tiles but the last are coded, since the last one takes what
            // remains of the picture. With num_tile_columns_minus1 = 3 there are four columns and
            // three widths, so the bound is exclusive. The same holds for the rows.
            for (uint32_t i = 0; i < p->num_tile_columns_minus1 && i < HEVC_MAX_TILE_COLUMNS; i++)
                dump_ui(o, "column_width_minus1", (int)i, p->column_width_minus1[i]);
            for (uint32_t i = 0; i < p->num_tile_rows_minus1 && i < HEVC_MAX_TILE_ROWS; i++)
                dump_ui(o, "row_height_minus1", (int)i, p->row_height_minus1[i]);
        }
        // This flag belongs to the tiles block but not to the explicit spacing, so it is printed
        // for uniform tiles as well.
        dump_u(o, "loop_filter_across_tiles_enabled_flag", p->loop_filter_across_tiles_enabled_flag);
    }
    dump_u(o, "pps_loop_filter_across_slices_enabled_flag", p->pps_loop_filter_across_slices_enabled_flag);
    dump_u(o, "deblocking_filter_control_present_flag", p->deblocking_filter_control_present_flag);
    if (p->deblocking_filter_control_present_flag) {
        dump_u(o, "deblocking_filter_override_enabled_flag", p->deblocking_filter_override_enabled_flag);
        dump_u(o, "pps_deblocking_filter_disabled_flag", p->pps_deblocking_filter_disabled_flag);
        // The offsets are coded only while the filter stays on, so a disabled flag of 1 ends the
        // block here.
        if (!p->pps_deblocking_filter_disabled_flag) {
            dump_i(o, "pps_beta_offset_div2", p->pps_beta_offset_div2);
            dump_i(o, "pps_tc_offset_div2", p->pps_tc_offset_div2);
        }
    }
    dump_u(o, "pps_scaling_list_data_present_flag", p->pps_scaling_list_data_present_flag);
    if (p->pps_scaling_list_data_present_flag)
        dump_scaling_lists(o, &p->scaling_list_data);
    dump_u(o, "lists_modification_present_flag", p->lists_modification_present_flag);
    dump_u(o, "log2_parallel_merge_level_minus2", p->log2_parallel_merge_level_minus2);
    dump_u(o, "slice_segment_header_extension_present_flag", p->slice_segment_header_extension_present_flag);
    dump_u(o, "pps_extension_present_flag", p->pps_extension_present_flag);
    // The PPS itself goes along as context, because dump_pps_range has to look up
    // transform_skip_enabled_flag.
    if (p->pps_extension_present_flag)
        dump_extension(o, "pps", p->extension_data, p->extension_bit_count, dump_pps_range, p);
}

// Parses one parameter set into a heap record and prints it under its title.
template <typename T>
static int dump_set(DumpOut *o, const char *title, const uint8_t *rbsp, size_t n,
                    int (*parse)(const uint8_t *, uint32_t, T *), void (*print)(DumpOut *, const T *))
{
    dump_title(o, title);
    // The record starts zeroed, so an element the parser leaves untouched reads as 0 in the print
    // functions. No constructor runs, so T must stay a plain struct that is valid as raw zeroed
    // memory.
    T *rec = (T *)calloc(1, sizeof(T));
    // A failed allocation is treated like a failed parse: rc becomes -1, "not parsed" appears
    // under the title, and free(NULL) does nothing. The narrowing of n relies on the caller having
    // limited the unit to UINT32_MAX bytes.
    int rc = rec ? parse(rbsp, (uint32_t)n, rec) : -1;
    if (rc == 0)
        print(o, rec);
    else
        fprintf(o->f, "not parsed\n");
    free(rec);
    return rc;
}

// `nal` must point at the two-byte NAL header, with no start code before it. The result is 0 for a
// unit that is not dumped as well as for one parsed and printed, -1 when unescaping gives no
// buffer, and otherwise the result of dump_set.
int ps_dump_hevc_unit(DumpOut *o, const uint8_t *nal, uint64_t length)
{
    NalUnit u{nal, length};
    int type = annexb_nal_type(1, &u);
    // The length limits guard the code below: under 2 bytes, length - 2 would wrap round to a huge
    // size, and above UINT32_MAX the cast in dump_set would cut the size. Units outside these
    // limits are passed over without output, like units of other types.
    if ((type != NAL_HEVC_VPS && type != NAL_HEVC_SPS && type != NAL_HEVC_PPS) || length < 2 || length > UINT32_MAX)
        return 0;
    size_t n = 0;
    // The parsers need the payload without its emulation prevention bytes, so that 00 00 03 01 in
    // the stream becomes 00 00 01. The header is skipped first. The buffer belongs to this
    // function and is freed below once the set has been printed.
    uint8_t *rbsp = annexb_unescape_rbsp(nal + 2, (size_t)length - 2, &n);
    if (!rbsp)
        return -1;
    int rc;
    if (type == NAL_HEVC_VPS)
        rc = dump_set<HevcVps>(o, "Video Parameter Set", rbsp, n, ps_hevc_vps_parse, dump_vps);
    else if (type == NAL_HEVC_SPS)
        rc = dump_set<HevcSps>(o, "Sequence Parameter Set", rbsp, n, ps_hevc_sps_parse, dump_sps);
    else
        rc = dump_set<HevcPps>(o, "Picture Parameter Set", rbsp, n, ps_hevc_pps_parse, dump_pps);
    free(rbsp);
    return rc;
}
