// The preview's display of a developed frame: SDR drawn into the caller's
// framebuffer, or HDR (HLG, PQ) through the display program into half-float
// pixels: the output pass in linear float into slot 0's texture, then one
// compute pass that scales to the target, rolls highlights off, encodes and
// looks up the LUT.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/develop/cube_lut.h"
#include "core/develop/gldev/developer_internal.h"
#include "core/develop/gldev/gl_shader.h"
#include "core/develop/gldev/gldev_internal.h"

namespace {

// The order here indexes both k_names and DevHdrDisplay::loc, so a new uniform needs its name at
// the same position. All 16 locations are taken: one more also needs a larger loc array, or the
// assert below stops the build.
enum : int {
    U_SRC, U_OUT, U_TAPS, U_TF, U_LUT_MODE, U_SCALE, U_KNEE, U_KW, U_PEAK, U_LUT_N, U_LUT1_MIN, U_LUT1_MAX,
    U_LUT3_MIN, U_LUT3_MAX, U_LUT1, U_LUT3, U_COUNT
};
const char *const k_names[U_COUNT] = {"uSrc",  "uOut",   "uTaps",   "uTf",      "uLutMode", "uScale",
                                      "uKnee", "uKw",    "uPeak",   "uLutN",    "uLut1Min", "uLut1Max",
                                      "uLut3Min", "uLut3Max", "uLut1", "uLut3"};
static_assert(U_COUNT <= 16, "the record keeps 16 locations");

// Texture units of the display program.
constexpr int UNIT_SRC = 0, UNIT_LUT1 = 1, UNIT_LUT3 = 2;
// Most characters of a compile log in the message.
constexpr int LOG_CHARS = 511;

int fail(Developer *dev, const char *text)
{
    vx_err(dev->error, sizeof dev->error, "%s", text);
    return -1;
}

// The program, built once: 0 or -1 with its message.
int build_program(Developer *dev)
{
    DevHdrDisplay &h = dev->hdr;
    // The name is stored only after a successful link, so a failed build leaves 0 here and the
    // next HDR output tries again from the start.
    if (h.program)
        return 0;
    char err[DEV_TEXT_BYTES];
    char *text = gldev_shader_text("hdr_display.comp", err, sizeof err);
    if (!text) {
        vx_err(dev->error, sizeof dev->error, "HDR display shader: %s", err);
        return -1;
    }
    const GLuint shader = vxgl.CreateShader(GL_COMPUTE_SHADER);
    const char *src = text;
    vxgl.ShaderSource(shader, 1, &src, nullptr);
    vxgl.CompileShader(shader);
    // GL took its own copy of the source in ShaderSource, so the text can go whether or not the
    // compile succeeded.
    free(text);
    GLint ok = 0;
    vxgl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // Starts empty so that the message stays a valid string when the driver writes no log.
        char log[LOG_CHARS + 1] = "";
        vxgl.GetShaderInfoLog(shader, sizeof log, nullptr, log);
        vxgl.DeleteShader(shader);
        vx_err(dev->error, sizeof dev->error, "HDR display shader: %s", log);
        return -1;
    }
    const GLuint program = vxgl.CreateProgram();
    vxgl.AttachShader(program, shader);
    vxgl.LinkProgram(program);
    // The shader is still attached, so GL only marks it for deletion; it disappears together with
    // the program.
    vxgl.DeleteShader(shader);
    vxgl.GetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        vxgl.DeleteProgram(program);
        return fail(dev, "HDR display shader: not linked");
    }
    // A uniform the compiler dropped gets location -1, which GL ignores when a value is set, so
    // the locations are not checked.
    h.program = program;
    for (int u = 0; u < U_COUNT; u++)
        h.loc[u] = vxgl.GetUniformLocation(program, k_names[u]);
    return 0;
}

// Zeroing the names and the identity makes a second call harmless and forces load_luts to upload
// again. lut_mode is left to the caller.
void delete_luts(DevHdrDisplay &h)
{
    if (h.lut1_tex)
        vxgl.DeleteTextures(1, &h.lut1_tex);
    if (h.lut3_tex)
        vxgl.DeleteTextures(1, &h.lut3_tex);
    h.lut1_tex = h.lut3_tex = 0;
    h.lut_identity = 0;
}

// Returns with the new texture still bound to target, which the storage and upload calls in
// load_luts rely on. Nearest filtering hands the shader stored entries without blending.
GLuint lut_texture(GLenum target)
{
    GLuint t = 0;
    vxgl.GenTextures(1, &t);
    vxgl.BindTexture(target, t);
    vxgl.TexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    vxgl.TexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return t;
}

// The LUT of the settings in the display's own textures: 0 or -1.
int load_luts(Developer *dev)
{
    DevHdrDisplay &h = dev->hdr;
    const CubeLut *lut = dev->settings.lut;
    // A table counts only with at least two entries per axis and its data present. The two results
    // become bits: 1D alone gives mode 1, 3D alone 2, both 3.
    const bool has1 = lut && lut->size_1d >= 2 && lut->table_1d, has3 = lut && lut->size_3d >= 2 && lut->table_3d;
    h.lut_mode = (has1 ? 1 : 0) | (has3 ? 2 : 0);
    // Without a LUT the old textures stay, so going back to the same LUT costs no upload. The
    // texture test keeps an identity zeroed by delete_luts from passing as a match.
    if (!h.lut_mode || ((h.lut1_tex || h.lut3_tex) && h.lut_identity == lut->identity))
        return 0;
    delete_luts(h);
    if (lut->size_1d > LUT_1D_SIZE_MAX || lut->size_3d > LUT_3D_SIZE_MAX)
        return -1;
    // Clears errors left by earlier calls, so that the check after the uploads sees only what
    // these uploads caused.
    gldev_drain_errors();
    if (has1) {
        // A long 1D table is folded into rows of 1024, as it may exceed the texture width limit.
        // 3000 entries give w = 1024 and rows = 4023 / 1024 = 3; entry i lies at column i % 1024,
        // row i / 1024. The calloc leaves the last 72 texels zero.
        const int n = lut->size_1d, w = n < 1024 ? n : 1024, rows = (n + 1023) / 1024;
        float *tab = (float *)calloc((size_t)w * rows * 3, sizeof(float));
        if (!tab)
            return -1;
        memcpy(tab, lut->table_1d, (size_t)n * 3 * sizeof(float));
        h.lut1_tex = lut_texture(GL_TEXTURE_2D);
        vxgl.TexStorage2D(GL_TEXTURE_2D, 1, GL_RGB32F, w, rows);
        vxgl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, rows, GL_RGB, GL_FLOAT, tab);
        free(tab);
    }
    if (has3) {
        const int n = lut->size_3d;
        h.lut3_tex = lut_texture(GL_TEXTURE_3D);
        vxgl.TexStorage3D(GL_TEXTURE_3D, 1, GL_RGB32F, n, n, n);
        vxgl.TexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, n, n, n, GL_RGB, GL_FLOAT, lut->table_3d);
    }
    vxgl.BindTexture(GL_TEXTURE_2D, 0);
    vxgl.BindTexture(GL_TEXTURE_3D, 0);
    // One failed upload drops both textures, so a half-loaded LUT is never found by the reuse test
    // above.
    if (gldev_drain_errors() != GL_NO_ERROR) {
        delete_luts(h);
        return -1;
    }
    // Set only after the uploads succeeded; from here on the same LUT returns early and the sizes
    // and domains below are reused with it.
    h.lut_identity = lut->identity;
    const float n[4] = {(float)lut->size_1d, (float)lut->size_3d, 0, 0};
    memcpy(h.lut_n, n, sizeof n);
    for (int c = 0; c < 3; c++) {
        h.lut1_min[c] = lut->domain_1d_min[c];
        h.lut1_max[c] = lut->domain_1d_max[c];
        h.lut3_min[c] = lut->domain_3d_min[c];
        h.lut3_max[c] = lut->domain_3d_max[c];
    }
    h.lut1_min[3] = h.lut3_min[3] = 0;
    h.lut1_max[3] = h.lut3_max[3] = 1;
    return 0;
}

// Output texture, framebuffer and pixel buffer for the target: 0 or -1 with
// the message.
int size_targets(Developer *dev, int w, int h)
{
    DevHdrDisplay &d = dev->hdr;
    const size_t bytes = (size_t)w * (size_t)h * 8;  // 64-bit: 16384 x 16384 x 8 passes 2^31
    // The buffer only grows, so a smaller target keeps the larger one. When realloc fails, the old
    // buffer and its capacity still belong together.
    if (bytes > d.pixels_cap) {
        uint16_t *grown = (uint16_t *)realloc(d.pixels, bytes);
        if (!grown)
            return fail(dev, "out of memory (HDR display)");
        d.pixels = grown;
        d.pixels_cap = bytes;
    }
    // target_w and target_h are set only once the framebuffer is complete, so equal sizes also
    // mean a usable framebuffer.
    if (d.texture && d.target_w == w && d.target_h == h)
        return 0;
    if (d.framebuffer)
        vxgl.DeleteFramebuffers(1, &d.framebuffer);
    if (d.texture)
        vxgl.DeleteTextures(1, &d.texture);
    d.framebuffer = 0;
    d.texture = gldev_make_texture(GL_RGBA16F, w, h);
    if (d.texture) {
        vxgl.GenFramebuffers(1, &d.framebuffer);
        vxgl.BindFramebuffer(GL_FRAMEBUFFER, d.framebuffer);
        vxgl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, d.texture, 0);
        const bool complete = vxgl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        // Binding 0 does not bring back a framebuffer the caller had bound before.
        vxgl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        if (complete) {
            d.target_w = w;
            d.target_h = h;
            return 0;
        }
        vxgl.DeleteFramebuffers(1, &d.framebuffer);
        vxgl.DeleteTextures(1, &d.texture);
    }
    d.texture = d.framebuffer = 0;
    // Clearing the size with the names makes the next call build the target anew.
    d.target_w = d.target_h = 0;
    return fail(dev, "out of memory (HDR display)");
}

// The output pass once more on the last frame, into slot 0's texture in
// linear Rec.2020 float, then the look of the settings back.
int linear_pass(Developer *dev)
{
    GlPipeline *p = dev->pipeline;
    CurveDesc desc;
    curve_descriptor(&desc, CURVE_LINEAR_REC2020);
    gldev_set_lut(p, nullptr);
    gldev_set_float_textures(p, 1);
    gldev_set_log_curve(p, CURVE_LINEAR_REC2020, &desc.m[0][0]);
    const int rc = gldev_output_to_texture(p, 0, dev->out_w, dev->out_h, GLDEV_OUT_LOG, 1, dev->params.exposure_gain);
    // Runs even when the output failed; an early return would leave the pipeline with no LUT and
    // the linear curve for the next SDR output. Either failure fails the pass.
    const int restored = dev_gpu_restore_look(dev);
    return rc == 0 && restored == 0 ? 0 : -1;
}

// Works on the frame last developed in the pipeline and ends in h.pixels, not in a framebuffer.
// The linear pass comes first because it switches pipeline state and fills the slot texture that
// the compute pass reads.
int hdr_output(Developer *dev, int tw, int th)
{
    DevHdrDisplay &h = dev->hdr;
    GlPipeline *p = dev->pipeline;
    // Checked before anything is made for the target.
    if (tw > p->max_texture || th > p->max_texture)
        return fail(dev, "HDR display: GL error");
    // Errors from before this call must not be blamed on the HDR pass by the check after the
    // dispatch.
    gldev_drain_errors();
    if (linear_pass(dev) != 0)
        return fail(dev, "HDR display: frame output failed");
    if (load_luts(dev) != 0)
        return fail(dev, "HDR display: LUT tables not loaded");
    if (build_program(dev) != 0 || size_targets(dev, tw, th) != 0)
        return -1;
    DevHdrUniforms u;
    dev_hdr_uniforms(h.mode, h.peak, dev->out_w, tw, dev->params.exposure_gain, &u);
    const GLint *loc = h.loc;
    const GLuint src = gldev_slot_texture(p, 0);
    vxgl.UseProgram(h.program);
    vxgl.ActiveTexture(GL_TEXTURE0 + UNIT_SRC);
    vxgl.BindTexture(GL_TEXTURE_2D, src);
    vxgl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    vxgl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    vxgl.Uniform1i(loc[U_SRC], UNIT_SRC);
    vxgl.Uniform2i(loc[U_OUT], tw, th);
    vxgl.Uniform1i(loc[U_TAPS], u.taps);
    vxgl.Uniform1i(loc[U_TF], u.tf);
    vxgl.Uniform1f(loc[U_SCALE], u.scale);
    vxgl.Uniform1f(loc[U_KNEE], u.knee);
    vxgl.Uniform1f(loc[U_KW], u.kw);
    vxgl.Uniform1f(loc[U_PEAK], u.peak);
    vxgl.Uniform1i(loc[U_LUT_MODE], h.lut_mode);
    // In mode 0 these uniforms keep whatever an earlier LUT set; uLutMode tells the shader which
    // tables apply.
    if (h.lut_mode) {
        vxgl.Uniform4fv(loc[U_LUT_N], 1, h.lut_n);
        vxgl.Uniform4fv(loc[U_LUT1_MIN], 1, h.lut1_min);
        vxgl.Uniform4fv(loc[U_LUT1_MAX], 1, h.lut1_max);
        vxgl.Uniform4fv(loc[U_LUT3_MIN], 1, h.lut3_min);
        vxgl.Uniform4fv(loc[U_LUT3_MAX], 1, h.lut3_max);
    }
    // Both LUT samplers get their own unit even when the texture is 0: left at the default unit 0,
    // the 3D sampler would share it with the 2D source, which GL rejects at dispatch.
    vxgl.ActiveTexture(GL_TEXTURE0 + UNIT_LUT1);
    vxgl.BindTexture(GL_TEXTURE_2D, h.lut1_tex);
    vxgl.Uniform1i(loc[U_LUT1], UNIT_LUT1);
    vxgl.ActiveTexture(GL_TEXTURE0 + UNIT_LUT3);
    vxgl.BindTexture(GL_TEXTURE_3D, h.lut3_tex);
    vxgl.Uniform1i(loc[U_LUT3], UNIT_LUT3);
    vxgl.BindImageTexture(0, h.texture, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA16F);
    // Rounded up so that a size that is no multiple of 16 is covered to its edge: 1920 x 1080
    // gives 120 x 68 groups. Image writes past the last row are discarded by GL.
    vxgl.DispatchCompute((GLuint)((tw + 15) / 16), (GLuint)((th + 15) / 16), 1);
    // Image writes from a compute shader are not ordered with later reads by themselves; without
    // the barrier the read-back could get old pixels.
    vxgl.MemoryBarrier(GL_FRAMEBUFFER_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
    // The slot texture goes back to nearest sampling; unit 0 active.
    vxgl.BindTexture(GL_TEXTURE_3D, 0);
    vxgl.ActiveTexture(GL_TEXTURE0 + UNIT_LUT1);
    vxgl.BindTexture(GL_TEXTURE_2D, 0);
    vxgl.ActiveTexture(GL_TEXTURE0 + UNIT_SRC);
    // Acts on the slot texture, which is still bound to unit 0 from the start of the pass.
    vxgl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    vxgl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    if (gldev_drain_errors() != GL_NO_ERROR)
        return fail(dev, "HDR display: GL error");
    // size_targets has made h.pixels large enough for tw x th pixels of four half floats.
    if (gldev_read_texture(h.texture, GL_RGBA, GL_HALF_FLOAT, tw, th, h.pixels) != 0)
        return fail(dev, "HDR display: GL error");
    // Size and serial change only after a complete read, so a caller can detect a new frame by
    // comparing serials.
    h.pixels_w = tw;
    h.pixels_h = th;
    h.serial++;
    return 0;
}

}  // namespace

// Pure arithmetic without GL. kw is the scale times the exposure gain: PQ at a 1000 peak has scale
// 203 / 1000 = 0.203, and a gain of 2 makes kw 0.406.
void dev_hdr_uniforms(int mode, int peak, int output_width, int target_width, float exposure_gain,
                      DevHdrUniforms *out)
{
    const float nits = peak > 0 ? (float)peak : 1000.0f;
    // Source pixels per target pixel, rounded up and then held to 1..4: 3840 onto 1920 gives 2,
    // 6000 onto 1920 gives 5 before the clamp of the line below only if the quotient passes 4,
    // here 7919 / 1920 = 4. Enlarging gives 1.
    int taps = target_width > 0 ? (output_width + target_width - 1) / target_width : 1;
    out->taps = taps < 1 ? 1 : taps > 4 ? 4 : taps;
    out->tf = mode == 2 ? 2 : 1;
    out->scale = mode == 2 ? 203.0f / nits : 0.2647f;
    out->knee = mode == 2 ? 0.6f : 0.75f;
    out->kw = out->scale * exposure_gain;
    out->peak = nits;
}

int dev_set_hdr_display(Developer *dev, int mode, int peak)
{
    // A value other than 1 or 2 switches HDR off. The peak is stored as given; dev_hdr_uniforms
    // replaces 0 or less by 1000.
    dev->hdr.mode = mode == 1 || mode == 2 ? mode : 0;
    dev->hdr.peak = peak;
    return mode - 1;
}

// Leaves the developed frame in the pipeline, so dev_display_output can follow more than once, for
// example at another size, without developing again.
int dev_develop_for_display(Developer *dev, const SourceFrame *frame)
{
    if (!dev->pipeline)
        return fail(dev, "display needs the GPU");
    if (!frame) {
        // The raw buffer was named for this call; kept, it would be taken for the next frame.
        dev->uploaded = 0;
        return fail(dev, "display failed");
    }
    if (dev_gpu_frame(dev, frame) != 0)
        return -1;
    dev->error[0] = 0;
    return 0;
}

// Needs a frame developed before it. With HDR on, framebuffer, x and y are unused and the result
// is fetched through dev_hdr_display_pixels. A target size below 1 returns -1 and leaves the error
// text as it was.
int dev_display_output(Developer *dev, int target_width, int target_height, GLuint framebuffer, int x, int y)
{
    if (!dev->pipeline)
        return fail(dev, "display needs the GPU");
    if (target_width < 1 || target_height < 1)
        return -1;
    if (dev->hdr.mode == 0) {
        if (gldev_output_to_framebuffer(dev->pipeline, target_width, target_height, dev->transfer, 1,
                                        dev->params.exposure_gain, framebuffer, x, y) != 0)
            return fail(dev, "display failed");
        return 0;
    }
    return hdr_output(dev, target_width, target_height);
}

int dev_display_frame(Developer *dev, const SourceFrame *frame, int target_width, int target_height,
                      GLuint framebuffer, int x, int y)
{
    if (dev_develop_for_display(dev, frame) != 0)
        return -1;
    return dev_display_output(dev, target_width, target_height, framebuffer, x, y);
}

// The pixels stay owned by the developer, and a later HDR output may overwrite or move them, so
// use or copy them before that. Null until the first HDR frame is finished.
const uint16_t *dev_hdr_display_pixels(const Developer *dev, int *width, int *height, int *serial)
{
    *width = dev->hdr.pixels_w;
    *height = dev->hdr.pixels_h;
    *serial = dev->hdr.serial;
    return dev->hdr.serial ? dev->hdr.pixels : nullptr;
}
