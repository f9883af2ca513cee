// The plug-in's own state shared by its selectors: the start-up switches
// and format tables, the log file, and the host's identity and interface
// language. Start-up (selector 0) writes the switches once; afterwards they
// are read without locks from any thread. The log functions may be called
// from any thread at any time.
#pragma once
#include <cstddef>
#include <cstdint>

#include "importer/host/host_api.h"

// Most pixel formats a list holds.
constexpr int IMP_MAX_FORMATS = 16;

struct ImpFormatList {
    uint32_t formats[IMP_MAX_FORMATS];  // four-character codes as stored in memory
    int count;
};

// The switches read at start-up.
struct ImpHostConfig {
    bool cpu_only;       // LIRVO_IMPORT_CPU "1..."
    bool narrow_range;   // LIRVO_IMPORT_SLOG3_NARROW "1..."
    bool async;          // LIRVO_IMPORT_ASYNC "1..."
    bool tag;            // frames carry a colour-space identifier (LIRVO_IMPORT_TAG not "0...")
    bool cs_predefined;  // LIRVO_IMPORT_CS "predef"
    ImpFormatList defaults;  // 'Bgra' 'BGra' 'bgra', reordered or cut by LIRVO_IMPORT_FMT
    ImpFormatList rec709;    // 'vUYa' 'v211' 'uyv7'
    ImpFormatList linear;    // 'BGaL' 'BGra'
    ImpFormatList from_env;  // LIRVO_IMPORT_FMTLIST (empty when unset)
    bool test_throw_on;      // test seam: the handler of test_throw throws
    int test_throw;
};

// The configuration (its defaults before start-up).
const ImpHostConfig &imp_host_config();
// Start-up: reads the environment once per process, installs the log and
// the pipeline switches, logs the settings line. Later calls do nothing.
void imp_host_startup();

// The pipeline's pixel kind of a four-character format; 0 for a format not
// supported.
int imp_format_kind(uint32_t format);
// The n-th format offered without a clip: the list from the environment
// when it has entries, else the default list followed by the Rec.709 list;
// false beyond the list.
bool imp_offered_format(int n, uint32_t *format_out);
// LIRVO_IMPORT_FMT and LIRVO_IMPORT_FMTLIST applied to the lists (exposed
// for tests; the value null means unset).
void imp_formats_from_env(const char *fmt, const char *fmtlist, ImpHostConfig *cfg);

// Log file. Logging is on once start-up found a path.
bool imp_log_on();
// Sets the log path (null or empty: off); false when it does not fit.
bool imp_log_set_path(const char *path);
// One line "hh:mm:ss.mmm [thread] text" appended to the log (opened and
// closed per line under the log lock); a file that cannot be opened loses
// the line silently. Nothing while logging is off.
void imp_log_line(const char *text);
// Formats into 1024 bytes (longer output is cut; numbers in the C locale,
// whatever the host has set) and writes one line; while logging is off
// nothing is formatted.
void imp_logf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Host identity: 1 Premiere Pro, 2 After Effects, 3 Media Encoder, 4 the
// headless process, 0 other.
enum ImpHostKind : int { IMP_HOST_OTHER = 0, IMP_HOST_PPRO = 1, IMP_HOST_AE = 2, IMP_HOST_AME = 3, IMP_HOST_HEADLESS = 4 };
// Detects the host kind and interface language once per process through
// the App Info suite of the basic suite (null: none) and the executable's
// name; later calls return at once.
void imp_host_detect(ImpBasicSuite *basic);
int imp_host_kind();
// Index into imp_language_codes (0, English, when nothing matched).
int imp_host_language();
// The language index of a language text (up to 6 bytes, NUL-terminated or
// not); exposed for tests.
int imp_language_index(const char *text, size_t bytes);
// The host kind an executable path implies on its own (4 for the headless
// process, else 0).
int imp_exe_kind(const char *exe_path);
