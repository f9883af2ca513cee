// Noise-reduction notices: once per clip path and state, a log line and an
// event in the host's event list (and for a failed graphics card, once per
// process, a message box where the host has a QApplication).
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "importer/host/imp_deliver.h"
#include "importer/host/imp_host.h"
#include "importer/ui/imp_window.h"
#include "importer/ui_text.h"

namespace {

constexpr uint32_t REFUSED_BIT = 8;
constexpr uint32_t EVENT_INFO = 1026;
constexpr uint32_t EVENT_REFUSED = 1027;

struct Register {
    std::mutex lock;
    std::map<std::u16string, uint32_t> given;  // lower-cased path -> notices given
};

Register &notice_register()
{
    static Register *r = new Register();
    return *r;
}

std::atomic<bool> g_box_shown{false};

ImpText notice_text(int state, bool refused)
{
    switch (state) {
    case 1:
        return ImpText::nrNoModel;
    case 2:
        return ImpText::nrTooSmall;
    case 3:
        return ImpText::nrDebayer;
    case 4:
        return ImpText::nrNeedsGpu;
    default:
        return refused ? ImpText::nrGpuFailedExport : ImpText::nrGpuFailedContinue;
    }
}

void append_ascii(std::u16string *out, const char *s)
{
    for (; *s; s++)
        *out += (char16_t)(unsigned char)*s;
}

void send_event(ImportClipRecord *rec, bool refused, const char16_t *title, const char16_t *text)
{
    if (!rec->basic || !rec->basic->acquire_suite)
        return;
    const void *suite = nullptr;
    if (rec->basic->acquire_suite(IMP_ERROR_SUITE, IMP_ERROR_VERSION, &suite) != 0 || !suite)
        return;
    // "%s \"%s\"": the text, then the clip's path in double quotes.
    std::u16string description(text);
    append_ascii(&description, " \"");
    description += rec->path ? rec->path : u"";
    append_ascii(&description, "\"");
    const auto *errors = (const ImpErrorSuite *)suite;
    if (errors->set_event_string)
        errors->set_event_string(refused ? EVENT_REFUSED : EVENT_INFO, title, description.c_str());
    if (rec->basic->release_suite)
        rec->basic->release_suite(IMP_ERROR_SUITE, IMP_ERROR_VERSION);
}

// The once-per-process box of a failed graphics card, shown on the host's
// window thread; the calling thread never waits for it.
void message_box(bool refused)
{
    const int host = imp_host_kind();
    if ((host != IMP_HOST_PPRO && host != IMP_HOST_AE) || getenv("LIRVO_IMPORT_NO_DIALOG"))
        return;
    if (g_box_shown.exchange(true))
        return;
    const int lang = imp_host_language();
    if (!imp_window_warning(imp_text(lang, ImpText::nrTitle),
                            imp_text(lang, refused ? ImpText::nrGpuFailedExport : ImpText::nrGpuFailedContinue)))
        imp_logf("noise reduction: no message box (no GUI)");
}

}  // namespace

void imp_nr_notice(ImportClipRecord *rec, int state, bool refused)
{
    if (!rec)
        return;
    const uint32_t bit = state == 5 && refused ? REFUSED_BIT : (uint32_t)state % 32u;
    std::u16string key;
    for (const char16_t *p = rec->path; p && *p; p++)
        key += imp_u16_lower(*p);
    {
        Register &r = notice_register();
        std::lock_guard<std::mutex> lk(r.lock);
        uint32_t &mask = r.given[key];
        const bool given = mask & (1u << bit);
        mask |= 1u << bit;
        if (given)
            return;
    }
    ImportSettings settings;
    {
        const ImpSessionUse use(rec);
        imp_settings_get(use.clip(), &settings);
    }
    const int lang = imp_host_language();
    const char16_t *title = imp_text(lang, settings.nr > 0 ? ImpText::nrTitle : ImpText::hotTitle);
    const char16_t *text = imp_text(lang, notice_text(state, refused));
    char *path = imp_path_utf8(rec->path);
    imp_logf("noise reduction %s: state %d%s", path ? path : "", state, state == 5 && refused ? ", frames refused" : "");
    free(path);
    send_event(rec, state == 5 && refused, title, text);
    if (state == 5)
        message_box(refused);
}
