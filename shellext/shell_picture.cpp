// The clip picture of the shell handlers: the sniff that tells a RAW-ZIP
// from a .lirvo, the two roads, and the guard around the core's calls.
//
// This file is built with exceptions on (the rest of the project is not): the
// handlers run inside a host process, so a C++ exception coming out of the
// core must end as an error result here rather than end the host. Hardware
// faults cannot be caught inside a process on Linux; the thumbnailer runs as
// a process of its own for that reason.
#include "shellext/shell_picture.h"

#include <cstdlib>
#include <cstring>

#include "core/base/vx_base.h"
#include "core/clip/probe/probe.h"
#include "core/container/lirvo/lirvo_meta.h"
#include "shellext/stream_fd.h"

namespace {

// The code under which a C++ exception is reported where the handlers were
// first written ('msc' + 0xE0000000); kept so that the texts stay the same.
constexpr unsigned long CPP_EXCEPTION_CODE = 0xE06D7363ul;

ShellProbeFn g_probe = probe_clip;

void clear_outputs(uint32_t **pixels_out, int *width_out, int *height_out)
{
    *pixels_out = nullptr;
    *width_out = 0;
    *height_out = 0;
}

// The core's text for a failed picture: the value of "thumbErr" when it is
// there and not empty, else that of "err", else "no thumbnail"; cut at the
// first quote and to the buffer.
void core_error_text(const char *json, char *err, int errlen)
{
    if (!err || errlen <= 0)
        return;
    const char *value = nullptr;
    const char *key = strstr(json, "\"thumbErr\":\"");
    if (key && key[12] && key[12] != '"')
        value = key + 12;
    if (!value && (key = strstr(json, "\"err\":\"")))
        value = key + 7;
    if (!value) {
        vx_err(err, errlen, "no thumbnail");
        return;
    }
    const char *end = strchr(value, '"');
    const size_t n = end ? (size_t)(end - value) : strlen(value);
    vx_err(err, errlen, "%.*s", (int)(n > 0x7fffffff ? 0x7fffffff : n), value);
}

// Takes the pixels over from a probe result that has a picture: 1 with
// them, else 0. The result no longer owns them either way it is freed.
int take_pixels(ProbeResult *r, uint32_t **pixels, int *width, int *height)
{
    if (!r->pixels || r->width == 0 || r->height == 0 || r->width > 0x7fffffffu || r->height > 0x7fffffffu)
        return 0;
    *pixels = r->pixels;
    *width = (int)r->width;
    *height = (int)r->height;
    r->pixels = nullptr;
    return 1;
}

// Scales a picture the road owns into the outputs: 0, or -1 with "out of
// memory" (the picture is gone either way).
int scale_into(uint32_t *pixels, int width, int height, int target, uint32_t **pixels_out, int *width_out,
               int *height_out, char *err, int errlen)
{
    if (shell_downscale(pixels, width, height, target, pixels_out, width_out, height_out) != 0) {
        clear_outputs(pixels_out, width_out, height_out);
        vx_err(err, errlen, "out of memory");
        return -1;
    }
    return 0;
}

void probe_free(ProbeResult *r)
{
    probe_result_free(r);
    free(r);
}

// The core's probe with a zeroed result of its own (the JSON text is
// 4 KiB: kept off the shell thread's stack). `held`, a picture the caller
// owns, is freed when the probe throws, so that nothing leaks past the guard.
ProbeResult *probe(int fd, int side, unsigned flags, uint32_t *held)
{
    ProbeResult *r = (ProbeResult *)calloc(1, sizeof(ProbeResult));
    if (!r)
        return nullptr;
    try {
        g_probe(fd, side, side, flags, r);
    } catch (...) {
        probe_free(r);
        free(held);
        throw;
    }
    return r;
}

// The core's picture, asked at the decode side of the target, scaled into
// the outputs. When the core has none, `fallback` (a picture handed over by
// the caller, or null) is scaled instead; without one the core's text is the
// error.
int core_picture(int fd, int target, unsigned flags, uint32_t *fallback, int fallback_w, int fallback_h,
                 uint32_t **pixels_out, int *width_out, int *height_out, char *err, int errlen)
{
    ProbeResult *r = probe(fd, shell_decode_side(target), flags, fallback);
    if (!r) {
        free(fallback);
        vx_err(err, errlen, "out of memory");
        return -1;
    }
    uint32_t *pixels = nullptr;
    int width = 0, height = 0;
    if (take_pixels(r, &pixels, &width, &height)) {
        probe_free(r);
        free(fallback);
        return scale_into(pixels, width, height, target, pixels_out, width_out, height_out, err, errlen);
    }
    if (fallback) {
        probe_free(r);
        return scale_into(fallback, fallback_w, fallback_h, target, pixels_out, width_out, height_out, err, errlen);
    }
    core_error_text(r->json, err, errlen);
    probe_free(r);
    return -1;
}

// The guarded part of shell_picture: the sniffed bytes decide the road.
int picture_of(int fd, int target, const uint8_t *head, uint64_t got, uint32_t **pixels_out, int *width_out,
               int *height_out, char *err, int errlen)
{
    if (got >= 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4) {
        if (!rawzip_first_entry_test(head, (size_t)got)) {
            vx_err(err, errlen, "not a orvistudio RAW-ZIP");
            return -1;
        }
        return shell_picture_rawzip(fd, target, pixels_out, width_out, height_out, err, errlen);
    }
    return shell_picture_lirvo(fd, target, pixels_out, width_out, height_out, err, errlen);
}

}  // namespace

int shell_decode_side(int target)
{
    if (target < 256)
        return 4 * target;
    return target <= 1024 ? 1024 : target;
}

int rawzip_first_entry_test(const uint8_t *b, size_t count)
{
    if (!b || count < 30)
        return 0;
    if (b[0] != 'P' || b[1] != 'K' || b[2] != 3 || b[3] != 4)
        return 0;
    const unsigned method = b[8] | (unsigned)b[9] << 8;
    const size_t name_len = b[26] | (size_t)b[27] << 8;
    if (method != 0 || name_len < 5 || 30 + name_len > count)
        return 0;
    const uint8_t *tail = b + 30 + name_len - 4;
    return tail[0] == '.' && (tail[1] & ~0x20) == 'D' && (tail[2] & ~0x20) == 'N' && (tail[3] & ~0x20) == 'G';
}

int shell_picture_rawzip(int fd, int target, uint32_t **pixels_out, int *width_out, int *height_out, char *err,
                         int errlen)
{
    return core_picture(fd, target, 0, nullptr, 0, 0, pixels_out, width_out, height_out, err, errlen);
}

int shell_picture_lirvo(int fd, int target, uint32_t **pixels_out, int *width_out, int *height_out, char *err,
                        int errlen)
{
    // The embedded preview, decoded when there is one: a big one at the
    // reduced scale that still gives the thumbnail its size (its longer side
    // stays at least the target), one that is too small at full size, as it
    // may be the picture itself.
    uint32_t *jpeg_px = nullptr;
    int jpeg_w = 0, jpeg_h = 0;
    u8 *data = nullptr;
    u32 size = 0;
    u64 timestamp = 0;
    if (lirvo_read_preview(fd, &data, &size, &timestamp) == 0 && data) {
        if (shell_jpeg_decode_for(data, size, target, &jpeg_px, &jpeg_w, &jpeg_h) != 0)
            jpeg_px = nullptr;
    }
    free(data);
    if (jpeg_px && (jpeg_w >= target || jpeg_h >= target))
        return scale_into(jpeg_px, jpeg_w, jpeg_h, target, pixels_out, width_out, height_out, err, errlen);

    // Too small or none: a developed frame, the smaller JPEG as the fallback.
    return core_picture(fd, target, PROBE_CLIP_READER, jpeg_px, jpeg_w, jpeg_h, pixels_out, width_out, height_out,
                        err, errlen);
}

int shell_picture(int fd, int target, uint32_t **pixels_out, int *width_out, int *height_out, char *err,
                  int errlen)
{
    if (!pixels_out || !width_out || !height_out)
        return -1;
    clear_outputs(pixels_out, width_out, height_out);
    if (err && errlen > 0)
        err[0] = 0;
    uint64_t size = 0;
    if (target < 1 || target > SHELL_PICTURE_MAX_TARGET || !stream_fd_size(fd, &size))
        return -1;
    // The sniff, under the slot's lock like every read of the descriptor. A
    // stream without a size holds no ZIP header to find.
    uint8_t head[SHELL_SNIFF_BYTES];
    uint64_t got = 0;
    if (size > 0 && !stream_fd_read(fd, head, sizeof head, 0, &got))
        return -1;
    try {
        return picture_of(fd, target, head, got, pixels_out, width_out, height_out, err, errlen);
    } catch (...) {
        // The roads free what they hold before an exception passes them;
        // the caller gets no buffer.
        clear_outputs(pixels_out, width_out, height_out);
        vx_err(err, errlen, "exception 0x%08lx", CPP_EXCEPTION_CODE);
        return -1;
    }
}

ShellProbeFn shell_picture_set_probe(ShellProbeFn fn)
{
    const ShellProbeFn before = g_probe;
    g_probe = fn ? fn : probe_clip;
    return before;
}
