// Run mode (dngdisk --run), the tray application's way of starting the
// disk, and --stop. One run-mode disk per user: the single-instance lock
// and the stop event are the user's named objects (platform/vx_named.h),
// named in disk/config/disk_exit.h. Messages go to stderr, which run mode
// may move to a log file.
#pragma once

// Runs the disk: the log (appended; stderr unbuffered), the root check (17),
// the single-instance lock (15), FUSE (12), the configuration files of
// config_dir (UTF-8, or null for the defaults) with at least one folder
// (13), the drive letter (11; a newly chosen automatic letter is saved),
// then the mount with both files watched and the stop event until it ends.
// Returns the exit code.
int disk_run(const char *config_dir, const char16_t *cache_dir, int threads, const char *log_file);
// Sets the running disk's stop event: 0, or 1 with "the disk is not
// running" when there is none of this user.
int disk_stop();
