// Which editor loaded the plug-in and in which interface language it runs:
// asked once per process of the host's App Info suite, with the headless
// process recognised by its executable's name.
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <unistd.h>

#include "importer/host/imp_host.h"
#include "importer/ui_text.h"

namespace {

// Detection runs once and leaves two integers in atomics, which the getters read without a lock.
// imp_host_detect hands the host's suite to detect, which asks for an application code and a
// language, lets a match on the executable's name override the code, and turns the language into
// an index into imp_language_codes. Until that has run, the getters return IMP_HOST_OTHER and
// index 0.
std::once_flag g_detect_once;
std::atomic<int> g_kind{IMP_HOST_OTHER};
std::atomic<int> g_language{0};

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

void detect(ImpBasicSuite *basic)
{
    int kind = IMP_HOST_OTHER;
    char lang[6] = {};
    const void *suite = nullptr;
    if (basic && basic->acquire_suite &&
        basic->acquire_suite(IMP_APP_INFO_SUITE, IMP_APP_INFO_VERSION, &suite) == 0 && suite) {
        const auto *info = (const ImpAppInfoSuite *)suite;
        uint32_t code = 0;
        if (info->get_info && info->get_info(IMP_APP_INFO_CODE, &code) == 0) {
            if (code == imp_fourcc_be("PPro"))
                kind = IMP_HOST_PPRO;
            else if (code == imp_fourcc_be("FXTC"))
                kind = IMP_HOST_AE;
            else if (code == imp_fourcc_be("AME "))
                kind = IMP_HOST_AME;
        }
        // A failed call may have left part of a name in the buffer; clearing it makes the language
        // count as empty.
        if (!info->get_info || info->get_info(IMP_APP_INFO_LANGUAGE, lang) != 0)
            memset(lang, 0, sizeof lang);
        lang[sizeof lang - 1] = 0;
        if (basic->release_suite)
            basic->release_suite(IMP_APP_INFO_SUITE, IMP_APP_INFO_VERSION);
    }
    char exe[PATH_MAX];
    // readlink adds no terminator, so one byte of the buffer is held back for it.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = 0;
        if (imp_exe_kind(exe) == IMP_HOST_HEADLESS)
            kind = IMP_HOST_HEADLESS;
    }
    const int index = imp_language_index(lang, sizeof lang);
    g_kind.store(kind);
    g_language.store(index);
    imp_logf("host: kind %d, language %s", kind, imp_language_codes[index]);
}

}  // namespace

int imp_exe_kind(const char *exe_path)
{
    if (!exe_path)
        return IMP_HOST_OTHER;
    const char *slash = strrchr(exe_path, '/');
    const char *name = slash ? slash + 1 : exe_path;
    return strcasecmp(name, "PProHeadless.exe") == 0 ? IMP_HOST_HEADLESS : IMP_HOST_OTHER;
}

int imp_language_index(const char *text, size_t bytes)
{
    if (!text)
        return 0;
    char t[8] = {};
    // At most seven characters are copied, so t stays zero-terminated and t[2] can be tested even
    // for a shorter text.
    for (size_t i = 0; i < bytes && i < sizeof t - 1 && text[i]; i++)
        t[i] = lower(text[i]);
    for (int i = 0; i < IMP_LANGUAGES; i++) {
        const char *code = imp_language_codes[i];
        const size_t len = strlen(code);
        bool match = true;
        // A text shorter than the code fails here on its zero. With t holding "de_de", a code "de"
        // passes the test below because t[2] is '_'; with "deu" it would not.
        for (size_t k = 0; k < len && match; k++)
            match = t[k] == lower(code[k]);
        if (!match)
            continue;
        // A longer code matches as a prefix; a two-letter code only as the
        // whole language or before a region.
        if (len > 2 || t[2] == 0 || t[2] == '-' || t[2] == '_')
            return i;
    }
    return 0;
}

void imp_host_detect(ImpBasicSuite *basic)
{
    // Later calls change nothing, whatever suite they bring; one made while detection runs waits,
    // so the values are stored when it returns.
    std::call_once(g_detect_once, detect, basic);
}

int imp_host_kind()
{
    return g_kind.load();
}

int imp_host_language()
{
    return g_language.load();
}
