// Encoding of the output pass: the knee and Rec.709, HLG and PQ at their
// reference points, clipping, signed linear output, the camera log curves
// against the processor's, the 1D and 3D LUT (layout, modes, uploads by
// identity) against the processor's sampling, and the filter setting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "core/develop/cpudev.h"
#include "core/develop/cpudev_output.h"
#include "core/develop/cube_lut.h"
#include "core/develop/curves.h"
#include "core/develop/gldev/gldev_internal.h"
#include "tests/develop/gldev/gl_output_util.h"
#include "tests/develop/gldev/gldev_test_util.h"

namespace {

using gltest::Picture;

// The helpers load a picture at exactly the output size, so no resampling takes place and each
// output pixel depends on one input pixel alone. That lets a test compare single values with the
// processor's scalar functions.
class gl_output_enc : public gltest::PipelineTest {
protected:
    // Each value of vals as one pixel's three channels of a 16 x 8 frame
    // (the rest 0), output one to one as floats.
    std::vector<float> encode(const std::vector<float> &vals, int profile, int tone, float white)
    {
        const int w = 16, h = 8;
        // The loop at the end reads one pixel for each value, so 128 values are the most a call
        // may pass.
        EXPECT_LE(vals.size(), (size_t)w * h);
        const Picture pic = gltest::make_picture(w, h, [&](int x, int y, float out[3]) {
            const size_t i = (size_t)y * w + x;
            // All three channels carry the same value, so a gamut matrix multiplies it by its row
            // sums and only red has to be returned.
            out[0] = out[1] = out[2] = i < vals.size() ? vals[i] : 0.0f;
        });
        EXPECT_EQ(gltest::load_picture(p_, pic, gltest::plain_params(w, h)), 0);
        int rc;
        const Picture o = gltest::float_output(p_, w, h, profile, tone, white, &rc);
        EXPECT_EQ(rc, 0);
        std::vector<float> r;
        // After a failed output the result stays empty. Callers therefore assert the size before
        // they index it.
        for (size_t i = 0; i < vals.size() && rc == 0; i++)
            r.push_back(o.rgb[3 * i]);
        return r;
    }
    // A random 16 x 8 picture (seed) output in profile through the set LUT,
    // against cpudev_pixel_output with the same LUT, knee on and white.
    void expect_like_processor(const CubeLut *lut, int profile, float white, unsigned seed, float tol)
    {
        // The range reaches below 0 and above 1, so clipping and the knee are exercised along with
        // the LUT.
        const Picture pic = gltest::random_picture(16, 8, -0.2f, 1.5f, seed);
        // A failed assertion here leaves only this helper; the calling test goes on with its next
        // step.
        ASSERT_EQ(gltest::load_picture(p_, pic, gltest::plain_params(16, 8)), 0);
        int rc;
        const Picture o = gltest::float_output(p_, 16, 8, profile, 1, white, &rc);
        ASSERT_EQ(rc, 0);
        for (int i = 0; i < 16 * 8; i++) {
            float cpu[3];
            // The same profile number goes to both sides, so the GLDEV_OUT and CPUDEV_OUT
            // numbering has to agree.
            cpudev_pixel_output(&pic.rgb[3 * i], profile, 1, white, lut, cpu);
            for (int c = 0; c < 3; c++)
                ASSERT_NEAR(o.rgb[3 * i + c], cpu[c], tol) << "profile " << profile << " pixel " << i << " " << c;
        }
    }
};

// The caller owns the tables of the returned LUT and releases them with lut_clear, after the last
// comparison that samples them on the processor. A parse error fails the test with the parser's
// message.
CubeLut parse(const std::string &text)
{
    CubeLut lut;
    char err[256] = "";
    EXPECT_EQ(lut_parse_cube(text.data(), text.size(), &lut, err, sizeof err), 0) << err;
    return lut;
}

// Texture sizes given to glTexStorage2D/3D while alive.
struct StorageLog {
    // The depth d is 1 for a 2D texture.
    struct Call {
        int dims, w, h, d;
    };
    // The log and the saved pointers are static because the replaced GL entries are plain function
    // pointers, which carry no object to write to.
    static std::vector<Call> calls;
    static PFNGLTEXSTORAGE2DPROC real2;
    static PFNGLTEXSTORAGE3DPROC real3;
    static void APIENTRY s2(GLenum t, GLsizei l, GLenum f, GLsizei w, GLsizei h)
    {
        // The size is noted first, then the call is passed on, so the texture really gets its
        // storage.
        calls.push_back({2, w, h, 1});
        real2(t, l, f, w, h);
    }
    static void APIENTRY s3(GLenum t, GLsizei l, GLenum f, GLsizei w, GLsizei h, GLsizei d)
    {
        calls.push_back({3, w, h, d});
        real3(t, l, f, w, h, d);
    }
    StorageLog()
    {
        // Each log starts empty. Only one may be alive at a time: a second would save s2 and s3 as
        // the real functions, and they would then call themselves without end.
        calls.clear();
        real2 = vxgl.TexStorage2D;
        real3 = vxgl.TexStorage3D;
        vxgl.TexStorage2D = s2;
        vxgl.TexStorage3D = s3;
    }
    ~StorageLog()
    {
        // Restoring in the destructor also covers a test that leaves its scope early through a
        // failed ASSERT.
        vxgl.TexStorage2D = real2;
        vxgl.TexStorage3D = real3;
    }
};
std::vector<StorageLog::Call> StorageLog::calls;
PFNGLTEXSTORAGE2DPROC StorageLog::real2;
PFNGLTEXSTORAGE3DPROC StorageLog::real3;

}  // namespace

TEST_F(gl_output_enc, KneeAndReferencePoints)
{
    // The knee arguments in the table are the value, the tone flag, the knee's start, the room
    // from there to 1, and the white. 0.19999999f is 1 - 0.8f in float arithmetic. For HLG, 3.0 x
    // 0.2647 = 0.794 lies just above the start at 0.75, and for PQ, 4.0 x 0.203 = 0.812 lies above
    // 0.6, so both rows run through the bent part. An input of 1.0 stays below the start in both.
    struct Case {
        const char *what;
        int profile, tone;
        float white, in, expect, tol;
    } cases[] = {
        {"0.8 below the knee", GLDEV_OUT_REC709, 1, 2.0f, 0.8f, cpudev_rec709(0.8f), 1e-5f},
        {"white 2.0 reaches the top", GLDEV_OUT_REC709, 1, 2.0f, 2.0f, 1.0f, 1e-5f},
        {"knee in between", GLDEV_OUT_REC709, 1, 2.0f, 1.4f,
         cpudev_rec709(cpudev_knee(1.4f, 1, 0.8f, 0.19999999f, 2.0f)), 1e-5f},
        {"white 1.0 clips", GLDEV_OUT_REC709, 1, 1.0f, 1.5f, 1.0f, 1e-5f},
        {"white 0.5 clips", GLDEV_OUT_REC709, 1, 0.5f, 0.9f, cpudev_rec709(0.9f), 1e-5f},
        {"tone 0 clips", GLDEV_OUT_REC709, 0, 4.0f, 1.5f, 1.0f, 1e-5f},
        {"published 0.018", GLDEV_OUT_REC709, 0, 1.0f, 0.018f, 0.0812f, 1e-4f},
        {"published 0.18", GLDEV_OUT_REC709, 0, 1.0f, 0.18f, 0.4090f, 1e-4f},
        {"published 0.5", GLDEV_OUT_REC709, 0, 1.0f, 0.5f, 0.7055f, 1e-4f},
        {"HLG of 1.0", GLDEV_OUT_HLG, 1, 1.0f, 1.0f, 0.7498f, 2e-4f},
        {"HLG as the processor", GLDEV_OUT_HLG, 1, 8.0f, 3.0f,
         cpudev_hlg(cpudev_knee(3.0f * 0.2647f, 1, 0.75f, 0.25f, 8.0f * 0.2647f)), 2e-5f},
        {"PQ of 1.0", GLDEV_OUT_PQ, 1, 1.0f, 1.0f, 0.5807f, 2e-4f},
        {"PQ as the processor", GLDEV_OUT_PQ, 1, 8.0f, 4.0f,
         cpudev_pq(cpudev_knee(4.0f * 0.203f, 1, 0.6f, 0.39999998f, 8.0f * 0.203f)), 2e-5f},
    };
    for (const Case &c : cases) {
        const std::vector<float> r = encode({c.in}, c.profile, c.tone, c.white);
        // An empty result means the output failed, and r[0] would not exist.
        ASSERT_EQ(r.size(), 1u);
        EXPECT_NEAR(r[0], c.expect, c.tol) << c.what;
    }
}

TEST_F(gl_output_enc, SignedLinearKeepsNegatives)
{
    for (int sign = 0; sign < 2; sign++) {
        gldev_set_signed(p_, sign);
        // Curve 0 without a matrix hands the values through, which is why the comparisons below
        // can be exact.
        ASSERT_EQ(gldev_set_log_curve(p_, 0, nullptr), 0);
        // Tone 1 and white 1.0 are passed on purpose: 7.0 must still come out unchanged, so
        // neither acts on linear output.
        const std::vector<float> r = encode({-0.25f, 0.5f, 7.0f}, GLDEV_OUT_LOG, 1, 1.0f);
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(r[0], sign ? -0.25f : 0.0f);
        EXPECT_EQ(r[1], 0.5f);
        EXPECT_EQ(r[2], 7.0f);  // linear output is not clipped
    }
}

TEST_F(gl_output_enc, LogCurvesAsTheProcessor)
{
    gldev_set_signed(p_, 1);
    // Eleven values, the width of the picture below, so a column number indexes them directly.
    const std::vector<float> vals = {-0.02f, 0.0f, 0.001f, 0.005f, 0.01f, 0.05f, 0.18f, 0.5f, 1.0f, 4.0f, 30.0f};
    for (int id = 1; id <= CURVE_ID_MAX; id++) {
        // The linear curve would not fit the clamp to 0..1 used for the expected value; it has its
        // own check after the loop.
        if (id == CURVE_REC709 || id == CURVE_LINEAR_REC2020)
            continue;
        CurveDesc desc;
        ASSERT_EQ(curve_descriptor(&desc, (unsigned)id), 0);
        // The gamut matrix is applied as given (row-major).
        ASSERT_EQ(gldev_set_log_curve(p_, id, &desc.m[0][0]), 0);
        // Green shifts by one value a row and blue by two, so the matrix sees mixed colours as
        // well as the greys of row 0. At x = 1, y = 3 the pixel is vals[1], vals[4], vals[7], that
        // is 0, 0.01, 0.5.
        const Picture pic = gltest::make_picture(11, 8, [&](int x, int y, float out[3]) {
            out[0] = vals[x];
            out[1] = vals[(x + y) % 11];
            out[2] = vals[(x + 2 * y) % 11];
        });
        ASSERT_EQ(gltest::load_picture(p_, pic, gltest::plain_params(11, 8)), 0);
        int rc;
        const Picture o = gltest::float_output(p_, 11, 8, GLDEV_OUT_LOG, 1, 1.0f, &rc);
        ASSERT_EQ(rc, 0);
        for (int i = 0; i < 11 * 8; i++) {
            const float *in = &pic.rgb[3 * i];
            for (int c = 0; c < 3; c++) {
                const float g = desc.m[c][0] * in[0] + desc.m[c][1] * in[1] + desc.m[c][2] * in[2];
                float e = curve_encode((unsigned)id, g);
                // The curve's result is clipped to 0..1 after encoding, as the card's output is;
                // the matrix result before it is left unclipped.
                e = e > 0 ? (e < 1 ? e : 1) : 0;
                ASSERT_NEAR(o.rgb[3 * i + c], e, 3e-5) << "curve " << id << " value " << g;
            }
        }
    }
    // Linear Rec.2020 is the matrix alone; an id without a curve is V-Log.
    CurveDesc d4;
    ASSERT_EQ(curve_descriptor(&d4, CURVE_LINEAR_REC2020), 0);
    ASSERT_EQ(gldev_set_log_curve(p_, 4, &d4.m[0][0]), 0);
    std::vector<float> r = encode({2.0f}, GLDEV_OUT_LOG, 1, 1.0f);
    ASSERT_EQ(r.size(), 1u);
    // With equal channels the matrix gives the value times the sum of its first row. The result
    // may exceed 1, since nothing clips it.
    EXPECT_NEAR(r[0], 2.0f * (d4.m[0][0] + d4.m[0][1] + d4.m[0][2]), 1e-5);
    ASSERT_EQ(gldev_set_log_curve(p_, 10, nullptr), 0);
    const std::vector<float> vlog = encode(vals, GLDEV_OUT_LOG, 1, 1.0f);
    for (int unknown : {19, 99, -3}) {
        ASSERT_EQ(gldev_set_log_curve(p_, unknown, nullptr), 0);
        // Exact equality, not a tolerance: an unknown id has to select the very same curve as id
        // 10.
        EXPECT_EQ(encode(vals, GLDEV_OUT_LOG, 1, 1.0f), vlog) << unknown;
    }
}

TEST_F(gl_output_enc, Lut1dLayoutAndLastEntry)
{
    // 1,500 random entries: a 1024 x 2 texture, sampled as the processor
    // samples, and the last entry at the domain's top.
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    std::string text = "LUT_1D_SIZE 1500\n";
    // Overwritten for every line, so after the loop it holds entry 1499.
    float last[3] = {0, 0, 0};
    for (int i = 0; i < 1500; i++) {
        char line[96];
        for (float &v : last)
            v = d(rng);
        snprintf(line, sizeof line, "%.6f %.6f %.6f\n", last[0], last[1], last[2]);
        text += line;
    }
    CubeLut lut = parse(text);
    {
        StorageLog log;
        ASSERT_EQ(gldev_set_lut(p_, &lut), 0);
        // One storage call: a LUT without a 3D table makes no 3D texture.
        ASSERT_EQ(log.calls.size(), 1u);
        // 1,500 entries are one full row of 1024 and 476 in the second, so a lookup has to carry
        // on from the end of one row to the start of the next.
        EXPECT_EQ(log.calls[0].w, 1024);
        EXPECT_EQ(log.calls[0].h, 2);
    }
    EXPECT_EQ(p_->lut_mode, 1);
    std::vector<float> vals;
    // 100 values fit the 128 pixels of encode, and the last is exactly 1.
    for (int i = 0; i < 100; i++)
        vals.push_back(i / 99.0f);
    const std::vector<float> r = encode(vals, GLDEV_OUT_REC709, 0, 1.0f);
    ASSERT_EQ(r.size(), vals.size());
    for (size_t i = 0; i < vals.size(); i++) {
        const float rgb[3] = {vals[i], vals[i], vals[i]};
        float cpu[3];
        cpudev_pixel_output(rgb, CPUDEV_OUT_SDR, 0, 1.0f, &lut, cpu);
        // Neighbouring entries are independent random numbers and may differ by nearly 1, so a
        // tiny error in the sampling position shows almost undiminished. Hence the wider
        // tolerance.
        EXPECT_NEAR(r[i], cpu[0], 2e-3) << vals[i];
    }
    // Clipped at the top of the domain: the last entry.
    const std::vector<float> top = encode({1.0f, 5.0f}, GLDEV_OUT_REC709, 0, 1.0f);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_NEAR(top[0], last[0], 1e-4);
    EXPECT_NEAR(top[1], last[0], 1e-4);
    lut_clear(&lut);
}

TEST_F(gl_output_enc, Lut3dModesAndUploads)
{
    // A 3D table alone (mode 2), tetrahedral against the processor on
    // scattered colours; both tables (mode 3); no LUT (mode 0).
    std::string text = "LUT_3D_SIZE 5\nDOMAIN_MIN 0.1 0 0\nDOMAIN_MAX 0.9 1 1.2\n";
    // Red runs fastest, as the cube format orders its lines.
    for (int b = 0; b < 5; b++)
        for (int g = 0; g < 5; g++)
            for (int r = 0; r < 5; r++) {
                char line[96];
                // Each channel follows a different formula and blue depends on two axes, so
                // swapped axes would show. For r = 1, g = 2, b = 4 the line is 0.5, 0.25, 0.525.
                snprintf(line, sizeof line, "%.5f %.5f %.5f\n", std::sqrt(r / 4.0), g * g / 16.0,
                         0.5 * b / 4.0 + 0.1 * r / 4.0);
                text += line;
            }
    CubeLut lut3 = parse(text);
    {
        gltest::GlCounter count;
        StorageLog log;
        ASSERT_EQ(gldev_set_lut(p_, &lut3), 0);
        ASSERT_EQ(gldev_set_lut(p_, &lut3), 0);  // the same identity: no upload
        EXPECT_EQ(log.calls.size(), 1u);
        EXPECT_EQ(count.textures_made, 1);
    }
    EXPECT_EQ(p_->lut_mode, 2);
    expect_like_processor(&lut3, GLDEV_OUT_REC709, 1.0f, 23, 1e-4f);
    // HDR through the LUT: the look's result linearised and encoded.
    expect_like_processor(&lut3, GLDEV_OUT_HLG, 1.0f, 24, 2e-4f);
    // White 6.0 brings the knee into play ahead of the LUT.
    expect_like_processor(&lut3, GLDEV_OUT_PQ, 6.0f, 25, 2e-4f);
    // Both tables are identities: two 1D entries, then the eight corners of the cube with red
    // fastest. Only the mode is checked with them.
    CubeLut both = parse("LUT_1D_SIZE 2\nLUT_3D_SIZE 2\n0 0 0\n1 1 1\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
    ASSERT_EQ(gldev_set_lut(p_, &both), 0);
    EXPECT_EQ(p_->lut_mode, 3);
    ASSERT_EQ(gldev_set_lut(p_, nullptr), 0);
    EXPECT_EQ(p_->lut_mode, 0);
    // Back to the first LUT: uploaded again (its identity is not the last).
    {
        StorageLog log;
        ASSERT_EQ(gldev_set_lut(p_, &lut3), 0);
        EXPECT_EQ(log.calls.size(), 1u);
        EXPECT_EQ(p_->lut_mode, 2);
    }
    lut_clear(&lut3);
    lut_clear(&both);
}

TEST_F(gl_output_enc, FilterModes)
{
    EXPECT_EQ(p_->filter_mode, CPUDEV_FILTER_BOX);
    EXPECT_EQ(gldev_set_filter(p_, CPUDEV_FILTER_CATROM), 0);
    // Catmull-Rom is selected before the refused values, so a refusal that fell back to the
    // default box filter would be noticed below.
    for (int bad : {1, 2, 4, -1})
        EXPECT_EQ(gldev_set_filter(p_, bad), -1);
    EXPECT_EQ(p_->filter_mode, CPUDEV_FILTER_CATROM);
    EXPECT_EQ(gldev_set_filter(p_, CPUDEV_FILTER_BOX), 0);
    EXPECT_EQ(p_->filter_mode, CPUDEV_FILTER_BOX);
}

TEST_F(gl_output_enc, LargestLuts)
{
    // 65,536 1D entries (1024 x 64) and a 65^3 table, made in memory, over
    // domains other than 0..1; the card samples them as the processor does.
    CubeLut lut;
    // Filled by hand without the parser, so every field not set below has to be zero.
    memset(&lut, 0, sizeof lut);
    lut.size_1d = LUT_1D_SIZE_MAX;
    lut.size_3d = LUT_3D_SIZE_MAX;
    const size_t n3 = (size_t)lut.size_3d * lut.size_3d * lut.size_3d;
    // The tables come from malloc because lut_clear releases them at the end.
    lut.table_1d = (float *)malloc((size_t)lut.size_1d * 3 * sizeof(float));
    lut.table_3d = (float *)malloc(n3 * 3 * sizeof(float));
    ASSERT_TRUE(lut.table_1d && lut.table_3d);
    for (int i = 0; i < lut.size_1d; i++)
        for (int c = 0; c < 3; c++)
            lut.table_1d[3 * i + c] = std::sqrt(i / 65535.0f) * (0.8f + 0.1f * c);
    for (size_t i = 0; i < n3; i++) {
        // The index is split with red fastest: i = 4300 gives r = 10/64, g = 1/64, b = 1/64.
        const float r = (i % 65) / 64.0f, g = (i / 65 % 65) / 64.0f, b = (i / 65 / 65) / 64.0f;
        lut.table_3d[3 * i] = 0.7f * r + 0.3f * g * b;
        lut.table_3d[3 * i + 1] = g * g;
        lut.table_3d[3 * i + 2] = 0.5f * (b + r * g);
    }
    for (int c = 0; c < 3; c++) {
        // An input of 0.2 to the 1D table lies at (0.2 + 0.1) / 1.2 = 0.25 of its length. The 3D
        // domain ends at 0.9, 0.95 and 1.0, so a mix-up between channels shows.
        lut.domain_1d_min[c] = -0.1f;
        lut.domain_1d_max[c] = 1.1f;
        lut.domain_3d_min[c] = 0.0f;
        lut.domain_3d_max[c] = 0.9f + 0.05f * c;
    }
    // gldev_set_lut decides by the identity whether to upload, so a table built by hand needs one
    // of its own.
    lut.identity = 0x5eed;
    {
        StorageLog log;
        ASSERT_EQ(gldev_set_lut(p_, &lut), 0);
        // The 1D texture is made first, then the 3D one; the indices below rely on that order.
        // 1024 x 64 holds the 65,536 entries with no texel left over.
        ASSERT_EQ(log.calls.size(), 2u);
        EXPECT_EQ(log.calls[0].w, 1024);
        EXPECT_EQ(log.calls[0].h, 64);
        EXPECT_EQ(log.calls[1].d, 65);
    }
    EXPECT_EQ(p_->lut_mode, 3);
    expect_like_processor(&lut, GLDEV_OUT_REC709, 1.3f, 41, 2e-4f);
    lut_clear(&lut);
}
