// Drive letters: each letter is a folder under one per-user base folder, and
// a letter is taken while its folder is a mount point. Also the test for a
// root process that serves another user's desktop session.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "disk/config/disk_config.h"
#include "disk/config/disk_config_internal.h"
#include "platform/vx_volume.h"

namespace {

constexpr char16_t FIRST_USABLE = u'D';

// The base folder of the drive letters, created when missing. -1 when the
// shared temporary folder holds a name of that kind that is not our own
// private directory (someone else could then see or redirect the mounts).
int drives_dir(char *buf, size_t n)
{
    char base[PATH_MAX];
    int shared_tmp = 0;
    int k;
    const char *drives = getenv("DNGDISK_DRIVES");
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (drives && *drives) {
        k = snprintf(base, sizeof base, "%s", drives);
    } else if (runtime && runtime[0] == '/') {
        k = snprintf(base, sizeof base, "%s/orvistudio-drives", runtime);
    } else {
        const char *tmp = getenv("TMPDIR");
        if (!tmp || tmp[0] != '/')
            tmp = "/tmp";
        k = snprintf(base, sizeof base, "%s/orvistudio-drives-%u", tmp, (unsigned)geteuid());
        shared_tmp = 1;
    }
    if (k < 0 || (size_t)k >= sizeof base)
        return -1;
    size_t len = (size_t)k;
    while (len > 1 && base[len - 1] == '/')
        base[--len] = 0;
    mkdir(base, 0700);
    if (shared_tmp) {
        struct stat st;
        if (lstat(base, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
            return -1;
    }
    // The mount table names folders by their real path.
    char real[PATH_MAX];
    const char *use = realpath(base, real) ? real : base;
    k = snprintf(buf, n, "%s", use);
    return k >= 0 && (size_t)k < n ? 0 : -1;
}

char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? (char16_t)(c - u'a' + u'A') : c; }

int letter_path(const char *base, char16_t letter, char *buf, size_t n)
{
    letter = upper(letter);
    if (letter < u'A' || letter > u'Z')
        return -1;
    int k = snprintf(buf, n, "%s/%c", base, (char)letter);
    return k >= 0 && (size_t)k < n ? 0 : -1;
}

bool ours(const VxVolume &v)
{
    return strcmp(v.source, "orvistudio") == 0 && strcmp(v.fstype, "fuse.dngdisk") == 0;
}

// A mount of the disk whose server is gone: a dngdisk that ended without
// unmounting (killed, or crashed) leaves its mount behind, and every access
// to it fails with ENOTCONN. Nothing holds the letter then; the next disk
// takes the mount's place (where Windows drops a drive with its process).
bool left_over(const VxVolume &v, const char *path)
{
    struct stat st;
    return ours(v) && stat(path, &st) != 0 && errno == ENOTCONN;
}

// The letters D..Z (bit L - 'A') whose folder is not a mount point; with
// take_left_over also those that hold only a left-over mount of the disk.
// Telling a left-over mount from a live one means asking the mount, and a
// live disk that answers nothing holds the asker as long: only the disk
// about to mount asks, never the tray's checks.
uint32_t usable_letters(bool take_left_over)
{
    char base[PATH_MAX], path[PATH_MAX + 4];
    if (drives_dir(base, sizeof base) != 0)
        return 0;
    VxVolumeList vl = {};
    vx_volume_list(&vl);
    uint32_t mask = 0;
    for (char16_t c = FIRST_USABLE; c <= u'Z'; c++) {
        if (letter_path(base, c, path, sizeof path) != 0)
            continue;
        const int i = vx_volume_find_mount(&vl, path);
        if (i < 0 || (take_left_over && left_over(vl.items[i], path)))
            mask |= 1u << (c - u'A');
    }
    vx_volume_list_free(&vl);
    return mask;
}

int usable_in(uint32_t mask, char16_t c)
{
    c = upper(c);
    return c >= FIRST_USABLE && c <= u'Z' && (mask >> (c - u'A') & 1);
}

// The mount on the letter's folder: 0 with the list kept in vl and the
// entry's index in *index_out (-1 when nothing is mounted there); -1 when the
// letter has no folder.
int mount_on(char16_t letter, VxVolumeList *vl, int *index_out)
{
    char path[PATH_MAX + 4];
    if (disk_drive_path(letter, path, sizeof path) != 0)
        return -1;
    vx_volume_list(vl);
    *index_out = vx_volume_find_mount(vl, path);
    return 0;
}

// A user id from the environment, when it is a plain decimal number.
int env_uid(const char *name, unsigned long *out)
{
    const char *v = getenv(name);
    if (!v || !*v)
        return 0;
    unsigned long x = 0;
    for (const char *p = v; *p; p++) {
        if (*p < '0' || *p > '9' || x > (ULONG_MAX - 9) / 10)
            return 0;
        x = x * 10 + (unsigned long)(*p - '0');
    }
    *out = x;
    return 1;
}

}  // namespace

int disk_drive_path(char16_t letter, char *buf, size_t n)
{
    char base[PATH_MAX];
    if (!buf || n == 0)
        return -1;
    buf[0] = 0;
    if (drives_dir(base, sizeof base) != 0 || letter_path(base, letter, buf, n) != 0) {
        buf[0] = 0;
        return -1;
    }
    return 0;
}

int disk_drive_in_use(char16_t letter)
{
    VxVolumeList vl = {};
    int i = -1;
    int in_use = mount_on(letter, &vl, &i) == 0 && i >= 0;
    vx_volume_list_free(&vl);
    return in_use;
}

int disk_drive_is_ours(char16_t letter)
{
    VxVolumeList vl = {};
    int i = -1;
    const int is_ours = mount_on(letter, &vl, &i) == 0 && i >= 0 && ours(vl.items[i]);
    vx_volume_list_free(&vl);
    return is_ours;
}

int disk_drive_left_over(char16_t letter)
{
    char path[PATH_MAX + 4];
    VxVolumeList vl = {};
    int i = -1;
    const int left = mount_on(letter, &vl, &i) == 0 && i >= 0 && disk_drive_path(letter, path, sizeof path) == 0 &&
                     left_over(vl.items[i], path);
    vx_volume_list_free(&vl);
    return left;
}

int disk_letter_usable(char16_t letter)
{
    char16_t c = upper(letter);
    if (c < FIRST_USABLE || c > u'Z')
        return 0;
    return usable_in(usable_letters(false), c);
}

char16_t disk_choose_letter(const DiskSettings *s, int *new_auto)
{
    if (new_auto)
        *new_auto = 0;
    uint32_t mask = usable_letters(true);
    if (s->letter)
        return usable_in(mask, s->letter) ? upper(s->letter) : 0;
    if (s->auto_letter && usable_in(mask, s->auto_letter))
        return upper(s->auto_letter);
    for (char16_t c = u'Z'; c >= FIRST_USABLE; c--) {
        if (usable_in(mask, c)) {
            if (new_auto)
                *new_auto = 1;
            return c;
        }
    }
    return 0;
}

int disk_elevated_without_explorer(void)
{
    if (geteuid() != 0)
        return 0;
    unsigned long uid;
    if ((env_uid("SUDO_UID", &uid) && uid != 0) || (env_uid("PKEXEC_UID", &uid) && uid != 0))
        return 1;
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    struct stat st;
    if (runtime && *runtime && stat(runtime, &st) == 0 && st.st_uid != 0)
        return 1;
    return 0;
}
