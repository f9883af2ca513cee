// The text items every converted movie carries: phone, camera, frame timing,
// source, each development setting, codec, software, date, store links and
// location, built from the clip's facts, its timeline's facts and the run's
// own facts (MovMeta) and queued on a vx_mov writer. Also the small lookups
// and number texts they are made with. Everything here is reentrant; the
// writer is used from the thread that owns it.
#pragma once
#include <cstddef>

#include "converter/mov/vx_mov.h"
#include "core/clip/timeline.h"

// What the conversion run knows about itself. Texts are the caller's and may
// be null; movmeta_write copies what it queues.
struct MovMeta {
    const char *source_name; // the input file name (extension kept)
    const char *debayer;     // "MHC", "AHD", "bilinear", "AHD + chroma denoise"
    const char *filter;      // "box" or "Catmull-Rom"; null or "" reads as "box"
    i32 source_width, source_height;
    i32 output_width, output_height;
    i32 crop_width, crop_height; // size before the centre crop, 0 when none
    i32 wb_manual;
    double wb_temp, wb_tint;
    double ev;
    const char *lut_name;   // the LUT's file name, or null
    const char *lut_sha256; // 64 lower-case hexadecimal digits, or null
    const char *profile;    // transfer and colour description
    i32 warp, vignette;     // percent
    i32 gain_map;           // 1 when the first frame carries gain maps
    i32 nr_strength;
    const char *nr_model;
    i32 hot;
    i32 hot_count; // hot pixels found, -1 without a model
    const char *codec_profile;
    const char *encoder;
    i32 depth;
    i32 limited_range;       // 1 for video range
    double bitrate;          // mean video bit rate in bit/s
    const char *audio_codec; // "pcm" or "none"
    i32 audio_rate;
    const char *software; // "vxconv 0.1"
    const char *device;   // "Linux, <kernel set>"
    i64 time_ms;          // conversion time, ms since 1970
};

// What the clip tells about itself, filled once by movmeta_clip_facts.
// Texts are raw copies: movmeta_write keeps whole valid UTF-8 characters
// and turns other bytes into '?'. Numbers carry the precision the clip
// metadata report prints them with.
struct MovClipFacts {
    char make[128], model[128];
    char unique_model[256]; // "make model CODE ID" on phones that give it
    char app_version[256];  // the recorder's version from the archive comment
    char software[256];
    char lens[512];
    char level[64];        // a .lirvo recording's level name, or ""
    double focal_mm;       // 0 when unknown
    double iso;            // 0 when unknown
    double exposure_s;     // 0 when unknown
    i32 as_shot_ok;        // 1 when the first frame gives an as-shot white
    double as_shot_temp;   // kelvin
    double as_shot_tint;
    double width, height;  // the first frame's size
    double bps;            // its bits per sample
    i32 raw_bits, raw_log; // a .lirvo recording's raw type, 0 otherwise
    double k;              // a .lirvo recording's k value, 0 otherwise
    i32 lost;              // frames the .lirvo recording lost
    double audio_stretch;  // the archive comment's sound stretch, 0 when none
    i32 warp;              // 1 when the first frame carries a lens warp
    i32 gps, gps_alt;      // position read, altitude read
    double gps_lat, gps_lon, gps_alt_m;
};

// What the timeline tells, filled once by movmeta_timeline_facts.
struct MovTimelineFacts {
    double capture_fps; // 0 when unknown
    i32 fps_num, fps_den;
    i64 slots, grid_slots;
    i32 frames, good_frames, repeats, lead_fill, bad_frames, gaps;
    i32 speed_changed;
    const char *timing; // "shot", "grid", "ignore" or another text; null reads ""
    i32 audio_kind;     // the clip's sound kind: 0 none, 1 WAV, 2 m4a, 4 .lirvo
    i32 audio_format;   // 1 PCM integer, 3 float
    i32 audio_bits, audio_rate, audio_channels;
};

// Fills out (zeroed first) from the clip; an unparsed first frame gives
// empty texts and zeros for the frame's values.
void movmeta_clip_facts(const ClipContext *ctx, MovClipFacts *out);
// Fills out (zeroed first) from the timeline.
void movmeta_timeline_facts(const Timeline *t, MovTimelineFacts *out);

// One store link: its item key and the product page.
struct MovStoreLink {
    const char *key;
    const char *url;
};
// The six store links, queued with every movie.
extern const MovStoreLink MOVMETA_STORE_LINKS[6];

// Queues the items on m in their fixed order through vx_mov_add_meta. Either
// facts record may be null: the items built from it are then left out (the
// others take that record's zeros). Values that come out empty are not
// queued. Nothing fails; every text is built in a bounded buffer and cut on
// a character boundary.
void movmeta_write(vx_mov *m, const MovClipFacts *clip, const MovTimelineFacts *timeline,
                   const MovMeta *meta);

// The string value of the first "key": in json, decoded (\n a line feed,
// \uXXXX as UTF-8, any other backslash pair its second character) into out
// (at most size - 1 bytes, cut on a character boundary; an escape that does
// not fit ends the copy). out is empty when the key is missing or its value
// is not a string. Returns out.
char *json_get_text(const char *json, const char *key, char *out, size_t size);
// The number value of the first "key": anywhere in json (nested objects
// included), read in the C locale; `def` when the key is missing, its value
// is a string, array or object, or it reads as no finite number.
double json_get_number(const char *json, const char *key, double def);
// A float as short text: an integral value as "30.0"; otherwise the shortest
// of "%.1f" .. "%.8f" that reads back as the same float, else "%.9f"; not
// finite: "0.0". Returns out.
char *float_text(float value, char *out, size_t size);
// "%.4f" with the trailing zeros cut, and the point when nothing follows it
// ("1.5000" -> "1.5", "2.0000" -> "2"); a value that prints as zero is "0";
// not finite: "0". Returns out.
char *trimmed_decimal(double value, char *out, size_t size);
