// The encoder settings the backend tests start from: a small 8-bit frame at
// 25 fps, quality 70, no B-frames asked, GOP 30.
#pragma once
#include <cstring>

#include "encoders/hw_encoder.h"

inline EncoderSettings enc_test_settings(int codec = 0, int rate_mode = 0)
{
    EncoderSettings s;
    memset(&s, 0, sizeof s);
    s.codec = codec;
    s.hevc_8bit = 1;
    s.width = 64;
    s.height = 48;
    s.fps_num = 25;
    s.fps_den = 1;
    s.rate_mode = rate_mode;
    s.quality = 70;
    s.bframes = -1;
    s.gop = 30;
    return s;
}
