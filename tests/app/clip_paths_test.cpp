// The paths that a drag onto the window hands to the queue.
#include <gtest/gtest.h>

#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include "app/clip_paths.h"
#include "tests/app/qt_print.h"

// A dropped file URL names the file of its bytes: a name that is no UTF-8
// text ("%FF") is left out rather than read with U+FFFD in place of its
// bytes, which names another clip (one such lies beside it here). Names that
// are UTF-8, U+FFFD itself and odd characters among them, come through whole.
TEST(app_clip_paths, DroppedNamesAreTheFilesOfTheirBytes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile other(dir.filePath(QString::fromUtf8("\xef\xbf\xbd.lirvo")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    const QString folder = QUrl::fromLocalFile(dir.path()).toString(QUrl::FullyEncoded);
    struct Row {
        const char *name;
        const char *url;        // after the folder's URL
        const char *path;       // after the folder; null: left out
    };
    const Row rows[] = {
        {"byte 0xff", "/%FF.lirvo", nullptr},
        {"0xc3 before '('", "/%C3(.lirvo", nullptr},
        {"cut character", "/a%E2%82.lirvo", nullptr},
        {"U+FFFD in UTF-8", "/%EF%BF%BD.lirvo", "/\xef\xbf\xbd.lirvo"},
        {"accents", "/%C3%A9t%C3%A9.lirvo", "/\xc3\xa9t\xc3\xa9.lirvo"},
        {"blank, percent, quote, backslash", "/a%20%25%22%5C.lirvo", "/a %\"\\.lirvo"},
        {"line feed and tab", "/a%0Ab%09.lirvo", "/a\nb\t.lirvo"},
        {"dash first", "/-o.lirvo", "/-o.lirvo"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QMimeData mime;
        mime.setUrls({QUrl(folder + QLatin1String(row.url), QUrl::StrictMode)});
        const QStringList want = row.path ? QStringList{dir.path() + QString::fromUtf8(row.path)} : QStringList();
        EXPECT_EQ(droppedPaths(&mime), want);
        EXPECT_EQ(acceptsDrop(&mime), row.path != nullptr);
    }
    // One such URL among others leaves the others as they are.
    QMimeData mixed;
    mixed.setUrls({QUrl(folder + QLatin1String("/%FF.lirvo")), QUrl(folder + QLatin1String("/%EF%BF%BD.lirvo")),
                   QUrl(QStringLiteral("https://example.invalid/a.lirvo"))});
    EXPECT_EQ(droppedPaths(&mixed), QStringList{dir.path() + QString::fromUtf8("/\xef\xbf\xbd.lirvo")});
}
