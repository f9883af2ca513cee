// The supervisor's hooks on the real system: dngdisk started with
// posix_spawn (stdin/stdout/stderr on /dev/null, no other descriptor, its
// own process group), looked at with waitpid, the monotonic clock, a wake
// event on a condition variable, the disk's named stop event, disk.ini,
// folders.txt and the mounted drives. A disk that ended without unmounting
// (killed, or ended by a signal) has the mount it left on its letter
// removed. One context per supervisor; its hooks may be called from any
// thread.
#pragma once
#include "tray/tray_supervisor.h"

struct TraySystem;

// A context for the configuration files given (UTF-16 paths of disk.ini and
// folders.txt); post is called from the supervisor's thread. Null on
// allocation failure.
TraySystem *tray_system_create(const char16_t *settings_path, const char16_t *folders_path,
                               void (*post)(void *post_ctx, int what), void *post_ctx);
// Frees the context; accepts null.
void tray_system_free(TraySystem *sys);
// The hooks that work on sys.
TraySupervisorHooks tray_system_hooks(TraySystem *sys);

// Starts "<program> --run --log <log>" as the tray does: 0 with *pid_out, or
// -1 (missing, not executable).
int tray_spawn_disk(const char *program, const char *log, int *pid_out);

// Makes every missing folder of path (mode 0700 for new ones): all of them
// when last_too, else only those above its last part (path names a file).
void tray_make_dirs(const char *path, int last_too);
