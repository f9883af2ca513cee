// Transport failures of the update client: nobody listening, a server whose
// certificate the client does not trust, servers that stall after their
// headers or drip their answers; and the test hooks staying out of the client
// library.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "app/update/upd_client.h"
#include "app/update/upd_testhooks.h"
#include "tests/app/update/upd_stub.h"

namespace {

double now_s()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

// A port on 127.0.0.1 that nobody listens on.
int closed_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, (struct sockaddr *)&a, sizeof a) != 0 || getsockname(s, (struct sockaddr *)&a, &len) != 0) {
        if (s >= 0) close(s);
        return 0;
    }
    close(s);
    return ntohs(a.sin_port);
}

TEST(app_upd_transport, NobodyListening)
{
    vxtest::TempDir tmp;
    int port = closed_port();
    ASSERT_GT(port, 0);
    upd_test_set_server("127.0.0.1", port, nullptr);
    const std::string base = "https://127.0.0.1:" + std::to_string(port) + "/";
    char *body = nullptr;
    size_t size = 0;
    double t0 = now_s();
    EXPECT_EQ(upd_check("converter", "0.7.0", &body, &size), -1);
    EXPECT_EQ(body, nullptr);
    EXPECT_EQ(upd_fetch((base + "doc").c_str(), &body, &size), -1);
    EXPECT_EQ(upd_download((base + "setup.bin").c_str(), base.c_str(), 100, tmp.file("setup.bin").c_str(), nullptr,
                           nullptr),
              -1);
    EXPECT_LT(now_s() - t0, 12.0);
    EXPECT_FALSE(upd_exists(tmp.file("setup.bin")));
}

TEST(app_upd_transport, CertificateFromAnotherAuthority)
{
    UpdStub stub(true);
    ASSERT_TRUE(stub.ok());
    stub.point_client();
    stub.routes(R"({"/v1/desktop/update": {"body": "{}"}, "/f": {"size": 1000}})");
    vxtest::TempDir tmp;
    char *body = nullptr;
    size_t size = 0;
    EXPECT_EQ(upd_check("converter", "0.7.0", &body, &size), -1);
    EXPECT_EQ(upd_fetch(stub.url("/f").c_str(), &body, &size), -1);
    EXPECT_EQ(upd_download(stub.url("/f").c_str(), stub.prefix().c_str(), 1000, tmp.file("setup.bin").c_str(), nullptr,
                           nullptr),
              -1);
    EXPECT_FALSE(upd_exists(tmp.file("setup.bin")));
    // The refused handshakes never got as far as a request.
    EXPECT_EQ(stub.requests().size(), 0u);
}

// The check gives up after its stall limit of 15 s.
TEST(app_upd_transport, StalledCheck)
{
    UpdStub stub;
    ASSERT_TRUE(stub.ok());
    stub.point_client();
    stub.routes(R"({"/v1/desktop/update": {"body": "{\"a\":1}", "stall": 120}})");
    char *body = nullptr;
    size_t size = 0;
    double t0 = now_s();
    EXPECT_EQ(upd_check("converter", "0.7.0", &body, &size), -1);
    double t = now_s() - t0;
    EXPECT_GE(t, 14.0);
    EXPECT_LT(t, 60.0);
    EXPECT_EQ(body, nullptr);
}

// A download gives up after its stall limit of 30 s, and leaves no file.
TEST(app_upd_transport, StalledDownload)
{
    UpdStub stub;
    ASSERT_TRUE(stub.ok());
    stub.point_client();
    stub.routes(R"({"/setup.bin": {"size": 5000, "stall": 120}})");
    vxtest::TempDir tmp;
    double t0 = now_s();
    EXPECT_EQ(upd_download(stub.url("/setup.bin").c_str(), stub.prefix().c_str(), 5000, tmp.file("setup.bin").c_str(),
                           nullptr, nullptr),
              -1);
    double t = now_s() - t0;
    EXPECT_GE(t, 29.0);
    EXPECT_LT(t, 90.0);
    EXPECT_FALSE(upd_exists(tmp.file("setup.bin")));
}

// Answers that drip (2 bytes a second, above the stall limit) and would take
// longer than the transfer's whole allowance: 35 s for the check, 80 s for a
// document. Before, each ran to its end (the check's 100 bytes in 50 s, the
// document's 200 in 100 s; a 256 KiB signature file in some 36 hours, in a
// stage of the update dialog that the user cannot leave).
TEST(app_upd_transport, DrippingAnswersEnd)
{
    UpdStub stub;
    ASSERT_TRUE(stub.ok());
    stub.point_client();
    stub.routes(std::string(R"({"/v1/desktop/update": {"body": ")") + std::string(100, 'c') +
                R"(", "pace": [1, 0.5]}, "/setup.run.sig": {"body": ")" + std::string(200, 's') +
                R"(", "pace": [1, 0.5]}})");
    char *check_body = nullptr, *doc = nullptr;
    size_t check_size = 0, doc_size = 0;
    int check_rc = 99;
    std::thread check([&] { check_rc = upd_check("converter", "0.7.0", &check_body, &check_size); });
    EXPECT_EQ(upd_fetch(stub.url("/setup.run.sig").c_str(), &doc, &doc_size), -1);
    check.join();
    EXPECT_EQ(check_rc, -1);
    EXPECT_EQ(check_body, nullptr);
    EXPECT_EQ(doc, nullptr);
    upd_free(check_body);
    upd_free(doc);
}

// The application links the client library; the hook that moves the service
// and its trust lives only in the tests' library.
TEST(app_upd_transport, HooksStayOutOfTheClientLibrary)
{
    std::string client, hooks;
    ASSERT_EQ(vxtest::run(std::string("nm -C '") + UPD_CLIENT_LIB + "'", &client), 0);
    ASSERT_EQ(vxtest::run(std::string("nm -C '") + UPD_HOOKS_LIB + "'", &hooks), 0);
    EXPECT_NE(client.find("upd_download("), std::string::npos);
    EXPECT_EQ(client.find("upd_test_set_server"), std::string::npos);
    EXPECT_NE(hooks.find("T upd_test_set_server("), std::string::npos);
    // Nor does the client read the environment itself (libcurl's proxy
    // variables aside).
    EXPECT_EQ(client.find("U getenv"), std::string::npos);
}

} // namespace
