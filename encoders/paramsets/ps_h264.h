// H.264 sequence and picture parameter sets: RBSP bytes (emulation
// prevention removed, NAL header excluded) read into plain records that keep
// every element as coded, and records written back to RBSP bytes ending in
// rbsp_trailing_bits, bit for bit. Records are the caller's storage; a
// parsed PPS owns its slice_group_id array (ps_h264_pps_free). Reentrant.
#pragma once
#include <cstdint>

// One scaling_list(): the coded delta_scale values, not the matrix.
struct ScalingList {
    int32_t present;  // seq_/pic_scaling_list_present_flag of this list
    int32_t size;     // 16 for lists 0 to 5, 64 for lists 6 to 11
    int32_t count;    // delta_scale values stored (nextScale reached 0 after the last)
    int32_t delta_scale[64];
};

// hrd_parameters(); 32 entries, the standard's most (cpb_cnt_minus1 0..31).
struct H264Hrd {
    uint32_t cpb_cnt_minus1;
    uint8_t bit_rate_scale;
    uint8_t cpb_size_scale;
    uint32_t bit_rate_value_minus1[32];
    uint32_t cpb_size_value_minus1[32];
    uint8_t cbr_flag[32];
    uint8_t initial_cpb_removal_delay_length_minus1;
    uint8_t cpb_removal_delay_length_minus1;
    uint8_t dpb_output_delay_length_minus1;
    uint8_t time_offset_length;
};

// vui_parameters().
struct H264Vui {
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
    uint8_t matrix_coefficients;
    uint8_t chroma_loc_info_present_flag;
    uint32_t chroma_sample_loc_type_top_field;
    uint32_t chroma_sample_loc_type_bottom_field;
    uint8_t timing_info_present_flag;
    uint32_t num_units_in_tick;
    uint32_t time_scale;
    uint8_t fixed_frame_rate_flag;
    uint8_t nal_hrd_parameters_present_flag;
    H264Hrd nal_hrd;
    uint8_t vcl_hrd_parameters_present_flag;
    H264Hrd vcl_hrd;
    uint8_t low_delay_hrd_flag;
    uint8_t pic_struct_present_flag;
    uint8_t bitstream_restriction_flag;
    uint8_t motion_vectors_over_pic_boundaries_flag;
    uint32_t max_bytes_per_pic_denom;
    uint32_t max_bits_per_mb_denom;
    uint32_t log2_max_mv_length_horizontal;
    uint32_t log2_max_mv_length_vertical;
    uint32_t max_num_reorder_frames;
    uint32_t max_dec_frame_buffering;
};

// seq_parameter_set_data() with its VUI.
struct H264Sps {
    uint8_t profile_idc;
    uint8_t constraint_set0_flag;
    uint8_t constraint_set1_flag;
    uint8_t constraint_set2_flag;
    uint8_t constraint_set3_flag;
    uint8_t constraint_set4_flag;
    uint8_t constraint_set5_flag;
    uint8_t reserved_zero_2bits;  // kept as read
    uint8_t level_idc;
    uint32_t seq_parameter_set_id;
    // Set by the parser for the profiles that code chroma_format_idc and the
    // bit depths (100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134,
    // 135); the writer writes that block when it is set.
    uint8_t chroma_syntax_present;
    int32_t chroma_format_idc;  // 0 when absent
    uint8_t separate_colour_plane_flag;
    uint32_t bit_depth_luma_minus8;
    uint32_t bit_depth_chroma_minus8;
    uint8_t qpprime_y_zero_transform_bypass_flag;
    uint8_t seq_scaling_matrix_present_flag;
    uint32_t scaling_list_count;  // 8, or 12 for chroma_format_idc 3; 0 without a matrix
    ScalingList scaling_lists[12];
    uint32_t log2_max_frame_num_minus4;
    int32_t pic_order_cnt_type;
    uint32_t log2_max_pic_order_cnt_lsb_minus4;
    uint8_t delta_pic_order_always_zero_flag;
    int32_t offset_for_non_ref_pic;
    int32_t offset_for_top_to_bottom_field;
    uint32_t num_ref_frames_in_pic_order_cnt_cycle;  // 0..255
    int32_t offset_for_ref_frame[256];
    uint32_t max_num_ref_frames;
    uint8_t gaps_in_frame_num_value_allowed_flag;
    uint32_t pic_width_in_mbs_minus1;
    uint32_t pic_height_in_map_units_minus1;
    uint8_t frame_mbs_only_flag;
    uint8_t mb_adaptive_frame_field_flag;
    uint8_t direct_8x8_inference_flag;
    uint8_t frame_cropping_flag;
    uint32_t frame_crop_left_offset;
    uint32_t frame_crop_right_offset;
    uint32_t frame_crop_top_offset;
    uint32_t frame_crop_bottom_offset;
    uint8_t vui_parameters_present_flag;
    H264Vui vui;
};

// pic_parameter_set_rbsp(). Slice-group arrays hold 8 entries, the
// standard's most (num_slice_groups_minus1 0..7).
struct H264Pps {
    uint32_t pic_parameter_set_id;
    uint32_t seq_parameter_set_id;
    uint8_t entropy_coding_mode_flag;
    uint8_t bottom_field_pic_order_in_frame_present_flag;
    uint32_t num_slice_groups_minus1;
    uint32_t slice_group_map_type;
    uint32_t run_length_minus1[8];
    uint32_t top_left[8];
    uint32_t bottom_right[8];
    uint8_t slice_group_change_direction_flag;
    uint32_t slice_group_change_rate_minus1;
    uint32_t pic_size_in_map_units_minus1;  // 0..139263 (map type 6)
    uint32_t slice_group_id_count;          // pic_size_in_map_units_minus1 + 1 for map type 6
    uint8_t *slice_group_id;                // owned, one byte per map unit
    uint32_t num_ref_idx_l0_default_active_minus1;
    uint32_t num_ref_idx_l1_default_active_minus1;
    uint8_t weighted_pred_flag;
    uint8_t weighted_bipred_idc;
    int32_t pic_init_qp_minus26;
    int32_t pic_init_qs_minus26;
    int32_t chroma_qp_index_offset;
    uint8_t deblocking_filter_control_present_flag;
    uint8_t constrained_intra_pred_flag;
    uint8_t redundant_pic_cnt_present_flag;
    uint8_t optional_tail_present;  // transform_8x8_mode_flag and on were coded
    uint8_t transform_8x8_mode_flag;
    uint8_t pic_scaling_matrix_present_flag;
    int32_t scaling_list_count;  // 6, or 8 / 12 with transform_8x8_mode_flag; 0 without a matrix
    ScalingList scaling_lists[12];
    int32_t second_chroma_qp_index_offset;
};

// Largest PicSizeInMapUnits the standard allows (level 6.2's 139,264
// macroblocks a frame): the bound on slice_group_id.
constexpr uint32_t H264_MAX_MAP_UNITS = 139264;

// Parses an SPS RBSP (from profile_idc on) into *sps, cleared first.
// Returns 0, or -1 when the bytes or the record are missing, the length is
// below 3, a count exceeds what the record holds (cpb_cnt_minus1 > 31,
// num_ref_frames_in_pic_order_cnt_cycle > 255), an Exp-Golomb code is
// invalid, or the elements run past the end of the data. Anything after the
// last VUI element (normally the trailing bits) is not read.
int ps_h264_sps_parse(const uint8_t *rbsp, uint32_t length, H264Sps *sps);

// Writes *sps as an SPS RBSP ending in rbsp_trailing_bits: a new heap block
// (the caller frees it with free()) and its length, or null when an argument
// is missing, a count in the record exceeds its array, or memory runs out.
// A record parsed from a complete SPS is written back to the same bytes.
uint8_t *ps_h264_sps_write(const H264Sps *sps, uint32_t *length_out);

// Parses a PPS RBSP into *pps, cleared first (free a parsed record with
// ps_h264_pps_free before reusing it). `sps` may be null; it only tells
// whether chroma_format_idc is 3 (six more 8x8 scaling lists). Returns 0, or
// -1 when the bytes or the record are missing, the length is 0,
// num_slice_groups_minus1 > 7, a slice-group map of type 6 has more than
// 139,264 map units or more ids than bits left, an Exp-Golomb code is
// invalid, the elements run past the end, or memory runs out; nothing stays
// allocated then.
int ps_h264_pps_parse(const uint8_t *rbsp, uint32_t length, H264Pps *pps, const H264Sps *sps);

// Writes *pps as a PPS RBSP: a new heap block (freed with free()) and its
// length, or null as for the SPS.
uint8_t *ps_h264_pps_write(const H264Pps *pps, int32_t *length_out);

// Frees the slice_group_id array and clears the pointer and its count; null
// is ignored.
void ps_h264_pps_free(H264Pps *pps);
