// The GPU CineForm encoder's transform on llvmpipe: after a submit the
// card's quantised band coefficients, last low-pass plane and low-pass
// streams equal the processor encoder's, captured row by row through its
// kernel seam, for both kinds, three levels and sizes with odd band widths,
// a padded coded height and a frame placed inside a larger buffer; and the
// create and submit failures with their texts.
#include <GL/glcorearb.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "converter/cfgpu/cfgpu_internal.h"
#include "core/develop/gldev/gl_shader.h"
#include "core/develop/gpu/gl_functions.h"
#include "tests/converter/cfgpu_test_chart.h"
#include "tests/support/gl_fixture.h"
#include "tests/support/test_util.h"
#include "tools/cfenc_tool/cfenc_frames.h"

namespace {

// ---- The processor's reference ------------------------------------------------

// The band rows the processor coded, per band in the card's order (channel x
// 9 + level x 3 + band), and the three low-pass streams.
struct CpuResult {
    // Rows are appended without separators, so a band is complete when its length equals row width
    // times row count. Channel 1's writer 5 fills entry 9 + 4 = 13.
    std::vector<int16_t> band[CFGPU_BANDS];
    std::vector<uint8_t> lowpass[3];
    std::vector<int16_t> last_plane;  // channel 2's level-3 low-pass plane
};

// The row kernel's arguments carry no pointer of the test's own, so these two globals tell it
// where to store. They are set for the length of one cpu_encode call, which therefore must not
// overlap another.
CfencContext *g_capture_ctx;
CpuResult *g_capture;

// Finds the band by comparing the writer's address with those of the context being captured.
// Writer 0 holds the low-pass stream, hence the 1 + i; a writer that matches none is coded but not
// recorded.
int capture_row(CfencBitWriter *w, const i16 *row, int n, const CfencTables *t)
{
    for (int c = 0; c < 3; c++)
        for (int i = 0; i < 9; i++)
            if (w == &g_capture_ctx->ch[c].writers[1 + i])
                g_capture->band[9 * c + i].insert(g_capture->band[9 * c + i].end(), row, row + n);
    // The real kernel still codes the row and its result is passed back, so capturing does not
    // change the encode.
    return cfenc_kernels()->code_row(w, row, n, t);
}

// Encodes one frame on the processor with the recording kernel in place and copies out what
// check_frame compares. Failures use EXPECT because a function returning a value cannot use
// ASSERT; if create fails the result stays empty and the size checks in check_frame report it.
CpuResult cpu_encode(int width, int height, int is422, int level, const std::vector<uint16_t> &rgb)
{
    CpuResult r;
    CfencContext *ctx = nullptr;
    EXPECT_EQ(cfenc_create(&ctx, width, height, is422 ? CFENC_CHROMA_422 : CFENC_CHROMA_444, level), 0);
    if (!ctx)
        return r;
    // Static storage keeps the table alive beyond this call, whatever the context holds on to. It
    // is refilled from the real kernels on each call and differs from them in code_row alone.
    static CfencKernels capture;
    capture = *cfenc_kernels();
    capture.code_row = capture_row;
    cfenc_test_set_kernels(ctx, &capture);
    g_capture_ctx = ctx;
    g_capture = &r;
    const uint8_t *sample = nullptr;
    size_t n = 0;
    // The stride is in bytes: three 16-bit samples a pixel, so 256 pixels give 1536.
    EXPECT_EQ(cfenc_encode_frame(ctx, rgb.data(), (size_t)width * 6, &sample, &n), 0);
    for (int c = 0; c < 3; c++) {
        // The stream lies in memory reached through the context, so it is copied before
        // cfenc_free.
        const CfencBitWriter &w = ctx->ch[c].writers[0];
        r.lowpass[c].assign(w.buf, w.buf + w.len_bytes);
    }
    // Index 2 is the third level. The copy takes width x height values in one run, so it relies on
    // rows following each other without padding.
    const CfencPlane &p = ctx->ch[2].lowpass[2];
    r.last_plane.assign(p.px, p.px + (size_t)p.width * p.height);
    // r is a local, so the pointer to it is cleared before the function returns.
    g_capture = nullptr;
    g_capture_ctx = nullptr;
    cfenc_free(ctx);
    return r;
}

// ---- The card ----------------------------------------------------------------

// A GL buffer of the test's own holding the frame at `offset` bytes.
struct TransformFrameBuffer {
    GLuint name = 0;
    // Surrounds the frame with 0xA5 bytes, so a shader reading before or after it picks up odd
    // values instead of zeros that might pass unnoticed. With a 256 x 48 frame at 4000 the buffer
    // holds 4000 + 73728 + 64 = 77792 bytes.
    TransformFrameBuffer(const std::vector<uint16_t> &rgb, size_t offset)
    {
        std::vector<uint8_t> all(offset, 0xA5);
        const uint8_t *p = (const uint8_t *)rgb.data();
        all.insert(all.end(), p, p + rgb.size() * 2);
        all.resize(all.size() + 64, 0xA5);
        vxgl.GenBuffers(1, &name);
        vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, name);
        vxgl.BufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)all.size(), all.data(), GL_STATIC_DRAW);
        vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    }
    // Needs the GL context still current, so the object must go out of scope inside the test.
    ~TransformFrameBuffer() { vxgl.DeleteBuffers(1, &name); }
};

// Lets a test leave early through a failed ASSERT and still release the encoder's buffers.
struct TransformEncDeleter {
    void operator()(CfgpuEncoder *e) const { cfgpu_free(e); }
};
using TransformEncPtr = std::unique_ptr<CfgpuEncoder, TransformEncDeleter>;

// Returns an empty pointer when create fails. A non-null why is overwritten on success too, so a
// text from an earlier failure does not linger.
TransformEncPtr make_transform_encoder(int width, int height, int is422, int level, int slots, std::string *why)
{
    // Starts empty in case create writes nothing, and is larger than the longest shader message
    // ShaderTexts accepts, so a cut seen there was not made by this buffer.
    char err[2048] = "";
    CfgpuEncoder *e = cfgpu_create(width, height, is422, level, slots, err, sizeof err);
    if (why)
        *why = err;
    return TransformEncPtr(e);
}

// Submits the frame at the offset into the slot and checks every band row,
// channel 2's last low-pass plane and the three low-pass streams.
void check_frame(CfgpuEncoder *e, int slot, const std::vector<uint16_t> &rgb, size_t offset, const CpuResult &cpu)
{
    // Lives to the end of the function, so the frame's buffer outlasts both the submit and the
    // read-backs.
    TransformFrameBuffer fb(rgb, offset);
    ASSERT_EQ(cfgpu_submit(e, slot, fb.name, offset), 0);
    EXPECT_EQ(vxgl.GetError(), (GLenum)GL_NO_ERROR);
    // One read fetches all bands of the slot; values are held unsigned and cast back to signed
    // 16-bit for the comparison.
    std::vector<uint16_t> coef((size_t)e->coefficients);
    ASSERT_EQ(cfgpu_test_read(e, CFGPU_TEST_COEF, slot, coef.data(), coef.size() * 2), 0);
    for (int k = 0; k < CFGPU_BANDS; k++) {
        const CfgpuBand &b = e->band[k];
        const std::vector<int16_t> &rows = cpu.band[k];
        // Must stop here on a mismatch, since the loop below indexes the card's data by the
        // processor's row count.
        ASSERT_EQ(rows.size(), (size_t)b.m * b.rows) << "band " << k;
        size_t wrong = 0, first_wrong = 0;
        // The increment runs on a mismatch alone, so first_wrong keeps the earliest index while
        // wrong counts them all. In a band 32 wide, index 70 is reported as row 2, column 6.
        for (size_t i = 0; i < rows.size(); i++)
            if ((int16_t)coef[b.start + i] != rows[i] && wrong++ == 0)
                first_wrong = i;
        EXPECT_EQ(wrong, 0u) << "band " << k << " (" << b.m << " x " << b.rows << "): first at row "
                             << first_wrong / b.m << " column " << first_wrong % b.m << ": card "
                             << (int16_t)coef[b.start + first_wrong] << ", processor " << rows[first_wrong];
    }
    // The card keeps this plane in 32-bit values and the processor in 16-bit, so they are compared
    // one by one instead of with memcmp.
    std::vector<int32_t> plane(cpu.last_plane.size());
    ASSERT_EQ(cfgpu_test_read(e, CFGPU_TEST_LLOUT1 + 2, slot, plane.data(), plane.size() * 4), 0);
    for (size_t i = 0; i < plane.size(); i++)
        ASSERT_EQ(plane[i], cpu.last_plane[i]) << "low-pass value " << i;
    // The three streams share one block and start at word offsets, hence the factor 4.
    std::vector<uint8_t> lp((size_t)e->lp_words * 4);
    ASSERT_EQ(cfgpu_test_read(e, CFGPU_TEST_LP, slot, lp.data(), lp.size()), 0);
    for (int c = 0; c < 3; c++) {
        // Equal lengths are required first, so memcmp stays within the processor's stream. Bytes
        // between a stream's end and the next word offset are not compared.
        ASSERT_EQ(cpu.lowpass[c].size(), (size_t)e->lp_bytes[c]) << "channel " << c;
        EXPECT_EQ(0, memcmp(lp.data() + (size_t)e->lp_wordoff[c] * 4, cpu.lowpass[c].data(), e->lp_bytes[c]))
            << "low-pass stream of channel " << c;
    }
}

// Three samples a pixel, rows without padding. Both encoders are given the same vector, so the
// comparison does not depend on the fill being repeatable.
std::vector<uint16_t> pattern_frame(int width, int height, int pattern)
{
    std::vector<uint16_t> rgb((size_t)width * height * 3);
    cftool_fill(rgb.data(), width, height, pattern, pattern == CFTOOL_CHECKER ? 1 : 23456, 7, 0);
    return rgb;
}

// One test parameter; is422 is 0 for 4:4:4 and 1 for 4:2:2.
struct TransformSize {
    int width, height, is422;
};

// Test names must be unique and made of letters, digits and underscores. The suffix separates the
// sizes listed for both kinds, such as 256x48_444 and 256x48_422.
std::string transform_case_name(const ::testing::TestParamInfo<TransformSize> &i)
{
    return std::to_string(i.param.width) + "x" + std::to_string(i.param.height) + (i.param.is422 ? "_422" : "_444");
}

class cfgpu_transform : public ::testing::TestWithParam<TransformSize> {};

// Flat, gradient, noise and checkerboard frames at levels 4, 5 and 6, slots
// 0 and 1 in turn; the noise frame once more 4000 bytes into its buffer.
TEST_P(cfgpu_transform, EqualsProcessor)
{
    VX_REQUIRE_GL();
    const TransformSize sz = GetParam();
    const int patterns[] = {CFTOOL_FLAT, CFTOOL_GRADIENT, CFTOOL_NOISE, CFTOOL_CHECKER};
    // One encoder serves all patterns of a level, so data left in a slot by an earlier frame would
    // show up as a mismatch.
    for (int level = CFENC_LEVEL_MIN; level <= CFENC_LEVEL_MAX; level++) {
        std::string why;
        TransformEncPtr e = make_transform_encoder(sz.width, sz.height, sz.is422, level, 2, &why);
        ASSERT_TRUE(e) << why;
        // The order is flat in 0, gradient in 1, noise in 0, noise at byte 4000 in 1, checkerboard
        // in 0.
        int slot = 0;
        for (int pattern : patterns) {
            SCOPED_TRACE(std::string("level ") + std::to_string(level) + ", " + cftool_pattern_name(pattern));
            const std::vector<uint16_t> rgb = pattern_frame(sz.width, sz.height, pattern);
            const CpuResult cpu = cpu_encode(sz.width, sz.height, sz.is422, level, rgb);
            check_frame(e.get(), slot, rgb, 0, cpu);
            slot ^= 1;
            if (pattern == CFTOOL_NOISE) {
                SCOPED_TRACE("at byte 4000");
                // The processor's result is reused, since moving the frame within its buffer must
                // not change the output.
                check_frame(e.get(), slot, rgb, 4000, cpu);
                slot ^= 1;
            }
        }
    }
}

// Width 136 halves to 68, 34 and 17, giving an odd band width at the third level; height 262 is
// not a multiple of 8, so the coded height is padded.
INSTANTIATE_TEST_SUITE_P(sizes, cfgpu_transform,
                         ::testing::Values(TransformSize{256, 48, 0}, TransformSize{256, 48, 1}, TransformSize{136, 24, 0},
                                           TransformSize{512, 262, 0}, TransformSize{512, 262, 1}),
                         transform_case_name);

// A 256 x 48 crop of the real colour chart, developed by dcraw and cropped
// by ffmpeg to RGB48.
TEST(cfgpu_transform, RealChart)
{
    VX_REQUIRE_GL();
    // Declares rgb in this scope and returns from the test on a skip or failure, so it has to
    // stand directly in the test body.
    CFGPU_CHART_CROP(rgb);
    for (int is422 = 0; is422 <= 1; is422++)
        for (int level = CFENC_LEVEL_MIN; level <= CFENC_LEVEL_MAX; level++) {
            SCOPED_TRACE(std::string(is422 ? "4:2:2" : "4:4:4") + " level " + std::to_string(level));
            std::string why;
            TransformEncPtr e = make_transform_encoder(256, 48, is422, level, 1, &why);
            ASSERT_TRUE(e) << why;
            check_frame(e.get(), 0, rgb, 0, cpu_encode(256, 48, is422, level, rgb));
        }
}

// ---- Failures ----------------------------------------------------------------

TEST(cfgpu_create, Refusals)
{
    VX_REQUIRE_GL();
    // Compared as a difference, so buffers alive before the test do not matter.
    const int64_t live = cfgpu_test_live_buffers();
    // Slot counts 0 and 9 lie just outside the accepted 1 to 8. Width 264 is a multiple of 8 but
    // not of 16, and is refused here as 4:2:2. The number in brackets tells a bad size (-1) from a
    // bad level (-3).
    const struct Case {
        int width, height, is422, level, slots;
        const char *message;
    } cases[] = {
        {256, 48, 0, 6, 0, "cfgpu: slots 0"},
        {256, 48, 0, 6, 9, "cfgpu: slots 9"},
        {130, 48, 0, 6, 2, "cfgpu: size 130x48 does not fit the encoder (-1)"},
        {264, 48, 1, 6, 2, "cfgpu: size 264x48 does not fit the encoder (-1)"},
        {256, 48, 0, 7, 2, "cfgpu: size 256x48 does not fit the encoder (-3)"},
    };
    for (const Case &c : cases) {
        std::string why;
        EXPECT_FALSE(make_transform_encoder(c.width, c.height, c.is422, c.level, c.slots, &why));
        EXPECT_EQ(why, c.message);
    }
    EXPECT_EQ(cfgpu_test_live_buffers(), live);
    // Has no expectation: the test passes if freeing null returns.
    cfgpu_free(nullptr);
}

TEST(cfgpu_create, ShaderTexts)
{
    VX_REQUIRE_GL();
    const int64_t live = cfgpu_test_live_buffers();
    std::string why;
    // The replaced name stays in force until it is reset with nullptr, so the reset must come
    // before the next create.
    cfgpu_test_program_file(CFGPU_VERTICAL, "missing.comp");
    EXPECT_FALSE(make_transform_encoder(256, 48, 0, 6, 2, &why));
    EXPECT_EQ(why, "cfgpu: shader: shader text cfgpu/missing.comp: cannot read");
    cfgpu_test_program_file(CFGPU_VERTICAL, nullptr);

    // A long program whose every line is wrong: the log is cut.
    std::string bad = "#version 430\nlayout(local_size_x = 64) in;\nvoid main() {\n";
    for (int i = 0; i < 200; i++)
        bad += "  undeclared_" + std::to_string(i) + " = 1;\n";
    bad += "}\n";
    // bad outlives both the create and the call that removes the substitution, so its text stays
    // valid throughout.
    gldev_shader_substitute("cfgpu/lowpass.comp", bad.c_str());
    EXPECT_FALSE(make_transform_encoder(256, 48, 0, 6, 2, &why));
    gldev_shader_substitute("cfgpu/lowpass.comp", nullptr);
    const std::string head = "cfgpu: shader: ";
    ASSERT_EQ(why.compare(0, head.size(), head), 0) << why;
    EXPECT_GT(why.size(), head.size() + 10) << why;
    // The prefix has 15 characters, so the whole message may have at most 1038.
    EXPECT_LE(why.size(), head.size() + 1023);
    EXPECT_NE(why.find("undeclared_"), std::string::npos) << why;
    EXPECT_EQ(cfgpu_test_live_buffers(), live);
    // Shows that both replacements are undone and that failed creates do not hinder a later one.
    EXPECT_TRUE(make_transform_encoder(256, 48, 0, 6, 2, &why)) << why;
}

// Every block the programs bind must fit the card's storage-block limit,
// and chunk keys hold positions below 2^24: refusals come before any buffer.
TEST(cfgpu_create, StorageLimits)
{
    VX_REQUIRE_GL();
    const int64_t live = cfgpu_test_live_buffers();
    std::string why;
    TransformEncPtr e = make_transform_encoder(256, 48, 0, 6, 2, &why);
    ASSERT_TRUE(e) << why;
    // The sizes are taken from a working encoder, then used as limits after it is gone. The frame
    // alone needs 73728 bytes.
    const uint64_t frame = 256 * 48 * 6, coef = e->coefficients * 2 + 4, out = (uint64_t)e->cap_max * 4;
    const uint64_t largest = std::max({frame, coef, out, (uint64_t)e->chunks * 8, (uint64_t)e->lp_words * 4 + 16,
                                       (uint64_t)128 * 48 * 4});
    // live was counted before this encoder existed, so it must be released before the counts below
    // are compared.
    e.reset();
    const std::string head = "cfgpu: size 256x48: a storage block of ";
    // Each limit is one byte short of a block's need, for example 73727 for the frame.
    for (uint64_t limit : {frame - 1, coef - 1, largest - 1}) {
        SCOPED_TRACE(limit);
        cfgpu_test_block_limit((int64_t)limit);
        EXPECT_FALSE(make_transform_encoder(256, 48, 0, 6, 2, &why));
        EXPECT_EQ(why.compare(0, head.size(), head), 0) << why;
        EXPECT_EQ(cfgpu_test_live_buffers(), live);
    }
    // A limit equal to the largest block must be accepted, so the check is inclusive.
    cfgpu_test_block_limit((int64_t)largest);
    e = make_transform_encoder(256, 48, 0, 6, 1, &why);
    EXPECT_TRUE(e) << why;
    if (e) {
        // A frame reaching past the block is not submitted.
        std::vector<uint16_t> rgb = pattern_frame(256, 48, CFTOOL_FLAT);
        TransformFrameBuffer fb(rgb, 4000);
        // Offset plus frame comes to largest + 4, four bytes past the limit. The next submit
        // starts at 0 and reads filler first, but its return value is all that is tested.
        EXPECT_EQ(cfgpu_submit(e.get(), 0, fb.name, largest - frame + 4), -1);
        EXPECT_EQ(cfgpu_submit(e.get(), 0, fb.name, 0), 0);
    }
    e.reset();
    cfgpu_test_block_limit(0);

    // 8K 4:4:4 passes llvmpipe's 128 MiB before any buffer is made.
    GLint64 card = 0;
    vxgl.GetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &card);
    // Lowers a bigger limit so the outcome is the same on any card; the frame needs 8192 x 8192 x
    // 6 = 402653184 bytes against 134217728.
    if (card > ((int64_t)128 << 20))
        cfgpu_test_block_limit((int64_t)128 << 20);
    EXPECT_FALSE(make_transform_encoder(8192, 8192, 0, 6, 2, &why));
    EXPECT_EQ(why.compare(0, 32, "cfgpu: size 8192x8192: a storage"), 0) << why;
    EXPECT_EQ(cfgpu_test_live_buffers(), live);

    // 16384 x 4096 4:2:2: the finest luma bands hold 8192 x 2048 = 2^24
    // positions, one more than a key can name.
    cfgpu_test_block_limit((int64_t)1 << 40);
    EXPECT_FALSE(make_transform_encoder(16384, 4096, 1, 6, 1, &why));
    EXPECT_EQ(why, "cfgpu: size 16384x4096: band 0 holds 16777216 positions, more than chunk keys can hold");
    // Zero removes the override, which would otherwise carry over into later tests.
    cfgpu_test_block_limit(0);
    EXPECT_EQ(cfgpu_test_live_buffers(), live);
}

TEST(cfgpu_create, GlErrorAndCycles)
{
    VX_REQUIRE_GL();
    const int64_t live = cfgpu_test_live_buffers();
    std::string why;
    // Affects one create: the loop below succeeds without a reset.
    cfgpu_test_fail_gl();
    EXPECT_FALSE(make_transform_encoder(256, 48, 1, 5, 2, &why));
    EXPECT_EQ(why, "cfgpu: GL error (GPU memory?)");
    EXPECT_EQ(cfgpu_test_live_buffers(), live);
    // The failed create must consume the GL error, or a later check would blame the wrong call.
    EXPECT_EQ(vxgl.GetError(), (GLenum)GL_NO_ERROR);
    // Varies kind, level and slot count together: i = 7 gives 4:2:2, level 5 and 8 slots. Each
    // encoder is freed at the end of its pass, so a leak would add up in the final count.
    for (int i = 0; i < 20; i++) {
        TransformEncPtr e = make_transform_encoder(256, 48, i & 1, 4 + i % 3, 1 + i % 8, &why);
        ASSERT_TRUE(e) << why;
    }
    EXPECT_EQ(cfgpu_test_live_buffers(), live);
}

TEST(cfgpu_submit, BadArguments)
{
    VX_REQUIRE_GL();
    std::string why;
    TransformEncPtr e = make_transform_encoder(256, 48, 0, 4, 2, &why);
    ASSERT_TRUE(e) << why;
    std::vector<uint16_t> rgb = pattern_frame(256, 48, CFTOOL_GRADIENT);
    TransformFrameBuffer fb(rgb, 8);
    // Offsets 2 and 6 are even but not multiples of 4 and are refused; 8 is accepted. The valid
    // slots are 0 and 1.
    EXPECT_EQ(cfgpu_submit(e.get(), 0, fb.name, 2), -1);
    EXPECT_EQ(cfgpu_submit(e.get(), 0, fb.name, 6), -1);
    EXPECT_EQ(cfgpu_submit(e.get(), -1, fb.name, 8), -1);
    EXPECT_EQ(cfgpu_submit(e.get(), 2, fb.name, 8), -1);
    EXPECT_EQ(cfgpu_submit(nullptr, 0, fb.name, 8), -1);
    EXPECT_EQ(cfgpu_submit(e.get(), 1, fb.name, 8), 0);
    EXPECT_EQ(vxgl.GetError(), (GLenum)GL_NO_ERROR);

    // The cap is held between 1 and cap_max, and 0 selects cap_max. Setting 5 first makes the
    // effect of 0 visible.
    cfgpu_set_cap(e.get(), 1);
    EXPECT_EQ(e->cap, 1u);
    cfgpu_set_cap(e.get(), e->cap_max + 1);
    EXPECT_EQ(e->cap, e->cap_max);
    cfgpu_set_cap(e.get(), 5);
    cfgpu_set_cap(e.get(), 0);
    EXPECT_EQ(e->cap, e->cap_max);
    // A null encoder or a slot outside the range must simply be ignored; reaching the end of the
    // test is the check.
    cfgpu_set_cap(nullptr, 3);
    cfgpu_unmap(e.get(), 7);
    cfgpu_unmap(nullptr, 0);
}

}  // namespace
