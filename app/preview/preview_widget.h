// The application's player: one clip open in the playback engine, drawn on
// the preview's own OpenGL child window (PreviewSurface) at every refresh or
// handed to the HDR surface, with picture and sound kept together by the
// playback clock. The widget owns its OpenGL context, made on the first clip;
// when OpenGL cannot be used it says why and the application's conversions
// move to the processor. GUI thread only.
#pragma once

#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "app/preview/look.h"

class AudioOut;
class HdrSurface;
class PlaybackClock;
class PreviewWidget;
class QLabel;
class QOpenGLContext;
class QVBoxLayout;
struct Stand;

// The standard-range OpenGL window inside the widget (its container is the
// widget's child): update requests and exposure render the widget's frame.
class PreviewSurface : public QWindow {
public:
    explicit PreviewSurface(PreviewWidget *widget);

protected:
    bool event(QEvent *e) override;
    void exposeEvent(QExposeEvent *e) override;

private:
    PreviewWidget *widget;
};

class PreviewWidget : public QWidget {
    Q_OBJECT

public:
    explicit PreviewWidget(QWidget *parent = nullptr);
    ~PreviewWidget() override;

    // Closes the current clip; with a non-empty path opens it (making the
    // OpenGL context on the first clip) and shows frame 0. True when a clip
    // is open; otherwise lastError says why.
    bool openClip(const QString &path);
    // Starts from the current frame (from 0 when at the last frame).
    void play();
    // Stops and keeps the frame on screen as the chosen one.
    void pause();
    bool isPlaying() const;
    // Shows frame; false without a clip or outside 0..frameCount - 1.
    bool seek(qint64 frame);
    // The time ruler is pressed (on) or released (off); paused only.
    void setScrubbing(bool on);
    // Playback speed; 0 or below means 1.
    void setTempo(double factor);
    // Hands the look to the engine: false without a clip (not kept) or when
    // the engine refused it (lastError); true without effect once the
    // preview is unavailable.
    bool setLook(const Look &look);
    void setAhdNr(bool on);
    // HDR output through the HDR surface on or off. Virtual, like the
    // signal's setter, so that a test can watch the calls the window makes.
    virtual void setHdr(bool on);
    // PQ (else HLG) and the signal's peak in cd/m² (0 or below: 1000).
    virtual void setHdrSignal(bool pq, int peak);
    // Translated message with "%1" for the reason (empty: the reason alone).
    void setUnavailableTemplate(const QString &text);

    qint64 currentFrame() const;
    bool isShown(qint64 frame) const;
    double frameTime(qint64 frame) const;
    double duration() const;
    qint64 frameInfo(qint64 frame) const;
    int nrState() const;
    int stabState(double *cropPct) const;
    int monitorPeak() const;
    // -1 unless HDR mode is on and the HDR surface is created; then 1 on an
    // scRGB surface, else 0.
    int monitorHdrState() const;
    QString dngFileName(qint64 frame) const;
    qint64 saveFrameDng(qint64 frame, const QString &path);
    // The current frame read back from the preview's framebuffer (RGB32),
    // null without OpenGL.
    QImage grabImage();
    QString statsJson() const;
    QString audioInfo() const;
    QString clockReport() const;
    // Test hook: writes the shown frame developed as 16-bit RGB.
    bool dumpShownFrame(qint64 frame, const QString &path);
    // Draws the frame due now at once (the self-tests' frame wait calls it).
    void renderNow();

Q_SIGNALS:
    void modelReady();
    void hdrChanged();
    void slotChanged(qint64 frame);
    void playingChanged(bool on);

public:
    bool nmPollPending;
    PreviewSurface *surface;     // owned by surfaceContainer
    QWidget *surfaceContainer;
    QLabel *messageLabel;
    QOpenGLContext *glContext;   // owned
    QString unavailableReason;
    QString messageTemplate;
    Stand *stand;                // owned
    PlaybackClock *clock;        // owned
    AudioOut *audio;             // owned; null without usable sound
    qint64 frameCount;
    qint64 chosenFrame;
    qint64 lastReportedFrame;
    qint64 lastWantedFrame;
    double tempo;
    QString lastError;
    QString glRenderer;
    double lastRenderMs;
    HdrSurface *hdrSurface;      // owned by hdrContainer
    QWidget *hdrContainer;
    bool hdrMode;
    bool pq;
    int peak;
    int lastHdrSerial;
    Look look;
    bool ahdNr;
    // Playback statistics, cleared at every start.
    int needed;
    int shown;
    int late;
    double maxLagMs;
    double maxSkewMs;
    double skewSumMs;
    int avChecks;
    int overFrame;
    qint64 playStartNs;

private:
    friend class PreviewSurface;

    bool initGl();
    void setUnavailable(const QString &reason);
    void showMessage();
    void renderFrame();
    void requestRender();
    void pollNoiseModel();
    bool applyLook();
    // Stops playback and the retries, deletes clock and sound output and
    // closes the engine (the context current where it exists).
    void closeClip();
    void clearStats();
    // One queued renderNow at a time, however often it is asked for.
    void queueRenderNow();
    // The window frames go to, its size in device pixels.
    QWindow *targetWindow() const;

    QVBoxLayout *boxLayout;
    QTimer retryTimer;       // the paused frame is not drawn yet (4 ms)
    QTimer hdrPollTimer;     // no new HDR frame yet while playing (1 ms)
    QTimer modelTimer;       // the noise-model poll (150 ms)
    bool renderQueued;
    bool pauseQueued;
    bool scrubbing;          // the engine is in scrub mode (setScrubbing)
};
