// Makes a desktop OpenGL 4.3 context current on an offscreen surface, as the
// preview will, and prints the OpenGL check's result one field a line.
// Exits 77 with "no OpenGL 4.3 context: <reason>" when no such context can be made.
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <cstdio>

#include "app/gpu_info.h"

namespace {

int skip(const QString &reason)
{
    std::printf("no OpenGL 4.3 context: %s\n", qPrintable(reason));
    return 77;
}

}  // namespace

int main(int argc, char **argv)
{
    // The application's own start sets this too: its contexts are EGL contexts.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "xcb_egl");
    QGuiApplication app(argc, argv);

    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(4, 3);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    QOffscreenSurface surface;
    surface.setFormat(format);
    surface.create();
    if (!surface.isValid())
        return skip(QStringLiteral("no offscreen surface"));
    QOpenGLContext context;
    context.setFormat(format);
    if (!context.create())
        return skip(QStringLiteral("context creation failed"));
    if (!context.makeCurrent(&surface))
        return skip(QStringLiteral("context cannot be made current"));
    const QSurfaceFormat got = context.format();
    if (context.isOpenGLES() || got.majorVersion() * 10 + got.minorVersion() < 43)
        return skip(QStringLiteral("got %1 %2.%3")
                        .arg(context.isOpenGLES() ? QStringLiteral("OpenGL ES") : QStringLiteral("OpenGL"))
                        .arg(got.majorVersion())
                        .arg(got.minorVersion()));

    const GpuInfo info = checkOpenGl(&context);
    std::printf("usable %d\nprobed %d\nvendor %s\nrenderer %s\nversion %s\nproblem %s\n", info.usable ? 1 : 0,
                info.probed ? 1 : 0, qPrintable(info.vendor), qPrintable(info.renderer), qPrintable(info.glVersion),
                qPrintable(info.problem));
    context.doneCurrent();
    return 0;
}
