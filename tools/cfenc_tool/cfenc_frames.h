// Test frames for the CineForm encoder (flat, gradient, seeded noise, a 0/65535
// checkerboard, a zone plate) and the MD5 of a sample, shared by cfenc_tool,
// the tests and the benchmarks. Everything here is reentrant.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

enum CftoolPattern : int {
    CFTOOL_FLAT,      // every sample = value
    CFTOOL_GRADIENT,  // red across, green down, blue along the diagonal
    CFTOOL_NOISE,     // seeded uniform noise over the whole 16-bit range
    CFTOOL_CHECKER,   // 0 and 65535 in cells of `value` pixels (1 when 0)
    CFTOOL_ZONE,      // concentric rings, finer outwards
    CFTOOL_PATTERNS,
};

// The pattern named "flat", "gradient", "noise", "checker" or "zone"; -1 for
// any other text.
int cftool_pattern_from_name(const char *name);
const char *cftool_pattern_name(int pattern);

// Fills one RGB48 frame (host-order u16 red, green, blue; rows of width x 3
// samples, packed). `value` is the flat value or the checker cell size; noise
// depends on seed and frame index only.
void cftool_fill(uint16_t *rgb, int width, int height, int pattern, int value, uint32_t seed, int frame_index);

// MD5 of a byte block as 32 lower-case hexadecimal digits.
std::string cftool_md5_hex(const void *data, size_t n);
