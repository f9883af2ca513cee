// Synthetic Bayer frames for the development tests: known linear RGB scenes
// (flat grey, ramps, colour bars, zone plate, hard colour edges, a smooth
// textured scene), their 16-bit linearised CFA planes, and raw samples with
// per-position black levels, a linearisation table, a camera neutral and gain
// maps (four of pitch 2, or one over the frame), written as DNGs. Everything is deterministic, so later
// implementations can be checked against the same integer inputs.
// Test-only code: it trusts its caller.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/dngbuild/dngbuild.h"

// Gain maps of a frame: none, four pitch-2 maps of 5 x 5 points (one per CFA
// position), or one pitch-1 map of 5 x 5 points over the whole frame.
enum : int { BAYER_GAIN_NONE = 0, BAYER_GAIN_CFA4 = 1, BAYER_GAIN_SINGLE = 2 };

enum BayerScene : int {
    BAYER_FLAT = 0,    // grey 0.5
    BAYER_RAMPS = 1,   // red along x, green along y, blue along x + y (each linear)
    BAYER_BARS = 2,    // eight vertical colour bars at 0.75
    BAYER_ZONE = 3,    // grey zone plate (radial chirp)
    BAYER_EDGES = 4,   // saturated colour regions with hard straight and curved edges
    BAYER_SMOOTH = 5,  // a fine grey texture times slowly changing colour
};

// "flat", "ramps", "bars", "zone", "edges", "smooth"; -1 for another name.
int bayer_scene_by_name(const std::string &name);
const char *bayer_scene_name(int scene);

// Scene value (linear, 0..1) of pixel (x, y) of a w x h frame.
void bayer_scene_rgb(int scene, int w, int h, int x, int y, double rgb[3]);
// The scene times level as 16-bit codes (rounded), three a pixel: the true
// RGB a demosaic is compared with.
std::vector<uint16_t> bayer_truth16(int scene, int w, int h, double level);
// The CFA plane of a truth frame: each pixel's own colour.
std::vector<uint16_t> bayer_mosaic16(const std::vector<uint16_t> &truth, int w, int h, const uint8_t cfa[4]);

// How the scene becomes raw samples: raw = black[pos] + level x scene x
// neutral[colour] / gain x (white - black[pos]), then through the inverse of
// the linearisation table when there is one, rounded and clamped to the bits.
struct BayerRaw {
    uint8_t cfa[4] = {0, 1, 1, 2};
    uint16_t bits = 12;
    double level = 0.45;
    double black[4] = {256, 256, 256, 256};
    double white = 4095;
    double neutral[3] = {1, 1, 1};        // normalised so the largest is 1
    std::vector<uint16_t> linearization;  // empty: none
    int gain_maps = 0;                    // BAYER_GAIN_*
    std::vector<double> color_matrix;     // ColorMatrix1 (empty: left out)
};

// The four gain maps as opcode parameters (gains 1..1.6, growing off centre,
// a different slope per CFA position).
std::vector<DngbGainMap> bayer_gain_maps(int w, int h);
// The one full-frame map (gains 1..1.5, growing off centre).
std::vector<DngbGainMap> bayer_single_gain_map(int w, int h);
// The maps of a BAYER_GAIN_* mode (empty for none).
std::vector<DngbGainMap> bayer_gain_maps_of(int mode, int w, int h);
// The gain of every photosite (w x h, row by row) under the maps of a
// BAYER_GAIN_* mode (all 1 for none).
std::vector<double> bayer_gain_field(int mode, int w, int h);
// Raw samples (w x h) of a scene.
std::vector<uint16_t> bayer_raw(int scene, int w, int h, const BayerRaw &r);
// A DNG spec holding those samples, the levels, table, neutral, matrix and
// gain maps (OpcodeList2).
DngbSpec bayer_dng(int scene, int w, int h, const BayerRaw &r);
// The camera's response to D65 through a ColorMatrix1 (XYZ to camera),
// normalised so the largest component is 1.
void bayer_d65_neutral(const std::vector<double> &color_matrix, double neutral[3]);
// A monotonic linearisation table of n entries (n >= 2) bending the codes
// to 0..white: table[i] = white x (i / (n - 1))^1.25, rounded.
std::vector<uint16_t> bayer_linearization(uint32_t n, double white);
