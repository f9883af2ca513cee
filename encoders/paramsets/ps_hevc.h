// HEVC parameter sets: RBSP bytes (emulation prevention removed, the 2-byte
// NAL header excluded) read into plain records that keep every element as
// coded, and records written back to RBSP bytes ending in
// rbsp_trailing_bits, bit for bit. Records are the caller's storage and own
// nothing (they are large: allocate them on the heap). Reentrant.
#pragma once
#include <cstdint>

// Most sub-layers a record holds: maxNumSubLayersMinus1 0..6.
constexpr int HEVC_MAX_SUB_LAYERS = 7;
// Most bytes of extension data (the bits after sps_/pps_extension_present_flag
// up to the stop bit) a record carries.
constexpr int HEVC_MAX_EXTENSION_BYTES = 256;

// The general part or one sub-layer part of profile_tier_level().
struct HevcProfile {
    uint8_t profile_space;
    uint8_t tier_flag;
    uint8_t profile_idc;
    uint32_t profile_compatibility_flags;  // flag j in bit 31 - j
    uint8_t progressive_source_flag;
    uint8_t interlaced_source_flag;
    uint8_t non_packed_constraint_flag;
    uint8_t frame_only_constraint_flag;
    // The 44 bits after the four flags above (the constraint and reserved
    // bits up to and including the in-band / reserved bit), first bit most
    // significant, kept and written back as read.
    uint64_t constraint_bits;
    uint8_t level_idc;
};

// profile_tier_level() with profilePresentFlag 1.
struct HevcPtl {
    HevcProfile general;
    uint8_t sub_layer_profile_present_flag[HEVC_MAX_SUB_LAYERS];
    uint8_t sub_layer_level_present_flag[HEVC_MAX_SUB_LAYERS];
    HevcProfile sub_layer[HEVC_MAX_SUB_LAYERS];
    uint8_t max_sub_layers_minus1;  // the maxNumSubLayersMinus1 it was read with
};

// sub_layer_hrd_parameters(); 32 entries, the standard's most.
struct HevcSubLayerHrd {
    uint32_t bit_rate_value_minus1[32];
    uint32_t cpb_size_value_minus1[32];
    uint32_t cpb_size_du_value_minus1[32];
    uint32_t bit_rate_du_value_minus1[32];
    uint8_t cbr_flag[32];
};

// hrd_parameters(commonInfPresentFlag, maxNumSubLayersMinus1); the arrays
// are indexed by sub-layer.
struct HevcHrd {
    uint8_t common_inf_present_flag;  // as given by the caller
    uint8_t nal_hrd_parameters_present_flag;
    uint8_t vcl_hrd_parameters_present_flag;
    uint8_t sub_pic_hrd_params_present_flag;
    uint8_t tick_divisor_minus2;
    uint8_t du_cpb_removal_delay_increment_length_minus1;
    uint8_t sub_pic_cpb_params_in_pic_timing_sei_flag;
    uint8_t dpb_output_delay_du_length_minus1;
    uint8_t bit_rate_scale;
    uint8_t cpb_size_scale;
    uint8_t cpb_size_du_scale;
    uint8_t initial_cpb_removal_delay_length_minus1;
    uint8_t au_cpb_removal_delay_length_minus1;
    uint8_t dpb_output_delay_length_minus1;
    uint8_t fixed_pic_rate_general_flag[HEVC_MAX_SUB_LAYERS];
    uint8_t fixed_pic_rate_within_cvs_flag[HEVC_MAX_SUB_LAYERS];  // 1 when fixed_pic_rate_general_flag is
    uint32_t elemental_duration_in_tc_minus1[HEVC_MAX_SUB_LAYERS];
    uint8_t low_delay_hrd_flag[HEVC_MAX_SUB_LAYERS];
    uint32_t cpb_cnt_minus1[HEVC_MAX_SUB_LAYERS];  // 0..31
    HevcSubLayerHrd nal[HEVC_MAX_SUB_LAYERS];
    HevcSubLayerHrd vcl[HEVC_MAX_SUB_LAYERS];
};

// One matrix of scaling_list_data().
struct HevcScalingList {
    uint8_t scaling_list_pred_mode_flag;
    uint32_t scaling_list_pred_matrix_id_delta;
    int32_t scaling_list_dc_coef_minus8;  // sizes 2 and 3
    int32_t coefficient_count;            // min(64, 1 << (4 + 2 x size)) with pred mode 1, else 0
    int32_t scaling_list_delta_coef[64];  // as coded
};

// scaling_list_data(): 4 sizes by 6 matrices; size 3 uses slots 0 and 1
// (matrixId 0 and 3 of the syntax).
struct HevcScalingLists {
    HevcScalingList list[4][6];
};

// One st_ref_pic_set() as coded, with the lists it derives (later sets of
// the same SPS are predicted from them).
struct HevcStRps {
    uint8_t inter_ref_pic_set_prediction_flag;
    uint8_t delta_rps_sign;
    uint32_t abs_delta_rps_minus1;
    uint8_t used_by_curr_pic_flag[17];  // predicted: NumDeltaPocs of the reference + 1 flags
    uint8_t use_delta_flag[17];         // 1 where not coded
    uint32_t num_negative_pics;         // not predicted: as coded (0..16)
    uint32_t num_positive_pics;
    uint32_t delta_poc_s0_minus1[16];
    uint8_t used_by_curr_pic_s0_flag[16];
    uint32_t delta_poc_s1_minus1[16];
    uint8_t used_by_curr_pic_s1_flag[16];
    // Derived (equations 7-61 and 7-62 of H.265 for a predicted set).
    int32_t NumNegativePics;
    int32_t NumPositivePics;
    int32_t NumDeltaPocs;
    int32_t DeltaPocS0[16];
    int32_t DeltaPocS1[16];
    uint8_t UsedByCurrPicS0[16];
    uint8_t UsedByCurrPicS1[16];
};

// vui_parameters() of an SPS.
struct HevcVui {
    uint8_t aspect_ratio_info_present_flag;
    uint8_t aspect_ratio_idc;
    uint16_t sar_width;
    uint16_t sar_height;
    uint8_t overscan_info_present_flag;
    uint8_t overscan_appropriate_flag;
    uint8_t video_signal_type_present_flag;
    uint8_t video_format;
    uint8_t video_full_range_flag;
    uint8_t colour_description_present_flag;
    uint8_t colour_primaries;
    uint8_t transfer_characteristics;
    uint8_t matrix_coeffs;
    uint8_t chroma_loc_info_present_flag;
    uint32_t chroma_sample_loc_type_top_field;
    uint32_t chroma_sample_loc_type_bottom_field;
    uint8_t neutral_chroma_indication_flag;
    uint8_t field_seq_flag;
    uint8_t frame_field_info_present_flag;
    uint8_t default_display_window_flag;
    uint32_t def_disp_win_left_offset;
    uint32_t def_disp_win_right_offset;
    uint32_t def_disp_win_top_offset;
    uint32_t def_disp_win_bottom_offset;
    uint8_t vui_timing_info_present_flag;
    uint32_t vui_num_units_in_tick;
    uint32_t vui_time_scale;
    uint8_t vui_poc_proportional_to_timing_flag;
    uint32_t vui_num_ticks_poc_diff_one_minus1;
    uint8_t vui_hrd_parameters_present_flag;
    HevcHrd hrd;
    uint8_t bitstream_restriction_flag;
    uint8_t tiles_fixed_structure_flag;
    uint8_t motion_vectors_over_pic_boundaries_flag;
    uint8_t restricted_ref_pic_lists_flag;
    uint32_t min_spatial_segmentation_idc;
    uint32_t max_bytes_per_pic_denom;
    uint32_t max_bits_per_min_cu_denom;
    uint32_t log2_max_mv_length_horizontal;
    uint32_t log2_max_mv_length_vertical;
};

// seq_parameter_set_rbsp() with its VUI.
struct HevcSps {
    uint8_t sps_video_parameter_set_id;
    uint8_t sps_max_sub_layers_minus1;  // 0..6
    uint8_t sps_temporal_id_nesting_flag;
    HevcPtl profile_tier_level;
    uint32_t sps_seq_parameter_set_id;
    uint32_t chroma_format_idc;
    uint8_t separate_colour_plane_flag;
    uint32_t pic_width_in_luma_samples;
    uint32_t pic_height_in_luma_samples;
    uint8_t conformance_window_flag;
    uint32_t conf_win_left_offset;
    uint32_t conf_win_right_offset;
    uint32_t conf_win_top_offset;
    uint32_t conf_win_bottom_offset;
    uint32_t bit_depth_luma_minus8;
    uint32_t bit_depth_chroma_minus8;
    uint32_t log2_max_pic_order_cnt_lsb_minus4;  // 0..12
    uint8_t sps_sub_layer_ordering_info_present_flag;
    uint32_t sps_max_dec_pic_buffering_minus1[HEVC_MAX_SUB_LAYERS];
    uint32_t sps_max_num_reorder_pics[HEVC_MAX_SUB_LAYERS];
    uint32_t sps_max_latency_increase_plus1[HEVC_MAX_SUB_LAYERS];
    uint32_t log2_min_luma_coding_block_size_minus3;
    uint32_t log2_diff_max_min_luma_coding_block_size;
    uint32_t log2_min_luma_transform_block_size_minus2;
    uint32_t log2_diff_max_min_luma_transform_block_size;
    uint32_t max_transform_hierarchy_depth_inter;
    uint32_t max_transform_hierarchy_depth_intra;
    uint8_t scaling_list_enabled_flag;
    uint8_t sps_scaling_list_data_present_flag;
    HevcScalingLists scaling_list_data;
    uint8_t amp_enabled_flag;
    uint8_t sample_adaptive_offset_enabled_flag;
    uint8_t pcm_enabled_flag;
    uint8_t pcm_sample_bit_depth_luma_minus1;    // 4 bits
    uint8_t pcm_sample_bit_depth_chroma_minus1;  // 4 bits
    uint32_t log2_min_pcm_luma_coding_block_size_minus3;
    uint32_t log2_diff_max_min_pcm_luma_coding_block_size;
    uint8_t pcm_loop_filter_disabled_flag;
    uint32_t num_short_term_ref_pic_sets;  // 0..64
    HevcStRps st_ref_pic_set[64];
    uint8_t long_term_ref_pics_present_flag;
    uint32_t num_long_term_ref_pics_sps;  // 0..32
    uint32_t lt_ref_pic_poc_lsb_sps[32];
    uint8_t used_by_curr_pic_lt_sps_flag[32];
    uint8_t sps_temporal_mvp_enabled_flag;
    uint8_t strong_intra_smoothing_enabled_flag;
    uint8_t vui_parameters_present_flag;
    HevcVui vui;
    uint8_t sps_extension_present_flag;
    // With sps_extension_present_flag: the bits after it up to (not
    // including) the stop bit, most significant first, carried verbatim.
    uint32_t extension_bit_count;
    uint8_t extension_data[HEVC_MAX_EXTENSION_BYTES];
};

// Most layer sets and HRD entries a VPS record holds, and the widest tile
// grid of a PPS record (the standard's most at the highest level).
constexpr int HEVC_MAX_VPS_LAYER_SETS = 8;  // vps_num_layer_sets_minus1 0..7
constexpr int HEVC_MAX_VPS_HRDS = 8;
constexpr int HEVC_MAX_TILE_COLUMNS = 20;
constexpr int HEVC_MAX_TILE_ROWS = 22;

// video_parameter_set_rbsp().
struct HevcVps {
    uint8_t vps_video_parameter_set_id;
    uint8_t vps_base_layer_flags;  // vps_base_layer_internal_flag << 1 | vps_base_layer_available_flag
    uint8_t vps_max_layers_minus1;
    uint8_t vps_max_sub_layers_minus1;  // 0..6
    uint8_t vps_temporal_id_nesting_flag;
    uint16_t vps_reserved_0xffff_16bits;  // kept and written back as read
    HevcPtl profile_tier_level;
    uint8_t vps_sub_layer_ordering_info_present_flag;
    uint32_t vps_max_dec_pic_buffering_minus1[HEVC_MAX_SUB_LAYERS];
    uint32_t vps_max_num_reorder_pics[HEVC_MAX_SUB_LAYERS];
    uint32_t vps_max_latency_increase_plus1[HEVC_MAX_SUB_LAYERS];
    uint32_t vps_max_layer_id;           // 6 bits coded
    uint32_t vps_num_layer_sets_minus1;  // 0..7
    // Rows 1..vps_num_layer_sets_minus1 (row 0 is not coded), flags
    // 0..vps_max_layer_id of each.
    uint8_t layer_id_included_flag[HEVC_MAX_VPS_LAYER_SETS][64];
    uint8_t vps_timing_info_present_flag;
    uint32_t vps_num_units_in_tick;
    uint32_t vps_time_scale;
    uint8_t vps_poc_proportional_to_timing_flag;
    uint32_t vps_num_ticks_poc_diff_one_minus1;
    uint32_t vps_num_hrd_parameters;  // 0..8
    uint32_t hrd_layer_set_idx[HEVC_MAX_VPS_HRDS];
    uint8_t cprms_present_flag[HEVC_MAX_VPS_HRDS];  // 1 for the first entry (not coded)
    HevcHrd hrd_parameters[HEVC_MAX_VPS_HRDS];
    uint8_t vps_extension_flag;
    // With vps_extension_flag: the bits after it up to (not including) the
    // stop bit, carried verbatim.
    uint32_t extension_bit_count;
    uint8_t extension_data[HEVC_MAX_EXTENSION_BYTES];
};

// pic_parameter_set_rbsp().
struct HevcPps {
    uint32_t pps_pic_parameter_set_id;
    uint32_t pps_seq_parameter_set_id;
    uint8_t dependent_slice_segments_enabled_flag;
    uint8_t output_flag_present_flag;
    uint8_t num_extra_slice_header_bits;  // 3 bits
    uint8_t sign_data_hiding_enabled_flag;
    uint8_t cabac_init_present_flag;
    uint32_t num_ref_idx_l0_default_active_minus1;
    uint32_t num_ref_idx_l1_default_active_minus1;
    int32_t init_qp_minus26;
    uint8_t constrained_intra_pred_flag;
    uint8_t transform_skip_enabled_flag;
    uint8_t cu_qp_delta_enabled_flag;
    uint32_t diff_cu_qp_delta_depth;
    int32_t pps_cb_qp_offset;
    int32_t pps_cr_qp_offset;
    uint8_t pps_slice_chroma_qp_offsets_present_flag;
    uint8_t weighted_pred_flag;
    uint8_t weighted_bipred_flag;
    uint8_t transquant_bypass_enabled_flag;
    uint8_t tiles_enabled_flag;
    uint8_t entropy_coding_sync_enabled_flag;
    uint32_t num_tile_columns_minus1;  // 0..19
    uint32_t num_tile_rows_minus1;     // 0..21
    uint8_t uniform_spacing_flag;
    uint32_t column_width_minus1[HEVC_MAX_TILE_COLUMNS];
    uint32_t row_height_minus1[HEVC_MAX_TILE_ROWS];
    uint8_t loop_filter_across_tiles_enabled_flag;
    uint8_t pps_loop_filter_across_slices_enabled_flag;
    uint8_t deblocking_filter_control_present_flag;
    uint8_t deblocking_filter_override_enabled_flag;
    uint8_t pps_deblocking_filter_disabled_flag;
    int32_t pps_beta_offset_div2;
    int32_t pps_tc_offset_div2;
    uint8_t pps_scaling_list_data_present_flag;
    HevcScalingLists scaling_list_data;
    uint8_t lists_modification_present_flag;
    uint32_t log2_parallel_merge_level_minus2;
    uint8_t slice_segment_header_extension_present_flag;
    uint8_t pps_extension_present_flag;
    // With pps_extension_present_flag: the bits after it up to (not
    // including) the stop bit, carried verbatim.
    uint32_t extension_bit_count;
    uint8_t extension_data[HEVC_MAX_EXTENSION_BYTES];
};

// Parses an SPS RBSP (from sps_video_parameter_set_id on) into *sps,
// cleared first. Returns 0, or -1 when the bytes or the record are missing,
// the length is below 3, a count exceeds what the record holds or the
// standard allows (sps_max_sub_layers_minus1 7, cpb_cnt_minus1 > 31, more
// than 64 short-term sets, more than 16 pictures of one sign in a set, a
// predicted set whose reference has more than 16 pictures or whose derived
// lists exceed 16, abs_delta_rps_minus1 > 32767, more than 32 long-term
// pictures, log2_max_pic_order_cnt_lsb_minus4 > 12, extension data above
// 256 bytes), an Exp-Golomb code is invalid, or the elements run past the end
// of the data.
int ps_hevc_sps_parse(const uint8_t *rbsp, uint32_t length, HevcSps *sps);

// Writes *sps as an SPS RBSP ending in rbsp_trailing_bits: a new heap block
// (the caller frees it with free()) and its length, or null when an argument
// is missing, a count in the record exceeds its array, or memory runs out.
// A record parsed from a complete SPS is written back to the same bytes; a
// predicted short-term set is written as coded (its flags), not from its
// derived lists.
uint8_t *ps_hevc_sps_write(const HevcSps *sps, uint32_t *length_out);

// Parses a VPS RBSP (from vps_video_parameter_set_id on) into *vps, cleared
// first. Returns 0, or -1 when the bytes or the record are missing, the
// length is below 2, a count exceeds what the record holds
// (vps_max_sub_layers_minus1 7, vps_num_layer_sets_minus1 > 7,
// vps_num_hrd_parameters > 8, cpb_cnt_minus1 > 31, extension data above 256
// bytes), an Exp-Golomb code is invalid, or the elements run past the end of
// the data.
int ps_hevc_vps_parse(const uint8_t *rbsp, uint32_t length, HevcVps *vps);

// Writes *vps as a VPS RBSP ending in rbsp_trailing_bits: a new heap block
// (free() it) and its length, or null when an argument is missing, a count
// exceeds its array, an HRD entry's common_inf_present_flag differs from its
// cprms_present_flag, or memory runs out.
uint8_t *ps_hevc_vps_write(const HevcVps *vps, int32_t *length_out);

// Parses a PPS RBSP (from pps_pic_parameter_set_id on) into *pps, cleared
// first. Returns 0, or -1 when the bytes or the record are missing, the
// length is 0, the tile grid exceeds 20 columns or 22 rows, extension data
// exceeds 256 bytes, an Exp-Golomb code is invalid, or the elements run
// past the end of the data.
int ps_hevc_pps_parse(const uint8_t *rbsp, uint32_t length, HevcPps *pps);

// Writes *pps as a PPS RBSP ending in rbsp_trailing_bits: a new heap block
// (free() it) and its length, or null when an argument is missing, a count
// exceeds its array, or memory runs out.
uint8_t *ps_hevc_pps_write(const HevcPps *pps, int32_t *length_out);
