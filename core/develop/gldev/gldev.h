// The GLSL development pipeline: the programs, textures and buffers that turn
// one RAW frame at a time into linear RGB on the graphics card. Per frame: an
// upload (the frame's stored bytes in one copy, or a buffer an upload thread
// filled), then gldev_develop (unpack into Q, one 16-bit value a photosite,
// then the demosaic) or gldev_prepare_frame. A GlPipeline belongs to the
// thread whose OpenGL context was current when it was made; every call runs
// there with that context current. Results: 0, or -1 (-2 for buffers).
#pragma once
#include <GL/glcorearb.h>

#include <cstddef>

#include "core/container/dng/dng_info.h"
#include "core/develop/dev_params.h"

struct GlPipeline;

// Most output slots of a pipeline.
constexpr int GLDEV_MAX_SLOTS = 64;

// Makes the pipeline on the current OpenGL 4.3 context (entry points
// loaded): all programs, the CIE Lab table buffer, the linearisation buffer
// and the full-screen quad. linear_float 1: the linear image is RGBA32F,
// 0: RGBA16F. Null with "read buffers %d (1..64)", a program build's message,
// "out of memory" or "GL error at creation"; a failed creation leaves no GL
// object behind.
GlPipeline *gldev_pipeline_create(int linear_float, int slots, char *err, int errlen);
// Deletes every GL object of the pipeline and the record; null is ignored.
void gldev_pipeline_free(GlPipeline *p);

// Whether the driver can take frames of frame_w x frame_h (active size),
// outputs of out_w x out_h and raw_bytes of stored frame: -1 with "RAW frame
// of %llu bytes exceeds the driver SSBO limit %lld" or "frame %dx%d / output
// %dx%d exceeds the driver texture/viewport limit %d/%d".
int gldev_check_limits(GlPipeline *p, int frame_w, int frame_h, int out_w, int out_h, unsigned long long raw_bytes,
                       char *err, int errlen);

// Called after the unpack pass with the Q texture (r32ui, one value a
// photosite of the active area) and its size; a result other than 0 fails
// the frame.
typedef int (*GldevUnpackHook)(void *user, GLuint q_texture, int width, int height);
// Sets the hook (null clears it); it stays until changed.
void gldev_set_unpack_hook(GlPipeline *p, GldevUnpackHook hook, void *user);

// Where a frame's stored samples lie in the data its DngInfo describes, for
// an upload in one copy: offset of the first strip, byte count of the
// strips, and the buffer size to give them (bytes + 4, rounded up to 16:
// the unpack reads one word past any sample). -1 unless the frame is
// uncompressed, one sample of 1..16 bits a pixel, in strips that follow each
// other in order with whole rows, and every byte the active rows need lies
// inside them (the processor road still develops such frames).
int gldev_raw_upload_span(const DngInfo *info, size_t *offset, size_t *bytes, size_t *upload_bytes);
// Copies the frame's strips (from base + the first strip offset) into the
// pipeline's own raw buffer, which grows only, and uploads its linearisation
// table. -1 for a frame the span refuses, no memory for the table, or a
// store the driver refused (the next call stores the buffer or the table
// again); -2 when the buffer would exceed the driver's storage-buffer limit.
int gldev_upload_raw(GlPipeline *p, const void *base, const DngInfo *info);
// The next frames read their bytes (at offset 0) from buffer, filled by the
// caller (an upload thread on a shared context, through the span) and
// complete before this call; the linearisation table is uploaded. -1 as
// gldev_upload_raw; -2 for buffer 0 or a span beyond the storage-buffer limit.
int gldev_use_raw_buffer(GlPipeline *p, GLuint buffer, const DngInfo *info);
// Uploads the frame's linearisation table when it differs from the last one
// uploaded (entries beyond 65536 are never read: samples are 16-bit). -1
// when the packing buffer cannot be allocated or the driver refused the
// store (then the next call stores the table again).
int gldev_upload_lin_table(GlPipeline *p, const DngInfo *info);

// Sets the unpack uniforms of program (made current) from location entry
// 0..2 (0: the pipeline's unpack program; 1, 2: programs located through
// GlUnpackOps) for the frame: storage layout, active origin (left, top),
// CFA, levels, table size and, when gain_switch is on and the frame carries
// four per-phase gain maps, the gain maps (texture at unit 1, rebuilt only
// when the gain set's stamp changes). Binds the raw buffer at storage
// binding 0 and the linearisation buffer at 1. -1 for a CFA colour above 2,
// levels that are not finite or a white at or below a black level, a map
// larger than the texture limit, or a GL failure of the gain texture.
int gldev_set_unpack_uniforms(GlPipeline *p, GLuint program, int entry, const DngInfo *info, int left, int top,
                              int gain_switch);

// Develops the frame last uploaded into the linear texture: the unpack,
// the hook, then the demosaic (0 MHC, 1 AHD, 2 bilinear, 3 AHD with three
// chroma median rounds) in integers on 16-bit values, ending in the
// DevParams colour matrix and exposure gain in float (values below 0
// clipped unless signed). -1 for a CFA that is not
// 2x2 Bayer, a demosaic above 3, an active area outside the image, below
// 8 x 8 or beyond the texture limit, refused levels, a frame needing more
// bytes than were uploaded, a hook failure, or an OpenGL error.
int gldev_develop(GlPipeline *p, const DngInfo *info, const DevParams *params, int demosaic);
// Sizes the textures for the frame and records its parameters without
// running a pass (another module fills the linear texture). -1 as
// gldev_develop's checks.
int gldev_prepare_frame(GlPipeline *p, const DngInfo *info, const DevParams *params, int demosaic);

// Whether the demosaic keeps linear values below 0 (1; a log curve follows)
// or clips them to 0 (0, the default). Stays until changed.
void gldev_set_signed(GlPipeline *p, int flag);

// Size of the last prepared frame's textures (0 x 0 before the first).
void gldev_active_size(const GlPipeline *p, int *width, int *height);
// The linear texture (0 before the first frame) and its format
// (GL_RGBA32F or GL_RGBA16F).
GLuint gldev_linear_texture(const GlPipeline *p);
GLenum gldev_linear_format(const GlPipeline *p);
// Reads the linear texture into out as RGBA floats, active width x height x
// 4, rows top first. -1 before the first frame or on an OpenGL error.
int gldev_read_linear(GlPipeline *p, float *out);

// The unpack operations another module's own unpack programs use.
struct GlUnpackOps {
    void *user;  // the pipeline
    // Stores the fifteen unpack uniform locations of program in location
    // entry index + 1 (index 0 or 1).
    void (*locate)(void *user, GLuint program, int index);
    // Nothing to do: the frame is already uploaded. Returns 0.
    int (*upload)(void *user, int flag, const DngInfo *info);
    // gldev_set_unpack_uniforms with entry index + 1.
    int (*set)(void *user, GLuint program, int index, const DngInfo *info, int left, int top, int gain_switch);
};
void gldev_unpack_ops(GlPipeline *p, GlUnpackOps *out);
