// The conversion job against a fake converter that plays scenarios (events,
// exit codes, pauses until a signal, files left behind), and once against the
// real converter: its signals, the log lines and the files left.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTranslator>
#include <gtest/gtest.h>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>
#include <tuple>

#include "app/convert_job.h"
#include "app/gpu_info.h"
#include "app/app_log.h"
#include "tests/app/convert/convert_job_util.h"
#include "tests/app/qt_print.h"

namespace {

// Drives ConvertJob through whole runs and checks what a window would see: the progress and
// finished signals, the message, the log lines and the files left behind. JobCase supplies the
// clip, the output folder and the scenario that the fake converter plays; a test sets a scenario,
// connects its spies, starts the job and waits for finished, which finishedAt unpacks into
// Finished. Cases that need another program folder run a DISABLED_ test in a copy of this program.
// The GPU state is shared by the process, so the fixture resets it around its tests.
struct Finished {
    bool ok;
    bool cancelled;
    QString message;
    QString outPath;
};

// Bytes of the heap in use by this program.
qint64 heapInUse()
{
    // uordblks counts the blocks in the heap itself and hblkhd those that malloc maps separately.
    // Large buffers are usually mapped, so a flood kept in memory could be missed without the
    // second number.
    const struct mallinfo2 m = mallinfo2();
    return qint64(m.uordblks + m.hblkhd);
}

// The order follows the arguments of ConvertJob::finished. i must be below spy.count(), so callers
// wait for the signal first.
Finished finishedAt(const QSignalSpy &spy, int i)
{
    const QList<QVariant> a = spy.at(i);
    return {a.at(0).toBool(), a.at(1).toBool(), a.at(2).toString(), a.at(3).toString()};
}

class app_convert_job : public ::testing::Test {
protected:
    // setGpuInfo changes state of the whole process, and one test marks the GPU unusable. With
    // that left in place later runs would get --cpu from the first launch.
    void SetUp() override { setGpuInfo(GpuInfo{}); }
    void TearDown() override { setGpuInfo(GpuInfo{}); }

    // Starts the job and waits for its one finished signal.
    Finished run(ConvertJob &job, const QStringList &args)
    {
        // The spy is connected before start, so a signal sent early is not missed.
        QSignalSpy spy(&job, &ConvertJob::finished);
        EXPECT_TRUE(job.start(c.clip(), args));
        EXPECT_TRUE(waitCount(spy));
        // Delivers what is still queued, so that a second finished signal would be counted by the
        // next line.
        QCoreApplication::processEvents();
        EXPECT_EQ(spy.count(), 1);
        // Without a signal the result is an empty Finished with false flags and empty texts, so
        // the caller's checks go on without reading past the end of the list.
        return spy.isEmpty() ? Finished{} : finishedAt(spy, 0);
    }
    QStringList outArgs() const { return {QStringLiteral("-o"), c.out()}; }
    // The file that a run with outArgs() is expected to produce when the format is a movie;
    // sequence runs use the folder shot in the output folder instead.
    QString movOut() const { return c.out() + QStringLiteral("/shot.mov"); }

    JobCase c;
};

// One error event and an exit code, as a scenario.
QByteArray errorScenario(const QJsonObject &event, int exitCode)
{
    // Gives {"calls":[{"steps":[{"line":event}],"exit":code}]}. calls has one entry per launch of
    // the converter, and the steps are played in order.
    QJsonObject line{{QStringLiteral("line"), event}};
    QJsonObject entry{{QStringLiteral("steps"), QJsonArray{line}}, {QStringLiteral("exit"), exitCode}};
    return QJsonDocument(QJsonObject{{QStringLiteral("calls"), QJsonArray{entry}}}).toJson();
}

}  // namespace

// CRLF lines, a line split across two reads, a line that is no JSON, progress
// kept out of a log that is not verbose, and a done without out.
TEST_F(app_convert_job, EventsLinesAndSplits)
{
    c.setScenarioFile(QStringLiteral("events.json"));
    ConvertJob job;
    QSignalSpy progress(&job, &ConvertJob::progress);
    const Finished f = run(job, outArgs());
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.message, QString());
    EXPECT_EQ(f.outPath, movOut());  // from start, kept by the done without out
    // Two signals, although a log that is not verbose leaves the progress lines out: progress
    // reaches the window whatever the log's setting.
    ASSERT_EQ(progress.count(), 2);
    EXPECT_EQ(progress.at(0).at(0).toLongLong(), 1);
    EXPECT_EQ(progress.at(0).at(1).toLongLong(), 4);
    EXPECT_DOUBLE_EQ(progress.at(0).at(2).toDouble(), 12.5);
    EXPECT_EQ(progress.at(1).at(0).toLongLong(), 4);
    EXPECT_DOUBLE_EQ(progress.at(1).at(2).toDouble(), 30.0);

    EXPECT_EQ(c.countLog(QStringLiteral("vxconv: this is no event")), 1);
    EXPECT_EQ(c.countLog(QStringLiteral("vxconv: {\"ev\": \"note\", \"msg\": \"split note\"}")), 1);
    EXPECT_EQ(c.countLog(QStringLiteral("vxconv: {\"ev\": \"start\", \"out\": \"%1\"}").arg(movOut())), 1);
    EXPECT_EQ(c.countLog(QStringLiteral("vxconv: {\"ev\": \"done\", \"frames\": 4}")), 1);
    // Written as a comparison with logVerbose() because EventsVerboseLogsProgress runs this same
    // test in a verbose copy, where the progress line must be there.
    EXPECT_EQ(c.logHas(QStringLiteral("vxconv: {\"ev\": \"progress\"")), logVerbose());
    EXPECT_EQ(c.countLog(QStringLiteral("convert: exit 0, ok")), 1);
    EXPECT_EQ(c.countLog(QStringLiteral("convert: vxconv %1 -o %2").arg(c.clip(), c.out())), 1);
    const QList<QStringList> calls = c.calls();
    ASSERT_EQ(calls.size(), 1);
    // The clip comes first and the caller's arguments follow unchanged. A GPU retry would show up
    // as a second call.
    EXPECT_EQ(calls[0], (QStringList{c.clip(), QStringLiteral("-o"), c.out()}));
}

// The same run with the log verbose (VXCONV_LOG=verbose in a copy of this
// program): the progress lines are logged too.
TEST_F(app_convert_job, EventsVerboseLogsProgress)
{
    // In a verbose environment the plain run of EventsLinesAndSplits already covers this, and the
    // copy would add nothing.
    if (logVerbose())
        GTEST_SKIP() << "this is the verbose run itself";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VXCONV_LOG"), QStringLiteral("Verbose"));
    QString output;
    const int rc = runCopyOfSelf(c.dir() + QStringLiteral("/verbose"),
                                 {{QStringLiteral("vxconv"), converterPath(), true}},
                                 QStringLiteral("app_convert_job.EventsLinesAndSplits"), env, &output);
    EXPECT_EQ(rc, 0) << output.toStdString();
    // A filter that matches no test can also end with exit code 0, so the summary line has to
    // prove that one test ran.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

TEST_F(app_convert_job, ExitZeroWithoutDoneFails)
{
    // Exit code 0 is not enough: success needs the done event as well. The path from the start
    // event is still reported, and no movie may be left there.
    c.setScenarioFile(QStringLiteral("exit0_without_done.json"));
    ConvertJob job;
    const Finished f = run(job, outArgs());
    EXPECT_FALSE(f.ok);
    EXPECT_FALSE(f.cancelled);
    EXPECT_EQ(f.message, QStringLiteral("Converter failed (code 0)"));
    EXPECT_EQ(f.outPath, movOut());
    EXPECT_FALSE(QFileInfo::exists(movOut()));
    EXPECT_EQ(c.countLog(QStringLiteral("convert: exit 0, error ")), 1);
}

TEST(app_convert_job_texts, ErrorTable)
{
    // The codes are matched exactly, so "GPU" in capitals is as unknown as an empty code and gives
    // the internal error. For "write" the low flag selects between a full disk and a plain write
    // failure.
    struct Row {
        const char *code;
        bool low;
        const char *text;
    } rows[] = {
        {"open", false, "Could not read the RAW archive"},
        {"read", false, "Could not read the RAW archive"},
        {"not_lirvo", false, "Not a readable .lirvo clip"},
        {"lut", false, "Cannot read the LUT look.cube"},
        {"arg", false, "These settings do not fit this recording"},
        {"gpu", false, "The graphics card (GPU) failed"},
        {"output", false, "Could not create the output file"},
        {"write", false, "Could not write the file"},
        {"write", true, "Storage ran out during the conversion — the file was deleted"},
        {"nomem", false, "Not enough memory"},
        {"encoder", false, "CineForm encoder error"},
        {"cancel", false, "Conversion cancelled"},
        {"internal", false, "Internal converter error"},
        {"stab", false, "Internal converter error"},
        {"GPU", false, "Internal converter error"},
        {"", false, "Internal converter error"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(converterErrorText(QString::fromUtf8(r.code), QStringLiteral("look.cube"), r.low),
                  QString::fromUtf8(r.text));
    }
}

// The message of a whole run: the event, the arguments and the free space
// select it.
TEST_F(app_convert_job, MessagesOfRuns)
{
    // Each row is one launch. freeBytes of -1 keeps the job's own measurement of free space; 200
    // MiB counts as a full disk and 300 MiB does not, so the limit lies between them. The gpu row
    // passes --cpu because the job would otherwise launch a second time.
    struct Row {
        const char *name;
        QJsonObject event;  // empty: no event
        int exitCode;       // -1: abort()
        QStringList extra;
        qint64 freeBytes;
        const char *message;
    } rows[] = {
        {"lut with a path", {{"ev", "error"}, {"code", "lut"}, {"msg", "LUT"}}, 1,
         {"--lut", "/looks/deep/film.cube"}, -1, "Cannot read the LUT film.cube"},
        {"encoder h264", {{"ev", "error"}, {"code", "encoder"}}, 1, {"--h264"}, -1, "Video encoder error (H.264 / HEVC)"},
        {"encoder hevc", {{"ev", "error"}, {"code", "encoder"}}, 1, {"--hevc"}, -1, "Video encoder error (H.264 / HEVC)"},
        {"encoder cineform", {{"ev", "error"}, {"code", "encoder"}}, 1, {"--cineform", "444"}, -1, "CineForm encoder error"},
        {"internal", {{"ev", "error"}, {"code", "internal"}}, 1, {}, -1, "Internal converter error"},
        {"stab", {{"ev", "error"}, {"code", "stab"}, {"msg", "m"}}, 1, {}, -1, "Internal converter error"},
        {"unknown", {{"ev", "error"}, {"code", "zzz"}}, 1, {}, -1, "Internal converter error"},
        {"empty code, msg", {{"ev", "error"}, {"code", ""}, {"msg", "Own words"}}, 1, {}, -1, "Own words"},
        {"write 200 MiB", {{"ev", "error"}, {"code", "write"}}, 1, {}, qint64(200) << 20,
         "Storage ran out during the conversion — the file was deleted"},
        {"write 300 MiB", {{"ev", "error"}, {"code", "write"}}, 1, {}, qint64(300) << 20, "Could not write the file"},
        {"gpu with --cpu", {{"ev", "error"}, {"code", "gpu"}}, 1, {"--cpu"}, -1, "The graphics card (GPU) failed"},
        {"crash", {}, -1, {}, -1, "Converter crashed"},
        {"silent exit 1", {}, 1, {}, -1, "Converter failed (code 1)"},
        {"silent exit 7", {}, 7, {}, -1, "Converter failed (code 7)"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        QJsonArray steps;
        if (!r.event.isEmpty())
            steps.append(QJsonObject{{QStringLiteral("line"), r.event}});
        QJsonObject entry{{QStringLiteral("steps"), steps}};
        // A negative exit code asks the fake to abort, so the job sees a crash instead of an exit
        // code.
        if (r.exitCode < 0)
            entry.insert(QStringLiteral("abort"), true);
        else
            entry.insert(QStringLiteral("exit"), r.exitCode);
        c.setScenario(QJsonDocument(QJsonObject{{QStringLiteral("calls"), QJsonArray{entry}}}).toJson());
        ConvertJob job;
        QString askedFolder;
        if (r.freeBytes >= 0)
            job.bytesAvailable = [&askedFolder, &r](const QString &folder) {
                // The folder asked about is kept for the check below: the space that matters is
                // that of the output folder, which may be on another disk than the clip or the
                // program.
                askedFolder = folder;
                return r.freeBytes;
            };
        const Finished f = run(job, outArgs() + r.extra);
        EXPECT_FALSE(f.ok);
        EXPECT_FALSE(f.cancelled);
        EXPECT_EQ(f.message, QString::fromUtf8(r.message));
        // messageText() builds the text again on request and has to agree with the one sent in the
        // signal.
        EXPECT_EQ(job.messageText(), f.message);
        if (r.freeBytes >= 0) {
            EXPECT_EQ(askedFolder, c.out());
        }
    }
    bool crashLogged = false;
    // The number between "exit" and "(crash)" is left open; the start and the middle of the line
    // are compared.
    for (const QString &line : c.newLog())
        crashLogged |= line.startsWith(QStringLiteral("convert: exit ")) && line.contains(QStringLiteral(" (crash), error "));
    EXPECT_TRUE(crashLogged);
}

// A disk that ran full under a large movie: the converter fails to write with
// the volume full, and removing its partial movie frees that movie's size
// again (300 MiB here). The message must tell of the full disk the converter
// met; measured after the removal, the space looked ample and the user read
// "Could not write the file" (seen with a 280 MiB volume and the real
// converter failing at 279 MiB written).
TEST_F(app_convert_job, FullDiskIsToldByTheSpaceTheConverterMet)
{
    const QJsonObject start{{QStringLiteral("ev"), QStringLiteral("start")}, {QStringLiteral("out"), QStringLiteral("{o}/shot.mov")}};
    const QJsonObject error{{QStringLiteral("ev"), QStringLiteral("error")}, {QStringLiteral("code"), QStringLiteral("write")}};
    const QJsonArray steps{QJsonObject{{QStringLiteral("line"), start}},
                           QJsonObject{{QStringLiteral("file"), QStringLiteral("{o}/shot.mov")}, {QStringLiteral("text"), QStringLiteral("part")}},
                           QJsonObject{{QStringLiteral("line"), error}}};
    const QJsonObject entry{{QStringLiteral("steps"), steps}, {QStringLiteral("exit"), 1}};
    c.setScenario(QJsonDocument(QJsonObject{{QStringLiteral("calls"), QJsonArray{entry}}}).toJson());
    ConvertJob job;
    const QString movie = movOut();
    // Free space depends on the partial movie: 1 MiB while it exists, 301 MiB after its removal.
    // Asked too late, the job would see 301 MiB and report "Could not write the file", as in the
    // 300 MiB row of MessagesOfRuns.
    job.bytesAvailable = [movie](const QString &) {
        const qint64 partial = qint64(300) << 20;
        return QFileInfo::exists(movie) ? qint64(1) << 20 : (qint64(1) << 20) + partial;
    };
    const Finished f = run(job, outArgs());
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.message, QStringLiteral("Storage ran out during the conversion — the file was deleted"));
    EXPECT_EQ(job.messageText(), f.message);
    // The movie is gone at the end, so the space was measured before the removal and not instead
    // of it.
    EXPECT_FALSE(QFileInfo::exists(movie));
}

// A GPU failure: one relaunch with --cpu and one finished signal.
TEST_F(app_convert_job, GpuFailureRetriesOnceOnTheProcessor)
{
    c.setScenarioFile(QStringLiteral("gpu_then_cpu.json"));
    ConvertJob job;
    const QStringList args = outArgs() + QStringList{QStringLiteral("--ev"), QStringLiteral("0.5")};
    const Finished f = run(job, args);
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.outPath, movOut());
    const QList<QStringList> calls = c.calls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0], QStringList{c.clip()} + args);
    // The retry repeats the first command line and appends --cpu, so settings such as --ev 0.5
    // hold for the second run too.
    EXPECT_EQ(calls[1], QStringList{c.clip()} + args + QStringList{QStringLiteral("--cpu")});
    EXPECT_EQ(c.countLog(QStringLiteral("convert: GPU failed — retry on CPU (--cpu)")), 1);
    EXPECT_EQ(c.countLog(QStringLiteral("convert: exit 1, error gpu: no context")), 1);
    QFile out(movOut());
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    // Existence alone would not tell a finished movie from a part left by the failed first run.
    EXPECT_EQ(out.readAll(), QByteArray("whole"));
}

TEST_F(app_convert_job, GpuFailureTwiceEndsWithTheGpuMessage)
{
    c.setScenarioFile(QStringLiteral("gpu_twice.json"));
    ConvertJob job;
    const Finished f = run(job, outArgs());
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.message, QStringLiteral("The graphics card (GPU) failed"));
    // Two launches and no third: a GPU error from the run with --cpu is final.
    EXPECT_EQ(c.calls().size(), 2);
}

// With noise reduction asked for, the user decides whether the retry drops it.
TEST_F(app_convert_job, GpuFailureWithNoiseReductionAsksFirst)
{
    // The retry drops --nr together with its value, so "--nr 50 --hot 1" becomes "--hot 1 --cpu".
    // A --nr at the end has no value to take along. Without agreement there is no retry, and an
    // absent question function counts as a no.
    struct Row {
        const char *name;
        QStringList nr;
        int answer;  // -1: no question function
        int calls;
        QStringList retryExtra;
    } rows[] = {
        {"yes", {"--nr", "50", "--hot", "1"}, 1, 2, {"--hot", "1", "--cpu"}},
        {"no", {"--nr", "50"}, 0, 1, {}},
        {"nobody to ask", {"--nr", "50"}, -1, 1, {}},
        {"trailing --nr, yes", {"--nr"}, 1, 2, {"--cpu"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // A case of its own for each row, so that calls and log lines of earlier rows are not
        // counted.
        JobCase rc;
        rc.setScenarioFile(QStringLiteral("gpu_twice.json"));
        ConvertJob job;
        int asked = 0;
        if (r.answer >= 0)
            job.confirmWithoutNoiseReduction = [&asked, &r] {
                asked++;
                return r.answer == 1;
            };
        // The noise options are placed last because one row needs --nr as the final argument.
        const QStringList args = QStringList{QStringLiteral("--ev"), QStringLiteral("1"), QStringLiteral("-o"), rc.out()} + r.nr;
        QSignalSpy spy(&job, &ConvertJob::finished);
        ASSERT_TRUE(job.start(rc.clip(), args));
        ASSERT_TRUE(waitCount(spy));
        QCoreApplication::processEvents();
        EXPECT_EQ(spy.count(), 1);
        EXPECT_EQ(finishedAt(spy, 0).message, QStringLiteral("The graphics card (GPU) failed"));
        EXPECT_EQ(asked, r.answer >= 0 ? 1 : 0);
        const QList<QStringList> calls = rc.calls();
        ASSERT_EQ(calls.size(), r.calls);
        EXPECT_EQ(calls[0], QStringList{rc.clip()} + args);
        if (r.calls == 2) {
            EXPECT_EQ(calls[1], (QStringList{rc.clip(), QStringLiteral("--ev"), QStringLiteral("1"), QStringLiteral("-o"),
                                             rc.out()} + r.retryExtra));
        }
        EXPECT_EQ(rc.countLog(QStringLiteral("convert: without noise reduction (GPU unavailable, user agreed)")),
                  r.answer == 1 ? 1 : 0);
    }
}

// A graphics card already known unusable: --cpu from the first launch; when
// the user keeps noise reduction, no process and a posted finished.
TEST_F(app_convert_job, UnusableGpuRunsOnTheProcessorFromTheStart)
{
    GpuInfo bad;
    // probed and not usable together describe a GPU that was tested and found unfit, as opposed to
    // a plain GpuInfo, with which the other tests launch without --cpu.
    bad.usable = false;
    bad.probed = true;
    setGpuInfo(bad);
    {
        c.setScenario(R"({"calls":[{"steps":[{"line":{"ev":"done","out":"x"}}],"exit":0}]})");
        ConvertJob job;
        const Finished f = run(job, outArgs());
        EXPECT_TRUE(f.ok);
        ASSERT_EQ(c.calls().size(), 1);
        // One launch, with --cpu already in it: there is no failed GPU run before it and no retry
        // after it.
        EXPECT_EQ(c.calls()[0], QStringList{c.clip()} + outArgs() + QStringList{QStringLiteral("--cpu")});
    }
    {
        JobCase declined;
        declined.setScenarioFile(QStringLiteral("gpu_twice.json"));
        ConvertJob job;
        job.confirmWithoutNoiseReduction = [] { return false; };
        QSignalSpy spy(&job, &ConvertJob::finished);
        ASSERT_TRUE(job.start(declined.clip(), {QStringLiteral("--nr"), QStringLiteral("50"), QStringLiteral("-o"), declined.out()}));
        // finished comes through the event loop, so a caller can complete its own work after start
        // before the result arrives. start returns true here although no process is launched.
        EXPECT_EQ(spy.count(), 0);  // not before start returned
        ASSERT_TRUE(waitCount(spy));
        QCoreApplication::processEvents();
        EXPECT_EQ(spy.count(), 1);
        const Finished f = finishedAt(spy, 0);
        EXPECT_FALSE(f.ok);
        EXPECT_FALSE(f.cancelled);
        EXPECT_EQ(f.message, QStringLiteral("The graphics card (GPU) failed"));
        EXPECT_EQ(f.outPath, QString());
        EXPECT_TRUE(declined.calls().isEmpty());
        EXPECT_FALSE(declined.logHas(QStringLiteral("convert: vxconv ")));
    }
}

// Cancel sends SIGTERM; the converter's own cancel path answers with exit 3.
TEST_F(app_convert_job, CancelStopsTheConverterAndRemovesItsOutput)
{
    c.setScenarioFile(QStringLiteral("pause_cancel.json"));
    ConvertJob job;
    QSignalSpy progress(&job, &ConvertJob::progress);
    QSignalSpy spy(&job, &ConvertJob::finished);
    ASSERT_TRUE(job.start(c.clip(), outArgs()));
    // The first progress event shows that the converter is running and has made its file; a cancel
    // before that might find nothing to remove.
    ASSERT_TRUE(waitCount(progress));
    EXPECT_TRUE(QFileInfo::exists(movOut()));
    job.cancel();
    ASSERT_TRUE(waitCount(spy));
    const Finished f = finishedAt(spy, 0);
    EXPECT_FALSE(f.ok);
    EXPECT_TRUE(f.cancelled);
    EXPECT_EQ(f.message, QStringLiteral("Cancelled"));
    EXPECT_EQ(f.outPath, movOut());
    EXPECT_FALSE(QFileInfo::exists(movOut()));
    // Exit code 3 is the converter's own answer to the stop request. The missing "still running"
    // line shows that it came within the grace time and no kill was needed.
    EXPECT_EQ(c.countLog(QStringLiteral("convert: exit 3, cancelled")), 1);
    EXPECT_FALSE(c.logHas(QStringLiteral("convert: vxconv still running")));

    // After a switch to another language the stored message follows it.
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(TEST_QM_DIR "/convert_test_xx.qm")));
    QCoreApplication::installTranslator(&translator);
    // messageText() translates when it is called, whereas the message in the signal stays in the
    // language of its moment.
    EXPECT_EQ(job.messageText(), QStringLiteral("Abgebrochen"));
    // The translator is a local object, and the later tests compare English texts.
    QCoreApplication::removeTranslator(&translator);
    EXPECT_EQ(job.messageText(), QStringLiteral("Cancelled"));
    job.cancel();  // nothing runs: no effect
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 1);
}

// A converter that ignores SIGTERM is killed after the grace time.
TEST_F(app_convert_job, CancelKillsAConverterThatIgnoresTheStop)
{
    c.setScenarioFile(QStringLiteral("pause_ignore.json"));
    ConvertJob job;
    // Shortens the wait before the kill to 200 ms; the number appears again in the expected log
    // line.
    job.setKillGraceMs(200);
    QSignalSpy progress(&job, &ConvertJob::progress);
    QSignalSpy spy(&job, &ConvertJob::finished);
    ASSERT_TRUE(job.start(c.clip(), outArgs()));
    ASSERT_TRUE(waitCount(progress));
    job.cancel();
    ASSERT_TRUE(waitCount(spy));
    const Finished f = finishedAt(spy, 0);
    EXPECT_FALSE(f.ok);
    // The user's cancel takes precedence over the way the process ended: a kill is not reported as
    // a crash.
    EXPECT_TRUE(f.cancelled);
    EXPECT_EQ(f.message, QStringLiteral("Cancelled"));
    // A killed converter cannot clean up, so the job has to remove the movie itself.
    EXPECT_FALSE(QFileInfo::exists(movOut()));
    EXPECT_EQ(c.countLog(QStringLiteral("convert: vxconv still running 200 ms after the stop request, killed")), 1);
    EXPECT_TRUE(c.logHas(QStringLiteral("convert: exit ")));
}

// A CinemaDNG sequence folder keeps its earlier export whatever the run does;
// the hidden folder of a killed export is removed, another sequence's kept.
TEST_F(app_convert_job, CancelledSequenceLeavesItsFolderAsItWas)
{
    const QString seq = c.out() + QStringLiteral("/shot");
    // Both scenarios share one output folder, and each has to end with the same listing: the
    // user's two files, the foreign hidden folder and nothing else.
    for (const char *scenario : {"cdng_cancel.json", "cdng_killed.json"}) {
        SCOPED_TRACE(scenario);
        ASSERT_TRUE(QDir().mkpath(seq));
        // Has the form of a hidden export folder but belongs to a sequence named other, so a
        // removal by the suffix alone would take it wrongly.
        ASSERT_TRUE(QDir().mkpath(c.out() + QStringLiteral("/.other.partial-Zz99Yy")));
        {
            QFile notes(seq + QStringLiteral("/notes.txt"));
            ASSERT_TRUE(notes.open(QIODevice::WriteOnly | QIODevice::Truncate));
            notes.write("kept by the user\n");
            QFile dng(seq + QStringLiteral("/shot_000000.dng"));
            ASSERT_TRUE(dng.open(QIODevice::WriteOnly | QIODevice::Truncate));
            dng.write(QByteArray(4096, '\x5a'));
        }
        // Hashes taken before the run show that the contents did not change; the presence of the
        // files alone would not.
        const QString notesSum = sha256(seq + QStringLiteral("/notes.txt"));
        const QString dngSum = sha256(seq + QStringLiteral("/shot_000000.dng"));
        c.setScenarioFile(QString::fromLatin1(scenario));
        ConvertJob job;
        job.setKillGraceMs(200);
        QSignalSpy progress(&job, &ConvertJob::progress);
        QSignalSpy spy(&job, &ConvertJob::finished);
        ASSERT_TRUE(job.start(c.clip(), outArgs() + QStringList{QStringLiteral("--cdng")}));
        ASSERT_TRUE(waitCount(progress));
        job.cancel();
        ASSERT_TRUE(waitCount(spy));
        EXPECT_TRUE(finishedAt(spy, 0).cancelled);
        EXPECT_EQ(finishedAt(spy, 0).outPath, seq);
        EXPECT_EQ(sha256(seq + QStringLiteral("/notes.txt")), notesSum);
        EXPECT_EQ(sha256(seq + QStringLiteral("/shot_000000.dng")), dngSum);
        // Hidden entries are listed too, because the temporary folder's name begins with a dot and
        // a plain listing would miss it.
        EXPECT_EQ(QDir(seq).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{QStringLiteral("notes.txt"), QStringLiteral("shot_000000.dng")}));
        EXPECT_EQ(QDir(c.out()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{QStringLiteral(".other.partial-Zz99Yy"), QStringLiteral("shot")}));
    }
}

// The hidden folder of a killed export is found where the converter makes
// it: under a name cut to fit one file name, and inside the sequence folder
// (which the converter chooses when that lies on another file system).
TEST_F(app_convert_job, KilledSequenceHiddenFolderUnderACutNameOrInside)
{
    QString longName;
    for (int k = 0; k < 120; k++)
        longName += QChar(0xE9);  // two bytes each in UTF-8: the cut falls inside one
    longName += QStringLiteral("abcde");
    // 120 letters of two bytes and 5 of one make 245. With a leading dot and a suffix like
    // ".partial-Zz99Yy" (15 bytes) that is 261, over the usual limit of 255 for a file name. 239
    // bytes remain for the name itself, which is in the middle of the 120th two-byte letter.
    ASSERT_EQ(longName.toUtf8().size(), 245);
    const struct Row {
        const char *scenario;
        QString name;
    } rows[] = {
        {"cdng_killed_cut.json", longName},
        {"cdng_killed_inside.json", QStringLiteral("shot")},
        {"cdng_killed_inside.json", longName},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.scenario) + " " + std::to_string(row.name.size()));
        const QString seq = c.out() + QLatin1Char('/') + row.name;
        ASSERT_TRUE(QDir().mkpath(seq));
        {
            QFile notes(seq + QStringLiteral("/notes.txt"));
            ASSERT_TRUE(notes.open(QIODevice::WriteOnly | QIODevice::Truncate));
            notes.write("kept by the user\n");
        }
        c.setScenarioFile(QString::fromLatin1(row.scenario));
        ConvertJob job;
        job.setKillGraceMs(200);
        QSignalSpy progress(&job, &ConvertJob::progress);
        QSignalSpy spy(&job, &ConvertJob::finished);
        // --name gives the sequence the name of the folder prepared above, so the run meets an
        // existing folder with the user's notes in it.
        ASSERT_TRUE(job.start(c.clip(), outArgs() + QStringList{QStringLiteral("--cdng"), QStringLiteral("--name"), row.name}));
        ASSERT_TRUE(waitCount(progress));
        job.cancel();
        ASSERT_TRUE(waitCount(spy));
        EXPECT_TRUE(finishedAt(spy, 0).cancelled);
        EXPECT_EQ(QDir(seq).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("notes.txt")});
        EXPECT_EQ(QDir(c.out()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{row.name});
        // The listing above expects one entry in the output folder, so this row's folder must be
        // gone before the next row.
        ASSERT_TRUE(QDir(seq).removeRecursively());
    }
}

// A failed run removes only what the job itself would have written.
TEST_F(app_convert_job, FailedRunRemovesOnlyItsOwnOutput)
{
    // The rule behind the rows: a file directly in the output folder is removed under the name the
    // converter reported, or under the expected name when it reported none. Deeper or outside
    // paths, folders and the clip itself stay, because the reported path comes from the
    // converter's output and may name anything.
    struct Row {
        const char *name;
        const char *reported;  // {o} and {clip} filled in; empty: no start event
        const char *made;      // the file the fake makes; empty: none
        bool removed;
    } rows[] = {
        {"expected output", "{o}/shot.mov", "{o}/shot.mov", true},
        {"other name in the output folder", "{o}/other.mov", "{o}/other.mov", true},
        {"nothing reported, expected made", "", "{o}/shot.mov", true},
        {"one folder deeper", "{o}/sub/x.mov", "{o}/sub/x.mov", false},
        {"outside the output folder", "{d}/elsewhere.mov", "{d}/elsewhere.mov", false},
        {"the clip", "{clip}", "", false},
        {"the output folder", "{o}", "", false},
        {"above the output folder", "{o}/..", "", false},
        {"a folder inside", "{o}/made", "{o}/made/x.mov", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        JobCase rc;
        // Here the test fills in the placeholders itself, since it needs the real paths for its
        // own checks as well.
        auto fill = [&rc](QString s) {
            s.replace(QStringLiteral("{o}"), rc.out());
            s.replace(QStringLiteral("{clip}"), rc.clip());
            s.replace(QStringLiteral("{d}"), rc.dir());
            return s;
        };
        const QString reported = fill(QString::fromUtf8(r.reported));
        const QString made = fill(QString::fromUtf8(r.made));
        QJsonArray steps;
        if (!reported.isEmpty())
            steps.append(QJsonObject{{QStringLiteral("line"), QJsonObject{{QStringLiteral("ev"), QStringLiteral("start")},
                                                                          {QStringLiteral("out"), reported}}}});
        if (!made.isEmpty())
            steps.append(QJsonObject{{QStringLiteral("file"), made}});
        steps.append(QJsonObject{{QStringLiteral("line"), QJsonObject{{QStringLiteral("ev"), QStringLiteral("error")},
                                                                      {QStringLiteral("code"), QStringLiteral("write")}}}});
        QJsonObject entry{{QStringLiteral("steps"), steps}, {QStringLiteral("exit"), 1}};
        rc.setScenario(QJsonDocument(QJsonObject{{QStringLiteral("calls"), QJsonArray{entry}}}).toJson());
        ConvertJob job;
        QSignalSpy spy(&job, &ConvertJob::finished);
        ASSERT_TRUE(job.start(rc.clip(), {QStringLiteral("-o"), rc.out()}));
        ASSERT_TRUE(waitCount(spy));
        EXPECT_FALSE(finishedAt(spy, 0).ok);
        // With no start event the file made is the one under the expected name, so that is the
        // path to look for.
        const QString target = reported.isEmpty() ? made : reported;
        // For "a folder inside" the target is the folder made, which exists because x.mov was put
        // into it.
        EXPECT_EQ(QFileInfo::exists(target), !r.removed);
        EXPECT_TRUE(QFileInfo::exists(rc.clip()));
        EXPECT_TRUE(QFileInfo(rc.out()).isDir());
        // A refusal is logged once, with the path as the converter gave it; a removal leaves no
        // such line.
        EXPECT_EQ(rc.countLog(QStringLiteral("convert: output %1 not removed").arg(target)), r.removed ? 0 : 1);
    }
}

// The converter gives a movie its name only when it is finished, so a run
// that fails leaves an earlier movie under that name, which the job keeps;
// the temporary movie a killed converter named at its start is removed,
// other files of a like name stay (also the user's, written during the run).
TEST_F(app_convert_job, FailedRunKeepsTheEarlierMovie)
{
    struct Row {
        const char *name;
        bool killed;
    } rows[] = {{"error", false}, {"killed", true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        JobCase rc;
        const QString movie = rc.out() + QStringLiteral("/shot.mov");
        // Near misses that a loose pattern would catch: another movie's name, a suffix of four
        // characters and one of seven, where a temporary name has six as in ".Xy34Zw".
        const QStringList others{QStringLiteral("other.mov.Ab12Cd"), QStringLiteral("shot.mov.keep"),
                                 QStringLiteral("shot.mov.Ab12Cd7")};
        // The user's own files named like a temporary movie, written since
        // the run began (a copy of the earlier movie made during the run).
        const QStringList users{QStringLiteral("shot.mov.backup"), QStringLiteral("shot.mov.Qw78Er")};
        // Both suffixes have six characters, so by their form these files cannot be told from
        // temporary movies. What sets the converter's file apart is that the start event names it
        // in tmp.
        for (const QString &name : users) {
            QFile f(rc.out() + QLatin1Char('/') + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("the user's");
        }
        for (const QString &name : QStringList{QStringLiteral("shot.mov")} + others) {
            QFile f(rc.out() + QLatin1Char('/') + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QByteArray(4096, '\x5a'));
            // The buffered bytes are written by close, which would set the time to now again. So
            // the file is closed first and reopened, without truncating, just to set its time one
            // hour back.
            f.close();
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        }
        const QString sum = sha256(movie);
        // Another run's temporary movie of the same name, written since this
        // run began and still locked by that run.
        const QString busy = movie + QStringLiteral(".Lk56Mn");
        {
            QFile f(busy);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("another run");
            ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(3600), QFileDevice::FileModificationTime));
        }
        // flock belongs to this open descriptor, so the lock lasts until the close at the end of
        // the row. O_CLOEXEC keeps the converter from inheriting the descriptor and with it the
        // lock.
        const int busyFd = ::open(QFile::encodeName(busy).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(busyFd, 0);
        ASSERT_EQ(::flock(busyFd, LOCK_EX), 0);
        QJsonArray steps{
            QJsonObject{{QStringLiteral("line"), QJsonObject{{QStringLiteral("ev"), QStringLiteral("start")},
                                                             {QStringLiteral("out"), movie},
                                                             {QStringLiteral("tmp"), movie + QStringLiteral(".Xy34Zw")}}}},
            QJsonObject{{QStringLiteral("file"), movie + QStringLiteral(".Xy34Zw")}}};
        QJsonObject entry{{QStringLiteral("steps"), steps}, {QStringLiteral("exit"), 1}};
        if (r.killed) {
            // abort takes the place of an error event: the converter gets no chance to report or
            // to clean up.
            entry.insert(QStringLiteral("abort"), true);
        } else {
            steps.append(QJsonObject{{QStringLiteral("line"), QJsonObject{{QStringLiteral("ev"), QStringLiteral("error")},
                                                                          {QStringLiteral("code"), QStringLiteral("write")}}}});
            // entry holds a copy of the array as it was, so the lengthened one has to be inserted
            // again.
            entry.insert(QStringLiteral("steps"), steps);
        }
        rc.setScenario(QJsonDocument(QJsonObject{{QStringLiteral("calls"), QJsonArray{entry}}}).toJson());
        ConvertJob job;
        QSignalSpy spy(&job, &ConvertJob::finished);
        ASSERT_TRUE(job.start(rc.clip(), {QStringLiteral("-o"), rc.out()}));
        ASSERT_TRUE(waitCount(spy));
        EXPECT_FALSE(finishedAt(spy, 0).ok);
        // The start event names the earlier movie as its output, yet the job must leave it: with a
        // tmp name given, nothing of this run lies under the movie's name.
        EXPECT_EQ(sha256(movie), sum);
        // The converter removes its temporary movie itself unless it was killed.
        EXPECT_EQ(QFileInfo::exists(movie + QStringLiteral(".Xy34Zw")), !r.killed);
        for (const QString &name : others + users)
            EXPECT_TRUE(QFileInfo::exists(rc.out() + QLatin1Char('/') + name)) << qPrintable(name);
        EXPECT_TRUE(QFileInfo::exists(busy));
        ::close(busyFd);
    }
}

// A converter that writes into a temporary file it names at its start puts
// nothing under the movie's name before it is done: a movie another run
// finished there during a failed, killed or cancelled run stays.
TEST_F(app_convert_job, FailedRunKeepsAMovieAnotherRunFinished)
{
    const char *rows[] = {"error", "killed", "cancelled"};
    for (const char *row : rows) {
        SCOPED_TRACE(row);
        const QString kind = QString::fromLatin1(row);
        JobCase rc;
        const QString movie = rc.out() + QStringLiteral("/shot.mov");
        // The last of these steps plays the other run: it puts a finished movie under the name
        // that the start event announced, after this run's own temporary file.
        QJsonArray steps{
            QJsonObject{{QStringLiteral("line"), QJsonObject{{QStringLiteral("ev"), QStringLiteral("start")},
                                                             {QStringLiteral("out"), movie},
                                                             {QStringLiteral("tmp"), movie + QStringLiteral(".Xy34Zw")}}}},
            QJsonObject{{QStringLiteral("file"), movie + QStringLiteral(".Xy34Zw")}},
            QJsonObject{{QStringLiteral("file"), movie}, {QStringLiteral("text"), QStringLiteral("another run's movie")}}};
        QJsonObject entry{{QStringLiteral("exit"), 1}};
        if (kind == QLatin1String("killed"))
            entry.insert(QStringLiteral("abort"), true);
        else if (kind == QLatin1String("cancelled"))
            steps.append(QJsonObject{{QStringLiteral("pause"), QStringLiteral("cancel")}});
        else
            steps.append(QJsonObject{{QStringLiteral("line"), QJsonObject{{QStringLiteral("ev"), QStringLiteral("error")},
                                                                          {QStringLiteral("code"), QStringLiteral("write")}}}});
        // Inserted after the branches, since the entry copies the array at that point.
        entry.insert(QStringLiteral("steps"), steps);
        rc.setScenario(QJsonDocument(QJsonObject{{QStringLiteral("calls"), QJsonArray{entry}}}).toJson());
        ConvertJob job;
        QSignalSpy spy(&job, &ConvertJob::finished);
        ASSERT_TRUE(job.start(rc.clip(), {QStringLiteral("-o"), rc.out()}));
        if (kind == QLatin1String("cancelled")) {
            // Cancelled once the movie of the other run is there.
            for (int i = 0; i < 6000 && !QFileInfo::exists(movie); i++) {
                // The loop waits up to 6000 times 10 ms, one minute. Events are processed
                // meanwhile so that the job can go on reading the converter's output.
                QCoreApplication::processEvents();
                ::usleep(10000);
            }
            job.cancel();
        }
        ASSERT_TRUE(waitCount(spy));
        EXPECT_FALSE(finishedAt(spy, 0).ok);
        QFile f(movie);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        // The content is compared because the file must be the other run's movie and not merely a
        // file of that name.
        EXPECT_EQ(f.readAll(), QByteArray("another run's movie"));
    }
}

// An older file at the expected path, not reported by the converter, stays.
TEST_F(app_convert_job, FailedRunKeepsAnOlderExpectedOutput)
{
    {
        QFile old(movOut());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("last week's export");
        // Written out before the time is set; bytes flushed later, at the close, would move the
        // time to now.
        old.flush();
        ASSERT_TRUE(old.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    // There is no start event, so the job has just the expected path to go by. An hour-old file
    // there was not made by this run, whereas the fresh one in "nothing reported, expected made"
    // is removed.
    c.setScenario(errorScenario(QJsonObject{{QStringLiteral("ev"), QStringLiteral("error")},
                                            {QStringLiteral("code"), QStringLiteral("arg")}},
                                1));
    ConvertJob job;
    const Finished f = run(job, outArgs());
    EXPECT_EQ(f.message, QStringLiteral("These settings do not fit this recording"));
    EXPECT_TRUE(QFileInfo::exists(movOut()));
}

// Damaged output: an endless line, bytes that are not UTF-8, numbers as
// strings and far outside any frame count.
TEST_F(app_convert_job, DamagedOutputIsSurvived)
{
    {
        c.setScenarioFile(QStringLiteral("flood.json"));
        ConvertJob job;
        QSignalSpy progress(&job, &ConvertJob::progress);
        const Finished f = run(job, outArgs());
        EXPECT_TRUE(f.ok);
        EXPECT_EQ(f.outPath, movOut());
        // The dropped line must not take other events with it: one progress event still arrives,
        // and the run ends well.
        EXPECT_EQ(progress.count(), 1);
        EXPECT_EQ(c.countLog(QStringLiteral("convert: converter output line over 1 MiB dropped")), 1);
    }
    {
        JobCase odd;
        odd.setScenarioFile(QStringLiteral("odd_values.json"));
        ConvertJob job;
        QSignalSpy progress(&job, &ConvertJob::progress);
        QSignalSpy spy(&job, &ConvertJob::finished);
        ASSERT_TRUE(job.start(odd.clip(), {QStringLiteral("-o"), odd.out()}));
        ASSERT_TRUE(waitCount(spy));
        EXPECT_TRUE(finishedAt(spy, 0).ok);
        EXPECT_EQ(finishedAt(spy, 0).outPath, QString());  // "out" was a number
        // Frame counts are limited to 2 to the power 62, about 4.6e18, so a value far beyond that
        // comes out as this number.
        const qint64 top = qint64(1) << 62;
        QList<std::tuple<qint64, qint64>> counts;
        for (const QList<QVariant> &p : progress) {
            counts.append({p.at(0).toLongLong(), p.at(1).toLongLong()});
            EXPECT_TRUE(std::isfinite(p.at(2).toDouble()));
        }
        // The damaged events checked here are the last three, so they are found by counting from
        // the end, whatever comes before.
        ASSERT_GE(counts.size(), 3);
        const qsizetype n = counts.size();
        EXPECT_EQ(counts[n - 3], std::make_tuple(qint64(0), qint64(0)));  // numbers as strings
        EXPECT_EQ(counts[n - 2], std::make_tuple(top, qint64(0)));
        EXPECT_EQ(std::get<0>(counts[n - 1]), 0);
        EXPECT_EQ(std::get<1>(counts[n - 1]), qint64(9.9e18) > top ? top : qint64(9.9e18));
    }
}

// A converter that floods its outputs while it runs leaves the window no
// more than one line's worth of memory: what it writes to standard error is
// never kept, and an endless line on standard output is dropped as it comes.
// Measured once the flood is written and the converter reports progress.
TEST_F(app_convert_job, FloodingConverterDoesNotFillMemory)
{
    constexpr int kFloodBytes = 64 << 20;
    // An eighth of the flood. It leaves room for one line of up to 1 MiB and for what the job and
    // the process need themselves.
    constexpr qint64 kAllowedGrowth = 8 << 20;
    // Ends the flood's line, so that the progress event after it starts a line of its own and can
    // be parsed.
    const QJsonObject endOfLine{{QStringLiteral("line"), QString()}};
    struct Case {
        const char *name;
        QJsonArray flood;
    };
    const Case cases[] = {
        {"standard error", {QJsonObject{{QStringLiteral("stderr"), kFloodBytes}}}},
        {"one endless line on standard output", {QJsonObject{{QStringLiteral("bytes"), kFloodBytes}}, endOfLine}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        JobCase flood;
        QJsonArray steps = k.flood;
        steps.append(QJsonObject{{QStringLiteral("progress"), 1}});
        // The pause keeps the converter alive while the heap is measured, and the cancel
        // afterwards ends it.
        steps.append(QJsonObject{{QStringLiteral("pause"), QStringLiteral("cancel")}});
        flood.setScenario(QJsonDocument(QJsonObject{{QStringLiteral("calls"),
                                                     QJsonArray{QJsonObject{{QStringLiteral("steps"), steps}}}}})
                              .toJson());
        ConvertJob job;
        QSignalSpy progress(&job, &ConvertJob::progress);
        QSignalSpy spy(&job, &ConvertJob::finished);
        // Taken once the job and the spies exist, so the growth is that of the run.
        const qint64 before = heapInUse();
        ASSERT_TRUE(job.start(flood.clip(), {QStringLiteral("-o"), flood.out()}));
        ASSERT_TRUE(waitCount(progress));
        const qint64 grown = heapInUse() - before;
        EXPECT_LT(grown, kAllowedGrowth) << "bytes kept after a flood of " << kFloodBytes;
        job.cancel();
        ASSERT_TRUE(waitCount(spy));
        EXPECT_TRUE(finishedAt(spy, 0).cancelled);
        EXPECT_EQ(finishedAt(spy, 0).message, QStringLiteral("Cancelled"));
    }
}

// Nothing beside the program, or a converter that cannot be executed: start
// is false and no signal follows. Runs in a copy of this program elsewhere.
TEST_F(app_convert_job, MissingOrUnrunnableConverter)
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString output;
    // The DISABLED_ prefix keeps these tests out of a normal run, where a converter is found
    // beside the program; their expectations hold in the copy's folder.
    EXPECT_EQ(runCopyOfSelf(c.dir() + QStringLiteral("/none"), {}, QStringLiteral("app_convert_job_alone.DISABLED_NoConverter"),
                            env, &output),
              0)
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    // The false flag leaves the copied converter without execute permission.
    EXPECT_EQ(runCopyOfSelf(c.dir() + QStringLiteral("/noexec"), {{QStringLiteral("vxconv"), converterPath(), false}},
                            QStringLiteral("app_convert_job_alone.DISABLED_ConverterNotExecutable"), env, &output),
              0)
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

TEST(app_convert_job_alone, DISABLED_NoConverter)
{
    JobCase c;
    EXPECT_EQ(converterPath(), QString());
    ConvertJob job;
    QSignalSpy spy(&job, &ConvertJob::finished);
    EXPECT_FALSE(job.start(c.clip(), {QStringLiteral("-o"), c.out()}));
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 0);
    // With no converter found there is no launch to log, unlike the case below, where the launch
    // is tried and fails.
    EXPECT_TRUE(c.newLog().isEmpty());
}

TEST(app_convert_job_alone, DISABLED_ConverterNotExecutable)
{
    JobCase c;
    // The path is found although the file cannot be executed, so the failure shows up when start
    // launches it.
    EXPECT_EQ(converterPath(), QCoreApplication::applicationDirPath() + QStringLiteral("/vxconv"));
    ConvertJob job;
    QSignalSpy spy(&job, &ConvertJob::finished);
    EXPECT_FALSE(job.start(c.clip(), {QStringLiteral("-o"), c.out()}));
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(c.logHas(QStringLiteral("convert: vxconv did not start: "))) << c.newLog().join('\n').toStdString();
    EXPECT_TRUE(c.calls().isEmpty());
}

namespace {

// Runs a command through the shell and returns its standard output; the exit
// code goes to *rc.
QString shell(const QString &command, int *rc)
{
    QProcess p;
    // Error output is merged in, so the returned text can hold the reason when a command fails.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
        *rc = -1;
        return QString();
    }
    *rc = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll());
}

// Returns an empty string on success and the tool's error output otherwise; its standard output is
// discarded. The path stands in single quotes for the shell, so it must not contain one.
QString makeClip(const QString &path, const QString &options)
{
    int rc = 0;
    const QString out = shell(QStringLiteral(MKLIRVO_BUILT " ") + options + QStringLiteral(" --no-manifest '") + path +
                                  QStringLiteral("' >/dev/null"),
                              &rc);
    return rc == 0 ? QString() : out;
}

// The processes whose parent is this one (from /proc).
QList<qint64> childProcesses()
{
    QList<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &e : entries) {
        bool number = false;
        const qint64 pid = e.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/") + e + QStringLiteral("/stat"));
        // A process can end between the listing and this open, so a file that is gone is passed
        // over.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and brackets.
        const QByteArray text = stat.readAll();
        // For "42 (a b) S 7 1" the text after the last bracket and a blank is "S 7 1", so entry 0
        // is the state and entry 1 the parent.
        const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest.at(1).toLongLong() == QCoreApplication::applicationPid())
            pids << pid;
    }
    return pids;
}

}  // namespace

// The real converter, copied beside a copy of this program.
TEST(app_convert_job_real, CinemaDngExportAndCancel)
{
    QTemporaryDir tmp;
    QString output;
    // The copy runs with the real converter beside it, because the job looks for vxconv in its own
    // program's folder.
    const int rc = runCopyOfSelf(tmp.path() + QStringLiteral("/real"), {{QStringLiteral("vxconv"), QStringLiteral(VXCONV_BUILT), true}},
                                 QStringLiteral("app_convert_job_alone.DISABLED_RealConverter"),
                                 QProcessEnvironment::systemEnvironment(), &output);
    EXPECT_EQ(rc, 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

TEST(app_convert_job_alone, DISABLED_RealConverter)
{
    JobCase c;
    ASSERT_EQ(converterPath(), QCoreApplication::applicationDirPath() + QStringLiteral("/vxconv"));
    const QString clip = c.dir() + QStringLiteral("/clips/frames.lirvo");
    ASSERT_EQ(makeClip(clip, QStringLiteral("--preset frames --frames 6")), QString());
    {
        ConvertJob job;
        QSignalSpy spy(&job, &ConvertJob::finished);
        ASSERT_TRUE(job.start(clip, {QStringLiteral("-o"), c.out(), QStringLiteral("--cdng")}));
        ASSERT_TRUE(waitCount(spy));
        const Finished f = finishedAt(spy, 0);
        EXPECT_TRUE(f.ok) << f.message.toStdString() << "\n" << c.newLog().join('\n').toStdString();
        EXPECT_EQ(f.message, QString());
        EXPECT_EQ(QDir::cleanPath(f.outPath), c.out() + QStringLiteral("/frames"));
        // QDir's name filters ignore case here, so files ending in .dng match too.
        const QStringList dngs = QDir(f.outPath).entryList({QStringLiteral("*.DNG")}, QDir::Files, QDir::Name);
        ASSERT_EQ(dngs.size(), 6);
        int erc = 0;
        const QString v = shell(QStringLiteral("exiftool -validate -warning -a '") + f.outPath + QLatin1Char('/') +
                                    dngs.first() + QStringLiteral("' 2>&1"),
                                &erc);
        // The word shows that exiftool ran and judged the file; a shell message about a missing
        // tool could otherwise pass the check for "Error".
        EXPECT_TRUE(v.contains(QStringLiteral("Validate"))) << v.toStdString();
        EXPECT_FALSE(v.contains(QStringLiteral("Error"))) << v.toStdString();
        EXPECT_EQ(c.countLog(QStringLiteral("convert: exit 0, ok")), 1);
    }
    {
        // A 300-frame export, stopped (SIGSTOP) at its first progress event so
        // that the cancel lands mid-run however loaded the machine is.
        const QString big = c.dir() + QStringLiteral("/clips/long.lirvo");
        ASSERT_EQ(makeClip(big, QStringLiteral("--preset frames --frames 300 --size 640x360")), QString());
        const QString seq = c.out() + QStringLiteral("/long");
        ASSERT_TRUE(QDir().mkpath(seq));
        {
            QFile notes(seq + QStringLiteral("/notes.txt"));
            ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
            notes.write("shot notes\n");
        }
        const QString notesSum = sha256(seq + QStringLiteral("/notes.txt"));
        ConvertJob job;
        QSignalSpy spy(&job, &ConvertJob::finished);
        qint64 pid = 0;
        bool stopped = false;
        QObject context;
        QObject::connect(&job, &ConvertJob::progress, &context, [&](qint64, qint64, double) {
            // Progress events that were already on their way can arrive after the cancel; the flag
            // keeps them from starting it again.
            if (stopped)
                return;
            stopped = true;
            const QList<qint64> children = childProcesses();
            // One child means that pid is the converter's. A failed assertion returns from this
            // lambda alone, and the test itself goes on to wait for finished.
            ASSERT_EQ(children.size(), 1);
            pid = children.first();
            ::kill(pid_t(pid), SIGSTOP);
            // The stop request reaches a stopped process but is acted on after SIGCONT, so the
            // converter cannot finish its frames between the two.
            job.cancel();
            ::kill(pid_t(pid), SIGCONT);
        });
        ASSERT_TRUE(job.start(big, {QStringLiteral("-o"), c.out(), QStringLiteral("--cdng")}));
        ASSERT_TRUE(waitCount(spy));
        const Finished f = finishedAt(spy, 0);
        EXPECT_TRUE(stopped);
        EXPECT_FALSE(f.ok);
        EXPECT_TRUE(f.cancelled);
        EXPECT_EQ(f.message, QStringLiteral("Cancelled"));
        EXPECT_EQ(c.countLog(QStringLiteral("convert: exit 3, cancelled")), 1) << c.newLog().join('\n').toStdString();
        bool cancelEvent = false;
        for (const QString &line : c.newLog())
            if (line.startsWith(QStringLiteral("vxconv: "))) {
                // The prefix "vxconv: " has 8 characters, and what follows is the event as the
                // converter wrote it.
                const QJsonObject ev = QJsonDocument::fromJson(line.mid(8).toUtf8()).object();
                cancelEvent |= ev.value(QStringLiteral("ev")) == QStringLiteral("error") &&
                               ev.value(QStringLiteral("code")) == QStringLiteral("cancel");
            }
        EXPECT_TRUE(cancelEvent);
        EXPECT_EQ(QDir(seq).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("notes.txt")});
        EXPECT_EQ(sha256(seq + QStringLiteral("/notes.txt")), notesSum);
        // frames is left from the first export. No hidden folder of the cancelled one remains
        // beside it.
        EXPECT_EQ(QDir(c.out()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{QStringLiteral("frames"), QStringLiteral("long")}));
    }
}
