// CineForm samples coded on the graphics card with OpenGL 4.3 compute
// programs, straight from a GL buffer holding an RGB48 frame, giving the
// bytes of the processor encoder (converter/cfenc). Every call runs on the
// thread whose OpenGL context is current; the encoder belongs to the caller
// until cfgpu_free.
#pragma once
#include <cstddef>
#include <cstdint>

struct CfgpuEncoder;

enum : int {
    CFGPU_MAX_SLOTS = 8,
};

// An encoder for frames of width x height, 4:2:2 (is422 1: luma and half-width
// chroma, 10 bits) or 4:4:4 (0: green, red, blue, 12 bits), level 4..6, with
// `slots` frames in flight (1..8). Null with the reason in err, which starts
// "cfgpu: " ("cfgpu: slots %d", "cfgpu: size %dx%d does not fit the encoder
// (%d)", "cfgpu: shader: <log or loader message>", "cfgpu: program not
// linked: <log>", "cfgpu: GL error (GPU memory?)", or a buffer the card's
// storage blocks cannot hold), or with nothing written when memory runs out.
// Nothing stays allocated after a failure. A refusal means: code these
// frames on the processor.
CfgpuEncoder *cfgpu_create(int width, int height, int is422, int level, int slots, char *err, int errlen);

// Runs the frame in GL buffer `rgb_buffer` (width x height pixels of three
// host-order 16-bit samples, red, green, blue, rows without padding,
// starting `offset_bytes` into the buffer) through the card into the slot.
// The buffer must stay unchanged until the card is done with it (collect).
// 0, or -1 for an invalid slot, an offset that is not a multiple of 4, a
// frame reaching past what the card can read in one block, or a pending
// OpenGL error.
int cfgpu_submit(CfgpuEncoder *enc, int slot, uint32_t rgb_buffer, uint64_t offset_bytes);

// Waits for the slot's frame and lays out its sample: 0 with the sample in
// *sample_out / *size_out (valid until the next collect or cfgpu_free; both
// start as null and 0), 1 when the frame's codes passed the output capacity
// (no sample: code the frame on the processor), -1 for an invalid slot or
// one without a submitted frame, -2 when a read-back cannot be mapped or the
// sample buffer cannot grow, -3 when the frame cannot be stored as a sample.
// The slot is free for the next submit whatever the result.
int cfgpu_collect(CfgpuEncoder *enc, int slot, const uint8_t **sample_out, size_t *size_out);

// Output capacity in 32-bit words: min(words, the maximum); 0 restores the
// maximum. A frame whose codes need more is handed back by collect.
void cfgpu_set_cap(CfgpuEncoder *enc, uint32_t words);

// Unmaps the slot's read-back buffers if a collect left them mapped.
void cfgpu_unmap(CfgpuEncoder *enc, int slot);

// A process-wide hook that collect calls with 10 after waiting for the
// card, 11 after mapping the band layout, 12 after taking it and 13 after
// mapping the codes (null: none, the default). Set it before coding.
typedef void (*CfgpuStageHook)(int stage);
void cfgpu_set_stage_hook(CfgpuStageHook hook);

// Deletes the fences, read-back mappings, buffers and programs, then the
// record; null is ignored.
void cfgpu_free(CfgpuEncoder *enc);
