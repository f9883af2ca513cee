// Helpers of the preview's OpenGL tests: half floats, event waits and picture comparisons.
#pragma once
#include <QImage>
#include <QRect>
#include <QtGlobal>

#include <functional>
#include <vector>

namespace gltest {

// Half-float bits of f and back (round to nearest even).
quint16 toHalf(float f);
float fromHalf(quint16 h);

// Processes events until done() holds or ms pass: done()'s last value.
bool waitFor(const std::function<bool()> &done, int ms);

// The mean absolute difference of the RGB channels of a and b over rect,
// in 8-bit steps; -1 when the rectangle is not inside both pictures.
double meanDifference(const QImage &a, const QRect &ra, const QImage &b, const QRect &rb);

}  // namespace gltest
