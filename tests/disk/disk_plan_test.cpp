// Clip plans against the real export: the full and the fast plan of test
// clips list exactly the files `vxconv --cdng` writes (names, sizes, the
// timecode text where exiftool finds it, extras byte for byte); the fast way
// is refused for recordings that are not intact; plan.bin is reused only
// while it fits the clip, the build and its extras, and a damaged or planted
// one is never trusted.
#include <gtest/gtest.h>
#include <signal.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "core/clip/clip.h"
#include "core/container/lirvo/lirvo_chunk.h"
#include "disk/disk_threads.h"
#include "disk/plan.h"
#include "disk/plan_internal.h"
#include "platform/vx_thread.h"
#include "tests/disk/disk_plan_util.h"

using disktest::EnvGuard;
namespace dt = disktest;
using disktest::Clip;
using disktest::DEMO;
using disktest::PlanGuard;
using disktest::SMALL;

namespace {

// One line per DNG the converter writes ("name size"), in name order, and
// the folder it wrote into.
std::vector<std::string> export_dngs(const Clip &c, std::string *folder)
{
    const std::string out = c.dir.file("export");
    EXPECT_EQ(vxtest::run(vxtest::bin("vxconv") + " '" + c.path + "' -o '" + out + "' --cdng >/dev/null"), 0);
    *folder = out + "/" + std::string(c.path.substr(c.path.rfind('/') + 1, c.path.size() - c.path.rfind('/') - 7));
    std::vector<std::string> lines;
    for (const std::string &n : vxtest::names_in(*folder)) {
        if (n.size() < 4 || n.compare(n.size() - 4, 4, ".DNG") != 0)
            continue;
        struct stat st;
        stat((*folder + "/" + n).c_str(), &st);
        lines.push_back(n + " " + std::to_string((long long)st.st_size));
    }
    return lines;
}

std::vector<std::string> plan_dngs(const ClipPlan &p)
{
    std::vector<std::string> lines;
    for (i64 i = 0; i < p.slot_count; i++)
        lines.push_back(std::string(p.slots[i].name) + " " + std::to_string((long long)p.slots[i].size));
    return lines;
}

bool same_bytes(const std::string &a, const std::string &b)
{
    return vxtest::run("cmp -s '" + a + "' '" + b + "'") == 0;
}

// Runs plan_dump with extra environment; its stdout and stderr lines.
int dump(const std::string &env, const Clip &c, const std::string &mode, std::string *out, std::string *err)
{
    vxtest::TempDir t;
    const std::string e = t.file("err");
    out->clear();
    const int rc = vxtest::run(env + " " + vxtest::bin("plan_dump") + " '" + c.path + "' --cache '" +
                                   dt::u8(c.cache16) + "' " + mode + " 2>'" + e + "'",
                               out);
    *err = disktest::slurp(e);
    return rc;
}

int count_lines(const std::string &text, const std::string &start)
{
    int n = 0;
    size_t p = 0;
    while ((p = text.find(start, p)) != std::string::npos) {
        n++;
        p += start.size();
    }
    return n;
}


// Every file beside the DNGs of the exported folder is an extra of the
// plan under the same name, equal in bytes.
void expect_extras_exported(const ClipPlan &p, const std::string &folder)
{
    std::vector<std::string> others;
    for (const std::string &n : vxtest::names_in(folder))
        if (n.size() < 4 || strcasecmp(n.c_str() + n.size() - 4, ".DNG") != 0)
            others.push_back(n);
    std::vector<std::string> names;
    for (int i = 0; i < p.extra_count; i++) {
        char path[4096];
        ASSERT_EQ(plan_extra_path(&p, i, path, sizeof path), 0);
        names.push_back(p.extras[i].name);
        EXPECT_TRUE(same_bytes(path, folder + "/" + p.extras[i].name)) << p.extras[i].name;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, others);
}

std::string bin_path(const ClipPlan &p)
{
    return dt::u8(p.cache_dir) + "/plan.bin";
}

}  // namespace

// ---- the plan against the export ----

struct ExportCase {
    const char *name;
    std::string options;
};

class disk_plan_export : public ::testing::TestWithParam<ExportCase> {};

// Full and fast plan list the converter's DNGs in order with their sizes;
// their extras are the converter's files byte for byte; a slot's timecode
// flag is set exactly where exiftool finds the private timecode text.
TEST_P(disk_plan_export, PlansListTheExportedFiles)
{
    Clip c(GetParam().options);
    ASSERT_TRUE(c.made);
    std::string folder;
    const std::vector<std::string> want = export_dngs(c, &folder);
    ASSERT_FALSE(want.empty());

    PlanGuard full, fast;
    ASSERT_EQ(plan_get(c.path16.c_str(), c.cache16.c_str(), nullptr, &full.p), 0) << full.p.err;
    EXPECT_EQ(full.p.export_code, 0);
    EXPECT_EQ(full.p.fast, 0);
    ASSERT_EQ(plan_build_fast(c.path16.c_str(), c.cache16.c_str(), &fast.p), 0) << fast.p.err;
    EXPECT_EQ(fast.p.fast, 1);
    EXPECT_EQ(plan_dngs(full.p), want);
    EXPECT_EQ(plan_dngs(fast.p), want);
    EXPECT_EQ(plan_slots_differ(&fast.p, &full.p), 0);

    // Every file beside the DNGs is an extra of both plans, equal in bytes.
    for (const ClipPlan *p : {&full.p, &fast.p})
        expect_extras_exported(*p, folder);

    // The flag against the files themselves.
    std::string tags;
    ASSERT_EQ(vxtest::run("cd '" + folder + "' && exiftool -q -q -s -s -s -FileName -DNGPrivateData -T *.DNG", &tags),
              0);
    for (i64 i = 0; i < full.p.slot_count; i++) {
        const std::string name = full.p.slots[i].name;
        const size_t at = tags.find(name + "\t");
        ASSERT_NE(at, std::string::npos) << name;
        const std::string value = tags.substr(at + name.size() + 1, tags.find('\n', at) - at - name.size() - 1);
        EXPECT_EQ(full.p.slots[i].timecode, value != "-") << name << " " << value;
    }
}

INSTANTIATE_TEST_SUITE_P(
    clips, disk_plan_export,
    ::testing::Values(ExportCase{"demo", DEMO},
                      ExportCase{"repeats", std::string(SMALL) + " --dup 3,7 --drop 5"},
                      ExportCase{"no_timecode_text", std::string(SMALL) + " --header-field 4176:B:0 --drop 4"},
                      ExportCase{"full_hd", "--preset frames --frames 3 --size 1920x1080 --rows 120 --full-area"},
                      ExportCase{"tiny", "--preset frames --frames 6 --size 64x48 --rows 48 --full-area"}),
    [](const ::testing::TestParamInfo<ExportCase> &i) { return std::string(i.param.name); });

// A RAW-ZIP archive whose sidecars share names (one base name in two
// folders, and again in another case): the plan lists the names the
// converter writes, in archive order, each extra equal in bytes to its file.
TEST(disk_plan_export_zip, SharedSidecarNames)
{
    vxtest::TempDir dir;
    const std::vector<std::pair<std::string, std::string>> sidecars = {
        {"a/motion.jsonl", "{\"t\":1}\n"}, {"b/motion.jsonl", "{\"t\":2}\n"}, {"Motion.JSONL", "{\"t\":3}\n"}};
    std::string extras;
    for (size_t k = 0; k < sidecars.size(); k++) {
        const std::string file = dir.file("m" + std::to_string(k));
        ASSERT_TRUE(vxtest::write_file(file, sidecars[k].second.data(), sidecars[k].second.size()));
        extras += " --extra '" + sidecars[k].first + "=" + file + "'";
    }
    const std::string zip = dir.file("dup.zip");
    ASSERT_EQ(vxtest::run(vxtest::bin("mkrawzip") + " '" + zip + "' --frames 5 --size 32x24" + extras + " >/dev/null"),
              0);
    const std::string out = dir.file("export");
    ASSERT_EQ(vxtest::run(vxtest::bin("vxconv") + " '" + zip + "' -o '" + out + "' --cdng >/dev/null"), 0);

    PlanGuard full;
    ASSERT_EQ(plan_get(dt::u16(zip).c_str(), dt::u16(dir.file("cache")).c_str(), nullptr, &full.p), 0) << full.p.err;
    EXPECT_EQ(full.p.export_code, 0);
    std::vector<std::string> names;
    for (int i = 0; i < full.p.extra_count; i++)
        names.push_back(full.p.extras[i].name);
    EXPECT_EQ(names, (std::vector<std::string>{"motion.jsonl", "motion-2.jsonl", "Motion-3.JSONL"}));
    expect_extras_exported(full.p, out + "/dup.zip");
    for (size_t k = 0; k < names.size() && k < sidecars.size(); k++)
        EXPECT_EQ(disktest::slurp(out + "/dup.zip/" + names[k]), sidecars[k].second) << names[k];
}

// The fast way is taken only for intact recordings: the trailer with its
// finished flag, the end index, no damaged area.
TEST(disk_plan_fast, RefusedUnlessIntact)
{
    const struct {
        const char *name, *options;
        int rc;
    } cases[] = {
        {"intact", "", 0},
        {"no trailer", "--no-trailer", 1},
        {"trailer not finished", "--trailer-flags 1", 1},
        {"no end index", "--no-end-index", 1},
        {"damaged area", "--junk c20:13", 1},
        {"repeats", "--dup 4", 0},
        {"no slice CRCs", "--no-slice-crc", 0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        Clip c(std::string(SMALL) + " " + k.options);
        ASSERT_TRUE(c.made);
        PlanGuard p;
        EXPECT_EQ(plan_build_fast(c.path16.c_str(), c.cache16.c_str(), &p.p), k.rc) << p.p.err;
        EXPECT_EQ(p.p.slot_count > 0, k.rc == 0);
    }
}

// DNGDISK_FI_THREADS chooses the header threads; out of 1..16 it means one.
TEST(disk_plan_fast, HeaderThreads)
{
    EnvGuard env;
    env.unset("DNGDISK_FI_THREADS");
    const int cpus = vx_cpu_count();
    EXPECT_EQ(plan_header_threads(10), 1);
    EXPECT_EQ(plan_header_threads(600), std::min(cpus, 3));
    EXPECT_EQ(plan_header_threads(100000), std::min(cpus, 4));
    const struct {
        const char *value;
        int threads;
    } cases[] = {{"40", 1}, {"0", 1}, {"-3", 1}, {"16", 16}, {"17", 1}, {"3", 3}, {"x", 1}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.value);
        env.set("DNGDISK_FI_THREADS", k.value);
        EXPECT_EQ(plan_header_threads(100000), k.threads);
    }

    // One profile line per thread that ran; the plan is the same.
    Clip c(std::string(SMALL) + " --frames 40");
    ASSERT_TRUE(c.made);
    std::string out1, err1, out3, err3;
    EXPECT_EQ(dump("DNGDISK_PROF=1 DNGDISK_FI_THREADS=40", c, "--fast", &out1, &err1), 0);
    EXPECT_EQ(count_lines(err1, "[prof] frames "), 1) << err1;
    EXPECT_EQ(dump("DNGDISK_PROF=1 DNGDISK_FI_THREADS=3", c, "--fast", &out3, &err3), 0);
    EXPECT_EQ(count_lines(err3, "[prof] frames "), 3) << err3;
    EXPECT_EQ(count_lines(err3, "[prof] frames_info "), 1);
    EXPECT_EQ(out1.substr(out1.find('\n')), out3.substr(out3.find('\n')));
}

// ---- the cache ----

// plan.bin is read back without a dry run until the clip, the build or an
// extra changes.
TEST(disk_plan_cache, ReusedUntilSomethingChanges)
{
    Clip c(DEMO);
    ASSERT_TRUE(c.made);
    std::string out, err;
    ASSERT_EQ(dump("DNGDISK_PROF=1", c, "", &out, &err), 0);
    EXPECT_EQ(count_lines(err, "[prof] export pass"), 1);
    const std::string first = out;
    // The plan.bin of another program is not this test's (each build has its
    // own identity): the extras' paths come from the dump.
    std::vector<std::string> extras;
    for (size_t at = 0; (at = out.find("\"path\":\"", at)) != std::string::npos;) {
        at += 8;
        extras.push_back(out.substr(at, out.find('"', at) - at));
    }
    ASSERT_GT(extras.size(), 1u);
    const std::string extra0 = extras[0], extra1 = extras[1];

    const struct {
        const char *name;
        std::string change;  // shell command run before the second read
        const char *env;
        int built;
    } cases[] = {
        {"unchanged", "true", "", 0},
        {"clip touched", "touch -d '+1 hour' '" + c.path + "'", "", 1},
        {"unchanged again", "true", "", 0},
        {"another minimum bit depth", "true", "LIRVO_DNG_MIN_BITS=12", 1},
        {"back to the first build", "true", "", 1},
        {"extra deleted", "rm '" + extra0 + "'", "", 1},
        {"one byte appended to an extra", "printf x >> '" + extra1 + "'", "", 1},
        {"in place once more", "true", "", 0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(vxtest::run(k.change), 0);
        ASSERT_EQ(dump(std::string("DNGDISK_PROF=1 ") + k.env, c, "", &out, &err), 0);
        EXPECT_EQ(count_lines(err, "[prof] export pass"), k.built) << err;
        EXPECT_EQ(out.substr(out.find('\n')), first.substr(first.find('\n')));
    }
}

// A LIRVO_DNG_MIN_BITS that the DNG writer does not take (a blank or a sign
// around the number, text after it) leaves the DNGs as without it, and so
// the plans: a plan made with the number in force is stale then. Before,
// the cache took such a value for the number, and every DNG the disk built
// then missed its planned size.
TEST(disk_plan_cache, MinimumBitsTheWriterIgnoresCountAsNone)
{
    Clip c(SMALL);
    ASSERT_TRUE(c.made);
    const char *ignored[] = {"' 16'", "'16 '", "+16", "16x"};
    for (const char *form : ignored) {
        SCOPED_TRACE(form);
        vxtest::TempDir t;
        const std::string dump = vxtest::bin("dngdisk") + " --dump '" + c.path + "' '" + t.file("out") +
                                 "' --cache '" + t.file("cache") + "' 2>'" + t.file("err") + "'";
        std::string out;
        ASSERT_EQ(vxtest::run("LIRVO_DNG_MIN_BITS=16 " + dump, &out), 0) << dt::slurp(t.file("err"));
        EXPECT_NE(out.find("\"bad\":0,"), std::string::npos) << out;
        EXPECT_EQ(vxtest::run(std::string("LIRVO_DNG_MIN_BITS=") + form + " " + dump, &out), 0)
            << dt::slurp(t.file("err"));
        EXPECT_NE(out.find("\"bad\":0,"), std::string::npos) << out;
        // The DNGs as without the setting, in their planned sizes.
        const std::string plain = t.file("plain");
        ASSERT_EQ(vxtest::run(vxtest::bin("dngdisk") + " --dump '" + c.path + "' '" + plain + "' --cache '" +
                              t.file("cache0") + "' >/dev/null"),
                  0);
        for (const std::string &n : vxtest::names_in(plain + "/clip"))
            EXPECT_TRUE(vxtest::read_file(t.file("out/clip/" + n)) == vxtest::read_file(plain + "/clip/" + n)) << n;
    }
}

// Every path the file system tells apart has its own folder: names differ
// in case, and a '\\' inside a name is no separator. Before, the key folded
// case and took '\\' for '/', so a.lirvo and A.lirvo shared one folder.
// plan.bin holds its fields at their offsets.
TEST(disk_plan_cache, FolderKeyAndFileLayout)
{
    PlanGuard a, b;
    char16_t bin[PLAN_FILE_UNITS];
    ASSERT_EQ(plan_paths(u"/a/Clip.lirvo", u"/c", &a.p, bin), 0);
    EXPECT_EQ(dt::u8(bin), dt::u8(a.p.cache_dir) + "/plan.bin");
    // FNV-1a with the disk's start value over the units as they are, the
    // separator counted as '\\'.
    u64 h = 0x14650fb0739d0383ull;
    for (char16_t ch : std::u16string(u"\\a\\Clip.lirvo"))
        h = (h ^ ch) * 0x100000001b3ull;
    char key[20];
    snprintf(key, sizeof key, "%016llx", (unsigned long long)h);
    EXPECT_EQ(dt::u8(a.p.cache_dir), std::string("/c/") + key);
    const char16_t *apart[] = {u"/a/clip.lirvo", u"/A/CLIP.LIRVO", u"/a/CLIP.lirvo", u"\\a\\Clip.lirvo",
                               u"/a\\Clip.lirvo"};
    for (const char16_t *other : apart) {
        SCOPED_TRACE(dt::u8(other));
        ASSERT_EQ(plan_paths(other, u"/c", &b.p, nullptr), 0);
        EXPECT_NE(dt::u8(b.p.cache_dir), dt::u8(a.p.cache_dir));
    }
    ASSERT_EQ(plan_paths(u"/a/Clip.lirvo", u"/c", &b.p, nullptr), 0);
    EXPECT_EQ(dt::u8(b.p.cache_dir), dt::u8(a.p.cache_dir));
    ASSERT_EQ(plan_paths(u"/a/b.lirvo", std::u16string(590, u'x').c_str(), &a.p, bin), -1);
    EXPECT_EQ(a.p.cache_dir[0], 0);

    Clip c(std::string(SMALL) + " --drop 3");
    ASSERT_TRUE(c.made);
    PlanGuard p;
    ASSERT_EQ(plan_get(c.path16.c_str(), c.cache16.c_str(), nullptr, &p.p), 0);
    std::string hex;
    ASSERT_EQ(vxtest::run("xxd -l 64 '" + bin_path(p.p) + "' | head -4", &hex), 0);
    // "VPLN", version 3, then 12 slots (offset 24), 11 frames (32), 0 extras (36).
    EXPECT_NE(hex.find("00000000: 5650 4c4e 0300 0000"), std::string::npos) << hex;
    EXPECT_NE(hex.find("00000010: "), std::string::npos);
    const std::vector<uint8_t> raw = vxtest::read_file(bin_path(p.p));
    ASSERT_EQ(raw.size(), 56u + 112u * 12 + 4u * 11);
    EXPECT_EQ(vx_le64(&raw[24]), 12u);
    EXPECT_EQ(vx_le32(&raw[32]), 11u);
    EXPECT_EQ(vx_le32(&raw[36]), 0u);
    EXPECT_EQ(vx_le32(&raw[44]), 0u);
    EXPECT_EQ(vx_le64(&raw[48]), plan_build_identity());
}

// A damaged or planted plan.bin is ignored and built again: wrong sizes,
// huge counts, names that are not plain file names, frame numbers outside
// the clip.
TEST(disk_plan_cache, DamagedFileNeverTrusted)
{
    Clip c(DEMO);
    ASSERT_TRUE(c.made);
    PlanGuard good;
    ASSERT_EQ(plan_get(c.path16.c_str(), c.cache16.c_str(), nullptr, &good.p), 0);
    const std::string bin = bin_path(good.p);
    const std::vector<uint8_t> orig = vxtest::read_file(bin);
    const size_t slots = (size_t)good.p.slot_count, frames = (size_t)good.p.frame_count;
    const size_t map_at = 56 + 112 * slots, extra_at = map_at + 4 * frames;
    ASSERT_GT(good.p.extra_count, 0);
    ASSERT_EQ(orig.size(), extra_at + 168 * (size_t)good.p.extra_count);

    struct Case {
        const char *name;
        std::function<void(std::vector<uint8_t> &)> edit;
    };
    const Case cases[] = {
        {"short", [](std::vector<uint8_t> &b) { b.resize(b.size() - 1); }},
        {"one byte more", [](std::vector<uint8_t> &b) { b.push_back(0); }},
        {"header only", [](std::vector<uint8_t> &b) { b.resize(56); }},
        {"slot count 2^31-1", [](std::vector<uint8_t> &b) { vx_put_le64(&b[24], 0x7FFFFFFF); }},
        {"frame count 2^31-1", [](std::vector<uint8_t> &b) { vx_put_le32(&b[32], 0x7FFFFFFF); }},
        {"extra count 2^31-1", [](std::vector<uint8_t> &b) { vx_put_le32(&b[36], 0x7FFFFFFF); }},
        {"negative slot count", [](std::vector<uint8_t> &b) { vx_put_le64(&b[24], (u64)-1); }},
        {"wrong magic", [](std::vector<uint8_t> &b) { b[0] = 'X'; }},
        {"version 2", [](std::vector<uint8_t> &b) { b[4] = 2; }},
        {"another build", [](std::vector<uint8_t> &b) { b[48] ^= 1; }},
        {"another clip size", [](std::vector<uint8_t> &b) { b[8] ^= 1; }},
        {"slot name without NUL", [](std::vector<uint8_t> &b) { memset(&b[56], 'A', 96); }},
        {"slot name ../x", [](std::vector<uint8_t> &b) { memcpy(&b[56 + 112], "../x", 5); }},
        {"slot name a/b", [](std::vector<uint8_t> &b) { memcpy(&b[56], "a/b", 4); }},
        {"slot name ..", [](std::vector<uint8_t> &b) { memcpy(&b[56], "..", 3); }},
        {"empty slot name", [](std::vector<uint8_t> &b) { b[56] = 0; }},
        {"slot frame outside the clip",
         [frames](std::vector<uint8_t> &b) { vx_put_le32(&b[56 + 104], (u32)frames); }},
        {"negative slot frame", [](std::vector<uint8_t> &b) { vx_put_le32(&b[56 + 104], (u32)-1); }},
        {"frame map entry out of range",
         [map_at, frames](std::vector<uint8_t> &b) { vx_put_le32(&b[map_at + 4], (u32)frames); }},
        {"frame map entry -2", [map_at](std::vector<uint8_t> &b) { vx_put_le32(&b[map_at], (u32)-2); }},
        {"extra name ../../etc/passwd",
         [extra_at](std::vector<uint8_t> &b) {
             memset(&b[extra_at], 0, 160);
             memcpy(&b[extra_at], "../../etc/passwd", 16);
         }},
        {"extra name with a back-slash", [extra_at](std::vector<uint8_t> &b) { b[extra_at + 1] = '\\'; }},
        {"extra name without NUL", [extra_at](std::vector<uint8_t> &b) { memset(&b[extra_at], 'x', 160); }},
    };
    ClipIdentity id;
    ASSERT_EQ(clip_identity(c.path16.c_str(), &id), 0);
    const std::u16string bin16 = dt::u16(bin);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<uint8_t> b = orig;
        k.edit(b);
        ASSERT_TRUE(vxtest::write_file(bin, b));
        PlanGuard p;
        EXPECT_EQ(plan_read(bin16.c_str(), &id, &p.p), -1);
        EXPECT_EQ(p.p.slots, nullptr);
        EXPECT_EQ(plan_load_cached(c.path16.c_str(), c.cache16.c_str(), &p.p), -1);
        // plan_get builds again and writes a good file.
        ASSERT_EQ(plan_get(c.path16.c_str(), c.cache16.c_str(), nullptr, &p.p), 0) << p.p.err;
        EXPECT_EQ(plan_slots_differ(&p.p, &good.p), 0);
        EXPECT_EQ(vxtest::read_file(bin), orig);
    }
    // A planted symbolic link is not followed.
    ASSERT_EQ(unlink(bin.c_str()), 0);
    ASSERT_EQ(symlink(c.path.c_str(), bin.c_str()), 0);
    PlanGuard p;
    EXPECT_EQ(plan_read(bin16.c_str(), &id, &p.p), -1);
}

// plan_write goes through "<path>.tmp": a failure leaves the old file and
// no temporary file.
TEST(disk_plan_cache, WriteReplacesWhole)
{
    Clip c(SMALL);
    ASSERT_TRUE(c.made);
    PlanGuard p;
    ASSERT_EQ(plan_get(c.path16.c_str(), c.cache16.c_str(), nullptr, &p.p), 0);
    const std::string bin = bin_path(p.p);
    const std::vector<uint8_t> before = vxtest::read_file(bin);
    ClipIdentity id;
    ASSERT_EQ(clip_identity(c.path16.c_str(), &id), 0);
    // A directory in the way of the temporary file.
    ASSERT_EQ(mkdir((bin + ".tmp").c_str(), 0700), 0);
    EXPECT_EQ(plan_write(dt::u16(bin).c_str(), &id, &p.p), -1);
    EXPECT_EQ(vxtest::read_file(bin), before);
    ASSERT_EQ(rmdir((bin + ".tmp").c_str()), 0);
    EXPECT_EQ(plan_write(dt::u16(bin).c_str(), &id, &p.p), 0);
    EXPECT_EQ(vxtest::read_file(bin), before);
    EXPECT_FALSE(disktest::exists(bin + ".tmp"));
}

// ---- results and texts ----

// A clip that does not export is a plan with the export's code and text;
// missing clips, cache folders that cannot be made and names that do not fit
// their fields fail.
TEST(disk_plan_get, ResultsAndTexts)
{
    Clip bad("--preset frames --frames 3 --size 64x48 --rows 48 --full-area --flip-slice 0 --flip-slice 1 "
             "--flip-slice 2");
    ASSERT_TRUE(bad.made);
    PlanGuard p;
    EXPECT_EQ(plan_get(bad.path16.c_str(), bad.cache16.c_str(), nullptr, &p.p), 0);
    EXPECT_EQ(p.p.export_code, -5);
    EXPECT_STREQ(p.p.err, "no whole frame");
    EXPECT_EQ(p.p.slot_count, 0);
    // ... and is cached as such.
    PlanGuard q;
    EXPECT_EQ(plan_load_cached(bad.path16.c_str(), bad.cache16.c_str(), &q.p), 0);
    EXPECT_EQ(q.p.export_code, -5);

    Clip good(SMALL);
    ASSERT_TRUE(good.made);
    const std::string file = good.dir.file("file");
    ASSERT_TRUE(vxtest::write_file(file, "x", 1));
    // A reel name that makes the DNG names longer than their field.
    std::string reel = "--header-field 4105:100B:65";
    for (int i = 1; i < 100; i++)
        reel += ",65";
    Clip long_names(std::string(SMALL) + " " + reel);
    ASSERT_TRUE(long_names.made);
    const struct {
        const char *name;
        std::u16string clip, cache;
        int rc;
        const char *err;
    } cases[] = {
        {"missing clip", dt::u16(good.dir.file("none.lirvo")), good.cache16, -1, "the clip is not there"},
        {"a folder as the clip", dt::u16(good.dir.path()), good.cache16, -1, "the clip is not there"},
        {"cache under a file", good.path16, dt::u16(file + "/cache"), -1, "cannot create the cache folder"},
        {"names too long", long_names.path16, long_names.cache16, -1,
         "plan: file name too long (AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
         "AAAAAAAAAAAAAAAAAAAAA-00000000.DNG)"},
        {"not a clip", dt::u16(file), good.cache16, -1, nullptr},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        PlanGuard r;
        EXPECT_EQ(plan_get(k.clip.c_str(), k.cache.c_str(), nullptr, &r.p), k.rc);
        if (k.err)
            EXPECT_STREQ(r.p.err, k.err);
        else
            EXPECT_NE(r.p.err[0], 0);
        EXPECT_EQ(r.p.slots, nullptr);
    }
    // A fast plan never leaves plan.bin behind.
    PlanGuard f;
    ASSERT_EQ(plan_build_fast(good.path16.c_str(), good.cache16.c_str(), &f.p), 0);
    EXPECT_FALSE(disktest::exists(bin_path(f.p)));
    // A cancelled dry run fails.
    int cancel = 1;
    PlanGuard x;
    EXPECT_EQ(plan_get(good.path16.c_str(), good.cache16.c_str(), &cancel, &x.p), -1);
    EXPECT_STREQ(x.p.err, "cancelled");
}

TEST(disk_plan_names, ClipNameAndExtraPath)
{
    const struct {
        const char16_t *path;
        const char *name;
    } cases[] = {
        {u"/a/b/Clip.lirvo", "Clip"},   {u"/a/b/Clip.LIRVO", "Clip"}, {u"C:\\x\\take.Lirvo", "take"},
        {u"x.lirvo", "x"},              {u".lirvo", ".lirvo"},        {u"/a/noext", "noext"},
        {u"/a/b.lirvo.lirvo", "b.lirvo"}, {u"/a/\u00dcn\u00ef.lirvo", "\xc3\x9cn\xc3\xaf"},
        {u"/a/", ""},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        char out[64];
        plan_clip_name(k.path, out, sizeof out);
        EXPECT_STREQ(out, k.name);
    }
    // A cut keeps whole characters.
    char small[4];
    plan_clip_name(u"/a/\u00dc\u00dc.lirvo", small, sizeof small);
    EXPECT_STREQ(small, "\xc3\x9c");

    PlanGuard p;
    ASSERT_EQ(plan_paths(u"/a/c.lirvo", u"/cache", &p.p, nullptr), 0);
    PlanExtra e[1];
    memset(e, 0, sizeof e);
    strcpy(e[0].name, "c.wav");
    p.p.extras = e;
    p.p.extra_count = 1;
    char out[256];
    EXPECT_EQ(plan_extra_path(&p.p, 0, out, sizeof out), 0);
    EXPECT_EQ(std::string(out), dt::u8(p.p.cache_dir) + "/c.wav");
    EXPECT_EQ(plan_extra_path(&p.p, 1, out, sizeof out), -1);
    EXPECT_EQ(plan_extra_path(&p.p, -1, out, sizeof out), -1);
    EXPECT_EQ(plan_extra_path(&p.p, 0, out, 10), -1);
    EXPECT_STREQ(out, "");
    strcpy(e[0].name, "../c.wav");
    EXPECT_EQ(plan_extra_path(&p.p, 0, out, sizeof out), -1);
    p.p.extras = nullptr;
    p.p.extra_count = 0;
}

// The core count is per thread; it sizes the core's pool of a clip opened
// on that thread. Unset, it is the processors the process may run on.
TEST(disk_plan_threads, CoresPerThread)
{
    const int cpus = vx_cpu_count();
    const int pool = clip_pool_threads();
    EXPECT_EQ(disk_thread_cores(), cpus);
    disk_set_thread_cores(3);
    EXPECT_EQ(disk_thread_cores(), 3);
    int other = 0;
    std::thread([&] { other = disk_thread_cores(); }).join();
    EXPECT_EQ(other, cpus);
    disk_pool_threads_begin();
    EXPECT_EQ(clip_pool_threads(), 2);
    disk_pool_threads_end();
    EXPECT_EQ(clip_pool_threads(), pool);
    disk_set_thread_cores(1);
    disk_pool_threads_begin();
    EXPECT_EQ(clip_pool_threads(), pool);  // not positive: the core's default
    disk_pool_threads_end();
    disk_set_thread_cores(-2);
    EXPECT_EQ(disk_thread_cores(), cpus);
    disk_set_thread_cores(0);
}

// A cache folder this user may not write into fails the plan with its own
// text; it never turns into a clip that does not export.
TEST(disk_plan_get, CacheFolderNotWritable)
{
    Clip c(DEMO);
    ASSERT_TRUE(c.made);
    chmod(c.dir.path().c_str(), 0755);
    chmod(c.path.c_str(), 0644);
    const std::string cache = dt::u8(c.cache16);
    ASSERT_EQ(mkdir(cache.c_str(), 0555), 0);
    // The clip's own folder, made earlier by someone else.
    PlanGuard p;
    ASSERT_EQ(plan_paths(c.path16.c_str(), c.cache16.c_str(), &p.p, nullptr), 0);
    const std::string key_dir = dt::u8(p.p.cache_dir);
    ASSERT_EQ(mkdir(key_dir.c_str(), 0555), 0);
    chmod(cache.c_str(), 0555);
    const int rc = disktest::run_as_nobody([&] {
        PlanGuard q, f;
        const int got = plan_get(c.path16.c_str(), c.cache16.c_str(), nullptr, &q.p);
        const int fast = plan_build_fast(c.path16.c_str(), c.cache16.c_str(), &f.p);
        return got == -1 && !strcmp(q.p.err, "cannot create the cache folder") && fast == -1 &&
                       !strcmp(f.p.err, "cannot create the cache folder")
                   ? 0
                   : 1;
    });
    chmod(cache.c_str(), 0755);
    ASSERT_GE(rc, 0) << "could not run the plan as an unprivileged user";
    EXPECT_EQ(rc, 0);
}

// A cache folder that takes no more bytes (a file-size limit here) fails the
// plan with the write's text: the clip is not planned as one that does not
// export, nothing is cached, and the next plan with room is whole.
TEST(disk_plan_get, CacheFolderFull)
{
    Clip c(DEMO);
    ASSERT_TRUE(c.made);
    const struct {
        const char *name;
        bool fast;
    } cases[] = {{"full plan", false}, {"fast plan", true}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(SIGXFSZ, SIG_IGN);
            const struct rlimit rl = {65536, 65536};  // room for plan.bin, not the sound
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
                _exit(9);
            PlanGuard q;
            const int got = k.fast ? plan_build_fast(c.path16.c_str(), c.cache16.c_str(), &q.p)
                                   : plan_get(c.path16.c_str(), c.cache16.c_str(), nullptr, &q.p);
            if (got != -1)
                _exit(2);
            if (strcmp(q.p.err, "writing A001.wav") != 0)
                _exit(3);
            _exit(q.p.slots == nullptr ? 0 : 4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        PlanGuard cached;
        EXPECT_EQ(plan_load_cached(c.path16.c_str(), c.cache16.c_str(), &cached.p), -1);
    }
    PlanGuard p;
    ASSERT_EQ(plan_get(c.path16.c_str(), c.cache16.c_str(), nullptr, &p.p), 0) << p.p.err;
    EXPECT_EQ(p.p.export_code, 0);
    EXPECT_EQ(p.p.slot_count, 48);
    EXPECT_EQ(p.p.extra_count, 4);
}

// A frame head may claim 65535x65535 in a clip of kilobytes: the plan takes
// that frame for a bad one, as a frame that cannot be decoded, and plans
// every slot of the clip. The plan runs with 1 GiB of address space to
// spare: a plan whose export sized a frame by the claim (8 GiB) ran out of
// memory and left the clip unplanned, as one that does not export.
TEST(disk_plan_get, FrameNoFileOfItsSizeCouldHold)
{
    struct Row {
        const char *name;
        int big; // the frame claiming 65535x65535
        const char *result;
    };
    const Row rows[] = {
        {"frame 2 of 12", 2, "rc 0, export 0, slots 12, frames 12"},
        {"the first frame", 0, "rc 0, export 0, slots 12, frames 12"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Clip c(SMALL);
        ASSERT_TRUE(c.made);
        // The frame's head, found by walking the chunks from the start: its
        // 3 slices of 16 rows become 3 of 21845 rows, its CRC is kept right.
        std::vector<u8> file = vxtest::read_file(c.path);
        int seen = 0;
        bool done = false;
        for (size_t at = 0; at + 64 <= file.size() && !done;) {
            u8 *chunk = file.data() + at;
            const u32 stride = vx_le32(chunk + 4), length = vx_le32(chunk + 8);
            if (stride == 0 || length > file.size() - at)
                break;
            if (!memcmp(chunk, "VXRF", 4) && seen++ == row.big) {
                vx_put_le16(chunk + 44, 65535);
                vx_put_le16(chunk + 46, 65535);
                vx_put_le16(chunk + 62, 21845);
                vx_put_le32(chunk + 12, lirvo_chunk_bytes_crc(chunk, length));
                done = true;
            }
            at += stride;
        }
        ASSERT_TRUE(done);
        ASSERT_TRUE(vxtest::write_file(c.path, file));
        const std::string got = vxtest::in_bounded_child([&c]() {
            PlanGuard p;
            const int rc = plan_get(c.path16.c_str(), c.cache16.c_str(), nullptr, &p.p);
            std::string out = "rc " + std::to_string(rc) + ", export " +
                              std::to_string(p.p.export_code) + ", slots " +
                              std::to_string(p.p.slot_count) + ", frames " +
                              std::to_string(p.p.frame_count);
            if (rc != 0)
                out += ": " + std::string(p.p.err);
            return out;
        });
        EXPECT_EQ(got, row.result);
    }
}
