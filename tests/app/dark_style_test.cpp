// The dark style: Fusion and the palette's colours in every group.
#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <gtest/gtest.h>

#include "app/dark_style.h"
#include "tests/app/qt_print.h"

// Applies the dark style to the running application and reads the result back through
// QApplication, so the style and palette checked are the ones widgets would get. The palette is
// copied after applyDarkStyle() and compared with a table of group, role and colour.
TEST(app_dark_style, PaletteAndStyle)
{
    applyDarkStyle();
    EXPECT_EQ(QApplication::style()->name().compare(QStringLiteral("Fusion"), Qt::CaseInsensitive), 0)
        << QApplication::style()->name().toStdString();
    const QPalette p = QApplication::palette();
    struct Row {
        QPalette::ColorGroup group;
        QPalette::ColorRole role;
        QColor color;
    };
    // The rows sample the groups rather than cover each pair: Text is 220 grey when Active but 120
    // grey when Disabled, while Window and Highlight keep their colour when Disabled.
    const Row rows[] = {
        {QPalette::Active, QPalette::Window, QColor(37, 37, 38)},
        {QPalette::Inactive, QPalette::AlternateBase, QColor(37, 37, 38)},
        {QPalette::Active, QPalette::ToolTipBase, QColor(37, 37, 38)},
        {QPalette::Active, QPalette::Base, QColor(30, 30, 30)},
        {QPalette::Active, QPalette::Text, QColor(220, 220, 220)},
        {QPalette::Inactive, QPalette::WindowText, QColor(220, 220, 220)},
        {QPalette::Active, QPalette::ToolTipText, QColor(220, 220, 220)},
        {QPalette::Active, QPalette::ButtonText, QColor(220, 220, 220)},
        {QPalette::Active, QPalette::Button, QColor(51, 51, 55)},
        {QPalette::Active, QPalette::Highlight, QColor(0, 120, 215)},
        {QPalette::Inactive, QPalette::Highlight, QColor(0, 120, 215)},
        {QPalette::Active, QPalette::HighlightedText, QColor(255, 255, 255)},
        {QPalette::Active, QPalette::Link, QColor(80, 160, 255)},
        {QPalette::Disabled, QPalette::Text, QColor(120, 120, 120)},
        {QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120)},
        {QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120)},
        {QPalette::Disabled, QPalette::Window, QColor(37, 37, 38)},
        {QPalette::Disabled, QPalette::Highlight, QColor(0, 120, 215)},
    };
    for (const Row &row : rows) {
        // The two traces print the enum numbers of role and group, the only way to tell which row
        // failed.
        SCOPED_TRACE(int(row.role));
        SCOPED_TRACE(int(row.group));
        EXPECT_EQ(p.color(row.group, row.role), row.color) << p.color(row.group, row.role).name().toStdString();
    }
    // A brush can hold the right colour and still paint nothing if its style is NoBrush, so the
    // pattern is checked apart from the colour.
    EXPECT_EQ(p.brush(QPalette::Disabled, QPalette::Text).style(), Qt::SolidPattern);
}
