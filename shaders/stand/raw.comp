#version 310 es
// The playback engine's RAW program: packed sensor samples to a half-size
// camera-RGB picture. Each output pixel averages the samples of its 2 x 2
// CFA cell per colour, after the linearisation table, black and white
// levels and the gain maps, then applies white balance, the camera matrix,
// the gain and the floor.
precision highp float;
precision highp int;
layout(local_size_x = 16, local_size_y = 8) in;

layout(std430, binding = 0) readonly buffer RawWords { uint rawWords[]; };
// Linearisation table: 16-bit entries, two to a word, the first in the low half.
layout(std430, binding = 1) readonly buffer LinWords { uint linWords[]; };
layout(rgba16f, binding = 0) writeonly uniform highp image2D uOut;

uniform uint uBase;       // byte offset of the first row
uniform uint uRowBytes;   // bytes from one row to the next
uniform int uBps;         // bits per sample
uniform int uBigEndian;   // 16-bit samples: 1 big-endian, 0 little-endian
uniform ivec4 uActive;    // active area: left, top, width, height in samples
uniform ivec4 uCfa;       // colour of each phase (x & 1) + 2 (y & 1): 0 red, 1 green, 2 blue
uniform vec4 uBlack;      // black level of each phase
uniform float uWhite;
uniform int uNlin;        // entries of the linearisation table; 0: none
uniform int uHasGain;
uniform vec4 uGainGeom;   // gain maps: top, left, row spacing, column spacing (fractions of the active size)
uniform ivec2 uGainPts;   // gain points: columns, rows
uniform ivec2 uActSize;   // active size in samples
uniform highp sampler2DArray uGainTex;  // layer = phase, texel = gain point
uniform ivec4 uGainArea;  // samples the maps cover: top, left, bottom, right (exclusive), active coordinates
uniform ivec2 uOrigin;    // first CFA cell of the output
uniform ivec2 uHalf;      // output size
uniform vec3 uWb;
uniform mat3 uM;
uniform float uGain;
uniform float uFloor;

uint byteSwap(uint w)
{
    return (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
}

uint readSample(int x, int y)
{
    uint row = uBase + uint(y) * uRowBytes;
    if (uBps == 16) {
        uint at = row + uint(x) * 2u;
        uint w = rawWords[at >> 2];
        uint v = (w >> ((at & 2u) * 8u)) & 0xFFFFu;
        return uBigEndian != 0 ? ((v >> 8) | ((v & 0xFFu) << 8)) : v;
    }
    if (uBps == 8) {
        uint at = row + uint(x);
        return (rawWords[at >> 2] >> ((at & 3u) * 8u)) & 0xFFu;
    }
    // Any other depth: a bit stream, most significant bit first.
    uint bit = row * 8u + uint(x) * uint(uBps);
    uint word = bit >> 5, shift = bit & 31u;
    uint hi = byteSwap(rawWords[word]);
    uint v = hi << shift;
    if (shift + uint(uBps) > 32u)
        v |= byteSwap(rawWords[word + 1u]) >> (32u - shift);
    return v >> (32u - uint(uBps));
}

float gainAt(int phase, int ax, int ay)
{
    if (ay < uGainArea.x || ax < uGainArea.y || ay >= uGainArea.z || ax >= uGainArea.w)
        return 1.0;
    vec2 rel = vec2(float(ax), float(ay)) / vec2(uActSize);
    vec2 g = (rel - uGainGeom.yx) / uGainGeom.wz;
    g = clamp(g, vec2(0.0), vec2(uGainPts - 1));
    ivec2 g0 = ivec2(floor(g));
    ivec2 g1 = min(g0 + 1, uGainPts - 1);
    vec2 f = g - vec2(g0);
    float a = texelFetch(uGainTex, ivec3(g0.x, g0.y, phase), 0).r;
    float b = texelFetch(uGainTex, ivec3(g1.x, g0.y, phase), 0).r;
    float c = texelFetch(uGainTex, ivec3(g0.x, g1.y, phase), 0).r;
    float d = texelFetch(uGainTex, ivec3(g1.x, g1.y, phase), 0).r;
    return mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
}

void main()
{
    ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (o.x >= uHalf.x || o.y >= uHalf.y)
        return;
    vec3 sum = vec3(0.0), count = vec3(0.0);
    for (int phase = 0; phase < 4; phase++) {
        int ax = (uOrigin.x + o.x) * 2 + (phase & 1);
        int ay = (uOrigin.y + o.y) * 2 + (phase >> 1);
        uint s = readSample(uActive.x + ax, uActive.y + ay);
        if (uNlin > 0) {
            uint i = min(s, uint(uNlin - 1));
            s = (linWords[i >> 1] >> ((i & 1u) * 16u)) & 0xFFFFu;
        }
        float v = max((float(s) - uBlack[phase]) / (uWhite - uBlack[phase]), 0.0);
        if (uHasGain != 0)
            v *= gainAt(phase, ax, ay);
        int c = uCfa[phase];
        sum[c] += v;
        count[c] += 1.0;
    }
    vec3 rgb = sum / max(count, vec3(1.0));
    rgb = min(rgb * uWb, vec3(1.0));
    rgb = max(uM * rgb * uGain, vec3(uFloor));
    imageStore(uOut, o, vec4(rgb, 1.0));
}
