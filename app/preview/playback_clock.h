// The time at which playback stands, for the preview widget: the sound is the
// master while it plays; the system clock stands in before the sound starts,
// when it never starts and after it ran out; each segment starts sound and
// clock only when its first frame reaches the screen. Every operation takes
// the clock's recursive lock; the widget calls them on the GUI thread.
#pragma once

#include <QRecursiveMutex>
#include <QtGlobal>

class AudioOut;

// Nanoseconds on the application-wide monotonic timer (a QElapsedTimer
// started on first use), shared by the clock and the preview widget. Any
// thread.
qint64 previewMonotonicNs();

class PlaybackClock {
public:
    // audio may be null (no sound): the system clock runs the segments.
    // duration in seconds. Stopped, at 0.
    PlaybackClock(AudioOut *audio, double duration);
    PlaybackClock(const PlaybackClock &) = delete;
    PlaybackClock &operator=(const PlaybackClock &) = delete;

    // Clip time in seconds: base while stopped or while the segment waits
    // for its first frame (3 s at most), then the sound's position or the
    // system clock; never less than before within a segment.
    double now();
    // Ends the segment at the current time and stops the sound.
    void stop();
    // Starts a segment at base; the sound is positioned but starts with the
    // first frame (frameShown).
    void start();
    // Moves to t (limited to 0..duration; NaN gives 0), restarting a running
    // segment there.
    void setTime(double t);
    // The segment's first frame is on screen at monotonic time ns: the
    // clock runs from there and the sound starts.
    void frameShown(qint64 ns);

    double soundOffset;  // s: sound time = clip time + soundOffset
    double tempo;
    AudioOut *audio;  // not owned; may be null
    QRecursiveMutex lock;
    bool running;
    bool waitingFirstFrame;
    double base;      // s: the time while stopped and at a segment's start
    double last;      // s: the last time returned while running
    double duration;  // s
    qint64 epochNs;   // from when the system clock counts in this segment
    qint64 startNs;   // time of start
    bool soundStarted;
    bool soundFailed;
    // The monotonic nanosecond source (previewMonotonicNs; tests put a fake).
    qint64 (*clockNs)();

private:
    void stopLocked();
    void startLocked();
    void firstFrameLocked(qint64 ns);
};
