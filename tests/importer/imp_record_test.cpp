// Clip records through the plug-in's entry point in this process, with a
// host of the test's own that counts the suites it hands out: open under
// the right and the wrong type, close, handles that are no records, refused
// suites, sessions replaced while other threads take frames, and the
// lower-case mapping and text of the content state.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "importer/host/imp_host.h"
#include "importer/host/imp_record.h"
#include "importer/imp_convert.h"
#include "importer/imp_internal.h"
#include "importer/imp_utf.h"
#include "importer/import_prefs.h"
#include "tests/support/test_util.h"

namespace {

// The host: suites by name, each acquire and release counted.
struct TestHost {
    // Balance per suite name: acquire adds one, release takes one away. A suite given back twice
    // therefore shows as -1 instead of passing unnoticed at zero.
    std::map<std::string, int> held;
    // The one suite name that acquire turns down. The refusal leaves the caller's pointer null and
    // the balance in held unchanged.
    std::string refused;
    // Host memory handles alive: new_handle adds one and dispose_handle takes one away. An open
    // clip accounts for its own handle here, so zero after a close or a failed open means nothing
    // was left behind.
    int handles = 0;
};
TestHost g_host;

// Gives the plug-in its time base. The tests do no arithmetic with this number: they read
// ticks_per_frame from the opened record and multiply it by the frame index to get a request's
// time.
int32_t ticks(int64_t *t)
{
    *t = 254016000000LL;
    return 0;
}
// Host frames: their pixels with the row pitch of the format.
struct RecordFrame {
    int32_t row_bytes;
    uint8_t *px;
};
// Frames made by create and not yet disposed. It is atomic because several host threads make and
// drop frames at once. SetUp does not reset it, so a frame lost in one test would also show up in
// the zero checks of later ones.
std::atomic<int> g_record_frames{0};
// While set, frame creation waits until it is cleared (g_in_create tells
// that a creation has begun).
std::atomic<bool> g_hold_create{false}, g_in_create{false};

// Stands in for the host's frame creation. A format without a pixel kind, or an empty rectangle,
// is refused with -1 before anything is allocated or counted; a good request gets zeroed pixels of
// row_bytes times height.
int32_t create(ImpPPixHand *out, int32_t, uint32_t format, const ImpRect *r)
{
    // The flag must go up before the wait below. A test that holds creation waits for it to know
    // that a frame request is inside the host, and would spin forever if it were set after the
    // loop.
    g_in_create = true;
    while (g_hold_create.load())
        std::this_thread::yield();
    const int kind = imp_format_kind(format);
    const int32_t w = r->right - r->left, h = r->bottom - r->top;
    if (!kind || w <= 0 || h <= 0)
        return -1;
    auto *f = new RecordFrame;
    f->row_bytes = imp_row_bytes(kind, w);
    f->px = (uint8_t *)calloc((size_t)f->row_bytes * (size_t)h, 1);
    g_record_frames++;
    *out = (ImpPPixHand)f;
    return 0;
}
// Counterpart of create: it frees the pixels before the struct that points to them, then lowers
// the live count. FrameRequest's destructor calls it directly, as a host would when done with a
// delivered frame.
int32_t frame_dispose(ImpPPixHand p)
{
    auto *f = (RecordFrame *)p;
    free(f->px);
    delete f;
    g_record_frames--;
    return 0;
}
int32_t frame_pixels(ImpPPixHand p, int32_t, char **out)
{
    *out = (char *)((RecordFrame *)p)->px;
    return 0;
}
int32_t frame_row_bytes(ImpPPixHand p, int32_t *out)
{
    *out = ((RecordFrame *)p)->row_bytes;
    return 0;
}
// The suite can be acquired like the others, but each query through it fails, so clips here open
// without any application information from the host.
int32_t app_info(int32_t, void *)
{
    return -1;
}
ImpTimeSuite g_time = {ticks};
ImpPPixCreatorSuite g_creator = {create};
// Zero-initialised, so it offers no working function. It can still be acquired and is counted,
// which is why an open clip holds one suite more than when this one is refused.
ImpPPixCreator2Suite g_creator2 = {};
ImpPPixSuite g_ppix = {frame_dispose, frame_pixels, nullptr, frame_row_bytes};
ImpAppInfoSuite g_app = {app_info};

// Looks the suite up by name and ignores the requested version. The output is cleared first, so an
// unknown or refused name leaves null behind together with -1; only a suite really handed out is
// counted.
int32_t acquire(const char *name, int32_t, const void **out)
{
    static const std::map<std::string, const void *> suites = {
        {IMP_TIME_SUITE, &g_time},   {IMP_PPIX_CREATOR_SUITE, &g_creator}, {IMP_PPIX_CREATOR2_SUITE, &g_creator2},
        {IMP_PPIX_SUITE, &g_ppix},   {IMP_APP_INFO_SUITE, &g_app}};
    *out = nullptr;
    auto it = suites.find(name);
    if (it == suites.end() || g_host.refused == name)
        return -1;
    *out = it->second;
    g_host.held[name]++;
    return 0;
}
// Takes any name without checking that it was acquired, so a surplus release turns up as a
// negative balance in held_suites.
int32_t release(const char *name, int32_t)
{
    g_host.held[name]--;
    return 0;
}
ImpBasicSuite g_basic = {acquire, release};
ImpBasicSuite *basic()
{
    return &g_basic;
}
// A handle is a pointer to a pointer, made of two allocations: the small outer cell, whose address
// identifies the clip in later calls, and the zero-filled block it points to.
char **new_handle(int64_t bytes)
{
    char **h = (char **)malloc(sizeof(char *));
    *h = (char *)calloc(1, (size_t)bytes);
    g_host.handles++;
    return h;
}
// The inner block goes first because its address is stored in the outer cell, which is no longer
// readable once freed.
void dispose_handle(char **h)
{
    free(*h);
    free(h);
    g_host.handles--;
}
ImpUtilityFuncs g_utility = {basic};
ImpMemoryFuncs g_memory = {new_handle, dispose_handle};
ImpHostSuites g_suites = {1, &g_utility, &g_memory};
// Root of what the plug-in is given. From here it reaches the memory functions directly, and the
// suites through g_suites, g_utility and basic() to acquire and release. Tests pass a null pointer
// or a chain with a part left out to check how missing pieces are handled.
ImpStdParams g_std = {1, &g_suites};

// Sums the balances over all names. An open clip gives 4: the time, PPix creator and PPix suites,
// without which opening fails, and Creator 2, which may be missing. After a failed open or the
// last use of a record the sum must be 0.
int held_suites()
{
    int n = 0;
    for (auto &kv : g_host.held)
        n += kv.second;
    return n;
}

std::u16string u16(const std::string &s)
{
    // UTF-16 never needs more units than the UTF-8 text has bytes: a two-byte letter becomes one
    // unit and a four-byte character becomes two. The size in bytes plus one is therefore always
    // enough room.
    std::vector<char16_t> u(s.size() + 1);
    size_t n = 0;
    EXPECT_EQ(imp_utf8_to_utf16(s.c_str(), s.size(), u.data(), u.size(), &n), 0);
    return std::u16string(u.data(), n);
}

// Writes a test clip into the temporary directory with one of the two command line tools and
// returns its path. Any writer other than mklirvo means mkrawzip. The options come before the path
// for mklirvo and after it for mkrawzip. A failed command is reported but the path is still
// returned, so the open that follows fails too.
std::string clip(const vxtest::TempDir &d, const std::string &name, const std::string &writer,
                 const std::string &opts)
{
    const std::string path = d.file(name);
    const std::string cmd = writer == "mklirvo"
                                ? vxtest::bin("mklirvo") + " --full-area --no-manifest --coder rice " + opts + " " +
                                      path + " >/dev/null 2>&1"
                                : vxtest::bin("mkrawzip") + " " + path + " " + opts + " >/dev/null 2>&1";
    EXPECT_EQ(vxtest::run(cmd), 0) << cmd;
    return path;
}

// Selector 39 on path as type; the handle, or null with *rc.
char **open_file(const std::u16string &path, const char (&type)[5], int32_t *rc)
{
    std::vector<uint8_t> rec(imp_open_rec::BYTES, 0);
    imp_rec_set<uint32_t>(rec.data(), imp_open_rec::TYPE, imp_fourcc_be(type));
    // Only the pointer goes into the record, not the text, so the string must outlive the call.
    // The private data field stays zero: the call brings no handle and so asks for a new clip.
    imp_rec_set<const char16_t *>(rec.data(), imp_open_rec::PATH, path.c_str());
    intptr_t file = -1;
    *rc = xImportEntry(IMP_SEL_OPEN_FILE, &g_std, &file, rec.data());
    if (*rc == IMP_OK) {
        // The file handle is reported in two places, through the argument and in the record, and
        // both must agree. It starts at -1 so that an argument left unwritten does not match by
        // chance.
        EXPECT_EQ(file, imp_rec_get<intptr_t>(rec.data(), imp_open_rec::FILE_HANDLE));
    }
    return imp_rec_get<char **>(rec.data(), imp_open_rec::PRIVATE_DATA);
}

// Selector 45 index 0 with a handle: its result.
int32_t size0(char **handle)
{
    std::vector<uint8_t> rec(imp_size_rec::BYTES, 0);
    imp_rec_set<char **>(rec.data(), imp_size_rec::PRIVATE_DATA, handle);
    return xImportEntry(IMP_SEL_PREFERRED_SIZE, &g_std, rec.data(), nullptr);
}

int32_t timecode(char **handle)
{
    std::vector<uint8_t> rec(imp_timecode_rec::BYTES, 0);
    imp_rec_set<char **>(rec.data(), imp_timecode_rec::PRIVATE_DATA, handle);
    return xImportEntry(IMP_SEL_TIMECODE, &g_std, nullptr, rec.data());
}

// GoogleTest builds a new fixture for each test, so each gets its own temporary directory, used
// both for its clips and as the configuration directory.
class ImpRecord : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the startup call, so that preferences of the user running the tests
        // cannot be picked up and change the results.
        setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        std::vector<uint8_t> info(imp_info_rec::BYTES);
        ASSERT_EQ(xImportEntry(IMP_SEL_STARTUP, &g_std, info.data(), nullptr), IMP_STARTUP_DONE);
        // Done after startup, so whatever that call acquired does not count. The balances checked
        // in a test cover only what the test itself opened.
        g_host = TestHost();
    }
    vxtest::TempDir dir;
};

TEST_F(ImpRecord, TypesOpenCloseAndHandlesThatAreNoRecords)
{
    const std::u16string lv = u16(clip(dir, "a.lirvo", "mklirvo", "--frames 2 --size 64x32"));
    const std::u16string zp = u16(clip(dir, "b.zip", "mkrawzip", "--frames 2 --size 64x48"));
    // Each clip is tried under its own type and under the other's, then one under a type that
    // belongs to neither. The paths are references to the two strings above, which outlive the
    // table.
    const struct {
        const char *name;
        const std::u16string &path;
        const char type[5];
        int32_t rc;
    } cases[] = {
        {"lirvo as lirvo", lv, "VXPR", IMP_OK},     {"zip as zip", zp, "VXZP", IMP_OK},
        {"lirvo as zip", lv, "VXZP", IMP_BAD_FORMAT}, {"zip as lirvo", zp, "VXPR", IMP_BAD_FORMAT},
        {"other type", lv, "ABCD", IMP_BAD_FORMAT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t rc = -1;
        char **h = open_file(c.path, c.type, &rc);
        EXPECT_EQ(rc, c.rc);
        // A refused open must leave no trace: no handle in the record, each suite acquired on the
        // way given back and the host memory disposed.
        if (c.rc != IMP_OK) {
            EXPECT_EQ(h, nullptr);
            EXPECT_EQ(held_suites(), 0);
            EXPECT_EQ(g_host.handles, 0);
            continue;
        }
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(held_suites(), 4);
        EXPECT_EQ(size0(h), IMP_OK);
        EXPECT_EQ(timecode(h), IMP_OK);
        // Zero here and IMP_NO_FILE expected below: the quiet call has to write the argument
        // itself to tell the host that the file is no longer open.
        intptr_t file = 0;
        EXPECT_EQ(xImportEntry(IMP_SEL_QUIET_FILE, &g_std, &file, h), IMP_OK);
        EXPECT_EQ(file, IMP_NO_FILE);
        EXPECT_EQ(xImportEntry(IMP_SEL_CLOSE_FILE, &g_std, nullptr, h), IMP_OK);
        EXPECT_EQ(held_suites(), 0);
        EXPECT_EQ(g_host.handles, 0);
        // The handle is gone from the registry (its memory too: it is only
        // compared, never read).
        EXPECT_EQ(imp_record_lookup(h), nullptr);
        // Closing the same handle again is accepted and does nothing. The host memory behind it
        // has already been freed, so this only works because the lookup compares addresses and
        // does not follow them.
        EXPECT_EQ(xImportEntry(IMP_SEL_CLOSE_FILE, &g_std, nullptr, h), IMP_OK);
    }
    // Handles never given out.
    char *data = (char *)calloc(1, 64);
    // Has the shape of a real handle, a pointer to a pointer to zeroed memory, but was not given
    // out by an open. Each selector must reject it by lookup and answer with its own code:
    // IMP_OTHER for the size, IMP_UNSUPPORTED for the timecode.
    char **forged = &data;
    EXPECT_EQ(size0(forged), IMP_OTHER);
    EXPECT_EQ(timecode(forged), IMP_UNSUPPORTED);
    EXPECT_EQ(size0(nullptr), IMP_OTHER);
    EXPECT_EQ(imp_record_lookup(forged), nullptr);
    free(data);
    // Null records.
    for (int32_t sel : {IMP_SEL_OPEN_FILE, IMP_SEL_FILE_INFO, IMP_SEL_AUDIO, IMP_SEL_COLOR_SPACE,
                        IMP_SEL_CONTENT_STATE, IMP_SEL_PREFERRED_SIZE}) {
        SCOPED_TRACE(sel);
        EXPECT_EQ(xImportEntry(sel, &g_std, nullptr, nullptr), IMP_OTHER);
    }
    EXPECT_EQ(xImportEntry(IMP_SEL_QUIET_FILE, &g_std, nullptr, nullptr), IMP_OK);
    EXPECT_EQ(xImportEntry(IMP_SEL_CLOSE_FILE, &g_std, nullptr, nullptr), IMP_OK);
}

TEST_F(ImpRecord, RefusedSuitesGoBackAndMissingHostParts)
{
    const std::u16string lv = u16(clip(dir, "r.lirvo", "mklirvo", "--frames 2 --size 64x32"));
    for (const char *name : {IMP_PPIX_CREATOR_SUITE, IMP_PPIX_SUITE, IMP_TIME_SUITE}) {
        SCOPED_TRACE(name);
        // One required suite is missing per round, so the open fails after a different number of
        // suites has been acquired. The zero balance below shows that those already taken are
        // given back at each point of failure.
        g_host.refused = name;
        int32_t rc = 0;
        EXPECT_EQ(open_file(lv, "VXPR", &rc), nullptr);
        EXPECT_EQ(rc, IMP_OTHER);
        EXPECT_EQ(held_suites(), 0);
        EXPECT_EQ(g_host.handles, 0);
    }
    // Without Creator 2 the clip opens; closing gives back three suites.
    g_host.refused = IMP_PPIX_CREATOR2_SUITE;
    int32_t rc = 0;
    char **h = open_file(lv, "VXPR", &rc);
    ASSERT_EQ(rc, IMP_OK);
    EXPECT_EQ(held_suites(), 3);
    EXPECT_EQ(xImportEntry(IMP_SEL_CLOSE_FILE, &g_std, nullptr, h), IMP_OK);
    EXPECT_EQ(held_suites(), 0);
    // No standard parameters: no suites, 5; no memory functions: 4.
    std::vector<uint8_t> rec(imp_open_rec::BYTES, 0);
    imp_rec_set<uint32_t>(rec.data(), imp_open_rec::TYPE, imp_fourcc_be("VXPR"));
    imp_rec_set<const char16_t *>(rec.data(), imp_open_rec::PATH, lv.c_str());
    // Lifts the refusal, so the two failures below come from the missing host parts alone and not
    // from the missing suite.
    g_host.refused.clear();
    EXPECT_EQ(xImportEntry(IMP_SEL_OPEN_FILE, nullptr, nullptr, rec.data()), IMP_OTHER);
    ImpHostSuites no_memory = {1, &g_utility, nullptr};
    ImpStdParams std_no_memory = {1, &no_memory};
    EXPECT_EQ(xImportEntry(IMP_SEL_OPEN_FILE, &std_no_memory, nullptr, rec.data()), IMP_MEMORY);
    EXPECT_EQ(held_suites(), 0);
    // The same record served both failed opens, and neither may leave a handle in it that a host
    // could pass on later.
    EXPECT_EQ(imp_rec_get<char **>(rec.data(), imp_open_rec::PRIVATE_DATA), nullptr);
}

// Selector 37 with the handle and a preferences block (null: none).
int32_t file_info(char **handle, const std::u16string &path, const std::vector<uint8_t> *block)
{
    // Asks for the file info of an open clip, which is how a host hands over a preferences block.
    // The handle goes into the info record and the path into the access record. The type stays
    // VXPR even when the rename test passes a RAW-ZIP clip.
    std::vector<uint8_t> access(imp_open_rec::BYTES, 0), info(imp_file_info_rec::BYTES, 0);
    imp_rec_set<uint32_t>(access.data(), imp_open_rec::TYPE, imp_fourcc_be("VXPR"));
    imp_rec_set<const char16_t *>(access.data(), imp_open_rec::PATH, path.c_str());
    imp_rec_set<char **>(info.data(), imp_file_info_rec::PRIVATE_DATA, handle);
    imp_rec_set<const void *>(info.data(), imp_file_info_rec::PREFS, block ? block->data() : nullptr);
    return xImportEntry(IMP_SEL_FILE_INFO, &g_std, access.data(), info.data());
}

// Serialises settings into a block with a generation number, by which the record tells a new block
// from one it has already applied. The buffer has the full block size whatever is passed as bytes,
// so bytes must not be larger than that.
std::vector<uint8_t> block(const ImportSettings &s, uint32_t generation, size_t bytes = IMP_PREFS_BLOCK_BYTES)
{
    std::vector<uint8_t> b(IMP_PREFS_BLOCK_BYTES, 0);
    EXPECT_EQ(imp_prefs_write(&s, generation, b.data(), bytes), 0);
    return b;
}

TEST_F(ImpRecord, NewerPreferencesReachTheSession)
{
    imp_set_reader_work(imp_reader_work);
    imp_set_cpu_only(1);
    const std::u16string lv = u16(clip(dir, "p.lirvo", "mklirvo", "--frames 3 --size 64x32"));
    int32_t rc = -1;
    char **h = open_file(lv, "VXPR", &rc);
    ASSERT_EQ(rc, IMP_OK);
    ImportClipRecord *rec = imp_record_lookup(h);
    ASSERT_NE(rec, nullptr);
    ImportClip *first = rec->session->clip;
    EXPECT_EQ(rec->applied_generation, 0u);

    ImportSettings s;
    imp_settings_reset(&s);
    s.ev = 1.5f;
    const std::vector<uint8_t> ev = block(s, 1);
    // The settings build on each other: this second block still carries the exposure of 1.5. That
    // is why the steps after the curve change expect curve 3 and exposure 1.5 together.
    s.curve = IMP_CURVE_REC709;
    const std::vector<uint8_t> curve = block(s, 2);
    std::vector<uint8_t> short_block = block(s, 7);
    // Written over the length field of an otherwise valid block. Its generation 7 is newer than
    // anything applied, so a record that stays at generation 2 shows the whole block was ignored
    // because of its length.
    imp_rec_set<uint32_t>(short_block.data(), 8, 75);  // a length below the smallest block
    const struct {
        const char *name;
        const std::vector<uint8_t> *block;
        uint32_t generation;  // applied afterwards
        // Whether the session pointer is the one of the step before. Exposure changes in place,
        // from generation 0 to 1 on the same session; the curve needs a new session, from 1 to 2.
        // The remaining steps must change nothing.
        bool same_session;
        int32_t curve_id;
        float ev;
    } steps[] = {
        {"exposure on the fly", &ev, 1, true, 2, 1.5f},
        {"the same generation", &ev, 1, true, 2, 1.5f},
        {"curve by reopening", &curve, 2, false, 3, 1.5f},
        {"no block", nullptr, 2, true, 3, 1.5f},
        {"block of 75 bytes", &short_block, 2, true, 3, 1.5f},
    };
    ImportClip *before = first;
    for (const auto &st : steps) {
        SCOPED_TRACE(st.name);
        ASSERT_EQ(file_info(h, lv, st.block), IMP_OK);
        EXPECT_EQ(rec->applied_generation, st.generation);
        EXPECT_EQ(rec->session->clip == before, st.same_session);
        EXPECT_EQ(rec->session->info.curveId, st.curve_id);
        ImportSettings now;
        imp_settings_get(rec->session->clip, &now);
        EXPECT_EQ(now.ev, st.ev);
        // Moves the comparison along, so same_session refers to the previous step and not to the
        // session first opened.
        before = rec->session->clip;
        // The record's session serves frames.
        const int rb = imp_row_bytes(IMP_PIXEL_BGRA8, rec->session->info.width);
        std::vector<uint8_t> frame((size_t)rb * rec->session->info.height);
        EXPECT_EQ(imp_get_frame(rec->session->clip, 1, 1, IMP_LEVEL_FULL, IMP_PIXEL_BGRA8, frame.data(), rb, nullptr,
                                nullptr),
                  0);
    }
    // A block whose settings cannot be used is recorded all the same.
    s.curve = IMP_CURVE_SLOG3;
    const std::u16string missing = u"/nonexistent/missing.cube";
    // Copies the terminator too: 25 characters plus one, at two bytes each, make 52 bytes. The
    // file does not exist, so no session can be opened with these settings.
    memcpy(s.lutPath, missing.c_str(), (missing.size() + 1) * sizeof(char16_t));
    const std::vector<uint8_t> lut = block(s, 3);
    ASSERT_EQ(file_info(h, lv, &lut), IMP_OK);
    // The generation advances to 3 although the session stays the old one. The record thus counts
    // this block as dealt with, and the clip goes on with its last usable settings.
    EXPECT_EQ(rec->applied_generation, 3u);
    EXPECT_EQ(rec->session->clip, before);
    EXPECT_EQ(xImportEntry(IMP_SEL_CLOSE_FILE, &g_std, nullptr, h), IMP_OK);
    EXPECT_EQ(held_suites(), 0);
}

// A clip renamed over by another recording after it was opened, then a
// newer block whose settings need a new session (the curve): the new session
// reads the file the record opened, at its sizes and with its pixels, as a
// session of a second link to that file gives them with the same settings.
TEST_F(ImpRecord, SessionReopenedForPreferencesAfterARenameReadsTheOpenedFile)
{
    imp_set_reader_work(imp_reader_work);
    imp_set_cpu_only(1);
    const struct {
        const char *name, *type;
        std::string clip, other;
    } cases[] = {
        {".lirvo", "VXPR", clip(dir, "a.lirvo", "mklirvo", "--frames 3 --size 96x64 --content texture"),
         clip(dir, "b.lirvo", "mklirvo", "--frames 3 --size 56x40 --content noise")},
        {"RAW-ZIP", "VXZP", clip(dir, "a.zip", "mkrawzip", "--frames 3 --size 96x64"),
         clip(dir, "b.zip", "mkrawzip", "--frames 3 --size 64x48")},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        const std::string kept = k.clip + ".kept";
        // A hard link made before the rename gives the original file a second name. Once the other
        // recording has taken over the first name, this is the path by which the test can still
        // open the original for comparison.
        ASSERT_EQ(link(k.clip.c_str(), kept.c_str()), 0);
        const std::u16string path = u16(k.clip);
        int32_t rc = -1;
        // open_file takes a reference to a five-character array, which the pointer in the table
        // cannot supply, so the literal is chosen here by the third letter: P in VXPR, Z in VXZP.
        char **h = open_file(path, k.type[2] == 'P' ? "VXPR" : "VXZP", &rc);
        ASSERT_EQ(rc, IMP_OK);
        ImportClipRecord *rec = imp_record_lookup(h);
        ASSERT_NE(rec, nullptr);
        ImportClip *before = rec->session->clip;
        // From here on the clip's path leads to a recording of another size. A session reopened by
        // path would report, for example, 56x40 instead of 96x64.
        ASSERT_EQ(rename(k.other.c_str(), k.clip.c_str()), 0);

        ImportSettings s;
        imp_settings_reset(&s);
        s.curve = IMP_CURVE_REC709;
        const std::vector<uint8_t> curve = block(s, 1);
        ASSERT_EQ(file_info(h, path, &curve), IMP_OK);
        ASSERT_NE(rec->session->clip, before);  // a new session
        ImportClipInfo kinfo = {};
        char err[256] = "";
        ImportSettings ks;
        // The reference session uses the settings read back from the record's new session, so a
        // difference in the pixels can only come from the file that was read.
        imp_settings_get(rec->session->clip, &ks);
        ImportClip *ref = imp_clip_open(u16(kept).c_str(), &ks, &kinfo, err, sizeof err);
        ASSERT_TRUE(ref) << err;
        const ImportClipInfo &got = rec->session->info;
        EXPECT_EQ(got.width, kinfo.width);
        EXPECT_EQ(got.height, kinfo.height);
        EXPECT_EQ(got.curveId, kinfo.curveId);
        // The frame buffers are sized from the record's session. If the sizes differ the checks
        // above have already failed, and reading the reference into a buffer of the wrong size
        // must be avoided.
        if (got.width == kinfo.width && got.height == kinfo.height) {
            const int rb = imp_row_bytes(IMP_PIXEL_BGRA8, got.width);
            for (int f = 0; f < 3; f++) {
                SCOPED_TRACE(f);
                // Filled with different values, so two calls that report success without writing
                // pixels do not compare equal.
                std::vector<uint8_t> a((size_t)rb * got.height, 1), b((size_t)rb * got.height, 2);
                EXPECT_EQ(imp_get_frame(rec->session->clip, f, f, IMP_LEVEL_FULL, IMP_PIXEL_BGRA8, a.data(), rb,
                                        nullptr, nullptr),
                          0);
                ASSERT_EQ(imp_get_frame(ref, f, f, IMP_LEVEL_FULL, IMP_PIXEL_BGRA8, b.data(), rb, nullptr, nullptr), 0);
                EXPECT_TRUE(a == b);
            }
        }
        imp_clip_close(ref);
        EXPECT_EQ(xImportEntry(IMP_SEL_CLOSE_FILE, &g_std, nullptr, h), IMP_OK);
    }
    EXPECT_EQ(held_suites(), 0);
}

// A frame request for frame of the clip whose record (or handle) is clip.
struct FrameRequest {
    std::vector<uint8_t> rec = std::vector<uint8_t>(imp_frame_rec::BYTES, 0);
    int32_t format[3] = {0, 0, 0};
    ImpPPixHand out = nullptr;
    FrameRequest(const void *clip, int64_t frame, int64_t ticks_per_frame)
    {
        memcpy(&format[2], "bgra", 4);
        imp_rec_set<const void *>(rec.data(), imp_frame_rec::CLIP, clip);
        imp_rec_set<int64_t>(rec.data(), imp_frame_rec::TIME, frame * ticks_per_frame);
        imp_rec_set<const int32_t *>(rec.data(), imp_frame_rec::FORMATS, format);
        imp_rec_set<int32_t>(rec.data(), imp_frame_rec::FORMAT_COUNT, 1);
        imp_rec_set<ImpPPixHand *>(rec.data(), imp_frame_rec::OUTPUT, &out);
        imp_rec_set<int32_t>(rec.data(), imp_frame_rec::INTENT, 4);
    }
    ~FrameRequest()
    {
        if (out)
            frame_dispose(out);
    }
};

// Selector 37 replaces the record's session again and again (the curve
// changes each time, so a new session is opened) while other host threads
// take frames through selector 47 and the async importer, prefetch and flush.
// Each of those calls works on the session it started with until it is done:
// the replaced session is closed only after the last of them.
TEST_F(ImpRecord, SessionReplacedWhileOtherThreadsUseIt)
{
    imp_set_reader_work(imp_reader_work);
    imp_set_cpu_only(1);
    const std::u16string lv = u16(clip(dir, "t.lirvo", "mklirvo", "--frames 4 --size 64x32"));
    int32_t rc = -1;
    char **h = open_file(lv, "VXPR", &rc);
    ASSERT_EQ(rc, IMP_OK);
    ImportClipRecord *rec = imp_record_lookup(h);
    ASSERT_NE(rec, nullptr);
    const int64_t tpf = rec->ticks_per_frame;
    std::vector<uint8_t> async(imp_async_rec::BYTES, 0);
    ASSERT_EQ(xImportEntry(IMP_SEL_CREATE_ASYNC, &g_std, &h, async.data()), IMP_OK);
    const auto callback = imp_rec_get<ImpAsyncCallback>(async.data(), imp_async_rec::CALLBACK);
    // The async importer's data pointer is the clip record itself. Requests through the callback
    // therefore name the record, while those through selector 47 name the handle, and the frame
    // loop below passes one or the other.
    ASSERT_EQ(imp_rec_get<ImportClipRecord *>(async.data(), imp_async_rec::DATA), rec);

    constexpr int REPLACEMENTS = 24;
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0}, frames{0}, bad{0};
    auto frame_loop = [&](bool through_async) {
        for (int64_t i = 0; !stop.load(); i++) {
            FrameRequest r(through_async ? (const void *)rec : (const void *)h, i % 4, tpf);
            const int32_t got = through_async ? callback(3, r.rec.data())
                                              : xImportEntry(IMP_SEL_FRAME, &g_std, nullptr, r.rec.data());
            // A flush may cancel a frame in progress: it fails, and only then.
            const bool ok = through_async ? got == 0 : got == IMP_OK;
            const bool failed = through_async ? got == 3 : got == IMP_DEV_FAILED;
            frames += ok && r.out;
            // Success and failure have different codes on the two routes: 0 and 3 for the
            // callback, IMP_OK and IMP_DEV_FAILED for the selector. Anything else counts as bad,
            // such as the code for a record that was not found.
            bad += !ok && !failed;
            calls++;
        }
    };
    std::thread sync_frames(frame_loop, false), async_frames(frame_loop, true);
    std::thread prefetch([&] {
        std::vector<uint8_t> init(imp_async_req::BYTES, 0);
        imp_rec_set<void *>(init.data(), imp_async_req::CLIP, rec);
        for (int64_t i = 0; !stop.load(); i++) {
            imp_rec_set<int64_t>(init.data(), imp_async_req::TIME, (i % 4) * tpf);
            bad += callback(0, init.data()) != 0;
            // A flush follows every sixteenth prefetch, first at i = 15, so read-ahead can build
            // up in between and some flushes meet frames in progress.
            if (i % 16 == 15)
                bad += callback(2, rec) != 0;
            std::this_thread::yield();
        }
    });

    ImportSettings s;
    imp_settings_reset(&s);
    for (uint32_t g = 1; g <= REPLACEMENTS; g++) {
        SCOPED_TRACE(g);
        // Each session serves calls before it is replaced.
        const int before = calls.load();
        while (calls.load() < before + 2)
            std::this_thread::yield();
        // Odd generations use Rec.709 and even ones S-Log3, so each block differs in its curve
        // from the one before and forces a new session. The generation rises as well; a repeated
        // number would be taken as already applied.
        s.curve = g % 2 ? IMP_CURVE_REC709 : IMP_CURVE_SLOG3;
        const std::vector<uint8_t> b = block(s, g);
        ASSERT_EQ(file_info(h, lv, &b), IMP_OK);
        EXPECT_EQ(rec->applied_generation, g);
    }
    stop = true;
    sync_frames.join();
    async_frames.join();
    prefetch.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(frames.load(), REPLACEMENTS);
    EXPECT_EQ(g_record_frames.load(), 0);
    // The last session is the record's and serves frames.
    FrameRequest last(h, 2, tpf);
    EXPECT_EQ(xImportEntry(IMP_SEL_FRAME, &g_std, nullptr, last.rec.data()), IMP_OK);
    EXPECT_NE(last.out, nullptr);
    // The async importer is released before the file is closed. Only when both have let go of the
    // record are the suites expected back.
    EXPECT_EQ(callback(4, rec), 0);
    EXPECT_EQ(xImportEntry(IMP_SEL_CLOSE_FILE, &g_std, nullptr, h), IMP_OK);
    EXPECT_EQ(held_suites(), 0);
    EXPECT_EQ(g_host.handles, 0);
}

// A host that closes a file while another of its threads is inside a frame
// request for it: the record (its suites, its path) stays until the frame
// is done, and the frame comes from the clip's session all the same.
TEST_F(ImpRecord, CloseDuringAFrameKeepsTheRecordUntilTheFrameEnds)
{
    imp_set_reader_work(imp_reader_work);
    imp_set_cpu_only(1);
    const std::u16string lv = u16(clip(dir, "c.lirvo", "mklirvo", "--frames 3 --size 64x32"));
    int32_t rc = -1;
    char **h = open_file(lv, "VXPR", &rc);
    ASSERT_EQ(rc, IMP_OK);
    const int64_t tpf = imp_record_lookup(h)->ticks_per_frame;
    // Cleared before the hold is set and before the thread starts, since frames made in earlier
    // tests leave it true. With a stale value the wait below would pass at once and the close
    // might come before the frame request.
    g_in_create = false;
    g_hold_create = true;
    int32_t got = -1;
    bool had_frame = false;
    std::thread frame([&] {
        FrameRequest r(h, 1, tpf);
        got = xImportEntry(IMP_SEL_FRAME, &g_std, nullptr, r.rec.data());
        had_frame = r.out != nullptr;
    });
    while (!g_in_create.load())
        std::this_thread::yield();
    // Has to return while the frame is still held inside create. The hold is lifted only further
    // down on this same thread, so a close that waited for the frame would never finish.
    EXPECT_EQ(xImportEntry(IMP_SEL_CLOSE_FILE, &g_std, nullptr, h), IMP_OK);
    EXPECT_EQ(imp_record_lookup(h), nullptr);
    // The handle goes at once while the record lives on: host memory is given back during the
    // close, but the suites stay acquired until the frame request ends.
    EXPECT_EQ(g_host.handles, 0);
    // The frame in progress still uses the PPix suites.
    EXPECT_EQ(held_suites(), 4);
    g_hold_create = false;
    frame.join();
    EXPECT_EQ(got, IMP_OK);
    EXPECT_TRUE(had_frame);
    EXPECT_EQ(held_suites(), 0);
    EXPECT_EQ(g_record_frames.load(), 0);
}

// Host threads keep calling the clip selectors with a handle while another
// closes it, round after round: each call finds the record whole or finds
// none, and every suite, handle and frame goes back.
TEST_F(ImpRecord, HandleClosedWhileThreadsCallWithIt)
{
    imp_set_reader_work(imp_reader_work);
    imp_set_cpu_only(1);
    const std::u16string lv = u16(clip(dir, "m.lirvo", "mklirvo", "--frames 3 --size 64x32"));
    struct Call {
        const char *name;
        // Some selectors answer IMP_OK even without a record, so for them both columns are equal
        // and the test shows only that the calls survive the close. The sound request fails in
        // both states because the clip has no audio.
        int32_t open_rc, closed_rc;  // results while the clip is open and after it was closed
        int32_t (*run)(char **h, int64_t tpf);
    };
    static const Call calls[] = {
        {"47 frame", IMP_OK, IMP_OTHER,
         [](char **h, int64_t tpf) {
             FrameRequest r(h, 2, tpf);
             return xImportEntry(IMP_SEL_FRAME, &g_std, nullptr, r.rec.data());
         }},
        {"45 size", IMP_OK, IMP_OTHER, [](char **h, int64_t) { return size0(h); }},
        {"52 timecode", IMP_OK, IMP_UNSUPPORTED, [](char **h, int64_t) { return timecode(h); }},
        {"73 colour space", IMP_OK, IMP_OK,
         [](char **h, int64_t) {
             std::vector<uint8_t> rec(imp_color_rec::BYTES, 0);
             imp_rec_set<char **>(rec.data(), imp_color_rec::PRIVATE_DATA, h);
             return xImportEntry(IMP_SEL_COLOR_SPACE, &g_std, nullptr, rec.data());
         }},
        {"27 pixel format", IMP_OK, IMP_OK,
         [](char **h, int64_t) {
             std::vector<uint8_t> rec(imp_pixfmt_rec::BYTES, 0);
             imp_rec_set<char **>(rec.data(), imp_pixfmt_rec::PRIVATE_DATA, h);
             return xImportEntry(IMP_SEL_PIXEL_FORMAT, &g_std, nullptr, rec.data());
         }},
        {"25 sound of a clip without", IMP_OTHER, IMP_OTHER,
         [](char **h, int64_t) {
             float *buffers[2] = {nullptr, nullptr};
             std::vector<uint8_t> rec(imp_audio_rec::BYTES, 0);
             imp_rec_set<int32_t>(rec.data(), imp_audio_rec::COUNT, 16);
             imp_rec_set<float **>(rec.data(), imp_audio_rec::BUFFERS, buffers);
             imp_rec_set<char **>(rec.data(), imp_audio_rec::PRIVATE_DATA, h);
             return xImportEntry(IMP_SEL_AUDIO, &g_std, nullptr, rec.data());
         }},
        {"46 async importer, released at once", IMP_OK, IMP_OTHER,
         [](char **h, int64_t) {
             std::vector<uint8_t> async(imp_async_rec::BYTES, 0);
             const int32_t r = xImportEntry(IMP_SEL_CREATE_ASYNC, &g_std, &h, async.data());
             if (r == IMP_OK)
                 imp_rec_get<ImpAsyncCallback>(async.data(), imp_async_rec::CALLBACK)(
                     4, imp_rec_get<void *>(async.data(), imp_async_rec::DATA));
             return r;
         }},
    };
    constexpr size_t N = sizeof calls / sizeof calls[0];
    for (int round = 0; round < 6; round++) {
        SCOPED_TRACE(round);
        int32_t rc = -1;
        char **h = open_file(lv, "VXPR", &rc);
        ASSERT_EQ(rc, IMP_OK);
        const int64_t tpf = imp_record_lookup(h)->ticks_per_frame;
        std::atomic<bool> stop{false}, closed{false};
        std::atomic<int> done[N] = {}, after_close[N] = {}, wrong[N] = {};
        std::vector<std::thread> threads;
        for (size_t i = 0; i < N; i++)
            threads.emplace_back([&, i] {
                while (!stop.load()) {
                    // Read before the call, because only a call that began after the close has a
                    // fixed result. One that began earlier may find the record or miss it. For
                    // selector 47 both IMP_OK and IMP_OTHER pass in that case, but once was_closed
                    // is true only IMP_OTHER does.
                    const bool was_closed = closed.load();
                    const int32_t r = calls[i].run(h, tpf);
                    const bool ok = r == calls[i].closed_rc || (!was_closed && r == calls[i].open_rc);
                    wrong[i] += !ok;
                    done[i]++;
                    after_close[i] += was_closed;
                }
            });
        // Two finished calls per thread before the close make sure that each selector is really
        // running against the open clip when the handle goes away.
        for (size_t i = 0; i < N; i++)
            while (done[i].load() < 2)
                std::this_thread::yield();
        EXPECT_EQ(xImportEntry(IMP_SEL_CLOSE_FILE, &g_std, nullptr, h), IMP_OK);
        closed = true;
        for (size_t i = 0; i < N; i++)
            while (after_close[i].load() < 2)
                std::this_thread::yield();
        stop = true;
        // All threads must end before the next round opens a clip. The allocator may give out the
        // same handle address again, and a late call with the old handle would then find the new
        // record.
        for (std::thread &t : threads)
            t.join();
        for (size_t i = 0; i < N; i++)
            EXPECT_EQ(wrong[i].load(), 0) << calls[i].name;
        EXPECT_EQ(held_suites(), 0);
        EXPECT_EQ(g_host.handles, 0);
        EXPECT_EQ(g_record_frames.load(), 0);
    }
}

// Host threads that quiet a file and open it again at the same time (8 and
// 39 on one handle): the clip holds one descriptor at most, each is closed
// once, and nothing is left open after the close.
TEST_F(ImpRecord, QuietAndOpenFromManyThreadsKeepOneDescriptor)
{
    const std::u16string lv = u16(clip(dir, "q.lirvo", "mklirvo", "--frames 2 --size 64x32"));
    // Taken before the clip is opened, as the baseline for the final check, which has to find the
    // same number of descriptors again.
    const int before = vxtest::descriptor_count();
    int32_t rc = -1;
    char **h = open_file(lv, "VXPR", &rc);
    ASSERT_EQ(rc, IMP_OK);
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            std::vector<uint8_t> rec(imp_open_rec::BYTES, 0);
            imp_rec_set<uint32_t>(rec.data(), imp_open_rec::TYPE, imp_fourcc_be("VXPR"));
            imp_rec_set<const char16_t *>(rec.data(), imp_open_rec::PATH, lv.c_str());
            // With the handle in the private data, selector 39 opens the file of the existing clip
            // again instead of creating another one. Each thread has its own record because the
            // call writes the file handle into it.
            imp_rec_set<char **>(rec.data(), imp_open_rec::PRIVATE_DATA, h);
            // Four threads with 2000 rounds each give 8000 quiets and 8000 opens on one handle. A
            // descriptor lost in even a few of them would show in the final count.
            for (int i = 0; i < 2000; i++) {
                intptr_t file = 0;
                failed += xImportEntry(IMP_SEL_QUIET_FILE, &g_std, &file, h) != IMP_OK;
                failed += xImportEntry(IMP_SEL_OPEN_FILE, &g_std, &file, rec.data()) != IMP_OK;
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failed.load(), 0);
    // The clip's own descriptor and the session's, no more.
    intptr_t file = 0;
    EXPECT_EQ(xImportEntry(IMP_SEL_QUIET_FILE, &g_std, &file, h), IMP_OK);
    EXPECT_EQ(xImportEntry(IMP_SEL_CLOSE_FILE, &g_std, nullptr, h), IMP_OK);
    EXPECT_EQ(vxtest::descriptor_count(), before);
    EXPECT_EQ(held_suites(), 0);
}

TEST(ImpContentState, LowerCaseMappingTable)
{
    // Covers the edges of the mapping: neighbours of the letter ranges such as @ and [, the
    // multiplication sign amid the Latin capitals, a title-case digraph (01C5), signs that map
    // into another block (the Kelvin sign to k), the unassigned 03A2, and lone surrogates, which
    // must come back unchanged.
    const struct {
        char16_t in, out;
    } cases[] = {
        {u'A', u'a'},       {u'Z', u'z'},       {u'a', u'a'},       {u'@', u'@'},       {u'[', u'['},
        {0x00C0, 0x00E0},   {0x00D7, 0x00D7},   {0x00DE, 0x00FE},   {0x00DF, 0x00DF},   {0x0100, 0x0101},
        {0x0101, 0x0101},   {0x0130, 0x0069},   {0x0139, 0x013A},   {0x0178, 0x00FF},   {0x017D, 0x017E},
        {0x01C4, 0x01C6},   {0x01C5, 0x01C6},   {0x01C6, 0x01C6},   {0x01F1, 0x01F3},   {0x0391, 0x03B1},
        {0x03A2, 0x03A2},   {0x03A3, 0x03C3},   {0x0401, 0x0451},   {0x0416, 0x0436},   {0x0436, 0x0436},
        {0x0531, 0x0561},   {0x10A0, 0x2D00},   {0x1E9E, 0x00DF},   {0x1F08, 0x1F00},   {0x2126, 0x03C9},
        {0x212A, 0x006B},   {0x2160, 0x2170},   {0x24B6, 0x24D0},   {0x2C00, 0x2C30},   {0xA640, 0xA641},
        {0xFF21, 0xFF41},   {0xFF3A, 0xFF5A},   {0xFF3B, 0xFF3B},   {0xD800, 0xD800},   {0xDC41, 0xDC41},
        {0xFFFF, 0xFFFF},   {0x0000, 0x0000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((int)c.in);
        EXPECT_EQ((int)imp_u16_lower(c.in), (int)c.out);
    }
}

TEST(ImpContentState, TextShapeAndCaseOfThePath)
{
    // The same file under two cases of its path is one identity; size and
    // time each change the text.
    const std::u16string a = u"/Media/CLIP_Ж.LIRVO", b = u"/media/clip_ж.lirvo";
    // Room for 36 characters and the terminator. Each text after the second differs from it in one
    // input only: tc in the size, td in the time, each by one.
    char ta[37], tb[37], tc[37], td[37];
    imp_content_state_text(a.c_str(), a.size(), 1000, 133000000000000000ull, ta);
    imp_content_state_text(b.c_str(), b.size(), 1000, 133000000000000000ull, tb);
    imp_content_state_text(b.c_str(), b.size(), 1001, 133000000000000000ull, tc);
    imp_content_state_text(b.c_str(), b.size(), 1000, 133000000000000001ull, td);
    EXPECT_STREQ(ta, tb);
    EXPECT_STRNE(tb, tc);
    EXPECT_STRNE(tb, td);
    // An assertion, because the loop relies on it: strchr also finds the terminating zero of its
    // search string, so a text that ended early would otherwise pass as hexadecimal.
    ASSERT_EQ(strlen(ta), 36u);
    for (int i = 0; i < 36; i++) {
        SCOPED_TRACE(i);
        // The hyphens split the text into groups of 8, 4, 4, 4 and 12, that is 32 hexadecimal
        // digits and 4 hyphens. Only lower-case digits are accepted.
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(ta[i], '-');
        else
            EXPECT_TRUE(strchr("0123456789abcdef", ta[i]));
    }
    // An empty path hashes only the file's figures.
    imp_content_state_text(nullptr, 0, 0, 0, tc);
    EXPECT_EQ(strlen(tc), 36u);
}

}  // namespace
