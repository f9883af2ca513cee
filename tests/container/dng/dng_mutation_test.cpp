// Damaged DNGs and opcode lists: truncation at every length, bit flips,
// offsets pointing at themselves or past the end, counts near 2^32 and
// unknown types. Every call returns one of its results and reads nothing
// outside an exact-size copy of the data (the sanitizer build checks that).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/container/dng/dng_info.h"
#include "tests/container/dng/dng_same_info.h"
#include "tools/dngbuild/dngbuild.h"

namespace {

// A small file with every kind of IFD and value the parser reads.
DngbSpec small_spec(bool be, bool thumb)
{
    DngbSpec s;
    EXPECT_TRUE(dngb_preset("full", &s));
    s.big_endian = be;
    s.raw_in_subifd = thumb;
    // The 8 rows at 3 rows per strip give strips of 3, 3 and 2 rows, so the strip tables hold more
    // than one entry. The size of the file sets the running time: damaged_files parses one copy
    // for each length it can be cut to, so a larger image here costs much more than its extra
    // bytes.
    s.width = 16;
    s.height = 8;
    s.rows_per_strip = 3;
    s.linearization.assign(16, 0);
    for (int i = 0; i < 16; i++)
        s.linearization[i] = (uint16_t)(i * 200);
    DngbOpcodes l2;
    // The four maps land on (top, left) = (0,0), (0,1), (1,0) and (1,1), and the 3 x 2 points of a
    // map take the six gains listed.
    for (uint32_t j = 0; j < 4; j++) {
        DngbGainMap m;
        m.top = j / 2;
        m.left = j % 2;
        m.points_v = 3;
        m.points_h = 2;
        m.gains = {1, 1.5f, 2, 2.5f, 3, 3.5f};
        dngb_op_gain_map(l2, m);
    }
    s.opcode_list[1] = dngb_op_list(l2);
    return s;
}

// An image of a file that the parse fills in through its fetches; the
// bytes never fetched hold a pattern that no file of these tests has, so a
// read of one shows as a different result.
struct FetchImage {
    const std::vector<uint8_t> *file;
    std::vector<uint8_t> image;
    u64 fetched = 0;
    bool fail_after_first = false;
    int fetches = 0;
    static bool fetch(void *user, u64 at, u64 n)
    {
        FetchImage *f = (FetchImage *)user;
        // The offset is compared first, so the subtraction cannot wrap: with a file of 100 bytes,
        // a fetch at 90 may ask for at most 10.
        if (at > f->file->size() || n > f->file->size() - at)
            ADD_FAILURE() << "fetch outside the file: " << at << "+" << n;
        // The counter moves only in failing mode, because && stops at a false flag. The first
        // fetch then succeeds and the second returns false, which puts the error in the middle of
        // a parse.
        if (f->fail_after_first && f->fetches++ > 0)
            return false;
        memcpy(f->image.data() + at, f->file->data() + at, (size_t)n);
        f->fetched += n;
        return true;
    }
};

// Runs one damaged file through the parsers and keeps the text of the first broken rule, so
// thousands of cases end in a single readable assertion. The ok counter lets the caller see that
// enough files still parsed for the field checks to have run.
struct Checker {
    std::string first_failure;
    int parses = 0;
    int ok = 0;

    void fail(const std::string &what)
    {
        if (first_failure.empty())
            first_failure = what;
    }

    static i64 read_mem(void *user, void *buf, u64 len, u64 off)
    {
        const std::vector<uint8_t> *f = (const std::vector<uint8_t> *)user;
        // An offset past the end gives 0 bytes and a range that crosses the end gives a short
        // count, as a read at the end of a real file does.
        if (off > f->size())
            return 0;
        u64 n = std::min<u64>(len, f->size() - off);
        memcpy(buf, f->data() + off, n);
        return (i64)n;
    }

    // Parses the file from memory, again through fetches, and a third time with a fetch that
    // fails, then compares the outcomes. Fields of a successful parse are checked against the file
    // size. The TIFF walk and the private data reader run on the same bytes whatever the parse
    // returned.
    void run(const std::vector<uint8_t> &file, const std::string &what)
    {
        parses++;
        // An exact-size heap copy so that any read past the end is caught.
        const size_t size = file.size();
        // An empty file still gets a one-byte block, since malloc(0) may return null, and the copy
        // is skipped because the vector's data may be null too.
        u8 *buf = (u8 *)malloc(size ? size : 1);
        if (size)
            memcpy(buf, file.data(), size);
        DngInfo d;
        char err[256];
        int rc = dng_parse(buf, size, &d, err, sizeof err);
        if (rc != 0 && rc != -1)
            fail(what + ": dng_parse gave " + std::to_string(rc));
        // The same parse through fetches into an image: the same result
        // from the bytes it fetched alone; a failing fetch is a read error.
        FetchImage img;
        const std::vector<uint8_t> exact(buf, buf + size);
        img.file = &exact;
        img.image.assign(size ? size : 1, 0xA5);
        DngInfo e;
        char err_e[256];
        const int rc_e = dng_parse_fetch(img.image.data(), size, FetchImage::fetch, &img, &e, err_e, sizeof err_e);
        // Failures have to agree in their message as well as their code, so both ways of parsing
        // must stop at the same fault.
        if (rc_e != rc || (rc != 0 && strcmp(err, err_e) != 0))
            fail(what + ": the fetched parse gave " + std::to_string(rc_e) + " " + (rc_e ? err_e : ""));
        else if (rc == 0 && !dngtest::same_info(d, e))
            fail(what + ": the fetched parse gave other fields");
        if (rc_e == 0)
            dng_info_free(&e);
        // Files shorter than the 8-byte TIFF header are left out of the failing-fetch run.
        if (size >= 8) {
            FetchImage cut;
            cut.file = &exact;
            cut.image.assign(size, 0xA5);
            cut.fail_after_first = true;
            const int rc_c = dng_parse_fetch(cut.image.data(), size, FetchImage::fetch, &cut, &e, err_e, sizeof err_e);
            if (rc_c == 0)
                dng_info_free(&e);
            // The message is compared only if the file parses when nothing fails. A damaged file
            // may be refused for its own contents before the second fetch is reached, and then -1
            // is all that can be asked.
            if (rc_c != -1 || (rc == 0 && strcmp(err_e, "read error") != 0))
                fail(what + ": a failing fetch gave " + std::to_string(rc_c) + " " + err_e);
        }
        if (rc == 0) {
            ok++;
            if (!d.strip_offsets || !d.strip_byte_counts)
                fail(what + ": no strip tables");
            // The count is compared with what is left behind the offset, not added to it, so huge
            // values cannot wrap. With size 1000 and offset 990 a count of 10 passes and 11 fails.
            for (u32 i = 0; i < d.strip_count; i++)
                if (d.strip_offsets[i] > size || d.strip_byte_counts[i] > size - d.strip_offsets[i])
                    fail(what + ": strip outside the data");
            // At two bytes an entry the table cannot outgrow the file it came from. The cast keeps
            // the product from wrapping: 0x80000001 entries would come to 2 bytes in 32 bits.
            if ((u64)d.n_linearization * 2 > size)
                fail(what + ": linearization table larger than the data");
            if (d.gain_maps.n_maps > DNG_MAX_GAIN_MAPS)
                fail(what + ": too many gain maps");
            for (u32 i = 0; i < d.gain_maps.n_maps; i++)
                if (!d.gain_maps.maps[i].gains)
                    fail(what + ": gain map without gains");
            for (int k = 0; k < 3; k++)
                if ((u64)d.opcode_list_offset[k] + d.opcode_list_bytes[k] > size)
                    fail(what + ": opcode list outside the data");
            // strnlen gives the limit itself when it meets no terminator, so a result equal to the
            // field size means the text is not closed.
            if (strnlen(d.opcode_list_text[2], DNG_OPCODE_TEXT_BYTES) >= DNG_OPCODE_TEXT_BYTES)
                fail(what + ": summary text not terminated");
            // On failure the pointers must already be null, because this function calls
            // dng_info_free only after a parse that returned 0.
            dng_info_free(&d);
        } else if (d.strip_offsets || d.strip_byte_counts || d.linearization || d.gain_maps.maps[0].gains) {
            fail(what + ": failed parse left memory behind");
        }
        // The upper bound matters for IFD chains that lead back to themselves, which
        // mutate_entries builds: the walk has to end by its own limit.
        int walked = tiff_walk(buf, size, nullptr, nullptr);
        if (walked < -2 || walked > TIFF_MAX_IFDS)
            fail(what + ": tiff_walk gave " + std::to_string(walked));
        std::vector<uint8_t> copy(buf, buf + size);
        DngInfo p;
        memset(&p, 0, sizeof p);
        int pr = dng_read_private_data(read_mem, &copy, size, &p);
        if (pr != 0 && pr != 1)
            fail(what + ": dng_read_private_data gave " + std::to_string(pr));
        free(buf);
    }
};

// Overwrites one field at a time in a fresh copy of the base file, at the positions the builder
// recorded. In a 12-byte TIFF entry the type is at byte 2, the count at 4 and the value or offset
// at 8. The writes use the file's byte order, so the parser sees exactly the number meant.
void mutate_entries(Checker &c, const std::vector<uint8_t> &base, const TbLayout &lay, bool be)
{
    const uint32_t size = (uint32_t)base.size();
    for (const TbEntryPos &e : lay.entries) {
        const std::string at = "IFD " + std::to_string(e.ifd) + " tag " + std::to_string(e.tag);
        // Two counts are picked to wrap in 32 bits: 0x20000001 values of 8 bytes come to 8, and
        // 0x40000001 values of 4 bytes come to 4, so a size formed in 32 bits would look tiny.
        for (uint32_t count : {0u, 1u, 0x20000001u, 0x40000001u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
            std::vector<uint8_t> f = base;
            tb_put32(f, e.entry_pos + 4, count, be);
            c.run(f, at + " count " + std::to_string(count));
        }
        // A new type also changes the value size. A single SHORT lies in the entry, but read as
        // type 5 or 12 it takes 8 bytes, so the same field becomes an offset.
        for (uint16_t type : {0, 2, 5, 12, 13, 14, 0xFFFF}) {
            std::vector<uint8_t> f = base;
            tb_put16(f, e.entry_pos + 2, type, be);
            c.run(f, at + " type " + std::to_string(type));
        }
        // The value or offset field: at itself, at the end, past it, unaligned.
        const uint32_t field = (uint32_t)e.entry_pos + 8;
        // With size - 4 one 4-byte value still fits before the end and an 8-byte one does not; 8
        // points right behind the file header.
        for (uint32_t v : {field, size, size - 1, size - 4, 0xFFFFFFFFu, 8u, (uint32_t)e.value_pos + 1}) {
            std::vector<uint8_t> f = base;
            tb_put32(f, field, v, be);
            c.run(f, at + " value field " + std::to_string(v));
        }
    }
    // IFD offsets and next pointers.
    for (size_t i = 0; i < lay.ifd_pos.size(); i++) {
        const uint64_t p = lay.ifd_pos[i];
        const uint32_t n = be ? vx_be16(&base[p]) : vx_le16(&base[p]);
        // The next pointer follows the 2-byte count and the 12-byte entries: an IFD at 8 with 10
        // entries has it at 8 + 2 + 120 = 130.
        const uint64_t next = p + 2 + 12 * (uint64_t)n;
        // The first and last values make loops, to the IFD itself and back to the first one. With
        // size - 2 there is room for an entry count and nothing after it.
        for (uint32_t v : {(uint32_t)p, 8u, size, size - 2, 0xFFFFFFFFu, (uint32_t)lay.ifd_pos[0]}) {
            std::vector<uint8_t> f = base;
            tb_put32(f, next, v, be);
            c.run(f, "next of IFD " + std::to_string(i));
        }
        // A smaller count also moves the place where the next pointer is read: with 0 it is taken
        // from the first entry's tag and type. 0xFFFF asks for 786420 bytes of entries.
        for (uint16_t cnt : {0, 1, 0xFFFF}) {
            std::vector<uint8_t> f = base;
            tb_put16(f, p, cnt, be);
            c.run(f, "entry count of IFD " + std::to_string(i));
        }
    }
    // Bytes 4 to 7 of the header hold this offset, and 0, 4 and 7 point back into the header.
    for (uint32_t v : {0u, 4u, 7u, size, size - 1, 0xFFFFFFFFu}) {
        std::vector<uint8_t> f = base;
        tb_put32(f, 4, v, be);
        c.run(f, "IFD0 offset " + std::to_string(v));
    }
}

void damaged_files(bool be)
{
    {
        for (bool thumb : {false, true}) {
            SCOPED_TRACE(std::string(be ? "MM" : "II") + (thumb ? " thumbnail" : ""));
            TbLayout lay;
            const std::vector<uint8_t> base = dngb_build(small_spec(be, thumb), &lay);
            Checker c;
            c.run(base, "unchanged");
            // If the undamaged file did not parse, the damaged ones could all be refused for the
            // same reason and the checks below would prove nothing.
            ASSERT_EQ(1, c.ok);
            for (size_t n = 0; n < base.size(); n++)
                c.run(std::vector<uint8_t>(base.begin(), base.begin() + n), "cut at " + std::to_string(n));
            mutate_entries(c, base, lay, be);
            // The seeds are 1 to 4, one for each byte order and layout. mt19937 gives the same
            // sequence everywhere, so the number in a failure text is enough to build that file
            // again.
            std::mt19937 rng(be * 2 + thumb + 1);
            for (int i = 0; i < 3000; i++) {
                std::vector<uint8_t> f = base;
                const int flips = 1 + (int)(rng() % 4);
                // Of the 1 to 4 changes, about one in four replaces a whole byte and the others
                // flip one bit. Positions may repeat, so two flips can cancel out.
                for (int k = 0; k < flips; k++) {
                    const size_t pos = rng() % f.size();
                    if (rng() % 4 == 0)
                        f[pos] = (uint8_t)rng();
                    else
                        f[pos] ^= (uint8_t)(1u << (rng() % 8));
                }
                c.run(f, "flips " + std::to_string(i));
            }
            EXPECT_EQ("", c.first_failure);
            EXPECT_GT(c.ok, 100) << "many damaged files still parse";
        }
    }
}

}  // namespace

TEST(dng_mutation, DamagedFilesLittleEndian) { damaged_files(false); }
TEST(dng_mutation, DamagedFilesBigEndian) { damaged_files(true); }

namespace {

// Gives one list to the opcode functions from an exact-size heap copy. A later failure overwrites
// the text of an earlier one, unlike in Checker.
void run_list(const std::vector<uint8_t> &l, std::string *failure)
{
    const size_t n = l.size();
    u8 *buf = (u8 *)malloc(n ? n : 1);
    if (n)
        memcpy(buf, l.data(), n);
    GainMapSet set;
    int r = dng_gainmaps_parse(buf, n, &set);
    if ((r != 0 && r != -1) || set.n_maps > DNG_MAX_GAIN_MAPS)
        *failure = "gain maps";
    // Freed whatever the result was, because a parse that returns -1 can still hold the maps it
    // read before the damage.
    dng_gainmaps_free(&set);
    WarpParams w;
    r = dng_warp_parse(buf, n, &w);
    if (r != 0 && r != -1)
        *failure = "warp";
    char text[DNG_OPCODE_TEXT_BYTES];
    dng_opcodes_text(buf, n, text, sizeof text);
    u32 at = 0, planes = 0;
    // The parameters at the found position are a 4-byte plane count, 48 bytes a plane and 16 bytes
    // of centre: 68 bytes for one plane, 116 for two.
    if (dng_opcodes_find_warp(buf, n, &at, &planes) == 1 && ((u64)at + 4 + planes * 48 + 16 > n || planes > 4))
        *failure = "find warp outside the list";
    DngWarp dw;
    dng_warp_from_opcodes(buf, n, &dw);
    WarpParams back;
    dng_warp_to_opcodes(&dw, 0, &back);
    free(buf);
}

}  // namespace

TEST(dng_mutation, DamagedOpcodeLists)
{
    DngbOpcodes ops;
    DngbGainMap m;
    m.points_v = 3;
    m.points_h = 3;
    m.gains.assign(9, 1.25f);
    // The warp stands between two gain maps, so both parsers have to step over opcodes that are
    // not theirs. The list is 420 bytes: the count, then 128, 132, 128 and 28 bytes with headers.
    dngb_op_gain_map(ops, m);
    const double coef[2][6] = {{1, -0.1, 0.01, 0.001, 0.002, 0.003}, {1, -0.2, 0.02, 0, 0, 0}};
    dngb_op_warp(ops, 2, coef, 0.5, 0.5);
    dngb_op_gain_map(ops, m);
    dngb_op_raw(ops, 8, std::vector<uint8_t>(12, 7));
    const std::vector<uint8_t> list = dngb_op_list(ops);
    std::string failure;
    for (size_t n = 0; n <= list.size(); n++)
        run_list(std::vector<uint8_t>(list.begin(), list.begin() + n), &failure);
    // Every u32 of the list set to extreme values (counts, sizes, planes).
    for (size_t p = 0; p + 4 <= list.size(); p += 4) {
        // 0xFFFFFFF0 as a parameter size plus the 16-byte header is 0 in 32 bits, which would
        // leave a careless walk on the same opcode. 5 is one more than the four planes run_list
        // accepts.
        for (uint32_t v : {0u, 5u, 0x7FFFFFFFu, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
            std::vector<uint8_t> l = list;
            vx_put_be32(&l[p], v);
            run_list(l, &failure);
        }
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; i++) {
        std::vector<uint8_t> l = list;
        l[rng() % l.size()] ^= (uint8_t)(1u << (rng() % 8));
        run_list(l, &failure);
    }
    EXPECT_EQ("", failure);
}
