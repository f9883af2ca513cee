// The selectors about one clip: open, quiet and close a file, file
// information (where a newer preferences block reaches the session),
// preferred sizes, timecode, sound, colour space and the content state.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "importer/host/imp_host.h"
#include "importer/host/imp_record.h"
#include "importer/import_prefs.h"

namespace {

// Answers the host's questions about one clip. Each call finds the clip record through a
// private-data handle kept in the host's record, and opening a file or asking for its information
// creates that handle if the slot is still empty. A record use holds the clip record during a call
// and a session use holds its current session, from whose clip information most answers are
// copied. The file descriptor lives apart from the session in an atomic field of the record, so a
// quiet call can close it while the session stays. Preferences are applied before the file
// information is filled in, since that step may replace the session.
constexpr int ERR_BYTES = 512;
// Seconds from 1601-01-01 to 1970-01-01: file times count 100 ns units from
// the former.
constexpr uint64_t EPOCH_1601_SECONDS = 11644473600ull;
// With its NUL the text takes 24 bytes. The colour space selector reports and checks that full
// size.
constexpr char PREDEFINED_SPACE[] = "Sony SGamut3.Cine/SLog3";

// Development curve ids of the outputs the colour space answers for.
constexpr int32_t CURVE_SLOG3 = 2;
constexpr int32_t CURVE_LINEAR = 4;
constexpr int32_t CURVE_VLOG = 10;
constexpr int32_t CURVE_CLOG2 = 12;
constexpr int32_t CURVE_CLOG3 = 13;

// The private-data handle at offset of a host record (null without one).
const void *handle_at(const void *rec, size_t offset)
{
    // A null host record gives a null handle, so callers may pass their parameter on unchecked and
    // refuse later, when no session is found.
    return rec ? imp_rec_get<const void *>(rec, offset) : nullptr;
}

// Opens the clip when the host's private-data slot at `slot` of `host_rec`
// is still empty. The handle, or null with *rc_out set.
const void *open_if_needed(ImpStdParams *std_params, void *host_rec, size_t slot, uint32_t type,
                           const char16_t *path, int32_t *rc_out)
{
    char **handle = imp_rec_get<char **>(host_rec, slot);
    if (!handle) {
        // On failure the host's slot stays empty, so a later call with the same record tries the
        // open again.
        const int32_t rc = imp_record_open(std_params, path, type, &handle);
        if (rc != IMP_OK) {
            *rc_out = rc;
            return nullptr;
        }
        // Storing the handle in the host's record is what lets later selectors find this clip
        // without opening it again.
        imp_rec_set<char **>(host_rec, slot, handle);
    }
    return handle;
}

bool log_curve(int32_t curve)
{
    // The linear output counts here too, although it is not a log curve.
    return curve == CURVE_SLOG3 || curve == CURVE_LINEAR || curve == CURVE_VLOG || curve == CURVE_CLOG2 ||
           curve == CURVE_CLOG3;
}

// A newer preferences block: applied to the live session or by a new one.
// Other host threads may be at work on the session meanwhile: a new one
// replaces it in the record, and the old one closes when they are done.
void apply_prefs(ImportClipRecord *rec, const void *block)
{
    // A length of 0 marks a block that is not valid. It gives generation 0, which is treated below
    // as nothing to apply.
    const uint32_t length = imp_prefs_valid_length(block);
    const uint32_t generation = length ? imp_prefs_generation(block, length) : 0;
    // The test is for a different generation, not a higher one: with 5 applied, a block of
    // generation 4 is applied as well, while 5 returns at once.
    if (generation == 0 || generation == rec->applied_generation)
        return;
    // The name serves only the log lines, so a failed conversion shows "?" and does not stop the
    // settings from being applied.
    char *name = imp_path_utf8(rec->path);
    const char *shown = name ? name : "?";
    ImportSettings s;
    imp_prefs_read(block, length, &s);
    // The narrow-range flag comes from the host configuration and overrides whatever the block
    // held, so it has to be set after the block is read.
    s.narrowRange = imp_host_config().narrow_range ? 1 : 0;
    char err[ERR_BYTES] = "";
    // Keeps the present session in use to the end of the function. The reopening below still reads
    // its clip, and the last log line its information.
    const ImpSessionUse live(rec);
    // 1 means the change needs a new session, a negative result is a failure described in err, and
    // anything else means the live session took the settings.
    const int r = imp_settings_apply(live.clip(), &s, err, sizeof err);
    if (r == 1) {
        ImportClipInfo info = {};
        ImportClip *fresh = imp_clip_reopen(live.clip(), &s, &info, err, sizeof err);
        // Null when either the reopening or the wrapping failed. Only the second case needs its
        // message written here, as reopening is handed err itself.
        ImpSession *shared = fresh ? imp_session_create(fresh, &info) : nullptr;
        if (fresh && !shared)
            snprintf(err, sizeof err, "out of memory");
        if (shared) {
            // The swap comes only once the new session is complete, so a failure before it leaves
            // the clip running with its old settings.
            imp_session_replace(rec, shared);
            imp_logf("prefs %s: gen %u applied by reopening, curve %d", shown, generation, info.curveId);
        } else {
            imp_logf("prefs %s: not applied: %s", shown, err);
        }
    } else if (r < 0) {
        imp_logf("prefs %s: not applied: %s", shown, err);
    } else {
        imp_logf("prefs %s: gen %u applied on the fly, curve %d", shown, generation, live.session->info.curveId);
    }
    // A block that could not be applied is not tried again.
    rec->applied_generation = generation;
    // Freed last because shown may point into it.
    free(name);
}

}  // namespace

// Selector 39.
int32_t imp_sel_open_file(ImpStdParams *std_params, void *param1, void *param2)
{
    if (!param2)
        return IMP_OTHER;
    const uint32_t type = imp_rec_get<uint32_t>(param2, imp_open_rec::TYPE);
    const char16_t *path = imp_rec_get<const char16_t *>(param2, imp_open_rec::PATH);
    // The result when no record comes out of the handle. A failed open overwrites it with its own
    // code.
    int32_t rc = IMP_OTHER;
    const ImpRecordUse held(open_if_needed(std_params, param2, imp_open_rec::PRIVATE_DATA, type, path, &rc));
    ImportClipRecord *rec = held.rec;
    if (!rec)
        return rc;
    // A descriptor left by an earlier open call is handed out again, so repeated opens without a
    // quiet call between them do not use up more.
    intptr_t file = rec->file.load();
    if (file == IMP_NO_FILE) {
        char *name = imp_path_utf8(rec->path);
        const int fd = name ? open(name, O_RDONLY | O_CLOEXEC) : -1;
        free(name);
        if (fd < 0)
            return IMP_BAD_FORMAT;
        // Another host thread may have opened the file meanwhile: the record
        // keeps one descriptor, the first one stored.
        file = IMP_NO_FILE;
        // On failure the exchange loads the stored value into file. If one thread stored 20 while
        // this one opened 21, file becomes 20, 21 is closed, and both threads report 20.
        if (rec->file.compare_exchange_strong(file, fd)) {
            file = fd;
        } else {
            close(fd);
        }
    }
    // The host gets the descriptor in two places: at the start of param1, if given, and in the
    // open record.
    if (param1)
        imp_rec_set<intptr_t>(param1, 0, file);
    imp_rec_set<intptr_t>(param2, imp_open_rec::FILE_HANDLE, file);
    const ImpSessionUse use(rec);
    imp_rec_set<int64_t>(param2, imp_open_rec::MEMORY_ESTIMATE, imp_memory_estimate(use.clip()));
    return IMP_OK;
}

// Selector 8: param2 is the private-data handle.
int32_t imp_sel_quiet_file(ImpStdParams *, void *param1, void *param2)
{
    const ImpRecordUse held(param2);
    ImportClipRecord *rec = held.rec;
    // Taken out before it is closed: a descriptor is closed once, even by
    // quiet calls of several host threads at once.
    const intptr_t file = rec ? rec->file.exchange(IMP_NO_FILE) : IMP_NO_FILE;
    if (file != IMP_NO_FILE)
        close((int)file);
    // The host's copy is cleared even when there was no record or no open file, so it cannot go on
    // using a closed number. The next open call opens the path anew.
    if (param1)
        imp_rec_set<intptr_t>(param1, 0, IMP_NO_FILE);
    return IMP_OK;
}

// Selector 9: param2 is the private-data handle.
int32_t imp_sel_close_file(ImpStdParams *std_params, void *, void *param2)
{
    // Unregistering comes first, so that the record can no longer be found by its handle while it
    // is being released. Without a record nothing is released or disposed of, and the close still
    // succeeds.
    ImportClipRecord *rec = imp_record_unregister(param2);
    if (!rec)
        return IMP_OK;
    imp_record_release(rec);
    ImpMemoryFuncs *memory = std_params && std_params->suites ? std_params->suites->memory : nullptr;
    // The handle's own memory goes back to the host that allocated it, after the record has been
    // released.
    if (memory && memory->dispose_handle)
        memory->dispose_handle((char **)param2);
    return IMP_OK;
}

// Selector 37.
int32_t imp_sel_file_info(ImpStdParams *std_params, void *param1, void *param2)
{
    if (!param1 || !param2)
        return IMP_OTHER;
    const uint32_t type = imp_rec_get<uint32_t>(param1, imp_open_rec::TYPE);
    const char16_t *path = imp_rec_get<const char16_t *>(param1, imp_open_rec::PATH);
    int32_t rc = IMP_OTHER;
    const ImpRecordUse held(open_if_needed(std_params, param2, imp_file_info_rec::PRIVATE_DATA, type, path, &rc));
    ImportClipRecord *rec = held.rec;
    if (!rec)
        return rc;
    // Must run before the session is taken below: a reopening puts a new session in the record,
    // and the answers have to describe that one.
    if (const void *block = imp_rec_get<const void *>(param2, imp_file_info_rec::PREFS))
        apply_prefs(rec, block);

    using namespace imp_file_info_rec;
    const ImpSessionUse use(rec);
    if (!use.session)
        return IMP_OTHER;
    // A reference into the session, valid only while use holds it.
    const ImportClipInfo &ci = use.session->info;
    imp_rec_set<uint8_t>(param2, HAS_VIDEO, 1);
    imp_rec_set<uint8_t>(param2, HAS_AUDIO, ci.hasAudio ? 1 : 0);
    imp_rec_set<int32_t>(param2, WIDTH, ci.width);
    imp_rec_set<int32_t>(param2, HEIGHT, ci.height);
    imp_rec_set<int16_t>(param2, AT_12, 64);
    imp_rec_set<uint32_t>(param2, TYPE, type);
    imp_rec_set<uint8_t>(param2, AT_18, 0);
    imp_rec_set<uint8_t>(param2, AT_22, 6);
    imp_rec_set<int32_t>(param2, AT_34, 1);
    imp_rec_set<int32_t>(param2, AT_38, 1);
    imp_rec_set<int32_t>(param2, ASYNC, imp_host_config().async ? 1 : 0);
    imp_rec_set<int64_t>(param2, AT_54, 1);
    imp_rec_set<int32_t>(param2, LOG_CURVE, log_curve(ci.curveId) ? 1 : 0);
    imp_rec_set<int32_t>(param2, AT_114, 16);
    imp_rec_set<int32_t>(param2, RATE_NUM, ci.fpsNum);
    imp_rec_set<int32_t>(param2, RATE_DEN, ci.fpsDen);
    // Counts in units of 1/RATE_NUM second: at 24000/1001, 240 frames give 1001 x 240 = 240240,
    // which is 10.01 seconds.
    imp_rec_set<int32_t>(param2, DURATION, (int32_t)((int64_t)ci.fpsDen * ci.frames));
    imp_rec_set<int32_t>(param2, AT_194, 0);
    imp_rec_set<uint8_t>(param2, AT_214, 0);
    imp_rec_set<int64_t>(param2, FRAME_COUNT, ci.frames);
    // Without sound the audio fields keep whatever the host had in them, and HAS_AUDIO is 0.
    if (ci.hasAudio) {
        imp_rec_set<int32_t>(param2, AUDIO_CHANNELS, ci.channels);
        imp_rec_set<float>(param2, AUDIO_RATE, (float)ci.sampleRate);
        imp_rec_set<int32_t>(param2, AUDIO_AT_182, 6);
        imp_rec_set<int64_t>(param2, AUDIO_SAMPLES, ci.audioFrames);
    }
    return IMP_OK;
}

// Selector 45.
int32_t imp_sel_preferred_size(ImpStdParams *, void *param1, void *)
{
    const ImpRecordUse held(handle_at(param1, imp_size_rec::PRIVATE_DATA));
    const ImpSessionUse use(held.rec);
    if (!use.session)
        return IMP_OTHER;
    const ImportClipInfo &ci = use.session->info;
    const int32_t index = imp_rec_get<int32_t>(param1, imp_size_rec::INDEX);
    int32_t w = 0, h = 0, rc = IMP_OK;
    // The host asks with rising index until the result is no longer IMP_ITERATE_SIZES. A clip with
    // a half but no quarter size answers index 0 with "another follows", index 1 with IMP_OK, and
    // refuses index 2.
    if (index == 0) {
        w = ci.width;
        h = ci.height;
        rc = ci.halfWidth ? IMP_ITERATE_SIZES : IMP_OK;
    } else if (index == 1 && ci.halfWidth) {
        w = ci.halfWidth;
        h = ci.halfHeight;
        rc = ci.quarterWidth ? IMP_ITERATE_SIZES : IMP_OK;
    } else if (index == 2 && ci.quarterWidth) {
        w = ci.quarterWidth;
        h = ci.quarterHeight;
    } else {
        // A refused index leaves the width and height in the host's record untouched.
        return IMP_OTHER;
    }
    imp_rec_set<int32_t>(param1, imp_size_rec::WIDTH, w);
    imp_rec_set<int32_t>(param1, imp_size_rec::HEIGHT, h);
    return rc;
}

// Selector 52.
int32_t imp_sel_timecode(ImpStdParams *, void *, void *param2)
{
    const ImpRecordUse held(handle_at(param2, imp_timecode_rec::PRIVATE_DATA));
    const ImpSessionUse use(held.rec);
    // An empty timecode is reported as a selector not answered rather than as a failure.
    if (!use.session || !use.session->info.timecode[0])
        return IMP_UNSUPPORTED;
    const ImportClipInfo &ci = use.session->info;
    char text[imp_timecode_rec::TEXT_BYTES] = {};
    // At most 17 characters are copied into the zeroed 18 bytes, so the text always ends in a NUL.
    // An 11-character "01:02:03:04" is followed by seven NULs, and all 18 bytes go to the host.
    strncpy(text, ci.timecode, sizeof text - 1);
    memcpy((uint8_t *)param2 + imp_timecode_rec::TEXT, text, sizeof text);
    imp_rec_set<int32_t>(param2, imp_timecode_rec::RATE_NUM, ci.fpsNum);
    imp_rec_set<int32_t>(param2, imp_timecode_rec::RATE_DEN, ci.fpsDen);
    imp_rec_set<int32_t>(param2, imp_timecode_rec::AT_404, 1);
    return IMP_OK;
}

// Selector 25.
int32_t imp_sel_audio(ImpStdParams *, void *, void *param2)
{
    const ImpRecordUse held(handle_at(param2, imp_audio_rec::PRIVATE_DATA));
    const ImpSessionUse use(held.rec);
    if (!use.session || !use.session->info.hasAudio)
        return IMP_OTHER;
    const int64_t first = imp_rec_get<int64_t>(param2, imp_audio_rec::START);
    const int32_t count = imp_rec_get<int32_t>(param2, imp_audio_rec::COUNT);
    float **buffers = imp_rec_get<float **>(param2, imp_audio_rec::BUFFERS);
    if (!buffers)
        return IMP_OTHER;
    // Every channel's buffer is checked before reading starts, so a missing one refuses the call
    // before any samples are written.
    for (int c = 0; c < use.session->info.channels; c++)
        if (!buffers[c])
            return IMP_OTHER;
    const auto start = std::chrono::steady_clock::now();
    const int r = imp_read_audio(use.clip(), first, count, buffers);
    const int64_t us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    ImpAudioCounters &ac = imp_audio_counters();
    // Failed reads are counted and timed as well, since the result is looked at only afterwards.
    ac.calls.fetch_add(1);
    ac.total_us.fetch_add(us);
    int64_t seen = ac.max_us.load();
    // Raises the maximum without a lock. A failed exchange reloads seen: with us 900 and seen 500,
    // if another thread stores 1200 meanwhile, seen becomes 1200 and the loop ends without
    // lowering it.
    while (us > seen && !ac.max_us.compare_exchange_weak(seen, us)) {
    }
    return r == 0 ? IMP_OK : IMP_OTHER;
}

// Selector 73.
int32_t imp_sel_color_space(ImpStdParams *, void *param1, void *param2)
{
    if (!param2)
        return IMP_OTHER;
    const void *handle = imp_rec_get<const void *>(param2, imp_color_rec::PRIVATE_DATA);
    const ImpRecordUse held(handle);
    ImportClipRecord *rec = held.rec;
    const ImpSessionUse use(rec);
    // Without a session the query is still answered, with the S-Log3 curve and the configured
    // range.
    const int32_t curve = use.session ? use.session->info.curveId : CURVE_SLOG3;
    const bool narrow = use.session ? use.session->info.narrowRange != 0 : imp_host_config().narrow_range;
    char *name = imp_rec_get<char *>(param2, imp_color_rec::NAME);
    const int32_t size = imp_rec_get<int32_t>(param2, imp_color_rec::NAME_SIZE);
    imp_logf("imGetIndColorSpace %zu (privatedata %p%s, curve %d, buffer %p, size %d)", (size_t)(uintptr_t)param1,
             handle, rec ? "" : " \u2014 not a clip handle", curve, (void *)name, size);
    // param1 is the index itself carried in a pointer, not an address. One colour space is
    // offered, at index 0. The log line above comes first, so refused indexes are logged too.
    if ((uintptr_t)param1 != 0)
        return IMP_BAD_INDEX;
    // These values stand for every curve without a branch of its own below, S-Log3 among them,
    // when the predefined name is switched off.
    int32_t primaries = 1012, transfer = 1001, depth = 16, full = narrow ? 0 : 1;
    if (curve == CURVE_LINEAR) {
        primaries = 9;
        transfer = 8;
        depth = 32;
        // Linear output is reported as full range whatever the narrow-range setting says; the
        // other curves keep the value derived from it.
        full = 1;
    } else if (curve == CURVE_VLOG) {
        primaries = 1020;
        transfer = 1010;
    } else if (curve == CURVE_CLOG2) {
        primaries = 1030;
        transfer = 1020;
    } else if (curve == CURVE_CLOG3) {
        primaries = 1030;
        transfer = 1021;
    } else if (imp_host_config().cs_predefined) {
        imp_rec_set<int32_t>(param2, imp_color_rec::KIND, 5);
        // The name is fetched in two calls: one without a buffer learns the size, 24, and a second
        // one brings the buffer. A buffer of 23 bytes is refused, as the NUL would not fit.
        if (!name) {
            imp_rec_set<int32_t>(param2, imp_color_rec::NAME_SIZE, (int32_t)sizeof PREDEFINED_SPACE);
            return IMP_OK;
        }
        if (size < (int32_t)sizeof PREDEFINED_SPACE)
            return IMP_OTHER;
        memcpy(name, PREDEFINED_SPACE, sizeof PREDEFINED_SPACE);
        imp_rec_set<int32_t>(param2, imp_color_rec::NAME_SIZE, (int32_t)sizeof PREDEFINED_SPACE);
        return IMP_OK;
    }
    imp_rec_set<int32_t>(param2, imp_color_rec::KIND, 3);
    imp_rec_set<int32_t>(param2, imp_color_rec::PRIMARIES, primaries);
    imp_rec_set<int32_t>(param2, imp_color_rec::TRANSFER, transfer);
    imp_rec_set<int32_t>(param2, imp_color_rec::MATRIX, 0);
    imp_rec_set<int32_t>(param2, imp_color_rec::BIT_DEPTH, depth);
    imp_rec_set<int32_t>(param2, imp_color_rec::FULL_RANGE, full);
    imp_rec_set<int32_t>(param2, imp_color_rec::AT_68, 1);
    imp_rec_set<int32_t>(param2, imp_color_rec::AT_72, 1);
    return IMP_OK;
}

// Selector 57.
int32_t imp_sel_content_state(ImpStdParams *std_params, void *param1, void *)
{
    if (!param1)
        return IMP_OTHER;
    const char16_t *path = imp_rec_get<const char16_t *>(param1, imp_content_rec::PATH);
    if (!path)
        return IMP_OTHER;
    // Runs before the file is looked at, so the host is detected even if the path turns out not to
    // exist.
    imp_host_detect(imp_basic_suite_of(std_params));
    char *name = imp_path_utf8(path);
    struct stat st;
    const bool found = name && stat(name, &st) == 0;
    free(name);
    if (!found)
        return IMP_OTHER;
    // Whole seconds are moved to the 1601 epoch and scaled to 100 ns units, then the nanoseconds
    // are added, rounded down. One second and 500 ns after the start of 1970 gives 11644473601 x
    // 10000000 + 5 = 116444736010000005.
    const uint64_t write_time = ((uint64_t)st.st_mtim.tv_sec + EPOCH_1601_SECONDS) * 10000000ull +
                                (uint64_t)st.st_mtim.tv_nsec / 100;
    char text[imp_content_rec::TEXT_BYTES];
    imp_content_state_text(path, imp_path_units(path), (uint64_t)st.st_size, write_time, text);
    // The text is built in a local buffer and copied as a block of 37 bytes, because the host's
    // record is packed and is not accessed by casting.
    memcpy((uint8_t *)param1 + imp_content_rec::TEXT, text, sizeof text);
    return IMP_OK;
}
