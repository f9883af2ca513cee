// Parts of the H.264 parameter-set codec shared by its SPS and PPS halves.
#pragma once
#include "encoders/bits/bits.h"
#include "encoders/paramsets/ps_h264.h"

// scaling_list() of `size` positions (16 or 64) into *list: the coded
// deltas until nextScale reaches 0.
void ps_h264_scaling_list_parse(BitReader *r, ScalingList *list, int size);
// Writes the stored deltas back; false when the record's counts are out of
// range.
bool ps_h264_scaling_list_write(BitWriter *w, const ScalingList *list);
// The present flags and lists of a scaling matrix (SPS or PPS): `count`
// lists (at most 12), 16 positions for lists 0 to 5 and 64 for the others.
void ps_h264_scaling_matrix_parse(BitReader *r, ScalingList *lists, int count);
// Writes them back; false when a count is out of range.
bool ps_h264_scaling_matrix_write(BitWriter *w, const ScalingList *lists, int count);
// hrd_parameters(); -1 when cpb_cnt_minus1 exceeds the 32 entries held.
int ps_h264_hrd_parse(BitReader *r, H264Hrd *hrd);
// Writes hrd_parameters(); false when cpb_cnt_minus1 exceeds 31.
bool ps_h264_hrd_write(BitWriter *w, const H264Hrd *hrd);
