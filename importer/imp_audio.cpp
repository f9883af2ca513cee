// A session's sound as float samples per channel, and the load figures the
// host shows.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/clip/audio_read.h"
#include "importer/imp_internal.h"

namespace {

// Converts one little-endian sample to float. Integers are divided by their full scale: 16-bit
// -32768 becomes -1.0 and 16384 becomes 0.5. 8-bit is unsigned around 128, so 128 is silence.
// Integer widths not listed give 0.
float sample_at(const uint8_t *p, int format, int bits)
{
    if (format == 3) {
        // Blocks of odd sizes leave samples unaligned: copy them out.
        if (bits == 64) {
            double d;
            memcpy(&d, p, sizeof d);
            return (float)d;
        }
        float f;
        memcpy(&f, p, sizeof f);
        return f;
    }
    switch (bits) {
    case 8: return ((float)p[0] - 128.0f) / 128.0f;
    case 16: return (float)(int16_t)(p[0] | p[1] << 8) / 32768.0f;
    // The three bytes go into the top of a 32-bit word so that the sample's sign bit becomes the
    // word's: bytes 00 00 40 make 0x40000000, which is 0.5.
    case 24: return (float)(int32_t)((uint32_t)p[0] << 8 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 24) / 2147483648.0f;
    case 32: return (float)(int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                                    (uint32_t)p[3] << 24) / 2147483648.0f;
    default: return 0.0f;
    }
}

// CPU time of all threads of the process together, so its growth per second of wall time can
// exceed 1.
double process_cpu_s()
{
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// The previous reading, shared by all sessions: load figures are differences between two calls,
// whichever clips they were made for.
struct LoadPrev {
    std::mutex lock;
    int have;
    double wall_s, cpu_s;
    int64_t reader_us, gpu_us;
};

// The parentheses in new LoadPrev() zero the plain members; have must start at 0 so that the first
// call computes no differences.
LoadPrev &load_prev()
{
    static LoadPrev *p = new LoadPrev();
    return *p;
}

}  // namespace

// Fills count samples per channel from frame first, which may be negative. Null channel entries
// are skipped. Returns 0 also where there is no sound, and -1 for bad arguments, no memory or a
// failed read.
int imp_read_audio(ImportClip *c, int64_t first, int count, float **channels)
{
    if (!c || count <= 0 || !channels)
        return -1;
    const int nch = c->info.channels;
    // Silence is written first, so the early returns and any part of the request outside the sound
    // need no further filling.
    for (int j = 0; j < nch; j++)
        if (channels[j])
            memset(channels[j], 0, (size_t)count * sizeof(float));
    if (!c->info.hasAudio || first >= c->info.audioFrames)
        return 0;
    const int64_t end_asked = first + count;
    if (end_asked <= 0)
        return 0;  // wholly before the sound: silence
    const TimelineAudio &a = c->timeline.audio;
    const int64_t start = first > 0 ? first : 0;
    const int64_t end = end_asked < c->info.audioFrames ? end_asked : c->info.audioFrames;
    const int64_t frames = end - start;
    const int64_t bytes = frames * a.block_align;
    const int per_ch = a.block_align / nch;
    // The session has one read buffer; the lock covers its growth, the read and the conversion, so
    // that parallel calls don't overwrite each other's bytes.
    std::lock_guard<std::mutex> lk(c->audio_lock);
    if (c->audio_cap < bytes) {
        // Kept apart from audio_buf until it succeeds: on failure the old buffer is still valid
        // and still the session's.
        auto *b = (uint8_t *)realloc(c->audio_buf, (size_t)bytes);
        if (!b)
            return -1;
        c->audio_buf = b;
        c->audio_cap = bytes;
    }
    const int64_t got = audio_read(c->clip_fd, &a, start, frames, c->audio_buf);
    if (got < 0)
        return -1;
    // A sample wider than its share of the block reads as silence.
    const int width = a.format == 3 ? (a.bits == 64 ? 8 : 4) : (a.bits + 7) / 8;
    // Going on would read past the end of the block for the last channel.
    if (width > per_ch)
        return 0;
    // The lead the timeline puts before the sound arrives as zero bytes,
    // silence for signed and float samples but not for 8-bit PCM, which is
    // unsigned: its frames keep the zeros written above.
    const int64_t lead = a.pad > start ? std::min(a.pad - start, got) : 0;
    for (int64_t i = lead; i < got; i++) {
        // Maps back to the caller's range: with first -100 and count 300, start is 0 and the first
        // sound frame lands at index 100.
        const int64_t pos = start + i - first;
        const uint8_t *frame = c->audio_buf + i * a.block_align;
        for (int j = 0; j < nch; j++)
            if (channels[j])
                channels[j][pos] = sample_at(frame + (size_t)j * per_ch, a.format, a.bits);
    }
    return 0;
}

// Counts the session's nodes, then derives process-wide load since the previous call. Returns the
// clock in seconds, or 0 with zeroed figures for a null clip, which leaves the stored reading
// untouched.
double imp_load_stats(ImportClip *c, ImportLoadStats *out)
{
    ImportLoadStats s = {};
    if (!c) {
        if (out)
            *out = s;
        return 0;
    }
    {
        std::lock_guard<std::mutex> lk(c->lock);
        for (ImportFrameNode *n = c->nodes; n; n = n->nextInSession) {
            s.queued += n->state == IMP_NODE_QUEUED;
            s.reading += n->state == IMP_NODE_READING;
            s.readyAhead += n->state == IMP_NODE_READY && n->frame > c->last_position;
            s.total++;
        }
    }
    ImpPipeline &p = imp_pipe();
    const double now = vx_clock_ms() / 1000.0;
    const double cpu = process_cpu_s();
    const int64_t reader_us = p.reader_busy_us.load();
    const int64_t gpu_us = p.gpu_busy_us.load();
    LoadPrev &prev = load_prev();
    {
        std::lock_guard<std::mutex> lk(prev.lock);
        const double dt = now - prev.wall_s;
        if (prev.have && dt > 0) {
            int readers;
            {
                // Taken while prev.lock is held, so code holding queue_lock must not ask for load
                // figures.
                std::lock_guard<std::mutex> q(p.queue_lock);
                readers = p.export_mode.load() ? p.thread_count : p.view_readers;
            }
            if (readers < 1)
                readers = 1;
            // Busy time is shared out over the readers: 1.2 s of reading in 1 s by 4 readers is
            // 0.3.
            s.readerBusy = (double)(reader_us - prev.reader_us) / 1e6 / dt / readers;
            s.gpuBusy = (double)(gpu_us - prev.gpu_us) / 1e6 / dt;
            s.processCores = (cpu - prev.cpu_s) / dt;
        }
        // Stored even when no figures were computed, so the next call has a starting point.
        prev.have = 1;
        prev.wall_s = now;
        prev.cpu_s = cpu;
        prev.reader_us = reader_us;
        prev.gpu_us = gpu_us;
    }
    if (out)
        *out = s;
    return now;
}
