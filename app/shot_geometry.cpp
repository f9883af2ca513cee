/*
 * Converts between logical and device pixels to find a window's visible frame, the part of it that
 * is captured and the places of elements in the picture. The rectangle from frameBounds goes
 * through shotRect, whose result is the shot that shotBox measures elements against; shotLine then
 * writes each box as text. QRect's right and bottom are inclusive, so 1 is added before scaling.
 */
#include "app/shot_geometry.h"

#include <cmath>

namespace {

// Larger than any frame a window manager draws.
constexpr uint32_t kMaxExtentPx = 65535;
// The smallest element, in logical pixels, that gets a line.
constexpr int kMinElementPx = 4;

// A ratio Qt never gives (0, negative, not a number) counts as 1.
double usableRatio(double ratio)
{
    // NaN fails the comparison, and infinity is caught by isfinite.
    return ratio > 0 && std::isfinite(ratio) ? ratio : 1.0;
}

}  // namespace

int roundHalfAway(double v)
{
    return static_cast<int>(std::round(v));
}

bool frameExtentsFromProperty(const uint32_t *values, int count, FrameExtents *out)
{
    *out = FrameExtents();
    if (!values || count < 4)
        return false;
    // All four are checked before one is stored, so a refusal leaves *out at zeros. The limit also
    // keeps the casts to int in range.
    for (int i = 0; i < 4; i++)
        if (values[i] > kMaxExtentPx)
            return false;
    out->left = static_cast<int>(values[0]);
    out->right = static_cast<int>(values[1]);
    out->top = static_cast<int>(values[2]);
    out->bottom = static_cast<int>(values[3]);
    return true;
}

QRect frameBounds(const QRect &client, const FrameExtents &extents, double ratio)
{
    ratio = usableRatio(ratio);
    // With left 100, width 200, ratio 1.5 and side extents of 3, the left edge is 147 / 1.5 = 98
    // and the exclusive right edge 453 / 1.5 = 302, stored as 301.
    const double left = client.left() * ratio - extents.left;
    const double top = client.top() * ratio - extents.top;
    const double right = (client.right() + 1) * ratio + extents.right;
    const double bottom = (client.bottom() + 1) * ratio + extents.bottom;
    return QRect(QPoint(roundHalfAway(left / ratio), roundHalfAway(top / ratio)),
                 QPoint(roundHalfAway(right / ratio) - 1, roundHalfAway(bottom / ratio) - 1));
}

QRect shotRect(const QRect &frame, const QRect &area, const QRect &screen)
{
    return (area.isValid() ? area : frame).intersected(screen);
}

bool shotBox(const QRect &element, const QRect &shot, double ratio, ShotBox *out)
{
    const QRect r = element.intersected(shot);
    // Measured after the cut and before scaling, so the ratio does not change which elements get a
    // line.
    if (r.width() < kMinElementPx || r.height() < kMinElementPx)
        return false;
    ratio = usableRatio(ratio);
    const QRect m = r.translated(-shot.topLeft());
    // An element 10 pixels into the shot and 20 wide has, at ratio 1.25, the edges 12.5 and 37.5,
    // rounded to 13 and 38. Scaling edges rather than sizes keeps touching elements touching.
    out->left = roundHalfAway(m.left() * ratio);
    out->top = roundHalfAway(m.top() * ratio);
    out->right = roundHalfAway((m.right() + 1) * ratio);
    out->bottom = roundHalfAway((m.bottom() + 1) * ratio);
    return true;
}

QByteArray shotLine(const QString &kind, const ShotBox &box, const QString &text)
{
    QString plain = text;
    plain.remove(QLatin1Char('&'));
    // The text is filled in last, so a "%1" inside it is not taken for a placeholder, and it ends
    // the line because it may hold blanks.
    return QStringLiteral("%1 %2 %3 %4 %5 %6\n")
        .arg(kind)
        .arg(box.left)
        .arg(box.top)
        .arg(box.right)
        .arg(box.bottom)
        .arg(plain.simplified())
        .toUtf8();
}
