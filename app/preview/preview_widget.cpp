// The preview widget: its OpenGL set-up, the clip's life in the engine, the
// render step that picks the frame for the next refresh, playback control,
// the look, the noise-model poll, HDR switching and diagnostics.
#include "app/preview/preview_widget.h"

#include <QElapsedTimer>
#include <QExposeEvent>
#include <QFile>
#include <QLabel>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QScreen>
#include <QVBoxLayout>

#include <EGL/egl.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "app/app_log.h"
#include "app/gpu_info.h"
#include "app/preview/audio_out.h"
#include "app/preview/hdr_surface.h"
#include "app/preview/playback_clock.h"
#include "app/preview/stand/stand.h"

namespace {

// The engine counts frames in 32 bits. A number outside that range sticks to the nearest limit
// instead of wrapping, so 3000000000 becomes 2147483647 and not a negative frame.
int32_t frameArg(qint64 frame)
{
    return int32_t(std::clamp<qint64>(frame, INT32_MIN, INT32_MAX));
}

double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

QString msText(double ms)
{
    return QString::number(ms, 'f', 1);
}

}  // namespace

// The window and the context that draws into it both take the default surface format, because
// makeCurrent needs the two to be compatible.
PreviewSurface::PreviewSurface(PreviewWidget *w) : widget(w)
{
    setSurfaceType(QSurface::OpenGLSurface);
    setFormat(QSurfaceFormat::defaultFormat());
}

// UpdateRequest is the answer to requestUpdate. Qt merges requests made before it arrives, so
// several calls of requestRender cost one render. Other events must reach QWindow, which delivers
// the expose event from there.
bool PreviewSurface::event(QEvent *e)
{
    if (e->type() == QEvent::UpdateRequest) {
        widget->renderNow();
        return true;
    }
    return QWindow::event(e);
}

// Qt also sends this event when the window becomes hidden, hence the test. When the window
// returns, the call restarts a playback loop that renderNow let lapse while nothing was exposed.
void PreviewSurface::exposeEvent(QExposeEvent *)
{
    if (isExposed())
        widget->renderNow();
}

// Creates no OpenGL objects: initGl does that when the first clip with a non-empty path is opened.
// A frame number of -1 stands for "none" throughout the class.
PreviewWidget::PreviewWidget(QWidget *parent)
    : QWidget(parent),
      nmPollPending(false),
      surface(nullptr),
      surfaceContainer(nullptr),
      messageLabel(nullptr),
      glContext(nullptr),
      stand(nullptr),
      clock(nullptr),
      audio(nullptr),
      frameCount(0),
      chosenFrame(-1),
      lastReportedFrame(-1),
      lastWantedFrame(-1),
      tempo(1.0),
      lastRenderMs(0),
      hdrSurface(nullptr),
      hdrContainer(nullptr),
      hdrMode(false),
      pq(false),
      peak(1000),
      lastHdrSerial(0),
      ahdNr(false),
      boxLayout(nullptr),
      renderQueued(false),
      pauseQueued(false),
      scrubbing(false)
{
    clearStats();
    setMinimumSize(320, 180);
    setAutoFillBackground(true);
    QPalette pal = palette();
    // Nearly the grey that renderFrame clears to without a clip (20 / 255 is about 0.08), so the
    // widget and the empty video window look alike.
    pal.setColor(QPalette::All, QPalette::Window, QColor(20, 20, 20));
    setPalette(pal);

    boxLayout = new QVBoxLayout(this);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    messageLabel = new QLabel(this);
    messageLabel->setAlignment(Qt::AlignCenter);
    messageLabel->setWordWrap(true);
    messageLabel->setContentsMargins(24, 24, 24, 24);
    messageLabel->hide();
    boxLayout->addWidget(messageLabel);

    // Deferred work lives on the widget, so a deleted widget cancels it; each
    // timer is one pending call however often it is started.
    retryTimer.setSingleShot(true);
    // renderFrame starts this timer while a paused clip does not yet show the chosen frame, so a
    // slow frame is asked for again every 4 ms without blocking the GUI thread.
    retryTimer.setInterval(4);
    connect(&retryTimer, &QTimer::timeout, this, [this] { requestRender(); });
    hdrPollTimer.setSingleShot(true);
    hdrPollTimer.setInterval(1);
    connect(&hdrPollTimer, &QTimer::timeout, this, [this] { renderNow(); });
    modelTimer.setSingleShot(true);
    modelTimer.setInterval(150);
    connect(&modelTimer, &QTimer::timeout, this, [this] { pollNoiseModel(); });
}

// The engine works in this context, so the context is made current before the clip is closed. If
// that fails, the clip is closed all the same. The windows are child widgets, which QWidget
// destroys after this body, so the surface outlives the context.
PreviewWidget::~PreviewWidget()
{
    modelTimer.stop();
    const bool current = glContext && surface && glContext->makeCurrent(surface);
    closeClip();
    if (current)
        glContext->doneCurrent();
    delete glContext;
    glContext = nullptr;
}

// The order follows who uses whom: the clock stops the sound and holds a pointer to it, and the
// sound was created from the engine's clip. So clock, sound and clip go in that order. Nothing is
// emitted here; openClip announces the stop itself.
void PreviewWidget::closeClip()
{
    retryTimer.stop();
    hdrPollTimer.stop();
    if (clock && clock->running)
        clock->stop();
    delete clock;
    clock = nullptr;
    delete audio;
    audio = nullptr;
    stand_close(stand);
    stand = nullptr;
    scrubbing = false;
}

void PreviewWidget::clearStats()
{
    needed = shown = late = 0;
    maxLagMs = maxSkewMs = skewSumMs = 0;
    avChecks = overFrame = 0;
    playStartNs = 0;
}

// Runs its checks once. A working context makes later calls return true at once, and a recorded
// reason makes them return false without another try, so a failure lasts as long as the widget.
bool PreviewWidget::initGl()
{
    if (glContext)
        return true;
    if (!unavailableReason.isEmpty())
        return false;
    // Unlike the next variable, this one goes through setUnavailable, which also marks the
    // graphics card as unusable for the rest of the application.
    if (qEnvironmentVariableIsSet("VXCONV_NO_GL")) {
        setUnavailable(QStringLiteral("VXCONV_NO_GL is set"));
        return false;
    }
    if (qEnvironmentVariableIsSet("VXCONV_NO_PREVIEW")) {
        // Only the preview goes: conversions keep the graphics card.
        unavailableReason = QStringLiteral("VXCONV_NO_PREVIEW is set");
        showMessage();
        return false;
    }

    surface = new PreviewSurface(this);
    // The container takes ownership of the window. Deleting the container therefore deletes the
    // surface too, and both pointers have to be cleared together.
    surfaceContainer = QWidget::createWindowContainer(surface, this);
    surfaceContainer->setFocusPolicy(Qt::NoFocus);
    boxLayout->addWidget(surfaceContainer);
    messageLabel->hide();
    // Asking for the window id forces the native window into being now. The context can be made
    // current only on a surface that has a platform window, and the layout may not have shown this
    // one yet.
    surfaceContainer->winId();
    if (!surface->handle())
        surface->create();

    glContext = new QOpenGLContext;
    glContext->setFormat(QSurfaceFormat::defaultFormat());
    GpuInfo info;
    QString problem;
    bool checked = false;
    if (!glContext->create()) {
        problem = QStringLiteral("no OpenGL context (graphics driver)");
    } else if (!glContext->makeCurrent(surface)) {
        problem = QStringLiteral("OpenGL context cannot be made current");
    } else if (eglGetCurrentContext() == EGL_NO_CONTEXT) {
        // The engine adopts this context and shares it with its upload
        // thread through EGL.
        problem = QStringLiteral("OpenGL context is not EGL");
        glContext->doneCurrent();
    } else {
        info = checkOpenGl(glContext);
        // Tells a filled info from the default one, so the log line leaves vendor, renderer and
        // version blank when the context failed before it could be queried.
        checked = true;
        problem = info.problem;
        glContext->doneCurrent();
    }
    QScreen *scr = screen();
    logLine(QStringLiteral("preview opengl: %1 | %2 | %3 (screen %4)")
                .arg(checked ? info.vendor : QString(), checked ? info.renderer : QString(),
                     checked ? info.glVersion : QString(), scr ? scr->name() : QStringLiteral("?")));
    if (checked && info.usable) {
        setGpuInfo(info);
        logLine(QStringLiteral("preview: on GPU (OpenGL)"));
        return true;
    }
    setUnavailable(problem);
    return false;
}

// Starts from the GPU facts already known and overwrites just the verdict, so other fields stay as
// they were. The stored reason is what makes initGl, openClip and setLook take their short way out
// from now on.
void PreviewWidget::setUnavailable(const QString &reason)
{
    unavailableReason = reason;
    GpuInfo info = gpuInfo();
    info.usable = false;
    info.probed = true;
    info.problem = reason;
    setGpuInfo(info);
    logLine(QStringLiteral("preview: unavailable, conversion on CPU (--cpu); reason: ") + reason);
    // The context goes before the window it was made current on. The surface is destroyed by its
    // container, so its pointer is only cleared.
    delete glContext;
    glContext = nullptr;
    delete surfaceContainer;
    surfaceContainer = nullptr;
    surface = nullptr;
    showMessage();
}

// Without a template the bare reason is shown. With the template "No preview: %1" and the reason
// "OpenGL context is not EGL" the label reads "No preview: OpenGL context is not EGL". The
// template is copied first because replace changes the string it works on.
void PreviewWidget::showMessage()
{
    messageLabel->setText(messageTemplate.isEmpty() ? unavailableReason
                                                    : QString(messageTemplate).replace(QLatin1String("%1"),
                                                                                       unavailableReason));
    messageLabel->show();
}

// May be called before or after the failure: the text is kept for showMessage, and a message
// already on screen is rewritten at once.
void PreviewWidget::setUnavailableTemplate(const QString &text)
{
    messageTemplate = text;
    if (!unavailableReason.isEmpty())
        showMessage();
}

// An empty path closes the current clip and returns false, as no clip is open afterwards; it does
// not set up OpenGL if that has not happened yet. On failure lastError holds the text, and the
// previous clip is gone unless the graphics set-up itself failed.
bool PreviewWidget::openClip(const QString &path)
{
    if (!path.isEmpty() && !initGl()) {
        lastError = unavailableReason;
        return false;
    }
    if (!glContext)
        return false;

    // The result is kept rather than acted on: the old clip must be closed either way, and a new
    // one is refused further down when there is no current context.
    const bool current = glContext->makeCurrent(surface);
    closeClip();
    frameCount = 0;
    chosenFrame = -1;
    lastReportedFrame = -1;
    lastWantedFrame = -1;
    lastHdrSerial = 0;
    lastError.clear();
    setProperty("clipPath", path);

    if (!path.isEmpty()) {
        char err[512] = {0};
        QElapsedTimer t;
        t.start();
        stand = stand_open(QFile::encodeName(path).constData(), err, sizeof err);
        logLine(QStringLiteral("preview: clip open %1 ms").arg(msText(msSince(t))));
        // Without a handle the error text can come only from the buffer passed to stand_open.
        // Later errors are read from the handle, and must be read before stand_close.
        if (!stand) {
            lastError = QString::fromUtf8(err);
        } else if (!current || stand_gpu_init(stand) != 0) {
            lastError = current ? QString::fromUtf8(stand_last_error(stand))
                                : QStringLiteral("OpenGL context cannot be made current");
            stand_close(stand);
            stand = nullptr;
        }
    }
    if (stand) {
        frameCount = stand_frame_count(stand);
        // May give null for a clip without sound; the clock then runs on the system clock alone.
        audio = AudioOut::create(stand);
        clock = new PlaybackClock(audio, stand_duration(stand));
        clock->soundOffset = stand_audio_format(stand)->startOffset;
        // Each clip gets a new clock and a new sound output, both unaware of a tempo chosen
        // earlier. Calling setTempo with the same value would return early, so the tempo is handed
        // over here.
        clock->tempo = tempo;
        if (audio)
            audio->setTempo(tempo);
        const GLubyte *r = glContext->functions()->glGetString(GL_RENDERER);
        glRenderer = r ? QString::fromUtf8(reinterpret_cast<const char *>(r)) : QString();
    }
    if (current)
        glContext->doneCurrent();
    // closeClip stopped any playback silently, so listeners learn of it here, whether or not the
    // new clip opened.
    Q_EMIT playingChanged(false);

    if (stand && qEnvironmentVariableIsSet("VXCONV_STAND_HDR")) {
        pq = qEnvironmentVariable("VXCONV_STAND_HDR") == QLatin1String("pq");
        if (qEnvironmentVariableIsSet("VXCONV_STAND_PEAK"))
            peak = qEnvironmentVariableIntValue("VXCONV_STAND_PEAK");
        // Both branches end in applyLook, which carries the display mode and peak to the engine.
        // setHdr returns early when HDR is already on, so the second branch is needed for the next
        // clip.
        if (!hdrMode)
            setHdr(true);
        else if (unavailableReason.isEmpty())
            applyLook();
    }
    if (!stand) {
        // Draws once more so that the last picture of the closed clip gives way to the plain
        // background.
        requestRender();
    } else if (frameCount > 0) {
        // Frame 0 is announced here before it is drawn. Since lastReportedFrame is still -1,
        // renderFrame announces it a second time once it is on screen, so listeners must accept a
        // repeat.
        chosenFrame = 0;
        stand_seek(stand, 0);
        clock->setTime(frameTime(0));
        requestRender();
        Q_EMIT slotChanged(0);
    }
    return stand != nullptr;
}

// Gives the window whose size the picture is made for. In HDR mode the context still belongs to
// the standard surface, so this is not the window to make current.
QWindow *PreviewWidget::targetWindow() const
{
    if (hdrMode && hdrSurface)
        return hdrSurface;
    return surface;
}

// Draws one picture into the current context and keeps the playback statistics. The caller makes
// the context current beforehand and presents the result afterwards. It also starts the sound
// through frameShown and may emit slotChanged, so calling it is more than a repaint.
void PreviewWidget::renderFrame()
{
    QOpenGLFunctions *f = glContext->functions();
    if (!stand) {
        f->glBindFramebuffer(GL_FRAMEBUFFER, glContext->defaultFramebufferObject());
        f->glClearColor(0.08f, 0.08f, 0.08f, 1.0f);
        f->glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    const QWindow *target = targetWindow();
    // The engine needs device pixels: a window 640 units wide at a scale of 1.5 is rendered 960
    // pixels wide.
    const qreal dpr = target->devicePixelRatio();
    const int width = int(std::lround(target->width() * dpr));
    const int height = int(std::lround(target->height() * dpr));
    QScreen *scr = screen();
    double refresh = scr ? scr->refreshRate() : 60;
    // Written as a negation so that NaN is caught along with zero and other useless rates; the
    // value is a divisor below.
    if (!(refresh > 1))
        refresh = 60;

    const bool running = clock && clock->running;
    int32_t wanted;
    if (running) {
        double t = clock->now();
        if (t >= clock->duration) {
            // The pause is put off until this render is over, because it stops the clock and picks
            // the frame to stay on while both are still in use here. The flag keeps further
            // renders at the end of the clip from queueing it again.
            if (!pauseQueued) {
                pauseQueued = true;
                QTimer::singleShot(0, this, [this] {
                    pauseQueued = false;
                    pause();
                });
            }
            t = clock->duration;
        }
        // The frame that will be on screen at the next refresh; while the
        // segment waits for its first frame, that frame itself (a refresh
        // ahead lies a frame further on at 60 fps and up).
        wanted = stand_frame_at(stand, t + (clock->waitingFirstFrame ? 0.0 : 1.0 / refresh));
        // Counts changes of the wanted frame, not renders. A 30 fps clip on a 60 Hz screen asks
        // for each frame about twice, and that still counts as one.
        if (wanted != lastWantedFrame) {
            ++needed;
            lastWantedFrame = wanted;
        }
    } else {
        wanted = frameArg(std::max<qint64>(chosenFrame, 0));
    }

    QElapsedTimer timer;
    timer.start();
    const int32_t r = stand_render(stand, wanted, width, height, glContext->defaultFramebufferObject());
    lastRenderMs = msSince(timer);
    if (r < 0)
        lastError = QString::fromUtf8(stand_last_error(stand));

    // The engine may show a different frame from the one asked for, when that one is not ready.
    // What follows therefore goes by the frame really shown.
    const int32_t drawn = stand_shown_frame(stand);
    if (running && r == 1) {
        ++shown;
        // With the clock at 2.050 s and the frame of 2.000 s on screen, the lag is 50 ms. A frame
        // drawn ahead of its time gives a negative value, which the starting maximum of 0
        // swallows.
        maxLagMs = std::max(maxLagMs, (clock->now() - frameTime(drawn)) * 1000);
        if (drawn != wanted)
            ++late;
        const double pos = audio ? audio->position() : NAN;
        // Sound that has run out keeps its end as its position while the
        // picture plays on: that tail is no skew.
        if (audio && !std::isnan(pos) && !audio->soundEnded() && previewMonotonicNs() - playStartNs > 500000000) {
            // The offset turns sound time into clip time. A position of 2.52 s with an offset of
            // 0.5 s is 2.02 s in the clip; against a frame at 2.00 s the skew is 20 ms. At 25 fps
            // a frame lasts 40 ms, so this does not count as over a frame. The first half second
            // of playback is left out by the test above.
            const double skew = std::fabs(pos - clock->soundOffset - frameTime(drawn)) * 1000;
            // The last frame has no successor to measure its length by; 0 keeps it out of the
            // overFrame count.
            const double frameMs =
                drawn + 1 < frameCount ? (frameTime(drawn + 1) - frameTime(drawn)) * 1000 : 0.0;
            ++avChecks;
            skewSumMs += skew;
            if (frameMs > 0 && skew > frameMs)
                ++overFrame;
            maxSkewMs = std::max(maxSkewMs, skew);
        }
    }
    // The segment's first frame is on screen one refresh period from now.
    if (running && clock->waitingFirstFrame && drawn == stand_frame_at(stand, clock->base))
        clock->frameShown(previewMonotonicNs() + qint64(1e9 / refresh));
    // Playback comes back here by itself through renderNow, but a paused clip has no loop, so the
    // timer brings the next try until the chosen frame is drawn.
    if (!running && drawn != wanted)
        retryTimer.start();
    // A failed development keeps the last picture: nothing new to announce.
    if (drawn >= 0 && drawn != lastReportedFrame) {
        lastReportedFrame = drawn;
        Q_EMIT slotChanged(drawn);
    }
}

// Merges requests into one pending render. Going through the event loop instead of calling
// renderNow directly lets input and timers run between frames and avoids endless recursion during
// playback.
void PreviewWidget::queueRenderNow()
{
    if (renderQueued)
        return;
    renderQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Must be cleared before the render: during playback renderNow queues the next one
            // from inside this call, and a flag still set would swallow it and end the loop.
            renderQueued = false;
            renderNow();
        },
        Qt::QueuedConnection);
}

void PreviewWidget::renderNow()
{
    if (!glContext)
        return;
    const bool running = clock && clock->running;
    if (!hdrMode) {
        // Returning here ends the playback loop, while the clock runs on. The next expose event
        // renders the frame due by then and the loop resumes.
        if (!surface || !surface->isExposed() || !glContext->makeCurrent(surface))
            return;
        renderFrame();
        glContext->swapBuffers(surface);
        if (running) {
            // Back to back, paced by the buffer swap.
            glContext->functions()->glFinish();
            queueRenderNow();
        }
        return;
    }
    // The hidden standard window still carries the context.
    if (!hdrSurface || !hdrSurface->isExposed() || !surface || !glContext->makeCurrent(surface))
        return;
    renderFrame();
    bool handed = false;
    if (stand) {
        int w = 0, h = 0, serial = 0;
        const void *px = stand_hdr_frame(stand, &w, &h, &serial);
        // The serial tells a new picture from one already handed over, which spares a needless
        // upload. Setting lastHdrSerial to 0 elsewhere is how a picture is made to count as new
        // again.
        if (px && serial != lastHdrSerial) {
            hdrSurface->setFrame(px, w, h);
            lastHdrSerial = serial;
            handed = true;
        }
    }
    // A handed frame's presentation queues the next render; a surface that
    // could not make its resources presents nothing, so playback polls on
    // (and still reaches its end) instead of standing on its first frame.
    if (running && (!handed || !hdrSurface->created))
        hdrPollTimer.start();
}

// The update request of a visible window is timed by the platform. In HDR mode the standard window
// is hidden and cannot be relied on for that, so the render is queued on the widget.
void PreviewWidget::requestRender()
{
    if (!hdrMode) {
        if (surface)
            surface->requestUpdate();
    } else {
        queueRenderNow();
    }
}

void PreviewWidget::play()
{
    if (!stand || isPlaying())
        return;
    // Playing from the last frame starts over: in a clip of 100 frames, frame 99 goes back to 0,
    // while 98 plays on. A clip of one frame starts at 0 as well.
    qint64 start = std::max<qint64>(currentFrame(), 0);
    if (start >= frameCount - 1)
        start = 0;
    clock->setTime(frameTime(start));
    // Playback ends a scrub (the ruler may still be held): in scrub mode the
    // workers fill a window around the scrub position and never follow the
    // play head, and setScrubbing cannot end it while playing.
    if (scrubbing) {
        stand_set_scrub(stand, 0, frameArg(start));
        scrubbing = false;
    }
    stand_seek(stand, frameArg(start));
    clearStats();
    // From here the position is whatever the engine shows, not a chosen frame; pause picks one
    // again.
    chosenFrame = -1;
    lastWantedFrame = -1;
    // Has to follow clearStats, which sets it to 0. The skew check measures its half second of
    // grace from this moment.
    playStartNs = previewMonotonicNs();
    clock->start();
    Q_EMIT playingChanged(true);
    requestRender();
}

void PreviewWidget::pause()
{
    if (!clock || !clock->running)
        return;
    // The frame to stay on is the one on screen or about to be: a segment
    // still waiting for its first frame (a seek while playing) stops on that
    // frame, which slotChanged has announced already; a picture the engine
    // is to develop again (a new look) is still the frame last drawn.
    const bool waiting = clock->waitingFirstFrame;
    // Read before the stop, which overwrites base with the current time and clears the waiting
    // flag.
    const double segmentStart = clock->base;
    clock->stop();
    const qint64 shownNow = stand_shown_frame(stand);
    chosenFrame = waiting ? stand_frame_at(stand, segmentStart) : shownNow >= 0 ? shownNow : lastReportedFrame;
    Q_EMIT playingChanged(false);
    requestRender();
}

bool PreviewWidget::isPlaying() const
{
    return clock && clock->running;
}

// Rejects a frame outside the clip instead of limiting it. While playing, setTime restarts the
// segment at the new time, so picture and sound wait for the new frame together. The change is
// announced at once, before the frame is drawn.
bool PreviewWidget::seek(qint64 frame)
{
    if (!stand || frame < 0 || frame >= frameCount)
        return false;
    chosenFrame = frame;
    stand_seek(stand, frameArg(frame));
    clock->setTime(frameTime(frame));
    requestRender();
    Q_EMIT slotChanged(frame);
    return true;
}

void PreviewWidget::setScrubbing(bool on)
{
    if (!stand || isPlaying())
        return;
    scrubbing = on;
    stand_set_scrub(stand, on ? 1 : 0, frameArg(std::max<qint64>(chosenFrame, 0)));
}

void PreviewWidget::setTempo(double x)
{
    // The negated test also turns NaN into normal speed, as it does with zero and negative values.
    if (!(x > 0))
        x = 1;
    if (std::fabs(x - tempo) < 1e-9)
        return;
    tempo = x;
    // The clock multiplies the whole time since the segment's start by the tempo. Changed in
    // mid-segment, 10 s played at 1.0 would jump to 20 s at 2.0. Pausing and playing again starts
    // a new segment at the frame reached, and also resets the statistics.
    const bool wasPlaying = isPlaying();
    if (wasPlaying)
        pause();
    if (clock)
        clock->tempo = x;
    if (audio)
        audio->setTempo(x);
    if (wasPlaying)
        play();
}

// Reports success when the preview is unavailable, so that a computer without it does not produce
// an error for every change of the look. In that case, and without a clip, the look is not stored.
bool PreviewWidget::setLook(const Look &l)
{
    if (!unavailableReason.isEmpty())
        return true;
    if (!stand)
        return false;
    look = l;
    return applyLook();
}

bool PreviewWidget::applyLook()
{
    if (!stand || !glContext)
        return false;
    // Must stay alive until stand_set_look returns, since the structure holds a bare pointer into
    // it.
    const QByteArray lut = look.lutPath.toUtf8();
    StandLook sl{};
    sl.ev = look.ev;
    sl.wbKelvin = look.wbKelvin ? 1 : 0;
    sl.reserved = 0;
    sl.temp = look.temp;
    sl.tint = look.tint;
    sl.warp = look.warp;
    sl.vignette = look.vignette;
    sl.nr = look.nr;
    sl.hot = look.hot ? 1 : 0;
    sl.ahdNr = ahdNr ? 1 : 0;
    sl.curve = look.curve;
    // 0 is the standard window, 2 is HDR with PQ and 1 is HDR without it.
    sl.displayMode = !hdrMode ? 0 : pq ? 2 : 1;
    sl.peak = peak;
    sl.lutPath = look.lutPath.isEmpty() ? nullptr : lut.constData();
    sl.stab = look.stab ? 1 : 0;

    if (!surface || !glContext->makeCurrent(surface)) {
        lastError = QStringLiteral("OpenGL context cannot be made current");
        return false;
    }
    QElapsedTimer t;
    t.start();
    const int r = stand_set_look(stand, &sl);
    logLine(QStringLiteral("preview: look set %1 ms").arg(msText(msSince(t))));
    if (r != 0)
        lastError = QString::fromUtf8(stand_last_error(stand));
    // One chain of polls is enough for several quick changes of the look: the flag stays set while
    // pollNoiseModel restarts its timer. The poll and the render are also started when the engine
    // refused the look.
    if (!nmPollPending) {
        nmPollPending = true;
        modelTimer.start();
    }
    glContext->doneCurrent();
    requestRender();
    return r == 0;
}

void PreviewWidget::setAhdNr(bool on)
{
    if (on == ahdNr)
        return;
    ahdNr = on;
    if (stand && unavailableReason.isEmpty())
        applyLook();
}

// The engine's answer has three outcomes: ready, still running (ms is 0), or nothing to wait for,
// which includes ms left at -1. The last ends the polling until applyLook starts it again.
void PreviewWidget::pollNoiseModel()
{
    if (!stand || !glContext || !surface || !glContext->makeCurrent(surface)) {
        nmPollPending = false;
        return;
    }
    double ms = -1;
    const int32_t ready = stand_apply_noise_model(stand, &ms);
    glContext->doneCurrent();
    if (ready) {
        nmPollPending = false;
        logLine(QStringLiteral("preview: noise model ready in %1 ms").arg(qRound64(ms)));
        requestRender();
        Q_EMIT modelReady();
    } else if (ms == 0) {
        // The estimate still runs.
        modelTimer.start();
    } else {
        nmPollPending = false;
    }
}

// Does nothing before the OpenGL set-up, leaving hdrMode as it was. The HDR window is created on
// first use and then kept, so later switches only change visibility and mode.
void PreviewWidget::setHdr(bool on)
{
    if (on == hdrMode || !glContext)
        return;
    if (on && !hdrSurface) {
        hdrSurface = new HdrSurface;
        hdrContainer = QWidget::createWindowContainer(hdrSurface, this);
        hdrContainer->setFocusPolicy(Qt::NoFocus);
        boxLayout->addWidget(hdrContainer);
        connect(hdrSurface, &HdrSurface::framePresented, this, [this] {
            // This is the HDR counterpart of the buffer swap: each presented frame asks for the
            // next one, which ties playback to the pace of the HDR window.
            if (hdrMode && isPlaying())
                queueRenderNow();
        });
        connect(hdrSurface, &HdrSurface::hdrChanged, this, [this](bool) {
            logLine(QStringLiteral("preview hdr: ") + hdrSurface->description());
            // The surface is on screen with new resources: a paused clip
            // hands it its frame now (playback does at every present).
            lastHdrSerial = 0;
            if (hdrMode)
                requestRender();
            Q_EMIT hdrChanged();
        });
    }
    // Set before anything else changes, because applyLook, requestRender and targetWindow all
    // choose their way by it.
    hdrMode = on;
    lastHdrSerial = 0;
    if (hdrSurface)
        hdrSurface->setMode(pq ? 2 : 0);
    if (surfaceContainer)
        surfaceContainer->setVisible(!on);
    if (hdrContainer)
        hdrContainer->setVisible(on);
    if (stand)
        applyLook();
    requestRender();
}

void PreviewWidget::setHdrSignal(bool newPq, int newPeak)
{
    // Replaced before the comparison, so that repeated calls with 0 count as the same 1000 and do
    // not set the look again.
    if (newPeak <= 0)
        newPeak = 1000;
    if (newPq == pq && newPeak == peak)
        return;
    pq = newPq;
    peak = newPeak;
    if (hdrSurface)
        hdrSurface->setMode(pq ? 2 : 0);
    // Outside HDR mode the new values are just kept; setHdr passes them on through applyLook when
    // it switches over.
    if (hdrMode && stand)
        applyLook();
}

// While paused this is the chosen frame even if it is not drawn yet; isShown tells whether it is.
// While playing it is the frame on screen, or -1 without a clip.
qint64 PreviewWidget::currentFrame() const
{
    if (!stand)
        return -1;
    if (!isPlaying() && chosenFrame >= 0)
        return chosenFrame;
    return stand_shown_frame(stand);
}

bool PreviewWidget::isShown(qint64 frame) const
{
    return stand && stand_shown_frame(stand) == frame;
}

double PreviewWidget::frameTime(qint64 frame) const
{
    return stand ? stand_frame_time(stand, frameArg(frame)) : 0.0;
}

double PreviewWidget::duration() const
{
    return stand ? stand_duration(stand) : 0.0;
}

qint64 PreviewWidget::frameInfo(qint64 frame) const
{
    return stand ? stand_frame_info(stand, frameArg(frame)) : 0;
}

int PreviewWidget::nrState() const
{
    return stand ? stand_nr_state(stand) : 0;
}

int PreviewWidget::stabState(double *cropPct) const
{
    if (cropPct)
        *cropPct = 0;
    return stand ? stand_stab_state(stand, cropPct, nullptr) : 0;
}

int PreviewWidget::monitorPeak() const
{
    return hdrSurface ? int(std::lround(hdrSurface->monitorPeak)) : 0;
}

// -1 means there is no answer: HDR mode is off or its window has no resources yet.
int PreviewWidget::monitorHdrState() const
{
    if (!hdrMode || !hdrSurface || !hdrSurface->created)
        return -1;
    return hdrSurface->scRgb ? 1 : 0;
}

QString PreviewWidget::dngFileName(qint64 frame) const
{
    if (!stand || frame < 0 || frame >= frameCount)
        return QString();
    char buf[256] = {0};
    stand_dng_name(stand, frameArg(frame), buf, sizeof buf);
    return QString::fromUtf8(buf);
}

qint64 PreviewWidget::saveFrameDng(qint64 frame, const QString &path)
{
    if (!stand || frame < 0 || frame >= frameCount)
        return -1;
    return stand_save_dng(stand, frameArg(frame), path.toUtf8().constData());
}

// Renders afresh and reads the buffer back without presenting it. As it goes through renderFrame,
// a grab during playback enters the statistics and may emit slotChanged.
QImage PreviewWidget::grabImage()
{
    if (!glContext || !surface || !glContext->makeCurrent(surface))
        return QImage();
    renderFrame();
    const qreal dpr = surface->devicePixelRatio();
    const int w = int(std::lround(surface->width() * dpr));
    const int h = int(std::lround(surface->height() * dpr));
    if (w < 1 || h < 1)
        return QImage();
    QImage image(w, h, QImage::Format_RGBA8888);
    QOpenGLFunctions *f = glContext->functions();
    f->glBindFramebuffer(GL_FRAMEBUFFER, glContext->defaultFramebufferObject());
    // Four bytes per pixel make each row a multiple of 4, which matches the row layout of QImage,
    // so the pixels can be read straight into it.
    f->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    f->glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    // OpenGL delivers the bottom row first, hence the flip. The conversion drops the alpha
    // channel, which could otherwise make parts of the picture transparent.
    return image.mirrored().convertToFormat(QImage::Format_RGB32);
}

QString PreviewWidget::statsJson() const
{
    if (!stand)
        return QString();
    char buf[2048] = {0};
    stand_stats_json(stand, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

QString PreviewWidget::audioInfo() const
{
    return audio ? audio->description() : QString();
}

// Not a pure reading: now() moves the clock's last returned time forward and can trigger its 3 s
// fallbacks, just as a render would.
QString PreviewWidget::clockReport() const
{
    if (!stand || !clock)
        return QString();
    const double pos = audio ? audio->position() : NAN;
    return QStringLiteral("clock %1 base %2 wait %3 audio %4 shown %5")
        .arg(QString::number(clock->now(), 'f', 3), QString::number(clock->base, 'f', 3),
             clock->waitingFirstFrame ? QStringLiteral("1") : QStringLiteral("0"),
             std::isnan(pos) ? QStringLiteral("nan") : QString::number(pos, 'f', 3),
             QString::number(stand_shown_frame(stand)));
}

bool PreviewWidget::dumpShownFrame(qint64 frame, const QString &path)
{
    if (!stand) {
        lastError = QStringLiteral("no clip is shown");
        return false;
    }
    // A frame outside the clip is never shown: the ruler stops at its ends.
    if (!isShown(frame)) {
        lastError = QStringLiteral("frame %1 is not shown (shown: %2)").arg(frame).arg(stand_shown_frame(stand));
        return false;
    }
    if (!glContext || !surface || !glContext->makeCurrent(surface)) {
        lastError = QStringLiteral("OpenGL context cannot be made current");
        return false;
    }
    const int r = stand_dump_shown_frame(stand, QFile::encodeName(path).constData());
    // Stays at -1 in the log if the engine reports no time for the model.
    double ms = -1;
    stand_apply_noise_model(stand, &ms);
    logLine(QStringLiteral("preview: noise model took %1 ms").arg(msText(ms)));
    if (r != 0)
        lastError = QString::fromUtf8(stand_last_error(stand));
    glContext->doneCurrent();
    requestRender();
    return r == 0;
}
