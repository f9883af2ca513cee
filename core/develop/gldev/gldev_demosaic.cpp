// The demosaic passes of a frame: from Q (one 16-bit value a photosite, made
// by the unpack) to the linear image, by MHC, bilinear, AHD, or AHD with
// three chroma median rounds, ending in the camera matrix and the exposure
// gain. The G, H and M textures the AHD passes need are made on demand and
// kept while the size stays.
#include "core/base/vx_base.h"
#include "core/develop/cpudev.h"
#include "core/develop/gldev/gldev_internal.h"

namespace {

const char *const k_uniform_names[GLDEV_D_UNIFORMS] = {"uAA", "uCfa", "uM", "uGain", "uQInv", "uDFloor", "uA"};

// Median rounds of demosaic 3.
constexpr int k_median_rounds = 3;

// Values below 0 stay down to this floor when signed.
constexpr float k_signed_floor = -1.0e30f;

// The frame's uniforms, set on each program before its dispatch.
struct FrameUniforms {
    GLint size[2];
    GLint cfa[4];
    float gain, floor;
    const float *matrix;  // row-major
    GLint lab[9];
};

// Makes prog current with the frame's uniforms it declares.
void use(const GlPipeline *p, GldevProgram prog, const FrameUniforms &u)
{
    const GLint *loc = p->demosaic_loc[prog - GLDEV_DEMOSAIC_FIRST];
    vxgl.UseProgram(p->programs[prog]);
    vxgl.Uniform2i(loc[GLDEV_D_AA], u.size[0], u.size[1]);
    vxgl.Uniform4iv(loc[GLDEV_D_CFA], 1, u.cfa);
    vxgl.UniformMatrix3fv(loc[GLDEV_D_M], 1, GL_TRUE, u.matrix);
    vxgl.Uniform1f(loc[GLDEV_D_GAIN], u.gain);
    vxgl.Uniform1f(loc[GLDEV_D_QINV], 1.0f / 65535.0f);
    vxgl.Uniform1f(loc[GLDEV_D_DFLOOR], u.floor);
    vxgl.Uniform1iv(loc[GLDEV_D_A], 9, u.lab);
}

void bind_sampler(int unit, GLuint texture)
{
    vxgl.ActiveTexture((GLenum)(GL_TEXTURE0 + unit));
    vxgl.BindTexture(GL_TEXTURE_2D, texture);
}

void bind_image(int unit, GLuint texture, GLenum format)
{
    vxgl.BindImageTexture((GLuint)unit, texture, 0, GL_FALSE, 0, GL_WRITE_ONLY, format);
}

// One pass of prog over the frame into image 0 (texture of format).
void run_pass(const GlPipeline *p, GldevProgram prog, const FrameUniforms &u, GLuint texture, GLenum format)
{
    use(p, prog, u);
    bind_image(0, texture, format);
    gldev_dispatch(u.size[0], u.size[1]);
}

// A texture of the Q texture's size, re-made when missing or of another size.
int sized(GLuint *tex, int *tw, int *th, GLenum format, int w, int h)
{
    if (*tex && *tw == w && *th == h)
        return 0;
    if (*tex)
        vxgl.DeleteTextures(1, tex);
    *tex = gldev_make_texture(format, w, h);
    *tw = *tex ? w : 0;
    *th = *tex ? h : 0;
    return *tex ? 0 : -1;
}

}  // namespace

void gldev_locate_demosaic(GlPipeline *p)
{
    for (int i = 0; i < GLDEV_DEMOSAIC_PROGS; i++)
        for (int u = 0; u < GLDEV_D_UNIFORMS; u++)
            p->demosaic_loc[i][u] = vxgl.GetUniformLocation(p->programs[GLDEV_DEMOSAIC_FIRST + i], k_uniform_names[u]);
}

int gldev_size_demosaic_textures(GlPipeline *p, int demosaic)
{
    const int w = p->q_w, h = p->q_h;
    if (demosaic == CPUDEV_AHD || demosaic == CPUDEV_AHD_REFINE) {
        // G and H share one size.
        int gw = p->gh_w, gh = p->gh_h;
        if (sized(&p->g_tex, &gw, &gh, GL_R32UI, w, h) != 0 ||
            sized(&p->h_tex, &p->gh_w, &p->gh_h, GL_R32UI, w, h) != 0) {
            p->gh_w = p->gh_h = 0;
            return -1;
        }
    }
    if (demosaic == CPUDEV_AHD_REFINE)
        return sized(&p->m_tex, &p->m_w, &p->m_h, GL_RGBA16UI, w, h);
    return 0;
}

void gldev_run_demosaic(GlPipeline *p, const DngInfo *info, const DevParams *params, int demosaic)
{
    const int w = p->q_w, h = p->q_h;
    FrameUniforms u;
    u.size[0] = w;
    u.size[1] = h;
    for (int k = 0; k < 4; k++)
        u.cfa[k] = info->cfa_pattern[k];
    u.matrix = params->matrix;
    u.gain = params->exposure_gain;
    u.floor = p->signed_linear ? k_signed_floor : 0.0f;
    AhdParams ahd;
    ahd.lab = nullptr;
    cpudev_lab_matrix(params, &ahd);
    for (int i = 0; i < 9; i++)
        u.lab[i] = ahd.m[i / 3][i % 3];
    const GLenum linear = gldev_linear_format(p);

    bind_sampler(GLDEV_UNIT_Q, p->q_tex);
    if (demosaic == CPUDEV_MHC || demosaic == CPUDEV_BILINEAR) {
        run_pass(p, demosaic == CPUDEV_MHC ? GLDEV_PROG_MHC : GLDEV_PROG_BILINEAR, u, p->linear_tex, linear);
    } else {
        run_pass(p, GLDEV_PROG_AHD_GREEN, u, p->g_tex, GL_R32UI);
        bind_sampler(GLDEV_UNIT_G, p->g_tex);
        vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, GLDEV_BIND_LAB, p->lab_buffer);
        run_pass(p, GLDEV_PROG_AHD_HOMOG, u, p->h_tex, GL_R32UI);
        bind_sampler(GLDEV_UNIT_H, p->h_tex);
        if (demosaic == CPUDEV_AHD) {
            run_pass(p, GLDEV_PROG_AHD, u, p->linear_tex, linear);
        } else {
            run_pass(p, GLDEV_PROG_AHD_INT, u, p->m_tex, GL_RGBA16UI);
            // G and H serve as the red-green and blue images of the rounds.
            for (int round = 0; round < k_median_rounds; round++) {
                bind_sampler(GLDEV_UNIT_MED, p->m_tex);
                bind_image(1, p->h_tex, GL_R32UI);
                run_pass(p, GLDEV_PROG_MEDIAN1, u, p->g_tex, GL_R32UI);
                bind_sampler(GLDEV_UNIT_MRG, p->g_tex);
                bind_sampler(GLDEV_UNIT_MB, p->h_tex);
                run_pass(p, GLDEV_PROG_MEDIAN2, u, p->m_tex, GL_RGBA16UI);
            }
            bind_sampler(GLDEV_UNIT_MED, p->m_tex);
            run_pass(p, GLDEV_PROG_COLOR_OUT, u, p->linear_tex, linear);
        }
    }
    vxgl.UseProgram(0);
    vxgl.ActiveTexture(GL_TEXTURE0);
}

void gldev_set_signed(GlPipeline *p, int flag)
{
    p->signed_linear = flag ? 1 : 0;
}

int gldev_read_linear(GlPipeline *p, float *out)
{
    if (!p->linear_tex)
        return -1;
    return gldev_read_texture(p->linear_tex, GL_RGBA, GL_FLOAT, p->q_w, p->q_h, out);
}
