// vxconv's roads: after the scan, main runs exactly one of them. Each prints
// its events on standard output and returns the process exit code. Main
// thread only.
#pragma once
#include "converter/conv_options.h"

// The process exit codes.
enum {
    CONV_EXIT_DONE = 0,   // after the done or listing event
    CONV_EXIT_ERROR = 1,  // after one error event
    CONV_EXIT_USAGE = 2,  // a usage error (the usage text on standard error)
    CONV_EXIT_EXPORT = 3, // the CinemaDNG export failed (after its error event)
};

struct ClipContext;

// The clip path opened for reading: the descriptor, or -1. A FIFO opens
// without waiting for a writer.
int conv_open_read(const char *path);
// A new descriptor, read-only with an offset of its own, of the file have_fd
// has open, which path named when it was opened: the descriptor, or -1 when
// that file cannot be opened again (path now names another file and /proc is
// not there to reach the first).
int conv_open_same_file(int have_fd, const char *path);

// Opens the input read-only and the clip in it (either container, no reader
// cache) into a context on the heap: 0 with both out values set, or -1 after
// one error event ("open" or "nomem") with nothing left open.
int conv_open_clip(const char *path, int *fd_out, ClipContext **ctx_out);

// Sends SIGINT, SIGTERM, SIGHUP and SIGPIPE to handler, with interrupted
// reads, writes and waits restarted (the road looks at the flag its handler
// sets); a signal ignored from the start (nohup, a background job of a shell)
// stays ignored. SIGPIPE comes when the reader of the events has gone (the
// application that started the run ended, `| head`): the run then stops like
// a cancelled one and removes what it had begun, where the default action
// would end the process with a partial movie or a hidden folder behind it.
void conv_catch_stop_signals(void (*handler)(int));

// Whether everything printed to standard output reached it: 0, or -1 after
// a line on standard error (the output was full, closed or failed).
int conv_stdout_done();

// The hardware encoder list: one encoders event; 0, or 1 when the list could
// not be written out.
int conv_run_encoders();
// The clip information of a .lirvo clip: one info event, or one error event
// (1); 1 also when the information could not be written out.
int conv_run_info(const ConvOptions *o);
// The CinemaDNG export.
int conv_run_cdng(const ConvOptions *o);
// The CineForm conversion (the default output kind).
int conv_run_cineform(const ConvOptions *o);
// The H.264/HEVC conversion.
int conv_run_video(const ConvOptions *o);
