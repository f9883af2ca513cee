// The main window's small widgets: the collapsible section's arrow and
// signal, the size combo's width, and the drop hint's states and repaints.
#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/drop_hint.h"
#include "app/section.h"
#include "app/size_combo.h"
#include "tests/app/shown_text.h"

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            paints++;
        // Returning false passes the event on to the widget, so counting does not suppress the
        // painting that is being counted.
        return false;
    }
};

// Handling one event can post another, such as a layout request that leads to a repaint, so
// several passes are made before a test looks at visibility or paint counts. Nothing here waits,
// so work due later on a timer is not covered.
void settle()
{
    for (int i = 0; i < 3; i++)
        QApplication::processEvents();
}

void setUp(DropHint &hint)
{
    // The first text is the title expected at rest, the third the title expected while active. The
    // tests compare against these literals, so both have to change together.
    hint.setTexts(QStringLiteral("Drop here"), QStringLiteral("or"), QStringLiteral("Release"), QStringLiteral("Open"));
}

void showNow(DropHint &hint)
{
    // The outline test leaves out 40 px at each end of an edge, so a much smaller size would leave
    // it few or no pixels to sample.
    hint.resize(480, 320);
    hint.show();
    settle();
}

}  // namespace

TEST(app_small_widgets, SectionArrowFollowsLayoutDirection)
{
    Section s;
    // Only the closed arrow is expected to point sideways, so the section has to be closed for a
    // direction change to show.
    s.setOpen(false);
    EXPECT_EQ(s.header()->arrowType(), Qt::RightArrow);
    s.setLayoutDirection(Qt::RightToLeft);
    EXPECT_EQ(s.header()->arrowType(), Qt::LeftArrow);
    EXPECT_FALSE(s.isOpen()) << "a direction change neither opens nor closes";
    s.setLayoutDirection(Qt::LeftToRight);
    EXPECT_EQ(s.header()->arrowType(), Qt::RightArrow);
    s.setOpen(true);
    EXPECT_EQ(s.header()->arrowType(), Qt::DownArrow);
}

TEST(app_small_widgets, SectionTogglesOnClicksOnly)
{
    Section s;
    s.setSummary(QStringLiteral("summary"));
    QList<bool> emitted;
    QObject::connect(&s, &Section::toggled, &s, [&](bool open) { emitted << open; });
    s.setOpen(true);   // already open
    s.setOpen(false);
    s.setOpen(false);  // already closed
    // Of the three setOpen calls only the middle one changes the state, and even that one must not
    // emit: the signal reports clicks, not calls from code.
    EXPECT_TRUE(emitted.isEmpty());
    // The section itself is not shown in this test, so isVisible() would be false for both
    // children. isVisibleTo() asks whether they would appear if the section did.
    EXPECT_TRUE(s.summary()->isVisibleTo(&s));
    EXPECT_FALSE(s.form()->parentWidget()->isVisibleTo(&s));

    s.header()->click();
    s.header()->click();
    // The section was closed before the clicks, so the first one reports true and the second
    // false.
    EXPECT_EQ(emitted, (QList<bool>{true, false}));
    EXPECT_FALSE(s.isOpen());
}

// The summary names files (a LUT) as they are called: a name that looks like
// markup is shown as written.
TEST(app_small_widgets, SectionSummaryShowsNamesAsWritten)
{
    // Besides complete tags, the list has an entity that must not turn into "<" and a tag that is
    // left unclosed.
    const char *const summaries[] = {
        "Rec.709",
        "+0.50 EV \u00b7 <b>grade</b>.cube",
        "<img src=look.png>.cube",
        "a &lt; b.cube",
        "<i>night",
    };
    Section s;
    s.setOpen(false);
    for (const char *text : summaries) {
        s.setSummary(QString::fromUtf8(text));
        EXPECT_EQ(shownText(s.summary()), QString::fromUtf8(text)) << text;
    }
}

TEST(app_small_widgets, SectionSeparatorIsADisabledFullRow)
{
    Section s;
    // An ordinary row goes in first, so the separator is expected at row 1 and appending can be
    // told from inserting at the top.
    s.form()->addRow(QStringLiteral("a"), new QComboBox);
    QFrame *line = s.addSeparator();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->frameShape(), QFrame::HLine);
    EXPECT_EQ(line->frameShadow(), QFrame::Plain);
    EXPECT_FALSE(line->isEnabled());
    int row = -1;
    QFormLayout::ItemRole role;
    s.form()->getWidgetPosition(line, &row, &role);
    EXPECT_EQ(row, 1);
    // The spanning role means that the line runs across both the label and the field column.
    EXPECT_EQ(role, QFormLayout::SpanningRole);
}

// The width hints grow by the widest secondary text plus 16 px, and not at
// all while no item has one.
TEST(app_small_widgets, SizeComboWidthHint)
{
    struct Case {
        const char *name;
        QStringList secondary;  // per item; empty = none
    };
    const Case cases[] = {
        {"none", {QString(), QString()}},
        {"one", {QString(), QStringLiteral("12.3 GB")}},
        {"widest wins", {QStringLiteral("1 MB"), QStringLiteral("123,456.7 GB"), QStringLiteral("9 GB")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SizeCombo sized;
        // The plain combo gets the same items and serves as the baseline, so the style's own share
        // of the size cancels out and only the added width is compared.
        QComboBox plain;
        // Stays at -1 while no item has a secondary text, which keeps that case apart from a
        // measured width.
        int widest = -1;
        for (int i = 0; i < c.secondary.size(); i++) {
            const QString text = QStringLiteral("3840 × 2160 (%1)").arg(i);
            sized.addItem(text);
            plain.addItem(text);
            if (!c.secondary[i].isEmpty()) {
                sized.setItemData(i, c.secondary[i], SizeCombo::SecondaryRole);
                // Measured with the combo's own font, because the pixel width differs between
                // platforms and cannot be written into the table.
                widest = qMax(widest, QFontMetrics(sized.font()).horizontalAdvance(c.secondary[i]));
            }
        }
        // If the widest text measures 80 px the extra is 96. With no secondary text it is 0, not
        // 16.
        const int extra = widest < 0 ? 0 : widest + 16;
        EXPECT_EQ(sized.extraWidth(), extra);
        EXPECT_EQ(sized.sizeHint(), plain.sizeHint() + QSize(extra, 0));
        EXPECT_EQ(sized.minimumSizeHint(), plain.minimumSizeHint() + QSize(extra, 0));
    }
}

TEST(app_small_widgets, DropHintActiveShowsOnlyIconAndActiveTitle)
{
    DropHint hint;
    setUp(hint);
    showNow(hint);
    // Labels are told apart by their place among the hint's children, so a label added ahead of
    // them would shift the indexes. The title is looked up again on each call because its text
    // changes with the state.
    const auto title = [&] { return hint.findChildren<QLabel *>().at(0)->text(); };
    auto *subtitle = hint.findChildren<QLabel *>().at(1);
    auto *button = hint.findChild<QPushButton *>();
    EXPECT_EQ(title(), QStringLiteral("Drop here"));
    EXPECT_TRUE(subtitle->isVisible());
    EXPECT_TRUE(button->isVisible());
    hint.setActive(true);
    EXPECT_EQ(title(), QStringLiteral("Release"));
    EXPECT_FALSE(subtitle->isVisible());
    EXPECT_FALSE(button->isVisible());
    hint.setActive(false);
    EXPECT_EQ(title(), QStringLiteral("Drop here"));
    EXPECT_TRUE(button->isVisible());
}

TEST(app_small_widgets, DropHintSetActiveTwiceRepaintsOnce)
{
    DropHint hint;
    setUp(hint);
    showNow(hint);
    PaintCounter counter;
    // Installed after the hint has been shown and settled, so the paints caused by showing it are
    // not counted.
    hint.installEventFilter(&counter);
    hint.setActive(true);
    // Qt merges pending updates of a widget into one paint. Without settling between the two
    // calls, a needless second update would vanish into the first and the count would still be 1.
    settle();
    hint.setActive(true);
    settle();
    EXPECT_EQ(counter.paints, 1);
}

// The two states differ on the dashed frame 12 px inside the edges and agree
// outside it, where nothing is drawn.
TEST(app_small_widgets, DropHintStatesDifferOnTheOutline)
{
    DropHint hint;
    setUp(hint);
    QPalette pal = hint.palette();
    // Two clearly different colours are set here, as those of the platform's theme might be too
    // alike to tell the states apart.
    pal.setColor(QPalette::Highlight, QColor(0, 120, 215));
    pal.setColor(QPalette::Mid, QColor(160, 160, 160));
    hint.setPalette(pal);
    showNow(hint);
    const QImage idle = hint.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    hint.setActive(true);
    settle();
    const QImage active = hint.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // The loops take their bounds from the idle image but read both, so equal sizes are a
    // precondition for going on.
    ASSERT_EQ(idle.size(), active.size());

    int onFrame = 0, onFrameDiffer = 0;
    for (int x = 40; x < idle.width() - 40; x++) {
        // Row 12 and its mirror image: at a height of 320 the second is row 307, which is 12 px
        // from the last row, 319.
        for (int y : {12, idle.height() - 13}) {
            onFrame++;
            onFrameDiffer += idle.pixel(x, y) != active.pixel(x, y);
        }
    }
    for (int y = 40; y < idle.height() - 40; y++) {
        onFrame++;
        onFrameDiffer += idle.pixel(12, y) != active.pixel(12, y);
    }
    // Pixels in the gaps between dashes may be equal in both states, so more than half is enough.
    // An image of 480 x 320 gives 2 x 400 + 240 = 1040 samples, of which at least 521 must differ.
    EXPECT_GT(onFrameDiffer, onFrame / 2) << onFrameDiffer << " of " << onFrame;

    int outsideDiffer = 0;
    for (int x = 0; x < idle.width(); x++)
        for (int y : {0, 4, idle.height() - 5})
            outsideDiffer += idle.pixel(x, y) != active.pixel(x, y);
    EXPECT_EQ(outsideDiffer, 0);
}
