// The damage scan of a clip as the window runs it: damaged frames marked on
// the time ruler and logged with their 1-based numbers (20 at most), clips
// without checksums and files that are no clips, a scan replaced by another
// (its line logs "damaged -1" and it marks nothing), and a window closed
// during a scan, which leaves no scan thread behind.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <memory>

#include "app/damage_scan.h"
#include "app/preview/time_ruler.h"
#include "queue_access.h"
#include "queue_util.h"

namespace {

// A clip made by mklirvo with the given options; empty when it failed.
QString makeClip(const QueueCase &c, const QString &name, const QString &options)
{
    const QString path = c.path(name);
    if (shell(QStringLiteral(MKLIRVO_BUILT " --preset frames --size 64x48 --full-area --no-manifest %1 '%2' >/dev/null")
                  .arg(options, path)) != 0)
        return QString();
    return path;
}

// Hands the ruler n frames, as showing a clip does.
void rulerFrames(MainWindow &w, int n)
{
    QList<double> times;
    QList<qint64> numbers;
    for (int i = 0; i < n; i++) {
        times << i / 30.0;
        numbers << i;
    }
    w.findChild<TimeRuler *>(QStringLiteral("ruler"))->setFrames(times, numbers, n / 30.0);
}

TimeRuler *ruler(MainWindow &w)
{
    return w.findChild<TimeRuler *>(QStringLiteral("ruler"));
}

// The scan lines logged since the case began.
QStringList scanLines(const QueueCase &c)
{
    QStringList lines;
    for (const QString &line : c.newLog())
        if (line.startsWith(QLatin1String("damage scan: ")))
            lines << line;
    return lines;
}

// The line without its time in milliseconds.
QString withoutTime(const QString &line)
{
    return QString(line).replace(QRegularExpression(QStringLiteral(", \\d+ ms")), QStringLiteral(", T ms"));
}

int scanThreadsAlive()
{
    int n = 0;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "damage-scan")
            n++;
    }
    return n;
}

}  // namespace

TEST(app_damage_scan, SlowDownValues)
{
    const struct {
        const char *text;
        int ms;
    } table[] = {{"", 0}, {"abc", 0}, {"-5", 0}, {"0", 0}, {"50", 50}, {" 7 ", 7}, {"1000", 1000},
                 {"1000000000000", 1000}, {"99999999999999999999999", 1000}, {"5ms", 0}};
    for (const auto &row : table)
        EXPECT_EQ(scanSlowMs(QByteArray(row.text)), row.ms) << row.text;
}

TEST(app_damage_scan, ResultsAndTheirLines)
{
    QueueCase c;
    QStringList flips25;
    for (int f = 0; f < 25; f++)
        flips25 << QStringLiteral("--flip-slice %1:0").arg(f);
    const struct {
        const char *name;
        QString options;
        int frames;
        const char *line;
        const char *list;
    } table[] = {
        {"three.lirvo", QStringLiteral("--frames 16 --flip-slice 5:0 --flip-slice 9:1 --flip-slice 12:0"), 16,
         "damage scan: rc 0, frames 16, checked 16, damaged 3, T ms; frames 6, 10, 13", "6, 10, 13"},
        {"many.lirvo", QStringLiteral("--frames 30 ") + flips25.join(QLatin1Char(' ')), 30,
         "damage scan: rc 0, frames 30, checked 30, damaged 25, T ms; frames 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, "
         "13, 14, 15, 16, 17, 18, 19, 20",
         nullptr},
        {"clean.lirvo", QStringLiteral("--frames 8"), 8, "damage scan: rc 0, frames 8, checked 8, damaged 0, T ms", ""},
        {"nocrc.lirvo", QStringLiteral("--frames 8 --no-slice-crc"), 8,
         "damage scan: rc 2, frames 8, checked 8, damaged 0, T ms", ""},
    };
    MainWindow w(true);
    for (const auto &row : table) {
        const QString clip = makeClip(c, QLatin1String(row.name), row.options);
        ASSERT_FALSE(clip.isEmpty()) << row.name;
        const int before = int(scanLines(c).size());
        rulerFrames(w, row.frames);
        w.startScan(clip);
        ASSERT_TRUE(waitUntil([&] { return scanLines(c).size() > before; })) << row.name;
        EXPECT_EQ(withoutTime(scanLines(c).last()), QLatin1String(row.line)) << row.name;
        if (row.list) {
            EXPECT_EQ(ruler(w)->damagedList(1000), QLatin1String(row.list)) << row.name;
        }
    }
    EXPECT_EQ(ruler(w)->checkedFrames(), 0);  // rc 2 leaves every frame unchecked

    // A file named as a clip that is none.
    c.file(QStringLiteral("fake.lirvo"), QByteArray(4096, 'z'));
    const int before = int(scanLines(c).size());
    rulerFrames(w, 8);
    w.startScan(c.path(QStringLiteral("fake.lirvo")));
    ASSERT_TRUE(waitUntil([&] { return scanLines(c).size() > before; }));
    EXPECT_TRUE(scanLines(c).last().startsWith(QLatin1String("damage scan: rc 1, "))) << scanLines(c).last().toStdString();
    EXPECT_EQ(ruler(w)->checkedFrames(), 0);
}

TEST(app_damage_scan, AReplacedScanMarksNothing)
{
    QueueCase c;
    const QString slow = makeClip(c, QStringLiteral("slow.lirvo"), QStringLiteral("--frames 2000 --flip-slice 1990:0"));
    const QString clean = makeClip(c, QStringLiteral("clean.lirvo"), QStringLiteral("--frames 8"));
    ASSERT_FALSE(slow.isEmpty());
    ASSERT_FALSE(clean.isEmpty());
    qputenv("VXCONV_SCAN_SLOW_MS", "50");
    MainWindow w(true);
    rulerFrames(w, 2000);
    w.startScan(slow);
    ASSERT_TRUE(waitUntil([&] { return ruler(w)->checkedFrames() > 0; }));
    rulerFrames(w, 2000);  // the new clip, with as many frames
    w.startScan(clean);
    ASSERT_TRUE(waitUntil([&] { return scanLines(c).size() == 2; }));
    qunsetenv("VXCONV_SCAN_SLOW_MS");
    const QStringList lines = scanLines(c);
    const QString old = lines[0].contains(QLatin1String("frames 2000")) ? lines[0] : lines[1];
    EXPECT_TRUE(old.contains(QLatin1String(", damaged -1, "))) << old.toStdString();
    QApplication::processEvents();
    EXPECT_EQ(ruler(w)->damagedCount, 0);
}

TEST(app_damage_scan, ClosingTheWindowJoinsTheScan)
{
    QueueCase c;
    const QString slow = makeClip(c, QStringLiteral("slow.lirvo"), QStringLiteral("--frames 2000"));
    ASSERT_FALSE(slow.isEmpty());
    qputenv("VXCONV_SCAN_SLOW_MS", "50");
    auto w = std::make_unique<MainWindow>(true);
    rulerFrames(*w, 2000);
    w->startScan(slow);
    ASSERT_TRUE(waitUntil([&] { return ruler(*w)->checkedFrames() > 0; }));
    w.reset();
    // The window waited for the scan's run to return; the system's thread
    // leaves /proc a moment after that.
    EXPECT_TRUE(waitUntil([] { return scanThreadsAlive() == 0; })) << "a damage-scan thread outlived the window";
    qunsetenv("VXCONV_SCAN_SLOW_MS");
    // Reports still queued for the closed window go nowhere.
    for (int i = 0; i < 5; i++)
        QApplication::processEvents();
}
