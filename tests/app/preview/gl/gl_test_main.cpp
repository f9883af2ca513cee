// Runs the preview's OpenGL tests inside one QApplication on a real X display
// (gl_run.py gives one), with the application's OpenGL defaults. Exits 77
// with "no OpenGL 4.3 context: <reason>" when no such context can be made.
#include <QApplication>
#include <QFont>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <gtest/gtest.h>

#include <cstdio>

#include "app/gpu_info.h"

namespace {

int skip(const QString &reason)
{
    std::printf("no OpenGL 4.3 context: %s\n", qPrintable(reason));
    std::fflush(stdout);
    return 77;
}

// Whether a desktop OpenGL 4.3 context of the default format can be made
// current here; the reason when not.
QString contextProblem()
{
    QOffscreenSurface surface;
    surface.setFormat(QSurfaceFormat::defaultFormat());
    surface.create();
    if (!surface.isValid())
        return QStringLiteral("no offscreen surface");
    QOpenGLContext context;
    context.setFormat(QSurfaceFormat::defaultFormat());
    if (!context.create())
        return QStringLiteral("context creation failed");
    if (!context.makeCurrent(&surface))
        return QStringLiteral("context cannot be made current");
    const QSurfaceFormat got = context.format();
    QString problem;
    if (context.isOpenGLES() || got.majorVersion() * 10 + got.minorVersion() < 43)
        problem = QStringLiteral("got %1 %2.%3")
                      .arg(context.isOpenGLES() ? QStringLiteral("OpenGL ES") : QStringLiteral("OpenGL"))
                      .arg(got.majorVersion())
                      .arg(got.minorVersion());
    context.doneCurrent();
    return problem;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    setOpenGlDefaults();
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    const QString problem = contextProblem();
    if (!problem.isEmpty())
        return skip(problem);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
