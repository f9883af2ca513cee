// What every frame source shares: the release of a SourceFrame.
#include "core/container/frame_source.h"

#include <cstdlib>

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
