// The user guide's screenshot tour ("--autotest-guide folder [clips…]"): the
// areas of the window it shoots, how each is set up, and the run that walks
// through them on single-shot timers, one area at a time, and ends with exit
// code 0 once "shots.txt" is written.
#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "app/autotest.h"
#include "app/guide.h"
#include "app/mainwindow.h"
#include "app/preview/look.h"
#include "app/preview/look_panel.h"
#include "app/preview/preview_widget.h"
#include "app/preview/time_ruler.h"
#include "app/section.h"
#include "app/size_combo.h"
#include "app/update_bar.h"
#include "app/update_dialog.h"
#include "app/updater.h"

namespace
{

constexpr int kGuideDelayMs = 1200;
constexpr int kGuideWidthPx = 1440;
constexpr int kGuideHeightPx = 900;
constexpr int kClipTries = 150; // waits of kClipTryMs for the first clip
constexpr int kClipTryMs = 100;
constexpr int kClipShownMs = 1500;   // after the clip shows, before the first area
constexpr int kStepGapMs = 400;      // between one area's end and the next
constexpr int kListItems = 16;       // items an opened list shows
constexpr int kScrollMarginPx = 120; // room above and below a widget scrolled into view
constexpr int kConvertWaitMs = 6000;
constexpr int kDialogSettleMs = 5000;
constexpr int kTitleBarPx = 30; // room above the client area for the title
constexpr int kBarBelowPx = 42; // room below the update bar
constexpr int kBarRightMarginPx = 40;
constexpr int kSiteWidthPx = 560;
constexpr int kSiteHeightPx = 290;
constexpr int kSiteMenuMarginPx = 8;
// The largest update-information file taken.
constexpr qint64 kMaxUpdateInfoBytes = 1 << 20;

QRect globalRect(const QWidget *w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

std::function<QObject *()> targetOf(QObject *o)
{
    return [o]() -> QObject * { return o; };
}

void tourSelectData(QComboBox *combo, const QString &data)
{
    const int i = combo->findData(data);
    if (i >= 0)
        combo->setCurrentIndex(i);
}

void selectLast(QComboBox *combo)
{
    combo->setCurrentIndex(combo->count() - 1);
}

// A function that calls itself through timers: the timers hold it, it holds
// only a weak reference to itself.
using Repeat = std::shared_ptr<std::function<void(int)>>;

} // namespace

// One run of the tour: its areas, the shot context and the clips to add.
struct GuideRun {
    QList<Step> steps;
    ShotContext shots;
    QStringList clips;
    bool only = false; // VXCONV_GUIDE_ONLY was set
};

ShotScene MainWindow::shotScene() const
{
    ShotScene s;
    s.window = const_cast<MainWindow *>(this);
    s.forms = forms;
    s.sections = {developSection, colorSection, outputSection};
    s.panelScroll = panelScroll;
    s.areas = {{queueList, QStringLiteral("clips")},
               {preview, QStringLiteral("preview")},
               {ruler, QStringLiteral("timeline")}};
    return s;
}

void MainWindow::selectVideoOutput()
{
    tourSelectData(formatCombo, QStringLiteral("video"));
}

void MainWindow::openSections(bool develop, bool color, bool output)
{
    developSection->setOpen(develop);
    colorSection->setOpen(color);
    outputSection->setOpen(output);
}

void MainWindow::scrollIntoView(QWidget *w)
{
    // The sections just opened or closed: their layouts settle first, so
    // that the widget is where it will be shown.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    panelScroll->ensureWidgetVisible(w, 0, kScrollMarginPx);
}

void MainWindow::resetForStep()
{
    tourSelectData(formatCombo, QStringLiteral("cineform"));
    cineformQualityCombo->setCurrentIndex(1);
    chromaCombo->setCurrentIndex(0);
    for (QComboBox *c : {static_cast<QComboBox *>(sizeCombo), filterCombo, timingCombo,
                         debayerCombo, soundCombo, folderCombo})
        c->setCurrentIndex(0);
    tourSelectData(codecCombo, QStringLiteral("hevc"));
    profileCombo->setCurrentIndex(0);
    videoQualityCombo->setCurrentIndex(1);
    keyframesCombo->setCurrentIndex(1);
    bframesCombo->setCurrentIndex(2);
    peakCombo->setCurrentIndex(0);
    rateCombo->setCurrentIndex(0);
    encoderCombo->setCurrentIndex(0);

    showShotLook(Look());

    openSections(true, true, true);
    if (ruler->isEnabled())
        ruler->setValue(ruler->maximum() / 2);
    panelScroll->verticalScrollBar()->setValue(0);
}

QRect MainWindow::updateBarArea(QWidget *target) const
{
    Q_UNUSED(target);
    const QRect client = geometry();
    const int barBottom = updateBar->mapTo(this, QPoint(0, updateBar->height())).y();
    QRect r(client.left(), client.top() - kTitleBarPx, client.width(), barBottom + kBarBelowPx);
    // Narrowed to the bar's content: the right edge of its widgets that do
    // not span the bar.
    int right = 0;
    for (QWidget *w : updateBar->findChildren<QWidget *>()) {
        if (w->isVisible() && w->width() * 10 < updateBar->width() * 9)
            right = std::max(right, w->mapTo(this, QPoint(w->width(), 0)).x());
    }
    if (right > 0)
        r.setWidth(std::min(r.width(), right + kBarRightMarginPx));
    return r;
}

QRect MainWindow::helpSiteArea(QWidget *menu) const
{
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int x0 = rtl ? width() - kSiteWidthPx : 0;
    const QRect site(mapToGlobal(QPoint(x0, -kTitleBarPx)), QSize(kSiteWidthPx, kSiteHeightPx));
    const QRect top(mapToGlobal(QPoint(0, 0)) - QPoint(0, kTitleBarPx),
                    QSize(width(), kSiteHeightPx));
    QRect r = site.intersected(top);
    // A right-to-left menu opens towards the left of its title and may
    // reach past the region: the region follows its right edge.
    if (rtl && menu && menu->frameGeometry().right() + kSiteMenuMarginPx > r.right())
        r.setRight(menu->frameGeometry().right() + kSiteMenuMarginPx);
    return r;
}

QList<Step> MainWindow::guideSteps()
{
    QList<Step> steps;
    // An area with the given sections open, after the reset.
    const auto opened = [this](bool develop, bool color, bool output,
                               std::function<void()> more = {}) {
        return [this, develop, color, output, more] {
            resetForStep();
            openSections(develop, color, output);
            if (more)
                more();
        };
    };
    const auto output = [&opened](std::function<void()> more = {}) {
        return opened(false, false, true, more);
    };
    // The Output section with the video format chosen and w scrolled into view.
    const auto videoRow = [this, &output](QWidget *w) {
        return output([this, w] {
            selectVideoOutput();
            scrollIntoView(w);
        });
    };
    const auto scrolled = [this, &output](QWidget *w) {
        return output([this, w] { scrollIntoView(w); });
    };

    addStep(&steps, QStringLiteral("main"), output());
    addStep(&steps, QStringLiteral("preview"), output());
    addStep(&steps, QStringLiteral("look"), opened(true, true, false));
    addStep(&steps, QStringLiteral("develop"), opened(true, false, false));
    addStep(&steps, QStringLiteral("color"), opened(false, true, false));
    addStep(&steps, QStringLiteral("output"), output());
    addStep(&steps, QStringLiteral("output-frame"), output([this] {
        selectLast(sizeCombo);
        scrollIntoView(rateCombo);
    }));
    addStep(&steps, QStringLiteral("output-encoding"), videoRow(encoderCombo));
    addStep(&steps, QStringLiteral("output-file"), scrolled(folderEdit));
    addStep(&steps, QStringLiteral("list-preset"), opened(false, false, false),
            targetOf(lookPanel->presetCombo));
    addStep(&steps, QStringLiteral("list-wb"), opened(true, false, false),
            targetOf(lookPanel->wbCombo));
    addStep(&steps, QStringLiteral("list-debayer"), opened(true, false, false),
            targetOf(debayerCombo));
    addStep(&steps, QStringLiteral("list-curve"), opened(false, true, false),
            targetOf(lookPanel->curveCombo));
    addStep(&steps, QStringLiteral("list-format"), output(), targetOf(formatCombo));
    addStep(&steps, QStringLiteral("list-quality-cineform"), output(),
            targetOf(cineformQualityCombo));
    addStep(&steps, QStringLiteral("list-chroma"), output(), targetOf(chromaCombo));
    addStep(&steps, QStringLiteral("list-size"), output(), targetOf(sizeCombo));
    addStep(&steps, QStringLiteral("list-filter"), output([this] { selectLast(sizeCombo); }),
            targetOf(filterCombo));
    addStep(&steps, QStringLiteral("list-fps"), scrolled(rateCombo), targetOf(rateCombo));
    addStep(&steps, QStringLiteral("list-fps-other"), output([this] {
        selectLast(rateCombo);
        scrollIntoView(otherRateCombo);
    }),
            targetOf(otherRateCombo));
    addStep(&steps, QStringLiteral("list-profile"),
            opened(false, true, false, [this] { selectVideoOutput(); }), targetOf(profileCombo));
    addStep(&steps, QStringLiteral("list-peak"),
            opened(false, true, false,
                   [this] {
                       selectVideoOutput();
                       tourSelectData(profileCombo, QStringLiteral("pq"));
                   }),
            targetOf(peakCombo));
    const std::pair<const char *, QComboBox *> videoLists[] = {
        {"list-codec", codecCombo},
        {"list-quality-video", videoQualityCombo},
        {"list-keyframes", keyframesCombo},
        {"list-bframes", bframesCombo},
        {"list-encoder", encoderCombo}};
    for (const auto &[name, combo] : videoLists)
        addStep(&steps, QLatin1String(name), videoRow(combo), targetOf(combo));
    addStep(&steps, QStringLiteral("list-timing"), scrolled(timingCombo), targetOf(timingCombo));
    addStep(&steps, QStringLiteral("list-sound"), scrolled(soundCombo), targetOf(soundCombo));
    addStep(&steps, QStringLiteral("list-folder"), scrolled(folderCombo), targetOf(folderCombo));
    addStep(&steps, QStringLiteral("menu-language"), output(), targetOf(languageMenu));
    addStep(&steps, QStringLiteral("menu-help"), output(), targetOf(helpMenu));

    // The conversion of the shown clip, held by the converter at 40 %.
    addStep(&steps, QStringLiteral("convert"), output([this] {
        existingOutput = QStringLiteral("index");
        qputenv("VXCONV_STAND_PAUSE", "40");
        convertCurrent();
    }));
    steps.last().wait = kConvertWaitMs;
    steps.last().after = [this] { cancelJobs(true); };
    return steps;
}

namespace
{

// Appends the three areas of an offered update: the bar, the update dialog
// (a new one, deleted when closed) and the Help menu with the site region.
void addUpdateSteps(MainWindow *w, QList<Step> *steps, const std::function<void()> &prepare,
                    const std::function<QRect(QWidget *)> &barArea, QMenu *help,
                    const std::function<QRect(QWidget *)> &siteArea)
{
    addStep(steps, QStringLiteral("update-bar"), prepare);
    steps->last().area = barArea;
    addStep(steps, QStringLiteral("update-dialog"), prepare, [w]() -> QObject * {
        auto *dialog = new UpdateDialog(
            w, 1, [] { return false; }, [] {});
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        return dialog;
    });
    steps->last().settle = kDialogSettleMs;
    steps->last().area = [](QWidget *dialog) { return dialog ? dialog->frameGeometry() : QRect(); };
    addStep(steps, QStringLiteral("menu-help-site"), prepare, targetOf(help));
    steps->last().area = siteArea;
}

} // namespace

void MainWindow::autotestGuide(const QString &folder, const QStringList &clips)
{
    QDir().mkpath(folder);
    resize(kGuideWidthPx, kGuideHeightPx);

    auto run = std::make_shared<GuideRun>();
    run->steps = guideSteps();
    if (qEnvironmentVariableIsSet("VXCONV_GUIDE_UPDATE")) {
        QByteArray info;
        if (readSmallFile(qEnvironmentVariable("VXCONV_GUIDE_UPDATE"), kMaxUpdateInfoBytes,
                          &info)) {
            QSettings settings;
            settings.setValue(QStringLiteral("update/info"), info);
            settings.setValue(QStringLiteral("update/auto"), false);
            Updater::instance()->reload();
        }
        addUpdateSteps(
            this, &run->steps,
            [this] {
                resetForStep();
                openSections(false, false, true);
            },
            [this](QWidget *target) { return updateBarArea(target); }, helpMenu,
            [this](QWidget *menu) { return helpSiteArea(menu); });
    }
    run->only = qEnvironmentVariableIsSet("VXCONV_GUIDE_ONLY");
    if (run->only) {
        QStringList keep =
            qEnvironmentVariable("VXCONV_GUIDE_ONLY").split(QLatin1Char(','), Qt::SkipEmptyParts);
        // Only commas keep every area.
        if (!keep.isEmpty()) {
            QList<Step> kept;
            for (const Step &s : run->steps) {
                if (keep.contains(s.name))
                    kept << s;
            }
            run->steps = kept;
        }
    }
    run->shots.scene = shotScene();
    run->shots.folder = folder;
    run->clips = clips;
    QTimer::singleShot(kGuideDelayMs, this, [this, run] { startGuide(run); });
}

void MainWindow::startGuide(const std::shared_ptr<GuideRun> &run)
{
    raise();
    activateWindow();
    if (!run->only)
        writeShot(&run->shots, QStringLiteral("empty"), nullptr, QRect(), QRect());
    addPaths(run->clips);

    // One area: prepare, open the target after its wait, capture after its
    // settle, close, after, then the next area.
    Repeat runStep = std::make_shared<std::function<void(int)>>();
    std::weak_ptr<std::function<void(int)>> weakStep = runStep;
    *runStep = [this, run, weakStep](int i) {
        Repeat self = weakStep.lock();
        if (i >= run->steps.size()) {
            writeShotList(run->shots);
            QCoreApplication::exit(0);
            return;
        }
        const Step step = run->steps.at(i);
        step.prepare();
        raise();
        activateWindow();
        QTimer::singleShot(step.wait, this, [this, run, self, step, i] {
            QPointer<QObject> target = step.target ? step.target() : nullptr;
            QPointer<QWidget> opened;
            if (auto *combo = qobject_cast<QComboBox *>(target.data())) {
                combo->setMaxVisibleItems(kListItems);
                combo->showPopup();
                opened = combo->view()->window();
            } else if (auto *menu = qobject_cast<QMenu *>(target.data())) {
                const QRect entry = menuBar()->actionGeometry(menu->menuAction());
                menu->popup(menuBar()->mapToGlobal(QPoint(entry.left(), entry.bottom() + 1)));
                opened = menu;
            } else if (auto *widget = qobject_cast<QWidget *>(target.data())) {
                widget->show();
                opened = widget;
            }
            QTimer::singleShot(
                opened ? step.settle : 0, this, [this, run, self, step, i, target, opened] {
                    QRect owner;
                    auto *combo = qobject_cast<QComboBox *>(target.data());
                    auto *menu = qobject_cast<QMenu *>(target.data());
                    if (combo) {
                        owner = globalRect(combo);
                    } else if (menu) {
                        const QRect entry = menuBar()->actionGeometry(menu->menuAction());
                        owner = QRect(menuBar()->mapToGlobal(entry.topLeft()), entry.size());
                    }
                    const QRect area = step.area ? step.area(opened) : QRect();
                    writeShot(&run->shots, step.name, opened, area, owner);
                    if (combo)
                        combo->hidePopup();
                    else if (menu)
                        menu->hide();
                    else if (opened)
                        opened->close();
                    if (step.after)
                        step.after();
                    QTimer::singleShot(kStepGapMs, this, [self, i] { (*self)(i + 1); });
                });
        });
    };

    // The first clip: the tour starts once the ruler is on (the clip shows)
    // or after kClipTries waits.
    Repeat waitForClip = std::make_shared<std::function<void(int)>>();
    std::weak_ptr<std::function<void(int)>> weakWait = waitForClip;
    *waitForClip = [this, weakWait, runStep](int n) {
        Repeat self = weakWait.lock();
        if (ruler->isEnabled() || n <= 0)
            QTimer::singleShot(kClipShownMs, this, [runStep] { (*runStep)(0); });
        else
            QTimer::singleShot(kClipTryMs, this, [self, n] { (*self)(n - 1); });
    };
    (*waitForClip)(kClipTries);
}
