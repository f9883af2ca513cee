// What the self-test steps share: report lines, a simulated drag, the event
// pump, and the batch spec read from an untrusted JSON file.
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cmath>
#include <cstdint>

#include "app/autotest.h"
#include "app/preview/look.h"

namespace {

constexpr int kPumpSliceMs = 10;

// A line of an open report or log did not reach its file (a full disk, a
// file-size limit): the run's report is incomplete, so it cannot end with 0.
bool reportLineLost = false;

}  // namespace

void writeReportLine(QIODevice *out, const QString &text)
{
    if (!out || !out->isOpen())
        return;
    const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
    bool written = out->write(bytes) == bytes.size();
    if (auto *file = qobject_cast<QFileDevice *>(out))
        written = file->flush() && written;
    if (!written)
        reportLineLost = true;
}

bool sendDragEnter(QWidget *window, const QString &path)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent e(window->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &e);
    return e.isAccepted();
}

void pumpEvents(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, kPumpSliceMs);
}

bool openReport(QFile *file, const QString &path, bool append)
{
    file->close();
    file->setFileName(path);
    const QIODevice::OpenMode how = append ? QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text
                                           : QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text;
    return !path.isEmpty() && file->open(how);
}

void exitSoon(int code)
{
    exitSoonAnyReport(code == 0 && reportLineLost ? 3 : code);
}

void exitSoonAnyReport(int code)
{
    QTimer::singleShot(0, qApp, [code] { QCoreApplication::exit(code); });
}

QJsonObject readBatchSpec(const QString &path)
{
    QByteArray bytes;
    if (!readSmallFile(path, kMaxBatchSpecBytes, &bytes))
        return QJsonObject();
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    return doc.isObject() ? doc.object() : QJsonObject();
}

bool specInteger(const QJsonValue &v, qint64 lo, qint64 hi, qint64 *out)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d != std::floor(d) || d < double(lo) || d > double(hi))
        return false;
    *out = qint64(d);
    return true;
}

namespace {

// The object under key: empty when absent or null; *valid false when the
// value is there but no object.
QJsonObject specObject(const QJsonObject &spec, const char *key, bool *valid)
{
    const QJsonValue v = spec.value(QLatin1String(key));
    if (!v.isUndefined() && !v.isNull() && !v.isObject())
        *valid = false;
    return v.toObject();
}

// An optional whole-number key of o into *out (unchanged when absent); a
// value of another type or outside lo..hi makes *valid false.
void optionalInteger(const QJsonObject &o, const char *key, qint64 lo, qint64 hi, qint64 *out, bool *valid)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isUndefined() && !specInteger(v, lo, hi, out))
        *valid = false;
}

}  // namespace

CancelSpec cancelSpec(const QJsonObject &spec)
{
    CancelSpec c;
    const QJsonObject o = specObject(spec, "cancel", &c.valid);
    if (o.isEmpty())
        return c;
    c.given = true;
    qint64 clip = c.clip;
    optionalInteger(o, "clip", 0, INT32_MAX, &clip, &c.valid);
    c.clip = int(clip);
    const QJsonValue at = o.value(QLatin1String("at"));
    if (!at.isUndefined()) {
        const double share = at.toDouble(-1);
        if (at.isDouble() && share >= 0 && share <= 1)
            c.at = share;
        else
            c.valid = false;
    }
    const QJsonValue all = o.value(QLatin1String("all"));
    if (!all.isUndefined()) {
        if (all.isBool())
            c.all = all.toBool();
        else
            c.valid = false;
    }
    return c;
}

FrameSpec frameSpec(const QJsonObject &spec)
{
    FrameSpec f;
    const QJsonObject o = specObject(spec, "frame", &f.valid);
    if (o.isEmpty())
        return f;
    f.given = true;
    qint64 clip = f.clip;
    optionalInteger(o, "clip", 0, INT32_MAX, &clip, &f.valid);
    f.clip = int(clip);
    optionalInteger(o, "slot", 0, INT64_C(1) << 52, &f.slot, &f.valid);
    return f;
}
