// noisegen OUT [options]: writes OUT.zip, a RAW-ZIP clip of builder DNGs
// whose samples carry Gaussian noise of a known variance, OUT-clean.zip, the
// same frames without noise or hot photosites, and OUT.truth.json.
//
// Scene (normalised: black 0, white 1, the same for every colour): a
// horizontal logarithmic ramp from --low to --high, so that every signal
// level of a fit is present in every row. Noise of colour c: variance
// slope_c x signal + intercept_c, with the red and blue intercepts 1.3 times
// the green one (as the noise model fits them). Hot photosites: --hot
// positions (seeded, at least 2 photosites from the border) that add
// --excess to the signal in the frames whose index modulo 4 is not 3 (12 of
// every 16). With --black 0 the samples are clipped at 0 (a floored camera);
// otherwise values below the black level are kept.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tools/mkrawzip/rawzip_build.h"

namespace {

struct Options {
    std::string out;
    int width = 640, height = 480, frames = 16, bits = 12, black = 256;
    double slope[3] = {3e-4, 2e-4, 1.6e-4};
    double intercept = 2e-6;
    double low = 0.01, high = 0.45;
    int hot = 40;
    double excess = 0.2;
    uint32_t seed = 1;
    int iso = 800;
};

const char k_usage[] =
    "usage: noisegen OUT [--size WxH] [--frames N] [--bits 10..16] [--black B] [--slope R,G,B]\n"
    "         [--intercept I] [--range LOW,HIGH] [--hot N] [--excess E] [--seed S] [--iso N]";

bool parse_args(int argc, char **argv, Options *o)
{
    if (argc < 2)
        return false;
    o->out = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        const char *a = argv[i], *v = argv[i + 1];
        bool ok = true;
        if (!strcmp(a, "--size"))
            ok = sscanf(v, "%dx%d", &o->width, &o->height) == 2;
        else if (!strcmp(a, "--frames"))
            o->frames = atoi(v);
        else if (!strcmp(a, "--bits"))
            o->bits = atoi(v);
        else if (!strcmp(a, "--black"))
            o->black = atoi(v);
        else if (!strcmp(a, "--slope"))
            ok = sscanf(v, "%lf,%lf,%lf", &o->slope[0], &o->slope[1], &o->slope[2]) == 3;
        else if (!strcmp(a, "--intercept"))
            o->intercept = atof(v);
        else if (!strcmp(a, "--range"))
            ok = sscanf(v, "%lf,%lf", &o->low, &o->high) == 2;
        else if (!strcmp(a, "--hot"))
            o->hot = atoi(v);
        else if (!strcmp(a, "--excess"))
            o->excess = atof(v);
        else if (!strcmp(a, "--seed"))
            o->seed = (uint32_t)strtoul(v, nullptr, 10);
        else if (!strcmp(a, "--iso"))
            o->iso = atoi(v);
        else
            ok = false;
        if (!ok)
            return false;
    }
    if ((argc - 2) % 2 != 0)
        return false;
    return o->width >= 16 && o->height >= 16 && o->width % 2 == 0 && o->height % 2 == 0 && o->width <= 65535 &&
           o->height <= 65535 && o->frames >= 1 && o->bits >= 10 && o->bits <= 16 && o->black >= 0 &&
           o->black < (1 << o->bits) - 1 && o->low > 0 && o->high > o->low && o->hot >= 0 &&
           o->hot <= o->width * o->height / 64;
}

int colour_at(int x, int y)
{
    static const int cfa[4] = {0, 1, 1, 2};
    return cfa[(y & 1) * 2 + (x & 1)];
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse_args(argc, argv, &o)) {
        fprintf(stderr, "%s\n", k_usage);
        return 2;
    }
    const int w = o.width, h = o.height;
    const double white = (1 << o.bits) - 1, range = white - o.black;
    std::vector<double> scene(w);
    for (int x = 0; x < w; x++)
        scene[x] = o.low * std::pow(o.high / o.low, (double)x / (w - 1));
    // Hot positions, distinct, 2 photosites or more from the border.
    std::mt19937 rng(o.seed);
    std::vector<uint32_t> hot;
    std::vector<uint8_t> taken((size_t)w * h, 0);
    while ((int)hot.size() < o.hot) {
        const int x = 2 + (int)(rng() % (uint32_t)(w - 4)), y = 2 + (int)(rng() % (uint32_t)(h - 4));
        if (taken[(size_t)y * w + x])
            continue;
        taken[(size_t)y * w + x] = 1;
        hot.push_back((uint32_t)x | (uint32_t)y << 16);
    }
    const double icpt[3] = {o.intercept * 1.3, o.intercept, o.intercept * 1.3};

    DngbSpec base;
    base.width = (uint32_t)w;
    base.height = (uint32_t)h;
    base.bits = (uint16_t)o.bits;
    base.white_level = white;
    base.black_level = {(double)o.black};
    base.color_matrix[0] = {0.6461, -0.1164, -0.0857, -0.3825, 1.1597, 0.2534, -0.0416, 0.154, 0.6039};
    base.illuminant[0] = 21;
    base.as_shot_neutral = {0.5, 1, 0.75};
    base.iso = o.iso;
    auto frame_samples = [&](int index, bool noisy) {
        std::vector<uint16_t> px((size_t)w * h);
        std::mt19937_64 g((uint64_t)o.seed * 1000003u + (uint64_t)index);
        std::normal_distribution<double> normal(0.0, 1.0);
        const bool hot_frame = index % 4 != 3;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const int c = colour_at(x, y);
                double v = scene[x];
                if (noisy) {
                    v += std::sqrt(o.slope[c] * v + icpt[c]) * normal(g);
                    if (hot_frame && taken[(size_t)y * w + x])
                        v += o.excess;
                }
                double raw = std::nearbyint(o.black + v * range);
                raw = raw < 0 ? 0 : raw > white ? white : raw;
                px[(size_t)y * w + x] = (uint16_t)raw;
            }
        return px;
    };
    std::string err;
    for (int noisy = 1; noisy >= 0; noisy--) {
        RzSpec s;
        s.count = o.frames;
        s.dng = base;
        s.frame_dng = [&](const RzFrameInfo &f, DngbSpec &d) { d.samples = frame_samples(f.slot, noisy != 0); };
        const std::string path = o.out + (noisy ? ".zip" : "-clean.zip");
        if (rz_write(path, s, nullptr, &err) != 0) {
            fprintf(stderr, "noisegen: %s: %s\n", path.c_str(), err.c_str());
            return 1;
        }
    }
    const std::string truth = o.out + ".truth.json";
    FILE *f = fopen(truth.c_str(), "w");
    if (!f) {
        fprintf(stderr, "noisegen: cannot write %s\n", truth.c_str());
        return 1;
    }
    fprintf(f,
            "{\"width\": %d, \"height\": %d, \"frames\": %d, \"bits\": %d, \"black\": %d, \"white\": %d,\n"
            " \"black_kind\": \"%s\", \"slope\": [%.9g, %.9g, %.9g], \"intercept\": [%.9g, %.9g, %.9g],\n"
            " \"range\": [%.9g, %.9g], \"iso\": %d, \"excess\": %.9g, \"hot_frames\": \"index %% 4 != 3\",\n"
            " \"hot\": [",
            w, h, o.frames, o.bits, o.black, (int)white, o.black == 0 ? "FLOOR" : "KEEP", o.slope[0], o.slope[1],
            o.slope[2], icpt[0], icpt[1], icpt[2], o.low, o.high, o.iso, o.excess);
    for (size_t i = 0; i < hot.size(); i++)
        fprintf(f, "%s[%u, %u]", i ? ", " : "", hot[i] & 0xFFFF, hot[i] >> 16);
    fprintf(f, "]}\n");
    return fclose(f) == 0 ? 0 : 1;
}
