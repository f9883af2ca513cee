// Inside the developer: its record and the steps its files share. Used by
// the developer's own files and its tests.
#pragma once
#include "core/develop/curves.h"
#include "core/develop/gldev/developer.h"
#include "core/develop/gldev/gldev.h"
#include "core/develop/nmodel.h"

struct CpudevLinear;
struct NrContext;

// The HDR display state of a preview developer (zeroed until the HDR display
// is used; every GL object is freed by dev_free).
struct DevHdrDisplay {
    int32_t mode;          // 0 off, 1 HLG, 2 PQ
    int32_t peak;          // cd/m2; 0 or less means 1000
    GLuint program;        // 0: not yet built
    GLuint texture, framebuffer;  // RGBA16F output
    GLuint lut1_tex, lut3_tex;
    uint32_t lut_identity;
    int32_t lut_mode;      // 0 none, 1 1D, 2 3D, 3 both
    float lut_n[4];
    float lut1_min[4], lut1_max[4], lut3_min[4], lut3_max[4];
    int32_t target_w, target_h;
    uint16_t *pixels;      // half-float RGBA
    size_t pixels_cap;     // bytes
    int32_t serial;        // finished HDR frames
    int32_t pixels_w, pixels_h;   // size of the pixels of the last finished frame
    GLint loc[16];         // the program's uniform locations
};

struct Developer {
    DevSettings settings;
    const DngInfo *first;       // borrowed
    DevParams params;
    DngInfo cached_profile;     // the colour profile params were computed from (scalar copy)
    int32_t out_w, out_h;
    int32_t full_w, full_h;     // before the alignment crop; 0 without one
    int32_t transfer;           // 0 Rec.709 (and the LUT), 3 the curve of settings.curve
    CurveDesc curve;
    GlPipeline *pipeline;       // graphics card only
    NrContext *nr;              // the noise-reduction context (made on first use)
    GLuint uploaded;            // raw buffer filled by an upload thread, 0 none
    int32_t slots;
    const uint16_t *slot_out[DEV_MAX_SLOTS];  // card: mapped RGB48 of the slot
    float *cpu_frame[DEV_CPU_SLOTS];          // processor: float RGB of the slot
    int32_t slot_ready[DEV_MAX_SLOTS];        // 1 when the slot's last development succeeded
    // Processor work buffers for the first frame's active area.
    uint32_t act_w, act_h;
    uint16_t *work_lin;         // linearised samples
    uint16_t *work_rgb;         // demosaiced 16-bit RGB
    float *work_frgb;           // colour-converted float RGB
    int32_t *lab;               // CIE Lab table
    CpudevLinear *linear;       // the last frame's linearisation, kept for the next; null none
    WorkerPool *cpu_pool;       // borrowed: shares the processor's stages; null none
    // Noise of the current frame (graphics card: its parameters valid when
    // nr_params_ok) and its hot pixels, positions x | y << 16 (borrowed
    // from the noise model; count 0 without hot_pixels).
    NrFrameParams nr_params;
    int32_t nr_params_ok;
    const uint32_t *hot;
    int32_t hot_count;
    // Gains raised to the vignette strength (dng_gainmap_pow).
    float *gain_buf;
    size_t gain_cap;
    char error[DEV_TEXT_BYTES];
    char gpu_name[DEV_TEXT_BYTES];
    DevHdrDisplay hdr;
    DevFrameCallback callback;
    void *callback_user;
};

// The look of the settings into dev (parameters, output size and crop,
// transfer mode, curve): -1 with "unknown curve %d".
int dev_prepare_look(Developer *dev, char *err, int errlen);
// The frame's private description for this development: gain maps to the
// vignette strength, the warp scaled and set up, the colour of its profile.
// -1 with "out of memory (GainMap)" in the last error.
int dev_prepare_frame(Developer *dev, const DngInfo *frame, DngInfo *copy);
// The card's part of a frame up to the linear image: -1 with the last error.
int dev_develop_gpu(Developer *dev, const SourceFrame *frame, const DngInfo *info);
// The sRGB encoding of x clamped to 0..1.
float dev_srgb_encode(float x);
// Replaces each listed photosite (x in the low 16 bits, y in the high 16) of
// the width x height CFA picture by the rounded mean of the middle two of its
// eight same-colour neighbours two pixels away (a neighbour beyond an edge
// moved back onto the nearest photosite of its colour), all from the
// unrepaired picture; positions outside the picture are skipped. -1
// when memory runs out (picture unchanged).
int dev_repair_hot_pixels(uint16_t *px, int width, int height, const uint32_t *list, int count);
// The frame's noise parameters (with the developer's presets) and hot list
// from the noise model, or none (nr_params_ok 0, count 0) without a model or
// when the model has no curve for the frame; the list stays empty without
// hot_pixels.
void dev_frame_noise(Developer *dev, int frame_index, const DngInfo *info);
// The noise-reduction context, made on first use (over the pipeline's unpack
// operations and linear format, programs deferred): null with its message
// in the last error.
NrContext *dev_nr_context(Developer *dev);
// Whether noise reduction runs for this frame: its parameters were obtained,
// the strength is above 0, the demosaic is MHC or AHD, a model is set and
// the frame's own active area is at least 512 x 512.
int dev_nr_runs(const Developer *dev, const DngInfo *info);
// The frame through the noise reduction into the pipeline's linear texture
// (in place of gldev_develop); -1 with "frame %d: noise reduction failed: %s"
// in the developer's error text.
int dev_nr_frame(Developer *dev, int frame_index, const DngInfo *info, int signed_linear);
// The unpack hook of frames with hot pixels: the repair on Q with the
// developer's list, messages into its last error.
int dev_hot_pixel_pass(void *user, GLuint q_texture, int width, int height);
// Frees the HDR display state's objects and zeroes it.
void dev_hdr_free(DevHdrDisplay *hdr);
// The card's part of a frame before the output pass (description, pipeline,
// stabilisation callback): -1 with the last error.
int dev_gpu_frame(Developer *dev, const SourceFrame *frame);
// The LUT, float-texture switch and curve of the settings into the pipeline
// (as at creation): -1 when the LUT cannot be uploaded.
int dev_gpu_restore_look(Developer *dev);
// The processor's part of a frame into slot: -1 with the last error.
int dev_develop_cpu(Developer *dev, const SourceFrame *frame, const DngInfo *info, int slot);
