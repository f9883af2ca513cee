// The playback statistics report: valid JSON (checked by jq), its keys in
// order, interval counters cleared by each report, the log line escaped,
// lengths and short buffers, numbers the same under a decimal-comma locale.
#include <clocale>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/preview/stand/stand_pace.h"
#include "tests/app/preview/stand/stand_test_util.h"

using standtest::Engine;
using standtest::idle_worker;
using standtest::g_now;
using standtest::use_test_clock;

namespace {

// Checks the statistics report by planting known counters in an engine and reading back the JSON
// that stand_engine_stats_json writes. A test that needs exact figures sets a fixed clock and
// takes one report to start a fresh interval. It then fills e->stats under stateLock, moves g_now
// and takes the report it examines. That order matters, since each report ends the interval and
// clears its counters. Most tests read values through jq and skip without it; the length and
// locale tests look at the raw text.
constexpr const char *kKeys =
    "sec,read,readMsAvg,readMbps,shown,late,missed,uploadMsAvg,decoded,decodeMsAvg,unzipped,unzipMsAvg,unzipErr,"
    "frameMbps,threads,thrMax,thrAuto,slots,busyPct,tcKnown,tcMs,tiled,tileWorkers,tuneN,features,warpKnown,"
    "warpSets,warpReads,warpWaitN,warpWaitMs,warpProv,dropped,dropLate,workMs,vxBad,vxSubst,vxErr,gpuDec,"
    "gpuDecMsAvg,gdMapped,gdNoSet,tune";

// The engine returns the full length even when the buffer is too short, so n below the buffer size
// proves that nothing was cut off. Each call also ends the current interval, so a test may call
// this just to reset the counters.
std::string report(StandEngine *e)
{
    char buf[2048];
    const int n = stand_engine_stats_json(e, buf, sizeof buf);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, (int)sizeof buf);
    return buf;
}

// Runs jq program `prog` on the report: its output, or "jq failed".
std::string jq(const std::string &json, const std::string &prog)
{
    vxtest::TempDir dir;
    const std::string path = dir.file("r.json");
    EXPECT_TRUE(vxtest::write_file(path, json.data(), json.size()));
    std::string out;
    // With -e a null or false result gives a nonzero exit, so a missing key comes back as "jq
    // failed", while a value of 0 passes. The program sits in single quotes and so must not
    // contain one itself.
    if (vxtest::run("jq -e -r '" + prog + "' '" + path + "'", &out) != 0)
        return "jq failed";
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

bool have_jq()
{
    return vxtest::run("jq --version") == 0;
}

// The value of key in the report (as jq prints it).
std::string value(const std::string &json, const char *key)
{
    return jq(json, std::string(".") + key);
}

// The values of keys as numbers, from one run of jq.
std::vector<double> numbers(const std::string &json, const std::vector<const char *> &keys)
{
    // For sec and read the program becomes [.sec,.read]|map(tostring)|join(" "); a size above 1
    // means that a key already follows the bracket.
    std::string prog = "[";
    for (const char *k : keys)
        prog += std::string(prog.size() > 1 ? ",." : ".") + k;
    const std::string out = jq(json, prog + "]|map(tostring)|join(\" \")");
    std::vector<double> v;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find(' ', at);
        if (end == std::string::npos)
            end = out.size();
        // If jq failed, the first word is "jq" and std::stod throws, which fails the test instead
        // of giving a short list.
        v.push_back(std::stod(out.substr(at, end - at)));
        at = end + 1;
    }
    return v;
}


}  // namespace

TEST(stand_stats, KeysAndDefaults)
{
    if (!have_jq())
        GTEST_SKIP() << "jq is not installed";
    Engine en(srctest::coded_spec(37));
    StandEngine *e = en.e;
    // Must be set before the threads are planned, so that the pool runs the idle body and no frame
    // arrives to change the counters.
    e->workerMain = idle_worker;
    ASSERT_EQ(stand_plan_threads(e, nullptr), 0);
    const std::string r = report(e);
    EXPECT_NE(jq(r, "."), "jq failed") << r;
    // keys_unsorted keeps the order of the text; jq's plain keys would sort them and hide a change
    // of order.
    EXPECT_EQ(jq(r, "keys_unsorted|join(\",\")"), kKeys) << r;
    EXPECT_EQ(jq(r, "keys_unsorted|length"), "42");
    const struct {
        const char *key, *want;
    } rows[] = {
        {"features", "15"}, {"thrAuto", "1"}, {"tcKnown", "37"}, {"tcMs", "0"}, {"threads", "2"},
        {"thrMax", "2"},    {"slots", "4"},   {"unzipped", "0"}, {"tiled", "0"}, {"gpuDec", "0"},
    };
    std::string prog, want;
    for (const auto &row : rows) {
        // Each row adds a jq string such as "features=\(.features)". The commas make jq print one
        // line per row, so a single run checks the whole table.
        prog += std::string(prog.empty() ? "" : ",") + "\"" + row.key + "=\\(." + row.key + ")\"";
        want += std::string(want.empty() ? "" : "\n") + row.key + "=" + row.want;
    }
    EXPECT_EQ(jq(r, prog), want) << r;
    // Searched in the raw text because a number's spelling counts here: a plain integer with no
    // fraction.
    EXPECT_NE(r.find("\"features\":15,"), std::string::npos);
    EXPECT_NE(r.find("\"thrAuto\":1,"), std::string::npos);
}

// The counters of an interval, their averages and rates; the next report
// starts from zero.
TEST(stand_stats, Intervals)
{
    if (!have_jq())
        GTEST_SKIP() << "jq is not installed";
    Engine en(srctest::coded_spec(10));
    StandEngine *e = en.e;
    e->workerMain = idle_worker;
    use_test_clock(e, 1000);
    ASSERT_EQ(stand_plan_threads(e, nullptr), 0);
    // Starts the measured interval at 1000 ms, so the report at 3000 covers exactly two seconds.
    report(e);
    {
        std::lock_guard<std::mutex> lock(e->stateLock);
        StandCounters &c = e->stats;
        c.read = 4;
        c.readMs = 10;
        c.readBytes = 1e6;
        c.frameBytes = 2e6;
        c.shown = 2;
        c.uploadMs = 3;
        c.late = 1;
        c.missed = 5;
        c.decoded = 4;
        c.decodeMs = 6;
        c.dropped = 7;
        c.dropLate = 8;
        c.busyMs = 600;
        c.vxBad = 1;
        c.vxSubst = 2;
        c.vxErr = 3;
    }
    g_now = 3000;  // two seconds
    const std::string r = report(e);
    // Averages divide by their own count: 10 ms over 4 reads is 2.5. Rates are megabits per
    // second: 1e6 bytes * 8 / 2 s is 4. The busy share is spread over the threads: 600 ms of 2 *
    // 2000 ms is 15 percent.
    const struct {
        const char *key;
        double want;
    } rows[] = {
        {"sec", 2},       {"read", 4},          {"readMsAvg", 2.5}, {"readMbps", 4}, {"frameMbps", 8},
        {"shown", 2},     {"uploadMsAvg", 1.5}, {"late", 1},        {"missed", 5},   {"decoded", 4},
        {"decodeMsAvg", 1.5}, {"dropped", 7},   {"dropLate", 8},    {"busyPct", 15}, {"vxBad", 1},
        {"vxSubst", 2},   {"vxErr", 3},
    };
    std::vector<const char *> keys;
    for (const auto &row : rows)
        keys.push_back(row.key);
    const std::vector<double> got = numbers(r, keys);
    ASSERT_EQ(got.size(), keys.size()) << r;
    for (size_t i = 0; i < keys.size(); i++)
        EXPECT_EQ(got[i], rows[i].want) << keys[i] << " in " << r;

    // Two reports in a row on the real clock: the second is all zero.
    e->clock = vx_clock_ms;
    // This interval began on the test clock, so its length means nothing; only the next report is
    // checked.
    report(e);
    const std::string second = report(e);
    EXPECT_EQ(numbers(second, {"read", "shown", "late", "missed", "dropped", "dropLate", "decoded", "vxErr"}),
              std::vector<double>(8, 0.0))
        << second;
    EXPECT_LT(std::stod(value(second, "sec")), 0.05) << second;

    // A clock that stands still: rates and shares are 0, the report valid.
    use_test_clock(e, 5000);
    // Starts an interval at 5000 that also ends there, so every rate would divide by zero.
    report(e);
    {
        std::lock_guard<std::mutex> lock(e->stateLock);
        e->stats.readBytes = 1e6;
        e->stats.busyMs = 100;
    }
    const std::string still = report(e);
    EXPECT_EQ(std::stod(value(still, "readMbps")), 0) << still;
    EXPECT_EQ(std::stod(value(still, "busyPct")), 0) << still;
    EXPECT_EQ(still.find("nan"), std::string::npos);
    EXPECT_EQ(still.find("inf"), std::string::npos);
}

TEST(stand_stats, NoWorkers)
{
    if (!have_jq())
        GTEST_SKIP() << "jq is not installed";
    // No threads are planned, so the busy share has no workers to divide by although a full second
    // passes.
    Engine en(srctest::coded_spec(10));
    StandEngine *e = en.e;
    use_test_clock(e, 1000);
    report(e);
    {
        std::lock_guard<std::mutex> lock(e->stateLock);
        e->stats.busyMs = 400;
    }
    g_now = 2000;
    const std::string r = report(e);
    EXPECT_EQ(std::stod(value(r, "busyPct")), 0) << r;
    EXPECT_EQ(std::stod(value(r, "threads")), 0) << r;
}

// The log line as "tune": quote, backslash and control bytes escaped; a
// line of 399 quotes stays within 504 escaped bytes; whole characters only.
TEST(stand_stats, TuneEscaped)
{
    if (!have_jq())
        GTEST_SKIP() << "jq is not installed";
    Engine en(srctest::coded_spec(10));
    StandEngine *e = en.e;
    std::string quotes(399, '"');
    std::string mixed(251, '"');
    // 251 escaped quotes take 502 bytes and the "a" makes 503. One byte is left of 504, too few
    // for a two-byte character, so the text ends after the "a".
    mixed += "a\u00e9\u00e9";  // the limit falls on the second byte of one
    // raw is the expected escaped text, left empty where it is not compared from the table;
    // decoded is what jq must read back.
    const struct {
        std::string line, raw, decoded;
    } rows[] = {
        {"say \"hi\"\tnow\\", "say \\\"hi\\\"\\u0009now\\\\", "say \"hi\"\tnow\\"},
        {"\x01\x1f\x7f", "\\u0001\\u001f\x7f", "\x01\x1f\x7f"},
        {quotes, "", std::string(252, '"')},
        {mixed, "", std::string(251, '"') + "a"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.line.substr(0, 20));
        {
            std::lock_guard<std::mutex> lock(e->stateLock);
            // Passed through "%s" so that the line is never taken as a format.
            stand_log(e, "%s", row.line.c_str());
        }
        const std::string r = report(e);
        EXPECT_EQ(jq(r, ".tune"), row.decoded) << r;
        // Skips the 8 characters of "tune":" and drops the closing quote and brace, which works
        // only while tune is the last key.
        const size_t at = r.find("\"tune\":\"") + 8;
        const std::string raw = r.substr(at, r.size() - at - 2);
        EXPECT_LE(raw.size(), 504u);
        if (row.line == quotes) {
            // Two bytes per quote, so 504 bytes hold 252 of the 399.
            std::string want;
            for (int i = 0; i < 252; i++)
                want += "\\\"";
            EXPECT_EQ(raw, want);
        } else if (!row.raw.empty()) {
            EXPECT_EQ(raw, row.raw);
        }
    }
}

// The report fits 2048 bytes; a short buffer gets a NUL-terminated prefix
// and the result is still the full length.
TEST(stand_stats, LengthAndShortBuffer)
{
    Engine en(srctest::coded_spec(10));
    StandEngine *e = en.e;
    use_test_clock(e, 1000);
    {
        std::lock_guard<std::mutex> lock(e->stateLock);
        stand_log(e, "%s", std::string(399, '\x01').c_str());  // the longest escape
        e->stats.read = 2147483647;
        e->stats.readMs = 1e12;
        e->stats.readBytes = 1e15;
        e->stats.busyMs = 1e12;
    }
    // Checks that the huge counters fit, then leaves them cleared. With the clock standing still,
    // the calls below all write the same text and can be compared.
    report(e);
    char full[2048];
    const int n = stand_engine_stats_json(e, full, sizeof full);
    EXPECT_EQ((size_t)n, strlen(full));
    EXPECT_LT(n, 2048);
    char small[100];
    // Filled with x so that the NUL at index 99 can only come from the call.
    memset(small, 'x', sizeof small);
    EXPECT_EQ(stand_engine_stats_json(e, small, sizeof small), n);
    EXPECT_EQ(strlen(small), 99u);
    EXPECT_EQ(std::string(small), std::string(full, 99));
    EXPECT_EQ(stand_engine_stats_json(e, nullptr, 0), n);
}

// Numbers are written with a decimal point whatever the locale.
TEST(stand_stats, DecimalCommaLocale)
{
    Engine en(srctest::coded_spec(10));
    StandEngine *e = en.e;
    use_test_clock(e, 1000);
    report(e);
    {
        std::lock_guard<std::mutex> lock(e->stateLock);
        e->stats.read = 2;
        e->stats.readMs = 5;
        stand_log(e, "%.1f ms", 2.5);
    }
    g_now = 2500;
    // Copied into a string, because a later setlocale call may overwrite the text behind the
    // returned pointer.
    const std::string saved = setlocale(LC_ALL, nullptr);
    // On failure setlocale leaves the locale unchanged, so the skip has nothing to restore.
    if (!setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/install-deps generates it)";
    {
        std::lock_guard<std::mutex> lock(e->stateLock);
        // The line is formatted when it is logged, so it has to be logged again under the comma
        // locale to test that path.
        stand_log(e, "%.1f ms", 2.5);
    }
    const std::string r = report(e);
    // The locale belongs to the whole process, so it is put back before the checks.
    setlocale(LC_ALL, saved.c_str());
    // 2500 - 1000 ms is 1.500 s, and 5 ms over 2 reads is 2.50.
    EXPECT_NE(r.find("\"sec\":1.500,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"readMsAvg\":2.50,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"tune\":\"2.5 ms\""), std::string::npos) << r;
}
