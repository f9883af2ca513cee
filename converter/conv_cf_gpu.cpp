// The GPU CineForm encoder's entry points for the CineForm run. This build
// has no GPU CineForm encoder: creation refuses with the reason, so the run
// falls back to the CPU encoder pool.
#include "converter/conv_cf_gpu.h"

#include "core/base/vx_base.h"

ConvCfGpu *conv_cf_gpu_create(int, int, int, int, int, char *err, int errlen)
{
    vx_err(err, errlen, "the GPU CineForm encoder is not part of this build");
    return nullptr;
}

void conv_cf_gpu_set_cap(ConvCfGpu *, int) {}

int conv_cf_gpu_submit(ConvCfGpu *, int, GLuint, size_t)
{
    return -1;
}

int conv_cf_gpu_collect(ConvCfGpu *, int, const uint8_t **sample, size_t *size)
{
    *sample = nullptr;
    *size = 0;
    return -1;
}

void conv_cf_gpu_set_stage_hook(void (*)(int)) {}

void conv_cf_gpu_free(ConvCfGpu *) {}
