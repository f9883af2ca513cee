// Helpers of the conversion job's tests: a private folder per case with a
// clip name and an output folder, the fake converter's scenario and argument
// log, the application log written since the case began, and runs of a copy
// of this program in another folder (to change what lies beside it).
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class JobCase {
public:
    JobCase();
    QString dir() const { return tmp.path(); }
    QString out() const { return tmp.path() + QStringLiteral("/out"); }  // made empty
    QString clip() const { return tmp.path() + QStringLiteral("/clips/shot.lirvo"); }
    // Writes the scenario and points the fake at it and at a fresh argument log.
    void setScenario(const QByteArray &json);
    void setScenarioFile(const QString &name);  // from tests/app/scenarios
    // The arguments of each call of the fake, in order.
    QList<QStringList> calls() const;
    // The log lines written since the case began.
    QStringList newLog() const;
    int countLog(const QString &line) const { return int(newLog().count(line)); }
    bool logHas(const QString &prefix) const;

private:
    QTemporaryDir tmp;
    qint64 logStart = 0;
};

// Waits until the spy has seen count signals (a minute at most, so that a
// loaded machine cannot fail the case).
bool waitCount(QSignalSpy &spy, int count = 1);

// Runs a copy of this test program from a new folder holding the given files
// (name -> source path, with mode) and returns the exit code; the output goes
// to *output.
struct Beside {
    QString name;
    QString source;
    bool executable;
};
int runCopyOfSelf(const QString &folder, const QList<Beside> &files, const QString &filter,
                  const QProcessEnvironment &env, QString *output);

QString sha256(const QString &path);
