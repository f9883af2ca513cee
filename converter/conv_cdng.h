// The CinemaDNG road's folder sink: every file the export hands out is a real
// file in one sequence folder, and progress becomes events on stdout. The
// record belongs to the road (on its stack); main thread only.
#pragma once
#include "core/clip/export/export.h"

// What the hidden folder's name adds to the sequence folder's: the leading
// dot and ".partial-XXXXXX".
constexpr int CDNG_STAGE_EXTRA = 16;

struct CdngSinkUser {
    // Where files are opened: the hidden folder of this export. It and the
    // file paths in it are longer than the sequence folder's by at most
    // CDNG_STAGE_EXTRA, so that they fit whenever the sequence folder (1024)
    // and its file paths (1200) do.
    char folder[1024 + CDNG_STAGE_EXTRA];
    char target[1024];                  // the sequence folder the finished export moves into
    char path[1200 + CDNG_STAGE_EXTRA]; // the last file opened
    ExportNaming naming; // the export's frame naming (from begin)
    int began;           // 1 once begin was called
    i64 files_done;      // files the sink closed whole (each under its own name)
};

// Creates folder/name new for writing (mode 0644; an existing file or a
// symbolic link of that name is refused, never followed or truncated): the
// descriptor, or -1 (also when the path does not fit: it is never cut).
int cdng_sink_open(CdngSinkUser *u, const char *name, const char *mime);
// Closes fd; the last opened file is deleted when ok is 0 or the close fails,
// else it counts as done.
int cdng_sink_close(CdngSinkUser *u, int fd, int ok);
// A progress event every 20 files and after the last; always 0.
int cdng_sink_progress(CdngSinkUser *u, const ExportProgress *p);
// The error event's code word for an export result code other than 0:
// nomem, cancel, open, write, output, arg, or internal for any other.
const char *cdng_result_word(int code);
// Fills sink with the three callbacks above, begin (the naming is kept in u)
// and the cancel flag over u; the rest stays null.
void cdng_sink_fill(ExportSink *sink, CdngSinkUser *u, int *cancel);

// The hidden folder of an export into the sequence folder `seq_name` below
// `parent`: parent/.SEQ_NAME.partial-XXXXXX, made new (mode 0700), with
// SEQ_NAME cut (at a character boundary) when the whole name would not fit
// one file name of the file system. When the sequence folder exists on
// another file system than `parent` (a link or a mount point), the hidden
// folder is made inside it instead, so that its files can move in by rename.
// Fills u->folder and u->target. 0, or -1
// (u->folder stays empty, so that every open fails; u->target is filled when
// it fits).
int cdng_stage_make(CdngSinkUser *u, const char *parent, const char *seq_name);
// 1 when `name` is a file of an earlier export with this naming: a frame
// (base, separator, any run of digits, the suffix in either case), the sound
// (base.wav), a gyro log or a lens profile of the base (with or without a
// slot number).
int cdng_earlier_file(const ExportNaming *naming, const char *name);
// The finished export replaces the earlier one: the sequence folder is made
// when missing, the earlier export's files in it (and any other file that a
// new one would replace) move aside into a second hidden folder beside the
// first, every file of the hidden folder is renamed in, then the set-aside
// files and both hidden folders are removed (a removal that fails leaves
// them there and is not a failure). A hidden folder that holds fewer files
// than the sink closed whole (some removed from under the export) moves
// nothing: -1 with the count in msg. Other files and every folder in the
// sequence folder stay. 0, or -1 with errno's text in msg: then the files
// that had moved go back, so that the sequence folder holds the earlier
// export as it was and the new files are in the hidden folder again; when
// the two folders are on different file systems nothing moves at all.
int cdng_stage_commit(CdngSinkUser *u, char *msg, int msg_len);
// A failed or cancelled export: the hidden folder and its files are removed;
// the sequence folder is not touched.
void cdng_stage_drop(CdngSinkUser *u);
