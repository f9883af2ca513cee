// Painting a 600 x 60 time ruler of 20,000 frames (marks through the column
// cache) 1,000 times against 1,000 fills of the same rectangle, in the same
// run (target: ratio <= 20). The cache must be built once for all paints.
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

#include "app/preview/time_ruler.h"
#include "bench/bench_util.h"

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TimeRuler ruler;
    ruler.resize(600, 60);
    QList<double> times;
    QList<qint64> numbers;
    for (int i = 0; i < 20000; ++i) {
        const qint64 n = i + i / 997;  // a dropped frame now and then
        numbers << n;
        times << n / 30.0;
    }
    ruler.setFrames(times, numbers, (numbers.last() + 1) / 30.0);
    ruler.setRange(0, 19999);
    ruler.setValue(12345);
    ruler.setChecked(8000);
    for (int i = 0; i < 20000; i += 501)
        ruler.markDamaged(i, 1, 8);

    QImage image(ruler.size(), QImage::Format_ARGB32_Premultiplied);
    const int runs = 1000;
    ruler.render(&image);  // builds the cache
    const int builds = ruler.markCacheBuilds();
    // The best of several rounds of 1,000 each: the machine may be loaded.
    const double tPaint = vxbench::best_time([&] {
        for (int i = 0; i < runs; ++i)
            ruler.render(&image);
    }, 1.0);
    const double tFill = vxbench::best_time([&] {
        for (int i = 0; i < runs; ++i) {
            QPainter p(&image);
            p.fillRect(image.rect(), QColor(i & 255, 40, 40));
        }
    }, 1.0);
    const bool rebuilt = ruler.markCacheBuilds() != builds;
    printf("time ruler: %d paints %.3f s, %d fills %.3f s, ratio %.2f (target <= 20)%s; cache builds %d%s\n", runs,
           tPaint, runs, tFill, tPaint / tFill, tPaint / tFill <= 20 ? "" : " NOT MET", ruler.markCacheBuilds(),
           rebuilt ? " (rebuilt while painting: fault)" : "");
    return rebuilt ? 1 : 0;
}
