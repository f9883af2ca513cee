// The shared helpers: message writer, C-locale numbers, saturation, the
// bounds-checked reader.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/base/vx_base.h"

TEST(vx_base, MessagesAreCutAndLocaleFree)
{
    // Eight bytes hold seven characters and the terminator, so "abc 12 defgh" is cut to "abc 12 ".
    char b[8];
    vx_err(b, sizeof b, "abc %d defgh", 12);
    EXPECT_STREQ(b, "abc 12 ");
    vx_err(nullptr, 10, "x");
    vx_err(b, 0, "y");
    // German writes a decimal comma, which must not reach the output or the parser. setlocale
    // gives null if the system lacks this locale; the checks then run in the current one.
    const char *old = setlocale(LC_ALL, "de_DE.UTF-8");
    char n[32];
    vx_snprintf_c(n, sizeof n, "%.2f", 1.5);
    EXPECT_STREQ(n, "1.50");
    double v = 0;
    // The result is the number of characters used: 5, stopping before the x. Text without a number
    // gives 0.
    EXPECT_EQ(vx_strtod_c("29.97x", nullptr, &v), 5u);
    EXPECT_DOUBLE_EQ(v, 29.97);
    if (old)
        setlocale(LC_ALL, "C");
    EXPECT_EQ(vx_strtod_c("+2.5", nullptr, &v), 4u);
    EXPECT_DOUBLE_EQ(v, 2.5);
    EXPECT_EQ(vx_strtod_c("abc", nullptr, &v), 0u);
    EXPECT_EQ(vx_strtod_c("1e999", nullptr, &v), 5u);
    EXPECT_TRUE(std::isinf(v));
}

// Numbers beyond the double range are infinities when too large and zeros
// when too small, by their decimal magnitude, whatever the exponent's sign.
TEST(vx_base, OutOfRangeNumbersByMagnitude)
{
    // With 400 zeros the digits alone leave the double range: "1", the zeros and "e-1" make 10 to
    // the power 399, an infinity despite the negative exponent.
    const std::string zeros(400, '0');
    struct Case {
        std::string text;
        double value;
    } cases[] = {
        {"1e999", HUGE_VAL},
        {"-1e999", -HUGE_VAL},
        {"1e-999", 0.0},
        {"-1e-999", -0.0},
        {"1" + zeros + "e-1", HUGE_VAL},
        {"-1" + zeros + ".5E-80", -HUGE_VAL},
        {"0." + zeros + "1e+5", 0.0},
        {"-0." + zeros + "7", -0.0},
        {"0" + zeros + "1e-330", 0.0},
        {"1e99999999999999999999999", HUGE_VAL},
        {"1" + zeros + "e-99999999999999999999999", 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 24) + " (" + std::to_string(c.text.size()) + " bytes)");
        // Starts at 1, so a result that was not written fails.
        double v = 1;
        EXPECT_EQ(vx_strtod_c(c.text.data(), c.text.data() + c.text.size(), &v), c.text.size());
        EXPECT_EQ(v, c.value);
        // -0.0 equals 0.0, so the sign needs its own check.
        EXPECT_EQ(std::signbit(v), std::signbit(c.value));
        EXPECT_EQ(v, strtod(c.text.c_str(), nullptr));  // the C library's reading agrees
    }
}

// NaN becomes 0, fractions are dropped towards zero, and values out of range stop at the nearest
// limit.
TEST(vx_base, SaturatingConversions)
{
    EXPECT_EQ(vx_sat_i32(NAN), 0);
    EXPECT_EQ(vx_sat_i32(1e300), INT32_MAX);
    EXPECT_EQ(vx_sat_i32(-1e300), INT32_MIN);
    EXPECT_EQ(vx_sat_i64(-2.9), -2);
    EXPECT_EQ(vx_sat_u32(-5), 0u);
    EXPECT_EQ(vx_sat_u64(1e30), UINT64_MAX);
}

TEST(vx_base, ReaderStopsAtTheEnd)
{
    const uint8_t b[6] = {1, 2, 3, 4, 5, 6};
    VxReader r;
    vx_reader_init(&r, b, 6);
    EXPECT_EQ(vx_read_u32(&r), 0x04030201u);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(vx_read_u32(&r), 0u);  // only two bytes left
    EXPECT_EQ(r.error, 1);
    // The last argument switches to big-endian: bytes 1, 2 read as 0x0102.
    vx_reader_init(&r, b, 6, 1);
    EXPECT_EQ(vx_read_u16(&r), 0x0102);
    // Asking for more than is left marks both readers as failed.
    VxReader s = vx_reader_sub(&r, 10);
    EXPECT_EQ(s.error, 1);
    EXPECT_EQ(r.error, 1);
    vx_reader_init(&r, b, 6);
    s = vx_reader_sub(&r, 3);
    EXPECT_EQ(vx_reader_left(&s), 3u);
    // Taking a sub-reader of three bytes moves the parent past them.
    EXPECT_EQ(vx_read_u8(&r), 4);
}

// Only an unfinished sequence at the end is removed: 0xE6 opens three bytes, so with one follower
// both go, and with two they stay.
TEST(vx_base, Utf8TrimTail)
{
    char a[] = "ab\xc3";
    vx_utf8_trim_tail(a);
    EXPECT_STREQ(a, "ab");
    char b[] = "ab\xe6\x97";
    vx_utf8_trim_tail(b);
    EXPECT_STREQ(b, "ab");
    char c[] = "ab\xe6\x97\xa5";
    vx_utf8_trim_tail(c);
    EXPECT_STREQ(c, "ab\xe6\x97\xa5");
}
