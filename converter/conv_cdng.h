// The CinemaDNG road's folder sink: every file the export hands out is a real
// file in one sequence folder, and progress becomes events on stdout. The
// record belongs to the road (on its stack); main thread only.
#pragma once
#include "core/clip/export/export.h"

struct CdngSinkUser {
    char folder[1024]; // the sequence folder
    char path[1200];   // the last file opened
};

// Opens folder/name for writing (created, truncated, mode 0644): the
// descriptor, or -1 (also when the path does not fit: it is never cut).
int cdng_sink_open(CdngSinkUser *u, const char *name, const char *mime);
// Closes fd; the last opened file is deleted when ok is 0 or the close fails.
int cdng_sink_close(CdngSinkUser *u, int fd, int ok);
// A progress event every 20 files and after the last; always 0.
int cdng_sink_progress(CdngSinkUser *u, const ExportProgress *p);
// The error event's code word for an export result code other than 0:
// nomem, cancel, open, write, output, arg, or internal for any other.
const char *cdng_result_word(int code);
// Fills sink with the three callbacks above over u; the rest stays null.
void cdng_sink_fill(ExportSink *sink, CdngSinkUser *u);
