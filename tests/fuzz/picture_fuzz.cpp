// Fuzz target: the clip picture of the thumbnail and preview handlers
// (shell_picture), as they make it from a stream the shell hands over: the
// sniff that picks the RAW-ZIP or the .lirvo road, the embedded preview,
// the core's probe at the decode side of the requested size, the turn of a
// DNG's orientation and the reduction to the requested size.
//
// The first byte of the input chooses how, the rest is the clip:
//   bits 0-2  the probe's options (PROBE_WARP, PROBE_CLIP_READER,
//             PROBE_EMBEDDED) when bit 3 is set; otherwise each road asks
//             with its own (none for a RAW-ZIP, the clip reader for a .lirvo)
//   bits 4-6  the requested size, from a table of small sides (the decode
//             side is at most 4 × 64, so that every input stays quick)
//   bit 7     the clip is also probed as the command-line probe and the
//             application's queue do (a thumbnail of the requested size
//             with the options above, no decode side)
// A picture must have pixels, sides of at least 1 with the longer at most
// the requested size, and opaque pixels; a failure must leave no buffer and
// no sides, and its text must end inside its buffer. When the probe gave the
// picture, its sides must be the probe's reduced as the handlers reduce.
// Seeds: the probe target's clips, each behind a few choices, RAW-ZIP clips
// whose frames are turned (orientations 3, 6 and 8), and .lirvo clips whose
// preview is larger than every requested side, in several JPEG layouts.
#include <cstdlib>
#include <cstring>

#include "core/base/worker_pool.h"
#include "core/clip/clip.h"
#include "core/clip/probe/probe.h"
#include "platform/vx_file.h"
#include "shellext/file_stream.h"
#include "shellext/shell_picture.h"
#include "shellext/stream_fd.h"

namespace {

constexpr int kTargets[8] = {1, 3, 16, 24, 32, 40, 48, 64};

unsigned g_flags;       // the options the probe is asked with
bool g_override;        // g_flags replace the road's own
bool g_probe_gave;      // the last probe handed back a picture
int g_probe_w, g_probe_h;

int probe_as_chosen(int fd, int thumb_width, int thumb_height, unsigned flags, ProbeResult *out)
{
    const int rc = probe_clip(fd, thumb_width, thumb_height, g_override ? g_flags : flags, out);
    g_probe_gave = out->pixels && out->width > 0 && out->height > 0;
    g_probe_w = (int)out->width;
    g_probe_h = (int)out->height;
    return rc;
}

void check_picture(int target, int rc, const uint32_t *pixels, int w, int h, const char *err, size_t errlen)
{
    if (!memchr(err, 0, errlen))
        abort();
    if (rc != 0) {
        if (pixels || w != 0 || h != 0)
            abort();
        return;
    }
    if (!pixels || w < 1 || h < 1 || w > target || h > target)
        abort();
    for (size_t i = 0, n = (size_t)w * (size_t)h; i < n; i++)
        if (pixels[i] >> 24 != 0xFF)
            abort();
    if (g_probe_gave) {
        int ew = 0, eh = 0;
        shell_downscale_size(g_probe_w, g_probe_h, target, &ew, &eh);
        if (ew != w || eh != h)
            abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // Once per process, as the handler's module does when it is loaded: the
    // core reads stream descriptors through the shell's file table, and the
    // probe is the one chosen by the input. One pool with one worker for
    // every input, as the clip target shares one.
    static const bool once = [] {
        vx_file_set_ops(stream_fd_file_ops());
        shell_picture_set_probe(probe_as_chosen);
        return true;
    }();
    (void)once;
    static WorkerPool *pool = pool_create(1);
    const uint8_t choice = data[0];
    g_flags = choice & 7u;
    g_override = (choice & 8u) != 0;
    const int target = kTargets[(choice >> 4) & 7u];
    data++;
    size--;

    IStream *stream = file_stream_from_memory(data, size, 0, "fuzz.lirvo");
    if (!stream)
        return 0;
    const int fd = stream_fd_open(stream, istream_read_at, size);
    if (fd < 0) {
        stream->lpVtbl->Release(stream);
        return 0;
    }
    clip_share_pool(pool);
    g_probe_gave = false;
    uint32_t *pixels = nullptr;
    int w = 0, h = 0;
    char err[128];
    memset(err, 'x', sizeof err);
    const int rc = shell_picture(fd, target, &pixels, &w, &h, err, (int)sizeof err);
    check_picture(target, rc, pixels, w, h, err, sizeof err);
    free(pixels);

    if (choice & 0x80u) {
        ProbeResult r;
        probe_clip(fd, target, target, g_flags, &r);
        if (!memchr(r.json, 0, sizeof r.json))
            abort();
        if (r.pixels && (r.width == 0 || r.height == 0 || r.width > (unsigned)target || r.height > (unsigned)target))
            abort();
        probe_result_free(&r);
    }
    clip_share_pool(nullptr);
    stream_fd_close(fd);
    stream->lpVtbl->Release(stream);
    return 0;
}
