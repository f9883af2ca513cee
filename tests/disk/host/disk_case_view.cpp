// Test host: a view of a folder that ignores case in names, as a camera card
// does: a name reaches the entry spelled alike in any case, listings show
// the names as stored, and a file created under a name that an entry has in
// another case is that entry. Mounted until SIGTERM or SIGINT; prints
// "[view] mounted" once it serves.
//
//   disk_case_view FOLDER MOUNT_POINT
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/vx_fuse.h"

namespace {

char g_root[2048];

// The folder's path of a view path, each name matched without regard to
// case. A last name that no entry has is kept as given when `new_last`.
// 0, or -ENOENT.
int backing(const char *path, char *out, size_t size, bool new_last = false)
{
    if (snprintf(out, size, "%s", g_root) >= (int)size)
        return -ENAMETOOLONG;
    char copy[2048];
    snprintf(copy, sizeof copy, "%s", path);
    char *save = nullptr;
    for (char *name = strtok_r(copy, "/", &save); name; name = strtok_r(nullptr, "/", &save)) {
        const bool last = !save || !*save;
        char found[256] = "";
        if (DIR *d = opendir(out)) {
            while (struct dirent *e = readdir(d))
                if (!strcasecmp(e->d_name, name)) {
                    snprintf(found, sizeof found, "%s", e->d_name);
                    break;
                }
            closedir(d);
        }
        if (!found[0] && !(last && new_last))
            return -ENOENT;
        const size_t n = strlen(out);
        if (snprintf(out + n, size - n, "/%s", found[0] ? found : name) >= (int)(size - n))
            return -ENAMETOOLONG;
    }
    return 0;
}

#define BACKING(path, b, new_last)                               \
    char b[4096];                                                \
    if (const int rc_ = backing(path, b, sizeof b, new_last)) \
        return rc_;

int result(int rc)
{
    return rc == 0 ? 0 : -errno;
}

int op_getattr(const char *path, struct stat *st, struct fuse_file_info *)
{
    BACKING(path, b, false);
    return result(lstat(b, st));
}

int op_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t, struct fuse_file_info *,
               enum fuse_readdir_flags)
{
    BACKING(path, b, false);
    DIR *d = opendir(b);
    if (!d)
        return -errno;
    while (struct dirent *e = readdir(d))
        filler(buf, e->d_name, nullptr, 0, (fuse_fill_dir_flags)0);
    closedir(d);
    return 0;
}

int op_open(const char *path, struct fuse_file_info *fi)
{
    BACKING(path, b, false);
    const int fd = open(b, fi->flags & ~O_CREAT);
    if (fd < 0)
        return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

int op_create(const char *path, mode_t mode, struct fuse_file_info *fi)
{
    BACKING(path, b, true);
    const int fd = open(b, fi->flags | O_CREAT, mode);
    if (fd < 0)
        return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

int op_read(const char *, char *buf, size_t n, off_t at, struct fuse_file_info *fi)
{
    const ssize_t got = pread((int)fi->fh, buf, n, at);
    return got < 0 ? -errno : (int)got;
}

int op_write(const char *, const char *buf, size_t n, off_t at, struct fuse_file_info *fi)
{
    const ssize_t put = pwrite((int)fi->fh, buf, n, at);
    return put < 0 ? -errno : (int)put;
}

int op_release(const char *, struct fuse_file_info *fi)
{
    close((int)fi->fh);
    return 0;
}

int op_truncate(const char *path, off_t size, struct fuse_file_info *fi)
{
    if (fi)
        return result(ftruncate((int)fi->fh, size));
    BACKING(path, b, false);
    return result(truncate(b, size));
}

int op_unlink(const char *path)
{
    BACKING(path, b, false);
    return result(unlink(b));
}

int op_mkdir(const char *path, mode_t mode)
{
    BACKING(path, b, true);
    return result(mkdir(b, mode));
}

int op_rename(const char *from, const char *to, unsigned int flags)
{
    if (flags)
        return -EINVAL;
    BACKING(from, a, false);
    BACKING(to, b, true);
    return result(rename(a, b));
}

int op_chmod(const char *path, mode_t mode, struct fuse_file_info *)
{
    BACKING(path, b, false);
    return result(chmod(b, mode));
}

int op_chown(const char *, uid_t, gid_t, struct fuse_file_info *)
{
    return 0;
}

int op_utimens(const char *path, const struct timespec tv[2], struct fuse_file_info *)
{
    BACKING(path, b, false);
    return result(utimensat(AT_FDCWD, b, tv, AT_SYMLINK_NOFOLLOW));
}

void *op_init(struct fuse_conn_info *, struct fuse_config *cfg)
{
    // The numbers of the folder's entries, so that every spelling of a name
    // is one file; nothing cached, so that every spelling is looked up.
    cfg->use_ino = 1;
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    return nullptr;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || !realpath(argv[1], g_root)) {
        fprintf(stderr, "usage: disk_case_view FOLDER MOUNT_POINT\n");
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // Only this thread takes them: the serving threads inherit the mask.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    fuse_operations ops;
    memset(&ops, 0, sizeof ops);
    ops.getattr = op_getattr;
    ops.readdir = op_readdir;
    ops.open = op_open;
    ops.create = op_create;
    ops.read = op_read;
    ops.write = op_write;
    ops.release = op_release;
    ops.truncate = op_truncate;
    ops.unlink = op_unlink;
    ops.mkdir = op_mkdir;
    ops.rename = op_rename;
    ops.chmod = op_chmod;
    ops.chown = op_chown;
    ops.utimens = op_utimens;
    ops.init = op_init;
    char err[256] = "";
    VxFuse *f = vx_fuse_mount(argv[2], &ops, nullptr, "fsname=caseview", 8, err, sizeof err);
    if (!f) {
        fprintf(stderr, "[view] mount failed: %s\n", err);
        return 1;
    }
    fprintf(stderr, "[view] mounted\n");
    int sig = 0;
    sigwait(&stop, &sig);
    vx_fuse_unmount(f);
    return 0;
}
