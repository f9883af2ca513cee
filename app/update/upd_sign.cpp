// Ed25519 checks of installers with OpenSSL's libcrypto; see upd_sign.h.
// Ed25519 signs the message as a whole (no streaming form), so the file is
// mapped rather than read into memory: an installer of any size costs no heap.
#include "app/update/upd_sign.h"

#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "app/update/upd_client.h"
#include "app/update/upd_internal.h"

#ifndef VXCONV_UPDATE_PUBKEY
#define VXCONV_UPDATE_PUBKEY ""
#endif

const char *upd_pinned_key = VXCONV_UPDATE_PUBKEY;

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly 2 * UPD_KEY_BYTES hex digits, nothing else.
bool parse_key(const char *hex, unsigned char *key)
{
    // The length is settled first, so the loop's highest index, 2 * 31 + 1 = 63, stays inside the
    // text.
    if (!hex || strlen(hex) != 2 * UPD_KEY_BYTES) return false;
    for (size_t i = 0; i < UPD_KEY_BYTES; i++) {
        // Two digits make one byte, high half first: "a3" gives 10 << 4 | 3 = 163.
        int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        key[i] = (unsigned char)(hi << 4 | lo);
    }
    return true;
}

// 1 verified, 0 not verified, -1 no decision.
int verify_bytes(const unsigned char *key, const unsigned char *sig, const unsigned char *data, size_t n)
{
    EVP_PKEY *pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key, UPD_KEY_BYTES);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    int rc = -1;
    // No digest is named because Ed25519 does its own hashing; libcrypto expects null here.
    if (pkey && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1) {
        int v = EVP_DigestVerify(ctx, sig, UPD_SIG_BYTES, data, n);
        // libcrypto answers 1 for a match and 0 for a mismatch; anything else is an error and must
        // not pass for a bad signature.
        rc = v == 1 ? 1 : v == 0 ? 0 : -1;
    }
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return rc;
}

} // namespace

int upd_verify_fd(int fd, const unsigned char *sig, size_t sig_bytes, const char *key_hex)
{
    unsigned char key[UPD_KEY_BYTES];
    // verify_bytes passes UPD_SIG_BYTES whatever the buffer holds, so a shorter signature has to
    // be stopped here or it would be read past its end.
    if (fd < 0 || !sig || sig_bytes != UPD_SIG_BYTES || !parse_key(key_hex, key)) return UPD_SIG_FAILED;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return UPD_SIG_FAILED;
    size_t n = (size_t)st.st_size;
    // mmap refuses a length of 0, so an empty file is checked as zero bytes at this valid address.
    static const unsigned char empty[1] = {0};
    const unsigned char *data = empty;
    void *map = MAP_FAILED;
    if (n > 0) {
        map = mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) return UPD_SIG_FAILED;
        data = (const unsigned char *)map;
    }
    int v = verify_bytes(key, sig, data, n);
    if (map != MAP_FAILED) munmap(map, n);
    return v == 1 ? UPD_SIG_VALID : v == 0 ? UPD_SIG_BAD : UPD_SIG_FAILED;
}

int upd_check_signature(int fd, const char *installer_url)
{
    if (!installer_url || !upd_url_under_prefix(installer_url, upd_server.installer_prefix)) return UPD_SIG_FAILED;
    char url[2048];
    int n = snprintf(url, sizeof url, "%s.sig", installer_url);
    // snprintf returns the length it needed: a 2043-byte URL plus ".sig" just fits with its NUL,
    // while 2044 gives 2048 and is refused rather than cut.
    if (n < 0 || (size_t)n >= sizeof url) return UPD_SIG_FAILED;
    char *sig = nullptr;
    size_t sig_bytes = 0;
    if (upd_fetch(url, &sig, &sig_bytes) != UPD_OK) return UPD_SIG_FAILED;
    // The fetched length goes along unchanged, so 64 signature bytes followed by a newline count
    // 65 and end as UPD_SIG_FAILED.
    int rc = upd_verify_fd(fd, (const unsigned char *)sig, sig_bytes, upd_pinned_key);
    upd_free(sig);
    return rc;
}
