// The vxdev dump tool's subcommands: curves, LUTs, colour, unpacking,
// development, resampling and thumbnails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/develop/cpudev_preview.h"
#include "core/develop/cube_lut.h"
#include "core/develop/dng_color.h"
#include "tests/support/test_util.h"
#include "tools/dngbuild/bayer_scene.h"
#include "tools/dngbuild/dngbuild.h"

// Each value after the curve gives one line: the value as read, the curve's result, then two
// integer codes. The codes are the result times 65535, rounded and held to 0..65535, so
// 0.092864126 gives 6085.85 and prints 6086, 2.2056 stops at 65535, and a negative result or nan
// gives 0.
TEST(vxdev, CurveLines)
{
    std::string out;
    ASSERT_EQ(vxtest::run(vxtest::bin("vxdev") + " curve 2 0 2000000 inf nan -0.2", &out), 0);
    EXPECT_EQ(out, "0 0.092864126 6086 6086\n"
                   "2000000 2.20559645 65535 65535\n"
                   "inf inf 65535 65535\n"
                   "nan nan 0 0\n"
                   "-0.2 -1.23152471 0 0\n");
    // Emptied so that the prefix compared below can only come from the next run.
    out.clear();
    ASSERT_EQ(vxtest::run(vxtest::bin("vxdev") + " curve applelog -0.2 0.18", &out), 0);
    // Ten characters cover the first row up to its last digit. Below the curve's range the result
    // and both codes are 0; the row for 0.18 is not compared.
    EXPECT_EQ(out.substr(0, 10), "-0.2 0 0 0");
    // Exit code 2 means the command line itself was wrong: an unknown curve, a value that is no
    // number, no subcommand, or an unknown one. The tests below expect 1 where the arguments are
    // well formed but the input fails.
    EXPECT_EQ(vxtest::run(vxtest::bin("vxdev") + " curve NoSuchCurve 1 2>/dev/null", &out), 2);
    EXPECT_EQ(vxtest::run(vxtest::bin("vxdev") + " curve 2 abc 2>/dev/null", &out), 2);
    EXPECT_EQ(vxtest::run(vxtest::bin("vxdev") + " 2>/dev/null", &out), 2);
    EXPECT_EQ(vxtest::run(vxtest::bin("vxdev") + " nosuch 2>/dev/null", &out), 2);
}

// The overall usage (vxdev alone) lists, for every subcommand, each option
// the subcommand's own usage names: a user who reads only the first finds
// every option there.
TEST(vxdev, OverallUsageNamesEveryOption)
{
    std::string all;
    ASSERT_EQ(vxtest::run(vxtest::bin("vxdev") + " 2>&1", &all), 2);
    // Each subcommand's entries: its lines "  vxdev NAME ..." and the deeper
    // indented lines that continue them.
    const std::regex option("--[a-z][a-z-]*");
    // Maps a subcommand to the options found in its entries. A set, because the same option may
    // stand on several lines of one subcommand.
    std::map<std::string, std::set<std::string>> listed;
    std::string current;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t eol = all.find('\n', pos);
        // The last line may lack its newline; it then runs to the end of the text, and pos passes
        // the size and ends the loop.
        if (eol == std::string::npos)
            eol = all.size();
        const std::string line = all.substr(pos, eol - pos);
        pos = eol + 1;
        // The prefix is eight characters long, so the name starts at 8 and ends at the next space:
        // "  vxdev lut FILE" has its space at 11 and gives "lut". A line that neither starts an
        // entry nor has three leading spaces closes the entry, so that options in surrounding
        // prose are credited to no subcommand.
        if (line.rfind("  vxdev ", 0) == 0)
            current = line.substr(8, line.find(' ', 8) - 8);
        else if (line.rfind("   ", 0) != 0)
            current.clear();
        if (current.empty())
            continue;
        // The iterators keep pointers into line and to option, so both must be named objects that
        // outlive the loop. A default-constructed iterator marks the end.
        for (std::sregex_iterator m(line.begin(), line.end(), option), end; m != end; ++m)
            listed[current].insert(m->str());
    }
    for (const char *cmd : {"curve", "lut", "lutapply", "color", "unpack", "linearize", "develop",
                            "resample", "thumb", "clip", "display", "nmodel", "nrtables", "stab"}) {
        // The space after the name matters: without it "lut" would be satisfied by the entry of
        // "lutapply".
        ASSERT_NE(all.find(std::string("  vxdev ") + cmd + " "), std::string::npos) << cmd;
        std::string own;
        EXPECT_EQ(vxtest::run(vxtest::bin("vxdev") + " " + cmd + " 2>&1", &own), 2) << cmd;
        ASSERT_NE(own.find(std::string("usage: vxdev ") + cmd), std::string::npos)
            << cmd << ": " << own;
        // If the overall usage gave a subcommand no options, listed[cmd] creates an empty set here
        // and every option of its own usage is reported as missing.
        for (std::sregex_iterator m(own.begin(), own.end(), option), end; m != end; ++m)
            EXPECT_TRUE(listed[cmd].count(m->str())) << "vxdev " << cmd << " takes " << m->str()
                                                     << " but the overall usage does not name it";
    }
}

TEST(vxdev, LutDumpAndApply)
{
    std::string out;
    VX_REAL_PATH(lut, "lut/opencolorio/resolve_1d3d.cube", 479);
    ASSERT_EQ(vxtest::run(vxtest::bin("vxdev") + " lut '" + lut + "'", &out), 0);
    // Everything before the word "identity" is compared exactly, including the empty title line.
    // The cube holds both a 1D and a 3D table, each with its own size and domain.
    EXPECT_EQ(out.substr(0, out.find("identity")),
              "size_1d 6\nsize_3d 3\ndomain_1d -1 -1 -1 3 3 3\ndomain_3d 0 0 0 4 4 4\ntitle \n");
    EXPECT_NE(out.find("sha256 648d5ba5f064fe9423db0fe3b12db01cbf9c5ca086ef602e5ced2a615e1feb16\n"),
              std::string::npos);

    vxtest::TempDir dir;
    // 15 is the length of the text with its newline and without the terminating NUL.
    ASSERT_TRUE(vxtest::write_file(dir.file("bad.cube"), "LUT_3D_SIZE 66\n", 15));
    out.clear();
    ASSERT_EQ(vxtest::run(vxtest::bin("vxdev") + " lut '" + dir.file("bad.cube") + "' 2>&1", &out), 1);
    // The escapes are the UTF-8 bytes of a dash and an ellipsis. The literal is split before 65
    // because a hex escape takes in all hex digits that follow it, and "\xA665" would be one
    // escape too large for a char.
    EXPECT_EQ(out, "line 1: LUT_3D_SIZE 66 \xE2\x80\x94 allowed 2\xE2\x80\xA6" "65\n");

    // lutapply gives what lut_apply gives in process.
    std::vector<uint8_t> px;
    // Fifty pixels of three 16-bit little-endian samples. As 37 is odd, the byte pattern repeats
    // only after 256 steps, which spreads the samples over the range; the first is 11 + 48 * 256 =
    // 12299.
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
        // The same array is input and output, so c holds the looked-up colour afterwards.
        lut_apply(&l, c, c);
        for (int k = 0; k < 3; k++) {
            // Adding 0.5 before the cut rounds to nearest. The comparison is exact, so the tool
            // must scale and round in the same way as this loop.
            unsigned want = (unsigned)(c[k] * 65535.0f + 0.5f);
            EXPECT_EQ(got[i + 2 * k] | (got[i + 2 * k + 1] << 8), (int)want) << i;
        }
    }
    lut_clear(&l);
    // Seven bytes are one whole pixel and one byte over. A file that is no multiple of six is
    // failed input, hence 1 and not 2.
    ASSERT_TRUE(vxtest::write_file(dir.file("odd.rgb48"), px.data(), 7));
    EXPECT_EQ(vxtest::run(vxtest::bin("vxdev") + " lutapply '" + lut + "' '" + dir.file("odd.rgb48") + "' '" +
                              dir.file("o2.rgb48") + "' 2>/dev/null"),
              1);
}

// vxdev color and unpack on a builder frame, under a decimal-comma locale:
// the JSON keeps its points and the PGM holds the builder's samples.
TEST(vxdev, ColorAndUnpack)
{
    vxtest::TempDir dir;
    DngbSpec s;
    dngb_preset("cfa12", &s);
    // This 0.25 and the 0.5 of --ev both go into the exponent 1.75 of the gain checked below, so a
    // lost baseline exposure would show there.
    s.has_baseline_exposure = true;
    s.baseline_exposure = 0.25;
    const std::vector<uint8_t> file = dngb_build(s);
    ASSERT_TRUE(vxtest::write_file(dir.file("f.dng"), file));
    const std::string vx = "LC_ALL=de_DE.UTF-8 " + vxtest::bin("vxdev");
    std::string out;
    ASSERT_EQ(vxtest::run(vx + " color '" + dir.file("f.dng") + "' --ev 0.5 --white 0.3127,0.329", &out), 0);
    EXPECT_NE(out.find("\"exposure_gain\":3.36358571,"), std::string::npos) << out;  // 2^1.75
    // Seventeen significant digits bring a double back exactly, which is why 0.3127 prints as
    // 0.31269999999999998.
    EXPECT_NE(out.find("\"white_xy\":[0.31269999999999998,0.32900000000000001]"), std::string::npos) << out;
    EXPECT_NE(out.find("\"profile_status\":2,"), std::string::npos) << out;
    EXPECT_NE(out.find("\"crop_origin\":[6,4],\"source_size\":[116,56],\"active_origin\":[4,2]"),
              std::string::npos)
        << out;
    // Half a white point is a usage error (2); a well-formed command on a file that does not exist
    // is a failure (1).
    EXPECT_EQ(vxtest::run(vx + " color '" + dir.file("f.dng") + "' --white 0.3 2>/dev/null", &out), 2);
    EXPECT_EQ(vxtest::run(vx + " color '" + dir.file("nosuch.dng") + "' 2>/dev/null", &out), 1);

    ASSERT_EQ(vxtest::run(vx + " unpack '" + dir.file("f.dng") + "' '" + dir.file("f.pgm") + "'"), 0);
    const std::vector<uint8_t> pgm = vxtest::read_file(dir.file("f.pgm"));
    const std::string head = "P5\n128 64\n65535\n";
    // unpack writes the whole stored frame of 128x64, not the 116x56 crop that color reports: a
    // 16-byte header and 16384 bytes of samples. The size is asserted first because the loop below
    // indexes into the file.
    ASSERT_EQ(head.size() + 128 * 64 * 2, pgm.size());
    EXPECT_EQ(head, std::string(pgm.begin(), pgm.begin() + (long)head.size()));
    const std::vector<uint16_t> want = dngb_samples(s);
    // With a maximum above 255 a PGM stores each sample high byte first, whatever the byte order
    // of the DNG.
    for (size_t i = 0; i < want.size(); i++)
        ASSERT_EQ(want[i], (pgm[head.size() + 2 * i] << 8) | pgm[head.size() + 2 * i + 1]) << i;
    EXPECT_EQ(vxtest::run(vx + " unpack '" + dir.file("f.dng") + "' 2>/dev/null"), 2);
}

// vxdev develop's output options, resample and thumb on a builder frame.
TEST(vxdev, DevelopResampleAndThumb)
{
    vxtest::TempDir dir;
    BayerRaw r;
    r.color_matrix = {0.6461, -0.1164, -0.0857, -0.3825, 1.1597, 0.2534, -0.0416, 0.154, 0.6039};
    // The neutral is derived from the matrix, so the matrix must be set before this call, and both
    // before bayer_dng reads r.
    bayer_d65_neutral(r.color_matrix, r.neutral);
    DngbSpec s = bayer_dng(BAYER_SMOOTH, 64, 48, r);
    // Ten rows a strip cut the 48 rows into four full strips and a last one of 8, so development
    // has to cross strip borders.
    s.rows_per_strip = 10;
    const std::vector<uint8_t> file = dngb_build(s);
    // Already quoted, so the commands below insert it as it is, while the paths from dir.file get
    // their quotes in place.
    const std::string dng = "'" + dir.file("f.dng") + "'";
    ASSERT_TRUE(vxtest::write_file(dir.file("f.dng"), file));
    const std::string vx = vxtest::bin("vxdev");
    // Gives the bytes of the output, or an empty vector when the command fails. Callers check for
    // content or size before they compare, since two failed runs would compare equal.
    auto develop = [&](const std::string &opts, const std::string &name) {
        const int rc = vxtest::run(vx + " develop " + dng + " --demosaic bil " + opts + " '" + dir.file(name) +
                                   "' 2>/dev/null");
        return rc == 0 ? vxtest::read_file(dir.file(name)) : std::vector<uint8_t>();
    };
    // The source size, Catmull-Rom, linear: the copy the colour stage gives.
    const std::vector<uint8_t> rgb = develop("--stage rgb", "rgb.ppm");
    ASSERT_FALSE(rgb.empty());
    EXPECT_EQ(rgb, develop("--out linear --filter catrom", "lin.ppm"));
    const std::vector<uint8_t> sdr = develop("--size 32 24 --filter box --out sdr", "sdr.ppm");
    const std::string head = "P6\n32 24\n65535\n";
    // Three 16-bit samples make 6 bytes a pixel: 15 bytes of header and 4608 of samples.
    ASSERT_EQ(head.size() + 32 * 24 * 6, sdr.size());
    EXPECT_EQ(head, std::string(sdr.begin(), sdr.begin() + (long)head.size()));
    const std::vector<uint8_t> pq = develop("--size 32 24 --filter box --out pq", "pq.ppm");
    ASSERT_EQ(sdr.size(), pq.size());
    // With the size and filter alike, only the output encoding can make these two files differ.
    EXPECT_NE(sdr, pq);
    // An identity look changes nothing (within a code of the interpolation).
    const std::string cube = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    ASSERT_TRUE(vxtest::write_file(dir.file("id.cube"), cube.data(), cube.size()));
    const std::vector<uint8_t> looked =
        develop("--size 32 24 --filter box --out sdr --lut '" + dir.file("id.cube") + "'", "lut.ppm");
    ASSERT_EQ(sdr.size(), looked.size());
    // Samples are stored high byte first, so they are joined before they are subtracted: a step
    // from 0x00FF to 0x0100 is one code, though both bytes change.
    for (size_t i = head.size(); i < sdr.size(); i += 2)
        ASSERT_LE(std::abs(((sdr[i] << 8) | sdr[i + 1]) - ((looked[i] << 8) | looked[i + 1])), 1) << i;
    // These fail as usage errors: an output encoding asked of the camera stage, a width of 0, and
    // an output that develop does not take.
    for (const char *bad : {"--stage cam --out sdr", "--size 0 5", "--out log"})
        EXPECT_EQ(2, vxtest::run(vx + " develop " + dng + " --demosaic bil " + bad + " '" + dir.file("x.ppm") +
                                 "' 2>/dev/null"))
            << bad;
    // The usage names the stage as required where the parser requires it.
    std::string usage;
    // Neither a stage nor an output option is given here, so the command is refused and prints its
    // usage. That shows two forms: one where --stage is required, and one where --stage rgb is
    // optional beside --size and others.
    EXPECT_EQ(2, vxtest::run(vx + " develop " + dng + " --demosaic bil '" + dir.file("x.ppm") + "' 2>&1", &usage));
    EXPECT_NE(usage.find("--demosaic mhc|ahd|bil|ahdm --stage cam|rgb [--ev E] OUT.ppm\n"), std::string::npos)
        << usage;
    EXPECT_NE(usage.find("[--stage rgb] [--ev E] [--size W H]"), std::string::npos) << usage;
    EXPECT_EQ(1, vxtest::run(vx + " develop " + dng + " --demosaic bil --lut '" + dir.file("no.cube") + "' '" +
                             dir.file("x.ppm") + "' 2>/dev/null"));

    // resample: 4x2 to 2x1 with the box is the quad mean.
    std::vector<uint8_t> px(4 * 2 * 6);
    // Samples count up in steps of 1000, so pixel n has red 1000 * (3n + 1); pixel 4, the first of
    // the second row, has 13000. The largest of the 24 samples is 24000, which fits 16 bits.
    for (size_t i = 0; i < px.size(); i += 2)
        vx_put_le16(&px[i], (uint16_t)(1000 * (i / 2 + 1)));
    ASSERT_TRUE(vxtest::write_file(dir.file("in.rgb48"), px));
    const std::string in = " '" + dir.file("in.rgb48") + "' ";
    ASSERT_EQ(0, vxtest::run(vx + " resample" + in + "4 2 2 1 '" + dir.file("o.rgb48") + "' --filter box"));
    const std::vector<uint8_t> o = vxtest::read_file(dir.file("o.rgb48"));
    ASSERT_EQ(12u, o.size());
    // Pixel 0 averages pixels 0, 1, 4, 5; red values 1000, 4000, 13000, 16000.
    EXPECT_EQ(8500, vx_le16(&o[0]));
    // A 4x3 picture needs 72 bytes and the file has 48, so the input fails with 1. The width of 0
    // on the next line is refused as an argument with 2.
    EXPECT_EQ(1, vxtest::run(vx + " resample" + in + "4 3 2 1 '" + dir.file("o.rgb48") + "' 2>/dev/null"));
    EXPECT_EQ(2, vxtest::run(vx + " resample" + in + "4 2 0 1 '" + dir.file("o.rgb48") + "' 2>/dev/null"));
    // --warp needs six numbers: five and seven are refused, and so are six with an entry as large
    // as 2e6. A LUT is refused beside linear and log:2 output.
    for (const char *bad : {"--out log:3", "--out log:0", "--out srgb", "--out linear --lut x.cube", "--out log:2 --lut x.cube",
                            "--warp 1,0,0,0,0", "--warp 1,0,0,0,0,0,0", "--warp 1,0,0,0,2e6,0", "--white 0", "--filter cubic"})
        EXPECT_EQ(2, vxtest::run(vx + " resample" + in + "4 2 2 1 '" + dir.file("o.rgb48") + "' " + bad + " 2>/dev/null"))
            << bad;
    // A LUT is allowed with sdr output, so this command passes the parser and fails with 1 on the
    // missing file.
    EXPECT_EQ(1, vxtest::run(vx + " resample" + in + "4 2 2 1 '" + dir.file("o.rgb48") + "' --out sdr --lut '" +
                             dir.file("no.cube") + "' 2>/dev/null"));

    // thumb: the picture cpudev_thumbnail makes, on any number of threads.
    ASSERT_EQ(0, vxtest::run(vx + " thumb " + dng + " 29 21 '" + dir.file("t.ppm") + "'"));
    const std::vector<uint8_t> t = vxtest::read_file(dir.file("t.ppm"));
    const std::string thead = "P6\n29 21\n255\n";
    ASSERT_EQ(thead.size() + 29 * 21 * 3, t.size());
    DngInfo info;
    // Parsed from the same bytes that were written to f.dng, so the tool and the library call work
    // on one frame.
    ASSERT_EQ(0, dng_parse(file.data(), file.size(), &info, nullptr, 0));
    DevParams p;
    dng_color_compute(&info, 0, 1, nullptr, &p);
    std::vector<uint8_t> want(29 * 21 * 3);
    ASSERT_EQ(0, cpudev_thumbnail(&info, file.data(), nullptr, &p, 29, 21, nullptr, want.data()));
    // Freed only here because cpudev_thumbnail still reads info.
    dng_info_free(&info);
    EXPECT_EQ(want, std::vector<uint8_t>(t.begin() + (long)thead.size(), t.end()));
    for (const char *opts : {"--threads 4", "--warp"}) {
        ASSERT_EQ(0, vxtest::run(vx + " thumb " + dng + " 29 21 '" + dir.file("t2.ppm") + "' " + opts));
        // Whole files are compared, header included. For this frame --warp too has to leave the
        // picture unchanged.
        EXPECT_EQ(t, vxtest::read_file(dir.file("t2.ppm"))) << opts;
    }
    EXPECT_EQ(2, vxtest::run(vx + " thumb " + dng + " 29 21 '" + dir.file("t3.ppm") + "' --threads 0 2>/dev/null"));
    EXPECT_EQ(1, vxtest::run(vx + " thumb '" + dir.file("no.dng") + "' 29 21 '" + dir.file("t3.ppm") + "' 2>/dev/null"));
}

// vxdev develop reading the strips band by band from a damaged file: a
// strip whose byte count does not hold its rows, or one that lies past the
// end, fails with its message and leaves no output, in every mode; the
// same frame through a pipe (read whole) gives the bytes of the file read
// in bands.
TEST(vxdev, DevelopDamagedStrips)
{
    vxtest::TempDir dir;
    DngbSpec s = bayer_dng(BAYER_ZONE, 64, 48, BayerRaw());
    s.rows_per_strip = 10;
    TbLayout lay;
    const std::vector<uint8_t> base = dngb_build(s, &lay);
    // Tags 279 and 273 are TIFF's strip byte counts and strip offsets. The layout tells where
    // their values lie, so single entries can be patched without building the file again.
    const TbEntryPos *counts = lay.find(0, 279), *offsets = lay.find(0, 273);
    ASSERT_TRUE(counts && offsets);
    const bool be = s.big_endian;
    const std::string vx = vxtest::bin("vxdev"), out = dir.file("out.ppm"), dng = dir.file("f.dng");
    // Entry types of the tables: SHORT or LONG.
    auto put = [&](std::vector<uint8_t> &f, const TbEntryPos *e, int index, uint32_t v) {
        // A TIFF entry starts with a two-byte tag, so its type stands at byte 2. Type 3 is SHORT
        // with two bytes a value, hence the different stride for index.
        const uint16_t type = be ? vx_be16(&f[e->entry_pos + 2]) : vx_le16(&f[e->entry_pos + 2]);
        if (type == 3)
            tb_put16(f, e->value_pos + 2 * index, (uint16_t)v, be);
        else
            tb_put32(f, e->value_pos + 4 * index, v, be);
    };
    // Rows are packed without padding. The last strip, index 4, holds only 8 of the 48 rows, so at
    // 16 bits it needs 8 * 128 = 1024 bytes and the first case claims 1023.
    const uint32_t row_bytes = 64 * s.bits / 8;
    struct Case {
        const char *name;
        // Patches a copy of the intact file in place. The third case moves a strip's start to 8
        // bytes before the end of the file, so that it begins inside and runs out of it.
        std::function<void(std::vector<uint8_t> &)> damage;
        const char *message;
    } cases[] = {
        {"last strip a byte short", [&](std::vector<uint8_t> &f) { put(f, counts, 4, 8 * row_bytes - 1); },
         "cannot unpack"},
        {"third strip empty", [&](std::vector<uint8_t> &f) { put(f, counts, 2, 0); }, "cannot unpack"},
        {"second strip past the end", [&](std::vector<uint8_t> &f) { put(f, offsets, 1, (uint32_t)f.size() - 8); },
         "outside the record"},
    };
    for (const Case &c : cases)
        for (const char *mode : {"mhc", "ahd", "bil", "ahdm"})
            for (const char *stage : {"cam", "rgb"}) {
                SCOPED_TRACE(std::string(c.name) + " " + mode + " " + stage);
                // A new copy for each run, so that damage does not add up.
                std::vector<uint8_t> f = base;
                c.damage(f);
                ASSERT_TRUE(vxtest::write_file(dng, f));
                std::string said;
                EXPECT_EQ(1, vxtest::run(vx + " develop '" + dng + "' --demosaic " + mode + " --stage " + stage +
                                             " '" + out + "' 2>&1",
                                         &said));
                EXPECT_NE(std::string::npos, said.find(c.message)) << said;
                // No run before this has succeeded in writing out, so a file found here could only
                // be left over from a failed one. The intact runs must therefore stay after this
                // loop.
                EXPECT_NE(0, access(out.c_str(), F_OK));
            }
    ASSERT_TRUE(vxtest::write_file(dng, base));
    for (const char *mode : {"mhc", "ahd"}) {
        ASSERT_EQ(0, vxtest::run(vx + " develop '" + dng + "' --demosaic " + mode + " --stage rgb '" + out + "'"));
        const std::vector<uint8_t> banded = vxtest::read_file(out);
        // A pipe cannot be sought in, which forces the other way of reading. The shell returns the
        // status of the last command in the pipeline, which is vxdev and not cat.
        ASSERT_EQ(0, vxtest::run("cat '" + dng + "' | " + vx + " develop /dev/stdin --demosaic " + mode +
                                 " --stage rgb '" + out + "'"));
        EXPECT_EQ(banded, vxtest::read_file(out)) << mode;
    }
}

// vxdev develop into a path that holds a file already: the output is the
// bytes of a fresh one whether the old file was longer, shorter or as long,
// and a device that cannot be cut (/dev/null) takes it too.
TEST(vxdev, DevelopOverAnOlderFile)
{
    vxtest::TempDir dir;
    const std::vector<uint8_t> file = dngb_build(bayer_dng(BAYER_ZONE, 64, 48, BayerRaw()));
    const std::string vx = vxtest::bin("vxdev"), dng = dir.file("f.dng");
    ASSERT_TRUE(vxtest::write_file(dng, file));
    auto develop = [&](const char *mode, const std::string &out) {
        return vxtest::run(vx + " develop '" + dng + "' --demosaic " + mode + " --stage rgb '" + out + "'");
    };
    for (const char *mode : {"mhc", "ahd"}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(0, develop(mode, dir.file("fresh.ppm")));
        const std::vector<uint8_t> fresh = vxtest::read_file(dir.file("fresh.ppm"));
        ASSERT_EQ(std::string("P6\n64 48\n65535\n").size() + 64 * 48 * 6, fresh.size());
        // An empty file, one shorter than the 15-byte header, one of equal length, one a single
        // byte longer and one three times as long. Where the old file is longer, any tail left
        // uncut would show as extra 0xA5 bytes.
        const size_t sizes[] = {0, 10, fresh.size(), fresh.size() + 1, 3 * fresh.size()};
        for (size_t old : sizes) {
            const std::string out = dir.file("old.ppm");
            ASSERT_TRUE(vxtest::write_file(out, std::vector<uint8_t>(old, 0xA5)));
            ASSERT_EQ(0, develop(mode, out)) << old;
            EXPECT_EQ(fresh, vxtest::read_file(out)) << old;
        }
        // Only the exit code can be checked here, as nothing can be read back.
        EXPECT_EQ(0, develop(mode, "/dev/null"));
    }
}

// A few hundred bytes of DNG may claim a frame of 30000 x 30000 or 65535 x
// 65535 in Deflate, more than the memory given (1 GiB here). Every command
// that unpacks the frame ends with a message and exit 1; linearize and
// display died of bad_alloc instead.
TEST(vxdev, ClaimedFrameSizeEndsWithAMessage)
{
    vxtest::TempDir dir;
    DngbSpec s;
    ASSERT_TRUE(dngb_preset("min16", &s));
    TbLayout lay;
    const std::vector<uint8_t> base = dngb_build(s, &lay);
    const std::string vx = vxtest::bin("vxdev"), dng = dir.file("f.dng");
#if defined(VX_SANITIZE)
    // The sanitizer's shadow memory takes address space: its allocation
    // limit stands in for the address-space one.
    const std::string limited = "ASAN_OPTIONS=\"$ASAN_OPTIONS:allocator_may_return_null=1:max_allocation_size_mb=1024\" ";
#else
    // ulimit counts in KiB, so 1048576 is 1 GiB. It binds the shell started for the command and
    // what that shell runs, not the test itself. At two bytes a sample, 30000 x 30000 needs 1.8
    // GB.
    const std::string limited = "ulimit -v 1048576; ";
#endif
    // F and OUT in a command are placeholders for the quoted paths. At side 65535 linearize has a
    // message of its own, while the others name the size.
    const struct {
        uint32_t side;
        const char *command, *message;
    } rows[] = {
        {30000, "unpack F OUT", "out of memory"},
        {30000, "linearize F OUT", "out of memory"},
        {30000, "display F OUT", "out of memory"},
        {30000, "develop F --demosaic bil --stage cam OUT", "out of memory"},
        {65535, "unpack F OUT", "unusable size 65535x65535"},
        {65535, "linearize F OUT", "cannot be linearised"},
        {65535, "display F OUT", "unusable size 65535x65535"},
        {65535, "develop F --demosaic bil --stage cam OUT", "unusable size 65535x65535"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.command) + " " + std::to_string(r.side));
        std::vector<uint8_t> f = base;
        // Width, height and compression, where 8 is Deflate. Only these claims change, so the file
        // stays small. Each value is written in the entry's own type, and 65535 still fits a
        // SHORT.
        for (uint16_t tag : {256, 257, 259}) {
            const TbEntryPos *e = lay.find(0, tag);
            ASSERT_TRUE(e);
            const uint32_t v = tag == 259 ? 8 : r.side;
            if ((s.big_endian ? vx_be16(&f[e->entry_pos + 2]) : vx_le16(&f[e->entry_pos + 2])) == 3)
                tb_put16(f, e->value_pos, (uint16_t)v, s.big_endian);
            else
                tb_put32(f, e->value_pos, v, s.big_endian);
        }
        ASSERT_TRUE(vxtest::write_file(dng, f));
        std::string cmd = std::string(" ") + r.command;
        // The spaces are part of the search, so only the stand-alone F is replaced; OUT ends the
        // command and has a space only before it.
        cmd.replace(cmd.find(" F "), 3, " '" + dng + "' ");
        cmd.replace(cmd.find(" OUT"), 4, " '" + dir.file("out") + "'");
        std::string said;
        // The exact code 1 tells an orderly failure from a process ended by a signal.
        EXPECT_EQ(1, vxtest::run(limited + vx + cmd + " 2>&1", &said)) << said;
        EXPECT_NE(std::string::npos, said.find(r.message)) << said;
    }
}

// A development on the processor loads no graphics library: the dynamic
// loader's account of the files it opens names neither libEGL nor the GL
// dispatch library it pulls in.
TEST(vxdev, ProcessorDevelopmentLoadsNoGraphicsLibrary)
{
    vxtest::TempDir dir;
    const std::string vx = vxtest::bin("vxdev"), dng = dir.file("f.dng");
    ASSERT_TRUE(vxtest::write_file(dng, dngb_build(bayer_dng(BAYER_ZONE, 64, 48, BayerRaw()))));
    for (const char *mode : {"mhc", "ahd"}) {
        SCOPED_TRACE(mode);
        std::string said;
        // With LD_DEBUG=files the glibc loader writes its account to stderr, so that stream is
        // merged into the captured text.
        ASSERT_EQ(0, vxtest::run("LD_DEBUG=files " + vx + " develop '" + dng + "' --demosaic " + mode +
                                     " --stage rgb '" + dir.file("out.ppm") + "' 2>&1",
                                 &said));
        // The account is there (the C library is always opened).
        ASSERT_NE(std::string::npos, said.find("libc.so")) << said;
        EXPECT_EQ(std::string::npos, said.find("libEGL")) << said;
        EXPECT_EQ(std::string::npos, said.find("libGLdispatch")) << said;
    }
}
