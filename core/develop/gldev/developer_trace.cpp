// The stage trace: one process-wide table of (frame, stage, wall clock, GL
// timestamp query) entries, written as text at the end of a run.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/develop/gldev/developer.h"
#include "core/develop/gpu/gl_functions.h"
#include "platform/vx_egl.h"

namespace {

// One recorded event of a run. dev_trace_begin allocates the table and takes the two time bases,
// dev_trace_mark appends an entry with its wall time and, if asked, a GL timestamp query, and
// dev_trace_write turns both into milliseconds since the bases and drops the table. A query of 0
// means the entry has no GPU time.
struct TraceEntry {
    long long frame;
    int stage;
    double wall_s;
    GLuint query;
};

// Null entries means no trace is running: marks then do nothing and a write returns -1.
struct Trace {
    TraceEntry *entries;
    long long n, cap;
    long long last_frame;
    double wall_base;
    GLint64 gpu_base;
    int gpu_base_valid;
};

Trace g_trace;

double wall_now()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

// GL calls only with the entry points loaded and a context current here.
bool gl_ready()
{
    if (!vxgl.QueryCounter || !vxgl.GetInteger64v || !vxgl.GenQueries)
        return false;
    VxEglCurrent cur;
    vx_egl_get_current(&cur);
    return cur.context != EGL_NO_CONTEXT;
}

void drop_table()
{
    if (g_trace.entries && gl_ready())
        for (long long i = 0; i < g_trace.n; i++)
            if (g_trace.entries[i].query)
                vxgl.DeleteQueries(1, &g_trace.entries[i].query);
    free(g_trace.entries);
    g_trace = Trace{};
}

}  // namespace

int dev_trace_begin(long long frames)
{
    drop_table();
    // 16 entries a frame and 64 more, bounded (a long timeline keeps its
    // first frames).
    long long cap = DEV_TRACE_MAX_ENTRIES;
    // 100 frames give 1664 entries. A negative or too large count keeps the maximum, and comparing
    // before multiplying keeps the product from overflowing.
    if (frames >= 0 && frames < (DEV_TRACE_MAX_ENTRIES - 64) / 16)
        cap = frames * 16 + 64;
    g_trace.entries = (TraceEntry *)calloc((size_t)cap, sizeof(TraceEntry));
    if (!g_trace.entries)
        return -1;
    g_trace.cap = cap;
    g_trace.last_frame = 0;
    // Without a context here gpu_base_valid stays 0, and no mark of this run issues a query, even
    // if a context is current later.
    if (gl_ready()) {
        vxgl.GetInteger64v(GL_TIMESTAMP, &g_trace.gpu_base);
        g_trace.gpu_base_valid = 1;
    }
    g_trace.wall_base = wall_now();
    return 0;
}

void dev_trace_mark(long long frame, int stage, int gpu_timestamp)
{
    if (!g_trace.entries || g_trace.n >= g_trace.cap)
        return;
    // A negative frame stands for the frame of the last stored mark, or 0 before the first.
    if (frame < 0)
        frame = g_trace.last_frame;
    g_trace.last_frame = frame;
    TraceEntry &e = g_trace.entries[g_trace.n++];
    e.frame = frame;
    e.stage = stage;
    e.wall_s = wall_now();
    e.query = 0;
    if (gpu_timestamp && g_trace.gpu_base_valid && gl_ready()) {
        vxgl.GenQueries(1, &e.query);
        vxgl.QueryCounter(e.query, GL_TIMESTAMP);
    }
}

int dev_trace_write(const char *path)
{
    if (!g_trace.entries)
        return -1;
    FILE *f = path ? fopen(path, "w") : nullptr;
    const bool gl = gl_ready();
    for (long long i = 0; f && i < g_trace.n; i++) {
        const TraceEntry &e = g_trace.entries[i];
        double gpu_ms = -1;
        if (e.query && gl) {
            GLuint64 t = 0;
            // Asking for GL_QUERY_RESULT waits until the GPU has passed the mark. The result is in
            // nanoseconds, so 5000000 past the base prints as 5.000; entries without a query print
            // -1.000.
            vxgl.GetQueryObjectui64v(e.query, GL_QUERY_RESULT, &t);
            gpu_ms = ((double)(GLint64)t - (double)g_trace.gpu_base) / 1e6;
        }
        char line[128];
        const int n = vx_snprintf_c(line, sizeof line, "%lld %d %.3f %.3f\n", e.frame, e.stage,
                                    (e.wall_s - g_trace.wall_base) * 1000.0, gpu_ms);
        if (n > 0)
            fwrite(line, 1, (size_t)n, f);
    }
    int rc = 0;
    // A null path counts as a failed open; the table is dropped all the same.
    if (!f || ferror(f))
        rc = -1;
    // Buffered text may reach the disk only at fclose, so its result counts too.
    if (f && fclose(f) != 0)
        rc = -1;
    drop_table();
    return rc;
}
