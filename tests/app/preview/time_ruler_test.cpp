// The time ruler on Qt's offscreen platform: tooltips and mouse through real
// events, marks and colours read back from QWidget::grab.
#include "app/preview/time_ruler.h"

#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace {

const QColor kChecked(76, 160, 96), kGrey(78, 78, 82), kDamaged(245, 168, 48), kDropped(200, 58, 48);

// A 600 x 60 ruler, shown.
struct Ruler {
    TimeRuler r;
    Ruler(int w = 600, int h = 60)
    {
        r.resize(w, h);
        r.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&r));
    }
    double bandY() const { return r.height() - 10; }
    double x(double t, double duration) const { return 10 + (r.width() - 20) * t / duration; }
    QColor at(const QImage &img, double x) const { return img.pixelColor(int(x), int(bandY()) + 3); }
    // Sends a tooltip event at (x, y); the tooltip text afterwards, empty when hidden.
    QString tip(double x, double y, bool *accepted = nullptr)
    {
        const QPoint p{int(x), int(y)};
        QHelpEvent e(QEvent::ToolTip, p, r.mapToGlobal(p));
        EXPECT_TRUE(QApplication::sendEvent(&r, &e));
        if (accepted)
            *accepted = e.isAccepted();
        // A hidden tooltip goes away on Qt's timer: wait for that state.
        if (!e.isAccepted() && !QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 30000))
            return QStringLiteral("still shown");
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }
};

// Frame numbers 0 1 2 3 5 6 7 8 12 13 (one frame dropped before index 4,
// three before index 8), times = number / 10 s, duration 1.4 s.
void gappyFrames(TimeRuler &r)
{
    const QList<qint64> numbers = {0, 1, 2, 3, 5, 6, 7, 8, 12, 13};
    QList<double> times;
    for (qint64 n : numbers)
        times << n / 10.0;
    r.setFrames(times, numbers, 1.4);
    r.setRange(0, 9);
}

void evenFrames(TimeRuler &r, int count, double fps)
{
    QList<double> times;
    QList<qint64> numbers;
    for (int i = 0; i < count; ++i) {
        times << i / fps;
        numbers << i;
    }
    r.setFrames(times, numbers, count / fps);
    r.setRange(0, count - 1);
}

}  // namespace

TEST(time_ruler, Tooltips)
{
    Ruler w;
    gappyFrames(w.r);
    w.r.markDamaged(3, 0, 0);
    const double y = w.bandY() + 2, d = 1.4;
    const QString status = "Frame status: green is OK, orange is damaged, red is dropped, grey is not checked";
    EXPECT_EQ(w.tip(w.x(0.45, d), y), "Dropped frame");           // the middle of the one missing frame
    EXPECT_EQ(w.tip(w.x(1.0, d), y), "Dropped frames: 3");        // inside the gap of three
    EXPECT_EQ(w.tip(w.x(0.35, d), y), "Damaged frame 4");
    w.r.markDamaged(3, 2, 12);
    EXPECT_EQ(w.tip(w.x(0.35, d), y), "Damaged frame 4 (2 of 12 slices)");
    EXPECT_EQ(w.tip(w.x(0.15, d), y), status);
    EXPECT_EQ(w.tip(w.x(0.15, d), w.bandY() - 3), status);  // 3 px above the band still counts
    bool accepted = true;
    EXPECT_EQ(w.tip(w.x(0.15, d), 5, &accepted), QString());  // over the labels
    EXPECT_FALSE(accepted);
    EXPECT_EQ(w.tip(597, y, &accepted), QString());  // right of the band
    EXPECT_FALSE(accepted);
}

TEST(time_ruler, CheckedDamagedAndCounts)
{
    Ruler w;
    evenFrames(w.r, 10, 10);
    w.r.setValue(9);
    w.r.markDamaged(7, 1, 4);
    w.r.markDamaged(7, 2, 4);
    w.r.markDamaged(-1, 1, 1);
    w.r.markDamaged(10, 1, 1);
    EXPECT_EQ(w.r.damagedCount, 1);
    w.r.setChecked(5);
    QImage img = w.r.grab().toImage();
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(w.at(img, w.x(i / 10.0 + 0.05, 1.0)), i < 5 ? kChecked : i == 7 ? kDamaged : kGrey) << i;
    w.r.setChecked(20);
    img = w.r.grab().toImage();
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(w.at(img, w.x(i / 10.0 + 0.05, 1.0)), i == 7 ? kDamaged : kChecked) << i;
    w.r.setChecked(-3);
    img = w.r.grab().toImage();
    EXPECT_EQ(w.at(img, w.x(0.05, 1.0)), kGrey);

    w.r.markDamaged(3, 0, 0);
    w.r.markDamaged(9, 0, 0);
    EXPECT_EQ(w.r.damagedCount, 3);
    EXPECT_EQ(w.r.damagedList(2), "4, 8");
    EXPECT_EQ(w.r.damagedList(10), "4, 8, 10");
    EXPECT_EQ(w.r.damagedList(0), "");
    // New frames start over.
    evenFrames(w.r, 10, 10);
    EXPECT_EQ(w.r.damagedCount, 0);
    EXPECT_EQ(w.r.damagedList(5), "");
}

// All but the playhead is kept as a picture between paints: the playhead
// moves over it, and a new palette or the disabled state paints it anew.
TEST(time_ruler, KeptPictureFollowsPlayheadPaletteAndState)
{
    Ruler w;
    evenFrames(w.r, 10, 10);
    w.r.setValue(2);
    auto track = [&](const QImage &img, double t) {
        return img.pixelColor(int(w.x(t, 1.0)), w.r.height() - 12);
    };
    const QColor hl = w.r.palette().color(QPalette::Highlight);
    QImage img = w.r.grab().toImage();
    EXPECT_EQ(track(img, 0.1), hl);
    EXPECT_NE(track(img, 0.6), hl);
    w.r.setValue(8);
    img = w.r.grab().toImage();
    EXPECT_EQ(track(img, 0.6), hl);

    QPalette pal = w.r.palette();
    pal.setColor(QPalette::Base, QColor(10, 20, 30));
    w.r.setPalette(pal);
    w.r.setValue(2);
    img = w.r.grab().toImage();
    EXPECT_EQ(track(img, 0.6), QColor(10, 20, 30).lighter(160));
    EXPECT_EQ(track(img, 0.1), hl);

    w.r.setEnabled(false);
    img = w.r.grab().toImage();
    EXPECT_EQ(track(img, 0.1), pal.color(QPalette::Disabled, QPalette::WindowText));
}

TEST(time_ruler, DroppedFramesAreRed)
{
    Ruler w;
    gappyFrames(w.r);
    w.r.setValue(9);
    const QImage img = w.r.grab().toImage();
    const double d = 1.4;
    EXPECT_EQ(w.at(img, w.x(0.45, d)), kDropped);
    for (double t : {0.95, 1.05, 1.15})
        EXPECT_EQ(w.at(img, w.x(t, d)), kDropped) << t;
    EXPECT_EQ(w.at(img, w.x(0.55, d)), kGrey);
    EXPECT_EQ(w.at(img, w.x(0.35, d)), kGrey);
}

TEST(time_ruler, Labels)
{
    struct Case {
        double duration;
        QStringList expected;
        QString last;
    };
    const Case cases[] = {
        {95, {"0:00", "0:10", "1:30"}, "1:30"},
        {3900, {"0:00:00", "1:00:00"}, "1:00:00"},
        {0.8, {"0:00", "0:00.5"}, "0:00.5"},
    };
    Ruler w;
    for (const Case &c : cases) {
        w.r.setFrames({0, c.duration / 2}, {0, 1}, c.duration);
        QStringList texts;
        for (const auto &l : w.r.tickLabels())
            texts << l.second;
        for (const QString &e : c.expected)
            EXPECT_TRUE(texts.contains(e)) << c.duration << " " << texts.join(' ').toStdString();
        EXPECT_EQ(texts.last(), c.last) << c.duration;
        (void)w.r.grab();  // paints with these labels
    }
}

namespace {

// The columns of the label rows (above the ticks) that hold text, grouped
// into the labels' ink runs: columns at most 4 px apart belong to one label
// (the gaps inside a label are narrower, those between labels wider).
QList<QPair<int, int>> labelInk(const TimeRuler &r, const QImage &img)
{
    const QColor ground = img.pixelColor(img.width() / 2, img.height() - 1);
    const int rows = r.fontMetrics().height() + 2;
    QList<QPair<int, int>> runs;
    for (int x = 0; x < img.width(); ++x) {
        bool ink = false;
        for (int y = 0; y < rows && !ink; ++y)
            ink = img.pixelColor(x, y) != ground;
        if (!ink)
            continue;
        if (!runs.isEmpty() && x - runs.last().second <= 5)
            runs.last().second = x;
        else
            runs.append({x, x});
    }
    return runs;
}

}  // namespace

TEST(time_ruler, LabelsStayWholeInsideTheRuler)
{
    // The first label sits on the content's left end, 10 px from the
    // widget's edge, and a clip's end can fall on the right end: labels
    // wider than 20 px must move inwards instead of being cut, and must not
    // run into their neighbours (hour labels are the widest).
    struct Case {
        double duration;
        int width;
        QString first, last;
    };
    const Case cases[] = {
        {2.0, 600, "0:00", "0:02"},
        {95, 600, "0:00", "1:30"},
        {60, 600, "0:00", "1:00"},
        {7200, 600, "0:00:00", "2:00:00"},
        {7200, 200, "0:00:00", "2:00:00"},
        {7200, 541, "0:00:00", "2:00:00"},  // labels just a label's width apart
    };
    for (const Case &c : cases) {
        Ruler w(c.width);
        w.r.setFrames({0, c.duration / 2}, {0, 1}, c.duration);
        const auto labels = w.r.tickLabels();
        ASSERT_FALSE(labels.isEmpty());
        ASSERT_EQ(labels.first().second, c.first);
        ASSERT_EQ(labels.last().second, c.last);
        const QImage img = w.r.grab().toImage();
        const auto ink = labelInk(w.r, img);
        ASSERT_FALSE(ink.isEmpty()) << c.duration;
        const QFontMetrics fm = w.r.fontMetrics();
        auto inkWidth = [](const QPair<int, int> &run) { return run.second - run.first + 1; };
        // Whole: the first and the last label drawn are as wide as a
        // label's own ink (a label too close to the end one is left out).
        int narrowest = INT_MAX, widest = 0;
        for (const auto &l : labels) {
            narrowest = std::min(narrowest, fm.tightBoundingRect(l.second).width());
            widest = std::max(widest, fm.tightBoundingRect(l.second).width());
        }
        EXPECT_GE(inkWidth(ink.first()), fm.tightBoundingRect(c.first).width() - 1)
            << c.duration << " " << c.width << " first from " << ink.first().first;
        EXPECT_GE(inkWidth(ink.last()), narrowest - 1)
            << c.duration << " " << c.width << " last to " << ink.last().second;
        // Apart: no run is wider than the widest label.
        for (const auto &run : ink)
            EXPECT_LE(inkWidth(run), widest + 1)
                << c.duration << " " << c.width << " run " << run.first << ".." << run.second;
    }
}

TEST(time_ruler, Mouse)
{
    Ruler w;
    gappyFrames(w.r);
    QSignalSpy pressed(&w.r, &QAbstractSlider::sliderPressed), released(&w.r, &QAbstractSlider::sliderReleased);
    const double d = 1.4;
    const int band = int(w.bandY()) + 2;
    // On the band above the gap of three: the frame after it, no dragging.
    QTest::mousePress(&w.r, Qt::LeftButton, {}, QPoint(int(w.x(1.0, d)), band));
    EXPECT_EQ(w.r.value(), 8);
    EXPECT_FALSE(w.r.isSliderDown());
    QTest::mouseRelease(&w.r, Qt::LeftButton, {}, QPoint(int(w.x(1.0, d)), band));
    EXPECT_EQ(pressed.count(), 0);
    // Above the band: the nearest frame, then dragging.
    QTest::mousePress(&w.r, Qt::LeftButton, {}, QPoint(int(w.x(0.58, d)), 20));
    EXPECT_EQ(w.r.value(), 5);  // times 0.5 and 0.6: 0.6 is nearer
    EXPECT_TRUE(w.r.isSliderDown());
    QTest::mouseMove(&w.r, QPoint(int(w.x(0.21, d)), 20));
    EXPECT_EQ(w.r.value(), 2);
    QTest::mouseMove(&w.r, QPoint(590, 20));
    EXPECT_EQ(w.r.value(), 9);
    QTest::mouseMove(&w.r, QPoint(0, 20));
    EXPECT_EQ(w.r.value(), 0);
    QTest::mouseRelease(&w.r, Qt::LeftButton, {}, QPoint(0, 20));
    EXPECT_FALSE(w.r.isSliderDown());
    EXPECT_EQ(pressed.count(), 1);
    EXPECT_EQ(released.count(), 1);
    // Disabled: nothing moves.
    w.r.setEnabled(false);
    QTest::mousePress(&w.r, Qt::LeftButton, {}, QPoint(300, 20));
    EXPECT_EQ(w.r.value(), 0);
    EXPECT_FALSE(w.r.isSliderDown());
}

TEST(time_ruler, ManyFramesThroughTheColumnCache)
{
    // 20,000 frames at 30 fps; frame number 10,000 is missing, frame index
    // 10,000 (just after the gap) and index 5,000 are damaged.
    Ruler w;
    QList<double> times;
    QList<qint64> numbers;
    for (int i = 0; i < 20000; ++i) {
        const qint64 n = i < 10000 ? i : i + 1;
        numbers << n;
        times << n / 30.0;
    }
    const double d = 20001 / 30.0;
    w.r.setFrames(times, numbers, d);
    w.r.setRange(0, 19999);
    w.r.setValue(19999);
    w.r.setChecked(2000);
    w.r.markDamaged(10000, 3, 8);
    w.r.markDamaged(5000, 0, 0);
    const QImage img = w.r.grab().toImage();
    EXPECT_EQ(w.r.markCacheBuilds(), 1);
    auto column = [&](double t) { return 10 + std::floor(580 * t / d) + 0.5; };
    EXPECT_EQ(w.at(img, column(10000 / 30.0)), kDropped);
    EXPECT_EQ(w.at(img, column(10001 / 30.0)), kDropped);  // shared by the gap and damaged frame 10,000
    EXPECT_EQ(w.at(img, column(5000 / 30.0)), kDamaged);
    EXPECT_EQ(w.at(img, column(1000 / 30.0)), kChecked);
    EXPECT_EQ(w.at(img, column(15000 / 30.0)), kGrey);
    // The same picture again without a rebuild; a change or a resize rebuilds.
    (void)w.r.grab();
    EXPECT_EQ(w.r.markCacheBuilds(), 1);
    w.r.setChecked(3000);
    (void)w.r.grab();
    EXPECT_EQ(w.r.markCacheBuilds(), 2);
    w.r.resize(500, 60);
    (void)w.r.grab();
    EXPECT_EQ(w.r.markCacheBuilds(), 3);
    // The tooltip over the shared column names the gap.
    w.r.resize(600, 60);
    EXPECT_EQ(w.tip(qRound(w.x(10000 / 30.0, d)), w.bandY() + 2), "Dropped frame");
}

TEST(time_ruler, SizeHints)
{
    TimeRuler r;
    const int fh = r.fontMetrics().height();
    EXPECT_EQ(r.sizeHint(), QSize(400, fh + 36));
    EXPECT_EQ(r.minimumSizeHint(), QSize(100, fh + 36));
    EXPECT_EQ(r.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(r.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(r.focusPolicy(), Qt::NoFocus);
}

TEST(time_ruler, BadInput)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *name;
        QList<double> times;
        QList<qint64> numbers;
        double duration;
    };
    const Case cases[] = {
        {"numbers shorter than times", {0, 0.1, 0.2, 0.3}, {0, 5}, 0.4},
        {"times out of order", {0, 0.3, 0.1, 0.2}, {0, 1, 2, 3}, 0.4},
        {"NaN time", {0, nan, 0.2}, {0, 1, 2}, 0.3},
        {"NaN duration", {0, 0.1}, {0, 1}, nan},
        {"endless duration", {0, 0.1}, {0, 1}, inf},
        {"zero duration", {0, 0.1}, {0, 1}, 0},
        {"negative duration", {0, 0.1}, {0, 1}, -5},
        {"empty", {}, {}, 10},
        {"numbers at the ends of their range", {0, 0.1, 0.2},
         {std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), 0}, 0.3},
        {"times far past the duration", {0, 1e300}, {0, 1000000000000}, 1},
    };
    for (int width : {600, 1}) {
        Ruler w(width, 60);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            w.r.setFrames(c.times, c.numbers, c.duration);
            w.r.setRange(0, std::max<int>(0, c.times.size() - 1));
            w.r.markDamaged(int(c.times.size()), 1, 1);
            w.r.markDamaged(1, 1, 2);
            w.r.setChecked(1);
            for (int v = 0; v < c.times.size(); ++v) {
                w.r.setValue(v);
                (void)w.r.grab();
            }
            for (int x = 0; x < width; x += 7) {
                (void)w.tip(x, w.bandY() + 2);
                QTest::mousePress(&w.r, Qt::LeftButton, {}, QPoint(x, int(w.bandY()) + 2));
                QTest::mouseRelease(&w.r, Qt::LeftButton, {}, QPoint(x, int(w.bandY()) + 2));
            }
        }
    }
    // Out-of-order times leave the later frames without marks.
    Ruler w;
    w.r.setFrames({0, 0.5, 0.1}, {0, 1, 2}, 1.0);
    w.r.setValue(0);
    const QImage img = w.r.grab().toImage();
    EXPECT_EQ(w.at(img, w.x(0.75, 1.0)), kGrey);    // frame 1 runs to the end of the ruler
    EXPECT_EQ(w.at(img, w.x(0.25, 1.0)), kGrey);
    // 100,000 frames in one pass.
    evenFrames(w.r, 100000, 25);
    w.r.setValue(50000);
    (void)w.r.grab();
    EXPECT_EQ(w.r.markCacheBuilds(), 1);
}
