// The signal handlers and their hand-over to the GUI thread.
#include "quit_signals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The position in this list is the shared index of previous and installed, so the three arrays
// must keep the same length and order.
const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kSignalCount = int(sizeof kSignals / sizeof kSignals[0]);

// [0] written by the handler, [1] read by the notifier; -1 when not installed.
int signalFds[2] = {-1, -1};
// The signal dispositions found by install, process-wide like the handlers. An entry is put back
// only where installed is true at the same index.
struct sigaction previous[kSignalCount];
bool installed[kSignalCount];

// Async-signal-safe: one byte into a non-blocking socket. When the socket is
// full a byte already waits to be read, and the first one is what counts.
void onSignal(int sig)
{
    // The signal may land between a failed call and that code's look at errno, so the write must
    // not leave its own value there.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    const ssize_t n = ::write(signalFds[0], &byte, 1);
    (void)n;
    errno = savedErrno;
}

void closeFds()
{
    // By reference, so that each entry really becomes -1; install refuses to run while
    // signalFds[0] is set.
    for (int &fd : signalFds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

}  // namespace

QString quitSignalName(int sig)
{
    switch (sig) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QString::number(sig);
    }
}

QuitSignals::QuitSignals(QObject *parent) : QObject(parent) {}

QuitSignals::~QuitSignals()
{
    // Without a notifier this object installed nothing. The file-wide descriptors and handlers may
    // then belong to another instance and must stay untouched.
    if (!notifier)
        return;
    // The order matters: the handlers go first so that no signal writes to a closed descriptor,
    // then the notifier, which still watches signalFds[1], then the sockets.
    for (int i = 0; i < kSignalCount; i++)
        if (installed[i])
            sigaction(kSignals[i], &previous[i], nullptr);
    delete notifier;
    notifier = nullptr;
    closeFds();
}

int QuitSignals::install(std::function<void(int sig)> onSignalFn, QString *error)
{
    // The notifier tells of an earlier install by this object, the descriptor of one by another
    // object.
    if (notifier || signalFds[0] >= 0) {
        *error = QStringLiteral("signal handlers already installed");
        return -1;
    }
    // Close-on-exec: the converter must not inherit the socket.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, signalFds) != 0) {
        *error = QStringLiteral("socketpair: ") + QString::fromLocal8Bit(std::strerror(errno));
        signalFds[0] = signalFds[1] = -1;
        return -1;
    }
    // The function, the socket pair and the notifier are in place before the first sigaction,
    // since a signal may come right after it.
    handler = std::move(onSignalFn);
    notifier = new QSocketNotifier(signalFds[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] { readSignals(); });

    for (int i = 0; i < kSignalCount; i++) {
        installed[i] = false;
        // A null new action only queries the current one. An ignored or unreadable signal keeps
        // installed false, so the destructor skips it too.
        if (sigaction(kSignals[i], nullptr, &previous[i]) != 0 || previous[i].sa_handler == SIG_IGN)
            continue;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        // System calls that a signal interrupts are resumed where the system can do so, instead of
        // failing with EINTR.
        sa.sa_flags = SA_RESTART;
        installed[i] = sigaction(kSignals[i], &sa, nullptr) == 0;
    }
    return 0;
}

void QuitSignals::readSignals()
{
    unsigned char bytes[64];
    int first = 0;
    for (;;) {
        // Reads until the non-blocking socket is empty, keeping only the first byte: SIGINT
        // followed by SIGTERM in one go reports SIGINT.
        const ssize_t n = ::read(signalFds[1], bytes, sizeof bytes);
        if (n > 0) {
            if (!first)
                first = bytes[0];
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (!first || fired)
        return;
    // Set before the call, so that a handler which runs an event loop is not entered again by a
    // later signal.
    fired = true;
    if (handler)
        handler(first);
}
