// The CineForm run's GPU encoder: the card's CineForm encoder under the
// run's names.
#include "converter/conv_cf_gpu.h"

#include "converter/cfgpu/cfgpu.h"
#include "core/base/vx_base.h"

#include <new>

// Wraps one cfgpu encoder in a handle that owns it: creation builds the encoder first and frees it
// again if the handle cannot be allocated, and the calls that take a handle check it for null
// before passing their arguments on.
struct ConvCfGpu {
    CfgpuEncoder *enc;
};

ConvCfGpu *conv_cf_gpu_create(int width, int height, int is_422, int level, int slots, char *err, int errlen)
{
    if (err && errlen > 0)
        err[0] = 0;
    CfgpuEncoder *enc = cfgpu_create(width, height, is_422 ? 1 : 0, level, slots, err, errlen);
    if (!enc) {
        // cfgpu's own reason is kept; the general text is used only when err came back empty.
        if (err && errlen > 0 && !err[0])
            vx_err(err, errlen, "out of memory");
        return nullptr;
    }
    ConvCfGpu *e = new (std::nothrow) ConvCfGpu{enc};
    if (!e) {
        cfgpu_free(enc);
        vx_err(err, errlen, "out of memory");
    }
    return e;
}

void conv_cf_gpu_set_cap(ConvCfGpu *e, int words)
{
    // Negative counts become 0 before the cast, which would otherwise turn -1 into 4294967295
    // words.
    if (e)
        cfgpu_set_cap(e->enc, words > 0 ? (uint32_t)words : 0u);
}

int conv_cf_gpu_submit(ConvCfGpu *e, int slot, GLuint buffer, size_t offset)
{
    if (!e || !buffer)
        return -1;
    return cfgpu_submit(e->enc, slot, buffer, (uint64_t)offset) == 0 ? 0 : -1;
}

int conv_cf_gpu_collect(ConvCfGpu *e, int slot, const uint8_t **sample, size_t *size)
{
    *sample = nullptr;
    *size = 0;
    if (!e)
        return -1;
    return cfgpu_collect(e->enc, slot, sample, size);
}

void conv_cf_gpu_set_stage_hook(void (*hook)(int stage))
{
    cfgpu_set_stage_hook(hook);
}

void conv_cf_gpu_free(ConvCfGpu *e)
{
    if (!e)
        return;
    cfgpu_free(e->enc);
    delete e;
}
