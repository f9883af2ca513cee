// Developed RGB frames to the encoders' semi-planar 4:2:0 input (NV12 or
// P010) on the processor. YuvParams lives on the caller's stack and is only
// read by the conversions; they keep no state, so disjoint row-pair ranges
// of one frame may be converted on different threads into the same output.
#pragma once
#include <cstdint>

struct CubeLut;

// Conversion parameters, filled by yuv_init and, for HDR output, yuv_set_hdr.
// The GPU converter copies the record and evaluates the same maths, so the
// field order is fixed.
struct YuvParams {
    float input_scale;          // 16-bit sample to 0..1: 1/65535
    float kr, kg, kb;           // luma weights (BT.709 or BT.2020)
    float cb_scale, cr_scale;   // 0.5 / (1 - kb), 0.5 / (1 - kr)
    float y_offset, y_range;    // 16, 219 (8-bit) or 64, 876 (10-bit)
    float c_offset, c_range;    // 128, 224 (8-bit) or 512, 896 (10-bit)
    float max_code;             // 255 or 1023
    int32_t ten_bit;            // 1: P010 output, 0: NV12
    int32_t transfer;           // YUV_SDR, YUV_HLG or YUV_PQ
    float scale;                // linear-light factor before the knee (HDR)
    float knee_start, knee_end; // soft-knee limits (HDR)
    float peak;                 // output peak luminance in cd/m2 (PQ)
    const CubeLut *lut;         // applied after the transfer, or null; not owned
};

// Values of YuvParams::transfer. SDR input is already gamma-encoded.
enum { YUV_SDR = 0, YUV_HLG = 1, YUV_PQ = 2 };

// Fills the record for SDR output: ten_bit 1 for P010 (10-bit code ranges),
// bt2020 1 for BT.2020 luma weights (else BT.709).
void yuv_init(YuvParams *p, int ten_bit, int bt2020);

// Switches the record to HDR: transfer YUV_HLG or YUV_PQ; input_peak is the
// largest linear value the development can put out, output_peak the display
// peak in cd/m2 (0 or below: 1000). Sets the scale, the knee and the peak.
void yuv_set_hdr(YuvParams *p, int transfer, float input_peak, float output_peak);

// Bytes of one frame: width x (height + (height + 1) / 2), twice that for
// P010; 0 for a size that is not positive. Computed in 64 bits.
int64_t yuv_frame_bytes(int ten_bit, int width, int height);

// Converts the row pairs first_pair <= j < end_pair of a 16-bit RGB frame
// (R, G, B per pixel, rows of width pixels without padding) into out. Pair j
// writes luma rows 2j and 2j + 1 (only 2j when that is the last row) and
// chroma row j; the whole frame is pairs 0 .. (height + 1) / 2, and ranges
// outside it are clamped. Contract (asserted in debug builds): width is even
// and out holds yuv_frame_bytes(p->ten_bit, width, height) bytes; an odd
// width leaves the last column out rather than writing past the rows.
// The transfer and the LUT are not applied: SDR input is already coded.
void yuv_convert_rgb48(const YuvParams *p, const uint16_t *rgb, int width, int height, uint8_t *out,
                       int first_pair, int end_pair);

// The same from linear float RGB (relative to diffuse white) through the
// scale, the soft knee, the transfer and the LUT. For PQ with light not null
// it adds the pairs' light statistics: light[0] = max(light[0], pixel light),
// light[1] += pixel light, in cd/m2, each pixel counted once; the frame
// average is light[1] / (width x height) after all pairs. light is not
// protected: pass it to one call at a time. NaN and negative input count as
// black, +inf as the knee's end.
void yuv_convert_float(const YuvParams *p, const float *rgb, int width, int height, uint8_t *out,
                       int first_pair, int end_pair, double light[2]);

