// imp_host: a stand-in for the video editor that loads liblirvo_import.so
// with dlopen, finds its one entry point with dlsym and calls it as the
// editor would, with host suites that print every call made to them.
//
//   imp_host [options] startup | describe | formats | call SEL [P1 [P2]] | script FILE
//   --lib PATH        the plug-in (default: ../lib/liblirvo_import.so beside this program)
//   --app PPro|FXTC|AME|none   the application code the App Info suite gives (default PPro)
//   --lang TEXT       the language text it gives (up to 6 bytes; default en_US)
//   --refuse NAME     the basic suite refuses this suite (repeatable)
//   --no-creator2     the host has no PPix Creator 2 suite
//   --no-std          calls pass no standard parameters
//   --dump DIR        records after each call into DIR/<what>.bin
//   --reload          afterwards: selector 1, dlclose, dlopen again and start-up again
//   --gui             a QApplication with a main window; the calls run on a worker
//                     thread while the window's event loop runs
// In `call` and scripts, P1 and P2 are numbers passed as the pointer
// arguments, "rec" for a zeroed record buffer or "null"; selector 0 gets a
// record as P1 by default, others a number 0 and a record as P2.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "importer/host/host_api.h"

#ifdef IMP_HOST_GUI
#include <QApplication>
#include <QThread>
#include <QWidget>
#endif

namespace {

typedef int32_t (*EntryFn)(int32_t, ImpStdParams *, void *, void *);

struct Options {
    std::string lib, app = "PPro", lang = "en_US", dump;
    std::set<std::string> refused;
    bool creator2 = true, std_params = true, reload = false, gui = false;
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
    printf("suite: PPix Creator create %.4s %dx%d\n", (const char *)&format, r->right - r->left, r->bottom - r->top);
    *out = make_ppix(format, r->right - r->left, r->bottom - r->top);
    return *out ? 0 : -1;
}
ImpPPixCreatorSuite g_creator = {create_ppix};

int32_t create_custom_ppix(ImpPPixHand *out, int32_t, uint32_t format, int32_t w, int32_t h, int32_t, int32_t,
                           int32_t, int32_t, const uint8_t *)
{
    printf("suite: PPix Creator 2 create %.4s %dx%d\n", (const char *)&format, w, h);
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
    *pixels = (char *)((FakePPix *)p)->pixels.data();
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

int32_t refresh_file(const char16_t *path)
{
    printf("suite: File Manager refresh\n");
    return 0;
}
ImpFileManagerSuite g_file_manager = {refresh_file};

int32_t set_event(uint32_t type, const char16_t *, const char16_t *)
{
    printf("suite: Error event %u\n", type);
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

int32_t call(int32_t sel, void *p1, void *p2)
{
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

int cmd_formats()
{
    std::string list;
    for (intptr_t i = 0; i < 64; i++) {
        std::vector<uint8_t> rec(RECORD_BYTES, 0);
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
    if (c == "formats")
        return cmd_startup() | cmd_formats();
    if (c == "call")
        return cmd_call(std::vector<std::string>(w.begin() + 1, w.end()));
    if (c == "script" && w.size() == 2)
        return cmd_script(w[1]);
    fprintf(stderr, "imp_host: unknown command %s\n", c.c_str());
    return 2;
}

void usage()
{
    fprintf(stderr,
            "usage: imp_host [--lib PATH] [--app PPro|FXTC|AME|none] [--lang TEXT] [--refuse NAME]...\n"
            "                [--no-creator2] [--no-std] [--dump DIR] [--reload] [--gui]\n"
            "                startup | describe | formats | call SEL [P1 [P2]] | script FILE\n");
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
        return run_all(words);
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
    return rc;
#else
    fprintf(stderr, "imp_host: --gui needs a build with Qt\n");
    return 2;
#endif
}
