// The self-test runs of vxconv_app ("--autotest…"): the pieces their steps
// share (report lines, a simulated drag, the event pump) and the batch spec
// read from a JSON file. The steps themselves are members of MainWindow
// (autotest*.cpp). GUI thread only, but for the spec reader.
#pragma once

#include <QFile>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

class QIODevice;
class QTimer;
class QWidget;

// A flag as a report writes it: "1" or "0".
inline QString reportFlag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// Writes text and a line feed as UTF-8 and flushes the device; a line that
// an open device does not take makes the run's exit code 0 into 3.
void writeReportLine(QIODevice *out, const QString &text);

// Sends a drag of exactly one local file onto the middle of window, at once
// (copy proposed, left button, no modifiers); true when the window accepted.
bool sendDragEnter(QWidget *window, const QString &path);

// Processes events, at most 10 ms at a time, until ms have passed.
void pumpEvents(int ms);

// Opens path write-only, truncated, as text (in append mode when append);
// false when it cannot.
bool openReport(QFile *file, const QString &path, bool append = false);

// Ends the run with code once control is back in the event loop; 3 in
// place of 0 when a report line was lost.
void exitSoon(int code);
// The same whatever became of the report: for the modes whose report is
// optional (the playback and size steps go on without one).
void exitSoonAnyReport(int code);


// The largest batch spec read; a bigger file is no spec.
constexpr qint64 kMaxBatchSpecBytes = 1 << 20;

// Reads a batch spec: the file's JSON object, or an empty object when the
// file cannot be read, is larger than kMaxBatchSpecBytes or does not hold a
// JSON object.
QJsonObject readBatchSpec(const QString &path);

// What a spec's "cancel" object asks: cancel during the conversion of the
// batch's clip-th clip (from 0) once the share "at" of its frames is done,
// the waiting clips too when all is set.
struct CancelSpec {
    bool given = false;  // a non-empty object
    bool valid = true;   // every key of the right type and range
    int clip = 0;
    double at = 0.5;
    bool all = false;
};
CancelSpec cancelSpec(const QJsonObject &spec);

// What a spec's "frame" object asks: save frame slot of queue row clip.
struct FrameSpec {
    bool given = false;
    bool valid = true;  // clip and slot whole numbers of 0 or more
    int clip = 0;
    qint64 slot = 0;
};
FrameSpec frameSpec(const QJsonObject &spec);

// A spec value that is a whole number in lo..hi, into *out; false otherwise
// (another type, a fraction, out of range).
bool specInteger(const QJsonValue &v, qint64 lo, qint64 hi, qint64 *out);

// The state of one self-test run the window keeps while it lasts: the
// report the mode opened, the batch's cancel and frame requests and the
// playback clock log. A child of the window.
class AutotestRun : public QObject {
public:
    explicit AutotestRun(QObject *parent) : QObject(parent) {}

    QFile report;        // opened by the mode, or by the step
    QString picture;     // where the step saves its window grab
    QJsonObject spec;    // the batch spec
    CancelSpec cancel;
    FrameSpec frame;
    bool cancelDone = false;  // the batch's cancel acted
    bool statusPending = false;  // a status report is on its way
    QFile clock;         // the playback clock log
    QElapsedTimer clockStart;
    QTimer *clockTimer = nullptr;
    int fitProblems = 0;  // text-fit problems of the language check
};
