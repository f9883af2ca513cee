#version 430
// The importer's output pass: the developed slot texture into the editor's
// pixel layout, with the formulas of the processor's conversion
// (importer/imp_convert.cpp) so that both give the same values. Format
// codes: 0 RGB48, 1 BGRA 8-bit, 2 BGRA 16-bit, 3 BGRA float, 5 UYVY, 6 v210,
// 7 VUYA float. One invocation makes two adjacent pixels, one quarter pixel
// (uQ 1: the 2x2 box of the developed texture) or one v210 group of six.
// The invocation index runs over both dispatch dimensions, so that frames
// needing more than 65535 groups in one dimension are still covered.
layout(local_size_x = 64) in;

uniform sampler2D uIn;
uniform int uW;
uniform int uH;
uniform int uF;
uniform int uQ;

layout(std430, binding = 1) writeonly buffer Out {
    uint words[];
};

// A texel's 16-bit sample: floor(clamp(c, 0, 1) x 65535 + 0.5).
uvec3 s16(ivec2 p)
{
    vec3 c = texelFetch(uIn, p, 0).rgb;
    return uvec3(floor(clamp(c, 0.0, 1.0) * 65535.0 + 0.5));
}

uint t8(uint v) { return (v * 255u + 32767u) / 65535u; }
uint t16(uint v) { return (v * 32768u + 32767u) / 65535u; }

uint luma(uvec3 p) { return (13933u * p.r + 46871u * p.g + 4732u * p.b + 32768u) >> 16; }

// BGRA of one pixel in the 8-bit, 16-bit or float layout at pixel index k.
void put_bgra_int(uint k, uvec3 s)
{
    if (uF == 1) {
        words[k] = t8(s.b) | t8(s.g) << 8 | t8(s.r) << 16 | 255u << 24;
    } else {
        words[2u * k] = t16(s.b) | t16(s.g) << 16;
        words[2u * k + 1u] = t16(s.r) | 32768u << 16;
    }
}

void put_float4(uint k, vec4 v)
{
    words[4u * k] = floatBitsToUint(v.x);
    words[4u * k + 1u] = floatBitsToUint(v.y);
    words[4u * k + 2u] = floatBitsToUint(v.z);
    words[4u * k + 3u] = floatBitsToUint(v.w);
}

// VUYA of one pixel: each product rounded on its own, summed left to right.
vec4 vuya(uvec3 s)
{
    precise float k = 1.0 / 65535.0;
    precise float r = float(s.r) * k;
    precise float g = float(s.g) * k;
    precise float b = float(s.b) * k;
    precise float p0 = 0.2126 * r;
    precise float p1 = 0.7152 * g;
    precise float p2 = 0.0722 * b;
    precise float y = (p0 + p1) + p2;
    precise float v = (r - y) * 0.63500124;
    precise float u = (b - y) * 0.53890926;
    return vec4(v, u, y, 1.0);
}

uint v210_y(uvec3 p)
{
    return uint(clamp((int(luma(p)) * 876 + 4194240 + 32767) / 65535, 4, 1019));
}

// Cb and Cr of a pixel pair from the mean of their 16-bit samples.
uvec2 v210_c(uvec3 a, uvec3 b)
{
    uvec3 m = (a + b + 1u) >> 1;
    int ym = int(luma(m));
    int cb = clamp(((int(m.b) - ym) * 7726 + 537395200) >> 20, 4, 1019);
    int cr = clamp(((int(m.r) - ym) * 9104 + 537395200) >> 20, 4, 1019);
    return uvec2(cb, cr);
}

void v210_group(uint i)
{
    uint nb = uint((uW + 47) / 48) * 8u;
    if (i >= nb * uint(uH))
        return;
    int y = int(i / nb);
    uint k = i % nb;
    uint at = (uint(y) * nb + k) * 4u;
    int x0 = int(6u * k);
    if (x0 > uW - 1) {
        words[at] = 0u;
        words[at + 1u] = 0u;
        words[at + 2u] = 0u;
        words[at + 3u] = 0u;
        return;
    }
    uvec3 p[6];
    for (int j = 0; j < 6; j++)
        p[j] = s16(ivec2(min(x0 + j, uW - 1), y));
    uvec2 c0 = v210_c(p[0], p[1]);
    uvec2 c1 = v210_c(p[2], p[3]);
    uvec2 c2 = v210_c(p[4], p[5]);
    words[at] = c0.x | v210_y(p[0]) << 10 | c0.y << 20;
    words[at + 1u] = v210_y(p[1]) | c1.x << 10 | v210_y(p[2]) << 20;
    words[at + 2u] = c1.y | v210_y(p[3]) << 10 | c2.x << 20;
    words[at + 3u] = v210_y(p[4]) | c2.y << 10 | v210_y(p[5]) << 20;
}

void quarter_pixel(uint i)
{
    int qw = uW / 2, qh = uH / 2;
    if (i >= uint(qw * qh))
        return;
    int y = int(i / uint(qw)), x = int(i % uint(qw));
    ivec2 o = ivec2(2 * x, 2 * y);
    uint k = uint((qh - 1 - y) * qw + x);
    if (uF == 3) {
        vec4 a = texelFetch(uIn, o, 0), b = texelFetch(uIn, o + ivec2(1, 0), 0);
        vec4 c = texelFetch(uIn, o + ivec2(0, 1), 0), d = texelFetch(uIn, o + ivec2(1, 1), 0);
        vec3 m = (a.rgb + b.rgb + c.rgb + d.rgb) * 0.25;
        put_float4(k, vec4(m.b, m.g, m.r, 1.0));
        return;
    }
    uvec3 s = (s16(o) + s16(o + ivec2(1, 0)) + s16(o + ivec2(0, 1)) + s16(o + ivec2(1, 1)) + 2u) >> 2;
    put_bgra_int(k, s);
}

void pixel_pair(uint i)
{
    int hw = uW / 2;
    if (i >= uint(hw * uH))
        return;
    int y = int(i / uint(hw)), x = 2 * int(i % uint(hw));
    ivec2 pa = ivec2(x, y), pb = ivec2(x + 1, y);
    if (uF == 0) {
        uvec3 a = s16(pa), b = s16(pb);
        words[3u * i] = a.r | a.g << 16;
        words[3u * i + 1u] = a.b | b.r << 16;
        words[3u * i + 2u] = b.g | b.b << 16;
        return;
    }
    if (uF == 5) {
        uvec3 a = s16(pa) >> 4, b = s16(pb) >> 4;
        uvec3 m = (a + b + 1u) >> 1;
        uint y0 = (luma(a) * 219u + 65520u + 2047u) / 4095u;
        uint y1 = (luma(b) * 219u + 65520u + 2047u) / 4095u;
        int ym = int(luma(m));
        uint u = uint(clamp(((int(m.b) - ym) * 30911 + 134742016) >> 20, 0, 255));
        uint v = uint(clamp(((int(m.r) - ym) * 36423 + 134742016) >> 20, 0, 255));
        words[uint(y * uW + x) / 2u] = u | y0 << 8 | v << 16 | y1 << 24;
        return;
    }
    uint k = uint((uH - 1 - y) * uW + x);
    if (uF == 3) {
        vec3 a = texelFetch(uIn, pa, 0).rgb, b = texelFetch(uIn, pb, 0).rgb;
        put_float4(k, vec4(a.b, a.g, a.r, 1.0));
        put_float4(k + 1u, vec4(b.b, b.g, b.r, 1.0));
        return;
    }
    if (uF == 7) {
        put_float4(k, vuya(s16(pa)));
        put_float4(k + 1u, vuya(s16(pb)));
        return;
    }
    put_bgra_int(k, s16(pa));
    put_bgra_int(k + 1u, s16(pb));
}

void main()
{
    uint i = gl_WorkGroupID.y * gl_NumWorkGroups.x * 64u + gl_GlobalInvocationID.x;
    if (uF == 6)
        v210_group(i);
    else if (uQ == 1)
        quarter_pixel(i);
    else
        pixel_pair(i);
}
