// The --cdng road: the opened clip goes to the clip export, whose files land
// in one sequence folder below the output folder.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "converter/conv_cdng.h"
#include "converter/conv_events.h"
#include "converter/conv_output_dir.h"
#include "converter/conv_roads.h"
#include "core/base/vx_base.h"
#include "core/clip/clip.h"

int cdng_sink_open(CdngSinkUser *u, const char *name, const char *)
{
    u->path[0] = 0;
    // The export names files without folders; a name that would leave the
    // sequence folder is refused all the same.
    if (!u->folder[0] || !name || !name[0] || strchr(name, '/') || strchr(name, '\\') || !strcmp(name, ".") ||
        !strcmp(name, ".."))
        return -1;
    const int n = snprintf(u->path, sizeof u->path, "%s/%s", u->folder, name);
    if (n < 0 || (size_t)n >= sizeof u->path) {
        // A cut path would write another file.
        u->path[0] = 0;
        return -1;
    }
    // Always a new file: whatever lies there under that name (a link put
    // there to send the bytes elsewhere) is neither followed nor truncated.
    const int fd = open(u->path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        u->path[0] = 0;  // not ours: a later close must not delete it
    return fd;
}

int cdng_sink_close(CdngSinkUser *u, int fd, int ok)
{
    const int rc = close(fd);
    // A file whose last bytes may not have reached the disk is as unfinished
    // as one the export gave up on.
    if ((!ok || rc != 0) && u->path[0])
        unlink(u->path);
    else if (u->path[0])
        u->files_done++;
    return rc;
}

int cdng_sink_progress(CdngSinkUser *, const ExportProgress *p)
{
    const i32 done = p->files_written, total = p->files_expected;
    if (done % 20 == 0 || done == total)
        conv_ev_progress_files(stdout, done, total, p->bytes_written);
    return 0;
}

// The event's code word for an export result code.
const char *cdng_result_word(int code)
{
    switch (code) {
    case EXPORT_ERR_MEMORY:
        return "nomem";
    case EXPORT_ERR_CANCELLED:
        return "cancel";
    case EXPORT_ERR_DATA:
    case -2: // a failed read of the clip
        return "open";
    case EXPORT_ERR_WRITE:
        return "write";
    case EXPORT_ERR_SINK:
        return "output";
    case EXPORT_ERR_NAME:
        return "arg";
    default:
        return "internal";
    }
}

namespace {

// Set by SIGINT, SIGTERM, SIGHUP and SIGPIPE (those not ignored from the start): the export stops at its next check (a
// frame, or a file's end) and its hidden folder is removed.
int g_stop;

int sink_open_thunk(void *u, const char *name, const char *mime)
{
    return cdng_sink_open((CdngSinkUser *)u, name, mime);
}
int sink_close_thunk(void *u, int fd, int ok)
{
    return cdng_sink_close((CdngSinkUser *)u, fd, ok);
}
int sink_progress_thunk(void *u, const ExportProgress *p)
{
    const int rc = cdng_sink_progress((CdngSinkUser *)u, p);
    return __atomic_load_n(&g_stop, __ATOMIC_RELAXED) ? 1 : rc;
}
void sink_begin_thunk(void *user, const ExportNaming *naming, i64, i64, const char *, i64)
{
    CdngSinkUser *u = (CdngSinkUser *)user;
    u->naming = *naming;
    u->naming.base[sizeof u->naming.base - 1] = 0;
    u->naming.suffix[sizeof u->naming.suffix - 1] = 0;
    u->began = 1;
}

void on_stop_signal(int)
{
    __atomic_store_n(&g_stop, 1, __ATOMIC_RELAXED);
}

void catch_stop_signals()
{
    // Writes under way finish; the export sees the flag between files.
    conv_catch_stop_signals(on_stop_signal);
    // A file-size limit makes the write fail (reported), not the process die.
    signal(SIGXFSZ, SIG_IGN);
}

// Calls fn(name) for every entry of the folder open as fd but "." and "..",
// and closes fd; stops at the first non-zero result and gives it. -1 when
// the folder cannot be read.
template <class Fn>
int each_entry_closing(int fd, Fn fn)
{
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    int rc = 0;
    while (rc == 0) {
        errno = 0;
        const dirent *e = readdir(d);
        if (!e) {
            rc = errno ? -1 : 0;
            break;
        }
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        rc = fn(e->d_name);
    }
    closedir(d);
    return rc;
}

// As each_entry_closing, for a folder descriptor that stays open.
template <class Fn>
int each_entry(int dir_fd, Fn fn)
{
    return each_entry_closing(dup(dir_fd), fn);
}

}  // namespace

int cdng_stage_make(CdngSinkUser *u, const char *parent, const char *seq_name)
{
    u->folder[0] = 0;
    int n = snprintf(u->target, sizeof u->target, "%s/%s", parent, seq_name);
    if (n < 0 || (size_t)n >= sizeof u->target) {
        u->target[0] = 0;
        return -1;
    }
    // The hidden folder is one name of the file system: a sequence name
    // that fits as a folder but not with the dot and the ending is cut there.
    char short_name[NAME_MAX + 1];
    conv_name_fit(short_name, seq_name, CDNG_STAGE_EXTRA);
    // Files move in by rename, which cannot cross file systems: a sequence
    // folder that lies on another one than its parent (a link to a folder
    // elsewhere, or a mount point) gets the hidden folder inside it.
    const char *beside = parent;
    struct stat ps, ts;
    if (stat(u->target, &ts) == 0 && S_ISDIR(ts.st_mode) && stat(parent, &ps) == 0 && ps.st_dev != ts.st_dev)
        beside = u->target;
    char tmpl[sizeof u->folder];
    n = snprintf(tmpl, sizeof tmpl, "%s/.%s.partial-XXXXXX", beside, short_name);
    if (n < 0 || (size_t)n >= sizeof tmpl || !mkdtemp(tmpl))
        return -1;
    memcpy(u->folder, tmpl, (size_t)n + 1);
    return 0;
}

int cdng_earlier_file(const ExportNaming *nm, const char *name)
{
    const size_t b = strnlen(nm->base, sizeof nm->base);
    if (b == 0 || b == sizeof nm->base || strncmp(name, nm->base, b) != 0)
        return 0;
    const char *rest = name + b;
    if (!strcmp(rest, ".wav") || !strcmp(rest, ".gcsv") || !strcmp(rest, ".lensprofile.json"))
        return 1;
    if (*rest != nm->separator || !nm->separator)
        return 0;
    const char *tail = rest + 1;
    while (*tail >= '0' && *tail <= '9')
        tail++;
    if (tail == rest + 1)
        return 0;
    return (nm->suffix[0] && !strcasecmp(tail, nm->suffix)) || !strcmp(tail, ".gcsv") ||
           !strcmp(tail, ".lensprofile.json");
}

namespace {

// The names of a folder's entries, each ended by a zero byte, in the order
// they were read; on the heap, as a folder may hold many thousand frames.
struct NameList {
    char *bytes;
    size_t n_bytes, bytes_cap;
};

int name_list_add(NameList *l, const char *name)
{
    const size_t len = strlen(name) + 1;
    if (len > l->bytes_cap - l->n_bytes) {
        size_t cap = l->bytes_cap ? l->bytes_cap : 4096;
        while (len > cap - l->n_bytes) {
            if (cap > SIZE_MAX / 2) {
                errno = ENOMEM;
                return -1;
            }
            cap *= 2;
        }
        char *b = (char *)realloc(l->bytes, cap);
        if (!b) {
            errno = ENOMEM;
            return -1;
        }
        l->bytes = b;
        l->bytes_cap = cap;
    }
    memcpy(l->bytes + l->n_bytes, name, len);
    l->n_bytes += len;
    return 0;
}

// Makes the folder where a commit keeps the files it replaces until the new
// ones are in, beside the hidden folder `stage` (so on its file system) and
// named like it but for the ending (so that its name fits as well): the
// folder open, its path in `path` (as long as `stage`), or -1 (path empty).
int aside_make(const char *stage, char *path)
{
    static const char partial[] = ".partial-", earlier[] = ".earlier-";
    static_assert(sizeof partial == sizeof earlier);
    constexpr size_t ending = sizeof partial - 1 + 6; // and the six random characters
    path[0] = 0;
    const size_t n = strlen(stage);
    if (n < ending || strncmp(stage + n - ending, partial, sizeof partial - 1) != 0) {
        errno = EINVAL;
        return -1;
    }
    memcpy(path, stage, n - ending);
    memcpy(path + n - ending, earlier, sizeof earlier - 1);
    memcpy(path + n - 6, "XXXXXX", 7);
    if (!mkdtemp(path)) {
        path[0] = 0;
        return -1;
    }
    return open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Moves every entry of the folder `from_fd` into `to_fd` under the same
// name, going on past failures: 0, or -1 when one could not move.
int move_all(int from_fd, int to_fd)
{
    int rc = 0;
    each_entry(from_fd, [&](const char *name) {
        if (renameat(from_fd, name, to_fd, name) != 0)
            rc = -1;
        return 0;
    });
    return rc;
}

}  // namespace

int cdng_stage_commit(CdngSinkUser *u, char *msg, int msg_len)
{
    conv_mkdirs(u->target);
    NameList fresh = {};
    // Where the files that the new ones replace wait until all new ones are
    // in: beside the hidden folder, so on the same file system, and named
    // like it with another ending (so that it fits one file name as well).
    char aside_path[sizeof u->folder] = "";
    int aside = -1;
    const int from = open(u->folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int to = from >= 0 ? open(u->target, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    int rc = from < 0 || to < 0 ? -1 : 0;
    int err = 0, kept = 0;
    const char *step = "opening the folders";
    if (rc == 0) {
        // Nothing of the earlier export moves unless the new files can move
        // in: a rename between two file systems fails.
        struct stat fs, ts;
        step = "checking the folders";
        if (fstat(from, &fs) != 0 || fstat(to, &ts) != 0)
            rc = -1;
        else if (fs.st_dev != ts.st_dev) {
            rc = -1;
            errno = EXDEV;
        }
    }
    if (rc == 0) {
        step = "listing the new files";
        rc = each_entry(from, [&](const char *name) { return name_list_add(&fresh, name); });
    }
    i64 listed = 0;
    for (size_t at = 0; rc == 0 && at < fresh.n_bytes; at += strlen(fresh.bytes + at) + 1)
        listed++;
    if (rc == 0 && listed < u->files_done) {
        // Files gone from the hidden folder during the export (a removal of
        // the output folder racing it): what is left is no whole export and
        // must not replace the earlier one.
        snprintf(msg, (size_t)msg_len, "%lld of the %lld files written are missing from %s",
                 (long long)(u->files_done - listed), (long long)u->files_done, u->folder);
        free(fresh.bytes);
        close(from);
        close(to);
        return -1;
    }
    if (rc == 0) {
        // The earlier export's files, and whatever else a new file would
        // replace, move aside; a link goes as a link (never followed);
        // folders and other names stay. A folder under a new file's name
        // makes its rename fail below, and everything moves back.
        step = "moving the earlier export aside";
        rc = each_entry(to, [&](const char *name) {
            struct stat st;
            if (!(u->began && cdng_earlier_file(&u->naming, name)) &&
                fstatat(from, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return 0;
            if (fstatat(to, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return errno == ENOENT ? 0 : -1;
            if (S_ISDIR(st.st_mode))
                return 0;
            if (aside < 0 && (aside = aside_make(u->folder, aside_path)) < 0)
                return -1;
            return renameat(to, name, aside, name) == 0 || errno == ENOENT ? 0 : -1;
        });
    }
    size_t moved = 0;
    if (rc == 0) {
        step = "moving the files in";
        while (moved < fresh.n_bytes) {
            const char *name = fresh.bytes + moved;
            if (renameat(from, name, to, name) != 0) {
                rc = -1;
                break;
            }
            moved += strlen(name) + 1;
        }
    }
    if (rc != 0) {
        err = errno;
        // Back as it was: the new files that moved in go back to the hidden
        // folder (which the caller drops), the set-aside files return.
        for (size_t at = 0; at < moved; at += strlen(fresh.bytes + at) + 1)
            renameat(to, fresh.bytes + at, from, fresh.bytes + at);
        if (aside >= 0 && move_all(aside, to) != 0)
            kept = 1;
    } else if (aside >= 0) {
        // The new export is in: what it replaced goes. A file that cannot
        // be removed leaves the folder behind, never a failed export.
        each_entry(aside, [&](const char *name) {
            unlinkat(aside, name, 0);
            return 0;
        });
    }
    if (aside >= 0)
        close(aside);
    if (aside_path[0] && !kept)
        rmdir(aside_path);
    free(fresh.bytes);
    if (from >= 0)
        close(from);
    if (to >= 0)
        close(to);
    if (rc != 0) {
        if (kept)
            snprintf(msg, (size_t)msg_len, "%s of %s: %s (the earlier files that did not move back are in %s)",
                     step, u->target, strerror(err), aside_path);
        else
            snprintf(msg, (size_t)msg_len, "%s of %s: %s", step, u->target, strerror(err));
        return -1;
    }
    rmdir(u->folder);
    return 0;
}

void cdng_stage_drop(CdngSinkUser *u)
{
    if (!u->folder[0])
        return;
    // One descriptor for the whole removal: a run that failed for want of
    // descriptors (its commit could not open the folders) has few to spare,
    // and the files must go all the same.
    const int fd = open(u->folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    each_entry_closing(fd, [&](const char *name) {
        unlinkat(fd, name, 0);
        return 0;
    });
    rmdir(u->folder);
}

namespace {

// The report text; process-wide so that it stays off the stack.
char g_report_json[65536];

}  // namespace

void cdng_sink_fill(ExportSink *sink, CdngSinkUser *u, int *cancel)
{
    memset(sink, 0, sizeof *sink);
    sink->user = u;
    sink->open = sink_open_thunk;
    sink->close = sink_close_thunk;
    sink->progress = sink_progress_thunk;
    sink->begin = sink_begin_thunk;
    sink->cancel = cancel;
}

int conv_run_cdng(const ConvOptions *o)
{
    char name[CONV_CLIP_NAME_BYTES];
    CdngSinkUser user;
    ExportSink sink;
    ClipContext *ctx = nullptr;
    ExportReport *report = nullptr;
    int fd = -1, rc = 1;
    double t0 = 0;
    const char *parent = o->output_dir ? o->output_dir : ".";
    const char *seq = nullptr;
    memset(&user, 0, sizeof user);

    conv_clip_name(o->input, name, sizeof name);
    // A clip name that names a folder would put the export beside or above
    // the output folder.
    if (!o->name && (!name[0] || !strcmp(name, ".") || !strcmp(name, ".."))) {
        char detail[CONV_CLIP_NAME_BYTES + 64];
        snprintf(detail, sizeof detail, "the clip name cannot name a folder: %s", name);
        conv_error_event("output", detail);
        goto done;
    }
    seq = o->name ? o->name : name;
    // --threads N: the decode pool of a .lirvo clip gets N threads (by
    // default one less than the processors the process may use).
    if (o->threads > 0)
        clip_set_pool_threads(o->threads);
    if (conv_open_clip(o->input, &fd, &ctx) != 0)
        goto done;
    report = (ExportReport *)calloc(1, sizeof *report);
    if (!report) {
        conv_error_event("nomem", "out of memory");
        goto done;
    }
    // The sequence folder is checked before anything is made: a cut path
    // would write into another folder.
    {
        const int n = snprintf(user.target, sizeof user.target, "%s/%s", parent, seq);
        if (n < 0 || (size_t)n >= sizeof user.target || (size_t)n > CONV_PATH_MAX_CHARS) {
            conv_error_event("output", "output folder path too long");
            goto done;
        }
    }
    catch_stop_signals();
    // The files go into a hidden folder beside the sequence folder and move
    // in when the export is done. Failures show when the export opens its
    // first file.
    conv_mkdirs(parent);
    cdng_stage_make(&user, parent, seq);

    cdng_sink_fill(&sink, &user, &g_stop);
    conv_ev_start_cdng(stdout, name, user.target);
    t0 = conv_clock();
    {
        int code = export_clip(ctx, name, &sink, report);
        if (code == 0 && report->code == 0 && __atomic_load_n(&g_stop, __ATOMIC_RELAXED)) {
            // Stopped after the last file: nothing moves in.
            report->code = code = EXPORT_ERR_CANCELLED;
            snprintf(report->err, sizeof report->err, "cancelled");
        }
        if (code == 0 && report->code == 0 &&
            cdng_stage_commit(&user, report->err, (int)sizeof report->err) != 0)
            report->code = code = EXPORT_ERR_SINK;
        if (code != 0 || report->code != 0)
            cdng_stage_drop(&user);
        g_report_json[0] = 0;
        export_report_json(report, g_report_json, (int)sizeof g_report_json);
        const double sec = conv_clock() - t0;
        if (report->skipped_files > 0) {
            char skipped[sizeof report->skipped + 1];
            memcpy(skipped, report->skipped, sizeof report->skipped);
            skipped[sizeof report->skipped] = 0;
            conv_ev_note_skipped(stdout, report->skipped_files, skipped);
        }
        if (code == 0 && report->code == 0) {
            conv_ev_done_cdng(stdout, sec, g_report_json);
            rc = 0;
        } else {
            conv_ev_error_export(stdout, cdng_result_word(report->code != 0 ? report->code : code), sec,
                                 g_report_json);
            rc = CONV_EXIT_EXPORT;
        }
    }
    fflush(stdout);

done:
    if (ctx) {
        clip_close(ctx);
        free(ctx);
    }
    free(report);
    if (fd >= 0)
        close(fd);
    return rc;
}
