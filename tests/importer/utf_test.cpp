// UTF-16 <-> UTF-8 conversion of paths: valid forms, refused forms, and cuts
// that never split a character.
#include <gtest/gtest.h>

#include <string>

#include "importer/imp_utf.h"

TEST(imp_utf, Utf8ToUtf16)
{
    struct Case {
        const char *name;
        std::string in;
        int rc;
        std::u16string out;
    } cases[] = {
        {"ASCII", "/a/b.cube", 0, u"/a/b.cube"},
        {"empty", "", 0, u""},
        {"two bytes", "\xC2\x80\xDF\xBF", 0, u"\u0080\u07FF"},
        {"three bytes", "\xE0\xA0\x80\xEF\xBF\xBF", 0, u"\u0800\uFFFF"},
        {"four bytes", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", 0, u"\U00010000\U0010FFFF"},
        {"embedded NUL", std::string("a\0b", 3), 0, std::u16string(u"a\0b", 3)},
        {"overlong 2", "\xC1\xBF", -1, u""},
        {"overlong 3", "\xE0\x9F\xBF", -1, u""},
        {"overlong 4", "\xF0\x8F\xBF\xBF", -1, u""},
        {"surrogate D800", "\xED\xA0\x80", -1, u""},
        {"surrogate DFFF", "\xED\xBF\xBF", -1, u""},
        {"above U+10FFFF", "\xF4\x90\x80\x80", -1, u""},
        {"F5", "\xF5\x80\x80\x80", -1, u""},
        {"lone continuation", "a\x80", -1, u""},
        {"missing continuation", "\xE6\x98" "a", -1, u""},
        {"cut at the end", "a\xF0\x9F\x98", -1, u""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char16_t out[32];
        size_t n = 99;
        out[0] = u'x';
        EXPECT_EQ(imp_utf8_to_utf16(c.in.data(), c.in.size(), out, 32, &n), c.rc);
        EXPECT_EQ(std::u16string(out, n), c.out);
        EXPECT_EQ(out[n], 0);
    }
}

TEST(imp_utf, Utf8CutKeepsWholeCharacters)
{
    // Room for 4 units and the NUL: "ab" + a pair fits, the next pair not.
    const std::string in = "ab\xF0\x9F\x98\x80\xF0\x9F\x98\x81" "c";
    char16_t out[5];
    size_t n = 0;
    ASSERT_EQ(imp_utf8_to_utf16(in.data(), in.size(), out, 5, &n), 0);
    EXPECT_EQ(std::u16string(out, n), u"ab\U0001F600");
    // Room for 3 units: the pair does not fit, and nothing after it is taken.
    ASSERT_EQ(imp_utf8_to_utf16(in.data(), in.size(), out, 4, &n), 0);
    EXPECT_EQ(std::u16string(out, n), u"ab");
    // An invalid byte after the cut still refuses the whole text.
    const std::string bad = "abcdef\xFF";
    EXPECT_EQ(imp_utf8_to_utf16(bad.data(), bad.size(), out, 3, &n), -1);
    EXPECT_EQ(out[0], 0);
}

TEST(imp_utf, Utf16ToUtf8)
{
    struct Case {
        const char *name;
        std::u16string in;
        std::string out;
    } cases[] = {
        {"ASCII", u"/a.cube", "/a.cube"},
        {"Cyrillic", u"Ж", "\xD0\x96"},
        {"CJK", u"界", "\xE7\x95\x8C"},
        {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"lone high", u"a\xD800" u"b", "a\xEF\xBF\xBD" "b"},
        {"lone low", u"\xDC00", "\xEF\xBF\xBD"},
        {"high at the end", u"a\xDBFF", "a\xEF\xBF\xBD"},
        {"two highs then low", u"\xD800\xD800\xDC00", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char out[64];
        EXPECT_EQ(imp_utf16_to_utf8(c.in.data(), c.in.size(), out, sizeof out), c.out.size());
        EXPECT_EQ(std::string(out), c.out);
        EXPECT_EQ(imp_utf16_to_utf8(c.in.data(), c.in.size(), nullptr, 0), c.out.size());
    }
    // Cuts: room for 3 bytes (+ NUL) takes "a" and stops before the 4-byte
    // character, also when a smaller one would fit after it.
    const std::u16string in = u"a\U0001F600b";
    char out[4];
    EXPECT_EQ(imp_utf16_to_utf8(in.data(), in.size(), out, sizeof out), 6u);
    EXPECT_STREQ(out, "a");
    EXPECT_EQ(imp_u16_len(u"abc", 2), 2u);
    EXPECT_EQ(imp_u16_len(u"abc", 9), 3u);
}

TEST(imp_utf, LoneSurrogates)
{
    struct Case {
        const char *name;
        std::u16string in;
        int lone;
    };
    const Case cases[] = {
        {"empty", u"", 0},
        {"ASCII", u"/t/a.lirvo", 0},
        {"pair", u"/t/\xD83C\xDFA5.lirvo", 0},
        {"U+FFFD itself", u"/t/\xFFFD.lirvo", 0},
        {"byte 0xff as a host passes it", u"/t/\xDCFF.lirvo", 1},
        {"high alone at the end", u"/t/a\xD83C", 1},
        {"high before a non-surrogate", u"\xD83C" u"a", 1},
        {"low before high", u"\xDFA5\xD83C", 1},
        {"two highs then a low", u"\xD83C\xD83C\xDFA5", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(imp_u16_has_lone_surrogate(c.in.data(), c.in.size()), c.lone) << c.name;
}
