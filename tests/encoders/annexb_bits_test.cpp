// Bit reader, bit writer and emulation prevention: one table per behaviour.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "encoders/bits/bits.h"
#include "encoders/bits/emulation.h"
#include "tests/encoders/bitstring.h"

using vxtest::bits_to_bytes;
using vxtest::bytes_to_bits;

namespace {

// Selects the reader call that a row makes in the switch of the Rows test.
enum ReadOp { R_FLAG, R_U, R_UE, R_SE };

// One read from a fresh reader, with everything it leaves behind. The value is 64 bits wide so
// that one column can hold both the unsigned 0xDEADBEEF and the signed -2147483647.
struct ReadRow {
    const char *name;
    std::string bits;  // the data, as a bit string
    uint32_t start;    // reader position in bits
    // Only R_U looks at n; the other rows leave it 0.
    ReadOp op;
    int n;             // width for R_U
    int64_t value;
    // A read that runs past the end still advances by its full length: 8 bits read from bit 5 of
    // one byte end at 13.
    uint32_t position;  // after the read
    int error;
};

// Exp-Golomb codes are z zeros, a 1, then z suffix bits, with value 2^z - 1 + suffix: 00111 has z
// = 2 and suffix 3, so 3 + 3 = 6. The signed form maps an odd k to (k + 1) / 2 and an even k to -k
// / 2, so 5 gives 3 and 6 gives -3.
TEST(annexb_bits_reader, Rows)
{
    // Follows the 33rd bit in the two rows with 32 leading zeros. All 65 bits lie inside their
    // data, so the expected error comes from the count of zeros and not from running out.
    const std::string suffix = "0001 0010 0011 0100 0101 0110 0111 1000";  // 0x12345678
    const ReadRow rows[] = {
        // Three 1 bits left: the inside bits form a 3-bit number.
        {"u8_three_bits_left", "0000 0111", 5, R_U, 8, 7, 13, 1},
        {"u8_wholly_past_end", "1111 1111", 8, R_U, 8, 0, 16, 1},
        {"u8_runs_out_after_one", "1000 0001", 7, R_U, 8, 1, 15, 1},
        {"u32_inside", "1101 1110 1010 1101 1011 1110 1110 1111", 0, R_U, 32, 0xDEADBEEF, 32, 0},
        {"u1_inside", "0100 0000", 1, R_U, 1, 1, 2, 0},
        // Widths outside 1..32 consume nothing.
        {"u0_refused", "1111 1111", 0, R_U, 0, 0, 0, 1},
        {"u33_refused", "1111 1111", 0, R_U, 33, 0, 0, 1},
        {"u_negative_refused", "1111 1111", 3, R_U, -1, 0, 3, 1},
        {"flag_one", "1000 0000", 0, R_FLAG, 0, 1, 1, 0},
        {"flag_past_end", "1111 1111", 8, R_FLAG, 0, 0, 9, 1},
        {"ue_one_bit_zero", "1000 0000", 0, R_UE, 0, 0, 1, 0},
        {"ue_00111_is_6", "0011 1000", 0, R_UE, 0, 6, 5, 0},
        {"ue_010_is_1", "0100 0000", 0, R_UE, 0, 1, 3, 0},
        // 32 zeros counted, the 33rd bit read, then 32 suffix bits: 65 bits
        // in all past the empty data.
        {"ue_empty_buffer", "", 0, R_UE, 0, 0, 65, 1},
        // 32 leading zeros: the 33rd bit is read whatever it is and the
        // value is the suffix alone.
        {"ue_32_zeros_33rd_1", "0000 0000 0000 0000 0000 0000 0000 0000 1" + suffix, 0, R_UE, 0, 0x12345678, 65, 1},
        {"ue_32_zeros_33rd_0", "0000 0000 0000 0000 0000 0000 0000 0000 0" + suffix, 0, R_UE, 0, 0x12345678, 65, 1},
        // The longest valid code: 31 zeros, the 1, 31 ones.
        {"ue_largest", "0000 0000 0000 0000 0000 0000 0000 000 1 1111 1111 1111 1111 1111 1111 1111 111", 0, R_UE, 0,
         0xFFFFFFFEll, 63, 0},
        // The suffix runs past the end: its inside bits only.
        {"ue_suffix_runs_out", "0000 0011", 0, R_UE, 0, (1 << 6) - 1 + 1, 13, 1},
        {"ue_suffix_cut", "0000 0001", 0, R_UE, 0, (1 << 7) - 1 + 0, 15, 1},
        {"se_k5_is_3", "0011 0000", 0, R_SE, 0, 3, 5, 0},
        {"se_k6_is_minus3", "0011 1000", 0, R_SE, 0, -3, 5, 0},
        {"se_k0_is_0", "1000 0000", 0, R_SE, 0, 0, 1, 0},
        {"se_k1_is_1", "0100 0000", 0, R_SE, 0, 1, 3, 0},
        {"se_largest_positive", "0000 0000 0000 0000 0000 0000 0000 000 1 1111 1111 1111 1111 1111 1111 1111 110", 0,
         R_SE, 0, 2147483647ll, 63, 0},
        {"se_largest_negative", "0000 0000 0000 0000 0000 0000 0000 000 1 1111 1111 1111 1111 1111 1111 1111 111", 0,
         R_SE, 0, -2147483647ll, 63, 0},
    };
    for (const ReadRow &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> data = bits_to_bytes(row.bits);
        vxtest::ExactCopy copy(data);
        BitReader r;
        bits_reader_init(&r, copy.data(), (uint32_t)copy.size(), row.start);
        int64_t v = 0;
        // Each result is widened to 64 bits before the compare, so an unsigned value with its top
        // bit set stays positive and a signed one keeps its sign.
        switch (row.op) {
        case R_FLAG: v = bits_read_flag(&r); break;
        case R_U: v = bits_read_u(&r, row.n); break;
        case R_UE: v = bits_read_ue(&r); break;
        case R_SE: v = bits_read_se(&r); break;
        }
        EXPECT_EQ(v, row.value);
        EXPECT_EQ(r.position, row.position);
        EXPECT_EQ(r.error, row.error);
        // The failure query must agree with the error field in every row, the clean ones included.
        EXPECT_EQ(bits_reader_failed(&r), row.error != 0);
    }
}

// A reader without data still answers: zeros come back, the position advances by the requested 32
// bits, and the failure shows only in the error state.
TEST(annexb_bits_reader, NullDataReadsZeros)
{
    BitReader r;
    bits_reader_init(&r, nullptr, 100, 0);  // a length without data counts as empty
    EXPECT_EQ(r.length, 0u);
    EXPECT_EQ(bits_read_u(&r, 32), 0u);
    EXPECT_EQ(r.position, 32u);
    EXPECT_TRUE(bits_reader_failed(&r));
    EXPECT_FALSE(bits_more_rbsp_data(&r));
}

// Starts 3 bits below the largest position and reads 32. Plain 32-bit addition would wrap to 28;
// the position has to stop at UINT32_MAX instead.
TEST(annexb_bits_reader, PositionSaturates)
{
    uint8_t b = 0xFF;
    BitReader r;
    bits_reader_init(&r, &b, 1, UINT32_MAX - 3);
    bits_read_u(&r, 32);
    EXPECT_EQ(r.position, UINT32_MAX);  // no wrap back into the data
    // The only data byte is all ones, so a 0 here shows that the read took nothing from it.
    EXPECT_EQ(bits_read_flag(&r), 0u);
    EXPECT_TRUE(bits_reader_failed(&r));
}

// One query: more is true exactly when the last 1 bit of the data lies after position. That last 1
// is taken as the stop bit, and zeros after it do not count.
struct MoreRow {
    const char *name;
    std::vector<uint8_t> data;
    uint32_t position;
    bool more;
};

// In 12 80 00 00 the last 1 is bit 8, so position 7 still has payload ahead. In 40 80 it is also
// bit 8, so positions 8 and 9 have none. Data without a 1 bit gives false.
TEST(annexb_bits_reader, MoreRbspData)
{
    const MoreRow rows[] = {
        {"stop_bit_at_position", {0x80}, 0, false},
        {"stop_bit_after_position", {0x40, 0x80}, 0, true},
        {"all_zero", {0x00, 0x00, 0x00}, 0, false},
        {"empty", {}, 0, false},
        {"at_second_stop_bit", {0x40, 0x80}, 8, false},
        {"past_last_set_bit", {0x40, 0x80}, 9, false},
        {"trailing_zero_bytes", {0x12, 0x80, 0x00, 0x00}, 7, true},
        {"stop_bit_low", {0x12, 0x01}, 14, true},
        {"stop_bit_low_at_position", {0x12, 0x01}, 15, false},
        {"position_past_end", {0xFF}, 40, false},
    };
    for (const MoreRow &row : rows) {
        SCOPED_TRACE(row.name);
        BitReader r;
        bits_reader_init(&r, row.data.data(), (uint32_t)row.data.size(), row.position);
        EXPECT_EQ(bits_more_rbsp_data(&r), row.more);
        EXPECT_EQ(r.position, row.position);  // consumes nothing
    }
}

// Selects the writer call for a step; W_TRAIL writes the stop bit and the zeros up to the next
// byte boundary.
enum WriteOp { W_FLAG, W_U, W_UE, W_SE, W_TRAIL };

// One writer call. Only W_U uses n, its width in bits, and W_TRAIL uses neither value nor n.
struct WriteStep {
    WriteOp op;
    int64_t value;
    int n;
};

// Steps run in order on one writer. The length of bits is the expected position; rows with an
// error leave bits empty and it is not compared.
struct WriteRow {
    const char *name;
    std::vector<WriteStep> steps;
    std::string bits;  // expected, position included
    int error;
};

// Mirrors the reader's codes and pins the limits. The value 0xFFFFFFFF has no code because value +
// 1 would need 33 bits. INT32_MIN has none because it would map to 2^32, while -2147483647 maps to
// 0xFFFFFFFE, the largest value that fits.
TEST(annexb_bits_writer, Rows)
{
    const WriteRow rows[] = {
        {"ue_0", {{W_UE, 0, 0}}, "1", 0},
        {"ue_6", {{W_UE, 6, 0}}, "00111", 0},
        {"ue_1", {{W_UE, 1, 0}}, "010", 0},
        {"se_minus3_is_code_of_6", {{W_SE, -3, 0}}, "00111", 0},
        {"se_3_is_code_of_5", {{W_SE, 3, 0}}, "00110", 0},
        {"se_0", {{W_SE, 0, 0}}, "1", 0},
        {"ue_largest", {{W_UE, 0xFFFFFFFEll, 0}},
         "0000000000000000000000000000000" "11111111111111111111111111111111", 0},
        {"se_largest", {{W_SE, 2147483647ll, 0}},
         "0000000000000000000000000000000" "11111111111111111111111111111110", 0},
        {"se_smallest", {{W_SE, -2147483647ll, 0}},
         "0000000000000000000000000000000" "11111111111111111111111111111111", 0},
        {"u_msb_first", {{W_U, 0x5, 3}, {W_U, 0xDEADBEEF, 32}}, "101" "11011110101011011011111011101111", 0},
        {"u_low_bits_only", {{W_U, 0xFF, 4}}, "1111", 0},
        {"flag_nonzero_is_1", {{W_FLAG, 7, 0}, {W_FLAG, 0, 0}}, "10", 0},
        // 13 bits, then a 1 and two 0s: 2 bytes.
        {"trailing_after_13", {{W_U, 0x1FFF, 13}, {W_TRAIL, 0, 0}}, "1111111111111" "100", 0},
        {"trailing_on_boundary", {{W_U, 0, 8}, {W_TRAIL, 0, 0}}, "00000000" "10000000", 0},
        {"ue_without_code", {{W_UE, 0xFFFFFFFFll, 0}}, "", 1},
        {"se_without_code", {{W_SE, INT32_MIN, 0}}, "", 1},
        {"u_width_0", {{W_U, 1, 0}}, "", 1},
        {"u_width_33", {{W_U, 1, 33}}, "", 1},
    };
    for (const WriteRow &row : rows) {
        SCOPED_TRACE(row.name);
        BitWriter w;
        // Starts with 4 bytes, so longer rows, such as the 63 bits of ue_largest, also pass
        // through growth.
        ASSERT_EQ(bits_writer_init(&w, 4), 0);
        for (const WriteStep &s : row.steps) {
            switch (s.op) {
            case W_FLAG: bits_put_flag(&w, (uint32_t)s.value); break;
            case W_U: bits_put_u(&w, (uint32_t)s.value, s.n); break;
            case W_UE: bits_put_ue(&w, (uint32_t)s.value); break;
            case W_SE: bits_put_se(&w, (int32_t)s.value); break;
            case W_TRAIL: bits_put_trailing(&w); break;
            }
        }
        EXPECT_EQ(w.error, row.error);
        if (!row.error) {
            EXPECT_EQ(w.position, row.bits.size());
            EXPECT_EQ(bytes_to_bits(w.data, w.position), row.bits);
        }
        // Preset to a wrong length, so that a finish which leaves it untouched is noticed, on
        // failure as well as on success.
        uint32_t len = 99;
        uint8_t *out = bits_writer_finish(&w, &len);
        if (row.error) {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(len, 0u);
        } else {
            ASSERT_NE(out, nullptr);
            // A partly filled last byte counts as a whole one: 5 bits give 1 byte, 35 bits give 5.
            EXPECT_EQ(len, (row.bits.size() + 7) / 8);
        }
        EXPECT_EQ(w.data, nullptr);  // handed over (or freed)
        // The finished block belongs to the caller. In the error rows out is null, which free
        // accepts.
        free(out);
    }
}

// Growth happens only when a bit needs a byte beyond the capacity. 64 writes of 8 bits end at bit
// 512 with the capacity unchanged, and the next single bit doubles it.
TEST(annexb_bits_writer, GrowthKeepsBitsAndZeroesNewBytes)
{
    BitWriter w;
    ASSERT_EQ(bits_writer_init(&w, 64), 0);
    EXPECT_EQ(w.capacity, 64u);
    // 64 bytes of a pattern fill the first block exactly.
    for (int i = 0; i < 64; i++)
        bits_put_u(&w, (uint32_t)(i * 37 + 1) & 0xFF, 8);
    EXPECT_EQ(w.capacity, 64u);
    bits_put_flag(&w, 1);  // needs byte 64: capacity doubles
    EXPECT_EQ(w.capacity, 128u);
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(w.data[i], (uint8_t)((i * 37 + 1) & 0xFF)) << i;
    // The flag is the first bit of byte 64, and bits fill from the most significant end, hence
    // 0x80.
    EXPECT_EQ(w.data[64], 0x80);
    for (uint32_t i = 65; i < w.capacity; i++)
        EXPECT_EQ(w.data[i], 0) << i;
    ASSERT_EQ(w.error, 0);
    bits_writer_free(&w);
    EXPECT_EQ(w.data, nullptr);
    bits_writer_free(&w);  // twice is fine
}

// The buffer is filled with ones first, so a writer that only sets 1 bits and never clears for 0
// bits would fail here.
TEST(annexb_bits_writer, BitsDoNotDependOnOldContents)
{
    BitWriter w;
    ASSERT_EQ(bits_writer_init(&w, 8), 0);
    memset(w.data, 0xFF, w.capacity);
    bits_put_u(&w, 0, 5);
    bits_put_ue(&w, 0);
    bits_put_flag(&w, 0);
    // Seven bits are written by now, so the stop bit completes the byte and no padding zeros
    // follow.
    bits_put_trailing(&w);
    uint32_t len = 0;
    uint8_t *out = bits_writer_finish(&w, &len);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(len, 1u);
    EXPECT_EQ(out[0], 0x05);  // 00000 1 0 then the stop bit
    free(out);
}

// The error is sticky: after a value without a code, a valid flag must not move the position, and
// finish gives null with length 0. Finish and free also have to accept a null writer.
TEST(annexb_bits_writer, FailedWriterStaysFailed)
{
    BitWriter w;
    ASSERT_EQ(bits_writer_init(&w, 0), 0);  // capacity 0 starts at 1 byte
    EXPECT_EQ(w.capacity, 1u);
    bits_put_ue(&w, 0xFFFFFFFFu);
    bits_put_flag(&w, 1);
    EXPECT_EQ(w.position, 0u);
    uint32_t len = 5;
    EXPECT_EQ(bits_writer_finish(&w, &len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(bits_writer_finish(nullptr, &len), nullptr);
    bits_writer_free(nullptr);
}

// 10,000 random (kind, value) pairs through the writer and back.
TEST(annexb_bits_writer, RandomRoundTrip)
{
    // The fixed seed gives the same sequence on each run, so a failing item number can be
    // reproduced.
    std::mt19937 rng(20240611);
    // Remembers what was written; n matters only for kind 1, since the reader must be given the
    // same width again.
    struct Item {
        int kind;
        int n;
        int64_t value;
    };
    std::vector<Item> items;
    BitWriter w;
    ASSERT_EQ(bits_writer_init(&w, 64), 0);
    for (int i = 0; i < 10000; i++) {
        Item it{(int)(rng() % 4), 0, 0};
        // Values spread over every code length, not only large ones.
        uint32_t raw = rng() >> (rng() % 32);
        switch (it.kind) {
        case 0: it.value = raw & 1; bits_put_flag(&w, (uint32_t)it.value); break;
        case 1:
            it.n = 1 + (int)(rng() % 32);
            // Masks to the width because the reader returns just those bits: n = 4 keeps raw & 15.
            // Width 32 is handled apart, as shifting a 32-bit 1 by 32 is undefined.
            it.value = it.n == 32 ? raw : raw & ((1u << it.n) - 1);
            bits_put_u(&w, (uint32_t)it.value, it.n);
            break;
        // 0xFFFFFFFF has no code and would put the writer into its failed state for all later
        // items, so 0 takes its place.
        case 2: it.value = raw == 0xFFFFFFFFu ? 0 : raw; bits_put_ue(&w, (uint32_t)it.value); break;
        default:
            // INT32_MIN is replaced for the same reason.
            it.value = (int32_t)raw == INT32_MIN ? 0 : (int32_t)raw;
            bits_put_se(&w, (int32_t)it.value);
            break;
        }
        items.push_back(it);
    }
    // Ends the stream on a byte boundary, which makes the exact division by 8 below valid, and
    // gives the final query for more data its stop bit.
    bits_put_trailing(&w);
    ASSERT_EQ(w.error, 0);
    uint32_t bits_written = w.position;
    uint32_t len = 0;
    uint8_t *out = bits_writer_finish(&w, &len);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(len, bits_written / 8);
    BitReader r;
    bits_reader_init(&r, out, len, 0);
    // Reads must repeat the order, kinds and widths of the writes, since the stream carries no
    // marks between items. The assert stops at the first mismatch because every later item would
    // be read from a wrong position.
    for (size_t i = 0; i < items.size(); i++) {
        const Item &it = items[i];
        int64_t v = 0;
        switch (it.kind) {
        case 0: v = bits_read_flag(&r); break;
        case 1: v = bits_read_u(&r, it.n); break;
        case 2: v = bits_read_ue(&r); break;
        default: v = bits_read_se(&r); break;
        }
        ASSERT_EQ(v, it.value) << "item " << i << " kind " << it.kind;
    }
    EXPECT_FALSE(bits_more_rbsp_data(&r));  // only the stop bit is left
    EXPECT_EQ(bits_read_flag(&r), 1u);
    EXPECT_FALSE(bits_reader_failed(&r));
    free(out);
}

// A payload and its escaped form. Unescaping is checked in every row, escaping only where
// escapes_to holds.
struct EscapeRow {
    const char *name;
    std::vector<uint8_t> rbsp;
    std::vector<uint8_t> escaped;
    bool escapes_to = true;  // false: a payload that only unescapes to rbsp
};

// A 03 goes in before a byte of 00 to 03 that follows two zeros, and the count of zeros restarts
// after it. Five zeros and 80 become 00 00 03 00 00 03 00 80, while two zeros at the very end get
// nothing. The way back drops a 03 only after two zero input bytes, so 00 00 03 03 loses just the
// first.
TEST(annexb_bits_escape, Rows)
{
    const EscapeRow rows[] = {
        {"start_code_and_zeros", {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80},
         {0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03, 0x00, 0x80}},
        {"three_zeros", {0x00, 0x00, 0x00}, {0x00, 0x00, 0x03, 0x00}},
        {"emulated_03", {0x00, 0x00, 0x03}, {0x00, 0x00, 0x03, 0x03}},
        {"02_after_zeros", {0x00, 0x00, 0x02, 0x80}, {0x00, 0x00, 0x03, 0x02, 0x80}},
        {"04_needs_nothing", {0x00, 0x00, 0x04}, {0x00, 0x00, 0x04}},
        {"ends_in_two_zeros", {0x80, 0x00, 0x00}, {0x80, 0x00, 0x00}},
        {"long_zero_run", {0x00, 0x00, 0x00, 0x00, 0x00, 0x80},
         {0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x80}},
        {"one_byte", {0x00}, {0x00}},
        {"empty", {}, {}},
        // Unescaping looks at the input bytes: both 03 go.
        {"two_03", {0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x03, 0x00, 0x00, 0x03}, false},
        {"03_03", {0x00, 0x00, 0x03}, {0x00, 0x00, 0x03, 0x03}, false},
        {"leading_03_kept", {0x03, 0x03, 0x00}, {0x03, 0x03, 0x00}, false},
        {"03_at_index_1_kept", {0x00, 0x03}, {0x00, 0x03}, false},
        {"03_after_one_zero_kept", {0x01, 0x00, 0x03}, {0x01, 0x00, 0x03}, false},
        {"03_at_end", {0x65, 0x00, 0x00}, {0x65, 0x00, 0x00, 0x03}, false},
    };
    for (const EscapeRow &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.escapes_to) {
            size_t n = 99;
            uint8_t *e = annexb_escape_rbsp(row.rbsp.data(), row.rbsp.size(), &n);
            // The empty row must also give a block, of length 0; null is kept for failure.
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(std::vector<uint8_t>(e, e + n), row.escaped);
            free(e);
        }
        size_t m = 99;
        uint8_t *u = annexb_unescape_rbsp(row.escaped.data(), row.escaped.size(), &m);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(u, u + m), row.rbsp);
        free(u);
    }
}

// Null with length 0 is a valid empty payload, while null with a length of 4 is refused by both
// directions.
TEST(annexb_bits_escape, NullInput)
{
    size_t n = 7;
    uint8_t *p = annexb_escape_rbsp(nullptr, 0, &n);
    ASSERT_NE(p, nullptr);  // an empty block
    EXPECT_EQ(n, 0u);
    free(p);
    EXPECT_EQ(annexb_escape_rbsp(nullptr, 4, &n), nullptr);
    EXPECT_EQ(annexb_unescape_rbsp(nullptr, 4, &n), nullptr);
    EXPECT_EQ(n, 0u);
}

TEST(annexb_bits_escape, RandomRoundTrip)
{
    // Bytes drawn mostly from 00..03 so that escapes are frequent.
    std::mt19937 rng(7);
    // Lengths run from 0 to 63, so empty and very short payloads are tried too.
    for (int t = 0; t < 2000; t++) {
        std::vector<uint8_t> in(rng() % 64);
        for (uint8_t &b : in)
            b = (rng() % 4) ? (uint8_t)(rng() % 4) : (uint8_t)rng();
        size_t n = 0, m = 0;
        uint8_t *e = annexb_escape_rbsp(in.data(), in.size(), &n);
        ASSERT_NE(e, nullptr);
        // No start code and no 00 00 00 survives escaping.
        for (size_t i = 2; i < n; i++)
            ASSERT_FALSE(e[i - 2] == 0 && e[i - 1] == 0 && e[i] <= 2) << "trial " << t << " at " << i;
        // Only values up to 2 are ruled out after two zeros above, since 00 00 03 is the escape
        // itself. Unescaping must now give back the input exactly.
        uint8_t *u = annexb_unescape_rbsp(e, n, &m);
        ASSERT_NE(u, nullptr);
        ASSERT_EQ(std::vector<uint8_t>(u, u + m), in) << "trial " << t;
        free(e);
        free(u);
    }
}

}  // namespace
