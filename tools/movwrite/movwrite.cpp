// movwrite [options] OUT.mov: writes a MOV through vx_mov for the tests.
//   --size WxH           frame size (640x360)
//   --rate NUM/DEN       frame rate (30000/1001); the time scale is NUM, or
//                        NUM x 1000 for an integral rate, as the converter uses
//   --colour C           colour code for primaries, transfer and matrix (1)
//   --samples FILE       concatenated sample bytes, cut by --sizes
//   --sizes FILE         sample sizes, whitespace-separated
//   --random N           N samples of 1..300000 seeded random bytes (--seed S)
//   --times T0,T1,...    decode times in ticks (default: evenly spaced frames)
//   --last-duration D    duration of the last sample in ticks (one frame)
//   --discard            end with vx_mov_discard instead of finishing
//   --hole-gib N         test seam: N GiB sparse hole at the start of the media
// Exit 0 on success; 1 with the writer's message on standard error; 2 usage.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "converter/mov/vx_mov.h"

namespace
{

void usage()
{
    fprintf(stderr,
            "usage: movwrite [--size WxH] [--rate N/D] [--colour C] (--samples F --sizes F | "
            "--random N "
            "[--seed S]) [--times LIST] [--last-duration D] [--discard] [--hole-gib N] OUT.mov\n");
    exit(2);
}

bool parse_u64(const char *s, uint64_t *out)
{
    if (!s || !*s)
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(s, &end, 10);
    if (errno || *end || *s == '-')
        return false;
    *out = v;
    return true;
}

bool read_all(const char *path, std::vector<uint8_t> *out)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->insert(out->end(), buf, buf + n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

bool parse_list(const std::string &text, std::vector<uint64_t> *out)
{
    std::string tok;
    for (size_t i = 0; i <= text.size(); i++) {
        char c = i < text.size() ? text[i] : ' ';
        if (c == ',' || c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            if (!tok.empty()) {
                uint64_t v;
                if (!parse_u64(tok.c_str(), &v))
                    return false;
                out->push_back(v);
                tok.clear();
            }
        } else {
            tok += c;
        }
    }
    return true;
}

uint64_t next_random(uint64_t *state)
{
    *state ^= *state << 13;
    *state ^= *state >> 7;
    *state ^= *state << 17;
    return *state;
}

int fail(vx_mov *m, const char *what, int rc)
{
    char msg[200], text[512];
    snprintf(msg, sizeof msg, "%s (%d)", what, rc);
    vx_mov_error_text(m, msg, text, sizeof text);
    fprintf(stderr, "movwrite: %s\n", text);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    uint64_t width = 640, height = 360, num = 30000, den = 1001, colour = 1;
    const char *samples_path = nullptr, *sizes_path = nullptr, *times_text = nullptr,
               *out = nullptr;
    uint64_t random_n = 0, seed = 1, last_duration = 0, hole_gib = 0;
    bool have_last = false, discard = false;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--size") && v) {
            if (sscanf(v, "%" SCNu64 "x%" SCNu64, &width, &height) != 2)
                usage();
            i++;
        } else if (!strcmp(a, "--rate") && v) {
            if (sscanf(v, "%" SCNu64 "/%" SCNu64, &num, &den) != 2 || !num || !den)
                usage();
            i++;
        } else if (!strcmp(a, "--colour") && v && parse_u64(v, &colour)) {
            i++;
        } else if (!strcmp(a, "--samples") && v) {
            samples_path = argv[++i];
        } else if (!strcmp(a, "--sizes") && v) {
            sizes_path = argv[++i];
        } else if (!strcmp(a, "--random") && v && parse_u64(v, &random_n)) {
            i++;
        } else if (!strcmp(a, "--seed") && v && parse_u64(v, &seed)) {
            i++;
        } else if (!strcmp(a, "--times") && v) {
            times_text = argv[++i];
        } else if (!strcmp(a, "--last-duration") && v && parse_u64(v, &last_duration)) {
            have_last = true;
            i++;
        } else if (!strcmp(a, "--discard")) {
            discard = true;
        } else if (!strcmp(a, "--hole-gib") && v && parse_u64(v, &hole_gib)) {
            i++;
        } else if (a[0] != '-' && !out) {
            out = a;
        } else {
            usage();
        }
    }
    if (!out || (!samples_path == !random_n) || (samples_path && !sizes_path))
        usage();

    // Samples: a file cut by a sizes list, or seeded random sizes and bytes.
    std::vector<uint8_t> data;
    std::vector<uint64_t> sizes;
    if (samples_path) {
        std::vector<uint8_t> sz;
        if (!read_all(samples_path, &data) || !read_all(sizes_path, &sz) ||
            !parse_list(std::string(sz.begin(), sz.end()), &sizes)) {
            fprintf(stderr, "movwrite: cannot read the samples or sizes\n");
            return 2;
        }
        uint64_t total = 0;
        for (uint64_t s : sizes)
            total += s;
        if (total != data.size()) {
            fprintf(stderr, "movwrite: sizes add up to %" PRIu64 ", samples hold %zu bytes\n",
                    total, data.size());
            return 2;
        }
    } else {
        uint64_t st = seed * 0x9E3779B97F4A7C15ull + 1;
        for (uint64_t i = 0; i < random_n; i++)
            sizes.push_back(1 + next_random(&st) % 300000);
        for (uint64_t s : sizes)
            for (uint64_t k = 0; k < s; k++)
                data.push_back((uint8_t)(next_random(&st) >> 24));
    }

    // Time scale and frame ticks as the converter chooses them.
    uint64_t timescale = den == 1 ? num * 1000 : num;
    uint64_t tick = den == 1 ? 1000 : den;
    if (timescale > UINT32_MAX)
        usage();
    std::vector<uint64_t> times;
    if (times_text) {
        if (!parse_list(times_text, &times) || times.size() != sizes.size())
            usage();
    } else {
        for (size_t i = 0; i < sizes.size(); i++)
            times.push_back(i * tick);
    }
    if (!have_last)
        last_duration = tick;
    if (last_duration > UINT32_MAX)
        usage();

    vx_mov *m = nullptr;
    int rc = vx_mov_create(&m, out);
    if (rc)
        return fail(nullptr, "cannot create the movie", rc);
    if (hole_gib)
        vx_mov_test_set_mdat_hole(m, hole_gib << 30);
    rc = vx_mov_add_cfhd_track(m, (uint32_t)width, (uint32_t)height, (uint32_t)timescale,
                               (int)colour, (int)colour, (int)colour);
    if (rc) {
        fail(m, "cannot create the video track", rc);
        vx_mov_discard(m);
        return 1;
    }
    uint64_t at = 0;
    for (size_t i = 0; i < sizes.size(); i++) {
        rc = vx_mov_append_cfhd(m, data.data() + at, sizes[i], times[i]);
        if (rc) {
            fail(m, "video sample not appended", rc);
            vx_mov_discard(m);
            return 1;
        }
        at += sizes[i];
    }
    if (discard) {
        vx_mov_discard(m);
        return 0;
    }
    rc = vx_mov_finish_simple(m, (uint32_t)last_duration);
    if (rc) {
        fail(m, "cannot finish the MOV file", rc);
        vx_mov_discard(m);
        return 1;
    }
    return 0;
}
