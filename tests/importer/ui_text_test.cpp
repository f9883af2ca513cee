// The interface text table: every row complete, the placeholder only where it
// belongs, real translations in each language's own script, and the English
// fallback.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

#include "importer/imp_utf.h"
#include "importer/ui_text.h"

namespace {

// Longest text we expect: a safety bound for the terminator search.
constexpr size_t k_max_units = 1000;

// Counts the units before the terminating NUL and gives up at k_max_units. A text with no NUL in
// that span therefore returns exactly k_max_units, the value EveryRowComplete rejects.
size_t units_of(const char16_t *t)
{
    size_t n = 0;
    while (n < k_max_units && t[n])
        n++;
    return n;
}

// Moves on by one unit after each hit, so overlapping occurrences count too: "aa" is found twice
// in "aaa".
size_t count_of(const std::u16string &hay, const std::u16string &needle)
{
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::u16string::npos; p = hay.find(needle, p + 1))
        n++;
    return n;
}

// Copies the text into a string, so that callers compare contents. Comparing the raw results of
// imp_text would compare addresses.
std::u16string text(int lang, int key) { return imp_text(lang, (ImpText)key); }

}  // namespace

// The position of a code is the language number the other tests index by, so the order is checked
// and not just the set. The list here needs an entry for each of the IMP_LANGUAGES positions.
TEST(imp_texts, LanguageCodes)
{
    const char *want[] = {"en", "ar", "de", "es", "fr", "hi", "id", "it",
                          "ja", "ko", "lv", "pt", "ru", "uk", "zh_CN"};
    for (int i = 0; i < IMP_LANGUAGES; i++)
        EXPECT_STREQ(imp_language_codes[i], want[i]);
    EXPECT_STREQ(imp_language_codes[IMP_LANGUAGE_ARABIC], "ar");
}

TEST(imp_texts, EveryRowComplete)
{
    for (int l = 0; l < IMP_LANGUAGES; l++) {
        for (int k = 0; k < IMP_TEXT_KEYS; k++) {
            SCOPED_TRACE(std::string(imp_language_codes[l]) + " " + imp_text_key_name((ImpText)k));
            const char16_t *t = UiText[l][k];
            // An assertion rather than an expectation: units_of would read through a null pointer.
            ASSERT_NE(t, nullptr);
            // Both sides are pointers, so this asks for the table's own text, not an equal copy of
            // it.
            EXPECT_EQ(imp_text(l, (ImpText)k), t);
            const size_t n = units_of(t);
            EXPECT_GT(n, 0u);
            EXPECT_LT(n, k_max_units) << "no terminator";
            // Well-formed UTF-16 without line breaks or tabs (the texts tool
            // prints one "key<TAB>text" line each).
            for (size_t i = 0; i < n; i++) {
                EXPECT_FALSE(t[i] == u'\n' || t[i] == u'\r' || t[i] == u'\t');
                // Both halves of a pair are checked, each against its neighbour. D83D DE00 passes
                // both branches; in D83D D83D DE00 the first unit fails, because the unit after it
                // is not a low surrogate.
                if (t[i] >= 0xD800 && t[i] <= 0xDBFF) {
                    EXPECT_TRUE(i + 1 < n && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF);
                } else if (t[i] >= 0xDC00 && t[i] <= 0xDFFF) {
                    EXPECT_TRUE(i > 0 && t[i - 1] >= 0xD800 && t[i - 1] <= 0xDBFF);
                }
            }
        }
    }
}

TEST(imp_texts, EnglishAsGiven)
{
    struct Case {
        ImpText key;
        const char16_t *text;
    } cases[] = {
        {ImpText::windowTitle, u"Source settings"},
        {ImpText::outputLinear, u"Linear (BT.2020, scene)"},
        {ImpText::lutChoose, u"Choose .cube\u2026"},
        {ImpText::lutUnreadable, u"Cannot read the LUT: %1"},
        {ImpText::nrTitle, u"Noise reduction"},
        {ImpText::hotTitle, u"Hot pixel correction"},
        {ImpText::labelStabilize, u"Gyro stabilization"},
    };
    // Language 0 is English, the row that the fallback and the translation count also refer to.
    for (const Case &c : cases)
        EXPECT_EQ(std::u16string(imp_text(0, c.key)), std::u16string(c.text));
}

TEST(imp_texts, PlaceholderOnlyInLutUnreadable)
{
    for (int l = 0; l < IMP_LANGUAGES; l++) {
        for (int k = 0; k < IMP_TEXT_KEYS; k++) {
            SCOPED_TRACE(std::string(imp_language_codes[l]) + " " + imp_text_key_name((ImpText)k));
            const size_t want = k == (int)ImpText::lutUnreadable ? 1 : 0;
            EXPECT_EQ(count_of(text(l, k), IMP_TEXT_PLACEHOLDER), want);
        }
    }
}

TEST(imp_texts, RowsAreTranslated)
{
    // Starts at 1 because row 0 is the reference. Each comparison adds 0 or 1, and the floor of 30
    // leaves room for texts that are rightly the same in both languages.
    for (int l = 1; l < IMP_LANGUAGES; l++) {
        SCOPED_TRACE(imp_language_codes[l]);
        int differ = 0;
        for (int k = 0; k < IMP_TEXT_KEYS; k++)
            differ += text(l, k) != text(0, k);
        EXPECT_GE(differ, 30);
    }
}

// Each language with a script of its own writes (nearly) every text in it;
// terms such as "LUT" or "OK" may stay Latin.
TEST(imp_texts, ScriptPerRow)
{
    struct Range {
        char16_t lo, hi;
    };
    struct Case {
        const char *lang;
        std::vector<Range> script;
    } cases[] = {
        {"ar", {{0x0600, 0x06FF}}},
        {"hi", {{0x0900, 0x097F}}},
        {"ru", {{0x0400, 0x04FF}}},
        {"uk", {{0x0400, 0x04FF}}},
        {"ko", {{0xAC00, 0xD7AF}}},
        {"ja", {{0x3040, 0x30FF}, {0x4E00, 0x9FFF}}},
        {"zh_CN", {{0x4E00, 0x9FFF}}},
    };
    // Finds the row by its code, so this table does not depend on the language order. A code that
    // is not in the list leaves l at -1 and stops the test before it indexes with it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lang);
        int l = -1;
        for (int i = 0; i < IMP_LANGUAGES; i++)
            if (std::string(imp_language_codes[i]) == c.lang)
                l = i;
        ASSERT_GE(l, 0);
        int in_script = 0;
        // One character inside any of the ranges, ends included, is enough for a text to count,
        // and it counts once. A text that mixes "LUT" with Cyrillic words passes; a purely Latin
        // one does not.
        for (int k = 0; k < IMP_TEXT_KEYS; k++) {
            bool found = false;
            for (char16_t u : text(l, k))
                for (const Range &r : c.script)
                    found |= u >= r.lo && u <= r.hi;
            in_script += found;
        }
        EXPECT_GE(in_script, 30);
    }
    // Latin-script rows carry no letters of those scripts (punctuation such
    // as the ellipsis and the apostrophe is fine).
    for (const char *lat : {"en", "de", "es", "fr", "id", "it", "lv", "pt"}) {
        int l = 0;
        for (int i = 0; i < IMP_LANGUAGES; i++)
            if (std::string(imp_language_codes[i]) == lat)
                l = i;
        for (int k = 0; k < IMP_TEXT_KEYS; k++)
            for (char16_t u : text(l, k))
                EXPECT_TRUE(u < 0x0370 || (u >= 0x2000 && u <= 0x206F))
                    << lat << " " << imp_text_key_name((ImpText)k) << " U+" << std::hex << (int)u;
    }
}

TEST(imp_texts, FallbacksAndNames)
{
    // The codes fill 0 to 14, so 15 is the first number past the end. The pointer comparison shows
    // that the English row itself comes back.
    for (int lang : {15, -1, INT_MIN, INT_MAX, 1000})
        for (int k = 0; k < IMP_TEXT_KEYS; k++)
            EXPECT_EQ(imp_text(lang, (ImpText)k), UiText[0][k]) << "language " << lang;
    // A key out of range gives an empty text, not null, for English and for another language
    // alike.
    EXPECT_EQ(std::u16string(imp_text(0, (ImpText)IMP_TEXT_KEYS)), u"");
    EXPECT_EQ(std::u16string(imp_text(3, (ImpText)-1)), u"");
    std::set<std::string> names;
    for (int k = 0; k < IMP_TEXT_KEYS; k++)
        names.insert(imp_text_key_name((ImpText)k));
    // The set drops duplicates, so the sizes agree only when no two keys share a name.
    EXPECT_EQ(names.size(), (size_t)IMP_TEXT_KEYS);
    EXPECT_STREQ(imp_text_key_name(ImpText::windowTitle), "windowTitle");
    EXPECT_STREQ(imp_text_key_name(ImpText::lutUnreadable), "lutUnreadable");
    EXPECT_STREQ(imp_text_key_name(ImpText::labelStabilize), "labelStabilize");
    // Unlike imp_text, the name lookup answers a key out of range with null.
    EXPECT_EQ(imp_text_key_name((ImpText)IMP_TEXT_KEYS), nullptr);
}
