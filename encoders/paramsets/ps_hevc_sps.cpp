// HEVC SPS reader and writer with its short-term reference picture sets and
// VUI. The writer mirrors the reader element by element in the order of
// seq_parameter_set_rbsp(), st_ref_pic_set() and vui_parameters().
#include <cstdlib>
#include <cstring>

#include "encoders/paramsets/ps_hevc_internal.h"
#include "encoders/paramsets/ps_vui_head.h"

// Sizes the standard allows and the record holds.
constexpr uint32_t kMaxStRps = 64;
// Bounds each of the two lists of a set, and also the total number of pictures in a set that
// another one is predicted from.
constexpr uint32_t kMaxRpsPics = 16;
constexpr uint32_t kMaxLongTerm = 32;
// Gives at most 12 + 4 = 16 bits for a POC LSB field.
constexpr uint32_t kMaxPocLsbMinus4 = 12;
// Keeps the shift between a set and its reference within -32768 to 32768.
constexpr uint32_t kMaxAbsDeltaRpsMinus1 = 32767;

// Stores a derived delta POC. Values of a conforming SPS fit easily; out of
// range ones wrap (modular conversion) rather than overflow, and only serve
// the derivation of later sets.
static int32_t poc32(int64_t v)
{
    // The unsigned steps keep the low 32 bits: -3 comes back as -3, while 2147483648 becomes
    // -2147483648.
    return (int32_t)(uint32_t)(uint64_t)v;
}

// The lists of a predicted set from its reference (equations 7-61 and 7-62
// of H.265). -1 when a derived list would exceed 16 pictures.
static int derive_predicted(HevcStRps *s, const HevcStRps *ref)
{
    // Shift from the reference set to this one. Sign 1 with abs_delta_rps_minus1 3 gives (1 - 2) *
    // (3 + 1) = -4. The arithmetic is 64-bit so that adding a wrapped 32-bit delta cannot
    // overflow.
    int64_t delta_rps = (1 - 2 * (int64_t)s->delta_rps_sign) * ((int64_t)s->abs_delta_rps_minus1 + 1);
    // These counts also fix the layout of the flags: 0 to nneg - 1 belong to the reference's
    // negative pictures, the next npos to its positive ones, and index ndelta to the reference
    // itself.
    int nneg = ref->NumNegativePics, npos = ref->NumPositivePics, ndelta = ref->NumDeltaPocs;
    int i = 0;
    // The negative list must run from nearest to farthest, so the three sources are visited in
    // that order. With reference lists {-2} and {1, 3}, a shift of -4 and all flags set, this
    // backward walk gives 3 - 4 = -1 and 1 - 4 = -3, the next step adds -4, and the last loop adds
    // -2 - 4 = -6.
    for (int j = npos - 1; j >= 0; j--) {
        int64_t d = (int64_t)ref->DeltaPocS1[j] + delta_rps;
        if (d < 0 && s->use_delta_flag[nneg + j]) {
            // Sixteen pictures plus the reference itself make 17 candidates, one more than a list
            // holds, so the test is needed before each store.
            if (i >= (int)kMaxRpsPics)
                return -1;
            s->DeltaPocS0[i] = poc32(d);
            s->UsedByCurrPicS0[i++] = s->used_by_curr_pic_flag[nneg + j];
        }
    }
    // The reference set's own picture is at distance 0 from itself, so after the shift it is at
    // delta_rps. The sign decides which of the two lists can take it.
    if (delta_rps < 0 && s->use_delta_flag[ndelta]) {
        if (i >= (int)kMaxRpsPics)
            return -1;
        s->DeltaPocS0[i] = poc32(delta_rps);
        s->UsedByCurrPicS0[i++] = s->used_by_curr_pic_flag[ndelta];
    }
    // After a negative shift these are the farthest pictures, and they are already in
    // nearest-first order, so this walk goes forward.
    for (int j = 0; j < nneg; j++) {
        int64_t d = (int64_t)ref->DeltaPocS0[j] + delta_rps;
        if (d < 0 && s->use_delta_flag[j]) {
            if (i >= (int)kMaxRpsPics)
                return -1;
            s->DeltaPocS0[i] = poc32(d);
            s->UsedByCurrPicS0[i++] = s->used_by_curr_pic_flag[j];
        }
    }
    s->NumNegativePics = i;

    // Mirror image for the positive list, again nearest first. Reference lists {-1, -3} and {2}
    // with a shift of +4 and all flags set give 1 and 3 from the backward walk, then 4, then 6.
    i = 0;
    for (int j = nneg - 1; j >= 0; j--) {
        int64_t d = (int64_t)ref->DeltaPocS0[j] + delta_rps;
        // A delta of exactly 0 would be the current picture; it passes neither this test nor the d
        // < 0 one above and so drops out of both lists.
        if (d > 0 && s->use_delta_flag[j]) {
            if (i >= (int)kMaxRpsPics)
                return -1;
            s->DeltaPocS1[i] = poc32(d);
            s->UsedByCurrPicS1[i++] = s->used_by_curr_pic_flag[j];
        }
    }
    if (delta_rps > 0 && s->use_delta_flag[ndelta]) {
        if (i >= (int)kMaxRpsPics)
            return -1;
        s->DeltaPocS1[i] = poc32(delta_rps);
        s->UsedByCurrPicS1[i++] = s->used_by_curr_pic_flag[ndelta];
    }
    for (int j = 0; j < npos; j++) {
        int64_t d = (int64_t)ref->DeltaPocS1[j] + delta_rps;
        if (d > 0 && s->use_delta_flag[nneg + j]) {
            if (i >= (int)kMaxRpsPics)
                return -1;
            s->DeltaPocS1[i] = poc32(d);
            s->UsedByCurrPicS1[i++] = s->used_by_curr_pic_flag[nneg + j];
        }
    }
    s->NumPositivePics = i;
    // A candidate enters at most one list, so the sum is at most 17 here. A set of 17 is accepted,
    // but st_rps_parse refuses to predict the next set from it.
    s->NumDeltaPocs = s->NumNegativePics + s->NumPositivePics;
    return 0;
}

// st_ref_pic_set(idx) of an SPS: the reference of a predicted set is always
// the previous one (delta_idx_minus1 is not coded in an SPS).
static int st_rps_parse(BitReader *r, HevcStRps *sets, uint32_t idx)
{
    // Sets must be parsed in ascending order into the same array, because a predicted set reads
    // the derived lists of the entry before it.
    HevcStRps *s = &sets[idx];
    memset(s, 0, sizeof(*s));
    // Set 0 has nothing before it to predict from, so its flag is not coded and stays 0 from the
    // clear.
    if (idx > 0)
        s->inter_ref_pic_set_prediction_flag = (uint8_t)bits_read_flag(r);
    if (s->inter_ref_pic_set_prediction_flag) {
        const HevcStRps *ref = &sets[idx - 1];
        // The flags cover the reference's pictures and itself: 17 held.
        if (ref->NumDeltaPocs < 0 || ref->NumDeltaPocs > (int)kMaxRpsPics)
            return -1;
        s->delta_rps_sign = (uint8_t)bits_read_flag(r);
        s->abs_delta_rps_minus1 = bits_read_ue(r);
        if (s->abs_delta_rps_minus1 > kMaxAbsDeltaRpsMinus1)
            return -1;
        // The loop is inclusive: a reference of 3 pictures has 4 flag entries, the last one for
        // the reference itself.
        for (int j = 0; j <= ref->NumDeltaPocs; j++) {
            s->used_by_curr_pic_flag[j] = (uint8_t)bits_read_flag(r);
            // A picture the current one uses is kept by implication, so the second flag is coded
            // only after a 0. Then 1 keeps the picture for later ones without using it now, and 0
            // drops it.
            s->use_delta_flag[j] = s->used_by_curr_pic_flag[j] ? 1 : (uint8_t)bits_read_flag(r);
        }
        // The coded counts num_negative_pics and num_positive_pics stay 0 for a predicted set;
        // NumNegativePics and NumPositivePics hold its real sizes.
        return derive_predicted(s, ref);
    }
    s->num_negative_pics = bits_read_ue(r);
    s->num_positive_pics = bits_read_ue(r);
    // Each count is bounded on its own, so a set may total up to 32 pictures. The test has to come
    // before the loops that index the arrays with these counts.
    if (s->num_negative_pics > kMaxRpsPics || s->num_positive_pics > kMaxRpsPics)
        return -1;
    // Kept in 64 bits because each step can add nearly 2^32, and up to 16 steps accumulate.
    int64_t poc = 0;
    for (uint32_t i = 0; i < s->num_negative_pics; i++) {
        s->delta_poc_s0_minus1[i] = bits_read_ue(r);
        s->used_by_curr_pic_s0_flag[i] = (uint8_t)bits_read_flag(r);
        // The coded values are gaps minus one between neighbours, not distances from the current
        // picture: 0 then 1 gives -1, then -1 - 2 = -3.
        poc -= (int64_t)s->delta_poc_s0_minus1[i] + 1;
        s->DeltaPocS0[i] = poc32(poc);
        s->UsedByCurrPicS0[i] = s->used_by_curr_pic_s0_flag[i];
    }
    // The positive side starts again from the current picture: coded 1 then 0 gives 2, then 3.
    poc = 0;
    for (uint32_t i = 0; i < s->num_positive_pics; i++) {
        s->delta_poc_s1_minus1[i] = bits_read_ue(r);
        s->used_by_curr_pic_s1_flag[i] = (uint8_t)bits_read_flag(r);
        poc += (int64_t)s->delta_poc_s1_minus1[i] + 1;
        s->DeltaPocS1[i] = poc32(poc);
        s->UsedByCurrPicS1[i] = s->used_by_curr_pic_s1_flag[i];
    }
    // Filled in for explicit sets as well, so that the next set can be predicted from this one
    // whichever way it was coded.
    s->NumNegativePics = (int32_t)s->num_negative_pics;
    s->NumPositivePics = (int32_t)s->num_positive_pics;
    s->NumDeltaPocs = s->NumNegativePics + s->NumPositivePics;
    return 0;
}

// Only the coded fields of the set itself are written, not its derived lists, so changing
// DeltaPocS0 or DeltaPocS1 alone has no effect on the output. False means the counts exceed what
// the record holds.
static bool st_rps_write(BitWriter *w, const HevcStRps *sets, uint32_t idx)
{
    const HevcStRps *s = &sets[idx];
    if (idx > 0)
        bits_put_flag(w, s->inter_ref_pic_set_prediction_flag);
    if (idx > 0 && s->inter_ref_pic_set_prediction_flag) {
        // The number of flags comes from the previous set's derived count. Whoever edits that set
        // must keep its NumDeltaPocs up to date, or this set is written with the wrong number of
        // flags.
        int n = sets[idx - 1].NumDeltaPocs;
        if (n < 0 || n > (int)kMaxRpsPics)
            return false;
        bits_put_flag(w, s->delta_rps_sign);
        bits_put_ue(w, s->abs_delta_rps_minus1);
        for (int j = 0; j <= n; j++) {
            bits_put_flag(w, s->used_by_curr_pic_flag[j]);
            // Left out when the first flag is 1, just as the parser infers it.
            if (!s->used_by_curr_pic_flag[j])
                bits_put_flag(w, s->use_delta_flag[j]);
        }
        return true;
    }
    if (s->num_negative_pics > kMaxRpsPics || s->num_positive_pics > kMaxRpsPics)
        return false;
    bits_put_ue(w, s->num_negative_pics);
    bits_put_ue(w, s->num_positive_pics);
    for (uint32_t i = 0; i < s->num_negative_pics; i++) {
        bits_put_ue(w, s->delta_poc_s0_minus1[i]);
        bits_put_flag(w, s->used_by_curr_pic_s0_flag[i]);
    }
    for (uint32_t i = 0; i < s->num_positive_pics; i++) {
        bits_put_ue(w, s->delta_poc_s1_minus1[i]);
        bits_put_flag(w, s->used_by_curr_pic_s1_flag[i]);
    }
    return true;
}

// Returns -1 only when the HRD parameters are refused. Running out of data is not reported here;
// the caller finds it in the reader's state. The sub-layer count is needed for the HRD alone.
static int vui_parse(BitReader *r, HevcVui *v, int max_sub_layers_minus1)
{
    memset(v, 0, sizeof(*v));
    // The member pointer tells the head code which field of this record receives the matrix
    // coefficients. Reading resumes at neutral_chroma_indication_flag.
    ps_vui_head_parse(r, v, &HevcVui::matrix_coeffs);
    v->neutral_chroma_indication_flag = (uint8_t)bits_read_flag(r);
    v->field_seq_flag = (uint8_t)bits_read_flag(r);
    v->frame_field_info_present_flag = (uint8_t)bits_read_flag(r);
    v->default_display_window_flag = (uint8_t)bits_read_flag(r);
    if (v->default_display_window_flag) {
        v->def_disp_win_left_offset = bits_read_ue(r);
        v->def_disp_win_right_offset = bits_read_ue(r);
        v->def_disp_win_top_offset = bits_read_ue(r);
        v->def_disp_win_bottom_offset = bits_read_ue(r);
    }
    v->vui_timing_info_present_flag = (uint8_t)bits_read_flag(r);
    if (v->vui_timing_info_present_flag) {
        // Both are full 32-bit fields. 1001 units at a time scale of 30000 make a tick of about
        // 33.37 ms.
        v->vui_num_units_in_tick = bits_read_u(r, 32);
        v->vui_time_scale = bits_read_u(r, 32);
        v->vui_poc_proportional_to_timing_flag = (uint8_t)bits_read_flag(r);
        if (v->vui_poc_proportional_to_timing_flag)
            v->vui_num_ticks_poc_diff_one_minus1 = bits_read_ue(r);
        v->vui_hrd_parameters_present_flag = (uint8_t)bits_read_flag(r);
        // HRD parameters are nested inside the timing information, so they cannot occur without
        // it. The 1 says that their common part is present.
        if (v->vui_hrd_parameters_present_flag && ps_hevc_hrd_parse(r, &v->hrd, 1, max_sub_layers_minus1) < 0)
            return -1;
    }
    v->bitstream_restriction_flag = (uint8_t)bits_read_flag(r);
    if (v->bitstream_restriction_flag) {
        v->tiles_fixed_structure_flag = (uint8_t)bits_read_flag(r);
        v->motion_vectors_over_pic_boundaries_flag = (uint8_t)bits_read_flag(r);
        v->restricted_ref_pic_lists_flag = (uint8_t)bits_read_flag(r);
        v->min_spatial_segmentation_idc = bits_read_ue(r);
        v->max_bytes_per_pic_denom = bits_read_ue(r);
        v->max_bits_per_min_cu_denom = bits_read_ue(r);
        v->log2_max_mv_length_horizontal = bits_read_ue(r);
        v->log2_max_mv_length_vertical = bits_read_ue(r);
    }
    return 0;
}

// Returns false only when the HRD writer refuses its record; failures of the plain puts stay in
// the writer until ps_hevc_finish.
static bool vui_write(BitWriter *w, const HevcVui *v, int max_sub_layers_minus1)
{
    ps_vui_head_write(w, v, &HevcVui::matrix_coeffs);
    bits_put_flag(w, v->neutral_chroma_indication_flag);
    bits_put_flag(w, v->field_seq_flag);
    bits_put_flag(w, v->frame_field_info_present_flag);
    bits_put_flag(w, v->default_display_window_flag);
    if (v->default_display_window_flag) {
        bits_put_ue(w, v->def_disp_win_left_offset);
        bits_put_ue(w, v->def_disp_win_right_offset);
        bits_put_ue(w, v->def_disp_win_top_offset);
        bits_put_ue(w, v->def_disp_win_bottom_offset);
    }
    bits_put_flag(w, v->vui_timing_info_present_flag);
    if (v->vui_timing_info_present_flag) {
        bits_put_u(w, v->vui_num_units_in_tick, 32);
        bits_put_u(w, v->vui_time_scale, 32);
        bits_put_flag(w, v->vui_poc_proportional_to_timing_flag);
        if (v->vui_poc_proportional_to_timing_flag)
            bits_put_ue(w, v->vui_num_ticks_poc_diff_one_minus1);
        bits_put_flag(w, v->vui_hrd_parameters_present_flag);
        // Leaves at once with the VUI half written; the caller passes the refusal to
        // ps_hevc_finish, which discards the bits.
        if (v->vui_hrd_parameters_present_flag && !ps_hevc_hrd_write(w, &v->hrd, max_sub_layers_minus1))
            return false;
    }
    bits_put_flag(w, v->bitstream_restriction_flag);
    if (v->bitstream_restriction_flag) {
        bits_put_flag(w, v->tiles_fixed_structure_flag);
        bits_put_flag(w, v->motion_vectors_over_pic_boundaries_flag);
        bits_put_flag(w, v->restricted_ref_pic_lists_flag);
        bits_put_ue(w, v->min_spatial_segmentation_idc);
        bits_put_ue(w, v->max_bytes_per_pic_denom);
        bits_put_ue(w, v->max_bits_per_min_cu_denom);
        bits_put_ue(w, v->log2_max_mv_length_horizontal);
        bits_put_ue(w, v->log2_max_mv_length_vertical);
    }
    return true;
}

// Fills the record from a payload that starts after the NAL unit header. The counts and widths
// that later reads depend on are checked as soon as they are known, the rest are stored as coded.
// On -1 the record may be partly filled and must not be used.
int ps_hevc_sps_parse(const uint8_t *rbsp, uint32_t length, HevcSps *sps)
{
    // The first byte is read directly below, without the reader's own end check, so the length has
    // to be tested first.
    if (!rbsp || !sps || length < 3)
        return -1;
    memset(sps, 0, sizeof(*sps));
    // The first byte packs three fields of 4, 3 and 1 bits: 0x05 gives VPS id 0, sub-layers minus
    // one (5 >> 1) & 7 = 2, and nesting flag 1.
    sps->sps_video_parameter_set_id = rbsp[0] >> 4;
    sps->sps_max_sub_layers_minus1 = (rbsp[0] >> 1) & 7;
    sps->sps_temporal_id_nesting_flag = rbsp[0] & 1;
    int max_sub = sps->sps_max_sub_layers_minus1;
    if (max_sub >= HEVC_MAX_SUB_LAYERS)  // 7: beyond the standard and the record
        return -1;

    BitReader r;
    // Starts at bit 8 because the first byte has been unpacked above.
    bits_reader_init(&r, rbsp, length, 8);
    if (ps_hevc_ptl_parse(&r, &sps->profile_tier_level, max_sub) < 0)
        return -1;
    sps->sps_seq_parameter_set_id = bits_read_ue(&r);
    sps->chroma_format_idc = bits_read_ue(&r);
    // Separate colour planes exist only for 4:4:4, which is chroma_format_idc 3; for other formats
    // the flag is not in the stream.
    if (sps->chroma_format_idc == 3)
        sps->separate_colour_plane_flag = (uint8_t)bits_read_flag(&r);
    sps->pic_width_in_luma_samples = bits_read_ue(&r);
    sps->pic_height_in_luma_samples = bits_read_ue(&r);
    sps->conformance_window_flag = (uint8_t)bits_read_flag(&r);
    // Offsets count chroma units, not luma samples. In 4:2:0 a coded height of 1088 with a bottom
    // offset of 4 crops 4 * 2 = 8 lines and shows 1080.
    if (sps->conformance_window_flag) {
        sps->conf_win_left_offset = bits_read_ue(&r);
        sps->conf_win_right_offset = bits_read_ue(&r);
        sps->conf_win_top_offset = bits_read_ue(&r);
        sps->conf_win_bottom_offset = bits_read_ue(&r);
    }
    sps->bit_depth_luma_minus8 = bits_read_ue(&r);
    sps->bit_depth_chroma_minus8 = bits_read_ue(&r);
    sps->log2_max_pic_order_cnt_lsb_minus4 = bits_read_ue(&r);
    // The width of lt_ref_pic_poc_lsb_sps (and of the slices' POC LSBs).
    if (sps->log2_max_pic_order_cnt_lsb_minus4 > kMaxPocLsbMinus4)
        return -1;
    sps->sps_sub_layer_ordering_info_present_flag = (uint8_t)bits_read_flag(&r);
    // With the flag at 0 and max_sub 2, only index 2 is filled and entries 0 and 1 keep their
    // zeros, although the values hold for the lower sub-layers too.
    ps_hevc_ordering_parse(&r, sps->sps_sub_layer_ordering_info_present_flag, max_sub, sps->sps_max_dec_pic_buffering_minus1,
                           sps->sps_max_num_reorder_pics, sps->sps_max_latency_increase_plus1);
    // Block sizes are coded as logarithms: 0 here and 3 in the next element mean a smallest block
    // of 2^3 = 8 and a largest of 2^6 = 64 samples.
    sps->log2_min_luma_coding_block_size_minus3 = bits_read_ue(&r);
    sps->log2_diff_max_min_luma_coding_block_size = bits_read_ue(&r);
    sps->log2_min_luma_transform_block_size_minus2 = bits_read_ue(&r);
    sps->log2_diff_max_min_luma_transform_block_size = bits_read_ue(&r);
    sps->max_transform_hierarchy_depth_inter = bits_read_ue(&r);
    sps->max_transform_hierarchy_depth_intra = bits_read_ue(&r);
    sps->scaling_list_enabled_flag = (uint8_t)bits_read_flag(&r);
    if (sps->scaling_list_enabled_flag) {
        // Scaling enabled without data means the default lists apply; the zeros left in
        // scaling_list_data are not the lists to use.
        sps->sps_scaling_list_data_present_flag = (uint8_t)bits_read_flag(&r);
        if (sps->sps_scaling_list_data_present_flag)
            ps_hevc_scaling_list_data_parse(&r, &sps->scaling_list_data);
    }
    sps->amp_enabled_flag = (uint8_t)bits_read_flag(&r);
    sps->sample_adaptive_offset_enabled_flag = (uint8_t)bits_read_flag(&r);
    sps->pcm_enabled_flag = (uint8_t)bits_read_flag(&r);
    if (sps->pcm_enabled_flag) {
        sps->pcm_sample_bit_depth_luma_minus1 = (uint8_t)bits_read_u(&r, 4);
        sps->pcm_sample_bit_depth_chroma_minus1 = (uint8_t)bits_read_u(&r, 4);
        sps->log2_min_pcm_luma_coding_block_size_minus3 = bits_read_ue(&r);
        sps->log2_diff_max_min_pcm_luma_coding_block_size = bits_read_ue(&r);
        sps->pcm_loop_filter_disabled_flag = (uint8_t)bits_read_flag(&r);
    }
    // Sets beyond what the record holds would leave their bits unread and
    // every later element misread: refuse them.
    sps->num_short_term_ref_pic_sets = bits_read_ue(&r);
    if (sps->num_short_term_ref_pic_sets > kMaxStRps)
        return -1;
    // Ascending order matters, since set i may be predicted from set i - 1.
    for (uint32_t i = 0; i < sps->num_short_term_ref_pic_sets; i++)
        if (st_rps_parse(&r, sps->st_ref_pic_set, i) < 0)
            return -1;
    sps->long_term_ref_pics_present_flag = (uint8_t)bits_read_flag(&r);
    if (sps->long_term_ref_pics_present_flag) {
        sps->num_long_term_ref_pics_sps = bits_read_ue(&r);
        if (sps->num_long_term_ref_pics_sps > kMaxLongTerm)
            return -1;
        // These entries have no length prefix, so a wrong width here would shift the rest of the
        // SPS. A coded 4 gives 8-bit values.
        int lsb_bits = (int)sps->log2_max_pic_order_cnt_lsb_minus4 + 4;  // 4..16
        for (uint32_t i = 0; i < sps->num_long_term_ref_pics_sps; i++) {
            sps->lt_ref_pic_poc_lsb_sps[i] = bits_read_u(&r, lsb_bits);
            sps->used_by_curr_pic_lt_sps_flag[i] = (uint8_t)bits_read_flag(&r);
        }
    }
    sps->sps_temporal_mvp_enabled_flag = (uint8_t)bits_read_flag(&r);
    sps->strong_intra_smoothing_enabled_flag = (uint8_t)bits_read_flag(&r);
    sps->vui_parameters_present_flag = (uint8_t)bits_read_flag(&r);
    if (sps->vui_parameters_present_flag && vui_parse(&r, &sps->vui, max_sub) < 0)
        return -1;
    sps->sps_extension_present_flag = (uint8_t)bits_read_flag(&r);
    // The extension flags and data are carried as bits: a rewritten SPS
    // that dropped them would be read with its stop bit as an extension flag.
    if (!bits_reader_failed(&r) && sps->sps_extension_present_flag &&
        ps_hevc_extension_parse(&r, sps->extension_data, &sps->extension_bit_count) < 0)
        return -1;
    // A record partly made of zeros read past the end would be written into
    // every output file as if it were the encoder's: refuse it.
    return bits_reader_failed(&r) ? -1 : 0;
}

// Produces the payload that ps_hevc_sps_parse reads, without the NAL unit header. On success the
// block passes to the caller; a null result comes from a bad argument, a count out of range, a
// helper's refusal or a failed write.
uint8_t *ps_hevc_sps_write(const HevcSps *sps, uint32_t *length_out)
{
    if (length_out)
        *length_out = 0;
    if (!sps || !length_out)
        return nullptr;
    int max_sub = sps->sps_max_sub_layers_minus1;
    // The parser's limits are repeated because the record may have been changed or built by hand
    // since. They keep the loops inside their arrays and the LSB width within 16 bits, and they
    // come before the writer holds anything to free.
    if (max_sub >= HEVC_MAX_SUB_LAYERS || sps->num_short_term_ref_pic_sets > kMaxStRps ||
        sps->num_long_term_ref_pics_sps > kMaxLongTerm || sps->log2_max_pic_order_cnt_lsb_minus4 > kMaxPocLsbMinus4)
        return nullptr;
    BitWriter w;
    if (bits_writer_init(&w, 512) < 0)
        return nullptr;
    // These three puts rebuild the first byte, 4 + 3 + 1 bits, so that profile_tier_level starts
    // at bit 8, where the parser looks for it.
    bits_put_u(&w, sps->sps_video_parameter_set_id, 4);
    bits_put_u(&w, sps->sps_max_sub_layers_minus1, 3);
    bits_put_flag(&w, sps->sps_temporal_id_nesting_flag);
    // A refusal here does not stop the function. The following puts still run and ps_hevc_finish
    // throws their bits away.
    bool ok = ps_hevc_ptl_write(&w, &sps->profile_tier_level, max_sub);
    bits_put_ue(&w, sps->sps_seq_parameter_set_id);
    bits_put_ue(&w, sps->chroma_format_idc);
    if (sps->chroma_format_idc == 3)
        bits_put_flag(&w, sps->separate_colour_plane_flag);
    bits_put_ue(&w, sps->pic_width_in_luma_samples);
    bits_put_ue(&w, sps->pic_height_in_luma_samples);
    bits_put_flag(&w, sps->conformance_window_flag);
    if (sps->conformance_window_flag) {
        bits_put_ue(&w, sps->conf_win_left_offset);
        bits_put_ue(&w, sps->conf_win_right_offset);
        bits_put_ue(&w, sps->conf_win_top_offset);
        bits_put_ue(&w, sps->conf_win_bottom_offset);
    }
    bits_put_ue(&w, sps->bit_depth_luma_minus8);
    bits_put_ue(&w, sps->bit_depth_chroma_minus8);
    bits_put_ue(&w, sps->log2_max_pic_order_cnt_lsb_minus4);
    bits_put_flag(&w, sps->sps_sub_layer_ordering_info_present_flag);
    ps_hevc_ordering_write(&w, sps->sps_sub_layer_ordering_info_present_flag, max_sub, sps->sps_max_dec_pic_buffering_minus1,
                           sps->sps_max_num_reorder_pics, sps->sps_max_latency_increase_plus1);
    bits_put_ue(&w, sps->log2_min_luma_coding_block_size_minus3);
    bits_put_ue(&w, sps->log2_diff_max_min_luma_coding_block_size);
    bits_put_ue(&w, sps->log2_min_luma_transform_block_size_minus2);
    bits_put_ue(&w, sps->log2_diff_max_min_luma_transform_block_size);
    bits_put_ue(&w, sps->max_transform_hierarchy_depth_inter);
    bits_put_ue(&w, sps->max_transform_hierarchy_depth_intra);
    bits_put_flag(&w, sps->scaling_list_enabled_flag);
    if (sps->scaling_list_enabled_flag) {
        bits_put_flag(&w, sps->sps_scaling_list_data_present_flag);
        // The call stands before && ok, so it runs even after a refused profile_tier_level, and
        // the earlier failure is still kept.
        if (sps->sps_scaling_list_data_present_flag)
            ok = ps_hevc_scaling_list_data_write(&w, &sps->scaling_list_data) && ok;
    }
    bits_put_flag(&w, sps->amp_enabled_flag);
    bits_put_flag(&w, sps->sample_adaptive_offset_enabled_flag);
    bits_put_flag(&w, sps->pcm_enabled_flag);
    if (sps->pcm_enabled_flag) {
        bits_put_u(&w, sps->pcm_sample_bit_depth_luma_minus1, 4);
        bits_put_u(&w, sps->pcm_sample_bit_depth_chroma_minus1, 4);
        bits_put_ue(&w, sps->log2_min_pcm_luma_coding_block_size_minus3);
        bits_put_ue(&w, sps->log2_diff_max_min_pcm_luma_coding_block_size);
        bits_put_flag(&w, sps->pcm_loop_filter_disabled_flag);
    }
    bits_put_ue(&w, sps->num_short_term_ref_pic_sets);
    // Stops at the first set that is refused; ok then also holds back the VUI and the extension.
    for (uint32_t i = 0; ok && i < sps->num_short_term_ref_pic_sets; i++)
        ok = st_rps_write(&w, sps->st_ref_pic_set, i);
    bits_put_flag(&w, sps->long_term_ref_pics_present_flag);
    if (sps->long_term_ref_pics_present_flag) {
        bits_put_ue(&w, sps->num_long_term_ref_pics_sps);
        // Must equal the width the parser derives from the same element, written earlier in this
        // SPS.
        int lsb_bits = (int)sps->log2_max_pic_order_cnt_lsb_minus4 + 4;
        for (uint32_t i = 0; i < sps->num_long_term_ref_pics_sps; i++) {
            bits_put_u(&w, sps->lt_ref_pic_poc_lsb_sps[i], lsb_bits);
            bits_put_flag(&w, sps->used_by_curr_pic_lt_sps_flag[i]);
        }
    }
    bits_put_flag(&w, sps->sps_temporal_mvp_enabled_flag);
    bits_put_flag(&w, sps->strong_intra_smoothing_enabled_flag);
    bits_put_flag(&w, sps->vui_parameters_present_flag);
    if (ok && sps->vui_parameters_present_flag)
        ok = vui_write(&w, &sps->vui, max_sub);
    bits_put_flag(&w, sps->sps_extension_present_flag);
    if (ok && sps->sps_extension_present_flag)
        ok = ps_hevc_extension_write(&w, sps->extension_data, sps->extension_bit_count);
    // The only way out once the writer is set up: it either closes the bits and hands the block
    // over, or frees it because ok is false.
    return ps_hevc_finish(&w, ok, length_out);
}
