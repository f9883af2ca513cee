// The look panel on Qt's offscreen platform: its couplings, notes, LUT
// choice and presets driven through the controls, with the dialogs replaced.
#include "app/preview/look_panel.h"
#include "app/test_answer.h"
#include "core/develop/curves.h"
#include "tests/app/stray_keys.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Dialogs that answer from fields and record what was asked.
struct FakeDialogs : LookDialogs {
    // Left empty it plays a cancelled file dialog, as in the first click of LutChooser.
    QString file;           // openFile's answer
    QString name;           // getText's answer
    // Goes out through ok while name is still returned, so a cancelled prompt can carry a usable
    // text. The panel must go by the flag: with "other" and false, Presets expects nothing saved.
    bool nameOk = true;
    bool yes = false;       // askYesNo's answer
    // 0 presses the accept button and 1 the reject button, which for the LUT questions is "Turn
    // LUT off". With the default of 1, a question no test prepared for turns the LUT off.
    int choice = 1;         // choose's answer
    // Entries stay in the order of the calls, so a test can check the last one, or the size to
    // show that nothing more was asked. The kinds "open" and "choose" append further fields after
    // the text: folder and filter, or the two button texts.
    QStringList asked;      // "kind|title|text" of every dialog
    QString openFile(QWidget *, const QString &title, const QString &dir, const QString &filter) override
    {
        asked << "open|" + title + "|" + dir + "|" + filter;
        return file;
    }
    QString getText(QWidget *, const QString &title, const QString &label, bool *ok) override
    {
        asked << "text|" + title + "|" + label;
        *ok = nameOk;
        return name;
    }
    bool askYesNo(QWidget *, const QString &title, const QString &text) override
    {
        asked << "ask|" + title + "|" + text;
        return yes;
    }
    void warn(QWidget *, const QString &title, const QString &text) override { asked << "warn|" + title + "|" + text; }
    int choose(QWidget *, const QString &title, const QString &text, const QString &accept,
               const QString &reject) override
    {
        asked << "choose|" + title + "|" + text + "|" + accept + "|" + reject;
        return choice;
    }
};

// Returns void because ASSERT_TRUE needs it. A failed open ends only this function, and the
// calling test goes on. The file is closed, and so flushed, when f goes out of scope, so callers
// can hash or load it at once.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Size 2 needs 2 x 2 x 2 = 8 rows, with red running fastest. Each row equals its own grid point,
// so the table changes no colour. Tests append a "#" comment line to get another hash with the
// same table.
const QByteArray kCube = "TITLE \"test\"\nLUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

// Hashes with the system's tool, as a check on fileSha256 that shares no code with it. Gives an
// empty string when the tool cannot be started or takes over 60 seconds.
QString sha256sum(const QString &path)
{
    QProcess p;
    p.start("sha256sum", {path});
    if (!p.waitForFinished(60000))
        return {};
    // The tool prints the hash, spaces and the path; the part before the first space is the hash.
    return QString::fromLatin1(p.readAllStandardOutput()).section(' ', 0, 0);
}

// A panel with its rows in a shown form, presets in a folder of its own.
class look_panel : public ::testing::Test {
protected:
    // Declared before host, so it is destroyed after it: the folder and the fake dialogs outlive
    // the widgets.
    QTemporaryDir dir;
    FakeDialogs dialogs;
    QWidget host;
    LookPanel *panel = nullptr;
    QByteArray oldProfile;
    // A default-constructed QLocale takes the default in force. The fixture is built before SetUp
    // changes that default, so this holds the one TearDown has to put back.
    QLocale oldLocale;

    // The profile folder has to be set before the panel is made, because the panel reads its
    // preset list on construction. Otherwise the list would come from another folder.
    void SetUp() override
    {
        // The numbers as the English app shows them, whatever the locale
        // the tests run in.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // host was built with the fixture, before the default locale changed, so it is given the
        // new one explicitly. The widgets placed in it inherit it.
        host.setLocale(QLocale());
        ASSERT_TRUE(dir.isValid());
        // qgetenv gives a null array for an unset variable and an empty one for a variable set to
        // nothing. TearDown tells them apart by isNull.
        oldProfile = qgetenv("VXCONV_PROFILE_DIR");
        qputenv("VXCONV_PROFILE_DIR", dir.path().toUtf8());
        setLookDialogs(&dialogs);
        // At -1 the LUT questions go to the dialogs; 0 or more answers them without any dialog, as
        // CheckLookLut shows.
        testAnswer = -1;
        panel = new LookPanel(&host);
        auto *form = new QFormLayout(&host);
        for (int i = 0; i < LookPanel::RowCount; ++i)
            panel->addRow(i, form);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    }
    // Locale, dialogs, answer and environment belong to the whole process, so each is put back for
    // the next test. The dialogs pointer must go before the dialogs member it points to is
    // destroyed.
    void TearDown() override
    {
        QLocale::setDefault(oldLocale);
        setLookDialogs(nullptr);
        testAnswer = -1;
        if (oldProfile.isNull())
            qunsetenv("VXCONV_PROFILE_DIR");
        else
            qputenv("VXCONV_PROFILE_DIR", oldProfile);
    }
    // Only builds the path, the ending included. It does not make the folder, so tests that write
    // there before a preset was saved call mkpath first.
    QString presetFile(const QString &name) const { return dir.filePath("presets/" + name); }
    // Includes the "—" entry at index 0, so the first real preset is at index 1.
    QStringList presetItems() const
    {
        QStringList out;
        for (int i = 0; i < panel->presetCombo->count(); ++i)
            out << panel->presetCombo->itemText(i);
        return out;
    }
};

}  // namespace

TEST_F(look_panel, ExposureCoupling)
{
    // Counts signals from here on; the tests read the emitted Look from argument 0.
    QSignalSpy spy(panel, &LookPanel::changed);
    QLineEdit *edit = panel->evSpin->findChild<QLineEdit *>();
    ASSERT_NE(edit, nullptr);
    panel->evSpin->setFocus();
    // Selects the shown number so that the typed one replaces it instead of being added to it.
    panel->evSpin->selectAll();
    QTest::keyClicks(panel->evSpin, "1.234");
    // Return commits the text. On the way it reads 1, then 1.2, then 1.23, yet one signal is
    // expected in all, so the half-typed values must not be reported.
    QTest::keyClick(panel->evSpin, Qt::Key_Return);
    EXPECT_EQ(panel->evSpin->text(), "1.23 EV");
    // The slider counts hundredths of an EV: 1.23 EV is 123, and -250 below is -2.50 EV.
    EXPECT_EQ(panel->evSlider->value(), 123);
    EXPECT_DOUBLE_EQ(panel->look.ev, 1.23);
    EXPECT_EQ(spy.count(), 1);
    panel->evSlider->setValue(-250);
    EXPECT_EQ(panel->evSpin->text(), "-2.50 EV");
    EXPECT_DOUBLE_EQ(panel->look.ev, -2.5);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_DOUBLE_EQ(spy.last().at(0).value<Look>().ev, -2.5);
}

TEST_F(look_panel, EachEditEmitsOnce)
{
    // run makes one edit through a control. holds then checks the emitted look and, for several
    // pairs, that the partner control followed.
    struct Edit {
        const char *name;
        std::function<void()> run;
        std::function<bool(const Look &)> holds;
    };
    // The edits run in order on one panel, and each must set a value other than the one left
    // before it, since Qt's setters signal nothing for an unchanged value. Warp, for example, goes
    // to 40 by the slider and then to 30 by the spin box.
    const Edit edits[] = {
        {"warp slider", [&] { panel->warpSlider->setValue(40); }, [&](const Look &l) { return l.warp == 40 && panel->warpSpin->value() == 40; }},
        {"warp spin", [&] { panel->warpSpin->setValue(30); }, [&](const Look &l) { return l.warp == 30 && panel->warpSlider->value() == 30; }},
        {"vignette slider", [&] { panel->vignetteSlider->setValue(10); }, [&](const Look &l) { return l.vignette == 10 && panel->vignetteSpin->value() == 10; }},
        {"vignette spin", [&] { panel->vignetteSpin->setValue(20); }, [](const Look &l) { return l.vignette == 20; }},
        {"nr slider", [&] { panel->nrSlider->setValue(150); }, [&](const Look &l) { return l.nr == 150 && panel->nrSpin->value() == 150; }},
        {"nr spin", [&] { panel->nrSpin->setValue(100); }, [&](const Look &l) { return l.nr == 100 && panel->nrSlider->value() == 100; }},
        {"white balance", [&] { panel->wbCombo->setCurrentIndex(1); }, [&](const Look &l) { return l.wbKelvin && panel->tempSpin->isEnabled(); }},
        {"temperature", [&] { panel->tempSpin->setValue(3200); }, [](const Look &l) { return l.temp == 3200; }},
        {"tint", [&] { panel->tintSpin->setValue(-20); }, [](const Look &l) { return l.tint == -20; }},
        {"hot pixels", [&] { panel->hotCheck->click(); }, [](const Look &l) { return l.hot; }},
        {"stabilisation", [&] { panel->stabCheck->click(); }, [](const Look &l) { return l.stab; }},
        {"curve", [&] { panel->curveCombo->setCurrentIndex(2); }, [](const Look &l) { return l.curve == curve_id_at(2); }},
        {"exposure spin", [&] { panel->evSpin->setValue(-1); }, [&](const Look &l) { return l.ev == -1 && panel->evSlider->value() == -100; }},
    };
    QSignalSpy spy(panel, &LookPanel::changed);
    for (const Edit &e : edits) {
        SCOPED_TRACE(e.name);
        spy.clear();
        e.run();
        // A slider and its spin box set each other, so an echo from the partner would show up as a
        // second signal.
        ASSERT_EQ(spy.count(), 1);
        EXPECT_TRUE(e.holds(spy.first().at(0).value<Look>()));
        EXPECT_TRUE(spy.first().at(0).value<Look>() == panel->look);
    }
    // Showing a look emits nothing and shows every value.
    spy.clear();
    // These values differ from what the edits above left behind (warp 30, noise reduction 100,
    // curve row 2, both boxes on), so a control that setLook forgot would show.
    Look lk;
    lk.ev = 2.5;
    lk.wbKelvin = false;
    lk.warp = 7;
    lk.vignette = 8;
    lk.nr = 9;
    lk.hot = false;
    lk.stab = false;
    lk.curve = curve_id_at(5);
    panel->setLook(lk);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(panel->look == lk);
    EXPECT_EQ(panel->evSlider->value(), 250);
    EXPECT_EQ(panel->warpSlider->value(), 7);
    EXPECT_EQ(panel->vignetteSpin->value(), 8);
    EXPECT_EQ(panel->nrSlider->value(), 9);
    EXPECT_EQ(panel->curveCombo->currentIndex(), 5);
    // Without wbKelvin the temperature does not apply, so its box is greyed out.
    EXPECT_FALSE(panel->tempSpin->isEnabled());
    EXPECT_FALSE(panel->hotCheck->isChecked());
    // Reset and apply to all.
    QSignalSpy all(panel, &LookPanel::applyToAll);
    QTest::mouseClick(panel->applyAllButton, Qt::LeftButton);
    ASSERT_EQ(all.count(), 1);
    EXPECT_TRUE(all.first().at(0).value<Look>() == lk);
    QTest::mouseClick(panel->resetButton, Qt::LeftButton);
    // The spy has not been cleared since setLook, so this 1 also shows that the apply-to-all click
    // emitted no changed signal of its own.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(panel->look == Look());
}

TEST_F(look_panel, CurveList)
{
    ASSERT_EQ(panel->curveCombo->count(), CURVE_ROWS);
    for (int i = 0; i < CURVE_ROWS; ++i) {
        // Rows and curve ids are different numbers. curve_id_at maps a row to its id, and the
        // item's data must hold that id.
        const int id = curve_id_at(i);
        EXPECT_EQ(panel->curveCombo->itemData(i).toInt(), id);
        EXPECT_EQ(panel->curveCombo->itemText(i), QString::fromUtf8(curve_short_name(id)));
        EXPECT_EQ(panel->curveCombo->itemData(i, Qt::ToolTipRole).toString(), QString::fromUtf8(curve_long_name(id)));
    }
    Look lk;
    // This is a curve id, not a row. The list is expected to show its first row for it.
    lk.curve = 4;
    panel->setLook(lk);
    EXPECT_EQ(panel->curveCombo->currentIndex(), 0);
}

TEST_F(look_panel, LutAndHdrDisableTheCurve)
{
    const QString cube = dir.filePath("a.cube");
    writeFile(cube, kCube);
    Look lk;
    lk.lutPath = cube;
    panel->setLook(lk);
    EXPECT_TRUE(panel->lutCheck->isChecked());
    EXPECT_FALSE(panel->curveCombo->isEnabled());
    EXPECT_EQ(panel->lutNameLabel->text(), "a.cube");
    // The label has room for the file name only; the full path is in the tool tip.
    EXPECT_EQ(panel->lutNameLabel->toolTip(), cube);
    QSignalSpy spy(panel, &LookPanel::changed);
    QTest::mouseClick(panel->lutCheck, Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1);
    // The look has no separate switch for the LUT: an empty path is what off means.
    EXPECT_TRUE(panel->look.lutPath.isEmpty());
    EXPECT_FALSE(panel->lutCheck->isChecked());
    EXPECT_TRUE(panel->curveCombo->isEnabled());
    EXPECT_EQ(panel->lutNameLabel->text(), "off (output in the selected curve)");
    // HDR output locks the curve list by itself, with no LUT set. The list is free again only
    // because neither reason holds after the next call.
    panel->setHdrOutput(true);
    EXPECT_FALSE(panel->curveCombo->isEnabled());
    panel->setHdrOutput(false);
    EXPECT_TRUE(panel->curveCombo->isEnabled());
}

TEST_F(look_panel, LutChooser)
{
    QSignalSpy spy(panel, &LookPanel::changed);
    // Turned on without a LUT: the chooser; cancelled, the box stays off.
    QTest::mouseClick(panel->lutCheck, Qt::LeftButton);
    ASSERT_EQ(dialogs.asked.size(), 1);
    // The third field, the start folder, is empty because there is no current LUT to take it from.
    EXPECT_EQ(dialogs.asked[0], "open|LUT||LUT (*.cube)");
    EXPECT_FALSE(panel->lutCheck->isChecked());
    // Even the cancelled click is expected to emit once, so the counts below rise by one with each
    // click.
    EXPECT_EQ(spy.count(), 1);
    // Chosen: the path in native separators, no hash, the box on.
    const QString cube = dir.filePath("b.cube");
    writeFile(cube, kCube);
    dialogs.file = cube;
    QTest::mouseClick(panel->lutCheck, Qt::LeftButton);
    EXPECT_TRUE(panel->lutCheck->isChecked());
    EXPECT_EQ(panel->look.lutPath, QDir::toNativeSeparators(cube));
    EXPECT_TRUE(panel->look.lutSha256.isEmpty());
    EXPECT_EQ(spy.count(), 2);
    EXPECT_FALSE(panel->curveCombo->isEnabled());
    // The button starts in the current LUT's folder.
    dialogs.file.clear();
    // Cancelling here differs from cancelling at the box: the LUT already chosen stays.
    QTest::mouseClick(panel->chooseLutButton, Qt::LeftButton);
    EXPECT_EQ(dialogs.asked.last(), "open|LUT|" + dir.path() + "|LUT (*.cube)");
    EXPECT_EQ(panel->look.lutPath, QDir::toNativeSeparators(cube));
    EXPECT_EQ(spy.count(), 3);
}

TEST_F(look_panel, Presets)
{
    Look lk;
    lk.ev = 1.5;
    lk.nr = 40;
    panel->setLook(lk);
    // The ends are trimmed and the slash and question mark each become an underscore, giving
    // "my_look_".
    dialogs.name = "  my/look? ";
    QTest::mouseClick(panel->savePresetButton, Qt::LeftButton);
    EXPECT_EQ(dialogs.asked.last(), "text|Save preset|Preset name");
    ASSERT_TRUE(QFile::exists(presetFile("my_look_.json")));
    // jq serves as a second JSON parser and exits with an error on text it cannot parse. Where it
    // is not installed this check is left out and the test still runs.
    if (!QStandardPaths::findExecutable("jq").isEmpty()) {
        QProcess jq;
        jq.start("jq", {"-e", ".", presetFile("my_look_.json")});
        ASSERT_TRUE(jq.waitForFinished(60000));
        EXPECT_EQ(jq.exitCode(), 0);
    } else {
        std::printf("jq not found: the preset file's JSON is not checked by it\n");
    }
    EXPECT_EQ(presetItems(), QStringList({"—", "my_look_"}));
    EXPECT_EQ(panel->presetCombo->currentText(), "my_look_");

    // Cancelled or blank names save nothing.
    dialogs.name = "other";
    dialogs.nameOk = false;
    QTest::mouseClick(panel->savePresetButton, Qt::LeftButton);
    dialogs.nameOk = true;
    dialogs.name = "   ";
    QTest::mouseClick(panel->savePresetButton, Qt::LeftButton);
    EXPECT_EQ(presetItems(), QStringList({"—", "my_look_"}));

    // Loading a preset shows it and emits changed; an unreadable one is ignored.
    writeFile(presetFile("broken.json"), "{not json");
    // A folder with a preset's ending must not be listed, while broken.json must be: its content
    // matters only once it is chosen.
    QDir().mkpath(presetFile("folder.json"));
    panel->setLook(Look());
    // "zz" sorts last, which leaves "broken" at index 1 and "my_look_" at 2 for the steps below.
    dialogs.name = "zz";
    QTest::mouseClick(panel->savePresetButton, Qt::LeftButton);  // reloads the list
    EXPECT_EQ(presetItems(), QStringList({"—", "broken", "my_look_", "zz"}));
    QSignalSpy spy(panel, &LookPanel::changed);
    const int asked = dialogs.asked.size();
    // QComboBox emits activated only for a choice made by the user, so the tests emit it by hand.
    // Index 1 is "broken": no signal and no dialog may follow.
    emit panel->presetCombo->activated(1);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(dialogs.asked.size(), asked);
    emit panel->presetCombo->activated(2);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_DOUBLE_EQ(panel->look.ev, 1.5);
    EXPECT_EQ(panel->nrSpin->value(), 40);
    // Index 0 is the "—" entry, which stands for no preset and loads nothing.
    emit panel->presetCombo->activated(0);
    EXPECT_EQ(spy.count(), 1);

    // Delete asks; No keeps the file, Yes removes it; the list reloads either way.
    panel->presetCombo->setCurrentIndex(2);
    dialogs.yes = false;
    QTest::mouseClick(panel->deletePresetButton, Qt::LeftButton);
    EXPECT_EQ(dialogs.asked.last(), "ask|Preset|Delete preset «my_look_»?");
    EXPECT_TRUE(QFile::exists(presetFile("my_look_.json")));
    EXPECT_EQ(panel->presetCombo->currentIndex(), 0);  // reloaded
    // The reload went back to index 0, where the delete button asks nothing, so the preset is
    // selected again.
    panel->presetCombo->setCurrentIndex(2);
    dialogs.yes = true;
    QTest::mouseClick(panel->deletePresetButton, Qt::LeftButton);
    EXPECT_FALSE(QFile::exists(presetFile("my_look_.json")));
    EXPECT_EQ(presetItems(), QStringList({"—", "broken", "zz"}));
    // Nothing current: nothing asked.
    const int before = dialogs.asked.size();
    panel->presetCombo->setCurrentIndex(0);
    QTest::mouseClick(panel->deletePresetButton, Qt::LeftButton);
    EXPECT_EQ(dialogs.asked.size(), before);
}

TEST_F(look_panel, PresetsAreTheirOwnFiles)
{
    // A name typed with a leading dot, and a file whose ending is in capitals:
    // both are listed, load and delete through the file that is really there.
    QDir().mkpath(dir.filePath("presets"));
    Look warm;
    warm.ev = -0.5;
    QString error;
    // Written after the panel read its list, so the panel first sees this file when saving the
    // next preset reloads it.
    ASSERT_TRUE(warm.save(presetFile("Warm.JSON"), &error)) << error.toStdString();
    Look night;
    night.ev = 2.25;
    panel->setLook(night);
    dialogs.name = " .night ";
    QTest::mouseClick(panel->savePresetButton, Qt::LeftButton);
    // Trimming removes the spaces but keeps the dot. On Unix such a file is hidden, and a plain
    // QDir listing would leave it out.
    ASSERT_TRUE(QFile::exists(presetFile(".night.json")));
    EXPECT_EQ(presetItems(), QStringList({"—", ".night", "Warm"}));
    EXPECT_EQ(panel->presetCombo->currentText(), ".night");

    struct Case {
        const char *item;
        const char *file;
        double ev;
    };
    const Case cases[] = {{".night", ".night.json", 2.25}, {"Warm", "Warm.JSON", -0.5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        // Puts the exposure back to its default without a signal, so the value checked below can
        // only come from the preset.
        panel->setLook(Look());
        const int index = panel->presetCombo->findText(c.item);
        // findText gives -1 when nothing matches and 0 would be the "—" entry, so a real preset is
        // above 0.
        ASSERT_GT(index, 0);
        QSignalSpy spy(panel, &LookPanel::changed);
        emit panel->presetCombo->activated(index);
        ASSERT_EQ(spy.count(), 1);
        EXPECT_DOUBLE_EQ(panel->look.ev, c.ev);
        // Emitting activated by hand does not move the current entry, and the delete button needs
        // it.
        panel->presetCombo->setCurrentIndex(index);
        dialogs.yes = true;
        QTest::mouseClick(panel->deletePresetButton, Qt::LeftButton);
        EXPECT_FALSE(QFile::exists(presetFile(c.file)));
        EXPECT_EQ(panel->presetCombo->findText(c.item), -1);
    }
    EXPECT_EQ(presetItems(), QStringList({"—"}));
}

TEST_F(look_panel, PresetsThatCannotBeSaved)
{
    struct Case {
        const char *name;
        QString preset;
        bool blockFolder;
    };
    // 300 characters are more than the 255 bytes that common Linux file systems allow for a name.
    // The folder case has to stay last, since it leaves a plain file where the presets folder
    // belongs.
    const Case cases[] = {
        {"only replaced characters", "???", false},
        {"name too long", QString(300, 'x'), false},
        {"folder cannot be made", "fine", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.blockFolder) {
            // The folder must be gone before a file can take its name.
            QDir(dir.filePath("presets")).removeRecursively();
            writeFile(dir.filePath("presets"), "a file where the folder goes");
        }
        dialogs.name = c.preset;
        QTest::mouseClick(panel->savePresetButton, Qt::LeftButton);
        ASSERT_FALSE(dialogs.asked.isEmpty());
        EXPECT_TRUE(dialogs.asked.last().startsWith("warn|Preset|Not saved: ")) << dialogs.asked.last().toStdString();
        EXPECT_EQ(presetItems(), QStringList({"—"}));
    }
}

TEST_F(look_panel, PresetWithAMissingLut)
{
    Look lk;
    lk.ev = 0.5;
    // This file is never written, so the saved path leads nowhere when the preset is loaded.
    lk.lutPath = dir.filePath("gone.cube");
    QDir().mkpath(dir.filePath("presets"));
    QString error;
    ASSERT_TRUE(lk.save(presetFile("p.json"), &error)) << error.toStdString();
    // The list is read when a panel is made.
    LookPanel fresh;
    QSignalSpy spy(&fresh, &LookPanel::changed);
    // Answers "Turn LUT off": the path is cleared and the rest of the preset, here the exposure,
    // is still loaded, with one signal for both.
    dialogs.choice = 1;
    emit fresh.presetCombo->activated(1);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(dialogs.asked.last().startsWith("choose|LUT|The LUT file of preset «p» is not found:\n"));
    EXPECT_TRUE(fresh.look.lutPath.isEmpty());
    EXPECT_DOUBLE_EQ(fresh.look.ev, 0.5);
}

TEST_F(look_panel, Notes)
{
    // A clip note only informs and leaves the controls usable. A GPU note takes its place in the
    // same label and disables them, and clearing it brings the clip note back.
    panel->setNrClipNote("clip nr");
    EXPECT_EQ(panel->nrNoteLabel->text(), "clip nr");
    EXPECT_FALSE(panel->nrNoteLabel->isHidden());
    EXPECT_TRUE(panel->nrSlider->isEnabled());
    panel->setNrGpuNote("gpu nr");
    EXPECT_EQ(panel->nrNoteLabel->text(), "gpu nr");
    EXPECT_FALSE(panel->nrSlider->isEnabled());
    EXPECT_FALSE(panel->nrSpin->isEnabled());
    panel->setNrGpuNote("");
    EXPECT_EQ(panel->nrNoteLabel->text(), "clip nr");
    EXPECT_TRUE(panel->nrSpin->isEnabled());
    panel->setNrClipNote("");
    EXPECT_TRUE(panel->nrNoteLabel->isHidden());

    // Kept but not shown while stabilisation is off; switching the box on and off shows and hides
    // it.
    panel->setStabClipNote("clip stab");
    EXPECT_TRUE(panel->stabNoteLabel->isHidden());
    panel->stabCheck->click();
    EXPECT_EQ(panel->stabNoteLabel->text(), "clip stab");
    EXPECT_FALSE(panel->stabNoteLabel->isHidden());
    panel->stabCheck->click();
    EXPECT_TRUE(panel->stabNoteLabel->isHidden());
    // Unlike the clip note, this one shows with the box off, as it explains why the box cannot be
    // used.
    panel->setStabGpuNote("gpu stab");
    EXPECT_FALSE(panel->stabCheck->isEnabled());
    EXPECT_EQ(panel->stabNoteLabel->text(), "gpu stab");
    EXPECT_FALSE(panel->stabNoteLabel->isHidden());

    panel->setEditable(false);
    for (int i = 0; i < LookPanel::RowCount; ++i) {
        EXPECT_FALSE(panel->rows[i]->isEnabled()) << i;
        // Rows without a label hold a null pointer here.
        if (panel->labels[i])
            EXPECT_FALSE(panel->labels[i]->isEnabled()) << i;
    }
    panel->setEditable(true);
    // Row 8 is the exposure row. It stands for the rest, because a row's controls may have reasons
    // of their own to stay disabled.
    EXPECT_TRUE(panel->rows[8]->isEnabled());
}

TEST_F(look_panel, ExposureResetByDoubleClick)
{
    // An exposure too small for the spin box's two decimals already shows
    // 0.00; the double click still makes it 0.
    for (double ev : {1.5, 0.004}) {
        SCOPED_TRACE(ev);
        Look start;
        start.ev = ev;
        panel->setLook(start);
        QSignalSpy spy(panel, &LookPanel::changed);
        const QPointF p(panel->evSlider->width() / 2.0, panel->evSlider->height() / 2.0);
        // Built by hand so that no press comes first and moves the slider: the one signal counted
        // below then belongs to the double click.
        QMouseEvent dbl(QEvent::MouseButtonDblClick, p, panel->evSlider->mapToGlobal(p), Qt::LeftButton,
                        Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(panel->evSlider, &dbl);
        EXPECT_EQ(panel->evSpin->text(), "0.00 EV");
        EXPECT_EQ(panel->evSlider->value(), 0);
        // With 0.004 slider and spin box already stand at 0, so setting them to 0 would signal
        // nothing. The reset has to change the look and report it all the same.
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.first().at(0).value<Look>().ev, 0);
        EXPECT_EQ(panel->look.ev, 0);
    }
    // A real double click (press, release, double click) ends at 0 too.
    Look lk;
    lk.ev = 1.5;
    panel->setLook(lk);
    QSignalSpy spy(panel, &LookPanel::changed);
    QTest::mouseDClick(panel->evSlider, Qt::LeftButton);
    EXPECT_EQ(panel->evSpin->text(), "0.00 EV");
    EXPECT_DOUBLE_EQ(spy.last().at(0).value<Look>().ev, 0);

    // A read-only panel keeps its exposure and says nothing.
    panel->setLook(lk);
    panel->setEditable(false);
    spy.clear();
    QTest::mouseDClick(panel->evSlider, Qt::LeftButton);
    EXPECT_EQ(panel->evSpin->text(), "1.50 EV");
    EXPECT_EQ(panel->look.ev, 1.5);
    EXPECT_EQ(spy.count(), 0);
    panel->setEditable(true);
    QTest::mouseDClick(panel->evSlider, Qt::LeftButton);
    EXPECT_EQ(panel->look.ev, 0);
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(look_panel, Texts)
{
    // In row order, the same index as labels and rows. An empty string matches a row without a
    // label as well as one with an empty text.
    const QStringList rowLabels = {"Preset", "", "Vignetting correction", "White balance",
                                   "Lens distortion correction", "", "Noise reduction", "",
                                   "Exposure", "Curve", ""};
    for (int i = 0; i < LookPanel::RowCount; ++i)
        EXPECT_EQ(panel->labels[i] ? panel->labels[i]->text() : QString(), rowLabels[i]) << i;
    EXPECT_EQ(panel->wbCombo->itemText(0), "As shot");
    EXPECT_EQ(panel->wbCombo->itemText(1), "Temperature and tint");
    EXPECT_EQ(panel->presetCombo->itemText(0), "—");
    EXPECT_EQ(panel->nrSpin->toolTip(), "100 % is the normal strength");
    EXPECT_EQ(panel->chooseLutButton->text(), "Choose .cube…");
    EXPECT_EQ(panel->savePresetButton->text(), "Save as preset…");
    // At least as wide as its size hint, so that the longer entry is not cut off.
    EXPECT_GE(panel->wbCombo->minimumWidth(), panel->wbCombo->sizeHint().width());
    // In hundredths, so the slider starts at -4 EV.
    EXPECT_EQ(panel->evSlider->minimum(), -400);
    EXPECT_EQ(panel->tempSpin->singleStep(), 50);
    EXPECT_EQ(panel->nrSlider->maximum(), 150);
}

// checkLookLut over the LUT states and answers.
TEST_F(look_panel, CheckLookLut)
{
    const QString cube = dir.filePath("c.cube"), edited = dir.filePath("edited.cube"), other = dir.filePath("o.cube");
    writeFile(cube, kCube);
    // The same bytes as c.cube, so the one hash taken below fits both files until this one is
    // changed.
    writeFile(edited, kCube);
    writeFile(other, kCube + "# other\n");
    const QString hash = fileSha256(cube);
    ASSERT_EQ(hash, sha256sum(cube));
    // Gives every look the hash of c.cube, whatever path it names. The path is stored in native
    // separators, as the chooser stores it.
    auto withLut = [&](const QString &path) {
        Look lk;
        lk.lutPath = QDir::toNativeSeparators(path);
        lk.lutSha256 = hash;
        return lk;
    };
    // The edited copy: saved with the original's hash, then changed.
    Look changedLook = withLut(edited);
    writeFile(edited, kCube + "# edited\n");
    Look missing = withLut(dir.filePath("missing.cube"));

    struct Case {
        const char *name;
        Look look;
        int answer;          // testAnswer; -1 for the dialogs
        int choice;          // the dialog's answer
        QString chosen;      // the file dialog's answer
        // Whether the look was altered: false where path and hash stay as they were, true where
        // either is replaced or cleared.
        bool result;
        QString path;        // expected lutPath
        QString sha;         // expected lutSha256
    };
    Look none;
    // Answer 0 accepts and 1 turns the LUT off. For a missing file, accepting without dialogs
    // gives no new file, so the LUT goes off too. A look without a hash has nothing to compare and
    // is taken as usable. "missing, turned off" has a file ready that must not be used.
    const Case cases[] = {
        {"no LUT", none, 0, 0, "", false, "", ""},
        {"usable", withLut(cube), 0, 0, "", false, QDir::toNativeSeparators(cube), hash},
        {"usable, no hash", [&] { Look l = withLut(cube); l.lutSha256.clear(); return l; }(), 1, 0, "", false,
         QDir::toNativeSeparators(cube), ""},
        {"missing, answer 0", missing, 0, 0, "", true, "", ""},
        {"missing, answer 1", missing, 1, 0, "", true, "", ""},
        {"changed, answer 0", changedLook, 0, 0, "", true, QDir::toNativeSeparators(edited), sha256sum(edited)},
        {"changed, answer 1", changedLook, 1, 0, "", true, "", ""},
        {"missing, chosen", missing, -1, 0, other, true, QDir::toNativeSeparators(other), sha256sum(other)},
        {"missing, choice cancelled", missing, -1, 0, "", true, "", ""},
        {"missing, turned off", missing, -1, 1, other, true, "", ""},
        {"changed, use the new file", changedLook, -1, 0, "", true, QDir::toNativeSeparators(edited), sha256sum(edited)},
        {"changed, turned off", changedLook, -1, 1, "", true, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testAnswer = c.answer;
        dialogs.choice = c.choice;
        dialogs.file = c.chosen;
        dialogs.asked.clear();
        // checkLookLut changes the look in place, so it works on a copy and the case stays as
        // written.
        Look lk = c.look;
        EXPECT_EQ(LookPanel::checkLookLut(panel, &lk, "clip «a»"), c.result);
        EXPECT_EQ(lk.lutPath, c.path);
        EXPECT_EQ(lk.lutSha256, c.sha);
        if (c.answer >= 0)
            EXPECT_TRUE(dialogs.asked.isEmpty());
    }
    // The questions' texts.
    testAnswer = -1;
    // Turning the LUT off ends each check after one question, so the two calls leave exactly two
    // entries.
    dialogs.choice = 1;
    dialogs.asked.clear();
    Look lk = missing;
    LookPanel::checkLookLut(panel, &lk, "clip «a»");
    Look lk2 = changedLook;
    LookPanel::checkLookLut(panel, &lk2, "clip «a»");
    ASSERT_EQ(dialogs.asked.size(), 2);
    EXPECT_EQ(dialogs.asked[0], "choose|LUT|The LUT file of clip «a» is not found:\n" +
                                    QDir::toNativeSeparators(dir.filePath("missing.cube")) + "|Choose .cube…|Turn LUT off");
    EXPECT_EQ(dialogs.asked[1], "choose|LUT|The LUT file of clip «a» has changed since the look was saved:\n" +
                                    QDir::toNativeSeparators(edited) + "|Use the new file|Turn LUT off");
    // The file dialog starts in the missing file's folder.
    dialogs.choice = 0;
    dialogs.file.clear();
    dialogs.asked.clear();
    // The earlier call cleared the path in lk, so it is filled again.
    lk = missing;
    LookPanel::checkLookLut(panel, &lk, "x");
    ASSERT_EQ(dialogs.asked.size(), 2);
    EXPECT_EQ(dialogs.asked[1], "open|LUT|" + dir.path() + "|LUT (*.cube)");
}

// The preset deletion's question has no default button: Return or Enter
// pressed while it waits deletes nothing; No answers no.
TEST(look_dialogs, YesNoQuestionIgnoresReturnAndEnter)
{
    // The real dialogs, not the fake ones, so an actual message box opens.
    LookDialogs dialogs;
    // Has to exist before the question, because askYesNo does not return until the box is
    // answered.
    StrayKeys stray({Qt::Key_Return, Qt::Key_Enter}, QMessageBox::No);
    EXPECT_FALSE(dialogs.askYesNo(nullptr, QStringLiteral("Preset"), QStringLiteral("Delete preset «a»?")));
    EXPECT_TRUE(stray.seen);
    // The false above could also come from a key that closed the box. This shows the box still
    // open after each of the two keys, so it was No that answered.
    EXPECT_EQ(stray.openAfter, QList<bool>({true, true}));
}
