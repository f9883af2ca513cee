// The plug-in's own pieces: the log file under many threads and its limits,
// the format switches, and the host identity and language detection.
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <cstring>
#include <strings.h>
#include <sys/wait.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "importer/host/imp_host.h"
#include "importer/imp_internal.h"
#include "importer/imp_pipeline.h"
#include "importer/ui_text.h"
#include "tests/support/test_util.h"

namespace {

// Reads the file from the start on each call, so a later call also sees lines added since. A file
// that can't be opened gives an empty vector, which the callers' size checks turn into a failure.
std::vector<std::string> lines_of(const std::string &path)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Eight threads write 1,000 lines each to one log. Lost lines show in the total, torn or merged
// ones in the pattern, and lines given to the wrong thread in the count per thread.
TEST(imp_host_log, LinesFromManyThreadsStayWhole)
{
    vxtest::TempDir d;
    const std::string path = d.file("import.log");
    ASSERT_TRUE(imp_log_set_path(path.c_str()));
    ASSERT_TRUE(imp_log_on());
    std::vector<std::thread> threads;
    // t is captured by value because the loop changes it while the threads already run.
    for (int t = 0; t < 8; t++)
        threads.emplace_back([t] {
            for (int i = 0; i < 1000; i++)
                imp_logf("thread %d line %d %s", t, i, "payload payload payload payload");
        });
    for (std::thread &t : threads)
        t.join();
    // Read only after the joins, when all 8 x 1,000 lines have been written.
    const std::vector<std::string> lines = lines_of(path);
    ASSERT_EQ(lines.size(), 8000u);
    // A time with milliseconds, the thread id in brackets, then the text. The anchors at both ends
    // make a line with a piece of another one before or after it fail.
    const std::regex shape("^[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} \\[[0-9]+\\] thread [0-7] line [0-9]+ "
                           "payload payload payload payload$");
    std::vector<int> per_thread(8);
    for (const std::string &l : lines) {
        ASSERT_TRUE(std::regex_match(l, shape)) << l;
        per_thread[(size_t)(l[l.find("thread ") + 7] - '0')]++;
    }
    for (int n : per_thread)
        EXPECT_EQ(n, 1000);
    // The thread id is the kernel's.
    imp_log_line("mine");
    // The log is still on while the file is read again, so the new line must reach the file
    // without the log being closed first.
    const std::string last = lines_of(path).back();
    EXPECT_NE(last.find("[" + std::to_string(gettid()) + "] mine"), std::string::npos) << last;
    // Turns the log off before the temporary folder goes, so that later cases in the same process
    // don't log into it.
    imp_log_set_path(nullptr);
}

TEST(imp_host_log, LimitsAndFailures)
{
    vxtest::TempDir d;
    // The result of setting a path and the state afterwards are separate: an empty path is
    // accepted and turns the log off, while a path over the system's limit is refused and leaves
    // it off. A path in an absent folder is accepted and the log counts as on, so success doesn't
    // promise that lines are kept.
    const struct {
        const char *name;
        std::string path;
        bool set, on;
    } paths[] = {
        {"empty: off", "", true, false},
        {"too long for the system: off", std::string(PATH_MAX + 10, 'a'), false, false},
        {"a folder that does not exist: on, lines lost", d.file("none/import.log"), true, true},
    };
    for (const auto &k : paths) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(imp_log_set_path(k.path.c_str()), k.set);
        EXPECT_EQ(imp_log_on(), k.on);
        imp_logf("lost %d", 1);  // never a crash
    }
    struct stat st;
    // Neither setting the path nor logging a line may create the absent folder.
    EXPECT_NE(stat(d.file("none").c_str(), &st), 0);

    // A long printf is cut to fit 1,023 bytes and stays one line; a cut
    // that falls inside a character (a path in any script) drops that
    // character whole, so the file holds only UTF-8 text. Before, the line
    // ended with the first bytes of the character.
    const auto times = [](const char *s, int n) {
        std::string t;
        for (int i = 0; i < n; i++)
            t += s;
        return t;
    };
    // The bytes kept follow from the limit of 1,023 and the character size. One slash and 511
    // two-byte characters fill it exactly, 1 + 2 x 511 = 1,023. With two slashes only 510 fit, 2 +
    // 2 x 510 = 1,022, as the next character would need byte 1,024. In the same way 1 + 3 x 340 =
    // 1,021, 4 x 255 = 1,020 and 2 + 4 x 255 = 1,022. Each text is longer than the limit, so each
    // one is cut.
    const struct {
        const char *name;
        std::string text;
        size_t kept;  // bytes of the text in the line
    } cuts[] = {
        {"ASCII", std::string(2000, 'x'), 1023},
        {"two-byte characters, cut between two", "/" + times("\u00e4", 700), 1023},
        {"two-byte characters, cut after one byte", "//" + times("\u00e4", 700), 1022},
        {"three-byte characters, cut after two bytes", "/" + times("\u20ac", 400), 1021},
        {"four-byte characters, cut after three bytes", times("\U0001F600", 300), 1020},
        {"four-byte characters, cut after one byte", "ab" + times("\U0001F600", 300), 1022},
    };
    for (const auto &c : cuts) {
        SCOPED_TRACE(c.name);
        const std::string path = d.file("cut.log");
        // All cases share one file name; the file of the case before has to go, because exactly
        // one line is expected below.
        unlink(path.c_str());
        ASSERT_TRUE(imp_log_set_path(path.c_str()));
        imp_logf("%s", c.text.c_str());
        const std::vector<std::string> lines = lines_of(path);
        ASSERT_EQ(lines.size(), 1u);
        // The text starts after the "] " that closes the thread id. The search takes the first
        // match, so the prefix may have any length.
        const size_t at = lines[0].find("] ") + 2;
        EXPECT_EQ(lines[0].size() - at, c.kept);
        // The text's own first bytes, ending on a whole character.
        const std::string kept = lines[0].substr(at);
        // Compared inside EXPECT_TRUE so that a failure prints only the last byte, which shows
        // where the cut fell, and not two texts of about a thousand bytes.
        EXPECT_TRUE(kept == c.text.substr(0, c.kept)) << "ends with byte " << (int)(unsigned char)kept.back();
    }

    // Logging off formats nothing: a bad argument is never touched.
    imp_log_set_path(nullptr);
    // Address 1 can't be read, so formatting this argument for %s would crash the process; getting
    // past these two calls is the whole check.
    imp_logf("%s", (const char *)1);
    imp_logf("%s %s %s", (const char *)1, (const char *)2, (const char *)3);
}

TEST(imp_host_log, NumbersWithADecimalPointInEveryLocale)
{
    // A host may switch its process to a decimal-comma locale (a Qt host
    // takes the user's); the log reads the same in every one.
    vxtest::TempDir d;
    const std::string path = d.file("import.log");
    ASSERT_TRUE(imp_log_set_path(path.c_str()));
    // Sends the lines of imp_log to the same file as those of imp_logf, so both ways of formatting
    // are checked together.
    imp_set_log_sink(imp_log_line);
    const char *was = setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because the string setlocale returns may be overwritten by the next
    // setlocale call.
    const std::string saved = was ? was : "C";
    int tried = 0;
    for (const char *loc : {"C", "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
        // A null result means the locale isn't installed and leaves the current one in force. Such
        // a locale writes no lines and isn't counted.
        if (!setlocale(LC_NUMERIC, loc))
            continue;
        tried++;
        imp_logf("host %s: ev %.2f, rate %.2f", loc, 1.5, 29.97);
        // 0.25 has an exact binary value halfway between 0.2 and 0.3, and the tie goes to the even
        // digit, so 0.2 is expected below.
        imp_log("pipeline %s: read %.1f ms", loc, 0.25);
    }
    // The locale, the sink and the path are put back before the first assertion that could leave
    // the function, so a failure can't pass them on to other cases.
    setlocale(LC_NUMERIC, saved.c_str());
    imp_set_log_sink(nullptr);
    imp_log_set_path(nullptr);
    const std::vector<std::string> lines = lines_of(path);
    // Two lines for each locale that could be set, in the order written: even indexes come from
    // imp_logf, odd ones from imp_log.
    ASSERT_EQ(lines.size(), (size_t)tried * 2);
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &l = lines[i];
        if (i % 2 == 0)
            EXPECT_NE(l.find(": ev 1.50, rate 29.97"), std::string::npos) << l;
        else
            EXPECT_NE(l.find(": read 0.2 ms"), std::string::npos) << l;
    }
    // "C" can always be set, so a count of 1 means that no decimal comma was tried. The skip comes
    // last so that the "C" lines are still checked.
    if (tried < 2)
        GTEST_SKIP() << "no decimal-comma locale installed";
}

TEST(imp_host_formats, SwitchesReorderCutAndReplace)
{
    // Takes the four bytes of each format in memory order and joins them with spaces, so the
    // expected lists can be written as plain text.
    const auto list = [](const ImpFormatList &l) {
        std::string s;
        for (int i = 0; i < l.count; i++)
            s += (s.empty() ? "" : " ") + std::string((const char *)&l.formats[i], 4);
        return s;
    };
    // The seventeenth token is a v211 and the expected list ends before it, which shows a limit of
    // sixteen. The tokens repeat on purpose: duplicates are kept and count towards the limit.
    const std::string seventeen = "bgra,Bgra,BGra,BGaL,uyv7,v211,vUYa,bgra,Bgra,BGra,BGaL,uyv7,v211,vUYa,bgra,Bgra,v211";
    const struct {
        // fmt acts on the built-in order only and fmtlist on the list from the environment only.
        // "32f" and "8u" move one format to the front, "no8" drops bgra, and an unknown word
        // changes nothing. In fmtlist a token that is unknown, empty or not four characters long
        // is passed over and the rest still count.
        const char *name, *fmt, *fmtlist, *defaults, *from_env;
    } cases[] = {
        {"none", nullptr, nullptr, "Bgra BGra bgra", ""},
        {"32f", "32f", nullptr, "BGra Bgra bgra", ""},
        {"no8", "no8", nullptr, "Bgra BGra", ""},
        {"8u", "8u", nullptr, "bgra BGra Bgra", ""},
        {"unknown word", "16u", nullptr, "Bgra BGra bgra", ""},
        {"list with an unknown token and a trailing comma", nullptr, "bgra,abcd,v211,", "Bgra BGra bgra", "bgra v211"},
        {"tokens of other lengths", nullptr, "bgr,bgraa,,uyv7", "Bgra BGra bgra", "uyv7"},
        {"seventeen valid tokens", nullptr, seventeen.c_str(), "Bgra BGra bgra",
         "bgra Bgra BGra BGaL uyv7 v211 vUYa bgra Bgra BGra BGaL uyv7 v211 vUYa bgra Bgra"},
        {"empty list", nullptr, "", "Bgra BGra bgra", ""},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        ImpHostConfig c = imp_host_config();
        // c is a copy, so no case builds on another. Its list is emptied in case the configuration
        // of this process already holds one.
        c.from_env.count = 0;
        imp_formats_from_env(k.fmt, k.fmtlist, &c);
        EXPECT_EQ(list(c.defaults), k.defaults);
        EXPECT_EQ(list(c.from_env), k.from_env);
    }
    EXPECT_EQ(imp_format_kind(imp_fourcc_mem("BGaL")), 3);
    EXPECT_EQ(imp_format_kind(imp_fourcc_mem("v211")), 6);
    // 0 is the answer for a code that isn't known.
    EXPECT_EQ(imp_format_kind(imp_fourcc_mem("abcd")), 0);
}

TEST(imp_identity, LanguageTexts)
{
    // Case is ignored, and two letters decide only when the text ends there or a separator
    // follows: "de-AT" gives de, but "deu" and "ukrain" fall back to en. Chinese is taken only
    // with the region CN, so zh_TW gets English.
    const struct {
        const char *text;
        size_t bytes;
        const char *code;
    } cases[] = {
        {"pt_BR", 6, "pt"}, {"zh_TW", 6, "en"}, {"zh_CN", 6, "zh_CN"}, {"ZH_cn", 6, "zh_CN"}, {"de", 6, "de"},
        {"deu", 6, "en"},   {"de-AT", 6, "de"}, {"DE_de", 6, "de"},    {"", 6, "en"},         {"xx_YY", 6, "en"},
        {"ukrain", 6, "en"}, {"uk_UAx", 6, "uk"},  // six bytes, no terminator
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.text);
        // Exactly six bytes with no room for a terminator. "uk_UAx" fills them all, so the lookup
        // has to stop at the byte count it is given; shorter texts are padded with zeros.
        char buf[6];
        memset(buf, 0, sizeof buf);
        memcpy(buf, k.text, strnlen(k.text, 6));
        EXPECT_STREQ(imp_language_codes[imp_language_index(buf, k.bytes)], k.code);
    }
    EXPECT_EQ(imp_language_index(nullptr, 6), 0);
    // Only the last part of the path counts, in any case of letters. The name must match to its
    // end, so ".exe.bak" gives 0, and so does a folder of that name.
    const struct {
        const char *path;
        int kind;
    } exes[] = {{"/opt/x/PProHeadless.exe", 4}, {"pproheadless.EXE", 4}, {"/a/PProHeadless.exe.bak", 0},
                {"/PProHeadless.exe/imp_host", 0}, {"", 0}};
    for (const auto &e : exes)
        EXPECT_EQ(imp_exe_kind(e.path), e.kind) << e.path;
}

// A host whose App Info suite answers as the test says.
uint32_t g_app_code;
// Must point to at least six readable bytes, since app_info copies six whatever the text's length.
const char *g_app_lang;
bool g_app_fails;
// Nothing resets these counters. The cases below rely on each forked child starting with its own
// copies at zero.
int g_acquired, g_released;

int32_t app_info(int32_t selector, void *out)
{
    // A failing suite leaves the caller's buffer untouched, so whatever the caller held there
    // before is still there.
    if (g_app_fails)
        return -1;
    if (selector == IMP_APP_INFO_CODE)
        memcpy(out, &g_app_code, 4);
    else if (selector == IMP_APP_INFO_LANGUAGE)
        memcpy(out, g_app_lang, 6);
    return 0;
}
ImpAppInfoSuite g_app_info = {app_info};
// Counts refused requests as well. Any other name or version gets a null suite and -1.
int32_t acquire(const char *name, int32_t version, const void **suite)
{
    g_acquired++;
    *suite = !strcmp(name, IMP_APP_INFO_SUITE) && version == IMP_APP_INFO_VERSION ? &g_app_info : nullptr;
    return *suite ? 0 : -1;
}
int32_t release(const char *, int32_t)
{
    g_released++;
    return 0;
}
ImpBasicSuite g_basic = {acquire, release};

// Detection runs once per process: each case runs in a child of its own.
TEST(imp_identity, HostKindAndLanguageOncePerProcess)
{
    // The texts carry explicit zeros so that six bytes can be read from each one, as app_info
    // does. "uk_UAx" has no zero within those six. The failing suite must give kind 0 and English
    // even though its code and text would name a known host and language.
    const struct {
        const char *name;
        const char *app;
        const char *lang;  // six bytes
        bool fails;
        int kind;
        const char *code;
    } cases[] = {
        {"Premiere Pro in Brazilian Portuguese", "PPro", "pt_BR\0", false, 1, "pt"},
        {"After Effects", "FXTC", "de\0\0\0\0", false, 2, "de"},
        {"Media Encoder", "AME ", "ja_JP\0", false, 3, "ja"},
        {"another program", "XXXX", "fr_FR\0", false, 0, "fr"},
        {"a failing suite", "PPro", "de_DE\0", true, 0, "en"},
        {"six bytes without a terminator", "PPro", "uk_UAx", false, 1, "uk"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // Empties the output buffers first, so the child doesn't inherit text that is still
        // waiting to be written.
        fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // A failed expectation in the child wouldn't reach the parent's results, so the child
        // answers by its exit status alone. It leaves with _exit, which skips the exit handlers
        // and static destructors inherited from the parent.
        if (pid == 0) {
            g_app_code = imp_fourcc_be({k.app[0], k.app[1], k.app[2], k.app[3], 0});
            g_app_lang = k.lang;
            g_app_fails = k.fails;
            imp_host_detect(&g_basic);
            // One acquire and one release are expected in the failing case too: the suite is given
            // back even when its answers fail.
            bool ok = imp_host_kind() == k.kind && !strcmp(imp_language_codes[imp_host_language()], k.code) &&
                      g_acquired == 1 && g_released == 1;
            // A second detection with another answer changes nothing.
            g_app_code = imp_fourcc_be("AME ");
            g_app_lang = "uk\0\0\0\0";
            imp_host_detect(&g_basic);
            // The acquire count still at 1 shows that the second call didn't even ask the host.
            ok = ok && imp_host_kind() == k.kind && g_acquired == 1;
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A child that crashed ends by a signal and not by an exit, so WIFEXITED makes a crash
        // fail as well.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // No basic suite, or one that refuses the App Info suite: kind 0, English.
    static ImpBasicSuite refusing = {[](const char *, int32_t, const void **s) -> int32_t {
                                         *s = nullptr;
                                         return -1;
                                     },
                                     release};
    // Detection runs only in the children, so each of them starts undetected. g_released must stay
    // 0 because a suite that was never handed out must not be given back.
    for (ImpBasicSuite *basic : {(ImpBasicSuite *)nullptr, &refusing}) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            imp_host_detect(basic);
            _exit(imp_host_kind() == 0 && imp_host_language() == 0 && g_released == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

// Run by the case below under another name: reports the detected kind.
TEST(imp_identity, ReportKindOfThisProcess)
{
    const char *want = getenv("IMP_TEST_EXPECT_KIND");
    if (!want)
        GTEST_SKIP() << "run by imp_identity.HeadlessProcessByItsName";
    // The suite names a host that gives kind 1 by itself, so an answer of 4 can only come from the
    // name of the process.
    g_app_code = imp_fourcc_be("PPro");
    g_app_lang = "en\0\0\0\0";
    imp_host_detect(&g_basic);
    EXPECT_EQ(imp_host_kind(), atoi(want));
}

TEST(imp_identity, HeadlessProcessByItsName)
{
    char self[PATH_MAX];
    // readlink writes no terminator; one byte is held back for the zero added below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    vxtest::TempDir d;
    // The first two names differ only in case and must give 4. The third lacks the ending, so the
    // suite's answer, kind 1, stands.
    for (const char *name : {"PProHeadless.exe", "pproHEADLESS.EXE", "PProHeadless"}) {
        SCOPED_TRACE(name);
        const std::string copy = d.file(name);
        ASSERT_EQ(vxtest::run("cp '" + std::string(self) + "' '" + copy + "'"), 0);
        const int want = strcasecmp(name, "PProHeadless.exe") == 0 ? 4 : 1;
        // The filter runs just the reporting case in the copy; without it the copy would run this
        // case too and start further copies. The variable must be set, because without it the
        // reporting case skips and the command would succeed with nothing checked.
        const std::string cmd = "IMP_TEST_EXPECT_KIND=" + std::to_string(want) + " '" + copy +
                                "' --gtest_filter=imp_identity.ReportKindOfThisProcess >/dev/null 2>&1";
        EXPECT_EQ(vxtest::run(cmd), 0) << cmd;
        unlink(copy.c_str());
    }
}

}  // namespace
