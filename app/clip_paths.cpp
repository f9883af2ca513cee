// Clip candidates of the queue, file identity and the drag test.
#include "app/clip_paths.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <utility>
#include <sys/stat.h>

namespace {

bool hasClipSuffix(const QString &path)
{
    return path.endsWith(QLatin1String(".lirvo"), Qt::CaseInsensitive);
}

bool isFolder(const QString &path)
{
    return QFileInfo(path).isDir();
}

// The local path of a file URL; empty for other URLs. Qt reads the URL's
// bytes as UTF-8, so a name that is none ("%FF") would come back with U+FFFD
// in place of its bytes, which is the name of another file: such a URL gives
// no path either.
QString localPath(const QUrl &url)
{
    if (!url.isLocalFile())
        return QString();
    const QByteArray raw = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (QFile::encodeName(url.path(QUrl::FullyDecoded)) != raw)
        return QString();
    return url.toLocalFile();
}

}  // namespace

QStringList clipCandidates(const QStringList &paths)
{
    QStringList found;
    for (const QString &path : paths) {
        if (path.isEmpty())
            continue;
        if (isFolder(path)) {
            // Name filters ignore case unless told otherwise; symlinked
            // folders are not entered, so a link loop ends the walk.
            // The walk gives paths as the folder was named; a relative one
            // is made whole, so that the clip path the converter gets first
            // can never be taken for one of its options (a folder "-x").
            QDirIterator it(path, {QStringLiteral("*.lirvo")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext())
                found << QDir::cleanPath(QFileInfo(it.next()).absoluteFilePath());
        } else if (hasClipSuffix(path)) {
            found << QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        }
    }
    // Plain byte order, as the C locale sorts the names.
    QList<std::pair<QByteArray, QString>> keyed;
    keyed.reserve(found.size());
    for (const QString &path : found)
        keyed.append({path.toUtf8(), path});
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList sorted;
    sorted.reserve(keyed.size());
    for (const auto &k : keyed)
        sorted << k.second;
    return sorted;
}

QString fileIdentity(const QString &path)
{
    struct stat st = {};
    if (!path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0)
        return QStringLiteral("inode %1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
    return QStringLiteral("path ") + QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool acceptsDrop(const QMimeData *mime)
{
    if (!mime || !mime->hasUrls())
        return false;
    for (const QUrl &url : mime->urls()) {
        const QString path = localPath(url);
        if (!path.isEmpty() && (hasClipSuffix(path) || isFolder(path)))
            return true;
    }
    return false;
}

QStringList droppedPaths(const QMimeData *mime)
{
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl &url : mime->urls()) {
        const QString path = localPath(url);
        if (!path.isEmpty())
            paths << path;
    }
    return paths;
}
