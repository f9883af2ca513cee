// The playback statistics: one line of JSON over the interval since the
// previous report, read under stateLock as one consistent snapshot.
#include <cmath>
#include <cstring>

#include "app/preview/stand/stand_pace.h"
#include "core/base/vx_base.h"
#include "core/base/worker_pool.h"

namespace {

// The escaped log line never exceeds 504 bytes (kept within 510 with room
// for the longest escape).
constexpr size_t kTuneMax = 504;

double finite_or_0(double v) { return std::isfinite(v) ? v : 0; }

double avg(double sum, int64_t n) { return n > 0 ? finite_or_0(sum / (double)n) : 0; }

// JSON string body of the log line: quote and backslash escaped, bytes below
// 32 as \u00XX; whole characters only while the text stays within kTuneMax.
void escape_tune(const char *in, char *out)
{
    size_t o = 0;
    for (size_t i = 0; in[i];) {
        const unsigned char c = (unsigned char)in[i];
        char piece[8];
        size_t n = 0, used = 1;
        if (c == '"' || c == '\\') {
            piece[0] = '\\';
            piece[1] = (char)c;
            n = 2;
        } else if (c < 32) {
            n = (size_t)vx_snprintf_c(piece, sizeof piece, "\\u%04x", c);
        } else if (c >= 0xC0) {
            // A UTF-8 sequence goes whole or not at all.
            const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            while (used < len && ((unsigned char)in[i + used] & 0xC0) == 0x80)
                used++;
            memcpy(piece, in + i, used);
            n = used;
        } else {
            piece[0] = (char)c;
            n = 1;
        }
        if (o + n > kTuneMax)
            break;
        memcpy(out + o, piece, n);
        o += n;
        i += used;
    }
    out[o] = 0;
}

}  // namespace

int32_t stand_engine_stats_json(StandEngine *e, char *buf, int32_t len)
{
    std::lock_guard<std::mutex> lock(e->stateLock);
    const double now = e->clock();
    const double ms = now - e->intervalStart;
    const double sec = ms / 1000;
    const StandCounters &c = e->stats;
    int tc_known;
    {
        // A .lirvo clip keeps no time table: every frame's time is known.
        std::lock_guard<std::mutex> clip(e->clipLock);
        tc_known = e->clip.frame_count;
    }
    const int tile_workers = e->clip.pool ? pool_thread_count(e->clip.pool) : 0;
    const double read_mbps = ms > 0 ? finite_or_0(c.readBytes * 8 / sec / 1e6) : 0;
    const double frame_mbps = ms > 0 ? finite_or_0(c.frameBytes * 8 / sec / 1e6) : 0;
    const double busy_pct = e->workerCount > 0 && ms > 0 ? finite_or_0(c.busyMs * 100 / (e->workerCount * ms)) : 0;
    char tune[kTuneMax + 1];
    escape_tune(e->pacingLine, tune);
    // The counters of work this engine has no part for (zipped and tiled
    // frames, lens warp tables, an outside frame decoder) stay 0.
    const long none = 0;
    const int r = vx_snprintf_c(
        len > 0 ? buf : nullptr, len > 0 ? (size_t)len : 0,
        "{\"sec\":%.3f,\"read\":%ld,\"readMsAvg\":%.2f,\"readMbps\":%.1f,\"shown\":%ld,\"late\":%ld,\"missed\":%ld,"
        "\"uploadMsAvg\":%.2f,\"decoded\":%ld,\"decodeMsAvg\":%.2f,\"unzipped\":%ld,\"unzipMsAvg\":%.2f,"
        "\"unzipErr\":%ld,\"frameMbps\":%.1f,\"threads\":%d,\"thrMax\":%d,\"thrAuto\":%d,\"slots\":%d,"
        "\"busyPct\":%.0f,\"tcKnown\":%d,\"tcMs\":%.0f,\"tiled\":%ld,\"tileWorkers\":%d,\"tuneN\":%d,"
        "\"features\":%u,\"warpKnown\":%d,\"warpSets\":%d,\"warpReads\":%ld,\"warpWaitN\":%ld,\"warpWaitMs\":%.1f,"
        "\"warpProv\":%ld,\"dropped\":%ld,\"dropLate\":%ld,\"workMs\":%.1f,\"vxBad\":%ld,\"vxSubst\":%ld,"
        "\"vxErr\":%ld,\"gpuDec\":%ld,\"gpuDecMsAvg\":%.2f,\"gdMapped\":%ld,\"gdNoSet\":%ld,\"tune\":\"%s\"}",
        finite_or_0(sec), (long)c.read, avg(c.readMs, c.read), read_mbps, (long)c.shown, (long)c.late, (long)c.missed,
        avg(c.uploadMs, c.shown), (long)c.decoded, avg(c.decodeMs, c.decoded), none, 0.0, none, frame_mbps,
        e->workerCount, e->maxThreads, e->autoThreads, e->ringSize, busy_pct, tc_known, 0.0, none, tile_workers,
        e->logCount, e->features, 0, 0, none, none, 0.0, none, (long)c.dropped, (long)c.dropLate, finite_or_0(e->workMs),
        (long)c.vxBad, (long)c.vxSubst, (long)c.vxErr, none, 0.0, none, none, tune);
    e->stats = StandCounters{};
    e->intervalStart = now;
    return r;
}
