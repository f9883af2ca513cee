// Crafted H.264 parameter sets for the codec tests, emitted with the
// test-side PsEmit from small descriptions (not from the product's records).
#pragma once
#include <cstdint>
#include <vector>

#include "tests/encoders/ps_emit.h"

namespace vxtest {

// The count doubles as the presence switch: emit_sps writes the HRD present flag as entries > 0.
// The rates and sizes are not held here; emit_hrd derives them from the entry index.
struct HrdSpec {
    int entries = 0;  // 0: no HRD; else cpb_cnt_minus1 + 1
};

// Values as they go into the bitstream. emit_sps checks no ranges, which is what lets bad_rows
// describe sets that the parser must refuse.
struct SpsSpec {
    int profile = 100;
    int constraint_byte = 0;  // constraint_set0..5 flags and reserved_zero_2bits
    int level = 30;
    int id = 0;
    int chroma_format = 1;
    int separate_colour_plane = 0;
    int bit_depth_luma_minus8 = 0, bit_depth_chroma_minus8 = 0;
    int qpprime = 0;
    int n_lists = 0;                        // 0: no matrix; else 8 or 12 present flags
    std::vector<std::vector<int>> lists;    // per list: empty = not present, else its deltas
    int log2_max_frame_num_minus4 = 0;
    int poc_type = 0;
    int log2_max_poc_lsb_minus4 = 2;
    int delta_always_zero = 0, offset_non_ref = 0, offset_top_bottom = 0;
    std::vector<int> ref_offsets;           // poc type 1
    int max_num_ref_frames = 1;
    int gaps = 0;
    // The defaults give a picture of 4 x 3 = 12 map units, the number an explicit slice group map
    // has to cover.
    int width_mbs_minus1 = 3, height_map_units_minus1 = 2;
    int frame_mbs_only = 1, mbaff = 0;
    int direct_8x8 = 1;
    std::vector<int> crop;                  // empty or 4 offsets
    bool vui = false;
    int aspect_idc = -1;                    // -1: no aspect info
    int sar_w = 0, sar_h = 0;
    bool timing = false;
    HrdSpec nal_hrd, vcl_hrd;
    bool restriction = false;
};

// For a profile outside this list, such as 66 or 77, emit_sps leaves out the chroma format, bit
// depths, bypass flag and scaling lists, whatever the spec holds in those fields.
inline bool has_chroma_block(int profile)
{
    for (int p : {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135})
        if (p == profile)
            return true;
    return false;
}

// Needs entries >= 1, since the count is coded minus 1; emit_sps calls it under that condition.
inline void emit_hrd(PsEmit &e, const HrdSpec &h)
{
    e.ue(h.entries - 1).u(4, 2).u(4, 5);
    // The values depend on the index, so a mixed-up entry shows: entry 31 gets 1000 + 37 * 31 =
    // 2147 and 5000 + 11 * 31 = 5341, and the flag is set for 0, 3, ... 30.
    for (int i = 0; i < h.entries; i++)
        e.ue(1000u + 37u * i).ue(5000u + 11u * i).flag(i % 3 == 0);
    // Four different values, so that two swapped length fields would not go unnoticed.
    e.u(5, 23).u(5, 17).u(5, 12).u(5, 24);
}

// The SPS RBSP (after the NAL header), trailing bits included.
inline std::vector<uint8_t> emit_sps(const SpsSpec &s)
{
    PsEmit e;
    e.u(8, s.profile).u(8, s.constraint_byte).u(8, s.level).ue(s.id);
    if (has_chroma_block(s.profile)) {
        e.ue(s.chroma_format);
        if (s.chroma_format == 3)
            e.flag(s.separate_colour_plane);
        e.ue(s.bit_depth_luma_minus8).ue(s.bit_depth_chroma_minus8).flag(s.qpprime).flag(s.n_lists > 0);
        for (int i = 0; i < s.n_lists; i++) {
            // A list that is empty or lies past the end of the vector is coded as not present.
            // Deltas go out as given, so a present list must either be full or bring the running
            // scale to 0.
            bool present = i < (int)s.lists.size() && !s.lists[i].empty();
            e.flag(present);
            if (present)
                for (int d : s.lists[i])
                    e.se(d);
        }
    }
    e.ue(s.log2_max_frame_num_minus4).ue(s.poc_type);
    // POC type 2 has no elements of its own, so neither branch runs for it.
    if (s.poc_type == 0) {
        e.ue(s.log2_max_poc_lsb_minus4);
    } else if (s.poc_type == 1) {
        // The cycle count is the vector's size, so 256 offsets yield an out-of-range count with
        // matching data behind it.
        e.flag(s.delta_always_zero).se(s.offset_non_ref).se(s.offset_top_bottom).ue(s.ref_offsets.size());
        for (int o : s.ref_offsets)
            e.se(o);
    }
    e.ue(s.max_num_ref_frames).flag(s.gaps).ue(s.width_mbs_minus1).ue(s.height_map_units_minus1);
    e.flag(s.frame_mbs_only);
    if (!s.frame_mbs_only)
        e.flag(s.mbaff);
    e.flag(s.direct_8x8).flag(!s.crop.empty());
    // The flag above says "not empty" while this loop writes whatever is there, so any size but 0
    // or 4 would shift the elements that follow.
    for (int c : s.crop)
        e.ue(c);
    e.flag(s.vui);
    if (s.vui) {
        e.flag(s.aspect_idc >= 0);
        if (s.aspect_idc >= 0) {
            e.u(8, s.aspect_idc);
            // 255 is the extended SAR value, the one case where width and height are coded.
            if (s.aspect_idc == 255)
                e.u(16, s.sar_w).u(16, s.sar_h);
        }
        e.flag(0);                                  // overscan_info_present_flag
        e.flag(1).u(3, 5).flag(0).flag(1).u(8, 1).u(8, 1).u(8, 1);  // video signal type, BT.709
        e.flag(0);                                  // chroma_loc_info_present_flag
        e.flag(s.timing);
        if (s.timing)
            e.u(32, 1001).u(32, 60000).flag(1);
        e.flag(s.nal_hrd.entries > 0);
        if (s.nal_hrd.entries > 0)
            emit_hrd(e, s.nal_hrd);
        e.flag(s.vcl_hrd.entries > 0);
        if (s.vcl_hrd.entries > 0)
            emit_hrd(e, s.vcl_hrd);
        // Coded once behind both HRDs, and left out when neither is present.
        if (s.nal_hrd.entries > 0 || s.vcl_hrd.entries > 0)
            e.flag(1);                              // low_delay_hrd_flag
        e.flag(0);                                  // pic_struct_present_flag
        e.flag(s.restriction);
        if (s.restriction)
            e.flag(1).ue(2).ue(1).ue(16).ue(15).ue(2).ue(4);
    }
    return e.trailing().bytes();
}

// The PPS counterpart of SpsSpec, equally unchecked. Which of the map fields are used depends on
// map_type, and none are when slice_groups_minus1 is 0.
struct PpsSpec {
    int id = 0, sps_id = 0;
    int cabac = 1, bottom_field_poc = 0;
    int slice_groups_minus1 = 0;
    int map_type = 0;
    std::vector<int> map_values;  // run lengths / top-left,bottom-right pairs / ids
    int change_direction = 0, change_rate_minus1 = 0;
    int map_units_minus1 = 0;     // type 6
    int ref_l0 = 0, ref_l1 = 0;
    int weighted_pred = 0, weighted_bipred = 0;
    int qp = -3, qs = 0, chroma_qp = -2;
    int deblocking = 1, constrained_intra = 0, redundant_pic_cnt = 0;
    // Switches the optional end of the PPS; without it the three settings below and the lists are
    // ignored.
    bool tail = false;
    int transform_8x8 = 0;
    int n_lists = 0;                      // 0: no matrix
    std::vector<std::vector<int>> lists;
    int second_chroma_qp = -2;
};

inline std::vector<uint8_t> emit_pps(const PpsSpec &p)
{
    PsEmit e;
    e.ue(p.id).ue(p.sps_id).flag(p.cabac).flag(p.bottom_field_poc).ue(p.slice_groups_minus1);
    if (p.slice_groups_minus1 > 0) {
        e.ue(p.map_type);
        // Type 0 needs one value per slice group, type 2 two values for every group but the last.
        // Type 1 has no data and matches no branch.
        if (p.map_type == 0 || p.map_type == 2) {
            for (int v : p.map_values)
                e.ue(v);
        } else if (p.map_type >= 3 && p.map_type <= 5) {
            e.flag(p.change_direction).ue(p.change_rate_minus1);
        } else if (p.map_type == 6) {
            int bits = 0;
            // Smallest width that can hold every group number: for 5 groups the loop passes 1, 2
            // and 4 and stops at 8, giving 3 bits.
            while ((1 << bits) < p.slice_groups_minus1 + 1)
                bits++;
            // Taken from the spec and not from map_values.size(), so a set can announce more ids
            // than it carries.
            e.ue(p.map_units_minus1);
            for (int v : p.map_values)
                e.u(bits, v);
        }
    }
    e.ue(p.ref_l0).ue(p.ref_l1).flag(p.weighted_pred).u(2, p.weighted_bipred).se(p.qp).se(p.qs).se(p.chroma_qp);
    e.flag(p.deblocking).flag(p.constrained_intra).flag(p.redundant_pic_cnt);
    if (p.tail) {
        e.flag(p.transform_8x8).flag(p.n_lists > 0);
        for (int i = 0; i < p.n_lists; i++) {
            bool present = i < (int)p.lists.size() && !p.lists[i].empty();
            e.flag(present);
            if (present)
                for (int d : p.lists[i])
                    e.se(d);
        }
        e.se(p.second_chroma_qp);
    }
    return e.trailing().bytes();
}

}  // namespace vxtest
