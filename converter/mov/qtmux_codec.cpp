// Video sample descriptions of compressed streams: the visual head shared by
// every video entry, the codec configuration records 'avcC' and 'hvcC' built
// from the encoder's parameter sets as the parameter-set codecs read them, and
// the 'avc1' / 'hvc1' entry with its colour and pixel aspect boxes.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "converter/mov/qtmux_internal.h"
#include "encoders/bits/emulation.h"
#include "encoders/paramsets/ps_h264.h"
#include "encoders/paramsets/ps_hevc.h"

void qtmux_visual_head(u8 out[QTMUX_VISUAL_HEAD_BYTES], u16 width, u16 height,
                       const char *compressor_name)
{
    memset(out, 0, QTMUX_VISUAL_HEAD_BYTES);
    vx_put_be16(out + 6, 1); // data reference index
    vx_put_be16(out + 24, width);
    vx_put_be16(out + 26, height);
    vx_put_be32(out + 28, 0x00480000); // 72 dpi, 16.16
    vx_put_be32(out + 32, 0x00480000);
    vx_put_be16(out + 40, 1); // frame count
    size_t n = compressor_name ? strlen(compressor_name) : 0;
    if (n > 31)
        n = 31;
    out[42] = (u8)n; // a Pascal string in 32 bytes
    if (n)
        memcpy(out + 43, compressor_name, n);
    vx_put_be16(out + 74, 24);     // depth
    vx_put_be16(out + 76, 0xFFFF); // no colour table
}

namespace
{

// Slots of the parameter sets, in the order the records list them.
enum { SLOT_VPS, SLOT_SPS, SLOT_PPS, N_SLOTS };

// The record fields read from the parameter sets.
struct H264Fields {
    u8 profile_idc, compatibility, level_idc;
    u8 chroma_format_idc, bit_depth_luma_minus8, bit_depth_chroma_minus8;
    int chroma_444; // for the PPS: six more 8x8 scaling lists
};
struct HevcFields {
    HevcProfile general;
    u32 min_spatial_segmentation_idc;
    u8 chroma_format_idc, bit_depth_luma_minus8, bit_depth_chroma_minus8;
    u8 num_temporal_layers, temporal_id_nested;
    int have_pps_tools;
    u8 entropy_coding_sync, tiles;
};

// The largest NAL unit the records' 16-bit lengths hold.
constexpr u64 MAX_SET_BYTES = 0xFFFF;

} // namespace

struct QtmuxCodecConfig {
    int hevc;
    u8 *nal[N_SLOTS];
    u32 nal_bytes[N_SLOTS];
    H264Fields avc;
    HevcFields hvc;
};

QtmuxCodecConfig *qtmux_codec_config_create(int hevc)
{
    QtmuxCodecConfig *cfg = new (std::nothrow) QtmuxCodecConfig();
    if (cfg)
        cfg->hevc = hevc != 0;
    return cfg;
}

void qtmux_codec_config_free(QtmuxCodecConfig *cfg)
{
    if (!cfg)
        return;
    for (u8 *p : cfg->nal)
        free(p);
    delete cfg;
}

u32 qtmux_codec_config_type(const QtmuxCodecConfig *cfg)
{
    return cfg && cfg->hevc ? qtmux_fourcc("hvcC") : qtmux_fourcc("avcC");
}

namespace
{

// Reads one H.264 set into the fields: 0, QTMUX_ERR_PARAM, QTMUX_ERR_MEMORY.
int read_h264(QtmuxCodecConfig *cfg, int slot, const u8 *rbsp, u32 n)
{
    if (slot == SLOT_SPS) {
        H264Sps *sps = (H264Sps *)malloc(sizeof *sps);
        if (!sps)
            return QTMUX_ERR_MEMORY;
        int rc = ps_h264_sps_parse(rbsp, n, sps);
        if (rc == 0) {
            H264Fields *f = &cfg->avc;
            f->profile_idc = sps->profile_idc;
            f->compatibility = (u8)(sps->constraint_set0_flag << 7 | sps->constraint_set1_flag << 6 |
                                    sps->constraint_set2_flag << 5 | sps->constraint_set3_flag << 4 |
                                    sps->constraint_set4_flag << 3 | sps->constraint_set5_flag << 2 |
                                    (sps->reserved_zero_2bits & 3));
            f->level_idc = sps->level_idc;
            // Without the chroma block the stream is 4:2:0 with 8 bits.
            f->chroma_format_idc = sps->chroma_syntax_present ? (u8)sps->chroma_format_idc : 1;
            f->bit_depth_luma_minus8 = (u8)sps->bit_depth_luma_minus8;
            f->bit_depth_chroma_minus8 = (u8)sps->bit_depth_chroma_minus8;
            f->chroma_444 = sps->chroma_syntax_present && sps->chroma_format_idc == 3;
            if (sps->chroma_format_idc > 3 || sps->bit_depth_luma_minus8 > 7 ||
                sps->bit_depth_chroma_minus8 > 7)
                rc = -1;
        }
        free(sps);
        return rc ? QTMUX_ERR_PARAM : 0;
    }
    // The PPS reader needs the SPS only to know whether it is 4:4:4.
    if (!cfg->nal[SLOT_SPS])
        return QTMUX_ERR_PARAM;
    H264Sps *sps = (H264Sps *)calloc(1, sizeof *sps);
    H264Pps *pps = (H264Pps *)calloc(1, sizeof *pps);
    int rc = QTMUX_ERR_MEMORY;
    if (sps && pps) {
        sps->chroma_format_idc = cfg->avc.chroma_444 ? 3 : 1;
        sps->chroma_syntax_present = (u8)cfg->avc.chroma_444;
        rc = ps_h264_pps_parse(rbsp, n, pps, sps) == 0 ? 0 : QTMUX_ERR_PARAM;
        ps_h264_pps_free(pps);
    }
    free(sps);
    free(pps);
    return rc;
}

// Reads one HEVC set into the fields: 0, QTMUX_ERR_PARAM, QTMUX_ERR_MEMORY.
int read_hevc(QtmuxCodecConfig *cfg, int slot, const u8 *rbsp, u32 n)
{
    HevcFields *f = &cfg->hvc;
    if (slot == SLOT_VPS) {
        HevcVps *vps = (HevcVps *)malloc(sizeof *vps);
        if (!vps)
            return QTMUX_ERR_MEMORY;
        int rc = ps_hevc_vps_parse(rbsp, n, vps);
        free(vps);
        return rc ? QTMUX_ERR_PARAM : 0;
    }
    if (slot == SLOT_SPS) {
        HevcSps *sps = (HevcSps *)malloc(sizeof *sps);
        if (!sps)
            return QTMUX_ERR_MEMORY;
        int rc = ps_hevc_sps_parse(rbsp, n, sps);
        if (rc == 0) {
            f->general = sps->profile_tier_level.general;
            const HevcVui *v = &sps->vui;
            f->min_spatial_segmentation_idc =
                sps->vui_parameters_present_flag && v->bitstream_restriction_flag
                    ? v->min_spatial_segmentation_idc
                    : 0;
            f->chroma_format_idc = (u8)sps->chroma_format_idc;
            f->bit_depth_luma_minus8 = (u8)sps->bit_depth_luma_minus8;
            f->bit_depth_chroma_minus8 = (u8)sps->bit_depth_chroma_minus8;
            f->num_temporal_layers = (u8)(sps->sps_max_sub_layers_minus1 + 1);
            f->temporal_id_nested = sps->sps_temporal_id_nesting_flag;
            // The record's fields are 12, 2 and 3 bits wide.
            if (f->min_spatial_segmentation_idc > 4095 || sps->chroma_format_idc > 3 ||
                sps->bit_depth_luma_minus8 > 7 || sps->bit_depth_chroma_minus8 > 7)
                rc = -1;
        }
        free(sps);
        return rc ? QTMUX_ERR_PARAM : 0;
    }
    HevcPps *pps = (HevcPps *)malloc(sizeof *pps);
    if (!pps)
        return QTMUX_ERR_MEMORY;
    int rc = ps_hevc_pps_parse(rbsp, n, pps);
    if (rc == 0) {
        f->have_pps_tools = 1;
        f->entropy_coding_sync = pps->entropy_coding_sync_enabled_flag;
        f->tiles = pps->tiles_enabled_flag;
    }
    free(pps);
    return rc ? QTMUX_ERR_PARAM : 0;
}

// The slot of a NAL unit, or -1 when it is no parameter set of the codec.
int slot_of(int hevc, const u8 *nal)
{
    if (hevc) {
        int type = (nal[0] >> 1) & 63;
        return type == 32 ? SLOT_VPS : type == 33 ? SLOT_SPS : type == 34 ? SLOT_PPS : -1;
    }
    int type = nal[0] & 31;
    return type == 7 ? SLOT_SPS : type == 8 ? SLOT_PPS : -1;
}

} // namespace

int qtmux_codec_config_append(QtmuxCodecConfig *cfg, const u8 *nal, u64 length)
{
    u32 head = cfg && cfg->hevc ? 2 : 1;
    if (!cfg || !nal || length <= head)
        return QTMUX_ERR_PARAM;
    if (length > MAX_SET_BYTES)
        return QTMUX_ERR_LIMIT;
    int slot = slot_of(cfg->hevc, nal);
    if (slot < 0 || cfg->nal[slot])
        return QTMUX_ERR_PARAM;
    size_t n = 0;
    u8 *rbsp = annexb_unescape_rbsp(nal + head, (size_t)(length - head), &n);
    if (!rbsp)
        return QTMUX_ERR_MEMORY;
    // Read into a copy, so that a refused set leaves the fields as they were.
    QtmuxCodecConfig trial = *cfg;
    int rc = cfg->hevc ? read_hevc(&trial, slot, rbsp, (u32)n) : read_h264(&trial, slot, rbsp, (u32)n);
    free(rbsp);
    if (rc)
        return rc;
    u8 *copy = (u8 *)malloc((size_t)length);
    if (!copy)
        return QTMUX_ERR_MEMORY;
    memcpy(copy, nal, (size_t)length);
    trial.nal[slot] = copy;
    trial.nal_bytes[slot] = (u32)length;
    *cfg = trial;
    return 0;
}

namespace
{

// One set with its 16-bit length.
void put_set(QtBuf *r, const QtmuxCodecConfig *cfg, int slot)
{
    put16(r, (u16)cfg->nal_bytes[slot]);
    put_bytes(r, cfg->nal[slot], cfg->nal_bytes[slot]);
}

void avcc(QtBuf *r, const QtmuxCodecConfig *cfg)
{
    const H264Fields *f = &cfg->avc;
    put8(r, 1); // configurationVersion
    put8(r, f->profile_idc);
    put8(r, f->compatibility);
    put8(r, f->level_idc);
    put8(r, 0xFC | 3); // lengthSizeMinusOne: 4-byte lengths
    put8(r, 0xE0 | 1); // one SPS
    put_set(r, cfg, SLOT_SPS);
    put8(r, 1); // one PPS
    put_set(r, cfg, SLOT_PPS);
    // The High profiles carry the chroma format and bit depths.
    u8 p = f->profile_idc;
    if (p == 100 || p == 110 || p == 122 || p == 144) {
        put8(r, 0xFC | f->chroma_format_idc);
        put8(r, 0xF8 | f->bit_depth_luma_minus8);
        put8(r, 0xF8 | f->bit_depth_chroma_minus8);
        put8(r, 0); // no SPS extensions
    }
}

void hvcc(QtBuf *r, const QtmuxCodecConfig *cfg)
{
    const HevcFields *f = &cfg->hvc;
    const HevcProfile &g = f->general;
    put8(r, 1); // configurationVersion
    put8(r, (u32)(g.profile_space & 3) << 6 | (u32)(g.tier_flag & 1) << 5 | (g.profile_idc & 31));
    put32(r, g.profile_compatibility_flags);
    // 48 constraint indicator bits: the four source flags, then the 44 bits
    // kept as read.
    u64 constraints = (u64)(g.progressive_source_flag & 1) << 47 |
                      (u64)(g.interlaced_source_flag & 1) << 46 |
                      (u64)(g.non_packed_constraint_flag & 1) << 45 |
                      (u64)(g.frame_only_constraint_flag & 1) << 44 |
                      (g.constraint_bits & ((1ull << 44) - 1));
    u8 c[6];
    for (int i = 0; i < 6; i++)
        c[i] = (u8)(constraints >> (40 - 8 * i));
    put_bytes(r, c, 6);
    put8(r, g.level_idc);
    put16(r, 0xF000 | f->min_spatial_segmentation_idc);
    // Parallelism: unknown without segmentation limits, else what the PPS
    // enables (both: mixed).
    u32 parallelism = 0;
    if (f->min_spatial_segmentation_idc && f->have_pps_tools)
        parallelism = f->entropy_coding_sync && f->tiles ? 0
                      : f->entropy_coding_sync        ? 3
                      : f->tiles                      ? 2
                                                      : 1;
    put8(r, 0xFC | parallelism);
    put8(r, 0xFC | f->chroma_format_idc);
    put8(r, 0xF8 | f->bit_depth_luma_minus8);
    put8(r, 0xF8 | f->bit_depth_chroma_minus8);
    put16(r, 0); // avgFrameRate: not given
    // constantFrameRate 0, numTemporalLayers, temporalIdNested,
    // lengthSizeMinusOne 3.
    put8(r, (u32)(f->num_temporal_layers & 7) << 3 | (u32)(f->temporal_id_nested & 1) << 2 | 3);
    put8(r, 3); // arrays: VPS, SPS, PPS
    static const u8 types[N_SLOTS] = {32, 33, 34};
    for (int slot = 0; slot < N_SLOTS; slot++) {
        put8(r, 0x80 | types[slot]); // array_completeness 1
        put16(r, 1);
        put_set(r, cfg, slot);
    }
}

} // namespace

int qtmux_codec_config_record(const QtmuxCodecConfig *cfg, u8 **out, u32 *n_out)
{
    if (!out || !n_out)
        return QTMUX_ERR_PARAM;
    *out = nullptr;
    *n_out = 0;
    if (!cfg || !cfg->nal[SLOT_SPS] || !cfg->nal[SLOT_PPS] || (cfg->hevc && !cfg->nal[SLOT_VPS]))
        return QTMUX_ERR_PARAM;
    QtBuf r;
    if (cfg->hevc)
        hvcc(&r, cfg);
    else
        avcc(&r, cfg);
    if (r.err) {
        free(r.p);
        return r.err;
    }
    // Three sets of at most 65,535 bytes each: the record fits 32 bits.
    *out = r.p;
    *n_out = (u32)r.n;
    return 0;
}

u32 qtmux_add_video_entry(QtmuxRoot *root, u32 track_ID, const QtmuxVideoDesc *d)
{
    if (!root || root->finished || !d || !d->config || !d->config_size || d->width == 0 ||
        d->height == 0 || d->width > 0xFFFF || d->height > 0xFFFF)
        return 0;
    QtmuxTrack *t = qtmux_find_track(root, track_ID);
    // The record box and the fixed children must fit the entry's 32-bit size.
    const u32 fixed = 8 + QTMUX_VISUAL_HEAD_BYTES + 8 + 19 + 16;
    if (!t || d->config_size > UINT32_MAX - fixed)
        return 0;
    u32 size = fixed + d->config_size;
    u8 *e = (u8 *)malloc(size);
    if (!e)
        return 0;
    vx_put_be32(e, size);
    vx_put_be32(e + 4, d->format);
    qtmux_visual_head(e + 8, (u16)d->width, (u16)d->height, d->compressor_name);
    u8 *at = e + 8 + QTMUX_VISUAL_HEAD_BYTES;
    vx_put_be32(at, 8 + d->config_size);
    vx_put_be32(at + 4, d->config_type);
    memcpy(at + 8, d->config, d->config_size);
    at += 8 + d->config_size;
    // Colour: primaries, transfer, matrix, then the full-range flag in the
    // top bit of the last byte.
    vx_put_be32(at, 19);
    vx_put_be32(at + 4, qtmux_fourcc("colr"));
    vx_put_be32(at + 8, qtmux_fourcc("nclx"));
    vx_put_be16(at + 12, d->primaries);
    vx_put_be16(at + 14, d->transfer);
    vx_put_be16(at + 16, d->matrix);
    at[18] = d->full_range ? 0x80 : 0;
    at += 19;
    vx_put_be32(at, 16); // square pixels
    vx_put_be32(at + 4, qtmux_fourcc("pasp"));
    vx_put_be32(at + 8, 1);
    vx_put_be32(at + 12, 1);
    return qtmux_take_entry(t, e, size);
}
