// Queueing rows: output paths and numbered names, the answer for outputs that
// exist already (index, skip, cancel, replace), the question's text, rows that
// are not queued twice, and conversions run one after another by the fake
// converter beside this program.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSet>
#include <QTimer>
#include <gtest/gtest.h>
#include <limits>

#include "app/output_names.h"
#include "app/test_answer.h"
#include "queue_access.h"
#include "queue_util.h"

namespace {

// Picks by the item's data, not by its shown text, so reworded entries do not break the cases. The
// ASSERT lines return from this helper alone: a failure is recorded, yet the calling test runs on
// with the old choice.
void choose(MainWindow &w, const char *combo, const char *data)
{
    auto *box = w.findChild<QComboBox *>(QLatin1String(combo));
    ASSERT_NE(box, nullptr);
    const int i = box->findData(QLatin1String(data));
    ASSERT_GE(i, 0) << data;
    box->setCurrentIndex(i);
}

// The label is not checked for null, so a name the window does not have crashes the test program
// instead of failing one expectation.
QString enqueue_label(MainWindow &w, const char *name)
{
    return w.findChild<QLabel *>(QLatin1String(name))->text();
}

// Used for the last two arguments, which pins down both that "--name" and its value are there and
// that they stand at the very end.
QStringList tail(const QStringList &args, int n)
{
    return args.mid(args.size() - n);
}

// The SHA-256 of every file under dir, with its relative path.
QString treeSums(const QString &dir)
{
    // find lists files in no fixed order, so the sort in the C locale is what makes two results
    // comparable. Splitting at newlines keeps names with spaces whole. Each file gives one line,
    // which lets a caller count files by counting newlines.
    QString out;
    shell(QStringLiteral("cd '%1' && find . -type f | LC_ALL=C sort | xargs -d '\\n' sha256sum").arg(dir), &out);
    return out;
}

// The rows are those of the moment of the call, so it has to come after addPaths; earlier it gives
// an empty list.
QList<int> allRows(MainWindow &w)
{
    QList<int> rows;
    for (int i = 0; i < QueueTestAccess(w).clips().size(); i++)
        rows << i;
    return rows;
}

}  // namespace

TEST(app_enqueue, TimeText)
{
    // Seconds are cut, not rounded: 3725.9 is 3600 + 2 * 60 + 5.9 and shows 5 seconds, and 59.99
    // stays below a minute. Hours are not wrapped into days. Negative values and NaN show as zero.
    // The huge value is held at 2^53 seconds: 2501999792983 * 3600 + 36 * 60 + 32 =
    // 9007199254740992.
    const struct {
        double seconds;
        const char *text;
    } table[] = {
        {3725.9, "1:02:05"}, {59.99, "0:00:59"}, {86400, "24:00:00"}, {0, "0:00:00"},
        {-3.5, "0:00:00"},   {std::numeric_limits<double>::quiet_NaN(), "0:00:00"}, {360000, "100:00:00"}, {1e300, "2501999792983:36:32"},
    };
    for (const auto &row : table)
        EXPECT_EQ(timeText(row.seconds), QLatin1String(row.text)) << row.seconds;
}

TEST(app_enqueue, OutputPath)
{
    // An empty result means that no output can be told: "-o" is absent or has no value, or the
    // folder name would be "." or "..", which is the output folder itself or its parent. As a
    // movie the same names are harmless, since the suffix turns them into "..mov" and "...mov".
    // The first of two "-o" counts, and a "--name" without a value is ignored.
    const struct {
        const char *clip;
        QStringList args;
        const char *out;
    } table[] = {
        {"/c/A.lirvo", {"-o", "/out"}, "/out/A.mov"},
        {"/c/A.lirvo", {"-o", "/out", "--cdng"}, "/out/A"},
        {"/c/A.lirvo", {"-o", "/out", "--name", "B"}, "/out/B.mov"},
        {"/c/A.lirvo", {"--name", "B", "--cdng", "-o", "/out"}, "/out/B"},
        {"/c/A.b.lirvo", {"-o", "/out"}, "/out/A.b.mov"},
        {"/c/x\\A.lirvo", {"-o", "/out"}, "/out/A.mov"},
        {"/c/x\\y\\A.b.lirvo", {"-o", "/out", "--cdng"}, "/out/A.b"},
        {"/c/x\\A.lirvo", {"-o", "/out", "--name", "B"}, "/out/B.mov"},
        {"/c/A.lirvo", {"-o", "/a", "-o", "/b"}, "/a/A.mov"},
        {"/c/A.lirvo", {"-o", "/out", "--name"}, "/out/A.mov"},
        {"/c/A.lirvo", {}, ""},
        {"/c/A.lirvo", {"--cdng", "--name", "B"}, ""},
        {"/c/A.lirvo", {"--cdng", "-o"}, ""},
        // Named as the converter names them: ".lirvo" keeps its whole name.
        {"/c/.lirvo", {"-o", "/out"}, "/out/.lirvo.mov"},
        {"/c/.LIRVO", {"-o", "/out", "--cdng"}, "/out/.LIRVO"},
        {"/c/A.LIRVO", {"-o", "/out"}, "/out/A.mov"},
        {"/c/..lirvo", {"-o", "/out"}, "/out/..mov"},
        {"/c/..lirvo", {"-o", "/out", "--cdng"}, ""},
        {"/c/...lirvo", {"-o", "/out", "--cdng"}, ""},
        {"/c/A.lirvo", {"-o", "/out", "--name", ".."}, "/out/...mov"},
        {"/c/A.lirvo", {"-o", "/out", "--cdng", "--name", ".."}, ""},
    };
    for (const auto &row : table)
        EXPECT_EQ(outputPath(QLatin1String(row.clip), row.args), QLatin1String(row.out))
            << row.clip << " " << row.args.join(QLatin1Char(' ')).toStdString();
}

TEST(app_enqueue, NumberedNames)
{
    // Numbering starts at 2, as "_2" for movies and " (2)" for folders. The base "A%1" has to come
    // out literally, which a number filled in with arg() after the base would spoil.
    const struct {
        const char *base;
        bool cdng;
        QStringList taken;
        bool allTaken;
        const char *path;
        const char *name;
    } table[] = {
        {"A", false, {}, false, "/o/A_2.mov", "A_2"},
        {"A", false, {"/o/A_2.mov"}, false, "/o/A_3.mov", "A_3"},
        {"A", true, {}, false, "/o/A (2)", "A (2)"},
        {"A", true, {"/o/A (2)", "/o/A (3)"}, false, "/o/A (4)", "A (4)"},
        {"A%1", false, {}, false, "/o/A%1_2.mov", "A%1_2"},
        {"A", false, {}, true, "", ""},   // 2..9999 all taken
        {"A\\b", false, {}, false, "", ""},  // the converter refuses the name
        {"A:b", true, {}, false, "", ""},
    };
    for (const auto &row : table) {
        const QSet<QString> taken(row.taken.begin(), row.taken.end());
        int asked = 0;
        QString name;
        // The same "/o/A.mov" is passed for each row, folders included: the expected paths take
        // only the folder from it, and the name comes from the base.
        const QString path = numberedOutput(QStringLiteral("/o/A.mov"), QLatin1String(row.base), row.cdng,
                                            [&](const QString &p) {
                                                asked++;
                                                return row.allTaken || taken.contains(p);
                                            },
                                            &name);
        EXPECT_EQ(path, QLatin1String(row.path)) << row.base;
        // An empty path is the sign of failure; what the name holds then is left open, so it is
        // compared only on success.
        if (*row.path) {
            EXPECT_EQ(name, QLatin1String(row.name));
        }
        // From 2 to 9999 there are 9999 - 2 + 1 = 9998 candidates. The count shows that each is
        // asked about once and that the search then ends instead of running on.
        if (row.allTaken) {
            EXPECT_EQ(asked, 9998);
        }
    }
}

TEST(app_enqueue, IndexAnswerNumbersPastExistingOutputs)
{
    QueueCase c;
    c.setScenario(kScenarioWait);
    c.clip(QStringLiteral("A.lirvo"));
    c.file(QStringLiteral("A.mov"));
    c.file(QStringLiteral("A_2.mov"));
    MainWindow w(true);
    QueueTestAccess q(w);
    q.setExistingOutput(QStringLiteral("index"));
    w.addPaths({c.path(QStringLiteral("A.lirvo"))});
    w.enqueue({0});
    // running() is the row being converted and -1 when there is none, so this has to hold before
    // current() is looked at.
    ASSERT_EQ(q.running(), 0);
    EXPECT_EQ(tail(q.current().args, 2), QStringList({QStringLiteral("--name"), QStringLiteral("A_3")}));
    EXPECT_EQ(q.current().outPath, c.path(QStringLiteral("A_3.mov")));
    // The arguments above are known as soon as enqueue returns, but the converter is a process of
    // its own and its call is recorded later, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return c.calls().size() == 1; }));
    // Joined by newlines, the pattern matches only when the name follows "--name" as the next
    // argument.
    EXPECT_TRUE(c.calls()[0].join(QLatin1Char('\n')).contains(QStringLiteral("--name\nA_3")));
}

// The converter reads a backslash in a clip's name as a folder separator: the
// output it would replace is the one checked and numbered past.
TEST(app_enqueue, BackslashInAClipNameNamesTheOutputAsTheConverterDoes)
{
    QueueCase c;
    c.setScenario(kScenarioWait);
    // On this file system the backslash is an ordinary character, so this is one file in the
    // case's folder and not "b.lirvo" in a folder "A". The existing b.mov is therefore what it
    // collides with, and b_2 is the first free name.
    c.clip(QStringLiteral("A\\b.lirvo"));
    c.file(QStringLiteral("b.mov"));
    MainWindow w(true);
    QueueTestAccess q(w);
    q.setExistingOutput(QStringLiteral("index"));
    w.addPaths({c.path(QStringLiteral("A\\b.lirvo"))});
    w.enqueue({0});
    ASSERT_EQ(q.running(), 0);
    EXPECT_EQ(tail(q.current().args, 2), QStringList({QStringLiteral("--name"), QStringLiteral("b_2")}));
    EXPECT_EQ(q.current().outPath, c.path(QStringLiteral("b_2.mov")));
    ASSERT_TRUE(waitUntil([&] { return c.calls().size() == 1; }));
}

TEST(app_enqueue, IndexAnswerForACinemaDngFolder)
{
    QueueCase c;
    c.setScenario(kScenarioWait);
    c.clip(QStringLiteral("A.lirvo"));
    // An empty folder is enough to count as an output that exists.
    QDir().mkpath(c.path(QStringLiteral("A")));
    MainWindow w(true);
    QueueTestAccess q(w);
    q.setExistingOutput(QStringLiteral("index"));
    // Set before enqueue, because the arguments and the output path are worked out from the
    // window's settings when a row is queued.
    choose(w, "formatCombo", "cdng");
    w.addPaths({c.path(QStringLiteral("A.lirvo"))});
    w.enqueue({0});
    ASSERT_EQ(q.running(), 0);
    EXPECT_EQ(tail(q.current().args, 2), QStringList({QStringLiteral("--name"), QStringLiteral("A (2)")}));
    EXPECT_EQ(q.current().outPath, c.path(QStringLiteral("A (2)")));
}

TEST(app_enqueue, SameNamesIntoOneFolderAreNumbered)
{
    QueueCase c;
    c.setScenario(kScenarioWait);
    c.clip(QStringLiteral("d1/A.lirvo"));
    c.clip(QStringLiteral("d2/A.lirvo"));
    // The lower-case name would be a different file here, but not on a file system that ignores
    // case.
    c.clip(QStringLiteral("d3/a.lirvo"));
    QDir().mkpath(c.path(QStringLiteral("out")));
    MainWindow w(true);
    QueueTestAccess q(w);
    // The folder first: a custom folder chosen without one asks for it.
    w.findChild<QLineEdit *>(QStringLiteral("folderEdit"))->setText(c.path(QStringLiteral("out")));
    choose(w, "folderCombo", "own");
    w.addPaths({c.dir()});
    ASSERT_EQ(q.clips().size(), 3);
    w.enqueue(allRows(w));
    // The output folder is empty on disk, so the numbers below can come only from comparing with
    // the outputs of the running and waiting conversions.
    ASSERT_EQ(q.running(), 0);
    ASSERT_EQ(q.pending().size(), 2);
    EXPECT_EQ(q.current().outPath, c.path(QStringLiteral("out/A.mov")));
    EXPECT_FALSE(q.current().args.contains(QStringLiteral("--name")));
    EXPECT_EQ(q.pending()[0].outPath, c.path(QStringLiteral("out/A_2.mov")));
    // The third clip gets 3 and not 2, because a_2.mov equals the waiting A_2.mov once letter case
    // is ignored.
    EXPECT_EQ(tail(q.pending()[0].args, 2), QStringList({QStringLiteral("--name"), QStringLiteral("A_2")}));
    // Names differing in letter case only are numbered too.
    EXPECT_EQ(q.pending()[1].outPath, c.path(QStringLiteral("out/a_3.mov")));
    EXPECT_EQ(enqueue_label(w, "batchStatusLabel"), QStringLiteral("Clip 1 of 3"));
}

// One folder reached under two names (a linked folder) is one folder: a clip
// queued into it under the other name is numbered past the output that a
// waiting or running conversion will write there, not written over it. So is
// a folder not made yet below them, which the converter makes once it starts:
// before, such a folder kept the spelling of each clip's path, and the second
// conversion was to write new/A.mov too.
TEST(app_enqueue, OneFolderUnderTwoNamesIsNumbered)
{
    const struct {
        const char *first;   // output folder of the running conversion
        const char *second;  // output folder of the clip queued after it
    } table[] = {
        {"out", "link"},
        {"link", "out"},
        {"out", "Link2/out"},
        {"link/new", "out/new"},
        {"out/new/deeper", "Link2/out/new/deeper"},
        {"link/new", "link/new"},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(std::string(row.first) + " then " + row.second);
        // Made anew for each row, so links and folders of one pair cannot affect the next.
        QueueCase c;
        c.setScenario(kScenarioWait);
        c.clip(QStringLiteral("d1/A.lirvo"));
        c.clip(QStringLiteral("d2/A.lirvo"));
        QDir().mkpath(c.path(QStringLiteral("out")));
        // A real folder that holds a link, so the linked part sits in the middle of a path such as
        // Link2/out/new and not only at its start.
        QDir().mkpath(c.path(QStringLiteral("Link2")));
        // QFile::link takes the existing target first and the name of the link second.
        ASSERT_TRUE(QFile::link(c.path(QStringLiteral("out")), c.path(QStringLiteral("link"))));
        ASSERT_TRUE(QFile::link(c.path(QStringLiteral("out")), c.path(QStringLiteral("Link2/out"))));
        MainWindow w(true);
        QueueTestAccess q(w);
        auto *folder = w.findChild<QLineEdit *>(QStringLiteral("folderEdit"));
        folder->setText(c.path(QLatin1String(row.first)));
        choose(w, "folderCombo", "own");
        w.addPaths({c.path(QStringLiteral("d1/A.lirvo")), c.path(QStringLiteral("d2/A.lirvo"))});
        ASSERT_EQ(q.clips().size(), 2);
        w.enqueue({0});
        ASSERT_EQ(q.running(), 0);
        // Changing the field between the two calls affects only the second clip; the conversion
        // already running keeps the folder it was queued with.
        folder->setText(c.path(QLatin1String(row.second)));
        w.enqueue({1});
        // Links are followed only to compare folders. The expected path below still begins with
        // the folder as it was typed for this clip, for example link/new/A_2.mov.
        ASSERT_EQ(q.pending().size(), 1);
        // Before: the second conversion was to write A.mov in the same folder.
        EXPECT_EQ(q.pending()[0].outPath, c.path(QLatin1String(row.second) + QStringLiteral("/A_2.mov")));
        EXPECT_EQ(tail(q.pending()[0].args, 2), QStringList({QStringLiteral("--name"), QStringLiteral("A_2")}));
    }
}

TEST(app_enqueue, SkipAndCancel)
{
    // A and C have outputs already and B has none, so the two answers differ in what becomes of B.
    for (const char *answer : {"skip", "cancel"}) {
        QueueCase c;
        c.setScenario(kScenarioWait);
        for (const char *name : {"A.lirvo", "B.lirvo", "C.lirvo"})
            c.clip(QLatin1String(name));
        c.file(QStringLiteral("A.mov"));
        c.file(QStringLiteral("C.mov"));
        MainWindow w(true);
        QueueTestAccess q(w);
        q.setExistingOutput(QLatin1String(answer));
        w.addPaths({c.dir()});
        w.enqueue(allRows(w));
        // Skip drops the rows in conflict and leaves their text blank; B, row 1, is converted as a
        // batch of one. Cancel drops the whole call, B included, and no batch is begun.
        if (QLatin1String(answer) == QLatin1String("skip")) {
            EXPECT_EQ(q.running(), 1);
            EXPECT_TRUE(q.pending().isEmpty());
            EXPECT_EQ(q.batchTotal(), 1);
            EXPECT_EQ(q.rowText(), QStringList({QString(), QStringLiteral("converting"), QString()}));
        } else {
            EXPECT_EQ(q.running(), -1);
            EXPECT_TRUE(q.pending().isEmpty());
            EXPECT_EQ(q.batchTotal(), 0);
            EXPECT_EQ(enqueue_label(w, "batchStatusLabel"), QString());
            EXPECT_EQ(q.rowText(), QStringList({QString(), QString(), QString()}));
            EXPECT_TRUE(c.calls().isEmpty());
        }
    }
}

TEST(app_enqueue, ReplaceRemovesNothing)
{
    QueueCase c;
    c.setScenario(kScenarioWait);
    c.clip(QStringLiteral("A.lirvo"));
    c.file(QStringLiteral("A/A_000000.dng"), "earlier export");
    c.file(QStringLiteral("A/A_000001.dng"), "earlier export 2");
    c.file(QStringLiteral("A/notes.txt"), "the user's notes");
    const QString before = treeSums(c.path(QStringLiteral("A")));
    // One line per file; this makes sure the sums really cover the three files, since two empty
    // results would also compare equal at the end.
    ASSERT_EQ(before.count(QLatin1Char('\n')), 3);
    MainWindow w(true);
    QueueTestAccess q(w);
    choose(w, "formatCombo", "cdng");
    w.addPaths({c.path(QStringLiteral("A.lirvo"))});
    w.enqueue({0});
    ASSERT_EQ(q.running(), 0);
    EXPECT_EQ(q.current().outPath, c.path(QStringLiteral("A")));
    // Without a "--name" the conversion goes into the existing folder itself, beside the notes.
    EXPECT_FALSE(q.current().args.contains(QStringLiteral("--name")));
    ASSERT_TRUE(waitUntil([&] { return c.calls().size() == 1; }));
    // Compared only after the converter was called, so that a folder emptied by the window on the
    // way to starting it would show up as missing lines.
    EXPECT_EQ(treeSums(c.path(QStringLiteral("A"))), before);
}

TEST(app_enqueue, QuestionListsEightPaths)
{
    QueueCase c;
    for (int i = 0; i < 10; i++) {
        c.clip(QStringLiteral("C%1.lirvo").arg(i));
        c.file(QStringLiteral("C%1.mov").arg(i));
    }
    MainWindow w(false);
    // Together with the window built with false, this lets the real message box come up, which the
    // timer below then reads and closes.
    testAnswer = -1;
    QueueTestAccess q(w);
    w.addPaths({c.dir()});
    ASSERT_EQ(q.clips().size(), 10);
    QString title, text;
    QStringList buttons;
    QTimer poll;
    // enqueue does not return while the box is open, so the box can be reached only from a timer
    // that fires in the box's own event loop. It must be started before enqueue. Until the box is
    // up there is no active message box and the tick does nothing.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        title = box->windowTitle();
        text = box->text();
        for (QAbstractButton *b : box->buttons())
            buttons << b->text();
        box->close();
    });
    poll.start(20);
    w.enqueue(allRows(w));
    poll.stop();
    // Ten files are counted but eight are listed: the expected text is the question, an empty
    // line, eight paths and a line with an ellipsis, 11 lines in all.
    QStringList expected{QStringLiteral("Files already exist: 10. Replace them?"), QString()};
    for (int i = 0; i < 8; i++)
        expected << QDir::toNativeSeparators(c.path(QStringLiteral("C%1.mov").arg(i)));
    expected << QStringLiteral("\u2026");
    EXPECT_EQ(title, QStringLiteral("Convert"));
    EXPECT_EQ(text.split(QLatin1Char('\n')), expected);
    EXPECT_TRUE(buttons.contains(QStringLiteral("Save with an index"))) << buttons.join(QLatin1Char('|')).toStdString();
    // Closing the box is "cancel": nothing is queued.
    EXPECT_EQ(q.running(), -1);
    EXPECT_TRUE(q.pending().isEmpty());
}

// The question about outputs that exist runs events, and the conversion
// that runs meanwhile ends while it waits, its output made before the
// question or while it waited. Before, "Replace" then let the clip of the
// same name write over that fresh output, since the conversion no longer
// ran when the outputs were checked: the first clip's movie was lost.
TEST(app_enqueue, OutputOfAConversionEndedDuringTheQuestionIsKept)
{
    // The two scripts differ in when the movie appears: written at once with the end held back by
    // 800 ms, or written only after that delay, when the question is already up.
    const struct {
        const char *name;
        const char *firstRun;
    } cases[] = {
        {"made before the question",
         R"([{"file": "{o}/{name}.mov", "text": "first"}, {"line": {"ev": "done"}, "split": 1, "delay_ms": 800}])"},
        {"made while the question waits",
         R"([{"line": {"ev": "start"}, "split": 1, "delay_ms": 800}, {"file": "{o}/{name}.mov", "text": "first"},)"
         R"( {"line": {"ev": "done"}}])"},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        QueueCase c;
        // The first call runs the row's steps and the later ones write "second", so a file's text
        // tells which conversion wrote it. There are three calls for two entries; the text
        // expected in C.mov shows the last entry serving the third call too.
        c.setScenario(QByteArray(R"({"calls": [{"steps": )") + row.firstRun +
                      R"(, "exit": 0}, {"steps": [{"file": "{o}/{name}.mov", "text": "second"},)"
                      R"( {"line": {"ev": "done"}}], "exit": 0}]})");
        c.clip(QStringLiteral("d1/A.lirvo"));
        c.clip(QStringLiteral("d2/A.lirvo"));
        c.clip(QStringLiteral("d3/C.lirvo"));
        // This file is what makes the question appear for the second enqueue; d2/A alone would be
        // numbered past the first conversion.
        c.file(QStringLiteral("out/C.mov"), "the user's file");
        MainWindow w(false);
        testAnswer = -1;
        QueueTestAccess q(w);
        w.findChild<QLineEdit *>(QStringLiteral("folderEdit"))->setText(c.path(QStringLiteral("out")));
        choose(w, "folderCombo", "own");
        w.addPaths({c.dir()});
        ASSERT_EQ(q.clips().size(), 3);
        w.enqueue({0});
        ASSERT_EQ(q.running(), 0);
        const QString first = c.path(QStringLiteral("out/A.mov"));
        // Only the first script begins with a file step. Waiting for the movie here puts it on
        // disk before the question; for the second script the wait would defeat the case.
        if (QByteArray(row.firstRun).startsWith(R"([{"file")")) {
            ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(first); }));
        }

        // "Replace" once the first conversion has ended.
        QString asked;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // The box is left open until the first conversion has ended, which is the moment the
            // case is about. Answering earlier would find it still running, and its output would
            // be avoided for that reason alone.
            if (!box || q.running() >= 0)
                return;
            asked = box->text();
            for (QAbstractButton *b : box->buttons())
                if (b->text() == QLatin1String("Replace")) {
                    // Stopped before the click, so no further tick can answer a box a second time.
                    answer.stop();
                    b->click();
                }
        });
        answer.start(20);
        w.enqueue({1, 2});
        answer.stop();
        // The user's file has to be named in the question, since the answer permits replacing only
        // what was listed.
        EXPECT_TRUE(asked.contains(QDir::toNativeSeparators(c.path(QStringLiteral("out/C.mov")))))
            << asked.toStdString();
        ASSERT_TRUE(waitUntil([&] { return c.calls().size() == 3 && q.running() < 0 && q.pending().isEmpty(); }));

        // A missing file reads as "(none)", so a failure tells it apart from one with the wrong
        // text.
        const auto text = [&](const char *rel) {
            QFile f(c.path(QLatin1String(rel)));
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("(none)");
        };
        EXPECT_EQ(text("out/A.mov"), QStringLiteral("first"));
        EXPECT_EQ(text("out/A_2.mov"), QStringLiteral("second"));
        EXPECT_EQ(text("out/C.mov"), QStringLiteral("second"));  // listed and agreed to
        const QStringList second = c.calls().value(1);
        // When "--name" is absent, indexOf gives -1 and the value read is argument 0, the clip's
        // path, so the comparison fails without reading outside the list.
        EXPECT_EQ(second.value(second.indexOf(QStringLiteral("--name")) + 1), QStringLiteral("A_2"))
            << second.join(QLatin1Char(' ')).toStdString();
    }
}

TEST(app_enqueue, RowsAreNotQueuedTwice)
{
    QueueCase c;
    c.setScenario(kScenarioWait);
    c.file(QStringLiteral("a.lirvo"), "not a clip");
    c.clip(QStringLiteral("b.lirvo"));
    c.clip(QStringLiteral("c.lirvo"));
    MainWindow w(true);
    QueueTestAccess q(w);
    w.addPaths({c.dir()});
    // Row 0 is not readable, the second 1 is a repeat, and -1 and 3 lie outside the three rows.
    // That leaves row 1 running and row 2 waiting, a batch of 2.
    w.enqueue({0, 1, 1, 2, -1, 3});
    EXPECT_EQ(q.running(), 1);
    ASSERT_EQ(q.pending().size(), 1);
    EXPECT_EQ(q.pending()[0].row, 2);
    EXPECT_EQ(q.batchTotal(), 2);
    EXPECT_EQ(q.rowText(), QStringList({QStringLiteral("not readable"), QStringLiteral("converting"), QStringLiteral("queued")}));
    // The same rows again, now waiting, running and unreadable: neither the queue nor the batch
    // total may grow.
    w.enqueue({2, 1, 0});
    EXPECT_EQ(q.pending().size(), 1);
    EXPECT_EQ(q.batchTotal(), 2);
    ASSERT_TRUE(waitUntil([&] { return c.calls().size() == 1; }));
}

TEST(app_enqueue, ConversionsRunOneAfterAnother)
{
    QueueCase c;
    for (const char *name : {"a.lirvo", "b.lirvo", "c.lirvo"})
        c.clip(QLatin1String(name));
    MainWindow w(true);
    QueueTestAccess q(w);
    w.addPaths({c.dir()});
    // The order given here is the order of conversion, not the order of the rows, so the calls
    // below must be c, a, b.
    w.enqueue({2, 0, 1});
    EXPECT_EQ(enqueue_label(w, "batchStatusLabel"), QStringLiteral("Clip 1 of 3"));
    ASSERT_TRUE(waitUntil([&] { return q.batchCompleted() == 3; }));
    const QList<QStringList> calls = c.calls();
    ASSERT_EQ(calls.size(), 3);
    // The clip's path is the converter's first argument. value() yields an empty string for a
    // missing argument, which fails the comparison instead of crashing.
    EXPECT_EQ(calls[0].value(0), c.path(QStringLiteral("c.lirvo")));
    EXPECT_EQ(calls[1].value(0), c.path(QStringLiteral("a.lirvo")));
    EXPECT_EQ(calls[2].value(0), c.path(QStringLiteral("b.lirvo")));
    EXPECT_EQ(q.rowText(), QStringList({QStringLiteral("done"), QStringLiteral("done"), QStringLiteral("done")}));
    EXPECT_EQ(enqueue_label(w, "batchStatusLabel"), QStringLiteral("Finished: 3 done, 0 cancelled, 0 failed"));
}

// Clips of a folder named relative to the working folder reach the converter
// by their whole path: a folder "-T" walked as named would hand it a clip
// path it takes for an option.
TEST(app_enqueue, ClipsOfARelativeFolderGoOutWhole)
{
    QueueCase c;
    c.clip(QStringLiteral("-T/a.lirvo"));
    c.clip(QStringLiteral("-T/sub/b.lirvo"));
    // The working folder belongs to the whole process, so it is put back for the tests that
    // follow. It is also put back before enqueue, so a path kept in relative form would no longer
    // lead to the clip.
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(c.dir()));
    MainWindow w(true);
    QueueTestAccess q(w);
    w.addPaths({QStringLiteral("-T")});
    // Other spellings of clips already in the list; they must add no rows, which the two expected
    // paths below confirm.
    w.addPaths({QStringLiteral("./-T/a.lirvo"), QStringLiteral("-T/sub/../sub")});
    ASSERT_TRUE(QDir::setCurrent(before));
    QStringList paths;
    for (const ClipInfo &clip : q.clips())
        paths << clip.path;
    EXPECT_EQ(paths, QStringList({c.path(QStringLiteral("-T/a.lirvo")), c.path(QStringLiteral("-T/sub/b.lirvo"))}));

    w.enqueue(allRows(w));
    ASSERT_TRUE(waitUntil([&] { return q.batchCompleted() == 2; }));
    const QList<QStringList> calls = c.calls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].value(0), c.path(QStringLiteral("-T/a.lirvo")));
    EXPECT_EQ(calls[1].value(0), c.path(QStringLiteral("-T/sub/b.lirvo")));
    // The output folder is taken from the clip's path and is whole too, so the value after "-o"
    // does not begin with a dash either.
    EXPECT_EQ(calls[0].mid(1, 2), QStringList({QStringLiteral("-o"), c.path(QStringLiteral("-T"))}));
    EXPECT_EQ(q.rowText(), QStringList({QStringLiteral("done"), QStringLiteral("done")}));
}

TEST(app_enqueue, NoFreeOutputName)
{
    QueueCase c;
    // A ':' is refused in a name after "--name", so no numbered name is free.
    c.clip(QStringLiteral("A:b.lirvo"));
    c.file(QStringLiteral("A:b.mov"));
    MainWindow w(true);
    QueueTestAccess q(w);
    // Only this answer needs a numbered name. For a base with ':' the search gives an empty path,
    // as in NumberedNames, and the row ends in an error instead of falling back to replacing
    // A:b.mov.
    q.setExistingOutput(QStringLiteral("index"));
    w.addPaths({c.dir()});
    w.enqueue({0});
    EXPECT_EQ(q.running(), -1);
    EXPECT_EQ(q.batchTotal(), 0);
    EXPECT_EQ(q.rowText(), QStringList({QStringLiteral("error: no free output name")}));
    // contains() on a list compares entire entries, so the logged line must match in full, with
    // the path of the output that was in the way.
    EXPECT_TRUE(c.newLog().contains(QStringLiteral("queue: no free output name beside ") + c.path(QStringLiteral("A:b.mov"))))
        << c.newLog().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(c.calls().isEmpty());
}
