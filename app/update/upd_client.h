// The update client: the update check against the maker's service, small
// documents fetched into memory and the installer downloaded into a file, all
// over HTTPS with the peer and host verified. Plain functions that keep no
// state between calls: each opens and closes its own connection, so they are
// reentrant; each blocks its thread up to the time-outs of its steps (the
// check and a document 35 s and 80 s in all), so the updater calls them from
// worker threads. Buffers handed out belong to the
// caller, who frees them with upd_free.
#pragma once
#include <cstddef>
#include <cstdint>

// Result codes (upd_error_text gives their texts).
enum {
    UPD_OK = 0,
    UPD_ERR_CONNECT = -1,    // "no connection to the server"
    UPD_ERR_RESPONSE = -2,   // "unexpected server response"
    UPD_ERR_BUSY = -11,      // "too many requests, try again later"
    UPD_ERR_ARG = -12,       // "invalid argument"
    UPD_ERR_WRITE = -14,     // "could not write the update file"
    UPD_ERR_CANCELLED = -15, // "cancelled"
};

// Largest update answer or fetched document, in bytes (the buffer holds one
// more for the terminating NUL).
inline constexpr size_t UPD_BODY_MAX_BYTES = 262144;
// Downloads pass through one buffer of this size on their way to the file;
// a chunk is written when it is full, or earlier once its first byte has
// waited a second (a slow or pausing server).
inline constexpr size_t UPD_CHUNK_BYTES = 262144;

// Called after every chunk written with the bytes so far and the expected
// bytes, and again with the same bytes after a second without news once the
// body has begun; a non-zero return cancels the transfer.
typedef int (*UpdProgress)(int64_t bytes_done, int64_t bytes_expected, void *user);

// The fixed English text of a result code; any code without a text of its own
// gives "invalid argument". Never null.
const char *upd_error_text(int code);

// Asks the update service whether a newer version of product exists. product
// is [a-z0-9_-], version digits and dots, each at most 32 bytes (-12
// otherwise, before any request). On 0 *body_out holds the service's answer
// (NUL-terminated, *size_out bytes without the NUL); on any other result it is
// null and *size_out 0. -11 when the service answers 429, -2 for any other
// status than 200, -1 when the service cannot be reached or its answer is
// over UPD_BODY_MAX_BYTES (its header lines, trailers included, too).
int upd_check(const char *product, const char *version, char **body_out, size_t *size_out);

// GETs a small document (at most UPD_BODY_MAX_BYTES) from an https:// URL into
// memory, NUL-terminated. -12 for a URL that is not https:// or breaks the
// character rule (see upd_download), -2 for a status other than 200, a
// longer document or header lines (trailers included) over 256 KiB, -1 for a
// transport failure.
int upd_fetch(const char *url, char **buf_out, size_t *size_out);

// GETs url into the file at path (UTF-8), replacing it by a new file of its
// own (another download still ending at that path keeps its file, and the
// two never write into one). The URL must begin
// with prefix (null: the installers' address, the maker's web site
// UPD_DEFAULT_PREFIX in the program), which must be
// an https:// address ending in "/" after its host; no byte of the URL may be
// a control character, space, '"', '#', '@' or '\'. expected_bytes is the
// installer's size: a body of any other size gives -2. progress (may be null)
// is called after every chunk written. On any failure the file is removed
// (unless the path names another download's file by then):
// -12 bad arguments, -14 the file cannot be created, written or flushed, -15
// cancelled by progress, -2 / -1 as for upd_fetch.
int upd_download(const char *url, const char *prefix, int64_t expected_bytes, const char *path,
                 UpdProgress progress, void *user);

// Frees a buffer the client handed out; null is allowed.
void upd_free(void *buf);

// POSTs body as JSON to path on the update service. On 0 *status_out holds the
// HTTP status (whatever it is) and *response_out the answer, NUL-terminated,
// *size_out bytes; the caller judges the status. -1 when the service cannot be
// reached, the exchange fails or the answer is over UPD_BODY_MAX_BYTES; -12
// for null arguments or a path that is not an absolute path of at most 512
// printable characters.
int https_post_json(const char *path, const char *body, int *status_out, char **response_out,
                    size_t *size_out);

// The GET engine behind upd_fetch and upd_download. Memory mode when buf_out
// is not null: the body (at most UPD_BODY_MAX_BYTES) is handed over in
// *buf_out, NUL-terminated, with *size_out. File mode otherwise: the body is
// written to the open descriptor fd, and must be exactly expected_bytes long.
// -12 for a URL that cannot be split (not https, host over 256 or path over
// 1024 characters, not UTF-8), -1 transport, -2 status other than 200, a
// body over the limit or not of the expected size, or header lines over
// 256 KiB, -14 write failure (or no
// memory for the chunk buffer), -15 cancelled.
int upd_http_get(const char *url, int64_t expected_bytes, int fd, char **buf_out, size_t *size_out,
                 UpdProgress progress, void *user);
