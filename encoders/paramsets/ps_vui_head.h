// The leading groups of vui_parameters(), coded alike in H.264 and HEVC:
// aspect ratio (with the extended SAR), overscan, video signal type with its
// colour description, and chroma sample location. V is H264Vui or HevcVui;
// `matrix` names its matrix coefficients field (the two standards name it
// differently).
#pragma once
#include "encoders/bits/bits.h"

// Reads and writes the run of VUI elements that opens the structure, as one pair of templates
// serving two record types. Each group starts with a presence flag, and its other elements are
// coded only when that flag is set, so the flag steers both directions alike. The caller passes a
// pointer to member for the one field whose name differs between the records. The parser does not
// clear fields of absent groups, so they keep what the caller had in them.
template <typename V>
void ps_vui_head_parse(BitReader *r, V *v, uint8_t V::*matrix)
{
    v->aspect_ratio_info_present_flag = (uint8_t)bits_read_flag(r);
    if (v->aspect_ratio_info_present_flag) {
        v->aspect_ratio_idc = (uint8_t)bits_read_u(r, 8);
        // Only the value 255 is followed by an explicit width and height of 16 bits each; after
        // any other value the overscan flag comes next.
        if (v->aspect_ratio_idc == 255) {  // extended SAR
            v->sar_width = (uint16_t)bits_read_u(r, 16);
            v->sar_height = (uint16_t)bits_read_u(r, 16);
        }
    }
    v->overscan_info_present_flag = (uint8_t)bits_read_flag(r);
    if (v->overscan_info_present_flag)
        v->overscan_appropriate_flag = (uint8_t)bits_read_flag(r);
    v->video_signal_type_present_flag = (uint8_t)bits_read_flag(r);
    if (v->video_signal_type_present_flag) {
        v->video_format = (uint8_t)bits_read_u(r, 3);
        v->video_full_range_flag = (uint8_t)bits_read_flag(r);
        v->colour_description_present_flag = (uint8_t)bits_read_flag(r);
        // Nested inside the signal type group: the three colour bytes exist only when both flags
        // are set.
        if (v->colour_description_present_flag) {
            v->colour_primaries = (uint8_t)bits_read_u(r, 8);
            v->transfer_characteristics = (uint8_t)bits_read_u(r, 8);
            v->*matrix = (uint8_t)bits_read_u(r, 8);
        }
    }
    v->chroma_loc_info_present_flag = (uint8_t)bits_read_flag(r);
    if (v->chroma_loc_info_present_flag) {
        v->chroma_sample_loc_type_top_field = bits_read_ue(r);
        v->chroma_sample_loc_type_bottom_field = bits_read_ue(r);
    }
}

// Writes by the same flags the parser reads. Values in a group whose flag is 0 are left out, so
// they do not survive a write and a new parse.
template <typename V>
void ps_vui_head_write(BitWriter *w, const V *v, uint8_t V::*matrix)
{
    bits_put_flag(w, v->aspect_ratio_info_present_flag);
    if (v->aspect_ratio_info_present_flag) {
        bits_put_u(w, v->aspect_ratio_idc, 8);
        if (v->aspect_ratio_idc == 255) {
            bits_put_u(w, v->sar_width, 16);
            bits_put_u(w, v->sar_height, 16);
        }
    }
    bits_put_flag(w, v->overscan_info_present_flag);
    if (v->overscan_info_present_flag)
        bits_put_flag(w, v->overscan_appropriate_flag);
    bits_put_flag(w, v->video_signal_type_present_flag);
    if (v->video_signal_type_present_flag) {
        bits_put_u(w, v->video_format, 3);
        bits_put_flag(w, v->video_full_range_flag);
        bits_put_flag(w, v->colour_description_present_flag);
        if (v->colour_description_present_flag) {
            bits_put_u(w, v->colour_primaries, 8);
            bits_put_u(w, v->transfer_characteristics, 8);
            // The pointer to member picks the caller's field, which keeps this function free of
            // either record's name for it.
            bits_put_u(w, v->*matrix, 8);
        }
    }
    bits_put_flag(w, v->chroma_loc_info_present_flag);
    if (v->chroma_loc_info_present_flag) {
        bits_put_ue(w, v->chroma_sample_loc_type_top_field);
        bits_put_ue(w, v->chroma_sample_loc_type_bottom_field);
    }
}
