// The noise reduction's pass chain on a GlPipeline driven directly (upload,
// gldev_prepare_frame, nr_run, gldev_read_linear): at strength 0 with the
// mix switch the linear texture is the plain development (every pass runs,
// the result is the base), and a smooth noise-free frame stays close to it
// at strengths 1 and 1.5; the pyramid, the output's floor and matrix, the
// floor and hot paths, the failures and the host contract, each checked at
// strength 0 against the plain development.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/develop/gldev/developer_internal.h"
#include "core/develop/gldev/gldev_internal.h"
#include "core/develop/gldev/nr_internal.h"
#include "tests/develop/gldev/gldev_test_util.h"
#include "tools/dngbuild/bayer_scene.h"

namespace {

class nr_plumbing : public gltest::PipelineTest {};

// A smooth frame of width x height (12-bit): a ramp in x times a gentle ramp
// in y, the same normalised signal for every colour, at most 0.32 x scale
// of white, so that nothing clips and no value is negative.
DngbSpec ramp_spec(int w, int h, const uint8_t cfa[4], int black = 256, double scale = 1)
{
    DngbSpec s;
    s.width = (uint32_t)w;
    s.height = (uint32_t)h;
    s.bits = 12;
    s.white_level = 4095;
    s.black_level = {(double)black};
    s.cfa_pattern.assign(cfa, cfa + 4);
    s.color_matrix[0] = {0.6461, -0.1164, -0.0857, -0.3825, 1.1597, 0.2534, -0.0416, 0.154, 0.6039};
    s.illuminant[0] = 21;
    s.as_shot_neutral = {0.5, 1, 0.75};
    s.samples.resize((size_t)w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const double v = scale * (0.02 + 0.2 * x / w + 0.1 * y / h);
            s.samples[(size_t)y * w + x] = (uint16_t)std::lround(black + v * (4095 - black));
        }
    return s;
}

// Four per-phase gain maps carrying one vignette (gains 1 at the centre to
// 1.5 in the corners).
void add_vignette(DngbSpec &s)
{
    DngbOpcodes ops;
    for (uint32_t j = 0; j < 4; j++) {
        DngbGainMap m;
        m.top = j / 2;
        m.left = j % 2;
        m.bottom = s.height;
        m.right = s.width;
        m.points_v = m.points_h = 5;
        m.spacing_v = m.spacing_h = 0.25;
        for (int gy = 0; gy < 5; gy++)
            for (int gx = 0; gx < 5; gx++)
                m.gains.push_back((float)(1.0 + 0.5 * ((gx - 2) * (gx - 2) + (gy - 2) * (gy - 2)) / 8.0));
        dngb_op_gain_map(ops, m);
    }
    s.opcode_list[1] = dngb_op_list(ops);
}

NrFrameParams frame_params(float strength, int black_kind, int ahd = 0)
{
    return gltest::nr_frame_params(strength, black_kind, ahd);
}

// ---------------------------------------------------------------- recording

// One dispatch as the wrapped entries of the table saw it.
struct Pass {
    GLuint program = 0;
    unsigned groups[3] = {};
    std::map<GLuint, std::pair<GLuint, GLenum>> images;  // unit: texture, format
    std::map<std::string, int> ints;                    // the program's integer uniforms
    std::map<std::string, std::vector<float>> vec3s;    // its three-float uniforms
    GLbitfield barrier = 0;                             // barriers before the next dispatch
    // An integer uniform's value, -1 when it was not set.
    int get(const char *name) const
    {
        auto it = ints.find(name);
        return it == ints.end() ? -1 : it->second;
    }
};

// While alive, records every dispatch (one recorder at a time).
class PassRecorder {
public:
    PassRecorder();
    ~PassRecorder();
    std::vector<Pass> passes;
    long finishes = 0;
};

PassRecorder *g_rec;
GlEntryPoints g_real;
GLuint g_program;
std::map<std::pair<GLuint, GLint>, std::string> g_names;
std::map<GLuint, std::map<std::string, int>> g_ints;
std::map<GLuint, std::map<std::string, std::vector<float>>> g_vec3s;
std::map<GLuint, std::pair<GLuint, GLenum>> g_images;

void APIENTRY rec_use_program(GLuint p)
{
    g_program = p;
    g_real.UseProgram(p);
}
GLint APIENTRY rec_location(GLuint p, const GLchar *name)
{
    const GLint l = g_real.GetUniformLocation(p, name);
    g_names[{p, l}] = name;
    return l;
}
void APIENTRY rec_uniform1i(GLint l, GLint v)
{
    auto it = g_names.find({g_program, l});
    if (it != g_names.end())
        g_ints[g_program][it->second] = v;
    g_real.Uniform1i(l, v);
}
void APIENTRY rec_uniform3fv(GLint l, GLsizei count, const GLfloat *v)
{
    auto it = g_names.find({g_program, l});
    if (it != g_names.end() && count == 1)
        g_vec3s[g_program][it->second].assign(v, v + 3);
    g_real.Uniform3fv(l, count, v);
}
void APIENTRY rec_bind_image(GLuint unit, GLuint tex, GLint level, GLboolean layered, GLint layer, GLenum access,
                             GLenum format)
{
    g_images[unit] = {tex, format};
    g_real.BindImageTexture(unit, tex, level, layered, layer, access, format);
}
void APIENTRY rec_dispatch(GLuint x, GLuint y, GLuint z)
{
    Pass pass;
    pass.program = g_program;
    pass.groups[0] = x;
    pass.groups[1] = y;
    pass.groups[2] = z;
    pass.images = g_images;
    pass.ints = g_ints[g_program];
    pass.vec3s = g_vec3s[g_program];
    g_rec->passes.push_back(pass);
    g_real.DispatchCompute(x, y, z);
}
void APIENTRY rec_barrier(GLbitfield bits)
{
    if (!g_rec->passes.empty())
        g_rec->passes.back().barrier |= bits;
    g_real.MemoryBarrier(bits);
}
void APIENTRY rec_finish()
{
    g_rec->finishes++;
    g_real.Finish();
}

PassRecorder::PassRecorder()
{
    g_rec = this;
    g_real = vxgl;
    g_names.clear();
    g_ints.clear();
    g_vec3s.clear();
    g_images.clear();
    g_program = 0;
    vxgl.UseProgram = rec_use_program;
    vxgl.GetUniformLocation = rec_location;
    vxgl.Uniform1i = rec_uniform1i;
    vxgl.Uniform3fv = rec_uniform3fv;
    vxgl.BindImageTexture = rec_bind_image;
    vxgl.DispatchCompute = rec_dispatch;
    vxgl.MemoryBarrier = rec_barrier;
    vxgl.Finish = rec_finish;
}

PassRecorder::~PassRecorder()
{
    vxgl = g_real;
    g_rec = nullptr;
}

// ---------------------------------------------------------------- runs

// The unpack operations of the pipeline, with a test upload: it returns
// g_upload_rc, and with g_upload_gl_error set leaves an OpenGL error behind.
GlUnpackOps g_ops;
int g_upload_rc = 0;
bool g_upload_gl_error = false;
int test_upload(void *user, int flag, const DngInfo *info)
{
    if (g_upload_gl_error)
        vxgl.BindTexture(0x1234, 0);
    return g_upload_rc ? g_upload_rc : g_ops.upload(user, flag, info);
}

struct NrRun {
    NrContext *nr = nullptr;
    GlPipeline *p;
    int demosaic = 0;       // of the plain development
    int signed_linear = 0;  // the pipeline's signed flag
    std::vector<float> plain, denoised;
    int w = 0, h = 0;
    int rc = -9;
    std::string err;
    double stages[NR_STAGES] = {};
    double mb = -1;
    ~NrRun() { nr_free(nr); }
};

struct HotList {
    const u32 *positions = nullptr;
    int count = 0;
};

int hot_hook(void *user, unsigned texture, int width, int height)
{
    auto *r = (std::pair<NrContext *, HotList> *)user;
    char err[256] = "";
    return nr_fix_hot_pixels(r->first, texture, width, height, r->second.positions, r->second.count, err,
                             sizeof err);
}

void make_context(NrRun &r)
{
    if (r.nr)
        return;
    gldev_unpack_ops(r.p, &g_ops);
    GlUnpackOps ops = g_ops;
    ops.upload = test_upload;
    char err[256] = "";
    r.nr = nr_create(&ops, gldev_linear_format(r.p), 1, err, sizeof err);
    ASSERT_NE(r.nr, nullptr) << err;
}

// The plain development (with the hot list repaired in the unpack hook when
// plain_hot), then the noise reduction of the same frame.
void develop_both(NrRun &r, const devtest::Parsed &f, const DevParams &dp, const NrFrameParams &fp,
                  HotList hot = {}, bool plain_hot = false, int sync = 0)
{
    make_context(r);
    ASSERT_NE(r.nr, nullptr);
    gldev_set_signed(r.p, r.signed_linear);
    ASSERT_EQ(gldev_upload_raw(r.p, f.file.data(), &f.info), 0);
    std::pair<NrContext *, HotList> hook{r.nr, hot};
    if (plain_hot)
        gldev_set_unpack_hook(r.p, hot_hook, &hook);
    const int developed = gldev_develop(r.p, &f.info, &dp, r.demosaic);
    gldev_set_unpack_hook(r.p, nullptr, nullptr);
    ASSERT_EQ(developed, 0);
    gldev_active_size(r.p, &r.w, &r.h);
    r.plain.assign((size_t)r.w * r.h * 4, 0);
    ASSERT_EQ(gldev_read_linear(r.p, r.plain.data()), 0);
    ASSERT_EQ(gldev_prepare_frame(r.p, &f.info, &dp, r.demosaic), 0);
    NrFrameInput in;
    memset(&in, 0, sizeof in);
    in.linear_texture = gldev_linear_texture(r.p);
    in.width = r.w;
    in.height = r.h;
    in.upload_flag = 1;
    in.upload_info = f.info;
    in.info = &f.info;
    in.params = &dp;
    in.transfer = dev_srgb_encode;
    in.hot = hot.positions;
    in.hot_count = hot.count;
    in.signed_linear = r.signed_linear;
    char err[1024] = "";
    r.mb = -1;
    if (g_rec) {
        // Only the noise reduction's passes are recorded.
        g_rec->passes.clear();
        g_rec->finishes = 0;
    }
    r.rc = nr_run(r.nr, &in, &fp, sync, r.stages, &r.mb, err, sizeof err);
    r.err = err;
    r.denoised.assign((size_t)r.w * r.h * 4, 0);
    ASSERT_EQ(gldev_read_linear(r.p, r.denoised.data()), 0);
}

double max_difference(const std::vector<float> &a, const std::vector<float> &b)
{
    double m = 0;
    for (size_t i = 0; i < a.size(); i++)
        if (i % 4 != 3)
            m = std::fmax(m, std::fabs((double)a[i] - b[i]));
    return m;
}

// The largest difference relative to the plain value (plus 1e-4 of white).
double max_relative(const std::vector<float> &plain, const std::vector<float> &b)
{
    double m = 0;
    for (size_t i = 0; i < plain.size(); i++)
        if (i % 4 != 3)
            m = std::fmax(m, std::fabs((double)plain[i] - b[i]) / (std::fabs((double)plain[i]) + 1e-4));
    return m;
}

// PSNR in dB of b against a, white 1.
double psnr(const std::vector<float> &a, const std::vector<float> &b)
{
    double se = 0;
    long n = 0;
    for (size_t i = 0; i < a.size(); i++)
        if (i % 4 != 3) {
            se += ((double)a[i] - b[i]) * ((double)a[i] - b[i]);
            n++;
        }
    return se > 0 ? 10 * std::log10(n / se) : 200;
}

std::vector<float> read_rgba(GLuint tex, int w, int h)
{
    std::vector<float> out((size_t)w * h * 4, -7.0f);
    EXPECT_EQ(gldev_read_texture(tex, GL_RGBA, GL_FLOAT, w, h, out.data()), 0);
    return out;
}

// ---------------------------------------------------------------- cases

TEST_F(nr_plumbing, StrengthZeroGivesThePlainDevelopment)
{
    const int sizes[][2] = {{512, 512}, {640, 520}, {777, 513}};
    NrRun r;
    r.p = p_;
    for (const auto &size : sizes)
        for (int phase = 0; phase < 4; phase++)
            for (float strength : {0.0f, 1.0f, 1.5f}) {
                SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << " " << devtest::k_phase_names[phase]
                                                << " strength " << strength);
                devtest::Parsed f(ramp_spec(size[0], size[1], devtest::k_phases[phase]));
                ASSERT_EQ(f.rc, 0);
                const DevParams dp = gltest::identity_params(&f.info);
                develop_both(r, f, dp, frame_params(strength, NMODEL_KEEP));
                ASSERT_EQ(r.rc, 0) << r.err;
                // Denoising a smooth frame without noise moves it by less than
                // half a percent of white (half-float levels, the borders).
                EXPECT_LE(max_difference(r.plain, r.denoised), (strength > 0 ? 5e-3 : 1e-3) * dp.exposure_gain);
            }
}

// Gain maps with the vignette correction on: the noise reduction unpacks
// without them and applies the level-2 gain map in the output pass.
TEST_F(nr_plumbing, GainMapsApplyOnceInTheOutput)
{
    NrRun r;
    r.p = p_;
    for (int phase : {0, 3}) {
        SCOPED_TRACE(devtest::k_phase_names[phase]);
        DngbSpec s = ramp_spec(640, 520, devtest::k_phases[phase], 256, 0.5);
        add_vignette(s);
        devtest::Parsed f(s);
        ASSERT_EQ(f.rc, 0);
        ASSERT_EQ(f.info.gain_maps.n_maps, 4);
        DevParams dp = gltest::identity_params(&f.info);
        dp.gain_maps_on = 1;
        {
            PassRecorder rec;
            develop_both(r, f, dp, frame_params(0.0f, NMODEL_KEEP));
            ASSERT_EQ(r.rc, 0) << r.err;
            EXPECT_LE(max_relative(r.plain, r.denoised), 0.005);
            ASSERT_FALSE(rec.passes.empty());
            EXPECT_EQ(rec.passes.back().get("uHasG"), 1);
        }
        // Switched off, neither road applies them.
        dp.gain_maps_on = 0;
        PassRecorder rec;
        develop_both(r, f, dp, frame_params(0.0f, NMODEL_KEEP));
        ASSERT_EQ(r.rc, 0) << r.err;
        EXPECT_LE(max_difference(r.plain, r.denoised), 1e-3);
        EXPECT_EQ(rec.passes.back().get("uHasG"), 0);
    }
}

// The AHD base against the plain AHD development.
TEST_F(nr_plumbing, AhdBaseAgainstThePlainAhd)
{
    NrRun r;
    r.p = p_;
    r.demosaic = CPUDEV_AHD;
    const int sizes[][2] = {{512, 512}, {777, 513}};
    for (const auto &size : sizes)
        for (int phase = 0; phase < 4; phase++)
            for (float strength : {0.0f, 1.0f}) {
                SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << " " << devtest::k_phase_names[phase]
                                                << " strength " << strength);
                devtest::Parsed f(gltest::scene_spec(phase % 2 ? BAYER_ZONE : BAYER_EDGES, size[0], size[1], devtest::k_phases[phase]));
                ASSERT_EQ(f.rc, 0);
                const DevParams dp = gltest::identity_params(&f.info);
                develop_both(r, f, dp, frame_params(strength, NMODEL_KEEP, 1));
                ASSERT_EQ(r.rc, 0) << r.err;
                EXPECT_GE(psnr(r.plain, r.denoised), 45.0);
            }
}

// A constant frame stays constant through A0..A6 and the expansion chain; a
// ramp reduces to its 2 x 2 means at every level (the mirrored wrap
// repeating the last texel of an odd side), which on whole blocks is the
// ramp at the texel centre; the level sizes halve rounding up.
TEST_F(nr_plumbing, PyramidKeepsConstantsAndRamps)
{
    NrRun r;
    r.p = p_;
    const int sizes[][2] = {{512, 512}, {777, 513}};
    for (const auto &size : sizes)
        for (int ramp = 0; ramp < 2; ramp++) {
            SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << (ramp ? " ramp" : " constant"));
            DngbSpec s = ramp_spec(size[0], size[1], devtest::k_phases[0]);
            if (!ramp)
                for (auto &v : s.samples)
                    v = 1200;
            devtest::Parsed f(s);
            ASSERT_EQ(f.rc, 0);
            const DevParams dp = gltest::identity_params(&f.info);
            develop_both(r, f, dp, frame_params(0.0f, NMODEL_KEEP));
            ASSERT_EQ(r.rc, 0) << r.err;
            // The output is the base (identity matrix, gain 1, no correction).
            std::vector<float> level = r.denoised;
            int w = r.w, h = r.h;
            for (int k = 0; k < NR_LEVELS; k++) {
                SCOPED_TRACE(k);
                const int lw = (w + 1) / 2, lh = (h + 1) / 2;
                ASSERT_EQ(r.nr->lw[k], lw);
                ASSERT_EQ(r.nr->lh[k], lh);
                std::vector<float> want((size_t)lw * lh * 4);
                for (int y = 0; y < lh; y++)
                    for (int x = 0; x < lw; x++)
                        for (int c = 0; c < 4; c++) {
                            double sum = 0;
                            for (int j = 0; j < 4; j++) {
                                const int sx = std::min(2 * x + (j & 1), w - 1), sy = std::min(2 * y + (j >> 1), h - 1);
                                sum += level[((size_t)sy * w + sx) * 4 + c];
                            }
                            want[((size_t)y * lw + x) * 4 + c] = (float)(sum / 4);
                        }
                const std::vector<float> got = read_rgba(r.nr->a[k], lw, lh);
                EXPECT_LE(max_difference(want, got), 2e-3);
                if (!ramp) {
                    const float c0 = r.denoised[0];
                    for (size_t i = 0; i < got.size(); i += 4)
                        ASSERT_NEAR(got[i], c0, 1e-3) << i / 4;
                }
                level = got;
                w = lw;
                h = lh;
            }
            if (ramp) {
                // Whole blocks of level k sit on the ramp at their centres.
                for (int k = 0; k < NR_LEVELS; k++) {
                    const int lw = r.nr->lw[k], lh = r.nr->lh[k], step = 2 << k;
                    const std::vector<float> got = read_rgba(r.nr->a[k], lw, lh);
                    for (int y = 0; y < lh; y++)
                        for (int x = 0; x < lw; x++) {
                            if ((x + 1) * step > r.w - 2 || (y + 1) * step > r.h - 2 || x * step < 2 || y * step < 2)
                                continue;
                            // Centre between four base pixels: their mean.
                            const double cx = (x + 0.5) * step - 0.5, cy = (y + 0.5) * step - 0.5;
                            const int x0 = (int)cx, y0 = (int)cy;
                            for (int c = 0; c < 3; c++) {
                                double v = 0;
                                for (int j = 0; j < 4; j++)
                                    v += r.denoised[((size_t)(y0 + (j >> 1)) * r.w + x0 + (j & 1)) * 4 + c];
                                ASSERT_NEAR(got[((size_t)y * lw + x) * 4 + c], v / 4, 2e-3)
                                    << "level " << k << " at " << x << "," << y;
                            }
                        }
                }
            }
        }
    // The expansion chain from a constant C5.
    const std::vector<float> c5((size_t)r.nr->lw[5] * r.nr->lh[5] * 4, 0.375f);
    vxgl.BindTexture(GL_TEXTURE_2D, r.nr->c[5]);
    vxgl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, r.nr->lw[5], r.nr->lh[5], GL_RGBA, GL_FLOAT, c5.data());
    nr_expand_chain(r.nr, 5);
    for (int k = 1; k <= 5; k++) {
        const std::vector<float> got = read_rgba(r.nr->c[k], r.nr->lw[k], r.nr->lh[k]);
        for (size_t i = 0; i < got.size(); i++)
            ASSERT_EQ(got[i], 0.375f) << "C" << k << " " << i;
    }
}

// The output through an asymmetric matrix with negative terms: the same
// colours as the plain path, values below 0 kept only when signed.
TEST_F(nr_plumbing, OutputMatrixAndSignedFloor)
{
    NrRun r;
    r.p = p_;
    devtest::Parsed f(ramp_spec(512, 512, devtest::k_phases[1]));
    ASSERT_EQ(f.rc, 0);
    DevParams dp = gltest::identity_params(&f.info);
    const float m[9] = {1.6f, -4.0f, 0.1f, -0.2f, 1.4f, -0.3f, 0.05f, 0.9f, 0.2f};
    memcpy(dp.matrix, m, sizeof m);
    dp.exposure_gain = 1.5f;
    for (int sign = 0; sign < 2; sign++) {
        SCOPED_TRACE(sign ? "signed" : "clipped");
        r.signed_linear = sign;
        develop_both(r, f, dp, frame_params(0.0f, NMODEL_KEEP));
        ASSERT_EQ(r.rc, 0) << r.err;
        EXPECT_LE(max_difference(r.plain, r.denoised), 2e-3);
        float lowest = 1;
        for (size_t i = 0; i < r.denoised.size(); i += 4)
            lowest = std::fmin(lowest, r.denoised[i]);
        if (sign)
            EXPECT_LT(lowest, -0.05f);
        else
            EXPECT_EQ(lowest, 0.0f);
    }
}

// Data clipped at black runs floor statistics, unclip and the expansion and
// the base gets the correction; data that keeps values below black does
// not. Hot photosites are repaired on P as the plain path's hook repairs Q.
TEST_F(nr_plumbing, FloorAndHotPaths)
{
    NrRun r;
    r.p = p_;
    for (int keep = 0; keep < 2; keep++) {
        SCOPED_TRACE(keep ? "KEEP" : "FLOOR");
        devtest::Parsed f(ramp_spec(640, 520, devtest::k_phases[2], keep ? 256 : 0));
        ASSERT_EQ(f.rc, 0);
        const DevParams dp = gltest::identity_params(&f.info);
        PassRecorder rec;
        develop_both(r, f, dp, frame_params(0.0f, keep ? NMODEL_KEEP : NMODEL_FLOOR));
        ASSERT_EQ(r.rc, 0) << r.err;
        EXPECT_LE(max_difference(r.plain, r.denoised), 1e-3);
        int floor_passes = 0, unclip = 0, base_has_d = -1, expands = 0;
        for (const Pass &pass : rec.passes) {
            floor_passes += pass.program == r.nr->programs[NR_PROG_FLOOR_STATS];
            unclip += pass.program == r.nr->programs[NR_PROG_UNCLIP];
            expands += pass.program == r.nr->programs[NR_PROG_EXPAND];
            if (pass.program == r.nr->programs[NR_PROG_BASE_MHC])
                base_has_d = pass.get("uHasD");
            if (pass.program == r.nr->programs[NR_PROG_UNPACK]) {
                EXPECT_EQ(pass.get("uKeep"), keep);
            }
        }
        EXPECT_EQ(floor_passes, keep ? 0 : 1);
        EXPECT_EQ(unclip, keep ? 0 : 1);
        EXPECT_EQ(expands, keep ? 4 : 7);
        EXPECT_EQ(base_has_d, keep ? 0 : 1);
    }

    // 300 hot photosites (two groups of 256) on a grid away from each other.
    DngbSpec s = ramp_spec(512, 512, devtest::k_phases[0]);
    const devtest::Parsed clean(s);
    std::vector<u32> hot;
    for (int y = 10; y < 500 && hot.size() < 300; y += 20)
        for (int x = 10 + (y / 20) % 2; x < 500 && hot.size() < 300; x += 20) {
            s.samples[(size_t)y * 512 + x] = 4095;
            hot.push_back((u32)x | (u32)y << 16);
        }
    devtest::Parsed f(s);
    ASSERT_EQ(f.rc, 0);
    const DevParams dp = gltest::identity_params(&f.info);
    develop_both(r, clean, dp, frame_params(0.0f, NMODEL_KEEP));
    ASSERT_EQ(r.rc, 0) << r.err;
    const std::vector<float> clean_plain = r.plain;
    PassRecorder rec;
    develop_both(r, f, dp, frame_params(0.0f, NMODEL_KEEP), {hot.data(), (int)hot.size()}, true);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_LE(max_difference(r.plain, r.denoised), 1e-3);
    EXPECT_LE(max_difference(clean_plain, r.denoised), 1e-3) << "the planted photosites are gone";
    int hot_passes = 0;
    for (const Pass &pass : rec.passes)
        if (pass.program == r.nr->programs[NR_PROG_HOT_GATHER_F] ||
            pass.program == r.nr->programs[NR_PROG_HOT_SCATTER_F]) {
            hot_passes++;
            EXPECT_EQ(pass.groups[0], 2u);
        }
    EXPECT_EQ(hot_passes, 2);
}

// Each failure returns -1 with its message, and the next run on the same
// context succeeds and leaves no OpenGL error behind.
TEST_F(nr_plumbing, FailuresLeaveTheContextUsable)
{
    NrRun r;
    r.p = p_;
    devtest::Parsed good(ramp_spec(512, 512, devtest::k_phases[0]));
    devtest::Parsed short_frame(ramp_spec(512, 511, devtest::k_phases[0]));
    ASSERT_EQ(good.rc, 0);
    ASSERT_EQ(short_frame.rc, 0);
    const DevParams dp = gltest::identity_params(&good.info);
    const DevParams dp_short = gltest::identity_params(&short_frame.info);
    NrFrameParams no_slope = frame_params(0.0f, NMODEL_KEEP);
    no_slope.slope_g = 0;
    NrFrameParams nan_slope = frame_params(0.0f, NMODEL_KEEP);
    nan_slope.slope_r = std::nanf("");
    struct Case {
        const char *name;
        const devtest::Parsed *frame;
        const DevParams *params;
        NrFrameParams fp;
        int upload_rc;
        bool gl_error;
        const char *message;
    } cases[] = {
        {"short side", &short_frame, &dp_short, frame_params(0.0f, NMODEL_KEEP), 0, false,
         "noise reduction: bad frame or model (512x511, S 0.0002)"},
        {"slope 0", &good, &dp, no_slope, 0, false, "noise reduction: bad frame or model (512x512, S 0)"},
        {"slope no number", &good, &dp, nan_slope, 0, false,
         "noise reduction: bad frame or model (512x512, S 0.0002)"},
        {"upload", &good, &dp, frame_params(0.0f, NMODEL_KEEP), 3, false, "noise reduction: upload failed (3)"},
        {"GL error", &good, &dp, frame_params(0.0f, NMODEL_KEEP), 0, true, "noise reduction: GL error 0x500"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_upload_rc = c.upload_rc;
        g_upload_gl_error = c.gl_error;
        develop_both(r, *c.frame, *c.params, c.fp);
        g_upload_rc = 0;
        g_upload_gl_error = false;
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.err, c.message);
        develop_both(r, good, dp, frame_params(0.0f, NMODEL_KEEP));
        ASSERT_EQ(r.rc, 0) << r.err;
        EXPECT_LE(max_difference(r.plain, r.denoised), 1e-3);
        EXPECT_EQ(vxgl.GetError(), (GLenum)GL_NO_ERROR);
    }
}

// A pipeline with a half-float linear image: the programs write rgba16f and
// the run matches its plain development at half-float precision.
TEST_F(nr_plumbing, HalfFloatLinearFormat)
{
    char err[256] = "";
    GlPipeline *half = gldev_pipeline_create(0, 1, err, sizeof err);
    ASSERT_NE(half, nullptr) << err;
    {
        NrRun r;
        r.p = half;
        devtest::Parsed f(ramp_spec(640, 520, devtest::k_phases[3]));
        ASSERT_EQ(f.rc, 0);
        const DevParams dp = gltest::identity_params(&f.info);
        for (int ahd = 0; ahd < 2; ahd++) {
            r.demosaic = ahd ? CPUDEV_AHD : CPUDEV_MHC;
            PassRecorder rec;
            develop_both(r, f, dp, frame_params(0.0f, NMODEL_KEEP, ahd));
            ASSERT_EQ(r.rc, 0) << r.err;
            EXPECT_LE(max_difference(r.plain, r.denoised), 2e-3);
            ASSERT_FALSE(rec.passes.empty());
            EXPECT_EQ(rec.passes.back().images[0].second, (GLenum)GL_RGBA16F);
        }
    }
    gldev_pipeline_free(half);
}

// The host contract: every pass's program, work groups and images, one
// barrier after every dispatch, nine stage times with the sync flag, and
// the megabytes of the texture set.
TEST_F(nr_plumbing, HostContract)
{
    NrRun r;
    r.p = p_;
    const int W = 777, H = 513;
    DngbSpec s = ramp_spec(W, H, devtest::k_phases[0], 0, 0.5);
    add_vignette(s);
    devtest::Parsed f(s);
    ASSERT_EQ(f.rc, 0);
    DevParams dp = gltest::identity_params(&f.info);
    dp.gain_maps_on = 1;
    const u32 hot[3] = {100 | 100u << 16, 301 | 200u << 16, 500 | 400u << 16};
    for (int ahd = 0; ahd < 2; ahd++) {
        SCOPED_TRACE(ahd ? "AHD" : "MHC");
        r.demosaic = ahd ? CPUDEV_AHD : CPUDEV_MHC;
        PassRecorder rec;
        develop_both(r, f, dp, frame_params(0.5f, NMODEL_FLOOR, ahd), {hot, 3}, false, 1);
        ASSERT_EQ(r.rc, 0) << r.err;
        NrContext *nr = r.nr;
        const int *lw = nr->lw, *lh = nr->lh;
        const GLuint lin = gldev_linear_texture(p_);
        const GLenum fmt = GL_RGBA32F, half = GL_RGBA16F;
        struct Want {
            GLuint program;
            unsigned gx, gy;
            std::vector<std::pair<GLuint, std::pair<GLuint, GLenum>>> images;
        };
        auto d16 = [](int w, int h) { return std::make_pair((unsigned)(w + 15) / 16, (unsigned)(h + 15) / 16); };
        auto d32 = [](int w, int h) { return std::make_pair((unsigned)(w + 31) / 32, (unsigned)(h + 31) / 32); };
        std::vector<Want> want;
        auto add = [&](GLuint prog, std::pair<unsigned, unsigned> g,
                       std::vector<std::pair<GLuint, std::pair<GLuint, GLenum>>> images) {
            want.push_back({prog, g.first, g.second, images});
        };
        const GLuint *pr = nr->programs;
        add(pr[NR_PROG_UNPACK], d16(W, H), {{0, {nr->p_tex, GL_R32F}}});
        add(pr[NR_PROG_HOT_GATHER_F], {1, 1}, {});
        add(pr[NR_PROG_HOT_SCATTER_F], {1, 1}, {{0, {nr->p_tex, GL_R32F}}});
        add(pr[NR_PROG_GAIN_LEVEL], d16(lw[2], lh[2]), {{0, {nr->gain_level, half}}});
        add(pr[NR_PROG_FLOOR_STATS], {(unsigned)lw[4], (unsigned)lh[4]}, {{1, {nr->floor_stats, half}}});
        add(pr[NR_PROG_UNCLIP], d16(lw[4], lh[4]), {{0, {nr->c[4], half}}});
        for (int k = 4; k >= 2; k--)
            add(pr[NR_PROG_EXPAND], d16(lw[k - 1], lh[k - 1]), {{0, {nr->c[k - 1], half}}});
        if (ahd) {
            add(nr->ahd_programs[NR_AHD_GREEN], d16(W, H), {{0, {nr->ahd_g, GL_R32UI}}});
            add(nr->ahd_programs[NR_AHD_HOMOG], {(unsigned)(W + 15) / 16, (unsigned)(H + 7) / 8},
                {{0, {nr->ahd_h, GL_R32UI}}});
            add(nr->ahd_programs[NR_AHD_DIR], d16(W, H), {{0, {nr->ahd_g0, GL_R32F}}, {1, {nr->ahd_g1, GL_R32F}}});
        }
        add(ahd ? nr->ahd_programs[NR_AHD_BASE] : pr[NR_PROG_BASE_MHC], d32(W, H),
            {{0, {lin, fmt}}, {1, {nr->means[NR_MEANS_BASE4], half}}});
        add(pr[NR_PROG_REDUCE], d16(lw[0], lh[0]), {{0, {nr->a[0], half}}});
        for (int k = 1; k < NR_LEVELS; k++)
            add(pr[NR_PROG_REDUCE], d16(lw[k], lh[k]), {{0, {nr->a[k], half}}});
        for (int n = NR_LEVELS - 1; n >= 1; n--)
            add(nr->colour_programs[NR_COLOUR_LEVEL], d32(lw[n - 1], lh[n - 1]), {{0, {nr->b[n - 1], half}}});
        add(nr->colour_programs[NR_COLOUR_TOP], d32(W, H),
            {{0, {nr->result_tex, fmt}}, {1, {nr->means[NR_MEANS_RESULT4], half}}});
        add(pr[NR_PROG_REDUCE], d16(lw[5], lh[5]), {{0, {nr->means[NR_MEANS_BASE5], half}}});
        add(pr[NR_PROG_REDUCE], d16(lw[5], lh[5]), {{0, {nr->means[NR_MEANS_RESULT5], half}}});
        add(pr[NR_PROG_COMBINE], d16(lw[5], lh[5]), {{0, {nr->c[5], half}}});
        for (int k = 5; k >= 2; k--)
            add(pr[NR_PROG_EXPAND], d16(lw[k - 1], lh[k - 1]), {{0, {nr->c[k - 1], half}}});
        add(pr[NR_PROG_OUTPUT], d16(W, H), {{0, {lin, fmt}}});

        ASSERT_EQ(rec.passes.size(), want.size());
        for (size_t i = 0; i < want.size(); i++) {
            SCOPED_TRACE(i);
            const Pass &got = rec.passes[i];
            EXPECT_NE(want[i].program, 0u);
            EXPECT_EQ(got.program, want[i].program);
            EXPECT_EQ(got.groups[0], want[i].gx);
            EXPECT_EQ(got.groups[1], want[i].gy);
            EXPECT_EQ(got.groups[2], 1u);
            for (const auto &img : want[i].images) {
                auto it = got.images.find(img.first);
                ASSERT_NE(it, got.images.end()) << "image unit " << img.first;
                EXPECT_EQ(it->second.first, img.second.first) << "image unit " << img.first;
                EXPECT_EQ(it->second.second, img.second.second) << "image unit " << img.first;
            }
            const bool gather = got.program == pr[NR_PROG_HOT_GATHER_F];
            const GLbitfield need = gather ? GL_SHADER_STORAGE_BARRIER_BIT
                                           : GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT;
            EXPECT_EQ(got.barrier & need, need);
        }
        // The unclip pass: each colour's noise deviation at black (red and
        // green from their intercepts, blue from green's) and the slopes.
        const NrFrameParams fp = frame_params(0.5f, NMODEL_FLOOR, ahd);
        const double i = fp.intercept > NR_INTERCEPT_FLOOR ? fp.intercept : NR_INTERCEPT_FLOOR;
        const Pass &unclip = rec.passes[5];
        ASSERT_EQ(unclip.program, pr[NR_PROG_UNCLIP]);
        const std::vector<float> sig = {(float)std::sqrt(i * 1.3), (float)std::sqrt(i), (float)std::sqrt(i)};
        const std::vector<float> fs = {fp.slope_r, fp.slope_g, fp.slope_b};
        auto sig_it = unclip.vec3s.find("uSig"), fs_it = unclip.vec3s.find("uFs");
        ASSERT_NE(sig_it, unclip.vec3s.end());
        ASSERT_NE(fs_it, unclip.vec3s.end());
        EXPECT_EQ(sig_it->second, sig);
        EXPECT_EQ(fs_it->second, fs);
        const Pass &base = rec.passes[ahd ? 12 : 9];
        EXPECT_EQ(base.get("uHasD"), 1);
        EXPECT_EQ(rec.passes.back().get("uHasG"), 1);
        EXPECT_EQ(rec.passes.back().get("uHasD"), 1);
        EXPECT_GE(rec.finishes, NR_STAGES);
        for (double t : r.stages)
            EXPECT_GE(t, 0.0);
        // The megabytes are those of the texture set for this size.
        double mb = -1;
        ASSERT_EQ(nr_size_textures(nr, W, H, &mb), 0);
        EXPECT_EQ(r.mb, mb);
        EXPECT_GT(mb, 0.0);
    }
}

}  // namespace
