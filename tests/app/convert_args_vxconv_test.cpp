// The real converter takes the command lines the option panel makes: one
// small clip of the clip writer per case, converted into a temporary folder
// (the movie kinds with --null, which encodes and writes nothing). Software
// HEVC is allowed for the HEVC cases, as no hardware encoder is here.
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <ostream>
#include <gtest/gtest.h>

#include "app/clip_info.h"
#include "app/convert_args.h"

namespace {

// One case: its name and the changes it makes to the options and the clip. The name also becomes
// part of the test's name, so it must be unique and hold only letters, digits and underscores.
struct Row {
    const char *name;
    std::function<void(ConvertOptions &, ClipInfo &)> set;
};

// The rows start from default options, so each lists only its differences. Together they cover
// both CineForm chroma choices, the three codecs and each way of setting the quality used by the
// option panel's rows here.
const Row kRows[] = {
    {"cdng", [](ConvertOptions &o, ClipInfo &) { o.kind = QStringLiteral("cdng"); }},
    {"cineform_default", [](ConvertOptions &, ClipInfo &) {}},
    {"cineform_422_econ_1080_grid_24000_1001_ahd", [](ConvertOptions &o, ClipInfo &) {
         o.chroma = QStringLiteral("422");
         o.quality = QStringLiteral("econ");
         o.size = QStringLiteral("1080");
         o.filter = QStringLiteral("catrom");
         o.timing = QStringLiteral("grid");
         o.fps = QStringLiteral("24000/1001");
         o.debayer = QStringLiteral("ahd");
         o.sound = QStringLiteral("off");
     }},
    {"cineform_max_ignore_bilinear_60", [](ConvertOptions &o, ClipInfo &c) {
         o.quality = QStringLiteral("max");
         o.timing = QStringLiteral("ignore");
         o.debayer = QStringLiteral("bil");
         o.fps = QStringLiteral("60");
         // Exposure and white balance belong to the clip's look, not to the options, which is why
         // a row receives the clip as well.
         c.look.ev = 0.5;
         c.look.wbKelvin = true;
         c.look.temp = 4300;
     }},
    {"h264_econ_2s", [](ConvertOptions &o, ClipInfo &) {
         o.kind = QStringLiteral("video");
         o.codec = QStringLiteral("h264");
         o.videoQuality = QStringLiteral("econ");
         // The clip has only 8 frames at 30 fps, so a keyframe interval of 60 frames is longer
         // than the whole clip; the row checks that the converter accepts it.
         o.keyframes = QStringLiteral("2s");
     }},
    {"h264_bitrate_every_frame", [](ConvertOptions &o, ClipInfo &) {
         o.kind = QStringLiteral("video");
         o.codec = QStringLiteral("h264");
         o.videoQuality = QStringLiteral("bitrate");
         o.bitrateMbps = 20;
         o.keyframes = QStringLiteral("1");
     }},
    {"hevc_hlg", [](ConvertOptions &o, ClipInfo &) {
         o.kind = QStringLiteral("video");
         o.profile = QStringLiteral("hlg");
     }},
    {"hevc_pq_4000_max", [](ConvertOptions &o, ClipInfo &) {
         o.kind = QStringLiteral("video");
         o.profile = QStringLiteral("pq");
         o.peak = QStringLiteral("4000");
         o.videoQuality = QStringLiteral("max");
         o.bframes = QStringLiteral("3");
     }},
    {"hevc8_sdr_no_bframes", [](ConvertOptions &o, ClipInfo &) {
         o.kind = QStringLiteral("video");
         o.codec = QStringLiteral("hevc8");
         o.bframes = QStringLiteral("0");
     }},
};

// The case's name in test listings.
void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.name;
}

class app_convert_args_vxconv : public ::testing::TestWithParam<Row> {};

// Finds a tool beside the test program, so the tests use the tools of the same build folder and
// not ones from the search path.
QString bin(const char *name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name);
}

}  // namespace

TEST_P(app_convert_args_vxconv, ConverterAcceptsTheArguments)
{
    const Row &row = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString clipPath = dir.filePath(QStringLiteral("A.lirvo"));
    QProcess make;
    // A clip of 8 small frames keeps the encoding short, and the generated sound gives the rows
    // that keep audio something to convert.
    make.start(bin("mklirvo"), {QStringLiteral("--preset"), QStringLiteral("frames"), QStringLiteral("--frames"),
                                QStringLiteral("8"), QStringLiteral("--size"), QStringLiteral("320x180"),
                                QStringLiteral("--full-area"), QStringLiteral("--fps"), QStringLiteral("30"),
                                QStringLiteral("--audio-gen"), QStringLiteral("48000:2:2"),
                                QStringLiteral("--no-manifest"), clipPath});
    ASSERT_TRUE(make.waitForFinished(600000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();

    // The record comes from the real file, so convertArgs() works with the rate and sizes the
    // converter will meet.
    ClipInfo clip = ClipInfo::fromPath(clipPath);
    ASSERT_TRUE(clip.readable()) << clip.error.toStdString();
    ConvertOptions options;
    // A folder of its own keeps the output apart from the source clip, so the check for written
    // files at the end cannot be met by the clip itself.
    options.folderMode = QStringLiteral("own");
    options.folder = dir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(options.folder));
    // Must come before convertArgs(), which reads both objects, and after fromPath(), which would
    // replace the row's look.
    row.set(options, clip);
    QStringList args = convertArgs(options, clip);
    // CinemaDNG runs without --null because its written files are checked below.
    if (options.kind != QLatin1String("cdng"))
        args << QStringLiteral("--null");

    QProcess conv;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set only in the child's environment, so the test program and its other children are
    // unaffected.
    env.insert(QStringLiteral("VXENC_SOFTWARE_HEVC"), QStringLiteral("1"));
    conv.setProcessEnvironment(env);
    conv.start(bin("vxconv"), QStringList{clipPath} + args);
    ASSERT_TRUE(conv.waitForFinished(1200000));
    // Both streams are gathered to go with the arguments in a failure message.
    const QString said = QString::fromUtf8(conv.readAllStandardOutput() + conv.readAllStandardError());
    EXPECT_EQ(conv.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(conv.exitCode(), 0) << args.join(QLatin1Char(' ')).toStdString() << "\n" << said.toStdString();
    // A zero exit code alone would not show that frames were written.
    if (options.kind == QLatin1String("cdng"))
        EXPECT_FALSE(QDir(options.folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Rows, app_convert_args_vxconv, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });
