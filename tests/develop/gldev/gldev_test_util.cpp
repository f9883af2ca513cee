// Helpers of the GLSL pipeline tests.
#include "tests/develop/gldev/gldev_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/develop/cpudev.h"
#include "core/develop/dng_color.h"
#include "core/develop/gldev/gldev_internal.h"
#include "tools/dngbuild/bayer_scene.h"

namespace gltest {

namespace {

// Null while no counter stands. The wrappers below then pass their call on without counting it.
GlCounter *g_counter;
// The entry table as it stood before the wrappers went in. The wrappers must call through this
// copy, since a call through vxgl would come back to the wrapper itself.
GlEntryPoints g_real;

// Takes a negative n for deletions, so live_objects is names made minus names deleted while the
// counter stands. Deleting an object made before the counter takes it below zero.
void count_made(long n)
{
    if (g_counter)
        g_counter->live_objects += n;
}

GLuint APIENTRY create_shader(GLenum type)
{
    GLuint s = g_real.CreateShader(type);
    // A name of 0 means GL made nothing, so a failed creation changes neither count.
    if (s && g_counter) {
        count_made(1);
        g_counter->shaders_made++;
    }
    return s;
}
void APIENTRY delete_shader(GLuint s)
{
    // GL silently ignores the deletion of name 0, so counting it would make live_objects too low.
    if (s)
        count_made(-1);
    g_real.DeleteShader(s);
}
GLuint APIENTRY create_program()
{
    GLuint p = g_real.CreateProgram();
    if (p && g_counter) {
        count_made(1);
        g_counter->programs_made++;
    }
    return p;
}
void APIENTRY delete_program(GLuint p)
{
    if (p)
        count_made(-1);
    g_real.DeleteProgram(p);
}

// Names made and deleted in arrays.
long named(GLsizei n, const GLuint *names)
{
    // Zeros stand for no object and are left out: {5, 0, 7} gives 2.
    long k = 0;
    for (GLsizei i = 0; i < n; i++)
        k += names[i] != 0;
    return k;
}
void APIENTRY gen_buffers(GLsizei n, GLuint *b)
{
    g_real.GenBuffers(n, b);
    // The names are known only once the real call has filled the array, so the count has to follow
    // it.
    count_made(named(n, b));
}
void APIENTRY delete_buffers(GLsizei n, const GLuint *b)
{
    count_made(-named(n, b));
    g_real.DeleteBuffers(n, b);
}
void APIENTRY gen_textures(GLsizei n, GLuint *t)
{
    g_real.GenTextures(n, t);
    count_made(named(n, t));
    if (g_counter)
        g_counter->textures_made += named(n, t);
}
void APIENTRY delete_textures(GLsizei n, const GLuint *t)
{
    count_made(-named(n, t));
    g_real.DeleteTextures(n, t);
}
void APIENTRY gen_vertex_arrays(GLsizei n, GLuint *a)
{
    g_real.GenVertexArrays(n, a);
    count_made(named(n, a));
    // Injects one GL error on request. The flag is cleared first, so a later call succeeds again.
    // The arrays are already made and counted, and the error stays pending until glGetError reads
    // it, so the caller meets a failure while it holds live objects.
    if (g_counter && g_counter->error_in_vertex_arrays) {
        g_counter->error_in_vertex_arrays = false;
        g_real.BindBuffer(0xDEAD, 0);  // GL_INVALID_ENUM
    }
}
void APIENTRY delete_vertex_arrays(GLsizei n, const GLuint *a)
{
    count_made(-named(n, a));
    g_real.DeleteVertexArrays(n, a);
}
void APIENTRY gen_framebuffers(GLsizei n, GLuint *f)
{
    g_real.GenFramebuffers(n, f);
    count_made(named(n, f));
}
void APIENTRY delete_framebuffers(GLsizei n, const GLuint *f)
{
    count_made(-named(n, f));
    g_real.DeleteFramebuffers(n, f);
}
void APIENTRY tex_storage_2d(GLenum target, GLsizei levels, GLenum format, GLsizei w, GLsizei h)
{
    if (g_counter)
        g_counter->tex_storage++;
    g_real.TexStorage2D(target, levels, format, w, h);
}
void APIENTRY tex_sub_image_2d(GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h, GLenum format,
                               GLenum type, const void *pixels)
{
    if (g_counter)
        g_counter->tex_sub_image++;
    g_real.TexSubImage2D(target, level, x, y, w, h, format, type, pixels);
}
// Gives the glGetIntegerv name that tells which buffer is bound to a target, or 0 for a target not
// listed here.
GLenum binding_of(GLenum target)
{
    switch (target) {
    case GL_SHADER_STORAGE_BUFFER: return GL_SHADER_STORAGE_BUFFER_BINDING;
    case GL_ARRAY_BUFFER: return GL_ARRAY_BUFFER_BINDING;
    case GL_PIXEL_PACK_BUFFER: return GL_PIXEL_PACK_BUFFER_BINDING;
    case GL_PIXEL_UNPACK_BUFFER: return GL_PIXEL_UNPACK_BUFFER_BINDING;
    default: return 0;
    }
}
void APIENTRY wrap_buffer_data(GLenum target, GLsizeiptr size, const void *data, GLenum usage)
{
    if (g_counter) {
        // glBufferData names a target, not a buffer, so the bound name is asked for to keep one
        // count per buffer. With an unlisted target the count goes to key 0.
        GLint bound = 0;
        if (GLenum b = binding_of(target))
            g_real.GetIntegerv(b, &bound);
        g_counter->buffer_data[(unsigned)bound]++;
    }
    g_real.BufferData(target, size, data, usage);
}
void APIENTRY wrap_buffer_sub_data(GLenum target, GLintptr offset, GLsizeiptr size, const void *data)
{
    if (g_counter)
        g_counter->buffer_sub_data++;
    g_real.BufferSubData(target, offset, size, data);
}
void APIENTRY dispatch_compute(GLuint x, GLuint y, GLuint z)
{
    if (g_counter) {
        g_counter->dispatches++;
        g_counter->groups.push_back({x, y, z});
    }
    g_real.DispatchCompute(x, y, z);
}

}  // namespace

// Swaps the wrappers into the global table for the lifetime of the object. The table must be
// loaded before this point, because the copy taken here is what the wrappers call.
GlCounter::GlCounter()
{
    // A second counter would copy the wrappers into g_real, and each wrapper would then call
    // itself without end.
    EXPECT_EQ(g_counter, nullptr) << "one GlCounter at a time";
    g_real = vxgl;
    g_counter = this;
    vxgl.CreateShader = create_shader;
    vxgl.DeleteShader = delete_shader;
    vxgl.CreateProgram = create_program;
    vxgl.DeleteProgram = delete_program;
    vxgl.GenBuffers = gen_buffers;
    vxgl.DeleteBuffers = delete_buffers;
    vxgl.GenTextures = gen_textures;
    vxgl.DeleteTextures = delete_textures;
    vxgl.GenVertexArrays = gen_vertex_arrays;
    vxgl.DeleteVertexArrays = delete_vertex_arrays;
    vxgl.GenFramebuffers = gen_framebuffers;
    vxgl.DeleteFramebuffers = delete_framebuffers;
    vxgl.TexStorage2D = tex_storage_2d;
    vxgl.TexSubImage2D = tex_sub_image_2d;
    vxgl.BufferData = wrap_buffer_data;
    vxgl.BufferSubData = wrap_buffer_sub_data;
    vxgl.DispatchCompute = dispatch_compute;
}

GlCounter::~GlCounter()
{
    // Puts the whole table back, so a change made to another entry while the counter stood is
    // undone as well.
    vxgl = g_real;
    g_counter = nullptr;
}

void PipelineTest::SetUp()
{
    vxtest::GlTest::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check a pipeline
    // would be created in a skipped test.
    if (IsSkipped())
        return;
    char err[256] = "";
    p_ = gldev_pipeline_create(1, 1, err, sizeof err);
    ASSERT_NE(p_, nullptr) << err;
}

void PipelineTest::TearDown()
{
    gldev_pipeline_free(p_);
}

int read_q_hook(void *user, unsigned texture, int width, int height)
{
    GpuQ *r = (GpuQ *)user;
    r->width = width;
    r->height = height;
    // The fill lies above 65535, so a texel the read leaves unwritten cannot pass for a 16-bit
    // code.
    r->q.assign((size_t)width * height, 0xDEADBEEFu);
    return gldev_read_texture(texture, GL_RED_INTEGER, GL_UNSIGNED_INT, width, height, r->q.data());
}

GpuQ gpu_develop(GlPipeline *p, const DngInfo *info, const DevParams &params)
{
    GpuQ r;
    // The hook holds a pointer to the local r, so it is taken off again before returning. If the
    // develop fails before the hook runs, q stays empty and max_difference reports -1 against a
    // non-empty processor result.
    gldev_set_unpack_hook(p, read_q_hook, &r);
    r.develop_rc = gldev_develop(p, info, &params, CPUDEV_MHC);
    gldev_set_unpack_hook(p, nullptr, nullptr);
    return r;
}

GpuQ gpu_unpack(GlPipeline *p, const void *base, const DngInfo *info, const DevParams &params)
{
    const int up = gldev_upload_raw(p, base, info);
    GpuQ r;
    if (up == 0)
        r = gpu_develop(p, info, params);
    // Set last because gpu_develop's result replaces the whole of r. After a refused upload
    // nothing is developed and develop_rc keeps its initial value.
    r.upload_rc = up;
    return r;
}

std::vector<uint16_t> cpu_unpack(const DngInfo *info, const std::vector<uint16_t> &samples, const DevParams &params,
                                 int *rc)
{
    // The output covers the active area, not the full frame, to match the Q read from the card.
    u32 w = 0, h = 0;
    dng_active_size(info, &w, &h);
    std::vector<uint16_t> out((size_t)w * h);
    *rc = cpudev_linearize(info, samples.data(), &params, out.data());
    return out;
}

long max_difference(const std::vector<uint32_t> &gpu, const std::vector<uint16_t> &cpu)
{
    // Keeps a size mismatch apart from a true difference of 0, which is why callers check for at
    // least 0 as well as for the upper limit.
    if (gpu.size() != cpu.size())
        return -1;
    long worst = 0;
    for (size_t i = 0; i < gpu.size(); i++) {
        const long d = labs((long)gpu[i] - (long)cpu[i]);
        worst = d > worst ? d : worst;
    }
    return worst;
}

DevParams params_for(const DngInfo *info)
{
    DevParams p;
    dng_color_compute(info, 0.0f, 1.0f, nullptr, &p);
    return p;
}

// Collects both ends of one develop: Q through the hook while it runs, and the linear result, four
// floats per pixel, after it succeeds.
GpuFrame gpu_frame(GlPipeline *p, const DngInfo *info, const DevParams &params, int demosaic)
{
    GpuFrame f;
    gldev_set_unpack_hook(p, read_q_hook, &f.q);
    f.rc = gldev_develop(p, info, &params, demosaic);
    gldev_set_unpack_hook(p, nullptr, nullptr);
    if (f.rc == 0) {
        int w = 0, h = 0;
        gldev_active_size(p, &w, &h);
        // A float left unwritten stays NaN, which linear_codes turns into a value no 16-bit code
        // equals.
        f.linear.assign((size_t)w * h * 4, std::nanf(""));
        f.read_rc = gldev_read_linear(p, f.linear.data());
    }
    return f;
}

const int32_t *lab_table()
{
    // Built on first use and kept until the program ends, so the pointer handed out stays valid.
    // The C buffer is copied and freed here.
    static const std::vector<int32_t> table = [] {
        int32_t *t = cpudev_lab_table();
        std::vector<int32_t> v(t, t + 3 * CPUDEV_LAB_ENTRIES);
        free(t);
        return v;
    }();
    return table.data();
}

std::vector<uint16_t> cpu_demosaic(const std::vector<uint32_t> &q, int width, int height, const uint8_t cfa[4],
                                   int demosaic, const DevParams &params, int *rc)
{
    // Mirrors about the last sample without repeating it: with n = 5, index 5 reads 3 and index 8
    // reads 0. Since 2 * (n - 1) is even, the parity of the index is kept and each sample stays on
    // its CFA colour.
    auto unfold = [](int i, int n) { return i < n ? i : 2 * (n - 1) - i; };
    // A side below CPUDEV_MIN_SIDE is extended to 2n - 1, the furthest the mirror reaches before
    // it would go below index 0. A side of 5 becomes 9.
    const int uw = width < CPUDEV_MIN_SIDE ? 2 * width - 1 : width;
    const int uh = height < CPUDEV_MIN_SIDE ? 2 * height - 1 : height;
    std::vector<uint16_t> in((size_t)uw * uh);
    for (int y = 0; y < uh; y++)
        for (int x = 0; x < uw; x++)
            in[(size_t)y * uw + x] = (uint16_t)q[(size_t)unfold(y, height) * width + unfold(x, width)];
    AhdParams ahd;
    ahd.lab = lab_table();
    cpudev_lab_matrix(&params, &ahd);
    std::vector<uint16_t> rgb((size_t)uw * uh * 3);
    *rc = cpudev_demosaic(cfa, demosaic, in.data(), uw, uh, &ahd, rgb.data());
    std::vector<uint16_t> out((size_t)width * height * 3);
    // Cuts the mirrored columns and rows off again. Rows are uw pixels apart in rgb but width
    // apart in out.
    for (int y = 0; y < height; y++)
        memcpy(&out[(size_t)y * width * 3], &rgb[(size_t)y * uw * 3], (size_t)width * 3 * sizeof(uint16_t));
    return out;
}

const char *scene_name(int scene)
{
    // BAYER_SMOOTH and above stand for the random frame here, the same split as in scene_spec.
    return scene < BAYER_SMOOTH ? bayer_scene_name(scene) : "random";
}

DngbSpec scene_spec(int scene, int width, int height, const uint8_t cfa[4])
{
    if (scene < BAYER_SMOOTH) {
        BayerRaw r;
        memcpy(r.cfa, cfa, 4);
        return bayer_dng(scene, width, height, r);
    }
    DngbSpec s;
    s.width = (uint32_t)width;
    s.height = (uint32_t)height;
    s.bits = 16;
    s.black_level = {0};
    s.white_level = 65535;
    s.as_shot_neutral = {1, 1, 1};
    s.cfa_pattern.assign(cfa, cfa + 4);
    s.samples.resize((size_t)width * height);
    // The seed comes from the arguments alone, so a failing frame can be made again. An 8 x 8
    // frame whose pattern starts 0, 1 gives 12345 + 256 + 0 + 1 = 12602.
    uint32_t x = 12345u + (uint32_t)(width * 31 + height) + cfa[0] * 7u + cfa[1];
    for (size_t i = 0; i < s.samples.size(); i++) {
        x = x * 1664525u + 1013904223u;
        // The low bits of a generator modulo 2^32 repeat after short periods, so they are dropped.
        // The test for 11 comes first: 22 gives 65535, 26 gives 0, and 143, divisible by both,
        // gives 65535.
        const uint32_t r = x >> 8;
        // Runs of the extremes among uniform samples.
        s.samples[i] = (uint16_t)(r % 11 == 0 ? 65535 : r % 13 == 0 ? 0 : r & 0xffff);
    }
    return s;
}

// Replaces just the matrix and the exposure gain. The white-balance multipliers remain those
// computed from the frame.
DevParams identity_params(const DngInfo *info)
{
    DevParams p = params_for(info);
    // Indices 0, 4 and 8 are the diagonal of the 3 x 3 matrix.
    for (int i = 0; i < 9; i++)
        p.matrix[i] = i % 4 == 0 ? 1.0f : 0.0f;
    p.exposure_gain = 1.0f;
    return p;
}

GpuFrame upload_and_develop(GlPipeline *p, const devtest::Parsed &f, const DevParams &params, int demosaic)
{
    // After a refused upload the frame goes back with its initial values and no develop is tried.
    if (gldev_upload_raw(p, f.file.data(), &f.info) != 0)
        return GpuFrame();
    return gpu_frame(p, &f.info, params, demosaic);
}

void expect_codes(const std::vector<long> &codes, const std::vector<uint16_t> &cpu, int width)
{
    ASSERT_EQ(codes.size(), cpu.size());
    long differing = 0;
    size_t first = 0;
    for (size_t i = 0; i < codes.size(); i++) {
        // The count rises only on a mismatch, and its old value of 0 marks the first one.
        if (codes[i] != (long)cpu[i] && differing++ == 0)
            first = i;
    }
    // Three codes make a pixel: at width 2, index 10 is pixel 3, so x 1, y 1, channel 1. The
    // message is built only on failure, so empty vectors are never indexed.
    const size_t px = first / 3;
    EXPECT_EQ(differing, 0) << "first at x " << px % width << " y " << px / width << " channel " << first % 3
                            << ": card " << codes[first] << ", processor " << cpu[first];
}

std::vector<long> linear_codes(const std::vector<float> &linear)
{
    // Four floats per pixel become three codes and the fourth channel is dropped: output 4 reads
    // linear[5].
    std::vector<long> out(linear.size() / 4 * 3);
    for (size_t i = 0; i < out.size(); i++) {
        // Rounds to the nearest code, so 0.5 gives 32768. Nothing is clamped: 2.0 gives 131070 and
        // shows as a mismatch instead of passing for white.
        const double v = std::floor((double)linear[i / 3 * 4 + i % 3] * 65535.0 + 0.5);
        // No code at all for values that are no number or far out of range.
        out[i] = std::isfinite(v) && std::fabs(v) < 1e9 ? (long)v : -1000000000L;
    }
    return out;
}

// Scale multiplies the slopes and intercepts together and leaves strength alone; a scale of 10
// makes slope_r 3e-3.
NrFrameParams nr_frame_params(float strength, int black_kind, int ahd, double scale)
{
    NrFrameParams fp;
    // Fields not set below are therefore zero rather than indeterminate.
    memset(&fp, 0, sizeof fp);
    fp.valid = 1;
    fp.slope_r = (float)(scale * 3e-4);
    fp.slope_g = (float)(scale * 2e-4);
    fp.slope_b = (float)(scale * 1.6e-4);
    fp.intercept = (float)(scale * 2e-6);
    fp.intercept_r = fp.intercept_b = (float)(scale * 2.6e-6);
    fp.strength = strength;
    fp.black_kind = black_kind;
    fp.mix = 1;
    fp.colour_programs = 1;
    fp.ahd = (u32)ahd;
    return fp;
}

}  // namespace gltest
