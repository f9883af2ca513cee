// The clip settings window in this process: numeric fields driven by keys
// and the wheel, what OK reads back, the enable rules and notes, the LUT
// choice and an unreadable LUT on OK, the preview column (trackbar page,
// position text, only the newest render shown, a window without preview,
// one whose preview thread cannot be made),
// right-to-left Arabic, every language's labels within the label column
// (a screenshot of each is kept), and open/close cycles that join the
// preview thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include "importer/ui/imp_settings_dialog.h"
#include "importer/ui_text.h"
#include "tests/support/no_threads.h"
#include "tests/support/test_util.h"

namespace {

// A preview of the test's own: solid frames whose blue byte is the frame
// number, a little slow so that requests pile up, every call recorded.
struct FakePreview {
    std::mutex m;
    std::vector<int64_t> rendered;
    std::atomic<int> nr_state{0};
    std::atomic<bool> fail{false};
    int delay_ms = 2;
};

int fake_render(void *p, const ImportSettings *, int64_t frame, uint8_t **pixels, int32_t *w, int32_t *h)
{
    auto *f = (FakePreview *)p;
    std::this_thread::sleep_for(std::chrono::milliseconds(f->delay_ms));
    {
        std::lock_guard<std::mutex> lk(f->m);
        f->rendered.push_back(frame);
    }
    if (f->fail)
        return -1;
    *w = 64;
    *h = 36;
    *pixels = (uint8_t *)malloc(64 * 36 * 4);
    memset(*pixels, (int)(frame & 0xFF), 64 * 36 * 4);
    return 0;
}

int fake_nr(void *p)
{
    return ((FakePreview *)p)->nr_state.load();
}

ImpPreviewSource source(FakePreview *f, int64_t frames)
{
    return ImpPreviewSource{f, frames, 30, 1, fake_render, fake_nr};
}

ImportSettings defaults()
{
    ImportSettings s;
    imp_settings_reset(&s);
    return s;
}

template <typename T>
T *control(QWidget *dialog, const char *name)
{
    T *w = dialog->findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Waits for pred while Qt's events run; false after 60 s.
template <typename Pred>
bool wait_for(Pred pred)
{
    for (int i = 0; i < 6000; i++) {
        QApplication::processEvents();
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Answers the next box of type T (the warning or the file dialog) with fn,
// looking for it among the top-level windows while the box's own loop runs.
template <typename T, typename Fn>
void answer_modal(Fn fn)
{
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, fn] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<T *>(w); box && box->isVisible()) {
                timer->stop();
                timer->deleteLater();
                fn(box);
                return;
            }
    });
    timer->start();
}

// Where screenshots are kept: artifacts/imp_window beside bin/.
QString artifact_dir()
{
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir = n > 0 ? std::string(exe, (size_t)n) : std::string(".");
    dir = dir.substr(0, dir.rfind('/')) + "/../artifacts/imp_window";
    QDir().mkpath(QString::fromStdString(dir));
    return QString::fromStdString(dir);
}

const char16_t CLIP[] = u"/clips/A001_C002.lirvo";

TEST(imp_window, NumericFieldsByKeysAndWheel)
{
    ImpSettingsDialog d(nullptr, CLIP, defaults(), nullptr, 0);
    d.show();
    auto *ev = control<QLineEdit>(&d, "c108");
    const struct {
        const char *typed;
        Qt::KeyboardModifiers mods;
        int key;
        const char *expect;
    } cases[] = {
        {"1,5", Qt::NoModifier, Qt::Key_Up, "+1.60"},
        {"1,5", Qt::ShiftModifier, Qt::Key_Up, "+1.51"},
        {"1,5", Qt::ControlModifier, Qt::Key_Down, "+1.00"},
        {"-", Qt::NoModifier, Qt::Key_Down, "-0.10"},
    };
    for (const auto &c : cases) {
        ev->clear();
        QTest::keyClicks(ev, QString::fromLatin1(c.typed));
        QTest::keyClick(ev, (Qt::Key)c.key, c.mods);
        EXPECT_EQ(ev->text().toStdString(), c.expect) << c.typed;
    }
    ev->setText(QStringLiteral("+0.10"));
    for (int i = 0; i < 10; i++)
        QTest::keyClick(ev, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(ev->text().toStdString(), "+0.00");

    // Wheel: two notches of 60 make one step; a reversed notch starts afresh.
    auto *warp = control<QLineEdit>(&d, "c114");
    auto wheel = [&](QWidget *w, int delta) {
        QWheelEvent e(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &e);
    };
    warp->setText(QStringLiteral("50"));
    wheel(warp, 60);
    EXPECT_EQ(warp->text(), QStringLiteral("50"));
    wheel(control<QToolButton>(&d, "c115up"), 60);
    EXPECT_EQ(warp->text(), QStringLiteral("51"));
    wheel(warp, 60);
    wheel(warp, -60);
    EXPECT_EQ(warp->text(), QStringLiteral("51"));
    wheel(warp, -60);
    EXPECT_EQ(warp->text(), QStringLiteral("50"));
    // The arrows step too.
    QTest::mouseClick(control<QToolButton>(&d, "c115up"), Qt::LeftButton);
    EXPECT_EQ(warp->text(), QStringLiteral("51"));
    // A disabled field does not step: temperature while "As shot".
    auto *temp = control<QLineEdit>(&d, "c111");
    EXPECT_FALSE(temp->isEnabled());
    const QString before = temp->text();
    wheel(temp, 240);
    EXPECT_EQ(temp->text(), before);
}

TEST(imp_window, OkReadsTheControls)
{
    const std::string long_text(500, '7');
    const struct {
        const char *temperature, *tint, *ev;
        double t_out, tint_out;
        float ev_out;
    } cases[] = {
        {"abc", "abc", "1,25", 5600, 0, 1.25f},
        {"1000", "-1e999", "nan", 2000, 0, 0.5f},
        {"99999", "12.7", "-9", 15000, 12, -4},
        {"-", long_text.c_str(), "-", 5600, 0, 0.5f},
    };
    for (const auto &c : cases) {
        ImportSettings in = defaults();
        in.ev = 0.5f;
        ImpSettingsDialog d(nullptr, CLIP, in, nullptr, 0);
        d.show();
        control<QComboBox>(&d, "c110")->setCurrentIndex(1);
        control<QLineEdit>(&d, "c111")->setText(QString::fromLatin1(c.temperature));
        control<QLineEdit>(&d, "c112")->setText(QString::fromLatin1(c.tint));
        control<QLineEdit>(&d, "c108")->setText(QString::fromLatin1(c.ev));
        control<QCheckBox>(&d, "c119")->setChecked(true);
        control<QComboBox>(&d, "c103")->setCurrentIndex(4);
        QTest::mouseClick(control<QPushButton>(&d, "c1"), Qt::LeftButton);
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(d.settings().temperature, c.t_out) << c.temperature;
        EXPECT_EQ(d.settings().tint, c.tint_out) << c.tint;
        EXPECT_FLOAT_EQ(d.settings().ev, c.ev_out) << c.ev;
        EXPECT_EQ(d.settings().wbKelvin, 1);
        EXPECT_EQ(d.settings().curve, 4);
        EXPECT_TRUE(d.useDefault());
    }
    // Reset brings the defaults back but keeps the default box.
    ImportSettings in = defaults();
    in.nr = 40;
    in.curve = 2;
    ImpSettingsDialog d(nullptr, CLIP, in, nullptr, 0);
    d.show();
    control<QCheckBox>(&d, "c119")->setChecked(true);
    QTest::mouseClick(control<QPushButton>(&d, "c120"), Qt::LeftButton);
    EXPECT_EQ(control<QLineEdit>(&d, "c127")->text(), QStringLiteral("0"));
    EXPECT_EQ(control<QComboBox>(&d, "c103")->currentIndex(), 0);
    EXPECT_TRUE(control<QCheckBox>(&d, "c119")->isChecked());
    // Cancel leaves nothing written.
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_EQ(d.result(), QDialog::Rejected);
}

TEST(imp_window, EnableRulesAndNotes)
{
    FakePreview fake;
    const ImpPreviewSource src = source(&fake, 30);
    ImpSettingsDialog d(nullptr, CLIP, defaults(), &src, 0);
    d.show();
    auto *nr = control<QLineEdit>(&d, "c127");
    auto *note = control<QLabel>(&d, "c129");
    auto *debayer = control<QComboBox>(&d, "c113");
    auto *cpu = control<QCheckBox>(&d, "c118");
    auto *stab = control<QCheckBox>(&d, "c131");
    const QString bilinear_note = QString::fromUtf16(imp_text(0, ImpText::nrDebayer));
    EXPECT_TRUE(nr->isEnabled());
    debayer->setCurrentIndex(IMP_DEBAYER_BILINEAR);
    EXPECT_FALSE(nr->isEnabled());
    EXPECT_EQ(note->text(), bilinear_note);
    debayer->setCurrentIndex(IMP_DEBAYER_AHD);
    EXPECT_TRUE(nr->isEnabled());
    EXPECT_TRUE(note->text().isEmpty());
    cpu->click();
    EXPECT_FALSE(nr->isEnabled());
    EXPECT_FALSE(stab->isEnabled());
    EXPECT_EQ(note->text(), QString::fromUtf16(imp_text(0, ImpText::nrNeedsGpu)));
    cpu->click();
    EXPECT_TRUE(stab->isEnabled());
    // The note follows the preview's state after its next render.
    fake.nr_state = 1;
    control<QSlider>(&d, "c125")->setValue(3);
    EXPECT_TRUE(wait_for([&] { return note->text() == QString::fromUtf16(imp_text(0, ImpText::nrNoModel)); }));
    // Temperature and tint follow the white-balance list.
    EXPECT_FALSE(control<QLineEdit>(&d, "c112")->isEnabled());
    control<QComboBox>(&d, "c110")->setCurrentIndex(1);
    EXPECT_TRUE(control<QLineEdit>(&d, "c112")->isEnabled());
    EXPECT_TRUE(control<QLineEdit>(&d, "c111")->isEnabled());
}

TEST(imp_window, LutChoiceAndUnreadableLutOnOk)
{
    vxtest::TempDir dir;
    const std::string cube = dir.file("look.cube");
    const std::string body = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    ASSERT_TRUE(vxtest::write_file(cube, body.data(), body.size()));
    ImpSettingsDialog d(nullptr, CLIP, defaults(), nullptr, 0);
    d.show();
    auto *output = control<QComboBox>(&d, "c103");
    auto *off = control<QPushButton>(&d, "c106");
    EXPECT_TRUE(output->isEnabled());
    EXPECT_FALSE(off->isEnabled());
    EXPECT_EQ(control<QLabel>(&d, "c104")->text(), QString::fromUtf16(imp_text(0, ImpText::lutNone)));
    QString title, filter;
    answer_modal<QFileDialog>([&](QFileDialog *fd) {
        title = fd->windowTitle();
        filter = fd->nameFilters().join(QLatin1Char(';'));
        // selectFile leaves the name field alone while it has the focus, which
        // it takes as soon as the window is activated: without the focus
        // taken away first, a dialog that came up active selected nothing and
        // its accept() did not close it.
        if (QWidget *focus = QApplication::focusWidget())
            focus->clearFocus();
        fd->selectFile(QString::fromStdString(cube));
        EXPECT_EQ(fd->selectedFiles(), QStringList{QString::fromStdString(cube)});
        static_cast<QDialog *>(fd)->accept();
    });
    QTest::mouseClick(control<QPushButton>(&d, "c105"), Qt::LeftButton);
    EXPECT_EQ(title, QStringLiteral("LUT"));
    EXPECT_EQ(filter, QStringLiteral("LUT (*.cube)"));
    EXPECT_FALSE(output->isEnabled());
    EXPECT_TRUE(off->isEnabled());
    EXPECT_EQ(control<QLabel>(&d, "c104")->text(), QStringLiteral("look.cube"));
    EXPECT_EQ(control<QLabel>(&d, "c107")->text(), QString::fromUtf16(imp_text(0, ImpText::lutNote)));

    // The file goes before OK: the warning names it and the window stays.
    ASSERT_EQ(unlink(cube.c_str()), 0);
    QString warning, caption;
    answer_modal<QMessageBox>([&](QMessageBox *box) {
        warning = box->text();
        caption = box->windowTitle();
        box->accept();
    });
    QTest::mouseClick(control<QPushButton>(&d, "c1"), Qt::LeftButton);
    EXPECT_EQ(warning, QStringLiteral("Cannot read the LUT: ") + QString::fromStdString(cube));
    EXPECT_EQ(caption, QStringLiteral("orvistudio"));
    EXPECT_TRUE(d.isVisible());
    EXPECT_NE(d.result(), QDialog::Accepted);
    // A folder is no LUT either.
    std::u16string folder = QString::fromStdString(dir.path()).toStdU16String();
    ImportSettings s = defaults();
    memcpy(s.lutPath, folder.c_str(), (folder.size() + 1) * 2);
    ImpSettingsDialog f(nullptr, CLIP, s, nullptr, 0);
    f.show();
    answer_modal<QMessageBox>([](QMessageBox *box) { box->accept(); });
    f.accept();
    EXPECT_NE(f.result(), QDialog::Accepted);
    // Turning the LUT off lets OK through.
    QTest::mouseClick(control<QPushButton>(&d, "c106"), Qt::LeftButton);
    EXPECT_TRUE(output->isEnabled());
    QTest::mouseClick(control<QPushButton>(&d, "c1"), Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.settings().lutPath[0], 0);
}

// The LUT's file name fits its label in every language: a long one keeps
// its start and its end around an ellipsis instead of being cut off at the
// label's edge, a short one is shown whole.
TEST(imp_window, LongLutNameKeepsItsEnds)
{
    const struct {
        const char16_t *path;
        const char *shown;  // null: elided
    } cases[] = {
        {u"/luts/look.cube", "look.cube"},
        {u"/luts/Kodak_2383_Film_Emulation_D65_Rec709_Very_Long_Name_v2.cube", nullptr},
        {u"C:\\LUTs\\Fuji_3513_Print_Film_Emulation_For_Log_Footage_Final_Grade.cube", nullptr},
    };
    for (const auto &c : cases) {
        for (int lang : {0, 2, 12, 14, (int)IMP_LANGUAGE_ARABIC}) {
            SCOPED_TRACE(std::string(imp_language_codes[lang]) + " " + QString::fromUtf16(c.path).toStdString());
            ImportSettings s = defaults();
            const std::u16string path(c.path);
            memcpy(s.lutPath, path.c_str(), (path.size() + 1) * sizeof(char16_t));
            ImpSettingsDialog d(nullptr, CLIP, s, nullptr, lang);
            d.show();
            auto *name = control<QLabel>(&d, "c104");
            const QString text = name->text();
            EXPECT_LE(name->fontMetrics().horizontalAdvance(text), name->width()) << text.toStdString();
            if (c.shown) {
                EXPECT_EQ(text, QString::fromLatin1(c.shown));
                continue;
            }
            const QString file = QString::fromUtf16(c.path).section(QRegularExpression(QStringLiteral("[/\\\\]")), -1);
            EXPECT_TRUE(text.contains(QChar(0x2026))) << text.toStdString();
            EXPECT_TRUE(file.startsWith(text.section(QChar(0x2026), 0, 0))) << text.toStdString();
            EXPECT_TRUE(text.endsWith(QStringLiteral(".cube"))) << text.toStdString();
        }
    }
}

TEST(imp_window, PreviewTrackbarPositionAndNewestRender)
{
    FakePreview small;
    const ImpPreviewSource s30 = source(&small, 30);
    {
        ImpSettingsDialog d(nullptr, CLIP, defaults(), &s30, 0);
        EXPECT_EQ(control<QSlider>(&d, "c125")->pageStep(), 1);
        EXPECT_EQ(control<QSlider>(&d, "c125")->value(), 15);
    }
    FakePreview fake;
    const ImpPreviewSource s400 = source(&fake, 400);
    ImpSettingsDialog d(nullptr, CLIP, defaults(), &s400, 0);
    d.show();
    auto *bar = control<QSlider>(&d, "c125");
    EXPECT_EQ(bar->pageStep(), 20);
    EXPECT_EQ(bar->maximum(), 399);
    bar->setValue(200);
    EXPECT_EQ(control<QLabel>(&d, "c126")->text(), QStringLiteral("201 / 400    00:00:06:20"));
    // Dragging across 50 positions: once renders catch up, the last
    // position's frame is the one shown, and no older one follows.
    for (int v = 300; v < 350; v++)
        bar->setValue(v);
    ASSERT_TRUE(wait_for([&] { return d.shownRequest() == d.lastRequest(); }));
    EXPECT_EQ(d.shownFrame(), 349);
    {
        std::lock_guard<std::mutex> lk(fake.m);
        ASSERT_FALSE(fake.rendered.empty());
        EXPECT_EQ(fake.rendered.back(), 349);
        // Superseded requests are dropped, not all rendered.
        EXPECT_LT(fake.rendered.size(), 52u);
    }
    // A failed render keeps the previous picture.
    // The count is taken before the request: the render thread may finish
    // the new frame before this thread runs again.
    fake.fail = true;
    size_t calls;
    {
        std::lock_guard<std::mutex> lk(fake.m);
        calls = fake.rendered.size();
    }
    bar->setValue(10);
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard<std::mutex> lk(fake.m);
        return fake.rendered.size() > calls && fake.rendered.back() == 10;
    }));
    QTest::qWait(50);
    EXPECT_EQ(d.shownFrame(), 349);
    d.grab().save(artifact_dir() + QStringLiteral("/preview.png"));
}

TEST(imp_window, WithoutPreviewColumn)
{
    ImpSettingsDialog d(nullptr, CLIP, defaults(), nullptr, 0);
    FakePreview fake;
    const ImpPreviewSource none = source(&fake, 0);
    ImpSettingsDialog e(nullptr, CLIP, defaults(), &none, 0);
    for (ImpSettingsDialog *w : {&d, &e}) {
        EXPECT_FALSE(w->hasPreview());
        EXPECT_EQ(w->findChild<QSlider *>(QStringLiteral("c125")), nullptr);
        EXPECT_EQ(w->findChild<QWidget *>(QStringLiteral("c124")), nullptr);
        w->show();
        QTest::mouseClick(control<QPushButton>(w, "c1"), Qt::LeftButton);
        EXPECT_EQ(w->result(), QDialog::Accepted);
    }
    FakePreview with;
    const ImpPreviewSource src = source(&with, 30);
    ImpSettingsDialog p(nullptr, CLIP, defaults(), &src, 0);
    // The preview column widens the window by 214 units.
    EXPECT_GT(p.width(), d.width());
    EXPECT_EQ(d.windowTitle(), QStringLiteral("A001_C002.lirvo — Source settings"));
}

// No thread can be made for the preview (every new thread would need more
// stack than the address space holds): the window keeps its preview column,
// ignores render requests and still edits and returns the settings.
TEST(imp_window, PreviewWithoutThread)
{
    FakePreview fake;
    const ImpPreviewSource src = source(&fake, 30);
    ImpSettingsDialog *d;
    {
        NoThreads none;
        d = new ImpSettingsDialog(nullptr, CLIP, defaults(), &src, 0);
    }
    d->show();
    EXPECT_FALSE(d->hasPreview());
    EXPECT_NE(d->findChild<QWidget *>(QStringLiteral("c124")), nullptr);
    control<QSlider>(d, "c125")->setValue(3);
    control<QLineEdit>(d, "c108")->setText(QStringLiteral("+1.00"));
    EXPECT_EQ(d->lastRequest(), 0u);
    EXPECT_TRUE(control<QLabel>(d, "c126")->text().isEmpty());
    QTest::mouseClick(control<QPushButton>(d, "c1"), Qt::LeftButton);
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_FLOAT_EQ(d->settings().ev, 1.0f);
    delete d;
    std::lock_guard<std::mutex> lk(fake.m);
    EXPECT_TRUE(fake.rendered.empty());
}

TEST(imp_window, ArabicRightToLeft)
{
    ImpSettingsDialog d(nullptr, CLIP, defaults(), nullptr, IMP_LANGUAGE_ARABIC);
    d.show();
    EXPECT_EQ(d.layoutDirection(), Qt::RightToLeft);
    // The label column sits on the right, the buttons' OK left of centre.
    auto *output = control<QComboBox>(&d, "c103");
    auto *reset = control<QPushButton>(&d, "c120");
    EXPECT_GT(reset->x(), d.width() / 2);
    EXPECT_LT(output->x() + output->width(), d.width() - 14);
    ImpSettingsDialog en(nullptr, CLIP, defaults(), nullptr, 0);
    EXPECT_EQ(en.layoutDirection(), Qt::LeftToRight);
    EXPECT_LT(control<QPushButton>(&en, "c120")->x(), en.width() / 2);
}

// Every language: the label column holds each label whole (none wider than
// K at its 150-unit cap), and a screenshot of the window is kept.
TEST(imp_window, EveryLanguageFitsItsLabelColumn)
{
    static const ImpText labels[] = {ImpText::labelOutput,  ImpText::labelLut,      ImpText::labelExposure,
                                     ImpText::labelWhiteBalance, ImpText::labelDebayer, ImpText::labelWarp,
                                     ImpText::labelVignette, ImpText::nrTitle};
    const QString dir = artifact_dir();
    for (int lang = 0; lang < IMP_LANGUAGES; lang++) {
        FakePreview fake;
        const ImpPreviewSource src = source(&fake, 30);
        ImpSettingsDialog d(nullptr, CLIP, defaults(), &src, lang);
        d.show();
        for (ImpText key : labels) {
            const QString t = QString::fromUtf16(imp_text(lang, key));
            EXPECT_LE(d.textUnits(t) + 4, d.labelColumn())
                << imp_language_codes[lang] << " " << imp_text_key_name(key) << " is cut";
        }
        EXPECT_LE(d.labelColumn(), 150);
        EXPECT_TRUE(d.grab().save(dir + QStringLiteral("/window_%1.png").arg(QString::fromLatin1(imp_language_codes[lang]))));
    }
}

// The owner of the settings window: the root owner of the active window,
// else the largest visible window that has no owner itself; a dialog of the
// host's, however large or active, is never the owner.
TEST(imp_window, OwnerIsTheRootOfTheHostsWindows)
{
    struct Case {
        const char *name;
        QSize main_size, tool_size, other_size;  // other: an unowned window, empty for none
        int active;                              // 0 none, 1 main, 2 the main window's tool, 3 its nested dialog
        int want;                                // 1 main, 4 other
    } cases[] = {
        {"no active window, the owned tool larger", {400, 300}, {900, 700}, {}, 0, 1},
        {"no active window, a larger unowned window", {400, 300}, {900, 700}, {500, 400}, 0, 4},
        {"the tool active", {400, 300}, {200, 100}, {500, 400}, 2, 1},
        {"a dialog of the tool active", {400, 300}, {200, 100}, {500, 400}, 3, 1},
        {"the main window active", {400, 300}, {200, 100}, {500, 400}, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget main;
        QDialog tool(&main);
        QDialog nested(&tool);
        QWidget other;
        QWidget *windows[] = {&main, &tool, &nested, &other};
        const QSize sizes[] = {c.main_size, c.tool_size, {100, 80}, c.other_size};
        for (int i = 0; i < 4; i++) {
            if (sizes[i].isEmpty())
                continue;
            windows[i]->setAttribute(Qt::WA_ShowWithoutActivating, c.active != i + 1);
            windows[i]->resize(sizes[i]);
            windows[i]->show();
        }
        if (c.active) {
            windows[c.active - 1]->activateWindow();
            ASSERT_TRUE(wait_for([&] { return QApplication::activeWindow() == windows[c.active - 1]; }));
        } else {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isActiveWindow())
                    w->hide();
            ASSERT_EQ(QApplication::activeWindow(), nullptr);
        }
        void *owner = (void *)1;
        ASSERT_EQ(imp_window_owner(&owner), 0);
        EXPECT_EQ(owner, (void *)windows[c.want - 1]);
    }
}

// Twenty windows opened and closed while renders run: each close stops and
// joins the preview thread, and a render finishing late is dropped.
TEST(imp_window, OpenCloseCycles)
{
    FakePreview fake;
    fake.delay_ms = 5;
    const ImpPreviewSource src = source(&fake, 400);
    for (int i = 0; i < 20; i++) {
        auto *d = new ImpSettingsDialog(nullptr, CLIP, defaults(), &src, i % IMP_LANGUAGES);
        d->show();
        for (int v = 0; v < 5; v++)
            control<QSlider>(d, "c125")->setValue(v * 7);
        if (i % 2)
            QApplication::processEvents();
        delete d;
    }
    QApplication::processEvents();
    SUCCEED();
}

}  // namespace
