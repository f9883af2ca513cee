// The vxdev dump tool's curve and LUT subcommands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/develop/cube_lut.h"
#include "tests/support/test_util.h"

TEST(vxdev, CurveLines)
{
    std::string out;
    ASSERT_EQ(vxtest::run(vxtest::bin("vxdev") + " curve 2 0 2000000 inf nan -0.2", &out), 0);
    EXPECT_EQ(out, "0 0.092864126 6086 6086\n"
                   "2000000 2.20559645 65535 65535\n"
                   "inf inf 65535 65535\n"
                   "nan nan 0 0\n"
                   "-0.2 -1.23152471 0 0\n");
    out.clear();
    ASSERT_EQ(vxtest::run(vxtest::bin("vxdev") + " curve applelog -0.2 0.18", &out), 0);
    EXPECT_EQ(out.substr(0, 10), "-0.2 0 0 0");
    EXPECT_EQ(vxtest::run(vxtest::bin("vxdev") + " curve NoSuchCurve 1 2>/dev/null", &out), 2);
    EXPECT_EQ(vxtest::run(vxtest::bin("vxdev") + " curve 2 abc 2>/dev/null", &out), 2);
    EXPECT_EQ(vxtest::run(vxtest::bin("vxdev") + " 2>/dev/null", &out), 2);
    EXPECT_EQ(vxtest::run(vxtest::bin("vxdev") + " nosuch 2>/dev/null", &out), 2);
}

TEST(vxdev, LutDumpAndApply)
{
    std::string out;
    std::string lut = vxtest::testdata("lut/opencolorio/resolve_1d3d.cube");
    ASSERT_EQ(vxtest::run(vxtest::bin("vxdev") + " lut '" + lut + "'", &out), 0);
    EXPECT_EQ(out.substr(0, out.find("identity")),
              "size_1d 6\nsize_3d 3\ndomain_1d -1 -1 -1 3 3 3\ndomain_3d 0 0 0 4 4 4\ntitle \n");
    EXPECT_NE(out.find("sha256 648d5ba5f064fe9423db0fe3b12db01cbf9c5ca086ef602e5ced2a615e1feb16\n"),
              std::string::npos);

    vxtest::TempDir dir;
    ASSERT_TRUE(vxtest::write_file(dir.file("bad.cube"), "LUT_3D_SIZE 66\n", 15));
    out.clear();
    ASSERT_EQ(vxtest::run(vxtest::bin("vxdev") + " lut '" + dir.file("bad.cube") + "' 2>&1", &out), 1);
    EXPECT_EQ(out, "line 1: LUT_3D_SIZE 66 \xE2\x80\x94 allowed 2\xE2\x80\xA6" "65\n");

    // lutapply gives what lut_apply gives in process.
    std::vector<uint8_t> px;
    for (int i = 0; i < 6 * 50; i++)
        px.push_back((uint8_t)(i * 37 + 11));
    ASSERT_TRUE(vxtest::write_file(dir.file("in.rgb48"), px));
    ASSERT_EQ(vxtest::run(vxtest::bin("vxdev") + " lutapply '" + lut + "' '" + dir.file("in.rgb48") + "' '" +
                              dir.file("out.rgb48") + "'"),
              0);
    std::vector<uint8_t> got = vxtest::read_file(dir.file("out.rgb48"));
    ASSERT_EQ(got.size(), px.size());
    CubeLut l;
    char sha[65], err[512];
    ASSERT_EQ(conv_load_lut(lut.c_str(), &l, sha, err), 0);
    for (size_t i = 0; i < px.size(); i += 6) {
        float c[3];
        for (int k = 0; k < 3; k++)
            c[k] = (float)(px[i + 2 * k] | (px[i + 2 * k + 1] << 8)) / 65535.0f;
        lut_apply(&l, c, c);
        for (int k = 0; k < 3; k++) {
            unsigned want = (unsigned)(c[k] * 65535.0f + 0.5f);
            EXPECT_EQ(got[i + 2 * k] | (got[i + 2 * k + 1] << 8), (int)want) << i;
        }
    }
    lut_clear(&l);
    ASSERT_TRUE(vxtest::write_file(dir.file("odd.rgb48"), px.data(), 7));
    EXPECT_EQ(vxtest::run(vxtest::bin("vxdev") + " lutapply '" + lut + "' '" + dir.file("odd.rgb48") + "' '" +
                              dir.file("o2.rgb48") + "' 2>/dev/null"),
              1);
}
