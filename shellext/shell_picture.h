// One picture of a clip for the shell handlers (thumbnail and preview), read
// through a stream descriptor and no larger than a requested size: the
// recording's embedded JPEG when it is big enough, else a frame the core
// develops, reduced by area averaging. Pictures are 32-bit pixels
// 0xAARRGGBB (bytes B, G, R, A in memory), rows top to bottom without gaps,
// alpha 255, allocated with malloc and owned by the caller. Every function
// may run on several threads at once (each with its own descriptor).
#pragma once
#include <cstddef>
#include <cstdint>

struct ProbeResult;

// Largest requested size (the longer side) and largest side of a JPEG that
// is decoded.
constexpr int SHELL_PICTURE_MAX_TARGET = 4096;
constexpr int SHELL_JPEG_MAX_SIDE = 8192;
// Bytes of the stream's start that decide the clip kind: a ZIP local header
// (30 bytes) with a name of up to 256 characters.
constexpr int SHELL_SNIFF_BYTES = 286;

// The picture of the clip on the stream descriptor fd, its longer side at
// most target (1..4096). 0 with *pixels_out (the caller frees it) and its
// sides; -1 with no buffer and, where there is one, a short text in err
// ("not a orvistudio RAW-ZIP", "exception 0x...", "out of memory", "no
// thumbnail" or the core's own text). -1 at once, with no text, for a target
// outside 1..4096 or an fd that is not a stream descriptor in use. A C++
// exception out of the core becomes -1 with "exception 0xe06d7363".
int shell_picture(int fd, int target, uint32_t **pixels_out, int *width_out, int *height_out, char *err,
                  int errlen);

// 1 when the first `count` bytes of a file start a ZIP whose first entry is
// stored and named "*.dng" (any case), else 0.
int rawzip_first_entry_test(const uint8_t *bytes, size_t count);

// The two roads of shell_picture (same outputs; they expect cleared outputs
// and do not check the descriptor): a RAW-ZIP through the core's probe, and
// a .lirvo through its embedded JPEG or a developed frame.
int shell_picture_rawzip(int fd, int target, uint32_t **pixels_out, int *width_out, int *height_out, char *err,
                         int errlen);
int shell_picture_lirvo(int fd, int target, uint32_t **pixels_out, int *width_out, int *height_out, char *err,
                        int errlen);

// The side of the square the core is asked to fit its picture in for a
// requested size: 4 × target below 256, 1024 up to 1024, else the target.
int shell_decode_side(int target);

// Decodes a JPEG (accurate integer DCT, smooth upsampling) into BGRA pixels
// with alpha 255: 0 with the buffer (caller frees) and its sides; -1 with no
// buffer for a damaged or truncated JPEG, a side of 0 or above 8192, or one
// that cannot become RGB (CMYK).
int shell_wic_decode(const uint8_t *jpeg, size_t n, uint32_t **pixels_out, int *width_out, int *height_out);

// The same decode for a picture that shell_downscale then reduces to
// `target`: a JPEG with a side above the target is decoded at the smallest
// DCT scale of the library (1/8 up to 7/8) whose reduction comes out at the
// size the full picture's would, else at full size (as shell_wic_decode
// does; also for a target of 0 or less). The sides out are those decoded;
// the checks and results are shell_wic_decode's, on the full sides.
int shell_jpeg_decode_for(const uint8_t *jpeg, size_t n, int target, uint32_t **pixels_out, int *width_out,
                          int *height_out);

// Reduces a picture so that its longer side is target, by area averaging
// (single-precision sums in one row of accumulators). A picture that already
// fits is handed back unchanged (the same buffer and sides, never enlarged).
// The input is the function's in every case: it becomes the output or is
// freed. 0 with the output; non-zero (out of memory, bad arguments) with
// no output.
int shell_downscale(uint32_t *pixels, int width, int height, int target, uint32_t **pixels_out,
                    int *width_out, int *height_out);

// The sides shell_downscale gives a width × height picture for target (the
// picture's own when it fits; 0 × 0 for a side or target below 1).
void shell_downscale_size(int width, int height, int target, int *width_out, int *height_out);

// The area-averaging reduction itself: the width × height source (rows
// src_stride pixels apart) onto out_w × out_h destination pixels (rows
// dst_stride apart), alpha 255. Meant for out_w ≤ width and out_h ≤ height
// (larger sides repeat pixels). 0, or -1 for bad arguments or no memory
// (one accumulator row, with the spans of the columns, is allocated per
// call).
int shell_area_scale(const uint32_t *src, int width, int height, int src_stride, uint32_t *dst, int out_w,
                     int out_h, int dst_stride);

// The core's probe as shell_picture calls it. Tests replace it (null puts
// the core's own back); returns the one in use before. Set it while no
// picture is being made.
typedef int (*ShellProbeFn)(int fd, int thumb_width, int thumb_height, unsigned flags, ProbeResult *out);
ShellProbeFn shell_picture_set_probe(ShellProbeFn fn);
