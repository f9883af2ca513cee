// A .lirvo clip written by the test-data writer into a fresh temporary
// folder for one benchmark run, and its removal afterwards.
#pragma once
#include <unistd.h>

#include <string>

#include "bench/bench_util.h"
#include "tools/mklirvo/lirvo_writer.h"

namespace vxbench {

struct BenchClip {
    std::string dir, path;  // the folder and dir + "/clip.lirvo"
    LwManifest manifest;
};

// 0, or -1 with the reason in err.
inline int bench_clip_write(BenchClip *c, const char *name, const LwClipSpec &spec, char *err, int errlen)
{
    c->dir = temp_dir(name);
    if (c->dir.empty()) {
        snprintf(err, (size_t)errlen, "no temporary folder");
        return -1;
    }
    c->path = c->dir + "/clip.lirvo";
    return lw_write_clip(c->path.c_str(), spec, &c->manifest, err, errlen) == 0 ? 0 : -1;
}

// Removes the clip, its manifest and the folder.
inline void bench_clip_remove(const BenchClip &c)
{
    unlink(c.path.c_str());
    unlink((c.path + ".manifest.json").c_str());
    rmdir(c.dir.c_str());
}

}  // namespace vxbench
