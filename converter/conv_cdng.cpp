// The --cdng road: the opened clip goes to the clip export, whose files land
// in one sequence folder below the output folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "converter/conv_cdng.h"
#include "converter/conv_events.h"
#include "converter/conv_roads.h"
#include "core/clip/clip.h"

int cdng_sink_open(CdngSinkUser *u, const char *name, const char *)
{
    u->path[0] = 0;
    // The export names files without folders; a name that would leave the
    // sequence folder is refused all the same.
    if (!name || !name[0] || strchr(name, '/') || strchr(name, '\\') || !strcmp(name, ".") ||
        !strcmp(name, ".."))
        return -1;
    const int n = snprintf(u->path, sizeof u->path, "%s/%s", u->folder, name);
    if (n < 0 || (size_t)n >= sizeof u->path) {
        // A cut path would write another file.
        u->path[0] = 0;
        return -1;
    }
    return open(u->path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

int cdng_sink_close(CdngSinkUser *u, int fd, int ok)
{
    const int rc = close(fd);
    // A file whose last bytes may not have reached the disk is as unfinished
    // as one the export gave up on.
    if ((!ok || rc != 0) && u->path[0])
        unlink(u->path);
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
    case -7:
        return "nomem";
    case -6:
        return "cancel";
    case -5:
    case -2:
        return "open";
    case -4:
        return "write";
    case -3:
        return "output";
    case -8:
        return "arg";
    default:
        return "internal";
    }
}

namespace {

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
    return cdng_sink_progress((CdngSinkUser *)u, p);
}

// The report text; process-wide so that it stays off the stack.
char g_report_json[65536];

}  // namespace

void cdng_sink_fill(ExportSink *sink, CdngSinkUser *u)
{
    memset(sink, 0, sizeof *sink);
    sink->user = u;
    sink->open = sink_open_thunk;
    sink->close = sink_close_thunk;
    sink->progress = sink_progress_thunk;
}

int conv_run_cdng(const ConvOptions *o)
{
    char name[CONV_CLIP_NAME_BYTES];
    CdngSinkUser user;
    ExportSink sink;
    ClipContext *ctx = nullptr;
    ExportReport *report = nullptr;
    int fd = -1, rc = 1, n = 0;
    double t0 = 0;

    conv_clip_name(o->input, name, sizeof name);
    if (conv_open_clip(o->input, &fd, &ctx) != 0)
        goto done;
    report = (ExportReport *)calloc(1, sizeof *report);
    if (!report) {
        conv_error_event("nomem", "out of memory");
        goto done;
    }
    memset(&user, 0, sizeof user);
    // The sequence folder is checked before anything is made: a cut path
    // would write into another folder.
    n = snprintf(user.folder, sizeof user.folder, "%s/%s", o->output_dir ? o->output_dir : ".",
                 o->name ? o->name : name);
    if (n < 0 || (size_t)n >= sizeof user.folder || (size_t)n > CONV_PATH_MAX_CHARS) {
        conv_error_event("output", "output folder path too long");
        goto done;
    }
    // Failures show when the export opens its first file.
    conv_mkdirs(o->output_dir ? o->output_dir : ".");
    conv_mkdirs(user.folder);

    cdng_sink_fill(&sink, &user);
    conv_ev_start_cdng(stdout, name, user.folder);
    t0 = conv_clock();
    {
        const int code = export_clip(ctx, name, &sink, report);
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
            rc = 3;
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
