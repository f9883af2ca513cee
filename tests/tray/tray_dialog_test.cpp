// Dialog units, the message box, controls and their colours, on the
// offscreen platform (tray_test_main.cpp); the process language is English.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <string>

#include "tests/tray/tray_test_util.h"
#include "tray/tray_ui.h"

namespace {

// Expected widget geometry goes through the same conversion as the kit's own.
// DialogUnitsToPixelsAndBack checks that conversion against fixed numbers, so the widget tests
// using this helper need no pixel sizes of a certain font.
QRect px_rect(const TrayDialogUnits &u, TrayRect du)
{
    const TrayRect r = tray_du_rect_to_px(u, du);
    return QRect(r.x, r.y, r.w, r.h);
}

bool same_rect(TrayRect a, TrayRect b)
{
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// ---- rules without widgets ----

TEST(tray_dialog, UnitsFromMetrics)
{
    // advance is the summed width of the 52 letters A-Z and a-z, and bw is their average rounded
    // to the nearest pixel, as (advance + 26) / 52: 389 gives 415 / 52 = 7 and 390 gives 416 / 52
    // = 8. The height passes through unchanged, except that zero becomes 1 so that later divisions
    // by a base size stay defined.
    struct Case {
        int advance, height, bw, bh;
    } cases[] = {
        {364, 15, 7, 15},  // 7.0
        {389, 15, 7, 15},  // 7.48 rounds down
        {390, 15, 8, 15},  // 7.5 rounds up
        {0, 0, 1, 1},      // never zero
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.advance);
        const TrayDialogUnits u = tray_units_of(c.advance, c.height);
        EXPECT_EQ(u.base_w_px, c.bw);
        EXPECT_EQ(u.base_h_px, c.bh);
    }
}

TEST(tray_dialog, DialogUnitsToPixelsAndBack)
{
    // A horizontal unit is a quarter of the base width and a vertical unit an eighth of the base
    // height: with this base 7/4 = 1.75 pixels in both directions, which leaves fractions to round
    // in nearly every case below.
    const TrayDialogUnits u{7, 14};
    struct {
        // a * b / c is rounded to the nearest whole number, halves away from zero: 14 * 7 / 4 =
        // 24.5 gives 25 and -2 * 7 / 4 = -3.5 gives -4. A negative divisor follows the same rule,
        // and a zero divisor gives 0 instead of a fault.
        int a, b, c, r;
    } muldiv[] = {{14, 7, 4, 25}, {1, 7, 4, 2}, {3, 7, 4, 5}, {-2, 7, 4, -4}, {-3, 7, 4, -5},
                  {5, 3, 0, 0}, {2, 7, -4, -4}};
    for (const auto &m : muldiv)
        EXPECT_EQ(tray_mul_div(m.a, m.b, m.c), m.r) << m.a << "*" << m.b << "/" << m.c;
    // 14 * 7 / 4 = 24.5 becomes 25, 12 * 14 / 8 is exactly 21, and 1 * 14 / 8 = 1.75 becomes 2.
    EXPECT_EQ(tray_du_to_px_x(u, 14), 25);
    EXPECT_EQ(tray_du_to_px_y(u, 12), 21);
    EXPECT_EQ(tray_du_to_px_y(u, 1), 2);
    // Edges mapped each: the width follows from the mapped right edge.
    EXPECT_TRUE(same_rect(tray_du_rect_to_px(u, {14, 12, 222, 16}), TrayRect{25, 21, 388, 28}));
    // In the case above the right edge 14 + 222 = 236 maps to 413, and 413 - 25 leaves 388;
    // mapping the width 222 alone would give 388.5 and so 389. Here the edges 1 and 2 map to 1.75
    // and 3.5, rounded to 2 and 4, which leaves a size of 2. Neighbouring rectangles that share an
    // edge in units therefore share it in pixels.
    EXPECT_TRUE(same_rect(tray_du_rect_to_px(u, {1, 1, 1, 1}), TrayRect{2, 2, 2, 2}));
    // Measured pixels to units: fractions count as a whole unit.
    struct {
        // The way back rounds up so that a control sized from measured text is never too narrow: 8
        // pixels are 8 * 4 / 7 = 4.57 units and count as 5. Both columns agree because 4/7 and
        // 8/14 are the same ratio. A negative size gives 0.
        int px, x_du, y_du;
    } back[] = {{0, 0, 0}, {1, 1, 1}, {7, 4, 4}, {8, 5, 5}, {14, 8, 8}, {15, 9, 9}, {28, 16, 16},
                {29, 17, 17}, {175, 100, 100}, {-3, 0, 0}};
    for (const auto &b : back) {
        SCOPED_TRACE(b.px);
        EXPECT_EQ(tray_px_to_du_x(u, b.px), b.x_du);
        EXPECT_EQ(tray_px_to_du_y(u, b.px), b.y_du);
    }
    // Mirroring measures from the other side: 438 - 326 - 94 = 18. Doing it twice gives the first
    // position back.
    EXPECT_EQ(tray_mirror_x(438, 326, 94), 18);
}

TEST(tray_dialog, MessageLayoutTable)
{
    // Sizes are in dialog units. A button is its text plus 16 wide, at least 54, and the row ends
    // at 240. In "wide texts" the second is 60 + 16 = 76 wide from 240 - 76 = 164, and the first
    // 50 + 16 = 66 wide from 164 - 4 - 66 = 94. The buttons start 26 below the message height and
    // the window is 48 taller than it: 8 gives 34 and 56.
    struct Case {
        const char *name;
        int msg_h, first_w, second_w;
        TrayRect first, second;
        int client_h;
    } cases[] = {
        {"two short buttons", 16, 10, 20, {128, 42, 54, 14}, {186, 42, 54, 14}, 64},
        {"wide texts", 8, 50, 60, {94, 34, 66, 14}, {164, 34, 76, 14}, 56},
        {"second at its minimum", 8, 40, 38, {126, 34, 56, 14}, {186, 34, 54, 14}, 56},
        {"one button", 16, 10, -1, {186, 42, 54, 14}, {0, 0, 0, 0}, 64},
        {"one wide button", 24, 70, -1, {154, 50, 86, 14}, {0, 0, 0, 0}, 72},
        {"empty message", 0, 0, 0, {128, 26, 54, 14}, {186, 26, 54, 14}, 48},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TrayMessageLayout l;
        tray_message_layout(c.msg_h, c.first_w, c.second_w, &l);
        EXPECT_TRUE(same_rect(l.message, TrayRect{14, 12, 222, c.msg_h}));
        EXPECT_TRUE(same_rect(l.first, c.first)) << l.first.x << "," << l.first.y << " " << l.first.w;
        EXPECT_TRUE(same_rect(l.second, c.second)) << l.second.x << "," << l.second.y << " " << l.second.w;
        // A negative text width means there is no second button. A width of 0 still makes one at
        // the minimum size, as in the "empty message" row.
        EXPECT_EQ(l.has_second, c.second_w >= 0);
        EXPECT_EQ(l.client_w, 250);
        EXPECT_EQ(l.client_h, c.client_h);
        // The last button ends at 240, the first 4 units left of the second.
        const TrayRect &last = l.has_second ? l.second : l.first;
        EXPECT_EQ(last.x + last.w, 240);
        if (l.has_second) {
            EXPECT_EQ(l.first.x + l.first.w + 4, l.second.x);
        }
    }
}

TEST(tray_dialog, ColourRuleTable)
{
    // The rows sit on both sides of each id range: 900 to 909 are lines, 1900 to 1919
    // descriptions, and 1099 is still a button's label while 1100 is not. These ranges apply to
    // statics only, so the list with id 901 keeps the base brush. The disabled grey wins over the
    // description grey, and button_disabled matters only for an id in the label range.
    struct Case {
        const char *name;
        TrayControlClass cls;
        int id;
        bool disabled, button_disabled;
        TrayBrush brush;
        uint32_t bg, text;
    } cases[] = {
        {"plain static", TRAY_STATIC, 921, false, false, TRAY_BRUSH_WINDOW, 0x232323, 0xE1E1E1},
        {"line 900", TRAY_STATIC, 900, false, false, TRAY_BRUSH_LINE, 0x404040, 0xE1E1E1},
        {"line 909", TRAY_STATIC, 909, false, false, TRAY_BRUSH_LINE, 0x404040, 0xE1E1E1},
        {"910 is no line", TRAY_STATIC, 910, false, false, TRAY_BRUSH_WINDOW, 0x232323, 0xE1E1E1},
        {"899 is no line", TRAY_STATIC, 899, false, false, TRAY_BRUSH_WINDOW, 0x232323, 0xE1E1E1},
        {"description 1900", TRAY_STATIC, 1900, false, false, TRAY_BRUSH_WINDOW, 0x232323, 0x969696},
        {"description 1919", TRAY_STATIC, 1919, false, false, TRAY_BRUSH_WINDOW, 0x232323, 0x969696},
        {"1920 is no description", TRAY_STATIC, 1920, false, false, TRAY_BRUSH_WINDOW, 0x232323, 0xE1E1E1},
        {"disabled description", TRAY_STATIC, 1903, true, false, TRAY_BRUSH_WINDOW, 0x232323, 0x696969},
        {"label of an enabled button", TRAY_STATIC, 1020, false, false, TRAY_BRUSH_WINDOW, 0x232323, 0xE1E1E1},
        {"label of a disabled button", TRAY_STATIC, 1020, false, true, TRAY_BRUSH_WINDOW, 0x232323, 0x696969},
        {"label 1099", TRAY_STATIC, 1099, false, true, TRAY_BRUSH_WINDOW, 0x232323, 0x696969},
        {"1100 is no label", TRAY_STATIC, 1100, false, true, TRAY_BRUSH_WINDOW, 0x232323, 0xE1E1E1},
        {"button", TRAY_BUTTON, 211, false, false, TRAY_BRUSH_WINDOW, 0x232323, 0xE1E1E1},
        {"disabled button", TRAY_BUTTON, 212, true, false, TRAY_BRUSH_WINDOW, 0x232323, 0x696969},
        {"default button", TRAY_DEFAULT_BUTTON, 1, false, false, TRAY_BRUSH_WINDOW, 0x232323, 0xE1E1E1},
        {"check box", TRAY_CHECK, 30, false, false, TRAY_BRUSH_WINDOW, 0x232323, 0xE1E1E1},
        {"radio", TRAY_RADIO, 20, true, false, TRAY_BRUSH_WINDOW, 0x232323, 0x696969},
        {"edit", TRAY_EDIT, 101, false, false, TRAY_BRUSH_BASE, 0x1B1B1B, 0xE1E1E1},
        {"list", TRAY_LIST, 210, false, false, TRAY_BRUSH_BASE, 0x1B1B1B, 0xE1E1E1},
        {"list with a line id", TRAY_LIST, 901, false, false, TRAY_BRUSH_BASE, 0x1B1B1B, 0xE1E1E1},
        {"disabled drop-down list", TRAY_COMBO, 230, true, false, TRAY_BRUSH_BASE, 0x1B1B1B, 0x696969},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TrayControlColours col = tray_control_colours(c.cls, c.id, c.disabled, c.button_disabled);
        EXPECT_EQ(col.brush, c.brush);
        EXPECT_EQ(col.background, c.bg);
        EXPECT_EQ(col.text, c.text);
    }
}

// ---- the kit ----

// A dialog as tray_dialog makes it, without running it.
struct TestDialog {
    // The members live as long as the test's own variable, and controls added to dlg become its
    // children, so they are deleted with it.
    QDialog dlg;
    TrayStyle style;
    TestDialog()
    {
        // The font goes on before the setup because the dialog units and the style's fonts follow
        // the font of the dialog.
        dlg.setFont(tray_dialog_font());
        tray_dialog_setup(&dlg, &style);
    }
    TrayDialogUnits units() const { return tray_dialog_units(&dlg); }
};

TEST(tray_dialog, UnitsComeFromTheFontActuallyUsed)
{
    TestDialog t;
    // The asked-for family is not installed here; fontconfig's substitute
    // gives the metrics.
    const QFontInfo info(t.dlg.font());
    // The expected numbers come from a font built with the resolved family name. Asking for the
    // dialog's family again would only repeat the same substitution and could not show which font
    // gave the metrics.
    QFont used(info.family());
    used.setPointSize(TRAY_FONT_POINTS);
    const QFontMetrics fm(used, &t.dlg);
    const TrayDialogUnits u = t.units();
    const int advance = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The same average over 52 letters as in UnitsFromMetrics, here with real metrics: adding 26,
    // half of 52, rounds to the nearest pixel.
    EXPECT_EQ(u.base_w_px, (advance + 26) / 52) << info.family().toStdString();
    EXPECT_EQ(u.base_h_px, fm.height());
    // Guards against a font without usable glyphs, for which the equalities above could hold with
    // tiny numbers.
    EXPECT_GT(u.base_w_px, 2);
    EXPECT_EQ(t.style.font, t.dlg.font());
    EXPECT_EQ(t.style.bold.weight(), QFont::DemiBold);
    EXPECT_EQ(t.style.bold.family(), t.style.font.family());
    EXPECT_EQ(t.style.window.color(), QColor(0x23, 0x23, 0x23));
    EXPECT_EQ(t.style.base.color(), QColor(0x1B, 0x1B, 0x1B));
    EXPECT_EQ(t.style.line.color(), QColor(0x40, 0x40, 0x40));
}

TEST(tray_dialog, MeasureTextRoundsFractionsUp)
{
    TestDialog t;
    const TrayDialogUnits u = t.units();
    const QFontMetrics fm(t.dlg.font(), &t.dlg);
    for (const char *s : {"i", "l", "W", "OK", "Disk settings…", "mmmmmmmmmmmmmmmmmmmmmmm"}) {
        SCOPED_TRACE(s);
        // The list holds a character outside ASCII, the ellipsis, so the bytes are decoded as
        // UTF-8.
        const QString text = QString::fromUtf8(s);
        // Starts at a value no measurement gives, so a height that was not written shows up in the
        // comparison below.
        int h = -1;
        const int w = tray_measure_text(&t.dlg, nullptr, text, 0, &h);
        const int px = fm.size(Qt::TextSingleLine, text).width();
        // The smallest whole number of units that covers the pixels.
        EXPECT_GE(w * u.base_w_px, 4 * px);
        // Together with the line above this pins w exactly. For 10 pixels and a base width of 7, w
        // is 6: 6 * 7 = 42 covers 4 * 10 = 40, while 5 * 7 = 35 does not.
        EXPECT_LT((w - 1) * u.base_w_px, 4 * px);
        // Eighths of the base height, rounded up. As the base height is the font's own height, one
        // line comes to 8 units: for 14 pixels (8 * 14 + 13) / 14 = 125 / 14 = 8.
        EXPECT_EQ(h, (8 * fm.height() + u.base_h_px - 1) / u.base_h_px);
    }
    // A semi-bold font is measured in its own metrics.
    const QString word = QStringLiteral("Folders on the disk");
    EXPECT_GE(tray_measure_text(&t.dlg, &t.style.bold, word, 0, nullptr),
              tray_measure_text(&t.dlg, nullptr, word, 0, nullptr));
    // Wrapped: as many lines as the width needs, never wider than it.
    const QString long_text = QString::fromUtf16(tray_text_in(TRAY_LANG_EN, TRAY_TEXT_LETTER_NOTE));
    int one_line_h = 0, wrapped_h = 0;
    // A wrap width of 0 means no wrapping, so this is the height of a single line.
    tray_measure_text(&t.dlg, nullptr, long_text, 0, &one_line_h);
    const int wrapped_w = tray_measure_text(&t.dlg, nullptr, long_text, 100, &wrapped_h);
    EXPECT_LE(wrapped_w, 100);
    // The text must need at least three lines at this width. One unit is allowed for rounding,
    // since the single line was rounded up before it is multiplied by three.
    EXPECT_GE(wrapped_h, 3 * one_line_h - 1);
    // Without a dialog there are no metrics: the width is 0, and the height is cleared as well
    // instead of keeping the value of the previous call.
    EXPECT_EQ(tray_measure_text(nullptr, nullptr, long_text, 0, &wrapped_h), 0);
    EXPECT_EQ(wrapped_h, 0);
}

struct BoxCase {
    const char *name;
    int text;
    int first;   // -1: the default "OK"
    int second;  // -1: none
};

TEST(tray_dialog, MessageBoxGeometryInDialogUnits)
{
    const BoxCase cases[] = {
        {"letter taken, two buttons", TRAY_TEXT_LETTER_BLOCKED, TRAY_TEXT_SETTINGS, TRAY_TEXT_CLOSE},
        {"OK and Close", TRAY_TEXT_LETTER_BLOCKED, -1, TRAY_TEXT_CLOSE},
        {"one line, one button", TRAY_TEXT_CANNOT_ADD, -1, -1},
        {"long message", TRAY_TEXT_REMOVE_ASK, TRAY_TEXT_REMOVE, TRAY_TEXT_CANCEL},
    };
    for (const BoxCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString message = tray_string(c.text);
        // A null string asks for the default here, "OK" for the first button and no button at all
        // for the second.
        const QString first = c.first >= 0 ? tray_string(c.first) : QString();
        const QString second = c.second >= 0 ? tray_string(c.second) : QString();
        // Set inside the callback and tested at the end: without it a box that never reached the
        // callback would leave the checks in it unnoticed.
        bool checked = false;
        // The callback has to be in place before the box opens, because tray_message_box returns
        // only after the box has ended. The callback must therefore also end the box, here with
        // close().
        traytest::with_modal_dialog([&](QDialog *dlg) {
            checked = true;
            const TrayDialogUnits u = tray_dialog_units(dlg);
            int msg_h = 0;
            tray_measure_text(dlg, nullptr, message, 222, &msg_h);
            const int t1 = tray_measure_text(dlg, nullptr, first.isNull() ? QStringLiteral("OK") : first, 0, nullptr);
            // The button rule of MessageLayoutTable: at least 38 for the text plus 16 around it,
            // so a short "OK" still gets 54 units.
            const int w1 = std::max(38, t1) + 16;
            const int y = msg_h + 26;
            EXPECT_EQ(dlg->windowTitle(), QStringLiteral("orvistudio Virtual Disk"));
            EXPECT_EQ(dlg->size(), QSize(tray_du_to_px_x(u, 250), tray_du_to_px_y(u, msg_h + 48)));
            QWidget *msg = tray_control(dlg, TRAY_ID_MESSAGE);
            auto *b1 = qobject_cast<QPushButton *>(tray_control(dlg, TRAY_ID_FIRST_BUTTON));
            auto *b2 = qobject_cast<QPushButton *>(tray_control(dlg, TRAY_ID_SECOND_BUTTON));
            ASSERT_TRUE(msg && b1);
            EXPECT_EQ(msg->geometry(), px_rect(u, {14, 12, 222, msg_h}));
            EXPECT_EQ(qobject_cast<QLabel *>(msg)->text(), message);
            EXPECT_TRUE(b1->isDefault());
            EXPECT_EQ(b1->text(), first.isNull() ? QStringLiteral("OK") : first);
            EXPECT_EQ(dlg->focusWidget(), b1);
            if (c.second >= 0) {
                ASSERT_TRUE(b2);
                // The same rule as for the first button, written the other way round: max(54, text
                // + 16) equals max(38, text) + 16.
                const int w2 = std::max(54, tray_measure_text(dlg, nullptr, second, 0, nullptr) + 16);
                EXPECT_EQ(b2->geometry(), px_rect(u, {240 - w2, y, w2, 14}));
                EXPECT_EQ(b1->geometry(), px_rect(u, {240 - w2 - 4 - w1, y, w1, 14}));
                EXPECT_FALSE(b2->isDefault());
            } else {
                // A second button that was not asked for is not created at all, rather than
                // created and hidden.
                EXPECT_EQ(b2, nullptr);
                EXPECT_EQ(b1->geometry(), px_rect(u, {240 - w1, y, w1, 14}));
            }
            dlg->close();
        });
        // 0 is the result of a box closed without a button.
        EXPECT_EQ(tray_message_box(nullptr, message, first, second), 0);
        EXPECT_TRUE(checked);
    }
}

TEST(tray_dialog, MessageBoxResults)
{
    // Each row ends the box in another way. The results are 1 for the first button, 2 for the
    // second and 0 for leaving without a choice. Escape counts as closing the window, not as
    // pressing the second button, though that one carries the closing text here.
    struct Case {
        const char *name;
        int action;  // 0 click first, 1 click second, 2 close, 3 Escape, 4 Return
        int result;
    } cases[] = {
        {"first button", 0, 1}, {"second button", 1, 2}, {"window closed", 2, 0},
        {"Escape", 3, 0},       {"Return presses the first", 4, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        traytest::with_modal_dialog([&](QDialog *dlg) {
            switch (c.action) {
            case 0: QTest::mouseClick(tray_control(dlg, TRAY_ID_FIRST_BUTTON), Qt::LeftButton); break;
            case 1: QTest::mouseClick(tray_control(dlg, TRAY_ID_SECOND_BUTTON), Qt::LeftButton); break;
            case 2: dlg->close(); break;
            case 3: QTest::keyClick(dlg, Qt::Key_Escape); break;
            // The key goes to the dialog and not to a button, so this row also shows that the
            // first button is the one Return acts on.
            case 4: QTest::keyClick(dlg, Qt::Key_Return); break;
            }
        });
        EXPECT_EQ(tray_message_box(nullptr, tray_string(TRAY_TEXT_LETTER_BLOCKED), tray_string(TRAY_TEXT_SETTINGS),
                                   tray_string(TRAY_TEXT_CLOSE)),
                  c.result);
    }
    // Without a second button only the first and closing end it.
    traytest::with_modal_dialog([](QDialog *dlg) {
        EXPECT_EQ(tray_control(dlg, TRAY_ID_SECOND_BUTTON), nullptr);
        QTest::mouseClick(tray_control(dlg, TRAY_ID_FIRST_BUTTON), Qt::LeftButton);
    });
    EXPECT_EQ(tray_message_box(nullptr, tray_string(TRAY_TEXT_TOO_MANY)), 1);
}

TEST(tray_dialog, MessageBoxWithAnOwnerIsModalToIt)
{
    QWidget owner;
    owner.setGeometry(200, 150, 400, 300);
    // The owner must be visible: over a hidden one a dialog is centred on the work area instead,
    // as PlacedOverTheOwnerOrTheWorkArea shows.
    owner.show();
    traytest::with_modal_dialog([&](QDialog *dlg) {
        EXPECT_EQ(dlg->parentWidget(), &owner);
        EXPECT_EQ(dlg->windowModality(), Qt::WindowModal);
        // Centres are whole pixels, so odd and even sizes can differ by one in each direction; a
        // sum of 2 allows for both.
        EXPECT_LE((dlg->geometry().center() - owner.frameGeometry().center()).manhattanLength(), 2)
            << "centred over the owner";
        // The number given to done() comes back as the result of tray_message_box, the same as a
        // click on the second button would give.
        dlg->done(2);
    });
    EXPECT_EQ(tray_message_box(&owner, QStringLiteral("x")), 2);
    // Without an owner: a window of its own over the work area.
    traytest::with_modal_dialog([](QDialog *dlg) {
        EXPECT_EQ(dlg->parentWidget(), nullptr);
        const QRect area = dlg->screen()->availableGeometry();
        EXPECT_LE((dlg->geometry().center() - area.center()).manhattanLength(), 2);
        dlg->close();
    });
    EXPECT_EQ(tray_message_box(nullptr, QStringLiteral("x")), 0);
}

// Init callback for tray_dialog: sets up a window without controls. It passes no style because
// nothing in it needs the fonts or brushes.
void empty_dialog_init(QDialog *dlg, void *)
{
    tray_dialog_setup(dlg, nullptr);
    tray_dialog_place(dlg, 200, 100);
}

// A dialog without an owner blocks no other window: the tray icon and its
// menu (a stand-in window here) still take clicks while it runs, as the
// settings window and the letter question run. With an owner only the owner
// is blocked.
TEST(tray_dialog, OnlyTheOwnerIsBlocked)
{
    struct Case {
        const char *name;
        bool with_owner;
        // Read only in the rows that go through tray_dialog; tray_message_box takes no such
        // argument.
        bool app_window;
        bool message_box;
        // The owner is clicked only in rows with with_owner set. There 0 means that the dialog
        // kept the click from it; in the other rows no click is sent.
        int owner_clicks;  // what a click on the owner gives
    };
    const Case cases[] = {
        {"message box without an owner", false, true, true, 0},
        {"window of its own without an owner (settings)", false, true, false, 0},
        {"dialog without an owner", false, false, false, 0},
        {"message box with an owner", true, false, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QPushButton bystander(QStringLiteral("icon"));
        // Placed well apart from the owner below, so the two windows do not overlap and each click
        // has one target.
        bystander.setGeometry(20, 20, 80, 30);
        QPushButton owner(QStringLiteral("owner"));
        owner.setGeometry(300, 300, 120, 40);
        int bystander_clicks = 0, owner_clicks = 0;
        QObject::connect(&bystander, &QPushButton::clicked, [&] { bystander_clicks++; });
        QObject::connect(&owner, &QPushButton::clicked, [&] { owner_clicks++; });
        bystander.show();
        owner.show();
        // The clicks go through windowHandle(), so both windows must exist and be on the screen
        // before the dialog starts.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bystander));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
        traytest::with_modal_dialog([&](QDialog *dlg) {
            // Through the windows, as the window system delivers clicks,
            // so that modality applies.
            QTest::mouseClick(bystander.windowHandle(), Qt::LeftButton, {}, QPoint(40, 15));
            if (c.with_owner)
                QTest::mouseClick(owner.windowHandle(), Qt::LeftButton, {}, QPoint(60, 20));
            // A click on another window must not dismiss the dialog either; it ends only through
            // done(2) below, which the result check confirms.
            EXPECT_TRUE(dlg->isVisible());
            dlg->done(2);
        });
        QWidget *o = c.with_owner ? &owner : nullptr;
        const int r = c.message_box ? tray_message_box(o, QStringLiteral("x"))
                                    : tray_dialog(o, empty_dialog_init, nullptr, c.app_window);
        EXPECT_EQ(r, 2);
        // Exactly one: the click reached the other window while the dialog was running, and it was
        // delivered once.
        EXPECT_EQ(bystander_clicks, 1);
        EXPECT_EQ(owner_clicks, c.owner_clicks);
    }
}

// Brightest channel value in a grabbed control (its text colour when the
// text holds fully covered pixels: antialiased edges are darker blends).
int brightest(QWidget *w)
{
    // Converting to RGB32 gives qRed one known pixel format. Reading red alone is enough for the
    // grey colours compared here, where all three channels are equal: 0x969696 gives 0x96.
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int best = 0;
    for (int y = 0; y < img.height(); y++)
        for (int x = 0; x < img.width(); x++)
            best = std::max(best, qRed(img.pixel(x, y)));
    return best;
}

// True when each pixel of the control has the given colour. The mask drops the top byte, since
// RGB32 pixels carry 0xFF there while the expected values are written without it. An empty picture
// gives false, so a control of no size cannot pass.
bool all_pixels(QWidget *w, QRgb rgb)
{
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < img.height(); y++)
        for (int x = 0; x < img.width(); x++)
            if ((img.pixel(x, y) & 0xFFFFFF) != (rgb & 0xFFFFFF))
                return false;
    return img.width() > 0 && img.height() > 0;
}

// Init callback with one control for each colour rule. The ids choose the rule: 901 is a line,
// 1902 and 1903 are descriptions, and 1020 and 1021 are the labels of the radio buttons 20 and 21,
// a label's id being its button's plus 1000.
void colour_dialog_init(QDialog *dlg, void *)
{
    TrayStyle style;
    tray_dialog_setup(dlg, &style);
    // Full block characters fill their cells, so the text holds pixels of the pure text colour;
    // thin letters might show only blended edges and brightest() would read too low.
    const QString blocks = QStringLiteral("\u2588\u2588\u2588\u2588");
    tray_add_control(dlg, TRAY_STATIC, QString(), 0, 7, 18, 316, 1, 901, nullptr);
    tray_add_control(dlg, TRAY_STATIC, blocks, 0, 14, 24, 60, 10, 1902, nullptr);
    tray_add_control(dlg, TRAY_STATIC, blocks, 0, 80, 24, 60, 10, 1903, nullptr)->setEnabled(false);
    // Disabled here while its label 1020 stays enabled itself, so a grey label can only come from
    // the state of the button.
    tray_add_control(dlg, TRAY_RADIO, QString(), TRAY_STYLE_GROUP, 14, 40, 10, 11, 20, nullptr)->setEnabled(false);
    tray_add_control(dlg, TRAY_STATIC, blocks, TRAY_STYLE_NOTIFY, 27, 41, 60, 9, 1020, nullptr);
    tray_add_control(dlg, TRAY_RADIO, QString(), 0, 100, 40, 10, 11, 21, nullptr);
    tray_add_control(dlg, TRAY_STATIC, blocks, TRAY_STYLE_NOTIFY, 113, 41, 60, 9, 1021, nullptr);
    tray_add_control(dlg, TRAY_STATIC, blocks, 0, 180, 41, 60, 9, 921, &style.bold);
    tray_add_control(dlg, TRAY_BUTTON, blocks, 0, 14, 60, 60, 14, 5, nullptr)->setEnabled(false);
    tray_add_control(dlg, TRAY_EDIT, QString(), TRAY_STYLE_BORDER, 80, 60, 60, 13, 101, nullptr);
    tray_dialog_place(dlg, 330, 90);
}

TEST(tray_dialog, ControlsPaintTheirColours)
{
    bool checked = false;
    traytest::with_modal_dialog([&](QDialog *dlg) {
        checked = true;
        const TrayDialogUnits u = tray_dialog_units(dlg);
        QWidget *line = tray_control(dlg, 901);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->geometry(), px_rect(u, {7, 18, 316, 1}));
        // A unit is an eighth of the base height, so with a base below 8 pixels a line one unit
        // high could round away to nothing.
        EXPECT_GE(line->height(), 1);
        EXPECT_TRUE(all_pixels(line, 0x404040)) << "line fill";
        EXPECT_EQ(brightest(tray_control(dlg, 1902)), 0x96) << "description";
        EXPECT_EQ(brightest(tray_control(dlg, 1903)), 0x69) << "disabled description";
        // The label's own enabled state was never changed; its grey follows from radio button 20.
        EXPECT_EQ(brightest(tray_control(dlg, 1020)), 0x69) << "label of a disabled radio button";
        EXPECT_EQ(brightest(tray_control(dlg, 1021)), 0xE1) << "label of an enabled radio button";
        EXPECT_EQ(brightest(tray_control(dlg, 921)), 0xE1) << "heading";
        // A button paints a frame as well as its text, so the text colour is read from the palette
        // instead of taking the brightest pixel.
        EXPECT_EQ(tray_control(dlg, 5)->palette().color(QPalette::ButtonText), QColor(0x69, 0x69, 0x69));
        QWidget *edit = tray_control(dlg, 101);
        EXPECT_EQ(edit->palette().color(QPalette::Base), QColor(0x1B, 0x1B, 0x1B));
        const QImage e = edit->grab().toImage();
        // The field has no text, so its middle pixel shows the bare fill, away from the border.
        EXPECT_EQ(e.pixel(e.width() / 2, e.height() / 2) & 0xFFFFFF, 0x1B1B1Bu) << "edit fill";
        const QImage whole = dlg->grab().toImage();
        // The pixel (3, 3) lies left of and above all controls: the first one starts at 7 by 18
        // units.
        EXPECT_EQ(whole.pixel(3, 3) & 0xFFFFFF, 0x232323u) << "dialog background";
        // Labels follow their buttons when these are enabled or disabled.
        tray_control(dlg, 20)->setEnabled(true);
        tray_control(dlg, 21)->setEnabled(false);
        // Both states are now the reverse of those set at the start, so each label has to follow a
        // change made while the dialog is shown.
        EXPECT_EQ(brightest(tray_control(dlg, 1020)), 0xE1);
        EXPECT_EQ(brightest(tray_control(dlg, 1021)), 0x69);
        dlg->done(5);
    });
    EXPECT_EQ(tray_dialog(nullptr, colour_dialog_init, nullptr, true), 5);
    EXPECT_TRUE(checked);
}

// Init callback with pairs of like controls, so that one of each pair can be compared with its
// unfocused twin. Tab follows the order of creation among the controls with a tab stop: 1, 2, 30,
// 31, 20, then 1 again.
void focus_dialog_init(QDialog *dlg, void *)
{
    tray_dialog_setup(dlg, nullptr);
    const unsigned tab = TRAY_STYLE_TABSTOP;
    // The captions stay empty in this dialog, so that text, which is bright in both twins, does
    // not hide the difference made by focus or default state.
    tray_add_control(dlg, TRAY_DEFAULT_BUTTON, QString(), tab, 10, 10, 50, 14, 1, nullptr);
    tray_add_control(dlg, TRAY_BUTTON, QString(), tab, 70, 10, 50, 14, 2, nullptr);
    tray_add_control(dlg, TRAY_CHECK, QString(), tab, 10, 40, 10, 11, 30, nullptr);
    tray_add_control(dlg, TRAY_CHECK, QString(), tab, 30, 40, 10, 11, 31, nullptr);
    tray_add_control(dlg, TRAY_RADIO, QString(), tab | TRAY_STYLE_GROUP, 50, 40, 10, 11, 20, nullptr);
    // The second radio button has no tab stop, so Tab passes it by and it can stay unfocused as
    // the twin of 20.
    tray_add_control(dlg, TRAY_RADIO, QString(), 0, 70, 40, 10, 11, 21, nullptr);
    tray_dialog_place(dlg, 130, 60);
}

// Moving with Tab, the user sees where the focus is and which button Enter
// presses: the focused control and the default button are drawn well apart
// (in grey levels) from their unfocused twins on the dark window.
TEST(tray_dialog, KeyboardFocusAndTheDefaultButtonStandOut)
{
    // The least difference between the brightest pixels of two twins: 0x28 is 40 of 255 grey
    // levels.
    constexpr int kApart = 0x28;
    bool checked = false;
    traytest::with_modal_dialog([&](QDialog *dlg) {
        checked = true;
        // Sends one Tab to the control that has the focus, or to the dialog when none has it, and
        // tells whether the focus arrived at the control with this id.
        auto tab_to = [dlg](int id) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dlg, Qt::Key_Tab);
            return QApplication::focusWidget() == tray_control(dlg, id);
        };
        dlg->activateWindow();
        // Only the active window has a focused control, so the keys below would have no dependable
        // target before this.
        EXPECT_TRUE(QTest::qWaitForWindowActive(dlg));
        // Starting on 2 makes 30 the first stop, which is what the first step expects.
        tray_control(dlg, 2)->setFocus();
        // The steps run in tab order, one Tab each. From 20 the focus wraps round to 1, since 21
        // has no tab stop, and then goes on to 2.
        struct Step {
            int focused, twin;
            const char *what;
        } steps[] = {
            {30, 31, "focused check box"},
            {31, 30, "focused check box"},
            {20, 21, "focused radio button"},
            {1, 2, "focused default button"},
            {2, 1, "focused plain button"},
        };
        for (const Step &s : steps) {
            SCOPED_TRACE(s.what);
            if (!tab_to(s.focused)) {
                ADD_FAILURE() << "Tab did not reach control " << s.focused << ", focus on "
                              << tray_control_id(QApplication::focusWidget());
                // Each step starts from the focus the previous one left, so after a miss the
                // remaining steps would only repeat the same failure.
                break;
            }
            const int on = brightest(tray_control(dlg, s.focused)), off = brightest(tray_control(dlg, s.twin));
            EXPECT_GE(on - off, kApart) << "grey " << on << " against " << off;
            // While a check box has the focus neither button does, so the difference between 1 and
            // 2 here comes from the default state alone.
            if (s.focused == 30) {
                const int def = brightest(tray_control(dlg, 1)), plain = brightest(tray_control(dlg, 2));
                EXPECT_GE(def - plain, kApart) << "default button: grey " << def << " against " << plain;
            }
        }
        dlg->done(3);
    });
    EXPECT_EQ(tray_dialog(nullptr, focus_dialog_init, nullptr, true), 3);
    EXPECT_TRUE(checked);
}

// A message box or the rename dialog over a window gives the keyboard back
// to that window when it closes: the control that had the focus has it
// again, and Tab goes on from there.
TEST(tray_dialog, TheOwnerHasTheKeyboardAgainAfterADialogOverIt)
{
    bool checked = false;
    traytest::with_modal_dialog([&](QDialog *outer) {
        checked = true;
        outer->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(outer));
        // Control 2 is neither the first control nor the default one, so finding the focus on it
        // later means it was restored, not set afresh.
        tray_control(outer, 2)->setFocus();
        // Arranged before the inner box opens, as tray_message_box blocks until that box ends.
        // Return then presses its "OK", which gives the 1 expected below.
        traytest::with_dialog_over(outer, [](QDialog *box) {
            EXPECT_TRUE(QTest::qWaitForWindowActive(box));
            // The key goes to the box's own focus: under load the
            // application's focus can still be the owner's for a moment.
            QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Return);
        });
        EXPECT_EQ(tray_message_box(outer, QStringLiteral("x")), 1);
        // The window system may activate the owner a little after the box has closed, so this
        // polls for up to 30 s instead of checking once.
        EXPECT_TRUE(QTest::qWaitFor([outer] { return QApplication::activeWindow() == outer; }, 30000))
            << "active: " << (QApplication::activeWindow() ? "another window" : "none");
        EXPECT_EQ(QApplication::focusWidget(), tray_control(outer, 2));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : outer, Qt::Key_Tab);
        // 30 follows 2 in the tab order of focus_dialog_init, so the owner's order goes on where
        // it was and does not start over.
        EXPECT_EQ(QApplication::focusWidget(), tray_control(outer, 30)) << "Tab goes on";
        outer->done(4);
    });
    EXPECT_EQ(tray_dialog(nullptr, focus_dialog_init, nullptr, true), 4);
    EXPECT_TRUE(checked);
}

TEST(tray_dialog, ControlClassesIdsAndFocus)
{
    TestDialog t;
    struct Case {
        TrayControlClass cls;
        const char *qt_class;
        unsigned style;
        // With TRAY_STYLE_TABSTOP a control takes the focus by Tab and by click, without it by
        // click only. A static never takes it.
        Qt::FocusPolicy focus;
    } cases[] = {
        {TRAY_STATIC, "TrayLabel", 0, Qt::NoFocus},
        {TRAY_BUTTON, "QPushButton", 0, Qt::ClickFocus},
        {TRAY_DEFAULT_BUTTON, "QPushButton", TRAY_STYLE_TABSTOP, Qt::StrongFocus},
        {TRAY_RADIO, "QRadioButton", TRAY_STYLE_TABSTOP, Qt::StrongFocus},
        {TRAY_CHECK, "QCheckBox", 0, Qt::ClickFocus},
        {TRAY_EDIT, "QLineEdit", TRAY_STYLE_TABSTOP | TRAY_STYLE_BORDER, Qt::StrongFocus},
        {TRAY_LIST, "QListWidget", TRAY_STYLE_TABSTOP | TRAY_STYLE_VSCROLL, Qt::StrongFocus},
        {TRAY_COMBO, "QComboBox", TRAY_STYLE_TABSTOP, Qt::StrongFocus},
    };
    // The controls get 300, 301 and so on in the order of the table; the checks after the loop
    // rely on this, with 301 the plain button, 302 the default one and 306 the list. A new row
    // goes at the end, or those ids shift.
    int id = 300;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.qt_class);
        QWidget *w = tray_add_control(&t.dlg, c.cls, QStringLiteral("t"), c.style, 10, 10, 50, 14, id, &t.style.bold);
        ASSERT_TRUE(w);
        // The names are compared exactly, so a subclass with its own Q_OBJECT in place of the
        // plain Qt class would fail here.
        EXPECT_STREQ(w->metaObject()->className(), c.qt_class);
        EXPECT_EQ(tray_control_id(w), id);
        EXPECT_EQ(tray_control_class(w), int(c.cls));
        EXPECT_EQ(tray_control(&t.dlg, id), w);
        EXPECT_EQ(w->focusPolicy(), c.focus);
        EXPECT_EQ(w->font(), t.style.bold);
        EXPECT_EQ(w->parentWidget(), &t.dlg);
        id++;
    }
    EXPECT_TRUE(qobject_cast<QPushButton *>(tray_control(&t.dlg, 302))->isDefault());
    EXPECT_FALSE(qobject_cast<QPushButton *>(tray_control(&t.dlg, 301))->isDefault());
    EXPECT_EQ(qobject_cast<QListWidget *>(tray_control(&t.dlg, 306))->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    // A drop-down list: closed at its own height, h is the room to open.
    QWidget *combo = tray_add_control(&t.dlg, TRAY_COMBO, QString(), 0, 60, 10, 40, 120, 230, nullptr);
    // The 120 units are the room for the open list. The closed box takes its natural height, and
    // less only if that room is smaller.
    EXPECT_EQ(combo->height(), std::min(combo->sizeHint().height(), tray_du_to_px_y(t.units(), 120)));
    // At least one entry stays visible in the open list, however little room was asked for.
    EXPECT_GE(qobject_cast<QComboBox *>(combo)->maxVisibleItems(), 1);
    // Untagged widgets and bad calls.
    QWidget plain(&t.dlg);
    // A child of the dialog that was not made by tray_add_control carries no tag, so both its id
    // and its class read as -1.
    EXPECT_EQ(tray_control_id(&plain), -1);
    EXPECT_EQ(tray_control_class(&plain), -1);
    EXPECT_EQ(tray_control_id(nullptr), -1);
    EXPECT_EQ(tray_control(&t.dlg, 999), nullptr);
    EXPECT_EQ(tray_control(nullptr, 300), nullptr);
    EXPECT_EQ(tray_add_control(nullptr, TRAY_STATIC, QString(), 0, 0, 0, 1, 1, 1, nullptr), nullptr);
    // 99 is no class of the table above: such a call returns null instead of making some default
    // widget.
    EXPECT_EQ(tray_add_control(&t.dlg, TrayControlClass(99), QString(), 0, 0, 0, 1, 1, 1, nullptr), nullptr);
}

TEST(tray_dialog, StaticTextIsPlainAndNotifyLabelsReportClicks)
{
    TestDialog t;
    auto *rich = qobject_cast<TrayLabel *>(
        tray_add_control(&t.dlg, TRAY_STATIC, QStringLiteral("<b>a&b</b>"), 0, 0, 0, 80, 10, 1900, nullptr));
    ASSERT_TRUE(rich);
    // With plain text the tags and the ampersand are shown as typed. Text that comes from outside,
    // such as a name, then cannot change how a label looks.
    EXPECT_EQ(rich->textFormat(), Qt::PlainText);
    EXPECT_EQ(rich->text(), QStringLiteral("<b>a&b</b>"));
    EXPECT_TRUE(rich->wordWrap());
    auto *label = qobject_cast<TrayLabel *>(
        tray_add_control(&t.dlg, TRAY_STATIC, QStringLiteral("Auto"), TRAY_STYLE_NOTIFY, 0, 20, 40, 10, 1020, nullptr));
    ASSERT_TRUE(label);
    // The labels have to be visible to take the simulated clicks.
    t.dlg.show();
    QSignalSpy plain_spy(rich, &TrayLabel::clicked);
    QSignalSpy notify_spy(label, &TrayLabel::clicked);
    QTest::mouseClick(rich, Qt::LeftButton);
    QTest::mouseClick(label, Qt::LeftButton);
    QTest::mouseClick(label, Qt::RightButton);
    EXPECT_EQ(plain_spy.count(), 0);
    // One signal from two clicks: the left one counts and the right one does not. The label
    // without TRAY_STYLE_NOTIFY stays silent even for a left click.
    EXPECT_EQ(notify_spy.count(), 1);
    t.dlg.hide();
}

TEST(tray_dialog, RadioGroupsStartWhereAsked)
{
    TestDialog t;
    // Adds an empty radio button; the style alone decides whether it opens a new group or joins
    // the one before it.
    auto radio = [&](int id, unsigned style) {
        return qobject_cast<QRadioButton *>(
            tray_add_control(&t.dlg, TRAY_RADIO, QString(), style, 0, 0, 10, 11, id, nullptr));
    };
    // 20 and 21 form the first group and 22 and 23 the second: a group runs from a button with
    // TRAY_STYLE_GROUP to the next one that has it. All four share one parent, where Qt would
    // otherwise make them a single exclusive set.
    QRadioButton *a = radio(20, TRAY_STYLE_GROUP), *b = radio(21, 0);
    QRadioButton *c = radio(22, TRAY_STYLE_GROUP), *d = radio(23, 0);
    a->setChecked(true);
    b->setChecked(true);
    EXPECT_FALSE(a->isChecked());
    c->setChecked(true);
    EXPECT_TRUE(b->isChecked()) << "the second group leaves the first alone";
    d->setChecked(true);
    EXPECT_FALSE(c->isChecked());
}

TEST(tray_dialog, RightToLeftWindowsMirrorControls)
{
    TestDialog t;
    QWidget *b = tray_add_control(&t.dlg, TRAY_BUTTON, QStringLiteral("b"), 0, 10, 20, 50, 14, 1, nullptr);
    tray_dialog_place(&t.dlg, 200, 100);
    const TrayDialogUnits u = t.units();
    const QRect ltr = px_rect(u, {10, 20, 50, 14});
    EXPECT_EQ(b->geometry(), ltr);
    t.dlg.setLayoutDirection(Qt::RightToLeft);
    // QRect::right() is x + width - 1, hence the extra 1. In units the button covers 10 to 60 of
    // 200, so mirrored it starts at 200 - 60 = 140.
    EXPECT_EQ(b->geometry(), QRect(t.dlg.width() - ltr.right() - 1, ltr.y(), ltr.width(), ltr.height()));
    // Placing the dialog again while it runs right to left must mirror with the new width: in
    // units 300 - 60 = 240 instead of 140.
    tray_dialog_place(&t.dlg, 300, 100);
    EXPECT_EQ(b->x(), tray_du_to_px_x(u, 300) - (ltr.x() + ltr.width())) << "mirrored in the new width";
    t.dlg.setLayoutDirection(Qt::LeftToRight);
    // The left-to-right position comes back unchanged although the width changed in between, so
    // mirroring twice leaves no drift.
    EXPECT_EQ(b->geometry(), ltr);
}

TEST(tray_dialog, PlacedOverTheOwnerOrTheWorkArea)
{
    QWidget owner;
    owner.setGeometry(120, 90, 500, 400);
    owner.show();
    QDialog over(&owner);
    over.setFont(tray_dialog_font());
    tray_dialog_place(&over, 100, 50);
    EXPECT_LE((over.geometry().center() - owner.frameGeometry().center()).manhattanLength(), 1);
    // The owner is still the parent but no longer visible, so it gives no place to centre over.
    owner.hide();
    tray_dialog_place(&over, 100, 50);
    const QRect area = owner.screen()->availableGeometry();
    EXPECT_LE((over.geometry().center() - area.center()).manhattanLength(), 1) << "hidden owner: the work area";
    const TrayDialogUnits u = tray_dialog_units(&over);
    EXPECT_EQ(over.size(), QSize(tray_du_to_px_x(u, 100), tray_du_to_px_y(u, 50)));
    // Equal minimum and maximum sizes are what keeps the user from resizing the dialog.
    EXPECT_EQ(over.minimumSize(), over.maximumSize()) << "fixed size";
}

// Nothing in this test sets the look first: it expects the application to have been set up
// already, before the first test runs.
TEST(tray_dialog, ApplicationLookAndIcon)
{
    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
    const QPalette p = QApplication::palette();
    EXPECT_EQ(p.color(QPalette::Window), QColor(0x23, 0x23, 0x23));
    EXPECT_EQ(p.color(QPalette::Base), QColor(0x1B, 0x1B, 0x1B));
    EXPECT_EQ(p.color(QPalette::Highlight), QColor(0x3E, 0x3E, 0x3E));
    EXPECT_EQ(p.color(QPalette::WindowText), QColor(0xE1, 0xE1, 0xE1));
    EXPECT_EQ(p.color(QPalette::PlaceholderText), QColor(0x96, 0x96, 0x96));
    EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Text), QColor(0x69, 0x69, 0x69));
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(tray_ui_init(), 0) << "a second call changes nothing";
    const QIcon icon = tray_app_icon();
    EXPECT_FALSE(icon.isNull());
    // More than one size, so that a small tray icon and a larger window icon need not be scaled
    // from the same picture.
    EXPECT_GE(icon.availableSizes().size(), 2);
    QDialog d;
    tray_dialog_icons(&d);
    EXPECT_FALSE(d.windowIcon().isNull());
}

// The Arabic box through tray_host (the language is one per process).
TEST(tray_dialog, ArabicMessageBoxIsMirrored)
{
    // The child process draws offscreen, and the nonexistent home and configuration folders keep a
    // user's own settings from changing the result.
    const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "HOME=/nonexistent",
                                          "XDG_CONFIG_HOME=/nonexistent", "XDG_RUNTIME_DIR=/tmp"};
    struct Geometry {
        QJsonObject head, message, first, second;
    };
    // Runs the message box in a process of its own and sorts its output, one JSON object a line:
    // the object with a "direction" is the head with the window's data, the others are told apart
    // by control id. An object that never came stays empty and reads as 0 in the comparisons
    // below.
    auto run = [&](const char *lang, Geometry *g) {
        std::string out;
        ASSERT_EQ(traytest::run_host({"msgbox", "--lang", lang, "--text", "32", "--second", "33", "--geometry"},
                                     env, &out),
                  0);
        for (const QJsonObject &o : traytest::json_lines(out)) {
            if (o.contains(QStringLiteral("direction")))
                g->head = o;
            else if (o["id"].toInt() == TRAY_ID_MESSAGE)
                g->message = o;
            else if (o["id"].toInt() == TRAY_ID_FIRST_BUTTON)
                g->first = o;
            else if (o["id"].toInt() == TRAY_ID_SECOND_BUTTON)
                g->second = o;
            else if (o.contains(QStringLiteral("result"))) {
                // 0 means the box ended without a button: this run only reports its geometry.
                EXPECT_EQ(o["result"].toInt(), 0);
            }
        }
    };
    Geometry en, ar;
    run("en", &en);
    run("ar", &ar);
    EXPECT_EQ(en.head["direction"].toString(), QStringLiteral("LeftToRight"));
    EXPECT_EQ(ar.head["direction"].toString(), QStringLiteral("RightToLeft"));
    // The base sizes reported by the Arabic run convert the English positions as well, so both
    // runs must use the same font metrics.
    const TrayDialogUnits u{ar.head["base_w"].toInt(), ar.head["base_h"].toInt()};
    const int client_w = ar.head["client_w"].toInt();
    // The mirrored positions below are all subtracted from this width, so the test stops here when
    // it is wrong.
    ASSERT_EQ(client_w, tray_du_to_px_x(u, 250));
    // English: the second button ends at 240 units, the first left of it.
    EXPECT_EQ(en.second["x"].toInt() + en.second["w"].toInt(), tray_du_to_px_x(u, 240));
    EXPECT_LT(en.first["x"].toInt(), en.second["x"].toInt());
    // Arabic: mirrored, the second starts 240 units from the right edge and
    // the first lies right of it.
    EXPECT_EQ(ar.second["x"].toInt(), client_w - tray_du_to_px_x(u, 240));
    EXPECT_GT(ar.first["x"].toInt(), ar.second["x"].toInt() + ar.second["w"].toInt());
    // In English the message covers 14 to 14 + 222 = 236 units, so its mirrored left edge lies 236
    // units from the right side of the window.
    EXPECT_EQ(ar.message["x"].toInt(), client_w - tray_du_to_px_x(u, 236));
}

}  // namespace
