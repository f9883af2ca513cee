// The transport icons; see transport_icons.h.
#include "app/transport_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

namespace {

// The figures are laid out on a 16 x 16 grid.
constexpr double kGridUnits = 16;

// Paints the transport figures as vector shapes in grid units and packs them into icons.
// paintedIcon prepares a transparent pixmap and a painter for each size and calls the figure with
// the unit scale; the draw functions multiply their grid coordinates by it. They set no pen or
// brush themselves, so they rely on the painter's state on arrival.
void drawTriangle(QPainter &p, double u, QPointF a, QPointF b, QPointF c)
{
    const QPointF points[3] = {a * u, b * u, c * u};
    p.drawPolygon(points, 3);
}

QRectF unitRect(double u, double x, double y, double w, double h)
{
    return QRectF(x * u, y * u, w * u, h * u);
}

}  // namespace

QIcon paintedIcon(const QColor &colour, const IconFigure &figure)
{
    QIcon icon;
    for (int size : {16, 32}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the pixmap is handed to the icon.
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            // Calling an empty std::function would throw; the unit is 1 for 16 px and 2 for 32 px.
            if (figure)
                figure(p, size / kGridUnits);
        }
        icon.addPixmap(pm, QIcon::Normal, QIcon::Off);
    }
    return icon;
}

void drawStepIcon(QPainter &p, double u, bool back)
{
    if (back) {
        drawTriangle(p, u, {2.5, 8}, {10, 3}, {10, 13});
        p.drawRect(unitRect(u, 11.3, 3, 2.2, 10));
    } else {
        // The back figure mirrored about x = 8: 2.5 becomes 13.5 and 10 becomes 6.
        drawTriangle(p, u, {13.5, 8}, {6, 3}, {6, 13});
        p.drawRect(unitRect(u, 2.5, 3, 2.2, 10));
    }
}

void drawPlayIcon(QPainter &p, double u)
{
    drawTriangle(p, u, {4.5, 2.5}, {13, 8}, {4.5, 13.5});
}

void drawPauseIcon(QPainter &p, double u)
{
    p.drawRoundedRect(unitRect(u, 3.5, 2.5, 3.2, 11), 0.8 * u, 0.8 * u);
    p.drawRoundedRect(unitRect(u, 9.3, 2.5, 3.2, 11), 0.8 * u, 0.8 * u);
}

void drawCameraIcon(QPainter &p, double u)
{
    QPainterPath body;
    body.addRoundedRect(unitRect(u, 1.5, 4.5, 13, 9), 1.6 * u, 1.6 * u);
    QPainterPath top;
    top.addRect(unitRect(u, 5, 2.8, 4.5, 2));
    QPainterPath ring;
    ring.addEllipse(QPointF(8 * u, 9 * u), 2.9 * u, 2.9 * u);
    // The ring is cut out of the body, so the background shows between radius 1.5, the lens drawn
    // next, and 2.9.
    p.drawPath(body.united(top).subtracted(ring));
    p.drawEllipse(QPointF(8 * u, 9 * u), 1.5 * u, 1.5 * u);
}
