// The supervisor of the tray program: keeps `dngdisk --run` going, reads how
// each run ended and decides the disk's state and when to start it again.
// It reaches the system only through a table of hooks (start a child, look at
// it, kill it, the clock, the wake event, the stop event, disk.ini,
// folders.txt, the drives, posts to the window), so tests drive it with a
// virtual clock. tray_supervisor runs on its own thread; state, letter,
// quit and wake may be used from any thread.
#pragma once
#include <cstddef>
#include <cstdint>

// The disk's states as the tray shows them.
enum TrayDiskState {
    TRAY_STATE_STARTING = 0,
    TRAY_STATE_CONNECTED = 1,
    TRAY_STATE_LETTER_TAKEN = 3,
    TRAY_STATE_NO_DRIVER = 4,
    TRAY_STATE_NO_FOLDERS = 5,
    TRAY_STATE_RESTARTING = 6,
};

// What the supervisor posts to the window.
enum TrayPost {
    TRAY_POST_REFRESH = 1,       // the state changed: refresh the icon and its tip
    TRAY_POST_LETTER_TAKEN = 2,  // the drive letter is taken: ask the user
};

// Timings of the supervisor, in milliseconds.
enum : int {
    TRAY_RUN_STEP_MS = 500,          // a running child is looked at this often
    TRAY_POLL_STEP_MS = 1000,        // long waits and folders.txt poll in these steps
    TRAY_BACKOFF_FIRST_MS = 1000,
    TRAY_BACKOFF_MAX_MS = 30000,
    TRAY_LONG_RUN_MS = 60001,        // a run at least this long resets the back-off
    TRAY_LETTER_RETRY_MS = 30000,
    TRAY_NO_DRIVER_RETRY_MS = 60000,
    TRAY_RUNNING_RETRY_MS = 3000,
    TRAY_STOP_GRACE_MS = 15000,      // a stopped child gets this long before it is killed
};

// Above this size the log is moved to "<log>.1" before a start.
constexpr uint64_t TRAY_LOG_ROTATE_BYTES = 0x500000;

// The ways the supervisor reaches the system. ctx is given to every hook.
struct TraySupervisorHooks {
    void *ctx;
    // Starts "<program> --run --log <log>": 0 with *pid_out, -1 when it cannot.
    int (*spawn)(void *ctx, const char *program, const char *log, int *pid_out);
    // Looks at the child without waiting: 1 when it ended, with its exit code
    // in *code_out (-1 when a signal ended it); 0 while it runs.
    int (*poll_child)(void *ctx, int pid, int *code_out);
    // Kills the child and collects it.
    void (*kill_child)(void *ctx, int pid);
    // A monotonic clock.
    int64_t (*now_ms)(void *ctx);
    // Waits up to ms for the wake event (auto-reset): 1 when it was set, 0
    // when the time ran out.
    int (*wait_wake)(void *ctx, int ms);
    // Sets the wake event.
    void (*wake)(void *ctx);
    // Sets the disk's stop event: 0 when a running disk holds it, 1 when no
    // disk has made it yet (a disk makes it anew while it starts, so a set
    // before that is lost), -1 when it cannot be set.
    int (*set_stop)(void *ctx);
    // disk.ini's fixed letter and remembered automatic letter (0 = none).
    void (*letters)(void *ctx, char16_t *fixed_out, char16_t *auto_out);
    // 1 when a running disk is mounted on the letter (not a mount that an
    // ended disk left behind).
    int (*drive_present)(void *ctx, char16_t letter);
    // A key of folders.txt that changes when the file does (0 when missing).
    uint64_t (*folders_key)(void *ctx);
    // Posts TRAY_POST_* to the window (queued; never waits for it).
    void (*post)(void *ctx, int what);
};

struct TraySupervisor;

// A supervisor for program (dngdisk) logging into log; the hooks are copied.
// Null on allocation failure or a missing argument.
TraySupervisor *tray_supervisor_create(const TraySupervisorHooks *hooks, const char *program,
                                       const char *log);
// Frees a supervisor whose thread has ended; accepts null.
void tray_supervisor_free(TraySupervisor *sup);

// The supervisor's loop: returns once quit was asked for and the child, if
// any, has ended (through the stop event, or killed after the grace time).
void tray_supervisor(TraySupervisor *sup);

// Asks the loop to end: sets the quit flag and the wake event.
void tray_supervisor_quit(TraySupervisor *sup);
// Sets the wake event: a waiting state retries at once.
void tray_supervisor_wake(TraySupervisor *sup);

// The disk's state (TrayDiskState) and its letter (0 = none).
int tray_supervisor_state(const TraySupervisor *sup);
char16_t tray_supervisor_letter(const TraySupervisor *sup);

// Moves log to "<log>.1" (replacing it) when log is larger than
// TRAY_LOG_ROTATE_BYTES. 1 when moved, 0 when not needed, -1 when the move
// failed (the caller goes on).
int tray_log_rotate(const char *log);

// The key of a file for change polling: its size XOR its modification time
// in nanoseconds; 0 when it is missing.
uint64_t tray_file_key(const char *path);
