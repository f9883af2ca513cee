// The preview's sound output: the clip's PCM from the Stand fed to a Qt audio
// sink in pull mode, converted to a sample format the sink takes and, at a
// tempo other than 1, resampled so that it plays faster or slower with the
// pitch. AudioOut lives on the GUI thread; its Source is read by the sink on
// the sink's own thread and touches only its own buffers, the resampler and
// stand_read_audio.
#pragma once

#include <QIODevice>
#include <QObject>
#include <QString>

#include <atomic>
#include <vector>

struct Stand;
struct StandAudioFormat;
struct Resampler;
class QAudioSink;

// Converts `samples` PCM samples to floats in -1..1: format 3 copies 32-bit
// floats; 16-bit integers x 2^-15; 24-bit little-endian integers,
// sign-extended, x 2^-23; 32-bit integers x 2^-31.
void pcmToFloat(const void *src, float *out, qint64 samples, int sampleFormat, int bits);

class AudioOut : public QObject {
    Q_OBJECT

public:
    class Source;

    // Null when the Stand's sound is absent, has no channels or no rate, a
    // sample size other than 16, 24 or 32 bits, a float format that is not
    // 32-bit, or a block size that is not channels x bits / 8. The new object
    // is stopped, tempo 1. Not owned by the Stand; the caller deletes it
    // before closing the Stand.
    static AudioOut *create(Stand *stand, QObject *parent = nullptr);
    ~AudioOut() override;

    // x not above 0, NaN or infinite means 1. Takes effect at the next
    // startOutput.
    void setTempo(double x);
    // Stops, then positions the next output at `seconds` of the clip's
    // sound. A time before the sound's start gives startFrame 0 behind that
    // much silence (leadFrames), so that the sound keeps its place in time.
    void setStart(double seconds);
    // Starts a sink on the default output device, pulling from a new Source
    // at startFrame. Nothing when a sink exists; no sink when the resampler
    // for the tempo cannot be made or there is no output device.
    virtual void startOutput();
    // Stops the sink and deletes sink and source.
    void stop();
    // The sound time in seconds being heard (below 0 during the silence
    // before the sound's start); NaN unless the sink is active and has
    // processed sound.
    virtual double position() const;
    // Whether the output ran out of sound: its source reached the end of the
    // clip's sound (or a read failed) and the sink has left the active state
    // or taken all the sound there was.
    virtual bool soundEnded() const;
    // "PCM .lirvo 48000 Hz, 2 ch, 16 bit", " float" for float sound,
    // ", tempo 48000/24000" while resampling.
    QString description() const;

    Stand *stand;           // not owned
    int sampleRate;         // Hz
    int channels;
    int bits;               // 16, 24 or 32
    int sampleFormat;       // the sound's format tag; 3 = IEEE float
    int sourceFrameBytes;   // one sample frame as stand_read_audio delivers it
    int sinkFrameBytes;     // one sample frame handed to the sink without resampling
    QAudioSink *audioSink;  // owned; exists only while sound is output
    Source *audioSource;    // owned; as audioSink
    qint64 startFrame;      // where the next output starts
    qint64 leadFrames;      // silence played before startFrame (a start before the sound's own)
    double tempo;
    int outRate;            // rate the sound is resampled to; 0: no resampling
    int outFrameBytes;      // one sample frame as the sink receives it
    qint64 frames;          // sample frames of the clip's sound
    // The fullest the sink's buffer has been since the output started (s of
    // sound); position() counts that much as not yet heard.
    mutable double fullest;

protected:
    // For create and for test doubles (stand may be null when nothing reads).
    AudioOut(Stand *stand, const StandAudioFormat &format, QObject *parent);
};

// The sink's device: leadLeft frames of silence, then the clip's sound from
// readPos on, as sink frames.
class AudioOut::Source : public QIODevice {
public:
    // Reads from out's startFrame; with out's outRate above 0 it makes a
    // resampler from sampleRate to outRate (null when the rates or channels
    // are refused: see resampleRefused).
    explicit Source(AudioOut *out);
    ~Source() override;

    bool isSequential() const override;
    qint64 bytesAvailable() const override;
    // Whole sink frames into data: their bytes, 0 when maxSize holds less
    // than one frame, -1 at the end of the sound or when a read fails.
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

    // The owner wanted resampling and the resampler could not be made.
    bool resampleRefused() const { return out->outRate > 0 && !resampler; }
    // The end of the sound was reached or a read failed (any thread).
    bool ended() const { return endFlag.load(std::memory_order_acquire); }
    // The bytes handed to the sink so far (any thread).
    qint64 deliveredBytes() const { return delivered.load(std::memory_order_relaxed); }

    AudioOut *out;
    qint64 readPos;  // next sample frame of the clip's sound to read
    qint64 leadLeft;  // sample frames of silence still to give before readPos

private:
    qint64 readRaw(char *data, qint64 maxSize);
    qint64 readResampled(char *data, qint64 maxSize);
    void markEnd();

    std::vector<unsigned char> bytes;  // the engine's PCM
    std::vector<float> floats;
    Resampler *resampler;
    std::atomic<bool> endFlag;
    std::atomic<qint64> delivered;  // bytes returned by readData
};
