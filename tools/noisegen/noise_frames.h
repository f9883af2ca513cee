// Frames of a known noise for the noise model and the noise reduction: a
// scene of normalised signals (black 0, white 1), Gaussian noise of variance
// slope_c x signal + intercept_c per colour (red and blue intercepts 1.3
// times green's, as the noise model fits them), scaled per frame by the
// frame's ISO or its place in the clip, optional vignetting with the four
// per-CFA gain maps that correct it, two camera modules, planted hot
// photosites, and each frame's noise-free twin. Used by the noisegen
// command and, in memory, by the tests.
// Test-only code: it trusts its caller (ng_valid checks a spec first).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/dngbuild/dngbuild.h"

enum NgScene : int {
    NG_RAMP = 0,     // horizontal logarithmic ramp low..high, the same signal in every colour
    NG_PATCHES = 1,  // 4 x 4 grey patches, low..high evenly in stops, row by row
    NG_ZONE = 2,     // grey zone plate between low and high
    NG_EDGES = 3,    // saturated colour regions with hard edges between low and high
};

enum NgFollow : int {
    NG_FOLLOW_NONE = 0,   // the same noise in every frame
    NG_FOLLOW_ISO = 1,    // variance times the frame's ISO / the first frame's
    NG_FOLLOW_FRAME = 2,  // variance doubling from the first frame to the last
};

struct NgSpec {
    int width = 640, height = 480, frames = 16, bits = 12, black = 256;
    int scene = NG_RAMP;
    double low = 0.01, high = 0.45;
    double slope[3] = {3e-4, 2e-4, 1.6e-4};
    double intercept = 2e-6;  // green's; red and blue 1.3 times
    double scale = 1;         // both noise terms times this
    bool gain_maps = false;   // four per-CFA gain maps; the raw signal is divided by them
    std::vector<int> iso = {800};  // per frame, cycled
    int follow = NG_FOLLOW_NONE;
    int modules = 1;          // 2: odd frames come from a second camera module
    int hot = 40;             // planted hot photosites (frames whose index % 4 != 3)
    double excess = 0.2;
    uint32_t seed = 1;
};

// Scene names: "ramp", "patches", "zone", "edges"; -1 for another name.
int ng_scene_by_name(const char *name);
const char *ng_scene_name(int scene);
// "none", "iso", "frame"; -1 for another name.
int ng_follow_by_name(const char *name);
const char *ng_follow_name(int follow);

// Empty when the spec can be generated, else what is wrong.
std::string ng_valid(const NgSpec &s);

// The camera module (0 or 1) and the ISO of frame index.
int ng_module(const NgSpec &s, int index);
int ng_iso(const NgSpec &s, int index);
// The factor on both noise terms of frame index: scale, the ISO or frame
// ramp, and the second module's factor (2: its smaller photosites).
double ng_noise_factor(const NgSpec &s, int index);
// The noise variance of colour c at normalised signal x in frame index.
double ng_variance(const NgSpec &s, int index, int c, double x);
// The normalised signal of photosite (x, y) before vignetting.
double ng_signal(const NgSpec &s, int x, int y);
// The planted hot photosites: distinct positions (x | y << 16), seeded, two
// photosites or more from the border.
std::vector<uint32_t> ng_hot_positions(const NgSpec &s);
// Frame index as a DNG description: the noisy frame (with the hot
// photosites) or its noise-free twin.
DngbSpec ng_frame(const NgSpec &s, int index, bool noisy, const std::vector<uint32_t> &hot);
// OUT.zip (noisy), OUT-clean.zip (twins) and OUT.truth.json; 0, or -1 with
// the reason in err.
int ng_write(const NgSpec &s, const std::string &out, std::string *err);
