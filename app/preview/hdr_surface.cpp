// The HDR output window on OpenGL: a half-float texture, the 48-byte block
// and one triangle drawn by the texts shaders/hdr_surface.{vert,frag}.
#include "app/preview/hdr_surface.h"

#include <QExposeEvent>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QPlatformSurfaceEvent>
#include <QtDebug>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/develop/gldev/gl_shader.h"

namespace {

// The largest frame taken: QByteArray's limit with room to spare.
constexpr qint64 kMaxFrameBytes = qint64(1) << 30;

// glGetString returns null when there is no valid answer; the empty string made from it is what
// lets description() fall back to "-".
QString glText(QOpenGLFunctions *f, GLenum name)
{
    const GLubyte *s = f->glGetString(name);
    return s ? QString::fromUtf8(reinterpret_cast<const char *>(s)) : QString();
}

// A compiled shader of the text shaders/<name>, or 0 (the reason in the log).
GLuint compileText(QOpenGLExtraFunctions *f, GLenum stage, const char *name)
{
    char err[256];
    char *text = gldev_shader_text(name, err, sizeof err);
    if (!text) {
        qWarning("hdr surface: %s", err);
        return 0;
    }
    const GLuint shader = f->glCreateShader(stage);
    // glShaderSource copies the text, so it can be freed straight after the call; the null length
    // array means the text must end in a zero byte.
    const char *source = text;
    f->glShaderSource(shader, 1, &source, nullptr);
    f->glCompileShader(shader);
    std::free(text);
    GLint ok = GL_FALSE;
    f->glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        // Zeroed so that the warning prints an empty string if the driver writes no log.
        char log[1024] = {0};
        f->glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        qWarning("hdr surface: %s: %s", name, log);
        f->glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

HdrSurfaceBlock hdrSurfaceBlock(int texW, int texH, int outW, int outH, float monitorPeak, int mode, float sdrWhite,
                                bool scRgb)
{
    // Value-initialised: the offset in xf[2], xf[3] and the unused parts of q stay 0. With a size
    // below 1 on either side the scale stays 1 x 1, which also avoids a division by zero.
    HdrSurfaceBlock b{};
    float sx = 1, sy = 1;
    if (texW >= 1 && texH >= 1 && outW >= 1 && outH >= 1) {
        // Only the axis with room to spare shrinks. A 1920 x 1080 texture in a 1000 x 1000 output
        // has ta = 1.778 and wa = 1, so sy = 0.5625 and the bars lie above and below; a square
        // texture in a 1920 x 1080 output gets sx = 0.5625 and bars at the sides.
        const float ta = float(texW) / float(texH);
        const float wa = float(outW) / float(outH);
        if (ta > wa)
            sy = wa / ta;
        else
            sx = ta / wa;
    }
    b.xf[0] = sx;
    b.xf[1] = sy;
    // fmax returns the other operand for a NaN, so a NaN peak ends up as 400. The lower limit also
    // keeps the logarithm below finite.
    const float lw = std::fmin(std::fmax(monitorPeak, 400.0f), 4000.0f);
    b.p[0] = lw;
    // A peak of 1000 gives exactly 1.2, the limits 400 and 4000 give about 1.03 and 1.45.
    b.p[1] = 1.2f + 0.42f * std::log10(lw / 1000.0f);
    b.p[2] = float(mode);
    b.p[3] = sdrWhite;
    b.q[0] = scRgb ? 1.0f : 0.0f;
    return b;
}

HdrSurface::HdrSurface(QWindow *parent)
    : QWindow(parent),
      context(nullptr),
      program(0),
      vertexArray(0),
      texture(0),
      uniformBuffer(0),
      frameWidth(0),
      frameHeight(0),
      texWidth(0),
      texHeight(0),
      textureBuilds(0),
      uploadPending(false),
      created(false),
      scRgb(false),
      mode(0),
      monitorPeak(1000),
      sdrWhite(80)
{
    // No GL object is made here: the first draw() does that through initGl(). Surface type and
    // format have to be set before the platform window exists, and initGl() gives the same format
    // to the context.
    setSurfaceType(QSurface::OpenGLSurface);
    setFormat(QSurfaceFormat::defaultFormat());
    // A new screen may need other resources: they are made again at the next render.
    connect(this, &QWindow::screenChanged, this, [this] {
        if (created)
            release();
        requestUpdate();
    });
}

HdrSurface::~HdrSurface()
{
    // Must run here, while the platform window still exists: once this destructor has finished,
    // the surface event sent by QWindow's own teardown no longer reaches the override of event().
    release();
}

void HdrSurface::setFrame(const void *data, int width, int height)
{
    // A pixel is four half floats, 8 bytes. A 16384 x 8192 frame is exactly 2^30 bytes and is
    // still taken. A refused frame leaves the one held before in place.
    if (!data || width <= 0 || height <= 0 || qint64(width) * height * 8 > kMaxFrameBytes)
        return;
    // This QByteArray constructor makes a deep copy, so the caller may reuse its buffer as soon as
    // setFrame returns.
    pixels = QByteArray(static_cast<const char *>(data), qsizetype(qint64(width) * height * 8));
    frameWidth = width;
    frameHeight = height;
    // The upload waits for draw(), where the context is current. If several frames arrive between
    // two renders, only the last one reaches the texture.
    uploadPending = true;
    requestUpdate();
}

void HdrSurface::setMode(int m)
{
    mode = m;
    requestUpdate();
}

QString HdrSurface::description() const
{
    // The arg() overload with several strings replaces all markers in one pass, so a "%1" inside
    // the renderer's name would not be expanded again.
    return QStringLiteral("%1, %2, peak %3 cd/m², SDR white %4 cd/m²")
        .arg(renderer.isEmpty() ? QStringLiteral("-") : renderer,
             scRgb ? QStringLiteral("HDR scRGB FP16") : QStringLiteral("SDR"), QString::number(monitorPeak),
             QString::number(sdrWhite));
}

bool HdrSurface::initGl()
{
    // Starts from nothing, so object names from an earlier context cannot mix with the new ones.
    release();
    // makeCurrent needs a platform window, which a window that was never shown does not have yet.
    if (!handle())
        QWindow::create();
    context = new QOpenGLContext;
    context->setFormat(requestedFormat());
    if (!context->create() || !context->makeCurrent(this)) {
        delete context;
        context = nullptr;
        errorText = QStringLiteral("OpenGL (HDR surface) not created");
        return false;
    }
    QOpenGLExtraFunctions *f = context->extraFunctions();
    renderer = glText(f, GL_RENDERER);
    // Qt offers no extended-range linear surface on this platform: the
    // signal is shown as it is.
    scRgb = false;

    // A placeholder with undefined contents, so that draw() has a texture to bind; the first frame
    // of another size replaces it.
    makeTexture(16, 16);
    f->glGenBuffers(1, &uniformBuffer);
    f->glBindBuffer(GL_UNIFORM_BUFFER, uniformBuffer);
    // Only reserves the 48 bytes; draw() fills them anew each time.
    f->glBufferData(GL_UNIFORM_BUFFER, sizeof(HdrSurfaceBlock), nullptr, GL_DYNAMIC_DRAW);
    f->glBindBuffer(GL_UNIFORM_BUFFER, 0);
    // Stays empty, as no vertex attribute is set up, but a core profile refuses to draw without a
    // bound vertex array.
    f->glGenVertexArrays(1, &vertexArray);

    const GLuint vs = compileText(f, GL_VERTEX_SHADER, "hdr_surface.vert");
    const GLuint fs = vs ? compileText(f, GL_FRAGMENT_SHADER, "hdr_surface.frag") : 0;
    if (vs && fs) {
        program = f->glCreateProgram();
        f->glAttachShader(program, vs);
        f->glAttachShader(program, fs);
        f->glLinkProgram(program);
        GLint ok = GL_FALSE;
        f->glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (ok != GL_TRUE) {
            char log[1024] = {0};
            f->glGetProgramInfoLog(program, sizeof log, nullptr, log);
            qWarning("hdr surface: program: %s", log);
            f->glDeleteProgram(program);
            program = 0;
        }
    }
    // A shader attached to a program is only marked for deletion and lives until the program goes,
    // so this is right after a successful link as well as after a failure.
    if (vs)
        f->glDeleteShader(vs);
    if (fs)
        f->glDeleteShader(fs);
    if (!program) {
        // Leaves no half-built state: created stays false and the next draw() tries everything
        // again.
        release();
        errorText = QStringLiteral("HDR shader pipeline not created");
        return false;
    }
    created = true;
    errorText.clear();
    // The surface carries no HDR information here: peak and SDR white keep
    // their defaults.
    Q_EMIT hdrChanged(scRgb);
    return true;
}

void HdrSurface::makeTexture(int w, int h)
{
    // The context must be current here. The old texture is deleted by name, which is why release()
    // has to reset that name to 0.
    QOpenGLExtraFunctions *f = context->extraFunctions();
    if (texture)
        f->glDeleteTextures(1, &texture);
    f->glGenTextures(1, &texture);
    f->glBindTexture(GL_TEXTURE_2D, texture);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Clamping keeps linear filtering at the picture's border from blending in the opposite edge.
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    texWidth = w;
    texHeight = h;
    ++textureBuilds;
}

void HdrSurface::release()
{
    // May be called repeatedly or before anything was made: without a context only the fields are
    // reset. If the context cannot be made current, the single deletes are skipped and the context
    // is deleted anyway.
    if (context) {
        // The objects go with the context; deleting them first keeps a
        // driver that shares nothing from holding them any longer.
        if (handle() && context->makeCurrent(this)) {
            QOpenGLExtraFunctions *f = context->extraFunctions();
            if (program)
                f->glDeleteProgram(program);
            if (uniformBuffer)
                f->glDeleteBuffers(1, &uniformBuffer);
            if (texture)
                f->glDeleteTextures(1, &texture);
            if (vertexArray)
                f->glDeleteVertexArrays(1, &vertexArray);
            context->doneCurrent();
        }
        delete context;
        context = nullptr;
    }
    program = vertexArray = texture = uniformBuffer = 0;
    texWidth = texHeight = 0;
    created = false;
    // A frame held now goes into the next texture.
    if (frameWidth > 0)
        uploadPending = true;
}

bool HdrSurface::draw(unsigned fbo, int outW, int outH, const HdrSurfaceBlock *forced)
{
    if (!created && !initGl())
        return false;
    if (!context->makeCurrent(this))
        return false;
    // The window's framebuffer is not number 0 on every platform, so the context is asked for it.
    if (fbo == 0)
        fbo = context->defaultFramebufferObject();
    QOpenGLExtraFunctions *f = context->extraFunctions();
    if (uploadPending && frameWidth > 0) {
        // Frames of an unchanged size reuse the texture's storage, and only a new size raises
        // textureBuilds.
        if (frameWidth != texWidth || frameHeight != texHeight)
            makeTexture(frameWidth, frameHeight);
        f->glBindTexture(GL_TEXTURE_2D, texture);
        f->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        f->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frameWidth, frameHeight, GL_RGBA, GL_HALF_FLOAT,
                           pixels.constData());
        f->glBindTexture(GL_TEXTURE_2D, 0);
        uploadPending = false;
    }
    const HdrSurfaceBlock block =
        forced ? *forced : hdrSurfaceBlock(texWidth, texHeight, outW, outH, monitorPeak, mode, sdrWhite, scRgb);
    f->glBindBuffer(GL_UNIFORM_BUFFER, uniformBuffer);
    f->glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof block, &block);
    f->glBindBuffer(GL_UNIFORM_BUFFER, 0);

    f->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    f->glViewport(0, 0, outW, outH);
    f->glClearColor(0, 0, 0, 1);
    f->glClear(GL_COLOR_BUFFER_BIT);
    f->glUseProgram(program);
    // Binding point 0 for the block and texture unit 1 for the picture have to agree with what the
    // shaders declare.
    f->glBindBufferBase(GL_UNIFORM_BUFFER, 0, uniformBuffer);
    f->glActiveTexture(GL_TEXTURE1);
    f->glBindTexture(GL_TEXTURE_2D, texture);
    f->glBindVertexArray(vertexArray);
    f->glDrawArrays(GL_TRIANGLES, 0, 3);
    f->glBindVertexArray(0);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    // Back to unit 0, the unit the upload above binds the texture on in the next call.
    f->glActiveTexture(GL_TEXTURE0);
    f->glUseProgram(0);
    return true;
}

void HdrSurface::render()
{
    if (!isExposed())
        return;
    // The viewport counts device pixels, the window's size is in logical ones: 801 wide at a ratio
    // of 1.25 is 1001.25, rounded to 1001.
    const qreal dpr = devicePixelRatio();
    const int w = int(std::lround(width() * dpr));
    const int h = int(std::lround(height() * dpr));
    if (!draw(0, w, h, nullptr))
        return;
    context->swapBuffers(this);
    Q_EMIT framePresented();
}

QImage HdrSurface::renderAndRead()
{
    if (!handle())
        QWindow::create();
    const qreal dpr = devicePixelRatio();
    const int w = int(std::lround(width() * dpr));
    const int h = int(std::lround(height() * dpr));
    if (w < 1 || h < 1 || !draw(0, w, h, nullptr))
        return QImage();
    QImage image(w, h, QImage::Format_RGBA8888);
    QOpenGLExtraFunctions *f = context->extraFunctions();
    f->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Read before the swap, since the back buffer's contents are undefined afterwards.
    f->glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    if (isExposed()) {
        context->swapBuffers(this);
        Q_EMIT framePresented();
    }
    // GL delivers the bottom row first and QImage keeps the top row first, hence the flip.
    return image.mirrored().convertToFormat(QImage::Format_RGB32);
}

bool HdrSurface::renderFloat(int w, int h, bool scRgbBranch, std::vector<float> *rgba)
{
    rgba->clear();
    // The context has to be current before the target is made; with created already true, draw()
    // below keeps this same context, so target and fbo stay valid.
    if (w < 1 || h < 1 || (!created && !initGl()) || !context->makeCurrent(this))
        return false;
    QOpenGLExtraFunctions *f = context->extraFunctions();
    GLuint target = 0, fbo = 0;
    f->glGenTextures(1, &target);
    f->glBindTexture(GL_TEXTURE_2D, target);
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    f->glGenFramebuffers(1, &fbo);
    f->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    const bool complete = f->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    bool ok = false;
    if (complete) {
        // The texture size may still be that of the previous frame, because the upload happens
        // inside draw(); this does no harm, as the scale derived from it is overwritten next.
        HdrSurfaceBlock block = hdrSurfaceBlock(texWidth, texHeight, w, h, monitorPeak, mode, sdrWhite, scRgb);
        // The whole target is the picture.
        block.xf[0] = block.xf[1] = 1;
        block.q[0] = scRgbBranch ? 1.0f : 0.0f;
        if (draw(fbo, w, h, &block)) {
            rgba->resize(size_t(w) * size_t(h) * 4);
            f->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            f->glPixelStorei(GL_PACK_ALIGNMENT, 4);
            f->glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, rgba->data());
            ok = f->glGetError() == GL_NO_ERROR;
        }
    } else {
        errorText = QStringLiteral("float target not complete");
    }
    f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    f->glDeleteFramebuffers(1, &fbo);
    f->glDeleteTextures(1, &target);
    if (!ok)
        rgba->clear();
    return ok;
}

bool HdrSurface::event(QEvent *e)
{
    // The requestUpdate() calls of setFrame, setMode and a screen change arrive here. The surface
    // event is handled before the window is gone, because release() needs it to make the context
    // current.
    if (e->type() == QEvent::UpdateRequest)
        render();
    else if (e->type() == QEvent::PlatformSurface &&
             static_cast<QPlatformSurfaceEvent *>(e)->surfaceEventType() ==
                 QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
        release();
    return QWindow::event(e);
}

void HdrSurface::exposeEvent(QExposeEvent *)
{
    // Qt sends this event also when the window stops being exposed, and then there is nothing to
    // draw.
    if (isExposed())
        render();
}
