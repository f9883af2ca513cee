// The clip probe: its cases as a table over both containers, the key order,
// the JPEG size walk, the thumbnail size and upright turn, LJ92 and stored
// frames alike, the .lirvo frame choice and embedded picture, and a file
// table in memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "core/clip/probe/probe_internal.h"
#include "core/container/source/frame_source_internal.h"
#include "platform/vx_file.h"
#include "tests/clip/clip_test_util.h"
#include "tests/clip/probe/probe_test_util.h"
#include "tools/dngbuild/bayer_scene.h"

using probetest::ProbeRun;

namespace
{

// One row of the case table. run_cases calls make with a temporary directory of the row's own,
// probes the path it returns with w, h and flags, compares the return value with rc, and then
// hands the finished run to check. A row with rc 0 may still expect a thumbnail failure: rc tells
// whether the clip opened, while thumb and thumbErr tell what became of the picture.
struct Case {
    const char *name;
    std::function<std::string(const vxtest::TempDir &)> make;
    int w, h;
    unsigned flags;
    int rc;
    std::function<void(const ProbeRun &)> check;
};

// Two frames of 64x48, so the half-size image is 32x24. The sides differ on purpose: a quarter
// turn shows up as 24x32, while a half turn keeps 32x24 and shows in thumbRotation.
RzSpec oriented(int orientation)
{
    RzSpec s = probetest::zip_spec(2, 64, 48);
    s.dng.orientation = orientation;
    return s;
}

// Writes the bytes as they are and returns the path. An empty vector is valid input and makes the
// zero-length file of the "empty file" case.
std::string text_file(const vxtest::TempDir &d, const std::string &name,
                      const std::vector<uint8_t> &bytes)
{
    const std::string p = d.file(name);
    EXPECT_TRUE(vxtest::write_file(p, bytes));
    return p;
}

// Checks the size twice, in the JSON and in the result struct, because callers may read either.
// The ASSERT on the pixels leaves this helper before a null buffer is read, but the checks its
// caller makes afterwards still run. The top byte of a pixel is its opacity and must be 0xFF.
void expect_size(const ProbeRun &r, int w, int h)
{
    EXPECT_EQ(r.num("thumb"), 1) << r.json();
    EXPECT_EQ(r.num("thumbW"), w);
    EXPECT_EQ(r.num("thumbH"), h);
    EXPECT_EQ(r.r.width, (u32)w);
    EXPECT_EQ(r.r.height, (u32)h);
    ASSERT_NE(r.r.pixels, nullptr);
    EXPECT_EQ(r.r.pixels[0] >> 24, 0xFFu);
    EXPECT_EQ(r.str("thumbErr"), "");
}

// A clip that cannot be opened yields an object of exactly two keys, ok and err, and hands back
// neither pixels nor a picture. Comparing the whole key list catches a half-filled description
// that leaks into the failure text.
void expect_failed_open(const ProbeRun &r)
{
    EXPECT_EQ(r.num("ok"), 0) << r.json();
    EXPECT_NE(r.str("err"), "");
    EXPECT_EQ(r.keys, (std::vector<std::string>{"ok", "err"}));
    EXPECT_EQ(r.r.pixels, nullptr);
    EXPECT_EQ(r.r.picture, nullptr);
}

// Runs every row and makes the checks common to all of them, then the row's own. The temporary
// directory lives for one turn of the loop, so the clip is still on disk when its size is read
// back for fileBytes.
void run_cases(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::TempDir dir;
        const std::string path = c.make(dir);
        ProbeRun r;
        r.on_path(path, c.w, c.h, c.flags);
        EXPECT_EQ(r.rc, c.rc) << r.json();
        EXPECT_TRUE(r.valid) << r.json();
        EXPECT_EQ(r.json().back(), '}');
        c.check(r);
        // A failed open has no fileBytes key, so these two checks are limited to rows that expect
        // success.
        if (c.rc == 0) {
            EXPECT_EQ(r.keys.front(), "ok");
            EXPECT_EQ(r.num("fileBytes"), (double)vxtest::read_file(path).size());
        }
    }
}

} // namespace

TEST(clip_probe, Cases)
{
    const std::vector<Case> cases = {
        {"lirvo cut off",
         [](const vxtest::TempDir &d) {
             const std::string p = probetest::lirvo_clip(d, "cut.lirvo", probetest::lirvo_spec(12));
             std::vector<uint8_t> b = vxtest::read_file(p);
             // Drops the last quarter of the finished file. The open must still succeed, report
             // the clip as recovered and develop a thumbnail from what is left, with the same keys
             // as for a whole clip.
             b.resize(b.size() * 3 / 4);
             EXPECT_TRUE(vxtest::write_file(p, b));
             return p;
         },
         64, 64, 0, 0,
         [](const ProbeRun &r) {
             EXPECT_EQ(r.num("ok"), 1);
             EXPECT_EQ(r.num("recovered"), 1);
             EXPECT_EQ(r.str("thumbSrc"), "develop");
             EXPECT_EQ(r.keys, probetest::lirvo_keys(false));
         }},
        {"lirvo clean",
         [](const vxtest::TempDir &d) {
             return probetest::lirvo_clip(d, "clean.lirvo", probetest::lirvo_spec(12));
         },
         64, 64, 0, 0,
         [](const ProbeRun &r) {
             EXPECT_EQ(r.num("recovered"), 0);
             EXPECT_EQ(r.str("container"), "lirvo");
             EXPECT_EQ(r.num("frames"), 12);
             EXPECT_EQ(r.num("thumbFrame"), 0);
             // 12 frames in 400 ms is one frame every 33.3 ms, the rate the spec sets for this
             // clip.
             EXPECT_EQ(r.num("durationMs"), 400);
             EXPECT_EQ(r.num("audioStartSrc"), 0);
             EXPECT_EQ(r.str("audio"), "");
         }},
        {"zip frames 0-2 damaged",
         [](const vxtest::TempDir &d) {
             RzSpec s = probetest::zip_spec(6);
             s.frame_entry = [](const RzFrameInfo &f, std::vector<uint8_t> &bytes,
                                ZipwEntryOptions &) {
                 // Overwrites the contents but keeps the length, so the archive stays well formed
                 // and just the DNGs inside entries 0, 1 and 2 are unreadable. The thumbnail
                 // search has to step over those three and settle on frame 3.
                 if (f.entry < 3)
                     std::fill(bytes.begin(), bytes.end(), (uint8_t)'X');
             };
             return probetest::zip_clip(d, "damaged.zip", s);
         },
         64, 64, 0, 0,
         [](const ProbeRun &r) {
             EXPECT_EQ(r.num("thumbFrame"), 3) << r.json();
             EXPECT_EQ(r.num("thumb"), 1);
             EXPECT_EQ(r.num("width"), 0); // the first frame was not described
             EXPECT_EQ(r.keys, probetest::zip_keys(false, false));
         }},
        {"orientation 6",
         [](const vxtest::TempDir &d) { return probetest::zip_clip(d, "o6.zip", oriented(6)); },
         256, 256, 0, 0,
         [](const ProbeRun &r) {
             // The 64x48 frame halves to 32x24 and the quarter turn swaps the sides to 24x32. The
             // 256x256 asked for is an upper bound: a smaller image is not enlarged to fill it.
             expect_size(r, 24, 32);
             EXPECT_EQ(r.num("thumbRotation"), 90);
             EXPECT_EQ(r.num("orientation"), 6);
         }},
        {"orientation 3",
         [](const vxtest::TempDir &d) { return probetest::zip_clip(d, "o3.zip", oriented(3)); },
         256, 256, 0, 0,
         [](const ProbeRun &r) {
             expect_size(r, 32, 24);
             EXPECT_EQ(r.num("thumbRotation"), 180);
         }},
        {"orientation 8",
         [](const vxtest::TempDir &d) { return probetest::zip_clip(d, "o8.zip", oriented(8)); }, 16,
         16, 0, 0,
         [](const ProbeRun &r) {
             expect_size(r, 12, 16); // 32x24 turned, fitted to 16 high
             EXPECT_EQ(r.num("thumbRotation"), 270);
         }},
        {"orientation 9 is not turned",
         [](const vxtest::TempDir &d) { return probetest::zip_clip(d, "o9.zip", oriented(9)); },
         256, 256, 0, 0,
         [](const ProbeRun &r) {
             // Orientation values end at 8. A 9 in the file is treated as upright, and the frame
             // is still developed.
             expect_size(r, 32, 24);
             EXPECT_EQ(r.num("thumbRotation"), 0);
         }},
        {"huge size bounded by half the frame",
         [](const vxtest::TempDir &d) {
             return probetest::zip_clip(d, "small.zip", probetest::zip_spec(1));
         },
         1 << 30, 1 << 30, 0, 0, [](const ProbeRun &r) { expect_size(r, 32, 24); }},
        {"sizes 0: no thumbnail",
         [](const vxtest::TempDir &d) {
             return probetest::zip_clip(d, "nothumb.zip", probetest::zip_spec(2));
         },
         0, 0, 0, 0,
         [](const ProbeRun &r) {
             // Asking for no thumbnail is not an error: thumbErr stays empty, thumbFrame is -1,
             // and the clip's own facts, such as its width, are still filled in.
             EXPECT_EQ(r.num("thumb"), 0);
             EXPECT_EQ(r.str("thumbErr"), "");
             EXPECT_EQ(r.num("thumbFrame"), -1);
             EXPECT_EQ(r.r.pixels, nullptr);
             EXPECT_EQ(r.num("width"), 64);
         }},
        {"one size 0: no thumbnail",
         [](const vxtest::TempDir &d) {
             return probetest::zip_clip(d, "nothumb.zip", probetest::zip_spec(2));
         },
         64, 0, 0, 0,
         [](const ProbeRun &r) {
             // A zero in either side is enough to switch the thumbnail off. It is not read as "no
             // limit" for that side.
             EXPECT_EQ(r.num("thumb"), 0);
             EXPECT_EQ(r.str("thumbErr"), "");
         }},
        {"frame of 1 pixel column is not developed",
         [](const vxtest::TempDir &d) {
             // Development halves the frame by 2x2 Bayer cells, and a single column cannot fill
             // one. The clip still opens with rc 0, and the reason ends up in thumbErr together
             // with the frame's compression and bit depth.
             RzSpec s = probetest::zip_spec(1, 1, 8);
             return probetest::zip_clip(d, "thin.zip", s);
         },
         64, 64, 0, 0,
         [](const ProbeRun &r) {
             EXPECT_EQ(r.num("thumb"), 0);
             EXPECT_NE(r.str("thumbErr")
                           .find("frame 0: development not supported (compression 1, bps 12"),
                       std::string::npos)
                 << r.json();
             EXPECT_EQ(r.r.pixels, nullptr);
         }},
        {"LJ92 frame claiming more samples than its record holds",
         [](const vxtest::TempDir &d) {
             RzSpec s = probetest::zip_spec(1);
             s.dng.compression = 7;
             s.frame_entry = [](const RzFrameInfo &, std::vector<uint8_t> &b, ZipwEntryOptions &) {
                 // ImageWidth and ImageLength of IFD0 become 65535.
                 const size_t ifd = vx_le32(b.data() + 4);
                 const int n = vx_le16(b.data() + ifd);
                 for (int k = 0; k < n; k++) {
                     uint8_t *e = b.data() + ifd + 2 + 12 * k;
                     if (vx_le16(e) == 256 || vx_le16(e) == 257) {
                         // Clearing all four value bytes first makes the little-endian field read
                         // 65535 whether the entry's type is SHORT or LONG.
                         memset(e + 8, 0, 4);
                         vx_put_le16(e + 8, 65535);
                     }
                 }
             };
             return probetest::zip_clip(d, "lj92big.zip", s);
         },
         64, 64, 0, 0,
         [](const ProbeRun &r) {
             EXPECT_EQ(r.num("thumb"), 0);
             // The width is reported as the header claims it. The claim is held against the size
             // of the record when the frame is to be decoded, so it fails the thumbnail and not
             // the open.
             EXPECT_EQ(r.num("width"), 65535) << r.json();
             EXPECT_NE(r.str("thumbErr").find("LJ92 \u2014 65535x65535 samples do not fit"),
                       std::string::npos)
                 << r.json();
         }},
        // Before, the 8 strips were decoded from the one stream (thumb 1),
        // which costs seconds for thousands of strips in a record of
        // kilobytes.
        {"LJ92 frame whose strips repeat one range",
         [](const vxtest::TempDir &d) {
             RzSpec s = probetest::zip_spec(1);
             s.frame_entry = [](const RzFrameInfo &, std::vector<uint8_t> &b, ZipwEntryOptions &) {
                 // Replaces the whole frame with an LJ92 DNG in pieces, built from the same spec,
                 // so the width stays 64. The strips that share one byte range must be refused
                 // before any decoding, which the error text about strips shows.
                 b = cliptest::lj92_pieces_dng(probetest::zip_spec(1).dng, false, true);
             };
             return probetest::zip_clip(d, "lj92shared.zip", s);
         },
         64, 64, 0, 0,
         [](const ProbeRun &r) {
             EXPECT_EQ(r.num("thumb"), 0);
             EXPECT_EQ(r.num("width"), 64) << r.json();
             EXPECT_NE(r.str("thumbErr").find("frame 0: LJ92 \u2014 strips of "), std::string::npos)
                 << r.json();
         }},
        {"text file",
         [](const vxtest::TempDir &d) {
             return text_file(d, "t.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
         },
         64, 64, 0, -1, expect_failed_open},
        {"empty file", [](const vxtest::TempDir &d) { return text_file(d, "e.zip", {}); }, 64, 64,
         0, -1, expect_failed_open},
        {"random bytes",
         [](const vxtest::TempDir &d) {
             std::vector<uint8_t> b(5000);
             // A linear congruential generator with a fixed seed, so every run gets the same
             // bytes. The unsigned product wraps modulo 2^32. The top byte is taken because the
             // low bits of such a generator repeat after short periods.
             uint32_t x = 12345;
             for (auto &v : b)
                 v = (uint8_t)((x = x * 1103515245u + 12345u) >> 24);
             return text_file(d, "r.lirvo", b);
         },
         64, 64, 0, -1, expect_failed_open},
    };
    run_cases(cases);
}

// A real 38-byte stub DNG (kept outside) as the frame of an archive.
TEST(clip_probe, RealStubFrame)
{
    VX_OUTSIDE_FILE(stub, "dng/invalid/stub_38_bytes.dng", 38);
    run_cases({
        {"38-byte stub DNG in an archive",
         [&stub](const vxtest::TempDir &d) {
             RzSpec s = probetest::zip_spec(1);
             // The inner lambda takes its own copy of the stub bytes, because it is stored in the
             // spec and called later, when the archive is built.
             s.frame_entry = [stub](const RzFrameInfo &, std::vector<uint8_t> &bytes,
                                    ZipwEntryOptions &) { bytes = stub; };
             return probetest::zip_clip(d, "stub.zip", s);
         },
         64, 64, 0, 0,
         [](const ProbeRun &r) {
             // The archive itself is sound, so the probe returns 0 even though its single frame
             // cannot be used. The failure is named in thumbErr with the frame's number.
             EXPECT_EQ(r.num("thumb"), 0);
             EXPECT_NE(r.str("thumbErr").find("frame 0: "), std::string::npos) << r.json();
         }},
    });
}

// The size asked of a large frame: the half-size image scaled to fit.
TEST(clip_probe, LargeFrameSize)
{
    run_cases({
        {"4000x3000 asked 256x256",
         [](const vxtest::TempDir &d) {
             return probetest::zip_clip(d, "big.zip", probetest::zip_spec(1, 4000, 3000));
         },
         256, 256, 0, 0,
         [](const ProbeRun &r) {
             // The half-size image is 2000x1500. Fitting it into 256x256 is limited by the width:
             // 1500 * 256 / 2000 = 192. The width key keeps the full 4000 of the stored frame.
             expect_size(r, 256, 192);
             EXPECT_EQ(r.num("width"), 4000);
             EXPECT_EQ(r.num("bits"), 12);
             EXPECT_EQ(r.str("rawType"), "raw12");
         }},
    });
}

// Fills every comment value the probe reports with something it could not get from the frames, so
// a wrong source is noticed. The duration of 4321 ms does not follow from four frames, the offset
// is negative, and one text holds a quote that JSON must escape.
TEST(clip_probe, CommentValuesAndKeyOrder)
{
    vxtest::TempDir dir;
    RzSpec s = probetest::zip_spec(4);
    s.comment_lines = {"RawType:mlv14",     "RawQuantizationType:lin\"ear", "DurationMS:4321",
                       "AvgBitrateBps:777", "AudioOffsetUs:-1500",          "AudioStretch:1.25"};
    s.extras.push_back(RzExtra());
    // The reference points into the vector, so nothing more may be added to extras while wav is in
    // use.
    RzExtra &wav = s.extras.back();
    wav.name = "audio.wav";
    {
        // 0.1 s of 48 kHz stereo 16-bit silence.
        std::vector<uint8_t> w(44 + 19200, 0);
        memcpy(w.data(), "RIFF", 4);
        // A RIFF size counts what follows its own field: 19244 bytes in the file less 8 gives
        // 19236. The eight letters written next are two tags in one go, the form type WAVE and the
        // id of the format chunk.
        vx_put_le32(w.data() + 4, (u32)w.size() - 8);
        memcpy(w.data() + 8, "WAVEfmt ", 8);
        // The format chunk is 16 bytes long: PCM as format 1, two channels, the sample rate, the
        // byte rate, the block size and the bits. The fields depend on each other: two channels of
        // 16 bits make blocks of 4 bytes, and 48000 * 4 = 192000 bytes a second, of which 0.1 s is
        // 19200.
        vx_put_le32(w.data() + 16, 16);
        vx_put_le16(w.data() + 20, 1);
        vx_put_le16(w.data() + 22, 2);
        vx_put_le32(w.data() + 24, 48000);
        vx_put_le32(w.data() + 28, 192000);
        vx_put_le16(w.data() + 32, 4);
        vx_put_le16(w.data() + 34, 16);
        memcpy(w.data() + 36, "data", 4);
        vx_put_le32(w.data() + 40, 19200);
        wav.data = w;
    }
    ProbeRun r;
    r.on_path(probetest::zip_clip(dir, "c.zip", s), 32, 32, 0);
    ASSERT_EQ(r.rc, 0);
    EXPECT_TRUE(r.valid) << r.json();
    EXPECT_EQ(r.keys, probetest::zip_keys(true, true));
    EXPECT_EQ(r.num("hasComment"), 1);
    EXPECT_EQ(r.str("rawType"), "mlv14");
    // str gives the text as it stands in the JSON, with its escapes, so the expected value holds a
    // backslash before the quote.
    EXPECT_EQ(r.str("quant"), "lin\\\"ear");
    EXPECT_EQ(r.num("commentDurationMs"), 4321);
    EXPECT_EQ(r.num("bitrateBps"), 777);
    EXPECT_EQ(r.num("bitrateSrc"), 1);
    EXPECT_EQ(r.num("audioOffsetUs"), -1500);
    // raw compares the digits as printed. This pins the number of decimals, which a comparison as
    // numbers would let slip.
    EXPECT_EQ(r.raw("audioStretch"), "1.250000");
    EXPECT_EQ(r.str("audio"), "WAV");
    EXPECT_EQ(r.num("audioRate"), 48000);
    EXPECT_EQ(r.raw("audioSec"), "0.100");
    EXPECT_EQ(r.num("audioStartSrc"), 1);
    // The start of the sound comes from the comment's AudioOffsetUs, sign included, and
    // audioStartSrc names that source.
    EXPECT_EQ(r.num("audioStartUs"), -1500);
    // Four frames and the WAV: every record of the archive counts, not just the frames.
    EXPECT_EQ(r.num("entries"), 5);
    EXPECT_EQ(r.str("zip"), "STORE");
}

TEST(clip_probe, JpegSizeWalk)
{
    // SOI, an APP0 of length `app`, then SOF0 8 bits, 120 high, 160 wide.
    auto jpeg = [](int app_len, int sof = 0xC0) {
        std::vector<uint8_t> b = {
            0xFF, 0xD8, 0xFF, 0xE0, (uint8_t)(app_len >> 8), (uint8_t)app_len};
        for (int i = 2; i < app_len; i++)
            b.push_back(0);
        // The segment length 11 covers itself (2), the precision (1), the height (2), the width
        // (2), the component count (1) and one component (3). The height comes before the width,
        // and unequal values show a swap.
        const uint8_t sofseg[] = {0xFF, (uint8_t)sof, 0, 11, 8, 0, 120, 0, 160, 1, 1, 0x11, 0};
        b.insert(b.end(), sofseg, sofseg + sizeof sofseg);
        return b;
    };
    struct Row {
        const char *name;
        std::vector<uint8_t> bytes;
        int found;
        u32 w, h;
    };
    const std::vector<uint8_t> whole = jpeg(16);
    // Of the 13 bytes of the last segment 8 remain. They hold the whole height but just the high
    // byte of the width, so a walk that checks for the height alone would read past the end.
    const std::vector<uint8_t> cut(whole.begin(), whole.end() - 5); // the SOF's size bytes are gone
    std::vector<uint8_t> past = jpeg(16);
    past[4] = past[5] = 0xFF; // the APP0 claims to run past the end
    std::vector<uint8_t> no_ff = jpeg(16);
    // Byte 20 is where the walk lands after the 16-byte APP0. Without 0xFF there it must give up
    // and not search onward for the next marker.
    no_ff[20] = 0x00;
    const std::vector<Row> rows = {
        {"plain", jpeg(16), 1, 160, 120},
        {"SOF2", jpeg(4, 0xC2), 1, 160, 120},
        {"DHT is no SOF", jpeg(16, 0xC4), 0, 0, 0},
        {"length 0", jpeg(0), 0, 0, 0},
        {"length 1", jpeg(1), 0, 0, 0},
        {"length past the end", past, 0, 0, 0},
        {"long segment before the SOF", jpeg(60000), 1, 160, 120},
        {"cut inside the SOF", cut, 0, 0, 0},
        {"marker without 0xFF", no_ff, 0, 0, 0},
        {"two bytes", {0xFF, 0xD8}, 0, 0, 0},
        {"empty", {}, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Starts from values no row expects. A walk that fails without setting both sizes to 0
        // would leave the 7s behind and be caught.
        u32 w = 7, h = 7;
        // A copy of exactly the bytes, so that ASan sees every overread.
        uint8_t *p = (uint8_t *)malloc(r.bytes.size() + 1);
        // The data pointer of an empty vector may be null, and memcpy must not be given a null
        // pointer even for zero bytes.
        if (!r.bytes.empty())
            memcpy(p, r.bytes.data(), r.bytes.size());
        EXPECT_EQ(probe_jpeg_size(p, r.bytes.size(), &w, &h), r.found);
        EXPECT_EQ(w, r.w);
        EXPECT_EQ(h, r.h);
        free(p);
    }
}

TEST(clip_probe, FitAndUpright)
{
    // hw and hh are the half-size image before the turn, ww and wh the box asked for after the
    // turn, and w and h the expected size before the turn. For 2000x1500 in 300x100, upright gives
    // 2000 * 100 / 1500 = 133 by 100. Turned by 90, the box counts as 100x300, which gives 100x75.
    // A side that would round to 0, such as 2 * 100 / 3000, is held at 1.
    struct Fit {
        int hw, hh, ww, wh, rot, w, h;
    };
    for (const Fit &f : std::vector<Fit>{{2000, 1500, 256, 256, 0, 256, 192},
                                         {2000, 1500, 300, 100, 0, 133, 100},
                                         {2000, 1500, 300, 100, 90, 100, 75}, // unturned size
                                         {2000, 1500, 10000, 10000, 0, 2000, 1500},
                                         {1, 1, 5, 5, 0, 1, 1},
                                         {3000, 2, 100, 100, 0, 100, 1},
                                         {1000, 10, 1, 1, 270, 1, 1}}) {
        int w, h;
        probe_fit(f.hw, f.hh, f.ww, f.wh, f.rot, &w, &h);
        EXPECT_EQ(w, f.w) << f.hw << "x" << f.hh << " " << f.rot;
        EXPECT_EQ(h, f.h) << f.hw << "x" << f.hh << " " << f.rot;
    }
    // A 3x2 picture whose pixels are numbered 1..6 in row order (red channel).
    std::vector<uint8_t> rgb(3 * 2 * 3, 0);
    // Just the red byte is set, so an output pixel is its number at bits 16 to 23 under an opaque
    // top byte. A swap of red and blue would fail as well as a wrong order.
    for (int i = 0; i < 6; i++)
        rgb[i * 3] = (uint8_t)(i + 1);
    // Turns are clockwise. By 90 the rows 1 2 3 and 4 5 6 become three rows of two: 4 1, then 5 2,
    // then 6 3. The output is then 2 wide and 3 high, still six pixels.
    struct Turn {
        int rot;
        std::vector<int> order; // the numbers read row by row after the turn
    };
    for (const Turn &t : std::vector<Turn>{{0, {1, 2, 3, 4, 5, 6}},
                                           {90, {4, 1, 5, 2, 6, 3}},
                                           {180, {6, 5, 4, 3, 2, 1}},
                                           {270, {3, 6, 2, 5, 1, 4}}}) {
        std::vector<u32> out(6);
        probe_upright(rgb.data(), 3, 2, t.rot, out.data());
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(out[i], 0xFF000000u | (u32)t.order[i] << 16) << t.rot << " at " << i;
    }
    // In place, the RGB in the last three quarters of the pixels' own
    // buffer: the same pixels as the turn by 0 into a buffer of their own,
    // for counts around the point where a pixel's write reaches its own
    // bytes.
    for (size_t n : {1, 2, 3, 4, 5, 7, 64, 1001}) {
        std::vector<uint8_t> src(3 * n);
        for (size_t i = 0; i < src.size(); i++)
            src[i] = (uint8_t)(i * 37 + 11);
        std::vector<u32> want(n), got(n);
        probe_upright(src.data(), (int)n, 1, 0, want.data());
        // The buffer has 4n bytes and the RGB fills bytes n to 4n - 1. Pixel i reads 3 bytes from
        // n + 3i and writes 4 from 4i. The write ends at 4i + 4, which is at most n + 3i + 3, the
        // start of the next pixel's bytes, so working upward never destroys unread pixels. From i
        // = n - 3 on it does overlap the pixel's own bytes, so these have to be read before the
        // write.
        memcpy((uint8_t *)got.data() + n, src.data(), src.size());
        probe_spread_in_place(got.data(), n);
        EXPECT_EQ(got, want) << n << " pixels";
    }
    EXPECT_EQ(probe_rotation(6), 90);
    EXPECT_EQ(probe_rotation(3), 180);
    EXPECT_EQ(probe_rotation(8), 270);
    // The mirrored orientations 2, 4, 5 and 7 and values outside 1 to 8 give no turn. The picture
    // is then shown as stored.
    for (int o : {0, 1, 2, 4, 5, 7, 9, -1})
        EXPECT_EQ(probe_rotation(o), 0);
}

namespace
{

// Probes a clip and copies its pixels out, since the run that holds them ends with this function.
// On failure it records a test failure and returns an empty vector, so callers check for that
// before they compare.
std::vector<u32> thumb_of(const std::string &path, int w, int h, unsigned flags = 0,
                          ProbeRun *keep = nullptr)
{
    ProbeRun r;
    r.on_path(path, w, h, flags);
    EXPECT_EQ(r.num("thumb"), 1) << r.json();
    if (!r.r.pixels)
        return {};
    // The caller's run is filled by a second probe of the same clip, so the two runs do not share
    // a pixel buffer.
    if (keep)
        keep->on_path(path, w, h, flags);
    return std::vector<u32>(r.r.pixels, r.r.pixels + (size_t)r.r.width * r.r.height);
}

// Mean absolute difference per channel value, and the largest difference of
// one channel's means.
void channel_diffs(const std::vector<u32> &a, const std::vector<u32> &b, double *mean_abs,
                   double *mean_gap)
{
    *mean_abs = *mean_gap = 1e9;
    // Both results were set to 1e9 above. If one of these assertions leaves the function, the
    // caller's upper bounds fail too and do not pass on stale numbers.
    ASSERT_EQ(a.size(), b.size());
    ASSERT_FALSE(a.empty());
    double sum = 0, gap = 0;
    // Shifts 0, 8 and 16 pick the three colour bytes. The opaque top byte is left out, as it would
    // dilute the mean with zeros.
    for (int s = 0; s < 24; s += 8) {
        double sa = 0, sb = 0;
        for (size_t i = 0; i < a.size(); i++) {
            const int x = (int)((a[i] >> s) & 0xFF), y = (int)((b[i] >> s) & 0xFF);
            sa += x;
            sb += y;
            sum += std::abs(x - y);
        }
        // Signed errors cancel here, unlike in the mean absolute difference. Values off by +2 and
        // -2 give a gap of 0 but a mean of 2, so the gap shows a shift of brightness or colour,
        // and the mean shows noise.
        gap = std::max(gap, std::abs(sa - sb) / (double)a.size());
    }
    *mean_abs = sum / (3.0 * a.size());
    *mean_gap = gap;
}

} // namespace

// Packs one scene twice, stored and as LJ92 in two strips of 32 rows. The coding is lossless, so
// the thumbnails must be equal bit for bit and no tolerance is given.
TEST(clip_probe, Lj92FrameAsStored)
{
    vxtest::TempDir dir;
    BayerRaw raw;
    RzSpec s = probetest::zip_spec(1);
    s.dng = bayer_dng(BAYER_BARS, 96, 64, raw);
    const std::string stored = probetest::zip_clip(dir, "stored.zip", s);
    s.dng.compression = 7;
    s.dng.rows_per_strip = 32;
    const std::string lj92 = probetest::zip_clip(dir, "lj92.zip", s);
    ProbeRun r;
    r.on_path(lj92, 40, 40, 0);
    // Makes sure the second clip really is compressed. Otherwise the comparison below could pass
    // on two stored files.
    EXPECT_EQ(r.str("compression"), "LJ92");
    const std::vector<u32> a = thumb_of(stored, 40, 40), b = thumb_of(lj92, 40, 40);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);
}

TEST(clip_probe, DerivedCropsAgree)
{
    const char *names[] = {"ml_crop_512x256_10bit_packed_1strip.dng",
                           "ml_crop_512x256_12bit_packed_bigendian_2strips.dng",
                           "ml_crop_512x256_lj92_tiles_256x128.dng"};
    const uint64_t sizes[] = {164352, 197134, 138808};
    vxtest::TempDir dir;
    std::vector<std::vector<u32>> thumbs;
    for (int i = 0; i < 3; i++) {
        const char *n = names[i];
        SCOPED_TRACE(n);
        RzSpec s = probetest::zip_spec(1);
        VX_REAL_FILE(dng, std::string("dng/derived/") + n, sizes[i]);
        s.frame_entry = [dng](const RzFrameInfo &, std::vector<uint8_t> &bytes,
                              ZipwEntryOptions &) { bytes = dng; };
        thumbs.push_back(thumb_of(probetest::zip_clip(dir, std::string(n) + ".zip", s), 128, 128));
        // 512x256 halves to 256x128 and fits 128x128 as 128x64. The assertion stops the test
        // before the pairs below index a missing thumbnail.
        ASSERT_EQ(thumbs.back().size(), 128u * 64u);
    }
    // Against the full-precision tiles: each channel's mean agrees within a
    // code; single values differ by the coarser file's quantisation (a 10-bit
    // step is four 12-bit steps). The packed files were cut by a shift, so
    // they are compared with the reference, not with each other.
    const struct {
        // Indices into names and thumbs. In both pairs b is 2, the LJ92 tiles that serve as the
        // reference.
        int a, b;
        double abs_bound;
    } pairs[] = {{1, 2, 1.0}, {0, 2, 2.5}};
    for (const auto &p : pairs) {
        double mean_abs, gap;
        channel_diffs(thumbs[p.a], thumbs[p.b], &mean_abs, &gap);
        printf("%s vs %s: mean |d| %.3f, channel mean gap %.3f\n", names[p.a], names[p.b], mean_abs,
               gap);
        EXPECT_LT(gap, 1.0) << names[p.a] << " vs " << names[p.b];
        EXPECT_LT(mean_abs, p.abs_bound) << names[p.a] << " vs " << names[p.b];
    }
}

// Which frame becomes the thumbnail, with and without the clip reader's own choice, and what
// happens when that frame is damaged. Each damaged frame has one changed byte in one of its 8
// slices, and a single bad slice is enough to pass the frame over.
TEST(clip_probe, LirvoFrameChoice)
{
    vxtest::TempDir dir;
    struct Row {
        const char *name;
        uint32_t frames;
        std::vector<int> bad; // frames with a flipped slice
        unsigned flags;
        int frame; // expected thumbnail frame, -1 none
        const char *err;
    };
    // At 10 frames a second, 12 frames last 1.2 s and the choice is the middle one, 12 / 2 = 6,
    // while 22 frames last 2.2 s and the choice is one second in, frame 10. The last row damages
    // frames 0 to 7: the search gives up after eight although 8 to 11 are good, and the error kept
    // is that of the last frame tried.
    const std::vector<Row> rows = {
        {"short clip, first frame", 12, {}, 0, 0, ""},
        {"short clip, own reader: the middle frame", 12, {}, 2, 6, ""},
        {"long clip, own reader: one second in", 22, {}, 2, 10, ""},
        {"bad first frames skipped", 12, {0, 1}, 0, 2, ""},
        {"own reader's frames bad: the scan's first good one", 12, {6, 7, 8, 9, 10, 11}, 2, 0, ""},
        {"eight bad frames: no thumbnail",
         12,
         {0, 1, 2, 3, 4, 5, 6, 7},
         0,
         -1,
         "frame 7: 1 bad slices of 8"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        LwClipSpec s = probetest::lirvo_spec(row.frames);
        s.frame.crc_flag = 1;
        s.fps_num = 10; // 22 frames span over 2 s
        for (int f : row.bad) {
            LwDamage d;
            d.kind = LW_DAMAGE_FLIP_SLICE;
            d.frame = f;
            d.slice = 3;
            d.byte = 5;
            s.damage.push_back(d);
        }
        ProbeRun r;
        r.on_path(probetest::lirvo_clip(dir, "f.lirvo", s), 64, 64, row.flags);
        ASSERT_EQ(r.rc, 0) << r.json();
        EXPECT_EQ(r.num("thumbFrame"), row.frame) << r.json();
        EXPECT_EQ(r.num("thumb"), row.frame >= 0);
        EXPECT_EQ(r.str("thumbSrc"), row.frame >= 0 ? "develop" : "");
        EXPECT_EQ(r.str("thumbErr"), row.err);
        EXPECT_EQ(r.r.pixels != nullptr, row.frame >= 0);
    }
}

// A frame head may claim a frame far larger than the bytes the file holds
// for it. Such a frame cannot be whole, and the thumbnail takes only whole
// frames: it is passed over with its lost slices counted, and its samples
// (8 GiB for a 65535x65535 head in a file of a few kilobytes) are never
// allocated. The first buffer growth of a decode is made to fail: a probe
// that still allocated for the frame would say it ran out of memory. A
// frame whose slices the file does hold is still decoded.
TEST(clip_probe, LirvoFrameTheFileCannotHold)
{
    vxtest::TempDir dir;
    struct Row {
        const char *name;
        uint16_t width, height, rows;
        uint32_t slice_bytes;
        bool decoded; // the decode's buffers are asked for
        const char *err;
    };
    const std::vector<Row> rows = {
        {"65535x65535 in one slice of 64 bytes", 65535, 65535, 65535, 64, false, "frame 0: 1 bad slices of 1"},
        {"slices shorter than their block parameters", 4096, 512, 64, 1024, false, "frame 0: 8 bad slices of 8"},
        {"slices the file holds", 256, 32, 16, 256, true, "out of memory for a frame (8192 samples)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        LwClipSpec s;
        ASSERT_EQ(lw_preset("clean", &s), 0);
        s.frames = 1;
        s.preview = false;
        s.frame.width = row.width;
        s.frame.height = row.height;
        s.frame.rows = row.rows;
        // Rounds up, so that a last slice with fewer rows still counts: (512 + 63) / 64 = 8. The
        // sum is computed as int, so 65535 + 65534 does not wrap before the division gives 1.
        s.frame.slices = (uint16_t)((row.height + row.rows - 1) / row.rows);
        s.slice_bytes = row.slice_bytes;
        const std::string path = probetest::lirvo_clip(dir, "big.lirvo", s);
        // Armed after the clip is written and right before the probe, so that the failure is kept
        // for the probe's own decode.
        lirvo_decode_test_fail_alloc(1);
        ProbeRun r;
        r.on_path(path, 64, 64, 0);
        // Read before the hook is disarmed, which would overwrite it. Disarming comes before the
        // first assertion after the probe, so a failed check cannot leave the hook set for later
        // tests.
        const int armed = lirvo_decode_fail_alloc_at.load();
        lirvo_decode_test_fail_alloc(0);
        ASSERT_EQ(r.rc, 0) << r.json();
        EXPECT_EQ(r.num("width"), row.width) << r.json();
        EXPECT_EQ(r.num("thumb"), 0);
        EXPECT_EQ(r.str("thumbErr"), row.err);
        // 1 means no buffer growth was asked for and the frame was refused by its head alone. 0
        // means the armed failure was used up, as in the last row with its 256 * 32 = 8192
        // samples.
        EXPECT_EQ(armed, row.decoded ? 0 : 1) << "buffer growths left to fail";
        EXPECT_EQ(r.r.pixels, nullptr);
    }
}

TEST(clip_probe, LirvoEmbeddedPicture)
{
    vxtest::TempDir dir;
    LwClipSpec s = probetest::lirvo_spec(12);
    LwManifest m;
    // This first clip is written for its manifest, which tells the frames' timestamps. The picture
    // is then given the timestamp of frame 4 and the clip is written again under the same name, so
    // the probe has to find the frame number from the time.
    probetest::lirvo_clip(dir, "p.lirvo", s, &m);
    ASSERT_GE(m.frames.size(), 5u);
    s.preview_ts = m.frames[4].timestamp;
    const std::vector<u8> jpeg = lw_builtin_preview();
    u32 jw = 0, jh = 0;
    ASSERT_EQ(probe_jpeg_size(jpeg.data(), jpeg.size(), &jw, &jh), 1);
    const std::string path = probetest::lirvo_clip(dir, "p.lirvo", s);

    ProbeRun r;
    r.on_path(path, 64, 64, PROBE_EMBEDDED);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.str("thumbSrc"), "file");
    EXPECT_EQ(r.num("thumb"), 1);
    EXPECT_EQ(r.num("thumbFrame"), 4);
    EXPECT_EQ(r.num("thumbW"), jw);
    EXPECT_EQ(r.num("thumbH"), jh);
    // Compared as text, because a 64-bit timestamp may not survive the way through a double.
    EXPECT_EQ(r.raw("thumbTs"), std::to_string(s.preview_ts));
    EXPECT_EQ(r.r.picture_ts, (i64)s.preview_ts);
    EXPECT_EQ(r.r.pixels, nullptr);
    ASSERT_NE(r.r.picture, nullptr);
    // The picture is handed out as the file's own JPEG bytes, neither decoded nor scaled. The
    // 64x64 asked for has no effect, and thumbW and thumbH are the JPEG's own size.
    EXPECT_EQ(std::vector<u8>(r.r.picture, r.r.picture + r.r.picture_bytes), jpeg);
    // Freeing must also clear the pointer and the byte count, as the same run is used again below.
    probe_result_free(&r.r);
    EXPECT_EQ(r.r.picture_bytes, 0u);
    EXPECT_EQ(r.r.picture, nullptr);

    // With the warp asked, or without a picture, a frame is developed.
    r.on_path(path, 64, 64, PROBE_EMBEDDED | PROBE_WARP);
    EXPECT_EQ(r.str("thumbSrc"), "develop");
    EXPECT_EQ(r.r.picture, nullptr);
    EXPECT_NE(r.r.pixels, nullptr);
    s.preview = false;
    r.on_path(probetest::lirvo_clip(dir, "nopic.lirvo", s), 64, 64, PROBE_EMBEDDED);
    EXPECT_EQ(r.str("thumbSrc"), "develop");
    EXPECT_EQ(r.num("thumbTs"), 0);
}

TEST(clip_probe, LirvoSoundFormats)
{
    vxtest::TempDir dir;
    // Indexed by the format number, which starts at 1. The empty first entry fills place 0.
    const char *names[] = {"", "s16", "s24", "s32", "f32"};
    for (int format = 1; format <= 4; format++) {
        SCOPED_TRACE(format);
        LwClipSpec s = probetest::lirvo_spec(12);
        s.audio = true;
        s.audio_format = (u8)format;
        ProbeRun r;
        // No thumbnail is asked for, which leaves the description of the sound as the subject. It
        // must be complete without a frame being developed.
        r.on_path(probetest::lirvo_clip(dir, "s.lirvo", s), 0, 0, 0);
        ASSERT_EQ(r.rc, 0) << r.json();
        EXPECT_EQ(r.str("audio"), "PCM");
        EXPECT_EQ(r.str("audioPcm"), names[format]);
        EXPECT_EQ(r.num("audioFloat"), format == 4);
        EXPECT_EQ(r.num("audioRate"), 48000);
        EXPECT_EQ(r.num("audioStartSrc"), 5);
        EXPECT_GT(r.num("audioSec"), 0.3);
        EXPECT_EQ(r.keys, probetest::lirvo_keys(false));
    }
}

// Probes each clip from disk and again from a table in memory under a made-up descriptor. Both
// must give the same text and pixels, which shows that the probe reads through the replaceable
// file layer on every path tried: the archive, the plain .lirvo, the clip reader and the embedded
// picture.
TEST(clip_probe, MemoryFileTable)
{
    vxtest::TempDir dir;
    RzSpec zs = probetest::zip_spec(3);
    zs.dng.orientation = 6;
    LwClipSpec ls = probetest::lirvo_spec(12);
    ls.audio = true;
    const std::vector<std::pair<std::string, unsigned>> clips = {
        {probetest::zip_clip(dir, "m.zip", zs), 0},
        {probetest::lirvo_clip(dir, "m.lirvo", ls), 0},
        {dir.file("m.lirvo"), PROBE_CLIP_READER},
        {dir.file("m.lirvo"), PROBE_EMBEDDED},
    };
    for (const auto &[path, flags] : clips) {
        SCOPED_TRACE(path + " flags " + std::to_string(flags));
        ProbeRun on_file;
        on_file.on_path(path, 48, 48, flags);
        ASSERT_EQ(on_file.rc, 0);
        const int fake_fd = 9000;
        ProbeRun in_memory;
        {
            // The table exists just for the probe and is gone before the results are compared, so
            // a result that still pointed into the file's bytes would not hold up.
            probetest::MemFiles mem;
            mem.put(fake_fd, vxtest::read_file(path));
            in_memory.on_fd(fake_fd, 48, 48, flags);
        }
        EXPECT_EQ(in_memory.rc, 0);
        // The times a probe took differ from run to run, so the texts are compared without them.
        EXPECT_EQ(in_memory.json_untimed(), on_file.json_untimed());
        ASSERT_EQ(in_memory.r.width, on_file.r.width);
        ASSERT_EQ(in_memory.r.height, on_file.r.height);
        const size_t n = (size_t)on_file.r.width * on_file.r.height;
        if (on_file.r.pixels) {
            // The ASSERTs above made the sizes equal, so both buffers hold n pixels of 4 bytes.
            EXPECT_EQ(memcmp(in_memory.r.pixels, on_file.r.pixels, n * 4), 0);
        }
        EXPECT_EQ(in_memory.r.picture_bytes, on_file.r.picture_bytes);
    }
}

// Fills the text fields with characters that grow when escaped, to press the JSON against its
// fixed buffer. The object must still be closed and keep all its keys.
TEST(clip_probe, HostileTextsKeepTheObjectClosed)
{
    vxtest::TempDir dir;
    RzSpec s = probetest::zip_spec(2);
    // Texts that escape to six times their length, and a thumbnail that fails.
    s.dng.make = std::string(63, '\x01');
    s.dng.model = std::string(63, '"');
    s.comment_lines = {"RawType:" + std::string(31, '\x02'),
                       "RawQuantizationType:" + std::string(31, '\\')};
    s.frame_entry = [](const RzFrameInfo &f, std::vector<uint8_t> &, ZipwEntryOptions &) {
        (void)f;
    };
    s.dng.bits = 12;
    // A single column cannot be developed, as in the thin frame case, so both frames fail and an
    // error text has to fit as well.
    s.dng.width = 1; // no frame develops: a thumbErr for each
    ProbeRun r;
    r.on_path(probetest::zip_clip(dir, "h.zip", s), 64, 64, 0);
    ASSERT_EQ(r.rc, 0);
    EXPECT_TRUE(r.valid) << r.json();
    // The length must stay below the buffer size, which leaves room for the closing zero.
    EXPECT_LT(strlen(r.r.json), (size_t)PROBE_JSON_BYTES);
    EXPECT_EQ(r.keys, probetest::zip_keys(false, false));
    // Frame 1 is the second and last frame, so the error kept is the one of the last attempt. Just
    // the first 39 characters are compared, which end inside the word "compression".
    EXPECT_EQ(r.str("thumbErr").substr(0, 39), "frame 1: development not supported (com");
}
