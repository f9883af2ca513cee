// The converter's command line for a queued clip, written out in full for
// each case; the frame-rate texts; the CineForm size estimate; and the clip
// record of readable and unreadable files.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

#include "app/clip_info.h"
#include "app/convert_args.h"

namespace {

// A readable clip record as the probe fills it.
ClipInfo clipAt(double fps)
{
    // Only the rate varies between callers; the other fields are fixed so that the expected
    // command lines and estimates can be written out by hand.
    ClipInfo c;
    // The folder part, /clips, is what the table expects after -o when no other folder is chosen.
    c.path = QStringLiteral("/clips/A.lirvo");
    c.name = QStringLiteral("A");
    c.width = 3840;
    c.height = 2160;
    c.fps = fps;
    c.slots = 100;
    c.frames = 100;
    // The first size is the full picture and the third the one that the 1080 choice picks;
    // EstimateBytes gives the three different values to tell them apart.
    c.sizes = {QSize(3840, 2160), QSize(3840, 2160), QSize(1920, 1080)};
    return c;
}

QStringList split(const char *args)
{
    return QString::fromUtf8(args).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

}  // namespace

// Each case starts from default options and a fresh clip, changes only what its name says, and
// compares the whole command line, so an argument too many fails as surely as a missing one.
TEST(app_convert_args, Table)
{
    // The arguments an untouched look produces, which close each movie command line here but the
    // one with noise reduction. The CinemaDNG cases end at --cdng and take none of them.
    const QString look = QStringLiteral(" --ev 0.00 --wb asshot --warp 100 --vignette 100 --curve rec709");
    struct Case {
        const char *name;
        std::function<void(ConvertOptions &, ClipInfo &)> set;
        double fps;
        QString args;
    };
    // Two cases below concern the rate. 30000/1001 is 29.97003, less than 0.001 from the clip's
    // 29.9705, so no --fps is passed; 24000/1001 differs from 30 and goes through as the fraction,
    // not as a rounded decimal.
    const Case cases[] = {
        {"cinemadng", [](ConvertOptions &o, ClipInfo &) { o.kind = QStringLiteral("cdng"); }, 30,
         QStringLiteral("-o /clips --cdng")},
        {"cineform default", [](ConvertOptions &, ClipInfo &) {}, 30,
         QStringLiteral("-o /clips --cineform 444 --level edit --size orig --timing shot --demosaic mhc --audio on") +
             look},
        {"cineform 422 max 1080", [](ConvertOptions &o, ClipInfo &) {
             // A reduced size brings --filter with it; at the original size the option is left
             // out, as the default case shows.
             o.chroma = QStringLiteral("422");
             o.quality = QStringLiteral("max");
             o.size = QStringLiteral("1080");
             o.filter = QStringLiteral("catrom");
             o.timing = QStringLiteral("ignore");
             o.sound = QStringLiteral("off");
         }, 30,
         QStringLiteral("-o /clips --cineform 422 --level max --size 1080 --filter catrom --timing ignore --demosaic mhc "
                        "--audio off") + look},
        {"hevc default", [](ConvertOptions &o, ClipInfo &) { o.kind = QStringLiteral("video"); }, 30,
         QStringLiteral("-o /clips --hevc --quality 80 --bframes 2 --size orig --timing shot --demosaic mhc --audio on") +
             look},
        {"h264 with hdr10 in the profile box", [](ConvertOptions &o, ClipInfo &) {
             // The pq profile stays set in the options but must not reach an H.264 command line,
             // so neither --hdr nor --peak is expected.
             o.kind = QStringLiteral("video");
             o.codec = QStringLiteral("h264");
             o.profile = QStringLiteral("pq");
         }, 30,
         QStringLiteral("-o /clips --h264 --quality 80 --bframes 2 --size orig --timing shot --demosaic mhc --audio on") +
             look},
        {"hevc pq 4000, bitrate, encoder", [](ConvertOptions &o, ClipInfo &) {
             // --peak accompanies the pq profile, and --bitrate takes the place of --quality
             // rather than joining it.
             o.kind = QStringLiteral("video");
             o.profile = QStringLiteral("pq");
             o.peak = QStringLiteral("4000");
             o.videoQuality = QStringLiteral("bitrate");
             o.bitrateMbps = 250;
             o.encoder = QStringLiteral("nvenc0");
         }, 30,
         QStringLiteral("-o /clips --hevc --hdr pq --peak 4000 --bitrate 250 --bframes 2 --encoder nvenc0 --size orig "
                        "--timing shot --demosaic mhc --audio on") + look},
        {"hevc8 hlg is sdr, lossless, every frame", [](ConvertOptions &o, ClipInfo &) {
             // 8-bit HEVC is spelled as --hevc with --depth 8, and the hlg profile is dropped.
             // With a keyframe on every frame there is no room for B-frames, so --bframes is
             // absent.
             o.kind = QStringLiteral("video");
             o.codec = QStringLiteral("hevc8");
             o.profile = QStringLiteral("hlg");
             o.videoQuality = QStringLiteral("lossless");
             o.keyframes = QStringLiteral("1");
         }, 30,
         QStringLiteral("-o /clips --hevc --depth 8 --quality lossless --gop 1 --size orig --timing shot --demosaic mhc "
                        "--audio on") + look},
        {"hevc hlg econ", [](ConvertOptions &o, ClipInfo &) {
             // The quality words become numbers: econ gives 62 here, the default gives 80 in the
             // cases above, and max gives 94 in the next one.
             o.kind = QStringLiteral("video");
             o.profile = QStringLiteral("hlg");
             o.videoQuality = QStringLiteral("econ");
         }, 30,
         QStringLiteral("-o /clips --hevc --hdr hlg --quality 62 --bframes 2 --size orig --timing shot --demosaic mhc "
                        "--audio on") + look},
        {"keyframes 2s at 30 fps", [](ConvertOptions &o, ClipInfo &) {
             // Two seconds at 30 fps are 60 frames, hence --gop 60.
             o.kind = QStringLiteral("video");
             o.keyframes = QStringLiteral("2s");
             o.videoQuality = QStringLiteral("max");
         }, 30,
         QStringLiteral("-o /clips --hevc --quality 94 --gop 60 --bframes 2 --size orig --timing shot --demosaic mhc "
                        "--audio on") + look},
        {"keyframes 2s at 0.4 fps", [](ConvertOptions &o, ClipInfo &) {
             // Two seconds at 0.4 fps are 0.8 frames, and the interval must not fall below 1. The
             // result is then treated like a keyframe on every frame, without --bframes.
             o.kind = QStringLiteral("video");
             o.keyframes = QStringLiteral("2s");
         }, 0.4,
         QStringLiteral("-o /clips --hevc --quality 80 --gop 1 --size orig --timing shot --demosaic mhc --audio on") +
             look},
        {"rate within 0.001 of the clip's", [](ConvertOptions &o, ClipInfo &) { o.fps = QStringLiteral("30000/1001"); },
         29.9705,
         QStringLiteral("-o /clips --cineform 444 --level edit --size orig --timing shot --demosaic mhc --audio on") +
             look},
        {"rational rate stays rational", [](ConvertOptions &o, ClipInfo &) { o.fps = QStringLiteral("24000/1001"); }, 30,
         QStringLiteral("-o /clips --cineform 444 --level edit --size orig --fps 24000/1001 --timing shot --demosaic mhc "
                        "--audio on") + look},
        {"noise reduction with bilinear", [](ConvertOptions &o, ClipInfo &c) {
             // Noise reduction overrides the bilinear choice: mhc is expected although bil was
             // set. The look is written out because --nr sits between --vignette and --curve,
             // which the shared text cannot express.
             o.debayer = QStringLiteral("bil");
             c.look.nr = 1;
         }, 30,
         QStringLiteral("-o /clips --cineform 444 --level edit --size orig --timing shot --demosaic mhc --audio on "
                        "--ev 0.00 --wb asshot --warp 100 --vignette 100 --nr 1 --curve rec709")},
        {"ahd without noise reduction", [](ConvertOptions &o, ClipInfo &) { o.debayer = QStringLiteral("ahdnr"); }, 30,
         QStringLiteral("-o /clips --cineform 444 --level edit --size orig --timing shot --demosaic ahdnr --audio on") +
             look},
        {"custom folder", [](ConvertOptions &o, ClipInfo &) {
             o.folderMode = QStringLiteral("own");
             o.folder = QStringLiteral("/out/put");
             o.kind = QStringLiteral("cdng");
         }, 30, QStringLiteral("-o /out/put --cdng")},
        {"custom folder left empty", [](ConvertOptions &o, ClipInfo &) {
             // With no folder given, the own-folder mode falls back to the clip's folder instead
             // of passing an empty -o.
             o.folderMode = QStringLiteral("own");
             o.kind = QStringLiteral("cdng");
         }, 30, QStringLiteral("-o /clips --cdng")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConvertOptions o;
        ClipInfo clip = clipAt(c.fps);
        c.set(o, clip);
        // Joining with spaces checks the order of the arguments too and makes a failure readable,
        // but it would not tell one argument containing a space from two.
        EXPECT_EQ(convertArgs(o, clip).join(QLatin1Char(' ')).toStdString(), c.args.toStdString());
    }
}

// Zero is the answer for a text that holds no usable rate, so callers can test for it instead of
// meeting an infinity or a NaN.
TEST(app_convert_args, FrameRateValue)
{
    struct Case {
        const char *text;
        double value;
    };
    // The divisions by zero would give infinity or NaN if carried out, and 1e999 is beyond the
    // range of a double; all of them must come back as 0. A fraction needs both halves, so /25 and
    // 24/x fail as well.
    const Case cases[] = {
        {"30000/1001", 30000.0 / 1001}, {"25", 25}, {"23.976", 23.976}, {"clip", 0}, {"1/0", 0}, {"0/0", 0},
        {"/25", 0}, {"abc", 0}, {"", 0}, {"24/x", 0}, {"1e999", 0}, {"-1/0", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const double v = frameRateValue(QString::fromLatin1(c.text));
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_DOUBLE_EQ(v, c.value);
    }
    // A decimal written by hand checks the quotient without repeating the division used in the
    // table.
    EXPECT_NEAR(frameRateValue(QStringLiteral("30000/1001")), 29.97003, 1e-5);
}

TEST(app_convert_args, OutputRate)
{
    ConvertOptions o;
    const ClipInfo clip = clipAt(29.97);
    EXPECT_DOUBLE_EQ(outputFps(o, clip), 29.97);
    o.fps = QStringLiteral("60");
    EXPECT_DOUBLE_EQ(outputFps(o, clip), 60);
    // frameRateValue() turns this into 0, and outputFps() must then return the clip's own rate,
    // not 0.
    o.fps = QStringLiteral("1/0");
    EXPECT_DOUBLE_EQ(outputFps(o, clip), 29.97);
}

// The estimate follows the table of bytes per pixel between the clip's
// coding density limits; other kinds and clips without sizes get none.
TEST(app_convert_args, EstimateBytes)
{
    // A picture of 1000 by 1000 and 100 frames keeps the arithmetic easy: 0.297 bytes per pixel
    // make a file of 29,700,000 bytes. Halfway between 1.058 and 2.719 lies 1.8885, so the first
    // estimate is 188,850,000 bytes.
    ClipInfo clip = clipAt(30);
    clip.width = 1000;
    clip.height = 1000;
    clip.sizes = {QSize(1000, 1000), QSize(800, 800), QSize(500, 500)};
    // Density 0.5: 0.297 bytes per source pixel.
    clip.fileSize = qint64(0.297 * 1000 * 1000 * 100);
    ConvertOptions o;
    // Within a few bytes: the density comes out of a division.
    EXPECT_NEAR(double(estimateBytes(o, clip)), 1000.0 * 1000 * (1.058 + (2.719 - 1.058) * 0.5) * 100, 4);
    // The 1080 choice takes the third entry of sizes, here 500 by 500, whatever its real height.
    // The density still comes from the source pixels and stays 0.5: 250,000 * 0.595 * 100 =
    // 14,875,000 bytes.
    o.size = QStringLiteral("1080");
    o.chroma = QStringLiteral("422");
    o.quality = QStringLiteral("econ");
    EXPECT_NEAR(double(estimateBytes(o, clip)), 500.0 * 500 * (0.286 + (0.904 - 0.286) * 0.5) * 100, 4);
    // Sound counts in the density and, when kept, in the output.
    clip.hasSound = true;
    // 48000 samples * 2 channels * 2 bytes * 10 seconds are 1,920,000 bytes. The file grows by
    // just that much, so the density stays 0.5 only if the sound is taken off before dividing.
    clip.soundChannels = 2;
    clip.soundRate = 48000;
    clip.soundBits = 16;
    clip.duration = 10;
    clip.fileSize += 2 * 48000 * 2 * 10;
    EXPECT_NEAR(double(estimateBytes(o, clip)), 500.0 * 500 * (0.286 + (0.904 - 0.286) * 0.5) * 100 + 1920000, 4);
    // Dropping the sound from the output must not put its bytes back into the picture's density,
    // so the estimate returns to 14,875,000.
    o.sound = QStringLiteral("off");
    EXPECT_NEAR(double(estimateBytes(o, clip)), 500.0 * 500 * (0.286 + (0.904 - 0.286) * 0.5) * 100, 4);

    struct Case {
        const char *name;
        std::function<void(ConvertOptions &, ClipInfo &)> set;
    };
    // Each case spoils one condition of an estimate that otherwise works. The clip still has its
    // sound, so a result of 1,920,000 would show that sound was counted without a picture.
    const Case none[] = {
        {"video", [](ConvertOptions &o, ClipInfo &) { o.kind = QStringLiteral("video"); }},
        {"cinemadng", [](ConvertOptions &o, ClipInfo &) { o.kind = QStringLiteral("cdng"); }},
        {"no sizes", [](ConvertOptions &, ClipInfo &c) { c.sizes.clear(); }},
        {"no frames", [](ConvertOptions &, ClipInfo &c) { c.frames = 0; }},
        {"empty file", [](ConvertOptions &, ClipInfo &c) { c.fileSize = 0; }},
        {"no picture", [](ConvertOptions &, ClipInfo &c) { c.width = 0; }},
    };
    for (const Case &c : none) {
        SCOPED_TRACE(c.name);
        ConvertOptions opt;
        // A copy per case keeps one case's missing field from reaching the next.
        ClipInfo cl = clip;
        c.set(opt, cl);
        EXPECT_EQ(estimateBytes(opt, cl), 0);
    }
}

// Unreadable paths keep the probe's reason and are no convertible rows; a
// written clip is read with its rate, frames and sizes.
// Estimates are shown with two significant digits in SI units.
TEST(app_convert_args, EstimateText)
{
    // Holds the default locale from before the change so that it can be put back; the texts below
    // need the decimal point of US English.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The pair around 9.95 GB pins the rounding: one byte less still shows 9.9, while 9.95 itself
    // goes to 10 and loses its decimal. 987,654,321 shows as 990 MB, not 988, because only two
    // digits count.
    const std::pair<qint64, const char *> cases[] = {
        {1234567890, "1.2 GB"}, {987654321, "990 MB"}, {9949999999, "9.9 GB"},
        {9950000000, "10 GB"},  {12345678901, "12 GB"}, {5432100, "5.4 MB"},
    };
    // EXPECT rather than ASSERT, since an early return would skip restoring the locale for later
    // tests.
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(estimateText(bytes), QLatin1String(text)) << bytes;
    QLocale::setDefault(before);
}

TEST(app_convert_args, ClipRecord)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString empty = dir.filePath(QStringLiteral("empty.lirvo"));
    QFile(empty).open(QIODevice::WriteOnly);
    const QString fifo = dir.filePath(QStringLiteral("pipe.lirvo"));
    // Opening a pipe without a writer normally blocks, so fromPath() has to turn it down without
    // waiting for data or this test would hang.
    ASSERT_EQ(QProcess::execute(QStringLiteral("mkfifo"), {fifo}), 0);
    const QString folder = dir.filePath(QStringLiteral("folder.lirvo"));
    QDir().mkpath(folder);
    // All four carry the clip suffix, so the name alone cannot be the reason for refusing them.
    for (const QString &path : {empty, fifo, folder, dir.filePath(QStringLiteral("missing.lirvo"))}) {
        SCOPED_TRACE(path.toStdString());
        const ClipInfo c = ClipInfo::fromPath(path);
        EXPECT_FALSE(c.error.isEmpty());
        EXPECT_FALSE(c.readable());
        EXPECT_FALSE(c.sizesValid());
    }

    const QString clip = dir.filePath(QStringLiteral("B.lirvo"));
    const QString mklirvo = QCoreApplication::applicationDirPath() + QStringLiteral("/mklirvo");
    // The clip writer must lie beside the test program; without its clip the checks below would
    // have nothing to read, hence the ASSERT.
    ASSERT_EQ(QProcess::execute(mklirvo, {QStringLiteral("--frames"), QStringLiteral("6"), QStringLiteral("--fps"),
                                          QStringLiteral("30000/1001"), QStringLiteral("--no-manifest"), clip}),
              0);
    const ClipInfo c = ClipInfo::fromPath(clip);
    EXPECT_TRUE(c.error.isEmpty()) << c.error.toStdString();
    EXPECT_TRUE(c.readable());
    // The name is the file name without its folder and suffix.
    EXPECT_EQ(c.name, QStringLiteral("B"));
    EXPECT_NEAR(c.fps, 30000.0 / 1001, 1e-6);
    EXPECT_EQ(c.frames, 6);
    EXPECT_EQ(c.sizes.size(), 3);
    EXPECT_EQ(c.fileSize, QFileInfo(clip).size());
}
