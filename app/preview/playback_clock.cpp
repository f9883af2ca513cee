// The playback clock: the segment's wait for its first frame, the sound as
// master, the system clock as stand-in and the fallbacks between them.
#include "app/preview/playback_clock.h"

#include <QElapsedTimer>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>

#include "app/preview/audio_out.h"

namespace {

// How long a segment waits for its first frame, and for the sound to start,
// before the system clock takes over.
constexpr qint64 kFallbackNs = 3000000000LL;
constexpr long long kFallbackMs = kFallbackNs / 1000000;

}  // namespace

qint64 previewMonotonicNs()
{
    static const QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.nsecsElapsed();
}

PlaybackClock::PlaybackClock(AudioOut *audio_, double duration_)
    : soundOffset(0),
      tempo(1.0),
      audio(audio_),
      running(false),
      waitingFirstFrame(false),
      base(0),
      last(0),
      duration(duration_),
      epochNs(0),
      startNs(0),
      soundStarted(false),
      soundFailed(false),
      clockNs(previewMonotonicNs)
{
}

double PlaybackClock::now()
{
    QMutexLocker locker(&lock);
    if (!running)
        return base;
    const qint64 t = clockNs();
    if (waitingFirstFrame) {
        if (t - startNs < kFallbackNs)
            return base;
        qWarning("кадр начала отрезка не на экране за %lld мс — часы идут без него", kFallbackMs);
        firstFrameLocked(t);
    }
    double value;
    if (!audio || soundFailed) {
        value = base + (double)(t - epochNs) / 1e9 * tempo;
    } else {
        const double p = audio->position();
        if (audio->soundEnded()) {
            // The sound ran out (commonly a little before the picture): the
            // system clock goes on from where the sound stopped, so that the
            // picture reaches the end of the clip instead of freezing.
            if (!std::isnan(p)) {
                soundStarted = true;
                last = std::max(last, p - soundOffset);
            }
            soundFailed = true;
            base = soundStarted ? last : base;
            epochNs = t;
            value = base;
        } else if (!std::isnan(p)) {
            soundStarted = true;
            value = p - soundOffset;
        } else if (soundStarted) {
            value = last;  // the sound is late: wait for it
        } else if (t - epochNs >= kFallbackNs) {
            qWarning("звук не пошёл за %lld мс — ведут системные часы", kFallbackMs);
            soundFailed = true;
            epochNs = t;
            value = base;
        } else {
            value = base;
        }
    }
    const double result = std::max(last, value);
    last = result;
    return result;
}

void PlaybackClock::start()
{
    QMutexLocker locker(&lock);
    startLocked();
}

void PlaybackClock::startLocked()
{
    if (running)
        return;
    startNs = epochNs = clockNs();
    last = base;
    soundStarted = false;
    soundFailed = false;
    waitingFirstFrame = true;
    running = true;
    if (audio)
        audio->setStart(base + soundOffset);
}

void PlaybackClock::frameShown(qint64 ns)
{
    QMutexLocker locker(&lock);
    if (running && waitingFirstFrame)
        firstFrameLocked(ns);
}

void PlaybackClock::firstFrameLocked(qint64 ns)
{
    waitingFirstFrame = false;
    epochNs = ns;
    qInfo("часы: кадр %.3f с на экране через %.0f мс после старта отрезка", base, (double)(ns - startNs) / 1e6);
    if (audio)
        audio->startOutput();
}

void PlaybackClock::stop()
{
    QMutexLocker locker(&lock);
    stopLocked();
}

void PlaybackClock::stopLocked()
{
    if (!running)
        return;
    base = now();
    running = false;
    waitingFirstFrame = false;
    if (audio)
        audio->stop();
}

void PlaybackClock::setTime(double t)
{
    QMutexLocker locker(&lock);
    const bool wasRunning = running;
    stopLocked();
    base = std::isnan(t) ? 0 : std::clamp(t, 0.0, duration > 0 ? duration : 0.0);
    if (wasRunning)
        startLocked();
}
