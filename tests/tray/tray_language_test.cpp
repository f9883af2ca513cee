// Code lookup and the language choice: the rule in this process, the real
// environment and settings store through tray_host (the choice is made once
// per process, so each case gets one).
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <string>
#include <vector>

#include "tests/support/test_util.h"
#include "tests/tray/tray_test_util.h"
#include "tray/tray_text.h"

namespace {

// The rows pin down the matching rule: case is ignored, and a code must end right there or go on
// with '-' or '_'. So "de-" and "IN-id" match, while "ind", "ptBR" and "english" give -1. Chinese
// is the exception, where the two letters alone decide, so "zh-TW" and "zhx" both give
// TRAY_LANG_ZH_CN. The codes "in" and "id" share one result.
TEST(tray_language, CodeLookupTable)
{
    struct Case {
        const char16_t *code;
        // A TRAY_LANG_ index, or -1 when the code matches nothing; null and the empty string are
        // ordinary inputs that also give -1.
        int lang;
    } cases[] = {
        {u"pt-BR", TRAY_LANG_PT},
        {u"zh-TW", TRAY_LANG_ZH_CN},
        {u"ZH", TRAY_LANG_ZH_CN},
        {u"zh", TRAY_LANG_ZH_CN},
        {u"zhx", TRAY_LANG_ZH_CN},  // anything that starts with zh
        {u"in", TRAY_LANG_ID},
        {u"in_ID", TRAY_LANG_ID},
        {u"IN-id", TRAY_LANG_ID},
        {u"english", -1},
        {u"ind", -1},
        {u"en", TRAY_LANG_EN},
        {u"EN_us", TRAY_LANG_EN},
        {u"de_DE", TRAY_LANG_DE},
        {u"de-", TRAY_LANG_DE},
        {u"ar-MA", TRAY_LANG_AR},
        {u"uk_UA", TRAY_LANG_UK},
        {u"lv", TRAY_LANG_LV},
        {u"id", TRAY_LANG_ID},
        {u"ptBR", -1},
        {u"p", -1},
        {u"", -1},
        {u"_de", -1},
        {u"xx", -1},
        {u"ру", -1},
        // Only the first 15 bytes count: the prefix still decides.
        {u"de_DE_xxxxxxxxxxxxxxxxxxxxxxxx", TRAY_LANG_DE},
        // A cut never splits a character; "ja" then a 3-byte letter, cut.
        {u"ja_日日日日日日日日日日", TRAY_LANG_JA},
        // An unpaired surrogate is U+FFFD, not a match.
        {u"de\xD800", -1},
        {nullptr, -1},
    };
    for (const Case &c : cases) {
        // The trace names the failing row, and the null row gets a readable label of its own.
        SCOPED_TRACE(c.code ? QString::fromUtf16(c.code).toStdString() : "(null)");
        EXPECT_EQ(tray_language_of(c.code), c.lang);
    }
}

// Sources are tried in the order of the fields below, and the first one that yields a known
// language wins; English is the answer when none does. In "stored then list", the stored "xx"
// matches nothing, so LANGUAGE "de:en" is split at the colon and its first entry gives German
// before LANG is looked at.
TEST(tray_language, RuleTable)
{
    // Both strings must outlive the table, because its rows keep only the pointers from c_str().
    const std::string hundred(100, 'a');
    // 5 + 95 makes 100 characters, the same length as the string above. Length alone therefore
    // does not reject a variable: "de_" at the front still decides, whereas 100 times 'a' falls
    // through to the stored value.
    const std::string long_de = "de_DE" + std::string(95, 'x');
    // A null pointer means that the source is absent. Length is handled differently per source: an
    // overlong variable is cut and still matched, but a stored value of 32 units is skipped whole
    // even though it begins with "fr_", and the list then gives German. The stored value is
    // UTF-16; the other sources are raw bytes, which is why malformed UTF-8 is tried only on
    // those.
    struct Case {
        const char *name;
        const char *vxdisk;
        const char16_t *stored;
        const char *language, *lc_all, *lc_messages, *lang;
        int expected;
    } cases[] = {
        {"nothing", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, TRAY_LANG_EN},
        {"variable first", "pt-BR", u"fr", "de", nullptr, nullptr, "ja_JP", TRAY_LANG_PT},
        {"unknown variable falls through", "xx", u"fr", "de", nullptr, nullptr, nullptr, TRAY_LANG_FR},
        {"empty variable falls through", "", u"fr", nullptr, nullptr, nullptr, nullptr, TRAY_LANG_FR},
        {"100 characters match nothing", hundred.c_str(), u"fr", nullptr, nullptr, nullptr, nullptr,
         TRAY_LANG_FR},
        {"long value cut to its prefix", long_de.c_str(), u"fr", nullptr, nullptr, nullptr, nullptr,
         TRAY_LANG_DE},
        {"bytes that are not UTF-8", "\xff\xfe\x80", u"fr", nullptr, nullptr, nullptr, nullptr, TRAY_LANG_FR},
        {"a stray byte after a code", "de\xff", u"fr", nullptr, nullptr, nullptr, nullptr, TRAY_LANG_FR},
        {"overlong encoding of 'de'", "\xc1\xa4\xc1\xa5", u"fr", nullptr, nullptr, nullptr, nullptr,
         TRAY_LANG_FR},
        {"stored then list", nullptr, u"xx", "de:en", nullptr, nullptr, "ja_JP.UTF-8", TRAY_LANG_DE},
        {"empty stored skipped", nullptr, u"", "de", nullptr, nullptr, nullptr, TRAY_LANG_DE},
        {"stored of 31 units taken", nullptr, u"fr_xxxxxxxxxxxxxxxxxxxxxxxxxxxx", "de", nullptr, nullptr,
         nullptr, TRAY_LANG_FR},
        {"stored of 32 units skipped", nullptr, u"fr_xxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "de", nullptr, nullptr,
         nullptr, TRAY_LANG_DE},
        {"list in order", nullptr, nullptr, "xx:ko_KR:de", nullptr, nullptr, nullptr, TRAY_LANG_KO},
        {"empty list entries", nullptr, nullptr, "::it::", nullptr, nullptr, nullptr, TRAY_LANG_IT},
        {"list entry with codeset", nullptr, nullptr, "ru_RU.UTF-8", nullptr, nullptr, nullptr, TRAY_LANG_RU},
        {"LC_ALL before LANG", nullptr, nullptr, nullptr, "es_ES.UTF-8", nullptr, "de_DE", TRAY_LANG_ES},
        {"LC_MESSAGES", nullptr, nullptr, nullptr, nullptr, "uk_UA.UTF-8", "de_DE", TRAY_LANG_UK},
        {"LANG with codeset", nullptr, nullptr, nullptr, nullptr, nullptr, "ja_JP.UTF-8", TRAY_LANG_JA},
        {"modifier dropped", nullptr, nullptr, nullptr, nullptr, nullptr, "de_DE@euro", TRAY_LANG_DE},
        {"codeset and modifier", nullptr, nullptr, nullptr, nullptr, nullptr, "lv_LV.UTF-8@x", TRAY_LANG_LV},
        {"C skipped", nullptr, nullptr, "C", "C", "POSIX", "hi_IN", TRAY_LANG_HI},
        {"C.UTF-8 skipped", nullptr, nullptr, nullptr, "C.UTF-8", nullptr, "zh_TW.UTF-8", TRAY_LANG_ZH_CN},
        {"only C and POSIX", nullptr, nullptr, "C", "POSIX", "C.UTF-8", "POSIX", TRAY_LANG_EN},
        {"old Indonesian code", nullptr, nullptr, nullptr, nullptr, nullptr, "in_ID.UTF-8", TRAY_LANG_ID},
        {"no match anywhere", "xx", u"yy", "zz:qq", "xx_XX", "yy", "english", TRAY_LANG_EN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Initialised by position, so the order here must follow the struct's members. Most of
        // them have the same pointer type, and a swapped pair would still compile.
        TrayLanguageSources src = {c.vxdisk, c.stored, c.language, c.lc_all, c.lc_messages, c.lang};
        EXPECT_EQ(tray_language_pick(&src), c.expected);
    }
    // A null struct is accepted and gives the same default as one with no sources set.
    EXPECT_EQ(tray_language_pick(nullptr), TRAY_LANG_EN);
}

// The desktop application's settings file under a configuration folder.
void write_settings(const vxtest::TempDir &dir, const std::string &content)
{
    // The "config" part must stay equal to the folder that the tests pass as XDG_CONFIG_HOME, or
    // the host would look elsewhere and find no stored language.
    const std::string folder = dir.file("config/orvistudio");
    // The quotes keep the path one word for the shell. ASSERT macros need a function returning
    // void, and a failure leaves only this helper, so the calling test carries on.
    ASSERT_EQ(vxtest::run("mkdir -p '" + folder + "'"), 0);
    const std::string path = folder + "/orvistudio RAW Converter.conf";
    ASSERT_TRUE(vxtest::write_file(path, content.data(), content.size()));
}

// Each row runs the host from start to end: real environment variables and a real settings file go
// in, and one line of JSON comes out.
TEST(tray_language, ProcessEnvironmentAndSettingsStore)
{
    const std::string not_ini("\x89PNG\r\n\x1a\n\0\0\0\rIHDR[ui]\0\xff\xfe", 24);
    struct Case {
        const char *name;
        const char *settings;  // null: no file
        // Added to the two folder variables set in the loop. The row with an empty list expects
        // English, so the locale of whoever runs the tests must not reach the host.
        std::vector<std::string> env;
        // The code as the host reports it, not as it was given: "zh-TW" comes back as "zh_CN".
        const char *code;
        // What was read from the store, whether or not it decided. With VXDISK_LANG=zh-TW over a
        // stored "fr", the code is "zh_CN" and this is still "fr". QSettings turns "fr, it" into a
        // list and @ByteArray(fr) into bytes; neither is taken as a string, so null is expected.
        const char *stored;    // null: none taken
    } cases[] = {
        {"variable outside the table, then the store", "[ui]\nlanguage=fr\n", {"VXDISK_LANG=xx"}, "fr", "fr"},
        {"then LANGUAGE", nullptr, {"VXDISK_LANG=xx", "LANGUAGE=de:en"}, "de", nullptr},
        {"then LANG", nullptr, {"LANG=ja_JP.UTF-8"}, "ja", nullptr},
        {"else English", nullptr, {}, "en", nullptr},
        {"variable wins over the store", "[ui]\nlanguage=fr\n", {"VXDISK_LANG=zh-TW"}, "zh_CN", "fr"},
        {"store wins over the locale", "[ui]\nlanguage=ko\n", {"LANG=de_DE.UTF-8"}, "ko", "ko"},
        {"file that is not INI", not_ini.c_str(), {"LANGUAGE=de"}, "de", nullptr},
        {"list value", "[ui]\nlanguage=fr, it\n", {"LANGUAGE=de"}, "de", nullptr},
        {"number value", "[ui]\nlanguage=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n", {"LANGUAGE=de"}, "de", nullptr},
        {"byte array value", "[ui]\nlanguage=@ByteArray(fr)\n", {"LANGUAGE=de"}, "de", nullptr},
        {"empty value", "[ui]\nlanguage=\n", {"LANGUAGE=de"}, "de", nullptr},
        {"value too long", "[ui]\nlanguage=fr_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n", {"LANGUAGE=de"}, "de", nullptr},
        {"key in another group", "[convert]\nlanguage=fr\n", {"LANGUAGE=de"}, "de", nullptr},
        {"C locale skipped", nullptr, {"LC_ALL=C", "LANG=it_IT.UTF-8"}, "it", nullptr},
        {"100 characters", "[ui]\nlanguage=fr\n", {"VXDISK_LANG=" + std::string(100, 'e')}, "fr", "fr"},
        {"bytes that are not UTF-8", "[ui]\nlanguage=fr\n", {"VXDISK_LANG=\xff\xfe"}, "fr", "fr"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder per row, so that no settings file is left over from the row before.
        vxtest::TempDir dir;
        if (c.settings)
            write_settings(dir, c.settings);
        // Both variables point into the temporary folder, which keeps the user's own settings from
        // deciding the result.
        std::vector<std::string> env = {"HOME=" + dir.path(), "XDG_CONFIG_HOME=" + dir.file("config")};
        env.insert(env.end(), c.env.begin(), c.env.end());
        std::string out;
        ASSERT_EQ(traytest::run_host({"lang"}, env, &out), 0);
        const auto lines = traytest::json_lines(out);
        // Guards the lines[0] accesses below. A failed ASSERT ends the whole test, so later rows
        // do not run, while a failed EXPECT lets them continue.
        ASSERT_EQ(lines.size(), 1) << out;
        EXPECT_EQ(lines[0]["code"].toString().toStdString(), c.code) << out;
        // The null case is checked with isNull() because toString() gives an empty string for null
        // as well. A missing key is undefined rather than null, so it fails too.
        if (c.stored)
            EXPECT_EQ(lines[0]["stored"].toString().toStdString(), c.stored) << out;
        else
            EXPECT_TRUE(lines[0]["stored"].isNull()) << out;
    }
}

// Italian appears only in the profile folder, so an answer of "it" would prove that one of its
// files was read.
TEST(tray_language, ProfileFolderOfTheDesktopApplicationIsNotRead)
{
    vxtest::TempDir dir;
    const std::string profile = dir.file("profile");
    ASSERT_EQ(vxtest::run("mkdir -p '" + profile + "'"), 0);
    const std::string ini = "[ui]\nlanguage=it\n";
    // Several plausible file names are planted, so the result does not hang on a single one. Each
    // starts with a slash because it is appended directly to the folder path.
    for (const char *name : {"/orvistudio RAW Converter.ini", "/vxconv_app.ini", "/settings.ini"})
        ASSERT_TRUE(vxtest::write_file(profile + name, ini.data(), ini.size()));
    std::string out;
    ASSERT_EQ(traytest::run_host({"lang"},
                                 {"HOME=" + dir.path(), "XDG_CONFIG_HOME=" + dir.file("config"),
                                  "VXCONV_PROFILE_DIR=" + profile},
                                 &out),
              0);
    const auto lines = traytest::json_lines(out);
    ASSERT_EQ(lines.size(), 1);
    // No settings file exists under XDG_CONFIG_HOME and no language variable is passed, which
    // leaves the default.
    EXPECT_EQ(lines[0]["code"].toString(), QStringLiteral("en"));
}

// The environment says French while "de" is passed for the second answer, so a choice made afresh
// would show up as a different index.
TEST(tray_language, DecidedOncePerProcess)
{
    vxtest::TempDir dir;
    std::string out;
    ASSERT_EQ(traytest::run_host({"lang", "--again", "de"},
                                 {"HOME=" + dir.path(), "XDG_CONFIG_HOME=" + dir.file("config"),
                                  "VXDISK_LANG=fr"},
                                 &out),
              0);
    const auto lines = traytest::json_lines(out);
    ASSERT_EQ(lines.size(), 1);
    // toInt() gives 0 for a missing key, so both values are compared with the French index and not
    // merely with each other.
    EXPECT_EQ(lines[0]["index"].toInt(), TRAY_LANG_FR);
    EXPECT_EQ(lines[0]["again"].toInt(), TRAY_LANG_FR) << "changed after the first call";
}

}  // namespace
