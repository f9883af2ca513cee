// Sample placement of the CineForm run: samples in output order, repeats of
// the previous sample for slots without a new frame, and the sound copied
// ahead of each sample.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "converter/cfenc/cfenc.h"
#include "converter/conv_cineform.h"
#include "converter/conv_events.h"
#include "converter/conv_movie.h"
#include "converter/mov/vx_mov.h"
#include "core/clip/timeline.h"

// Places encoder samples into the movie slot by slot. conv_cf_collect takes a sample from the pool
// and passes it to conv_cf_put_sample, which moves the sink's next slot over the unmarked ones,
// filling them with the previous sample, and writes the new one at the first marked slot.
// conv_cf_append does the writing and the byte count, and copies sound up to half a second past
// the slot's time. The caller must mark a frame's slot before its sample arrives, and samples must
// come in development order.
int conv_cf_append(CfhdSink *s, const void *data, size_t size, i64 slot)
{
    if (!s->null_output) {
        const int rc = vx_mov_append_cfhd(s->writer, data, size, s->dts[slot]);
        if (rc != 0) {
            const char *why = rc == -1 ? "no memory for the sample" : rc == -3 ? "empty encoder sample"
                                                                                : "sample not appended";
            char text[CFHD_SINK_TEXT_BYTES];
            snprintf(text, sizeof text, "video frame %lld: %s (%zu bytes, dts %llu, written %llu bytes)",
                     (long long)slot, why, size, (unsigned long long)s->dts[slot], (unsigned long long)s->bytes);
            vx_mov_error_text(s->writer, text, s->message, sizeof s->message);
            return -1;
        }
    }
    s->bytes += size;
    if (s->audio.active && s->timescale > 0) {
        const double rate = s->audio.rate;
        conv_audio_copy(&s->audio,
                        (i64)(rate / 2) + llround(rate * (double)s->dts[slot] / (double)s->timescale));
    }
    return 0;
}

int conv_cf_put_sample(CfhdSink *s, const void *data, size_t size, i64 limit_slot)
{
    if (limit_slot > s->total)
        limit_slot = s->total;
    while (s->next < limit_slot && !s->marks[s->next]) {
        // A gap may span thousands of slots: a stop waits for no more than
        // one of them.
        conv_check_stop();
        // Before the first sample there is nothing to repeat, so leading empty slots get that
        // sample itself: when slot 2 is the first one marked, slots 0, 1 and 2 all receive it.
        const bool have = s->last_size > 0;
        if (conv_cf_append(s, have ? s->last : data, have ? s->last_size : size, s->next) != 0)
            return -1;
        s->next++;
    }
    if (s->next >= limit_slot) {
        snprintf(s->message, sizeof s->message,
                 "encoder sample without an output frame: next output frame %lld, frames marked %lld",
                 (long long)s->next, (long long)limit_slot);
        return -1;
    }
    if (conv_cf_append(s, data, size, s->next) != 0)
        return -1;
    s->next++;
    if (s->last_cap < size) {
        // The spare quarter lets slightly larger samples fit without another realloc: 1000 bytes
        // reserve 1250.
        const size_t cap = size + size / 4;
        u8 *p = (u8 *)realloc(s->last, cap);
        if (!p) {
            snprintf(s->message, sizeof s->message, "no memory for the last sample (%zu bytes)", cap);
            return -1;
        }
        s->last = p;
        s->last_cap = cap;
    }
    // Repeats are written later, when the encoder's own buffer may already hold another sample, so
    // the bytes are copied.
    memcpy(s->last, data, size);
    s->last_size = size;
    return 0;
}

// Returns 0, 1 for an encoder failure or 2 for a placement failure; encoder_failed tells
// conv_cf_error which event to print.
int conv_cf_collect(CfencPool *pool, CfhdSink *s, i64 limit_slot)
{
    const uint8_t *sample = nullptr;
    size_t size = 0;
    if (cfenc_pool_collect(pool, &sample, &size) < 0) {
        s->encoder_failed = 1;
        return 1;
    }
    return conv_cf_put_sample(s, sample, size, limit_slot) == 0 ? 0 : 2;
}

void conv_cf_error(const CfhdSink *s)
{
    if (s->encoder_failed)
        conv_error_event("encoder", "CineForm encoder");
    else
        conv_error_event("write", s->message);
    fflush(stdout);
}

void conv_cf_sink_free(CfhdSink *s)
{
    free(s->last);
    s->last = nullptr;
    s->last_size = s->last_cap = 0;
    conv_audio_free(&s->audio);
}

int conv_cf_workers(int threads, int processors)
{
    // Without a request one processor is left free: 8 processors give 7 workers, 2 give 1. Either
    // way 64 is the limit.
    int n = threads > 0 ? threads : processors < 3 ? 1 : processors - 1;
    return n > 64 ? 64 : n;
}

void conv_cf_slot_times(u64 *dts, i64 total, const Timeline *t, int regular, double stretch, u32 timescale,
                        u32 frame_ticks)
{
    for (i64 i = 0; i < total; i++) {
        u64 v = (u64)i * frame_ticks;
        if (!regular) {
            // Microseconds become track ticks: 40000 us at stretch 1 and timescale 24000 give 960.
            // Zero, negative or huge values become 0 and are then raised above the previous slot's
            // time.
            const double ticks = (double)timeline_slot_us(t, i) * stretch * timescale / 1e6;
            v = ticks > 0 && ticks < 9e18 ? (u64)llround(ticks) : 0;
        }
        // Frames under a tick apart would share a time the writer refuses.
        if (i > 0 && v <= dts[i - 1])
            v = dts[i - 1] + 1;
        dts[i] = v;
    }
}
