// Helpers of the queue's tests: test clips made by mklirvo (one per program
// run, copied under other names), small files, a private folder per case
// with the fake converter's scenario and argument log, the log lines written
// since the case began, and waiting on the event loop.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

#include "tests/app/qt_print.h"

class QueueCase {
public:
    QueueCase();
    QString dir() const { return tmp.path(); }
    QString path(const QString &rel) const { return tmp.path() + QLatin1Char('/') + rel; }
    // A copy of the test clip at rel (folders above it are made).
    void clip(const QString &rel) const;
    // A file with the given bytes at rel (folders above it are made).
    void file(const QString &rel, const QByteArray &bytes = QByteArray("x")) const;
    // Writes the fake converter's scenario and points it at a fresh argument log.
    void setScenario(const QByteArray &json) const;
    // The arguments of each call of the fake (not "--encoders"), in order.
    QList<QStringList> calls() const;
    QStringList newLog() const;

private:
    QTemporaryDir tmp;
    qint64 logStart = 0;
};

// A scenario whose every run ends at once with success.
extern const QByteArray kScenarioDone;
// A scenario whose every run waits for SIGTERM and then ends as cancelled.
extern const QByteArray kScenarioWait;

// Processes events until done() is true; false after a minute.
bool waitUntil(const std::function<bool()> &done);

// Runs a shell command; its exit code, with its standard output in *out.
int shell(const QString &command, QString *out = nullptr);
