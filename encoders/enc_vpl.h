// The oneVPL backend: H.264 and HEVC on Intel graphics through Debian's
// libvpl dispatcher in VA-API mode (a VA display on the first DRM render
// node), frames from memory or, through the GL-to-VA bridge, from the GPU
// converter's GL buffers. Every runtime call goes through vpl_api(). One
// thread opens, feeds, drains and frees an encoder; for GL input its GL
// context is current there.
#pragma once
#include "encoders/hw_encoder.h"

struct VplEncoder;

// 0 and *out set; 1 not available ("oneVPL: no lossless", "oneVPL: no Intel
// hardware implementation", "... encoder not initialized: %d", "oneVPL: frame
// size %d x %d not supported"), -1 hard error.
int enc_vpl_open(VplEncoder **out, const EncoderSettings *settings, char *err, int errlen);
// 1 when the bridge is up (frames may come as GL buffers).
int enc_vpl_has_gpu_input(VplEncoder *enc);
// One frame in memory, copied before return. 0 / -1 (reason in enc_vpl_last_error).
int enc_vpl_submit_frame(VplEncoder *enc, const u8 *frame, i64 pts);
// One frame in a GL shader-storage buffer whose writes have finished. 0 / -1.
int enc_vpl_submit_gl_frame(VplEncoder *enc, u32 gl_buffer, i64 pts);
// End of stream: every packet is queued when this returns. 0 / -1.
int enc_vpl_finish(VplEncoder *enc);
// 1 and the oldest packet (bytes valid until the next call or the free), 0 when empty.
int enc_vpl_next_packet(VplEncoder *enc, EncoderPacket *out);
const char *enc_vpl_description(VplEncoder *enc);
const char *enc_vpl_last_error(VplEncoder *enc);
// Closes the encoder, session, loader and VA display; frees the bridge,
// surfaces, bitstreams and packets. Null is ignored.
void enc_vpl_free(VplEncoder *enc);
// The Intel row of the encoder list: 0 valid (any codec), 1 none.
int enc_vpl_probe(EncoderInfo *row);
