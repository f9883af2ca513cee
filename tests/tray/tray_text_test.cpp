// The text table and the "%1" formatter.
#include <gtest/gtest.h>

#include <QString>

#include <cstring>
#include <string>

#include "tray/tray_text.h"

namespace {

// Checks the table of interface texts, language by language, and the formatter that puts a value
// in place of %1. The table tests walk the languages and text numbers, converting each UTF-16 text
// to a QString to search or compare it. Some expectations are tied to fixed text numbers, so a
// change in the order of the texts has to be made here too. The formatter tests run on a marked
// buffer, which shows both the result and any write beyond the given size.
QString q(const char16_t *s)
{
    return QString::fromUtf16(s);
}

// UTF-8 lets the texts be compared with plain literals and printed readably on a failure.
std::string utf8(const char16_t *s)
{
    return q(s).toStdString();
}

TEST(tray_text, EveryTextOfEveryLanguageIsThere)
{
    for (int lang = 0; lang < TRAY_N_LANGUAGES; lang++) {
        SCOPED_TRACE(tray_language_code(lang));
        for (int t = 0; t < TRAY_N_TEXTS; t++) {
            SCOPED_TRACE(t);
            // Each text must hold something other than blanks, and must not begin or end with one.
            const QString s = q(tray_text_in(lang, t));
            EXPECT_FALSE(s.trimmed().isEmpty());
            EXPECT_EQ(s, s.trimmed()) << "blank at an end";
        }
    }
}

TEST(tray_text, PlaceholdersKeptInEveryLanguage)
{
    // The numbers of the texts that take a value, each with exactly one %1. A text that gains or
    // loses its placeholder changes this list, and the change then applies to every language.
    const int with_value[] = {1, 3, 7, 24, 25, 26, 28, 31, 32};
    for (int lang = 0; lang < TRAY_N_LANGUAGES; lang++) {
        SCOPED_TRACE(tray_language_code(lang));
        for (int t = 0; t < TRAY_N_TEXTS; t++) {
            SCOPED_TRACE(t);
            const QString s = q(tray_text_in(lang, t));
            const bool wants = std::find(std::begin(with_value), std::end(with_value), t) != std::end(with_value);
            EXPECT_EQ(s.count(QStringLiteral("%1")), wants ? 1 : 0) << s.toStdString();
            // No other placeholder or stray '%' anywhere.
            EXPECT_EQ(s.count(QLatin1Char('%')), wants ? 1 : 0) << s.toStdString();
        }
    }
}

TEST(tray_text, NameRuleListsTheNineCharactersInEveryLanguage)
{
    // The translated sentence may differ, but it has to end with these characters in this order,
    // separated by single blanks and with a blank before the first.
    const QString nine = QStringLiteral("\\ / : * ? \" < > |");
    for (int lang = 0; lang < TRAY_N_LANGUAGES; lang++) {
        SCOPED_TRACE(tray_language_code(lang));
        const QString s = q(tray_text_in(lang, TRAY_TEXT_NAME_INVALID));
        EXPECT_TRUE(s.endsWith(QLatin1Char(' ') + nine)) << s.toStdString();
    }
}

TEST(tray_text, EnglishRowAsTheProgramShowsIt)
{
    // Texts are given by plain number, not by constant, so a row inserted in the middle of the
    // table fails here even if the constants moved along with it.
    struct Case {
        int text;
        const char *english;
    } cases[] = {
        {0, "orvistudio Virtual Disk"},
        {1, "Disk %1 is connected"},
        {2, "Starting the disk…"},
        {4, "FUSE is missing. Reinstall orvistudio RAW Converter."},
        {10, "OK"},
        {22, "Start when I sign in"},
        {24, "DaVinci Resolve projects that use clips from “%1” will not find them under the new name. "
             "Relink them in Resolve after renaming."},
        {27, "The name cannot be empty or contain \\ / : * ? \" < > |"},
        {32, "Drive letter %1 is taken by another disk, so the virtual disk did not start. Choose another "
             "letter in the disk settings."},
        {33, "Close"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(utf8(tray_text_in(TRAY_LANG_EN, c.text)), c.english);
    }
}

TEST(tray_text, EveryRowIsTranslated)
{
    // Product names, "OK" and short words like "Auto" may stay as in
    // English; a row copied from English would leave far more.
    for (int lang = 1; lang < TRAY_N_LANGUAGES; lang++) {
        SCOPED_TRACE(tray_language_code(lang));
        int same = 0;
        // Each comparison adds 0 or 1, so same is the number of texts identical to English.
        for (int t = 0; t < TRAY_N_TEXTS; t++)
            same += q(tray_text_in(lang, t)) == q(tray_text_in(TRAY_LANG_EN, t));
        EXPECT_LE(same, 3);
        // The Linux wording of the sign-in and driver texts: no Windows, no Dokany.
        for (int t : {TRAY_TEXT_NO_DRIVER, TRAY_TEXT_AUTOSTART}) {
            // These two texts depend on the platform, so they are checked for words that belong to
            // another one.
            const QString s = q(tray_text_in(lang, t));
            EXPECT_FALSE(s.contains(QStringLiteral("Windows"))) << t;
            EXPECT_FALSE(s.contains(QStringLiteral("Dokany"))) << t;
        }
        EXPECT_TRUE(q(tray_text_in(lang, TRAY_TEXT_NO_DRIVER)).contains(QStringLiteral("FUSE")));
    }
}

TEST(tray_text, OutsideTheTableIsEmpty)
{
    // Pairs of language and text number. The first four have one number just outside its range, -1
    // or the count itself, with the other valid; the last has both far outside.
    const int bad[][2] = {{-1, 0}, {TRAY_N_LANGUAGES, 0}, {0, -1}, {0, TRAY_N_TEXTS}, {99, 99}};
    for (const auto &b : bad) {
        SCOPED_TRACE(b[0]);
        SCOPED_TRACE(b[1]);
        // Stops the test on null, because the next line reads the first unit of the text.
        ASSERT_NE(tray_text_in(b[0], b[1]), nullptr);
        EXPECT_EQ(tray_text_in(b[0], b[1])[0], 0);
    }
    // The same rule for the call that takes no language.
    EXPECT_EQ(tray_text(TRAY_N_TEXTS)[0], 0);
}

TEST(tray_text, CodesFontsAndDirection)
{
    // The position in this list is the language number. A new language needs its code here at the
    // same position, since the loop below runs over all languages.
    const char *codes[] = {"en", "ar", "de", "es", "fr", "hi", "id", "it",
                           "ja", "ko", "lv", "pt", "ru", "uk", "zh_CN"};
    for (int lang = 0; lang < TRAY_N_LANGUAGES; lang++) {
        SCOPED_TRACE(lang);
        EXPECT_STREQ(tray_language_code(lang), codes[lang]);
        // Arabic is the one language here expected to run from right to left.
        EXPECT_EQ(tray_language_rtl(lang), lang == TRAY_LANG_AR);
    }
    // Outside the range the code is null, whereas a text outside the table is an empty string.
    EXPECT_EQ(tray_language_code(-1), nullptr);
    EXPECT_EQ(tray_language_code(TRAY_N_LANGUAGES), nullptr);
    struct {
        int lang;
        const char *family;
    } fonts[] = {
        {TRAY_LANG_JA, "Yu Gothic UI"}, {TRAY_LANG_KO, "Malgun Gothic"},
        {TRAY_LANG_ZH_CN, "Microsoft YaHei UI"}, {TRAY_LANG_HI, "Nirmala UI"},
        {TRAY_LANG_EN, "Segoe UI"}, {TRAY_LANG_AR, "Segoe UI"}, {TRAY_LANG_RU, "Segoe UI"},
    };
    for (const auto &f : fonts)
        EXPECT_STREQ(tray_font_family(f.lang), f.family) << f.lang;
}

TEST(tray_text, FormatTable)
{
    struct Case {
        const char *name;
        const char16_t *text;
        const char16_t *value;
        // Size of the buffer in UTF-16 units, including the closing zero. With size 5, "ab%1cd"
        // and the value VWXYZ give "abVW": four units and the zero. A character outside the basic
        // plane takes two units, so 'a' and an emoji need size 4; with size 3 only the 'a' is
        // kept.
        size_t size;
        const char16_t *expected;
    } cases[] = {
        {"replaces", u"Disk %1 is connected", u"E:", 64, u"Disk E: is connected"},
        {"every occurrence", u"%1 and %1", u"x", 64, u"x and x"},
        {"null value drops it", u"Disk %1 is connected", nullptr, 64, u"Disk  is connected"},
        {"second removed", u"a%2b%1c", u"V", 64, u"abVc"},
        {"other percents copied", u"100% %3 %% %", u"V", 64, u"100% %3 %% %"},
        {"percent at the end", u"%1%", u"V", 64, u"V%"},
        {"value not expanded again", u"[%1]", u"%1%2", 64, u"[%1%2]"},
        {"null text", nullptr, u"V", 64, u""},
        {"cut in the text", u"abcdef", nullptr, 4, u"abc"},
        {"cut in the value", u"ab%1cd", u"VWXYZ", 5, u"abVW"},
        {"size 1", u"abc", u"V", 1, u""},
        {"fits exactly", u"ab%1", u"V", 4, u"abV"},
        {"pair not split", u"a\U0001F600b", nullptr, 3, u"a"},
        {"pair kept whole", u"a\U0001F600b", nullptr, 4, u"a\U0001F600"},
        {"pair in value not split", u"%1", u"\U0001F600", 2, u""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char16_t out[64];
        // The filler marks units that were never written. The check after the call looks for it
        // from c.size to the end of the buffer.
        for (char16_t &u : out)
            u = u'#';
        char16_t *r = tray_format(out, c.size, c.text, c.value);
        // The call returns the buffer it was given, so it can be used directly as an argument.
        EXPECT_EQ(r, out);
        EXPECT_EQ(q(out), q(c.expected));
        // Nothing written past the buffer's size.
        for (size_t i = c.size; i < 64; i++)
            ASSERT_EQ(out[i], u'#') << i;
    }
}

TEST(tray_text, FormatIntoNothing)
{
    char16_t out[2] = {u'#', u'#'};
    // With size 0 there is no room even for the closing zero, so the buffer must stay untouched
    // and is still returned.
    EXPECT_EQ(tray_format(out, 0, u"abc", u"V"), out);
    EXPECT_EQ(out[0], u'#');
    // A null buffer gives null back, even though the size claims room for ten units.
    EXPECT_EQ(tray_format(nullptr, 10, u"abc", u"V"), nullptr);
}

}  // namespace
