// Test-stream writer: short Annex-B streams from a built-in moving test
// pattern through Debian's encoder libraries, with a sidecar of access
// units. One preset table per encoder library; presets are looked up by
// name across all of them.
#pragma once
#include <cstdint>
#include <cstdio>

struct AnnexbPreset {
    const char *name;
    const char *codec;    // "h264" or "hevc"
    int width, height;    // pixels
    int bit_depth;        // 8 or 10
    const char *profile;  // applied after the options; null: none
    const char *options;  // the library's own "key=value;key=value" options
    const char *about;    // one line for --list
};

// Where the encoder's output goes: the stream file and its sidecar, one line
// per access unit "bytes pts dts key".
struct AnnexbSink {
    FILE *stream;
    FILE *sidecar;
    uint64_t units;
};

// Writes one access unit and its sidecar line; false on a write error.
bool annexb_gen_put(AnnexbSink *sink, const uint8_t *data, size_t n, int64_t pts, int64_t dts, int key);

// The test pattern: sample (x, y) of plane p (0 Y, 1 Cb, 2 Cr) in frame t,
// at the given bit depth. A gradient, a moving square and a moving bar, so
// that motion search, B-frames and weighted prediction have work to do.
uint16_t annexb_gen_sample(int p, int x, int y, int t, int bit_depth);

// Applies "key=value;key=value" options (a key alone means "1") through
// set(ctx, key, value), which returns 0 when the library took the option.
// False with "<lib> refused key=value" in err at the first refusal.
bool annexb_gen_options(const char *opts, const char *lib, int (*set)(void *ctx, const char *key, const char *value),
                        void *ctx, char *err, int errlen);

// The H.264 presets (libx264); count in *n_out.
const AnnexbPreset *annexb_gen_x264_presets(int *n_out);
// Encodes `frames` frames of the preset into the sink. Returns 0, 1 when the
// installed library cannot do the preset (message says why), -1 on failure.
int annexb_gen_x264(const AnnexbPreset *p, int frames, AnnexbSink *sink, char *err, int errlen);

// The HEVC presets (libx265) and their encoder, in the same form.
const AnnexbPreset *annexb_gen_x265_presets(int *n_out);
int annexb_gen_x265(const AnnexbPreset *p, int frames, AnnexbSink *sink, char *err, int errlen);
