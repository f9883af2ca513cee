// Frame-delivery statistics for the log: one-second windows ("sum:" lines)
// and runs of deliveries ("session:" lines) that end on a pause of more
// than 1.5 s, a change of width, or a flush of the async importer. Kept only
// while logging is on, under one lock.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "importer/host/imp_deliver.h"
#include "importer/host/imp_host.h"

namespace {

// Measured from one delivery's start to the next one's start, so the time a delivery itself takes
// counts towards the pause.
constexpr double RUN_PAUSE_S = 1.5;
// Start value for a running minimum: larger than a real count of ready frames, so the first
// window's reading replaces it.
constexpr int32_t NO_READY_AHEAD = 0x40000000;
constexpr int MIN_RUN_FRAMES = 5;

struct Window {
    double start = 0;
    int frames = 0, skipped = 0;
    std::vector<double> ours, host;
};

// One unbroken stretch of deliveries; frames == 0 means no run is open, and last_frame -1 that
// there is no earlier frame to measure a skip from.
struct Run {
    double start = 0, last_time = 0;
    int64_t last_frame = -1;
    int32_t width = 0;
    int frames = 0, skipped = 0, longer = 0;
    std::vector<double> ours, host;
    // Sums of one reading per finished window, with seconds counting the windows; end_run divides
    // them. Readings of 0.5 and 0.7 over two windows print as 60 %.
    double reader_busy = 0, gpu_busy = 0, cores = 0;
    int seconds = 0;
    int32_t min_ready = NO_READY_AHEAD;
};

struct Stats {
    std::mutex lock;
    Window window;
    Run run;
};

// Allocated once and never destroyed, so a thread still delivering while the process exits finds
// the lock intact.
Stats &stats()
{
    static Stats *s = new Stats();
    return *s;
}

// The run's summary (at least 5 frames), then a new run. Lock held.
void end_run(Stats &s)
{
    const Run &r = s.run;
    if (r.frames >= MIN_RUN_FRAMES) {
        // Spans first start to last start. The floor of 0.001 in the rate below keeps deliveries
        // with equal start times from dividing by zero.
        const double duration = r.last_time - r.start;
        // Zero for a run that never completed a window; the averages below then print 0 instead of
        // dividing by it.
        const double n = r.seconds > 0 ? (double)r.seconds : 0;
        imp_logf("session: %.1f s, %dx%s, frames %d (%.1f/s), Premiere skipped %d, ours med %.1f / p95 %.1f ms, "
                 "Premiere med %.1f / p95 %.1f ms, ours longer than frame period %d, readers busy %.0f %%, "
                 "GPU thread busy %.0f %%, process %.1f cores, min ready ahead %d",
                 duration, (int)r.width, "", r.frames, r.frames / std::max(duration, 0.001), r.skipped,
                 imp_percentile(r.ours, 0.5), imp_percentile(r.ours, 0.95), imp_percentile(r.host, 0.5),
                 imp_percentile(r.host, 0.95), r.longer, n > 0 ? r.reader_busy * 100 / n : 0,
                 n > 0 ? r.gpu_busy * 100 / n : 0, n > 0 ? r.cores / n : 0, (int)r.min_ready);
    }
    // Assigned in place, so references to s.run held by the caller stay valid and now see an empty
    // run. The unfinished window goes with it, without a "sum:" line.
    s.run = Run();
    s.window = Window();
}

}  // namespace

// Takes its own copy because it sorts. The index is floor(size * p), clamped to the last element:
// of 10 values, 0.5 picks index 5 (the sixth smallest) and 0.95 picks index 9, the largest. An
// empty list gives 0.
double imp_percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const double pos = std::floor((double)v.size() * p);
    const size_t i = pos <= 0 ? 0 : pos >= (double)(v.size() - 1) ? v.size() - 1 : (size_t)pos;
    return v[i];
}

void imp_stats_update(const ImpSession *session, int64_t frame, int32_t width, double start_ms, double delivery_ms,
                      double since_last_ms)
{
    if (!imp_log_on())
        return;
    Stats &s = stats();
    std::lock_guard<std::mutex> lk(s.lock);
    const double now = start_ms / 1000.0;
    Run &r = s.run;
    // After end_run the frame count is 0, so the next test opens a new run and this delivery
    // becomes its first frame.
    if (r.frames > 0 && (now - r.last_time > RUN_PAUSE_S || width != r.width))
        end_run(s);
    if (r.frames == 0) {
        s.run = Run();
        s.window = Window();
        r.start = s.window.start = now;
    }
    Window &w = s.window;
    // Only a forward jump within a run counts: frame 14 after frame 10 adds 3. Repeats, backward
    // steps and a run's first frame add nothing.
    const int skipped = r.last_frame >= 0 && frame > r.last_frame + 1 ? (int)std::min<int64_t>(frame - r.last_frame - 1, INT32_MAX) : 0;
    w.skipped += skipped;
    r.skipped += skipped;
    w.frames++;
    r.frames++;
    const int32_t num = session ? session->info.fpsNum : 0, den = session ? session->info.fpsDen : 0;
    // The frame period in ms is 1000 * den / num, so 30000/1001 gives about 33.37 ms. An unknown
    // rate counts no frame as longer.
    if (num > 0 && delivery_ms > 1000.0 * den / num)
        r.longer++;
    w.ours.push_back(delivery_ms);
    r.ours.push_back(delivery_ms);
    // The interval before a run's first frame belongs to the time before the run, and intervals of
    // a second or more would distort the host's figures, so both stay out.
    if (r.frames >= 2 && since_last_ms >= 0 && since_last_ms < 1000) {
        w.host.push_back(since_last_ms);
        r.host.push_back(since_last_ms);
    }
    r.last_time = now;
    r.last_frame = frame;
    r.width = width;
    // Windows close only when a delivery arrives, so one may last longer than a second; the rate
    // below divides by the real length.
    if (now - w.start < 1.0)
        return;
    ImportLoadStats ls = {};
    // Runs with the statistics lock held and takes the clip's lock inside it, so code holding a
    // clip's lock must not call into these statistics.
    imp_load_stats(session ? session->clip : nullptr, &ls);
    ImpAudioCounters &a = imp_audio_counters();
    // Each exchange reads and zeroes in one step, so a sound read finishing meanwhile is counted
    // in the next line rather than lost.
    const int64_t calls = a.calls.exchange(0), total_us = a.total_us.exchange(0), max_us = a.max_us.exchange(0);
    imp_logf("sum: %dx, %.1f fr/s, skipped %d, ours med %.1f / p95 %.1f ms, Premiere med %.1f / p95 %.1f ms, "
             "ready ahead %d, queued %d, running %d, readers busy %.0f %%, GPU thread busy %.0f %%, process %.1f "
             "cores; audio %ld calls, avg %.2f / max %.2f ms",
             (int)width, w.frames / (now - w.start), w.skipped, imp_percentile(w.ours, 0.5),
             imp_percentile(w.ours, 0.95), imp_percentile(w.host, 0.5), imp_percentile(w.host, 0.95),
             (int)ls.readyAhead, (int)ls.queued, (int)ls.reading, ls.readerBusy * 100, ls.gpuBusy * 100,
             ls.processCores, (long)calls, calls > 0 ? (double)total_us / (double)calls / 1000.0 : 0.0,
             (double)max_us / 1000.0);
    r.reader_busy += ls.readerBusy;
    r.gpu_busy += ls.gpuBusy;
    r.cores += ls.processCores;
    r.seconds++;
    r.min_ready = std::min(r.min_ready, ls.readyAhead);
    // Only the window restarts here; the run goes on until a pause, a width change or
    // imp_stats_end.
    w = Window();
    w.start = now;
}

void imp_stats_end()
{
    if (!imp_log_on())
        return;
    Stats &s = stats();
    std::lock_guard<std::mutex> lk(s.lock);
    end_run(s);
}
