// The application log: rotation over three runs, the verbose switch, Qt's
// messages, whole lines from many threads, the system report and its display
// adapters, and folders where no log can be written.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/app/app_test_files.h"
#include "tests/app/qt_print.h"
#include <unistd.h>

#include "app/app_log.h"
#include "app/sys_report.h"

namespace {

// Checks the log mainly from outside the process. runChild starts app_log_child from the test
// program's own folder with a controlled environment, and ChildRun brings back its exit code, its
// output and the log path it printed; the tests then compare the log file's lines, with logTexts
// cutting off the time stamps. Settings, display adapters and the state before a log is opened are
// checked in this process instead, with environment variables and a sysfs tree built from FakeCard
// rows. Folders are temporary, so the tests do not share a log.
struct ChildRun {
    // Stays -1 when the child does not start, runs into the time limit or crashes, so a comparison
    // with 0 covers these failures too.
    int exitCode = -1;
    QString out;      // standard output
    QString logPath;  // what the child reported as its log ("" without one)
};

// Runs app_log_child with the given arguments and environment changes
// ("NAME=value" sets, "-NAME" removes).
ChildRun runChild(const QStringList &args, const QStringList &env)
{
    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    pe.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // These could change the child's log folder, its verbosity or its remote-desktop line if the
    // calling shell had them set. They go before env is applied, so a row can still set one of
    // them.
    for (const char *name : {"VXCONV_LOG", "VXCONV_LOG_DIR", "QT_LOGGING_RULES", "SSH_CONNECTION", "XRDP_SESSION"})
        pe.remove(QLatin1String(name));
    // A value may itself hold '=': section 0 is the name and everything from section 1 on is the
    // value, so "A=b=c" sets A to "b=c".
    for (const QString &e : env) {
        if (e.startsWith(QLatin1Char('-')))
            pe.remove(e.mid(1));
        else
            pe.insert(e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1));
    }
    QProcess p;
    p.setProcessEnvironment(pe);
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/app_log_child"), args);
    ChildRun r;
    // False after 60 seconds or when the program could not be started. The defaults are returned
    // then, and QProcess kills a child that still runs when p is destroyed.
    if (!p.waitForFinished(60000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    for (const QString &line : r.out.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("log ")))
            r.logPath = line.mid(4);
    return r;
}

// The log's lines without their time stamps.
QStringList logTexts(const QString &path)
{
    QStringList texts;
    // The stamp is 13 characters with its blank: "12:34:56.789 run 3" becomes "run 3". A shorter
    // line becomes empty.
    for (const QString &line : readLines(path))
        texts << line.mid(13);
    return texts;
}

// Two digits three times with colons, a dot, three digits and a blank: 8 + 1 + 3 + 1 = 13
// characters, the number that the mid(13) calls cut off. A change of the stamp's form has to
// change both.
const QRegularExpression kStamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));

}  // namespace

TEST(app_log, ThreeRunsRotateAndMissingFolderIsCreated)
{
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QStringLiteral("/not/yet/there");
    for (int run = 1; run <= 3; run++) {
        const ChildRun r = runChild({QStringLiteral("run"), QStringLiteral("run %1").arg(run)},
                                    {QStringLiteral("VXCONV_LOG_DIR=") + dir});
        ASSERT_EQ(r.exitCode, 0) << r.out.toStdString();
        EXPECT_EQ(r.logPath, dir + QStringLiteral("/log.txt"));
    }
    // After the third run log.txt holds run 3 and log.prev.txt holds run 2. Run 1 is gone, because
    // one earlier log is kept and run 2 took its place.
    const QStringList now = logTexts(dir + QStringLiteral("/log.txt"));
    const QStringList prev = logTexts(dir + QStringLiteral("/log.prev.txt"));
    EXPECT_TRUE(now.contains(QStringLiteral("run 3"))) << now.join('\n').toStdString();
    EXPECT_FALSE(now.contains(QStringLiteral("run 2")));
    EXPECT_TRUE(prev.contains(QStringLiteral("run 2"))) << prev.join('\n').toStdString();
    EXPECT_FALSE(prev.contains(QStringLiteral("run 1")));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 2);
}

TEST(app_log, DefaultFolderIsTheLocalDataFolder)
{
    QTemporaryDir tmp;
    // runChild removes VXCONV_LOG_DIR, so the child falls back to Qt's local data folder.
    // XDG_DATA_HOME moves that into the temporary folder, away from the user's own log.
    const ChildRun r = runChild({QStringLiteral("run"), QStringLiteral("here")},
                                {QStringLiteral("XDG_DATA_HOME=") + tmp.path()});
    ASSERT_EQ(r.exitCode, 0);
    const QString expected = tmp.path() + QStringLiteral("/orvistudio/orvistudio RAW Converter/log.txt");
    EXPECT_EQ(r.logPath, expected);
    EXPECT_TRUE(logTexts(expected).contains(QStringLiteral("here")));
}

TEST(app_log, VerboseSwitchTable)
{
    const QByteArray kRules = "qt.qpa.gl.debug=true\nqt.rhi.*.debug=true\nqt.widgets.backingstore.debug=true";
    struct Row {
        const char *name;
        const char *logEnv;  // VXCONV_LOG, null = unset
        std::vector<const char *> args;
        const char *rulesBefore;  // QT_LOGGING_RULES, null = unset
        bool verbose;
        QByteArray rulesAfter;  // empty = unset
    };
    // logSettings matches the variable as a whole word without regard to case, while the argument
    // must be exactly --log-verbose and is looked for from argv[1] on. Verbose mode sets
    // QT_LOGGING_RULES to kRules, but rules the user already has stay as they are.
    const Row rows[] = {
        {"mixed case", "VeRbOsE", {"app"}, nullptr, true, kRules},
        {"trailing digit", "verbose1", {"app"}, nullptr, false, {}},
        {"trailing blank", "verbose ", {"app"}, nullptr, false, {}},
        {"empty", "", {"app"}, nullptr, false, {}},
        {"unset", nullptr, {"app"}, nullptr, false, {}},
        {"argument", nullptr, {"app", "a.lirvo", "--log-verbose"}, nullptr, true, kRules},
        {"argument as program name", nullptr, {"--log-verbose"}, nullptr, false, {}},
        {"argument in other case", nullptr, {"app", "--LOG-VERBOSE"}, nullptr, false, {}},
        {"user rules kept", "verbose", {"app"}, "my.rules=true", true, "my.rules=true"},
        {"user rules kept, not verbose", nullptr, {"app"}, "my.rules=true", false, "my.rules=true"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The variables belong to the whole process and logSettings may write one of them, so both
        // are put into a known state before each row.
        if (row.logEnv)
            qputenv("VXCONV_LOG", row.logEnv);
        else
            qunsetenv("VXCONV_LOG");
        if (row.rulesBefore)
            qputenv("QT_LOGGING_RULES", row.rulesBefore);
        else
            qunsetenv("QT_LOGGING_RULES");
        std::vector<char *> argv;
        for (const char *a : row.args)
            argv.push_back(const_cast<char *>(a));
        argv.push_back(nullptr);
        EXPECT_EQ(logSettings(int(row.args.size()), argv.data()), row.verbose);
        // qgetenv returns an empty array for an unset variable and for an empty one, so this line
        // tells the two apart.
        EXPECT_EQ(qEnvironmentVariableIsSet("QT_LOGGING_RULES"), !row.rulesAfter.isEmpty());
        EXPECT_EQ(qgetenv("QT_LOGGING_RULES"), row.rulesAfter);
    }
    qunsetenv("VXCONV_LOG");
    qunsetenv("QT_LOGGING_RULES");
}

// Warnings and critical messages reach the log in both modes, debug and info messages in verbose
// mode alone. The digit after "prev" agrees with Qt's QtMsgType: 0 debug, 1 warning, 2 critical, 4
// info.
TEST(app_log, QtMessagesAreLoggedAndHandedOn)
{
    struct Row {
        const char *name;
        QStringList env;
        bool verbose;
    };
    const Row rows[] = {
        {"quiet", {}, false},
        {"verbose", {QStringLiteral("VXCONV_LOG=verbose")}, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir tmp;
        // "+" binds tighter than "<<", so the name and the folder are joined first and appended as
        // one entry.
        const ChildRun r = runChild({QStringLiteral("messages")},
                                    QStringList(row.env) << QStringLiteral("VXCONV_LOG_DIR=") + tmp.path());
        ASSERT_EQ(r.exitCode, 0);
        const QStringList log = logTexts(r.logPath);
        // A message in a named category carries that name before the colon. The lines for "default
        // warning" and "bare warning" have no name there.
        EXPECT_TRUE(log.contains(QStringLiteral("qt warning x.y: named warning"))) << log.join('\n').toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("qt warning: default warning")));
        EXPECT_TRUE(log.contains(QStringLiteral("qt warning: bare warning")));
        EXPECT_TRUE(log.contains(QStringLiteral("qt critical: a critical")));
        EXPECT_EQ(log.contains(QStringLiteral("qt debug: a debug")), row.verbose);
        EXPECT_EQ(log.contains(QStringLiteral("qt debug x.y: named debug")), row.verbose);
        EXPECT_EQ(log.contains(QStringLiteral("qt info: an info")), row.verbose);
        // The handler installed before the log sees every message, logged or not.
        for (const char *seen : {"prev 1 named warning", "prev 1 default warning", "prev 1 bare warning",
                                 "prev 2 a critical", "prev 0 a debug", "prev 0 named debug", "prev 4 an info"})
            EXPECT_TRUE(r.out.contains(QLatin1String(seen))) << seen;
    }
}

TEST(app_log, LinesFromEightThreadsStayWhole)
{
    QTemporaryDir tmp;
    const ChildRun r = runChild({QStringLiteral("threads"), QStringLiteral("8"), QStringLiteral("1000")},
                                {QStringLiteral("VXCONV_LOG_DIR=") + tmp.path()});
    ASSERT_EQ(r.exitCode, 0);
    // Two lines written into each other would break the run of 200 x's or leave text after it, and
    // the pattern is anchored at both ends.
    const QRegularExpression whole(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} thread [0-7] line (\\d+) x{200}$"));
    const QStringList lines = readLines(r.logPath);
    int threadLines = 0;
    for (const QString &line : lines) {
        EXPECT_TRUE(kStamp.match(line).hasMatch()) << line.left(80).toStdString();
        if (line.mid(13).startsWith(QLatin1String("thread "))) {
            threadLines++;
            EXPECT_TRUE(whole.match(line).hasMatch()) << line.left(80).toStdString();
        }
    }
    // 8 threads with 1000 lines each. A lost line, or one whose beginning was torn away, makes the
    // count fall short.
    EXPECT_EQ(threadLines, 8000);
}

TEST(app_log, SystemReportInOrder)
{
    struct Row {
        const char *name;
        QStringList env;
        QStringList args;
        const char *first;   // pattern of the first line
        const char *remote;  // the remote-desktop line
    };
    const Row rows[] = {
        {"local", {}, {}, "^orvistudio RAW Converter 0\\.7\\.0 \\(.+\\)$", "remote desktop: no"},
        {"ssh, verbose", {QStringLiteral("SSH_CONNECTION=10.0.0.1 22 10.0.0.2 22")}, {QStringLiteral("--log-verbose")},
         "^orvistudio RAW Converter 0\\.7\\.0 \\(.+\\), verbose$", "remote desktop: yes"},
        {"xrdp", {QStringLiteral("XRDP_SESSION=1")}, {}, "^orvistudio RAW Converter 0\\.7\\.0 \\([^,]+\\)$",
         "remote desktop: yes"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir tmp;
        const ChildRun r = runChild(QStringList{QStringLiteral("run"), QStringLiteral("end")} + row.args,
                                    QStringList(row.env) << QStringLiteral("VXCONV_LOG_DIR=") + tmp.path());
        ASSERT_EQ(r.exitCode, 0);
        QStringList log = logTexts(r.logPath);
        // Verbose mode lets Qt's own debug lines in; the report is the rest.
        log.erase(std::remove_if(log.begin(), log.end(), [](const QString &l) { return l.startsWith(QLatin1String("qt ")); }),
                  log.end());
        // The least a report can have: four fixed lines, one screen, the program folder, the log
        // path and the text "end" make 8.
        ASSERT_GE(log.size(), 8) << log.join('\n').toStdString();
        int i = 0;
        EXPECT_TRUE(QRegularExpression(QLatin1String(row.first)).match(log[i++]).hasMatch()) << log[0].toStdString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^windows: .+, kernel .+, .+$")).match(log[i++]).hasMatch());
        EXPECT_EQ(log[i++], QLatin1String(row.remote));
        EXPECT_TRUE(log[i++].startsWith(QLatin1String("display adapters: ")));
        const QRegularExpression screen(QStringLiteral("^screen .*: \\d+x\\d+, scale [0-9.]+$"));
        int screens = 0;
        while (i < log.size() && screen.match(log[i]).hasMatch()) {
            screens++;
            i++;
        }
        EXPECT_GE(screens, 1);
        // Three more lines are read below, and an index past the end of the list is not allowed.
        ASSERT_LE(i + 3, log.size());
        EXPECT_EQ(log[i++], QStringLiteral("program folder: ") + QCoreApplication::applicationDirPath());
        EXPECT_EQ(log[i++], QStringLiteral("log: ") + r.logPath);
        EXPECT_EQ(log[i++], QStringLiteral("end"));
    }
}

namespace {

// One DRM card of a fake sysfs tree.
struct FakeCard {
    const char *name;      // card0, card1-HDMI-A-1, ...
    const char *pciClass;  // null: no class file
    const char *vendor;
    const char *device;
    const char *driver;  // null: no driver link
    const char *bootVga;
    bool virtio;  // the card's device is a virtio function below the PCI device
};

// A null text counts as success and creates no file, which is how a FakeCard row leaves an
// attribute out.
bool writeText(const QString &path, const char *text)
{
    QFile f(path);
    return text == nullptr || (f.open(QIODevice::WriteOnly) && f.write(text) >= 0);
}

// Builds a folder for the card under devices with its attribute files, and under drm a folder
// whose device link leads there. displayAdapters is given the drm folder and follows that link.
void makeCard(const QString &root, const FakeCard &c)
{
    QString pci = root + QStringLiteral("/devices/") + QLatin1String(c.name);
    QDir().mkpath(pci);
    writeText(pci + QStringLiteral("/class"), c.pciClass);
    writeText(pci + QStringLiteral("/vendor"), c.vendor);
    writeText(pci + QStringLiteral("/device"), c.device);
    writeText(pci + QStringLiteral("/boot_vga"), c.bootVga);
    if (c.driver) {
        QDir().mkpath(root + QStringLiteral("/drivers/") + QLatin1String(c.driver));
        QFile::link(root + QStringLiteral("/drivers/") + QLatin1String(c.driver), pci + QStringLiteral("/driver"));
    }
    QString dev = pci;
    if (c.virtio) {
        // The card's link then leads to virtio0, which has ids of its own and no class file. An
        // expected 0x1af4:0x1050 rather than 0x1af4:0x0010 shows that the ids come from the folder
        // above.
        dev = pci + QStringLiteral("/virtio0");
        QDir().mkpath(dev);
        writeText(dev + QStringLiteral("/vendor"), "0x1af4");
        writeText(dev + QStringLiteral("/device"), "0x0010");
    }
    const QString card = root + QStringLiteral("/drm/") + QLatin1String(c.name);
    QDir().mkpath(card);
    QFile::link(dev, card + QStringLiteral("/device"));
}

}  // namespace

TEST(app_log, DisplayAdaptersFromAFakeSysfs)
{
    struct Row {
        const char *name;
        std::vector<FakeCard> cards;
        QStringList expected;
    };
    // Equal entries are reported once, and card2 comes before card10 because the numbers are
    // compared. In the last row card0 falls out by its class, card1 by an unreadable class and
    // card2 by its missing vendor; card3 stays, without brackets since it has no driver link.
    const Row rows[] = {
        {"no cards", {}, {}},
        {"two cards",
         {{"card0", "0x030000", "0x8086", "0x9a49", "i915", "1", false},
          {"card1", "0x030200", "0x10de", "0x1f95", "nvidia", "0", false}},
         {QStringLiteral("0x8086:0x9a49 (i915) (primary)"), QStringLiteral("0x10de:0x1f95 (nvidia)")}},
        {"the same card twice",
         {{"card0", "0x030000", "0x1234", "0x1111", "bochs-drm", "1", false},
          {"card1", "0x030000", "0x1234", "0x1111", "bochs-drm", "1", false}},
         {QStringLiteral("0x1234:0x1111 (bochs-drm) (primary)")}},
        {"card order is numeric",
         {{"card10", "0x030000", "0x1002", "0x0002", "amdgpu", nullptr, false},
          {"card2", "0x030000", "0x1002", "0x0001", "amdgpu", nullptr, false}},
         {QStringLiteral("0x1002:0x0001 (amdgpu)"), QStringLiteral("0x1002:0x0002 (amdgpu)")}},
        {"virtio card reads its PCI device",
         {{"card0", "0x030000", "0x1af4", "0x1050", "virtio-pci", "1", true}},
         {QStringLiteral("0x1af4:0x1050 (virtio-pci) (primary)")}},
        {"connectors, render nodes, other classes and damage left out",
         {{"card0-HDMI-A-1", "0x030000", "0x8086", "0x0001", "i915", nullptr, false},
          {"renderD128", "0x030000", "0x8086", "0x0002", "i915", nullptr, false},
          {"card0", "0x020000", "0x8086", "0x0003", "e1000", nullptr, false},
          {"card1", "junk", "0x8086", "0x0004", "i915", nullptr, false},
          {"card2", "0x030000", nullptr, "0x0005", "i915", nullptr, false},
          {"card3", "0x038000", "0x8086", "0x0006", nullptr, nullptr, false}},
         {QStringLiteral("0x8086:0x0006")}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir tmp;
        // Made even for a row without cards, so that row tests an empty folder and the call after
        // the loop a missing one.
        QDir().mkpath(tmp.path() + QStringLiteral("/drm"));
        for (const FakeCard &c : row.cards)
            makeCard(tmp.path(), c);
        EXPECT_EQ(displayAdapters(tmp.path() + QStringLiteral("/drm")), row.expected);
    }
    EXPECT_TRUE(displayAdapters(QStringLiteral("/nonexistent/drm")).isEmpty());
}

TEST(app_log, NoLogWhereNoneCanBeWritten)
{
    QTemporaryDir tmp;
    // A regular file where the folder should be.
    const QString file = tmp.path() + QStringLiteral("/plain");
    ASSERT_TRUE(writeText(file, "x"));
    // log.txt a folder that cannot be moved aside (log.prev.txt a full folder).
    const QString blocked = tmp.path() + QStringLiteral("/blocked");
    QDir().mkpath(blocked + QStringLiteral("/log.txt"));
    QDir().mkpath(blocked + QStringLiteral("/log.prev.txt/keep"));
    QStringList dirs = {file, file + QStringLiteral("/below"), blocked};
    // Permissions do not stop root; as another user a read-only folder counts too.
    const QString readOnly = tmp.path() + QStringLiteral("/ro");
    if (geteuid() != 0) {
        QDir().mkpath(readOnly);
        QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner);
        dirs << readOnly;
    }
    for (const QString &dir : dirs) {
        SCOPED_TRACE(dir.toStdString());
        // The child has to run on and exit with 0, because a log that cannot be opened must not
        // stop the program.
        const ChildRun r = runChild({QStringLiteral("messages")}, {QStringLiteral("VXCONV_LOG_DIR=") + dir});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.logPath.isEmpty()) << r.logPath.toStdString();
        // No handler of ours is installed: the earlier one still gets everything.
        EXPECT_TRUE(r.out.contains(QLatin1String("prev 1 named warning")));
    }
    EXPECT_EQ(QFileInfo(file).size(), 1);
}

TEST(app_log, BeforeInitNothingIsWritten)
{
    // This process never opens a log.
    logLine(QStringLiteral("nowhere"));
    // logLine may be called before initLog; it must then open no log by itself, so the path stays
    // empty.
    EXPECT_TRUE(logFilePath().isEmpty());
    EXPECT_FALSE(logVerbose());
}
