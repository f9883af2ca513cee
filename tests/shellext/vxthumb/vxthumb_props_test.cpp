// The property store in process: the probe texts it is given (written here,
// in place of the core's probe) against the properties it serves, and the
// store's rules for every call.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/clip/probe/probe.h"
#include "shellext/file_stream.h"
#include "shellext/prop_store.h"
#include "shellext/shell_props.h"
#include "shellext/vxthumb/vxthumb.h"
#include "shellext/vxthumb_clsid.h"

// Declared outside the unnamed namespace so that it keeps external linkage. It has the signature
// shell_props_set_probe() takes, and stands in where a test needs the core to throw.
int props_throwing_probe(int fd, int thumb_width, int thumb_height, unsigned flags, ProbeResult *out);

namespace {

// ---- a probe that answers with the test's text --------------------------------

std::string g_text;
// What text_probe returns. A nonzero value goes out together with a filled text, so a test can
// tell whether the store goes by the return code or by the text.
int g_rc = 0;
// Calls since the last ProbeText was made. A count of 0 shows that the store refused a stream
// before it got as far as the probe.
int g_calls = 0;

int text_probe(int, int thumb_width, int thumb_height, unsigned, ProbeResult *out)
{
    // Counted before the size check, so that a call turned down there shows in g_calls too.
    g_calls++;
    memset(out, 0, sizeof *out);
    // The store asks for no picture.
    if (thumb_width != 0 || thumb_height != 0)
        return -1;
    // Text longer than the json field is cut to fit and still terminated.
    snprintf(out->json, sizeof out->json, "%s", g_text.c_str());
    return g_rc;
}

// Installs text_probe for one scope. The text, return code and count are globals, so two of these
// alive at once would share the later one's text.
class ProbeText {
public:
    ProbeText(const std::string &text, int rc = 0)
    {
        g_text = text;
        g_rc = rc;
        g_calls = 0;
        // The setter hands back the probe it replaces, which the destructor needs.
        before_ = shell_props_set_probe(text_probe);
    }
    // Puts the earlier probe back whatever is installed by then, so a test that swaps in another
    // probe midway leaves nothing behind for the next test.
    ~ProbeText() { shell_props_set_probe(before_); }

private:
    ShellProbeFn before_;
};

// ---- the store ------------------------------------------------------------------

struct Store {
    // Three interfaces of one object, each pointer holding a reference of its own. They stay null
    // from the step that failed onward.
    IPropertyStore *store = nullptr;
    IInitializeWithStream *init = nullptr;
    IPropertyStoreCapabilities *caps = nullptr;

    // Uses EXPECT, not ASSERT, because a fatal assertion returns from the function and gtest does
    // not allow that in a constructor. Tests ask ok() before they use the pointers.
    Store()
    {
        IClassFactory *f = nullptr;
        EXPECT_EQ(DllGetClassObject(&CLSID_VxProps, &IID_IClassFactory, (void **)&f), S_OK);
        if (!f)
            return;
        EXPECT_EQ(f->CreateInstance(nullptr, &IID_IPropertyStore, (void **)&store), S_OK);
        // The factory is needed for this one object only. Left unreleased, it could keep the
        // server from reporting that it may unload.
        f->Release();
        if (!store)
            return;
        EXPECT_EQ(store->QueryInterface(&IID_IInitializeWithStream, (void **)&init), S_OK);
        EXPECT_EQ(store->QueryInterface(&IID_IPropertyStoreCapabilities, (void **)&caps), S_OK);
    }
    // Each pointer is checked, since the constructor may have stopped halfway.
    ~Store()
    {
        if (caps)
            caps->Release();
        if (init)
            init->Release();
        if (store)
            store->Release();
    }
    bool ok() const { return store && init && caps; }
};

// The bytes are filler: text_probe never looks at its descriptor, so only the length matters. The
// caller owns the reference and must release it.
IStream *bytes_stream(size_t n)
{
    std::string b(n, 'x');
    return file_stream_from_memory(b.data(), b.size(), 1, "clip.orvistudio.zip");
}

// Runs Initialize on a fresh stream and returns its result. The test's own reference goes right
// afterwards, so whatever is read from the store later cannot count on the test to keep the stream
// alive.
HRESULT initialize(Store &s, size_t bytes = 200, DWORD mode = 0)
{
    IStream *stream = bytes_stream(bytes);
    const HRESULT hr = s.init->Initialize(stream, mode);
    stream->lpVtbl->Release(stream);
    return hr;
}

// Only the first field of the format id is printed, in hex, with the property id in decimal. That
// is enough to tell the keys of these tables apart.
std::string key_name(const PROPERTYKEY &k)
{
    char b[64];
    snprintf(b, sizeof b, "%08X,%u", (unsigned)k.fmtid.data1, (unsigned)k.pid);
    return b;
}

// Converts one UTF-16 unit at a time: 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29). Surrogate
// pairs are not joined, so expected texts must stay within single-unit characters.
std::string utf8_of(const OLECHAR *w)
{
    std::string s;
    for (size_t i = 0; w[i]; i++) {
        const uint32_t c = w[i];
        if (c < 0x80) {
            s += (char)c;
        } else if (c < 0x800) {
            s += (char)(0xC0 | (c >> 6));
            s += (char)(0x80 | (c & 0x3F));
        } else {
            s += (char)(0xE0 | (c >> 12));
            s += (char)(0x80 | ((c >> 6) & 0x3F));
            s += (char)(0x80 | (c & 0x3F));
        }
    }
    return s;
}

// The store's properties in order, as "FMTID-DATA1,PID" → "TYPE VALUE".
std::vector<std::pair<std::string, std::string>> contents(Store &s)
{
    std::vector<std::pair<std::string, std::string>> out;
    DWORD n = 0;
    EXPECT_EQ(s.store->GetCount(&n), S_OK);
    for (DWORD i = 0; i < n; i++) {
        PROPERTYKEY key;
        PROPVARIANT v;
        EXPECT_EQ(s.store->GetAt(i, &key), S_OK);
        EXPECT_EQ(s.store->GetValue(&key, &v), S_OK);
        std::string text;
        switch (v.vt) {
        case VT_UI4:
            text = "ui4 " + std::to_string(v.ulVal);
            break;
        case VT_UI8:
            text = "ui8 " + std::to_string(v.uhVal.QuadPart);
            break;
        case VT_LPWSTR:
            text = "str " + utf8_of(v.pwszVal);
            break;
        case VT_FILETIME:
            // The two halves are joined into one 64-bit number; the cast has to come before the
            // shift, as shifting a 32-bit value by 32 is undefined.
            text = "ft " + std::to_string(((uint64_t)v.filetime.dwHighDateTime << 32) | v.filetime.dwLowDateTime);
            break;
        default:
            // An unexpected type is written out by number, so it fails the comparison instead of
            // passing unnoticed.
            text = "vt " + std::to_string(v.vt);
        }
        out.emplace_back(key_name(key), text);
        // Frees what the value owns, such as the string. The text was built from it above, so this
        // must come last.
        PropVariantClear(&v);
    }
    return out;
}

// Loses the store's order and keeps the first of equal keys, so it suits tests that look up single
// properties.
std::map<std::string, std::string> as_map(const std::vector<std::pair<std::string, std::string>> &c)
{
    return std::map<std::string, std::string>(c.begin(), c.end());
}

// The property names the tables use.
const char *const DURATION = "64440490,3", *const WIDTH = "64440491,3", *const HEIGHT = "64440491,4",
                  *const RATE = "64440491,6", *const BITRATE = "64440491,43", *const COMPRESSION = "64440491,10",
                  *const SAMPLE_RATE = "64440490,5", *const CHANNELS = "64440490,7", *const SAMPLE_SIZE = "64440490,6",
                  *const MAKE = "14B81DA1,271", *const MODEL = "14B81DA1,272", *const DATE = "2E4B640D,100";

// Fourteen keys that give eleven properties: "ok", "container" and "audio" have none of their own,
// and "level" ends up inside the compression text.
const std::string FULL = "{\"ok\":1,\"container\":\"zip\",\"width\":1920,\"height\":1080,\"fps\":25.000000,"
                         "\"durationMs\":400,\"bitrateBps\":52323040,\"level\":\"SQ\",\"audio\":\"PCM\","
                         "\"audioRate\":48000,\"audioChannels\":2,\"audioBits\":16,\"make\":\"vxtest\","
                         "\"model\":\"writer\"}";

// Compares the whole list, so a missing, extra or misplaced property fails. Units change on the
// way: 400 ms becomes 4000000 (x 10000) and 25 fps becomes 25000 (x 1000), while the bit rate
// stays as it is.
TEST(vxthumb_props, EveryPropertyInStoreOrder)
{
    ProbeText probe(FULL);
    Store s;
    ASSERT_TRUE(s.ok());
    ASSERT_EQ(initialize(s), S_OK);
    EXPECT_EQ(g_calls, 1);
    const std::vector<std::pair<std::string, std::string>> want = {
        {DURATION, "ui8 4000000"},     {WIDTH, "ui4 1920"},      {HEIGHT, "ui4 1080"},
        {RATE, "ui4 25000"},           {BITRATE, "ui4 52323040"}, {COMPRESSION, "str lirvo RAW (SQ)"},
        {SAMPLE_RATE, "ui4 48000"},    {CHANNELS, "ui4 2"},      {SAMPLE_SIZE, "ui4 16"},
        {MAKE, "str vxtest"},          {MODEL, "str writer"},
    };
    EXPECT_EQ(contents(s), want);
    // Values handed out are copies: asked twice, cleared twice.
    EXPECT_EQ(contents(s), want);
}

// Probe texts and the properties they give ("-" : not set).
TEST(vxthumb_props, ProbeTextsBecomeProperties)
{
    const std::string make70(70, 'm'), e_acute = "\xc3\xa9";
    std::string long_utf8;
    while (long_utf8.size() < 4000)
        long_utf8 += e_acute;
    // 31 two-byte characters are 62 bytes. A 32nd would make 64, past the 63 bytes that the
    // 70-character case is cut to, so it has to go whole and not leave half a character.
    std::string e31;
    for (int i = 0; i < 31; i++)
        e31 += e_acute;
    // The numbers worked out: 29.970030 fps x 1000 is 29970.03, served as 29970; 0.0005 gives 0.5
    // and rounds to 1, while 0.0004 gives 0.4, rounds to 0 and is not set. 1e400 is beyond a
    // double and is expected at the property's upper limit, which for width is the largest signed
    // 32-bit value. 1e-400 is too small for a double and counts as zero, so it is not set.
    struct Case {
        const char *name;
        std::string text;
        // Only the keys a case is about; other properties in the store are not checked.
        std::map<std::string, std::string> want;
    } cases[] = {
        {"empty audio hides the audio keys after it",
         "{\"ok\":1,\"audio\":\"\",\"audioRate\":48000,\"audioChannels\":2,\"audioBits\":16}",
         {{SAMPLE_RATE, "-"}, {CHANNELS, "-"}, {SAMPLE_SIZE, "-"}, {COMPRESSION, "str lirvo RAW"}}},
        {"29.97 fps", "{\"ok\":1,\"fps\":29.970030}", {{RATE, "ui4 29970"}}},
        {"25 fps", "{\"ok\":1,\"fps\":25}", {{RATE, "ui4 25000"}}},
        {"duration d ms is d x 10000", "{\"ok\":1,\"durationMs\":1234.5}", {{DURATION, "ui8 12345000"}}},
        {"bit rate above 32 bits", "{\"ok\":1,\"bitrateBps\":5000000000}", {{BITRATE, "ui4 4294967295"}}},
        {"make of 70 characters", "{\"ok\":1,\"make\":\"" + make70 + "\"}", {{MAKE, "str " + make70.substr(0, 63)}}},
        {"escaped quote and a backslash that ends the text", "{\"ok\":1,\"make\":\"say \\\"hi\\\"\",\"model\":\"end\\",
         {{MAKE, "str say \"hi\""}, {MODEL, "str end\\"}}},
        {"escaped backslash", "{\"ok\":1,\"model\":\"a\\\\b\"}", {{MODEL, "str a\\b"}}},
        {"control characters the probe writes as \\u00XX, other escapes as before",
         "{\"ok\":1,\"make\":\"tab\\u0009here\\u001F\",\"model\":\"\\u0041\\u0000\\u12\"}",
         {{MAKE, "str tab\there\x1f"}, {MODEL, "str u0041u0000u12"}}},
        {"4000 bytes of two-byte characters cut whole", "{\"ok\":1,\"make\":\"" + long_utf8 + "\"}",
         {{MAKE, "str " + e31}}},
        {"text that is not UTF-8 is not set", "{\"ok\":1,\"make\":\"a\xff" "b\",\"model\":\"ok\"}",
         {{MAKE, "-"}, {MODEL, "str ok"}}},
        {"empty level", "{\"ok\":1,\"level\":\"\"}", {{COMPRESSION, "str lirvo RAW"}}},
        {"level", "{\"ok\":1,\"level\":\"HQ\"}", {{COMPRESSION, "str lirvo RAW (HQ)"}}},
        {"level of 40 characters cut to 15", "{\"ok\":1,\"level\":\"" + std::string(40, 'L') + "\"}",
         {{COMPRESSION, "str lirvo RAW (" + std::string(15, 'L') + ")"}}},
        {"cut inside a string", "{\"ok\":1,\"make\":\"abc", {{MAKE, "str abc"}}},
        {"cut inside a number", "{\"ok\":1,\"width\":19", {{WIDTH, "ui4 19"}}},
        {"first of two keys counts", "{\"ok\":1,\"width\":100,\"height\":5,\"width\":200}",
         {{WIDTH, "ui4 100"}, {HEIGHT, "ui4 5"}}},
        {"1e400", "{\"ok\":1,\"width\":1e400,\"bitrateBps\":1e400,\"durationMs\":1e400,\"fps\":1e400}",
         {{WIDTH, "ui4 2147483647"}, {BITRATE, "ui4 4294967295"}, {DURATION, "ui8 18446744073709551615"},
          {RATE, "ui4 4294967295"}}},
        {"-1e400 and tiny", "{\"ok\":1,\"width\":-1e400,\"bitrateBps\":-1e400,\"durationMs\":1e-400,\"fps\":-1}",
         {{WIDTH, "-"}, {BITRATE, "-"}, {DURATION, "-"}, {RATE, "-"}}},
        {"nan", "{\"ok\":1,\"width\":nan,\"fps\":nan,\"durationMs\":nan,\"bitrateBps\":nan}",
         {{WIDTH, "-"}, {RATE, "-"}, {DURATION, "-"}, {BITRATE, "-"}}},
        {"-0", "{\"ok\":1,\"width\":-0,\"fps\":-0,\"durationMs\":-0}", {{WIDTH, "-"}, {RATE, "-"}, {DURATION, "-"}}},
        {"strings where numbers belong", "{\"ok\":1,\"width\":\"640\",\"fps\":\"30\"}", {{WIDTH, "-"}, {RATE, "-"}}},
        {"numbers where strings belong", "{\"ok\":1,\"make\":12,\"audio\":1,\"audioRate\":48000}",
         {{MAKE, "-"}, {SAMPLE_RATE, "-"}}},
        {"zip container has no date", "{\"ok\":1,\"container\":\"zip\"}", {{DATE, "-"}}},
        {"fps rounds half up", "{\"ok\":1,\"fps\":0.0005}", {{RATE, "ui4 1"}}},
        {"fps below half a unit", "{\"ok\":1,\"fps\":0.0004}", {{RATE, "-"}}},
    };
    // A new store for each case, because a store accepts Initialize only once.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProbeText probe(c.text);
        Store s;
        ASSERT_TRUE(s.ok());
        ASSERT_EQ(initialize(s), S_OK);
        const auto got = as_map(contents(s));
        for (const auto &[key, value] : c.want) {
            const auto it = got.find(key);
            // The message reads it->second, which would be invalid at end(), but gtest evaluates
            // the message only when the check fails, and then the key was found.
            if (value == "-")
                EXPECT_TRUE(it == got.end()) << key << " is " << it->second;
            else if (it == got.end())
                ADD_FAILURE() << key << " is not set";
            else
                EXPECT_EQ(it->second, value) << key;
        }
    }
}

// Probe texts that fail: E_FAIL, an empty store, and no second chance.
TEST(vxthumb_props, FailedProbesLeaveAnEmptyStore)
{
    // Most of these texts carry a width, so a count of 0 shows that nothing was kept from a
    // refused text. The last one is a good text with a failing return code: the code alone must
    // decide.
    struct Case {
        const char *name;
        std::string text;
        int rc;
    } cases[] = {
        {"ok as a string", "{\"ok\":\"1\",\"width\":640}", 0},
        {"no ok", "{\"width\":640}", 0},
        {"ok 0", "{\"ok\":0,\"width\":640}", 0},
        {"ok 1.5", "{\"ok\":1.5,\"width\":640}", 0},
        {"ok nan", "{\"ok\":nan,\"width\":640}", 0},
        {"ok cut", "{\"ok\":", 0},
        {"empty text", "", 0},
        {"probe failed", "{\"ok\":1,\"width\":640}", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProbeText probe(c.text, c.rc);
        Store s;
        ASSERT_TRUE(s.ok());
        EXPECT_EQ(initialize(s), E_FAIL);
        // Starts at 7 so that a GetCount that leaves its argument untouched is noticed.
        DWORD n = 7;
        EXPECT_EQ(s.store->GetCount(&n), S_OK);
        EXPECT_EQ(n, 0u);
        // The failed attempt has used the store up, even though it holds nothing.
        EXPECT_EQ(initialize(s), HRESULT_ALREADY_INITIALIZED);
    }
}

TEST(vxthumb_props, StreamsThatGiveNoClip)
{
    // The text is a good one, so in the first three blocks the outcome hangs on the stream alone.
    ProbeText probe(FULL);
    {
        SCOPED_TRACE("63 bytes");
        Store s;
        EXPECT_EQ(initialize(s, 63), E_FAIL);
        // A stream this short is turned down before the probe runs. With the next block, which
        // passes at 64, this pins the smallest accepted size.
        EXPECT_EQ(g_calls, 0);
        DWORD n = 7;
        EXPECT_EQ(s.store->GetCount(&n), S_OK);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(initialize(s, 200), HRESULT_ALREADY_INITIALIZED);
    }
    {
        SCOPED_TRACE("64 bytes");
        Store s;
        EXPECT_EQ(initialize(s, 64), S_OK);
    }
    {
        SCOPED_TRACE("Stat fails");
        Store s;
        // Made by hand, since the fault has to be set between creating the stream and Initialize,
        // which initialize() does in one go.
        IStream *stream = bytes_stream(200);
        FileStreamFaults f = {};
        f.stat_fails = 1;
        file_stream_set_faults(stream, &f);
        EXPECT_EQ(s.init->Initialize(stream, 0), E_FAIL);
        stream->lpVtbl->Release(stream);
    }
    {
        SCOPED_TRACE("exception in the core");
        // Replaces text_probe within this block only. An exception must end as a failed Initialize
        // and not travel out through the COM call.
        shell_props_set_probe(props_throwing_probe);
        Store s;
        EXPECT_EQ(initialize(s), E_FAIL);
        DWORD n = 7;
        EXPECT_EQ(s.store->GetCount(&n), S_OK);
        EXPECT_EQ(n, 0u);
        shell_props_set_probe(text_probe);
        ClipProps p;
        // Filled with a pattern, so that the zeros checked below must have been written by
        // shell_probe_props itself.
        memset(&p, 0x5a, sizeof p);
        shell_props_set_probe(props_throwing_probe);
        EXPECT_EQ(shell_probe_props(-1, &p), -1);
        EXPECT_EQ(p.ok, 0);
        EXPECT_EQ(p.width, 0);
        shell_props_set_probe(text_probe);
    }
}

// Follows one store through its life: before Initialize, refused calls to it, the one that
// succeeds, then reads and refused writes. The order matters, as later checks build on the state
// left by earlier ones.
TEST(vxthumb_props, StoreRules)
{
    ProbeText probe(FULL);
    Store s;
    ASSERT_TRUE(s.ok());
    const PROPERTYKEY unknown = {{0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}}, 9};

    // Before Initialize: no cache.
    PROPERTYKEY key;
    // The pattern makes it visible that a failing GetAt clears the key it was given.
    memset(&key, 0xab, sizeof key);
    EXPECT_EQ(s.store->GetAt(0, &key), E_INVALIDARG);
    PROPERTYKEY zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&key, &zero, sizeof key), 0);
    DWORD n = 7;
    EXPECT_EQ(s.store->GetCount(&n), S_OK);
    EXPECT_EQ(n, 0u);
    PROPVARIANT v;
    memset(&v, 0xab, sizeof v);
    // A key the store does not hold is no error: the call succeeds with an empty value, both here
    // and after Initialize.
    EXPECT_EQ(s.store->GetValue(&unknown, &v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(s.store->GetCount(nullptr), E_POINTER);
    EXPECT_EQ(s.store->GetAt(0, nullptr), E_POINTER);
    EXPECT_EQ(s.store->GetValue(&unknown, nullptr), E_POINTER);

    // These refusals do not use the store up, unlike a failed probe: the same store still
    // initializes below. Mode 0x12 is the 0x10 accepted there plus 0x2, so it is the 0x2 that gets
    // refused.
    EXPECT_EQ(s.init->Initialize(nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(initialize(s, 200, 0x2), STG_E_ACCESSDENIED);
    EXPECT_EQ(initialize(s, 200, 0x12), STG_E_ACCESSDENIED);
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(initialize(s, 200, 0x10), S_OK);  // a share mode, read only
    EXPECT_EQ(initialize(s), HRESULT_ALREADY_INITIALIZED);
    EXPECT_EQ(g_calls, 1);

    EXPECT_EQ(s.store->GetCount(&n), S_OK);
    EXPECT_EQ(n, 11u);
    memset(&key, 0xab, sizeof key);
    // Indexes run from 0 to 10, so 11 is the first one out of range.
    EXPECT_EQ(s.store->GetAt(11, &key), E_INVALIDARG);
    EXPECT_EQ(memcmp(&key, &zero, sizeof key), 0);
    memset(&v, 0xab, sizeof v);
    EXPECT_EQ(s.store->GetValue(&unknown, &v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
    // The first key is the duration, which the checks below count on.
    EXPECT_EQ(s.store->GetAt(0, &key), S_OK);
    PROPVARIANT set;
    memset(&set, 0, sizeof set);
    set.vt = VT_UI4;
    set.ulVal = 1;
    EXPECT_EQ(s.store->SetValue(&key, &set), STG_E_ACCESSDENIED);
    EXPECT_EQ(s.store->Commit(), STG_E_ACCESSDENIED);
    EXPECT_EQ(s.caps->IsPropertyWritable(&key), S_FALSE);
    // The value is still the probe's 4000000 and not the 1 that SetValue offered. v can be reused
    // without clearing, as it was empty.
    EXPECT_EQ(s.store->GetValue(&key, &v), S_OK);
    EXPECT_EQ(v.vt, VT_UI8);
    EXPECT_EQ(v.uhVal.QuadPart, 4000000u);

    // The three bases and IUnknown.
    void *p = nullptr;
    // COM identity: asking any interface of an object for IUnknown must give the same pointer.
    // Here that is also the pointer of the property store interface.
    EXPECT_EQ(s.caps->QueryInterface(&IID_IUnknown, &p), S_OK);
    EXPECT_EQ(p, (void *)s.store);
    ((IUnknownMethods *)p)->Release();
    EXPECT_EQ(s.init->QueryInterface(&IID_IPropertyStore, &p), S_OK);
    EXPECT_EQ(p, (void *)s.store);
    ((IUnknownMethods *)p)->Release();
    // Any non-null value will do; it shows that a failed QueryInterface sets the pointer to null.
    p = &p;
    EXPECT_EQ(s.store->QueryInterface(&IID_IStream, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    // The store s is still alive here and holds the server.
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
}

TEST(vxthumb_props, ObjectsAreCountedAndFreed)
{
    // The count belongs to the whole process, so an object leaked by a test that ran earlier fails
    // here as well.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    {
        ProbeText probe(FULL);
        // Only a is initialized, so the last check covers the release of a used store and of an
        // untouched one.
        Store a, b;
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
        EXPECT_EQ(initialize(a), S_OK);
    }
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// A file manager that takes its locale from the environment still reads
// the probe's numbers with a point.
TEST(vxthumb_props, DecimalCommaLocale)
{
    // Changes the locale of the whole process, hence the reset at the end. A parser that followed
    // it would stop at the point and read 29.970030 as 29, giving 29000 instead of 29970.
    const char *set = setlocale(LC_ALL, "de_DE.UTF-8");
    ASSERT_NE(set, nullptr) << "de_DE.UTF-8 is not installed (scripts/install-deps generates it)";
    ASSERT_STREQ(localeconv()->decimal_point, ",");
    {
        ProbeText probe("{\"ok\":1,\"fps\":29.970030,\"durationMs\":1234.5}");
        Store s;
        EXPECT_EQ(initialize(s), S_OK);
        const auto got = as_map(contents(s));
        EXPECT_EQ(got.at(RATE), "ui4 29970");
        EXPECT_EQ(got.at(DURATION), "ui8 12345000");
    }
    setlocale(LC_ALL, "C");
}

// The cache on its own: order, replacement, room, copies.
TEST(vxthumb_props, MemoryCache)
{
    PropCache *c = prop_cache_create();
    ASSERT_NE(c, nullptr);
    OLECHAR hello[] = u"hello";
    PROPVARIANT text;
    memset(&text, 0, sizeof text);
    text.vt = VT_LPWSTR;
    // Points at the array on the stack, so text must never go through PropVariantClear, which
    // would try to free it.
    text.pwszVal = hello;
    PROPERTYKEY k = {{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, 0};
    // Fills the cache to its limit. Keys go in from 0 upward, so a key's index equals its pid,
    // which the look-up at index 3 relies on.
    for (DWORD pid = 0; pid < (DWORD)PROP_CACHE_CAP; pid++) {
        k.pid = pid;
        EXPECT_EQ(prop_cache_set_value_and_state(c, &k, &text, PSC_NORMAL), S_OK);
    }
    k.pid = 1000;
    EXPECT_EQ(prop_cache_set_value_and_state(c, &k, &text, PSC_NORMAL), E_OUTOFMEMORY);
    // Replacing a key already held needs no room.
    PROPVARIANT number;
    memset(&number, 0, sizeof number);
    number.vt = VT_UI4;
    number.ulVal = 42;
    // Replaces a string with a number. The count stays the same and the key keeps its place.
    k.pid = 3;
    EXPECT_EQ(prop_cache_set_value_and_state(c, &k, &number, PSC_NORMAL), S_OK);
    DWORD n = 0;
    EXPECT_EQ(prop_cache_get_count(c, &n), S_OK);
    EXPECT_EQ(n, (DWORD)PROP_CACHE_CAP);
    PROPERTYKEY at;
    EXPECT_EQ(prop_cache_get_at(c, 3, &at), S_OK);
    EXPECT_EQ(at.pid, 3u);
    PROPVARIANT v;
    EXPECT_EQ(prop_cache_get_value(c, &k, &v), S_OK);
    EXPECT_EQ(v.vt, VT_UI4);
    EXPECT_EQ(v.ulVal, 42u);
    k.pid = 4;
    EXPECT_EQ(prop_cache_get_value(c, &k, &v), S_OK);
    ASSERT_EQ(v.vt, VT_LPWSTR);
    // A different pointer means the caller got a copy of its own, which it may clear without
    // harming the cache.
    EXPECT_NE(v.pwszVal, hello);
    EXPECT_EQ(utf8_of(v.pwszVal), "hello");
    PropVariantClear(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);
    PropVariantClear(nullptr);
    prop_cache_free(c);
    prop_cache_free(nullptr);
}

// Room is counted in UTF-16 units with the terminator, the result without it: "abc" needs 4 and
// returns 3. The empty text returns 0, which is a success; failure is -1.
TEST(vxthumb_props, Utf8ToUtf16)
{
    // The refused sequences: C0 AF is "/" spelled in two bytes, ED A0 80 codes the surrogate
    // U+D800, and F4 90 80 80 would be U+110000, one past the last code point.
    struct Case {
        const char *name, *text;
        int outlen, want;
    } cases[] = {
        {"ascii", "abc", 8, 3},
        {"exactly fills", "abc", 4, 3},
        {"one short", "abc", 3, -1},
        {"two-byte", "\xc3\xa9", 4, 1},
        {"four-byte is a pair", "\xf0\x9f\x8e\xa5", 4, 2},
        {"pair without room", "\xf0\x9f\x8e\xa5", 2, -1},
        {"overlong", "\xc0\xaf", 4, -1},
        {"surrogate coded", "\xed\xa0\x80", 4, -1},
        {"above U+10FFFF", "\xf4\x90\x80\x80", 4, -1},
        {"cut sequence", "a\xe2\x82", 8, -1},
        {"stray continuation", "\x80", 8, -1},
        {"empty", "", 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // As large as the largest outlen in the table; a larger one there needs a larger array
        // here.
        OLECHAR out[8];
        EXPECT_EQ(prop_utf8_to_utf16(c.text, out, c.outlen), c.want);
    }
    // The bytes code U+1F3A5. Less 0x10000 that is 0xF3A5: the upper ten bits, 0x3C, give 0xD83C
    // and the lower ten, 0x3A5, give 0xDFA5.
    OLECHAR out[4];
    ASSERT_EQ(prop_utf8_to_utf16("\xf0\x9f\x8e\xa5", out, 4), 2);
    EXPECT_EQ(out[0], 0xD83C);
    EXPECT_EQ(out[1], 0xDFA5);
    EXPECT_EQ(out[2], 0);
}

}  // namespace
