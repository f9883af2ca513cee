// The JSON tokenizer: token layouts, the accepted and refused texts, depth,
// bad input (deep nesting, huge texts, cut escapes, NULs), lookups, and
// texts held in exact-size buffers so that any read past the end shows
// under AddressSanitizer. With VX_TEST_LOCALE set the suite runs under that
// locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/develop/imu/json_reader.h"
#include "tests/support/locale_test.h"
#include "tests/support/test_util.h"

namespace {

// Runs under $VX_TEST_LOCALE when that is set.
using json_reader = vxtest::LocaleTest;

// A text in a heap buffer of exactly its size, parsed whole.
struct ParsedJson {
    char *buf = nullptr;
    JsonParser p = {};
    int root = -1;
    explicit ParsedJson(const std::string &text)
    {
        buf = (char *)malloc(text.size() ? text.size() : 1);
        memcpy(buf, text.data(), text.size());
        root = json_parse_text(&p, buf, text.size());
    }
    ~ParsedJson()
    {
        json_parser_free(&p);
        free(buf);
    }
    std::string raw(int i) const { return std::string(buf + p.tokens[i].start, buf + p.tokens[i].end); }
};

std::string repeat(const std::string &s, int n)
{
    std::string r;
    for (int i = 0; i < n; i++)
        r += s;
    return r;
}

}  // namespace

TEST_F(json_reader, AcceptedAndRefusedTexts)
{
    struct Case {
        const char *name;
        std::string text;
        bool ok;
        int count;       // tokens after success
        uint8_t kind;    // of the top token
    } cases[] = {
        {"empty object", "{}", true, 1, JSON_OBJECT},
        {"empty array", "[]", true, 1, JSON_ARRAY},
        {"spaced empty containers", " { \t} ", true, 1, JSON_OBJECT},
        {"array trailing comma", "[1,]", false, 0, 0},
        {"object trailing comma", "{\"a\":1,}", false, 0, 0},
        {"key without colon", "{\"a\" 1}", false, 0, 0},
        {"key not a string", "{a:1}", false, 0, 0},
        {"missing comma", "[1 2]", false, 0, 0},
        {"value missing", "{\"a\":}", false, 0, 0},
        {"leading comma", "[,1]", false, 0, 0},
        {"33 nested empty arrays", repeat("[", 33) + repeat("]", 33), true, 33, JSON_ARRAY},
        {"33 arrays around a number", repeat("[", 33) + "1" + repeat("]", 33), false, 0, 0},
        {"32 arrays around a number", repeat("[", 32) + "1" + repeat("]", 32), true, 33, JSON_ARRAY},
        {"object at depth 32 with a key", repeat("[", 32) + "{\"a\":1}" + repeat("]", 32), false, 0, 0},
        {"empty object at depth 32", repeat("[", 32) + "{}" + repeat("]", 32), true, 33, JSON_ARRAY},
        {"bare word", "tru", true, 1, JSON_LITERAL},
        {"minus and letters", "-ab", true, 1, JSON_NUMBER},
        {"plus sign", "+1", true, 1, JSON_LITERAL},
        {"literal with odd bytes", "[a\"b:c]", true, 2, JSON_ARRAY},
        {"white space only", " \t\r\n ", false, 0, 0},
        {"empty text", "", false, 0, 0},
        {"text after the value", "{} x", false, 0, 0},
        {"second value", "1 2", false, 0, 0},
        {"unterminated string", "\"abc", false, 0, 0},
        {"unterminated in array", "[\"a", false, 0, 0},
        {"backslash as the last byte", "\"abc\\", false, 0, 0},
        {"escaped quote as the last bytes", "[\"a\\\"", false, 0, 0},
        {"unclosed array", "[1,2", false, 0, 0},
        {"unclosed object", "{\"a\":[1]", false, 0, 0},
        {"closer of the other kind", "[1}", false, 0, 0},
        {"NUL after a number", std::string("[1\0]", 4), false, 0, 0},
        {"NUL inside a string", std::string("\"a\0b\"", 5), true, 1, JSON_STRING},
        {"invalid UTF-8 in a string", "\"\xff\xfe\xc3\"", true, 1, JSON_STRING},
        {"trailing NUL", std::string("{}\0", 3), false, 0, 0},
        {"escapes not validated", "\"\\x\\u12\"", true, 1, JSON_STRING},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ParsedJson t(c.text);
        EXPECT_EQ(t.root >= 0, c.ok);
        if (c.ok && t.root >= 0) {
            EXPECT_EQ(t.root, 0);
            EXPECT_EQ(t.p.count, c.count);
            EXPECT_EQ(t.p.tokens[0].kind, c.kind);
            EXPECT_EQ(t.p.tokens[0].next, t.p.count);
        }
    }
}

TEST_F(json_reader, TokenLayout)
{
    const std::string text = "{\"a\":[1,\"x\\\"y\"],\"b\":{},\"c\":tru}";
    ParsedJson t(text);
    ASSERT_EQ(t.root, 0);
    struct Want {
        uint8_t kind;
        int start, end, next;
        const char *raw;
    } want[] = {
        {JSON_OBJECT, 0, 31, 9, nullptr},  // whole object
        {JSON_STRING, 2, 3, 2, "a"},       // key "a"
        {JSON_ARRAY, 5, 15, 5, nullptr},   // [1,"x\"y"]
        {JSON_NUMBER, 6, 7, 4, "1"},
        {JSON_STRING, 9, 13, 5, "x\\\"y"},  // raw content, escape kept
        {JSON_STRING, 17, 18, 6, "b"},
        {JSON_OBJECT, 20, 22, 7, nullptr},  // {}: one token, next = index + 1
        {JSON_STRING, 24, 25, 8, "c"},
        {JSON_LITERAL, 27, 30, 9, "tru"},   // ends at the closer
    };
    ASSERT_EQ(t.p.count, (int)(sizeof want / sizeof want[0]));
    for (int i = 0; i < t.p.count; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t.p.tokens[i].kind, want[i].kind);
        EXPECT_EQ(t.p.tokens[i].start, want[i].start);
        EXPECT_EQ(t.p.tokens[i].end, want[i].end);
        EXPECT_EQ(t.p.tokens[i].next, want[i].next);
        if (want[i].raw) {
            EXPECT_EQ(t.raw(i), want[i].raw);
        }
    }
    // The four-byte string: a, backslash, quote, b.
    ParsedJson s("\"a\\\"b\"");
    ASSERT_EQ(s.root, 0);
    EXPECT_EQ(s.raw(0), "a\\\"b");
    EXPECT_EQ(s.p.tokens[0].end - s.p.tokens[0].start, 4);
}

TEST_F(json_reader, Lookups)
{
    ParsedJson t("{\"lens\":[{\"f\":1},2,[3]],\"a\":\"x\",\"a\":\"second\",\"esc\\\"\":5}");
    ASSERT_EQ(t.root, 0);
    const int lens = json_find(&t.p, 0, "lens");
    ASSERT_GE(lens, 0);
    EXPECT_EQ(t.p.tokens[lens].kind, JSON_ARRAY);
    EXPECT_EQ(t.p.tokens[json_at(&t.p, lens, 0)].kind, JSON_OBJECT);
    EXPECT_EQ(t.raw(json_at(&t.p, lens, 1)), "2");
    EXPECT_EQ(t.p.tokens[json_at(&t.p, lens, 2)].kind, JSON_ARRAY);
    EXPECT_EQ(json_at(&t.p, lens, 3), -1);
    EXPECT_EQ(json_at(&t.p, lens, -1), -1);
    EXPECT_EQ(t.raw(json_find(&t.p, json_at(&t.p, lens, 0), "f")), "1");
    EXPECT_EQ(t.raw(json_find(&t.p, 0, "a")), "x");  // the first of a repeated key
    EXPECT_EQ(t.raw(json_find(&t.p, 0, "esc\\\"")), "5");  // keys compare undecoded
    EXPECT_EQ(json_find(&t.p, 0, "missing"), -1);
    EXPECT_EQ(json_find(&t.p, lens, "f"), -1);  // not an object
    EXPECT_EQ(json_at(&t.p, 0, 0), -1);         // not an array
    EXPECT_EQ(json_find(&t.p, -1, "a"), -1);
}

TEST_F(json_reader, ParserRecordReused)
{
    JsonParser p = {};
    const std::string big = "[" + repeat("1,", 999) + "1]";
    ASSERT_EQ(json_parse_text(&p, big.data(), big.size()), 0);
    EXPECT_EQ(p.count, 1001);
    const JsonToken *tokens = p.tokens;
    const int32_t cap = p.cap;
    ASSERT_EQ(json_parse_text(&p, "{\"a\":1}", 7), 0);
    EXPECT_EQ(p.count, 3);
    EXPECT_EQ(p.tokens, tokens);  // no allocation once the tokens have grown
    EXPECT_EQ(p.cap, cap);
    EXPECT_EQ(json_parse_text(&p, "[", 1), -1);
    json_parser_free(&p);
    EXPECT_EQ(p.tokens, nullptr);
    EXPECT_EQ(p.count, 0);
    json_parser_free(nullptr);
}

TEST_F(json_reader, DeepNestingFailsWithoutRecursingFar)
{
    for (const char *open : {"[", "{\"k\":"}) {
        SCOPED_TRACE(open);
        ParsedJson t(repeat(open, 10000));
        EXPECT_EQ(t.root, -1);
        EXPECT_LE(t.p.count, 2 * (JSON_DEPTH_MAX + 1));  // stopped at the depth limit
    }
}

TEST_F(json_reader, HugeTextTokensBoundedByItsSize)
{
    // A 100 MB line of [1,1,...]: 50 million tokens, never more than the
    // text has bytes. One parser record serves both parses, as the .jsonl
    // reader uses it (first-touching 800 MB of tokens twice is slow).
    const size_t n = (100u << 20) + 1;  // odd: "[" 1 "," 1 ... "," 1 "]"
    std::string text(n, ',');
    text[0] = '[';
    for (size_t i = 1; i < n; i += 2)
        text[i] = '1';
    text[n - 1] = ']';
    JsonParser p = {};
    ASSERT_EQ(json_parse_text(&p, text.data(), n), 0);
    EXPECT_EQ(p.count, (int)(n / 2) + 1);
    EXPECT_LE((size_t)p.cap, n + 1);
    EXPECT_EQ(p.tokens[0].next, p.count);
    EXPECT_EQ(p.tokens[0].end, (int)n);
    // Cut before its closer it fails, with what it appended still bounded.
    EXPECT_EQ(json_parse_text(&p, text.data(), n - 1), -1);
    EXPECT_LE((size_t)p.count, n);
    json_parser_free(&p);
}

TEST_F(json_reader, EveryPrefixOfATextFails)
{
    const std::string text = "{\"frame\":{\"startTimestampUs\":12.5e3,\"lens\":[{\"f\":-1}],\"s\":\"a\\\\b\\u0041\"},"
                             "\"x\":[true,false,null,[],{}]}";
    ASSERT_EQ(ParsedJson(text).root, 0);
    for (size_t k = 0; k < text.size(); k++) {
        SCOPED_TRACE(k);
        ParsedJson t(text.substr(0, k));
        EXPECT_EQ(t.root, -1);
        EXPECT_LE(t.p.count, (int)k + 1);
    }
}

TEST_F(json_reader, ScansEndAtEveryOffset)
{
    // Strings and bare runs of every length up to past two words, with the
    // end, an escape or an odd byte at each place a word-wide test can see.
    for (int len = 0; len <= 24; len++) {
        SCOPED_TRACE(len);
        const std::string body(len, 'a');
        for (const char *end : {"]", ",1]", " ]", "\t]", "\r]", "\n]"}) {
            ParsedJson t("[\"" + body + "\"" + end);
            ASSERT_EQ(t.root, 0);
            EXPECT_EQ(t.raw(1), body);
            if (len > 0) {
                ParsedJson b("[" + body + end);
                ASSERT_EQ(b.root, 0);
                EXPECT_EQ(b.raw(1), body);
            }
        }
        for (int at = 0; at < len; at++) {
            std::string esc = body;
            esc.insert((size_t)at, "\\\"");
            ParsedJson t("[\"" + esc + "\"]");
            ASSERT_EQ(t.root, 0);
            EXPECT_EQ(t.raw(1), esc);
            // Control characters and high bytes do not end a bare run; a
            // NUL does (and then nothing valid follows).
            std::string odd = body;
            odd[(size_t)at] = at % 2 ? '\x01' : '\xff';
            ParsedJson b("[" + odd + "]");
            ASSERT_EQ(b.root, 0);
            EXPECT_EQ(b.raw(1), odd);
            std::string nul = body;
            nul[(size_t)at] = 0;
            EXPECT_EQ(ParsedJson("[" + nul + "]").root, -1);
            ParsedJson s("[\"" + nul + "\"]");  // NUL inside a string is content
            ASSERT_EQ(s.root, 0);
            EXPECT_EQ(s.raw(1), nul);
        }
        // Unterminated at every length, in an exact-size buffer.
        EXPECT_EQ(ParsedJson("\"" + body).root, -1);
        EXPECT_EQ(ParsedJson("[\"" + body + "\\").root, -1);
    }
}
