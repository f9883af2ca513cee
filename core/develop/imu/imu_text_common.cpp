// The gathered frame records and the number and text rules shared by the
// sidecar readers.
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/container/vx_base.h"
#include "core/develop/imu/imu_internal.h"
#include "core/develop/imu/imu_text.h"

// Longest number token that counts: a double needs at most 17 significant
// digits, a sign, a point and an exponent, so 63 bytes leave room for any
// plain spelling while refusing runs of padding.
constexpr int32_t NUMBER_BYTES_MAX = 63;

void imu_gather_free(ImuGather *g)
{
    if (!g)
        return;
    free(g->frames);
    memset(g, 0, sizeof *g);
}

int imu_gather_append_frame(ImuGather *g, const ImuSourceFrame *f)
{
    int32_t cap = 0;
    const int r = imu_grow_cap(g->n_frames, g->frames_cap, IMU_FRAMES_FIRST, sizeof(ImuSourceFrame), &cap);
    if (r < 0)
        return -1;
    if (r > 0) {
        ImuSourceFrame *a = (ImuSourceFrame *)realloc(g->frames, (size_t)cap * sizeof(ImuSourceFrame));
        if (!a)
            return -1;
        g->frames = a;
        g->frames_cap = cap;
    }
    g->frames[g->n_frames++] = *f;
    return 0;
}

bool imu_json_number(const JsonParser *p, int idx, double *out)
{
    if (idx < 0)
        return false;
    const JsonToken &t = p->tokens[idx];
    const int32_t n = t.end - t.start;
    if (t.kind != JSON_NUMBER || n < 1 || n > NUMBER_BYTES_MAX)
        return false;
    const char *s = p->text + t.start;
    double v = 0;
    if (vx_strtod_c(s, s + n, &v) != (size_t)n || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

double imu_json_number_or0(const JsonParser *p, int idx)
{
    double v = 0;
    return imu_json_number(p, idx, &v) ? v : 0;
}

int32_t imu_json_int32(const JsonParser *p, int idx)
{
    double v = 0;
    if (!imu_json_number(p, idx, &v))
        return 0;
    // Truncation toward zero keeps values in (-2^31 - 1, 2^31).
    if (!(v > -2147483649.0 && v < 2147483648.0))
        return 0;
    return (int32_t)v;
}

float imu_float(double v)
{
    return std::isfinite(v) && std::fabs(v) <= (double)FLT_MAX ? (float)v : 0.0f;
}

float imu_json_float(const JsonParser *p, int idx) { return imu_float(imu_json_number_or0(p, idx)); }

void imu_copy_text(const char *s, size_t n, char *out, size_t size)
{
    if (size == 0)
        return;
    size_t w = 0;
    for (size_t i = 0; i < n && w + 1 < size;) {
        char c = s[i];
        if (c != '\\') {
            out[w++] = c;
            i++;
            continue;
        }
        if (i + 1 >= n)
            break;  // a lone backslash at the end (not left by the tokenizer)
        const char e = s[i + 1];
        if (e == 'u') {
            out[w++] = '?';
            i += 6;  // the u and four more bytes, whatever they are
        } else {
            out[w++] = e == 'n' || e == 'r' || e == 't' ? ' ' : e;
            i += 2;
        }
    }
    out[w] = 0;
}

bool imu_json_text(const JsonParser *p, int idx, char *out, size_t size)
{
    if (idx < 0 || p->tokens[idx].kind != JSON_STRING)
        return false;
    const JsonToken &t = p->tokens[idx];
    imu_copy_text(p->text + t.start, (size_t)(t.end - t.start), out, size);
    return true;
}
