// What every frame source shares: the open that picks the container, and the
// release of a SourceFrame.
#include "core/container/source/frame_source.h"

#include <cstdlib>

#include "core/container/lirvo/lirvo_chunk.h"
#include "core/container/source/frame_source_internal.h"
#include "platform/vx_memory.h"

int fsrc_open(FrameSource **out, int fd, char *err, int errlen)
{
    *out = nullptr;
    if (lirvo_probe_signature(fd) == 1)
        return fsrc_lirvo_create(out, fd, err, errlen);
    char zip_err[FSRC_ERROR_BYTES] = "";
    if (fsrc_zip_create(out, fd, zip_err, sizeof zip_err) == 0)
        return 0;
    if (lirvo_probe_deep(fd) != 1) {
        vx_err(err, errlen, "%s", zip_err);
        return -1;
    }
    // A .lirvo whose start is damaged: its own reader resynchronises.
    char lirvo_err[FSRC_ERROR_BYTES] = "";
    const int rc = fsrc_lirvo_create(out, fd, lirvo_err, sizeof lirvo_err);
    if (rc != 0)
        vx_err(err, errlen, "%s", lirvo_err[0] ? lirvo_err : zip_err);
    return rc;
}

int fsrc_is_lirvo(const FrameSource *src)
{
    return src && src->ops != &FSRC_ZIP_OPS;
}

WorkerPool *fsrc_decode_pool(const FrameSource *src)
{
    if (!src || src->ops != &FSRC_LIRVO_OPS)
        return nullptr;
    return ((const LirvoSource *)src->self)->clip.pool;
}

int fsrc_buffer_grow(void **buf, u64 *cap, u64 need)
{
    if (need == 0)
        need = 1;
    if (*buf && *cap >= need)
        return 0;
    if (need > SIZE_MAX)
        return -1;
    void *p = vx_alloc_large((size_t)need);
    if (!p)
        return -1;
    free(*buf);
    *buf = p;
    *cap = need;
    return 0;
}

void fsrc_frame_release(SourceFrame *frame)
{
    if (!frame)
        return;
    // Only what the record owns is freed here: the .lirvo source's data and
    // description point into its attachment, which its callback frees.
    if (frame->owns_dng)
        dng_info_free(&frame->dng);
    if (frame->release)
        frame->release(frame->attachment);
    free(frame->payload);
    free(frame->sample_buf);
    memset(frame, 0, sizeof *frame);
}
