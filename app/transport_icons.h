// The transport buttons' icons, painted at run time in one colour so that they
// follow the palette and stay sharp at any screen scale. Each figure is drawn
// on a 16-unit grid; the painter arrives with antialiasing, no pen and a solid
// brush of the colour. GUI thread only (pixmaps).
#pragma once

#include <QColor>
#include <QIcon>
#include <functional>

class QPainter;

// Draws one figure; unit is the pixmap size divided by 16.
using IconFigure = std::function<void(QPainter &painter, double unit)>;

// An icon holding a 16 x 16 and a 32 x 32 pixmap of the figure (transparent
// background). An empty figure gives an icon with two transparent pixmaps.
QIcon paintedIcon(const QColor &colour, const IconFigure &figure);

// The previous-frame (back) or next-frame figure: a triangle and a bar.
void drawStepIcon(QPainter &painter, double unit, bool back);
// A right-pointing triangle.
void drawPlayIcon(QPainter &painter, double unit);
// Two upright rounded bars.
void drawPauseIcon(QPainter &painter, double unit);
// A camera body with a lens ring and a lens.
void drawCameraIcon(QPainter &painter, double unit);
