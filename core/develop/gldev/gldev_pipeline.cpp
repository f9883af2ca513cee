// The pipeline record: creation (programs, their fixed uniforms, the Lab
// table, the quad), freeing, the driver's limits and the small settings and
// queries.
#include <cstdlib>
#include <cstring>

#include "core/base/vx_base.h"
#include "core/develop/cpudev.h"
#include "core/develop/gldev/gl_shader.h"
#include "core/develop/gldev/gldev_internal.h"

// A row's position is its program id, since build_program indexes the table by GldevProgram, so
// rows follow the order of that enumeration. The middle value picks the fragment builder over the
// compute one. GLDEV_DEFINE_LINFMT is a marker that build_program swaps for the real image format.
// ahd.comp is listed twice because one source yields two programs, the second built with AHD_INT.
const GldevProgramText gldev_program_texts[GLDEV_PROG_COUNT] = {
    {"unpack.comp", 0, nullptr},
    {"mhc.comp", 0, GLDEV_DEFINE_LINFMT},
    {"bilinear.comp", 0, GLDEV_DEFINE_LINFMT},
    {"ahd_green.comp", 0, nullptr},
    {"ahd_homog.comp", 0, nullptr},
    {"ahd.comp", 0, GLDEV_DEFINE_LINFMT},
    {"ahd.comp", 0, "#define AHD_INT 1\n"},
    {"chroma_median1.comp", 0, nullptr},
    {"chroma_median2.comp", 0, nullptr},
    {"color_output.comp", 0, GLDEV_DEFINE_LINFMT},
    {"area_output.frag", 1, nullptr},
    {"catrom_h.comp", 0, GLDEV_DEFINE_LINFMT},
    {"catrom_v.frag", 1, nullptr},
};

// Creation walks this list and stops at the first program that fails. Every program id has to
// appear here: one left out would keep the name 0 without any error.
const GldevProgram gldev_build_order[GLDEV_PROG_COUNT] = {
    GLDEV_PROG_UNPACK,    GLDEV_PROG_MHC,     GLDEV_PROG_BILINEAR,  GLDEV_PROG_AHD_GREEN, GLDEV_PROG_AHD_HOMOG,
    GLDEV_PROG_AHD,       GLDEV_PROG_AHD_INT, GLDEV_PROG_MEDIAN1,   GLDEV_PROG_MEDIAN2,   GLDEV_PROG_COLOR_OUT,
    GLDEV_PROG_CATROM_H,  GLDEV_PROG_AREA,    GLDEV_PROG_CATROM_V,
};

// The position of a name is its GLDEV_U_ index: a location is stored in unpack_loc under the index
// its name has here, and gldev_set_unpack_uniforms reads it back by that index. A name moved here
// without the enumeration would send values to the wrong uniform.
const char *const gldev_unpack_uniform_names[GLDEV_UNPACK_UNIFORMS] = {
    "uBase", "uRowBytes", "uBps",     "uBigEndian", "uActive",  "uCfa",    "uBlack",    "uWhite",
    "uNlin", "uHasGain",  "uGainGeom", "uGainPts",  "uActSize", "uGainTex", "uGainArea",
};

// Ordered by the GLDEV_L_ indices, in the same way as the unpack names; both fragment programs are
// asked for all of them.
const char *const gldev_lut_uniform_names[GLDEV_LUT_UNIFORMS] = {
    "uLutMode", "uLutN", "uLut1Min", "uLut1Max", "uLut3Min", "uLut3Max", "uLut1", "uLut3",
};

namespace {

// Samplers and their units, set once in every program but the unpack (whose
// gain texture is set per frame).
struct SamplerUnit {
    const char *name;
    int unit;
};
// One table serves all these programs: a name that a program does not declare yields location -1
// and is passed over.
constexpr SamplerUnit k_units[] = {
    {"uQ", GLDEV_UNIT_Q},       {"uG", GLDEV_UNIT_G},     {"uLut1", GLDEV_UNIT_LUT1}, {"uLut3", GLDEV_UNIT_LUT3},
    {"uH", GLDEV_UNIT_H},       {"uLin", GLDEV_UNIT_LIN}, {"uMed", GLDEV_UNIT_MED},   {"uMrg", GLDEV_UNIT_MRG},
    {"uMb", GLDEV_UNIT_MB},     {"uCrH", GLDEV_UNIT_CRH}, {"uT", 0},
};

// The full-screen quad: four vertices of a triangle strip.
constexpr float k_quad[8] = {-1, -1, 1, -1, -1, 1, 1, 1};

// Fall-backs for drivers that report no limit.
constexpr GLint k_default_texture = 2048;
constexpr GLint64 k_default_ssbo = 16777216;

// Returns 0 on failure, with the reason left in err by the builder that was called.
GLuint build_program(GldevProgram id, int linear_float, char *err, int errlen)
{
    const GldevProgramText &t = gldev_program_texts[id];
    // Fragment rows leave here, so a define in such a row would have no effect.
    if (t.fragment)
        return gldev_build_fragment_file(t.file, err, errlen);
    const char *define = t.define;
    // Compared by address, not by text. The image format compiled in here has to agree with
    // gldev_linear_format, which makes the same choice from linear_float for the texture.
    if (define == GLDEV_DEFINE_LINFMT)
        define = linear_float ? "#define LINFMT rgba32f\n" : "#define LINFMT rgba16f\n";
    return gldev_build_compute_file(t.file, define, err, errlen);
}

void query_limits(GlPipeline *p)
{
    // The zeros stay in place when a query writes nothing, and the tests below then take the
    // fall-backs.
    GLint tex = 0, vp[2] = {0, 0};
    GLint64 ssbo = 0;
    vxgl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &tex);
    vxgl.GetIntegerv(GL_MAX_VIEWPORT_DIMS, vp);
    vxgl.GetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &ssbo);
    p->max_texture = tex >= 1 ? tex : k_default_texture;
    // The smaller side is kept, so that one number bounds both width and height: 16384 x 8192
    // gives 8192. The fall-back is the texture limit, which therefore has to be set first.
    p->max_viewport = vp[0] < 1 || vp[1] < 1 ? p->max_texture : (vp[0] < vp[1] ? vp[0] : vp[1]);
    p->max_ssbo = ssbo >= 1 ? ssbo : k_default_ssbo;
}

// Unpack uniforms of entry 0, the texture units, the LUT uniforms.
void locate_uniforms(GlPipeline *p)
{
    const GLuint unpack = p->programs[GLDEV_PROG_UNPACK];
    for (int u = 0; u < GLDEV_UNPACK_UNIFORMS; u++)
        p->unpack_loc[0][u] = vxgl.GetUniformLocation(unpack, gldev_unpack_uniform_names[u]);
    // The other entries are filled later through ops_locate. They start at -1 because OpenGL
    // ignores a uniform set at -1, while the 0 left by calloc could be a real location.
    for (int e = 1; e < GLDEV_UNPACK_ENTRIES; e++)
        for (int u = 0; u < GLDEV_UNPACK_UNIFORMS; u++)
            p->unpack_loc[e][u] = -1;
    p->loc_aa = vxgl.GetUniformLocation(unpack, "uAA");
    p->loc_wb = vxgl.GetUniformLocation(unpack, "uWb");
    for (int i = 0; i < GLDEV_PROG_COUNT; i++) {
        if (i == GLDEV_PROG_UNPACK)
            continue;
        // Uniform1i writes to the current program. The sampler units then stay with the program,
        // so no later pass has to set them again.
        vxgl.UseProgram(p->programs[i]);
        for (const SamplerUnit &s : k_units) {
            const GLint loc = vxgl.GetUniformLocation(p->programs[i], s.name);
            if (loc >= 0)
                vxgl.Uniform1i(loc, s.unit);
        }
    }
    gldev_locate_demosaic(p);
    gldev_locate_output(p);
    // Row 0 of lut_loc is the area program and row 1 the vertical Catmull-Rom one.
    const GLuint fragments[2] = {p->programs[GLDEV_PROG_AREA], p->programs[GLDEV_PROG_CATROM_V]};
    for (int k = 0; k < 2; k++) {
        vxgl.UseProgram(fragments[k]);
        for (int u = 0; u < GLDEV_LUT_UNIFORMS; u++)
            p->lut_loc[k][u] = vxgl.GetUniformLocation(fragments[k], gldev_lut_uniform_names[u]);
        if (p->lut_loc[k][GLDEV_L_LUT1] >= 0)
            vxgl.Uniform1i(p->lut_loc[k][GLDEV_L_LUT1], GLDEV_UNIT_LUT1);
        if (p->lut_loc[k][GLDEV_L_LUT3] >= 0)
            vxgl.Uniform1i(p->lut_loc[k][GLDEV_L_LUT3], GLDEV_UNIT_LUT3);
    }
    vxgl.UseProgram(0);
}

// The Lab table buffer, the 16-byte linearisation buffer and the quad.
int make_buffers(GlPipeline *p, char *err, int errlen)
{
    // The table is owned here. BufferData copies it before returning, so it is freed straight
    // after the upload.
    int32_t *lab = cpudev_lab_table();
    if (!lab) {
        vx_err(err, errlen, "out of memory");
        return -1;
    }
    vxgl.GenBuffers(1, &p->lab_buffer);
    vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, p->lab_buffer);
    vxgl.BufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)(3 * CPUDEV_LAB_ENTRIES * sizeof(int32_t)), lab,
                    GL_STATIC_DRAW);
    free(lab);
    vxgl.GenBuffers(1, &p->lin_buffer);
    vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, p->lin_buffer);
    // Storage without contents: gldev_set_unpack_uniforms binds this buffer for every frame, also
    // for one without a linearisation table, where uNlin is 0.
    vxgl.BufferData(GL_SHADER_STORAGE_BUFFER, 16, nullptr, GL_STATIC_DRAW);
    vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);

    vxgl.GenVertexArrays(1, &p->vertex_array);
    // The vertex array has to be bound before the attribute calls, as it records them. The pointer
    // call also records the quad buffer, which is why GL_ARRAY_BUFFER can be unbound afterwards.
    vxgl.BindVertexArray(p->vertex_array);
    vxgl.GenBuffers(1, &p->quad_buffer);
    vxgl.BindBuffer(GL_ARRAY_BUFFER, p->quad_buffer);
    vxgl.BufferData(GL_ARRAY_BUFFER, sizeof k_quad, k_quad, GL_STATIC_DRAW);
    vxgl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    vxgl.EnableVertexAttribArray(0);
    vxgl.BindVertexArray(0);
    vxgl.BindBuffer(GL_ARRAY_BUFFER, 0);
    return 0;
}

}  // namespace

// Used in two ways: before an operation to discard older errors, and after it to learn whether it
// failed.
GLenum gldev_drain_errors()
{
    return gl_drain_errors(vxgl.GetError);
}

// Group counts round up so that the last partial group still runs: with groups 8 wide, a width of
// 4001 takes (4001 + 7) / 8 = 501 groups. The barrier lets the next pass fetch or load what this
// one stored; reading through a framebuffer needs the further barrier in gldev_read_texture.
void gldev_dispatch(int width, int height)
{
    vxgl.DispatchCompute((GLuint)((width + GLDEV_GROUP_W - 1) / GLDEV_GROUP_W),
                         (GLuint)((height + GLDEV_GROUP_H - 1) / GLDEV_GROUP_H), 1);
    vxgl.MemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
}

// On success the new texture stays bound to the active unit, and gldev_make_texture relies on
// that. The storage is immutable, so another size needs another texture.
GLuint gldev_texture_storage(GLenum format, int width, int height)
{
    GLuint t = 0;
    vxgl.GenTextures(1, &t);
    if (!t)
        return 0;
    vxgl.BindTexture(GL_TEXTURE_2D, t);
    vxgl.TexStorage2D(GL_TEXTURE_2D, 1, format, width, height);
    // A texture whose storage was refused (out of memory, a size beyond the
    // driver's) takes image stores without an error and keeps nothing: kept,
    // it would serve every later frame of its size as an empty one. It is
    // dropped at once; every caller fails its frame on 0, so an error it had
    // pending before is not lost either.
    if (gldev_drain_errors() != GL_NO_ERROR) {
        vxgl.BindTexture(GL_TEXTURE_2D, 0);
        vxgl.DeleteTextures(1, &t);
        return 0;
    }
    return t;
}

GLuint gldev_make_texture(GLenum format, int width, int height)
{
    const GLuint t = gldev_texture_storage(format, width, height);
    if (!t)
        return 0;
    vxgl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    vxgl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    vxgl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    vxgl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return t;
}

// The out buffer must hold width x height pixels of the given format and type without gaps between
// rows. Errors pending from before are dropped first, so that they are not taken for a failure of
// this read.
int gldev_read_texture(GLuint texture, GLenum format, GLenum type, int width, int height, void *out)
{
    gldev_drain_errors();
    // Image stores before this read show in framebuffer reads only after
    // this barrier.
    vxgl.MemoryBarrier(GL_FRAMEBUFFER_BARRIER_BIT | GL_PIXEL_BUFFER_BARRIER_BIT);
    GLint old_fb = 0;
    vxgl.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &old_fb);
    GLuint fb = 0;
    vxgl.GenFramebuffers(1, &fb);
    vxgl.BindFramebuffer(GL_READ_FRAMEBUFFER, fb);
    vxgl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    int rc = -1;
    if (vxgl.CheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        // With a pack buffer bound, ReadPixels would take out as an offset into it. Alignment 1
        // keeps rows tight: five RGB pixels of 16 bits are 30 bytes, which the default alignment
        // of 4 would pad to 32.
        vxgl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        vxgl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        vxgl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
        vxgl.ReadPixels(0, 0, width, height, format, type, out);
        rc = 0;
    }
    vxgl.BindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)old_fb);
    vxgl.DeleteFramebuffers(1, &fb);
    return rc == 0 && gldev_drain_errors() == GL_NO_ERROR ? 0 : -1;
}

GlPipeline *gldev_pipeline_create(int linear_float, int slots, char *err, int errlen)
{
    if (slots < 1 || slots > GLDEV_MAX_SLOTS) {
        vx_err(err, errlen, "read buffers %d (1..%d)", slots, GLDEV_MAX_SLOTS);
        return nullptr;
    }
    // Zeroed memory is what lets the fail path hand a half-built record to gldev_pipeline_free:
    // names not yet created are 0.
    GlPipeline *p = (GlPipeline *)calloc(1, sizeof(GlPipeline));
    if (!p) {
        vx_err(err, errlen, "out of memory");
        return nullptr;
    }
    p->linear_float = linear_float ? 1 : 0;
    p->slots = slots;
    p->filter_mode = CPUDEV_FILTER_BOX;
    for (GldevProgram id : gldev_build_order) {
        p->programs[id] = build_program(id, p->linear_float, err, errlen);
        if (!p->programs[id])
            goto fail;
    }
    query_limits(p);
    // An error raised by a limit query is dropped here, since the fall-backs cover it and the
    // check at the end would otherwise fail the creation.
    gldev_drain_errors();
    locate_uniforms(p);
    if (make_buffers(p, err, errlen) != 0)
        goto fail;
    if (gldev_drain_errors() != GL_NO_ERROR) {
        vx_err(err, errlen, "GL error at creation");
        goto fail;
    }
    return p;
fail:
    gldev_pipeline_free(p);
    return nullptr;
}

// Accepts null and a partly built record. The context that owns the objects must be current, as
// the names mean nothing in another one.
void gldev_pipeline_free(GlPipeline *p)
{
    if (!p)
        return;
    for (GLuint &prog : p->programs) {
        if (prog)
            vxgl.DeleteProgram(prog);
        prog = 0;
    }
    gldev_free_output(p);
    gldev_delete_texture(&p->q_tex);
    gldev_delete_texture(&p->g_tex);
    gldev_delete_texture(&p->h_tex);
    gldev_delete_texture(&p->linear_tex);
    gldev_delete_texture(&p->m_tex);
    gldev_delete_texture(&p->inter_tex);
    gldev_delete_texture(&p->gain_tex);
    gldev_delete_buffer(&p->lab_buffer);
    gldev_delete_buffer(&p->lin_buffer);
    gldev_delete_buffer(&p->raw_buffer);
    gldev_delete_buffer(&p->quad_buffer);
    if (p->vertex_array)
        vxgl.DeleteVertexArrays(1, &p->vertex_array);
    free(p->lin_copy);
    free(p);
}

int gldev_check_limits(GlPipeline *p, int frame_w, int frame_h, int out_w, int out_h, unsigned long long raw_bytes,
                       char *err, int errlen)
{
    // The stored bytes plus the 4 spare bytes, rounded up to 16.
    const unsigned long long upload = raw_bytes > ~0ull - 19 ? ~0ull : (raw_bytes + 4 + 15) / 16 * 16;
    // 100 stored bytes become 119 / 16 * 16 = 112. A count so large that the addition would wrap
    // is taken as the largest value instead, which lies above any signed limit and is refused.
    if (upload > (unsigned long long)p->max_ssbo) {
        vx_err(err, errlen, "RAW frame of %llu bytes exceeds the driver SSBO limit %lld", raw_bytes,
               (long long)p->max_ssbo);
        return -1;
    }
    // Only the output is drawn through a viewport, so only its size is held to that limit. With
    // limits of 16384 and 8192, a frame 9000 wide passes but an output 9000 wide fails.
    const int t = p->max_texture, v = p->max_viewport;
    if (frame_w > t || frame_h > t || out_w > t || out_h > t || out_w > v || out_h > v) {
        vx_err(err, errlen, "frame %dx%d / output %dx%d exceeds the driver texture/viewport limit %d/%d", frame_w,
               frame_h, out_w, out_h, t, v);
        return -1;
    }
    return 0;
}

// Replaces the hook set before. Only the user pointer is stored, so what it points at must live as
// long as the hook is in use.
void gldev_set_unpack_hook(GlPipeline *p, GldevUnpackHook hook, void *user)
{
    p->hook = hook;
    p->hook_user = user;
}

void gldev_active_size(const GlPipeline *p, int *width, int *height)
{
    if (width)
        *width = p->q_w;
    if (height)
        *height = p->q_h;
}

// The texture stays the pipeline's own and is deleted with it; the name is 0 while there is none.
GLuint gldev_linear_texture(const GlPipeline *p)
{
    return p->linear_tex;
}

GLenum gldev_linear_format(const GlPipeline *p)
{
    return p->linear_float ? GL_RGBA32F : GL_RGBA16F;
}
