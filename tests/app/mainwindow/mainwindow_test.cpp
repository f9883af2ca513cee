// The main window as built: every text it shows in English against a
// committed dump, the video quality items with and without an NVIDIA adapter
// in a fake PCI tree, the Help menu, no settings written in a test run, the
// retranslation to a pseudo-language and back, the bitrate's unit order, long
// translations, the texts lupdate finds, and the window's size on X.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QLocale>
#include <QTest>
#include <QTranslator>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include "app/gpu_info.h"
#include "app/install_kind.h"
#include "app/mainwindow.h"
#include "app/pci_check.h"
#include "app/section.h"
#include "app/widget_texts.h"
#include "tests/app/app_test_files.h"
#include "tests/app/english_numbers.h"

namespace {

QString sourceFile(const char *name)
{
    return QStringLiteral(APP_TEST_DIR "/") + QLatin1String(name);
}

// Compares a dump with a committed one, or writes it there under
// VX_UPDATE_GOLDEN (tests/app/update_golden.sh).
void expectGolden(const QStringList &dump, const char *name)
{
    const QString path = sourceFile("golden/") + QLatin1String(name);
    if (qEnvironmentVariableIsSet("VX_UPDATE_GOLDEN")) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write((dump.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        return;
    }
    const QStringList golden = readLines(path);
    ASSERT_FALSE(golden.isEmpty()) << "no " << path.toStdString();
    EXPECT_EQ(dump.size(), golden.size());
    for (int i = 0; i < qMin(dump.size(), golden.size()); i++)
        EXPECT_EQ(dump[i].toStdString(), golden[i].toStdString()) << "line " << i + 1;
}

// A PCI devices folder with one display adapter of the given vendor and a
// network card of NVIDIA (which is no graphics adapter).
class FakePci {
public:
    explicit FakePci(const char *displayVendor)
    {
        add(QStringLiteral("0000:00:02.0"), "0x030000\n", displayVendor);
        add(QStringLiteral("0000:03:00.0"), "0x020000\n", "0x10de\n");
        pci_test_set_root(dir.path());
    }
    ~FakePci() { pci_test_set_root(QStringLiteral("/nonexistent")); }
    void add(const QString &name, const QByteArray &cls, const QByteArray &vendor)
    {
        QDir(dir.path()).mkpath(name);
        write(name + QStringLiteral("/class"), cls);
        write(name + QStringLiteral("/vendor"), vendor);
    }
    void write(const QString &rel, const QByteArray &bytes)
    {
        QFile f(QDir(dir.path()).filePath(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QString path() const { return dir.path(); }

private:
    QTemporaryDir dir;
};

void settle()
{
    for (int i = 0; i < 3; i++)
        QApplication::processEvents();
}

// A translator from a test translation file beside the program.
class TestLanguage {
public:
    explicit TestLanguage(const char *base)
    {
        loaded = translator.load(QLatin1String(base), QCoreApplication::applicationDirPath() + QStringLiteral("/translations"));
        if (loaded)
            QCoreApplication::installTranslator(&translator);
        settle();
    }
    ~TestLanguage()
    {
        QCoreApplication::removeTranslator(&translator);
        settle();
    }
    bool loaded = false;

private:
    QTranslator translator;
};

QString labelOf(MainWindow &w, const char *field)
{
    QWidget *f = w.findChild<QWidget *>(QLatin1String(field));
    for (QFormLayout *form : w.findChildren<QFormLayout *>()) {
        for (QWidget *candidate : {f, f ? f->parentWidget() : nullptr}) {
            if (auto *label = qobject_cast<QLabel *>(form->labelForField(candidate)))
                return label->text();
        }
    }
    return QString();
}

}  // namespace

TEST(app_mainwindow, EnglishTextsWithoutNvidia)
{
    FakePci pci("0x8086\n");
    EnglishNumbers numbers;
    MainWindow w(true);
    expectGolden(dumpWidgetTexts(&w), "mainwindow_en.txt");
    auto *quality = w.findChild<QComboBox *>(QStringLiteral("videoQualityCombo"));
    ASSERT_NE(quality, nullptr);
    EXPECT_EQ(quality->count(), 4);
    EXPECT_EQ(quality->findData(QStringLiteral("lossless")), -1);
    EXPECT_EQ(quality->findData(QStringLiteral("bitrate")), 3);
    EXPECT_EQ(quality->currentData().toString(), QStringLiteral("edit"));
}

TEST(app_mainwindow, NvidiaAdapterAddsLossless)
{
    FakePci pci("0x10de\n");
    MainWindow w(true);
    auto *quality = w.findChild<QComboBox *>(QStringLiteral("videoQualityCombo"));
    ASSERT_NE(quality, nullptr);
    EXPECT_EQ(quality->count(), 5);
    const int bitrate = quality->findData(QStringLiteral("bitrate"));
    EXPECT_EQ(bitrate, 4);
    EXPECT_EQ(quality->itemText(bitrate), QStringLiteral("Fixed bitrate"));
    EXPECT_EQ(quality->itemText(quality->findData(QStringLiteral("lossless"))), QStringLiteral("Lossless"));
}

// Damaged or odd PCI trees answer "no NVIDIA" without reading more than
// 4 KB of any file.
TEST(app_mainwindow, PciTreeBadInput)
{
    struct Case {
        const char *name;
        QByteArray cls, vendor;
    };
    const QByteArray huge = QByteArray("0x10de") + QByteArray(1 << 20, ' ');
    const Case cases[] = {
        {"garbage vendor", "0x030000\n", "nvidia\n"},
        {"garbage class", "display\n", "0x10de\n"},
        {"empty files", "", ""},
        {"number too long", "0x030000\n", "0x10de000000000\n"},
        {"vendor over 4 KB", "0x030000\n", huge},
        {"binary", QByteArray("\0\xff\x03", 3), QByteArray("\x10\xde", 2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakePci pci("0x8086\n");
        pci.add(QStringLiteral("bad"), c.cls, c.vendor);
        EXPECT_FALSE(pciTreeHasNvidia(pci.path()));
    }
    {
        SCOPED_TRACE("unreadable: folders and a pipe in place of the files");
        FakePci pci("0x8086\n");
        QDir(pci.path()).mkpath(QStringLiteral("dirs/class"));
        QDir(pci.path()).mkpath(QStringLiteral("dirs/vendor"));
        QDir(pci.path()).mkpath(QStringLiteral("pipe"));
        pci.write(QStringLiteral("pipe/class"), "0x030000\n");
        ASSERT_EQ(QProcess::execute(QStringLiteral("mkfifo"), {pci.path() + QStringLiteral("/pipe/vendor")}), 0);
        EXPECT_FALSE(pciTreeHasNvidia(pci.path()));
    }
    {
        // As in the kernel's tree, the entries are links to device folders.
        SCOPED_TRACE("10,000 entries");
        FakePci pci("0x8086\n");
        const QString network = pci.path() + QStringLiteral("/0000:03:00.0");
        for (int i = 0; i < 10000; i++)
            ASSERT_TRUE(QFile::link(network, pci.path() + QStringLiteral("/0001:%1:00.0").arg(i, 4, 16, QLatin1Char('0'))));
        EXPECT_FALSE(pciTreeHasNvidia(pci.path()));
        pci.add(QStringLiteral("ffff:ff:00.0"), "0x030200\n", "0x10DE\n");
        EXPECT_TRUE(pciTreeHasNvidia(pci.path()));
    }
    EXPECT_FALSE(pciTreeHasNvidia(QStringLiteral("/nonexistent/pci")));
}

// A copy not put in place by the installer (no manifest in either folder)
// offers no update check.
TEST(app_mainwindow, HelpMenuWithoutUpdateEntry)
{
    QTemporaryDir machine;
    installKindTestReset(machine.path());
    ASSERT_EQ(installKind(), 0);
    MainWindow w(true);
    auto *help = w.findChild<QMenu *>(QStringLiteral("helpMenu"));
    ASSERT_NE(help, nullptr);
    QStringList texts;
    for (QAction *a : help->actions())
        texts << a->text();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("About orvistudio RAW Converter…"), QStringLiteral("About Qt"), QString(),
                                  QStringLiteral("Open log folder")}));
}

// Tab walks the option panel as it is laid out: from the top row down, and
// left to right within a row (a section's header before its rows), for
// every output format.
TEST(app_mainwindow, TabWalksThePanelTopDown)
{
    MainWindow w(true);
    w.resize(1500, 3000);  // the whole panel laid out without scrolling
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto *panel = w.findChild<QScrollArea *>(QStringLiteral("panelScroll"))->widget();
    auto *format = w.findChild<QComboBox *>(QStringLiteral("formatCombo"));
    for (const char *data : {"cineform", "video", "cdng"}) {
        format->setCurrentIndex(format->findData(QLatin1String(data)));
        settle();
        QList<QWidget *> chain;
        for (QWidget *f = w.nextInFocusChain(); f != &w; f = f->nextInFocusChain())
            if (f != panel && panel->isAncestorOf(f) && f->isVisibleTo(panel) && (f->focusPolicy() & Qt::TabFocus) &&
                !chain.contains(f->focusProxy() ? f->focusProxy() : f))
                chain << f;
        ASSERT_GT(chain.size(), 20) << data;
        auto where = [panel](QWidget *f) { return QRect(f->mapTo(panel, QPoint(0, 0)), f->size()); };
        auto name = [](QWidget *f) {
            auto *b = qobject_cast<QAbstractButton *>(f);
            return (QLatin1String(f->metaObject()->className()) + QLatin1Char(' ') + f->objectName() + QLatin1Char(' ') +
                    (b ? b->text() : QString())).toStdString();
        };
        for (int i = 1; i < chain.size(); i++) {
            const QRect a = where(chain[i - 1]), b = where(chain[i]);
            const bool nextRow = b.top() >= a.bottom() - 2;
            const bool sameRowRight = std::abs(b.center().y() - a.center().y()) <= 6 && b.left() > a.left();
            EXPECT_TRUE(nextRow || sameRowRight) << data << ": " << name(chain[i - 1]) << " at " << a.x() << "," << a.y()
                                                 << " then " << name(chain[i]) << " at " << b.x() << "," << b.y();
        }
    }
}

TEST(app_mainwindow, TestRunWritesNoSettings)
{
    const QString profile = qEnvironmentVariable("VXCONV_PROFILE_DIR");
    ASSERT_FALSE(profile.isEmpty());
    {
        MainWindow w(true);
        w.show();
        settle();
    }
    settle();
    QStringList files;
    QDirIterator it(profile, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    EXPECT_TRUE(files.isEmpty()) << files.join(QLatin1Char(' ')).toStdString();
}

// A pseudo-language shows every window text as «text»; going back gives
// exactly the English texts again.
TEST(app_mainwindow, RetranslatesToAPseudoLanguageAndBack)
{
    FakePci pci("0x8086\n");
    EnglishNumbers numbers;
    MainWindow w(true);
    const QStringList english = dumpWidgetTexts(&w);
    {
        TestLanguage pseudo("mainwindow_pseudo");
        ASSERT_TRUE(pseudo.loaded);
        expectGolden(dumpWidgetTexts(&w), "mainwindow_pseudo.txt");
        EXPECT_EQ(w.windowTitle(), QStringLiteral("«orvistudio RAW Converter»"));
    }
    EXPECT_EQ(dumpWidgetTexts(&w), english);
}

// The look panel's notes on what this computer cannot do and the debayer's
// tooltip follow a language switch: before, they kept the language in force
// when the clip was shown (after a switch to the pseudo-language the panel
// still said "Noise reduction needs a graphics card with OpenGL 4.3").
TEST(app_mainwindow, AvailabilityNotesFollowTheLanguage)
{
    struct NoOpenGl {
        NoOpenGl()
        {
            GpuInfo off;
            off.usable = false;
            off.probed = true;
            setGpuInfo(off);
        }
        ~NoOpenGl() { setGpuInfo(GpuInfo()); }
    } noGl;
    MainWindow w(true);
    ClipInfo clip;
    clip.path = QStringLiteral("/clips/A.lirvo");
    clip.name = QStringLiteral("A");
    clip.width = 3840;
    clip.height = 2160;
    clip.fps = 25;
    clip.duration = 10;
    clip.slots = clip.frames = 250;
    clip.sizes = {QSize(3840, 2160), QSize(3840, 2160), QSize(1920, 1080)};
    clip.look.nr = 50;  // noise reduction on: the debayer explains its choices
    w.setClipsForTest({clip}, 0);
    const auto *debayer = w.findChild<QComboBox *>(QStringLiteral("debayerCombo"));
    ASSERT_NE(debayer, nullptr);
    const auto labelTexts = [&w] {
        QStringList texts;
        for (const QLabel *l : w.findChildren<QLabel *>())
            texts << l->text();
        return texts;
    };

    const QString nrNote = QStringLiteral("Noise reduction needs a graphics card with OpenGL 4.3");
    const QString stabNote = QStringLiteral("Stabilization needs a graphics card with OpenGL 4.3");
    const QString debayerTip = QStringLiteral("With noise reduction the debayer is MHC or AHD");
    const auto pseudo = [](const QString &text) { return QStringLiteral("\u00ab") + text + QStringLiteral("\u00bb"); };
    const auto expectTexts = [&](const char *when, bool translated) {
        SCOPED_TRACE(when);
        const QStringList texts = labelTexts();
        for (const QString &note : {nrNote, stabNote}) {
            EXPECT_EQ(texts.contains(pseudo(note)), translated) << note.toStdString();
            EXPECT_EQ(texts.contains(note), !translated) << note.toStdString();
        }
        EXPECT_EQ(debayer->toolTip(), translated ? pseudo(debayerTip) : debayerTip);
    };
    expectTexts("English", false);
    {
        TestLanguage language("mainwindow_pseudo");
        ASSERT_TRUE(language.loaded);
        expectTexts("pseudo-language", true);
    }
    expectTexts("English again", false);
}

// The clip path in the info panel gets break chances (U+200B) so that a long
// one wraps, but only between whole characters. Before, the chance that
// falls due every 40 characters went inside a surrogate pair (an emoji in the
// name showed as two broken halves) or between a letter and its combining
// accent.
TEST(app_mainwindow, InfoPanelKeepsThePathsCharactersWhole)
{
    const QChar zwsp(0x200B);
    const QString folder = QStringLiteral("/clips/");
    struct Case {
        const char *name;
        QString fileName;
    };
    const Case cases[] = {
        // The 40th unit of the run is the first half of U+1F600.
        {"emoji at the break", QString(39, QLatin1Char('A')) + QStringLiteral("\U0001F600") + QStringLiteral("B.lirvo")},
        // The 40th unit is a letter whose accent follows as a combining mark.
        {"accent at the break", QString(39, QLatin1Char('a')) + QStringLiteral("e\u0301b.lirvo")},
        {"plain long name", QString(100, QLatin1Char('n')) + QStringLiteral(".lirvo")},
    };
    MainWindow w(true);
    auto *info = w.findChild<QLabel *>(QStringLiteral("clipInfo"));
    ASSERT_NE(info, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClipInfo clip;
        clip.path = folder + c.fileName;
        clip.name = QFileInfo(clip.path).completeBaseName();
        clip.error = QStringLiteral("not a clip");
        w.setClipsForTest({clip}, 0);
        w.showClipInfo(0);
        const QString text = info->text();
        EXPECT_TRUE(text.isValidUtf16());
        for (qsizetype i = 0; i + 1 < text.size(); i++) {
            if (text[i] != zwsp)
                continue;
            EXPECT_FALSE(text[i + 1].isLowSurrogate() || text[i + 1].isMark()) << "break chance before unit " << i + 1;
        }
        // The path itself is all there, and a long run still gets its chances.
        QString unbroken = text;
        unbroken.remove(zwsp);
        EXPECT_TRUE(unbroken.contains(clip.path.toHtmlEscaped()));
        EXPECT_GE(text.count(zwsp), 3);
    }
}

// "%1 Mbps" gives the spin box its prefix and suffix, in the translation's order.
TEST(app_mainwindow, BitrateUnitFollowsTheTranslation)
{
    MainWindow w(true);
    auto *spin = w.findChild<QSpinBox *>(QStringLiteral("bitrateSpin"));
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->prefix(), QString());
    EXPECT_EQ(spin->suffix(), QStringLiteral(" Mbps"));
    EXPECT_EQ(spin->value(), 100);
    {
        TestLanguage unitFirst("mainwindow_mbps");
        ASSERT_TRUE(unitFirst.loaded);
        EXPECT_EQ(spin->prefix(), QStringLiteral("Mbps "));
        EXPECT_EQ(spin->suffix(), QString());
        EXPECT_EQ(spin->text(), QStringLiteral("Mbps 100"));
    }
    EXPECT_EQ(spin->suffix(), QStringLiteral(" Mbps"));
}

// Translations of 10,000 characters: the window lays itself out and keeps
// every text, and the option panel stays inside its scroll area.
TEST(app_mainwindow, LongTranslations)
{
    MainWindow w(true);
    w.show();
    settle();
    TestLanguage longTexts("mainwindow_long");
    ASSERT_TRUE(longTexts.loaded);
    settle();
    const QString format = labelOf(w, "formatCombo");
    EXPECT_EQ(format.size(), 10000);
    EXPECT_TRUE(format.startsWith(QStringLiteral("Format Format ")));
    auto *scroll = w.findChild<QScrollArea *>(QStringLiteral("panelScroll"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->widget(), w.findChild<QWidget *>(QStringLiteral("panel")));
}

// lupdate over the application's sources finds every text of the window in
// the context "MainWindow".
TEST(app_mainwindow, LupdateListsTheWindowTexts)
{
    QTemporaryDir tmp;
    const QString ts = tmp.path() + QStringLiteral("/check.ts");
    QString said;
    ASSERT_EQ(lupdateSources(QStringLiteral(LUPDATE_PROGRAM), QStringLiteral(APP_SOURCE_DIR), ts, &said), 0)
        << said.toStdString();

    QFile f(ts);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&f);
    QSet<QString> found;
    QString context;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText();
        else if (xml.name() == QLatin1String("source") && context == QLatin1String("MainWindow"))
            found.insert(xml.readElementText());
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    const QStringList expected = readLines(sourceFile("mainwindow_texts.txt"));
    ASSERT_GT(expected.size(), 70);
    for (const QString &text : expected)
        EXPECT_TRUE(found.contains(text)) << text.toStdString();
}

// Run by run_on_x.py on an X display with QT_SCALE_FACTOR=1: the shown
// window is 1500 x 820 as the X server sees it.
TEST(app_mainwindow_x, DISABLED_SizeOnX)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    MainWindow w(true);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 30000));
    settle();
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(w.winId())});
    ASSERT_TRUE(xwininfo.waitForFinished(60000));
    const QString out = QString::fromUtf8(xwininfo.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QStringLiteral("Width: 1500\n"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Height: 820\n"))) << out.toStdString();
}

namespace {

QComboBox *combo(MainWindow &w, const char *name)
{
    return w.findChild<QComboBox *>(QLatin1String(name));
}

}  // namespace

// Stored options are taken only where an item has the stored value; the
// bitrate is kept within 1..800; a custom folder mode needs an existing
// folder. Changing options writes them back; a test run reads and writes
// nothing.
TEST(app_mainwindow, SavedOptions)
{
    QTemporaryDir gone;
    const QString deleted = gone.path() + QStringLiteral("/deleted");
    {
        QSettings s;
        s.beginGroup(QStringLiteral("convert"));
        s.setValue(QStringLiteral("kind"), QStringLiteral("mov"));
        s.setValue(QStringLiteral("quality"), QStringLiteral("max"));
        s.setValue(QStringLiteral("codec"), QStringLiteral("h264"));
        s.setValue(QStringLiteral("peak"), QStringLiteral("4000"));
        s.setValue(QStringLiteral("bitrate"), 99999);
        s.setValue(QStringLiteral("folder"), deleted);
        s.setValue(QStringLiteral("folderMode"), QStringLiteral("own"));
        s.setValue(QStringLiteral("openColor"), false);
        s.setValue(QStringLiteral("keys"), QStringList{QStringLiteral("1s"), QStringLiteral("2s")});
    }
    {
        MainWindow test(true);
        EXPECT_EQ(combo(test, "cineformQualityCombo")->currentData().toString(), QStringLiteral("edit"));
    }
    MainWindow w(false);
    EXPECT_EQ(combo(w, "formatCombo")->currentData().toString(), QStringLiteral("cineform"));
    EXPECT_EQ(combo(w, "cineformQualityCombo")->currentData().toString(), QStringLiteral("max"));
    EXPECT_EQ(combo(w, "codecCombo")->currentData().toString(), QStringLiteral("h264"));
    EXPECT_EQ(combo(w, "peakCombo")->currentData().toString(), QStringLiteral("4000"));
    EXPECT_EQ(combo(w, "keyframesCombo")->currentData().toString(), QStringLiteral("1s"));
    EXPECT_EQ(combo(w, "folderCombo")->currentData().toString(), QStringLiteral("clip"));
    EXPECT_EQ(w.findChild<QSpinBox *>(QStringLiteral("bitrateSpin"))->value(), 800);
    EXPECT_FALSE(w.findChild<Section *>(QStringLiteral("colorSection"))->isOpen());
    EXPECT_TRUE(w.findChild<Section *>(QStringLiteral("outputSection"))->isOpen());

    combo(w, "formatCombo")->setCurrentIndex(combo(w, "formatCombo")->findData(QStringLiteral("video")));
    combo(w, "chromaCombo")->setCurrentIndex(combo(w, "chromaCombo")->findData(QStringLiteral("422")));
    combo(w, "timingCombo")->setCurrentIndex(combo(w, "timingCombo")->findData(QStringLiteral("grid")));
    QSettings s;
    s.beginGroup(QStringLiteral("convert"));
    EXPECT_EQ(s.value(QStringLiteral("kind")).toString(), QStringLiteral("video"));
    EXPECT_EQ(s.value(QStringLiteral("chroma")).toString(), QStringLiteral("422"));
    EXPECT_EQ(s.value(QStringLiteral("timing")).toString(), QStringLiteral("grid"));
    EXPECT_EQ(s.value(QStringLiteral("bitrate")).toInt(), 800);
    EXPECT_EQ(s.value(QStringLiteral("folderMode")).toString(), QStringLiteral("clip"));
    EXPECT_EQ(s.value(QStringLiteral("openColor")).toBool(), false);
}

TEST(app_mainwindow, SavedOptionsBadValues)
{
    QTemporaryDir folder;
    struct Case {
        const char *name;
        QVariant bitrate;
        QString folder;
        int bitrateShown;
        QString folderShown;
        const char *mode;
    };
    const QString longFolder = folder.path() + QStringLiteral("/") + QString(100 * 1024, QLatin1Char('x'));
    const Case cases[] = {
        {"negative bitrate", -5, folder.path(), 1, folder.path(), "own"},
        {"no number", QStringLiteral("fast"), QString(), 100, QString(), "clip"},
        {"folder with a line feed", 50, folder.path() + QStringLiteral("\nx"), 50, QString(), "clip"},
        {"folder of 100 KB", 50, longFolder, 50, QString(), "clip"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            QSettings s;
            s.clear();
            s.beginGroup(QStringLiteral("convert"));
            s.setValue(QStringLiteral("bitrate"), c.bitrate);
            s.setValue(QStringLiteral("folder"), c.folder);
            s.setValue(QStringLiteral("folderMode"), QStringLiteral("own"));
        }
        MainWindow w(false);
        EXPECT_EQ(w.findChild<QSpinBox *>(QStringLiteral("bitrateSpin"))->value(), c.bitrateShown);
        EXPECT_EQ(w.findChild<QLineEdit *>(QStringLiteral("folderEdit"))->text(), c.folderShown);
        EXPECT_EQ(combo(w, "folderCombo")->currentData().toString(), QLatin1String(c.mode));
    }
}
