// Clip pictures of the shell handlers: the first-entry test of a RAW-ZIP,
// the sides asked of the core, the area-averaging reduction (against a
// double-precision average and ImageMagick's box scaling), the JPEG decode
// (against djpeg), the two clip roads through a stream, the error texts,
// and the guard around the core's calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/clip/probe/probe.h"
#include "shellext/file_stream.h"
#include "shellext/shell_picture.h"
#include "shellext/stream_fd.h"
#include "tests/support/test_util.h"

// A probe that throws, as a core fault of the C++ kind would (built with
// exceptions, in shell_picture_throw.cpp).
int throwing_probe(int fd, int thumb_width, int thumb_height, unsigned flags, ProbeResult *out);

namespace {

// ---- pictures -------------------------------------------------------------

struct Picture {
    // A width of 0 stands for no picture. read_ppm and djpeg report failure this way, so callers
    // assert the width before they use the pixels.
    int width = 0, height = 0;
    // Packed without row padding, three bytes per pixel, so the size is width * height * 3 and
    // pixel (x, y) starts at (y * width + x) * 3.
    std::vector<uint8_t> rgb;  // rows top to bottom
};

// Single quotes keep the shell from splitting or expanding a path. Nothing is escaped, so the text
// must hold no single quote of its own.
std::string sh_quote(const std::string &s) { return "'" + s + "'"; }

// Writes the binary P6 form with a maximum of 255, the only form that read_ppm takes back. The
// samples follow the header's last line feed directly.
bool write_ppm(const std::string &path, const Picture &p)
{
    std::string head = "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), p.rgb.begin(), p.rgb.end());
    return vxtest::write_file(path, bytes);
}

// An 8-bit P6 file (comments allowed in the header); width 0 when it is not one.
Picture read_ppm(const std::string &path)
{
    Picture p;
    const std::vector<uint8_t> b = vxtest::read_file(path);
    size_t pos = 0;
    // Indexed by token: 1 is the width, 2 the height and 3 the maximum sample value. Slot 0
    // belongs to the magic and stays unused.
    long fields[4] = {};
    for (int k = 0; k < 4; k++) {
        // A comment may be followed by blanks or by another comment, so the skipping starts again
        // after each one and ends at the first byte that is neither.
        for (;;) {
            while (pos < b.size() && isspace(b[pos]))
                pos++;
            if (pos < b.size() && b[pos] == '#') {
                while (pos < b.size() && b[pos] != '\n')
                    pos++;
                continue;
            }
            break;
        }
        if (k == 0) {
            if (pos + 2 > b.size() || b[pos] != 'P' || b[pos + 1] != '6')
                return p;
            pos += 2;
            continue;
        }
        // Where no digit stands, v stays 0 and the position does not move. The range check after
        // the loop then refuses the file.
        long v = 0;
        while (pos < b.size() && isdigit(b[pos]))
            v = v * 10 + (b[pos++] - '0');
        fields[k] = v;
    }
    // A maximum of 255 means one byte per sample, which the size computed below relies on.
    if (fields[3] != 255 || fields[1] <= 0 || fields[2] <= 0)
        return p;
    // Exactly one white-space byte parts the header from the samples, hence pos + 1. Skipping a
    // whole run of blanks here would be wrong, because a first sample of 10 or 32 looks like white
    // space too. A 2 x 1 picture needs 6 bytes after that separator.
    const size_t n = (size_t)fields[1] * (size_t)fields[2] * 3;
    if (pos + 1 + n > b.size())
        return p;
    // The sides are set only once every check has passed, so each early return above hands back
    // the empty picture.
    p.width = (int)fields[1];
    p.height = (int)fields[2];
    p.rgb.assign(b.begin() + (long)pos + 1, b.begin() + (long)(pos + 1 + n));
    return p;
}

// A malloc'd BGRA copy (alpha 255), as the pictures of the roads are.
uint32_t *bgra_of(const Picture &p)
{
    // From malloc because shell_downscale takes the buffer over and releases it with the C heap. A
    // caller that keeps the pixels must free them itself.
    uint32_t *px = (uint32_t *)malloc((size_t)p.width * p.height * 4);
    // Alpha goes in the top byte, then red, green and blue: the pixel (1, 2, 3) becomes
    // 0xff010203. On a little-endian machine that lies in memory as B, G, R, A.
    for (size_t i = 0; i < (size_t)p.width * p.height; i++)
        px[i] = 0xff000000u | (uint32_t)p.rgb[i * 3] << 16 | (uint32_t)p.rgb[i * 3 + 1] << 8 | p.rgb[i * 3 + 2];
    return px;
}

// The reverse of bgra_of for the three colours. Alpha is dropped, so a comparison of two results
// says nothing about it and the tests check it separately with all_opaque. The pixels stay with
// the caller.
Picture picture_of(const uint32_t *px, int width, int height)
{
    Picture p;
    p.width = width;
    p.height = height;
    p.rgb.resize((size_t)width * height * 3);
    for (size_t i = 0; i < (size_t)width * height; i++) {
        p.rgb[i * 3] = (uint8_t)(px[i] >> 16);
        p.rgb[i * 3 + 1] = (uint8_t)(px[i] >> 8);
        p.rgb[i * 3 + 2] = (uint8_t)px[i];
    }
    return p;
}

// Looks at the top byte of each pixel only. It reads n pixels, so the caller must have a buffer of
// at least that many.
bool all_opaque(const uint32_t *px, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if ((px[i] >> 24) != 0xff)
            return false;
    return true;
}

// A test picture: smooth ramps in three directions with a fine pattern on
// top, so that both averaging and position errors show.
Picture generated(int width, int height)
{
    Picture p;
    p.width = width;
    p.height = height;
    p.rgb.resize((size_t)width * height * 3);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            uint8_t *o = &p.rgb[((size_t)y * width + x) * 3];
            // Red runs from 0 at the left edge to 255 at the right one, and green does the same
            // downwards. With a width of 3 the red values are 0, 127 and 255. A side of 1 divides
            // by 1 instead of 0 and gives 0.
            o[0] = (uint8_t)(255 * x / (width > 1 ? width - 1 : 1));
            o[1] = (uint8_t)(255 * y / (height > 1 ? height - 1 : 1));
            // Blue is a checkerboard of cells 3 pixels wide and 5 high: (2, 0) gives 40, (3, 0)
            // gives 200 and (3, 5) gives 40 again. The hard edges make a shift by a single pixel
            // visible, which the ramps alone would hardly show.
            o[2] = (uint8_t)(((x / 3 + y / 5) % 2) ? 200 : 40);
        }
    return p;
}

// Peak signal-to-noise ratio in decibels over all samples of the three colours, higher being
// closer. A mean square error of 1 gives about 48.1. Pictures of different size, or empty ones,
// give 0, so a lower bound on the result fails for them.
double psnr(const Picture &a, const Picture &b)
{
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size() || a.rgb.empty())
        return 0;
    double se = 0;
    for (size_t i = 0; i < a.rgb.size(); i++) {
        const double d = (double)a.rgb[i] - b.rgb[i];
        se += d * d;
    }
    // Equal pictures would divide by zero below. 99 stands above the bounds the tests ask for.
    if (se == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 / (se / (double)a.rgb.size()));
}

// The pixels of a JPEG as djpeg decodes them (accurate DCT, smooth
// upsampling), grey ones as RGB too; at the DCT scale M/N when one is given.
Picture djpeg(const std::string &jpg, const std::string &ppm, const std::string &scale = "")
{
    // The scale is handed on as djpeg's own fraction, such as 1/2. A failed run returns a picture
    // of width 0, which the callers assert against.
    const std::string scaled = scale.empty() ? "" : "-scale " + scale + " ";
    // Without -rgb a grey JPEG would come out as a one-channel file, which read_ppm refuses. With
    // it, grey and colour pictures are compared by the same code.
    if (vxtest::run("djpeg -dct int -rgb -pnm " + scaled + "-outfile " + sh_quote(ppm) + " " + sh_quote(jpg)) != 0)
        return Picture();
    return read_ppm(ppm);
}

// ---- a clip through a stream descriptor ------------------------------------

struct Shot {
    int rc = 0;
    // Owned by the Shot and released in its destructor, so a test that stops at a failed assertion
    // does not leak the picture. A refused picture leaves it null.
    uint32_t *px = nullptr;
    int width = 0, height = 0;
    std::string err;
    Shot() = default;
    // Copying is barred because two Shots holding the same pointer would free it twice.
    Shot(const Shot &) = delete;
    Shot &operator=(const Shot &) = delete;
    ~Shot() { free(px); }
};

// shell_picture over a stream, as a handler calls it.
void shoot(IStream *s, int target, Shot *out)
{
    STATSTG st;
    // The size in this record is the length given to the descriptor. STATFLAG_NONAME leaves out
    // the name, which would otherwise be an allocated string for the caller to free.
    ASSERT_TRUE(com_succeeded(s->lpVtbl->Stat(s, &st, STATFLAG_NONAME)));
    const int fd = stream_fd_open(s, istream_read_at, st.cbSize.QuadPart);
    ASSERT_GE(fd, 0);
    // Filled beforehand so that a test can tell a text written by shell_picture from a buffer it
    // never touched.
    char err[256] = "untouched";
    out->rc = ::shell_picture(fd, target, &out->px, &out->width, &out->height, err, sizeof err);
    out->err = err;
    stream_fd_close(fd);
}

// A failed assertion inside shoot returns from shoot only, so the Release below still runs and the
// stream is not left open.
void shoot_file(const std::string &path, int target, Shot *out)
{
    char err[256];
    IStream *s = file_stream_open(path.c_str(), err, sizeof err);
    ASSERT_NE(s, nullptr) << err;
    shoot(s, target, out);
    s->lpVtbl->Release(s);
}

// The same stream name serves ZIP bytes and other bytes alike. shell_picture is handed a
// descriptor, and the tests expect it to tell the two kinds apart by their content.
void shoot_bytes(const std::vector<uint8_t> &bytes, int target, Shot *out)
{
    IStream *s = file_stream_from_memory(bytes.data(), bytes.size(), 1, "clip.lirvo");
    ASSERT_NE(s, nullptr);
    shoot(s, target, out);
    s->lpVtbl->Release(s);
}

// A ZIP local header for the first entry: method, name, and the name length
// field (by default the name's own).
std::vector<uint8_t> local_header(unsigned method, const std::string &name, int name_len_field = -1)
{
    // The fixed part of a local header is 30 bytes and the name follows it. Fields not set here,
    // such as the checksum and the sizes, stay 0.
    std::vector<uint8_t> b(30 + name.size(), 0);
    b[0] = 'P';
    b[1] = 'K';
    b[2] = 3;
    b[3] = 4;
    b[4] = 20;  // version needed
    // ZIP fields are little-endian, low byte first. Method 0 is stored and 8 is deflated.
    b[8] = (uint8_t)method;
    b[9] = (uint8_t)(method >> 8);
    // A length that differs from the real name lets a test build a header that lies. 65535 becomes
    // the bytes 0xff 0xff while the vector keeps its true size.
    const unsigned n = name_len_field >= 0 ? (unsigned)name_len_field : (unsigned)name.size();
    b[26] = (uint8_t)n;
    b[27] = (uint8_t)(n >> 8);
    // With an empty name the vector ends at byte 30, and taking the address of b[30] would index
    // past it.
    if (!name.empty())
        memcpy(&b[30], name.data(), name.size());
    return b;
}

// The core's file table switched to the stream table, and the core's own
// probe put back, around each test.
class shell_picture : public ::testing::Test {
protected:
    // The previous table is kept so that TearDown can put it back for whatever test runs next in
    // the same process.
    void SetUp() override { previous_ = vx_file_set_ops(stream_fd_file_ops()); }
    void TearDown() override
    {
        // TearDown runs after a fatal assertion too, so a recording or throwing probe set by one
        // test cannot reach the next one.
        shell_picture_set_probe(nullptr);
        vx_file_set_ops(previous_);
    }
    const VxFileOps *previous_ = nullptr;
};

// ---- the first entry of a RAW-ZIP -------------------------------------------

TEST_F(shell_picture, RawzipFirstEntryTest)
{
    // One byte less than the fixed part of a header, although the signature at its start is right.
    std::vector<uint8_t> short29 = local_header(0, "a.dng");
    short29.resize(29);
    // The name field claims an end at byte 30 + 65535 = 65565, while the buffer is cut or
    // zero-filled to SHELL_SNIFF_BYTES. The test must compare that end with the length it was
    // given, not trust the field.
    std::vector<uint8_t> long_name = local_header(0, "clip/000001.dng", 65535);
    long_name.resize(SHELL_SNIFF_BYTES);
    std::vector<uint8_t> not_zip = local_header(0, "a.dng");
    // Changes the third signature byte from 3 to 1, so only the signature can be the reason for
    // the refusal.
    not_zip[2] = 1;
    // Each refused case breaks one condition of an accepted header: stored, a name ending in .dng
    // in either case with something before it, and the whole name inside the bytes. The tightest
    // one is "a.dng" with a length of 6: the data is 35 bytes and the claimed name would end at
    // 36.
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        int want;
    } cases[] = {
        {"stored clip/000001.dng", local_header(0, "clip/000001.dng"), 1},
        {"stored a.DnG", local_header(0, "a.DnG"), 1},
        {"upper case A.DNG", local_header(0, "A.DNG"), 1},
        {"four characters .dng", local_header(0, ".dng"), 0},
        {"deflated first entry", local_header(8, "clip/000001.dng"), 0},
        {"audio.wav first", local_header(0, "audio.wav"), 0},
        {"29 bytes", short29, 0},
        {"name runs past the bytes read", long_name, 0},
        {"name length one past the bytes", local_header(0, "a.dng", 6), 0},
        {"a ',dng' name", local_header(0, "a,dng"), 0},
        {"not a local header", not_zip, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rawzip_first_entry_test(c.bytes.data(), c.bytes.size()), c.want);
    }
    // A null pointer is refused even though the length claims 100 bytes.
    EXPECT_EQ(rawzip_first_entry_test(nullptr, 100), 0);
}

// ---- the sides asked of the core, and its texts ------------------------------

struct ProbeCall {
    int calls = 0;
    int width = 0, height = 0;
    unsigned flags = 0;
    // The reply that recording_probe copies out. It must point to text that outlives the call; the
    // tests use string literals.
    const char *json = "{\"ok\":0,\"err\":\"cannot open\"}";
};
// Global because the probe is a plain function without a context argument. Each case assigns a
// fresh ProbeCall first, otherwise the count and the sides of the case before would still be
// there.
ProbeCall g_call;

// Stands in for the core's probe: it notes what was asked, gives the chosen JSON and fails. The
// result is cleared first, so no thumbnail is left in it and shell_picture has to go down its
// error path.
int recording_probe(int fd, int thumb_width, int thumb_height, unsigned flags, ProbeResult *out)
{
    memset(out, 0, sizeof *out);
    g_call.calls++;
    g_call.width = thumb_width;
    g_call.height = thumb_height;
    g_call.flags = flags;
    snprintf(out->json, sizeof out->json, "%s", g_call.json);
    return -1;
}

TEST_F(shell_picture, DecodeSidesAskedOfTheCore)
{
    shell_picture_set_probe(recording_probe);
    // The header with its 15-character name takes 45 bytes; the rest up to 400 is zero. That is
    // enough for the first-entry test, and as the probe is replaced nothing reads further into the
    // archive.
    std::vector<uint8_t> zip = local_header(0, "clip/000001.dng");
    zip.resize(400, 0);
    // Bytes that do not begin with a ZIP signature take the other road, which is recognised here
    // by the PROBE_CLIP_READER flag.
    const std::vector<uint8_t> lirvo(400, 0x5a);
    struct Road {
        const char *name;
        const std::vector<uint8_t> *bytes;
        unsigned flags;
    } roads[] = {{"RAW-ZIP", &zip, 0}, {".lirvo", &lirvo, PROBE_CLIP_READER}};
    // Pairs of target and expected side: four times the target, held to 1024, but never below the
    // target itself. So 255 asks for 1020, 300 would ask for 1200 and is held to 1024, and 1025
    // asks for 1025.
    const int sides[][2] = {{1, 4}, {96, 384}, {255, 1020}, {256, 1024}, {300, 1024},
                            {1024, 1024}, {1025, 1025}, {2000, 2000}, {4096, 4096}};
    for (const Road &r : roads)
        for (const auto &s : sides) {
            SCOPED_TRACE(std::string(r.name) + " target " + std::to_string(s[0]));
            g_call = ProbeCall();
            Shot shot;
            shoot_bytes(*r.bytes, s[0], &shot);
            EXPECT_EQ(shot.rc, -1);
            // Exactly one call, so a failed probe is not tried again with other sides or flags.
            EXPECT_EQ(g_call.calls, 1);
            EXPECT_EQ(g_call.width, s[1]);
            EXPECT_EQ(g_call.height, s[1]);
            EXPECT_EQ(g_call.flags, r.flags);
            EXPECT_EQ(shot.err, "cannot open");
            EXPECT_EQ(shot.px, nullptr);
            EXPECT_EQ(shot.width, 0);
        }
    // Refused before anything is read or asked.
    for (int target : {0, -1, 4097, 1 << 30}) {
        SCOPED_TRACE("target " + std::to_string(target));
        // 4096 was accepted above and 4097 is refused here, so the allowed targets are 1 to 4096.
        // A count of 0 shows that the range is checked before the probe is reached.
        g_call = ProbeCall();
        Shot shot;
        shoot_bytes(lirvo, target, &shot);
        EXPECT_EQ(shot.rc, -1);
        EXPECT_EQ(g_call.calls, 0);
        EXPECT_EQ(shot.px, nullptr);
    }
    // No stream is open at this point, since shoot closes its descriptor each time. The values
    // cover a negative number, small ordinary descriptors, an unopened one above STREAM_FD_BASE,
    // and STREAM_FD_BASE + STREAM_FD_SLOTS.
    for (int fd : {-1, 0, 5, STREAM_FD_BASE + 7, STREAM_FD_BASE + STREAM_FD_SLOTS}) {
        SCOPED_TRACE("descriptor " + std::to_string(fd));
        g_call = ProbeCall();
        // A non-null pointer and sides of 9 go in, so the checks below prove that the outputs are
        // cleared on refusal and not merely left alone. The pointer is never followed.
        uint32_t *px = (uint32_t *)&g_call;
        int w = 9, h = 9;
        // The leading :: is needed, because inside a test body the plain name means the fixture
        // class.
        EXPECT_EQ(::shell_picture(fd, 256, &px, &w, &h, nullptr, 0), -1);
        EXPECT_EQ(px, nullptr);
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
        EXPECT_EQ(g_call.calls, 0);
    }
    EXPECT_EQ(shell_decode_side(96), 384);
}

TEST_F(shell_picture, CoreTextsOfAFailedPicture)
{
    shell_picture_set_probe(recording_probe);
    const std::vector<uint8_t> lirvo(400, 0x5a);
    // The error text is taken from thumbErr, from err when thumbErr is empty, and is "no
    // thumbnail" when neither gives one. The last two cases fix how the end is found: the text
    // stops at the first quote, even one after a back-slash, and runs to the end of the JSON when
    // no quote closes it.
    struct Case {
        const char *json;
        const char *want;
    } cases[] = {
        {"{\"ok\":1,\"thumbErr\":\"frame 3 damaged\",\"openMs\":1}", "frame 3 damaged"},
        {"{\"ok\":0,\"err\":\"not a clip\",\"thumbErr\":\"\"}", "not a clip"},
        {"{\"ok\":1,\"thumbErr\":\"\"}", "no thumbnail"},
        {"{\"ok\":0}", "no thumbnail"},
        {"{\"ok\":0,\"err\":\"cut at \\\"the quote\"}", "cut at \\"},
        {"{\"ok\":0,\"err\":\"no closing quote", "no closing quote"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        g_call = ProbeCall();
        g_call.json = c.json;
        Shot shot;
        shoot_bytes(lirvo, 200, &shot);
        EXPECT_EQ(shot.rc, -1);
        EXPECT_EQ(shot.err, c.want);
    }
    // Cut to the caller's buffer; no buffer at all is allowed.
    g_call = ProbeCall();
    g_call.json = "{\"ok\":0,\"err\":\"a longer text\"}";
    IStream *s = file_stream_from_memory(lirvo.data(), lirvo.size(), 1, nullptr);
    const int fd = stream_fd_open(s, istream_read_at, lirvo.size());
    // Room for four characters and the final zero, so "a longer text" arrives as "a lo".
    char small[5];
    uint32_t *px = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(::shell_picture(fd, 200, &px, &w, &h, small, sizeof small), -1);
    EXPECT_STREQ(small, "a lo");
    EXPECT_EQ(::shell_picture(fd, 200, &px, &w, &h, nullptr, 0), -1);
    EXPECT_EQ(px, nullptr);
    // The descriptor reads through the stream, so it is closed before the reference is given up.
    stream_fd_close(fd);
    s->lpVtbl->Release(s);
}

// ---- the guard --------------------------------------------------------------

TEST_F(shell_picture, ExceptionInTheCoreBecomesAnError)
{
    vxtest::TempDir tmp;
    // A .lirvo with a small embedded picture: the road holds the decoded
    // picture while the probe throws, and must let it go.
    Picture small = generated(64, 36);
    ASSERT_TRUE(write_ppm(tmp.file("p.ppm"), small));
    ASSERT_EQ(vxtest::run("cjpeg -outfile " + sh_quote(tmp.file("p.jpg")) + " " + sh_quote(tmp.file("p.ppm"))), 0);
    const std::string clip = tmp.file("c.lirvo");
    ASSERT_EQ(vxtest::run(sh_quote(vxtest::bin("mklirvo")) + " --preset frames --frames 2 --size 320x180 --full-area"
                          " --preview " + sh_quote(tmp.file("p.jpg")) + " --no-manifest " + sh_quote(clip) + " >/dev/null"),
              0);
    std::vector<uint8_t> zip = local_header(0, "clip/000001.dng");
    zip.resize(400, 0);
    shell_picture_set_probe(throwing_probe);
    // Road 0 is the clip with the preview, road 1 the RAW-ZIP header, and road 2 is 300 bytes that
    // are neither. Each has to turn the exception into the same text and cleared outputs.
    for (int road = 0; road < 3; road++) {
        SCOPED_TRACE(road);
        Shot shot;
        if (road == 0)
            shoot_file(clip, 1024, &shot);
        else
            shoot_bytes(road == 1 ? zip : std::vector<uint8_t>(300, 1), 256, &shot);
        EXPECT_EQ(shot.rc, -1);
        // The text carries the code of the exception in hex; no message from the thrown object is
        // expected.
        EXPECT_EQ(shot.err, "exception 0xe06d7363");
        EXPECT_EQ(shot.px, nullptr);
        EXPECT_EQ(shot.width, 0);
        EXPECT_EQ(shot.height, 0);
    }
    // The process goes on, and so does the next picture.
    shell_picture_set_probe(nullptr);
    // The clip that just failed now gives a picture, which shows that the caught exception left
    // nothing behind that blocks a later call.
    Shot after;
    shoot_file(clip, 32, &after);
    EXPECT_EQ(after.rc, 0) << after.err;
    EXPECT_EQ(after.width, 32);
}

// ---- reduction --------------------------------------------------------------

TEST_F(shell_picture, DownscaleSizes)
{
    // The longer side becomes the target and the other is rounded to the nearest pixel, with at
    // least 1. 1080 x 1920 at 100 gives 56.25, so 56; 201 x 100 at 200 gives 99.5, so 100; 1 x
    // 20000 at 256 gives 0.01, so 1. A picture already within the target keeps its size.
    struct Case {
        int width, height, target, want_w, want_h;
    } cases[] = {
        {1024, 576, 256, 256, 144}, {1080, 1920, 100, 56, 100}, {200, 100, 256, 200, 100}, {200, 100, 200, 200, 100},
        {201, 100, 200, 200, 100},  {1, 20000, 256, 1, 256},    {20000, 1, 100, 100, 1},   {3, 3, 1, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.target));
        Picture in = generated(c.width, c.height);
        uint32_t *px = bgra_of(in);
        uint32_t *out = nullptr;
        int w = 0, h = 0;
        // The input buffer passes to shell_downscale whatever the outcome, so from here on only
        // out is freed. When nothing is reduced, out is that same buffer, and freeing both would
        // free it twice.
        ASSERT_EQ(shell_downscale(px, c.width, c.height, c.target, &out, &w, &h), 0);
        EXPECT_EQ(w, c.want_w);
        EXPECT_EQ(h, c.want_h);
        int size_w = 0, size_h = 0;
        // The size helper has to agree with the real reduction, because the scale test further
        // down uses it to predict sizes without reducing.
        shell_downscale_size(c.width, c.height, c.target, &size_w, &size_h);
        EXPECT_EQ(size_w, c.want_w);
        EXPECT_EQ(size_h, c.want_h);
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(all_opaque(out, (size_t)w * h));
        if (c.target >= c.width && c.target >= c.height) {
            EXPECT_EQ(out, px);  // the same buffer, not enlarged
            EXPECT_TRUE(picture_of(out, w, h).rgb == in.rgb);
        }
        free(out);
    }
    // Bad arguments free the input too (the leak check of the sanitizer tree
    // sees it) and give no output.
    uint32_t *out = (uint32_t *)&out;
    int w = 5, h = 5;
    // 16 bytes are a 2 x 2 picture. The three calls fail on a target of 0, a width of 0 and a null
    // input.
    EXPECT_NE(shell_downscale((uint32_t *)malloc(16), 2, 2, 0, &out, &w, &h), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_NE(shell_downscale((uint32_t *)malloc(16), 0, 2, 1, &out, &w, &h), 0);
    EXPECT_NE(shell_downscale(nullptr, 2, 2, 1, &out, &w, &h), 0);
}

TEST_F(shell_picture, DownscaleIsAnAreaAverage)
{
    vxtest::TempDir tmp;
    // The first case is an exact 4 to 1 reduction. The other two have ratios of about 3.43 and
    // 3.9, where source pixels straddle the border of two output pixels and must be shared between
    // them by weight.
    struct Case {
        int width, height, target;
    } cases[] = {{1024, 576, 256}, {333, 211, 97}, {90, 160, 41}};
    for (const Case &c : cases) {
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(name + " at " + std::to_string(c.target));
        Picture in = generated(c.width, c.height);
        uint32_t *out = nullptr;
        int w = 0, h = 0;
        // The temporary buffer from bgra_of is handed over directly; shell_downscale releases it,
        // so there is nothing but out to free.
        ASSERT_EQ(shell_downscale(bgra_of(in), c.width, c.height, c.target, &out, &w, &h), 0);
        EXPECT_TRUE(all_opaque(out, (size_t)w * h));
        const Picture got = picture_of(out, w, h);
        free(out);
        const std::string in_ppm = tmp.file(name + ".ppm"), got_ppm = tmp.file(name + "-got.ppm"),
                          im_ppm = tmp.file(name + "-im.ppm");
        ASSERT_TRUE(write_ppm(in_ppm, in));
        ASSERT_TRUE(write_ppm(got_ppm, got));
        std::string said;
        // The script's exit status is the verdict. Its error output is folded into the captured
        // text, so a failure prints the reason.
        EXPECT_EQ(vxtest::run("/usr/bin/python3 " + sh_quote(vxtest::source("tests/shellext/area_average.py")) + " " +
                                  sh_quote(in_ppm) + " " + sh_quote(got_ppm) + " 2>&1",
                              &said),
                  0)
            << said;
        // ImageMagick's box averaging of the same picture.
        const std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "!";
        ASSERT_EQ(vxtest::run("convert " + sh_quote(in_ppm) + " -scale " + geometry + " -depth 8 " + sh_quote(im_ppm)),
                  0);
        const Picture im = read_ppm(im_ppm);
        ASSERT_EQ(im.width, w);
        ASSERT_EQ(im.height, h);
        // 45 dB allows a mean square error of about 2, that is differences of about 1.4 levels.
        // The strict comparison is the script's; this one guards against both sides sharing one
        // mistake.
        EXPECT_GE(psnr(got, im), 45.0);
    }
}

// ---- JPEG decoding ----------------------------------------------------------

TEST_F(shell_picture, JpegDecodeEqualsDjpeg)
{
    vxtest::TempDir tmp;
    const Picture in = generated(640, 360);
    ASSERT_TRUE(write_ppm(tmp.file("in.ppm"), in));
    // The variants cover reduced and full chroma resolution, several scans instead of one, and a
    // single channel, which take different paths through a JPEG decoder.
    struct Case {
        const char *name;
        const char *cjpeg;
    } cases[] = {
        {"4:2:0", "-quality 85"},
        {"4:4:4", "-quality 92 -sample 1x1"},
        {"progressive", "-progressive -quality 80"},
        {"greyscale", "-grayscale"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jpg = tmp.file("a.jpg");
        ASSERT_EQ(vxtest::run(std::string("cjpeg ") + c.cjpeg + " -outfile " + sh_quote(jpg) + " " +
                              sh_quote(tmp.file("in.ppm"))),
                  0);
        const std::vector<uint8_t> bytes = vxtest::read_file(jpg);
        // djpeg decodes the very same file, so the loss from compression is equal on both sides
        // and the pixels can be compared for equality rather than closeness.
        const Picture want = djpeg(jpg, tmp.file("d.ppm"));
        ASSERT_EQ(want.width, 640);
        uint32_t *px = nullptr;
        int w = 0, h = 0;
        ASSERT_EQ(shell_wic_decode(bytes.data(), bytes.size(), &px, &w, &h), 0);
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 360);
        EXPECT_TRUE(all_opaque(px, (size_t)w * h));
        EXPECT_TRUE(picture_of(px, w, h).rgb == want.rgb);
        free(px);
    }
}

// A JPEG decoded for a thumbnail: the smallest DCT scale whose reduction
// to the target has the full picture's size, pixel for pixel as djpeg
// decodes at that scale; full size when no side is above the target, or no
// smaller scale keeps the size (333 × 211 at 97: 3/8 and 1/2 would give
// 97 × 62 where the full picture gives 97 × 61).
TEST_F(shell_picture, JpegDecodedAtTheScaleOfTheTarget)
{
    vxtest::TempDir tmp;
    // Scales go in eighths and round sides up. For 640 x 360 at 256, 3/8 gives only 240, so 1/2 is
    // taken. At 639 even 7/8 gives just 560, so it stays full. 300 x 100 at 256 is subtler: 7/8
    // gives 263 x 88, which reduces to 256 x 86, while the full picture gives 256 x 85.
    struct Case {
        const char *name;
        int width, height;
        const char *cjpeg;
        int target;
        const char *scale;  // djpeg's, "" for full size
        int want_w, want_h;
    } cases[] = {
        {"640 x 360 at 256", 640, 360, "-quality 85", 256, "1/2", 320, 180},
        {"640 x 360 at 100", 640, 360, "-quality 85", 100, "1/4", 160, 90},
        {"640 x 360 at 80, the smallest scale", 640, 360, "-quality 85", 80, "1/8", 80, 45},
        {"640 x 360 at 639", 640, 360, "-quality 85", 639, "", 640, 360},
        {"640 x 360 at 640, not reduced", 640, 360, "-quality 85", 640, "", 640, 360},
        {"640 x 360 at 4096", 640, 360, "-quality 85", 4096, "", 640, 360},
        {"640 x 360 at 0", 640, 360, "-quality 85", 0, "", 640, 360},
        {"360 x 640 at 256", 360, 640, "-quality 85", 256, "1/2", 180, 320},
        {"333 x 211 at 97", 333, 211, "-quality 90 -sample 1x1", 97, "5/8", 209, 132},
        {"300 x 100 at 256", 300, 100, "-quality 85", 256, "", 300, 100},
        {"progressive 640 x 360 at 100", 640, 360, "-progressive -quality 80", 100, "1/4", 160, 90},
        {"greyscale 640 x 360 at 256", 640, 360, "-grayscale", 256, "1/2", 320, 180},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ppm = tmp.file("in.ppm"), jpg = tmp.file("a.jpg");
        ASSERT_TRUE(write_ppm(ppm, generated(c.width, c.height)));
        ASSERT_EQ(vxtest::run(std::string("cjpeg ") + c.cjpeg + " -outfile " + sh_quote(jpg) + " " + sh_quote(ppm)),
                  0);
        const std::vector<uint8_t> bytes = vxtest::read_file(jpg);
        const Picture want = djpeg(jpg, tmp.file("d.ppm"), c.scale);
        ASSERT_EQ(want.width, c.want_w);
        ASSERT_EQ(want.height, c.want_h);
        uint32_t *px = nullptr;
        int w = 0, h = 0;
        ASSERT_EQ(shell_jpeg_decode_for(bytes.data(), bytes.size(), c.target, &px, &w, &h), 0);
        EXPECT_EQ(w, c.want_w);
        EXPECT_EQ(h, c.want_h);
        EXPECT_TRUE(all_opaque(px, (size_t)w * h));
        EXPECT_TRUE(picture_of(px, w, h).rgb == want.rgb);
        free(px);
        // Whatever scale was chosen, reducing its result must end at the same size as reducing the
        // full picture. For 333 x 211 at 97 the 209 x 132 decode gives 61.26 and the full one
        // 61.46, both 61. A target of 0 asks for no reduction, so there is nothing to compare.
        if (c.target > 0) {
            int full_w = 0, full_h = 0, got_w = 0, got_h = 0;
            shell_downscale_size(c.width, c.height, c.target, &full_w, &full_h);
            shell_downscale_size(w, h, c.target, &got_w, &got_h);
            EXPECT_EQ(got_w, full_w);
            EXPECT_EQ(got_h, full_h);
        }
    }
}

TEST_F(shell_picture, JpegsThatAreRefused)
{
    vxtest::TempDir tmp;
    // A well-formed JPEG that is refused for its width alone.
    ASSERT_TRUE(write_ppm(tmp.file("wide.ppm"), generated(8193, 10)));
    ASSERT_TRUE(write_ppm(tmp.file("in.ppm"), generated(64, 48)));
    ASSERT_EQ(vxtest::run("cjpeg -outfile " + sh_quote(tmp.file("wide.jpg")) + " " + sh_quote(tmp.file("wide.ppm"))), 0);
    ASSERT_EQ(vxtest::run("cjpeg -outfile " + sh_quote(tmp.file("ok.jpg")) + " " + sh_quote(tmp.file("in.ppm"))), 0);
    const std::vector<uint8_t> ok = vxtest::read_file(tmp.file("ok.jpg"));
    std::vector<uint8_t> truncated(ok.begin(), ok.begin() + (long)ok.size() / 2);
    // A header that claims 0 × 48 pixels.
    std::vector<uint8_t> zero_wide = ok;
    // Looks for the baseline frame header, marker FF C0. After the marker come two bytes of
    // length, one of precision and two of height, so the width lies at offsets 7 and 8. The loop
    // bound keeps both inside the data.
    for (size_t i = 0; i + 9 < zero_wide.size(); i++)
        if (zero_wide[i] == 0xff && zero_wide[i + 1] == 0xc0) {
            zero_wide[i + 7] = 0;
            zero_wide[i + 8] = 0;
            break;
        }
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"8193 x 10", vxtest::read_file(tmp.file("wide.jpg"))},
        {"truncated", truncated},
        {"zero width", zero_wide},
        {"header only", std::vector<uint8_t>(ok.begin(), ok.begin() + 20)},
        {"not a JPEG", std::vector<uint8_t>(300, 0x41)},
        {"empty", std::vector<uint8_t>()},
    };
    for (const Case &c : cases)
        for (int target : {-1, 1, 256}) {
            // A negative target is this test's own sign for the plain decoder; the others go
            // through the one that picks a scale. Both must refuse the same inputs in the same
            // way.
            SCOPED_TRACE(std::string(c.name) + " for " + std::to_string(target));
            // The pointer holds its own address, simply to be non-null, and the sides start at 7,
            // so that cleared outputs can be told from untouched ones.
            uint32_t *px = (uint32_t *)&px;
            int w = 7, h = 7;
            if (target < 0)
                EXPECT_EQ(shell_wic_decode(c.bytes.data(), c.bytes.size(), &px, &w, &h), -1);
            else
                EXPECT_EQ(shell_jpeg_decode_for(c.bytes.data(), c.bytes.size(), target, &px, &w, &h), -1);
            EXPECT_EQ(px, nullptr);
            EXPECT_EQ(w, 0);
            EXPECT_EQ(h, 0);
        }
    // CMYK: decoded or refused, never a crash; a decoded one is opaque.
    ASSERT_EQ(vxtest::run("convert " + sh_quote(tmp.file("in.ppm")) + " -colorspace CMYK " +
                          sh_quote(tmp.file("cmyk.jpg"))),
              0);
    const std::vector<uint8_t> cmyk = vxtest::read_file(tmp.file("cmyk.jpg"));
    uint32_t *px = nullptr;
    int w = 0, h = 0;
    const int rc = shell_wic_decode(cmyk.data(), cmyk.size(), &px, &w, &h);
    if (rc == 0)
        EXPECT_TRUE(all_opaque(px, (size_t)w * h));
    else
        EXPECT_EQ(px, nullptr);
    // Free accepts null, so this serves the decoded and the refused case alike.
    free(px);
}

// ---- clips ------------------------------------------------------------------

// The clips of the road tests: a .lirvo of 1600 × 900 with a 640 × 360
// embedded JPEG, the same with every frame's head damaged, and one with
// neither frames nor preview.
struct LirvoClips {
    // Declared first, so the folder exists before the files are made and goes away with the
    // struct. The paths are valid only while the struct lives.
    vxtest::TempDir tmp;
    std::string jpg, good, damaged, bare;
    // Gathers the outcome of all the build steps. The test must assert it before it uses a path,
    // because a failed step leaves the later files missing.
    bool ok = false;
    LirvoClips()
    {
        jpg = tmp.file("p.jpg");
        good = tmp.file("good.lirvo");
        damaged = tmp.file("damaged.lirvo");
        bare = tmp.file("bare.lirvo");
        const std::string mk = sh_quote(vxtest::bin("mklirvo")) + " --preset frames --frames 4 --size 1600x900"
                                                               " --full-area --no-manifest ";
        // Chunks 4, 6, 8 and 10 are the four frames (each after its metadata).
        const std::string flips = "--flip-head 4 --flip-head 6 --flip-head 8 --flip-head 10 ";
        // The order is a chain: the JPEG is made from the PPM and the clips embed the JPEG. The
        // first failure stops the rest.
        ok = write_ppm(tmp.file("p.ppm"), generated(640, 360)) &&
             vxtest::run("cjpeg -quality 90 -outfile " + sh_quote(jpg) + " " + sh_quote(tmp.file("p.ppm"))) == 0 &&
             vxtest::run(mk + "--preview " + sh_quote(jpg) + " " + sh_quote(good) + " >/dev/null") == 0 &&
             vxtest::run(mk + flips + "--preview " + sh_quote(jpg) + " " + sh_quote(damaged) + " >/dev/null") == 0 &&
             vxtest::run(mk + flips + "--no-preview " + sh_quote(bare) + " >/dev/null") == 0;
    }
};

TEST_F(shell_picture, LirvoPreviewOrDevelopedFrame)
{
    LirvoClips c;
    ASSERT_TRUE(c.ok);
    // The full decode serves twice: as the source of the reference reduction, and as the exact
    // picture expected when no frame can be decoded.
    const Picture jpeg = djpeg(c.jpg, c.tmp.file("d.ppm"));
    ASSERT_EQ(jpeg.width, 640);

    // Big enough: the JPEG, decoded at half scale (320 × 180 still covers
    // 256) and reduced; close to the reduction of the full picture.
    Shot small;
    shoot_file(c.good, 256, &small);
    ASSERT_EQ(small.rc, 0) << small.err;
    EXPECT_EQ(small.err, "");
    EXPECT_EQ(small.width, 256);
    EXPECT_EQ(small.height, 144);
    const Picture half = djpeg(c.jpg, c.tmp.file("h.ppm"), "1/2");
    ASSERT_EQ(half.width, 320);
    uint32_t *want = nullptr, *full = nullptr;
    int ww = 0, wh = 0, fw = 0, fh = 0;
    // The expected picture is built with shell_downscale from djpeg's half-scale output. Decoder
    // and reduction are each tested on their own above, so equality here checks the choice of
    // scale and the way the two are joined.
    ASSERT_EQ(shell_downscale(bgra_of(half), 320, 180, 256, &want, &ww, &wh), 0);
    EXPECT_TRUE(picture_of(small.px, small.width, small.height).rgb == picture_of(want, ww, wh).rgb);
    ASSERT_EQ(shell_downscale(bgra_of(jpeg), 640, 360, 256, &full, &fw, &fh), 0);
    // Only closeness can be asked here: a picture halved in the DCT and then reduced differs a
    // little from the full one averaged in a single step.
    EXPECT_GE(psnr(picture_of(small.px, small.width, small.height), picture_of(full, fw, fh)), 30.0);
    free(want);
    free(full);

    // Too small for 1024: a developed frame (half of 1600 × 900).
    Shot big;
    // The 640-pixel preview does not cover 1024, so the core is asked. Its 800 x 450 frame is
    // below the target as well and is returned without enlarging.
    shoot_file(c.good, 1024, &big);
    ASSERT_EQ(big.rc, 0) << big.err;
    EXPECT_EQ(big.width, 800);
    EXPECT_EQ(big.height, 450);
    EXPECT_TRUE(all_opaque(big.px, (size_t)big.width * big.height));

    // No frame decodes: the 640 × 360 JPEG as it is.
    Shot fallback;
    // The same preview was passed over for 1024 in the case before. It is used now because no
    // frame can be had, and it too is not enlarged.
    shoot_file(c.damaged, 1024, &fallback);
    ASSERT_EQ(fallback.rc, 0) << fallback.err;
    EXPECT_EQ(fallback.width, 640);
    EXPECT_EQ(fallback.height, 360);
    EXPECT_TRUE(picture_of(fallback.px, 640, 360).rgb == jpeg.rgb);

    // Neither: the core's own text, the one its probe gives through the
    // same kind of stream.
    Shot none;
    shoot_file(c.bare, 256, &none);
    EXPECT_EQ(none.rc, -1);
    EXPECT_EQ(none.px, nullptr);
    char err[256];
    IStream *s = file_stream_open(c.bare.c_str(), err, sizeof err);
    ASSERT_NE(s, nullptr) << err;
    // The reference call needs the same conditions as shell_picture had: a stream descriptor, the
    // flag for this kind of clip and a side of 1024, which is what a target of 256 asks for.
    const int fd = stream_fd_open(s, istream_read_at, vxtest::read_file(c.bare).size());
    ProbeResult *r = (ProbeResult *)calloc(1, sizeof(ProbeResult));
    probe_clip(fd, 1024, 1024, PROBE_CLIP_READER, r);
    stream_fd_close(fd);
    s->lpVtbl->Release(s);
    // Copied out before the result is released, since the comparison comes after the free.
    const std::string json = r->json;
    probe_result_free(r);
    free(r);
    EXPECT_FALSE(none.err.empty());
    // Searching for the common tail of the keys matches both err and thumbErr, as the text may
    // come from either one.
    EXPECT_NE(json.find("rr\":\"" + none.err + "\""), std::string::npos) << none.err << " / " << json;
}

// A .lirvo whose preview blob, just before the first frame's chunks, is
// damaged: the reader walks over the damage to the frames the index names,
// and the picture is a developed frame.
TEST_F(shell_picture, LirvoWithDamageBeforeTheFrames)
{
    vxtest::TempDir tmp;
    // The two damages hit the same chunk in different places, once in its payload and once in its
    // head. Either way the frames after it must still be found.
    const char *const damages[] = {"--flip-payload 2", "--flip-head 2"};
    for (const char *damage : damages) {
        SCOPED_TRACE(damage);
        const std::string clip = tmp.file("d.lirvo");
        ASSERT_EQ(vxtest::run(sh_quote(vxtest::bin("mklirvo")) + " --preset frames --frames 4 --size 640x360"
                              " --full-area --no-manifest " + damage + " " + sh_quote(clip) + " >/dev/null"),
                  0);
        Shot shot;
        shoot_file(clip, 256, &shot);
        EXPECT_EQ(shot.rc, 0) << shot.err;
        EXPECT_EQ(shot.width, 256);
        EXPECT_EQ(shot.height, 144);
    }
}

TEST_F(shell_picture, RawzipPictureAndRefusedArchives)
{
    VX_REAL_PATH(dng, "dng/real/ml_colorchart_1888x1182_14bit.dng", 3906864);
    vxtest::TempDir tmp;
    // Three archives are made: a good one whose first entry is a real DNG, one that starts with a
    // sound file, and one whose first entry is deflated. The last two break one condition each of
    // the first-entry test.
    const std::string mk = sh_quote(vxtest::bin("mkrawzip")) + " ";
    const std::string zip = tmp.file("clip.orvistudio.zip"), wav_first = tmp.file("wav.zip"),
                      deflated = tmp.file("deflated.zip");
    ASSERT_EQ(vxtest::run(mk + sh_quote(zip) + " --frames 2 --first-dng " + sh_quote(dng) +
                          " --pattern clip/%06lld.dng >/dev/null"),
              0);
    ASSERT_EQ(vxtest::run(mk + sh_quote(wav_first) + " --frames 2 --extra audio.wav:100@0 >/dev/null"), 0);
    ASSERT_EQ(vxtest::run(mk + sh_quote(deflated) + " --frames 2 --method-at 0=deflate >/dev/null"), 0);

    // The picture the probe program writes at 1024, reduced to 256.
    const std::string png = tmp.file("o.png"), ppm = tmp.file("o.ppm");
    // 1024 is the side shell_picture asks of the core for a target of 256. With the same decode
    // and the same reduction the result can be required to match in every pixel; PNG and PPM lose
    // nothing on the way.
    ASSERT_EQ(vxtest::run(sh_quote(vxtest::bin("probe")) + " " + sh_quote(zip) + " --thumb 1024x1024 " + sh_quote(png) +
                          " >/dev/null"),
              0);
    ASSERT_EQ(vxtest::run("convert " + sh_quote(png) + " -depth 8 " + sh_quote(ppm)), 0);
    const Picture probed = read_ppm(ppm);
    ASSERT_GT(probed.width, 0);
    EXPECT_LE(probed.width, 944);  // at most half the developed frame
    uint32_t *want = nullptr;
    int ww = 0, wh = 0;
    ASSERT_EQ(shell_downscale(bgra_of(probed), probed.width, probed.height, 256, &want, &ww, &wh), 0);
    EXPECT_EQ(std::max(ww, wh), 256);

    Shot shot;
    shoot_file(zip, 256, &shot);
    ASSERT_EQ(shot.rc, 0) << shot.err;
    EXPECT_EQ(shot.width, ww);
    EXPECT_EQ(shot.height, wh);
    EXPECT_TRUE(picture_of(shot.px, shot.width, shot.height).rgb == picture_of(want, ww, wh).rgb);
    free(want);

    // Both are refused because of their first entry alone, so the text names the kind of archive
    // and not a decoding error.
    for (const std::string *refused : {&wav_first, &deflated}) {
        SCOPED_TRACE(*refused);
        Shot no;
        shoot_file(*refused, 256, &no);
        EXPECT_EQ(no.rc, -1);
        EXPECT_EQ(no.err, "not a orvistudio RAW-ZIP");
        EXPECT_EQ(no.px, nullptr);
    }
}

// Streams that hold too little to be anything: each is refused with a text
// and no buffer, never a crash.
TEST_F(shell_picture, ShortAndEmptyStreams)
{
    // Ten bytes with the ZIP signature already get the RAW-ZIP text, so the signature decides the
    // road before the header is complete. In the next case 45 bytes claim a name of 300
    // characters, which would end at 330.
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *want;  // a part of the text
    } cases[] = {
        {"empty", {}, ""},
        {"PK and 6 bytes", {'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0}, "not a orvistudio RAW-ZIP"},
        {"local header cut in its name", local_header(0, "clip/000001.dng", 300), "not a orvistudio RAW-ZIP"},
        {"three bytes", {'P', 'K', 3}, ""},
        {"100 bytes of text", std::vector<uint8_t>(100, 'x'), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Shot shot;
        shoot_bytes(c.bytes, 256, &shot);
        EXPECT_EQ(shot.rc, -1);
        EXPECT_EQ(shot.px, nullptr);
        // The buffer was filled with this word before the call, so the check shows that a text was
        // really written.
        EXPECT_NE(shot.err, "untouched");
        EXPECT_FALSE(shot.err.empty());
        EXPECT_NE(shot.err.find(c.want), std::string::npos) << shot.err;
    }
}

}  // namespace
