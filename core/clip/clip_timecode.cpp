// SMPTE TimeCodes of DNG frames as frame counts.
#include "core/clip/clip_internal.h"

// One BCD byte: units in the low nibble (0..9), tens in the next tens_bits
// bits. -1 when the units digit is not a digit.
static int bcd_value(u8 b, int tens_bits)
{
    const int units = b & 0x0F;
    if (units > 9)
        return -1;
    const int tens = (b >> 4) & ((1 << tens_bits) - 1);
    return tens * 10 + units;
}

i64 timecode_bcd_frames(const u8 bcd[4], double fps)
{
    const double rate = clip_round_half_up(fps);
    if (!(rate >= 0) || rate > CLIP_MAX_RATE)
        return -1;
    const i64 r = (i64)rate;
    // Above 30 fps the frame tens take all four high bits; up to 30 the top
    // two bits are the drop-frame and colour-frame flags.
    const int frame_tens_bits = r > 30 ? 4 : 2;
    const int frames = bcd_value(bcd[0], frame_tens_bits);
    const int seconds = bcd_value(bcd[1], 3);
    const int minutes = bcd_value(bcd[2], 3);
    const int hours = bcd_value(bcd[3], 2);
    if (frames < 0 || seconds < 0 || minutes < 0 || hours < 0)
        return -1;
    if ((bcd[0] >> 4 & ((1 << frame_tens_bits) - 1)) > 9 || seconds >= 60 || minutes >= 60)
        return -1;
    return frames + ((i64)(hours * 60 + minutes) * 60 + seconds) * r;
}

i64 clip_timecode_frames(const ClipContext *ctx, const DngInfo *info)
{
    if (!ctx || !info || !info->has_timecode)
        return -1;
    return timecode_bcd_frames(info->timecode, ctx->fps);
}
