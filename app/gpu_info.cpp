// The OpenGL capability check: the context's version and renderer, then a
// compute shader compiled as the engine's programs will be.
#include "app/gpu_info.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QOpenGLExtraFunctions>

#ifndef GL_COMPUTE_SHADER
#define GL_COMPUTE_SHADER 0x91B9
#define GPU_INFO_OWN_COMPUTE_SHADER
#endif

namespace {

GpuInfo g_gpuInfo;

QString glString(QOpenGLFunctions *f, GLenum name)
{
    const GLubyte *s = f->glGetString(name);
    return s ? QString::fromUtf8(reinterpret_cast<const char *>(s)) : QString();
}

// Compiles an empty GLSL ES 3.1 compute shader, the dialect the development
// programs are written in.
bool computeShaderCompiles(QOpenGLExtraFunctions *f)
{
    const GLuint shader = f->glCreateShader(GL_COMPUTE_SHADER);
    if (!shader) {
        while (f->glGetError() != GL_NO_ERROR) {
        }
        return false;
    }
    const char *src = "#version 310 es\nlayout(local_size_x = 1) in;\nvoid main() {}\n";
    f->glShaderSource(shader, 1, &src, nullptr);
    f->glCompileShader(shader);
    GLint status = GL_FALSE;
    f->glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    f->glDeleteShader(shader);
    return status == GL_TRUE;
}

}  // namespace

QString openGlProblem(const GlFacts &facts)
{
    if (facts.renderer.isEmpty())
        return QStringLiteral("OpenGL context gives no renderer");
    if (facts.es)
        return QStringLiteral("OpenGL ES context, desktop OpenGL 4.3 needed");
    if (facts.renderer.contains(QLatin1String("GDI Generic"), Qt::CaseInsensitive))
        return QStringLiteral("no graphics driver (Microsoft GDI Generic OpenGL 1.1)");
    if (facts.major * 10 + facts.minor < 43)
        return QStringLiteral("OpenGL %1.%2, 4.3 or newer needed").arg(facts.major).arg(facts.minor);
    if (!facts.computeCompiles)
        return QStringLiteral("compute shaders (GLSL ES 3.1) not supported");
    return QString();
}

GpuInfo checkOpenGl(QOpenGLContext *context)
{
    GpuInfo info;
    info.usable = false;
    info.probed = true;
    QOpenGLExtraFunctions *f = context->extraFunctions();
    info.vendor = glString(f, GL_VENDOR);
    info.renderer = glString(f, GL_RENDERER);
    info.glVersion = glString(f, GL_VERSION);

    GlFacts facts;
    facts.renderer = info.renderer;
    facts.es = context->isOpenGLES();
    facts.major = context->format().majorVersion();
    facts.minor = context->format().minorVersion();
    // The shader test runs only on a context that passes everything else.
    facts.computeCompiles = true;
    if (openGlProblem(facts).isEmpty())
        facts.computeCompiles = computeShaderCompiles(f);
    info.problem = openGlProblem(facts);
    info.usable = info.problem.isEmpty();
    return info;
}

void setOpenGlDefaults()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(4, 5);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    QSurfaceFormat::setDefaultFormat(format);
    if (!qEnvironmentVariableIsSet("QT_OPENGL"))
        QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);
    // The preview makes a native child window without turning its siblings native.
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    // EGL contexts under X, so that the preview's context and the engine's
    // upload context can share (Wayland is EGL already).
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "xcb_egl");
}

const GpuInfo &gpuInfo()
{
    return g_gpuInfo;
}

void setGpuInfo(const GpuInfo &info)
{
    g_gpuInfo = info;
}

#ifdef GPU_INFO_OWN_COMPUTE_SHADER
#undef GL_COMPUTE_SHADER
#undef GPU_INFO_OWN_COMPUTE_SHADER
#endif
