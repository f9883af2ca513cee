// Test decoder for CineForm band streams (see cfenc_test_decoder.h).
#include "tests/converter/cfenc_test_decoder.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace cftest
{

// magnitude:bits/code in hexadecimal, right-aligned.
static const char *const kMagnitudeCodes = R"(
0:1/0 1:2/2 2:3/7 3:5/19 4:6/30 5:6/36 6:7/63 7:7/6B 8:7/6F 9:8/D4 10:8/DC 11:9/189 12:9/1A0 13:9/1AB 14:10/310 15:10/316
16:10/354 17:10/375 18:10/377 19:11/623 20:11/684 21:11/6AB 22:11/6EC 23:12/C44 24:12/C5C 25:12/C5E 26:12/D55 27:12/DD1 28:12/DD3 29:12/DDB 30:13/188B 31:13/18BB
32:13/1AA8 33:13/1BA0 34:13/1BA4 35:13/1BB5 36:14/3115 37:14/3175 38:14/317D 39:14/3553 40:14/3768 41:15/6228 42:15/62E8 43:15/62F8 44:15/6AA4 45:15/6E85 46:15/6E87 47:15/6ED3
48:16/C453 49:16/C5D3 50:16/C5F3 51:16/DD08 52:16/DD0C 53:16/DDA4 54:17/188A4 55:17/18BA5 56:17/18BE5 57:17/1AA95 58:17/1AA97 59:17/1BA13 60:17/1BB4A 61:17/1BB4B 62:18/31748 63:18/317C8
64:18/35528 65:18/3552C 66:18/37424 67:18/37434 68:18/37436 69:19/62294 70:19/62E92 71:19/62F92 72:19/6AA52 73:19/6AA5A 74:19/6E84A 75:19/6E86A 76:19/6E86E 77:20/C452A 78:20/C5D27 79:20/C5F26
80:20/D54A6 81:20/D54B6 82:20/DD096 83:20/DD0D6 84:20/DD0DE 85:21/188A56 86:21/18BA4D 87:21/18BE4E 88:21/18BE4F 89:21/1AA96E 90:21/1BA12E 91:21/1BA12F 92:21/1BA1AF 93:21/1BA1BF 94:22/317498 95:22/35529C
96:22/35529D 97:22/3552DE 98:22/3552DF 99:22/37435D 100:22/37437D 101:23/62295D 102:23/62E933 103:23/6AA53D 104:23/6AA53E 105:23/6AA53F 106:23/6E86B9 107:23/6E86F8 108:24/C452B8 109:24/C5D265 110:24/D54A78 111:24/D54A79
112:24/DD0D70 113:24/DD0D71 114:24/DD0DF2 115:24/DD0DF3 116:26/3114BA2 117:25/188A5B1 118:25/188A58B 119:25/188A595 120:25/188A5D6 121:25/188A5D7 122:25/188A5A8 123:25/188A5AE 124:25/188A5AF 125:25/188A5C4 126:25/188A5C5 127:25/188A587
128:25/188A584 129:25/188A585 130:25/188A5C6 131:25/188A5C7 132:25/188A5CC 133:25/188A5CD 134:25/188A581 135:25/188A582 136:25/188A583 137:25/188A5CE 138:25/188A5CF 139:25/188A5C2 140:25/188A5C3 141:25/188A5C1 142:25/188A5B4 143:25/188A5B5
144:25/188A5E6 145:25/188A5E7 146:25/188A5E4 147:25/188A5E5 148:25/188A5AB 149:25/188A5E0 150:25/188A5E1 151:25/188A5E2 152:25/188A5E3 153:25/188A5B6 154:25/188A5B7 155:25/188A5FD 156:25/188A57E 157:25/188A57F 158:25/188A5EC 159:25/188A5ED
160:25/188A5FE 161:25/188A5FF 162:25/188A57D 163:25/188A59C 164:25/188A59D 165:25/188A5E8 166:25/188A5E9 167:25/188A5EA 168:25/188A5EB 169:25/188A5EF 170:25/188A57A 171:25/188A57B 172:25/188A578 173:25/188A579 174:25/188A5BA 175:25/188A5BB
176:25/188A5B8 177:25/188A5B9 178:25/188A588 179:25/188A589 180:25/18BA4C8 181:25/18BA4C9 182:25/188A5FA 183:25/188A5FB 184:25/188A5BC 185:25/188A5BD 186:25/188A598 187:25/188A599 188:25/188A5F4 189:25/188A5F5 190:25/188A59B 191:25/188A5DE
192:25/188A5DF 193:25/188A596 194:25/188A597 195:25/188A5F8 196:25/188A5F9 197:25/188A5F1 198:25/188A58E 199:25/188A58F 200:25/188A5DC 201:25/188A5DD 202:25/188A5F2 203:25/188A5F3 204:25/188A58C 205:25/188A58D 206:25/188A5A4 207:25/188A5F0
208:25/188A5A5 209:25/188A5A6 210:25/188A5A7 211:25/188A59A 212:25/188A5A2 213:25/188A5A3 214:25/188A58A 215:25/188A5B0 216:25/188A5A0 217:25/188A5A1 218:25/188A5DA 219:25/188A5DB 220:25/188A59E 221:25/188A59F 222:25/188A5D8 223:25/188A5EE
224:25/188A5D9 225:25/188A5F6 226:25/188A5F7 227:25/188A57C 228:25/188A5C8 229:25/188A5C9 230:25/188A594 231:25/188A5FC 232:25/188A5CA 233:25/188A5CB 234:25/188A5B2 235:25/188A5AA 236:25/188A5B3 237:25/188A572 238:25/188A573 239:25/188A5C0
240:25/188A5BE 241:25/188A5BF 242:25/188A592 243:25/188A580 244:25/188A593 245:25/188A590 246:25/188A591 247:25/188A586 248:25/188A5A9 249:25/188A5D2 250:25/188A5D3 251:25/188A5D4 252:25/188A5D5 253:25/188A5AC 254:25/188A5AD 255:25/188A5D0
)";

// zeros:bits/code for the runs of 12 zeros and more, and the band end.
static const char *const kRunCodes =
    "320:13/1BA5 180:13/18BF 100:11/685 60:10/343 32:9/18A 20:8/D1 12:7/69";
// Bit count in decimal, then the code in hexadecimal. With magnitude 116 (3114BA2) it is one of
// the two 26-bit codes, the longest in the lists; the two differ only in their last bit.
static const char *const kBandEnd = "26/3114BA3";

// Appends to out, so calls for several lists can be chained. The loop ends at the first text that
// does not scan as an entry, which for a well-formed list is the closing newline or the end of the
// string.
static void parse_list(const char *text, PrintedCode::Kind kind, std::vector<PrintedCode> *out)
{
    const char *p = text;
    while (*p) {
        int n = 0, bits = 0, used = 0;
        unsigned code = 0;
        // %n stores the characters consumed but is not counted in the result, so a full match
        // returns 3. The leading space in the format skips blanks and newlines between entries.
        if (sscanf(p, " %d:%d/%x%n", &n, &bits, &code, &used) != 3)
            break;
        out->push_back(PrintedCode{kind, n, bits, code});
        p += used;
    }
}

// The list is built on the first call and lives until the program ends, so the reference stays
// valid. Order matters: entries 0 to 255 are the magnitudes, so an index equals its magnitude;
// then come the 7 runs and last the band end.
const std::vector<PrintedCode> &printed_codes()
{
    static const std::vector<PrintedCode> codes = [] {
        std::vector<PrintedCode> c;
        parse_list(kMagnitudeCodes, PrintedCode::Magnitude, &c);
        parse_list(kRunCodes, PrintedCode::Run, &c);
        int bits = 0;
        unsigned code = 0;
        if (sscanf(kBandEnd, "%d/%x", &bits, &code) == 2)
            c.push_back(PrintedCode{PrintedCode::End, 0, bits, code});
        return c;
    }();
    return codes;
}

std::string token_text(const Token &t)
{
    char b[32];
    if (t.kind == Token::Run)
        snprintf(b, sizeof b, "run%d", t.n);
    else if (t.kind == Token::Value)
        snprintf(b, sizeof b, "%c%d", t.negative ? '-' : '+', t.n);
    else
        snprintf(b, sizeof b, "end");
    return b;
}

std::string tokens_text(const std::vector<Token> &t)
{
    std::string s;
    for (size_t i = 0; i < t.size(); i++) {
        if (i)
            s += ' ';
        s += token_text(t[i]);
    }
    return s;
}

// Most significant bit first, with leading zeros kept: code 0x19 in 5 bits gives "11001", and code
// 0 in 1 bit gives "0". A count of 0 gives an empty text. nbits must not pass 32, the width of
// code.
std::string bits_of(uint32_t code, int nbits)
{
    std::string s;
    for (int i = nbits - 1; i >= 0; i--)
        s += ((code >> i) & 1) ? '1' : '0';
    return s;
}

std::string stream_bits(const uint8_t *data, size_t n, uint64_t tail, int nbits_tail)
{
    std::string s;
    s.reserve(n * 8 + (size_t)nbits_tail);
    for (size_t i = 0; i < n; i++)
        s += bits_of(data[i], 8);
    for (int i = nbits_tail - 1; i >= 0; i--)
        s += ((tail >> i) & 1) ? '1' : '0';
    return s;
}

// Grows cur one bit at a time until it equals a code; the first match is the right one because no
// code is a prefix of another. For example "110011" matches at "11001" (magnitude 3), and the next
// bit, 1, makes it -3. Tokens are appended to out, and those decoded before a failure stay there.
bool decode_bits(const std::string &bits, std::vector<Token> *out, std::string *why,
                 size_t *used_out)
{
    // Keyed by the text of the bits, so codes of equal value but different length stay distinct.
    static const std::map<std::string, PrintedCode> by_bits = [] {
        std::map<std::string, PrintedCode> m;
        for (const PrintedCode &c : printed_codes())
            m[bits_of(c.code, c.bits)] = c;
        return m;
    }();
    std::string cur;
    size_t i = 0;
    while (i < bits.size()) {
        cur += bits[i++];
        auto it = by_bits.find(cur);
        if (it == by_bits.end()) {
            // No code is longer than 26 bits, so 27 unmatched bits can never become one. The
            // reported position is where the unmatched code starts.
            if (cur.size() > 26) {
                *why = "no code matches at bit " + std::to_string(i - cur.size());
                return false;
            }
            continue;
        }
        // Cleared before the sign bit is read: that bit belongs to no code, and cur must be empty
        // at the end of the text for the decode to succeed.
        cur.clear();
        const PrintedCode &c = it->second;
        if (c.kind == PrintedCode::End) {
            out->push_back(Token{Token::End, 0, 0});
            if (used_out)
                *used_out = i;
            return true;
        }
        // Magnitude 0 carries no sign bit and becomes a run of one zero, the same token
        // greedy_runs gives for length 1, so the two lists compare directly.
        if (c.kind == PrintedCode::Run) {
            out->push_back(Token{Token::Run, c.n, 0});
        } else if (c.n == 0) {
            out->push_back(Token{Token::Run, 1, 0});
        } else {
            if (i >= bits.size()) {
                *why = "sign bit missing at the end";
                return false;
            }
            out->push_back(Token{Token::Value, c.n, bits[i++] == '1'});
        }
    }
    // A text without a band end is accepted if it stops on a code boundary, which lets single
    // table entries be decoded; an empty text gives no tokens.
    if (!cur.empty()) {
        *why = "partial code at the end: " + cur;
        return false;
    }
    if (used_out)
        *used_out = i;
    return true;
}

// out should be empty on entry, since the band-end check looks at its last token. An empty stream
// passes the word check and then fails for lack of a band end.
bool decode_band(const uint8_t *data, size_t n, std::vector<Token> *out, std::string *why)
{
    if (n % 4 != 0) {
        *why = "stream is not a whole number of 32-bit words";
        return false;
    }
    std::string bits = stream_bits(data, n);
    size_t used = 0;
    if (!decode_bits(bits, out, why, &used))
        return false;
    if (out->empty() || out->back().kind != Token::End) {
        *why = "no band-end code";
        return false;
    }
    // Rounds the consumed bits up to a whole word: 26 gives 32, 33 gives 64, and 64 stays 64.
    size_t word_end = (used + 31) / 32 * 32;
    if (word_end != bits.size()) {
        *why = "stream goes on after the band end's word";
        return false;
    }
    for (size_t i = used; i < bits.size(); i++)
        if (bits[i] != '0') {
            *why = "non-zero padding after the band end";
            return false;
        }
    return true;
}

// Tries every i; the sum grows with i, so the last one that fits is the largest. For m = 42, i =
// 40 gives 40 + 2 = 42 and fits, while i = 41 gives 41 + 3 = 44 and does not. From m = 1014 on the
// result is 255.
int compand(int m)
{
    int best = 0;
    // 64-bit because 768 * 255^3 is about 12.7 thousand million, past 32 bits.
    for (int64_t i = 1; i <= 255; i++)
        if (i + ((768 * i * i * i) >> 24) <= m)
            best = (int)i;
    return best;
}

// The lengths must stay in falling order for the split to be greedy, and the final 1 brings any
// remainder to zero. 333 gives 320, 12, 1; a z of 0 adds nothing.
void greedy_runs(int64_t z, std::vector<Token> *out)
{
    static const int lengths[] = {320, 180, 100, 60, 32, 20, 12, 1};
    for (int L : lengths)
        while (z >= L) {
            out->push_back(Token{Token::Run, L, 0});
            z -= L;
        }
}

} // namespace cftest
