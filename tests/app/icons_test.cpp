// The transport icons: their pixmaps at 16 and 32 px, at device pixel ratios
// 1 and 2, match the committed pictures pixel for pixel (compared by a second
// reader, PIL), are drawn in the palette's button-text colour only, and the
// icon answers odd sizes with an empty or a clamped pixmap.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/transport_icons.h"

namespace {

struct Figure {
    const char *name;
    IconFigure draw;
};

const Figure kFigures[] = {
    {"play", drawPlayIcon},
    {"pause", drawPauseIcon},
    {"previous", [](QPainter &p, double u) { drawStepIcon(p, u, true); }},
    {"next", [](QPainter &p, double u) { drawStepIcon(p, u, false); }},
    {"save", drawCameraIcon},
};

QColor buttonText()
{
    return QApplication::palette().color(QPalette::ButtonText);
}

}  // namespace

TEST(app_icons, PixmapsMatchTheGoldenPictures)
{
    // VX_UPDATE_GOLDEN (tests/app/update_golden.sh) writes the pictures
    // instead of comparing with them.
    const bool update = qEnvironmentVariableIsSet("VX_UPDATE_GOLDEN");
    const QString golden = QStringLiteral(APP_TEST_DIR "/golden");
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString out = update ? golden : tmp.path();
    QStringList names;
    for (const Figure &f : kFigures) {
        const QIcon icon = paintedIcon(buttonText(), f.draw);
        for (int size : {16, 32}) {
            for (int dpr : {1, 2}) {
                const QString name = QStringLiteral("icon_%1_%2_%3x.png").arg(QLatin1String(f.name)).arg(size).arg(dpr);
                SCOPED_TRACE(name.toStdString());
                const QImage img = icon.pixmap(QSize(size, size), dpr).toImage().convertToFormat(QImage::Format_ARGB32);
                // The icon holds 16 and 32 px pictures and scales none up.
                ASSERT_EQ(img.width(), qMin(size * dpr, 32));
                int opaque = 0;
                for (int y = 0; y < img.height(); y++) {
                    for (int x = 0; x < img.width(); x++) {
                        const QRgb px = img.pixel(x, y);
                        if (qAlpha(px) != 255)
                            continue;
                        opaque++;
                        ASSERT_EQ(QColor(px).rgb(), buttonText().rgb()) << "at " << x << "," << y;
                    }
                }
                EXPECT_GT(opaque, 0);
                ASSERT_TRUE(img.save(QDir(out).filePath(name)));
                names << name;
            }
        }
    }
    if (update)
        GTEST_SKIP() << "golden pictures written to " << golden.toStdString();

    QProcess compare;
    compare.setProcessChannelMode(QProcess::MergedChannels);
    compare.start(QStringLiteral(VX_PYTHON_PROGRAM),
                  QStringList{QStringLiteral(APP_TEST_DIR "/golden_compare.py"), golden, tmp.path()} + names);
    ASSERT_TRUE(compare.waitForFinished(120000));
    const QString said = QString::fromUtf8(compare.readAll());
    if (compare.exitCode() == 77)
        GTEST_SKIP() << said.toStdString();
    EXPECT_EQ(compare.exitCode(), 0) << said.toStdString();
}

// Asked at size 0 the icon gives an empty pixmap; asked far above its largest
// picture it gives that picture, not a larger one.
TEST(app_icons, OddSizes)
{
    const QIcon icon = paintedIcon(buttonText(), drawPlayIcon);
    EXPECT_TRUE(icon.pixmap(QSize(0, 0)).isNull());
    const QPixmap big = icon.pixmap(QSize(1000, 1000));
    EXPECT_EQ(big.size(), QSize(32, 32));
    const QIcon empty = paintedIcon(buttonText(), IconFigure());
    EXPECT_EQ(empty.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32).pixel(8, 8), 0u);
}
