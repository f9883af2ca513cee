// Pieces of the clip probe shared between its files and its tests: the JPEG
// size walk, the thumbnail size and the upright turn, and the thumbnail
// makers for both containers.
#pragma once
#include "core/clip/probe/probe.h"

struct ClipContext;

// Width and height from the first SOF marker of a JPEG, walking its markers
// from byte 2 while each starts with 0xFF. 1 when an SOF was found inside
// the bytes, else 0 (sizes 0). Every read is bounds-checked; a segment
// length below 2 ends the walk.
int probe_jpeg_size(const u8 *data, u64 size, u32 *width, u32 *height);

// Degrees for a DNG orientation: 3 -> 180, 6 -> 90, 8 -> 270, else 0.
int probe_rotation(int orientation);

// Size of a thumbnail of the half-size image hw x hh that fits want_w x
// want_h after the rotation (no upscaling, at least 1 x 1). w and h are of
// the unrotated picture.
void probe_fit(int hw, int hh, int want_w, int want_h, int rotation, int *w, int *h);

// Turns w x h RGB (3 bytes a pixel) upright into 0xFFRRGGBB pixels; for 90
// and 270 the output is h wide and w high.
void probe_upright(const u8 *rgb, int w, int h, int rotation, u32 *out);
// The same for rotation 0 in place: n pixels of RGB in the last 3 x n bytes
// of px become its n 0xFFRRGGBB pixels.
void probe_spread_in_place(u32 *px, size_t n);

// What a thumbnail maker hands back besides the result's fields.
struct ProbeThumb {
    int src;       // 0 none, 1 embedded picture, 2 developed pixels
    char err[256]; // why there is none
};

// Thumbnail of an opened clip into out's pixel or picture fields.
void probe_thumb_zip(ClipContext *ctx, int want_w, int want_h, unsigned flags, ProbeResult *out,
                     ProbeThumb *t);
void probe_thumb_lirvo(ClipContext *ctx, int fd, int want_w, int want_h, unsigned flags,
                       ProbeResult *out, ProbeThumb *t);
