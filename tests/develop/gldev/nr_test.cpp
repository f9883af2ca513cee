// The noise reduction's context on the graphics card: hot-photosite repair
// on Q (r32ui) and P (r32f) against the processor's rule, program building
// and its failures, the linear-format define, and the texture set of an
// active size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/develop/gldev/developer_internal.h"
#include "core/develop/gldev/gl_shader.h"
#include "core/develop/gldev/gldev_internal.h"
#include "core/develop/gldev/nr_internal.h"
#include "core/develop/gpu/gl_functions.h"
#include "tests/develop/gldev/gldev_test_util.h"
#include "tests/support/gl_fixture.h"

namespace {

class nr_hot : public vxtest::GlTest {};
class nr_build : public vxtest::GlTest {};
class nr_textures : public vxtest::GlTest {};

struct NrDeleter {
    void operator()(NrContext *nr) const { nr_free(nr); }
};
using NrPtr = std::unique_ptr<NrContext, NrDeleter>;

NrPtr make_context(GLenum format = GL_RGBA32F)
{
    char err[256] = "";
    NrContext *nr = nr_create(nullptr, format, 1, err, sizeof err);
    EXPECT_NE(nr, nullptr) << err;
    return NrPtr(nr);
}

u32 pos(int x, int y)
{
    return (u32)x | (u32)y << 16;
}

// Corners, edges, side-by-side runs (also of the same colour), then random
// positions, count in all (repeats allowed).
std::vector<u32> positions(int w, int h, int count, uint32_t seed)
{
    std::vector<u32> p = {pos(0, 0),         pos(w - 1, 0),     pos(0, h - 1),     pos(w - 1, h - 1),
                          pos(1, 0),         pos(0, 1),         pos(w / 2, 0),     pos(0, h / 2),
                          pos(w - 1, h / 2), pos(w / 2, h - 1), pos(w / 2, h / 2), pos(w / 2 + 1, h / 2),
                          pos(w / 2 + 2, h / 2), pos(w / 2, h / 2 + 2), pos(w - 2, h - 2), pos(1, 1)};
    std::mt19937 rng(seed);
    while ((int)p.size() < count)
        p.push_back(pos((int)(rng() % (u32)w), (int)(rng() % (u32)h)));
    p.resize((size_t)count);
    return p;
}

GLuint upload_texture(GLenum format, int w, int h, const void *data)
{
    GLuint t = nr_make_texture(format, w, h, 0);
    vxgl.BindTexture(GL_TEXTURE_2D, t);
    vxgl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    vxgl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    vxgl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    const bool integer = format == GL_R32UI;
    vxgl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, integer ? GL_RED_INTEGER : GL_RED,
                       integer ? GL_UNSIGNED_INT : GL_FLOAT, data);
    vxgl.BindTexture(GL_TEXTURE_2D, 0);
    return t;
}

// An index beyond an edge moved back onto the nearest one of its parity
// (its CFA colour).
int same_colour(int v, int n)
{
    if (v < 0)
        return v & 1;
    if (v >= n)
        return n - 1 - ((v - n + 1) & 1);
    return v;
}

// The processor's rule on floats: mean of the middle two of the eight
// same-colour neighbours, from the unrepaired picture.
void repair_float(std::vector<float> &px, int w, int h, const std::vector<u32> &list)
{
    const std::vector<float> src = px;
    auto clamp = same_colour;
    for (u32 p : list) {
        const int x = (int)(p & 0xFFFF), y = (int)(p >> 16);
        if (x >= w || y >= h)
            continue;
        float n[8];
        int k = 0;
        for (int dy = -2; dy <= 2; dy += 2)
            for (int dx = -2; dx <= 2; dx += 2)
                if (dx || dy)
                    n[k++] = src[(size_t)clamp(y + dy, h) * w + clamp(x + dx, w)];
        std::sort(n, n + 8);
        px[(size_t)y * w + x] = (n[3] + n[4]) * 0.5f;
    }
}

TEST_F(nr_hot, IntegerRepairEqualsTheProcessorRule)
{
    const struct {
        int w, h, count;
    } cases[] = {{64, 48, 1}, {64, 48, 300}, {64, 48, 5000}, {517, 389, 1}, {517, 389, 300}, {517, 389, 5000}};
    NrPtr nr = make_context();
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " count " << c.count);
        std::mt19937 rng((uint32_t)(c.w * 7 + c.count));
        std::vector<u32> q((size_t)c.w * c.h);
        for (u32 &v : q)
            v = rng() & 0xFFFF;
        const std::vector<u32> list = positions(c.w, c.h, c.count, (uint32_t)c.count);
        GLuint tex = upload_texture(GL_R32UI, c.w, c.h, q.data());
        char err[256] = "";
        ASSERT_EQ(nr_fix_hot_pixels(nr.get(), tex, c.w, c.h, list.data(), c.count, err, sizeof err), 0) << err;
        std::vector<u32> got((size_t)c.w * c.h);
        ASSERT_EQ(gldev_read_texture(tex, GL_RED_INTEGER, GL_UNSIGNED_INT, c.w, c.h, got.data()), 0);
        vxgl.DeleteTextures(1, &tex);
        std::vector<uint16_t> want(q.begin(), q.end());
        ASSERT_EQ(dev_repair_hot_pixels(want.data(), c.w, c.h, list.data(), c.count), 0);
        int bad = 0;
        for (size_t i = 0; i < want.size(); i++)
            bad += got[i] != want[i];
        EXPECT_EQ(bad, 0);
    }
}

TEST_F(nr_hot, FloatRepairFollowsTheSameRule)
{
    NrPtr nr = make_context();
    for (int count : {1, 300, 5000}) {
        SCOPED_TRACE(count);
        const int w = 517, h = 389;
        std::mt19937 rng((uint32_t)count);
        std::uniform_real_distribution<float> d(-0.05f, 1.2f);
        std::vector<float> px((size_t)w * h);
        for (float &v : px)
            v = d(rng);
        const std::vector<u32> list = positions(w, h, count, (uint32_t)count + 1);
        GLuint tex = upload_texture(GL_R32F, w, h, px.data());
        char err[256] = "";
        ASSERT_EQ(nr_fix_hot_pixels_float(nr.get(), tex, w, h, list.data(), count, err, sizeof err), 0) << err;
        std::vector<float> got((size_t)w * h);
        ASSERT_EQ(gldev_read_texture(tex, GL_RED, GL_FLOAT, w, h, got.data()), 0);
        vxgl.DeleteTextures(1, &tex);
        repair_float(px, w, h, list);
        int bad = 0;
        for (size_t i = 0; i < px.size(); i++)
            bad += memcmp(&got[i], &px[i], sizeof(float)) != 0;
        EXPECT_EQ(bad, 0);
    }
}

// A picture of one level per CFA phase with one hot photosite, in turn at the corners,
// on the second and last-but-one rows and columns, even and odd sides: each
// takes its own colour's level, on Q, on P and on the processor. Before, a
// plain clamp took the neighbours beyond the edge of column or row 1 (and
// of the last but one) from the edge photosite, of another colour: the blue
// at (1, 1) of an RGGB picture became 40000, between green and blue, not
// 60000.
TEST_F(nr_hot, EdgePhotositesTakeTheirOwnColour)
{
    const u32 level[4] = {1000, 20000, 40000, 60000};
    const struct {
        int w, h;
    } sizes[] = {{12, 8}, {13, 11}, {8, 9}};
    NrPtr nr = make_context();
    for (const auto &sz : sizes) {
        const int w = sz.w, h = sz.h;
        const std::vector<u32> list = {pos(1, 1),     pos(1, 0),         pos(0, 1),     pos(w - 2, h - 2),
                                       pos(w - 2, 0), pos(0, h - 2),     pos(w - 1, h - 1), pos(0, 0),
                                       pos(1, h / 2 & ~1), pos(w / 2 & ~1, h - 2)};
        std::vector<u32> flat((size_t)w * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                flat[(size_t)y * w + x] = level[(y & 1) * 2 + (x & 1)];
        for (size_t i = 0; i < list.size(); i++) {
            const int x = (int)(list[i] & 0xFFFF), y = (int)(list[i] >> 16);
            SCOPED_TRACE(testing::Message() << w << "x" << h << " at " << x << "," << y);
            const u32 want = level[(y & 1) * 2 + (x & 1)];
            std::vector<u32> q = flat;
            q[(size_t)y * w + x] = 65535;
            const std::vector<float> f(q.begin(), q.end());
            char err[256] = "";
            GLuint tex = upload_texture(GL_R32UI, w, h, q.data());
            ASSERT_EQ(nr_fix_hot_pixels(nr.get(), tex, w, h, &list[i], 1, err, sizeof err), 0) << err;
            std::vector<u32> got((size_t)w * h);
            ASSERT_EQ(gldev_read_texture(tex, GL_RED_INTEGER, GL_UNSIGNED_INT, w, h, got.data()), 0);
            vxgl.DeleteTextures(1, &tex);
            EXPECT_EQ(got[(size_t)y * w + x], want) << "Q";
            tex = upload_texture(GL_R32F, w, h, f.data());
            ASSERT_EQ(nr_fix_hot_pixels_float(nr.get(), tex, w, h, &list[i], 1, err, sizeof err), 0) << err;
            std::vector<float> gotf((size_t)w * h);
            ASSERT_EQ(gldev_read_texture(tex, GL_RED, GL_FLOAT, w, h, gotf.data()), 0);
            vxgl.DeleteTextures(1, &tex);
            EXPECT_EQ(gotf[(size_t)y * w + x], (float)want) << "P";
            std::vector<uint16_t> cpu(q.begin(), q.end());
            ASSERT_EQ(dev_repair_hot_pixels(cpu.data(), w, h, &list[i], 1), 0);
            EXPECT_EQ(cpu[(size_t)y * w + x], want) << "processor";
        }
    }
}

TEST_F(nr_hot, GroupsOutsidePositionsAndLimits)
{
    NrPtr nr = make_context();
    const int w = 64, h = 48;
    std::vector<u32> q((size_t)w * h);
    for (size_t i = 0; i < q.size(); i++)
        q[i] = (u32)(i * 37 % 65536);
    GLuint tex = upload_texture(GL_R32UI, w, h, q.data());
    char err[256] = "";
    {
        // 300 positions: two groups of 256 in the gather and the scatter.
        const std::vector<u32> list = positions(w, h, 300, 3);
        gltest::GlCounter counter;
        ASSERT_EQ(nr_fix_hot_pixels(nr.get(), tex, w, h, list.data(), 300, err, sizeof err), 0) << err;
        ASSERT_EQ(counter.groups.size(), 2u);
        for (const auto &g : counter.groups)
            EXPECT_EQ(g, (std::array<unsigned, 3>{2, 1, 1}));
    }
    ASSERT_EQ(gldev_read_texture(tex, GL_RED_INTEGER, GL_UNSIGNED_INT, w, h, q.data()), 0);
    {
        // Another module's list (positions outside), and a count of 0:
        // nothing changes, nothing is dispatched for 0.
        const std::vector<u32> outside = {pos(w, 0), pos(0, h), pos(65535, 65535), pos(w + 3, h + 9)};
        ASSERT_EQ(nr_fix_hot_pixels(nr.get(), tex, w, h, outside.data(), 4, err, sizeof err), 0) << err;
        gltest::GlCounter counter;
        ASSERT_EQ(nr_fix_hot_pixels(nr.get(), tex, w, h, outside.data(), 0, err, sizeof err), 0);
        EXPECT_EQ(counter.dispatches, 0);
    }
    std::vector<u32> after((size_t)w * h);
    ASSERT_EQ(gldev_read_texture(tex, GL_RED_INTEGER, GL_UNSIGNED_INT, w, h, after.data()), 0);
    EXPECT_EQ(after, q);
    // Beyond 65535 groups of 256: refused before anything is read or sent.
    const u32 one = 0;
    const int too_many = 65535 * 256 + 1;
    EXPECT_EQ(nr_fix_hot_pixels(nr.get(), tex, w, h, &one, too_many, err, sizeof err), -1);
    EXPECT_STREQ(err, "noise reduction: hot list of 16776961 positions too long");
    EXPECT_EQ(gldev_drain_errors(), (GLenum)GL_NO_ERROR);
    // The context stays usable.
    const u32 corner = pos(0, 0);
    EXPECT_EQ(nr_fix_hot_pixels(nr.get(), tex, w, h, &corner, 1, err, sizeof err), 0) << err;
    vxgl.DeleteTextures(1, &tex);
}

TEST_F(nr_build, MissingPieceBrokenBodyAndTheContextStaysUsable)
{
    NrPtr nr = make_context();
    char err[1200] = "";
    const char *missing[] = {"nr/head.glsl", "nr/no_such_piece.comp"};
    EXPECT_EQ(nr_build_program(nr.get(), missing, 2, 0, err, sizeof err), 0u);
    EXPECT_STREQ(err, "noise reduction: shader text unavailable");

    // A broken gather body fails the repair with the compiler's log, cut.
    gldev_shader_substitute("nr/hot_gather_int.comp", "void main() { this is not glsl; }\n");
    const u32 p0 = 0;
    std::vector<u32> q(64 * 48, 7);
    GLuint tex = upload_texture(GL_R32UI, 64, 48, q.data());
    EXPECT_EQ(nr_fix_hot_pixels(nr.get(), tex, 64, 48, &p0, 1, err, sizeof err), -1);
    EXPECT_EQ(std::string(err).rfind("noise reduction: compile: ", 0), 0u) << err;
    EXPECT_LE(strlen(err), strlen("noise reduction: compile: ") + 767);
    gldev_shader_substitute("nr/hot_gather_int.comp", nullptr);
    EXPECT_EQ(nr_fix_hot_pixels(nr.get(), tex, 64, 48, &p0, 1, err, sizeof err), 0) << err;
    vxgl.DeleteTextures(1, &tex);
    EXPECT_EQ(gldev_drain_errors(), (GLenum)GL_NO_ERROR);
}

// A program marked linear format writes the pipeline's format: 1 + 1/4096
// survives in RGBA32F and rounds to 1 in RGBA16F.
TEST_F(nr_build, LinearFormatDefine)
{
    gldev_shader_substitute("nr/linfmt_probe.comp",
                            "layout(local_size_x = 1) in;\n"
                            "layout(LINFMT, binding = 0) writeonly uniform highp image2D uOut;\n"
                            "void main() { imageStore(uOut, ivec2(0), vec4(1.0 + 1.0 / 4096.0, 0.25, 0.5, 1.0)); }\n");
    for (GLenum format : {(GLenum)GL_RGBA32F, (GLenum)GL_RGBA16F}) {
        SCOPED_TRACE(format);
        NrPtr nr = make_context(format);
        char err[1024] = "";
        const char *pieces[] = {"nr/head.glsl", "nr/linfmt_probe.comp"};
        GLuint prog = nr_build_program(nr.get(), pieces, 2, 1, err, sizeof err);
        ASSERT_NE(prog, 0u) << err;
        GLuint tex = nr_make_texture(format, 1, 1, 0);
        vxgl.UseProgram(prog);
        vxgl.BindImageTexture(0, tex, 0, GL_FALSE, 0, GL_WRITE_ONLY, format);
        vxgl.DispatchCompute(1, 1, 1);
        vxgl.MemoryBarrier(GL_ALL_BARRIER_BITS);
        float px[4] = {};
        ASSERT_EQ(gldev_read_texture(tex, GL_RGBA, GL_FLOAT, 1, 1, px), 0);
        EXPECT_EQ(px[0], format == GL_RGBA32F ? 1.0f + 1.0f / 4096 : 1.0f);
        EXPECT_EQ(px[1], 0.25f);
        vxgl.DeleteTextures(1, &tex);
        vxgl.DeleteProgram(prog);
        vxgl.UseProgram(0);
    }
    gldev_shader_substitute("nr/linfmt_probe.comp", nullptr);
    EXPECT_EQ(gldev_drain_errors(), (GLenum)GL_NO_ERROR);
}

TEST_F(nr_textures, LevelSizesMegabytesAndReuse)
{
    NrPtr nr = make_context(GL_RGBA32F);
    double mb = -1;
    ASSERT_EQ(nr_size_textures(nr.get(), 513, 700, &mb), 0);
    const int want_w[NR_LEVELS] = {257, 129, 65, 33, 17, 9, 5}, want_h[NR_LEVELS] = {350, 175, 88, 44, 22, 11, 6};
    for (int k = 0; k < NR_LEVELS; k++) {
        EXPECT_EQ(nr.get()->lw[k], want_w[k]) << k;
        EXPECT_EQ(nr.get()->lh[k], want_h[k]) << k;
    }
    // P r32f, the result RGBA32F, A0..A6, B0..B5, C1..C5, four block means
    // (two at level 4, two at level 5), the floor statistics (level 4) and
    // the gain level map (level 2), the pyramid textures RGBA16F.
    auto area = [&](int k) { return (double)want_w[k] * want_h[k]; };
    double texels16 = 0;
    for (int k = 0; k < 7; k++)
        texels16 += area(k);
    for (int k = 0; k < 6; k++)
        texels16 += area(k);
    for (int k = 1; k < 6; k++)
        texels16 += area(k);
    texels16 += 3 * area(4) + 2 * area(5) + area(2);
    const double want = (513.0 * 700 * 4 + 513.0 * 700 * 16 + texels16 * 8) / 1e6;
    EXPECT_NEAR(mb, want, 1e-9);
    {
        gltest::GlCounter counter;
        double again = 0;
        ASSERT_EQ(nr_size_textures(nr.get(), 513, 700, &again), 0);
        EXPECT_EQ(counter.textures_made, 0);
        EXPECT_EQ(again, mb);
    }
    {
        // Another size re-makes the set (and frees the old one).
        gltest::GlCounter counter;
        ASSERT_EQ(nr_size_textures(nr.get(), 640, 520, &mb), 0);
        EXPECT_EQ(counter.textures_made, 2 + 7 + 6 + 5 + 4 + 2);
        EXPECT_EQ(counter.live_objects, 0);
    }
    EXPECT_EQ(gldev_drain_errors(), (GLenum)GL_NO_ERROR);
}

// A frame's inputs for the table calls: the CFA given, everything else zero
// but the transfer, full strength and both colour switches; the caller sets
// white balance, gain and noise.
struct FrameSetup {
    DngInfo info;
    DevParams dp;
    NrFrameInput in;
    NrFrameParams fp;
    explicit FrameSetup(const uint8_t cfa[4])
    {
        memset(&info, 0, sizeof info);
        memcpy(info.cfa_pattern, cfa, 4);
        memset(&dp, 0, sizeof dp);
        memset(&in, 0, sizeof in);
        in.info = &info;
        in.params = &dp;
        in.transfer = dev_srgb_encode;
        memset(&fp, 0, sizeof fp);
        fp.strength = 1;
        fp.mix = fp.colour_programs = 1;
    }
    FrameSetup(const FrameSetup &) = delete;
    FrameSetup &operator=(const FrameSetup &) = delete;
};

// A frame's tables go into uTab (128 x 1) and, with the colour switch, the
// colour table of the frame's CFA into uCn (25 x 3, alpha 1); the same
// noise twice computes the colour table once.
TEST_F(nr_textures, FrameTablesUploaded)
{
    NrPtr nr = make_context();
    const uint8_t gbrg[4] = {1, 2, 0, 1};
    FrameSetup f(gbrg);
    DevParams &dp = f.dp;
    NrFrameInput &in = f.in;
    NrFrameParams &fp = f.fp;
    dp.wb_mul[0] = 2;
    dp.wb_mul[1] = 1;
    dp.wb_mul[2] = 1.5f;
    dp.exposure_gain = 1.2f;
    dp.matrix[0] = dp.matrix[4] = dp.matrix[8] = 1;
    fp.slope_r = 3e-4f;
    fp.slope_g = 2e-4f;
    fp.slope_b = 1.6e-4f;
    fp.intercept = 2e-6f;
    fp.intercept_r = fp.intercept_b = 2.6e-6f;
    NrTables t;
    ASSERT_EQ(nr_frame_tables(nr.get(), &in, &fp, &t), 0);
    ASSERT_EQ(nr_frame_tables(nr.get(), &in, &fp, &t), 0);
    EXPECT_EQ(nr_colour_tables_computed(nr.get()), 1);
    std::vector<float> tab(NR_TAB_TEXELS * 4), cn(NR_CN_LEVELS * NR_CN_CLASSES * 4);
    ASSERT_EQ(gldev_read_texture(nr.get()->tab_tex, GL_RGBA, GL_FLOAT, NR_TAB_TEXELS, 1, tab.data()), 0);
    EXPECT_EQ(memcmp(tab.data(), t.tab, sizeof t.tab), 0);
    ASSERT_EQ(gldev_read_texture(nr.get()->cn_tex, GL_RGBA, GL_FLOAT, NR_CN_LEVELS, NR_CN_CLASSES, cn.data()), 0);
    float want[NR_CN_VALUES];
    NrNoise n;
    ASSERT_EQ(nr_level_noise(&fp, dp.wb_mul, &n), 0);
    nr_colour_table_mhc_cached(nr.get(), &n, gbrg, want);
    EXPECT_EQ(nr_colour_tables_computed(nr.get()), 1);
    for (int i = 0; i < NR_CN_LEVELS * NR_CN_CLASSES; i++) {
        for (int c = 0; c < 3; c++)
            ASSERT_EQ(cn[i * 4 + c], want[i * 3 + c]) << i;
        ASSERT_EQ(cn[i * 4 + 3], 1.0f);
    }
    // The AHD switch takes the AHD table (a second computation).
    fp.ahd = 1;
    ASSERT_EQ(nr_frame_tables(nr.get(), &in, &fp, &t), 0);
    EXPECT_EQ(nr_colour_tables_computed(nr.get()), 2);
    EXPECT_EQ(nr_colour_cache_entries(nr.get(), 1), 1);
    // Refused noise.
    fp.slope_g = 0;
    EXPECT_EQ(nr_frame_tables(nr.get(), &in, &fp, &t), -1);
    EXPECT_EQ(gldev_drain_errors(), (GLenum)GL_NO_ERROR);
}


// The driver refusing one texture's storage (here a storage call of width 0
// in its place) fails the set it belongs to, leaves nothing of it behind and
// no error pending, and the next call with a willing driver makes it whole.
PFNGLTEXSTORAGE2DPROC g_real_storage;
int g_storage_calls, g_storage_refused;

void APIENTRY storage_refused_once(GLenum target, GLsizei levels, GLenum format, GLsizei w, GLsizei h)
{
    g_storage_calls++;
    g_real_storage(target, levels, format, g_storage_calls == g_storage_refused ? 0 : w, h);
}

TEST_F(nr_textures, RefusedStorageLeavesNothingBehind)
{
    struct Case {
        const char *set;
        int refused;  // which storage call of the set fails
    };
    const Case cases[] = {{"size", 1}, {"size", 2}, {"size", 12}, {"size", 26}, {"ahd", 1}, {"ahd", 4},
                          {"tables", 1}, {"tables", 2}};
    const uint8_t rggb[4] = {0, 1, 1, 2};
    FrameSetup f(rggb);
    NrFrameInput &in = f.in;
    NrFrameParams &fp = f.fp;
    f.dp.wb_mul[0] = f.dp.wb_mul[1] = f.dp.wb_mul[2] = 1;
    f.dp.exposure_gain = 1;
    fp.slope_r = fp.slope_g = fp.slope_b = 2e-4f;
    fp.intercept = fp.intercept_r = fp.intercept_b = 2e-6f;
    g_real_storage = vxgl.TexStorage2D;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.set) + " " + std::to_string(c.refused));
        NrPtr nr = make_context();
        NrContext *n = nr.get();
        const std::string set = c.set;
        auto make = [&]() {
            NrTables t;
            if (set == "size")
                return nr_size_textures(n, 640, 520, nullptr);
            if (set == "ahd")
                return nr_size_ahd_textures(n, 640, 520);
            return nr_frame_tables(n, &in, &fp, &t);
        };
        g_storage_calls = 0;
        g_storage_refused = c.refused;
        vxgl.TexStorage2D = storage_refused_once;
        const int rc = make();
        vxgl.TexStorage2D = g_real_storage;
        EXPECT_NE(rc, 0);
        EXPECT_EQ(gldev_drain_errors(), (GLenum)GL_NO_ERROR);
        if (set == "size") {
            EXPECT_EQ(n->p_tex, 0u);
            EXPECT_EQ(n->gain_level, 0u);
            EXPECT_EQ(n->tex_w, 0);
        } else if (set == "ahd") {
            EXPECT_EQ(n->ahd_g, 0u);
            EXPECT_EQ(n->ahd_g1, 0u);
            EXPECT_EQ(n->ahd_w, 0);
        } else {
            EXPECT_EQ(c.refused == 1 ? n->tab_tex : n->cn_tex, 0u);
        }
        ASSERT_EQ(make(), 0);
        EXPECT_EQ(gldev_drain_errors(), (GLenum)GL_NO_ERROR);
        if (set == "tables") {
            std::vector<float> tab(NR_TAB_TEXELS * 4);
            NrTables t;
            ASSERT_EQ(nr_frame_tables(n, &in, &fp, &t), 0);
            ASSERT_EQ(gldev_read_texture(n->tab_tex, GL_RGBA, GL_FLOAT, NR_TAB_TEXELS, 1, tab.data()), 0);
            EXPECT_EQ(memcmp(tab.data(), t.tab, sizeof t.tab), 0);
        }
    }
}

// The driver refusing the hot buffers' store fails that repair only: the
// next list (no longer than the refused one) stores them again and is
// repaired by the processor's rule.
PFNGLBUFFERDATAPROC g_real_buffer_data;
int g_buffer_calls, g_buffer_refused;

void APIENTRY buffer_refused_once(GLenum target, GLsizeiptr size, const void *data, GLenum usage)
{
    g_buffer_calls++;
    g_real_buffer_data(target, g_buffer_calls == g_buffer_refused ? -1 : size, data, usage);
}

TEST_F(nr_hot, RefusedBufferStoreIsMadeAgain)
{
    const int w = 64, h = 48;
    g_real_buffer_data = vxgl.BufferData;
    for (int refused : {1, 2}) {
        SCOPED_TRACE(refused);
        NrPtr nr = make_context();
        std::vector<u32> q((size_t)w * h);
        std::mt19937 rng((uint32_t)refused);
        for (u32 &v : q)
            v = rng() & 0xFFFF;
        const std::vector<u32> list = positions(w, h, 300, 7);
        GLuint tex = upload_texture(GL_R32UI, w, h, q.data());
        char err[256] = "";
        g_buffer_calls = 0;
        g_buffer_refused = refused;
        vxgl.BufferData = buffer_refused_once;
        const int rc = nr_fix_hot_pixels(nr.get(), tex, w, h, list.data(), 300, err, sizeof err);
        vxgl.BufferData = g_real_buffer_data;
        EXPECT_EQ(rc, -1);
        EXPECT_STREQ(err, "noise reduction: GL error 0x501");
        EXPECT_EQ(gldev_drain_errors(), (GLenum)GL_NO_ERROR);
        // The next frame's shorter list.
        const std::vector<u32> next(list.begin(), list.begin() + 200);
        ASSERT_EQ(nr_fix_hot_pixels(nr.get(), tex, w, h, next.data(), 200, err, sizeof err), 0) << err;
        std::vector<u32> got((size_t)w * h);
        ASSERT_EQ(gldev_read_texture(tex, GL_RED_INTEGER, GL_UNSIGNED_INT, w, h, got.data()), 0);
        vxgl.DeleteTextures(1, &tex);
        std::vector<uint16_t> want(q.begin(), q.end());
        ASSERT_EQ(dev_repair_hot_pixels(want.data(), w, h, next.data(), 200), 0);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
    }
}

// The driver refusing the AHD programs' Lab table fails that build with its
// message and keeps no empty buffer; the next build stores the table.
TEST_F(nr_build, RefusedLabTableIsMadeAgain)
{
    NrPtr nr = make_context();
    char err[256] = "";
    g_real_buffer_data = vxgl.BufferData;
    g_buffer_calls = 0;
    g_buffer_refused = 1;
    vxgl.BufferData = buffer_refused_once;
    const int rc = nr_build_ahd_programs(nr.get(), err, sizeof err);
    vxgl.BufferData = g_real_buffer_data;
    EXPECT_EQ(rc, -1);
    EXPECT_STREQ(err, "noise reduction: no memory for AHD tables");
    EXPECT_EQ(nr.get()->lab_buffer, 0u);
    EXPECT_EQ(gldev_drain_errors(), (GLenum)GL_NO_ERROR);
    ASSERT_EQ(nr_build_ahd_programs(nr.get(), err, sizeof err), 0) << err;
    ASSERT_NE(nr.get()->lab_buffer, 0u);
    // The table's last entry is there.
    int32_t *lab = cpudev_lab_table();
    ASSERT_NE(lab, nullptr);
    const GLsizeiptr last = (GLsizeiptr)3 * (CPUDEV_LAB_ENTRIES - 1) * sizeof(int32_t);
    vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, nr.get()->lab_buffer);
    const void *mapped = vxgl.MapBufferRange(GL_SHADER_STORAGE_BUFFER, last, 3 * sizeof(int32_t), GL_MAP_READ_BIT);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(memcmp(mapped, lab + 3 * (CPUDEV_LAB_ENTRIES - 1), 3 * sizeof(int32_t)), 0);
    vxgl.UnmapBuffer(GL_SHADER_STORAGE_BUFFER);
    vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    free(lab);
    EXPECT_EQ(gldev_drain_errors(), (GLenum)GL_NO_ERROR);
}

}  // namespace
