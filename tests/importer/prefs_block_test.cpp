// The preferences block: what the writer stores, what the reader accepts and
// clamps, the two path layouts, and the generation and valid-length queries.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "importer/import_prefs.h"
#include "tests/importer/prefs_test_util.h"

using imptest::Block;
using imptest::path_of;
using imptest::set_path;

namespace {

constexpr double k_inf = std::numeric_limits<double>::infinity();
constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();

// Starting point for the records the tests build. The reset gives every field a value, path
// included, so a test sets only the fields it is about.
ImportSettings defaults()
{
    ImportSettings s;
    imp_settings_reset(&s);
    return s;
}

// Reads a block from an exact-size heap copy, so that a read past its end is
// caught by the sanitizer tree.
int read_exact(const std::vector<uint8_t> &b, ImportSettings *out)
{
    // The copy has exactly b.size() bytes, with no spare capacity behind it as a vector may have.
    // An empty vector still gets one byte, and the memcpy is skipped for it because data() may
    // then be null.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[b.size() ? b.size() : 1]);
    if (!b.empty())
        memcpy(copy.get(), b.data(), b.size());
    return imp_prefs_read(copy.get(), b.size(), out);
}

}  // namespace

TEST(imp_prefs, ResetDefaults)
{
    ImportSettings s;
    // Junk in every byte makes a field that the reset leaves out show up as a wrong value instead
    // of passing by luck.
    memset(&s, 0x5A, sizeof s);
    imp_settings_reset(&s);
    EXPECT_EQ(s.curve, 0);
    EXPECT_EQ(s.narrowRange, 0);
    EXPECT_EQ(s.cpuOnly, 0);
    EXPECT_EQ(path_of(s), u"");
    // Every unit must be 0, not just the first. A reset that only stored a terminator would pass
    // the path_of check above and leave 0x5A5A units behind it.
    for (char16_t u : s.lutPath)
        EXPECT_EQ(u, 0);
    EXPECT_EQ(s.ev, 0.0f);
    EXPECT_EQ(s.wbKelvin, 0);
    EXPECT_EQ(s.temperature, 0.0);
    EXPECT_EQ(s.tint, 0.0);
    EXPECT_EQ(s.debayer, 0);
    // The reset record is not an all-zero one: warp and vignette start at 100 and autoMode at 1. A
    // zeroed struct is therefore no substitute for imp_settings_reset.
    EXPECT_EQ(s.warp, 100);
    EXPECT_EQ(s.vignette, 100);
    EXPECT_EQ(s.nr, 0);
    EXPECT_EQ(s.hotPixels, 0);
    EXPECT_EQ(s.stabilize, 0);
    EXPECT_EQ(s.autoMode, 1);
    imp_settings_reset(nullptr);  // ignored
}

// Pins the byte offset of each stored field. Blocks are read back by these positions, so moving
// one breaks every block already written.
TEST(imp_prefs, WriterLayout)
{
    ImportSettings s = defaults();
    s.curve = 5;
    s.narrowRange = 1;
    s.cpuOnly = 1;
    // This value, the temperature and the tint are exact in binary, so they can be compared with
    // EXPECT_EQ after a trip through the buffer.
    s.ev = -1.25f;
    s.wbKelvin = 1;
    s.temperature = 4321.5;
    s.tint = -12.25;
    s.debayer = 3;
    s.warp = 40;
    s.vignette = 60;
    s.nr = 75;
    s.stabilize = 1;
    set_path(&s, u"/l/a.cube");
    // The 0xEE fill shows which bytes the writer sets itself. The unused tail has to come back as
    // 0, so the writer must clear it and not rely on the caller having done so.
    std::vector<uint8_t> buf(IMP_PREFS_BLOCK_BYTES, 0xEE);
    ASSERT_EQ(imp_prefs_write(&s, 7, buf.data(), buf.size()), 0);
    // An empty Block serves only as a holder for its get32 accessor; its bytes are replaced by
    // those the writer produced.
    Block got(0);
    got.b = buf;
    EXPECT_EQ(memcmp(buf.data(), "VXPS", 4), 0);
    EXPECT_EQ(got.get32(4), 3u);        // version
    EXPECT_EQ(got.get32(8), 1024u);     // block length
    EXPECT_EQ(got.get32(12), 7u);       // generation
    EXPECT_EQ(got.get32(16), 5u);       // curve
    EXPECT_EQ(got.get32(20), 1u);       // cpuOnly
    EXPECT_EQ(got.get32(24), 1u);       // narrowRange
    EXPECT_EQ(got.get32(28), 3u);       // debayer
    EXPECT_EQ(got.get32(32), 40u);      // warp
    EXPECT_EQ(got.get32(36), 60u);      // vignette
    // The writer stores 1 here although no field of the record goes with it. The reader takes no
    // notice of the value, as the "marker ignored" case of ReaderClamps shows.
    EXPECT_EQ(got.get32(40), 1u);       // marker
    EXPECT_EQ(got.get32(44), 1u);       // wbKelvin
    float ev;
    memcpy(&ev, &buf[48], 4);
    EXPECT_EQ(ev, -1.25f);
    // Bits 0 to 15 hold nr, bit 16 hotPixels and bit 17 stabilize. Here that is 75 + 131072 =
    // 131147.
    EXPECT_EQ(got.get32(52), 75u | (1u << 17));  // nr, stabilize, no hot pixels
    double d;
    memcpy(&d, &buf[56], 8);
    EXPECT_EQ(d, 4321.5);
    memcpy(&d, &buf[64], 8);
    EXPECT_EQ(d, -12.25);
    // The length counts the UTF-8 bytes without a terminator. The text starts at 76 and its 9
    // bytes end at 84, so the zero tail begins at 85.
    EXPECT_EQ(got.get32(72), 9u);  // path bytes
    EXPECT_EQ(memcmp(&buf[76], "/l/a.cube", 9), 0);
    for (size_t i = 85; i < buf.size(); i++)
        ASSERT_EQ(buf[i], 0) << "byte " << i << " is not zero";
}

// nr and the two flags share the word at 52: the writer clamps nr and stores
// the flags as single bits whatever their value.
TEST(imp_prefs, WriterPacksNoiseWord)
{
    // Clamping has to come before packing. An nr of -5 put in unclamped would set all the high
    // bits and so both flags, and INT32_MAX would spill into them too. With INT32_MIN and
    // hotPixels set, nr becomes 0 and the word is just 65536.
    struct Case {
        int32_t nr, hot, stab;
        uint32_t word;
    } cases[] = {
        {0, 0, 0, 0},         {1, 0, 0, 1},
        {-5, 0, 0, 0},        {150, 0, 0, 150},
        {151, 0, 0, 150},     {INT32_MAX, 0, 0, 150},
        {INT32_MIN, 1, 0, 1u << 16},
        {0, 7, -1, (1u << 16) | (1u << 17)},
        {42, 1, 1, 42 | (1u << 16) | (1u << 17)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("nr " + std::to_string(c.nr));
        ImportSettings s = defaults();
        s.nr = c.nr;
        s.hotPixels = c.hot;
        // Any nonzero value counts as set, negative ones included: 7 and -1 give one bit each,
        // 65536 + 131072 = 196608.
        s.stabilize = c.stab;
        Block got(IMP_PREFS_BLOCK_BYTES);
        ASSERT_EQ(imp_prefs_write(&s, 1, got.b.data(), got.b.size()), 0);
        EXPECT_EQ(got.get32(52), c.word);
        EXPECT_EQ(got.get32(52) & 0xFFFF, c.word & 0xFFFF);
    }
}

// The writer stores min(length, 1024) bytes and never touches more; below 76
// bytes it refuses and writes nothing (it used to write the fixed fields past
// the end of such a buffer).
TEST(imp_prefs, WriterLengths)
{
    // The limit of 76 is the 72 bytes of fixed fields plus the 4-byte path length at 72. A block
    // of 76 is thus complete, with no room for path text.
    struct Case {
        size_t len;
        int rc;
        uint32_t block;  // 0: nothing written
    } cases[] = {
        {0, -1, 0}, {75, -1, 0}, {76, 0, 76}, {300, 0, 300}, {1024, 0, 1024}, {1025, 0, 1024},
        {4096, 0, 1024},
    };
    ImportSettings s = defaults();
    for (const Case &c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.len));
        // The 64 extra bytes are a guard zone inside the allocation, so an overrun is seen even
        // without a sanitizer. For a refused length, written is 0 and the loop checks the whole
        // buffer.
        std::vector<uint8_t> buf(c.len + 64, 0xEE);
        EXPECT_EQ(imp_prefs_write(&s, 3, buf.data(), c.len), c.rc);
        const size_t written = c.block;
        for (size_t i = written; i < buf.size(); i++)
            ASSERT_EQ(buf[i], 0xEE) << "byte " << i << " was written";
        if (c.block) {
            Block got(0);
            got.b = buf;
            // The header holds the length of the block, not of the buffer: 1025 and 4096 both give
            // 1024. The reader is then handed just that many bytes and must accept them.
            EXPECT_EQ(got.get32(8), c.block);
            ImportSettings r;
            EXPECT_EQ(imp_prefs_read(buf.data(), c.block, &r), 0);
        }
    }
    // The temporary vector lives until the end of the full expression, so its pointer stays valid
    // during the call.
    EXPECT_EQ(imp_prefs_write(nullptr, 0, std::vector<uint8_t>(1024).data(), 1024), -1);
    EXPECT_EQ(imp_prefs_write(&s, 0, nullptr, 1024), -1);
}

TEST(imp_prefs, LutPathFitsOrIsDropped)
{
    // 259 units is the longest path a record can hold, since the last of its 260 units is needed
    // for the NUL.
    const std::u16string ascii259(259, u'a');
    struct Case {
        const char *name;
        std::u16string path;
        size_t len;
        // A return of -1 means something else here than for a buffer below 76 bytes. The block has
        // been written and can be read; only its path was left out. A caller cannot tell the two
        // apart by the return value alone.
        int rc;
        std::u16string read_back;
    } cases[] = {
        // 259 characters take 259 of the 948 bytes a full block has for them.
        {"259 ASCII in 1024", ascii259, 1024, 0, ascii259},
        // A 300-byte block has 224 bytes for the path: the block is complete
        // but has none.
        {"259 ASCII in 300", ascii259, 300, -1, u""},
        {"224 ASCII in 300", std::u16string(224, u'b'), 300, 0, std::u16string(224, u'b')},
        {"225 ASCII in 300", std::u16string(225, u'b'), 300, -1, u""},
        // 75 Cyrillic letters are 150 bytes; 75 CJK ideographs 225 bytes.
        {"Cyrillic in 300", std::u16string(75, u'Ж'), 300, 0, std::u16string(75, u'Ж')},
        {"CJK in 300", std::u16string(75, u'漢'), 300, -1, u""},
        {"empty path in 76", u"", 76, 0, u""},
        {"one byte in 76", u"x", 76, -1, u""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImportSettings s = defaults();
        s.ev = 2.5f;
        s.curve = 2;
        set_path(&s, c.path);
        std::vector<uint8_t> buf(c.len);
        EXPECT_EQ(imp_prefs_write(&s, 9, buf.data(), buf.size()), c.rc);
        Block got(0);
        got.b = buf;
        // Checked for the -1 cases as well: the header must be complete even when the path did not
        // fit.
        EXPECT_EQ(got.get32(8), (uint32_t)c.len);
        // A path that does not fit is dropped whole and its length stored as 0. A shortened path
        // would name some other file.
        if (c.read_back.empty()) {
            EXPECT_EQ(got.get32(72), 0u);
        }
        ImportSettings r;
        ASSERT_EQ(read_exact(buf, &r), 0);
        EXPECT_EQ(path_of(r), c.read_back);
        EXPECT_EQ(r.ev, 2.5f);  // the rest of the block is kept
        EXPECT_EQ(r.curve, 2);
        EXPECT_EQ(imp_prefs_generation(buf.data(), buf.size()), 9u);
    }
}

// Paths the writer gets from the record: its last unit is taken as the end
// when the record has no NUL, a pair is never cut, and a lone surrogate is
// stored as U+FFFD.
TEST(imp_prefs, WriterPathUnits)
{
    // A record filled to its last unit. The writer takes unit 259 as the end, so 259 of the 260
    // units are stored.
    std::u16string full(IMP_LUT_PATH_UNITS, u'q');  // no NUL at all
    // Units 257 and 258 are the pair and only the q after them is lost, so the pair has to survive
    // the cut.
    std::u16string pair_at_cut(257, u'q');
    pair_at_cut += u"\U0001F600";  // units 257, 258
    pair_at_cut += u'q';           // unit 259, the last
    // Cutting at 259 would leave the high half at unit 258 alone. It is dropped, leaving 258
    // units, and not turned into U+FFFD as a surrogate that was alone in the record is.
    std::u16string pair_cut(258, u'q');
    pair_cut += u"\U0001F600";  // units 258, 259: the cut falls inside
    // The literals with \x escapes are split before a letter such as b, because b is a hex digit
    // and would otherwise be read as part of the escape.
    struct Case {
        const char *name;
        std::u16string record;
        std::u16string read_back;
    } cases[] = {
        {"no NUL", full, std::u16string(259, u'q')},
        {"pair before the cut", pair_at_cut, pair_at_cut.substr(0, 259)},
        {"pair across the cut", pair_cut, std::u16string(258, u'q')},
        {"lone high surrogate", u"a\xD83D" u"b", u"a\xFFFD" u"b"},
        {"lone low surrogate", u"\xDE00", u"\xFFFD"},
        {"supplementary", u"/\U00020000/\U0001F600.cube", u"/\U00020000/\U0001F600.cube"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImportSettings s = defaults();
        // The units are copied raw, since these records may lack a NUL or hold broken pairs. The
        // factor 2 is the byte size of a char16_t.
        memcpy(s.lutPath, c.record.data(), std::min(c.record.size(), IMP_LUT_PATH_UNITS) * 2);
        // A terminator goes in only when there is room. For the 260-unit records, index 260 would
        // be past the end of lutPath.
        if (c.record.size() < IMP_LUT_PATH_UNITS)
            s.lutPath[c.record.size()] = 0;
        std::vector<uint8_t> buf(IMP_PREFS_BLOCK_BYTES);
        // A full block never has to drop a path: a UTF-16 unit takes at most 3 bytes of UTF-8, so
        // 259 units need at most 777 of the 948 bytes. That is why 0 is expected for every case.
        ASSERT_EQ(imp_prefs_write(&s, 1, buf.data(), buf.size()), 0);
        ImportSettings r;
        ASSERT_EQ(read_exact(buf, &r), 0);
        EXPECT_EQ(path_of(r), c.read_back);
    }
}

TEST(imp_prefs, RoundTrip)
{
    // Every value lies inside the reader's limits or right on them, such as curve 6, nr 150 and
    // warp 0. Nothing is clamped, so the record must come back unchanged.
    ImportSettings s = defaults();
    s.curve = 6;
    s.narrowRange = 1;
    s.cpuOnly = 1;
    s.ev = 3.75f;
    s.wbKelvin = 1;
    s.temperature = 6500.25;
    s.tint = 149.5;
    s.debayer = 2;
    s.warp = 0;
    s.vignette = 55;
    s.nr = 150;
    s.hotPixels = 1;
    s.stabilize = 1;
    s.autoMode = 1;
    set_path(&s, u"/данные/映像/look \U0001F3AC.cube");
    std::vector<uint8_t> buf(IMP_PREFS_BLOCK_BYTES);
    ASSERT_EQ(imp_prefs_write(&s, 42, buf.data(), buf.size()), 0);
    ImportSettings r;
    // Prefilled with junk, so that a field the reader forgets to set differs from the one written.
    memset(&r, 0x77, sizeof r);
    ASSERT_EQ(read_exact(buf, &r), 0);
    IMP_EXPECT_SAME_FIELDS(r, s);
    EXPECT_EQ(path_of(r), path_of(s));
    EXPECT_EQ(imp_prefs_generation(buf.data(), buf.size()), 42u);
    EXPECT_EQ(imp_prefs_valid_length(buf.data()), 1024u);

    // autoMode is not part of the block: it reads back as after a reset.
    s.autoMode = 5;
    ASSERT_EQ(imp_prefs_write(&s, 42, buf.data(), buf.size()), 0);
    ASSERT_EQ(read_exact(buf, &r), 0);
    EXPECT_EQ(r.autoMode, 1);
}

// What the reader refuses: the record then holds the defaults, whatever it
// held before.
TEST(imp_prefs, ReaderRefuses)
{
    struct Case {
        const char *name;
        std::function<void(Block &)> edit;
        size_t size;  // of the buffer handed over (0: the block's own)
    } cases[] = {
        {"75 bytes", [](Block &) {}, 75},
        {"1 byte", [](Block &) {}, 1},
        {"magic VXPT", [](Block &b) { memcpy(b.b.data(), "VXPT", 4); }, 0},
        {"magic lower case", [](Block &b) { memcpy(b.b.data(), "vxps", 4); }, 0},
        {"version 1", [](Block &b) { b.u32(4, 1); }, 0},
        {"version 0", [](Block &b) { b.u32(4, 0); }, 0},
        {"length 75", [](Block &b) { b.u32(8, 75); }, 0},
        {"length 0", [](Block &b) { b.u32(8, 0); }, 0},
        {"length beyond the buffer", [](Block &b) { b.u32(8, 1025); }, 0},
        {"length 2^32-1", [](Block &b) { b.u32(8, UINT32_MAX); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a block the reader would accept and spoils one thing, so the
        // refusal can only come from that edit.
        Block b(IMP_PREFS_BLOCK_BYTES);
        // These values differ from the defaults. A reader that copied fields before it finished
        // its checks would leave some of them in the record.
        b.u32(16, 2).f32(48, 1.0f).u32(32, 50);
        // The edit comes before the resize, so it can work on the full block whatever size is
        // handed over afterwards.
        c.edit(b);
        if (c.size)
            b.b.resize(c.size);
        ImportSettings r;
        memset(&r, 0x77, sizeof r);
        EXPECT_EQ(read_exact(b.b, &r), -1);
        const ImportSettings d = defaults();
        IMP_EXPECT_SAME_FIELDS(r, d);
        EXPECT_EQ(path_of(r), u"");
    }
    ImportSettings r;
    // A null block still resets the record, as the warp of 100 shows; r was not initialised before
    // the call.
    EXPECT_EQ(imp_prefs_read(nullptr, 1024, &r), -1);
    EXPECT_EQ(r.warp, 100);
    Block b(IMP_PREFS_BLOCK_BYTES);
    EXPECT_EQ(imp_prefs_read(b.b.data(), b.b.size(), nullptr), -1);
}

// Field by field: what a hand-made block reads as.
TEST(imp_prefs, ReaderClamps)
{
    // The ranges are 0 to 6 for curve, 0 to 3 for debayer, 0 to 100 for warp and vignette, -4 to 4
    // for ev and 0 to 150 for nr. The integers are clamped as signed values: a stored 0xFFFFFFFF
    // is -1 and gives curve 0, where an unsigned compare would give 6. For flags any nonzero word
    // is 1, even 0x80000000, which a "greater than 0" test on a signed value would miss.
    struct Case {
        const char *name;
        std::function<void(Block &)> edit;
        std::function<void(const ImportSettings &)> check;
    } cases[] = {
        {"curve 9", [](Block &b) { b.u32(16, 9); },
         [](const ImportSettings &s) { EXPECT_EQ(s.curve, 6); }},
        {"curve -1", [](Block &b) { b.u32(16, (uint32_t)-1); },
         [](const ImportSettings &s) { EXPECT_EQ(s.curve, 0); }},
        {"curve 4", [](Block &b) { b.u32(16, 4); },
         [](const ImportSettings &s) { EXPECT_EQ(s.curve, 4); }},
        {"cpuOnly 7", [](Block &b) { b.u32(20, 7); },
         [](const ImportSettings &s) { EXPECT_EQ(s.cpuOnly, 1); }},
        {"narrowRange 0x80000000", [](Block &b) { b.u32(24, 0x80000000u); },
         [](const ImportSettings &s) { EXPECT_EQ(s.narrowRange, 1); }},
        {"debayer -3", [](Block &b) { b.u32(28, (uint32_t)-3); },
         [](const ImportSettings &s) { EXPECT_EQ(s.debayer, 0); }},
        {"debayer 4", [](Block &b) { b.u32(28, 4); },
         [](const ImportSettings &s) { EXPECT_EQ(s.debayer, 3); }},
        {"warp 101, vignette -1", [](Block &b) { b.u32(32, 101).u32(36, (uint32_t)-1); },
         [](const ImportSettings &s) {
             EXPECT_EQ(s.warp, 100);
             EXPECT_EQ(s.vignette, 0);
         }},
        {"warp 0, vignette 37", [](Block &b) { b.u32(32, 0).u32(36, 37); },
         [](const ImportSettings &s) {
             EXPECT_EQ(s.warp, 0);
             EXPECT_EQ(s.vignette, 37);
         }},
        {"marker ignored", [](Block &b) { b.u32(40, 12345); },
         [](const ImportSettings &s) { EXPECT_EQ(s.warp, 0); }},
        {"wbKelvin 2", [](Block &b) { b.u32(44, 2); },
         [](const ImportSettings &s) { EXPECT_EQ(s.wbKelvin, 1); }},
        {"ev 9.5", [](Block &b) { b.f32(48, 9.5f); },
         [](const ImportSettings &s) { EXPECT_EQ(s.ev, 4.0f); }},
        {"ev -4.01", [](Block &b) { b.f32(48, -4.01f); },
         [](const ImportSettings &s) { EXPECT_EQ(s.ev, -4.0f); }},
        {"ev 1.3", [](Block &b) { b.f32(48, 1.3f); },
         [](const ImportSettings &s) { EXPECT_EQ(s.ev, 1.3f); }},
        // A NaN passes every comparison of a clamp; it would reach the
        // development as is.
        {"ev NaN", [](Block &b) { b.f32(48, (float)k_nan); },
         [](const ImportSettings &s) { EXPECT_EQ(s.ev, 0.0f); }},
        {"ev +inf", [](Block &b) { b.f32(48, (float)k_inf); },
         [](const ImportSettings &s) { EXPECT_EQ(s.ev, 4.0f); }},
        {"ev -inf", [](Block &b) { b.f32(48, (float)-k_inf); },
         [](const ImportSettings &s) { EXPECT_EQ(s.ev, -4.0f); }},
        {"nr 200 with both flags", [](Block &b) { b.u32(52, 200 | (1u << 16) | (1u << 17)); },
         [](const ImportSettings &s) {
             EXPECT_EQ(s.nr, 150);
             EXPECT_EQ(s.hotPixels, 1);
             EXPECT_EQ(s.stabilize, 1);
         }},
        {"low bits 0xFFFF", [](Block &b) { b.u32(52, 0xFFFF); },
         [](const ImportSettings &s) {
             // The low half is taken as unsigned, so 0xFFFF is 65535 and clamps to 150. Read as a
             // signed 16-bit number it would be -1 and clamp to 0.
             EXPECT_EQ(s.nr, 150);
             EXPECT_EQ(s.hotPixels, 0);
             EXPECT_EQ(s.stabilize, 0);
         }},
        {"other high bits ignored", [](Block &b) { b.u32(52, 0xFFFC0000u | 33); },
         [](const ImportSettings &s) {
             // 0xFFFC0000 sets bits 18 to 31, all those above the two flags. They must affect
             // neither nr nor the flags.
             EXPECT_EQ(s.nr, 33);
             EXPECT_EQ(s.hotPixels, 0);
             EXPECT_EQ(s.stabilize, 0);
         }},
        {"temperature and tint as stored", [](Block &b) { b.f64(56, 1e6).f64(64, -999.0); },
         [](const ImportSettings &s) {
             // Finite values of these two pass through without a range check, so code that uses
             // them cannot count on any limits from the reader.
             EXPECT_EQ(s.temperature, 1e6);
             EXPECT_EQ(s.tint, -999.0);
         }},
        {"temperature NaN, tint -inf", [](Block &b) { b.f64(56, k_nan).f64(64, -k_inf); },
         [](const ImportSettings &s) {
             // Infinities become 0 here, as NaN does. This differs from ev, where an infinity goes
             // to the nearer limit and only NaN becomes 0.
             EXPECT_EQ(s.temperature, 0.0);
             EXPECT_EQ(s.tint, 0.0);
         }},
        {"temperature +inf, tint NaN", [](Block &b) { b.f64(56, k_inf).f64(64, -k_nan); },
         [](const ImportSettings &s) {
             EXPECT_EQ(s.temperature, 0.0);
             EXPECT_EQ(s.tint, 0.0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fields the case does not edit are 0 in a fresh Block. This is why "marker ignored"
        // expects a warp of 0 and not the 100 of a reset.
        Block b(IMP_PREFS_BLOCK_BYTES);
        c.edit(b);
        ImportSettings r;
        // A value out of range is never a reason to refuse the block; the read succeeds and the
        // field is corrected.
        ASSERT_EQ(read_exact(b.b, &r), 0);
        c.check(r);
        EXPECT_EQ(r.autoMode, 1);
    }
}

// Version 2 blocks keep the path as UTF-16 from byte 72 and are read with a
// path only from 592 bytes on.
TEST(imp_prefs, ReaderVersion2Paths)
{
    // 260 units with no NUL. The last is cut off to make room for the terminator, and the high
    // half left at unit 258 goes with it.
    std::u16string cut_pair(258, u'v');
    cut_pair += u"\U0001F600";  // units 258 and 259: no room for the pair
    struct Case {
        const char *name;
        // The limit is the end of the fixed path field: 72 + 260 * 2 = 592. At 591 the field is
        // one byte short and the path is dropped, though the other fields are still read.
        size_t len;
        std::u16string stored;  // written from 72 without a terminator
        std::u16string expect;
    } cases[] = {
        {"600 bytes", 600, u"C:\\LUTs\\Фильм.cube", u"C:\\LUTs\\Фильм.cube"},
        {"591 bytes", 591, u"C:\\LUTs\\Фильм.cube", u""},
        {"592 bytes", 592, u"/a.cube", u"/a.cube"},
        {"259 units and NUL", 1024, std::u16string(259, u'x'), std::u16string(259, u'x')},
        // No NUL in the 260-unit field: cut to 259.
        {"no NUL", 1024, std::u16string(260, u'y'), std::u16string(259, u'y')},
        {"no NUL, pair at the cut", 600, cut_pair, std::u16string(258, u'v')},
        {"empty", 1024, u"", u""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Block b(c.len, 2);
        b.u32(16, 3).f32(48, -2.0f).u32(52, 10);
        b.path_v2(c.stored);
        ImportSettings r;
        ASSERT_EQ(read_exact(b.b, &r), 0);
        EXPECT_EQ(path_of(r), c.expect);
        EXPECT_EQ(r.curve, 3);
        EXPECT_EQ(r.ev, -2.0f);
        EXPECT_EQ(r.nr, 10);
        // These blocks carry no generation, so 0 is just the stored word. Version 2 does not rule
        // one out: GenerationAndValidLength gets 77 from such a block.
        EXPECT_EQ(imp_prefs_generation(b.b.data(), b.b.size()), 0u);
    }
    // The block length decides, not the buffer: a 600-byte buffer holding a
    // 591-byte block has no path.
    Block b(600, 2, 591);
    b.path_v2(u"/p.cube");
    ImportSettings r;
    ASSERT_EQ(read_exact(b.b, &r), 0);
    EXPECT_EQ(path_of(r), u"");
}

TEST(imp_prefs, ReaderVersion3Paths)
{
    std::string long_ascii(300, 'k');
    // 258 units of text and then one character of 4 bytes that needs two units. Only unit 258 is
    // free, so the character is left out whole.
    std::string emoji_at_cut(258, 'e');
    emoji_at_cut += "\xF0\x9F\x98\x80";  // would take units 258 and 259
    // Malformed UTF-8 gives an empty path; it is not repaired with U+FFFD as the writer does for
    // lone surrogates. One bad sequence discards the text before it too, as in "/a" followed by an
    // overlong slash.
    struct Case {
        const char *name;
        uint32_t version;
        std::string utf8;
        // 64 bits wide so that -1 and 0xFFFFFFFF stay distinct; in 32 bits the largest length
        // would look like the "use the byte count" mark.
        int64_t length_field;  // -1: the byte count
        // A block of 100 bytes has 100 - 76 = 24 for the text. A length of 24 just fits, while 25
        // gives an empty path instead of 24 characters.
        size_t block;
        std::u16string expect;
    } cases[] = {
        {"Cyrillic", 3, "/д/лут.cube", -1, 1024, u"/д/лут.cube"},
        {"CJK", 3, "/映像/色.cube", -1, 1024, u"/映像/色.cube"},
        {"version 7 reads as 3", 7, "/x.cube", -1, 1024, u"/x.cube"},
        {"length 0", 3, "/x.cube", 0, 1024, u""},
        {"length 0xFFFFFFFF", 3, "/x.cube", 0xFFFFFFFF, 1024, u""},
        {"length exactly to the end", 3, std::string(24, 'z'), -1, 100,
         std::u16string(24, u'z')},
        {"length one past the end", 3, std::string(24, 'z'), 25, 100, u""},
        {"300 bytes keep 259 units", 3, long_ascii, -1, 1024, std::u16string(259, u'k')},
        {"no half pair at the cut", 3, emoji_at_cut, -1, 1024, std::u16string(258, u'e')},
        {"overlong slash", 3, "/a\xC0\xAF" "b", -1, 1024, u""},
        {"overlong three bytes", 3, "\xE0\x80\xAF", -1, 1024, u""},
        {"encoded surrogate", 3, "/\xED\xA0\x80.cube", -1, 1024, u""},
        {"above U+10FFFF", 3, "\xF4\x90\x80\x80", -1, 1024, u""},
        {"stray continuation", 3, "/\x80.cube", -1, 1024, u""},
        {"cut sequence", 3, "/\xE6\x98", -1, 1024, u""},
        {"byte 0xFF", 3, "\xFF", -1, 1024, u""},
        // A NUL ends the path; what follows it is not kept in the record.
        {"NUL inside", 3, std::string("/a\0junk", 7), -1, 1024, u"/a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Block b(c.block, c.version);
        b.u32(16, 1).f32(48, 0.5f).u32(32, 20);
        b.path_v3(c.utf8);
        // Has to follow path_v3, so that the false length replaces the one that goes with the
        // text.
        if (c.length_field >= 0)
            b.u32(72, (uint32_t)c.length_field);
        ImportSettings r;
        ASSERT_EQ(read_exact(b.b, &r), 0);
        EXPECT_EQ(path_of(r), c.expect);
        // The rest of the array must be zero as well. In the "NUL inside" case this shows that
        // "junk" was not copied in behind the terminator.
        for (size_t i = c.expect.size(); i < IMP_LUT_PATH_UNITS; i++)
            ASSERT_EQ(r.lutPath[i], 0) << "unit " << i << " after the path";
        // An unusable path leaves every other field as stored.
        EXPECT_EQ(r.curve, 1);
        EXPECT_EQ(r.ev, 0.5f);
        EXPECT_EQ(r.warp, 20);
    }
}

// The two queries the host side asks before reading a block, for block
// lengths around both limits (buffers of 1025 bytes).
TEST(imp_prefs, GenerationAndValidLength)
{
    // The two queries have different upper limits. The valid-length query is not told the buffer
    // size and stops at 1024, while the generation query accepts any length from 76 up to the
    // buffer. A length of 1025 in a 1025-byte buffer therefore gives 0 from the first and 77 from
    // the second.
    struct Case {
        uint32_t length;
        uint32_t valid;
        uint32_t generation;
    } cases[] = {
        {75, 0, 0}, {76, 76, 77}, {1024, 1024, 77}, {1025, 0, 77}, {1026, 0, 0}, {0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length));
        Block b(1025, 3, c.length);
        b.u32(12, 77);
        EXPECT_EQ(imp_prefs_valid_length(b.b.data()), c.valid);
        EXPECT_EQ(imp_prefs_generation(b.b.data(), b.b.size()), c.generation);
    }
    struct Other {
        const char *name;
        std::function<void(Block &)> edit;
        size_t buf_bytes;
        // Only the generation query looks at the version, so version 1 still has a valid length of
        // 1024. Only it knows the buffer size, so with 1023 bytes it answers 0 where the other
        // says 1024: a valid length is no proof that the buffer holds that much.
        uint32_t valid, generation;
    } others[] = {
        {"version 1", [](Block &b) { b.u32(4, 1); }, 1024, 1024, 0},
        {"version 2", [](Block &b) { b.u32(4, 2); }, 1024, 1024, 77},
        {"foreign magic", [](Block &b) { memcpy(b.b.data(), "VXPT", 4); }, 1024, 0, 0},
        {"buffer shorter than the block", [](Block &) {}, 1023, 1024, 0},
        {"buffer of 75", [](Block &b) { b.u32(8, 76); }, 75, 76, 0},
    };
    for (const Other &c : others) {
        SCOPED_TRACE(c.name);
        Block b(1024);
        b.u32(12, 77);
        c.edit(b);
        // Asked on the full block, because this call has no way to learn of a shorter buffer.
        EXPECT_EQ(imp_prefs_valid_length(b.b.data()), c.valid);
        // The generation query gets a copy of exactly buf_bytes, so a read past the size it was
        // given leaves the allocation and can be caught.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.buf_bytes]);
        memcpy(exact.get(), b.b.data(), c.buf_bytes);
        EXPECT_EQ(imp_prefs_generation(exact.get(), c.buf_bytes), c.generation);
    }
    EXPECT_EQ(imp_prefs_valid_length(nullptr), 0u);
    // 0 is also the answer for "no usable block", so a block stored with generation 0 cannot be
    // told from a missing one by this call.
    EXPECT_EQ(imp_prefs_generation(nullptr, 1024), 0u);
}
