// Parts of the HEVC parameter-set codec shared by its VPS, SPS and PPS
// halves: profile_tier_level, HRD parameters, scaling lists and the
// extension bits carried verbatim. Parsers return 0 or -1 (a count beyond
// the record); writers return false for a record they cannot write.
#pragma once
#include "encoders/bits/bits.h"
#include "encoders/paramsets/ps_hevc.h"

// One HevcProfile under its two present flags; the record is cleared first.
void ps_hevc_profile_parse(BitReader *r, HevcProfile *p, int profile_present, int level_present);
void ps_hevc_profile_write(BitWriter *w, const HevcProfile *p, int profile_present, int level_present);

// profile_tier_level(1, max_sub_layers_minus1); -1 when
// max_sub_layers_minus1 is above 6. The reserved 2-bit fields are skipped
// when read and written as 0.
int ps_hevc_ptl_parse(BitReader *r, HevcPtl *ptl, int max_sub_layers_minus1);
bool ps_hevc_ptl_write(BitWriter *w, const HevcPtl *ptl, int max_sub_layers_minus1);

// hrd_parameters(common_inf_present, max_sub_layers_minus1); -1 when
// max_sub_layers_minus1 is above 6 or a cpb_cnt_minus1 above 31.
int ps_hevc_hrd_parse(BitReader *r, HevcHrd *hrd, int common_inf_present, int max_sub_layers_minus1);
bool ps_hevc_hrd_write(BitWriter *w, const HevcHrd *hrd, int max_sub_layers_minus1);

// sub_layer_hrd_parameters() of cpb_cnt_minus1 + 1 entries; -1 (false) when
// cpb_cnt_minus1 is above 31.
int ps_hevc_sub_layer_hrd_parse(BitReader *r, HevcSubLayerHrd *s, uint32_t cpb_cnt_minus1, int sub_pic_hrd_params_present);
bool ps_hevc_sub_layer_hrd_write(BitWriter *w, const HevcSubLayerHrd *s, uint32_t cpb_cnt_minus1,
                                 int sub_pic_hrd_params_present);

// scaling_list_data(); the deltas are kept as coded.
void ps_hevc_scaling_list_data_parse(BitReader *r, HevcScalingLists *sl);
bool ps_hevc_scaling_list_data_write(BitWriter *w, const HevcScalingLists *sl);

// The bits after an extension present flag up to (not including) the stop
// bit, into data (HEVC_MAX_EXTENSION_BYTES) and *bit_count. -1 when the data
// has no stop bit after the position or the bits exceed the bound.
int ps_hevc_extension_parse(BitReader *r, uint8_t *data, uint32_t *bit_count);
bool ps_hevc_extension_write(BitWriter *w, const uint8_t *data, uint32_t bit_count);

// The sub-layer ordering values of a VPS or SPS: for every sub-layer from 0
// when `all` is set, else for max_sub_layers_minus1 only, stored at the
// sub-layer's index (max_sub_layers_minus1 0..6, checked by the caller).
void ps_hevc_ordering_parse(BitReader *r, int all, int max_sub_layers_minus1, uint32_t *max_dec_pic_buffering_minus1,
                            uint32_t *max_num_reorder_pics, uint32_t *max_latency_increase_plus1);
void ps_hevc_ordering_write(BitWriter *w, int all, int max_sub_layers_minus1, const uint32_t *max_dec_pic_buffering_minus1,
                            const uint32_t *max_num_reorder_pics, const uint32_t *max_latency_increase_plus1);

// Ends a parameter set: rbsp_trailing_bits, then the writer's block and its
// length when ok (null when a write failed), or the writer freed and null.
uint8_t *ps_hevc_finish(BitWriter *w, bool ok, uint32_t *length_out);
