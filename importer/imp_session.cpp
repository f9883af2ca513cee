// Clip sessions: creation and teardown, and the figures the host asks of a
// session (noise-reduction state, memory estimate).
#include <cstdlib>
#include <new>

#include "importer/imp_internal.h"

namespace {

// Processor development costs this many bytes a pixel of the full frame.
constexpr int64_t CPU_DEV_BYTES_PER_PX = 62;
constexpr int64_t RGB48_BYTES_PER_PX = 6;
// Noise reduction needs an active area at least this wide and high.
constexpr int NR_MIN_ACTIVE = 512;

}  // namespace

ImportClip *imp_session_alloc()
{
    auto *c = new (std::nothrow) ImportClip();
    if (!c)
        return nullptr;
    c->clip_fd = c->source_fd = -1;
    for (ImportReaderSlot &s : c->slots) {
        s.fd = -1;
        s.lastFrame = -1;
    }
    c->step = 1;
    imp_settings_reset(&c->settings);
    imp_session_register(c);
    return c;
}

int imp_nr_state(ImportClip *c)
{
    if (!c)
        return 0;
    std::lock_guard<std::mutex> lk(c->lock);
    const ImportSettings &s = c->settings;
    const bool running = c->nm_thread.started && !c->nm_done;
    const bool no_model = c->nm_done && !c->noise_model;
    if (s.nr > 0) {
        if (s.cpuOnly || imp_pipe().cpu_only.load())
            return 4;
        if (s.debayer > 1)
            return 3;
        if (running)
            return 0;
        if (no_model)
            return 1;
        if (c->active_width < NR_MIN_ACTIVE || c->active_height < NR_MIN_ACTIVE)
            return 2;
        if (c->gpu_failed.load())
            return 5;
        return 0;
    }
    if (!s.hotPixels || running)
        return 0;
    return no_model ? 1 : 0;
}

int64_t imp_memory_estimate(const ImportClip *c)
{
    if (!c)
        return 0;
    const int64_t px = (int64_t)c->info.width * c->info.height;
    auto *m = const_cast<ImportClip *>(c);
    std::lock_guard<std::mutex> lk(m->dev_lock);
    return imp_pipe().budget.load() + px * (c->cpu_full ? CPU_DEV_BYTES_PER_PX : RGB48_BYTES_PER_PX);
}
