// Inside the transform layer: the synchronous software transform shared by
// the libx264 and libx265 encoders. The transform keeps the types, the
// codec properties and the output queue; an engine table wraps one library.
#pragma once
#include "platform/transform/vx_transform.h"

// Rate control as the properties and the output type leave it.
enum VxtSoftRate { VXT_SOFT_CRF = 0, VXT_SOFT_CQP, VXT_SOFT_ABR };

// What an engine is opened with (resolved from the types and properties).
struct VxtSoftConfig {
    int width, height;
    int ten_bit;            // P010 input, Main 10
    uint32_t fps_num, fps_den;
    VxtSoftRate rate;
    double crf;             // VXT_SOFT_CRF; below 0: the library's default
    int qp;                 // VXT_SOFT_CQP
    uint64_t bitrate_bps;   // VXT_SOFT_ABR mean
    uint64_t vbv_max_bps;   // VXT_SOFT_ABR peak (1.5 x mean; the mean for CBR)
    int bframes;            // below 0: the library's default
    int gop;                // 0: the library's default
    int low_latency;
    uint32_t primaries, transfer, matrix; // H.273 codes
    int full_range;
};

// One compressed picture; the bytes belong to the engine until its next call.
struct VxtSoftPacket {
    const uint8_t *data;
    size_t size;
    int64_t pts, dts;
    int key;
};

struct VxtSoftEngine {
    const char *name;       // friendly name
    VxtCodec codec;
    int min_side;           // smallest width and height the library takes
    // 0 and *engine set, or a negative status.
    int32_t (*open)(const VxtSoftConfig *cfg, void **engine);
    // frame null: drain one held picture. 1 packet out, 0 none (when
    // draining: nothing held any more), negative status.
    int32_t (*encode)(void *engine, const uint8_t *frame, int64_t pts, VxtSoftPacket *out);
    void (*close)(void *engine);
    // The rate control in the library's own terms, for tests and tools:
    // "crf 24", "cqp 24", "abr 50000 kbit/s vbv 75000 kbit/s".
    void (*rate_text)(void *engine, char *buf, size_t n);
};

// Fills regs with the built-in transforms the installed libraries can open
// (H.264 through libx264, HEVC through libx265 with P010 input only when its
// 10-bit build is there); returns how many.
int vxt_soft_builtin(VxtRegistration *regs, int max_regs);

// The engines (vxt_x264.cpp, vxt_x265.cpp). ten_bit_out reports whether the
// library can encode 10 bits; a null result means the library is unusable.
const VxtSoftEngine *vxt_x264_engine(void);
const VxtSoftEngine *vxt_x265_engine(int *ten_bit_out);

// The library parameters an engine opens with (also used by the benchmark
// that calls the libraries directly). 0, or -1 when the library refuses them.
struct x264_param_t;
struct x265_param;
struct x265_api;
int vxt_x264_fill_params(const VxtSoftConfig *cfg, x264_param_t *p);
int vxt_x265_fill_params(const VxtSoftConfig *cfg, const x265_api *api, x265_param *p);

// The rate control a started soft transform runs with ("" before the first
// input and for other transforms).
void vxt_soft_rate_text(VxtTransform *t, char *buf, size_t n);

// Bytes of one frame of the input subtype: width x height x 3/2 samples,
// 2 bytes each for P010. 0 for sizes outside 1..8192.
uint64_t vxt_frame_bytes(uint32_t subtype, int width, int height);
