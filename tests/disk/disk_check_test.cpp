// The dngdisk command line: its parsing and exit codes, --add-folder, and
// the self-tests --check (the real export captured against the disk's
// files) and --fastcheck (fast and checked plans against a full plan).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "disk/disk_check.h"
#include "disk/plan.h"
#include "tests/disk/disk_plan_util.h"
#include "tests/support/no_threads.h"

namespace dt = disktest;
using disktest::Clip;
using disktest::PlanGuard;
using disktest::SMALL;

namespace {

struct Result {
    int code;
    std::string out, err;
};

// Runs dngdisk with the arguments (already quoted) in a fresh folder.
Result dngdisk(const std::string &args)
{
    vxtest::TempDir t;
    Result r;
    r.code = vxtest::run(vxtest::bin("dngdisk") + " " + args + " 2>'" + t.file("err") + "'", &r.out);
    r.err = dt::slurp(t.file("err"));
    return r;
}

std::string sh_quote(const std::string &s)
{
    return "'" + s + "'";
}

// 0 when every line of text is one JSON object and the jq test holds for
// the last of them.
int jq(const std::string &text, const std::string &test)
{
    vxtest::TempDir t;
    vxtest::write_file(t.file("lines"), text.data(), text.size());
    return vxtest::run("jq -s -e 'length > 0 and all(.[]; type == \"object\") and (.[-1] | " + test + ")' " +
                       sh_quote(t.file("lines")) + " >/dev/null");
}

// The value of an integer key in the converter's final JSON line.
long long export_value(const std::string &out, const std::string &key)
{
    const std::string last = out.substr(out.rfind("{\"ev\":\"done\""));
    const size_t at = last.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : atoll(last.c_str() + at + key.size() + 3);
}

struct CheckCase {
    const char *name;
    std::string options;
};

class disk_check_clips : public ::testing::TestWithParam<CheckCase> {};

// Every file of the real export is a disk file of the same name, size and
// SHA-256, with the export report's counts.
TEST_P(disk_check_clips, SameAsTheExport)
{
    Clip c(GetParam().options);
    ASSERT_TRUE(c.made);
    std::string conv;
    ASSERT_EQ(vxtest::run(vxtest::bin("vxconv") + " " + sh_quote(c.path) + " -o " + sh_quote(c.dir.file("V")) + " --cdng", &conv), 0);
    const Result r = dngdisk("--check " + sh_quote(c.path) + " --cache " + sh_quote(c.dir.file("C")));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(jq(r.out, ".ev==\"check\" and .differ==0 and .files==.exportFiles and .files > 0"), 0) << r.out;
    const std::string counts = ".badFrames==" + std::to_string(export_value(conv, "badFrames")) +
                               " and .repeats==" + std::to_string(export_value(conv, "repeats")) +
                               " and .partial==" + std::to_string(export_value(conv, "partialFrames"));
    EXPECT_EQ(jq(r.out, counts), 0) << r.out << counts;
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    clips, disk_check_clips,
    ::testing::Values(CheckCase{"demo", disktest::DEMO},
                      CheckCase{"flipped_slices", std::string(SMALL) + " --flip-slice 3 --flip-slice 9"},
                      CheckCase{"repeats", std::string(SMALL) + " --dup 4,7 --drop 9"}),
    [](const ::testing::TestParamInfo<CheckCase> &i) { return std::string(i.param.name); });

// Runs disk_check in this process, capturing both streams.
int check_here(const Clip &c, const std::u16string &cache, std::string *out, std::string *err)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int rc = disk_check(c.path16.c_str(), cache.c_str());
    *out = ::testing::internal::GetCapturedStdout();
    *err = ::testing::internal::GetCapturedStderr();
    return rc;
}

// A cached plan that lists one extra less than the export writes (valid
// otherwise) is a difference of the file count.
TEST(disk_check, OneExtraLessIsADifference)
{
    Clip c(disktest::DEMO);
    ASSERT_TRUE(c.made);
    PlanGuard g;
    ASSERT_EQ(plan_get(c.path16.c_str(), c.cache16.c_str(), nullptr, &g.p), 0) << g.p.err;
    ASSERT_GE(g.p.extra_count, 3);
    const long long files = g.p.slot_count + g.p.extra_count;
    g.p.extra_count--;
    char16_t bin[PLAN_FILE_UNITS];
    ClipPlan paths;
    ASSERT_EQ(plan_paths(c.path16.c_str(), c.cache16.c_str(), &paths, bin), 0);
    ClipIdentity id;
    ASSERT_EQ(clip_identity(c.path16.c_str(), &id), 0);
    ASSERT_EQ(plan_write(bin, &id, &g.p), 0);
    g.p.extra_count++;

    std::string out, err;
    EXPECT_EQ(check_here(c, c.cache16, &out, &err), 3);
    EXPECT_NE(err.find("file count: export " + std::to_string(files) + ", disk " + std::to_string(files - 1) + "\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(jq(out, ".differ==1 and .files==" + std::to_string(files - 1) +
                          " and .exportFiles==" + std::to_string(files)),
              0)
        << out;
}

// A capture buffer that cannot grow: the reader still drains the pipe (the
// export never blocks), and every file counts as a difference.
TEST(disk_check, CaptureThatCannotGrowDiffers)
{
    Clip c(SMALL);
    ASSERT_TRUE(c.made);
    disk_check_set_capture_limit(1);
    std::string out, err;
    const int rc = check_here(c, c.cache16, &out, &err);
    disk_check_set_capture_limit(0);
    EXPECT_EQ(rc, 3);
    EXPECT_EQ(jq(out, ".differ==12 and .files==12 and .exportFiles==12"), 0) << out;
    EXPECT_NE(err.find("differs: A001-00000000.DNG ("), std::string::npos) << err;
    // Ten lines at most.
    size_t lines = 0;
    for (size_t at = 0; (at = err.find("differs:", at)) != std::string::npos; at++)
        lines++;
    EXPECT_EQ(lines, 10u);
    // Nothing stays behind: the same check runs clean right after.
    EXPECT_EQ(check_here(c, c.cache16, &out, &err), 0) << err;
}

// Clips that cannot be checked, and one that fails on both sides alike.
TEST(disk_check, ExitCodes)
{
    Clip good(SMALL);
    Clip none("--preset frames --frames 3 --size 64x48 --rows 48 --full-area --flip-slice 0 --flip-slice 1 "
              "--flip-slice 2");
    ASSERT_TRUE(good.made && none.made);
    const std::string file = good.dir.file("file");
    ASSERT_TRUE(vxtest::write_file(file, "not a clip", 10));
    const struct {
        const char *name;
        std::string args;
        int code;
        const char *err;
        const char *out;  // jq test of the JSON line, or null: no stdout
    } cases[] = {
        {"does not export on both sides", "--check " + sh_quote(none.path) + " --cache " + sh_quote(none.dir.file("C")), 0, "",
         ".ev==\"check\" and .exportCode==-5 and .planCode==-5 and .same==1"},
        {"missing clip", "--check " + sh_quote(good.dir.file("no.lirvo")), 1, "cannot open the clip\n", nullptr},
        {"not a clip", "--check " + sh_quote(file), 1, "clip: ", nullptr},
        {"cache folder under a file", "--check " + sh_quote(good.path) + " --cache " + sh_quote(file + "/c"), 1,
         "plan: cannot create the cache folder\n", nullptr},
        {"fastcheck of a missing clip", "--fastcheck " + sh_quote(good.dir.file("no.lirvo")), 1, "fast: ", nullptr},
        {"fastcheck with the cache under a file", "--fastcheck " + sh_quote(good.path) + " --cache " + sh_quote(file + "/c"), 1,
         "fast: cannot create the cache folder\n", nullptr},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        const Result r = dngdisk(k.args);
        EXPECT_EQ(r.code, k.code) << r.err;
        EXPECT_EQ(r.err.rfind(k.err, 0), 0u) << r.err;
        if (k.out)
            EXPECT_EQ(jq(r.out, k.out), 0) << r.out;
        else
            EXPECT_EQ(r.out, "");
    }
}

// A check whose export files cannot get their capturing reader ends with an
// exit code of its own instead of ending the program. It runs in a child on
// a thread of its own, so that nothing above it catches what it may throw,
// as in dngdisk.
TEST(disk_check, NoCaptureThread)
{
    Clip c(SMALL);
    ASSERT_TRUE(c.made);
    struct Job {
        const Clip *clip;
        int rc;
    } job = {&c, -1};
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = open("/dev/null", O_WRONLY);
        dup2(fd, 1);
        dup2(fd, 2);
        pthread_t t;
        auto run = [](void *arg) -> void * {
            Job *j = (Job *)arg;
            NoThreads none;
            j->rc = disk_check(j->clip->path16.c_str(), j->clip->cache16.c_str());
            return nullptr;
        };
        if (pthread_create(&t, nullptr, run, &job) != 0 || pthread_join(t, nullptr) != 0)
            _exit(100);
        _exit(job.rc);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 4);
}

struct FastCase {
    const char *name;
    std::string options;
    const char *test;
};

class disk_fastcheck_clips : public ::testing::TestWithParam<FastCase> {};

// The fast and the checked plan against the full plan, which is cached
// apart in <cache>/full.
TEST_P(disk_fastcheck_clips, AgainstTheFullPlan)
{
    Clip c(GetParam().options);
    ASSERT_TRUE(c.made);
    const std::string cache = c.dir.file("C");
    const Result r = dngdisk("--fastcheck " + sh_quote(c.path) + " --cache " + sh_quote(cache));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(jq(r.out, std::string(".ev==\"fastcheck\" and ") + GetParam().test), 0) << r.out;
    // The full plan's own cache folder, with its plan.bin.
    const std::string key = vxtest::run("ls " + sh_quote(cache + "/full") + " | grep -q '^[0-9a-f]\\{16\\}$'") == 0 ? "" : "x";
    EXPECT_EQ(key, "");
    EXPECT_EQ(vxtest::run("test -f " + sh_quote(cache) + "/full/*/plan.bin"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    clips, disk_fastcheck_clips,
    ::testing::Values(
        FastCase{"intact", disktest::DEMO,
                 ".suspect==0 and .fastDiffer==0 and .verifiedDiffer==0 and .donorsDiffer==0 and .extrasSame==1 and "
                 ".extras==4 and .slots==.fullSlots"},
        FastCase{"damaged", std::string(SMALL) + " --junk 5000:100",
                 ".suspect==1 and .slots==0 and .fastDiffer==-1 and .verifiedDiffer==-1 and .donorsDiffer==-1 and "
                 ".extrasSame==0"},
        FastCase{"bad_slices", std::string(SMALL) + " --flip-slice 3 --flip-slice 9",
                 ".suspect==0 and .verifiedDiffer==0 and .donorsDiffer==0 and .badFrames==2 and .extrasSame==1"}),
    [](const ::testing::TestParamInfo<FastCase> &i) { return std::string(i.param.name); });

// Extras compared by content, and the slot lines of a differing plan.
TEST(disk_fastcheck, ExtrasAndSlotDiffs)
{
    Clip c(disktest::DEMO);
    ASSERT_TRUE(c.made);
    PlanGuard a, b;
    ASSERT_EQ(plan_get(c.path16.c_str(), c.cache16.c_str(), nullptr, &a.p), 0) << a.p.err;
    const std::u16string other = dt::u16(c.dir.file("other"));
    ASSERT_EQ(plan_get(c.path16.c_str(), other.c_str(), nullptr, &b.p), 0) << b.p.err;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(plan_extras_same(&a.p, &b.p), 1);
    // One byte changed in the other plan's second extra.
    char path[1200];
    ASSERT_EQ(plan_extra_path(&b.p, 1, path, sizeof path), 0);
    ASSERT_EQ(vxtest::run(std::string("printf 'Z' | dd of='") + path + "' bs=1 seek=3 conv=notrunc 2>/dev/null"), 0);
    EXPECT_EQ(plan_extras_same(&a.p, &b.p), 0);
    ASSERT_EQ(unlink(path), 0);
    EXPECT_EQ(plan_extras_same(&a.p, &b.p), 0);
    b.p.extra_count--;
    EXPECT_EQ(plan_extras_same(&a.p, &b.p), 0);
    b.p.extra_count++;
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string("extra ") + b.p.extras[1].name + " differs\nextra " + b.p.extras[1].name +
                       " differs\n");

    // Seven slots differ: five lines; different counts: the first slot only.
    for (int k = 0; k < 7; k++)
        b.p.slots[k * 3].size++;
    ::testing::internal::CaptureStderr();
    plan_print_slot_diffs("fast", &b.p, &a.p);
    b.p.slot_count--;
    plan_print_slot_diffs("verified", &b.p, &a.p);
    b.p.slot_count++;
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 6) << err;
    const std::string first = std::string("fast slot 0: ") + a.p.slots[0].name + " " +
                              std::to_string(a.p.slots[0].size + 1) + " fr " + std::to_string(a.p.slots[0].frame) +
                              " mk " + std::to_string(a.p.slots[0].timecode) + ", full " + a.p.slots[0].name + " " +
                              std::to_string(a.p.slots[0].size) + " fr ";
    EXPECT_EQ(err.rfind(first, 0), 0u) << err;
    EXPECT_NE(err.find("fast slot 12: "), std::string::npos) << err;
    EXPECT_EQ(err.find("fast slot 15: "), std::string::npos) << err;
    EXPECT_NE(err.find("\nverified slot 0: "), std::string::npos) << err;
}

// The parser: usage, unknown arguments, missing values, the folder limit,
// non-UTF-8 arguments, the modes not in this build.
TEST(disk_cmdline, ArgumentsAndExitCodes)
{
    std::string folders33;
    for (int i = 0; i < 33; i++)
        folders33 += " --folder /tmp";
    const struct {
        const char *name;
        std::string args;
        int code;
        std::string err;
    } cases[] = {
        {"no arguments", "", 1,
         "dngdisk --run [--config-dir DIR] [--log FILE]            the disk for the tray icon (exit code "
         "DNGDISK_EXIT_*)\ndngdisk --stop                                            unmount the running disk\n"
         "dngdisk --mount X [--config FILE] [--folder DIR ...] [--cache DIR] [--threads N]\n"
         "dngdisk --dump clip.lirvo OUTDIR [--cache DIR]\n"},
        {"no mode", "--cache /tmp/x --threads 2", 1, "dngdisk --run "},
        {"--check without its clip", "--check", 1, "unknown argument --check\n"},
        {"--fastcheck without its clip", "--cache /tmp/x --fastcheck", 1, "unknown argument --fastcheck\n"},
        {"33 folders", "--mount E" + folders33, 1, "unknown argument --folder\n"},
        {"--dump with one value", "--dump a", 1, "unknown argument --dump\n"},
        {"an argument of no option", "--mount E stray", 1, "unknown argument stray\n"},
        {"not UTF-8", "--check $'a\\xff\\xfeb'", 1, "unknown argument a\xEF\xBF\xBD\xEF\xBF\xBD" "b\n"},
        {"a value not UTF-8", "--folder $'\\xc3('", 1, "unknown argument \xEF\xBF\xBD(\n"},
        {"options compared exactly", "--Check x", 1, "unknown argument --Check\n"},
        {"32 folders are taken", "--stop" + folders33.substr(14), 1, "the disk is not running\n"},
        {"stop", "--stop", 1, "the disk is not running\n"},
        {"first mode wins", "--stop --add-folder /nonexistent/x", 1, "/nonexistent/x: not a folder\n"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        vxtest::TempDir t;
        Result r;
        // A runtime folder of its own: no disk runs there.
        r.code = vxtest::run("XDG_RUNTIME_DIR='" + t.path() + "' bash -c \"" + vxtest::bin("dngdisk") + " " + k.args +
                                 "\" 2>'" + t.file("err") + "'",
                             &r.out);
        r.err = dt::slurp(t.file("err"));
        EXPECT_EQ(r.code, k.code);
        EXPECT_EQ(r.err.rfind(k.err, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// --add-folder: the disk name on stdout and one 7-field line in folders.txt.
TEST(disk_cmdline, AddFolder)
{
    dt::Tree tree;
    const std::string clips = tree.dir("clips"), conf = tree.path("conf");
    Result r = dngdisk("--add-folder " + sh_quote(clips) + " --config-dir " + sh_quote(conf));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "clips\n");
    EXPECT_EQ(r.err, "");
    std::string fields;
    vxtest::run("awk -F'\\t' 'NR==2{print NF}' " + sh_quote(conf + "/folders.txt"), &fields);
    EXPECT_EQ(fields, "7\n");
    std::string lines;
    vxtest::run("wc -l < " + sh_quote(conf + "/folders.txt"), &lines);
    EXPECT_EQ(lines, "2\n");
    // The same folder again: the same name, no new line.
    r = dngdisk("--add-folder " + sh_quote(clips) + "/ --config-dir " + sh_quote(conf));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "clips\n");
    lines.clear();
    vxtest::run("wc -l < " + sh_quote(conf + "/folders.txt"), &lines);
    EXPECT_EQ(lines, "2\n");
    // Without --config-dir, the configuration directory's folders.txt.
    const std::string env = tree.path("env");
    std::string out;
    EXPECT_EQ(vxtest::run("LIRVO_DNGDISK_DIR=" + sh_quote(env) + " " + vxtest::bin("dngdisk") + " --add-folder " + sh_quote(clips),
                          &out),
              0);
    EXPECT_EQ(out, "clips\n");
    EXPECT_TRUE(dt::exists(env + "/folders.txt"));
    const struct {
        const char *name;
        std::string args;
        std::string err;
    } cases[] = {
        {"missing folder", "--add-folder " + sh_quote(tree.path("none")) + " --config-dir " + sh_quote(conf),
         tree.path("none") + ": not a folder\n"},
        {"a file", "--add-folder " + sh_quote(conf + "/folders.txt") + " --config-dir " + sh_quote(conf),
         conf + "/folders.txt: not a folder\n"},
        {"list cannot be saved", "--add-folder " + sh_quote(tree.dir("other")) + " --config-dir " + sh_quote(conf + "/folders.txt"),
         tree.path("other") + ": cannot save the folder list\n"},
        {"a tab in the path", "--add-folder " + sh_quote(tree.dir("tab\there")) + " --config-dir " + sh_quote(conf),
         tree.path("tab\there") + ": a tab or line break in the path\n"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        r = dngdisk(k.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, k.err);
        EXPECT_EQ(r.out, "");
    }
}

// A folder whose path differs from a listed one only in case is another
// folder here: it is added under a name of its own, and each is found again
// by its own spelling. Before, dngdisk printed the listed folder's name
// ("Clips"), exited 0 and left folders.txt without the new folder.
TEST(disk_cmdline, AddFolderThatDiffersOnlyInCase)
{
    dt::Tree tree;
    const std::string upper = tree.dir("Clips"), lower = tree.dir("clips"), conf = tree.path("conf");
    const std::string in_conf = " --config-dir " + sh_quote(conf);
    Result r = dngdisk("--add-folder " + sh_quote(upper) + in_conf);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Clips\n");
    r = dngdisk("--add-folder " + sh_quote(lower) + in_conf);
    EXPECT_EQ(r.code, 0) << r.err;
    // "clips (<volume label>)", or "clips (2)" on a volume without one.
    const std::string second = r.out;
    EXPECT_EQ(second.rfind("clips (", 0), 0u) << second;
    std::string lines;
    vxtest::run("wc -l < " + sh_quote(conf + "/folders.txt"), &lines);
    EXPECT_EQ(lines, "3\n");
    EXPECT_EQ(dngdisk("--add-folder " + sh_quote(upper + "/") + in_conf).out, "Clips\n");
    EXPECT_EQ(dngdisk("--add-folder " + sh_quote(tree.path("Clips/../clips")) + in_conf).out, second);
    lines.clear();
    vxtest::run("wc -l < " + sh_quote(conf + "/folders.txt"), &lines);
    EXPECT_EQ(lines, "3\n");
}

// A folders.txt that cannot be read: --add-folder says so and ends with 1,
// the file as it was. Before, it printed the new folder's name, ended with 0
// and replaced the file with a list of that folder alone.
TEST(disk_cmdline, AddFolderToAListThatCannotBeRead)
{
    dt::Tree tree;
    chmod(tree.root.c_str(), 0755);
    const std::string clips = tree.dir("clips"), conf = tree.dir("conf"), file = conf + "/folders.txt";
    const std::string text = "# folders\nold\t00000001\tUUID=1\t\told\t/media/old\t0\n";
    vxtest::write_file(file, text.data(), text.size());
    ASSERT_EQ(chown(conf.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    chmod(file.c_str(), 0200);
    const int rc = dt::run_as_nobody([&] {
        return vxtest::run(vxtest::bin("dngdisk") + " --add-folder " + sh_quote(clips) + " --config-dir " +
                           sh_quote(conf) + " >" + sh_quote(conf + "/out") + " 2>" + sh_quote(conf + "/err"));
    });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(dt::slurp(conf + "/err"), clips + ": cannot read the folder list\n");
    EXPECT_EQ(dt::slurp(conf + "/out"), "");
    // --mount says why it has no folders.
    const int mount_rc = dt::run_as_nobody([&] {
        return vxtest::run(vxtest::bin("dngdisk") + " --mount E --config " + sh_quote(file) + " 2>" +
                           sh_quote(conf + "/err"));
    });
    chmod(file.c_str(), 0644);
    EXPECT_EQ(mount_rc, 1);
    EXPECT_EQ(dt::slurp(conf + "/err"), file + ": cannot read the folder list\nno folders: add one with --folder\n");
    EXPECT_EQ(dt::slurp(file), text);
}

// Started without a usable HOME (unset, empty, or a relative path, as in a
// service or a scrubbed environment), dngdisk takes the user's home from the
// password database. Before, --add-folder wrote
// "orvistudio/orvistudio Virtual Disk/folders.txt" under the current folder
// (or under "rel/.local/share" there) and ended with 0.
TEST(disk_cmdline, AddFolderWithoutHomeWritesNothingInTheCurrentFolder)
{
    dt::Tree tree;
    chmod(tree.root.c_str(), 0755);
    const std::string clips = tree.dir("clips");
    const struct {
        const char *name, *env;
    } cases[] = {
        {"unset", "-u HOME"},
        {"empty", "HOME="},
        {"relative", "HOME=rel"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cwd = tree.dir(std::string("cwd-") + c.name);
        chmod(cwd.c_str(), 0777);
        const int rc = dt::run_as_nobody([&] {
            return vxtest::run("cd " + sh_quote(cwd) + " && env -u LIRVO_DNGDISK_DIR -u XDG_DATA_HOME " + c.env + " " +
                               vxtest::bin("dngdisk") + " --add-folder " + sh_quote(clips) + " >/dev/null 2>&1");
        });
        ASSERT_GE(rc, 0) << "could not run as an unprivileged user";
        std::string left;
        vxtest::run("find " + sh_quote(cwd) + " -mindepth 1", &left);
        EXPECT_EQ(left, "");
    }
}

}  // namespace
