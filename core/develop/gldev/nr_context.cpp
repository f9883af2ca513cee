// The noise-reduction context: its programs (texts read from shaders/nr/ at
// run time), the textures of one active size, the dispatch helpers, and the
// hot-photosite repair that runs on the pipeline's Q texture or on P.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/vx_base.h"
#include "core/develop/gldev/gl_shader.h"
#include "core/develop/gldev/gldev_internal.h"
#include "core/develop/gldev/nr_internal.h"
#include "core/develop/gpu/gl_functions.h"

// Pieces: the common head, a shared middle piece where the group has one,
// the program's own body.
#define NR_HEAD "nr/head.glsl"
// Compute programs are made on demand, a group at a time: the nr_build functions call build_group,
// which passes each empty slot's pieces through nr_build_program to compile and link. The
// programs, textures and buffers live in one NrContext, where the name 0 means not made yet. The
// textures follow the active size and are remade when it changes. The dispatch helpers run
// whatever program is current, so a caller selects it and sets its inputs first. Hot photosites go
// through fix_hot, which builds the program pair, runs both passes and then checks for GL errors.
const NrProgramText nr_program_texts[NR_PROG_COUNT] = {
    {{NR_HEAD, "nr/unpack.comp"}, 2, 0},
    {{NR_HEAD, "nr/gain_level.comp"}, 2, 0},
    {{NR_HEAD, "nr/floor_stats.comp"}, 2, 0},
    {{NR_HEAD, "nr/base.glsl", "nr/base_mhc.comp"}, 3, 1},
    {{NR_HEAD, "nr/reduce.comp"}, 2, 0},
    {{NR_HEAD, "nr/expand.comp"}, 2, 0},
    {{NR_HEAD, "nr/unclip.comp"}, 2, 0},
    {{NR_HEAD, "nr/combine.comp"}, 2, 0},
    {{NR_HEAD, "nr/denoise.glsl", "nr/level.comp"}, 3, 0},
    {{NR_HEAD, "nr/denoise.glsl", "nr/top.comp"}, 3, 1},
    {{NR_HEAD, "nr/output.comp"}, 2, 1},
    {{NR_HEAD, "nr/hot.glsl", "nr/hot_gather_float.comp"}, 3, 0},
    {{NR_HEAD, "nr/hot.glsl", "nr/hot_scatter_float.comp"}, 3, 0},
    {{NR_HEAD, "nr/hot.glsl", "nr/hot_gather_int.comp"}, 3, 0},
    {{NR_HEAD, "nr/hot.glsl", "nr/hot_scatter_int.comp"}, 3, 0},
};
// Row i becomes ahd_programs[i]. Only the last row has its third value set, so only that program
// is compiled with the LINFMT define.
const NrProgramText nr_ahd_texts[NR_AHD_PROGRAMS] = {
    {{NR_HEAD, "nr/ahd_green.comp"}, 2, 0},
    {{NR_HEAD, "nr/ahd_homog.comp"}, 2, 0},
    {{NR_HEAD, "nr/ahd_dir.comp"}, 2, 0},
    {{NR_HEAD, "nr/base.glsl", "nr/base_ahd.comp"}, 3, 1},
};
// Row i becomes colour_programs[i]. Both rows share the denoise piece, and only the second gets
// the LINFMT define.
const NrProgramText nr_colour_texts[NR_COLOUR_PROGRAMS] = {
    {{NR_HEAD, "nr/denoise.glsl", "nr/level_colour.comp"}, 3, 0},
    {{NR_HEAD, "nr/denoise.glsl", "nr/top_colour.comp"}, 3, 1},
};

namespace {

// Most characters of an info log kept in a message.
constexpr int k_log_chars = 767;
// Storage-buffer bindings and the work-group size of the hot programs.
constexpr int k_bind_pos = 2, k_bind_val = 3, k_hot_group = 256;

// Returns a shader the caller must delete, or 0 with the message in err. The n texts are joined by
// the driver in array order.
GLuint compile(const char *const *texts, int n, char *err, int errlen)
{
    GLuint s = vxgl.CreateShader(GL_COMPUTE_SHADER);
    if (!s) {
        vx_err(err, errlen, "noise reduction: compile: no shader object");
        return 0;
    }
    // Null lengths mean that every text must end in a zero byte.
    vxgl.ShaderSource(s, n, texts, nullptr);
    vxgl.CompileShader(s);
    GLint ok = 0;
    vxgl.GetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // Starts as an empty string, so the message stays well formed even when the driver writes
        // no log. The array's size counts the ending zero: 767 characters and one more.
        char log[k_log_chars + 1] = "";
        vxgl.GetShaderInfoLog(s, sizeof log, nullptr, log);
        vx_err(err, errlen, "noise reduction: compile: %s", log);
        vxgl.DeleteShader(s);
        return 0;
    }
    return s;
}

// Returns a program the caller owns, or 0. The shader s is left alone on both outcomes, so the
// caller deletes it either way.
GLuint link(GLuint s, char *err, int errlen)
{
    GLuint p = vxgl.CreateProgram();
    if (!p) {
        vx_err(err, errlen, "noise reduction: link: no program object");
        return 0;
    }
    vxgl.AttachShader(p, s);
    vxgl.LinkProgram(p);
    GLint ok = 0;
    vxgl.GetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[k_log_chars + 1] = "";
        vxgl.GetProgramInfoLog(p, sizeof log, nullptr, log);
        vx_err(err, errlen, "noise reduction: link: %s", log);
        vxgl.DeleteProgram(p);
        return 0;
    }
    return p;
}

GLuint build_text(NrContext *nr, const NrProgramText &t, char *err, int errlen)
{
    return nr_build_program(nr, t.pieces, t.n_pieces, t.linear_format, err, errlen);
}

// Builds the missing programs of a group; on failure deletes those of the
// group built so far.
int build_group(NrContext *nr, GLuint *programs, const NrProgramText *texts, int n, char *err, int errlen)
{
    for (int i = 0; i < n; i++) {
        // Programs that already exist are kept, so a repeated call builds only what is missing.
        if (programs[i])
            continue;
        programs[i] = build_text(nr, texts[i], err, errlen);
        if (!programs[i]) {
            // The loop covers the whole group, including programs that were there before this
            // call. Every slot ends at 0, so a group is never left half built and the next call
            // starts from its first program.
            for (int k = 0; k < n; k++) {
                if (programs[k])
                    vxgl.DeleteProgram(programs[k]);
                programs[k] = 0;
            }
            return -1;
        }
    }
    return 0;
}

// Builds the hot pair starting at first (gather, scatter) when missing.
int hot_pair(NrContext *nr, int first, char *err, int errlen)
{
    // The scatter program must sit directly behind its gather program, both in the programs array
    // and in the text table, because the pair is addressed as two slots from first.
    return build_group(nr, nr->programs + first, nr_program_texts + first, 2, err, errlen);
}

}  // namespace

GLuint nr_build_program(NrContext *nr, const char *const *pieces, int count, int linear_format, char *err,
                        int errlen)
{
    // GLSL ES wants the version directive ahead of everything else, so this text is always the
    // first part.
    static const char k_version[] = "#version 310 es\n";
    // Stays an empty string for programs without LINFMT. It is still passed as a part, which keeps
    // the pieces at index 2 onwards.
    const char *define = "";
    if (linear_format)
        define = nr->linear_format == GL_RGBA32F ? "#define LINFMT rgba32f\n" : "#define LINFMT rgba16f\n";
    // Three pieces are the most that fit: texts has three slots, and parts has five with the
    // version and the define in front.
    if (count < 1 || count > 3) {
        vx_err(err, errlen, "noise reduction: shader text unavailable");
        return 0;
    }
    // Null at the start, because the cleanup frees all three slots even when fewer were read.
    char *texts[3] = {nullptr, nullptr, nullptr};
    const char *parts[5] = {k_version, define};
    // Declared ahead of the loop since C++ does not let a goto jump over an initialisation. A jump
    // taken before the link returns this 0.
    GLuint s = 0, p = 0;
    for (int i = 0; i < count; i++) {
        texts[i] = gldev_shader_text(pieces[i], nullptr, 0);
        if (!texts[i]) {
            vx_err(err, errlen, "noise reduction: shader text unavailable");
            goto done;
        }
        parts[2 + i] = texts[i];
    }
    s = compile(parts, 2 + count, err, errlen);
    if (!s)
        goto done;
    p = link(s, err, errlen);
    // The shader is no longer needed once the link has been tried. When it succeeded, GL keeps the
    // attached shader until the program itself is deleted.
    vxgl.DeleteShader(s);
    if (p) {
        // The sampler uTab is tied to texture unit 1 once, here, because a program keeps its
        // uniform values. The location is -1 in programs that do not use it, and these are
        // skipped.
        const GLint tab = vxgl.GetUniformLocation(p, "uTab");
        if (tab >= 0) {
            // Uniform1i acts on the current program, so p is made current for the call and
            // released afterwards.
            vxgl.UseProgram(p);
            vxgl.Uniform1i(tab, 1);
            vxgl.UseProgram(0);
        }
    }
// Success and failure both end here, so the texts are freed on every path.
done:
    for (int i = 0; i < 3; i++)
        free(texts[i]);
    return p;
}

int nr_build_base_programs(NrContext *nr, char *err, int errlen)
{
    if (nr->base_built)
        return 0;
    if (build_group(nr, nr->programs, nr_program_texts, NR_BASE_PROGRAMS, err, errlen) != 0)
        return -1;
    // Set only after the whole group has been built. A failure leaves it at 0, and a later call
    // tries again.
    nr->base_built = 1;
    return 0;
}

int nr_build_colour_programs(NrContext *nr, char *err, int errlen)
{
    if (nr->colour_built)
        return 0;
    if (build_group(nr, nr->colour_programs, nr_colour_texts, NR_COLOUR_PROGRAMS, err, errlen) != 0)
        return -1;
    nr->colour_built = 1;
    return 0;
}

// Needs two things, the table buffer and the four programs. The buffer is made first and outlives
// a failed program build, so the retry finds it and only builds programs.
int nr_build_ahd_programs(NrContext *nr, char *err, int errlen)
{
    if (nr->ahd_built)
        return 0;
    if (!nr->lab_buffer) {
        // This host copy serves the upload alone. The colour tables keep their own copy in
        // lab_host.
        int32_t *lab = cpudev_lab_table();
        if (!lab) {
            vx_err(err, errlen, "noise reduction: no memory for AHD tables");
            return -1;
        }
        vxgl.GenBuffers(1, &nr->lab_buffer);
        vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, nr->lab_buffer);
        // The cast stands on the first factor so that the whole product is computed in the wide
        // type. The table has three values per entry.
        vxgl.BufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)3 * CPUDEV_LAB_ENTRIES * sizeof(int32_t), lab,
                        GL_STATIC_DRAW);
        vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        // BufferData has copied the table by the time it returns, so the host memory can go at
        // once.
        free(lab);
        // A buffer the driver would not store is no table: the next AHD
        // frame tries again.
        if (gldev_drain_errors() != GL_NO_ERROR) {
            vxgl.DeleteBuffers(1, &nr->lab_buffer);
            nr->lab_buffer = 0;
            vx_err(err, errlen, "noise reduction: no memory for AHD tables");
            return -1;
        }
    }
    if (build_group(nr, nr->ahd_programs, nr_ahd_texts, NR_AHD_PROGRAMS, err, errlen) != 0)
        return -1;
    nr->ahd_built = 1;
    return 0;
}

// Needs a current OpenGL context even with defer set, because the driver's limits are read here.
NrContext *nr_create(const GlUnpackOps *ops, GLenum linear_format, int defer, char *err, int errlen)
{
    // Zeroed memory is the valid empty state: every name is 0, every built flag is off and both
    // caches are empty. The building, sizing and freeing code all rely on it.
    NrContext *nr = (NrContext *)calloc(1, sizeof(NrContext));
    if (!nr) {
        vx_err(err, errlen, "out of memory");
        return nullptr;
    }
    if (ops)
        nr->ops = *ops;
    // Any format other than GL_RGBA32F is taken as GL_RGBA16F, so the define and the result
    // texture can only ever see these two.
    nr->linear_format = linear_format == GL_RGBA32F ? GL_RGBA32F : GL_RGBA16F;
    // The slot counts must be set before any table is stored, since cache_store divides by them
    // when it moves on to the next slot.
    nr->ahd_cache.slots = NR_AHD_SLOTS;
    nr->mhc_cache.slots = NR_MHC_SLOTS;
    GLint64 ssbo = 0;
    vxgl.GetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &ssbo);
    // The driver's limit is 64 bits wide but the field is a GLint, so a limit of 4 GiB, for
    // example, is kept as 2^31 - 1.
    nr->max_ssbo_bytes = ssbo > 0x7FFFFFFF ? 0x7FFFFFFF : (GLint)ssbo;
    vxgl.GetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_COUNT, 0, &nr->max_groups_x);
    if (!defer && nr_build_base_programs(nr, err, errlen) != 0) {
        // nr_free copes with a context that is only partly filled, so no separate cleanup is
        // needed here.
        nr_free(nr);
        return nullptr;
    }
    return nr;
}

// Must run with the owning OpenGL context current, as it deletes GL objects before it frees the
// record.
void nr_free(NrContext *nr)
{
    if (!nr)
        return;
    for (GLuint &p : nr->programs)
        gldev_delete_program(&p);
    for (GLuint &p : nr->ahd_programs)
        gldev_delete_program(&p);
    for (GLuint &p : nr->colour_programs)
        gldev_delete_program(&p);
    nr_free_textures(nr);
    gldev_delete_texture(&nr->tab_tex);
    gldev_delete_texture(&nr->cn_tex);
    GLuint buffers[3] = {nr->hot_pos, nr->hot_val, nr->lab_buffer};
    for (GLuint b : buffers)
        if (b)
            vxgl.DeleteBuffers(1, &b);
    // Filled by nr_colour_table_ahd_cached on its first cache miss, and still null if that never
    // happened, which free accepts.
    free(nr->lab_host);
    free(nr);
}

// ---------------------------------------------------------------- textures

GLuint nr_make_texture(GLenum format, int width, int height, int linear)
{
    // The parameter calls below act on whatever texture is bound, so this relies on
    // gldev_texture_storage leaving the new one bound.
    const GLuint t = gldev_texture_storage(format, width, height);
    if (!t)
        return 0;
    // Integer formats such as GL_R32UI must be made with linear 0: GL treats an integer texture
    // with linear filtering as incomplete.
    const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    vxgl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    vxgl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    // Sampling beyond an edge reflects the picture with the edge texel repeated, so texel -1 reads
    // texel 0. This holds for normalised coordinates, not for direct texel fetches.
    vxgl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_MIRRORED_REPEAT);
    vxgl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_MIRRORED_REPEAT);
    vxgl.BindTexture(GL_TEXTURE_2D, 0);
    return t;
}

// Drops the AHD textures as well as the main set, so after this nr_size_ahd_textures has to run
// again before an AHD frame.
void nr_free_textures(NrContext *nr)
{
    gldev_delete_texture(&nr->p_tex);
    gldev_delete_texture(&nr->result_tex);
    for (GLuint &t : nr->a)
        gldev_delete_texture(&t);
    for (GLuint &t : nr->b)
        gldev_delete_texture(&t);
    for (GLuint &t : nr->c)
        gldev_delete_texture(&t);
    for (GLuint &t : nr->means)
        gldev_delete_texture(&t);
    gldev_delete_texture(&nr->floor_stats);
    gldev_delete_texture(&nr->gain_level);
    gldev_delete_texture(&nr->ahd_g);
    gldev_delete_texture(&nr->ahd_h);
    gldev_delete_texture(&nr->ahd_g0);
    gldev_delete_texture(&nr->ahd_g1);
    // With the sizes at 0, the next sizing call cannot mistake the dropped set for a matching one.
    nr->tex_w = nr->tex_h = 0;
    nr->ahd_w = nr->ahd_h_size = 0;
    nr->tex_mb = 0;
}

// Index 0 is already half the picture, and each further level halves again, rounding up. 1920 x
// 1080 gives 960 x 540, 480 x 270, 240 x 135, 120 x 68 and 60 x 34. A side of 1 stays 1.
void nr_level_sizes(int width, int height, int lw[NR_LEVELS], int lh[NR_LEVELS])
{
    int w = width, h = height;
    for (int k = 0; k < NR_LEVELS; k++) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        lw[k] = w;
        lh[k] = h;
    }
}

namespace {

// Used only for the megabyte count. A new format that is not 4 bytes wide needs its own case here.
int bytes_per_texel(GLenum format)
{
    switch (format) {
    case GL_RGBA32F: return 16;
    case GL_RGBA16F: return 8;
    default: return 4;  // r32f, r32ui
    }
}

// Makes one texture of the set and adds its megabytes; 0 on failure.
GLuint make_counted(GLenum format, int w, int h, int linear, double *mb)
{
    *mb += (double)w * h * bytes_per_texel(format) / 1e6;
    return nr_make_texture(format, w, h, linear);
}

}  // namespace

// Reuses the set when the size is unchanged. Otherwise the old set is freed before the new one is
// made, so the two are not held at once. A changed size also frees the AHD textures, so
// nr_size_ahd_textures must come after this call. *mb is written only on success.
int nr_size_textures(NrContext *nr, int width, int height, double *mb)
{
    if (nr->tex_w == width && nr->tex_h == height && nr->p_tex) {
        if (mb)
            *mb = nr->tex_mb;
        return 0;
    }
    nr_free_textures(nr);
    // These point into the context, so the level sizes remain there for later passes.
    int *lw = nr->lw, *lh = nr->lh;
    nr_level_sizes(width, height, lw, lh);
    double m = 0;
    bool ok = true;
    // A failure does not stop the sequence. It is remembered in ok, and the whole set is dropped
    // together at the end.
    auto make = [&](GLuint *t, GLenum format, int w, int h, int linear) {
        *t = make_counted(format, w, h, linear, &m);
        ok = ok && *t;
    };
    make(&nr->p_tex, GL_R32F, width, height, 0);
    make(&nr->result_tex, nr->linear_format, width, height, 1);
    // Only a has a texture for every level. The coarsest level has neither b nor c, and c also
    // leaves out index 0, whose name stays 0.
    for (int k = 0; k < NR_LEVELS; k++)
        make(&nr->a[k], GL_RGBA16F, lw[k], lh[k], 1);
    for (int k = 0; k < NR_LEVELS - 1; k++)
        make(&nr->b[k], GL_RGBA16F, lw[k], lh[k], 0);
    for (int k = 1; k < NR_LEVELS - 1; k++)
        make(&nr->c[k], GL_RGBA16F, lw[k], lh[k], 1);
    // The fixed indices 4 and 5 require at least six levels.
    make(&nr->means[NR_MEANS_BASE4], GL_RGBA16F, lw[4], lh[4], 1);
    make(&nr->means[NR_MEANS_RESULT4], GL_RGBA16F, lw[4], lh[4], 1);
    make(&nr->means[NR_MEANS_BASE5], GL_RGBA16F, lw[5], lh[5], 1);
    make(&nr->means[NR_MEANS_RESULT5], GL_RGBA16F, lw[5], lh[5], 1);
    // Index 4 is 1/32 of the picture per side and index 2 is 1/8, so for 1920 x 1080 these are 60
    // x 34 and 240 x 135.
    make(&nr->floor_stats, GL_RGBA16F, lw[4], lh[4], 0);
    make(&nr->gain_level, GL_RGBA16F, lw[2], lh[2], 1);
    if (!ok) {
        nr_free_textures(nr);
        return -1;
    }
    nr->tex_w = width;
    nr->tex_h = height;
    nr->tex_mb = m;
    if (mb)
        *mb = m;
    return 0;
}

int nr_size_ahd_textures(NrContext *nr, int width, int height)
{
    // Testing ahd_g alone is enough, because a failure below deletes all four textures and clears
    // the size.
    if (nr->ahd_w == width && nr->ahd_h_size == height && nr->ahd_g)
        return 0;
    gldev_delete_texture(&nr->ahd_g);
    gldev_delete_texture(&nr->ahd_h);
    gldev_delete_texture(&nr->ahd_g0);
    gldev_delete_texture(&nr->ahd_g1);
    // Four textures of the full active size at 4 bytes a texel, about 33 MB for 1920 x 1080. They
    // are not added to tex_mb.
    nr->ahd_g = nr_make_texture(GL_R32UI, width, height, 0);
    nr->ahd_h = nr_make_texture(GL_R32UI, width, height, 0);
    nr->ahd_g0 = nr_make_texture(GL_R32F, width, height, 0);
    nr->ahd_g1 = nr_make_texture(GL_R32F, width, height, 0);
    if (!nr->ahd_g || !nr->ahd_h || !nr->ahd_g0 || !nr->ahd_g1) {
        gldev_delete_texture(&nr->ahd_g);
        gldev_delete_texture(&nr->ahd_h);
        gldev_delete_texture(&nr->ahd_g0);
        gldev_delete_texture(&nr->ahd_g1);
        nr->ahd_w = nr->ahd_h_size = 0;
        return -1;
    }
    nr->ahd_w = width;
    nr->ahd_h_size = height;
    return 0;
}

// ---------------------------------------------------------------- dispatch

void nr_dispatch16_fmt(GLuint texture, GLenum format, int width, int height)
{
    // The output always goes to image unit 0, write only. The format must agree with the one the
    // current program declares for that image.
    vxgl.BindImageTexture(0, texture, 0, GL_FALSE, 0, GL_WRITE_ONLY, format);
    // Rounded up so that the edges are covered: 1920 x 1080 takes 120 x 68 groups, reaching 8 rows
    // past the bottom. GL discards image stores outside the texture.
    vxgl.DispatchCompute((GLuint)(width + 15) / 16, (GLuint)(height + 15) / 16, 1);
    // Without this barrier the next pass could sample or load the texture before these writes are
    // visible.
    vxgl.MemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
}

void nr_dispatch16(GLuint texture, int width, int height)
{
    nr_dispatch16_fmt(texture, GL_RGBA16F, width, height);
}

void nr_dispatch32(GLuint texture, GLenum format, int width, int height)
{
    vxgl.BindImageTexture(0, texture, 0, GL_FALSE, 0, GL_WRITE_ONLY, format);
    // Meant for programs with groups of 32 x 32: 1920 x 1080 takes 60 x 34 of them.
    vxgl.DispatchCompute((GLuint)(width + 31) / 32, (GLuint)(height + 31) / 32, 1);
    vxgl.MemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
}

// ---------------------------------------------------------------- hot photosites

int nr_hot_pass(NrContext *nr, GLuint gather, GLuint scatter, GLuint image, GLenum format, int width, int height,
                const u32 *positions, int count, char *err, int errlen)
{
    // An empty list is a success and touches no GL state. Errors from the upload of the positions
    // and the two dispatches are not checked in this function, so the caller has to drain them.
    if (count <= 0 || !positions)
        return 0;
    // Rounded up: 256 positions take one group and 257 take two. The 64-bit sum cannot overflow
    // for any int count.
    const u64 groups = ((u64)count + k_hot_group - 1) / k_hot_group;
    const u64 bytes = (u64)count * sizeof(u32);
    const u64 max_groups = nr->max_groups_x > 0 ? (u64)nr->max_groups_x : 65535;
    // The fixed cap holds even where the driver allows more groups, and limits a list to 65535 x
    // 256 = 16776960 positions.
    if (groups > 65535 || groups > max_groups || bytes > (u64)nr->max_ssbo_bytes) {
        vx_err(err, errlen, "noise reduction: hot list of %d positions too long", count);
        return -1;
    }
    if (!nr->hot_pos)
        vxgl.GenBuffers(1, &nr->hot_pos);
    if (!nr->hot_val)
        vxgl.GenBuffers(1, &nr->hot_val);
    if (count > nr->hot_cap) {
        // The capacity counts only once both buffers hold it: a refused
        // store is tried again by the next list instead of being written
        // past for good.
        nr->hot_cap = 0;
        vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, nr->hot_pos);
        // Only reserves room. The positions are written further down for every list, whether or
        // not the buffers grew.
        vxgl.BufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)bytes, nullptr, GL_DYNAMIC_DRAW);
        vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, nr->hot_val);
        vxgl.BufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)bytes, nullptr, GL_DYNAMIC_COPY);
        vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        const GLenum e = gldev_drain_errors();
        if (e != GL_NO_ERROR) {
            vx_err(err, errlen, "noise reduction: GL error 0x%x", (unsigned)e);
            return -1;
        }
        nr->hot_cap = count;
    }
    vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, nr->hot_pos);
    vxgl.BufferSubData(GL_SHADER_STORAGE_BUFFER, 0, (GLsizeiptr)bytes, positions);
    vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, k_bind_pos, nr->hot_pos);
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, k_bind_val, nr->hot_val);

    vxgl.UseProgram(gather);
    vxgl.Uniform1i(vxgl.GetUniformLocation(gather, "uP"), 0);
    vxgl.Uniform2i(vxgl.GetUniformLocation(gather, "uAA"), width, height);
    // The count is passed because the dispatch can cover more than the list: 300 positions run as
    // two groups, or 512 invocations, and the buffer may still hold the tail of a longer earlier
    // list.
    vxgl.Uniform1i(vxgl.GetUniformLocation(gather, "uHotN"), count);
    vxgl.ActiveTexture(GL_TEXTURE0);
    vxgl.BindTexture(GL_TEXTURE_2D, image);
    vxgl.DispatchCompute((GLuint)groups, 1, 1);
    // Makes the gathered values visible to the scatter pass. Gathering the whole list first
    // matters when two hot photosites are neighbours: each is then computed from the other's
    // stored value, not from its repair.
    vxgl.MemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);

    vxgl.UseProgram(scatter);
    vxgl.Uniform1i(vxgl.GetUniformLocation(scatter, "uHotN"), count);
    vxgl.Uniform2i(vxgl.GetUniformLocation(scatter, "uAA"), width, height);
    // The texture that was just sampled is now the output, so format must be its real one:
    // GL_R32UI for Q, GL_R32F for P.
    vxgl.BindImageTexture(0, image, 0, GL_FALSE, 0, GL_WRITE_ONLY, format);
    vxgl.DispatchCompute((GLuint)groups, 1, 1);
    vxgl.MemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
    vxgl.UseProgram(0);
    return 0;
}

namespace {

int fix_hot(NrContext *nr, int first, GLuint image, GLenum format, int width, int height, const u32 *positions,
            int count, char *err, int errlen)
{
    // Tested before the programs are built, so a clip without hot photosites never compiles the
    // pair.
    if (count <= 0)
        return 0;
    if (hot_pair(nr, first, err, errlen) != 0)
        return -1;
    if (nr_hot_pass(nr, nr->programs[first], nr->programs[first + 1], image, format, width, height, positions, count,
                    err, errlen) != 0)
        return -1;
    // Collects the errors of the upload and of both passes. By then the texture may already have
    // been changed, so -1 does not mean it was left as it was.
    const GLenum e = gldev_drain_errors();
    if (e != GL_NO_ERROR) {
        vx_err(err, errlen, "noise reduction: GL error 0x%x", (unsigned)e);
        return -1;
    }
    return 0;
}

}  // namespace

int nr_fix_hot_pixels(NrContext *nr, GLuint q_texture, int width, int height, const u32 *positions, int count,
                      char *err, int errlen)
{
    // The integer pair, for the r32ui texture. The index names the gather program, and its scatter
    // program follows it.
    return fix_hot(nr, NR_PROG_HOT_GATHER_I, q_texture, GL_R32UI, width, height, positions, count, err, errlen);
}

int nr_fix_hot_pixels_float(NrContext *nr, GLuint p_texture, int width, int height, const u32 *positions, int count,
                            char *err, int errlen)
{
    return fix_hot(nr, NR_PROG_HOT_GATHER_F, p_texture, GL_R32F, width, height, positions, count, err, errlen);
}

// ---------------------------------------------------------------- statistics

int nr_colour_tables_computed(const NrContext *nr)
{
    // The statistics accept a null context and report 0 for it.
    return nr ? nr->colour_computed : 0;
}

double nr_colour_table_ms(const NrContext *nr)
{
    return nr ? nr->colour_ms : 0;
}

int nr_colour_cache_entries(const NrContext *nr, int ahd)
{
    // The number of entries stops growing at the cache's slot count, because a full cache
    // overwrites its oldest entry.
    return nr ? (ahd ? nr->ahd_cache.count : nr->mhc_cache.count) : 0;
}
