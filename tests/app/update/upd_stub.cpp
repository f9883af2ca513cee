// The stub's life and the helpers of the update client's tests.
#include "tests/app/update/upd_stub.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string.h>

#include <string>

#include "app/update/upd_client.h"
#include "app/update/upd_testhooks.h"

// Starts the script in a child process and polls for the port file it writes into the folder.
// port_ stays 0, and ok() false, when the folder is missing, the fork fails, the child ends early
// or some 30 s pass (3000 waits of 10 ms). After such a timeout pid_ is still set, so the
// destructor ends the child.
UpdStub::UpdStub(bool other_ca)
{
    if (dir_.path().empty()) return;
    std::string stub = UPD_STUB_SCRIPT;
    std::string dir = dir_.path();
    pid_ = fork();
    if (pid_ == 0) {
        if (other_ca)
            execl("/usr/bin/python3", "python3", stub.c_str(), dir.c_str(), "--other-ca", (char *)nullptr);
        else
            execl("/usr/bin/python3", "python3", stub.c_str(), dir.c_str(), (char *)nullptr);
        // Reached only when execl fails. _exit leaves the test's copied exit handlers and output
        // buffers alone, and the parent notices the end through waitpid.
        _exit(127);
    }
    if (pid_ < 0) return;
    // Making the keys and starting Python take a moment on a busy machine.
    for (int i = 0; i < 3000; i++) {
        std::vector<uint8_t> text = vxtest::read_file(dir_.file("port"));
        if (!text.empty()) {
            port_ = atoi(std::string(text.begin(), text.end()).c_str());
            return;
        }
        int status;
        // This call has already reaped the child, so pid_ is reset to keep the destructor from
        // signalling a number that may belong to another process.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
}

UpdStub::~UpdStub()
{
    // The test matters because kill with -1 would signal every process it may reach. The child is
    // gone before dir_ is destroyed, as members go after this body.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string UpdStub::url(const std::string &path) const
{
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

// Slashes become underscores: /dl/a.bin is looked up as served/_dl_a.bin.
std::string UpdStub::served(const std::string &path) const
{
    std::string name = path;
    for (char &c : name)
        if (c == '/') c = '_';
    return dir_.file("served/" + name);
}

void UpdStub::routes(const std::string &json) const
{
    // Written aside and renamed, so the stub never reads half a file.
    vxtest::write_file(dir_.file("routes.tmp"), json.data(), json.size());
    rename(dir_.file("routes.tmp").c_str(), dir_.file("routes.json").c_str());
}

void UpdStub::point_client() const { upd_test_set_server("127.0.0.1", port_, ca().c_str()); }

std::vector<std::string> UpdStub::requests() const
{
    std::vector<std::string> lines;
    std::vector<uint8_t> all = vxtest::read_file(dir_.file("requests.jsonl"));
    std::string line;
    for (uint8_t b : all) {
        // A line counts only once its newline is there, so a record still being written is left
        // out.
        if (b == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += (char)b;
        }
    }
    return lines;
}

// The filter stands in single quotes for the shell, so it must not contain one itself. Strings
// keep their JSON quotes, and several matches stay on separate lines.
std::string UpdStub::jq(const std::string &filter) const
{
    std::string out;
    vxtest::run("jq -c -S '" + filter + "' '" + dir_.file("requests.jsonl") + "'", &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string upd_sha256(const std::string &path)
{
    std::string out;
    if (vxtest::run("sha256sum '" + path + "'", &out) != 0) return "";
    return out.substr(0, out.find(' '));
}

bool upd_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void upd_expect_body(char *buf, size_t size, long bytes, const char *text, const std::string &served)
{
    if (bytes < 0) {
        EXPECT_EQ(buf, nullptr);
        EXPECT_EQ(size, 0u);
        return;
    }
    // ASSERT_NE leaves this function on a null buffer, before buf[size] is read.
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(size, (size_t)bytes);
    EXPECT_EQ(buf[size], 0);
    if (text) {
        EXPECT_EQ(std::string(buf, size), text);
    } else if (upd_exists(served)) {
        std::vector<uint8_t> want = vxtest::read_file(served);
        EXPECT_TRUE(want.size() == size && memcmp(want.data(), buf, size) == 0);
    }
    upd_free(buf);
}

std::string upd_make_key(const std::string &key_pem)
{
    if (vxtest::run("openssl genpkey -algorithm ed25519 -out '" + key_pem + "' 2>/dev/null") != 0) return "";
    // The DER form of the public key ends in the 32 raw key bytes.
    std::string hex;
    // od needs -v, as it would otherwise shorten repeated rows to a star and lose digits. The
    // pipeline's status is that of tr, so an openssl failure shows up as too few digits below.
    if (vxtest::run("openssl pkey -in '" + key_pem + "' -pubout -outform DER | od -An -v -tx1 | tr -d ' \\n'", &hex) != 0)
        return "";
    // The DER form has 44 bytes, 88 digits, so the first 24 digits are dropped.
    return hex.size() >= 64 ? hex.substr(hex.size() - 64) : "";
}

bool upd_sign(const std::string &key_pem, const std::string &file, const std::string &sig)
{
    // -rawin passes the file itself rather than a digest, as Ed25519 signs the whole message.
    return vxtest::run("openssl pkeyutl -sign -rawin -inkey '" + key_pem + "' -in '" + file + "' -out '" + sig +
                       "' 2>/dev/null") == 0;
}
