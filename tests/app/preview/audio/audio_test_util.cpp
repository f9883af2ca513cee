// Helpers of the sound-output tests.
#include "tests/app/preview/audio/audio_test_util.h"

#include <sys/prctl.h>
#include <sys/stat.h>

#include <csignal>

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QThread>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "app/preview/audio_out.h"
#include "app/preview/stand/stand.h"

namespace audiotest {

namespace {

// Wraps a string in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'.
std::string audioQuote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Qt's message handler is a plain function with no object to reach, so the list is shared by the
// whole process. Qt can call the handler from any thread, hence the lock around each access.
std::mutex g_messages_lock;
std::vector<std::string> g_messages;

}  // namespace

std::string make_clip(const vxtest::TempDir &dir, const std::string &name, int rate, int channels, int format,
                      const std::string &pcm, const std::string &extra)
{
    const std::string out = dir.file(name);
    // The shell joins the plain prefix and the quoted path into one argument, such as
    // 48000:2:1:'/dir/l.raw'.
    std::string sound = pcm.empty() ? std::string(" --no-audio")
                                    : " --audio " + std::to_string(rate) + ":" + std::to_string(channels) + ":" +
                                          std::to_string(format) + ":" + audioQuote(pcm);
    const std::string cmd = audioQuote(vxtest::bin("mklirvo")) + " --preset frames --frames 12 --fps 24" + sound + " " +
                            extra + " --no-manifest " + audioQuote(out) + " >/dev/null";
    // A failed run gives an empty path, which SoundStand::open turns into an error.
    return vxtest::run(cmd) == 0 ? out : std::string();
}

std::string sox_pcm(const vxtest::TempDir &dir, const std::string &name, int bits, const char *encoding,
                    const std::string &synth)
{
    const std::string path = dir.file(name);
    const std::string cmd = "sox -n -r 48000 -c 2 -b " + std::to_string(bits) + " -e " + encoding + " -t raw " +
                            audioQuote(path) + " " + synth + " 2>/dev/null";
    // A sox failure is recorded against the running test, but the path is still returned and the
    // caller goes on.
    EXPECT_EQ(vxtest::run(cmd), 0) << cmd;
    return path;
}

bool SoundStand::open(const std::string &clip)
{
    if (clip.empty()) {
        error = "no clip was made";
        return false;
    }
    char err[256] = "";
    stand = stand_open(clip.c_str(), err, sizeof err);
    if (!stand) {
        error = clip + ": " + err;
        return false;
    }
    // A null output still counts as opened, so callers have to check out themselves before using
    // it.
    out = AudioOut::create(stand);
    return true;
}

SoundStand::~SoundStand()
{
    // The output was created from the stand, so it goes before the stand is closed.
    delete out;
    stand_close(stand);
}

bool open_pcm16_clip(const vxtest::TempDir &dir, const std::string &name, const std::string &synth, SoundStand *st,
                     std::string *raw, const std::string &extra)
{
    const std::string pcm = sox_pcm(dir, name + ".raw", 16, "signed", synth);
    if (raw)
        *raw = pcm;
    return st->open(make_clip(dir, name + ".lirvo", 48000, 2, 1, pcm, extra));
}

std::string sox_stat(const std::string &raw, int rate, int channels, const char *encoding, int bits,
                     const std::string &effects)
{
    std::string report;
    // The given effects run before stat, so the figures describe their result. 2>&1 is needed
    // because sox writes the stat report to stderr.
    const std::string cmd = "sox -t raw -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -e " +
                            encoding + " -b " + std::to_string(bits) + " " + audioQuote(raw) + " -n " + effects +
                            " stat 2>&1";
    if (vxtest::run(cmd, &report) != 0)
        return std::string();
    return report;
}

// Finds the first line that begins with the key and reads the number after its colon. The key's
// inner spaces must match the report exactly. NaN also makes an EXPECT_NEAR on the result fail.
double stat_value(const std::string &report, const std::string &key)
{
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0)
            continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            break;
        std::istringstream number(line.substr(colon + 1));
        // The classic locale keeps the dot as the decimal separator, whatever the process's global
        // locale is.
        number.imbue(std::locale::classic());
        double v = 0;
        if (number >> v)
            return v;
        break;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

MessageCatcher::MessageCatcher()
{
    std::lock_guard<std::mutex> lock(g_messages_lock);
    // Emptied before the handler goes in, so messages left by an earlier catcher are not seen by
    // this one.
    g_messages.clear();
    previous = qInstallMessageHandler(handler);
}

MessageCatcher::~MessageCatcher()
{
    qInstallMessageHandler(previous);
}

void MessageCatcher::handler(QtMsgType, const QMessageLogContext &, const QString &text)
{
    std::lock_guard<std::mutex> lock(g_messages_lock);
    // Messages are kept here and not passed on to the previous handler. The text is stored as
    // UTF-8, so contains compares bytes with the tests' literals.
    g_messages.push_back(text.toStdString());
}

std::vector<std::string> MessageCatcher::take()
{
    std::lock_guard<std::mutex> lock(g_messages_lock);
    std::vector<std::string> out;
    // Leaves the shared list empty, so the next take returns only newer messages; contains removes
    // nothing.
    out.swap(g_messages);
    return out;
}

bool MessageCatcher::contains(const std::string &part)
{
    std::lock_guard<std::mutex> lock(g_messages_lock);
    for (const std::string &m : g_messages)
        if (m.find(part) != std::string::npos)
            return true;
    return false;
}

namespace {

// This process's sound clients: the runtime folder, no server elsewhere, no
// server started on demand, no cookie of the user's.
void point_clients_at(const std::string &runtime)
{
    // These settings hold for the whole process and are inherited by the programs it starts
    // afterwards; nothing here puts the old values back.
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + runtime + "/pulse/native").c_str(), 1);
    const std::string conf = runtime + "/client.conf";
    // 15 is the length of the text in bytes, its newline included.
    vxtest::write_file(conf, "autospawn = no\n", 15);
    setenv("PULSE_CLIENTCONFIG", conf.c_str(), 1);
    setenv("PULSE_COOKIE", (runtime + "/cookie").c_str(), 1);
    unsetenv("PULSE_SINK");
}

}  // namespace

void use_empty_runtime(const vxtest::TempDir &dir)
{
    chmod(dir.path().c_str(), 0700);
    point_clients_at(dir.path());
}

PulseServer::PulseServer() = default;

PulseServer::~PulseServer()
{
    if (daemon.state() == QProcess::NotRunning)
        return;
    // Asks first and kills only after 20 s. The folder is declared before the process, so it
    // outlives it and is still there while the server shuts down.
    daemon.terminate();
    if (!daemon.waitForFinished(20000)) {
        daemon.kill();
        daemon.waitForFinished(20000);
    }
}

bool PulseServer::start(std::string *why)
{
    if (vxtest::run("command -v pulseaudio >/dev/null && command -v pactl >/dev/null") != 0) {
        *why = "pulseaudio or pactl not installed (scripts/install-deps installs pulseaudio, pulseaudio-utils)";
        return false;
    }
    chmod(dir.path().c_str(), 0700);
    // Must come before the environment is copied below, as the server takes its runtime folder
    // from that copy.
    point_clients_at(dir.path());
    const std::string home = dir.file("home");
    mkdir(home.c_str(), 0700);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), QString::fromStdString(home));
    daemon.setProcessEnvironment(env);
    daemon.setProcessChannelMode(QProcess::MergedChannels);
    // A test killed on its timeout takes its server with it.
    daemon.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // With -n the default startup script is skipped, so only the two modules named here are
    // loaded. The idle time of -1 keeps the server up while no client is connected.
    daemon.start(QStringLiteral("pulseaudio"),
                 {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                  QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-target=stderr"),
                  QStringLiteral("--load=module-null-sink sink_name=vxnull rate=48000"),
                  QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1")});
    if (!daemon.waitForStarted(30000)) {
        *why = "pulseaudio did not start: " + daemon.errorString().toStdString();
        return false;
    }
    // Ready once a client gets its answer; a daemon that gave up says why.
    QElapsedTimer waited;
    waited.start();
    // The limit is checked between attempts, and one pactl call may itself take up to 30 s, so the
    // wait can run past 60 s.
    while (waited.elapsed() < 60000) {
        if (!pactl({QStringLiteral("info")}).isEmpty())
            return true;
        // The 100 ms wait is also the pause between attempts. The state is tested first because
        // waitForFinished returns false for a process that has already ended.
        if (daemon.state() == QProcess::NotRunning || daemon.waitForFinished(100)) {
            *why = "pulseaudio ended: " + daemon.readAll().toStdString();
            return false;
        }
    }
    *why = "pulseaudio did not answer pactl info within 60 s";
    return false;
}

// The server is found through the environment set in start. A command that succeeds without
// printing also gives an empty result, so empty alone does not prove failure.
QByteArray PulseServer::pactl(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return QByteArray();
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QByteArray();
    return p.readAllStandardOutput();
}

}  // namespace audiotest
