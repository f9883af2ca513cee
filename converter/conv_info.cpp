// The --info road: a .lirvo clip's information as one JSON line.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "converter/conv_events.h"
#include "converter/conv_roads.h"
#include "core/clip/clip.h"
#include "core/clip/export/clip_report.h"
#include "core/clip/timeline.h"
#include "core/container/source/frame_source.h"

// Opens the clip, builds its timeline, opens a frame source and prints one summary line from all
// three. Returns 0 only when every step succeeded, else 1; each failure jumps to done, which
// releases what was acquired so far.
int conv_run_info(const ConvOptions *o)
{
    char name[CONV_CLIP_NAME_BYTES];
    char err[FSRC_ERROR_BYTES] = "";
    ClipContext *ctx = nullptr;
    Timeline *tl = nullptr;
    FrameSource *src = nullptr;
    ClipSummary summary;
    // -1 marks a descriptor not yet opened, as 0 is a valid one.
    int fd = -1, fd_src = -1;
    int rc = 1;

    conv_clip_name(o->input, name, sizeof name);
    if (conv_open_clip(o->input, &fd, &ctx) != 0)
        goto done;
    // The timeline is large; the heap keeps it off the stack.
    tl = (Timeline *)calloc(1, sizeof *tl);
    if (!tl) {
        conv_error_event("nomem", "out of memory");
        goto done;
    }
    // Leaving here hands timeline_free a timeline that was never built, only zeroed by calloc.
    if (ctx->container != CLIP_CONTAINER_LIRVO) {
        conv_error_event("not_lirvo", "the input is not .lirvo");
        goto done;
    }
    if (timeline_build(tl, ctx, o->timing) != 0) {
        // The message lives inside tl, so it must be printed before done frees it.
        conv_error_event("open", tl->error);
        goto done;
    }
    // The frame source reads through a descriptor of its own.
    fd_src = conv_open_same_file(fd, o->input);
    if (fd_src < 0) {
        conv_error_event("open", "cannot open the file");
        goto done;
    }
    if (fsrc_open(&src, fd_src, err, sizeof err) != 0) {
        conv_error_event("open", err);
        goto done;
    }
    conv_clip_summary(ctx, tl, src->ops->first_dng(src), &summary);
    conv_ev_info(stdout, name, &summary);
    // A nonzero conv_stdout_done fails the run even after the summary call.
    rc = conv_stdout_done() == 0 ? 0 : 1;

done:
    // The source goes before fd_src, the descriptor it reads through.
    if (src)
        src->ops->destroy(src);
    if (fd_src >= 0)
        close(fd_src);
    if (tl) {
        timeline_free(tl);
        free(tl);
    }
    if (ctx) {
        clip_close(ctx);
        free(ctx);
    }
    if (fd >= 0)
        close(fd);
    return rc;
}
