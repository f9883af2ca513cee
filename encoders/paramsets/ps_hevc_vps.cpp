// HEVC VPS reader and writer. The writer mirrors the reader element by
// element in the order of video_parameter_set_rbsp().
#include <cstring>

#include "encoders/paramsets/ps_hevc_internal.h"

// Converts a HEVC video parameter set between its bit form and the HevcVps record. Parsing takes
// each element through one BitReader and hands the profile, ordering, HRD and extension parts to
// shared helpers; writing feeds the same parts to a BitWriter and lets ps_hevc_finish produce the
// returned buffer. Both directions check the sub-layer, layer set and HRD counts before using them
// as loop limits over the record's arrays. A refused input gives -1 from the parser and a null
// pointer with length 0 from the writer.
int ps_hevc_vps_parse(const uint8_t *rbsp, uint32_t length, HevcVps *vps)
{
    if (!rbsp || !vps || length < 2)
        return -1;
    // Elements whose presence flag is off are not read, so they keep the zero set here, for
    // example the tick fields when there is no timing info. A parse that fails later leaves the
    // record partly filled.
    memset(vps, 0, sizeof(*vps));
    BitReader r;
    bits_reader_init(&r, rbsp, length, 0);
    vps->vps_video_parameter_set_id = (uint8_t)bits_read_u(&r, 4);
    vps->vps_base_layer_flags = (uint8_t)bits_read_u(&r, 2);
    vps->vps_max_layers_minus1 = (uint8_t)bits_read_u(&r, 6);
    vps->vps_max_sub_layers_minus1 = (uint8_t)bits_read_u(&r, 3);
    vps->vps_temporal_id_nesting_flag = (uint8_t)bits_read_flag(&r);
    int max_sub = vps->vps_max_sub_layers_minus1;
    if (max_sub >= HEVC_MAX_SUB_LAYERS)  // 7: beyond the standard and the record
        return -1;
    vps->vps_reserved_0xffff_16bits = (uint16_t)bits_read_u(&r, 16);
    if (ps_hevc_ptl_parse(&r, &vps->profile_tier_level, max_sub) < 0)
        return -1;
    vps->vps_sub_layer_ordering_info_present_flag = (uint8_t)bits_read_flag(&r);
    ps_hevc_ordering_parse(&r, vps->vps_sub_layer_ordering_info_present_flag, max_sub,
                           vps->vps_max_dec_pic_buffering_minus1, vps->vps_max_num_reorder_pics,
                           vps->vps_max_latency_increase_plus1);
    vps->vps_max_layer_id = bits_read_u(&r, 6);
    // Layer sets beyond the record would leave their rows unread and every
    // later element misread: refuse them.
    vps->vps_num_layer_sets_minus1 = bits_read_ue(&r);
    // The element is a count less one and also the highest row index used below, so it must stay
    // under the row limit; a value equal to the limit is already one row too many.
    if (vps->vps_num_layer_sets_minus1 >= (uint32_t)HEVC_MAX_VPS_LAYER_SETS)
        return -1;
    // Layer set 0 has no flags in the stream, so rows start at 1. With vps_num_layer_sets_minus1 =
    // 2 and vps_max_layer_id = 3, rows 1 and 2 take four flags each, 8 bits in all.
    for (uint32_t i = 1; i <= vps->vps_num_layer_sets_minus1; i++)
        for (uint32_t j = 0; j <= vps->vps_max_layer_id; j++)
            vps->layer_id_included_flag[i][j] = (uint8_t)bits_read_flag(&r);
    vps->vps_timing_info_present_flag = (uint8_t)bits_read_flag(&r);
    if (vps->vps_timing_info_present_flag) {
        vps->vps_num_units_in_tick = bits_read_u(&r, 32);
        vps->vps_time_scale = bits_read_u(&r, 32);
        vps->vps_poc_proportional_to_timing_flag = (uint8_t)bits_read_flag(&r);
        if (vps->vps_poc_proportional_to_timing_flag)
            vps->vps_num_ticks_poc_diff_one_minus1 = bits_read_ue(&r);
        vps->vps_num_hrd_parameters = bits_read_ue(&r);
        // This is a plain count, not a count less one, so a value equal to the limit still fits.
        if (vps->vps_num_hrd_parameters > (uint32_t)HEVC_MAX_VPS_HRDS)
            return -1;
        for (uint32_t i = 0; i < vps->vps_num_hrd_parameters; i++) {
            vps->hrd_layer_set_idx[i] = bits_read_ue(&r);
            // The first entry has no flag in the stream and counts as 1. Reading one for it would
            // shift every later element by a bit.
            vps->cprms_present_flag[i] = i > 0 ? (uint8_t)bits_read_flag(&r) : 1;
            if (ps_hevc_hrd_parse(&r, &vps->hrd_parameters[i], vps->cprms_present_flag[i], max_sub) < 0)
                return -1;
        }
    }
    vps->vps_extension_flag = (uint8_t)bits_read_flag(&r);
    // The extension data is carried as bits, as for the SPS: a VPS written
    // with its flag but without the data would be malformed.
    if (!bits_reader_failed(&r) && vps->vps_extension_flag &&
        ps_hevc_extension_parse(&r, vps->extension_data, &vps->extension_bit_count) < 0)
        return -1;
    // The single reads above are not checked one by one; this test of the reader's state decides
    // whether their values may be used.
    return bits_reader_failed(&r) ? -1 : 0;
}

uint8_t *ps_hevc_vps_write(const HevcVps *vps, int32_t *length_out)
{
    // Cleared before any refusal, so a caller that gets a null pointer also sees length 0, even
    // when vps itself is null.
    if (length_out)
        *length_out = 0;
    if (!vps || !length_out)
        return nullptr;
    int max_sub = vps->vps_max_sub_layers_minus1;
    // vps_max_layer_id is written in 6 bits, so 63 is the largest value that can be stored. The
    // HRD count is checked even when timing info is off.
    if (max_sub >= HEVC_MAX_SUB_LAYERS || vps->vps_max_layer_id > 63 ||
        vps->vps_num_layer_sets_minus1 >= (uint32_t)HEVC_MAX_VPS_LAYER_SETS ||
        vps->vps_num_hrd_parameters > (uint32_t)HEVC_MAX_VPS_HRDS)
        return nullptr;
    // The syntax gives each HRD entry its common part by cprms_present_flag
    // (always for the first): a record saying otherwise cannot be read back.
    for (uint32_t i = 0; vps->vps_timing_info_present_flag && i < vps->vps_num_hrd_parameters; i++)
        if ((i == 0 && !vps->cprms_present_flag[0]) ||
            !vps->hrd_parameters[i].common_inf_present_flag != !vps->cprms_present_flag[i])
            return nullptr;
    BitWriter w;
    // Every refusal of the record comes before this point, so those returns have no writer to
    // clean up.
    if (bits_writer_init(&w, 256) < 0)
        return nullptr;
    bits_put_u(&w, vps->vps_video_parameter_set_id, 4);
    bits_put_u(&w, vps->vps_base_layer_flags, 2);
    bits_put_u(&w, vps->vps_max_layers_minus1, 6);
    bits_put_u(&w, vps->vps_max_sub_layers_minus1, 3);
    bits_put_flag(&w, vps->vps_temporal_id_nesting_flag);
    bits_put_u(&w, vps->vps_reserved_0xffff_16bits, 16);
    // A failing helper does not return at once: ok carries the result down to ps_hevc_finish, the
    // one way out once the writer is set up.
    bool ok = ps_hevc_ptl_write(&w, &vps->profile_tier_level, max_sub);
    bits_put_flag(&w, vps->vps_sub_layer_ordering_info_present_flag);
    ps_hevc_ordering_write(&w, vps->vps_sub_layer_ordering_info_present_flag, max_sub,
                           vps->vps_max_dec_pic_buffering_minus1, vps->vps_max_num_reorder_pics,
                           vps->vps_max_latency_increase_plus1);
    bits_put_u(&w, vps->vps_max_layer_id, 6);
    bits_put_ue(&w, vps->vps_num_layer_sets_minus1);
    for (uint32_t i = 1; i <= vps->vps_num_layer_sets_minus1; i++)
        for (uint32_t j = 0; j <= vps->vps_max_layer_id; j++)
            bits_put_flag(&w, vps->layer_id_included_flag[i][j]);
    bits_put_flag(&w, vps->vps_timing_info_present_flag);
    if (vps->vps_timing_info_present_flag) {
        bits_put_u(&w, vps->vps_num_units_in_tick, 32);
        bits_put_u(&w, vps->vps_time_scale, 32);
        bits_put_flag(&w, vps->vps_poc_proportional_to_timing_flag);
        if (vps->vps_poc_proportional_to_timing_flag)
            bits_put_ue(&w, vps->vps_num_ticks_poc_diff_one_minus1);
        bits_put_ue(&w, vps->vps_num_hrd_parameters);
        // ok in the condition stops at the first entry that fails to write.
        for (uint32_t i = 0; ok && i < vps->vps_num_hrd_parameters; i++) {
            bits_put_ue(&w, vps->hrd_layer_set_idx[i]);
            // Entry 0 goes out without its flag because the parser assumes 1 for it; the check
            // above has already refused a record with 0 there.
            if (i > 0)
                bits_put_flag(&w, vps->cprms_present_flag[i]);
            ok = ps_hevc_hrd_write(&w, &vps->hrd_parameters[i], max_sub);
        }
    }
    bits_put_flag(&w, vps->vps_extension_flag);
    if (ok && vps->vps_extension_flag)
        ok = ps_hevc_extension_write(&w, vps->extension_data, vps->extension_bit_count);
    uint32_t n = 0;
    uint8_t *out = ps_hevc_finish(&w, ok, &n);
    *length_out = (int32_t)n;
    return out;
}
