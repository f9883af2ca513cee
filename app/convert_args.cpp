// The converter's command line for one clip; see convert_args.h.
#include "app/convert_args.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <cmath>

#include "app/clip_info.h"

namespace {

// Two rates closer than this are the same rate.
constexpr double kArgsSameRate = 0.001;

// The converter's quality for the video quality items without a value of
// their own.
QString videoQualityNumber(const QString &v)
{
    if (v == QLatin1String("econ"))
        return QStringLiteral("62");
    if (v == QLatin1String("max"))
        return QStringLiteral("94");
    // "edit" ends here, and so does any text not matched above.
    return QStringLiteral("80");
}

void appendVideo(QStringList &a, const ConvertOptions &o, const ClipInfo &clip)
{
    // Only 10-bit HEVC carries the HDR profiles.
    const QString profile = o.codec == QLatin1String("hevc") ? o.profile : QStringLiteral("sdr");
    // "hevc8" takes --hevc too; only the depth switch below sets it apart from 10-bit "hevc".
    a << (o.codec == QLatin1String("h264") ? QStringLiteral("--h264") : QStringLiteral("--hevc"));
    if (o.codec == QLatin1String("hevc8"))
        a << QStringLiteral("--depth") << QStringLiteral("8");
    if (profile == QLatin1String("hlg"))
        a << QStringLiteral("--hdr") << QStringLiteral("hlg");
    else if (profile == QLatin1String("pq"))
        a << QStringLiteral("--hdr") << QStringLiteral("pq") << QStringLiteral("--peak") << o.peak;
    if (o.videoQuality == QLatin1String("bitrate"))
        a << QStringLiteral("--bitrate") << QString::number(o.bitrateMbps);
    else if (o.videoQuality == QLatin1String("lossless"))
        a << QStringLiteral("--quality") << QStringLiteral("lossless");
    else
        a << QStringLiteral("--quality") << videoQualityNumber(o.videoQuality);
    // With a GOP of 1 each frame is a keyframe, which leaves no room for B-frames, so --bframes is
    // not passed.
    if (o.keyframes == QLatin1String("1")) {
        a << QStringLiteral("--gop") << QStringLiteral("1");
    } else if (o.keyframes == QLatin1String("2s")) {
        // Two seconds in whole frames of the output rate, not the clip's: 29.97 gives 59.94, so
        // 60.
        const double n = std::round(2 * outputFps(o, clip));
        // The range is checked before the cast because converting a NaN or an oversized double to
        // an integer is undefined; such rates, and those that round to 0, give 1.
        const qint64 gop = n >= 1 && n < 1e9 ? qint64(n) : 1;
        a << QStringLiteral("--gop") << QString::number(gop);
        if (gop != 1)
            a << QStringLiteral("--bframes") << o.bframes;
    } else {
        // "1s" comes here: no --gop is passed, so the keyframe distance is left to the converter.
        a << QStringLiteral("--bframes") << o.bframes;
    }
    if (o.encoder != QLatin1String("auto"))
        a << QStringLiteral("--encoder") << o.encoder;
}

}  // namespace

double frameRateValue(const QString &text)
{
    if (text == QLatin1String("clip"))
        return 0;
    double v = 0;
    bool ok = false;
    const int slash = text.indexOf(QLatin1Char('/'));
    // "30000/1001" is split and gives about 29.97. "/25" has its slash at 0, goes to the plain
    // number branch, fails to parse there and gives 0.
    if (slash > 0) {
        bool okDen = false;
        const double num = text.left(slash).toDouble(&ok);
        const double den = text.mid(slash + 1).toDouble(&okDen);
        ok = ok && okDen;
        v = ok ? num / den : 0;
    } else {
        v = text.toDouble(&ok);
    }
    // A division by zero or an overflowing text gives no rate.
    return ok && std::isfinite(v) ? v : 0;
}

QString outputDir(const ConvertOptions &o, const QString &clipPath)
{
    if (o.folderMode == QLatin1String("own") && !o.folder.isEmpty())
        return o.folder;
    return QFileInfo(clipPath).absolutePath();
}

double outputFps(const ConvertOptions &o, const ClipInfo &clip)
{
    const double v = frameRateValue(o.fps);
    // A 0 from "clip" or from unreadable text, and a negative rate, all fall back to the clip's
    // rate.
    return v > 0 ? v : clip.fps;
}

QStringList convertArgs(const ConvertOptions &o, const ClipInfo &clip)
{
    QStringList a;
    a << QStringLiteral("-o") << QDir::toNativeSeparators(outputDir(o, clip.path));
    if (o.kind == QLatin1String("cdng")) {
        // A CinemaDNG export takes the output folder and this switch alone; size, rate, timing,
        // sound and look are not passed.
        a << QStringLiteral("--cdng");
        return a;
    }
    if (o.kind == QLatin1String("cineform"))
        a << QStringLiteral("--cineform") << o.chroma << QStringLiteral("--level") << o.quality;
    else
        appendVideo(a, o, clip);

    a << QStringLiteral("--size") << o.size;
    if (o.size != QLatin1String("orig"))
        a << QStringLiteral("--filter") << o.filter;
    // The rate is passed as its text, so a fraction stays exact. "30000/1001" on a clip of 29.97
    // differs by about 0.00003 and adds no switch.
    if (o.fps != QLatin1String("clip") && std::fabs(frameRateValue(o.fps) - clip.fps) > kArgsSameRate)
        a << QStringLiteral("--fps") << o.fps;
    a << QStringLiteral("--timing") << o.timing;
    // Noise reduction runs with MHC or AHD only.
    const bool nrDebayer = o.debayer == QLatin1String("ahdnr") || o.debayer == QLatin1String("bil");
    // Only the argument is swapped: with noise reduction at 1 or more, "ahdnr" and "bil" go out as
    // "mhc", while "ahd" stays.
    a << QStringLiteral("--demosaic") << (clip.look.nr >= 1 && nrDebayer ? QStringLiteral("mhc") : o.debayer);
    a << QStringLiteral("--audio") << o.sound;
    a << clip.look.toArgs();
    return a;
}

qint64 estimateBytes(const ConvertOptions &o, const ClipInfo &clip)
{
    // These checks also guard the code below: frames, width and height are divisors, and sizes is
    // indexed up to 2.
    if (o.kind != QLatin1String("cineform") || !clip.sizesValid() || clip.frames < 1 || clip.fileSize < 1 ||
        clip.width == 0 || clip.height == 0)
        return 0;
    // The factor 0.125 turns bits into bytes: 2 channels at 48000 Hz and 16 bits for 10 s make
    // 1,920,000 bytes.
    const double soundBytes =
        clip.hasSound ? double(clip.soundChannels) * clip.soundRate * clip.soundBits * 0.125 * clip.duration : 0;
    // How densely the source is coded, between the smallest and the largest
    // files seen per pixel.
    double density = ((double(clip.fileSize) - soundBytes) / double(clip.frames) /
                          (double(clip.width) * double(clip.height)) - 0.27) / 0.054;
    // Clamped to 0..1, so the result stays between the two tables. A source of 0.297 bytes per
    // pixel gives (0.297 - 0.27) / 0.054 = 0.5.
    density = std::isfinite(density) ? qBound(0.0, density, 1.0) : 0;
    const QSize out = o.size == QLatin1String("uhd")    ? clip.sizes[1]
                      : o.size == QLatin1String("1080") ? clip.sizes[2]
                                                        : clip.sizes[0];
    // "ignore" counts the recorded frames; the other timings fill each slot of the output
    // timeline.
    const qint64 outFrames = o.timing == QLatin1String("ignore") ? clip.frames : clip.slots;

    // Bytes per output pixel, low and high, by quality (econ, edit, max) and
    // chroma (4:4:4, 4:2:2).
    static constexpr double kLow[3][2] = {{0.628, 0.286}, {1.058, 0.534}, {1.158, 0.556}};
    static constexpr double kHigh[3][2] = {{1.864, 0.904}, {2.719, 1.397}, {2.942, 1.497}};
    const int q = o.quality == QLatin1String("econ") ? 0 : o.quality == QLatin1String("max") ? 2 : 1;
    const int c = o.chroma == QLatin1String("422") ? 1 : 0;
    // Linear between the tables: "edit" in 4:4:4 at density 0.5 gives 1.058 + 1.661 * 0.5, about
    // 1.89 bytes per pixel.
    const double perPixel = kLow[q][c] + (kHigh[q][c] - kLow[q][c]) * density;
    double estimate = double(out.width()) * double(out.height()) * perPixel * double(outFrames);
    if (o.sound == QLatin1String("on"))
        estimate += soundBytes;
    // The upper bound keeps the cast inside qint64, which ends near 9.22e18; a NaN fails both
    // tests and gives 0.
    return estimate > 0 && estimate < 9e18 ? qint64(estimate) : 0;
}

QString estimateText(qint64 bytes)
{
    const double e = double(bytes);
    // The step is one tenth of the leading power of ten, which leaves two digits: 1,234,567,890
    // has a step of 1e8 and rounds to 1.2e9. A 0 has no logarithm, hence the need for bytes above
    // 0.
    const double step = std::pow(10.0, std::floor(std::log10(e)) - 1);
    const double rounded = std::round(e / step) * step;
    // The unit is chosen after rounding: 999,000,000 rounds up to 1e9 and is shown as 1.0 GB, not
    // 1000 MB.
    const double unit = rounded < 1e9 ? 1e6 : 1e9;
    return QLocale().formattedDataSize(qint64(rounded), rounded / unit < 10 ? 1 : 0, QLocale::DataSizeSIFormat);
}
