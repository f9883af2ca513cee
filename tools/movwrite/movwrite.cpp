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
//   --pcm R:C:B[f]:N     a sound track: rate R, C channels, B bits (f: float),
//                        N frames of a seeded pattern with full-scale values,
//                        written in one-second blocks after the video
//   --pcm-out FILE       the sound bytes as appended
//   --interleave         each sound block goes out once the video is less than
//                        half a second behind the sound, as the converter does
//   --tc HH:MM:SS:FF@FPS start timecode
//   --meta KEY=VALUE     a text item (repeatable); an empty KEY is passed as a
//                        null key, a KEY without "=" has a null value
//   --offsets            prints the file offset of every video sample
//   --discard            end with vx_mov_discard instead of finishing
//   --hole-gib N         test seam: N GiB sparse hole at the start of the media
//   --clip F             opens the clip F as the converter does (shot timing),
//                        and queues the movie's metadata items from its clip
//                        and timeline reports and a MovMeta (source_name: F's
//                        file name); without --samples or --random the movie
//                        then has 3 random samples
//   --movmeta FIELD=VALUE  sets a MovMeta field by its name (repeatable)
//   --annexb FILE        an H.264/HEVC track from annexb_gen's stream FILE and
//                        its sidecar FILE.txt: access units rewritten for the
//                        track's colour as the converter does, parameter sets
//                        captured from the first, samples length-prefixed; the
//                        n-th sample is decoded at n frames and shown at its
//                        presentation time plus the shift; the frame size
//                        comes from the SPS
//   --codec h264|hevc    the stream's codec (by default hevc for FILE names
//                        ending in .hevc or .h265, else h264)
//   --hdr sdr|hlg|pq     the track's colour: BT.709; BT.2020 with HLG; BT.2020
//                        with PQ and mastering data (Display P3, D65, --peak,
//                        0.0001 cd/m2)
//   --peak N             the mastering display's peak in cd/m2 (1000)
//   --light CLL:FALL     the content light level, set after the track exists
//   --shift auto|N       composition shift in ticks; auto: the largest
//                        t[i] - t[i - k] over the frame times, k the deepest
//                        reorder of the stream (0 without reordering)
// Without --samples, --random, --clip or --annexb the movie has sound only.
// Exit 0 on success; 1 with the writer's message on standard error; 2 usage.
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include <charconv>
#include <fcntl.h>
#include <unistd.h>

#include "converter/mov/vx_mov.h"
#include "converter/movmeta/movmeta.h"
#include "tools/movwrite/movwrite_annexb.h"
#include "tools/toolopt/tool_options.h"

namespace
{

[[noreturn]] void usage();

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

struct Pcm {
    int rate = 0, channels = 0, bits = 0, is_float = 0;
    uint64_t frames = 0;
    std::vector<uint8_t> bytes;
};

// A seeded pattern: random values with every 101st sample at the positive and
// every 103rd at the negative full scale.
void make_pcm(Pcm *p, uint64_t seed)
{
    uint64_t st = seed * 0x9E3779B97F4A7C15ull + 7;
    uint64_t n = p->frames * (uint64_t)p->channels;
    int bytes = p->bits / 8;
    p->bytes.resize(n * bytes);
    for (uint64_t i = 0; i < n; i++) {
        uint8_t *o = p->bytes.data() + i * bytes;
        uint64_t r = next_random(&st);
        if (p->is_float) {
            float v = i % 101 == 0   ? 1.0f
                      : i % 103 == 0 ? -1.0f
                                     : (float)((int64_t)(r % 2000001) - 1000000) / 1e6f;
            memcpy(o, &v, 4);
            continue;
        }
        int64_t max = (int64_t)((1ull << (p->bits - 1)) - 1), min = -max - 1;
        int64_t v = i % 101 == 0   ? max
                    : i % 103 == 0 ? min
                                   : min + (int64_t)(r % (uint64_t)(max - min + 1));
        for (int k = 0; k < bytes; k++)
            o[k] = (uint8_t)((uint64_t)v >> (8 * k));
    }
}

int fail(vx_mov *m, const char *what, int rc)
{
    char msg[200], text[512];
    snprintf(msg, sizeof msg, "%s (%d)", what, rc);
    vx_mov_error_text(m, msg, text, sizeof text);
    fprintf(stderr, "movwrite: %s\n", text);
    return 1;
}

// Sets one MovMeta field from FIELD=VALUE; texts point into `keep`, which
// must outlive the record. False for an unknown field or a bad number.
bool set_movmeta(MovMeta *mm, const std::string &kv, std::vector<std::string> *keep)
{
    size_t eq = kv.find('=');
    if (eq == std::string::npos)
        return false;
    const std::string f = kv.substr(0, eq);
    keep->push_back(kv.substr(eq + 1));
    const char *v = keep->back().c_str();
    const char *end = v + keep->back().size();
    struct TextField {
        const char *name;
        const char **field;
    } texts[] = {{"source_name", &mm->source_name}, {"debayer", &mm->debayer},
                 {"filter", &mm->filter},           {"lut_name", &mm->lut_name},
                 {"lut_sha256", &mm->lut_sha256},   {"profile", &mm->profile},
                 {"nr_model", &mm->nr_model},       {"codec_profile", &mm->codec_profile},
                 {"encoder", &mm->encoder},         {"audio_codec", &mm->audio_codec},
                 {"software", &mm->software},       {"device", &mm->device}};
    for (const TextField &t : texts)
        if (f == t.name) {
            *t.field = v;
            return true;
        }
    struct IntField {
        const char *name;
        int32_t *field;
    } ints[] = {{"source_width", &mm->source_width},   {"source_height", &mm->source_height},
                {"output_width", &mm->output_width},   {"output_height", &mm->output_height},
                {"crop_width", &mm->crop_width},       {"crop_height", &mm->crop_height},
                {"wb_manual", &mm->wb_manual},         {"warp", &mm->warp},
                {"vignette", &mm->vignette},           {"gain_map", &mm->gain_map},
                {"nr_strength", &mm->nr_strength},     {"hot", &mm->hot},
                {"hot_count", &mm->hot_count},         {"depth", &mm->depth},
                {"limited_range", &mm->limited_range}, {"audio_rate", &mm->audio_rate}};
    for (const IntField &t : ints)
        if (f == t.name) {
            auto r = std::from_chars(v, end, *t.field);
            return r.ec == std::errc() && r.ptr == end;
        }
    struct DoubleField {
        const char *name;
        double *field;
    } doubles[] = {{"wb_temp", &mm->wb_temp},
                   {"wb_tint", &mm->wb_tint},
                   {"ev", &mm->ev},
                   {"bitrate", &mm->bitrate}};
    for (const DoubleField &t : doubles)
        if (f == t.name)
            return *v && vx_strtod_c(v, end, t.field) == (size_t)(end - v);
    if (f == "time_ms") {
        long long t = 0;
        auto r = std::from_chars(v, end, t);
        mm->time_ms = t;
        return r.ec == std::errc() && r.ptr == end;
    }
    return false;
}

// The clip's and its timeline's facts, as the converter reads them.
bool read_clip_facts(const char *path, MovClipFacts *clip_out, MovTimelineFacts *timeline_out)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "movwrite: cannot open %s\n", path);
        return false;
    }
    static ClipContext ctx;
    static Timeline tl;
    bool ok = false;
    if (clip_open(&ctx, fd, CLIP_OPEN_LIRVO, nullptr) != 0) {
        fprintf(stderr, "movwrite: %s\n", ctx.error);
    } else if (timeline_build(&tl, &ctx, TIMELINE_SHOT) != 0) {
        fprintf(stderr, "movwrite: %s\n", tl.error);
    } else {
        movmeta_clip_facts(&ctx, clip_out);
        movmeta_timeline_facts(&tl, timeline_out);
        ok = true;
    }
    timeline_free(&tl);
    clip_close(&ctx);
    close(fd);
    return ok;
}

// The track colour of --hdr: codes, and for PQ the mastering display
// (Display P3 primaries in the order green, blue, red; D65 white; units of
// 0.00002 and 0.0001 cd/m2).
bool hdr_colour(const char *name, uint64_t peak, StreamColour *c)
{
    *c = StreamColour{};
    if (!strcmp(name, "sdr")) {
        c->primaries = c->transfer = c->matrix = 1;
        return true;
    }
    if (strcmp(name, "hlg") && strcmp(name, "pq"))
        return false;
    c->primaries = 9;
    c->matrix = 9;
    c->transfer = name[0] == 'h' ? 18 : 16;
    if (c->transfer == 16) {
        c->has_mastering = 1;
        static const uint16_t x[3] = {13250, 7500, 34000}, y[3] = {34500, 3000, 16000};
        for (int i = 0; i < 3; i++) {
            c->display_x[i] = x[i];
            c->display_y[i] = y[i];
        }
        c->white_x = 15635;
        c->white_y = 16450;
        c->max_luminance = (uint32_t)(peak * 10000);
        c->min_luminance = 1;
    }
    return true;
}

// The shift of --shift auto: k is the deepest reorder (how many frames a
// sample is decoded before it is shown), and the shift the largest
// t[i] - t[i - k] over the frame times t.
uint64_t auto_shift(const std::vector<int64_t> &pts, const std::vector<uint64_t> &times)
{
    int64_t k = 0, first = *std::min_element(pts.begin(), pts.end());
    for (size_t n = 0; n < pts.size(); n++)
        k = std::max<int64_t>(k, (int64_t)n - (pts[n] - first));
    uint64_t shift = 0;
    if (k > 0 && (size_t)k < times.size())
        for (size_t i = (size_t)k; i < times.size(); i++)
            shift = std::max(shift, times[i] - times[i - (size_t)k]);
    return shift;
}

// The command line.
struct MwArgs {
    uint64_t width = 640, height = 360, num = 30000, den = 1001, colour = 1;
    const char *samples_path = nullptr, *sizes_path = nullptr, *times_text = nullptr;
    uint64_t random_n = 0, seed = 1, last_duration = 0, hole_gib = 0;
    bool have_last = false, discard = false, interleave = false, want_offsets = false;
    const char *pcm_spec = nullptr, *pcm_out = nullptr, *tc_spec = nullptr;
    std::vector<std::string> metas, movmetas;
    const char *clip_path = nullptr;
    const char *annexb_path = nullptr, *codec = nullptr, *hdr = nullptr, *light = nullptr, *shift_spec = nullptr;
    uint64_t peak = 1000;
};

// A text option: the value kept as given.
#define TEXT(field) [](MwArgs &o, char **v) { return (o.field = v[0]) != nullptr; }
#define FLAG(field) [](MwArgs &o, char **) { return o.field = true; }
const ToolOption<MwArgs> OPTIONS[] = {
    {"--size", 1, "WxH", "frame size",
     [](MwArgs &o, char **v) { return sscanf(v[0], "%" SCNu64 "x%" SCNu64, &o.width, &o.height) == 2; }},
    {"--rate", 1, "N/D", "frame rate",
     [](MwArgs &o, char **v) {
         return sscanf(v[0], "%" SCNu64 "/%" SCNu64, &o.num, &o.den) == 2 && o.num && o.den;
     }},
    {"--colour", 1, "C", "colour code", [](MwArgs &o, char **v) { return parse_u64(v[0], &o.colour); }},
    {"--samples", 1, "F", "CFHD samples, one after another", TEXT(samples_path)},
    {"--sizes", 1, "F", "the samples' sizes", TEXT(sizes_path)},
    {"--random", 1, "N", "N random samples", [](MwArgs &o, char **v) { return parse_u64(v[0], &o.random_n); }},
    {"--seed", 1, "S", "seed of the random samples and sound", [](MwArgs &o, char **v) { return parse_u64(v[0], &o.seed); }},
    {"--times", 1, "LIST", "sample times", TEXT(times_text)},
    {"--last-duration", 1, "D", "the last sample's duration",
     [](MwArgs &o, char **v) { return parse_u64(v[0], &o.last_duration) && (o.have_last = true); }},
    {"--pcm", 1, "R:C:B[f]:N", "generated sound: rate, channels, bits (f: float), frames", TEXT(pcm_spec)},
    {"--pcm-out", 1, "F", "the generated sound's bytes", TEXT(pcm_out)},
    {"--interleave", 0, nullptr, "sound half a second ahead of the video", FLAG(interleave)},
    {"--tc", 1, "HH:MM:SS:FF@FPS", "start timecode", TEXT(tc_spec)},
    {"--meta", 1, "K=V", "a metadata item (repeatable)",
     [](MwArgs &o, char **v) {
         o.metas.push_back(v[0]);
         return true;
     }},
    {"--offsets", 0, nullptr, "prints every video sample's file offset", FLAG(want_offsets)},
    {"--discard", 0, nullptr, "the movie is discarded instead of finished", FLAG(discard)},
    {"--hole-gib", 1, "N", "a sparse hole of N GiB before the media data",
     [](MwArgs &o, char **v) { return parse_u64(v[0], &o.hole_gib); }},
    {"--clip", 1, "F", "the movie items of a clip", TEXT(clip_path)},
    {"--movmeta", 1, "FIELD=VALUE", "a field of the run's facts for the items (repeatable)",
     [](MwArgs &o, char **v) {
         o.movmetas.push_back(v[0]);
         return true;
     }},
    {"--annexb", 1, "F", "an H.264/HEVC Annex-B stream as the video", TEXT(annexb_path)},
    {"--codec", 1, "h264|hevc", "the stream's codec (default by its name)", TEXT(codec)},
    {"--hdr", 1, "sdr|hlg|pq", "the track's colour", TEXT(hdr)},
    {"--peak", 1, "N", "PQ peak luminance (1..100000)",
     [](MwArgs &o, char **v) { return parse_u64(v[0], &o.peak) && o.peak && o.peak <= 100000; }},
    {"--light", 1, "CLL:FALL", "content light levels", TEXT(light)},
    {"--shift", 1, "auto|N", "composition time shift", TEXT(shift_spec)},
};
#undef TEXT
#undef FLAG

void usage()
{
    fprintf(stderr, "usage: movwrite [options] OUT.mov\n");
    tool_options_help(stderr, OPTIONS);
    exit(2);
}

} // namespace

int main(int argc, char **argv)
{
    MwArgs o;
    const char *positional[1] = {nullptr};
    int n_positional = 0;
    if (tool_options_parse(argc, argv, OPTIONS, o, positional, 1, &n_positional) != TOOL_ARGS_OK)
        usage();
    const char *out = n_positional ? positional[0] : nullptr;
    uint64_t &width = o.width, &height = o.height, &num = o.num, &den = o.den, &colour = o.colour;
    const char *samples_path = o.samples_path, *sizes_path = o.sizes_path, *times_text = o.times_text;
    uint64_t &random_n = o.random_n, &seed = o.seed, &last_duration = o.last_duration, &hole_gib = o.hole_gib;
    const bool have_last = o.have_last, discard = o.discard, interleave = o.interleave,
               want_offsets = o.want_offsets;
    const char *pcm_spec = o.pcm_spec, *pcm_out = o.pcm_out, *tc_spec = o.tc_spec;
    const std::vector<std::string> &metas = o.metas, &movmetas = o.movmetas;
    const char *clip_path = o.clip_path;
    const char *annexb_path = o.annexb_path, *codec = o.codec, *hdr = o.hdr, *light = o.light,
               *shift_spec = o.shift_spec;
    const uint64_t peak = o.peak;
    if (clip_path && !samples_path && !random_n)
        random_n = 3;
    bool video = samples_path || random_n || annexb_path;
    if (!out || (samples_path && random_n) || (samples_path && !sizes_path) ||
        (!video && !pcm_spec) || (annexb_path && (samples_path || random_n || clip_path)) ||
        (!annexb_path && (codec || hdr || light || shift_spec)))
        usage();
    // The H.264/HEVC track's codec, colour, light level and shift.
    int hevc = 0;
    if (annexb_path) {
        size_t n = strlen(annexb_path);
        hevc = (n > 5 && !strcmp(annexb_path + n - 5, ".hevc")) ||
               (n > 5 && !strcmp(annexb_path + n - 5, ".h265"));
        if (codec && strcmp(codec, "h264") && strcmp(codec, "hevc"))
            usage();
        if (codec)
            hevc = !strcmp(codec, "hevc");
    }
    StreamColour stream_colour{};
    if (annexb_path && !hdr_colour(hdr ? hdr : "sdr", peak, &stream_colour))
        usage();
    unsigned light_cll = 0, light_fall = 0;
    if (light && (sscanf(light, "%u:%u", &light_cll, &light_fall) != 2 || light_cll > 65535 ||
                  light_fall > 65535))
        usage();
    uint64_t shift = 0;
    bool shift_auto = shift_spec && !strcmp(shift_spec, "auto");
    if (shift_spec && !shift_auto && !parse_u64(shift_spec, &shift))
        usage();
    Pcm pcm;
    if (pcm_spec) {
        // RATE:CH:BITS[f]:FRAMES
        std::vector<uint64_t> f;
        std::string spec = pcm_spec;
        size_t fpos = spec.find('f');
        pcm.is_float = fpos != std::string::npos;
        if (pcm.is_float)
            spec.erase(fpos, 1);
        std::replace(spec.begin(), spec.end(), ':', ' ');
        if (!parse_list(spec, &f) || f.size() != 4 || f[0] < 1 || f[0] > INT32_MAX || f[1] < 1 ||
            f[1] > 64 || (f[2] != 8 && f[2] != 16 && f[2] != 24 && f[2] != 32) ||
            (pcm.is_float && f[2] != 32) || (pcm.is_float && spec.find(' ', fpos) != fpos))
            usage();
        pcm.rate = (int)f[0];
        pcm.channels = (int)f[1];
        pcm.bits = (int)f[2];
        pcm.frames = f[3];
        make_pcm(&pcm, seed);
        if (pcm_out) {
            FILE *fo = fopen(pcm_out, "wb");
            if (!fo || fwrite(pcm.bytes.data(), 1, pcm.bytes.size(), fo) != pcm.bytes.size() ||
                fclose(fo)) {
                fprintf(stderr, "movwrite: cannot write %s\n", pcm_out);
                return 2;
            }
        }
    }
    MovMeta mm{};
    std::vector<std::string> keep;
    keep.reserve(movmetas.size() + 1); // the record points into these texts
    MovClipFacts clip_facts;
    MovTimelineFacts timeline_facts;
    if (clip_path) {
        const char *base = strrchr(clip_path, '/');
        mm.source_name = base ? base + 1 : clip_path;
        for (const std::string &kv : movmetas)
            if (!set_movmeta(&mm, kv, &keep)) {
                fprintf(stderr, "movwrite: bad --movmeta %s\n", kv.c_str());
                return 2;
            }
        if (!read_clip_facts(clip_path, &clip_facts, &timeline_facts))
            return 1;
    } else if (!movmetas.empty()) {
        usage();
    }
    int tc[5] = {0, 0, 0, 0, 0};
    if (tc_spec && sscanf(tc_spec, "%d:%d:%d:%d@%d", &tc[0], &tc[1], &tc[2], &tc[3], &tc[4]) != 5)
        usage();

    // Samples: a file cut by a sizes list, or seeded random sizes and bytes.
    std::vector<uint8_t> data;
    std::vector<uint64_t> sizes;
    AnnexbInput annexb;
    if (annexb_path) {
        std::string why;
        bool ok = movwrite_read_annexb(annexb_path, hevc, &stream_colour, &annexb, &why);
        if (!ok) {
            fprintf(stderr, "movwrite: %s\n", why.c_str());
            movwrite_free_annexb(&annexb);
            return 2;
        }
        data.swap(annexb.samples);
        sizes = annexb.sizes;
    } else if (samples_path) {
        std::vector<uint8_t> sz;
        if (!movwrite_read_file(samples_path, &data) || !movwrite_read_file(sizes_path, &sz) ||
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
    // Composition times: the frame's presentation time plus the shift for a
    // stream, else the decode time.
    std::vector<uint64_t> cts = times;
    if (annexb_path) {
        if (shift_auto)
            shift = auto_shift(annexb.pts, times);
        int64_t first = *std::min_element(annexb.pts.begin(), annexb.pts.end());
        for (size_t i = 0; i < sizes.size(); i++)
            cts[i] = (uint64_t)(annexb.pts[i] - first) * tick + shift;
    }
    if (last_duration > UINT32_MAX)
        usage();

    vx_mov *m = nullptr;
    int rc = vx_mov_create(&m, out);
    if (rc)
        return fail(nullptr, "cannot create the movie", rc);
    if (hole_gib)
        vx_mov_test_set_mdat_hole(m, hole_gib << 30);
    if (annexb_path) {
        VideoTrackDesc d{};
        d.hevc = hevc;
        d.width = annexb.width;
        d.height = annexb.height;
        d.timescale = (uint32_t)timescale;
        d.vps = annexb.sets.vps;
        d.sps = annexb.sets.sps;
        d.pps = annexb.sets.pps;
        d.vps_length = annexb.sets.vps_length;
        d.sps_length = annexb.sets.sps_length;
        d.pps_length = annexb.sets.pps_length;
        d.colour = stream_colour;
        rc = vx_mov_add_video_track(m, &d);
        movwrite_free_annexb(&annexb);
        if (rc == 0 && shift)
            vx_mov_set_shift(m, shift);
        if (rc == 0 && light)
            vx_mov_set_light_level(m, (uint16_t)light_cll, (uint16_t)light_fall);
        if (rc) {
            fail(m, "cannot create the video track", rc);
            vx_mov_discard(m);
            return 1;
        }
    } else if (video) {
        rc = vx_mov_add_cfhd_track(m, (uint32_t)width, (uint32_t)height, (uint32_t)timescale,
                                   (int)colour, (int)colour, (int)colour);
        if (rc) {
            fail(m, "cannot create the video track", rc);
            vx_mov_discard(m);
            return 1;
        }
    }
    if (pcm_spec) {
        rc = vx_mov_add_audio_track(m, pcm.rate, pcm.channels, pcm.bits, pcm.is_float);
        if (rc) {
            fail(m, "cannot create the sound track", rc);
            vx_mov_discard(m);
            return 1;
        }
    }
    // Sound in blocks of at most one second, up to `target` frames.
    uint64_t written = 0, frame_bytes = (uint64_t)pcm.channels * pcm.bits / 8;
    auto sound_to = [&](uint64_t target) {
        target = std::min(target, pcm.frames);
        while (written < target) {
            uint64_t n = std::min<uint64_t>(pcm.rate, pcm.frames - written);
            int r = vx_mov_append_audio(m, pcm.bytes.data() + written * frame_bytes, (uint32_t)n);
            if (r)
                return fail(m, "sound block not appended", r);
            written += n;
        }
        return 0;
    };
    uint64_t at = 0;
    for (size_t i = 0; i < sizes.size(); i++) {
        rc = annexb_path ? vx_mov_append_video(m, data.data() + at, sizes[i], times[i], cts[i],
                                               annexb.keys[i])
                         : vx_mov_append_cfhd(m, data.data() + at, sizes[i], times[i]);
        if (rc) {
            fail(m, "video sample not appended", rc);
            vx_mov_discard(m);
            return 1;
        }
        at += sizes[i];
        // Half a second of sound ahead of the video.
        if (interleave &&
            sound_to((uint64_t)llround((double)pcm.rate * times[i] / timescale) + pcm.rate / 2)) {
            vx_mov_discard(m);
            return 1;
        }
    }
    if (sound_to(pcm.frames)) {
        vx_mov_discard(m);
        return 1;
    }
    if (tc_spec)
        vx_mov_set_timecode(m, tc[0], tc[1], tc[2], tc[3], tc[4]);
    for (const std::string &kv : metas) {
        size_t eq = kv.find('=');
        std::string key = kv.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : kv.substr(eq + 1);
        vx_mov_add_meta(m, key.empty() ? nullptr : key.c_str(),
                        eq == std::string::npos ? nullptr : value.c_str());
    }
    if (clip_path)
        movmeta_write(m, &clip_facts, &timeline_facts, &mm);
    if (discard) {
        vx_mov_discard(m);
        return 0;
    }
    uint64_t *offsets = nullptr, n_offsets = 0;
    rc = vx_mov_finish(m, (uint32_t)last_duration, want_offsets ? &offsets : nullptr, &n_offsets);
    if (rc) {
        fail(m, "cannot finish the MOV file", rc);
        vx_mov_discard(m);
        return 1;
    }
    for (uint64_t i = 0; i < n_offsets; i++)
        printf("%" PRIu64 "\n", offsets[i]);
    free(offsets);
    return 0;
}
