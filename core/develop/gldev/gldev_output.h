// The output pass of the GLSL pipeline and the hand-over of its result: the
// linear image of the last prepared or developed frame cropped to the
// developed area, resampled to the output size (area filter or separable
// Catmull-Rom), through the lens warp and the per-band stabilisation,
// encoded (Rec.709, HLG, PQ, linear or a camera log curve, optionally
// through a 1D/3D LUT), and handed over as 16-bit RGB in a pixel-pack
// buffer per slot, as a texture per slot, or drawn into a caller's
// framebuffer. Same thread and context as the rest of the pipeline.
// Results 0 / -1.
#pragma once
#include <cstdint>

#include "core/develop/gldev/gldev.h"

struct CubeLut;

// Output profiles of the hand-over operations.
enum : int {
    GLDEV_OUT_REC709 = 0,  // Rec.709 display encoding (through the LUT when one is set)
    GLDEV_OUT_HLG = 1,
    GLDEV_OUT_PQ = 2,
    GLDEV_OUT_LOG = 3,     // linear, or the camera log curve of gldev_set_log_curve
};

// Longest wait for a slot's read-back, in nanoseconds (10 s).
constexpr unsigned long long GLDEV_FENCE_WAIT_NS = 10000000000ull;

// Settings; each stays until changed.
// Resampling: 3 area (CPUDEV_FILTER_BOX, the default) or 0 separable
// Catmull-Rom (CPUDEV_FILTER_CATROM); any other mode fails and keeps the
// current one.
int gldev_set_filter(GlPipeline *p, int mode);
// Uploads the LUT's tables (null, or a LUT with neither table: no LUT). The
// tables are uploaded again only when the LUT's identity differs from the
// one uploaded. -1 when memory or the upload fails (no LUT is then set).
int gldev_set_lut(GlPipeline *p, const CubeLut *lut);
// The curve id of linear/log output (0 linear, 4 linear in the gamut, else a
// camera log curve; ids without a curve encode as Panasonic V-Log) and,
// when not null, the row-major matrix from linear Rec.709 into its gamut
// (the identity until one is given).
int gldev_set_log_curve(GlPipeline *p, int curve, const float gamut[9]);
// Slot textures RGBA32F (1) or RGBA16 normalised (0); a change takes effect
// at the next texture output, which then deletes every slot texture.
void gldev_set_float_textures(GlPipeline *p, int flag);
// Pack buffers made for a copy on the card (1, GL_DYNAMIC_COPY: the encoder
// takes them there) or for reading back (0, GL_STREAM_READ). A change waits
// for and deletes every slot's fence and buffer; they are made again at the
// next pack-buffer output.
void gldev_set_pack_usage(GlPipeline *p, int copy_on_card);
// Stabilisation: sixteen row-major 3x3 homographies (band 0 at the top,
// output pixel to source pixel), or null for none.
void gldev_set_stab_warp(GlPipeline *p, const float h[16 * 9]);

// Uniform locations of one program that samples the way the output does
// (the output programs, the HDR display program): located once after
// linking, -1 where the program does not declare the name.
enum : int {
    GLDEV_G_AA, GLDEV_G_CROP, GLDEV_G_FS, GLDEV_G_VP, GLDEV_G_WARP, GLDEV_G_WARP_KR, GLDEV_G_WARP_KTC,
    GLDEV_G_WARP_GEOM, GLDEV_G_STAB, GLDEV_G_STAB_H, GLDEV_G_COPY, GLDEV_G_OW,
    GLDEV_E_LINEAR, GLDEV_E_TONE, GLDEV_E_PROFILE, GLDEV_E_WHITE, GLDEV_E_LOG, GLDEV_E_SIGNED, GLDEV_E_GAMUT,
    GLDEV_L_MODE_LOC, GLDEV_L_N_LOC, GLDEV_L_LUT1_MIN_LOC, GLDEV_L_LUT1_MAX_LOC, GLDEV_L_LUT3_MIN_LOC,
    GLDEV_L_LUT3_MAX_LOC,
    GLDEV_OUT_UNIFORMS
};
struct GldevOutputLocations {
    GLint loc[GLDEV_OUT_UNIFORMS];
};
void gldev_locate_output_uniforms(GLuint program, GldevOutputLocations *out);

// Sets, on the current program, the geometry of the output W x H of the
// frame (crop, scale, warp, stabilisation) with the copy flag.
void gldev_set_geometry_uniforms(GlPipeline *p, const GldevOutputLocations *l, int width, int height, int copy);
// The encoding: profile GLDEV_OUT_*, tone 1 rolls highlights off, white the
// linear value the knee takes to the top; the log curve and the signed flag
// of the pipeline.
void gldev_set_encode_uniforms(GlPipeline *p, const GldevOutputLocations *l, int profile, int tone, float white);
// The LUT mode and, with a LUT, its sizes and domains; the 1D table bound at
// unit 2 and the 3D table at unit 3.
void gldev_set_lut_uniforms(GlPipeline *p, const GldevOutputLocations *l);

// The output pass into the bound draw framebuffer (viewport 0, 0, W, H): -1
// for a size below 1 or beyond the viewport limit, no frame yet, or an
// OpenGL error.
int gldev_output_pass(GlPipeline *p, int width, int height, int profile, int tone, float white);

// Render target (RGBA16, with its framebuffer) of W x H, re-made when the
// size changes, and pack buffers of at least W x H x 6 + 4 bytes for every
// slot. -1 for an incomplete framebuffer or an OpenGL error.
int gldev_ensure_targets(GlPipeline *p, int width, int height);
// Output pass into the render target, then an asynchronous read-back into
// slot's pack buffer (map it with gldev_map_pack_buffer). -1 for a size
// below 1, a slot outside 0..slots-1, no frame yet, an incomplete
// framebuffer or an OpenGL error.
int gldev_output_to_pack_buffer(GlPipeline *p, int slot, int width, int height, int profile, int tone, float white);
// Output pass straight into slot's texture (RGBA16 or RGBA32F, see
// gldev_set_float_textures). -1 as above.
int gldev_output_to_texture(GlPipeline *p, int slot, int width, int height, int profile, int tone, float white);
// Output pass into the render target, then drawn (nearest) into the caller's
// framebuffer at (x, y) with rows flipped: the picture's top row at the top
// of the bottom-up framebuffer. The caller's framebuffer stays bound; the
// slots' pack buffers are left as they are. -1 as above, also when that
// framebuffer is incomplete.
int gldev_output_to_framebuffer(GlPipeline *p, int width, int height, int profile, int tone, float white,
                                GLuint framebuffer, int x, int y);
// The slot's pixels: width x height RGB triplets of 16-bit values, rows top
// first, tightly packed, as last output there. Waits for the read-back (up
// to 10 s) and maps the buffer for reading, once: later calls return the
// same pointer until the slot is written again. Null for a slot outside
// 0..slots-1, never written, or a failed map.
const uint16_t *gldev_map_pack_buffer(GlPipeline *p, int slot);
// The slot's texture name, or 0 when it has none.
GLuint gldev_slot_texture(const GlPipeline *p, int slot);

// A frame of w x h linear RGB given as RGBA floats (rows top first) instead
// of a developed RAW frame: prepared with params (gldev_prepare_frame of a
// frame of that active size), then written into the linear texture. -1 for
// a size below 8 or beyond the texture limit, or an OpenGL error.
int gldev_load_linear(GlPipeline *p, const float *rgba, int w, int h, const DevParams *params);
