// Fuzz target: the clip probe as the shell handlers and the application's
// queue run it on a clip file, and the shell's properties read from its
// JSON. The input, as a clip in a memory file, is probed with a developed
// thumbnail through the lens warp, with the clip's own reader and its
// embedded preview picture, and without a thumbnail as the property store
// asks (its JSON read key by key, the .lirvo header's wall-clock time). The
// JSON must end inside its buffer, and a thumbnail must have pixels and
// sides. Seeds: the clip target's (mklirvo and mkrawzip clips).
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "core/base/worker_pool.h"
#include "core/clip/clip.h"
#include "core/clip/probe/probe.h"
#include "shellext/shell_props.h"
#include "tests/fuzz/fuzz_memfile.h"

namespace {

void probe_once(int fd, int side, unsigned flags)
{
    ProbeResult r;
    probe_clip(fd, side, side, flags, &r);
    if (!memchr(r.json, 0, sizeof r.json))
        abort();
    if (r.pixels && (r.width == 0 || r.height == 0))
        abort();
    ClipProps p;
    shell_props_from_json(r.json, &p);
    probe_result_free(&r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = vxfuzz::memfile(data, size);
    if (fd < 0)
        return 0;
    // One pool with one worker for every input, as the clip target shares
    // one: a pool started and joined per probe costs more than the probe.
    static WorkerPool *pool = pool_create(1);
    clip_share_pool(pool);
    probe_once(fd, 64, PROBE_WARP);
    probe_once(fd, 48, PROBE_CLIP_READER | PROBE_EMBEDDED);
    ClipProps p;
    shell_probe_props(fd, &p);
    clip_share_pool(nullptr);
    close(fd);
    return 0;
}
