// The importer's log file: one line at a time, each appended by opening and
// closing the file under one lock, so that lines from the host's threads
// and the pipeline's never mix and the file can be read (or deleted) while
// the editor runs.
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include "core/base/vx_base.h"
#include "importer/host/imp_host.h"

namespace {

std::mutex g_log_lock;
char g_log_path[PATH_MAX];
std::atomic<bool> g_log_on{false};

// The length of text without a character cut off at its end: a line cut to
// fit its buffer (1,023 bytes) may end inside a multi-byte UTF-8 sequence,
// and such a tail would leave the file with bytes that are no text.
size_t whole_characters(const char *text)
{
    const size_t n = strlen(text);
    // The last lead byte among the final four (a sequence is at most four
    // bytes long).
    for (size_t back = 1; back <= 4 && back <= n; back++) {
        const unsigned char c = (unsigned char)text[n - back];
        if ((c & 0xC0) == 0x80)
            continue;  // a continuation byte
        const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return need > back ? n - back : n;
    }
    return n;
}

}  // namespace

bool imp_log_on()
{
    return g_log_on.load(std::memory_order_acquire);
}

bool imp_log_set_path(const char *path)
{
    std::lock_guard<std::mutex> lk(g_log_lock);
    g_log_on.store(false);
    if (!path || !*path)
        return true;
    // A path cut to fit would send the log somewhere else: no log instead.
    if (strlen(path) >= sizeof g_log_path)
        return false;
    snprintf(g_log_path, sizeof g_log_path, "%s", path);
    g_log_on.store(true, std::memory_order_release);
    return true;
}

void imp_log_line(const char *text)
{
    if (!imp_log_on() || !text)
        return;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm lt;
    const time_t secs = tv.tv_sec;
    localtime_r(&secs, &lt);
    const unsigned long tid = (unsigned long)syscall(SYS_gettid);
    std::lock_guard<std::mutex> lk(g_log_lock);
    FILE *f = fopen(g_log_path, "ae");
    if (!f)
        return;
    fprintf(f, "%02d:%02d:%02d.%03d [%lu] %.*s\n", lt.tm_hour, lt.tm_min, lt.tm_sec, (int)(tv.tv_usec / 1000), tid,
            (int)whole_characters(text), text);
    fclose(f);
}

void imp_logf(const char *fmt, ...)
{
    if (!imp_log_on())
        return;
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    // Numbers with a decimal point whatever locale the host has set.
    vx_vsnprintf_c(line, sizeof line, fmt, ap);
    va_end(ap);
    imp_log_line(line);
}
