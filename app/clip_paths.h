// Which paths bring clips into the queue: folders (walked for .lirvo files)
// and paths ending in ".lirvo" in any letter case; the identity that tells
// two paths of one file apart from two files; and whether a drag carries
// anything the window takes. GUI thread (the walk reads the file system).
#pragma once

#include <QString>
#include <QStringList>

class QMimeData;

// The clip paths among paths: every file under a folder (its subfolders too,
// symlinks not followed) whose name ends in ".lirvo" in any case, and every
// other path ending in ".lirvo" (it need not exist), all made absolute and
// clean. Sorted by the bytes of their UTF-8 form; other paths are dropped.
QStringList clipCandidates(const QStringList &paths);

// A key equal for two paths of one file: device and inode when the path
// exists, else its cleaned absolute path.
QString fileIdentity(const QString &path);

// True when the drag holds a local file URL that is a folder or ends in
// ".lirvo" in any case (names that are no UTF-8 text do not count).
bool acceptsDrop(const QMimeData *mime);

// The local file paths of the drag's URLs (folders and files alike); URLs of
// other schemes, and names that are no UTF-8 text, are left out.
QStringList droppedPaths(const QMimeData *mime);
