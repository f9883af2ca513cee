// The Y'CbCr converter on the graphics card: program build from the head, the
// input text and the main text, per-slot buffers, LUT textures uploaded when
// the LUT's identity changes, dispatch, copies, fences and the light
// reduction.
#include "encoders/yuv/yuv_gpu.h"

#include <cstdlib>
#include <cstring>

#include "core/base/vx_base.h"
#include "core/develop/cube_lut.h"
#include "core/develop/gldev/gl_shader.h"
#include "core/develop/gpu/gl_functions.h"

uint32_t yuvgpu_lut_uploads;

namespace
{

// Work-group size; the light reduction keeps one entry per invocation.
constexpr int GROUP_W = 16, GROUP_H = 8;
static_assert(GROUP_W * GROUP_H == 128, "the shader's shared arrays hold 128 entries");
// The 1D table as a 2D texture of this many texels a row.
constexpr int LUT_1D_ROW = 1024;
// One wait step on a fence: 1 second in nanoseconds.
constexpr GLuint64 WAIT_STEP_NS = 1000000000ull;

const char HEAD[] = "#version 430\nlayout(local_size_x = 16, local_size_y = 8) in;\nuniform float uInv;\n";

void clear_errors()
{
    // Bounded: a lost context may keep reporting.
    for (int i = 0; i < 64 && vxgl.GetError() != GL_NO_ERROR; i++) {
    }
}

GLuint build_program(int hdr, char *err, int errlen)
{
    char *input = gldev_shader_text(hdr ? "yuvgpu_hdr.glsl" : "yuvgpu_sdr.glsl", err, errlen);
    char *main_text = input ? gldev_shader_text("yuvgpu.comp", err, errlen) : nullptr;
    GLuint program = 0;
    if (input && main_text) {
        const char *parts[3] = {HEAD, input, main_text};
        char log[GLDEV_LOG_CHARS + 1] = "";
        GldevBuildStage stage = GLDEV_BUILD_COMPILE;
        program = gldev_compute_from_parts(parts, nullptr, 3, &stage, log, sizeof log);
        if (!program && stage == GLDEV_BUILD_COMPILE)
            vx_err(err, errlen, "yuvgpu: shader: %s", log);
        else if (!program)
            vx_err(err, errlen, "yuvgpu: program not linked");
    }
    free(input);
    free(main_text);
    return program;
}

GLuint make_buffer(GLenum target, int64_t bytes, GLenum usage)
{
    GLuint b = 0;
    vxgl.GenBuffers(1, &b);
    vxgl.BindBuffer(target, b);
    vxgl.BufferData(target, (GLsizeiptr)bytes, nullptr, usage);
    vxgl.BindBuffer(target, 0);
    return b;
}

void set_i(GLuint p, const char *name, int v)
{
    vxgl.Uniform1i(vxgl.GetUniformLocation(p, name), v);
}

void set_f(GLuint p, const char *name, float v)
{
    vxgl.Uniform1f(vxgl.GetUniformLocation(p, name), v);
}

void set_uniforms(const YuvGpu *g)
{
    const YuvParams &q = g->params;
    GLuint p = g->program;
    vxgl.UseProgram(p);
    set_i(p, "uW", g->width);
    set_i(p, "uH", g->height);
    set_i(p, "uP010", q.ten_bit);
    set_i(p, "uMeas", g->measure);
    set_f(p, "uInv", q.input_scale);
    set_f(p, "uKr", q.kr);
    set_f(p, "uKg", q.kg);
    set_f(p, "uKb", q.kb);
    set_f(p, "uCb", q.cb_scale);
    set_f(p, "uCr", q.cr_scale);
    set_f(p, "uYo", q.y_offset);
    set_f(p, "uYs", q.y_range);
    set_f(p, "uCo", q.c_offset);
    set_f(p, "uCs", q.c_range);
    set_f(p, "uMax", q.max_code);
    if (q.transfer != YUV_SDR) {
        set_i(p, "uTf", q.transfer);
        set_f(p, "uScale", q.scale);
        set_f(p, "uKnee", q.knee_start);
        set_f(p, "uKw", q.knee_end);
        set_f(p, "uPeak", q.peak);
        set_i(p, "uLut1", 0);
        set_i(p, "uLut3", 1);
    }
    vxgl.UseProgram(0);
}

// A float RGB texture of the table: nearest filtering, one level.
GLuint make_table(GLenum target, int w, int h, int d, const float *rgb)
{
    GLuint t = 0;
    vxgl.GenTextures(1, &t);
    vxgl.BindTexture(target, t);
    vxgl.TexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    vxgl.TexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    vxgl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (target == GL_TEXTURE_3D) {
        vxgl.TexStorage3D(target, 1, GL_RGB32F, w, h, d);
        vxgl.TexSubImage3D(target, 0, 0, 0, 0, w, h, d, GL_RGB, GL_FLOAT, rgb);
    } else {
        vxgl.TexStorage2D(target, 1, GL_RGB32F, w, h);
        vxgl.TexSubImage2D(target, 0, 0, 0, w, h, GL_RGB, GL_FLOAT, rgb);
    }
    vxgl.BindTexture(target, 0);
    return t;
}

// Uploads the LUT's tables unless its identity is the one uploaded last:
// 0, or -1 on an OpenGL error or a failed allocation.
int upload_lut(YuvGpu *g)
{
    const CubeLut *lut = g->params.lut;
    if (g->params.transfer == YUV_SDR || !lut || (lut->size_1d < 2 && lut->size_3d < 2)) {
        g->lut_mode = 0;
        return 0;
    }
    if (lut->identity && lut->identity == g->lut_identity)
        return 0;
    vxgl.DeleteTextures(1, &g->lut_1d);
    vxgl.DeleteTextures(1, &g->lut_3d);
    g->lut_1d = g->lut_3d = 0;
    g->lut_mode = 0;
    g->lut_identity = 0;
    clear_errors();
    int mode = 0;
    if (lut->size_1d >= 2 && lut->table_1d) {
        int n = lut->size_1d, w = n < LUT_1D_ROW ? n : LUT_1D_ROW, h = (n + LUT_1D_ROW - 1) / LUT_1D_ROW;
        // The missing tail entries of the last row are zero.
        float *rows = (float *)calloc((size_t)w * h * 3, sizeof(float));
        if (!rows)
            return -1;
        memcpy(rows, lut->table_1d, (size_t)n * 3 * sizeof(float));
        g->lut_1d = make_table(GL_TEXTURE_2D, w, h, 1, rows);
        free(rows);
        g->lut_n1 = n;
        for (int k = 0; k < 3; k++) {
            g->lut_1d_min[k] = lut->domain_1d_min[k];
            g->lut_1d_max[k] = lut->domain_1d_max[k];
        }
        g->lut_1d_min[3] = 0;
        g->lut_1d_max[3] = 1;
        mode |= 1;
    }
    if (lut->size_3d >= 2 && lut->table_3d) {
        int n = lut->size_3d;
        g->lut_3d = make_table(GL_TEXTURE_3D, n, n, n, lut->table_3d);
        g->lut_n3 = n;
        for (int k = 0; k < 3; k++) {
            g->lut_3d_min[k] = lut->domain_3d_min[k];
            g->lut_3d_max[k] = lut->domain_3d_max[k];
        }
        g->lut_3d_min[3] = 0;
        g->lut_3d_max[3] = 1;
        mode |= 2;
    }
    if (vxgl.GetError() != GL_NO_ERROR)
        return -1;
    g->lut_mode = mode;
    g->lut_identity = lut->identity;
    yuvgpu_lut_uploads++;
    return 0;
}

bool good_slot(const YuvGpu *g, int slot)
{
    return g && slot >= 0 && slot < g->slots;
}

void unmap(YuvGpuSlot *s)
{
    if (!s->mapping)
        return;
    vxgl.BindBuffer(GL_PIXEL_PACK_BUFFER, s->readback);
    vxgl.UnmapBuffer(GL_PIXEL_PACK_BUFFER);
    vxgl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    s->mapping = nullptr;
}

} // namespace

YuvGpu *yuvgpu_create(int width, int height, const YuvParams *params, int slots, char *err, int errlen)
{
    // The output buffer must fit one storage block of the card.
    GLint64 max_block = 0;
    vxgl.GetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &max_block);
    int ten = params ? params->ten_bit : 0;
    if (!params || width < 1 || height < 1 || width % 4 != 0 || slots < 1 || slots > YUVGPU_MAX_SLOTS ||
        yuv_frame_bytes(ten, width, height) > (int64_t)max_block) {
        vx_err(err, errlen, "yuvgpu: size %dx%d (width must be a multiple of 4) or slots %d", width, height,
               slots);
        return nullptr;
    }
    YuvGpu *g = (YuvGpu *)calloc(1, sizeof *g);
    if (!g) {
        vx_err(err, errlen, "out of memory");
        return nullptr;
    }
    g->width = width;
    g->height = height;
    g->slots = slots;
    g->groups_x = (width / 4 + GROUP_W - 1) / GROUP_W;
    g->groups_y = ((height + 1) / 2 + GROUP_H - 1) / GROUP_H;
    g->params = *params;
    g->measure = params->transfer == YUV_PQ;
    g->frame_bytes = yuv_frame_bytes(ten, width, height);
    clear_errors();
    g->program = build_program(params->transfer != YUV_SDR, err, errlen);
    if (!g->program) {
        yuvgpu_free(g);
        return nullptr;
    }
    const int64_t light_bytes = (int64_t)g->groups_x * g->groups_y * 8;
    for (int i = 0; i < slots; i++) {
        YuvGpuSlot *s = &g->slot[i];
        s->output = make_buffer(GL_SHADER_STORAGE_BUFFER, g->frame_bytes, GL_DYNAMIC_COPY);
        s->readback = make_buffer(GL_PIXEL_PACK_BUFFER, g->frame_bytes, GL_STREAM_READ);
        s->light = make_buffer(GL_SHADER_STORAGE_BUFFER, light_bytes, GL_DYNAMIC_COPY);
        s->light_readback = make_buffer(GL_PIXEL_PACK_BUFFER, light_bytes, GL_STREAM_READ);
    }
    set_uniforms(g);
    if (upload_lut(g) != 0) {
        vx_err(err, errlen, "yuvgpu: LUT tables not loaded");
        yuvgpu_free(g);
        return nullptr;
    }
    if (vxgl.GetError() != GL_NO_ERROR) {
        vx_err(err, errlen, "yuvgpu: GL error at setup");
        yuvgpu_free(g);
        return nullptr;
    }
    return g;
}

int yuvgpu_submit(YuvGpu *g, int slot, uint32_t texture)
{
    if (!good_slot(g, slot) || texture == 0)
        return -1;
    clear_errors();
    YuvGpuSlot *s = &g->slot[slot];
    unmap(s);
    if (upload_lut(g) != 0)
        return -1;
    const bool hdr = g->params.transfer != YUV_SDR;
    GLuint p = g->program;
    vxgl.UseProgram(p);
    vxgl.BindImageTexture(0, texture, 0, GL_FALSE, 0, GL_READ_ONLY, hdr ? GL_RGBA32F : GL_RGBA16UI);
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, s->output);
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, s->light);
    if (hdr) {
        set_i(p, "uLutMode", g->lut_mode);
        if (g->lut_mode) {
            vxgl.Uniform4f(vxgl.GetUniformLocation(p, "uLutN"), (float)g->lut_n1, (float)g->lut_n3, 0, 0);
            vxgl.Uniform4fv(vxgl.GetUniformLocation(p, "uLut1Min"), 1, g->lut_1d_min);
            vxgl.Uniform4fv(vxgl.GetUniformLocation(p, "uLut1Max"), 1, g->lut_1d_max);
            vxgl.Uniform4fv(vxgl.GetUniformLocation(p, "uLut3Min"), 1, g->lut_3d_min);
            vxgl.Uniform4fv(vxgl.GetUniformLocation(p, "uLut3Max"), 1, g->lut_3d_max);
            vxgl.ActiveTexture(GL_TEXTURE0);
            vxgl.BindTexture(GL_TEXTURE_2D, g->lut_1d);
            vxgl.ActiveTexture(GL_TEXTURE1);
            vxgl.BindTexture(GL_TEXTURE_3D, g->lut_3d);
            vxgl.ActiveTexture(GL_TEXTURE0);
        }
    }
    vxgl.DispatchCompute((GLuint)g->groups_x, (GLuint)g->groups_y, 1);
    vxgl.MemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    if (!g->gpu_only) {
        vxgl.BindBuffer(GL_COPY_READ_BUFFER, s->output);
        vxgl.BindBuffer(GL_COPY_WRITE_BUFFER, s->readback);
        vxgl.CopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0, (GLsizeiptr)g->frame_bytes);
    }
    if (g->measure) {
        vxgl.BindBuffer(GL_COPY_READ_BUFFER, s->light);
        vxgl.BindBuffer(GL_COPY_WRITE_BUFFER, s->light_readback);
        vxgl.CopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0,
                               (GLsizeiptr)g->groups_x * g->groups_y * 8);
    }
    vxgl.BindBuffer(GL_COPY_READ_BUFFER, 0);
    vxgl.BindBuffer(GL_COPY_WRITE_BUFFER, 0);
    if (s->fence)
        vxgl.DeleteSync((GLsync)s->fence);
    s->fence = vxgl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    vxgl.Flush();
    vxgl.UseProgram(0);
    return vxgl.GetError() == GL_NO_ERROR && s->fence ? 0 : -1;
}

int yuvgpu_wait(YuvGpu *g, int slot)
{
    if (!good_slot(g, slot) || !g->slot[slot].fence)
        return -1;
    YuvGpuSlot *s = &g->slot[slot];
    // Keep waiting only while the fence times out: a failed wait (a lost
    // context, a broken fence) would otherwise loop for ever.
    GLenum r;
    do {
        r = vxgl.ClientWaitSync((GLsync)s->fence, GL_SYNC_FLUSH_COMMANDS_BIT, WAIT_STEP_NS);
    } while (r == GL_TIMEOUT_EXPIRED);
    vxgl.DeleteSync((GLsync)s->fence);
    s->fence = nullptr;
    if (r != GL_ALREADY_SIGNALED && r != GL_CONDITION_SATISFIED)
        return -1;
    g->light_max = g->light_average = 0;
    if (g->measure) {
        const int64_t groups = (int64_t)g->groups_x * g->groups_y;
        vxgl.BindBuffer(GL_PIXEL_PACK_BUFFER, s->light_readback);
        const float *v = (const float *)vxgl.MapBufferRange(GL_PIXEL_PACK_BUFFER, 0, (GLsizeiptr)(groups * 8),
                                                            GL_MAP_READ_BIT);
        if (!v) {
            vxgl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
            return -1;
        }
        double mx = 0, sum = 0;
        for (int64_t i = 0; i < groups; i++) {
            if (v[2 * i] > mx)
                mx = v[2 * i];
            sum += v[2 * i + 1];
        }
        vxgl.UnmapBuffer(GL_PIXEL_PACK_BUFFER);
        vxgl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        g->light_max = mx;
        g->light_average = sum / ((double)g->width * g->height);
    }
    return 0;
}

const uint8_t *yuvgpu_map_output(YuvGpu *g, int slot)
{
    if (!good_slot(g, slot) || g->gpu_only)
        return nullptr;
    YuvGpuSlot *s = &g->slot[slot];
    if (s->mapping)
        return s->mapping;
    if (yuvgpu_wait(g, slot) != 0)
        return nullptr;
    vxgl.BindBuffer(GL_PIXEL_PACK_BUFFER, s->readback);
    s->mapping = (const uint8_t *)vxgl.MapBufferRange(GL_PIXEL_PACK_BUFFER, 0, (GLsizeiptr)g->frame_bytes,
                                                      GL_MAP_READ_BIT);
    vxgl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    return s->mapping;
}

int yuvgpu_set_readback(YuvGpu *g, int readback)
{
    if (!g)
        return 0;
    g->gpu_only = !readback;
    return g->gpu_only;
}

uint32_t yuvgpu_output_buffer(const YuvGpu *g, int slot)
{
    return good_slot(g, slot) ? g->slot[slot].output : 0;
}

void yuvgpu_light_level(const YuvGpu *g, double *max, double *average)
{
    if (max)
        *max = g ? g->light_max : 0;
    if (average)
        *average = g ? g->light_average : 0;
}

void yuvgpu_free(YuvGpu *g)
{
    if (!g)
        return;
    for (int i = 0; i < g->slots; i++) {
        YuvGpuSlot *s = &g->slot[i];
        unmap(s);
        if (s->fence)
            vxgl.DeleteSync((GLsync)s->fence);
        GLuint b[4] = {s->output, s->readback, s->light, s->light_readback};
        vxgl.DeleteBuffers(4, b);
    }
    if (g->program)
        vxgl.DeleteProgram(g->program);
    vxgl.DeleteTextures(1, &g->lut_1d);
    vxgl.DeleteTextures(1, &g->lut_3d);
    free(g);
}
