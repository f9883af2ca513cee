/*
 * Edits one Look through a set of controls and keeps the two in step. A user edit goes through
 * lookFromControls, which rebuilds the look, refreshes what depends on it and emits changed;
 * setLook goes the other way and emits nothing. The updating flag keeps one direction from setting
 * off the other, and lookShown counts setLook calls, so code coming back from a dialog can tell
 * whether another look was shown meanwhile. The note texts and the HDR flag are not part of the
 * look and take effect in refresh. Dialogs go through an exchangeable LookDialogs object.
 */
#include "look_panel.h"

#include "../app_log.h"
#include "../test_answer.h"
#include "core/develop/curves.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>
#include <vector>

// ---- dialogs ----

QString LookDialogs::openFile(QWidget *parent, const QString &title, const QString &dir, const QString &filter)
{
    // A cancelled dialog gives an empty string, which the callers take as "no file chosen".
    return QFileDialog::getOpenFileName(parent, title, dir, filter);
}

QString LookDialogs::getText(QWidget *parent, const QString &title, const QString &label, bool *ok)
{
    return QInputDialog::getText(parent, title, label, QLineEdit::Normal, QString(), ok);
}

// Closing the box without choosing a button counts as No.
bool LookDialogs::askYesNo(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    // Qt would make Yes the default when the box shows: no button takes
    // Return or Enter, so a stray one deletes nothing.
    for (QAbstractButton *b : box.buttons())
        if (auto *push = qobject_cast<QPushButton *>(b))
            push->setAutoDefault(false);
    return box.exec() == QMessageBox::Yes;
}

void LookDialogs::warn(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::warning(parent, title, text);
}

// Returns 0 for the accept button and 1 for everything else, closing the box included.
int LookDialogs::choose(QWidget *parent, const QString &title, const QString &text, const QString &accept,
                        const QString &reject)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    QPushButton *yes = box.addButton(accept, QMessageBox::AcceptRole);
    box.addButton(reject, QMessageBox::RejectRole);
    box.exec();
    // exec() returns no meaningful code for buttons added with custom text, so the clicked button
    // is compared instead.
    return box.clickedButton() == yes ? 0 : 1;
}

namespace {
LookDialogs qtDialogs;
LookDialogs *currentDialogs = &qtDialogs;
}  // namespace

LookDialogs *lookDialogs()
{
    return currentDialogs;
}

// Null brings the built-in dialogs back. Only the pointer is kept, so the object must stay alive
// until another one is set.
void setLookDialogs(LookDialogs *dialogs)
{
    currentDialogs = dialogs ? dialogs : &qtDialogs;
}

// ---- the panel ----

namespace {

// A row editor: a widget of its own with a zero-margin layout.
template <class Layout> QWidget *rowWidget(QWidget *parent, Layout **layout)
{
    // The layout belongs to the new widget, and controls added to it later become children of that
    // row. Enabling or disabling the row therefore reaches them all.
    auto *w = new QWidget(parent);
    *layout = new Layout(w);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    return w;
}

QSlider *percentSlider(QWidget *parent, int max)
{
    auto *s = new QSlider(Qt::Horizontal, parent);
    s->setRange(0, max);
    return s;
}

QSpinBox *spin(QWidget *parent, int min, int max, int step, const QString &suffix)
{
    auto *s = new QSpinBox(parent);
    s->setRange(min, max);
    s->setSingleStep(step);
    s->setSuffix(suffix);
    // A typed number counts once, when it is entered.
    s->setKeyboardTracking(false);
    return s;
}

QString lutFolder(const QString &lutPath)
{
    return lutPath.isEmpty() ? QString() : QFileInfo(lutPath).absolutePath();
}

}  // namespace

// The order matters: setLook touches every control, so it comes after all of them exist, and
// retranslate comes last to supply the texts, which are left empty until then.
LookPanel::LookPanel(QWidget *parent) : QWidget(parent)
{
    const QString percent = QStringLiteral(" %");
    evSlider = new QSlider(Qt::Horizontal, this);
    // Hundredths of an EV, so -400..400 is the same range as the box's -4..4 and as the clamp in
    // lookFromJson.
    evSlider->setRange(-400, 400);
    evSpin = new QDoubleSpinBox(this);
    evSpin->setRange(-4, 4);
    evSpin->setSingleStep(0.01);
    evSpin->setDecimals(2);
    evSpin->setSuffix(QStringLiteral(" EV"));
    evSpin->setKeyboardTracking(false);
    wbCombo = new QComboBox(this);
    // Two items without text yet. Their positions carry the meaning: 0 is as shot, 1 is
    // temperature and tint, and lookFromControls and setLook rely on it.
    wbCombo->addItem(QString());
    wbCombo->addItem(QString());
    wbCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The spin box ranges match the limits in lookFromJson. A narrower range here would change a
    // loaded value at the next edit.
    tempSpin = spin(this, 2000, 15000, 50, QStringLiteral(" K"));
    tintSpin = spin(this, -150, 150, 1, QString());
    warpSlider = percentSlider(this, 100);
    warpSpin = spin(this, 0, 100, 1, percent);
    vignetteSlider = percentSlider(this, 100);
    vignetteSpin = spin(this, 0, 100, 1, percent);
    nrSlider = percentSlider(this, 150);
    nrSpin = spin(this, 0, 150, 1, percent);
    hotCheck = new QCheckBox(this);
    stabCheck = new QCheckBox(this);
    curveCombo = new QComboBox(this);
    // Walks the curve list until it reports a negative id. The id is stored as item data, so the
    // position in the list need not equal the id.
    for (int i = 0;; ++i) {
        const int id = curve_id_at(i);
        if (id < 0)
            break;
        curveCombo->addItem(QString::fromUtf8(curve_short_name(id)), id);
        curveCombo->setItemData(i, QString::fromUtf8(curve_long_name(id)), Qt::ToolTipRole);
    }
    lutCheck = new QCheckBox(this);
    lutNameLabel = new QLabel(this);
    chooseLutButton = new QPushButton(this);
    presetCombo = new QComboBox(this);
    savePresetButton = new QPushButton(this);
    deletePresetButton = new QPushButton(this);
    resetButton = new QPushButton(this);
    applyAllButton = new QPushButton(this);
    nrNoteLabel = new QLabel(this);
    stabNoteLabel = new QLabel(this);
    for (QLabel *l : {nrNoteLabel, stabNoteLabel}) {
        l->setWordWrap(true);
        l->hide();
    }

    // The rows; in horizontal rows the first widget takes the spare width.
    auto hrow = [this](int index, std::initializer_list<QWidget *> ws) {
        QHBoxLayout *l;
        rows[index] = rowWidget(this, &l);
        bool first = true;
        for (QWidget *w : ws) {
            l->addWidget(w, first ? 1 : 0);
            first = false;
        }
        return l;
    };
    // The row numbers are shared with addRow's callers, the labels array and the text table in
    // retranslate, so moving a row means changing all of them.
    hrow(0, {presetCombo, savePresetButton, deletePresetButton});
    {
        QHBoxLayout *l;
        rows[1] = rowWidget(this, &l);
        l->addWidget(resetButton);
        l->addWidget(applyAllButton);
        l->addStretch(1);
    }
    hrow(2, {vignetteSlider, vignetteSpin});
    hrow(3, {wbCombo, tempSpin, tintSpin});
    hrow(4, {warpSlider, warpSpin});
    {
        QVBoxLayout *l;
        rows[5] = rowWidget(this, &l);
        l->addWidget(stabCheck);
        l->addWidget(stabNoteLabel);
    }
    {
        QVBoxLayout *l;
        rows[6] = rowWidget(this, &l);
        auto *h = new QHBoxLayout;
        h->addWidget(nrSlider, 1);
        h->addWidget(nrSpin);
        l->addLayout(h);
        l->addWidget(nrNoteLabel);
    }
    hrow(7, {hotCheck});
    hrow(8, {evSlider, evSpin});
    hrow(9, {curveCombo});
    hrow(10, {lutCheck, lutNameLabel, chooseLutButton});
    // Rows 1, 5, 7 and 10 get no label, since their buttons and check boxes carry their own text.
    // The null tests elsewhere rely on those entries being null.
    for (int i : {0, 2, 3, 4, 6, 8, 9})
        labels[i] = new QLabel(this);

    // Exposure: slider in hundredths, spin box in EV.
    connect(evSlider, &QSlider::valueChanged, this, [this](int v) {
        if (updating)
            return;
        // Setting the box fires its own handler, which would write back to the slider and report
        // the edit a second time; the flag makes it return at once. A slider at 137 sets the box
        // to 1.37.
        updating = true;
        evSpin->setValue(v / 100.0);
        // Must be cleared before lookFromControls, which does nothing while the flag is set.
        updating = false;
        lookFromControls();
    });
    connect(evSpin, &QDoubleSpinBox::valueChanged, this, [this](double x) {
        if (updating)
            return;
        updating = true;
        // Rounded, not truncated: 0.29 * 100 is slightly below 29 in binary and would land the
        // slider on 28.
        evSlider->setValue(int(std::lround(x * 100)));
        updating = false;
        lookFromControls();
    });
    for (auto [slider, box] : {std::pair{warpSlider, warpSpin}, std::pair{vignetteSlider, vignetteSpin},
                               std::pair{nrSlider, nrSpin}}) {
        // Slider and box set each other, and this ends by itself because setting an unchanged
        // value emits nothing. Only the box reports to the look, so a slider move is counted once,
        // and the slider already agrees by then.
        connect(slider, &QSlider::valueChanged, box, &QSpinBox::setValue);
        connect(box, &QSpinBox::valueChanged, slider, &QSlider::setValue);
        connect(box, &QSpinBox::valueChanged, this, [this] { lookFromControls(); });
    }
    for (QCheckBox *c : {hotCheck, stabCheck})
        connect(c, &QCheckBox::toggled, this, [this] { lookFromControls(); });
    for (QComboBox *c : {wbCombo, curveCombo})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { lookFromControls(); });
    for (QSpinBox *s : {tempSpin, tintSpin})
        connect(s, &QSpinBox::valueChanged, this, [this] { lookFromControls(); });
    connect(lutCheck, &QCheckBox::toggled, this, [this](bool on) {
        if (updating)
            return;
        // Ticked with no LUT to turn on: ask for one. If the user cancels, the refresh in
        // chooseLut takes the tick away again.
        if (on && look.lutPath.isEmpty()) {
            chooseLut();
            return;
        }
        Look lk = look;
        if (!on)
            lk.lutPath.clear();  // the recorded hash stays
        look = lk;
        refresh();
        emit changed(look);
    });
    connect(chooseLutButton, &QPushButton::clicked, this, [this] { chooseLut(); });
    connect(resetButton, &QPushButton::clicked, this, [this] {
        // setLook is silent, so the change has to be announced here.
        setLook(Look());
        emit changed(look);
    });
    connect(applyAllButton, &QPushButton::clicked, this, [this] { emit applyToAll(look); });
    // activated fires only for a choice made by the user. Selecting an item from code, as
    // saveAsPreset does, therefore does not apply the preset.
    connect(presetCombo, &QComboBox::activated, this, [this](int i) { activatePreset(i); });
    connect(savePresetButton, &QPushButton::clicked, this, [this] { saveAsPreset(); });
    connect(deletePresetButton, &QPushButton::clicked, this, [this] { deletePreset(); });
    // Lets eventFilter see the slider's double click, which resets the exposure.
    evSlider->installEventFilter(this);

    loadPresetList();
    setLook(Look());
    retranslate();
}

// Places one prepared row in the caller's form; an index out of range or a null form is ignored. A
// row without a label gets an empty one, so its editor lands in the field column under the others.
void LookPanel::addRow(int index, QFormLayout *form)
{
    if (index < 0 || index >= RowCount || !form)
        return;
    if (labels[index])
        form->addRow(labels[index], rows[index]);
    else
        form->addRow(QString(), rows[index]);
}

void LookPanel::lookFromControls()
{
    if (updating)
        return;
    // Starts from the current look because the LUT path and its hash have no control to be read
    // from; a fresh Look would drop them at each edit.
    Look lk = look;
    // The box holds two decimals, so a loaded exposure of 0.333 becomes 0.33 with the first edit
    // made through any of these controls.
    lk.ev = evSpin->value();
    lk.wbKelvin = wbCombo->currentIndex() == 1;
    lk.temp = tempSpin->value();
    lk.tint = tintSpin->value();
    lk.warp = warpSpin->value();
    lk.vignette = vignetteSpin->value();
    lk.nr = nrSpin->value();
    lk.hot = hotCheck->isChecked();
    lk.stab = stabCheck->isChecked();
    lk.curve = curveCombo->currentData().toInt();
    // Stored before refresh, which reads it, and announced last, when the panel already shows the
    // new state.
    look = lk;
    refresh();
    emit changed(look);
}

void LookPanel::setLook(const Look &lk)
{
    // Counted on each call, even for an identical look, because a dialog that is still open may
    // belong to a different clip.
    lookShown++;
    look = lk;
    updating = true;
    {
        QObject *controls[] = {evSlider,       evSpin,   wbCombo, tempSpin, tintSpin,  warpSlider, warpSpin, vignetteSlider,
                               vignetteSpin,   nrSlider, nrSpin,  hotCheck, stabCheck, curveCombo, lutCheck};
        // With the signals blocked, the linked sliders and boxes no longer follow each other, so
        // both halves of each pair are set below. The blockers end with this block, before refresh
        // runs.
        std::vector<QSignalBlocker> blockers;
        blockers.reserve(std::size(controls));
        for (QObject *o : controls)
            blockers.emplace_back(o);
        evSpin->setValue(lk.ev);
        evSlider->setValue(int(std::lround(lk.ev * 100)));
        wbCombo->setCurrentIndex(lk.wbKelvin ? 1 : 0);
        tempSpin->setValue(lk.temp);
        tintSpin->setValue(lk.tint);
        warpSpin->setValue(lk.warp);
        warpSlider->setValue(lk.warp);
        vignetteSpin->setValue(lk.vignette);
        vignetteSlider->setValue(lk.vignette);
        nrSpin->setValue(lk.nr);
        nrSlider->setValue(lk.nr);
        hotCheck->setChecked(lk.hot);
        stabCheck->setChecked(lk.stab);
        // An id the list does not know shows the first curve, while look keeps the unknown id
        // until the next edit reads the combo box.
        const int item = curveCombo->findData(lk.curve);
        curveCombo->setCurrentIndex(item < 0 ? 0 : item);
        lutCheck->setChecked(!lk.lutPath.isEmpty());
    }
    updating = false;
    refresh();
}

// Switches whole rows and leaves each control's own enabled state alone. What refresh disabled,
// for instance temperature while as shot, stays disabled when the rows are enabled again.
void LookPanel::setEditable(bool on)
{
    for (int i = 0; i < RowCount; ++i) {
        rows[i]->setEnabled(on);
        if (labels[i])
            labels[i]->setEnabled(on);
    }
}

// Only affects the curve box, which refresh disables while this is on; the chosen curve stays in
// the look.
void LookPanel::setHdrOutput(bool on)
{
    hdrOutput = on;
    refresh();
}

// A non-empty text disables the noise reduction controls and is shown below them; an empty one
// gives them back. The strength in the look is not changed.
void LookPanel::setNrGpuNote(const QString &text)
{
    nrGpuNote = text;
    refresh();
}

// Only informs: the controls stay usable, and the text gives way to the note from setNrGpuNote
// when both are set.
void LookPanel::setNrClipNote(const QString &text)
{
    nrClipNote = text;
    refresh();
}

// A non-empty text disables the stabilisation check box but leaves its tick, and the look,
// unchanged.
void LookPanel::setStabGpuNote(const QString &text)
{
    stabGpuNote = text;
    refresh();
}

// Shown only while stabilisation is ticked and no text from setStabGpuNote takes its place.
void LookPanel::setStabClipNote(const QString &text)
{
    stabClipNote = text;
    refresh();
}

// Derives enabled states, notes and the LUT row from look and the stored notes. It emits nothing
// and changes no look value, so it can be called after any change of state.
void LookPanel::refresh()
{
    nrSlider->setEnabled(nrGpuNote.isEmpty());
    nrSpin->setEnabled(nrGpuNote.isEmpty());
    const QString nrNote = nrGpuNote.isEmpty() ? nrClipNote : nrGpuNote;
    nrNoteLabel->setText(nrNote);
    nrNoteLabel->setVisible(!nrNote.isEmpty());

    stabCheck->setEnabled(stabGpuNote.isEmpty());
    const QString stabNote = !stabGpuNote.isEmpty() ? stabGpuNote : look.stab ? stabClipNote : QString();
    stabNoteLabel->setText(stabNote);
    stabNoteLabel->setVisible(!stabNote.isEmpty());

    // Disabled while as shot, yet the numbers stay visible and are kept in the look.
    tempSpin->setEnabled(look.wbKelvin);
    tintSpin->setEnabled(look.wbKelvin);

    const bool hasLut = !look.lutPath.isEmpty();
    lutNameLabel->setText(hasLut ? QFileInfo(look.lutPath).fileName() : tr("off (output in the selected curve)"));
    lutNameLabel->setToolTip(look.lutPath);
    // The curve can be chosen only when neither a LUT nor HDR output is in force.
    curveCombo->setEnabled(!hasLut && !hdrOutput);
    // The tick follows the path, which also undoes a tick whose file choice was cancelled.
    // Unblocked, this would run the toggled handler, which opens the file dialog or clears the
    // path.
    const QSignalBlocker block(lutCheck);
    lutCheck->setChecked(hasLut);
}

void LookPanel::retranslate()
{
    // One entry per row, null exactly where the constructor made no label. The texts are only
    // marked here and looked up at each call, so a language change takes effect.
    static const char *const rowLabels[RowCount] = {
        QT_TR_NOOP("Preset"),
        nullptr,
        QT_TR_NOOP("Vignetting correction"),
        QT_TR_NOOP("White balance"),
        QT_TR_NOOP("Lens distortion correction"),
        nullptr,
        QT_TR_NOOP("Noise reduction"),
        nullptr,
        QT_TR_NOOP("Exposure"),
        QT_TR_NOOP("Curve"),
        nullptr,
    };
    for (int i = 0; i < RowCount; ++i)
        if (labels[i])
            labels[i]->setText(tr(rowLabels[i]));
    savePresetButton->setText(tr("Save as preset…"));
    deletePresetButton->setText(tr("Delete"));
    resetButton->setText(tr("Reset look"));
    applyAllButton->setText(tr("Apply to all clips"));
    hotCheck->setText(tr("Hot pixel correction"));
    stabCheck->setText(tr("Gyro stabilization"));
    lutCheck->setText(tr("LUT"));
    chooseLutButton->setText(tr("Choose .cube…"));
    wbCombo->setItemText(0, tr("As shot"));
    wbCombo->setItemText(1, tr("Temperature and tint"));
    nrSlider->setToolTip(tr("100 % is the normal strength"));
    nrSpin->setToolTip(tr("100 % is the normal strength"));
    // Only the placeholder is set anew; the other items are names given by the user.
    if (presetCombo->count() > 0)
        presetCombo->setItemText(0, tr("—"));
    wbCombo->setMinimumWidth(0);
    // Measured after the item texts were replaced, so the box is wide enough for the longer one in
    // the new language.
    wbCombo->setMinimumWidth(wbCombo->sizeHint().width() + 4);
    // Needed for the "off" text of the LUT row, which refresh translates.
    refresh();
}

bool LookPanel::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == evSlider && e->type() == QEvent::MouseButtonDblClick) {
        // The filter sees the clicks of a disabled slider too: a read-only
        // panel keeps its exposure.
        if (!evSlider->isEnabled())
            return true;
        // When the value changes, the box's handler moves the slider and updates the look. For a
        // look at 0.004 the box already holds 0.00 and emits nothing, which leaves the case below.
        evSpin->setValue(0);
        // An exposure below the box's two decimals already shows 0.00, so
        // the box did not change: the look is set to 0 all the same.
        if (look.ev != 0)
            lookFromControls();
        // Consumes the event, so the slider does not treat the double click as another press.
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

void LookPanel::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(e);
}

void LookPanel::chooseLut()
{
    // The dialog runs its own event loop, during which setLook may be called for another clip.
    // Comparing the counter afterwards keeps the file from landing in the wrong look.
    const quint64 shown = lookShown;
    const QString file =
        lookDialogs()->openFile(this, tr("LUT"), lutFolder(look.lutPath), tr("LUT (*.cube)"));
    if (lookShown != shown) {
        logLine(QStringLiteral("look: LUT not applied, another clip was shown while the file was chosen"));
        return;
    }
    if (!file.isEmpty()) {
        // The old hash belonged to the previous file. With none recorded, lutState accepts the new
        // file, and saving the look records its hash.
        look.lutPath = QDir::toNativeSeparators(file);
        look.lutSha256.clear();
    }
    refresh();
    emit changed(look);
}

// Item 0 is a placeholder without a path; each other item carries the full path of its file as
// data. Refilling puts the selection back on the placeholder and applies no preset.
void LookPanel::loadPresetList()
{
    presetCombo->clear();
    presetCombo->addItem(tr("—"));
    for (const QFileInfo &fi : presetFiles())
        presetCombo->addItem(fi.completeBaseName(), fi.absoluteFilePath());
}

void LookPanel::activatePreset(int index)
{
    if (index <= 0)
        return;
    Look lk;
    QString error;
    // A file that cannot be read or has no accepted version is passed over without a message, and
    // the panel keeps its look.
    if (!readLookFile(presetCombo->itemData(index).toString(), &lk, &error))
        return;
    const quint64 shown = lookShown;
    // Works on the local copy, so the look on display stays as it is until the LUT question is
    // answered.
    checkLookLut(this, &lk, tr("preset «%1»").arg(presetCombo->itemText(index)));
    if (lookShown != shown) {
        logLine(QStringLiteral("look: preset not applied, another clip was shown during its LUT question"));
        return;
    }
    setLook(lk);
    emit changed(look);
}

void LookPanel::saveAsPreset()
{
    // The look as shown when the user asked to save it: another clip may be
    // shown by the time the name is given.
    const Look saved = look;
    bool ok = false;
    const QString name = lookDialogs()->getText(this, tr("Save preset"), tr("Preset name"), &ok).trimmed();
    if (!ok || name.isEmpty())
        return;
    QString error;
    // The list is reloaded below in either case, so it shows what the folder really holds after a
    // failure too.
    if (!::savePreset(saved, name, &error))
        lookDialogs()->warn(this, tr("Preset"), tr("Not saved: %1").arg(error));
    loadPresetList();
    // The item is searched by the name the file received, not the one typed: "a/b" is stored as
    // a_b.json and listed as "a_b". Index 0 is excluded because it is the placeholder.
    const int item = presetCombo->findText(QFileInfo(presetFileName(name)).completeBaseName());
    if (item > 0)
        presetCombo->setCurrentIndex(item);
}

void LookPanel::deletePreset()
{
    const int index = presetCombo->currentIndex();
    // The placeholder stands for no preset, so there is nothing to delete.
    if (index <= 0)
        return;
    if (lookDialogs()->askYesNo(this, tr("Preset"), tr("Delete preset «%1»?").arg(presetCombo->itemText(index))))
        QFile::remove(presetCombo->itemData(index).toString());
    loadPresetList();
}

// Settles what to do about a LUT that is missing or has changed, and returns true when *look was
// altered. Only the look passed in is edited, not the one the panel shows. Since each altered look
// gets a new path, a new hash or no LUT, the same question does not come up again unless the file
// changes.
bool LookPanel::checkLookLut(QWidget *parent, Look *look, const QString &what)
{
    const int state = look->lutState();
    if (state < 2)
        return false;
    const QString path = QDir::toNativeSeparators(look->lutPath);
    // A value of 0 or more answers in place of the user, and no dialog opens.
    int answer = testAnswer;
    if (answer < 0) {
        const QString text = state == 2 ? tr("The LUT file of %1 is not found:\n%2").arg(what, path)
                                        : tr("The LUT file of %1 has changed since the look was saved:\n%2").arg(what, path);
        answer = lookDialogs()->choose(parent, tr("LUT"), text,
                                       state == 2 ? tr("Choose .cube…") : tr("Use the new file"), tr("Turn LUT off"));
        if (answer == 0 && state == 2) {
            const QString file =
                lookDialogs()->openFile(parent, tr("LUT"), QFileInfo(look->lutPath).absolutePath(), tr("LUT (*.cube)"));
            if (!file.isEmpty()) {
                look->lutPath = QDir::toNativeSeparators(file);
                // Recorded at once, so the look refers to the content of the file just chosen.
                look->lutSha256 = lutFileSha256(file);
                return true;
            }
        }
    }
    // The path is still right and only the content differs, so accepting means storing the current
    // hash.
    if (answer == 0 && state == 3) {
        look->lutSha256 = lutFileSha256(look->lutPath);
        return true;
    }
    // Reached when the user turns the LUT off, when the file dialog is cancelled, and when a
    // preset answer of 0 meets a missing file, as no replacement can be asked for then. Path and
    // hash go together.
    look->lutPath.clear();
    look->lutSha256.clear();
    return true;
}
