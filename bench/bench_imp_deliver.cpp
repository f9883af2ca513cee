// Frames for the editor: 300 deliveries of cached 1920x1080 frames as 'bgra'
// through the plug-in's entry point (selector 47, the host's frames coming
// from a pool of its own as an editor's do), against imp_get_frame of the
// same cached frames into one buffer, in the same run. Delivery copies no
// pixels of its own, so the ratio should stay near 1 (target >= 0.9).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "importer/host/imp_host.h"
#include "importer/host/imp_record.h"
#include "importer/imp_convert.h"
#include "importer/imp_utf.h"

namespace {

// Plays the editor's side of the plug-in interface in one process and times frame requests made
// through it. The tables of function pointers below are reached from g_std, which goes with the
// calls to xImportEntry, and they hand out two fixed frame buffers. The main function writes a
// short clip, starts the importer, opens the clip and requests each frame once, then times direct
// and delivered requests in turn. Failures gather in rc instead of returning at once, so that the
// clean-up at the end still runs.
constexpr int W = 1920, H = 1080, FRAMES = 10, DELIVERIES = 300;
// Frame times are counted in these ticks; at 24 frames a second, one frame would last
// 10,584,000,000 of them.
constexpr int64_t TICKS_PER_SECOND = 254016000000LL;

// The host's frames: two buffers taken in turn, as a host's pool hands them out.
struct HostFrame {
    // The importer sees a pointer to this struct only as an ImpPPixHand; pixels and row_bytes cast
    // it back.
    int32_t row_bytes;
    uint8_t *pixels;
};
std::vector<uint8_t> g_pool[2];
HostFrame g_frames[2];
int g_next = 0;

// Refuses any size but 1920x1080, since the buffers have just that size; both create functions
// turn the null into -1. A buffer comes round again on the second request after it, so a frame's
// pixels last only until then.
ImpPPixHand take_frame(int32_t w, int32_t h)
{
    if (w != W || h != H)
        return nullptr;
    HostFrame *f = &g_frames[g_next];
    g_next ^= 1;
    return (ImpPPixHand)f;
}
// The pixel format asked for is ignored: the buffers are laid out for 8-bit BGRA, the one format
// that main requests.
int32_t create(ImpPPixHand *out, int32_t, uint32_t, const ImpRect *r)
{
    *out = take_frame(r->right - r->left, r->bottom - r->top);
    return *out ? 0 : -1;
}
int32_t create2(ImpPPixHand *out, int32_t, uint32_t, int32_t w, int32_t h, int32_t, int32_t, int32_t, int32_t,
                const uint8_t *)
{
    *out = take_frame(w, h);
    return *out ? 0 : -1;
}
// Nothing to free, as g_pool owns the pixels for the whole run.
int32_t dispose(ImpPPixHand)
{
    return 0;
}
int32_t pixels(ImpPPixHand p, int32_t, char **out)
{
    *out = (char *)((HostFrame *)p)->pixels;
    return 0;
}
int32_t row_bytes(ImpPPixHand p, int32_t *out)
{
    *out = ((HostFrame *)p)->row_bytes;
    return 0;
}
int32_t ticks(int64_t *t)
{
    *t = TICKS_PER_SECOND;
    return 0;
}
// The members are set by position, so their order must match the suite structs; the null in g_ppix
// holds the place of a function that is not provided.
ImpPPixCreatorSuite g_creator = {create};
ImpPPixCreator2Suite g_creator2 = {{}, create2};
ImpPPixSuite g_ppix = {dispose, pixels, nullptr, row_bytes};
ImpTimeSuite g_time = {ticks};

// Looks a suite up by name alone, whatever version is asked for; an unknown name gives null and
// -1.
int32_t acquire(const char *name, int32_t, const void **out)
{
    *out = !strcmp(name, IMP_PPIX_CREATOR_SUITE)    ? (const void *)&g_creator
           : !strcmp(name, IMP_PPIX_CREATOR2_SUITE) ? (const void *)&g_creator2
           : !strcmp(name, IMP_PPIX_SUITE)          ? (const void *)&g_ppix
           : !strcmp(name, IMP_TIME_SUITE)          ? (const void *)&g_time
                                                    : nullptr;
    return *out ? 0 : -1;
}
int32_t release(const char *, int32_t)
{
    return 0;
}
ImpBasicSuite g_basic = {acquire, release};
ImpBasicSuite *basic()
{
    return &g_basic;
}
// A handle is a pointer to a pointer to the block, and the block starts zeroed.
char **new_handle(int64_t bytes)
{
    char **h = (char **)malloc(sizeof(char *));
    *h = (char *)calloc(1, (size_t)bytes);
    return h;
}
// Accepts null, which main relies on: its handle is still null if the clip was never opened.
void dispose_handle(char **h)
{
    if (h)
        free(*h);
    free(h);
}
ImpUtilityFuncs g_utility = {basic};
ImpMemoryFuncs g_memory = {new_handle, dispose_handle};
ImpHostSuites g_suites = {1, &g_utility, &g_memory};
ImpStdParams g_std = {1, &g_suites};

}  // namespace

int main()
{
    const char *bin = getenv("VX_BIN");
    // mkdtemp replaces the six X's in place, so this has to be a writable array.
    char dir[] = "/tmp/bench_imp_deliverXXXXXX";
    if (!bin || !mkdtemp(dir)) {
        fprintf(stderr, "bench_imp_deliver: VX_BIN not set or no temporary folder\n");
        return 1;
    }
    const std::string clip = std::string(dir) + "/d.lirvo";
    const std::string mk = std::string(bin) + "/mklirvo --full-area --coder rice --no-manifest --frames " +
                           std::to_string(FRAMES) + " --size 1920x1080 " + clip + " >/dev/null 2>&1";
    int rc = system(mk.c_str()) == 0 ? 0 : 1;
    std::vector<uint8_t> info_rec(imp_info_rec::BYTES);
    xImportEntry(IMP_SEL_STARTUP, &g_std, info_rec.data(), nullptr);
    imp_set_cpu_only(1);
    // Widens byte by byte, which is right only because the path is plain ASCII.
    std::u16string path(clip.begin(), clip.end());
    char **handle = nullptr;
    if (rc == 0 && imp_record_open(&g_std, path.c_str(), imp_fourcc_be("VXPR"), &handle) != IMP_OK) {
        fprintf(stderr, "bench_imp_deliver: the clip does not open\n");
        rc = 1;
    }
    ImportClipRecord *rec = imp_record_lookup(handle);
    const int rb = imp_row_bytes(IMP_PIXEL_BGRA8, W);
    for (int i = 0; i < 2; i++) {
        g_pool[i].assign((size_t)rb * H, 0);
        g_frames[i] = {rb, g_pool[i].data()};
    }
    std::vector<uint8_t> own((size_t)rb * H, 0);
    double t_direct = -1, t_deliver = -1;
    if (rec) {
        // Every frame cached once before either run.
        for (int f = 0; f < FRAMES; f++)
            rc |= imp_get_frame(rec->session->clip, f, f, IMP_LEVEL_FULL, IMP_PIXEL_BGRA8, own.data(), rb, nullptr,
                                nullptr);
        const int32_t formats[3] = {W, H, (int32_t)imp_fourcc_mem("bgra")};
        // The request record holds the addresses of out and formats, so both must outlive the
        // delivery loop.
        ImpPPixHand out = nullptr;
        std::vector<uint8_t> req(imp_frame_rec::BYTES, 0);
        imp_rec_set<char **>(req.data(), imp_frame_rec::CLIP, handle);
        imp_rec_set<const int32_t *>(req.data(), imp_frame_rec::FORMATS, formats);
        imp_rec_set<int32_t>(req.data(), imp_frame_rec::FORMAT_COUNT, 1);
        imp_rec_set<ImpPPixHand *>(req.data(), imp_frame_rec::OUTPUT, &out);
        imp_rec_set<int32_t>(req.data(), imp_frame_rec::INTENT, 4);
        // Each round times both ways one after the other, and the fastest round of each is kept.
        for (int round = 0; round < 3; round++) {
            double t0 = vxbench::now_s();
            for (int i = 0; i < DELIVERIES; i++)
                rc |= imp_get_frame(rec->session->clip, i % FRAMES, i % FRAMES, IMP_LEVEL_FULL, IMP_PIXEL_BGRA8,
                                    own.data(), rb, nullptr, nullptr);
            const double direct = vxbench::now_s() - t0;
            t0 = vxbench::now_s();
            for (int i = 0; i < DELIVERIES; i++) {
                // Only the time changes between requests: i = 13 asks for frame 3, at three times
                // ticks_per_frame.
                imp_rec_set<int64_t>(req.data(), imp_frame_rec::TIME, (i % FRAMES) * rec->ticks_per_frame);
                rc |= xImportEntry(IMP_SEL_FRAME, &g_std, nullptr, req.data()) != IMP_OK;
            }
            const double deliver = vxbench::now_s() - t0;
            if (t_direct < 0 || direct < t_direct)
                t_direct = direct;
            if (t_deliver < 0 || deliver < t_deliver)
                t_deliver = deliver;
        }
    }
    // Direct time over delivery time: 0.9 ms against 1.0 ms gives 0.90. Both are still -1 if no
    // record was found, and nothing is printed.
    if (t_direct > 0 && t_deliver > 0)
        printf("imp_deliver: %d cached 1920x1080 'bgra' deliveries: entry point %.2f ms/frame, imp_get_frame "
               "%.2f ms/frame: ratio %.2f (target >= 0.9)\n",
               DELIVERIES, t_deliver * 1e3 / DELIVERIES, t_direct * 1e3 / DELIVERIES, t_direct / t_deliver);
    // The record is unregistered through its handle, so this comes before the handle's memory is
    // freed.
    imp_record_release(imp_record_unregister(handle));
    g_memory.dispose_handle(handle);
    imp_shutdown();
    const std::string rm = std::string("rm -rf ") + dir;
    if (system(rm.c_str()) != 0)
        return 1;
    return rc ? 1 : 0;
}
