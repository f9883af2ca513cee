// The update client's calls as the updater sees them: argument rules, the
// check's JSON body, the download's prefix and character rules and its file,
// and the texts of the result codes. The transfers are in upd_http.cpp.
#include "app/update/upd_client.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/update/upd_config.h"
#include "app/update/upd_internal.h"

namespace {

constexpr size_t CHECK_VALUE_MAX_BYTES = 32;
constexpr size_t CHECK_BODY_BYTES = 160;
constexpr char HTTPS[] = "https://";
constexpr size_t HTTPS_LEN = sizeof HTTPS - 1;

// The product is inserted into the JSON body as it stands, so it keeps to
// characters that need no escaping.
bool product_ok(const char *s)
{
    size_t n = strlen(s);
    if (n > CHECK_VALUE_MAX_BYTES) return false;
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
    }
    return true;
}

bool version_ok(const char *s)
{
    size_t n = strlen(s);
    if (n > CHECK_VALUE_MAX_BYTES) return false;
    for (size_t i = 0; i < n; i++)
        if (!((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) return false;
    return true;
}

bool starts_with(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// No control character or space, and none of the characters that could end
// the URL early or change whose server it names: '"', '#', '@', '\'.
bool url_chars_ok(const char *url)
{
    for (const unsigned char *p = (const unsigned char *)url; *p; p++)
        if (*p <= ' ' || *p == '"' || *p == '#' || *p == '@' || *p == '\\') return false;
    return true;
}

// A prefix names a host and ends in "/" right after it or later, so that
// "https://maker.example" cannot admit "https://maker.example.evil.net/".
bool prefix_ok(const char *prefix)
{
    if (!starts_with(prefix, HTTPS)) return false;
    size_t n = strlen(prefix);
    const char *slash = strchr(prefix + HTTPS_LEN, '/');
    return n > HTTPS_LEN && prefix[n - 1] == '/' && slash && slash > prefix + HTTPS_LEN;
}

} // namespace

bool upd_url_under_prefix(const char *url, const char *prefix)
{
    return prefix_ok(prefix) && starts_with(url, prefix) && url_chars_ok(url);
}

const char *upd_error_text(int code)
{
    switch (code) {
    case UPD_OK: return "ok";
    case UPD_ERR_CONNECT: return "no connection to the server";
    case UPD_ERR_RESPONSE: return "unexpected server response";
    case UPD_ERR_BUSY: return "too many requests, try again later";
    case UPD_ERR_WRITE: return "could not write the update file";
    case UPD_ERR_CANCELLED: return "cancelled";
    default: return "invalid argument";
    }
}

void upd_free(void *buf) { free(buf); }

int upd_check(const char *product, const char *version, char **body_out, size_t *size_out)
{
    if (!product || !version || !body_out || !size_out) return UPD_ERR_ARG;
    *body_out = nullptr;
    *size_out = 0;
    if (!product_ok(product) || !version_ok(version)) return UPD_ERR_ARG;

    char body[CHECK_BODY_BYTES];
    int n = snprintf(body, sizeof body, "{\"product\":\"%s\",\"version\":\"%s\"}", product, version);
    if (n < 0 || (size_t)n >= sizeof body) return UPD_ERR_ARG;

    int status = 0;
    char *answer = nullptr;
    size_t answer_bytes = 0;
    int rc = https_post_json(UPD_CHECK_PATH, body, &status, &answer, &answer_bytes);
    if (rc != UPD_OK) return rc;
    if (status == 200) {
        *body_out = answer;
        *size_out = answer_bytes;
        return UPD_OK;
    }
    upd_free(answer);
    return status == 429 ? UPD_ERR_BUSY : UPD_ERR_RESPONSE;
}

int upd_fetch(const char *url, char **buf_out, size_t *size_out)
{
    if (!url || !buf_out || !size_out) return UPD_ERR_ARG;
    *buf_out = nullptr;
    *size_out = 0;
    if (!starts_with(url, HTTPS) || !url_chars_ok(url)) return UPD_ERR_ARG;
    return upd_http_get(url, 0, -1, buf_out, size_out, nullptr, nullptr);
}

int upd_download(const char *url, const char *prefix, int64_t expected_bytes, const char *path,
                 UpdProgress progress, void *user)
{
    if (expected_bytes <= 0 || !url || !path) return UPD_ERR_ARG;
    if (!prefix) prefix = upd_server.installer_prefix;
    if (!upd_url_under_prefix(url, prefix)) return UPD_ERR_ARG;

    // The file is this download's alone: an older one to the same path that
    // is still ending (cancelled, its thread not back yet) goes on writing
    // into its own file, and never into this one.
    if (unlink(path) != 0 && errno != ENOENT) return UPD_ERR_WRITE;
    int fd = open(path, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return UPD_ERR_WRITE;
    struct stat made;
    if (fstat(fd, &made) != 0) {
        close(fd);
        unlink(path);
        return UPD_ERR_WRITE;
    }
    int rc = upd_http_get(url, expected_bytes, fd, nullptr, nullptr, progress, user);
    if (rc == UPD_OK && fsync(fd) != 0) rc = UPD_ERR_WRITE;
    if (close(fd) != 0 && rc == UPD_OK) rc = UPD_ERR_WRITE;
    // No partial installer stays behind; a newer download's file at the same
    // path is left alone.
    struct stat now;
    if (rc != UPD_OK && stat(path, &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino) unlink(path);
    return rc;
}
