// Fetches into memory and downloads into files against the local HTTPS stub:
// sizes at and around the limits, statuses, redirects, endless and cut
// bodies, cancelling, full disks, and memory that stays flat.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "app/update/upd_client.h"
#include "tests/app/update/upd_stub.h"

namespace {

TEST(app_upd, FetchIntoMemory)
{
    UpdStub stub;
    ASSERT_TRUE(stub.ok());
    stub.point_client();
    stub.routes(R"({
        "/text": {"body": "{\"installer\":\"setup.exe\"}"},
        "/empty": {"body": ""},
        "/limit": {"size": 262144, "seed": 7},
        "/over": {"size": 262145, "seed": 8},
        "/missing": {"status": 404, "body": "no"},
        "/error": {"status": 500, "body": "no"},
        "/moved": {"status": 302, "location": "/text"},
        "/endless": {"endless": true}
    })");
    struct Row {
        const char *path;
        int rc;
        long bytes;        // -1: no buffer
        const char *text;  // what it says (null: as served)
    } rows[] = {
        {"/text", 0, 25, "{\"installer\":\"setup.exe\"}"},
        {"/empty", 0, 0, ""},
        {"/limit", 0, 262144, nullptr},
        {"/over", -2, -1, nullptr},
        {"/missing", -2, -1, nullptr},
        {"/error", -2, -1, nullptr},
        {"/moved", -2, -1, nullptr},
        {"/endless", -2, -1, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.path);
        char *buf = (char *)"untouched";
        size_t size = 99;
        EXPECT_EQ(upd_fetch(stub.url(r.path).c_str(), &buf, &size), r.rc);
        upd_expect_body(buf, size, r.bytes, r.text, stub.served(r.path));
    }
    // The redirect was not followed: /text was asked for once, by its own row.
    EXPECT_EQ(stub.jq("select(.path == \"/text\") | .method"), "\"GET\"");
    // A URL of exactly 1,024 characters (two of them one UTF-16 unit each in
    // two UTF-8 bytes) still goes out.
    std::string longest = stub.url("/text?q=\xc3\xa9\xc3\xa9");
    longest += std::string(1024 - (longest.size() - 2), 'a');
    char *buf = nullptr;
    size_t size = 0;
    ASSERT_EQ(upd_fetch(longest.c_str(), &buf, &size), 0);
    upd_free(buf);
    EXPECT_EQ(upd_fetch((longest + "a").c_str(), &buf, &size), -12);
    EXPECT_EQ(stub.jq("select(.path == \"/moved\") | .headers[\"user-agent\"]"), "\"orvistudio-update/1\"");
}

struct Cancel {
    int at_call;  // cancel on this call (0: never)
    int calls = 0;
    long long last = 0;
};

int cancel_progress(int64_t done, int64_t expected, void *user)
{
    Cancel *c = (Cancel *)user;
    c->calls++;
    c->last = done;
    return c->calls == c->at_call ? 1 : 0;
}

TEST(app_upd_download, SizesStatusesAndCancel)
{
    UpdStub stub;
    ASSERT_TRUE(stub.ok());
    stub.point_client();
    // N spans two chunks and a part of a third.
    const long long N = 600000;
    stub.routes(R"({
        "/exact": {"size": 600000, "seed": 1},
        "/small": {"size": 1000, "seed": 2},
        "/longer": {"size": 600001, "seed": 3},
        "/shorter": {"size": 599999, "seed": 4},
        "/cut": {"size": 600000, "seed": 5, "close_after": 300000},
        "/missing": {"status": 404, "body": "no"},
        "/moved": {"status": 301, "location": "/exact"},
        "/endless": {"endless": true},
        "/pause": {"size": 600000, "seed": 6, "pace": [1000, 120]}
    })");
    vxtest::TempDir tmp;
    struct Row {
        const char *name, *path;
        long long expected;
        int cancel_at;
        int rc;
        int calls;  // progress calls (-1: not checked)
    } rows[] = {
        {"exact size", "/exact", N, 0, 0, 3},
        {"small file", "/small", 1000, 0, 0, 1},
        {"one byte more", "/longer", N, 0, -2, -1},
        {"one byte less", "/shorter", N, 0, -2, -1},
        {"server closes early", "/cut", N, 0, -1, -1},
        {"status 404", "/missing", N, 0, -2, 0},
        {"redirect", "/moved", N, 0, -2, 0},
        {"endless body", "/endless", N, 0, -2, -1},
        {"cancel at the first chunk", "/exact", N, 1, -15, 1},
        {"cancel at the last chunk", "/exact", N, 3, -15, 3},
        // 1000 bytes, then a pause of two minutes: the bytes reach the file
        // and the progress within a second or so, and the cancel ends the
        // transfer. Before, they waited for a whole chunk, no progress came,
        // and the cancel went unseen until the stall limit (-1 after 30 s);
        // a server dripping a few bytes a second kept it going for hours.
        {"cancel while the server pauses", "/pause", N, 1, -15, 1},
        // The same pause, the cancel coming after those bytes were reported
        // (a user who sees the progress stand still): the progress is asked
        // again while nothing comes. Before, it was asked only when bytes had
        // come, so the cancel went unseen until the stall limit (-1, 1 call).
        {"cancel after the pause began", "/pause", N, 2, -15, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string out = tmp.file("setup.bin");
        // Whatever was there before is replaced, or gone after a failure.
        ASSERT_TRUE(vxtest::write_file(out, "old", 3));
        Cancel c{r.cancel_at};
        EXPECT_EQ(upd_download(stub.url(r.path).c_str(), stub.prefix().c_str(), r.expected, out.c_str(), cancel_progress, &c),
                  r.rc);
        if (r.calls >= 0) {
            EXPECT_EQ(c.calls, r.calls);
        }
        if (r.rc != 0) {
            EXPECT_FALSE(upd_exists(out));
            continue;
        }
        EXPECT_EQ(c.last, r.expected);
        EXPECT_EQ(upd_sha256(out), upd_sha256(stub.served(r.path)));
        unlink(out.c_str());
    }
    // A new installer file is the user's alone.
    const std::string fresh = tmp.file("fresh.bin");
    ASSERT_EQ(upd_download(stub.url("/small").c_str(), stub.prefix().c_str(), 1000, fresh.c_str(), nullptr, nullptr), 0);
    std::string mode;
    vxtest::run("stat -c %a '" + fresh + "'", &mode);
    EXPECT_EQ(mode, "600\n");
    unlink(fresh.c_str());
    std::string left;
    vxtest::run("ls -A '" + tmp.path() + "'", &left);
    EXPECT_EQ(left, "");
}

TEST(app_upd_download, TargetFolderMissing)
{
    UpdStub stub;
    ASSERT_TRUE(stub.ok());
    stub.point_client();
    stub.routes(R"({"/exact": {"size": 1000, "seed": 1}})");
    vxtest::TempDir tmp;
    EXPECT_EQ(upd_download(stub.url("/exact").c_str(), stub.prefix().c_str(), 1000, tmp.file("no/setup.bin").c_str(),
                           nullptr, nullptr),
              -14);
    EXPECT_EQ(stub.requests().size(), 0u);
}

// The progress of a download that a newer one overtakes: it says that it
// waits (1), waits until told (2), then cancels.
int wait_then_cancel(int64_t, int64_t, void *user)
{
    auto *state = (std::atomic<int> *)user;
    state->store(1);
    while (state->load() != 2) usleep(1000);
    return 1;
}

// A download cancelled late, after a newer one to the same path has
// finished, removes its own file only: the newer one stays whole.
TEST(app_upd_download, LateCancelLeavesTheNewerFile)
{
    UpdStub stub;
    ASSERT_TRUE(stub.ok());
    stub.point_client();
    stub.routes(R"({"/old": {"size": 600000, "seed": 11}, "/new": {"size": 1000, "seed": 12}})");
    vxtest::TempDir tmp;
    const std::string out = tmp.file("setup.bin");
    std::atomic<int> state{0};
    int old_rc = 0;
    std::thread old([&] {
        old_rc = upd_download(stub.url("/old").c_str(), stub.prefix().c_str(), 600000, out.c_str(), wait_then_cancel,
                              &state);
    });
    for (int i = 0; i < 60000 && state.load() != 1; i++) usleep(1000);
    EXPECT_EQ(state.load(), 1);
    EXPECT_EQ(upd_download(stub.url("/new").c_str(), stub.prefix().c_str(), 1000, out.c_str(), nullptr, nullptr), 0);
    state.store(2);
    old.join();
    EXPECT_EQ(old_rc, -15);
    EXPECT_EQ(upd_sha256(out), upd_sha256(stub.served("/new")));
    unlink(out.c_str());
    std::string left;
    vxtest::run("ls -A '" + tmp.path() + "'", &left);
    EXPECT_EQ(left, "");
}

// Runs upd_get_child and reads its line.
struct ChildRun {
    int rc = 99;
    long calls = 0;
    int rising = 0;
    long long last = 0;
    int expected_ok = 0;
    long rss_start_kb = 0, rss_peak_kb = 0;
};

ChildRun run_child(const UpdStub &stub, const std::string &path, long long expected, const std::string &out,
                   const char *fsize_limit)
{
    ChildRun r;
    // Under AddressSanitizer freed blocks wait in a quarantine of up to 256
    // MiB, which would count as the client's memory; the child keeps none.
    const char *asan = getenv("ASAN_OPTIONS");
    std::string cmd = "ASAN_OPTIONS='" + std::string(asan ? asan : "") + ":quarantine_size_mb=0' '" + vxtest::bin("upd_get_child") + "' '" + stub.ca() + "' '" + stub.url(path) + "' '" +
                      stub.prefix() + "' " + std::to_string(expected) + " '" + out + "'";
    if (fsize_limit) cmd += std::string(" ") + fsize_limit;
    std::string line;
    if (vxtest::run(cmd, &line) != 0) return r;
    sscanf(line.c_str(), "%d %ld %d %lld %d %ld %ld", &r.rc, &r.calls, &r.rising, &r.last, &r.expected_ok,
           &r.rss_start_kb, &r.rss_peak_kb);
    return r;
}

TEST(app_upd_download, LargeDownloadStreamsThroughOneBuffer)
{
    UpdStub stub;
    ASSERT_TRUE(stub.ok());
    const long long N = 40ll << 20;
    stub.routes(R"({"/big": {"size": 41943040, "seed": 9}})");
    vxtest::TempDir tmp;
    ChildRun r = run_child(stub, "/big", N, tmp.file("big.bin"), nullptr);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.calls, N / (long long)UPD_CHUNK_BYTES);
    EXPECT_EQ(r.rising, 1);
    EXPECT_EQ(r.last, N);
    EXPECT_EQ(r.expected_ok, 1);
    EXPECT_GT(r.rss_start_kb, 0);
    EXPECT_LT(r.rss_peak_kb - r.rss_start_kb, 16 * 1024) << "peak " << r.rss_peak_kb << " KiB, start " << r.rss_start_kb;
    printf("peak resident size %ld KiB, %ld KiB above the start\n", r.rss_peak_kb, r.rss_peak_kb - r.rss_start_kb);
    EXPECT_EQ(upd_sha256(tmp.file("big.bin")), upd_sha256(stub.served("/big")));
}

long peak_kb()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Answers followed by trailer lines without end (a chunked body, then header
// lines after its last chunk). libcurl keeps every header line until the
// transfer ends and bounds trailers by nothing: before, each call grew until
// its stall limit, the check by some 900 MB against this stub and the
// download by some 1.2 GB, and the fetch and the download then gave "no
// connection" (-1). The header lines of an answer now stop at 256 KiB.
TEST(app_upd, EndlessTrailersEnd)
{
    UpdStub stub;
    ASSERT_TRUE(stub.ok());
    stub.point_client();
    stub.routes(R"({
        "/v1/desktop/update": {"body": "{}", "trailers": true},
        "/doc": {"body": "doc", "trailers": true},
        "/setup.run": {"size": 1000, "seed": 13, "trailers": true}
    })");
    // The check first, while this process's peak is still small.
    const long before = peak_kb();
    char *buf = nullptr;
    size_t size = 0;
    EXPECT_EQ(upd_check("converter", "0.7.0", &buf, &size), -1);
    EXPECT_EQ(buf, nullptr);
    EXPECT_LT(peak_kb() - before, 64 * 1024) << "peak " << peak_kb() << " KiB, before " << before;
    EXPECT_EQ(upd_fetch(stub.url("/doc").c_str(), &buf, &size), -2);
    EXPECT_EQ(buf, nullptr);
    vxtest::TempDir tmp;
    ChildRun r = run_child(stub, "/setup.run", 1000, tmp.file("setup.run"), nullptr);
    EXPECT_EQ(r.rc, -2);
    EXPECT_LT(r.rss_peak_kb - r.rss_start_kb, 16 * 1024) << "peak " << r.rss_peak_kb << " KiB, start " << r.rss_start_kb;
    EXPECT_FALSE(upd_exists(tmp.file("setup.run")));
}

TEST(app_upd_download, FullDiskRemovesTheFile)
{
    UpdStub stub;
    ASSERT_TRUE(stub.ok());
    stub.routes(R"({"/big": {"size": 3000000, "seed": 10}})");
    vxtest::TempDir tmp;
    // The file may grow to 1 MiB only.
    ChildRun r = run_child(stub, "/big", 3000000, tmp.file("big.bin"), "1048576");
    EXPECT_EQ(r.rc, -14);
    EXPECT_FALSE(upd_exists(tmp.file("big.bin")));
}

} // namespace
