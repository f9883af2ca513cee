// The demosaic passes against the processor's integer demosaics: with the
// identity matrix and gain 1 the linear image, as codes, equals
// cpudev_demosaic of the card's own Q bit for bit, for every mode, CFA phase,
// scene and for frame sizes whose work groups run partly outside the frame;
// the passes per frame are counted, and nothing is made again for a frame of
// the same size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/develop/cpudev.h"
#include "core/develop/gldev/gldev_internal.h"
#include "tests/develop/dev_test_util.h"
#include "tests/develop/gldev/gldev_test_util.h"
#include "tests/support/gl_fixture.h"

namespace {

class gl_demosaic : public gltest::PipelineTest, public ::testing::WithParamInterface<int> {};

// Dispatches of one frame, the unpack included.
int dispatches_of(int mode)
{
    static const int k[4] = {2, 4, 2, 11};
    return k[mode];
}

}  // namespace

TEST_P(gl_demosaic, EqualsTheProcessor)
{
    const int mode = GetParam();
    const int sizes[][2] = {{8, 8}, {9, 13}, {17, 8}, {130, 66}};
    int frames = 0;
    for (const auto &size : sizes) {
        for (int phase = 0; phase < 4; phase++) {
            for (int scene = 0; scene < gltest::k_scene_count; scene++) {
                const std::string what = std::string(gltest::scene_name(scene)) + " " + std::to_string(size[0]) +
                                         "x" + std::to_string(size[1]) + " " + devtest::k_phase_names[phase];
                SCOPED_TRACE(what);
                devtest::Parsed f(gltest::scene_spec(scene, size[0], size[1], devtest::k_phases[phase]));
                ASSERT_EQ(f.rc, 0);
                const DevParams dp = gltest::identity_params(&f.info);
                gltest::GlCounter count;
                const gltest::GpuFrame g = gltest::upload_and_develop(p_, f, dp, mode);
                ASSERT_EQ(g.rc, 0);
                ASSERT_EQ(g.read_rc, 0);
                EXPECT_EQ(count.dispatches, dispatches_of(mode));
                // The first frame of a size makes its textures, later ones none.
                if (scene > 0 || phase > 0) {
                    EXPECT_EQ(count.textures_made, 0);
                }
                int rc = -9;
                const std::vector<uint16_t> cpu =
                    gltest::cpu_demosaic(g.q.q, size[0], size[1], devtest::k_phases[phase], mode, dp, &rc);
                ASSERT_EQ(rc, 0);
                const std::vector<long> codes = gltest::linear_codes(g.linear);
                ASSERT_EQ(codes.size(), cpu.size());
                gltest::expect_codes(codes, cpu, size[0]);
                // Every site keeps its measured colour (the median rounds too).
                long changed = 0;
                for (int y = 0; y < size[1]; y++)
                    for (int x = 0; x < size[0]; x++) {
                        const size_t i = (size_t)y * size[0] + x;
                        const int col = devtest::k_phases[phase][(y & 1) * 2 + (x & 1)];
                        changed += codes[i * 3 + col] != (long)g.q.q[i];
                    }
                EXPECT_EQ(changed, 0);
                frames++;
            }
        }
    }
    EXPECT_EQ(frames, 4 * 4 * gltest::k_scene_count);
}

std::string mode_name(const ::testing::TestParamInfo<int> &info)
{
    static const char *const names[4] = {"MHC", "AHD", "Bilinear", "AHDMedian"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Modes, gl_demosaic, ::testing::Values(0, 1, 2, 3), mode_name);
