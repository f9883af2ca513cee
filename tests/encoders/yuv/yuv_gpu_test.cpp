// The Y'CbCr conversion on the graphics card against the processor path:
// SDR luma identical and chroma within one code over sizes that leave work
// groups partly empty, HDR codes within one code and the light levels within
// 0.5 % with and without the test LUTs, the six tetrahedra of the 3D table,
// slots, GPU-only output, refusals and LUT uploads. Small frames: llvmpipe.
#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <cmath>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/develop/cube_lut.h"
#include "core/develop/gldev/gl_shader.h"
#include "core/develop/gpu/gl_functions.h"
#include "encoders/yuv/yuv_cpu.h"
#include "encoders/yuv/yuv_gpu.h"
#include "tests/support/gl_fixture.h"
#include "tests/support/test_util.h"

namespace
{

class yuv_gpu : public vxtest::GlTest
{
};

// A texture of the developer's slot formats: RGBA16 normalised (SDR) or
// RGBA32F (HDR), from RGB rows; freed by the destructor.
struct Texture {
    GLuint name = 0;
    Texture(int w, int h, const uint16_t *rgb)
    {
        std::vector<uint16_t> rgba((size_t)w * h * 4, 65535);
        for (size_t i = 0; i < (size_t)w * h; i++)
            memcpy(&rgba[4 * i], rgb + 3 * i, 6);
        make(GL_RGBA16, w, h, GL_UNSIGNED_SHORT, rgba.data());
    }
    Texture(int w, int h, const float *rgb)
    {
        std::vector<float> rgba((size_t)w * h * 4, 1.0f);
        for (size_t i = 0; i < (size_t)w * h; i++)
            memcpy(&rgba[4 * i], rgb + 3 * i, 12);
        make(GL_RGBA32F, w, h, GL_FLOAT, rgba.data());
    }
    void make(GLenum format, int w, int h, GLenum type, const void *data)
    {
        vxgl.GenTextures(1, &name);
        vxgl.BindTexture(GL_TEXTURE_2D, name);
        vxgl.TexStorage2D(GL_TEXTURE_2D, 1, format, w, h);
        vxgl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
        vxgl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, type, data);
        vxgl.BindTexture(GL_TEXTURE_2D, 0);
    }
    ~Texture() { vxgl.DeleteTextures(1, &name); }
};

uint64_t next_random(uint64_t *s)
{
    *s ^= *s << 13;
    *s ^= *s >> 7;
    *s ^= *s << 17;
    return *s;
}

// Bars, a ramp and noise in thirds of the rows, 16-bit.
std::vector<uint16_t> sdr_frame(int w, int h, uint64_t seed)
{
    static const uint16_t bars[8][3] = {{65535, 65535, 65535}, {65535, 65535, 0}, {0, 65535, 65535},
                                        {0, 65535, 0},         {65535, 0, 65535}, {65535, 0, 0},
                                        {0, 0, 65535},         {0, 0, 0}};
    std::vector<uint16_t> v((size_t)w * h * 3);
    uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint16_t *p = &v[((size_t)y * w + x) * 3];
            for (int k = 0; k < 3; k++) {
                if (y % 3 == 0)
                    p[k] = bars[x * 8 / w][k];
                else if (y % 3 == 1)
                    p[k] = (uint16_t)((uint32_t)x * 65535 / (w > 1 ? w - 1 : 1) * (k + 1) / 3);
                else
                    p[k] = (uint16_t)next_random(&s);
            }
        }
    return v;
}

// Linear light: a ramp to beyond the knee, noise, and a few values that are
// not numbers.
std::vector<float> hdr_frame(int w, int h, uint64_t seed)
{
    std::vector<float> v((size_t)w * h * 3);
    uint64_t s = seed * 0x9E3779B97F4A7C15ull + 3;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            float *p = &v[((size_t)y * w + x) * 3];
            for (int k = 0; k < 3; k++) {
                if (y % 2 == 0)
                    p[k] = (float)x / (float)w * 6.0f * (float)(k + 1) / 3.0f;
                else
                    p[k] = (float)(next_random(&s) % 100000) / 20000.0f;
            }
        }
    if (w * h > 5) {
        v[3] = NAN;
        v[7] = -1.0f;
    }
    return v;
}

// The GPU result as a byte vector (read back and mapped).
std::vector<uint8_t> run_gpu(YuvGpu *g, GLuint texture, int slot = 0)
{
    EXPECT_EQ(yuvgpu_submit(g, slot, texture), 0);
    const uint8_t *m = yuvgpu_map_output(g, slot);
    EXPECT_NE(m, nullptr);
    return m ? std::vector<uint8_t>(m, m + g->frame_bytes) : std::vector<uint8_t>();
}

int sample(const std::vector<uint8_t> &f, int ten, size_t i)
{
    return ten ? (f[2 * i] | f[2 * i + 1] << 8) >> 6 : f[i];
}

// Differences of luma and chroma codes: the largest of each.
struct Diff {
    int luma = 0, chroma = 0;
};
Diff compare(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int ten, int w, int h)
{
    Diff d;
    if (a.size() != b.size())
        return {1000, 1000};
    size_t luma = (size_t)w * h, all = luma + (size_t)w * ((h + 1) / 2);
    for (size_t i = 0; i < all; i++) {
        int e = std::abs(sample(a, ten, i) - sample(b, ten, i));
        int &m = i < luma ? d.luma : d.chroma;
        m = e > m ? e : m;
    }
    return d;
}

} // namespace

TEST_F(yuv_gpu, SdrMatchesProcessor)
{
    struct Size {
        int w, h;
    } sizes[] = {{4, 1}, {4, 2}, {8, 3}, {60, 7}, {64, 16}, {68, 17}, {124, 9}, {132, 33}, {1920, 4}};
    for (int ten : {0, 1})
        for (const Size &sz : sizes) {
            SCOPED_TRACE(testing::Message() << sz.w << "x" << sz.h << (ten ? " P010" : " NV12"));
            YuvParams p;
            yuv_init(&p, ten, 0);
            std::vector<uint16_t> rgb = sdr_frame(sz.w, sz.h, sz.w * 31 + sz.h);
            std::vector<uint8_t> cpu((size_t)yuv_frame_bytes(ten, sz.w, sz.h));
            yuv_convert_rgb48(&p, rgb.data(), sz.w, sz.h, cpu.data(), 0, (sz.h + 1) / 2);
            char err[256] = "";
            YuvGpu *g = yuvgpu_create(sz.w, sz.h, &p, 1, err, sizeof err);
            ASSERT_NE(g, nullptr) << err;
            Texture t(sz.w, sz.h, rgb.data());
            Diff d = compare(run_gpu(g, t.name), cpu, ten, sz.w, sz.h);
            EXPECT_EQ(d.luma, 0);
            EXPECT_LE(d.chroma, 1);
            double mx = -1, avg = -1;
            yuvgpu_light_level(g, &mx, &avg);
            EXPECT_EQ(mx, 0.0);
            EXPECT_EQ(avg, 0.0);
            yuvgpu_free(g);
        }
}

// HLG and PQ, without a LUT and with the test LUTs (a 1D, a 3D, a 1D + 3D and
// a 3D table over a domain other than 0..1): every code within one of the
// processor's, and for PQ the light levels within 0.5 %.
TEST_F(yuv_gpu, HdrMatchesProcessor)
{
    struct Row {
        int transfer;
        const char *lut; // a real LUT kept with the sources, or null
        uint64_t lut_size;
    } rows[] = {{YUV_HLG, nullptr, 0},
                {YUV_PQ, nullptr, 0},
                {YUV_PQ, "lut/opencolorio/iridas_1d.cube", 137},
                {YUV_PQ, "lut/opencolorio/iridas_3d.cube", 180},
                {YUV_PQ, "lut/opencolorio/resolve_1d3d.cube", 479},
                {YUV_PQ, "lut/colour-science/iridas_eotf_sRGB_3D.cube", 15794}};
    const int w = 68, h = 19;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.lut ? r.lut : r.transfer == YUV_PQ ? "PQ" : "HLG");
        CubeLut lut{};
        if (r.lut) {
            VX_REAL_PATH(path, r.lut, r.lut_size);
            char err[512];
            ASSERT_EQ(conv_load_lut(path.c_str(), &lut, nullptr, err), 0) << err;
        }
        YuvParams p;
        yuv_init(&p, 1, 1);
        yuv_set_hdr(&p, r.transfer, 6.0f, 1000.0f);
        p.lut = r.lut ? &lut : nullptr;
        std::vector<float> rgb = hdr_frame(w, h, 7);
        std::vector<uint8_t> cpu((size_t)yuv_frame_bytes(1, w, h));
        double light[2] = {0, 0};
        yuv_convert_float(&p, rgb.data(), w, h, cpu.data(), 0, (h + 1) / 2, light);
        char err[256] = "";
        YuvGpu *g = yuvgpu_create(w, h, &p, 1, err, sizeof err);
        ASSERT_NE(g, nullptr) << err;
        Texture t(w, h, rgb.data());
        Diff d = compare(run_gpu(g, t.name), cpu, 1, w, h);
        EXPECT_LE(d.luma, 1);
        EXPECT_LE(d.chroma, 1);
        double mx, avg;
        yuvgpu_light_level(g, &mx, &avg);
        if (r.transfer == YUV_PQ) {
            double cpu_avg = light[1] / (w * h);
            EXPECT_NEAR(mx, light[0], light[0] * 0.005);
            EXPECT_NEAR(avg, cpu_avg, cpu_avg * 0.005);
        } else {
            EXPECT_EQ(mx, 0.0);
        }
        yuvgpu_free(g);
        lut_clear(&lut);
    }
}

// Diffuse white at a peak of 1000 cd/m2 measures 203 / 203.
TEST_F(yuv_gpu, DiffuseWhiteLight)
{
    const int w = 36, h = 10;
    YuvParams p;
    yuv_init(&p, 1, 1);
    yuv_set_hdr(&p, YUV_PQ, 4.0f, 1000.0f);
    std::vector<float> rgb((size_t)w * h * 3, 1.0f);
    char err[256] = "";
    YuvGpu *g = yuvgpu_create(w, h, &p, 1, err, sizeof err);
    ASSERT_NE(g, nullptr) << err;
    Texture t(w, h, rgb.data());
    run_gpu(g, t.name);
    double mx, avg;
    yuvgpu_light_level(g, &mx, &avg);
    EXPECT_NEAR(mx, 203.0, 0.01);
    EXPECT_NEAR(avg, 203.0, 0.01);
    yuvgpu_free(g);
}

// A 2-entry 3D table: the coded values are the fractions, so colours in each
// of the six orders of red, green and blue hit each tetrahedron.
TEST_F(yuv_gpu, Tetrahedra)
{
    float table[8 * 3];
    uint64_t s = 99;
    for (float &v : table)
        v = (float)(next_random(&s) % 1000) / 1000.0f;
    CubeLut lut{};
    lut.size_3d = 2;
    lut.table_3d = table;
    for (int k = 0; k < 3; k++)
        lut.domain_3d_max[k] = 1.0f;
    lut.identity = 12345;
    // Linear values whose order each row gives (r, g, b), 4 pixels each.
    const float orders[6][3] = {{0.9f, 0.5f, 0.2f}, {0.9f, 0.2f, 0.5f}, {0.5f, 0.2f, 0.9f},
                                {0.2f, 0.5f, 0.9f}, {0.2f, 0.9f, 0.5f}, {0.5f, 0.9f, 0.2f}};
    const int w = 4, h = 2;
    for (const auto &o : orders) {
        SCOPED_TRACE(testing::Message() << o[0] << " " << o[1] << " " << o[2]);
        std::vector<float> rgb;
        for (int i = 0; i < w * h; i++)
            rgb.insert(rgb.end(), {o[0], o[1], o[2]});
        YuvParams p;
        yuv_init(&p, 1, 1);
        yuv_set_hdr(&p, YUV_PQ, 4.0f, 1000.0f);
        p.lut = &lut;
        std::vector<uint8_t> cpu((size_t)yuv_frame_bytes(1, w, h));
        yuv_convert_float(&p, rgb.data(), w, h, cpu.data(), 0, 1, nullptr);
        char err[256] = "";
        YuvGpu *g = yuvgpu_create(w, h, &p, 1, err, sizeof err);
        ASSERT_NE(g, nullptr) << err;
        Texture t(w, h, rgb.data());
        Diff d = compare(run_gpu(g, t.name), cpu, 1, w, h);
        EXPECT_LE(d.luma, 1);
        EXPECT_LE(d.chroma, 1);
        yuvgpu_free(g);
    }
}

// Two slots over ten frames: each mapping holds its own frame; in GPU-only
// mode the output buffer holds the bytes the read-back gave.
TEST_F(yuv_gpu, SlotsAndGpuOnly)
{
    const int w = 32, h = 6;
    YuvParams p;
    yuv_init(&p, 0, 0);
    char err[256] = "";
    YuvGpu *g = yuvgpu_create(w, h, &p, 2, err, sizeof err);
    ASSERT_NE(g, nullptr) << err;
    std::vector<std::vector<uint8_t>> want;
    std::vector<Texture *> textures;
    for (int n = 0; n < 10; n++) {
        std::vector<uint16_t> rgb = sdr_frame(w, h, 1000 + n);
        want.emplace_back((size_t)yuv_frame_bytes(0, w, h));
        yuv_convert_rgb48(&p, rgb.data(), w, h, want.back().data(), 0, (h + 1) / 2);
        textures.push_back(new Texture(w, h, rgb.data()));
    }
    for (int n = 0; n <= 10; n++) {
        if (n < 10) {
            ASSERT_EQ(yuvgpu_submit(g, n % 2, textures[n]->name), 0);
        }
        if (n > 0) {
            const uint8_t *m = yuvgpu_map_output(g, (n - 1) % 2);
            ASSERT_NE(m, nullptr);
            Diff d = compare(std::vector<uint8_t>(m, m + g->frame_bytes), want[n - 1], 0, w, h);
            EXPECT_EQ(d.luma, 0) << "frame " << n - 1;
            EXPECT_LE(d.chroma, 1) << "frame " << n - 1;
        }
    }
    std::vector<uint8_t> mapped = run_gpu(g, textures[3]->name, 1);
    EXPECT_EQ(yuvgpu_set_readback(g, 0), 1);
    ASSERT_EQ(yuvgpu_submit(g, 1, textures[3]->name), 0);
    EXPECT_EQ(yuvgpu_map_output(g, 1), nullptr);
    ASSERT_EQ(yuvgpu_wait(g, 1), 0);
    auto get_sub = (PFNGLGETBUFFERSUBDATAPROC)eglGetProcAddress("glGetBufferSubData");
    ASSERT_NE(get_sub, nullptr);
    std::vector<uint8_t> out((size_t)g->frame_bytes);
    vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, yuvgpu_output_buffer(g, 1));
    get_sub(GL_SHADER_STORAGE_BUFFER, 0, (GLsizeiptr)out.size(), out.data());
    vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    EXPECT_EQ(out, mapped);
    EXPECT_EQ(yuvgpu_output_buffer(g, 2), 0u);
    for (Texture *t : textures)
        delete t;
    yuvgpu_free(g);
}

TEST_F(yuv_gpu, Refusals)
{
    YuvParams p;
    yuv_init(&p, 0, 0);
    struct Row {
        int w, h, slots;
        const char *message;
    } rows[] = {
        {1922, 1080, 2, "yuvgpu: size 1922x1080 (width must be a multiple of 4) or slots 2"},
        {64, 48, 0, "yuvgpu: size 64x48 (width must be a multiple of 4) or slots 0"},
        {64, 48, 9, "yuvgpu: size 64x48 (width must be a multiple of 4) or slots 9"},
        {0, 48, 1, "yuvgpu: size 0x48 (width must be a multiple of 4) or slots 1"},
        {64, 0, 1, "yuvgpu: size 64x0 (width must be a multiple of 4) or slots 1"},
        {1 << 20, 1 << 14, 1, "yuvgpu: size 1048576x16384 (width must be a multiple of 4) or slots 1"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.message);
        char err[256] = "";
        EXPECT_EQ(yuvgpu_create(r.w, r.h, &p, r.slots, err, sizeof err), nullptr);
        EXPECT_STREQ(err, r.message);
    }
    char err[256] = "";
    YuvGpu *g = yuvgpu_create(8, 2, &p, 2, err, sizeof err);
    ASSERT_NE(g, nullptr) << err;
    std::vector<uint16_t> rgb = sdr_frame(8, 2, 1);
    Texture t(8, 2, rgb.data());
    EXPECT_EQ(yuvgpu_submit(g, 2, t.name), -1);
    EXPECT_EQ(yuvgpu_submit(g, -1, t.name), -1);
    EXPECT_EQ(yuvgpu_submit(g, 0, 0), -1);
    EXPECT_EQ(yuvgpu_wait(g, 0), -1) << "nothing submitted";
    EXPECT_EQ(yuvgpu_map_output(g, 1), nullptr);
    EXPECT_EQ(yuvgpu_wait(g, 5), -1);
    yuvgpu_free(g);
    yuvgpu_free(nullptr);

    // A text that does not compile.
    gldev_shader_substitute("yuvgpu.comp", "void main() { this is not GLSL }\n");
    g = yuvgpu_create(8, 2, &p, 1, err, sizeof err);
    gldev_shader_substitute("yuvgpu.comp", nullptr);
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(std::string(err).rfind("yuvgpu: shader: ", 0), 0u) << err;
    EXPECT_GT(strlen(err), strlen("yuvgpu: shader: ")) << "the log follows";
}

// The LUT's tables go up at creation, not again while its identity stays,
// and again once it changes.
TEST_F(yuv_gpu, LutUploads)
{
    float table[8 * 3];
    for (int i = 0; i < 24; i++)
        table[i] = (float)(i % 3 == 0 ? (i / 3) & 1 : i % 3 == 1 ? (i / 6) & 1 : (i / 12) & 1);
    CubeLut lut{};
    lut.size_3d = 2;
    lut.table_3d = table;
    for (int k = 0; k < 3; k++)
        lut.domain_3d_max[k] = 1.0f;
    lut.identity = 777;
    YuvParams p;
    yuv_init(&p, 1, 1);
    yuv_set_hdr(&p, YUV_PQ, 4.0f, 1000.0f);
    p.lut = &lut;
    const uint32_t before = yuvgpu_test_lut_uploads();
    char err[256] = "";
    YuvGpu *g = yuvgpu_create(8, 2, &p, 1, err, sizeof err);
    ASSERT_NE(g, nullptr) << err;
    EXPECT_EQ(g->lut_mode, 2) << "a 3D table only";
    std::vector<float> rgb(8 * 2 * 3, 0.5f);
    Texture t(8, 2, rgb.data());
    std::vector<uint8_t> first = run_gpu(g, t.name);
    run_gpu(g, t.name);
    EXPECT_EQ(yuvgpu_test_lut_uploads(), before + 1);
    // Another table under another identity: uploaded, and the codes change.
    for (float &v : table)
        v = 1.0f - v;
    lut.identity = 778;
    std::vector<uint8_t> second = run_gpu(g, t.name);
    EXPECT_EQ(yuvgpu_test_lut_uploads(), before + 2);
    EXPECT_NE(first, second);
    yuvgpu_free(g);
}
