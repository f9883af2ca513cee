// The main window's option values and what it derives from them for a clip:
// the converter arguments, the output folder and rate, the size estimate; the
// options kept in the settings group "convert"; the encoder list; and the
// option panel's handlers and refreshes.
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/app_log.h"
#include "app/clip_info.h"
#include "app/gpu_info.h"
#include "app/mainwindow.h"
#include "app/preview/look_panel.h"
#include "app/preview/preview_widget.h"
#include "app/section.h"
#include "app/size_combo.h"
#include "app/update_bar.h"
#include "app/update_dialog.h"

// Turns the state of the option panel into one ConvertOptions value, which the free functions for
// arguments, folder, rate and size then take together with a clip. A change in a box runs through
// the handlers set in connectOptions into updateOptions, which works out anew what is visible,
// greyed and noted, and for the kept options into saveSettings. The size, rate and encoder picks
// live in sizeChoice, fpsChoice and encoderChoice, because their boxes are refilled and may lack
// the picked entry. Refills therefore block the boxes' signals, so that a fallback shown for one
// clip does not replace the pick. When the clip changes, showClipOptions refills the boxes first,
// since updateOptions reads them.
ConvertOptions MainWindow::options() const
{
    // The options are the items' data keys, not their translated texts. A box without a current
    // item gives an empty string.
    const auto value = [](const QComboBox *combo) { return combo->currentData().toString(); };
    ConvertOptions o;
    o.kind = value(formatCombo);
    o.quality = value(cineformQualityCombo);
    o.chroma = value(chromaCombo);
    // Taken from the kept pick, not from the box: the box is filled for the current clip and
    // leaves out sizes that clip cannot offer, while the result may be used for another clip.
    o.size = sizeChoice;
    o.filter = value(filterCombo);
    // Kept apart from the box for the same reason: with a 25 fps clip and a pick of "25" the rate
    // box shows the clip entry, yet "25" is what goes out.
    o.fps = fpsChoice;
    o.timing = value(timingCombo);
    o.debayer = value(debayerCombo);
    o.sound = value(soundCombo);
    o.codec = value(codecCombo);
    o.profile = value(profileCombo);
    o.peak = value(peakCombo);
    o.videoQuality = value(videoQualityCombo);
    o.bitrateMbps = bitrateSpin->value();
    o.keyframes = value(keyframesCombo);
    o.bframes = value(bframesCombo);
    // Here the box counts, not encoderChoice: updateOptions shows entry 0 when the remembered
    // encoder cannot code the chosen codec, and the conversion has to follow that.
    o.encoder = value(encoderCombo);
    o.folderMode = value(folderCombo);
    o.folder = folderEdit->text();
    return o;
}

QStringList MainWindow::convertArgs(const ClipInfo &clip) const
{
    // The leading :: reaches the free function; without it the lookup would stop at this member,
    // which takes no options.
    return ::convertArgs(options(), clip);
}

QString MainWindow::outputDir(const QString &clipPath) const
{
    return ::outputDir(options(), clipPath);
}

double MainWindow::outputFps(const ClipInfo &clip) const
{
    return ::outputFps(options(), clip);
}

qint64 MainWindow::estimateBytes(const ClipInfo &clip) const
{
    return ::estimateBytes(options(), clip);
}

namespace {

// A stored folder longer than this, or with a line break, is no folder the
// user chose.
constexpr int kMaxFolderChars = 4096;

}  // namespace

// The boxes that share one handler in connectOptions: refresh, then save. The rate, encoder and
// folder boxes are left out because they have handlers of their own. The array size has to match
// the list: with fewer entries the rest would be null pointers handed to connect.
std::array<QComboBox *, 14> MainWindow::optionCombos() const
{
    return {formatCombo, cineformQualityCombo, chromaCombo, sizeCombo, filterCombo, timingCombo, debayerCombo,
            soundCombo, codecCombo, profileCombo, videoQualityCombo, keyframesCombo, bframesCombo, peakCombo};
}

// Belongs before connectOptions: with the handlers connected, the first box changed here would
// call saveSettings, which writes the whole group and would overwrite stored values not read yet.
void MainWindow::loadOptions()
{
    if (testRun)
        return;
    QSettings s;
    s.beginGroup(QStringLiteral("convert"));
    // A stored value counts only when an item has it as its data.
    const auto choose = [&s](QComboBox *combo, const char *key) {
        const QVariant v = s.value(QLatin1String(key));
        // A value of another type, such as a list read from a hand-edited settings file, leaves
        // the box as it is, and so does a text no item carries.
        if (v.typeId() != QMetaType::QString)
            return;
        const int i = combo->findData(v.toString());
        if (i >= 0)
            combo->setCurrentIndex(i);
    };
    choose(formatCombo, "kind");
    choose(cineformQualityCombo, "quality");
    choose(chromaCombo, "chroma");
    const QString size = s.value(QStringLiteral("size")).toString();
    // Checked against the three fixed keys instead of the box, because the box may hold fewer
    // entries for a given clip. Another text leaves sizeChoice as it was.
    if (size == QLatin1String("orig") || size == QLatin1String("uhd") || size == QLatin1String("1080"))
        sizeChoice = size;
    fillSizeChoices(currentClip());
    choose(filterCombo, "filter");
    choose(timingCombo, "timing");
    choose(debayerCombo, "algo");
    choose(soundCombo, "audio");
    choose(codecCombo, "codec");
    choose(profileCombo, "profile");
    choose(videoQualityCombo, "vquality");
    choose(keyframesCombo, "keys");
    choose(bframesCombo, "bframes");
    choose(peakCombo, "peak");
    bool ok = false;
    // Read as text and then converted, so a number stored either way works. A missing or
    // non-numeric value sets ok to false and the box keeps its value.
    const int bitrate = s.value(QStringLiteral("bitrate")).toString().toInt(&ok);
    if (ok)
        bitrateSpin->setValue(bitrate);  // the box keeps it within 1..800
    // Cannot be checked against the encoder box, whose entries come later from the lister. The id
    // is only remembered here; updateOptions selects it once an entry carries it.
    const QString encoder = s.value(QStringLiteral("encoder")).toString();
    if (!encoder.isEmpty() && encoder.size() <= kMaxFolderChars && !encoder.contains(QLatin1Char('\n')))
        encoderChoice = encoder;
    developSection->setOpen(s.value(QStringLiteral("openDevelop"), true).toBool());
    colorSection->setOpen(s.value(QStringLiteral("openColor"), true).toBool());
    outputSection->setOpen(s.value(QStringLiteral("openOutput"), true).toBool());
    const QVariant folderValue = s.value(QStringLiteral("folder"));
    const QString folder = folderValue.typeId() == QMetaType::QString ? folderValue.toString() : QString();
    if (folder.size() <= kMaxFolderChars && !folder.contains(QLatin1Char('\n')) && !folder.contains(QLatin1Char('\r'))) {
        // The text comes back even when the folder is absent at the moment, say on a drive not
        // plugged in. The mode is restored only for a folder that exists, so a start does not
        // point the output at a missing one.
        folderEdit->setText(folder);
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            choose(folderCombo, "folderMode");
    }
}

// Writes the whole group at each call, whichever option changed. The frame rate pick is not among
// the keys, here or in loadOptions.
void MainWindow::saveSettings()
{
    if (testRun)
        return;
    QSettings s;
    s.beginGroup(QStringLiteral("convert"));
    // The keys have to stay equal to those in loadOptions; some differ from the box's name, such
    // as "algo" for the debayer and "keys" for the keyframes. Size and encoder are missing from
    // this table because their boxes may show a fallback.
    const std::pair<const char *, QComboBox *> combos[] = {
        {"kind", formatCombo},       {"quality", cineformQualityCombo}, {"chroma", chromaCombo},
        {"filter", filterCombo},     {"timing", timingCombo},           {"algo", debayerCombo},
        {"audio", soundCombo},       {"folderMode", folderCombo},       {"codec", codecCombo},
        {"profile", profileCombo},   {"vquality", videoQualityCombo},   {"keys", keyframesCombo},
        {"bframes", bframesCombo},   {"peak", peakCombo},
    };
    for (const auto &[key, combo] : combos)
        s.setValue(QLatin1String(key), combo->currentData().toString());
    s.setValue(QStringLiteral("bitrate"), bitrateSpin->value());
    // The remembered id, not the box: while the encoder is greyed or not listed yet the box stands
    // at entry 0, and saving that would lose the user's pick.
    s.setValue(QStringLiteral("encoder"), encoderChoice);
    s.setValue(QStringLiteral("openDevelop"), developSection->isOpen());
    s.setValue(QStringLiteral("openColor"), colorSection->isOpen());
    s.setValue(QStringLiteral("openOutput"), outputSection->isOpen());
    s.setValue(QStringLiteral("size"), sizeChoice);
    s.setValue(QStringLiteral("folder"), folderEdit->text());
}

// ---------------------------------------------------------------------------
// The panel's handlers and refreshes.

namespace {

// One above Qt::UserRole, which QComboBox::addItem uses for the item's key; the same role would
// overwrite the encoder id.
constexpr int kCapabilityRole = Qt::UserRole + 1;
// An encoder list of more entries than this is cut; a longer output than
// kMaxEncoderOutput bytes is no list the converter printed.
constexpr int kMaxEncoderItems = 64;
constexpr qint64 kMaxEncoderOutput = 16 * 1024 * 1024;
constexpr double kOptionsSameRate = 0.001;  // frame rates closer than this are one rate
// These texts are the item keys as well and become fpsChoice, so the fractions stay exact.
// 24000/1001 is about 23.976, which is 0.024 from 24 and so well outside kOptionsSameRate: the two
// stay separate entries.
const char *const kStandardRates[] = {"24000/1001", "24", "25", "30000/1001", "30", "48", "50", "60000/1001", "60"};
// The names serve twice, as the fields in the lister's JSON and as the keys of the capability map
// that updateOptions looks up. A name changed on one side alone reads as false and greys the
// encoder.
const char *const kEncoderFlags[] = {"h264", "hevc8", "hevc10", "lossless_h264", "lossless_hevc"};

QString value(const QComboBox *combo)
{
    return combo->currentData().toString();
}

// Wraps the text in a Unicode directional isolate: open is the starting character and U+2069 ends
// it. Callers pass U+2066 (left to right) for pixel sizes, so that width and height keep their
// order in a right-to-left interface, and U+2068 (direction from the text) for file and device
// names.
QString isolated(const QString &text, char16_t open)
{
    return QChar(open) + text + QChar(0x2069);
}

// The converter prints its flags as numbers; true and any non-zero number
// count as set.
bool flagSet(const QJsonValue &v)
{
    // A missing flag, or a text such as "1", counts as not set.
    return v.isBool() ? v.toBool() : v.isDouble() && v.toDouble() != 0;
}

// Greys an entry but leaves the selection alone, so a caller that greys the current entry has to
// move the selection itself. An index outside the list changes nothing.
void setItemEnabled(QComboBox *combo, int index, bool on)
{
    if (auto *model = qobject_cast<QStandardItemModel *>(combo->model())) {
        if (QStandardItem *item = model->item(index))
            item->setEnabled(on);
    }
}

bool itemEnabled(const QComboBox *combo, int index)
{
    const auto *model = qobject_cast<const QStandardItemModel *>(combo->model());
    const QStandardItem *item = model ? model->item(index) : nullptr;
    return item && item->isEnabled();
}

// A frame rate for the rate boxes: whole rates as they are, others with 3
// decimals below 24 fps and 2 from there on.
QString rateNumber(double fps)
{
    const QLocale locale;
    // 25 gives "25", 23.976 gives three decimals and 29.97 two. The bound keeps the cast to qint64
    // in range and sends infinity to the other branch.
    if (fps == std::floor(fps) && std::fabs(fps) < 1e15)
        return locale.toString(qint64(fps));
    return locale.toString(fps, 'f', fps < 24 ? 3 : 2);
}

// Seconds as hours:minutes:seconds, the fraction dropped.
QString optionsClockText(double seconds)
{
    // Negative, infinite and NaN input becomes 0, and the cap keeps the cast in range. Example:
    // 3725.9 is cut to 3725, which gives 1 hour, 62 % 60 = 2 minutes and 5 seconds, shown as
    // 1:02:05.
    const qint64 s = std::isfinite(seconds) && seconds > 0 ? qint64(std::min(seconds, 1e12)) : 0;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// One item of the size box: with a clip its pixel size as the text and the
// label beside it, without one the label as the text.
void addSizeItem(QComboBox *combo, const ClipInfo *clip, const QString &key, int index, const QString &label)
{
    // The index is 0 for the original, 1 for 2160p and 2 for 1080p. The sizes have to be valid
    // here; fillSizeChoices passes no clip when they are not.
    if (clip) {
        const QSize size = clip->sizes[index];
        const QString text = MainWindow::tr("%1 × %2").arg(size.width()).arg(size.height());
        combo->addItem(isolated(text, 0x2066), key);
        combo->setItemData(combo->count() - 1, label, SizeCombo::SecondaryRole);
    } else {
        combo->addItem(label, key);
        combo->setItemData(combo->count() - 1, QString(), SizeCombo::SecondaryRole);
    }
}

}  // namespace

// Null when no row is current or its clip cannot be read. The pointer goes into items, so it must
// not be kept across anything that changes the list, which includes running events, as a second
// start may add clips then.
const ClipInfo *MainWindow::currentClip() const
{
    const int row = queueList->currentRow();
    if (row < 0 || row >= items.size() || !items[row].readable())
        return nullptr;
    return &items[row];
}

void MainWindow::setClipsForTest(const QList<ClipInfo> &clips, int current)
{
    items = clips;
    // The row lists run parallel to items and are indexed by the same row, so they have to get the
    // same length; refreshRow checks the row against items alone.
    rowStatus = QList<TextBuilder>(clips.size());
    rowStatusText = rowError = rowOutput = QStringList(clips.size(), QString());
    {
        // With the list's signals blocked the row change is not announced, hence the direct call
        // of showClipOptions below.
        const QSignalBlocker block(queueList);
        queueList->clear();
        for (const ClipInfo &c : clips)
            queueList->addItem(c.name);
        queueList->setCurrentRow(current);
    }
    showClipOptions();
}

// The order matters: updateOptions reads the filled size and rate boxes and the look in the panel,
// so those are set first. Without a clip the panel keeps its last look.
void MainWindow::showClipOptions()
{
    const ClipInfo *clip = currentClip();
    fillSizeChoices(clip);
    fillFpsChoices(clip);
    if (clip)
        lookPanel->setLook(clip->look);
    updateOptions();
    updateAvailability();
    updateButtons();
}

void MainWindow::updateButtons()
{
    const bool busy = conversionBusy();
    const bool rows = !items.isEmpty();
    clearButton->setEnabled(rows && !busy);
    clearButton->setToolTip(busy ? tr("Stop the conversion first") : QString());
    const int row = queueList->currentRow();
    const bool shown = row >= 0 && row < items.size();
    // Another clip can be added while one converts; what is refused is a clip that is unreadable,
    // running or already waiting.
    convertButton->setEnabled(shown && items[row].readable() && row != running && !isQueued(row));
    convertAllButton->setEnabled(rows);
    cancelButton->setEnabled(running >= 0);
    cancelAllButton->setEnabled(busy);
    // The row may be -1, hence the check before the lookup. The file is looked for at each
    // refresh, so an output deleted since then disables the button at the next one.
    const QString output = shown ? rowOutput.value(row) : QString();
    openFolderButton->setEnabled(!output.isEmpty() && QFileInfo::exists(output));
    updateBar->setBusy(busy);
    // An update dialog open meanwhile holds the installation back while a
    // conversion runs or waits, and offers it again once none does.
    for (UpdateDialog *open : findChildren<UpdateDialog *>())
        open->refresh();
}

void MainWindow::connectOptions()
{
    // The size is kept before the option run below refreshes the panel.
    connect(sizeCombo, &QComboBox::currentIndexChanged, this, [this] {
        // Clearing a box sets its index to -1, which has no key; storing that would empty the
        // pick.
        if (!fillingSize && sizeCombo->currentIndex() >= 0)
            sizeChoice = value(sizeCombo);
    });
    // Two boxes make up one pick: with "other" the second box holds the rate, otherwise the first.
    // While fillFpsChoices works, fpsChoice must stay, as the fill selects its entry from it.
    connect(rateCombo, &QComboBox::currentIndexChanged, this, [this] {
        const bool other = value(rateCombo) == QLatin1String("other");
        otherRateCombo->setVisible(other);
        if (!fillingRate && rateCombo->currentIndex() >= 0)
            fpsChoice = other ? value(otherRateCombo) : value(rateCombo);
        updateOptions();
    });
    connect(otherRateCombo, &QComboBox::currentIndexChanged, this, [this] {
        if (!fillingRate && value(rateCombo) == QLatin1String("other"))
            fpsChoice = value(otherRateCombo);
        updateOptions();
    });
    for (QComboBox *combo : optionCombos()) {
        connect(combo, &QComboBox::currentIndexChanged, this, [this] {
            updateOptions();
            saveSettings();
        });
    }
    connect(bitrateSpin, &QSpinBox::valueChanged, this, [this] { saveSettings(); });
    for (Section *s : {developSection, colorSection, outputSection})
        connect(s, &Section::toggled, this, [this] { saveSettings(); });
    // Reached by a pick of the user: readEncoderList and updateOptions block this box's signals
    // when they fill it or show a fallback, so encoderChoice survives both.
    connect(encoderCombo, &QComboBox::currentIndexChanged, this, [this] {
        encoderChoice = value(encoderCombo);
        saveSettings();
    });
    connect(folderCombo, &QComboBox::currentIndexChanged, this, [this] {
        const bool own = value(folderCombo) == QLatin1String("own");
        folderEdit->setEnabled(own);
        chooseFolderButton->setEnabled(own);
        // A custom folder needs a folder; the dialog may set the choice back.
        if (own && folderEdit->text().isEmpty())
            chooseOutputFolder();
        saveSettings();
    });
    connect(preview, &PreviewWidget::hdrChanged, this, [this] { updateOptions(); });
    // The noise reduction and stabilization states are asked of the preview, and may differ once
    // it reports this, so the notes are made again.
    connect(preview, &PreviewWidget::modelReady, this, [this] { updateAvailability(); });
    connect(debayerCombo, &QComboBox::currentIndexChanged, this, [this] { updateAvailability(); });
    connect(lookPanel, &LookPanel::changed, this, [this](const Look &look) { applyLook(look); });
    connect(sidecarTimer, &QTimer::timeout, this, [this] { saveSidecar(sidecarRow); });
}

void MainWindow::takeEncoderOutput()
{
    if (!encodersProcess)
        return;
    // Read before the overflow check, so that what still arrives after the limit was passed is
    // dropped and does not pile up in the process object.
    const QByteArray part = encodersProcess->readAllStandardOutput();
    if (encodersOverflow)
        return;
    // Compared by subtraction, before anything is appended, so the buffer does not pass the limit.
    // With 16777000 of the 16777216 bytes held, a part of 216 still fits and one of 217 stops the
    // lister.
    if (part.size() > kMaxEncoderOutput - encodersOutput.size()) {
        // No list is that long: the lister is stopped, and its end reads an
        // empty list.
        encodersOverflow = true;
        encodersOutput = QByteArray();
        encodersProcess->kill();
        return;
    }
    encodersOutput += part;
}

void MainWindow::readEncoderList()
{
    if (!encodersProcess)
        return;
    // Fetches what is still unread, as the rest of the JSON may sit in the process object, which
    // is given up below. That also makes a second call return at the top.
    takeEncoderOutput();
    QByteArray out = encodersOverflow ? QByteArray() : std::exchange(encodersOutput, QByteArray());
    encodersOutput = QByteArray();
    // A lister that is still running (stopped reading after a flood) ends
    // only when the process object goes, possibly with the window: its
    // finished signal must then reach no window at all.
    encodersProcess->disconnect(this);
    encodersProcess->deleteLater();
    encodersProcess = nullptr;
    out = out.trimmed();
    logLine(QStringLiteral("encoders: ") + QString::fromUtf8(out));

    {
        const QSignalBlocker block(encoderCombo);
        // Output that is empty, no JSON or without a "list" array gives an empty array, so the
        // loop adds nothing and the box stays as it was.
        const QJsonArray list = QJsonDocument::fromJson(out).object().value(QLatin1String("list")).toArray();
        int added = 0;
        for (const QJsonValue &entry : list) {
            // Counts entries added, not entries read: those without a text id are skipped and do
            // not use up the limit.
            if (added == kMaxEncoderItems)
                break;
            const QJsonObject e = entry.toObject();
            const QJsonValue id = e.value(QLatin1String("id"));
            if (!id.isString())
                continue;
            const QString gpu = e.value(QLatin1String("gpu")).toString();
            const QString api = e.value(QLatin1String("api")).toString();
            QVariantMap caps;
            caps.insert(QStringLiteral("id"), id.toString());
            caps.insert(QStringLiteral("gpu"), gpu);
            caps.insert(QStringLiteral("api"), api);
            for (const char *flag : kEncoderFlags)
                caps.insert(QLatin1String(flag), flagSet(e.value(QLatin1String(flag))));
            // The id becomes the item's key, by which updateOptions finds the remembered encoder;
            // the capability map goes under its own role.
            encoderCombo->addItem(isolated(gpu, 0x2068) + QStringLiteral(" (") + api + QLatin1Char(')'), id.toString());
            encoderCombo->setItemData(encoderCombo->count() - 1, caps, kCapabilityRole);
            added++;
        }
    }
    // The new entries were added with signals blocked and none is greyed yet; this greys those
    // that do not fit and selects the remembered one.
    updateOptions();
}

void MainWindow::fillSizeChoices(const ClipInfo *clip)
{
    // Without valid pixel sizes the box falls back to the plain labels, as with no clip.
    if (clip && !clip->sizesValid())
        clip = nullptr;
    fillingSize = true;
    {
        const QSignalBlocker block(sizeCombo);
        sizeCombo->clear();
        addSizeItem(sizeCombo, clip, QStringLiteral("orig"), 0, tr("original"));
        // A size that equals an earlier one is left out. With sizes of 3840 × 2160, 3840 × 2160
        // and 1920 × 1080 the box gets "orig" and "1080", and no "uhd".
        if (!clip || clip->sizes[1] != clip->sizes[0])
            addSizeItem(sizeCombo, clip, QStringLiteral("uhd"), 1, QStringLiteral("2160p"));
        if (!clip || (clip->sizes[2] != clip->sizes[0] && clip->sizes[2] != clip->sizes[1]))
            addSizeItem(sizeCombo, clip, QStringLiteral("1080"), 2, QStringLiteral("1080p"));
        // A pick the clip does not offer gives -1 and shows the original, while sizeChoice stays:
        // "uhd" comes back with the next clip that has it.
        sizeCombo->setCurrentIndex(std::max(0, sizeCombo->findData(sizeChoice)));
        sizeCombo->setEnabled(sizeCombo->count() > 1);
    }
    fillingSize = false;
    sizeCombo->updateGeometry();
}

void MainWindow::fillFpsChoices(const ClipInfo *clip)
{
    fillingRate = true;
    {
        const QSignalBlocker blockRate(rateCombo);
        const QSignalBlocker blockOther(otherRateCombo);
        rateCombo->clear();
        otherRateCombo->clear();
        const auto sameAsClip = [clip](double fps) { return clip && std::fabs(fps - clip->fps) < kOptionsSameRate; };

        if (clip && clip->fps > 0)
            rateCombo->addItem(tr("%1 fps, as in the clip").arg(rateNumber(clip->fps)), QStringLiteral("clip"));
        else
            rateCombo->addItem(tr("As in the clip"), QStringLiteral("clip"));
        QStringList standard;
        for (const char *rate : kStandardRates) {
            const QString text = QLatin1String(rate);
            // Noted even when the clip entry stands in for it, so that the rate does not turn up
            // under the other rates instead.
            standard << text;
            const double fps = frameRateValue(text);
            if (!sameAsClip(fps))
                rateCombo->addItem(tr("%1 fps").arg(rateNumber(fps)), text);
        }
        rateCombo->addItem(tr("Other…"), QStringLiteral("other"));
        // The whole rates not in the first box. Without a clip that is 54 entries, 1 to 60 less
        // 24, 25, 30, 48, 50 and 60.
        for (int n = 1; n <= 60; n++) {
            const QString text = QString::number(n);
            if (!standard.contains(text) && !sameAsClip(n))
                otherRateCombo->addItem(tr("%1 fps").arg(rateNumber(n)), text);
        }

        // Entry 0 is the clip's rate. A pick of "12" with a 24 fps clip gives -1 here and is found
        // in the second box, so the last branch shows "other" with 12; with a 12 fps clip it is
        // entry 0. fpsChoice itself does not change.
        const int standardIndex = fpsChoice == QLatin1String("clip") || sameAsClip(frameRateValue(fpsChoice))
                                      ? 0
                                      : rateCombo->findData(fpsChoice);
        const int otherIndex = otherRateCombo->findData(fpsChoice);
        if (standardIndex >= 0 || otherIndex < 0) {
            rateCombo->setCurrentIndex(std::max(0, standardIndex));
            int pick = otherIndex;
            // Preselects the highest rate not above the clip's, a near start should the user turn
            // to the other rates. The list ascends, so the last match wins: for 23.976 fps that is
            // 23, as 24 and 25 are in the first box.
            if (pick < 0) {
                pick = 0;
                for (int i = 0; clip && i < otherRateCombo->count(); i++) {
                    if (otherRateCombo->itemData(i).toString().toInt() <= clip->fps)
                        pick = i;
                }
            }
            otherRateCombo->setCurrentIndex(pick);
        } else {
            rateCombo->setCurrentIndex(rateCombo->count() - 1);
            otherRateCombo->setCurrentIndex(otherIndex);
        }
        // Set by hand, because the handler that does it does not run while the signals are
        // blocked.
        otherRateCombo->setVisible(value(rateCombo) == QLatin1String("other"));
    }
    fillingRate = false;
}

// Hides the whole row, label included. The field has to be the widget placed in the form itself,
// which is why callers pass parentWidget() for boxes that sit in a container; for a widget in none
// of the forms nothing happens.
void MainWindow::setFieldVisible(QWidget *field, bool visible)
{
    for (QFormLayout *form : std::as_const(forms)) {
        if (form->indexOf(field) >= 0) {
            form->setRowVisible(field, visible);
            return;
        }
    }
}

void MainWindow::updateOptions()
{
    const QString format = value(formatCombo);
    const bool cineform = format == QLatin1String("cineform");
    const bool video = format == QLatin1String("video");
    const bool movie = cineform || video;
    const ClipInfo *clip = currentClip();

    setFieldVisible(cineformQualityCombo->parentWidget(), cineform);
    setFieldVisible(chromaCombo, cineform);
    for (QWidget *field : {static_cast<QWidget *>(sizeCombo), rateCombo->parentWidget(), timingCombo->parentWidget(),
                           static_cast<QWidget *>(debayerCombo), static_cast<QWidget *>(soundCombo),
                           static_cast<QWidget *>(pictureRule), static_cast<QWidget *>(videoRule),
                           static_cast<QWidget *>(deliveryRule)})
        setFieldVisible(field, movie);
    // A scaling filter matters only when the size shown differs from the original, so the box is
    // asked here and not sizeChoice, which may name a size this clip lacks. Stabilization hides
    // the row too.
    setFieldVisible(filterCombo, movie && value(sizeCombo) != QLatin1String("orig") && sizeCombo->count() > 1 &&
                                     !lookPanel->look.stab);

    // HDR is coded in 10-bit HEVC only.
    const QString profile = value(profileCombo);
    const bool hdrProfile = profile != QLatin1String("sdr");
    // Starts at 1, so entry 0 has to be the "hevc" codec that HDR needs; another order in the box
    // would grey the wrong entries.
    for (int i = 1; i < codecCombo->count(); i++)
        setItemEnabled(codecCombo, i, !hdrProfile);
    // With the handlers connected this runs updateOptions once more, nested. It ends there,
    // because the codec then fits the profile; the values read below already see the new codec.
    if (hdrProfile && value(codecCombo) != QLatin1String("hevc"))
        codecCombo->setCurrentIndex(codecCombo->findData(QStringLiteral("hevc")));

    for (QWidget *field : {static_cast<QWidget *>(codecCombo), profileCombo->parentWidget(),
                           static_cast<QWidget *>(videoQualityCombo), static_cast<QWidget *>(keyframesCombo),
                           static_cast<QWidget *>(bframesCombo)})
        setFieldVisible(field, video);
    setFieldVisible(peakCombo, video && profile == QLatin1String("pq"));
    const QString videoQuality = value(videoQualityCombo);
    setFieldVisible(bitrateSpin, video && videoQuality == QLatin1String("bitrate"));
    bframesCombo->setEnabled(value(keyframesCombo) != QLatin1String("1"));

    // Encoders that cannot code the chosen codec (losslessly, when asked)
    // are greyed; the remembered one is shown where it can.
    const QString codec = value(codecCombo);
    const bool h264 = codec == QLatin1String("h264");
    // The keys differ from the flag names: the codec "hevc" asks for the flag "hevc10", while
    // "hevc8" has its own.
    const QString codecFlag = h264 ? QStringLiteral("h264")
                                   : codec == QLatin1String("hevc8") ? QStringLiteral("hevc8") : QStringLiteral("hevc10");
    const bool lossless = videoQuality == QLatin1String("lossless");
    // Entry 0 carries no capabilities and is the fallback, so it is not tested. A flag missing
    // from the map reads as false.
    for (int i = 1; i < encoderCombo->count(); i++) {
        const QVariantMap caps = encoderCombo->itemData(i, kCapabilityRole).toMap();
        bool can = caps.value(codecFlag).toBool();
        if (lossless)
            can = can && caps.value(h264 ? QStringLiteral("lossless_h264") : QStringLiteral("lossless_hevc")).toBool();
        setItemEnabled(encoderCombo, i, can);
    }
    {
        const QSignalBlocker block(encoderCombo);
        const int chosen = encoderCombo->findData(encoderChoice);
        // Example: the remembered encoder has no lossless flag. Choosing lossless greys it and
        // shows entry 0, and leaving lossless brings it back, since encoderChoice was not touched.
        encoderCombo->setCurrentIndex(chosen >= 1 && itemEnabled(encoderCombo, chosen) ? chosen : 0);
    }
    // Entry 0 and a single encoder leave nothing to choose; the row shows from two encoders on.
    setFieldVisible(encoderCombo, video && encoderCombo->count() > 2);

    const QString timing = value(timingCombo);
    if (timing == QLatin1String("grid"))
        timingNote->setText(tr("Even frame rate: dropped frames are repeated; on long clips sound may drift"));
    else if (timing == QLatin1String("ignore"))
        timingNote->setText(tr("Frames back to back, no repeats or gaps: sound drifts by the dropped frames"));
    else
        timingNote->setText(
            tr("Frames keep the sensor timing: a dropped frame holds the previous one longer, sound stays in sync"));

    for (Section *s : {developSection, colorSection, outputSection})
        s->setBodyEnabled(clip != nullptr);

    QString quality;
    // Goes by position, so the order of the box's items has to match these texts; the default
    // covers the middle entry and an empty box.
    switch (cineformQualityCombo->currentIndex()) {
    case 0:
        quality = tr("CineForm Film Scan 1: smallest file size, ideal for previews and drafts.");
        break;
    case 2:
        quality = tr("CineForm Film Scan 3: highest quality, ideal for heavy grading and VFX.");
        break;
    default:
        quality = tr("CineForm Film Scan 2: visually lossless, ideal for editing and grading.");
    }
    if (clip) {
        const qint64 estimate = estimateBytes(*clip);
        if (estimate > 0)
            quality += QLatin1Char(' ') + tr("≈ %1 for this clip.").arg(estimateText(estimate));
    }
    cineformNote->setText(quality);

    QString profileText;
    if (hdrProfile) {
        // A negative state matches neither branch: the text stays empty and the note is hidden.
        const int monitor = preview->monitorHdrState();
        if (monitor >= 1)
            profileText = tr("HDR preview, monitor peak %1").arg(tr("%1 cd/m²").arg(preview->monitorPeak()));
        else if (monitor == 0)
            profileText = tr("The monitor is not in HDR mode: the signal is shown as is");
    } else {
        const Look &look = clip ? clip->look : lookPanel->look;
        profileText = look.lutPath.isEmpty() ? tr("Curve: %1").arg(look.curveName())
                                             : tr("LUT: %1").arg(isolated(QFileInfo(look.lutPath).fileName(), 0x2068));
    }
    profileNote->setText(profileText);
    profileNote->setVisible(!profileText.isEmpty());

    updatePreviewHdr();

    // The speed the output plays at against real time, and the preview's.
    QString speed;
    double newTempo = 1;
    if (clip && clip->fps > 0) {
        // A pick that gives no positive rate falls back to the clip's own; written as a negation,
        // the test below catches NaN too.
        double out = frameRateValue(fpsChoice);
        if (!(out > 0))
            out = clip->fps;
        // Measured against the capture rate when it is known: shot at 100 fps and played at 25,
        // the ratio is 0.25. The duration goes by the frame count instead: 10 s at 25 fps are 250
        // frames, which at 50 fps last 5 s.
        const double ratio = out / (clip->captureFps > 0 ? clip->captureFps : clip->fps);
        const QLocale locale;
        QString ratioText = locale.toString(ratio, 'f', 3);
        const QString point = locale.decimalPoint();
        // Trims 0.250 to 0.25 and 2.000 first to "2." and then to 2. The digits and the point are
        // the locale's, so they are asked of it and not assumed.
        if (ratioText.contains(point)) {
            while (ratioText.endsWith(locale.zeroDigit()))
                ratioText.chop(locale.zeroDigit().size());
            if (ratioText.endsWith(point))
                ratioText.chop(point.size());
        }
        speed = tr("×%1 of real time, duration %2").arg(ratioText, optionsClockText(clip->duration * clip->fps / out));
        if (movie)
            newTempo = out / clip->fps;
    }
    rateNote->setText(speed);
    rateNote->setVisible(!speed.isEmpty());
    // This method runs at nearly any option change, so the preview is told of the tempo only when
    // it differs.
    if (std::fabs(newTempo - tempo) > 1e-9) {
        tempo = newTempo;
        preview->setTempo(tempo);
        followTempo();
    }

    // No clip counts as one with sound, so the box does not claim that an archive lacks it.
    const bool sound = !clip || clip->hasSound;
    soundCombo->setItemText(0, sound ? tr("As in the archive (PCM)") : tr("No sound in the archive"));
    soundCombo->setEnabled(sound);

    // Comes last because the summaries read boxes that were changed above, the codec among them.
    updateSummaries();
}

void MainWindow::updateAvailability()
{
    const bool nrOn = lookPanel->look.nr >= 1;
    // Noise reduction works with MHC or AHD only.
    setItemEnabled(debayerCombo, 2, !nrOn);
    setItemEnabled(debayerCombo, 3, !nrOn);
    // Moving to entry 0 runs the box's handlers, this method included; the nested run finds an
    // allowed entry and goes on. The earlier debayer pick is not restored when noise reduction is
    // switched off.
    if (nrOn && debayerCombo->currentIndex() >= 2)
        debayerCombo->setCurrentIndex(0);
    debayerCombo->setToolTip(nrOn ? tr("With noise reduction the debayer is MHC or AHD") : QString());
    preview->setAhdNr(nrOn && debayerCombo->currentIndex() == 1);

    const bool gl = gpuInfo().usable;
    lookPanel->setNrGpuNote(gl ? QString() : tr("Noise reduction needs a graphics card with OpenGL 4.3"));
    const int nr = preview->nrState();
    lookPanel->setNrClipNote(nr == 1   ? tr("Off for this clip: no noise model")
                             : nr == 2 ? tr("Off for this clip: the frame is too small")
                                       : QString());
    lookPanel->setStabGpuNote(gl ? QString() : tr("Stabilization needs a graphics card with OpenGL 4.3"));
    double crop = 0;
    // Fills crop through the pointer. A state of 1 or more shows it, a negative one means the clip
    // has no gyro data, and 0 clears the note.
    const int stab = preview->stabState(&crop);
    lookPanel->setStabClipNote(stab >= 1  ? tr("Crop %1 %").arg(QLocale().toString(crop, 'f', 0))
                               : stab < 0 ? tr("Off for this clip: no gyro data")
                                          : QString());
}

void MainWindow::updateSummaries()
{
    const Look &look = lookPanel->look;
    const QString format = value(formatCombo);
    const bool cineform = format == QLatin1String("cineform");
    const bool video = format == QLatin1String("video");
    const QString dot = QStringLiteral(" · ");

    QStringList develop;
    if (cineform || video)
        develop << debayerCombo->currentText();
    if (look.wbKelvin)
        develop << tr("%1 K").arg(look.temp);
    developSection->setSummary(develop.join(dot));

    QStringList color;
    // Smaller values would print as 0.00 with two decimals. A negative value brings its own sign,
    // so only the plus is added.
    if (std::fabs(look.ev) >= 0.005)
        color << (look.ev > 0 ? QStringLiteral("+") : QString()) + QLocale().toString(look.ev, 'f', 2) +
                     QStringLiteral(" EV");
    if (video)
        color << profileCombo->currentText();
    // A LUT's name takes the place of the curve. Without one the curve is named for SDR and for
    // formats other than video, where the profile box is hidden but keeps its value; for HDR video
    // the profile's name stands alone.
    if (!look.lutPath.isEmpty())
        color << isolated(QFileInfo(look.lutPath).fileName(), 0x2068);
    else if (value(profileCombo) == QLatin1String("sdr") || !video)
        color << look.curveName();
    colorSection->setSummary(color.join(dot));

    QStringList output{formatCombo->currentText()};
    if (video)
        output << (value(codecCombo) == QLatin1String("h264") ? QStringLiteral("H.264") : QStringLiteral("HEVC"))
               << videoQualityCombo->currentText();
    if (cineform)
        output << cineformQualityCombo->currentText() << chromaCombo->currentText();
    if (cineform || video) {
        output << sizeCombo->currentText();
        // isHidden() tells whether the second box itself was hidden; isVisible() would also be
        // false in a collapsed section or before the window shows, and the wrong rate would be
        // named.
        if (fpsChoice != QLatin1String("clip"))
            output << (otherRateCombo->isHidden() ? rateCombo->currentText() : otherRateCombo->currentText());
    }
    outputSection->setSummary(output.join(dot));
}

void MainWindow::updatePreviewHdr()
{
    const QString profile = value(profileCombo);
    // The profile box keeps its pick while another format hides it, so an HDR profile counts for
    // the video format only.
    const bool hdr = value(formatCombo) == QLatin1String("video") && profile != QLatin1String("sdr");
    const int peak = value(peakCombo).toInt();
    // Always all three, in this order; without a picture they only keep
    // their values.
    preview->setHdrSignal(profile == QLatin1String("pq"), peak);
    preview->setHdr(hdr);
    lookPanel->setHdrOutput(hdr);
}

void MainWindow::applyLook(const Look &look)
{
    const int row = queueList->currentRow();
    if (row < 0 || row >= items.size() || !items[row].readable())
        return;
    // A copy, needed to go back to should the preview refuse the new look.
    const Look kept = items[row].look;
    // The preview tries the look first, and the clip takes it only when accepted. After a refusal
    // the panel and the preview both go back to the kept look, and no write to the look file is
    // scheduled.
    const bool accepted = preview->setLook(look);
    updateAvailability();
    if (!accepted) {
        lookDialogs()->warn(this, tr("Look"), tr("Not applied: %1").arg(preview->lastError));
        lookPanel->setLook(kept);
        preview->setLook(kept);
        return;
    }
    items[row].look = look;
    // Another row's file is written now; this row's once the changes stop.
    if (sidecarRow >= 0 && sidecarRow != row && sidecarTimer->isActive())
        saveSidecar(sidecarRow);
    // One timer serves the whole queue and sidecarRow says whose look waits. Starting a running
    // QTimer begins its wait anew, so a slider being dragged does not write the file at each step.
    sidecarRow = row;
    sidecarTimer->start();
    // The estimate and the filter row follow the look.
    updateOptions();
}
