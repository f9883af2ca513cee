// One conversion of one clip: runs the converter program vxconv from the
// application's folder, reads its event lines, restarts it once on the
// processor when the graphics card failed, removes what a failed run left and
// reports the outcome in the user's language. The main window owns one job and
// feeds it clips one after another. Everything runs on the GUI thread.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

class ConvertJob : public QObject {
    Q_OBJECT

public:
    explicit ConvertJob(QObject *parent = nullptr);
    ~ConvertJob() override;

    // Asks the user whether to convert without noise reduction (which needs
    // the graphics card); empty means no.
    std::function<bool()> confirmWithoutNoiseReduction;

    // Starts a run of the clip with the converter arguments (without the clip
    // path). True: a finished signal will follow. False: the converter is
    // missing, a run is active, or the converter did not start; no signal
    // follows.
    bool start(const QString &clip, const QStringList &args);
    // Stops a running converter: SIGTERM first, which lets it stop at a file
    // boundary and clean up, and SIGKILL when it has not ended after the
    // grace time. Nothing happens when no run is active.
    void cancel();
    // The grace time between the two signals of cancel (10 s).
    void setKillGraceMs(int ms) { killGraceMs = ms; }
    int killGrace() const { return killGraceMs; }
    // True while a converter process of a run is active.
    bool isRunning() const { return process.state() != QProcess::NotRunning; }

    // The outcome text of the last run, made in the current UI language at
    // each call; empty after a successful run.
    std::function<QString()> messageText;

    // The converter's own words about the last failure (the detail of its
    // error event); empty when it gave none.
    QString detail() const { return errorDetail; }

    // Bytes available to the user on the volume that holds the folder; -1
    // when unknown. Empty: the volume is asked.
    std::function<qint64(const QString &folder)> bytesAvailable;

Q_SIGNALS:
    void progress(qint64 done, qint64 total, double fps);
    void finished(bool ok, bool cancelled, QString message, QString outPath);

private:
    bool launch();
    void clearRunState();
    void readOutput();
    void handleLine(const QByteArray &raw);
    void onFinished(int exitCode, QProcess::ExitStatus status);
    bool dropNoiseReduction();
    void removeOutput(const QString &path);
    void removeStagingFolders();
    void removeTemporaryMovies();
    bool storageLow() const;

    QProcess process;
    QTimer killTimer;
    QByteArray pendingOutput;
    bool skippingLine = false;  // the line being read went over the limit
    QString outPath;
    QString tmpPath; // the converter's file until its movie is finished
    QString errorMsg;
    QString errorCode;
    QString errorDetail;
    QString lutName;
    QString expectedOut;
    QString outDir;  // the value after "-o"; empty without one
    QString outName;
    QDateTime launchedAt;
    QString clipPath;
    QStringList args;
    bool cpuRetried = false;
    bool cancelled = false;
    bool killed = false;
    bool doneSeen = false;
    bool cdngOutput = false;
    int killGraceMs = 10000;
};

// The user's message for a converter error code.
QString converterErrorText(const QString &code, const QString &lutName, bool storageLow);

// The converter program "vxconv" in the application's folder; empty when it is
// not there.
QString converterPath();

// The name the converter gives the output of a clip run without "--name": the
// clip file's name without ".lirvo" (any case; the name ".lirvo" alone stays
// whole), else its complete base name; taken after its last backslash too,
// since the converter reads either slash as a folder separator.
QString clipOutputName(const QString &clip);
