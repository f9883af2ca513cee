// The start-up command line: renames, the single-window switches, the option
// pairs, and the dispatch table with its minimum argument counts and numbers.
#include <gtest/gtest.h>

#include "app/start_args.h"
#include "tests/app/qt_print.h"

namespace {

// Splits at blanks without any quoting, so an argument that contains a blank cannot be written
// this way. Empty parts are dropped, which makes "" an empty list rather than a list with one
// empty argument.
QStringList split(const char *s)
{
    return QString::fromUtf8(s).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

}  // namespace

TEST(app_start_args, FlagsRenamesAndPairs)
{
    struct Row {
        const char *name;
        const char *args;
        bool multi;
        bool testMode;
        bool singleInstance;
        const char *lang;
        const char *relang;
        const char *shot;
        const char *shotLut;
        // The arguments expected to remain once the recognised pairs and --log-verbose are taken
        // out.
        const char *rest;
        StartMode mode;
    };
    // In these rows singleInstance holds just when neither multi nor testMode does. A test switch
    // sets testMode by its presence alone: a trailing "--shot" without a value still turns it on,
    // though the mode stays Paths. A pair is taken once, so "--lang de --lang fr" yields "de" and
    // leaves "--lang fr" in the rest. In "--shot --shot-lut x.cube" the value of --shot is
    // "--shot-lut", so no LUT is set and x.cube remains as a clip.
    const Row rows[] = {
        {"no arguments", "", false, false, true, "", "", "", "", "", StartMode::Window},
        {"only --log-verbose", "--log-verbose", false, false, true, "", "", "", "", "", StartMode::Window},
        {"clips", "a.lirvo dir", false, false, true, "", "", "", "", "a.lirvo dir", StartMode::Paths},
        {"VXCONV_MULTI set", "a.lirvo", true, false, false, "", "", "", "", "a.lirvo", StartMode::Paths},
        {"--stand-shot becomes --shot", "--stand-shot main c.lirvo", false, true, false, "", "", "main", "",
         "c.lirvo", StartMode::Shot},
        {"--shot anywhere", "a.lirvo --shot look", false, true, false, "", "", "look", "", "a.lirvo",
         StartMode::Shot},
        {"--shot without a value", "a.lirvo --shot", false, true, false, "", "", "", "", "a.lirvo --shot",
         StartMode::Paths},
        {"any --autotest argument", "x.lirvo --autotest-nothing", false, true, false, "", "", "", "",
         "x.lirvo --autotest-nothing", StartMode::Paths},
        {"--autotest prefix is case-sensitive", "--AUTOTEST a b c", false, false, true, "", "", "", "",
         "--AUTOTEST a b c", StartMode::Paths},
        {"--lang pair taken", "a.lirvo --lang de b.lirvo", false, false, true, "de", "", "", "", "a.lirvo b.lirvo",
         StartMode::Paths},
        {"--lang last stays", "a.lirvo --lang", false, false, true, "", "", "", "", "a.lirvo --lang",
         StartMode::Paths},
        {"first --lang only", "--lang de --lang fr", false, false, true, "de", "", "", "", "--lang fr",
         StartMode::Paths},
        {"every --log-verbose removed", "--log-verbose a --log-verbose", false, false, true, "", "", "", "", "a",
         StartMode::Paths},
        {"relang, shot and shot-lut in order", "--shot-lut l.cube --relang ar --shot cdng c.lirvo", false, true,
         false, "", "ar", "cdng", "l.cube", "c.lirvo", StartMode::Shot},
        {"--shot takes the value that follows, even a switch", "--shot --shot-lut x.cube", false, true, false, "",
         "", "--shot-lut", "", "x.cube", StartMode::Shot},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const StartArgs a = parseStartArgs(split(row.args), row.multi);
        EXPECT_EQ(a.testMode, row.testMode);
        EXPECT_EQ(a.singleInstance, row.singleInstance);
        // An option that was not given is expected as an empty string. This comparison does not
        // tell a null QString from an empty one.
        EXPECT_EQ(a.lang, QLatin1String(row.lang));
        EXPECT_EQ(a.relang, QLatin1String(row.relang));
        EXPECT_EQ(a.shot, QLatin1String(row.shot));
        EXPECT_EQ(a.shotLut, QLatin1String(row.shotLut));
        EXPECT_EQ(a.rest, split(row.rest));
        // Compared as integers so that a failure prints readable numbers.
        EXPECT_EQ(int(a.mode), int(row.mode));
    }
}

TEST(app_start_args, HandedOverListKeepsEverythingButTheRename)
{
    const StartArgs a = parseStartArgs(split("a.lirvo sub/b.lirvo --lang de --stand-shot"), false);
    // Unlike rest, args still holds the --lang pair. The rename also applies to a last
    // --stand-shot that has no value after it.
    EXPECT_EQ(a.args, split("a.lirvo sub/b.lirvo --lang de --shot"));
}

TEST(app_start_args, ModeTable)
{
    struct Row {
        const char *sw;
        int minArgs;  // counted with the switch
        StartMode mode;
    };
    const Row rows[] = {
        {"--autotest-texts", 2, StartMode::Texts},   {"--autotest-i18n", 3, StartMode::I18n},
        {"--autotest-batch", 4, StartMode::Batch},   {"--autotest-look", 6, StartMode::Look},
        {"--autotest-play", 4, StartMode::Play},     {"--autotest-drop", 4, StartMode::Drop},
        {"--autotest-guide", 2, StartMode::Guide},   {"--autotest-sizes", 4, StartMode::Sizes},
        {"--autotest-scancancel", 3, StartMode::ScanCancel}, {"--autotest-remove", 6, StartMode::Remove},
        {"--autotest-view", 6, StartMode::View},     {"--autotest", 4, StartMode::Convert},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.sw);
        // Checks the opposite direction too: the mode has to lead back to the same switch, so both
        // lookups must agree.
        EXPECT_EQ(startModeSwitch(row.mode), QLatin1String(row.sw));
        QStringList enough = {QLatin1String(row.sw)};
        // Starts at 1 because the switch itself counts. For --autotest-i18n with a minimum of 3
        // the list becomes the switch, "1" and "2".
        for (int i = 1; i < row.minArgs; i++)
            enough << QStringLiteral("%1").arg(i);
        const StartArgs full = parseStartArgs(enough, false);
        EXPECT_EQ(int(full.mode), int(row.mode));
        // With enough arguments the switch is dropped from modeArgs and just what follows it is
        // handed to the mode.
        EXPECT_EQ(full.modeArgs, enough.mid(1));
        EXPECT_TRUE(full.testMode);
        EXPECT_FALSE(full.singleInstance);

        // One argument fewer: no mode, everything goes to the queue.
        const QStringList fewer = enough.mid(0, row.minArgs - 1);
        const StartArgs few = parseStartArgs(fewer, false);
        // For a minimum of 2 the shortened list is the bare switch. The result is Paths and not an
        // error.
        EXPECT_EQ(int(few.mode), int(StartMode::Paths));
        // Here the switch stays in the list, as it is now treated like any other path:
        // --autotest-i18n with a single argument gives back both strings.
        EXPECT_EQ(few.modeArgs, fewer);

        // Not first: no mode either.
        const StartArgs second = parseStartArgs(QStringList{QStringLiteral("x.lirvo")} + enough, false);
        // The list is long enough for the mode in each row, so it is the position alone that
        // prevents it.
        EXPECT_EQ(int(second.mode), int(StartMode::Paths));
    }
}

TEST(app_start_args, ModeNumbers)
{
    struct Row {
        const char *args;
        StartMode mode;
        qint64 number;
        double seconds;
    };
    // The place of the number depends on the mode: the second argument after the switch for look,
    // view and scancancel, the optional fourth for the plain --autotest. Text that is not entirely
    // a decimal number gives 0, as with "12abc" and "0x10", so 0 cannot be told from a missing
    // value. View accepts 9000000000, which needs more than 32 bits, while scancancel turns the
    // same text into 0. Play fills seconds instead and takes a point, not a comma, as the decimal
    // sign.
    const Row rows[] = {
        {"--autotest-look c x l b r", StartMode::Look, 0, 0},
        {"--autotest-look c 17 l b r", StartMode::Look, 17, 0},
        {"--autotest-view c 9000000000 d i r", StartMode::View, 9000000000LL, 0},
        {"--autotest-view c 12abc d i r", StartMode::View, 0, 0},
        {"--autotest-view c 0x10 d i r", StartMode::View, 0, 0},
        {"--autotest-scancancel c 250", StartMode::ScanCancel, 250, 0},
        {"--autotest-scancancel c 9000000000", StartMode::ScanCancel, 0, 0},
        {"--autotest-play c 2.5 r", StartMode::Play, 0, 2.5},
        {"--autotest-play c 2,5 r", StartMode::Play, 0, 0},
        {"--autotest-play c x r", StartMode::Play, 0, 0},
        {"--autotest a b c", StartMode::Convert, 0, 0},
        {"--autotest a b c 250", StartMode::Convert, 250, 0},
        {"--autotest a b c -7 extra", StartMode::Convert, -7, 0},
        {"--autotest a b c nope", StartMode::Convert, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args);
        const StartArgs a = parseStartArgs(split(row.args), false);
        EXPECT_EQ(int(a.mode), int(row.mode));
        EXPECT_EQ(a.number, row.number);
        // Exact comparison of doubles works here because 0 and 2.5 have exact binary
        // representations.
        EXPECT_EQ(a.seconds, row.seconds);
    }
}

TEST(app_start_args, TextsGetsTheRelangValueAndShotItsClips)
{
    const StartArgs texts = parseStartArgs(split("--autotest-texts out.txt --relang ar c1 c2"), false);
    EXPECT_EQ(int(texts.mode), int(StartMode::Texts));
    EXPECT_EQ(texts.relang, QStringLiteral("ar"));
    // The --relang pair stood in the middle of the mode's arguments. It is removed before they are
    // handed over, so the clips follow the output name directly.
    EXPECT_EQ(texts.modeArgs, split("out.txt c1 c2"));

    const StartArgs shot = parseStartArgs(split("--shot main --autotest-look c 1 l b r"), false);
    // Once the --shot pair is gone, --autotest-look stands first with its full six arguments and
    // would select Look by itself. A shot takes precedence over the mode table.
    EXPECT_EQ(int(shot.mode), int(StartMode::Shot));
    // Since the table is not consulted, even the --autotest-look switch stays in the list like a
    // clip.
    EXPECT_EQ(shot.modeArgs, split("--autotest-look c 1 l b r"));
}

// Every name that Qt reads back to the same bytes is kept as it is; one whose
// bytes are no UTF-8 text would come back as another name (U+FFFD in place
// of its bytes) and is left out, shown with its bytes escaped.
TEST(app_start_args, NamesThatAreNoUtf8AreLeftOut)
{
    struct Row {
        const char *name;
        const char *arg;
        const char *kept;  // null: left out
        const char *lost;  // how the left-out argument is shown
    };
    // These strings are raw bytes as they would arrive in argv. In "\xc3(" the first byte
    // announces a two-byte character but "(" cannot continue one, so just the 0xc3 is escaped.
    // "\xe2\x82" is the start of a three-byte character whose last byte is absent, and both bytes
    // are escaped. A backslash is kept in a readable name, but in an escaped one it is written as
    // \x5c so that it cannot be mistaken for the start of an escape.
    const Row rows[] = {
        {"dash", "-o.lirvo", "-o.lirvo", nullptr},
        {"two dashes", "--cdng.lirvo", "--cdng.lirvo", nullptr},
        {"line feed, tab, backslash", "a\nb\tc\\d.lirvo", "a\nb\tc\\d.lirvo", nullptr},
        {"quotes, percent, wildcards", "\"'%s*?[.lirvo", "\"'%s*?[.lirvo", nullptr},
        {"blanks around", " x .lirvo", " x .lirvo", nullptr},
        {"UTF-8", "/t/\xc3\xa9t\xc3\xa9 \xf0\x9f\x8e\xa5.lirvo", "/t/\xc3\xa9t\xc3\xa9 \xf0\x9f\x8e\xa5.lirvo", nullptr},
        {"U+FFFD written in UTF-8", "/t/\xef\xbf\xbd.lirvo", "/t/\xef\xbf\xbd.lirvo", nullptr},
        {"byte 0xff", "/t/\xff.lirvo", nullptr, "/t/\\xff.lirvo"},
        {"0xc3 before '('", "/t/\xc3(.lirvo", nullptr, "/t/\\xc3(.lirvo"},
        {"cut character at the end", "out\xe2\x82", nullptr, "out\\xe2\\x82"},
        {"backslash beside a bad byte", "a\\\xfe", nullptr, "a\\x5c\\xfe"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The program name comes first and is not expected in the result. The neighbours on both
        // sides show that leaving out one argument disturbs neither the others nor their order.
        const char *argv[] = {"vxconv_app", "first", row.arg, "last"};
        QStringList lost;
        const QStringList args = decodedArguments(4, argv, &lost);
        QStringList want = {QStringLiteral("first"), QStringLiteral("last")};
        // Inserted between the two neighbours, which is the place the argument had on the command
        // line.
        if (row.kept)
            want.insert(1, QString::fromUtf8(row.kept));
        EXPECT_EQ(args, want);
        // A kept argument must leave the list of lost ones empty, so each argument ends up in
        // exactly one of the two.
        EXPECT_EQ(lost, row.lost ? QStringList{QString::fromUtf8(row.lost)} : QStringList());
    }
}
