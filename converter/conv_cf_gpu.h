// The GPU CineForm encoder as the CineForm run drives it: made for the
// developer's output size, fed with the developer's pack buffers (two frames
// in flight, by frame parity) and emptied in order; a frame whose coded size
// would not fit comes back for the processor. Every call runs on the thread
// whose OpenGL context holds the developer.
#pragma once
#include <GL/glcorearb.h>

#include <cstddef>
#include <cstdint>

struct ConvCfGpu;

// The encoder for frames of width x height (4:2:2 when is_422), at the level,
// with `slots` frames in flight; null with the reason in err (then the run
// codes on the processor).
ConvCfGpu *conv_cf_gpu_create(int width, int height, int is_422, int level, int slots, char *err, int errlen);
// Limits the coded size in 32-bit words (test value; 0 restores the maximum).
void conv_cf_gpu_set_cap(ConvCfGpu *e, int words);
// Queues the frame in the pack buffer at the byte offset into the slot: 0 / -1.
int conv_cf_gpu_submit(ConvCfGpu *e, int slot, GLuint buffer, size_t offset);
// The slot's sample: 0 with it (valid until the next collect), 1 when the
// frame overflowed (code it on the processor), negative on failure.
int conv_cf_gpu_collect(ConvCfGpu *e, int slot, const uint8_t **sample, size_t *size);
// The stage hook of --trace (null clears it).
void conv_cf_gpu_set_stage_hook(void (*hook)(int stage));
// Frees the encoder; null is ignored.
void conv_cf_gpu_free(ConvCfGpu *e);
