// Test frames and MD5 (RFC 1321) for the CineForm encoder's tools and tests.
#include "tools/cfenc_tool/cfenc_frames.h"

#include <cmath>
#include <cstring>

// Draws repeatable RGB test frames with 16 bits per sample, and computes MD5 digests of byte
// buffers as hex text. A pattern name is turned into its index in this table, and that index
// selects the drawing branch, so the table order must match the CFTOOL_ constants. The digest
// takes whole 64-byte blocks straight from the input and then a padded copy of the remainder.
static const char *const pattern_names[CFTOOL_PATTERNS] = {"flat", "gradient", "noise", "checker", "zone"};

// The match is case-sensitive. A null or unknown name gives -1, which cftool_pattern_name() shows
// as "?".
int cftool_pattern_from_name(const char *name)
{
    for (int p = 0; p < CFTOOL_PATTERNS; p++)
        if (name && !strcmp(name, pattern_names[p]))
            return p;
    return -1;
}

const char *cftool_pattern_name(int pattern)
{
    return pattern >= 0 && pattern < CFTOOL_PATTERNS ? pattern_names[pattern] : "?";
}

// xorshift64*: fast, seedable, the same stream on every machine.
static inline uint64_t next_random(uint64_t *s)
{
    *s ^= *s >> 12;
    *s ^= *s << 25;
    *s ^= *s >> 27;
    // The product wraps at 64 bits and shapes only the returned value; the stored state stays
    // unmultiplied.
    return *s * 2685821657736338717ull;
}

static uint16_t clamp16(double v) { return v <= 0 ? 0 : v >= 65535 ? 65535 : (uint16_t)(v + 0.5); }

// The buffer must hold width * height * 3 samples without row padding. The value is the level for
// flat and the cell size for checker; seed and frame_index affect only noise.
void cftool_fill(uint16_t *rgb, int width, int height, int pattern, int value, uint32_t seed, int frame_index)
{
    const size_t row = (size_t)width * 3;
    uint64_t state = ((uint64_t)seed << 32 | (uint32_t)frame_index) ^ 0x9E3779B97F4A7C15ull;
    // Xorshift never leaves a zero state. Only seed 0x9E3779B9 with frame 0x7F4A7C15 would produce
    // one.
    if (state == 0)
        state = 1;
    const int cell = value > 0 ? value : 1;
    const double cx = width / 2.0, cy = height / 2.0;
    // Ring frequency rising to about half the sample rate at the frame's edge.
    const double k = M_PI / (2.0 * (cx > cy ? cx : cy));
    for (int y = 0; y < height; y++) {
        uint16_t *p = rgb + (size_t)y * row;
        for (int x = 0; x < width; x++, p += 3) {
            switch (pattern) {
            case CFTOOL_FLAT:
                p[0] = p[1] = p[2] = (uint16_t)value;
                break;
            case CFTOOL_GRADIENT:
                // Dividing by width - 1 makes the last column reach 65535: width 5 gives 0, 16383,
                // 32767, 49151, 65535. A width of 1 divides by 1.
                p[0] = (uint16_t)((uint64_t)x * 65535 / (uint64_t)(width > 1 ? width - 1 : 1));
                p[1] = (uint16_t)((uint64_t)y * 65535 / (uint64_t)(height > 1 ? height - 1 : 1));
                p[2] = (uint16_t)((uint64_t)(x + y) * 65535 / (uint64_t)(width + height > 2 ? width + height - 2 : 1));
                break;
            case CFTOOL_NOISE: {
                uint64_t r = next_random(&state);
                p[0] = (uint16_t)r;
                p[1] = (uint16_t)(r >> 16);
                p[2] = (uint16_t)(r >> 32);
                break;
            }
            case CFTOOL_CHECKER:
                // With cell 8, pixel (8,0) is white, while (0,0) and (8,8) are black.
                p[0] = p[1] = p[2] = ((x / cell + y / cell) & 1) ? 65535 : 0;
                break;
            // Draws the zone plate, and also catches any unknown pattern number.
            default: {
                double dx = x - cx, dy = y - cy;
                double v = 32767.5 + 32767.5 * std::cos(k * (dx * dx + dy * dy));
                p[0] = p[1] = p[2] = clamp16(v);
                break;
            }
            }
        }
    }
}

// ---- MD5 ------------------------------------------------------------------

namespace {

struct Md5 {
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    void block(const uint8_t *p);
};

const uint32_t md5_k[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
const int md5_r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                       14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                       4,  11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

void Md5::block(const uint8_t *p)
{
    uint32_t m[16];
    // Words are built byte by byte as little-endian, so host byte order and alignment do not
    // matter.
    for (int i = 0; i < 16; i++)
        m[i] = (uint32_t)p[4 * i] | (uint32_t)p[4 * i + 1] << 8 | (uint32_t)p[4 * i + 2] << 16 |
               (uint32_t)p[4 * i + 3] << 24;
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; i++) {
        uint32_t f;
        int g;
        // Each group of 16 steps has its own mixing function and visits all 16 words once; the
        // second starts with words 1, 6, 11.
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        uint32_t t = a + f + md5_k[i] + m[g];
        // The order matters: each variable is copied before it is overwritten.
        a = d;
        d = c;
        c = b;
        b = b + (t << md5_r[i] | t >> (32 - md5_r[i]));
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
}

}  // namespace

std::string cftool_md5_hex(const void *data, size_t n)
{
    Md5 md;
    const uint8_t *p = (const uint8_t *)data;
    size_t i = 0;
    for (; n - i >= 64; i += 64)
        md.block(p + i);
    uint8_t tail[128] = {};
    size_t rest = n - i;
    // With nothing left over, memcpy is skipped, so null data with n = 0 is accepted.
    if (rest)
        memcpy(tail, p + i, rest);
    tail[rest] = 0x80;
    // Padding needs one marker byte and eight length bytes: 55 + 1 + 8 just fills 64, while 56
    // needs a second block.
    size_t tail_len = rest < 56 ? 64 : 128;
    uint64_t bits = (uint64_t)n * 8;
    for (int k = 0; k < 8; k++)
        tail[tail_len - 8 + k] = (uint8_t)(bits >> (8 * k));
    md.block(tail);
    if (tail_len == 128)
        md.block(tail + 64);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (uint32_t w : md.h)
        for (int k = 0; k < 4; k++) {
            // The low byte comes first, so a word 0x67452301 prints as 01234567.
            uint8_t byte = (uint8_t)(w >> (8 * k));
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    return out;
}
