// The application's dark look.
#include "app/dark_style.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

// Installs the Fusion style, then an application-wide palette of light text on dark greys, so
// widgets that take their colours from the palette turn dark without a style sheet.
void applyDarkStyle()
{
    // Qt 6.4 has no colour-scheme hint; the palette alone makes the style dark.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    const QColor window(37, 37, 38);
    const QColor text(220, 220, 220);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::Base, QColor(30, 30, 30));
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Button, QColor(51, 51, 55));
    p.setColor(QPalette::Highlight, QColor(0, 120, 215));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(80, 160, 255));
    // The setColor calls without a group write the active, inactive and disabled colours alike, so
    // the grey for disabled text has to come after them; set earlier, it would be overwritten by
    // the normal text colour.
    const QColor disabled(120, 120, 120);
    p.setBrush(QPalette::Disabled, QPalette::WindowText, QBrush(disabled, Qt::SolidPattern));
    p.setBrush(QPalette::Disabled, QPalette::Text, QBrush(disabled, Qt::SolidPattern));
    p.setBrush(QPalette::Disabled, QPalette::ButtonText, QBrush(disabled, Qt::SolidPattern));
    QApplication::setPalette(p);
}
