// The preview's sound output: format checks, the sink's life, its position,
// and the source device's raw and resampling reads.
#include "app/preview/audio_out.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "app/preview/stand/stand.h"
#include "core/clip/resampler.h"

namespace {

constexpr int kFormatFloat = 3;
// Sample frames read from the Stand per step of the resampling loop.
constexpr qint64 kResampleChunk = 4096;
// The most sample frames one raw read asks the Stand for: the sink asks for
// its period, far less; this only bounds the buffer a huge request would grow.
constexpr qint64 kRawReadMax = 1 << 16;
// The sink's buffer: 250 ms of sound at the sink's rate, enough to ride out
// a busy GUI thread; the position formula takes its fill into account.
constexpr int kSinkBufferMs = 250;
// How far the sink's processed time may stay below the sound handed to it
// (rounding to microseconds of a frame count) and still count as all of it.
constexpr double kEndSlackUs = 1000;

}  // namespace

void pcmToFloat(const void *src, float *out, qint64 samples, int sampleFormat, int bits)
{
    const unsigned char *p = (const unsigned char *)src;
    if (sampleFormat == kFormatFloat) {
        memcpy(out, p, (size_t)samples * 4);
        return;
    }
    switch (bits) {
    case 16:
        for (qint64 i = 0; i < samples; i++, p += 2)
            out[i] = (float)(int16_t)(p[0] | p[1] << 8) * (1.0f / 32768.0f);
        break;
    case 24:
        for (qint64 i = 0; i < samples; i++, p += 3) {
            const int32_t v = (int32_t)((uint32_t)p[0] << 8 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 24) >> 8;
            out[i] = (float)v * (1.0f / 8388608.0f);
        }
        break;
    default:
        for (qint64 i = 0; i < samples; i++, p += 4) {
            const int32_t v = (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
            out[i] = (float)((double)v * (1.0 / 2147483648.0));
        }
        break;
    }
}

AudioOut::AudioOut(Stand *stand_, const StandAudioFormat &f, QObject *parent)
    : QObject(parent),
      stand(stand_),
      sampleRate(f.sampleRate),
      channels(f.channels),
      bits(f.bitsPerSample),
      sampleFormat(f.format),
      sourceFrameBytes(f.blockAlign),
      sinkFrameBytes(f.bitsPerSample == 24 ? f.channels * 4 : f.channels * f.bitsPerSample / 8),
      audioSink(nullptr),
      audioSource(nullptr),
      startFrame(0),
      leadFrames(0),
      tempo(1.0),
      outRate(0),
      outFrameBytes(sinkFrameBytes),
      frames(f.frames > 0 ? f.frames : 0),
      fullest(0)
{
}

AudioOut *AudioOut::create(Stand *stand, QObject *parent)
{
    if (!stand)
        return nullptr;
    const StandAudioFormat *f = stand_audio_format(stand);
    if (!f->present || f->channels <= 0 || f->sampleRate <= 0)
        return nullptr;
    if (f->bitsPerSample != 16 && f->bitsPerSample != 24 && f->bitsPerSample != 32)
        return nullptr;
    if (f->format == kFormatFloat && f->bitsPerSample != 32)
        return nullptr;
    // The reads size their buffers from the block size: anything but whole
    // samples of every channel would read past them or misplace channels.
    // Channel counts stay far below the point where the products overflow.
    if (f->channels > 4096 || f->blockAlign != f->channels * f->bitsPerSample / 8)
        return nullptr;
    return new AudioOut(stand, *f, parent);
}

AudioOut::~AudioOut()
{
    stop();
}

void AudioOut::setTempo(double x)
{
    if (!(x > 0) || !std::isfinite(x))
        x = 1;
    tempo = x;
    if (std::fabs(x - 1) < 1e-9) {
        outRate = 0;
    } else {
        const double r = std::round(sampleRate / x);
        outRate = r < 1 ? 1 : r > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : (int)r;
    }
    outFrameBytes = outRate > 0 ? channels * 4 : sinkFrameBytes;
}

void AudioOut::setStart(double seconds)
{
    stop();
    const double f = std::round(sampleRate * seconds);
    startFrame = !(f > 0) ? 0 : f > 9e18 ? std::numeric_limits<qint64>::max() : (qint64)f;
    // Sound that starts after the picture: the output begins with silence up
    // to the sound's first sample frame. Starting at that frame at once would
    // play the sound early, and the clock, which counts from the sound's
    // position, would jump ahead by the gap.
    leadFrames = !(f < 0) ? 0 : f < -9e18 ? std::numeric_limits<qint64>::max() : (qint64)-f;
}

void AudioOut::startOutput()
{
    if (audioSink)
        return;
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(channels);
    if (sampleFormat == kFormatFloat || outRate > 0)
        format.setSampleFormat(QAudioFormat::Float);
    else if (bits == 16)
        format.setSampleFormat(QAudioFormat::Int16);
    else
        format.setSampleFormat(QAudioFormat::Int32);
    // A tempo whose resampler cannot be made plays nothing: the clock then
    // runs on the system clock.
    Source *source = new Source(this);
    if (source->resampleRefused()) {
        delete source;
        return;
    }
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        delete source;
        return;
    }
    audioSource = source;
    fullest = 0;
    audioSink = new QAudioSink(device, format, this);
    audioSink->setBufferSize((qsizetype)((qint64)sampleRate * outFrameBytes * kSinkBufferMs / 1000));
    audioSource->open(QIODevice::ReadOnly);
    audioSink->start(audioSource);
    if (audioSink->error() == QAudio::OpenError)
        stop();
}

void AudioOut::stop()
{
    if (!audioSink)
        return;
    audioSink->stop();
    delete audioSink;
    audioSink = nullptr;
    delete audioSource;
    audioSource = nullptr;
}

double AudioOut::position() const
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (!audioSink || audioSink->state() != QAudio::ActiveState)
        return nan;
    const qint64 processedUs = audioSink->processedUSecs();
    if (processedUs <= 0)
        return nan;
    double buffered = (double)(audioSink->bufferSize() - audioSink->bytesFree()) / ((double)sampleRate * outFrameBytes);
    if (!(buffered > 0))
        buffered = 0;
    // The sink drains its buffer and refills it from the source in bursts:
    // between the two the fill is short by up to 100 ms of sound that is
    // still to be heard. Counting that dip would put the position ahead by
    // as much and let it fall back at the refill, and the clock, which never
    // goes back, would hold the picture at the peak and then skip frames.
    // The fullest the buffer has been stands for what is not heard yet.
    fullest = std::max(fullest, buffered);
    buffered = fullest;
    const double f = outRate > 0 ? (double)sampleRate / outRate : 1.0;
    return ((double)startFrame - (double)leadFrames) / sampleRate + f * ((double)processedUs / 1e6 - buffered);
}

bool AudioOut::soundEnded() const
{
    if (!audioSource || !audioSource->ended())
        return false;
    if (!audioSink || audioSink->state() != QAudio::ActiveState)
        return true;
    // Qt's PulseAudio sink stays active when its source runs dry, and the
    // last part of the sound, less than the server's start threshold, may
    // never be played: its position can stand still short of the end for
    // good. The sound counts as over once the sink has taken all of it.
    const double handedUs = (double)audioSource->deliveredBytes() * 1e6 / ((double)sampleRate * outFrameBytes);
    return (double)audioSink->processedUSecs() >= handedUs - kEndSlackUs;
}

QString AudioOut::description() const
{
    return QStringLiteral("PCM .lirvo %1 Hz, %2 ch, %3 bit%4%5")
        .arg(sampleRate)
        .arg(channels)
        .arg(bits)
        .arg(sampleFormat == kFormatFloat ? QStringLiteral(" float") : QString())
        .arg(outRate >= 1 ? QStringLiteral(", tempo %1/%2").arg(sampleRate).arg(outRate) : QString());
}

AudioOut::Source::Source(AudioOut *out_)
    : out(out_), readPos(out_->startFrame), leadLeft(out_->leadFrames), resampler(nullptr), endFlag(false), delivered(0)
{
    if (out->outRate > 0)
        resampler = resamp_create(out->sampleRate, out->outRate, out->channels);
}

AudioOut::Source::~Source()
{
    resamp_free(resampler);
}

void AudioOut::Source::markEnd()
{
    endFlag.store(true, std::memory_order_release);
}

bool AudioOut::Source::isSequential() const
{
    return true;
}

qint64 AudioOut::Source::bytesAvailable() const
{
    return 1048576;
}

qint64 AudioOut::Source::writeData(const char *, qint64)
{
    return -1;
}

qint64 AudioOut::Source::readData(char *data, qint64 maxSize)
{
    const qint64 n = resampler ? readResampled(data, maxSize) : readRaw(data, maxSize);
    if (n > 0)
        delivered.fetch_add(n, std::memory_order_relaxed);
    return n;
}

qint64 AudioOut::Source::readRaw(char *data, qint64 maxSize)
{
    const int sinkBytes = out->sinkFrameBytes;
    qint64 wanted = maxSize / sinkBytes;
    if (wanted <= 0)
        return 0;
    if (leadLeft > 0) {
        // Zero bytes are silence in every sink format.
        const qint64 n = std::min(std::min(wanted, leadLeft), kRawReadMax);
        memset(data, 0, (size_t)(n * sinkBytes));
        leadLeft -= n;
        return n * sinkBytes;
    }
    if (endFlag.load(std::memory_order_relaxed) || readPos >= out->frames) {
        markEnd();
        return -1;
    }
    const qint64 n = std::min(std::min(wanted, out->frames - readPos), kRawReadMax);
    bytes.resize((size_t)(n * out->sourceFrameBytes));
    const qint64 got = stand_read_audio(out->stand, readPos, n, bytes.data());
    if (got <= 0 || got > n) {
        markEnd();
        return -1;
    }
    readPos += got;
    const qint64 samples = got * out->channels;
    if (out->bits == 24 && out->sampleFormat != kFormatFloat) {
        // The 24 bits go to the upper three bytes of a 32-bit sample.
        const unsigned char *s = bytes.data();
        unsigned char *d = (unsigned char *)data;
        for (qint64 i = 0; i < samples; i++, s += 3, d += 4) {
            d[0] = 0;
            d[1] = s[0];
            d[2] = s[1];
            d[3] = s[2];
        }
    } else {
        memcpy(data, bytes.data(), (size_t)(samples * out->bits / 8));
    }
    if (readPos >= out->frames)
        markEnd();
    return got * sinkBytes;
}

qint64 AudioOut::Source::readResampled(char *data, qint64 maxSize)
{
    const int ch = out->channels;
    const qint64 frameBytes = (qint64)ch * 4;
    // The resampler counts in int; the sink never asks for that much at once.
    const qint64 wanted = std::min<qint64>(maxSize / frameBytes, 1 << 20);
    if (wanted <= 0)
        return 0;
    float *dst = (float *)data;
    qint64 produced = 0;
    for (;;) {
        const bool end = endFlag.load(std::memory_order_relaxed);
        const int got = resamp_pull(resampler, dst + produced * ch, (int)(wanted - produced), end ? 1 : 0);
        if (got > 0)
            produced += got;
        if (produced >= wanted || end)
            break;
        if (leadLeft > 0) {
            const qint64 n = std::min(kResampleChunk, leadLeft);
            floats.assign((size_t)(n * ch), 0.0f);
            if (resamp_push(resampler, floats.data(), (int)n) != 0)
                markEnd();
            leadLeft -= n;
            continue;
        }
        const qint64 n = std::min(kResampleChunk, out->frames - readPos);
        qint64 read = 0;
        if (n > 0) {
            bytes.resize((size_t)(n * out->sourceFrameBytes));
            read = stand_read_audio(out->stand, readPos, n, bytes.data());
        }
        if (read <= 0 || read > n) {
            markEnd();
            continue;
        }
        readPos += read;
        floats.resize((size_t)(read * ch));
        pcmToFloat(bytes.data(), floats.data(), read * ch, out->sampleFormat, out->bits);
        if (resamp_push(resampler, floats.data(), (int)read) != 0)
            markEnd();
    }
    return produced > 0 ? produced * frameBytes : -1;
}
