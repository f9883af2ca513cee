// The encoder facade: backend choice, forwarding to the one open backend,
// and the encoder list.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "encoders/enc_backend.h"

// Exactly one backend pointer is set after a successful open; every
// operation takes the first one set, in the order NVENC, oneVPL, transforms.
// Each keeps the table it was opened with.
struct HwEncoder {
    void *nvenc;
    void *vpl;
    void *mf;
    const EncBackendOps *nvenc_ops;
    const EncBackendOps *vpl_ops;
    const EncBackendOps *mf_ops;
};

static const EncBackendOps *g_ops[ENC_BACKEND_COUNT];

static const EncBackendOps *built_ops(EncBackendId id)
{
    switch (id) {
    case ENC_BACKEND_NVENC: return &enc_nvenc_backend;
    case ENC_BACKEND_VPL: return &enc_vpl_backend;
    default: return &enc_mf_backend;
    }
}

const EncBackendOps *enc_backend_get(EncBackendId id)
{
    if ((unsigned)id >= ENC_BACKEND_COUNT)
        return nullptr;
    return g_ops[id] ? g_ops[id] : built_ops(id);
}

void enc_backend_set_for_test(EncBackendId id, const EncBackendOps *ops)
{
    if ((unsigned)id < ENC_BACKEND_COUNT)
        g_ops[id] = ops;
}

int enc_quality_qp(int quality)
{
    int q = quality < 1 ? 1 : quality > 100 ? 100 : quality;
    return 50 - 38 * (q - 1) / 99;
}

const char *enc_codec_text(const EncoderSettings *s)
{
    if (!s || s->codec != 1)
        return "H.264";
    return s->hevc_8bit ? "HEVC 8-bit hardware" : "HEVC 10-bit hardware";
}

// The open backend and its table, or null.
static void *open_backend(HwEncoder *enc, const EncBackendOps **ops)
{
    if (!enc)
        return nullptr;
    if (enc->nvenc) {
        *ops = enc->nvenc_ops;
        return enc->nvenc;
    }
    if (enc->vpl) {
        *ops = enc->vpl_ops;
        return enc->vpl;
    }
    if (enc->mf) {
        *ops = enc->mf_ops;
        return enc->mf;
    }
    return nullptr;
}

// Opens one backend. A backend that claims success without an object is a
// fault of ours: a hard error, so that no later call meets a null object.
static int try_backend(const EncBackendOps *ops, void **obj, const EncoderSettings *s, char *err, int errlen)
{
    *obj = nullptr;
    int rc = ops->open(obj, s, err, errlen);
    if (rc == 0 && !*obj) {
        vx_err(err, errlen, "internal error: the %s backend opened no encoder", ops->name);
        return -1;
    }
    if (rc != 0) // a failed open has freed what it made
        *obj = nullptr;
    return rc < 0 ? -1 : rc;
}

int enc_open(HwEncoder **out, const EncoderSettings *settings, char *err, int errlen)
{
    if (errlen < 0)
        errlen = 0;
    if (!out) {
        vx_err(err, errlen, "no encoder handle");
        return -1;
    }
    *out = nullptr;
    if (!settings) {
        vx_err(err, errlen, "no encoder settings");
        return -1;
    }
    HwEncoder *enc = (HwEncoder *)calloc(1, sizeof *enc);
    if (!enc) {
        vx_err(err, errlen, "out of memory");
        return -1;
    }
    const char *name = settings->encoder_name;
    bool lossless = settings->rate_mode == 2;
    bool names_nvenc = name && strstr(name, "NVENC");
    char msg[512];
    int rc = 0;

    if (name && !names_nvenc) {
        if (lossless) {
            vx_err(err, errlen, "lossless needs NVIDIA NVENC");
            goto fail;
        }
        // A name other than NVENC: oneVPL for exactly "Intel" or "oneVPL",
        // otherwise the transforms, filtered by the name.
        if (strcmp(name, "Intel") && strcmp(name, "oneVPL"))
            goto transforms;
        goto onevpl;
    }

    // No name, or one naming NVENC.
    enc->nvenc_ops = enc_backend_get(ENC_BACKEND_NVENC);
    memset(msg, 0, sizeof msg);
    rc = try_backend(enc->nvenc_ops, &enc->nvenc, settings, msg, (int)sizeof msg);
    if (rc == 0)
        goto done;
    if (rc < 0) {
        vx_err(err, errlen, "%s", msg);
        goto fail;
    }
    if (names_nvenc || lossless) {
        vx_err(err, errlen, "%s%s", lossless ? "lossless needs NVIDIA NVENC: " : "", msg);
        goto fail;
    }
    {
        // No name and no NVENC: an AMD hardware transform wins over oneVPL.
        EncoderInfo rows[8];
        memset(rows, 0, sizeof rows);
        int n = enc_backend_get(ENC_BACKEND_MF)->probe(rows, 8);
        if (n > 8)
            n = 8;
        for (int i = 0; i < n; i++)
            if (!strcmp(rows[i].id, "AMD"))
                goto transforms;
    }

onevpl:
    enc->vpl_ops = enc_backend_get(ENC_BACKEND_VPL);
    memset(msg, 0, sizeof msg);
    rc = try_backend(enc->vpl_ops, &enc->vpl, settings, msg, (int)sizeof msg);
    if (rc == 0)
        goto done;
    if (rc < 0) {
        vx_err(err, errlen, "%s", msg);
        goto fail;
    }

transforms:
    {
        // The last backend: its message goes straight to the caller, and
        // the name (in the copy of the settings) filters its transforms.
        EncoderSettings copy = *settings;
        enc->mf_ops = enc_backend_get(ENC_BACKEND_MF);
        rc = try_backend(enc->mf_ops, &enc->mf, &copy, err, errlen);
        if (rc != 0)
            goto fail;
    }

done:
    *out = enc;
    return 0;

fail:
    enc_close(enc);
    return -1;
}

int enc_has_gpu_input(HwEncoder *enc)
{
    const EncBackendOps *ops = nullptr;
    void *b = open_backend(enc, &ops);
    return b ? ops->has_gpu_input(b) == 1 : 0;
}

int enc_submit_frame(HwEncoder *enc, const u8 *frame, i64 pts)
{
    const EncBackendOps *ops = nullptr;
    void *b = open_backend(enc, &ops);
    return b ? ops->submit_frame(b, frame, pts) : -1;
}

int enc_submit_gl_frame(HwEncoder *enc, u32 gl_buffer, i64 pts)
{
    const EncBackendOps *ops = nullptr;
    void *b = open_backend(enc, &ops);
    return b ? ops->submit_gl_frame(b, gl_buffer, pts) : -1;
}

int enc_next_packet(HwEncoder *enc, EncoderPacket *out)
{
    const EncBackendOps *ops = nullptr;
    void *b = open_backend(enc, &ops);
    if (!b || !out)
        return 0;
    // The caller's record changes only when a packet comes out.
    EncoderPacket pkt = *out;
    if (ops->next_packet(b, &pkt) != 1)
        return 0;
    *out = pkt;
    return 1;
}

int enc_finish(HwEncoder *enc)
{
    const EncBackendOps *ops = nullptr;
    void *b = open_backend(enc, &ops);
    return b ? ops->finish(b) : -1;
}

const char *enc_description(HwEncoder *enc)
{
    const EncBackendOps *ops = nullptr;
    void *b = open_backend(enc, &ops);
    const char *s = b ? ops->description(b) : nullptr;
    return s ? s : "";
}

const char *enc_last_error(HwEncoder *enc)
{
    const EncBackendOps *ops = nullptr;
    void *b = open_backend(enc, &ops);
    const char *s = b ? ops->last_error(b) : nullptr;
    return s ? s : "";
}

void enc_close(HwEncoder *enc)
{
    if (!enc)
        return;
    if (enc->nvenc)
        enc->nvenc_ops->free(enc->nvenc);
    if (enc->vpl)
        enc->vpl_ops->free(enc->vpl);
    if (enc->mf)
        enc->mf_ops->free(enc->mf);
    free(enc);
}

int enc_list(EncoderInfo *rows, int max_rows)
{
    if (!rows || max_rows <= 0)
        return 0;
    memset(rows, 0, sizeof *rows * (size_t)max_rows);
    int n = 0;
    if (enc_backend_get(ENC_BACKEND_NVENC)->probe(&rows[0], 1) == 0)
        n = 1;
    else
        memset(&rows[0], 0, sizeof rows[0]);
    bool have_vpl = false;
    if (n < max_rows) {
        if (enc_backend_get(ENC_BACKEND_VPL)->probe(&rows[n], 1) == 0) {
            n++;
            have_vpl = true;
        } else {
            memset(&rows[n], 0, sizeof rows[n]);
        }
    }
    // The transforms' rows: the oneVPL row already stands for an Intel card.
    EncoderInfo mf[8];
    memset(mf, 0, sizeof mf);
    int n_mf = enc_backend_get(ENC_BACKEND_MF)->probe(mf, 8);
    if (n_mf > 8)
        n_mf = 8;
    for (int i = 0; i < n_mf && n < max_rows; i++) {
        if (have_vpl && !strcmp(mf[i].id, "Intel"))
            continue;
        rows[n++] = mf[i];
    }
    return n;
}
