// Inside the GLSL pipeline: the GlPipeline record, the program table and the
// helpers its files share. Used by the pipeline's own files and its tests.
#pragma once
#include "core/develop/gldev/gldev.h"
#include "core/develop/gldev/gldev_output.h"
#include "core/develop/gpu/gl_functions.h"

// Deleting a GL name once: the name is zeroed, so a second call is harmless.
inline void gldev_delete_texture(GLuint *t)
{
    if (*t)
        vxgl.DeleteTextures(1, t);
    *t = 0;
}

inline void gldev_delete_buffer(GLuint *b)
{
    if (*b)
        vxgl.DeleteBuffers(1, b);
    *b = 0;
}

inline void gldev_delete_program(GLuint *p)
{
    if (*p)
        vxgl.DeleteProgram(*p);
    *p = 0;
}

// The programs, in the record's order.
enum GldevProgram : int {
    GLDEV_PROG_UNPACK,
    GLDEV_PROG_MHC,
    GLDEV_PROG_BILINEAR,
    GLDEV_PROG_AHD_GREEN,
    GLDEV_PROG_AHD_HOMOG,
    GLDEV_PROG_AHD,
    GLDEV_PROG_AHD_INT,
    GLDEV_PROG_MEDIAN1,
    GLDEV_PROG_MEDIAN2,
    GLDEV_PROG_COLOR_OUT,
    GLDEV_PROG_AREA,
    GLDEV_PROG_CATROM_H,
    GLDEV_PROG_CATROM_V,
    GLDEV_PROG_COUNT
};

// How each program is built: its text under shaders/, whether it is a
// fragment program, and its define text (GLDEV_DEFINE_LINFMT: the linear
// format's). Indexed by GldevProgram.
constexpr const char *GLDEV_DEFINE_LINFMT = "LINFMT";
struct GldevProgramText {
    const char *file;
    int fragment;
    const char *define;
};
extern const GldevProgramText gldev_program_texts[GLDEV_PROG_COUNT];
// The order in which creation builds them.
extern const GldevProgram gldev_build_order[GLDEV_PROG_COUNT];

// The fifteen unpack uniforms, in location-entry order.
enum : int {
    GLDEV_U_BASE,
    GLDEV_U_ROW_BYTES,
    GLDEV_U_BPS,
    GLDEV_U_BIG_ENDIAN,
    GLDEV_U_ACTIVE,
    GLDEV_U_CFA,
    GLDEV_U_BLACK,
    GLDEV_U_WHITE,
    GLDEV_U_NLIN,
    GLDEV_U_HAS_GAIN,
    GLDEV_U_GAIN_GEOM,
    GLDEV_U_GAIN_PTS,
    GLDEV_U_ACT_SIZE,
    GLDEV_U_GAIN_TEX,
    GLDEV_U_GAIN_AREA,
    GLDEV_UNPACK_UNIFORMS
};
extern const char *const gldev_unpack_uniform_names[GLDEV_UNPACK_UNIFORMS];
// Location entries: the pipeline's unpack program and two of another module.
constexpr int GLDEV_UNPACK_ENTRIES = 3;

// The LUT uniforms of the two fragment programs.
enum : int {
    GLDEV_L_MODE,
    GLDEV_L_N,
    GLDEV_L_LUT1_MIN,
    GLDEV_L_LUT1_MAX,
    GLDEV_L_LUT3_MIN,
    GLDEV_L_LUT3_MAX,
    GLDEV_L_LUT1,
    GLDEV_L_LUT3,
    GLDEV_LUT_UNIFORMS
};
extern const char *const gldev_lut_uniform_names[GLDEV_LUT_UNIFORMS];

// Texture units of the samplers, fixed once after linking.
constexpr int GLDEV_UNIT_Q = 0, GLDEV_UNIT_G = 1, GLDEV_UNIT_GAIN = 1, GLDEV_UNIT_LUT1 = 2, GLDEV_UNIT_LUT3 = 3,
              GLDEV_UNIT_H = 4, GLDEV_UNIT_LIN = 0, GLDEV_UNIT_MED = 5, GLDEV_UNIT_MRG = 6, GLDEV_UNIT_MB = 7,
              GLDEV_UNIT_CRH = 0;
// Storage-buffer bindings.
constexpr int GLDEV_BIND_RAW = 0, GLDEV_BIND_LIN = 1, GLDEV_BIND_LAB = 2;

// The uniforms the demosaic programs (MHC .. colour output, in record
// order) are given per frame, where they declare them.
enum : int {
    GLDEV_D_AA,      // uAA: active size
    GLDEV_D_CFA,     // uCfa: the four CFA colours
    GLDEV_D_M,       // uM: the DevParams colour matrix
    GLDEV_D_GAIN,    // uGain: the exposure gain
    GLDEV_D_QINV,    // uQInv: 1 / 65535
    GLDEV_D_DFLOOR,  // uDFloor: 0, or -1e30 when signed
    GLDEV_D_A,       // uA: the AHD Lab matrix (cpudev_lab_matrix)
    GLDEV_D_UNIFORMS
};
constexpr int GLDEV_DEMOSAIC_FIRST = GLDEV_PROG_MHC;
constexpr int GLDEV_DEMOSAIC_PROGS = GLDEV_PROG_COLOR_OUT - GLDEV_PROG_MHC + 1;

// Smallest active side the programs develop.
constexpr int GLDEV_MIN_SIDE = 8;
// Linearisation entries a 16-bit sample can reach.
constexpr u32 GLDEV_LIN_ENTRIES = 65536;

// The gain maps chosen for the four CFA phases, as the unpack reads them.
struct GldevGain {
    int found;            // four per-phase maps
    float geom[4];        // spacing V, spacing H, origin V, origin H of the first
    int pts[2];           // points H, V
    int area[4][4];       // per phase: top, left, bottom, right
};

struct GlPipeline {
    int linear_float;                     // 1 RGBA32F, 0 RGBA16F
    GLuint programs[GLDEV_PROG_COUNT];
    GLuint q_tex, g_tex, h_tex, linear_tex, m_tex, inter_tex;
    GLuint lab_buffer;
    GLuint vertex_array, quad_buffer;
    int q_w, q_h;                         // Q and linear textures: the last frame's active size
    int gh_w, gh_h, m_w, m_h, inter_w, inter_h;
    u64 inter_serial;                     // frame serial of the intermediate texture
    int inter_valid;
    int filter_mode;                      // 3 area (CPUDEV_FILTER_BOX), 0 Catmull-Rom
    int slots;                            // 1..GLDEV_MAX_SLOTS
    u64 serial;                           // prepared or developed frames
    GLint unpack_loc[GLDEV_UNPACK_ENTRIES][GLDEV_UNPACK_UNIFORMS];
    GLint loc_aa, loc_wb;                 // uAA, uWb of the unpack program
    GLint lut_loc[2][GLDEV_LUT_UNIFORMS]; // area program, vertical Catmull-Rom
    GldevUnpackHook hook;
    void *hook_user;
    GLint max_texture;                    // GL_MAX_TEXTURE_SIZE
    GLint max_viewport;                   // smaller side of GL_MAX_VIEWPORT_DIMS
    GLint64 max_ssbo;                     // GL_MAX_SHADER_STORAGE_BLOCK_SIZE
    DevParams params;                     // of the last prepared frame
    int warp_on;
    float warp[12];                       // uWarpKr, uWarpKtC, uWarpGeom
    // Raw input: the own buffer (grows only) or the caller's, and how many
    // bytes of the frame the current one holds (a frame needing more is
    // refused before the unpack reads).
    GLuint raw_buffer;
    u64 raw_capacity;
    GLuint caller_raw;
    u64 raw_ready;
    // Linearisation table: the buffer and the entries last uploaded.
    GLuint lin_buffer;
    u16 *lin_copy;
    u32 n_lin_copy;
    // Gain maps: texture (points H x points V, RGBA32F), the stamp of the set
    // it holds and the maps chosen from it.
    GLuint gain_tex;
    int gain_w, gain_h;
    u32 gain_stamp;
    int gain_stamp_valid;
    GldevGain gain;
    // Demosaic: uniform locations of its programs, and whether linear
    // values below 0 stay (gldev_set_signed).
    GLint demosaic_loc[GLDEV_DEMOSAIC_PROGS][GLDEV_D_UNIFORMS];
    int signed_linear;
    // Output pass and hand-over (gldev_output.cpp, gldev_handover.cpp).
    GldevOutputLocations out_loc[3];      // area, horizontal, vertical Catmull-Rom
    int stab_on;
    float stab[16][9];                    // row-major homographies, band 0 at the top
    int log_curve;
    float log_gamut[9];                   // row-major
    GLuint lut1_tex, lut3_tex;
    u32 lut_identity;
    int lut_loaded;                       // the textures hold the LUT of lut_identity
    int lut_mode;                         // bit 0 1D, bit 1 3D
    float lut_n[4], lut1_min[4], lut1_max[4], lut3_min[4], lut3_max[4];
    int pack_usage;                       // 1 GL_DYNAMIC_COPY, 0 GL_STREAM_READ
    GLuint render_tex, render_fb;
    int render_w, render_h;
    GLuint pack[GLDEV_MAX_SLOTS];
    void *pack_map[GLDEV_MAX_SLOTS];
    GLsync fence[GLDEV_MAX_SLOTS];
    u64 pack_written[GLDEV_MAX_SLOTS];    // bytes of the last output in the slot, 0: none
    u64 pack_bytes;                       // size of each pack buffer, 0: none made
    GLuint slot_tex[GLDEV_MAX_SLOTS], slot_fb[GLDEV_MAX_SLOTS];
    int slot_w, slot_h, slot_float;       // what the slot textures were made with
    int float_textures;                   // requested: RGBA32F slot textures
};

// Reads pending OpenGL errors (at most 64: a lost context repeats one);
// returns the first, GL_NO_ERROR when none was pending.
GLenum gldev_drain_errors();
// One dispatch over width x height with 16 x 8 groups, then the barrier for
// texture fetches and image access.
void gldev_dispatch(int width, int height);
// A new texture of one level, bound to GL_TEXTURE_2D with its storage made;
// 0 on failure, also when the driver refuses the storage (the texture is
// deleted and the error drained then).
GLuint gldev_texture_storage(GLenum format, int width, int height);
// A texture of one level, nearest filtering, clamped: 0 on failure, also
// when the driver refuses its storage (the error is drained then; callers
// fail their frame on 0).
GLuint gldev_make_texture(GLenum format, int width, int height);
// Reads a width x height texture's level 0 through a temporary framebuffer
// into out (rows top first as stored, tightly packed): format and type as
// glReadPixels takes them (GL_RED_INTEGER / GL_UNSIGNED_INT for Q). -1 when
// the texture cannot be attached or on an OpenGL error.
int gldev_read_texture(GLuint texture, GLenum format, GLenum type, int width, int height, void *out);
// Bytes of stored frame the unpack reads for the frame's active rows, with
// the span's checks: -1 when gldev_raw_upload_span refuses the frame.
int gldev_raw_need(const DngInfo *info, u64 *need);
// The frame checks of gldev_develop and gldev_prepare_frame.
int gldev_frame_ok(const GlPipeline *p, const DngInfo *info, int demosaic);
// 1 when every black level and the white level are finite and white lies
// above each black level.
int gldev_levels_ok(const DngInfo *info);

// The demosaic's part of a frame (gldev_demosaic.cpp). Finds the uniforms of
// the demosaic programs (at creation).
void gldev_locate_demosaic(GlPipeline *p);
// Makes the G and H textures (demosaic 1 and 3) and the M texture (3) of the
// Q texture's size when missing or of another size: -1 when one cannot be
// made.
int gldev_size_demosaic_textures(GlPipeline *p, int demosaic);
// The passes from Q (made by the unpack) to the linear image for the
// demosaic, with the frame's CFA and parameters; unit 0 active at the end.
void gldev_run_demosaic(GlPipeline *p, const DngInfo *info, const DevParams *params, int demosaic);

// The output's part of the pipeline. Finds the output programs' uniforms
// and sets the output defaults (at creation).
void gldev_locate_output(GlPipeline *p);
// Deletes the output's GL objects (LUT, render target, pack buffers after
// their fences, slot textures).
void gldev_free_output(GlPipeline *p);
// Deletes the hand-over's objects: render target, every pack buffer (after
// its fence, unmapped) and every slot texture with its framebuffer.
void gldev_free_targets(GlPipeline *p);
