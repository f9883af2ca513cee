// What the tests that run the fake converter read back: the fake's argument
// log (one JSON array a call) and the application log's lines written since
// a byte offset, each without its time stamp.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QString>
#include <QStringList>

#include "app/app_log.h"

// The arguments of each call of the fake, in order.
inline QList<QStringList> fakeConverterCalls(const QString &argvLog)
{
    QList<QStringList> result;
    QFile f(argvLog);
    if (!f.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        QStringList args;
        for (const QJsonValue &v : QJsonDocument::fromJson(line).array())
            args << v.toString();
        result << args;
    }
    return result;
}

inline QStringList appLogSince(qint64 offset)
{
    QFile f(logFilePath());
    QStringList lines;
    if (!f.open(QIODevice::ReadOnly) || !f.seek(offset))
        return lines;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.size() > 13)
            lines << QString::fromUtf8(line.mid(13));  // after "HH:mm:ss.zzz "
    }
    return lines;
}
