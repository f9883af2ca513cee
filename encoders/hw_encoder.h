// H.264/HEVC encoders behind one handle: the facade chooses one backend
// (NVENC, oneVPL or the encoder transforms) when it opens, forwards every
// later call to that one backend, and lists the encoders this machine offers.
// One thread opens, feeds, drains and closes a handle; enc_list may be called
// from any thread. The handle owns its backend; enc_close frees both.
#pragma once
#include "core/base/vx_base.h"

// What the converter asks of an encoder. Every backend copies it whole when
// it opens; nothing in it is owned. Bit rates: backends compute
// bitrate_kbps x 1000 in 64 bits and clamp the result to their API's field
// (a 32-bit field overflows above about 2,147 Mbit/s).
struct EncoderSettings {
    i32 codec;       // 0 H.264, 1 HEVC
    i32 hevc_8bit;   // HEVC: 1 Main (NV12 input), 0 Main10 (P010 input)
    i32 width;       // frame size in pixels of the submitted frames
    i32 height;
    i32 fps_num;     // output frame rate; backends use max(fps_den, 1)
    i32 fps_den;
    i32 rate_mode;   // 0 constant quality, 1 variable bit rate, 2 lossless
    i32 quality;     // 1..100 (rate_mode 0)
    i32 bitrate_kbps;// mean bit rate (rate_mode 1); below 1: 50,000 kbit/s
    i32 bframes;     // B-frames between references; negative: none
    i32 gop;         // key-frame distance in frames
    i32 hdr_transfer;// 0 SDR (BT.709), 1 HLG, 2 PQ (both BT.2020)
    const char *encoder_name; // the --encoder value or null
    i32 gpu_input;   // 1: frames may come as OpenGL shader-storage buffers
};

// One compressed access unit (Annex-B NAL units with start codes). The bytes
// belong to the backend and stay valid until the next enc_next_packet or
// enc_close on the same handle.
struct EncoderPacket {
    const u8 *data;
    u64 size;
    i64 pts;       // 100-ns units, as submitted with the frame
    i64 dts;       // 100-ns units, or INT64_MIN when the backend gives none
    i32 keyframe;  // 1 for a random-access picture
};

// One encoder of the list; the field names are the keys vxconv prints.
struct EncoderInfo {
    char id[16];     // "NVENC", "Intel" or "AMD": the --encoder name of this row
    char gpu[128];   // the adapter's description (UTF-8), or the id
    const char *api; // static: "NVENC", "oneVPL" or "Media Foundation"
    i32 h264;        // 1: H.264 can be encoded
    i32 hevc8;       // 1: 8-bit HEVC
    i32 hevc10;      // 1: 10-bit HEVC
    i32 lossless_h264;
    i32 lossless_hevc;
};

struct HwEncoder;

// Chooses and opens a backend. 0: *out holds the handle; -1: *out is null and
// err holds the reason (nothing is written when err is null or errlen <= 0).
int enc_open(HwEncoder **out, const EncoderSettings *settings, char *err, int errlen);
// 1 when the open backend takes OpenGL buffers directly (zero copy), else 0.
int enc_has_gpu_input(HwEncoder *enc);
// One frame in memory (semi-planar 4:2:0 without row padding, see
// yuv_frame_bytes) with its presentation time in 100-ns units; the frame is
// copied before the call returns. 0, or -1 with the reason in enc_last_error.
int enc_submit_frame(HwEncoder *enc, const u8 *frame, i64 pts);
// One frame lying in an OpenGL shader-storage buffer (same layout); the
// calling thread's context must be current. 0 / -1.
int enc_submit_gl_frame(HwEncoder *enc, u32 gl_buffer, i64 pts);
// 1: the oldest queued packet is in *out (the previous packet's bytes are
// freed first); 0: the queue is empty and *out is left as it was.
int enc_next_packet(HwEncoder *enc, EncoderPacket *out);
// End of stream: every remaining packet is queued when this returns. 0 / -1.
int enc_finish(HwEncoder *enc);
// The open backend's one-line description; "" for null.
const char *enc_description(HwEncoder *enc);
// The open backend's last error text ("" when none, and for null).
const char *enc_last_error(HwEncoder *enc);
// Frees the backend (and its queued packets) and the handle; null is ignored.
void enc_close(HwEncoder *enc);

// Fills up to max_rows rows (all zeroed first) and returns how many were
// filled: NVENC, then the oneVPL Intel row, then the AMD and Intel hardware
// transforms (the Intel transform only when oneVPL gave no row).
int enc_list(EncoderInfo *rows, int max_rows);

// Diagnostic: one line per H.264 and then HEVC encoder transform,
// "h264 HW rank 1: <name>" form. Returns 1.
int enc_mf_list_transforms(void (*line)(const char *text, void *user), void *user);

// The quantiser of a quality, shared by every backend: quality clamped to
// 1..100, QP = 50 - floor(38 x (quality - 1) / 99). 1 -> 50, 70 -> 24, 100 -> 12.
int enc_quality_qp(int quality);
// "H.264", "HEVC 8-bit hardware" or "HEVC 10-bit hardware": the codec as the
// "encoder not available" texts name it.
const char *enc_codec_text(const EncoderSettings *settings);
