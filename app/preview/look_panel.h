// The controls that edit a clip's look: exposure, white balance, lens and
// vignetting correction, noise reduction, hot pixels, stabilisation, output
// curve, LUT and saved looks (presets). The main window takes the eleven rows
// one by one into its own form layouts (addRow), shows the selected clip's
// look with setLook and listens to changed and applyToAll.
#pragma once
#include "look.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;

// The dialogs the look panel and checkLookLut open. The default opens Qt's
// dialogs; tests install their own with setLookDialogs.
class LookDialogs {
public:
    virtual ~LookDialogs() = default;
    // An existing file to open; empty when cancelled.
    virtual QString openFile(QWidget *parent, const QString &title, const QString &dir, const QString &filter);
    // A line of text; *ok false when cancelled.
    virtual QString getText(QWidget *parent, const QString &title, const QString &label, bool *ok);
    // A Yes/No question without a default button; true for Yes.
    virtual bool askYesNo(QWidget *parent, const QString &title, const QString &text);
    virtual void warn(QWidget *parent, const QString &title, const QString &text);
    // A warning with an accepting and a rejecting button: 0 when the
    // accepting one was clicked, else 1 (also when the box was closed).
    virtual int choose(QWidget *parent, const QString &title, const QString &text, const QString &accept,
                       const QString &reject);
};
// The dialogs in use (never null); null restores Qt's. GUI thread only.
LookDialogs *lookDialogs();
void setLookDialogs(LookDialogs *dialogs);

class LookPanel : public QWidget {
    Q_OBJECT
public:
    explicit LookPanel(QWidget *parent = nullptr);

    // Adds row index (0..10) to the caller's form, with its label when it has one.
    void addRow(int index, QFormLayout *form);
    // Shows a look without emitting anything.
    void setLook(const Look &lk);
    // Enables or disables all rows and their labels.
    void setEditable(bool on);
    // The output is HDR: the curve choice is off. Virtual so that a test
    // can watch the calls the window makes.
    virtual void setHdrOutput(bool on);
    // Why the function cannot run on this computer (empty: it can).
    void setNrGpuNote(const QString &text);
    void setStabGpuNote(const QString &text);
    // What the current clip allows (the main window writes these).
    void setNrClipNote(const QString &text);
    void setStabClipNote(const QString &text);

    // Resolves a missing (state 2) or changed (state 3) LUT of look, asking
    // the user unless the application's test answer is set; what names the
    // look's owner. False when there was nothing to resolve.
    static bool checkLookLut(QWidget *parent, Look *look, const QString &what);

    static constexpr int RowCount = 11;
    QWidget *rows[RowCount] = {};
    QLabel *labels[RowCount] = {};
    Look look;
    bool updating = false;
    bool hdrOutput = false;

    QSlider *evSlider, *warpSlider, *vignetteSlider, *nrSlider;
    QDoubleSpinBox *evSpin;
    QSpinBox *tempSpin, *tintSpin, *warpSpin, *vignetteSpin, *nrSpin;
    QLabel *nrNoteLabel, *stabNoteLabel;
    QString nrGpuNote, nrClipNote, stabGpuNote, stabClipNote;
    QComboBox *wbCombo, *curveCombo, *presetCombo;
    QCheckBox *lutCheck, *hotCheck, *stabCheck;
    QLabel *lutNameLabel;
    QPushButton *chooseLutButton, *resetButton, *savePresetButton, *deletePresetButton, *applyAllButton;

Q_SIGNALS:
    void changed(Look lk);
    void applyToAll(Look lk);

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;
    void changeEvent(QEvent *e) override;

private:
    // Counts the looks shown with setLook. The dialogs run events, and a
    // second start may show another clip meanwhile: a choice made in a
    // dialog belongs to the look that was shown when the dialog opened.
    quint64 lookShown = 0;
    void lookFromControls();
    void refresh();
    void retranslate();
    void chooseLut();
    void loadPresetList();
    void activatePreset(int index);
    void saveAsPreset();
    void deletePreset();
};
