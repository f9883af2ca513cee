// The user-space file-system layer: libfuse 3, loaded by name at run time
// (a machine without it, without /dev/fuse or without fusermount3 simply
// has no virtual disk), mounted on a folder and served by its own threads.
// The caller fills a fuse_operations table (high-level API, paths with '/').
// One mount per VxFuse; the functions may be called from any thread.
#pragma once
#ifndef FUSE_USE_VERSION
#define FUSE_USE_VERSION 312
#endif
#include <fuse3/fuse.h>

struct VxFuse;

// 0 when a mount can be tried, 1 not available (err names what is missing:
// "/dev/fuse", "libfuse3", "fusermount3").
int vx_fuse_available(char *err, int errlen);

// Mounts on mount_point with the options (a "-o" text, e.g.
// "ro,fsname=x") and starts serving requests on a thread of its own with at
// most `threads` request workers. The calling thread's signal mask is
// inherited by every serving thread, with one real-time signal let through:
// the one vx_fuse_unmount wakes them with (given a handler that does
// nothing unless the program has its own). user is what vx_fuse_user returns
// inside a callback. Null with err on failure.
VxFuse *vx_fuse_mount(const char *mount_point, const fuse_operations *ops, void *user, const char *options,
                      int threads, char *err, int errlen);
// 1 while the file system is mounted and served.
int vx_fuse_running(VxFuse *f);
// Invalidates the kernel's view of a path and of its parent directory (a
// created, deleted or changed entry). Null f or an empty path: nothing.
void vx_fuse_notify(VxFuse *f, const char *path);
// Stops serving, unmounts, joins the serving thread and frees f (null
// allowed), also while files of the mount are still open. Callbacks still
// running must return by themselves.
void vx_fuse_unmount(VxFuse *f);

// Detaches the mount on mount_point at once (fusermount3 -u -z), for a
// mount whose server has gone. 0, or -1 with err.
int vx_fuse_detach(const char *mount_point, char *err, int errlen);

// Inside a callback: the user pointer of the mount, and 1 when the request
// was interrupted by its caller.
void *vx_fuse_user();
int vx_fuse_interrupted();
