// The packet rewriter: one pass over each packet, copying units behind
// 4-byte start codes into a buffer kept across packets (it only grows), with
// the SPS replaced by its patched copy (re-made only when the SPS bytes
// change) and the HDR SEI unit put once in front of the first picture data
// of a packet that carries an SPS.
#include "encoders/annexb/annexb_rewrite.h"

#include <cstdlib>
#include <cstring>

#include "core/base/vx_base.h"
#include "encoders/annexb/annexb.h"
#include "encoders/annexb/annexb_scan.h"
#include "encoders/bits/emulation.h"
#include "encoders/paramsets/ps_h264.h"
#include "encoders/paramsets/ps_hevc.h"

// SEI payload types and sizes the rewriter writes.
constexpr int kSeiMastering = 137;  // mastering_display_colour_volume
constexpr int kSeiMasteringBytes = 24;
constexpr int kSeiLightLevel = 144;  // content_light_level_info
constexpr int kSeiLightLevelBytes = 4;

static int (*g_alloc_hook)(size_t) = nullptr;

void annexb_rewriter_set_alloc_hook(int (*hook)(size_t bytes))
{
    g_alloc_hook = hook;
}

static bool alloc_allowed(size_t n)
{
    return !g_alloc_hook || g_alloc_hook(n);
}

static void *rw_malloc(size_t n)
{
    return alloc_allowed(n) ? malloc(n ? n : 1) : nullptr;
}

static void *rw_calloc(size_t n)
{
    return alloc_allowed(n) ? calloc(1, n ? n : 1) : nullptr;
}

static void *rw_realloc(void *p, size_t n)
{
    return alloc_allowed(n) ? realloc(p, n) : nullptr;
}

static void put_be(uint8_t *p, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        p[i] = (uint8_t)(v >> (8 * (bytes - 1 - i)));
}

int annexb_write_sei_message(BitWriter *w, int payload_type, const uint8_t *payload, int payload_size)
{
    if (!w || payload_type < 0 || payload_type > 254 || payload_size < 0 || payload_size > 254 ||
        (payload_size > 0 && !payload) || w->position % 8 != 0)
        return -1;
    bits_put_u(w, (uint32_t)payload_type, 8);
    bits_put_u(w, (uint32_t)payload_size, 8);
    for (int i = 0; i < payload_size; i++)
        bits_put_u(w, payload[i], 8);
    return w->error ? -1 : 0;
}

// The HDR SEI unit of the colour: header (06, or 4E 01 for a prefix SEI
// with nuh_temporal_id_plus1 1), then the escaped RBSP. Null when memory
// runs out.
static uint8_t *build_sei(int hevc, const StreamColour *c, uint64_t *length_out)
{
    BitWriter w;
    if (bits_writer_init(&w, 64) < 0)
        return nullptr;
    bool ok = true;
    if (c->has_mastering) {
        uint8_t p[kSeiMasteringBytes];
        for (int i = 0; i < 3; i++) {
            put_be(p + 4 * i, c->display_x[i], 2);
            put_be(p + 4 * i + 2, c->display_y[i], 2);
        }
        put_be(p + 12, c->white_x, 2);
        put_be(p + 14, c->white_y, 2);
        put_be(p + 16, c->max_luminance, 4);
        put_be(p + 20, c->min_luminance, 4);
        ok = annexb_write_sei_message(&w, kSeiMastering, p, kSeiMasteringBytes) == 0;
    }
    if (ok && c->has_light_level) {
        uint8_t p[kSeiLightLevelBytes];
        put_be(p, c->max_cll, 2);
        put_be(p + 2, c->max_fall, 2);
        ok = annexb_write_sei_message(&w, kSeiLightLevel, p, kSeiLightLevelBytes) == 0;
    }
    bits_put_trailing(&w);
    uint32_t rbsp_length = 0;
    uint8_t *rbsp = ok ? bits_writer_finish(&w, &rbsp_length) : nullptr;
    if (!ok)
        bits_writer_free(&w);
    size_t esc_length = 0;
    uint8_t *esc = rbsp ? annexb_escape_rbsp(rbsp, rbsp_length, &esc_length) : nullptr;
    free(rbsp);
    int header = hevc ? 2 : 1;
    uint8_t *nal = esc ? (uint8_t *)rw_malloc(esc_length + (size_t)header) : nullptr;
    if (nal) {
        if (hevc) {
            nal[0] = (uint8_t)(NAL_HEVC_SEI_PREFIX << 1);
            nal[1] = 1;
        } else {
            nal[0] = NAL_H264_SEI;
        }
        memcpy(nal + header, esc, esc_length);
        *length_out = esc_length + (uint64_t)header;
    }
    free(esc);
    return nal;
}

AnnexbRewriter *annexb_rewriter_create(int hevc, const StreamColour *colour)
{
    if (!colour)
        return nullptr;
    AnnexbRewriter *rw = (AnnexbRewriter *)rw_calloc(sizeof(AnnexbRewriter));
    if (!rw)
        return nullptr;
    rw->hevc = hevc ? 1 : 0;
    rw->colour = *colour;
    if (colour->has_mastering || colour->has_light_level) {
        rw->sei = build_sei(rw->hevc, colour, &rw->sei_length);
        if (!rw->sei) {
            annexb_rewriter_free(rw);
            return nullptr;
        }
    }
    return rw;
}

void annexb_rewriter_free(AnnexbRewriter *rw)
{
    if (!rw)
        return;
    free(rw->sps_in);
    free(rw->sps_patched);
    free(rw->sei);
    free(rw->out);
    free(rw);
}

const char *annexb_rewriter_message(const AnnexbRewriter *rw)
{
    return rw ? rw->message : "";
}

int annexb_rewriter_sei_placed(const AnnexbRewriter *rw)
{
    return rw ? rw->sei_placed : 0;
}

// Sets the colour fields of a parsed SPS's VUI; an SPS without VUI gets one
// that holds only the video signal type and the colour description.
template <typename V>
static void set_colour(uint8_t *vui_present, V *vui, uint8_t V::*matrix, const StreamColour *c)
{
    if (!*vui_present) {
        memset(vui, 0, sizeof(*vui));
        *vui_present = 1;
    }
    vui->video_signal_type_present_flag = 1;
    vui->video_format = 5;  // unspecified
    vui->video_full_range_flag = (uint8_t)(c->full_range & 0xFF);
    vui->colour_description_present_flag = 1;
    vui->colour_primaries = (uint8_t)(c->primaries & 0xFF);
    vui->transfer_characteristics = (uint8_t)(c->transfer & 0xFF);
    vui->*matrix = (uint8_t)(c->matrix & 0xFF);
}

// Parses the RBSP with the codec's SPS reader, patches the colour and writes
// it again; null with a message.
template <typename Sps, typename V>
static uint8_t *repatch(const uint8_t *rbsp, uint32_t n, const StreamColour *colour,
                        int (*parse)(const uint8_t *, uint32_t, Sps *), uint8_t *(*write)(const Sps *, uint32_t *),
                        V Sps::*vui, uint8_t V::*matrix, const char *codec, uint32_t *length_out, char *err, int errlen)
{
    Sps *rec = (Sps *)rw_calloc(sizeof(Sps));
    if (!rec || parse(rbsp, n, rec) < 0) {
        free(rec);
        vx_err(err, errlen, "%s SPS not parsed", codec);
        return nullptr;
    }
    if (colour)
        set_colour(&rec->vui_parameters_present_flag, &(rec->*vui), matrix, colour);
    uint8_t *out = write(rec, length_out);
    free(rec);
    if (!out)
        vx_err(err, errlen, "SPS not serialized");
    return out;
}

uint8_t *annexb_patch_sps_colour(int hevc, const StreamColour *colour, const uint8_t *sps, uint32_t length,
                                 uint32_t *length_out, char *err, int errlen)
{
    if (length_out)
        *length_out = 0;
    uint32_t header = hevc ? 2 : 1;
    if (!sps || length <= header) {
        vx_err(err, errlen, "SPS too short");
        return nullptr;
    }
    if (!length_out) {
        vx_err(err, errlen, "SPS not serialized");
        return nullptr;
    }
    size_t n = 0;
    uint8_t *rbsp = annexb_unescape_rbsp(sps + header, length - header, &n);
    if (!rbsp) {
        vx_err(err, errlen, "out of memory");
        return nullptr;
    }
    uint32_t written = 0;
    uint8_t *patched = hevc ? repatch(rbsp, (uint32_t)n, colour, ps_hevc_sps_parse, ps_hevc_sps_write, &HevcSps::vui,
                                      &HevcVui::matrix_coeffs, "HEVC", &written, err, errlen)
                            : repatch(rbsp, (uint32_t)n, colour, ps_h264_sps_parse, ps_h264_sps_write, &H264Sps::vui,
                                      &H264Vui::matrix_coefficients, "H.264", &written, err, errlen);
    free(rbsp);
    if (!patched)
        return nullptr;
    size_t esc_length = 0;
    uint8_t *esc = annexb_escape_rbsp(patched, written, &esc_length);
    free(patched);
    uint8_t *nal = nullptr;
    if (esc && esc_length <= UINT32_MAX - header)
        nal = (uint8_t *)rw_malloc(esc_length + header);
    if (!nal) {
        free(esc);
        vx_err(err, errlen, "out of memory");
        return nullptr;
    }
    memcpy(nal, sps, header);
    memcpy(nal + header, esc, esc_length);
    free(esc);
    *length_out = (uint32_t)esc_length + header;
    return nal;
}

// Appends a 4-byte start code and n bytes to the output, growing it to
// (needed x 3 / 2) + 4096 bytes when it would overflow. False when memory
// runs out.
static bool append_unit(AnnexbRewriter *rw, uint64_t *used, const uint8_t *data, uint64_t n)
{
    static const uint8_t kStart[4] = {0, 0, 0, 1};
    uint64_t need = *used + 4 + n;  // used and n are bounded by memory that exists
    if (need > rw->out_capacity) {
        if (need > (UINT64_MAX - 4096) / 3 || need * 3 / 2 + 4096 > SIZE_MAX)
            return false;
        uint64_t cap = need * 3 / 2 + 4096;
        uint8_t *grown = (uint8_t *)rw_realloc(rw->out, (size_t)cap);
        if (!grown)
            return false;
        rw->out = grown;
        rw->out_capacity = cap;
    }
    memcpy(rw->out + *used, kStart, 4);
    memcpy(rw->out + *used + 4, data, (size_t)n);
    *used = need;
    return true;
}

// The patched copy of this SPS unit: the cached one when the bytes are those
// of the cached input, else a new patch that replaces the cache. False with
// the message set; the cache is then unchanged, except after a failed copy
// of the input, which leaves it empty.
static bool patched_sps(AnnexbRewriter *rw, const NalUnit *nal)
{
    if (rw->sps_in && rw->sps_in_length == nal->length && memcmp(rw->sps_in, nal->data, (size_t)nal->length) == 0)
        return true;
    if (nal->length > UINT32_MAX) {
        vx_err(rw->message, sizeof rw->message, "%s SPS not parsed", rw->hevc ? "HEVC" : "H.264");
        return false;
    }
    uint32_t n = 0;
    uint8_t *patched = annexb_patch_sps_colour(rw->hevc, &rw->colour, nal->data, (uint32_t)nal->length, &n,
                                               rw->message, (int)sizeof rw->message);
    if (!patched)
        return false;
    uint8_t *copy = (uint8_t *)rw_malloc((size_t)nal->length);
    free(rw->sps_in);
    free(rw->sps_patched);
    rw->sps_in = rw->sps_patched = nullptr;
    rw->sps_in_length = rw->sps_patched_length = 0;
    if (!copy) {
        free(patched);
        vx_err(rw->message, sizeof rw->message, "out of memory");
        return false;
    }
    memcpy(copy, nal->data, (size_t)nal->length);
    rw->sps_in = copy;
    rw->sps_in_length = (uint32_t)nal->length;
    rw->sps_patched = patched;
    rw->sps_patched_length = n;
    return true;
}

static bool is_picture_data(int hevc, int type)
{
    return hevc ? type >= 0 && type < 32 : type >= 1 && type <= 5;
}

int annexb_rewrite_packet(AnnexbRewriter *rw, const uint8_t *packet, uint64_t length, const uint8_t **out_data,
                          uint64_t *out_length)
{
    if (out_length)
        *out_length = 0;
    if (out_data)
        *out_data = nullptr;
    if (!rw)
        return -1;
    rw->message[0] = 0;
    rw->sei_placed = 0;
    if (!out_data || !out_length || (!packet && length)) {
        vx_err(rw->message, sizeof rw->message, "no packet");
        return -1;
    }
    const int sps_type = rw->hevc ? NAL_HEVC_SPS : NAL_H264_SPS;
    bool sps_seen = false;
    uint64_t used = 0;
    uint64_t pos = 0, start = 0;
    while (annexb_unit_start(packet, length, pos, &start)) {
        // A unit that goes out as it came is copied behind its start code
        // while its end is looked for, when it fits the buffer as it is; an
        // SPS, and the picture data the SEI goes in front of, take the
        // steps below whole.
        const NalUnit head = {packet + start, length - start};
        const int first = annexb_nal_type(rw->hevc, &head);
        const bool sei_due = is_picture_data(rw->hevc, first) && sps_seen && !rw->sei_placed && rw->sei;
        const bool direct = first >= 0 && first != sps_type && !sei_due && rw->out_capacity >= used + 4;
        int copied = 0;
        const uint64_t end = annexb_unit_end(packet, length, start, direct ? rw->out + used + 4 : nullptr,
                                             direct ? rw->out_capacity - used - 4 : 0, &copied);
        pos = end;
        const NalUnit nal = {packet + start, end - start};
        if (nal.length == 0)
            continue;
        if (copied) {
            static const uint8_t kStart[4] = {0, 0, 0, 1};
            memcpy(rw->out + used, kStart, 4);
            used += 4 + nal.length;
            continue;
        }
        int type = annexb_nal_type(rw->hevc, &nal);
        bool ok = true;
        if (is_picture_data(rw->hevc, type) && sps_seen && !rw->sei_placed && rw->sei) {
            ok = append_unit(rw, &used, rw->sei, rw->sei_length);
            rw->sei_placed = ok;
        }
        if (ok && type == sps_type) {
            if (!patched_sps(rw, &nal)) {
                rw->sei_placed = 0;
                return -1;
            }
            ok = append_unit(rw, &used, rw->sps_patched, rw->sps_patched_length);
            sps_seen = true;
        } else if (ok) {
            ok = append_unit(rw, &used, nal.data, nal.length);
        }
        if (!ok) {
            rw->sei_placed = 0;
            vx_err(rw->message, sizeof rw->message, "out of memory");
            return -1;
        }
    }
    *out_data = rw->out;
    *out_length = used;
    return 0;
}

int annexb_sps_roundtrip_check(int hevc, const uint8_t *packet, uint64_t length)
{
    const int sps_type = hevc ? NAL_HEVC_SPS : NAL_H264_SPS;
    uint64_t pos = 0;
    NalUnit nal;
    while (annexb_next_nal(packet, length, &pos, &nal)) {
        if (nal.length == 0 || annexb_nal_type(hevc, &nal) != sps_type)
            continue;
        if (nal.length > UINT32_MAX)
            return -1;
        char message[128];
        uint32_t n = 0;
        uint8_t *out = annexb_patch_sps_colour(hevc, nullptr, nal.data, (uint32_t)nal.length, &n, message,
                                               (int)sizeof message);
        if (!out)
            return -1;
        int same = n == nal.length && memcmp(out, nal.data, n) == 0;
        free(out);
        return same ? 1 : 0;
    }
    return -1;
}
