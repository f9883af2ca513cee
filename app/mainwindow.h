// The main window of vxconv_app: the clip queue, the preview with its time
// ruler and transport, the option panel, the action buttons, progress bars and
// status lines, the update bar and the menus. One window per process, created
// by main and living on its stack; everything here runs on the GUI thread.
// Each area's members live in a source file of their own (mainwindow*.cpp).
#pragma once

#include <QList>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <functional>

struct ClipInfo;
struct Look;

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
    void startScan(const ClipInfo &clip);
    void stopScan();

    // Conversions.
    void enqueue(const QList<int> &rows);
    void convertCurrent();
    void convertAll();
    void cancelJobs(bool all);
    void startNext();
    void updateButtons();
    QStringList convertArgs(const ClipInfo &clip) const;
    QString outputPath(const ClipInfo &clip, const QStringList &args) const;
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

private:
    bool testRun = false;  // the constructor's flag
};

// The number a frame-rate text stands for: "num/den" (a "/" after the first
// character) as a quotient, 0 for "clip", else the text as a number (0 when it
// is none).
double frameRateValue(const QString &text);
