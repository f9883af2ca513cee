// One tray program per user: the named lock "orvistudio-disk-tray" marks
// the running instance, which serves a local socket beside it
// ("<runtime folder>/orvistudio-disk-tray.sock", user-only access; peers of
// another uid are refused). A later instance sends one request line there
// and ends. GUI thread for the server; the rest any thread.
#pragma once
#include <QObject>
#include <QString>

#include <cstddef>

class QLocalServer;
class QLocalSocket;

constexpr char TRAY_INSTANCE_NAME[] = "orvistudio-disk-tray";
// The request that opens the settings window of the running instance.
constexpr char TRAY_REQUEST_SETTINGS[] = "settings";

// The socket's path into buf (n bytes): 0, or -1 with err.
int tray_instance_socket_path(char *buf, size_t n, char *err, int errlen);

// Sends request (one line) to the running instance, trying to connect for up
// to wait_ms while it may still be starting. 0 sent, -1 with err.
int tray_instance_send(const char *request, int wait_ms, char *err, int errlen);

// The running instance's end of the socket.
class TrayInstanceServer : public QObject {
    Q_OBJECT
public:
    explicit TrayInstanceServer(QObject *parent = nullptr);
    // Removes a stale socket once and listens: 0, or -1 with err.
    int listen(char *err, int errlen);
    // Stops listening and removes the socket; a later start no longer reaches this one.
    void close();

signals:
    // One request line of a peer of this user.
    void requested(const QString &line);

private:
    void accept_peer(QLocalSocket *peer);
    QLocalServer *server_;
};
