// vxconv's command line: the option record, the argument scan, the usage
// text and the clip name. The scan only reads the argument vector; the
// record's texts point into it and own nothing. All of it is reentrant.
#pragma once
#include <cstddef>
#include <cstdio>

#include "core/base/vx_base.h"

// The program's version, printed in the usage text.
#define VXCONV_VERSION "0.1"

// Buffer size of the clip name (bytes, terminator included).
constexpr int CONV_CLIP_NAME_BYTES = 512;
// conv_mkdirs refuses longer paths (bytes, terminator excluded).
constexpr size_t CONV_PATH_MAX_CHARS = 1023;

struct ConvOptions {
    const char *input;       // clip path
    const char *output_dir;  // -o
    const char *lut_path;    // --lut
    const char *dump_path;   // --dump, second value
    const char *trace_path;  // --trace
    const char *name;        // --name: output base name instead of the clip name
    i32 filter;              // 0 box, 1 Catmull-Rom
    i32 cdng;                // 1: CinemaDNG output
    i32 cineform_422;        // 1: CineForm 4:2:2, 0: 4:4:4
    i32 level;               // CineForm level 4, 5 or 6
    i32 curve;               // curve id (curve_id_by_name)
    i32 wb_custom;           // 1: white balance from wb_temp, wb_tint
    i32 warp;                // lens-warp strength, percent
    i32 vignette;            // vignette-correction strength, percent
    i32 nr;                  // noise reduction 0..150, -1 out of range
    i32 hot;                 // 1: hot-pixel repair
    i32 size_mode;           // 0 source size, 1 2160p, 2 1080p
    i32 demosaic;            // 0 MHC, 1 AHD, 2 bilinear, 3 AHD with chroma denoise
    i32 timing;              // 0 shot, 1 grid, 2 ignore
    i32 audio;               // 1: sound is written
    i32 use_gpu;             // 1: development on the graphics card
    i32 threads;             // CineForm encoder threads
    i32 frames;              // limit of slots converted, 0 all
    i32 repeat;              // the slot sequence is encoded this many times
    i32 null_output;         // 1: the output file is discarded
    i32 enc_kind;            // CineForm encoder: 0 auto, 1 cpu, 2 gpu
    i32 stand_gpu_fail;      // test switch of the CineForm run
    i32 readers;             // reader threads, 0: the default
    i32 upload_sync;         // 1: no upload thread
    i32 info;                // 1: clip information only
    i32 stand_gpu_cap;       // test value of the CineForm run
    i64 dump_frame;          // output slot to dump, -1 none
    double wb_temp, wb_tint; // kelvin, tint
    double ev;               // exposure correction, EV
    i32 codec;               // 0 none, 1 H.264, 2 HEVC
    i32 quality;             // 1..100, -1 lossless, 0 not given
    i32 bframes;
    i32 gop;               // key-frame distance, 0 not given
    i32 depth;             // 8 or 10, 0 not given
    i32 hdr;               // 0 SDR, 1 HLG, 2 PQ
    i32 enc_input_copy;    // 1: frames reach the encoder through memory
    i32 peak;              // PQ peak luminance in cd/m2, 0 not given
    double bitrate;        // Mbit/s, 0 not given
    const char *encoder;   // --encoder
    i32 fps_num, fps_den;  // output frame rate, 0/0 not given
    i32 stab;              // 1: gyro stabilisation
    double stab_smooth;    // seconds, 0 not given
    double stab_zoom;      // 0 not given
    double stab_zoom_max;  // 0 not given
    i32 stab_zoom_dynamic; // 0 fixed, 1 dynamic
    i32 stab_ois_full;     // 0 auto, 1 full
    char problem[192];     // a usage failure that names its option ("--name: not a file name: .."), else ""
};

// Results of conv_parse_args.
enum {
    CONV_ARGS_USAGE = -1,   // the command line is wrong: print the usage text
    CONV_ARGS_RUN = 0,      // *out holds the options of a run
    CONV_ARGS_ENCODERS = 1, // the only argument is --encoders
};

// Zeroes *out and sets the defaults (level 5, curve 3, warp and vignette 100,
// audio 1, use_gpu 1, dump_frame -1).
void conv_options_init(ConvOptions *out);
// Scans argv[1..argc-1] into *out (initialised first). Never prints.
int conv_parse_args(int argc, char *const *argv, ConvOptions *out);
// Writes the 12 usage lines to f.
void conv_usage(FILE *f);

// "on" 100, "off" 0, else the integer clamped to 0..100.
int conv_parse_percent(const char *text);
// Parses "N" or "N/D" (1 <= D <= 1001, 0 < N/D <= 60): 0 with the two values
// set, or -1 leaving them alone.
int conv_parse_fps(const char *text, i32 *num_out, i32 *den_out);

// The clip name: the input's part after its last slash or backslash, without
// a ".lirvo" ending (any case) when something is left before it. Written into
// out (CONV_CLIP_NAME_BYTES is enough), cut at a character boundary.
void conv_clip_name(const char *input, char *out, size_t out_size);

