// The screenshots' geometry without a screen: rounding, the window's frame
// from the window manager's extents, the captured rectangle, and elements
// placed in the picture.
#include <QRect>
#include <gtest/gtest.h>

#include "app/shot_geometry.h"
#include "tests/app/qt_print.h"

// GoogleTest finds this by argument-dependent lookup, so it stands in the global namespace beside
// QRect and not in the unnamed one below.
void PrintTo(const QRect &r, std::ostream *os)
{
    *os << "(" << r.x() << "," << r.y() << " " << r.width() << "x" << r.height() << ")";
}

namespace {

// Joins the four edges into one string, so a single comparison covers the box and a failure prints
// all of it.
std::string boxText(const ShotBox &b)
{
    return std::to_string(b.left) + " " + std::to_string(b.top) + " " + std::to_string(b.right) + " " +
           std::to_string(b.bottom);
}

}  // namespace

// The negative halves tell this rule from adding 0.5 and rounding down, which would turn -2.5 into
// -2; 2.5 to 3 rules out rounding halves to even.
TEST(app_shot_geom, RoundsHalvesAwayFromZero)
{
    const struct {
        double v;
        int want;
    } rows[] = {{0.5, 1},   {1.5, 2},   {2.5, 3},       {-0.5, -1},     {-2.5, -3}, {2.4999, 2},
                {-2.4999, -2}, {44.5, 45}, {59.99, 60}, {0.0, 0},       {-0.0, 0},  {7.0, 7}};
    for (const auto &r : rows)
        EXPECT_EQ(roundHalfAway(r.v), r.want) << r.v;
}

// Elements in the picture: scaled edge by edge, cut to the shot, dropped
// under 4 by 4 logical pixels.
TEST(app_shot_geom, ElementsInThePicture)
{
    // Right and bottom are scaled as edges, not as sizes. In "halves up" the left edge 3 * 1.5 =
    // 4.5 becomes 5 and the right edge (3 + 5) * 1.5 is 12; rounding the width 7.5 to 8 and adding
    // it would give 13. The size limit applies after the cut and before scaling: "3 high" is
    // dropped though it would be 6 pixels at ratio 2, and x from 97 is cut at 100, which leaves 3.
    const struct {
        const char *what;
        QRect element, shot;
        double ratio;
        const char *want;  // nullptr: no line
    } rows[] = {
        {"button at 150 %", QRect(20, 30, 10, 10), QRect(0, 0, 800, 600), 1.5, "30 45 45 60"},
        {"same in a moved shot", QRect(120, 230, 10, 10), QRect(100, 200, 800, 600), 1.5, "30 45 45 60"},
        {"halves up", QRect(3, 5, 5, 7), QRect(0, 0, 100, 100), 1.5, "5 8 12 18"},
        {"halves up at 125 %", QRect(2, 6, 6, 6), QRect(0, 0, 100, 100), 1.25, "3 8 10 15"},
        {"at 100 %", QRect(10, 20, 30, 40), QRect(0, 0, 100, 100), 1.0, "10 20 40 60"},
        {"3 wide", QRect(10, 10, 3, 10), QRect(0, 0, 100, 100), 1.0, nullptr},
        {"3 high", QRect(10, 10, 10, 3), QRect(0, 0, 100, 100), 2.0, nullptr},
        {"4 by 4", QRect(10, 10, 4, 4), QRect(0, 0, 100, 100), 1.0, "10 10 14 14"},
        {"partly left of the shot", QRect(-5, 10, 20, 20), QRect(0, 0, 100, 100), 1.0, "0 10 15 30"},
        {"partly below the shot", QRect(10, 90, 20, 20), QRect(0, 0, 100, 100), 2.0, "20 180 60 200"},
        {"3 inside after the cut", QRect(97, 10, 20, 20), QRect(0, 0, 100, 100), 1.0, nullptr},
        {"wholly outside", QRect(200, 10, 20, 20), QRect(0, 0, 100, 100), 1.0, nullptr},
        {"bad ratio counts as 1", QRect(10, 20, 30, 40), QRect(0, 0, 100, 100), 0.0, "10 20 40 60"},
    };
    for (const auto &r : rows) {
        ShotBox b;
        const bool kept = shotBox(r.element, r.shot, r.ratio, &b);
        EXPECT_EQ(kept, r.want != nullptr) << r.what;
        // Both are checked because the test runs on after a failed EXPECT_EQ, and a null want must
        // not be compared with a string.
        if (kept && r.want)
            EXPECT_EQ(boxText(b), r.want) << r.what;
    }
}

TEST(app_shot_geom, CapturedRectangle)
{
    // An empty area means the frame is taken; a given one replaces it, and either is cut to the
    // screen. The area from y -30, 100 high, ends at 70, so 70 rows remain, and from x 1800 only
    // 120 columns fit.
    const QRect screen(0, 0, 1920, 1080);
    const struct {
        const char *what;
        QRect frame, area, want;
    } rows[] = {
        {"frame on the screen", QRect(100, 50, 800, 600), QRect(), QRect(100, 50, 800, 600)},
        {"frame half off the screen", QRect(-400, 100, 800, 600), QRect(), QRect(0, 100, 400, 600)},
        {"frame off the bottom right", QRect(1500, 900, 800, 600), QRect(), QRect(1500, 900, 420, 180)},
        {"area replaces the frame", QRect(100, 50, 800, 600), QRect(90, 20, 300, 100), QRect(90, 20, 300, 100)},
        {"area cut to the screen", QRect(100, 50, 800, 600), QRect(1800, -30, 300, 100), QRect(1800, 0, 120, 70)},
    };
    for (const auto &r : rows)
        EXPECT_EQ(shotRect(r.frame, r.area, screen), r.want) << r.what;
    // A screen to the left of the first one.
    EXPECT_EQ(shotRect(QRect(-1000, 0, 800, 600), QRect(), QRect(-1280, 0, 1280, 1024)), QRect(-1000, 0, 800, 600));
}

// The window manager's extents widen the client area by its frame.
TEST(app_shot_geom, FrameFromTheWindowManager)
{
    // QRect's corner points are inclusive: a client at 100, 800 wide, ends at 899, so 30 on the
    // right gives 929. Extents are divided by the ratio, 30 / 1.5 = 20, and the moved edge is
    // rounded, not the extent: in the last row the top is 10 - 1.5 = 8.5, hence 9, where an extent
    // rounded to 2 would give 8.
    const struct {
        const char *what;
        uint32_t reading[4];  // as the property holds them: left, right, top, bottom
        QRect client;
        double ratio;
        QRect want;
    } rows[] = {
        {"(1,30,1,1)", {1, 30, 1, 1}, QRect(100, 100, 800, 600), 1.0, QRect(QPoint(99, 99), QPoint(929, 700))},
        {"a title bar 30 high", {1, 1, 30, 1}, QRect(100, 100, 800, 600), 1.0, QRect(QPoint(99, 70), QPoint(900, 700))},
        {"no frame", {0, 0, 0, 0}, QRect(100, 100, 800, 600), 1.0, QRect(100, 100, 800, 600)},
        {"a title bar at 150 %", {1, 1, 30, 1}, QRect(100, 100, 200, 100), 1.5, QRect(QPoint(99, 80), QPoint(300, 200))},
        {"halves away from zero", {3, 3, 3, 3}, QRect(-10, 10, 20, 20), 2.0, QRect(QPoint(-12, 9), QPoint(11, 31))},
    };
    for (const auto &r : rows) {
        FrameExtents e;
        ASSERT_TRUE(frameExtentsFromProperty(r.reading, 4, &e)) << r.what;
        EXPECT_EQ(frameBounds(r.client, e, r.ratio), r.want) << r.what;
    }
    // Readings no window manager gives: no extents, the frame geometry stands.
    const uint32_t huge[4] = {1, 1, 70000, 1};
    // Valid values, refused below only because the count says 3 instead of 4.
    const uint32_t good[4] = {1, 1, 30, 1};
    FrameExtents e;
    EXPECT_FALSE(frameExtentsFromProperty(huge, 4, &e));
    // The refused 70000 has not reached the result.
    EXPECT_EQ(e.top, 0);
    EXPECT_FALSE(frameExtentsFromProperty(good, 3, &e));
    EXPECT_FALSE(frameExtentsFromProperty(nullptr, 4, &e));
}

// A line holds the kind, the four edges and the text, and ends in a line feed, so line feeds
// inside the text must go. Dropping "&" from "50 %1 & %2" leaves two spaces that shrink to one,
// and "%1" must come through without being filled in as a placeholder. An empty text still keeps
// the space before it.
TEST(app_shot_geom, ElementLines)
{
    ShotBox b;
    b.left = 30;
    b.top = 45;
    b.right = 45;
    b.bottom = 60;
    const struct {
        const char *kind, *text, *want;
    } rows[] = {
        {"btn", "&Convert", "btn 30 45 45 60 Convert\n"},
        {"row", "  Frame\t rate \n", "row 30 45 45 60 Frame rate\n"},
        {"owner", "", "owner 30 45 45 60 \n"},
        {"label", "50 %1 & %2", "label 30 45 45 60 50 %1 %2\n"},
        {"item", "Français", "item 30 45 45 60 Français\n"},
    };
    // The expected text is compared as UTF-8 bytes, which "Français" checks.
    for (const auto &r : rows)
        EXPECT_EQ(shotLine(QLatin1String(r.kind), b, QString::fromUtf8(r.text)), QByteArray(r.want)) << r.kind;
}
