// The widget-text dump and the text-fit check on widget trees built here
// (offscreen platform, DejaVu Sans).
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <gtest/gtest.h>

#include "tests/app/qt_print.h"

#include "app/widget_texts.h"

namespace {

// Measures with the widget's own font, so the widths the tests expect follow whatever font the
// widget resolved and no pixel number is written down.
int advance(QWidget *w, const QString &text)
{
    return QFontMetrics(w->font()).horizontalAdvance(text);
}

// The label belongs to root, which deletes it. No layout runs in these tests, so the geometry set
// here is the size the check sees, and a caller can ask for width 0 on purpose.
QLabel *labelAt(QWidget *root, const QString &text, int width, int height = 30)
{
    auto *l = new QLabel(text, root);
    l->setGeometry(0, 0, width, height);
    return l;
}

}  // namespace

// QFontInfo tells which font was really matched, not which one was asked for, so a silent fallback
// to another family shows up here. The style metrics used further down depend on it.
TEST(app_widget_text, FontIsPinned)
{
    EXPECT_EQ(QFontInfo(QApplication::font()).family(), QStringLiteral("DejaVu Sans"));
}

// With no children only the two window lines are left: the title, then the direction. The
// direction is read at each call, so switching the same widget to right-to-left changes the second
// line alone.
TEST(app_widget_text, DumpWindowWithoutChildren)
{
    QWidget w;
    w.setWindowTitle(QStringLiteral("Window"));
    EXPECT_EQ(dumpWidgetTexts(&w), QStringList({QStringLiteral("title Window"), QStringLiteral("dir ltr")}));
    w.setLayoutDirection(Qt::RightToLeft);
    EXPECT_EQ(dumpWidgetTexts(&w), QStringList({QStringLiteral("title Window"), QStringLiteral("dir rtl")}));
}

// The children are visited depth first in the order they were created, so the contents of frame
// come between the empty label and the check box. Each kind of widget has its own prefix, and both
// push buttons and check boxes use "button".
TEST(app_widget_text, DumpKindsInTreeOrder)
{
    QWidget w;
    w.setWindowTitle(QStringLiteral("T"));
    // An empty label still gets a line, which is the prefix with nothing after its space.
    new QLabel(QString(), &w);
    // A plain QWidget gives no line of its own, but the walk goes on into its children.
    auto *frame = new QWidget(&w);
    new QLabel(QStringLiteral("inner"), frame);
    new QPushButton(QStringLiteral("Convert"), frame);
    new QCheckBox(QStringLiteral("HDR"), &w);
    auto *combo = new QComboBox(&w);
    combo->addItems({QStringLiteral("H.264"), QStringLiteral("HEVC")});
    // A combo box without items is listed too, as a bare "combo ", unlike an empty list.
    new QComboBox(&w);
    new QGroupBox(QStringLiteral("Output"), &w);
    auto *spin = new QSpinBox(&w);
    // The range has to come before the value: a spin box stops at 99 by default, and 100 would be
    // cut to that. The dump then shows prefix, value and suffix together as "n=100 Mbit/s".
    spin->setRange(0, 500);
    spin->setPrefix(QStringLiteral("n="));
    spin->setSuffix(QStringLiteral(" Mbit/s"));
    spin->setValue(100);
    // The dump includes hidden widgets, whereas checkTextFit skips them.
    auto *hidden = new QLabel(QStringLiteral("hidden one"), &w);
    hidden->hide();
    auto *list = new QListWidget(&w);
    for (int i = 1; i <= 3; i++) {
        // Each item gives one line, its text and its tool tip joined by " ## ". For i = 1 that is
        // "item clip1.lirvo ## /data/clip1.lirvo".
        auto *item = new QListWidgetItem(QStringLiteral("clip%1.lirvo").arg(i), list);
        item->setToolTip(QStringLiteral("/data/clip%1.lirvo").arg(i));
    }
    new QListWidget(&w);  // empty: nothing
    auto *menu = new QMenu(QStringLiteral("Help"), &w);
    menu->addAction(QStringLiteral("About"));
    // A separator is an action with an empty text, so it leaves an empty entry between two bars:
    // "About |  | Log".
    menu->addSeparator();
    menu->addAction(QStringLiteral("Log"));
    // A menu without a title gives no line at all, even though it holds an action; the expected
    // list therefore ends with the Help menu.
    auto *untitled = new QMenu(&w);
    untitled->addAction(QStringLiteral("Remove from queue"));

    const QStringList expected = {
        QStringLiteral("title T"),
        QStringLiteral("dir ltr"),
        QStringLiteral("label "),
        QStringLiteral("label inner"),
        QStringLiteral("button Convert"),
        QStringLiteral("button HDR"),
        QStringLiteral("combo H.264 | HEVC"),
        QStringLiteral("combo "),
        QStringLiteral("group Output"),
        QStringLiteral("spin n=100 Mbit/s"),
        QStringLiteral("label hidden one"),
        QStringLiteral("item clip1.lirvo ## /data/clip1.lirvo"),
        QStringLiteral("item clip2.lirvo ## /data/clip2.lirvo"),
        QStringLiteral("item clip3.lirvo ## /data/clip3.lirvo"),
        QStringLiteral("menu Help: About |  | Log"),
    };
    EXPECT_EQ(dumpWidgetTexts(&w), expected) << dumpWidgetTexts(&w).join('\n').toStdString();
}

// A line feed inside a text is written as a backslash and an n, which keeps one entry on one line,
// while a tab passes through unchanged. List items are the exception and keep the real line feed.
TEST(app_widget_text, DumpLineFeedsTabsAndLongTexts)
{
    QWidget w;
    // Ten thousand characters must come out uncut: the dump has no length limit such as the one in
    // the problem lines of checkTextFit.
    const QString longText = QString(10000, QLatin1Char('w'));
    new QLabel(QStringLiteral("two\nlines\tand a tab"), &w);
    auto *b = new QPushButton(&w);
    b->setText(QStringLiteral("a\nb"));
    auto *g = new QGroupBox(QStringLiteral("g\nh"), &w);
    // The combo box is a child of the group box, so its line follows the group's and comes before
    // the menu's, although both are created in the same function.
    auto *c = new QComboBox(g);
    c->addItems({QStringLiteral("x\ny"), longText});
    auto *m = new QMenu(QStringLiteral("m\nn"), &w);
    m->addAction(QStringLiteral("p\nq"));
    auto *list = new QListWidget(&w);
    auto *item = new QListWidgetItem(QStringLiteral("item\ntext"), list);
    item->setToolTip(QStringLiteral("tip"));

    const QStringList lines = dumpWidgetTexts(&w);
    const QStringList expected = {
        QStringLiteral("title "),
        QStringLiteral("dir ltr"),
        QStringLiteral("label two\\nlines\tand a tab"),
        QStringLiteral("button a\\nb"),
        QStringLiteral("group g\\nh"),
        QStringLiteral("combo x\\ny | ") + longText,
        QStringLiteral("menu m\\nn: p\\nq"),
        QStringLiteral("item item\ntext ## tip"),  // list items keep their line feeds
    };
    EXPECT_EQ(lines, expected);
}

// Pins the boundary: a width equal to the need fits, one pixel less is a problem. The message
// gives the needed width after "нужно" and the present one after "есть"; if the text needed 80
// pixels, the short row would report 80 and 79.
TEST(app_widget_text, LabelFitsExactlyOrOnePixelShort)
{
    QWidget root;
    const QString text = QStringLiteral("Convert all");
    // The probe exists only to lend its font; its width of 10 plays no part in the result.
    // Deleting it also takes it out of root, so root does not delete it again.
    QLabel *probe = labelAt(&root, text, 10);
    const int needed = advance(probe, text);
    delete probe;
    struct Row {
        const char *name;
        int width;
        QStringList problems;
    };
    const Row rows[] = {
        {"exact", needed, {}},
        {"wider", needed + 5, {}},
        {"one pixel short", needed - 1,
         {QStringLiteral("label «Convert all»: нужно %1, есть %2").arg(needed).arg(needed - 1)}},
    };
    // Each row gets a fresh window, so exactly one measurement is expected. That line is written
    // whether or not the text fits: kind, text, need and width, separated by tabs.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QWidget w;
        labelAt(&w, text, row.width);
        QStringList measured;
        EXPECT_EQ(checkTextFit(&w, &measured), row.problems);
        EXPECT_EQ(measured, QStringList{QStringLiteral("label\tConvert all\t%1\t%2").arg(needed).arg(row.width)});
    }
}

// Two rules at once: the need is that of the longest line, not of the whole string, and it is
// compared with the width inside the margins. The line feed turns into a space in the problem and
// into a backslash and an n in the measurement.
TEST(app_widget_text, LabelMeasuredByContentsAndLongestLine)
{
    QWidget w;
    const QString text = QStringLiteral("short\na much longer line");
    QLabel *l = labelAt(&w, text, 400, 60);
    // The margins take 10 pixels on each side, so a label of needed + 19 leaves needed - 1 for the
    // text.
    l->setContentsMargins(10, 0, 10, 0);
    const int needed = advance(l, QStringLiteral("a much longer line"));
    l->resize(needed + 19, 60);  // contents one pixel short
    QStringList measured;
    const QStringList problems = checkTextFit(&w, &measured);
    EXPECT_EQ(problems, QStringList{QStringLiteral("label «short a much longer line»: нужно %1, есть %2")
                                        .arg(needed)
                                        .arg(needed - 1)});
    EXPECT_EQ(measured, QStringList{QStringLiteral("label\tshort\\na much longer line\t%1\t%2").arg(needed).arg(needed - 1)});
}

// A wrapped label can always break its lines to suit the width, so here the two numbers in the
// message are heights: the height the text takes at the label's width against the height it has.
TEST(app_widget_text, WordWrappedLabelComparesHeights)
{
    QWidget w;
    const QString text = QStringLiteral("A word-wrapped label with a text that takes several lines at this width");
    QLabel *l = labelAt(&w, text, 120, 10);
    l->setWordWrap(true);
    const int needed = l->heightForWidth(120);
    // Without this the label of height 10 might be tall enough and the expected problem would not
    // arise.
    ASSERT_GT(needed, 10);
    QStringList measured;
    // The text has 71 characters, so the message shows just the first 60.
    EXPECT_EQ(checkTextFit(&w, &measured),
              QStringList{QStringLiteral("label «%1»: нужно %2, есть 10").arg(text.left(60)).arg(needed)});
    // A height equal to the need passes. The null pointer shows that a caller may leave out the
    // measurements.
    l->resize(120, needed);
    EXPECT_TRUE(checkTextFit(&w, nullptr).isEmpty());
}

// A text of 61 characters is one over the limit of 60 in problem lines. The cut adds no mark for
// the missing character, and the measurement keeps all 61.
TEST(app_widget_text, LongTextCutInProblemKeptInMeasurement)
{
    QWidget w;
    const QString text = QStringLiteral("0123456789012345678901234567890123456789012345678901234567890");
    ASSERT_EQ(text.size(), 61);
    labelAt(&w, text, 20);
    QStringList measured;
    const QStringList problems = checkTextFit(&w, &measured);
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems[0].startsWith(QStringLiteral("label «") + text.left(60) + QStringLiteral("»: нужно ")));
    ASSERT_EQ(measured.size(), 1);
    EXPECT_TRUE(measured[0].startsWith(QStringLiteral("label\t") + text + QLatin1Char('\t')));

    // 10,000 characters with tabs and line feeds: one line each, no crash.
    QWidget big;
    QString huge;
    // Nine characters repeated 1000 times make 9000, with a tab and a line feed in each repeat.
    // Both output lines must still be free of line feeds, because the reports are split on them.
    for (int i = 0; i < 1000; i++)
        huge += QStringLiteral("abc\tdef\ng");
    labelAt(&big, huge, 50);
    measured.clear();
    const QStringList bigProblems = checkTextFit(&big, &measured);
    ASSERT_EQ(bigProblems.size(), 1);
    EXPECT_FALSE(bigProblems[0].contains(QLatin1Char('\n')));
    ASSERT_EQ(measured.size(), 1);
    EXPECT_FALSE(measured[0].contains(QLatin1Char('\n')));
}

// Each widget here would be too narrow for its text or has nothing to measure, and is passed over
// for a reason of its own. Skipping means no measurement either, so both lists stay empty. The
// window is not shown, as in the tests above that do find problems, so only an explicit hide()
// counts as hidden.
TEST(app_widget_text, SkippedWidgetsGiveNoLines)
{
    QWidget w;
    // The tags make Qt treat the text as rich by itself; the next label has no tags and is rich
    // only by its format.
    labelAt(&w, QStringLiteral("<b>rich</b> text that is far too wide"), 5);
    QLabel *forcedRich = labelAt(&w, QStringLiteral("plain but rich format"), 5);
    forcedRich->setTextFormat(Qt::RichText);
    labelAt(&w, QString(), 0);
    labelAt(&w, QString(), 5);
    QLabel *hidden = labelAt(&w, QStringLiteral("hidden and too wide"), 5);
    hidden->hide();
    labelAt(&w, QStringLiteral("no width at all"), 0);
    QLabel *ignored = labelAt(&w, QStringLiteral("ignored policy and too wide"), 5);
    ignored->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *emptyButton = new QPushButton(&w);
    emptyButton->setGeometry(0, 0, 2, 20);
    // The label inside is not hidden itself; the hidden parent is enough to skip it.
    auto *inHidden = new QWidget(&w);
    inHidden->hide();
    labelAt(inHidden, QStringLiteral("inside a hidden parent"), 5);
    QStringList measured;
    EXPECT_TRUE(checkTextFit(&w, &measured).isEmpty());
    EXPECT_TRUE(measured.isEmpty()) << measured.join('\n').toStdString();
}

// Each kind has its own need: a button its size hint, a combo box the style's size around its
// widest item, a group box its title plus 16 pixels. One of each is made a pixel too narrow,
// beside a button and a combo box that just fit.
TEST(app_widget_text, ButtonsCombosAndGroups)
{
    QWidget w;
    auto *button = new QPushButton(QStringLiteral("Choose folder…"), &w);
    const int buttonNeeded = button->sizeHint().width();
    button->setGeometry(0, 0, buttonNeeded - 1, 30);
    auto *fits = new QPushButton(QStringLiteral("OK"), &w);
    fits->setGeometry(0, 40, fits->sizeHint().width(), 30);

    auto *combo = new QComboBox(&w);
    combo->addItems({QStringLiteral("aa"), QStringLiteral("wwww"), QStringLiteral("mmmm"), QStringLiteral("b")});
    QStyleOptionComboBox opt;
    opt.initFrom(combo);
    // initFrom fills only the general part of the option, so the fields special to combo boxes are
    // set by hand. The same option serves the empty combo box below.
    opt.editable = false;
    opt.frame = true;
    // "wwww" and "mmmm" are equally wide in DejaVu Sans; the first counts.
    const QFontMetrics fm(combo->font());
    const int widest = qMax(fm.horizontalAdvance(QStringLiteral("wwww")), fm.horizontalAdvance(QStringLiteral("mmmm")));
    // The comparison is strict, so on equal widths "wwww" is expected, the earlier item.
    const QString widestText = fm.horizontalAdvance(QStringLiteral("mmmm")) > fm.horizontalAdvance(QStringLiteral("wwww"))
                                   ? QStringLiteral("mmmm")
                                   : QStringLiteral("wwww");
    const int comboNeeded =
        combo->style()->sizeFromContents(QStyle::CT_ComboBox, &opt, QSize(widest, fm.height()), combo).width();
    combo->setGeometry(0, 80, comboNeeded - 1, 30);
    auto *emptyCombo = new QComboBox(&w);
    // Without items the text width is 0, yet the frame and the arrow still take room. The box gets
    // exactly that width, so it is measured but is no problem.
    const int emptyNeeded =
        emptyCombo->style()->sizeFromContents(QStyle::CT_ComboBox, &opt, QSize(0, fm.height()), emptyCombo).width();
    emptyCombo->setGeometry(0, 120, emptyNeeded, 30);

    auto *group = new QGroupBox(QStringLiteral("Output"), &w);
    const int groupNeeded = advance(group, QStringLiteral("Output")) + 16;
    group->setGeometry(0, 160, groupNeeded - 1, 50);

    QStringList measured;
    const QStringList problems = checkTextFit(&w, &measured);
    const QStringList expected = {
        QStringLiteral("button «Choose folder…»: нужно %1, есть %2").arg(buttonNeeded).arg(buttonNeeded - 1),
        QStringLiteral("combo «%1»: нужно %2, есть %3").arg(widestText).arg(comboNeeded).arg(comboNeeded - 1),
        QStringLiteral("group «Output»: нужно %1, есть %2").arg(groupNeeded).arg(groupNeeded - 1),
    };
    EXPECT_EQ(problems, expected);
    // Five measurements against three problems: the widgets that fit are at index 1 and 3.
    ASSERT_EQ(measured.size(), 5) << measured.join('\n').toStdString();
    // One arg() call fills both places, since it replaces every occurrence of %1; need and width
    // are equal here.
    EXPECT_EQ(measured[1], QStringLiteral("button\tOK\t%1\t%1").arg(fits->sizeHint().width()));
    EXPECT_EQ(measured[3], QStringLiteral("combo\t\t%1\t%1").arg(emptyNeeded));
}

// The plain report writes problems only, each with the language in front; the counted one writes
// the same problems and then a measurement for each widget, fitting or not.
TEST(app_widget_text, ReportsWriteProblemsThenMeasurements)
{
    QWidget w;
    labelAt(&w, QStringLiteral("fits"), 200);
    labelAt(&w, QStringLiteral("too long for it"), 10);
    labelAt(&w, QStringLiteral("fits too"), 200);
    auto *b = new QPushButton(QStringLiteral("Cancel all"), &w);
    b->setGeometry(0, 0, 5, 30);
    w.show();

    QBuffer plain;
    plain.open(QIODevice::WriteOnly);
    reportTextFit(&w, &plain, QStringLiteral("de"));
    const QStringList plainLines = QString::fromUtf8(plain.data()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(plainLines.size(), 2);
    EXPECT_TRUE(plainLines[0].startsWith(QStringLiteral("de: label «too long for it»: нужно ")));
    EXPECT_TRUE(plainLines[1].startsWith(QStringLiteral("de: button «Cancel all»: нужно ")));
    EXPECT_TRUE(plain.data().endsWith('\n'));

    QBuffer counted;
    counted.open(QIODevice::WriteOnly);
    // Starts at 5 to show that the two problems are added to the caller's count and do not replace
    // it.
    int problems = 5;
    reportTextFitCounted(&w, &counted, problems, QStringLiteral("ar"));
    EXPECT_EQ(problems, 7);
    const QStringList lines = QString::fromUtf8(counted.data()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Two problem lines and four measurements, three labels and one button.
    ASSERT_EQ(lines.size(), 6) << lines.join('\n').toStdString();
    // mid(4) drops "de: ", so what follows the language must be the same in both reports.
    EXPECT_EQ(lines.mid(0, 2), QStringList({QStringLiteral("ar: ") + plainLines[0].mid(4), QStringLiteral("ar: ") + plainLines[1].mid(4)}));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("w ar\tlabel\tfits\t")));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("w ar\tlabel\ttoo long for it\t")));
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("w ar\tlabel\tfits too\t")));
    EXPECT_TRUE(lines[5].startsWith(QStringLiteral("w ar\tbutton\tCancel all\t")));
}
