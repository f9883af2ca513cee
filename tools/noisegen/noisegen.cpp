// noisegen OUT [options]: writes OUT.zip, a RAW-ZIP clip of builder DNGs
// whose samples carry Gaussian noise of a known variance, OUT-clean.zip, the
// same frames without noise or hot photosites, and OUT.truth.json.
//
// Scenes (normalised: black 0, white 1): a horizontal logarithmic ramp from
// --low to --high, the same signal in every colour, so that every signal
// level of a fit is present in every row; 4 x 4 grey patches, a zone plate
// or hard colour edges between the two, seen through the camera's as-shot
// neutral. Noise of colour c: variance slope_c x signal + intercept_c, with
// the red and blue intercepts 1.3 times the green one (as the noise model
// fits them), both terms times --scale, and per frame following its ISO
// (--iso cycles a list) or its place in the clip (--follow). --gain-maps 1
// darkens the corners as the four per-CFA gain maps written into each frame
// correct; --modules 2 takes every odd frame from a second camera module
// (its own colour matrix, twice the noise). Hot photosites: --hot positions
// (seeded, at least 2 photosites from the border) that add --excess to the
// signal in the frames whose index modulo 4 is not 3 (12 of every 16). With
// --black 0 the samples are clipped at 0 (a floored camera); otherwise
// values below the black level are kept.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/noisegen/noise_frames.h"

namespace {

const char k_usage[] =
    "usage: noisegen OUT [--size WxH] [--frames N] [--bits 10..16] [--black B] [--slope R,G,B]\n"
    "         [--intercept I] [--scale K] [--range LOW,HIGH] [--scene ramp|patches|zone|edges]\n"
    "         [--gain-maps 0|1] [--iso N[,N...]] [--follow none|iso|frame] [--modules 1|2]\n"
    "         [--hot N] [--excess E] [--seed S]";

// A number in the C locale's form, the whole text.
bool number(const char *v, double *out)
{
    char *end = nullptr;
    *out = strtod(v, &end);
    return end != v && *end == 0;
}

bool integer(const char *v, int *out)
{
    char *end = nullptr;
    const long n = strtol(v, &end, 10);
    *out = (int)n;
    return end != v && *end == 0 && n >= -1000000000L && n <= 1000000000L;
}

bool iso_list(const char *v, NgSpec *s)
{
    s->iso.clear();
    std::string text(v);
    size_t at = 0;
    while (at <= text.size() && s->iso.size() < 4096) {
        const size_t comma = text.find(',', at);
        int n = 0;
        if (!integer(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at).c_str(), &n))
            return false;
        s->iso.push_back(n);
        if (comma == std::string::npos)
            return true;
        at = comma + 1;
    }
    return false;
}

bool parse_args(int argc, char **argv, std::string *out, NgSpec *s)
{
    if (argc < 2 || (argc - 2) % 2 != 0)
        return false;
    *out = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        const char *a = argv[i], *v = argv[i + 1];
        int n = 0;
        bool ok = true;
        if (!strcmp(a, "--size"))
            ok = sscanf(v, "%dx%d", &s->width, &s->height) == 2;
        else if (!strcmp(a, "--frames"))
            ok = integer(v, &s->frames);
        else if (!strcmp(a, "--bits"))
            ok = integer(v, &s->bits);
        else if (!strcmp(a, "--black"))
            ok = integer(v, &s->black);
        else if (!strcmp(a, "--slope"))
            ok = sscanf(v, "%lf,%lf,%lf", &s->slope[0], &s->slope[1], &s->slope[2]) == 3;
        else if (!strcmp(a, "--intercept"))
            ok = number(v, &s->intercept);
        else if (!strcmp(a, "--scale"))
            ok = number(v, &s->scale);
        else if (!strcmp(a, "--range"))
            ok = sscanf(v, "%lf,%lf", &s->low, &s->high) == 2;
        else if (!strcmp(a, "--scene"))
            ok = (s->scene = ng_scene_by_name(v)) >= 0;
        else if (!strcmp(a, "--gain-maps"))
            ok = integer(v, &n) && (n == 0 || n == 1) && ((s->gain_maps = n == 1), true);
        else if (!strcmp(a, "--iso"))
            ok = iso_list(v, s);
        else if (!strcmp(a, "--follow"))
            ok = (s->follow = ng_follow_by_name(v)) >= 0;
        else if (!strcmp(a, "--modules"))
            ok = integer(v, &s->modules);
        else if (!strcmp(a, "--hot"))
            ok = integer(v, &s->hot);
        else if (!strcmp(a, "--excess"))
            ok = number(v, &s->excess);
        else if (!strcmp(a, "--seed"))
            ok = integer(v, &n) && n >= 0 && ((s->seed = (uint32_t)n), true);
        else
            ok = false;
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string out;
    NgSpec s;
    if (!parse_args(argc, argv, &out, &s)) {
        fprintf(stderr, "%s\n", k_usage);
        return 2;
    }
    const std::string why = ng_valid(s);
    if (!why.empty()) {
        fprintf(stderr, "noisegen: %s\n%s\n", why.c_str(), k_usage);
        return 2;
    }
    std::string err;
    if (ng_write(s, out, &err) != 0) {
        fprintf(stderr, "noisegen: %s\n", err.c_str());
        return 1;
    }
    return 0;
}
