// The main window's screen at start, over lists of screen records.
#include <gtest/gtest.h>

#include "app/screen_choice.h"
#include "tests/app/qt_print.h"

// The expected corner lies 40 pixels right of and below the chosen screen's own: HDMI-1 starts at
// (3840, 100), which gives (3880, 140).
TEST(app_screen_choice, Table)
{
    const QList<ScreenRecord> two = {
        {QStringLiteral("DP-1"), QStringLiteral("U2720Q"), QStringLiteral("Dell Inc."), QRect(0, 0, 3840, 2100)},
        {QStringLiteral("HDMI-1"), QStringLiteral("Studio Display"), QStringLiteral("Apple"),
         QRect(3840, 100, 2560, 1400)},
    };
    // Unset differs from empty: an unset index leaves the choice to the stand screen, while an
    // empty one is a set value and picks screen 0.
    const std::optional<QString> unset;
    struct Row {
        const char *name;
        std::optional<QString> screen;
        std::optional<QString> stand;
        bool move;
        QPoint topLeft;
        const char *log;
    };
    // A set index decides alone: "5" with "apple" moves nothing and logs nothing, although "apple"
    // would match the second screen. Stand names match parts of the text in either case, and
    // "u2720q dell" runs from the model into the maker.
    const Row rows[] = {
        {"nothing set", unset, unset, false, {}, ""},
        {"index 1", QStringLiteral("1"), unset, true, {3880, 140}, ""},
        {"index 0", QStringLiteral("0"), unset, true, {40, 40}, ""},
        {"index 5 of two", QStringLiteral("5"), unset, false, {}, ""},
        {"negative index", QStringLiteral("-1"), unset, false, {}, ""},
        {"not a number counts as 0", QStringLiteral("abc"), unset, true, {40, 40}, ""},
        {"empty counts as 0", QString(), unset, true, {40, 40}, ""},
        {"index wins over the stand screen", QStringLiteral("5"), QStringLiteral("apple"), false, {}, ""},
        {"stand screen by name", unset, QStringLiteral("hdmi-1"), true, {3880, 140}, ""},
        {"stand screen by model", unset, QStringLiteral("studio DISPLAY"), true, {3880, 140}, ""},
        {"stand screen by maker", unset, QStringLiteral("dell"), true, {40, 40}, ""},
        {"stand screen across the joins", unset, QStringLiteral("u2720q dell"), true, {40, 40}, ""},
        {"stand screen not found", unset, QStringLiteral("LG"), false, {},
         "stand screen \"LG\" not found — default screen"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const ScreenChoice c = chooseScreen(two, row.screen, row.stand);
        EXPECT_EQ(c.move, row.move);
        // Without a move the corner has no meaning, so it is not compared.
        if (row.move) {
            EXPECT_EQ(c.topLeft, row.topLeft);
        }
        EXPECT_EQ(c.logLine, QString::fromUtf8(row.log));
    }
    // With no screens even index 0 is out of range, and a stand name still gets its log line.
    const ScreenChoice none = chooseScreen({}, QStringLiteral("0"), unset);
    EXPECT_FALSE(none.move);
    const ScreenChoice noneStand = chooseScreen({}, unset, QStringLiteral("x"));
    EXPECT_FALSE(noneStand.move);
    EXPECT_EQ(noneStand.logLine, QStringLiteral("stand screen \"x\" not found — default screen"));
}
