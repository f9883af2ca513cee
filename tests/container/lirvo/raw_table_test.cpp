// Decode tables: synthesis and conditional means against the arrays of the
// Python reference (tools/rawtab_ref.py, stored under tests/data/rawtab), the
// pool giving the same bits as one thread, the VXRL reading, the cache and
// its messages, and hostile parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/worker_pool.h"
#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "core/container/lirvo/raw_table.h"
#include "core/container/lirvo/raw_table_internal.h"
#include "tests/container/lirvo/lirvo_test_clips.h"

namespace {

// One case written by `rawtab_ref.py gen`: lines of "key value value ...".
struct RefCase {
    std::map<std::string, std::vector<std::string>> fields;

    const std::vector<std::string> &at(const std::string &k) const
    {
        static const std::vector<std::string> none;
        auto it = fields.find(k);
        return it == fields.end() ? none : it->second;
    }
    std::vector<u16> u16s(const std::string &k) const
    {
        std::vector<u16> v;
        for (const std::string &s : at(k))
            v.push_back((u16)std::stoul(s));
        return v;
    }
    std::vector<double> doubles(const std::string &k) const
    {
        std::vector<double> v;
        for (const std::string &s : at(k)) {
            double d = 0;
            EXPECT_EQ(vx_strtod_c(s.c_str(), nullptr, &d), s.size()) << s;
            v.push_back(d);
        }
        return v;
    }
    int num(const std::string &k) const { return at(k).empty() ? -1 : std::stoi(at(k)[0]); }
};

RefCase load_case(const std::string &name)
{
    RefCase c;
    const std::string path = vxtest::source("tests/data/rawtab/" + name + ".txt");
    const std::string why = vxtest::check_fixture(path, 0);
    EXPECT_EQ(why, "");
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string key, v;
        ls >> key;
        while (ls >> v)
            c.fields[key].push_back(v);
    }
    return c;
}

float f32_of_hex(const std::string &s)
{
    u32 bits = (u32)std::stoul(s, nullptr, 16);
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

LirvoFrame frame_with(u32 id, float a, float b, float c, float d, int white, int top)
{
    LirvoFrame f;
    memset(&f, 0, sizeof f);
    f.mode = 1;
    f.table_id = id;
    f.table_a = a;
    f.table_b = b;
    f.table_c = c;
    f.table_d = d;
    f.white_point = (u16)white;
    f.table_top = (u16)top;
    return f;
}

LirvoFrame frame_of_case(const RefCase &c, u32 id = 9)
{
    const auto &p = c.at("params");
    if (p.size() < 6) {
        ADD_FAILURE() << "params: " << p.size() << " values, expected 6";
        return frame_with(id, 0, 0, 0, 0, 0, 0);
    }
    return frame_with(id, f32_of_hex(p[0]), f32_of_hex(p[1]), f32_of_hex(p[2]), f32_of_hex(p[3]), std::stoi(p[4]),
                      std::stoi(p[5]));
}

// A set with its own pool, freed at the end.
struct Set {
    RawTableSet s{};
    WorkerPool *pool = nullptr;
    LirvoReader none{};  // a reader without VXRL chunks: every table is synthesised
    explicit Set(int threads = 0)
    {
        if (threads > 0)
            pool = pool_create(threads);
        s.pool = pool;
    }
    ~Set()
    {
        rawtab_set_free(&s);
        pool_destroy(pool);
    }
    RawTableEntry *get(const LirvoFrame &f, std::string *msg = nullptr, LirvoReader *r = nullptr)
    {
        char err[RAWTAB_MSG_BYTES] = "";
        RawTableEntry *e = rawtab_get(r ? r : &none, &f, &s, err, sizeof err);
        if (msg)
            *msg = err;
        return e;
    }
};

std::vector<u16> synth(const LirvoFrame &f)
{
    std::vector<u16> out(RAWTAB_MAX_CODES);
    int n = rawtab_synthesize(f.table_a, f.table_b, f.table_c, f.table_d, f.white_point, f.table_top, out.data());
    out.resize(n > 0 ? n : 0);
    return out;
}

const char *const SYNTH_CASES[] = {
    "identity_10bit_w1000",         "linear_8bit_w510",   "log_8bit_w65535",     "linear_12bit_w4095",
    "linear_14bit_w40000_takeback", "linear_14bit_w30000_forced", "vst_plain", "vst_white_raise",
    "vst_white_above_top",          "vst_small",          "vst_raise_refused",
};

}  // namespace

// Every synthesis case gives the reference's firsts; the bit-depth ones also
// its code values, bits, log flag, white level and linearization.
TEST(RawTable, SynthesisMatchesReference)
{
    for (const char *name : SYNTH_CASES) {
        SCOPED_TRACE(name);
        const RefCase c = load_case(name);
        const LirvoFrame f = frame_of_case(c);
        const std::vector<u16> firsts = synth(f);
        ASSERT_EQ((int)firsts.size(), c.num("count"));
        EXPECT_EQ(firsts, c.u16s("firsts"));
        if (!(f.table_d < 0))
            continue;
        Set set;
        const RawTableEntry *e = set.get(f);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kind, RAWTAB_KIND_BITDEPTH);
        EXPECT_EQ(e->source, RAWTAB_SOURCE_SYNTH);
        EXPECT_EQ(e->bits, c.num("bits"));
        EXPECT_EQ(e->log, c.num("log"));
        EXPECT_EQ(e->white, c.num("white"));
        EXPECT_EQ(std::vector<u16>(e->code_values, e->code_values + e->n_codes), c.u16s("values"));
        EXPECT_EQ(std::vector<u16>(e->linearization, e->linearization + e->n_linearization), c.u16s("linearization"));
    }
}

// What the cases are there to show, stated directly.
TEST(RawTable, SynthesisRules)
{
    Set set;
    // 2^bits - 1 >= W: the identity, W + 1 codes.
    {
        const RawTableEntry *e = set.get(frame_with(1, 0, 0, 1000, -10, 0, 0));
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e->n_codes, 1001);
        ASSERT_EQ(e->n_linearization, 1024);
        for (int k = 0; k < 1001; k++)
            ASSERT_TRUE(e->firsts[k] == k && e->code_values[k] == k && e->linearization[k] == k) << k;
    }
    // Linear 8 bits of W = 510: v x 0.5 ties go to even up to v = 508, away
    // from zero above it; 509 and 510 then share 255, so 510 is forced into a
    // code of its own.
    {
        RawtabQuantiser q;
        rawtab_quantiser_init(&q, 8, 510, 0);
        EXPECT_EQ(q.ratio, 0.5f);
        EXPECT_EQ(rawtab_quantise(&q, 1), 0);
        EXPECT_EQ(rawtab_quantise(&q, 3), 2);
        EXPECT_EQ(rawtab_quantise(&q, 5), 2);
        EXPECT_EQ(rawtab_quantise(&q, 507), 254);
        EXPECT_EQ(rawtab_quantise(&q, 509), 255);
        EXPECT_EQ(rawtab_quantise(&q, 510), 255);
        const std::vector<u16> f = synth(frame_with(1, 0, 0, 510, -8, 0, 0));
        ASSERT_GE(f.size(), 3u);
        EXPECT_EQ(f[f.size() - 1], 510);
        EXPECT_EQ(f[f.size() - 2], 509);
    }
    // A forced last code stays below index 16,384 and is taken back at it.
    {
        const std::vector<u16> kept = synth(frame_with(1, 0, 0, 30000, -14, 0, 0));
        ASSERT_EQ(kept.size(), 16384u);
        EXPECT_EQ(kept.back(), 30000);
        const std::vector<u16> back = synth(frame_with(1, 0, 0, 40000, -14, 0, 0));
        ASSERT_EQ(back.size(), 16384u);
        EXPECT_LT(back.back(), 40000);
    }
    // The white point gets a code of its own; without the raise its value
    // shares the code below it.
    {
        const std::vector<u16> raised = synth(frame_with(1, 64, 1.5f, 8, 1, 60000, 65535));
        ASSERT_GE(raised.size(), 2u);
        EXPECT_EQ(raised.back(), 60000);
        EXPECT_LE(raised[raised.size() - 2], 59999);
        // 65,536 codes already: the raise would pass the limit and is refused.
        const std::vector<u16> refused = synth(frame_with(1, -4e7f, 1e-12f, 1, 1, 65535, 65535));
        ASSERT_EQ(refused.size(), 65536u);
    }
}

TEST(RawTable, SynthesisFailures)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char *name;
        float a, b, c, d;
        int white, top;
    } cases[] = {
        {"top 65536", 64, 1.5f, 8, 1, 0, 65536},
        {"negative top", 64, 1.5f, 8, 1, 0, -1},
        {"D 0", 64, 1.5f, 8, 0, 0, 1000},
        {"D -0", 0, 0, 1000, -0.0f, 0, 0},
        {"A NaN", nan, 1.5f, 8, 1, 0, 1000},
        {"B inf", 64, inf, 8, 1, 0, 1000},
        {"C NaN", 0, 0, nan, -8, 0, 0},
        {"D -inf", 0, 0, 1000, -inf, 0, 0},
        {"bits 0", 0, 0, 1000, -0.4f, 0, 0},
        {"bits 0 (tie to even)", 0, 0, 1000, -0.5f, 0, 0},
        {"bits 17", 0, 0, 1000, -17, 0, 0},
        {"W < 0", 0, 0, -1, -8, 0, 0},
        {"W 65536", 0, 0, 65536, -8, 0, 0},
        {"B 0 with D > 0", 64, 0, 8, 1, 0, 1000},
        {"B < 0 with D > 0", 64, -1, 8, 1, 0, 1000},
        {"codes beyond the integer range", -1e10f, 1e-12f, 1, 1, 0, 1000},
    };
    std::vector<u16> out(RAWTAB_MAX_CODES, 0xABCD);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rawtab_synthesize(c.a, c.b, c.c, c.d, c.white, c.top, out.data()), 0);
    }
    // Bits 16 and W 65,535 are the largest accepted.
    EXPECT_EQ(rawtab_synthesize(0, 0, 65535, -16, 0, 0, out.data()), 65536);
}

// Conditional means against the reference, within 1e-9 relative; the entry
// built from the same firsts (a VXRL table) gives the reference's shift and
// linearization.
TEST(RawTable, CondMeanMatchesReference)
{
    for (const char *name : {"cm_vxrl_step2", "cm_vst_small", "cm_gaps"}) {
        SCOPED_TRACE(name);
        const RefCase c = load_case(name);
        const auto &p = c.at("params");
        ASSERT_GE(p.size(), 5u);
        const float ped = f32_of_hex(p[0]), slope = f32_of_hex(p[1]), off = f32_of_hex(p[2]);
        const int top = std::stoi(p[3]), white = std::stoi(p[4]);
        const std::vector<u16> firsts = c.u16s("firsts");
        const std::vector<double> want = c.doubles("means");
        ASSERT_EQ(firsts.size(), want.size());
        std::vector<double> means(firsts.size());
        ASSERT_EQ(rawtab_condmean(nullptr, firsts.data(), (int)firsts.size(), top, ped, slope, off, white,
                                  means.data()),
                  0);
        for (size_t k = 0; k < means.size(); k++)
            ASSERT_LE(std::fabs(means[k] - want[k]), 1e-9 * std::fabs(want[k])) << k;

        LwClipSpec s;
        lw_preset("clean", &s);
        s.frames = 1;
        LwTableSpec t;
        t.id = 3;
        t.values = firsts;
        t.top = (u16)top;
        s.tables = {t};
        s.frame.mode = 1;
        LwFrameTable ft;
        ft.table_id = 3;
        ft.a = ped;
        ft.b = slope;
        ft.c = off;
        ft.d = 1;
        ft.white_point = (u16)white;
        s.frame_tables = {ft};
        vxtest::Clip clip(s);
        ASSERT_EQ(clip.open(), 0);
        LirvoFrame f{};
        ASSERT_EQ(lirvo_frame_head_read(&clip.r, 0, &f), 0);
        Set set(3);
        const RawTableEntry *e = set.get(f, nullptr, &clip.r);
        lirvo_frame_head_free(&f);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kind, RAWTAB_KIND_CONDMEAN);
        EXPECT_EQ(e->source, RAWTAB_SOURCE_VXRL);
        EXPECT_EQ(e->top, top);
        EXPECT_EQ(e->shift, c.num("shift"));
        EXPECT_EQ(memcmp(e->means, means.data(), means.size() * sizeof(double)), 0);
        EXPECT_EQ(std::vector<u16>(e->linearization, e->linearization + e->n_linearization), c.u16s("linearization"));
    }
    // The synthesised table the vst_small means were computed on.
    EXPECT_EQ(synth(frame_of_case(load_case("vst_small"))), load_case("cm_vst_small").u16s("firsts"));
}

// No pool and a pool of 7 threads give the same bits, also when the rows
// outnumber the jobs.
TEST(RawTable, CondMeanPoolMatchesOneThread)
{
    WorkerPool *pool = pool_create(7);
    ASSERT_NE(pool, nullptr);
    struct Set3 {
        const char *name;
        std::vector<u16> firsts;
        int top;
        double ped, slope, off;
        int white;
    };
    std::vector<Set3> sets;
    sets.push_back({"step2", load_case("cm_vxrl_step2").u16s("firsts"), 1023, 16, 0.002, 0.1, 1000});
    sets.push_back({"gaps", load_case("cm_gaps").u16s("firsts"), 700, 8, 0.05, 0.25, 0});
    sets.push_back({"vst 16383", synth(frame_with(1, 64, 1.5f, 8, 1, 16000, 16383)), 16383, 64, 1.5, 8, 16000});
    for (const Set3 &s : sets) {
        SCOPED_TRACE(s.name);
        const int n = (int)s.firsts.size();
        std::vector<double> one(n), many(n);
        ASSERT_EQ(rawtab_condmean(nullptr, s.firsts.data(), n, s.top, s.ped, s.slope, s.off, s.white, one.data()), 0);
        ASSERT_EQ(rawtab_condmean(pool, s.firsts.data(), n, s.top, s.ped, s.slope, s.off, s.white, many.data()), 0);
        EXPECT_EQ(memcmp(one.data(), many.data(), n * sizeof(double)), 0);
    }
    pool_destroy(pool);
}

TEST(RawTable, CondMeanRules)
{
    std::vector<u16> firsts;
    for (int i = 0; i < 512; i++)
        firsts.push_back((u16)(2 * i));
    const int n = (int)firsts.size();
    std::vector<double> m(n);
    // The white point's code gets exactly the white point; every code whose
    // interval holds the top (or lies above it) gets the top.
    ASSERT_EQ(rawtab_condmean(nullptr, firsts.data(), n, 701, 16, 0.01, 0.5, 601, m.data()), 0);
    EXPECT_EQ(m[300], 601.0);  // first 600 <= 601 < 602
    EXPECT_NE(m[299], 601.0);
    EXPECT_NE(m[349], 701.0);  // [698, 699]
    for (int k = 350; k < n; k++)
        ASSERT_EQ(m[k], 701.0) << k;
    for (int k = 0; k < 349; k++)
        ASSERT_TRUE(m[k] >= firsts[k] - 1.0 && m[k] <= firsts[k] + 2.0) << k;

    // Parameters outside the model, and grids too large to compute.
    const double nan = std::nan("");
    struct Case {
        const char *name;
        int n, top;
        double ped, slope, off;
    } bad[] = {
        {"offset 0", n, 1000, 0, 1, 0},
        {"offset < 0", n, 1000, 0, 1, -1},
        {"slope < 0", n, 1000, 0, -1, 1},
        {"top < 0", n, -1, 0, 1, 1},
        {"no codes", 0, 1000, 0, 1, 1},
        {"pedestal NaN", n, 1000, nan, 1, 1},
        {"slope inf", n, 1000, 0, INFINITY, 1},
        {"offset NaN", n, 1000, 0, 1, nan},
        {"offset 1e30", n, 65535, 64, 1.5, 1e30},
        {"slope 1e30", n, 65535, 64, 1e30, 8},
        {"pedestal -1e30", n, 65535, -1e30, 1.5, 8},
    };
    for (const Case &c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rawtab_condmean(nullptr, firsts.data(), c.n, c.top, c.ped, c.slope, c.off, 0, m.data()), -1);
    }
}

// Firsts out of order (a damaged VXRL): every search stays inside the table,
// no weight is negative, and the result does not depend on the pool.
TEST(RawTable, CondMeanUnorderedFirsts)
{
    std::vector<u16> firsts;
    for (int i = 0; i < 300; i++)
        firsts.push_back((u16)((i * 7919) % 1000));
    firsts.push_back(0);
    const int n = (int)firsts.size();
    WorkerPool *pool = pool_create(7);
    std::vector<double> a(n), b(n);
    ASSERT_EQ(rawtab_condmean(nullptr, firsts.data(), n, 999, 8, 0.05, 1, 500, a.data()), 0);
    ASSERT_EQ(rawtab_condmean(pool, firsts.data(), n, 999, 8, 0.05, 1, 500, b.data()), 0);
    EXPECT_EQ(memcmp(a.data(), b.data(), n * sizeof(double)), 0);
    for (int k = 0; k < n; k++)
        ASSERT_TRUE(std::isfinite(a[k]) && a[k] >= -1.0) << k;
    pool_destroy(pool);
}

// The VXRL chunk of a table id: the values its payload holds, the top value
// when the head carries it, source 2 for a flagged copy without a clean one,
// synthesis when the id has none, and failure for a count of 0.
TEST(RawTable, ReadsVxrlChunks)
{
    LwClipSpec s;
    lw_preset("clean", &s);
    s.frames = 1;
    s.tables.clear();
    auto table = [](u32 id, int n, int count, u16 top, u16 flags) {
        LwTableSpec t;
        t.id = id;
        for (int i = 0; i < n; i++)
            t.values.push_back((u16)(3 * i));
        t.count = count;
        t.top = top;
        t.flags = flags;
        return t;
    };
    s.tables = {table(10, 50, 400, 2000, 0), table(11, 40, -1, 900, 1), table(12, 0, 0, 900, 0)};
    // A VXRL whose head stops at 48 bytes: the count is there, the top not.
    LwExtraChunk x;
    x.chunk = lw_table_chunk(13, std::vector<u16>{0, 5, 9}, 777);
    x.chunk.fixed.resize(8);
    x.chunk.head_length = 48;
    s.extras.push_back(x);
    vxtest::Clip clip(s);
    ASSERT_EQ(clip.open(), 0);
    ASSERT_EQ(clip.r.n_tables, 4);

    struct Case {
        u32 id;
        int source, count, top;
        float d;
    } cases[] = {
        {10, 1, 50, 2000, -10},  // count 400, 50 values present
        {11, 2, 40, 900, -10},
        {12, 1, 0, 900, 0},      // count 0
        {13, 1, 3, 0, -10},
        {14, 3, 1024, 333, -10},  // no VXRL: the identity of 10 bits up to C = 1023
    };
    static const u16 short_head[] = {0, 5, 9};
    std::vector<u16> out(RAWTAB_MAX_CODES);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        LirvoFrame f = frame_with(c.id, 0, 0, 1023, c.d, 0, 333);
        int count = -1, top = -1;
        EXPECT_EQ(lirvo_rawtable_read(&clip.r, &f, out.data(), &count, &top), c.source);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(top, c.top);
        if (c.source == 1 || c.source == 2) {
            for (int i = 0; i < count; i++)
                ASSERT_EQ(out[i], c.id == 13 ? short_head[i] : 3 * i);
        }
    }
    // A VXRL with count 0 fails even when the head could be synthesised.
    Set set;
    std::string msg;
    EXPECT_EQ(set.get(frame_with(12, 0, 0, 1023, -10, 0, 0), &msg, &clip.r), nullptr);
    EXPECT_EQ(msg, "table #12: neither VXRL nor valid frame parameters");
    // The bit-depth rule applies to VXRL firsts too.
    EXPECT_EQ(set.get(frame_with(10, 0, 0, 1023, -17, 0, 0), &msg, &clip.r), nullptr);
    EXPECT_EQ(msg, "bit depth table: bits 17, white 1023");
    EXPECT_EQ(set.get(frame_with(10, 0, 0, -3, -8, 0, 0), &msg, &clip.r), nullptr);
    EXPECT_EQ(msg, "bit depth table: bits 8, white -3");
    EXPECT_EQ(set.s.count, 0);
}

TEST(RawTable, CacheEvictsLeastRecentlyUsed)
{
    Set set;
    std::vector<RawTableEntry *> e;
    for (u32 id = 0; id < 8; id++)
        e.push_back(set.get(frame_with(id, 0, 0, 1023, -8, 0, 0)));
    ASSERT_EQ(set.s.count, 8);
    EXPECT_EQ(set.s.capacity, 8);
    EXPECT_EQ(set.s.use_counter, 8u);
    // A hit refreshes id 0; the ninth id then evicts id 1, the least recently
    // used, and takes the last entry's place in the array.
    EXPECT_EQ(set.get(frame_with(0, 0, 0, 1023, -8, 0, 0)), e[0]);
    EXPECT_EQ(e[0]->last_use, 9u);
    RawTableEntry *ninth = set.get(frame_with(8, 0, 0, 1023, -8, 0, 0));
    ASSERT_NE(ninth, nullptr);
    EXPECT_EQ(ninth->last_use, 10u);
    ASSERT_EQ(set.s.count, 8);
    std::vector<u32> ids;
    for (int i = 0; i < set.s.count; i++)
        ids.push_back(set.s.entries[i]->table_id);
    EXPECT_EQ(ids, (std::vector<u32>{0, 7, 2, 3, 4, 5, 6, 8}));

    // A lower limit is honoured.
    set.s.limit = 2;
    ASSERT_NE(set.get(frame_with(20, 0, 0, 1023, -8, 0, 0)), nullptr);
    EXPECT_EQ(set.s.count, 2);
}

TEST(RawTable, CacheKey)
{
    Set set;
    // The table top is not part of the key.
    RawTableEntry *a = set.get(frame_with(4, 64, 1.5f, 8, 1, 0, 4000));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(set.get(frame_with(4, 64, 1.5f, 8, 1, 0, 5000)), a);
    EXPECT_EQ(a->top, 4000);
    // Parameters compare as bit patterns: -0.0 is not 0.0.
    RawTableEntry *z = set.get(frame_with(5, 0.0f, 0, 1023, -8, 0, 0));
    RawTableEntry *mz = set.get(frame_with(5, -0.0f, 0, 1023, -8, 0, 0));
    ASSERT_TRUE(z && mz);
    EXPECT_NE(z, mz);
    // The white point is part of the key.
    EXPECT_NE(set.get(frame_with(4, 64, 1.5f, 8, 1, 3000, 4000)), a);
    EXPECT_EQ(set.s.count, 4);
    EXPECT_EQ(set.s.use_counter, 5u);
}

// The messages, and a set left as it was by every failed creation (including
// every allocation that can fail).
TEST(RawTable, FailuresLeaveTheSetUnchanged)
{
    Set set(2);
    for (u32 id = 0; id < 3; id++)
        ASSERT_NE(set.get(frame_with(id, 0, 0, 1023, -8, 0, 0)), nullptr);
    const std::vector<RawTableEntry *> before(set.s.entries, set.s.entries + set.s.count);
    const u64 uses = set.s.use_counter;
    auto unchanged = [&] {
        EXPECT_EQ(std::vector<RawTableEntry *>(set.s.entries, set.s.entries + set.s.count), before);
        EXPECT_EQ(set.s.use_counter, uses);
    };
    struct Case {
        LirvoFrame f;
        const char *msg;
    } cases[] = {
        {frame_with(42, 0, 0, 1023, 0, 0, 0), "table #42: neither VXRL nor valid frame parameters"},
        {frame_with(43, 64, 1.5f, 1e30f, 1, 0, 65535), "table #43: conditional mean not computed (S 1.5, O 1e+30)"},
        {frame_with(44, 64, 1e30f, 8, 1, 0, 65535), "table #44: conditional mean not computed (S 1e+30, O 8)"},
    };
    for (const Case &c : cases) {
        std::string msg;
        EXPECT_EQ(set.get(c.f, &msg), nullptr);
        EXPECT_EQ(msg, c.msg);
        unchanged();
    }
    // A tiny D puts every value into one code (in double precision 1 / D^2
    // stays finite); it must not fail in any other way.
    {
        Set other(2);
        std::string msg;
        const RawTableEntry *e = other.get(frame_with(45, 0, 1, 1, 1e-30f, 0, 1000), &msg);
        if (e)
            EXPECT_EQ(e->n_codes, 1);
        else
            EXPECT_EQ(msg, "table #45: neither VXRL nor valid frame parameters");
    }

    // Allocation failures, one at a time, for a kind-1 and a kind-2 table:
    // each is reported, and the set is untouched; then the table is made.
    for (int full : {0, 1}) {
        Set s2(2);
        for (u32 id = 0; id < (u32)(full ? 8 : 0); id++)
            ASSERT_NE(s2.get(frame_with(id, 0, 0, 1023, -8, 0, 0)), nullptr);
        for (const LirvoFrame &f : {frame_with(30, 64, 1.5f, 8, 1, 900, 1023), frame_with(31, 0, 1, 4095, -8, 0, 0)}) {
            const std::vector<RawTableEntry *> was(s2.s.entries, s2.s.entries + s2.s.count);
            const int cap = s2.s.capacity;
            // Only a set that is not full and has no free slot grows its
            // entry array, the last allocation of a creation.
            const bool grows = (int)was.size() == cap && was.size() < 8;
            bool cache_msg = false;
            int n = 1;
            for (;; n++) {
                rawtab_test_fail_alloc(n);
                std::string msg;
                RawTableEntry *e = s2.get(f, &msg);
                if (e) {
                    rawtab_test_fail_alloc(0);
                    break;
                }
                EXPECT_TRUE(msg == "out of memory (table)" || msg == "out of memory (table cache)") << msg;
                cache_msg |= msg == "out of memory (table cache)";
                EXPECT_EQ(std::vector<RawTableEntry *>(s2.s.entries, s2.s.entries + s2.s.count), was);
                EXPECT_EQ(s2.s.capacity, cap);
                ASSERT_LT(n, 50);
            }
            EXPECT_GT(n, 3);
            EXPECT_EQ(cache_msg, grows);
        }
    }
}

// Conditional means are kept for the whole process: a table built again, in
// another set and under any table id, takes a copy of the same bits; one that
// differs in anything the means come from (firsts, top, pedestal, slope,
// offset, white point) computes its own; the least recently used are dropped.
TEST(RawTable, MeansKeptForTheProcess)
{
    LwClipSpec s;
    lw_preset("clean", &s);
    s.frames = 1;
    auto table = [](u32 id, int step, u16 top) {
        LwTableSpec t;
        t.id = id;
        for (int i = 0; i < 40; i++)
            t.values.push_back((u16)(step * i));
        t.top = top;
        return t;
    };
    s.tables = {table(50, 3, 130), table(51, 3, 130), table(52, 3, 131), table(53, 4, 170)};
    vxtest::Clip clip(s);
    ASSERT_EQ(clip.open(), 0);

    struct Case {
        const char *what;
        LirvoFrame f;
        bool kept;
    } cases[] = {
        {"first build", frame_with(50, 7.5f, 0.75f, 1.25f, 1, 100, 0), false},
        {"built again", frame_with(50, 7.5f, 0.75f, 1.25f, 1, 100, 0), true},
        {"another id, same firsts and top", frame_with(51, 7.5f, 0.75f, 1.25f, 1, 100, 0), true},
        {"another scale", frame_with(50, 7.5f, 0.75f, 1.25f, 2, 100, 0), true},
        {"another top", frame_with(52, 7.5f, 0.75f, 1.25f, 1, 100, 0), false},
        {"other firsts", frame_with(53, 7.5f, 0.75f, 1.25f, 1, 100, 0), false},
        {"another pedestal", frame_with(50, 7.0f, 0.75f, 1.25f, 1, 100, 0), false},
        {"another slope", frame_with(50, 7.5f, 0.5f, 1.25f, 1, 100, 0), false},
        {"another offset", frame_with(50, 7.5f, 0.75f, 1.5f, 1, 100, 0), false},
        {"another white point", frame_with(50, 7.5f, 0.75f, 1.25f, 1, 99, 0), false},
        {"-0.0 pedestal", frame_with(50, -0.0f, 0.75f, 1.25f, 1, 100, 0), false},
        {"0.0 pedestal", frame_with(50, 0.0f, 0.75f, 1.25f, 1, 100, 0), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Set set;
        const u64 reused = rawtab_means_reused.load();
        const RawTableEntry *e = set.get(c.f, nullptr, &clip.r);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e->kind, RAWTAB_KIND_CONDMEAN);
        EXPECT_EQ(rawtab_means_reused.load() - reused, c.kept ? 1u : 0u);
        std::vector<double> want(e->n_codes);
        ASSERT_EQ(rawtab_condmean(nullptr, e->firsts, e->n_codes, e->top, e->a, e->b, e->c, e->white_point,
                                  want.data()),
                  0);
        EXPECT_EQ(memcmp(want.data(), e->means, want.size() * sizeof(double)), 0);
    }

    // Only the most recent tables stay: after as many others, the first
    // build is computed again, and then kept again.
    const LirvoFrame first = cases[0].f;
    for (int i = 0; i < RAWTAB_KEPT_MEANS; i++) {
        Set set;
        ASSERT_NE(set.get(frame_with(50, 20.0f + (float)i, 0.75f, 1.25f, 1, 100, 0), nullptr, &clip.r), nullptr);
    }
    for (bool kept : {false, true}) {
        Set set;
        const u64 reused = rawtab_means_reused.load();
        ASSERT_NE(set.get(first, nullptr, &clip.r), nullptr);
        EXPECT_EQ(rawtab_means_reused.load() - reused, kept ? 1u : 0u);
    }
}

TEST(RawTable, SetFree)
{
    RawTableSet s{};
    rawtab_set_free(&s);
    rawtab_set_free(nullptr);
    Set set(1);
    ASSERT_NE(set.get(frame_with(1, 0, 0, 1023, -8, 0, 0)), nullptr);
    rawtab_set_free(&set.s);
    EXPECT_EQ(set.s.entries, nullptr);
    EXPECT_EQ(set.s.count, 0);
    EXPECT_EQ(set.s.capacity, 0);
    EXPECT_EQ(set.s.use_counter, 0u);
    EXPECT_EQ(set.s.pool, nullptr);
}
