// UTF-8 <-> UTF-16 conversion, cuts that keep characters whole, and the case
// fold that does not follow the process locale.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "disk/config/disk_text.h"

namespace {

// Checks the text conversions, copies and case fold against tables of inputs, buffer capacities
// and expected results. The capacity rows sit on both sides of a boundary, so that a character
// that just fits and one that just misses are both covered. Buffers start filled with '#' or hold
// the previous row's text, which makes a missing terminator show up in the comparison. The fold
// test changes the locale of the whole process and puts it back at the end.
std::u16string from8(const std::string &s, size_t cap, int *rc)
{
    std::u16string buf(cap + 1, u'#');
    *rc = disk_u16_from_utf8(&buf[0], cap, s.data(), s.size());
    // Reading stops at the first NUL, so the row with "a\0b" expects a count of 3 but only "a" as
    // text.
    return std::u16string(buf.c_str());
}

}  // namespace

TEST(disk_config_text, FromUtf8)
{
    struct Case {
        const char *name;
        std::string in;
        size_t cap;
        int rc;
        std::u16string out;
    } cases[] = {
        {"ascii", "abc", 16, 3, u"abc"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 16, 4, u"\u00e9\u20ac\U0001F600"},
        {"empty", "", 4, 0, u""},
        {"cut before a pair that does not fit", "a\xC3\xA9\xF0\x9F\x98\x80", 4, 2, u"a\u00e9"},
        {"a pair that just fits", "a\xC3\xA9\xF0\x9F\x98\x80", 5, 4, u"a\u00e9\U0001F600"},
        {"cap 1", "abc", 1, 0, u""},
        {"overlong two bytes", "a\xC0\x80", 16, -1, u""},
        {"overlong three bytes", "\xE0\x80\xAF", 16, -1, u""},
        {"surrogate", "\xED\xA0\x80", 16, -1, u""},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 16, -1, u""},
        {"lead byte F5", "\xF5\x80\x80\x80", 16, -1, u""},
        {"lone continuation", "a\x80", 16, -1, u""},
        {"cut-off sequence", "a\xC3", 16, -1, u""},
        {"bad byte after the cut still counts", std::string("abcd\xFF", 5), 3, -1, u""},
        {"NUL is a character", std::string("a\0b", 3), 16, 3, u"a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int rc;
        std::u16string got = from8(c.in, c.cap, &rc);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(got, c.out);
    }
    // Capacity 0 only validates.
    EXPECT_EQ(disk_u16_from_utf8(nullptr, 0, "abc", 3), 0);
    EXPECT_EQ(disk_u16_from_utf8(nullptr, 0, "\xFF", 1), -1);
}

TEST(disk_config_text, ToUtf8)
{
    // An unpaired surrogate becomes the three bytes of U+FFFD, so a reversed pair gives two of
    // them. Capacity counts bytes with the NUL: "ab" and a four-byte character need 7, and at 6
    // the character is dropped whole.
    struct Case {
        const char *name;
        std::u16string in;
        size_t cap;
        std::string out;
    } cases[] = {
        {"all lengths", u"a\u00e9\u20ac\U0001F600", 32, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"lone high surrogate", std::u16string(1, (char16_t)0xD800) + u"x", 32, "\xEF\xBF\xBDx"},
        {"lone low surrogate", std::u16string(1, (char16_t)0xDC00), 32, "\xEF\xBF\xBD"},
        {"reversed pair", std::u16string{(char16_t)0xDE00, (char16_t)0xD83D}, 32, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut at a whole sequence", u"a\u00e9", 3, "a"},
        {"cut before a four-byte sequence", u"ab\U0001F600", 6, "ab"},
        {"exact fit", u"ab\U0001F600", 7, "ab\xF0\x9F\x98\x80"},
        {"cap 1", u"abc", 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string buf(c.cap + 4, '#');
        size_t n = disk_u16_to_utf8(&buf[0], c.cap, c.in.c_str());
        EXPECT_EQ(n, c.out.size());
        EXPECT_EQ(std::string(buf.c_str()), c.out);
    }
    // With capacity 0 not even a terminator may be written.
    char x = '#';
    EXPECT_EQ(disk_u16_to_utf8(&x, 0, u"abc"), 0u);
    EXPECT_EQ(x, '#');
}

TEST(disk_config_text, CopyKeepsPairsWhole)
{
    const char16_t *s = u"ab\U0001F600c";  // a, b, high, low, c
    char16_t buf[8];
    // n limits the source units read, and (size_t)-1 sets no limit. Both n = 3 and cap 4 (three
    // units and the NUL) end between the halves of the pair, so both give "ab".
    struct Case {
        size_t cap, n;
        std::u16string out;
    } cases[] = {
        {8, (size_t)-1, u"ab\U0001F600c"}, {4, (size_t)-1, u"ab"}, {5, (size_t)-1, u"ab\U0001F600"},
        {8, 3, u"ab"},                     {8, 4, u"ab\U0001F600"}, {1, (size_t)-1, u""},
    };
    for (const Case &c : cases) {
        // Tells the rows apart by number: cap 8 with n = 3 shows as 803, and no limit adds 255,
        // giving 1055.
        SCOPED_TRACE(c.cap * 100 + (c.n & 0xFF));
        size_t got = disk_u16_ncopy(buf, c.cap, s, c.n);
        EXPECT_EQ(got, c.out.size());
        EXPECT_EQ(std::u16string(buf), c.out);
    }
    buf[0] = u'#';
    EXPECT_EQ(disk_u16_copy(buf, 0, s), 0u);
    EXPECT_EQ(buf[0], u'#');
    char16_t app[6] = u"ab";
    // The result is the whole length, not the units added. "abcd" and its NUL take 5 of the 6
    // units, which leaves too little for the pair.
    EXPECT_EQ(disk_u16_append(app, 6, u"cd\U0001F600"), 4u);
    EXPECT_EQ(std::u16string(app), u"abcd");
}

TEST(disk_config_text, FoldIgnoresTheProcessLocale)
{
    const char *before = setlocale(LC_ALL, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    std::string saved = before ? before : "C";
    for (const char *loc : {"C", "de_DE.UTF-8"}) {
        // A locale that is not installed is passed over.
        if (!setlocale(LC_ALL, loc))
            continue;
        SCOPED_TRACE(loc);
        EXPECT_EQ(disk_u16_fold(u'A'), u'a');
        EXPECT_EQ(disk_u16_fold(u'\u00c4'), u'\u00e4');  // Ä
        EXPECT_EQ(disk_u16_fold(u'\u03a9'), u'\u03c9');  // Ω
        EXPECT_EQ(disk_u16_fold(u'\u0416'), u'\u0436');  // Ж
        // Half of a surrogate pair is no letter and must come back unchanged.
        EXPECT_EQ(disk_u16_fold((char16_t)0xD83D), (char16_t)0xD83D);
        EXPECT_EQ(disk_u16_fold(u'1'), u'1');
        EXPECT_EQ(disk_u16_casecmp(u"\u00c4rger/Clips", u"\u00e4RGER/clips"), 0);
        // By raw code 'a' sorts after 'A', so the negative sign shows that both sides are folded
        // before they are compared.
        EXPECT_LT(disk_u16_casecmp(u"abc", u"ABD"), 0);
        EXPECT_GT(disk_u16_casecmp(u"abcd", u"ABC"), 0);
        EXPECT_NE(disk_u16_casecmp(u"clips", u"clips "), 0);
    }
    // EXPECT checks do not leave the function, so a failed one still reaches this restore.
    setlocale(LC_ALL, saved.c_str());
}
