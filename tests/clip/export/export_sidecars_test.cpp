// Archive sidecars in a RAW-ZIP export: gyro logs named after a frame get
// that frame's slot, collisions keep every name, the copies equal the bytes
// given to the ZIP writer whatever the method, and the file list the sink
// receives before any file (sound first, sizes as written, dropped when it
// cannot grow).
#include <algorithm>

#include "core/clip/export/export_internal.h"
#include "tests/clip/export/export_test_util.h"
#include "tools/wavgen/wav_gen.h"

using exptest::Export;
using exptest::RecFile;

namespace {

std::vector<u8> bytes_of(const std::string &text) { return std::vector<u8>(text.begin(), text.end()); }

// Ten frames "take-00000100.dng" .. "take-00000109.dng", frame 102 dropped.
RzSpec take_frames()
{
    RzSpec s;
    s.count = 10;
    s.first = 100;
    s.pattern = "take-%08lld.dng";
    s.drops = {102};
    s.dng.frame_rate_num = 30;
    s.dng.frame_rate_den = 1;
    return s;
}

void add(RzSpec &s, const std::string &name, const std::vector<u8> &data, int method = 0)
{
    s.extras.push_back(cliptest::extra(name, data, 3, method));
}

}  // namespace

// Numbered logs take their frame's slot (or the next frame's); the others
// keep their base names; every copy equals its entry; the list comes once,
// after begin and before any open, the sound first, with the sizes written.
TEST(export_sidecars, RenamedCopiedAndListed)
{
    RzSpec s = take_frames();
    VX_OUTSIDE_FILE(real_a, "gyro/gcsv/gyroflow_docs_example_gyro_accel.gcsv", 681);
    VX_OUTSIDE_FILE(real_b, "gyro/gcsv/gyroflow_docs_example_gyro_accel_mag.gcsv", 243);
    VX_OUTSIDE_FILE(lens, "gyro/lensprofiles/red_komodo6k_arri14mm_4095x2160.json", 1476);
    WavgSpec w;
    w.frames = 960;
    const std::vector<u8> wav = wavg_build(w);
    s.extras.push_back(cliptest::extra("sound.wav", wav, -1));
    add(s, "take-00000104.gcsv", real_a, 0);          // frame 104: slot 4
    add(s, "take-00000102.GCSV", real_b, 8);          // dropped number: frame 103, slot 3
    add(s, "take-00000999.gcsv", bytes_of("x"), 93);  // no frame that late: own name
    add(s, "logs/motion.jsonl", bytes_of("{\"a\":1}\n"), 93);
    add(s, "lens\\a\"b.lensprofile.json", lens, 8);
    add(s, "notes.txt", bytes_of("not a sidecar"), 0);
    Export e(s);
    ASSERT_EQ(e.clip.rc, 0);
    e.rec.with_list = true;
    ASSERT_EQ(e.run(), 0) << e.report.err;

    ASSERT_EQ(e.rec.lists, 1);
    ASSERT_GE(e.rec.events.size(), 3u);
    EXPECT_EQ(e.rec.events[0], "begin");
    EXPECT_EQ(e.rec.events[1], "list");
    EXPECT_EQ(e.rec.events[2], "open");
    const std::vector<std::string> want = {"take.wav",        "take-00000004.gcsv", "take-00000003.GCSV",
                                           "take-00000999.gcsv", "motion.jsonl",       "lens_a_b.lensprofile.json"};
    EXPECT_EQ(e.rec.list_names, want);
    EXPECT_EQ(e.rec.list_mimes, (std::vector<std::string>{"audio/x-wav", "application/octet-stream",
                                                          "application/octet-stream", "application/octet-stream",
                                                          "application/octet-stream", "application/json"}));
    EXPECT_EQ(e.report.gcsv_renamed, 2);
    EXPECT_EQ(e.report.sidecars, 5);
    EXPECT_EQ(e.rec.progress.back().files_expected, 10 + 5 + 1);
    EXPECT_EQ(e.report.files, 10 + 5 + 1);

    // Sizes announced are the sizes written (the WAV gains a bext chunk).
    for (size_t k = 0; k < want.size(); k++) {
        const RecFile *f = e.rec.find(want[k]);
        ASSERT_TRUE(f) << want[k];
        EXPECT_EQ(e.rec.list_sizes[k], (i64)f->bytes.size()) << want[k];
        EXPECT_EQ(f->mime, e.rec.list_mimes[k]);
    }
    const std::vector<std::pair<std::string, std::vector<u8>>> copies = {
        {"take-00000004.gcsv", real_a}, {"take-00000003.GCSV", real_b}, {"take-00000999.gcsv", bytes_of("x")},
        {"motion.jsonl", bytes_of("{\"a\":1}\n")}, {"lens_a_b.lensprofile.json", lens}};
    for (const auto &[name, data] : copies) {
        const RecFile *f = e.rec.find(name);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->bytes, data) << name;
        EXPECT_EQ(f->info.kind, EXPORT_FILE_SIDECAR);
        EXPECT_EQ(f->ok, 1);
    }
    EXPECT_EQ(e.rec.find("take-00000004.gcsv")->info.slot, 4);
    EXPECT_EQ(e.rec.find("take-00000003.GCSV")->info.slot, 3);
    EXPECT_EQ(e.rec.find("take-00000999.gcsv")->info.slot, -1);
    // Sidecars come last, in archive order.
    const std::vector<std::string> names = e.rec.names();
    EXPECT_EQ(std::vector<std::string>(names.end() - 5, names.end()),
              std::vector<std::string>(want.begin() + 1, want.end()));
    EXPECT_EQ(e.rec.find("notes.txt"), nullptr);
}

// Two logs on one slot (whatever the case of their names), or a numbered log
// on the name another log keeps: no log gets a number.
TEST(export_sidecars, CollisionsKeepNames)
{
    struct Case {
        const char *what;
        std::vector<std::string> logs;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"same slot", {"take-00000102.gcsv", "take-00000103.gcsv"}, {"take-00000102.gcsv", "take-00000103.gcsv"}},
        {"same name", {"old/take-00000003.gcsv", "take-00000103.gcsv"}, {"take-00000003.gcsv", "take-00000103.gcsv"}},
        {"other prefix", {"shot-00000103.gcsv", "take-0000103.gcsv"}, {"shot-00000103.gcsv", "take-0000103.gcsv"}},
        // Frame 102 is missing, so both name frame 103; the suffixes' case
        // alone would keep their numbered names apart.
        {"same slot, other case", {"take-00000102.gcsv", "take-00000103.GCSV"},
         {"take-00000102.gcsv", "take-00000103.GCSV"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RzSpec s = take_frames();
        for (const std::string &n : c.logs)
            add(s, n, bytes_of(n));
        Export e(s);
        ASSERT_EQ(e.run(), 0) << e.report.err;
        EXPECT_EQ(e.report.gcsv_renamed, 0);
        for (size_t k = 0; k < c.want.size(); k++) {
            const RecFile *f = e.rec.find(c.want[k]);
            ASSERT_TRUE(f) << c.want[k];
            EXPECT_EQ(f->bytes, bytes_of(c.logs[k]));
            EXPECT_EQ(f->info.slot, -1);
        }
    }
}

// Sidecars that would share an output name (by folder, by sanitizing, by
// case alone, or a numbered log on another log's own name): the first in
// archive order keeps it, each later one gets the first free counter before
// its suffix; the file list and the copies carry the same names, and every
// copy holds its own entry's bytes.
TEST(export_sidecars, SharedNamesCounted)
{
    struct Case {
        const char *what;
        std::vector<std::string> entries;
        std::vector<std::string> want;
        int renamed;
    };
    const std::vector<Case> cases = {
        {"by folder", {"a/motion.jsonl", "b/motion.jsonl"}, {"motion.jsonl", "motion-2.jsonl"}, 0},
        {"by sanitizing",
         {"a\"b.lensprofile.json", "x/a\\b.lensprofile.json", "a_b.lensprofile.json"},
         {"a_b.lensprofile.json", "a_b-2.lensprofile.json", "a_b-3.lensprofile.json"},
         0},
        {"by case", {"Motion.JSONL", "logs/motion.jsonl"}, {"Motion.JSONL", "motion-2.jsonl"}, 0},
        {"three of a kind", {"x/g.gcsv", "y/g.gcsv", "z/g.gcsv"}, {"g.gcsv", "g-2.gcsv", "g-3.gcsv"}, 0},
        // A counter whose name a later sidecar has is passed over; that one
        // keeps its name, whatever comes after it.
        {"counted name taken",
         {"a/m.jsonl", "b/m.jsonl", "m-2.jsonl", "c/M-2.jsonl"},
         {"m.jsonl", "m-3.jsonl", "m-2.jsonl", "M-2-2.jsonl"},
         0},
        // Frame 104 lies on slot 4: the numbered log's name differs from the
        // other log's own name in case only.
        {"numbered log",
         {"old/take-00000004.GCSV", "take-00000104.gcsv"},
         {"take-00000004.GCSV", "take-00000004-2.gcsv"},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RzSpec s = take_frames();
        for (const std::string &n : c.entries)
            add(s, n, bytes_of(n));
        Export e(s);
        e.rec.with_list = true;
        ASSERT_EQ(e.run(), 0) << e.report.err;
        EXPECT_EQ(e.rec.list_names, c.want);
        EXPECT_EQ(e.report.gcsv_renamed, c.renamed);
        const int n = (int)c.entries.size();
        EXPECT_EQ(e.report.sidecars, n);
        EXPECT_EQ(e.report.files, 10 + n);
        EXPECT_EQ(e.rec.progress.back().files_expected, 10 + n);
        const std::vector<std::string> names = e.rec.names();
        EXPECT_EQ(std::vector<std::string>(names.end() - n, names.end()), c.want);
        for (size_t k = 0; k < c.want.size(); k++) {
            const RecFile *f = e.rec.find(c.want[k]);
            ASSERT_TRUE(f) << c.want[k];
            EXPECT_EQ(f->bytes, bytes_of(c.entries[k])) << c.want[k];
            EXPECT_EQ(f->ok, 1);
        }
    }
}

// A list that cannot grow is dropped; the export goes on.
TEST(export_sidecars, ListDropped)
{
    RzSpec s = take_frames();
    for (const char *n : {"a.gcsv", "b.jsonl", "c.lensprofile.json"})
        add(s, n, bytes_of(n));
    Export e(s);
    e.rec.with_list = true;
    export_list_test_limit(2);
    const int rc = e.run();
    export_list_test_limit(-1);
    ASSERT_EQ(rc, 0) << e.report.err;
    EXPECT_EQ(e.rec.lists, 0);
    EXPECT_EQ(e.report.sidecars, 3);
    EXPECT_STREQ(e.report.err, "");
}

// Cancelled before a sidecar; a sidecar that cannot be unpacked is skipped
// with its name in the report, and the export goes on.
TEST(export_sidecars, CancelAndDamage)
{
    RzSpec s = take_frames();
    add(s, "a.gcsv", bytes_of("first"));
    add(s, "b.gcsv", bytes_of(std::string(5000, 'z')), 8);
    {
        Export e(s);
        e.rec.cancel_after_files = 10;  // after the last frame
        EXPECT_EQ(e.run(), EXPORT_ERR_CANCELLED);
        EXPECT_EQ(e.report.files, 10);
    }
    s.extras.back().o.method = 8;
    RzSpec bad = s;
    Export e(bad);
    // Damage the DEFLATE data of the second sidecar in the file.
    const ZipEntry *b = nullptr;
    for (int k = 0; k < e.clip.ctx.zip.n_entries; k++)
        if (strcmp(e.clip.ctx.zip.entries[k].name, "b.gcsv") == 0)
            b = &e.clip.ctx.zip.entries[k];
    ASSERT_TRUE(b);
    const u64 at = zip_entry_data_offset(&e.clip.ctx.zip, (int)(b - e.clip.ctx.zip.entries));
    ASSERT_GT(at, 0u);
    std::vector<u8> file = vxtest::read_file(e.clip.path);
    for (u64 k = 0; k < 8 && at + k < file.size(); k++)
        file[at + k] ^= 0xFF;
    ASSERT_TRUE(vxtest::write_file(e.clip.path + ".bad", file));
    ::close(e.clip.fd);
    e.clip.fd = vxtest::open_read(e.clip.path + ".bad");
    e.clip.open(0);
    ASSERT_EQ(e.clip.rc, 0);
    EXPECT_EQ(e.run(), 0);
    EXPECT_STREQ(e.report.err, "");
    EXPECT_EQ(e.report.skipped_files, 1);
    EXPECT_STREQ(e.report.skipped, "record b.gcsv cannot be unpacked");
    EXPECT_EQ(e.report.sidecars, 1);
    EXPECT_TRUE(e.rec.find("a.gcsv"));
    // Its file was handed back unfinished.
    const RecFile *b_file = e.rec.find("b.gcsv");
    EXPECT_TRUE(!b_file || (!b_file->ok && !b_file->written));
}
