// Inside the graphics-card noise reduction: the NrContext record, its
// program table, textures, host tables and colour-table caches. Used by the
// noise reduction's own files, the developer and their tests.
#pragma once
#include "core/develop/cpudev.h"
#include "core/develop/gldev/nr.h"

// The programs of a context, in the record's order; the first
// NR_BASE_PROGRAMS are the base group (built together), the integer hot
// pair is built by the first repair on Q.
enum NrProgram : int {
    NR_PROG_UNPACK,
    NR_PROG_GAIN_LEVEL,
    NR_PROG_FLOOR_STATS,
    NR_PROG_BASE_MHC,
    NR_PROG_REDUCE,
    NR_PROG_EXPAND,
    NR_PROG_UNCLIP,
    NR_PROG_COMBINE,
    NR_PROG_LEVEL,
    NR_PROG_TOP,
    NR_PROG_OUTPUT,
    NR_PROG_HOT_GATHER_F,
    NR_PROG_HOT_SCATTER_F,
    NR_PROG_HOT_GATHER_I,
    NR_PROG_HOT_SCATTER_I,
    NR_PROG_COUNT
};
constexpr int NR_BASE_PROGRAMS = NR_PROG_HOT_GATHER_I;
// The AHD group and the colour group.
enum : int { NR_AHD_GREEN, NR_AHD_HOMOG, NR_AHD_DIR, NR_AHD_BASE, NR_AHD_PROGRAMS };
enum : int { NR_COLOUR_LEVEL, NR_COLOUR_TOP, NR_COLOUR_PROGRAMS };

// How a program is built: up to three text pieces under shaders/ (the
// common head, an optional shared middle piece, the body), and whether it
// writes the pipeline's linear format (the LINFMT define).
struct NrProgramText {
    const char *pieces[3];
    int n_pieces;
    int linear_format;
};
extern const NrProgramText nr_program_texts[NR_PROG_COUNT];
extern const NrProgramText nr_ahd_texts[NR_AHD_PROGRAMS];
extern const NrProgramText nr_colour_texts[NR_COLOUR_PROGRAMS];

// Pyramid levels (0..6) and the texture-set layout.
constexpr int NR_LEVELS = 7;
// Block means: base and result at level 4, base and result at level 5.
enum : int { NR_MEANS_BASE4, NR_MEANS_RESULT4, NR_MEANS_BASE5, NR_MEANS_RESULT5, NR_MEANS };

// Host tables.
constexpr int NR_TAB_TEXELS = 128;   // uTab: 128 x 1 RGBA32F
constexpr int NR_VIS_ENTRIES = 96;   // visibility, texels 0..95
constexpr int NR_UNCLIP_ENTRIES = 128;
constexpr double NR_INTERCEPT_FLOOR = 1.1705361246558863e-7;
constexpr float NR_TAB_K = 79.375f;  // 127 / 1.6: clipped mean to unclip index
// Colour table: 3 filter classes (rows) x 25 signal levels (columns), one
// RGB triple each. Column j holds the signal x with a x / b = 2^((j - 8) / 2)
// (uCs = a / b turns a signal into that ratio): from a sixteenth of the
// level where the signal-dependent noise equals the constant noise to 256
// times it. Class 0 is the demosaiced picture itself, class 1 its 2 x 2
// means, class 2 its 4 x 4 means.
constexpr int NR_CN_LEVELS = 25, NR_CN_CLASSES = 3, NR_CN_VALUES = NR_CN_LEVELS * NR_CN_CLASSES * 3;
constexpr int NR_CN_LEVEL_OFFSET = 8;
// Cache slots.
constexpr int NR_AHD_SLOTS = 8, NR_MHC_SLOTS = 16;
// Key floats: AHD 6 noise terms, 9 matrix integers, the CFA code; MHC-like
// 3 noise terms and the CFA code.
constexpr int NR_KEY_MAX = 16;

// One colour-table cache.
struct NrColourEntry {
    float key[NR_KEY_MAX];
    float rgb[NR_CN_VALUES];
};
struct NrColourCache {
    NrColourEntry entries[NR_MHC_SLOTS];
    int slots;   // NR_AHD_SLOTS or NR_MHC_SLOTS
    int count;   // filled entries
    int next;    // slot the next miss replaces
};

struct NrContext {
    GLuint programs[NR_PROG_COUNT];
    int base_built;
    int located;                    // the unpack operations know the unpack and gain-level programs
    // Hot lists: positions and values (storage buffers), entries each.
    GLuint hot_pos, hot_val;
    int hot_cap;
    GlUnpackOps ops;
    GLenum linear_format;
    GLuint tab_tex;                 // uTab
    // Size-dependent textures (nr_size_textures).
    GLuint p_tex, result_tex;
    GLuint a[NR_LEVELS];            // A0..A6
    GLuint b[NR_LEVELS - 1];        // B0..B5
    GLuint c[NR_LEVELS - 1];        // C1..C5 at c[1..5]; c[0] unused
    GLuint means[NR_MEANS];
    GLuint floor_stats, gain_level;
    int tex_w, tex_h;               // active size they were made for, 0 none
    int lw[NR_LEVELS], lh[NR_LEVELS];
    double tex_mb;
    // AHD.
    GLuint ahd_programs[NR_AHD_PROGRAMS];
    int ahd_built;
    GLuint lab_buffer;
    GLuint ahd_g, ahd_h, ahd_g0, ahd_g1;
    int ahd_w, ahd_h_size;
    int32_t *lab_host;              // the processor's Lab table for the AHD colour table
    // Colour tables.
    NrColourCache ahd_cache, mhc_cache;
    double colour_ms;
    int colour_computed;
    GLuint colour_programs[NR_COLOUR_PROGRAMS];
    int colour_built;
    GLuint cn_tex;                  // uCn: 25 x 3 RGBA32F
    GLint max_ssbo_bytes;
    GLint max_groups_x;
};

// Joins the pieces (shaders/<piece>, read at run time) after the version
// line (and the LINFMT define of the linear format when linear_format is
// set) into one compute program; sets a sampler uTab to unit 1 where the
// program has one. 0 with "noise reduction: shader text unavailable",
// "noise reduction: compile: %s" or "noise reduction: link: %s" (logs cut
// to 767 characters).
GLuint nr_build_program(NrContext *nr, const char *const *pieces, int count, int linear_format, char *err,
                        int errlen);
// The groups: each builds its missing programs; a failure deletes the
// group's programs built so far.
int nr_build_base_programs(NrContext *nr, char *err, int errlen);
int nr_build_colour_programs(NrContext *nr, char *err, int errlen);
// Also the Lab table buffer: "noise reduction: no memory for AHD tables".
int nr_build_ahd_programs(NrContext *nr, char *err, int errlen);

// A texture of one level, mirrored-repeat wrap, linear or nearest
// filtering: 0 on failure, also when the driver refuses its storage (the
// caller has no OpenGL error pending).
GLuint nr_make_texture(GLenum format, int width, int height, int linear);
// Deletes every size-dependent texture (the AHD ones too) and forgets the
// sizes.
void nr_free_textures(NrContext *nr);
// Makes the texture set for an active size of width x height when it
// differs from the one held (everything re-made), nothing otherwise; *mb
// (may be null) gets the set's megabytes. -1 when a texture cannot be made
// (the set is then dropped).
int nr_size_textures(NrContext *nr, int width, int height, double *mb);
// The AHD textures (r32ui G and H, r32f G0 and G1) of the active size.
int nr_size_ahd_textures(NrContext *nr, int width, int height);
// Level sizes of an active size: w0 = ceil(W / 2), w(k+1) = ceil(wk / 2).
void nr_level_sizes(int width, int height, int lw[NR_LEVELS], int lh[NR_LEVELS]);

// Dispatch helpers: bind texture as image 0 (write-only; format of
// nr_dispatch16_fmt, RGBA16F for nr_dispatch16, the linear format for
// nr_dispatch32's argument), dispatch ceil(w / 16) x ceil(h / 16) (or / 32)
// groups,
// then the texture-fetch and image-access barrier.
void nr_dispatch16(GLuint texture, int width, int height);
void nr_dispatch16_fmt(GLuint texture, GLenum format, int width, int height);
void nr_dispatch32(GLuint texture, GLenum format, int width, int height);
// Halves source (linear filtering) into dest, RGBA16F, with the reduce
// program.
void nr_reduce(NrContext *nr, GLuint source, int source_w, int source_h, GLuint dest, int dest_w, int dest_h);
// The expand program from C(from) down to C1.
void nr_expand_chain(NrContext *nr, int from);

// The hot pass of both repairs: gather then scatter on image (the Q
// texture or P) with the pair given. -1 with the too-long message.
int nr_hot_pass(NrContext *nr, GLuint gather, GLuint scatter, GLuint image, GLenum format, int width, int height,
                const u32 *positions, int count, char *err, int errlen);
// The repair on the r32f P texture (the same rule, without the rounding).
int nr_fix_hot_pixels_float(NrContext *nr, GLuint p_texture, int width, int height, const u32 *positions, int count,
                            char *err, int errlen);

// ---------------------------------------------------------------- host tables

// Strength and mix weights.
struct NrMix {
    float k;          // level strength K
    float mix, mixc;  // uMix, uMixC
};
void nr_mix_weights(float strength, int mix_switch, NrMix *out);

// Per-colour noise in white-balanced units (variance = slope x signal +
// intercept) with the intercepts raised to the floor; -1 for a slope,
// intercept or multiplier that is not finite or a slope or multiplier not
// above 0.
struct NrNoise {
    double slope[3], intercept[3];  // R, G, B
};
int nr_level_noise(const NrFrameParams *fp, const float wb[3], NrNoise *out);

// The constants of a frame.
struct NrConstants {
    float vst[4], vst2[4];  // uVst, uVst2
    float w[4];             // uW (fourth 0)
    float cs;               // uCs
};
// Level n's uniforms.
struct NrLevelUniforms {
    float k[4], sy[4], sc[4], vis[3];
};
struct NrTables {
    NrMix mix;
    NrConstants c;
    NrLevelUniforms level[NR_LEVELS];
    float tab[NR_TAB_TEXELS * 4];  // (visibility, unclip mean, 0, 0) per texel
};
// Everything from the frame's parameters, the DevParams white balance and
// exposure gain and the visibility transfer: -1 (nothing usable) for noise
// nr_level_noise refuses or any value that would not be finite.
int nr_host_tables(const NrFrameParams *fp, const DevParams *params, float (*transfer)(float), NrTables *out);
// The 128 unclip means alone (second components of uTab).
void nr_unclip_table(float out[NR_UNCLIP_ENTRIES]);
// Uploads uTab (and, with cn non-null, uCn) into the context's textures,
// making them on first use: -1 when one cannot be made.
int nr_upload_tables(NrContext *nr, const NrTables *t, const float *cn);

// A frame's tables (nr_host_tables from fp and the input's DevParams and
// transfer) uploaded into uTab, with the colour switch also the colour table
// of the input's CFA (the AHD one, with the Lab matrix of the DevParams,
// when the AHD switch is on) into uCn. -1 for noise or parameters the
// tables refuse (the bad-frame case), -2 when a texture cannot be made.
int nr_frame_tables(NrContext *nr, const NrFrameInput *in, const NrFrameParams *fp, NrTables *out);

// ---------------------------------------------------------------- colour tables

// Test hook: the next colour-table computation finds no working memory.
extern int nr_colour_fail_next;
// Demosaic of a float mosaic (0..1) for the simulation: 0 or -1.
typedef int (*NrDemosaicFn)(void *user, const uint8_t cfa[4], const float *in, int width, int height, float *rgb);
// The MHC-like table by quadrature from three noise terms: g = a^2 / b
// (a x + b the green variance) and the red and blue variances over the green
// one at signal 0.02. out gets 75 values (class-major, then level, then
// channel). -1 (all 1.0) when the working memory is missing.
int nr_colour_table_mhc(const double terms[3], const uint8_t cfa[4], float *out);
// The same quantity measured on simulated side x side noise mosaics (below
// 32: the AHD table's 128) demosaiced by fn, for per-colour white-balanced
// noise n (a, b from green).
int nr_colour_table_simulate(const NrNoise *n, const uint8_t cfa[4], int side, NrDemosaicFn fn, void *user,
                             float *out);
// The AHD table (simulation through cpudev_demosaic_ahd_float with lab).
int nr_colour_table_ahd(const NrNoise *n, const int32_t m[9], const int32_t *lab, const uint8_t cfa[4],
                        float *out);
// Cached: the key from the noise (rounded: MHC-like eighth stops, AHD half
// stops), the matrix (multiples of 8) and the CFA code 27 c0 + 9 c1 + 3 c2
// + c3; a miss computes from the rounded values into the next slot.
void nr_colour_table_mhc_cached(NrContext *nr, const NrNoise *n, const uint8_t cfa[4], float *out);
void nr_colour_table_ahd_cached(NrContext *nr, const NrNoise *n, const int32_t m[9], const uint8_t cfa[4],
                                float *out);
// The float MHC-like demosaic the table models (weights in sixteenths,
// borders mirrored), as an NrDemosaicFn.
int nr_demosaic_mhc_float(void *user, const uint8_t cfa[4], const float *in, int width, int height, float *rgb);
