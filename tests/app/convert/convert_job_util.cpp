/*
 * Gives each conversion job test a temporary folder of its own and reads back what the fake
 * converter and the application log recorded. Constructing a JobCase makes the folders and points
 * the environment at the scenario and the argument log; the test then writes a scenario, runs its
 * job and asks calls() or newLog(). The environment belongs to the whole process, so the latest
 * JobCase decides where the fake looks. The free functions wait for signals, run a copy of the
 * test program and hash files.
 */
#include "convert_job_util.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/app_log.h"
#include "tests/app/fake_converter_log.h"

JobCase::JobCase()
{
    QDir(tmp.path()).mkpath(QStringLiteral("out"));
    QDir(tmp.path()).mkpath(QStringLiteral("clips"));
    QFile f(clip());
    if (f.open(QIODevice::WriteOnly))
        f.write("not read by the fake");
    // Marks where the log ends now, so that newLog() leaves out the lines of earlier cases; a log
    // that does not exist yet counts as 0.
    logStart = QFileInfo(logFilePath()).size();
    qputenv("FAKE_VXCONV_LOG", (tmp.path() + QStringLiteral("/argv.jsonl")).toUtf8());
    qputenv("FAKE_VXCONV_SCRIPT", (tmp.path() + QStringLiteral("/scenario.json")).toUtf8());
}

void JobCase::setScenario(const QByteArray &json)
{
    QFile f(tmp.path() + QStringLiteral("/scenario.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(json);
}

void JobCase::setScenarioFile(const QString &name)
{
    QFile f(QStringLiteral(SCENARIO_DIR "/") + name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    setScenario(f.readAll());
}

QList<QStringList> JobCase::calls() const
{
    return fakeConverterCalls(tmp.path() + QStringLiteral("/argv.jsonl"));
}

QStringList JobCase::newLog() const
{
    return appLogSince(logStart);
}

bool JobCase::logHas(const QString &prefix) const
{
    for (const QString &line : newLog())
        if (line.startsWith(prefix))
            return true;
    return false;
}

bool waitCount(QSignalSpy &spy, int count)
{
    // Each signal starts a fresh minute, and the count is compared once more after a timeout.
    while (spy.count() < count)
        if (!spy.wait(60000))
            return spy.count() >= count;
    return true;
}

int runCopyOfSelf(const QString &folder, const QList<Beside> &files, const QString &filter,
                  const QProcessEnvironment &env, QString *output)
{
    QDir().mkpath(folder);
    const QString self = folder + QStringLiteral("/test_app_convert");
    // QFile::copy does not overwrite, so a folder that already holds a copy gives -100.
    if (!QFile::copy(QCoreApplication::applicationFilePath(), self))
        return -100;
    for (const Beside &b : files) {
        const QString to = folder + QLatin1Char('/') + b.name;
        if (!QFile::copy(b.source, to))
            return -101;
        ::chmod(QFile::encodeName(to).constData(), b.executable ? 0755 : 0644);
    }
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(self, {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=") + filter});
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
        return -102;
    }
    *output = QString::fromUtf8(p.readAll());
    // Codes -100 to -102 leave *output untouched; a crash gives -103 with the output filled in.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -103;
}

QString sha256(const QString &path)
{
    QFile f(path);
    // An unreadable file gives an empty string, unlike an empty file, which still has a hash of 64
    // digits.
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
}
