// The installer's signature check: keys and signatures made by openssl at
// test time, checked over a descriptor (good, another signer's, altered
// bytes, malformed signatures and keys) and fetched beside the installer from
// the local HTTPS stub (missing, oversized, outside the installers' address).
#include <ctype.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/update/upd_client.h"
#include "app/update/upd_config.h"
#include "app/update/upd_sign.h"
#include "app/update/upd_testhooks.h"
#include "tests/app/update/upd_stub.h"

namespace {

// A random installer with signatures by two keys and a few damaged forms.
struct Signed {
    vxtest::TempDir dir;
    std::string key_a, key_b;  // public keys, hex
    // These three are paths inside dir, not contents. sig_a and sig_b both sign the same file, by
    // key_a and key_b in turn.
    std::string file, sig_a, sig_b;

    // Fills the folder and reports whether every step worked. The && chain keeps the order: the
    // installer is written and both keys are checked for 64 hex digits before either signature is
    // made, since upd_sign reads the files from disk.
    bool make(size_t bytes)
    {
        file = dir.file("setup.run");
        std::vector<uint8_t> data(bytes);
        // The bytes are computed, so they are the same on each run. The i >> 9 term moves the
        // pattern by one every 512 bytes: byte 0 is 0, while byte 512 is 67072 + 1, which leaves 1
        // in eight bits.
        for (size_t i = 0; i < bytes; i++) data[i] = (uint8_t)(i * 131 + (i >> 9));
        key_a = upd_make_key(dir.file("a.pem"));
        key_b = upd_make_key(dir.file("b.pem"));
        sig_a = dir.file("setup.run.sig");
        sig_b = dir.file("other.sig");
        return vxtest::write_file(file, data) && key_a.size() == 64 && key_b.size() == 64 &&
               upd_sign(dir.file("a.pem"), file, sig_a) && upd_sign(dir.file("b.pem"), file, sig_b);
    }
};

// Opens the file afresh for each call, so a changed file is seen and no offset carries over. A
// failed open hands on -1, which the client answers with 3, not with a mismatch.
int verify(const std::string &file, const std::vector<uint8_t> &sig, const std::string &key)
{
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    int rc = upd_verify_fd(fd, sig.data(), sig.size(), key.c_str());
    if (fd >= 0) close(fd);
    return rc;
}

TEST(app_update_sign, VerifyOverDescriptor)
{
    Signed s;
    ASSERT_TRUE(s.make(300000));
    const std::vector<uint8_t> a = vxtest::read_file(s.sig_a), b = vxtest::read_file(s.sig_b);
    // An Ed25519 signature is 64 bytes. The altered byte 10 and the 63 and 65 byte rows below
    // depend on that length.
    ASSERT_EQ(a.size(), 64u);
    std::vector<uint8_t> flipped = a;
    // Only the value changes and the length stays 64, so the row expects a mismatch (1) rather
    // than a malformed signature (3).
    flipped[10] ^= 1;
    std::string upper = s.key_a;
    for (char &c : upper) c = (char)toupper(c);
    struct Row {
        const char *name;
        std::vector<uint8_t> sig;
        std::string key;
        // 0 is a match, 1 a well-formed signature that does not fit the file and key, and 3 means
        // that no decision could be made.
        int rc;
    } rows[] = {
        {"ours", a, s.key_a, 0},
        {"ours, key in capitals", a, upper, 0},
        {"another signer", b, s.key_a, 1},
        {"a bit changed", flipped, s.key_a, 1},
        {"63 bytes", std::vector<uint8_t>(a.begin(), a.end() - 1), s.key_a, 3},
        {"65 bytes", [&] { auto v = a; v.push_back(0); return v; }(), s.key_a, 3},
        {"empty", {}, s.key_a, 3},
        {"no key", a, "", 3},
        {"key of 63 digits", a, s.key_a.substr(1), 3},
        {"key not hex", a, "zz" + s.key_a.substr(2), 3},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(verify(s.file, r.sig, r.key), r.rc);
    }
    // openssl itself agrees about the other signer's signature.
    ASSERT_EQ(vxtest::run("openssl pkey -in '" + s.dir.file("a.pem") + "' -pubout -out '" + s.dir.file("a.pub") + "'"), 0);
    EXPECT_NE(vxtest::run("openssl pkeyutl -verify -pubin -inkey '" + s.dir.file("a.pub") + "' -rawin -in '" + s.file +
                          "' -sigfile '" + s.sig_b + "' >/dev/null 2>&1"),
              0);
    // The same command must accept sig_a. Otherwise the failure above could come from the command
    // itself and would say nothing about sig_b.
    EXPECT_EQ(vxtest::run("openssl pkeyutl -verify -pubin -inkey '" + s.dir.file("a.pub") + "' -rawin -in '" + s.file +
                          "' -sigfile '" + s.sig_a + "' >/dev/null 2>&1"),
              0);
    // One byte of the file changed after signing.
    std::vector<uint8_t> data = vxtest::read_file(s.file);
    // An XOR with a nonzero mask is sure to change the byte, here number 150000 of 300000. The
    // size stays the same, so only the content can cause the mismatch.
    data[data.size() / 2] ^= 0x40;
    ASSERT_TRUE(vxtest::write_file(s.file, data));
    EXPECT_EQ(verify(s.file, a, s.key_a), 1);
    // Nothing that can be mapped.
    EXPECT_EQ(upd_verify_fd(-1, a.data(), a.size(), s.key_a.c_str()), 3);
    // A folder opens as a valid descriptor but cannot be mapped, so this reaches a later failure
    // than the -1 above.
    int dirfd = open(s.dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(upd_verify_fd(dirfd, a.data(), a.size(), s.key_a.c_str()), 3);
    close(dirfd);
}

TEST(app_update_sign, FetchedBesideTheInstaller)
{
    Signed s;
    ASSERT_TRUE(s.make(70000));
    UpdStub stub;
    ASSERT_TRUE(stub.ok());
    stub.point_client();
    // The prefix is narrower than the stub's root, so a URL on the same host and port can still
    // lie outside it.
    upd_test_set_installer_prefix(stub.url("/dl/").c_str());
    // 300000 bytes is above the fetch limit of 256 KiB, which is 262144.
    std::vector<uint8_t> big(300000, 7);
    ASSERT_TRUE(vxtest::write_file(s.dir.file("big.sig"), big));
    std::vector<uint8_t> a = vxtest::read_file(s.sig_a);
    ASSERT_TRUE(vxtest::write_file(s.dir.file("short.sig"), a.data(), 63));
    // The signature's address is the installer's with .sig added: /dl/ours.run leads to
    // /dl/ours.run.sig. The route outside /dl/ serves a good signature, so its row can fail only
    // because of the address.
    stub.routes(R"({
        "/dl/ours.run.sig": {"file": ")" + s.sig_a + R"("},
        "/dl/other.run.sig": {"file": ")" + s.sig_b + R"("},
        "/dl/big.run.sig": {"file": ")" + s.dir.file("big.sig") + R"("},
        "/dl/short.run.sig": {"file": ")" + s.dir.file("short.sig") + R"("},
        "/ours.run.sig": {"file": ")" + s.sig_a + R"("}
    })");
    const std::string key = s.key_a;
    upd_test_pin_key(key.c_str());
    struct Row {
        const char *name;
        std::string url;
        int rc;
    } rows[] = {
        {"ours", stub.url("/dl/ours.run"), 0},
        {"another signer", stub.url("/dl/other.run"), 1},
        {"no signature", stub.url("/dl/missing.run"), 3},
        {"signature over 256 KiB", stub.url("/dl/big.run"), 3},
        {"signature of 63 bytes", stub.url("/dl/short.run"), 3},
        {"outside the installers' address", stub.url("/ours.run"), 3},
        {"not https", "http://127.0.0.1:1/dl/ours.run", 3},
    };
    // One descriptor serves all the rows and the call after them, so a check must not depend on
    // where an earlier one left the file offset.
    int fd = open(s.file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(upd_check_signature(fd, r.url.c_str()), r.rc);
    }
    // Nothing outside the installers' address was asked for.
    EXPECT_EQ(stub.jq("select(.path == \"/ours.run.sig\") | .path"), "");
    // Without a pinned key even our own signature gives no decision.
    upd_test_pin_key("");
    EXPECT_EQ(upd_check_signature(fd, stub.url("/dl/ours.run").c_str()), 3);
    close(fd);
    // The hook's setting outlives this test, so the default goes back for whatever runs next in
    // the process.
    upd_test_set_installer_prefix(UPD_DEFAULT_PREFIX);
}

} // namespace
