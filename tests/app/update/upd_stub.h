// The update client's tests talk to tests/app/https_stub.py: one stub per
// test, in a temporary folder of its own, with a fresh certificate that the
// client is told to trust through the test hooks.
#pragma once
#include <string>
#include <vector>

#include "tests/support/test_util.h"

class UpdStub {
public:
    // Starts the stub and waits until it listens. other_ca: the stub serves a
    // certificate that ca() did not sign.
    explicit UpdStub(bool other_ca = false);
    ~UpdStub();  // stops the stub

    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    // "https://127.0.0.1:PORT" + path, and the prefix that admits them.
    std::string url(const std::string &path) const;
    std::string prefix() const { return url("/"); }
    std::string ca() const { return dir_.file("ca.pem"); }
    std::string file(const std::string &name) const { return dir_.file(name); }
    // The served copy of a body made from "size" (see the stub).
    std::string served(const std::string &path) const;

    // Replaces the answers (a JSON object from path to answer).
    void routes(const std::string &json) const;
    // Points the update check at the stub and makes the client trust ca().
    void point_client() const;
    // The requests so far, one JSON text each.
    std::vector<std::string> requests() const;
    // jq's compact, key-sorted output of filter over the requests file.
    std::string jq(const std::string &filter) const;

private:
    vxtest::TempDir dir_;
    int pid_ = -1;
    int port_ = 0;
};

// Checks what a call handed over and frees it: nothing (null, 0) when bytes
// < 0; otherwise bytes bytes and a NUL after them, equal to text when it is
// given, else to the stub's served copy of the body when there is one.
void upd_expect_body(char *buf, size_t size, long bytes, const char *text, const std::string &served);

// sha256sum of a file (the hex digest), "" when it cannot be read.
std::string upd_sha256(const std::string &path);
bool upd_exists(const std::string &path);

// An Ed25519 key pair made with `openssl genpkey` at key_pem; returns its
// public key as 64 hex digits, "" on failure.
std::string upd_make_key(const std::string &key_pem);
// Signs the bytes of file with key_pem into sig (`openssl pkeyutl -sign
// -rawin`); true on success.
bool upd_sign(const std::string &key_pem, const std::string &file, const std::string &sig);
