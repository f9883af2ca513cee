// The NVENC backend: H.264 and HEVC (also lossless) on NVIDIA cards through
// the driver's encoder runtime (libnvidia-encode.so.1) on a CUDA context
// (libcuda.so.1), both loaded by name per encoder and unloaded at its free.
// Frames come from memory (copied into CUDA buffers) or, when the CUDA
// context shares the OpenGL device, from the GPU converter's GL buffers
// (copied on the card). One thread opens, feeds, drains and frees an
// encoder; for GL input its GL context is current there.
#pragma once
#include "encoders/hw_encoder.h"

struct NvencEncoder;

// 0 and *out set; 1 not available (no driver, driver too old, no GPU, no
// session, no 10-bit HEVC), *out null; -1 hard error. The reason in err.
int enc_nvenc_open(NvencEncoder **out, const EncoderSettings *settings, char *err, int errlen);
// 1 when frames may come as GL buffers (the CUDA context shares the GL device).
int enc_nvenc_has_gpu_input(NvencEncoder *enc);
// One frame in memory, copied before return. 0 / -1 (reason in enc_nvenc_last_error).
int enc_nvenc_submit_frame(NvencEncoder *enc, const u8 *frame, i64 pts);
// One frame in a GL shader-storage buffer whose writes have finished. 0 / -1.
int enc_nvenc_submit_gl_frame(NvencEncoder *enc, u32 gl_buffer, i64 pts);
// End of stream: every packet is queued when this returns. 0 / -1.
int enc_nvenc_finish(NvencEncoder *enc);
// 1 and the oldest packet (bytes valid until the next call or the free), 0 when empty.
int enc_nvenc_next_packet(NvencEncoder *enc, EncoderPacket *out);
const char *enc_nvenc_description(NvencEncoder *enc);
const char *enc_nvenc_last_error(NvencEncoder *enc);
// Releases the session, buffers, GL registrations, CUDA context and both
// runtimes; null is ignored.
void enc_nvenc_free(NvencEncoder *enc);
// The NVENC row of the encoder list: 0 valid (H.264 or HEVC), 1 none, -1 out of memory.
int enc_nvenc_probe(EncoderInfo *row);
