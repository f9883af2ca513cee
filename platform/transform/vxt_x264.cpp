// The H.264 engine of the software transform: libx264, High profile, NV12
// input, Annex-B output with the parameter sets before every key frame.
#include <cstdint>

#include <x264.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/transform/vxt_soft.h"

namespace {

struct X264 {
    x264_t *enc;
    x264_param_t param;
    int width, height;
};

int clamp_kbps(uint64_t bps)
{
    uint64_t k = bps / 1000;
    return k > INT_MAX ? INT_MAX : k < 1 ? 1 : (int)k;
}

int32_t x264_open(const VxtSoftConfig *c, void **out)
{
    X264 *e = (X264 *)calloc(1, sizeof *e);
    if (!e)
        return VXT_E_OUTOFMEMORY;
    if (vxt_x264_fill_params(c, &e->param) < 0 || !(e->enc = x264_encoder_open(&e->param))) {
        free(e);
        return VXT_E_INVALIDARG;
    }
    x264_encoder_parameters(e->enc, &e->param);
    e->width = c->width;
    e->height = c->height;
    *out = e;
    return VXT_OK;
}

int32_t x264_run(void *engine, const uint8_t *frame, int64_t pts, VxtSoftPacket *out)
{
    X264 *e = (X264 *)engine;
    x264_nal_t *nals = nullptr;
    int n_nal = 0;
    x264_picture_t pic_out;
    x264_picture_init(&pic_out);
    int bytes;
    if (frame) {
        x264_picture_t pic;
        x264_picture_init(&pic);
        pic.img.i_csp = X264_CSP_NV12;
        pic.img.i_plane = 2;
        // x264 reads the planes only; its type wants them writable.
        pic.img.plane[0] = (uint8_t *)frame;
        pic.img.plane[1] = (uint8_t *)frame + (size_t)e->width * e->height;
        pic.img.i_stride[0] = pic.img.i_stride[1] = e->width;
        pic.i_pts = pts;
        bytes = x264_encoder_encode(e->enc, &nals, &n_nal, &pic, &pic_out);
    } else {
        // Draining: x264 may hand out nothing for a call while it still holds pictures.
        do {
            if (x264_encoder_delayed_frames(e->enc) <= 0)
                return 0;
            bytes = x264_encoder_encode(e->enc, &nals, &n_nal, nullptr, &pic_out);
        } while (bytes == 0);
    }
    if (bytes < 0)
        return VXT_E_FAIL;
    if (bytes == 0 || n_nal <= 0)
        return 0;
    // The units of one picture lie one after another from the first payload.
    out->data = nals[0].p_payload;
    out->size = (size_t)bytes;
    out->pts = pic_out.i_pts;
    out->dts = pic_out.i_dts;
    out->key = pic_out.b_keyframe != 0;
    return 1;
}

void x264_close(void *engine)
{
    X264 *e = (X264 *)engine;
    if (e && e->enc)
        x264_encoder_close(e->enc);
    free(e);
}

void x264_rate(void *engine, char *buf, size_t n)
{
    const x264_param_t *p = &((X264 *)engine)->param;
    switch (p->rc.i_rc_method) {
    case X264_RC_CRF: snprintf(buf, n, "crf %d", (int)p->rc.f_rf_constant); break;
    case X264_RC_CQP: snprintf(buf, n, "cqp %d", p->rc.i_qp_constant); break;
    default:
        snprintf(buf, n, "abr %d kbit/s vbv %d kbit/s", p->rc.i_bitrate, p->rc.i_vbv_max_bitrate);
        break;
    }
    size_t k = strlen(buf);
    snprintf(buf + k, n - k, "; B %d; GOP %d", p->i_bframe, p->i_keyint_max);
}

const VxtSoftEngine kX264 = {"libx264 H.264 Encoder", VXT_CODEC_H264, 2, x264_open, x264_run, x264_close, x264_rate};

} // namespace

int vxt_x264_fill_params(const VxtSoftConfig *c, x264_param_t *p)
{
    if (x264_param_default_preset(p, "fast", c->low_latency ? "zerolatency" : nullptr) < 0)
        return -1;
    p->i_log_level = X264_LOG_NONE;
    p->i_width = c->width;
    p->i_height = c->height;
    p->i_csp = X264_CSP_NV12;
    p->i_bitdepth = 8;
    p->i_fps_num = c->fps_num;
    p->i_fps_den = c->fps_den;
    // Times pass through in 100-ns units; the rate control works from the fps.
    p->b_vfr_input = 0;
    p->i_timebase_num = 1;
    p->i_timebase_den = 10000000;
    p->b_annexb = 1;
    p->b_repeat_headers = 1;
    p->b_open_gop = 0;
    if (c->gop > 0)
        p->i_keyint_max = c->gop;
    // A B-frame count asked for is kept, not adapted to the content.
    if (c->bframes >= 0) {
        p->i_bframe = c->bframes;
        p->i_bframe_adaptive = X264_B_ADAPT_NONE;
    }
    if (c->low_latency)
        p->i_bframe = 0;
    p->vui.i_sar_width = 1;
    p->vui.i_sar_height = 1;
    p->vui.b_fullrange = c->full_range;
    p->vui.i_colorprim = (int)c->primaries;
    p->vui.i_transfer = (int)c->transfer;
    p->vui.i_colmatrix = (int)c->matrix;
    switch (c->rate) {
    case VXT_SOFT_CRF:
        p->rc.i_rc_method = X264_RC_CRF;
        if (c->crf >= 0)
            p->rc.f_rf_constant = (float)c->crf;
        break;
    case VXT_SOFT_CQP:
        p->rc.i_rc_method = X264_RC_CQP;
        p->rc.i_qp_constant = c->qp;
        break;
    case VXT_SOFT_ABR:
        // kbit/s fields: the 64-bit rates are clamped to them.
        p->rc.i_rc_method = X264_RC_ABR;
        p->rc.i_bitrate = clamp_kbps(c->bitrate_bps);
        p->rc.i_vbv_max_bitrate = clamp_kbps(c->vbv_max_bps);
        p->rc.i_vbv_buffer_size = p->rc.i_vbv_max_bitrate;
        break;
    }
    return x264_param_apply_profile(p, "high") < 0 ? -1 : 0;
}

const VxtSoftEngine *vxt_x264_engine(void)
{
    // One small encoder proves the library opens.
    x264_param_t p;
    if (x264_param_default_preset(&p, "ultrafast", nullptr) < 0)
        return nullptr;
    p.i_log_level = X264_LOG_NONE;
    p.i_width = p.i_height = 64;
    p.i_csp = X264_CSP_NV12;
    p.i_threads = 1;
    x264_t *enc = x264_encoder_open(&p);
    if (!enc)
        return nullptr;
    x264_encoder_close(enc);
    return &kX264;
}
