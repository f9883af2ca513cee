// H.264 SPS reader and writer, with the scaling lists and HRD parameters the
// PPS shares. The writer mirrors the reader element by element, so each
// element's condition is written once per direction and both follow the
// order of seq_parameter_set_data() and vui_parameters().
#include <cstdlib>
#include <cstring>

#include "encoders/paramsets/ps_h264_internal.h"
#include "encoders/paramsets/ps_vui_head.h"

// Turns H.264 SPS bytes into an H264Sps record and such a record back into bytes. Parsing takes
// three fixed bytes directly, then one BitReader runs through the Exp-Golomb part, the scaling
// lists and the VUI with its two HRDs. Each helper must consume exactly its own elements, since
// later fields depend on the position it leaves. The profile test decides on the chroma block only
// while reading; its outcome is stored in the record, and the writer follows that. A failure
// inside a helper reaches the caller as -1 or null.
static bool has_chroma_syntax(uint8_t profile_idc)
{
    switch (profile_idc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135:
        return true;
    default:
        return false;
    }
}

// nextScale after one delta: (lastScale + delta + 256) mod 256, taken in 64
// bits and kept non-negative whatever the coded delta.
static int32_t next_scale(int32_t last, int32_t delta)
{
    int64_t v = ((int64_t)last + delta + 256) % 256;
    // C++ % keeps the sign of the dividend, so a large negative delta needs this correction: last
    // 8 and delta -300 give -36, which becomes 220.
    return (int32_t)(v < 0 ? v + 256 : v);
}

// Reads deltas until size entries are done or a delta brings the scale to 0, which ends the list
// early. The deltas are stored, not the resulting scales, so the list can be written back as
// coded. With deltas 8 and -16 the scale goes 8, 16, 0: count ends at 2, and by the standard the
// remaining entries repeat 16.
void ps_h264_scaling_list_parse(BitReader *r, ScalingList *list, int size)
{
    list->size = size;
    list->count = 0;
    int32_t last = 8, next = 8;
    for (int j = 0; j < size && next != 0; j++) {
        int32_t d = bits_read_se(r);
        list->delta_scale[list->count++] = d;
        next = next_scale(last, d);
        if (next != 0)
            last = next;
    }
}

// Replays the same scale computation to find where a reader will stop. A delta behind the one that
// yields 0 is not written, because a reader would take its bits for the next element.
bool ps_h264_scaling_list_write(BitWriter *w, const ScalingList *list)
{
    if (list->size < 0 || list->size > 64 || list->count < 0 || list->count > 64)
        return false;
    int32_t last = 8, next = 8;
    for (int j = 0, k = 0; j < list->size && next != 0 && k < list->count; j++, k++) {
        int32_t d = list->delta_scale[k];
        bits_put_se(w, d);
        next = next_scale(last, d);
        if (next != 0)
            last = next;
    }
    return true;
}

// Lists 0 to 5 are 4x4 with 16 entries, the later ones 8x8 with 64. An absent list gets only its
// present flag set to 0; its other fields keep what the caller put there.
void ps_h264_scaling_matrix_parse(BitReader *r, ScalingList *lists, int count)
{
    for (int i = 0; i < count && i < 12; i++) {
        lists[i].present = (int32_t)bits_read_flag(r);
        if (lists[i].present)
            ps_h264_scaling_list_parse(r, &lists[i], i < 6 ? 16 : 64);
    }
}

bool ps_h264_scaling_matrix_write(BitWriter *w, const ScalingList *lists, int count)
{
    if (count < 0 || count > 12)
        return false;
    for (int i = 0; i < count; i++) {
        bits_put_flag(w, (uint32_t)lists[i].present);
        if (lists[i].present && !ps_h264_scaling_list_write(w, &lists[i]))
            return false;
    }
    return true;
}

// Returns -1 when the count exceeds 32 entries, before the loop can index by it, and leaves the
// record partly filled. The count is coded minus 1, so a value of 0 still reads one bit rate,
// buffer size and CBR flag.
int ps_h264_hrd_parse(BitReader *r, H264Hrd *hrd)
{
    hrd->cpb_cnt_minus1 = bits_read_ue(r);
    if (hrd->cpb_cnt_minus1 > 31)
        return -1;
    hrd->bit_rate_scale = (uint8_t)bits_read_u(r, 4);
    hrd->cpb_size_scale = (uint8_t)bits_read_u(r, 4);
    for (uint32_t i = 0; i <= hrd->cpb_cnt_minus1; i++) {
        hrd->bit_rate_value_minus1[i] = bits_read_ue(r);
        hrd->cpb_size_value_minus1[i] = bits_read_ue(r);
        hrd->cbr_flag[i] = (uint8_t)bits_read_flag(r);
    }
    hrd->initial_cpb_removal_delay_length_minus1 = (uint8_t)bits_read_u(r, 5);
    hrd->cpb_removal_delay_length_minus1 = (uint8_t)bits_read_u(r, 5);
    hrd->dpb_output_delay_length_minus1 = (uint8_t)bits_read_u(r, 5);
    hrd->time_offset_length = (uint8_t)bits_read_u(r, 5);
    return 0;
}

bool ps_h264_hrd_write(BitWriter *w, const H264Hrd *hrd)
{
    if (hrd->cpb_cnt_minus1 > 31)
        return false;
    bits_put_ue(w, hrd->cpb_cnt_minus1);
    bits_put_u(w, hrd->bit_rate_scale, 4);
    bits_put_u(w, hrd->cpb_size_scale, 4);
    for (uint32_t i = 0; i <= hrd->cpb_cnt_minus1; i++) {
        bits_put_ue(w, hrd->bit_rate_value_minus1[i]);
        bits_put_ue(w, hrd->cpb_size_value_minus1[i]);
        bits_put_flag(w, hrd->cbr_flag[i]);
    }
    bits_put_u(w, hrd->initial_cpb_removal_delay_length_minus1, 5);
    bits_put_u(w, hrd->cpb_removal_delay_length_minus1, 5);
    bits_put_u(w, hrd->dpb_output_delay_length_minus1, 5);
    bits_put_u(w, hrd->time_offset_length, 5);
    return true;
}

// Relies on the caller having zeroed the record: elements whose flag is 0 are not assigned here.
// Only an HRD count out of range gives -1; data that ends early is noticed by ps_h264_sps_parse
// through the reader's state.
static int vui_parse(BitReader *r, H264Vui *v)
{
    ps_vui_head_parse(r, v, &H264Vui::matrix_coefficients);
    v->timing_info_present_flag = (uint8_t)bits_read_flag(r);
    if (v->timing_info_present_flag) {
        v->num_units_in_tick = bits_read_u(r, 32);
        v->time_scale = bits_read_u(r, 32);
        v->fixed_frame_rate_flag = (uint8_t)bits_read_flag(r);
    }
    v->nal_hrd_parameters_present_flag = (uint8_t)bits_read_flag(r);
    if (v->nal_hrd_parameters_present_flag && ps_h264_hrd_parse(r, &v->nal_hrd) < 0)
        return -1;
    v->vcl_hrd_parameters_present_flag = (uint8_t)bits_read_flag(r);
    if (v->vcl_hrd_parameters_present_flag && ps_h264_hrd_parse(r, &v->vcl_hrd) < 0)
        return -1;
    // One flag serves both HRDs, so it is read once, after both, and only if at least one is
    // present.
    if (v->nal_hrd_parameters_present_flag || v->vcl_hrd_parameters_present_flag)
        v->low_delay_hrd_flag = (uint8_t)bits_read_flag(r);
    v->pic_struct_present_flag = (uint8_t)bits_read_flag(r);
    v->bitstream_restriction_flag = (uint8_t)bits_read_flag(r);
    if (v->bitstream_restriction_flag) {
        v->motion_vectors_over_pic_boundaries_flag = (uint8_t)bits_read_flag(r);
        v->max_bytes_per_pic_denom = bits_read_ue(r);
        v->max_bits_per_mb_denom = bits_read_ue(r);
        v->log2_max_mv_length_horizontal = bits_read_ue(r);
        v->log2_max_mv_length_vertical = bits_read_ue(r);
        v->max_num_reorder_frames = bits_read_ue(r);
        v->max_dec_frame_buffering = bits_read_ue(r);
    }
    return 0;
}

// False comes only from an HRD with too many entries, and then the writer holds a half-written VUI
// that ps_h264_sps_write throws away.
static bool vui_write(BitWriter *w, const H264Vui *v)
{
    ps_vui_head_write(w, v, &H264Vui::matrix_coefficients);
    bits_put_flag(w, v->timing_info_present_flag);
    if (v->timing_info_present_flag) {
        bits_put_u(w, v->num_units_in_tick, 32);
        bits_put_u(w, v->time_scale, 32);
        bits_put_flag(w, v->fixed_frame_rate_flag);
    }
    bits_put_flag(w, v->nal_hrd_parameters_present_flag);
    if (v->nal_hrd_parameters_present_flag && !ps_h264_hrd_write(w, &v->nal_hrd))
        return false;
    bits_put_flag(w, v->vcl_hrd_parameters_present_flag);
    if (v->vcl_hrd_parameters_present_flag && !ps_h264_hrd_write(w, &v->vcl_hrd))
        return false;
    if (v->nal_hrd_parameters_present_flag || v->vcl_hrd_parameters_present_flag)
        bits_put_flag(w, v->low_delay_hrd_flag);
    bits_put_flag(w, v->pic_struct_present_flag);
    bits_put_flag(w, v->bitstream_restriction_flag);
    if (v->bitstream_restriction_flag) {
        bits_put_flag(w, v->motion_vectors_over_pic_boundaries_flag);
        bits_put_ue(w, v->max_bytes_per_pic_denom);
        bits_put_ue(w, v->max_bits_per_mb_denom);
        bits_put_ue(w, v->log2_max_mv_length_horizontal);
        bits_put_ue(w, v->log2_max_mv_length_vertical);
        bits_put_ue(w, v->max_num_reorder_frames);
        bits_put_ue(w, v->max_dec_frame_buffering);
    }
    return true;
}

// Leaves *sps partly filled when it returns -1 after the first check, so a caller may use the
// record only on 0.
int ps_h264_sps_parse(const uint8_t *rbsp, uint32_t length, H264Sps *sps)
{
    if (!rbsp || !sps || length < 3)
        return -1;
    // Zeroing comes first because absent elements are not assigned below; they then read as 0 and
    // do not keep values from an earlier parse.
    memset(sps, 0, sizeof(*sps));
    sps->profile_idc = rbsp[0];
    // The second byte holds six flags from the top bit down and two reserved bits: 0xC0 sets
    // constraint_set0_flag and constraint_set1_flag and leaves the rest 0.
    sps->constraint_set0_flag = (rbsp[1] >> 7) & 1;
    sps->constraint_set1_flag = (rbsp[1] >> 6) & 1;
    sps->constraint_set2_flag = (rbsp[1] >> 5) & 1;
    sps->constraint_set3_flag = (rbsp[1] >> 4) & 1;
    sps->constraint_set4_flag = (rbsp[1] >> 3) & 1;
    sps->constraint_set5_flag = (rbsp[1] >> 2) & 1;
    sps->reserved_zero_2bits = rbsp[1] & 3;
    sps->level_idc = rbsp[2];

    BitReader r;
    // Starts at bit 24, just past the three bytes decoded above; the length check guarantees that
    // they exist.
    bits_reader_init(&r, rbsp, length, 24);
    sps->seq_parameter_set_id = bits_read_ue(&r);
    if (has_chroma_syntax(sps->profile_idc)) {
        // Remembered so that the writer repeats the coded layout without testing the profile
        // again. When it stays 0, so does chroma_format_idc, although the standard infers 1
        // (4:2:0) there; test this field before using the format.
        sps->chroma_syntax_present = 1;
        sps->chroma_format_idc = (int32_t)bits_read_ue(&r);
        if (sps->chroma_format_idc == 3)
            sps->separate_colour_plane_flag = (uint8_t)bits_read_flag(&r);
        sps->bit_depth_luma_minus8 = bits_read_ue(&r);
        sps->bit_depth_chroma_minus8 = bits_read_ue(&r);
        sps->qpprime_y_zero_transform_bypass_flag = (uint8_t)bits_read_flag(&r);
        sps->seq_scaling_matrix_present_flag = (uint8_t)bits_read_flag(&r);
        if (sps->seq_scaling_matrix_present_flag) {
            // Six 4x4 lists plus two 8x8 lists, or six of each for 4:4:4, where Cb and Cr have 8x8
            // lists of their own.
            sps->scaling_list_count = sps->chroma_format_idc != 3 ? 8 : 12;
            ps_h264_scaling_matrix_parse(&r, sps->scaling_lists, (int)sps->scaling_list_count);
        }
    }
    sps->log2_max_frame_num_minus4 = bits_read_ue(&r);
    sps->pic_order_cnt_type = (int32_t)bits_read_ue(&r);
    // Type 2 derives picture order from frame_num and codes nothing here, so it passes both
    // branches by.
    if (sps->pic_order_cnt_type == 0) {
        sps->log2_max_pic_order_cnt_lsb_minus4 = bits_read_ue(&r);
    } else if (sps->pic_order_cnt_type == 1) {
        sps->delta_pic_order_always_zero_flag = (uint8_t)bits_read_flag(&r);
        sps->offset_for_non_ref_pic = bits_read_se(&r);
        sps->offset_for_top_to_bottom_field = bits_read_se(&r);
        sps->num_ref_frames_in_pic_order_cnt_cycle = bits_read_ue(&r);
        // 0..255 in the standard; a larger count could not be written back
        // with as many values as it names.
        if (sps->num_ref_frames_in_pic_order_cnt_cycle > 255)
            return -1;
        for (uint32_t i = 0; i < sps->num_ref_frames_in_pic_order_cnt_cycle; i++)
            sps->offset_for_ref_frame[i] = bits_read_se(&r);
    }
    sps->max_num_ref_frames = bits_read_ue(&r);
    sps->gaps_in_frame_num_value_allowed_flag = (uint8_t)bits_read_flag(&r);
    sps->pic_width_in_mbs_minus1 = bits_read_ue(&r);
    sps->pic_height_in_map_units_minus1 = bits_read_ue(&r);
    sps->frame_mbs_only_flag = (uint8_t)bits_read_flag(&r);
    if (!sps->frame_mbs_only_flag)
        sps->mb_adaptive_frame_field_flag = (uint8_t)bits_read_flag(&r);
    sps->direct_8x8_inference_flag = (uint8_t)bits_read_flag(&r);
    sps->frame_cropping_flag = (uint8_t)bits_read_flag(&r);
    if (sps->frame_cropping_flag) {
        sps->frame_crop_left_offset = bits_read_ue(&r);
        sps->frame_crop_right_offset = bits_read_ue(&r);
        sps->frame_crop_top_offset = bits_read_ue(&r);
        sps->frame_crop_bottom_offset = bits_read_ue(&r);
    }
    sps->vui_parameters_present_flag = (uint8_t)bits_read_flag(&r);
    if (sps->vui_parameters_present_flag && vui_parse(&r, &sps->vui) < 0)
        return -1;
    // A record partly made of zeros read past the end would be written into
    // every output file as if it were the encoder's: refuse it.
    return bits_reader_failed(&r) ? -1 : 0;
}

uint8_t *ps_h264_sps_write(const H264Sps *sps, uint32_t *length_out)
{
    if (length_out)
        *length_out = 0;
    if (!sps || !length_out)
        return nullptr;
    // These counts index arrays further down. Refusing them here, before the writer is set up,
    // means there is no buffer to free.
    if (sps->scaling_list_count > 12 || sps->num_ref_frames_in_pic_order_cnt_cycle > 255)
        return nullptr;
    BitWriter w;
    if (bits_writer_init(&w, 256) < 0)
        return nullptr;
    bits_put_u(&w, sps->profile_idc, 8);
    // Rebuilds the byte the parser split: any nonzero flag sets its bit, and the mask keeps the
    // reserved value from spilling into the bit of constraint_set5_flag.
    uint32_t flags = (sps->constraint_set0_flag ? 0x80u : 0) | (sps->constraint_set1_flag ? 0x40u : 0) |
                     (sps->constraint_set2_flag ? 0x20u : 0) | (sps->constraint_set3_flag ? 0x10u : 0) |
                     (sps->constraint_set4_flag ? 0x08u : 0) | (sps->constraint_set5_flag ? 0x04u : 0) |
                     (sps->reserved_zero_2bits & 3u);
    bits_put_u(&w, flags, 8);
    bits_put_u(&w, sps->level_idc, 8);
    bits_put_ue(&w, sps->seq_parameter_set_id);
    // A failed helper clears ok and the function runs on instead of returning, so the buffer is
    // freed in one place at the end.
    bool ok = true;
    // The flag recorded by the parser decides, not profile_idc; a record built by hand must set
    // the two consistently, or a reader will look for other elements.
    if (sps->chroma_syntax_present) {
        bits_put_ue(&w, (uint32_t)sps->chroma_format_idc);
        if (sps->chroma_format_idc == 3)
            bits_put_flag(&w, sps->separate_colour_plane_flag);
        bits_put_ue(&w, sps->bit_depth_luma_minus8);
        bits_put_ue(&w, sps->bit_depth_chroma_minus8);
        bits_put_flag(&w, sps->qpprime_y_zero_transform_bypass_flag);
        bits_put_flag(&w, sps->seq_scaling_matrix_present_flag);
        if (sps->seq_scaling_matrix_present_flag)
            ok = ps_h264_scaling_matrix_write(&w, sps->scaling_lists, (int)sps->scaling_list_count);
    }
    bits_put_ue(&w, sps->log2_max_frame_num_minus4);
    bits_put_ue(&w, (uint32_t)sps->pic_order_cnt_type);
    if (sps->pic_order_cnt_type == 0) {
        bits_put_ue(&w, sps->log2_max_pic_order_cnt_lsb_minus4);
    } else if (sps->pic_order_cnt_type == 1) {
        bits_put_flag(&w, sps->delta_pic_order_always_zero_flag);
        bits_put_se(&w, sps->offset_for_non_ref_pic);
        bits_put_se(&w, sps->offset_for_top_to_bottom_field);
        bits_put_ue(&w, sps->num_ref_frames_in_pic_order_cnt_cycle);
        for (uint32_t i = 0; i < sps->num_ref_frames_in_pic_order_cnt_cycle; i++)
            bits_put_se(&w, sps->offset_for_ref_frame[i]);
    }
    bits_put_ue(&w, sps->max_num_ref_frames);
    bits_put_flag(&w, sps->gaps_in_frame_num_value_allowed_flag);
    bits_put_ue(&w, sps->pic_width_in_mbs_minus1);
    bits_put_ue(&w, sps->pic_height_in_map_units_minus1);
    bits_put_flag(&w, sps->frame_mbs_only_flag);
    if (!sps->frame_mbs_only_flag)
        bits_put_flag(&w, sps->mb_adaptive_frame_field_flag);
    bits_put_flag(&w, sps->direct_8x8_inference_flag);
    bits_put_flag(&w, sps->frame_cropping_flag);
    if (sps->frame_cropping_flag) {
        bits_put_ue(&w, sps->frame_crop_left_offset);
        bits_put_ue(&w, sps->frame_crop_right_offset);
        bits_put_ue(&w, sps->frame_crop_top_offset);
        bits_put_ue(&w, sps->frame_crop_bottom_offset);
    }
    bits_put_flag(&w, sps->vui_parameters_present_flag);
    if (ok && sps->vui_parameters_present_flag)
        ok = vui_write(&w, &sps->vui);
    bits_put_trailing(&w);
    if (!ok) {
        bits_writer_free(&w);
        return nullptr;
    }
    return bits_writer_finish(&w, length_out);
}
