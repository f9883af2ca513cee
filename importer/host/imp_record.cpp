// Clip records and the registry of the private-data handles given out: the
// clip open that makes a record (settings, session, type check, host
// identity, suites, ticks per frame, handle) and the release that ends one.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <unistd.h>

#include "importer/host/imp_host.h"
#include "importer/host/imp_record.h"
#include "importer/imp_utf.h"
#include "importer/import_prefs.h"

namespace {

// The longest host path taken (UTF-16 units).
constexpr size_t PATH_MAX_UNITS = 32768;
constexpr int ERR_BYTES = 512;

std::mutex g_registry_mutex;
std::set<const void *> *g_registry;  // made on first use, never freed (outlives static destructors)
std::atomic<ImpBasicSuite *> g_current_basic{nullptr};
ImpAudioCounters g_audio;

std::set<const void *> &registry()
{
    if (!g_registry)
        g_registry = new std::set<const void *>;
    return *g_registry;
}

// The record a registered handle holds (read only once the registry has
// the handle: only those are known to be ours).
ImportClipRecord *held_record(const void *handle)
{
    ImportClipRecord *rec = nullptr;
    const char *data = *(char *const *)handle;
    if (data)
        memcpy(&rec, data, sizeof rec);
    return rec;
}

// Acquires a suite; null when the host refuses it.
const void *acquire(ImpBasicSuite *basic, const char *name, int32_t version)
{
    const void *suite = nullptr;
    if (!basic || !basic->acquire_suite || basic->acquire_suite(name, version, &suite) != 0)
        return nullptr;
    return suite;
}

void release(ImpBasicSuite *basic, const void *suite, const char *name, int32_t version)
{
    if (suite && basic && basic->release_suite)
        basic->release_suite(name, version);
}

// Frees what a record holds beyond its suites; the session is closed here
// unless a call still at work on it holds a reference.
void free_record(ImportClipRecord *rec)
{
    const intptr_t file = rec->file.load();
    if (file != IMP_NO_FILE)
        close((int)file);
    imp_session_release(rec->session);
    free(rec->path);
    delete rec;
}

// The settings a new clip opens with: the default for new clips (or the
// defaults), the range from the environment, the output from
// LIRVO_IMPORT_CURVE when set. True when the variable chose the output.
bool open_settings(ImportSettings *s)
{
    imp_defaults_read(s);
    s->narrowRange = imp_host_config().narrow_range ? 1 : 0;
    int32_t curve = 0;
    if (!imp_curve_from_env(&curve))
        return false;
    s->curve = curve;
    return true;
}

const char *on_off(bool on)
{
    return on ? "on" : "off";
}

}  // namespace

size_t imp_path_units(const char16_t *path)
{
    return path ? imp_u16_len(path, PATH_MAX_UNITS) : 0;
}

char *imp_path_utf8(const char16_t *path)
{
    if (!path)
        return nullptr;
    const size_t n = imp_path_units(path);
    const size_t need = imp_utf16_to_utf8(path, n, nullptr, 0);
    char *utf8 = (char *)malloc(need + 1);
    if (utf8)
        imp_utf16_to_utf8(path, n, utf8, need + 1);
    return utf8;
}

ImpBasicSuite *imp_basic_suite_of(ImpStdParams *std_params)
{
    if (!std_params || !std_params->suites || !std_params->suites->utility ||
        !std_params->suites->utility->get_basic_suite)
        return nullptr;
    return std_params->suites->utility->get_basic_suite();
}

void imp_set_current_basic(ImpBasicSuite *basic)
{
    g_current_basic.store(basic);
}

ImpBasicSuite *imp_current_basic()
{
    return g_current_basic.load();
}

ImpAudioCounters &imp_audio_counters()
{
    return g_audio;
}

int32_t imp_record_open(ImpStdParams *std_params, const char16_t *path, uint32_t file_type, char ***handle_out)
{
    if (!path || !handle_out)
        return IMP_OTHER;
    char *name = imp_path_utf8(path);
    if (!name)
        return IMP_MEMORY;
    char err[ERR_BYTES] = "";
    ImportSettings settings;
    const bool curve_from_env = open_settings(&settings);
    ImportClipInfo info = {};
    ImportClip *session = imp_clip_open(path, &settings, &info, err, sizeof err);
    if (!session && !curve_from_env) {
        imp_logf("open %s: defaults from the registry failed: %s \u2014 converter defaults", name, err);
        imp_settings_reset(&settings);
        settings.narrowRange = imp_host_config().narrow_range ? 1 : 0;
        session = imp_clip_open(path, &settings, &info, err, sizeof err);
    }
    if (!session) {
        imp_logf("open %s: not ours: %s", name, err);
        free(name);
        return IMP_BAD_FORMAT;
    }
    if ((file_type == imp_fourcc_be("VXPR")) != (info.isLirvo != 0)) {
        imp_logf("open %s: a %s clip offered as type %c%c%c%c", name, info.isLirvo ? ".lirvo" : "RAW-ZIP",
                 (char)(file_type >> 24), (char)(file_type >> 16), (char)(file_type >> 8), (char)file_type);
        imp_clip_close(session);
        free(name);
        return IMP_BAD_FORMAT;
    }
    ImpBasicSuite *basic = imp_basic_suite_of(std_params);
    imp_host_detect(basic);
    imp_set_current_basic(basic);

    ImpSession *shared = imp_session_create(session, &info);
    auto *rec = new (std::nothrow) ImportClipRecord;
    const size_t units = imp_path_units(path);
    char16_t *own_path = (char16_t *)malloc((units + 1) * sizeof(char16_t));
    if (!shared || !rec || !own_path) {
        delete rec;
        free(own_path);
        imp_session_release(shared);
        free(name);
        return IMP_MEMORY;
    }
    memcpy(own_path, path, units * sizeof(char16_t));
    own_path[units] = 0;
    rec->refs.store(1);
    rec->session = shared;
    rec->basic = basic;
    rec->file.store(IMP_NO_FILE);
    rec->level.store(IMP_LEVEL_FULL);
    rec->path = own_path;
    rec->applied_generation = 0;
    rec->creator = (const ImpPPixCreatorSuite *)acquire(basic, IMP_PPIX_CREATOR_SUITE, IMP_PPIX_CREATOR_VERSION);
    rec->ppix = rec->creator ? (const ImpPPixSuite *)acquire(basic, IMP_PPIX_SUITE, IMP_PPIX_VERSION) : nullptr;
    rec->time = rec->ppix ? (const ImpTimeSuite *)acquire(basic, IMP_TIME_SUITE, IMP_TIME_VERSION) : nullptr;
    rec->creator2 = nullptr;
    if (!rec->time) {
        // The suites already acquired go back before the record does.
        imp_logf("open %s: the host refused a suite", name);
        release(basic, rec->ppix, IMP_PPIX_SUITE, IMP_PPIX_VERSION);
        release(basic, rec->creator, IMP_PPIX_CREATOR_SUITE, IMP_PPIX_CREATOR_VERSION);
        free_record(rec);
        free(name);
        return IMP_OTHER;
    }
    rec->creator2 =
        (const ImpPPixCreator2Suite *)acquire(basic, IMP_PPIX_CREATOR2_SUITE, IMP_PPIX_CREATOR2_VERSION);
    int64_t ticks_per_second = 0;
    if (!rec->time->get_ticks_per_second || rec->time->get_ticks_per_second(&ticks_per_second) != 0)
        ticks_per_second = 0;
    rec->ticks_per_frame = info.fpsNum > 0 ? ticks_per_second / info.fpsNum * info.fpsDen : 0;

    ImpMemoryFuncs *memory = std_params && std_params->suites ? std_params->suites->memory : nullptr;
    char **handle = memory && memory->new_handle ? memory->new_handle(sizeof(ImportClipRecord *)) : nullptr;
    if (!handle || !*handle) {
        imp_logf("open %s: no handle", name);
        if (handle && memory->dispose_handle)
            memory->dispose_handle(handle);
        imp_record_release(rec);
        free(name);
        return IMP_MEMORY;
    }
    memcpy(*handle, &rec, sizeof rec);
    *handle_out = handle;
    {
        std::lock_guard<std::mutex> lock(g_registry_mutex);
        registry().insert(handle);
    }
    ImportSettings now;
    imp_settings_get(session, &now);
    imp_logf("open %s: %dx%d (half %dx%d, quarter %dx%d), %lld frames, %d/%d fps, audio %d (%d ch, %d Hz, %lld), "
             "tc %s, %s; curve %d, lut %s, ev %.2f",
             name, info.width, info.height, info.halfWidth, info.halfHeight, info.quarterWidth, info.quarterHeight,
             (long long)info.frames, info.fpsNum, info.fpsDen, info.hasAudio, info.channels, info.sampleRate,
             (long long)info.audioFrames, info.timecode, info.formatName, info.curveId, on_off(now.lutPath[0] != 0),
             now.ev);
    free(name);
    return IMP_OK;
}

ImportClipRecord *imp_record_lookup(const void *handle)
{
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    return handle && registry().count(handle) ? held_record(handle) : nullptr;
}

ImportClipRecord *imp_record_acquire(const void *handle)
{
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    ImportClipRecord *rec = handle && registry().count(handle) ? held_record(handle) : nullptr;
    // The registry's handle stands for the host's reference, which only a
    // close (under this lock) gives up: the count is above zero here.
    if (rec)
        rec->refs.fetch_add(1);
    return rec;
}

ImportClipRecord *imp_record_unregister(const void *handle)
{
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    return handle && registry().erase(handle) ? held_record(handle) : nullptr;
}

ImpSession *imp_session_create(ImportClip *clip, const ImportClipInfo *info)
{
    auto *s = new (std::nothrow) ImpSession;
    if (!s) {
        imp_clip_close(clip);
        return nullptr;
    }
    s->refs.store(1);
    s->clip = clip;
    s->info = *info;
    return s;
}

ImpSession *imp_session_acquire(ImportClipRecord *rec)
{
    if (!rec)
        return nullptr;
    // The record's own reference keeps the session alive while it is
    // installed, and it is replaced only under this lock: the count can be
    // raised safely here, and the caller's reference outlives a replacement.
    std::lock_guard<std::mutex> lock(rec->session_lock);
    ImpSession *s = rec->session;
    if (s)
        s->refs.fetch_add(1, std::memory_order_relaxed);
    return s;
}

void imp_session_release(ImpSession *s)
{
    if (!s || s->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    imp_clip_close(s->clip);
    delete s;
}

void imp_session_replace(ImportClipRecord *rec, ImpSession *fresh)
{
    ImpSession *old;
    {
        std::lock_guard<std::mutex> lock(rec->session_lock);
        old = rec->session;
        rec->session = fresh;
    }
    imp_session_release(old);
}

void imp_record_release(ImportClipRecord *rec)
{
    if (!rec || rec->refs.fetch_sub(1) != 1)
        return;
    release(rec->basic, rec->creator, IMP_PPIX_CREATOR_SUITE, IMP_PPIX_CREATOR_VERSION);
    release(rec->basic, rec->creator2, IMP_PPIX_CREATOR2_SUITE, IMP_PPIX_CREATOR2_VERSION);
    release(rec->basic, rec->ppix, IMP_PPIX_SUITE, IMP_PPIX_VERSION);
    release(rec->basic, rec->time, IMP_TIME_SUITE, IMP_TIME_VERSION);
    free_record(rec);
}
