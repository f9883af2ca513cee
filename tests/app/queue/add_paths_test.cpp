// Clips coming into the queue: folders walked in byte order of the names,
// one row per file however it is named, unreadable paths as "not readable"
// rows, look files read (a changed LUT settled and written back), and drags
// taken only when they carry clips or folders.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QJsonDocument>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QStackedWidget>
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/drop_hint.h"
#include "app/preview/look.h"
#include "app/preview/look_panel.h"
#include "app/test_answer.h"
#include "queue_access.h"
#include "queue_util.h"

namespace {

QStringList rowPaths(MainWindow &w)
{
    QStringList paths;
    for (const ClipInfo &c : QueueTestAccess(w).clips())
        paths << c.path;
    return paths;
}

QStringList itemTexts(MainWindow &w)
{
    QStringList texts;
    auto *list = w.findChild<QListWidget *>(QStringLiteral("queueList"));
    for (int i = 0; list && i < list->count(); i++)
        texts << list->item(i)->text();
    return texts;
}

int stagePage(MainWindow &w)
{
    return w.findChild<QStackedWidget *>(QStringLiteral("stage"))->currentIndex();
}

// What a drag of these URLs over the window does: whether it is accepted.
bool dragEnter(MainWindow &w, const QList<QUrl> &urls)
{
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent e(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    e.setAccepted(false);
    QApplication::sendEvent(&w, &e);
    return e.isAccepted();
}

void drop(MainWindow &w, const QList<QUrl> &urls)
{
    QMimeData mime;
    mime.setUrls(urls);
    QDropEvent e(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}


}  // namespace

TEST(app_add_paths, FolderRowsInByteOrderOfTheNames)
{
    QueueCase c;
    for (const char *name : {"T/B.lirvo", "T/a.lirvo", "T/sub/X.LIRVO", "T/y.lirvo.bak", "T/sub/deeper/.h.lirvo"})
        c.clip(QLatin1String(name));
    c.file(QStringLiteral("T/n.txt"));
    ASSERT_EQ(shell(QStringLiteral(MKRAWZIP_BUILT " '%1' --frames 3 >/dev/null").arg(c.path(QStringLiteral("T/r.zip")))), 0);
    QString expected;
    // In the C locale: find's -iname folds case by the locale, and in a
    // Turkish one "X.LIRVO" does not match '*.lirvo'.
    const QString find = QStringLiteral("LC_ALL=C find '%1' -type f -iname '*.lirvo' | LC_ALL=C sort");
    ASSERT_EQ(shell(find.arg(c.path(QStringLiteral("T"))), &expected), 0);

    MainWindow w(true);
    EXPECT_EQ(stagePage(w), 0);
    w.addPaths({c.path(QStringLiteral("T"))});
    EXPECT_EQ(rowPaths(w), expected.split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    EXPECT_EQ(rowPaths(w).size(), 4);
    EXPECT_EQ(itemTexts(w).first(), QStringLiteral("B"));
    for (const ClipInfo &clip : QueueTestAccess(w).clips())
        EXPECT_TRUE(clip.readable()) << clip.path.toStdString() << ": " << clip.error.toStdString();
    EXPECT_EQ(w.findChild<QListWidget *>(QStringLiteral("queueList"))->currentRow(), 0);
    EXPECT_EQ(stagePage(w), 1);

    // A second call in another order adds nothing; a new clip comes last and
    // becomes current.
    c.clip(QStringLiteral("T/0.lirvo"));
    w.addPaths({c.path(QStringLiteral("T/a.lirvo")), c.path(QStringLiteral("T")), c.path(QStringLiteral("T/n.txt"))});
    EXPECT_EQ(rowPaths(w).size(), 5);
    EXPECT_EQ(rowPaths(w).last(), c.path(QStringLiteral("T/0.lirvo")));
    EXPECT_EQ(w.findChild<QListWidget *>(QStringLiteral("queueList"))->currentRow(), 4);
}

TEST(app_add_paths, OneRowPerFileAndOnePerMissingPath)
{
    QueueCase c;
    c.clip(QStringLiteral("T/a.lirvo"));
    const QByteArray a = QFile::encodeName(c.path(QStringLiteral("T/a.lirvo")));
    ASSERT_EQ(::symlink(a.constData(), QFile::encodeName(c.path(QStringLiteral("T/s.lirvo"))).constData()), 0);
    ASSERT_EQ(::link(a.constData(), QFile::encodeName(c.path(QStringLiteral("T/h.lirvo"))).constData()), 0);
    // A folder link back up: the walk does not enter it.
    ASSERT_EQ(::symlink("..", QFile::encodeName(c.path(QStringLiteral("T/loop"))).constData()), 0);

    MainWindow w(true);
    w.addPaths({c.path(QStringLiteral("T")), c.path(QStringLiteral("T/s.lirvo")), c.path(QStringLiteral("m1.lirvo")),
                c.path(QStringLiteral("other/m2.LIRVO")), c.path(QStringLiteral("T/./a.lirvo"))});
    ASSERT_EQ(rowPaths(w).size(), 3) << rowPaths(w).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(rowPaths(w)[0], c.path(QStringLiteral("T/a.lirvo")));
    EXPECT_EQ(itemTexts(w).mid(1), QStringList({QStringLiteral("m1  \u2014  not readable"),
                                                QStringLiteral("m2  \u2014  not readable")}));
    EXPECT_EQ(QueueTestAccess(w).rowText().mid(1),
              QStringList({QStringLiteral("not readable"), QStringLiteral("not readable")}));
}

TEST(app_add_paths, LookFileWithAChangedLutIsSettledAndWrittenBack)
{
    QueueCase c;
    c.clip(QStringLiteral("lut.lirvo"));
    c.clip(QStringLiteral("broken.lirvo"));
    c.clip(QStringLiteral("plain.lirvo"));
    const QByteArray cube = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    c.file(QStringLiteral("look.cube"), cube);
    Look look;
    look.ev = 1.5;
    look.lutPath = c.path(QStringLiteral("look.cube"));
    QString error;
    ASSERT_TRUE(look.save(lookSidecarPath(c.path(QStringLiteral("lut.lirvo"))), &error)) << error.toStdString();
    c.file(QStringLiteral("look.cube"), QByteArray(cube).replace("1 1 1\n", "0.5 0.5 0.5\n"));
    c.file(QStringLiteral("broken.lirvo.look.json"), "{\"version\": 1, \"ev\": 2,");
    Look plain;
    plain.ev = -1;
    ASSERT_TRUE(plain.save(lookSidecarPath(c.path(QStringLiteral("plain.lirvo"))), &error));
    const QByteArray plainBefore = [&] {
        QFile f(lookSidecarPath(c.path(QStringLiteral("plain.lirvo"))));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    MainWindow w(true);
    ASSERT_EQ(testAnswer, 1);  // "Turn LUT off"
    w.addPaths({c.dir()});
    const QList<ClipInfo> &clips = QueueTestAccess(w).clips();
    ASSERT_EQ(clips.size(), 3);
    // broken, lut, plain
    EXPECT_EQ(clips[0].look, Look());
    EXPECT_EQ(clips[1].look.ev, 1.5);
    EXPECT_TRUE(clips[1].look.lutPath.isEmpty());
    EXPECT_EQ(clips[2].look.ev, -1);
    QString lut;
    ASSERT_EQ(shell(QStringLiteral("jq -c .lut '%1'").arg(lookSidecarPath(clips[1].path)), &lut), 0);
    EXPECT_EQ(lut.trimmed(), QStringLiteral("null"));
    QFile f(lookSidecarPath(clips[2].path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), plainBefore);  // nothing to settle: not rewritten
}

// The LUT question of a look file runs events; a second start that names the
// same clip comes in meanwhile. Before, the clip was queued by the second
// start and then once more when the question was answered: two rows of one
// file.
TEST(app_add_paths, FileQueuedDuringTheLutQuestionGetsOneRow)
{
    QueueCase c;
    c.clip(QStringLiteral("lut.lirvo"));
    c.clip(QStringLiteral("other.lirvo"));
    Look look;
    look.lutPath = c.path(QStringLiteral("gone.cube"));  // not there: the question comes
    QString error;
    ASSERT_TRUE(look.save(lookSidecarPath(c.path(QStringLiteral("lut.lirvo"))), &error)) << error.toStdString();

    // Answers "Turn LUT off"; while the first question waits, a second start
    // hands over the clip again, with another clip.
    class SecondStartDuringQuestion : public LookDialogs {
    public:
        explicit SecondStartDuringQuestion(std::function<void()> arrive) : arrive_(std::move(arrive)) { setLookDialogs(this); }
        ~SecondStartDuringQuestion() override { setLookDialogs(nullptr); }
        int choose(QWidget *, const QString &, const QString &, const QString &, const QString &) override
        {
            questions++;
            if (questions == 1)
                arrive_();
            return 1;
        }
        int questions = 0;

    private:
        std::function<void()> arrive_;
    };

    MainWindow w(false);
    testAnswer = -1;
    SecondStartDuringQuestion dialogs(
        [&] { w.addPaths({c.path(QStringLiteral("lut.lirvo")), c.path(QStringLiteral("other.lirvo"))}); });
    w.addPaths({c.path(QStringLiteral("lut.lirvo")), c.path(QStringLiteral("other.lirvo"))});
    EXPECT_EQ(dialogs.questions, 2);
    QStringList paths = rowPaths(w);
    paths.sort();
    EXPECT_EQ(paths, QStringList({c.path(QStringLiteral("lut.lirvo")), c.path(QStringLiteral("other.lirvo"))}));
    EXPECT_EQ(itemTexts(w).size(), 2);
    EXPECT_EQ(QueueTestAccess(w).rowText().size(), 2);
}

// The look panel's dialogs run events; a second start hands over a clip
// meanwhile, which becomes the shown clip. What the user chose in the dialog
// was for the clip shown when it opened. Before, the LUT and the preset went
// onto the handed-over clip's look (and so into its conversion), and the
// preset saved was the handed-over clip's look.
TEST(app_add_paths, ClipHandedOverDuringALookDialogKeepsItsOwnLook)
{
    enum Action { ChooseLut, PresetWithChangedLut, SaveAsPreset };
    const struct {
        const char *name;
        Action action;
    } cases[] = {
        {"LUT file chosen", ChooseLut},
        {"preset whose LUT changed", PresetWithChangedLut},
        {"look saved as a preset", SaveAsPreset},
    };

    // Each dialog hands over the clip once and answers as the user would.
    class HandOverDuringDialog : public LookDialogs {
    public:
        HandOverDuringDialog(std::function<void()> arrive, QString lut) : arrive_(std::move(arrive)), lut_(std::move(lut))
        {
            setLookDialogs(this);
        }
        ~HandOverDuringDialog() override { setLookDialogs(nullptr); }
        QString openFile(QWidget *, const QString &, const QString &, const QString &) override
        {
            dialogs++;
            arrive_();
            return lut_;
        }
        QString getText(QWidget *, const QString &, const QString &, bool *ok) override
        {
            dialogs++;
            arrive_();
            *ok = true;
            return QStringLiteral("mine");
        }
        int choose(QWidget *, const QString &, const QString &, const QString &, const QString &) override
        {
            dialogs++;
            arrive_();
            return 0;  // "Use the new file"
        }
        int dialogs = 0;

    private:
        std::function<void()> arrive_;
        QString lut_;
    };

    const QByteArray cube = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        QueueCase c;
        c.clip(QStringLiteral("a.lirvo"));
        c.clip(QStringLiteral("b.lirvo"));
        c.file(QStringLiteral("look.cube"), cube);
        QString error;
        Look shownLook;
        shownLook.ev = 0.5;
        ASSERT_TRUE(shownLook.save(lookSidecarPath(c.path(QStringLiteral("a.lirvo"))), &error)) << error.toStdString();
        Look preset;
        preset.ev = 1.25;
        preset.lutPath = c.path(QStringLiteral("look.cube"));
        ASSERT_TRUE(savePreset(preset, QStringLiteral("graded"), &error)) << error.toStdString();
        c.file(QStringLiteral("look.cube"), QByteArray(cube).replace("1 1 1\n", "0.5 0.5 0.5\n"));

        MainWindow w(false);
        testAnswer = -1;
        QueueTestAccess q(w);
        w.addPaths({c.path(QStringLiteral("a.lirvo"))});
        auto *panel = w.findChild<LookPanel *>(QStringLiteral("lookPanel"));
        ASSERT_TRUE(panel->chooseLutButton->isEnabled());
        ASSERT_EQ(panel->look.ev, 0.5);
        HandOverDuringDialog dialogs([&] { w.addPaths({c.path(QStringLiteral("b.lirvo"))}); },
                                     c.path(QStringLiteral("look.cube")));
        switch (row.action) {
        case ChooseLut:
            panel->chooseLutButton->click();
            break;
        case PresetWithChangedLut:
            panel->presetCombo->activated(panel->presetCombo->findText(QStringLiteral("graded")));
            break;
        case SaveAsPreset:
            panel->savePresetButton->click();
            break;
        }
        EXPECT_EQ(dialogs.dialogs, 1);
        ASSERT_EQ(q.clips().size(), 2);
        EXPECT_EQ(w.findChild<QListWidget *>(QStringLiteral("queueList"))->currentRow(), 1);
        // The handed-over clip shows, and keeps, the look it came with.
        for (const Look &look : {q.clips()[1].look, panel->look}) {
            EXPECT_EQ(look.ev, 0);
            EXPECT_EQ(look.lutPath, QString());
            EXPECT_EQ(look, Look());
        }
        EXPECT_EQ(q.clips()[0].look.ev, 0.5);
        if (row.action == SaveAsPreset) {
            Look saved;
            EXPECT_TRUE(readLookFile(presetPath(QStringLiteral("mine")), &saved, &error)) << error.toStdString();
            EXPECT_EQ(saved.ev, 0.5);
            QFile::remove(presetPath(QStringLiteral("mine")));
        }
        QFile::remove(presetPath(QStringLiteral("graded")));
    }
}

TEST(app_add_paths, BadPathsAndFilesBecomeUnreadableRows)
{
    QueueCase c;
    c.clip(QStringLiteral("T/good.lirvo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(c.path(QStringLiteral("T/x.lirvo"))).constData(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(c.path(QStringLiteral("T/dev.lirvo"))).constData()), 0);
    c.file(QStringLiteral("T/line\nfeed.lirvo"), "not a clip");
    const QByteArray badName = QFile::encodeName(c.path(QStringLiteral("T/"))) + "bad\xff\xfe.lirvo";
    const int fd = ::open(badName.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    QDir().mkpath(c.path(QStringLiteral("T/closed")));
    c.clip(QStringLiteral("T/closed/inside.lirvo"));
    ::chmod(QFile::encodeName(c.path(QStringLiteral("T/closed"))).constData(), 0);
    // A look file over the reader's limit, and one whose LUT is a FIFO.
    c.file(QStringLiteral("T/good.lirvo.look.json"), QByteArray(50 << 20, ' '));
    c.clip(QStringLiteral("T/fifolut.lirvo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(c.path(QStringLiteral("T/lut.cube"))).constData(), 0600), 0);
    Look fifoLut;
    fifoLut.lutPath = c.path(QStringLiteral("T/lut.cube"));
    fifoLut.lutSha256 = QString(64, QLatin1Char('0'));
    c.file(QStringLiteral("T/fifolut.lirvo.look.json"), QJsonDocument(fifoLut.toJson()).toJson());

    MainWindow w(true);
    // Special files are not in the walk (nor in find's -type f); named
    // directly they are probed without blocking.
    w.addPaths({c.path(QStringLiteral("T")), c.path(QStringLiteral("T/x.lirvo")), c.path(QStringLiteral("T/dev.lirvo")),
                QString(10000, QLatin1Char('d')) + QStringLiteral(".lirvo"), QString(), QStringLiteral("/dev/null")});
    ::chmod(QFile::encodeName(c.path(QStringLiteral("T/closed"))).constData(), 0700);

    const QList<ClipInfo> &clips = QueueTestAccess(w).clips();
    ::unlink(badName.constData());  // a name the temporary folder's removal cannot encode
    int readable = 0;
    for (int i = 0; i < clips.size(); i++) {
        if (clips[i].readable()) {
            readable++;
            EXPECT_TRUE(clips[i].look.lutPath.isEmpty()) << clips[i].path.toStdString();
            EXPECT_EQ(clips[i].look.ev, 0);
        } else {
            EXPECT_EQ(QueueTestAccess(w).rowText()[i], QStringLiteral("not readable")) << clips[i].path.toStdString();
        }
    }
    // good, fifolut, and closed/inside where the folder could still be read (as root).
    EXPECT_GE(readable, 2);
    EXPECT_LE(readable, 3);
    // x, dev, the line feed and the long path; the walk passes over the name
    // that is no UTF-8.
    QStringList paths;
    for (const ClipInfo &clip : clips)
        paths << clip.path.left(200);
    EXPECT_EQ(clips.size() - readable, 4) << paths.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(paths.join(QLatin1Char('|')).contains(QLatin1String("bad"))) << paths.join(QLatin1Char('|')).toStdString();
}

TEST(app_add_paths, DragsOfClipsAndFolders)
{
    QueueCase c;
    c.clip(QStringLiteral("a.lirvo"));
    c.clip(QStringLiteral("F/b.lirvo"));
    c.file(QStringLiteral("n.txt"));
    MainWindow w(true);
    auto *hint = w.findChild<DropHint *>(QStringLiteral("dropHint"));
    const QUrl text = QUrl::fromLocalFile(c.path(QStringLiteral("n.txt")));
    const QUrl folder = QUrl::fromLocalFile(c.path(QStringLiteral("F")));
    const QUrl clip = QUrl::fromLocalFile(c.path(QStringLiteral("a.lirvo")));
    const QUrl web(QStringLiteral("http://example.invalid/c.lirvo"));

    EXPECT_FALSE(dragEnter(w, {text}));
    EXPECT_FALSE(dragEnter(w, {web}));
    EXPECT_FALSE(hint->isActive());
    EXPECT_TRUE(dragEnter(w, {text, folder}));
    EXPECT_TRUE(hint->isActive());
    QDragLeaveEvent leave;
    QApplication::sendEvent(&w, &leave);
    EXPECT_FALSE(hint->isActive());

    EXPECT_TRUE(dragEnter(w, {clip}));
    QList<QUrl> many;
    for (int i = 0; i < 10000; i++)
        many << QUrl::fromLocalFile(c.path(QStringLiteral("n%1.txt").arg(i)));
    many << text << web << clip << folder;
    drop(w, many);
    EXPECT_FALSE(hint->isActive());
    EXPECT_EQ(rowPaths(w), QStringList({c.path(QStringLiteral("F/b.lirvo")), c.path(QStringLiteral("a.lirvo"))}));
    EXPECT_EQ(stagePage(w), 1);

    // With rows in the queue a drag is taken without lighting the hint.
    EXPECT_TRUE(dragEnter(w, {folder}));
    EXPECT_FALSE(hint->isActive());
}
