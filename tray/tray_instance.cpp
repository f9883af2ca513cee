// The single-instance socket.
#include "tray/tray_instance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QVariant>

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "platform/vx_named.h"

namespace {

// The longest request line read; longer ones are dropped.
constexpr int REQUEST_MAX_BYTES = 256;
// A peer that sends no line within this time is dropped.
constexpr int PEER_TIMEOUT_MS = 5000;

void set_err(char *err, int errlen, const char *msg)
{
    if (err && errlen > 0)
        snprintf(err, size_t(errlen), "%s", msg);
}

int64_t instance_now_ms()
{
    // The monotonic clock keeps deadlines right when the system time is changed.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Compares the uid the kernel recorded for the peer with this process's effective uid. A failed
// query counts as another user.
bool peer_is_this_user(int fd)
{
    struct ucred cred;
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

}  // namespace

int tray_instance_socket_path(char *buf, size_t n, char *err, int errlen)
{
    char dir[4096];
    if (vx_named_dir(dir, sizeof dir, err, errlen) != 0)
        return -1;
    const int k = snprintf(buf, n, "%s/%s.sock", dir, TRAY_INSTANCE_NAME);
    if (k < 0 || size_t(k) >= n) {
        set_err(err, errlen, "the socket's path is too long");
        return -1;
    }
    return 0;
}

int tray_instance_send(const char *request, int wait_ms, char *err, int errlen)
{
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // The path is built straight into sun_path, so one that does not fit the address is an error
    // instead of being cut to a different name.
    if (tray_instance_socket_path(addr.sun_path, sizeof addr.sun_path, err, errlen) != 0)
        return -1;
    char line[REQUEST_MAX_BYTES];
    const int len = snprintf(line, sizeof line, "%s\n", request);
    // The newline and terminator must fit as well, so a request can have at most 254 bytes.
    if (len < 0 || size_t(len) >= sizeof line) {
        set_err(err, errlen, "the request is too long");
        return -1;
    }
    // The deadline is tested only after a failed attempt, so even a wait_ms of 0 tries to connect
    // once.
    const int64_t end = instance_now_ms() + wait_ms;
    for (;;) {
        // Each attempt makes a new socket, because the state of a socket after a failed connect is
        // unspecified.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            set_err(err, errlen, "cannot make a socket");
            return -1;
        }
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0) {
            ssize_t k;
            // MSG_NOSIGNAL turns a peer that has already hung up into an error return; otherwise
            // SIGPIPE could end this process.
            do
                k = send(fd, line, size_t(len), MSG_NOSIGNAL);
            while (k < 0 && errno == EINTR);
            close(fd);
            if (k != len) {
                set_err(err, errlen, "the running instance did not take the request");
                return -1;
            }
            // Success means the kernel accepted the whole line, not that the other instance has
            // acted on it.
            return 0;
        }
        close(fd);
        // The running instance may not listen yet: it took the lock a moment ago.
        if (instance_now_ms() >= end) {
            set_err(err, errlen, "the running instance does not answer");
            return -1;
        }
        // With no descriptors, poll is just a 100 ms sleep. The total wait can therefore run
        // slightly past wait_ms.
        poll(nullptr, 0, 100);
    }
}

TrayInstanceServer::TrayInstanceServer(QObject *parent) : QObject(parent), server_(new QLocalServer(this))
{
    // Must be set before listen, which applies the access rights when it creates the socket.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = server_->nextPendingConnection())
            accept_peer(peer);
    });
}

int TrayInstanceServer::listen(char *err, int errlen)
{
    char path[sizeof(sockaddr_un::sun_path)];
    if (tray_instance_socket_path(path, sizeof path, err, errlen) != 0)
        return -1;
    // This process holds the instance lock, so a socket left there is stale.
    QLocalServer::removeServer(QString::fromUtf8(path));
    if (!server_->listen(QString::fromUtf8(path))) {
        set_err(err, errlen, server_->errorString().toUtf8().constData());
        return -1;
    }
    return 0;
}

// Peers already accepted are children of this object, not of the server, so they can still deliver
// a line until they finish or time out.
void TrayInstanceServer::close()
{
    server_->close();
}

void TrayInstanceServer::accept_peer(QLocalSocket *peer)
{
    peer->setParent(this);
    if (!peer_is_this_user(int(peer->socketDescriptor()))) {
        peer->abort();
        peer->deleteLater();
        return;
    }
    // Caps what Qt buffers for a peer; the size test in take_line relies on the same limit.
    peer->setReadBufferSize(REQUEST_MAX_BYTES);
    // With the peer as context object, the timer is dropped when the peer is deleted earlier, so
    // the lambda never sees a dangling pointer.
    QTimer::singleShot(PEER_TIMEOUT_MS, peer, [peer] {
        peer->abort();
        peer->deleteLater();
    });
    // The peer may write its line and hang up at once: read on either.
    auto take_line = [this, peer] {
        // abort can raise disconnected and so re-enter this lambda. The flag is set before each
        // abort here, so one peer yields at most one request.
        if (peer->property("done").toBool())
            return;
        // An incomplete line is left in the buffer for the next signal, unless the buffer is full
        // or the peer has gone and no newline can follow.
        if (!peer->canReadLine()) {
            if (peer->bytesAvailable() >= REQUEST_MAX_BYTES || peer->state() != QLocalSocket::ConnectedState) {
                peer->setProperty("done", true);
                peer->abort();
                peer->deleteLater();
            }
            return;
        }
        peer->setProperty("done", true);
        // The line is copied out before abort, which discards unread data. trimmed removes the
        // newline, so receivers compare against the bare request.
        const QString line = QString::fromUtf8(peer->readLine(REQUEST_MAX_BYTES)).trimmed();
        peer->abort();
        peer->deleteLater();
        emit requested(line);
    };
    connect(peer, &QLocalSocket::readyRead, this, take_line);
    connect(peer, &QLocalSocket::disconnected, this, take_line);
    // Bytes that arrived before the connects above may raise no further readyRead, so they are
    // looked at once here.
    if (peer->bytesAvailable() > 0)
        take_line();
}
