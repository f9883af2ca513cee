// The HEVC engine of the software transform: libx265 through x265_api_get
// (8 bits for Main, 10 bits for Main 10). NV12 and P010 come in
// semi-planar and are split into the planes libx265 reads, P010 shifted
// down to 10-bit codes. Output: Annex-B, parameter sets before every key
// frame, closed GOPs, and no SEI of the library's own (no version, HDR,
// hash or timing SEI), so that later stages find only what they add.
#include <x265.h>

#include <pthread.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/transform/vxt_soft.h"

namespace {

struct X265 {
    const x265_api *api;
    x265_param *param;
    x265_encoder *enc;
    x265_picture *pic;
    int width, height, ten_bit;
    void *planes; // Y, Cb, Cr planes of one picture (8- or 16-bit samples)
    uint8_t *out; // the units of the last packet
    size_t out_cap;
};

// libx265 keeps the coding-tree-unit size of the first open encoder for the
// whole process until its global state is cleaned up, which is allowed only
// while no encoder is open: the open encoders are counted, and the last
// close cleans up, so that the next stream may take another size.
pthread_mutex_t g_open_lock = PTHREAD_MUTEX_INITIALIZER;
int g_n_open;

int clamp_kbps(uint64_t bps)
{
    uint64_t k = bps / 1000;
    return k > INT_MAX ? INT_MAX : k < 1 ? 1 : (int)k;
}

void x265_close(void *engine)
{
    X265 *e = (X265 *)engine;
    if (!e)
        return;
    if (e->pic)
        e->api->picture_free(e->pic);
    pthread_mutex_lock(&g_open_lock);
    if (e->enc)
        e->api->encoder_close(e->enc);
    if (e->param)
        e->api->param_free(e->param);
    if (e->enc && --g_n_open == 0)
        e->api->cleanup();
    pthread_mutex_unlock(&g_open_lock);
    free(e->planes);
    free(e->out);
    free(e);
}

int32_t x265_open(const VxtSoftConfig *c, void **out)
{
    const x265_api *api = x265_api_get(c->ten_bit ? 10 : 8);
    if (!api)
        return VXT_E_UNSUPPORTED;
    X265 *e = (X265 *)calloc(1, sizeof *e);
    if (!e)
        return VXT_E_OUTOFMEMORY;
    e->api = api;
    e->width = c->width;
    e->height = c->height;
    e->ten_bit = c->ten_bit;
    size_t bytes = (size_t)c->width * c->height * 3 / 2 * (c->ten_bit ? 2 : 1);
    e->planes = malloc(bytes);
    x265_param *p = e->param = api->param_alloc();
    if (!e->planes || !p) {
        x265_close(e);
        return VXT_E_OUTOFMEMORY;
    }
    if (vxt_x265_fill_params(c, api, p) < 0) {
        x265_close(e);
        return VXT_E_INVALIDARG;
    }
    pthread_mutex_lock(&g_open_lock);
    e->enc = api->encoder_open(p);
    g_n_open += e->enc != nullptr;
    pthread_mutex_unlock(&g_open_lock);
    if (!e->enc || !(e->pic = api->picture_alloc())) {
        x265_close(e);
        return VXT_E_INVALIDARG;
    }
    api->encoder_parameters(e->enc, p);
    api->picture_init(p, e->pic);
    int bps = c->ten_bit ? 2 : 1;
    size_t luma = (size_t)c->width * c->height;
    e->pic->colorSpace = X265_CSP_I420;
    e->pic->bitDepth = c->ten_bit ? 10 : 8;
    e->pic->planes[0] = e->planes;
    e->pic->planes[1] = (uint8_t *)e->planes + luma * bps;
    e->pic->planes[2] = (uint8_t *)e->planes + luma * bps + luma / 4 * bps;
    e->pic->stride[0] = c->width * bps;
    e->pic->stride[1] = e->pic->stride[2] = c->width / 2 * bps;
    *out = e;
    return VXT_OK;
}

// Semi-planar to planar: luma as it is (P010: >> 6), chroma pairs apart.
void split(X265 *e, const uint8_t *frame)
{
    size_t luma = (size_t)e->width * e->height, chroma = luma / 4;
    if (!e->ten_bit) {
        uint8_t *y = (uint8_t *)e->planes, *u = y + luma, *v = u + chroma;
        memcpy(y, frame, luma);
        const uint8_t *c = frame + luma;
        for (size_t i = 0; i < chroma; i++) {
            u[i] = c[2 * i];
            v[i] = c[2 * i + 1];
        }
        return;
    }
    uint16_t *y = (uint16_t *)e->planes, *u = y + luma, *v = u + chroma;
    for (size_t i = 0; i < luma; i++) {
        uint16_t s;
        memcpy(&s, frame + 2 * i, 2);
        y[i] = (uint16_t)(s >> 6);
    }
    const uint8_t *c = frame + 2 * luma;
    for (size_t i = 0; i < chroma; i++) {
        uint16_t a, b;
        memcpy(&a, c + 4 * i, 2);
        memcpy(&b, c + 4 * i + 2, 2);
        u[i] = (uint16_t)(a >> 6);
        v[i] = (uint16_t)(b >> 6);
    }
}

int32_t x265_run(void *engine, const uint8_t *frame, int64_t pts, VxtSoftPacket *out)
{
    X265 *e = (X265 *)engine;
    x265_nal *nals = nullptr;
    uint32_t n_nal = 0;
    x265_picture pic_out;
    e->api->picture_init(e->param, &pic_out);
    int got;
    if (frame) {
        split(e, frame);
        e->pic->pts = pts;
        got = e->api->encoder_encode(e->enc, &nals, &n_nal, e->pic, &pic_out);
    } else {
        got = e->api->encoder_encode(e->enc, &nals, &n_nal, nullptr, &pic_out);
    }
    if (got < 0)
        return VXT_E_FAIL;
    if (got == 0 || !n_nal)
        return 0;
    size_t size = 0;
    for (uint32_t i = 0; i < n_nal; i++)
        size += nals[i].sizeBytes;
    if (size > e->out_cap) {
        uint8_t *b = (uint8_t *)realloc(e->out, size);
        if (!b)
            return VXT_E_OUTOFMEMORY;
        e->out = b;
        e->out_cap = size;
    }
    size_t at = 0;
    for (uint32_t i = 0; i < n_nal; i++) {
        memcpy(e->out + at, nals[i].payload, nals[i].sizeBytes);
        at += nals[i].sizeBytes;
    }
    out->data = e->out;
    out->size = size;
    out->pts = pic_out.pts;
    out->dts = pic_out.dts;
    out->key = pic_out.sliceType == X265_TYPE_IDR;
    return 1;
}

void x265_rate(void *engine, char *buf, size_t n)
{
    const x265_param *p = ((X265 *)engine)->param;
    switch (p->rc.rateControlMode) {
    case X265_RC_CRF: snprintf(buf, n, "crf %d", (int)p->rc.rfConstant); break;
    case X265_RC_CQP: snprintf(buf, n, "cqp %d", p->rc.qp); break;
    default: snprintf(buf, n, "abr %d kbit/s vbv %d kbit/s", p->rc.bitrate, p->rc.vbvMaxBitrate); break;
    }
    size_t k = strlen(buf);
    snprintf(buf + k, n - k, "; B %d; GOP %d", p->bframes, p->keyframeMax);
}

const VxtSoftEngine kX265 = {"libx265 HEVC Encoder", VXT_CODEC_HEVC, 16, x265_open, x265_run, x265_close, x265_rate};

} // namespace

int vxt_x265_fill_params(const VxtSoftConfig *c, const x265_api *api, x265_param *p)
{
    if (api->param_default_preset(p, "fast", c->low_latency ? "zerolatency" : nullptr) < 0)
        return -1;
    p->logLevel = X265_LOG_NONE;
    p->sourceWidth = c->width;
    p->sourceHeight = c->height;
    p->internalCsp = X265_CSP_I420;
    p->sourceBitDepth = c->ten_bit ? 10 : 8;
    p->fpsNum = c->fps_num;
    p->fpsDenom = c->fps_den;
    // A picture must hold one coding tree unit: small pictures get smaller ones.
    int side = c->width < c->height ? c->width : c->height;
    uint32_t ctu = side >= 64 ? 64 : side >= 32 ? 32 : 16;
    if (p->maxCUSize > ctu)
        p->maxCUSize = ctu;
    if (p->maxTUSize > ctu)
        p->maxTUSize = ctu;
    p->bAnnexB = 1;
    p->bRepeatHeaders = 1;
    p->bOpenGOP = 0;
    p->bEmitInfoSEI = 0;
    p->bEmitHRDSEI = 0;
    p->bEmitHDRSEI = 0;
    p->bEmitHDR10SEI = 0;
    p->bEmitIDRRecoverySEI = 0;
    p->decodedPictureHashSEI = 0;
    p->bEnableAccessUnitDelimiters = 0;
    if (c->gop > 0) {
        p->keyframeMax = c->gop;
        if (p->keyframeMin > c->gop)
            p->keyframeMin = c->gop;
    }
    // A B-frame count asked for is kept, not adapted to the content.
    if (c->bframes >= 0) {
        p->bframes = c->bframes;
        p->bFrameAdaptive = X265_B_ADAPT_NONE;
    }
    if (c->low_latency)
        p->bframes = 0;
    // The library refuses a run of B-frames as long as its lookahead (15
    // frames in this preset): the lookahead reaches one past it. Without
    // B-frames it stays as it is, none at all for low latency.
    if (p->bframes > 0 && p->lookaheadDepth <= p->bframes)
        p->lookaheadDepth = p->bframes + 1;
    p->vui.aspectRatioIdc = 1; // square pixels
    p->vui.bEnableVideoSignalTypePresentFlag = 1;
    p->vui.videoFormat = 5;    // unspecified
    p->vui.bEnableVideoFullRangeFlag = c->full_range;
    p->vui.bEnableColorDescriptionPresentFlag = 1;
    p->vui.colorPrimaries = (int)c->primaries;
    p->vui.transferCharacteristics = (int)c->transfer;
    p->vui.matrixCoeffs = (int)c->matrix;
    switch (c->rate) {
    case VXT_SOFT_CRF:
        p->rc.rateControlMode = X265_RC_CRF;
        if (c->crf >= 0)
            p->rc.rfConstant = c->crf;
        break;
    case VXT_SOFT_CQP:
        p->rc.rateControlMode = X265_RC_CQP;
        p->rc.qp = c->qp;
        break;
    case VXT_SOFT_ABR:
        p->rc.rateControlMode = X265_RC_ABR;
        p->rc.bitrate = clamp_kbps(c->bitrate_bps);
        p->rc.vbvMaxBitrate = clamp_kbps(c->vbv_max_bps);
        p->rc.vbvBufferSize = p->rc.vbvMaxBitrate;
        break;
    }
    return api->param_apply_profile(p, c->ten_bit ? "main10" : "main") < 0 ? -1 : 0;
}

const VxtSoftEngine *vxt_x265_engine(int *ten_bit_out)
{
    *ten_bit_out = 0;
    const x265_api *api8 = x265_api_get(8);
    if (!api8)
        return nullptr;
    const x265_api *api10 = x265_api_get(10);
    *ten_bit_out = api10 && api10->bit_depth == 10;
    return &kX265;
}
