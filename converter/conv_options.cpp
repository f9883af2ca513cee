// vxconv's argument scan, usage text and clip name.
#include "converter/conv_options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/develop/curves.h"

namespace
{

bool eq(const char *a, const char *b)
{
    return strcmp(a, b) == 0;
}

// Decimal integer the way the C library reads one: leading white space and a
// sign, then digits; trailing text is ignored and no digits give 0. Values
// beyond 64 bits saturate.
i64 read_i64(const char *s)
{
    return (i64)strtoll(s, nullptr, 10);
}

i32 clamp_i32(i64 v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return (i32)v;
}

i32 read_i32(const char *s)
{
    return clamp_i32(read_i64(s));
}

bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Decimal number in the C locale after optional white space: the characters
// used (0 when there is no finite number; *out is then left alone). "nan",
// "inf" and values beyond the double range count as no number, so that no
// non-finite value reaches the development.
size_t read_decimal(const char *s, double *out)
{
    const char *p = s;
    while (is_space(*p))
        p++;
    double v = 0;
    size_t n = vx_strtod_c(p, nullptr, &v);
    if (!n || !std::isfinite(v))
        return 0;
    *out = v;
    return (size_t)(p - s) + n;
}

// A decimal that must lie in [lo, hi] (lo_open: above lo).
int read_range(const char *s, double lo, bool lo_open, double hi, double *out)
{
    double v = 0;
    if (!read_decimal(s, &v))
        return -1;
    if (lo_open ? !(v > lo) : !(v >= lo))
        return -1;
    if (!(v <= hi))
        return -1;
    *out = v;
    return 0;
}

// "T" or "T,tint" (scanf's "%lf,%lf": the comma right after the temperature).
int parse_wb(ConvOptions *o, const char *v)
{
    if (eq(v, "asshot")) {
        // A later --wb wins, also when it asks for the shot's own balance.
        o->wb_custom = 0;
        o->wb_temp = 0;
        o->wb_tint = 0;
        return 0;
    }
    double temp = 0, tint = 0;
    size_t n = read_decimal(v, &temp);
    if (!n)
        return -1;
    if (v[n] == ',')
        read_decimal(v + n + 1, &tint);
    o->wb_temp = temp;
    o->wb_tint = tint;
    o->wb_custom = 1;
    return 0;
}

// A value out of a fixed list: the field gets the word's index. 0, or -1
// when v is none of the words.
int set_choice(i32 *field, const char *v, std::initializer_list<const char *> words)
{
    i32 i = 0;
    for (const char *w : words) {
        if (eq(v, w)) {
            *field = i;
            return 0;
        }
        i++;
    }
    return -1;
}

// A file name of its own: not empty, not "." or "..", no folder separator
// and none of the characters file systems refuse in names.
bool valid_name(const char *v)
{
    if (!*v || !strcmp(v, ".") || !strcmp(v, ".."))
        return false;
    return strpbrk(v, "/\\:*?\"<>|") == nullptr;
}

// A usage failure that says which option and value: -1.
int refuse(ConvOptions *o, const char *what, const char *v)
{
    snprintf(o->problem, sizeof o->problem, "%s%s", what, v);
    return -1;
}

// Each handler maps one value into the record: 0, or -1 for a usage error.
using OptionFn = int (*)(ConvOptions *o, const char *v);

struct OptionRow {
    const char *name;
    OptionFn set;
};

// Looked up in this order; names are compared exactly.
const OptionRow k_options[] = {
    {"-o", [](ConvOptions *o, const char *v) {
         // An unset shell variable must not mean the root folder.
         if (!*v)
             return refuse(o, "-o: the output folder is empty", "");
         o->output_dir = v;
         return 0;
     }},
    {"--cineform", [](ConvOptions *o, const char *v) { o->cineform_422 = eq(v, "422"); return 0; }},
    {"--level", [](ConvOptions *o, const char *v) {
         o->level = eq(v, "econ") ? 4 : eq(v, "max") ? 6 : 5;
         return 0;
     }},
    {"--curve", [](ConvOptions *o, const char *v) {
         int id = curve_id_by_name(v);
         if (id < 0)
             return -1;
         o->curve = id;
         return 0;
     }},
    {"--lut", [](ConvOptions *o, const char *v) { o->lut_path = v; return 0; }},
    {"--wb", parse_wb},
    {"--ev", [](ConvOptions *o, const char *v) {
         double ev = 0;
         read_decimal(v, &ev);
         o->ev = ev;
         return 0;
     }},
    {"--warp", [](ConvOptions *o, const char *v) { o->warp = conv_parse_percent(v); return 0; }},
    {"--vignette", [](ConvOptions *o, const char *v) { o->vignette = conv_parse_percent(v); return 0; }},
    {"--hot", [](ConvOptions *o, const char *v) { o->hot = eq(v, "on"); return 0; }},
    {"--nr", [](ConvOptions *o, const char *v) {
         // Out-of-range strengths are refused later, with a message.
         i64 nr = read_i64(v);
         o->nr = nr >= 0 && nr <= 150 ? (i32)nr : -1;
         return 0;
     }},
    {"--name", [](ConvOptions *o, const char *v) {
         if (!valid_name(v))
             return refuse(o, "--name: not a file name: ", v);
         o->name = v;
         return 0;
     }},
    {"--filter", [](ConvOptions *o, const char *v) { return set_choice(&o->filter, v, {"box", "catrom"}); }},
    {"--stab", [](ConvOptions *o, const char *v) { return set_choice(&o->stab, v, {"off", "on"}); }},
    {"--stab-smooth", [](ConvOptions *o, const char *v) { return read_range(v, 0, true, 10, &o->stab_smooth); }},
    {"--stab-zoom", [](ConvOptions *o, const char *v) { return read_range(v, 1, false, 2, &o->stab_zoom); }},
    {"--stab-zoom-max", [](ConvOptions *o, const char *v) { return read_range(v, 1, false, 2, &o->stab_zoom_max); }},
    {"--stab-zoom-mode", [](ConvOptions *o, const char *v) { return set_choice(&o->stab_zoom_dynamic, v, {"fixed", "dynamic"}); }},
    {"--stab-ois", [](ConvOptions *o, const char *v) { return set_choice(&o->stab_ois_full, v, {"auto", "full"}); }},
    {"--size", [](ConvOptions *o, const char *v) {
         if (eq(v, "uhd") || eq(v, "4k") || eq(v, "2160p"))
             o->size_mode = 1;
         else if (eq(v, "1080") || eq(v, "1080p"))
             o->size_mode = 2;
         else
             o->size_mode = 0;
         return 0;
     }},
    {"--demosaic", [](ConvOptions *o, const char *v) {
         o->demosaic = eq(v, "ahd") ? 1 : eq(v, "bil") ? 2 : (eq(v, "ahdnr") || eq(v, "ahdm")) ? 3 : 0;
         return 0;
     }},
    {"--timing", [](ConvOptions *o, const char *v) {
         o->timing = eq(v, "grid") ? 1 : eq(v, "ignore") ? 2 : 0;
         return 0;
     }},
    {"--audio", [](ConvOptions *o, const char *v) {
         o->audio = (eq(v, "off") || eq(v, "none")) ? 0 : 1;
         return 0;
     }},
    {"--threads", [](ConvOptions *o, const char *v) { o->threads = read_i32(v); return 0; }},
    {"--frames", [](ConvOptions *o, const char *v) { o->frames = read_i32(v); return 0; }},
    {"--trace", [](ConvOptions *o, const char *v) { o->trace_path = v; return 0; }},
    {"--enc-input", [](ConvOptions *o, const char *v) { o->enc_input_copy = eq(v, "copy"); return 0; }},
    {"--upload", [](ConvOptions *o, const char *v) { o->upload_sync = eq(v, "sync"); return 0; }},
    {"--readers", [](ConvOptions *o, const char *v) { o->readers = read_i32(v); return 0; }},
    {"--stand-gpu-cap", [](ConvOptions *o, const char *v) { o->stand_gpu_cap = read_i32(v); return 0; }},
    {"--enc", [](ConvOptions *o, const char *v) {
         o->enc_kind = eq(v, "gpu") ? 2 : eq(v, "cpu") ? 1 : 0;
         return 0;
     }},
    {"--repeat", [](ConvOptions *o, const char *v) { o->repeat = read_i32(v); return 0; }},
    {"--quality", [](ConvOptions *o, const char *v) {
         if (eq(v, "lossless")) {
             o->quality = -1;
             return 0;
         }
         // Anything else but 1..100 would be taken as lossless or as a
         // quantiser out of range later: refuse it here.
         i64 q = read_i64(v);
         if (q < 1 || q > 100)
             return -1;
         o->quality = (i32)q;
         return 0;
     }},
    {"--bitrate", [](ConvOptions *o, const char *v) {
         double b = 0;
         read_decimal(v, &b);
         o->bitrate = b;
         return 0;
     }},
    {"--bframes", [](ConvOptions *o, const char *v) { o->bframes = read_i32(v); return 0; }},
    {"--depth", [](ConvOptions *o, const char *v) {
         i64 d = read_i64(v);
         if (d != 8 && d != 10)
             return -1;
         o->depth = (i32)d;
         return 0;
     }},
    {"--gop", [](ConvOptions *o, const char *v) { o->gop = read_i32(v); return 0; }},
    {"--encoder", [](ConvOptions *o, const char *v) { o->encoder = v; return 0; }},
    {"--peak", [](ConvOptions *o, const char *v) {
         i64 p = read_i64(v);
         if (p < 400 || p > 10000)
             return -1;
         o->peak = (i32)p;
         return 0;
     }},
    {"--fps", [](ConvOptions *o, const char *v) { return conv_parse_fps(v, &o->fps_num, &o->fps_den); }},
    {"--hdr", [](ConvOptions *o, const char *v) { return set_choice(&o->hdr, v, {"sdr", "hlg", "pq"}); }},
};

// Options without a value: the field each sets and the value it gets.
struct FlagRow {
    const char *name;
    i32 ConvOptions::*field;
    i32 value;
};

const FlagRow k_flags[] = {
    {"--cdng", &ConvOptions::cdng, 1},
    {"--cpu", &ConvOptions::use_gpu, 0},
    {"--null", &ConvOptions::null_output, 1},
    {"--info", &ConvOptions::info, 1},
    {"--h264", &ConvOptions::codec, 1},
    {"--hevc", &ConvOptions::codec, 2},
    {"--stand-gpu-fail", &ConvOptions::stand_gpu_fail, 1},
};

const char *const k_usage[] = {
    "vxconv " VXCONV_VERSION " \xE2\x80\x94 .lirvo -> CineForm MOV or CinemaDNG",
    "  vxconv in.lirvo --info \xE2\x80\x94 clip information (JSON)",
    "  vxconv --encoders \xE2\x80\x94 hardware H.264/HEVC encoders and what they support (JSON)",
    "  vxconv in.lirvo -o folder [--cdng] [--cineform 444|422] [--level econ|edit|max] [--curve "
    "di|slog3|rec709]",
    "         [--lut f.cube] [--wb asshot|T,tint] [--ev E] [--warp 0..100] [--vignette 0..100] "
    "[--nr 0..150] "
    "[--hot on|off] [--filter box|catrom] [--name NAME]",
    "         [--size orig|2160p|1080p]",
    "         [--demosaic mhc|ahd|bil|ahdnr] [--timing shot|grid|ignore] [--audio "
    "on|off|auto|none] [--cpu] "
    "[--threads N]",
    "         [--enc auto|gpu|cpu] [--readers N] [--upload async|sync] [--frames N] [--trace file] "
    "[--dump N file.rgb48] [--repeat K] [--null]",
    "  output frame rate (both): [--fps N|N/D] (up to 60; all frames, time and sound follow)",
    "  gyro stabilization (both, GPU only): [--stab on|off] [--stab-smooth seconds] [--stab-zoom "
    "1..2] "
    "[--stab-zoom-max 1..2] [--stab-zoom-mode fixed|dynamic] [--stab-ois auto|full]",
    "  vxconv in.lirvo -o folder --h264|--hevc [--depth 8|10] [--quality 1..100|lossless | "
    "--bitrate Mbit/s] "
    "[--bframes N] [--gop N] [--encoder NAME]",
    "         [--hdr hlg|pq] [--peak cd/m2] [--enc-input gpu|copy]",
};

} // namespace

void conv_options_init(ConvOptions *out)
{
    memset(out, 0, sizeof *out);
    out->level = 5;
    out->curve = 3;
    out->warp = 100;
    out->vignette = 100;
    out->audio = 1;
    out->use_gpu = 1;
    out->dump_frame = -1;
}

int conv_parse_args(int argc, char *const *argv, ConvOptions *out)
{
    conv_options_init(out);
    if (argc == 2 && eq(argv[1], "--encoders"))
        return CONV_ARGS_ENCODERS;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        bool flag = false;
        for (const FlagRow &f : k_flags) {
            if (eq(a, f.name)) {
                out->*f.field = f.value;
                flag = true;
                break;
            }
        }
        if (flag)
            continue;
        if (a[0] != '-') {
            if (out->input)
                return CONV_ARGS_USAGE;
            out->input = a;
            continue;
        }
        if (eq(a, "--dump")) {
            if (argc - i - 1 < 2)
                return CONV_ARGS_USAGE;
            out->dump_frame = read_i64(argv[i + 1]);
            out->dump_path = argv[i + 2];
            i += 2;
            continue;
        }
        if (i + 1 >= argc)
            return CONV_ARGS_USAGE;
        const char *v = argv[++i];
        const OptionRow *row = nullptr;
        for (const OptionRow &r : k_options) {
            if (eq(a, r.name)) {
                row = &r;
                break;
            }
        }
        if (!row || row->set(out, v) != 0)
            return CONV_ARGS_USAGE;
    }
    if (!out->input)
        return CONV_ARGS_USAGE;
    if (!out->output_dir && !out->info)
        return CONV_ARGS_USAGE;
    return CONV_ARGS_RUN;
}

void conv_usage(FILE *f)
{
    for (const char *line : k_usage) {
        fputs(line, f);
        fputc('\n', f);
    }
    fflush(f);
}

int conv_parse_percent(const char *text)
{
    if (eq(text, "on"))
        return 100;
    if (eq(text, "off"))
        return 0;
    i64 v = read_i64(text);
    return v < 0 ? 0 : v > 100 ? 100 : (int)v;
}

int conv_parse_fps(const char *text, i32 *num_out, i32 *den_out)
{
    char *end = nullptr;
    long long n = strtoll(text, &end, 10);
    if (end == text)
        return -1;
    long long d = 1;
    if (*end == '/') {
        const char *p = end + 1;
        d = strtoll(p, &end, 10);
        if (end == p)
            return -1;
    }
    if (*end)
        return -1;
    if (n <= 0 || d < 1 || d > 1001)
        return -1;
    // The tolerance lets 60 and 60000/1001 through and stops 61.
    if ((double)n / (double)d > 60.000000001)
        return -1;
    *num_out = (i32)n;
    *den_out = (i32)d;
    return 0;
}

void conv_clip_name(const char *input, char *out, size_t out_size)
{
    if (!out || !out_size)
        return;
    out[0] = 0;
    if (!input)
        return;
    const char *base = input;
    for (const char *p = input; *p; p++) {
        if (*p == '/' || *p == '\\')
            base = p + 1;
    }
    size_t n = strlen(base);
    if (n >= 7 && strcasecmp(base + n - 6, ".lirvo") == 0)
        n -= 6;
    const bool cut = n > out_size - 1;
    if (cut)
        n = out_size - 1;
    memcpy(out, base, n);
    out[n] = 0;
    // Only a cut can split a character; bytes that are not UTF-8 at the end
    // of a whole name are the name's own.
    if (cut)
        vx_utf8_trim_tail(out);
}
