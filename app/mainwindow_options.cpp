// The main window's option values and what it derives from them for a clip:
// the converter arguments, the output folder and rate, the size estimate.
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include "app/clip_info.h"
#include "app/mainwindow.h"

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
