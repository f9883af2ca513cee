// The self-test runs' batch spec, read from an untrusted file, its "cancel"
// and "frame" requests, and the report line writer.
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/app/qt_print.h"

#include "app/autotest.h"

namespace {

// Tests the self-test interface in three parts: readBatchSpec turns a file into a JSON object or
// an empty one, cancelSpec and frameSpec take their request out of such an object, and openReport
// with writeReportLine produce the report. The request tests are tables whose rows hold JSON text,
// parsed by the object helper, beside the fields expected from it. A request comes back with given
// and valid, and its other fields are compared only when valid is true.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// The file is closed when f goes out of scope, so the bytes are written out before the caller
// opens the returned path.
QString write(const QTemporaryDir &dir, const char *name, const QByteArray &bytes)
{
    const QString path = dir.filePath(QLatin1String(name));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

}  // namespace

TEST(app_autotest, BatchSpecFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_EQ(readBatchSpec(write(dir, "ok.json", R"({"size": "uhd", "cancel": {}})")),
              object(R"({"size": "uhd", "cancel": {}})"));
    // Each of these must read as an empty object. nul.json gives its length, 9, because the text
    // would otherwise end at the zero byte after 5. big.json is well-formed JSON of
    // kMaxBatchSpecBytes + 9 bytes, so its size is what rules it out.
    const struct {
        const char *name;
        QByteArray bytes;
    } unusable[] = {
        {"array.json", "[1, 2]"},
        {"empty.json", ""},
        {"broken.json", "{\"size\": "},
        {"text.json", "\"orig\""},
        {"nul.json", QByteArray("{\"a\":\0 1}", 9)},
        {"big.json", "{\"a\": \"" + QByteArray(kMaxBatchSpecBytes, 'x') + "\"}"},
    };
    for (const auto &u : unusable)
        EXPECT_TRUE(readBatchSpec(write(dir, u.name, u.bytes)).isEmpty()) << u.name;
    EXPECT_TRUE(readBatchSpec(dir.filePath(QStringLiteral("missing.json"))).isEmpty());
    EXPECT_TRUE(readBatchSpec(dir.path()).isEmpty());
    EXPECT_TRUE(readBatchSpec(QString()).isEmpty());
    // A FIFO without a writer is refused at once instead of waiting.
    const QString fifo = dir.filePath(QStringLiteral("fifo.json"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_TRUE(readBatchSpec(fifo).isEmpty());
}

TEST(app_autotest, CancelRequests)
{
    // An absent, null or empty request is valid but not given. A member of the wrong type or range
    // leaves given true and makes valid false, while a request that is no object has both false.
    // at may be 0 to 1 with both ends, and an unknown member is ignored.
    const struct {
        const char *spec;
        bool given, valid;
        int clip;
        double at;
        bool all;
    } rows[] = {
        {R"({})", false, true, 0, 0.5, false},
        {R"({"cancel": {}})", false, true, 0, 0.5, false},
        {R"({"cancel": null})", false, true, 0, 0.5, false},
        {R"({"cancel": {"clip": 1, "at": 0.25}})", true, true, 1, 0.25, false},
        {R"({"cancel": {"all": true}})", true, true, 0, 0.5, true},
        {R"({"cancel": {"at": 0}})", true, true, 0, 0.0, false},
        {R"({"cancel": {"at": 1}})", true, true, 0, 1.0, false},
        {R"({"cancel": {"at": 1.5}})", true, false, 0, 0.5, false},
        {R"({"cancel": {"at": -0.1}})", true, false, 0, 0.5, false},
        {R"({"cancel": {"at": "0.5"}})", true, false, 0, 0.5, false},
        {R"({"cancel": {"clip": -1}})", true, false, 0, 0.5, false},
        {R"({"cancel": {"clip": 1.5}})", true, false, 0, 0.5, false},
        {R"({"cancel": {"clip": 1e300}})", true, false, 0, 0.5, false},
        {R"({"cancel": {"clip": "1"}})", true, false, 0, 0.5, false},
        {R"({"cancel": {"all": 1}})", true, false, 0, 0.5, false},
        {R"({"cancel": {"later": 3}})", true, true, 0, 0.5, false},
        {R"({"cancel": "now"})", false, false, 0, 0.5, false},
        {R"({"cancel": [1]})", false, false, 0, 0.5, false},
    };
    for (const auto &r : rows) {
        const CancelSpec c = cancelSpec(object(r.spec));
        EXPECT_EQ(c.given, r.given) << r.spec;
        EXPECT_EQ(c.valid, r.valid) << r.spec;
        if (c.valid) {
            EXPECT_EQ(c.clip, r.clip) << r.spec;
            // Exact comparison works because 0, 0.25, 0.5 and 1 have exact binary forms.
            EXPECT_EQ(c.at, r.at) << r.spec;
            EXPECT_EQ(c.all, r.all) << r.spec;
        }
    }
}

TEST(app_autotest, FrameRequests)
{
    // The same three outcomes as for cancel. 1e20 is a whole number but above the largest qint64,
    // about 9.2e18.
    const struct {
        const char *spec;
        bool given, valid;
        int clip;
        qint64 slot;
    } rows[] = {
        {R"({})", false, true, 0, 0},
        {R"({"frame": {}})", false, true, 0, 0},
        {R"({"frame": {"clip": 0, "slot": 3}})", true, true, 0, 3},
        {R"({"frame": {"slot": 7}})", true, true, 0, 7},
        {R"({"frame": {"clip": 2}})", true, true, 2, 0},
        {R"({"frame": {"clip": 0, "slot": -1}})", true, false, 0, 0},
        {R"({"frame": {"clip": 0, "slot": 2.5}})", true, false, 0, 0},
        {R"({"frame": {"clip": 0, "slot": 1e20}})", true, false, 0, 0},
        {R"({"frame": {"clip": true}})", true, false, 0, 0},
        {R"({"frame": 3})", false, false, 0, 0},
    };
    for (const auto &r : rows) {
        const FrameSpec f = frameSpec(object(r.spec));
        EXPECT_EQ(f.given, r.given) << r.spec;
        EXPECT_EQ(f.valid, r.valid) << r.spec;
        if (f.valid) {
            EXPECT_EQ(f.clip, r.clip) << r.spec;
            EXPECT_EQ(f.slot, r.slot) << r.spec;
        }
    }
}

TEST(app_autotest, ReportLinesAreUtf8WithLineFeedsAndFlushed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile out;
    ASSERT_TRUE(openReport(&out, dir.filePath(QStringLiteral("r.txt"))));
    writeReportLine(&out, QStringLiteral("clip 0\tGrüße «x»"));
    writeReportLine(&out, QString());
    // Read by another handle while the report is still open.
    QFile in(dir.filePath(QStringLiteral("r.txt")));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    // The literal is split after \x9f because a hex escape takes in the hex digits that follow,
    // and the e would become part of it. The null string adds the second line feed.
    EXPECT_EQ(in.readAll(), QByteArray("clip 0\tGr\xc3\xbc\xc3\x9f""e \xc2\xab""x\xc2\xbb\n\n"));
    out.close();
    ASSERT_TRUE(openReport(&out, dir.filePath(QStringLiteral("r.txt")), true));
    writeReportLine(&out, QStringLiteral("more"));
    out.close();
    // The reader's handle has stayed open across the reopening; both old line feeds before "more"
    // show that true appends instead of truncating.
    in.seek(0);
    EXPECT_TRUE(in.readAll().endsWith("\n\nmore\n"));
    EXPECT_FALSE(openReport(&out, dir.filePath(QStringLiteral("missing/r.txt"))));
}
