// Named objects of one user: a lock that one process holds until it ends
// (single instance) and an event that other processes of the same user set
// by name (a manual-reset stop signal). They live in the user's runtime
// folder: $XDG_RUNTIME_DIR, else orvistudio-<uid> in the temporary folder
// ($TMPDIR, else /tmp), made with mode 0700. A folder that is not the
// user's own private directory is not used, so no other user can take the
// lock or set the event. Names are plain file names. Nothing is followed
// through a symbolic link.
#pragma once
#include <cstddef>

struct VxNamedLock;
struct VxNamedEvent;

// The runtime folder into buf (n bytes). 0, or -1 with err when there is
// none that is safe to use (missing and not creatable, not a directory,
// owned by another user, or writable by group or others).
int vx_named_dir(char *buf, size_t n, char *err, int errlen);

// Opens the lock file at path (made when missing, mode 0600), which must be a
// regular file of this user, and takes its lock without waiting: 0 with the
// descriptor in *fd (the lock goes with it), 1 when another process holds
// it, -1 with err when it cannot be made, used or locked.
int vx_lock_file_take(const char *path, int *fd, char *err, int errlen);

// Takes the lock "<dir>/<name>.lock" (made when missing, mode 0600). 0 with
// *out (held until vx_named_lock_free or the end of the process), 1 when
// another process holds it, -1 with err when it cannot be made.
int vx_named_lock_take(const char *name, VxNamedLock **out, char *err, int errlen);
// Releases the lock; null allowed.
void vx_named_lock_free(VxNamedLock *lock);

// Makes the event "<dir>/<name>" anew, not set (a FIFO, mode 0600; whatever
// had the name before is replaced). Null with err when it cannot be made.
VxNamedEvent *vx_named_event_create(const char *name, char *err, int errlen);
// 1 once the event was set (it stays set), else 0.
int vx_named_event_is_set(VxNamedEvent *event);
// Removes the event's name and frees it; null allowed.
void vx_named_event_free(VxNamedEvent *event);
// Sets the event of that name made by a process of this user. 0 set; 1 no
// such event exists or no process has it open; -1 with err when the name
// is not such an event of this user (refused) or it cannot be set.
int vx_named_event_set(const char *name, char *err, int errlen);
// Whether a process of this user holds the event of that name now (made and
// not yet freed), without setting it and without waiting: 1 held; 0 no
// such event, or one whose owner is gone; -1 when the name is not such an
// event of this user.
int vx_named_event_held(const char *name);
