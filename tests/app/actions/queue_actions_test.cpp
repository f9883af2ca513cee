// The window's actions on the shown clip and the queue, with the real preview
// on X: saving the shown frame as DNG (read back by exiftool and LibRaw's
// dcraw_emu against lirvo_dump's decode), removing rows while a conversion,
// a damage scan and a look file wait, the look files beside the clips, the
// information panel, the position texts and the start frame from the
// environment.
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QTimer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QComboBox>
#include <QtEndian>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

#include "actions_util.h"
#include "app/preview/look.h"
#include "tests/app/queue/queue_access.h"

using namespace actions;

namespace {

// 16-bit samples of a picture with their size.
struct Samples {
    // All three sizes stay 0 and v stays empty when a reader below can't use its file. Otherwise v
    // holds width * height * channels samples, row by row, with a pixel's channels side by side.
    int width = 0, height = 0, channels = 0;
    QList<quint16> v;
};

// A binary 16-bit PGM (P5, maxval above 255: big-endian samples).
Samples readPgm(const QString &path)
{
    Samples s;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return s;
    const QByteArray all = f.readAll();
    static const QRegularExpression head(QStringLiteral("^P5\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)\\s"));
    // Latin-1 turns each byte into one character, so the length of the match is also the header's
    // length in bytes. "P5\n128 96\n1023\n" puts the samples at byte 15. The pattern takes just
    // one white-space character after the maxval, because the next byte is already a sample and
    // may look like white space itself.
    const QRegularExpressionMatch m = head.match(QString::fromLatin1(all.left(64)));
    // A maxval below 256 means one byte per sample, which the two-byte loop below would misread.
    if (!m.hasMatch() || m.captured(3).toInt() < 256)
        return s;
    const int w = m.captured(1).toInt(), h = m.captured(2).toInt();
    const qsizetype at = m.capturedLength(0);
    // Checked before anything is stored, so the loop can't run past the end: 128 x 96 needs 24,576
    // bytes after the header. Further bytes behind the picture are ignored.
    if (w <= 0 || h <= 0 || all.size() - at < qsizetype(w) * h * 2)
        return s;
    s.width = w;
    s.height = h;
    s.channels = 1;
    for (qsizetype i = 0; i < qsizetype(w) * h; i++)
        s.v << qFromBigEndian<quint16>(all.constData() + at + 2 * i);
    return s;
}

// An uncompressed little-endian 16-bit TIFF as dcraw_emu -T writes it: the
// first directory's strips.
Samples readTiff(const QString &path)
{
    Samples s;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return s;
    const QByteArray all = f.readAll();
    // Reads outside the file give 0 instead of touching foreign memory, so a cut or damaged file
    // ends in the checks below and not in a crash.
    const auto u16 = [&all](qsizetype at) -> quint32 {
        return at >= 0 && at + 2 <= all.size() ? qFromLittleEndian<quint16>(all.constData() + at) : 0;
    };
    const auto u32 = [&all](qsizetype at) -> quint32 {
        return at >= 0 && at + 4 <= all.size() ? qFromLittleEndian<quint32>(all.constData() + at) : 0;
    };
    if (!all.startsWith("II*"))
        return s;
    // Bytes 4 to 7 of the header hold the offset of the first directory; later directories are not
    // followed.
    const qsizetype ifd = u32(4);
    const int entries = int(u16(ifd));
    // Compression and channels start at 1, the values that hold when the file leaves their tags
    // out. The others have to come from the directory.
    quint32 width = 0, height = 0, bits = 0, compression = 1, channels = 1;
    QList<quint32> offsets, counts;
    for (int i = 0; i < entries; i++) {
        // The directory is a two-byte count followed by entries of 12 bytes: tag at 0, type at 2,
        // number of values at 4, values or their offset at 8. Entry 2 thus starts at ifd + 26.
        const qsizetype e = ifd + 2 + 12 * i;
        const quint32 tag = u16(e), type = u16(e + 2), n = u32(e + 4);
        const quint32 size = type == 3 ? 2 : 4;
        // Up to four bytes of values sit in the entry itself, more of them elsewhere in the file.
        // One strip offset of four bytes is read at e + 8; three of them take 12 bytes, so e + 8
        // holds the place where they start.
        const qsizetype values = n * size <= 4 ? e + 8 : qsizetype(u32(e + 8));
        QList<quint32> list;
        // The limit keeps a damaged count from filling the memory with zeros.
        for (quint32 k = 0; k < n && k < 65536; k++)
            list << (type == 3 ? u16(values + 2 * k) : u32(values + 4 * k));
        const quint32 first = list.isEmpty() ? 0 : list.first();
        switch (tag) {
        case 256: width = first; break;
        case 257: height = first; break;
        case 258: bits = first; break;
        case 259: compression = first; break;
        case 273: offsets = list; break;
        case 277: channels = first; break;
        case 279: counts = list; break;
        default: break;
        }
    }
    // Offsets and counts are used in pairs below, so lists of different lengths make the file
    // unusable.
    if (bits != 16 || compression != 1 || width == 0 || height == 0 || offsets.size() != counts.size())
        return s;
    QByteArray bytes;
    // The strips need not lie next to each other in the file; joined in the directory's order they
    // give the picture from top to bottom. mid() stops at the end of the file, so a cut strip
    // shows up in the size check below.
    for (int i = 0; i < offsets.size(); i++)
        bytes += all.mid(offsets[i], counts[i]);
    const qsizetype n = qsizetype(width) * height * channels;
    if (bytes.size() < n * 2)
        return s;
    s.width = int(width);
    s.height = int(height);
    s.channels = int(channels);
    for (qsizetype i = 0; i < n; i++)
        s.v << qFromLittleEndian<quint16>(bytes.constData() + 2 * i);
    return s;
}

// Makes path one word for the shell. A quote inside closes the quoted part, adds an escaped quote
// and opens it again: it's.dng becomes 'it'\''s.dng'.
QString quoted(const QString &path)
{
    QString q = path;
    q.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// Gives an empty text for a file that can't be opened, just as for an empty one.
QString fileText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The DNG passes exiftool's validation and holds the samples lirvo_dump
// decodes for frame of clip.
void checkDng(const QString &dng, const QString &clip, qint64 frame)
{
    SCOPED_TRACE(dng.toStdString());
    QString said;
    shell(QStringLiteral("exiftool -validate -warning -a %1 2>&1").arg(quoted(dng)), &said);
    // The exit status of exiftool is not looked at, its text decides. The Validate line proves
    // that the tool ran and knew the file; without this check an empty output would pass the next
    // one. Warnings are let through.
    EXPECT_TRUE(said.contains(QStringLiteral("Validate"))) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("Error"))) << said.toStdString();
    // The raw samples as dcraw reads them (LibRaw's dcraw_emu here has no
    // document mode).
    const QString tiff = dng + QStringLiteral(".tiff");
    // A failed ASSERT leaves only this function, not the test that called it, and then the helper
    // files stay beside the DNG for a look at them.
    ASSERT_EQ(shell(QStringLiteral("dcraw -D -4 -T -c %1 > %2").arg(quoted(dng), quoted(tiff)), &said), 0)
        << said.toStdString();
    const QString want = dng + QStringLiteral(".want.pgm");
    ASSERT_EQ(shell(QStringLiteral(LIRVO_DUMP_BUILT " decode %1 %2 %3 >/dev/null")
                        .arg(quoted(clip), QString::number(frame), quoted(want))),
              0);
    const Samples got = readTiff(tiff);
    const Samples expected = readPgm(want);
    // Both readers return empty samples on failure, and two empty lists are equal. This line keeps
    // the comparison below from passing on nothing.
    ASSERT_GT(expected.v.size(), 0);
    ASSERT_EQ(got.channels, 1);
    EXPECT_EQ(got.width, expected.width);
    EXPECT_EQ(got.height, expected.height);
    EXPECT_TRUE(got.v == expected.v) << "samples differ";
    QFile::remove(tiff);
    QFile::remove(want);
}

// A window shown on X with the clips of paths added.
struct Shown {
    // Members are built in this order and destroyed in reverse, so q, which refers to w, has to
    // stay below it.
    MainWindow w{true};
    QueueTestAccess q{w};
    explicit Shown(const QStringList &paths)
    {
        // The fatal ASSERT macros return from their function, which a constructor doesn't allow. A
        // window that was not exposed is therefore recorded as a failure, and the test runs on.
        EXPECT_TRUE(showWindow(w));
        w.addPaths(paths);
    }
};

}  // namespace

TEST(app_queue_actions, SavedFramesAreNumberedAndKeepTheSamples)
{
    // The macro's skip returns from the function it stands in, so it belongs in the test's body,
    // ahead of the costly clip.
    ACTIONS_REQUIRE_TOOLS(QStringLiteral("exiftool"), QStringLiteral("dcraw"));
    QueueCase c;
    const QString clip = c.path(QStringLiteral("A012.lirvo"));
    ASSERT_TRUE(makeClip(clip, true));
    Shown s({clip});
    MainWindow &w = s.w;
    ASSERT_TRUE(shows(w, 0)) << preview(w)->lastError.toStdString();
    // The ruler counts frames from 0, so this is the fifth frame. The wait after it matters
    // because saving works on the frame that is shown.
    ruler(w)->setValue(4);
    ASSERT_TRUE(shows(w, 4));

    // The digits right before the extension are taken from the preview's own proposal, so the
    // expected names follow whatever number it gives the frame. The clip's base name goes in front
    // of them.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("(\\d+)\\.[Dd][Nn][Gg]$")).match(preview(w)->dngFileName(4));
    ASSERT_TRUE(m.hasMatch()) << preview(w)->dngFileName(4).toStdString();
    const QString first = c.path(QStringLiteral("A012_%1.dng").arg(m.captured(1)));
    const QString second = c.path(QStringLiteral("A012_%1 (1).dng").arg(m.captured(1)));
    w.saveFrame();
    EXPECT_EQ(w.lastSavedFrame, first);
    // The same frame again: its first name is now taken, so the number in brackets comes in and
    // the first file must survive, which the sample checks below confirm for both.
    w.saveFrame();
    EXPECT_EQ(w.lastSavedFrame, second);
    EXPECT_EQ(labelText(w, "clipStatusLabel"), QStringLiteral("Frame saved: ") + second);
    checkDng(first, clip, 4);
    checkDng(second, clip, 4);

    // The name's digits whatever they are; without digits, the frame index
    // with eight digits.
    w.dngNameForTest = [](qint64) { return QStringLiteral("C0001_123.dng"); };
    w.saveFrame();
    // Of C0001_123 only the last run of digits is kept; the part before it gives way to the clip's
    // name, A012.
    EXPECT_EQ(w.lastSavedFrame, c.path(QStringLiteral("A012_123.dng")));
    ruler(w)->setValue(6);
    ASSERT_TRUE(shows(w, 6));
    w.dngNameForTest = [](qint64) { return QStringLiteral("frame.dng"); };
    w.saveFrame();
    EXPECT_EQ(w.lastSavedFrame, c.path(QStringLiteral("A012_00000006.dng")));
    EXPECT_GT(QFileInfo(w.lastSavedFrame).size(), 0);
}

TEST(app_queue_actions, ExhaustedFrameNamesOverwriteNothing)
{
    QueueCase c;
    const QString clip = c.path(QStringLiteral("A012.lirvo"));
    ASSERT_TRUE(makeClip(clip, false));
    // The plain name and the numbers 1 to 999 make 1,000 files, each with a known content that
    // shows any overwriting.
    QStringList taken{c.path(QStringLiteral("A012_77.dng"))};
    for (int n = 1; n <= 999; n++)
        taken << c.path(QStringLiteral("A012_77 (%1).dng").arg(n));
    for (const QString &path : taken) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    Shown s({clip});
    MainWindow &w = s.w;
    ASSERT_TRUE(shows(w, 0)) << preview(w)->lastError.toStdString();
    w.dngNameForTest = [](qint64) { return QStringLiteral("A012_77.DNG"); };
    w.saveFrame();
    EXPECT_TRUE(w.lastSavedFrame.isEmpty());
    EXPECT_TRUE(labelText(w, "clipStatusLabel").startsWith(QStringLiteral("Frame not saved (")))
        << labelText(w, "clipStatusLabel").toStdString();
    for (const QString &path : taken)
        ASSERT_EQ(fileText(path), QStringLiteral("keep")) << path.toStdString();
    // Still 1,000 files: the failed save has not left one under some further name either.
    EXPECT_EQ(QDir(c.dir()).entryList({QStringLiteral("*.dng")}, QDir::Files).size(), 1000);

    // A name taken between the look and the write moves on to the next one.
    QFile::remove(taken.last());
    // The only free name is now the one with (999), so this save has to pass 999 taken names to
    // reach it.
    w.saveFrame();
    EXPECT_EQ(w.lastSavedFrame, taken.last());
    EXPECT_EQ(fileText(taken.first()), QStringLiteral("keep"));
}

TEST(app_queue_actions, RemovingRowsDuringAConversion)
{
    QueueCase c;
    // The checks up to cancelJobs need a conversion that is still running, which is what this
    // scenario is used for.
    c.setScenario(kScenarioWait);
    for (const char *name : {"a.lirvo", "b.lirvo", "c.lirvo", "d.lirvo", "e.lirvo"})
        c.clip(QLatin1String(name));
    Shown s({c.dir()});
    MainWindow &w = s.w;
    QueueTestAccess &q = s.q;
    auto *list = child<QListWidget>(w, "queueList");
    // Rows 0 to 4 are a to e. Row 2 (c) starts at once, while 3 (d) and 4 (e) wait.
    w.enqueue({2, 3, 4});
    ASSERT_EQ(q.running(), 2);
    ASSERT_TRUE(waitUntil([&] { return c.calls().size() == 1; }));
    const int total = q.batchTotal();

    // A row above the running one: everything below moves up by one.
    w.removeRow(0);
    // The rows are now b, c, d, e. The running row goes from 2 to 1 and the waiting ones from 3
    // and 4 to 2 and 3. The batch keeps its total, since a was never part of it.
    EXPECT_EQ(q.running(), 1);
    EXPECT_EQ(q.clips()[1].name, QStringLiteral("c"));
    ASSERT_EQ(q.pending().size(), 2);
    EXPECT_EQ(q.pending()[0].row, 2);
    EXPECT_EQ(q.clips()[q.pending()[0].row].name, QStringLiteral("d"));
    EXPECT_EQ(q.batchTotal(), total);

    // The running row stays: by call, by Delete and through the row menu.
    w.removeRow(1);
    list->setCurrentRow(1);
    w.activateWindow();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(q.clips().size(), 4);
    // Starts as true so that a menu that never opens fails the check below.
    bool menuEnabled = true;
    // Queued before the signal is sent, because the open menu holds up the code after the signal.
    // The timer fires while the menu is open, and closing it there lets the test go on.
    QTimer::singleShot(0, [&] {
        waitUntil([] { return QApplication::activePopupWidget() != nullptr; });
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        menuEnabled = menu->actions().value(0) && menu->actions().value(0)->isEnabled();
        menu->close();
    });
    Q_EMIT list->customContextMenuRequested(list->visualItemRect(list->item(1)).center());
    EXPECT_FALSE(menuEnabled);
    EXPECT_EQ(q.clips().size(), 4);
    EXPECT_EQ(q.running(), 1);

    // A waiting conversion's row: out of the batch.
    w.removeRow(3);
    // Row 3 was e, so only d still waits, and the total shrinks because e will never be converted.
    EXPECT_EQ(q.pending().size(), 1);
    EXPECT_EQ(q.batchTotal(), total - 1);

    // The look file waiting for the timer is written at once.
    Look look;
    look.ev = 0.75;
    // Row 2 is d, which has both a waiting look file and a waiting conversion. Removing it has to
    // settle both.
    q.editLook(2, look);
    w.removeRow(2);
    EXPECT_FALSE(q.sidecarWaiting());
    // jq -e gives 0 only when its last result is neither false nor null, so one status covers a
    // missing file, broken JSON and a wrong value.
    EXPECT_EQ(shell(QStringLiteral("jq -e '.ev == 0.75' '%1' >/dev/null").arg(c.path(QStringLiteral("d.lirvo.look.json")))),
              0);
    EXPECT_TRUE(q.pending().isEmpty());

    // The end lands on the running clip's row.
    w.cancelJobs(true);
    // A cancelled conversion counts as completed. Of the rows only b and c are left, with c at row
    // 1.
    ASSERT_TRUE(waitUntil([&] { return q.running() < 0 && q.batchCompleted() == 1; }));
    EXPECT_EQ(q.rowText()[1], QStringLiteral("cancelled"));
    EXPECT_EQ(q.clips()[1].name, QStringLiteral("c"));
    EXPECT_EQ(list->count(), 2);
    EXPECT_TRUE(list->item(1)->text().startsWith(QStringLiteral("c")));
}

TEST(app_queue_actions, RandomRemovalsKeepTheListsInStep)
{
    // 200 steps of removals from both ends and between, look edits, row
    // switches (each a new damage scan) and cancels, against a model.
    qputenv("VXCONV_SCAN_SLOW_MS", "20");
    QueueCase c;
    c.setScenario(kScenarioWait);
    // Runs on over all calls, so no name comes twice; the model tells clips apart by name alone.
    // At most 12 + 200 * 3 = 612 clips are made, so three digits suffice and the names sort in the
    // order they were made.
    int made = 0;
    const auto addClips = [&](MainWindow &w, int n) {
        QStringList paths;
        for (int i = 0; i < n; i++) {
            const QString name = QStringLiteral("r%1.lirvo").arg(made++, 3, 10, QLatin1Char('0'));
            c.clip(name);
            paths << c.path(name);
        }
        w.addPaths(paths);
    };
    MainWindow w(true);
    QueueTestAccess q(w);
    ASSERT_TRUE(showWindow(w));
    addClips(w, 12);
    auto *list = child<QListWidget>(w, "queueList");
    w.convertAll();

    // The fixed seed gives the same steps in each run, so a failing step number can be reproduced.
    // pick needs n above 0, which the refill below four rows ensures.
    std::mt19937 random(20261214);
    const auto pick = [&random](int n) { return int(random() % unsigned(n)); };
    QStringList model;  // the clip names, row by row
    for (const ClipInfo &clip : q.clips())
        model << clip.name;
    // Rows shift with each removal but names don't, so states before and after are compared by
    // name. value() turns a row outside the list into an empty name instead of a crash.
    const auto namesOf = [&q](const QList<PendingJob> &jobs) {
        QStringList names;
        for (const PendingJob &j : jobs)
            names << q.clips().value(j.row).name;
        return names;
    };
    for (int step = 0; step < 200; step++) {
        SCOPED_TRACE(step);
        const QString runningName = q.running() >= 0 ? q.clips()[q.running()].name : QString();
        QStringList pendingNames = namesOf(q.pending());
        QString sidecarName = q.sidecarRow() >= 0 ? q.clips()[q.sidecarRow()].name : QString();

        // 0 adds clips, 1 to 5 remove a row, 6 edits a look, 7 switches rows, 8 cancels and 9
        // queues a row again. An 8 with nothing running does nothing. Removals outnumber
        // additions, so the list keeps shrinking until it is refilled.
        const int op = pick(10);
        bool removal = false;
        if (model.size() < 4 || op == 0) {
            addClips(w, 3);
            // New clips land at the end, so the names from the model's old size on are the added
            // ones.
            for (int i = int(model.size()); i < q.clips().size(); i++)
                model << q.clips()[i].name;
        } else if (op <= 5) {
            // The first row, the last, or one between.
            const int row = op == 1 ? 0 : op == 2 ? int(model.size()) - 1 : pick(int(model.size()));
            const QString name = model[row];
            w.removeRow(row);
            // The window refuses to remove the running row, so in that case the model stays as it
            // was.
            if (name != runningName) {
                model.removeAt(row);
                pendingNames.removeAll(name);
                // Removing a row writes its waiting look file at once, so nothing waits any more.
                // A look file waiting for another row must stay waiting, under that row's new
                // number.
                if (name == sidecarName)
                    sidecarName.clear();
            }
            removal = true;
        } else if (op == 6) {
            Look look;
            look.ev = 0.25;
            const int row = pick(int(model.size()));
            q.editLook(row, look);
        } else if (op == 7) {
            list->setCurrentRow(pick(int(model.size())));
        } else if (op == 8 && q.running() >= 0) {
            w.cancelJobs(false);
            // The next waiting conversion may start right away, so a changed name counts as the
            // end of the cancelled one too.
            ASSERT_TRUE(waitUntil([&] { return q.running() < 0 || q.clips()[q.running()].name != runningName; }));
        } else if (op == 9) {
            w.enqueue({pick(int(model.size()))});
        }

        QStringList names;
        for (const ClipInfo &clip : q.clips())
            names << clip.name;
        // Fatal, because every later step builds on the model and would only repeat the first
        // difference.
        ASSERT_EQ(names, model);
        ASSERT_EQ(list->count(), model.size());
        for (int row = 0; row < model.size(); row++)
            ASSERT_TRUE(list->item(row)->text().startsWith(model[row])) << row;
        ASSERT_EQ(q.rowText().size(), model.size());
        ASSERT_EQ(q.rowError().size(), model.size());
        for (const PendingJob &j : q.pending()) {
            ASSERT_GE(j.row, 0);
            ASSERT_LT(j.row, model.size());
        }
        // Only a removal must leave the running clip, the waiting ones and the look file untouched
        // apart from the removed row. The other steps may change them rightfully.
        if (removal) {
            ASSERT_EQ(q.running() >= 0 ? q.clips()[q.running()].name : QString(), runningName);
            ASSERT_EQ(namesOf(q.pending()), pendingNames);
            ASSERT_EQ(q.sidecarRow() >= 0 ? q.clips()[q.sidecarRow()].name : QString(), sidecarName);
        }
    }
    w.cancelJobs(true);
    ASSERT_TRUE(waitUntil([&] { return q.running() < 0; }));
    // The variable belongs to the whole process and would slow the scans of later tests.
    qunsetenv("VXCONV_SCAN_SLOW_MS");
}

TEST(app_queue_actions, LookFilesBesideTheClips)
{
    ACTIONS_REQUIRE_TOOLS(QStringLiteral("jq"));
    QueueCase c;
    const QString a = c.path(QStringLiteral("a.lirvo"));
    // In a folder of its own, so that taking away the write permission below doesn't touch the
    // first clip's folder.
    const QString ro = c.path(QStringLiteral("ro/b.lirvo"));
    ASSERT_TRUE(makeClip(a, false));
    ASSERT_TRUE(makeClip(ro, false));
    Shown s({a, ro});
    MainWindow &w = s.w;
    auto *list = child<QListWidget>(w, "queueList");
    ASSERT_TRUE(shows(w, 0)) << preview(w)->lastError.toStdString();

    // Untouched: no file.
    w.saveSidecar(0);
    EXPECT_FALSE(QFileInfo::exists(lookSidecarPath(a)));

    // A change: written once the changes stop.
    Look look;
    look.ev = 1.5;
    w.applyLook(look);
    // No events have been handled since the change, so the delayed write can't have happened yet.
    EXPECT_FALSE(QFileInfo::exists(lookSidecarPath(a)));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(lookSidecarPath(a)); }));
    EXPECT_EQ(shell(QStringLiteral("jq -e . %1 >/dev/null").arg(quoted(lookSidecarPath(a)))), 0);

    // Back to the default: the file is written over.
    w.applyLook(Look());
    // The file is there from the first change, so its existence proves nothing here. Its content
    // is read until it equals the default look; a failed read just means another try.
    ASSERT_TRUE(waitUntil([&] {
        Look read;
        QString error;
        return readLookFile(lookSidecarPath(a), &read, &error) && read == Look();
    }));

    // A folder that takes no file (for root, which writes into read-only
    // folders, a folder in the look file's place).
    if (geteuid() != 0)
        QFile::setPermissions(c.path(QStringLiteral("ro")), QFile::ReadOwner | QFile::ExeOwner);
    else
        QDir().mkpath(lookSidecarPath(ro));
    list->setCurrentRow(1);
    ASSERT_TRUE(shows(w, 0));
    w.applyLook(look);
    ASSERT_TRUE(waitUntil([&] {
        return labelText(w, "clipStatusLabel").startsWith(QStringLiteral("Look not saved next to the clip: "));
    }));
    // Deleting what a folder holds needs write permission on it, so it is given back before the
    // test ends.
    QFile::setPermissions(c.path(QStringLiteral("ro")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(app_queue_actions, InfoPanelEscapesEveryText)
{
    QueueCase c;
    const QString html = c.path(QStringLiteral("<b>x&y<i>.lirvo"));
    const QString sound = c.path(QStringLiteral("sound.lirvo"));
    ASSERT_TRUE(makeClip(html, false));
    ASSERT_TRUE(makeClip(sound, true));
    // A line feed in a folder's name, and a path of 4,000 characters.
    const QString feed = c.path(QStringLiteral("line\nfeed/f.lirvo"));
    // Each round adds 101 characters, so the loop ends between 3,800 and 3,900. The 7 below stands
    // for the slash and ".lirvo": from 3,850 the name gets 143 times n, and 3,850 + 1 + 143 + 6 is
    // 4,000. Each part of the path stays below the usual limit of 255 bytes for a name.
    QString deep = c.dir();
    while (deep.size() < 3800)
        deep += QLatin1Char('/') + QString(100, QLatin1Char('d'));
    deep += QLatin1Char('/') + QString(4000 - deep.size() - 7, QLatin1Char('n')) + QStringLiteral(".lirvo");
    ASSERT_EQ(deep.size(), 4000);
    c.clip(QStringLiteral("line\nfeed/f.lirvo"));
    QDir().mkpath(QFileInfo(deep).absolutePath());
    QFile::copy(feed, deep);

    MainWindow w(true);
    QueueTestAccess q(w);
    ASSERT_TRUE(showWindow(w));
    w.addPaths({html, sound, feed, deep});
    ASSERT_EQ(q.clips().size(), 4);
    auto *info = child<QLabel>(w, "clipInfo");
    // Rows come in the byte order of the paths.
    const auto rowOf = [&q](const QString &path) {
        // A path that isn't in the list gives -1, for which the panel is empty, so the text checks
        // then fail.
        for (int row = 0; row < q.clips().size(); row++)
            if (q.clips()[row].path == path)
                return row;
        return -1;
    };
    w.showClipInfo(rowOf(html));
    EXPECT_TRUE(info->text().contains(QStringLiteral("&lt;b&gt;x&amp;y&lt;i&gt;"))) << info->text().toStdString();
    EXPECT_FALSE(info->text().contains(QStringLiteral("<i>")));
    EXPECT_TRUE(info->text().contains(QStringLiteral("Sound: none")));
    EXPECT_TRUE(info->text().contains(QStringLiteral("Frame: 128 × 96")));
    EXPECT_TRUE(info->text().contains(QStringLiteral("Frame rate: 30.000 fps")));
    // 300 frames at 30 fps last 10 s; the digits after the minutes are left open here.
    EXPECT_TRUE(info->text().contains(QStringLiteral("Frames: 300, duration 0:00:"))) << info->text().toStdString();
    w.showClipInfo(rowOf(sound));
    EXPECT_TRUE(info->text().contains(QStringLiteral("Sound: 48000 Hz, 2 ch, 16 bit"))) << info->text().toStdString();
    for (const QString &path : {feed, deep}) {
        w.showClipInfo(rowOf(path));
        EXPECT_TRUE(info->text().contains(QFileInfo(path).completeBaseName().toHtmlEscaped()));
        // A text shorter than the path would mean that the path had been cut.
        EXPECT_GT(info->text().size(), path.size());
    }
    w.showClipInfo(-1);
    EXPECT_TRUE(info->text().isEmpty());
}

TEST(app_queue_actions, PositionTextsFollowTheTempo)
{
    QueueCase c;
    const QString clip = c.path(QStringLiteral("a.lirvo"));
    ASSERT_TRUE(makeClip(clip, false));
    MainWindow w(true);
    ASSERT_TRUE(showWindow(w));
    EXPECT_TRUE(labelText(w, "positionLeft").isEmpty());
    EXPECT_TRUE(labelText(w, "positionRight").isEmpty());
    w.addPaths({clip});
    ASSERT_TRUE(shows(w, 0)) << preview(w)->lastError.toStdString();
    EXPECT_EQ(labelText(w, "positionRight"), QStringLiteral("0:10.000"));
    // The time counts from 0 but the frame number from 1, so the first frame is at 0:00.000.
    EXPECT_EQ(labelText(w, "positionLeft"), QStringLiteral("0:00.000  frame 1 / 300"));

    // 15 fps out of a 30 fps clip: everything takes twice as long.
    auto *rate = child<QComboBox>(w, "rateCombo");
    auto *other = child<QComboBox>(w, "otherRateCombo");
    // Entries are found by their data, not by their text, which changes with the language.
    rate->setCurrentIndex(rate->findData(QStringLiteral("other")));
    other->setCurrentIndex(other->findData(QStringLiteral("15")));
    // 300 frames at 15 fps last 20 s.
    EXPECT_EQ(labelText(w, "positionRight"), QStringLiteral("0:20.000"));
    // From frame 0 to frame 30, which is shown as 31; 30 / 15 gives 2 s.
    w.stepFrame(30);
    ASSERT_TRUE(shows(w, 30));
    EXPECT_EQ(labelText(w, "positionLeft"), QStringLiteral("0:02.000  frame 31 / 300"));
    // The ruler's frames follow, and the damage scan marks them again.
    EXPECT_TRUE(waitUntil([&] { return ruler(w)->checkedFrames() == kClipFrames; }));

    w.clearQueue();
    EXPECT_TRUE(labelText(w, "positionLeft").isEmpty());
    EXPECT_TRUE(labelText(w, "positionRight").isEmpty());
    EXPECT_FALSE(ruler(w)->isEnabled());
}

TEST(app_queue_actions, StartFrameFromTheEnvironment)
{
    QueueCase c;
    const QString a = c.path(QStringLiteral("a.lirvo"));
    const QString b = c.path(QStringLiteral("b.lirvo"));
    ASSERT_TRUE(makeClip(a, false));
    ASSERT_TRUE(makeClip(b, false));
    MainWindow w(true);
    ASSERT_TRUE(showWindow(w));
    w.addPaths({a, b});
    ASSERT_TRUE(shows(w, 0));
    auto *list = child<QListWidget>(w, "queueList");
    // The variable counts from 1, the frames from 0, so "5" means frame 4. A number past the end
    // gives the last frame, 299, while 0, negative numbers and other text are ignored.
    const struct {
        const char *value;
        qint64 frame;  // -1: ignored
    } rows[] = {{"99999", kClipFrames - 1}, {"5", 4}, {"1", 0}, {"abc", -1}, {"0", -1}, {"-3", -1}};
    int row = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.value);
        qputenv("VXCONV_START_FRAME", r.value);
        // Switches between rows 1 and 0, since choosing the current row again changes nothing and
        // would load no clip. The variable is set before the switch so that the newly shown clip
        // meets it.
        row = 1 - row;
        list->setCurrentRow(row);
        if (r.frame >= 0) {
            EXPECT_TRUE(shows(w, r.frame));
            EXPECT_EQ(ruler(w)->value(), r.frame);
        } else {
            // Ignored: the clip stays at its first frame.
            QTest::qWait(1000);
            // The wait before this gives a late jump time to happen; without it the check could
            // pass on the first frame too early.
            EXPECT_TRUE(shows(w, 0));
            EXPECT_EQ(ruler(w)->value(), 0);
        }
    }
    qunsetenv("VXCONV_START_FRAME");
}
