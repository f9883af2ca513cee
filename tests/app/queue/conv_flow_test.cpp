// Conversions as the window shows them, with the fake converter: progress
// that re-renders the row once per whole percent, the end texts of success
// and failure, cancelling all, clearing the queue, the noise-reduction
// question, status texts that follow a language switch, the close guard of a
// normal and of a screenshot run and of a signal, and second starts during a
// close.
#include <QApplication>
#include <QFile>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QLocalServer>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

#include "app/preview/look.h"
#include "app/single_instance.h"
#include "app/test_answer.h"
#include "queue_access.h"
#include "queue_util.h"
#include "tests/app/shown_text.h"
#include "tests/app/stray_keys.h"

namespace {

QString label(MainWindow &w, const char *name)
{
    return w.findChild<QLabel *>(QLatin1String(name))->text();
}

// A scenario of one run from its steps and exit code.
QByteArray scenario(const QByteArray &steps, int exitCode)
{
    return "{\"calls\": [{\"steps\": [" + steps + "], \"exit\": " + QByteArray::number(exitCode) + "}]}";
}

// Answers the next modal question box with the button of the given role.
class Answer {
public:
    explicit Answer(QMessageBox::StandardButton button)
    {
        QObject::connect(&poll, &QTimer::timeout, [this, button] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->button(button))
                return;
            text = box->text();
            poll.stop();
            box->button(button)->click();
        });
        poll.start(20);
    }
    QString text;

private:
    QTimer poll;
};

// The clip a.lirvo of c in the shown window w, converting through a run that
// has written its partial output and waits to be cancelled; that output's
// path, or an empty text when it never came.
QString startHeldRun(QueueCase &c, MainWindow &w, QueueTestAccess &q)
{
    c.setScenario(scenario(R"({"file": "{o}/{name}.mov", "text": "partial"}, {"pause": "cancel"})", 3));
    c.clip(QStringLiteral("a.lirvo"));
    testAnswer = -1;
    q.job().setKillGraceMs(20000);
    w.show();
    w.addPaths({c.dir()});
    w.convertCurrent();
    const QString out = c.path(QStringLiteral("a.mov"));
    return waitUntil([&] { return QFileInfo::exists(out); }) ? out : QString();
}

// The converter of startHeldRun ended through its cancel path, and the job
// removed what it left.
void expectCancelledAndRemoved(QueueCase &c, QueueTestAccess &q, const QString &out)
{
    EXPECT_FALSE(q.job().isRunning());
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_EQ(q.rowText()[0], QStringLiteral("cancelled"));
    EXPECT_TRUE(c.newLog().contains(QStringLiteral("convert: exit 3, cancelled")))
        << c.newLog().join(QLatin1Char('\n')).toStdString();
}

}  // namespace

TEST(app_conv_flow, ProgressRerendersTheRowOncePerPercent)
{
    QueueCase c;
    QByteArray steps = R"({"line": {"ev": "start", "out": "{o}/{name}.mov"}},)";
    for (int i = 0; i < 1000; i++)
        steps += "{\"line\": {\"ev\": \"progress\", \"done\": " + QByteArray::number(1000 + i) +
                 ", \"total\": 100000, \"fps\": 24.25}},";
    steps += "{\"line\": {\"ev\": \"done\", \"frames\": 100000}}";
    c.setScenario(scenario(steps, 0));
    c.clip(QStringLiteral("a.lirvo"));
    MainWindow w(true);
    QueueTestAccess q(w);
    w.addPaths({c.dir()});
    const int before = q.rowStatusSets();
    w.enqueue({0});
    ASSERT_TRUE(waitUntil([&] { return q.batchCompleted() == 1; }));
    // "queued", "converting", "converting 1%", "done".
    EXPECT_EQ(q.rowStatusSets() - before, 4);
    EXPECT_EQ(q.rowText()[0], QStringLiteral("done"));
    EXPECT_EQ(label(w, "clipStatusLabel"), QStringLiteral("Done: ") + c.path(QStringLiteral("a.mov")));
}

// The row's percent is the whole share of the frames done, also where the
// fraction times 100 falls just below the whole number.
TEST(app_conv_flow, ProgressPercentIsTheWholeShareDone)
{
    QueueCase c;
    c.setScenario(kScenarioWait);
    c.clip(QStringLiteral("a.lirvo"));
    MainWindow w(true);
    QueueTestAccess q(w);
    w.addPaths({c.dir()});
    w.enqueue({0});
    ASSERT_EQ(q.running(), 0);
    const struct {
        qint64 done, total;
        const char *row;
    } table[] = {
        {29, 100, "converting 29%"},   {57, 100, "converting 57%"},   {58, 100, "converting 58%"},
        {290, 1000, "converting 29%"}, {145, 250, "converting 58%"},  {1, 3, "converting 33%"},
        {2, 3, "converting 66%"},      {99, 100, "converting 99%"},   {100, 100, "converting 100%"},
        {0, 100, "converting 0%"},     {5, 0, "converting 0%"},       {50, 10, "converting 100%"},
    };
    for (const auto &row : table) {
        q.job().progress(row.done, row.total, 24.0);
        EXPECT_EQ(q.rowText()[0], QLatin1String(row.row)) << row.done << " of " << row.total;
    }
    w.cancelJobs(true);
    ASSERT_TRUE(waitUntil([&] { return q.batchCompleted() == 1; }));
}

TEST(app_conv_flow, ProgressValuesOutOfRange)
{
    // Progress events the job passes on as they come: total 0, done past the
    // total, negative counts.
    QueueCase c;
    c.setScenario(scenario(R"({"line": {"ev": "progress", "done": 5, "total": 0, "fps": 1}},
        {"line": {"ev": "progress", "done": 50, "total": 10, "fps": 1}},
        {"line": {"ev": "progress", "done": -5, "total": -1, "fps": -1}},
        {"pause": "cancel"})",
                          3));
    c.clip(QStringLiteral("a.lirvo"));
    MainWindow w(true);
    QueueTestAccess q(w);
    w.addPaths({c.dir()});
    w.enqueue({0});
    ASSERT_TRUE(waitUntil([&] { return q.rowText()[0] == QStringLiteral("converting 0%"); }));
    const auto *bar = w.findChild<QProgressBar *>(QStringLiteral("clipProgress"));
    EXPECT_GE(bar->value(), 0);
    EXPECT_LE(bar->value(), 1000);
    w.cancelJobs(true);
    ASSERT_TRUE(waitUntil([&] { return q.batchCompleted() == 1; }));
}

TEST(app_conv_flow, FailureKeepsTheConvertersDetail)
{
    QueueCase c;
    c.setScenario(scenario(R"({"line": {"ev": "error", "code": "write", "msg": "write failed", "detail": "disk said no"}})", 1));
    c.clip(QStringLiteral("a.lirvo"));
    MainWindow w(true);
    QueueTestAccess q(w);
    w.addPaths({c.dir()});
    w.enqueue({0});
    ASSERT_TRUE(waitUntil([&] { return q.batchCompleted() == 1; }));
    EXPECT_EQ(q.rowText()[0], QStringLiteral("error: Could not write the file"));
    EXPECT_EQ(q.rowError()[0], QStringLiteral("disk said no"));
    EXPECT_EQ(label(w, "clipStatusLabel"), QStringLiteral("a: Could not write the file"));
    EXPECT_EQ(label(w, "batchStatusLabel"), QStringLiteral("Finished: 0 done, 0 cancelled, 1 failed"));

    // The texts are made again in a new language.
    QTranslator tr;
    ASSERT_TRUE(tr.load(QStringLiteral("queue_test_xx"), QCoreApplication::applicationDirPath()));
    QCoreApplication::installTranslator(&tr);
    QApplication::processEvents();
    EXPECT_EQ(q.rowText()[0], QStringLiteral("FEHLER: SCHREIBFEHLER"));
    EXPECT_EQ(label(w, "batchStatusLabel"), QStringLiteral("FERTIG: 0, 0, 1"));
    QCoreApplication::removeTranslator(&tr);
    QApplication::processEvents();
    EXPECT_EQ(q.rowText()[0], QStringLiteral("error: Could not write the file"));
}

// Folder and clip names reach the status line and the row's tooltip as they
// are written, also where they look like markup.
TEST(app_conv_flow, NamesThatLookLikeMarkupAreShownAsWritten)
{
    struct Row {
        const char *name;
        const char *clip;  // the clip's path in the case folder
        bool fails;
    };
    const Row rows[] = {
        {"plain", "plain/a.lirvo", false},
        {"bold folder", "<b>bold/a.lirvo", false},
        {"image folder", "<img src=x.png>/a.lirvo", false},
        {"entity folder", "a &lt; b/a.lirvo", false},
        {"tag as clip name, failing", "plain/<i>take.lirvo", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QueueCase c;
        c.setScenario(row.fails ? scenario(R"({"line": {"ev": "error", "code": "write", "msg": "write failed", "detail": "<u>no</u>"}})", 1)
                                : scenario(R"({"line": {"ev": "start", "out": "{o}/{name}.mov"}}, {"line": {"ev": "done", "frames": 4}})", 0));
        const QString clip = c.path(QString::fromUtf8(row.clip));
        c.clip(QString::fromUtf8(row.clip));
        MainWindow w(true);
        QueueTestAccess q(w);
        w.addPaths({clip});
        ASSERT_EQ(q.clips().size(), 1);
        w.enqueue({0});
        ASSERT_TRUE(waitUntil([&] { return q.batchCompleted() == 1; }));
        const QString name = QFileInfo(clip).completeBaseName();
        const QString out = QDir::toNativeSeparators(QFileInfo(clip).path() + QLatin1Char('/') + name + QStringLiteral(".mov"));
        const QString status = row.fails ? name + QStringLiteral(": Could not write the file") : QStringLiteral("Done: ") + out;
        EXPECT_EQ(shownText(w.findChild<QLabel *>(QStringLiteral("clipStatusLabel"))), status);
        const QString tip = QDir::toNativeSeparators(clip) + QLatin1Char('\n') +
                            (row.fails ? QStringLiteral("error: Could not write the file\nDetails: <u>no</u>") : QStringLiteral("done"));
        EXPECT_EQ(shownText(w.findChild<QListWidget *>(QStringLiteral("queueList"))->item(0)->toolTip()), tip);
    }
}

TEST(app_conv_flow, CancelAllWithOneRunningAndThreeWaiting)
{
    QueueCase c;
    c.setScenario(kScenarioWait);
    for (const char *name : {"a.lirvo", "b.lirvo", "c.lirvo", "d.lirvo"})
        c.clip(QLatin1String(name));
    MainWindow w(true);
    QueueTestAccess q(w);
    w.addPaths({c.dir()});
    w.convertAll();
    ASSERT_EQ(q.batchTotal(), 4);
    ASSERT_EQ(q.pending().size(), 3);
    ASSERT_TRUE(waitUntil([&] { return c.calls().size() == 1; }));
    w.cancelJobs(true);
    EXPECT_EQ(q.batchTotal(), 1);
    EXPECT_EQ(q.rowText().mid(1), QStringList({QString(), QString(), QString()}));
    ASSERT_TRUE(waitUntil([&] { return q.batchCompleted() == 1; }));
    EXPECT_EQ(q.rowText()[0], QStringLiteral("cancelled"));
    EXPECT_EQ(label(w, "batchStatusLabel"), QStringLiteral("Finished: 0 done, 1 cancelled, 0 failed"));
    EXPECT_EQ(c.calls().size(), 1);
}

TEST(app_conv_flow, ClearQueueOnlyWhenIdle)
{
    QueueCase c;
    c.setScenario(kScenarioWait);
    c.clip(QStringLiteral("a.lirvo"));
    c.clip(QStringLiteral("b.lirvo"));
    MainWindow w(true);
    QueueTestAccess q(w);
    auto *stage = w.findChild<QStackedWidget *>(QStringLiteral("stage"));
    w.addPaths({c.dir()});
    w.convertCurrent();
    ASSERT_EQ(q.running(), 0);
    w.clearQueue();
    EXPECT_EQ(q.clips().size(), 2);
    w.cancelJobs(false);
    ASSERT_TRUE(waitUntil([&] { return q.running() < 0; }));
    Look look;
    look.ev = 0.5;
    q.editLook(1, look);
    w.clearQueue();
    EXPECT_EQ(shell(QStringLiteral("jq -e .ev '%1' >/dev/null").arg(c.path(QStringLiteral("b.lirvo.look.json")))), 0);
    EXPECT_TRUE(q.clips().isEmpty());
    EXPECT_TRUE(q.rowText().isEmpty());
    EXPECT_EQ(stage->currentIndex(), 0);
}

TEST(app_conv_flow, NoiseReductionQuestionInATestRun)
{
    MainWindow w(true);
    QueueTestAccess q(w);
    ASSERT_TRUE(q.job().confirmWithoutNoiseReduction);
    testAnswer = 0;
    EXPECT_TRUE(q.job().confirmWithoutNoiseReduction());
    testAnswer = 1;
    EXPECT_FALSE(q.job().confirmWithoutNoiseReduction());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(app_conv_flow, CloseGuardOfANormalRun)
{
    QueueCase c;
    MainWindow w(false);
    QueueTestAccess q(w);
    const QString out = startHeldRun(c, w, q);
    ASSERT_FALSE(out.isEmpty());
    {
        Answer no(QMessageBox::No);
        EXPECT_FALSE(w.close());
        EXPECT_EQ(no.text, QStringLiteral("A clip is being converted. Stop and close?"));
    }
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(q.running(), 0);
    EXPECT_TRUE(q.job().isRunning());
    {
        Answer yes(QMessageBox::Yes);
        EXPECT_TRUE(w.close());
    }
    expectCancelledAndRemoved(c, q, out);
}

// The close question and the noise-reduction question have no default
// button: Return or Enter pressed while they wait answers neither, so a
// stray key never stops a running conversion or drops noise reduction.
TEST(app_conv_flow, QuestionsIgnoreReturnAndEnter)
{
    const QList<Qt::Key> keys = {Qt::Key_Return, Qt::Key_Enter};
    QueueCase c;
    MainWindow w(false);
    QueueTestAccess q(w);
    const QString out = startHeldRun(c, w, q);
    ASSERT_FALSE(out.isEmpty());
    {
        StrayKeys stray(keys, QMessageBox::No);
        EXPECT_FALSE(w.close());
        EXPECT_TRUE(stray.seen);
        EXPECT_EQ(stray.openAfter, QList<bool>({true, true}));
    }
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(q.job().isRunning());
    {
        StrayKeys stray(keys, QMessageBox::No);
        EXPECT_FALSE(q.job().confirmWithoutNoiseReduction());
        EXPECT_TRUE(stray.seen);
        EXPECT_EQ(stray.openAfter, QList<bool>({true, true}));
    }
    {
        Answer yes(QMessageBox::Yes);
        EXPECT_TRUE(w.close());
    }
    expectCancelledAndRemoved(c, q, out);
}

// A look changed just before the window closes is kept: its file, which
// waited for the changes to stop, is written when the close is accepted,
// whether the user or a signal closes the window. A refused close leaves it
// waiting.
TEST(app_conv_flow, CloseWritesTheWaitingLookFile)
{
    const struct {
        const char *name;
        bool bySignal;
    } cases[] = {{"window closed", false}, {"signal", true}};
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        QueueCase c;
        c.clip(QStringLiteral("a.lirvo"));
        c.clip(QStringLiteral("b.lirvo"));
        MainWindow w(false);
        QueueTestAccess q(w);
        w.show();
        w.addPaths({c.dir()});
        Look look;
        look.ev = 0.75;
        q.editLook(1, look);
        if (row.bySignal) {
            QTimer::singleShot(0, &w, [&w] { w.closeBySignal(); });
            QTimer::singleShot(60000, &w, [] { QCoreApplication::exit(9); });
            EXPECT_EQ(QApplication::exec(), 0);
        } else {
            EXPECT_TRUE(w.close());
        }
        EXPECT_FALSE(w.isVisible());
        const QString file = c.path(QStringLiteral("b.lirvo.look.json"));
        Look read;
        QString error;
        EXPECT_TRUE(readLookFile(file, &read, &error)) << error.toStdString();
        EXPECT_EQ(read.ev, 0.75);
        EXPECT_FALSE(QFileInfo::exists(c.path(QStringLiteral("a.lirvo.look.json"))));
    }
}

// A signal closes the window as a close the user agreed to: the converter
// ends through its cancel path and the job removes what it left, also when
// the question of an earlier close still waits; then the application quits.
TEST(app_conv_flow, SignalClosesAsAnAgreedClose)
{
    for (const bool questionWaits : {false, true}) {
        SCOPED_TRACE(questionWaits ? "question waits" : "no question");
        QueueCase c;
        MainWindow w(false);
        QueueTestAccess q(w);
        const QString out = startHeldRun(c, w, q);
        ASSERT_FALSE(out.isEmpty());

        QString question;
        QTimer signal;  // the signal comes once the question, when one is awaited, shows
        QObject::connect(&signal, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (questionWaits && !box)
                return;
            if (box)
                question = box->text();
            signal.stop();
            w.closeBySignal();
        });
        QTimer::singleShot(0, &w, [&] {
            signal.start(20);
            if (questionWaits)
                w.close();
        });
        QTimer::singleShot(60000, &w, [] { QCoreApplication::exit(9); });
        EXPECT_EQ(QApplication::exec(), 0);

        EXPECT_EQ(question, questionWaits ? QStringLiteral("A clip is being converted. Stop and close?") : QString());
        EXPECT_FALSE(w.isVisible());
        expectCancelledAndRemoved(c, q, out);
    }
}

// A second start while the window closes, waiting for its converter to
// stop: the window no longer takes files, so the start opens a window of its
// own. Before, its paths went into the closing queue and were lost, while the
// second start ended as if they had been queued.
TEST(app_conv_flow, SecondStartDuringTheCloseIsNotTaken)
{
    QueueCase c;
    MainWindow w(false);
    QueueTestAccess q(w);
    QTemporaryDir socketDir;
    const QString socketPath = socketDir.path() + QStringLiteral("/s");
    QLocalServer server;
    QString error;
    ASSERT_EQ(claimFirstInstance(&server, {}, socketPath, &error), 0) << error.toStdString();
    acceptSecondStarts(&server, &w);
    const QString out = startHeldRun(c, w, q);
    ASSERT_FALSE(out.isEmpty());

    bool tried = false;
    bool handed = false;
    QTimer::singleShot(0, &w, [&] {
        // Runs inside the close, while it waits for the converter.
        QTimer::singleShot(0, &w, [&] {
            tried = true;
            handed = handOverToFirstInstance({c.path(QStringLiteral("b.lirvo"))}, socketPath);
        });
        w.closeBySignal();
    });
    QTimer::singleShot(60000, &w, [] { QCoreApplication::exit(9); });
    EXPECT_EQ(QApplication::exec(), 0);

    EXPECT_FALSE(w.isVisible());
    ASSERT_TRUE(tried);
    EXPECT_FALSE(handed) << "the paths went to a window that was closing";
    EXPECT_EQ(q.clips().size(), 1);
    // The name is free for the start that opens its own window: the closing
    // window let go of its lock too, or that start would wait for it.
    QLocalServer next;
    EXPECT_TRUE(listenForSecondStarts(&next, socketPath, &error)) << error.toStdString();
    const int lock = open(QFile::encodeName(socketPath + QStringLiteral(".lock")).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    EXPECT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0) << "the closing window still holds the name";
    close(lock);
    expectCancelledAndRemoved(c, q, out);
}

// While a closing window waits for its converter to stop, Convert and
// Convert all stay clickable; a click then starts nothing, so that no
// converter outlives the window with its output half written.
TEST(app_conv_flow, ClickDuringTheCloseStartsNoConversion)
{
    for (const char *button : {"convertButton", "convertAllButton"}) {
        SCOPED_TRACE(button);
        QueueCase c;
        // The first run holds out against the stop request until it is
        // killed; a second run would write its output and wait.
        c.setScenario(R"({"calls": [)"
                      R"({"steps": [{"file": "{o}/{name}.mov", "text": "partial"}, {"pause": "ignore"}], "exit": 3},)"
                      R"({"steps": [{"file": "{o}/{name}.mov", "text": "partial"}, {"pause": "cancel"}], "exit": 3}]})");
        c.clip(QStringLiteral("a.lirvo"));
        c.clip(QStringLiteral("b.lirvo"));
        testAnswer = -1;
        MainWindow w(false);
        QueueTestAccess q(w);
        q.job().setKillGraceMs(1500);
        w.show();
        w.addPaths({c.dir()});
        ASSERT_EQ(q.clips().size(), 2);
        w.enqueue({0});
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(c.path(QStringLiteral("a.mov"))); }));

        bool clicked = false;
        {
            Answer yes(QMessageBox::Yes);
            // Comes a while after the question was answered, when the close
            // waits for the first converter (killed 1.5 s after the answer).
            QTimer click;
            QElapsedTimer answered;
            QObject::connect(&click, &QTimer::timeout, [&] {
                if (yes.text.isEmpty() || QApplication::activeModalWidget())
                    return;
                if (!answered.isValid())
                    answered.start();
                if (answered.elapsed() < 300)
                    return;
                click.stop();
                w.findChild<QListWidget *>()->setCurrentRow(1);
                auto *b = w.findChild<QPushButton *>(QLatin1String(button));
                clicked = b->isEnabled() && b->isVisible() && q.job().isRunning();
                b->click();
            });
            click.start(20);
            EXPECT_TRUE(w.close());
        }
        EXPECT_TRUE(clicked);
        EXPECT_FALSE(w.isVisible());
        EXPECT_FALSE(q.job().isRunning());
        EXPECT_EQ(q.running(), -1);
        EXPECT_TRUE(q.pending().isEmpty());
        EXPECT_EQ(c.calls().size(), 1);
        EXPECT_FALSE(QFileInfo::exists(c.path(QStringLiteral("b.mov"))));
    }
}

TEST(app_conv_flow, CloseOfAScreenshotRunRemovesOnlyItsOwnOutput)
{
    for (const bool existed : {false, true}) {
        QueueCase c;
        // A run writes its output; over an earlier one it has not begun yet.
        c.setScenario(existed ? kScenarioWait
                              : scenario(R"({"file": "{o}/{name}.mov", "text": "partial"}, {"pause": "cancel"})", 3));
        c.clip(QStringLiteral("a.lirvo"));
        const QString out = c.path(QStringLiteral("a.mov"));
        if (existed) {
            c.file(QStringLiteral("a.mov"), "an earlier conversion");
            const struct utimbuf old = {1000000000, 1000000000};
            ASSERT_EQ(::utime(QFile::encodeName(out).constData(), &old), 0);
        }
        MainWindow w(true);
        QueueTestAccess q(w);
        w.addPaths({c.dir()});
        w.setShot(QStringLiteral("converting"), out);
        w.enqueue({0});
        ASSERT_TRUE(waitUntil([&] { return c.calls().size() == 1; }));
        w.show();
        EXPECT_TRUE(w.close());
        EXPECT_FALSE(q.job().isRunning());
        const QString native = QDir::toNativeSeparators(out);
        if (existed) {
            EXPECT_TRUE(QFileInfo::exists(out));
            EXPECT_TRUE(c.newLog().contains(QStringLiteral("shot: output %1 NOT removed").arg(native)))
                << c.newLog().join(QLatin1Char('\n')).toStdString();
        } else {
            EXPECT_FALSE(QFileInfo::exists(out));
            EXPECT_TRUE(c.newLog().contains(QStringLiteral("shot: output %1 removed").arg(native)))
                << c.newLog().join(QLatin1Char('\n')).toStdString();
        }
    }
}
