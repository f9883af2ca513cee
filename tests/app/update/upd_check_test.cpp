// The update check and the JSON POST against the local HTTPS stub: answers by
// status, the request as sent, the size limit, and the argument rules that
// refuse a call before any request.
#include <gtest/gtest.h>
#include <limits.h>

#include <string>

#include "app/update/upd_client.h"
#include "tests/app/update/upd_stub.h"

namespace {

TEST(app_upd, ErrorTexts)
{
    // Any code without a text of its own falls back to the one for -12, whether it is positive,
    // lies in a gap such as -3 or -13, or is past the end. INT_MIN is included because negating
    // it, for instance to index a table, would overflow an int.
    struct Row {
        int code;
        const char *text;
    } rows[] = {
        {0, "ok"},
        {-1, "no connection to the server"},
        {-2, "unexpected server response"},
        {-11, "too many requests, try again later"},
        {-12, "invalid argument"},
        {-14, "could not write the update file"},
        {-15, "cancelled"},
        // Codes without a row of their own.
        {5, "invalid argument"},
        {1, "invalid argument"},
        {-3, "invalid argument"},
        {-13, "invalid argument"},
        {-16, "invalid argument"},
        {INT_MIN, "invalid argument"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        // Compares the characters, not the pointers, so the function is free to return any string
        // with this content.
        EXPECT_STREQ(upd_error_text(r.code), r.text);
    }
}

TEST(app_upd, CheckAnswersByStatus)
{
    UpdStub stub;
    ASSERT_TRUE(stub.ok());
    stub.point_client();
    struct Row {
        const char *name;
        const char *route;   // the answer to the check's path
        int rc;
        // Counts bytes, not characters: the first row's text has 31 characters, but the e with an
        // accent takes two bytes in UTF-8, which makes 32. The limit is 262144 bytes, or 256 KiB:
        // a body of exactly that size is handed over, and one byte more fails the whole call
        // instead of being cut.
        long bytes;          // the body handed over (-1: none)
        const char *text;    // what it says (null: as served)
    } rows[] = {
        {"200", R"({"status": 200, "body": "{\"version\":\"0.8.0\",\"notes\":\"\u00e9\"}"})", 0, 32,
         "{\"version\":\"0.8.0\",\"notes\":\"\xc3\xa9\"}"},
        {"200 empty", R"({"status": 200, "body": ""})", 0, 0, ""},
        {"200 at the limit", R"({"status": 200, "size": 262144, "seed": 3})", 0, 262144, nullptr},
        {"200 one byte over", R"({"status": 200, "size": 262145, "seed": 4})", -1, -1, nullptr},
        {"429", R"({"status": 429, "body": "slow down"})", -11, -1, nullptr},
        {"500", R"({"status": 500, "body": "oops"})", -2, -1, nullptr},
        {"404", R"({"status": 404, "body": "gone"})", -2, -1, nullptr},
        {"301", R"({"status": 301, "location": "/v2/desktop/update"})", -2, -1, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        stub.routes(std::string(R"({"/v1/desktop/update": )") + r.route + "}");
        // No row expects these starting values, so outputs that the call did not write can be told
        // from real results.
        char *body = (char *)"untouched";
        size_t size = 99;
        EXPECT_EQ(upd_check("converter", "0.7.0", &body, &size), r.rc);
        // The bytes the stub really served are passed along for the row without a text, whose
        // generated body is too long to write out here.
        upd_expect_body(body, size, r.bytes, r.text, stub.served("/v1/desktop/update"));
    }
    // A redirect is not followed.
    EXPECT_EQ(stub.jq("select(.path == \"/v2/desktop/update\")"), "");
}

TEST(app_upd, CheckRequestAsSent)
{
    UpdStub stub;
    ASSERT_TRUE(stub.ok());
    stub.point_client();
    stub.routes(R"({"/v1/desktop/update": {"status": 200, "body": "{}"}})");
    char *body = nullptr;
    size_t size = 0;
    ASSERT_EQ(upd_check("converter", "0.7.0", &body, &size), 0);
    // A body that was handed over belongs to the caller and is released with upd_free.
    upd_free(body);
    // Exactly one request is required first, because the jq checks that follow each expect the
    // output of a single one.
    ASSERT_EQ(stub.requests().size(), 1u);
    EXPECT_EQ(stub.jq("[.method, .path, .headers[\"content-type\"]]"),
              R"(["POST","/v1/desktop/update","application/json"])");
    // The comparison is textual, so the order of the keys and the absence of further fields are
    // checked as well.
    EXPECT_EQ(stub.jq(".json"), R"({"product":"converter","version":"0.7.0"})");
    // jq prints null for a key that does not exist, so this asks that no Expect header was sent at
    // all.
    EXPECT_EQ(stub.jq(".headers[\"expect\"]"), "null");
    // Only the presence of a non-empty value is checked, so the text of the header can change
    // without breaking the test.
    EXPECT_EQ(stub.jq(".headers[\"user-agent\"] | length > 0"), "true");
}

TEST(app_upd, PostHandsOverEveryStatus)
{
    UpdStub stub;
    ASSERT_TRUE(stub.ok());
    stub.point_client();
    stub.routes(R"({"/v1/desktop/update": {"status": 503, "body": "busy"}, "/x": {"body": "x"}})");
    int status = 0;
    char *resp = nullptr;
    size_t size = 0;
    // A return of 0 means that an answer arrived, whatever its status. This differs from
    // upd_check, which turns statuses such as 500 into error codes and hands over no body.
    ASSERT_EQ(https_post_json("/v1/desktop/update", "{}", &status, &resp, &size), 0);
    EXPECT_EQ(status, 503);
    ASSERT_NE(resp, nullptr);
    // Built from the reported size, so the check does not depend on a terminating zero.
    EXPECT_EQ(std::string(resp, size), "busy");
    upd_free(resp);
    // A path without an answer: 404 is an answer too.
    ASSERT_EQ(https_post_json("/nothing", "{}", &status, &resp, &size), 0);
    EXPECT_EQ(status, 404);
    // The body of a 404 answer is released in the same way as that of any other.
    upd_free(resp);
}

// Every call here is refused before it reaches the network.
TEST(app_upd, ArgumentRulesMakeNoRequest)
{
    UpdStub stub;
    ASSERT_TRUE(stub.ok());
    stub.point_client();
    stub.routes(R"({"/v1/desktop/update": {"body": "{}"}, "/f": {"body": "f"}})");
    // These lie on both sides of the limit for a product, 32 bytes. The 33-byte values must be
    // refused, while p32 is sent at the end of the test.
    const std::string p33(33, 'a'), p32(32, 'a'), v33(33, '1');
    char *body = nullptr;
    size_t size = 0;
    int status = 0;
    struct Check {
        const char *name;
        const char *product, *version;
        // Pass a null pointer for the output in question while the other arguments stay valid, so
        // the refusal can only come from that pointer.
        bool null_body, null_size;
    } checks[] = {
        {"letter in version", "converter", "0.7a", false, false},
        {"dash in version", "converter", "0.7-1", false, false},
        {"product of 33 bytes", p33.c_str(), "0.7.0", false, false},
        {"version of 33 bytes", "converter", v33.c_str(), false, false},
        {"quote in product", "conv\"erter", "0.7.0", false, false},
        {"upper case product", "Converter", "0.7.0", false, false},
        {"space in product", "con verter", "0.7.0", false, false},
        {"null product", nullptr, "0.7.0", false, false},
        {"null version", "converter", nullptr, false, false},
        {"null body", "converter", "0.7.0", true, false},
        {"null size", "converter", "0.7.0", false, true},
    };
    for (const Check &c : checks) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(upd_check(c.product, c.version, c.null_body ? nullptr : &body, c.null_size ? nullptr : &size), -12);
    }
    // An acceptable URL for the checks below in which another argument is the reason for the
    // refusal.
    const std::string f = stub.url("/f");
    const std::string fetch_urls[] = {
        "http://127.0.0.1:" + std::to_string(stub.port()) + "/f",
        stub.url("/f@x"),
        "https://user@127.0.0.1:" + std::to_string(stub.port()) + "/f",
        stub.url("/f x"),
        stub.url("/f\"x"),
        stub.url("/f#x"),
        stub.url("/f\\x"),
        stub.url("/f\tx"),
        "ftp://127.0.0.1/f",
        "HTTPS://127.0.0.1/f",
        "",
        // Over the sizes a URL, its host and its path may have, or not UTF-8.
        stub.url("/" + std::string(1100, 'a')),
        stub.url("/f?" + std::string(1020, 'a')),
        "https://" + std::string(300, 'a') + ".example/f",
        stub.url("/f\xff"),
        stub.url("/f\xc0\xaf"),
    };
    for (const std::string &u : fetch_urls) {
        SCOPED_TRACE(u);
        EXPECT_EQ(upd_fetch(u.c_str(), &body, &size), -12);
        // body was null before the loop, so this shows that a refused call leaves no buffer behind
        // for the caller to release.
        EXPECT_EQ(body, nullptr);
    }
    EXPECT_EQ(upd_fetch(nullptr, &body, &size), -12);
    EXPECT_EQ(upd_fetch(f.c_str(), nullptr, &size), -12);
    EXPECT_EQ(upd_fetch(f.c_str(), &body, nullptr), -12);

    vxtest::TempDir tmp;
    const std::string out = tmp.file("setup.bin");
    const std::string pre = stub.prefix();
    // Drops the closing slash of the stub's prefix. The URL still begins with this text, so a
    // plain comparison of the beginning would accept it.
    const std::string no_slash = pre.substr(0, pre.size() - 1);
    struct Download {
        const char *name;
        std::string url, prefix;
        bool null_prefix;
        long long expected;
    } downloads[] = {
        {"the maker's site by default", f, "", true, 10},
        {"another host", "https://localhost:" + std::to_string(stub.port()) + "/f", pre, false, 10},
        {"prefix without a slash", f, no_slash, false, 10},
        {"prefix of a longer host", f, "https://127.0.0", false, 10},
        {"prefix ending inside a name", stub.url("/dlx/f"), stub.url("/dl"), false, 10},
        {"prefix without a host", f, "https:///", false, 10},
        {"prefix not https", "http://127.0.0.1/f", "http://127.0.0.1/", false, 10},
        {"at sign", stub.url("/f@x"), pre, false, 10},
        {"space", stub.url("/f x"), pre, false, 10},
        {"quote", stub.url("/f\"x"), pre, false, 10},
        {"hash", stub.url("/f#x"), pre, false, 10},
        {"backslash", stub.url("/f\\x"), pre, false, 10},
        {"line feed", stub.url("/f\nx"), pre, false, 10},
        {"expected 0", f, pre, false, 0},
        {"expected negative", f, pre, false, -5},
    };
    for (const Download &d : downloads) {
        SCOPED_TRACE(d.name);
        // A null prefix selects the built-in default, which does not cover the stub's address, so
        // that row is refused as well.
        EXPECT_EQ(upd_download(d.url.c_str(), d.null_prefix ? nullptr : d.prefix.c_str(), d.expected, out.c_str(),
                               nullptr, nullptr),
                  -12);
        // Refusal has to come before the output is opened: not even an empty file may be left.
        EXPECT_FALSE(upd_exists(out));
    }
    EXPECT_EQ(upd_download(nullptr, pre.c_str(), 10, out.c_str(), nullptr, nullptr), -12);
    EXPECT_EQ(upd_download(f.c_str(), pre.c_str(), 10, nullptr, nullptr, nullptr), -12);

    struct Post {
        const char *name;
        const char *path, *body;
    } posts[] = {
        {"null path", nullptr, "{}"},
        {"null body", "/v1/desktop/update", nullptr},
        {"relative path", "v1/desktop/update", "{}"},
        {"space in path", "/v1/desk top", "{}"},
        {"hash in path", "/v1#x", "{}"},
        {"empty path", "", "{}"},
    };
    for (const Post &p : posts) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(https_post_json(p.path, p.body, &status, &body, &size), -12);
    }
    // The slash makes this 513 bytes long, and that alone is the reason for the refusal, as the
    // body and the outputs are valid.
    const std::string long_path = "/" + std::string(512, 'a');
    EXPECT_EQ(https_post_json(long_path.c_str(), "{}", &status, &body, &size), -12);
    // Covers the whole test up to here: checks, fetches, downloads and posts together must not
    // have produced a single request.
    EXPECT_EQ(stub.requests().size(), 0u);

    // The longest values still go out.
    ASSERT_EQ(upd_check(p32.c_str(), "0.7.0", &body, &size), 0);
    upd_free(body);
    // The accepted call is counted, which also proves that the stub was reachable and that the
    // zero above was not due to a dead connection.
    EXPECT_EQ(stub.requests().size(), 1u);
}

} // namespace
