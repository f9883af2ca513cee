// vxconv's argument scan as a function: defaults, each option's mapping, the
// usage failures, --encoders, the frame-rate and percent readers, the clip
// name and the output-folder creation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "converter/conv_options.h"
#include "converter/conv_output_dir.h"
#include "tests/support/test_util.h"

namespace
{

// Scans "vxconv" followed by args.
int scan(std::vector<const char *> args, ConvOptions *o, std::vector<char *> *argv_out = nullptr)
{
    // The strings are literals, so they outlive the call, and fields of the record may still point
    // at them after scan returns. The const_cast only gives the vector the char ** type that a
    // main-style argument list has.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>("vxconv"));
    // No null entry is added after the last argument, unlike the argv that main receives, so the
    // count passed below is the only bound on the scan.
    for (const char *a : args)
        argv.push_back(const_cast<char *>(a));
    int rc = conv_parse_args((int)argv.size(), argv.data(), o);
    // This copies the pointers, not the texts. The caller therefore holds the very addresses the
    // parser saw, which the bytewise comparison of pointer fields in the tests depends on.
    if (argv_out)
        *argv_out = argv;
    return rc;
}

// Fields of a record, for messages that say which one differs.
std::string dump(const ConvOptions &o)
{
    // snprintf cuts at the buffer size, so very long paths shorten the failure message but cannot
    // overrun it.
    char b[2048];
    // The arguments must stay in the order of the format's labels. Text fields that are null are
    // shown as "-", since passing null to %s is undefined. The problem text is not printed, so two
    // dumps can look equal while the records still differ there.
    snprintf(b, sizeof b,
             "in=%s out=%s lut=%s dump=%s trace=%s name=%s enc=%s filter=%d cdng=%d 422=%d "
             "level=%d curve=%d "
             "wb=%d(%g,%g) warp=%d vig=%d nr=%d hot=%d size=%d dem=%d timing=%d audio=%d gpu=%d "
             "threads=%d "
             "frames=%d repeat=%d null=%d enc_kind=%d sgf=%d readers=%d upsync=%d info=%d sgc=%d "
             "dumpf=%lld ev=%g "
             "codec=%d q=%d bf=%d gop=%d depth=%d hdr=%d copy=%d peak=%d br=%g fps=%d/%d stab=%d "
             "sm=%g z=%g "
             "zm=%g zd=%d ois=%d",
             o.input ? o.input : "-", o.output_dir ? o.output_dir : "-",
             o.lut_path ? o.lut_path : "-", o.dump_path ? o.dump_path : "-",
             o.trace_path ? o.trace_path : "-", o.name ? o.name : "-", o.encoder ? o.encoder : "-",
             o.filter, o.cdng, o.cineform_422, o.level, o.curve, o.wb_custom, o.wb_temp, o.wb_tint,
             o.warp, o.vignette, o.nr, o.hot, o.size_mode, o.demosaic, o.timing, o.audio, o.use_gpu,
             o.threads, o.frames, o.repeat, o.null_output, o.enc_kind, o.stand_gpu_fail, o.readers,
             o.upload_sync, o.info, o.stand_gpu_cap, (long long)o.dump_frame, o.ev, o.codec,
             o.quality, o.bframes, o.gop, o.depth, o.hdr, o.enc_input_copy, o.peak, o.bitrate,
             o.fps_num, o.fps_den, o.stab, o.stab_smooth, o.stab_zoom, o.stab_zoom_max,
             o.stab_zoom_dynamic, o.stab_ois_full);
    return b;
}

// The record a plain "c.lirvo -o d" scan must give, the argument vector's
// texts filled in by the caller.
ConvOptions defaults(char **argv)
{
    // The expected record is compared with memcmp, so every byte counts, including any padding
    // between fields. Clearing the whole record first makes those bytes zero; an initialiser that
    // sets only the fields would not promise that.
    ConvOptions o;
    memset(&o, 0, sizeof o);
    // From here on only the defaults that are not zero are set. A new option with a non-zero
    // default needs a line here, or every row of the mapping table would fail along with the
    // Defaults test.
    o.level = 5;
    o.curve = 3;
    o.warp = 100;
    o.vignette = 100;
    o.audio = 1;
    o.use_gpu = 1;
    // Frame 0 can be asked for, so "no dump" needs a value outside the frame numbers.
    o.dump_frame = -1;
    // With "vxconv" at index 0, the clip is argv[1], "-o" is argv[2] and the folder is argv[3].
    // The pointers themselves are stored, so the comparison also demands that the parser keeps the
    // argument's address and does not copy the text.
    o.input = argv[1];
    o.output_dir = argv[3];
    return o;
}

// One row of the mapping table: arguments to append and the change they make to the default
// record. An empty expect function states that the result equals the defaults, either because the
// value is the default ("--level edit"), because it is clamped to it ("--vignette 250" gives 100),
// or because a later use of the option resets an earlier one ("--filter catrom --filter box").
struct MapCase {
    // Rows with oversized numbers check that nothing wraps to 32 bits. "--nr 4294967346" is 2^32 +
    // 50 and would pass as 50 if truncated, but must give -1 like 151 does. "--threads" with
    // twenty nines must stop at INT32_MAX instead.
    std::vector<const char *> extra; // after "c.lirvo -o d"
    // A plain function pointer, so the lambdas in the table must not capture anything. Texts are
    // reached through argv: for "--dump 12 f.rgb48" the option is argv[4], the number argv[5] and
    // the path argv[6].
    void (*expect)(ConvOptions *o, char **argv);
};

// argv[4] is the first extra argument, argv[5] the second.
const MapCase k_maps[] = {
    {{"--cdng"}, [](ConvOptions *o, char **) { o->cdng = 1; }},
    {{"--cpu"}, [](ConvOptions *o, char **) { o->use_gpu = 0; }},
    {{"--null"}, [](ConvOptions *o, char **) { o->null_output = 1; }},
    {{"--info"}, [](ConvOptions *o, char **) { o->info = 1; }},
    {{"--h264"}, [](ConvOptions *o, char **) { o->codec = 1; }},
    {{"--hevc"}, [](ConvOptions *o, char **) { o->codec = 2; }},
    {{"--h264", "--hevc"}, [](ConvOptions *o, char **) { o->codec = 2; }},
    {{"--stand-gpu-fail"}, [](ConvOptions *o, char **) { o->stand_gpu_fail = 1; }},
    {{"--dump", "12", "f.rgb48"}, [](ConvOptions *o, char **a) { o->dump_frame = 12; o->dump_path = a[6]; }},
    {{"--dump", "99999999999999999999", "f"}, [](ConvOptions *o, char **a) { o->dump_frame = INT64_MAX; o->dump_path = a[6]; }},
    {{"--cineform", "422"}, [](ConvOptions *o, char **) { o->cineform_422 = 1; }},
    {{"--cineform", "444"}, [](ConvOptions *, char **) {}},
    {{"--cineform", "422", "--cineform", "x"}, [](ConvOptions *, char **) {}},
    {{"--level", "econ"}, [](ConvOptions *o, char **) { o->level = 4; }},
    {{"--level", "max"}, [](ConvOptions *o, char **) { o->level = 6; }},
    {{"--level", "edit"}, [](ConvOptions *, char **) {}},
    {{"--level", "max", "--level", "foo"}, [](ConvOptions *, char **) {}},
    {{"--curve", "slog3"}, [](ConvOptions *o, char **) { o->curve = 2; }},
    {{"--curve", "di"}, [](ConvOptions *o, char **) { o->curve = 1; }},
    {{"--curve", "samsunglog"}, [](ConvOptions *o, char **) { o->curve = 18; }},
    {{"--lut", "a.cube"}, [](ConvOptions *o, char **a) { o->lut_path = a[5]; }},
    {{"--wb", "5600,-3.5"}, [](ConvOptions *o, char **) { o->wb_custom = 1; o->wb_temp = 5600; o->wb_tint = -3.5; }},
    {{"--wb", "4500"}, [](ConvOptions *o, char **) { o->wb_custom = 1; o->wb_temp = 4500; }},
    {{"--wb", " 3200.5,x"}, [](ConvOptions *o, char **) { o->wb_custom = 1; o->wb_temp = 3200.5; }},
    {{"--wb", "asshot"}, [](ConvOptions *, char **) {}},
    {{"--wb", "5600,2", "--wb", "asshot"}, [](ConvOptions *, char **) {}},
    {{"--ev", "1.5"}, [](ConvOptions *o, char **) { o->ev = 1.5; }},
    {{"--ev", "-0.75x"}, [](ConvOptions *o, char **) { o->ev = -0.75; }},
    {{"--ev", "1,5"}, [](ConvOptions *o, char **) { o->ev = 1; }},
    {{"--ev", "abc"}, [](ConvOptions *, char **) {}},
    {{"--ev", "nan"}, [](ConvOptions *, char **) {}},
    {{"--ev", "inf"}, [](ConvOptions *, char **) {}},
    {{"--ev", "1e999"}, [](ConvOptions *, char **) {}},
    {{"--warp", "off"}, [](ConvOptions *o, char **) { o->warp = 0; }},
    {{"--warp", "40"}, [](ConvOptions *o, char **) { o->warp = 40; }},
    {{"--vignette", "250"}, [](ConvOptions *, char **) {}},
    {{"--vignette", "-5"}, [](ConvOptions *o, char **) { o->vignette = 0; }},
    {{"--hot", "on"}, [](ConvOptions *o, char **) { o->hot = 1; }},
    {{"--hot", "yes"}, [](ConvOptions *, char **) {}},
    {{"--nr", "75"}, [](ConvOptions *o, char **) { o->nr = 75; }},
    {{"--nr", "150"}, [](ConvOptions *o, char **) { o->nr = 150; }},
    {{"--nr", "151"}, [](ConvOptions *o, char **) { o->nr = -1; }},
    {{"--nr", "-1"}, [](ConvOptions *o, char **) { o->nr = -1; }},
    {{"--nr", "4294967346"}, [](ConvOptions *o, char **) { o->nr = -1; }},
    {{"--name", "Take 1"}, [](ConvOptions *o, char **a) { o->name = a[5]; }},
    {{"--name", "caf\xC3\xA9\xFF"}, [](ConvOptions *o, char **a) { o->name = a[5]; }},
    {{"--filter", "catrom"}, [](ConvOptions *o, char **) { o->filter = 1; }},
    {{"--filter", "catrom", "--filter", "box"}, [](ConvOptions *, char **) {}},
    {{"--stab", "on"}, [](ConvOptions *o, char **) { o->stab = 1; }},
    {{"--stab-smooth", "10"}, [](ConvOptions *o, char **) { o->stab_smooth = 10; }},
    {{"--stab-smooth", "0.25"}, [](ConvOptions *o, char **) { o->stab_smooth = 0.25; }},
    {{"--stab-zoom", "1"}, [](ConvOptions *o, char **) { o->stab_zoom = 1; }},
    {{"--stab-zoom-max", "2"}, [](ConvOptions *o, char **) { o->stab_zoom_max = 2; }},
    {{"--stab-zoom-mode", "dynamic"}, [](ConvOptions *o, char **) { o->stab_zoom_dynamic = 1; }},
    {{"--stab-ois", "full"}, [](ConvOptions *o, char **) { o->stab_ois_full = 1; }},
    {{"--size", "uhd"}, [](ConvOptions *o, char **) { o->size_mode = 1; }},
    {{"--size", "4k"}, [](ConvOptions *o, char **) { o->size_mode = 1; }},
    {{"--size", "2160p"}, [](ConvOptions *o, char **) { o->size_mode = 1; }},
    {{"--size", "1080"}, [](ConvOptions *o, char **) { o->size_mode = 2; }},
    {{"--size", "1080p"}, [](ConvOptions *o, char **) { o->size_mode = 2; }},
    {{"--size", "orig"}, [](ConvOptions *, char **) {}},
    {{"--size", "1080p", "--size", "720p"}, [](ConvOptions *, char **) {}},
    {{"--demosaic", "ahd"}, [](ConvOptions *o, char **) { o->demosaic = 1; }},
    {{"--demosaic", "bil"}, [](ConvOptions *o, char **) { o->demosaic = 2; }},
    {{"--demosaic", "ahdnr"}, [](ConvOptions *o, char **) { o->demosaic = 3; }},
    {{"--demosaic", "ahdm"}, [](ConvOptions *o, char **) { o->demosaic = 3; }},
    {{"--demosaic", "mhc"}, [](ConvOptions *, char **) {}},
    {{"--timing", "grid"}, [](ConvOptions *o, char **) { o->timing = 1; }},
    {{"--timing", "ignore"}, [](ConvOptions *o, char **) { o->timing = 2; }},
    {{"--timing", "Grid"}, [](ConvOptions *, char **) {}},
    {{"--audio", "off"}, [](ConvOptions *o, char **) { o->audio = 0; }},
    {{"--audio", "none"}, [](ConvOptions *o, char **) { o->audio = 0; }},
    {{"--audio", "none", "--audio", "auto"}, [](ConvOptions *, char **) {}},
    {{"--threads", "6"}, [](ConvOptions *o, char **) { o->threads = 6; }},
    {{"--threads", "99999999999999999999"}, [](ConvOptions *o, char **) { o->threads = INT32_MAX; }},
    {{"--threads", "-99999999999999999999"}, [](ConvOptions *o, char **) { o->threads = INT32_MIN; }},
    {{"--frames", " +48fps"}, [](ConvOptions *o, char **) { o->frames = 48; }},
    {{"--frames", ""}, [](ConvOptions *, char **) {}},
    {{"--trace", "t.json"}, [](ConvOptions *o, char **a) { o->trace_path = a[5]; }},
    {{"--enc-input", "copy"}, [](ConvOptions *o, char **) { o->enc_input_copy = 1; }},
    {{"--upload", "sync"}, [](ConvOptions *o, char **) { o->upload_sync = 1; }},
    {{"--readers", "8"}, [](ConvOptions *o, char **) { o->readers = 8; }},
    {{"--stand-gpu-cap", "3"}, [](ConvOptions *o, char **) { o->stand_gpu_cap = 3; }},
    {{"--enc", "gpu"}, [](ConvOptions *o, char **) { o->enc_kind = 2; }},
    {{"--enc", "cpu"}, [](ConvOptions *o, char **) { o->enc_kind = 1; }},
    {{"--enc", "cpu", "--enc", "auto"}, [](ConvOptions *, char **) {}},
    {{"--repeat", "4"}, [](ConvOptions *o, char **) { o->repeat = 4; }},
    {{"--quality", "lossless"}, [](ConvOptions *o, char **) { o->quality = -1; }},
    {{"--quality", "1"}, [](ConvOptions *o, char **) { o->quality = 1; }},
    {{"--quality", "100"}, [](ConvOptions *o, char **) { o->quality = 100; }},
    {{"--bitrate", "42.5"}, [](ConvOptions *o, char **) { o->bitrate = 42.5; }},
    {{"--bitrate", "inf"}, [](ConvOptions *, char **) {}},
    {{"--bframes", "2"}, [](ConvOptions *o, char **) { o->bframes = 2; }},
    {{"--depth", "10"}, [](ConvOptions *o, char **) { o->depth = 10; }},
    {{"--depth", "8"}, [](ConvOptions *o, char **) { o->depth = 8; }},
    {{"--gop", "48"}, [](ConvOptions *o, char **) { o->gop = 48; }},
    {{"--encoder", "NVENC"}, [](ConvOptions *o, char **a) { o->encoder = a[5]; }},
    {{"--peak", "400"}, [](ConvOptions *o, char **) { o->peak = 400; }},
    {{"--peak", "10000"}, [](ConvOptions *o, char **) { o->peak = 10000; }},
    {{"--fps", "30000/1001"}, [](ConvOptions *o, char **) { o->fps_num = 30000; o->fps_den = 1001; }},
    {{"--fps", "120/2"}, [](ConvOptions *o, char **) { o->fps_num = 120; o->fps_den = 2; }},
    {{"--fps", "25"}, [](ConvOptions *o, char **) { o->fps_num = 25; o->fps_den = 1; }},
    {{"--hdr", "pq"}, [](ConvOptions *o, char **) { o->hdr = 2; }},
    {{"--hdr", "hlg"}, [](ConvOptions *o, char **) { o->hdr = 1; }},
    {{"--hdr", "pq", "--hdr", "sdr"}, [](ConvOptions *, char **) {}},
};

} // namespace

// The record is handed over uninitialised, so a match also shows that the scan sets the whole
// record itself and does not rely on the caller to clear it.
TEST(vxconv_args, Defaults)
{
    ConvOptions o;
    std::vector<char *> argv;
    ASSERT_EQ(scan({"c.lirvo", "-o", "d"}, &o, &argv), CONV_ARGS_RUN);
    // The expected pointers have to come from this same argv. Writing the literal "c.lirvo" again
    // could yield another address, because the language does not promise that equal literals share
    // storage.
    ConvOptions want = defaults(argv.data());
    // Comparing the whole record, not chosen fields, catches an option that changes something it
    // should leave alone.
    EXPECT_EQ(memcmp(&o, &want, sizeof o), 0) << dump(o);
    // -o is not needed with --info, and the options may come before the clip.
    ASSERT_EQ(scan({"--timing", "grid", "--info", "x/y.lirvo"}, &o, &argv), CONV_ARGS_RUN);
    // The same record is reused from the first scan, which left a folder in output_dir. The null
    // expected below shows that a scan starts from fresh defaults and carries nothing over.
    EXPECT_EQ(o.info, 1);
    EXPECT_EQ(o.timing, 1);
    EXPECT_STREQ(o.input, "x/y.lirvo");
    EXPECT_EQ(o.output_dir, nullptr);
}

// Runs each table row through a real scan and applies the row's expect function to a default
// record. The two must then be identical, so a row proves both what its option sets and that all
// other fields stay at their defaults.
TEST(vxconv_args, EachOptionMapsAndTheLastWins)
{
    for (const MapCase &c : k_maps) {
        // This fixed head is what places the first extra argument at argv[4]; changing its length
        // would shift the indices used by the table's functions and by defaults().
        std::vector<const char *> args = {"c.lirvo", "-o", "d"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        std::string trace;
        for (const char *a : c.extra)
            trace += std::string(a) + " ";
        // The trace adds the row's arguments to any failure inside this loop pass, as the
        // assertions alone would not tell which row was running.
        SCOPED_TRACE(trace);
        ConvOptions o;
        std::vector<char *> argv;
        // A scan that fails leaves nothing worth comparing, so this assertion ends the test at
        // that row. The comparison below is an EXPECT, which lets the later rows run after a
        // mismatch.
        ASSERT_EQ(scan(args, &o, &argv), CONV_ARGS_RUN);
        ConvOptions want = defaults(argv.data());
        // The change is made to the expected record, never to the scanned one, and only after the
        // defaults are in place, since a function may override them, as "--cpu" does with use_gpu.
        c.expect(&want, argv.data());
        EXPECT_EQ(memcmp(&o, &want, sizeof o), 0) << "got  " << dump(o) << "\nwant " << dump(want);
    }
}

// Argument lists that must be refused as a whole. Many sit just outside a limit whose accepted
// side is in the mapping table: quality 0 and 101 against 1 and 100, peak 399 and 10001 against
// 400 and 10000, stab-zoom 0.99 and 2.01 against 1 and 2.
TEST(vxconv_args, UsageFailures)
{
    // Options differ in how they treat an unknown word, and both behaviours are pinned. "--filter
    // lanczos" and "--hdr PQ" are refused here, while "--level foo" and "--size 720p" in the
    // mapping table are accepted and give the default. The empty first row is the program name
    // alone.
    const std::vector<std::vector<const char *>> cases = {
        {},
        {"c.lirvo"}, // no -o without --info
        {"-o", "d"}, // no input
        {"--info"},
        {"a.lirvo", "b.lirvo", "-o", "d"}, // two inputs
        {"c.lirvo", "-o"},                 // option without its value
        {"c.lirvo", "-o", "d", "--level"},
        {"c.lirvo", "-o", "d", "--dump", "5"},
        {"c.lirvo", "-o", "d", "--bogus", "1"},
        {"c.lirvo", "-o", "d", "-"},
        {"c.lirvo", "-o", "d", "--LEVEL", "max"},
        {"c.lirvo", "--encoders"}, // --encoders takes no place among others
        {"--encoders", "x"},
        {"--encoders", "--encoders"},
        {"c.lirvo", "-o", "d", "--encoders", "x"},
        {"c.lirvo", "-o", "d", "--curve", "log"},
        {"c.lirvo", "-o", "d", "--curve", "SLOG3"},
        {"c.lirvo", "-o", "d", "--wb", "warm"},
        {"c.lirvo", "-o", "d", "--wb", ""},
        {"c.lirvo", "-o", "d", "--wb", "nan,0"},
        {"c.lirvo", "-o", "d", "--wb", ",5"},
        {"c.lirvo", "-o", "d", "--name", ""},
        {"c.lirvo", "-o", "d", "--name", "a/b"},
        {"c.lirvo", "-o", "d", "--name", "a\\b"},
        {"c.lirvo", "-o", "d", "--name", "C:x"},
        {"c.lirvo", "-o", "d", "--name", "a*"},
        {"c.lirvo", "-o", "d", "--name", "a?"},
        {"c.lirvo", "-o", "d", "--name", "say \"hi\""},
        {"c.lirvo", "-o", "d", "--name", "<a>"},
        {"c.lirvo", "-o", "d", "--name", "a|b"},
        {"c.lirvo", "-o", "d", "--name", "."},
        {"c.lirvo", "-o", "d", "--name", ".."},
        {"c.lirvo", "-o", "", "--cdng"},
        {"c.lirvo", "-o", "d", "--filter", "lanczos"},
        {"c.lirvo", "-o", "d", "--stab", "yes"},
        {"c.lirvo", "-o", "d", "--stab-smooth", "0"},
        {"c.lirvo", "-o", "d", "--stab-smooth", "10.5"},
        {"c.lirvo", "-o", "d", "--stab-smooth", "nan"},
        {"c.lirvo", "-o", "d", "--stab-smooth", "x"},
        {"c.lirvo", "-o", "d", "--stab-zoom", "0.99"},
        {"c.lirvo", "-o", "d", "--stab-zoom", "2.01"},
        {"c.lirvo", "-o", "d", "--stab-zoom-max", "inf"},
        {"c.lirvo", "-o", "d", "--stab-zoom-mode", "auto"},
        {"c.lirvo", "-o", "d", "--stab-ois", "off"},
        {"c.lirvo", "-o", "d", "--quality", "0"},
        {"c.lirvo", "-o", "d", "--quality", "-5"},
        {"c.lirvo", "-o", "d", "--quality", "101"},
        {"c.lirvo", "-o", "d", "--quality", "500"},
        {"c.lirvo", "-o", "d", "--quality", "best"},
        {"c.lirvo", "-o", "d", "--depth", "9"},
        {"c.lirvo", "-o", "d", "--depth", "12"},
        {"c.lirvo", "-o", "d", "--depth", "4294967304"}, // 8 + 2^32
        {"c.lirvo", "-o", "d", "--peak", "399"},
        {"c.lirvo", "-o", "d", "--peak", "10001"},
        {"c.lirvo", "-o", "d", "--peak", "4294967696"}, // 400 + 2^32
        {"c.lirvo", "-o", "d", "--fps", "24/0"},
        {"c.lirvo", "-o", "d", "--fps", "24/1002"},
        {"c.lirvo", "-o", "d", "--fps", "24x"},
        {"c.lirvo", "-o", "d", "--fps", "/24"},
        {"c.lirvo", "-o", "d", "--fps", "0"},
        {"c.lirvo", "-o", "d", "--fps", "61"},
        {"c.lirvo", "-o", "d", "--hdr", "hdr10"},
        {"c.lirvo", "-o", "d", "--hdr", "PQ"},
    };
    for (const auto &args : cases) {
        std::string trace;
        for (const char *a : args)
            trace += std::string(a) + " ";
        SCOPED_TRACE(trace);
        // Only the return code is checked in this loop; what the record holds after a refusal is
        // tested separately, through its problem text.
        ConvOptions o;
        EXPECT_EQ(scan(args, &o), CONV_ARGS_USAGE);
    }
}

// Values that would send the output elsewhere than the folder chosen: the
// failure names the option and the value.
TEST(vxconv_args, RefusedPlacesNameTheirOption)
{
    // Each row pairs a refused command line with the exact message the scan must leave in the
    // record.
    const struct {
        std::vector<const char *> args;
        // The offending value is appended unchanged, so "../x" gives "--name: not a file name:
        // ../x" and an empty name leaves the message ending in a space. The last row is refused
        // for an unknown option and must leave this text empty, so an empty problem does not mean
        // that the scan succeeded.
        const char *problem;
    } cases[] = {
        {{"c.lirvo", "-o", "", "--cdng"}, "-o: the output folder is empty"},
        {{"c.lirvo", "-o", "d", "--name", ""}, "--name: not a file name: "},
        {{"c.lirvo", "-o", "d", "--name", "."}, "--name: not a file name: ."},
        {{"c.lirvo", "-o", "d", "--name", ".."}, "--name: not a file name: .."},
        {{"c.lirvo", "-o", "d", "--name", "../x"}, "--name: not a file name: ../x"},
        {{"c.lirvo", "-o", "d", "--name", "a\\b"}, "--name: not a file name: a\\b"},
        {{"c.lirvo", "-o", "d", "--level", "max", "--bogus", "1"}, ""},  // not a value problem
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.problem);
        ConvOptions o;
        EXPECT_EQ(scan(c.args, &o), CONV_ARGS_USAGE);
        // The record is uninitialised before the scan, so the empty text expected in the last row
        // must have been written by the scan.
        EXPECT_STREQ(o.problem, c.problem);
    }
    // Leading dots alone are no reason to refuse: "." and ".." are rejected as whole names, but
    // "..x" is an ordinary file name. A successful scan also leaves the problem text empty.
    ConvOptions o;
    ASSERT_EQ(scan({"c.lirvo", "-o", "d", "--name", "..x"}, &o), CONV_ARGS_RUN);
    EXPECT_STREQ(o.name, "..x");
    EXPECT_STREQ(o.problem, "");
}

TEST(vxconv_args, EncodersAlone)
{
    ConvOptions o;
    // The request needs neither a clip nor an output folder, and it has its own return code so
    // that the caller can tell it from a normal run.
    EXPECT_EQ(scan({"--encoders"}, &o), CONV_ARGS_ENCODERS);
    // Anywhere but alone it is an unknown option.
    EXPECT_EQ(scan({"--encoders", "-o", "d"}, &o), CONV_ARGS_USAGE);
}

// In the German locale the decimal sign is a comma, so a locale-bound reader such as strtod would
// stop at the point and read "0.5" as 0. The "--wb" pair is the sharper case, because its comma
// must still separate the two numbers.
TEST(vxconv_args, DecimalsIgnoreTheLocale)
{
    // setlocale changes the whole process. It returns null and leaves the locale as it was when
    // the named one is not installed.
    const char *set = setlocale(LC_ALL, "de_DE.UTF-8");
    ConvOptions o;
    // The result is only stored here. An ASSERT that failed at this point would return from the
    // test with the German locale still active and disturb the tests that run after it.
    int rc = scan({"c.lirvo", "-o", "d", "--ev", "0.5", "--wb", "5000.5,2.25", "--stab-zoom", "1.5",
                   "--bitrate", "7.5"},
                  &o);
    // Restored before the first assertion, back to the locale in which a C program starts. The
    // text behind the earlier result may be overwritten by this call, so that pointer is only
    // tested for null afterwards.
    setlocale(LC_ALL, "C");
    // Without this check a machine lacking the locale would run the scan under the old one and
    // pass without having tested anything.
    ASSERT_NE(set, nullptr) << "de_DE.UTF-8 is not installed (scripts/install-deps generates it)";
    ASSERT_EQ(rc, CONV_ARGS_RUN);
    // Exact equality is sound here, as 0.5, 5000.5, 2.25, 1.5 and 7.5 all have exact binary
    // values.
    EXPECT_EQ(o.ev, 0.5);
    EXPECT_EQ(o.wb_temp, 5000.5);
    EXPECT_EQ(o.wb_tint, 2.25);
    EXPECT_EQ(o.stab_zoom, 1.5);
    EXPECT_EQ(o.bitrate, 7.5);
}

// Checks the reader of "num" and "num/den" texts directly. The whole text must be consumed, so "24
// " and "24x" fail, and a missing denominator means 1.
TEST(vxconv_args, FrameRate)
{
    struct Case {
        const char *text;
        // The fraction is kept as written, so "120/2" gives 120 and 2, not 60 and 1. The rate may
        // reach 60 but not pass it: 60000/1001 is about 59.94 and passes, while 121/2 is 60.5 and
        // 60061/1001 is just above 60. The denominator runs from 1 to 1001.
        int rc, num, den;
    } cases[] = {
        {"30000/1001", 0, 30000, 1001},
        {"120/2", 0, 120, 2},
        {"60", 0, 60, 1},
        {"60000/1001", 0, 60000, 1001},
        {"1/1001", 0, 1, 1001},
        {"24/1", 0, 24, 1},
        {"24/0", -1, 0, 0},
        {"24/1002", -1, 0, 0},
        {"24x", -1, 0, 0},
        {"/24", -1, 0, 0},
        {"0", -1, 0, 0},
        {"61", -1, 0, 0},
        {"", -1, 0, 0},
        {"24/", -1, 0, 0},
        {"-24", -1, 0, 0},
        {"24/-1", -1, 0, 0},
        {"121/2", -1, 0, 0},
        {"60061/1001", -1, 0, 0},
        {"99999999999999999999", -1, 0, 0},
        {"99999999999999999999/99999999999999999999", -1, 0, 0},
        {"24 ", -1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Starting at zero lets the refused rows check the outputs too: after a failure both must
        // still read 0, so half-parsed numbers such as the 24 of "24/0" must not leak out.
        i32 num = 0, den = 0;
        EXPECT_EQ(conv_parse_fps(c.text, &num, &den), c.rc);
        EXPECT_EQ(num, c.num);
        EXPECT_EQ(den, c.den);
    }
}

// This reader has no failure result: any text gives a value from 0 to 100. Leading digits count
// and the rest is ignored, so "70%" is 70, and text without a number is 0. The words are matched
// by case, which is why "ON" gives 0 and not 100.
TEST(vxconv_args, Percent)
{
    struct Case {
        const char *text;
        // Numbers outside the range are clamped, not refused: 101 becomes 100 and -3 becomes 0.
        // The twenty-digit rows check that this also holds for values too large for a 64-bit
        // integer.
        int v;
    } cases[] = {{"on", 100},
                 {"off", 0},
                 {"0", 0},
                 {"55", 55},
                 {"100", 100},
                 {"101", 100},
                 {"-3", 0},
                 {"ON", 0},
                 {"x", 0},
                 {"", 0},
                 {"70%", 70},
                 {" 12", 12},
                 {"99999999999999999999", 100},
                 {"-99999999999999999999", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(conv_parse_percent(c.text), c.v);
    }
}

// The clip name is what follows the last slash or backslash, less one ".lirvo" ending in any
// letter case. The ending stays when nothing would be left before it, so "d/.lirvo" gives
// ".lirvo", and "a.lirvo.lirvo" loses only the last one.
TEST(vxconv_args, ClipName)
{
    struct Case {
        // Names are handled as bytes: invalid or incomplete UTF-8, such as "a\xE2\x82", must come
        // through unchanged as long as it fits.
        const char *input, *name;
    } cases[] = {
        {"A.LIRVO", "A"},
        {"x/y\\z.lirvo", "z"},
        {"dir/clip.Lirvo", "clip"},
        {".lirvo", ".lirvo"},
        {"d/.lirvo", ".lirvo"},
        {"a.lirvo.lirvo", "a.lirvo"},
        {"clip.mov", "clip.mov"},
        {"clip.lirvox", "clip.lirvox"},
        {"folder/", ""},
        {"\xFF\xFE.lirvo", "\xFF\xFE"},
        {"n\xFF\xE9.lirvo", "n\xFF\xE9"},
        {"a\xE2\x82", "a\xE2\x82"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        char out[CONV_CLIP_NAME_BYTES];
        conv_clip_name(c.input, out, sizeof out);
        EXPECT_STREQ(out, c.name);
    }
    // A long name loses its ending first, then is cut at a character boundary.
    std::string lng = "dir/" + std::string(510, 'a') + "\xC3\xA9\xC3\xA9.lirvo";
    // Without folder and ending, 514 bytes remain: 510 letters and two characters of two bytes
    // each. There is room for 511 bytes and the closing null, so a plain cut would keep the first
    // half of the character at byte 511. The whole character is dropped instead, leaving 510.
    char out[CONV_CLIP_NAME_BYTES];
    conv_clip_name(lng.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), std::string(510, 'a'));
    // The counterpart that just fits: 507 letters and four bytes make 511. With its ending the
    // text is 517 bytes long, so the ending must not count towards the limit.
    std::string fits = std::string(507, 'b') + "\xC3\xA9\xC3\xA9.LIRVO";
    conv_clip_name(fits.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), std::string(507, 'b') + "\xC3\xA9\xC3\xA9");
}

// Works on a real temporary folder, and later steps build on the folders made by earlier ones. The
// function returns 0 on success and -1 on failure.
TEST(vxconv_args, MakeDirs)
{
    vxtest::TempDir dir;
    // True only for an existing folder; a missing path and a plain file both give false, so it
    // also serves to prove that nothing was created.
    auto is_dir = [](const std::string &p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    // None of the three levels exists yet, so one call has to create each parent before its child.
    std::string deep = dir.file("a/b/c");
    EXPECT_EQ(conv_mkdirs(deep.c_str()), 0);
    EXPECT_TRUE(is_dir(deep));
    // Existing folders, a trailing slash and doubled slashes are fine.
    EXPECT_EQ(conv_mkdirs(deep.c_str()), 0);
    // Here "a" and "a/b" already exist and only "d" is new, so existing parents must not stop the
    // creation of the last folder.
    EXPECT_EQ(conv_mkdirs((dir.file("a//b/d/")).c_str()), 0);
    EXPECT_TRUE(is_dir(dir.file("a/b/d")));
    // Backslashes and drive letters are name bytes here.
    EXPECT_EQ(conv_mkdirs((dir.file("C:\\x")).c_str()), 0);
    // One folder whose name contains the colon and backslash must appear, not a folder "C:" with
    // "x" inside it.
    EXPECT_TRUE(is_dir(dir.file("C:\\x")));
    // A file in the way: the last creation fails.
    ASSERT_TRUE(vxtest::write_file(dir.file("f"), "x", 1));
    // Something already existing at the path counts as success only if it is a folder. The next
    // call has the same file as a parent, where nothing can be created beneath it.
    EXPECT_EQ(conv_mkdirs((dir.file("f")).c_str()), -1);
    EXPECT_EQ(conv_mkdirs((dir.file("f/g")).c_str()), -1);
    // A path beyond 1023 characters is refused whole, not cut to another one.
    std::string lng = dir.file("long/") + std::string(1100, 'n');
    EXPECT_EQ(conv_mkdirs(lng.c_str()), -1);
    // The parent "long" would be a valid folder by itself. Its absence shows that the length is
    // checked before the first folder is made.
    EXPECT_FALSE(is_dir(dir.file("long")));
    std::string edge = dir.file("e/");
    // Fills the path up to exactly the limit, whatever the temporary folder's own length: if the
    // path is 40 characters so far, 983 are added. It must be shorter than the limit at this
    // point, or the unsigned subtraction would wrap.
    edge += std::string(CONV_PATH_MAX_CHARS - edge.size(), 'k');
    ASSERT_EQ(edge.size(), CONV_PATH_MAX_CHARS);
    // 1023 characters are accepted (the last name may be too long for the
    // file system, but the folder before it is made).
    conv_mkdirs(edge.c_str());
    EXPECT_TRUE(is_dir(dir.file("e")));
    // No path at all is a failure, not an empty success, and null must be handled without being
    // read.
    EXPECT_EQ(conv_mkdirs(""), -1);
    EXPECT_EQ(conv_mkdirs(nullptr), -1);
}
