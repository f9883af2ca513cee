// The application log: one plain-text file per run (log.txt, the previous run's
// kept as log.prev.txt) that starts with a short system report and receives
// Qt's warnings. logLine may be called from any thread; logSettings and initLog
// run once on the main thread at start, before other threads exist.
#pragma once

#include <QString>
#include <QtGlobal>

// Reads the verbose switch: VXCONV_LOG equal to "verbose" in any case, or an
// argument after the program name equal to "--log-verbose". In verbose mode an
// unset QT_LOGGING_RULES gets Qt's OpenGL, RHI and backing-store debug
// categories. Runs before the application object exists; cannot fail.
bool logSettings(int argc, char **argv);

// Opens the log in VXCONV_LOG_DIR (when set) or the application's local data
// folder, created when missing; moves the last run's log to log.prev.txt,
// installs qtMessageHandler and writes the system report. Call once, after the
// application object exists and its names are set. When the file cannot be
// opened the run has no log and nothing is reported.
void initLog(bool verbose);

// Appends "HH:mm:ss.zzz " (local time), the text and a line feed, and flushes.
// Lines from different threads never interleave. Without an open log the call
// does nothing.
void logLine(const QString &text);

// The open log file's absolute path; empty when no log is open.
QString logFilePath();

// The verbose flag given to initLog (false before it).
bool logVerbose();

// Logs Qt's warnings, criticals and fatals (and debug and info output in
// verbose mode) as "qt <type>[ <category>]: <message>", then hands every
// message on to the handler that was installed before.
void qtMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
