// .cube parsing (every message byte for byte, line breaks, limits, the real
// files), sampling against independent formulations, and the file loader.
// With VX_TEST_LOCALE set (a decimal-comma locale) the whole suite runs under
// that locale and must give the same results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/develop/cube_lut.h"
#include "core/develop/sha256.h"
#include "platform/vx_file.h"
#include "tests/develop/dev_test_util.h"
#include "tests/support/locale_test.h"
#include "tests/support/test_util.h"

namespace {

// Runs under $VX_TEST_LOCALE when that is set.
using cube_lut = vxtest::LocaleTest;

// Holds one parse for the length of a scope: the constructor parses, the destructor clears, so a
// test can leave early through ASSERT or use a temporary just for its err. Pass it by reference,
// since a copy would hold the same table pointers and both destructors would clear them.
struct ParsedLut {
    int rc;
    std::string err;
    CubeLut lut;
    ParsedLut(const std::string &text)
    {
        // Prefilled so that a failure which writes no message shows up as "untouched" in the
        // comparison instead of passing for an empty text.
        char e[512] = "untouched";
        // The length is passed along with the pointer, so a NUL inside the text reaches the parser
        // as an ordinary byte.
        rc = lut_parse_cube(text.data(), text.size(), &lut, e, sizeof e);
        err = rc ? e : "";
    }
    ~ParsedLut() { lut_clear(&lut); }
};

// Repeats one row n times; the row must bring its own line break. With n = 0 the result is empty.
std::string rows(int n, const char *row = "0 0 0\n")
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += row;
    return s;
}

const std::string k3d2 = "LUT_3D_SIZE 2\n";

}  // namespace

// Each text must fail with exactly its message. Where two limits lie close together, both sides
// are listed: 100000000 still counts as an integer and gets the range message, 100000001 does not.
TEST_F(cube_lut, ParseMessages)
{
    struct Case {
        const char *name;
        std::string text;
        const char *message;
    } cases[] = {
        {"empty", "", "empty file"},
        {"seven rows", k3d2 + rows(7), "data rows 7, 8 needed"},
        {"nine rows", k3d2 + rows(9), "line 10: extra data row (8 needed)"},
        {"no data", k3d2, "data rows 0, 8 needed"},
        {"3D size 66", "LUT_3D_SIZE 66\n", "line 1: LUT_3D_SIZE 66 \xE2\x80\x94 allowed 2\xE2\x80\xA6" "65"},
        {"3D size 1", "LUT_3D_SIZE 1\n", "line 1: LUT_3D_SIZE 1 \xE2\x80\x94 allowed 2\xE2\x80\xA6" "65"},
        {"1D size 65537", "LUT_1D_SIZE 65537\n",
         "line 1: LUT_1D_SIZE 65537 \xE2\x80\x94 allowed 2\xE2\x80\xA6" "65536"},
        {"size at the integer limit", "LUT_3D_SIZE 100000000\n",
         "line 1: LUT_3D_SIZE 100000000 \xE2\x80\x94 allowed 2\xE2\x80\xA6" "65"},
        {"size 33.0", "LUT_3D_SIZE 33.0\n", "line 1: LUT size must be an integer"},
        {"size 1e300", "LUT_3D_SIZE 1e300\n", "line 1: LUT size must be an integer"},
        {"size above the integer limit", "LUT_3D_SIZE 100000001\n", "line 1: LUT size must be an integer"},
        {"size with 30 digits", "LUT_3D_SIZE 999999999999999999999999999999\n",
         "line 1: LUT size must be an integer"},
        {"signed size", "LUT_3D_SIZE +2\n", "line 1: LUT size must be an integer"},
        {"hex size", "LUT_3D_SIZE 0x21\n", "line 1: LUT size must be an integer"},
        {"size missing", "LUT_3D_SIZE\n", "line 1: LUT size must be an integer"},
        {"two sizes on a line", "LUT_3D_SIZE 2 2\n", "line 1: LUT size must be an integer"},
        {"comment glued to size", "LUT_3D_SIZE 2#c\n", "line 1: LUT size must be an integer"},
        {"size twice", k3d2 + k3d2 + rows(8), "line 2: size given twice"},
        {"data before size", "# c\n0 0 0\n", "line 2: data before LUT_1D_SIZE / LUT_3D_SIZE"},
        {"hex number", k3d2 + "0x1 0 0\n", "line 2: three numbers expected"},
        {"four numbers", k3d2 + "0 0 0 0\n", "line 2: three numbers expected"},
        {"two numbers", k3d2 + "0 0\n", "line 2: three numbers expected"},
        {"decimal comma", k3d2 + "0,5 0 0\n", "line 2: three numbers expected"},
        {"comma separated", k3d2 + "0.5,0,0\n", "line 2: three numbers expected"},
        {"infinity", k3d2 + "-inf 0 0\n", "line 2: three numbers expected"},
        {"double overflow", k3d2 + "1e400 0 0\n", "line 2: three numbers expected"},
        {"float overflow", k3d2 + "0 1e39 0\n", "line 2: three numbers expected"},
        {"glued comment", k3d2 + "0 0 0#c\n", "line 2: three numbers expected"},
        {"double sign", k3d2 + "--1 0 0\n", "line 2: three numbers expected"},
        {"bare exponent", k3d2 + "1e 0 0\n", "line 2: three numbers expected"},
        {"lone point", k3d2 + ". 0 0\n", "line 2: three numbers expected"},
        {"NUL in a row", k3d2 + std::string("0 0\0 0\n", 7), "line 2: three numbers expected"},
        {"keyword after data", k3d2 + "0 0 0\nTITLE \"x\"\n", "line 3: keyword after the data started"},
        {"word after data", k3d2 + rows(8) + "nan 0 0\n", "line 10: keyword after the data started"},
        {"domain two numbers", "DOMAIN_MIN 0 0\n", "line 1: DOMAIN_MIN \xE2\x80\x94 three numbers"},
        {"domain junk", "LUT_3D_SIZE 2\nDOMAIN_MAX 1 1 x\n", "line 2: DOMAIN_MAX \xE2\x80\x94 three numbers"},
        {"domain four numbers", "DOMAIN_MAX 1 1 1 1\n", "line 1: DOMAIN_MAX \xE2\x80\x94 three numbers"},
        {"1D range one number", "LUT_1D_INPUT_RANGE 0\n", "line 1: INPUT_RANGE \xE2\x80\x94 two numbers"},
        {"3D range three numbers", "LUT_3D_INPUT_RANGE 0 1 2\n",
         "line 1: INPUT_RANGE \xE2\x80\x94 two numbers"},
        {"no size", "TITLE \"x\"\n# only words\n", "no LUT_1D_SIZE / LUT_3D_SIZE"},
        {"comments only", "# c\n\n\t\n", "no LUT_1D_SIZE / LUT_3D_SIZE"},
        {"short BOM", "\xEF\xBB", "no LUT_1D_SIZE / LUT_3D_SIZE"},
        {"domain flat", k3d2 + "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 0 1\n" + rows(8),
         "domain: maximum is not greater than minimum"},
        {"domain reversed", k3d2 + "DOMAIN_MIN 0 2 0\nDOMAIN_MAX 1 1 1\n" + rows(8),
         "domain: maximum is not greater than minimum"},
        {"3D range flat", k3d2 + "LUT_3D_INPUT_RANGE 0.5 0.5\n" + rows(8),
         "domain: maximum is not greater than minimum"},
        {"1D range flat", "LUT_1D_SIZE 2\nLUT_1D_INPUT_RANGE 1 1\n" + rows(2),
         "domain: maximum is not greater than minimum"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A failed parse must leave neither tables nor sizes behind, even when good rows came
        // before the fault, as in "word after data" with its eight complete rows.
        ParsedLut p(c.text);
        EXPECT_EQ(p.rc, -1);
        EXPECT_EQ(p.err, c.message);
        EXPECT_EQ(p.lut.table_1d, nullptr);
        EXPECT_EQ(p.lut.table_3d, nullptr);
        EXPECT_EQ(p.lut.size_1d, 0);
        EXPECT_EQ(p.lut.size_3d, 0);
    }
    // A null text is empty too; a message is cut to the caller's buffer.
    CubeLut lut;
    // Eight bytes hold seven characters and the closing NUL, so "empty file" arrives as "empty f".
    char e[8];
    // The null pointer decides here, not the stated length of 5, which must not be read. The call
    // after it shows that a caller may also pass no message buffer at all.
    EXPECT_EQ(lut_parse_cube(nullptr, 5, &lut, e, sizeof e), -1);
    EXPECT_STREQ(e, "empty f");
    EXPECT_EQ(lut_parse_cube(nullptr, 0, &lut, nullptr, 0), -1);
}

TEST_F(cube_lut, ParsesTables)
{
    // Both tables: the first 1D-size rows are the 1D table.
    std::string text = "LUT_1D_SIZE 4\n" + k3d2;
    // Row i reads "i i.5 -i", so a value tells which row it came from. The 4 + 8 = 12 rows are
    // what the two sizes ask for together.
    for (int i = 0; i < 12; i++)
        text += std::to_string(i) + " " + std::to_string(i) + ".5 -" + std::to_string(i) + "\n";
    ParsedLut p(text);
    ASSERT_EQ(p.rc, 0) << p.err;
    ASSERT_EQ(p.lut.size_1d, 4);
    ASSERT_EQ(p.lut.size_3d, 2);
    // Rows 0 to 3 belong to the 1D table; the middle column of row i is i + 0.5.
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(p.lut.table_1d[3 * i + 1], i + 0.5f);
    // The 3D table starts at file row 4, so its entry i has i + 4 in the first column.
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(p.lut.table_3d[3 * i], (float)(i + 4));
    EXPECT_NE(p.lut.identity, 0u);

    // Number forms, blanks, tabs, comments between and after rows, an
    // ignored keyword, and a 1D range in a 3D-only file.
    ParsedLut q("TITLE\t\"Look \xC3\xA9t\xC3\xA9\"  trailing\n"
             "LUT_3D_SIZE\t2 # eight rows\n"
             "LUT_3D_SIZEX 9\n"
             "LUT_1D_INPUT_RANGE -1 3\n"
             "SOMETHING_ELSE 1 2 3\n"
             "  1e-1 +.5 5.\n"
             "# between\n"
             "\t-0 1E+0 0.000000000000000000000000000000000000000000000001\n"
             "1e-400 -1e-400 0 # underflow reads as zero\n"
             + rows(5, "0 0 0   \t\n"));
    // Three odd rows and five plain ones make the eight needed. LUT_3D_SIZEX must be skipped as an
    // unknown keyword; read as a size it would fail as a second one.
    ASSERT_EQ(q.rc, 0) << q.err;
    // The title ends at its closing quote, so the word behind it is dropped, while the UTF-8 bytes
    // inside pass through unchanged.
    EXPECT_STREQ(q.lut.title, "Look \xC3\xA9t\xC3\xA9");
    // Exact comparison on purpose: the parsed number has to be the float nearest to the decimal
    // text, not just close to it.
    EXPECT_EQ(q.lut.table_3d[0], 0.1f);
    EXPECT_EQ(q.lut.table_3d[1], 0.5f);
    EXPECT_EQ(q.lut.table_3d[2], 5.0f);
    EXPECT_EQ(q.lut.table_3d[4], 1.0f);
    // This number is too small for a float, and the 1e-400 of the next row is too small even for a
    // double; both become zero instead of an error.
    EXPECT_EQ(q.lut.table_3d[5], 0.0f);
    EXPECT_EQ(q.lut.table_3d[6], 0.0f);
    // The 3D domain keeps its default of 0 to 1, because the 1D input range of -1 to 3 in this
    // text concerns the 1D table alone.
    EXPECT_EQ(q.lut.domain_3d_min[0], 0.0f);
    EXPECT_EQ(q.lut.domain_3d_max[2], 1.0f);

    // The largest float in its shortest decimal form (a little above it, but
    // rounding to it) is a number; values rounding beyond it are not.
    struct {
        const char *number;
        // Zero can serve as the marker because none of the numbers listed has the value zero.
        float value;  // 0: refused
    } extremes[] = {{"3.4028235e38", FLT_MAX},       {"-3.4028235e+38", -FLT_MAX},
                    {"340282346638528859811704183484516925440", FLT_MAX},
                    {"3.4028236e38", 0},            {"-3.5e38", 0}};
    // The border is the midpoint between FLT_MAX and 2^128, about 3.40282357e38: 3.4028235e38 lies
    // below it and rounds down to FLT_MAX, 3.4028236e38 lies above it and is refused.
    for (const auto &x : extremes) {
        ParsedLut r(k3d2 + "0 " + x.number + " 0\n" + rows(7));
        if (x.value == 0) {
            EXPECT_EQ(r.err, "line 2: three numbers expected") << x.number;
            continue;
        }
        ASSERT_EQ(r.rc, 0) << x.number << ": " << r.err;
        EXPECT_EQ(r.lut.table_3d[1], x.value) << x.number;
    }

    // Titles: unquoted is ignored, an open quote runs to the line's end, long
    // ones are cut to 127 bytes.
    struct {
        std::string line;
        std::string title;
    } titles[] = {{"TITLE plain words", ""},
                  {"TITLE \"open to the end  ", "open to the end  "},
                  {"TITLE \"\"", ""},
                  {"TITLE \"" + std::string(200, 'x') + "\"", std::string(127, 'x')},
                  {"TITLEX \"no\"", ""}};
    // None of these title forms is an error: the rest of the file has to parse whatever the title
    // line looks like. TITLEX is simply another unknown keyword.
    for (const auto &t : titles) {
        ParsedLut r(t.line + "\n" + k3d2 + rows(8));
        ASSERT_EQ(r.rc, 0) << t.line;
        EXPECT_EQ(std::string(r.lut.title), t.title) << t.line;
    }
}

// The same eleven lines are joined with different breaks and must give the same LUT as the "\n"
// version, which serves as the reference.
TEST_F(cube_lut, LineBreaksAndByteOrderMark)
{
    const std::string lines[] = {"TITLE \"t\"", "LUT_3D_SIZE 2", "# c", "0 0 0", "1 0 0", "0 1 0",
                                 "1 1 0", "0 0 1", "1 0 1", "0 1 1", "1 1 1"};
    // Puts the break between the lines; last decides whether the final line gets one too. The
    // count 11 has to match the array above.
    auto join = [&](const std::string &brk, bool last) {
        std::string s;
        for (size_t i = 0; i < 11; i++)
            s += lines[i] + (i + 1 < 11 || last ? brk : "");
        return s;
    };
    ParsedLut ref(join("\n", true));
    ASSERT_EQ(ref.rc, 0) << ref.err;
    // Covers a last row that ends with the file instead of a break, and a leading byte order mark,
    // which must not become part of the TITLE keyword.
    const std::string variants[] = {join("\r", true), join("\r\n", false), join("\r\n", true),
                                    "\xEF\xBB\xBF" + join("\n", true), join("\n", false)};
    for (const std::string &v : variants) {
        ParsedLut p(v);
        ASSERT_EQ(p.rc, 0) << p.err;
        EXPECT_EQ(p.lut.identity, ref.lut.identity);
        EXPECT_STREQ(p.lut.title, "t");
        // Eight rows of three floats make 24; comparing bytes demands the same bits, not just near
        // values.
        EXPECT_EQ(memcmp(p.lut.table_3d, ref.lut.table_3d, 24 * sizeof(float)), 0);
    }
    // Each break style counts one line per break.
    for (const char *brk : {"\n", "\r", "\r\n"}) {
        std::string t = std::string("LUT_3D_SIZE 2") + brk + brk + "0 0 0" + brk + "x 1 1" + brk;
        // Printed as a character code, since the break itself would be invisible in the failure
        // output.
        EXPECT_EQ(ParsedLut(t).err, "line 4: keyword after the data started") << (int)brk[0];
        // The byte order mark must not shift the line count.
        EXPECT_EQ(ParsedLut("\xEF\xBB\xBF" + t).err, "line 4: keyword after the data started");
    }
    // Mixed "\n\r" is two breaks.
    EXPECT_EQ(ParsedLut("LUT_3D_SIZE 2\n\r0 0 0 9\n").err, "line 3: three numbers expected");
}

// The identity depends on the parsed numbers and the domain, not on how the file spells them, its
// comments or its title.
TEST_F(cube_lut, IdentityFollowsContent)
{
    std::string body = rows(8, "0.5 0.25 1\n");
    ParsedLut a(k3d2 + body);
    // Different spellings that read as the same three floats.
    ParsedLut same(k3d2 + "# formatted differently\n" + rows(8, "5e-1  .25\t1.0\n"));
    // Only the very last number differs, so an identity that left out the end of the table would
    // be noticed.
    ParsedLut value(k3d2 + rows(7, "0.5 0.25 1\n") + "0.5 0.25 0.999\n");
    // The rows are unchanged, but the same table over another domain gives other colours, so it
    // must count as another LUT.
    ParsedLut domain(k3d2 + "DOMAIN_MAX 1 1 2\n" + body);
    ParsedLut titled("TITLE \"other\"\n" + k3d2 + body);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(same.lut.identity, a.lut.identity);
    EXPECT_EQ(titled.lut.identity, a.lut.identity);
    EXPECT_NE(value.lut.identity, a.lut.identity);
    EXPECT_NE(domain.lut.identity, a.lut.identity);
}

TEST_F(cube_lut, LargeInputs)
{
    // The largest tables.
    std::string big = "LUT_3D_SIZE 65\n" + rows(65 * 65 * 65, "0.1 0.2 0.3\n");
    // 65 * 65 * 65 = 274625 rows, the highest count that a 3D size can ask for.
    ParsedLut p65(big);
    ASSERT_EQ(p65.rc, 0) << p65.err;
    // Index of the last float: three per row, last row, third column.
    EXPECT_EQ(p65.lut.table_3d[3 * (65 * 65 * 65 - 1) + 2], 0.3f);
    ParsedLut p1d("LUT_1D_SIZE 65536\n" + rows(65536, "1 1 1\n"));
    ASSERT_EQ(p1d.rc, 0) << p1d.err;

    // Exactly 64 MiB (millions of comment lines and one very long line) is
    // read; one byte more is refused before anything is read.
    std::string tail = k3d2 + rows(8);
    std::string text;
    // Room for the one byte appended at the end of the test, so that the append need not
    // reallocate and copy 64 MiB.
    text.reserve(LUT_FILE_BYTES_MAX + 1);
    text.assign(LUT_FILE_BYTES_MAX, '#');
    // Turns the first half into "#" and break pairs, about 16.8 million comment lines of one
    // character. The second half stays an unbroken run of "#", which is the very long line.
    for (size_t i = 0; i + 1 < text.size() / 2; i += 2)
        text[i + 1] = '\n';
    // Overwrites the end with a block of equal length, so the total stays exactly at the limit.
    text.replace(text.size() - tail.size(), tail.size(), tail);
    // Ends the long comment just before the tail; without this break the size line would be part
    // of the comment.
    text[text.size() - tail.size() - 1] = '\n';
    ASSERT_EQ(text.size(), LUT_FILE_BYTES_MAX);
    ParsedLut huge(text);
    EXPECT_EQ(huge.rc, 0) << huge.err;
    // A fault on the last of those sixteen million lines keeps its number.
    text.replace(text.size() - 6, 6, "x 0 0\n");
    // The text ends with a break, so the number of breaks is also the number of the last line. The
    // row replaced there is as long as its replacement, six bytes.
    size_t last_line = (size_t)std::count(text.begin(), text.end(), '\n');
    EXPECT_EQ(ParsedLut(text).err, "line " + std::to_string(last_line) + ": keyword after the data started");
    // The text now has both faults, a size one byte over the limit and the bad last line. Getting
    // the size message shows that the length is checked first.
    text += "\n";
    EXPECT_EQ(ParsedLut(text).err, "file larger than 64 MB");
}

// Random damage to a valid file: every result is a clean success or a
// failure with a message and no tables, never a crash or a read outside.
TEST_F(cube_lut, DamagedTextFailsCleanly)
{
    // The fixed seed gives the same 3000 texts on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    // Ten rows are two for the 1D table and eight for the 3D one, so the undamaged text is valid.
    const std::string base = "TITLE \"t\"\nLUT_1D_SIZE 2\nLUT_3D_SIZE 2\nDOMAIN_MIN 0 0 0\n" + rows(10, "0.5 -1e-3 2\n");
    for (int iter = 0; iter < 3000; iter++) {
        std::string t = base;
        // One to four edits each overwrite a byte, erase up to eight bytes or insert one. Few
        // edits keep most of the structure, so the damage reaches beyond the first line.
        int edits = 1 + (int)(rng() % 4);
        for (int e = 0; e < edits; e++) {
            size_t pos = rng() % t.size();
            switch (rng() % 3) {
            case 0: t[pos] = (char)(rng() % 256); break;
            case 1: t.erase(pos, 1 + rng() % 8); break;
            // The literal has twelve characters plus its closing NUL, so an index below 13 stays
            // inside it. The inserted characters are ones that mean something to the parser, such
            // as breaks, signs, quotes and the comment mark.
            default: t.insert(pos, 1, "\0\r\n#.+-e9 \t\""[rng() % 13]); break;
            }
            // The next edit takes a remainder by the size, which must not be zero.
            if (t.empty())
                t = "x";
        }
        // An exact-size heap copy, so that a read past the end is caught.
        std::vector<char> exact(t.begin(), t.end());
        CubeLut lut;
        char err[512] = "";
        int rc = lut_parse_cube(exact.data(), exact.size(), &lut, err, sizeof err);
        // Success is a valid outcome, since an edit may hit only the title or change one number
        // into another.
        if (rc == 0) {
            EXPECT_NE(lut.identity, 0u);
        } else {
            // The buffer started out empty, so a nonzero first byte means that the parser wrote a
            // message.
            EXPECT_NE(err[0], 0);
            EXPECT_EQ(lut.table_1d, nullptr);
            EXPECT_EQ(lut.table_3d, nullptr);
        }
        // Runs after failures as well: clearing a LUT whose parse failed has to be harmless, and
        // so does clearing a null pointer below.
        lut_clear(&lut);
    }
    lut_clear(nullptr);
}

namespace {

// What one real file must yield when loaded. A size of 0 means that the file has no table of that
// kind.
struct RealLut {
    const char *path;
    int size_1d, size_3d;
    const char *title;
    float d1[6], d3[6];  // minimum r g b, maximum r g b
};

// Both domains are listed even when one table is absent: resolve_Demo.cube has only a 1D table
// over 0 to 3, and its 3D domain stays at the default 0 to 1.
const RealLut k_real[] = {
    {"colour-science/iridas_ACES_Proxy_10_to_ACES.cube", 32, 0, "ACES Proxy 10 to ACES",
     {0, 0, 0, 1, 1, 1}, {0, 0, 0, 1, 1, 1}},
    {"colour-science/iridas_Demo.cube", 3, 0, "Demo", {0, 0, 0, 1, 2, 3}, {0, 0, 0, 1, 2, 3}},
    {"colour-science/resolve_Demo.cube", 3, 0, "Demo", {0, 0, 0, 3, 3, 3}, {0, 0, 0, 1, 1, 1}},
    {"colour-science/iridas_Colour_Correct.cube", 0, 4, "Generated by Foundry::LUT",
     {0, 0, 0, 1, 1, 1}, {0, 0, 0, 1, 1, 1}},
    {"colour-science/iridas_Three_Dimensional_Table.cube", 0, 2, "", {0, 0, 0, 1, 1, 1},
     {0, 0, 0, 1, 1, 1}},
    {"colour-science/iridas_eotf_sRGB_3D.cube", 0, 8, "sRGB EOTF",
     {-0.1f, -0.15f, -0.2f, 1.5f, 2.0f, 3.0f}, {-0.1f, -0.15f, -0.2f, 1.5f, 2.0f, 3.0f}},
    // The 1D range of a 3D-only file does not apply to its 3D table.
    {"colour-science/resolve_eotf_sRGB_3D.cube", 0, 8, "sRGB EOTF", {-1, -1, -1, 3, 3, 3},
     {0, 0, 0, 1, 1, 1}},
    {"colour-science/resolve_LogC_Video.cube", 16, 4, "AlexaV3 K1S1 LogC to Video Rec709",
     {0, 0, 0, 1, 1, 1}, {0, 0, 0, 1, 1, 1}},
    {"colour-science/resolve_Three_Dimensional_Table_With_Shaper.cube", 10, 3,
     "LUT3D with My Shaper", {-0.1f, -0.1f, -0.1f, 3, 3, 3}, {-0.1f, -0.1f, -0.1f, 3, 3, 3}},
    {"opencolorio/iridas_1d.cube", 5, 0, "", {-2, 1, 0, 2, 2, 1}, {-2, 1, 0, 2, 2, 1}},
    {"opencolorio/iridas_3d.cube", 0, 2, "A test 3D-LUT.", {0, 1, 0, 2, 2, 1}, {0, 1, 0, 2, 2, 1}},
    {"opencolorio/resolve_1d3d.cube", 6, 3, "", {-1, -1, -1, 3, 3, 3}, {0, 0, 0, 4, 4, 4}},
    {"obs/original.cube", 32, 0, "", {0, 0, 0, 1, 1, 1}, {0, 0, 0, 1, 1, 1}},
    {"obs/grayscale.cube", 0, 32, "", {0, 0, 0, 1, 1, 1}, {0, 0, 0, 1, 1, 1}},
};

}  // namespace

namespace {

// The rows of k_real whose file is kept outside (or with the sources), each
// with its file record.
std::vector<std::pair<const RealLut *, const devtest::RealLutFile *>> real_luts(bool outside)
{
    std::vector<std::pair<const RealLut *, const devtest::RealLutFile *>> out;
    for (const RealLut &r : k_real) {
        const devtest::RealLutFile *f = devtest::real_lut_file(std::string("lut/") + r.path);
        // A row without a file record fails the calling test but does not stop it; the null check
        // below then skips that row.
        EXPECT_NE(f, nullptr) << r.path;
        if (f && f->outside == outside)
            out.emplace_back(&r, f);
    }
    return out;
}

// Loads one file and compares sizes, title, both domains and the hash. An ASSERT in here leaves
// only this function, so the caller goes on with the next file.
void expect_real_lut(const RealLut &r, const std::string &path)
{
    const std::vector<uint8_t> bytes = vxtest::read_file(path);
    ASSERT_FALSE(bytes.empty());
    CubeLut lut;
    // 64 hex digits and the closing NUL.
    char sha[65], err[512];
    ASSERT_EQ(conv_load_lut(path.c_str(), &lut, sha, err), 0) << err;
    EXPECT_EQ(lut.size_1d, r.size_1d);
    EXPECT_EQ(lut.size_3d, r.size_3d);
    EXPECT_STREQ(lut.title, r.title);
    for (int c = 0; c < 3; c++) {
        EXPECT_EQ(lut.domain_1d_min[c], r.d1[c]);
        EXPECT_EQ(lut.domain_1d_max[c], r.d1[c + 3]);
        EXPECT_EQ(lut.domain_3d_min[c], r.d3[c]);
        EXPECT_EQ(lut.domain_3d_max[c], r.d3[c + 3]);
    }
    char want[65];
    // The expected hash comes from a separate read of the file, because the loader has to report
    // the SHA-256 of the raw bytes, not of the parsed numbers.
    sha256_hex(bytes.data(), bytes.size(), want);
    EXPECT_STREQ(sha, want);
    lut_clear(&lut);
}

}  // namespace

TEST_F(cube_lut, RealFiles)
{
    for (const auto &[r, f] : real_luts(false)) {
        SCOPED_TRACE(r->path);
        VX_REAL_PATH(path, f->path, f->bytes);
        expect_real_lut(*r, path);
    }
    // Spot values: the second table of a file whose tables are parted by a
    // blank line.
    CubeLut lut;
    char sha[65], err[512];
    VX_REAL_PATH(logc, "lut/colour-science/resolve_LogC_Video.cube", 2547);
    ASSERT_EQ(conv_load_lut(logc.c_str(), &lut, sha, err), 0);
    // The first column of the last of the sixteen 1D rows.
    EXPECT_EQ(lut.table_1d[3 * 15], 1.0f);
    // The first column of the second 3D row. If the blank line counted as a row or ended the data,
    // this value would be wrong or absent.
    EXPECT_EQ(lut.table_3d[3], 0.4005361f);
    lut_clear(&lut);
}

// The real files kept outside: a 1D identity and a 32^3 table.
TEST_F(cube_lut, RealOutsideFiles)
{
    for (const auto &[r, f] : real_luts(true)) {
        SCOPED_TRACE(r->path);
        VX_OUTSIDE_PATH(path, f->path, f->bytes);
        expect_real_lut(*r, path);
    }
    // Spot value: the last row of the 32^3 table.
    CubeLut lut;
    char sha[65], err[512];
    VX_OUTSIDE_PATH(gray, "lut/obs/grayscale.cube", 972744);
    ASSERT_EQ(conv_load_lut(gray.c_str(), &lut, sha, err), 0);
    EXPECT_EQ(lut.table_3d[3 * (32 * 32 * 32 - 1)], 1.0f);
    lut_clear(&lut);
}

namespace {

// Tetrahedral interpolation written the other way round: walk from the lower
// corner towards the upper one along the axes in order of decreasing
// fraction; the weights are the differences of the sorted fractions.
void tetra_reference(const CubeLut &l, const float in[3], float out[3])
{
    int n = l.size_3d;
    int idx[3];
    float f[3];
    for (int c = 0; c < 3; c++) {
        // Maps the domain onto lattice positions 0 to n - 1; the clamp below holds inputs outside
        // the domain at its edge.
        float t = (in[c] - l.domain_3d_min[c]) / (l.domain_3d_max[c] - l.domain_3d_min[c]) * (n - 1);
        t = std::fmin(std::fmax(t, 0.0f), (float)(n - 1));
        // Stops at n - 2 so that the cell always has an upper corner. An input at the top of the
        // domain gives t = n - 1, and so the last cell with fraction 1.
        idx[c] = std::min((int)t, n - 2);
        f[c] = t - idx[c];
    }
    int order[3] = {0, 1, 2};
    // With equal fractions the order does not matter: the corner on which the two paths differ
    // gets the weight zero.
    std::sort(order, order + 3, [&](int a, int b) { return f[a] > f[b]; });
    int at[3] = {idx[0], idx[1], idx[2]};
    // Red runs fastest and blue slowest, three floats per entry.
    auto entry = [&](const int p[3]) { return l.table_3d + 3 * (p[0] + n * (p[1] + n * p[2])); };
    // Fractions 0.2, 0.7, 0.5 sort to green, blue, red and give the weights 0.3, 0.2, 0.3, 0.2.
    // They add up to 1 and belong to the lower corner, then green up, then blue up, then red up,
    // which is the upper corner.
    float w[4] = {1 - f[order[0]], f[order[0]] - f[order[1]], f[order[1]] - f[order[2]], f[order[2]]};
    double acc[3] = {0, 0, 0};
    for (int step = 0; step < 4; step++) {
        // Each step after the first moves one axis up and stays there, so the fourth corner has
        // been raised on all three.
        if (step > 0)
            at[order[step - 1]]++;
        const float *e = entry(at);
        for (int c = 0; c < 3; c++)
            acc[c] += (double)w[step] * e[c];
    }
    // Clamped to 0..1 because lut_apply, with which this is compared, limits its output in the
    // same way.
    for (int c = 0; c < 3; c++)
        out[c] = (float)std::fmin(std::fmax(acc[c], 0.0), 1.0);
}

// Writes a .cube text whose entries are an affine function of the input, taken at the lattice
// points between mn and mx. n must be at least 2, as the steps divide by n - 1. Without
// domain_lines the text carries no domain, and the parser would assume 0 to 1.
std::string affine_lut(int n, const float mn[3], const float mx[3], bool domain_lines)
{
    char line[200];
    std::string s = "LUT_3D_SIZE " + std::to_string(n) + "\n";
    if (domain_lines) {
        // Nine significant digits are enough for a float to come back with the same bits.
        snprintf(line, sizeof line, "DOMAIN_MIN %.9g %.9g %.9g\nDOMAIN_MAX %.9g %.9g %.9g\n",
                 mn[0], mn[1], mn[2], mx[0], mx[1], mx[2]);
        // The test writes with the C library; under a decimal-comma locale a
        // comma would appear, so write the points through the C locale.
        for (char *p = line; *p; p++)
            if (*p == ',')
                *p = '.';
        s += line;
    }
    // Red is the innermost loop, as the row order of the format demands.
    for (int b = 0; b < n; b++)
        for (int g = 0; g < n; g++)
            for (int r = 0; r < n; r++) {
                double x = mn[0] + (mx[0] - mn[0]) * r / (n - 1);
                double y = mn[1] + (mx[1] - mn[1]) * g / (n - 1);
                double z = mn[2] + (mx[2] - mn[2]) * b / (n - 1);
                // The test ApplyMatchesReferenceOverDomains repeats these coefficients for its
                // expected values, so the two places must change together.
                snprintf(line, sizeof line, "%.9g %.9g %.9g\n", 0.2 + 0.1 * x - 0.05 * y + 0.02 * z,
                         0.5 - 0.03 * x + 0.08 * y, 0.1 + 0.04 * x + 0.04 * y + 0.09 * z);
                // The format contains no comma of its own, so any comma found here is a decimal
                // one.
                for (char *p = line; *p; p++)
                    if (*p == ',')
                        *p = '.';
                s += line;
            }
    return s;
}

}  // namespace

TEST_F(cube_lut, ApplyIdentityClampsAndAliases)
{
    // Each row equals the position of its own corner, red fastest, so the table gives back any
    // input between 0 and 1.
    ParsedLut id(k3d2 + "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
    ASSERT_EQ(id.rc, 0);
    // Inputs outside the domain stop at its edge, infinities included, and NaN must come out as 0
    // instead of spreading or becoming an index.
    struct {
        float in[3], out[3];
    } cases[] = {{{0.25f, 0.5f, 0.75f}, {0.25f, 0.5f, 0.75f}},
                 {{1.5f, -0.5f, 0.3f}, {1.0f, 0.0f, 0.3f}},
                 {{NAN, INFINITY, -INFINITY}, {0.0f, 1.0f, 0.0f}},
                 {{1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}}};
    for (const auto &c : cases) {
        float o[3];
        lut_apply(&id.lut, c.in, o);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(o[k], c.out[k], 1e-6f) << c.in[0] << " " << c.in[1] << " " << c.in[2];
        // Input and output may be the same array. Writing one channel before the others have been
        // read would change the result, and the comparison demands the same bits.
        float same[3] = {c.in[0], c.in[1], c.in[2]};
        lut_apply(&id.lut, same, same);
        EXPECT_EQ(memcmp(same, o, sizeof o), 0);
    }
    // No tables at all (and no LUT): only the clamp.
    CubeLut empty;
    // A zeroed struct has sizes of 0 and null tables, so just the output clamp remains.
    memset(&empty, 0, sizeof empty);
    float in[3] = {-1.0f, 0.5f, 7.0f}, o[3];
    lut_apply(&empty, in, o);
    EXPECT_EQ(o[0], 0.0f);
    EXPECT_EQ(o[1], 0.5f);
    EXPECT_EQ(o[2], 1.0f);
    lut_apply(nullptr, in, o);
    EXPECT_EQ(o[2], 1.0f);
}

TEST_F(cube_lut, ApplyMatchesReferenceOverDomains)
{
    std::mt19937 rng(99);
    // Reaches past both ends of each channel's domain, so the edge clamp is tested along with the
    // interior.
    std::uniform_real_distribution<float> u(-0.3f, 3.3f);
    // A random 5^3 table over a non-unit domain against the reference walk.
    std::string text = "LUT_3D_SIZE 5\nDOMAIN_MIN -0.1 -0.15 -0.2\nDOMAIN_MAX 1.5 2 3\n";
    std::uniform_real_distribution<float> v(0.0f, 1.0f);
    char line[100];
    for (int i = 0; i < 125; i++) {
        // Builds the decimals from integers, so the locale cannot bring in a comma. Which column
        // gets which random draw depends on the order in which the arguments are evaluated; that
        // does no harm, because the reference reads the same parsed table.
        snprintf(line, sizeof line, "%d.%06d %d.%06d %d.%06d\n", 0, (int)(v(rng) * 999999), 0,
                 (int)(v(rng) * 999999), 0, (int)(v(rng) * 999999));
        text += line;
    }
    ParsedLut p(text);
    ASSERT_EQ(p.rc, 0) << p.err;
    for (int i = 0; i < 20000; i++) {
        float in[3] = {u(rng), u(rng), u(rng)};
        if (i % 7 == 0)
            in[1] = in[0] * 1.25f;  // ties between fractions
        float got[3], want[3];
        lut_apply(&p.lut, in, got);
        tetra_reference(p.lut, in, want);
        // A small tolerance instead of equality, since the two formulations round differently.
        for (int c = 0; c < 3; c++)
            ASSERT_NEAR(got[c], want[c], 2e-6f) << in[0] << " " << in[1] << " " << in[2];
    }

    // An affine map is reproduced exactly by tetrahedral interpolation: over
    // a per-channel domain, and clamped to the domain outside it.
    const float mn[3] = {-0.1f, -0.15f, -0.2f}, mx[3] = {1.5f, 2.0f, 3.0f};
    ParsedLut a(affine_lut(9, mn, mx, true));
    ASSERT_EQ(a.rc, 0) << a.err;
    for (int i = 0; i < 20000; i++) {
        float in[3] = {u(rng), u(rng), u(rng)}, got[3];
        lut_apply(&a.lut, in, got);
        // The expected value is the function at the nearest point of the domain, because the table
        // holds its edge beyond it.
        double x = std::fmin(std::fmax(in[0], mn[0]), mx[0]);
        double y = std::fmin(std::fmax(in[1], mn[1]), mx[1]);
        double z = std::fmin(std::fmax(in[2], mn[2]), mx[2]);
        double want[3] = {0.2 + 0.1 * x - 0.05 * y + 0.02 * z, 0.5 - 0.03 * x + 0.08 * y,
                          0.1 + 0.04 * x + 0.04 * y + 0.09 * z};
        for (int c = 0; c < 3; c++)
            ASSERT_NEAR(got[c], std::fmin(std::fmax(want[c], 0.0), 1.0), 2e-5) << i;
    }

    // The real non-unit-domain file returns its own entries at the lattice.
    CubeLut e;
    char sha[65], err[512];
    VX_REAL_PATH(eotf, "lut/colour-science/iridas_eotf_sRGB_3D.cube", 15794);
    ASSERT_EQ(conv_load_lut(eotf.c_str(), &e, sha, err), 0) << err;
    // The strides 3, 2 and 5 pick 3 * 4 * 2 = 24 of the 512 lattice points, a different pattern on
    // each axis, so swapped axes would show.
    for (int r = 0; r < 8; r += 3)
        for (int g = 0; g < 8; g += 2)
            for (int b = 0; b < 8; b += 5) {
                int ix[3] = {r, g, b};
                float in[3], got[3];
                for (int c = 0; c < 3; c++)
                    in[c] = e.domain_3d_min[c] + (e.domain_3d_max[c] - e.domain_3d_min[c]) * ix[c] / 7.0f;
                lut_apply(&e, in, got);
                // Entries of this file may lie outside 0..1, so they are clamped below before the
                // comparison, as lut_apply clamps its output.
                const float *t = e.table_3d + 3 * (r + 8 * (g + 8 * b));
                for (int c = 0; c < 3; c++)
                    EXPECT_NEAR(got[c], std::fmin(std::fmax(t[c], 0.0f), 1.0f), 1e-5f) << r << g << b;
            }
    lut_clear(&e);
}

TEST_F(cube_lut, ApplyOneDimensionalThenThreeDimensional)
{
    // 1D over 0..2 (per channel domain): a ramp that halves; values between
    // rows interpolate linearly.
    ParsedLut one("LUT_1D_SIZE 3\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 2 2 2\n0 0 0\n0.25 0.5 0.5\n1 1 1\n");
    ASSERT_EQ(one.rc, 0);
    float in[3] = {0.5f, 1.0f, 3.0f}, o[3];
    // Three rows over 0 to 2 lie one unit apart. Red 0.5 falls midway between 0 and 0.25 and gives
    // 0.125, green 1.0 hits the middle row with 0.5, and blue 3.0 is held at the last row.
    lut_apply(&one.lut, in, o);
    EXPECT_NEAR(o[0], 0.125f, 1e-7f);
    EXPECT_NEAR(o[1], 0.5f, 1e-7f);
    EXPECT_NEAR(o[2], 1.0f, 1e-7f);

    // The 1D table squares-ish the input, then a 3D table over 0..0.25 maps
    // its domain's corners to 0 and 1: the 3D table sees the 1D result.
    ParsedLut both("LUT_1D_SIZE 2\nLUT_3D_SIZE 2\nLUT_1D_INPUT_RANGE 0 1\nLUT_3D_INPUT_RANGE 0 0.25\n"
                "0 0 0\n0.25 0.25 0.25\n"
                "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
    ASSERT_EQ(both.rc, 0) << both.err;
    // Red 0.5 becomes 0.125 in the 1D table, which is half of the 3D range of 0.25, so 0.5 comes
    // out. With the tables in the other order, 0.5 would be clamped to the end of the 3D range and
    // end up as 0.25.
    float x[3] = {0.5f, 0.2f, 1.0f};
    lut_apply(&both.lut, x, o);
    EXPECT_NEAR(o[0], 0.5f, 1e-6f);
    EXPECT_NEAR(o[1], 0.2f, 1e-6f);
    EXPECT_NEAR(o[2], 1.0f, 1e-6f);

    // The real 1D + 3D file with a separate range per table.
    CubeLut r;
    char sha[65], err[512];
    VX_REAL_PATH(both_path, "lut/opencolorio/resolve_1d3d.cube", 479);
    ASSERT_EQ(conv_load_lut(both_path.c_str(), &r, sha, err), 0);
    // Inputs on the 1D lattice (range -1..3, six rows) give that row, which
    // the 3D table (range 0..4) then samples like the reference walk does.
    for (int row : {0, 2, 4, 5}) {
        // Five steps span the range of 4, so row 2 sits at -1 + 8 / 5 = 0.6.
        float v = -1.0f + 4.0f * row / 5.0f;
        float in[3] = {v, v, v}, want[3];
        lut_apply(&r, in, o);
        // The reference knows only the 3D table, so it gets the 1D row directly as its input.
        tetra_reference(r, r.table_1d + 3 * row, want);
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(o[c], want[c], 1e-6f) << "row " << row;
    }
    lut_clear(&r);
}

TEST_F(cube_lut, LoadFile)
{
    vxtest::TempDir dir;
    CubeLut lut;
    // Starts as "x", so the empty string expected after a failure proves that the loader cleared
    // it.
    char sha[65] = "x", err[512];
    struct {
        const char *name;
        std::string path;
        const char *message;
    } cases[] = {{"missing", dir.file("none.cube"), "cannot open the LUT"},
                 {"directory", dir.path(), "cannot read the LUT"},
                 {"empty", dir.file("empty.cube"), "empty file"},
                 {"too large", dir.file("big.cube"), "file larger than 64 MB"},
                 {"fifo", dir.file("fifo.cube"), "cannot read the LUT"},
                 {"parse error", dir.file("bad.cube"), "line 2: three numbers expected"}};
    ASSERT_TRUE(vxtest::write_file(dir.file("empty.cube"), "", 0));
    // 18 is the exact length of the literal, 14 bytes for the size line and 4 for the short row.
    ASSERT_TRUE(vxtest::write_file(dir.file("bad.cube"), "LUT_3D_SIZE 2\n1 2\n", 18));
    {
        // Sparse: one byte over the limit costs no disk.
        int fd = open(dir.file("big.cube").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Gives the file its length without writing data; the loader has to refuse it by its size.
        ASSERT_EQ(ftruncate(fd, (off_t)LUT_FILE_BYTES_MAX + 1), 0);
        close(fd);
    }
    // Nothing opens the other end for writing, so a loader that waited for a writer would hang
    // here instead of returning an error.
    ASSERT_EQ(mkfifo(dir.file("fifo.cube").c_str(), 0600), 0);
    // Set up after the files have been written, so the count covers the loads that follow.
    vxtest::CountingFileOps count;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Fills the struct with garbage. The loader must treat it as pure output and not clear old
        // contents, since the table pointers in it are not valid.
        memset(&lut, 0x55, sizeof lut);
        EXPECT_EQ(conv_load_lut(c.path.c_str(), &lut, sha, err), -1);
        EXPECT_STREQ(err, c.message);
        EXPECT_EQ(lut.table_1d, nullptr);
        EXPECT_EQ(lut.table_3d, nullptr);
        EXPECT_STREQ(sha, "");
    }
    // Only the file that parses was read; sizes were refused unread.
    EXPECT_EQ(count.reads(), 1u);
    // A null path is reported like a file that does not exist.
    EXPECT_EQ(conv_load_lut(nullptr, &lut, sha, err), -1);
    EXPECT_STREQ(err, "cannot open the LUT");

    // A file that comes up short while read.
    std::string good = k3d2 + rows(8);
    ASSERT_TRUE(vxtest::write_file(dir.file("good.cube"), good.data(), good.size()));
    // The first callback delivers zero bytes although the file has 62, as if it had been cut short
    // after its size was taken. The table is static because the file layer is given a pointer to
    // it.
    static const VxFileOps short_ops = {
        [](int, void *, size_t, uint64_t) -> int64_t { return 0; },
        [](int) -> int64_t { return -1; }, [](int) -> int64_t { return 0; }};
    const VxFileOps *prev = vx_file_set_ops(&short_ops);
    // EXPECT and not ASSERT, so that the previous callbacks are put back on the next line even
    // when the check fails.
    EXPECT_EQ(conv_load_lut(dir.file("good.cube").c_str(), &lut, sha, err), -1);
    vx_file_set_ops(prev);
    EXPECT_STREQ(err, "cannot read the LUT");

    // The same file loads once the callbacks are restored, so the failure above came from the
    // short read and not from its contents.
    ASSERT_EQ(conv_load_lut(dir.file("good.cube").c_str(), &lut, sha, err), 0) << err;
    char want[65];
    sha256_hex(good.data(), good.size(), want);
    EXPECT_STREQ(sha, want);
    EXPECT_EQ(lut.size_3d, 2);
    lut_clear(&lut);
}
