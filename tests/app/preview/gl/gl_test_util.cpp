/*
 * Stateless helpers that convert half floats bit for bit, poll a condition while the Qt event loop
 * runs, and average the colour difference of two picture regions.
 */
#include "tests/app/preview/gl/gl_test_util.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QtGlobal>
#include <qfloat16.h>

#include <cstdlib>
#include <cstring>

namespace gltest {

quint16 toHalf(float f)
{
    const qfloat16 h(f);
    quint16 bits;
    static_assert(sizeof bits == sizeof h, "half floats are 16 bits");
    // Copying the bytes keeps the encoding, where a cast to quint16 would convert the value: 1.0f
    // gives 0x3C00, not 1.
    memcpy(&bits, &h, sizeof bits);
    return bits;
}

float fromHalf(quint16 bits)
{
    qfloat16 h;
    memcpy(static_cast<void *>(&h), &bits, sizeof bits);
    return float(h);
}

bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        // The time is checked only between passes, so a slow event handler can overrun ms; the
        // last done() call counts a condition met during the final pass.
        if (t.elapsed() > ms)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

double meanDifference(const QImage &a, const QRect &ra, const QImage &b, const QRect &rb)
{
    if (ra.size() != rb.size() || ra.isEmpty() || !a.rect().contains(ra) || !b.rect().contains(rb))
        return -1;
    // One 32-bit layout for both lets the rows be read as QRgb whatever the source formats.
    const QImage ca = a.convertToFormat(QImage::Format_RGB32);
    const QImage cb = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < ra.height(); ++y) {
        const QRgb *pa = reinterpret_cast<const QRgb *>(ca.constScanLine(ra.y() + y)) + ra.x();
        const QRgb *pb = reinterpret_cast<const QRgb *>(cb.constScanLine(rb.y() + y)) + rb.x();
        for (int x = 0; x < ra.width(); ++x)
            sum += std::abs(qRed(pa[x]) - qRed(pb[x])) + std::abs(qGreen(pa[x]) - qGreen(pb[x])) +
                   std::abs(qBlue(pa[x]) - qBlue(pb[x]));
    }
    // Red off by 6 in one of two pixels gives 6 / (3 * 2 * 1) = 1.
    return sum / (3.0 * ra.width() * ra.height());
}

}  // namespace gltest
