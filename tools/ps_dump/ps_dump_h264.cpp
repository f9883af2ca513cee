// The H.264 half of ps_dump, in the order of the syntax tables.
#include <cstdlib>
#include <cstring>

#include "encoders/annexb/annexb.h"
#include "encoders/bits/emulation.h"
#include "encoders/paramsets/ps_h264.h"
#include "tools/ps_dump/ps_dump.h"

// The SPS seen last for each id: a PPS is read with its own SPS.
static H264Sps g_sps[32];
// Set once an SPS with that id has been parsed, which tells a stored set from a zeroed slot. Both
// arrays last for the whole run, so the order of the units matters: a PPS that comes before its
// SPS finds no entry here.
static bool g_have_sps[32];

// The flag line carries the list's index i, but the delta_scale index starts again at 0 for each
// list, so the deltas can be told apart only by the flag line above them. A list that is not
// present prints its flag and nothing more.
static void dump_scaling_list(DumpOut *o, const char *flag_name, int i, const ScalingList *l)
{
    dump_ui(o, flag_name, i, (uint64_t)l->present);
    if (l->present)
        for (int j = 0; j < l->count; j++)
            dump_ii(o, "delta_scale", j, l->delta_scale[j]);
}

static void dump_hrd(DumpOut *o, const H264Hrd *h)
{
    dump_u(o, "cpb_cnt_minus1", h->cpb_cnt_minus1);
    dump_u(o, "bit_rate_scale", h->bit_rate_scale);
    dump_u(o, "cpb_size_scale", h->cpb_size_scale);
    // The field holds the count less one, hence <=: a value of 0 prints one entry and 2 prints
    // entries 0 to 2. No more than 32 entries are printed, whatever the count says.
    for (uint32_t i = 0; i <= h->cpb_cnt_minus1 && i < 32; i++) {
        dump_ui(o, "bit_rate_value_minus1", (int)i, h->bit_rate_value_minus1[i]);
        dump_ui(o, "cpb_size_value_minus1", (int)i, h->cpb_size_value_minus1[i]);
        dump_ui(o, "cbr_flag", (int)i, h->cbr_flag[i]);
    }
    dump_u(o, "initial_cpb_removal_delay_length_minus1", h->initial_cpb_removal_delay_length_minus1);
    dump_u(o, "cpb_removal_delay_length_minus1", h->cpb_removal_delay_length_minus1);
    dump_u(o, "dpb_output_delay_length_minus1", h->dpb_output_delay_length_minus1);
    dump_u(o, "time_offset_length", h->time_offset_length);
}

// The leading groups go through the template shared with HEVC, which gets the matrix field as a
// member pointer because its name differs between the two codecs. The rest is specific to H.264.
static void dump_vui(DumpOut *o, const H264Vui *v)
{
    dump_vui_head(o, v, &H264Vui::matrix_coefficients, "matrix_coefficients");
    dump_u(o, "timing_info_present_flag", v->timing_info_present_flag);
    if (v->timing_info_present_flag) {
        dump_u(o, "num_units_in_tick", v->num_units_in_tick);
        dump_u(o, "time_scale", v->time_scale);
        dump_u(o, "fixed_frame_rate_flag", v->fixed_frame_rate_flag);
    }
    dump_u(o, "nal_hrd_parameters_present_flag", v->nal_hrd_parameters_present_flag);
    if (v->nal_hrd_parameters_present_flag)
        dump_hrd(o, &v->nal_hrd);
    dump_u(o, "vcl_hrd_parameters_present_flag", v->vcl_hrd_parameters_present_flag);
    if (v->vcl_hrd_parameters_present_flag)
        dump_hrd(o, &v->vcl_hrd);
    // This flag is coded once for both HRD blocks, after them, and only when at least one is
    // there; it is therefore printed here and not in dump_hrd.
    if (v->nal_hrd_parameters_present_flag || v->vcl_hrd_parameters_present_flag)
        dump_u(o, "low_delay_hrd_flag", v->low_delay_hrd_flag);
    dump_u(o, "pic_struct_present_flag", v->pic_struct_present_flag);
    dump_u(o, "bitstream_restriction_flag", v->bitstream_restriction_flag);
    if (v->bitstream_restriction_flag) {
        dump_u(o, "motion_vectors_over_pic_boundaries_flag", v->motion_vectors_over_pic_boundaries_flag);
        dump_u(o, "max_bytes_per_pic_denom", v->max_bytes_per_pic_denom);
        dump_u(o, "max_bits_per_mb_denom", v->max_bits_per_mb_denom);
        dump_u(o, "log2_max_mv_length_horizontal", v->log2_max_mv_length_horizontal);
        dump_u(o, "log2_max_mv_length_vertical", v->log2_max_mv_length_vertical);
        dump_u(o, "max_num_reorder_frames", v->max_num_reorder_frames);
        dump_u(o, "max_dec_frame_buffering", v->max_dec_frame_buffering);
    }
}

// Each condition follows the one in the bitstream syntax, so an element that was not coded gets no
// line, even where the standard infers a value for it. The order of the calls is the order of the
// output, so a new element belongs at its place in the syntax.
static void dump_sps(DumpOut *o, const H264Sps *s)
{
    dump_u(o, "profile_idc", s->profile_idc);
    dump_u(o, "constraint_set0_flag", s->constraint_set0_flag);
    dump_u(o, "constraint_set1_flag", s->constraint_set1_flag);
    dump_u(o, "constraint_set2_flag", s->constraint_set2_flag);
    dump_u(o, "constraint_set3_flag", s->constraint_set3_flag);
    dump_u(o, "constraint_set4_flag", s->constraint_set4_flag);
    dump_u(o, "constraint_set5_flag", s->constraint_set5_flag);
    dump_u(o, "reserved_zero_2bits", s->reserved_zero_2bits);
    dump_u(o, "level_idc", s->level_idc);
    dump_u(o, "seq_parameter_set_id", s->seq_parameter_set_id);
    // Only some profiles code this block. Baseline (profile_idc 66), for one, has none of it, and
    // its implied 4:2:0 format is not printed.
    if (s->chroma_syntax_present) {
        dump_u(o, "chroma_format_idc", (uint32_t)s->chroma_format_idc);
        // Coded for 4:4:4 only, which is chroma_format_idc 3.
        if (s->chroma_format_idc == 3)
            dump_u(o, "separate_colour_plane_flag", s->separate_colour_plane_flag);
        dump_u(o, "bit_depth_luma_minus8", s->bit_depth_luma_minus8);
        dump_u(o, "bit_depth_chroma_minus8", s->bit_depth_chroma_minus8);
        dump_u(o, "qpprime_y_zero_transform_bypass_flag", s->qpprime_y_zero_transform_bypass_flag);
        dump_u(o, "seq_scaling_matrix_present_flag", s->seq_scaling_matrix_present_flag);
        // The number of lists comes from the parser, and the loop stops at 12, the most an SPS can
        // have (4:4:4).
        for (uint32_t i = 0; i < s->scaling_list_count && i < 12; i++)
            dump_scaling_list(o, "seq_scaling_list_present_flag", (int)i, &s->scaling_lists[i]);
    }
    dump_u(o, "log2_max_frame_num_minus4", s->log2_max_frame_num_minus4);
    dump_u(o, "pic_order_cnt_type", (uint32_t)s->pic_order_cnt_type);
    // Type 2 has no elements of its own, so it matches neither branch and only the type line is
    // printed.
    if (s->pic_order_cnt_type == 0) {
        dump_u(o, "log2_max_pic_order_cnt_lsb_minus4", s->log2_max_pic_order_cnt_lsb_minus4);
    } else if (s->pic_order_cnt_type == 1) {
        dump_u(o, "delta_pic_order_always_zero_flag", s->delta_pic_order_always_zero_flag);
        dump_i(o, "offset_for_non_ref_pic", s->offset_for_non_ref_pic);
        dump_i(o, "offset_for_top_to_bottom_field", s->offset_for_top_to_bottom_field);
        dump_u(o, "num_ref_frames_in_pic_order_cnt_cycle", s->num_ref_frames_in_pic_order_cnt_cycle);
        for (uint32_t i = 0; i < s->num_ref_frames_in_pic_order_cnt_cycle && i < 256; i++)
            dump_ii(o, "offset_for_ref_frame", (int)i, s->offset_for_ref_frame[i]);
    }
    dump_u(o, "max_num_ref_frames", s->max_num_ref_frames);
    dump_u(o, "gaps_in_frame_num_value_allowed_flag", s->gaps_in_frame_num_value_allowed_flag);
    dump_u(o, "pic_width_in_mbs_minus1", s->pic_width_in_mbs_minus1);
    dump_u(o, "pic_height_in_map_units_minus1", s->pic_height_in_map_units_minus1);
    dump_u(o, "frame_mbs_only_flag", s->frame_mbs_only_flag);
    // Coded only when field macroblocks are possible, that is when frame_mbs_only_flag is 0.
    if (!s->frame_mbs_only_flag)
        dump_u(o, "mb_adaptive_frame_field_flag", s->mb_adaptive_frame_field_flag);
    dump_u(o, "direct_8x8_inference_flag", s->direct_8x8_inference_flag);
    dump_u(o, "frame_cropping_flag", s->frame_cropping_flag);
    if (s->frame_cropping_flag) {
        dump_u(o, "frame_crop_left_offset", s->frame_crop_left_offset);
        dump_u(o, "frame_crop_right_offset", s->frame_crop_right_offset);
        dump_u(o, "frame_crop_top_offset", s->frame_crop_top_offset);
        dump_u(o, "frame_crop_bottom_offset", s->frame_crop_bottom_offset);
    }
    dump_u(o, "vui_parameters_present_flag", s->vui_parameters_present_flag);
    if (s->vui_parameters_present_flag)
        dump_vui(o, &s->vui);
}

// Prints a PPS that has already been parsed with its SPS where one was known. The slice group part
// and the optional tail are the two places where the set of lines depends on earlier values.
static void dump_pps(DumpOut *o, const H264Pps *p)
{
    dump_u(o, "pic_parameter_set_id", p->pic_parameter_set_id);
    dump_u(o, "seq_parameter_set_id", p->seq_parameter_set_id);
    dump_u(o, "entropy_coding_mode_flag", p->entropy_coding_mode_flag);
    dump_u(o, "bottom_field_pic_order_in_frame_present_flag", p->bottom_field_pic_order_in_frame_present_flag);
    dump_u(o, "num_slice_groups_minus1", p->num_slice_groups_minus1);
    // One less than the number of slice groups, so 0 means a single group and no map elements at
    // all.
    uint32_t n = p->num_slice_groups_minus1;
    if (n > 0) {
        dump_u(o, "slice_group_map_type", p->slice_group_map_type);
        switch (p->slice_group_map_type) {
        case 0:
            // One run for each group, so the last index n is included: with n = 2 there are three
            // groups and three runs.
            for (uint32_t i = 0; i <= n && i < 8; i++)
                dump_ui(o, "run_length_minus1", (int)i, p->run_length_minus1[i]);
            break;
        case 2:
            // One rectangle for each group but the last, which takes what the rectangles leave
            // over: with n = 2 there are three groups and two rectangles, hence < and not <=.
            for (uint32_t i = 0; i < n && i < 8; i++) {
                dump_ui(o, "top_left", (int)i, p->top_left[i]);
                dump_ui(o, "bottom_right", (int)i, p->bottom_right[i]);
            }
            break;
        // The three changing map types share the same two elements.
        case 3: case 4: case 5:
            dump_u(o, "slice_group_change_direction_flag", p->slice_group_change_direction_flag);
            dump_u(o, "slice_group_change_rate_minus1", p->slice_group_change_rate_minus1);
            break;
        case 6:
            dump_u(o, "pic_size_in_map_units_minus1", p->pic_size_in_map_units_minus1);
            // One id for each map unit, so the list can be long; it is bounded by the parser's own
            // count and not by a fixed limit as in the cases above.
            for (uint32_t i = 0; i < p->slice_group_id_count; i++)
                dump_ui(o, "slice_group_id", (int)i, p->slice_group_id[i]);
            break;
        // Type 1, the dispersed map, has no parameters, so its type line is all there is to print.
        default:
            break;
        }
    }
    dump_u(o, "num_ref_idx_l0_default_active_minus1", p->num_ref_idx_l0_default_active_minus1);
    dump_u(o, "num_ref_idx_l1_default_active_minus1", p->num_ref_idx_l1_default_active_minus1);
    dump_u(o, "weighted_pred_flag", p->weighted_pred_flag);
    dump_u(o, "weighted_bipred_idc", p->weighted_bipred_idc);
    dump_i(o, "pic_init_qp_minus26", p->pic_init_qp_minus26);
    dump_i(o, "pic_init_qs_minus26", p->pic_init_qs_minus26);
    dump_i(o, "chroma_qp_index_offset", p->chroma_qp_index_offset);
    dump_u(o, "deblocking_filter_control_present_flag", p->deblocking_filter_control_present_flag);
    dump_u(o, "constrained_intra_pred_flag", p->constrained_intra_pred_flag);
    dump_u(o, "redundant_pic_cnt_present_flag", p->redundant_pic_cnt_present_flag);
    // A PPS may end before these elements. When it does, the three are left out and not printed
    // with their inferred values.
    if (p->optional_tail_present) {
        dump_u(o, "transform_8x8_mode_flag", p->transform_8x8_mode_flag);
        dump_u(o, "pic_scaling_matrix_present_flag", p->pic_scaling_matrix_present_flag);
        for (int i = 0; i < p->scaling_list_count && i < 12; i++)
            dump_scaling_list(o, "pic_scaling_list_present_flag", i, &p->scaling_lists[i]);
        dump_i(o, "second_chroma_qp_index_offset", p->second_chroma_qp_index_offset);
    }
}

// Takes one unit from the Annex-B walk, strips its escapes, parses it and prints it, keeping each
// good SPS for the PPS units that follow. The length must be at least 1, because the header byte
// is read and then subtracted from the length; ps_dump's main skips empty units for this reason.
int ps_dump_h264_unit(DumpOut *o, const uint8_t *nal, uint64_t length)
{
    NalUnit u{nal, length};
    int type = annexb_nal_type(0, &u);
    // Other unit types count as success and print nothing. The length limit is there because the
    // parsers take a 32-bit size.
    if ((type != NAL_H264_SPS && type != NAL_H264_PPS) || length > UINT32_MAX)
        return 0;
    size_t n = 0;
    // Skips the one-byte NAL header and drops the emulation prevention bytes, so 00 00 03 01 is
    // parsed as 00 00 01. The buffer is heap memory and is released at the end of the function.
    uint8_t *rbsp = annexb_unescape_rbsp(nal + 1, (size_t)length - 1, &n);
    if (!rbsp)
        return -1;
    int rc = 0;
    if (type == NAL_H264_SPS) {
        dump_title(o, "Sequence Parameter Set");
        H264Sps *s = (H264Sps *)calloc(1, sizeof(H264Sps));
        // A failed allocation is handled like a refused set; free(s) below accepts the null.
        rc = s ? ps_h264_sps_parse(rbsp, (uint32_t)n, s) : -1;
        if (rc == 0) {
            dump_sps(o, s);
            // Stored only after a good parse, so a refused SPS leaves an earlier one with the same
            // id in use, and a good one replaces it. The struct is copied, so the entry outlives
            // free(s).
            if (s->seq_parameter_set_id < 32) {
                g_sps[s->seq_parameter_set_id] = *s;
                g_have_sps[s->seq_parameter_set_id] = true;
            }
        }
        free(s);
    } else {
        dump_title(o, "Picture Parameter Set");
        H264Pps p;
        // Once for the SPS id, then again with that SPS.
        rc = ps_h264_pps_parse(rbsp, (uint32_t)n, &p, nullptr);
        // A PPS refused without an SPS is not tried again. Otherwise the second parse is needed
        // because the number of scaling lists in the tail depends on the chroma format, which only
        // the SPS holds: with 8x8 transforms on, 8 lists, or 12 for 4:4:4.
        if (rc == 0) {
            uint32_t id = p.seq_parameter_set_id;
            // The id is saved first, then whatever the first parse holds is released, because the
            // second parse fills the same p.
            ps_h264_pps_free(&p);
            // An id of 32 or more, or one with no SPS seen yet, passes null, and the PPS is parsed
            // again without an SPS.
            rc = ps_h264_pps_parse(rbsp, (uint32_t)n, &p, id < 32 && g_have_sps[id] ? &g_sps[id] : nullptr);
        }
        if (rc == 0)
            dump_pps(o, &p);
        // Reached after a refused parse too, so this relies on the parser leaving p fit to be
        // freed.
        ps_h264_pps_free(&p);
    }
    // The title is already out by now, so this line stands under it in place of the elements.
    if (rc != 0)
        fprintf(o->f, "not parsed\n");
    free(rbsp);
    return rc;
}
