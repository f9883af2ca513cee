/*
 * Each queue test gets a private folder with clips, small files and a scripted converter, and can
 * read back the converter's arguments and the new application log lines. Constructing a QueueCase
 * notes the log's size and installs the success scenario, so a test wanting another calls
 * setScenario() before the converter starts. The clip is made once through shell() and copied from
 * then on, while waitUntil() keeps the event loop turning.
 */
#include "queue_util.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include "app/app_log.h"
#include "tests/app/fake_converter_log.h"

namespace {

// The clip all cases copy, made once per program run.
QString templateClip()
{
    static QTemporaryDir dir;
    static QString made;
    // After a failed run made stays empty, so the next call tries again.
    if (made.isEmpty()) {
        const QString path = dir.path() + QStringLiteral("/template.lirvo");
        const int rc = shell(QStringLiteral(MKLIRVO_BUILT " --preset frames --frames 4 --size 64x48 --full-area "
                                            "--no-manifest '") + path + QStringLiteral("' >/dev/null"));
        if (rc == 0)
            made = path;
    }
    return made;
}

}  // namespace

const QByteArray kScenarioDone = R"({"calls": [{"steps": [{"line": {"ev": "done", "frames": 4}}], "exit": 0}]})";
const QByteArray kScenarioWait = R"({"calls": [{"steps": [{"pause": "cancel"}], "exit": 3}]})";

QueueCase::QueueCase()
{
    logStart = QFileInfo(logFilePath()).size();
    setScenario(kScenarioDone);
}

void QueueCase::clip(const QString &rel) const
{
    const QString to = path(rel);
    QDir().mkpath(QFileInfo(to).absolutePath());
    const QString from = templateClip();
    ASSERT_FALSE(from.isEmpty()) << "mklirvo made no clip";
    // QFile::copy() does not overwrite, so a second clip at the same rel fails here.
    ASSERT_TRUE(QFile::copy(from, to)) << to.toStdString();
}

void QueueCase::file(const QString &rel, const QByteArray &bytes) const
{
    const QString to = path(rel);
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile f(to);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << to.toStdString();
    f.write(bytes);
}

void QueueCase::setScenario(const QByteArray &json) const
{
    QFile f(path(QStringLiteral("scenario.json")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(json);
    // With the old log gone, calls() lists only runs made since this scenario was set.
    QFile::remove(path(QStringLiteral("argv.jsonl")));
    // The environment belongs to the whole process: with two QueueCase objects alive, the last
    // setScenario() decides for both.
    qputenv("FAKE_VXCONV_LOG", path(QStringLiteral("argv.jsonl")).toUtf8());
    qputenv("FAKE_VXCONV_SCRIPT", path(QStringLiteral("scenario.json")).toUtf8());
}

QList<QStringList> QueueCase::calls() const
{
    QList<QStringList> result = fakeConverterCalls(path(QStringLiteral("argv.jsonl")));
    result.removeIf([](const QStringList &args) { return args.contains(QStringLiteral("--encoders")); });
    return result;
}

QStringList QueueCase::newLog() const
{
    return appLogSince(logStart);
}

bool waitUntil(const std::function<bool()> &done)
{
    const QDeadlineTimer deadline(60000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Returns at once when no event is pending; the sleep below keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

int shell(const QString &command, QString *out)
{
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    // Also false when the shell could not start; *out is then left as it was.
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
