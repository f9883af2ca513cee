// The geometry of the guide's screenshots, apart from any screen: where the
// window's visible frame lies, which rectangle a shot captures, and where a
// named element lies in the picture (in the picture's device pixels, right
// and bottom edges exclusive). Rectangles are in global logical pixels as Qt
// gives them; ratio is the screen's device pixel ratio.
#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>
#include <cstdint>

// The nearest integer, halves away from zero.
int roundHalfAway(double v);

// The frame a window manager draws around a window, in device pixels.
struct FrameExtents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

// Reads the window manager's frame extents as the window property holds
// them: four numbers, left, right, top, bottom. False, with no extents, for
// fewer than four numbers or a number no frame can have (above 65535); the
// window's own frame geometry stands then.
bool frameExtentsFromProperty(const uint32_t *values, int count, FrameExtents *out);

// The window's visible frame: its client area (logical) widened by the frame
// extents (device pixels). Each edge is taken to device pixels, widened,
// divided by the ratio and rounded, the right and bottom ones as exclusive
// edges; the result is an ordinary rectangle of logical pixels.
QRect frameBounds(const QRect &client, const FrameExtents &extents, double ratio);

// The rectangle a shot captures: area when it is valid, else the window's
// frame, cut to the screen's geometry.
QRect shotRect(const QRect &frame, const QRect &area, const QRect &screen);

// An element's place in the picture, in its pixels; right and bottom exclusive.
struct ShotBox {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// The element cut to the shot, moved to the shot's origin and scaled by the
// ratio edge by edge (right and bottom from the exclusive edges). False when
// less than 4 by 4 logical pixels of it lie inside the shot.
bool shotBox(const QRect &element, const QRect &shot, double ratio, ShotBox *out);

// One line of a shot's element list: "kind left top right bottom text" and a
// line feed, UTF-8, the text without "&" (mnemonic marks) and with its white
// space simplified.
QByteArray shotLine(const QString &kind, const ShotBox &box, const QString &text);
