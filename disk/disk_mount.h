// Mounting the virtual disk: the registry of the clips the name space has
// met, the background planning (two plan workers: the cached or fast plan,
// else a full plan; one check worker that verifies fast plans), the file
// system's notifications, and the main loop that runs until a signal
// (SIGINT, SIGTERM, SIGHUP), a stop request or, in run mode, the stop event.
// One mount per process; every thread is joined before disk_mount returns.
// While mounted, watchers follow the folders (clips that come, change and
// go) and, in run mode, the configuration files.
#pragma once
#include "core/base/vx_base.h"
#include "disk/config/disk_config.h"
#include "disk/disk_state.h"

// What run mode hands the mount: the configuration files it watches and the
// drive-letter setting they held at start.
struct DiskRunConfig {
    char16_t folders_path[DISK_FILE_PATH_UNITS];   // folders.txt
    char16_t settings_path[DISK_FILE_PATH_UNITS];  // disk.ini
    char16_t letter;                               // letter setting at start, 0 = automatic
    char stop_name[64];                            // the stop event to make and watch, "" none
};

// Mounts on the drive letter's folder (created when missing) and serves the
// folders until stopped. threads below 1 means the processor count. run is
// null for a plain mount (the configuration files are not watched, no stop
// event); the
// folder list is changed in place as folders.txt changes. Returns the exit
// code: 0 after a stop, 11 the letter's folder is already a mount point, 12
// the file-system layer is missing, 14 the letter setting changed (already
// unmounted), 16 the mount failed otherwise. Log lines go to stderr.
int disk_mount(char16_t letter, DiskFolders *folders, const char16_t *cache_dir, int threads,
               const DiskRunConfig *run);

// Asks the running mount to stop (any thread).
void disk_request_stop();
// Ends the mount with an exit code (any thread).
void disk_request_exit(int code);

// The record of a clip file (UTF-8 path), created and registered when
// missing (the registry holds it); at first sight a clip whose last write is
// more than 2 s old is queued for planning. The caller holds the global lock
// exclusively. Null when out of memory or the path does not fit. The record
// stays while the lock is held; a caller that uses it after unlocking takes
// a hold first.
ClipRecord *clip_registry_find(const char *clip_path);
// The registered record of a clip file, or null (nothing is made): the one
// registered under this spelling, else, on a volume that ignores case, the
// one registered under another spelling of the same file. The caller holds
// the global lock.
ClipRecord *clip_registry_lookup(const char *clip_path);
// Takes a record out of the registry and both queues, marks it gone and
// failed, closes its decoder instances and wakes readers waiting for its
// plan; prints "<path>: gone". The registry's hold goes: a record nothing
// else holds is freed, and the caller reads nothing of it afterwards. 1 when
// it was ready. The caller holds the global lock exclusively.
int clip_registry_drop(ClipRecord *record);
// The path on the drive of a real path under an online folder ("/<disk
// name>/<rest>", a final ".lirvo" in any case cut) into out; "" when no
// folder holds it. The caller holds the global lock.
void disk_path_of(const char *real_path, char *out, int size);
