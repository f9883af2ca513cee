// Collecting a frame from the GPU CineForm encoder: wait for the slot's
// fence, map the band layout and low-pass streams, then the coded words,
// and lay the sample out with the processor encoder's assembly.
#include <GL/glcorearb.h>

#include <cstring>

#include "converter/cfgpu/cfgpu_internal.h"
#include "core/develop/gpu/gl_functions.h"

namespace {

CfgpuStageHook g_hook;

void stage(int n)
{
    if (g_hook)
        g_hook(n);
}

const u8 *map(u32 buffer, u64 bytes)
{
    vxgl.BindBuffer(GL_COPY_READ_BUFFER, buffer);
    const u8 *p = (const u8 *)vxgl.MapBufferRange(GL_COPY_READ_BUFFER, 0, (GLsizeiptr)bytes, GL_MAP_READ_BIT);
    vxgl.BindBuffer(GL_COPY_READ_BUFFER, 0);
    return p;
}

}  // namespace

void cfgpu_set_stage_hook(CfgpuStageHook hook) { g_hook = hook; }

int cfgpu_collect(CfgpuEncoder *enc, int slot, const uint8_t **sample_out, size_t *size_out)
{
    if (sample_out)
        *sample_out = nullptr;
    if (size_out)
        *size_out = 0;
    if (!enc || slot < 0 || slot >= enc->slots || !enc->slot[slot].submitted || !sample_out || !size_out)
        return -1;
    CfgpuSlot *s = &enc->slot[slot];
    // The mappings below wait for the card in any case; the bounded wait
    // only keeps a lost context from stalling here for ever.
    if (s->fence) {
        vxgl.ClientWaitSync((GLsync)s->fence, GL_SYNC_FLUSH_COMMANDS_BIT, CFGPU_WAIT_NS);
        vxgl.DeleteSync((GLsync)s->fence);
        s->fence = nullptr;
    }
    s->submitted = 0;
    stage(10);
    cfgpu_unmap(enc, slot);
    s->map_b = map(s->read_b, (u64)enc->lp_words * 4 + CFGPU_READBACK_LP);
    if (!s->map_b)
        return -2;
    stage(11);
    u32 info[4];
    memcpy(info, s->map_b, sizeof info);
    if (info[2]) {
        cfgpu_unmap(enc, slot);
        return 1;
    }
    CfgpuBand bands[CFGPU_BANDS];
    memcpy(bands, s->map_b + 16, sizeof bands);
    stage(12);
    const u64 words = info[1];
    // The card's own count; a damaged read-back must not send the mapping
    // or the stream sizes past the buffers.
    if (words > enc->cap_max) {
        cfgpu_unmap(enc, slot);
        return -2;
    }
    enc->last_words = words;
    if (words > s->copied_words) {
        vxgl.BindBuffer(GL_COPY_READ_BUFFER, s->out);
        vxgl.BindBuffer(GL_COPY_WRITE_BUFFER, s->read_a);
        vxgl.CopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, (GLintptr)(s->copied_words * 4),
                               (GLintptr)(s->copied_words * 4), (GLsizeiptr)((words - s->copied_words) * 4));
        vxgl.BindBuffer(GL_COPY_READ_BUFFER, 0);
        vxgl.BindBuffer(GL_COPY_WRITE_BUFFER, 0);
    }
    s->map_a = map(s->read_a, words * 4 + 4);
    if (!s->map_a) {
        cfgpu_unmap(enc, slot);
        return -2;
    }
    stage(13);
    const u8 *band_data[CFGPU_BANDS], *lowpass[3];
    size_t band_bytes[CFGPU_BANDS], lowpass_bytes[3];
    for (int k = 0; k < CFGPU_BANDS; k++) {
        const u64 from = bands[k].wordoff, to = k + 1 < CFGPU_BANDS ? bands[k + 1].wordoff : words;
        if (from > to || to > words) {
            cfgpu_unmap(enc, slot);
            return -2;
        }
        band_data[k] = s->map_a + from * 4;
        band_bytes[k] = (size_t)((to - from) * 4);
    }
    for (int c = 0; c < 3; c++) {
        lowpass[c] = s->map_b + CFGPU_READBACK_LP + (u64)enc->lp_wordoff[c] * 4;
        lowpass_bytes[c] = enc->lp_bytes[c];
    }
    return cfenc_write_sample(enc->cf, band_data, band_bytes, lowpass, lowpass_bytes, sample_out, size_out);
}
