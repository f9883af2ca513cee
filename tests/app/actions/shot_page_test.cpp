// The screenshot page: the window started as "--shot NAME [--shot-lut FILE]
// clip" takes the clip, waits for it and puts itself into the named state.
// The "converting" page holds a conversion of the fake converter at 40 %
// however far the converter runs, and closing removes only the output the
// run made. On an X display with the real preview; where no OpenGL context
// can be made the clip never shows and the page comes after its full wait.
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QDoubleSpinBox>
#include <QProgressBar>
#include <QSpinBox>
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/preview/look.h"
#include "app/preview/look_panel.h"
#include "app/section.h"
#include "tests/app/actions/actions_util.h"
#include "tests/app/queue/queue_access.h"

namespace {

using actions::child;

const QByteArray kCube = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

// Notes the look warnings instead of showing a box.
class WarnRecorder : public LookDialogs {
public:
    QStringList warnings;
    QString openFile(QWidget *, const QString &, const QString &, const QString &) override { return QString(); }
    QString getText(QWidget *, const QString &, const QString &, bool *ok) override
    {
        *ok = false;
        return QString();
    }
    bool askYesNo(QWidget *, const QString &, const QString &) override { return false; }
    void warn(QWidget *, const QString &, const QString &text) override { warnings << text; }
    int choose(QWidget *, const QString &, const QString &, const QString &, const QString &) override { return 1; }
};

// Settings files written below the test's settings and configuration folders.
QStringList settingsFiles()
{
    QStringList found;
    for (const char *var : {"VXCONV_PROFILE_DIR", "XDG_CONFIG_HOME"}) {
        QDirIterator it(qEnvironmentVariable(var), {QStringLiteral("*.ini"), QStringLiteral("*.conf")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
    }
    return found;
}

bool hasLogLine(const QueueCase &c, const QString &part)
{
    const QStringList log = c.newLog();
    return std::any_of(log.begin(), log.end(), [&](const QString &line) { return line.contains(part); });
}

QString nativeAbsolute(const QString &path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

// The test's own look box, for the length of a case.
struct Dialogs {
    WarnRecorder recorder;
    Dialogs() { setLookDialogs(&recorder); }
    ~Dialogs() { setLookDialogs(nullptr); }
};

}  // namespace

// A converter that holds at the percentage it is given, and one that ignores
// it and runs to the end: both leave the window at frame 40 of 100. Over an
// output that exists the run writes a numbered one, and closing removes only
// that.
TEST(app_shot_page, ConvertingHoldsAtFortyPercent)
{
    const QByteArray head = R"({"line": {"ev": "start", "out": "{o}/{name}.mov"}}, {"file": "{o}/{name}.mov", "text": "partial"})";
    const QByteArray held = R"({"calls": [{"steps": [)" + head + R"(, {"progress": 100, "fps": 25}], "exit": 0}]})";
    const QByteArray fast = R"({"calls": [{"steps": [)" + head +
                            R"(, {"line": {"ev": "progress", "done": 57, "total": 100, "fps": 25}},
                                 {"line": {"ev": "progress", "done": 100, "total": 100, "fps": 25}},
                                 {"line": {"ev": "done", "frames": 100}}], "exit": 0}]})";
    const struct {
        const char *what;
        QByteArray scenario;
        bool earlierOutput;
    } cases[] = {{"held", held, false}, {"fast", fast, false}, {"held over an earlier output", held, true}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        qunsetenv("VXCONV_STAND_PAUSE");
        Dialogs dialogs;
        QueueCase c;
        c.setScenario(k.scenario);
        c.clip(QStringLiteral("a.lirvo"));
        const QString earlier = c.path(QStringLiteral("a.mov"));
        if (k.earlierOutput)
            c.file(QStringLiteral("a.mov"), "an earlier conversion");
        {
            MainWindow w(true);
            QueueTestAccess q(w);
            ASSERT_TRUE(actions::showWindow(w));
            w.storeShot(QStringLiteral("converting"), QString(), {c.path(QStringLiteral("a.lirvo"))});
            auto *clipBar = child<QProgressBar>(w, "clipProgress");
            ASSERT_TRUE(waitUntil([&] {
                return q.rowText().value(0) == QLatin1String("converting 40%") && clipBar->value() == 400;
            })) << q.rowText().value(0).toStdString() << " " << clipBar->value();
            EXPECT_EQ(qgetenv("VXCONV_STAND_PAUSE"), QByteArray("40"));
            const QString out = q.current().outPath;
            ASSERT_FALSE(out.isEmpty());
            EXPECT_EQ(out == earlier, !k.earlierOutput) << out.toStdString();
            ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(out); }));
            if (k.scenario == held) {
                EXPECT_TRUE(waitUntil([&] { return hasLogLine(c, QStringLiteral("held at 40 of 100")); }));
            } else {
                EXPECT_TRUE(waitUntil([&] { return !q.job().isRunning(); }));
            }
            QTest::qWait(200);
            // Nothing the converter reported later reached the window.
            EXPECT_EQ(q.rowText().value(0), QStringLiteral("converting 40%"));
            EXPECT_EQ(clipBar->value(), 400);
            EXPECT_EQ(child<QProgressBar>(w, "batchProgress")->value(), 400);
            EXPECT_EQ(actions::labelText(w, "clipStatusLabel"), q.clips()[0].name + QStringLiteral(": frame 40 of 100, 25.0 fps"));
            EXPECT_EQ(q.running(), 0);
            for (const char *name : {"developSection", "colorSection", "outputSection"})
                EXPECT_FALSE(child<Section>(w, name)->isOpen()) << name;

            EXPECT_TRUE(w.close());
            EXPECT_FALSE(q.job().isRunning());
            EXPECT_FALSE(QFileInfo::exists(out));
            EXPECT_TRUE(hasLogLine(c, QStringLiteral("shot: output %1 removed").arg(QDir::toNativeSeparators(out))))
                << c.newLog().join(QLatin1Char('\n')).toStdString();
        }
        if (k.earlierOutput) {
            QFile f(earlier);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), QByteArray("an earlier conversion"));
        }
        EXPECT_TRUE(hasLogLine(c, QStringLiteral("shot: converting")));
        EXPECT_FALSE(QFileInfo::exists(c.path(QStringLiteral("a.lirvo.look.json"))));
        EXPECT_EQ(settingsFiles(), QStringList());
        EXPECT_EQ(dialogs.recorder.warnings, QStringList());
    }
    qunsetenv("VXCONV_STAND_PAUSE");
}

// The edited look with the LUT given; a LUT that is missing or a FIFO is
// left out at once.
TEST(app_shot_page, LookPageShowsTheEditedLook)
{
    enum Lut { None, Good, Missing, Fifo };
    for (const Lut kind : {Good, Missing, Fifo, None}) {
        SCOPED_TRACE(int(kind));
        Dialogs dialogs;
        QueueCase c;
        c.clip(QStringLiteral("a.lirvo"));
        QString lut;
        if (kind == Good) {
            c.file(QStringLiteral("x.cube"), kCube);
            lut = c.path(QStringLiteral("x.cube"));
        } else if (kind == Missing) {
            lut = c.path(QStringLiteral("missing.cube"));
        } else if (kind == Fifo) {
            lut = c.path(QStringLiteral("fifo.cube"));
            ASSERT_EQ(::mkfifo(QFile::encodeName(lut).constData(), 0600), 0);
        }
        MainWindow w(true);
        QueueTestAccess q(w);
        ASSERT_TRUE(actions::showWindow(w));
        w.storeShot(QStringLiteral("look"), lut, {c.path(QStringLiteral("a.lirvo"))});
        auto *panel = child<LookPanel>(w, "lookPanel");
        ASSERT_TRUE(waitUntil([&] { return qAbs(panel->evSpin->value() - 0.3) < 1e-9; }));

        EXPECT_EQ(panel->wbCombo->currentIndex(), 1);
        EXPECT_EQ(panel->tempSpin->value(), 7000);
        EXPECT_EQ(panel->tintSpin->value(), 0);
        Look expected;
        expected.ev = 0.3;
        expected.wbKelvin = true;
        expected.temp = 7000;
        if (kind == Good)
            expected.lutPath = nativeAbsolute(lut);
        EXPECT_TRUE(q.clips()[0].look == expected) << q.clips()[0].look.lutPath.toStdString();
        EXPECT_EQ(panel->lutCheck->isChecked(), kind == Good);
        if (kind == Good) {
            EXPECT_EQ(panel->lutNameLabel->text(), QStringLiteral("x.cube"));
        }
        if (!lut.isEmpty()) {
            EXPECT_TRUE(hasLogLine(c, QStringLiteral("shot: look lut ") + QDir::toNativeSeparators(lut)));
        }
        EXPECT_EQ(hasLogLine(c, QStringLiteral("shot: LUT %1 cannot be read").arg(nativeAbsolute(lut))),
                  kind == Missing || kind == Fifo);
        EXPECT_FALSE(child<Section>(w, "outputSection")->isOpen());
        EXPECT_FALSE(q.sidecarWaiting());
        TimeRuler *ruler = actions::ruler(w);
        if (ruler->isEnabled()) {
            EXPECT_EQ(ruler->value(), ruler->maximum() / 2);
        }
        EXPECT_EQ(dialogs.recorder.warnings, QStringList());
        EXPECT_TRUE(w.close());
        EXPECT_FALSE(QFileInfo::exists(c.path(QStringLiteral("a.lirvo.look.json"))));
        EXPECT_EQ(settingsFiles(), QStringList());
    }
}

// The other pages: the output format and the sections they name; a name
// no page has only shows the default look (the video page's with the LUT).
TEST(app_shot_page, OtherPages)
{
    const struct {
        const char *page;
        const char *format;
        int develop, color, output;  // the sections afterwards: 1 open, 0 closed, -1 as before
        bool lut;
    } cases[] = {
        {"main", "cineform", 0, 0, -1, false},
        {"cdng", "cdng", -1, -1, -1, false},
        {"video", "video", 0, 0, -1, true},
        {"Main", "cineform", -1, -1, -1, false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.page);
        Dialogs dialogs;
        QueueCase c;
        c.clip(QStringLiteral("a.lirvo"));
        c.file(QStringLiteral("x.cube"), kCube);
        const QString lut = c.path(QStringLiteral("x.cube"));
        MainWindow w(true);
        QueueTestAccess q(w);
        ASSERT_TRUE(actions::showWindow(w));
        Section *sections[] = {child<Section>(w, "developSection"), child<Section>(w, "colorSection"),
                               child<Section>(w, "outputSection")};
        const bool before[] = {sections[0]->isOpen(), sections[1]->isOpen(), sections[2]->isOpen()};
        w.storeShot(QString::fromLatin1(k.page), lut, {c.path(QStringLiteral("a.lirvo"))});
        // A look of the row's own, which the page replaces.
        Look own;
        own.ev = 1.5;
        q.setRowLook(0, own);
        Look expected;
        if (k.lut)
            expected.lutPath = nativeAbsolute(lut);
        ASSERT_TRUE(waitUntil([&] { return q.clips()[0].look == expected; })) << q.clips()[0].look.ev;

        EXPECT_EQ(child<QComboBox>(w, "formatCombo")->currentData().toString(), QString::fromLatin1(k.format));
        if (QLatin1String(k.page) == QLatin1String("video")) {
            EXPECT_EQ(child<QComboBox>(w, "codecCombo")->currentData().toString(), QStringLiteral("hevc"));
            EXPECT_EQ(child<QComboBox>(w, "profileCombo")->currentData().toString(), QStringLiteral("sdr"));
        }
        const int want[] = {k.develop, k.color, k.output};
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(sections[i]->isOpen(), want[i] < 0 ? before[i] : want[i] == 1) << i;
        TimeRuler *ruler = actions::ruler(w);
        if (ruler->isEnabled()) {
            EXPECT_EQ(ruler->value(), ruler->maximum() / 2);
        }
        EXPECT_EQ(q.running(), -1);
        EXPECT_FALSE(q.sidecarWaiting());
        EXPECT_EQ(dialogs.recorder.warnings, QStringList());
        EXPECT_TRUE(w.close());
        EXPECT_EQ(settingsFiles(), QStringList());
    }
}
