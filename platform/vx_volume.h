// Volumes and mount points: the mount table with each mount's volume id,
// serial, label and file-system type, behind one process-wide table of
// functions that tests swap for a fake. Lists are owned by the caller and freed
// with vx_volume_list_free. Swap the table only while no other thread uses it.
#pragma once
#include <cstddef>
#include <cstdint>

// One line of the mount table. Every text is UTF-8 (or whatever bytes the
// kernel holds), NUL-terminated, and points into the list's own storage.
struct VxVolume {
    const char *mount_point;  // where it is mounted, escapes undone
    const char *root;         // path inside the file system mounted there ("/" for all of it)
    const char *fstype;       // "ext4", "tmpfs", "fuse.sshfs", ...
    const char *source;       // the mount's source ("/dev/sda1", "server:/x", ...)
    const char *id;           // "UUID=<uuid>" when udev lists one for the device, else "DEV=<major>:<minor>"
    const char *label;        // file-system label from udev, else ""
    uint32_t serial;          // first 32 bits of the UUID, else the folded statfs id, else the device number
    uint32_t dev_major, dev_minor;
    int network;              // 1 for network file systems (nfs, cifs, sshfs, ...)
    int hidden;               // 1 when a later mount sits on the same mount point
};

struct VxVolumeList {
    VxVolume *items;
    int count;
    char *text;  // storage of the strings; owned by the list
};

struct VxVolumeOps {
    // Every mount, in mount-table order. 0, or -1 when the table cannot be read
    // (the list is then empty).
    int (*list)(VxVolumeList *out);
    // The mount that holds an absolute, symlink-free path: the list narrowed to
    // that one entry (see vx_volume_narrow). 0, or -1 when none holds it.
    int (*of_path)(const char *path, VxVolumeList *out);
};

// The table that reads /proc/self/mountinfo, statfs and /dev/disk.
const VxVolumeOps *vx_volume_system_ops();
// The table in use; never null.
const VxVolumeOps *vx_volume_ops();
// Installs a table (null restores the system one) and returns the previous one.
const VxVolumeOps *vx_volume_set_ops(const VxVolumeOps *ops);

// Through the table in use.
int vx_volume_list(VxVolumeList *out);
int vx_volume_of_path(const char *path, VxVolumeList *out);

// Frees the storage and zeroes the list; accepts a zeroed or null list.
void vx_volume_list_free(VxVolumeList *list);

// Parses mount-table text in the /proc/<pid>/mountinfo format into out
// (mount point, root, fstype, source, device numbers, network and hidden
// flags; id "DEV=<major>:<minor>", empty label, serial 0). Lines with too few
// fields or an unreadable device number are skipped. 0, or -1 for out of
// memory (the list is then empty).
int vx_mountinfo_parse(const char *text, size_t n, VxVolumeList *out);

// The index of the visible mount whose mount point is the longest
// component-wise prefix of path (a later entry wins a tie), or -1.
int vx_volume_find(const VxVolumeList *list, const char *path);
// The index of the visible mount whose mount point is exactly path, or -1.
int vx_volume_find_mount(const VxVolumeList *list, const char *path);
// Keeps only the entry that holds path (vx_volume_find) as the list's single
// entry. 0, or -1 (list emptied) when none holds it.
int vx_volume_narrow(VxVolumeList *list, const char *path);

// 1 for the file-system types whose folders are reached over a network.
int vx_volume_fstype_network(const char *fstype);
