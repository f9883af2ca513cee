// Look files: reading with defaults and clamps, writing (checked by jq),
// equality, LUT hashes and states, presets, and input that is not a look.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QVariant>

#include <gtest/gtest.h>

#include "app/preview/look.h"
#include "core/develop/cube_lut.h"
#include "tests/support/test_util.h"

namespace {

QString q(const std::string &s) { return QString::fromStdString(s); }

bool writeText(const std::string &path, const std::string &text)
{
    return vxtest::write_file(path, text.data(), text.size());
}

std::string sha256sum(const std::string &path)
{
    std::string out;
    EXPECT_EQ(vxtest::run("sha256sum '" + path + "'", &out), 0);
    return out.substr(0, 64);
}

bool jq(const std::string &filter, const std::string &path)
{
    return vxtest::run("jq -e '" + filter + "' '" + path + "' >/dev/null") == 0;
}

// A small .cube file.
void writeCube(const std::string &path, float gain = 1.0f)
{
    std::string t = "LUT_3D_SIZE 2\n";
    for (int i = 0; i < 8; i++) {
        char line[64];
        snprintf(line, sizeof line, "%.3f %.3f %.3f\n", (i & 1) * gain, ((i >> 1) & 1) * gain, ((i >> 2) & 1) * gain);
        t += line;
    }
    ASSERT_TRUE(writeText(path, t));
}

}  // namespace

// Files read back: defaults, clamps, case-sensitive modes, unknown curves,
// values of the wrong type, and the version test.
TEST(look_file, ReadTable)
{
    struct Row {
        const char *json;
        bool ok;
        const char *error;  // the error text when not ok
        double ev;
        bool kelvin;
        int temp, tint, warp, vignette, nr;
        bool hot, stab;
        int curve;
        const char *lut;
    } rows[] = {
        {R"({"version":1})", true, "", 0, false, 5600, 0, 100, 100, 0, false, false, 3, ""},
        {R"({"version":1,"ev":7.5})", true, "", 4, false, 5600, 0, 100, 100, 0, false, false, 3, ""},
        {R"({"version":1,"ev":-9})", true, "", -4, false, 5600, 0, 100, 100, 0, false, false, 3, ""},
        {R"({"version":1,"ev":-1.25,"wb":{"mode":"kelvin","temp":3200,"tint":-12}})", true, "", -1.25, true, 3200,
         -12, 100, 100, 0, false, false, 3, ""},
        {R"({"version":1,"wb":{"mode":"Kelvin","temp":3000}})", true, "", 0, false, 3000, 0, 100, 100, 0, false,
         false, 3, ""},
        {R"({"version":1,"wb":{"mode":"kelvin","temp":100000,"tint":-400},"warp":-5,"vignette":250,"nr":500})", true,
         "", 0, true, 15000, -150, 0, 100, 150, false, false, 3, ""},
        {R"({"version":1,"wb":{"temp":100,"tint":400}})", true, "", 0, false, 2000, 150, 100, 100, 0, false, false,
         3, ""},
        {R"({"version":1,"curve":"unknown"})", true, "", 0, false, 5600, 0, 100, 100, 0, false, false, 3, ""},
        {R"({"version":1,"curve":"slog3"})", true, "", 0, false, 5600, 0, 100, 100, 0, false, false, 2, ""},
        {R"({"version":1,"curve":4})", true, "", 0, false, 5600, 0, 100, 100, 0, false, false, 3, ""},
        {R"({"version":1,"ev":"1","warp":2.5,"nr":"80","hot":"yes","stab":1,"wb":7})", true, "", 0, false, 5600, 0,
         100, 100, 0, false, false, 3, ""},
        {R"({"version":1,"hot":true,"stab":true,"nr":80,"lut":{"path":"/x/a.cube","sha256":"ab"}})", true, "", 0,
         false, 5600, 0, 100, 100, 80, true, true, 3, "/x/a.cube"},
        {R"({"version":1,"lut":"/x/a.cube"})", true, "", 0, false, 5600, 0, 100, 100, 0, false, false, 3, ""},
        {R"({"version":1,"warp":1e300,"vignette":-1e300})", true, "", 0, false, 5600, 0, 100, 0, 0, false, false, 3,
         ""},
        {R"({"version":2,"ev":1})", true, "", 1, false, 5600, 0, 100, 100, 0, false, false, 3, ""},
        {R"({"version":0,"ev":2,"warp":50})", false, "version", 2, false, 5600, 0, 50, 100, 0, false, false, 3, ""},
        {R"({"ev":2,"warp":50})", false, "version", 2, false, 5600, 0, 50, 100, 0, false, false, 3, ""},
        {R"({"version":"1","ev":2})", false, "version", 2, false, 5600, 0, 100, 100, 0, false, false, 3, ""},
        {R"({"version":1.5})", false, "version", 0, false, 5600, 0, 100, 100, 0, false, false, 3, ""},
    };
    vxtest::TempDir dir;
    const std::string path = dir.file("a.look.json");
    for (const Row &r : rows) {
        SCOPED_TRACE(r.json);
        ASSERT_TRUE(writeText(path, r.json));
        Look lk;
        lk.ev = 99;
        QString err = QStringLiteral("unset");
        EXPECT_EQ(readLookFile(q(path), &lk, &err), r.ok);
        if (!r.ok) {
            EXPECT_EQ(err.toStdString(), r.error);
        }
        EXPECT_DOUBLE_EQ(lk.ev, r.ev);
        EXPECT_EQ(lk.wbKelvin, r.kelvin);
        EXPECT_EQ(lk.temp, r.temp);
        EXPECT_EQ(lk.tint, r.tint);
        EXPECT_EQ(lk.warp, r.warp);
        EXPECT_EQ(lk.vignette, r.vignette);
        EXPECT_EQ(lk.nr, r.nr);
        EXPECT_EQ(lk.hot, r.hot);
        EXPECT_EQ(lk.stab, r.stab);
        EXPECT_EQ(lk.curve, r.curve);
        EXPECT_EQ(lk.lutPath.toStdString(), r.lut);
        // The error text is optional.
        Look again;
        EXPECT_EQ(readLookFile(q(path), &again, nullptr), r.ok);
    }
}

// Files that are not looks: an error text and false, quickly, never a hang
// (a FIFO without a writer would block a plain open for good).
TEST(look_file, BadInput)
{
    vxtest::TempDir dir;
    struct Row {
        const char *name;
        std::string content;
    } rows[] = {
        {"notjson", "this is not json"},
        {"array", "[1,2,3]"},
        {"number", "42"},
        {"nan", R"({"version":1,"ev":NaN})"},
        {"inf", R"({"version":1,"ev":Infinity})"},
        {"empty", ""},
        {"cut", R"({"version":1,"ev":)"},
        {"huge", std::string(10 << 20, ' ')},
        {"justover", "{\"version\":1}" + std::string((1 << 20) - 12, ' ')},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = dir.file(r.name);
        ASSERT_TRUE(writeText(path, r.content));
        Look lk;
        lk.ev = 3;
        QString err;
        EXPECT_FALSE(readLookFile(q(path), &lk, &err));
        EXPECT_FALSE(err.isEmpty());
        EXPECT_DOUBLE_EQ(lk.ev, 3);  // untouched
        if (r.content.size() > (1 << 20)) {
            EXPECT_EQ(err.toStdString(), "file too large");
        }
    }
    // Exactly 1 MiB is still read.
    const std::string fits = dir.file("fits");
    ASSERT_TRUE(writeText(fits, "{\"version\":1,\"ev\":1}" + std::string((1 << 20) - 20, ' ')));
    Look lk;
    EXPECT_TRUE(readLookFile(q(fits), &lk, nullptr));
    EXPECT_DOUBLE_EQ(lk.ev, 1);

    const std::string fifo = dir.file("fifo.look.json");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir.file("folder.look.json");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const std::string &p : {fifo, folder, std::string("/dev/zero")}) {
        SCOPED_TRACE(p);
        QString err;
        EXPECT_FALSE(readLookFile(q(p), &lk, &err));
        EXPECT_EQ(err.toStdString(), "not a regular file");
    }
    QString err;
    EXPECT_FALSE(readLookFile(q(dir.file("missing")), &lk, &err));
    EXPECT_FALSE(err.isEmpty());
}

// Written files are valid JSON (jq), leave out the keys that are off, and
// read back as the same look.
TEST(look_file, WriteAndReadBack)
{
    vxtest::TempDir dir;
    const std::string path = dir.file("d.look.json");
    Look def;
    ASSERT_TRUE(def.save(q(path), nullptr));
    EXPECT_TRUE(jq(".", path));
    for (const char *key : {"nr", "hot", "stab", "lut"})
        EXPECT_TRUE(jq(std::string("has(\"") + key + "\")|not", path)) << key;
    EXPECT_TRUE(jq(".version == 1 and .wb.mode == \"asshot\" and .curve == \"rec709\" and .warp == 100", path));

    Look lk;
    lk.ev = -1.25;
    lk.wbKelvin = true;
    lk.temp = 3200;
    lk.tint = -12;
    lk.warp = 40;
    lk.vignette = 0;
    lk.nr = 80;
    lk.hot = true;
    lk.stab = true;
    lk.curve = 7;
    lk.lutPath = q(dir.file("missing.cube"));
    lk.lutSha256 = QStringLiteral("0123");
    const std::string full = dir.file("f.look.json");
    QString err;
    ASSERT_TRUE(lk.save(q(full), &err)) << err.toStdString();
    EXPECT_TRUE(jq(".", full));
    EXPECT_TRUE(jq(".nr == 80 and .hot == true and .stab == true and .curve == \"applelog\" and .ev == -1.25", full));
    // A LUT that cannot be hashed keeps the stored hash.
    EXPECT_TRUE(jq(".lut.sha256 == \"0123\" and .wb.mode == \"kelvin\" and .wb.tint == -12", full));
    Look back;
    ASSERT_TRUE(readLookFile(q(full), &back, nullptr));
    EXPECT_TRUE(back == lk);
    EXPECT_EQ(back.lutSha256, lk.lutSha256);
    EXPECT_EQ(QJsonDocument(back.toJson()), QJsonDocument(lk.toJson()));

    // A folder that does not exist: the save file's error text.
    EXPECT_FALSE(lk.save(q(dir.file("no/such/folder/x.json")), &err));
    EXPECT_FALSE(err.isEmpty());

    // A disk that takes only part of the file (a file-size limit in a child):
    // the save fails with a text and the earlier file stays whole.
    const auto before = vxtest::read_file(full);
    const QStringList files = QDir(q(dir.path())).entryList(QDir::Files | QDir::Hidden);
    Look other = lk;
    other.ev = 2.5f;
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit rl = {64, 64};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
            _exit(9);
        QString why;
        if (other.save(q(full), &why))
            _exit(1);
        _exit(why.isEmpty() ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(vxtest::read_file(full), before);
    EXPECT_EQ(QDir(q(dir.path())).entryList(QDir::Files | QDir::Hidden), files);

    // The look travels in QVariant (signals).
    const QVariant v = QVariant::fromValue(lk);
    EXPECT_TRUE(v.value<Look>() == lk);
    EXPECT_STREQ(QMetaType::fromType<Look>().name(), "Look");
}

// Equality: the recorded hash is ignored, temp and tint count only in kelvin
// mode, ev within 1e-9.
TEST(look_file, Equality)
{
    Look a, b;
    b.lutSha256 = QStringLiteral("ff");
    EXPECT_TRUE(a == b);
    b = a;
    b.temp = 3000;
    b.tint = 20;
    EXPECT_TRUE(a == b);
    a.wbKelvin = b.wbKelvin = true;
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    b = a;
    b.ev = 1e-10;
    EXPECT_TRUE(a == b);
    const auto differs = [](void (*change)(Look &)) {
        Look x, y;
        change(y);
        return !(x == y);
    };
    EXPECT_TRUE(differs([](Look &l) { l.ev = 0.01; }));
    EXPECT_TRUE(differs([](Look &l) { l.wbKelvin = true; }));
    EXPECT_TRUE(differs([](Look &l) { l.warp = 99; }));
    EXPECT_TRUE(differs([](Look &l) { l.vignette = 99; }));
    EXPECT_TRUE(differs([](Look &l) { l.nr = 1; }));
    EXPECT_TRUE(differs([](Look &l) { l.hot = true; }));
    EXPECT_TRUE(differs([](Look &l) { l.stab = true; }));
    EXPECT_TRUE(differs([](Look &l) { l.curve = 2; }));
    EXPECT_TRUE(differs([](Look &l) { l.lutPath = QStringLiteral("a.cube"); }));
}

// Hashes equal sha256sum; the saved look records the LUT's hash; the LUT's
// state follows the file (none, missing, upper-case hash, edited), and paths
// that are not regular files give state 2 and no hash at once.
TEST(look_file, LutHashAndState)
{
    vxtest::TempDir dir;
    const std::string cube = dir.file("a.cube");
    writeCube(cube);
    EXPECT_EQ(fileSha256(q(cube)).toStdString(), sha256sum(cube));
    // A file of several hashing pieces.
    const std::string big = dir.file("big.bin");
    std::vector<uint8_t> bytes((3 << 20) + 17);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (uint8_t)(i * 7 + (i >> 13));
    ASSERT_TRUE(vxtest::write_file(big, bytes));
    EXPECT_EQ(fileSha256(q(big)).toStdString(), sha256sum(big));

    Look lk;
    EXPECT_EQ(lk.lutState(), 0);
    lk.lutPath = q(cube);
    EXPECT_EQ(lk.lutState(), 1);  // no hash stored
    const std::string look = dir.file("a.look.json");
    ASSERT_TRUE(lk.save(q(look), nullptr));
    Look back;
    ASSERT_TRUE(readLookFile(q(look), &back, nullptr));
    EXPECT_EQ(back.lutSha256.toStdString(), sha256sum(cube));
    EXPECT_EQ(back.lutState(), 1);
    back.lutSha256 = back.lutSha256.toUpper();
    EXPECT_EQ(back.lutState(), 1);
    writeCube(cube, 0.5f);  // edited
    EXPECT_EQ(back.lutState(), 3);
    // Saving again records the edited file.
    ASSERT_TRUE(back.save(q(look), nullptr));
    ASSERT_TRUE(readLookFile(q(look), &back, nullptr));
    EXPECT_EQ(back.lutSha256.toStdString(), sha256sum(cube));

    const std::string fifo = dir.file("fifo.cube");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir.file("folder.cube");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::vector<std::string> unusable = {dir.file("missing.cube"), fifo, folder, "/dev/zero"};
    const std::string locked = dir.file("locked.cube");
    writeCube(locked);
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    if (geteuid() != 0)  // root reads it anyway
        unusable.push_back(locked);
    for (const std::string &p : unusable) {
        SCOPED_TRACE(p);
        EXPECT_TRUE(fileSha256(q(p)).isEmpty());
        Look l;
        l.lutPath = q(p);
        l.lutSha256 = QStringLiteral("abc");
        EXPECT_EQ(l.lutState(), 2);
    }

    // A file larger than any LUT the preview or the converter loads is not
    // read at all: a look naming a huge file (a clip, say) reported it as
    // usable (1) only after hashing all of it on the caller's thread. Sparse
    // files; the largest loadable size still counts.
    struct SizeRow {
        uint64_t bytes;
        int state;
    } sizes[] = {{LUT_FILE_BYTES_MAX, 1}, {LUT_FILE_BYTES_MAX + 1, 2}};
    for (const SizeRow &r : sizes) {
        SCOPED_TRACE(r.bytes);
        const std::string sparse = dir.file("sparse.cube");
        ASSERT_TRUE(writeText(sparse, ""));
        ASSERT_EQ(truncate(sparse.c_str(), (off_t)r.bytes), 0);
        Look l;
        l.lutPath = q(sparse);
        EXPECT_EQ(l.lutState(), r.state);
        // Saving keeps the stored hash of a file it cannot take.
        l.lutSha256 = QStringLiteral("abc");
        const std::string saved = dir.file("sparse.look.json");
        ASSERT_TRUE(l.save(q(saved), nullptr));
        Look back;
        ASSERT_TRUE(readLookFile(q(saved), &back, nullptr));
        if (r.state == 2) {
            EXPECT_EQ(back.lutSha256.toStdString(), "abc");
        } else {
            EXPECT_EQ(back.lutSha256.toStdString(), sha256sum(sparse));
        }
    }
}

// The sidecar name, the presets folder and preset names.
TEST(look_file, SidecarAndPresets)
{
    EXPECT_EQ(lookSidecarPath(QStringLiteral("/a/A001.lirvo")), QStringLiteral("/a/A001.lirvo.look.json"));

    vxtest::TempDir dir;
    const QByteArray oldProfile = qgetenv("VXCONV_PROFILE_DIR");
    const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME");
    qunsetenv("VXCONV_PROFILE_DIR");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.file("xdg")));
    EXPECT_EQ(presetsDir().toStdString(), dir.file("xdg") + "/orvistudio/orvistudio RAW Converter/presets");
    qputenv("VXCONV_PROFILE_DIR", QByteArray::fromStdString(dir.file("profile")));
    EXPECT_EQ(presetsDir().toStdString(), dir.file("profile") + "/presets");

    EXPECT_EQ(presetFileName(QStringLiteral("  Warm day ")), QStringLiteral("Warm day.json"));
    EXPECT_EQ(presetFileName(QStringLiteral("a\\b/c:d*e?f\"g<h>i|j")), QStringLiteral("a_b_c_d_e_f_g_h_i_j.json"));
    EXPECT_EQ(presetFileName(QStringLiteral("   ")), QString());
    EXPECT_EQ(presetFileName(QStringLiteral(" /:*? ")), QString());
    EXPECT_TRUE(presetNames().isEmpty());

    Look lk;
    lk.ev = 1.5;
    QString err;
    ASSERT_TRUE(savePreset(lk, QStringLiteral(" Warm/day "), &err)) << err.toStdString();
    ASSERT_TRUE(savePreset(Look(), QStringLiteral("Plain"), &err)) << err.toStdString();
    ASSERT_TRUE(QDir().mkpath(q(dir.file("profile/presets/sub.json"))));  // folders are not presets
    ASSERT_TRUE(writeText(dir.file("profile/presets/notes.txt"), "x"));
    EXPECT_EQ(presetNames(), (QStringList{QStringLiteral("Plain"), QStringLiteral("Warm_day")}));
    Look back;
    ASSERT_TRUE(readLookFile(presetPath(QStringLiteral("Warm_day")), &back, nullptr));
    EXPECT_TRUE(back == lk);

    // Names that leave nothing, or that the file system cannot hold.
    for (const QString &bad : {QString(), QStringLiteral("   "), QStringLiteral("\\/:*?\"<>|"), QString(300, 'x')}) {
        SCOPED_TRACE(bad.toStdString());
        err.clear();
        EXPECT_FALSE(savePreset(lk, bad, &err));
        EXPECT_FALSE(err.isEmpty());
    }
    EXPECT_EQ(presetNames().size(), 2);

    if (oldProfile.isNull())
        qunsetenv("VXCONV_PROFILE_DIR");
    else
        qputenv("VXCONV_PROFILE_DIR", oldProfile);
    if (oldXdg.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldXdg);
}
