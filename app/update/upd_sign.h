// Signatures of downloaded installers: a detached Ed25519 signature of the
// installer's bytes lies beside it at its URL + ".sig" (64 raw bytes) and is
// checked against the public key the build pins (the CMake setting
// VXCONV_UPDATE_PUBKEY, 64 hex digits). A build without a key accepts no
// signature, so no installer it downloads is ever started. Plain functions
// without state; the fetch blocks its thread, so callers use worker threads.
#pragma once
#include <cstddef>

inline constexpr size_t UPD_SIG_BYTES = 64;
inline constexpr size_t UPD_KEY_BYTES = 32;

// Results of the checks.
enum {
    UPD_SIG_VALID = 0,   // the pinned key signed these bytes
    UPD_SIG_BAD = 1,     // a well-formed signature that does not verify
    UPD_SIG_FAILED = 3,  // no decision: no key, a malformed signature, nothing to read
};

// Checks sig (sig_bytes long) over all bytes of the file open at fd (read
// through a private read-only mapping; the offset is not used) against the
// key given as 64 hex digits. 0, 1 or 3 as above; 3 also for a missing or
// malformed key and a signature that is not UPD_SIG_BYTES long.
int upd_verify_fd(int fd, const unsigned char *sig, size_t sig_bytes, const char *key_hex);

// Fetches installer_url + ".sig", which must lie below the installers'
// address like the installer (see upd_download), and checks it over fd with
// the pinned key. 0, 1 or 3; 3 also when the signature cannot be fetched or
// is longer than UPD_BODY_MAX_BYTES.
int upd_check_signature(int fd, const char *installer_url);

// The pinned key as hex digits; "" when the build has none.
extern const char *upd_pinned_key;
#ifdef VX_TESTING
// Pins another key (hex) for the checks that follow; the text must outlive them.
inline void upd_test_pin_key(const char *hex) { upd_pinned_key = hex; }
#endif
