// H.264 PPS reader and writer. The only allocation is the slice_group_id
// array of slice-group map type 6, sized only after its count has been
// checked against the largest picture and against the bits left.
#include <cstdlib>
#include <cstring>

#include "encoders/paramsets/ps_h264_internal.h"

// Bits of one slice_group_id: Ceil(Log2(num_slice_groups_minus1 + 1)), at
// least 1; num_slice_groups_minus1 is at most 7 here, so at most 3.
static int slice_group_id_bits(uint32_t num_slice_groups_minus1)
{
    // The loop counts the significant bits of the value, which equals Ceil(Log2(n + 1)) for n from
    // 1 to 7: 2 (binary 10) gives 2 bits for three groups, 4 (binary 100) gives 3 bits for five.
    int n = 0;
    for (uint32_t v = num_slice_groups_minus1; v; v >>= 1)
        n++;
    return n > 0 ? n : 1;
}

// Number of scaling lists the PPS codes: six 4x4 lists, plus 8x8 lists only when the 8x8 transform
// is on. That gives 6, 8, or 12 for 4:4:4; without an SPS the count falls back to 8. The result
// never exceeds the 12 lists the record holds.
static int pps_list_count(const H264Pps *pps, const H264Sps *sps)
{
    int extra = 0;
    if (pps->transform_8x8_mode_flag)
        extra = (sps && sps->chroma_format_idc == 3) ? 6 : 2;
    return 6 + extra;
}

// Clearing the pointer and count after the free makes a second call on the same record harmless.
void ps_h264_pps_free(H264Pps *pps)
{
    if (!pps)
        return;
    free(pps->slice_group_id);
    pps->slice_group_id = nullptr;
    pps->slice_group_id_count = 0;
}

// Reads the slice-group map that follows num_slice_groups_minus1. The caller has already limited
// that value to 1..7, which keeps every index below inside the 8-entry arrays. A -1 covers only
// the type 6 checks and allocation; running out of data elsewhere is left for the caller to find
// in the reader's state.
static int slice_groups_parse(BitReader *r, H264Pps *pps)
{
    uint32_t n = pps->num_slice_groups_minus1;
    pps->slice_group_map_type = bits_read_ue(r);
    switch (pps->slice_group_map_type) {
    case 0:
        for (uint32_t i = 0; i <= n; i++)
            pps->run_length_minus1[i] = bits_read_ue(r);
        break;
    case 2:
        // One rectangle fewer than there are groups: the last group is the background and takes
        // the map units no rectangle covers.
        for (uint32_t i = 0; i < n; i++) {
            pps->top_left[i] = bits_read_ue(r);
            pps->bottom_right[i] = bits_read_ue(r);
        }
        break;
    case 3: case 4: case 5:
        pps->slice_group_change_direction_flag = (uint8_t)bits_read_flag(r);
        pps->slice_group_change_rate_minus1 = bits_read_ue(r);
        break;
    case 6: {
        pps->pic_size_in_map_units_minus1 = bits_read_ue(r);
        // Tested before the + 1 below, so a coded value of 0xFFFFFFFF cannot wrap the count to 0.
        if (pps->pic_size_in_map_units_minus1 >= H264_MAX_MAP_UNITS)
            return -1;
        uint32_t count = pps->pic_size_in_map_units_minus1 + 1;
        int bits = slice_group_id_bits(n);
        // Every id must lie inside the data: no allocation for ids that are
        // not there.
        uint64_t end = (uint64_t)r->length * 8;
        // A position past the end counts as nothing left; a plain unsigned subtraction would wrap
        // to a huge number.
        uint64_t left = r->position < end ? end - r->position : 0;
        // For example, 100 map units in three groups need 100 * 2 = 200 bits; with 199 left the
        // PPS is rejected.
        if ((uint64_t)count * (uint64_t)bits > left)
            return -1;
        pps->slice_group_id = (uint8_t *)malloc(count);
        if (!pps->slice_group_id)
            return -1;
        pps->slice_group_id_count = count;
        for (uint32_t i = 0; i < count; i++)
            pps->slice_group_id[i] = (uint8_t)bits_read_u(r, bits);
        break;
    }
    default:  // type 1 has no data; higher types are not defined
        break;
    }
    return 0;
}

int ps_h264_pps_parse(const uint8_t *rbsp, uint32_t length, H264Pps *pps, const H264Sps *sps)
{
    if (!rbsp || !pps || length == 0)
        return -1;
    // Besides giving absent elements the value 0, this makes slice_group_id null, so the fail path
    // can free the record even when parsing stops before the array exists.
    memset(pps, 0, sizeof(*pps));
    BitReader r;
    bits_reader_init(&r, rbsp, length, 0);
    pps->pic_parameter_set_id = bits_read_ue(&r);
    pps->seq_parameter_set_id = bits_read_ue(&r);
    pps->entropy_coding_mode_flag = (uint8_t)bits_read_flag(&r);
    pps->bottom_field_pic_order_in_frame_present_flag = (uint8_t)bits_read_flag(&r);
    pps->num_slice_groups_minus1 = bits_read_ue(&r);
    if (pps->num_slice_groups_minus1 > 7)
        goto fail;
    if (pps->num_slice_groups_minus1 > 0 && slice_groups_parse(&r, pps) < 0)
        goto fail;
    pps->num_ref_idx_l0_default_active_minus1 = bits_read_ue(&r);
    pps->num_ref_idx_l1_default_active_minus1 = bits_read_ue(&r);
    pps->weighted_pred_flag = (uint8_t)bits_read_flag(&r);
    pps->weighted_bipred_idc = (uint8_t)bits_read_u(&r, 2);
    pps->pic_init_qp_minus26 = bits_read_se(&r);
    pps->pic_init_qs_minus26 = bits_read_se(&r);
    pps->chroma_qp_index_offset = bits_read_se(&r);
    pps->deblocking_filter_control_present_flag = (uint8_t)bits_read_flag(&r);
    pps->constrained_intra_pred_flag = (uint8_t)bits_read_flag(&r);
    pps->redundant_pic_cnt_present_flag = (uint8_t)bits_read_flag(&r);
    // The tail has no flag of its own in the stream: it exists only if data remains before the
    // trailing bits. The reader's state is asked first because the reads above are not checked one
    // by one.
    if (!bits_reader_failed(&r) && bits_more_rbsp_data(&r)) {
        pps->optional_tail_present = 1;
        pps->transform_8x8_mode_flag = (uint8_t)bits_read_flag(&r);
        pps->pic_scaling_matrix_present_flag = (uint8_t)bits_read_flag(&r);
        if (pps->pic_scaling_matrix_present_flag) {
            // Must come after transform_8x8_mode_flag is read, since the count depends on it. It
            // is stored so that the writer needs no SPS.
            pps->scaling_list_count = pps_list_count(pps, sps);
            ps_h264_scaling_matrix_parse(&r, pps->scaling_lists, pps->scaling_list_count);
        }
        pps->second_chroma_qp_index_offset = bits_read_se(&r);
    }
    if (bits_reader_failed(&r))
        goto fail;
    return 0;
// Also reached after the id array was allocated, for instance when a later element runs past the
// end.
fail:
    ps_h264_pps_free(pps);
    return -1;
}

uint8_t *ps_h264_pps_write(const H264Pps *pps, int32_t *length_out)
{
    // Zeroed before any check, so the early failures report length 0.
    if (length_out)
        *length_out = 0;
    if (!pps || !length_out)
        return nullptr;
    uint32_t n = pps->num_slice_groups_minus1;
    if (n > 7 || pps->scaling_list_count < 0 || pps->scaling_list_count > 12)
        return nullptr;
    bool map6 = n > 0 && pps->slice_group_map_type == 6;
    // The id count must match the coded map size, because the loop below writes
    // slice_group_id_count entries while a reader expects pic_size_in_map_units_minus1 + 1.
    if (map6 && (pps->pic_size_in_map_units_minus1 >= H264_MAX_MAP_UNITS ||
                 pps->slice_group_id_count != pps->pic_size_in_map_units_minus1 + 1 || !pps->slice_group_id))
        return nullptr;
    BitWriter w;
    if (bits_writer_init(&w, 128) < 0)
        return nullptr;
    bool ok = true;
    bits_put_ue(&w, pps->pic_parameter_set_id);
    bits_put_ue(&w, pps->seq_parameter_set_id);
    bits_put_flag(&w, pps->entropy_coding_mode_flag);
    bits_put_flag(&w, pps->bottom_field_pic_order_in_frame_present_flag);
    bits_put_ue(&w, n);
    if (n > 0) {
        bits_put_ue(&w, pps->slice_group_map_type);
        switch (pps->slice_group_map_type) {
        case 0:
            for (uint32_t i = 0; i <= n; i++)
                bits_put_ue(&w, pps->run_length_minus1[i]);
            break;
        case 2:
            for (uint32_t i = 0; i < n; i++) {
                bits_put_ue(&w, pps->top_left[i]);
                bits_put_ue(&w, pps->bottom_right[i]);
            }
            break;
        case 3: case 4: case 5:
            bits_put_flag(&w, pps->slice_group_change_direction_flag);
            bits_put_ue(&w, pps->slice_group_change_rate_minus1);
            break;
        case 6: {
            int bits = slice_group_id_bits(n);
            bits_put_ue(&w, pps->pic_size_in_map_units_minus1);
            for (uint32_t i = 0; i < pps->slice_group_id_count; i++)
                bits_put_u(&w, pps->slice_group_id[i], bits);
            break;
        }
        default:
            break;
        }
    }
    bits_put_ue(&w, pps->num_ref_idx_l0_default_active_minus1);
    bits_put_ue(&w, pps->num_ref_idx_l1_default_active_minus1);
    bits_put_flag(&w, pps->weighted_pred_flag);
    bits_put_u(&w, pps->weighted_bipred_idc, 2);
    bits_put_se(&w, pps->pic_init_qp_minus26);
    bits_put_se(&w, pps->pic_init_qs_minus26);
    bits_put_se(&w, pps->chroma_qp_index_offset);
    bits_put_flag(&w, pps->deblocking_filter_control_present_flag);
    bits_put_flag(&w, pps->constrained_intra_pred_flag);
    bits_put_flag(&w, pps->redundant_pic_cnt_present_flag);
    // Decided by the recorded presence, not by the values: a tail of all zero values still
    // occupies bits and has to come back.
    if (pps->optional_tail_present) {
        bits_put_flag(&w, pps->transform_8x8_mode_flag);
        bits_put_flag(&w, pps->pic_scaling_matrix_present_flag);
        if (pps->pic_scaling_matrix_present_flag)
            ok = ps_h264_scaling_matrix_write(&w, pps->scaling_lists, pps->scaling_list_count);
        bits_put_se(&w, pps->second_chroma_qp_index_offset);
    }
    bits_put_trailing(&w);
    // A rejected scaling matrix is acted on only here, after the remaining elements are written,
    // and the writer's buffer is released before returning.
    if (!ok) {
        bits_writer_free(&w);
        return nullptr;
    }
    uint32_t len = 0;
    uint8_t *out = bits_writer_finish(&w, &len);
    // The length is returned as a signed 32-bit value, so a longer block is freed rather than
    // reported with a wrong length.
    if (out && len > INT32_MAX) {
        free(out);
        return nullptr;
    }
    *length_out = (int32_t)len;
    return out;
}
