// Helpers of the sound-output tests: clips with sound made by mklirvo from
// PCM files, sox's figures for recorded sound, Qt's messages caught, and a
// private PulseAudio server with a null sink.
#pragma once
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>
#include <string>
#include <vector>

#include "tests/support/test_util.h"

class AudioOut;
struct Stand;

namespace audiotest {

// Writes `synth` (sox's synth effect) as raw 48 kHz stereo PCM of the given
// sample size and encoding ("signed", "float") into dir/name: its path.
std::string sox_pcm(const vxtest::TempDir &dir, const std::string &name, int bits, const char *encoding,
                    const std::string &synth);

// Writes a .lirvo clip of 12 small frames at 24 fps with the PCM file as its
// sound (format: mklirvo's code, 1 16-bit, 2 24-bit, 3 32-bit, 4 float);
// extra options go before the output. Empty pcm: --no-audio.
std::string make_clip(const vxtest::TempDir &dir, const std::string &name, int rate, int channels, int format,
                      const std::string &pcm, const std::string &extra = "");

// A clip opened as the preview opens it, with its sound output.
struct SoundStand {
    Stand *stand = nullptr;
    AudioOut *out = nullptr;  // null when the clip's sound cannot be played
    std::string error;
    // Opens the clip (an empty path fails) and creates its sound output:
    // false with the reason when the clip does not open.
    bool open(const std::string &clip);
    ~SoundStand();
};

// A 48 kHz stereo 16-bit clip dir/NAME.lirvo whose sound is sox's `synth`
// (kept in dir/NAME.raw, its path in *raw when raw is given), opened into st;
// extra goes to mklirvo. False with st->error when it does not open.
bool open_pcm16_clip(const vxtest::TempDir &dir, const std::string &name, const std::string &synth, SoundStand *st,
                     std::string *raw = nullptr, const std::string &extra = "");

// Runs sox on a raw file of the given layout with the effects given, and
// returns what its `stat` says (stderr), empty when sox failed.
std::string sox_stat(const std::string &raw, int rate, int channels, const char *encoding, int bits,
                     const std::string &effects);
// A figure of a sox `stat` report ("Rough   frequency", "RMS     amplitude",
// "Samples read"); NaN when missing.
double stat_value(const std::string &report, const std::string &key);

// Collects Qt's messages while it exists (then puts the previous handler
// back).
class MessageCatcher {
public:
    MessageCatcher();
    ~MessageCatcher();
    std::vector<std::string> take();
    bool contains(const std::string &part);

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &);
    QtMessageHandler previous;
};

// A PulseAudio server of our own: a private runtime folder (mode 0700) that
// this process's sound clients use too, the null sink "vxnull" at 48 kHz,
// anonymous clients on its unix socket. Stopped by its pid when destroyed.
class PulseServer {
public:
    PulseServer();
    ~PulseServer();
    // Starts it and waits until `pactl info` answers: false with the reason
    // when no server could be started.
    bool start(std::string *why);
    // Runs pactl with the arguments against this server: its stdout, empty
    // when it failed.
    QByteArray pactl(const QStringList &args);

private:
    vxtest::TempDir dir;
    QProcess daemon;
};

// Points this process's sound clients at a runtime folder where no server
// listens (and never starts one itself).
void use_empty_runtime(const vxtest::TempDir &dir);

}  // namespace audiotest
