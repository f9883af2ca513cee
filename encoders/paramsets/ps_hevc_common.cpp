// HEVC syntax shared by the VPS, SPS and PPS: profile_tier_level,
// hrd_parameters, sub_layer_hrd_parameters, scaling_list_data and the
// extension bits. Each reader has its writer beside it, element for element,
// so that a condition is stated once per direction in the same order.
#include <cstring>

#include "encoders/paramsets/ps_hevc_internal.h"

// Reads and writes the syntax the three HEVC parameter sets have in common, on a BitReader or
// BitWriter that the caller has positioned and goes on using. The profile_tier_level and HRD
// readers clear their record first, so elements not coded read as 0; the scaling list and ordering
// readers do not and depend on the caller for that. Writers decide on presence from flags in the
// record or passed in, so these must agree with the fields they guard. Failures come back as -1 or
// false, and ps_hevc_finish turns a false into a freed buffer and a null result.
void ps_hevc_profile_parse(BitReader *r, HevcProfile *p, int profile_present, int level_present)
{
    memset(p, 0, sizeof(*p));
    if (profile_present) {
        p->profile_space = (uint8_t)bits_read_u(r, 2);
        p->tier_flag = (uint8_t)bits_read_flag(r);
        p->profile_idc = (uint8_t)bits_read_u(r, 5);
        p->profile_compatibility_flags = bits_read_u(r, 32);
        p->progressive_source_flag = (uint8_t)bits_read_flag(r);
        p->interlaced_source_flag = (uint8_t)bits_read_flag(r);
        p->non_packed_constraint_flag = (uint8_t)bits_read_flag(r);
        p->frame_only_constraint_flag = (uint8_t)bits_read_flag(r);
        // The 44 bits are read as 32 and then 12. hi is 64 bits wide so that the shift by 12 loses
        // nothing: the first bit read ends up in bit 43.
        uint64_t hi = bits_read_u(r, 32);
        uint64_t lo = bits_read_u(r, 12);
        p->constraint_bits = (hi << 12) | lo;
    }
    if (level_present)
        p->level_idc = (uint8_t)bits_read_u(r, 8);
}

void ps_hevc_profile_write(BitWriter *w, const HevcProfile *p, int profile_present, int level_present)
{
    if (profile_present) {
        bits_put_u(w, p->profile_space, 2);
        bits_put_flag(w, p->tier_flag);
        bits_put_u(w, p->profile_idc, 5);
        bits_put_u(w, p->profile_compatibility_flags, 32);
        bits_put_flag(w, p->progressive_source_flag);
        bits_put_flag(w, p->interlaced_source_flag);
        bits_put_flag(w, p->non_packed_constraint_flag);
        bits_put_flag(w, p->frame_only_constraint_flag);
        bits_put_u(w, (uint32_t)(p->constraint_bits >> 12), 32);
        bits_put_u(w, (uint32_t)(p->constraint_bits & 0xFFF), 12);
    }
    if (level_present)
        bits_put_u(w, p->level_idc, 8);
}

// The general part is read with both profile and level present. Each sub-layer below the highest
// has a pair of flags, and all pairs precede the sub-layer data, hence the separate loops. The
// highest sub-layer has no entry, since the general level applies to it.
int ps_hevc_ptl_parse(BitReader *r, HevcPtl *ptl, int max_sub_layers_minus1)
{
    memset(ptl, 0, sizeof(*ptl));
    if (max_sub_layers_minus1 < 0 || max_sub_layers_minus1 >= HEVC_MAX_SUB_LAYERS)
        return -1;
    ptl->max_sub_layers_minus1 = (uint8_t)max_sub_layers_minus1;
    ps_hevc_profile_parse(r, &ptl->general, 1, 1);
    if (max_sub_layers_minus1 == 0)
        return 0;
    for (int i = 0; i < max_sub_layers_minus1; i++) {
        ptl->sub_layer_profile_present_flag[i] = (uint8_t)bits_read_flag(r);
        ptl->sub_layer_level_present_flag[i] = (uint8_t)bits_read_flag(r);
    }
    // The flag pairs are padded to eight whenever the loop above read any: with
    // max_sub_layers_minus1 2, two pairs and six reserved pairs make 16 bits. Without this the
    // later elements would be read from the wrong position.
    for (int i = max_sub_layers_minus1; i < 8; i++)
        bits_read_u(r, 2);  // reserved_zero_2bits
    for (int i = 0; i < max_sub_layers_minus1; i++)
        ps_hevc_profile_parse(r, &ptl->sub_layer[i], ptl->sub_layer_profile_present_flag[i],
                              ptl->sub_layer_level_present_flag[i]);
    return 0;
}

// Takes the sub-layer count from the argument, not from ptl->max_sub_layers_minus1, so the caller
// must pass the value the record was read with.
bool ps_hevc_ptl_write(BitWriter *w, const HevcPtl *ptl, int max_sub_layers_minus1)
{
    if (max_sub_layers_minus1 < 0 || max_sub_layers_minus1 >= HEVC_MAX_SUB_LAYERS)
        return false;
    ps_hevc_profile_write(w, &ptl->general, 1, 1);
    if (max_sub_layers_minus1 == 0)
        return true;
    for (int i = 0; i < max_sub_layers_minus1; i++) {
        bits_put_flag(w, ptl->sub_layer_profile_present_flag[i]);
        bits_put_flag(w, ptl->sub_layer_level_present_flag[i]);
    }
    for (int i = max_sub_layers_minus1; i < 8; i++)
        bits_put_u(w, 0, 2);
    for (int i = 0; i < max_sub_layers_minus1; i++)
        ps_hevc_profile_write(w, &ptl->sub_layer[i], ptl->sub_layer_profile_present_flag[i],
                              ptl->sub_layer_level_present_flag[i]);
    return true;
}

// Fills entries 0..cpb_cnt_minus1 and leaves the rest alone; ps_hevc_hrd_parse has cleared them.
// The two du values are interleaved with the others inside each entry, so they cannot be read in a
// loop of their own.
int ps_hevc_sub_layer_hrd_parse(BitReader *r, HevcSubLayerHrd *s, uint32_t cpb_cnt_minus1, int sub_pic_hrd_params_present)
{
    if (cpb_cnt_minus1 > 31)
        return -1;
    for (uint32_t i = 0; i <= cpb_cnt_minus1; i++) {
        s->bit_rate_value_minus1[i] = bits_read_ue(r);
        s->cpb_size_value_minus1[i] = bits_read_ue(r);
        if (sub_pic_hrd_params_present) {
            s->cpb_size_du_value_minus1[i] = bits_read_ue(r);
            s->bit_rate_du_value_minus1[i] = bits_read_ue(r);
        }
        s->cbr_flag[i] = (uint8_t)bits_read_flag(r);
    }
    return 0;
}

bool ps_hevc_sub_layer_hrd_write(BitWriter *w, const HevcSubLayerHrd *s, uint32_t cpb_cnt_minus1,
                                 int sub_pic_hrd_params_present)
{
    if (cpb_cnt_minus1 > 31)
        return false;
    for (uint32_t i = 0; i <= cpb_cnt_minus1; i++) {
        bits_put_ue(w, s->bit_rate_value_minus1[i]);
        bits_put_ue(w, s->cpb_size_value_minus1[i]);
        if (sub_pic_hrd_params_present) {
            bits_put_ue(w, s->cpb_size_du_value_minus1[i]);
            bits_put_ue(w, s->bit_rate_du_value_minus1[i]);
        }
        bits_put_flag(w, s->cbr_flag[i]);
    }
    return true;
}

// Reads the optional common part and then one group per sub-layer, the highest included.
// common_inf_present is not coded here: it comes from the enclosing syntax and is stored so that
// ps_hevc_hrd_write can repeat the choice.
int ps_hevc_hrd_parse(BitReader *r, HevcHrd *h, int common_inf_present, int max_sub_layers_minus1)
{
    memset(h, 0, sizeof(*h));
    if (max_sub_layers_minus1 < 0 || max_sub_layers_minus1 >= HEVC_MAX_SUB_LAYERS)
        return -1;
    h->common_inf_present_flag = common_inf_present ? 1 : 0;
    if (common_inf_present) {
        h->nal_hrd_parameters_present_flag = (uint8_t)bits_read_flag(r);
        h->vcl_hrd_parameters_present_flag = (uint8_t)bits_read_flag(r);
        if (h->nal_hrd_parameters_present_flag || h->vcl_hrd_parameters_present_flag) {
            h->sub_pic_hrd_params_present_flag = (uint8_t)bits_read_flag(r);
            if (h->sub_pic_hrd_params_present_flag) {
                h->tick_divisor_minus2 = (uint8_t)bits_read_u(r, 8);
                h->du_cpb_removal_delay_increment_length_minus1 = (uint8_t)bits_read_u(r, 5);
                h->sub_pic_cpb_params_in_pic_timing_sei_flag = (uint8_t)bits_read_flag(r);
                h->dpb_output_delay_du_length_minus1 = (uint8_t)bits_read_u(r, 5);
            }
            h->bit_rate_scale = (uint8_t)bits_read_u(r, 4);
            h->cpb_size_scale = (uint8_t)bits_read_u(r, 4);
            if (h->sub_pic_hrd_params_present_flag)
                h->cpb_size_du_scale = (uint8_t)bits_read_u(r, 4);
            h->initial_cpb_removal_delay_length_minus1 = (uint8_t)bits_read_u(r, 5);
            h->au_cpb_removal_delay_length_minus1 = (uint8_t)bits_read_u(r, 5);
            h->dpb_output_delay_length_minus1 = (uint8_t)bits_read_u(r, 5);
        }
    }
    for (int i = 0; i <= max_sub_layers_minus1; i++) {
        h->fixed_pic_rate_general_flag[i] = (uint8_t)bits_read_flag(r);
        if (!h->fixed_pic_rate_general_flag[i])
            h->fixed_pic_rate_within_cvs_flag[i] = (uint8_t)bits_read_flag(r);
        else
            h->fixed_pic_rate_within_cvs_flag[i] = 1;
        if (h->fixed_pic_rate_within_cvs_flag[i])
            h->elemental_duration_in_tc_minus1[i] = bits_read_ue(r);
        else
            h->low_delay_hrd_flag[i] = (uint8_t)bits_read_flag(r);
        // low_delay_hrd_flag is still 0 from the memset when a duration was read, so the count is
        // read in that case too. With low delay the count is not coded and stays 0, which means
        // one entry.
        if (!h->low_delay_hrd_flag[i]) {
            h->cpb_cnt_minus1[i] = bits_read_ue(r);
            if (h->cpb_cnt_minus1[i] > 31)
                return -1;
        }
        if (h->nal_hrd_parameters_present_flag &&
            ps_hevc_sub_layer_hrd_parse(r, &h->nal[i], h->cpb_cnt_minus1[i], h->sub_pic_hrd_params_present_flag) < 0)
            return -1;
        if (h->vcl_hrd_parameters_present_flag &&
            ps_hevc_sub_layer_hrd_parse(r, &h->vcl[i], h->cpb_cnt_minus1[i], h->sub_pic_hrd_params_present_flag) < 0)
            return -1;
    }
    return 0;
}

bool ps_hevc_hrd_write(BitWriter *w, const HevcHrd *h, int max_sub_layers_minus1)
{
    if (max_sub_layers_minus1 < 0 || max_sub_layers_minus1 >= HEVC_MAX_SUB_LAYERS)
        return false;
    if (h->common_inf_present_flag) {
        bits_put_flag(w, h->nal_hrd_parameters_present_flag);
        bits_put_flag(w, h->vcl_hrd_parameters_present_flag);
        if (h->nal_hrd_parameters_present_flag || h->vcl_hrd_parameters_present_flag) {
            bits_put_flag(w, h->sub_pic_hrd_params_present_flag);
            if (h->sub_pic_hrd_params_present_flag) {
                bits_put_u(w, h->tick_divisor_minus2, 8);
                bits_put_u(w, h->du_cpb_removal_delay_increment_length_minus1, 5);
                bits_put_flag(w, h->sub_pic_cpb_params_in_pic_timing_sei_flag);
                bits_put_u(w, h->dpb_output_delay_du_length_minus1, 5);
            }
            bits_put_u(w, h->bit_rate_scale, 4);
            bits_put_u(w, h->cpb_size_scale, 4);
            if (h->sub_pic_hrd_params_present_flag)
                bits_put_u(w, h->cpb_size_du_scale, 4);
            bits_put_u(w, h->initial_cpb_removal_delay_length_minus1, 5);
            bits_put_u(w, h->au_cpb_removal_delay_length_minus1, 5);
            bits_put_u(w, h->dpb_output_delay_length_minus1, 5);
        }
    }
    for (int i = 0; i <= max_sub_layers_minus1; i++) {
        bits_put_flag(w, h->fixed_pic_rate_general_flag[i]);
        // Recomputed rather than taken from the record alone, so a record with the general flag 1
        // and the within-CVS flag 0 still produces what a reader expects.
        bool within_cvs = h->fixed_pic_rate_general_flag[i] || h->fixed_pic_rate_within_cvs_flag[i];
        if (!h->fixed_pic_rate_general_flag[i])
            bits_put_flag(w, h->fixed_pic_rate_within_cvs_flag[i]);
        if (within_cvs)
            bits_put_ue(w, h->elemental_duration_in_tc_minus1[i]);
        bool low_delay = !within_cvs && h->low_delay_hrd_flag[i];
        if (!within_cvs)
            bits_put_flag(w, h->low_delay_hrd_flag[i]);
        if (!low_delay)
            bits_put_ue(w, h->cpb_cnt_minus1[i]);
        // An uncoded count reads back as 0, so just one entry may be written here, whatever
        // cpb_cnt_minus1 holds.
        uint32_t cpb = low_delay ? 0 : h->cpb_cnt_minus1[i];
        if (h->nal_hrd_parameters_present_flag &&
            !ps_hevc_sub_layer_hrd_write(w, &h->nal[i], cpb, h->sub_pic_hrd_params_present_flag))
            return false;
        if (h->vcl_hrd_parameters_present_flag &&
            !ps_hevc_sub_layer_hrd_write(w, &h->vcl[i], cpb, h->sub_pic_hrd_params_present_flag))
            return false;
    }
    return true;
}

// Coefficients a matrix of this size codes: min(64, 1 << (4 + 2 x size)).
static int coef_num(int size)
{
    return size == 0 ? 16 : 64;
}

// Expects a cleared record: a matrix predicted from another sets neither coefficient_count nor the
// deltas, which must then already be 0. Values stay as coded; the prediction is not resolved here.
void ps_hevc_scaling_list_data_parse(BitReader *r, HevcScalingLists *sl)
{
    for (int size = 0; size < 4; size++) {
        int n_matrices = size == 3 ? 2 : 6;
        for (int m = 0; m < n_matrices; m++) {
            HevcScalingList *l = &sl->list[size][m];
            l->scaling_list_pred_mode_flag = (uint8_t)bits_read_flag(r);
            if (!l->scaling_list_pred_mode_flag) {
                l->scaling_list_pred_matrix_id_delta = bits_read_ue(r);
                continue;
            }
            l->coefficient_count = coef_num(size);
            // Only the 16x16 and 32x32 matrices carry a DC value, as their 64 coefficients are
            // upsampled from an 8x8 grid.
            if (size > 1)
                l->scaling_list_dc_coef_minus8 = bits_read_se(r);
            for (int i = 0; i < l->coefficient_count; i++)
                l->scaling_list_delta_coef[i] = bits_read_se(r);
        }
    }
}

bool ps_hevc_scaling_list_data_write(BitWriter *w, const HevcScalingLists *sl)
{
    for (int size = 0; size < 4; size++) {
        int n_matrices = size == 3 ? 2 : 6;
        for (int m = 0; m < n_matrices; m++) {
            const HevcScalingList *l = &sl->list[size][m];
            bits_put_flag(w, l->scaling_list_pred_mode_flag);
            if (!l->scaling_list_pred_mode_flag) {
                bits_put_ue(w, l->scaling_list_pred_matrix_id_delta);
                continue;
            }
            // The syntax codes exactly coef_num(size) deltas; another count
            // could not be read back.
            if (l->coefficient_count != coef_num(size))
                return false;
            if (size > 1)
                bits_put_se(w, l->scaling_list_dc_coef_minus8);
            for (int i = 0; i < l->coefficient_count; i++)
                bits_put_se(w, l->scaling_list_delta_coef[i]);
        }
    }
    return true;
}

// Needs the whole RBSP in the reader, because the end of the extension is found from the back and
// not from a coded length. On success the reader stands on the stop bit. An extension of no bits,
// with *bit_count 0, is a valid result.
int ps_hevc_extension_parse(BitReader *r, uint8_t *data, uint32_t *bit_count)
{
    memset(data, 0, HEVC_MAX_EXTENSION_BYTES);
    *bit_count = 0;
    // The stop bit is the last set bit of the data; the extension is what
    // lies between the present flag and it.
    uint64_t n = r->length;
    // Trailing zero bytes cannot hold the stop bit. Leaving the loop with n above 0 also
    // guarantees a nonzero byte, which __builtin_ctz needs, as its result for 0 is undefined.
    while (n > 0 && r->data[n - 1] == 0)
        n--;
    if (n == 0)
        return -1;
    // Positions count from the top bit of byte 0. If the last nonzero byte is byte 9 with value
    // 0x68, its lowest set bit is bit 3, so stop is 72 + 4 = 76; a reader at position 70 then has
    // 6 extension bits.
    uint64_t stop = (n - 1) * 8 + (7 - (uint64_t)__builtin_ctz(r->data[n - 1]));
    uint64_t pos = r->position;
    // The elements read so far have already passed the last set bit, so no stop bit is left;
    // without this test the unsigned subtraction below would wrap.
    if (stop < pos)
        return -1;
    uint64_t bits = stop - pos;
    if (bits > (uint64_t)HEVC_MAX_EXTENSION_BYTES * 8)
        return -1;
    for (uint64_t k = 0; k < bits; k++)
        if (bits_read_flag(r))
            data[k / 8] |= (uint8_t)(0x80 >> (k % 8));
    *bit_count = (uint32_t)bits;
    return 0;
}

bool ps_hevc_extension_write(BitWriter *w, const uint8_t *data, uint32_t bit_count)
{
    if (bit_count > (uint32_t)HEVC_MAX_EXTENSION_BYTES * 8)
        return false;
    for (uint32_t k = 0; k < bit_count; k++)
        bits_put_flag(w, (data[k / 8] >> (7 - k % 8)) & 1);
    return true;
}

// With all 0 only the values of the highest sub-layer are coded, and only that index is set: for
// max_sub_layers_minus1 2, entry 2 is filled while entries 0 and 1 keep what the caller had there.
// A consumer must not take those lower entries as coded values.
void ps_hevc_ordering_parse(BitReader *r, int all, int max_sub_layers_minus1, uint32_t *max_dec_pic_buffering_minus1,
                            uint32_t *max_num_reorder_pics, uint32_t *max_latency_increase_plus1)
{
    for (int i = all ? 0 : max_sub_layers_minus1; i <= max_sub_layers_minus1; i++) {
        max_dec_pic_buffering_minus1[i] = bits_read_ue(r);
        max_num_reorder_pics[i] = bits_read_ue(r);
        max_latency_increase_plus1[i] = bits_read_ue(r);
    }
}

void ps_hevc_ordering_write(BitWriter *w, int all, int max_sub_layers_minus1, const uint32_t *max_dec_pic_buffering_minus1,
                            const uint32_t *max_num_reorder_pics, const uint32_t *max_latency_increase_plus1)
{
    for (int i = all ? 0 : max_sub_layers_minus1; i <= max_sub_layers_minus1; i++) {
        bits_put_ue(w, max_dec_pic_buffering_minus1[i]);
        bits_put_ue(w, max_num_reorder_pics[i]);
        bits_put_ue(w, max_latency_increase_plus1[i]);
    }
}

// Ends a write in either case: ok false frees the buffer and gives null with a length of 0, ok
// true hands the writer to bits_writer_finish. length_out must not be null, and w must have been
// initialised.
uint8_t *ps_hevc_finish(BitWriter *w, bool ok, uint32_t *length_out)
{
    *length_out = 0;
    bits_put_trailing(w);
    if (!ok) {
        bits_writer_free(w);
        return nullptr;
    }
    return bits_writer_finish(w, length_out);
}
