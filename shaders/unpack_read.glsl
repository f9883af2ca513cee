// The raw frame as the unpack programs read it: the stored bytes, the
// linearisation table, the levels and the gain maps of each CFA phase, with
// the uniforms that describe them (set by gldev_set_unpack_uniforms).

// The frame's bytes as uploaded (little-endian words), with at least 4 spare
// bytes after the last sample so that the word after any sample can be read.
layout(std430, binding = 0) readonly buffer RawBytes { highp uint raw[]; };
// Linearisation table, two 16-bit entries a word (entry 2k in the low half).
layout(std430, binding = 1) readonly buffer LinTable { highp uint lin[]; };
// Gain of each phase's map in channel 0..3, points H x points V texels.
uniform highp sampler2D uGainTex;

uniform uint uBase;          // byte offset of the stored image in the raw buffer
uniform uint uRowBytes;      // bytes of one stored row
uniform int uBps;            // bits per sample, 1..16
uniform int uBigEndian;      // 16-bit samples stored most significant byte first
uniform ivec2 uActive;       // active-area origin (left, top) in the stored image
uniform ivec4 uCfa;          // colour of each phase: 0 red, 1 green, 2 blue
uniform vec4 uBlack;         // black level of each phase
uniform float uWhite;        // white level
uniform int uNlin;           // linearisation entries, 0 for none
uniform int uHasGain;        // apply the gain maps
uniform vec4 uGainGeom;      // map spacing V, spacing H, origin V, origin H
uniform ivec2 uGainPts;      // map points H, V
uniform ivec2 uActSize;      // active width, height (the maps' extent)
uniform ivec4 uGainArea[4];  // per phase: top, left, bottom, right (last two exclusive)

// Buffer words hold bytes in memory order, lowest first; packed samples run
// most significant bit first through the bytes.
uint streamWord(uint i)
{
    uint v = raw[i];
    return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

uint sampleAt(uint x, uint y)
{
    uint row = uBase + y * uRowBytes;
    if (uBps == 16) {
        // Rows and the base are even, so a sample never spans two words.
        uint b = row + x * 2u;
        uint v = (raw[b >> 2] >> ((b & 2u) * 8u)) & 0xffffu;
        return uBigEndian != 0 ? (((v & 0xffu) << 8) | (v >> 8)) : v;
    }
    if (uBps == 8) {
        uint b = row + x;
        return (raw[b >> 2] >> ((b & 3u) * 8u)) & 0xffu;
    }
    // Bits counted from the word that holds the row's first byte, so a row
    // that starts inside a word reads right; a shift by 32 is undefined, so
    // a sample at bit 0 of its word takes that word alone.
    uint bit = (row & 3u) * 8u + x * uint(uBps);
    uint word = (row >> 2) + (bit >> 5);
    uint off = bit & 31u;
    uint v = streamWord(word) << off;
    if (off != 0u)
        v |= streamWord(word + 1u) >> (32u - off);
    return v >> (32u - uint(uBps));
}

bool notANumber(float f)
{
    return (floatBitsToUint(f) & 0x7fffffffu) > 0x7f800000u;
}

bool finite(float f)
{
    return (floatBitsToUint(f) & 0x7f800000u) != 0x7f800000u;
}

// Bilinear gain of phase ph's map at photosite o; 1 outside the map's area.
// A position that is not finite (zero or NaN spacing) takes the first point.
float gainAt(ivec2 o, int ph)
{
    ivec4 a = uGainArea[ph];
    if (o.y < a.x || o.x < a.y || o.y >= a.z || o.x >= a.w)
        return 1.0;
    float fy = ((float(o.y) + 0.5) / float(uActSize.y) - uGainGeom.z) / uGainGeom.x;
    float fx = ((float(o.x) + 0.5) / float(uActSize.x) - uGainGeom.w) / uGainGeom.y;
    fy = finite(fy) ? clamp(fy, 0.0, float(uGainPts.y - 1)) : 0.0;
    fx = finite(fx) ? clamp(fx, 0.0, float(uGainPts.x - 1)) : 0.0;
    int r0 = int(fy), c0 = int(fx);
    int r1 = min(r0 + 1, uGainPts.y - 1), c1 = min(c0 + 1, uGainPts.x - 1);
    float fr = fy - float(r0), fc = fx - float(c0);
    float g00 = texelFetch(uGainTex, ivec2(c0, r0), 0)[ph];
    float g01 = texelFetch(uGainTex, ivec2(c1, r0), 0)[ph];
    float g10 = texelFetch(uGainTex, ivec2(c0, r1), 0)[ph];
    float g11 = texelFetch(uGainTex, ivec2(c1, r1), 0)[ph];
    return ((g11 - g10) * fc + g10) * fr + (1.0 - fr) * ((g01 - g00) * fc + g00);
}

// The linearised sample of active-area photosite o.
uint linearSample(ivec2 o)
{
    uint s = sampleAt(uint(o.x + uActive.x), uint(o.y + uActive.y));
    if (uNlin > 0) {
        uint i = min(s, uint(uNlin - 1));
        s = (lin[i >> 1] >> ((i & 1u) * 16u)) & 0xffffu;
    }
    return s;
}
