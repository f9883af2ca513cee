// File helpers of the application's tests: a text file's lines, and a run of
// lupdate over the application's sources into a translation file.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

// The UTF-8 lines of a file without the empty one after the last line feed;
// empty when the file cannot be read.
inline QStringList readLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Runs lupdate (program path) over the *.cpp and *.h files of sourceDir into
// ts; the exit code (-1 when it did not end within 5 minutes), with lupdate's
// output in *output.
inline int lupdateSources(const QString &lupdate, const QString &sourceDir, const QString &ts, QString *output)
{
    QStringList args{QStringLiteral("-silent"), QStringLiteral("-no-obsolete")};
    for (const QString &s : QDir(sourceDir).entryList({QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files))
        args << QDir(sourceDir).filePath(s);
    args << QStringLiteral("-ts") << ts;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(lupdate, args);
    const bool ended = p.waitForFinished(300000);
    *output = QString::fromUtf8(p.readAll());
    if (!ended) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
