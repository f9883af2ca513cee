// Ending the application by a signal: SIGTERM (the session ends), SIGINT
// (Ctrl+C in a terminal) and SIGHUP (the terminal goes away). The handler
// only writes the signal's number into a socket pair; a socket notifier on
// the GUI thread reads it and calls the owner's function, which ends the
// application as a close of the window does. One instance at a time.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QSocketNotifier;

class QuitSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitSignals(QObject *parent = nullptr);
    // Puts the earlier handlers back.
    ~QuitSignals() override;

    // Installs the handlers; onSignal runs on the GUI thread, once, for the
    // first signal that comes (later ones find the ending on its way). A
    // signal that was ignored at start (nohup) stays ignored. 0, or -1 with
    // the reason in *error.
    int install(std::function<void(int sig)> onSignal, QString *error);

private:
    void readSignals();

    std::function<void(int)> handler;
    QSocketNotifier *notifier = nullptr;
    bool fired = false;
};

// "SIGTERM", "SIGINT", "SIGHUP", else the number.
QString quitSignalName(int sig);
