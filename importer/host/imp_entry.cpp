// The plug-in's one entry point: the exception guard, the first-call log
// of every selector, and the table of selectors answered. Every other
// selector returns "unsupported" without any effect. This file is built
// with exceptions so that nothing thrown inside a selector (or by a library
// under it) crosses into the host.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "importer/host/imp_deliver.h"
#include "importer/host/imp_host.h"
#include "importer/host/imp_record.h"
#include "importer/imp_pipeline.h"

namespace {

// What a C++ exception reports as its code (the one the host's own
// exception records use for them).
constexpr uint32_t CXX_EXCEPTION_CODE = 0xE06D7363u;
constexpr int FIRST_CALL_FLAGS = 128;
// The development curve id of linear output.
constexpr int32_t LINEAR_CURVE_ID = 4;

std::atomic<bool> g_first_call[FIRST_CALL_FLAGS];

typedef int32_t (*SelectorFn)(ImpStdParams *std_params, void *param1, void *param2);

// Selector 0: start-up once, then the importer-information record on every
// call.
int32_t sel_startup(ImpStdParams *, void *param1, void *)
{
    imp_host_startup();
    if (!param1)
        return IMP_OTHER;
    imp_rec_set<int64_t>(param1, imp_info_rec::AT_8, 0);
    imp_rec_set<int64_t>(param1, imp_info_rec::AT_36, 1);
    imp_rec_set<int32_t>(param1, imp_info_rec::AT_44, 0);
    imp_rec_set<int64_t>(param1, imp_info_rec::AT_48, 1);
    imp_rec_set<int64_t>(param1, imp_info_rec::AT_64, 0);
    imp_rec_set<int32_t>(param1, imp_info_rec::AT_72, 1);
    return IMP_STARTUP_DONE;
}

int32_t sel_shutdown(ImpStdParams *, void *, void *)
{
    imp_shutdown();
    return IMP_OK;
}

// Copies text into a fixed field, cut to leave its terminator.
void set_text(void *rec, size_t offset, size_t bytes, const char *text)
{
    uint8_t *p = (uint8_t *)rec + offset;
    memset(p, 0, bytes);
    const size_t n = strnlen(text, bytes - 1);
    memcpy(p, text, n);
}

// Selector 14: file format number param1.
int32_t sel_file_format(ImpStdParams *, void *param1, void *param2)
{
    static const struct {
        const char *type, *name, *extension;
    } formats[] = {{"VXPR", ".lirvo RAW", "lirvo"}, {"VXZP", "orvistudio CinemaDNG", "zip"}};
    constexpr uint64_t FORMAT_FLAGS = 0x4008;
    const intptr_t index = (intptr_t)param1;
    if (index < 0 || index >= (intptr_t)(sizeof formats / sizeof formats[0]))
        return IMP_BAD_INDEX;
    if (!param2)
        return IMP_OTHER;
    const auto &f = formats[index];
    const uint8_t *t = (const uint8_t *)f.type;
    imp_rec_set<uint32_t>(param2, imp_format_rec::TYPE,
                          (uint32_t)t[0] << 24 | (uint32_t)t[1] << 16 | (uint32_t)t[2] << 8 | (uint32_t)t[3]);
    imp_rec_set<uint64_t>(param2, imp_format_rec::FLAGS, FORMAT_FLAGS);
    set_text(param2, imp_format_rec::NAME, imp_format_rec::NAME_BYTES, f.name);
    set_text(param2, imp_format_rec::SHORT_NAME, imp_format_rec::SHORT_NAME_BYTES, f.name);
    // The extension list ends with two NULs.
    set_text(param2, imp_format_rec::EXTENSIONS, imp_format_rec::EXTENSIONS_BYTES - 1, f.extension);
    ((uint8_t *)param2)[imp_format_rec::EXTENSIONS + imp_format_rec::EXTENSIONS_BYTES - 1] = 0;
    return IMP_OK;
}

// Selector 27: pixel format number param1 into param2.
int32_t sel_pixel_format(ImpStdParams *, void *param1, void *param2)
{
    uint32_t format = 0;
    const intptr_t index = (intptr_t)param1;
    const ImpRecordUse held(param2 ? imp_rec_get<const void *>(param2, imp_pixfmt_rec::PRIVATE_DATA) : nullptr);
    const ImpSessionUse use(held.rec);
    if (use.session && use.session->info.curveId == LINEAR_CURVE_ID) {
        // A linear clip is offered only as linear float.
        const ImpFormatList &linear = imp_host_config().linear;
        if (index < 0 || index >= linear.count)
            return IMP_BAD_INDEX;
        format = linear.formats[index];
    } else if (index < 0 || index > INT32_MAX || !imp_offered_format((int)index, &format)) {
        return IMP_BAD_INDEX;
    }
    if (!param2)
        return IMP_OTHER;
    imp_rec_set<uint32_t>(param2, imp_pixfmt_rec::FORMAT, format);
    return IMP_OK;
}

int32_t sel_101(ImpStdParams *, void *, void *)
{
    return IMP_RESULT_101;
}

int32_t sel_102(ImpStdParams *, void *, void *)
{
    return IMP_RESULT_102;
}

struct SelectorRow {
    int32_t selector;
    SelectorFn fn;
};

const SelectorRow SELECTORS[] = {
    {IMP_SEL_STARTUP, sel_startup},
    {IMP_SEL_SHUTDOWN, sel_shutdown},
    {IMP_SEL_QUIET_FILE, imp_sel_quiet_file},
    {IMP_SEL_CLOSE_FILE, imp_sel_close_file},
    {IMP_SEL_FILE_FORMAT, sel_file_format},
    {IMP_SEL_AUDIO, imp_sel_audio},
    {IMP_SEL_PIXEL_FORMAT, sel_pixel_format},
    {IMP_SEL_36, sel_101},
    {IMP_SEL_FILE_INFO, imp_sel_file_info},
    {IMP_SEL_PREFS, imp_sel_prefs},
    {IMP_SEL_OPEN_FILE, imp_sel_open_file},
    {IMP_SEL_PREFERRED_SIZE, imp_sel_preferred_size},
    {IMP_SEL_CREATE_ASYNC, imp_sel_create_async},
    {IMP_SEL_FRAME, imp_sel_frame},
    {IMP_SEL_TIMECODE, imp_sel_timecode},
    {IMP_SEL_CONTENT_STATE, imp_sel_content_state},
    {IMP_SEL_71, sel_102},
    {IMP_SEL_INSTANCE_PREFS, imp_sel_instance_prefs},
    {IMP_SEL_COLOR_SPACE, imp_sel_color_space},
};

int32_t dispatch(int32_t selector, ImpStdParams *std_params, void *param1, void *param2)
{
    if (imp_log_on() && selector >= 0 && selector < FIRST_CALL_FLAGS && !g_first_call[selector].exchange(true))
        imp_logf("selector %d first call", (int)selector);
    if (imp_host_config().test_throw_on && selector == imp_host_config().test_throw)
        throw std::runtime_error("test seam");
    for (const SelectorRow &r : SELECTORS)
        if (r.selector == selector)
            return r.fn(std_params, param1, param2);
    return IMP_UNSUPPORTED;
}

int32_t guarded(int32_t selector, ImpStdParams *std_params, void *param1, void *param2)
{
    try {
        return dispatch(selector, std_params, param1, param2);
    } catch (...) {
        imp_logf("selector %d: exception %08x", (int)selector, CXX_EXCEPTION_CODE);
        return IMP_OTHER;
    }
}

}  // namespace

// The asynchronous importer's callback: nothing thrown under it reaches the
// host.
int32_t imp_async_callback(int32_t selector, void *param)
{
    try {
        return imp_async_dispatch(selector, param);
    } catch (...) {
        return 2;
    }
}

extern "C" __attribute__((visibility("default"))) int32_t xImportEntry(int32_t selector, ImpStdParams *std_params,
                                                                       void *param1, void *param2)
{
    try {
        return guarded(selector, std_params, param1, param2);
    } catch (...) {
        return IMP_OTHER;
    }
}
