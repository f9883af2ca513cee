// HEVC PPS reader and writer. The writer mirrors the reader element by
// element in the order of pic_parameter_set_rbsp().
#include <cstring>

#include "encoders/paramsets/ps_hevc_internal.h"

// Elements are read front to back through one BitReader, so a single wrong width or a wrongly
// skipped element shifts everything after it. Returns 0 with the record filled. After a -1 from
// anywhere past the argument check, the record has been cleared and perhaps partly filled, so its
// contents must not be used.
int ps_hevc_pps_parse(const uint8_t *rbsp, uint32_t length, HevcPps *pps)
{
    if (!rbsp || !pps || length == 0)
        return -1;
    // Elements behind a flag that is 0 are not read below; this clear is what gives them a defined
    // value.
    memset(pps, 0, sizeof(*pps));
    BitReader r;
    // Reading starts at bit 0, so the buffer has to begin with the parameter set id itself,
    // without the two-byte NAL unit header.
    bits_reader_init(&r, rbsp, length, 0);
    pps->pps_pic_parameter_set_id = bits_read_ue(&r);
    pps->pps_seq_parameter_set_id = bits_read_ue(&r);
    pps->dependent_slice_segments_enabled_flag = (uint8_t)bits_read_flag(&r);
    pps->output_flag_present_flag = (uint8_t)bits_read_flag(&r);
    pps->num_extra_slice_header_bits = (uint8_t)bits_read_u(&r, 3);
    pps->sign_data_hiding_enabled_flag = (uint8_t)bits_read_flag(&r);
    pps->cabac_init_present_flag = (uint8_t)bits_read_flag(&r);
    pps->num_ref_idx_l0_default_active_minus1 = bits_read_ue(&r);
    pps->num_ref_idx_l1_default_active_minus1 = bits_read_ue(&r);
    // Signed offset from 26: a coded -4 stands for an initial QP of 22.
    pps->init_qp_minus26 = bits_read_se(&r);
    pps->constrained_intra_pred_flag = (uint8_t)bits_read_flag(&r);
    pps->transform_skip_enabled_flag = (uint8_t)bits_read_flag(&r);
    pps->cu_qp_delta_enabled_flag = (uint8_t)bits_read_flag(&r);
    if (pps->cu_qp_delta_enabled_flag)
        pps->diff_cu_qp_delta_depth = bits_read_ue(&r);
    pps->pps_cb_qp_offset = bits_read_se(&r);
    pps->pps_cr_qp_offset = bits_read_se(&r);
    pps->pps_slice_chroma_qp_offsets_present_flag = (uint8_t)bits_read_flag(&r);
    pps->weighted_pred_flag = (uint8_t)bits_read_flag(&r);
    pps->weighted_bipred_flag = (uint8_t)bits_read_flag(&r);
    pps->transquant_bypass_enabled_flag = (uint8_t)bits_read_flag(&r);
    pps->tiles_enabled_flag = (uint8_t)bits_read_flag(&r);
    pps->entropy_coding_sync_enabled_flag = (uint8_t)bits_read_flag(&r);
    if (pps->tiles_enabled_flag) {
        // A grid beyond the record would leave widths unread and every later
        // element misread: refuse it.
        pps->num_tile_columns_minus1 = bits_read_ue(&r);
        pps->num_tile_rows_minus1 = bits_read_ue(&r);
        // Both counts are stored minus one, hence >= and not >: a grid of exactly
        // HEVC_MAX_TILE_COLUMNS columns is coded one lower and passes.
        if (pps->num_tile_columns_minus1 >= (uint32_t)HEVC_MAX_TILE_COLUMNS ||
            pps->num_tile_rows_minus1 >= (uint32_t)HEVC_MAX_TILE_ROWS)
            return -1;
        // When set, no sizes follow and both size arrays stay zero; the tile sizes then come from
        // the picture size, which the SPS holds.
        pps->uniform_spacing_flag = (uint8_t)bits_read_flag(&r);
        if (!pps->uniform_spacing_flag) {
            // One width fewer than there are columns is coded, because the last column takes what
            // is left. With 4 columns the count is 3, entries 0 to 2 are read and entry 3 stays 0.
            // Rows work the same way.
            for (uint32_t i = 0; i < pps->num_tile_columns_minus1; i++)
                pps->column_width_minus1[i] = bits_read_ue(&r);
            for (uint32_t i = 0; i < pps->num_tile_rows_minus1; i++)
                pps->row_height_minus1[i] = bits_read_ue(&r);
        }
        pps->loop_filter_across_tiles_enabled_flag = (uint8_t)bits_read_flag(&r);
    }
    pps->pps_loop_filter_across_slices_enabled_flag = (uint8_t)bits_read_flag(&r);
    pps->deblocking_filter_control_present_flag = (uint8_t)bits_read_flag(&r);
    if (pps->deblocking_filter_control_present_flag) {
        pps->deblocking_filter_override_enabled_flag = (uint8_t)bits_read_flag(&r);
        pps->pps_deblocking_filter_disabled_flag = (uint8_t)bits_read_flag(&r);
        // The sense is inverted: the two offsets are coded when the filter is not disabled.
        if (!pps->pps_deblocking_filter_disabled_flag) {
            pps->pps_beta_offset_div2 = bits_read_se(&r);
            pps->pps_tc_offset_div2 = bits_read_se(&r);
        }
    }
    pps->pps_scaling_list_data_present_flag = (uint8_t)bits_read_flag(&r);
    // This call returns nothing, so a list cut short by the end of the data shows up only in the
    // reader's failed state, tested below.
    if (pps->pps_scaling_list_data_present_flag)
        ps_hevc_scaling_list_data_parse(&r, &pps->scaling_list_data);
    pps->lists_modification_present_flag = (uint8_t)bits_read_flag(&r);
    pps->log2_parallel_merge_level_minus2 = bits_read_ue(&r);
    pps->slice_segment_header_extension_present_flag = (uint8_t)bits_read_flag(&r);
    // The extension is parsed only if no read has failed so far, since a flag read past the end
    // says nothing about real data.
    pps->pps_extension_present_flag = (uint8_t)bits_read_flag(&r);
    // The extension flags and data are carried as bits, as for the SPS.
    if (!bits_reader_failed(&r) && pps->pps_extension_present_flag &&
        ps_hevc_extension_parse(&r, pps->extension_data, &pps->extension_bit_count) < 0)
        return -1;
    // Single reads are not checked above; this one test relies on the reader remembering an
    // earlier failure.
    return bits_reader_failed(&r) ? -1 : 0;
}

// On success the writer's block passes to the caller with its length in bytes; on failure the
// result is null. Coded fields are written as stored, without range checks apart from the tile
// grid, so the caller answers for their values.
uint8_t *ps_hevc_pps_write(const HevcPps *pps, int32_t *length_out)
{
    // Cleared before any check, so the early returns report length 0 along with null.
    if (length_out)
        *length_out = 0;
    if (!pps || !length_out)
        return nullptr;
    // Tested before the writer is set up, so there is nothing to free here. The bound also keeps
    // the size loops below inside their arrays; without tiles the counts are not used and may hold
    // anything.
    if (pps->tiles_enabled_flag && (pps->num_tile_columns_minus1 >= (uint32_t)HEVC_MAX_TILE_COLUMNS ||
                                    pps->num_tile_rows_minus1 >= (uint32_t)HEVC_MAX_TILE_ROWS))
        return nullptr;
    BitWriter w;
    // Once this succeeds, the function must leave through ps_hevc_finish, which releases the
    // writer on failure.
    if (bits_writer_init(&w, 128) < 0)
        return nullptr;
    bits_put_ue(&w, pps->pps_pic_parameter_set_id);
    bits_put_ue(&w, pps->pps_seq_parameter_set_id);
    bits_put_flag(&w, pps->dependent_slice_segments_enabled_flag);
    bits_put_flag(&w, pps->output_flag_present_flag);
    bits_put_u(&w, pps->num_extra_slice_header_bits, 3);
    bits_put_flag(&w, pps->sign_data_hiding_enabled_flag);
    bits_put_flag(&w, pps->cabac_init_present_flag);
    bits_put_ue(&w, pps->num_ref_idx_l0_default_active_minus1);
    bits_put_ue(&w, pps->num_ref_idx_l1_default_active_minus1);
    bits_put_se(&w, pps->init_qp_minus26);
    bits_put_flag(&w, pps->constrained_intra_pred_flag);
    bits_put_flag(&w, pps->transform_skip_enabled_flag);
    bits_put_flag(&w, pps->cu_qp_delta_enabled_flag);
    if (pps->cu_qp_delta_enabled_flag)
        bits_put_ue(&w, pps->diff_cu_qp_delta_depth);
    bits_put_se(&w, pps->pps_cb_qp_offset);
    bits_put_se(&w, pps->pps_cr_qp_offset);
    bits_put_flag(&w, pps->pps_slice_chroma_qp_offsets_present_flag);
    bits_put_flag(&w, pps->weighted_pred_flag);
    bits_put_flag(&w, pps->weighted_bipred_flag);
    bits_put_flag(&w, pps->transquant_bypass_enabled_flag);
    bits_put_flag(&w, pps->tiles_enabled_flag);
    bits_put_flag(&w, pps->entropy_coding_sync_enabled_flag);
    // The conditions here must match the parser's exactly, or a reader would take the next element
    // for a tile count.
    if (pps->tiles_enabled_flag) {
        bits_put_ue(&w, pps->num_tile_columns_minus1);
        bits_put_ue(&w, pps->num_tile_rows_minus1);
        bits_put_flag(&w, pps->uniform_spacing_flag);
        if (!pps->uniform_spacing_flag) {
            for (uint32_t i = 0; i < pps->num_tile_columns_minus1; i++)
                bits_put_ue(&w, pps->column_width_minus1[i]);
            for (uint32_t i = 0; i < pps->num_tile_rows_minus1; i++)
                bits_put_ue(&w, pps->row_height_minus1[i]);
        }
        bits_put_flag(&w, pps->loop_filter_across_tiles_enabled_flag);
    }
    bits_put_flag(&w, pps->pps_loop_filter_across_slices_enabled_flag);
    bits_put_flag(&w, pps->deblocking_filter_control_present_flag);
    if (pps->deblocking_filter_control_present_flag) {
        bits_put_flag(&w, pps->deblocking_filter_override_enabled_flag);
        bits_put_flag(&w, pps->pps_deblocking_filter_disabled_flag);
        if (!pps->pps_deblocking_filter_disabled_flag) {
            bits_put_se(&w, pps->pps_beta_offset_div2);
            bits_put_se(&w, pps->pps_tc_offset_div2);
        }
    }
    // Holds the verdict of the helpers that can refuse a record. The plain puts report nothing
    // here; their failures are caught by ps_hevc_finish.
    bool ok = true;
    bits_put_flag(&w, pps->pps_scaling_list_data_present_flag);
    if (pps->pps_scaling_list_data_present_flag)
        ok = ps_hevc_scaling_list_data_write(&w, &pps->scaling_list_data);
    bits_put_flag(&w, pps->lists_modification_present_flag);
    bits_put_ue(&w, pps->log2_parallel_merge_level_minus2);
    bits_put_flag(&w, pps->slice_segment_header_extension_present_flag);
    bits_put_flag(&w, pps->pps_extension_present_flag);
    // Testing ok first keeps an earlier refusal from being overwritten by a successful extension
    // write.
    if (ok && pps->pps_extension_present_flag)
        ok = ps_hevc_extension_write(&w, pps->extension_data, pps->extension_bit_count);
    // ps_hevc_finish reports an unsigned length while this function returns a signed one, hence
    // the detour. Starting at 0 gives a defined length on failure too.
    uint32_t n = 0;
    uint8_t *out = ps_hevc_finish(&w, ok, &n);
    *length_out = (int32_t)n;
    return out;
}
