// The frame through the graphics card's pipeline on a hidden context, for
// the subcommands' --gpu roads.
#include "core/container/dng/dng_unpack.h"
#include "core/develop/gpu/gl_context.h"
#include "tools/vxdev/vxdev.h"

// The context has to exist before the pipeline is created. Null means failure, already reported
// here; otherwise the caller frees the result with gldev_pipeline_free.
GlPipeline *vxdev_gpu_pipeline()
{
    char text[256];
    if (gl_create_hidden_context(text, sizeof text) != 0) {
        vxdev_fail("OpenGL: %s", text);
        return nullptr;
    }
    GlPipeline *p = gldev_pipeline_create(1, 1, text, sizeof text);
    if (!p)
        vxdev_fail("GPU pipeline: %s", text);
    return p;
}

// Uploads and develops one frame on a pipeline made for this call alone. samples is used only when
// the compression is not 1 and may be null otherwise; linear may be null when just the hook's
// result is wanted. Upload, develop and read failures return false without a message, leaving that
// to the caller.
bool vxdev_gpu_develop(const DngInfo *info, const uint8_t *record, const uint16_t *samples, const DevParams *dp,
                       int demosaic, int signed_linear, GldevUnpackHook hook, void *user, std::vector<float> *linear)
{
    GlPipeline *p = vxdev_gpu_pipeline();
    if (!p)
        return false;
    // Lossless-JPEG frames go up decoded, as 16-bit samples.
    DngInfo unpacked;
    // Declared at function level, like unpacked, so that both outlast the upload and develop calls
    // that work through use.
    u64 strip[2];
    const DngInfo *use = info;
    const void *base = record;
    if (info->compression != 1) {
        dng_info_unpacked16(info, &unpacked, strip);
        use = &unpacked;
        base = samples;
    }
    gldev_set_unpack_hook(p, hook, user);
    gldev_set_signed(p, signed_linear);
    bool ok = gldev_upload_raw(p, base, use) == 0 && gldev_develop(p, use, dp, demosaic) == 0;
    if (ok && linear) {
        int w = 0, h = 0;
        gldev_active_size(p, &w, &h);
        // Four floats per pixel of the active area.
        linear->resize((size_t)w * h * 4);
        ok = gldev_read_linear(p, linear->data()) == 0;
    }
    gldev_pipeline_free(p);
    return ok;
}
