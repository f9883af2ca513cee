// The NVENC backend on a machine without the NVIDIA driver (this test
// program runs without the fake runtime): no row, "not available", and
// lossless, which only NVENC encodes, fails with NVENC's reason.
#include <gtest/gtest.h>

#include <cstring>

#include "encoders/enc_nvenc.h"

TEST(enc_nvenc_absent, NoDriver)
{
    EncoderInfo row;
    memset(&row, 0x5a, sizeof row);
    EXPECT_EQ(enc_nvenc_probe(&row), 1);
    EXPECT_EQ(row.h264 + row.hevc8 + row.hevc10, 0);

    EncoderSettings s;
    memset(&s, 0, sizeof s);
    s.width = 64;
    s.height = 48;
    s.fps_num = 25;
    s.gop = 30;
    NvencEncoder *e = reinterpret_cast<NvencEncoder *>(&row);
    char err[256] = "";
    EXPECT_EQ(enc_nvenc_open(&e, &s, err, (int)sizeof err), 1);
    EXPECT_EQ(e, nullptr);
    EXPECT_STREQ(err, "no NVIDIA driver");

    s.rate_mode = 2;
    HwEncoder *h = nullptr;
    EXPECT_EQ(enc_open(&h, &s, err, (int)sizeof err), -1);
    EXPECT_EQ(h, nullptr);
    EXPECT_STREQ(err, "lossless needs NVIDIA NVENC: no NVIDIA driver");
    s.encoder_name = "NVENC";
    s.rate_mode = 0;
    EXPECT_EQ(enc_open(&h, &s, err, (int)sizeof err), -1);
    EXPECT_STREQ(err, "no NVIDIA driver");
}
