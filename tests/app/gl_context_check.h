// Whether a desktop OpenGL 4.3 context of the default surface format can be
// made current here, for test programs that skip without one.
#pragma once

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QString>
#include <QSurfaceFormat>

// Empty when such a context can be made; else why not.
inline QString glContextProblem()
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
