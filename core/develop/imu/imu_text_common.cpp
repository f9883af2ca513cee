// The gathered frame records and the text rule shared by the sidecar
// readers.
#include <cstdlib>
#include <cstring>

#include "core/develop/imu/imu_internal.h"
#include "core/develop/imu/imu_text.h"

void imu_gather_free(ImuGather *g)
{
    if (!g)
        return;
    free(g->frames);
    memset(g, 0, sizeof *g);
}

int imu_gather_append_frame(ImuGather *g, const ImuSourceFrame *f)
{
    if (imu_array_room(&g->frames, g->n_frames, &g->frames_cap, IMU_FRAMES_FIRST) < 0)
        return -1;
    g->frames[g->n_frames++] = *f;
    return 0;
}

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
