// annexb_gen: writes a short Annex-B test stream and its sidecar.
//   annexb_gen --list
//   annexb_gen --preset NAME [--frames N] OUT
// OUT.txt gets one line per access unit: "bytes pts dts key". Exit codes:
// 0 written, 1 failed, 2 usage, 3 the installed library cannot do the preset
// (the reason on standard error; tests skip that preset).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/annexb_gen/annexb_gen.h"

// Writes a test stream by finding the named preset, opening the stream and its sidecar, and
// handing both to the encoder of the library the preset belongs to. The other functions here are
// shared helpers for encoders: one splits an option string and passes each pair to a callback, one
// makes the picture samples, and one writes a finished access unit with its sidecar line. The sink
// must be open before encoding, and main closes it before judging the result.
bool annexb_gen_options(const char *opts, const char *lib, int (*set)(void *ctx, const char *key, const char *value),
                        void *ctx, char *err, int errlen)
{
    std::string s = opts ? opts : "";
    size_t at = 0;
    while (at < s.size()) {
        size_t end = s.find(';', at);
        if (end == std::string::npos)
            end = s.size();
        std::string kv = s.substr(at, end - at);
        // Steps past the semicolon. After the last entry this lies beyond the end of the string,
        // which ends the loop.
        at = end + 1;
        if (kv.empty())
            continue;
        size_t eq = kv.find('=');
        // Splits at the first equals sign, so "a=b=c" gives key a and value "b=c". Without one,
        // substr takes the whole entry as the key.
        std::string k = kv.substr(0, eq), v = eq == std::string::npos ? "1" : kv.substr(eq + 1);
        if (set(ctx, k.c_str(), v.c_str()) != 0) {
            snprintf(err, (size_t)errlen, "%s refused %s=%s", lib, k.c_str(), v.c_str());
            return false;
        }
    }
    return true;
}

bool annexb_gen_put(AnnexbSink *sink, const uint8_t *data, size_t n, int64_t pts, int64_t dts, int key)
{
    sink->units++;
    // The sidecar line is written only if the whole unit went into the stream.
    return fwrite(data, 1, n, sink->stream) == n &&
           fprintf(sink->sidecar, "%zu %lld %lld %d\n", n, (long long)pts, (long long)dts, key ? 1 : 0) > 0;
}

uint16_t annexb_gen_sample(int p, int x, int y, int t, int bit_depth)
{
    int v;
    if (p == 0) {
        // A diagonal gradient from 16 to 143 that starts again every 128 steps.
        v = 16 + ((x * 3 + y * 2) & 127);
        // The square's corner is back at its start after 16 frames, in both directions.
        int sx = (t * 3) % 48, sy = (t * 2) % 32;  // a bright square moving diagonally
        if (x >= sx && x < sx + 12 && y >= sy && y < sy + 12)
            v = 220 - ((x - sx) * 4);
        // The bar is 6 samples wide, repeats every 48 and moves 5 to the left per frame. It is
        // applied after the square and so darkens that too: 220 becomes 120.
        if (((x + t * 5) / 6) % 8 == 0)  // a bar moving sideways
            v = v / 2 + 10;
        v += (t * 4) % 20;  // a slow fade for weighted prediction
    } else {
        // The remainder keeps the sign of its left side, so chroma swings both below and above
        // 128.
        v = 128 + (p == 1 ? (x - y) : (y * 2 - x)) % 40 + (t % 7);
    }
    v = v < 0 ? 0 : v > 255 ? 255 : v;
    // Above 8 bits the value is scaled up and the low bits are filled from x: at 10 bits, v = 200
    // and x = 5 give 800 + 1 = 801.
    return (uint16_t)(bit_depth > 8 ? (v << (bit_depth - 8)) + (x & 3) : v);
}

static void usage()
{
    fprintf(stderr,
            "usage: annexb_gen --list\n"
            "       annexb_gen --preset NAME [--frames N] OUT\n"
            "writes OUT (Annex-B) and OUT.txt (bytes pts dts key per access unit)\n");
}

int main(int argc, char **argv)
{
    const char *preset = nullptr, *out = nullptr;
    int frames = 8;
    bool list = false;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--list")) {
            list = true;
        } else if (!strcmp(argv[i], "--preset") && i + 1 < argc) {
            preset = argv[++i];
        } else if (!strcmp(argv[i], "--frames") && i + 1 < argc) {
            frames = atoi(argv[++i]);
            // atoi gives 0 for text that is not a number, so this range check refuses that as
            // well.
            if (frames < 1 || frames > 1000) {
                usage();
                return 2;
            }
        } else if (argv[i][0] != '-' && !out) {
            out = argv[i];
        } else {
            // Also reached by an option whose value is absent and by a second output name.
            usage();
            return 2;
        }
    }
    // Every table with its encoder; names are unique across them.
    struct Table {
        const AnnexbPreset *(*presets)(int *n_out);
        int (*encode)(const AnnexbPreset *p, int frames, AnnexbSink *sink, char *err, int errlen);
    };
    static const Table kTables[] = {{annexb_gen_x264_presets, annexb_gen_x264}, {annexb_gen_x265_presets, annexb_gen_x265}};
    const AnnexbPreset *p = nullptr;
    const Table *encoder = nullptr;
    for (const Table &t : kTables) {
        int n = 0;
        const AnnexbPreset *table = t.presets(&n);
        for (int i = 0; i < n; i++) {
            // With --list each row is printed and no preset is looked up, even if one was named.
            if (list)
                printf("%s %s %dx%d %d-bit: %s\n", table[i].codec, table[i].name, table[i].width, table[i].height,
                       table[i].bit_depth, table[i].about);
            else if (preset && !strcmp(table[i].name, preset))
                p = &table[i], encoder = &t;
        }
    }
    if (list)
        return 0;
    if (!preset || !out) {
        usage();
        return 2;
    }
    if (!p) {
        fprintf(stderr, "annexb_gen: no preset %s (see --list)\n", preset);
        return 2;
    }
    AnnexbSink sink{};
    sink.stream = fopen(out, "wb");
    std::string side = std::string(out) + ".txt";
    // Opened only once the stream is open, so the message below can tell which of the two failed.
    sink.sidecar = sink.stream ? fopen(side.c_str(), "w") : nullptr;
    if (!sink.stream || !sink.sidecar) {
        fprintf(stderr, "annexb_gen: cannot create %s\n", sink.stream ? side.c_str() : out);
        if (sink.stream)
            fclose(sink.stream);
        return 1;
    }
    char err[256] = "";
    int rc = encoder->encode(p, frames, &sink, err, sizeof err);
    bool closed = fclose(sink.stream) == 0;
    // fclose comes first in the condition so that the sidecar is closed even if closing the stream
    // failed. Buffered data may be written only here, so a full disk can show up this late.
    closed = fclose(sink.sidecar) == 0 && closed;
    // Both output files already exist at this point, even though the preset is skipped.
    if (rc == 1) {
        fprintf(stderr, "annexb_gen: skip %s: %s\n", p->name, err);
        return 3;
    }
    if (rc < 0 || !closed) {
        fprintf(stderr, "annexb_gen: %s: %s\n", p->name, rc < 0 ? err : "write failed");
        return 1;
    }
    return 0;
}
