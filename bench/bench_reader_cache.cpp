// Reader cache: opening a .lirvo of about 20,000 chunks without end index by
// the walk, against the open that loads the walk's cache file (warm page
// cache, same run). Target: the cached open takes at most 1/5 of the walk.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

#include "bench/bench_util.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "tools/mklirvo/lirvo_writer.h"

int main()
{
    char tmpl[] = "/tmp/bench_reader_cache_XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string dir = tmpl, clip = dir + "/noindex.lirvo", cache = dir + "/cache";
    LwClipSpec s;
    lw_preset("noindex", &s);
    s.frames = 6200;  // frame, metadata and sound chunks each, gyro every 4th
    s.slice_fill = LW_SLICES_HOLE;
    s.slice_bytes = 4u << 10;
    char err[256];
    LwManifest m;
    if (lw_write_clip(clip.c_str(), s, &m, err, sizeof err) != 0 || mkdir(cache.c_str(), 0700) != 0) {
        fprintf(stderr, "bench_reader_cache: %s\n", err);
        return 1;
    }
    const int fd = open(clip.c_str(), O_RDONLY);
    static LirvoReader r;
    LirvoOpenOptions none, with;
    memset(&none, 0, sizeof none);
    memset(&with, 0, sizeof with);
    none.cache_folder = "";
    with.cache_folder = cache.c_str();
    int rc = 0;
    // Writes the cache file and warms the page cache.
    if (lirvo_open_cached(&r, fd, &with) != 0 || r.cache_status != 2)
        rc = 1;
    const i32 chunks = r.n_chunks;
    lirvo_reader_close(&r);
    const double t_walk = vxbench::best_time([&] {
        lirvo_open_cached(&r, fd, &none);
        lirvo_reader_close(&r);
    });
    int status = 0;
    const double t_cached = vxbench::best_time([&] {
        lirvo_open_cached(&r, fd, &with);
        status = r.cache_status;
        lirvo_reader_close(&r);
    });
    if (status != 1)
        rc = 1;
    printf("reader cache: %d chunks, %.1f MB clip without end index: walk %.2f ms, from the cache file %.2f ms "
           "(%.1f%% of the walk; target <= 20%%)\n",
           chunks, (double)m.file_size / 1e6, t_walk * 1e3, t_cached * 1e3, 100.0 * t_cached / t_walk);
    close(fd);
    const std::string rm = "rm -rf '" + dir + "'";
    if (system(rm.c_str()) != 0)
        rc = 1;
    return rc;
}
