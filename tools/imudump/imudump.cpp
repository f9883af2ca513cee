// imudump: the IMU sidecar readers on files, for tests and for looking.
//   imudump json F...          each file's JSON token tree written back as
//                              JSON, one line per file
//   imudump jsonl F...         the .jsonl sidecars read in order into one
//                              record
//   imudump lensprofile F      a lens profile read into a record
//   imudump gcsv F... [--fps R] [--base N] [--frames N] [--first N]
//                              .gcsv logs read with base N (default 0)
//                              against a grid of N frames (default 10000)
//                              numbered from --first (default: the base),
//                              at R frames per second (default 30; frame i
//                              at round(i x 1e6 / R) us)
//   imudump clip CLIP [--timing shot|grid|ignore] [--flags N]
//                [--frame-timing] [--lens-out W H [--warp]]
//                              a clip's IMU report (the timeline built with
//                              that timing, default shot; flags as imu_load
//                              takes them), the lens first scaled to a W x H
//                              output of the first frame's active area
//                              (through its lens-warp model with --warp),
//                              then one line per frame: [frame, real,
//                              start, exposure, readout, iso, focal,
//                              f-number, focus]
//   imudump clip CLIP ... --sources [--records] [--samples]
//                              the sources gathered as imu_load gathers
//                              them, with the frame records and the samples
//                              when asked for
// The record modes print the filled members, the gathered frame records and
// the samples as one JSON object (keys as the IMU report names them).
// Exit status 0; 1 when a file cannot be read, a json text does not parse
// ("F: not parsed" on stderr, nothing on stdout for it) or memory runs out;
// 2 for a usage error. The process takes its locale from the environment, so
// that tests can show numbers are read and written the same in every locale.
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/base/json_buf.h"
#include "core/base/vx_base.h"
#include "core/develop/imu/imu_text.h"
#include "core/develop/imu/json_reader.h"
#include "core/develop/dev_geometry.h"
#include "core/develop/imu_clock.h"
#include "core/develop/imu_load.h"

namespace {

bool read_all(const char *path, std::string *out)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->append(buf, n);
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// Appends bytes as the contents of a JSON string through json_escape_field
// (which stops at a NUL, so NULs are written here).
void escape_run(JsonBuf *b, const char *s, size_t n)
{
    while (n > 0) {
        const char *nul = (const char *)memchr(s, 0, n);
        const size_t k = nul ? (size_t)(nul - s) : n;
        if (k > 0) {
            std::string out(6 * k + 8, '\0');
            json_escape_field(&out[0], out.size(), s, k);
            json_append(b, "%s", out.c_str());
        }
        if (!nul)
            break;
        json_append(b, "\\u0000");
        s += k + 1;
        n -= k + 1;
    }
}

// The code point of a valid four-byte UTF-8 sequence at s, or 0.
uint32_t utf8_four(const unsigned char *s, size_t n)
{
    if (n < 4 || s[0] < 0xF0 || s[0] > 0xF4)
        return 0;
    for (int i = 1; i < 4; i++)
        if ((s[i] & 0xC0) != 0x80)
            return 0;
    const uint32_t cp = ((uint32_t)(s[0] & 7) << 18) | ((uint32_t)(s[1] & 63) << 12) | ((uint32_t)(s[2] & 63) << 6) |
                        (uint32_t)(s[3] & 63);
    return cp >= 0x10000 && cp <= 0x10FFFF ? cp : 0;
}

// A string token's raw content as a JSON string: valid escapes are kept as
// they stand, any other escaped byte is written as itself, characters beyond
// the Basic Multilingual Plane become surrogate-pair escapes and the rest
// goes through the project's escaper.
void write_string(JsonBuf *b, const char *s, size_t n)
{
    json_append(b, "\"");
    size_t run = 0, i = 0;
    while (i < n) {
        const unsigned char c = (unsigned char)s[i];
        uint32_t cp = 0;
        if (c == '\\') {
            escape_run(b, s + run, i - run);
            if (i + 1 >= n)
                break;
            const char e = s[i + 1];
            if (e && strchr("\"\\/bfnrt", e)) {
                json_append(b, "\\%c", e);
                i += 2;
            } else if (e == 'u' && i + 6 <= n && vx_hex_digit(s[i + 2]) >= 0 && vx_hex_digit(s[i + 3]) >= 0 &&
                       vx_hex_digit(s[i + 4]) >= 0 && vx_hex_digit(s[i + 5]) >= 0) {
                json_append(b, "\\u%.4s", s + i + 2);
                i += 6;
            } else {
                escape_run(b, s + i + 1, 1);
                i += 2;
            }
            run = i;
        } else if (c >= 0xF0 && (cp = utf8_four((const unsigned char *)s + i, n - i)) != 0) {
            escape_run(b, s + run, i - run);
            cp -= 0x10000;
            json_append(b, "\\u%04x\\u%04x", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
            i += 4;
            run = i;
        } else {
            i++;
        }
    }
    escape_run(b, s + run, (i < n ? i : n) - run);
    json_append(b, "\"");
}

// A JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool json_number_text(const char *s, size_t n)
{
    size_t i = 0;
    auto digits = [&] {
        const size_t at = i;
        while (i < n && s[i] >= '0' && s[i] <= '9')
            i++;
        return i > at;
    };
    if (i < n && s[i] == '-')
        i++;
    if (i < n && s[i] == '0')
        i++;
    else if (!digits())
        return false;
    if (i < n && s[i] == '.') {
        i++;
        if (!digits())
            return false;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        i++;
        if (i < n && (s[i] == '+' || s[i] == '-'))
            i++;
        if (!digits())
            return false;
    }
    return i == n;
}

void write_token(JsonBuf *b, const JsonParser *p, int i)
{
    const JsonToken &t = p->tokens[i];
    const char *s = p->text + t.start;
    const size_t n = (size_t)(t.end - t.start);
    switch (t.kind) {
    case JSON_OBJECT:
    case JSON_ARRAY: {
        const bool obj = t.kind == JSON_OBJECT;
        json_append(b, obj ? "{" : "[");
        for (int k = i + 1; k < t.next;) {
            if (k > i + 1)
                json_append(b, ",");
            if (obj) {
                write_token(b, p, k);
                json_append(b, ":");
                k++;
            }
            write_token(b, p, k);
            k = p->tokens[k].next;
        }
        json_append(b, obj ? "}" : "]");
        break;
    }
    case JSON_STRING:
        write_string(b, s, n);
        break;
    case JSON_NUMBER:
    case JSON_LITERAL:
        // Bare runs that are not JSON (the tokenizer takes any) are shown as
        // strings, so the output stays JSON.
        if (t.kind == JSON_NUMBER ? json_number_text(s, n)
                                  : (n == 4 && !memcmp(s, "true", 4)) || (n == 5 && !memcmp(s, "false", 5)) ||
                                        (n == 4 && !memcmp(s, "null", 4)))
            json_append(b, "%.*s", (int)n, s);
        else
            write_string(b, s, n);
        break;
    }
}

void put_text(JsonBuf *b, const char *key, const char *field, size_t field_bytes)
{
    const size_t n = field ? strnlen(field, field_bytes) : 0;
    std::string out(6 * n + 8, '\0');
    json_escape_field(&out[0], out.size(), field ? field : "", n);
    json_append(b, "\"%s\":\"%s\",", key, out.c_str());
}

void put_real(JsonBuf *b, double v, const char *after)
{
    if (std::isfinite(v))
        json_append(b, "%.17g%s", v, after);
    else
        json_append(b, "null%s", after);
}

void put_float(JsonBuf *b, float v, const char *after)
{
    if (std::isfinite(v))
        json_append(b, "%.9g%s", (double)v, after);
    else
        json_append(b, "null%s", after);
}

// What a record mode prints besides the members: the gathered frame records
// and the samples (both by default).
struct DumpParts {
    bool records = true;
    bool samples = true;
};

void dump_record(JsonBuf *b, const ImuData *d, const ImuGather *g, DumpParts parts = {})
{
    json_append(b, "\"files\":%d,\"clockBaseFiles\":%d,\"srcFrames\":%d,\"timeStretch\":", d->files,
                d->clock_base_files, d->src_frames);
    put_real(b, d->time_stretch, ",");
    put_text(b, "warnings", d->warnings, sizeof d->warnings);
    put_text(b, "orientation", d->orientation, sizeof d->orientation);
    put_text(b, "cameraBrand", d->camera_brand, sizeof d->camera_brand);
    put_text(b, "cameraModel", d->camera_model, sizeof d->camera_model);
    put_text(b, "firmware", d->firmware, sizeof d->firmware);
    put_text(b, "lensBrand", d->lens_brand, sizeof d->lens_brand);
    put_text(b, "lensModel", d->lens_model, sizeof d->lens_model);
    put_text(b, "cameraId", d->camera_id, sizeof d->camera_id);
    put_text(b, "ois", d->ois, sizeof d->ois);
    put_text(b, "intrinsicsSource", d->intrinsics_source, sizeof d->intrinsics_source);
    json_append(b, "\"tsSource\":%d,\"pitchX\":%d,\"pitchY\":%d,\"sensorW\":%d,\"sensorH\":%d,", d->ts_source,
                d->pitch_x, d->pitch_y, d->sensor_w, d->sensor_h);
    if (d->additional)
        put_text(b, "additional", d->additional, strlen(d->additional));
    else
        json_append(b, "\"additional\":null,");
    const struct {
        const char *key;
        double v;
    } rates[] = {{"recordFps", d->record_fps},
                 {"sensorFps", d->sensor_fps},
                 {"srcFileFps", d->src_file_fps},
                 {"gcsvFps", d->gcsv_fps}};
    for (const auto &r : rates) {
        json_append(b, "\"%s\":", r.key);
        put_real(b, r.v, ",");
    }
    json_append(b, "\"imuRate\":%d,\"lens\":{\"ok\":%d,", d->imu_rate, d->lens_ok);
    put_text(b, "from", d->lens_from, sizeof d->lens_from);
    json_append(b, "\"w\":%d,\"h\":%d,\"dist\":%d,\"fx\":", d->lens_w, d->lens_h, d->dist);
    put_real(b, d->fx, ",\"fy\":");
    put_real(b, d->fy, ",\"cx\":");
    put_real(b, d->cx, ",\"cy\":");
    put_real(b, d->cy, ",\"k\":[");
    for (int i = 0; i < 5; i++)
        put_real(b, d->k[i], i < 4 ? "," : "],\"readoutUs\":");
    put_real(b, d->readout_us, ",");
    put_text(b, "ppNote", d->pp_note, sizeof d->pp_note);
    b->length--;  // the comma after the last member
    json_append(b, "},\"linesFailed\":%d,\"rowsNoFrame\":%d,\"cropRatio\":", g->lines_failed, g->rows_no_frame);
    put_real(b, g->crop_ratio, ",\"frames\":[");
    for (int i = 0; i < (parts.records ? g->n_frames : 0); i++) {
        const ImuSourceFrame &f = g->frames[i];
        json_append(b, "%s[", i ? "," : "");
        put_real(b, f.first_row_us, ",");
        put_real(b, f.last_row_us, ",");
        put_real(b, f.exposure_us, ",");
        json_append(b, "%d,", f.iso);
        put_float(b, f.focal_mm, ",");
        put_float(b, f.f_number, ",");
        put_float(b, f.focus_mm, "]");
    }
    json_append(b, "],\"imu\":%d,\"samples\":[", d->sample_count);
    for (int i = 0; i < (parts.samples ? d->sample_count : 0); i++) {
        const ImuSample &s = d->samples[i];
        json_append(b, "%s[%lld,", i ? "," : "", (long long)s.t_us);
        for (int k = 0; k < 6; k++)
            put_float(b, k < 3 ? s.gyro[k] : s.accel[k - 3], k < 5 ? "," : "]");
    }
    json_append(b, "]}\n");
}

bool print_buf(JsonBuf *b)
{
    char *t = json_buf_take(b);
    if (!t) {
        fputs("imudump: out of memory\n", stderr);
        return false;
    }
    fputs(t, stdout);
    free(t);
    return true;
}

int usage()
{
    fputs("usage: imudump json F... | jsonl F... | lensprofile F |\n"
          "       gcsv F... [--fps R] [--base N] [--frames N] [--first N] |\n"
          "       clip CLIP [--timing shot|grid|ignore] [--flags N] [--frame-timing] [--lens-out W H [--warp]]\n"
          "       clip CLIP [--timing ...] [--flags N] --sources [--records] [--samples]\n",
          stderr);
    return 2;
}

int cmd_json(int n, char **files)
{
    int status = 0;
    JsonParser p = {};
    for (int i = 0; i < n; i++) {
        std::string text;
        if (!read_all(files[i], &text)) {
            fprintf(stderr, "imudump: cannot read %s\n", files[i]);
            status = 1;
            continue;
        }
        if (json_parse_text(&p, text.data(), text.size()) < 0) {
            fprintf(stderr, "%s: not parsed\n", files[i]);
            status = 1;
            continue;
        }
        JsonBuf b;
        json_buf_init(&b, text.size() + 64);
        write_token(&b, &p, 0);
        json_append(&b, "\n");
        if (!print_buf(&b))
            status = 1;
    }
    json_parser_free(&p);
    return status;
}

bool parse_number(const char *s, double *out)
{
    return vx_strtod_c(s, nullptr, out) == strlen(s) && *s && std::isfinite(*out);
}

bool parse_int(const char *s, long long *out)
{
    const char *end = s + strlen(s);
    auto r = std::from_chars(s, end, *out);
    return *s && r.ec == std::errc() && r.ptr == end;
}

int cmd_records(const char *mode, int argc, char **argv)
{
    double fps = 30;
    long long base = 0, frames = 10000, first = 0;
    bool first_set = false;
    std::vector<char *> files;
    for (int i = 0; i < argc; i++) {
        const bool gcsv = !strcmp(mode, "gcsv");
        if (gcsv && i + 1 < argc && !strcmp(argv[i], "--fps")) {
            if (!parse_number(argv[++i], &fps) || !(fps > 0))
                return usage();
        } else if (gcsv && i + 1 < argc && !strcmp(argv[i], "--base")) {
            if (!parse_int(argv[++i], &base))
                return usage();
        } else if (gcsv && i + 1 < argc && !strcmp(argv[i], "--first")) {
            if (!parse_int(argv[++i], &first) || first < INT64_MIN / 2 || first > INT64_MAX / 2)
                return usage();
            first_set = true;
        } else if (gcsv && i + 1 < argc && !strcmp(argv[i], "--frames")) {
            if (!parse_int(argv[++i], &frames) || frames < 0 || frames > 100000000)
                return usage();
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty() || (!strcmp(mode, "lensprofile") && files.size() != 1))
        return usage();
    if (!first_set)
        first = base;
    if (first > INT64_MAX - frames)
        return usage();
    std::vector<ImuFrameNumber> grid((size_t)frames);
    for (long long i = 0; i < frames; i++)
        grid[(size_t)i] = {first + i, (int64_t)std::llround((double)i * 1e6 / fps)};
    const ImuFrameTable table = {grid.data(), (int32_t)frames, base, 1e6 / fps, fps};
    ImuData d = {};
    ImuGather g = {};
    int status = 0;
    for (char *f : files) {
        std::string text;
        if (!read_all(f, &text)) {
            fprintf(stderr, "imudump: cannot read %s\n", f);
            status = 1;
            continue;
        }
        int rc = 0;
        if (!strcmp(mode, "jsonl"))
            rc = imu_jsonl_read(&d, &g, text.data(), text.size());
        else if (!strcmp(mode, "gcsv"))
            rc = imu_gcsv_read(&d, &g, &table, text.data(), text.size());
        else if (text.size() > (size_t)INT32_MAX)
            imu_warn(&d, "lensprofile.json не разобран");
        else
            lens_profile_parse(&d, text.data(), (int)text.size());
        if (rc < 0) {
            fputs("imudump: out of memory\n", stderr);
            status = 1;
            break;
        }
    }
    JsonBuf b;
    json_buf_init(&b, 4096 + (size_t)d.sample_count * 96 + (size_t)g.n_frames * 128);
    json_append(&b, "{");
    dump_record(&b, &d, &g);
    if (!print_buf(&b))
        status = 1;
    imu_free(&d);
    imu_gather_free(&g);
    return status;
}

// The gathered sources of imudump clip --sources.
int print_sources(const ClipContext *clip, const Timeline *tl, unsigned flags, DumpParts parts)
{
    ImuData d = {};
    ImuGather g = {};
    int status = 0;
    if (imu_load_sources(&d, &g, clip, tl, flags) != 0) {
        fputs("imudump: out of memory\n", stderr);
        return 1;
    }
    static const char *const srcs[] = {"none", "jsonl", "gcsv", "vxpg"};
    JsonBuf b;
    json_buf_init(&b, 4096 + (size_t)d.sample_count * 96 + (size_t)g.n_frames * 128);
    json_append(&b, "{\"src\":\"%s\",\"clock\":%d,\"rateReal\":%d,\"pseudo\":%d,\"frameCount\":%d,"
                "\"slots\":%lld,\"fpsOut\":",
                d.src >= 0 && d.src <= 3 ? srcs[d.src] : "?", d.clock, d.rate_real, d.pseudo, d.frames,
                (long long)d.slots);
    put_real(&b, d.fps_out, ",\"captureFps\":");
    put_real(&b, d.capture_fps, ",\"records\":");
    json_append(&b, "%d,", g.n_frames);
    dump_record(&b, &d, &g, parts);
    if (!print_buf(&b))
        status = 1;
    imu_free(&d);
    imu_gather_free(&g);
    return status;
}

// What imudump clip prints besides the report.
struct ClipExtras {
    bool frame_timing = false;
    int out_w = 0, out_h = 0;  // --lens-out: the output size
    bool warp = false;
};

// The report of imu_load, then with --frame-timing one line per frame
// [frame, real, start, exposure, readout, iso, focal, f-number, focus].
int print_report(ClipContext *clip, const Timeline *tl, unsigned flags, const ClipExtras &x)
{
    ImuData d;
    if (imu_load(&d, clip, tl, flags) != 0) {
        fputs("imudump: out of memory\n", stderr);
        return 1;
    }
    if (x.out_w > 0 && clip->first_dng_ok) {
        DevParams p;
        memset(&p, 0, sizeof p);
        u32 w = 0, h = 0;
        dng_active_size(&clip->first_dng, &w, &h);
        p.source_size[0] = (int32_t)w;
        p.source_size[1] = (int32_t)h;
        dev_warp_setup(&p, &clip->first_dng, &clip->first_dng.warp, x.warp ? 1 : 0);
        imu_lens_for_output(&d, &p, (int)w, (int)h, x.out_w, x.out_h, x.warp ? 1 : 0);
    }
    int status = 0;
    char *report = imu_report_json(&d);
    if (report) {
        printf("%s\n", report);
        free(report);
    } else {
        fputs("imudump: the report does not fit its buffer\n", stderr);
        status = 1;
    }
    JsonBuf b;  // numbers in the C locale
    json_buf_init(&b, x.frame_timing ? 128 * (size_t)(tl->frames + 1) : 1);
    for (int i = 0; x.frame_timing && i < tl->frames; i++) {
        ImuFrameTiming t;
        imu_frame_timing(&d, tl, i, &t);
        json_append(&b, "[%d,%d,%.3f,%.3f,%.3f,%.0f,%.9g,%.9g,%.9g]\n", (int)t.frame, (int)t.real, t.start_us,
                    t.exposure_us, t.readout_us, t.iso, t.focal_mm, t.f_number, t.focus_mm);
    }
    if (!print_buf(&b))
        status = 1;
    imu_free(&d);
    return status;
}

// imudump clip: the clip opened and its timeline built with the timing
// asked for; then the report, or the gathered sources.
int cmd_clip(int argc, char **argv)
{
    const char *path = nullptr;
    int timing = TIMELINE_SHOT;
    long long flags = 0;
    bool sources = false;
    DumpParts parts;
    parts.records = parts.samples = false;
    ClipExtras x;
    for (int i = 0; i < argc; i++) {
        if (i + 1 < argc && !strcmp(argv[i], "--timing")) {
            const char *t = argv[++i];
            timing = !strcmp(t, "shot") ? TIMELINE_SHOT : !strcmp(t, "grid") ? TIMELINE_GRID
                                                  : !strcmp(t, "ignore")      ? TIMELINE_IGNORE
                                                                              : -1;
            if (timing < 0)
                return usage();
        } else if (i + 1 < argc && !strcmp(argv[i], "--flags")) {
            if (!parse_int(argv[++i], &flags) || flags < 0 || flags > 15)
                return usage();
        } else if (i + 2 < argc && !strcmp(argv[i], "--lens-out")) {
            long long w, h;
            if (!parse_int(argv[i + 1], &w) || !parse_int(argv[i + 2], &h) || w < 1 || h < 1 || w > 65535 ||
                h > 65535)
                return usage();
            x.out_w = (int)w;
            x.out_h = (int)h;
            i += 2;
        } else if (!strcmp(argv[i], "--warp")) {
            x.warp = true;
        } else if (!strcmp(argv[i], "--frame-timing")) {
            x.frame_timing = true;
        } else if (!strcmp(argv[i], "--sources")) {
            sources = true;
        } else if (!strcmp(argv[i], "--records")) {
            parts.records = sources = true;
        } else if (!strcmp(argv[i], "--samples")) {
            parts.samples = sources = true;
        } else if (!path) {
            path = argv[i];
        } else {
            return usage();
        }
    }
    if (!path)
        return usage();
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "imudump: cannot open %s\n", path);
        return 1;
    }
    ClipContext clip;
    if (clip_open(&clip, fd, CLIP_OPEN_LIRVO, nullptr) != 0) {
        fprintf(stderr, "imudump: %s: %s\n", path, clip.error);
        clip_close(&clip);
        close(fd);
        return 1;
    }
    int status = 0;
    Timeline tl;
    if (timeline_build(&tl, &clip, timing) != 0) {
        fprintf(stderr, "imudump: %s: %s\n", path, tl.error);
        status = 1;
    } else {
        status = sources ? print_sources(&clip, &tl, (unsigned)flags, parts)
                         : print_report(&clip, &tl, (unsigned)flags, x);
    }
    timeline_free(&tl);
    clip_close(&clip);
    close(fd);
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    setlocale(LC_ALL, "");
    if (argc < 3)
        return usage();
    const char *mode = argv[1];
    if (!strcmp(mode, "json"))
        return cmd_json(argc - 2, argv + 2);
    if (!strcmp(mode, "jsonl") || !strcmp(mode, "lensprofile") || !strcmp(mode, "gcsv"))
        return cmd_records(mode, argc - 2, argv + 2);
    if (!strcmp(mode, "clip"))
        return cmd_clip(argc - 2, argv + 2);
    return usage();
}
