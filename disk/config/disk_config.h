// The virtual disk's configuration, shared by dngdisk and vxdisk: where it
// lives, the watched folders (folders.txt), the disk settings (disk.ini), the
// volume lookup that finds a folder again after its volume moved, the drive
// letters (folders under one base folder that the disk mounts on) and the test
// for a root process that serves another user's desktop.
//
// Records are caller-owned. Texts are UTF-16 arrays of fixed widths (counted
// in units, cut without splitting a character); paths given to the system and
// written to the files are UTF-8. No locks inside: one thread uses a record at
// a time. The volume lookups go through platform/vx_volume.h.
#pragma once
#include <cstddef>
#include <cstdint>

// Widths of the text fields in UTF-16 units, terminator included.
constexpr int DISK_NAME_UNITS = 128;
constexpr int DISK_VOLUME_ID_UNITS = 64;
constexpr int DISK_LABEL_UNITS = 64;
constexpr int DISK_INSIDE_UNITS = 800;
constexpr int DISK_LAST_PATH_UNITS = 1024;
constexpr int DISK_CURRENT_PATH_UNITS = 1100;
constexpr int DISK_FILE_PATH_UNITS = 600;
// A name made by disk_folders_add has at most this many units before any
// " (label)" or " (N)" is added.
constexpr int DISK_ADD_NAME_UNITS = 100;

// One watched folder: one line of folders.txt.
struct DiskFolder {
    char16_t name[DISK_NAME_UNITS];            // top-level directory name on the disk
    uint32_t serial;                            // serial of the volume that holds it (local folders)
    char16_t volume_id[DISK_VOLUME_ID_UNITS];  // "UUID=<uuid>" or "DEV=<major>:<minor>"; empty for network folders
    char16_t label[DISK_LABEL_UNITS];          // volume label when the folder was added
    char16_t inside[DISK_INSIDE_UNITS];        // path from the volume's root, no leading or trailing '/' ("" = the root)
    char16_t last_path[DISK_LAST_PATH_UNITS];  // last full path it was reachable under, no trailing '/'
    int32_t network;                            // 1: on a network share, found by its last path only
    char16_t current_path[DISK_CURRENT_PATH_UNITS];  // where it is now (disk_folders_resolve); "" = offline. Not stored
    int32_t removed;                            // set by the service when the folder left folders.txt. Not stored
};

// The folder list. The array grows by doubling from 8 entries.
struct DiskFolders {
    DiskFolder *items;
    int32_t count;
    int32_t cap;
    char16_t path[DISK_FILE_PATH_UNITS];  // folders.txt; "" = the list is never saved
};

// The contents of disk.ini. Nothing to free.
struct DiskSettings {
    char16_t letter;       // fixed drive letter 'D'..'Z', 0 = automatic
    char16_t auto_letter;  // the letter last chosen automatically, 0 = none
    int32_t tray;          // 1: show the notification-area icon
    int32_t autostart;     // 1: start the tray application at sign-in
    char16_t path[DISK_FILE_PATH_UNITS];  // disk.ini; "" = never saved
};

// The configuration directory into buf (units, always terminated, cut to
// fit): $LIRVO_DNGDISK_DIR when set, else "orvistudio/orvistudio Virtual Disk"
// under $XDG_DATA_HOME (absolute), else under ~/.local/share, else under ".".
// Returns 1 when $LIRVO_DNGDISK_DIR named it, else 0.
int disk_config_dir(char16_t *buf, int units);
// "<config dir>/folders.txt" and "<config dir>/disk.ini".
void disk_folders_path(char16_t *buf, int units);
void disk_settings_path(char16_t *buf, int units);

// Loads folders.txt into a zeroed record and keeps the path. A null or empty
// path, or one of DISK_FILE_PATH_UNITS units or more, gives an empty list
// without a path; a missing file gives an empty list that keeps the path.
// Bad lines are skipped; an allocation failure ends reading and keeps what
// was read. 0, or -1 when the file is there but cannot be opened: the list
// is then empty and keeps no path, so that it never replaces the file.
int disk_folders_load(DiskFolders *list, const char16_t *path);
// Writes folders.txt through a sibling file of this writer's own and a
// rename over the old file. 0, or -1 with the old file untouched and no
// sibling left. No path: 0, nothing written.
int disk_folders_save(const DiskFolders *list);
// Frees the array and zeroes the record; accepts null.
void disk_folders_free(DiskFolders *list);
// Adds a folder (UTF-16 path; relative paths count from the working
// directory), resolves the list and saves it. Returns the index of the new
// folder, or of the listed folder that is the same (as disk_folder_same, the
// listed spelling taken where it leads on the folder's volume now), which
// leaves the list and the file as they were. -1 with "not a folder", "cannot
// find the volume", "out of memory" or, for a list that is saved, "a tab or
// line break in the path" in err (errlen bytes). When the folder
// was added but the list could not be saved, the index is still returned
// and err holds "cannot save the folder list"; otherwise err is left empty.
int disk_folders_add(DiskFolders *list, const char16_t *folder, char *err, int errlen);
// Waits for and takes the lock of the folder that holds the configuration
// file path (made, mode 0700, when missing), so that a load, change and save
// of that file by one process is not undone by another one's at the same
// moment. The lock's descriptor, or -1 when the folder cannot be made or
// locked or another holder keeps it past 10 s (the caller goes on unlocked,
// as before). Released by
// disk_config_unlock or the end of the process.
int disk_config_lock(const char16_t *path);
// Takes the lock of the folder dir (UTF-8), trying for wait_ms at most: its
// descriptor, or -1 when the folder cannot be opened or another holder kept
// it that long. Released by disk_config_unlock or the end of the process.
int disk_dir_lock(const char *dir, int wait_ms);
void disk_config_unlock(int fd);
// 1 when both records name the same folder: same network flag and, for local
// folders, the same serial and path inside; for network folders the same last
// path. Paths compare as they stand (names differ by case here); paths that
// differ only in case are the same folder when both records have a current
// path and these lead to one directory (a volume that ignores case). Else 0.
int disk_folder_same(const DiskFolder *a, const DiskFolder *b);
// Finds every folder that is not removed again: fills current_path (or
// empties it), and for local folders updates last_path and the volume id as
// the volumes now are. Returns the number of folders whose current path
// changed.
int disk_folders_resolve(DiskFolders *list);
// 1 when name may be a folder's name on the disk: not empty, no unit below
// 32, none of \ / : * ? " < > |, not beginning with '#' (a comment line of
// folders.txt), not ending in a blank or a dot (which also rules out "." and
// ".."). Else 0.
int disk_name_valid(const char16_t *name);

// Loads disk.ini: defaults letter 0, auto_letter 0, tray 1, autostart 1, then
// the file's values. A null, empty or over-long path, or a missing file, keeps
// the defaults (and an over-long path is not kept). 0, or -1 when the file is
// there but cannot be opened: the path is then not kept, so that the
// defaults never replace the file.
int disk_settings_load(DiskSettings *s, const char16_t *path);
// Writes disk.ini (header, letter, auto_letter, tray, autostart, then the
// previous file's other lines in their order) through a sibling file and a
// rename. 0 or -1 as disk_folders_save; no path: 0.
int disk_settings_save(const DiskSettings *s);

// The folder that drive letter L is mounted on, "<drives>/L", as UTF-8 into
// buf. drives = $DNGDISK_DRIVES, else $XDG_RUNTIME_DIR/orvistudio-drives,
// else orvistudio-drives-<uid> in the temporary folder; it is created (mode
// 0700) when missing. Lower-case letters count as upper-case. 0, or -1 for a
// letter outside A..Z, a buffer too small, or a temporary folder that is not
// the user's own private directory.
int disk_drive_path(char16_t letter, char *buf, size_t n);
// 1 when the letter's folder is a mount point (the drive exists), else 0.
int disk_drive_in_use(char16_t letter);
// 1 when the virtual disk itself is mounted on the letter's folder (source
// "orvistudio", type "fuse.dngdisk"), else 0.
int disk_drive_is_ours(char16_t letter);
// 1 when the disk's mount on the letter's folder was left behind by a disk
// that ended without unmounting (its server gone: every access fails), else
// 0. Such a mount holds the letter for nobody: disk_mount replaces it.
int disk_drive_left_over(char16_t letter);
// 1 when the letter is D..Z and its folder is not a mount point, else 0.
// Reads the mount table only: no mount is asked anything, so a disk that
// does not answer never holds the caller (the tray's settings window).
int disk_letter_usable(char16_t letter);
// The letter to mount on: a fixed letter when usable; automatic: the
// remembered auto_letter when usable, else the highest usable letter from Z
// down (then *new_auto = 1 and the caller stores it as auto_letter). Here a
// letter that holds only a left-over mount of the disk counts as usable
// (disk_mount replaces it). 0 when none; new_auto may be null and is set to
// 0 otherwise.
char16_t disk_choose_letter(const DiskSettings *s, int *new_auto);

// 1 when this process runs as root while the desktop session belongs to
// another user (SUDO_UID or PKEXEC_UID non-zero, or $XDG_RUNTIME_DIR owned
// by a user other than root): a mount made now would be invisible to that
// user's programs. Else 0.
int disk_elevated_without_explorer(void);
