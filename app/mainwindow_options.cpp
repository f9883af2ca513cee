// The main window's option values and what it derives from them for a clip:
// the converter arguments, the output folder and rate, the size estimate; and
// the options kept in the settings group "convert".
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <utility>

#include "app/clip_info.h"
#include "app/mainwindow.h"
#include "app/section.h"
#include "app/size_combo.h"

ConvertOptions MainWindow::options() const
{
    const auto value = [](const QComboBox *combo) { return combo->currentData().toString(); };
    ConvertOptions o;
    o.kind = value(formatCombo);
    o.quality = value(cineformQualityCombo);
    o.chroma = value(chromaCombo);
    o.size = sizeChoice;
    o.filter = value(filterCombo);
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
    o.encoder = value(encoderCombo);
    o.folderMode = value(folderCombo);
    o.folder = folderEdit->text();
    return o;
}

QStringList MainWindow::convertArgs(const ClipInfo &clip) const
{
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

std::array<QComboBox *, 14> MainWindow::optionCombos() const
{
    return {formatCombo, cineformQualityCombo, chromaCombo, sizeCombo, filterCombo, timingCombo, debayerCombo,
            soundCombo, codecCombo, profileCombo, videoQualityCombo, keyframesCombo, bframesCombo, peakCombo};
}

void MainWindow::loadOptions()
{
    if (testRun)
        return;
    QSettings s;
    s.beginGroup(QStringLiteral("convert"));
    // A stored value counts only when an item has it as its data.
    const auto choose = [&s](QComboBox *combo, const char *key) {
        const QVariant v = s.value(QLatin1String(key));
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
    if (size == QLatin1String("orig") || size == QLatin1String("uhd") || size == QLatin1String("1080"))
        sizeChoice = size;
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
    const int bitrate = s.value(QStringLiteral("bitrate")).toString().toInt(&ok);
    if (ok)
        bitrateSpin->setValue(bitrate);  // the box keeps it within 1..800
    const QString encoder = s.value(QStringLiteral("encoder")).toString();
    if (!encoder.isEmpty() && encoder.size() <= kMaxFolderChars && !encoder.contains(QLatin1Char('\n')))
        encoderChoice = encoder;
    developSection->setOpen(s.value(QStringLiteral("openDevelop"), true).toBool());
    colorSection->setOpen(s.value(QStringLiteral("openColor"), true).toBool());
    outputSection->setOpen(s.value(QStringLiteral("openOutput"), true).toBool());
    const QVariant folderValue = s.value(QStringLiteral("folder"));
    const QString folder = folderValue.typeId() == QMetaType::QString ? folderValue.toString() : QString();
    if (folder.size() <= kMaxFolderChars && !folder.contains(QLatin1Char('\n')) && !folder.contains(QLatin1Char('\r'))) {
        folderEdit->setText(folder);
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            choose(folderCombo, "folderMode");
    }
}

void MainWindow::saveSettings()
{
    if (testRun)
        return;
    QSettings s;
    s.beginGroup(QStringLiteral("convert"));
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
    s.setValue(QStringLiteral("encoder"), encoderChoice);
    s.setValue(QStringLiteral("openDevelop"), developSection->isOpen());
    s.setValue(QStringLiteral("openColor"), colorSection->isOpen());
    s.setValue(QStringLiteral("openOutput"), outputSection->isOpen());
    s.setValue(QStringLiteral("size"), sizeChoice);
    s.setValue(QStringLiteral("folder"), folderEdit->text());
}
