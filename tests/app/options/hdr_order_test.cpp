// The preview's HDR follow-up as the window makes it: the window is built
// with a preview and a look panel whose HDR setters note each call before
// doing their work, so the calls' order and values are seen, not only the
// state they leave. Once without a picture (any platform), once with a clip
// open in the preview (needs OpenGL: the X run).
#include <QComboBox>
#include <QProcess>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/mainwindow.h"
#include "app/preview/look_panel.h"
#include "app/preview/preview_widget.h"

namespace {

// The calls of the watched setters, in order, one text each.
QStringList g_calls;

class RecordingPreview : public PreviewWidget {
public:
    using PreviewWidget::PreviewWidget;
    void setHdrSignal(bool pq, int peak) override
    {
        g_calls << QStringLiteral("setHdrSignal %1 %2").arg(pq ? "pq" : "hlg").arg(peak);
        PreviewWidget::setHdrSignal(pq, peak);
    }
    void setHdr(bool on) override
    {
        g_calls << QStringLiteral("setHdr %1").arg(on);
        PreviewWidget::setHdr(on);
    }
};

class RecordingLookPanel : public LookPanel {
public:
    using LookPanel::LookPanel;
    void setHdrOutput(bool on) override
    {
        g_calls << QStringLiteral("setHdrOutput %1").arg(on);
        LookPanel::setHdrOutput(on);
    }
};

// A window made with the recording widgets; the makers are put back when it goes.
struct RecordingWindow {
    struct Makers {
        Makers()
        {
            setWindowWidgetMakers({[](QWidget *parent) -> PreviewWidget * { return new RecordingPreview(parent); },
                                   [](QWidget *parent) -> LookPanel * { return new RecordingLookPanel(parent); }});
        }
        ~Makers() { setWindowWidgetMakers({}); }
    } makers;  // before the window, which is made with them
    MainWindow w{true};

    void choose(const char *name, const char *data)
    {
        auto *c = w.findChild<QComboBox *>(QLatin1String(name));
        ASSERT_NE(c, nullptr) << name;
        const int i = c->findData(QLatin1String(data));
        ASSERT_GE(i, 0) << name << " has no " << data;
        c->setCurrentIndex(i);
    }
    PreviewWidget *preview() { return w.findChild<PreviewWidget *>(QStringLiteral("preview")); }
    LookPanel *lookPanel() { return w.findChild<LookPanel *>(QStringLiteral("lookPanel")); }
};

struct HdrCase {
    const char *format, *profile, *peak;
    QStringList calls;  // of one follow-up
    bool hdr;
};

// Format by profile, each with a peak of its own.
const HdrCase kCases[] = {
    {"cineform", "pq", "2000", {"setHdrSignal pq 2000", "setHdr 0", "setHdrOutput 0"}, false},
    {"video", "hlg", "4000", {"setHdrSignal hlg 4000", "setHdr 1", "setHdrOutput 1"}, true},
    {"video", "sdr", "1000", {"setHdrSignal hlg 1000", "setHdr 0", "setHdrOutput 0"}, false},
    {"cdng", "hlg", "2000", {"setHdrSignal hlg 2000", "setHdr 0", "setHdrOutput 0"}, false},
    {"video", "pq", "1000", {"setHdrSignal pq 1000", "setHdr 1", "setHdrOutput 1"}, true},
};

// Each case set through the option boxes: every change ends with the three
// calls of the follow-up, and a follow-up with nothing changed makes all
// three again, in the same order.
void checkCases(RecordingWindow &r)
{
    for (const HdrCase &c : kCases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.profile + " " + c.peak);
        r.choose("formatCombo", c.format);
        r.choose("profileCombo", c.profile);
        g_calls.clear();
        r.choose("peakCombo", c.peak);
        ASSERT_GE(g_calls.size(), 3);
        EXPECT_EQ(g_calls.mid(g_calls.size() - 3), c.calls);
        EXPECT_EQ(g_calls.size() % 3, 0) << g_calls.join(QLatin1String(", ")).toStdString();
        g_calls.clear();
        r.w.updatePreviewHdr();
        r.w.updatePreviewHdr();
        EXPECT_EQ(g_calls, c.calls + c.calls);
        EXPECT_EQ(r.lookPanel()->hdrOutput, c.hdr);
    }
}

}  // namespace

// No clip: the preview only keeps the values, the calls come all the same.
TEST(app_options, HdrFollowUpCallsInOrderWithoutAPicture)
{
    RecordingWindow r;
    ASSERT_NE(dynamic_cast<RecordingPreview *>(r.preview()), nullptr);
    ASSERT_NE(dynamic_cast<RecordingLookPanel *>(r.lookPanel()), nullptr);
    checkCases(r);
    EXPECT_FALSE(r.preview()->hdrMode);
}

// A clip shown in the preview: the same calls, and the preview's HDR mode
// follows them.
TEST(app_options, HdrFollowUpCallsInOrderWithAPicture)
{
    QTemporaryDir dir;
    const QString clip = dir.path() + QStringLiteral("/a.lirvo");
    ASSERT_EQ(QProcess::execute(QStringLiteral(MKLIRVO_BUILT),
                                {QStringLiteral("--preset"), QStringLiteral("frames"), QStringLiteral("--frames"),
                                 QStringLiteral("4"), QStringLiteral("--size"), QStringLiteral("64x48"),
                                 QStringLiteral("--full-area"), QStringLiteral("--no-audio"), QStringLiteral("--no-manifest"),
                                 clip}),
              0);
    RecordingWindow r;
    r.w.findChild<QStackedWidget *>(QStringLiteral("stage"))->setCurrentIndex(1);
    r.w.show();
    PreviewWidget *preview = r.preview();
    if (!preview->openClip(clip)) {
        if (!preview->unavailableReason.isEmpty())
            GTEST_SKIP() << "no OpenGL for the preview here (" << preview->unavailableReason.toStdString()
                         << "); the X run has the picture";
        FAIL() << preview->lastError.toStdString();
    }
    checkCases(r);
    // The last case is HDR video: the preview is in HDR mode.
    EXPECT_TRUE(preview->hdrMode);
    r.choose("profileCombo", "sdr");
    EXPECT_FALSE(preview->hdrMode);
    preview->openClip(QString());
}
