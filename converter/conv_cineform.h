// The CineForm movie run's sample placement: the sink that carries coded
// samples into the MOV file in output order, repeating the previous sample
// for every output slot that brings no new frame, and copying the clip's
// sound a little ahead of each video sample. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "converter/conv_audio.h"
#include "core/base/vx_base.h"

struct CfencPool;
struct vx_mov;

// Bytes of the sink's message text.
constexpr int CFHD_SINK_TEXT_BYTES = 512;

// Zero it, then set the writer, the flag, marks, dts and the total.
struct CfhdSink {
    vx_mov *writer;
    i32 null_output;     // nothing is appended; the counts still move
    u8 *marks;           // per output slot: 1 when a new frame's sample belongs to it
    u64 *dts;            // per output slot, in time-scale ticks
    i64 total;           // output slots
    i64 next;            // the next output slot to fill
    u8 *last;            // copy of the last sample appended
    size_t last_size, last_cap;
    u64 bytes;           // video bytes appended, repeats included
    AudioCopy audio;     // the clip's sound (active or not)
    u32 timescale;
    char message[CFHD_SINK_TEXT_BYTES];
    i32 encoder_failed;  // the last collect failed in the encoder
};

// Appends `size` bytes at output slot `slot` (unless null_output) and copies
// the sound up to half a second past the slot. 0, or -1 with the message.
int conv_cf_append(CfhdSink *s, const void *data, size_t size, i64 slot);
// Places one new sample: every unmarked slot before it gets the previous
// sample again (the new one when none was appended yet), then the sample goes
// to the marked slot and is kept. A sample with no marked slot below
// `limit_slot` fails. 0, or -1 with the message.
int conv_cf_put_sample(CfhdSink *s, const void *data, size_t size, i64 limit_slot);
// The pool's oldest sample placed: 0; 1 when the encoder failed or nothing
// was outstanding (encoder_failed set); 2 when placing it failed.
int conv_cf_collect(CfencPool *pool, CfhdSink *s, i64 limit_slot);
// Prints the one error event of a failed collect or append ("encoder" with
// "CineForm encoder" after an encoder failure, else "write" with the
// message) and flushes.
void conv_cf_error(const CfhdSink *s);
// Frees the kept sample copy and the sound; the record stays.
void conv_cf_sink_free(CfhdSink *s);

// Worker count of the CPU encoder: `threads` when above 0, else the
// processors minus one (1 below 3 processors), at most 64 (the pool's limit).
int conv_cf_workers(int threads, int processors);
// The first output ticks: each slot's time from the timeline (shot timing,
// one pass) stretched and scaled, or slot x frame ticks on a regular grid;
// each dts at least the previous + 1.
void conv_cf_slot_times(u64 *dts, i64 total, const struct Timeline *t, int regular, double stretch,
                        u32 timescale, u32 frame_ticks);
