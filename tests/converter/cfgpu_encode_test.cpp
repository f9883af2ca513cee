// Whole samples from the GPU CineForm encoder on llvmpipe: byte for byte the
// processor encoder's for both kinds, three levels, odd band widths and a
// padded coded height; two slots in flight; the output cap and the
// overflow hand-back; a frame coded larger than the first read-back copy;
// the collect failures and the stage hook. The sample cases run with both
// forms of the code writer: the 64-bit accumulator (where the context offers
// 64-bit integers; skipped otherwise) and the pair of 32-bit words.
#include <GL/glcorearb.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "converter/cfgpu/cfgpu_internal.h"
#include "core/develop/gpu/gl_functions.h"
#include "tests/converter/cfgpu_test_chart.h"
#include "tests/support/gl_fixture.h"
#include "tools/cfenc_tool/cfenc_frames.h"

namespace {

std::vector<uint16_t> frame_of(int width, int height, int pattern, int value, int index = 0)
{
    std::vector<uint16_t> rgb((size_t)width * height * 3);
    cftool_fill(rgb.data(), width, height, pattern, value, 5, index);
    return rgb;
}

std::vector<uint8_t> cpu_sample(int width, int height, int is422, int level, const std::vector<uint16_t> &rgb)
{
    CfencContext *ctx = nullptr;
    EXPECT_EQ(cfenc_create(&ctx, width, height, is422 ? CFENC_CHROMA_422 : CFENC_CHROMA_444, level), 0);
    const uint8_t *p = nullptr;
    size_t n = 0;
    std::vector<uint8_t> out;
    if (ctx && cfenc_encode_frame(ctx, rgb.data(), (size_t)width * 6, &p, &n) == 0)
        out.assign(p, p + n);
    cfenc_free(ctx);
    return out;
}

struct FrameBuffer {
    GLuint name = 0;
    explicit FrameBuffer(const std::vector<uint16_t> &rgb)
    {
        vxgl.GenBuffers(1, &name);
        vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, name);
        vxgl.BufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)(rgb.size() * 2), rgb.data(), GL_STATIC_DRAW);
        vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    }
    ~FrameBuffer() { vxgl.DeleteBuffers(1, &name); }
};

// The code writer's two forms.
enum Form : int { FORM_INT64 = 0, FORM_PAIR = 1 };
const char *form_name(int form) { return form == FORM_INT64 ? "int64" : "pair"; }
const auto k_forms = ::testing::Values((int)FORM_INT64, (int)FORM_PAIR);

int g_form = -1;  // the form the running test's encoders must use (-1: any)

struct EncDeleter {
    void operator()(CfgpuEncoder *e) const { cfgpu_free(e); }
};
using EncPtr = std::unique_ptr<CfgpuEncoder, EncDeleter>;

EncPtr make_encoder(int width, int height, int is422, int level, int slots)
{
    char err[2048] = "";
    CfgpuEncoder *e = cfgpu_create(width, height, is422, level, slots, err, sizeof err);
    EXPECT_NE(e, nullptr) << err;
    if (e && g_form >= 0) {
        EXPECT_EQ(e->int64, g_form == FORM_INT64 ? 1 : 0) << "the code writer is not the form asked for";
    }
    return EncPtr(e);
}

// Whether an encoder on this context takes the 64-bit form (asked once).
bool int64_offered()
{
    static int offered = -1;
    if (offered < 0) {
        char err[2048] = "";
        CfgpuEncoder *e = cfgpu_create(136, 24, 0, 4, 1, err, sizeof err);
        EXPECT_NE(e, nullptr) << err;
        offered = e && e->int64 ? 1 : 0;
        cfgpu_free(e);
    }
    return offered == 1;
}

// Encoders made while it lives use the form; the 64-bit one is then the
// default again.
struct FormScope {
    explicit FormScope(int form)
    {
        g_form = form;
        cfgpu_test_pair_words(form == FORM_PAIR);
    }
    ~FormScope()
    {
        cfgpu_test_pair_words(false);
        g_form = -1;
    }
};

// Sets the test's form; skips the 64-bit form on a context without 64-bit
// integers in its programs.
#define VX_USE_FORM(form)                                                                           \
    if ((form) == FORM_INT64 && !int64_offered())                                                   \
        GTEST_SKIP() << "the OpenGL context offers no GL_ARB_gpu_shader_int64: the pair form only"; \
    FormScope form_scope_(form)

// The collected sample, or the collect result when it is not 0.
int collect(CfgpuEncoder *e, int slot, std::vector<uint8_t> *sample)
{
    const uint8_t *p = (const uint8_t *)e;  // must be cleared
    size_t n = 1;
    int rc = cfgpu_collect(e, slot, &p, &n);
    if (rc == 0)
        sample->assign(p, p + n);
    else
        EXPECT_TRUE(p == nullptr && n == 0);
    return rc;
}

struct SizeCase {
    int width, height, is422;
};

std::string case_name(const ::testing::TestParamInfo<std::tuple<SizeCase, int>> &i)
{
    const SizeCase c = std::get<0>(i.param);
    return std::to_string(c.width) + "x" + std::to_string(c.height) + (c.is422 ? "_422_" : "_444_") +
           form_name(std::get<1>(i.param));
}

class cfgpu_encode : public ::testing::TestWithParam<std::tuple<SizeCase, int>> {};

// Flat, gradient, checkerboard and zone-plate frames and mild noise at
// levels 4, 5 and 6, submitted two at a time into slots 0 and 1.
TEST_P(cfgpu_encode, EqualsProcessor)
{
    VX_REQUIRE_GL();
    VX_USE_FORM(std::get<1>(GetParam()));
    const SizeCase sz = std::get<0>(GetParam());
    const struct {
        int pattern, value;
    } frames[] = {{CFTOOL_FLAT, 23456}, {CFTOOL_GRADIENT, 0}, {CFTOOL_CHECKER, 4}, {CFTOOL_ZONE, 0}, {CFTOOL_CHECKER, 1}};
    for (int level = CFENC_LEVEL_MIN; level <= CFENC_LEVEL_MAX; level++) {
        EncPtr e = make_encoder(sz.width, sz.height, sz.is422, level, 2);
        ASSERT_TRUE(e);
        for (size_t f = 0; f < sizeof frames / sizeof frames[0]; f += 2) {
            std::vector<uint16_t> rgb[2];
            std::unique_ptr<FrameBuffer> fb[2];
            const size_t n = f + 1 < sizeof frames / sizeof frames[0] ? 2 : 1;
            for (size_t i = 0; i < n; i++) {
                rgb[i] = frame_of(sz.width, sz.height, frames[f + i].pattern, frames[f + i].value);
                fb[i].reset(new FrameBuffer(rgb[i]));
                ASSERT_EQ(cfgpu_submit(e.get(), (int)i, fb[i]->name, 0), 0);
            }
            for (size_t i = 0; i < n; i++) {
                SCOPED_TRACE(std::string("level ") + std::to_string(level) + ", " +
                             cftool_pattern_name(frames[f + i].pattern) + " " + std::to_string(frames[f + i].value));
                std::vector<uint8_t> gpu;
                const int rc = collect(e.get(), (int)i, &gpu);
                const std::vector<uint8_t> cpu = cpu_sample(sz.width, sz.height, sz.is422, level, rgb[i]);
                if (rc == 1) {
                    // Handed back: the codes need more than the capacity.
                    EXPECT_GT(cpu.size(), (size_t)e->cap_max * 4 / 2);
                    continue;
                }
                ASSERT_EQ(rc, 0);
                ASSERT_EQ(gpu.size(), cpu.size());
                size_t at = 0;
                while (at < gpu.size() && gpu[at] == cpu[at])
                    at++;
                EXPECT_EQ(at, gpu.size()) << "first difference at byte " << at << " of " << gpu.size();
            }
        }
    }
    EXPECT_EQ(vxgl.GetError(), (GLenum)GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(sizes, cfgpu_encode,
                         ::testing::Combine(::testing::Values(SizeCase{256, 48, 0}, SizeCase{256, 48, 1},
                                                              SizeCase{136, 24, 0}, SizeCase{512, 262, 0},
                                                              SizeCase{512, 262, 1}),
                                            k_forms),
                         case_name);

// Cases run once for each form of the code writer.
class cfgpu_encode_form : public ::testing::TestWithParam<int> {};

std::vector<int> g_stages;
void record_stage(int stage) { g_stages.push_back(stage); }

// Seeded full-range noise: more codes than the first read-back copy (a
// quarter of the capacity) holds, or more than the capacity (handed back).
TEST_P(cfgpu_encode_form, NoiseAndCap)
{
    VX_REQUIRE_GL();
    VX_USE_FORM(GetParam());
    const std::vector<uint16_t> noise = frame_of(256, 48, CFTOOL_NOISE, 0);
    const std::vector<uint16_t> flat = frame_of(256, 48, CFTOOL_FLAT, 1000);
    FrameBuffer fb_noise(noise), fb_flat(flat);
    bool recopied = false;
    for (int is422 = 0; is422 <= 1; is422++)
        for (int level = CFENC_LEVEL_MIN; level <= CFENC_LEVEL_MAX; level++) {
            SCOPED_TRACE(std::string(is422 ? "4:2:2" : "4:4:4") + " level " + std::to_string(level));
            EncPtr e = make_encoder(256, 48, is422, level, 1);
            ASSERT_TRUE(e);
            ASSERT_EQ(cfgpu_submit(e.get(), 0, fb_noise.name, 0), 0);
            const u64 copied = e->slot[0].copied_words;
            std::vector<uint8_t> gpu;
            const int rc = collect(e.get(), 0, &gpu);
            const std::vector<uint8_t> cpu = cpu_sample(256, 48, is422, level, noise);
            if (rc == 1)
                continue;
            ASSERT_EQ(rc, 0);
            recopied |= e->last_words > copied;
            EXPECT_TRUE(gpu == cpu);
        }
    EXPECT_TRUE(recopied) << "no frame needed more than its first read-back copy";

    // Cap 1: every frame is handed back; 0 restores the capacity.
    EncPtr e = make_encoder(256, 48, 0, 5, 2);
    ASSERT_TRUE(e);
    cfgpu_set_cap(e.get(), 1);
    cfgpu_set_stage_hook(record_stage);
    g_stages.clear();
    std::vector<uint8_t> gpu;
    ASSERT_EQ(cfgpu_submit(e.get(), 1, fb_flat.name, 0), 0);
    EXPECT_EQ(collect(e.get(), 1, &gpu), 1);
    EXPECT_EQ(g_stages, (std::vector<int>{10, 11}));
    cfgpu_set_cap(e.get(), 0);
    g_stages.clear();
    ASSERT_EQ(cfgpu_submit(e.get(), 1, fb_flat.name, 0), 0);
    EXPECT_EQ(collect(e.get(), 1, &gpu), 0);
    cfgpu_set_stage_hook(nullptr);
    EXPECT_EQ(g_stages, (std::vector<int>{10, 11, 12, 13}));
    EXPECT_TRUE(gpu == cpu_sample(256, 48, 0, 5, flat));
}

// A cap of exactly a frame's words gives the whole sample, one word less
// hands it back; so does a maximum capacity lowered to that count at create
// (read-back A then ends right at the frame's last word).
TEST_P(cfgpu_encode_form, ExactCap)
{
    VX_REQUIRE_GL();
    VX_USE_FORM(GetParam());
    const std::vector<uint16_t> rgb = frame_of(256, 48, CFTOOL_ZONE, 0);
    const std::vector<uint8_t> cpu = cpu_sample(256, 48, 1, 6, rgb);
    FrameBuffer fb(rgb);
    std::vector<uint8_t> gpu;
    u32 words = 0;
    {
        EncPtr e = make_encoder(256, 48, 1, 6, 1);
        ASSERT_TRUE(e);
        ASSERT_EQ(cfgpu_submit(e.get(), 0, fb.name, 0), 0);
        ASSERT_EQ(collect(e.get(), 0, &gpu), 0);
        words = (u32)e->last_words;
        ASSERT_GT(words, 100u);
        for (u32 cap : {words, words - 1}) {
            cfgpu_set_cap(e.get(), cap);
            ASSERT_EQ(cfgpu_submit(e.get(), 0, fb.name, 0), 0);
            gpu.clear();
            EXPECT_EQ(collect(e.get(), 0, &gpu), cap == words ? 0 : 1) << cap;
            if (cap == words) {
                EXPECT_TRUE(gpu == cpu);
            }
        }
    }
    cfgpu_test_max_capacity(words);
    EncPtr e = make_encoder(256, 48, 1, 6, 1);
    cfgpu_test_max_capacity(0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->cap_max, words);
    ASSERT_EQ(cfgpu_submit(e.get(), 0, fb.name, 0), 0);
    gpu.clear();
    EXPECT_EQ(collect(e.get(), 0, &gpu), 0);
    EXPECT_TRUE(gpu == cpu);
    EXPECT_EQ(vxgl.GetError(), (GLenum)GL_NO_ERROR);
}

// Eight 1280 x 720 frames the way the converter runs them: frame d to slot
// d & 1, then frame d - 1 collected; a flat frame before noise, whose codes
// pass the read-back estimate the flat frame left. At this size, as at
// 1920 x 1080, the noise frame needs more than the first frame's copy and,
// in 4:4:4, the one-pixel checker more than the estimate a flat frame left
// (its codes pass the fixed margin of 262144 words).
class cfgpu_encode_hd : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(cfgpu_encode_hd, Sequence)
{
    VX_REQUIRE_GL();
    VX_USE_FORM(std::get<1>(GetParam()));
    const int is422 = std::get<0>(GetParam()), w = 1280, h = 720, level = 4;
    const struct {
        int pattern, value;
    } frames[8] = {{CFTOOL_FLAT, 30000}, {CFTOOL_NOISE, 0},   {CFTOOL_GRADIENT, 0}, {CFTOOL_ZONE, 0},
                   {CFTOOL_CHECKER, 1},  {CFTOOL_CHECKER, 8}, {CFTOOL_FLAT, 0},     {CFTOOL_GRADIENT, 0}};
    EncPtr e = make_encoder(w, h, is422, level, 2);
    ASSERT_TRUE(e);
    std::vector<uint16_t> rgb[2];
    std::unique_ptr<FrameBuffer> fb[2];
    int equal = 0, recopied = 0;
    auto check = [&](int d) {
        SCOPED_TRACE(std::string("frame ") + std::to_string(d));
        const u64 copied = e->slot[d & 1].copied_words;
        std::vector<uint8_t> gpu;
        const int rc = collect(e.get(), d & 1, &gpu);
        if (rc == 1)
            return;
        ASSERT_EQ(rc, 0);
        recopied += e->last_words > copied;
        const std::vector<uint8_t> cpu = cpu_sample(w, h, is422, level, rgb[d & 1]);
        ASSERT_EQ(gpu.size(), cpu.size());
        equal += gpu == cpu;
        EXPECT_TRUE(gpu == cpu);
    };
    for (int d = 0; d < 8; d++) {
        rgb[d & 1] = frame_of(w, h, frames[d].pattern, frames[d].value, d);
        fb[d & 1].reset(new FrameBuffer(rgb[d & 1]));
        ASSERT_EQ(cfgpu_submit(e.get(), d & 1, fb[d & 1]->name, 0), 0);
        if (d > 0)
            check(d - 1);
    }
    check(7);
    EXPECT_GE(equal, 7);
    EXPECT_GE(recopied, 1) << "the noise frame after the flat one fitted the estimate";
    EXPECT_EQ(vxgl.GetError(), (GLenum)GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(kinds, cfgpu_encode_hd, ::testing::Combine(::testing::Values(0, 1), k_forms),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>> &i) {
                             return std::string(std::get<0>(i.param) ? "422_" : "444_") +
                                    form_name(std::get<1>(i.param));
                         });

// The output words are cleared in at most 65,535 groups of 256, the most a
// dispatch may have on every card (llvmpipe among them): a 4096 x 2880 4:4:4
// frame has more words of capacity than that, and lower limits make a small
// frame's clearing stride over its words. Each slot first codes a frame
// dense in codes, then smoother ones whose codes land on its words, so a
// word left uncleared shows in their samples.
TEST_P(cfgpu_encode_form, ClearInBoundedGroups)
{
    VX_REQUIRE_GL();
    VX_USE_FORM(GetParam());
    struct Frame {
        int pattern, value;
    };
    const struct {
        int width, height, is422;
        u32 max_groups;  // 0: the limit every card takes
        Frame frames[3];
    } cases[] = {
        {4096, 2880, 0, 0, {{CFTOOL_CHECKER, 1}, {CFTOOL_GRADIENT, 0}, {-1, 0}}},
        {256, 48, 0, 1, {{CFTOOL_ZONE, 0}, {CFTOOL_CHECKER, 1}, {CFTOOL_GRADIENT, 0}}},
        {256, 48, 1, 3, {{CFTOOL_CHECKER, 8}, {CFTOOL_ZONE, 0}, {CFTOOL_CHECKER, 1}}},
    };
    for (const auto &c : cases) {
        // The clearing is the same pass in both forms: the large frame, which
        // takes seconds on the processor's rasteriser, is coded in one.
        if (c.width > 256 && GetParam() != FORM_PAIR)
            continue;
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " groups " +
                     std::to_string(c.max_groups));
        cfgpu_test_max_groups(c.max_groups);
        EncPtr e = make_encoder(c.width, c.height, c.is422, 6, 1);
        cfgpu_test_max_groups(0);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->clear_groups, c.max_groups ? c.max_groups : 65535u);
        EXPECT_GT(((u64)e->cap_max + 255) / 256, (u64)e->clear_groups);
        u64 busy_words = 0;
        for (const Frame &f : c.frames) {
            if (f.pattern < 0)
                break;
            SCOPED_TRACE(std::string(cftool_pattern_name(f.pattern)) + " " + std::to_string(f.value));
            const std::vector<uint16_t> rgb = frame_of(c.width, c.height, f.pattern, f.value);
            FrameBuffer fb(rgb);
            ASSERT_EQ(cfgpu_submit(e.get(), 0, fb.name, 0), 0);
            std::vector<uint8_t> gpu;
            ASSERT_EQ(collect(e.get(), 0, &gpu), 0);
            EXPECT_TRUE(gpu == cpu_sample(c.width, c.height, c.is422, 6, rgb));
            if (!busy_words)
                busy_words = e->last_words;
            else
                EXPECT_LT(e->last_words, busy_words) << "the frame codes beyond the dense one's words";
        }
        if (c.max_groups) {
            EXPECT_GT(busy_words, (u64)c.max_groups * 256) << "the dense frame's words need no stride";
        }
    }
    EXPECT_EQ(vxgl.GetError(), (GLenum)GL_NO_ERROR);
}

// The 256 x 48 crop of the real colour chart, both kinds, levels 4 to 6.
TEST_P(cfgpu_encode_form, RealChart)
{
    VX_REQUIRE_GL();
    VX_USE_FORM(GetParam());
    CFGPU_CHART_CROP(rgb);
    FrameBuffer fb(rgb);
    for (int is422 = 0; is422 <= 1; is422++)
        for (int level = CFENC_LEVEL_MIN; level <= CFENC_LEVEL_MAX; level++) {
            SCOPED_TRACE(std::string(is422 ? "4:2:2" : "4:4:4") + " level " + std::to_string(level));
            EncPtr e = make_encoder(256, 48, is422, level, 1);
            ASSERT_TRUE(e);
            ASSERT_EQ(cfgpu_submit(e.get(), 0, fb.name, 0), 0);
            std::vector<uint8_t> gpu;
            ASSERT_EQ(collect(e.get(), 0, &gpu), 0);
            EXPECT_TRUE(gpu == cpu_sample(256, 48, is422, level, rgb));
        }
}

INSTANTIATE_TEST_SUITE_P(forms, cfgpu_encode_form, k_forms,
                         [](const ::testing::TestParamInfo<int> &i) { return std::string(form_name(i.param)); });

TEST(cfgpu_encode, CollectErrors)
{
    VX_REQUIRE_GL();
    EncPtr e = make_encoder(256, 48, 1, 6, 2);
    ASSERT_TRUE(e);
    std::vector<uint8_t> gpu;
    EXPECT_EQ(collect(e.get(), 0, &gpu), -1);  // nothing submitted
    EXPECT_EQ(collect(e.get(), 2, &gpu), -1);
    EXPECT_EQ(collect(e.get(), -1, &gpu), -1);
    EXPECT_EQ(collect(nullptr, 0, &gpu), -1);
    const std::vector<uint16_t> rgb = frame_of(256, 48, CFTOOL_GRADIENT, 0);
    FrameBuffer fb(rgb);
    ASSERT_EQ(cfgpu_submit(e.get(), 0, fb.name, 0), 0);
    EXPECT_EQ(collect(e.get(), 0, &gpu), 0);
    EXPECT_EQ(collect(e.get(), 0, &gpu), -1);  // collected already
    // The mapping stays until the next submit or an unmap; both are safe.
    cfgpu_unmap(e.get(), 0);
    cfgpu_unmap(e.get(), 0);
    ASSERT_EQ(cfgpu_submit(e.get(), 0, fb.name, 0), 0);
    EXPECT_EQ(collect(e.get(), 0, &gpu), 0);
    EXPECT_TRUE(gpu == cpu_sample(256, 48, 1, 6, rgb));
    // Freed with a frame submitted and never collected, and with mappings.
    ASSERT_EQ(cfgpu_submit(e.get(), 1, fb.name, 0), 0);
    e.reset();
    EXPECT_EQ(vxgl.GetError(), (GLenum)GL_NO_ERROR);
}

}  // namespace

// Test files are compiled together in batches: the macro ends here.
#undef VX_USE_FORM
