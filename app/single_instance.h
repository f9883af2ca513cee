// One window per user. A second start of vxconv_app hands the absolute paths
// of its file arguments to the first instance over a per-user local socket
// and exits; the first instance queues them and comes to the front.
// The socket lies in $XDG_RUNTIME_DIR, or in <temp>/vxconv-<uid> (mode 0700)
// when that is unset. The first instance accepts only peers of its own user,
// reads at most 1 MiB from a connection and closes one that has not ended
// within 5 s; a second start with many paths sends them in parts of 64 KiB,
// one connection each. Everything here runs on the GUI thread.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

class MainWindow;
class QLocalServer;
class QLocalSocket;

// "orvistudioRAWConverter-" and 16 lower-case hex digits of the SHA-256 of
// "uid:<numeric uid>": one name per user of the machine.
QString instanceServerName();

// The socket's full path. Creates the fallback folder when needed; empty,
// with the reason in *error, when no private folder can be had.
QString instanceServerPath(QString *error);

// The message of a second start: every argument that does not begin with "--",
// made absolute against cwd, each followed by a line feed, as UTF-8 (a single
// line feed when there is none). A path holding a line feed is left out, with
// a warning on stderr.
QByteArray secondStartMessage(const QStringList &args, const QDir &cwd);

// The messages that carry those paths: as many as it takes, in order, each
// holding whole paths and at most maxBytes (the first instance drops a larger
// one, and the files with it). One line feed alone when there is no path.
QList<QByteArray> secondStartMessages(const QStringList &args, const QDir &cwd, qint64 maxBytes);

// The paths of a message: UTF-8 (bad bytes become replacement characters)
// split at line feeds, empty parts dropped.
QStringList secondStartPaths(const QByteArray &message);

// The client side: connects to a running first instance (500 ms at most) and
// sends the message (2,000 ms at most), one connection for each of
// secondStartMessages when the paths do not fit in one. True when it was
// handed over; false, with nothing sent, when the server is not of this user.
bool handOverToFirstInstance(const QStringList &args, const QString &serverPath);

// The first instance's side: restricts the server to this user and listens on
// serverPath; a stale socket left by an instance that died is removed and the
// listen tried once more. False with Qt's error text in *error.
bool listenForSecondStarts(QLocalServer *server, const QString &serverPath, QString *error);

// The first instance's lock on "<serverPath>.lock" (mode 0600, made when
// missing, never removed), held from before it listens until it stops
// listening: 1 taken (or held already), 0 another start holds it, -1 with
// *error when it cannot be had (no file of this user there).
int takeInstanceLock(const QString &serverPath, QString *error);
// Lets go of the lock; nothing when none is held.
void releaseInstanceLock();

// A start that found no first instance, before it makes its window: takes
// the lock and listens on server. When another start holds the lock (two
// starts at the same moment), hands args over to that one as soon as it
// listens, trying for 5 s at most. 1 handed over (the start ends with 0);
// 0 listening; -1 not listening, with the reason in *error (the start runs
// a window that takes no second starts). Without a lock to be had it
// listens all the same.
int claimFirstInstance(QLocalServer *server, const QStringList &args, const QString &serverPath, QString *error);

// Hands every connection of server, once its client has disconnected, to
// receiveSecondStart with window (the connections end with the window).
void acceptSecondStarts(QLocalServer *server, MainWindow *window);

// One finished connection: logs the number of paths, queues them and brings
// the window to the front (also when no path came). Deletes the socket later.
void receiveSecondStart(QLocalSocket *socket, MainWindow *window);
