// Crafted HEVC parameter sets for the codec tests, emitted with the
// test-side PsEmit from small descriptions (not from the product's records).
#pragma once
#include <cstdint>
#include <vector>

#include "tests/encoders/ps_emit.h"

namespace vxtest {

// One profile part of profile_tier_level().
struct HevcProfileSpec {
    int space = 0, tier = 0, idc = 1;
    uint32_t compat = 0x60000000;  // flags 1 and 2 (Main)
    int progressive = 1, interlaced = 0, non_packed = 0, frame_only = 1;
    uint64_t constraint_bits = 0;  // the 44 bits after the four flags
    int level = 93;
};

inline void emit_profile(PsEmit &e, const HevcProfileSpec &p, bool profile, bool level)
{
    if (profile) {
        e.u(2, p.space).flag(p.tier).u(5, p.idc).u(32, p.compat);
        e.flag(p.progressive).flag(p.interlaced).flag(p.non_packed).flag(p.frame_only);
        e.u(44, p.constraint_bits);
    }
    if (level)
        e.u(8, p.level);
}

struct HevcSubLayerSpec {
    bool profile_present = false, level_present = false;
    HevcProfileSpec profile;
};

inline void emit_ptl(PsEmit &e, const HevcProfileSpec &general, const std::vector<HevcSubLayerSpec> &subs)
{
    emit_profile(e, general, true, true);
    int n = (int)subs.size();
    for (const auto &s : subs)
        e.flag(s.profile_present).flag(s.level_present);
    if (n > 0)
        for (int i = n; i < 8; i++)
            e.u(2, 0);
    for (const auto &s : subs)
        emit_profile(e, s.profile, s.profile_present, s.level_present);
}

// hrd_parameters(): the same description for every sub-layer.
struct HevcHrdSpec {
    bool nal = true, vcl = false, sub_pic = false;
    int fixed_general = 1;   // fixed_pic_rate_general_flag
    int fixed_within = 1;    // coded when fixed_general is 0
    int low_delay = 0;       // coded when the rate is not fixed
    int cpb_entries = 1;     // cpb_cnt_minus1 + 1 (coded when not low delay)
};

inline void emit_sub_layer_hrd(PsEmit &e, int entries, bool sub_pic, int salt)
{
    for (int i = 0; i < entries; i++) {
        e.ue(3000u + 17u * i + salt).ue(9000u + 5u * i + salt);
        if (sub_pic)
            e.ue(800u + 3u * i).ue(600u + 7u * i);
        e.flag((i + salt) % 2);
    }
}

inline void emit_hrd(PsEmit &e, const HevcHrdSpec &h, bool common, int max_sub)
{
    if (common) {
        e.flag(h.nal).flag(h.vcl);
        if (h.nal || h.vcl) {
            e.flag(h.sub_pic);
            if (h.sub_pic)
                e.u(8, 23).u(5, 14).flag(1).u(5, 9);
            e.u(4, 1).u(4, 4);
            if (h.sub_pic)
                e.u(4, 6);
            e.u(5, 19).u(5, 11).u(5, 5);
        }
    }
    for (int i = 0; i <= max_sub; i++) {
        e.flag(h.fixed_general);
        int within = h.fixed_general ? 1 : h.fixed_within;
        if (!h.fixed_general)
            e.flag(h.fixed_within);
        int low_delay = 0;
        if (within)
            e.ue(i);  // elemental_duration_in_tc_minus1
        else
            e.flag((low_delay = h.low_delay) != 0);
        int entries = low_delay ? 1 : h.cpb_entries;
        if (!low_delay)
            e.ue(entries - 1);
        if (common && h.nal)
            emit_sub_layer_hrd(e, entries, h.sub_pic, i);
        if (common && h.vcl)
            emit_sub_layer_hrd(e, entries, h.sub_pic, i + 1);
    }
}

// One matrix of scaling_list_data(): pred mode 0 with a matrix id delta, or
// pred mode 1 with a DC value (sizes 2 and 3) and the coded deltas.
struct HevcMatrixSpec {
    int pred_mode = 0;
    int matrix_id_delta = 0;
    int dc_minus8 = 8;
    std::vector<int> deltas;  // 16 or 64 of them with pred mode 1
};

struct HevcScalingSpec {
    HevcMatrixSpec m[4][6];
};

inline void emit_scaling_lists(PsEmit &e, const HevcScalingSpec &s)
{
    for (int size = 0; size < 4; size++)
        for (int slot = 0; slot < (size == 3 ? 2 : 6); slot++) {
            const HevcMatrixSpec &m = s.m[size][slot];
            e.flag(m.pred_mode);
            if (!m.pred_mode) {
                e.ue(m.matrix_id_delta);
                continue;
            }
            if (size > 1)
                e.se(m.dc_minus8);
            for (int d : m.deltas)
                e.se(d);
        }
}

// One st_ref_pic_set(): explicit lists, or predicted from the previous set
// (flags for each picture of the reference and for deltaRps itself; a
// use_delta of -1 means "not coded": its used flag is 1).
struct HevcRpsSpec {
    bool predicted = false;
    int sign = 0, abs_minus1 = 0;
    std::vector<int> used, use_delta;  // predicted
    std::vector<int> neg_minus1, neg_used, pos_minus1, pos_used;
};

inline void emit_rps(PsEmit &e, const HevcRpsSpec &r, int idx)
{
    if (idx > 0)
        e.flag(r.predicted);
    if (r.predicted) {
        e.flag(r.sign).ue(r.abs_minus1);
        for (size_t j = 0; j < r.used.size(); j++) {
            e.flag(r.used[j]);
            if (!r.used[j])
                e.flag(r.use_delta[j]);
        }
        return;
    }
    e.ue(r.neg_minus1.size()).ue(r.pos_minus1.size());
    for (size_t i = 0; i < r.neg_minus1.size(); i++)
        e.ue(r.neg_minus1[i]).flag(r.neg_used[i]);
    for (size_t i = 0; i < r.pos_minus1.size(); i++)
        e.ue(r.pos_minus1[i]).flag(r.pos_used[i]);
}

// The sub-layer ordering values of a VPS or SPS: the buffering falls by one
// per sub-layer below the highest, the latency rises by one per sub-layer.
inline void emit_ordering(PsEmit &e, bool all, int max_sub, int dec, int reorder, int latency)
{
    for (int i = all ? 0 : max_sub; i <= max_sub; i++)
        e.ue(dec - (max_sub - i)).ue(reorder).ue(latency + i);
}

struct HevcSpsSpec {
    int vps_id = 0, temporal_id_nesting = 1;
    HevcProfileSpec general;
    std::vector<HevcSubLayerSpec> sub_layers;  // sps_max_sub_layers_minus1 entries
    int id = 0;
    int chroma_format = 1, separate_colour_plane = 0;
    int width = 64, height = 64;
    std::vector<int> conf_win;  // empty or 4 offsets
    int bit_depth_luma_minus8 = 0, bit_depth_chroma_minus8 = 0;
    int log2_poc_lsb_minus4 = 4;
    bool ordering_info_all = true;
    int max_dec_pic_buffering_minus1 = 15, max_num_reorder = 2, max_latency_plus1 = 0;
    // log2 sizes: min CB 8, CTB 32, TB 4..32.
    int log2_min_cb_minus3 = 0, log2_diff_cb = 2, log2_min_tb_minus2 = 0, log2_diff_tb = 3;
    int depth_inter = 1, depth_intra = 1;
    bool scaling_enabled = false, scaling_data = false;
    HevcScalingSpec scaling;
    int amp = 1, sao = 1;
    bool pcm = false;
    int pcm_luma_minus1 = 7, pcm_chroma_minus1 = 6, pcm_log2_min_minus3 = 0, pcm_log2_diff = 2, pcm_loop_filter_off = 1;
    std::vector<HevcRpsSpec> rps;
    bool long_term = false;
    std::vector<int> lt_lsb, lt_used;
    int temporal_mvp = 1, strong_intra = 1;
    bool vui = false;
    int aspect_idc = -1;  // -1: no aspect ratio info
    int sar_w = 0, sar_h = 0;
    bool timing = false, poc_proportional = false;
    bool hrd = false;
    HevcHrdSpec hrd_spec;
    bool restriction = false;
    int min_spatial_segmentation = 0;  // with restriction
    // Extension: range extension flags (9 of them) after the four extension
    // flags and sps_extension_4bits; or raw bits after the present flag.
    bool range_extension = false;
    std::vector<int> range_flags;
    std::vector<int> raw_extension_bits;
};

// The SPS RBSP (after the 2-byte NAL header), trailing bits included.
inline std::vector<uint8_t> emit_hevc_sps(const HevcSpsSpec &s)
{
    PsEmit e;
    int max_sub = (int)s.sub_layers.size();
    e.u(4, s.vps_id).u(3, max_sub).flag(s.temporal_id_nesting);
    emit_ptl(e, s.general, s.sub_layers);
    e.ue(s.id).ue(s.chroma_format);
    if (s.chroma_format == 3)
        e.flag(s.separate_colour_plane);
    e.ue(s.width).ue(s.height).flag(!s.conf_win.empty());
    for (int c : s.conf_win)
        e.ue(c);
    e.ue(s.bit_depth_luma_minus8).ue(s.bit_depth_chroma_minus8).ue(s.log2_poc_lsb_minus4);
    e.flag(s.ordering_info_all);
    emit_ordering(e, s.ordering_info_all, max_sub, s.max_dec_pic_buffering_minus1, s.max_num_reorder,
                  s.max_latency_plus1);
    e.ue(s.log2_min_cb_minus3).ue(s.log2_diff_cb).ue(s.log2_min_tb_minus2).ue(s.log2_diff_tb);
    e.ue(s.depth_inter).ue(s.depth_intra);
    e.flag(s.scaling_enabled);
    if (s.scaling_enabled) {
        e.flag(s.scaling_data);
        if (s.scaling_data)
            emit_scaling_lists(e, s.scaling);
    }
    e.flag(s.amp).flag(s.sao).flag(s.pcm);
    if (s.pcm)
        e.u(4, s.pcm_luma_minus1).u(4, s.pcm_chroma_minus1).ue(s.pcm_log2_min_minus3).ue(s.pcm_log2_diff)
            .flag(s.pcm_loop_filter_off);
    e.ue(s.rps.size());
    for (size_t i = 0; i < s.rps.size(); i++)
        emit_rps(e, s.rps[i], (int)i);
    e.flag(s.long_term);
    if (s.long_term) {
        e.ue(s.lt_lsb.size());
        for (size_t i = 0; i < s.lt_lsb.size(); i++)
            e.u(s.log2_poc_lsb_minus4 + 4, s.lt_lsb[i]).flag(s.lt_used[i]);
    }
    e.flag(s.temporal_mvp).flag(s.strong_intra).flag(s.vui);
    if (s.vui) {
        e.flag(s.aspect_idc >= 0);
        if (s.aspect_idc >= 0) {
            e.u(8, s.aspect_idc);
            if (s.aspect_idc == 255)
                e.u(16, s.sar_w).u(16, s.sar_h);
        }
        e.flag(1).flag(1);                                      // overscan info, appropriate
        e.flag(1).u(3, 5).flag(0).flag(1).u(8, 9).u(8, 16).u(8, 9);  // video signal type, colour 9/16/9
        e.flag(1).ue(2).ue(2);                                  // chroma sample location
        e.flag(0).flag(0).flag(0);                              // neutral chroma, field seq, frame field info
        e.flag(1).ue(2).ue(4).ue(6).ue(8);                      // default display window
        e.flag(s.timing);
        if (s.timing) {
            e.u(32, 1001).u(32, 60000).flag(s.poc_proportional);
            if (s.poc_proportional)
                e.ue(1);
            e.flag(s.hrd);
            if (s.hrd)
                emit_hrd(e, s.hrd_spec, true, max_sub);
        }
        e.flag(s.restriction);
        if (s.restriction)
            e.flag(1).flag(1).flag(0).ue(s.min_spatial_segmentation).ue(2).ue(1).ue(15).ue(15);
    }
    bool ext = s.range_extension || !s.raw_extension_bits.empty();
    e.flag(ext);
    if (s.range_extension) {
        e.flag(1).flag(0).flag(0).flag(0).u(4, 0);
        for (int f : s.range_flags)
            e.flag(f);
    }
    for (int b : s.raw_extension_bits)
        e.flag(b);
    return e.trailing().bytes();
}

// A VPS: profile and sub-layers, ordering values, layer-id rows for layer
// sets 1.., timing with its HRD entries, raw extension bits.
struct HevcVpsHrdSpec {
    int layer_set_idx = 0;
    int cprms = 1;  // coded from the second entry on
    HevcHrdSpec hrd;
};

struct HevcVpsSpec {
    int id = 0, base_layer_flags = 3, max_layers_minus1 = 0, temporal_id_nesting = 1;
    int reserved_0xffff = 0xFFFF;
    HevcProfileSpec general;
    std::vector<HevcSubLayerSpec> sub_layers;  // vps_max_sub_layers_minus1 entries
    bool ordering_info_all = true;
    int max_dec_pic_buffering_minus1 = 15, max_num_reorder = 2, max_latency_plus1 = 0;
    int max_layer_id = 0;
    std::vector<std::vector<int>> layer_rows;  // rows 1..: max_layer_id + 1 flags each
    bool timing = false, poc_proportional = false;
    std::vector<HevcVpsHrdSpec> hrds;
    std::vector<int> raw_extension_bits;
};

inline std::vector<uint8_t> emit_hevc_vps(const HevcVpsSpec &v)
{
    PsEmit e;
    int max_sub = (int)v.sub_layers.size();
    e.u(4, v.id).u(2, v.base_layer_flags).u(6, v.max_layers_minus1).u(3, max_sub).flag(v.temporal_id_nesting);
    e.u(16, v.reserved_0xffff);
    emit_ptl(e, v.general, v.sub_layers);
    e.flag(v.ordering_info_all);
    emit_ordering(e, v.ordering_info_all, max_sub, v.max_dec_pic_buffering_minus1, v.max_num_reorder,
                  v.max_latency_plus1);
    e.u(6, v.max_layer_id).ue(v.layer_rows.size());
    for (const auto &row : v.layer_rows)
        for (int f : row)
            e.flag(f);
    e.flag(v.timing);
    if (v.timing) {
        e.u(32, 1001).u(32, 60000).flag(v.poc_proportional);
        if (v.poc_proportional)
            e.ue(3);
        e.ue(v.hrds.size());
        for (size_t i = 0; i < v.hrds.size(); i++) {
            e.ue(v.hrds[i].layer_set_idx);
            if (i > 0)
                e.flag(v.hrds[i].cprms);
            emit_hrd(e, v.hrds[i].hrd, i == 0 || v.hrds[i].cprms, max_sub);
        }
    }
    e.flag(!v.raw_extension_bits.empty());
    for (int b : v.raw_extension_bits)
        e.flag(b);
    return e.trailing().bytes();
}

// A VPS for crafted files (ffmpeg's reader wants one before the SPS):
// one layer, the sub-layers and profile of the SPS, no timing.
inline std::vector<uint8_t> emit_hevc_vps_for(const HevcSpsSpec &s)
{
    HevcVpsSpec v;
    v.id = s.vps_id;
    v.temporal_id_nesting = s.temporal_id_nesting;
    v.general = s.general;
    v.sub_layers = s.sub_layers;
    v.max_dec_pic_buffering_minus1 = s.max_dec_pic_buffering_minus1;
    v.max_num_reorder = s.max_num_reorder;
    v.max_latency_plus1 = s.max_latency_plus1;
    return emit_hevc_vps(v);
}

// A PPS; the defaults are a plain one without tiles or deblocking control.
struct HevcPpsSpec {
    int id = 0, sps_id = 0;
    int dependent_slices = 0, output_flag_present = 0, extra_slice_header_bits = 0, sign_hiding = 1, cabac_init = 0;
    int l0_minus1 = 0, l1_minus1 = 0, init_qp_minus26 = 0;
    int constrained_intra = 0, transform_skip = 0;
    int cu_qp_delta_depth = -1;  // -1: cu_qp_delta_enabled_flag 0
    int cb_offset = 0, cr_offset = 0, slice_chroma_offsets = 0;
    int weighted_pred = 0, weighted_bipred = 0, transquant_bypass = 0;
    int wavefront = 0;
    bool tiles = false;
    int tile_columns_minus1 = 0, tile_rows_minus1 = 0;
    bool uniform = true;
    std::vector<int> column_width_minus1, row_height_minus1;
    int loop_filter_across_tiles = 1, loop_filter_across_slices = 1;
    bool deblocking_control = false;
    int deblocking_override = 0, deblocking_disabled = 0, beta_div2 = 0, tc_div2 = 0;
    bool scaling_data = false;
    HevcScalingSpec scaling;
    int lists_modification = 0, log2_parallel_merge_level_minus2 = 0, slice_header_extension = 0;
    // Range extension (with the PPS's transform_skip flag deciding its first
    // element), or raw bits after pps_extension_present_flag.
    bool range_extension = false;
    int log2_max_transform_skip_minus2 = 1, cross_component = 0;
    std::vector<int> chroma_qp_offsets;  // pairs cb, cr; empty: list off
    int chroma_qp_offset_depth = 1;
    std::vector<int> raw_extension_bits;
};

inline std::vector<uint8_t> emit_hevc_pps(const HevcPpsSpec &p)
{
    PsEmit e;
    e.ue(p.id).ue(p.sps_id).flag(p.dependent_slices).flag(p.output_flag_present).u(3, p.extra_slice_header_bits);
    e.flag(p.sign_hiding).flag(p.cabac_init).ue(p.l0_minus1).ue(p.l1_minus1).se(p.init_qp_minus26);
    e.flag(p.constrained_intra).flag(p.transform_skip).flag(p.cu_qp_delta_depth >= 0);
    if (p.cu_qp_delta_depth >= 0)
        e.ue(p.cu_qp_delta_depth);
    e.se(p.cb_offset).se(p.cr_offset).flag(p.slice_chroma_offsets);
    e.flag(p.weighted_pred).flag(p.weighted_bipred).flag(p.transquant_bypass).flag(p.tiles).flag(p.wavefront);
    if (p.tiles) {
        e.ue(p.tile_columns_minus1).ue(p.tile_rows_minus1).flag(p.uniform);
        if (!p.uniform) {
            for (int w : p.column_width_minus1)
                e.ue(w);
            for (int h : p.row_height_minus1)
                e.ue(h);
        }
        e.flag(p.loop_filter_across_tiles);
    }
    e.flag(p.loop_filter_across_slices).flag(p.deblocking_control);
    if (p.deblocking_control) {
        e.flag(p.deblocking_override).flag(p.deblocking_disabled);
        if (!p.deblocking_disabled)
            e.se(p.beta_div2).se(p.tc_div2);
    }
    e.flag(p.scaling_data);
    if (p.scaling_data)
        emit_scaling_lists(e, p.scaling);
    e.flag(p.lists_modification).ue(p.log2_parallel_merge_level_minus2).flag(p.slice_header_extension);
    e.flag(p.range_extension || !p.raw_extension_bits.empty());
    if (p.range_extension) {
        e.flag(1).flag(0).flag(0).flag(0).u(4, 0);
        if (p.transform_skip)
            e.ue(p.log2_max_transform_skip_minus2);
        e.flag(p.cross_component).flag(!p.chroma_qp_offsets.empty());
        if (!p.chroma_qp_offsets.empty()) {
            e.ue(p.chroma_qp_offset_depth).ue(p.chroma_qp_offsets.size() / 2 - 1);
            for (int o : p.chroma_qp_offsets)
                e.se(o);
        }
        e.ue(0).ue(0);  // SAO offset scales (8-bit video: 0)
    }
    for (int b : p.raw_extension_bits)
        e.flag(b);
    return e.trailing().bytes();
}

// NAL headers: type << 1, then nuh_temporal_id_plus1 1.
inline std::vector<uint8_t> hevc_header(int type)
{
    return {(uint8_t)(type << 1), 1};
}

}  // namespace vxtest
