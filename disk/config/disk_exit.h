// Exit codes of dngdisk: the contract between the disk service and the tray
// application that starts it in run mode and reads how it ended, and the
// codes of the command line's other modes; with the names of run mode's
// per-user objects (platform/vx_named.h). One copy, included by both.
#pragma once

enum {
    DNGDISK_EXIT_OK = 0,             // the mount ended normally; a mode found no difference
    DNGDISK_EXIT_FAILED = 1,         // usage, unknown argument, a mode that failed to start or plan
    DNGDISK_EXIT_NO_EXPORT = 2,      // --dump: the clip does not export
    DNGDISK_EXIT_DIFFER = 3,         // --dump: a file failed; --check, --fastcheck: differences
    DNGDISK_EXIT_CODES_DIFFER = 4,   // --check: the export's and the plan's export codes differ
    DNGDISK_EXIT_LETTER_BUSY = 11,   // the drive letter is taken
    DNGDISK_EXIT_NO_DOKANY = 12,     // the file-system layer (FUSE) is missing
    DNGDISK_EXIT_NO_FOLDERS = 13,    // folders.txt lists no folder
    DNGDISK_EXIT_REMOUNT = 14,       // the letter setting changed: start again on the new letter
    DNGDISK_EXIT_RUNNING = 15,       // another run-mode instance is running
    DNGDISK_EXIT_MOUNT_FAILED = 16,  // the mount failed for another reason
    DNGDISK_EXIT_ELEVATED = 17,      // root serving another user's desktop
};

// The single-instance lock of run mode, and its stop event (manual reset:
// set by dngdisk --stop or the tray application).
constexpr char DISK_RUN_LOCK_NAME[] = "orvistudio-dngdisk";
constexpr char DISK_RUN_STOP_NAME[] = "orvistudio-dngdisk-stop";
