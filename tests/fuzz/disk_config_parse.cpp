// libFuzzer target for the disk configuration's readers: the input is read
// as a mount table, as folders.txt and as disk.ini (through a memory file),
// and converted between UTF-8 and UTF-16. Every result is only checked for
// staying inside its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "disk/config/disk_config.h"
#include "disk/config/disk_text.h"
#include "platform/vx_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size copy, so that a read past the end is caught.
    char *copy = (char *)malloc(size ? size : 1);
    if (!copy)
        return 0;
    memcpy(copy, data, size);

    VxVolumeList list = {};
    if (vx_mountinfo_parse(copy, size, &list) == 0) {
        for (int i = 0; i < list.count; i++)
            if (strlen(list.items[i].mount_point) > size || strlen(list.items[i].root) > size)
                abort();
        vx_volume_find(&list, "/media/u/clips");
        vx_volume_find_mount(&list, "/");
    }
    vx_volume_list_free(&list);

    char16_t u16[64];
    char u8[64];
    if (disk_u16_from_utf8(u16, 64, copy, size) >= 0)
        disk_u16_to_utf8(u8, sizeof u8, u16);

    int fd = memfd_create("disk-config", 0);
    if (fd >= 0) {
        if (size == 0 || write(fd, copy, size) == (ssize_t)size) {
            char path[64];
            snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
            char16_t path16[64];
            disk_u16_from_utf8(path16, 64, path, strlen(path));
            DiskFolders folders;
            disk_folders_load(&folders, path16);
            for (int i = 0; i < folders.count; i++)
                if (!disk_name_valid(folders.items[i].name))
                    abort();
            disk_folders_free(&folders);
            DiskSettings settings;
            disk_settings_load(&settings, path16);
            if (settings.letter && (settings.letter < u'D' || settings.letter > u'Z'))
                abort();
        }
        close(fd);
    }
    free(copy);
    return 0;
}
