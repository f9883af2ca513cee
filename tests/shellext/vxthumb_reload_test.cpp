// The vxthumb server loaded, used, unloaded and loaded again by one host, as
// a shell unloads a server whose DllCanUnloadNow says it may. The window
// layer stays loaded all the while (the host has windows of its own), so
// what the server left in it must not point into the library that is gone.
#include <gtest/gtest.h>
#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "shellext/file_stream.h"
#include "shellext/preview_com.h"
#include "shellext/vxthumb/thumb_road.h"
#include "shellext/vxthumb_clsid.h"
#include "tests/support/test_util.h"

namespace {

LRESULT reload_host_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// A 1920x1080 .lirvo without an embedded picture: its thumbnail decodes a
// frame on the asking thread. Empty when it cannot be made.
std::string bare_clip(const vxtest::TempDir &tmp)
{
    const std::string clip = tmp.file("bare.lirvo");
    const int rc = vxtest::run("'" + vxtest::bin("mklirvo") + "' --preset frames --frames 2 --size 1920x1080 --full-area"
                               " --no-preview --no-manifest '" + clip + "' >/dev/null");
    return rc == 0 ? clip : std::string();
}

// The address range the library at `path` is mapped at (from the process's
// map); false when it is not mapped.
bool mapped_range(const char *path, uintptr_t *start, uintptr_t *end)
{
    FILE *f = fopen("/proc/self/maps", "r");
    if (!f)
        return false;
    *start = UINTPTR_MAX, *end = 0;
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        unsigned long a = 0, b = 0;
        if (sscanf(line, "%lx-%lx", &a, &b) == 2 && strstr(line, path)) {
            *start = a < *start ? a : *start;
            *end = b > *end ? b : *end;
        }
    }
    fclose(f);
    return *end > *start;
}

// One preview pane's life with the library's handler: a stream, the host's
// window, DoPreview (the handler's child window made and painted), Unload
// and the release of every reference. The DoPreview result.
HRESULT preview_once(const ThumbLib &lib, HWND host, HWND *child_out)
{
    *child_out = nullptr;
    IClassFactory *f = nullptr;
    HRESULT hr = lib.get_class_object(&CLSID_VxPreview, &IID_IClassFactory, (void **)&f);
    if (!com_succeeded(hr))
        return hr;
    IPreviewHandler *handler = nullptr;
    hr = f->CreateInstance(nullptr, &IID_IPreviewHandler, (void **)&handler);
    f->Release();
    if (!com_succeeded(hr))
        return hr;
    IInitializeWithStream *init = nullptr;
    hr = handler->QueryInterface(&IID_IInitializeWithStream, (void **)&init);
    if (com_succeeded(hr)) {
        const std::string bytes(100, 'x');  // no clip: the pane shows its background
        IStream *s = file_stream_from_memory(bytes.data(), bytes.size(), 1, "clip.lirvo");
        hr = init->Initialize(s, 0);
        s->lpVtbl->Release(s);
        init->Release();
    }
    const RECT r = {0, 0, 120, 80};
    if (com_succeeded(hr))
        hr = handler->SetWindow(host, &r);
    if (com_succeeded(hr))
        hr = handler->DoPreview();
    if (com_succeeded(hr)) {
        *child_out = GetWindow(host, GW_CHILD);
        UpdateWindow(*child_out);
    }
    handler->Unload();
    handler->Release();
    return hr;
}

TEST(vxthumb_reload, PreviewAfterTheServerWasUnloadedAndLoadedAgain)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = reload_host_proc;
    wc.lpszClassName = u"reloadHost";
    RegisterClassW(&wc);
    HWND host = CreateWindowExW(0, u"reloadHost", u"", WS_VISIBLE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(host, nullptr);
    char path[4200];
    thumb_lib_path(path, sizeof path);
    char real[4096];
    ASSERT_NE(realpath(path, real), nullptr) << path;

    ThumbLib lib;
    char err[512];
    ASSERT_EQ(thumb_lib_open(&lib, real, err, sizeof err), 0) << err;
    HWND child = nullptr;
    EXPECT_EQ(preview_once(lib, host, &child), S_OK);
    EXPECT_NE(child, nullptr);
    EXPECT_EQ(GetWindow(host, GW_CHILD), nullptr);  // gone with Unload
    ASSERT_EQ(lib.can_unload_now(), S_OK);
    uintptr_t start = 0, end = 0;
    ASSERT_TRUE(mapped_range(real, &start, &end));
    thumb_lib_close(&lib);

    // The server is gone: its window class went with it, and the name is
    // free for whoever comes next.
    WNDCLASSW other = {};
    other.lpfnWndProc = reload_host_proc;
    other.lpszClassName = u"orvistudioPreview";
    EXPECT_NE(RegisterClassW(&other), 0);
    EXPECT_TRUE(UnregisterClassW(u"orvistudioPreview", nullptr));

    // The next load lands elsewhere (the old place is kept taken), as it may
    // in any host. Its preview makes and paints its window with its own
    // procedure, not with one of the library unloaded before.
    void *hold = mmap((void *)start, end - start, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(hold, (void *)start);
    ASSERT_EQ(thumb_lib_open(&lib, real, err, sizeof err), 0) << err;
    EXPECT_EQ(preview_once(lib, host, &child), S_OK);
    EXPECT_NE(child, nullptr);
    EXPECT_EQ(lib.can_unload_now(), S_OK);
    thumb_lib_close(&lib);
    munmap(hold, end - start);
    DestroyWindow(host);
}

// A shell thread that made a thumbnail (a frame decoded, the thread working
// on its own decode jobs) and ends only after the server was unloaded: its
// end must not run anything of the library that is gone. In a child of its
// own, as that fault ends the process.
TEST(vxthumb_reload, ThumbnailThreadEndsAfterTheServerWasUnloaded)
{
    vxtest::TempDir tmp;
    const std::string clip = bare_clip(tmp);
    ASSERT_FALSE(clip.empty());
    char path[4200];
    thumb_lib_path(path, sizeof path);
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // On one processor the thread that asks for the thumbnail takes
        // the decode jobs it posts before the pool's one thread is up.
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu() > 0 ? sched_getcpu() : 0, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0)
            _exit(2);
        ThumbLib lib;
        char err[512];
        if (thumb_lib_open(&lib, path, err, sizeof err) != 0)
            _exit(3);
        int made = 9;
        int done[2], go[2];
        if (pipe(done) != 0 || pipe(go) != 0)
            _exit(4);
        std::thread shell([&] {
            IStream *s = file_stream_open(clip.c_str(), err, sizeof err);
            HBITMAP bitmap = nullptr;
            made = s && thumb_make(&lib, s, 128, &bitmap) == S_OK && bitmap ? 0 : 5;
            if (bitmap)
                lib.delete_bitmap(bitmap);
            if (s)
                s->lpVtbl->Release(s);
            char c = 1;
            (void)!write(done[1], &c, 1);
            // The thread ends once the server is unloaded.
            if (read(go[0], &c, 1) != 1)
                made = 6;
        });
        char c = 0;
        const bool finished = read(done[0], &c, 1) == 1;
        const bool may = finished && lib.can_unload_now() == S_OK;
        thumb_lib_close(&lib);
        (void)!write(go[1], &c, 1);
        shell.join();
        _exit(!finished ? 8 : made != 0 ? made : may ? 0 : 7);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the thread's end took the process down (wait status " << status << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Entries of a /proc folder, without "." and "..".
long entries_of(const char *dir)
{
    DIR *d = opendir(dir);
    if (!d)
        return -1;
    long n = 0;
    while (readdir(d))
        n++;
    closedir(d);
    return n - 2;
}

// A shell thread that lives on while the server is loaded, asked for a
// thumbnail (a frame decoded on that thread) and unloaded again, round after
// round: the heap in use, the descriptors and the threads stay where they
// were after the first rounds.
TEST(vxthumb_reload, RoundsOnALivingThreadLeaveNothingBehind)
{
    vxtest::TempDir tmp;
    const std::string clip = bare_clip(tmp);
    ASSERT_FALSE(clip.empty());
    char path[4200];
    thumb_lib_path(path, sizeof path);
    auto round = [&] {
        ThumbLib lib;
        char err[512];
        ASSERT_EQ(thumb_lib_open(&lib, path, err, sizeof err), 0) << err;
        IStream *s = file_stream_open(clip.c_str(), err, sizeof err);
        ASSERT_NE(s, nullptr) << err;
        HBITMAP bitmap = nullptr;
        EXPECT_EQ(thumb_make(&lib, s, 256, &bitmap), S_OK);
        EXPECT_NE(bitmap, nullptr);
        lib.delete_bitmap(bitmap);
        s->lpVtbl->Release(s);
        ASSERT_EQ(lib.can_unload_now(), S_OK);
        thumb_lib_close(&lib);
    };
    for (int i = 0; i < 3; i++)
        round();
    const size_t heap = mallinfo2().uordblks;
    const long fds = entries_of("/proc/self/fd"), tasks = entries_of("/proc/self/task");
    const int rounds = 20;
    for (int i = 0; i < rounds; i++)
        round();
    // A 1920-wide frame's decode buffers are some 300 KB a round when
    // they are lost; a round may leave some bytes of the allocator's own.
    const size_t now = mallinfo2().uordblks, grown = now > heap ? now - heap : 0;
    EXPECT_LT(grown, (size_t)256 * 1024) << "heap grown by " << grown << " bytes in " << rounds << " rounds";
    EXPECT_EQ(entries_of("/proc/self/fd"), fds);
    EXPECT_EQ(entries_of("/proc/self/task"), tasks);
}

// The layer's removal of a class: only the module that registered it
// removes it, and not while windows of it are there.
TEST(vxthumb_reload, ClassRemovalRules)
{
    int module_a = 0, module_b = 0;
    WNDCLASSW wc = {};
    wc.lpfnWndProc = reload_host_proc;
    wc.hInstance = &module_a;
    wc.lpszClassName = u"removalRules";
    ASSERT_NE(RegisterClassW(&wc), 0);
    HWND w = CreateWindowExW(0, u"removalRules", u"", 0, 0, 0, 1, 1, nullptr, nullptr, &module_a, nullptr);
    ASSERT_NE(w, nullptr);
    struct Case {
        const char *label;
        const OLECHAR *name;
        void *instance;
        BOOL ok;
        DWORD error;
    } cases[] = {
        {"another module's", u"removalRules", &module_b, 0, ERROR_CLASS_DOES_NOT_EXIST},
        {"no such name", u"noSuchClass", &module_a, 0, ERROR_CLASS_DOES_NOT_EXIST},
        {"no name", nullptr, &module_a, 0, ERROR_CLASS_DOES_NOT_EXIST},
        {"a window of it left", u"removalRules", &module_a, 0, ERROR_CLASS_HAS_WINDOWS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        SetLastError(0);
        EXPECT_EQ(UnregisterClassW(c.name, c.instance), c.ok);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(RegisterClassW(&wc), 0);  // still there
    DestroyWindow(w);
    EXPECT_TRUE(UnregisterClassW(u"removalRules", &module_a));
    EXPECT_EQ(CreateWindowExW(0, u"removalRules", u"", 0, 0, 0, 1, 1, nullptr, nullptr, &module_a, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
    const ATOM again = RegisterClassW(&wc);
    EXPECT_NE(again, 0);
    EXPECT_TRUE(UnregisterClassW(u"removalRules", &module_a));
}

}  // namespace
