// ps_dump: prints the parameter sets of an Annex-B file as our codecs read
// them, one "name = value" line per element under the standard's element
// names (array elements with their index, as in delta_scale[3]), each set
// under a title line ("Video Parameter Set", "Sequence Parameter Set",
// "Picture Parameter Set").
#pragma once
#include <cstdint>
#include <cstdio>

struct DumpOut {
    FILE *f;
};

static inline void dump_title(DumpOut *o, const char *title) { fprintf(o->f, "%s\n", title); }
static inline void dump_u(DumpOut *o, const char *name, uint64_t v) { fprintf(o->f, "%s = %llu\n", name, (unsigned long long)v); }
static inline void dump_i(DumpOut *o, const char *name, int64_t v) { fprintf(o->f, "%s = %lld\n", name, (long long)v); }
// name[i] = v
static inline void dump_ui(DumpOut *o, const char *name, int i, uint64_t v)
{
    fprintf(o->f, "%s[%d] = %llu\n", name, i, (unsigned long long)v);
}
static inline void dump_ii(DumpOut *o, const char *name, int i, int64_t v)
{
    fprintf(o->f, "%s[%d] = %lld\n", name, i, (long long)v);
}

// The VUI's leading groups, alike in H.264 and HEVC (V is H264Vui or
// HevcVui; `matrix` and `matrix_name` name its matrix coefficients field).
template <typename V>
void dump_vui_head(DumpOut *o, const V *v, uint8_t V::*matrix, const char *matrix_name)
{
    dump_u(o, "aspect_ratio_info_present_flag", v->aspect_ratio_info_present_flag);
    if (v->aspect_ratio_info_present_flag) {
        dump_u(o, "aspect_ratio_idc", v->aspect_ratio_idc);
        if (v->aspect_ratio_idc == 255) {
            dump_u(o, "sar_width", v->sar_width);
            dump_u(o, "sar_height", v->sar_height);
        }
    }
    dump_u(o, "overscan_info_present_flag", v->overscan_info_present_flag);
    if (v->overscan_info_present_flag)
        dump_u(o, "overscan_appropriate_flag", v->overscan_appropriate_flag);
    dump_u(o, "video_signal_type_present_flag", v->video_signal_type_present_flag);
    if (v->video_signal_type_present_flag) {
        dump_u(o, "video_format", v->video_format);
        dump_u(o, "video_full_range_flag", v->video_full_range_flag);
        dump_u(o, "colour_description_present_flag", v->colour_description_present_flag);
        if (v->colour_description_present_flag) {
            dump_u(o, "colour_primaries", v->colour_primaries);
            dump_u(o, "transfer_characteristics", v->transfer_characteristics);
            dump_u(o, matrix_name, v->*matrix);
        }
    }
    dump_u(o, "chroma_loc_info_present_flag", v->chroma_loc_info_present_flag);
    if (v->chroma_loc_info_present_flag) {
        dump_u(o, "chroma_sample_loc_type_top_field", v->chroma_sample_loc_type_top_field);
        dump_u(o, "chroma_sample_loc_type_bottom_field", v->chroma_sample_loc_type_bottom_field);
    }
}

// The H.264 half: dumps one SPS (type 7) or PPS (type 8) NAL unit, header
// included. Returns 0, or -1 when our codec refused it (a line says so).
int ps_dump_h264_unit(DumpOut *o, const uint8_t *nal, uint64_t length);
// The HEVC half: dumps one parameter-set NAL unit (header included); other
// units are passed over. Returns 0, or -1 when our codec refused it.
int ps_dump_hevc_unit(DumpOut *o, const uint8_t *nal, uint64_t length);
