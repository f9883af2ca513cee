// The supervisor loop: one child at a time, its exit code mapped to a state
// and a pause, every wait ended early by the wake event or the quit flag.
#include "tray/tray_supervisor.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <new>

#include "disk/config/disk_exit.h"

struct TraySupervisor {
    TraySupervisorHooks h;
    char *program;
    char *log;
    std::atomic<int> state{TRAY_STATE_STARTING};
    std::atomic<uint16_t> letter{0};
    std::atomic<bool> quit{false};
    int backoff_ms;
};

namespace {

bool quitting(const TraySupervisor *s)
{
    return s->quit.load(std::memory_order_acquire);
}

// Stores the state and letter; a change posts a refresh.
void set_state(TraySupervisor *s, int state, char16_t letter)
{
    const int old_state = s->state.exchange(state);
    const uint16_t old_letter = s->letter.exchange(uint16_t(letter));
    if (old_state != state || old_letter != uint16_t(letter))
        s->h.post(s->h.ctx, TRAY_POST_REFRESH);
}

void set_state(TraySupervisor *s, int state)
{
    set_state(s, state, char16_t(s->letter.load()));
}

// Waits up to ms in steps of step_ms. 1 when the wake event or the quit flag
// ended it early, 0 when the time ran out.
int pause_for(TraySupervisor *s, int64_t ms, int step_ms)
{
    const int64_t end = s->h.now_ms(s->h.ctx) + ms;
    for (;;) {
        if (quitting(s))
            return 1;
        const int64_t left = end - s->h.now_ms(s->h.ctx);
        if (left <= 0)
            return 0;
        if (s->h.wait_wake(s->h.ctx, int(left < step_ms ? left : step_ms)))
            return 1;
    }
}

// With no folders there is nothing to retry for until folders.txt changes.
// The change counts from the list the disk read: key is folders.txt's key
// taken before that disk was started, so a folder added while it started
// and found none is not waited for again.
void wait_for_folders(TraySupervisor *s, uint64_t key)
{
    while (!quitting(s)) {
        if (s->h.folders_key(s->h.ctx) != key)
            return;
        if (s->h.wait_wake(s->h.ctx, TRAY_POLL_STEP_MS))
            return;
    }
}

// Quit while the disk runs: the stop event unmounts it; one that does not
// end within the grace time is killed. A disk that is still starting has not
// made its stop event yet and would never see a set made before it: the
// event is set again at every step until a disk holds it.
void stop_child(TraySupervisor *s, int pid)
{
    bool reached = s->h.set_stop(s->h.ctx) == 0;
    const int64_t end = s->h.now_ms(s->h.ctx) + TRAY_STOP_GRACE_MS;
    int code = 0;
    for (;;) {
        if (s->h.poll_child(s->h.ctx, pid, &code))
            return;
        const int64_t left = end - s->h.now_ms(s->h.ctx);
        if (left <= 0)
            break;
        s->h.wait_wake(s->h.ctx, int(left < int64_t(TRAY_RUN_STEP_MS) ? left : int64_t(TRAY_RUN_STEP_MS)));
        if (!reached && s->h.now_ms(s->h.ctx) < end)
            reached = s->h.set_stop(s->h.ctx) == 0;
    }
    s->h.kill_child(s->h.ctx, pid);
}

// One pass until the child ends: the connected check while it runs. 1 with
// *code_out when it ended, 0 when quit ended the run (the child is gone).
int watch_child(TraySupervisor *s, int pid, int *code_out)
{
    bool connected = false;
    for (;;) {
        if (quitting(s)) {
            stop_child(s, pid);
            return 0;
        }
        if (s->h.poll_child(s->h.ctx, pid, code_out))
            return 1;
        if (!connected) {
            char16_t fixed = 0, automatic = 0;
            s->h.letters(s->h.ctx, &fixed, &automatic);
            const char16_t letter = fixed ? fixed : automatic;
            if (letter && s->h.drive_present(s->h.ctx, letter)) {
                connected = true;
                s->backoff_ms = 0;
                set_state(s, TRAY_STATE_CONNECTED, letter);
            }
        }
        s->h.wait_wake(s->h.ctx, TRAY_RUN_STEP_MS);
    }
}

// What an ended run means, and the pause before the next start.
void after_exit(TraySupervisor *s, int code, int64_t run_ms, uint64_t folders_key)
{
    switch (code) {
    case DNGDISK_EXIT_LETTER_BUSY: {
        char16_t fixed = 0, automatic = 0;
        s->h.letters(s->h.ctx, &fixed, &automatic);
        set_state(s, TRAY_STATE_LETTER_TAKEN, fixed ? fixed : u'?');
        s->h.post(s->h.ctx, TRAY_POST_LETTER_TAKEN);
        pause_for(s, TRAY_LETTER_RETRY_MS, TRAY_POLL_STEP_MS);
        return;
    }
    case DNGDISK_EXIT_NO_DOKANY:
        set_state(s, TRAY_STATE_NO_DRIVER);
        pause_for(s, TRAY_NO_DRIVER_RETRY_MS, TRAY_POLL_STEP_MS);
        return;
    case DNGDISK_EXIT_NO_FOLDERS:
        set_state(s, TRAY_STATE_NO_FOLDERS);
        wait_for_folders(s, folders_key);
        return;
    case DNGDISK_EXIT_REMOUNT:
        set_state(s, TRAY_STATE_STARTING);
        return;
    case DNGDISK_EXIT_RUNNING:
        // Another run-mode disk of this user: ask it to stop, then take over.
        s->h.set_stop(s->h.ctx);
        pause_for(s, TRAY_RUNNING_RETRY_MS, TRAY_RUN_STEP_MS);
        return;
    case DNGDISK_EXIT_ELEVATED:
        set_state(s, TRAY_STATE_RESTARTING);
        pause_for(s, TRAY_NO_DRIVER_RETRY_MS, TRAY_POLL_STEP_MS);
        return;
    default:
        break;
    }
    // Any other end, a crash included: a growing pause, reset by a long run.
    set_state(s, TRAY_STATE_RESTARTING);
    if (run_ms >= TRAY_LONG_RUN_MS)
        s->backoff_ms = 0;
    s->backoff_ms = s->backoff_ms == 0 ? TRAY_BACKOFF_FIRST_MS : s->backoff_ms * 2;
    if (s->backoff_ms > TRAY_BACKOFF_MAX_MS)
        s->backoff_ms = TRAY_BACKOFF_MAX_MS;
    pause_for(s, s->backoff_ms, TRAY_POLL_STEP_MS);
}

}  // namespace

TraySupervisor *tray_supervisor_create(const TraySupervisorHooks *hooks, const char *program,
                                       const char *log)
{
    if (!hooks || !program || !log)
        return nullptr;
    TraySupervisor *s = new (std::nothrow) TraySupervisor;
    if (!s)
        return nullptr;
    s->h = *hooks;
    s->program = strdup(program);
    s->log = strdup(log);
    s->backoff_ms = 0;
    if (!s->program || !s->log) {
        tray_supervisor_free(s);
        return nullptr;
    }
    return s;
}

void tray_supervisor_free(TraySupervisor *sup)
{
    if (!sup)
        return;
    free(sup->program);
    free(sup->log);
    delete sup;
}

void tray_supervisor(TraySupervisor *s)
{
    while (!quitting(s)) {
        tray_log_rotate(s->log);
        const int64_t started = s->h.now_ms(s->h.ctx);
        const uint64_t folders_key = s->h.folders_key(s->h.ctx);
        int pid = -1;
        if (s->h.spawn(s->h.ctx, s->program, s->log, &pid) != 0) {
            set_state(s, TRAY_STATE_NO_DRIVER);
            pause_for(s, TRAY_NO_DRIVER_RETRY_MS, TRAY_POLL_STEP_MS);
            continue;
        }
        int code = 0;
        if (!watch_child(s, pid, &code))
            return;
        if (quitting(s))
            return;
        after_exit(s, code, s->h.now_ms(s->h.ctx) - started, folders_key);
    }
}

void tray_supervisor_quit(TraySupervisor *sup)
{
    sup->quit.store(true, std::memory_order_release);
    sup->h.wake(sup->h.ctx);
}

void tray_supervisor_wake(TraySupervisor *sup)
{
    sup->h.wake(sup->h.ctx);
}

int tray_supervisor_state(const TraySupervisor *sup)
{
    return sup->state.load();
}

char16_t tray_supervisor_letter(const TraySupervisor *sup)
{
    return char16_t(sup->letter.load());
}

int tray_log_rotate(const char *log)
{
    struct stat st;
    if (stat(log, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) <= TRAY_LOG_ROTATE_BYTES)
        return 0;
    char old[4096];
    const int k = snprintf(old, sizeof old, "%s.1", log);
    if (k < 0 || size_t(k) >= sizeof old)
        return -1;
    return rename(log, old) == 0 ? 1 : -1;
}

uint64_t tray_file_key(const char *path)
{
    struct stat st;
    if (!path || stat(path, &st) != 0)
        return 0;
    const uint64_t mtime_ns = uint64_t(st.st_mtim.tv_sec) * 1000000000u + uint64_t(st.st_mtim.tv_nsec);
    return uint64_t(st.st_size) ^ mtime_ns ^ (uint64_t(st.st_ino) << 32);
}
