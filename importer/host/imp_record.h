// Clip records: one per file the host opens, handed to the host inside an
// 8-byte private-data handle and shared with the asynchronous importer. The
// registry of handles given out decides which handles are records; a record
// lives until its reference count falls to zero. Registry calls are safe
// from any thread; a record's fields other than the reference count, the
// level, the session and the descriptor are written only on the host's
// calling thread.
// The session is shared with the calls at work on it: a call takes it with
// imp_session_acquire (or ImpSessionUse) and gives it back when done, so a
// session that a preferences change replaces is closed by the last of them.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "importer/host/host_api.h"
#include "importer/imp_pipeline.h"

// The host's invalid file handle: no descriptor.
constexpr intptr_t IMP_NO_FILE = -1;

// A clip's pipeline session with its description. The record holds one
// reference while the session is its own, each call at work on it one
// more; the last release closes the session and frees this.
struct ImpSession {
    std::atomic<int32_t> refs;
    ImportClip *clip;      // owned
    ImportClipInfo info;   // the description of clip
};

struct ImportClipRecord {
    std::atomic<int32_t> refs;       // 1 at creation; the async importer adds 1
    ImpSession *session;             // the record's reference; read and replaced under session_lock only
    std::mutex session_lock;         // held for no more than a pointer and a count: no other lock inside
    ImpBasicSuite *basic;            // the host's basic suite
    const ImpPPixCreatorSuite *creator;
    const ImpPPixCreator2Suite *creator2;  // null when the host refused it
    const ImpPPixSuite *ppix;
    const ImpTimeSuite *time;
    int64_t ticks_per_frame;
    std::atomic<intptr_t> file;      // descriptor, IMP_NO_FILE when none; taken and given by exchange
    std::atomic<int32_t> level;      // IMP_LEVEL_* of the last frame request
    char16_t *path;                  // owned, NUL-terminated
    uint32_t applied_generation;     // preferences generation applied, 0 at creation
};

// Opens a clip record for path (UTF-16, NUL-terminated) as the host's file
// type (first character most significant), stores the new private-data
// handle into *handle_out and registers it. 0; 2 not a clip of this
// importer or of that type; 4 no handle; 5 suites or parameters missing.
int32_t imp_record_open(ImpStdParams *std_params, const char16_t *path, uint32_t file_type, char ***handle_out);
// The record a private-data handle holds, or null for a handle that is not
// registered (never given out, closed, or forged). The record may be freed
// by a close on another thread at any time: only for a caller that knows
// the handle stays open (tests, the async importer's own reference).
ImportClipRecord *imp_record_lookup(const void *handle);
// The same with one more reference for the caller, taken under the
// registry's lock: a close on another thread meanwhile leaves the record
// whole until the caller's imp_record_release. Null for a handle that is
// not registered.
ImportClipRecord *imp_record_acquire(const void *handle);
// Removes a handle from the registry; the record it held, or null.
ImportClipRecord *imp_record_unregister(const void *handle);
// Drops one reference; the last frees the suites, the descriptor, the record
// and its reference to the session. Null is ignored.
void imp_record_release(ImportClipRecord *rec);

// The shared session of an open clip session with one reference, the
// caller's. Null without memory; the clip session is then closed.
ImpSession *imp_session_create(ImportClip *clip, const ImportClipInfo *info);
// The record's session with one more reference for the caller, both taken
// under the record's lock; null for a null record or one without a session.
// Any thread; no allocation.
ImpSession *imp_session_acquire(ImportClipRecord *rec);
// Drops one reference; the last closes the clip session and frees the shared
// session. Null is ignored.
void imp_session_release(ImpSession *s);
// Makes fresh the record's session (the record takes over the caller's
// reference) and drops the record's reference to the one it replaces: calls
// still at work on that one finish with it, the last closes it.
void imp_session_replace(ImportClipRecord *rec, ImpSession *fresh);

// A handle's record held for the scope of one selector call (rec null for a
// handle that is not registered).
struct ImpRecordUse {
    ImportClipRecord *const rec;
    explicit ImpRecordUse(const void *handle) : rec(imp_record_acquire(handle)) {}
    ~ImpRecordUse() { imp_record_release(rec); }
    ImpRecordUse(const ImpRecordUse &) = delete;
    ImpRecordUse &operator=(const ImpRecordUse &) = delete;
};

// The record's session held for the scope of one call.
struct ImpSessionUse {
    ImpSession *const session;  // null when the record has none
    explicit ImpSessionUse(ImportClipRecord *rec) : session(imp_session_acquire(rec)) {}
    ~ImpSessionUse() { imp_session_release(session); }
    ImpSessionUse(const ImpSessionUse &) = delete;
    ImpSessionUse &operator=(const ImpSessionUse &) = delete;
    ImportClip *clip() const { return session ? session->clip : nullptr; }
};

// The host's basic suite from standard parameters (null when any link of the
// chain is missing).
ImpBasicSuite *imp_basic_suite_of(ImpStdParams *std_params);
// The basic suite of the latest clip open or preferences call (null before).
void imp_set_current_basic(ImpBasicSuite *basic);
ImpBasicSuite *imp_current_basic();

// Sound reads of every clip: calls, total and longest time.
struct ImpAudioCounters {
    std::atomic<int64_t> calls;
    std::atomic<int64_t> total_us;
    std::atomic<int64_t> max_us;
};
ImpAudioCounters &imp_audio_counters();

// A path as UTF-8 for the system and for log lines (lone surrogates become
// U+FFFD). Returns a malloc'd text the caller frees, or null without memory
// or path.
char *imp_path_utf8(const char16_t *path);
// Units of a host path (at most the longest path the importer accepts).
size_t imp_path_units(const char16_t *path);

// The simple lower-case mapping of one UTF-16 unit (units outside the
// Basic Multilingual Plane's cased letters map to themselves).
char16_t imp_u16_lower(char16_t c);
// The content-state text "%08x-%04x-%04x-%04x-%012llx" (36 characters and a
// NUL) of a path and the size and last-write time (100 ns units since
// 1601-01-01) of its file.
void imp_content_state_text(const char16_t *path, size_t units, uint64_t size, uint64_t write_time,
                            char out[37]);

// Selectors about one clip.
int32_t imp_sel_quiet_file(ImpStdParams *std_params, void *param1, void *param2);
int32_t imp_sel_close_file(ImpStdParams *std_params, void *param1, void *param2);
int32_t imp_sel_audio(ImpStdParams *std_params, void *param1, void *param2);
int32_t imp_sel_file_info(ImpStdParams *std_params, void *param1, void *param2);
int32_t imp_sel_open_file(ImpStdParams *std_params, void *param1, void *param2);
int32_t imp_sel_preferred_size(ImpStdParams *std_params, void *param1, void *param2);
int32_t imp_sel_timecode(ImpStdParams *std_params, void *param1, void *param2);
int32_t imp_sel_content_state(ImpStdParams *std_params, void *param1, void *param2);
int32_t imp_sel_color_space(ImpStdParams *std_params, void *param1, void *param2);
// Preference requests: 38 "imGetPrefs8" and 72 "imGetInstancePrefs".
int32_t imp_sel_prefs(ImpStdParams *std_params, void *param1, void *param2);
int32_t imp_sel_instance_prefs(ImpStdParams *std_params, void *param1, void *param2);
