// Runs one download in a process of its own, so its peak memory can be
// measured from a clean start and a file-size limit applies to it alone.
//
//   upd_get_child CA URL PREFIX EXPECTED PATH [FSIZE_LIMIT_BYTES]
//
// Prints one line: rc, progress calls, whether the totals rose each call,
// the last total, whether every call saw EXPECTED, and the peak resident
// size before and after the download (getrusage, KiB).
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include "app/update/upd_client.h"
#include "app/update/upd_testhooks.h"

namespace {

struct Seen {
    long calls = 0;
    int rising = 1;
    long long last = 0;
    int expected_ok = 1;
    long long expected = 0;
};

int on_progress(int64_t done, int64_t expected, void *user)
{
    Seen *s = (Seen *)user;
    s->calls++;
    if (done <= s->last) s->rising = 0;
    if (expected != s->expected) s->expected_ok = 0;
    s->last = done;
    return 0;
}

long peak_kb()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 6) {
        fprintf(stderr, "usage: upd_get_child CA URL PREFIX EXPECTED PATH [FSIZE_LIMIT_BYTES]\n");
        return 2;
    }
    if (argc > 6) {
        // A full disk: writes past the limit fail with EFBIG instead of
        // ending the process.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl;
        rl.rlim_cur = rl.rlim_max = (rlim_t)strtoll(argv[6], nullptr, 10);
        setrlimit(RLIMIT_FSIZE, &rl);
    }
    upd_test_set_server("127.0.0.1", 443, argv[1]);
    Seen seen;
    seen.expected = strtoll(argv[4], nullptr, 10);
    long before = peak_kb();
    int rc = upd_download(argv[2], argv[3], seen.expected, argv[5], on_progress, &seen);
    long after = peak_kb();
    printf("%d %ld %d %lld %d %ld %ld\n", rc, seen.calls, seen.rising, seen.last, seen.expected_ok, before, after);
    return 0;
}
