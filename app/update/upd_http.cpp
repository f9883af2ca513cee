// The update client's HTTPS transfers on libcurl: the JSON POST to the update
// service and the GET engine with its memory and file modes. One easy handle
// per call; peer and host verification stay on, only https is spoken and no
// redirect is followed (a redirect counts as an unexpected status).
#include "app/update/upd_client.h"

#include <curl/curl.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "app/update/upd_config.h"
#include "app/update/upd_internal.h"

UpdServer upd_server = {UPD_SERVICE_HOST, UPD_SERVICE_PORT, nullptr, UPD_DEFAULT_PREFIX};

namespace {

// Time-outs. Resolution and connection share one limit; sending and
// receiving become a stall limit (below 1 byte/s for that long) because a
// large installer may take minutes in all.
constexpr long POST_CONNECT_MS = 10000;
constexpr long POST_STALL_S = 15;
constexpr long GET_CONNECT_MS = 20000;
constexpr long GET_STALL_S = 30;
// A stall limit alone lets a server that drips a byte now and then hold a
// call for days. The answers held in memory (at most 256 KiB: the check's
// answer, a signature) get each step's time once, in all: connection,
// sending and receiving. An installer may take minutes and is cancelled
// through its progress.
constexpr long POST_SEND_MS = 10000;
constexpr long GET_SEND_MS = 30000;
constexpr long POST_TOTAL_MS = POST_CONNECT_MS + POST_SEND_MS + POST_STALL_S * 1000;
constexpr long MEMORY_GET_TOTAL_MS = GET_CONNECT_MS + GET_SEND_MS + GET_STALL_S * 1000;
static_assert(POST_TOTAL_MS == 35000 && MEMORY_GET_TOTAL_MS == 80000);
// A download's bytes wait in its chunk buffer at most this long: on a slow
// or pausing link they then reach the file and the progress anyway, so that
// the progress moves and a cancel takes effect within about a second (libcurl
// looks in at least once a second, data or not) instead of only once a whole
// chunk has come in.
constexpr int64_t CHUNK_WAIT_MS = 1000;
// The status line and header lines of one answer, interim answers and
// trailers included. libcurl keeps every header line until the transfer ends
// and bounds the trailers after a chunked body by nothing, so a server that
// sent them without end filled the memory until the stall limit.
constexpr size_t HEADERS_MAX_BYTES = 262144;
constexpr size_t POST_PATH_MAX = 512;
constexpr size_t URL_MAX_UNITS = 1024;
constexpr size_t HOST_MAX_UNITS = 256;
constexpr size_t PATH_MAX_UNITS = 1024;

pthread_once_t g_curl_once = PTHREAD_ONCE_INIT;
bool g_curl_ok;

void curl_start() { g_curl_ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }

// The header bytes of one transfer so far (see HEADERS_MAX_BYTES).
struct HeaderCount {
    size_t bytes;
    bool over;
};

size_t count_header(char *, size_t size, size_t nmemb, void *arg)
{
    HeaderCount *h = (HeaderCount *)arg;
    size_t n = size * nmemb;
    if (n > HEADERS_MAX_BYTES - h->bytes) {
        h->over = true;
        return 0;
    }
    h->bytes += n;
    return n;
}

// The options every transfer shares: no signals (worker threads), https only,
// no redirects, verification on, the trusted certificates, header lines
// counted into head; total_ms bounds the whole transfer (0: no bound).
bool set_common(CURL *c, const char *agent, long connect_ms, long stall_s, long total_ms, HeaderCount *head)
{
    bool ok = curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, total_ms) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_USERAGENT, agent) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connect_ms) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stall_s) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, count_header) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_HEADERDATA, head) == CURLE_OK;
    if (ok && upd_server.ca_file)
        ok = curl_easy_setopt(c, CURLOPT_CAINFO, upd_server.ca_file) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_CAPATH, (char *)nullptr) == CURLE_OK;
    return ok;
}

CURL *open_handle()
{
    pthread_once(&g_curl_once, curl_start);
    return g_curl_ok ? curl_easy_init() : nullptr;
}

// Number of UTF-16 units of a UTF-8 text, or SIZE_MAX when it is not UTF-8
// (bad lead or trail bytes, overlong forms, surrogates, above U+10FFFF).
size_t utf16_units(const char *s, size_t n)
{
    const unsigned char *p = (const unsigned char *)s;
    size_t units = 0;
    for (size_t i = 0; i < n;) {
        unsigned c = p[i];
        size_t len;
        unsigned cp;
        if (c < 0x80) { len = 1; cp = c; }
        else if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
        else return SIZE_MAX;
        if (len > n - i) return SIZE_MAX;
        for (size_t k = 1; k < len; k++) {
            if ((p[i + k] & 0xC0) != 0x80) return SIZE_MAX;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return SIZE_MAX;
        units += len == 4 ? 2 : 1;
        i += len;
    }
    return units;
}

// State of one GET, shared with the write callback.
struct GetState {
    CURL *curl;
    int fd;              // file mode: the target
    bool memory;         // memory mode: buf is the caller's result
    char *buf;           // memory: the body so far; file: the chunk not yet written
    size_t fill;         // bytes in buf
    size_t cap;          // room in buf (memory: without the NUL)
    int64_t limit;       // most bytes the body may have
    int64_t received;    // bytes taken from the stream
    int64_t done;        // bytes handed on (memory: received; file: written)
    int64_t expected;
    UpdProgress progress;
    void *user;
    bool status_seen;
    int64_t pending_since_ms;  // file mode: when the oldest byte in buf came
    int64_t asked_ms;          // file mode: when the progress was last asked
    int rc;              // why the callback stopped the transfer
    HeaderCount head;
};

int64_t monotonic_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

bool status_is_ok(CURL *c)
{
    long status = 0;
    return curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
}

bool write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

// Writes the chunk to the file and reports progress: 0, or the result that
// ends the transfer.
int flush_chunk(GetState *st)
{
    if (st->fill == 0) return 0;
    if (!write_all(st->fd, st->buf, st->fill)) return UPD_ERR_WRITE;
    st->done += (int64_t)st->fill;
    st->fill = 0;
    st->asked_ms = monotonic_ms();
    if (st->progress && st->progress(st->done, st->expected, st->user) != 0) return UPD_ERR_CANCELLED;
    return 0;
}

size_t get_write(char *data, size_t size, size_t nmemb, void *arg)
{
    GetState *st = (GetState *)arg;
    size_t n = size * nmemb;
    if (!st->status_seen) {
        st->status_seen = true;
        if (!status_is_ok(st->curl)) {
            st->rc = UPD_ERR_RESPONSE;
            return 0;
        }
    }
    // Nothing beyond the limit is taken, so no buffer outgrows its size.
    if ((int64_t)n > st->limit - st->received) {
        st->rc = UPD_ERR_RESPONSE;
        return 0;
    }
    st->received += (int64_t)n;
    if (st->memory) {
        memcpy(st->buf + st->fill, data, n);
        st->fill += n;
        st->done = st->received;
        if (st->progress && st->progress(st->done, st->expected, st->user) != 0) {
            st->rc = UPD_ERR_CANCELLED;
            return 0;
        }
        return n;
    }
    if (st->received == (int64_t)n) st->asked_ms = monotonic_ms();  // the body begins
    while (n > 0) {
        if (st->fill == 0) st->pending_since_ms = monotonic_ms();
        size_t take = st->cap - st->fill < n ? st->cap - st->fill : n;
        memcpy(st->buf + st->fill, data, take);
        st->fill += take;
        data += take;
        n -= take;
        if (st->fill == st->cap) {
            int rc = flush_chunk(st);
            if (rc != 0) {
                st->rc = rc;
                return 0;
            }
        }
    }
    return size * nmemb;
}

// File mode: writes a chunk that has waited CHUNK_WAIT_MS or longer (see
// there); once the body has begun and nothing is waiting, asks the progress
// again after as long without news, so that a cancel during a pause of the
// server is seen too. A non-zero return ends the transfer, with the reason in
// st->rc.
int get_xferinfo(void *arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    GetState *st = (GetState *)arg;
    const int64_t now = monotonic_ms();
    int rc = 0;
    if (st->fill > 0) {
        if (now - st->pending_since_ms < CHUNK_WAIT_MS) return 0;
        rc = flush_chunk(st);
    } else {
        if (st->received == 0 || st->rc != 0 || !st->progress || now - st->asked_ms < CHUNK_WAIT_MS) return 0;
        st->asked_ms = now;
        if (st->progress(st->done, st->expected, st->user) != 0) rc = UPD_ERR_CANCELLED;
    }
    if (rc != 0) st->rc = rc;
    return rc != 0;
}

// The POST's answer, bounded like the GET's memory mode but never judged.
struct PostState {
    char *buf;
    size_t fill;
    bool too_long;
    HeaderCount head;
};

size_t post_write(char *data, size_t size, size_t nmemb, void *arg)
{
    PostState *st = (PostState *)arg;
    size_t n = size * nmemb;
    if (n > UPD_BODY_MAX_BYTES - st->fill) {
        st->too_long = true;
        return 0;
    }
    memcpy(st->buf + st->fill, data, n);
    st->fill += n;
    return n;
}

bool post_path_ok(const char *path)
{
    size_t n = strlen(path);
    if (n == 0 || n > POST_PATH_MAX || path[0] != '/') return false;
    for (size_t i = 0; i < n; i++)
        if ((unsigned char)path[i] <= 0x20 || (unsigned char)path[i] >= 0x7F || path[i] == '#') return false;
    return true;
}

// Splits url and checks the parts' sizes; the handle keeps the parsed form.
// https is the only scheme: every caller asks for it, and anything else would
// travel unverified.
bool split_url(CURLU *u, const char *url)
{
    size_t n = strlen(url);
    size_t units = utf16_units(url, n);
    if (units == SIZE_MAX || units > URL_MAX_UNITS) return false;
    if (curl_url_set(u, CURLUPART_URL, url, 0) != CURLUE_OK) return false;
    char *scheme = nullptr, *host = nullptr, *path = nullptr, *query = nullptr;
    bool ok = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
              curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
              curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK;
    if (ok) ok = strcmp(scheme, "https") == 0 && utf16_units(host, strlen(host)) <= HOST_MAX_UNITS;
    if (ok) {
        // Each count is SIZE_MAX for a part that is not UTF-8; test before adding.
        size_t rest = utf16_units(path, strlen(path));
        size_t q = curl_url_get(u, CURLUPART_QUERY, &query, 0) == CURLUE_OK ? utf16_units(query, strlen(query)) : 0;
        ok = rest <= PATH_MAX_UNITS && q < PATH_MAX_UNITS && rest + (query ? 1 + q : 0) <= PATH_MAX_UNITS;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(path);
    curl_free(query);
    return ok;
}

} // namespace

int https_post_json(const char *path, const char *body, int *status_out, char **response_out,
                    size_t *size_out)
{
    if (status_out) *status_out = 0;
    if (response_out) *response_out = nullptr;
    if (size_out) *size_out = 0;
    if (!path || !body || !status_out || !response_out || !size_out || !post_path_ok(path)) return UPD_ERR_ARG;

    // Host (at most 256 bytes), port and path (at most 512) always fit.
    char url[800];
    snprintf(url, sizeof url, "https://%s:%d%s", upd_server.host, upd_server.port, path);
    int rc = UPD_ERR_CONNECT;
    CURL *c = open_handle();
    curl_slist *headers = nullptr;
    curl_slist *more = nullptr;
    PostState st = {(char *)malloc(UPD_BODY_MAX_BYTES + 1), 0, false, {0, false}};
    long status = 0;
    if (!c || !st.buf) goto out;
    headers = curl_slist_append(nullptr, "Content-Type: application/json");
    // No "Expect: 100-continue" round: the body is small.
    if (headers && (more = curl_slist_append(headers, "Expect:"))) headers = more;
    if (!headers || !more) goto out;
    if (!set_common(c, UPD_CHECK_AGENT, POST_CONNECT_MS, POST_STALL_S, POST_TOTAL_MS, &st.head) ||
        curl_easy_setopt(c, CURLOPT_URL, url) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)strlen(body)) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, post_write) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &st) != CURLE_OK)
        goto out;
    if (curl_easy_perform(c) != CURLE_OK || st.too_long) goto out;
    if (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) goto out;
    st.buf[st.fill] = 0;
    *status_out = (int)status;
    *response_out = st.buf;
    *size_out = st.fill;
    st.buf = nullptr;
    rc = UPD_OK;
out:
    free(st.buf);
    curl_slist_free_all(headers);
    if (c) curl_easy_cleanup(c);
    return rc;
}

int upd_http_get(const char *url, int64_t expected_bytes, int fd, char **buf_out, size_t *size_out,
                 UpdProgress progress, void *user)
{
    if (buf_out) *buf_out = nullptr;
    if (size_out) *size_out = 0;
    if (!url || (buf_out && !size_out)) return UPD_ERR_ARG;
    const bool memory = buf_out != nullptr;
    if (!memory && (fd < 0 || expected_bytes < 0)) return UPD_ERR_ARG;

    CURLU *u = curl_url();
    if (!u) return UPD_ERR_CONNECT;
    if (!split_url(u, url)) {
        curl_url_cleanup(u);
        return UPD_ERR_ARG;
    }
    int rc = UPD_ERR_CONNECT;
    GetState st = {};
    CURLcode res;
    st.curl = open_handle();
    st.fd = fd;
    st.memory = memory;
    st.cap = memory ? UPD_BODY_MAX_BYTES : UPD_CHUNK_BYTES;
    st.limit = memory ? (int64_t)UPD_BODY_MAX_BYTES : expected_bytes;
    st.expected = expected_bytes;
    st.progress = progress;
    st.user = user;
    if (!st.curl) goto out;
    st.buf = (char *)malloc(st.cap + (memory ? 1 : 0));
    if (!st.buf) {
        rc = UPD_ERR_WRITE;
        goto out;
    }
    if (!set_common(st.curl, UPD_GET_AGENT, GET_CONNECT_MS, GET_STALL_S, memory ? MEMORY_GET_TOTAL_MS : 0, &st.head) ||
        curl_easy_setopt(st.curl, CURLOPT_CURLU, u) != CURLE_OK ||
        curl_easy_setopt(st.curl, CURLOPT_HTTPGET, 1L) != CURLE_OK ||
        curl_easy_setopt(st.curl, CURLOPT_WRITEFUNCTION, get_write) != CURLE_OK ||
        curl_easy_setopt(st.curl, CURLOPT_WRITEDATA, &st) != CURLE_OK)
        goto out;
    if (!memory && (curl_easy_setopt(st.curl, CURLOPT_XFERINFOFUNCTION, get_xferinfo) != CURLE_OK ||
                    curl_easy_setopt(st.curl, CURLOPT_XFERINFODATA, &st) != CURLE_OK ||
                    curl_easy_setopt(st.curl, CURLOPT_NOPROGRESS, 0L) != CURLE_OK))
        goto out;
    res = curl_easy_perform(st.curl);
    if (res != CURLE_OK) {
        if (st.head.over)
            st.rc = UPD_ERR_RESPONSE;
        rc = ((res == CURLE_WRITE_ERROR || res == CURLE_ABORTED_BY_CALLBACK) && st.rc != 0) ? st.rc : UPD_ERR_CONNECT;
        goto out;
    }
    // An empty body never reaches the callback: judge the status here too.
    if (!status_is_ok(st.curl)) {
        rc = UPD_ERR_RESPONSE;
        goto out;
    }
    if (memory) {
        st.buf[st.fill] = 0;
        *buf_out = st.buf;
        *size_out = st.fill;
        st.buf = nullptr;
        rc = UPD_OK;
        goto out;
    }
    rc = flush_chunk(&st);
    if (rc == 0 && st.done != expected_bytes) rc = UPD_ERR_RESPONSE;
out:
    free(st.buf);
    if (st.curl) curl_easy_cleanup(st.curl);
    curl_url_cleanup(u);
    return rc;
}
