// A 256 x 48 crop of the real colour chart as RGB48, for the GPU CineForm
// tests: the DNG developed by dcraw and cropped by ffmpeg (outside programs).
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_util.h"

// In a test body: `var` becomes the crop; skips when dcraw or ffmpeg is
// missing, fails when a step fails.
#define CFGPU_CHART_CROP(var)                                                                                   \
    std::vector<uint16_t> var;                                                                                 \
    do {                                                                                                       \
        VX_REAL_PATH(cfgpu_dng_, "dng/real/ml_colorchart_1888x1182_14bit.dng", 3906864);                       \
        for (const char *cfgpu_tool_ : {"dcraw", "ffmpeg"})                                                    \
            if (vxtest::run(std::string("command -v ") + cfgpu_tool_ + " >/dev/null") != 0)                    \
                GTEST_SKIP() << cfgpu_tool_ << " is not installed";                                           \
        vxtest::TempDir cfgpu_dir_;                                                                            \
        const std::string cfgpu_tiff_ = cfgpu_dir_.file("chart.tiff"), cfgpu_raw_ = cfgpu_dir_.file("chart.rgb"); \
        ASSERT_EQ(vxtest::run("dcraw -4 -T -c '" + cfgpu_dng_ + "' > '" + cfgpu_tiff_ + "'"), 0);              \
        ASSERT_EQ(vxtest::run("ffmpeg -nostdin -v error -y -i '" + cfgpu_tiff_ +                               \
                              "' -vf crop=256:48:800:560 -pix_fmt rgb48le -f rawvideo '" + cfgpu_raw_ + "'"), \
                  0);                                                                                          \
        const std::vector<uint8_t> cfgpu_bytes_ = vxtest::read_file(cfgpu_raw_);                               \
        ASSERT_EQ(cfgpu_bytes_.size(), (size_t)256 * 48 * 6);                                                  \
        var.resize(cfgpu_bytes_.size() / 2);                                                                   \
        for (size_t i_ = 0; i_ < var.size(); i_++)                                                             \
            var[i_] = (uint16_t)(cfgpu_bytes_[2 * i_] | cfgpu_bytes_[2 * i_ + 1] << 8);                        \
    } while (0)
