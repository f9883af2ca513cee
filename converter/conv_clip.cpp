// Opening the input clip, the first step every conversion road shares.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "converter/conv_events.h"
#include "converter/conv_roads.h"
#include "core/base/vx_base.h"
#include "core/clip/clip.h"

int conv_open_read(const char *path)
{
    // Without O_NONBLOCK, opening a FIFO (a clip path that names one) waits
    // for a writer, and the run never ends. With it, a FIFO opens at once and
    // the clip's reading refuses it like any other file that holds no clip;
    // for a regular file the flag changes nothing, and it is cleared so that
    // every later read of the descriptor behaves as before.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int conv_open_same_file(int have_fd, const char *path)
{
    // The name may by now name another file (a recording renamed over it, a
    // FIFO): the descriptor's own link opens the file the run opened. Where
    // that link cannot be opened (no /proc), the name is opened, without
    // waiting, and kept only while it still names the same file.
    int fd = vx_reopen_fd(have_fd);
    if (fd < 0 && have_fd >= 0) {
        fd = conv_open_read(path);
        if (fd >= 0 && !vx_same_file(fd, have_fd)) {
            close(fd);
            fd = -1;
        }
    }
    return fd;
}

int conv_open_clip(const char *path, int *fd_out, ClipContext **ctx_out)
{
    *fd_out = -1;
    *ctx_out = nullptr;
    const int fd = conv_open_read(path);
    if (fd < 0) {
        conv_error_event("open", "cannot open the file");
        return -1;
    }
    // The context is large; the heap keeps it off the stack.
    ClipContext *ctx = (ClipContext *)calloc(1, sizeof *ctx);
    if (!ctx) {
        conv_error_event("nomem", "out of memory");
        close(fd);
        return -1;
    }
    if (clip_open(ctx, fd, CLIP_OPEN_LIRVO, nullptr) != 0) {
        conv_error_event("open", ctx->error);
        clip_close(ctx);
        free(ctx);
        close(fd);
        return -1;
    }
    *fd_out = fd;
    *ctx_out = ctx;
    return 0;
}

int conv_stdout_done()
{
    // The information runs have nothing to give but their line: one that
    // could not be written is a failure, not an answer.
    if (fflush(stdout) == 0 && !ferror(stdout))
        return 0;
    fputs("vxconv: cannot write to standard output\n", stderr);
    return -1;
}

void conv_catch_stop_signals(void (*handler)(int))
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    for (int sig : stop_signals) {
        struct sigaction was;
        if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &sa, nullptr);
    }
}
