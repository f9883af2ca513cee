// The developer: the frames of one clip developed one by one into RGB
// pictures of one fixed output size, on the graphics card (the GLSL
// pipeline on an OpenGL context) or on the processor, into output slots.
// Each result is taken as 16-bit RGB rows (read back through a pixel-pack
// buffer), as the slot's texture, or as the pack buffer itself. A developer
// belongs to the thread that created it (whose OpenGL context was current)
// and is used only there; only dev_output_rows_* of a processor developer
// may run on several threads at once, on disjoint rows of one slot.
// Results are 0, or -1 with the message in the caller's buffer (creation,
// look changes) or in the developer's last error text (frame operations).
#pragma once
#include <GL/glcorearb.h>

#include <cstdint>

#include "core/container/dng/dng_info.h"
#include "core/develop/dev_params.h"

struct CubeLut;
struct NoiseModel;
struct SourceFrame;
struct Developer;
struct WorkerPool;

// Most slots of a graphics-card developer; a processor developer has 3.
constexpr int DEV_MAX_SLOTS = 64;
constexpr int DEV_CPU_SLOTS = 3;
// Bytes of the last error text and of the GPU name text.
constexpr int DEV_TEXT_BYTES = 256;

// What a consumer asks of its developer. Zero it, then set what it needs;
// dev_create copies it whole and keeps no pointer to it.
struct DevSettings {
    int32_t gpu;                // 1 on the graphics card, 0 on the processor
    int32_t gpu_encoder_input;  // pack buffers feed a consumer on the card (only without texture_output)
    int32_t texture_output;     // hand each slot over as a texture instead of a pack buffer
    int32_t slots;              // graphics card: 0 or less gives 3, above 64 gives 64
    int32_t demosaic;           // 0 MHC, 1 AHD, 2 bilinear, 3 AHD with refinement
    int32_t size_mode;          // 0 source size, 1 fit 3840x2160, 2 fit 1920x1080
    int32_t filter;             // 0 box (area), 1 Catmull-Rom
    float warp;                 // lens warp: <= 0 off, 0..1 scaled, >= 1 full
    float vignette;             // gain maps: <= 0 off, 0..1 each gain to this power, >= 1 full
    float ev;                   // stops added to the baseline exposure
    int32_t wb_manual;          // 1: wb_x, wb_y give the white point; 0: as shot
    double wb_x, wb_y;          // CIE xy
    const CubeLut *lut;         // borrowed; null: no LUT
    int32_t curve;              // curve id (curves.h): 3 Rec.709, 4 linear Rec.2020, else a log curve
    int32_t width_multiple;     // output width centre-cropped to a multiple of this; <= 0 gives 8
    int32_t height_multiple;    // output height likewise; below 2 gives 1
    int32_t use_current_context;  // 1 adopt the calling thread's context, 0 make the hidden one
    float nr_strength;          // noise reduction, percent / 100; <= 0 off
    const NoiseModel *noise_model;  // borrowed, never freed by the developer
    int32_t hot_pixels;         // repair the noise model's hot pixels
};

// Per-frame stabilisation: frame_index is the SourceFrame's index, the active
// size that of the first frame. Result 0: h holds sixteen row-band 3x3
// homographies (row-major, band 0 at the top, output pixel to source pixel)
// for this frame's output; any other result: no warp for this frame.
typedef int (*DevFrameCallback)(void *user, uint32_t frame_index, const DevParams *params, int32_t active_width,
                                int32_t active_height, float h[16][9]);

// Makes the developer of a clip whose first frame first_frame describes
// (borrowed: it must outlive the developer). Null with "out of memory",
// "CFA is not Bayer: the full frame cannot be developed", "unknown curve %d",
// "OpenGL: %s", "filter/LUT: GL error" or the pipeline's own messages.
Developer *dev_create(const DngInfo *first_frame, const DevSettings *settings, char *err, int errlen);
// Frees everything the developer made (not the main OpenGL context); null is
// ignored.
void dev_free(Developer *dev);
// Lets a processor developer share each frame's stages (linearisation,
// demosaic, colour, resampling, and the rows of dev_develop_read) with the
// threads of pool, borrowed until it is unset or the developer freed; null
// (the default) runs them on the calling thread alone. The pictures are the
// same bits either way. 1 for a graphics-card developer, which has no such
// stages.
int dev_set_cpu_pool(Developer *dev, WorkerPool *pool);

// Takes the look from settings (ev, white point, warp, vignette, LUT, curve,
// noise reduction, hot pixels, demosaic; nothing else) and recomputes it:
// -1 with "the output size changed" (the old look kept), "unknown curve %d"
// or "LUT: GL error".
int dev_set_look(Developer *dev, const DevSettings *settings, char *err, int errlen);

// Output size, and the size before the alignment crop (0 x 0 without one);
// the full pointers may be null.
void dev_output_size(const Developer *dev, int *width, int *height, int *full_width, int *full_height);
// Source size of the development parameters.
void dev_source_size(const Developer *dev, int *width, int *height);
// Active area of the first frame.
void dev_active_size(const Developer *dev, unsigned *width, unsigned *height);
const DevParams *dev_params(const Developer *dev);
int dev_is_cpu(const Developer *dev);
// The last frame operation's error text (empty after a success).
const char *dev_last_error(const Developer *dev);
// "renderer | version" of the OpenGL context; empty on the processor.
const char *dev_gpu_name(const Developer *dev);
int dev_slot_count(const Developer *dev);

// Sets the stabilisation callback (graphics card only: -1 on a processor
// developer); null clears it and the warp (the user pointer is kept).
int dev_set_frame_callback(Developer *dev, DevFrameCallback callback, void *user);
// The next development on the card reads the frame's stored bytes from this
// shader-storage buffer (filled on an upload thread's shared context,
// complete before the call, laid out as gldev_raw_upload_span says); 0
// clears it. The development clears it too.
void dev_use_uploaded_buffer(Developer *dev, GLuint buffer);

// Develops frame into slot frame modulo the slot count. -1 (text in the last
// error) for a negative frame, "frame %d: GPU development failed", "frame
// %d: GPU output failed", "frame %d: CPU development failed" (with the
// SourceFrame's index) or "out of memory (GainMap)"; the developer stays
// usable. A slot's result stays valid until frame + slot count develops.
int dev_develop(Developer *dev, const SourceFrame *frame, int frame_number);
// Graphics card: waits for the slot's read-back (up to 10 s) and maps it;
// "reading the GPU output failed" when that fails, for a negative frame, and
// when the slot's last development failed (its older picture is not handed
// over). Processor: nothing to do.
int dev_read_output(Developer *dev, int frame_number);
// The slot's pack buffer (0 on the processor, with texture output, or for a
// negative frame), texture (0 without one) and mapped RGB48 pixels (null
// before dev_read_output).
GLuint dev_slot_pack_buffer(const Developer *dev, int frame_number);
GLuint dev_slot_texture(const Developer *dev, int frame_number);
const uint16_t *dev_slot_pixels(const Developer *dev, int frame_number);
// Rows [first_row, end_row) of the slot as 16-bit RGB into out, which is
// indexed by whole-picture row (out + row x width x 3); nothing for
// first_row >= end_row. -1 for rows outside 0..height, a negative frame, a
// slot not read (dev_read_output) or whose development failed.
int dev_output_rows_rgb48(Developer *dev, int frame_number, uint16_t *out, int first_row, int end_row);
// Processor only: rows of the slot as float RGB in the curve's gamut (HDR
// output, curve 4). -1 as above, and on the graphics card (nothing copied).
int dev_output_rows_float(Developer *dev, int frame_number, float *out, int first_row, int end_row);
// Develops into slot 0, reads it back and copies the whole picture (output
// width x height RGB48) into out.
int dev_develop_read(Developer *dev, const SourceFrame *frame, uint16_t *out);

// HDR display for a preview (graphics card only; the preview's GUI thread).
// The frame is developed without an output pass, then shown: in SDR (mode 0)
// drawn at a target size into the caller's framebuffer, in HDR (1 HLG, 2 PQ)
// scaled to the target, rolled off in a highlight knee, encoded for the peak
// luminance, looked up in the LUT and read back as half-float RGBA pixels.
// Failures keep the previous pixels and serial; messages in the last error:
// "display needs the GPU", "display failed", "HDR display: frame output
// failed", "HDR display: LUT tables not loaded", "HDR display shader: %s",
// "HDR display shader: not linked", "out of memory (HDR display)", "HDR
// display: GL error".
int dev_develop_for_display(Developer *dev, const SourceFrame *frame);
// Stores mode 1 or 2 (anything else switches the HDR display off) and the
// peak in cd/m2 as given (0 or less is read as 1000); returns mode - 1.
int dev_set_hdr_display(Developer *dev, int mode, int peak);
// Shows the frame developed last: SDR into framebuffer at (x, y), rows top
// at the top; HDR into the developer's own pixels. -1 (nothing changed) for
// a target size below 1.
int dev_display_output(Developer *dev, int target_width, int target_height, GLuint framebuffer, int x, int y);
// dev_develop_for_display, then dev_display_output.
int dev_display_frame(Developer *dev, const SourceFrame *frame, int target_width, int target_height,
                      GLuint framebuffer, int x, int y);
// The half-float RGBA pixels (width x height x 4, rows top first) of the last
// HDR frame, or null while the serial (finished HDR frames) is 0; the size and
// serial are written in every case.
const uint16_t *dev_hdr_display_pixels(const Developer *dev, int *width, int *height, int *serial);

// The display program's values for a mode (1 HLG, 2 PQ), peak, output and
// target widths and the exposure gain: taps ceil(output / target) within
// 1..4, scale 0.2647 (HLG) or 203 / peak (PQ), knee start 0.75 (HLG) or 0.6
// (PQ), knee top scale x gain, peak 1000 when not above 0.
struct DevHdrUniforms {
    int taps, tf;
    float scale, knee, kw, peak;
};
void dev_hdr_uniforms(int mode, int peak, int output_width, int target_width, float exposure_gain,
                      DevHdrUniforms *out);

// Why noise reduction cannot run (null when it can or is off): "noise
// reduction needs the GPU", "noise reduction needs the MHC or AHD debayer",
// "this clip has no noise model", "the frame is too small for noise
// reduction", tested in this order.
const char *dev_nr_unavailable_reason(const Developer *dev);

// Stage trace, process-wide (one table; marked only from the thread of the
// main OpenGL context). Stages: 6 before and 0 after a frame is read, 1
// after the raw upload, 2 after the output pass, 3 after development and
// encoder submission, 4 and 5 around taking the GPU encoder's output.
// Begins a table for this many frames (16 entries a frame and 64 more; at
// most DEV_TRACE_MAX_ENTRIES): -1 and no tracing when it cannot be made. An
// earlier table is dropped.
constexpr long long DEV_TRACE_MAX_ENTRIES = 1ll << 22;
int dev_trace_begin(long long frames);
// Adds an entry (frame, or -1 for the last frame marked) when a table is
// open and not full; gpu_timestamp 1 also records a GL timestamp query
// (only with a current OpenGL context).
void dev_trace_mark(long long frame, int stage, int gpu_timestamp);
// Writes "frame stage wall_ms gpu_ms" lines (C locale; gpu_ms -1 where no
// query was made), deletes the queries and ends the table, also when the file
// cannot be written (-1).
int dev_trace_write(const char *path);
