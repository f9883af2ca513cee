// The transform backend: H.264 and HEVC through the encoder transforms
// (platform/transform): hardware transforms by vendor rank, the software
// ones last; frames from memory only. The facade opens it last; it also
// makes the AMD and Intel rows of the encoder list. One thread calls in;
// asynchronous transforms talk back only through their events, which are
// read on that thread.
#pragma once
#include "encoders/hw_encoder.h"

struct MfEncoder;
struct VxtAttributes;

// Rank of a transform descriptor: 0 NVIDIA, 1 AMD, 2 Intel, 3 Microsoft,
// 8 other hardware, 9 software.
int mf_vendor_rank(VxtAttributes *attrs);

// 0 and *out set, or -1 with the reason in err (this backend is the last
// one tried: "not available" is -1 too).
int enc_mf_open(MfEncoder **out, const EncoderSettings *settings, char *err, int errlen);
// One frame in memory (copied before return). 0 / -1 (reason in enc_mf_last_error).
int enc_mf_submit_frame(MfEncoder *enc, const u8 *frame, i64 pts);
// End of stream: every packet is queued when this returns. 0 / -1.
int enc_mf_finish(MfEncoder *enc);
// 1 and the oldest packet (bytes valid until the next call or the free), 0 when empty.
int enc_mf_next_packet(MfEncoder *enc, EncoderPacket *out);
const char *enc_mf_description(MfEncoder *enc);
const char *enc_mf_last_error(MfEncoder *enc);
// Flushes, ends streaming, shuts the transform down and frees; null is ignored.
void enc_mf_free(MfEncoder *enc);
// The AMD and Intel hardware transforms, one row per vendor; the row count.
int enc_mf_probe(EncoderInfo *rows, int max_rows);
