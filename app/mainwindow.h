// The main window of vxconv_app: the clip queue, the preview with its time
// ruler and transport, the option panel, the action buttons, progress bars and
// status lines, the update bar and the menus. One window per process, created
// by main and living on its stack; everything here runs on the GUI thread.
// Each area's members live in a source file of their own (mainwindow*.cpp).
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/clip_info.h"
#include "app/convert_args.h"
#include "app/convert_job.h"
#include "app/damage_scan.h"

class AutotestRun;
struct GuideRun;
struct ShotScene;
struct Step;
class DropHint;
class LookPanel;
class PreviewWidget;
class QAction;
class QCloseEvent;
class QComboBox;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDropEvent;
class QFormLayout;
class QFrame;
class QLabel;
class QLocalServer;
class QLineEdit;
class QListWidget;
class QMenu;
class QPoint;
class QProcess;
class QProgressBar;
class QRect;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QStackedWidget;
class QThread;
class QTimer;
class Section;
class SizeCombo;
class TimeRuler;
class UpdateBar;
struct Look;

// One conversion waiting in the queue or running: the row of its clip, the
// converter arguments (without the clip path), the output it will write
// (empty when the arguments name no output folder) and whether something
// stood at that path when the converter started.
struct PendingJob {
    int row = -1;
    QStringList args;
    QString outPath;
    bool outExisted = false;
};

// A text the window shows for longer (a status line, a queue row's state),
// kept as the function that makes it so that it follows a language switch.
using TextBuilder = std::function<QString()>;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // testMode: a self-test or screenshot run; settings are then neither
    // read nor written.
    explicit MainWindow(bool testMode, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Queue.
    void addPaths(const QStringList &paths);
    void openClips();
    void removeRow(int row);
    void clearQueue();
    void refreshRow(int row);
    void setRowStatus(int row, const TextBuilder &builder);
    void setStatus(const TextBuilder &builder);       // the clip line, under the clip progress bar
    void setBatchStatus(const TextBuilder &builder);  // the batch line, under the batch progress bar
    void showClip(int row);
    void showClipInfo(int row);
    void startScan(const QString &path);
    void stopScan();

    // Conversions.
    void enqueue(const QList<int> &rows);
    void convertCurrent();
    void convertAll();
    void cancelJobs(bool all);
    void startNext();
    void updateButtons();
    QStringList convertArgs(const ClipInfo &clip) const;
    QString outputDir(const QString &clipPath) const;
    double outputFps(const ClipInfo &clip) const;
    qint64 estimateBytes(const ClipInfo &clip) const;
    void showInExplorer();

    // Options.
    void readEncoderList();
    void loadOptions();
    void saveSettings();
    void updateOptions();
    void updateAvailability();
    void updateSummaries();
    void updatePreviewHdr();
    void fillSizeChoices(const ClipInfo *clip);
    void fillFpsChoices(const ClipInfo *clip);
    void chooseOutputFolder();
    void alignFormLabels();
    void setFieldVisible(QWidget *field, bool visible);
    // The option panel's values as the converter's argument builder takes them.
    ConvertOptions options() const;

    // Look, preview and transport.
    void applyLook(const Look &look);
    void saveSidecar(int row);
    void playIcon(bool playing);
    void stepFrame(int delta);
    void updatePosition();
    void updateRulerFrames(bool shown);
    void saveFrame();

    // Texts and updates.
    void retranslate();
    void showUpdate(int mode);

    // Screenshot and self-test modes, started by main once the window shows.
    void storeShot(const QString &shot, const QString &lut, const QStringList &clips);
    void autotestConvert(const QString &clip, const QString &outDir, const QString &logPath, int cancelAfterMs);
    void autotestTexts(const QString &file, const QString &relang, const QStringList &clips);
    void autotestI18n(const QString &prefix, const QString &report, const QStringList &clips);
    void autotestBatch(const QString &spec, const QString &report, const QStringList &clips);
    void autotestLook(const QString &clip, qint64 frame, const QString &look, const QString &base,
                      const QString &report);
    void autotestPlay(const QString &clip, double seconds, const QString &report);
    void autotestDrop(const QStringList &clips, const QString &image, const QString &report);
    void autotestGuide(const QString &folder, const QStringList &clips);
    void autotestSizes(const QString &clip, const QString &prefix, const QString &report);
    void autotestScanCancel(const QString &clip, int ms);
    void autotestRemove(const QString &outDir, const QString &report, const QStringList &clips);
    void autotestView(const QString &clip, qint64 frame, const QString &dump, const QString &image,
                      const QString &report);

protected:
    void changeEvent(QEvent *e) override;

private:
    // Construction steps, in the order the constructor runs them.
    QWidget *buildQueuePane();
    void buildOptionWidgets();
    void buildForms();
    void buildActionRows();
    QWidget *buildMiddlePane();
    void buildMenus();
    void connectOptions();
    // The 14 option boxes in option-table order.
    std::array<QComboBox *, 14> optionCombos() const;

    // Members in the order of the window's data model; widget pointers are
    // children that Qt's parent ownership frees.
    QPushButton *openButton = nullptr;
    QMenu *languageMenu = nullptr;
    QMenu *helpMenu = nullptr;
    QAction *systemLanguageAction = nullptr;
    QAction *aboutAction = nullptr;
    QAction *aboutQtAction = nullptr;
    QAction *logFolderAction = nullptr;
    QAction *checkUpdatesAction = nullptr;  // null unless installed by the installer
    QWidget *panel = nullptr;
    QScrollArea *panelScroll = nullptr;
    bool testRun = false;  // the constructor's flag
    QListWidget *queueList = nullptr;
    QLabel *clipInfo = nullptr;
    // The look form above the sections, then "Develop RAW", "Color", "Output".
    QList<QFormLayout *> forms;
    Section *developSection = nullptr;
    Section *colorSection = nullptr;
    Section *outputSection = nullptr;
    QFrame *pictureRule = nullptr;
    QFrame *videoRule = nullptr;
    QFrame *deliveryRule = nullptr;
    // The 14 option boxes, in option-table order.
    QComboBox *formatCombo = nullptr;
    QComboBox *cineformQualityCombo = nullptr;
    QComboBox *chromaCombo = nullptr;
    SizeCombo *sizeCombo = nullptr;
    QComboBox *filterCombo = nullptr;
    QComboBox *timingCombo = nullptr;
    QComboBox *debayerCombo = nullptr;
    QComboBox *soundCombo = nullptr;
    QComboBox *codecCombo = nullptr;
    QComboBox *profileCombo = nullptr;
    QComboBox *videoQualityCombo = nullptr;
    QComboBox *keyframesCombo = nullptr;
    QComboBox *bframesCombo = nullptr;
    QComboBox *peakCombo = nullptr;
    QComboBox *encoderCombo = nullptr;
    QProcess *encodersProcess = nullptr;  // "vxconv --encoders"
    // What the encoder lister printed so far, taken as it comes so that the
    // window never holds more than a list may take; a lister that prints
    // more is stopped and its output dropped.
    QByteArray encodersOutput;
    bool encodersOverflow = false;
    void takeEncoderOutput();
    // The chosen encoder id, kept apart from the combo: it is read from the
    // settings before the encoder items exist.
    QString encoderChoice = QStringLiteral("auto");
    QSpinBox *bitrateSpin = nullptr;      // Mbit/s
    QLabel *profileNote = nullptr;
    QLabel *timingNote = nullptr;
    QComboBox *folderCombo = nullptr;
    QLineEdit *folderEdit = nullptr;
    QPushButton *chooseFolderButton = nullptr;
    QPushButton *convertButton = nullptr;
    QPushButton *convertAllButton = nullptr;
    QPushButton *cancelButton = nullptr;
    QPushButton *cancelAllButton = nullptr;
    QPushButton *openFolderButton = nullptr;
    QPushButton *saveFrameButton = nullptr;
    QProgressBar *clipProgress = nullptr;
    QProgressBar *batchProgress = nullptr;
    QLabel *clipStatusLabel = nullptr;
    QLabel *batchStatusLabel = nullptr;
    QWidget *panelViewport = nullptr;
    ConvertJob job;
    PreviewWidget *preview = nullptr;
    DropHint *dropHint = nullptr;
    QStackedWidget *stage = nullptr;  // page 0 the drop hint, page 1 the preview
    // The chosen output size, kept apart from the combo so that a choice
    // survives clips that cannot offer it.
    QString sizeChoice = QStringLiteral("orig");
    QComboBox *rateCombo = nullptr;
    QComboBox *otherRateCombo = nullptr;
    QLabel *rateNote = nullptr;
    QString fpsChoice = QStringLiteral("clip");  // "clip", "N/D" or "N"
    QPushButton *clearButton = nullptr;
    QLabel *cineformNote = nullptr;
    TimeRuler *ruler = nullptr;
    QLabel *positionRight = nullptr;
    QPushButton *prevButton = nullptr;
    QPushButton *nextButton = nullptr;
    QPushButton *playButton = nullptr;
    QLabel *positionLeft = nullptr;
    LookPanel *lookPanel = nullptr;  // hidden; its rows live in this window's forms
    QTimer *sidecarTimer = nullptr;  // single-shot, delays writing a clip's look file

    // The update bar above the panes, the update dialog and the hand-over to
    // the installer (mainwindow_update.cpp).
    UpdateBar *updateBar = nullptr;  // hidden unless an update is offered
    void connectUpdates();
    // A conversion runs or waits: the update waits for it.
    bool conversionBusy() const;
    // The installer runs: logs it and, on the next turn of the event loop,
    // closes the window and quits the application.
    void handOverToInstaller();

    // Self-test runs: the second half of the language check, the steps that
    // follow the entries above and the run's state (autotest*.cpp).
public:
    void autotestI18nClips(const QString &prefix, const QString &report);

private:
    AutotestRun *autotestRun();  // made on first use
    // Shows frame on the ruler and waits up to 5 s for the preview to show
    // it; the nanoseconds the wait took.
    qint64 frameWait(qint64 frame);
    void convertFinished(bool ok, bool cancelled, const QString &message, const QString &outPath);
    void textsStep(const QString &file, const QString &relang);
    void dropStep(const QString &image, const QString &report, const QStringList &clips);
    void dropHintStep(const QString &prefix, const QString &report, const QStringList &clips);
    void lookStep(qint64 frame, const QString &lookPath, const QString &base, const QString &report);
    void playStep(double seconds, const QString &report);
    void playReport(const QString &report);
    void sizesStep(const QString &prefix, const QString &report);
    void removeFinished(const QString &outPath);
    void removeQueueDone();
    void removeWhilePlayingStep();
    void viewStep(qint64 frame, const QString &dump, const QString &image);
    void batchApply(const QJsonObject &spec);
    void batchStep();
    void batchFrame();
    void batchCancelCheck(qint64 done, qint64 total);
    void batchFinished(bool ok, bool cancelled, const QString &message, const QString &outPath);
    void batchStatusReport();
    // The screenshot tour of the user guide (guide_tour.cpp): its areas,
    // its start, the set-up every area begins with, and the regions of the
    // update bar and the Help menu's site entries.
    QList<Step> guideSteps();
    void startGuide(const std::shared_ptr<GuideRun> &run);
    void resetForStep();
    void selectVideoOutput();
    void openSections(bool develop, bool color, bool output);
    void scrollIntoView(QWidget *w);
    QRect updateBarArea(QWidget *target) const;
    QRect helpSiteArea(QWidget *menu) const;
    // The parts of the window a shot names.
    ShotScene shotScene() const;

    AutotestRun *testRunState = nullptr;  // a child of the window

    // Option panel: its refreshes, the size and rate choices, the encoder
    // list and the look of the current row (mainwindow_options.cpp).
public:
    // Puts clips into the queue with the given row current and refreshes
    // the panel for it as showing a clip does; for the panel's tests.
    void setClipsForTest(const QList<ClipInfo> &clips, int current);

private:
    // The current row's clip when it is readable, else null.
    const ClipInfo *currentClip() const;
    // The option panel, the look panel and the buttons for the current row.
    void showClipOptions();
    bool fillingSize = false;  // the size box is being refilled
    bool fillingRate = false;  // the rate boxes are being refilled
    double tempo = 1.0;        // output rate / clip rate, the preview's speed
    int sidecarRow = -1;       // row whose look file waits for sidecarTimer

    // The queue: its rows, their texts, and the conversions that wait and run
    // (mainwindow_clips.cpp, mainwindow_queue.cpp, mainwindow_convert.cpp,
    // mainwindow_scan.cpp).
protected:
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dragLeaveEvent(QDragLeaveEvent *e) override;
    void dropEvent(QDropEvent *e) override;

private:
    friend class QueueTestAccess;  // the queue's tests read the lists below
    void connectQueue();
    void onJobProgress(qint64 done, qint64 total, double fps);
    void onJobFinished(bool ok, bool cancelled, const QString &message, const QString &outPath);
    // The answer for outputs that exist already: "replace", "index", "skip" or
    // "cancel", from a question box (existing holds their native paths).
    QString askExistingOutputs(const QStringList &existing);
    bool isQueued(int row) const;
    void showBatchEnd();

    // One entry per row in each list, row i of the queue list being items[i].
    QList<ClipInfo> items;
    QList<TextBuilder> rowStatus;  // empty: no status
    QStringList rowStatusText;     // the status last rendered into the row
    QStringList rowError;          // details of the row's last failure
    QStringList rowOutput;         // output of the row's last successful conversion
    TextBuilder clipStatus;
    TextBuilder batchStatus;
    QList<PendingJob> pending;  // first = next to start
    PendingJob current;         // the running conversion
    int running = -1;           // its row; -1 when none runs
    int batchTotal = 0;
    int batchCompleted = 0;
    int doneCount = 0;
    int failedCount = 0;
    int cancelledCount = 0;
    int lastPercent = -1;  // the whole percent last shown in the running row
    // The answer a test run takes for outputs that exist already.
    QString existingOutput = QStringLiteral("replace");

    // Converting, cancelling, clearing, closing (mainwindow_convert.cpp) and
    // the damage scan of the shown clip (mainwindow_scan.cpp).
public:
    // A screenshot run: its name, and the output its conversion will write.
    // Whether that output exists is noted now, before the job starts, so
    // that closing removes only what the run made.
    void setShot(const QString &name, const QString &output);
    // Ends the application for a signal: closes without asking, then quits.
    void closeBySignal();
    // The server that takes second starts' files; it stops listening once a
    // close is under way (a later start then opens a window of its own).
    void setSecondStartServer(QLocalServer *server);

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    void connectConversions();
    bool askWithoutNoiseReduction();
    // Processes events until the job's converter has ended or ms have
    // passed; true when it ended.
    bool waitForJobEnd(int ms);
    // Marks the close as under way: nothing new is queued or started, and no
    // second start hands its files to this window any more.
    void beginClosing();
    void removeShotOutput();
    // Makes every row's status and both status lines again (a language switch).
    void refreshTexts();
    // The damage scan (mainwindow_scan.cpp): the thread's body, the two
    // callbacks it gives probe_scan, and the end on the GUI thread.
    static void runDamageScan(MainWindow *window, std::shared_ptr<int> cancel, int generation, const QString &path);
    static void scanReportBad(void *user, uint64_t frame, uint64_t damaged, uint64_t slices);
    static void scanReportProgress(void *user, uint64_t scanned);
    void finishDamageScan(const ScanResult &r);
    // Stops the scan and waits for every scan thread to end.
    void joinScans();

    std::shared_ptr<int> scanCancel;  // shared with the running scan; 1 stops it
    int scanGeneration = 0;           // reports of other generations are dropped
    QList<QThread *> scanThreads;     // scans not yet ended
    QString shotName;
    QString shotOutput;
    bool shotOutputExisted = false;
    bool closeUnasked = false;  // a signal closes: a running conversion is stopped without a question
    // The close is under way: it waits for the converter to stop, and
    // nothing new is queued or started meanwhile.
    bool closing = false;
    QPointer<QLocalServer> secondStartServer;
    int rowStatusSets = 0;  // calls of setRowStatus, for the tests

    // The screenshot mode's page (mainwindow_shot.cpp): waits up to n polls
    // for the clip to show, then puts the window into the page shotName
    // names; a conversion of the "converting" page is held at 40 % by
    // shotProgress.
    void shotPage(int n);
    void shotProgress(qint64 done, qint64 total, double fps);
    // Shows a look in the look panel and applies it to the current row
    // without writing its look file.
    void showShotLook(const Look &look);
    // The LUT of "--shot-lut" as an absolute native path; empty when none
    // was given or it is not a readable regular file.
    QString shotLutPath() const;
    QString shotLut;  // as given on the command line
    // The texts of a running conversion's progress.
    static TextBuilder frameStatusText(const QString &name, qint64 done, qint64 total, double fps);
    static TextBuilder convertingText(int percent);

    // Showing a clip and its texts, the transport, saving frames and looks,
    // removing rows, the menus and the remaining panel handlers
    // (mainwindow_show.cpp, mainwindow_actions.cpp).
public:
    // The file the last frame save wrote; empty when it failed.
    QString lastSavedFrame;
    // Stands in for the preview's DNG name of a frame when set (tests).
    std::function<QString(qint64)> dngNameForTest;

private:
    void connectActions();
    void togglePlay();
    void showRowMenu(const QPoint &at);
    void chooseLanguage(const QAction *action);
    void showAbout();
    // The ruler's frames and the position texts again after a tempo change.
    void followTempo();
    // The option forms' label columns and the panel's least width.
    void alignPanel();
    void applyToAll(const Look &look);

    QString previewNote;  // why the preview did not show a readable clip
    QString shownPath;    // the clip the preview shows; empty when none
};

// The window's preview and look panel are made by these when they are set
// (a test's subclasses that watch the window's calls); by default the window
// makes the plain widgets.
struct WindowWidgetMakers {
    PreviewWidget *(*preview)(QWidget *parent) = nullptr;
    LookPanel *(*lookPanel)(QWidget *parent) = nullptr;
};
extern WindowWidgetMakers windowWidgetMakers;
#ifdef VX_TESTING
inline void setWindowWidgetMakers(const WindowWidgetMakers &makers)
{
    windowWidgetMakers = makers;
}
#endif
