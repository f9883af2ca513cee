// A look as converter arguments: the order and forms of the values, the same
// in a decimal-comma locale, and every list accepted by the converter.
#include <clocale>

#include <QDir>
#include <QLocale>
#include <QProcess>

#include <gtest/gtest.h>

#include "app/preview/look.h"
#include "tests/support/test_util.h"

namespace {

// One case: set changes a fresh default Look, and want is the exact argument list, order included.
// As set is a plain function pointer, its lambdas cannot capture; they reach kLut because it has
// namespace scope.
struct ArgRow {
    const char *name;
    void (*set)(Look &);
    QStringList want;
};

// The space checks that the path stays a single list element, without quotes or escapes.
const QString kLut = QStringLiteral("/tmp/looks/a b.cube");

// The lists always hold --ev, --wb, --warp, --vignette and --curve, even at their defaults; --nr,
// --hot, --stab and --lut appear only when set. Exposure has two decimals, so 2.5 + 1/3 gives
// "2.83".
std::vector<ArgRow> argRows()
{
    const QString lut = QDir::toNativeSeparators(kLut);
    return {
        {"default", [](Look &) {},
         {"--ev", "0.00", "--wb", "asshot", "--warp", "100", "--vignette", "100", "--curve", "rec709"}},
        {"ev", [](Look &l) { l.ev = -1.25; },
         {"--ev", "-1.25", "--wb", "asshot", "--warp", "100", "--vignette", "100", "--curve", "rec709"}},
        {"ev rounds", [](Look &l) { l.ev = 2.5 + 1.0 / 3; },
         {"--ev", "2.83", "--wb", "asshot", "--warp", "100", "--vignette", "100", "--curve", "rec709"}},
        {"kelvin", [](Look &l) {
             // Temperature and tint share one value, "3200,-12", which replaces "asshot" only when
             // wbKelvin is set.
             l.wbKelvin = true;
             l.temp = 3200;
             l.tint = -12;
         },
         {"--ev", "0.00", "--wb", "3200,-12", "--warp", "100", "--vignette", "100", "--curve", "rec709"}},
        {"kelvin default", [](Look &l) { l.wbKelvin = true; },
         {"--ev", "0.00", "--wb", "5600,0", "--warp", "100", "--vignette", "100", "--curve", "rec709"}},
        {"all", [](Look &l) {
             l.ev = -1.25;
             l.wbKelvin = true;
             l.temp = 3200;
             l.tint = -12;
             // Zero warp is still written as "--warp 0": its default is 100, so leaving it out
             // would not mean off.
             l.warp = 0;
             l.vignette = 55;
             l.nr = 80;
             l.hot = true;
             l.stab = true;
             l.curve = 2;
             l.lutPath = kLut;
             // The hash is set, yet want has no argument for it: only the path reaches the
             // converter.
             l.lutSha256 = QStringLiteral("ab");
         },
         {"--ev", "-1.25", "--wb", "3200,-12", "--warp", "0", "--vignette", "55", "--nr", "80", "--hot", "on",
          "--stab", "on", "--curve", "slog3", "--lut", lut}},
        {"hot only", [](Look &l) { l.hot = true; },
         {"--ev", "0.00", "--wb", "asshot", "--warp", "100", "--vignette", "100", "--hot", "on", "--curve",
          "rec709"}},
        {"lut", [](Look &l) {
             // An index far into the curve list, and a LUT without a stored hash: --lut must
             // depend on the path alone.
             l.curve = 18;
             l.lutPath = kLut;
         },
         {"--ev", "0.00", "--wb", "asshot", "--warp", "100", "--vignette", "100", "--curve", "samsunglog", "--lut",
          lut}},
    };
}

}  // namespace

TEST(look_args, Table)
{
    for (const ArgRow &r : argRows()) {
        SCOPED_TRACE(r.name);
        Look lk;
        r.set(lk);
        EXPECT_EQ(lk.toArgs(), r.want) << lk.toArgs().join(QLatin1Char(' ')).toStdString();
    }
    // The display name differs from the argument form: "Rec.709" here, "rec709" in the lists
    // above.
    Look lk;
    EXPECT_EQ(lk.curveName().toStdString(), "Rec.709");
    lk.curve = 2;
    EXPECT_EQ(lk.curveName().toStdString(), "S-Log3");
}

// A German process locale and Qt default locale change nothing.
TEST(look_args, GermanLocale)
{
    // Copied into a string, since later setlocale calls may overwrite the buffer behind the
    // returned pointer.
    const std::string old = setlocale(LC_ALL, nullptr);
    if (!setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
    // A default-constructed QLocale takes the current default, so this must come before
    // setDefault.
    const QLocale oldQt;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    char probe[16];
    snprintf(probe, sizeof probe, "%.2f", 0.5);
    EXPECT_STREQ(probe, "0,50");  // the locale really uses a comma
    for (const ArgRow &r : argRows()) {
        SCOPED_TRACE(r.name);
        Look lk;
        r.set(lk);
        EXPECT_EQ(lk.toArgs(), r.want);
    }
    // Files written and read under it, too.
    vxtest::TempDir dir;
    Look lk;
    lk.ev = -1.25;
    const QString path = QString::fromStdString(dir.file("de.look.json"));
    ASSERT_TRUE(lk.save(path, nullptr));
    // A decimal comma in the file would break the JSON, and jq would exit non-zero.
    EXPECT_EQ(vxtest::run("jq -e '.ev == -1.25' '" + dir.file("de.look.json") + "' >/dev/null"), 0);
    Look back;
    ASSERT_TRUE(readLookFile(path, &back, nullptr));
    EXPECT_DOUBLE_EQ(back.ev, -1.25);
    QLocale::setDefault(oldQt);
    setlocale(LC_ALL, old.c_str());
}

// The converter's parser takes every list: no usage error (exit 2).
TEST(look_args, ConverterAcceptsEveryList)
{
    vxtest::TempDir dir;
    const std::string clip = dir.file("c.lirvo");
    ASSERT_EQ(vxtest::run(vxtest::bin("mklirvo") + " --preset frames --frames 2 --no-manifest '" + clip + "' >/dev/null"),
              0);
    for (const ArgRow &r : argRows()) {
        SCOPED_TRACE(r.name);
        Look lk;
        r.set(lk);
        // Row names contain spaces, so their hash makes a plain output name in the shared folder.
        QStringList args{QString::fromStdString(clip), QStringLiteral("-o"), QString::fromStdString(dir.path()),
                         QStringLiteral("--name"), QStringLiteral("o%1").arg(qHash(QString::fromLatin1(r.name))),
                         QStringLiteral("--cdng")};
        args += lk.toArgs();
        QProcess p;
        p.start(QString::fromStdString(vxtest::bin("vxconv")), args);
        // Also false when the program could not start; the exit status and code below mean
        // something only after it has finished.
        ASSERT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_NE(p.exitCode(), 2) << p.readAllStandardError().toStdString();
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardOutput().toStdString();
    }
}
