// A strict JSON checker for report tests: parses one value (RFC 8259, UTF-8
// strings checked byte by byte) and lists the top-level object's keys in
// their order, so tests need no outside parser for every table row.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace jsontest {

// A recursive descent over one cursor. Each reader starts at p_ and on success leaves it just past
// what it read; on failure the cursor is not wound back, so where() tells roughly where the text
// went wrong. Nothing resets the cursor, so one object serves one parse.
class Checker {
public:
    explicit Checker(const std::string &t) : s_(t) {}
    // True when the whole text is one valid JSON value; keys_out gets the
    // top-level object's keys (decoded) in order.
    bool parse(std::vector<std::string> *keys_out = nullptr)
    {
        // Keys are appended as they are read and the vector is not cleared, so a failed parse can
        // leave the keys seen up to that point.
        keys_ = keys_out;
        ws();
        if (!value(0))
            return false;
        ws();
        // A complete value is not enough: in "{} x" the object is read, but the cursor stops at x
        // and the result is false.
        return p_ == s_.size();
    }
    size_t where() const { return p_; }

private:
    // A reference, not a copy: the text must outlive the checker.
    const std::string &s_;
    size_t p_ = 0;
    std::vector<std::string> *keys_ = nullptr;

    // The cast keeps bytes from 0x80 up positive. Without it 0xFF could read as -1 and look like
    // the end of the text.
    int peek() const { return p_ < s_.size() ? (unsigned char)s_[p_] : -1; }
    void ws()
    {
        // JSON allows just these four blanks; isspace would also take vertical tab and form feed.
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r'))
            p_++;
    }
    bool lit(const char *w)
    {
        size_t n = std::char_traits<char>::length(w);
        // compare() shortens the range at the end of the text, so a cut-off "tru" differs and
        // fails without reading past the end.
        if (s_.compare(p_, n, w) != 0)
            return false;
        p_ += n;
        return true;
    }
    bool digits()
    {
        size_t b = p_;
        while (peek() >= '0' && peek() <= '9')
            p_++;
        // False when no digit was there, which is how "1." and "1e" are refused.
        return p_ > b;
    }
    bool number()
    {
        if (peek() == '-')
            p_++;
        // A leading zero stands alone. In "01" the number ends after the 0, and the caller then
        // finds a 1 where it needs a comma, a bracket or the end.
        if (peek() == '0')
            p_++;
        else if (!digits())
            return false;
        if (peek() == '.') {
            p_++;
            if (!digits())
                return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            p_++;
            if (peek() == '+' || peek() == '-')
                p_++;
            if (!digits())
                return false;
        }
        return true;
    }
    static int hexval(int c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }
    // A null out means check only. With out set, the characters are appended as they are read, so
    // it may hold part of a string on failure.
    bool string(std::string *out)
    {
        if (peek() != '"')
            return false;
        p_++;
        for (;;) {
            int c = peek();
            // Raw control characters must be escaped in JSON; a raw newline inside quotes fails
            // here.
            if (c < 0 || c < 0x20)
                return false;
            p_++;
            if (c == '"')
                return true;
            if (c == '\\') {
                int e = peek();
                p_++;
                if (e == 'u') {
                    unsigned v = 0;
                    for (int k = 0; k < 4; k++) {
                        int h = hexval(peek());
                        if (h < 0)
                            return false;
                        v = v * 16 + (unsigned)h;
                        p_++;
                    }
                    if (out && v < 0x80)
                        *out += (char)v;
                    else if (out)
                        *out += '?';
                } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
                           e == 't') {
                    if (out)
                        *out += (char)e;
                } else {
                    return false;
                }
                continue;
            }
            if (c < 0x80) {
                if (out)
                    *out += (char)c;
                continue;
            }
            // UTF-8: lead, continuation count, lowest valid second byte.
            int n = 0;
            // The limits for the second byte. E0 and F0 need a raised lower limit to refuse
            // overlong forms (E0 80 80), ED a lowered upper one to refuse surrogates, and F4 one
            // to stay within U+10FFFF. C0, C1 and F5 upward are refused as lead bytes.
            unsigned lo = 0x80, hi = 0xBF;
            if (c >= 0xC2 && c <= 0xDF) {
                n = 1;
            } else if (c >= 0xE0 && c <= 0xEF) {
                n = 2;
                if (c == 0xE0)
                    lo = 0xA0;
                if (c == 0xED)
                    hi = 0x9F;
            } else if (c >= 0xF0 && c <= 0xF4) {
                n = 3;
                if (c == 0xF0)
                    lo = 0x90;
                if (c == 0xF4)
                    hi = 0x8F;
            } else {
                return false;
            }
            if (out)
                *out += (char)c;
            for (int k = 0; k < n; k++) {
                int d = peek();
                // The narrowed limits hold for the first continuation byte alone; later ones take
                // the full range 80 to BF. The end of the text shows up as a negative value and
                // fails too.
                if (d < 0 || (unsigned)d < (k == 0 ? lo : 0x80u) || (unsigned)d > (k == 0 ? hi : 0xBFu))
                    return false;
                if (out)
                    *out += (char)d;
                p_++;
            }
        }
    }
    bool value(int depth)
    {
        // Bounds the recursion so that deeply nested text fails instead of exhausting the stack.
        // The top value has depth 0, so 65 nested arrays pass if the innermost is empty.
        if (depth > 64)
            return false;
        int c = peek();
        if (c == '{') {
            p_++;
            ws();
            if (peek() == '}') {
                p_++;
                return true;
            }
            for (;;) {
                ws();
                std::string k;
                if (!string(&k))
                    return false;
                // Keys of nested objects are left out, and a repeated key is listed again.
                if (depth == 0 && keys_)
                    keys_->push_back(k);
                ws();
                if (peek() != ':')
                    return false;
                p_++;
                ws();
                if (!value(depth + 1))
                    return false;
                ws();
                if (peek() == ',') {
                    p_++;
                    // Going round again demands another key, so a comma before the closing brace
                    // is refused.
                    continue;
                }
                if (peek() == '}') {
                    p_++;
                    return true;
                }
                return false;
            }
        }
        if (c == '[') {
            p_++;
            ws();
            if (peek() == ']') {
                p_++;
                return true;
            }
            for (;;) {
                ws();
                if (!value(depth + 1))
                    return false;
                ws();
                if (peek() == ',') {
                    p_++;
                    // As with objects, a value must follow the comma: "[1,]" fails.
                    continue;
                }
                if (peek() == ']') {
                    p_++;
                    return true;
                }
                return false;
            }
        }
        if (c == '"')
            return string(nullptr);
        if (c == 't')
            return lit("true");
        if (c == 'f')
            return lit("false");
        if (c == 'n')
            return lit("null");
        // Takes whatever is left, including the end of the text; number() needs a digit, so empty
        // text is not valid JSON.
        return number();
    }
};

// True when text is one valid JSON value.
inline bool valid(const std::string &text, std::vector<std::string> *keys = nullptr)
{
    return Checker(text).parse(keys);
}

}  // namespace jsontest
