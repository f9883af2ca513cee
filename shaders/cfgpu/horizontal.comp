#version 430
// CineForm horizontal pass of one wavelet level: output column i of row y
// gets the low and high values of the 2/6 filter, each kept to 16 bits. At
// level 0 the input row is unpacked from the RGB48 frame (rows past the
// frame's height repeat its last row); at levels 1 and 2 it is the previous
// level's low-pass plane.
layout(local_size_x = 64, local_size_y = 4) in;

layout(std430, binding = 0) readonly buffer RgbBlock { uint Rgb[]; };   // two samples a word, low first
layout(std430, binding = 1) writeonly buffer LbBlock { int Lb[]; };
layout(std430, binding = 2) writeonly buffer HbBlock { int Hb[]; };
layout(std430, binding = 3) readonly buffer LLinBlock { int LLin[]; };

uniform int uW;      // input width
uniform int uH;      // input rows (the coded height at level 0)
uniform int uHreal;  // rows the frame has (level 0)
uniform int uM;      // outputs a row: uW / 2
uniform int uPre;    // 0, or 2: inputs shifted by 2
uniform int uK;      // transform level
uniform int uC;      // channel
uniform int uYuv;    // 1: 4:2:2 (luma, Cr, Cb), 0: 4:4:4 (green, red, blue)
uniform int uImgW;   // frame width in pixels
uniform int uOff;    // frame start in 16-bit samples

int sample16(uint s)
{
    uint w = Rgb[s >> 1];
    return int((s & 1u) != 0u ? w >> 16 : w & 0xFFFFu);
}

// The frame row's pixel as red, green, blue.
ivec3 pixel(uint row, uint px)
{
    uint s = uint(uOff) + (row * uint(uImgW) + px) * 3u;
    return ivec3(sample16(s), sample16(s + 1u), sample16(s + 2u));
}

int chroma(ivec3 p, ivec3 k)
{
    return (k.x * p.x + k.y * p.y + k.z * p.z) >> 20;
}

int unpacked(uint row, int j)
{
    if (uYuv == 0) {
        int offset = uC == 0 ? 1 : uC == 1 ? 0 : 2;
        return sample16(uint(uOff) + (row * uint(uImgW) + uint(j)) * 3u + uint(offset)) >> 4;
    }
    if (uC == 0) {
        uvec3 p = uvec3(pixel(row, uint(j)));
        uint y = (2998u * p.x + 10060u * p.y + 1016u * p.z) >> 20;
        return clamp(int(y) + 64, 0, 1023);
    }
    ivec3 k = uC == 1 ? ivec3(7193, -6537, -655) : ivec3(-1655, -5538, 7193);
    int s0 = chroma(pixel(row, uint(2 * j)), k);
    int s1 = chroma(pixel(row, uint(2 * j + 1)), k);
    return clamp(((s0 + s1) >> 1) + 512, 0, 1023);
}

int inval(int y, int j)
{
    if (uK == 0)
        return unpacked(uint(min(y, uHreal - 1)), j);
    return LLin[y * uW + j];
}

int pre(int x)
{
    return uPre != 0 ? (x + 3) >> 2 : x;
}

int p(int y, int j)
{
    return pre(inval(y, j));
}

void main()
{
    int i = int(gl_GlobalInvocationID.x), y = int(gl_GlobalInvocationID.y);
    if (i >= uM || y >= uH)
        return;
    int s = inval(y, 2 * i) + inval(y, 2 * i + 1);
    int low = uPre != 0 ? (s + 3) >> 2 : clamp(s, -32768, 32767);
    int high;
    if (i == 0) {
        high = (5 * p(y, 0) - 11 * p(y, 1) + 4 * p(y, 2) + 4 * p(y, 3) - p(y, 4) - p(y, 5) + 4) >> 3;
    } else if (i == uM - 1) {
        int n = uW;
        high = (p(y, n - 6) + p(y, n - 5) - 4 * p(y, n - 4) - 4 * p(y, n - 3) + 11 * p(y, n - 2) - 5 * p(y, n - 1) + 4) >> 3;
    } else {
        int j = 2 * i;
        high = (p(y, j) - p(y, j + 1)) + ((p(y, j + 2) + p(y, j + 3) - p(y, j - 2) - p(y, j - 1) + 4) >> 3);
    }
    Lb[y * uM + i] = low;
    Hb[y * uM + i] = clamp(high, -32768, 32767);
}
