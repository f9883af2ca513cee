// The option panel: the encoder list from the converter (a fake beside this
// program), the remembered encoder, which rows and items the options leave
// on, the size and frame-rate choices for a clip, the notes and summaries,
// the preview's HDR state, and the look of the current row with its delayed
// look file.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QProcess>
#include <QSettings>
#include <QStandardItemModel>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>
#include <gtest/gtest.h>
#include <utility>

#include "app/app_log.h"
#include "app/clip_info.h"
#include "app/mainwindow.h"
#include "app/pci_check.h"
#include "app/preview/look_panel.h"
#include "app/preview/preview_widget.h"
#include "app/section.h"
#include "tests/app/english_numbers.h"
#include "tests/app/fake_converter_log.h"

namespace {

constexpr int kWaitMs = 60000;

QComboBox *combo(MainWindow &w, const char *name)
{
    return w.findChild<QComboBox *>(QLatin1String(name));
}

QString current(MainWindow &w, const char *name)
{
    return combo(w, name)->currentData().toString();
}

void choose(MainWindow &w, const char *name, const char *data)
{
    QComboBox *c = combo(w, name);
    ASSERT_NE(c, nullptr) << name;
    const int i = c->findData(QLatin1String(data));
    ASSERT_GE(i, 0) << name << " has no " << data;
    c->setCurrentIndex(i);
}

bool itemEnabled(MainWindow &w, const char *name, int index)
{
    const auto *model = qobject_cast<QStandardItemModel *>(combo(w, name)->model());
    return model && model->item(index) && model->item(index)->isEnabled();
}

QStringList itemTexts(QComboBox *c)
{
    QStringList texts;
    for (int i = 0; i < c->count(); i++)
        texts << c->itemText(i);
    return texts;
}

QStringList itemValues(QComboBox *c)
{
    QStringList values;
    for (int i = 0; i < c->count(); i++)
        values << c->itemData(i).toString();
    return values;
}

// Whether the option row that holds the field is shown.
bool rowShown(MainWindow &w, QWidget *field)
{
    for (QFormLayout *form : w.findChildren<QFormLayout *>()) {
        if (form->indexOf(field) >= 0)
            return form->isRowVisible(field);
    }
    ADD_FAILURE() << "no form holds " << field->objectName().toStdString();
    return false;
}

bool rowShown(MainWindow &w, const char *name)
{
    return rowShown(w, w.findChild<QWidget *>(QLatin1String(name)));
}

QString labelText(MainWindow &w, const char *name)
{
    return w.findChild<QLabel *>(QLatin1String(name))->text();
}

// One entry of the converter's encoder list; flags in the order h264,
// hevc8, hevc10, lossless_h264, lossless_hevc.
QJsonObject encoder(const char *id, const char *gpu, const char *api, std::array<int, 5> flags)
{
    static const char *const names[] = {"h264", "hevc8", "hevc10", "lossless_h264", "lossless_hevc"};
    QJsonObject e{{QStringLiteral("id"), QLatin1String(id)},
                  {QStringLiteral("gpu"), QString::fromUtf8(gpu)},
                  {QStringLiteral("api"), QLatin1String(api)}};
    for (int i = 0; i < 5; i++)
        e.insert(QLatin1String(names[i]), flags[i]);
    return e;
}

QJsonObject encoderList(const QJsonArray &list)
{
    return QJsonObject{{QStringLiteral("ev"), QStringLiteral("encoders")}, {QStringLiteral("list"), list}};
}

// A scenario of the fake converter that prints this encoder list.
QJsonObject listScenario(const QJsonArray &entries)
{
    return QJsonObject{{QStringLiteral("encoders"), encoderList(entries)}};
}

// What the fake converter prints for "--encoders" while the object lives.
class FakeEncoders {
public:
    explicit FakeEncoders(const QJsonObject &scenario)
    {
        QFile f(dir.filePath(QStringLiteral("scenario.json")));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(scenario).toJson());
        qputenv("FAKE_VXCONV_SCRIPT", f.fileName().toUtf8());
    }
    ~FakeEncoders() { qunsetenv("FAKE_VXCONV_SCRIPT"); }

private:
    QTemporaryDir dir;
};

// Waits until the window has read the converter's encoder list.
bool listRead(MainWindow &w)
{
    return QTest::qWaitFor([&w] { return !w.findChild<QProcess *>(QStringLiteral("encodersProcess")); }, kWaitMs);
}

qint64 logSize()
{
    return QFileInfo(logFilePath()).size();
}

// A readable clip record as the probe fills it.
ClipInfo clipRecord(const QString &path, double fps, QList<QSize> sizes = {QSize(3840, 2160), QSize(3840, 2160),
                                                                           QSize(1920, 1080)})
{
    ClipInfo c;
    c.path = path;
    c.name = QFileInfo(path).completeBaseName();
    c.width = sizes[0].width();
    c.height = sizes[0].height();
    c.bits = 12;
    c.fps = fps;
    c.duration = 10;
    c.slots = qint64(fps * 10);
    c.frames = c.slots;
    c.fileSize = 1000000;
    c.hasSound = true;
    c.sizes = sizes;
    return c;
}

// A PCI tree with an NVIDIA graphics adapter while the object lives.
class NvidiaAdapter {
public:
    NvidiaAdapter()
    {
        QDir(dir.path()).mkpath(QStringLiteral("0000:01:00.0"));
        write(QStringLiteral("0000:01:00.0/class"), "0x030000\n");
        write(QStringLiteral("0000:01:00.0/vendor"), "0x10de\n");
        pci_test_set_root(dir.path());
    }
    ~NvidiaAdapter() { pci_test_set_root(QStringLiteral("/nonexistent")); }

private:
    void write(const QString &rel, const QByteArray &bytes)
    {
        QFile f(dir.filePath(rel));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QTemporaryDir dir;
};

// The look panel's dialogs, answered and recorded.
class RecordedDialogs : public LookDialogs {
public:
    RecordedDialogs() { setLookDialogs(this); }
    ~RecordedDialogs() override { setLookDialogs(nullptr); }
    void warn(QWidget *, const QString &title, const QString &text) override { warnings << title + QLatin1Char('|') + text; }
    QStringList warnings;
};

const QString A = QStringLiteral("\u2068GPU A\u2069 (nvenc)");
const QString B = QStringLiteral("\u2068GPU B\u2069 (vpl)");

}  // namespace

// The converter's list becomes "Auto" and one item per encoder; anything
// that is not a list leaves "Auto" alone. Each window reads its list once
// and logs it once.
TEST(app_options, EncoderList)
{
    const QJsonObject all = encoder("nv0", "GPU A", "nvenc", {1, 1, 1, 1, 0});
    const QJsonObject h264Only = encoder("qs0", "GPU B", "vpl", {1, 0, 0, 0, 0});
    QJsonObject stringFlags = encoder("s1", "strings", "x", {0, 0, 0, 0, 0});
    stringFlags.insert(QStringLiteral("h264"), QStringLiteral("1"));
    stringFlags.insert(QStringLiteral("hevc10"), true);
    struct Case {
        const char *name;
        QJsonObject scenario;
        QStringList texts;
    };
    const Case cases[] = {
        {"two encoders", QJsonObject{{QStringLiteral("encoders"), encoderList({all, h264Only})}},
         {QStringLiteral("Auto"), A, B}},
        {"empty list", QJsonObject{{QStringLiteral("encoders"), encoderList({})}}, {QStringLiteral("Auto")}},
        {"not JSON", QJsonObject{{QStringLiteral("encoders_raw"), QStringLiteral("nvenc: ok")}}, {QStringLiteral("Auto")}},
        {"error event",
         QJsonObject{{QStringLiteral("encoders"), QJsonObject{{QStringLiteral("ev"), QStringLiteral("error")},
                                                              {QStringLiteral("code"), QStringLiteral("gpu")}}}},
         {QStringLiteral("Auto")}},
        {"entries without a string id, nesting, strings as flags",
         QJsonObject{{QStringLiteral("encoders"),
                      encoderList({QJsonObject{{QStringLiteral("gpu"), QStringLiteral("no id")}},
                                   QJsonObject{{QStringLiteral("id"), 5}},
                                   QJsonObject{{QStringLiteral("id"), QJsonObject{{QStringLiteral("id"), QStringLiteral("x")}}}},
                                   QJsonArray{QStringLiteral("id"), QStringLiteral("x")}, stringFlags})}},
         {QStringLiteral("Auto"), QStringLiteral("\u2068strings\u2069 (x)")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeEncoders fake(c.scenario);
        const qint64 mark = logSize();
        MainWindow w(true);
        ASSERT_TRUE(listRead(w));
        QComboBox *encoders = combo(w, "encoderCombo");
        EXPECT_EQ(itemTexts(encoders), c.texts);
        w.readEncoderList();
        EXPECT_EQ(encoders->count(), c.texts.size());
        QStringList lines;
        for (const QString &line : appLogSince(mark)) {
            if (line.startsWith(QLatin1String("encoders: ")))
                lines << line;
        }
        EXPECT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    }

    // Flags printed as 1 and 0 (and true) enable the codecs.
    FakeEncoders fake(listScenario({all, h264Only, stringFlags}));
    MainWindow w(true);
    ASSERT_TRUE(listRead(w));
    QComboBox *encoders = combo(w, "encoderCombo");
    EXPECT_EQ(itemValues(encoders), (QStringList{QStringLiteral("auto"), QStringLiteral("nv0"), QStringLiteral("qs0"),
                                                 QStringLiteral("s1")}));
    EXPECT_EQ(encoders->itemData(1, Qt::UserRole + 1).toMap().value(QStringLiteral("lossless_h264")), QVariant(true));
    EXPECT_EQ(encoders->itemData(2, Qt::UserRole + 1).toMap().value(QStringLiteral("hevc10")), QVariant(false));
    choose(w, "formatCombo", "video");
    EXPECT_TRUE(itemEnabled(w, "encoderCombo", 1));
    EXPECT_FALSE(itemEnabled(w, "encoderCombo", 2));
    EXPECT_TRUE(itemEnabled(w, "encoderCombo", 3));
    choose(w, "codecCombo", "h264");
    EXPECT_TRUE(itemEnabled(w, "encoderCombo", 1));
    EXPECT_TRUE(itemEnabled(w, "encoderCombo", 2));
    EXPECT_FALSE(itemEnabled(w, "encoderCombo", 3));
}

TEST(app_options, EncoderListOf10000Entries)
{
    QJsonArray list;
    for (int i = 0; i < 10000; i++)
        list.append(encoder(QByteArray("e" + QByteArray::number(i)).constData(), "GPU", "api", {1, 1, 1, 0, 0}));
    FakeEncoders fake(listScenario(list));
    MainWindow w(true);
    ASSERT_TRUE(listRead(w));
    EXPECT_EQ(combo(w, "encoderCombo")->count(), 65);
    EXPECT_EQ(combo(w, "encoderCombo")->itemData(64).toString(), QStringLiteral("e63"));
}

// A lister whose start fails at once reports its error from inside the
// window's constructor, before the option sections exist. Here no
// descriptor is left for its pipes while the window is built: the window is
// made whole, reads an empty list from the event loop, and logs it once.
TEST(app_options, EncoderListerThatCannotStart)
{
    const QJsonObject one = encoder("nv0", "GPU A", "nvenc", {1, 1, 1, 0, 0});
    FakeEncoders fake(listScenario({one}));
    const qint64 mark = logSize();
    rlimit kept{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &kept), 0);
    // A soft limit of at most 1024 keeps the filling short.
    rlimit low = kept;
    low.rlim_cur = std::min<rlim_t>(kept.rlim_cur, 1024);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> held;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        held.push_back(fd);
    const int why = errno;
    std::unique_ptr<MainWindow> w;
    if (why == EMFILE)
        w = std::make_unique<MainWindow>(true);
    for (int fd : held)
        ::close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &kept), 0);
    ASSERT_EQ(why, EMFILE) << "the descriptor table did not fill";

    ASSERT_TRUE(listRead(*w));
    EXPECT_EQ(itemTexts(combo(*w, "encoderCombo")), QStringList{QStringLiteral("Auto")});
    QStringList lines;
    for (const QString &line : appLogSince(mark)) {
        if (line.startsWith(QLatin1String("encoders: ")))
            lines << line;
    }
    EXPECT_EQ(lines, QStringList{QStringLiteral("encoders: ")});
    // The window works as built: a format choice refreshes the rows.
    choose(*w, "formatCombo", "video");
    EXPECT_EQ(current(*w, "formatCombo"), QStringLiteral("video"));
}

// A converter that floods its outputs while it lists its encoders leaves the
// window no more than the list's limit in memory: endless output past the
// limit ends it with an empty list, and what it writes to standard error is
// never kept.
TEST(app_options, EncoderListerFloodingItsOutputs)
{
    const QJsonObject two = encoderList(
        {encoder("nv0", "GPU A", "nvenc", {1, 1, 1, 0, 0}), encoder("qs0", "GPU B", "vpl", {1, 0, 0, 0, 0})});
    constexpr int kFloodBytes = 40 << 20;  // more than the 16 MiB a list may take
    struct Case {
        const char *name;
        int stdoutBytes, stderrBytes;
        QStringList texts;
    };
    const Case cases[] = {
        {"junk without end on standard output", kFloodBytes, 0, {QStringLiteral("Auto")}},
        {"standard error flooded, then the list", 0, kFloodBytes, {QStringLiteral("Auto"), A, B}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString marker = dir.filePath(QStringLiteral("written"));
        FakeEncoders fake(QJsonObject{
            {QStringLiteral("encoders"), two},
            {QStringLiteral("encoders_flood"), QJsonObject{{QStringLiteral("stdout"), c.stdoutBytes},
                                                           {QStringLiteral("stderr"), c.stderrBytes},
                                                           {QStringLiteral("marker"), marker},
                                                           {QStringLiteral("hang"), true}}}});
        MainWindow w(true);
        auto *lister = w.findChild<QProcess *>(QStringLiteral("encodersProcess"));
        ASSERT_NE(lister, nullptr);
        if (c.stdoutBytes > 0) {
            // Stopped once past the limit: the list is read, without items.
            EXPECT_TRUE(listRead(w)) << "the window kept reading the flood";
        } else {
            // All written and the converter still runs: nothing of standard
            // error waits in the window.
            ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(marker); }, kWaitMs));
            QTest::qWait(200);
            lister->setReadChannel(QProcess::StandardError);
            EXPECT_EQ(lister->bytesAvailable(), 0);
            lister->setReadChannel(QProcess::StandardOutput);
            w.readEncoderList();
        }
        EXPECT_EQ(itemTexts(combo(w, "encoderCombo")), c.texts);
    }
}

// The remembered encoder is shown only while it can code the chosen codec,
// and stays remembered meanwhile; one that is not listed shows "Auto".
TEST(app_options, RememberedEncoder)
{
    FakeEncoders fake(listScenario(
        {encoder("nv0", "GPU A", "nvenc", {1, 1, 1, 0, 0}), encoder("qs0", "GPU B", "vpl", {1, 0, 0, 0, 0})}));
    for (const char *remembered : {"qs0", "gone"}) {
        SCOPED_TRACE(remembered);
        {
            QSettings s;
            s.clear();
            s.setValue(QStringLiteral("convert/encoder"), QLatin1String(remembered));
            s.setValue(QStringLiteral("convert/kind"), QStringLiteral("video"));
        }
        MainWindow w(false);
        ASSERT_TRUE(listRead(w));
        EXPECT_EQ(current(w, "encoderCombo"), QStringLiteral("auto"));
        choose(w, "codecCombo", "h264");
        const bool listed = QLatin1String(remembered) == QLatin1String("qs0");
        EXPECT_EQ(current(w, "encoderCombo"), listed ? QStringLiteral("qs0") : QStringLiteral("auto"));
        choose(w, "codecCombo", "hevc8");
        EXPECT_EQ(current(w, "encoderCombo"), QStringLiteral("auto"));
        EXPECT_EQ(QSettings().value(QStringLiteral("convert/encoder")).toString(), QLatin1String(remembered));
        choose(w, "codecCombo", "h264");
        EXPECT_EQ(current(w, "encoderCombo"), listed ? QStringLiteral("qs0") : QStringLiteral("auto"));
    }
    QSettings().clear();
}

// Lossless coding needs the encoder's lossless flag for the codec; the
// Encoder row needs two encoders to choose from.
TEST(app_options, EncoderRowAndLossless)
{
    {
        NvidiaAdapter nvidia;
        FakeEncoders fake(listScenario(
            {encoder("nv0", "GPU A", "nvenc", {1, 1, 1, 1, 0}), encoder("nv1", "GPU B", "vpl", {1, 1, 1, 0, 1})}));
        MainWindow w(true);
        ASSERT_TRUE(listRead(w));
        EXPECT_FALSE(rowShown(w, "encoderCombo"));
        choose(w, "formatCombo", "video");
        EXPECT_TRUE(rowShown(w, "encoderCombo"));
        choose(w, "codecCombo", "h264");
        choose(w, "videoQualityCombo", "lossless");
        EXPECT_TRUE(itemEnabled(w, "encoderCombo", 1));
        EXPECT_FALSE(itemEnabled(w, "encoderCombo", 2));
        choose(w, "codecCombo", "hevc");
        EXPECT_FALSE(itemEnabled(w, "encoderCombo", 1));
        EXPECT_TRUE(itemEnabled(w, "encoderCombo", 2));
    }
    FakeEncoders one(listScenario({encoder("nv0", "GPU A", "nvenc", {1, 1, 1, 1, 1})}));
    MainWindow w(true);
    ASSERT_TRUE(listRead(w));
    choose(w, "formatCombo", "video");
    EXPECT_EQ(combo(w, "encoderCombo")->count(), 2);
    EXPECT_FALSE(rowShown(w, "encoderCombo"));
}

// Which rows each output kind shows.
TEST(app_options, RowsFollowTheFormat)
{
    MainWindow w(true);
    const ClipInfo clip = clipRecord(QStringLiteral("/clips/A.lirvo"), 30);
    w.setClipsForTest({clip}, 0);
    const char *const cineformRows[] = {"chromaCombo"};
    const char *const movieRows[] = {"sizeCombo", "debayerCombo", "soundCombo", "pictureRule", "videoRule", "deliveryRule"};
    const char *const videoRows[] = {"codecCombo", "videoQualityCombo", "keyframesCombo", "bframesCombo"};
    struct Case {
        const char *format;
        bool cineform, movie, video;
    };
    for (const Case &c : {Case{"cineform", true, true, false}, Case{"video", false, true, true}, Case{"cdng", false, false, false}}) {
        SCOPED_TRACE(c.format);
        choose(w, "formatCombo", c.format);
        for (const char *row : cineformRows)
            EXPECT_EQ(rowShown(w, row), c.cineform) << row;
        EXPECT_EQ(rowShown(w, combo(w, "cineformQualityCombo")->parentWidget()), c.cineform);
        for (const char *row : movieRows)
            EXPECT_EQ(rowShown(w, row), c.movie) << row;
        EXPECT_EQ(rowShown(w, combo(w, "rateCombo")->parentWidget()), c.movie);
        EXPECT_EQ(rowShown(w, combo(w, "timingCombo")->parentWidget()), c.movie);
        for (const char *row : videoRows)
            EXPECT_EQ(rowShown(w, row), c.video) << row;
        EXPECT_EQ(rowShown(w, combo(w, "profileCombo")->parentWidget()), c.video);
    }
    choose(w, "formatCombo", "video");
    EXPECT_FALSE(rowShown(w, "peakCombo"));
    EXPECT_FALSE(rowShown(w, "bitrateSpin"));
    choose(w, "profileCombo", "pq");
    EXPECT_TRUE(rowShown(w, "peakCombo"));
    choose(w, "videoQualityCombo", "bitrate");
    EXPECT_TRUE(rowShown(w, "bitrateSpin"));
    EXPECT_TRUE(combo(w, "bframesCombo")->isEnabled());
    choose(w, "keyframesCombo", "1");
    EXPECT_FALSE(combo(w, "bframesCombo")->isEnabled());

    // The filter row only while the size is scaled down.
    choose(w, "formatCombo", "cineform");
    EXPECT_FALSE(rowShown(w, "filterCombo"));
    choose(w, "sizeCombo", "1080");
    EXPECT_TRUE(rowShown(w, "filterCombo"));
}

// HDR profiles are coded in 10-bit HEVC: the 8-bit codecs are switched off
// and come back with SDR, the codec staying HEVC.
TEST(app_options, HdrProfileTakesTenBitHevc)
{
    MainWindow w(true);
    choose(w, "formatCombo", "video");
    choose(w, "codecCombo", "h264");
    choose(w, "profileCombo", "hlg");
    EXPECT_EQ(current(w, "codecCombo"), QStringLiteral("hevc"));
    EXPECT_EQ(combo(w, "codecCombo")->currentText(), QStringLiteral("HEVC · 10-bit"));
    EXPECT_FALSE(itemEnabled(w, "codecCombo", 1));
    EXPECT_FALSE(itemEnabled(w, "codecCombo", 2));
    choose(w, "profileCombo", "sdr");
    EXPECT_TRUE(itemEnabled(w, "codecCombo", 1));
    EXPECT_TRUE(itemEnabled(w, "codecCombo", 2));
    EXPECT_EQ(current(w, "codecCombo"), QStringLiteral("hevc"));
}

// The preview and the look panel follow the output: HDR for H.264/HEVC
// video with an HDR profile, the signal's transfer and peak in any case.
// Without OpenGL here the preview keeps the values and shows no HDR.
TEST(app_options, PreviewHdrFollowsTheOutput)
{
    struct Case {
        const char *format, *profile, *peak;
        bool pq, hdr;
        int previewPeak;
    };
    const Case cases[] = {
        {"cineform", "pq", "1000", true, false, 1000},
        {"video", "hlg", "2000", false, true, 2000},
        {"video", "sdr", "4000", false, false, 4000},
        {"cdng", "pq", "2000", true, false, 2000},
        {"video", "pq", "4000", true, true, 4000},
    };
    MainWindow w(true);
    auto *preview = w.findChild<PreviewWidget *>(QStringLiteral("preview"));
    auto *look = w.findChild<LookPanel *>(QStringLiteral("lookPanel"));
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.profile);
        choose(w, "formatCombo", c.format);
        choose(w, "profileCombo", c.profile);
        choose(w, "peakCombo", c.peak);
        EXPECT_EQ(preview->pq, c.pq);
        EXPECT_EQ(preview->peak, c.previewPeak);
        EXPECT_EQ(look->hdrOutput, c.hdr);
        EXPECT_FALSE(preview->hdrMode);
    }
}

// With noise reduction the debayer is MHC or AHD.
TEST(app_options, NoiseReductionLeavesMhcOrAhd)
{
    MainWindow w(true);
    auto *lookPanel = w.findChild<LookPanel *>(QStringLiteral("lookPanel"));
    choose(w, "debayerCombo", "bil");
    Look nr;
    nr.nr = 50;
    lookPanel->setLook(nr);
    w.updateAvailability();
    EXPECT_EQ(current(w, "debayerCombo"), QStringLiteral("mhc"));
    EXPECT_FALSE(itemEnabled(w, "debayerCombo", 2));
    EXPECT_FALSE(itemEnabled(w, "debayerCombo", 3));
    EXPECT_EQ(combo(w, "debayerCombo")->toolTip(), QStringLiteral("With noise reduction the debayer is MHC or AHD"));
    lookPanel->setLook(Look());
    w.updateAvailability();
    EXPECT_TRUE(itemEnabled(w, "debayerCombo", 3));
    EXPECT_EQ(combo(w, "debayerCombo")->toolTip(), QString());
    EXPECT_EQ(current(w, "debayerCombo"), QStringLiteral("mhc"));
}

// A clip captured at 120 fps and stored at 30 plays at a quarter of real
// time; at 60 fps output at half, in half the time.
TEST(app_options, SpeedOfAClipCapturedFaster)
{
    EnglishNumbers english;
    MainWindow w(true);
    ClipInfo clip = clipRecord(QStringLiteral("/clips/slow.lirvo"), 30);
    clip.captureFps = 120;
    w.setClipsForTest({clip}, 0);
    EXPECT_EQ(labelText(w, "rateNote"), QStringLiteral("×0.25 of real time, duration 0:00:10"));
    choose(w, "rateCombo", "60");
    EXPECT_EQ(labelText(w, "rateNote"), QStringLiteral("×0.5 of real time, duration 0:00:05"));
    EXPECT_DOUBLE_EQ(w.findChild<PreviewWidget *>(QStringLiteral("preview"))->tempo, 2.0);
    w.setClipsForTest({}, -1);
    EXPECT_EQ(labelText(w, "rateNote"), QString());
}

// The rate boxes for clips at common rates: the clip's own rate first and
// not again in the list; whole numbers 1..60 under "Other…".
TEST(app_options, RateChoices)
{
    EnglishNumbers english;
    struct Case {
        const char *name;
        double fps;
        QString first;
        const char *missing;
    };
    const Case cases[] = {
        {"29.97", 30000.0 / 1001, QStringLiteral("29.97 fps, as in the clip"), "30000/1001"},
        {"23.976", 24000.0 / 1001, QStringLiteral("23.976 fps, as in the clip"), "24000/1001"},
        {"25", 25, QStringLiteral("25 fps, as in the clip"), "25"},
    };
    MainWindow w(true);
    QComboBox *rates = combo(w, "rateCombo");
    QComboBox *others = combo(w, "otherRateCombo");
    EXPECT_EQ(rates->itemText(0), QStringLiteral("As in the clip"));
    EXPECT_EQ(rates->count(), 11);
    EXPECT_EQ(others->count(), 54);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ClipInfo clip = clipRecord(QStringLiteral("/clips/A.lirvo"), c.fps);
        w.setClipsForTest({clip}, 0);
        EXPECT_EQ(rates->itemText(0), c.first);
        EXPECT_EQ(rates->findData(QLatin1String(c.missing)), -1);
        EXPECT_EQ(rates->count(), 10);
        EXPECT_EQ(rates->itemData(rates->count() - 1).toString(), QStringLiteral("other"));
        EXPECT_TRUE(others->isHidden());
        choose(w, "rateCombo", "30");
        const QStringList args = w.convertArgs(clip);
        ASSERT_TRUE(args.contains(QStringLiteral("--fps")));
        EXPECT_EQ(args.value(args.indexOf(QStringLiteral("--fps")) + 1), QStringLiteral("30"));
        choose(w, "rateCombo", "clip");
        EXPECT_FALSE(w.convertArgs(clip).contains(QStringLiteral("--fps")));
    }

    // A rate from "Other…" is kept for the next clip.
    const ClipInfo first = clipRecord(QStringLiteral("/clips/A.lirvo"), 25);
    w.setClipsForTest({first}, 0);
    choose(w, "rateCombo", "other");
    EXPECT_FALSE(others->isHidden());
    choose(w, "otherRateCombo", "17");
    EXPECT_EQ(w.convertArgs(first).mid(w.convertArgs(first).indexOf(QStringLiteral("--fps")), 2),
              (QStringList{QStringLiteral("--fps"), QStringLiteral("17")}));
    w.setClipsForTest({clipRecord(QStringLiteral("/clips/B.lirvo"), 50)}, 0);
    EXPECT_EQ(current(w, "rateCombo"), QStringLiteral("other"));
    EXPECT_EQ(current(w, "otherRateCombo"), QStringLiteral("17"));
    EXPECT_FALSE(others->isHidden());
    EXPECT_TRUE(w.findChild<Section *>(QStringLiteral("outputSection"))->summary()->text().endsWith(QStringLiteral(" · 17 fps")));
}

// The size box offers the sizes that differ, as pixel sizes with their
// labels; the chosen size survives clips that cannot offer it.
TEST(app_options, SizeChoices)
{
    EnglishNumbers english;
    struct Case {
        const char *name;
        QList<QSize> sizes;
        QStringList values;
    };
    const QSize uhd(3840, 2160), hd(1920, 1080);
    const Case cases[] = {
        {"2160p is the full size", {uhd, uhd, hd}, {QStringLiteral("orig"), QStringLiteral("1080")}},
        {"a 1080p clip", {hd, hd, hd}, {QStringLiteral("orig")}},
        {"a larger clip", {QSize(5120, 2700), QSize(4096, 2160), QSize(2048, 1080)},
         {QStringLiteral("orig"), QStringLiteral("uhd"), QStringLiteral("1080")}},
    };
    MainWindow w(true);
    QComboBox *size = combo(w, "sizeCombo");
    EXPECT_EQ(itemTexts(size), (QStringList{QStringLiteral("original"), QStringLiteral("2160p"), QStringLiteral("1080p")}));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        w.setClipsForTest({clipRecord(QStringLiteral("/clips/A.lirvo"), 30, c.sizes)}, 0);
        EXPECT_EQ(itemValues(size), c.values);
        EXPECT_EQ(size->itemText(0), QStringLiteral("\u2066%1 × %2\u2069").arg(c.sizes[0].width()).arg(c.sizes[0].height()));
        EXPECT_EQ(size->itemData(0, Qt::UserRole + 1).toString(), QStringLiteral("original"));
        EXPECT_EQ(size->isEnabled(), c.values.size() > 1);
    }
    const ClipInfo large = clipRecord(QStringLiteral("/clips/L.lirvo"), 30, cases[2].sizes);
    w.setClipsForTest({large}, 0);
    choose(w, "sizeCombo", "uhd");
    w.setClipsForTest({clipRecord(QStringLiteral("/clips/A.lirvo"), 30, {hd, hd, hd})}, 0);
    EXPECT_EQ(current(w, "sizeCombo"), QStringLiteral("orig"));
    w.setClipsForTest({large}, 0);
    EXPECT_EQ(current(w, "sizeCombo"), QStringLiteral("uhd"));
    EXPECT_EQ(w.convertArgs(large).mid(w.convertArgs(large).indexOf(QStringLiteral("--size")), 2),
              (QStringList{QStringLiteral("--size"), QStringLiteral("uhd")}));
}

// The CineForm note carries the clip's size estimate; the notes and the
// sound item follow the clip.
TEST(app_options, NotesAndSummaries)
{
    EnglishNumbers english;
    MainWindow w(true);
    const QString scan2 = QStringLiteral("CineForm Film Scan 2: visually lossless, ideal for editing and grading.");
    EXPECT_EQ(labelText(w, "cineformNote"), scan2);
    EXPECT_EQ(labelText(w, "timingNote"),
              QStringLiteral("Frames keep the sensor timing: a dropped frame holds the previous one longer, sound stays in sync"));
    EXPECT_EQ(labelText(w, "profileNote"), QStringLiteral("Curve: ") + Look().curveName());

    // 1000 x 1000 pixels at "Editing" 4:4:4 with the lowest density: 1.058
    // bytes a pixel.
    ClipInfo clip = clipRecord(QStringLiteral("/clips/A.lirvo"), 30, {QSize(1000, 1000), QSize(1000, 1000), QSize(1000, 1000)});
    clip.hasSound = false;
    clip.fileSize = 1;
    struct Case {
        qint64 frames;
        const char *text;
    };
    for (const Case &c : {Case{1167, "1.2 GB"}, Case{933, "990 MB"}}) {
        clip.frames = clip.slots = c.frames;
        w.setClipsForTest({clip}, 0);
        EXPECT_EQ(labelText(w, "cineformNote"), scan2 + QStringLiteral(" ≈ %1 for this clip.").arg(QLatin1String(c.text)));
    }
    EXPECT_EQ(combo(w, "soundCombo")->itemText(0), QStringLiteral("No sound in the archive"));
    EXPECT_FALSE(combo(w, "soundCombo")->isEnabled());
    choose(w, "formatCombo", "video");
    EXPECT_EQ(labelText(w, "cineformNote"), scan2);
    choose(w, "timingCombo", "grid");
    EXPECT_EQ(labelText(w, "timingNote"),
              QStringLiteral("Even frame rate: dropped frames are repeated; on long clips sound may drift"));
    EXPECT_EQ(w.findChild<Section *>(QStringLiteral("outputSection"))->summary()->text(),
              QStringLiteral("H.264 / HEVC video (MOV) · HEVC · Editing · \u20661000 × 1000\u2069"));
    EXPECT_EQ(w.findChild<Section *>(QStringLiteral("developSection"))->summary()->text(), QStringLiteral("MHC"));
    clip.hasSound = true;
    w.setClipsForTest({clip}, 0);
    EXPECT_EQ(combo(w, "soundCombo")->itemText(0), QStringLiteral("As in the archive (PCM)"));
    EXPECT_TRUE(combo(w, "soundCombo")->isEnabled());
    w.setClipsForTest({}, -1);
    EXPECT_EQ(combo(w, "soundCombo")->itemText(0), QStringLiteral("As in the archive (PCM)"));
    EXPECT_FALSE(combo(w, "soundCombo")->isEnabled()) << "the sections are off without a clip";
}

// A look change is kept for the current row and its look file written once
// the changes stop; a change of another row first writes the waiting file.
// A look the preview refuses is reported and taken back.
TEST(app_options, LookOfTheCurrentRow)
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("A.lirvo")), b = dir.filePath(QStringLiteral("B.lirvo"));
    MainWindow w(true);
    auto *preview = w.findChild<PreviewWidget *>(QStringLiteral("preview"));
    auto *lookPanel = w.findChild<LookPanel *>(QStringLiteral("lookPanel"));
    auto *queue = w.findChild<QListWidget *>(QStringLiteral("queueList"));
    w.setClipsForTest({clipRecord(a, 30), clipRecord(b, 30)}, 0);

    // Without OpenGL the preview takes every look without showing it.
    preview->unavailableReason = QStringLiteral("no OpenGL in this test");
    Look first;
    first.ev = 1;
    Q_EMIT lookPanel->changed(first);
    queue->setCurrentRow(1);
    Look second;
    second.ev = -1;
    second.stab = true;
    Q_EMIT lookPanel->changed(second);
    EXPECT_TRUE(QFileInfo::exists(lookSidecarPath(a)));
    EXPECT_FALSE(QFileInfo::exists(lookSidecarPath(b)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(lookSidecarPath(b)); }, kWaitMs));
    for (const auto &[path, ev] : {std::pair{a, 1.0}, std::pair{b, -1.0}}) {
        Look read;
        QString error;
        ASSERT_TRUE(readLookFile(lookSidecarPath(path), &read, &error)) << error.toStdString();
        EXPECT_DOUBLE_EQ(read.ev, ev);
    }

    // A refused look: the warning, and the panel back at the row's look.
    preview->unavailableReason.clear();
    RecordedDialogs dialogs;
    lookPanel->setLook(second);
    Look third;
    third.ev = 2;
    lookPanel->setLook(third);
    Q_EMIT lookPanel->changed(third);
    ASSERT_EQ(dialogs.warnings.size(), 1);
    EXPECT_TRUE(dialogs.warnings[0].startsWith(QStringLiteral("Look|Not applied: "))) << dialogs.warnings[0].toStdString();
    EXPECT_TRUE(lookPanel->look == second);
}

// Windows closed while their converter still lists its encoders end it
// without the list reaching a window that is being taken down.
TEST(app_options, WindowClosedWhileTheListRuns)
{
    for (int i = 0; i < 10; i++) {
        MainWindow w(true);
        EXPECT_NE(w.findChild<QProcess *>(QStringLiteral("encodersProcess")), nullptr);
    }
}

// The queue buttons follow the rows: converting needs a readable current
// row, clearing and converting all need rows, cancelling a conversion.
TEST(app_options, ButtonStates)
{
    MainWindow w(true);
    const auto enabled = [&w](const char *name) { return w.findChild<QWidget *>(QLatin1String(name))->isEnabled(); };
    const char *const buttons[] = {"clearButton", "convertButton", "convertAllButton", "cancelButton",
                                   "cancelAllButton", "openFolderButton"};
    for (const char *b : buttons)
        EXPECT_FALSE(enabled(b)) << b;

    ClipInfo unreadable = clipRecord(QStringLiteral("/clips/B.lirvo"), 30);
    unreadable.error = QStringLiteral("not a clip");
    w.setClipsForTest({clipRecord(QStringLiteral("/clips/A.lirvo"), 30), unreadable}, 0);
    EXPECT_TRUE(enabled("clearButton"));
    EXPECT_TRUE(enabled("convertButton"));
    EXPECT_TRUE(enabled("convertAllButton"));
    EXPECT_FALSE(enabled("cancelButton"));
    EXPECT_FALSE(enabled("cancelAllButton"));
    EXPECT_FALSE(enabled("openFolderButton"));
    w.findChild<QListWidget *>(QStringLiteral("queueList"))->setCurrentRow(1);
    EXPECT_FALSE(enabled("convertButton"));
    EXPECT_TRUE(enabled("convertAllButton"));
    EXPECT_TRUE(w.findChild<QWidget *>(QStringLiteral("clearButton"))->toolTip().isEmpty());
}
