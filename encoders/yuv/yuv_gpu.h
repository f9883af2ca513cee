// Developed RGB frames to NV12/P010 on the graphics card: one OpenGL compute
// program (shaders/yuvgpu.comp behind the SDR or HDR input text) with the
// processor path's maths, including the PQ light statistics, into per-slot
// output buffers that are either read back and mapped or handed on as they
// are. All calls run on the thread whose OpenGL context is current and go
// through the process-wide entry-point table. The record and its OpenGL
// objects belong to the caller; the LUT stays the caller's.
#pragma once
#include <cstdint>

#include "encoders/yuv/yuv_cpu.h"

constexpr int YUVGPU_MAX_SLOTS = 8;

struct YuvGpuSlot {
    uint32_t output;         // shader-storage buffer, frame_bytes
    uint32_t readback;       // pixel-pack buffer, frame_bytes
    uint32_t light;          // shader-storage buffer, 8 bytes per work group
    uint32_t light_readback; // pixel-pack buffer, same size
    void *fence;             // GLsync of the last submission, or null
    const uint8_t *mapping;  // the mapped read-back buffer, or null
};

struct YuvGpu {
    int width, height, slots;
    int groups_x, groups_y;
    int measure;  // PQ: light statistics on
    int gpu_only; // no read-back (yuvgpu_set_readback 0)
    int64_t frame_bytes;
    YuvParams params;
    // LUT textures and what was uploaded into them.
    uint32_t lut_1d, lut_3d;
    uint32_t lut_identity; // of the LUT last uploaded; 0: none
    int lut_mode;          // bit 0: 1D table, bit 1: 3D table
    int lut_n1, lut_n3;
    float lut_1d_min[4], lut_1d_max[4], lut_3d_min[4], lut_3d_max[4];
    uint32_t program;
    YuvGpuSlot slot[YUVGPU_MAX_SLOTS];
    double light_max, light_average; // of the last waited frame, cd/m2
};

// A converter for width x height frames (width a multiple of 4) with 1..8
// slots over a copy of *params: null with a message starting "yuvgpu: "
// ("yuvgpu: size %dx%d (width must be a multiple of 4) or slots %d",
// "yuvgpu: shader: <log>", "yuvgpu: program not linked", "yuvgpu: LUT tables
// not loaded", "yuvgpu: GL error at setup"), or "out of memory". A frame whose
// output buffer exceeds the card's largest storage block is refused with the
// size message.
YuvGpu *yuvgpu_create(int width, int height, const YuvParams *params, int slots, char *err, int errlen);

// Converts the texture (RGBA 16-bit for SDR, bound as unsigned integers;
// RGBA 32-bit float for HDR) into the slot's output buffer and, unless GPU
// only, its read-back buffer; unmaps the slot's earlier mapping first. A LUT
// whose identity changed since the last upload is uploaded again. 0, or -1
// for a bad slot, texture 0 or an OpenGL error.
int yuvgpu_submit(YuvGpu *g, int slot, uint32_t texture);
// Waits for the slot's submission (in steps of a second while the fence
// times out; -1 when the wait fails, e.g. a lost context) and takes its light
// level. 0, or -1 for a bad slot or one without a submission.
int yuvgpu_wait(YuvGpu *g, int slot);
// Waits and maps the slot's read-back buffer: the frame, valid until the
// slot's next submit or the free; null in GPU-only mode or on failure.
const uint8_t *yuvgpu_map_output(YuvGpu *g, int slot);
// readback 0: no read-back from now on (the encoder takes the output buffers).
// Returns the GPU-only flag.
int yuvgpu_set_readback(YuvGpu *g, int readback);
// The slot's output buffer (0 for a bad slot).
uint32_t yuvgpu_output_buffer(const YuvGpu *g, int slot);
// Maximum and average light of the last waited frame in cd/m2 (0, 0 when not
// measuring).
void yuvgpu_light_level(const YuvGpu *g, double *max, double *average);
// Frees the OpenGL objects and the record; null is ignored.
void yuvgpu_free(YuvGpu *g);

// LUT uploads since the process started.
extern uint32_t yuvgpu_lut_uploads;
#ifdef VX_TESTING
inline uint32_t yuvgpu_test_lut_uploads() { return yuvgpu_lut_uploads; }
#endif
