// Helpers of the GLSL pipeline tests: counting OpenGL calls through wrapped
// entries of the table, and the unpack of a frame on both roads (the
// pipeline's Q read in its hook, the processor's cpudev_linearize).
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/container/dng/dng_info.h"
#include "core/develop/dev_params.h"
#include "core/develop/gldev/gldev.h"
#include "core/develop/nmodel.h"
#include "tests/develop/dev_test_util.h"
#include "tests/support/gl_fixture.h"

namespace gltest {

// Tests with a pipeline of one slot (RGBA32F linear image) made for each.
class PipelineTest : public vxtest::GlTest {
protected:
    void SetUp() override;
    void TearDown() override;
    GlPipeline *p_ = nullptr;
};

// While alive, counts calls of the wrapped entries (the table's pointers are
// put back when it goes). One at a time.
class GlCounter {
public:
    GlCounter();
    ~GlCounter();
    GlCounter(const GlCounter &) = delete;
    GlCounter &operator=(const GlCounter &) = delete;

    // Names made minus names deleted: shaders, programs, buffers, textures,
    // vertex arrays, framebuffers.
    long live_objects = 0;
    long shaders_made = 0, programs_made = 0;
    long textures_made = 0, tex_storage = 0, tex_sub_image = 0;
    long dispatches = 0;
    // Work groups of each dispatch (x, y, z), in order.
    std::vector<std::array<unsigned, 3>> groups;
    // glBufferData calls per buffer bound to the target at the time.
    std::map<unsigned, long> buffer_data;
    // glBufferSubData calls.
    long buffer_sub_data = 0;
    // When set, the next call of glGenVertexArrays also raises
    // GL_INVALID_ENUM (a failure in the middle of creation).
    bool error_in_vertex_arrays = false;
};

// Q of the active area as the pipeline's unpack leaves it, read in the hook.
struct GpuQ {
    int upload_rc = -9, develop_rc = -9;
    int width = 0, height = 0;
    std::vector<uint32_t> q;
};
// Uploads base (the data info describes) into p's own buffer and develops
// with the hook reading Q.
GpuQ gpu_unpack(GlPipeline *p, const void *base, const DngInfo *info, const DevParams &params);
// Develops the frame already uploaded (or named by gldev_use_raw_buffer).
GpuQ gpu_develop(GlPipeline *p, const DngInfo *info, const DevParams &params);
// The hook that reads Q into a GpuQ (user).
int read_q_hook(void *user, unsigned texture, int width, int height);

// cpudev_linearize of the frame's unpacked samples; rc in *rc.
std::vector<uint16_t> cpu_unpack(const DngInfo *info, const std::vector<uint16_t> &samples, const DevParams &params,
                                 int *rc);

// The largest difference of the two, or -1 for different sizes.
long max_difference(const std::vector<uint32_t> &gpu, const std::vector<uint16_t> &cpu);

// Parameters of the colour model for the frame, white balance as shot.
DevParams params_for(const DngInfo *info);

// A frame developed on the card: Q read in the hook and the linear image
// (RGBA floats) read after gldev_develop with the demosaic.
struct GpuFrame {
    int rc = -9, read_rc = -9;
    GpuQ q;
    std::vector<float> linear;
};
GpuFrame gpu_frame(GlPipeline *p, const DngInfo *info, const DevParams &params, int demosaic);
// The CIE Lab table, made once for the test program.
const int32_t *lab_table();
// cpudev_demosaic of width x height Q values (the AHD matrix from params);
// rc in *rc. The processor takes sides of 9 and more: a side of 8 is
// demosaiced as the first 8 of 15 samples mirrored about the eighth, which
// mirrors the same way.
std::vector<uint16_t> cpu_demosaic(const std::vector<uint32_t> &q, int width, int height, const uint8_t cfa[4],
                                   int demosaic, const DevParams &params, int *rc);
// Scenes of the demosaic tests: the builder's flat, ramps, bars, zone and
// edges scenes (12-bit), and uniform random 16-bit samples with runs of 0
// and 65535.
constexpr int k_scene_count = 6;
const char *scene_name(int scene);
DngbSpec scene_spec(int scene, int width, int height, const uint8_t cfa[4]);
// The frame's parameters with the identity matrix and gain 1.
DevParams identity_params(const DngInfo *info);
// gldev_upload_raw of the builder file, then gpu_frame.
GpuFrame upload_and_develop(GlPipeline *p, const devtest::Parsed &f, const DevParams &params, int demosaic);
// Expects the codes equal the processor's values, naming the first
// difference (x, y, channel; rows of width pixels) and their count.
void expect_codes(const std::vector<long> &codes, const std::vector<uint16_t> &cpu, int width);

// round(v x 65535) of the RGB of every linear RGBA pixel (-1e9 for values
// that are no number or beyond +-1e9 codes).
std::vector<long> linear_codes(const std::vector<float> &linear);

// Noise-reduction parameters of the test frames: slopes (3e-4, 2e-4,
// 1.6e-4) and intercept 2e-6 (red and blue 1.3 times), all times scale,
// with the developer's switches (mix, colour programs; AHD as given).
NrFrameParams nr_frame_params(float strength, int black_kind, int ahd = 0, double scale = 1);

}  // namespace gltest
