// The fake NVIDIA runtime the NVENC tests load in place of the driver: two
// shared libraries named like the driver's (libnvidia-encode.so.1,
// libcuda.so.1) over host memory. They are steered by environment variables
// read at each call, so a test changes them between encoders:
//   VXFAKE_NVENC_VERSION  "major.minor" the driver reports (default 12.1)
//   VXFAKE_NVENC_CAPS     "h264=1,hevc=1,bframes=4,ten_bit=1,lossless=1"
//   VXFAKE_NVENC_HOLD     frames held with NEED_MORE_INPUT after each released one
//   VXFAKE_NVENC_IDR      frame numbers coded as IDR, comma separated (default 0)
//   VXFAKE_NVENC_FAIL     a step that fails: session, preset, initialize,
//                         register, lock_bitstream
//   VXFAKE_NVENC_MISSING  a function-list entry left empty: lock_bitstream
//   VXFAKE_NVENC_SIZE     bitstream size to report instead of the picture's; the
//                         buffer holds zeros after the picture up to its size
//   VXFAKE_CUDA_DEVICES   CUDA devices (default 1)
//   VXFAKE_CUDA_GL        1: the GL context's device is a CUDA device
//   VXFAKE_GPU_NAME       the device name (default "Fake NVIDIA GPU")
// Each picture is 00 00 00 01 'F' 'K', its pts (8 bytes, little-endian), an
// IDR byte and the FNV-1a hash of the frame rows it was given (4 bytes).
// What the backend did is read back through the two state functions (the
// test opens the libraries by the same names, which keeps them loaded).
#pragma once
#include <cstdint>

#include "encoders/nvenc_api.h"

constexpr int kFakePictureBytes = 19;

struct FakeNvencState {
    int sessions_opened, sessions_live;
    int initialized;
    nvenc::InitializeParams init; // as the backend set it
    nvenc::Config config;         // the configuration it pointed at
    uint32_t tuning_asked;        // tuning given to the preset query
    int registered_live, registered_total, bitstreams_live, mapped_live;
    int frames;                   // frames encoded (end of stream not counted)
    int waiting;                  // finished pictures not yet locked
    int max_waiting;              // the most of them at the start of an encode call
    int faults;                   // calls the real runtime would refuse
    char fault[160];              // the first of them
};

struct FakeCudaState {
    int contexts_live;
    int allocations_live;
    int gl_registered_live;
    int gl_register_calls;
    int maps_live;
};

extern "C" {
FakeNvencState *fake_nvenc_state();
void fake_nvenc_reset();
FakeCudaState *fake_cuda_state();
void fake_cuda_reset();
uint32_t fake_frame_hash(const uint8_t *rows, uint64_t row_bytes, uint64_t pitch, uint64_t n_rows);
}
