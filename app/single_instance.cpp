// One window per user: the second start's client and the first instance's
// server.
#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QFile>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QThread>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app_log.h"
#include "app/mainwindow.h"
#include "platform/vx_named.h"

namespace {

constexpr int kConnectMs = 500;
constexpr int kWriteMs = 2000;
// A second start sends a few paths; a message larger than this is not one.
constexpr qint64 kMessageMaxBytes = 1 << 20;
// A second start sends many paths in parts of this size: each fits in the
// socket at once, before the first instance reads it (a local socket takes
// about 200 KiB unread), so a first instance that is busy for longer than
// the write limit still gets them all.
constexpr qint64 kPartBytes = 64 << 10;
static_assert(kPartBytes <= kMessageMaxBytes);
// A client writes everything at once and leaves; one that stays this long is not one.
constexpr int kConnectionMs = 5000;
// A start that holds the name listens a moment after it took it; a start
// that met it held waits this long for that server before it opens a
// window of its own.
constexpr int kClaimWaitMs = 5000;
constexpr int kClaimStepMs = 50;

// The lock on "<socket>.lock" that the first instance holds while it
// listens (-1: none held). Only one start at a time gets it, so two starts
// at the same moment do not both listen: Qt puts a new server's socket in
// place of whatever has the name, so the later one would take the name from
// the earlier, and the earlier one, closing, would remove the later one's
// socket with its own name.
int instanceLockFd = -1;

// Peers of another user are refused even where the socket's folder would let
// them in; on the client's side the peer is the server.
bool peerIsThisUser(QLocalSocket *socket)
{
    struct ucred cred = {};
    socklen_t len = sizeof(cred);
    const int fd = int(socket->socketDescriptor());
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred))
        return false;
    return cred.uid == getuid();
}

void dropConnection(QLocalSocket *socket, const QString &why)
{
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
    logLine(QStringLiteral("second start: ") + why);
}

// The fallback folder under the temporary folder: ours alone, or none.
QString privateFolder(QString *error)
{
    const uid_t uid = getuid();
    // TMPDIR as it is when absolute, else /tmp. QDir::tempPath() gives an
    // empty path for a TMPDIR that is missing or relative (and not there),
    // which made the folder "/vxconv-<uid>" in the root folder.
    QString tmp = qEnvironmentVariable("TMPDIR");
    if (!tmp.startsWith(QLatin1Char('/')))
        tmp = QStringLiteral("/tmp");
    while (tmp.size() > 1 && tmp.endsWith(QLatin1Char('/')))
        tmp.chop(1);
    const QString dir = tmp + QStringLiteral("/vxconv-") + QString::number(uid);
    const QByteArray native = QFile::encodeName(dir);
    if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        *error = QStringLiteral("cannot create %1: %2").arg(dir, QString::fromLocal8Bit(strerror(errno)));
        return QString();
    }
    struct stat st = {};
    if (lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) {
        *error = QStringLiteral("%1 is not a folder of this user").arg(dir);
        return QString();
    }
    if ((st.st_mode & 077) != 0 && chmod(native.constData(), 0700) != 0) {
        *error = QStringLiteral("cannot restrict %1: %2").arg(dir, QString::fromLocal8Bit(strerror(errno)));
        return QString();
    }
    return dir;
}

}  // namespace

QString instanceServerName()
{
    const QByteArray id = "uid:" + QByteArray::number(qulonglong(getuid()));
    const QByteArray hash = QCryptographicHash::hash(id, QCryptographicHash::Sha256).toHex();
    return QStringLiteral("orvistudioRAWConverter-") + QString::fromLatin1(hash.left(16));
}

QString instanceServerPath(QString *error)
{
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty())
        dir = privateFolder(error);
    if (dir.isEmpty())
        return QString();
    return dir + QLatin1Char('/') + instanceServerName();
}

QByteArray secondStartMessage(const QStringList &args, const QDir &cwd)
{
    QStringList paths;
    for (const QString &arg : args) {
        // An empty argument names no file; made absolute it would name the
        // working folder, and the first instance would queue all of it.
        if (arg.isEmpty() || arg.startsWith(QLatin1String("--")))
            continue;
        // Paths end at line feeds: one that holds a line feed would arrive as
        // pieces, each taken for a path of its own (a relative piece from the
        // first instance's working folder), so it is not sent.
        // Started in a working folder that is gone, the folder has no path:
        // a relative name would be sent as one in the root folder ("/a.lirvo")
        // and the first instance would queue that file, so it is not sent.
        if (QDir::isRelativePath(arg) && !QDir::isAbsolutePath(cwd.path())) {
            qWarning("vxconv_app: a relative path without a working folder cannot go to the open window: %s",
                     qPrintable(arg));
            continue;
        }
        const QString path = QDir::cleanPath(cwd.absoluteFilePath(arg));
        if (path.contains(QLatin1Char('\n'))) {
            qWarning("vxconv_app: a path holding a line feed cannot go to the open window: %s", qPrintable(path));
            continue;
        }
        paths << path;
    }
    return (paths.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

QList<QByteArray> secondStartMessages(const QStringList &args, const QDir &cwd, qint64 maxBytes)
{
    const QByteArray all = secondStartMessage(args, cwd);
    if (all.size() <= maxBytes)
        return {all};
    // Cut after the last line feed that fits; a path is far shorter than
    // the limit, so every message holds at least one.
    QList<QByteArray> messages;
    qsizetype from = 0;
    while (from < all.size()) {
        qsizetype end = all.size();
        if (end - from > maxBytes) {
            end = all.lastIndexOf('\n', from + maxBytes - 1) + 1;
            if (end <= from)
                end = all.indexOf('\n', from) + 1;  // a path longer than the limit goes alone
        }
        messages << all.mid(from, end - from);
        from = end;
    }
    return messages;
}

QStringList secondStartPaths(const QByteArray &message)
{
    return QString::fromUtf8(message).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool handOverToFirstInstance(const QStringList &args, const QString &serverPath)
{
    // The first instance drops a message over its limit with every path in
    // it, and takes only what was written within the write limit, while this
    // start would end as if it had handed them over: many paths go in several
    // small messages, one connection each.
    const QList<QByteArray> messages = secondStartMessages(args, QDir::current(), kPartBytes);
    for (qsizetype i = 0; i < messages.size(); i++) {
        QLocalSocket socket;
        socket.connectToServer(serverPath, QIODevice::ReadWrite);
        if (!socket.waitForConnected(kConnectMs)) {
            if (i == 0)
                return false;
            // Some paths are with the first instance already; a window of
            // our own would queue them twice.
            qWarning("vxconv_app: the open window took %lld of %lld parts of the file list", qlonglong(i),
                     qlonglong(messages.size()));
            return true;
        }
        // Where others may write to the socket's folder, another user can
        // listen under our name: the paths are not theirs to read, and this
        // start opens its own window.
        if (!peerIsThisUser(&socket)) {
            qWarning("vxconv_app: %s belongs to another user; not handing over", qPrintable(serverPath));
            socket.abort();
            return i > 0;
        }
        socket.write(messages.at(i));
        socket.flush();
        // A write that does not finish in time is not retried: the first
        // instance takes what arrived.
        const QDeadlineTimer deadline(kWriteMs);
        while (socket.bytesToWrite() > 0 && !deadline.hasExpired())
            if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
                break;
        socket.disconnectFromServer();
    }
    return true;
}

int takeInstanceLock(const QString &serverPath, QString *error)
{
    if (instanceLockFd >= 0)
        return 1;
    char err[PATH_MAX + 64];
    const QByteArray path = QFile::encodeName(serverPath + QStringLiteral(".lock"));
    const int rc = vx_lock_file_take(path.constData(), &instanceLockFd, err, sizeof err);
    if (rc < 0)
        *error = QString::fromLocal8Bit(err);
    return rc == 0 ? 1 : rc == 1 ? 0 : -1;
}

void releaseInstanceLock()
{
    if (instanceLockFd < 0)
        return;
    close(instanceLockFd);
    instanceLockFd = -1;
}

int claimFirstInstance(QLocalServer *server, const QStringList &args, const QString &serverPath, QString *error)
{
    const QDeadlineTimer deadline(kClaimWaitMs);
    while (takeInstanceLock(serverPath, error) == 0) {
        // Another start holds the name: it is about to listen, or it is
        // closing and lets go of the name.
        if (handOverToFirstInstance(args, serverPath))
            return 1;
        if (deadline.hasExpired()) {
            *error = QStringLiteral("another start holds %1 and does not answer").arg(serverPath);
            return -1;
        }
        QThread::msleep(kClaimStepMs);
    }
    // Without a lock to be had the start listens all the same, as the only
    // way to take second starts.
    if (!listenForSecondStarts(server, serverPath, error)) {
        releaseInstanceLock();
        return -1;
    }
    return 0;
}

bool listenForSecondStarts(QLocalServer *server, const QString &serverPath, QString *error)
{
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (server->listen(serverPath))
        return true;
    // No first instance answered, so a socket still there was left by one that died.
    if (server->serverError() == QAbstractSocket::AddressInUseError) {
        QLocalServer::removeServer(serverPath);
        if (server->listen(serverPath))
            return true;
    }
    *error = server->errorString();
    return false;
}

void acceptSecondStarts(QLocalServer *server, MainWindow *window)
{
    window->setSecondStartServer(server);
    QObject::connect(server, &QLocalServer::newConnection, window, [server, window] {
        while (QLocalSocket *socket = server->nextPendingConnection()) {
            if (!peerIsThisUser(socket)) {
                dropConnection(socket, QStringLiteral("refused a connection of another user"));
                continue;
            }
            // Nothing is read before the client leaves; the buffer stops one
            // byte past the limit so that a larger message shows.
            socket->setReadBufferSize(kMessageMaxBytes + 1);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                if (socket->bytesAvailable() > kMessageMaxBytes)
                    dropConnection(socket, QStringLiteral("message over 1 MiB dropped"));
            });
            QObject::connect(socket, &QLocalSocket::disconnected, window,
                             [socket, window] { receiveSecondStart(socket, window); });
            QTimer::singleShot(kConnectionMs, socket, [socket] {
                dropConnection(socket, QStringLiteral("connection closed after 5 s without an end"));
            });
        }
    });
}

void receiveSecondStart(QLocalSocket *socket, MainWindow *window)
{
    if (socket->bytesAvailable() > kMessageMaxBytes) {
        dropConnection(socket, QStringLiteral("message over 1 MiB dropped"));
        return;
    }
    const QStringList paths = secondStartPaths(socket->readAll());
    socket->disconnect();
    socket->deleteLater();
    logLine(QStringLiteral("from a second start: %1 path(s)").arg(paths.size()));
    if (!paths.isEmpty())
        window->addPaths(paths);
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}
