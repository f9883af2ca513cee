// Hand-over of the output: pack buffers (layout, top row first, checked by
// ffprobe on a PPM dump), slot textures read as rgba16ui images by a compute
// program, the draw into a caller's framebuffer, 64 slots in turn, pack
// buffers re-made when the usage changes, and slots out of range.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/develop/cpudev.h"
#include "core/develop/gldev/gl_shader.h"
#include "core/develop/gldev/gldev_internal.h"
#include "tests/develop/gldev/gl_output_util.h"
#include "tests/develop/gldev/gldev_test_util.h"
#include "tests/support/test_util.h"

namespace {

using gltest::Picture;

class gl_output_handover : public gltest::PipelineTest {};

// A picture whose rows and columns can be told apart: codes of
// (x, y, x + y) x 257 as values.
Picture grid(int w, int h)
{
    return gltest::make_picture(w, h, [](int x, int y, float out[3]) {
        out[0] = x * 257 / 65535.0f;
        out[1] = y * 257 / 65535.0f;
        out[2] = (x + y) * 257 / 65535.0f;
    });
}

bool grid_ok(const std::vector<uint16_t> &codes, int w, int h)
{
    if (codes.size() != (size_t)w * h * 3)
        return false;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const uint16_t *c = &codes[3 * ((size_t)y * w + x)];
            if (c[0] != x * 257 || c[1] != y * 257 || c[2] != (x + y) * 257)
                return false;
        }
    return true;
}

}  // namespace

TEST_F(gl_output_handover, PackBufferRowsTopFirst)
{
    const int w = 37, h = 19;
    ASSERT_EQ(gltest::load_picture(p_, grid(w, h), gltest::plain_params(w, h)), 0);
    ASSERT_EQ(gldev_output_to_pack_buffer(p_, 0, w, h, GLDEV_OUT_LOG, 0, 1.0f), 0);
    const uint16_t *px = gldev_map_pack_buffer(p_, 0);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(gldev_map_pack_buffer(p_, 0), px);  // mapped once
    const std::vector<uint16_t> codes(px, px + (size_t)w * h * 3);
    EXPECT_TRUE(grid_ok(codes, w, h));
    EXPECT_EQ(p_->pack_bytes, (u64)w * h * 6 + 4);

    // As a 16-bit PPM: ffprobe reads rgb48be of W x H, and ffmpeg's first
    // row is the picture's top.
    vxtest::TempDir dir;
    const std::string path = dir.file("pack.ppm"), row = dir.file("row.raw");
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n65535\n";
    for (uint16_t c : codes) {
        ppm += (char)(c >> 8);
        ppm += (char)(c & 0xFF);
    }
    ASSERT_TRUE(vxtest::write_file(path, ppm.data(), ppm.size()));
    std::string probe;
    ASSERT_EQ(vxtest::run("command -v ffprobe >/dev/null && command -v ffmpeg >/dev/null"), 0)
        << "ffprobe/ffmpeg not installed (scripts/install-deps installs them)";
    ASSERT_EQ(vxtest::run("ffprobe -v error -show_entries stream=pix_fmt,width,height -of csv=p=0 '" + path + "'",
                          &probe),
              0);
    // 48-bit RGB of W x H (this ffmpeg names the decoded format by its own
    // byte order; the file's samples are big-endian).
    EXPECT_EQ(probe.substr(0, probe.size() < 2 ? 0 : probe.size() - 3),
              std::to_string(w) + "," + std::to_string(h) + ",rgb48");
    ASSERT_EQ(vxtest::run("ffmpeg -v error -y -i '" + path + "' -vf crop=" + std::to_string(w) +
                          ":1:0:0 -f rawvideo -pix_fmt rgb48be '" + row + "'"),
              0);
    const std::vector<uint8_t> first = vxtest::read_file(row);
    ASSERT_EQ(first.size(), (size_t)w * 6);
    for (int i = 0; i < w * 3; i++)
        ASSERT_EQ(first[2 * i] << 8 | first[2 * i + 1], codes[i]) << i;
}

TEST_F(gl_output_handover, SlotTextureAsIntegerImage)
{
    const int w = 21, h = 13;
    ASSERT_EQ(gltest::load_picture(p_, gltest::random_picture(w, h, -0.2f, 1.3f, 31), gltest::plain_params(w, h)),
              0);
    const std::vector<uint16_t> packed = gltest::pack_output(p_, 0, w, h, GLDEV_OUT_REC709, 1, 1.5f);
    ASSERT_FALSE(packed.empty());
    gldev_set_float_textures(p_, 0);
    ASSERT_EQ(gldev_output_to_texture(p_, 0, w, h, GLDEV_OUT_REC709, 1, 1.5f), 0);
    const GLuint tex = gldev_slot_texture(p_, 0);
    ASSERT_NE(tex, 0u);
    // The Y'CbCr converter's road: the RGBA16 texture bound as rgba16ui.
    char err[512] = "";
    const GLuint prog = cs_build(nullptr,
                                 "layout(rgba16ui, binding = 0) readonly uniform highp uimage2D img;\n"
                                 "layout(std430, binding = 3) buffer Out { uint v[]; };\n"
                                 "uniform ivec2 uSize;\n"
                                 "void main() {\n"
                                 "  ivec2 o = ivec2(gl_GlobalInvocationID.xy);\n"
                                 "  if (o.x >= uSize.x || o.y >= uSize.y) return;\n"
                                 "  uvec4 c = imageLoad(img, o);\n"
                                 "  int i = 3 * (o.y * uSize.x + o.x);\n"
                                 "  v[i] = c.r; v[i + 1] = c.g; v[i + 2] = c.b;\n"
                                 "}\n",
                                 err, sizeof err);
    ASSERT_NE(prog, 0u) << err;
    GLuint buf = 0;
    vxgl.GenBuffers(1, &buf);
    vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, buf);
    vxgl.BufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)(w * h * 3 * 4), nullptr, GL_STREAM_READ);
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, buf);
    vxgl.UseProgram(prog);
    vxgl.Uniform2i(vxgl.GetUniformLocation(prog, "uSize"), w, h);
    vxgl.BindImageTexture(0, tex, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA16UI);
    gldev_dispatch(w, h);
    vxgl.MemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    const uint32_t *v = (const uint32_t *)vxgl.MapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, w * h * 3 * 4, GL_MAP_READ_BIT);
    ASSERT_NE(v, nullptr);
    long wrong = 0;
    for (size_t i = 0; i < packed.size(); i++)
        wrong += v[i] != packed[i];
    vxgl.UnmapBuffer(GL_SHADER_STORAGE_BUFFER);
    vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    vxgl.DeleteBuffers(1, &buf);
    vxgl.DeleteProgram(prog);
    vxgl.UseProgram(0);
    EXPECT_EQ(wrong, 0);
}

TEST_F(gl_output_handover, FramebufferGetsThePictureFlipped)
{
    const int w = 23, h = 11, fw = 64, fh = 40, x0 = 9, y0 = 5;
    ASSERT_EQ(gltest::load_picture(p_, grid(w, h), gltest::plain_params(w, h)), 0);
    const std::vector<uint16_t> packed = gltest::pack_output(p_, 0, w, h, GLDEV_OUT_LOG, 0, 1.0f);
    ASSERT_TRUE(grid_ok(packed, w, h));
    const GLuint tex = gldev_make_texture(GL_RGBA16, fw, fh);
    GLuint fb = 0;
    vxgl.GenFramebuffers(1, &fb);
    vxgl.BindFramebuffer(GL_FRAMEBUFFER, fb);
    vxgl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    vxgl.ClearColor(0, 0, 0, 0);
    vxgl.Clear(GL_COLOR_BUFFER_BIT);
    vxgl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    ASSERT_EQ(gldev_output_to_framebuffer(p_, w, h, GLDEV_OUT_LOG, 0, 1.0f, fb, x0, y0), 0);
    GLint bound = 0;
    vxgl.GetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ((GLuint)bound, fb);
    std::vector<uint16_t> all((size_t)fw * fh * 4);
    vxgl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    ASSERT_EQ(gldev_read_texture(tex, GL_RGBA, GL_UNSIGNED_SHORT, fw, fh, all.data()), 0);
    long wrong = 0, outside = 0;
    for (int y = 0; y < fh; y++)
        for (int x = 0; x < fw; x++) {
            const uint16_t *c = &all[4 * ((size_t)y * fw + x)];
            const bool in = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
            if (!in) {
                outside += c[0] || c[1] || c[2];
                continue;
            }
            // Framebuffer row y0 (the bottom of the picture) is its last row.
            const uint16_t *e = &packed[3 * ((size_t)(h - 1 - (y - y0)) * w + (x - x0))];
            wrong += c[0] != e[0] || c[1] != e[1] || c[2] != e[2];
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(outside, 0);
    vxgl.DeleteFramebuffers(1, &fb);
    vxgl.DeleteTextures(1, &tex);
    // An incomplete framebuffer (no attachment) is refused.
    GLuint empty = 0;
    vxgl.GenFramebuffers(1, &empty);
    EXPECT_EQ(gldev_output_to_framebuffer(p_, w, h, GLDEV_OUT_LOG, 0, 1.0f, empty, 0, 0), -1);
    vxgl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    vxgl.DeleteFramebuffers(1, &empty);
}

TEST_F(gl_output_handover, SixtyFourSlotsInTurn)
{
    char err[256] = "";
    GlPipeline *p = gldev_pipeline_create(1, GLDEV_MAX_SLOTS, err, sizeof err);
    ASSERT_NE(p, nullptr) << err;
    const int w = 8, h = 8;
    // Frame n is the flat value n x 100 / 65535; each goes to slot n mod 64
    // and is mapped only after the next 63 outputs.
    const int frames = 80;
    long wrong = 0;
    for (int n = 0; n < frames; n++) {
        const Picture pic = gltest::make_picture(w, h, [&](int, int, float out[3]) {
            out[0] = out[1] = out[2] = n * 100 / 65535.0f;
        });
        ASSERT_EQ(gltest::load_picture(p, pic, gltest::plain_params(w, h)), 0);
        ASSERT_EQ(gldev_output_to_pack_buffer(p, n % GLDEV_MAX_SLOTS, w, h, GLDEV_OUT_LOG, 0, 1.0f), 0) << n;
        const int back = n - (GLDEV_MAX_SLOTS - 1);
        if (back < 0)
            continue;
        const uint16_t *px = gldev_map_pack_buffer(p, back % GLDEV_MAX_SLOTS);
        ASSERT_NE(px, nullptr) << back;
        for (int i = 0; i < w * h * 3; i++)
            wrong += px[i] != back * 100;
    }
    EXPECT_EQ(wrong, 0);
    for (int bad : {-1, GLDEV_MAX_SLOTS, 1000}) {
        EXPECT_EQ(gldev_output_to_pack_buffer(p, bad, w, h, GLDEV_OUT_LOG, 0, 1.0f), -1);
        EXPECT_EQ(gldev_output_to_texture(p, bad, w, h, GLDEV_OUT_LOG, 0, 1.0f), -1);
        EXPECT_EQ(gldev_map_pack_buffer(p, bad), nullptr);
        EXPECT_EQ(gldev_slot_texture(p, bad), 0u);
    }
    gldev_pipeline_free(p);
    // A pipeline of one slot refuses slot 1.
    ASSERT_EQ(gltest::load_picture(p_, grid(8, 8), gltest::plain_params(8, 8)), 0);
    EXPECT_EQ(gldev_output_to_pack_buffer(p_, 1, 8, 8, GLDEV_OUT_LOG, 0, 1.0f), -1);
    EXPECT_EQ(gldev_map_pack_buffer(p_, 0), nullptr);  // never written
}

TEST_F(gl_output_handover, BuffersAndTexturesMadeAgainOnlyWithCause)
{
    char err[256] = "";
    GlPipeline *p = gldev_pipeline_create(1, 3, err, sizeof err);
    ASSERT_NE(p, nullptr) << err;
    ASSERT_EQ(gltest::load_picture(p, grid(16, 12), gltest::plain_params(16, 12)), 0);
    auto pack_count = [](const gltest::GlCounter &c) {
        long n = 0;
        for (const auto &e : c.buffer_data)
            n += e.second;
        return n;
    };
    {
        gltest::GlCounter count;
        ASSERT_EQ(gldev_output_to_pack_buffer(p, 0, 16, 12, GLDEV_OUT_LOG, 0, 1.0f), 0);
        ASSERT_EQ(gldev_output_to_pack_buffer(p, 1, 8, 6, GLDEV_OUT_LOG, 0, 1.0f), 0);  // smaller: kept
        ASSERT_EQ(gldev_output_to_pack_buffer(p, 2, 16, 12, GLDEV_OUT_LOG, 0, 1.0f), 0);
        EXPECT_EQ(pack_count(count), 3);  // one buffer a slot, once
        gldev_set_pack_usage(p, 0);        // unchanged: nothing happens
        ASSERT_EQ(gldev_output_to_pack_buffer(p, 0, 16, 12, GLDEV_OUT_LOG, 0, 1.0f), 0);
        EXPECT_EQ(pack_count(count), 3);
    }
    const uint16_t *px = gldev_map_pack_buffer(p, 2);
    ASSERT_NE(px, nullptr);
    EXPECT_TRUE(grid_ok(std::vector<uint16_t>(px, px + 16 * 12 * 3), 16, 12));
    {
        gltest::GlCounter count;
        gldev_set_pack_usage(p, 1);  // the buffers go, mapped or not
        EXPECT_EQ(count.live_objects, -3);
        ASSERT_EQ(gldev_output_to_pack_buffer(p, 1, 16, 12, GLDEV_OUT_LOG, 0, 1.0f), 0);
        EXPECT_EQ(pack_count(count), 3);
        ASSERT_EQ(gldev_output_to_pack_buffer(p, 0, 16, 12, GLDEV_OUT_LOG, 0, 1.0f), 0);
        ASSERT_EQ(gldev_output_to_pack_buffer(p, 0, 16, 16, GLDEV_OUT_LOG, 0, 1.0f), 0);  // larger: made again
        EXPECT_EQ(pack_count(count), 6);
    }
    // The larger buffers hold only what was output after they were made.
    EXPECT_EQ(gldev_map_pack_buffer(p, 1), nullptr);
    EXPECT_NE(gldev_map_pack_buffer(p, 0), nullptr);
    // Slot textures: made per slot on first use, all remade when the size or
    // the float flag changes.
    {
        gltest::GlCounter count;
        for (int s = 0; s < 3; s++)
            ASSERT_EQ(gldev_output_to_texture(p, s, 8, 6, GLDEV_OUT_LOG, 0, 1.0f), 0);
        ASSERT_EQ(gldev_output_to_texture(p, 1, 8, 6, GLDEV_OUT_LOG, 0, 1.0f), 0);
        EXPECT_EQ(count.textures_made, 3);
        gldev_set_float_textures(p, 1);
        ASSERT_EQ(gldev_output_to_texture(p, 0, 8, 6, GLDEV_OUT_LOG, 0, 1.0f), 0);
        EXPECT_EQ(count.textures_made, 4);
        EXPECT_EQ(gldev_slot_texture(p, 1), 0u);  // deleted with the change
        ASSERT_EQ(gldev_output_to_texture(p, 0, 8, 5, GLDEV_OUT_LOG, 0, 1.0f), 0);
        EXPECT_EQ(count.textures_made, 5);
    }
    // Everything goes with the pipeline.
    gltest::GlCounter count;
    gldev_pipeline_free(p);
    EXPECT_LT(count.live_objects, 0);
    EXPECT_EQ(gldev_drain_errors(), (GLenum)GL_NO_ERROR);
}
