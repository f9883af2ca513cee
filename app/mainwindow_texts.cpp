// The main window's texts in the current language and its transport icons.
#include <QAction>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <utility>

#include "app/drop_hint.h"
#include "app/mainwindow.h"
#include "app/preview/preview_widget.h"
#include "app/section.h"
#include "app/size_combo.h"
#include "app/transport_icons.h"

namespace {

// Sets the text of the item whose data is the given value; items that are
// not there (lossless without an NVIDIA adapter) are skipped.
void setItemText(QComboBox *combo, const char *data, const QString &text)
{
    // findData compares whole strings and case by default, so the key "1" does not hit the item
    // "1s", nor "hevc" the item "hevc8".
    const int i = combo->findData(QString::fromLatin1(data));
    if (i >= 0)
        combo->setItemText(i, text);
}

// For buttons that show an icon and no text: the accessible name gives a screen reader the same
// words that the tooltip shows.
void setButtonTip(QPushButton *button, const QString &text)
{
    button->setToolTip(text);
    button->setAccessibleName(text);
}

}  // namespace

// Can run again at any time after the widgets and forms are built, since each text is set anew
// from its source string. Combo items are found by their data rather than by position, so
// reordering a box does not mix up its texts.
void MainWindow::retranslate()
{
    setWindowTitle(tr("orvistudio RAW Converter"));
    openButton->setText(tr("Open…"));
    dropHint->setTexts(tr("Drop .lirvo files or folders here"), tr("or"), tr("Release to add"), tr("Open…"));

    // The second argument is the item's data, a fixed key that must not be translated. A key that
    // matches no item is skipped without any message, and that item then keeps its old text.
    setItemText(formatCombo, "cineform", tr("CineForm video (MOV)"));
    setItemText(formatCombo, "video", tr("H.264 / HEVC video (MOV)"));
    setItemText(formatCombo, "cdng", tr("CinemaDNG sequence"));
    setItemText(codecCombo, "hevc", tr("HEVC · 10-bit"));
    setItemText(codecCombo, "hevc8", tr("HEVC · 8-bit"));
    setItemText(codecCombo, "h264", tr("H.264 · 8-bit"));
    setItemText(profileCombo, "hlg", tr("HLG · 10-bit"));
    setItemText(profileCombo, "pq", tr("HDR10 · 10-bit"));
    // Both quality boxes hold these three keys; the two further keys below are set for the video
    // box alone.
    for (QComboBox *quality : {videoQualityCombo, cineformQualityCombo}) {
        setItemText(quality, "econ", tr("Economy"));
        setItemText(quality, "edit", tr("Editing"));
        setItemText(quality, "max", tr("Maximum"));
    }
    setItemText(videoQualityCombo, "lossless", tr("Lossless"));
    setItemText(videoQualityCombo, "bitrate", tr("Fixed bitrate"));
    setItemText(encoderCombo, "auto", tr("Auto"));
    setItemText(keyframesCombo, "1", tr("Every frame (for editing)"));
    setItemText(keyframesCombo, "1s", tr("Every second"));
    setItemText(keyframesCombo, "2s", tr("Every 2 seconds"));
    setItemText(bframesCombo, "0", tr("Off"));
    // The item's data is the number itself, so the text can be rebuilt in any language: data
    // "1000" gives "1000 cd/m²".
    for (int i = 0; i < peakCombo->count(); i++)
        peakCombo->setItemText(i, tr("%1 cd/m²").arg(peakCombo->itemData(i).toString().toInt()));
    setItemText(filterCombo, "box", tr("Softer"));
    setItemText(filterCombo, "catrom", tr("Sharper"));
    setItemText(timingCombo, "shot", tr("As shot"));
    setItemText(timingCombo, "grid", tr("Frame-rate grid"));
    setItemText(timingCombo, "ignore", tr("Ignore dropped"));
    setItemText(debayerCombo, "ahdnr", tr("AHD + color noise reduction"));
    setItemText(debayerCombo, "bil", tr("Bilinear"));
    setItemText(soundCombo, "off", tr("No sound"));
    setItemText(folderCombo, "clip", tr("Same folder as source"));
    setItemText(folderCombo, "own", tr("Custom folder"));

    // The number's place in the translation decides prefix and suffix.
    const QString mbps = tr("%1 Mbps");
    // "%1 Mbps" gives at = 0, so no prefix and the suffix " Mbps". A translation "Mbps %1" gives
    // at = 5, so the prefix "Mbps " and no suffix. Without the marker at is -1 and both stay
    // empty.
    const int at = mbps.indexOf(QLatin1String("%1"));
    bitrateSpin->setPrefix(at > 0 ? mbps.left(at) : QString());
    // The 2 skips the marker "%1" itself.
    bitrateSpin->setSuffix(at >= 0 ? mbps.mid(at + 2) : QString());
    chooseFolderButton->setText(tr("Choose folder…"));
    // The size and rate boxes' texts are made for the current clip.
    fillSizeChoices(currentClip());
    fillFpsChoices(currentClip());

    developSection->setTitle(tr("Develop RAW"));
    colorSection->setTitle(tr("Color"));
    outputSection->setTitle(tr("Output"));

    // A field that sits in a container with its note is found through the
    // container.
    const std::pair<QWidget *, QString> labels[] = {
        {formatCombo, tr("Format")},
        {cineformQualityCombo->parentWidget(), tr("Quality")},
        {chromaCombo, tr("Chroma subsampling")},
        {sizeCombo, tr("Size")},
        {codecCombo, tr("Codec")},
        {profileCombo->parentWidget(), tr("Profile")},
        {peakCombo, tr("Peak brightness")},
        {videoQualityCombo, tr("Quality")},
        {bitrateSpin, tr("Bitrate")},
        {keyframesCombo, tr("Keyframes")},
        {bframesCombo, tr("B-frames")},
        {encoderCombo, tr("Encoder")},
        {filterCombo, tr("Downscale filter")},
        {rateCombo->parentWidget(), tr("Frame rate")},
        {timingCombo->parentWidget(), tr("Frame timing")},
        {debayerCombo, tr("Debayer")},
        {soundCombo, tr("Sound")},
        {folderCombo, tr("Folder")},
    };
    // labelForField gives null for a form that does not hold the field, and the search goes on to
    // the next form. The break leaves the inner loop, so the next field starts again at the first
    // form. A field found in no form is passed over silently: moving one into a container means
    // changing its entry above as well.
    for (const auto &[field, text] : labels) {
        for (QFormLayout *form : std::as_const(forms)) {
            if (auto *label = qobject_cast<QLabel *>(form->labelForField(field))) {
                label->setText(text);
                break;
            }
        }
    }

    convertButton->setText(tr("Convert"));
    convertAllButton->setText(tr("Convert all"));
    openFolderButton->setText(tr("Open folder"));
    cancelButton->setText(tr("Cancel"));
    cancelAllButton->setText(tr("Cancel all"));
    clearButton->setText(tr("Clear queue"));
    updateButtons();

    // The state comes from the preview, so a language change during playback keeps the pause icon
    // and its tip.
    playIcon(preview->isPlaying());
    // These three tips do not depend on playback; the play button's tip does and is set in
    // playIcon.
    setButtonTip(prevButton, tr("Previous frame (←)"));
    setButtonTip(nextButton, tr("Next frame (→)"));
    setButtonTip(saveFrameButton, tr("Save frame as DNG"));

    languageMenu->setTitle(tr("Language"));
    systemLanguageAction->setText(tr("System language"));
    helpMenu->setTitle(tr("Help"));
    // The action can be null, as connectUpdates also allows for.
    if (checkUpdatesAction)
        checkUpdatesAction->setText(tr("Check for updates…"));
    aboutAction->setText(tr("About orvistudio RAW Converter…"));
    aboutQtAction->setText(tr("About Qt"));
    logFolderAction->setText(tr("Open log folder"));

    // The text is handed over with its "%1" still in place, as a template to be filled in later.
    preview->setUnavailableTemplate(
        tr("Preview is not available on this computer: %1. Conversion runs on the processor (slower)."));
    // The notes, the sound item and the summaries; then the look panel's
    // notes on what this computer or clip cannot do and the debayer's
    // tooltip, which would otherwise keep the language of the last clip shown.
    updateOptions();
    updateAvailability();
    // With no row selected currentRow is -1, for which showClipInfo clears the text.
    showClipInfo(queueList->currentRow());
    updatePosition();
    // Once the new texts have their sizes.
    QTimer::singleShot(0, this, [this] { alignPanel(); });
}

// Repaints the icons of all four transport buttons, though just the play button depends on the
// argument. The colour is read from the palette on each call, so a call after a palette change
// brings the icons in line with it.
void MainWindow::playIcon(bool playing)
{
    const QColor colour = palette().color(QPalette::ButtonText);
    if (playing)
        playButton->setIcon(paintedIcon(colour, drawPauseIcon));
    else
        playButton->setIcon(paintedIcon(colour, drawPlayIcon));
    // The lambdas fix the last argument of drawStepIcon, true for the previous and false for the
    // next frame, which leaves the two-argument drawing function that paintedIcon is given.
    prevButton->setIcon(paintedIcon(colour, [](QPainter &p, double u) { drawStepIcon(p, u, true); }));
    nextButton->setIcon(paintedIcon(colour, [](QPainter &p, double u) { drawStepIcon(p, u, false); }));
    saveFrameButton->setIcon(paintedIcon(colour, drawCameraIcon));
    for (QPushButton *b : {playButton, prevButton, nextButton, saveFrameButton})
        b->setText(QString());
    // Icon and tip name what a press will do, not the current state: while playing they show
    // pause.
    setButtonTip(playButton, playing ? tr("Pause (Space)") : tr("Play (Space)"));
}
