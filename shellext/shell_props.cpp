// The clip's facts for the property store: the probe's JSON read key by key
// (the first occurrence of "key": counts), the .lirvo header's wall-clock
// time, and the guard that turns an exception out of the core into a
// failure. The probe's text is the core's, but the parser treats it as
// untrusted all the same: every number is clamped to its field and every
// text cut to its field.
#include "shellext/shell_props.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/vx_base.h"
#include "core/clip/probe/probe.h"
#include "core/container/lirvo/lirvo_quick.h"

namespace {

ShellProbeFn g_probe = probe_clip;

// The text right after "key": (first occurrence), or null.
const char *value_of(const char *json, const char *key)
{
    char pattern[48];
    snprintf(pattern, sizeof pattern, "\"%s\":", key);
    const char *at = strstr(json, pattern);
    return at ? at + strlen(pattern) : nullptr;
}

const char *skip_space(const char *p)
{
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
        p++;
    return p;
}

// The number after the key in the C locale; 0 for a missing key, a string
// or anything that does not start a number. NaN reads as 0.
double number_of(const char *json, const char *key)
{
    const char *p = value_of(json, key);
    if (!p)
        return 0;
    double v = 0;
    if (!vx_strtod_c(skip_space(p), nullptr, &v) || std::isnan(v))
        return 0;
    return v;
}

// A size, rate or count: truncated, 0..INT_MAX.
int count_of(const char *json, const char *key)
{
    const double v = number_of(json, key);
    if (!(v > 0))
        return 0;
    return v >= (double)INT_MAX ? INT_MAX : (int)v;
}

int64_t int64_of(const char *json, const char *key)
{
    const double v = number_of(json, key);
    constexpr double two63 = 9223372036854775808.0;
    if (v >= two63)
        return INT64_MAX;
    if (v <= -two63)
        return INT64_MIN;
    return (int64_t)v;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The character of a "\uXXXX" escape at p when it is one the probe writes
// (a control character, the only kind it escapes that way), else 0.
char control_escape(const char *p)
{
    if (p[0] != '\\' || p[1] != 'u')
        return 0;
    int v = 0;
    for (int i = 2; i < 6; i++) {
        const int d = hex_digit(p[i]);
        if (d < 0)
            return 0;
        v = v * 16 + d;
    }
    return v > 0 && v < 0x20 ? (char)v : 0;
}

// The string after the key into out (at most max bytes and the
// terminator): the "\u00XX" of a control character gives the character, any
// other backslash takes the next character as it is, and a backslash that
// ends the text stays. A missing key or a value that is not a string leaves
// out empty. A cut never leaves half a UTF-8 sequence.
void string_of(const char *json, const char *key, char *out, int max)
{
    out[0] = 0;
    const char *p = value_of(json, key);
    if (!p || *p != '"')
        return;
    p++;
    int n = 0;
    while (*p && *p != '"' && n < max) {
        if (const char c = control_escape(p)) {
            out[n++] = c;
            p += 6;
        } else if (*p == '\\' && p[1]) {
            out[n++] = p[1];
            p += 2;
        } else {
            out[n++] = *p++;
        }
    }
    out[n] = 0;
    if (n == max)
        vx_utf8_trim_tail(out);
}

// The recording's wall-clock start from the header at the start of a
// .lirvo (a bounded walk up to the first frame): ns since 1970, or 0.
int64_t lirvo_wall_time(int fd)
{
    // Closes the reader whichever way the walk ends.
    struct Holder {
        LirvoReader *r;
        ~Holder()
        {
            lirvo_reader_close(r);
            free(r);
        }
    } hold{(LirvoReader *)calloc(1, sizeof(LirvoReader))};
    if (!hold.r)
        return 0;
    if (lirvo_open_scan(hold.r, fd, 1) != 0 || !hold.r->header_present)
        return 0;
    const u64 wall = hold.r->header.wall_ns;
    return wall > (u64)INT64_MAX ? INT64_MAX : (int64_t)wall;
}

}  // namespace

int shell_props_from_json(const char *json, ClipProps *out)
{
    memset(out, 0, sizeof *out);
    const char *ok = value_of(json, "ok");
    if (!ok || *skip_space(ok) == '"' || number_of(json, "ok") != 1.0)
        return -1;
    string_of(json, "container", out->container, CLIP_PROPS_CONTAINER_MAX);
    out->width = count_of(json, "width");
    out->height = count_of(json, "height");
    out->fps = number_of(json, "fps");
    out->duration = number_of(json, "durationMs") / 1000.0;
    out->bitrate = int64_of(json, "bitrateBps");
    char audio[CLIP_PROPS_AUDIO_MAX + 1];
    string_of(json, "audio", audio, CLIP_PROPS_AUDIO_MAX);
    out->hasAudio = audio[0] != 0;
    if (out->hasAudio) {
        out->audioRate = count_of(json, "audioRate");
        out->audioChannels = count_of(json, "audioChannels");
        out->audioBits = count_of(json, "audioBits");
    }
    string_of(json, "make", out->make, CLIP_PROPS_CAMERA_MAX);
    string_of(json, "model", out->model, CLIP_PROPS_CAMERA_MAX);
    string_of(json, "level", out->level, CLIP_PROPS_LEVEL_MAX);
    out->ok = 1;
    return 0;
}

int shell_parse_probe(int fd, ClipProps *out)
{
    memset(out, 0, sizeof *out);
    // The probe's buffers are freed however the probe ends; its text stays.
    struct Holder {
        ProbeResult r;
        ~Holder() { probe_result_free(&r); }
    } probe;
    memset(&probe.r, 0, sizeof probe.r);
    int rc = g_probe(fd, 0, 0, 0, &probe.r);
    probe.r.json[PROBE_JSON_BYTES - 1] = 0;
    if (rc == 0)
        rc = shell_props_from_json(probe.r.json, out);
    if (rc != 0) {
        memset(out, 0, sizeof *out);
        return -1;
    }
    if (!strcmp(out->container, "lirvo")) {
        out->recordingTime = lirvo_wall_time(fd);
        out->hasDate = out->recordingTime > 0;
    }
    return 0;
}

int shell_probe_props(int fd, ClipProps *out)
{
    if (!out)
        return -1;
    try {
        return shell_parse_probe(fd, out);
    } catch (...) {
        memset(out, 0, sizeof *out);
        return -1;
    }
}

ShellProbeFn shell_props_set_probe(ShellProbeFn fn)
{
    const ShellProbeFn before = g_probe;
    g_probe = fn ? fn : probe_clip;
    return before;
}
