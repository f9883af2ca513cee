// Noise reduction and hot-photosite repair on the graphics card, beside a
// GlPipeline: compute programs read from shaders/nr/, the textures of one
// active size, the host tables derived from the clip's noise model, and the
// repair of the noise model's hot photosites on the pipeline's Q texture.
// An NrContext belongs to the thread whose OpenGL context owns the pipeline
// and is used only there. Results: 0, or -1 with the message in err.
#pragma once
#include <GL/glcorearb.h>

#include "core/container/dng/dng_info.h"
#include "core/develop/dev_params.h"
#include "core/develop/gldev/gldev.h"
#include "core/develop/nmodel.h"

struct NrContext;

// One frame as the developer hands it to the noise reduction.
struct NrFrameInput {
    GLuint linear_texture;       // the pipeline's linear texture
    int width, height;           // active size
    int upload_flag;             // 1, handed to the upload operation
    DngInfo upload_info;         // copy handed to the upload operation
    const DngInfo *info;         // the frame's description (borrowed)
    const DevParams *params;     // borrowed
    float (*transfer)(float);    // output transfer judging visibility (the sRGB encoding)
    const u32 *hot;              // hot positions, x | y << 16 (borrowed), or null
    int hot_count;
    int signed_linear;           // the pipeline keeps linear values below 0
};

// Makes the context over the pipeline's unpack operations (copied) and
// linear format (GL_RGBA32F or GL_RGBA16F). defer 0 builds the base
// programs at once (a failure frees the context and returns null with the
// build's message); 1 builds them when first needed. Null with "out of
// memory".
NrContext *nr_create(const GlUnpackOps *ops, GLenum linear_format, int defer, char *err, int errlen);
// Deletes every program, texture and buffer, the colour-table cache and
// the record; null is ignored.
void nr_free(NrContext *nr);

// Stages of nr_run's times: tables and upload; unpack, hot photosites and
// gain level; floor handling; AHD preparation and base demosaic; pyramid;
// level passes; top pass; correction; output.
constexpr int NR_STAGES = 9;

// Denoises one frame, already uploaded to the pipeline and prepared
// (gldev_prepare_frame), into the pipeline's linear texture. sync 1 ends
// every stage with a finish, so that stage_ms (NR_STAGES values, may be
// null) are GPU times; *mb_out (may be null) gets the texture megabytes.
// -1 with "noise reduction: bad frame or model (%dx%d, S %g)", "noise
// reduction: upload failed (%d)", "noise reduction: GL error 0x%x" (the
// size-dependent textures are then dropped), a build's message or "out of
// memory"; the context stays usable.
int nr_run(NrContext *nr, const NrFrameInput *in, const NrFrameParams *fp, int sync, double *stage_ms,
           double *mb_out, char *err, int errlen);

// Repairs the hot photosites listed (x in bits 0-15, y in bits 16-31,
// active-area coordinates) in the r32ui Q texture of width x height: each
// becomes (4th + 5th smallest + 1) / 2 of its eight same-colour neighbours
// two photosites away (clamped to the picture), all read before any is
// written. Positions outside the picture are skipped; a count of 0 does
// nothing. Builds its two programs on first use. -1 with "noise reduction:
// hot list of %d positions too long" (beyond the storage-buffer or group
// limits), the build's message or "noise reduction: GL error 0x%x".
int nr_fix_hot_pixels(NrContext *nr, GLuint q_texture, int width, int height, const u32 *positions, int count,
                      char *err, int errlen);

// Colour-table statistics: tables computed (cache misses), the total time
// spent computing them, and the entries held by one cache (ahd 1: the AHD
// cache, 0: the MHC-like one).
int nr_colour_tables_computed(const NrContext *nr);
double nr_colour_table_ms(const NrContext *nr);
int nr_colour_cache_entries(const NrContext *nr, int ahd);
