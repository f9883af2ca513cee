// The autostart entry.
#include "tray/tray_autostart.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "disk/config/disk_config.h"
#include "tray/tray_system.h"

namespace {

// Loops because write may take only part of the buffer. An interrupted call is retried, while a
// result of 0 counts as failure so the loop cannot spin without progress.
bool write_all(int fd, const char *s, size_t n)
{
    while (n > 0) {
        const ssize_t k = write(fd, s, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        s += k;
        n -= size_t(k);
    }
    return true;
}

}  // namespace

int tray_autostart_path(char *buf, size_t n)
{
    const char *config = getenv("XDG_CONFIG_HOME");
    int k;
    // A relative or empty XDG_CONFIG_HOME is ignored and HOME is used, which must be absolute too.
    if (config && config[0] == '/') {
        k = snprintf(buf, n, "%s/autostart/orvistudio-virtual-disk.desktop", config);
    } else {
        const char *home = getenv("HOME");
        if (!home || home[0] != '/')
            return -1;
        k = snprintf(buf, n, "%s/.config/autostart/orvistudio-virtual-disk.desktop", home);
    }
    // snprintf returns the length it needed, so k equal to n already means the last character was
    // cut.
    return (k < 0 || size_t(k) >= n) ? -1 : 0;
}

int tray_desktop_entry(const char *program, char *buf, size_t n)
{
    // Inside the quotes of Exec, '"', '`', '$' and '\' take a backslash;
    // then the string value escapes every backslash once more, and '%'
    // (a field code) is doubled.
    char exec[8192];
    size_t k = 0;
    for (const char *p = program; *p; p++) {
        const unsigned char c = (unsigned char)*p;
        if (c < 0x20 || c == 0x7f)
            return -1;
        const char *add;
        char one[2] = {char(c), 0};
        switch (c) {
        // Two layers of escaping, undone in reverse by the reader: a '$' is stored as two
        // backslashes and '$', the string value turns that into one backslash and '$', and the
        // quoting leaves '$'. A single backslash is therefore stored as four.
        case '"': add = "\\\\\""; break;
        case '`': add = "\\\\`"; break;
        case '$': add = "\\\\$"; break;
        case '\\': add = "\\\\\\\\"; break;
        case '%': add = "%%"; break;
        default: add = one; break;
        }
        const size_t m = strlen(add);
        // The >= keeps one byte free for the terminator.
        if (k + m >= sizeof exec)
            return -1;
        memcpy(exec + k, add, m);
        k += m;
    }
    exec[k] = 0;
    const int w = snprintf(buf, n,
                           "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=orvistudio Virtual Disk\n"
                           "Exec=\"%s\" --autostart\n"
                           "Terminal=false\n"
                           "NoDisplay=true\n"
                           "X-GNOME-Autostart-enabled=true\n",
                           exec);
    return (w < 0 || size_t(w) >= n) ? -1 : 0;
}

int tray_set_autostart(int on, const char *program)
{
    char16_t dir[8];
    // Checked before any path is built, so neither switching on nor off touches the entry then.
    // Only the return value matters; dir is not read.
    if (disk_config_dir(dir, 8) == 1)
        return 1;
    char path[4096];
    if (tray_autostart_path(path, sizeof path) != 0)
        return -1;
    // An entry that is already missing counts as removed, so switching off twice succeeds.
    if (!on)
        return (unlink(path) == 0 || errno == ENOENT) ? 0 : -1;
    char text[9000];
    if (!program || tray_desktop_entry(program, text, sizeof text) != 0)
        return -1;
    char tmp[4200];
    const int k = snprintf(tmp, sizeof tmp, "%s.new", path);
    if (k < 0 || size_t(k) >= sizeof tmp)
        return -1;
    tray_make_dirs(path, 0);
    // The temporary file sits beside the entry because rename replaces a file in one step only
    // within one file system. O_NOFOLLOW makes the open fail if the temporary name is a symbolic
    // link.
    const int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    // The data is flushed before the rename, so a crash does not leave the entry's name on an
    // empty or partial file.
    const bool ok = write_all(fd, text, strlen(text)) && fsync(fd) == 0;
    // close comes first in the condition so the descriptor is released even when writing failed;
    // rename runs only if everything before it succeeded.
    if (close(fd) != 0 || !ok || rename(tmp, path) != 0) {
        unlink(tmp);
        return -1;
    }
    return 0;
}
