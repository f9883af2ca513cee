// imp_host: a stand-in for the video editor that loads liblirvo_import.so
// with dlopen, finds its one entry point with dlsym and calls it as the
// editor would, with host suites that print every call made to them.
//
//   imp_host [options] startup | describe | formats [--clip CLIP] | call SEL [P1 [P2]] | script FILE
//   clip commands (usually in a script, after startup):
//     open CLIP [--type VXPR|VXZP] [--prefs BLOCK.bin]   selectors 39, 37, 45, 52, 73
//     info [--prefs BLOCK.bin]   37, 45, 52, 73 again with the open clip's handle
//     quiet | close              8 | 8 and 9 (the handle is kept for later queries)
//     forge                      the handle becomes one never given out
//     content PATH               57
//     audio CLIP FIRST COUNT OUT.f32   25 into interleaved floats
//     colorspace [INDEX [BUFFER [SIZE]]]   73 with a name buffer (-1: none)
//     time37 N BLOCK.bin         N calls of 37 with an unchanged block, timed
//     frame CLIP --frame N --intent I --ask WxH --formats F1,F2 [--quality Q] [--csid HEX]
//           [--async] [--time T] [--no-output] [--null-formats] [--count N]
//           [--repeat-format N] [-o OUT.raw]   one frame (47, or 46 and the async callback)
//     play CLIP --frames A-B[,C] ... [--threads N] [--interval MS] [--async] [--repeat R]
//     async create | flush | release | call SEL   the async importer of the open clip
//     prefs CLIP --block B.bin|none [--len N] [--first] [--instance] [--no-file-manager]
//           a preference request (38, or 72) with the block; written back on success
//     hold                       with --gui: once the window thread has shown all it
//                                was asked to and the display has it, prints "hold",
//                                then waits for a line on standard input
//   --lib PATH        the plug-in (default: ../lib/liblirvo_import.so beside this program)
//   --app PPro|FXTC|AME|none   the application code the App Info suite gives (default PPro)
//   --lang TEXT       the language text it gives (up to 6 bytes; default en_US)
//   --refuse NAME     the basic suite refuses this suite (repeatable)
//   --no-creator2     the host has no PPix Creator 2 suite
//   --no-std          calls pass no standard parameters
//   --dump DIR        records after each call into DIR/<what>.bin
//   --reload          afterwards: selector 1, dlclose, dlopen again and start-up again
//   --fault null|fail|noaddr   frame creation gives no frame, fails, or no pixel address
//   --gui             a QApplication with a main window; the calls run on a worker
//                     thread while the window's event loop runs
// In `call` and scripts, P1 and P2 are numbers passed as the pointer
// arguments, "rec" for a zeroed record buffer or "null"; selector 0 gets a
// record as P1 by default, others a number 0 and a record as P2.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <iterator>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <fstream>
#include <atomic>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "importer/host/host_api.h"

#ifdef IMP_HOST_GUI
#include <QApplication>
#include <QThread>
#include <QWidget>
#endif
#include <iostream>

namespace {

typedef int32_t (*EntryFn)(int32_t, ImpStdParams *, void *, void *);

struct Options {
    std::string lib, app = "PPro", lang = "en_US", dump;
    std::set<std::string> refused;
    bool creator2 = true, std_params = true, reload = false, gui = false;
    std::string fault;  // frame creation: "null" (no frame), "fail" (an error), "noaddr" (no pixel address)
};
Options g_opt;

constexpr size_t RECORD_BYTES = 8192;

// The host side: suites and memory functions.
int32_t app_info(int32_t selector, void *out)
{
    printf("suite: App Info %d\n", (int)selector);
    if (selector == IMP_APP_INFO_CODE) {
        if (g_opt.app == "none")
            return -1;
        char code[5] = "    ";
        memcpy(code, g_opt.app.c_str(), g_opt.app.size() < 4 ? g_opt.app.size() : 4);
        const uint32_t v = (uint32_t)(uint8_t)code[0] << 24 | (uint32_t)(uint8_t)code[1] << 16 |
                           (uint32_t)(uint8_t)code[2] << 8 | (uint32_t)(uint8_t)code[3];
        memcpy(out, &v, 4);
        return 0;
    }
    if (selector == IMP_APP_INFO_LANGUAGE) {
        // Six bytes, without a terminator when the text fills them.
        char text[6] = {};
        memcpy(text, g_opt.lang.c_str(), g_opt.lang.size() < 6 ? g_opt.lang.size() : 6);
        memcpy(out, text, 6);
        return 0;
    }
    return -1;
}
ImpAppInfoSuite g_app_info = {app_info};

struct FakePPix {
    int32_t width, height, row_bytes;
    uint32_t format;
    std::vector<uint8_t> pixels;
};

int32_t format_bytes(uint32_t f)
{
    if (f == imp_fourcc_mem("bgra"))
        return 4;
    if (f == imp_fourcc_mem("Bgra"))
        return 8;
    if (f == imp_fourcc_mem("uyv7"))
        return 2;
    if (f == imp_fourcc_mem("v211"))
        return 3;
    return 16;
}

ImpPPixHand make_ppix(uint32_t format, int32_t w, int32_t h)
{
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384)
        return nullptr;
    auto *p = new FakePPix;
    p->width = w;
    p->height = h;
    p->format = format;
    p->row_bytes = ((w * format_bytes(format) + 127) / 128) * 128 + 64;
    p->pixels.assign((size_t)p->row_bytes * h, 0);
    return (ImpPPixHand)p;
}

int32_t create_ppix(ImpPPixHand *out, int32_t access, uint32_t format, const ImpRect *r)
{
    printf("suite: PPix Creator create %.4s %dx%d access %d at %d,%d\n", (const char *)&format, r->right - r->left,
           r->bottom - r->top, (int)access, r->left, r->top);
    if (g_opt.fault == "null" || g_opt.fault == "fail") {
        *out = nullptr;
        return g_opt.fault == "fail" ? -1 : 0;
    }
    *out = make_ppix(format, r->right - r->left, r->bottom - r->top);
    return *out ? 0 : -1;
}
ImpPPixCreatorSuite g_creator = {create_ppix};

int32_t create_custom_ppix(ImpPPixHand *out, int32_t access, uint32_t format, int32_t w, int32_t h, int32_t fields,
                           int32_t field, int32_t par_num, int32_t par_den, const uint8_t *csid)
{
    char hex[33] = "";
    for (int i = 0; csid && i < 16; i++)
        snprintf(hex + 2 * i, 3, "%02x", csid[i]);
    printf("suite: PPix Creator 2 create %.4s %dx%d access %d fields %d field %d aspect %d/%d csid %s\n",
           (const char *)&format, w, h, (int)access, (int)fields, (int)field, (int)par_num, (int)par_den, hex);
    if (g_opt.fault == "null" || g_opt.fault == "fail") {
        *out = nullptr;
        return g_opt.fault == "fail" ? -1 : 0;
    }
    *out = make_ppix(format, w, h);
    return *out ? 0 : -1;
}
ImpPPixCreator2Suite g_creator2 = {{nullptr, nullptr, nullptr, nullptr}, create_custom_ppix};

int32_t ppix_dispose(ImpPPixHand p)
{
    printf("suite: PPix dispose\n");
    delete (FakePPix *)p;
    return 0;
}
int32_t ppix_pixels(ImpPPixHand p, int32_t, char **pixels)
{
    *pixels = g_opt.fault == "noaddr" ? nullptr : (char *)((FakePPix *)p)->pixels.data();
    return 0;
}
int32_t ppix_row_bytes(ImpPPixHand p, int32_t *rb)
{
    *rb = ((FakePPix *)p)->row_bytes;
    return 0;
}
ImpPPixSuite g_ppix = {ppix_dispose, ppix_pixels, nullptr, ppix_row_bytes};

int32_t ticks_per_second(int64_t *t)
{
    *t = 254016000000LL;
    return 0;
}
ImpTimeSuite g_time = {ticks_per_second};

std::string utf8(const char16_t *s);

int32_t refresh_file(const char16_t *path)
{
    printf("suite: File Manager refresh %s\n", path ? utf8(path).c_str() : "(null)");
    return 0;
}
ImpFileManagerSuite g_file_manager = {refresh_file};

int32_t set_event(uint32_t type, const char16_t *title, const char16_t *description)
{
    printf("suite: Error event %u title \"%s\" text \"%s\"\n", type, utf8(title).c_str(), utf8(description).c_str());
    return 0;
}
ImpErrorSuite g_error = {set_event};

struct SuiteRow {
    const char *name;
    int32_t version;
    const void *table;
};
const SuiteRow SUITES[] = {
    {IMP_APP_INFO_SUITE, IMP_APP_INFO_VERSION, &g_app_info},
    {IMP_PPIX_CREATOR_SUITE, IMP_PPIX_CREATOR_VERSION, &g_creator},
    {IMP_PPIX_CREATOR2_SUITE, IMP_PPIX_CREATOR2_VERSION, &g_creator2},
    {IMP_PPIX_SUITE, IMP_PPIX_VERSION, &g_ppix},
    {IMP_TIME_SUITE, IMP_TIME_VERSION, &g_time},
    {IMP_FILE_MANAGER_SUITE, IMP_FILE_MANAGER_VERSION, &g_file_manager},
    {IMP_ERROR_SUITE, IMP_ERROR_VERSION, &g_error},
};

int32_t acquire_suite(const char *name, int32_t version, const void **suite)
{
    int32_t rc = -1;
    *suite = nullptr;
    const bool refused = g_opt.refused.count(name) || (!g_opt.creator2 && !strcmp(name, IMP_PPIX_CREATOR2_SUITE));
    for (const SuiteRow &r : SUITES)
        if (!refused && !strcmp(r.name, name) && r.version == version) {
            *suite = r.table;
            rc = 0;
        }
    printf("suite: acquire \"%s\" %d -> %d\n", name, (int)version, (int)rc);
    return rc;
}

int32_t release_suite(const char *name, int32_t version)
{
    printf("suite: release \"%s\" %d\n", name, (int)version);
    return 0;
}
ImpBasicSuite g_basic = {acquire_suite, release_suite};
ImpBasicSuite *get_basic()
{
    return &g_basic;
}
ImpUtilityFuncs g_utility = {get_basic};

char **new_handle(int64_t bytes)
{
    if (bytes <= 0 || bytes > (1 << 20))
        return nullptr;
    char **h = (char **)malloc(sizeof(char *));
    *h = (char *)calloc(1, (size_t)bytes);
    printf("memory: new handle %lld\n", (long long)bytes);
    return h;
}
void dispose_handle(char **h)
{
    printf("memory: dispose handle\n");
    if (h)
        free(*h);
    free(h);
}
ImpMemoryFuncs g_memory = {new_handle, dispose_handle};
ImpHostSuites g_suites = {1, &g_utility, &g_memory};
ImpStdParams g_std = {1, &g_suites};

// The plug-in.
void *g_handle = nullptr;
EntryFn g_entry = nullptr;

bool load()
{
    g_handle = dlopen(g_opt.lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!g_handle) {
        fprintf(stderr, "imp_host: %s\n", dlerror());
        return false;
    }
    g_entry = (EntryFn)dlsym(g_handle, "xImportEntry");
    if (!g_entry) {
        fprintf(stderr, "imp_host: no xImportEntry: %s\n", dlerror());
        return false;
    }
    return true;
}

void dump(const std::string &what, const void *rec, size_t bytes)
{
    if (g_opt.dump.empty())
        return;
    const std::string path = g_opt.dump + "/" + what + ".bin";
    if (FILE *f = fopen(path.c_str(), "wb")) {
        fwrite(rec, 1, bytes, f);
        fclose(f);
    }
}

// Set by the first start-up call; `play` calls from several threads at once.
std::atomic<bool> g_started{false};

int32_t call(int32_t sel, void *p1, void *p2)
{
    if (sel == IMP_SEL_STARTUP)
        g_started.store(true);
    return g_entry(sel, g_opt.std_params ? &g_std : nullptr, p1, p2);
}

int cmd_startup()
{
    std::vector<uint8_t> rec(RECORD_BYTES, 0xEE);
    const int32_t rc = call(IMP_SEL_STARTUP, rec.data(), nullptr);
    printf("startup -> %d: 8=%lld 36=%lld 44=%d 48=%lld 64=%lld 72=%d\n", (int)rc,
           (long long)imp_rec_get<int64_t>(rec.data(), 8), (long long)imp_rec_get<int64_t>(rec.data(), 36),
           (int)imp_rec_get<int32_t>(rec.data(), 44), (long long)imp_rec_get<int64_t>(rec.data(), 48),
           (long long)imp_rec_get<int64_t>(rec.data(), 64), (int)imp_rec_get<int32_t>(rec.data(), 72));
    dump("startup", rec.data(), imp_info_rec::BYTES);
    return rc == IMP_STARTUP_DONE ? 0 : 1;
}

int cmd_describe()
{
    for (intptr_t i = 0;; i++) {
        std::vector<uint8_t> rec(RECORD_BYTES, 0);
        const int32_t rc = call(IMP_SEL_FILE_FORMAT, (void *)i, rec.data());
        if (rc != IMP_OK) {
            printf("describe %ld -> %d\n", (long)i, (int)rc);
            return rc == IMP_BAD_INDEX ? 0 : 1;
        }
        const uint32_t t = imp_rec_get<uint32_t>(rec.data(), imp_format_rec::TYPE);
        printf("describe %ld -> %d: type %c%c%c%c flags 0x%llx name \"%s\" short \"%s\" ext \"%s\"\n", (long)i,
               (int)rc, (char)(t >> 24), (char)(t >> 16), (char)(t >> 8), (char)t,
               (unsigned long long)imp_rec_get<uint64_t>(rec.data(), imp_format_rec::FLAGS),
               (const char *)rec.data() + imp_format_rec::NAME, (const char *)rec.data() + imp_format_rec::SHORT_NAME,
               (const char *)rec.data() + imp_format_rec::EXTENSIONS);
        dump("describe-" + std::to_string(i), rec.data(), imp_format_rec::BYTES);
    }
}

int cmd_formats(char **handle = nullptr)
{
    std::string list;
    for (intptr_t i = 0; i < 64; i++) {
        std::vector<uint8_t> rec(RECORD_BYTES, 0);
        imp_rec_set<char **>(rec.data(), imp_pixfmt_rec::PRIVATE_DATA, handle);
        const int32_t rc = call(IMP_SEL_PIXEL_FORMAT, (void *)i, rec.data());
        if (rc != IMP_OK) {
            printf("formats:%s -> %d\n", list.c_str(), (int)rc);
            return rc == IMP_BAD_INDEX ? 0 : 1;
        }
        const uint32_t f = imp_rec_get<uint32_t>(rec.data(), imp_pixfmt_rec::FORMAT);
        list += " " + std::string((const char *)&f, 4);
    }
    printf("formats:%s (no end)\n", list.c_str());
    return 1;
}

// A pointer argument from its text: "null", "rec" (a zeroed record) or a
// number.
void *argument(const std::string &s, std::vector<uint8_t> *rec, bool *ok)
{
    if (s == "null")
        return nullptr;
    if (s == "rec")
        return rec->data();
    char *end = nullptr;
    errno = 0;
    const long long v = strtoll(s.c_str(), &end, 0);
    *ok = *ok && end && !*end && errno == 0;
    return (void *)(intptr_t)v;
}

int cmd_call(const std::vector<std::string> &args)
{
    if (args.empty())
        return 2;
    char *end = nullptr;
    const long long sel = strtoll(args[0].c_str(), &end, 0);
    if (!end || *end || sel < INT32_MIN || sel > INT32_MAX) {
        fprintf(stderr, "imp_host: bad selector %s\n", args[0].c_str());
        return 2;
    }
    std::vector<uint8_t> r1(RECORD_BYTES, 0), r2(RECORD_BYTES, 0);
    bool ok = true;
    void *p1 = args.size() > 1 ? argument(args[1], &r1, &ok) : sel == 0 ? r1.data() : nullptr;
    void *p2 = args.size() > 2 ? argument(args[2], &r2, &ok) : sel == 0 ? nullptr : r2.data();
    if (!ok) {
        fprintf(stderr, "imp_host: bad argument\n");
        return 2;
    }
    const int32_t rc = call((int32_t)sel, p1, p2);
    printf("call %lld -> %d", sel, (int)rc);
    if (sel == IMP_SEL_PIXEL_FORMAT && rc == IMP_OK && p2 == r2.data()) {
        const uint32_t f = imp_rec_get<uint32_t>(r2.data(), imp_pixfmt_rec::FORMAT);
        printf(" %.4s", (const char *)&f);
    }
    printf("\n");
    return 0;
}

// The clip the host has open: its private-data handle, path, type and the
// host's file reference.
struct HostClip {
    char **handle = nullptr;
    std::u16string path;
    uint32_t type = 0;
    intptr_t file = -1;
    int32_t channels = 0;
    int32_t rate_num = 0, rate_den = 0;
};
HostClip g_clip;
// A handle the plug-in never gave out (for "forge").
char *g_forged_data = nullptr;

// UTF-8 to UTF-16; a byte that starts no valid sequence becomes the lone
// surrogate 0xDC00 + byte, as file names that are not UTF-8 reach a host.
std::u16string to_utf16(const std::string &s)
{
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const uint8_t b = (uint8_t)s[i];
        int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        uint32_t cp = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        bool ok = n > 0 && i + n <= s.size();
        for (int k = 1; ok && k < n; k++) {
            const uint8_t c = (uint8_t)s[i + k];
            ok = (c >> 6) == 2;
            cp = cp << 6 | (c & 0x3F);
        }
        if (!ok || (n > 1 && cp < (n == 2 ? 0x80u : n == 3 ? 0x800u : 0x10000u)) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp < 0xE000)) {
            out += (char16_t)(0xDC00 | b);
            i++;
            continue;
        }
        if (cp >= 0x10000) {
            out += (char16_t)(0xD800 + ((cp - 0x10000) >> 10));
            out += (char16_t)(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += (char16_t)cp;
        }
        i += n;
    }
    return out;
}

int count_fds()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (struct dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n - 1;  // the listing's own descriptor
}

std::vector<uint8_t> read_file(const std::string &path, bool *ok)
{
    std::ifstream in(path, std::ios::binary);
    *ok = (bool)in;
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t type_code(const std::string &t)
{
    char c[4] = {' ', ' ', ' ', ' '};
    memcpy(c, t.data(), t.size() < 4 ? t.size() : 4);
    return (uint32_t)(uint8_t)c[0] << 24 | (uint32_t)(uint8_t)c[1] << 16 | (uint32_t)(uint8_t)c[2] << 8 |
           (uint32_t)(uint8_t)c[3];
}

std::string type_text(uint32_t t)
{
    return std::string{(char)(t >> 24), (char)(t >> 16), (char)(t >> 8), (char)t};
}

// Selector 37 with the current handle (and a preferences block when given).
int32_t file_info(const std::vector<uint8_t> *prefs, bool print)
{
    std::vector<uint8_t> access(RECORD_BYTES, 0), info(RECORD_BYTES, 0);
    std::vector<uint8_t> block = prefs ? *prefs : std::vector<uint8_t>();
    imp_rec_set<uint32_t>(access.data(), imp_open_rec::TYPE, g_clip.type);
    imp_rec_set<const char16_t *>(access.data(), imp_open_rec::PATH, g_clip.path.c_str());
    imp_rec_set<char **>(info.data(), imp_file_info_rec::PRIVATE_DATA, g_clip.handle);
    imp_rec_set<void *>(info.data(), imp_file_info_rec::PREFS, block.empty() ? nullptr : block.data());
    const int32_t rc = call(IMP_SEL_FILE_INFO, access.data(), info.data());
    if (!g_clip.handle)
        g_clip.handle = imp_rec_get<char **>(info.data(), imp_file_info_rec::PRIVATE_DATA);
    const uint8_t *r = info.data();
    using namespace imp_file_info_rec;
    if (rc == IMP_OK) {
        g_clip.channels = r[HAS_AUDIO] ? imp_rec_get<int32_t>(r, AUDIO_CHANNELS) : 0;
        g_clip.rate_num = imp_rec_get<int32_t>(r, RATE_NUM);
        g_clip.rate_den = imp_rec_get<int32_t>(r, RATE_DEN);
    }
    if (!print)
        return rc;
    printf("info -> %d: video %d audio %d width %d height %d at12 %d type %s at18 %d at22 %d at34 %d at38 %d "
           "async %d at54 %lld log %d at114 %d rate %d/%d duration %d at194 %d at214 %d frames %lld",
           (int)rc, r[HAS_VIDEO], r[HAS_AUDIO], imp_rec_get<int32_t>(r, WIDTH), imp_rec_get<int32_t>(r, HEIGHT),
           imp_rec_get<int16_t>(r, AT_12), type_text(imp_rec_get<uint32_t>(r, TYPE)).c_str(), r[AT_18], r[AT_22],
           imp_rec_get<int32_t>(r, AT_34), imp_rec_get<int32_t>(r, AT_38), imp_rec_get<int32_t>(r, ASYNC),
           (long long)imp_rec_get<int64_t>(r, AT_54), imp_rec_get<int32_t>(r, LOG_CURVE),
           imp_rec_get<int32_t>(r, AT_114), imp_rec_get<int32_t>(r, RATE_NUM), imp_rec_get<int32_t>(r, RATE_DEN),
           imp_rec_get<int32_t>(r, DURATION), imp_rec_get<int32_t>(r, AT_194), r[AT_214],
           (long long)imp_rec_get<int64_t>(r, FRAME_COUNT));
    if (r[HAS_AUDIO])
        printf(" channels %d arate %g at182 %d samples %lld", imp_rec_get<int32_t>(r, AUDIO_CHANNELS),
               (double)imp_rec_get<float>(r, AUDIO_RATE), imp_rec_get<int32_t>(r, AUDIO_AT_182),
               (long long)imp_rec_get<int64_t>(r, AUDIO_SAMPLES));
    printf("\n");
    return rc;
}

// Selector 73 with a name buffer of `buffer` bytes (-1: none) and that size
// in the record (or `size` when given).
void color_space(intptr_t index, int32_t buffer, int32_t size)
{
    std::vector<uint8_t> rec(RECORD_BYTES, 0);
    std::vector<char> name(buffer > 0 ? (size_t)buffer : 1, 0);
    imp_rec_set<char **>(rec.data(), imp_color_rec::PRIVATE_DATA, g_clip.handle);
    imp_rec_set<int32_t>(rec.data(), imp_color_rec::NAME_SIZE, size);
    imp_rec_set<char *>(rec.data(), imp_color_rec::NAME, buffer >= 0 ? name.data() : nullptr);
    const int32_t rc = call(IMP_SEL_COLOR_SPACE, (void *)index, rec.data());
    const uint8_t *r = rec.data();
    using namespace imp_color_rec;
    printf("colorspace %ld -> %d: kind %d size %d name \"%.*s\" primaries %d transfer %d matrix %d depth %d full %d "
           "at68 %d at72 %d\n",
           (long)index, (int)rc, imp_rec_get<int32_t>(r, KIND), imp_rec_get<int32_t>(r, NAME_SIZE),
           buffer > 0 ? buffer : 0, name.data(), imp_rec_get<int32_t>(r, PRIMARIES), imp_rec_get<int32_t>(r, TRANSFER),
           imp_rec_get<int32_t>(r, MATRIX), imp_rec_get<int32_t>(r, BIT_DEPTH), imp_rec_get<int32_t>(r, FULL_RANGE),
           imp_rec_get<int32_t>(r, AT_68), imp_rec_get<int32_t>(r, AT_72));
}

// Sizes, timecode and colour space of the current handle.
void clip_queries()
{
    for (int32_t i = 0; i < 4; i++) {
        std::vector<uint8_t> rec(RECORD_BYTES, 0);
        imp_rec_set<char **>(rec.data(), imp_size_rec::PRIVATE_DATA, g_clip.handle);
        imp_rec_set<int32_t>(rec.data(), imp_size_rec::INDEX, i);
        const int32_t rc = call(IMP_SEL_PREFERRED_SIZE, rec.data(), nullptr);
        printf("size %d -> %d: %dx%d\n", (int)i, (int)rc, imp_rec_get<int32_t>(rec.data(), imp_size_rec::WIDTH),
               imp_rec_get<int32_t>(rec.data(), imp_size_rec::HEIGHT));
    }
    std::vector<uint8_t> tc(RECORD_BYTES, 0);
    imp_rec_set<char **>(tc.data(), imp_timecode_rec::PRIVATE_DATA, g_clip.handle);
    const int32_t rc = call(IMP_SEL_TIMECODE, nullptr, tc.data());
    printf("timecode -> %d: \"%.18s\" %d/%d at404 %d\n", (int)rc, (const char *)tc.data() + imp_timecode_rec::TEXT,
           imp_rec_get<int32_t>(tc.data(), imp_timecode_rec::RATE_NUM),
           imp_rec_get<int32_t>(tc.data(), imp_timecode_rec::RATE_DEN),
           imp_rec_get<int32_t>(tc.data(), imp_timecode_rec::AT_404));
    color_space(0, 64, 64);
}

std::vector<uint8_t> g_no_prefs;

// open CLIP [--type T] [--prefs FILE]: selectors 39, 37, 45 x4, 52, 73.
int cmd_open(const std::vector<std::string> &args)
{
    if (args.empty())
        return 2;
    std::string type = args[0].size() > 4 && args[0].substr(args[0].size() - 4) == ".zip" ? "VXZP" : "VXPR";
    std::vector<uint8_t> prefs;
    bool have_prefs = false;
    for (size_t i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--type") {
            type = args[i + 1];
        } else if (args[i] == "--prefs") {
            bool ok = false;
            prefs = read_file(args[i + 1], &ok);
            if (!ok) {
                fprintf(stderr, "imp_host: cannot read %s\n", args[i + 1].c_str());
                return 2;
            }
            have_prefs = true;
        } else {
            return 2;
        }
    }
    g_clip = HostClip();
    g_clip.path = to_utf16(args[0]);
    g_clip.type = type_code(type);
    std::vector<uint8_t> rec(RECORD_BYTES, 0);
    imp_rec_set<uint32_t>(rec.data(), imp_open_rec::TYPE, g_clip.type);
    imp_rec_set<const char16_t *>(rec.data(), imp_open_rec::PATH, g_clip.path.c_str());
    const int fds = count_fds();
    const int32_t rc = call(IMP_SEL_OPEN_FILE, &g_clip.file, rec.data());
    g_clip.handle = imp_rec_get<char **>(rec.data(), imp_open_rec::PRIVATE_DATA);
    printf("open -> %d: handle %s file %s memory %lld fds +%d\n", (int)rc, g_clip.handle ? "set" : "none",
           g_clip.file >= 0 && g_clip.file == imp_rec_get<intptr_t>(rec.data(), imp_open_rec::FILE_HANDLE) ? "set"
                                                                                                      : "none",
           (long long)imp_rec_get<int64_t>(rec.data(), imp_open_rec::MEMORY_ESTIMATE), count_fds() - fds);
    if (rc != IMP_OK)
        return 0;
    file_info(have_prefs ? &prefs : nullptr, true);
    clip_queries();
    return 0;
}

// info [--prefs FILE]: selectors 37, 45 x4, 52, 73 with the current handle.
int cmd_info(const std::vector<std::string> &args)
{
    std::vector<uint8_t> prefs;
    bool have_prefs = false;
    if (args.size() == 2 && args[0] == "--prefs") {
        prefs = read_file(args[1], &have_prefs);
        if (!have_prefs)
            return 2;
    } else if (!args.empty()) {
        return 2;
    }
    file_info(have_prefs ? &prefs : nullptr, true);
    clip_queries();
    return 0;
}

// quiet: selector 8; close: selectors 8 and 9.
int cmd_quiet()
{
    const int fds = count_fds();
    const int32_t rc = call(IMP_SEL_QUIET_FILE, &g_clip.file, g_clip.handle);
    printf("quiet -> %d: file %ld fds %d\n", (int)rc, (long)g_clip.file, count_fds() - fds);
    return 0;
}

int cmd_close()
{
    cmd_quiet();
    printf("close -> %d\n", (int)call(IMP_SEL_CLOSE_FILE, nullptr, g_clip.handle));
    // The handle is kept: later queries with it must find no record.
    return 0;
}

// forge: the current handle becomes one the plug-in never gave out.
int cmd_forge()
{
    if (!g_forged_data)
        g_forged_data = (char *)calloc(1, 64);
    static char *forged;
    forged = g_forged_data;
    g_clip.handle = &forged;
    printf("forge\n");
    return 0;
}

// content PATH: selector 57.
int cmd_content(const std::vector<std::string> &args)
{
    if (args.size() != 1)
        return 2;
    const std::u16string path = to_utf16(args[0]);
    std::vector<uint8_t> rec(RECORD_BYTES, 0);
    imp_rec_set<const char16_t *>(rec.data(), imp_content_rec::PATH, args[0] == "null" ? nullptr : path.c_str());
    const int32_t rc = call(IMP_SEL_CONTENT_STATE, rec.data(), nullptr);
    printf("content -> %d: %.37s\n", (int)rc, (const char *)rec.data() + imp_content_rec::TEXT);
    return 0;
}

// audio CLIP FIRST COUNT OUT.f32: selector 25 into interleaved floats (the
// clip is opened when it is not the current one). COUNT may be "nullbuf"
// prefixed ("nullbuf:N") for a request without channel buffers.
int cmd_audio(const std::vector<std::string> &args)
{
    if (args.size() != 4)
        return 2;
    if (g_clip.path != to_utf16(args[0]) || !g_clip.handle) {
        g_clip = HostClip();
        g_clip.path = to_utf16(args[0]);
        g_clip.type = type_code(args[0].size() > 4 && args[0].substr(args[0].size() - 4) == ".zip" ? "VXZP" : "VXPR");
    }
    if (file_info(nullptr, false) != IMP_OK || g_clip.channels <= 0) {
        printf("audio: no sound\n");
    }
    std::string count_text = args[2];
    const bool null_buffers = count_text.rfind("nullbuf:", 0) == 0;
    if (null_buffers)
        count_text = count_text.substr(8);
    const long long first = strtoll(args[1].c_str(), nullptr, 0);
    const long count = strtol(count_text.c_str(), nullptr, 0);
    if (count < 0 || count > (1 << 24))
        return 2;
    const int ch = g_clip.channels > 0 ? g_clip.channels : 1;
    std::vector<std::vector<float>> bufs((size_t)ch, std::vector<float>((size_t)count + 1, -9.0f));
    std::vector<float *> ptrs;
    for (auto &b : bufs)
        ptrs.push_back(b.data());
    std::vector<uint8_t> rec(RECORD_BYTES, 0);
    imp_rec_set<int64_t>(rec.data(), imp_audio_rec::START, first);
    imp_rec_set<int32_t>(rec.data(), imp_audio_rec::COUNT, (int32_t)count);
    imp_rec_set<float **>(rec.data(), imp_audio_rec::BUFFERS, null_buffers ? nullptr : ptrs.data());
    imp_rec_set<char **>(rec.data(), imp_audio_rec::PRIVATE_DATA, g_clip.handle);
    const int32_t rc = call(IMP_SEL_AUDIO, nullptr, rec.data());
    printf("audio -> %d: %d channels\n", (int)rc, ch);
    if (rc == IMP_OK) {
        FILE *f = fopen(args[3].c_str(), "wb");
        if (!f)
            return 2;
        for (long i = 0; i < count; i++)
            for (int c = 0; c < ch; c++)
                fwrite(&bufs[(size_t)c][(size_t)i], 4, 1, f);
        fclose(f);
    }
    return 0;
}

// colorspace [INDEX [BUFFER [SIZE]]]: selector 73 alone.
int cmd_color_space(const std::vector<std::string> &args)
{
    const long index = args.size() > 0 ? strtol(args[0].c_str(), nullptr, 0) : 0;
    const long buffer = args.size() > 1 ? strtol(args[1].c_str(), nullptr, 0) : 64;
    const long size = args.size() > 2 ? strtol(args[2].c_str(), nullptr, 0) : buffer;
    if (buffer > 4096)
        return 2;
    color_space((intptr_t)index, (int32_t)buffer, (int32_t)size);
    return 0;
}

// time37 N: N selector-37 calls with the current handle and an unchanged
// block; prints microseconds per call.
int cmd_time37(const std::vector<std::string> &args)
{
    if (args.size() != 2)
        return 2;
    bool ok = false;
    std::vector<uint8_t> prefs = read_file(args[1], &ok);
    const long n = strtol(args[0].c_str(), nullptr, 0);
    if (!ok || n <= 0)
        return 2;
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < n; i++)
        file_info(&prefs, false);
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    printf("time37: %ld calls, %.2f us a call\n", n, us / (double)n);
    return 0;
}

// UTF-16 to UTF-8 for printing (lone surrogates become '?').
std::string utf8(const char16_t *s)
{
    std::string out;
    for (; s && *s; s++) {
        uint32_t cp = *s;
        if (cp >= 0xD800 && cp < 0xDC00 && s[1] >= 0xDC00 && s[1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[1] - 0xDC00);
            s++;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = '?';
        }
        if (cp < 0x80) {
            out += (char)cp;
        } else if (cp < 0x800) {
            out += (char)(0xC0 | cp >> 6);
            out += (char)(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += (char)(0xE0 | cp >> 12);
            out += (char)(0x80 | ((cp >> 6) & 0x3F));
            out += (char)(0x80 | (cp & 0x3F));
        } else {
            out += (char)(0xF0 | cp >> 18);
            out += (char)(0x80 | ((cp >> 12) & 0x3F));
            out += (char)(0x80 | ((cp >> 6) & 0x3F));
            out += (char)(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Makes the clip the current one (opened through file information) unless
// it is already.
bool use_clip(const std::string &path)
{
    if (g_clip.path == to_utf16(path) && g_clip.handle)
        return true;
    g_clip = HostClip();
    g_clip.path = to_utf16(path);
    g_clip.type = type_code(path.size() > 4 && path.substr(path.size() - 4) == ".zip" ? "VXZP" : "VXPR");
    const int32_t rc = file_info(nullptr, false);
    if (rc != IMP_OK)
        printf("frame: open -> %d\n", (int)rc);
    return rc == IMP_OK;
}

// The host's asynchronous importer of the current clip (selector 46).
struct HostAsync {
    ImpAsyncCallback callback = nullptr;
    void *data = nullptr;
};
HostAsync g_async;

int32_t async_create()
{
    std::vector<uint8_t> p1(RECORD_BYTES, 0), p2(RECORD_BYTES, 0);
    imp_rec_set<char **>(p1.data(), 0, g_clip.handle);
    const int32_t rc = call(IMP_SEL_CREATE_ASYNC, p1.data(), p2.data());
    g_async.callback = imp_rec_get<ImpAsyncCallback>(p2.data(), imp_async_rec::CALLBACK);
    g_async.data = imp_rec_get<void *>(p2.data(), imp_async_rec::DATA);
    printf("async create -> %d: callback %s data %s\n", (int)rc, g_async.callback ? "set" : "none",
           g_async.data ? "set" : "none");
    return rc;
}

int32_t async_call(int32_t sel, void *param)
{
    return g_async.callback ? g_async.callback(sel, param) : -1;
}

// What a frame request asks for.
struct FrameAsk {
    int32_t intent = 4, w = 0, h = 0, quality = 0;
    std::vector<uint32_t> formats;
    bool null_formats = false, null_output = false, async = false;
    int64_t count_override = -1;
    uint8_t csid[16] = {};
    std::string out;
    int64_t time = 0;
    bool time_given = false;
};

int64_t ticks_per_frame()
{
    int64_t tps = 0;
    g_time.get_ticks_per_second(&tps);
    return g_clip.rate_num > 0 ? tps / g_clip.rate_num * g_clip.rate_den : 0;
}

// One request; prints the format, size, row bytes and result.
int32_t request_frame(const FrameAsk &a, int64_t frame, bool print, bool keep)
{
    std::vector<uint8_t> req(RECORD_BYTES, 0);
    std::vector<int32_t> list;
    for (uint32_t f : a.formats) {
        list.push_back(a.w);
        list.push_back(a.h);
        list.push_back((int32_t)f);
    }
    ImpPPixHand out = nullptr;
    imp_rec_set<void *>(req.data(), imp_frame_rec::CLIP, a.async ? g_async.data : (void *)g_clip.handle);
    imp_rec_set<int64_t>(req.data(), imp_frame_rec::TIME, a.time_given ? a.time : frame * ticks_per_frame());
    imp_rec_set<const int32_t *>(req.data(), imp_frame_rec::FORMATS, a.null_formats ? nullptr : list.data());
    imp_rec_set<int32_t>(req.data(), imp_frame_rec::FORMAT_COUNT,
                         a.count_override >= 0 ? (int32_t)a.count_override : (int32_t)a.formats.size());
    imp_rec_set<ImpPPixHand *>(req.data(), imp_frame_rec::OUTPUT, a.null_output ? nullptr : &out);
    imp_rec_set<int32_t>(req.data(), imp_frame_rec::QUALITY, a.quality);
    imp_rec_set<int32_t>(req.data(), imp_frame_rec::INTENT, a.intent);
    imp_rec_set<double>(req.data(), imp_frame_rec::RATIO, 1.0);
    imp_rec_set<double>(req.data(), imp_frame_rec::RATE, g_clip.rate_den > 0 ? (double)g_clip.rate_num / g_clip.rate_den : 0);
    memcpy(req.data() + imp_frame_rec::COLOR_SPACE_ID, a.csid, 16);
    int32_t rc;
    if (a.async) {
        std::vector<uint8_t> init(RECORD_BYTES, 0);
        imp_rec_set<void *>(init.data(), imp_async_req::CLIP, g_async.data);
        imp_rec_set<int64_t>(init.data(), imp_async_req::TIME, frame * ticks_per_frame());
        const int32_t irc = async_call(0, init.data());
        if (print)
            printf("async initiate -> %d\n", (int)irc);
        rc = async_call(3, req.data());
    } else {
        rc = call(IMP_SEL_FRAME, nullptr, req.data());
    }
    const FakePPix *p = (const FakePPix *)out;
    if (print)
        printf("frame %lld -> %d: %s %.4s %dx%d rowbytes %d\n", (long long)frame, (int)rc, p ? "ppix" : "none",
               p ? (const char *)&p->format : "----", p ? p->width : 0, p ? p->height : 0, p ? p->row_bytes : 0);
    if (p && keep && !a.out.empty()) {
        if (FILE *f = fopen(a.out.c_str(), "wb")) {
            fwrite(p->pixels.data(), 1, p->pixels.size(), f);
            fclose(f);
        }
    }
    if (p)
        ppix_dispose(out);
    return rc;
}

bool parse_formats(const std::string &text, std::vector<uint32_t> *out)
{
    out->clear();
    if (text == "none")
        return true;
    std::istringstream in(text);
    for (std::string t; std::getline(in, t, ',');) {
        if (t.rfind("0x", 0) == 0) {
            out->push_back((uint32_t)strtoul(t.c_str(), nullptr, 16));
            continue;
        }
        if (t.size() != 4)
            return false;
        uint32_t f;
        memcpy(&f, t.data(), 4);
        out->push_back(f);
    }
    return true;
}

// The options of frame and play; the frame list of play in *frames.
bool parse_ask(const std::vector<std::string> &args, FrameAsk *a, std::vector<int64_t> *frames, int *threads,
               int *interval_ms, int64_t *repeat)
{
    for (size_t i = 1; i < args.size(); i++) {
        const std::string &o = args[i];
        const bool v = i + 1 < args.size();
        if (o == "--async") {
            a->async = true;
        } else if (o == "--no-output") {
            a->null_output = true;
        } else if (o == "--null-formats") {
            a->null_formats = true;
        } else if (!v) {
            return false;
        } else if (o == "--frame") {
            frames->assign(1, strtoll(args[++i].c_str(), nullptr, 0));
        } else if (o == "--time") {
            a->time = strtoll(args[++i].c_str(), nullptr, 0);
            a->time_given = true;
        } else if (o == "--frames") {
            frames->clear();
            std::istringstream in(args[++i]);
            for (std::string t; std::getline(in, t, ',');) {
                const size_t dash = t.find('-', 1);
                const int64_t lo = strtoll(t.c_str(), nullptr, 0);
                const int64_t hi = dash == std::string::npos ? lo : strtoll(t.c_str() + dash + 1, nullptr, 0);
                for (int64_t f = lo; f <= hi && frames->size() < 100000; f++)
                    frames->push_back(f);
            }
        } else if (o == "--intent") {
            a->intent = (int32_t)strtol(args[++i].c_str(), nullptr, 0);
        } else if (o == "--ask") {
            const std::string &t = args[++i];
            a->w = (int32_t)strtoll(t.c_str(), nullptr, 0);
            a->h = (int32_t)strtoll(t.c_str() + t.find('x') + 1, nullptr, 0);
        } else if (o == "--formats") {
            if (!parse_formats(args[++i], &a->formats))
                return false;
        } else if (o == "--repeat-format") {
            // The first format repeated into a list of N entries.
            const long n = strtol(args[++i].c_str(), nullptr, 0);
            if (a->formats.empty() || n < 1 || n > 100000)
                return false;
            a->formats.resize((size_t)n, a->formats[0]);
        } else if (o == "--count") {
            a->count_override = strtoll(args[++i].c_str(), nullptr, 0);
        } else if (o == "--quality") {
            a->quality = (int32_t)strtol(args[++i].c_str(), nullptr, 0);
        } else if (o == "--csid") {
            const std::string &h = args[++i];
            for (size_t k = 0; k < 16 && 2 * k + 1 < h.size(); k++)
                a->csid[k] = (uint8_t)strtoul(h.substr(2 * k, 2).c_str(), nullptr, 16);
        } else if (o == "-o") {
            a->out = args[++i];
        } else if (o == "--threads" && threads) {
            *threads = (int)strtol(args[++i].c_str(), nullptr, 0);
        } else if (o == "--interval" && interval_ms) {
            *interval_ms = (int)strtol(args[++i].c_str(), nullptr, 0);
        } else if (o == "--repeat" && repeat) {
            *repeat = strtoll(args[++i].c_str(), nullptr, 0);
        } else {
            return false;
        }
    }
    return true;
}

// frame CLIP --frame N --intent I --ask WxH --formats F1,F2 [--quality Q]
//       [--csid HEX] [--async] [--time T] [--no-output] [--null-formats]
//       [--count N] [--repeat-format N] -o OUT.raw
int cmd_frame(const std::vector<std::string> &args)
{
    FrameAsk a;
    std::vector<int64_t> frames(1, 0);
    if (args.empty() || !parse_ask(args, &a, &frames, nullptr, nullptr, nullptr))
        return 2;
    if (!use_clip(args[0]))
        return 0;
    const bool own_async = a.async && !g_async.callback;
    if (own_async && async_create() != IMP_OK)
        return 0;
    request_frame(a, frames.empty() ? 0 : frames[0], true, true);
    if (own_async) {
        printf("async flush -> %d\n", (int)async_call(2, g_async.data));
        printf("async release -> %d\n", (int)async_call(4, g_async.data));
        g_async = HostAsync();
    }
    return 0;
}

// play CLIP --frames A-B[,C...] --intent I --ask WxH --formats ... [--threads N]
//      [--interval MS] [--async] [--repeat R]: the frames in order (shared by
//      the threads), then a flush through an async importer.
int cmd_play(const std::vector<std::string> &args)
{
    FrameAsk a;
    std::vector<int64_t> frames;
    int threads = 1, interval_ms = 0;
    int64_t repeat = 1;
    if (args.empty() || !parse_ask(args, &a, &frames, &threads, &interval_ms, &repeat) || threads < 1 ||
        threads > 64 || repeat < 1)
        return 2;
    if (!use_clip(args[0]))
        return 0;
    if (!g_async.callback && async_create() != IMP_OK)
        return 0;
    std::vector<int64_t> all;
    for (int64_t r = 0; r < repeat; r++)
        all.insert(all.end(), frames.begin(), frames.end());
    std::atomic<size_t> next{0};
    std::atomic<int> ok{0}, failed{0};
    auto worker = [&] {
        for (size_t i; (i = next.fetch_add(1)) < all.size();) {
            if (request_frame(a, all[i], false, false) == 0)
                ok++;
            else
                failed++;
            if (interval_ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back(worker);
    for (auto &t : pool)
        t.join();
    printf("play: %zu requests, %d delivered, %d failed\n", all.size(), ok.load(), failed.load());
    printf("async flush -> %d\n", (int)async_call(2, g_async.data));
    printf("async release -> %d\n", (int)async_call(4, g_async.data));
    g_async = HostAsync();
    return 0;
}

// async create | async call SEL | async flush | async release
int cmd_async(const std::vector<std::string> &args)
{
    if (args.empty())
        return 2;
    if (args[0] == "create")
        return async_create() == IMP_OK ? 0 : 0;
    if (!g_async.callback) {
        printf("async: none\n");
        return 0;
    }
    if (args[0] == "flush") {
        printf("async flush -> %d\n", (int)async_call(2, g_async.data));
    } else if (args[0] == "release") {
        printf("async release -> %d\n", (int)async_call(4, g_async.data));
        g_async = HostAsync();
    } else if (args[0] == "call" && args.size() == 2) {
        std::vector<uint8_t> rec(RECORD_BYTES, 0);
        const long sel = strtol(args[1].c_str(), nullptr, 0);
        printf("async %ld -> %d\n", sel, (int)async_call((int32_t)sel, rec.data()));
    } else {
        return 2;
    }
    return 0;
}

// prefs CLIP --block B.bin|none [--len N] [--first] [--instance]
//       [--no-file-manager]: selector 38 (or 72) with a block of N bytes
//       (default: the file's size, 1024 for a file that does not exist)
//       holding the file's bytes; the block is written back on success.
int cmd_prefs(const std::vector<std::string> &args)
{
    if (args.empty())
        return 2;
    std::string block_path;
    long long length = -1;
    bool first = false, instance = false;
    for (size_t i = 1; i < args.size(); i++) {
        const std::string &o = args[i];
        if (o == "--block" && i + 1 < args.size()) {
            block_path = args[++i];
        } else if (o == "--len" && i + 1 < args.size()) {
            length = strtoll(args[++i].c_str(), nullptr, 0);
        } else if (o == "--first") {
            first = true;
        } else if (o == "--instance") {
            instance = true;
        } else if (o == "--no-file-manager") {
            g_opt.refused.insert(IMP_FILE_MANAGER_SUITE);
        } else {
            return 2;
        }
    }
    if (block_path.empty() || length > (1 << 20) || length < -1)
        return 2;
    const bool have_block = block_path != "none";
    bool found = false;
    std::vector<uint8_t> data = have_block ? read_file(block_path, &found) : std::vector<uint8_t>();
    if (length < 0)
        length = found ? (long long)data.size() : 1024;
    // One byte more than the host's length, so that an empty block still
    // has an address.
    std::vector<uint8_t> block((size_t)length + 1, 0);
    const size_t copied = std::min(data.size(), (size_t)length);
    if (copied)
        memcpy(block.data(), data.data(), copied);
    const std::u16string path = to_utf16(args[0]);
    std::vector<uint8_t> p1(RECORD_BYTES, 0), p2(RECORD_BYTES, 0);
    imp_rec_set<const char16_t *>(p1.data(), imp_prefs_rec::FILE_NAME, path.c_str());
    const size_t at = instance ? 8 : 0;
    imp_rec_set<void *>(p2.data(), at + imp_prefs_rec::BLOCK, have_block ? block.data() : nullptr);
    imp_rec_set<int32_t>(p2.data(), at + imp_prefs_rec::LENGTH, (int32_t)length);
    imp_rec_set<uint8_t>(p2.data(), at + imp_prefs_rec::FIRST_TIME, first ? 1 : 0);
    const int32_t rc = call(instance ? IMP_SEL_INSTANCE_PREFS : IMP_SEL_PREFS, p1.data(), p2.data());
    const uint32_t generation = have_block && length >= 16 ? imp_rec_get<uint32_t>(block.data(), 12) : 0;
    printf("prefs -> %d: length %d, generation %u\n", (int)rc,
           (int)imp_rec_get<int32_t>(p2.data(), at + imp_prefs_rec::LENGTH), generation);
    if (have_block && rc == IMP_OK) {
        if (FILE *f = fopen(block_path.c_str(), "wb")) {
            fwrite(block.data(), 1, (size_t)length, f);
            fclose(f);
        }
    }
    return 0;
}

// Lets a test look at the display while the windows stay up: what was posted
// to the window thread so far is handled and the window system synced first
// (a window asked for is then on the display), then the host waits for a
// line on standard input.
int cmd_hold()
{
#ifdef IMP_HOST_GUI
    if (QCoreApplication *app = QCoreApplication::instance(); app && QThread::currentThread() != app->thread())
        QMetaObject::invokeMethod(app, [] { QGuiApplication::sync(); }, Qt::BlockingQueuedConnection);
#endif
    printf("hold\n");
    fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    printf("held\n");
    return 0;
}

int run_command(const std::vector<std::string> &words);

int cmd_script(const std::string &path)
{
    std::ifstream in(path);
    if (!in) {
        fprintf(stderr, "imp_host: cannot read %s\n", path.c_str());
        return 2;
    }
    std::string line;
    int rc = 0;
    while (std::getline(in, line)) {
        std::istringstream ws(line);
        std::vector<std::string> words;
        for (std::string w; ws >> w;)
            words.push_back(w);
        if (words.empty() || words[0][0] == '#')
            continue;
        // A bare number is a selector call.
        if (words[0][0] == '-' || (words[0][0] >= '0' && words[0][0] <= '9'))
            words.insert(words.begin(), "call");
        const int r = run_command(words);
        rc = rc ? rc : r;
    }
    return rc;
}

int run_command(const std::vector<std::string> &w)
{
    const std::string &c = w[0];
    if (c == "startup")
        return cmd_startup();
    // The host starts the plug-in up before it asks anything else.
    if (c == "describe")
        return cmd_startup() | cmd_describe();
    if (c == "formats" && w.size() == 3 && w[1] == "--clip") {
        // The formats offered for one clip (opened through file information).
        const int rc = g_started ? 0 : cmd_startup();
        g_clip = HostClip();
        g_clip.path = to_utf16(w[2]);
        g_clip.type = type_code(w[2].size() > 4 && w[2].substr(w[2].size() - 4) == ".zip" ? "VXZP" : "VXPR");
        printf("formats clip -> %d\n", (int)file_info(nullptr, false));
        return rc | cmd_formats(g_clip.handle);
    }
    if (c == "formats")
        return cmd_startup() | cmd_formats();
    if (c == "call")
        return cmd_call(std::vector<std::string>(w.begin() + 1, w.end()));
    if (c == "script" && w.size() == 2)
        return cmd_script(w[1]);
    const std::vector<std::string> rest(w.begin() + 1, w.end());
    // The clip commands start the plug-in up first when nothing did.
    if (!g_started &&
        (c == "open" || c == "content" || c == "audio" || c == "frame" || c == "play" || c == "prefs"))
        cmd_startup();
    if (c == "open")
        return cmd_open(rest);
    if (c == "info")
        return cmd_info(rest);
    if (c == "quiet")
        return cmd_quiet();
    if (c == "close")
        return cmd_close();
    if (c == "forge")
        return cmd_forge();
    if (c == "content")
        return cmd_content(rest);
    if (c == "audio")
        return cmd_audio(rest);
    if (c == "colorspace")
        return cmd_color_space(rest);
    if (c == "time37")
        return cmd_time37(rest);
    if (c == "frame")
        return cmd_frame(rest);
    if (c == "play")
        return cmd_play(rest);
    if (c == "async")
        return cmd_async(rest);
    if (c == "prefs")
        return cmd_prefs(rest);
    if (c == "hold")
        return cmd_hold();
    fprintf(stderr, "imp_host: unknown command %s\n", c.c_str());
    return 2;
}

void usage()
{
    fprintf(stderr,
            "usage: imp_host [--lib PATH] [--app PPro|FXTC|AME|none] [--lang TEXT] [--refuse NAME]...\n"
            "                [--no-creator2] [--no-std] [--dump DIR] [--reload] [--gui]\n"
            "                startup | describe | formats | call SEL [P1 [P2]] | script FILE\n"
            "                | open CLIP [--type T] [--prefs F] | info [--prefs F] | quiet | close | forge\n"
            "                | content PATH | audio CLIP FIRST COUNT OUT | colorspace [I [B [S]]] | time37 N F\n"
            "                | frame CLIP OPTIONS | play CLIP OPTIONS | async create|flush|release|call SEL\n"
            "                | prefs CLIP --block B.bin|none [--len N] [--first] [--instance] [--no-file-manager]\n"
            "                | hold\n");
}

std::string default_lib()
{
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return "liblirvo_import.so";
    exe[n] = 0;
    std::string dir(exe);
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/../lib/liblirvo_import.so";
}

// The command, then the reload when asked for.
int run_all(const std::vector<std::string> &words)
{
    int rc = run_command(words);
    if (g_opt.reload) {
        printf("shutdown -> %d\n", (int)call(IMP_SEL_SHUTDOWN, nullptr, nullptr));
        const int closed = dlclose(g_handle);
        g_handle = nullptr;
        g_entry = nullptr;
        printf("dlclose -> %d\n", closed);
        if (!load())
            return 1;
        std::vector<uint8_t> rec(RECORD_BYTES, 0);
        printf("reload startup -> %d\n", (int)call(IMP_SEL_STARTUP, rec.data(), nullptr));
    }
    return rc;
}

}  // namespace

// What the run printed is its answer: a line that could not be written (a
// full disk, a closed or full pipe) fails the run instead of ending it with
// a success whose answer is lost.
static int stdout_done(int rc)
{
    if (fflush(stdout) == 0 && !ferror(stdout))
        return rc;
    fputs("imp_host: cannot write to standard output\n", stderr);
    return rc ? rc : 1;
}

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::string> words;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--lib" && has_value) {
            g_opt.lib = argv[++i];
        } else if (a == "--app" && has_value) {
            g_opt.app = argv[++i];
        } else if (a == "--lang" && has_value) {
            g_opt.lang = argv[++i];
        } else if (a == "--refuse" && has_value) {
            g_opt.refused.insert(argv[++i]);
        } else if (a == "--dump" && has_value) {
            g_opt.dump = argv[++i];
        } else if (a == "--no-creator2") {
            g_opt.creator2 = false;
        } else if (a == "--no-std") {
            g_opt.std_params = false;
        } else if (a == "--reload") {
            g_opt.reload = true;
        } else if (a == "--fault" && has_value) {
            g_opt.fault = argv[++i];
        } else if (a == "--gui") {
            g_opt.gui = true;
        } else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else if (words.empty() && a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) {
            usage();
            return 2;
        } else {
            words.push_back(a);
        }
    }
    if (words.empty()) {
        usage();
        return 2;
    }
    if (g_opt.lib.empty())
        g_opt.lib = default_lib();
    if (!load())
        return 1;
    if (!g_opt.gui)
        return stdout_done(run_all(words));
#ifdef IMP_HOST_GUI
    // The editor calls importers from its worker threads while its windows
    // stay live: the main thread runs the event loop of a main window, one
    // worker makes the calls and ends the loop when it is done.
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("imp_host"));
    window.resize(640, 360);
    window.show();
    const long main_tid = (long)syscall(SYS_gettid);
    int rc = 0;
    QThread *worker = QThread::create([&] {
        printf("gui: main thread %ld, worker thread %ld\n", main_tid, (long)syscall(SYS_gettid));
        rc = run_all(words);
    });
    QObject::connect(worker, &QThread::finished, &app, &QApplication::quit, Qt::QueuedConnection);
    worker->start();
    app.exec();
    worker->wait();
    delete worker;
    return stdout_done(rc);
#else
    fprintf(stderr, "imp_host: --gui needs a build with Qt\n");
    return 2;
#endif
}
