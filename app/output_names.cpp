// Output paths and numbered output names of the queue, and the time text.
#include "app/output_names.h"

#include "app/convert_job.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace {

constexpr int kFirstNumber = 2;
constexpr int kLastNumber = 9999;
constexpr double kMaxSeconds = 9007199254740992.0;  // 2^53

// The argument after the first key; empty when there is none.
QString valueAfter(const QStringList &args, const QString &key, bool *found)
{
    const int i = args.indexOf(key);
    *found = i >= 0 && i + 1 < args.size();
    return *found ? args.at(i + 1) : QString();
}

}  // namespace

QString outputPath(const QString &clipPath, const QStringList &args)
{
    bool hasDir = false;
    const QString dir = valueAfter(args, QStringLiteral("-o"), &hasDir);
    if (!hasDir)
        return QString();
    bool hasName = false;
    QString name = valueAfter(args, QStringLiteral("--name"), &hasName);
    if (!hasName)
        name = clipOutputName(clipPath);
    const bool cdng = args.contains(QStringLiteral("--cdng"));
    // "." or ".." would name the output folder or its parent as the sequence
    // folder; with ".mov" after them they are plain file names.
    if (name.isEmpty() || (cdng && (name == QLatin1String(".") || name == QLatin1String(".."))))
        return QString();
    return QDir(dir).filePath(cdng ? name : name + QStringLiteral(".mov"));
}

bool validOutputName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name)
        if (QStringView(u"/\\:*?\"<>|").contains(c))
            return false;
    return true;
}

QString numberedOutput(const QString &outPath, const QString &base, bool cdng,
                       const std::function<bool(const QString &path)> &taken, QString *name)
{
    const QDir dir = QFileInfo(outPath).dir();
    for (int n = kFirstNumber; n <= kLastNumber; n++) {
        const QString candidate = QString(cdng ? QStringLiteral("%1 (%2)") : QStringLiteral("%1_%2")).arg(base, QString::number(n));
        if (!validOutputName(candidate))
            return QString();
        const QString path = dir.filePath(cdng ? candidate : candidate + QStringLiteral(".mov"));
        if (!taken(path)) {
            *name = candidate;
            return path;
        }
    }
    return QString();
}

QString timeText(double seconds)
{
    if (!(seconds > 0))  // also not a number
        seconds = 0;
    const qint64 s = qint64(std::min(seconds, kMaxSeconds));
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 - (s / 3600) * 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}
